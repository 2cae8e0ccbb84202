/*
 * Turns a picture of the document into bytes and a key that an HTML page can refer to.
 * HtmlRenderImage draws any picture, or a grey frame when drawing fails, onto a transparent bitmap
 * and stores it as PNG, while HtmlScaleImage decodes and resizes a raster picture and keeps JPEG
 * as JPEG. Both end in HtmlEncodePng for PNG output. The keys start with r, s or i, so the
 * rendered, scaled and untouched forms of one picture index stay apart.
 */
#include "formats/html/export/HtmlPictures.h"

#include "components/imaging/IEBitmap.h"
#include "components/imaging/metafile/Metafile.h"
#include "formats/image/png/PNG.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <atomic>

using richedit::OfficeImageFormat;

namespace {

std::u16string Number(int32_t value) { return QString::number(value).toStdU16String(); }

QImage Placeholder(int32_t width, int32_t height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(QColor(0xF0, 0xF0, 0xF0));
  QPainter painter(&image);
  painter.setPen(QColor(0x80, 0x80, 0x80));
  // A one-pixel outline covers one column and one row more than the rectangle's size, so width 10
  // is drawn as 9 to keep the right edge in column 9.
  painter.drawRect(0, 0, width - 1, height - 1);
  return image;
}

QImage Draw(const richedit::OfficeImage& image, int32_t width, int32_t height) {
  const uint8_t* data = image.Bytes.data();
  const size_t size = image.Bytes.size();
  // The bytes are tested as well as the declared format, so a metafile labelled as something else
  // still goes to the metafile renderer. A null image tells the caller that nothing could be
  // drawn.
  if (image.RawFormat == OfficeImageFormat::Emf || image.RawFormat == OfficeImageFormat::Wmf ||
      IEMetafileKindOf(data, size) != TIEMetafileKind::None) {
    if (width <= kIEMetafileMaxSide && height <= kIEMetafileMaxSide) return IERenderMetafile(data, size, width, height);
    return {};
  }
  QImage decoded;
  if (!decoded.loadFromData(data, qsizetype(size))) return {};
  return decoded.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

bool HtmlShouldConvertImage(OfficeImageFormat format) {
  switch (format) {
    case OfficeImageFormat::None:
    case OfficeImageFormat::Emf:
    case OfficeImageFormat::Exif:
    case OfficeImageFormat::Icon:
    case OfficeImageFormat::MemoryBmp:
    case OfficeImageFormat::Wmf: return true;
    default: return false;
  }
}

std::vector<uint8_t> HtmlEncodePng(const QImage& image) {
  TIEBitmap bitmap;
  if (!bitmap.CopyFromQImage(image.convertToFormat(QImage::Format_ARGB32))) return {};
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIOParams params;
  params.UpdateBPSAndSPP(bitmap.PixelFormat());
  TMemoryStream stream;
  TIEMask mask;
  const bool alpha = bitmap.HasAlphaChannel();
  // The alpha channel travels to the PNG writer as a separate mask; an opaque bitmap passes a null
  // mask instead.
  if (alpha) bitmap.CopyToTIEMask(mask);
  WritePNGStream(stream, bitmap, params, progress, alpha ? &mask : nullptr);
  if (aborting) return {};
  return std::move(stream.Bytes());
}

TdxHtmlPublishedImage HtmlRenderImage(const richedit::OfficeImage& image, int32_t imageIndex, int32_t width,
                                      int32_t height, bool correctWidth) {
  width = std::clamp(width, 1, kIEMetafileMaxSide);
  height = std::clamp(height, 1, kIEMetafileMaxSide);
  const int32_t bitmapWidth = std::max(1, correctWidth ? width - 1 : width);
  QImage bitmap(bitmapWidth, height, QImage::Format_ARGB32);
  bitmap.fill(QColor(255, 255, 255, 0));
  QImage drawing = Draw(image, width, height);
  if (drawing.isNull()) drawing = Placeholder(width, height);
  QPainter painter(&bitmap);
  // The drawing keeps the full width, so with correctWidth its last column is cut off, not
  // squeezed in: width 100 gives a 99-pixel bitmap and, for index 3 and height 50, the key
  // r3_99x50.
  painter.drawImage(QRect(0, 0, width, height), drawing);
  painter.end();
  return {OfficeImageFormat::Png, HtmlEncodePng(bitmap),
          std::u16string(u"r") + Number(imageIndex) + u"_" + Number(bitmapWidth) + u"x" + Number(height)};
}

TdxHtmlPublishedImage HtmlScaleImage(const richedit::OfficeImage& image, int32_t imageIndex, int32_t width,
                                     int32_t height) {
  QImage decoded;
  // Bytes that Qt cannot read are passed on unchanged in their own format, under a key without a
  // size.
  if (!decoded.loadFromData(image.Bytes.data(), qsizetype(image.Bytes.size())))
    return {image.RawFormat, image.Bytes, std::u16string(u"i").append(Number(imageIndex))};
  const QImage scaled = decoded.scaled(std::max(1, width), std::max(1, height), Qt::IgnoreAspectRatio,
                                       Qt::SmoothTransformation);
  const std::u16string key = std::u16string(u"s") + Number(imageIndex) + u"_" + Number(width) + u"x" + Number(height);
  if (image.RawFormat == OfficeImageFormat::Jpeg) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (scaled.save(&buffer, "JPEG")) return {OfficeImageFormat::Jpeg, std::vector<uint8_t>(bytes.begin(), bytes.end()), key};
  }
  return {OfficeImageFormat::Png, HtmlEncodePng(scaled), key};
}
