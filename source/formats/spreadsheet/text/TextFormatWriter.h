// The writer base of the text exports (CSV, and later TXT, HTML, XML): the
// exported area of the active sheet, the encoding and its preamble, and the
// walk over rows and cells with placeholders for missing ones.
#pragma once

#include "formats/spreadsheet/core/SpreadSheetFormats.h"

#include <map>
#include <vector>

class TEncoding;

class TdxSpreadSheetCustomTextFormatWriter : public TdxSpreadSheetCustomWriter {
 public:
  TdxSpreadSheetCustomTextFormatWriter(TdxSpreadSheet& book, TStream& stream);
  void WriteData() override;
  // Fixes the sheet and the area (clipped to the used area).
  void Initialize(TdxSpreadSheetTableView* sheet, TdxSpreadSheetArea area);
  bool SkipHiddenCells = false;
  bool AlignColumns = false;

 protected:
  virtual const TEncoding* GetEncoding() const;
  virtual void WriteHeader() {}
  virtual void WriteFooter() {}
  virtual void WriteBeginRow(int outputRow);
  virtual void WriteEndRow() {}
  // cell nullptr: an empty cell of the area
  virtual void WriteCell(int outputColumn, const TdxSpreadSheetCell* cell) = 0;
  void WriteString(std::u16string_view text);
  void WriteString(std::u16string_view text, int count);
  // Sends the text gathered so far through the encoding.
  void Flush();
  TdxSpreadSheetTableView* TableView() const { return view_; }
  // Raised by Flush when the encoding cannot hold the text (see CSV).
  struct ENotEncodable {};
  bool RequireLossless = false;
  const TEncoding* encoding_ = nullptr;

 private:
  void WriteRows();
  void WriteRow(int outputRow, const TdxSpreadSheetTableRow* row);
  TdxSpreadSheetTableView* view_ = nullptr;
  TdxSpreadSheetArea area_;
  std::map<int, int> columnRemap_;
  std::u16string pending_;
  std::vector<uint8_t> buffer_;
};
