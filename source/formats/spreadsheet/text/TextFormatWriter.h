// The writer base of the text exports (CSV, TXT, HTML, XML): the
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
  // The encoding's byte-order mark, when it has one.
  virtual void WriteEncodingPreamble();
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
  const TdxSpreadSheetArea& Area() const { return area_; }
  // Widens the area (the HTML page grows it to cover free pictures).
  void SetArea(const TdxSpreadSheetArea& area) { area_ = area; }
  // The output column of a sheet column, -1 when it is left out.
  int OutputColumn(int column) const;
  // The sheet position of the row and cell being written.
  int CurrentRow() const { return currentRow_; }
  int CurrentColumn() const { return currentColumn_; }
  const TdxSpreadSheetTableRow* CurrentRowItem() const { return currentRowItem_; }
  // Rows after the last row item are written only up to this row (the
  // bottom of a merged area, say); -1: none.
  int WriteEmptyRowsTo = -1;
  // The last row the walk writes, -1 for none.
  int LastWrittenRow() const;
  // Raised by Flush when the encoding cannot hold the text (see CSV).
  struct ENotEncodable {};
  bool RequireLossless = false;
  const TEncoding* encoding_ = nullptr;

 private:
  void WriteRows();
  void WriteRow(int outputRow, int rowIndex, const TdxSpreadSheetTableRow* row);
  TdxSpreadSheetTableView* view_ = nullptr;
  TdxSpreadSheetArea area_;
  std::map<int, int> columnRemap_;
  int currentRow_ = -1, currentColumn_ = -1;
  const TdxSpreadSheetTableRow* currentRowItem_ = nullptr;
  std::u16string pending_;
  std::vector<uint8_t> buffer_;
};
