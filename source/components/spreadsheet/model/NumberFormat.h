// Number format codes: the display text of a value under a format code
// (sections, conditions, colours, digits, grouping, percent, scientific,
// fractions, dates and times, text), and the conversion of typed text to a
// value (CSV, ktvtool sheet calc, VALUE).
#pragma once

#include "components/spreadsheet/model/CellValue.h"
#include "components/spreadsheet/model/Styles.h"

#include <optional>
#include <string>

struct TdxNumberFormatResult {
  std::u16string Text;
  TColor Color = clDefault;  // a section's colour, clDefault when none
};

// date1904: serials count from 1904-01-01.
TdxNumberFormatResult FormatValue(const TdxSpreadSheetValue& value, std::u16string_view code, bool date1904 = false);
// The "General" text of a number: up to 15 significant digits.
std::u16string FormatGeneralNumber(double value);
// Whether the code shows a date or time.
bool IsDateTimeFormat(std::u16string_view code);

// Day serials with the 1900 system's leap day (serial 60 is 1900-02-29).
double DateSerial(int year, int month, int day, bool date1904 = false);
void DecodeDateSerial(double serial, int& year, int& month, int& day, bool date1904 = false);

// Text typed into a cell: a number ("." decimal, "," thousands, "%", "E"),
// a date (ISO yyyy-mm-dd, m/d/yyyy), a time (h:mm[:ss] [AM/PM]), both, or
// TRUE/FALSE.  The format code is the one the value suggests ("" for none).
struct TdxTypedText {
  TdxSpreadSheetValue Value;
  std::u16string FormatCode;
  bool IsDateTime = false;
};
// With monthNames, dates that name their month in English as well ("18-Jan-2019",
// "January 18, 2019"), as formulas take text for numbers.
std::optional<TdxTypedText> TextToValue(std::u16string_view text, bool date1904 = false, bool monthNames = false);
