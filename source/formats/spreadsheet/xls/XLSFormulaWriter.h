// Formula trees of the model to parsed formulas (Ptg token streams in
// reverse Polish order) for FORMULA, ARRAY, NAME and CF records.
#pragma once

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/ByteWriter.h"

#include <cstdint>
#include <vector>

// What a formula needs of the workbook writer: the EXTERNSHEET entries of
// sheets and the NAME records of defined names.
class TdxXLSFormulaWriteContext {
 public:
  virtual ~TdxXLSFormulaWriteContext() = default;
  // The EXTERNSHEET index (ixti) of a sheet, or of the sheets first to last
  // of a 3-D reference (first == last for one sheet); -1: not in this workbook.
  virtual int SheetIndex(const TdxSpreadSheetTableView* first, const TdxSpreadSheetTableView* last) = 0;
  // The 0-based NAME record of the defined name at this index of
  // DefinedNames(); -1: none was written.
  virtual int NameIndex(int definedName) = 0;
};

// Where a formula stands: cell formulas take value-class operands at the
// top level, name and conditional-format formulas reference-class ones.
enum class TdxXLSFormulaKind : uint8_t { Cell, Name, ConditionalFormat };

// The token class (bits 5-6 of a Ptg id) of each function argument.
class TdxXLSFunctionsRepository {
 public:
  // The class code of argument index (0-based) of a function id: 4 value,
  // a code with bit 8 array, any other reference; 4 for an unlisted function.
  static int ArgumentClass(int functionId, int index);
};

class TdxXLSFormulaWriter {
 public:
  // book: the workbook whose sheets and defined names the formulas name.
  TdxXLSFormulaWriter(TdxXLSFormulaWriteContext& context, const TdxSpreadSheet& book) : context_(context), book_(book) {}

  // Appends the tokens of a formula to out (array constants' values follow
  // the tokens), with the uint16 token count in front when writeSize.
  // Relative references are offsets from (anchorRow, anchorColumn);
  // absolute writes every reference without relative flags.  sheetIndex is
  // the sheet whose names the formula sees first (-1: the workbook's only).
  // Returns the token count (cce).  A formula naming an unknown function or
  // name, or one that has no token form, is written as one string token of
  // its text.
  uint16_t WriteFormula(std::vector<uint8_t>& out, const TdxSpreadSheetFormula& formula, TdxXLSFormulaKind kind,
                        int sheetIndex, bool absolute, int anchorRow = 0, int anchorColumn = 0, bool writeSize = true);
  // A cell's formula as its FORMULA record holds it (count in front),
  // relative to the cell; nothing is appended for a cell without formula.
  uint16_t WriteFormula(std::vector<uint8_t>& out, const TdxSpreadSheetCell& cell, int sheetIndex);
  // A defined name's formula, absolute, anchored at A1 of its scope.
  uint16_t WriteNameFormula(std::vector<uint8_t>& out, const TdxSpreadSheetDefinedName& name, bool writeSize = false);

 private:
  using Token = TdxSpreadSheetFormulaToken;
  // Whether every token has a token form.
  bool Writable(const Token& t) const;
  void WriteToken(const Token& t, int classCode, bool onlyArgument);
  void WriteFunction(const Token& t, int classCode);
  void WriteReference(const Token& t, int classCode);
  void WriteArea(const Token& t, int classCode);
  void WriteDefinedName(const Token& t, bool onlyArgument, int classCode);
  void WriteString(std::u16string_view text);
  void WriteArrayData(const Token& array);
  void WriteDouble(double value);
  uint8_t ClassBits(int classCode) const;
  // The ixti of a 3-D token's sheets; false when they are not in the workbook.
  bool SheetsOf(const Token& t, uint16_t& ixti);
  // The row word and the column word (with the relative flags) of a cell;
  // false when it lies outside the 65,536 x 256 grid.
  bool CellWords(const TdxFormulaCoord& row, const TdxFormulaCoord& column, bool allRows, bool allColumns,
                 uint16_t& rowWord, uint16_t& columnWord) const;

  TdxXLSFormulaWriteContext& context_;
  const TdxSpreadSheet& book_;
  ByteWriter w_;
  std::vector<const Token*> arrays_;  // array constants whose values follow the tokens
  TdxXLSFormulaKind kind_ = TdxXLSFormulaKind::Cell;
  int sheet_ = -1;
  bool absolute_ = false;
  int row_ = 0, column_ = 0;
};
