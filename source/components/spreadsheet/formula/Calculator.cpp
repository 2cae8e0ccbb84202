/*
 * Computes spreadsheet formulas by walking their token trees. Calculate resets each cell's
 * CalcState and hands the formula cells to an Engine, where Run, EvaluateCell, EvaluateAt and Eval
 * work down from cell to token. References stay ranges until Scalar, ForEachItem or AsArray reads
 * them through CellValue, which first computes a formula cell that is not done yet. Errors travel
 * either as error values or as a thrown FormulaError, which the operators and function calls turn
 * back into a value. The engine's host position and array mode describe the formula being
 * evaluated at the moment and are swapped for each nested cell.
 */
#include "components/spreadsheet/formula/Evaluator.h"

#include "components/spreadsheet/model/NumberFormat.h"

#include <QDateTime>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_map>

namespace ktv::sheet {

using Token = TdxSpreadSheetFormulaToken;
using Op = TdxSpreadSheetFormulaOperation;
using Code = TdxSpreadSheetFormulaErrorCode;

namespace {

// Stages of a formula cell within one pass. kInProgress marks cells being evaluated on the C++
// call stack, kOnStack those waiting on the explicit stack of Run; meeting either again means a
// cycle. Calculate writes and tests 0 and 2 as plain numbers, so these values must not change.
enum CalcState : uint8_t { kNotComputed = 0, kInProgress = 1, kDone = 2, kOnStack = 3 };
// Limit on nested EvaluateCell calls; beyond it CellValue throws NeedCell in place of calling
// deeper.
constexpr int kMaxRecursion = 200;

// Thrown to abandon the current evaluation until another cell is computed. It is deliberately
// unrelated to FormulaError: the handlers here that turn errors into values must let it pass up to
// Run.
struct NeedCell {
  TdxSpreadSheetCell* cell;
  TdxSpreadSheetTableView* sheet;
};

// 0 means that the system clock is used.
std::atomic<double> gFixedClock{0};

}  // namespace

std::u16string NumberToText(double v) { return FormatGeneralNumber(v); }

// Blank counts as 0 and TRUE as 1, while text must read as a number or the result is ecValue.
// Scalar throws the errors of single values and cells, but it returns the first item of an array
// unchecked, which is why an error can still arrive in the switch.
double ToNumber(Context& ctx, const Value& v0) {
  Value v = Scalar(ctx, v0);
  switch (v.kind) {
    case Value::Kind::Blank: return 0;
    case Value::Kind::Number: return v.number;
    case Value::Kind::Boolean: return v.boolean ? 1 : 0;
    case Value::Kind::Error: throw FormulaError{v.error};
    case Value::Kind::String: {
      auto typed = TextToValue(v.text, ctx.Date1904(), true);
      if (typed && typed->Value.kind == TdxSpreadSheetValue::Kind::Number) return typed->Value.number;
      throw FormulaError{Code::ecValue};
    }
    default: throw FormulaError{Code::ecValue};
  }
}

std::u16string ToText(Context& ctx, const Value& v0) {
  Value v = Scalar(ctx, v0);
  switch (v.kind) {
    case Value::Kind::Blank: return u"";
    case Value::Kind::Number: return NumberToText(v.number);
    case Value::Kind::Boolean: return v.boolean ? u"TRUE" : u"FALSE";
    case Value::Kind::Error: throw FormulaError{v.error};
    case Value::Kind::String: return v.text;
    default: throw FormulaError{Code::ecValue};
  }
}

// Of texts only TRUE and FALSE are accepted, in any letter case; even "1" gives ecValue, although
// the number 1 is true.
bool ToBool(Context& ctx, const Value& v0) {
  Value v = Scalar(ctx, v0);
  switch (v.kind) {
    case Value::Kind::Blank: return false;
    case Value::Kind::Number: return v.number != 0;
    case Value::Kind::Boolean: return v.boolean;
    case Value::Kind::Error: throw FormulaError{v.error};
    case Value::Kind::String:
      if (SameTextIgnoringCase(v.text, u"TRUE")) return true;
      if (SameTextIgnoringCase(v.text, u"FALSE")) return false;
      throw FormulaError{Code::ecValue};
    default: throw FormulaError{Code::ecValue};
  }
}

// Reduces any value to a single one. A range of several cells yields the cell in the formula's own
// row or column: A1:A10 used in a formula on row 3 gives A3, and on row 12 it gives ecValue, as
// does a range with several rows and columns.
Value Scalar(Context& ctx, const Value& v) {
  if (v.kind == Value::Kind::Range) {
    const RangeRef& r = v.range;
    if (!r.sheet) throw FormulaError{Code::ecRefErr};
    if (v.moreAreas) throw FormulaError{Code::ecValue};
    // a single cell, or the cell of the range in the formula's row or column
    int row = r.top, col = r.left;
    if (r.top != r.bottom || r.left != r.right) {
      if (r.left == r.right && ctx.HostRow() >= r.top && ctx.HostRow() <= r.bottom) row = ctx.HostRow();
      else if (r.top == r.bottom && ctx.HostColumn() >= r.left && ctx.HostColumn() <= r.right) col = ctx.HostColumn();
      else throw FormulaError{Code::ecValue};
    }
    Value c = ctx.CellValue(*r.sheet, row, col);
    if (c.IsError()) throw FormulaError{c.error};
    return c;
  }
  if (v.kind == Value::Kind::Array) {
    if (!v.items || v.items->empty()) throw FormulaError{Code::ecValue};
    return (*v.items)[0];
  }
  if (v.IsError()) throw FormulaError{v.error};
  return v;
}

// Hands the items to visit one by one until it returns false. Errors in cells or arrays are passed
// on as values and not thrown, so the visitor decides about them. A single value is visited even
// when it is blank and withBlanks is false.
void ForEachItem(Context& ctx, const Value& v, bool withBlanks, const std::function<bool(const Value&)>& visit) {
  if (v.kind == Value::Kind::Array) {
    if (v.items)
      for (const auto& item : *v.items)
        if (!visit(item)) return;
    return;
  }
  if (v.kind != Value::Kind::Range) {
    visit(v);
    return;
  }
  if (v.moreAreas) {
    Value area = v;
    area.moreAreas.reset();
    bool go = true;
    // Records the visitor's answer, because the inner call returns nothing and a stop in one area
    // must also end the remaining ones.
    auto visitArea = [&](const Value& item) { return go = visit(item); };
    ForEachItem(ctx, area, withBlanks, visitArea);
    for (const RangeRef& more : *v.moreAreas) {
      if (!go) return;
      area.range = more;
      ForEachItem(ctx, area, withBlanks, visitArea);
    }
    return;
  }
  const RangeRef& r = v.range;
  if (!r.sheet) throw FormulaError{Code::ecRefErr};
  TdxSpreadSheet& book = ctx.Book();
  for (int s = r.sheetFirst; s <= r.sheetLast; ++s) {
    TdxSpreadSheetTableView& sheet = book.Sheet(s);
    // Visits each position, stored or not, so the cost grows with the size of the range and not
    // with its contents.
    if (withBlanks) {
      for (int row = r.top; row <= r.bottom; ++row)
        for (int col = r.left; col <= r.right; ++col)
          if (!visit(ctx.CellValue(sheet, row, col))) return;
      continue;
    }
    auto& rows = sheet.Rows();
    // Only stored rows and cells are walked, which keeps a whole-column reference cheap. Both
    // searches rely on rows being ordered by index and cells by column.
    for (auto it = rows.lower_bound(r.top); it != rows.end() && it->first <= r.bottom; ++it) {
      int rowIndex = it->first;
      auto& cells = it->second.Cells;
      auto c = std::lower_bound(cells.begin(), cells.end(), r.left,
                                [](const TdxSpreadSheetCell& cell, int col) { return cell.ColumnIndex() < col; });
      // cells may not move while we walk: CellValue never creates a cell
      for (; c != cells.end() && c->ColumnIndex() <= r.right; ++c) {
        if (c->IsEmpty()) continue;
        if (!visit(ctx.CellValue(sheet, rowIndex, c->ColumnIndex()))) return;
      }
    }
  }
}

// Orders numbers before text and text before Booleans, whatever their contents: 9 is less than
// "10", and "10" is less than FALSE. Text is compared without regard to case.
int CompareValues(const Value& a, const Value& b) {
  auto rank = [](const Value& v) {
    switch (v.kind) {
      case Value::Kind::Number: case Value::Kind::Blank: return 0;
      case Value::Kind::String: return 1;
      case Value::Kind::Boolean: return 2;
      default: return 3;
    }
  };
  Value x = a, y = b;
  // A blank takes on the neutral value of the other side's type, so an empty cell equals 0, "" and
  // FALSE alike. Two blanks both become 0.
  if (x.kind == Value::Kind::Blank) {
    if (y.kind == Value::Kind::String) x = Value::Str(u"");
    else if (y.kind == Value::Kind::Boolean) x = Value::Bool(false);
    else x = Value::Num(0);
  }
  if (y.kind == Value::Kind::Blank) {
    if (x.kind == Value::Kind::String) y = Value::Str(u"");
    else if (x.kind == Value::Kind::Boolean) y = Value::Bool(false);
    else y = Value::Num(0);
  }
  int ra = rank(x), rb = rank(y);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (x.kind == Value::Kind::Number) return x.number < y.number ? -1 : x.number > y.number ? 1 : 0;
  if (x.kind == Value::Kind::Boolean) return int(x.boolean) - int(y.boolean);
  std::u16string ux = UpperCase(x.text), uy = UpperCase(y.text);
  return ux < uy ? -1 : ux > uy ? 1 : 0;
}

// Tells whether a value must be taken item by item. A single cell, a union of areas and a range
// over several sheets do not count and go through Scalar instead.
bool IsMultiple(const Value& v) {
  if (v.kind == Value::Kind::Array) return true;
  return v.kind == Value::Kind::Range && !v.moreAreas && v.range.sheet && v.range.sheetFirst == v.range.sheetLast &&
         (v.range.top != v.range.bottom || v.range.left != v.range.right);
}

// Gives each value a row-by-row item list. An error met while reducing a single value becomes its
// only item, so the caller can treat all operands alike.
Value AsArray(Context& ctx, const Value& v) {
  if (v.kind == Value::Kind::Array) return v;
  Value out;
  out.kind = Value::Kind::Array;
  out.items = std::make_shared<std::vector<Value>>();
  if (!IsMultiple(v)) {
    Value item;
    try {
      item = Scalar(ctx, v);
    } catch (const FormulaError& e) {
      item = Value::Err(e.code);
    }
    out.items->push_back(item);
    out.rows = out.columns = 1;
    return out;
  }
  const RangeRef& r = v.range;
  TdxSpreadSheetTableView& sheet = ctx.Book().Sheet(r.sheetFirst);
  // Cuts the range down to rows that hold cells and to the last column in use: A1:C100 with its
  // last cell in B7 becomes 7 rows by 2 columns. Otherwise a whole-column reference would fill the
  // list with blanks.
  int bottom = r.top, right = r.left;  // the used part, at least one cell
  const auto& rows = sheet.Rows();
  for (auto it = rows.lower_bound(r.top); it != rows.end() && it->first <= r.bottom; ++it) {
    if (it->second.Cells.empty()) continue;
    bottom = it->first;
    right = std::max(right, std::min(r.right, it->second.Cells.back().ColumnIndex()));
  }
  out.rows = bottom - r.top + 1;
  out.columns = right - r.left + 1;
  out.items->reserve(size_t(out.rows) * size_t(out.columns));
  for (int row = r.top; row <= bottom; ++row)
    for (int column = r.left; column <= right; ++column) out.items->push_back(ctx.CellValue(sheet, row, column));
  return out;
}

// Applies f to operands item by item, with a result as large as the largest operand in each
// direction. A single row or column is repeated: 3x1 with 1x4 gives 3x4. Other sizes are not
// stretched, so two rows against three give ecNA in the third.
Value MapItems(Context& ctx, const std::vector<Value>& operands, const std::function<Value(const std::vector<Value>&)>& f) {
  std::vector<Value> arrays;
  int rows = 1, columns = 1;
  for (const Value& v : operands) {
    arrays.push_back(AsArray(ctx, v));
    rows = std::max(rows, arrays.back().rows);
    columns = std::max(columns, arrays.back().columns);
  }
  Value out;
  out.kind = Value::Kind::Array;
  out.rows = rows, out.columns = columns;
  out.items = std::make_shared<std::vector<Value>>();
  out.items->reserve(size_t(rows) * size_t(columns));
  // One argument list is refilled for each item, so f must not keep a reference to it.
  std::vector<Value> args(arrays.size());
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      bool outside = false;
      for (size_t i = 0; i < arrays.size(); ++i) {
        const Value& a = arrays[i];
        const int r = a.rows == 1 ? 0 : row, c = a.columns == 1 ? 0 : column;
        if (r >= a.rows || c >= a.columns) outside = true;
        else args[i] = (*a.items)[size_t(r) * size_t(a.columns) + size_t(c)];
      }
      if (outside) {
        out.items->push_back(Value::Err(Code::ecNA));
        continue;
      }
      try {
        out.items->push_back(f(args));
      } catch (const FormulaError& e) {
        out.items->push_back(Value::Err(e.code));
      }
    }
  }
  return out;
}

namespace {

Value FromCell(const TdxSpreadSheetCell& cell) {
  TdxSpreadSheetValue v = cell.AsValue();
  switch (v.kind) {
    case TdxSpreadSheetValue::Kind::Blank: return {};
    case TdxSpreadSheetValue::Kind::Boolean: return Value::Bool(v.boolean);
    case TdxSpreadSheetValue::Kind::Error: return Value::Err(v.error);
    case TdxSpreadSheetValue::Kind::Number: return Value::Num(v.number);
    case TdxSpreadSheetValue::Kind::String: return Value::Str(v.text);
  }
  return {};
}

// Last step of a formula: the result becomes a value a cell can hold. A blank turns into 0, so a
// formula that only points to an empty cell shows 0, and an infinite or undefined number becomes
// ecNUM.
TdxSpreadSheetValue ToModel(Context& ctx, const Value& v) {
  Value s;
  try {
    s = Scalar(ctx, v);
  } catch (const FormulaError& e) {
    return TdxSpreadSheetValue::Error(e.code);
  }
  switch (s.kind) {
    case Value::Kind::Number:
      return std::isfinite(s.number) ? TdxSpreadSheetValue::Number(s.number) : TdxSpreadSheetValue::Error(Code::ecNUM);
    case Value::Kind::String: return TdxSpreadSheetValue::String(s.text);
    case Value::Kind::Boolean: return TdxSpreadSheetValue::Bool(s.boolean);
    case Value::Kind::Error: return TdxSpreadSheetValue::Error(s.error);
    case Value::Kind::Blank: return TdxSpreadSheetValue::Number(0);
    default: return TdxSpreadSheetValue::Error(Code::ecValue);
  }
}

class Engine : public Context {
 public:
  explicit Engine(TdxSpreadSheet& book) : book_(book) {}

  TdxSpreadSheet& Book() override { return book_; }
  int HostRow() const override { return row_; }
  int HostColumn() const override { return column_; }
  TdxSpreadSheetTableView* HostSheet() override { return sheet_; }

  // Set when a formula meets itself again; Calculate reads it after each pass to decide whether
  // another one is worthwhile.
  bool cycleSeen = false;
  // With this set, a cycle reads the result the cell already holds, which is how each pass builds
  // on the one before.
  bool iterative = false;

  bool ArrayMode() const override { return arrayMode_; }
  Value EvalArray(const Token& t) override {
    // Puts the outer mode back on every way out, thrown exceptions included. The first member
    // refers to the live flag, the second holds a copy of its old value.
    struct Mode {
      bool& mode;
      bool outer;
      ~Mode() { mode = outer; }
    } mode{arrayMode_, arrayMode_};
    arrayMode_ = true;
    return Eval(t);
  }

  // Evaluates a formula as seen from a given cell. Nested cells are computed by the same engine,
  // so position and mode are saved and put back; otherwise the outer formula's remaining relative
  // references would resolve from the wrong cell. After a NeedCell nothing is restored here, which
  // is harmless because the next evaluation sets all four again.
  TdxSpreadSheetValue EvaluateAt(const TdxSpreadSheetFormula& f, TdxSpreadSheetTableView* sheet, int row, int column) {
    auto saved = std::make_tuple(sheet_, row_, column_, arrayMode_);
    sheet_ = sheet, row_ = row, column_ = column, arrayMode_ = f.IsArray();
    Value v = Eval(f.Root());
    if (f.IsArray() && IsMultiple(v)) v = ArrayItemAt(AsArray(*this, v), f.ArrayArea(), row, column);
    // Must come before the old position returns, since reducing a range to one cell depends on the
    // host row and column.
    TdxSpreadSheetValue result = ToModel(*this, v);
    std::tie(sheet_, row_, column_, arrayMode_) = saved;
    return result;
  }

  // Evaluates the cell's formula and those it needs, without deep recursion.
  void Run(TdxSpreadSheetTableView& sheet, TdxSpreadSheetCell& cell) {
    std::vector<std::pair<TdxSpreadSheetTableView*, TdxSpreadSheetCell*>> stack{{&sheet, &cell}};
    while (!stack.empty()) {
      auto [s, c] = stack.back();
      if (c->CalcState == kDone) { stack.pop_back(); continue; }
      try {
        EvaluateCell(*s, *c);
        stack.pop_back();
      } catch (const NeedCell& need) {
        // The abandoned cells go back to not computed, or the next attempt would take them for a
        // cycle. This has to precede the marking of the stack, because the cell on top of the
        // stack is in the chain as well.
        for (auto* chained : chain_) chained->CalcState = kNotComputed;
        chain_.clear();
        depth_ = 0;
        for (auto& entry : stack) entry.second->CalcState = kOnStack;
        // In a chain of 500 cells where each needs the next, cells 1 to 200 nest and cell 201 is
        // pushed here; its own run then pushes cell 401. Once that is done, 201 and then 1 are
        // evaluated again from the start and find the needed cell finished.
        stack.emplace_back(need.sheet, need.cell);
      }
    }
  }

  // Reads a cell and computes its formula first if that is still due. A position without a cell is
  // blank. In a cycle the answer is the result held so far when iterating, else ecValue.
  Value CellValue(TdxSpreadSheetTableView& sheet, int row, int column) override {
    TdxSpreadSheetCell* cell = sheet.FindCell(row, column);
    if (!cell) return {};
    if (cell->DataType() != TdxSpreadSheetCellDataType::cdtFormula) return FromCell(*cell);
    switch (cell->CalcState) {
      case kDone: return FromCell(*cell);
      case kInProgress:
      case kOnStack:
        cycleSeen = true;
        if (iterative) return FromCell(*cell);
        return Value::Err(Code::ecValue);
      default: break;
    }
    if (depth_ >= kMaxRecursion) throw NeedCell{cell, &sheet};
    EvaluateCell(sheet, *cell);
    return FromCell(*cell);
  }

  Value Eval(const Token& t) override;

  // Finds a key in one row or column through an index built on first use, so that many lookups in
  // the same vector scan it once. The answer counts from 0: a vector starting in row 5 with its
  // match in row 7 gives 2. Without a match, or for a key that IndexKey does not cover, it is -1.
  int ExactPosition(const RangeRef& start, bool vertical, int count, const Value& key) override {
    const std::u16string wanted = IndexKey(key);
    if (wanted.empty() || !start.sheet || count <= 0) return -1;
    TdxSpreadSheetTableView& sheet = book_.Sheet(start.sheetFirst);
    // The orientation is part of the key, since the same numbers describe a different vector when
    // rows and columns change places.
    const auto id = std::make_tuple(&sheet, vertical, vertical ? start.left : start.top, vertical ? start.top : start.left, count);
    auto cached = indexes_.find(id);
    if (cached == indexes_.end()) {
      // A cell of the vector still being computed (a cycle) would be kept
      // with a value it does not end with: such an index serves one call.
      const bool cycleBefore = cycleSeen;
      cycleSeen = false;
      VectorIndex index = BuildIndex(sheet, start, vertical, count);
      const bool keep = !cycleSeen;
      cycleSeen = cycleSeen || cycleBefore;
      if (!keep) {
        auto hit = index.find(wanted);
        return hit == index.end() ? -1 : hit->second;
      }
      cached = indexes_.emplace(id, std::move(index)).first;
    }
    auto hit = cached->second.find(wanted);
    return hit == cached->second.end() ? -1 : hit->second;
  }

 private:
  using VectorIndex = std::unordered_map<std::u16string, int>;

  // Numbers, texts (case-insensitive) and Booleans as one hashable key; "" for
  // the kinds an exact lookup never finds through an index.
  static std::u16string IndexKey(const Value& v) {
    switch (v.kind) {
      case Value::Kind::Number: {
        const double n = v.number == 0 ? 0.0 : v.number;  // -0 equals 0
        // The leading letter keeps the kinds apart, so the number 1 and the text "1" never meet. A
        // number follows as its raw 8 bytes, that is four char16_t units, which makes the match
        // exact to the last bit.
        std::u16string key(1 + sizeof n / sizeof(char16_t), u'n');
        std::memcpy(&key[1], &n, sizeof n);
        return key;
      }
      case Value::Kind::String: return std::u16string(1, u's').append(UpperCase(v.text));
      case Value::Kind::Boolean: return v.boolean ? u"b1" : u"b0";
      default: return {};
    }
  }

  VectorIndex BuildIndex(TdxSpreadSheetTableView& sheet, const RangeRef& start, bool vertical, int count) {
    VectorIndex index;
    auto add = [&](int row, int column, int position) {
      std::u16string k = IndexKey(CellValue(sheet, row, column));
      // emplace leaves an existing key alone, and cells arrive in ascending order, so the first of
      // several equal values wins.
      if (!k.empty()) index.emplace(std::move(k), position);
    };
    auto& rows = sheet.Rows();
    auto cellsFrom = [](const std::vector<TdxSpreadSheetCell>& cells, int column) {
      return std::lower_bound(cells.begin(), cells.end(), column,
                              [](const TdxSpreadSheetCell& cell, int col) { return cell.ColumnIndex() < col; });
    };
    if (vertical) {
      // Steps through stored rows only; an absent or empty cell gets no entry.
      for (auto it = rows.lower_bound(start.top); it != rows.end() && it->first < start.top + count; ++it) {
        auto c = cellsFrom(it->second.Cells, start.left);
        if (c != it->second.Cells.end() && c->ColumnIndex() == start.left && !c->IsEmpty())
          add(it->first, start.left, it->first - start.top);
      }
      return index;
    }
    auto row = rows.find(start.top);
    if (row == rows.end()) return index;
    std::vector<int> columns;  // gathered first: evaluating may not move cells, but stay safe
    for (auto c = cellsFrom(row->second.Cells, start.left); c != row->second.Cells.end() && c->ColumnIndex() < start.left + count; ++c)
      if (!c->IsEmpty()) columns.push_back(c->ColumnIndex());
    for (int column : columns) add(start.top, column, column - start.left);
    return index;
  }

  // Computes one formula cell and stores the result. State, chain and depth are set before the
  // evaluation because CellValue consults them on the way down, and kDone comes last, when the
  // result is in place.
  void EvaluateCell(TdxSpreadSheetTableView& sheet, TdxSpreadSheetCell& cell) {
    cell.CalcState = kInProgress;
    chain_.push_back(&cell);
    ++depth_;
    // The flag belongs to one cell. Without saving it, a precedent that cannot be computed would
    // also mark the formula that merely reads its result.
    const bool outerIncomputable = incomputable_;
    incomputable_ = false;
    TdxSpreadSheetValue result = EvaluateAt(*cell.Formula(), &sheet, cell.RowIndex(), cell.ColumnIndex());
    // what the engine cannot compute shows the file's own result
    if (!incomputable_ || !cell.HasCachedFormulaResult()) cell.SetFormulaResult(std::move(result));
    incomputable_ = outerIncomputable;
    --depth_;
    chain_.pop_back();
    cell.CalcState = kDone;
  }

  void MarkIncomputable() override { incomputable_ = true; }

  // A function without a body, an unknown name or a sheet of another workbook.
  Value Incomputable(Code code) {
    incomputable_ = true;
    return Value::Err(code);
  }

  // The item of an array formula's result that its cell shows: the one at
  // the cell's place in the formula's area; one row or column repeats.
  static Value ArrayItemAt(const Value& array, const TdxSpreadSheetArea& area, int row, int column) {
    int r = area.IsValid() ? row - area.Top : 0, c = area.IsValid() ? column - area.Left : 0;
    if (array.rows == 1) r = 0;
    if (array.columns == 1) c = 0;
    if (r < 0 || c < 0 || r >= array.rows || c >= array.columns) return Value::Err(Code::ecNA);
    return (*array.items)[size_t(r) * size_t(array.columns) + size_t(c)];
  }

  Value Reference(const Token& t);
  Value Operation(const Token& t);
  Value Lifted(const Token& t, FunctionBody body);
  Value Binary(Op op, const Value& a, const Value& b);
  Value Name(const Token& t);

  TdxSpreadSheet& book_;
  TdxSpreadSheetTableView* sheet_ = nullptr;
  // Position of the formula being evaluated, from which relative references are resolved.
  int row_ = 0, column_ = 0;
  int depth_ = 0;
  // Cells entered since Run last began an evaluation, outermost first; Run needs them to undo
  // their state.
  std::vector<TdxSpreadSheetCell*> chain_;
  int nameDepth_ = 0;
  bool incomputable_ = false;
  bool arrayMode_ = false;
  // Lives only as long as the engine. Calculate makes a new engine for each pass, so no index
  // carries values from an earlier one.
  std::map<std::tuple<TdxSpreadSheetTableView*, bool, int, int, int>, VectorIndex> indexes_;
};

// Builds a range from the token without reading a cell. References that cannot be resolved count
// as incomputable, whereas one that merely falls off the sheet is an ordinary ecRefErr.
Value Engine::Reference(const Token& t) {
  // A reference the reader could not keep (another workbook's, a deleted
  // one): the file's own result stands where it has one.
  if (t.refError) return Incomputable(Code::ecRefErr);
  Value v;
  v.kind = Value::Kind::Range;
  RangeRef& r = v.range;
  TdxSpreadSheetTableView* sheet = sheet_;
  if (t.hasSheet) sheet = book_.GetSheetByName(t.sheet1);
  if (!sheet) return Incomputable(Code::ecRefErr);
  r.sheet = sheet;
  r.sheetFirst = r.sheetLast = sheet->Index();
  if (!t.sheet2.empty()) {
    TdxSpreadSheetTableView* last = book_.GetSheetByName(t.sheet2);
    if (!last) return Incomputable(Code::ecRefErr);
    // The sheets may be named in either order, while ForEachItem counts upwards from first to
    // last.
    r.sheetFirst = std::min(sheet->Index(), last->Index());
    r.sheetLast = std::max(sheet->Index(), last->Index());
  }
  r.top = t.row1.Resolve(row_);
  r.left = t.column1.Resolve(column_);
  if (t.kind == Token::Kind::Area) {
    r.bottom = t.row2.Resolve(row_);
    r.right = t.column2.Resolve(column_);
  } else {
    r.bottom = r.top;
    r.right = r.left;
  }
  // Relative ends can change places once resolved from the host cell. After the swap it is enough
  // to check the lower limit on top and left and the upper one on bottom and right.
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top < 0 || r.left < 0 || r.bottom > kMaxSheetRow || r.right > kMaxSheetColumn) return Value::Err(Code::ecRefErr);
  return v;
}

Value Engine::Name(const Token& t) {
  // Without a sheet of its own the name is looked up from the formula's sheet; -1 stands for no
  // sheet.
  int scope = sheet_ ? sheet_->Index() : -1;
  if (t.hasSheet) {
    TdxSpreadSheetTableView* s = book_.GetSheetByName(t.sheet1);
    if (!s) return Incomputable(Code::ecRefErr);
    scope = s->Index();
  }
  const TdxSpreadSheetDefinedName* name = book_.FindDefinedName(t.text, scope);
  if (!name || !name->Formula) return Incomputable(Code::ecName);
  if (nameDepth_ > 32) return Value::Err(Code::ecValue);  // names defined through themselves
  ++nameDepth_;
  // Evaluated from the cell that uses the name, so relative references in the definition move with
  // that cell.
  Value v = Eval(name->Formula->Root());
  --nameDepth_;
  return v;
}

Value Engine::Binary(Op op, const Value& a0, const Value& b0) {
  try {
    // The left operand is reduced first, so when both hold errors the left one is reported.
    Value a = Scalar(*this, a0), b = Scalar(*this, b0);
    switch (op) {
      case Op::foAdd: return Value::Num(ToNumber(*this, a) + ToNumber(*this, b));
      case Op::foSub: return Value::Num(ToNumber(*this, a) - ToNumber(*this, b));
      case Op::foMul: return Value::Num(ToNumber(*this, a) * ToNumber(*this, b));
      case Op::foDiv: {
        double x = ToNumber(*this, a), y = ToNumber(*this, b);
        if (y == 0) return Value::Err(Code::ecDivByZero);
        return Value::Num(x / y);
      }
      case Op::foPower: {
        double x = ToNumber(*this, a), y = ToNumber(*this, b);
        // Zero needs its own tests: 0^0 gives ecNUM and 0^-1 gives ecDivByZero. A result that is
        // infinite or not a number, such as (-8)^0.5, is caught after the call.
        if (x == 0 && y == 0) return Value::Err(Code::ecNUM);
        if (x == 0 && y < 0) return Value::Err(Code::ecDivByZero);
        double r = std::pow(x, y);
        if (!std::isfinite(r)) return Value::Err(Code::ecNUM);
        return Value::Num(r);
      }
      case Op::foConcat: return Value::Str(ToText(*this, a) + ToText(*this, b));
      default: break;
    }
    // Comparisons skip the conversion to numbers, so the text "1" does not equal the number 1
    // here.
    int c = CompareValues(a, b);
    switch (op) {
      case Op::foLT: return Value::Bool(c < 0);
      case Op::foLE: return Value::Bool(c <= 0);
      case Op::foEQ: return Value::Bool(c == 0);
      case Op::foGE: return Value::Bool(c >= 0);
      case Op::foGT: return Value::Bool(c > 0);
      case Op::foNE: return Value::Bool(c != 0);
      default: return Value::Err(Code::ecValue);
    }
  } catch (const FormulaError& e) {
    return Value::Err(e.code);
  }
}

Value Engine::Operation(const Token& t) {
  try {
    // The operand passes through unchanged: text stays text and a range stays a range.
    if (t.operation == Op::foUplus) return Eval(t.children[0]);
    if (t.operation == Op::foUminus || t.operation == Op::foPercent) {
      const bool minus = t.operation == Op::foUminus;
      auto unary = [&](const Value& v) { return Value::Num(minus ? -ToNumber(*this, v) : ToNumber(*this, v) / 100); };
      Value v = Eval(t.children[0]);
      // arrays item by item; ranges so in array formulas and array arguments
      if (v.kind == Value::Kind::Array || (arrayMode_ && IsMultiple(v)))
        return MapItems(*this, {v}, [&](const std::vector<Value>& items) { return unary(items[0]); });
      return unary(v);
    }
    if (t.operation == Op::foRange || t.operation == Op::foIsect || t.operation == Op::foUnion) {
      Value a = Eval(t.children[0]), b = Eval(t.children[1]);
      if (a.IsError()) return a;
      if (b.IsError()) return b;
      if (a.kind != Value::Kind::Range || b.kind != Value::Kind::Range) return Value::Err(Code::ecValue);
      if (t.operation == Op::foUnion) {
        Value r = a;
        // Copies the list of areas before extending it, because values share it through a pointer
        // and the operand must stay as it was.
        r.moreAreas = std::make_shared<std::vector<RangeRef>>(a.moreAreas ? *a.moreAreas : std::vector<RangeRef>());
        r.moreAreas->push_back(b.range);
        if (b.moreAreas) r.moreAreas->insert(r.moreAreas->end(), b.moreAreas->begin(), b.moreAreas->end());
        return r;
      }
      if (a.moreAreas || b.moreAreas || a.range.sheetFirst != b.range.sheetFirst || a.range.sheetLast != b.range.sheetLast)
        return Value::Err(Code::ecValue);
      Value r = a;
      // The overlap runs from the larger start to the smaller end: A1:C3 with B2:D4 gives B2:C3.
      // An empty overlap is ecNull.
      if (t.operation == Op::foIsect) {
        r.range.top = std::max(a.range.top, b.range.top);
        r.range.left = std::max(a.range.left, b.range.left);
        r.range.bottom = std::min(a.range.bottom, b.range.bottom);
        r.range.right = std::min(a.range.right, b.range.right);
        if (r.range.top > r.range.bottom || r.range.left > r.range.right) return Value::Err(Code::ecNull);
        return r;
      }
      // The smallest rectangle around both operands: A1:B2 with D4 gives A1:D4.
      r.range.top = std::min(a.range.top, b.range.top);
      r.range.left = std::min(a.range.left, b.range.left);
      r.range.bottom = std::max(a.range.bottom, b.range.bottom);
      r.range.right = std::max(a.range.right, b.range.right);
      return r;
    }
    Value a = Eval(t.children[0]), b = Eval(t.children[1]);
    // Arrays are combined item by item in any formula, ranges only in array mode; elsewhere Binary
    // reduces a range to the cell in line with the formula.
    const bool items = a.kind == Value::Kind::Array || b.kind == Value::Kind::Array ||
                       (arrayMode_ && (IsMultiple(a) || IsMultiple(b)));
    if (items)
      return MapItems(*this, {a, b}, [&](const std::vector<Value>& v) { return Binary(t.operation, v[0], v[1]); });
    return Binary(t.operation, a, b);
  } catch (const FormulaError& e) {
    return Value::Err(e.code);
  }
}

namespace {

// Functions of single values that, in array formulas and array arguments, are
// taken item by item over a range or an array (LEN(A1:A3) gives three lengths).
// Those that choose which argument to look at, or look at a whole range, stay out.
bool LiftsOverItems(const TdxSpreadSheetFunctionInfo& f) {
  if (std::strcmp(f.ParamKinds, "V") != 0 || f.MaxArgs == 0) return false;
  static const std::u16string_view kOut[] = {u"IFERROR", u"IFNA", u"IFS", u"SWITCH", u"INDIRECT", u"TYPE", u"HYPERLINK",
                                             u"INFO", u"RTD", u"ISNA", u"ISERROR", u"ISERR", u"ISTEXT", u"ISNUMBER",
                                             u"ISBLANK", u"ISNONTEXT", u"ISLOGICAL"};
  for (std::u16string_view name : kOut)
    if (name == f.Name) return false;
  return true;
}

// Looks at the tokens only, without evaluating. True means that several items are possible; Lifted
// settles it from the values.
bool MayBeMultiple(const std::vector<Token>& tokens) {
  for (const Token& t : tokens) {
    if (t.kind == Token::Kind::Area || t.kind == Token::Kind::Array || t.kind == Token::Kind::DefinedName) return true;
    if (MayBeMultiple(t.children)) return true;
  }
  return false;
}

// A single value as a constant argument; nothing for values no constant holds.
bool ConstantToken(const Value& v, Token& out) {
  using K = Token::Kind;
  out = Token();
  switch (v.kind) {
    case Value::Kind::Number: out.kind = K::Number, out.number = v.number; return true;
    case Value::Kind::String: out.kind = K::String, out.text = v.text; return true;
    case Value::Kind::Boolean: out.kind = K::Boolean, out.boolean = v.boolean; return true;
    default: return false;
  }
}

}  // namespace

// Calls a single-value function once per item. Arguments are evaluated first and then passed as
// constant tokens, because function bodies take tokens and not values. A range of three cells
// beside one constant leads to three calls, each with the same constant.
Value Engine::Lifted(const Token& t, FunctionBody body) {
  std::vector<Value> values;
  values.reserve(t.children.size());
  bool multiple = false;
  for (const Token& child : t.children) {
    values.push_back(child.kind == Token::Kind::Missing ? Value() : Eval(child));
    multiple = multiple || IsMultiple(values.back());
  }
  auto call = [&](const std::vector<Token>& args) {
    try {
      return body(*this, args);
    } catch (const FormulaError& e) {
      return Value::Err(e.code);
    }
  };
  std::vector<Token> args(t.children.size());
  if (!multiple) {
    // the values already found, so that no argument is worked out twice
    for (size_t i = 0; i < args.size(); ++i)
      if (!ConstantToken(values[i], args[i])) args[i] = t.children[i];
    return call(args);
  }
  return MapItems(*this, values, [&](const std::vector<Value>& items) {
    for (size_t i = 0; i < args.size(); ++i) {
      // An error item becomes the result for its place without calling the function.
      if (items[i].IsError()) return items[i];
      // a blank item is an empty argument
      if (!ConstantToken(items[i], args[i])) args[i] = Token();
    }
    return call(args);
  });
}

Value Engine::Eval(const Token& t) {
  using K = Token::Kind;
  switch (t.kind) {
    case K::Number: return Value::Num(t.number);
    case K::String: return Value::Str(t.text);
    case K::Boolean: return Value::Bool(t.boolean);
    // A lost reference stored as an error is treated like one in Reference, so the result saved in
    // the file stays where there is one.
    case K::Error: return t.error == Code::ecRefErr ? Incomputable(Code::ecRefErr) : Value::Err(t.error);
    case K::Missing: return {};
    case K::Reference:
    case K::Area: return Reference(t);
    case K::DefinedName: return Name(t);
    case K::UnknownName: return Incomputable(Code::ecName);
    // a known function with an argument count it does not take
    case K::UnknownFunction: return Incomputable(t.function ? Code::ecValue : Code::ecName);
    case K::Parentheses: return Eval(t.children[0]);
    case K::Operation: return Operation(t);
    case K::Array: {
      Value v;
      v.kind = Value::Kind::Array;
      v.items = std::make_shared<std::vector<Value>>();
      for (const auto& item : t.children) v.items->push_back(Eval(item));
      // At least one column, as the next line divides by it. Six items with three columns make two
      // rows.
      v.columns = std::max(1, t.arrayColumns);
      v.rows = int(v.items->size()) / v.columns;
      return v;
    }
    case K::Function: {
      FunctionBody body = FunctionBodyFor(t.function);
      if (!body) return Incomputable(Code::ecName);
      if (arrayMode_ && LiftsOverItems(*t.function) && MayBeMultiple(t.children)) return Lifted(t, body);
      // arguments of array parameters (SUMPRODUCT's) are taken item by item
      struct Mode {
        bool& mode;
        bool outer;
        ~Mode() { mode = outer; }
      } mode{arrayMode_, arrayMode_};
      // Once on, the mode stays on for everything nested in the call. The body receives
      // unevaluated tokens, so the mode has to be set before it starts working through them.
      arrayMode_ = arrayMode_ || std::strchr(t.function->ParamKinds, 'A') != nullptr;
      try {
        return body(*this, t.children);
      } catch (const FormulaError& e) {
        return Value::Err(e.code);
      }
    }
  }
  return Value::Err(Code::ecValue);
}

}  // namespace
}  // namespace ktv::sheet

void TdxSpreadSheetCalculator::Calculate() {
  // Without iteration one pass is enough, since each formula pulls in what it needs whatever the
  // order of the cells.
  const int passes = book_.OptionsBehavior.IterativeCalculation ? std::max(1, book_.OptionsBehavior.IterativeCalculationMaxCount) : 1;
  for (int pass = 0; pass < passes; ++pass) {
    ktv::sheet::Engine engine(book_);
    engine.iterative = book_.OptionsBehavior.IterativeCalculation;
    for (int s = 0; s < book_.SheetCount(); ++s)
      for (auto& [index, row] : book_.Sheet(s).Rows())
        for (auto& cell : row.Cells) cell.CalcState = 0;
    for (int s = 0; s < book_.SheetCount(); ++s) {
      TdxSpreadSheetTableView& sheet = book_.Sheet(s);
      for (auto& [index, row] : sheet.Rows())
        for (auto& cell : row.Cells)
          if (cell.DataType() == TdxSpreadSheetCellDataType::cdtFormula && cell.CalcState != 2) engine.Run(sheet, cell);
    }
    // With no cycle met, a further pass would have nothing to refine.
    if (!engine.cycleSeen) break;
  }
}

// Evaluates a formula that need not belong to a cell. States are not reset, so cells already done
// supply their stored results. With a sheet number out of range, references that name no sheet
// give ecRefErr.
TdxSpreadSheetValue TdxSpreadSheetCalculator::Evaluate(const TdxSpreadSheetFormula& formula, int sheet, int row, int column) {
  ktv::sheet::Engine engine(book_);
  TdxSpreadSheetTableView* view = sheet >= 0 && sheet < book_.SheetCount() ? &book_.Sheet(sheet) : nullptr;
  return engine.EvaluateAt(formula, view, row, column);
}

double TdxSpreadSheetClock::Now() {
  double fixed = ktv::sheet::gFixedClock.load();
  if (fixed != 0) return fixed;
  QDateTime now = QDateTime::currentDateTime();
  QDate d = now.date();
  QTime t = now.time();
  // The time of day is the fraction of the serial: 18:00 is 64800000 / 86400000 = 0.75.
  return DateSerial(d.year(), d.month(), d.day()) + (t.msecsSinceStartOfDay() / 86400000.0);
}

// Holds the clock at one moment for repeatable results; 0 returns to the system clock.
void TdxSpreadSheetClock::SetFixed(double serial) { ktv::sheet::gFixedClock.store(serial); }

// Falls back in two steps: a cell without a style uses the workbook's default style, and a style
// without a number format uses General. The date system is passed along because the same serial
// means another day under 1904.
std::u16string CellDisplayText(const TdxSpreadSheet& book, const TdxSpreadSheetCell& cell) {
  TdxSpreadSheetValue v = cell.AsValue();
  const TdxCellStyleHandle& style = cell.Style() ? cell.Style() : book.CellStyles().DefaultStyle();
  std::u16string_view code = style && style->DataFormat ? std::u16string_view(style->DataFormat->FormatCode) : u"General";
  return FormatValue(v, code, book.OptionsView.DateTimeSystem == TdxSpreadSheetDateTimeSystem::dts1904).Text;
}
