// Portable maps and wireless bitmaps beside netpbm and ImageMagick: their
// files decode as ImageMagick decodes them (16-bit samples natively too),
// pamfile accepts what we write and ImageMagick reads it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "formats/image/RasterTestSupport.h"
#include "formats/image/pxm/PXM.h"
#include "formats/image/wbmp/WBMP.h"

using namespace raster_test;

namespace {

// Builds the decode callback that Read runs on a file's bytes. The native flag has to be set
// before PXMReadStream, which takes its parameters from d.params. It is captured by value, so the
// callback stays valid after this function returns.
TReadCall PxmRead(bool native) {
  return [=](TStream& s, Decoded& d, TProgressRec& p) {
    d.params->SetNativePixelFormat(native);
    PXMReadStream(s, d.bitmap, *d.params, false, p);
  };
}

// ImageMagick's 16-bit samples of a file (grey or RGB), host order.
std::vector<uint16_t> ImageMagick16(const ScratchDir& dir, const std::string& file, bool colour) {
  const std::string raw = dir / "reference16.raw";
  // The raw output has no header and stores the low byte first, so the copy below gives host
  // values on a little-endian machine. A failed convert yields an empty vector, which the caller's
  // size check then reports.
  if (Shell("convert '" + file + "' -depth 16 -endian LSB " + (colour ? "rgb:" : "gray:") + raw) != 0) return {};
  const std::vector<uint8_t> b = ReadBytes(raw);
  // The copy length comes from the output's size, so an odd trailing byte is dropped rather than
  // read past.
  std::vector<uint16_t> out(b.size() / 2);
  std::memcpy(out.data(), b.data(), out.size() * 2);
  return out;
}

bool HaveNetpbm() { return HaveTool("pbmmake") && HaveTool("pgmramp") && HaveTool("pamdepth") && HaveTool("pnmtoplainpnm"); }

}  // namespace

TEST(PxmInterop, NetpbmFilesDecodeAsImageMagickShows) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  if (!HaveNetpbm()) GTEST_SKIP() << "netpbm is not installed";
  ScratchDir dir;
  const std::string rose = dir / "rose.ppm";
  // The rose picture is made once here, because the netpbm commands for the ppm cases take it as
  // their input.
  ASSERT_EQ(Shell("convert rose: " + rose), 0);
  const struct {
    const char* name;
    std::string make;  // writes OUT
    // wide marks files whose maximum value is above 255, where a sample no longer fits one byte; a
    // maximum of 1000 counts as wide just as 65535 does.
    bool colour, wide;
  } cases[] = {
      {"pbm", "pbmmake -g 10 3 > OUT", false, false},
      {"plain pbm", "pbmmake -g 10 3 | pnmtoplainpnm > OUT", false, false},
      {"pgm", "pgmramp -lr 70 46 > OUT", false, false},
      {"plain pgm", "pgmramp -tb 9 11 | pnmtoplainpnm > OUT", false, false},
      {"ppm", "cat " + rose + " > OUT", true, false},
      {"plain ppm", "pnmtoplainpnm " + rose + " > OUT", true, false},
      {"pgm maximum 7", "pgmramp -lr 30 4 | pamdepth 7 > OUT", false, false},
      {"ppm maximum 100", "pamdepth 100 " + rose + " > OUT", true, false},
      {"plain ppm maximum 100", "pamdepth 100 " + rose + " | pnmtoplainpnm > OUT", true, false},
      {"pgm 16 bits", "pgmramp -diag 40 30 | pamdepth 65535 > OUT", false, true},
      {"ppm 16 bits", "pamdepth 65535 " + rose + " > OUT", true, true},
      {"ppm maximum 1000", "pamdepth 1000 " + rose + " > OUT", true, true},
      {"plain ppm 16 bits", "pamdepth 65535 " + rose + " | pnmtoplainpnm > OUT", true, true},
      {"ppm with a comment", "convert rose: -set comment 'made by convert' PPM:OUT", true, false},
      {"plain pgm of ImageMagick", "convert rose: -colorspace gray -compress none PGM:OUT", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    // The path goes into the shell command without quotes, so "plain pbm" has to become
    // plain_pbm.pnm or the redirection would break at the space.
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string file = dir / (name + ".pnm");
    std::string command = c.make;
    // This replaces the first OUT found, so a command may name its output once. A command without
    // OUT would make replace throw.
    command.replace(command.find("OUT"), 3, file);
    ASSERT_EQ(ShellToFile(command), 0) << command;
    const std::vector<uint8_t> bytes = ReadBytes(file);
    // The first pass decodes with native samples off, wide files included, and compares the result
    // with ImageMagick's RGBA pixels.
    auto d = Read(bytes, PxmRead(false));
    ASSERT_FALSE(d->aborted);
    EXPECT_EQ(DifferingPixels(d->bitmap, ImageMagickRGBA(dir, file)), 0);
    if (name.find("comment") != std::string::npos) {
      EXPECT_EQ(d->params->PXM_Comments(), (TIEStringList{"made by convert"}));
    }
    // The native pass covers the binary wide files: the 16-bit pgm, the 16-bit ppm and the ppm
    // with maximum 1000. The plain 16-bit ppm is checked by the first pass alone.
    if (!c.wide || std::string(c.name).find("plain") != std::string::npos) continue;
    auto native = Read(bytes, PxmRead(true));
    ASSERT_FALSE(native->aborted);
    ASSERT_EQ(native->bitmap.PixelFormat(), c.colour ? ie48RGB : ie16g);
    const std::vector<uint16_t> reference = ImageMagick16(dir, file, c.colour);
    const TIEBitmap& b = native->bitmap;
    // This must hold before the loop indexes the reference. For the rose it means 70 * 46 * 3 =
    // 9660 samples.
    ASSERT_EQ(reference.size(), size_t(b.Width()) * b.Height() * (c.colour ? 3 : 1));
    int64_t differing = 0;
    for (int y = 0; y < b.Height(); ++y) {
      // Rows are fetched one by one from the bitmap, while the reference is one packed run in
      // which row y starts at y * n. Mismatches are counted so that a failure shows one total
      // instead of a message for each sample.
      const uint16_t* row = reinterpret_cast<const uint16_t*>(b.GetScanLine(y));
      const size_t n = size_t(b.Width()) * (c.colour ? 3 : 1);
      for (size_t i = 0; i < n; ++i)
        if (row[i] != reference[size_t(y) * n + i]) ++differing;
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST(PxmInterop, PamfileAndImageMagickReadWhatWeWrite) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  if (!HaveTool("pamfile")) GTEST_SKIP() << "netpbm is not installed";
  ScratchDir dir;
  TIEBitmap photo = SyntheticPhoto(70, 46);
  const struct {
    const char* name;
    int bits, samples;
    // Looked for as a substring, because pamfile's line also names the file. A bitmap has no
    // maxval, so the p4 text ends at the size.
    std::string described;
  } cases[] = {
      {"p4", 1, 1, "PBM raw, 70 by 46"},
      {"p5", 8, 1, "PGM raw, 70 by 46  maxval 255"},
      {"p6", 8, 3, "PPM raw, 70 by 46  maxval 255"},
      {"p6 16", 16, 3, "PPM raw, 70 by 46  maxval 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The writer is given no file type here; bits and samples alone must lead it to the right one.
    // 1 bit with 1 sample gives PBM, 8 with 1 gives PGM, and 3 samples give PPM with maxval 255 or
    // 65535.
    TIOParams p;
    p.SetBitsPerSample(c.bits);
    p.SetSamplesPerPixel(c.samples);
    p.PXM_Comments() = {"written by the raster test"};
    Progress pr;
    TMemoryStream out;
    PXMWriteStream(out, photo, p, pr.rec);
    ASSERT_FALSE(pr.Aborted());
    const std::string file = dir / (std::string(c.name) + ".pnm");
    WriteBytes(file, out.Bytes());
    // The quotes are needed because the name "p6 16" puts a space in the path.
    const std::string described = ktv_test::CommandOutput("pamfile '" + file + "'");
    EXPECT_NE(described.find(c.described), std::string::npos) << described;
    // What ImageMagick reads is the source in the depth written.
    TIEBitmap expected(photo);
    // The copy goes through the bitmap's own conversion to one bit, so the writer has to pick the
    // same black and white pixels as SetPixelFormat does.
    if (c.bits == 1) expected.SetPixelFormat(ie1g);
    if (c.samples == 1 && c.bits == 8)
      for (int y = 0; y < 46; ++y)
        for (int x = 0; x < 70; ++x) {
          // Ties the writer's grey to IEGrayOf: a writer with other channel weights would differ
          // here. The two colour cases keep the photo's pixels as the expected ones.
          const uint8_t g = IEGrayOf(photo.GetPixelRGB(x, y));
          expected.SetPixelRGB(x, y, CreateRGB(g, g, g));
        }
    EXPECT_EQ(DifferingPixels(expected, ImageMagickRGBA(dir, file)), 0);
  }
}

TEST(WbmpInterop, RoundTripWithImageMagick) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  ScratchDir dir;
  const std::string theirs = dir / "theirs.wbmp", ours = dir / "ours.wbmp";
  // The ! forces exactly 300x200 whatever the rose's proportions. Both sizes exceed 127, so the
  // WBMP header needs two bytes for each: 300 = 2 * 128 + 44 is stored as 0x82 0x2C.
  ASSERT_EQ(Shell("convert rose: -resize 300x200! -monochrome " + theirs), 0);
  auto d = Read(ReadBytes(theirs), [](TStream& s, Decoded& d, TProgressRec& p) {
    WBMPReadStream(s, d.bitmap, *d.params, false, p);
  });
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->bitmap.Width(), 300);
  EXPECT_EQ(DifferingPixels(d->bitmap, ImageMagickRGBA(dir, theirs)), 0);
  Progress pr;
  TMemoryStream out;
  WBMPWriteStream(out, d->bitmap, pr.rec);
  ASSERT_FALSE(pr.Aborted());
  WriteBytes(ours, out.Bytes());
  // The expected pixels are those decoded from ImageMagick's file, which closes the circle from
  // their writer through our reader and writer to their reader. The wbmp: prefix names the decoder
  // outright.
  EXPECT_EQ(DifferingPixels(d->bitmap, ImageMagickRGBA(dir, "wbmp:" + ours)), 0);
}
