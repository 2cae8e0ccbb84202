// Targa: netpbm's files against tgatoppm, files of the fixture script
// (top-left origin, right-to-left rows, the extension area, 16-bit pixels,
// a run across the row end) against tgatoppm or the picture the script
// wrote, what we write against tgatoppm, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/image/RasterTestSupport.h"
#include "formats/image/metadata/Exif.h"
#include "formats/image/tga/TGA.h"

using namespace raster_test;

namespace {

// Each test builds Targa bytes with an outside tool, by hand or with WriteTGAStream, passes them
// through Read with this adapter and inspects the Decoded result: bitmap, params, optional mask
// and aborted flag. Reference pictures are brought to RGBA, so DifferingPixels can compare them
// with the bitmap and must report 0. References come from command-line tools run in a ScratchDir,
// and a test that depends on an absent tool skips itself or leaves out that comparison. The
// aborted flag is asserted before pixels are compared, because decoding failure is reported there.
void ReadTga(TStream& s, Decoded& d, TProgressRec& p) { ReadTGAStream(s, d.bitmap, *d.params, p, false, d.mask, false); }

bool HaveNetpbm() { return Shell("command -v ppmtotga && command -v tgatoppm") == 0; }

// Returns the directory the script filled, or an empty string when Python or the script fails; the
// caller takes empty as the signal to skip.
std::string Fixtures(const ScratchDir& dir) {
  const std::string script = std::string(KTV_TEST_DATA) + "/../formats/image/tga/make_tga_fixtures.py";
  return Shell("/usr/bin/python3 " + script + " " + dir.Path()) == 0 ? dir.Path() : std::string();
}

// A raw RGB file as RGBA.
std::vector<uint8_t> ToRGBA(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out;
  // The bound i + 2 drops one or two stray bytes at the end instead of reading past them. Alpha is
  // set to 255, as the raw file has none.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  return out;
}
// An empty result means tgatoppm failed.
std::vector<uint8_t> TgatoppmRGBA(const ScratchDir& dir, const std::string& file) {
  if (ShellToFile("tgatoppm " + file + " > " + dir / "ref.ppm") != 0) return {};
  return PpmRGBA(ReadBytes(dir / "ref.ppm"));
}

TIEBitmap FewColours(int32_t w, int32_t h) {
  TIEBitmap b(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Diagonal steps of blocks 5 wide and 3 high give k from 0 to 8, so nine colours at most,
      // few enough for a 4-bit palette. Pixel (5, 3) has k = 2 and becomes (50, 174, 154).
      const int k = (x / 5 + y / 3) % 9;
      b.SetPixelRGB(x, y, CreateRGB(uint8_t(k * 25), uint8_t(200 - k * 13), uint8_t((k * 77) & 255)));
    }
  return b;
}

TEST(TgaCodec, NetpbmFilesDecodeAsTgatoppm) {
  if (!HaveNetpbm()) GTEST_SKIP() << "netpbm is not installed";
  ScratchDir dir;
  WritePpm(SyntheticPhoto(71, 37), dir / "photo.ppm");
  WritePpm(FewColours(71, 37), dir / "few.ppm");
  ASSERT_EQ(ShellToFile("ppmtopgm " + dir / "photo.ppm" + " | pgmtopbm > " + dir / "mono.pbm"), 0);
  const std::string cases[] = {
      "ppmtotga -rgb " + dir / "photo.ppm" + " > " + dir / "rle.tga",
      "ppmtotga -rgb -norle " + dir / "photo.ppm" + " > " + dir / "norle.tga",
      "ppmtotga -cmap " + dir / "few.ppm" + " > " + dir / "cmap.tga",
      "ppmtotga -cmap -norle " + dir / "few.ppm" + " > " + dir / "cmapraw.tga",
      "ppmtotga -mono " + dir / "photo.ppm" + " > " + dir / "mono.tga",
      "ppmtotga -mono -norle " + dir / "photo.ppm" + " > " + dir / "monoraw.tga",
  };
  for (const std::string& command : cases) {
    SCOPED_TRACE(command);
    ASSERT_EQ(ShellToFile(command), 0);
    // The output name is whatever follows the last space of the command, so each command must end
    // with its target and the scratch path must hold no space.
    const std::string file = command.substr(command.rfind(' ') + 1);
    auto d = Read(ReadBytes(file), ReadTga);
    ASSERT_FALSE(d->aborted);
    EXPECT_EQ(DifferingPixels(d->bitmap, TgatoppmRGBA(dir, file)), 0);
    ReadDamagedCopies(ReadBytes(file), ReadTga);
  }
}

TEST(TgaCodec, ScriptFilesDecodeAsWritten) {
  ScratchDir dir;
  const std::string out = Fixtures(dir);
  if (out.empty()) GTEST_SKIP() << "/usr/bin/python3 is not available";
  for (const char* name : {"topleft", "righttoleft", "bottomright", "rgb16", "map16", "extension", "crossing"}) {
    SCOPED_TRACE(name);
    const std::string file = dir / (std::string(name) + ".tga");
    auto d = Read(ReadBytes(file), ReadTga);
    ASSERT_FALSE(d->aborted);
    EXPECT_EQ(DifferingPixels(d->bitmap, ToRGBA(ReadBytes(file + ".rgb"))), 0);
    // Only topleft, extension and crossing go on to tgatoppm. The others rest on the script's own
    // picture, the two 16-bit files also on ImageMagick below.
    if (HaveNetpbm() && std::string(name) != "righttoleft" && std::string(name) != "bottomright" &&
        std::string(name) != "rgb16" && std::string(name) != "map16") {
      EXPECT_EQ(DifferingPixels(d->bitmap, TgatoppmRGBA(dir, file)), 0);
    }
  }
  // 5-bit samples: ImageMagick scales them by 255 / 31 and truncates, a
  // level below the repeated bits at most; 0 and 31 agree exactly.
  if (HaveTool("convert")) {
    for (const char* name : {"rgb16", "map16"}) {
      SCOPED_TRACE(name);
      const std::string file = dir / (std::string(name) + ".tga");
      const std::vector<uint8_t> magick = ImageMagickRGBA(dir, file);
      auto d = Read(ReadBytes(file), ReadTga);
      // This must stop the test on a mismatch, since the loop below indexes magick by the bitmap's
      // size.
      ASSERT_EQ(magick.size(), size_t(d->bitmap.Width()) * d->bitmap.Height() * 4);
      // Both start at 0, so most cannot end below 0 nor least above it. Together the checks allow
      // our sample to equal ImageMagick's or exceed it by one: for sample 4, 4 * 255 / 31
      // truncates to 32, while repeating the bits gives 33.
      int most = 0, least = 0;
      for (int y = 0; y < d->bitmap.Height(); ++y)
        for (int x = 0; x < d->bitmap.Width(); ++x) {
          const uint8_t* ref = &magick[(size_t(y) * d->bitmap.Width() + x) * 4];
          const TRGB c = d->bitmap.GetPixelRGB(x, y);
          most = std::max({most, c.r - ref[0], c.g - ref[1], c.b - ref[2]});
          least = std::min({least, c.r - ref[0], c.g - ref[1], c.b - ref[2]});
        }
      EXPECT_LE(most, 1);
      EXPECT_EQ(least, 0);
    }
  }
  auto d = Read(ReadBytes(dir / "extension.tga"), ReadTga);
  const TIOParams& p = *d->params;
  EXPECT_EQ(p.TGA_Author(), "Ada Author");
  EXPECT_EQ(p.TGA_ImageName(), "Job Seven");
  EXPECT_EQ(p.TGA_Descriptor(), "made by script");
  EXPECT_EQ(DateTimeToEXIFDate(p.TGA_Date()), "2024:02:29 13:45:59");
  EXPECT_EQ(p.TGA_Background(), CreateRGB(10, 20, 30));
  EXPECT_DOUBLE_EQ(p.TGA_AspectRatio(), 1.5);
  EXPECT_DOUBLE_EQ(p.TGA_Gamma(), 2.2);
  // Without a footer: the defaults.
  d = Read(ReadBytes(dir / "topleft.tga"), ReadTga);
  EXPECT_EQ(d->params->TGA_Author(), "");
  EXPECT_EQ(d->params->TGA_Date(), IEToday());
  EXPECT_DOUBLE_EQ(d->params->TGA_Gamma(), 2.2);
}

// The fields bits to alpha are what the writer is asked for; type and depth are what header bytes
// 2 and 16 must then hold. They are kept apart because the writer does not follow every request.
struct WriteCase {
  const char* name;
  int bits, spp;
  bool rle, gray, alpha;
  TIEBitmap source;
  int type, depth;
};

TEST(TgaCodec, WhatWeWriteReadsInTgatoppm) {
  if (!HaveNetpbm()) GTEST_SKIP() << "netpbm is not installed";
  ScratchDir dir;
  TIEBitmap grey(31, 17, ie24RGB);
  for (int32_t y = 0; y < 17; ++y)
    for (int32_t x = 0; x < 31; ++x) grey.SetPixelRGB(x, y, CreateRGB(uint8_t(x * 8), uint8_t(x * 8), uint8_t(x * 8)));
  TIEBitmap mono(33, 9, ie1g);
  // A row of 33 pixels takes five bytes. The pattern moves through the first four with y, so
  // neighbouring rows differ and a swapped row order shows.
  for (int32_t y = 0; y < 9; ++y) mono.GetScanLine(y)[y % 4] = 0xA5;
  // Types 9, 10 and 11 are the run-length forms of 1, 2 and 3. The 4-bit, 1-bit and alpha cases
  // ask for RLE yet expect the plain type, so compression is dropped for them.
  WriteCase cases[] = {
      {"24 RLE", 8, 3, true, false, false, SyntheticPhoto(61, 23), 10, 24},
      {"24 plain", 8, 3, false, false, false, SyntheticPhoto(61, 23), 2, 24},
      {"8 mapped RLE", 8, 1, true, false, false, FewColours(61, 23), 9, 8},
      {"8 mapped plain", 8, 1, false, false, false, FewColours(61, 23), 1, 8},
      {"8 grey RLE", 8, 1, true, true, false, grey, 11, 8},
      {"4 as 8-bit", 4, 1, true, false, false, FewColours(61, 23), 1, 8},
      {"1 bit", 1, 1, true, false, false, mono, 3, 1},
      {"1-bit source as 24", 8, 3, true, false, false, mono, 10, 24},
      {"32 with alpha", 8, 3, true, false, true, SyntheticPhoto(61, 23), 2, 32},
  };
  for (WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams p;
    p.SetBitsPerSample(c.bits);
    p.SetSamplesPerPixel(c.spp);
    p.SetTGA_Compressed(c.rle);
    p.SetTGA_GrayLevel(c.gray);
    p.SetTGA_Author("An Author with a name longer than forty characters");
    p.SetTGA_ImageName("Image");
    p.SetTGA_Descriptor("");
    p.SetTGA_Date(IEEncodeDateTime(2023, 7, 14, 8, 9, 10));
    p.SetTGA_Background(CreateRGB(1, 2, 3));
    p.SetTGA_AspectRatio(0.75);
    p.SetTGA_Gamma(1.8);
    TIEMask mask;
    if (c.alpha) {
      mask.AllocateBits(c.source.Width(), c.source.Height());
      // Values climb by 4 with x, from 1 to 241 at x = 60, so they fit a byte and are never 0.
      for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x) mask.SetPixel(x, y, uint8_t(x * 4 + 1));
    }
    // Kept to show that writing leaves the source's pixel format alone, even when a 1-bit bitmap
    // is written as 24-bit.
    const TIEBitmap before(c.source);
    TMemoryStream out;
    Progress progress;
    WriteTGAStream(out, c.source, p, progress.rec, c.alpha ? &mask : nullptr);
    ASSERT_FALSE(progress.Aborted());
    EXPECT_EQ(c.source.PixelFormat(), before.PixelFormat());
    const std::vector<uint8_t>& bytes = out.Bytes();
    EXPECT_EQ(bytes[2], c.type);
    EXPECT_EQ(bytes[16], c.depth);
    EXPECT_EQ(bytes[0], 1);  // an empty descriptor is one zero byte
    if (c.alpha) {
      // The writer changes the caller's params: compression was requested, and the flag comes back
      // cleared.
      EXPECT_FALSE(p.TGA_Compressed());
    }
    WriteBytes(dir / "ours.tga", bytes);
    auto d = Read(bytes, ReadTga);
    ASSERT_FALSE(d->aborted);
    // tgatoppm reads no 1-bit files; those are checked against the source.
    if (c.depth != 1) {
      const std::vector<uint8_t> reference = TgatoppmRGBA(dir, dir / "ours.tga");
      // Checking the source as well as our own decoding against tgatoppm keeps matching errors in
      // writer and reader from cancelling out.
      EXPECT_EQ(DifferingPixels(c.source, reference), 0);
      EXPECT_EQ(DifferingPixels(d->bitmap, reference), 0);
    } else {
      for (int32_t y = 0; y < c.source.Height(); ++y)
        EXPECT_EQ(std::memcmp(d->bitmap.GetScanLine(y), c.source.GetScanLine(y), size_t(c.source.Width() + 7) / 8), 0);
    }
    // The literal has 41 characters and substr removes the final c, so the expected name ends in
    // the space after "forty". That trailing space has to survive the reading.
    EXPECT_EQ(d->params->TGA_Author(), std::string("An Author with a name longer than forty c").substr(0, 40));
    EXPECT_EQ(d->params->TGA_ImageName(), "Image");
    EXPECT_EQ(DateTimeToEXIFDate(d->params->TGA_Date()), "2023:07:14 08:09:10");
    EXPECT_EQ(d->params->TGA_Background(), CreateRGB(1, 2, 3));
    // The extension area stores aspect ratio and gamma as quotients of two 16-bit integers, hence
    // a tolerance.
    EXPECT_NEAR(d->params->TGA_AspectRatio(), 0.75, 1e-4);
    EXPECT_NEAR(d->params->TGA_Gamma(), 1.8, 1e-4);
    if (c.alpha) {
      ASSERT_TRUE(d->mask);
      // Column 10 was given 10 * 4 + 1 = 41 in every row.
      EXPECT_EQ(d->mask->GetPixel(10, 3), 41);
    }
  }
}

// The params are left untouched, so this also relies on run-length coding being the default.
TEST(TgaCodec, RunsOfTwoHundredPixelsAreTwoPackets) {
  TIEBitmap b(200, 1, ie24RGB);
  b.Fill(CreateRGB(5, 6, 7));
  TIOParams p;
  TMemoryStream out;
  Progress progress;
  WriteTGAStream(out, b, p, progress.rec, nullptr);
  const std::vector<uint8_t>& bytes = out.Bytes();
  ASSERT_GT(bytes.size(), 27u);
  // The first packet follows the 18-byte header and the one-byte descriptor. 0xFF is the run flag
  // 0x80 plus 127, meaning 128 pixels; three colour bytes later 0xC7 is 0x80 plus 71, meaning 72,
  // and 128 + 72 = 200.
  EXPECT_EQ(bytes[19], 0xFF);
  EXPECT_EQ(bytes[23], 0xC7);
}

// Builds the 18 header bytes of a 4 x 1 image with no ID field, its map starting at entry 0 and
// 0x20 marking a top-left origin. The map length goes low byte first, so 300 becomes 44, 1.
// Callers append the map and pixels.
std::vector<uint8_t> Header(uint8_t mapType, uint8_t type, uint16_t mapLength, uint8_t entrySize, uint8_t depth) {
  std::vector<uint8_t> h = {0, mapType, type, 0, 0, uint8_t(mapLength), uint8_t(mapLength >> 8), entrySize, 0, 0, 0, 0,
                            4, 0, 1, 0, depth, 0x20};
  return h;
}

TEST(TgaCodec, ColourMapsAreBoundedAndOddEntriesSkipped) {
  // 300 entries of 24 bits: 256 kept, the rest read past; then 4 indices.
  std::vector<uint8_t> big = Header(1, 1, 300, 24, 8);
  // Entry i is grey i modulo 256. A reader that stopped after 256 entries would take the next
  // bytes 0, 0, 0, 1 as pixels, and pixel 3 would be grey 1 instead of 255.
  for (int i = 0; i < 300; ++i) big.insert(big.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
  big.insert(big.end(), {1, 2, 3, 255});
  auto d = Read(big, ReadTga);
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->params->ColorMapCount(), 256);
  EXPECT_EQ(d->bitmap.GetPixelRGB(3, 0), CreateRGB(255, 255, 255));
  // Entries of 8 bits are skipped by their length; the 3-3-2 colours stay.
  std::vector<uint8_t> odd = Header(1, 1, 4, 8, 8);
  // The four 9s are the map and 0 to 3 are the pixels. Pixel 1 therefore shows entry 1 of the
  // colours already in place, not entry 9.
  odd.insert(odd.end(), {9, 9, 9, 9, 0, 1, 2, 3});
  d = Read(odd, ReadTga);
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->bitmap.GetPixelRGB(1, 0), CreateRGB(28, 28, 124));
  // An image type outside the set and a truncated body.
  EXPECT_TRUE(Read(Header(0, 4, 0, 0, 24), ReadTga)->aborted);
  std::vector<uint8_t> shortBody = Header(0, 2, 0, 0, 24);
  // Four 24-bit pixels need 12 bytes and only 5 are there.
  shortBody.resize(shortBody.size() + 5);
  EXPECT_TRUE(Read(shortBody, ReadTga)->aborted);
}

TEST(TgaCodec, AlphaMaskRules) {
  // The low bits of the descriptor byte, which count alpha bits, are 0 in each of these files.
  // Only the pixel values decide: alpha 0 throughout yields no mask, 255 yields one.
  auto file = [](uint8_t alpha) {
    std::vector<uint8_t> f = Header(0, 2, 0, 0, 32);
    for (int i = 0; i < 4; ++i) f.insert(f.end(), {1, 2, 3, alpha});
    return f;
  };
  auto d = Read(file(0), ReadTga);
  EXPECT_FALSE(d->mask);
  d = Read(file(255), ReadTga);
  EXPECT_TRUE(d->mask);
  auto noAlpha = Read(file(255), [](TStream& s, Decoded& dd, TProgressRec& p) {
    // The last argument is true here and false in ReadTga; with it the same alpha of 255 produces
    // no mask.
    ReadTGAStream(s, dd.bitmap, *dd.params, p, false, dd.mask, true);
  });
  EXPECT_FALSE(noAlpha->mask);
}

// 16-bit grey images hold grey and alpha bytes: PIL's files of both
// kinds, plain and run-length coded, read as PIL reads them.
TEST(TgaCodec, GreyWithAlphaReadsAsPil) {
  if (!HavePil()) GTEST_SKIP() << "python3-pil is not installed";
  ScratchDir dir;
  // Grey and alpha follow different formulas, so exchanging the two bytes would show: pixel (1, 0)
  // has grey 7 and alpha 29.
  ASSERT_EQ(Shell("/usr/bin/python3 -c 'import sys; from PIL import Image\n"
                  "im = Image.new(\"LA\", (37, 11))\n"
                  "im.putdata([((x * 7 + y * 3) % 256, (x * 29 + y * 61) % 256) for y in range(11) for x in range(37)])\n"
                  "im.save(sys.argv[1] + \"/raw.tga\")\n"
                  "im.save(sys.argv[1] + \"/rle.tga\", compression=\"tga_rle\")' " +
                  dir.Path()),
            0);
  for (const char* name : {"raw.tga", "rle.tga"}) {
    SCOPED_TRACE(name);
    const std::string file = dir / name;
    const std::vector<uint8_t> reference = PilRGBA(dir, file);
    ASSERT_FALSE(reference.empty());
    auto d = Read(ReadBytes(file), ReadTga);
    ASSERT_FALSE(d->aborted);
    ASSERT_TRUE(d->mask);
    // Here the mask is handed over too, as the reference carries real alpha rather than a constant
    // 255.
    EXPECT_EQ(DifferingPixels(d->bitmap, reference, d->mask.get()), 0);
    EXPECT_EQ(d->params->SamplesPerPixel(), 2);
  }
}

}  // namespace
