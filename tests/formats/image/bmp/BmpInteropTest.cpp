// The BMP codec beside independent tools: files that ImageMagick, netpbm
// and a Python writer of the published layout make decode as ImageMagick
// decodes them, and ImageMagick and bmptopnm read what we write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "formats/image/RasterTestSupport.h"
#include "formats/image/bmp/BMP.h"

using namespace raster_test;

namespace {

// Checks both directions of the codec through the shell. For reading, ToolFile lists pair a file
// name with the command that makes it; ExpectImageMagickDecoding runs the command and compares the
// two decodes. For writing, WriteEveryKind saves synthetic bitmaps and keeps their sources, which
// the tests then compare with what the other tools decode. The last two tests run the ktvtool
// binary instead. The tests share no files: each makes its own ScratchDir, after looking for
// ImageMagick so that a missing installation skips the test rather than failing it.
const std::string kMakeBmp = std::string(KTV_TEST_DATA) + "/bmp/make_bmp.py";

// Adapts the reader to the callback that Read and ExpectDecodesAsImageMagick take. The mask lands
// in d.mask, which the 16-bit test later checks to see whether a file yielded alpha.
TReadCall LoadWithAlpha() {
  return [](TStream& s, Decoded& d, TProgressRec& p) {
    BMPReadStream(s, d.bitmap, 0, *d.params, p, false, false, d.mask, false);
  };
}

// The ASSERT needs a void function and leaves just this one: after an aborted write no file
// appears, and the caller carries on until its own checks fail.
void WriteFile(const std::string& path, TIEBitmap& bmp, TIOParams& params, bool keepAlpha) {
  Progress p;
  TMemoryStream out;
  BMPWriteStream(out, bmp, params, p.rec, keepAlpha);
  ASSERT_FALSE(p.Aborted());
  WriteBytes(path, out.Bytes());
}

// The bitmap's colours against an RGBA reference whose alpha is ignored.
int64_t DifferingColours(const TIEBitmap& bmp, std::vector<uint8_t> rgba) {
  // Every fourth byte, from index 3, is an alpha. The vector came by value, so the caller's
  // reference keeps its own.
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  TIEBitmap opaque(bmp);
  opaque.RemoveAlphaChannel();
  return DifferingPixels(opaque, rgba);
}

// The name serves as both trace label and file name in the scratch directory. A non-empty command
// must contain OUT, since a failed find would make the replace throw.
struct ToolFile {
  const char* name;
  std::string make;  // writes OUT; empty: a file of make_bmp.py
};

// Each file decodes as ImageMagick decodes it, alpha included.
void ExpectImageMagickDecoding(const ScratchDir& dir, const std::vector<ToolFile>& files) {
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string file = dir / f.name;
    if (!f.make.empty()) {
      std::string command = f.make;
      // Names such as "BMP3 24 bits" hold spaces, hence the quotes: BMP3:OUT becomes
      // BMP3:'<dir>/BMP3 24 bits'. Just the first OUT is replaced.
      command.replace(command.find("OUT"), 3, "'" + file + "'");
      // A failing command ends the whole list, so the files after it go unchecked.
      ASSERT_EQ(ShellToFile(command), 0) << command;
    }
    ExpectDecodesAsImageMagick(dir, file, LoadWithAlpha());
  }
}

}  // namespace

TEST(BmpInterop, ImageMagickFilesDecodeAsImageMagickShows) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  ScratchDir dir;
  // The names have no extension, so the BMP, BMP2 or BMP3 prefix is what tells ImageMagick the
  // format. The last entry makes an alpha ramp, i/w, from 0 in the left column to 69/70 in the
  // right one of the 70-pixel-wide rose.
  ExpectImageMagickDecoding(dir, {
      {"BMP3 24 bits", "convert rose: BMP3:OUT"},
      {"BMP3 palette", "convert rose: -type palette BMP3:OUT"},
      {"BMP3 16 colours", "convert rose: -colors 16 -type palette BMP3:OUT"},
      {"BMP3 RLE8", "convert rose: -colors 200 -compress RLE BMP3:OUT"},
      {"BMP3 monochrome", "convert rose: -monochrome BMP3:OUT"},
      {"BMP2 palette", "convert rose: -type palette BMP2:OUT"},
      {"BMP2 24 bits", "convert rose: BMP2:OUT"},
      {"BMP2 monochrome", "convert rose: -monochrome BMP2:OUT"},
      {"BMP 24 bits", "convert rose: BMP:OUT"},
      {"BMP alpha", "convert rose: -alpha set -channel A -fx 'i/w' +channel BMP:OUT"},
  });
}

TEST(BmpInterop, NetpbmFilesDecodeAsImageMagickShows) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  if (!HaveTool("ppmtobmp") || !HaveTool("pnmquant")) GTEST_SKIP() << "netpbm is not installed";
  ScratchDir dir;
  const std::string rose = dir / "rose.ppm";
  ASSERT_EQ(Shell("convert rose: " + rose), 0);
  // Each depth needs a picture whose colours fit its palette: two levels for 1 bit, pnmquant to 16
  // for 4 bits and to 200 for 8. The trailing space lets the options be appended directly.
  const std::string bilevel = "ppmtopgm " + rose + " | pgmtopbm | ppmtobmp ";
  ExpectImageMagickDecoding(dir, {
      {"1 bit", bilevel + "-bpp 1 > OUT"},
      {"4 bits", "pnmquant 16 " + rose + " | ppmtobmp -bpp 4 > OUT"},
      {"8 bits", "pnmquant 200 " + rose + " | ppmtobmp -bpp 8 > OUT"},
      {"24 bits", "ppmtobmp -bpp 24 " + rose + " > OUT"},
      {"OS2 1 bit", bilevel + "-os2 -bpp 1 > OUT"},
      {"OS2 4 bits", "pnmquant 16 " + rose + " | ppmtobmp -os2 -bpp 4 > OUT"},
      {"OS2 8 bits", "pnmquant 200 " + rose + " | ppmtobmp -os2 -bpp 8 > OUT"},
      {"OS2 24 bits", "ppmtobmp -os2 -bpp 24 " + rose + " > OUT"},
  });
}

// Run-length 4-bit data, deltas, top-down rows, alpha in every header that
// holds it, bit fields after a 40-byte header, the default 16-bit layout.
TEST(BmpInterop, PythonMadeFilesDecodeAsImageMagickShows) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is missing";
  ScratchDir dir;
  // One run of the script makes the files listed below, so their commands are empty and the names
  // must match what it writes.
  ASSERT_EQ(Shell("/usr/bin/python3 " + kMakeBmp + " " + dir.Path()), 0);
  ExpectImageMagickDecoding(dir, {
      {"rle4.bmp", ""}, {"rle8_delta.bmp", ""}, {"topdown24.bmp", ""}, {"topdown8.bmp", ""},
      {"topdown1.bmp", ""}, {"alpha32_bottomup.bmp", ""}, {"alpha32_topdown.bmp", ""}, {"alpha32_v4.bmp", ""},
      {"header56_alpha.bmp", ""}, {"bitfields32_no_alpha.bmp", ""},
  });
}

// 5- and 6-bit channels are widened by repeating their top bits, as
// ImageMagick widens them (31 is 255); PIL scales them down to a level
// below. Colours only: ImageMagick is no reference for a 16-bit alpha mask
// (it makes a 1-bit alpha of 1 half transparent) nor for a 52-byte header
// (it takes the missing alpha mask as alpha 0).
TEST(BmpInterop, SixteenBitFieldsDecodeAsImageMagick) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  ScratchDir dir;
  // The flag says the file is opaque, that is, must decode without a mask.
  std::vector<std::pair<std::string, bool>> files = {{dir / "im565.bmp", true}, {dir / "im555.bmp", true}};
  ASSERT_EQ(Shell("convert rose: -define bmp:subtype=RGB565 BMP:" + files[0].first), 0);
  ASSERT_EQ(Shell("convert rose: -define bmp:subtype=RGB555 BMP:" + files[1].first), 0);
  // Python is optional here: without it the two ImageMagick files are still checked.
  if (HaveTool("/usr/bin/python3")) {
    ASSERT_EQ(Shell("/usr/bin/python3 " + kMakeBmp + " " + dir.Path()), 0);
    for (const char* name : {"rgb565.bmp", "header52_565.bmp", "rgb555_default.bmp", "ramp565.bmp"})
      files.push_back({dir / name, true});
    files.push_back({dir / "ramp1555_v5.bmp", false});
  }
  const bool pil = HavePil();
  for (const auto& [file, opaque] : files) {
    SCOPED_TRACE(file);
    auto d = Read(ReadBytes(file), LoadWithAlpha());
    ASSERT_FALSE(d->aborted);
    const std::vector<uint8_t> magick = ImageMagickRGBA(dir, file);
    EXPECT_EQ(bool(d->mask), !opaque);
    EXPECT_EQ(DifferingColours(d->bitmap, magick), 0);
    // An empty vector means there is no PIL reference, and the file then rests on the ImageMagick
    // comparison alone.
    const std::vector<uint8_t> scaled = pil ? PilRGBA(dir, file) : std::vector<uint8_t>{};
    if (scaled.empty()) continue;
    ASSERT_EQ(scaled.size(), size_t(d->bitmap.Width()) * d->bitmap.Height() * 4);
    int worst = 0;
    for (int y = 0; y < d->bitmap.Height(); ++y)
      for (int x = 0; x < d->bitmap.Width(); ++x) {
        const uint8_t* ref = &scaled[(size_t(y) * d->bitmap.Width() + x) * 4];
        const TRGB c = d->bitmap.GetPixelRGB(x, y);
        worst = std::max({worst, std::abs(c.r - ref[0]), std::abs(c.g - ref[1]), std::abs(c.b - ref[2])});
      }
    // One level is the gap between the two widenings. The 5-bit value 4 (00100) becomes 00100001,
    // or 33, by repeating bits, while 4 * 255 / 31 = 32.9 is cut to 32.
    EXPECT_LE(worst, 1);
  }
}

namespace {

// Our files of every kind the writer makes: the file and its source.
struct Written {
  std::string name;
  std::string file;
  TIEBitmap source;
  bool alpha = false;
};

std::vector<Written> WriteEveryKind(const ScratchDir& dir) {
  // The odd width makes row padding matter: 61 pixels take 183 bytes at 24 bits, padded to 184,
  // and 31 bytes at 4 bits, padded to 32.
  TIEBitmap photo = SyntheticPhoto(61, 29);
  TIEBitmap sixteen(photo), many(photo);
  sixteen.SetPixelFormat(ie8p);
  // Runs of up to five equal indexes give the run-length coder something to pack. The sum reaches
  // 60/5 + 28/3 = 21, so the remainder both wraps and covers 0 to 15, which fits 4 bits.
  for (int y = 0; y < sixteen.Height(); ++y)
    for (int x = 0; x < sixteen.Width(); ++x) sixteen.GetScanLine(y)[x] = uint8_t((x / 5 + y / 3) % 16);
  sixteen.SetPaletteUsed(16);
  many.SetPixelFormat(ie8p);
  TIEBitmap alpha(photo);
  // Covers the full range, from 0 at (0, 0) to 255 at (60, 15), and wraps beyond it.
  for (int y = 0; y < alpha.Height(); ++y)
    for (int x = 0; x < alpha.Width(); ++x) alpha.GetAlphaChannel()->GetScanLine(y)[x] = uint8_t((x * 4 + y) % 256);
  alpha.SyncFull();
  TIEBitmap twoColours(photo);
  // Exactly two colours, so 1 bit per pixel loses nothing: x * y = 1 at (1, 1) gives the first, 3
  // at (3, 1) the second.
  for (int y = 0; y < twoColours.Height(); ++y)
    for (int x = 0; x < twoColours.Width(); ++x)
      twoColours.SetPixelRGB(x, y, (x * y) % 3 ? CreateRGB(200, 30, 40) : CreateRGB(20, 90, 10));
  // Bits count per sample: 8 with 3 samples is 24 bits a pixel, and keepAlpha makes it 32. One
  // sample means a palette.
  const struct {
    const char* name;
    const TIEBitmap* source;
    int bits, samples;
    TIOBMPVersion version;
    TIOBMPCompression compression;
    bool keepAlpha;
  } cases[] = {
      {"rle4", &sixteen, 4, 1, ioBMP_BM3, ioBMP_RLE, false},
      {"rle8", &many, 8, 1, ioBMP_BM3, ioBMP_RLE, false},
      {"alpha32", &alpha, 8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, true},
      {"two colours in 1 bit", &twoColours, 1, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, false},
      {"core header, 8 bits", &many, 8, 1, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, false},
      {"64-byte header, 24 bits", &photo, 8, 3, ioBMP_BMOS2V2, ioBMP_UNCOMPRESSED, false},
  };
  std::vector<Written> out;
  for (const auto& c : cases) {
    // Copies the source bitmap, so the result outlives the locals here.
    Written w{c.name, dir / (std::string(c.name) + ".bmp"), *c.source, c.keepAlpha};
    TIOParams p;
    p.SetBitsPerSample(c.bits);
    p.SetSamplesPerPixel(c.samples);
    p.SetBMP_Version(c.version);
    p.SetBMP_Compression(c.compression);
    WriteFile(w.file, w.source, p, c.keepAlpha);
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace

TEST(BmpInterop, ImageMagickReadsWhatWeWrite) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  ScratchDir dir;
  for (Written& w : WriteEveryKind(dir)) {
    SCOPED_TRACE(w.name);
    const std::vector<uint8_t> im = ImageMagickRGBA(dir, w.file);
    if (!w.alpha) {
      EXPECT_EQ(DifferingPixels(w.source, im), 0);
      continue;
    }
    // The source's own alpha becomes the expected mask, so transparency is compared along with
    // colour.
    TIEMask mask;
    w.source.CopyToTIEMask(mask);
    EXPECT_EQ(DifferingPixels(w.source, im, &mask), 0);
  }
}

TEST(BmpInterop, BmptopnmReadsWhatWeWrite) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  if (!HaveTool("bmptopnm")) GTEST_SKIP() << "netpbm is not installed";
  ScratchDir dir;
  for (const Written& w : WriteEveryKind(dir)) {
    // bmptopnm takes a 64-byte header for the OS/2 2.x layout, which places
    // the height elsewhere.
    if (w.name.rfind("64-byte", 0) == 0) continue;
    SCOPED_TRACE(w.name);
    const std::string ppm = w.file + ".ppm";
    ASSERT_EQ(ShellToFile("bmptopnm '" + w.file + "' > '" + ppm + "'"), 0);
    // PPM has no alpha, so the alpha32 file is compared by colour alone.
    EXPECT_EQ(DifferingColours(w.source, ImageMagickRGBA(dir, ppm)), 0);
  }
}

TEST(BmpInterop, KtvtoolInfoShowsTheResolution) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  ScratchDir dir;
  const std::string file = dir / "r72.bmp";
  // BMP stores whole pixels per metre, and 72 per inch is 2834.6, so the value read back is
  // slightly off and must be rounded to show as 72.
  ASSERT_EQ(Shell("convert rose: -density 72 -units PixelsPerInch BMP3:" + file), 0);
  const std::string info = Capture(std::string(KTV_BIN_DIR) + "/ktvtool image info " + file);
  EXPECT_NE(info.find("type 5 \"Windows Bitmap\""), std::string::npos) << info;
  EXPECT_NE(info.find("size 70 x 46"), std::string::npos) << info;
  EXPECT_NE(info.find("resolution 72 x 72"), std::string::npos) << info;
  // A cut copy fails with the engine's message.
  const std::vector<uint8_t> bytes = ReadBytes(file);
  const std::string cut = dir / "cut.bmp";
  // Keeps the headers but little of the picture: after 54 header bytes, 446 remain, two rows of
  // 212 and part of a third out of 46.
  WriteBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 500));
  const std::string failed = Capture(std::string(KTV_BIN_DIR) + "/ktvtool image info " + cut);
  EXPECT_NE(failed.find("cannot load " + cut + ": Cannot read the image data (damaged or unsupported)"),
            std::string::npos)
      << failed;
}

TEST(BmpInterop, KtvtoolWritesTheDepthAndCompressionNamed) {
  if (!HaveTool("convert") || !HaveTool("identify")) GTEST_SKIP() << "ImageMagick is not installed";
  ScratchDir dir;
  const std::string png = dir / "rose.png", bmp = dir / "o4.bmp";
  ASSERT_EQ(Shell("convert rose: " + png), 0);
  ASSERT_EQ(Shell(std::string(KTV_BIN_DIR) + "/ktvtool image convert " + png + " " + bmp +
                  " --param BitsPerSample=4 --param SamplesPerPixel=1 --param BMP_Compression=ioBMP_RLE"),
            0);
  const std::string described = Capture("identify -verbose " + bmp);
  EXPECT_NE(described.find("Compression: RLE"), std::string::npos) << described;
  EXPECT_NE(described.find("Colors: 16"), std::string::npos) << described;
  auto d = Read(ReadBytes(bmp), LoadWithAlpha());
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->params->BitsPerSample(), 4);
  EXPECT_EQ(d->params->BMP_Compression(), ioBMP_RLE);
  // The rose has far more than 16 colours, so the PNG can't serve as reference; both decoders read
  // the reduced file instead.
  EXPECT_EQ(DifferingPixels(d->bitmap, ImageMagickRGBA(dir, bmp)), 0);
}
