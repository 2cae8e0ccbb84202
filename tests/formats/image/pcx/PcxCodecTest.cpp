// PCX and DCX: files of ImageMagick and netpbm against ImageMagick's
// decode, what we write against pcxtoppm, the DCX page insert and delete
// through the engine, and damaged headers.
#include <gtest/gtest.h>

#include "formats/image/RasterTestSupport.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/pcx/PCX.h"

using namespace raster_test;

namespace {

void ReadPcx(TStream& s, Decoded& d, TProgressRec& p) { ReadPcxStream(s, d.bitmap, *d.params, s.Size(), p, false); }
void ReadDcx(TStream& s, Decoded& d, TProgressRec& p) { IEDCXReadStream(s, d.bitmap, *d.params, false, p); }

bool HaveTools() { return Shell("command -v convert && command -v ppmtopcx && command -v pcxtoppm") == 0; }

// A picture of at most 16 colours (netpbm's planar and packed forms).
TIEBitmap FewColours(int32_t w, int32_t h) {
  TIEBitmap b(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int k = (x / 7 + y / 5) % 12;
      b.SetPixelRGB(x, y, CreateRGB(uint8_t(k * 20), uint8_t(255 - k * 17), uint8_t((k * 91) & 255)));
    }
  return b;
}

TEST(PcxCodec, ImageMagickAndNetpbmFilesDecodeAsImageMagick) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick or netpbm is not installed";
  ScratchDir dir;
  WritePpm(SyntheticPhoto(67, 41), dir / "photo.ppm");
  WritePpm(FewColours(61, 33), dir / "few.ppm");
  struct Case {
    const char* name;
    std::string command;
  } cases[] = {
      {"IM 24-bit", "convert " + dir / "photo.ppm" + " " + dir / "im24.pcx"},
      {"IM palette", "convert " + dir / "photo.ppm" + " -colors 200 -type palette " + dir / "im8.pcx"},
      {"IM 16 colours", "convert " + dir / "few.ppm" + " -colors 16 " + dir / "im16.pcx"},
      {"IM mono", "convert " + dir / "photo.ppm" + " -monochrome " + dir / "im1.pcx"},
      {"ppmtopcx -8bit", "ppmtopcx -8bit " + dir / "photo.ppm" + " > " + dir / "n8.pcx"},
      {"ppmtopcx -24bit", "ppmtopcx -24bit " + dir / "photo.ppm" + " > " + dir / "n24.pcx"},
      {"ppmtopcx -planes 4", "ppmtopcx -planes 4 " + dir / "few.ppm" + " > " + dir / "n4.pcx"},
      {"ppmtopcx -packed", "ppmtopcx -packed " + dir / "few.ppm" + " > " + dir / "np.pcx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ShellToFile(c.command), 0);
    const std::string file = c.command.substr(c.command.rfind(' ') + 1);
    ExpectDecodesAsImageMagick(dir, file, ReadPcx);
    // A cut file may still hold every row (the closing palette read as
    // pixels), so only "no crash" is asked here.
    ReadDamagedCopies(ReadBytes(file), ReadPcx, false);
  }
}

TEST(PcxCodec, ImageMagickDcxPagesDecodeAsImageMagick) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick is not installed";
  ScratchDir dir;
  ASSERT_EQ(ShellToFile("convert \\( rose: -resize 40x30! \\) rose: \\( granite: -resize 50x20! \\) " + dir / "three.dcx"), 0);
  const std::vector<uint8_t> bytes = ReadBytes(dir / "three.dcx");
  TMemoryStream s(bytes);
  EXPECT_EQ(IEDCXCountStream(s), 3);
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const std::vector<uint8_t> reference = ImageMagickRGBA(dir, dir / "three.dcx", page);
    auto d = Read(bytes, ReadDcx, [&](TIOParams& p) { p.SetImageIndex(page); });
    ASSERT_FALSE(d->aborted);
    EXPECT_EQ(d->params->ImageCount(), 3);
    EXPECT_EQ(DifferingPixels(d->bitmap, reference), 0);
  }
  ReadDamagedCopies(bytes, ReadDcx, false);
}

// Each depth, coded and plain, as pcxtoppm reads it; the 1-, 4- and
// 8-bit sources hold few enough colours to stay exact.
TEST(PcxCodec, WhatWeWriteReadsInPcxtoppm) {
  if (!HaveTools()) GTEST_SKIP() << "netpbm is not installed";
  ScratchDir dir;
  TIEBitmap mono(45, 19, ie24RGB);
  for (int32_t y = 0; y < 19; ++y)
    for (int32_t x = 0; x < 45; ++x) mono.SetPixelRGB(x, y, (x * y) % 3 ? CreateRGB(255, 255, 255) : CreateRGB(0, 0, 0));
  struct Case {
    int bits, spp;
    TIOPCXCompression compression;
    TIEBitmap source;
  } cases[] = {
      {8, 3, ioPCX_RLE, SyntheticPhoto(53, 29)}, {8, 3, ioPCX_UNCOMPRESSED, SyntheticPhoto(53, 29)},
      {8, 1, ioPCX_RLE, FewColours(53, 29)},     {8, 1, ioPCX_UNCOMPRESSED, FewColours(53, 29)},
      {4, 1, ioPCX_RLE, FewColours(53, 29)},     {1, 1, ioPCX_RLE, mono},
      {1, 1, ioPCX_UNCOMPRESSED, mono},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits * c.spp) + (c.compression == ioPCX_RLE ? " RLE" : " plain"));
    TIOParams p;
    p.SetBitsPerSample(c.bits);
    p.SetSamplesPerPixel(c.spp);
    p.SetPCX_Compression(c.compression);
    TMemoryStream out;
    Progress progress;
    const TIEBitmap before(c.source);
    WritePcxStream(out, c.source, p, progress.rec);
    ASSERT_FALSE(progress.Aborted());
    EXPECT_EQ(c.source.PixelFormat(), before.PixelFormat());
    WriteBytes(dir / "ours.pcx", out.Bytes());
    auto d = Read(out.Bytes(), ReadPcx);
    ASSERT_FALSE(d->aborted);
    EXPECT_EQ(DifferingPixels(d->bitmap, BitmapRGBA(c.source)), 0);
    // pcxtoppm reads only run-length coded files.
    if (c.compression != ioPCX_RLE) continue;
    ASSERT_EQ(ShellToFile("pcxtoppm " + dir / "ours.pcx" + " > " + dir / "ours.ppm"), 0);
    EXPECT_EQ(DifferingPixels(c.source, PpmRGBA(ReadBytes(dir / "ours.ppm"))), 0);
  }
}

std::vector<uint8_t> Header(uint16_t xmin, uint16_t xmax, uint16_t ymax, uint8_t bits, uint8_t planes, uint16_t bpl,
                            uint16_t dpi) {
  std::vector<uint8_t> h(128, 0);
  h[0] = 10, h[1] = 5, h[2] = 0, h[3] = bits;
  h[4] = uint8_t(xmin), h[5] = uint8_t(xmin >> 8), h[8] = uint8_t(xmax), h[9] = uint8_t(xmax >> 8);
  h[10] = uint8_t(ymax), h[11] = uint8_t(ymax >> 8);
  h[12] = h[14] = uint8_t(dpi), h[13] = h[15] = uint8_t(dpi >> 8);
  h[65] = planes, h[66] = uint8_t(bpl), h[67] = uint8_t(bpl >> 8);
  return h;
}

TEST(PcxCodec, HeaderSizesAreChecked) {
  // Xmax below Xmin, a line too short for its pixels, data too short for the rows.
  for (const auto& h : {Header(10, 5, 3, 8, 1, 8, 72), Header(0, 15, 3, 8, 1, 8, 72), Header(0, 7, 3000, 8, 3, 8, 72)}) {
    std::vector<uint8_t> file = h;
    file.resize(file.size() + 100, 0);
    EXPECT_TRUE(Read(file, ReadPcx)->aborted);
  }
  // 8-bit data without room for the closing palette: its last bytes are pixels, not colours.
  std::vector<uint8_t> small = Header(0, 3, 1, 8, 1, 4, 72);
  small.insert(small.end(), {1, 1, 1, 1, 2, 2, 2, 2});
  auto d = Read(small, ReadPcx);
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->params->ColorMapCount(), 256);
  EXPECT_EQ(d->params->ColorMap()[1], CreateRGB(0, 0, 0));
  // A dpi equal to the width is the default.
  std::vector<uint8_t> dpi = Header(0, 3, 1, 8, 1, 4, 4);
  dpi.resize(dpi.size() + 8, 0);
  d = Read(dpi, ReadPcx);
  EXPECT_EQ(d->params->DpiX(), IEGlobalSettings().DefaultDpiX);
}

TEST(PcxCodec, CutRowsAbort) {
  TIEBitmap photo = SyntheticPhoto(40, 30);
  TIOParams p;
  TMemoryStream out;
  Progress progress;
  WritePcxStream(out, photo, p, progress.rec);
  std::vector<uint8_t> half(out.Bytes().begin(), out.Bytes().begin() + std::ptrdiff_t(out.Size() / 2));
  EXPECT_TRUE(Read(half, ReadPcx)->aborted);
}

TEST(PcxCodec, CodedRunsCarryOverLines) {
  // One run of 8 covers both 4-byte lines of a 4x2 image.
  std::vector<uint8_t> file = Header(0, 3, 1, 8, 1, 4, 72);
  file[2] = 1;
  file.insert(file.end(), {0xC8, 7});
  auto d = Read(file, ReadPcx);
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->bitmap.GetPixelRGB(3, 1), d->bitmap.GetPixelRGB(0, 0));
}

// Pages through the engine: insert at 0 and at the end, an index beyond
// the pages fails and leaves the file, delete keeps the other pages' bytes.
TEST(DcxPages, InsertAndDeleteThroughTheEngine) {
  if (!HaveTools()) GTEST_SKIP() << "ImageMagick is not installed";
  ScratchDir dir;
  const std::string file = dir / "three.dcx";
  ASSERT_EQ(ShellToFile("convert \\( rose: -resize 40x30! \\) rose: \\( granite: -resize 50x20! \\) " + file), 0);
  const std::vector<uint8_t> original = ReadBytes(file);
  TIEBitmap page = FewColours(23, 17);
  {
    TRedorIvIO io(&page);
    io.Params().SetImageIndex(5);
    EXPECT_LE(io.InsertToFileDCX(file), 3);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(ReadBytes(file), original);
    io.Params().SetImageIndex(0);
    io.InsertToFileDCX(file);
    ASSERT_FALSE(io.Aborting()) << io.LastError();
  }
  EXPECT_EQ(Capture("identify " + file + " | wc -l"), "4\n");
  EXPECT_NE(Capture("identify -format '%w' '" + file + "[0]'"), "");
  EXPECT_EQ(Capture("identify -format '%wx%h\\n' " + file + " | head -1"), "23x17\n");
  {
    TRedorIvIO io(&page);
    io.Params().SetImageIndex(4);
    io.InsertToFileDCX(file);
    ASSERT_FALSE(io.Aborting());
  }
  EXPECT_EQ(Capture("identify -format '%wx%h\\n' " + file + " | tail -1"), "23x17\n");

  // Deleting page 1 of the original leaves pages 0 and 2 byte for byte.
  TMemoryStream s(original);
  ASSERT_EQ(IEDCXDeleteStream(s, 1), 2);
  auto pageBytes = [](TStream& st) {
    st.SetPosition(4);
    const auto offsets = pcxcodec::ReadDcxPageTable(st);
    const auto sizes = pcxcodec::DcxPageSizes(st, offsets);
    std::vector<std::vector<uint8_t>> pages;
    for (size_t i = 0; i < offsets.size(); ++i) {
      std::vector<uint8_t> b(static_cast<size_t>(sizes[i]));
      st.SetPosition(offsets[i]);
      st.ReadBuffer(b.data(), int64_t(b.size()));
      pages.push_back(b);
    }
    return pages;
  };
  TMemoryStream before(original);
  const auto old = pageBytes(before), left = pageBytes(s);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], old[0]);
  EXPECT_EQ(left[1], old[2]);
  // Not a container: nothing happens.
  TMemoryStream other(std::vector<uint8_t>{1, 2, 3, 4, 5});
  EXPECT_EQ(IEDCXDeleteStream(other, 0), -1);
  EXPECT_EQ(other.Size(), 5);
}

}  // namespace
