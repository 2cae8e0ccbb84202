// The JPEG writer against cjpeg (decoded by djpeg), with the headers,
// sampling, density, ICC chunks (checked by exiftool), rows handed in one by
// one, and failure paths.
#include "formats/image/jpeg/JpegWriter.h"

#include "JpegTestSupport.h"
#include "formats/image/jpeg/JpegEngine.h"
#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/metadata/ICC.h"

#include <algorithm>
#include <functional>
#include <numeric>

using namespace jpegtest;

namespace {

// The payload leaves out the marker and the two length bytes, so offsets used in the tests, such
// as data[7], count from the first byte after the length.
struct Segment {
  uint8_t code;
  std::string data;
};

// The marker segments before the first scan.
std::vector<Segment> Segments(const std::vector<uint8_t>& jpeg) {
  std::vector<Segment> out;
  // The start-of-image marker has no length field and is stepped over. Input shorter than six
  // bytes, an empty vector included, gives no segments.
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t code = jpeg[at + 1];
    // The big-endian length counts its own two bytes. With at = 2 and a length of 16, the payload
    // is bytes 6 to 19 and the next marker is looked for at 20.
    const size_t length = size_t((jpeg[at + 2] << 8) | jpeg[at + 3]);
    if (at + 2 + length > jpeg.size()) break;
    out.push_back({code, std::string(jpeg.begin() + long(at + 4), jpeg.begin() + long(at + 2 + length))});
    // The scan header is kept, but entropy-coded data with no length of its own follows it, so the
    // walk has to end here.
    if (code == 0xDA) break;
    at += 2 + length;
  }
  return out;
}

// The writer reports failure through the flag in the progress record, and its final state is
// handed back in aborted. When a target is given the bytes go there, and the returned vector is
// empty because the local stream stays unused.
std::vector<uint8_t> Encode(TIEBitmap& bmp, TIOParams& params, bool& aborted, TStream* target = nullptr) {
  TMemoryStream out;
  std::atomic<bool> flag{false};
  TProgressRec progress;
  NullProgressRec(flag, true, progress);
  WriteJpegStream(target ? *target : out, bmp, params, progress);
  aborted = flag.load();
  return out.Bytes();
}

class JpegWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    KTV_REQUIRE_TOOLS("djpeg", "cjpeg", "convert");
    src_ = dir_ / "src.ppm";
    // The fixed seed keeps the picture repeatable. Neither 211 nor 133 is a multiple of 8, so the
    // blocks at the right and bottom edges are partly filled and their padding is tested too.
    ASSERT_EQ(Shell("convert -size 211x133 -seed 5 plasma:fractal -depth 8 " + src_), 0);
    image_ = ToBitmap(ReadPnmFile(src_));
  }
  ScratchDir dir_;
  std::string src_;
  TIEBitmap image_;
};

// Decoded pixels are compared rather than file bytes, and djpeg decodes both files, so a
// difference can come only from the encoding.
TEST_F(JpegWriter, PixelsEqualCjpegDecoded) {
  struct Case {
    const char* name;
    std::function<void(TIOParams&)> set;
    std::string cjpeg;
  };
  // Cases that set no quality are matched with cjpeg at 80, so they also pin the quality that
  // fresh parameters give.
  const std::vector<Case> cases = {
      {"defaults at quality 75", [](TIOParams& p) { p.SetJPEG_Quality(75); }, "-quality 75"},
      {"progressive", [](TIOParams& p) { p.SetJPEG_Quality(75); p.SetJPEG_Progressive(true); },
       "-quality 75 -progressive"},
      {"4:4:4", [](TIOParams& p) { p.SetJPEG_CromaSubsampling(ioJPEG_NONE); }, "-quality 80 -sample 1x1"},
      {"grey", [](TIOParams& p) { p.SetJPEG_ColorSpace(ioJPEG_GRAYLEV); }, "-quality 80 -grayscale"},
      {"RGB", [](TIOParams& p) { p.SetJPEG_ColorSpace(ioJPEG_RGB); }, "-quality 80 -rgb"},
      {"fast DCT, optimised tables", [](TIOParams& p) {
         p.SetJPEG_DCTMethod(ioJPEG_IFAST);
         p.SetJPEG_OptimalHuffman(true);
       }, "-quality 80 -dct fast -optimize"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams params;
    c.set(params);
    bool aborted = true;
    WriteFile(dir_ / "ours.jpg", Encode(image_, params, aborted));
    EXPECT_FALSE(aborted);
    ASSERT_EQ(Shell("cjpeg " + c.cjpeg + " " + src_ + " > " + (dir_ / "ref.jpg")), 0);
    Pnm ours = Djpeg(dir_ / "ours.jpg"), ref = Djpeg(dir_ / "ref.jpg");
    // Guards the comparison below against passing on two decodes that both came back without
    // pixels.
    EXPECT_GT(ours.pixels.size(), 0u);
    EXPECT_TRUE(SamePixels(ours, ref));
  }
}

TEST_F(JpegWriter, SamplingFactorsAndHeaders) {
  struct Case {
    TIOJPEGColorspace space;
    TIOJPEGCromaSubsampling sampling;
    int lumaH, lumaV;
    bool jfif, adobe;
  };
  // The requested subsampling shows only in YCbCr and YCbCrK. Grey, RGB and CMYK are expected at 1
  // x 1 even when ioJPEG_HIGH is asked for. CMYK is the one case that expects both the JFIF and
  // the Adobe header.
  const std::vector<Case> cases = {
      {ioJPEG_YCbCr, ioJPEG_MEDIUM, 2, 1, true, false}, {ioJPEG_YCbCr, ioJPEG_HIGH, 2, 2, true, false},
      {ioJPEG_YCbCr, ioJPEG_NONE, 1, 1, true, false},   {ioJPEG_GRAYLEV, ioJPEG_HIGH, 1, 1, true, false},
      {ioJPEG_RGB, ioJPEG_HIGH, 1, 1, false, true},     {ioJPEG_CMYK, ioJPEG_HIGH, 1, 1, true, true},
      {ioJPEG_YCbCrK, ioJPEG_HIGH, 2, 2, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.space) * 10 + int(c.sampling));
    TIOParams params;
    params.SetJPEG_ColorSpace(c.space);
    params.SetJPEG_CromaSubsampling(c.sampling);
    // A marker list taken over from another file may hold its own Adobe segment. The writer must
    // drop it, so the count of 0xEE segments is 0 for YCbCr and 1 where the writer adds its own.
    params.JPEG_MarkerList().AddMarker(0xEE, "Adobe-from-the-list", 19);
    bool aborted = true;
    std::vector<Segment> segs = Segments(Encode(image_, params, aborted));
    int app0 = 0, app14 = 0;
    for (const Segment& s : segs) {
      app0 += s.code == 0xE0;
      app14 += s.code == 0xEE;
      if (s.code == 0xEE) { EXPECT_EQ(s.data.substr(0, 5), "Adobe"); }
      // The entry from the list also starts with "Adobe", so the prefix check above can't tell the
      // two apart.
      if (s.code == 0xEE) { EXPECT_NE(s.data, "Adobe-from-the-list"); }
      // In a baseline frame header the sample precision, height, width, component count and first
      // component id fill bytes 0 to 6. Byte 7 then holds the first component's factors,
      // horizontal in the high half: 0x21 means 2 across and 1 down.
      if (s.code == 0xC0) {
        EXPECT_EQ(uint8_t(s.data[7]) >> 4, c.lumaH);
        EXPECT_EQ(uint8_t(s.data[7]) & 15, c.lumaV);
      }
    }
    EXPECT_EQ(app0, c.jfif ? 1 : 0);
    EXPECT_EQ(app14, c.adobe ? 1 : 0);
  }
}

TEST_F(JpegWriter, CmykAndYcckReadBackClose) {
  for (TIOJPEGColorspace space : {ioJPEG_CMYK, ioJPEG_YCbCrK}) {
    SCOPED_TRACE(int(space));
    TIOParams params;
    params.SetJPEG_ColorSpace(space);
    params.SetJPEG_Quality(95);
    bool aborted = true;
    WriteFile(dir_ / "k.jpg", Encode(image_, params, aborted));
    EXPECT_FALSE(aborted);
    // djpeg reads the inverted inks as Adobe files store them.
    Pnm back = Djpeg(dir_ / "k.jpg"), orig = FromBitmap(image_);
    // The loop below indexes both pictures with one counter, so unequal sizes must end the test
    // first.
    ASSERT_EQ(back.pixels.size(), orig.pixels.size());
    double diff = 0;
    for (size_t i = 0; i < orig.pixels.size(); ++i) diff += std::abs(int(back.pixels[i]) - int(orig.pixels[i]));
    // This is the mean absolute difference per sample. The colour conversions and the JPEG loss
    // rule out equality, while inks stored the wrong way round would give a far larger mean.
    EXPECT_LT(diff / double(orig.pixels.size()), 4.0);
  }
}

TEST_F(JpegWriter, DensityFromTheParameters) {
  struct Case {
    int32_t dpi;
    uint16_t written;
  };
  // A density of 0 falls back to 300, and a value too large for the 16-bit field keeps its low 16
  // bits: 70000 becomes 4464, stored as 0x11 0x70.
  for (const Case& c : std::vector<Case>{{72, 72}, {0, 300}, {70000, 70000 % 65536}}) {
    SCOPED_TRACE(c.dpi);
    TIOParams params;
    params.SetDpiX(c.dpi);
    params.SetDpiY(c.dpi);
    bool aborted = true;
    std::vector<Segment> segs = Segments(Encode(image_, params, aborted));
    ASSERT_FALSE(segs.empty());
    // JFIF wants its header directly after the start-of-image marker. In the payload, byte 7 is
    // the unit, where 1 means dots per inch, and the two densities follow as big-endian pairs.
    ASSERT_EQ(segs[0].code, 0xE0);
    const std::string& j = segs[0].data;
    EXPECT_EQ(j[7], 1);
    EXPECT_EQ((uint8_t(j[8]) << 8) | uint8_t(j[9]), c.written);
    EXPECT_EQ((uint8_t(j[10]) << 8) | uint8_t(j[11]), c.written);
  }
}

TEST_F(JpegWriter, LargeIccProfileSpansThreeChunks) {
  KTV_REQUIRE_TOOLS("exiftool");
  TIEICC srgb;
  ASSERT_TRUE(srgb.Assign_sRGBProfile());
  std::string profile = srgb.RawBytes();
  profile.resize(70000, '\0');
  // An ICC profile states its own size in its first four bytes, big-endian. After the padding they
  // must say 70000, which is 00 01 11 70 in hex, or the header would contradict the data.
  profile[0] = char(70000 >> 24);
  profile[1] = char((70000 >> 16) & 0xFF);
  profile[2] = char((70000 >> 8) & 0xFF);
  profile[3] = char(70000 & 0xFF);
  TIOParams params;
  params.InputICCProfile().LoadFromBuffer(profile.data(), profile.size());
  ASSERT_TRUE(params.InputICCProfile().IsValid());
  // A leftover APP2 segment must not be written beside the new profile. If it were, the prefix
  // check in the loop would meet "old APP2" and fail.
  params.JPEG_MarkerList().AddMarker(0xE2, "old APP2", 8);
  bool aborted = true;
  const std::vector<uint8_t> jpeg = Encode(image_, params, aborted);
  EXPECT_FALSE(aborted);
  std::vector<size_t> sizes;
  for (const Segment& s : Segments(jpeg)) {
    if (s.code != 0xE2) continue;
    // The explicit length of 12 takes in the terminating zero, which is part of the identifier in
    // the file.
    ASSERT_EQ(s.data.substr(0, 12), std::string("ICC_PROFILE", 12));
    // Chunks are numbered from 1, and the next byte gives the total, so a reader can put them back
    // in order.
    EXPECT_EQ(int(uint8_t(s.data[12])), int(sizes.size()) + 1);
    EXPECT_EQ(int(uint8_t(s.data[13])), 3);
    // The 12-byte identifier and the two counter bytes are not profile data.
    sizes.push_back(s.data.size() - 14);
  }
  EXPECT_EQ(sizes, std::vector<size_t>({32000, 32000, 6000}));
  WriteFile(dir_ / "icc.jpg", jpeg);
  ASSERT_EQ(Shell("exiftool -q -b -ICC_Profile " + (dir_ / "icc.jpg") + " > " + (dir_ / "icc.bin")), 0);
  const std::vector<uint8_t> extracted = ReadFile(dir_ / "icc.bin");
  EXPECT_EQ(std::string(extracted.begin(), extracted.end()), profile);

  TMemoryStream back(jpeg);
  TIOParams read;
  TIEBitmap bmp;
  TProgressRec progress;
  std::atomic<bool> flag{false};
  NullProgressRec(flag, true, progress);
  ReadJpegStream(back, bmp, read, progress);
  // exiftool has joined the chunks independently above. Here our own reader must arrive at the
  // same 70000 bytes.
  EXPECT_EQ(read.InputICCProfile().RawBytes(), profile);
}

TEST_F(JpegWriter, AlphaIsDrawnOverWhiteAndKept) {
  TIEBitmap bmp = image_;
  TIEBitmap* alpha = bmp.GetAlphaChannel();
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < 100; ++x) alpha->GetScanLine(y)[x] = 0;
  bmp.SetAlphaFull(false);
  TIOParams params;
  params.SetJPEG_Quality(95);
  bool aborted = true;
  WriteFile(dir_ / "a.jpg", Encode(bmp, params, aborted));
  EXPECT_TRUE(bmp.HasAlphaChannel());
  // Drawing over white must not touch the caller's bitmap. Pixel (10, 10) lies in the transparent
  // columns and would no longer read 0 if its alpha had been filled in.
  EXPECT_EQ(bmp.GetAlpha(10, 10), 0);
  Pnm out = Djpeg(dir_ / "a.jpg");
  ASSERT_EQ(out.width, bmp.Width());
  // Red is sampled along row 60. The transparent area ends at column 100, but with halved chroma
  // the 16-pixel block from 96 to 111 mixes both sides of the edge, so the check stops at 90. The
  // limit of 245 leaves room for compression loss.
  for (int x = 0; x < 90; ++x) EXPECT_GT(out.pixels[(60 * size_t(out.width) + size_t(x)) * 3], 245) << x;
}

// Takes only a few bytes per write.
class ShortStream : public TMemoryStream {
 public:
  int64_t Write(const void* buffer, int64_t count) override {
    // A request above 100 bytes is cut down, so the writer has to compare the returned count with
    // what it asked for to notice the failure.
    return TMemoryStream::Write(buffer, std::min<int64_t>(count, 100));
  }
};

TEST_F(JpegWriter, FailuresSetTheAbortFlag) {
  {
    TIEBitmap empty;
    TIOParams params;
    bool aborted = false;
    // An empty bitmap must be refused before any header bytes go out.
    EXPECT_TRUE(Encode(empty, params, aborted).empty());
    EXPECT_TRUE(aborted);
  }
  {
    ShortStream shortStream;
    TIOParams params;
    bool aborted = false;
    // The return value is ignored because the bytes went to shortStream.
    Encode(image_, params, aborted, &shortStream);
    EXPECT_TRUE(aborted);
  }
  {
    // Noise, so that more than one 64 KiB output buffer is written before the stop.
    TIEBitmap big(640, 480, ie24RGB);
    uint32_t seed = 1;
    // The generator's unsigned arithmetic wraps by definition, so the noise is the same on each
    // run. The top byte is used because the low bits of such a generator repeat after short
    // periods.
    for (int y = 0; y < big.Height(); ++y)
      for (int x = 0; x < 3 * big.Width(); ++x) big.GetScanLine(y)[x] = uint8_t((seed = seed * 1103515245 + 12345) >> 24);
    TMemoryStream out;
    std::atomic<bool> flag{false};
    TProgressRec progress;
    NullProgressRec(flag, true, progress);
    // The stop is asked for from inside the progress callback, the way a caller's cancel would
    // arrive in the middle of a write.
    progress.OnProgress = [&](void*, int32_t percent) {
      if (percent >= 50) flag.store(true);
    };
    TIOParams params;
    WriteJpegStream(out, big, params, progress);
    EXPECT_TRUE(flag.load());
    const std::vector<uint8_t>& b = out.Bytes();
    ASSERT_GE(b.size(), 65536u);
    // A stopped write must not close the file with an end-of-image marker, which would make a
    // partial picture look finished. The assert above also makes the two indexes valid.
    EXPECT_FALSE(b[b.size() - 2] == 0xFF && b.back() == 0xD9);
  }
}

// Copies each row of a bitmap into one reused buffer, as a file reader would;
// fails at failAt.
class CopiedRows : public JpegRowSource {
 public:
  // The default failAt of -1 matches no row number, so no row is refused. The bitmap is held by
  // reference and must outlive this object, and its rows are taken as three bytes per pixel.
  CopiedRows(const TIEBitmap& bmp, int failAt = -1) : bmp_(bmp), failAt_(failAt), row_(size_t(bmp.Width()) * 3) {}
  const uint8_t* Row(int y) override {
    // The request is recorded before the failure check, so a refused row appears as the last
    // entry.
    asked.push_back(y);
    if (y == failAt_) return nullptr;
    std::copy_n(bmp_.GetScanLine(y), row_.size(), row_.begin());
    // The next call overwrites this buffer. A writer that kept the pointer instead of using up the
    // row first would encode wrong pixels.
    return row_.data();
  }
  std::vector<int> asked;

 private:
  const TIEBitmap& bmp_;
  int failAt_;
  std::vector<uint8_t> row_;
};

// The row-by-row counterpart of Encode. Width and height are passed separately so that a test can
// hand in sizes that don't match the source.
std::vector<uint8_t> EncodeRows(JpegRowSource& rows, int width, int height, TIOParams& params, bool& aborted) {
  TMemoryStream out;
  std::atomic<bool> flag{false};
  TProgressRec progress;
  NullProgressRec(flag, true, progress);
  WriteJpegRows(out, width, height, rows, params, progress);
  aborted = flag.load();
  return out.Bytes();
}

TEST_F(JpegWriter, RowsHandedInOneByOneGiveTheBitmapsBytes) {
  const std::vector<std::function<void(TIOParams&)>> settings = {
      [](TIOParams&) {},
      [](TIOParams& p) { p.SetJPEG_ColorSpace(ioJPEG_CMYK); },
      [](TIOParams& p) {
        p.SetJPEG_Progressive(true);
        p.SetDpiX(150);
        p.JPEG_MarkerList().AddMarker(0xFE, "a comment", 9);
        TIEICC srgb;
        ASSERT_TRUE(srgb.Assign_sRGBProfile());
        p.InputICCProfile().LoadFromBuffer(srgb.RawBytes().data(), srgb.RawBytes().size());
      },
  };
  for (size_t i = 0; i < settings.size(); ++i) {
    SCOPED_TRACE(i);
    // Separate parameter objects keep anything the first write might change in them from reaching
    // the second.
    TIOParams p1, p2;
    settings[i](p1);
    settings[i](p2);
    CopiedRows rows(image_);
    bool abortedRows = true, abortedBitmap = true;
    const std::vector<uint8_t> fromRows = EncodeRows(rows, image_.Width(), image_.Height(), p1, abortedRows);
    EXPECT_FALSE(abortedRows);
    EXPECT_EQ(fromRows, Encode(image_, p2, abortedBitmap));
    EXPECT_FALSE(abortedBitmap);
    std::vector<int> order(size_t(image_.Height()));
    std::iota(order.begin(), order.end(), 0);
    // The rows must be asked for from top to bottom, once each, so a source that can't go back,
    // such as a file being read, will do.
    EXPECT_EQ(rows.asked, order);
  }
}

TEST_F(JpegWriter, RowWriteFailures) {
  struct Case {
    const char* name;
    int width, height, failAt;
  };
  const std::vector<Case> cases = {
      {"missing first row", image_.Width(), image_.Height(), 0},
      {"missing row in the middle", image_.Width(), image_.Height(), 60},
      {"no width", 0, image_.Height(), -1},
      {"negative height", image_.Width(), -5, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopiedRows rows(image_, c.failAt);
    TIOParams params;
    bool aborted = false;
    const std::vector<uint8_t> out = EncodeRows(rows, c.width, c.height, params, aborted);
    EXPECT_TRUE(aborted);
    // Some bytes may already be out when a row is missing, or none at all, hence the size check
    // before the last two bytes are read.
    EXPECT_FALSE(out.size() >= 2 && out[out.size() - 2] == 0xFF && out.back() == 0xD9);
    if (c.failAt >= 0) {
      ASSERT_FALSE(rows.asked.empty());
      // After a missing row the writer must not ask for another one.
      EXPECT_EQ(rows.asked.back(), c.failAt);
    }
  }
}

TEST_F(JpegWriter, PaletteAndGreyBitmapsAreWrittenFromTheir24BitRendering) {
  for (TIEPixelFormat format : {ie8g, ie1g, ie8p, ie48RGB}) {
    SCOPED_TRACE(int(format));
    TIEBitmap bmp = image_;
    bmp.SetPixelFormat(format);
    TIEBitmap rendering;
    // The one-pixel bitmap sets the target format for the conversion below.
    rendering.Allocate(1, 1, ie24RGB);
    rendering.CopyAndConvertFormat(bmp);
    TIOParams p1, p2;
    bool aborted = true;
    EXPECT_EQ(Encode(bmp, p1, aborted), Encode(rendering, p2, aborted));
    // The conversion to 24 bits must happen on a copy, leaving the caller's format as it was.
    EXPECT_EQ(bmp.PixelFormat(), format);
  }
}

}  // namespace
