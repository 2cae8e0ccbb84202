// The conversions between QIcon and the bitmap, through one-image icons.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "formats/image/RasterTestSupport.h"
#include "formats/image/ico/IconHandles.h"

using namespace raster_test;

namespace {

// The largest products are 19 * 12 = 228 and 9 * 25 = 225, so no channel overflows. Red follows
// the column and green the row, which exposes shifted or flipped pixels; columns 0 to 3 are
// transparent.
QImage Sample() {
  QImage image(20, 10, QImage::Format_ARGB32);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) image.setPixel(x, y, qRgba(x * 12, y * 25, 90, x < 4 ? 0 : 255));
  return image;
}

}  // namespace

TEST(IconHandles, IconToStreamAndBitmap) {
  const QIcon icon(QPixmap::fromImage(Sample()));
  TMemoryStream stream;
  ASSERT_TRUE(IESaveIconToStream(stream, icon));
  const std::vector<uint8_t>& b = stream.Bytes();
  // The icon header takes 6 bytes and its single directory entry 16, so image data starts at 22.
  // The check also makes the byte indexes below valid.
  ASSERT_GT(b.size(), 22u);
  EXPECT_EQ(b[4], 1);   // one image
  EXPECT_EQ(b[6], 20);  // width
  EXPECT_EQ(b[7], 10);  // height
  EXPECT_EQ(b[8], 0);   // colour count of a 32-bit image
  EXPECT_EQ(b[12], 32);
  EXPECT_EQ(b[18], 22);  // data offset

  TIEBitmap bitmap;
  ASSERT_TRUE(IEConvertIconToBitmap(icon, bitmap, ijiaIgnore));
  ASSERT_EQ(bitmap.Width(), 20);
  ASSERT_EQ(bitmap.Height(), 10);
  ASSERT_TRUE(bitmap.HasAlphaChannel());
  const QImage image = Sample();
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      const QRgb px = image.pixel(x, y);
      ASSERT_EQ(bitmap.GetAlpha(x, y), qAlpha(px)) << x << "," << y;
      // Colour under alpha 0 need not survive the way through a pixmap, so only visible pixels are
      // compared.
      if (qAlpha(px)) {
        ASSERT_EQ(bitmap.GetPixelRGB(x, y), CreateRGB(uint8_t(qRed(px)), uint8_t(qGreen(px)), 90));
      }
    }
  EXPECT_FALSE(IEConvertIconToBitmap(QIcon(), bitmap, ijiaIgnore));
}

TEST(IconHandles, BitmapToIcon) {
  TIEBitmap bitmap = SyntheticPhoto(12, 7);
  // The row comes first here and the column second, so this is the pixel read back as (3, 2).
  bitmap.GetAlphaChannel()->GetScanLine(2)[3] = 0;
  bitmap.SyncFull();
  QIcon icon;
  IEConvertBitmapToIcon(bitmap, icon);
  ASSERT_FALSE(icon.isNull());
  // Asking for the bitmap's own size avoids scaling, which would blend neighbouring pixels.
  const QImage image = icon.pixmap(QSize(12, 7)).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(image.size(), QSize(12, 7));
  EXPECT_EQ(qAlpha(image.pixel(3, 2)), 0);
  const TRGB c = bitmap.GetPixelRGB(5, 5);
  EXPECT_EQ(image.pixel(5, 5), qRgba(c.r, c.g, c.b, 255));
}

TEST(IconHandles, FileIconAgreesWithItsBitmap) {
  ScratchDir dir;
  const std::string file = dir / "note.txt";
  WriteBytes(file, {'h', 'i'});
  // Whether the system has an icon for a text file depends on the desktop, so the test only
  // demands that both overloads agree.
  const bool hasIcon = !IEGetFileIcon(file).isNull();
  TIEBitmap bitmap;
  EXPECT_EQ(IEGetFileIcon(file, bitmap), hasIcon);
  if (hasIcon) {
    EXPECT_FALSE(bitmap.IsEmpty());
  }
}
