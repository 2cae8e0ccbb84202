// The evaluator's values and context, shared by the calculator and the
// function library (not part of the public interface).
#pragma once

#include "components/spreadsheet/formula/Formula.h"

#include <functional>
#include <memory>
#include <vector>

namespace ktv::sheet {

struct RangeRef {
  TdxSpreadSheetTableView* sheet = nullptr;
  int sheetFirst = 0, sheetLast = 0;  // 3-D references span sheets by index
  int top = 0, left = 0, bottom = 0, right = 0;
};

struct Value {
  enum class Kind : uint8_t { Blank, Number, String, Boolean, Error, Range, Array };
  Kind kind = Kind::Blank;
  double number = 0;
  bool boolean = false;
  TdxSpreadSheetFormulaErrorCode error = TdxSpreadSheetFormulaErrorCode::ecNone;
  std::u16string text;
  RangeRef range;
  std::shared_ptr<std::vector<RangeRef>> moreAreas;  // a union's areas after the first
  std::shared_ptr<std::vector<Value>> items;  // Array, row by row
  int columns = 0, rows = 0;

  static Value Num(double v) { Value x; x.kind = Kind::Number; x.number = v; return x; }
  static Value Str(std::u16string s) { Value x; x.kind = Kind::String; x.text = std::move(s); return x; }
  static Value Bool(bool b) { Value x; x.kind = Kind::Boolean; x.boolean = b; return x; }
  static Value Err(TdxSpreadSheetFormulaErrorCode e) { Value x; x.kind = Kind::Error; x.error = e; return x; }
  bool IsError() const { return kind == Kind::Error; }
};

// Thrown inside function bodies; the call gives the error as its value.
struct FormulaError {
  TdxSpreadSheetFormulaErrorCode code;
};

class Context {
 public:
  virtual ~Context() = default;
  virtual Value Eval(const TdxSpreadSheetFormulaToken& token) = 0;
  // The value of one cell, evaluating its formula first when needed.
  virtual Value CellValue(TdxSpreadSheetTableView& sheet, int row, int column) = 0;
  virtual TdxSpreadSheet& Book() = 0;
  virtual int HostRow() const = 0;
  virtual int HostColumn() const = 0;
  virtual TdxSpreadSheetTableView* HostSheet() = 0;
  // Position (0-based) of the first of count cells from (top, left) down a
  // column (vertical) or along a row whose value equals key exactly, -1 for
  // none; the engine keeps an index per vector for the calculation.
  virtual int ExactPosition(const RangeRef& start, bool vertical, int count, const Value& key) = 0;
  // Whether operators, IF and the IS functions work item by item on ranges
  // and arrays: in array formulas and in arguments of array parameters.
  virtual bool ArrayMode() const = 0;
  // The token evaluated as in an array formula (an argument that takes arrays).
  virtual Value EvalArray(const TdxSpreadSheetFormulaToken& token) = 0;
  // What the body cannot compute (a condition it does not evaluate): the
  // cell keeps the file's result where it has one.
  virtual void MarkIncomputable() = 0;
  bool Date1904() { return Book().OptionsView.DateTimeSystem == TdxSpreadSheetDateTimeSystem::dts1904; }
};

using FunctionBody = Value (*)(Context& ctx, const std::vector<TdxSpreadSheetFormulaToken>& args);
FunctionBody FunctionBodyFor(const TdxSpreadSheetFunctionInfo* info);

// Coercions that throw FormulaError.
double ToNumber(Context& ctx, const Value& v);
std::u16string ToText(Context& ctx, const Value& v);
bool ToBool(Context& ctx, const Value& v);
// A range or array reduced to one value (the top-left item); errors thrown.
Value Scalar(Context& ctx, const Value& v);
// Each item of a value (ranges cell by cell over existing cells only unless
// withBlanks); visit returns false to stop.
void ForEachItem(Context& ctx, const Value& v, bool withBlanks, const std::function<bool(const Value&)>& visit);
// -1, 0, 1 as Excel orders values (numbers < text < Booleans; text case-insensitive).
int CompareValues(const Value& a, const Value& b);
// An array or a range of more than one cell (of one sheet, one area).
bool IsMultiple(const Value& v);
// Items (row by row) of a range, an array or a single value; a range is cut
// to its sheet's used rows and columns, past which every cell is blank.
Value AsArray(Context& ctx, const Value& v);
// The array of f over the operands' items at each position: an operand of
// one row or column stands for every row or column, a position past an
// operand's size gives #N/A; f's errors become items.
Value MapItems(Context& ctx, const std::vector<Value>& operands, const std::function<Value(const std::vector<Value>&)>& f);
std::u16string NumberToText(double v);

}  // namespace ktv::sheet
