/*
 * Resolves colour values to red, green and blue and measures a line of text. Both are free
 * functions that change no shared state; measuring goes through Qt's font metrics when a GUI
 * application exists and through an estimate from PixelSize when not.
 */
#include "components/imaging/drawing/IEDrawing.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QString>

namespace {

// The default scheme's colours of the system colour indexes 0..30 (0xRRGGBB).
constexpr uint32_t kSystemColours[] = {
    0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000, 0xB4B4B4,
    0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969,
    0xE3E3E3, 0x000000, 0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0,
};

// A point is 1/72 inch, so at 96 dpi a Size of 12 gives 16 pixels.
double PixelSize(const TIEFont& font) { return font.Height < 0 ? -font.Height : font.Size * 96.0 / 72.0; }

}  // namespace

TRGB IEColorToRGB(TColor colour) {
  if ((colour & 0xFF000000) == clSystemColor) {
    // clHighlight has index 13, so the table gives 0x0078D7: red 0, green 0x78, blue 0xD7. The
    // table keeps red uppermost, a TColor keeps it in the lowest byte, hence the opposite shifts.
    const uint32_t index = colour & 0xFF;
    const uint32_t rgb = index < std::size(kSystemColours) ? kSystemColours[index] : 0;
    return CreateRGB(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
  }
  return CreateRGB(uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16));
}

TIETextExtent IEMeasureText(const TIEFont& font, std::u16string_view text) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    const double em = PixelSize(font);
    return {0.55 * em * double(text.size()), 1.15 * em};
  }
  QFont f(QString::fromStdU16String(font.Name));
  if (font.Height < 0) f.setPixelSize(-font.Height);
  else f.setPointSizeF(font.Size > 0 ? font.Size : 1);
  f.setBold(font.Bold());
  f.setItalic(font.Italic());
  QImage canvas(100, 100, QImage::Format_RGB32);
  canvas.setDotsPerMeterX(3780);  // 96 dpi
  canvas.setDotsPerMeterY(3780);
  const QFontMetricsF metrics(f, &canvas);
  const QString line = QString::fromUtf16(text.data(), qsizetype(text.size()));
  return {metrics.horizontalAdvance(line), metrics.height()};
}
