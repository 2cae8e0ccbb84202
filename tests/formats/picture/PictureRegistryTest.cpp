// The picture holder's registry after start-up, the readers' format list
// (registration, replacement, withdrawal, the open-dialog filter), the
// sectioned progress display and reading a file into memory.
#include <gtest/gtest.h>

#include <cstring>

#include <QImage>

#include <fstream>

#include "formats/picture/FileFormatList.h"
#include "formats/picture/PictureGraphic.h"
#include "formats/picture/TIFFGraphic.h"
#include "platform/picture/Bitmap.h"
#include "support/ExternalTools.h"

using namespace ktv::picture;

namespace {

// The tests of this fixture ask the process-wide registrations, so they need the start-up
// registration first. SetUp repeats it before each test with no FinalizePictureClasses between, so
// a second InitializePictureClasses must leave the same tables as the first; the extension count
// checked below would show doubled entries.
class PictureRegistry : public ::testing::Test {
 protected:
  void SetUp() override { InitializePictureClasses(); }
};

// A lookup that finds nothing gives a null class. It is turned into text here, so that a miss can
// stand in the tables of expected names and no null pointer is read.
std::string ClassName(TGraphicClass cls) { return cls ? cls->Name : "(none)"; }

TEST_F(PictureRegistry, ExtensionsFollowTheRegistrationTable) {
  // The paths also fix how the extension is cut out: case does not matter, and a dot in a
  // directory name does not count. "a.b/c.icb" gives icb, while "dir.tga/file" has no extension at
  // all.
  const struct {
    const char* file;
    const char* cls;
  } cases[] = {
      {"x.tga", "TTargaGraphic"},   {"X.TGA", "TTargaGraphic"}, {"a.b/c.icb", "TTargaGraphic"},
      {"x.tif", "TTIFFGraphic"},    {"x.FAX", "TTIFFGraphic"},  {"x.eps", "TEPSGraphic"},
      {"x.rgb", "TSGIGraphic"},     {"x.pic", "TAutodeskGraphic"}, {"x.ged", "TGEDGraphic"},
      // The class library keeps its own extensions, the later classes gif and png.
      {"x.bmp", "TBitmap"},         {"x.dib", "TBitmap"},       {"x.ico", "TIcon"},
      {"x.emf", "TMetafile"},       {"x.jpe", "TJPEGImage"},    {"x.gif", "TGIFImage"},
      {"x.png", "TPNGImage"},       {"x.xyz", "(none)"},        {"noextension", "(none)"},
      {"dir.tga/file", "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassName(TPicture::ClassForFile(c.file)), c.cls) << c.file;
  EXPECT_EQ(TPicture::ClassForClipboardFormat(2), ClassLibraryBitmapClass());
  EXPECT_EQ(TPicture::ClassForClipboardFormat(14), MetafileClass());
}

TEST_F(PictureRegistry, FormatListLooksExtensionsUpWithoutCase) {
  TFileFormatList* list = ReaderFormatList();
  ASSERT_NE(list, nullptr);
  const TGraphicClass targa = ReaderClassByName("TTargaGraphic");
  // A whole file name, an extension with its dot and a bare extension all reach the same entry; of
  // "a.b.tga" the part after the last dot counts.
  for (const char* s : {"PICTURE.TGA", ".tga", "tga", "a.b.tga"}) EXPECT_EQ(list->GraphicFromExtension(s), targa) << s;
  EXPECT_EQ(list->GraphicFromExtension(""), nullptr);
  EXPECT_EQ(list->GraphicFromExtension("x.unknown"), nullptr);
  // The readers' own table still names its gif and png readers.
  EXPECT_EQ(ClassName(list->GraphicFromExtension("gif")), "TGIFGraphic");
  // The count covers the whole table of the readers, so adding or dropping an extension there
  // means changing this number too.
  EXPECT_EQ(list->GetExtensionList().size(), 44u);
}

TEST_F(PictureRegistry, ContentTestsFindTheTIFFReaders) {
  TFileFormatList* list = ReaderFormatList();
  // The shortest TIFF: the little-endian mark, version 42, the directory's offset 8, and at byte 8
  // a two-byte entry count of 0. That makes 10 bytes in all.
  const uint8_t tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  EXPECT_EQ(list->GraphicFromContent(tiff, sizeof tiff), TTIFFGraphic::ClassInfo());
  std::vector<uint8_t> eps(40, 0);
  // The binary EPS header with a TIFF preview: bytes 20 to 23 hold the preview's offset 30 and
  // bytes 24 to 27 its length 10. 30 + 10 is just the 40 bytes of the buffer, so the preview lies
  // inside the data.
  const uint8_t header[] = {0xC5, 0xD0, 0xD3, 0xC6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30, 0, 0, 0, 10};
  std::copy(std::begin(header), std::end(header), eps.begin());
  EXPECT_EQ(list->GraphicFromContent(eps.data(), int64_t(eps.size())), TEPSGraphic::ClassInfo());
  // The big-endian mark is right, but the version is 43 and not 42, which must be enough for all
  // content tests to turn the data down.
  const uint8_t other[] = {'M', 'M', 0, 43, 0, 0, 0, 8, 0, 0};
  EXPECT_EQ(list->GraphicFromContent(other, sizeof other), nullptr);
}

// A private list: registering, replacing and withdrawing.
class FormatList : public ::testing::Test {
 protected:
  void SetUp() override { InitializePictureClasses(); }
  // A private list withdraws its classes from the picture holder: the
  // start-up registration is made again afterwards.
  void TearDown() override {
    // The list goes first because its end withdraws classes from the picture holder. Were the
    // registration made before that, the list would take the new entries away again and later
    // tests would miss them.
    owned.reset();
    FinalizePictureClasses();
    InitializePictureClasses();
  }
  // Members are initialised in the order of their declaration, so the pointer must stay above the
  // reference bound to its object. After the reset in TearDown the reference must not be used.
  std::unique_ptr<TFileFormatList> owned = std::make_unique<TFileFormatList>();
  TFileFormatList& list = *owned;
  // Both are real reader classes that start-up has registered as well, so what the private list
  // does to them shows in the picture holder.
  TGraphicClass targa = ReaderClassByName("TTargaGraphic");
  TGraphicClass pcx = ReaderClassByName("TPCXGraphic");
};

TEST_F(FormatList, ADuplicateExtensionFailsUnlessReplaced) {
  list.RegisterFileFormat("abc", "Targa", "", FT({ftRaster}), false, targa);
  try {
    // The clash is found without regard to case, though the message quotes the extension as the
    // caller wrote it. The try block is there to compare that text, which EXPECT_THROW cannot do.
    list.RegisterFileFormat("ABC", "", "", FT({ftRaster}), false, pcx);
    FAIL() << "no failure";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "The file extension ABC is already registered.");
  }
  // Replacing within the same class changes the format type from raster to vector, but the empty
  // description leaves "Targa" in place. So the raster filter becomes empty and the vector filter
  // still has the old name, with the extension in lower case.
  list.RegisterFileFormat("ABC", "", "", FT({ftVector}), true, targa);
  EXPECT_EQ(list.GetGraphicFilter(FT({ftRaster}), fstNone, 0, nullptr), "");
  EXPECT_EQ(list.GetGraphicFilter(FT({ftVector}), fstNone, 0, nullptr), "Targa|*.abc");
  // Replacing with another class moves the extension; the emptied class goes.
  list.RegisterFileFormat("abc", "PCX", "", FT({ftRaster}), true, pcx);
  EXPECT_EQ(list.GraphicFromExtension("abc"), pcx);
  EXPECT_EQ(list.GetDescription(targa), "");
  // Registering in a private list also reaches the picture holder, and Clear has to take that
  // back.
  EXPECT_EQ(TPicture::ClassForExtension("abc"), pcx);
  list.Clear();
  EXPECT_TRUE(list.GetExtensionList().empty());
  EXPECT_NE(TPicture::ClassForExtension("abc"), pcx);
}

TEST_F(FormatList, UnregisteringOneExtensionKeepsTheClass) {
  for (const char* e : {"qa1", "qa2"}) list.RegisterFileFormat(e, "Q", "", FT({ftRaster}), false, targa);
  // With an extension and no class, that one extension goes; the class stays as long as it has
  // another, here qa2.
  list.UnregisterFileFormat("qa1", nullptr);
  EXPECT_EQ(list.GetDescription(targa), "Q");
  EXPECT_EQ(list.GraphicFromExtension("qa1"), nullptr);
  EXPECT_EQ(list.GraphicFromExtension("qa2"), targa);
  list.RegisterFileFormat("qa3", "", "", FT({ftRaster}), false, targa);
  // With a class and no extension, everything the class has in this list goes: qa2 and qa3
  // together, and the description with them.
  list.UnregisterFileFormat("", targa);
  EXPECT_TRUE(list.GetExtensionList().empty());
  EXPECT_EQ(list.GetDescription(targa), "");
  // Withdrawing the class withdrew it from the picture holder too.
  EXPECT_EQ(TPicture::ClassForExtension("tga"), nullptr);
}

TEST_F(FormatList, FilterText) {
  // zz2 comes before zz1 and Zeta before Alpha, so that registration order and sorted order
  // differ. zz1 alone has a description of its own; vv has none and falls under the "Alpha" of its
  // class.
  list.RegisterFileFormat("zz2", "Zeta", "", FT({ftRaster}), false, targa);
  list.RegisterFileFormat("zz1", "", "First zeta", FT({ftRaster}), false, targa);
  list.RegisterFileFormat("aa", "Alpha", "", FT({ftRaster}), false, pcx);
  list.RegisterFileFormat("vv", "", "", FT({ftVector}), false, pcx);
  const struct {
    // 0 means no restriction by type, so the vector extension vv appears as well. A type that
    // nothing has gives an empty text, even when the "All images" entry is asked for.
    TFormatTypes formats;
    TFilterSortType sort;
    // foCompact makes one entry per class with its extensions joined; without it there is one per
    // extension, and zz1 shows "First zeta" where zz2 falls back to "Zeta".
    TFilterOptions options;
    // A class limits the filter to its own extensions; null takes all classes.
    TGraphicClass cls;
    const char* expected;
  } cases[] = {
      {0, fstNone, foCompact | foIncludeAll | foIncludeExtension, nullptr,
       "All images|*.zz2;*.zz1;*.aa;*.vv|Zeta (*.zz2; *.zz1)|*.zz2; *.zz1|Alpha (*.aa; *.vv)|*.aa; *.vv"},
      {0, fstBoth, foCompact | foIncludeAll, nullptr,
       "All images|*.aa;*.vv;*.zz1;*.zz2|Alpha|*.aa; *.vv|Zeta|*.zz1; *.zz2"},
      {FT({ftRaster}), fstNone, foIncludeExtension, nullptr,
       "Zeta (*.zz2)|*.zz2|First zeta (*.zz1)|*.zz1|Alpha (*.aa)|*.aa"},
      {FT({ftRaster}), fstDescription, 0, nullptr, "Alpha|*.aa|First zeta|*.zz1|Zeta|*.zz2"},
      {0, fstNone, foCompact, pcx, "Alpha|*.aa; *.vv"},
      {FT({ftAnimation}), fstNone, foCompact | foIncludeAll, nullptr, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list.GetGraphicFilter(c.formats, c.sort, c.options, c.cls), c.expected) << c.expected;
}

TEST(PictureProgress, SectionsAddUpAndAssert) {
  TPictureClassGraphic graphic;
  std::vector<std::pair<TProgressStage, int>> seen;
  graphic.OnProgress = [&](TGraphic&, TProgressStage stage, uint8_t percent, bool, const TProgressRect&,
                           const std::string&) { seen.emplace_back(stage, percent); };
  try {
    graphic.StartProgressSection(50, "x");
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Start progress display first using InitProgress.");
  }
  graphic.InitProgress(10, 10);
  try {
    graphic.StepProgressSection(10, 0, 0, false);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Initialize a progress section first using StartProgressSection.");
  }
  // A size of 0 takes what is left of the enclosing section. Here nothing encloses it, so it is
  // the whole; the next section is then half of that.
  graphic.StartProgressSection(0, "all");
  graphic.StartProgressSection(50, "half");
  // Steps count in percent of the innermost section: 50% of a section that is 50% of the whole
  // gives 0.25. The next step would bring it to 130%, and the cap holds it at 0.5.
  graphic.StepProgressSection(50, 0, 1, false);  // a quarter of the whole
  EXPECT_NEAR(graphic.PercentDone(), 0.25, 1e-6);
  graphic.StepProgressSection(80, 0, 1, false);  // capped at the section's end
  EXPECT_NEAR(graphic.PercentDone(), 0.5, 1e-6);
  graphic.EndProgressSection(false);
  graphic.StartProgressSection(0, "rest");  // what is left of the enclosing one
  graphic.EndProgressSection(false);
  graphic.EndProgressSection(true);
  EXPECT_NEAR(graphic.PercentDone(), 1.0, 1e-6);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().first, TProgressStage::psStarting);
  EXPECT_EQ(seen.back(), std::make_pair(TProgressStage::psEnding, 100));
}

TEST(PictureFiles, MissingAndEmptyFilesRaiseOSError) {
  ktv_test::ScratchDir dir{"ktv_picture"};
  const std::string empty = dir / "empty.tif";
  // Opening the stream and closing it creates a file of 0 bytes.
  std::ofstream(empty).close();
  EXPECT_THROW(ReadFileBlock(empty), EOSError);
  EXPECT_THROW(ReadFileBlock(dir / "missing.tif"), EOSError);
  EXPECT_THROW(ReadFileIntoBlock(empty), EOSError);
  EXPECT_THROW(ReadFileIntoBlock(dir / "missing.tif"), EOSError);
  TTIFFGraphic tiff;
  EXPECT_THROW(tiff.LoadFromFile(empty), EOSError);
  // A small file and one read into mapped pages hold the file's bytes.
  for (size_t size : {size_t(3), size_t(9) << 20}) {
    std::vector<uint8_t> bytes(size);
    // i * 7 alone repeats every 256 bytes, so all 4096-byte pages would look alike. Adding the
    // page number makes neighbouring pages differ, and a page mapped in the wrong place is
    // noticed.
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + i / 4096);
    ktv_test::WriteFileBytes(dir / "data.bin", bytes);
    const TFileBlock block = ReadFileIntoBlock(dir / "data.bin");
    // The size must be right before the bytes are compared, or the comparison could read past the
    // block.
    ASSERT_EQ(block.size(), size);
    EXPECT_EQ(std::memcmp(block.data(), bytes.data(), size), 0);
  }
}

TEST(PictureBitmap, FormatsSizesAndDisplay) {
  TBitmap bitmap;
  EXPECT_THROW(bitmap.SetPixelFormat(pfCustom), EInvalidGraphic);
  EXPECT_THROW(bitmap.SetSize(-1, 1), EInvalidGraphic);
  bitmap.SetPixelFormat(pf4bit);
  bitmap.SetSize(3, 2);
  // Three pixels of 4 bits need 12 bits, thus 2 bytes, and rows are padded to a multiple of 4
  // bytes.
  EXPECT_EQ(bitmap.RowBytes(), 4);
  // The high half of the byte is the left pixel: 0x1F gives indices 1 and 15, whose reds in the
  // palette below are 16 and 240.
  bitmap.ScanLine(1)[0] = 0x1F;
  TLogPalette palette;
  for (int i = 0; i < 16; ++i) palette.palPalEntry.push_back({uint8_t(i * 16), 0, 0, 0});
  bitmap.SetPalette(CreatePalette(palette));
  const QImage image = bitmap.toQImage();
  EXPECT_EQ(image.pixel(0, 1), qRgb(16, 0, 0));
  EXPECT_EQ(image.pixel(1, 1), qRgb(240, 0, 0));
  // With a height of 2 the valid rows are 0 and 1.
  EXPECT_THROW(bitmap.ScanLine(2), EInvalidGraphicOperation);
  bitmap.SetSize(3, 3);  // rows kept
  EXPECT_EQ(bitmap.ScanLine(1)[0], 0x1F);
  EXPECT_EQ(bitmap.BitsPerPixel(), 4);
  // One entry more than the 256 a palette may hold: the result is null, not an exception.
  palette.palPalEntry.resize(257);
  EXPECT_EQ(CreatePalette(palette), nullptr);
}

}  // namespace
