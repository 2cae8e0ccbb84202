#include "formats/image/engine/RedorIvIO.h"

#include "formats/common/Stream.h"
#include "formats/image/engine/EngineTestSupport.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/metadata/IEGlobalSettings.h"

#include <gtest/gtest.h>

namespace {

std::string Fixture(const char* name) { return std::string(KTV_TEST_DATA) + "/metafile/" + name; }

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The global metafile background for one test.
class BackgroundSetting {
 public:
  explicit BackgroundSetting(uint32_t colour) : saved_(IEGlobalSettings().EMFBackgroundColor) {
    IEGlobalSettings().EMFBackgroundColor = colour;
  }
  ~BackgroundSetting() { IEGlobalSettings().EMFBackgroundColor = saved_; }

 private:
  uint32_t saved_;
};

TEST(MetafileImportSize, RequestedSizeThenMatrixThenSideLimit) {
  const struct {
    int32_t width, height;
    bool maintainAR;
    TIEImportSize expected;
  } cases[] = {
      {-1, -1, true, {100, 50}},      {400, -1, true, {400, 200}},     {-1, 100, true, {200, 100}},
      {400, 400, true, {400, 200}},   {400, 400, false, {400, 400}},   {20000, 20000, false, {8000, 8000}},
      {16000, -1, true, {8000, 3999}},  // 11313 x 5656 after the matrix limit, then the side limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const TIEImportSize s = IECalcImportSize(100, 50, c.width, c.height, c.maintainAR, 8000, 64000000);
    EXPECT_EQ(s.Width, c.expected.Width);
    EXPECT_EQ(s.Height, c.expected.Height);
  }
}

TEST(MetafileImport, LoadsAtItsOwnSizeWithTransparentGround) {
  for (const char* file : {"office.emf", "office.wmf"}) {
    SCOPED_TRACE(file);
    TRedorIvIO io;
    ASSERT_TRUE(io.LoadFromFile(Fixture(file), true)) << io.LastError();
    const TIEBitmap& b = *io.IEBitmap();
    EXPECT_EQ(io.Params().FileType(), std::string(file).ends_with("emf") ? ioEMF : ioWMF);
    EXPECT_EQ(b.Width(), 356);
    EXPECT_EQ(b.Height(), 167);
    EXPECT_EQ(b.PixelFormat(), ie24RGB);
    EXPECT_EQ(io.Params().DpiX(), IEGlobalSettings().DefaultDpiX);
    EXPECT_EQ(io.Params().ImageCount(), 1);
    ASSERT_TRUE(b.HasAlphaChannel());
    TIEBitmap& alpha = *const_cast<TIEBitmap&>(b).GetAlphaChannel();
    EXPECT_EQ(alpha.GetScanLine(3)[352], 0);   // beside the ellipse
    EXPECT_EQ(alpha.GetScanLine(83)[178], 0);  // between the shapes
    EXPECT_EQ(alpha.GetScanLine(83)[83], 255);
    const uint8_t* square = b.GetScanLine(83) + 3 * 83;  // BGR
    EXPECT_GT(square[2], 200);
    EXPECT_LT(square[0], 60);
  }
}

TEST(MetafileImport, AGlobalBackgroundFillsInsteadOfAlpha) {
  BackgroundSetting green(0x0000FF00);
  TRedorIvIO io;
  ASSERT_TRUE(io.LoadFromFile(Fixture("office.emf"), true)) << io.LastError();
  const TIEBitmap& b = *io.IEBitmap();
  EXPECT_FALSE(b.HasAlphaChannel());
  const uint8_t* corner = b.GetScanLine(3) + 3 * 352;
  EXPECT_EQ(corner[0], 0);
  EXPECT_EQ(corner[1], 255);
  EXPECT_EQ(corner[2], 0);
}

TEST(MetafileImport, StreamLoadTakesTheLoadToWidth) {
  TMemoryStream s(ReadAll(Fixture("office.emf")));
  TRedorIvIO io;
  io.Params().SetLoadToWidth(200);
  ASSERT_TRUE(io.LoadFromStream(s)) << io.LastError();
  EXPECT_EQ(io.IEBitmap()->Width(), 200);
  EXPECT_EQ(io.IEBitmap()->Height(), 93);
  EXPECT_EQ(io.Params().FileName(), u"");
}

TEST(MetafileImport, DamagedFilesFailWithTheReason) {
  TempFolder dir;
  Bytes emf = ReadAll(Fixture("office.emf"));
  emf.resize(emf.size() / 2);
  TRedorIvIO io;
  EXPECT_FALSE(io.LoadFromFile(dir.File("half.emf", emf), ioEMF));
  EXPECT_NE(io.LastError().find("EMF"), std::string::npos) << io.LastError();
  EXPECT_FALSE(io.ImportMetafile(ReadAll(Fixture("office.emf")), 0, 0, true, kIENoColour, true));
}

TEST(MetafileImport, MergeDrawsOverTheImageClippedToIt) {
  TIEBitmap target(100, 60, ie24RGB);
  target.Fill(CreateRGB(255, 255, 255));
  TRedorIvIO io(&target);
  io.MergeMetafile(Fixture("office.emf"), -20, 10, 120, -1);  // 120 x 56, its left edge outside
  ASSERT_FALSE(io.Aborting()) << io.LastError();
  ASSERT_EQ(target.Width(), 100);
  const uint8_t* square = target.GetScanLine(35) + 3 * 5;
  EXPECT_GT(square[2], 200);
  EXPECT_LT(square[1], 60);
  const uint8_t* above = target.GetScanLine(5) + 3 * 50;
  EXPECT_EQ(above[0], 255);
  EXPECT_EQ(above[1], 255);
}

TEST(MetafileImport, HeaderOnlyReadGivesTheSize) {
  TMemoryStream s(ReadAll(Fixture("office.wmf")));
  TRedorIvIO io;
  ASSERT_TRUE(io.ParamsFromMetaFile(s));
  EXPECT_EQ(io.Params().FileType(), ioWMF);
  EXPECT_EQ(io.Params().Width(), 356);
  EXPECT_EQ(io.Params().OriginalHeight(), 167);
}

}  // namespace
