// CSV (".csv", read and write, found by extension only), and the parser
// the text clipboard format shares.  Files are read and written with one
// set of conventions: "," separates values, '"' quotes them, "." is the
// decimal separator; without a byte-order mark a file is windows-1252.
#pragma once

#include "formats/spreadsheet/core/SpreadSheetFormats.h"

#include <optional>

class TEncoding;

struct TdxSpreadSheetCSVFormatExportSettings {
  bool AlignColumns = false;
  bool QuoteStringValues = true;
  bool UseDisplayValues = true;
};

struct TdxSpreadSheetCSVFormatSettings {
  const TEncoding* Encoding = nullptr;  // nullptr: windows-1252
  char16_t ValueSeparator = u',';
  char16_t Quote = u'"';
  TdxSpreadSheetCSVFormatExportSettings Export;
  // Reading: a text the writer's encoding cannot hold makes the writer
  // switch to UTF-8 with a byte-order mark, so no character is lost.
};

// The process-wide defaults every CSV reader and writer copies.
const TdxSpreadSheetCSVFormatSettings& CSVFormatSettings();

// Splits text into lines and values; the callbacks see each value (nullopt
// for an empty one) and whether it was quoted.
// The longest text a cell read from CSV holds; the rest of a longer value is left out.
constexpr size_t kMaxCSVCellLength = 32767;

class TdxSpreadSheetCSVCustomParser {
 public:
  explicit TdxSpreadSheetCSVCustomParser(const TdxSpreadSheetCSVFormatSettings& settings) : settings_(settings) {}
  virtual ~TdxSpreadSheetCSVCustomParser() = default;
  void Parse(std::u16string_view text);

 protected:
  virtual void DoBeginLine() {}
  virtual void DoEndLine() {}
  virtual void DoValue(std::optional<std::u16string_view> value, bool quoted) = 0;

 private:
  void EndValue(bool atSeparator);
  void SkipQuoted();
  TdxSpreadSheetCSVFormatSettings settings_;
  std::u16string_view text_;
  size_t pos_ = 0, valueStart_ = 0;
  bool valueContainsQuote_ = false;
  std::u16string scratch_;
};

// Reads the text into the sheet from (row, column) on; values are typed as
// the workbook's text-to-value conversion gives unless quoted.
void dxReadCSVTextIntoSheet(std::u16string_view text, TdxSpreadSheetTableView& sheet,
                            const TdxSpreadSheetCSVFormatSettings& settings, int row = 0, int column = 0);
// The sheet's area as CSV text (the clipboard uses tabs and no quotes around texts).
std::u16string dxWriteSheetAsCSVText(TdxSpreadSheetTableView& sheet, TdxSpreadSheetArea area,
                                     const TdxSpreadSheetCSVFormatSettings& settings);

class TdxSpreadSheetCSVFormat : public TdxSpreadSheetCustomFormat {
 public:
  bool CanCheckByContent() const override { return false; }
  std::u16string GetDescription() const override { return u"Comma delimited"; }
  std::u16string GetExt() const override { return u".csv"; }
  std::unique_ptr<TdxSpreadSheetCustomReader> CreateReader(TdxSpreadSheet& book, TStream& stream) const override;
  std::unique_ptr<TdxSpreadSheetCustomWriter> CreateWriter(TdxSpreadSheet& book, TStream& stream) const override;
};
