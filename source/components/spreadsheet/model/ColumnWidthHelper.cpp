/*
 * Turns a font's name and size into two whole-pixel measures, which the conversions between
 * pixels, character widths and indents then divide or multiply by. SetFont must run before any
 * conversion, so the default constructor calls it too. Results change with the font.
 */
#include "components/spreadsheet/model/ColumnWidthHelper.h"

#include "components/spreadsheet/model/SpreadSheet.h"

#include <algorithm>
#include <cmath>

namespace {

// Advance widths in ems of the widest digit and of the blank.
struct FontMetrics {
  const char16_t* name;
  double digit, blank;
};
// The first entry is the fallback for unlisted names, so it must stay first.
constexpr FontMetrics kMetrics[] = {
    {u"Calibri", 0.507, 0.226},         {u"Carlito", 0.507, 0.226},         {u"Arial", 0.556, 0.278},
    {u"Liberation Sans", 0.556, 0.278}, {u"Helvetica", 0.556, 0.278},       {u"Times New Roman", 0.5, 0.25},
    {u"Liberation Serif", 0.5, 0.25},   {u"Courier New", 0.6, 0.6},         {u"Liberation Mono", 0.6, 0.6},
    {u"Verdana", 0.636, 0.352},         {u"Tahoma", 0.546, 0.313},
};

}  // namespace

TdxSpreadSheetExcelColumnWidthHelper::TdxSpreadSheetExcelColumnWidthHelper() { SetFont({}); }

void TdxSpreadSheetExcelColumnWidthHelper::SetFont(const TdxSpreadSheetFontHandle& font) {
  const FontMetrics* metrics = &kMetrics[0];
  for (const auto& m : kMetrics)
    if (SameTextIgnoringCase(font.Name, m.name)) metrics = &m;
  const double emPixels = std::clamp(font.Size, 1, 409) * 96.0 / 72.0;
  // Calibri 11 gives 14.67 × 0.507 = 7.44, so 7; the floor of 1 keeps later divisions off zero.
  maxDigitWidth_ = std::max(1, int(std::lround(emPixels * metrics->digit)));
  twoSpacesWidth_ = std::max(1, int(std::lround(2 * emPixels * metrics->blank)));
}

double TdxSpreadSheetExcelColumnWidthHelper::PixelsToWidth(int pixels) const {
  const double mdw = maxDigitWidth_;
  return std::trunc(((double(pixels) - 5) / mdw * mdw + 5) / mdw * 256) / 256;
}

int TdxSpreadSheetExcelColumnWidthHelper::WidthToPixels(double width) const {
  // Written negated so that NaN also gives 0.
  if (!(width > 0)) return 0;
  width = std::min(width, 255.0);
  const int mdw = maxDigitWidth_;
  // The added term makes up for PixelsToWidth truncating: with 7-pixel digits, 64 pixels become
  // 2340/256, and (2340 + 18) / 256 × 7 gives 64 again, not 63.
  return int(std::trunc((256 * width + std::trunc(128.0 / mdw)) / 256 * mdw));
}

int TdxSpreadSheetExcelColumnWidthHelper::PixelsToCharacters256(int pixels) const {
  return int(std::lround(double(std::max(pixels, 0)) * 256 / maxDigitWidth_));
}

int TdxSpreadSheetExcelColumnWidthHelper::Characters256ToPixels(int width256) const {
  // The product is 64-bit because a large width could overflow int.
  return int(int64_t(std::max(width256, 0)) * maxDigitWidth_ / 256);
}

int TdxSpreadSheetExcelColumnWidthHelper::SpacesToPixels(int spaces) const {
  return int(std::lround(double(std::clamp(spaces, 0, 250)) * twoSpacesWidth_ / 2));
}

int TdxSpreadSheetExcelColumnWidthHelper::PixelsToSpaces(int pixels) const {
  return int(std::lround(double(std::max(pixels, 0)) * 2 / twoSpacesWidth_));
}
