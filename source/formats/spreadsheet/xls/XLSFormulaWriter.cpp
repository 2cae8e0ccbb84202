#include "formats/spreadsheet/xls/XLSFormulaWriter.h"

int TdxXLSFunctionsRepository::ArgumentClass(int, int) { return 4; }

uint16_t TdxXLSFormulaWriter::WriteFormula(std::vector<uint8_t>&, const TdxSpreadSheetFormula&, TdxXLSFormulaKind, int,
                                           bool, int, int, bool) {
  return 0;
}
uint16_t TdxXLSFormulaWriter::WriteFormula(std::vector<uint8_t>&, const TdxSpreadSheetCell&, int) { return 0; }
uint16_t TdxXLSFormulaWriter::WriteNameFormula(std::vector<uint8_t>&, const TdxSpreadSheetDefinedName&, bool) { return 0; }
