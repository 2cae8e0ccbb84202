// The reader of one worksheet part: rows and cells (one row handler and
// its cell, value and formula handlers serve every row), columns, default
// sizes, merged cells, hyperlinks, views and panes, printing and protection.
#pragma once

#include "formats/spreadsheet/xlsx/XLSXReader.h"

class TdxXLSXConditionalFormattingHandler;

class TdxXLSXWorksheetReader : public TdxXLSXCustomDocumentReader {
 public:
  TdxXLSXWorksheetReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName, TdxSpreadSheetTableView& view);
  ~TdxXLSXWorksheetReader() override;
  TdxSpreadSheetTableView& View() { return view_; }

  // The style of an "s"/"style" index; an index outside the styles is the
  // error "The "%d" style index is invalid" (nullptr when ignored).
  const TdxCellStyleHandle* StyleAt(int index);
  int LastRowIndex = -1;

 private:
  void AddSheetDataHandlers();
  void AddColumnHandlers();
  void AddViewHandlers();
  void AddPrintHandlers();
  void AddProtectionHandler();
  // Conditional formats, comments and drawings (XlsxWorksheetObjects.cpp).
  void AddObjectHandlers();
  void AfterRead() override;
  void ReleaseObjectHandlers();
  TdxSpreadSheetTableView& view_;
  ktv::TdxXMLNodeHandler* rowHandler_ = nullptr;
  TdxXLSXConditionalFormattingHandler* conditionalFormatting_ = nullptr;
  std::u16string legacyDrawingId_;
};
