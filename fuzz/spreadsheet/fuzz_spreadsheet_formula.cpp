// Any text (UTF-8) parses as a formula; a parsed formula prints, parses
// back, and evaluates in a small workbook.
#include "components/spreadsheet/formula/Formula.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).toStdU16String();
  TdxSpreadSheetFormulaParser parser({});
  auto formula = parser.Parse(text, 3, 3);
  if (!formula) return 0;
  std::u16string printed = FormulaAsText(*formula, 3, 3);
  if (!parser.Parse(printed, 3, 3)) __builtin_trap();  // what we print must parse again
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  book.AddSheet();
  sheet.CreateCell(0, 0).SetAsFloat(2);
  sheet.CreateCell(1, 0).SetAsSharedString(book.AddSharedString(u"text"));
  sheet.CreateCell(3, 3).SetAsFormula(formula);
  sheet.CreateCell(4, 4).SetAsFormula(formula);
  TdxSpreadSheetCalculator(book).Calculate();
  CellDisplayText(book, *sheet.FindCell(3, 3));
  return 0;
}
