/*
 * Brings pictures to three bytes per pixel, then turns, mirrors or recolours them. Flattening
 * comes first because the effects address pixels by that layout and refuse others. Effects leave
 * the source untouched and return their result as a separate image.
 */
#include "viewers/text/ATxImageEffects.h"

#include <QPainter>

#include <algorithm>

QImage CorrectImageToBitmap(const QImage& picture, const QColor& background) {
  if (picture.isNull()) return QImage();
  // RGB888 has no alpha, so the background could not show through and painting would change
  // nothing.
  if (picture.format() == QImage::Format_RGB888) return picture;
  QImage result(picture.size(), QImage::Format_RGB888);
  result.fill(background);
  QPainter painter(&result);
  painter.drawImage(0, 0, picture);
  return result;
}

QImage ApplyImageEffect(const QImage& image, TATViewerImageEffect effect) {
  if (image.format() != QImage::Format_RGB888) return QImage();
  const int w = image.width(), h = image.height();
  auto pixel = [](const QImage& img, int x, int y) { return img.constScanLine(y) + 3 * x; };
  // Each output row walks one source column. For a 64 x 48 picture, output pixel (0, 0) comes from
  // (0, 47) clockwise and from (63, 0) the other way.
  auto rotated = [&](bool clockwise) {
    QImage out(h, w, QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y) {
      uchar* row = out.scanLine(y);
      for (int x = 0; x < out.width(); ++x) {
        // Clockwise: new (x, y) = old (y, h - 1 - x).
        const uchar* src = clockwise ? pixel(image, y, h - 1 - x) : pixel(image, w - 1 - y, x);
        std::copy(src, src + 3, row + 3 * x);
      }
    }
    return out;
  };
  switch (effect) {
    case vieNone: return image;
    case vieRotate90: return rotated(true);
    case vieRotate270: return rotated(false);
    case vieRotate180: return image.mirrored(true, true);
    case vieFlipVertical: return image.mirrored(false, true);
    case vieFlipHorizontal: return image.mirrored(true, false);
    case vieGrayscale:
    case vieSepia:
    case vieNegative: {
      QImage out = image.copy();
      for (int y = 0; y < h; ++y) {
        // Fetched anew for each row, since QImage pads scan lines to four bytes.
        uchar* p = out.scanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
          if (effect == vieNegative) {
            p[0] = 255 - p[0];
            p[1] = 255 - p[1];
            p[2] = 255 - p[2];
            continue;
          }
          // The weights add up to 256, so white stays 255 and g cannot overflow a byte.
          const int g = (28 * p[2] + 151 * p[1] + 77 * p[0]) / 256;
          if (effect == vieGrayscale) {
            p[0] = p[1] = p[2] = static_cast<uchar>(g);
          } else {
            // Capped before the cast, which would wrap: g = 220 gives 255, 245, 220.
            p[0] = static_cast<uchar>(std::min(g + 50, 255));
            p[1] = static_cast<uchar>(std::min(g + 25, 255));
            p[2] = static_cast<uchar>(g);
          }
        }
      }
      return out;
    }
  }
  return QImage();
}
