// The PhotoCD, Dr. Halo CUT, Autodesk, GED and RLA picture classes: files
// of tests/data/picture/make_small_rasters.py against the script's own
// pixels (CUT also against ImageMagick), PhotoCD packs of ImageMagick's
// writer against its reader; headers, rotation, overview packs, gamma and
// damaged files.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "PictureReaderTestSupport.h"
#include "formats/picture/CUTGraphic.h"
#include "formats/picture/ColorManager.h"
#include "formats/picture/FileFormatList.h"
#include "formats/picture/PCDGraphic.h"
#include "formats/picture/RLAGraphic.h"

using namespace ktv::picture;
using namespace picture_test;

namespace {

const std::string kData = std::string(KTV_TEST_DATA) + "/picture/small/";

// Our decode against raw RGBA bytes: the count of differing pixels, or -1
// when the sizes differ.
int64_t DifferingFromRGBA(const QImage& decoded, const std::vector<uint8_t>& rgba, int width, int height) {
  const QImage image = decoded.convertToFormat(QImage::Format_RGBA8888);
  if (image.width() != width || image.height() != height || rgba.size() != size_t(width) * height * 4) return -1;
  int64_t differing = 0;
  for (int y = 0; y < height; ++y)
    differing += std::memcmp(image.constScanLine(y), rgba.data() + size_t(y) * width * 4, size_t(width) * 4) ? 1 : 0;
  return differing;
}

template <class Reader>
QImage LoadFile(const std::string& path, std::string& failure) {
  Reader reader;
  try {
    reader.LoadFromFile(path);
  } catch (const std::exception& e) {
    failure = e.what();
    return {};
  }
  return reader.toQImage();
}

// The mean difference of all colour samples of two images of one size.
double MeanDifference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
  if (x.size() != y.size() || x.isNull()) return 1e9;
  double sum = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int i = 0; i < x.width() * 3; ++i) sum += std::abs(x.constScanLine(row)[i] - y.constScanLine(row)[i]);
  return sum / (double(x.width()) * x.height() * 3);
}

TEST(PictureSmallReaders, ScriptFilesDecodeToTheScriptsPixels) {
  const struct {
    const char* file;
    const char* reference;
    int width, height;
  } cases[] = {
      {"halo16.cut", "halo16.rgba", 37, 21},       {"halo256.cut", "halo256.rgba", 64, 9},
      {"halo_grey.cut", "halo_grey.rgba", 33, 12}, {"cell.cel", "cell.cel.rgba", 29, 17},
      {"picture.pic", "picture.pic.rgba", 16, 5},  {"lower.ged", "lower.ged.rgba", 23, 11},
      {"upper.ged", "upper.ged.rgba", 19, 7},      {"rgb.rla", "rgb.rla.rgba", 31, 19},
      {"matte.rla", "matte.rla.rgba", 27, 14},     {"topdown.rpf", "topdown.rpf.rgba", 12, 9},
  };
  InitializePictureClasses();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Through the class registered for the extension, as the viewer loads.
    TPicture picture;
    ASSERT_NO_THROW(picture.LoadFromFile(kData + c.file));
    ASSERT_NE(picture.Graphic(), nullptr);
    const QImage image = picture.Graphic()->toQImage();
    EXPECT_EQ(DifferingFromRGBA(image, ktv_test::ReadFileBytes(kData + c.reference), c.width, c.height), 0);
  }
}

TEST(PictureSmallReaders, CUTAsImageMagickDecodesIt) {
  REQUIRE_TOOLS("convert", "identify");
  ktv_test::ScratchDir dir("ktv_picture_cut");
  for (const char* name : {"halo16.cut", "halo256.cut", "halo_grey.cut"}) {
    SCOPED_TRACE(name);
    std::string failure;
    const QImage image = LoadFile<TCUTGraphic>(kData + name, failure);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(DifferingPixels(image, MagickRGBA(dir, kData + name)), 0);
  }
}

TEST(PictureSmallReaders, CUTPaletteFileAndHeader) {
  TCUTGraphic cut;
  const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(kData + "halo16.cut");
  EXPECT_FALSE(cut.CanLoad(bytes.data(), int64_t(bytes.size())));
  cut.LoadFromFile(kData + "halo16.cut");
  EXPECT_EQ(cut.PaletteFile(), kData + "halo16.pal");
  ASSERT_NE(cut.Palette(), nullptr);
  EXPECT_EQ(cut.Palette()->palPalEntry.size(), 16u);
  EXPECT_EQ(cut.Palette()->palVersion, 0x300);
  EXPECT_EQ(cut.ImageProperties().Compression, ctRLE);

  // Read from memory there is no palette file: 256 greys.
  TCUTGraphic fromMemory;
  fromMemory.LoadFromMemory(bytes.data(), int64_t(bytes.size()), 0);
  ASSERT_NE(fromMemory.Palette(), nullptr);
  ASSERT_EQ(fromMemory.Palette()->palPalEntry.size(), 256u);
  EXPECT_EQ(fromMemory.Palette()->palPalEntry[200].peGreen, 200);

  // Palette files: the low byte of each word; at most 256 entries; an entry
  // that would cross a 512-byte block starts the next block.
  std::vector<uint8_t> pal(2048, 0);
  pal[12] = 0x2B, pal[13] = 0x01;  // highest index 299
  for (int i = 0; i < 78; ++i) pal[40 + 6 * i] = uint8_t(i), pal[41 + 6 * i] = 0x7F;
  pal[512] = 0xAA, pal[514] = 0xBB, pal[516] = 0xCC;
  const std::vector<TPaletteEntry> entries = ReadHaloPalette(pal.data(), int64_t(pal.size()));
  ASSERT_EQ(entries.size(), 256u);
  EXPECT_EQ(entries[77].peRed, 77);
  EXPECT_EQ(entries[78].peRed, 0xAA);
  EXPECT_EQ(entries[78].peGreen, 0xBB);
  EXPECT_EQ(entries[78].peBlue, 0xCC);
  // A palette file shorter than its entries gives those it holds.
  EXPECT_EQ(ReadHaloPalette(pal.data(), 40 + 6 * 5).size(), 5u);
  EXPECT_TRUE(ReadHaloPalette(pal.data(), 10).empty());

  EXPECT_EQ(LoadFailure<TCUTGraphic>({1, 0}), "Cannot load image. Invalid or unexpected CUT image format.");
  EXPECT_EQ(LoadFailure<TCUTGraphic>({0, 0, 5, 0, 0, 0, 1}), "Cannot load image. Invalid or unexpected CUT image format.");
  LoadDamagedForms<TCUTGraphic>(bytes, 7, 0x81);
}

TEST(PictureSmallReaders, AutodeskHeaderAndPalette) {
  const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(kData + "cell.cel");
  TAutodeskGraphic cel;
  EXPECT_TRUE(cel.CanLoad(bytes.data(), int64_t(bytes.size())));
  for (size_t at : {0u, 1u, 10u, 11u}) {
    std::vector<uint8_t> other = bytes;
    other[at] ^= 1;
    EXPECT_FALSE(cel.CanLoad(other.data(), int64_t(other.size()))) << at;
  }
  cel.LoadFromMemory(bytes.data(), int64_t(bytes.size()), 0);
  // The script's entry 1 has blue 63: 252.
  EXPECT_EQ(cel.Palette()->palPalEntry[1].peBlue, 252);
  EXPECT_EQ(cel.ImageProperties().Width, 29);

  const std::string message = "Cannot load image. Invalid or unexpected Autodesk image format.";
  EXPECT_EQ(LoadFailure<TAutodeskGraphic>(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 799)), message);
  std::vector<uint8_t> empty = bytes;
  empty[2] = empty[3] = 0;
  EXPECT_EQ(LoadFailure<TAutodeskGraphic>(empty), message);
  // Rows the file does not hold stay 0.
  std::vector<uint8_t> short_(bytes.begin(), bytes.begin() + 800 + 29 * 3 + 5);
  TAutodeskGraphic partial;
  partial.LoadFromMemory(short_.data(), int64_t(short_.size()), 0);
  EXPECT_EQ(partial.ScanLine(3)[4], bytes[800 + 29 * 3 + 4]);
  EXPECT_EQ(partial.ScanLine(3)[5], 0);
  EXPECT_EQ(partial.ScanLine(16)[0], 0);
  LoadDamagedForms<TAutodeskGraphic>(bytes, 11, 0x80);
}

TEST(PictureSmallReaders, GEDSignatureMarkersAndEmptyPicture) {
  const std::vector<uint8_t> lower = ktv_test::ReadFileBytes(kData + "lower.ged");
  TGEDGraphic ged;
  EXPECT_TRUE(ged.CanLoad(lower.data(), int64_t(lower.size())));
  const std::vector<uint8_t> upper = ktv_test::ReadFileBytes(kData + "upper.ged");
  EXPECT_TRUE(ged.CanLoad(upper.data(), int64_t(upper.size())));
  ged.LoadFromMemory(upper.data(), int64_t(upper.size()), 0);
  EXPECT_EQ(ged.ImageProperties().BitsPerPixel, 4);
  EXPECT_EQ(ged.ImageProperties().ColorScheme, csIndexed);

  // Each marker, and the zero byte after the signature.
  for (size_t at : {4u, 50u, 52u, 55u + 6u}) {
    std::vector<uint8_t> other = lower;
    other[at] = at == 50 ? 100 : other[at] + 1;
    SCOPED_TRACE(at);
    EXPECT_FALSE(ged.CanLoad(other.data(), int64_t(other.size())));
    if (at == 4) continue;
    // Not recognised: an empty picture, no error.
    TGEDGraphic empty;
    EXPECT_EQ(LoadFailure<TGEDGraphic>(other), "");
    empty.LoadFromMemory(other.data(), int64_t(other.size()), 0);
    EXPECT_EQ(empty.Width(), 0);
  }
  // A colour table beyond the file is refused; truncated pixels never fault.
  EXPECT_EQ(LoadFailure<TGEDGraphic>(std::vector<uint8_t>(lower.begin(), lower.begin() + 67 + 40 + 1000)),
            "Cannot load image. Invalid or unexpected GED image format.");
  LoadDamagedForms<TGEDGraphic>(lower, 9, 0x40);
}

TEST(PictureSmallReaders, RLAHeaderGammaAndRowOrder) {
  const std::vector<uint8_t> matte = ktv_test::ReadFileBytes(kData + "matte.rla");
  TRLAGraphic rla;
  EXPECT_TRUE(rla.CanLoad(matte.data(), int64_t(matte.size())));
  rla.LoadFromMemory(matte.data(), int64_t(matte.size()), 0);
  const TImageProperties& p = rla.ImageProperties();
  EXPECT_EQ(p.SamplesPerPixel, 4);
  EXPECT_EQ(p.ColorScheme, csRGBA);
  EXPECT_EQ(rla.PixelFormat(), pf32bit);
  EXPECT_FLOAT_EQ(p.FileGamma, 2.2f);
  EXPECT_TRUE(p.Options & ioUseGamma);
  EXPECT_TRUE(p.BottomUp);
  EXPECT_EQ(p.Height, 14);

  const std::vector<uint8_t> topdown = ktv_test::ReadFileBytes(kData + "topdown.rpf");
  EXPECT_TRUE(rla.CanLoad(topdown.data(), int64_t(topdown.size())));  // "RGB"
  rla.LoadFromMemory(topdown.data(), int64_t(topdown.size()), 0);
  EXPECT_FLOAT_EQ(rla.ImageProperties().FileGamma, 1.0f);  // "not a number"
  EXPECT_FALSE(rla.ImageProperties().Options & ioUseGamma);
  EXPECT_FALSE(rla.ImageProperties().BottomUp);

  // "xyz" passes the content test; the colour manager refuses its rows.
  std::vector<uint8_t> xyz = topdown;
  std::memcpy(&xyz[580], "xyz", 3);
  EXPECT_TRUE(rla.CanLoad(xyz.data(), int64_t(xyz.size())));
  EXPECT_THROW(rla.LoadFromMemory(xyz.data(), int64_t(xyz.size()), 0), EColorConversionError);
  std::memcpy(&xyz[580], "cmy", 3);
  EXPECT_FALSE(rla.CanLoad(xyz.data(), int64_t(xyz.size())));

  // Two colour channels or 16 bits: not decoded into one-byte rows.
  std::vector<uint8_t> other = topdown;
  other[21] = 2;
  EXPECT_EQ(LoadFailure<TRLAGraphic>(other), "Cannot load image. Unsupported color format in RLA file.");
  other = topdown;
  other[659] = 16;
  EXPECT_EQ(LoadFailure<TRLAGraphic>(other), "Cannot load image. Unsupported color format in RLA file.");
  // An offset table beyond the file.
  other = topdown;
  other[14] = 0x7F;
  EXPECT_EQ(LoadFailure<TRLAGraphic>(other), "Cannot load image. Invalid or unexpected RLA image format.");
  LoadDamagedForms<TRLAGraphic>(matte, 5, 0xFF);
}

TEST(PictureSmallReaders, RLAGammaIgnoresTheLocale) {
  // A locale with a decimal comma, where one is installed.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = old ? old : "C";
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C"})
    if (std::setlocale(LC_NUMERIC, name)) break;
  const struct {
    const char* text;
    float value;
  } cases[] = {{"2.2", 2.2f}, {" 1.7 ", 1.7f}, {"2,2", 1.0f}, {"abc", 1.0f}, {"", 1.0f}, {"0.45x", 1.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(ParseRLAGamma(c.text), c.value) << c.text;
  std::setlocale(LC_NUMERIC, saved.c_str());
}

class PicturePCD : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("convert", "identify");
    ASSERT_TRUE(RunTool("cd '" + dir.Path() + "' && convert rose: -resize '768x512!' x.pcd"));
    bytes = ktv_test::ReadFileBytes(dir / "x.pcd");
    ASSERT_GT(bytes.size(), 196608u + 768u * 512u * 3u / 2u);
  }
  QImage Decode(const std::vector<uint8_t>& file, uint32_t index) {
    TPCDGraphic pcd;
    pcd.LoadFromMemory(file.data(), int64_t(file.size()), index);
    return pcd.toQImage();
  }
  QImage Magick(const std::string& file) {
    const std::string png = dir / "reference.png";
    std::remove(png.c_str());
    if (!RunTool("convert '" + file + "' -depth 8 '" + png + "'")) return {};
    return QImage(QString::fromStdString(png));
  }
  ktv_test::ScratchDir dir{"ktv_picture_pcd"};
  std::vector<uint8_t> bytes;
};

TEST_F(PicturePCD, IndexZeroAndTwoAgainstImageMagick) {
  TPCDGraphic pcd;
  EXPECT_TRUE(pcd.CanLoad(bytes.data(), int64_t(bytes.size())));
  // ImageMagick's YCC transform is not the colour manager's: the pixels
  // agree in the mean, not exactly.
  const QImage small = Decode(bytes, 0);
  EXPECT_EQ(small.size(), QSize(192, 128));
  EXPECT_LT(MeanDifference(small, Magick(dir / "x.pcd[0]")), 8.0);
  const QImage base = Decode(bytes, 2);
  EXPECT_EQ(base.size(), QSize(768, 512));
  EXPECT_LT(MeanDifference(base, Magick(dir / "x.pcd")), 8.0);
  // Index 3 is the base image enlarged; indices above 5 count as 5.
  const QImage large = Decode(bytes, 3);
  EXPECT_EQ(large.size(), QSize(1536, 1024));
  EXPECT_LT(MeanDifference(large.scaled(768, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), base), 4.0);
  TPCDGraphic header;
  EXPECT_TRUE(header.ReadImageProperties(bytes.data(), int64_t(bytes.size()), 9));
  EXPECT_EQ(header.ImageProperties().Width, 6144);
  EXPECT_EQ(header.ImageProperties().Compression, ctPCDHuffmann);
  EXPECT_EQ(header.ImageProperties().ImageCount, 5u);
}

TEST_F(PicturePCD, RotationOverviewAndDamage) {
  const QImage plain = Decode(bytes, 0);
  for (uint8_t code : {1, 3, 2}) {
    SCOPED_TRACE(int(code));
    std::vector<uint8_t> turned = bytes;
    turned[3586] = uint8_t((turned[3586] & ~3) | code);
    const QImage image = Decode(turned, 0);
    if (code == 2) {
      EXPECT_EQ(image, plain);
      continue;
    }
    ASSERT_EQ(image.size(), QSize(128, 192));
    // Rotation 1: the top-left pixel is the stored top-right one.
    for (int y = 0; y < 128; y += 17)
      for (int x = 0; x < 192; x += 13) {
        const QPoint at = code == 1 ? QPoint(y, 191 - x) : QPoint(127 - y, x);
        ASSERT_EQ(image.pixel(at), plain.pixel(x, y)) << x << "," << y;
      }
  }
  // An overview pack: found and read, loaded as an empty bitmap.
  std::vector<uint8_t> overview(8192, 0);
  std::memcpy(overview.data(), "PCD_OPA", 7);
  overview[10] = 1, overview[11] = 2;
  TPCDGraphic pcd;
  EXPECT_TRUE(pcd.CanLoad(overview.data(), int64_t(overview.size())));
  EXPECT_TRUE(pcd.ReadImageProperties(overview.data(), int64_t(overview.size()), 2));
  EXPECT_EQ(pcd.ImageProperties().ImageCount, 258u);
  EXPECT_EQ(pcd.ImageProperties().Width, 192);
  pcd.LoadFromMemory(overview.data(), int64_t(overview.size()), 2);
  EXPECT_EQ(pcd.Width(), 0);

  EXPECT_FALSE(pcd.CanLoad(bytes.data(), 6144));
  EXPECT_EQ(LoadFailure<TPCDGraphic>(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6144)),
            "Cannot load image. Invalid or unexpected PCD image format.");
  // The data ends inside the image: the rows it holds are decoded.
  const size_t cut = 8192 + 3 * 192 * 10;
  const QImage part = Decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + int64_t(cut)), 0);
  ASSERT_EQ(part.size(), QSize(192, 128));
  // (the chroma of row 19 is a mean with row 20, which the data lacks)
  EXPECT_EQ(part.copy(0, 0, 192, 19), plain.copy(0, 0, 192, 19));
  for (size_t n : {7000u, 50000u, 200000u, 300000u}) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + int64_t(n));
    LoadFailure<TPCDGraphic>(prefix);
    TPCDGraphic big;
    EXPECT_NO_THROW(big.LoadFromMemory(prefix.data(), int64_t(prefix.size()), 3));
  }
}

TEST(PictureSmallReaders, PCDPlaneEnlargement) {
  // A 3 x 2 plane in a stride of 6, doubled in place.
  std::vector<uint8_t> plane(6 * 4, 0);
  const uint8_t source[2][3] = {{10, 20, 41}, {30, 0, 255}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) plane[y * 6 + x] = source[y][x];
  EnlargePCDPlane(plane.data(), 3, 2, 6);
  const uint8_t expected[4][6] = {
      {10, 15, 20, 31, 41, 41},
      {20, 15, 10, 79, 148, 148},  // (10+30+1)/2, (10+20+30+0+2)/4, ..., last two (41+255+1)/2
      {30, 15, 0, 128, 255, 255},
      {30, 15, 0, 128, 255, 255},
  };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(plane[y * 6 + x], expected[y][x]) << x << "," << y;
}

}  // namespace
