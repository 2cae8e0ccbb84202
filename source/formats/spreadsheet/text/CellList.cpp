#include "formats/spreadsheet/text/CellList.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Utf8.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"
#include "formats/spreadsheet/text/CSVFormat.h"

#include <algorithm>

namespace {

// The cell of "A1" or "Sheet2!C3", adding the sheet; false for no cell name.
bool ListCell(TdxSpreadSheet& book, std::u16string_view name, TdxSpreadSheetTableView*& sheet, int& row, int& column) {
  std::u16string_view cellPart = name, sheetName = u"Sheet1";
  size_t bang = name.rfind(u'!');
  if (bang != std::u16string_view::npos) {
    sheetName = name.substr(0, bang);
    if (sheetName.size() >= 2 && sheetName.front() == u'\'' && sheetName.back() == u'\'')
      sheetName = sheetName.substr(1, sheetName.size() - 2);
    cellPart = name.substr(bang + 1);
  }
  if (!ParseCellName(cellPart, row, column)) return false;
  sheet = book.GetSheetByName(sheetName);
  if (!sheet) sheet = &book.AddSheet(std::u16string(sheetName));
  return true;
}

[[noreturn]] void BadLine(std::u16string_view line, const std::u16string& reason) {
  throw EdxSpreadSheetError("line \"" + dxUtf16ToUtf8(std::u16string(line)) + "\": " + dxUtf16ToUtf8(reason));
}

}  // namespace

std::vector<TdxSpreadSheetCellListEntry> dxReadCellList(TdxSpreadSheet& book, std::u16string_view text) {
  if (!book.GetSheetByName(u"Sheet1")) book.AddSheet(u"Sheet1");
  std::vector<TdxSpreadSheetCellListEntry> entries;
  entries.reserve(size_t(std::count(text.begin(), text.end(), u'\n')) + 1);
  TdxSpreadSheetCSVFormatSettings settings = CSVFormatSettings();
  settings.ValueSeparator = u'\t';
  TdxSpreadSheetFormulaParser parser(book.FormatSettings);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::u16string_view fields[3];
    size_t from = 0;
    for (int i = 0; i < 3 && from <= line.size(); ++i) {
      size_t tab = i < 2 ? line.find(u'\t', from) : std::u16string_view::npos;
      if (tab == std::u16string_view::npos) tab = line.size();
      fields[i] = line.substr(from, tab - from);
      from = tab + 1;
    }
    const std::u16string_view name = fields[0], content = fields[1], code = fields[2];
    TdxSpreadSheetCellListEntry entry;
    entry.Name = std::u16string(name);
    if (!ListCell(book, name, entry.Sheet, entry.Row, entry.Column)) {
      TdxSpreadSheetDefinedName defined;
      defined.Caption = entry.Name;
      defined.Reference = (!content.empty() && content[0] == u'=' ? u"" : u"=") + std::u16string(content);
      defined.Formula = parser.Parse(defined.Reference, 0, 0);
      if (!defined.Formula) BadLine(line, parser.Error());
      book.DefinedNames().push_back(std::move(defined));
      continue;
    }
    if (!content.empty() && content[0] == u'=') {
      auto formula = parser.Parse(content, entry.Row, entry.Column);
      if (!formula) BadLine(line, parser.Error());
      entry.Sheet->CreateCell(entry.Row, entry.Column).SetAsFormula(std::move(formula));
    } else {
      dxReadCSVTextIntoSheet(content, *entry.Sheet, settings, entry.Row, entry.Column);
    }
    if (!code.empty()) {
      TdxSpreadSheetCell& cell = entry.Sheet->CreateCell(entry.Row, entry.Column);
      cell.SetStyle(book.CellStyles().StyleWithFormat(cell.Style(), std::u16string(code)));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::u16string dxCellListResults(const TdxSpreadSheet& book, const std::vector<TdxSpreadSheetCellListEntry>& entries) {
  std::u16string out;
  out.reserve(entries.size() * 16);
  for (const auto& e : entries) {
    out += e.Name + u'\t';
    if (const TdxSpreadSheetCell* cell = e.Sheet->FindCell(e.Row, e.Column)) out += CellDisplayText(book, *cell);
    out += u'\n';
  }
  return out;
}
