// Formulas: the token tree, the parser and printer of formula text, and the
// calculator that evaluates every formula of a workbook.
//
// References keep relative rows and columns as offsets from the cell that
// holds the formula, so one tree serves every cell of a shared formula and a
// moved copy refers to the cells at the same offsets.
#pragma once

#include "components/spreadsheet/model/SpreadSheet.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Operators in the order of their BIFF tokens (0x03-0x14) and unary ones after.
enum class TdxSpreadSheetFormulaOperation : uint8_t {
  foAdd, foSub, foMul, foDiv, foPower, foConcat, foLT, foLE, foEQ, foGE, foGT, foNE, foIsect, foUnion, foRange,
  foUplus, foUminus, foPercent
};

struct TdxSpreadSheetFunctionInfo;

// A row or column of a reference: an absolute index or an offset from the
// formula's cell.
struct TdxFormulaCoord {
  int Value = 0;
  bool Absolute = false;
  int Resolve(int host) const { return Absolute ? Value : host + Value; }
  bool operator==(const TdxFormulaCoord&) const = default;
};

struct TdxSpreadSheetFormulaToken {
  enum class Kind : uint8_t {
    Number, String, Boolean, Error, Missing, Reference, Area, DefinedName, UnknownName, Function, UnknownFunction,
    Operation, Parentheses, Array
  };
  Kind kind = Kind::Missing;
  double number = 0;
  bool boolean = false;
  TdxSpreadSheetFormulaErrorCode error = TdxSpreadSheetFormulaErrorCode::ecNone;
  std::u16string text;  // string literal, name, function name as written
  TdxSpreadSheetFormulaOperation operation = TdxSpreadSheetFormulaOperation::foAdd;
  const TdxSpreadSheetFunctionInfo* function = nullptr;
  // References: Reference uses row1/column1; Area both corners.
  TdxFormulaCoord row1, column1, row2, column2;
  bool wholeColumns = false, wholeRows = false;  // A:B, 1:3
  bool hasSheet = false;   // Sheet1!A1
  bool refError = false;   // #REF! in place of the reference
  std::u16string sheet1, sheet2;  // sheet2 set for 3-D references (Sheet1:Sheet3!A1)
  int arrayColumns = 0;  // Array: children row by row
  std::vector<TdxSpreadSheetFormulaToken> children;  // operands, arguments, array items
  bool operator==(const TdxSpreadSheetFormulaToken&) const = default;
  size_t Hash() const;
};

class TdxSpreadSheetFormula {
 public:
  TdxSpreadSheetFormula(TdxSpreadSheetFormulaToken root, bool isArray = false, TdxSpreadSheetArea arrayArea = {})
      : root_(std::move(root)), isArray_(isArray), arrayArea_(arrayArea) {}
  const TdxSpreadSheetFormulaToken& Root() const { return root_; }
  bool IsArray() const { return isArray_; }
  const TdxSpreadSheetArea& ArrayArea() const { return arrayArea_; }
  bool operator==(const TdxSpreadSheetFormula& o) const {
    return isArray_ == o.isArray_ && arrayArea_ == o.arrayArea_ && root_ == o.root_;
  }

 private:
  TdxSpreadSheetFormulaToken root_;
  bool isArray_;
  TdxSpreadSheetArea arrayArea_;
};

// Argument kinds of a function's parameters.
enum class TdxSpreadSheetFunctionParamKind : uint8_t { fpkValue, fpkReference, fpkArray };

struct TdxSpreadSheetFunctionInfo {
  const char16_t* Name;
  int Token;  // BIFF function id, -1 for functions BIFF writes by name
  int MinArgs, MaxArgs;  // MaxArgs -1: unlimited
  const char* ParamKinds;  // one letter per parameter, V value, R reference, A array; the last repeats
  bool Volatile;
  TdxSpreadSheetFunctionParamKind ParamKind(int index) const;
};

class TdxSpreadSheetFunctionsRepository {
 public:
  // By name, case-insensitive, without the "_xlfn." prefix; nullptr when unknown.
  static const TdxSpreadSheetFunctionInfo* GetInfoByName(std::u16string_view name);
  static const TdxSpreadSheetFunctionInfo* GetInfoByToken(int token);
};

struct TdxSpreadSheetFormulaParserError {
  std::u16string Message;
};

// Text to token tree at the given cell, under the settings.  The text may
// start with "="; unknown names and functions are kept (they give #NAME?).
// Trees are immutable and relative references are offsets, so a parser
// hands out one shared tree for formulas that differ only in their place
// (=A1*2 in B1 and =A2*2 in B2).
class TdxSpreadSheetFormulaTrees {
 public:
  // The tree kept for a formula equal to this one, else this one, kept.
  std::shared_ptr<const TdxSpreadSheetFormula> Shared(TdxSpreadSheetFormula formula);

 private:
  std::unordered_multimap<size_t, std::shared_ptr<const TdxSpreadSheetFormula>> trees_;
};

class TdxSpreadSheetFormulaParser {
 public:
  explicit TdxSpreadSheetFormulaParser(const TdxSpreadSheetFormatSettings& settings) : settings_(settings) {}
  // nullptr (and Error() set) when the text is no formula.
  std::shared_ptr<const TdxSpreadSheetFormula> Parse(std::u16string_view text, int row, int column);
  const std::u16string& Error() const { return error_; }

 private:
  TdxSpreadSheetFormatSettings settings_;
  std::u16string error_;
  TdxSpreadSheetFormulaTrees trees_;
};

// The formula's text with "=" as written at the given cell.
std::u16string FormulaAsText(const TdxSpreadSheetFormula& formula, int row, int column,
                             const TdxSpreadSheetFormatSettings& settings = {});
std::u16string TokenAsText(const TdxSpreadSheetFormulaToken& token, int row, int column,
                           const TdxSpreadSheetFormatSettings& settings = {});

// The column of "A", "AB" (0-based); -1 for no column name.  ColumnName
// and CellName are the model's (SpreadSheet.h).
int ColumnIndexFromName(std::u16string_view name);
// "B3" and "$B$3" to (row 2, column 1); false for no cell name.
bool ParseCellName(std::u16string_view text, int& row, int& column);

// A clock the tests can fix: the serial TODAY and NOW give.
class TdxSpreadSheetClock {
 public:
  static double Now();  // local time as a day serial of the 1900 system
  static void SetFixed(double serial);  // 0 restores the real clock
};

// Evaluates every formula of the workbook in dependency order and stores
// each result in its cell.  A circular reference gives #VALUE! unless
// iterative calculation is on.
class TdxSpreadSheetCalculator {
 public:
  explicit TdxSpreadSheetCalculator(TdxSpreadSheet& book) : book_(book) {}
  void Calculate();
  // Evaluates a formula tree as if it stood in the cell (used for names and tests).
  TdxSpreadSheetValue Evaluate(const TdxSpreadSheetFormula& formula, int sheet, int row, int column);

 private:
  TdxSpreadSheet& book_;
};

// The display text of a cell: its value under its number format.
std::u16string CellDisplayText(const TdxSpreadSheet& book, const TdxSpreadSheetCell& cell);
