/*
 * Fills a workbook from a tab-separated list of cells and turns cells back into lines of text.
 * dxReadCellList walks the text once, stores each cell as soon as its line is read, and returns
 * entries with the sheet pointer and position. dxCellListResults uses those entries to find the
 * cells again, in list order, so the sheets must outlive the entries, which do not own them.
 * dxCellDumpLine gives a fuller line for one cell, with its type, value and formula, and leaves
 * the quoting to dxQuotedText.
 */
#include "formats/spreadsheet/text/CellList.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Utf8.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"
#include "formats/spreadsheet/text/CSVFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The cell of "A1" or "Sheet2!C3", adding the sheet; false for no cell name.
bool ListCell(TdxSpreadSheet& book, std::u16string_view name, TdxSpreadSheetTableView*& sheet, int& row, int& column) {
  std::u16string_view cellPart = name, sheetName = u"Sheet1";
  // The last "!" splits the name, so a sheet name may contain one itself: "a!b!C3" is cell C3 of
  // sheet "a!b".
  size_t bang = name.rfind(u'!');
  if (bang != std::u16string_view::npos) {
    sheetName = name.substr(0, bang);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (sheetName.size() >= 2 && sheetName.front() == u'\'' && sheetName.back() == u'\'')
      sheetName = sheetName.substr(1, sheetName.size() - 2);
    cellPart = name.substr(bang + 1);
  }
  // The position is parsed before the sheet is looked up, so a line that turns out to define a
  // name adds no sheet.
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
  // ListCell would add this sheet on demand; adding it here gives even an empty list, or one of
  // names only, a sheet.
  if (!book.GetSheetByName(u"Sheet1")) book.AddSheet(u"Sheet1");
  std::vector<TdxSpreadSheetCellListEntry> entries;
  entries.reserve(size_t(std::count(text.begin(), text.end(), u'\n')) + 1);
  TdxSpreadSheetCSVFormatSettings settings = CSVFormatSettings();
  // A content field cannot hold a tab, so with this separator "a,b" stays one value instead of
  // spilling into the next column.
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
    // Fields the line lacks stay empty. For "A1<TAB>5" the second field ends at 4, from becomes 5,
    // past the size of 4, and the loop stops. The third field takes the rest of the line, further
    // tabs included.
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
      // The "=" is optional for a defined name, and the reference is parsed as seen from row 0,
      // column 0. No entry is made, so names give no line in the results.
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
    // A cell that does not exist still gets its line, with an empty text, which keeps the output
    // in step with the entries.
    if (const TdxSpreadSheetCell* cell = e.Sheet->FindCell(e.Row, e.Column)) out += CellDisplayText(book, *cell);
    out += u'\n';
  }
  return out;
}

std::u16string dxQuotedText(std::u16string_view text) {
  std::u16string out = u"\"";
  for (char16_t c : text) {
    switch (c) {
      case u'\\': out += u"\\\\"; break;
      case u'"': out += u"\\\""; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case u'\t': out += u"\\t"; break;
      default: out += c;
    }
  }
  return out + u"\"";
}

std::u16string dxCellDumpLine(const TdxSpreadSheet& book, const TdxSpreadSheetCell& cell) {
  // Indexed by the value of DataType(), so the order here must follow that enumeration.
  static const char16_t* const kTypes[] = {u"blank",    u"boolean", u"error",  u"currency", u"float",
                                           u"datetime", u"integer", u"string", u"formula"};
  const TdxSpreadSheetValue v = cell.AsValue();
  std::u16string value;
  switch (v.kind) {
    case TdxSpreadSheetValue::Kind::Blank: value = u"blank"; break;
    case TdxSpreadSheetValue::Kind::Boolean: value = v.boolean ? u"TRUE" : u"FALSE"; break;
    case TdxSpreadSheetValue::Kind::Error: value = ErrorCodeText(v.error); break;
    case TdxSpreadSheetValue::Kind::Number: {
      char text[40];
      // Seventeen significant digits tell any two doubles apart, so 0.1 shows as
      // 0.10000000000000001.
      std::snprintf(text, sizeof text, "%.17g", v.number);
      value.assign(text, text + std::strlen(text));
      break;
    }
    case TdxSpreadSheetValue::Kind::String: value = dxQuotedText(v.text); break;
  }
  const int row = cell.RowIndex(), column = cell.ColumnIndex();
  std::u16string out = CellName(row, column) + u"\t" + kTypes[size_t(cell.DataType())] + u"\t" + value + u"\t" +
                       dxQuotedText(CellDisplayText(book, cell));
  // Both trailing fields are optional; the word "format" in front of the code tells it from a
  // formula.
  if (cell.Formula()) out += u"\t" + FormulaAsText(*cell.Formula(), row, column);
  const auto& style = cell.Style();
  if (style && style->DataFormat && style->DataFormat->FormatCode != u"General")
    out += u"\tformat " + dxQuotedText(style->DataFormat->FormatCode);
  return out;
}
