// The bitmap's exchange with QImage, apart so that programs which never
// show a bitmap do not need Qt Gui.
#include "components/imaging/IEBitmap.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>

// Copies pixel by pixel into Qt's 32-bit layout: three formats are read straight from the row, the
// others go through GetPixelRGB. An empty bitmap, or a QImage that could not be allocated, comes
// back as a null image.
QImage TIEBitmap::ToQImage() const {
  if (IsEmpty()) return QImage();
  QImage img(width_, height_, HasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (img.isNull()) return img;
  // At least 1, so that equal or reversed black and white values do not divide by zero.
  double range = double(std::max(1, whiteValue_ - blackValue_));
  for (int32_t y = 0; y < height_; ++y) {
    QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(y));
    const uint8_t* row = GetScanLine(y);
    for (int32_t x = 0; x < width_; ++x) {
      int r, g, b;
      if (format_ == ie24RGB) {
        b = row[3 * x];
        g = row[3 * x + 1];
        r = row[3 * x + 2];
      } else if (format_ == ie8g) {
        r = g = b = row[x];
      } else if (format_ == ie16g) {
        uint16_t v;
        std::memcpy(&v, row + 2 * x, 2);
        // With black 1000 and white 3000 a sample of 2000 gives 0.5, so grey 128; samples outside
        // the two values clamp to 0 or 255.
        int grey = int(std::lround(std::clamp((v - blackValue_) / range, 0.0, 1.0) * 255.0));
        r = g = b = grey;
      } else {
        const TRGB c = GetPixelRGB(x, y);
        r = c.r;
        g = c.g;
        b = c.b;
      }
      out[x] = qRgba(r, g, b, GetAlpha(x, y));
    }
  }
  return img;
}

bool TIEBitmap::CopyFromQImage(const QImage& image) {
  if (image.isNull()) return false;
  QImage src = image.convertToFormat(QImage::Format_ARGB32);
  if (!Allocate(src.width(), src.height(), ie24RGB)) return false;
  // Asked of the original image, because src is ARGB32 whatever came in and would report an alpha
  // channel every time.
  bool hasAlpha = image.hasAlphaChannel();
  TIEBitmap* a = hasAlpha ? GetAlphaChannel() : nullptr;
  if (a && !a->Allocate(width_, height_, ie8g)) return false;
  for (int32_t y = 0; y < height_; ++y) {
    const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    uint8_t* row = GetScanLine(y);
    for (int32_t x = 0; x < width_; ++x) {
      row[3 * x] = uint8_t(qBlue(in[x]));
      row[3 * x + 1] = uint8_t(qGreen(in[x]));
      row[3 * x + 2] = uint8_t(qRed(in[x]));
      if (a) a->GetScanLine(y)[x] = uint8_t(qAlpha(in[x]));
    }
  }
  if (a) SyncFull();
  return true;
}
