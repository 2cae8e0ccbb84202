// The multi-image engine and the multi-page PostScript and PDF jobs,
// checked with pdfinfo, qpdf, Ghostscript, tiffinfo, ImageMagick and pydicom;
// the PDF input over what they wrote.
#include "formats/image/engine/RedorIvIO.h"
#include "formats/image/engine/RedorIvMIO.h"

#include "formats/image/engine/EngineTestSupport.h"
#include "formats/image/engine/FileTypeIds.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using ktv_test::CommandOutput;
using ktv_test::HaveTool;
using ktv_test::RunShell;

std::string Ktvtool() { return std::string(KTV_BIN_DIR) + "/ktvtool"; }
std::string Quote(const std::string& path) { return "'" + path + "'"; }

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A three-frame GIF: red, lime, blue, 24 x 16.
std::string ThreeFrameGif(const TempFolder& dir) {
  const std::string gif = dir.Path("three.gif");
  if (RunShell("convert -delay 20 -size 24x16 xc:red xc:lime xc:blue " + Quote(gif) + " >/dev/null 2>&1") != 0) return {};
  return gif;
}

TEST(MultiImage, ThreeFrameGifToPdfPostScriptAndTiff) {
  for (const char* tool : {"convert", "pdfinfo", "qpdf", "gs", "tiffinfo"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  TempFolder dir;
  const std::string gif = ThreeFrameGif(dir);
  ASSERT_FALSE(gif.empty());
  for (const char* ext : {"pdf", "ps", "tif", "gif"})
    ASSERT_EQ(RunShell(Ktvtool() + " image convert " + Quote(gif) + " " + Quote(dir.Path(std::string("out.") + ext)) + " --all"), 0)
        << ext;
  EXPECT_NE(CommandOutput("pdfinfo " + Quote(dir.Path("out.pdf"))).find("Pages:           3"), std::string::npos);
  EXPECT_EQ(RunShell("qpdf --check " + Quote(dir.Path("out.pdf")) + " >/dev/null 2>&1"), 0);
  const std::string pages = CommandOutput("gs -dSAFER -dBATCH -dNOPAUSE -q -sDEVICE=bbox " + Quote(dir.Path("out.ps")) + " 2>&1");
  EXPECT_EQ(Count(pages, "%%BoundingBox:"), 3) << pages;
  EXPECT_EQ(Count(CommandOutput("tiffinfo " + Quote(dir.Path("out.tif")) + " 2>/dev/null"), "TIFF Directory"), 3);
  // Each page holds its own frame.
  const char* colours[] = {"red", "lime", "blue"};
  for (int i = 0; i < 3; ++i) {
    const std::string tif = dir.Path("out.tif") + "[" + std::to_string(i) + "]";
    EXPECT_EQ(CommandOutput("convert " + Quote(tif) + " -format '%[pixel:p{5,5}]' info:"),
              CommandOutput(std::string("convert xc:") + colours[i] + " -format '%[pixel:p{0,0}]' info:"))
        << "page " << i;
  }
  EXPECT_EQ(CommandOutput("identify " + Quote(dir.Path("out.gif")) + " | wc -l"), "3\n");
}

TEST(MultiImage, FramesKeepTheirBlocksAndAnUnknownSaveTypeWritesTiff) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempFolder dir;
  const std::string gif = ThreeFrameGif(dir);
  ASSERT_FALSE(gif.empty());
  TIEMultiBitmap frames;
  frames.InsertImage(0);
  frames.Image(0).Allocate(4, 4, ie24RGB);
  TRedorIvMIO mio(&frames);
  ASSERT_TRUE(mio.LoadFromFile(gif, int32_t(ioGIF))) << mio.LastError();
  ASSERT_EQ(frames.Count(), 4);  // appended after the image there was
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(frames.Params(i).ImageIndex(), i);
    EXPECT_EQ(frames.Delay(i), 200);
    EXPECT_EQ(frames.Image(i).Width(), 24);
  }
  frames.DeleteImage(0);
  const std::string png = dir.Path("out.png");
  ASSERT_TRUE(mio.SaveToFile(png)) << mio.LastError();
  TRedorIvIO io;
  EXPECT_EQ(io.ParamsFromFile(png, false) ? io.Params().FileType() : -1, ioTIFF);
  TIOMultiParams headers;
  ASSERT_TRUE(headers.Read(png));
  EXPECT_EQ(headers.Count(), 3);
}

// Frames saved as ICO make one icon of as many images, each at its own
// size, as icotool and ImageMagick read it; more than 32 frames write 32.
TEST(MultiImage, FramesAsOneIcon) {
  for (const char* tool : {"convert", "icotool", "file"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  TempFolder dir;
  const std::string gif = dir.Path("three.gif"), ico = dir.Path("three.ico");
  ASSERT_EQ(RunShell("convert -size 20x10 xc:red xc:lime xc:blue " + Quote(gif) + " >/dev/null 2>&1"), 0);
  ASSERT_EQ(RunShell(Ktvtool() + " image convert " + Quote(gif) + " " + Quote(ico) + " --all"), 0);
  EXPECT_NE(CommandOutput("file -b " + Quote(ico)).find("MS Windows icon resource - 3 icons"), std::string::npos)
      << CommandOutput("file -b " + Quote(ico));
  EXPECT_EQ(Count(CommandOutput("icotool -l " + Quote(ico)), "--width=20 --height=10"), 3);
  const char* colours[] = {"red", "lime", "blue"};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(CommandOutput("convert " + Quote(ico + "[" + std::to_string(i) + "]") +
                            " -alpha off -format '%[pixel:p{5,5}]' info:"),
              CommandOutput(std::string("convert xc:") + colours[i] + " -format '%[pixel:p{0,0}]' info:"))
        << "image " << i;

  TIEMultiBitmap frames;
  for (int i = 0; i < 40; ++i) {
    frames.InsertImage(i);
    frames.Image(i).Allocate(8 + i, 8, ie24RGB);
  }
  TRedorIvMIO mio(&frames);
  const std::string many = dir.Path("many.ico");
  ASSERT_TRUE(mio.SaveToFile(many)) << mio.LastError();
  EXPECT_EQ(Count(CommandOutput("icotool -l " + Quote(many)), "--icon"), 32);
}

// A TIFF whose second page does not decode gives the first page alone, or
// all three with AllowMalformedPages (the bad one white, at its size); the
// engine's pixel-format choice reaches every frame.
TEST(MultiImage, MalformedTiffPages) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempFolder dir;
  const std::string tif = dir.Path("three.tif");
  ASSERT_EQ(RunShell("convert -size 16x8 xc:red xc:lime xc:gray50 -depth 8 -compress lzw " + Quote(tif) +
                     " >/dev/null 2>&1"),
            0);
  // Page 1's compression becomes one no reader here takes (JPEG 2000).
  Bytes bytes = ReadFileBytes(tif);
  const auto u16 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
  const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  ASSERT_EQ(u16(0), uint32_t('I' | 'I' << 8));
  size_t ifd = u32(4);
  ifd = u32(ifd + 2 + 12 * u16(ifd));  // the second directory
  bool patched = false;
  for (uint32_t i = 0; i < u16(ifd); ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) == 259) {
      bytes[entry + 8] = 34712 & 255;
      bytes[entry + 9] = 34712 >> 8;
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  const std::string bad = dir.Path("bad.tif");
  std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

  TIEMultiBitmap frames;
  TRedorIvMIO strict(&frames);
  EXPECT_FALSE(strict.LoadFromFile(bad, int32_t(ioTIFF)));
  EXPECT_EQ(frames.Count(), 1);

  TIEMultiBitmap all;
  TRedorIvMIO lenient(&all);
  lenient.AllowMalformedPages = true;
  lenient.NativePixelFormat = true;
  ASSERT_TRUE(lenient.LoadFromFile(bad, int32_t(ioTIFF))) << lenient.LastError();
  ASSERT_EQ(all.Count(), 3);
  EXPECT_EQ(all.Image(1).Width(), 16);
  EXPECT_EQ(all.Image(1).Height(), 8);
  EXPECT_EQ(all.Image(2).PixelFormat(), ie8g);  // kept as the file has it
  EXPECT_EQ(RunShell(Ktvtool() + " image convert " + Quote(bad) + " " + Quote(dir.Path("out.tif")) +
                     " --all 2>/dev/null"),
            1 << 8);
  EXPECT_EQ(RunShell(Ktvtool() + " image convert " + Quote(bad) + " " + Quote(dir.Path("out.tif")) +
                     " --all --allow-partial"),
            0);
}

TEST(FrameSteps, SeekStaysInsideTheFramesAndLoadsEachOne) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempFolder dir;
  const std::string gif = ThreeFrameGif(dir);
  ASSERT_FALSE(gif.empty());
  TRedorIvIO io;
  ASSERT_TRUE(io.LoadFromFile(gif, true));
  ASSERT_EQ(io.Params().ImageCount(), 3);
  const struct {
    TIEIOSeekDestination to;
    int32_t frame;
    TRGB colour;
  } steps[] = {
      {ieioSeekNext, 1, CreateRGB(0, 255, 0)}, {ieioSeekLast, 2, CreateRGB(0, 0, 255)},
      {ieioSeekPrior, 1, CreateRGB(0, 255, 0)}, {ieioSeekFirst, 0, CreateRGB(255, 0, 0)},
      {ieioSeekPrior, 0, CreateRGB(255, 0, 0)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(int(step.to));
    EXPECT_EQ(io.Seek(step.to, gif), step.frame);
    const TRGB c = io.IEBitmap()->GetPixelRGB(3, 3);
    EXPECT_EQ(c.r, step.colour.r);
    EXPECT_EQ(c.g, step.colour.g);
    EXPECT_EQ(c.b, step.colour.b);
  }
  // On the last frame with no name, Next loads nothing and stays.
  EXPECT_EQ(io.Seek(ieioSeekLast, gif), 2);
  EXPECT_EQ(io.Seek(ieioSeekNext), 2);
}

// Every frame of a container as one multi-frame DICOM file, read by pydicom
// and dcmdump; the frame time comes back as the frames' delay.
TEST(MultiImage, FramesAsOneDicomFile) {
  if (RunShell("/usr/bin/python3 -c 'import pydicom' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-pydicom is not installed";
  TempFolder dir;
  TIEMultiBitmap frames;
  std::string expected;
  for (int f = 0; f < 3; ++f) {
    frames.InsertImage(f);
    TIEBitmap& b = frames.Image(f);
    b.Allocate(10, 6, ie8g);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 10; ++x) {
        b.GetScanLine(y)[x] = uint8_t(f * 70 + y * 10 + x);
        static const char kHex[] = "0123456789abcdef";
        expected += kHex[b.GetScanLine(y)[x] >> 4];
        expected += kHex[b.GetScanLine(y)[x] & 15];
      }
  }
  frames.Params(0).SetDICOM_FrameTime(40);
  const std::string file = dir.Path("frames.dcm");
  TRedorIvMIO mio(&frames);
  ASSERT_TRUE(mio.SaveToFile(file)) << mio.LastError();
  EXPECT_EQ(CommandOutput("/usr/bin/python3 -c 'import sys, pydicom\n"
                          "d = pydicom.dcmread(sys.argv[1])\n"
                          "print(d.NumberOfFrames, d.Rows, d.Columns, d.BitsAllocated, d.PixelData.hex())' " +
                          Quote(file) + " 2>&1"),
            "3 6 10 8 " + expected + "\n");
  if (HaveTool("dcmdump")) {
    const std::string dump = CommandOutput("dcmdump " + Quote(file) + " 2>&1");
    EXPECT_EQ(dump.find("E: "), std::string::npos) << dump;
  }
  TIEMultiBitmap back;
  TRedorIvMIO in(&back);
  ASSERT_TRUE(in.LoadFromFile(file, int32_t(0))) << in.LastError();
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.Delay(2), 40);

  // Every frame must match the first; the file stays as it was otherwise.
  const Bytes written = ReadFileBytes(file);
  const struct {
    const char* name;
    TIEPixelFormat format;
    int32_t width;
    const char* error;
  } wrong[] = {
      {"size", ie8g, 11, "DICOM saving: Frame sizes do not match"},
      {"layout", ie24RGB, 10, "DICOM saving: Frame pixel formats do not match"},
      {"format", ie32RGB, 10, "Unsupported pixel format"},
  };
  for (const auto& c : wrong) {
    SCOPED_TRACE(c.name);
    frames.Image(2).Allocate(c.width, 6, c.format);
    EXPECT_FALSE(mio.SaveToFile(file));
    EXPECT_EQ(mio.LastError(), c.error);
    EXPECT_EQ(ReadFileBytes(file), written);
  }
}

TEST(MultiImage, GifFramesConvertedToDicom) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  if (RunShell("/usr/bin/python3 -c 'import pydicom, numpy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-pydicom with numpy is not installed";
  TempFolder dir;
  const std::string gif = ThreeFrameGif(dir);
  ASSERT_FALSE(gif.empty());
  const std::string dcm = dir.Path("out.dcm");
  ASSERT_EQ(RunShell(Ktvtool() + " image convert " + Quote(gif) + " " + Quote(dcm) + " --all"), 0);
  EXPECT_EQ(CommandOutput("/usr/bin/python3 -c 'import sys, pydicom\n"
                          "a = pydicom.dcmread(sys.argv[1]).pixel_array\n"
                          "print(a.shape, [list(a[i][5][5]) for i in range(3)])' " +
                          Quote(dcm) + " 2>&1"),
            "(3, 16, 24, 3) [[255, 0, 0], [0, 255, 0], [0, 0, 255]]\n");
}

TEST(MultiImage, NothingToSaveFailsAndKeepsTheFile) {
  TempFolder dir;
  const std::string file = dir.File("kept.tif", Text("old"));
  TRedorIvMIO mio;
  EXPECT_FALSE(mio.SaveToFile(file));
  EXPECT_EQ(ktv_test::ReadFileBytes(file), Text("old"));
}

TEST(DocumentJobs, PdfJobOfThreePagesWithItsTextsAndPdfInput) {
  for (const char* tool : {"pdfinfo", "qpdf"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  TempFolder dir;
  const std::string pdf = dir.Path("job.pdf");
  TRedorIvIO io;
  EXPECT_FALSE(io.ClosePDFFile());  // no job open
  io.Params().SetPDF_Title(u"Three");
  io.Params().SetPDF_Author(u"Tarn");
  io.Params().SetPDF_PaperWidth(0);  // pages of the image's size
  io.Params().SetPDF_PaperHeight(0);
  io.CreatePDFFile(pdf);
  const TRGB colours[] = {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255)};
  for (const TRGB& c : colours) {
    io.IEBitmap()->Allocate(30, 20, ie24RGB);
    io.IEBitmap()->Fill(c);
    io.SaveToPDF();
    ASSERT_FALSE(io.Aborting()) << io.LastError();
  }
  ASSERT_TRUE(io.ClosePDFFile());
  const std::string info = CommandOutput("pdfinfo " + Quote(pdf));
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           Three"), std::string::npos) << info;
  EXPECT_NE(info.find("Author:          Tarn"), std::string::npos) << info;
  EXPECT_EQ(RunShell("qpdf --check " + Quote(pdf) + " >/dev/null 2>&1"), 0);

  // Page 1 read back, then only its header.
  TRedorIvIO in;
  in.Params().SetImageIndex(1);
  ASSERT_TRUE(in.LoadFromFile(pdf, true)) << in.LastError();
  EXPECT_EQ(in.Params().FileType(), ioPDF);
  EXPECT_EQ(in.Params().ImageCount(), 3);
  const TRGB middle = in.IEBitmap()->GetPixelRGB(in.IEBitmap()->Width() / 2, in.IEBitmap()->Height() / 2);
  EXPECT_LT(middle.r, 40);
  EXPECT_GT(middle.g, 200);
  TRedorIvIO header;
  ASSERT_TRUE(header.ParamsFromFile(pdf, int32_t(ioPDF))) << header.LastError();
  EXPECT_EQ(header.Params().ImageCount(), 3);
  EXPECT_GT(header.Params().PDF_PaperWidth(), 0);
}

TEST(DocumentJobs, PdfPasswordAndDesiredSize) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TempFolder dir;
  const std::string plain = dir.Path("plain.pdf"), locked = dir.Path("locked.pdf");
  TRedorIvIO out;
  out.IEBitmap()->Allocate(40, 20, ie24RGB);
  out.IEBitmap()->Fill(CreateRGB(0, 0, 255));
  out.Params().SetPDF_PaperWidth(200);
  out.Params().SetPDF_PaperHeight(100);
  ASSERT_TRUE(out.SaveToFile(plain, int32_t(ioPDF)));
  ASSERT_EQ(RunShell("qpdf --encrypt open sesame 256 -- " + Quote(plain) + " " + Quote(locked)), 0);
  TRedorIvIO in;
  EXPECT_FALSE(in.LoadFromFilePDF(locked, -1, -1, "wrong"));
  EXPECT_EQ(in.LastError(), "Invalid password");
  ASSERT_TRUE(in.LoadFromFilePDF(locked, 400, 400, "open")) << in.LastError();
  EXPECT_EQ(in.IEBitmap()->Width(), 400);  // fitted into 400 x 400
  EXPECT_EQ(in.IEBitmap()->Height(), 200);
  EXPECT_FALSE(in.Params().Dict().Contains("PDF:Password"));
  ASSERT_TRUE(in.LoadFromFilePDF(plain, 0, 600, ""));  // no desired size: 72 dpi
  EXPECT_EQ(in.IEBitmap()->Width(), 200);
}

TEST(DocumentJobs, PostScriptJobPages) {
  if (!HaveTool("gs")) GTEST_SKIP() << "Ghostscript is not installed";
  TempFolder dir;
  const std::string ps = dir.Path("job.ps");
  TRedorIvIO io;
  EXPECT_FALSE(io.ClosePSFile());
  io.CreatePSFile(ps);
  for (int i = 0; i < 2; ++i) {
    io.IEBitmap()->Allocate(16, 16, ie8g);
    io.IEBitmap()->Fill(CreateRGB(100, 100, 100));
    io.SaveToPS();
    ASSERT_FALSE(io.Aborting()) << io.LastError();
  }
  ASSERT_TRUE(io.ClosePSFile());
  EXPECT_EQ(Count(CommandOutput("gs -dSAFER -dBATCH -dNOPAUSE -q -sDEVICE=bbox " + Quote(ps) + " 2>&1"), "%%BoundingBox:"), 2);
}

}  // namespace
