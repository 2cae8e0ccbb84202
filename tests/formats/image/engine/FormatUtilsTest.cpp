// The format utilities against ImageMagick, tiffinfo, jpegtran and djpeg:
// frame counts, TIFF page edits, lossless JPEG transforms of files, the row
// colour conversions, square pixels, the GIF optimiser and the helpers.
#include "formats/image/engine/FormatUtils.h"

#include "formats/common/Stream.h"
#include "formats/image/engine/RedorIvMIO.h"

#include "formats/image/engine/EngineTestSupport.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/metadata/IOParams.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

using ktv_test::CommandOutput;
using ktv_test::HaveTool;
using ktv_test::RunShell;

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// The arguments reach the shell unquoted so that they can hold several switches; parentheses in
// them therefore need a backslash. Only the output path is quoted.
bool Magick(const std::string& arguments, const std::string& out) {
  return RunShell("convert " + arguments + " " + Quote(out) + " >/dev/null 2>&1") == 0;
}

// The colour of pixel (5, 5) of each page, as ImageMagick reads them.
std::string PageColours(const std::string& file) {
  // Each page adds its colour and a space, so the text for a file equals the single colours joined
  // in page order.
  return CommandOutput("convert " + Quote(file) + " -format '%[pixel:p{5,5}] ' info: 2>/dev/null");
}

size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) n += entry.is_regular_file();
  return n;
}

// Counts go through the general function first and then through the counter of each kind, on the
// same files. The icon case clones its 32 x 32 image and shrinks the copy, which gives two images
// in one file.
TEST(FormatUtils, FrameCountsOfEachKind) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempFolder dir;
  const struct {
    const char* name;
    const char* magick;
    int32_t frames;
  } cases[] = {
      {"a.tif", "-size 8x8 xc:red xc:lime xc:blue", 3},
      {"a.gif", "-size 8x8 xc:red xc:lime", 2},
      {"a.ico", "-size 32x32 xc:red \\( +clone -resize 16x16 \\)", 2},
      {"a.png", "-size 8x8 xc:red", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Path(c.name);
    ASSERT_TRUE(Magick(c.magick, file));
    EXPECT_EQ(IEGetFileFramesCount(file), c.frames);
  }
  EXPECT_EQ(EnumTIFFIm(dir.Path("a.tif")), 3);
  EXPECT_EQ(EnumGIFIm(dir.Path("a.gif")), 2);
  EXPECT_EQ(EnumICOIm(dir.Path("a.ico")), 2);
  // A missing file counts as 0 frames and raises nothing; the same holds for a PNG handed to the
  // TIFF counter.
  EXPECT_EQ(IEGetFileFramesCount(dir.Path("missing.tif")), 0);
  EXPECT_EQ(EnumTIFFIm(dir.Path("a.png")), 0);
}

TEST(FormatUtils, PdfPagesThroughThePdfLayerAndByItsText) {
  TempFolder dir;
  TIEMultiBitmap frames;
  for (int i = 0; i < 3; ++i) {
    frames.InsertImage(i);
    frames.Image(i).Allocate(20, 10, ie24RGB);
  }
  // The writer works on the caller's frames through a pointer, so they are declared first and
  // outlive it.
  TRedorIvMIO mio(&frames);
  const std::string pdf = dir.Path("three.pdf");
  ASSERT_TRUE(mio.SaveToFile(pdf)) << mio.LastError();
  EXPECT_EQ(IEPDFPageCount(pdf, {}), 3);
  EXPECT_EQ(IEGetFileFramesCount(pdf), 3);
  // Only the password check depends on qpdf; the rest of the test runs without it.
  if (HaveTool("qpdf")) {
    const std::string locked = dir.Path("locked.pdf");
    ASSERT_EQ(RunShell("qpdf --encrypt user owner 256 -- " + Quote(pdf) + " " + Quote(locked)), 0);
    EXPECT_EQ(IEPDFPageCount(locked, "user"), 3);
  }
  // Text the PDF layer does not open: the page-tree root's count.
  const struct {
    const char* text;
    int32_t pages;
  } scans[] = {
      {"%PDF-1.4 1 0 obj << /Type /Pages /Kids [] /Count 12 >> endobj", 12},
      {"%PDF-1.4 1 0 obj << /Type /Pages /Parent 2 0 R /Count 12 >> endobj", 0},
      {"%PDF-1.4 << /Type /Pages /Count twelve >>", 0},
      {"%PDF-1.4 nothing here", 0},
  };
  for (const auto& c : scans) {
    SCOPED_TRACE(c.text);
    TMemoryStream stream(Text(std::string("junk") + c.text));
    // Starting at 4, behind the word "junk", lets the last check tell a restored position from one
    // merely rewound to 0.
    stream.SetPosition(4);
    EXPECT_EQ(IEPDFPageCount(stream, {}), c.pages);
    EXPECT_EQ(stream.Position(), 4);
  }
}

TEST(FormatUtils, TiffPageEditsReadByTiffinfoAndImageMagick) {
  for (const char* tool : {"convert", "tiffinfo"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  TempFolder dir;
  const std::string three = dir.Path("three.tif"), one = dir.Path("one.tif");
  ASSERT_TRUE(Magick("-size 8x8 xc:red xc:lime xc:blue", three));
  ASSERT_TRUE(Magick("-size 8x8 xc:yellow", one));
  // The reference colours come from the same ImageMagick and the same format string, trailing
  // space included, so the comparison does not depend on how the installed version spells a
  // colour.
  const std::string red = CommandOutput("convert xc:red -format '%[pixel:p{0,0}] ' info:");
  const std::string lime = CommandOutput("convert xc:lime -format '%[pixel:p{0,0}] ' info:");
  const std::string blue = CommandOutput("convert xc:blue -format '%[pixel:p{0,0}] ' info:");
  const std::string yellow = CommandOutput("convert xc:yellow -format '%[pixel:p{0,0}] ' info:");

  const std::string extracted = dir.Path("page1.tif");
  // Page numbers start at 0, so page 1 of red, lime, blue is lime.
  ASSERT_TRUE(ExtractTIFFImageFile(three, extracted, 1));
  EXPECT_EQ(PageColours(extracted), lime);
  // Page 3 lies one past the end; the call fails and must not leave an empty output behind.
  EXPECT_FALSE(ExtractTIFFImageFile(three, dir.Path("none.tif"), 3));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("none.tif")));

  const std::string inserted = dir.Path("four.tif");
  // The new page takes index 1 and pushes lime and blue back; the result is the page count of the
  // new file.
  EXPECT_EQ(InsertTIFFImageFile(three, one, inserted, 1), 4);
  EXPECT_EQ(PageColours(inserted), red + yellow + lime + blue);

  // Edits the file in place and returns the pages left. It comes after the extraction and
  // insertion because those need all three pages.
  EXPECT_EQ(DeleteTIFFIm(three, 1), 2);
  EXPECT_EQ(PageColours(three), red + blue);
  EXPECT_EQ(RunShell("tiffinfo " + Quote(three) + " >/dev/null 2>&1"), 0);
  // Both indexes refer to the numbering before the call: 0 is red and 3 is blue. Were they applied
  // one after the other, 3 would be out of range once page 0 had gone.
  EXPECT_EQ(DeleteTIFFImGroup(inserted, {0, 3}), 2);
  EXPECT_EQ(PageColours(inserted), yellow + lime);

  // Not TIFF: nothing changes.
  const std::string text = dir.File("text.tif", Text("not a tiff file at all"));
  // 0 reports that nothing was edited, and the bytes are compared to prove it.
  EXPECT_EQ(DeleteTIFFIm(text, 0), 0);
  EXPECT_EQ(ReadFileBytes(text), Text("not a tiff file at all"));
}

TEST(FormatUtils, LosslessJpegTransformsMatchJpegtran) {
  for (const char* tool : {"convert", "jpegtran", "djpeg"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  TempFolder dir;
  const std::string jpg = dir.Path("a.jpg");
  // Both sides are multiples of 16, so there are no partial blocks at the edges, which a lossless
  // turn could not move cleanly.
  ASSERT_TRUE(Magick("-size 64x48 gradient:red-blue -quality 80", jpg));
  // Comparing decoded pixels instead of files leaves room for differences in headers and entropy
  // coding.
  auto decoded = [](const std::string& file) { return CommandOutput("djpeg -ppm " + Quote(file)); };
  auto jpegtran = [&](const std::string& how) { return CommandOutput("jpegtran " + how + " " + Quote(jpg) + " | djpeg -ppm"); };
  // Angles here run counterclockwise while jpegtran turns clockwise, so 90 matches its 270, and
  // -90 and 270 are the same turn.
  const struct {
    int32_t angle;
    const char* reference;
  } turns[] = {{90, "-rotate 270"}, {-90, "-rotate 90"}, {270, "-rotate 90"}, {180, "-rotate 180"}};
  for (const auto& t : turns) {
    SCOPED_TRACE(t.angle);
    const std::string out = dir.Path("turned.jpg");
    ASSERT_TRUE(JpegLosslessTransform(jpg, out, t.angle, false));
    // Comparing inside EXPECT_TRUE keeps a failure from printing whole binary pictures.
    EXPECT_TRUE(decoded(out) == jpegtran(t.reference));
  }
  // Flips use the same parameter as the angles, which is why a number that is neither, such as 45
  // below, has to be refused.
  ASSERT_TRUE(JpegLosslessTransform(jpg, dir.Path("flip.jpg"), fdVertical, false));
  EXPECT_TRUE(decoded(dir.Path("flip.jpg")) == jpegtran("-flip vertical"));
  ASSERT_TRUE(JpegLosslessTransform(jpg, dir.Path("flip.jpg"), fdHorizontal, false));
  EXPECT_TRUE(decoded(dir.Path("flip.jpg")) == jpegtran("-flip horizontal"));
  EXPECT_FALSE(JpegLosslessTransform(jpg, dir.Path("odd.jpg"), 45, false));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("odd.jpg")));

  // In place, and refused on a read-only file unless asked.
  const std::string expected = jpegtran("-rotate 180");
  // The reference was taken just before this call, because jpegtran reads the same file that is
  // rewritten here.
  ASSERT_TRUE(JpegLosslessTransform2(jpg, 180, false));
  EXPECT_TRUE(decoded(jpg) == expected);
  const size_t files = FilesIn(dir.Root());
  ASSERT_EQ(::chmod(jpg.c_str(), 0444), 0);
  const Bytes before = ReadFileBytes(jpg);
  // Without the fourth argument a read-only file is refused and keeps its bytes; with it, the call
  // below goes ahead.
  EXPECT_FALSE(JpegLosslessTransform2(jpg, fdVertical, false));
  EXPECT_EQ(ReadFileBytes(jpg), before);
  EXPECT_TRUE(JpegLosslessTransform2(jpg, jtVertFlip, false, true));
  struct stat st {};
  ASSERT_EQ(::stat(jpg.c_str(), &st), 0);
  // The file was replaced and is still read-only: the override must not leave it writable.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(FilesIn(dir.Root()), files);

  // A file that is not JPEG stays as it was, with nothing left beside it.
  const std::string text = dir.File("text.jpg", Text("no jpeg here"));
  EXPECT_FALSE(JpegLosslessTransform2(text, 90, false));
  EXPECT_EQ(ReadFileBytes(text), Text("no jpeg here"));
  // The one extra file is text.jpg itself.
  EXPECT_EQ(FilesIn(dir.Root()), files + 1);

  const std::string q = dir.Path("q.jpg");
  ASSERT_TRUE(Magick("-size 32x32 gradient: -quality 75", q));
  // A JPEG does not store the quality it was saved with, so the value is an estimate and gets two
  // points of slack.
  EXPECT_NEAR(IECalcJpegFileQuality(q), 75, 2);
}

TEST(FormatUtils, CmykPixelsByFormulaAndByProfile) {
  TIEGlobalSettings& g = IEGlobalSettings();
  // The profile switch is global. The checks here are all EXPECT, which carry on after a failure,
  // so the last line is reached and puts the old value back.
  const bool kept = g.UseCMYKProfile;
  g.UseCMYKProfile = false;
  // Components are stored inverted, with 255 meaning no ink. The largest channel becomes k and the
  // others are scaled by it: for (200, 100, 50) k is 200, m is 100 * 255 / 200 = 127 and y is 50 *
  // 255 / 200 = 63, both cut down.
  const struct {
    TRGB rgb;
    TCMYK cmyk;
  } pairs[] = {
      {CreateRGB(255, 255, 255), {255, 255, 255, 255}},
      {CreateRGB(0, 0, 0), {255, 255, 255, 0}},
      {CreateRGB(200, 100, 50), {255, 127, 63, 200}},
  };
  for (const auto& p : pairs) {
    const TCMYK c = IERGB2CMYK(p.rgb);
    EXPECT_EQ(std::vector<int>({c.c, c.m, c.y, c.k}), std::vector<int>({p.cmyk.c, p.cmyk.m, p.cmyk.y, p.cmyk.k}));
  }
  EXPECT_EQ(IECMYK2RGB({255, 255, 255, 255}), CreateRGB(255, 255, 255));
  EXPECT_EQ(IECMYK2RGB({128, 255, 0, 255}), CreateRGB(128, 255, 0));
  // Weights move each pixel part of the way.
  const TCMYK row[2] = {{255, 255, 255, 255}, {255, 255, 255, 255}};
  TRGB out[2] = {CreateRGB(0, 0, 0), CreateRGB(0, 0, 0)};
  // Half of the full weight 262144 moves black halfway to white, 127.5 cut to 127; a weight of 0
  // leaves the target pixel alone.
  const int32_t weights[2] = {131072, 0};
  IECMYK2RGBROW(row, out, 2, weights);
  EXPECT_EQ(out[0], CreateRGB(127, 127, 127));
  EXPECT_EQ(out[1], CreateRGB(0, 0, 0));
  // Through the built-in profiles: white and black stay close to themselves.
  g.UseCMYKProfile = true;
  const TRGB white = IECMYK2RGB({255, 255, 255, 255});
  // The result depends on the profile conversion, so only loose bounds are checked.
  EXPECT_GE(std::min({white.r, white.g, white.b}), 240);
  const TRGB dark = IECMYK2RGB({0, 0, 0, 0});
  EXPECT_LE(std::max({dark.r, dark.g, dark.b}), 60);
  g.UseCMYKProfile = kept;
}

TEST(FormatUtils, RowConversionsOfTheCodecs) {
  // Sixteen-bit samples are little endian and keep their high byte, so 34 12 becomes 0x12; the
  // swapped variant has the high byte first. Going to grey, blue 50, green 200, red 100 gives 167,
  // where Rec. 601 weights would give 153. In the six-channel row 0 means no ink, the reverse of
  // TCMYK, and the last two channels do not affect the result.
  const struct {
    const char* name;
    TIECMSColorSpace from;
    Bytes input;
    TIECMSColorSpace to;
    Bytes expected;
  } cases[] = {
      {"rgb", iecmsRGB, B({1, 2, 3}), iecmsBGR, B({3, 2, 1})},
      {"bgr copy", iecmsBGR, B({1, 2, 3}), iecmsBGR, B({1, 2, 3})},
      {"gray8", iecmsGray8, B({77}), iecmsBGR, B({77, 77, 77})},
      {"gray16", iecmsGray16, B({0x34, 0x12}), iecmsBGR, B({0x12, 0x12, 0x12})},
      {"rgb48", iecmsRGB48, B({0x00, 0x10, 0x00, 0x20, 0x00, 0x30}), iecmsBGR, B({0x30, 0x20, 0x10})},
      {"rgb48 swapped", iecmsRGB48_SE, B({0x10, 0x00, 0x20, 0x00, 0x30, 0x00}), iecmsBGR, B({0x30, 0x20, 0x10})},
      {"ycbcr grey", iecmsYCBCR, B({128, 128, 128}), iecmsBGR, B({128, 128, 128})},
      {"ycbcr red", iecmsYCBCR, B({76, 85, 255}), iecmsBGR, B({0, 0, 254})},
      {"to gray8", iecmsBGR, B({50, 200, 100}), iecmsGray8, B({167})},
      {"to gray16", iecmsBGR, B({50, 200, 100}), iecmsGray16, B({0, 167})},
      {"cmyk6", iecmsCMYK6, B({0, 0, 0, 0, 9, 9}), iecmsBGR, B({255, 255, 255})},
      {"no such pair", iecmsGray8, B({77}), iecmsGray16, B({0xEE, 0xEE})},
  };
  TIEGlobalSettings& g = IEGlobalSettings();
  const bool kept = g.UseCMYKProfile;
  // With profiles off the CMYK case follows the plain formula and has an exact answer.
  g.UseCMYKProfile = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filling with 0xEE reveals bytes that were never written; the unsupported pair expects
    // exactly this filler back.
    Bytes out(c.expected.size(), 0xEE);
    IEDefaultConvertColorFunction(c.input.data(), c.from, out.data(), c.to, 1, nullptr);
    EXPECT_EQ(out, c.expected);
  }
  g.UseCMYKProfile = kept;
  // CIELab there and back stays within a step.
  const Bytes bgr = B({40, 160, 220});
  Bytes lab(3), back(3);
  IEDefaultConvertColorFunction(bgr.data(), iecmsBGR, lab.data(), iecmsCIELab, 1, nullptr);
  IEDefaultConvertColorFunction(lab.data(), iecmsCIELab, back.data(), iecmsBGR, 1, nullptr);
  // Rounding Lab to eight bits loses a little, so each channel may be off by up to three.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], bgr[i], 3) << i;
}

TEST(FormatUtils, SquarePixelsAndMetadataKinds) {
  // The longer side stays and the other is scaled by the ratio of resolutions: 50 * 100 / 200 = 25
  // rows at 100 dpi, and 40 * 50 / 100 = 20 columns at 50 dpi.
  const struct {
    int32_t width, height, dpiX, dpiY;
    int32_t newWidth, newHeight, newDpi;
  } cases[] = {
      {100, 50, 100, 200, 100, 25, 100},  // wider than high: the height follows
      {40, 80, 100, 50, 20, 80, 50},      // higher than wide: the width follows
      {30, 30, 72, 72, 30, 30, 72},       // square already: nothing
  };
  for (const auto& c : cases) {
    for (bool filtered : {false, true}) {
      SCOPED_TRACE(std::to_string(c.width) + (filtered ? " filtered" : ""));
      TIEBitmap b(c.width, c.height, ie8g);
      // Asking for the alpha channel creates it, so the check further down can tell whether it
      // survives the resize.
      b.GetAlphaChannel();
      TIOParams p;
      p.SetWidth(c.width);
      p.SetHeight(c.height);
      p.SetDpiX(c.dpiX);
      p.SetDpiY(c.dpiY);
      IEAdjustDPI(b, p, filtered);
      EXPECT_EQ(b.Width(), c.newWidth);
      EXPECT_EQ(b.Height(), c.newHeight);
      EXPECT_EQ(p.Width(), c.newWidth);
      EXPECT_EQ(p.DpiX(), c.newDpi);
      EXPECT_EQ(p.DpiY(), c.newDpi);
      EXPECT_TRUE(b.HasAlphaChannel());
      // A filtered resize turns 8-bit grey into 24-bit colour and a plain one keeps the format.
      // Square pixels are left out because no resize takes place.
      if (c.dpiX != c.dpiY) {
        EXPECT_EQ(b.PixelFormat(), filtered ? ie24RGB : ie8g);
      }
    }
  }
  // The answer depends on the extension alone, as none of these files exist.
  EXPECT_EQ(IEFileTypeSupportsInfo("photo.JPG"),
            TIEMetaInfoItems(ierAnnotations | ierEXIF | ierICC | ierIPTC | ierJPEGMarkers | ierXMP));
  EXPECT_EQ(IEFileTypeSupportsInfo("scan.dcm"), TIEMetaInfoItems(ierDicomTags));
  EXPECT_EQ(IEFileTypeSupportsInfo("a.png"), TIEMetaInfoItems(ierOtherTextMeta));
}

TEST(FormatUtils, OptimisedGifKeepsItsFramesAndCropsWhatChanged) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempFolder dir;
  const std::string in = dir.Path("in.gif"), out = dir.Path("out.gif");
  // Frame 2 adds a blue block; frame 3 changes only pixel (0, 0).
  ASSERT_TRUE(Magick("-size 24x16 xc:red \\( +clone -fill blue -draw 'rectangle 10,5 13,7' \\) "
                     "\\( +clone -fill lime -draw 'point 0,0' \\) -set delay 10",
                     in));
  ASSERT_TRUE(IEOptimizeGIF(in, out));
  // The blue block covers columns 10 to 13 and rows 5 to 7, which makes the second frame 4 x 3 at
  // offset 10, 5. The first and third are expected at full size.
  EXPECT_EQ(CommandOutput("identify -format '%wx%h%X%Y ' " + Quote(out)), "24x16+0+0 4x3+10+5 24x16+0+0 ");
  // Coalescing rebuilds each full frame from the cropped ones, so the comparison is of what a
  // viewer would show.
  EXPECT_TRUE(CommandOutput("convert " + Quote(in) + " -coalesce rgb:-") ==
              CommandOutput("convert " + Quote(out) + " -coalesce rgb:-"))
      << "the frames look different";
  // A missing input raises an exception, and the output must not have been created by then.
  EXPECT_ANY_THROW(IEOptimizeGIF(dir.Path("missing.gif"), dir.Path("never.gif")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("never.gif")));
}

TEST(FormatUtils, IconFileOfSeveralImagesAndKnownFilesInAFolder) {
  if (!HaveTool("identify")) GTEST_SKIP() << "ImageMagick is not installed";
  TempFolder dir;
  TIEBitmap small(16, 16, ie24RGB), large(32, 32, ie24RGB);
  small.Fill(CreateRGB(255, 0, 0));
  large.Fill(CreateRGB(0, 0, 255));
  const std::string ico = dir.Path("two.ico");
  // The images go in by pointer, the bitmaps stay with the test, and the file keeps the order
  // given.
  IEWriteICOImages(ico, {&small, &large});
  EXPECT_EQ(CommandOutput("identify -format '%wx%h ' " + Quote(ico)), "16x16 32x32 ");
  dir.File("b.jpg", Text("x"));
  dir.File("notes.txt", Text("x"));
  std::filesystem::create_directory(dir.Path("sub.png"));
  // Files count by name, so b.jpg is included although it holds one letter. The text file has no
  // known format, and the folder called sub.png is not a file.
  EXPECT_EQ(IEFindNumberWithKnownFormat(dir.Root(), false), 2);  // two.ico, b.jpg
}

}  // namespace
