/*
 * Tests ReadPNGStream and WritePNGStream on in-memory streams. Reader input comes from ImageMagick
 * commands, from chunks assembled by hand or from the writer itself, and the pixels are compared
 * with ImageMagick's RGBA output or with known samples. TIOParams goes both ways: a test sets its
 * requests there (native layout, depth, filter, interlacing) before the call and reads the header
 * fields or adjusted values from it afterwards. Failures on damaged data show up as the aborted
 * flag of the progress record, except for an empty bitmap given to the writer, which throws. Tests
 * that depend on external tools skip themselves, or skip just the tool's part, when those are not
 * installed.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "formats/image/PngGifTestSupport.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/png/PNG.h"

using namespace pnggif_test;

namespace {

struct Decoded {
  TIEBitmap bitmap;
  bool aborted = false;
  // Stays -1 when the reader reports no progress at all.
  int32_t lastPercent = -1;
};

// The caller keeps params, so it can ask for the native layout beforehand and look at dpi, text or
// background afterwards. The progress callback writes into the local d by reference, which holds
// because it is called only while this function runs.
Decoded DecodeBytes(const std::vector<uint8_t>& bytes, TIOParams& params) {
  Decoded d;
  Progress p;
  p.rec.OnProgress = [&](void*, int32_t percent) { d.lastPercent = percent; };
  TMemoryStream stream(bytes);
  ReadPNGStream(stream, d.bitmap, params, p.rec, false);
  d.aborted = p.Aborted();
  return d;
}

// For tests that need only the pixels: the params filled by the reader are dropped on return.
Decoded DecodeFile(const std::string& path, bool native = false) {
  TIOParams params;
  params.SetNativePixelFormat(native);
  return DecodeBytes(ReadBytes(path), params);
}

// Neither bmp nor params is const, and the writer does change params: a requested palette depth of
// 4 comes back as 8. A null mask means that no transparency is passed.
std::vector<uint8_t> Encode(TIEBitmap& bmp, TIOParams& params, const TIEMask* mask = nullptr) {
  Progress p;
  TMemoryStream out;
  WritePNGStream(out, bmp, params, p.rec, mask);
  // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and do not
  // compile in a function that returns one.
  EXPECT_FALSE(p.Aborted());
  return out.Bytes();
}

// A PNG chunk with its CRC.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  // Appends the highest byte first, as PNG stores its integers: 0x01020304 becomes 1, 2, 3, 4.
  auto be32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
  };
  be32(uint32_t(data.size()));
  // Taken after the length is written, since a chunk's CRC covers the type and the data but not
  // the length.
  const size_t start = out.size();
  // Exactly four characters, without the terminating NUL of the string.
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  be32(uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// A small 8-bit RGB PNG built by hand, with extra chunks before IDAT and after it.
std::vector<uint8_t> HandMadePng(int w, int h, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& before,
                                 const std::vector<std::pair<std::string, std::vector<uint8_t>>>& after,
                                 int depth = 8, int colorType = 2) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Only the low byte of each dimension is filled in, so w and h must stay within 1 to 255. The
  // last three zeros are compression method, filter method and no interlacing.
  std::vector<uint8_t> ihdr = {0, 0, 0, uint8_t(w), 0, 0, 0, uint8_t(h), uint8_t(depth), uint8_t(colorType), 0, 0, 0};
  PutChunk(png, "IHDR", ihdr);
  for (auto& [type, data] : before) PutChunk(png, type.c_str(), data);
  // Right for grey, RGB and palette images; the colour types with alpha would need 2 or 4
  // channels.
  const int channels = colorType == 2 ? 3 : 1;
  // Three RGB pixels at depth 8 take 9 bytes, two at depth 16 take 12. At depths below 8 the width
  // has to fill whole bytes, as the division drops a remainder.
  const size_t rowBytes = size_t(w) * channels * depth / 8;
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; ++y) {
    // Each row starts with its filter type, here 0 for none, so the bytes that follow are the
    // plain samples.
    raw.push_back(0);
    // Palette indices repeat 0 to 3, so a PLTE of four entries covers every pixel. Other types get
    // a value that changes with both row and column.
    for (size_t i = 0; i < rowBytes; ++i) raw.push_back(colorType == 3 ? uint8_t(i % 4) : uint8_t(y * 40 + i * 7));
  }
  // compressBound gives the worst case; compress then puts the real length in len and the buffer
  // is cut to it, or the IDAT would end in stray bytes.
  uLongf len = compressBound(uLong(raw.size()));
  std::vector<uint8_t> z(len);
  compress(z.data(), &len, raw.data(), uLong(raw.size()));
  z.resize(len);
  PutChunk(png, "IDAT", z);
  for (auto& [type, data] : after) PutChunk(png, type.c_str(), data);
  PutChunk(png, "IEND", {});
  return png;
}

std::vector<uint8_t> Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

}  // namespace

// Every colour type and depth, palettes with tRNS and interlaced files,
// decoded and compared with ImageMagick's own reading. 16-bit files hold
// samples of 8-bit images, whose high byte is their 8-bit value.
TEST(PngReader, DecodeMatrixMatchesImageMagick) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
  ScratchDir dir;
  // Columns 0 to 24 are transparent; to the right of them rows 0 to 9 are half transparent and the
  // rest opaque, so all three kinds of alpha occur in one picture.
  const std::string alpha = " -alpha set -channel A -fx 'i<25?0:(j<10?0.5:1)' +channel";
  // The same transparent columns without the half-transparent part, for the palette case.
  const std::string cut = " -alpha set -channel A -fx 'i<25?0:1' +channel";
  const struct {
    const char* name;
    std::string args;
  } cases[] = {
      {"gray1", "-colorspace Gray -threshold 50% -define png:bit-depth=1 -define png:color-type=0 PNG:"},
      {"gray2", "-colorspace Gray -depth 2 -define png:bit-depth=2 -define png:color-type=0 PNG:"},
      {"gray4", "-colorspace Gray -depth 4 -define png:bit-depth=4 -define png:color-type=0 PNG:"},
      {"gray8", "-colorspace Gray -depth 8 -define png:color-type=0 PNG:"},
      {"gray16", "-colorspace Gray -depth 8 PNG:- | convert - -depth 16 -define png:color-type=0 PNG:"},
      {"grayalpha8", "-colorspace Gray" + alpha + " -depth 8 -define png:color-type=4 PNG:"},
      {"grayalpha16", "-colorspace Gray" + alpha + " -depth 8 PNG:- | convert - -depth 16 -define png:color-type=4 PNG:"},
      {"rgb8", "-depth 8 PNG24:"},
      {"rgb16", "-depth 16 PNG48:"},
      {"rgba8", alpha + " -depth 8 PNG32:"},
      {"rgba16", alpha + " -depth 8 PNG32:- | convert - -depth 16 PNG64:"},
      {"palette1", "-colors 2 -define png:bit-depth=1 -define png:color-type=3 PNG8:"},
      {"palette2", "-colors 4 -define png:bit-depth=2 -define png:color-type=3 PNG8:"},
      {"palette4", "-colors 16 -define png:bit-depth=4 -define png:color-type=3 PNG8:"},
      {"palette8", "-colors 200 PNG8:"},
      {"palette_trns", "-colors 16" + cut + " PNG8:"},
      {"interlaced_rgb", "-interlace PNG -depth 8 PNG24:"},
      {"interlaced_rgba", alpha + " -interlace PNG -depth 8 PNG32:"},
      {"interlaced_palette", "-colors 16 -interlace PNG PNG8:"},
      {"interlaced_gray1", "-colorspace Gray -threshold 50% -interlace PNG -define png:bit-depth=1 -define png:color-type=0 PNG:"},
      {"interlaced_palette1", "-colors 2 -interlace PNG -define png:bit-depth=1 -define png:color-type=3 PNG8:"},
      {"gray1_trns", "-colorspace Gray -threshold 50% -transparent black -define png:bit-depth=1 -define png:color-type=0 PNG:"},
      {"palette1_trns", "-colorspace Gray -threshold 50% -transparent white -define png:bit-depth=1 -define png:color-type=3 PNG8:"},
      {"interlaced_gray1_trns", "-colorspace Gray -threshold 50% -transparent white -interlace PNG -define png:bit-depth=1 -define png:color-type=0 PNG:"},
      {"interlaced_palette1_trns", "-colorspace Gray -threshold 50% -transparent black -interlace PNG -define png:bit-depth=1 -define png:color-type=3 PNG8:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = dir / (std::string(c.name) + ".png");
    const std::string raw = dir / (std::string(c.name) + ".rgba");
    // Each args string ends in a format prefix such as PNG8:, and the path is joined directly to
    // it. The cases with a pipe reduce to 8 bits first and widen in a second convert, so that a
    // sample like 0xAB becomes 0xABAB and its high byte matches the 8-bit reference.
    ASSERT_EQ(Shell("convert rose: " + c.args + png), 0);
    // The reference is read from the finished PNG and not from the rose, so colours lost to
    // thresholding or a small palette do not count as differences.
    ASSERT_EQ(Shell("convert " + png + " -depth 8 RGBA:" + raw), 0);
    Decoded d = DecodeFile(png);
    ASSERT_FALSE(d.aborted);
    // ImageMagick's built-in rose is 70 pixels wide.
    EXPECT_EQ(d.bitmap.Width(), 70);
    EXPECT_EQ(DifferingPixels(d.bitmap, ReadBytes(raw)), 0);
  }
}

TEST(PngReader, NativeLayouts) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
  ScratchDir dir;
  ASSERT_EQ(Shell("convert rose: -colorspace Gray -depth 16 -define png:color-type=0 PNG:" + (dir / "g16.png")), 0);
  // One file is decoded both ways: the native request keeps the 16-bit grey samples, the plain one
  // converts them to 24-bit RGB.
  Decoded native = DecodeFile(dir / "g16.png", true);
  ASSERT_EQ(native.bitmap.PixelFormat(), ie16g);
  Decoded converted = DecodeFile(dir / "g16.png", false);
  ASSERT_EQ(converted.bitmap.PixelFormat(), ie24RGB);
  // Host-order samples whose high byte is what the converted layout shows.
  uint16_t v;
  // Sample 7 of row 5, two bytes each, so byte offset 14. Copied with memcpy because the scan line
  // is a byte pointer.
  std::memcpy(&v, native.bitmap.GetScanLine(5) + 2 * 7, 2);
  EXPECT_EQ(v >> 8, converted.bitmap.GetPixelRGB(7, 5).r);

}

// A palette with a two-entry tRNS: alpha from the table, 255 beyond it.
TEST(PngReader, NativePaletteTransparency) {
  // Four pixels with the indices 0, 1, 2, 3 and four palette entries. PLTE comes before tRNS, the
  // order PNG requires.
  std::vector<uint8_t> pal = HandMadePng(4, 1, {{"PLTE", {0, 0, 0, 60, 0, 0, 120, 0, 0, 180, 0, 0}}, {"tRNS", {0, 128}}},
                                         {}, 8, 3);
  TIOParams params;
  params.SetNativePixelFormat(true);
  Decoded p = DecodeBytes(pal, params);
  ASSERT_FALSE(p.aborted);
  ASSERT_EQ(p.bitmap.PixelFormat(), ie8p);
  ASSERT_TRUE(p.bitmap.HasAlphaChannel());
  EXPECT_EQ(params.ColorMapCount(), 4);
  for (int x = 0; x < 4; ++x) {
    // The native layout keeps the indices themselves in the scan line, so pixel x holds x.
    EXPECT_EQ(p.bitmap.GetScanLine(0)[x], x);
    EXPECT_EQ(p.bitmap.GetAlpha(x, 0), x == 0 ? 0 : x == 1 ? 128 : 255);
  }
}

TEST(PngReader, HeaderFields) {
  // Gives both axes the same density. Unit 1 is the metre; unit 0 leaves the density without a
  // unit.
  auto phys = [](uint32_t ppm, uint8_t unit) {
    std::vector<uint8_t> d = Be32(ppm);
    auto y = Be32(ppm);
    d.insert(d.end(), y.begin(), y.end());
    d.push_back(unit);
    return d;
  };
  // Differs from the 72 and 96 of the pHYs cases, so a fallback to the default cannot be mistaken
  // for a value that was read.
  IEGlobalSettings().DefaultDpiX = 300;
  const struct {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
    // Dots per metre times 0.0254, rounded: 2835 gives 72.009 and so 72, 3780 gives 96.012 and so
    // 96. Without pHYs, or with 5000 at unit 0, the default 300 is used and not the 127 that
    // metres would give.
    int dpi;
  } dpiCases[] = {{{{"pHYs", phys(2835, 1)}}, 72}, {{{"pHYs", phys(3780, 1)}}, 96}, {{}, 300}, {{{"pHYs", phys(5000, 0)}}, 300}};
  for (const auto& c : dpiCases) {
    TIOParams params;
    Decoded d = DecodeBytes(HandMadePng(3, 2, c.chunks, {}), params);
    EXPECT_FALSE(d.aborted);
    EXPECT_EQ(params.DpiX(), c.dpi);
  }

  // Header only: the fields without pixels.
  TIOParams info;
  Progress pi;
  TIEBitmap none;
  TMemoryStream stream(HandMadePng(5, 3, {{"pHYs", phys(2835, 1)}}, {}));
  // The last argument asks for the header only: size, samples and dpi are filled in, while the
  // bitmap stays empty.
  ReadPNGStream(stream, none, info, pi.rec, true);
  EXPECT_FALSE(pi.Aborted());
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(info.Width(), 5);
  EXPECT_EQ(info.Height(), 3);
  EXPECT_EQ(info.SamplesPerPixel(), 3);
  EXPECT_EQ(info.DpiY(), 72);

  // bKGD of an 8-bit image; in a 16-bit image the low byte of each value.
  TIOParams p8;
  // bKGD holds three big-endian 16-bit values, so 0, 255 is a red of 255.
  DecodeBytes(HandMadePng(2, 2, {{"bKGD", {0, 255, 0, 0, 0, 0}}}, {}), p8);
  EXPECT_EQ(p8.PNG_Background(), CreateRGB(255, 0, 0));
  TIOParams p16;
  DecodeBytes(HandMadePng(2, 2, {{"bKGD", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}}}, {}, 16), p16);
  EXPECT_EQ(p16.PNG_Background(), CreateRGB(0x34, 0x78, 0xBC));

  // Text chunks, key and value at the same index.
  TIOParams text;
  std::vector<uint8_t> t1 = {'T', 'i', 't', 'l', 'e', 0, 'R', 'o', 's', 'e'};
  // The NUL ends the key. The value is one Latin-1 byte, 0xE9, which the reader hands out as the
  // two UTF-8 bytes C3 A9.
  std::vector<uint8_t> t2 = {'A', 'u', 't', 'h', 'o', 'r', 0, 0xE9};
  DecodeBytes(HandMadePng(2, 2, {{"tEXt", t1}, {"tEXt", t2}}, {}), text);
  ASSERT_EQ(text.PNG_TextKeys().size(), 2u);
  EXPECT_EQ(text.PNG_TextKeys()[1], "Author");
  EXPECT_EQ(text.PNG_TextValues()[0], "Rose");
  EXPECT_EQ(text.PNG_TextValues()[1], "\xC3\xA9");
}

TEST(PngReader, DamagedFiles) {
  const std::vector<uint8_t> good = HandMadePng(6, 4, {}, {{"tEXt", {'k', 0, 'v'}}});
  // A bad CRC in a chunk after the image data: complete image, no abort.
  std::vector<uint8_t> badTail = good;
  // IEND has no data and takes 12 bytes, so the byte at size - 13 is the last one before it.
  badTail[badTail.size() - 12 - 1] ^= 0xFF;  // last CRC byte of the tEXt chunk
  TIOParams p1;
  Decoded tail = DecodeBytes(badTail, p1);
  EXPECT_FALSE(tail.aborted);
  EXPECT_EQ(tail.bitmap.GetPixelRGB(5, 3), DecodeBytes(good, p1).bitmap.GetPixelRGB(5, 3));

  // Cut anywhere: an abort (or a complete image when only the trailer is
  // missing), never a crash.
  for (size_t cut : {size_t(4), size_t(20), size_t(40), good.size() / 2, good.size() - 30}) {
    SCOPED_TRACE(cut);
    TIOParams p;
    // The cuts fall in the signature (4), in the IHDR data (20) and in the type field of IDAT
    // (40). The tEXt and IEND chunks take 15 + 12 = 27 bytes, so size - 30 removes the last three
    // bytes of IDAT's CRC, and that has to abort as well.
    Decoded d = DecodeBytes(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)), p);
    EXPECT_TRUE(d.aborted);
  }

  // A header that claims far more pixels than the data can hold is refused
  // before anything is allocated for it.
  std::vector<uint8_t> huge = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // 0x0F423F is 999999 for both sides; at four bytes per pixel that would be almost 4 TB, against
  // an IDAT of eight bytes.
  PutChunk(huge, "IHDR", {0, 0x0F, 0x42, 0x3F, 0, 0x0F, 0x42, 0x3F, 8, 6, 0, 0, 0});
  PutChunk(huge, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  PutChunk(huge, "IEND", {});
  TIOParams ph;
  Decoded h = DecodeBytes(huge, ph);
  EXPECT_TRUE(h.aborted);
  EXPECT_TRUE(h.bitmap.IsEmpty());
}

TEST(PngReader, InterlacedRgbaProgressReachesHundred) {
  TIEBitmap src = SyntheticPhoto(33, 17);
  TIEBitmap* a = src.GetAlphaChannel();
  // The alpha differs per column and peaks at 32 * 7 = 224, so it fits a byte without wrapping,
  // and a shifted column would show.
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 33; ++x) a->GetScanLine(y)[x] = uint8_t(x * 7);
  src.SetAlphaFull(false);
  TIEMask mask;
  // The writer is given the transparency as a separate mask, so the alpha has to be complete
  // before this copy.
  src.CopyToTIEMask(mask);
  TIOParams wp;
  wp.SetPNG_Interlaced(true);
  std::vector<uint8_t> png = Encode(src, wp, &mask);
  TIOParams rp;
  Decoded d = DecodeBytes(png, rp);
  ASSERT_FALSE(d.aborted);
  EXPECT_TRUE(rp.PNG_Interlaced());
  // An interlaced image arrives in seven passes over the rows; the percentage has to end at
  // exactly 100 across all of them.
  EXPECT_EQ(d.lastPercent, 100);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 33; ++x) {
      ASSERT_EQ(d.bitmap.GetPixelRGB(x, y), src.GetPixelRGB(x, y));
      ASSERT_EQ(d.bitmap.GetAlpha(x, y), uint8_t(x * 7));
    }
}

// What we write passes pngcheck in every layout and reads back as written.
TEST(PngWriter, OutputPassesPngcheckAndRoundTrips) {
  ScratchDir dir;
  // pngcheck is optional: without it the written files are still decoded and compared.
  const bool check = HaveTool("pngcheck");
  TIEBitmap photo = SyntheticPhoto(41, 23);
  TIEBitmap withAlpha = photo;
  TIEBitmap* a = withAlpha.GetAlphaChannel();
  // Columns 0 to 9 are transparent, the same limit the comparison below uses. The mask made from
  // this is shared by all cases with useMask, which works because their bitmaps have the same
  // 41x23 size.
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 41; ++x) a->GetScanLine(y)[x] = x < 10 ? 0 : 255;
  withAlpha.SetAlphaFull(false);
  TIEMask mask;
  withAlpha.CopyToTIEMask(mask);
  TIEBitmap gray(41, 23, ie16g);
  // The largest value is 40 * 1500 + 22 * 7 = 60154, so nothing wraps. The low bytes vary too, so
  // a writer that kept only the high byte would be noticed.
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 41; ++x) reinterpret_cast<uint16_t*>(gray.GetScanLine(y))[x] = uint16_t(x * 1500 + y * 7);
  TIEBitmap bw(41, 23, ie1g);
  // A row of 41 one-bit pixels needs 6 bytes; y % 5 picks one of the first five, which hold no
  // padding bits.
  for (int y = 0; y < 23; ++y) bw.GetScanLine(y)[y % 5] = 0xA5;

  const struct {
    const char* name;
    TIEBitmap* bmp;
    // What is asked of the writer. Alpha is not counted: the rgba case asks for 3 samples and gets
    // its fourth channel from the mask.
    int spp, bps;
    bool useMask, interlaced;
    TIOPNGFilter filter;
    int compression;
    const char* expectType;  // in pngcheck -v output
    // False for the palette cases, where the photo's colours are reduced and only a near match can
    // be expected.
    bool lossless;
  } cases[] = {
      {"rgb", &photo, 3, 8, false, false, ioPNG_FILTER_NONE, 5, "RGB", true},
      {"rgb_all_filters", &photo, 3, 8, false, true, ioPNG_FILTER_ALL, 9, "RGB", true},
      {"rgba", &withAlpha, 3, 8, true, false, ioPNG_FILTER_PAETH, 5, "RGB+alpha", true},
      {"palette", &photo, 1, 8, false, false, ioPNG_FILTER_SUB, 5, "palette", false},
      {"palette_mask", &withAlpha, 1, 8, true, true, ioPNG_FILTER_UP, 5, "palette", false},
      {"gray16", &gray, 1, 16, false, false, ioPNG_FILTER_AVG, 5, "grayscale", true},
      {"bilevel", &bw, 1, 1, false, false, ioPNG_FILTER_NONE, 0, "grayscale", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams params;
    params.SetSamplesPerPixel(c.spp);
    params.SetBitsPerSample(c.bps);
    params.SetPNG_Interlaced(c.interlaced);
    params.SetPNG_Filter(c.filter);
    params.SetPNG_Compression(c.compression);
    // The two axes differ so that swapped values would be noticed.
    params.SetDpiX(96);
    params.SetDpiY(72);
    std::vector<uint8_t> png = Encode(*c.bmp, params, c.useMask ? &mask : nullptr);
    const std::string path = dir / (std::string(c.name) + ".png");
    WriteBytes(path, png);
    if (check) {
      const std::string out = Capture("pngcheck -v " + path);
      EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
      EXPECT_NE(out.find(c.expectType), std::string::npos) << out;
      // 96 / 0.0254 = 3779.5 and 72 / 0.0254 = 2834.6, both rounded up.
      EXPECT_NE(out.find("3780x2835 pixels/meter"), std::string::npos) << out;
    }
    TIOParams rp;
    // Without the native layout the 16-bit grey case would come back as 24-bit RGB and could not
    // be compared sample by sample.
    rp.SetNativePixelFormat(true);
    Decoded d = DecodeBytes(png, rp);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(rp.DpiX(), 96);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 41; ++x) {
        // Only the alpha is checked here, because a transparent pixel need not keep its colour: in
        // a palette image it shows the background entry.
        const bool transparent = c.useMask && x < 10;
        if (transparent) {
          ASSERT_EQ(d.bitmap.GetAlpha(x, y), 0);
        } else if (c.bmp == &gray) {
          // The full 16-bit sample survives.
          ASSERT_EQ(reinterpret_cast<const uint16_t*>(d.bitmap.GetScanLine(y))[x],
                    reinterpret_cast<const uint16_t*>(gray.GetScanLine(y))[x]);
        } else if (c.lossless) {
          ASSERT_EQ(d.bitmap.GetPixelRGB(x, y), c.bmp->GetPixelRGB(x, y));
        } else {
          const TRGB o = d.bitmap.GetPixelRGB(x, y), s = c.bmp->GetPixelRGB(x, y);
          // The differences of the three channels are added up, so 20 + 20 + 24 just passes.
          ASSERT_LE(std::abs(o.r - s.r) + std::abs(o.g - s.g) + std::abs(o.b - s.b), 64);
        }
      }
  }
}

// A 1-bit grey picture with transparency, as read from a tRNS file, is
// written with its grey key: ImageMagick reads back the alpha it read from
// the source (it was written opaque).
TEST(PngWriter, OneBitTransparencyKeepsItsGreyKey) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
  if (!HaveTool("pnmtopng")) GTEST_SKIP() << "netpbm not installed";
  ScratchDir dir;
  const struct {
    const char* name;
    std::string make;
    // Whether the written file must contain a tRNS chunk; the opaque case must not gain one.
    bool keyed;
  } cases[] = {
      {"black transparent", "convert rose: -colorspace Gray -threshold 50% -transparent black -define png:bit-depth=1 "
                            "-define png:color-type=0 PNG:", true},
      {"white transparent, interlaced",
       "sh -c 'convert rose: -colorspace Gray -threshold 50% pbm:- | pnmtopng -interlace -transparent=white >\"$0\"' ",
       true},
      {"opaque", "convert rose: -colorspace Gray -threshold 50% -define png:bit-depth=1 -define png:color-type=0 PNG:",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = dir / "s.png", written = dir / "w.png", raw = dir / "s.rgba", back = dir / "w.rgba";
    // The output path is appended to make. In the sh -c case it arrives as $0, to which the script
    // redirects the output of pnmtopng.
    ASSERT_EQ(Shell(c.make + source), 0);
    Decoded d = DecodeFile(source);
    ASSERT_FALSE(d.aborted);
    ASSERT_EQ(d.bitmap.PixelFormat(), ie1g);
    TIEMask mask;
    // An opaque source leaves the mask unfilled, and the writer then gets null instead of it.
    if (d.bitmap.HasAlphaChannel()) d.bitmap.CopyToTIEMask(mask);
    TIOParams params;
    params.SetSamplesPerPixel(1);
    params.SetBitsPerSample(1);
    const std::vector<uint8_t> bytes = Encode(d.bitmap, params, d.bitmap.HasAlphaChannel() ? &mask : nullptr);
    WriteBytes(written, bytes);
    ASSERT_GT(bytes.size(), 29u);
    // The IHDR data starts at 16, after the 8-byte signature, the length and the type. Width and
    // height take 8 bytes, so the depth is at 24 and the colour type at 25. The size check above
    // has to come before these reads.
    EXPECT_EQ(bytes[24], 1);  // still 1-bit grey
    EXPECT_EQ(bytes[25], 0);
    // Both files go through the same ImageMagick conversion, so the comparison covers colour and
    // alpha as it sees them.
    ASSERT_EQ(Shell("convert " + source + " -depth 8 RGBA:" + raw + " && convert " + written + " -depth 8 RGBA:" + back), 0);
    EXPECT_TRUE(ReadBytes(raw) == ReadBytes(back));
    // Built from the whole range, so the zero bytes inside a PNG do not end the search early.
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("tRNS") != std::string::npos, c.keyed);
  }
}

TEST(PngWriter, PaletteRules) {
  // fSamplesPerPixel 1 with depth 4 writes an 8-bit palette and keeps 8.
  TIEBitmap photo = SyntheticPhoto(16, 8);
  TIOParams p4;
  p4.SetSamplesPerPixel(1);
  p4.SetBitsPerSample(4);
  std::vector<uint8_t> png = Encode(photo, p4);
  EXPECT_EQ(p4.BitsPerSample(), 8);
  EXPECT_EQ(png[24], 8);  // IHDR bit depth
  EXPECT_EQ(png[25], 3);  // palette

  // A grey 24-bit bitmap becomes an 8-bit grey image without PLTE.
  TIEBitmap grey(8, 8, ie24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) grey.SetPixelRGB(x, y, CreateRGB(uint8_t(x * 30), uint8_t(x * 30), uint8_t(x * 30)));
  TIOParams pg;
  pg.SetSamplesPerPixel(1);
  std::vector<uint8_t> g = Encode(grey, pg);
  EXPECT_EQ(g[25], 0);
  EXPECT_EQ(std::search(g.begin(), g.end(), "PLTE", "PLTE" + 4), g.end());

  // Mask threshold: 224 transparent, 225 kept; entry 0 shows the background.
  TIEBitmap two(2, 1, ie24RGB);
  // Both pixels have the same colour, so only the mask can set them apart in the result.
  two.SetPixelRGB(0, 0, CreateRGB(10, 200, 30));
  two.SetPixelRGB(1, 0, CreateRGB(10, 200, 30));
  TIEMask mask;
  mask.AllocateBits(2, 1, 8);
  mask.SetPixel(0, 0, 224);
  mask.SetPixel(1, 0, 225);
  TIOParams pm;
  pm.SetSamplesPerPixel(1);
  pm.SetPNG_Background(CreateRGB(1, 2, 3));
  std::vector<uint8_t> m = Encode(two, pm, &mask);
  TIOParams rm;
  rm.SetNativePixelFormat(true);
  Decoded d = DecodeBytes(m, rm);
  ASSERT_EQ(d.bitmap.PixelFormat(), ie8p);
  // The masked pixel gets index 0, and that palette entry holds the background 1, 2, 3 in place of
  // the pixel's own green. The kept pixel still reads as 10, 200, 30.
  EXPECT_EQ(d.bitmap.GetScanLine(0)[0], 0);
  EXPECT_EQ(d.bitmap.GetAlpha(0, 0), 0);
  EXPECT_EQ(d.bitmap.GetAlpha(1, 0), 255);
  EXPECT_EQ(d.bitmap.GetPalette(0), CreateRGB(1, 2, 3));
  EXPECT_EQ(d.bitmap.GetPixelRGB(1, 0), CreateRGB(10, 200, 30));

  // Three keys and two values: two tEXt chunks. A red background in an
  // 8-bit colour image is stored.
  TIOParams pt;
  // Keys and values are paired by index; "c" has no partner, so it is not written and does not
  // come back.
  pt.PNG_TextKeys() = {"a", "b", "c"};
  pt.PNG_TextValues() = {"1", "2"};
  pt.SetPNG_Background(CreateRGB(255, 0, 0));
  std::vector<uint8_t> t = Encode(photo, pt);
  TIOParams rt;
  DecodeBytes(t, rt);
  EXPECT_EQ(rt.PNG_TextKeys(), (TIEStringList{"a", "b"}));
  EXPECT_EQ(rt.PNG_Background(), CreateRGB(255, 0, 0));
}

TEST(PngWriter, WriteFailures) {
  class Full : public TMemoryStream {
   public:
    // Stores only what fits in 100 bytes: with 90 held, a write of 20 passes 10 on to the base
    // class. Once full, every further write is cut to zero bytes.
    int64_t Write(const void* b, int64_t n) override {
      int64_t room = std::max<int64_t>(0, 100 - Size());
      return TMemoryStream::Write(b, std::min(n, room));
    }
  } stream;
  TIEBitmap photo = SyntheticPhoto(64, 64);
  TIOParams params;
  Progress p;
  WritePNGStream(stream, photo, params, p.rec, nullptr);
  // Running out of room is reported through the progress record, and no exception reaches the
  // caller.
  EXPECT_TRUE(p.Aborted());
  const std::vector<uint8_t>& written = stream.Bytes();
  EXPECT_EQ(std::search(written.begin(), written.end(), "IEND", "IEND" + 4), written.end());

  // What libpng refuses is the writer's own error.
  TIEBitmap empty;
  TMemoryStream out;
  Progress pe;
  try {
    // An empty bitmap is the other kind of failure: it throws. ADD_FAILURE catches a normal
    // return, and an exception of another type passes the handler and fails the test too.
    WritePNGStream(out, empty, params, pe.rec, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Error on creating PNG");
  }
}
