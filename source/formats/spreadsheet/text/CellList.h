// Cell lists: lines "CELL<TAB>CONTENT[<TAB>FORMAT CODE]" that fill a
// workbook ("A1", "Sheet2!C3"; a first field that is no cell name defines a
// name; "=" starts a formula, other contents are typed as CSV values), and
// the cells' display texts in the same order.  `ktvtool sheet calc` and the
// calculation benchmark read them.
#pragma once

#include "components/spreadsheet/model/SpreadSheet.h"

#include <string>
#include <vector>

struct TdxSpreadSheetCellListEntry {
  std::u16string Name;
  TdxSpreadSheetTableView* Sheet = nullptr;
  int Row = 0, Column = 0;
};

// Adds "Sheet1" and the sheets the names give.  Raises EdxSpreadSheetError
// ("line "…": reason") for a formula that does not parse.
std::vector<TdxSpreadSheetCellListEntry> dxReadCellList(TdxSpreadSheet& book, std::u16string_view text);
// "CELL<TAB>DISPLAY TEXT" lines, one per entry, of a calculated workbook.
std::u16string dxCellListResults(const TdxSpreadSheet& book, const std::vector<TdxSpreadSheetCellListEntry>& entries);

// Dump lines: a text in double quotes with \\ \" \n \r \t escaped; a cell as
// "NAME<TAB>TYPE<TAB>VALUE<TAB>DISPLAY[<TAB>FORMULA][<TAB>format CODE]".
std::u16string dxQuotedText(std::u16string_view text);
std::u16string dxCellDumpLine(const TdxSpreadSheet& book, const TdxSpreadSheetCell& cell);
