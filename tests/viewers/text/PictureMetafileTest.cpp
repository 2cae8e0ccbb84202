#include "viewers/text/ATViewer.h"

#include "formats/image/metadata/IEGlobalSettings.h"
#include "platform/system/Dialogs.h"

#include "viewers/text/ATImageBox.h"
#include "viewers/text/TextTestFiles.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

QByteArray Fixture(const QString& name) {
  QFile file(QString::fromUtf8(KTV_TEST_DATA) + QStringLiteral("/metafile/") + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  return file.readAll();
}

void PutU16(QByteArray& bytes, int at, uint16_t value) {
  bytes[at] = char(value & 0xFF);
  bytes[at + 1] = char(value >> 8);
}

// The placeable header's checksum: the first ten words XORed.
void FixPlaceableChecksum(QByteArray& bytes) {
  uint16_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum ^= uint16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
  PutU16(bytes, 20, sum);
}

class PictureMetafileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ktv::platform::SetDialogs(std::make_unique<ktv::platform::ScriptedDialogs>(QStringList{}));
    viewer.resize(640, 480);
  }
  void TearDown() override { ktv::platform::SetDialogs(nullptr); }
  const QImage& Shown() const { return viewer.ImageBox()->Picture(); }

  TextFiles files;
  TATViewer viewer;
};

const QColor kNothing(0, 0, 0, 0);

}  // namespace

TEST_F(PictureMetafileTest, MetafilesShowAtTheirOwnSize) {
  // LibreOffice's drawings of office.svg (a red square on the left, a blue
  // ellipse on the right, nothing else), and a WMF without the placeable
  // header whose size is its window extent.
  struct Point {
    int x, y;
    QColor colour;
  };
  struct Case {
    const char* file;
    QSize size;
    std::vector<Point> points;
  } cases[] = {
      {"office.wmf", {356, 167}, {{83, 83, Qt::red}, {275, 83, Qt::blue}, {178, 83, kNothing}, {352, 3, kNothing}}},
      {"office.emf", {356, 167}, {{83, 83, Qt::red}, {275, 83, Qt::blue}, {178, 83, kNothing}, {352, 3, kNothing}}},
      {"plain.wmf", {200, 100}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Saved under another name: the signature decides, not the extension.
    for (const QString& name : {QString::fromLatin1(c.file), QStringLiteral("picture.bmp")}) {
      SCOPED_TRACE(name.toStdString());
      ASSERT_TRUE(viewer.Open(files.Write(name, Fixture(c.file))));
      EXPECT_EQ(viewer.Mode(), vmodeMedia);
      ASSERT_TRUE(viewer.IsImage());
      ASSERT_FALSE(viewer.ImageError()) << viewer.ImageErrorMessage().toStdString();
      EXPECT_TRUE(viewer.IsMetafile());
      EXPECT_EQ(viewer.ImageBPP(), 0);
      ASSERT_EQ(QSize(viewer.ImageWidth(), viewer.ImageHeight()), c.size);
      int drawn = 0;
      for (int y = 0; y < c.size.height(); ++y)
        for (int x = 0; x < c.size.width(); ++x) drawn += Shown().pixelColor(x, y).alpha() == 255;
      EXPECT_GT(drawn, 100);
      for (const Point& p : c.points) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        const QColor shown = Shown().pixelColor(p.x, p.y);
        EXPECT_EQ(shown.alpha(), p.colour.alpha());
        if (p.colour.alpha() == 255) {
          EXPECT_NEAR(shown.red(), p.colour.red(), 40);
          EXPECT_NEAR(shown.green(), p.colour.green(), 40);
          EXPECT_NEAR(shown.blue(), p.colour.blue(), 40);
        }
      }
    }
  }
  // An effect draws the picture over the picture colour first.
  ASSERT_TRUE(viewer.Open(files.Write("again.emf", Fixture("office.emf"))));
  ASSERT_TRUE(viewer.ImageEffect(vieRotate90));
  ASSERT_EQ(QSize(viewer.ImageWidth(), viewer.ImageHeight()), QSize(167, 356));
  EXPECT_EQ(Shown().pixelColor(163, 352), viewer.ImageColor);  // the old top right corner
  EXPECT_GT(Shown().pixelColor(83, 83).red(), 200);            // the old bottom left: the square
  // Another picture is no metafile.
  ASSERT_TRUE(QImage(4, 4, QImage::Format_RGB32).save(files.Path("p.png")));
  ASSERT_TRUE(viewer.Open(files.Path("p.png")));
  EXPECT_FALSE(viewer.ImageError());
  EXPECT_FALSE(viewer.IsMetafile());
}

TEST_F(PictureMetafileTest, AMetafileTooLargeToDrawIsDrawnSmallerInProportion) {
  // office.wmf at one unit per inch: 9414 x 4414 inches.
  QByteArray huge = Fixture("office.wmf");
  PutU16(huge, 14, 1);
  FixPlaceableChecksum(huge);
  ASSERT_TRUE(viewer.Open(files.Write("huge.wmf", huge)));
  ASSERT_FALSE(viewer.ImageError()) << viewer.ImageErrorMessage().toStdString();
  EXPECT_TRUE(viewer.IsMetafile());
  const int width = viewer.ImageWidth(), height = viewer.ImageHeight();
  // The image engine's import limits: the longer side and the pixel count.
  EXPECT_EQ(std::max(width, height), IEGlobalSettings().MaxImageEMFSize);
  EXPECT_LE(int64_t(width) * height, IEGlobalSettings().MaxImageEMFMatrixSize);
  EXPECT_NEAR(double(width) / height, 9414.0 / 4414.0, 0.01);
  EXPECT_GT(Shown().pixelColor(width * 83 / 356, height / 2).red(), 200);
}

TEST_F(PictureMetafileTest, DamagedOrSizelessMetafilesFailAsInvalidPictures) {
  const QByteArray wmf = Fixture("office.wmf"), emf = Fixture("office.emf");
  QByteArray badHeader = wmf;
  PutU16(badHeader, 22, 7);  // the metafile type after the placeable header
  QByteArray longRecord = wmf;
  PutU16(longRecord, 22 + 18, 0xFFFF);  // the first record's length in words
  QByteArray noSize = Fixture("plain.wmf");
  PutU16(noSize, 18 + 4, 0x0201);  // its window extent becomes a background colour
  struct Case {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"cut.wmf", wmf.left(wmf.size() / 2)},
      {"header.wmf", badHeader},
      {"record.wmf", longRecord},
      {"key.wmf", wmf.left(4)},
      {"nosize.wmf", noSize},
      {"cut.emf", emf.left(emf.size() - 20)},
      {"header.emf", emf.left(60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(viewer.Open(files.Write("good.wmf", wmf)));
    ASSERT_TRUE(viewer.IsMetafile());
    EXPECT_TRUE(viewer.Open(files.Write(c.name, c.bytes)));
    EXPECT_TRUE(viewer.IsImage());
    EXPECT_TRUE(viewer.ImageError());
    EXPECT_EQ(viewer.ImageErrorMessage(), "Cannot load image. Invalid or unexpected WMF/EMF image format.");
    EXPECT_EQ(viewer.ImageWidth(), 0);
    EXPECT_FALSE(viewer.IsMetafile());
  }
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
