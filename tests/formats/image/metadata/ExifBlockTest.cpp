// The EXIF block around the TIFF code, with a stand-in TIFF writer and
// reader that keep a page per call.
#include "formats/image/metadata/ExifBlock.h"

#include <gtest/gtest.h>

#include "formats/image/metadata/Exif.h"
#include "formats/image/metadata/IOParams.h"

using namespace std::string_literals;

namespace {

// The stand-in "TIFF": "II*\0", then per page one letter: 'T' tags (the
// make text follows up to '|'), 'J' a thumbnail page of w x h red pixels.
class FakeTiff : public ::testing::Test {
 protected:
  void SetUp() override {
    TIEExifTiffHooks hooks;
    hooks.Write = [this](std::string& tiff, bool insertion, const TIEBitmap* bmp, TIOParams& p) {
      if (!insertion) {
        tiff = "II*\0"s + "T" + p.EXIF_Make() + "|";
        return true;
      }
      lastInsertIndex = p.TIFF_ImageIndex();
      lastCompression = p.TIFF_Compression();
      tiff += "J" + std::string(1, char(bmp->Width())) + std::string(1, char(bmp->Height()));
      return true;
    };
    hooks.Read = [](const uint8_t* d, size_t n, TIEBitmap* bmp, TIOParams& p, bool) {
      std::string s(reinterpret_cast<const char*>(d), n);
      if (s.compare(0, 4, "II*\0"s) != 0 || s.size() < 5 || s[4] != 'T') return false;
      size_t bar = s.find('|');
      if (bar == std::string::npos) return false;
      if (!bmp) {
        p.SetEXIF_Make(s.substr(5, bar - 5));
        p.SetEXIF_Orientation(6);
        return true;
      }
      if (p.TIFF_ImageIndex() != 1 || bar + 3 > s.size()) return false;
      bmp->Allocate(uint8_t(s[bar + 2]), uint8_t(s[bar + 3]), ie24RGB);
      bmp->Fill(CreateRGB(255, 0, 0));
      return true;
    };
    IESetExifTiffHooks(hooks);
  }
  void TearDown() override { IESetExifTiffHooks({}); }

  int lastInsertIndex = -1;
  TIOTIFFCompression lastCompression = ioTIFF_UNKNOWN;
};

TEST_F(FakeTiff, BlockWithAndWithoutThumbnail) {
  TIOParams p;
  p.SetEXIF_Make("Cam");
  std::string block;
  ASSERT_TRUE(SaveEXIFToStandardBuffer(p, block, true));
  EXPECT_EQ(block, "Exif\0\0II*\0TCam|"s);
  ASSERT_TRUE(SaveEXIFToStandardBuffer(p, block, false));
  EXPECT_EQ(block, "II*\0TCam|"s);

  p.EnsureEXIF_Bitmap().Allocate(4, 2, ie24RGB);
  ASSERT_TRUE(SaveEXIFToStandardBuffer(p, block, true));
  EXPECT_EQ(lastInsertIndex, 1);
  EXPECT_EQ(lastCompression, ioTIFF_OLDJPEG);

  TIOParams back;
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(block.data(), block.size(), back, true));
  EXPECT_EQ(back.EXIF_Make(), "Cam");
  EXPECT_TRUE(back.EXIF_HasEXIFData());
  ASSERT_NE(back.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(back.EXIF_Bitmap()->Width(), 2);  // turned upright by orientation 6
  EXPECT_EQ(back.EXIF_Bitmap()->Height(), 4);
}

TEST_F(FakeTiff, RefusedBlocksLeaveTheRecordAlone) {
  TIOParams p;
  p.SetEXIF_Make("Before");
  std::string noHeader = "II*\0TCam|"s;
  EXPECT_FALSE(LoadEXIFFromStandardBuffer(noHeader.data(), noHeader.size(), p, true));
  std::string damaged = "Exif\0\0II*\0TCam"s;
  EXPECT_FALSE(LoadEXIFFromStandardBuffer(damaged.data(), damaged.size(), p, true));
  EXPECT_EQ(p.EXIF_Make(), "Before");
  // Tags read but the thumbnail page fails: the fields stay, the thumbnail is empty.
  std::string tagsOnly = "Exif\0\0II*\0TCam|"s;
  ASSERT_TRUE(LoadEXIFFromStandardBuffer(tagsOnly.data(), tagsOnly.size(), p, true));
  EXPECT_EQ(p.EXIF_Make(), "Cam");
  ASSERT_NE(p.EXIF_Bitmap(), nullptr);
  EXPECT_TRUE(p.EXIF_Bitmap()->IsEmpty());
}

TEST(ExifBlock, NeedsTheTiffCode) {
  IESetExifTiffHooks({});
  TIOParams p;
  std::string block;
  EXPECT_FALSE(SaveEXIFToStandardBuffer(p, block, true));
  EXPECT_FALSE(LoadEXIFFromStandardBuffer("Exif\0\0", 6, p, true));
}

}  // namespace
