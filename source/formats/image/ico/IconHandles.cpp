/*
 * Converts between QIcon and TIEBitmap by way of a one-image icon held in memory, so that the ICO
 * reader and writer do the pixel and transparency work. One direction lays out the icon bytes by
 * hand from a Qt image and has ReadOneIcon parse them. The other has ICOWriteStream write the
 * bitmap, reads the result back the same way and wraps it in a pixmap.
 */
#include "formats/image/ico/IconHandles.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <atomic>
#include <vector>

#include "formats/image/bmp/BMPFormat.h"

using namespace bmpformat;

namespace {

constexpr int kLargeIconSide = 32;

// Pixmaps exist only inside a GUI application.
bool HaveGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

QImage IconImage(const QIcon& icon) {
  if (icon.isNull() || !HaveGuiApplication()) return {};
  const QSize large(kLargeIconSide, kLargeIconSide);
  const QList<QSize> sizes = icon.availableSizes();
  // 32 x 32 wins whenever the icon lists it or lists nothing; otherwise the first listed size is
  // taken, so 16 then 48 gives 16.
  const QSize size = sizes.isEmpty() || sizes.contains(large) ? large : sizes.first();
  // The stream writer relies on this layout: 4 bytes a pixel, colours not premultiplied by alpha.
  return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool ReadOneIcon(TMemoryStream& stream, TIEBitmap& bitmap, TInvalidJumboIconAction jumboAction) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIOParams params;
  std::unique_ptr<TIEMask> mask;
  bitmap.RemoveAlphaChannel();
  stream.SetPosition(0);
  ICOReadStream(stream, bitmap, params, false, progress, mask, false, jumboAction);
  if (aborting) return false;
  if (mask) bitmap.CopyFromTIEMask(*mask);
  return true;
}

}  // namespace

bool IESaveIconToStream(TStream& stream, const QIcon& icon) {
  const QImage image = IconImage(icon);
  if (image.isNull()) return false;
  const int32_t w = image.width(), h = image.height();
  const size_t colourRow = size_t(w) * 4, maskRow = size_t(RowBytes(uint64_t(w), 1));
  const uint32_t dataSize = uint32_t(kInfoHeaderSize + (colourRow + maskRow) * size_t(h));
  std::vector<uint8_t> out;
  PutU16(out, 0);
  PutU16(out, 1);
  PutU16(out, 1);
  // Each side has one byte here, so 256 becomes 0, which the icon format reads as 256.
  out.insert(out.end(), {uint8_t(w), uint8_t(h), 0, 0});
  PutU16(out, 1);
  PutU16(out, 32);
  PutU32(out, dataSize);
  // The image data follow the 6-byte header and one 16-byte directory entry: 6 + 16 = 22.
  PutU32(out, 22);
  TBMPInfoHeader header;
  header.Width = w;
  // An icon's header counts colour and mask rows together: 32 rows are stored as 64.
  header.Height = h * 2;
  header.BitCount = 32;
  AppendInfoHeader(out, header);
  for (int32_t y = h - 1; y >= 0; --y) {
    const uchar* row = image.constScanLine(y);
    out.insert(out.end(), row, row + colourRow);
  }
  std::vector<uint8_t> mask(maskRow);
  for (int32_t y = h - 1; y >= 0; --y) {
    std::fill(mask.begin(), mask.end(), 0);
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    // A set bit marks a fully transparent pixel, leftmost pixel in the highest bit: x = 10 sets
    // 0x20 in byte 1.
    for (int32_t x = 0; x < w; ++x)
      if (qAlpha(row[x]) == 0) mask[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
    out.insert(out.end(), mask.begin(), mask.end());
  }
  return stream.Write(out.data(), int64_t(out.size())) == int64_t(out.size());
}

bool IEConvertIconToBitmap(const QIcon& icon, TIEBitmap& bitmap, TInvalidJumboIconAction jumboAction) {
  TMemoryStream stream;
  if (!IESaveIconToStream(stream, icon)) return false;
  return ReadOneIcon(stream, bitmap, jumboAction);
}

void IEConvertBitmapToIcon(const TIEBitmap& bitmap, QIcon& icon) {
  TIEBitmap source(bitmap);
  if (source.PixelFormat() != ie24RGB && source.PixelFormat() != ie1g) source.SetPixelFormat(ie24RGB);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIOParams params;
  params.UpdateBPSAndSPP(source.PixelFormat());
  const TIOICOSize size{source.Width(), source.Height()};
  const int32_t bits = source.HasAlphaChannel() ? 32 : source.GetBitCount();
  TMemoryStream stream;
  ICOWriteStream(stream, source, params, progress, std::span(&size, 1), std::span(&bits, 1));
  TIEBitmap back;
  // On failure the caller's icon keeps its old value.
  if (aborting || !ReadOneIcon(stream, back, ijiaIgnore)) return;
  icon = QIcon(QPixmap::fromImage(back.ToQImage()));
}

QIcon IEGetFileIcon(const std::string& fileName) {
  // QFileIconProvider belongs to the widgets module, so a plain QGuiApplication is not enough
  // here.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return {};
  QFileIconProvider provider;
  return provider.icon(QFileInfo(QString::fromStdString(fileName)));
}

bool IEGetFileIcon(const std::string& fileName, TIEBitmap& bitmap) {
  const QIcon icon = IEGetFileIcon(fileName);
  if (icon.isNull()) return false;
  return IEConvertIconToBitmap(icon, bitmap, ijiaIgnore);
}
