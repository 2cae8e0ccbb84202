// The TIFF codec checked against libtiff's tools, ImageMagick and exiftool:
// decodes of files made by tiffcp agree with tiff2rgba, our tag dump with
// tiffdump, what we write passes tiffinfo -D and decodes back to the source,
// page operations agree with tiffsplit, EXIF travels both ways. Each test
// skips, naming the tool, when that tool is missing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/jpeg/JpegStreamOps.h"
#include "formats/image/tiff/TIFF.h"
#include "support/ExternalTools.h"
#include "formats/image/tiff/TiffToolSupport.h"

using ktv_test::CommandOutput;
using ktv_test::HaveTool;
using ktv_test::ReadFileBytes;
using ktv_test::RunShell;
using ktv_test::ScratchDir;
using ktv_test::WriteFileBytes;
using tiff_test::ParseTiffdump;

namespace {

struct Rgba {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // r, g, b, a
};

enum class Source { Memory, File };

// Reads page `page` of the file into bitmap and mask, from the bytes in
// memory or from the file itself (which the reader maps); native keeps the
// file's own pixel format.
bool ReadPage(const std::string& file, TIEBitmap& bitmap, std::unique_ptr<TIEMask>& mask, int page, std::string* why,
              Source from, bool native) {
  std::unique_ptr<TStream> stream;
  if (from == Source::File) stream = std::make_unique<TFileStream>(file, TFileStream::Mode::Read);
  else stream = std::make_unique<TMemoryStream>(ReadFileBytes(file));
  TIOParams params;
  params.SetImageIndex(page);
  params.SetNativePixelFormat(native);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  int32_t pages = 0;
  TIFFReadStream(&bitmap, *stream, pages, params, progress, false, &mask, true, false, false, false);
  if (aborting || bitmap.IsEmpty()) {
    if (why) *why = TIFFLastError();
    return false;
  }
  return true;
}

// Our decode of page 0 as RGBA.
bool Decode(const std::string& file, Rgba& out, int page = 0, std::string* why = nullptr,
            Source from = Source::Memory) {
  TIEBitmap bitmap;
  std::unique_ptr<TIEMask> mask;
  if (!ReadPage(file, bitmap, mask, page, why, from, false)) return false;
  out.w = bitmap.Width(), out.h = bitmap.Height();
  out.px.resize(size_t(out.w) * size_t(out.h) * 4);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      const TRGB c = bitmap.GetPixelRGB(x, y);
      uint8_t* p = &out.px[(size_t(y) * size_t(out.w) + size_t(x)) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = mask ? mask->GetPixel(x, y) : 255;
    }
  return true;
}

// libtiff's decode (tiff2rgba), read back through ImageMagick.
bool Reference(const std::string& file, const ScratchDir& dir, Rgba& out) {
  const std::string rgba = dir / "ref.tif", raw = dir / "ref.rgba";
  if (RunShell("tiff2rgba -c none '" + file + "' '" + rgba + "' 2>/dev/null") != 0) return false;
  const std::string size = CommandOutput("identify -format '%w %h' '" + rgba + "'");
  std::istringstream in(size);
  in >> out.w >> out.h;
  if (RunShell("convert '" + rgba + "' -depth 8 rgba:'" + raw + "'") != 0) return false;
  out.px = ReadFileBytes(raw);
  return out.px.size() == size_t(out.w) * size_t(out.h) * 4;
}

// Differences from the reference. ImageMagick hands back straight colours
// from tiff2rgba's premultiplied ones, exact only where alpha is 255: below
// that the colour is compared within 2 where alpha is at least 128 and not
// at all under it; alpha itself always exactly.
struct Diff {
  int64_t differing = 0;
  int maxDelta = 0;
  double psnr = 99;
};

int ColourDelta(int ours, int ref, int alpha) {
  const int delta = std::abs(ours - ref);
  if (alpha == 255) return delta;
  if (alpha >= 128) return std::max(0, delta - 2);
  return 0;
}

Diff Compare(const Rgba& ours, const Rgba& ref) {
  Diff d;
  double sq = 0;
  for (size_t i = 0; i < ours.px.size(); i += 4) {
    bool differs = false;
    const int a = ref.px[i + 3];
    for (int k = 0; k < 4; ++k) {
      const int o = ours.px[i + size_t(k)], r = ref.px[i + size_t(k)];
      const int delta = k < 3 ? ColourDelta(o, r, a) : std::abs(o - r);
      sq += double(delta) * delta;
      d.maxDelta = std::max(d.maxDelta, delta);
      if (delta) differs = true;
    }
    d.differing += differs;
  }
  const double mse = sq / double(ours.px.size());
  d.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  return d;
}

struct Base {
  const char* name;
  const char* convert;  // ImageMagick options after the source
  int tolerance;        // largest channel difference allowed (0: exact)
};

struct Variant {
  const char* name;
  const char* tiffcp;
};

const Base kBases[] = {
    {"rgb8", "-type TrueColor -depth 8", 0},
    {"grey8", "-colorspace Gray -depth 8", 0},
    {"grey4", "-colorspace Gray -depth 4", 0},
    {"grey2", "-colorspace Gray -depth 2", 0},
    {"rgb16", "-type TrueColor -depth 16", 0},
    {"grey16", "-colorspace Gray -depth 16", 0},
    {"palette", "-colors 16 -type Palette", 0},
    {"cmyk", "-colorspace CMYK -depth 8", 0},
    {"rgba", "-alpha set -channel A -fx 'i/w' +channel -type TrueColorAlpha -depth 8", 1},
    {"bilevel", "-monochrome", 0},
};
const Variant kVariants[] = {
    {"none", "-c none"},       {"packbits", "-c packbits"}, {"lzw", "-c lzw"},   {"lzw2", "-c lzw:2"},
    {"zip", "-c zip"},         {"zip2", "-c zip:2"},        {"tiles", "-t -w 16 -l 16"},
    {"planar", "-p separate"}, {"bigendian", "-B"},         {"strips7", "-r 7"},
    {"lzma", "-c lzma"},       {"lzma2", "-c lzma:2"},      {"lsb2msb", "-c lzw -f lsb2msb"},
};

// One test per base picture, so that the shards share the cases out.
class TiffInteropDecode : public ::testing::TestWithParam<Base> {};

TEST_P(TiffInteropDecode, DecodesWhatLibtiffWritesLikeTiff2rgba) {
  REQUIRE_TOOLS("convert", "identify", "tiffcp", "tiff2rgba");
  const Base& b = GetParam();
  ScratchDir dir(std::string("tiff_decode_") + b.name);
  const std::string base = dir / (std::string(b.name) + ".tif");
  ASSERT_EQ(RunShell("convert rose: -resize 50x37! " + std::string(b.convert) + " -compress none '" + base + "'"), 0)
      << b.name;
  for (const Variant& v : kVariants) {
    const std::string bn = b.name;
    const std::string vn = v.name;
    if ((vn == "lzw2" || vn == "zip2" || vn == "lzma2") && (bn == "bilevel" || bn == "palette" || bn == "grey4" || bn == "grey2"))
      continue;  // libtiff refuses the predictor below 8 bits
    if (vn == "planar" && bn != "rgb8" && bn != "cmyk" && bn != "rgba" && bn != "grey8")
      continue;  // tiffcp separates 8-bit samples only
    const std::string file = dir / (std::string(b.name) + "_" + v.name + ".tif");
    ASSERT_EQ(RunShell("tiffcp " + std::string(v.tiffcp) + " '" + base + "' '" + file + "' 2>/dev/null"), 0)
        << b.name << " " << v.name;
    Rgba ours, ref;
    std::string why;
    ASSERT_TRUE(Decode(file, ours, 0, &why)) << b.name << " " << v.name << ": " << why;
    ASSERT_TRUE(Reference(file, dir, ref)) << b.name << " " << v.name;
    ASSERT_EQ(ours.w, ref.w);
    ASSERT_EQ(ours.h, ref.h);
    Diff d = Compare(ours, ref);
    // libtiff decodes 16-bit grey tiles differently from the same samples
    // in strips; there the strip decode of the base is the reference.
    Rgba baseRef;
    if (d.maxDelta > b.tolerance && Reference(base, dir, baseRef) && Compare(ref, baseRef).maxDelta > 0)
      d = Compare(ours, baseRef);
    EXPECT_LE(d.maxDelta, b.tolerance) << b.name << " " << v.name << ": " << d.differing << " pixels differ";
  }
}

INSTANTIATE_TEST_SUITE_P(Bases, TiffInteropDecode, ::testing::ValuesIn(kBases),
                         [](const ::testing::TestParamInfo<Base>& info) { return std::string(info.param.name); });

// ImageMagick's decode of page 0 as 8-bit sRGB and alpha.
bool MagickReference(const std::string& file, const ScratchDir& dir, Rgba& out) {
  const std::string raw = dir / "magick.rgba";
  std::istringstream in(CommandOutput("identify -format '%w %h' '" + file + "[0]'"));
  in >> out.w >> out.h;
  if (RunShell("convert '" + file + "[0]' -colorspace sRGB -depth 8 rgba:'" + raw + "' 2>/dev/null") != 0) return false;
  out.px = ReadFileBytes(raw);
  return out.px.size() == size_t(out.w) * size_t(out.h) * 4;
}

// Pages that tiff2rgba does not read: grey and colour depths other than 1,
// 2, 4, 8 and 16 bits and 32-bit integers, as ImageMagick writes and
// reads them (it scales through 16 bits and rounds, 1 apart at most). CIE
// L*a*b* (D65, sRGB) within 3 of ImageMagick; libtiff's display model is
// its own (up to 28 apart on the rose), so it is no reference here.
TEST(TiffInterop, DepthsAndLabAgreeWithImageMagick) {
  REQUIRE_TOOLS("convert", "identify", "tiffcp");
  ScratchDir dir("tiff_depths");
  const struct {
    const char* name;
    const char* make;  // ImageMagick options, then tiffcp options when any
    int tolerance;
  } cases[] = {
      {"grey3", "-colorspace Gray -depth 3", 1},    {"grey6", "-colorspace Gray -depth 6", 1},
      {"grey10", "-colorspace Gray -depth 10", 1},  {"grey12", "-colorspace Gray -depth 12", 1},
      {"grey14", "-colorspace Gray -depth 14", 1},  {"grey32", "-colorspace Gray -depth 32", 1},
      {"rgb4", "-type TrueColor -depth 4", 1},      {"rgb10", "-type TrueColor -depth 10", 1},
      {"rgb32", "-type TrueColor -depth 32", 1},    {"rgba32", "-type TrueColorAlpha -depth 32", 1},
      {"rgb12 lzw", "-type TrueColor -depth 12 -compress lzw", 1},
      {"grey32 big-endian lzma", "-colorspace Gray -depth 32 -endian MSB -compress none|-c lzma", 1},
      {"lab", "-colorspace Lab -depth 8", 3},      {"lab16", "-colorspace Lab -depth 16", 3},
      {"lab tiled lzma", "-colorspace Lab -depth 8|-c lzma -t -w 16 -l 16", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string make = c.make, file = dir / "c.tif", made = dir / "m.tif";
    const size_t bar = make.find('|');
    ASSERT_EQ(RunShell("convert rose: -resize 61x37! " + make.substr(0, bar) + " '" + made + "'"), 0);
    ASSERT_EQ(RunShell(bar == std::string::npos ? "cp '" + made + "' '" + file + "'"
                                                : "tiffcp " + make.substr(bar + 1) + " '" + made + "' '" + file + "'"),
              0);
    Rgba ours, ref;
    std::string why;
    ASSERT_TRUE(Decode(file, ours, 0, &why)) << why;
    ASSERT_TRUE(MagickReference(file, dir, ref));
    ASSERT_EQ(ours.w, ref.w);
    ASSERT_EQ(ours.h, ref.h);
    EXPECT_LE(Compare(ours, ref).maxDelta, c.tolerance);
  }
}

// An 8-bit palette page with a second sample, little-endian, one strip:
// index and extra sample per pixel, a colour map of 256 entries.
std::vector<uint8_t> PaletteAlphaPage(int w, int h, uint16_t extraKind) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const uint32_t pixels = uint32_t(b.size());
  for (int i = 0; i < w * h; ++i) b.push_back(uint8_t(i * 7)), b.push_back(uint8_t(i * 37 + 3));
  const uint32_t map = uint32_t(b.size());
  for (uint32_t i = 0; i < 768; ++i) u16((i * 2654435761u) >> 16);
  const std::vector<std::array<uint32_t, 3>> e = {
      {256, 1, uint32_t(w)}, {257, 1, uint32_t(h)}, {258, 2, 8 | 8 << 16}, {259, 1, 1}, {262, 1, 3}, {273, 1, pixels},
      {277, 1, 2},           {278, 1, uint32_t(h)}, {279, 1, uint32_t(w * h * 2)}, {320, 768, map},
      {338, 1, extraKind}};
  const uint32_t dir = uint32_t(b.size());
  u16(uint32_t(e.size()));
  for (const auto& [tag, count, value] : e) {
    const bool isLong = tag == 273 || tag == 279;
    u16(tag), u16(isLong ? 4 : 3), u32(count);
    if (isLong || count > 1) u32(value);  // an offset, or two shorts
    else u16(value), u16(0);
  }
  u32(0);
  std::memcpy(&b[4], &dir, 4);
  return b;
}

// A palette page whose second sample is named alpha keeps it as stored, as
// ImageMagick and PIL read it (libtiff's RGBA reading drops it). ImageMagick
// rounds the 16-bit colour map where we truncate, as libtiff does.
TEST(TiffInterop, PaletteWithAlphaAgreesWithImageMagick) {
  REQUIRE_TOOLS("convert", "identify");
  ScratchDir dir("tiff_palette_alpha");
  const std::string file = dir / "pa.tif";
  WriteFileBytes(file, PaletteAlphaPage(9, 5, 2));
  Rgba ours, ref;
  std::string why;
  ASSERT_TRUE(Decode(file, ours, 0, &why)) << why;
  ASSERT_TRUE(MagickReference(file, dir, ref));
  ASSERT_EQ(ours.w, ref.w);
  ASSERT_EQ(ours.h, ref.h);
  EXPECT_LE(Compare(ours, ref).maxDelta, 1);
  for (size_t i = 3; i < ours.px.size(); i += 4) ASSERT_EQ(ours.px[i], ref.px[i]) << "alpha of pixel " << i / 4;
}

// Alpha samples the ExtraSamples tag does not name: RGB with a fourth
// sample and no tag, at 8 and 16 bits, as tiff2rgba and ImageMagick keep
// it; 8-bit grey with a second sample, with no tag or one saying
// "unspecified", as ImageMagick keeps it (tiff2rgba drops it). Each was
// dropped, the mask left opaque.
TEST(TiffInterop, AlphaSamplesTheTagDoesNotNameAreKept) {
  REQUIRE_TOOLS("convert", "identify", "tiffset", "tiff2rgba");
  ScratchDir dir("tiff_unnamed_alpha");
  const struct {
    const char* name;
    const char* colour;  // ImageMagick options before the alpha
    const char* depth;
    const char* tag;  // tiffset arguments
    bool libtiffKeeps;
  } cases[] = {
      {"rgb 8", "-size 8x8 xc:red", "8", "-u 338", true},
      {"rgb 16", "-size 8x8 xc:red", "16", "-u 338", true},
      {"grey 8", "-size 8x8 gradient:black-white -colorspace Gray", "8", "-u 338", false},
      {"grey 8 unspecified", "-size 8x8 gradient:black-white -colorspace Gray", "8", "-s 338 1 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / "r.tif";
    ASSERT_EQ(RunShell("convert " + std::string(c.colour) + " -alpha set -channel A -fx 'i<4?0:(j+1)/8' +channel -depth " +
                       c.depth + " -compress None '" + file + "' && tiffset " + c.tag + " '" + file + "' 2>/dev/null"),
              0);
    Rgba ours, ref, magick;
    std::string why;
    ASSERT_TRUE(Decode(file, ours, 0, &why)) << why;
    ASSERT_TRUE(MagickReference(file, dir, magick));
    ASSERT_EQ(ours.px.size(), magick.px.size());
    const bool libtiff = c.libtiffKeeps && Reference(file, dir, ref);
    EXPECT_EQ(ours.px[3], 0);
    for (size_t i = 0; i < ours.px.size(); i += 4) {
      // ImageMagick rounds 16-bit alpha to 8 bits; libtiff and we take the high byte.
      ASSERT_LE(std::abs(ours.px[i + 3] - magick.px[i + 3]), c.depth[0] == '8' ? 0 : 1) << "alpha of pixel " << i / 4;
      if (libtiff) {
        ASSERT_EQ(ours.px[i + 3], ref.px[i + 3]) << "alpha of pixel " << i / 4;
      }
      if (c.depth[0] == '8' && magick.px[i + 3] == 255) {
        for (size_t k = 0; k < 3; ++k) ASSERT_EQ(ours.px[i + k], magick.px[i + k]) << "pixel " << i / 4;
      }
    }
  }
}

// Our whole decode of page 0 in the file's own pixel format: the bitmap's
// bytes, then the mask's.
std::vector<uint8_t> NativeDecode(const std::string& file, std::string& why) {
  TIEBitmap bitmap;
  std::unique_ptr<TIEMask> mask;
  if (!ReadPage(file, bitmap, mask, 0, &why, Source::Memory, true)) return {};
  std::vector<uint8_t> out(bitmap.Bits(), bitmap.Bits() + bitmap.BitsSize());
  out.push_back(uint8_t(bitmap.PixelFormat()));
  if (mask)
    for (int y = 0; y < bitmap.Height(); ++y)
      for (int x = 0; x < bitmap.Width(); ++x) out.push_back(mask->GetPixel(x, y));
  return out;
}

// LZW strips and tiles of every depth and predictor, as libtiff writes
// them: our decode equals, byte for byte, our decode of the same page once
// libtiff has decompressed it (tiffcp -c none).
TEST(TiffInterop, LzwDecodesByteExactAsLibtiff) {
  REQUIRE_TOOLS("convert", "tiffcp");
  ScratchDir dir("tiff_lzw_exact");
  const struct {
    const char* name;
    const char* convert;  // ImageMagick options after the source
    const char* tiffcp;
  } cases[] = {
      {"rgb8", "-type TrueColor -depth 8", "-c lzw"},
      {"rgb8 predictor", "-type TrueColor -depth 8", "-c lzw:2"},
      {"rgb8 predictor strips", "-type TrueColor -depth 8", "-c lzw:2 -r 3"},
      {"rgb8 predictor tiles", "-type TrueColor -depth 8", "-c lzw:2 -t -w 32 -l 16"},
      {"rgb8 planar tiles", "-type TrueColor -depth 8", "-c lzw:2 -p separate -t -w 16 -l 16"},
      {"rgb8 lsb2msb", "-type TrueColor -depth 8", "-c lzw:2 -f lsb2msb"},
      {"rgba8 predictor", "-alpha set -channel A -fx 'i/w' +channel -type TrueColorAlpha -depth 8", "-c lzw:2"},
      {"grey8", "-colorspace Gray -depth 8", "-c lzw"},
      {"grey8 predictor", "-colorspace Gray -depth 8", "-c lzw:2 -r 5"},
      {"rgb16", "-type TrueColor -depth 16", "-c lzw"},
      {"rgb16 predictor", "-type TrueColor -depth 16", "-c lzw:2"},
      {"rgb16 predictor tiles", "-type TrueColor -depth 16", "-c lzw:2 -t -w 16 -l 16"},
      {"grey16 predictor big-endian", "-colorspace Gray -depth 16", "-c lzw:2 -B"},
      {"grey float predictor", "-colorspace Gray -depth 32 -define quantum:format=floating-point", "-c lzw:3"},
      {"grey float predictor tiles", "-colorspace Gray -depth 32 -define quantum:format=floating-point",
       "-c lzw:3 -t -w 16 -l 16"},
      {"bilevel", "-monochrome", "-c lzw"},
      {"palette", "-colors 16 -type Palette", "-c lzw"},
  };
  // A large flat region gives long strings and full tables.
  const std::string base = "convert rose: -resize 150x97! -fill gray60 -draw 'rectangle 0,0 149,40' ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string made = dir / "m.tif", file = dir / "c.tif", plain = dir / "p.tif";
    // ImageMagick warns on float pages with no compression ("Unknown tag
    // 317") and fails, yet writes them whole.
    std::remove(made.c_str());
    ASSERT_EQ(RunShell("{ " + base + c.convert + " -compress none '" + made + "' 2>/dev/null || test -s '" + made +
                       "'; } && tiffcp " + c.tiffcp + " '" + made +
                       "' '" + file + "' && tiffcp -c none '" + file + "' '" + plain + "' 2>/dev/null"),
              0);
    std::string why;
    const std::vector<uint8_t> ours = NativeDecode(file, why);
    ASSERT_FALSE(ours.empty()) << why;
    const std::vector<uint8_t> reference = NativeDecode(plain, why);
    ASSERT_FALSE(reference.empty()) << why;
    EXPECT_TRUE(ours == reference);
  }
}

// Old-style JPEG pages whose one strip holds bare scan data, the tables in
// their own tags: rebuilt into a JPEG stream, they decode as djpeg decodes
// the JPEG they came from (libtiff's own reading takes the RGB page for
// YCbCr, so djpeg is the reference).
TEST(TiffInterop, OldStyleJpegFromTableTagsDecodesLikeDjpeg) {
  REQUIRE_TOOLS("convert", "cjpeg", "djpeg");
  if (!HaveTool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  ScratchDir dir("tiff_ojpeg");
  const std::string script = std::string(KTV_TEST_SOURCE) + "/make_ojpeg_tiff.py";
  const std::string ppm = dir / "r.ppm", jpg = dir / "r.jpg", file = dir / "r.tif", ref = dir / "ref.ppm";
  ASSERT_EQ(RunShell("convert rose: -resize 61x37! '" + ppm + "'"), 0);
  const struct {
    const char* name;
    const char* cjpeg;
    int photometric;
  } cases[] = {{"ycbcr 2x2", "-sample 2x2", 6}, {"ycbcr 1x1", "-sample 1x1", 6}, {"rgb", "-rgb", 2},
               {"restarts", "-sample 2x1 -restart 1", 6}, {"grey", "-grayscale", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunShell("cjpeg -quality 90 " + std::string(c.cjpeg) + " '" + ppm + "' > '" + jpg + "' && djpeg -pnm '" +
                       jpg + "' > '" + ref + "' && /usr/bin/python3 '" + script + "' '" + jpg + "' '" + file + "' " +
                       std::to_string(c.photometric)),
              0);
    Rgba ours, theirs;
    std::string why;
    ASSERT_TRUE(Decode(file, ours, 0, &why)) << why;
    ASSERT_TRUE(MagickReference(ref, dir, theirs));
    ASSERT_EQ(ours.w, theirs.w);
    ASSERT_EQ(ours.h, theirs.h);
    EXPECT_EQ(Compare(ours, theirs).maxDelta, 0);
  }
  // A table offset beyond the end of the file fails the page.
  std::vector<uint8_t> bytes = ReadFileBytes(file);
  const auto u32 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24); };
  const size_t ifd = u32(4);
  for (size_t k = 0; k < size_t(bytes[ifd] | bytes[ifd + 1] << 8); ++k)
    if ((bytes[ifd + 2 + 12 * k] | bytes[ifd + 3 + 12 * k] << 8) == 519) bytes[ifd + 2 + 12 * k + 11] = 0x7F;
  WriteFileBytes(file, bytes);
  Rgba ours;
  EXPECT_FALSE(Decode(file, ours));
}

// Pages of 8 MB and more are decoded a strip per worker into rows that are
// mapped a strip at a time; a damaged strip in the middle fails the page.
TEST(TiffInterop, LargePagesDecodedInParallelAgreeWithTiff2rgba) {
  REQUIRE_TOOLS("convert", "identify", "tiffcp", "tiff2rgba");
  ScratchDir dir("tiff_large");
  const std::string base = dir / "base.tif";
  ASSERT_EQ(RunShell("convert rose: -resize 1800x1600! -type TrueColor -depth 8 -compress none '" + base + "'"), 0);
  // Read from memory and from the mapped file, whose strips are handed
  // back to the system as they are decoded.
  for (const char* options : {"-c zip -r 16", "-c lzw:2 -r 16", "-c lzw:2 -r 3", "-c none -r 16"}) {
    const std::string file = dir / "large.tif";
    ASSERT_EQ(RunShell("tiffcp " + std::string(options) + " '" + base + "' '" + file + "'"), 0) << options;
    Rgba ref;
    ASSERT_TRUE(Reference(file, dir, ref)) << options;
    for (Source from : {Source::Memory, Source::File}) {
      Rgba ours;
      std::string why;
      ASSERT_TRUE(Decode(file, ours, 0, &why, from)) << options << ": " << why;
      ASSERT_EQ(ours.w, ref.w);
      ASSERT_EQ(ours.h, ref.h);
      EXPECT_EQ(Compare(ours, ref).differing, 0) << options << (from == Source::File ? " (file)" : " (memory)");
    }
  }
  // The offset of a strip half-way down moved past the end of the file.
  const std::string file = dir / "damaged.tif";
  ASSERT_EQ(RunShell("tiffcp -c lzw -r 16 '" + base + "' '" + file + "'"), 0);
  std::vector<uint8_t> bytes = ReadFileBytes(file);
  const auto u16 = [&](size_t at) { return size_t(bytes[at] | bytes[at + 1] << 8); };
  const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  const size_t ifd = u32(4);
  size_t offsets = 0;
  for (size_t k = 0; k < u16(ifd); ++k)
    if (u16(ifd + 2 + 12 * k) == 273) offsets = u32(ifd + 2 + 12 * k + 8);
  ASSERT_GT(offsets, 0u);
  bytes[offsets + 4 * 50 + 3] = 0x7F;
  WriteFileBytes(file, bytes);
  for (Source from : {Source::Memory, Source::File}) {
    Rgba ours;
    std::string why;
    EXPECT_FALSE(Decode(file, ours, 0, &why, from));
    EXPECT_EQ(why, "Strip outside the file");
  }
}

TEST(TiffInterop, FaxAndJpegCompressionsDecodeLikeTiff2rgba) {
  REQUIRE_TOOLS("convert", "identify", "tiffcp", "tiff2rgba", "pnmtotiff");
  ScratchDir dir("tiff_fax");
  // A bilevel page as pnmtotiff writes it, widths that are not multiples of 8.
  for (const char* size : {"1728x40!", "211x77!", "7x9!"}) {
    const std::string pbm = dir / "bw.pbm", bw = dir / "bw.tif";
    ASSERT_EQ(RunShell(std::string("convert rose: -resize ") + size + " -monochrome '" + pbm + "'"), 0);
    ASSERT_EQ(RunShell("pnmtotiff '" + pbm + "' > '" + bw + "' 2>/dev/null"), 0);
    for (const char* c : {"g3", "g3:2d", "g4", "none", "packbits", "lzw"}) {
      const std::string file = dir / "fax.tif";
      ASSERT_EQ(RunShell(std::string("tiffcp -c ") + c + " '" + bw + "' '" + file + "'"), 0) << c;
      Rgba ours, ref;
      ASSERT_TRUE(Decode(file, ours)) << size << " " << c;
      ASSERT_TRUE(Reference(file, dir, ref));
      EXPECT_EQ(Compare(ours, ref).differing, 0) << size << " " << c;
    }
  }
  // JPEG in strips of 16 rows and in tiles: lossy, so within a PSNR bound.
  const std::string rgb = dir / "rgb.tif";
  ASSERT_EQ(RunShell("convert rose: -resize 120x90! -depth 8 -compress none '" + rgb + "'"), 0);
  for (const char* opts : {"-c jpeg -r 16", "-c jpeg -t -w 32 -l 32", "-c jpeg:r -r 16"}) {
    const std::string file = dir / "jpeg.tif";
    ASSERT_EQ(RunShell(std::string("tiffcp ") + opts + " '" + rgb + "' '" + file + "'"), 0) << opts;
    Rgba ours, ref;
    std::string why;
    ASSERT_TRUE(Decode(file, ours, 0, &why)) << opts << ": " << why;
    ASSERT_TRUE(Reference(file, dir, ref));
    EXPECT_GE(Compare(ours, ref).psnr, 40.0) << opts;
  }
}

TEST(TiffInterop, TagDumpAgreesWithTiffdump) {
  REQUIRE_TOOLS("convert", "tiffcp", "tiffdump");
  ScratchDir dir("tiff_dump");
  const std::string r = dir / "r.tif";
  ASSERT_EQ(RunShell("convert rose: -density 72 '" + r + "'"), 0);
  const struct {
    const char* name;
    std::string make;
  } cases[] = {
      {"little", "cp '" + r + "' '" + dir / "little.tif" + "'"},
      {"big", "tiffcp -B '" + r + "' '" + dir / "big.tif" + "'"},
      {"bigtiff", "tiffcp -8 '" + r + "' '" + dir / "bigtiff.tif" + "'"},
      {"three", "tiffcp '" + r + "' -c lzw '" + r + "' -c zip '" + r + "' '" + dir / "three.tif" + "'"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(RunShell(c.make), 0) << c.name;
    const std::string file = dir / (std::string(c.name) + ".tif");
    const auto theirs = ParseTiffdump(CommandOutput("tiffdump '" + file + "'"));
    TMemoryStream s(ReadFileBytes(file));
    std::vector<TIETiffDirectoryDump> ours;
    bool little = true, big = false;
    ASSERT_TRUE(TIFFDumpDirectories(s, ours, little, big));
    EXPECT_EQ(big, std::string(c.name) == "bigtiff");
    ASSERT_EQ(ours.size(), theirs.size()) << c.name;
    for (size_t d = 0; d < ours.size(); ++d) {
      ASSERT_EQ(ours[d].Tags.size(), theirs[d].tags.size()) << c.name << " directory " << d;
      for (size_t t = 0; t < theirs[d].tags.size(); ++t) {
        const TIETiffTagDump& o = ours[d].Tags[t];
        const tiff_test::DumpTag& e = theirs[d].tags[t];
        EXPECT_EQ(o.Tag, e.tag) << c.name;
        EXPECT_EQ(o.Type, e.type) << c.name << " tag " << e.tag;
        EXPECT_EQ(o.Count, e.count) << c.name << " tag " << e.tag;
        if (o.Values.empty() || e.type == 2) continue;
        // Rationals: tiffdump prints the quotient.
        const std::string& v = o.Values[0];
        const size_t slash = v.find('/');
        if (slash != std::string::npos) {
          const double q = std::stod(v.substr(0, slash)) / std::max(1.0, std::stod(v.substr(slash + 1)));
          EXPECT_NEAR(q, std::stod(e.first), 1e-4) << c.name << " tag " << e.tag;
        } else {
          EXPECT_EQ(v, e.first) << c.name << " tag " << e.tag;
        }
      }
    }
  }
}

// A bitmap of the rose at the given format.
TIEBitmap Rose(const ScratchDir& dir, const char* options, int w, int h) {
  const std::string raw = dir / "rose.rgb";
  RunShell("convert rose: -resize " + std::to_string(w) + "x" + std::to_string(h) + "! " + options +
           " -depth 8 rgb:'" + raw + "'");
  const std::vector<uint8_t> px = ReadFileBytes(raw);
  TIEBitmap b(w, h, ie24RGB);
  for (int y = 0; y < h && px.size() >= size_t(w * h * 3); ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
      b.SetPixelRGB(x, y, CreateRGB(p[0], p[1], p[2]));
    }
  return b;
}

TEST(TiffInterop, WhatWeWritePassesTiffinfoAndDecodesInTiff2rgba) {
  REQUIRE_TOOLS("convert", "identify", "tiffinfo", "tiff2rgba");
  ScratchDir dir("tiff_write");
  TIEBitmap colour = Rose(dir, "", 61, 45);
  TIEBitmap bilevel;
  {
    TIEBitmap m = Rose(dir, "-monochrome", 61, 45);
    ASSERT_TRUE(m.ConvertTo1bitEx(bilevel));
  }
  TIEBitmap narrow;
  {
    TIEBitmap m = Rose(dir, "-monochrome", 5, 9);
    ASSERT_TRUE(m.ConvertTo1bitEx(narrow));
  }
  TIEBitmap withAlpha = colour;
  TIEBitmap* a = withAlpha.GetAlphaChannel();
  for (int y = 0; y < a->Height(); ++y)
    for (int x = 0; x < a->Width(); ++x) a->GetScanLine(y)[x] = uint8_t(x * 4);
  withAlpha.SetAlphaFull(false);
  const struct {
    const char* name;
    TIEBitmap* bitmap;
    TIOTIFFCompression compression;
    int stripCount;
  } cases[] = {
      {"none", &colour, ioTIFF_UNCOMPRESSED, 0},   {"lzw", &colour, ioTIFF_LZW, 3},
      {"zip", &colour, ioTIFF_ZIP, 0},             {"packbits", &colour, ioTIFF_PACKBITS, 100},
      {"alpha-lzw", &withAlpha, ioTIFF_LZW, 0},    {"mh", &bilevel, ioTIFF_CCITT1D, 0},
      {"g3", &bilevel, ioTIFF_G3FAX1D, 2},         {"g3-2d", &bilevel, ioTIFF_G3FAX2D, 0},
      {"g4", &bilevel, ioTIFF_G4FAX, 0},           {"g4-narrow", &narrow, ioTIFF_G4FAX, 0},
      {"g3-2d-narrow", &narrow, ioTIFF_G3FAX2D, 0}, {"bilevel-lzw", &bilevel, ioTIFF_LZW, 0},
  };
  for (const auto& c : cases) {
    const std::string file = dir / (std::string(c.name) + ".tif");
    TMemoryStream out;
    TIOParams params;
    params.SetTIFF_Compression(c.compression);
    params.SetTIFF_StripCount(c.stripCount);
    params.UpdateBPSAndSPP(c.bitmap->PixelFormat());
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    ASSERT_EQ(TIFFWriteStream(out, false, c.bitmap, params, progress), 1) << c.name;
    WriteFileBytes(file, out.Bytes());
    if (std::getenv("KTV_KEEP")) RunShell("cp '" + file + "' /tmp/");
    const std::string errors = CommandOutput("tiffinfo -D '" + file + "' 2>&1 >/dev/null");
    EXPECT_EQ(errors, "") << c.name;
    Rgba ref;
    ASSERT_TRUE(Reference(file, dir, ref)) << c.name;
    ASSERT_EQ(ref.w, c.bitmap->Width());
    int64_t differing = 0;
    for (int y = 0; y < ref.h; ++y)
      for (int x = 0; x < ref.w; ++x) {
        const TRGB s = c.bitmap->GetPixelRGB(x, y);
        const uint8_t* p = &ref.px[(size_t(y) * size_t(ref.w) + size_t(x)) * 4];
        const int alpha = c.bitmap->HasAlphaChannel() ? c.bitmap->GetAlpha(x, y) : 255;
        if (ColourDelta(s.r, p[0], alpha) || ColourDelta(s.g, p[1], alpha) || ColourDelta(s.b, p[2], alpha) ||
            p[3] != alpha)
          ++differing;
      }
    EXPECT_EQ(differing, 0) << c.name;
  }
}

TEST(TiffInterop, MultiPageWritesAndPageOperationsAgreeWithLibtiff) {
  REQUIRE_TOOLS("convert", "tiffinfo", "tiffsplit", "tiffcmp", "tiffcp");
  ScratchDir dir("tiff_pages");
  // Four pages written by us, each appended to the file.
  TMemoryStream file;
  for (int i = 0; i < 4; ++i) {
    TIEBitmap b = Rose(dir, i % 2 ? "-negate" : "", 30 + i, 20 + i);
    TIOParams params;
    params.SetTIFF_Compression(i % 2 ? ioTIFF_LZW : ioTIFF_PACKBITS);
    params.SetTIFF_ImageIndex(i);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    EXPECT_EQ(TIFFWriteStream(file, i > 0, &b, params, progress), i + 1);
    file.SetPosition(0);
  }
  const std::string m = dir / "m.tif";
  WriteFileBytes(m, file.Bytes());
  EXPECT_EQ(CommandOutput("tiffinfo -D '" + m + "' 2>&1 >/dev/null"), "");
  const auto count = [&](const std::string& f) {
    return std::stoi(CommandOutput("tiffinfo '" + f + "' 2>/dev/null | grep -c 'TIFF Directory'"));
  };
  EXPECT_EQ(count(m), 4);
  TMemoryStream ms(ReadFileBytes(m));
  EXPECT_EQ(TIFFEnumImages(ms), 4);
  ASSERT_EQ(RunShell("cd '" + dir.Path() + "' && tiffsplit m.tif s_"), 0);
  const char* split[] = {"s_aaa.tif", "s_aab.tif", "s_aac.tif", "s_aad.tif"};

  // The same through ktvtool: pages, extract, delete, insert.
  {
    const std::string k = std::string(KTV_BIN_DIR) + "/ktvtool image ";
    EXPECT_EQ(CommandOutput(k + "pages '" + m + "'"), "4\n");
    const std::string one = dir / "k_one.tif", work = dir / "k_work.tif";
    ASSERT_EQ(RunShell(k + "extract '" + m + "' '" + one + "' --page 3"), 0);
    EXPECT_EQ(RunShell("tiffcmp '" + one + "' '" + dir / split[3] + "' >/dev/null"), 0);
    ASSERT_EQ(RunShell("cp '" + m + "' '" + work + "'"), 0);
    ASSERT_EQ(RunShell(k + "delete '" + work + "' --page 0"), 0);
    EXPECT_EQ(count(work), 3);
    ASSERT_EQ(RunShell(k + "insert '" + work + "' '" + one + "' --page 0"), 0);
    EXPECT_EQ(count(work), 4);
    RunShell("cd '" + dir.Path() + "' && tiffsplit k_work.tif k_");
    Rgba a, b;
    ASSERT_TRUE(Decode(dir / "k_aaa.tif", a));
    ASSERT_TRUE(Decode(dir / split[3], b));
    EXPECT_EQ(a.px, b.px);
    // A file that is not TIFF is left as it was.
    const std::string text = dir / "k_text.tif";
    WriteFileBytes(text, std::vector<uint8_t>(50, 'a'));
    EXPECT_NE(RunShell(k + "delete '" + text + "' --page 0 2>/dev/null"), 0);
    EXPECT_EQ(ReadFileBytes(text), std::vector<uint8_t>(50, 'a'));
  }
  // Delete pages 0 and 2: pages 1 and 3 remain.
  {
    TMemoryStream s(ReadFileBytes(m));
    EXPECT_EQ(TIFFDeleteImStreamGroup(s, {0, 2}), 2);
    const std::string d = dir / "deleted.tif";
    WriteFileBytes(d, s.Bytes());
    EXPECT_EQ(count(d), 2);
    RunShell("cd '" + dir.Path() + "' && tiffsplit deleted.tif d_");
    EXPECT_EQ(RunShell("tiffcmp '" + dir / "d_aaa.tif" + "' '" + dir / split[1] + "' >/dev/null"), 0);
    EXPECT_EQ(RunShell("tiffcmp '" + dir / "d_aab.tif" + "' '" + dir / split[3] + "' >/dev/null"), 0);
  }
  // Extract page 2.
  {
    TMemoryStream s(ReadFileBytes(m)), out;
    ASSERT_TRUE(TIFFExtractImStream(s, 2, out));
    const std::string e = dir / "extracted.tif";
    WriteFileBytes(e, out.Bytes());
    EXPECT_EQ(count(e), 1);
    EXPECT_EQ(RunShell("tiffcmp '" + e + "' '" + dir / split[2] + "' >/dev/null"), 0);
  }
  // Insert a big-endian two-page file at 1: refused (byte orders differ);
  // the same pages little-endian go in as pages 1 and 2.
  {
    const std::string two = dir / "two.tif", twoBE = dir / "twoBE.tif";
    ASSERT_EQ(RunShell("tiffcp '" + dir / split[0] + "' '" + dir / split[1] + "' '" + two + "'"), 0);
    ASSERT_EQ(RunShell("tiffcp -B '" + two + "' '" + twoBE + "'"), 0);
    TMemoryStream s(ReadFileBytes(m)), be(ReadFileBytes(twoBE)), le(ReadFileBytes(two)), out, refused;
    EXPECT_EQ(TIFFInsertImStream(s, be, 1, refused), 0);
    EXPECT_EQ(refused.Size(), 0);
    EXPECT_EQ(TIFFInsertImStream(s, le, 1, out), 6);
    const std::string f = dir / "six.tif";
    WriteFileBytes(f, out.Bytes());
    EXPECT_EQ(count(f), 6);
    EXPECT_EQ(CommandOutput("tiffinfo -D '" + f + "' 2>&1 >/dev/null"), "");
    RunShell("cd '" + dir.Path() + "' && tiffsplit six.tif x_");
    // Order: source 0, inserted 0 and 1, source 1..3 (tiffcmp ignores NewSubfileType? no: compare pixels).
    const char* expected[] = {split[0], split[0], split[1], split[1], split[2], split[3]};
    const char* got[] = {"x_aaa.tif", "x_aab.tif", "x_aac.tif", "x_aad.tif", "x_aae.tif", "x_aaf.tif"};
    for (int i = 0; i < 6; ++i) {
      Rgba a, b;
      ASSERT_TRUE(Decode(dir / got[i], a)) << i;
      ASSERT_TRUE(Decode(dir / expected[i], b)) << i;
      EXPECT_EQ(a.px, b.px) << "page " << i;
    }
  }
}

TEST(TiffInterop, ExifTravelsBetweenExiftoolAndUs) {
  REQUIRE_TOOLS("convert", "exiftool");
  ScratchDir dir("tiff_exif");
  const std::string tif = dir / "e.tif";
  ASSERT_EQ(RunShell("convert rose: '" + tif + "'"), 0);
  ASSERT_EQ(RunShell("exiftool -q -overwrite_original -Make=ACME -Model=X1 -GPSLatitude=45.5 -GPSLatitudeRef=N "
                     "-UserComment=Hello -Orientation#=6 -ExposureCompensation=-0.7 '" +
                     tif + "'"),
            0);
  // Tags only, as the engine's parameter read.
  TMemoryStream s(ReadFileBytes(tif));
  TIOParams p;
  ASSERT_TRUE(IELoadParamsFromTIFF(s, p));
  EXPECT_EQ(p.EXIF_Make(), "ACME");
  EXPECT_EQ(p.EXIF_Model(), "X1");
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "N");
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeDegrees(), 45);
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeMinutes(), 30);
  EXPECT_EQ(p.EXIF_UserComment(), u"Hello");
  EXPECT_EQ(p.TIFF_Orientation(), 6);
  EXPECT_NEAR(p.EXIF_ExposureBiasValue(), -0.7, 1e-6);
  const std::string info = CommandOutput(std::string(KTV_BIN_DIR) + "/ktvtool image info '" + tif + "'");
  for (const char* line : {"exif-make ACME\n", "exif-model X1\n", "exif-orientation 6\n",
                           "exif-user-comment Hello\n", "exif-gps-latitude 45.500000\n"})
    EXPECT_NE(info.find(line), std::string::npos) << line << " in\n" << info;

  // EXIF we put into a JPEG reads in exiftool, signed values included.
  IERegisterBuiltinCodecs();
  const std::string jpg = dir / "a.jpg", out = dir / "b.jpg";
  ASSERT_EQ(RunShell("convert rose: '" + jpg + "'"), 0);
  TIOParams q;
  q.SetEXIF_HasEXIFData(true);
  q.SetEXIF_Make("ACME");
  q.SetEXIF_ExposureBiasValue(-0.7);
  q.SetEXIF_GPSVersionID("2.2.0.0");
  q.SetEXIF_GPSLatitudeRef("N");
  q.SetEXIF_GPSLatitudeDegrees(45);
  q.SetEXIF_GPSLatitudeMinutes(30);
  q.SetEXIF_UserComment(u"Hi there");
  TMemoryStream in(ReadFileBytes(jpg)), result;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  ASSERT_TRUE(IEJpegInjectEXIF(in, result, q, progress));
  WriteFileBytes(out, result.Bytes());
  const std::string listing = CommandOutput("exiftool -s -s -s -Make -ExposureCompensation -GPSLatitude -UserComment "
                                            "-c '%.1f' '" + out + "'");
  EXPECT_EQ(listing, "ACME\n-0.7\n45.5 N\nHi there\n") << listing;
  const std::string validate = CommandOutput("exiftool -validate -warning -a -s '" + out + "' 2>&1");
  EXPECT_EQ(validate.find("Error"), std::string::npos) << validate;
}

}  // namespace
