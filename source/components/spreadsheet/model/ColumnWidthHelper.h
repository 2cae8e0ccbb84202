// Column widths between pixels and the files' character units, on fixed
// font metrics so that every machine converts alike: the widest digit and
// the blank of a font come from a table of the usual spreadsheet fonts
// (advance widths in ems), any other font counting as Calibri.
#pragma once

#include "components/spreadsheet/model/Styles.h"

class TdxSpreadSheetExcelColumnWidthHelper {
 public:
  TdxSpreadSheetExcelColumnWidthHelper();
  explicit TdxSpreadSheetExcelColumnWidthHelper(const TdxSpreadSheetFontHandle& font) { SetFont(font); }
  void SetFont(const TdxSpreadSheetFontHandle& font);
  // The widest of the digits 0-9, in pixels at 96 dpi (7 for Calibri 11).
  int MaxDigitWidth() const { return maxDigitWidth_; }
  // The pixel width of two blanks (an indent level is two blanks wide).
  int TwoSpacesWidth() const { return twoSpacesWidth_; }

  // Widths in characters (XLSX "width"): Trunc(((pixels - 5) / MDW × MDW + 5) / MDW × 256) / 256.
  double PixelsToWidth(int pixels) const;
  int WidthToPixels(double width) const;  // Trunc((256 × width + Trunc(128 / MDW)) / 256 × MDW)
  // Widths in 1/256 of a character (BIFF COLINFO).
  int PixelsToCharacters256(int pixels) const;
  int Characters256ToPixels(int width256) const;
  // Indents in spaces: pixels = spaces × (two blanks) / 2, rounded.
  int SpacesToPixels(int spaces) const;
  int PixelsToSpaces(int pixels) const;

 private:
  int maxDigitWidth_ = 7;
  int twoSpacesWidth_ = 6;
};
