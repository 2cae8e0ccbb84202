// The function library: the repository table (names, BIFF ids, argument
// counts and kinds) and the bodies.
#include "components/spreadsheet/formula/Evaluator.h"

#include "components/spreadsheet/model/NumberFormat.h"
#include "formats/common/WholeNumber.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace ktv::sheet {
namespace {

using Args = std::vector<TdxSpreadSheetFormulaToken>;
using Code = TdxSpreadSheetFormulaErrorCode;

// Ends the calculation of a function by throwing the error code as a FormulaError. Being
// [[noreturn]], it can stand as the last statement of a function that returns a value. IfError,
// IfNa, IsKind, Type and ErrorType catch such an error around their call of Scalar; the other
// bodies here let it travel on to their caller.
[[noreturn]] void Fail(Code c) { throw FormulaError{c}; }

// An argument past the end of the list and one left empty between commas both take the fallback,
// so LOG(8,) and LOG(8) use base 10 alike. A reference to a blank cell is neither of these: it is
// evaluated and converted by ToNumber.
double Num(Context& ctx, const Args& a, size_t i, double fallback = 0) {
  if (i >= a.size() || a[i].kind == TdxSpreadSheetFormulaToken::Kind::Missing) return fallback;
  return ToNumber(ctx, ctx.Eval(a[i]));
}
// A number argument as a whole number, truncated and kept inside int's range
// (a huge index or type is then out of range as any other).
int WholeNum(Context& ctx, const Args& a, size_t i, double fallback = 0) {
  return ktv::TruncSaturated<int>(Num(ctx, a, i, fallback));
}
// Unlike Num and Bool, the fallback serves only an argument past the end of the list; one left
// empty between commas is evaluated and converted like the others.
std::u16string Text(Context& ctx, const Args& a, size_t i, const std::u16string& fallback = u"") {
  if (i >= a.size()) return fallback;
  return ToText(ctx, ctx.Eval(a[i]));
}
// Works as Num does for an absent or empty argument, so a caller sets the default of an optional
// switch here, such as TRUE for the last argument of VLOOKUP.
bool Bool(Context& ctx, const Args& a, size_t i, bool fallback) {
  if (i >= a.size() || a[i].kind == TdxSpreadSheetFormulaToken::Kind::Missing) return fallback;
  return ToBool(ctx, ctx.Eval(a[i]));
}

// Numbers of every argument: ranges give their numeric cells, direct
// arguments are converted (text that is no number is an error).
std::vector<double> Numbers(Context& ctx, const Args& args, bool countLogicalInRanges = false) {
  // The numbers keep the order of the arguments and, inside one argument, the order in which
  // ForEachItem hands out the items. Npv, Irr and Mirr take a number's position as its period, so
  // this order must stay.
  std::vector<double> out;
  for (const auto& arg : args) {
    Value v = ctx.Eval(arg);
    if (v.kind == Value::Kind::Range || v.kind == Value::Kind::Array) {
      ForEachItem(ctx, v, false, [&](const Value& item) {
        // The first error met in a range or array becomes the result of the whole function;
        // statistics are not worked out around it.
        if (item.IsError()) Fail(item.error);
        // Text and logical values inside a range are passed over, while the same value written
        // directly as an argument goes through ToNumber below. With countLogicalInRanges they add
        // a number instead, which is what the "A" forms of the statistics need: TRUE gives 1,
        // FALSE and text give 0.
        if (item.kind == Value::Kind::Number) out.push_back(item.number);
        else if (countLogicalInRanges && item.kind == Value::Kind::Boolean) out.push_back(item.boolean);
        else if (countLogicalInRanges && item.kind == Value::Kind::String) out.push_back(0);
        return true;
      });
    } else if (v.kind != Value::Kind::Blank || arg.kind != TdxSpreadSheetFormulaToken::Kind::Missing) {
      out.push_back(ToNumber(ctx, v));
    }
  }
  return out;
}

Value Sum(Context& c, const Args& a) { double s = 0; for (double v : Numbers(c, a)) s += v; return Value::Num(s); }
Value Product(Context& c, const Args& a) { double s = 1; for (double v : Numbers(c, a)) s *= v; return Value::Num(s); }
// An empty list is refused before the division, so the result is #DIV/0! and not a NaN in the
// cell.
Value Average(Context& c, const Args& a) {
  auto n = Numbers(c, a);
  if (n.empty()) Fail(Code::ecDivByZero);
  double s = 0;
  for (double v : n) s += v;
  return Value::Num(s / double(n.size()));
}
// With no number at all the result is 0; the test also keeps the end iterator of an empty list
// from being dereferenced. Max, MinA, MaxA, DMin and DMax follow the same pattern.
Value Min(Context& c, const Args& a) { auto n = Numbers(c, a); return Value::Num(n.empty() ? 0 : *std::min_element(n.begin(), n.end())); }
Value Max(Context& c, const Args& a) { auto n = Numbers(c, a); return Value::Num(n.empty() ? 0 : *std::max_element(n.begin(), n.end())); }
// After sorting, an odd count has one middle item and an even count takes the mean of the two
// around the middle. For 1, 2, 3, 4 the index m is 2, so the result is (n[1] + n[2]) / 2 = 2.5.
Value Median(Context& c, const Args& a) {
  auto n = Numbers(c, a);
  if (n.empty()) Fail(Code::ecNUM);
  std::sort(n.begin(), n.end());
  size_t m = n.size() / 2;
  return Value::Num(n.size() % 2 ? n[m] : (n[m - 1] + n[m]) / 2);
}
// Serves eight functions: sample divides by n - 1 instead of n, root gives the standard deviation
// instead of the variance, and withLogical is handed on to Numbers. For 2, 4, 6 the mean is 4 and
// the squares sum to 8, so the sample variance is 8 / 2 = 4 and the population variance 8 / 3.
Value Variance(Context& c, const Args& a, bool sample, bool root, bool withLogical = false) {
  auto n = Numbers(c, a, withLogical);
  // A sample needs two numbers because its divisor is n - 1; the check must come before the
  // unsigned subtraction and the divisions below.
  if (n.size() < (sample ? 2u : 1u)) Fail(Code::ecDivByZero);
  double mean = 0;
  for (double v : n) mean += v;
  mean /= double(n.size());
  double ss = 0;
  for (double v : n) ss += (v - mean) * (v - mean);
  double var = ss / double(n.size() - (sample ? 1 : 0));
  return Value::Num(root ? std::sqrt(var) : var);
}
Value StDev(Context& c, const Args& a) { return Variance(c, a, true, true); }
Value StDevP(Context& c, const Args& a) { return Variance(c, a, false, true); }
Value Var(Context& c, const Args& a) { return Variance(c, a, true, false); }
Value VarP(Context& c, const Args& a) { return Variance(c, a, false, false); }

// Does not use Numbers, because counting must not stop at an error: an error or a text in a range
// is simply not counted. A direct argument counts when it is a number, a logical value or a text
// that TextToValue can read.
Value Count(Context& c, const Args& a) {
  double n = 0;
  for (const auto& arg : a) {
    Value v = c.Eval(arg);
    if (v.kind == Value::Kind::Range || v.kind == Value::Kind::Array)
      ForEachItem(c, v, false, [&](const Value& item) { n += item.kind == Value::Kind::Number; return true; });
    else if (v.kind == Value::Kind::Number || v.kind == Value::Kind::Boolean) n += 1;
    else if (v.kind == Value::Kind::String && TextToValue(v.text, false, true)) n += 1;
  }
  return Value::Num(n);
}
// Everything in a range but a blank cell counts, so errors and formulas giving an empty text count
// too. A direct argument counts unless it was left empty between commas.
Value CountA(Context& c, const Args& a) {
  double n = 0;
  for (const auto& arg : a) {
    Value v = c.Eval(arg);
    if (v.kind == Value::Kind::Range || v.kind == Value::Kind::Array)
      ForEachItem(c, v, false, [&](const Value& item) { n += item.kind != Value::Kind::Blank; return true; });
    else if (arg.kind != TdxSpreadSheetFormulaToken::Kind::Missing) n += 1;
  }
  return Value::Num(n);
}
// Takes the cells that hold something away from the size of the range, so cells without any record
// count as blank. A formula that gives an empty text counts as blank here although CountA counts
// it. With five cells holding two numbers and one empty text the result is 5 - 2 = 3.
Value CountBlank(Context& c, const Args& a) {
  Value v = c.Eval(a[0]);
  if (v.kind != Value::Kind::Range) Fail(Code::ecValue);
  // The product is formed in double because rows times columns of a large range can exceed an int.
  double total = double(v.range.bottom - v.range.top + 1) * double(v.range.right - v.range.left + 1);
  double filled = 0;
  ForEachItem(c, v, false, [&](const Value& item) {
    filled += !(item.kind == Value::Kind::Blank || (item.kind == Value::Kind::String && item.text.empty()));
    return true;
  });
  return Value::Num(total - filled);
}

// --- criteria of SUMIF, COUNTIF and their plural forms -----------------------

// "*" any text, "?" one character, "~" takes the next one literally.
QString WildcardPattern(const std::u16string& text) {
  // Builds a regular expression without anchors: MakeCriterion anchors it so that it must cover
  // the whole cell text, while FindCommon searches with it anywhere. Characters that are not
  // wildcards are escaped, so a "." or "(" in a criterion matches itself. The text "a~*b?" becomes
  // "a\*b.".
  QString qs = QString::fromStdU16String(text), re;
  for (int i = 0; i < qs.size(); ++i) {
    QChar ch = qs[i];
    // The increment of i consumes the character after "~", so that it is not read again as a
    // wildcard. A "~" at the very end has nothing to protect and falls through to the last branch
    // as an ordinary character.
    if (ch == '~' && i + 1 < qs.size()) re += QRegularExpression::escape(QString(qs[++i]));
    else if (ch == '*') re += ".*";
    else if (ch == '?') re += ".";
    else re += QRegularExpression::escape(QString(ch));
  }
  return re;
}

// A criterion parsed once and then tested against many cells. When wildcard is set, op is EQ or NE
// and the pattern decides; otherwise Matches compares the cell with operand by op. DatabaseValues
// also stores an error in operand, and tests that case itself without calling Matches.
struct Criterion {
  enum class OpKind { EQ, NE, LT, LE, GT, GE } op = OpKind::EQ;
  Value operand;
  bool written = false;  // the operator stands in the text ("=" is not "")
  bool wildcard = false;
  QRegularExpression pattern;
};

// Splits a criterion such as ">=10" into an operator and an operand: the operator is stripped,
// then the rest is read as a number, date or logical value if possible, and as text otherwise. So
// ">=10" gives GE with the number 10, and "<>a*" gives NE with a pattern.
Criterion MakeCriterion(Context& ctx, const Value& raw) {
  Criterion c;
  Value v = Scalar(ctx, raw);
  if (v.kind == Value::Kind::Blank) v = Value::Num(0);  // an empty criterion cell stands for 0
  // A criterion that is not text has no operator to read and means equality with that value, the
  // default of op.
  if (v.kind != Value::Kind::String) { c.operand = v; return c; }
  std::u16string s = v.text;
  auto take = [&](const char16_t* p, Criterion::OpKind k) {
    std::u16string_view pv(p);
    if (s.compare(0, pv.size(), pv) == 0) { c.op = k; s = s.substr(pv.size()); return true; }
    return false;
  };
  // The operators of two characters are tried before those of one: "<" would otherwise take the
  // start of "<=5" and leave "=5" as the operand. The || chain stops at the first hit, so at most
  // one operator is removed, and c.written records whether there was one.
  c.written = take(u"<=", Criterion::OpKind::LE) || take(u">=", Criterion::OpKind::GE) || take(u"<>", Criterion::OpKind::NE) ||
              take(u"<", Criterion::OpKind::LT) || take(u">", Criterion::OpKind::GT) || take(u"=", Criterion::OpKind::EQ);
  auto typed = TextToValue(s, ctx.Date1904(), true);
  // An empty remainder is kept as text even if it could be typed, since Matches gives the empty
  // operand its own meaning.
  if (typed && !s.empty()) {
    c.operand = typed->Value.kind == TdxSpreadSheetValue::Kind::Boolean ? Value::Bool(typed->Value.boolean) : Value::Num(typed->Value.number);
  } else {
    c.operand = Value::Str(s);
    // Wildcards have a meaning for equality and inequality only. After an order operator, as in
    // ">a*", the star is an ordinary character of the text compared.
    if ((c.op == Criterion::OpKind::EQ || c.op == Criterion::OpKind::NE) && s.find_first_of(u"*?") != std::u16string::npos) {
      QString re = WildcardPattern(s);
      c.wildcard = true;
      // Anchoring makes the pattern cover the whole cell text: "ab*" takes "abc" but not "xab".
      // The last option lets "*" and "?" match line breaks inside a cell as well.
      c.pattern = QRegularExpression(QRegularExpression::anchoredPattern(re), QRegularExpression::CaseInsensitiveOption |
                                                                                  QRegularExpression::DotMatchesEverythingOption);
    }
  }
  return c;
}

// The tests go from the special cases to the general one, and their order counts: a pattern first,
// then the empty operand, then numbers held as text, and only then a comparison of values of like
// kind.
bool Matches(const Criterion& c, const Value& v) {
  if (c.wildcard) {
    // A pattern is tried on text cells only. With "<>", a number, a blank cell or an error
    // therefore counts as a match, because it does not fit the pattern.
    bool m = v.kind == Value::Kind::String && c.pattern.match(QString::fromStdU16String(v.text)).hasMatch();
    return c.op == Criterion::OpKind::EQ ? m : !m;
  }
  if (c.operand.kind == Value::Kind::String && c.operand.text.empty()) {
    // "" takes blank cells and empty texts, "=" blank cells only, "<>" all
    // but blank cells; an order against nothing holds for nothing
    const bool blank = v.kind == Value::Kind::Blank;
    if (c.op == Criterion::OpKind::EQ) return blank || (!c.written && v.kind == Value::Kind::String && v.text.empty());
    if (c.op == Criterion::OpKind::NE) return !blank;
    return false;
  }
  // Applies to equality and inequality only. A text cell "5" satisfies the criterion 5 and fails
  // "<>5", but for ">4" it goes on to the comparison below, where a text and a number are of
  // different kinds.
  if (c.operand.kind == Value::Kind::Number && v.kind == Value::Kind::String &&
      (c.op == Criterion::OpKind::EQ || c.op == Criterion::OpKind::NE)) {
    // a number equals a text that reads as it
    auto typed = TextToValue(v.text, false, true);
    const bool equal = typed && typed->Value.kind == TdxSpreadSheetValue::Kind::Number && typed->Value.number == c.operand.number;
    return equal == (c.op == Criterion::OpKind::EQ);
  }
  bool sameKind = (v.kind == Value::Kind::Number) == (c.operand.kind == Value::Kind::Number) &&
                  (v.kind == Value::Kind::Boolean) == (c.operand.kind == Value::Kind::Boolean);
  // Values of different kinds have no order here, so a blank cell, an error or a cell of another
  // kind satisfies "<>" and nothing else. With the criterion ">5", a text cell is passed over and
  // does not sort above numbers.
  if (v.kind == Value::Kind::Blank || v.IsError() || !sameKind) return c.op == Criterion::OpKind::NE;
  int r = CompareValues(v, c.operand);
  switch (c.op) {
    case Criterion::OpKind::EQ: return r == 0;
    case Criterion::OpKind::NE: return r != 0;
    case Criterion::OpKind::LT: return r < 0;
    case Criterion::OpKind::LE: return r <= 0;
    case Criterion::OpKind::GT: return r > 0;
    case Criterion::OpKind::GE: return r >= 0;
  }
  return false;
}

// For arguments that must be references. An error in the argument is passed on as it is, while a
// plain value or an array gives #VALUE!. Only the first area of a reference is returned.
RangeRef RangeArg(Context& ctx, const TdxSpreadSheetFormulaToken& t) {
  Value v = ctx.Eval(t);
  if (v.IsError()) Fail(v.error);
  if (v.kind != Value::Kind::Range) Fail(Code::ecValue);
  return v.range;
}

// Walks (criteria ranges, criteria) pairs and calls visit(row offset, column offset) for matching cells.
template <class Visit>
void ForMatching(Context& ctx, const std::vector<RangeRef>& ranges, const std::vector<Criterion>& criteria, Visit visit) {
  // Callers must give at least one range and one criterion for each range, as ranges[0] and
  // criteria[0] are read without a check. The ranges are walked together by offset, so they may
  // lie at different places and on different sheets but must have the same size.
  const RangeRef& first = ranges[0];
  int rows = first.bottom - first.top + 1, cols = first.right - first.left + 1;
  for (const auto& r : ranges)
    if (r.bottom - r.top + 1 != rows || r.right - r.left + 1 != cols) Fail(Code::ecValue);
  // walk only the existing cells of the first range when its criterion skips blanks
  for (int dr = 0; dr < rows; ++dr) {
    // A row with no record holds blank cells only. If the first criterion refuses a blank value,
    // no cell of this row can satisfy all criteria, so the whole row is skipped; this keeps
    // criteria on entire columns affordable. With a criterion that accepts blanks, such as "<>5",
    // the row must still be walked.
    if (first.sheet->Rows().find(first.top + dr) == first.sheet->Rows().end() &&
        !Matches(criteria[0], Value{}))
      continue;
    for (int dc = 0; dc < cols; ++dc) {
      bool ok = true;
      // The && ok in the condition ends the loop at the first criterion that fails, so cells of
      // later ranges are not looked up in vain.
      for (size_t k = 0; k < ranges.size() && ok; ++k)
        ok = Matches(criteria[k], ctx.CellValue(*ranges[k].sheet, ranges[k].top + dr, ranges[k].left + dc));
      if (ok) visit(dr, dc);
    }
  }
}

// The common engine of the SUMIF family. The pairs of range and criterion start at firstPair: 0
// when no sum range stands in front, 1 when it does. A null sumRange means that matching cells are
// counted and nothing is added up.
Value IfsAggregate(Context& ctx, const Args& a, size_t firstPair, const RangeRef* sumRange, bool average) {
  std::vector<RangeRef> ranges;
  std::vector<Criterion> criteria;
  for (size_t i = firstPair; i + 1 < a.size(); i += 2) {
    ranges.push_back(RangeArg(ctx, a[i]));
    criteria.push_back(MakeCriterion(ctx, ctx.Eval(a[i + 1])));
  }
  double sum = 0, count = 0;
  ForMatching(ctx, ranges, criteria, [&](int dr, int dc) {
    if (!sumRange) { count += 1; return; }
    // The value is taken at the same offset from the corner of the sum range as the matching cell
    // has in the criteria ranges.
    Value v = ctx.CellValue(*sumRange->sheet, sumRange->top + dr, sumRange->left + dc);
    if (v.IsError()) Fail(v.error);
    // Cells that match but hold no number are neither added nor counted, so an average divides by
    // the number of numeric cells and not by the number of matches.
    if (v.kind == Value::Kind::Number) sum += v.number, count += 1;
  });
  if (!sumRange) return Value::Num(count);
  if (average) {
    if (count == 0) Fail(Code::ecDivByZero);
    return Value::Num(sum / count);
  }
  return Value::Num(sum);
}

Value CountIf(Context& c, const Args& a) { return IfsAggregate(c, a, 0, nullptr, false); }
// The arguments must form complete pairs; an odd count would otherwise drop the last range
// silently in the loop of IfsAggregate.
Value CountIfs(Context& c, const Args& a) {
  if (a.size() % 2) Fail(Code::ecValue);
  return IfsAggregate(c, a, 0, nullptr, false);
}
// Only the top left corner of the sum range matters: its size is replaced by that of the criteria
// range, so SUMIF(A1:A5,">2",C1) adds from C1:C5. Without a third argument the criteria range
// itself is summed.
Value SumIfCommon(Context& c, const Args& a, bool average) {
  RangeRef crit = RangeArg(c, a[0]);
  RangeRef sum = a.size() > 2 ? RangeArg(c, a[2]) : crit;
  sum.bottom = sum.top + (crit.bottom - crit.top);
  sum.right = sum.left + (crit.right - crit.left);
  // Passes on the range and the criterion alone, so that the sum range is not taken for the start
  // of another pair.
  Args pair{a[0], a[1]};
  return IfsAggregate(c, pair, 0, &sum, average);
}
Value SumIf(Context& c, const Args& a) { return SumIfCommon(c, a, false); }
Value AverageIf(Context& c, const Args& a) { return SumIfCommon(c, a, true); }
Value SumIfs(Context& c, const Args& a) {
  // The sum range plus complete pairs always makes an odd number of arguments. Here the sum range
  // comes first, unlike in SUMIF, so the pairs begin at index 1.
  if (a.size() % 2 == 0) Fail(Code::ecValue);
  RangeRef sum = RangeArg(c, a[0]);
  return IfsAggregate(c, a, 1, &sum, false);
}
Value AverageIfs(Context& c, const Args& a) {
  if (a.size() % 2 == 0) Fail(Code::ecValue);
  RangeRef sum = RangeArg(c, a[0]);
  return IfsAggregate(c, a, 1, &sum, true);
}

// Flattens each argument to a list and multiplies across the lists by position. For {1,2} and
// {3,4} this gives 1*3 + 2*4 = 11.
Value SumProduct(Context& c, const Args& a) {
  std::vector<std::vector<double>> columns;
  for (const auto& arg : a) {
    Value v = c.Eval(arg);
    std::vector<double> items;
    ForEachItem(c, v, true, [&](const Value& item) {
      if (item.IsError()) Fail(item.error);
      // An item that is no number counts as 0 and keeps its place. Leaving it out would shift the
      // later items against the other lists.
      items.push_back(item.kind == Value::Kind::Number ? item.number : 0);
      return true;
    });
    if (!columns.empty() && columns[0].size() != items.size()) Fail(Code::ecValue);
    columns.push_back(std::move(items));
  }
  double s = 0;
  for (size_t i = 0; !columns.empty() && i < columns[0].size(); ++i) {
    double p = 1;
    for (const auto& col : columns) p *= col[i];
    s += p;
  }
  return Value::Num(s);
}

// --- logic ------------------------------------------------------------------

Value If(Context& c, const Args& a) {
  // In the plain case only the branch that is chosen gets evaluated, so an error in the other one
  // does not show. In array mode with several tests both branches are evaluated first, since
  // different items may pick different branches.
  Value test = c.Eval(a[0]);
  if (c.ArrayMode() && IsMultiple(test)) {
    // item by item: each test picks its item of the chosen branch
    auto branch = [&](size_t i, Value fallback) {
      return i < a.size() ? (a[i].kind == TdxSpreadSheetFormulaToken::Kind::Missing ? Value::Num(0) : c.Eval(a[i])) : fallback;
    };
    return MapItems(c, {test, branch(1, Value::Bool(true)), branch(2, Value::Bool(false))},
                    [&](const std::vector<Value>& v) { return ToBool(c, v[0]) ? v[1] : v[2]; });
  }
  bool cond = ToBool(c, test);
  // A branch left empty between commas gives 0, as in IF(A1,,5), while a branch not written at all
  // gives the logical value TRUE or, for the second one, FALSE.
  if (cond) return a.size() > 1 ? (a[1].kind == TdxSpreadSheetFormulaToken::Kind::Missing ? Value::Num(0) : c.Eval(a[1])) : Value::Bool(true);
  if (a.size() > 2) return a[2].kind == TdxSpreadSheetFormulaToken::Kind::Missing ? Value::Num(0) : c.Eval(a[2]);
  return Value::Bool(false);
}
// IFERROR and IFNA item by item in array formulas and array arguments.
Value IfErrorItems(Context& c, const Args& a, Value v, bool naOnly) {
  // The replacement is evaluated before any item is tested, and MapItems pairs it with the items,
  // so it can itself be an array.
  Value fallback = a[1].kind == TdxSpreadSheetFormulaToken::Kind::Missing ? Value::Num(0) : c.Eval(a[1]);
  return MapItems(c, {v, fallback}, [naOnly](const std::vector<Value>& items) {
    const bool caught = items[0].IsError() && (!naOnly || items[0].error == Code::ecNA);
    return caught ? items[1] : items[0];
  });
}
// A plain value goes through Scalar, and an error that Scalar throws leads to the second argument,
// which is evaluated only in that case.
Value IfError(Context& c, const Args& a) {
  Value v = c.Eval(a[0]);
  if (c.ArrayMode() && IsMultiple(v)) return IfErrorItems(c, a, v, false);
  try {
    v = Scalar(c, v);
  } catch (const FormulaError&) {
    return c.Eval(a[1]);
  }
  return v;
}
// Differs from IfError in the rethrow: an error other than #N/A leaves this function unchanged,
// and the second argument is not evaluated for it.
Value IfNa(Context& c, const Args& a) {
  Value v = c.Eval(a[0]);
  if (c.ArrayMode() && IsMultiple(v)) return IfErrorItems(c, a, v, true);
  try {
    v = Scalar(c, v);
  } catch (const FormulaError& e) {
    if (e.code == Code::ecNA) return c.Eval(a[1]);
    throw;
  }
  return v;
}
// Counts the values seen and the true ones in a single pass, from which the three functions
// follow: AND needs both counts equal, OR needs one true value, XOR an odd number of them. XOR of
// three TRUE values gives 3 % 2 == 1, which is TRUE. All arguments are evaluated, with no early
// stop.
Value Logical(Context& c, const Args& a, int mode) {  // 0 AND, 1 OR, 2 XOR
  int trues = 0, seen = 0;
  for (const auto& arg : a) {
    Value v = c.Eval(arg);
    ForEachItem(c, v, false, [&](const Value& item) {
      if (item.IsError()) Fail(item.error);
      // Text inside a range is passed over and does not count as seen. Text given directly reaches
      // ToBool, which decides whether it reads as a logical value.
      if (item.kind == Value::Kind::String && (v.kind == Value::Kind::Range || v.kind == Value::Kind::Array)) return true;
      ++seen;
      trues += ToBool(c, item);
      return true;
    });
  }
  // With nothing but text or nothing at all to judge, AND would otherwise come out TRUE, because 0
  // equals 0.
  if (!seen) Fail(Code::ecValue);
  if (mode == 0) return Value::Bool(trues == seen);
  if (mode == 1) return Value::Bool(trues > 0);
  return Value::Bool(trues % 2 == 1);
}
Value And(Context& c, const Args& a) { return Logical(c, a, 0); }
Value Or(Context& c, const Args& a) { return Logical(c, a, 1); }
Value Xor(Context& c, const Args& a) { return Logical(c, a, 2); }
Value Not(Context& c, const Args& a) { return Value::Bool(!Bool(c, a, 0, false)); }
Value True(Context&, const Args&) { return Value::Bool(true); }
Value False(Context&, const Args&) { return Value::Bool(false); }
Value Na(Context&, const Args&) { return Value::Err(Code::ecNA); }
// Since a[0] holds the index, a[i] is the i-th choice without any shift. The range is tested in
// double before the cast, and only the chosen argument is evaluated.
Value Choose(Context& c, const Args& a) {
  double i = std::trunc(Num(c, a, 0));
  if (i < 1 || i >= double(a.size())) Fail(Code::ecValue);
  return c.Eval(a[size_t(i)]);
}

Value IsKindOf(Value v, int what);
// Unlike most functions, these must look at an error and not fail with it. Scalar reduces a range
// or array to one value; an error it throws on the way is turned back into a value, so that
// ISERROR and ISNA can report it.
Value IsKind(Context& c, const Args& a, int what) {
  Value v = c.Eval(a[0]);
  if (c.ArrayMode() && IsMultiple(v))
    return MapItems(c, {v}, [&](const std::vector<Value>& items) { return IsKindOf(items[0], what); });
  if (v.kind == Value::Kind::Range || v.kind == Value::Kind::Array) {
    try {
      v = Scalar(c, v);
    } catch (const FormulaError& e) {
      v = Value::Err(e.code);
    }
  }
  return IsKindOf(v, what);
}
// The test itself, shared by the single and the item by item form: 0 blank, 1 number, 2 text, 3
// any error, 4 #N/A, 5 an error other than #N/A, 6 logical, and otherwise not text. A blank cell
// therefore passes the last test.
Value IsKindOf(Value v, int what) {
  switch (what) {
    case 0: return Value::Bool(v.kind == Value::Kind::Blank);
    case 1: return Value::Bool(v.kind == Value::Kind::Number);
    case 2: return Value::Bool(v.kind == Value::Kind::String);
    case 3: return Value::Bool(v.IsError());
    case 4: return Value::Bool(v.IsError() && v.error == Code::ecNA);
    case 5: return Value::Bool(v.IsError() && v.error != Code::ecNA);
    case 6: return Value::Bool(v.kind == Value::Kind::Boolean);
    default: return Value::Bool(v.kind != Value::Kind::String);
  }
}
Value IsBlank(Context& c, const Args& a) { return IsKind(c, a, 0); }
Value IsNumber(Context& c, const Args& a) { return IsKind(c, a, 1); }
Value IsText(Context& c, const Args& a) { return IsKind(c, a, 2); }
Value IsError(Context& c, const Args& a) { return IsKind(c, a, 3); }
Value IsNa(Context& c, const Args& a) { return IsKind(c, a, 4); }
Value IsErr(Context& c, const Args& a) { return IsKind(c, a, 5); }
Value IsLogical(Context& c, const Args& a) { return IsKind(c, a, 6); }
Value IsNonText(Context& c, const Args& a) { return IsKind(c, a, 7); }

// --- maths ------------------------------------------------------------------

Value Checked(double v) {
  // Turns an overflow or an undefined result into #NUM!. Bodies whose result can leave the range
  // of a double return through this, so that no infinity or NaN reaches a cell.
  if (!std::isfinite(v)) Fail(Code::ecNUM);
  return Value::Num(v);
}
Value Abs(Context& c, const Args& a) { return Value::Num(std::fabs(Num(c, a, 0))); }
// Rounds down and not towards zero: INT(-2.5) is -3, while Trunc below gives -2.
Value Int(Context& c, const Args& a) { return Value::Num(std::floor(Num(c, a, 0))); }
Value Sign(Context& c, const Args& a) { double v = Num(c, a, 0); return Value::Num(v > 0 ? 1 : v < 0 ? -1 : 0); }
Value Sqrt(Context& c, const Args& a) { double v = Num(c, a, 0); if (v < 0) Fail(Code::ecNUM); return Value::Num(std::sqrt(v)); }
Value Exp(Context& c, const Args& a) { return Checked(std::exp(Num(c, a, 0))); }
Value Ln(Context& c, const Args& a) { double v = Num(c, a, 0); if (v <= 0) Fail(Code::ecNUM); return Value::Num(std::log(v)); }
Value Log10(Context& c, const Args& a) { double v = Num(c, a, 0); if (v <= 0) Fail(Code::ecNUM); return Value::Num(std::log10(v)); }
Value Log(Context& c, const Args& a) {
  double v = Num(c, a, 0), b = Num(c, a, 1, 10);
  // Base 1 has the logarithm 0, which would be the divisor, hence #DIV/0!; the other arguments
  // without a logarithm give #NUM!.
  if (v <= 0 || b <= 0 || b == 1) Fail(b == 1 ? Code::ecDivByZero : Code::ecNUM);
  return Value::Num(std::log(v) / std::log(b));
}
Value Pi(Context&, const Args&) { return Value::Num(M_PI); }
Value Sin(Context& c, const Args& a) { return Value::Num(std::sin(Num(c, a, 0))); }
Value Cos(Context& c, const Args& a) { return Value::Num(std::cos(Num(c, a, 0))); }
Value Tan(Context& c, const Args& a) { return Value::Num(std::tan(Num(c, a, 0))); }
Value Atan(Context& c, const Args& a) { return Value::Num(std::atan(Num(c, a, 0))); }
Value Power(Context& c, const Args& a) {
  double x = Num(c, a, 0), y = Num(c, a, 1);
  // pow would return 1 for 0^0 and infinity for 0 to a negative power; these are told apart here
  // as #NUM! and #DIV/0!. A negative base with a fractional exponent gives NaN and is caught by
  // Checked.
  if (x == 0 && y <= 0) Fail(y == 0 ? Code::ecNUM : Code::ecDivByZero);
  return Checked(std::pow(x, y));
}
Value Mod(Context& c, const Args& a) {
  double x = Num(c, a, 0), y = Num(c, a, 1);
  if (y == 0) Fail(Code::ecDivByZero);
  // Using floor gives the remainder the sign of the divisor, unlike fmod: MOD(-3,2) is -3 - 2 *
  // floor(-1.5) = -3 + 4 = 1.
  return Value::Num(x - y * std::floor(x / y));
}
double RoundTo(double v, double digits, int mode) {  // 0 half away from zero, 1 up, 2 down
  // Negative digits round to the left of the point: for 1234 and -2 the scale is 0.01, so 12.34
  // becomes 12 and then 1200.
  double scale = std::pow(10.0, std::trunc(digits));
  double x = v * scale;
  // compensate binary noise (2.675 is held as 2.67499999...)
  double nudged = std::fabs(x) * (1 + 1e-15);
  // The work is done on the absolute value and the sign is put back afterwards, so -2.5 rounds to
  // -3 as 2.5 rounds to 3. Rounding up shrinks the value slightly where the other modes enlarge
  // it: 1.1 * 100 is held as 110.00000000000001, and a plain ceil would make it 111.
  double r = mode == 0 ? std::floor(nudged + 0.5) : mode == 1 ? std::ceil(std::fabs(x) * (1 - 1e-15)) : std::floor(nudged);
  return std::copysign(r, x) / scale;
}
Value Round(Context& c, const Args& a) { return Value::Num(RoundTo(Num(c, a, 0), Num(c, a, 1), 0)); }
Value RoundUp(Context& c, const Args& a) { return Value::Num(RoundTo(Num(c, a, 0), Num(c, a, 1), 1)); }
Value RoundDown(Context& c, const Args& a) { return Value::Num(RoundTo(Num(c, a, 0), Num(c, a, 1), 2)); }
Value Trunc(Context& c, const Args& a) { return Value::Num(RoundTo(Num(c, a, 0), Num(c, a, 1, 0), 2)); }
// Dividing by a significance of the same sign as the number rounds away from zero, and by a
// positive one rounds a negative number up: CEILING(-2.5,-2) is ceil(1.25) * -2 = -4,
// CEILING(-2.5,2) is ceil(-1.25) * 2 = -2. A significance of 0 gives 0.
Value Ceiling(Context& c, const Args& a) {
  double v = Num(c, a, 0), s = Num(c, a, 1, 1);
  if (s == 0) return Value::Num(0);
  if (v > 0 && s < 0) Fail(Code::ecNUM);
  return Value::Num(std::ceil(v / s) * s);
}
// The counterpart of Ceiling, except that a significance of 0 is an error here: FLOOR(-2.5,-2) is
// floor(1.25) * -2 = -2, and FLOOR(-2.5,2) is floor(-1.25) * 2 = -4.
Value Floor(Context& c, const Args& a) {
  double v = Num(c, a, 0), s = Num(c, a, 1, 1);
  if (s == 0) Fail(Code::ecDivByZero);
  if (v > 0 && s < 0) Fail(Code::ecNUM);
  return Value::Num(std::floor(v / s) * s);
}

// --- text -------------------------------------------------------------------

Value Len(Context& c, const Args& a) { return Value::Num(double(Text(c, a, 0).size())); }
Value Left(Context& c, const Args& a) {
  std::u16string s = Text(c, a, 0);
  double n = Num(c, a, 1, 1);
  if (n < 0) Fail(Code::ecValue);
  // The count is limited to the length while still a double, because converting a huge double to
  // size_t is undefined. A count beyond the length gives the whole text. Positions and counts in
  // the text functions are UTF-16 units.
  return Value::Str(s.substr(0, size_t(std::min<double>(n, double(s.size())))));
}
Value Right(Context& c, const Args& a) {
  std::u16string s = Text(c, a, 0);
  double n = Num(c, a, 1, 1);
  if (n < 0) Fail(Code::ecValue);
  size_t k = size_t(std::min<double>(n, double(s.size())));
  return Value::Str(s.substr(s.size() - k));
}
// The start is 1-based. A start behind the end gives an empty text, not an error, and it must be
// caught before substr, which throws for a position past the end.
Value Mid(Context& c, const Args& a) {
  std::u16string s = Text(c, a, 0);
  double start = std::trunc(Num(c, a, 1)), n = std::trunc(Num(c, a, 2));
  if (start < 1 || n < 0) Fail(Code::ecValue);
  if (start > double(s.size())) return Value::Str(u"");
  return Value::Str(s.substr(size_t(start - 1), size_t(std::min<double>(n, double(s.size())))));
}
Value Upper(Context& c, const Args& a) { return Value::Str(UpperCase(Text(c, a, 0))); }
Value Lower(Context& c, const Args& a) {
  return Value::Str(QString::fromStdU16String(Text(c, a, 0)).toLower().toStdU16String());
}
Value Proper(Context& c, const Args& a) {
  QString s = QString::fromStdU16String(Text(c, a, 0));
  bool start = true;
  // A letter is a capital when the character before it is no letter, so apostrophes and digits
  // also start a new word: "it's 2nd" becomes "It'S 2Nd".
  for (auto& ch : s) {
    ch = start ? ch.toUpper() : ch.toLower();
    start = !ch.isLetter();
  }
  return Value::Str(s.toStdU16String());
}
Value Trim(Context& c, const Args& a) {
  std::u16string s = Text(c, a, 0), out;
  for (char16_t ch : s) {
    // Drops a space at the start or after another space, so that inner runs shrink to one. At most
    // one space can then remain at the end, and it is removed after the loop. Only the ordinary
    // space character is treated this way.
    if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += ch;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return Value::Str(out);
}
Value Concatenate(Context& c, const Args& a) {
  std::u16string s;
  for (size_t i = 0; i < a.size(); ++i) s += Text(c, a, i);
  return Value::Str(s);
}
// Takes ranges apart and joins their items, whereas Concatenate turns each argument into one text.
Value Concat(Context& c, const Args& a) {
  std::u16string s;
  for (const auto& arg : a)
    ForEachItem(c, c.Eval(arg), false, [&](const Value& item) { s += ToText(c, item); return true; });
  return Value::Str(s);
}
Value TextJoin(Context& c, const Args& a) {
  std::u16string sep = Text(c, a, 0), s;
  bool ignoreEmpty = Bool(c, a, 1, true), first = true;
  for (size_t i = 2; i < a.size(); ++i)
    ForEachItem(c, c.Eval(a[i]), true, [&](const Value& item) {
      std::u16string t = ToText(c, item);
      if (t.empty() && ignoreEmpty) return true;
      // The separator is written before each text but the first one kept. Tying this to the flag
      // and not to the index means that skipped empty texts leave no separator behind: "a", "",
      // "b" give "a,b", or "a,,b" when empty texts are kept.
      if (!first) s += sep;
      s += t;
      first = false;
      return true;
    });
  return Value::Str(s);
}
Value Rept(Context& c, const Args& a) {
  std::u16string s = Text(c, a, 0), out;
  double n = std::trunc(Num(c, a, 1));
  // 32767 characters is the most a cell can hold in Excel. The length is checked as a double
  // before anything is built.
  if (n < 0 || double(s.size()) * n > 32767) Fail(Code::ecValue);
  for (int i = 0; i < int(n); ++i) out += s;
  return Value::Str(out);
}
// FIND looks for the text literally and with case, SEARCH without case and with wildcards. The
// position returned counts from the beginning of the text even with a later start:
// SEARCH("n?","Banana",4) finds "na" at index 4 and returns 5.
Value FindCommon(Context& c, const Args& a, bool caseless) {
  std::u16string what = Text(c, a, 0), in = Text(c, a, 1);
  double start = Num(c, a, 2, 1);
  // A start one past the end is allowed, since an empty search text can still be found there.
  if (start < 1 || start > double(in.size()) + 1) Fail(Code::ecValue);
  if (caseless) {
    QString pattern = WildcardPattern(what);
    QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    auto m = re.match(QString::fromStdU16String(in), qsizetype(start - 1));
    if (!m.hasMatch()) Fail(Code::ecValue);
    return Value::Num(double(m.capturedStart() + 1));
  }
  size_t pos = in.find(what, size_t(start - 1));
  if (pos == std::u16string::npos) Fail(Code::ecValue);
  return Value::Num(double(pos + 1));
}
Value Find(Context& c, const Args& a) { return FindCommon(c, a, false); }
Value Search(Context& c, const Args& a) { return FindCommon(c, a, true); }
Value Substitute(Context& c, const Args& a) {
  std::u16string s = Text(c, a, 0), from = Text(c, a, 1), to = Text(c, a, 2);
  // 0 stands for replacing each occurrence and is used only when the fourth argument is absent; an
  // explicit number below 1 is an error.
  double which = a.size() > 3 ? std::trunc(Num(c, a, 3)) : 0;
  if (a.size() > 3 && which < 1) Fail(Code::ecValue);
  // An empty search text would be found at each position without moving pos on, so the loop below
  // would not end.
  if (from.empty()) return Value::Str(s);
  std::u16string out;
  size_t pos = 0;
  int n = 0;
  // Copies the text between the hits and counts them, putting back the original where the count is
  // not the one wanted: SUBSTITUTE("a-b-c","-","+",2) gives "a-b+c". Searching goes on behind the
  // hit, so occurrences do not overlap.
  for (;;) {
    size_t f = s.find(from, pos);
    if (f == std::u16string::npos) break;
    ++n;
    out += s.substr(pos, f - pos);
    out += (which == 0 || n == int(which)) ? to : from;
    pos = f + from.size();
  }
  return Value::Str(out + s.substr(pos));
}
Value Replace(Context& c, const Args& a) {
  std::u16string s = Text(c, a, 0), with = Text(c, a, 3);
  double start = std::trunc(Num(c, a, 1)), n = std::trunc(Num(c, a, 2));
  if (start < 1 || n < 0) Fail(Code::ecValue);
  // A start behind the end is pulled back to the end, which turns the replacement into an append.
  // Inside the text, REPLACE("abcdef",3,2,"X") keeps "ab", drops "cd" and gives "abXef".
  size_t st = std::min(size_t(start - 1), s.size());
  return Value::Str(s.substr(0, st) + with + s.substr(std::min(s.size(), st + size_t(n))));
}
Value Exact(Context& c, const Args& a) { return Value::Bool(Text(c, a, 0) == Text(c, a, 1)); }
Value Char(Context& c, const Args& a) {
  double n = std::trunc(Num(c, a, 0));
  if (n < 1 || n > 255) Fail(Code::ecValue);
  // The number is read as one Latin-1 byte, so the result is the character whose Unicode number
  // equals the argument.
  uint8_t b = uint8_t(n);
  return Value::Str(QString::fromLatin1(reinterpret_cast<const char*>(&b), 1).toStdU16String());
}
// Gives the value of the first UTF-16 unit, which for a character outside Latin-1 is greater than
// 255.
Value CodeFn(Context& c, const Args& a) {
  std::u16string s = Text(c, a, 0);
  if (s.empty()) Fail(Code::ecValue);
  return Value::Num(s[0]);
}
// Brings the argument into the form the cell formatter takes. Text that reads as a number or date
// is formatted as such, so TEXT works on digits stored as text; other text is handed over as text.
Value TextFn(Context& c, const Args& a) {
  Value v = Scalar(c, c.Eval(a[0]));
  std::u16string code = Text(c, a, 1);
  TdxSpreadSheetValue mv;
  if (v.kind == Value::Kind::Number) mv = TdxSpreadSheetValue::Number(v.number);
  else if (v.kind == Value::Kind::Boolean) mv = TdxSpreadSheetValue::String(v.boolean ? u"TRUE" : u"FALSE");  // as text
  else if (v.kind == Value::Kind::Blank) mv = TdxSpreadSheetValue::Number(0);
  else {
    auto typed = TextToValue(v.text, c.Date1904(), true);
    mv = typed ? typed->Value : TdxSpreadSheetValue::String(v.text);
  }
  return Value::Str(FormatValue(mv, code, c.Date1904()).Text);
}
// A text that TextToValue reads as a logical value has no number to give and ends in #VALUE!, like
// text it cannot read at all.
Value ValueFn(Context& c, const Args& a) {
  Value v = Scalar(c, c.Eval(a[0]));
  if (v.kind == Value::Kind::Number) return v;
  if (v.kind == Value::Kind::Blank) return Value::Num(0);
  auto typed = TextToValue(ToText(c, v), c.Date1904(), true);
  if (!typed || typed->Value.kind != TdxSpreadSheetValue::Kind::Number) Fail(Code::ecValue);
  return Value::Num(typed->Value.number);
}
Value N(Context& c, const Args& a) {
  Value v = Scalar(c, c.Eval(a[0]));
  if (v.kind == Value::Kind::Number) return v;
  if (v.kind == Value::Kind::Boolean) return Value::Num(v.boolean);
  return Value::Num(0);
}
Value T(Context& c, const Args& a) {
  Value v = Scalar(c, c.Eval(a[0]));
  return v.kind == Value::Kind::String ? v : Value::Str(u"");
}

// --- dates ------------------------------------------------------------------

Value Date(Context& c, const Args& a) {
  double y = std::trunc(Num(c, a, 0)), m = std::trunc(Num(c, a, 1)), d = std::trunc(Num(c, a, 2));
  // Years from 0 to 1899 count from 1900, so 108 means 2008. Month and day may lie outside the
  // calendar and are passed on for DateSerial to carry over; the limits in the next check keep the
  // casts to int in range.
  if (y < 1900 && y >= 0) y += 1900;
  if (y < 0 || y > 9999 || std::fabs(m) > 120000 || std::fabs(d) > 4000000) Fail(Code::ecNUM);
  double s = DateSerial(int(y), int(m), int(d), c.Date1904());
  if (s < 0) Fail(Code::ecNUM);
  return Value::Num(s);
}
Value Time(Context& c, const Args& a) {
  double h = std::trunc(Num(c, a, 0)), m = std::trunc(Num(c, a, 1)), s = std::trunc(Num(c, a, 2));
  double t = (h * 3600 + m * 60 + s) / 86400.0;
  if (t < 0) Fail(Code::ecNUM);
  // Whole days are dropped, so 27 hours give 0.125, that is three o'clock. The sum may be built
  // from negative parts as long as it is not negative itself.
  return Value::Num(std::fmod(t, 1.0));
}
// Decodes the serial once and picks one part: 0 year, 1 month, 2 day.
int DatePart(Context& c, const Args& a, int which) {
  double v = Num(c, a, 0);
  if (v < 0) Fail(Code::ecNUM);
  int y, m, d;
  DecodeDateSerial(v, y, m, d, c.Date1904());
  return which == 0 ? y : which == 1 ? m : d;
}
Value Year(Context& c, const Args& a) { return Value::Num(DatePart(c, a, 0)); }
Value Month(Context& c, const Args& a) { return Value::Num(DatePart(c, a, 1)); }
Value Day(Context& c, const Args& a) { return Value::Num(DatePart(c, a, 2)); }
int SecondsOfDay(Context& c, const Args& a) {
  double v = Num(c, a, 0);
  if (v < 0) Fail(Code::ecNUM);
  // Rounds to the nearest second before the time is split, and HOUR, MINUTE and SECOND all use
  // this number, so they agree with each other. A time just before midnight, such as 0.999999,
  // rounds to 86400 seconds, which the modulo turns into 0:00:00.
  return int(std::llround((v - std::floor(v)) * 86400.0) % 86400);
}
Value Hour(Context& c, const Args& a) { return Value::Num(SecondsOfDay(c, a) / 3600); }
Value Minute(Context& c, const Args& a) { return Value::Num(SecondsOfDay(c, a) / 60 % 60); }
Value Second(Context& c, const Args& a) { return Value::Num(SecondsOfDay(c, a) % 60); }
Value Weekday(Context& c, const Args& a) {
  double v = std::floor(Num(c, a, 0));
  int type = WholeNum(c, a, 1, 1);
  // Serials of the 1904 system lie 1462 days behind those of the 1900 system; the shift lets one
  // formula serve both.
  if (c.Date1904()) v += 1462;
  // The second fmod after adding 7 keeps the result from 0 to 6 for serials below 1 as well, where
  // the first fmod is negative. Serial 1 gives 0, a Sunday.
  int w = int(std::fmod(std::fmod(v - 1, 7) + 7, 7));  // 0 Sunday
  if (type == 1) return Value::Num(w + 1);
  // Types 2 and 3 both start the week on Monday, counting from 1 and from 0. For a Sunday, w is 0,
  // so (0 + 6) % 7 is 6 and the results are 7 and 6.
  if (type == 2) return Value::Num((w + 6) % 7 + 1);
  if (type == 3) return Value::Num((w + 6) % 7);
  Fail(Code::ecNUM);
}
Value Today(Context&, const Args&) { return Value::Num(std::floor(TdxSpreadSheetClock::Now())); }
Value Now(Context&, const Args&) { return Value::Num(TdxSpreadSheetClock::Now()); }

// --- lookups and references ----------------------------------------------------

Value RowFn(Context& c, const Args& a) {
  // Without an argument the answer is the cell that holds the formula. Rows and columns are
  // 0-based inside and 1-based in formulas.
  if (a.empty()) return Value::Num(c.HostRow() + 1);
  return Value::Num(RangeArg(c, a[0]).top + 1);
}
Value ColumnFn(Context& c, const Args& a) {
  if (a.empty()) return Value::Num(c.HostColumn() + 1);
  return Value::Num(RangeArg(c, a[0]).left + 1);
}
// Evaluates the argument and fails on an error, whereas Dimensions below takes a value already
// evaluated and treats anything that is no range or array as a single cell.
void Shape(Context& c, const TdxSpreadSheetFormulaToken& t, int& rows, int& cols) {
  Value v = c.Eval(t);
  if (v.kind == Value::Kind::Range) rows = v.range.bottom - v.range.top + 1, cols = v.range.right - v.range.left + 1;
  else if (v.kind == Value::Kind::Array) rows = v.rows, cols = v.columns;
  else if (v.IsError()) Fail(v.error);
  else rows = cols = 1;
}
Value Rows(Context& c, const Args& a) { int r, k; Shape(c, a[0], r, k); return Value::Num(r); }
Value Columns(Context& c, const Args& a) { int r, k; Shape(c, a[0], r, k); return Value::Num(k); }

// Item (row, column) of a range or array, 0-based.
Value Item(Context& c, const Value& v, int row, int col) {
  if (v.kind == Value::Kind::Range) return c.CellValue(*v.range.sheet, v.range.top + row, v.range.left + col);
  // Arrays are stored row by row. Neither row nor column is checked here, so callers must stay
  // inside the dimensions; for a single value the position is ignored.
  if (v.kind == Value::Kind::Array) return (*v.items)[size_t(row * v.columns + col)];
  return v;
}
void Dimensions(const Value& v, int& rows, int& cols) {
  if (v.kind == Value::Kind::Range) rows = v.range.bottom - v.range.top + 1, cols = v.range.right - v.range.left + 1;
  else if (v.kind == Value::Kind::Array) rows = v.rows, cols = v.columns;
  else rows = cols = 1;
}

// How many rows (vertical) or columns of a range a lookup needs to walk: the
// cells past the last one of the sheets are blank (A:A is a million rows).
int UsedLength(const Value& v, int length, bool vertical) {
  if (v.kind != Value::Kind::Range || !v.range.sheet) return length;
  const RangeRef& r = v.range;
  // Starting at -1 makes an empty sheet give a length of 0 after the clamp. For a reference across
  // several sheets the longest of them decides.
  int last = -1;
  for (int s = r.sheetFirst; s <= r.sheetLast && s < r.sheet->SpreadSheet().SheetCount(); ++s) {
    const auto& rows = r.sheet->SpreadSheet().Sheet(s).Rows();
    if (rows.empty()) continue;
    if (vertical) {
      // Rows are kept ordered by index, so the last entry is the last row in use. With a range
      // starting at index 4 and the last row at index 99, the walk needs 99 - 4 + 1 = 96 rows.
      last = std::max(last, rows.rbegin()->first);
      continue;
    }
    // For a horizontal lookup only the rows of the range matter, and each one offers its last cell
    // as the furthest column.
    for (auto it = rows.lower_bound(r.top); it != rows.end() && it->first <= r.bottom; ++it)
      if (!it->second.Cells.empty()) last = std::max(last, it->second.Cells.back().ColumnIndex());
  }
  const int first = vertical ? r.top : r.left;
  // The clamp gives 0 when the range begins behind the last used cell, and keeps the length from
  // exceeding the range itself.
  return std::clamp(last - first + 1, 0, length);
}

// Position (0-based) of the key in a vector: exact, or the last item <= key in
// ascending data.  table, when a range of one sheet, lets an exact lookup go
// through the engine's index of its first column (vertical) or row.
int LookupPosition(Context& c, const Value& key, int count, const std::function<Value(int)>& at, int matchType,
                   const Value* table = nullptr, bool vertical = true) {
  // Returns -1 when nothing fits; the callers turn that into #N/A. Match type 0 is an exact
  // search, a positive type expects ascending data and a negative one descending data. The item is
  // fetched through at, so the same code serves rows, columns and arrays.
  if (matchType == 0) {
    Criterion crit;
    bool wildcard = key.kind == Value::Kind::String && key.text.find_first_of(u"*?") != std::u16string::npos;
    const bool indexable = key.kind == Value::Kind::Number || key.kind == Value::Kind::String || key.kind == Value::Kind::Boolean;
    // The engine's index is used only for one area on one sheet and a key that is a plain number,
    // text or logical value. Wildcards, arrays and references across sheets are searched item by
    // item below.
    if (!wildcard && indexable && table && table->kind == Value::Kind::Range && !table->moreAreas && table->range.sheet &&
        table->range.sheetFirst == table->range.sheetLast)
      return c.ExactPosition(table->range, vertical, count, key);
    // The "=" in front keeps the start of the key from being read as an operator: a key "<a*" must
    // be looked up as this text and not as a comparison.
    if (wildcard) crit = MakeCriterion(c, Value::Str(u"=" + key.text));
    for (int i = 0; i < count; ++i) {
      Value v = at(i);
      if (wildcard ? Matches(crit, v) : (v.kind == key.kind || (v.kind == Value::Kind::Blank && false)) && CompareValues(v, key) == 0)
        return i;
    }
    return -1;
  }
  // binary search as the spreadsheet programs do on sorted data
  int lo = 0, hi = count - 1, found = -1;
  // A hit is remembered and the search goes on to its right, so among equal items the last one
  // wins: in 1, 2, 2, 3 the key 2 ends at index 2. In descending data the last item not below the
  // key is found: in 9, 7, 5 the key 6 gives index 1. On unsorted data the outcome depends on
  // which items the halving happens to meet.
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    Value v = at(mid);
    int cmp = CompareValues(v, key);
    bool sameKind = (v.kind == Value::Kind::String) == (key.kind == Value::Kind::String);
    if (matchType > 0 ? (cmp <= 0 && sameKind) : (cmp >= 0 && sameKind)) found = mid, lo = mid + 1;
    else if (matchType > 0 ? cmp > 0 || !sameKind : cmp < 0) hi = mid - 1;
    else lo = mid + 1;
    if (matchType < 0 && cmp < 0) hi = mid - 1;
  }
  return found;
}

// VLOOKUP and HLOOKUP differ only in which direction is searched and which one index counts. The
// position found along the first column or row is then combined with index - 1 across it.
Value VLookupCommon(Context& c, const Args& a, bool vertical) {
  Value key = Scalar(c, c.Eval(a[0]));
  Value table = c.Eval(a[1]);
  if (table.IsError()) Fail(table.error);
  int index = WholeNum(c, a, 2);
  bool approximate = Bool(c, a, 3, true);
  int rows, cols;
  Dimensions(table, rows, cols);
  // An index below 1 is a bad argument and gives #VALUE!, while one beyond the table points
  // outside it and gives #REF!. This is settled before the search, so it takes precedence over
  // #N/A.
  if (index < 1) Fail(Code::ecValue);
  if (index > (vertical ? cols : rows)) Fail(Code::ecRefErr);
  int count = UsedLength(table, vertical ? rows : cols, vertical);
  int pos = LookupPosition(c, key, count, [&](int i) { return vertical ? Item(c, table, i, 0) : Item(c, table, 0, i); },
                           approximate ? 1 : 0, &table, vertical);
  if (pos < 0) Fail(Code::ecNA);
  return vertical ? Item(c, table, pos, index - 1) : Item(c, table, index - 1, pos);
}
Value VLookup(Context& c, const Args& a) { return VLookupCommon(c, a, true); }
Value HLookup(Context& c, const Args& a) { return VLookupCommon(c, a, false); }
Value Match(Context& c, const Args& a) {
  Value key = Scalar(c, c.Eval(a[0]));
  Value table = c.Eval(a[1]);
  if (table.IsError()) Fail(table.error);
  int type = WholeNum(c, a, 2, 1);
  int rows, cols;
  Dimensions(table, rows, cols);
  // Only a single row or a single column has a position to return; a block of cells gives #N/A.
  if (rows != 1 && cols != 1) Fail(Code::ecNA);
  bool vertical = cols == 1;
  int pos = LookupPosition(c, key, UsedLength(table, vertical ? rows : cols, vertical),
                           [&](int i) { return vertical ? Item(c, table, i, 0) : Item(c, table, 0, i); }, type, &table,
                           vertical);
  if (pos < 0) Fail(Code::ecNA);
  // The position counts from the start of the range searched, not of the sheet. Shortening the
  // walk with UsedLength cuts off the far end only and so leaves positions unchanged.
  return Value::Num(pos + 1);
}
Value ArrayOf(int rows, int columns, std::vector<Value> items);
Value Index(Context& c, const Args& a) {
  // INDEX((B2:B9=F2)*A2:A9, 0) gives the whole array outside an array formula too
  Value table = c.EvalArray(a[0]);
  if (table.IsError()) Fail(table.error);
  int rows, cols;
  Dimensions(table, rows, cols);
  // A row or column of 0, which is also the default, stands for the whole of that dimension.
  int r = WholeNum(c, a, 1, 0), k = WholeNum(c, a, 2, 0);
  // In a table of one row the single index given counts columns: INDEX(A1:E1,3) means column 3.
  // The two numbers are swapped before the bounds are checked.
  if (a.size() < 3 && rows == 1) k = r, r = 1;
  if (r < 0 || k < 0 || r > rows || k > cols) Fail(Code::ecRefErr);
  if (table.kind == Value::Kind::Range && (r == 0 || k == 0)) {
    // A whole row or column of a range stays a reference into the sheet, so that functions needing
    // a range accept it; only the bounds of the copy are narrowed.
    Value sub = table;
    if (r > 0) sub.range.top = sub.range.bottom = table.range.top + r - 1;
    if (k > 0) sub.range.left = sub.range.right = table.range.left + k - 1;
    return sub;
  }
  if (table.kind == Value::Kind::Array && (r == 0 || k == 0)) {
    if (r == 0 && k == 0) return table;
    std::vector<Value> items;
    // An array has no cells to refer to, so the chosen row or column is copied out as a new array
    // of one column or one row.
    for (int i = 0; i < (r == 0 ? rows : cols); ++i) items.push_back(r == 0 ? Item(c, table, i, k - 1) : Item(c, table, r - 1, i));
    return r == 0 ? ArrayOf(rows, 1, std::move(items)) : ArrayOf(1, cols, std::move(items));
  }
  if (r == 0 || k == 0) Fail(Code::ecValue);
  if (table.kind == Value::Kind::Range) {
    // One cell of a range is returned as a reference of size one and not as its value, which lets
    // functions such as ROW or OFFSET work on the result.
    Value cell = table;
    cell.range.top = cell.range.bottom = table.range.top + r - 1;
    cell.range.left = cell.range.right = table.range.left + k - 1;
    return cell;
  }
  return Item(c, table, r - 1, k - 1);
}
Value Lookup(Context& c, const Args& a) {
  Value key = Scalar(c, c.Eval(a[0]));
  Value look = c.Eval(a[1]);
  if (look.IsError()) Fail(look.error);
  int rows, cols;
  Dimensions(look, rows, cols);
  // The search runs along the longer side, and a square block is searched by its first column.
  // Without a third argument the result comes from the last column or row of the same block.
  bool vertical = rows >= cols;
  int count = UsedLength(look, vertical ? rows : cols, vertical);
  int pos = LookupPosition(c, key, count, [&](int i) { return vertical ? Item(c, look, i, 0) : Item(c, look, 0, i); }, 1);
  if (pos < 0) Fail(Code::ecNA);
  if (a.size() > 2) {
    Value result = c.Eval(a[2]);
    int rr, rc;
    Dimensions(result, rr, rc);
    // The position found is applied along the longer side of the result range, which may lie in
    // the other direction than the range searched.
    return rr >= rc ? Item(c, result, pos, 0) : Item(c, result, 0, pos);
  }
  return vertical ? Item(c, look, pos, cols - 1) : Item(c, look, rows - 1, pos);
}

// --- more maths ----------------------------------------------------------------

Value Asin(Context& c, const Args& a) { double v = Num(c, a, 0); if (v < -1 || v > 1) Fail(Code::ecNUM); return Value::Num(std::asin(v)); }
Value Acos(Context& c, const Args& a) { double v = Num(c, a, 0); if (v < -1 || v > 1) Fail(Code::ecNUM); return Value::Num(std::acos(v)); }
Value Atan2(Context& c, const Args& a) {
  double x = Num(c, a, 0), y = Num(c, a, 1);
  if (x == 0 && y == 0) Fail(Code::ecDivByZero);
  // The spreadsheet takes x before y, the C++ library y before x, hence the swapped order.
  return Value::Num(std::atan2(y, x));
}
Value Sinh(Context& c, const Args& a) { return Checked(std::sinh(Num(c, a, 0))); }
Value Cosh(Context& c, const Args& a) { return Checked(std::cosh(Num(c, a, 0))); }
Value Tanh(Context& c, const Args& a) { return Value::Num(std::tanh(Num(c, a, 0))); }
Value Asinh(Context& c, const Args& a) { return Value::Num(std::asinh(Num(c, a, 0))); }
Value Acosh(Context& c, const Args& a) { double v = Num(c, a, 0); if (v < 1) Fail(Code::ecNUM); return Value::Num(std::acosh(v)); }
Value Atanh(Context& c, const Args& a) { double v = Num(c, a, 0); if (v <= -1 || v >= 1) Fail(Code::ecNUM); return Value::Num(std::atanh(v)); }
Value Radians(Context& c, const Args& a) { return Value::Num(Num(c, a, 0) * M_PI / 180); }
Value Degrees(Context& c, const Args& a) { return Value::Num(Num(c, a, 0) * 180 / M_PI); }
// 170! is the largest factorial a double can hold. Callers truncate the argument first, and the
// limit also keeps the cast to int in range.
double Factorial(double n) {
  if (n < 0) Fail(Code::ecNUM);
  if (n > 170) Fail(Code::ecNUM);
  double r = 1;
  for (int k = 2; k <= int(n); ++k) r *= k;
  return r;
}
Value Fact(Context& c, const Args& a) { return Value::Num(Factorial(std::trunc(Num(c, a, 0)))); }
Value Combin(Context& c, const Args& a) {
  double n = std::trunc(Num(c, a, 0)), k = std::trunc(Num(c, a, 1));
  if (n < 0 || k < 0 || k > n) Fail(Code::ecNUM);
  double r = 1;
  for (int i = 1; i <= int(std::min(k, n - k)); ++i) r = r * (n - k + i) / i;
  return Checked(std::round(r));
}
Value Permut(Context& c, const Args& a) {
  double n = std::trunc(Num(c, a, 0)), k = std::trunc(Num(c, a, 1));
  if (n < 0 || k < 0 || k > n) Fail(Code::ecNUM);
  double r = 1;
  for (int i = 0; i < int(k); ++i) r *= n - i;
  return Checked(r);
}
// Rounds the size up to the next even or odd whole number and puts the sign back, so both go away
// from zero: EVEN(-1) is -2. Zero has no direction, and ODD(0) is set to 1.
Value EvenOdd(Context& c, const Args& a, bool even) {
  double v = Num(c, a, 0), m = std::ceil(std::fabs(v));
  if (even) m = std::fmod(m, 2) ? m + 1 : m;
  else m = std::fmod(m, 2) ? m : m + 1;
  return Value::Num(std::copysign(m, v == 0 && !even ? 1 : v));
}
Value Even(Context& c, const Args& a) { return EvenOdd(c, a, true); }
Value Odd(Context& c, const Args& a) { return EvenOdd(c, a, false); }
Value IsEven(Context& c, const Args& a) { return Value::Bool(std::fmod(std::trunc(Num(c, a, 0)), 2) == 0); }
Value IsOdd(Context& c, const Args& a) { return Value::Bool(std::fmod(std::trunc(Num(c, a, 0)), 2) != 0); }
Value SumSq(Context& c, const Args& a) { double s = 0; for (double v : Numbers(c, a)) s += v * v; return Value::Num(s); }
Value Quotient(Context& c, const Args& a) {
  double x = Num(c, a, 0), y = Num(c, a, 1);
  if (y == 0) Fail(Code::ecDivByZero);
  return Value::Num(std::trunc(x / y));
}
Value MRound(Context& c, const Args& a) {
  double v = Num(c, a, 0), m = Num(c, a, 1);
  if (m == 0) return Value::Num(0);
  // With equal signs the quotient is not negative, so the rounding always acts on its size: for
  // -10 and -3 it is 3.33, rounded to 3, and the result is -9.
  if ((v > 0 && m < 0) || (v < 0 && m > 0)) Fail(Code::ecNUM);
  return Value::Num(RoundTo(v / m, 0, 0) * m);
}
Value Gcd(Context& c, const Args& a) {
  // Starting from 0 works because the greatest common divisor of 0 and x is x. The inner loop is
  // Euclid's algorithm in double.
  double g = 0;
  for (double v : Numbers(c, a)) {
    if (v < 0) Fail(Code::ecNUM);
    double x = std::trunc(v);
    while (x != 0) { double t = std::fmod(g, x); g = x; x = t; }
  }
  return Value::Num(g);
}
Value Lcm(Context& c, const Args& a) {
  double l = 1;
  for (double v : Numbers(c, a)) {
    if (v < 0) Fail(Code::ecNUM);
    double x = std::trunc(v);
    if (x == 0) return Value::Num(0);
    double g = l, y = x;
    while (y != 0) { double t = std::fmod(g, y); g = y; y = t; }
    // Dividing by the common divisor before multiplying keeps the intermediate value small: for 4
    // and 6 it is 4 / 2 * 6 = 12.
    l = l / g * x;
  }
  return Checked(l);
}
// Adding 1 to RAND_MAX is done in double, which avoids an int overflow and keeps the result below
// 1.
Value Rand(Context&, const Args&) { return Value::Num(double(std::rand()) / (double(RAND_MAX) + 1)); }
Value RandBetween(Context& c, const Args& a) {
  // The bounds are rounded inwards to whole numbers. The + 1 in the width makes the upper bound
  // itself a possible result, as the random factor stays below 1.
  double lo = std::ceil(Num(c, a, 0)), hi = std::floor(Num(c, a, 1));
  if (lo > hi) Fail(Code::ecNUM);
  return Value::Num(lo + std::floor(double(std::rand()) / (double(RAND_MAX) + 1) * (hi - lo + 1)));
}

// --- more statistics ---------------------------------------------------------------

// The k-th item of the sorted numbers, 1-based from the top or the bottom.
Value KthNumber(Context& c, const Args& a, bool largest) {
  // Only the first argument goes to Numbers; passing all of them would mix the rank k into the
  // data. The same is done in Rank, Percentile, Irr and others.
  Args first{a[0]};
  auto n = Numbers(c, first);
  double k = std::ceil(Num(c, a, 1));
  if (n.empty() || k < 1 || k > double(n.size())) Fail(Code::ecNUM);
  std::sort(n.begin(), n.end());
  return Value::Num(largest ? n[n.size() - size_t(k)] : n[size_t(k) - 1]);
}
Value Large(Context& c, const Args& a) { return KthNumber(c, a, true); }
Value Small(Context& c, const Args& a) { return KthNumber(c, a, false); }
// Equal values share the better rank and the following ranks are left out: among 10, 8, 8, 5 both
// eights rank 2 and the 5 ranks 4. The value must itself occur in the list, compared exactly.
Value Rank(Context& c, const Args& a) {
  double v = Num(c, a, 0);
  Args ref{a[1]};
  auto n = Numbers(c, ref);
  bool ascending = a.size() > 2 && Num(c, a, 2) != 0;
  if (std::find(n.begin(), n.end(), v) == n.end()) Fail(Code::ecNA);
  double rank = 1;
  for (double x : n) rank += ascending ? x < v : x > v;
  return Value::Num(rank);
}
double PercentileOf(std::vector<double> n, double p) {
  if (n.empty() || p < 0 || p > 1) Fail(Code::ecNUM);
  std::sort(n.begin(), n.end());
  // The sorted numbers are spread evenly from 0 to 1 and the result is interpolated between
  // neighbours: for 1, 2, 3, 4 and p = 0.25 the position is 0.75, which gives 1.75.
  double pos = p * double(n.size() - 1);
  size_t lo = size_t(std::floor(pos));
  // At p = 1 or with a single number there is no right neighbour to interpolate with.
  if (lo + 1 >= n.size()) return n.back();
  return n[lo] + (pos - double(lo)) * (n[lo + 1] - n[lo]);
}
Value Percentile(Context& c, const Args& a) { Args first{a[0]}; return Value::Num(PercentileOf(Numbers(c, first), Num(c, a, 1))); }
Value Quartile(Context& c, const Args& a) {
  Args first{a[0]};
  double q = std::trunc(Num(c, a, 1));
  if (q < 0 || q > 4) Fail(Code::ecNUM);
  return Value::Num(PercentileOf(Numbers(c, first), q / 4));
}
Value Mode(Context& c, const Args& a) {
  auto n = Numbers(c, a);
  double best = 0;
  size_t bestCount = 1;
  for (size_t i = 0; i < n.size(); ++i) {
    size_t k = size_t(std::count(n.begin(), n.end(), n[i]));
    // The strict comparison lets the value that occurs first win among equally frequent ones, and
    // starting at 1 means that a value must occur twice to count at all. Each number is counted
    // over the whole list, so the time grows with the square of its length.
    if (k > bestCount) best = n[i], bestCount = k;
  }
  if (bestCount < 2) Fail(Code::ecNA);
  return Value::Num(best);
}
Value GeoMean(Context& c, const Args& a) {
  auto n = Numbers(c, a);
  if (n.empty()) Fail(Code::ecNUM);
  double s = 0;
  for (double v : n) {
    if (v <= 0) Fail(Code::ecNUM);
    // Averaging logarithms gives the same result as the root of the product but cannot overflow
    // with many numbers: for 2 and 8 it is exp((ln 2 + ln 8) / 2) = 4.
    s += std::log(v);
  }
  return Value::Num(std::exp(s / double(n.size())));
}
Value HarMean(Context& c, const Args& a) {
  auto n = Numbers(c, a);
  if (n.empty()) Fail(Code::ecNUM);
  double s = 0;
  for (double v : n) {
    if (v <= 0) Fail(Code::ecNUM);
    s += 1 / v;
  }
  return Value::Num(double(n.size()) / s);
}
Value DevSq(Context& c, const Args& a) {
  auto n = Numbers(c, a);
  if (n.empty()) Fail(Code::ecNUM);
  double mean = 0, s = 0;
  for (double v : n) mean += v;
  mean /= double(n.size());
  for (double v : n) s += (v - mean) * (v - mean);
  return Value::Num(s);
}
Value AveDev(Context& c, const Args& a) {
  auto n = Numbers(c, a);
  if (n.empty()) Fail(Code::ecNUM);
  double mean = 0, s = 0;
  for (double v : n) mean += v;
  mean /= double(n.size());
  for (double v : n) s += std::fabs(v - mean);
  return Value::Num(s / double(n.size()));
}
// The "A" forms: text and FALSE in ranges count as 0, TRUE as 1.
Value AverageA(Context& c, const Args& a) {
  auto n = Numbers(c, a, true);
  if (n.empty()) Fail(Code::ecDivByZero);
  double s = 0;
  for (double v : n) s += v;
  return Value::Num(s / double(n.size()));
}
Value MaxA(Context& c, const Args& a) { auto n = Numbers(c, a, true); return Value::Num(n.empty() ? 0 : *std::max_element(n.begin(), n.end())); }
Value MinA(Context& c, const Args& a) { auto n = Numbers(c, a, true); return Value::Num(n.empty() ? 0 : *std::min_element(n.begin(), n.end())); }
// Pairs of equal-sized ranges or arrays: the numbers where both items are numbers.
void NumberPairs(Context& c, const Args& a, std::vector<double>& x, std::vector<double>& y) {
  // Blank and text items are collected as well and sorted out only in pairs below. Dropping them
  // from one list alone would pair the rest with the wrong partners.
  std::vector<Value> first, second;
  ForEachItem(c, c.Eval(a[0]), true, [&](const Value& v) { first.push_back(v); return true; });
  ForEachItem(c, c.Eval(a[1]), true, [&](const Value& v) { second.push_back(v); return true; });
  if (first.size() != second.size()) Fail(Code::ecNA);
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i].IsError()) Fail(first[i].error);
    if (second[i].IsError()) Fail(second[i].error);
    // A pair in which either item is no number is left out as a whole. The out lists therefore
    // have equal length but may be shorter than the arguments, or empty, which the callers check
    // for.
    if (first[i].kind == Value::Kind::Number && second[i].kind == Value::Kind::Number)
      x.push_back(first[i].number), y.push_back(second[i].number);
  }
}
// Least squares of y over x: 0 slope, 1 intercept, 2 correlation, 3 r squared.
Value Regression(Context& c, const Args& a, int what, bool yFirst = true) {
  std::vector<double> x, y;
  // In SLOPE, INTERCEPT and RSQ the known y values come first, so the first argument is read into
  // y. Correlation is the same both ways, so yFirst makes no difference to its result.
  NumberPairs(c, a, yFirst ? y : x, yFirst ? x : y);
  if (x.size() < 2) Fail(Code::ecDivByZero);
  double mx = 0, my = 0;
  for (size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
  mx /= double(x.size()), my /= double(y.size());
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < x.size(); ++i) sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx), syy += (y[i] - my) * (y[i] - my);
  // Without any spread in x there is no line to fit. A spread in y is needed only by the
  // correlation, which divides by it; a horizontal line has a valid slope of 0.
  if (sxx == 0 || ((what == 2 || what == 3) && syy == 0)) Fail(Code::ecDivByZero);
  double slope = sxy / sxx;
  if (what == 0) return Value::Num(slope);
  // The fitted line runs through the two means. For x = 1, 2, 3 and y = 2, 4, 6 the sums are sxy =
  // 4 and sxx = 2, so the slope is 2 and the intercept 4 - 2 * 2 = 0.
  if (what == 1) return Value::Num(my - slope * mx);
  double r = sxy / std::sqrt(sxx * syy);
  return Value::Num(what == 2 ? r : r * r);
}
Value Slope(Context& c, const Args& a) { return Regression(c, a, 0); }
Value Intercept(Context& c, const Args& a) { return Regression(c, a, 1); }
Value Correl(Context& c, const Args& a) { return Regression(c, a, 2, false); }
Value Rsq(Context& c, const Args& a) { return Regression(c, a, 3); }
Value Forecast(Context& c, const Args& a) {
  double x = Num(c, a, 0);
  Args pair{a[1], a[2]};
  // Regression either returns a number or throws, so reading number without looking at the kind is
  // sound. The pair keeps the order of known y before known x.
  double slope = Regression(c, pair, 0).number, intercept = Regression(c, pair, 1).number;
  return Value::Num(intercept + slope * x);
}
double NormalCdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
// The inverse of the standard normal distribution (Acklam's rational
// approximation, refined by one Halley step).
double NormalInverse(double p) {
  if (p <= 0 || p >= 1) Fail(Code::ecNUM);
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02, 1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02, 6.680131188771972e+01, -1.328068155288572e+01};
  static const double cc[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00, -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00, 3.754408661907416e+00};
  double x;
  // Three zones: the two tails use a formula in sqrt(-2 ln p), and the upper one mirrors the lower
  // by symmetry with the sign changed; the middle uses one in p - 0.5. The coefficients belong
  // together with the limit 0.02425 and must not be changed singly.
  if (p < 0.02425) {
    double q = std::sqrt(-2 * std::log(p));
    x = (((((cc[0] * q + cc[1]) * q + cc[2]) * q + cc[3]) * q + cc[4]) * q + cc[5]) / ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else if (p > 1 - 0.02425) {
    double q = std::sqrt(-2 * std::log(1 - p));
    x = -(((((cc[0] * q + cc[1]) * q + cc[2]) * q + cc[3]) * q + cc[4]) * q + cc[5]) / ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else {
    double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q / (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  }
  // e is the error of the approximation measured by NormalCdf, and u is this error divided by the
  // density at x, which is a Newton step; the last line corrects it by the curvature.
  double e = NormalCdf(x) - p, u = e * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
  return x - u / (1 + x * u / 2);
}
Value NormSDist(Context& c, const Args& a) { return Value::Num(NormalCdf(Num(c, a, 0))); }
Value NormSInv(Context& c, const Args& a) { return Value::Num(NormalInverse(Num(c, a, 0))); }
Value NormDist(Context& c, const Args& a) {
  double x = Num(c, a, 0), mean = Num(c, a, 1), sd = Num(c, a, 2);
  bool cumulative = Bool(c, a, 3, false);
  if (sd <= 0) Fail(Code::ecNUM);
  double z = (x - mean) / sd;
  return Value::Num(cumulative ? NormalCdf(z) : std::exp(-z * z / 2) / (sd * std::sqrt(2 * M_PI)));
}
Value NormInv(Context& c, const Args& a) {
  double p = Num(c, a, 0), mean = Num(c, a, 1), sd = Num(c, a, 2);
  if (sd <= 0) Fail(Code::ecNUM);
  return Value::Num(mean + sd * NormalInverse(p));
}
Value Standardize(Context& c, const Args& a) {
  double x = Num(c, a, 0), mean = Num(c, a, 1), sd = Num(c, a, 2);
  if (sd <= 0) Fail(Code::ecNUM);
  return Value::Num((x - mean) / sd);
}

// SUBTOTAL: codes 1-11, and 101-111 that also leave out hidden rows; cells
// that hold a SUBTOTAL themselves are left out.
bool IsSubtotalCell(const TdxSpreadSheetCell& cell) {
  // Looks through enclosing parentheses at the outermost function only: =(SUBTOTAL(9,A1:A3)) is
  // recognised, while a SUBTOTAL inside a larger expression such as an addition is not.
  const auto& f = cell.Formula();
  if (!f) return false;
  const TdxSpreadSheetFormulaToken* t = &f->Root();
  while (t->kind == TdxSpreadSheetFormulaToken::Kind::Parentheses && !t->children.empty()) t = &t->children[0];
  return t->kind == TdxSpreadSheetFormulaToken::Kind::Function && t->function && std::u16string_view(t->function->Name) == u"SUBTOTAL";
}
// Gathers the numbers and the count of cells that are not blank in one pass, then works out the
// statistic the code asks for. Cells are visited directly through the rows of the sheet, not
// through Numbers, since the hidden state of the row and the formula of the cell decide what takes
// part.
Value Subtotal(Context& c, const Args& a) {
  int code = WholeNum(c, a, 0);
  // Codes 101 to 111 name the same statistics as 1 to 11 once 100 is taken off. Code 100 is not
  // above 100, so it stays unchanged and fails the range check.
  const bool skipHidden = code > 100;
  if (skipHidden) code -= 100;
  if (code < 1 || code > 11) Fail(Code::ecValue);
  std::vector<double> numbers;
  double nonBlank = 0;
  for (size_t k = 1; k < a.size(); ++k) {
    Value v = c.Eval(a[k]);
    if (v.IsError()) Fail(v.error);
    if (v.kind != Value::Kind::Range) {
      Value item = Scalar(c, v);
      nonBlank += item.kind != Value::Kind::Blank;
      if (item.kind == Value::Kind::Number) numbers.push_back(item.number);
      continue;
    }
    // A reference can consist of several areas, and each of them is walked.
    std::vector<RangeRef> areas{v.range};
    if (v.moreAreas) areas.insert(areas.end(), v.moreAreas->begin(), v.moreAreas->end());
    for (const RangeRef& r : areas) {
      if (!r.sheet) Fail(Code::ecRefErr);
      auto& rows = r.sheet->Rows();
      for (auto it = rows.lower_bound(r.top); it != rows.end() && it->first <= r.bottom; ++it) {
        if (skipHidden && !it->second.Visible) continue;
        for (const auto& cell : it->second.Cells) {
          // Leaving out cells that hold a SUBTOTAL lets a grand total cover a column that has its
          // own subtotals without counting them twice.
          if (cell.ColumnIndex() < r.left || cell.ColumnIndex() > r.right || cell.IsEmpty() || IsSubtotalCell(cell)) continue;
          Value item = c.CellValue(*r.sheet, it->first, cell.ColumnIndex());
          if (item.IsError()) Fail(item.error);
          nonBlank += item.kind != Value::Kind::Blank;
          if (item.kind == Value::Kind::Number) numbers.push_back(item.number);
        }
      }
    }
  }
  // The sum and the product are both formed whichever code was given; the variance closure uses
  // the sum for its mean.
  double sum = 0, product = 1;
  for (double x : numbers) sum += x, product *= x;
  const double n = double(numbers.size());
  auto variance = [&](bool sample) {
    if (n < (sample ? 2 : 1)) Fail(Code::ecDivByZero);
    double mean = sum / n, ss = 0;
    for (double x : numbers) ss += (x - mean) * (x - mean);
    return ss / (n - (sample ? 1 : 0));
  };
  switch (code) {
    case 1: if (n == 0) Fail(Code::ecDivByZero); return Value::Num(sum / n);
    case 2: return Value::Num(n);
    // COUNTA is the one statistic that does not come from the list of numbers, as text cells count
    // for it too.
    case 3: return Value::Num(nonBlank);
    case 4: return Value::Num(n == 0 ? 0 : *std::max_element(numbers.begin(), numbers.end()));
    case 5: return Value::Num(n == 0 ? 0 : *std::min_element(numbers.begin(), numbers.end()));
    // The product starts at 1, so an empty list must be set to 0 explicitly.
    case 6: return Value::Num(n == 0 ? 0 : product);
    case 7: return Value::Num(std::sqrt(variance(true)));
    case 8: return Value::Num(std::sqrt(variance(false)));
    case 9: return Value::Num(sum);
    case 10: return Value::Num(variance(true));
    default: return Value::Num(variance(false));
  }
}

// --- financial ----------------------------------------------------------------

// Future value of a present value, payments and their timing.
double FutureValue(double rate, double nper, double pmt, double pv, double type) {
  // Money received is positive and money paid negative. All the annuity functions solve pv * f +
  // pmt * (1 + rate * type) * (f - 1) / rate + fv = 0, where f is the growth over nper periods and
  // type is 1 for payments at the start of a period. A rate of 0 needs its own formula because of
  // the division. At 10% over 2 periods, payments of -100 give 100 * 0.21 / 0.1 = 210.
  if (rate == 0) return -(pv + pmt * nper);
  double f = std::pow(1 + rate, nper);
  return -(pv * f + pmt * (1 + rate * type) * (f - 1) / rate);
}
// The annuity equation of FutureValue solved for the payment. A count of 0 periods would divide by
// zero in both formulas.
double Payment(double rate, double nper, double pv, double fv, double type) {
  if (nper == 0) Fail(Code::ecNUM);
  if (rate == 0) return -(pv + fv) / nper;
  double f = std::pow(1 + rate, nper);
  return -(rate * (pv * f + fv)) / ((1 + rate * type) * (f - 1));
}
Value Pv(Context& c, const Args& a) {
  // The timing argument becomes 1 for anything but 0, since it enters the formulas as a factor.
  double rate = Num(c, a, 0), nper = Num(c, a, 1), pmt = Num(c, a, 2), fv = Num(c, a, 3, 0), type = Num(c, a, 4, 0) != 0;
  if (rate == 0) return Value::Num(-(fv + pmt * nper));
  double f = std::pow(1 + rate, nper);
  return Checked(-(fv + pmt * (1 + rate * type) * (f - 1) / rate) / f);
}
Value Fv(Context& c, const Args& a) {
  return Checked(FutureValue(Num(c, a, 0), Num(c, a, 1), Num(c, a, 2), Num(c, a, 3, 0), Num(c, a, 4, 0) != 0));
}
Value Pmt(Context& c, const Args& a) {
  return Checked(Payment(Num(c, a, 0), Num(c, a, 1), Num(c, a, 2), Num(c, a, 3, 0), Num(c, a, 4, 0) != 0));
}
Value Nper(Context& c, const Args& a) {
  double rate = Num(c, a, 0), pmt = Num(c, a, 1), pv = Num(c, a, 2), fv = Num(c, a, 3, 0), type = Num(c, a, 4, 0) != 0;
  if (rate == 0) {
    if (pmt == 0) Fail(Code::ecNUM);
    return Value::Num(-(pv + fv) / pmt);
  }
  // With k as the payments' share, the annuity equation reads f * (pv + k) = k - fv, and the
  // logarithm of f over that of the growth factor gives the periods. If the payments can never
  // reach the goal the logarithm is undefined and Checked gives #NUM!. log1p keeps small rates
  // precise.
  double k = pmt * (1 + rate * type) / rate;
  return Checked(std::log((k - fv) / (k + pv)) / std::log1p(rate));
}
double InterestPayment(double rate, double per, double nper, double pv, double fv, double type) {
  if (per < 1 || per > nper) Fail(Code::ecNUM);
  double pmt = Payment(rate, nper, pv, fv, type);
  // The interest of a period is the balance after the payments before it times the rate. With a
  // loan of 1000 at 10% the balance for period 1 is -1000, so the interest is -100.
  if (!type) return FutureValue(rate, per - 1, pmt, pv, 0) * rate;
  // With payments at the start, nothing has accrued when the first one is made. For later periods
  // the balance after per - 2 periods is reduced by the payment that opens the period before, and
  // the interest of that period is what counts.
  if (per == 1) return 0;
  return (FutureValue(rate, per - 2, pmt, pv, 1) - pmt) * rate;
}
Value Ipmt(Context& c, const Args& a) {
  return Checked(InterestPayment(Num(c, a, 0), Num(c, a, 1), Num(c, a, 2), Num(c, a, 3), Num(c, a, 4, 0), Num(c, a, 5, 0) != 0));
}
Value Ppmt(Context& c, const Args& a) {
  double rate = Num(c, a, 0), per = Num(c, a, 1), nper = Num(c, a, 2), pv = Num(c, a, 3), fv = Num(c, a, 4, 0), type = Num(c, a, 5, 0) != 0;
  // The principal is what the payment leaves after the interest, so IPMT and PPMT of a period add
  // up to PMT.
  return Checked(Payment(rate, nper, pv, fv, type) - InterestPayment(rate, per, nper, pv, fv, type));
}
Value Npv(Context& c, const Args& a) {
  double rate = Num(c, a, 0), s = 0, k = 1;
  Args rest(a.begin() + 1, a.end());
  // The first amount is already discounted by one period, as k starts at 1; Irr starts at 0. At
  // 10% the amounts 110 and 121 are worth 100 each, 200 together.
  for (double v : Numbers(c, rest)) s += v / std::pow(1 + rate, k++);
  return Checked(s);
}
Value Sln(Context& c, const Args& a) {
  double life = Num(c, a, 2);
  if (life == 0) Fail(Code::ecDivByZero);
  return Value::Num((Num(c, a, 0) - Num(c, a, 1)) / life);
}
Value Syd(Context& c, const Args& a) {
  double cost = Num(c, a, 0), salvage = Num(c, a, 1), life = Num(c, a, 2), per = Num(c, a, 3);
  if (life <= 0 || per <= 0 || per > life) Fail(Code::ecNUM);
  // The periods weigh life, life - 1 and so on down to 1, and the weights sum to life * (life + 1)
  // / 2. For 90 to write off over 5 periods the first takes 90 * 5 / 15 = 30.
  return Value::Num((cost - salvage) * (life - per + 1) * 2 / (life * (life + 1)));
}
// Newton's method on f; #NUM! when it does not settle.
template <class F>
double Solve(F f, double guess) {
  double x = guess;
  for (int i = 0; i < 100; ++i) {
    // The slope is estimated from a second point close by, with a distance that grows with x so
    // that it is not lost in rounding. Each step thus calls f twice.
    double y = f(x), h = 1e-7 * std::max(1.0, std::fabs(x)), d = (f(x + h) - y) / h;
    // A value that is not finite or a flat slope gives no next point; the loop is left and the
    // search fails, as it does after 100 steps without settling.
    if (!std::isfinite(y) || d == 0 || !std::isfinite(d)) break;
    double next = x - y / d;
    if (std::fabs(next - x) < 1e-12 * std::max(1.0, std::fabs(x))) return next;
    x = next;
  }
  Fail(Code::ecNUM);
}
Value Rate(Context& c, const Args& a) {
  double nper = Num(c, a, 0), pmt = Num(c, a, 1), pv = Num(c, a, 2), fv = Num(c, a, 3, 0), type = Num(c, a, 4, 0) != 0;
  double guess = Num(c, a, 5, 0.1);
  // Searches the rate at which the future value of the payments equals fv. A poor guess can keep
  // Newton's method from settling, which the sixth argument lets the user change.
  return Value::Num(Solve([&](double r) { return fv - FutureValue(r, nper, pmt, pv, type); }, guess));
}
Value Irr(Context& c, const Args& a) {
  Args first{a[0]};
  auto flows = Numbers(c, first);
  if (flows.size() < 2) Fail(Code::ecNUM);
  double guess = Num(c, a, 1, 0.1);
  return Value::Num(Solve([&](double r) {
    double s = 0;
    // The position in the list is the period, beginning with 0, so the first amount is not
    // discounted. Numbers drops cells that are blank or text, and the amounts behind them move up
    // one period. For -100 and 110 the result is 0.1.
    for (size_t k = 0; k < flows.size(); ++k) s += flows[k] / std::pow(1 + r, double(k));
    return s;
  }, guess));
}

// --- more text ----------------------------------------------------------------

Value Clean(Context& c, const Args& a) {
  std::u16string s = Text(c, a, 0), out;
  for (char16_t ch : s)
    if (ch >= 32) out += ch;
  return Value::Str(out);
}
// FIXED and DOLLAR: the number rounded to its decimals, with or without grouping.
std::u16string FixedText(double v, int decimals, bool grouping, const std::u16string& prefix) {
  // Rounds first and then formats the absolute value, with the sign written in front of the
  // prefix. A negative number that rounds to zero gets no minus, because -0.0 is not below 0.
  // Negative decimals round to tens or hundreds and show no decimal point.
  double r = RoundTo(v, decimals, 0);
  std::u16string code = grouping ? u"#,##0" : u"0";
  if (decimals > 0) code.append(1, u'.').append(size_t(std::min(decimals, 127)), u'0');
  std::u16string out = r < 0 ? u"-" : u"";
  out += prefix;
  out += FormatValue(TdxSpreadSheetValue::Number(std::fabs(r)), code).Text;
  return out;
}
Value Fixed(Context& c, const Args& a) {
  double v = Num(c, a, 0), d = std::trunc(Num(c, a, 1, 2));
  if (d > 127) Fail(Code::ecValue);
  // The third argument asks for no separators, so it is negated to become the grouping flag.
  return Value::Str(FixedText(v, int(d), !Bool(c, a, 2, false), u""));
}
Value Dollar(Context& c, const Args& a) {
  double v = Num(c, a, 0), d = std::trunc(Num(c, a, 1, 2));
  if (d > 127) Fail(Code::ecValue);
  std::u16string body = FixedText(std::fabs(v), int(d), true, u"$");
  // Negative amounts are shown in brackets, so the body is built from the absolute value: -1234.5
  // gives "($1,234.50)". The rounded number is tested, which keeps brackets off an amount shown as
  // zero.
  if (RoundTo(v, d, 0) < 0) body.insert(body.begin(), u'('), body += u')';
  return Value::Str(body);
}

// --- more dates -----------------------------------------------------------------

Value DateValue(Context& c, const Args& a) {
  auto typed = TextToValue(Text(c, a, 0), c.Date1904(), true);
  // A text such as "42" reads as a number but not as a date, and IsDateTime is what tells them
  // apart. The time of day is then cut off; TimeValue keeps exactly that part.
  if (!typed || typed->Value.kind != TdxSpreadSheetValue::Kind::Number || !typed->IsDateTime) Fail(Code::ecValue);
  return Value::Num(std::floor(typed->Value.number));
}
Value TimeValue(Context& c, const Args& a) {
  auto typed = TextToValue(Text(c, a, 0), c.Date1904(), true);
  if (!typed || typed->Value.kind != TdxSpreadSheetValue::Kind::Number || !typed->IsDateTime) Fail(Code::ecValue);
  return Value::Num(typed->Value.number - std::floor(typed->Value.number));
}
// The serial months away, on the same day or the last of its month.
double AddMonths(Context& c, double serial, double months, bool endOfMonth) {
  if (serial < 0) Fail(Code::ecNUM);
  int y, m, d;
  DecodeDateSerial(serial, y, m, d, c.Date1904());
  // The month may fall below 1 or above 12; DateSerial is relied on to carry it into another year.
  int target = m + int(std::trunc(months));
  double first = DateSerial(y, target, 1, c.Date1904());
  double next = DateSerial(y, target + 1, 1, c.Date1904());
  // The distance between the first days of two neighbouring months is the length of the month,
  // leap years included. From 31 January one month on, a February of 28 days limits the day to 28.
  int days = int(next - first);
  double r = endOfMonth ? next - 1 : first + std::min(d, days) - 1;
  if (r < 0) Fail(Code::ecNUM);
  return r;
}
Value EDate(Context& c, const Args& a) { return Value::Num(AddMonths(c, std::floor(Num(c, a, 0)), Num(c, a, 1), false)); }
Value EOMonth(Context& c, const Args& a) { return Value::Num(AddMonths(c, std::floor(Num(c, a, 0)), Num(c, a, 1), true)); }
Value Days360(Context& c, const Args& a) {
  int y1, m1, d1, y2, m2, d2;
  DecodeDateSerial(std::floor(Num(c, a, 0)), y1, m1, d1, c.Date1904());
  DecodeDateSerial(std::floor(Num(c, a, 1)), y2, m2, d2, c.Date1904());
  bool european = Bool(c, a, 2, false);
  auto lastOfFebruary = [](int y, int m, int d) { return m == 2 && d >= (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0) ? 29 : 28); };
  if (european) {
    if (d1 == 31) d1 = 30;
    if (d2 == 31) d2 = 30;
  } else {
    // In the US method a start on the 31st or on the last day of February counts as the 30th, and
    // an end on the 31st is moved only when the start is at the 30th by then, so the start must be
    // settled first. From 30 January to 31 March this gives 60 days.
    if (d1 == 31 || lastOfFebruary(y1, m1, d1)) d1 = 30;
    if (d2 == 31 && d1 >= 30) d2 = 30;
  }
  return Value::Num(double((y2 - y1) * 360 + (m2 - m1) * 30 + (d2 - d1)));
}
Value Days(Context& c, const Args& a) { return Value::Num(std::floor(Num(c, a, 0)) - std::floor(Num(c, a, 1))); }
Value DateDif(Context& c, const Args& a) {
  double s = std::floor(Num(c, a, 0)), e = std::floor(Num(c, a, 1));
  std::u16string unit = UpperCase(Text(c, a, 2));
  if (s > e) Fail(Code::ecNUM);
  int y1, m1, d1, y2, m2, d2;
  DecodeDateSerial(s, y1, m1, d1, c.Date1904());
  DecodeDateSerial(e, y2, m2, d2, c.Date1904());
  // Counts complete months: one is taken off when the day of the start has not been reached in the
  // last month. From 15 January to 10 March that is 2 - 1 = 1.
  int months = (y2 - y1) * 12 + (m2 - m1) - (d2 < d1 ? 1 : 0);
  if (unit == u"D") return Value::Num(e - s);
  if (unit == u"M") return Value::Num(months);
  if (unit == u"Y") return Value::Num(months / 12);
  if (unit == u"YM") return Value::Num(months % 12);
  if (unit == u"MD") {
    // Days left over after the complete months: counted from the start's day in the month of the
    // end or, if that day has not come yet, in the month before. From 15 January to 10 March it
    // counts from 15 February.
    double start = DateSerial(y2, m2 - (d2 < d1 ? 1 : 0), d1, c.Date1904());
    return Value::Num(e - start);
  }
  if (unit == u"YD") {
    double start = DateSerial(y2, m1, d1, c.Date1904());
    // Days since the last return of the start's date; if it falls after the end in that year, the
    // one a year earlier is used.
    if (start > e) start = DateSerial(y2 - 1, m1, d1, c.Date1904());
    return Value::Num(e - start);
  }
  Fail(Code::ecNUM);
}

// --- more references and information -------------------------------------------

Value Offset(Context& c, const Args& a) {
  Value base = c.Eval(a[0]);
  if (base.IsError()) Fail(base.error);
  if (base.kind != Value::Kind::Range || base.moreAreas) Fail(Code::ecValue);
  RangeRef r = base.range;
  double dr = std::trunc(Num(c, a, 1)), dc = std::trunc(Num(c, a, 2));
  // Height and width default to those of the base reference. An argument left empty between commas
  // must be told from 0 here, since 0 is an error.
  double h = a.size() > 3 && a[3].kind != TdxSpreadSheetFormulaToken::Kind::Missing ? std::trunc(Num(c, a, 3)) : r.bottom - r.top + 1;
  double w = a.size() > 4 && a[4].kind != TdxSpreadSheetFormulaToken::Kind::Missing ? std::trunc(Num(c, a, 4)) : r.right - r.left + 1;
  if (h == 0 || w == 0) Fail(Code::ecRefErr);
  // The new bounds are worked out as doubles and cast to int only after the limits have been
  // checked, so a huge offset cannot overflow.
  double top = r.top + dr, left = r.left + dc;
  // A negative height extends upwards from the moved row, which becomes the bottom: with top 5 and
  // height -3 the bottom is 5 and the top 5 - 3 + 1 = 3. The bottom must be taken before the top
  // is changed below.
  double bottom = h > 0 ? top + h - 1 : top, right = w > 0 ? left + w - 1 : left;
  if (h < 0) top = top + h + 1;
  if (w < 0) left = left + w + 1;
  if (top < 0 || left < 0 || bottom > kMaxSheetRow || right > kMaxSheetColumn) Fail(Code::ecRefErr);
  Value v = base;
  v.range.top = int(top), v.range.left = int(left), v.range.bottom = int(bottom), v.range.right = int(right);
  return v;
}
Value Address(Context& c, const Args& a) {
  double row = std::trunc(Num(c, a, 0)), col = std::trunc(Num(c, a, 1));
  int kind = WholeNum(c, a, 2, 1);
  bool a1 = Bool(c, a, 3, true);
  std::u16string sheet = a.size() > 4 && a[4].kind != TdxSpreadSheetFormulaToken::Kind::Missing ? Text(c, a, 4) : u"";
  if (row < 1 || col < 1 || row > kMaxSheetRow + 1 || col > kMaxSheetColumn + 1 || kind < 1 || kind > 4) Fail(Code::ecValue);
  // Kind 1 fixes row and column, 2 only the row, 3 only the column, 4 neither. ADDRESS(2,3) gives
  // "$C$2" and ADDRESS(2,3,2) gives "C$2".
  const bool absRow = kind == 1 || kind == 2, absCol = kind == 1 || kind == 3;
  std::u16string out;
  auto part = [&out](bool absolute, const std::u16string& text) {
    if (absolute) out += text;
    else out.append(1, u'[').append(text).append(1, u']');
  };
  if (a1) {
    if (absCol) out += u'$';
    out += ColumnName(int(col) - 1);
    if (absRow) out += u'$';
    out += NumberToText(row);
  } else {
    out += u'R';
    part(absRow, NumberToText(row));
    out += u'C';
    part(absCol, NumberToText(col));
  }
  if (!sheet.empty()) {
    bool plain = std::all_of(sheet.begin(), sheet.end(), [](char16_t ch) { return ch == '_' || ch == '.' || (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch > 127; });
    if (!plain) {
      std::u16string quoted;
      // An apostrophe inside a quoted sheet name is doubled, so that it does not end the name:
      // It's becomes 'It''s'.
      for (char16_t ch : sheet) quoted += ch == '\'' ? u"''" : std::u16string(1, ch);
      sheet = u"'" + quoted + u"'";
    }
    out = sheet + u"!" + out;
  }
  return Value::Str(out);
}
Value Indirect(Context& c, const Args& a) {
  std::u16string text = Text(c, a, 0);
  bool a1 = Bool(c, a, 1, true);
  TdxSpreadSheetFormatSettings settings;
  settings.R1C1Reference = !a1;
  TdxSpreadSheetFormulaParser parser(settings);
  // The text is parsed as a formula of its own, seen from the cell that holds the INDIRECT,
  // because relative R1C1 references depend on it.
  auto formula = parser.Parse(u"=" + text, c.HostRow(), c.HostColumn());
  if (!formula) Fail(Code::ecRefErr);
  const auto& root = formula->Root();
  using K = TdxSpreadSheetFormulaToken::Kind;
  // Only a cell, an area or a defined name is accepted at the root, so a text such as "1+2" gives
  // #REF! and is not calculated. The check after the evaluation also refuses a name that does not
  // stand for a range.
  if (root.kind != K::Reference && root.kind != K::Area && root.kind != K::DefinedName) Fail(Code::ecRefErr);
  Value v = c.Eval(root);
  if (v.kind != Value::Kind::Range) Fail(Code::ecRefErr);
  return v;
}
Value Areas(Context& c, const Args& a) {
  Value v = c.Eval(a[0]);
  if (v.IsError()) Fail(v.error);
  if (v.kind != Value::Kind::Range) Fail(Code::ecValue);
  return Value::Num(1 + (v.moreAreas ? double(v.moreAreas->size()) : 0));
}
Value IsRef(Context& c, const Args& a) { return Value::Bool(c.Eval(a[0]).kind == Value::Kind::Range); }
Value Type(Context& c, const Args& a) {
  Value v = c.Eval(a[0]);
  // An array is reported before Scalar would reduce it to one value. For the rest, 1 is a number
  // or blank, 2 text, 4 logical and 16 an error, whether Scalar throws it or returns it.
  if (v.kind == Value::Kind::Array) return Value::Num(64);
  try {
    v = Scalar(c, v);
  } catch (const FormulaError&) {
    return Value::Num(16);
  }
  switch (v.kind) {
    case Value::Kind::String: return Value::Num(2);
    case Value::Kind::Boolean: return Value::Num(4);
    case Value::Kind::Error: return Value::Num(16);
    default: return Value::Num(1);
  }
}
// The error is wanted as a value here, so one thrown by Scalar is caught and kept. An argument
// without an error gives #N/A, as does an error that has no number in the list.
Value ErrorType(Context& c, const Args& a) {
  Value v = c.Eval(a[0]);
  try {
    v = Scalar(c, v);
  } catch (const FormulaError& e) {
    v = Value::Err(e.code);
  }
  if (!v.IsError()) Fail(Code::ecNA);
  switch (v.error) {
    case Code::ecNull: return Value::Num(1);
    case Code::ecDivByZero: return Value::Num(2);
    case Code::ecValue: return Value::Num(3);
    case Code::ecRefErr: return Value::Num(4);
    case Code::ecName: return Value::Num(5);
    case Code::ecNUM: return Value::Num(6);
    case Code::ecNA: return Value::Num(7);
    default: Fail(Code::ecNA);
  }
}
Value Hyperlink(Context& c, const Args& a) {
  // The cell shows the second argument with its own type if there is one, and the address as text
  // otherwise.
  if (a.size() > 1 && a[1].kind != TdxSpreadSheetFormulaToken::Kind::Missing) return Scalar(c, c.Eval(a[1]));
  return Value::Str(Text(c, a, 0));
}
Value Identity(Context& c, const Args& a) { return Value::Str(Text(c, a, 0)); }

// --- matrices -------------------------------------------------------------------

Value Transpose(Context& c, const Args& a) {
  Value m = AsArray(c, c.Eval(a[0]));
  Value out = m;
  out.rows = m.columns, out.columns = m.rows;
  // The copy of m shares its item list, so a new list is needed before anything is added;
  // otherwise the source would grow while it is read.
  out.items = std::make_shared<std::vector<Value>>();
  out.items->reserve(m.items->size());
  for (int r = 0; r < out.rows; ++r)
    for (int k = 0; k < out.columns; ++k) out.items->push_back((*m.items)[size_t(k) * size_t(m.columns) + size_t(r)]);
  return out;
}
Value MMult(Context& c, const Args& a) {
  Value x = AsArray(c, c.Eval(a[0])), y = AsArray(c, c.Eval(a[1]));
  // The columns of the first matrix must equal the rows of the second. The result has the rows of
  // the first and the columns of the second.
  if (x.columns != y.rows) Fail(Code::ecValue);
  auto number = [](const Value& v) {
    if (v.IsError()) Fail(v.error);
    // A blank or text item gives #VALUE! and is not taken as 0.
    if (v.kind != Value::Kind::Number) Fail(Code::ecValue);
    return v.number;
  };
  Value out;
  out.kind = Value::Kind::Array;
  out.rows = x.rows, out.columns = y.columns;
  out.items = std::make_shared<std::vector<Value>>();
  for (int r = 0; r < out.rows; ++r)
    for (int k = 0; k < out.columns; ++k) {
      double sum = 0;
      for (int i = 0; i < x.columns; ++i)
        sum += number((*x.items)[size_t(r) * size_t(x.columns) + size_t(i)]) * number((*y.items)[size_t(i) * size_t(y.columns) + size_t(k)]);
      out.items->push_back(Value::Num(sum));
    }
  return out;
}

// --- more statistics and conditions ---------------------------------------------

Value StDevA(Context& c, const Args& a) { return Variance(c, a, true, true, true); }
Value StDevPA(Context& c, const Args& a) { return Variance(c, a, false, true, true); }
Value VarA(Context& c, const Args& a) { return Variance(c, a, true, false, true); }
Value VarPA(Context& c, const Args& a) { return Variance(c, a, false, false, true); }
// The sum of the numbers' standardised powers (by the mean and the sample
// standard deviation), of at least `power` numbers.
double StandardisedPowerSum(const std::vector<double>& n, int power) {
  // Demanding at least as many numbers as the power also protects the callers: Skew divides by k -
  // 2 and Kurt by k - 3, which are at least 1 with three and four numbers.
  if (n.size() < size_t(power)) Fail(Code::ecDivByZero);
  double mean = 0, ss = 0, sum = 0;
  for (double v : n) mean += v;
  mean /= double(n.size());
  for (double v : n) ss += (v - mean) * (v - mean);
  const double sd = std::sqrt(ss / double(n.size() - 1));
  if (sd == 0) Fail(Code::ecDivByZero);
  for (double v : n) sum += std::pow((v - mean) / sd, power);
  return sum;
}
Value Skew(Context& c, const Args& a) {
  auto n = Numbers(c, a);
  const double sum = StandardisedPowerSum(n, 3), k = double(n.size());
  return Value::Num(k / ((k - 1) * (k - 2)) * sum);
}
Value Kurt(Context& c, const Args& a) {
  auto n = Numbers(c, a);
  const double sum = StandardisedPowerSum(n, 4), k = double(n.size());
  return Value::Num(k * (k + 1) / ((k - 1) * (k - 2) * (k - 3)) * sum - 3 * (k - 1) * (k - 1) / ((k - 2) * (k - 3)));
}
Value TrimMean(Context& c, const Args& a) {
  auto n = Numbers(c, Args{a[0]});
  const double percent = Num(c, a, 1);
  if (n.empty() || percent < 0 || percent >= 1) Fail(Code::ecNUM);
  std::sort(n.begin(), n.end());
  // The share to leave out is split between both ends and rounded down: of 10 numbers, 30% is 1.5
  // for each end, so one is cut at each and 8 remain. As percent is below 1, at least one number
  // is left to average.
  const size_t cut = size_t(std::floor(double(n.size()) * percent / 2));
  double sum = 0;
  for (size_t i = cut; i < n.size() - cut; ++i) sum += n[i];
  return Value::Num(sum / double(n.size() - 2 * cut));
}
// Sums over the pairs of numbers of two equal-sized arguments.
Value PairSum(Context& c, const Args& a, double (*term)(double, double)) {
  std::vector<double> x, y;
  NumberPairs(c, a, x, y);
  // term is a plain function pointer, so the formulas passed in must be lambdas that capture
  // nothing. Having no pair of numbers at all is an error and not a sum of 0.
  if (x.empty()) Fail(Code::ecDivByZero);
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) sum += term(x[i], y[i]);
  return Value::Num(sum);
}
Value SumXMY2(Context& c, const Args& a) { return PairSum(c, a, [](double x, double y) { return (x - y) * (x - y); }); }
Value SumX2MY2(Context& c, const Args& a) { return PairSum(c, a, [](double x, double y) { return x * x - y * y; }); }
Value SumX2PY2(Context& c, const Args& a) { return PairSum(c, a, [](double x, double y) { return x * x + y * y; }); }
Value Covar(Context& c, const Args& a) {
  std::vector<double> x, y;
  NumberPairs(c, a, x, y);
  if (x.empty()) Fail(Code::ecDivByZero);
  double mx = 0, my = 0, s = 0;
  for (size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
  mx /= double(x.size()), my /= double(y.size());
  for (size_t i = 0; i < x.size(); ++i) s += (x[i] - mx) * (y[i] - my);
  // Divides by the number of pairs and not by one less, so this is the covariance of a population.
  return Value::Num(s / double(x.size()));
}
Value Steyx(Context& c, const Args& a) {
  std::vector<double> y, x;
  NumberPairs(c, a, y, x);
  if (x.size() < 3) Fail(Code::ecDivByZero);
  double mx = 0, my = 0, sxx = 0, syy = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
  mx /= double(x.size()), my /= double(y.size());
  for (size_t i = 0; i < x.size(); ++i)
    sxx += (x[i] - mx) * (x[i] - mx), syy += (y[i] - my) * (y[i] - my), sxy += (x[i] - mx) * (y[i] - my);
  if (sxx == 0) Fail(Code::ecDivByZero);
  // What the line does not explain is syy - sxy * sxy / sxx. For a perfect fit rounding can make
  // it slightly negative, so it is held at 0 before the root. Two pairs are used up by slope and
  // intercept, hence the divisor n - 2 and the minimum of three.
  return Value::Num(std::sqrt(std::max(0.0, syy - sxy * sxy / sxx) / double(x.size() - 2)));
}
Value Fisher(Context& c, const Args& a) {
  const double x = Num(c, a, 0);
  if (x <= -1 || x >= 1) Fail(Code::ecNUM);
  return Value::Num(0.5 * std::log((1 + x) / (1 - x)));
}
Value FisherInv(Context& c, const Args& a) { return Value::Num(std::tanh(Num(c, a, 0))); }
Value GammaLn(Context& c, const Args& a) {
  const double x = Num(c, a, 0);
  if (x <= 0) Fail(Code::ecNUM);
  return Value::Num(std::lgamma(x));
}
Value ExponDist(Context& c, const Args& a) {
  const double x = Num(c, a, 0), lambda = Num(c, a, 1);
  if (x < 0 || lambda <= 0) Fail(Code::ecNUM);
  return Value::Num(Bool(c, a, 2, false) ? 1 - std::exp(-lambda * x) : lambda * std::exp(-lambda * x));
}
Value Poisson(Context& c, const Args& a) {
  const double x = std::trunc(Num(c, a, 0)), mean = Num(c, a, 1);
  if (x < 0 || mean < 0) Fail(Code::ecNUM);
  // Works with logarithms because the powers of the mean and the factorials would overflow long
  // before their quotient does. A mean of 0 has no logarithm and puts the whole probability on 0.
  auto mass = [mean](double k) { return mean == 0 ? (k == 0 ? 1.0 : 0.0) : std::exp(k * std::log(mean) - mean - std::lgamma(k + 1)); };
  if (!Bool(c, a, 2, false)) return Value::Num(mass(x));
  double sum = 0;
  for (double k = 0; k <= x && k <= 1e7; ++k) sum += mass(k);
  // Adding many rounded terms can end slightly above 1, which the limit removes.
  return Value::Num(std::min(sum, 1.0));
}
Value Weibull(Context& c, const Args& a) {
  const double x = Num(c, a, 0), alpha = Num(c, a, 1), beta = Num(c, a, 2);
  if (x < 0 || alpha <= 0 || beta <= 0) Fail(Code::ecNUM);
  const double e = std::exp(-std::pow(x / beta, alpha));
  return Value::Num(Bool(c, a, 3, false) ? 1 - e : alpha / std::pow(beta, alpha) * std::pow(x, alpha - 1) * e);
}
Value NormSDist2(Context& c, const Args& a) {
  const double z = Num(c, a, 0);
  return Value::Num(Bool(c, a, 1, false) ? NormalCdf(z) : std::exp(-z * z / 2) / std::sqrt(2 * M_PI));
}
// CEILING.MATH and FLOOR.MATH: to a multiple of the significance's size;
// a negative number goes the other way when mode is not 0.
Value RoundMath(Context& c, const Args& a, bool up) {
  // For -5.5 and 2 the quotient is -2.75: CEILING.MATH goes up to -2 and gives -4, with a mode
  // other than 0 it goes to -3 and gives -6. The sign of the significance has no effect.
  const double x = Num(c, a, 0), significance = std::fabs(Num(c, a, 1, 1)), mode = Num(c, a, 2, 0);
  if (significance == 0) return Value::Num(0);
  const double q = x / significance;
  const bool towardsUp = x < 0 && mode != 0 ? !up : up;
  return Value::Num((towardsUp ? std::ceil(q) : std::floor(q)) * significance);
}
Value CeilingMath(Context& c, const Args& a) { return RoundMath(c, a, true); }
Value FloorMath(Context& c, const Args& a) { return RoundMath(c, a, false); }
Value Ifs(Context& c, const Args& a) {
  if (a.size() % 2) Fail(Code::ecValue);
  // The conditions are evaluated in order and the first true one ends the search, so neither later
  // conditions nor other results are evaluated. If none holds the result is #N/A.
  for (size_t i = 0; i + 1 < a.size(); i += 2)
    if (ToBool(c, Scalar(c, c.Eval(a[i])))) return c.Eval(a[i + 1]);
  Fail(Code::ecNA);
}
Value Switch(Context& c, const Args& a) {
  const Value key = Scalar(c, c.Eval(a[0]));
  size_t i = 1;
  for (; i + 1 < a.size(); i += 2) {
    const Value v = Scalar(c, c.Eval(a[i]));
    // The kinds must agree, so the text "1" does not match the number 1.
    if (v.kind == key.kind && CompareValues(v, key) == 0) return c.Eval(a[i + 1]);
  }
  // The loop steps over pairs; if one argument is then left over it is the default. With
  // SWITCH(x,1,"a","other") the loop ends at i = 3, which is the last argument.
  if (i < a.size()) return c.Eval(a[i]);
  Fail(Code::ecNA);
}
// MAXIFS and MINIFS: the extreme number of the first range where every criterion holds, 0 for none.
Value ExtremeIfs(Context& ctx, const Args& a, bool max) {
  if (a.size() % 2 == 0) Fail(Code::ecValue);
  const RangeRef target = RangeArg(ctx, a[0]);
  std::vector<RangeRef> ranges;
  std::vector<Criterion> criteria;
  for (size_t i = 1; i + 1 < a.size(); i += 2) {
    ranges.push_back(RangeArg(ctx, a[i]));
    criteria.push_back(MakeCriterion(ctx, ctx.Eval(a[i + 1])));
  }
  bool any = false;
  double best = 0;
  ForMatching(ctx, ranges, criteria, [&](int dr, int dc) {
    Value v = ctx.CellValue(*target.sheet, target.top + dr, target.left + dc);
    if (v.IsError()) Fail(v.error);
    if (v.kind != Value::Kind::Number) return;
    // The flag is needed because best starts at 0: without it the largest of only negative numbers
    // would come out as 0.
    best = !any ? v.number : max ? std::max(best, v.number) : std::min(best, v.number);
    any = true;
  });
  return Value::Num(best);
}
Value MaxIfs(Context& c, const Args& a) { return ExtremeIfs(c, a, true); }
Value MinIfs(Context& c, const Args& a) { return ExtremeIfs(c, a, false); }

// --- matrices and least squares -------------------------------------------------

// The numbers of a range or array, row by row, at the argument's full size
// (a range larger than a million cells is cut to its used part).
struct NumberGrid {
  // The items always number rows * columns, as At computes the position without a check.
  int rows = 0, columns = 0;
  std::vector<double> items;
  double At(int r, int k) const { return items[size_t(r) * size_t(columns) + size_t(k)]; }
};
NumberGrid Numbers2D(Context& c, const Value& v) {
  if (v.IsError()) Fail(v.error);
  NumberGrid g;
  // Each item must be a number: a blank or text cell gives #VALUE!. Leaving it out would shift the
  // items after it to other rows and columns.
  auto take = [&](const Value& item) {
    if (item.IsError()) Fail(item.error);
    if (item.kind != Value::Kind::Number) Fail(Code::ecValue);
    g.items.push_back(item.number);
  };
  if (v.kind == Value::Kind::Range && v.range.sheet &&
      double(v.range.bottom - v.range.top + 1) * double(v.range.right - v.range.left + 1) <= double(1 << 20)) {
    const RangeRef& r = v.range;
    TdxSpreadSheetTableView& sheet = c.Book().Sheet(r.sheetFirst);
    g.rows = r.bottom - r.top + 1, g.columns = r.right - r.left + 1;
    for (int row = r.top; row <= r.bottom; ++row)
      for (int column = r.left; column <= r.right; ++column) take(c.CellValue(sheet, row, column));
    return g;
  }
  Value m = AsArray(c, v);
  g.rows = m.rows, g.columns = m.columns;
  for (const Value& item : *m.items) take(item);
  return g;
}
// The number of items must be rows * columns in row order, since readers such as Item and
// Transpose compute positions from the dimensions.
Value ArrayOf(int rows, int columns, std::vector<Value> items) {
  Value out;
  out.kind = Value::Kind::Array;
  out.rows = rows, out.columns = columns;
  out.items = std::make_shared<std::vector<Value>>(std::move(items));
  return out;
}
// Gauss-Jordan elimination with partial pivoting of the n x n matrix m
// (row by row), applied to the rows of rhs (n x width) as well; the
// determinant, 0 for a singular matrix.
double Eliminate(std::vector<double>& m, int n, std::vector<double>& rhs, int width) {
  // Afterwards m has become the unit matrix and rhs the solution, which is the inverse when rhs
  // began as a unit matrix. Both are changed in place, and they are left half worked when 0 is
  // returned early.
  double det = 1;
  auto at = [n](std::vector<double>& v, int r, int k) -> double& { return v[size_t(r) * size_t(n) + size_t(k)]; };
  auto rat = [width](std::vector<double>& v, int r, int k) -> double& { return v[size_t(r) * size_t(width) + size_t(k)]; };
  for (int k = 0; k < n; ++k) {
    // Taking the largest entry of the column as the pivot avoids dividing by small numbers, which
    // would magnify rounding errors, and finds a usable row when the diagonal holds a 0.
    int pivot = k;
    for (int r = k + 1; r < n; ++r)
      if (std::fabs(at(m, r, k)) > std::fabs(at(m, pivot, k))) pivot = r;
    if (at(m, pivot, k) == 0) return 0;
    if (pivot != k) {
      for (int j = 0; j < n; ++j) std::swap(at(m, k, j), at(m, pivot, j));
      for (int j = 0; j < width; ++j) std::swap(rat(rhs, k, j), rat(rhs, pivot, j));
      // Swapping two rows changes the sign of the determinant, and the pivots multiply up to its
      // size. For the rows (0, 1) and (2, 3) one swap and the pivots 2 and 1 give -2.
      det = -det;
    }
    const double p = at(m, k, k);
    det *= p;
    for (int j = 0; j < n; ++j) at(m, k, j) /= p;
    for (int j = 0; j < width; ++j) rat(rhs, k, j) /= p;
    for (int r = 0; r < n; ++r) {
      if (r == k || at(m, r, k) == 0) continue;
      const double f = at(m, r, k);
      for (int j = 0; j < n; ++j) at(m, r, j) -= f * at(m, k, j);
      for (int j = 0; j < width; ++j) rat(rhs, r, j) -= f * rat(rhs, k, j);
    }
  }
  return det;
}
NumberGrid SquareMatrix(Context& c, const Args& a) {
  NumberGrid g = Numbers2D(c, c.Eval(a[0]));
  if (g.rows != g.columns || g.rows == 0) Fail(Code::ecValue);
  return g;
}
Value MDeterm(Context& c, const Args& a) {
  NumberGrid g = SquareMatrix(c, a);
  // Only the determinant is wanted, so the right side is empty with width 0 and the loops over it
  // do nothing.
  std::vector<double> none;
  return Value::Num(Eliminate(g.items, g.rows, none, 0));
}
Value MInverse(Context& c, const Args& a) {
  NumberGrid g = SquareMatrix(c, a);
  const int n = g.rows;
  std::vector<double> inverse(size_t(n) * size_t(n), 0.0);
  // Starts the right side as the unit matrix, which Eliminate turns into the inverse.
  for (int i = 0; i < n; ++i) inverse[size_t(i) * size_t(n) + size_t(i)] = 1;
  if (Eliminate(g.items, n, inverse, n) == 0) Fail(Code::ecNUM);
  std::vector<Value> items;
  for (double v : inverse) items.push_back(Value::Num(v));
  return ArrayOf(n, n, std::move(items));
}

// Known values of a linear fit: observations of k variables each, and how
// the variables lie in the x argument (one per column of a y column, one per
// row of a y row, or one variable when x has y's shape).
struct FitData {
  // The layout is remembered because Trend must read the new x values in the same direction as the
  // known ones.
  enum class Layout { Single, Columns, Rows } layout = Layout::Single;
  int k = 1;
  std::vector<std::vector<double>> x;  // per observation
  std::vector<double> y;
  // Kept so that Trend can use the known x again when no new x is given.
  NumberGrid knownX;
};
FitData KnownFit(Context& c, const Args& a, bool logarithmic) {
  FitData d;
  NumberGrid y = Numbers2D(c, c.Eval(a[0]));
  if (y.items.empty()) Fail(Code::ecValue);
  for (double v : y.items) {
    // An exponential curve y = b * m^x becomes a straight line in ln y, so GROWTH and LOGEST fit
    // the logarithms. They exist for positive y only.
    if (logarithmic && v <= 0) Fail(Code::ecNUM);
    d.y.push_back(logarithmic ? std::log(v) : v);
  }
  NumberGrid& x = d.knownX;
  if (a.size() > 1 && a[1].kind != TdxSpreadSheetFormulaToken::Kind::Missing) {
    x = Numbers2D(c, c.Eval(a[1]));
  } else {
    x.rows = y.rows, x.columns = y.columns;
    // Without known x values the numbers 1, 2, 3 and so on take their place, in the shape of y.
    for (size_t i = 0; i < y.items.size(); ++i) x.items.push_back(double(i + 1));
  }
  // Equal shapes are tested first and mean a single variable, whatever the shape. Only then does y
  // as one column make each column of x a variable, or y as one row each row of x. In all cases
  // d.x gets one entry per y value, each with d.k numbers.
  if (x.rows == y.rows && x.columns == y.columns) {
    for (double v : x.items) d.x.push_back({v});
  } else if (y.columns == 1 && x.rows == y.rows) {
    d.layout = FitData::Layout::Columns, d.k = x.columns;
    for (int r = 0; r < x.rows; ++r) {
      d.x.emplace_back();
      for (int k = 0; k < x.columns; ++k) d.x.back().push_back(x.At(r, k));
    }
  } else if (y.rows == 1 && x.columns == y.columns) {
    d.layout = FitData::Layout::Rows, d.k = x.rows;
    for (int k = 0; k < x.columns; ++k) {
      d.x.emplace_back();
      for (int r = 0; r < x.rows; ++r) d.x.back().push_back(x.At(r, k));
    }
  } else {
    Fail(Code::ecRefErr);
  }
  return d;
}
// Least squares of y over the k variables: slopes[0..k-1] and the intercept
// (0 without a constant), by the normal equations of the centred data; the
// inverse of their matrix stays for the statistics.
struct Fit {
  std::vector<double> slopes, means;
  double intercept = 0, meanY = 0;
  std::vector<double> inverse;  // k x k
};
Fit LeastSquares(const FitData& d, bool constant) {
  const int k = d.k;
  const size_t n = d.y.size();
  Fit f;
  f.means.assign(size_t(k), 0.0);
  // Without a constant the means stay 0, so the same formulas below fit a line through the origin
  // and the intercept comes out as 0.
  if (constant) {
    for (size_t i = 0; i < n; ++i) {
      for (int j = 0; j < k; ++j) f.means[size_t(j)] += d.x[i][size_t(j)];
      f.meanY += d.y[i];
    }
    for (double& m : f.means) m /= double(n);
    f.meanY /= double(n);
  }
  std::vector<double> m(size_t(k) * size_t(k), 0.0), rhs(size_t(k), 0.0);
  for (size_t i = 0; i < n; ++i)
    for (int p = 0; p < k; ++p) {
      const double xp = d.x[i][size_t(p)] - f.means[size_t(p)];
      // rhs collects the products of each variable with y, and m those of the variables with each
      // other, all measured from the means.
      rhs[size_t(p)] += xp * (d.y[i] - f.meanY);
      for (int q = 0; q < k; ++q) m[size_t(p) * size_t(k) + size_t(q)] += xp * (d.x[i][size_t(q)] - f.means[size_t(q)]);
    }
  // Solve for the slopes and the inverse at once, pivoting on the diagonal.
  // A variable that adds nothing to those before it (no spread of its own,
  // or a combination of others) keeps the slope 0, as Excel's fit does.
  std::vector<double> both(size_t(k) * size_t(k + 1), 0.0);
  for (int p = 0; p < k; ++p) {
    // Each row of both holds the right side in column 0 and a unit matrix behind it. The
    // elimination turns the first into the slopes and the rest into the inverse.
    both[size_t(p) * size_t(k + 1)] = rhs[size_t(p)];
    both[size_t(p) * size_t(k + 1) + size_t(p) + 1] = 1;
  }
  auto at = [k](std::vector<double>& v, int r, int c) -> double& { return v[size_t(r) * size_t(k) + size_t(c)]; };
  auto aug = [k](std::vector<double>& v, int r, int c) -> double& { return v[size_t(r) * size_t(k + 1) + size_t(c)]; };
  std::vector<double> spread(static_cast<size_t>(k));
  // The diagonal is saved before the elimination changes it, as each pivot is judged against the
  // variable's original spread.
  for (int p = 0; p < k; ++p) spread[size_t(p)] = at(m, p, p);
  for (int p = 0; p < k; ++p) {
    const double pivot = at(m, p, p);
    // A pivot that has shrunk to a tiny part of its original size means that the variables before
    // it already explain this one. Written as a negated comparison, the test also catches a NaN.
    if (!(pivot > 1e-10 * spread[size_t(p)])) {
      // Clearing both the row and the column removes the variable from the rest of the
      // elimination, so the other slopes are found as if it were not there.
      for (int j = 0; j < k; ++j) at(m, p, j) = at(m, j, p) = 0;
      for (int j = 0; j <= k; ++j) aug(both, p, j) = 0;
      continue;
    }
    for (int j = 0; j < k; ++j) at(m, p, j) /= pivot;
    for (int j = 0; j <= k; ++j) aug(both, p, j) /= pivot;
    for (int r = 0; r < k; ++r) {
      const double f = at(m, r, p);
      if (r == p || f == 0) continue;
      for (int j = 0; j < k; ++j) at(m, r, j) -= f * at(m, p, j);
      for (int j = 0; j <= k; ++j) aug(both, r, j) -= f * aug(both, p, j);
    }
  }
  for (int p = 0; p < k; ++p) {
    f.slopes.push_back(both[size_t(p) * size_t(k + 1)]);
    for (int q = 0; q < k; ++q) f.inverse.push_back(both[size_t(p) * size_t(k + 1) + size_t(q) + 1]);
  }
  f.intercept = f.meanY;
  // The fitted plane runs through the means. For x = 1, 2, 3 and y = 3, 5, 7 the slope is 4 / 2 =
  // 2 and the intercept 5 - 2 * 2 = 1.
  for (int p = 0; p < k; ++p) f.intercept -= f.slopes[size_t(p)] * f.means[size_t(p)];
  return f;
}
// x must have one number for each slope, in the order used for the fit. For a logarithmic fit the
// result is still a logarithm, and Trend takes its exponential.
double Predict(const Fit& f, const std::vector<double>& x) {
  double v = f.intercept;
  for (size_t p = 0; p < f.slopes.size(); ++p) v += f.slopes[p] * x[p];
  return v;
}
// TREND and GROWTH: the fit's values at the new x (the known x when left out),
// in the new x's layout.
Value Trend(Context& c, const Args& a, bool growth) {
  FitData d = KnownFit(c, a, growth);
  const Fit f = LeastSquares(d, Bool(c, a, 3, true));
  const NumberGrid nx = a.size() > 2 && a[2].kind != TdxSpreadSheetFormulaToken::Kind::Missing
                            ? Numbers2D(c, c.Eval(a[2])) : d.knownX;
  auto value = [&](const std::vector<double>& x) { double v = Predict(f, x); return Value::Num(growth ? std::exp(v) : v); };
  std::vector<Value> items;
  switch (d.layout) {
    case FitData::Layout::Single:
      // With one variable each new x stands alone, so any shape is allowed and the result has the
      // same one. With several variables the new x must have the same number of columns or rows as
      // the known x, and the result is a single column or row.
      for (double v : nx.items) items.push_back(value({v}));
      return ArrayOf(nx.rows, nx.columns, std::move(items));
    case FitData::Layout::Columns:
      if (nx.columns != d.k) Fail(Code::ecRefErr);
      for (int r = 0; r < nx.rows; ++r) {
        std::vector<double> x;
        for (int k = 0; k < d.k; ++k) x.push_back(nx.At(r, k));
        items.push_back(value(x));
      }
      return ArrayOf(nx.rows, 1, std::move(items));
    case FitData::Layout::Rows:
      if (nx.rows != d.k) Fail(Code::ecRefErr);
      for (int k = 0; k < nx.columns; ++k) {
        std::vector<double> x;
        for (int r = 0; r < d.k; ++r) x.push_back(nx.At(r, k));
        items.push_back(value(x));
      }
      return ArrayOf(1, nx.columns, std::move(items));
  }
  Fail(Code::ecValue);
}
Value TrendFn(Context& c, const Args& a) { return Trend(c, a, false); }
Value Growth(Context& c, const Args& a) { return Trend(c, a, true); }
// LINEST and LOGEST: the slopes from the last variable to the first and the
// intercept; with statistics four more rows (standard errors; r squared and
// the standard error of y; F and the degrees of freedom; the regression and
// residual sums of squares), #N/A in the unused places.
Value Linest(Context& c, const Args& a, bool logarithmic) {
  const FitData d = KnownFit(c, a, logarithmic);
  const bool constant = Bool(c, a, 2, true), stats = Bool(c, a, 3, false);
  const Fit f = LeastSquares(d, constant);
  const int k = d.k, width = k + 1;
  // For LOGEST the coefficients are turned back from logarithms to factors. The statistics below
  // are not: they describe the fit of ln y.
  auto shown = [&](double v) { return Value::Num(logarithmic ? std::exp(v) : v); };
  std::vector<Value> items;
  // The coefficients are listed backwards, the last variable first, with the intercept at the end.
  for (int p = k - 1; p >= 0; --p) items.push_back(shown(f.slopes[size_t(p)]));
  items.push_back(shown(f.intercept));
  if (!stats) return ArrayOf(1, width, std::move(items));
  const size_t n = d.y.size();
  double ssResid = 0, ssReg = 0;
  for (size_t i = 0; i < n; ++i) {
    const double fitted = Predict(f, d.x[i]);
    ssResid += (d.y[i] - fitted) * (d.y[i] - fitted);
    // Without a constant the sums are taken from 0 and not from the mean of y, which is the
    // measure that fits a line through the origin.
    ssReg += constant ? (fitted - f.meanY) * (fitted - f.meanY) : fitted * fitted;
  }
  // The degrees of freedom are the observations less the coefficients fitted. With none left the
  // standard error is set to 0, which also avoids the division.
  const double df = double(n) - double(k) - (constant ? 1 : 0);
  const double seY = df > 0 ? std::sqrt(ssResid / df) : 0;
  // The standard error of a slope is that of y times the root of its entry on the diagonal of the
  // inverse. The order is backwards again, so that each error stands below its coefficient.
  for (int p = k - 1; p >= 0; --p) items.push_back(Value::Num(seY * std::sqrt(f.inverse[size_t(p) * size_t(k) + size_t(p)])));
  if (constant) {
    double q = 1.0 / double(n);
    // The uncertainty of the intercept has two parts: that of the mean of y, 1 / n, and that of
    // the slopes carried from the means of x back to 0.
    for (int p = 0; p < k; ++p)
      for (int r = 0; r < k; ++r) q += f.means[size_t(p)] * f.inverse[size_t(p) * size_t(k) + size_t(r)] * f.means[size_t(r)];
    items.push_back(Value::Num(seY * std::sqrt(q)));
  } else {
    items.push_back(Value::Err(Code::ecNA));
  }
  // Fills the last three rows, which hold two values each. The width is at least 2, so both always
  // fit and only the places behind them get #N/A.
  auto row = [&](Value first, Value second) {
    items.push_back(std::move(first));
    items.push_back(std::move(second));
    for (int i = 2; i < width; ++i) items.push_back(Value::Err(Code::ecNA));
  };
  const double total = ssReg + ssResid;
  row(total > 0 ? Value::Num(ssReg / total) : Value::Err(Code::ecNUM), Value::Num(seY));
  row(ssResid > 0 && df > 0 ? Value::Num((ssReg / k) / (ssResid / df)) : Value::Err(Code::ecNUM), Value::Num(df));
  row(Value::Num(ssReg), Value::Num(ssResid));
  return ArrayOf(5, width, std::move(items));
}
Value LinestFn(Context& c, const Args& a) { return Linest(c, a, false); }
Value Logest(Context& c, const Args& a) { return Linest(c, a, true); }

// --- dates of the working week ------------------------------------------------

// 0 Sunday to 6 Saturday.
int WeekdayIndex(Context& c, double serial) {
  // The same shift and modulo as in Weekday, so both agree on which day a serial falls.
  double v = std::floor(serial) + (c.Date1904() ? 1462 : 0);
  return int(std::fmod(std::fmod(v - 1, 7) + 7, 7));
}
bool IsWeekend(Context& c, double serial) {
  int w = WeekdayIndex(c, serial);
  return w == 0 || w == 6;
}
std::vector<double> Holidays(Context& c, const Args& a, size_t i) {
  std::vector<double> days;
  if (i < a.size() && a[i].kind != TdxSpreadSheetFormulaToken::Kind::Missing) {
    Args one{a[i]};
    for (double d : Numbers(c, one)) days.push_back(std::floor(d));
  }
  // IsHoliday searches by halving and needs the days sorted. The times of day were cut off above,
  // so that a holiday equals the whole serials compared with it.
  std::sort(days.begin(), days.end());
  return days;
}
bool IsHoliday(const std::vector<double>& days, double d) { return std::binary_search(days.begin(), days.end(), d); }
constexpr double kMaxSerial = 2958465;  // 9999-12-31

Value NetworkDays(Context& c, const Args& a) {
  double start = std::floor(Num(c, a, 0)), end = std::floor(Num(c, a, 1));
  // Besides refusing dates outside the calendar, the limit bounds the loop below, which visits
  // each day.
  if (std::fabs(start) > kMaxSerial || std::fabs(end) > kMaxSerial) Fail(Code::ecNUM);
  const std::vector<double> holidays = Holidays(c, a, 2);
  const double sign = start <= end ? 1 : -1;
  if (start > end) std::swap(start, end);
  double n = 0;
  // Both ends are included, so Monday to the Monday after gives 6. If the dates are given in
  // reverse they are swapped and the count becomes negative.
  for (double d = start; d <= end; ++d) n += !IsWeekend(c, d) && !IsHoliday(holidays, d);
  return Value::Num(sign * n);
}
Value WorkDay(Context& c, const Args& a) {
  double d = std::floor(Num(c, a, 0)), days = std::trunc(Num(c, a, 1));
  if (d < 0 || d > kMaxSerial || std::fabs(days) > kMaxSerial) Fail(Code::ecNUM);
  const std::vector<double> holidays = Holidays(c, a, 2);
  const double step = days < 0 ? -1 : 1;
  // The start itself is not counted, and only a working day uses up one of those left: one day
  // after a Friday is Monday. With 0 days the start is returned unchanged, even on a weekend.
  for (double left = std::fabs(days); left > 0;) {
    d += step;
    if (d < 0 || d > kMaxSerial) Fail(Code::ecNUM);
    if (!IsWeekend(c, d) && !IsHoliday(holidays, d)) --left;
  }
  return Value::Num(d);
}
Value WeekNum(Context& c, const Args& a) {
  const double serial = std::floor(Num(c, a, 0));
  const int type = WholeNum(c, a, 1, 1);
  if (serial < 0) Fail(Code::ecNUM);
  int y, m, d;
  DecodeDateSerial(serial, y, m, d, c.Date1904());
  if (type == 21) {  // ISO 8601: the week of its Thursday
    // (WeekdayIndex + 6) % 7 is the number of days since Monday, so this gives the Thursday of the
    // same week. Its year is decoded again, since the first days of January may belong to the last
    // week of the year before.
    const double thursday = serial - (WeekdayIndex(c, serial) + 6) % 7 + 3;
    DecodeDateSerial(thursday, y, m, d, c.Date1904());
    return Value::Num(std::floor((thursday - DateSerial(y, 1, 1, c.Date1904())) / 7) + 1);
  }
  int first;  // the day weeks start on, 0 Sunday
  if (type == 1 || type == 17) first = 0;
  else if (type == 2 || type == 11) first = 1;
  else if (type >= 12 && type <= 16) first = type - 10;
  else Fail(Code::ecNUM);
  const double january1 = DateSerial(y, 1, 1, c.Date1904());
  // The offset is how far into its week the 1st of January lies. If it is a Wednesday and weeks
  // begin on Sunday, the offset is 3, and 5 January gives (4 + 3) / 7 + 1 = 2.
  const int offset = (WeekdayIndex(c, january1) - first + 7) % 7;
  return Value::Num(std::floor((serial - january1 + offset) / 7) + 1);
}
bool IsLeap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
Value YearFrac(Context& c, const Args& a) {
  double s = std::floor(Num(c, a, 0)), e = std::floor(Num(c, a, 1));
  const int basis = WholeNum(c, a, 2, 0);
  if (s < 0 || e < 0 || basis < 0 || basis > 4) Fail(Code::ecNUM);
  // The order of the dates does not matter for this function, so the fraction is not negative.
  if (s > e) std::swap(s, e);
  int y1, m1, d1, y2, m2, d2;
  const bool b1904 = c.Date1904();
  DecodeDateSerial(s, y1, m1, d1, b1904);
  DecodeDateSerial(e, y2, m2, d2, b1904);
  auto lastOfFebruary = [](int y, int m, int d) { return m == 2 && d == (IsLeap(y) ? 29 : 28); };
  switch (basis) {
    case 0: {  // US 30/360
      // This must come before the next line, which moves the start to the 30th; after that it
      // would no longer be recognised as the last day of February.
      if (lastOfFebruary(y1, m1, d1) && lastOfFebruary(y2, m2, d2)) d2 = 30;
      if (d1 == 31 || lastOfFebruary(y1, m1, d1)) d1 = 30;
      if (d2 == 31 && d1 >= 30) d2 = 30;
      return Value::Num(((y2 - y1) * 360.0 + (m2 - m1) * 30.0 + (d2 - d1)) / 360);
    }
    case 1: {  // actual/actual
      // Up to one full year the length is 365 or 366 days; over longer spans the average length of
      // all the calendar years touched is used.
      const bool withinAYear = y1 == y2 || (y2 == y1 + 1 && (m1 > m2 || (m1 == m2 && d1 >= d2)));
      if (!withinAYear) {
        const double years = y2 - y1 + 1;
        const double days = DateSerial(y2 + 1, 1, 1, b1904) - DateSerial(y1, 1, 1, b1904);
        return Value::Num((e - s) / (days / years));
      }
      auto february29Within = [&](int y) {
        if (!IsLeap(y)) return false;
        const double f = DateSerial(y, 2, 29, b1904);
        return s <= f && f <= e;
      };
      // The year counts as a leap year if both dates lie in one, or if a 29 February falls between
      // them. From 1 July 2019 to 1 July 2020 there are 366 days over 366, exactly 1.
      const bool leap = (y1 == y2 && IsLeap(y1)) || february29Within(y1) || february29Within(y2);
      return Value::Num((e - s) / (leap ? 366 : 365));
    }
    case 2: return Value::Num((e - s) / 360);
    case 3: return Value::Num((e - s) / 365);
    default: {  // European 30/360
      if (d1 == 31) d1 = 30;
      if (d2 == 31) d2 = 30;
      return Value::Num(((y2 - y1) * 360.0 + (m2 - m1) * 30.0 + (d2 - d1)) / 360);
    }
  }
}

// --- depreciation and returns -----------------------------------------------

Value Ddb(Context& c, const Args& a) {
  const double cost = Num(c, a, 0), salvage = Num(c, a, 1), life = Num(c, a, 2), period = Num(c, a, 3);
  const double factor = Num(c, a, 4, 2);
  if (cost < 0 || salvage < 0 || life <= 0 || period <= 0 || period > life || factor <= 0) Fail(Code::ecNUM);
  // The rate cannot exceed 1, or more than the whole value would be written off in a period.
  const double rate = std::min(factor / life, 1.0);
  const double before = rate == 1 ? (period == 1 ? cost : 0) : cost * std::pow(1 - rate, period - 1);
  const double after = cost * std::pow(1 - rate, period);
  // The book value must not fall below the salvage value, so the period that would cross it takes
  // only what is left, and later ones take 0. With cost 1000, salvage 100, life 5 and factor 2 the
  // first period takes 1000 - 600 = 400.
  return Checked(std::max(0.0, after < salvage ? before - salvage : before - after));
}
Value Db(Context& c, const Args& a) {
  const double cost = Num(c, a, 0), salvage = Num(c, a, 1), life = std::trunc(Num(c, a, 2));
  const double period = std::trunc(Num(c, a, 3)), month = std::trunc(Num(c, a, 4, 12));
  if (cost < 0 || salvage < 0 || life <= 0 || period <= 0 || month < 1 || month > 12 ||
      period > life + (month < 12 ? 1 : 0))
    Fail(Code::ecNUM);
  if (cost == 0) return Value::Num(0);
  // The rate is rounded to three decimals, and that rounding is part of the method: for cost 1000,
  // salvage 100 and life 5 it is 0.369, so a full first year takes 369.
  const double rate = std::round((1 - std::pow(salvage / cost, 1 / life)) * 1000) / 1000;
  double total = cost * rate * month / 12, depreciation = total;
  for (double p = 2; p <= period; ++p) {
    depreciation = (cost - total) * rate;
    // When the first year has fewer than 12 months, an extra period after the last one covers the
    // missing months. That is also why the check above allows life + 1.
    if (p == life + 1) depreciation *= (12 - month) / 12;
    total += depreciation;
  }
  return Checked(depreciation);
}
// VDB: declining balance period by period (switching to straight line on
// what is left when that gives more, unless told not to), the periods
// between start and end summed, parts of a period in proportion.
Value Vdb(Context& c, const Args& a) {
  const double cost = Num(c, a, 0), salvage = Num(c, a, 1), life = Num(c, a, 2), start = Num(c, a, 3), end = Num(c, a, 4);
  const double factor = Num(c, a, 5, 2);
  const bool noSwitch = Bool(c, a, 6, false);
  if (cost < 0 || salvage < 0 || life <= 0 || start < 0 || end < start || end > life || factor < 0) Fail(Code::ecNUM);
  const double periods = std::ceil(end);
  // Bounds the loop below. The context is marked before failing, so that the case can be told
  // apart from an ordinary #NUM!.
  if (periods > 1e7) {
    c.MarkIncomputable();
    Fail(Code::ecNUM);
  }
  double value = cost, total = 0;
  bool straight = false;
  for (double i = 1; i <= periods; ++i) {
    // The declining amount is limited to what lies above the salvage value, and it is 0 once that
    // is reached.
    double d = std::min(value * factor / life, std::max(value - salvage, 0.0));
    if (!noSwitch) {
      const double left = life - (i - 1), line = left > 0 ? (value - salvage) / left : 0;
      // Once the straight line gives more, it is kept for all later periods, even if the
      // comparison would turn out otherwise.
      if (straight || line > d) d = line, straight = true;
    }
    value -= d;
    // Period i covers the time from i - 1 to i, and the share is how much of it lies between start
    // and end. From 0.5 to 1.5, half of period 1 and half of period 2 are taken. Periods before
    // start add nothing but must be run through, since they lower the value.
    const double share = std::min(end, i) - std::max(start, i - 1);
    if (share > 0) total += d * share;
  }
  return Checked(total);
}
Value Mirr(Context& c, const Args& a) {
  Args first{a[0]};
  const std::vector<double> flows = Numbers(c, first);
  const double finance = Num(c, a, 1), reinvest = Num(c, a, 2);
  if (flows.size() < 2 || finance <= -1 || reinvest <= -1) Fail(Code::ecDivByZero);
  double positive = 0, negative = 0;
  for (size_t i = 0; i < flows.size(); ++i) {
    // Amounts received are discounted at the reinvestment rate and amounts paid at the finance
    // rate, each to the start; a 0 falls to the second sum and changes nothing.
    if (flows[i] > 0) positive += flows[i] / std::pow(1 + reinvest, double(i));
    else negative += flows[i] / std::pow(1 + finance, double(i));
  }
  if (negative == 0) Fail(Code::ecDivByZero);
  // the positive flows' value at the end over the negative flows' at the start
  const double n = double(flows.size());
  // The root is taken over n - 1 periods, the time between the first and the last amount. For -100
  // and 121 the quotient is 1.21 over one period, so the result is 0.21.
  return Checked(std::pow(-positive * std::pow(1 + reinvest, n - 1) / negative, 1 / (n - 1)) - 1);
}
Value Ispmt(Context& c, const Args& a) {
  const double rate = Num(c, a, 0), per = Num(c, a, 1), nper = Num(c, a, 2), pv = Num(c, a, 3);
  if (nper == 0) Fail(Code::ecDivByZero);
  // The principal falls evenly, so the interest is on the part not yet repaid: for 1000 at 10% and
  // period 1 of 4 it is 1000 * 0.1 * -0.75 = -75.
  return Value::Num(pv * rate * (per / nper - 1));
}

// --- distributions ------------------------------------------------------------

// log C(n, k) and C(n, k) itself, exact while the product stays an integer
// a double holds.
double Choose(double n, double k) {
  // An overload of the CHOOSE body above, told apart by its parameters. Callers must pass 0 <= k
  // <= n. Taking the smaller of k and n - k shortens the loop: C(5,3) is computed as C(5,2), with
  // 4 / 1 = 4 and 4 * 5 / 2 = 10, so each step is a whole number.
  k = std::min(k, n - k);
  double r = 1;
  for (double i = 1; i <= k; ++i) {
    r = r * (n - k + i) / i;
    // Above about 9e15 a double no longer holds each whole number, so exactness is lost anyway and
    // the logarithms give the result in one step.
    if (r > 9e15) return std::exp(std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1));
  }
  return std::round(r);
}
double BinomialMass(double k, double n, double p) {
  if (p == 0) return k == 0 ? 1 : 0;
  if (p == 1) return k == n ? 1 : 0;
  return Choose(n, k) * std::pow(p, k) * std::pow(1 - p, n - k);
}
double BinomialCdf(double k, double n, double p) {
  double sum = 0;
  for (double i = 0; i <= k; ++i) sum += BinomialMass(i, n, p);
  // Summing rounded terms can pass 1 by a little, and a probability must not.
  return std::min(sum, 1.0);
}
Value BinomDist(Context& c, const Args& a) {
  const double k = std::trunc(Num(c, a, 0)), n = std::trunc(Num(c, a, 1)), p = Num(c, a, 2);
  const bool cumulative = Bool(c, a, 3, false);
  if (k < 0 || k > n || p < 0 || p > 1 || n > 1e7) Fail(Code::ecNUM);
  return Checked(cumulative ? BinomialCdf(k, n, p) : BinomialMass(k, n, p));
}
Value CritBinom(Context& c, const Args& a) {
  const double n = std::trunc(Num(c, a, 0)), p = Num(c, a, 1), alpha = Num(c, a, 2);
  if (n < 0 || n > 1e7 || p < 0 || p > 1 || alpha < 0 || alpha > 1) Fail(Code::ecNUM);
  double sum = 0;
  // Adds up the probabilities until they reach alpha and returns that count: for n = 2, p = 0.5
  // and alpha = 0.5 the sums are 0.25 and 0.75, so the result is 1. If rounding keeps the sum
  // below alpha, the result is n.
  for (double k = 0; k < n; ++k) {
    sum += BinomialMass(k, n, p);
    if (sum >= alpha) return Value::Num(k);
  }
  return Value::Num(n);
}
Value NegBinomDist(Context& c, const Args& a) {
  const double f = std::trunc(Num(c, a, 0)), s = std::trunc(Num(c, a, 1)), p = Num(c, a, 2);
  if (f < 0 || s < 1 || p < 0 || p > 1) Fail(Code::ecNUM);
  // The last trial is the success number s, so only the f + s - 1 trials before it can be arranged
  // freely.
  return Checked(Choose(f + s - 1, s - 1) * std::pow(p, s) * std::pow(1 - p, f));
}
Value HypGeomDist(Context& c, const Args& a) {
  const double x = std::trunc(Num(c, a, 0)), n = std::trunc(Num(c, a, 1));
  const double m = std::trunc(Num(c, a, 2)), total = std::trunc(Num(c, a, 3));
  // The last condition says that the sample cannot hold fewer successes than are left when the
  // failures run out; it also keeps the second call of Choose below within its limits. For 1, 2, 3
  // and 5 the result is 3 * 2 / 10 = 0.6.
  if (x < 0 || n <= 0 || m <= 0 || total <= 0 || x > n || x > m || n > total || m > total || x < n - total + m)
    Fail(Code::ecNUM);
  return Checked(Choose(m, x) * Choose(total - m, n - x) / Choose(total, n));
}
Value LogNormDist(Context& c, const Args& a) {
  const double x = Num(c, a, 0), mean = Num(c, a, 1), sd = Num(c, a, 2);
  if (x <= 0 || sd <= 0) Fail(Code::ecNUM);
  return Value::Num(NormalCdf((std::log(x) - mean) / sd));
}
Value LogInv(Context& c, const Args& a) {
  const double p = Num(c, a, 0), mean = Num(c, a, 1), sd = Num(c, a, 2);
  if (sd <= 0) Fail(Code::ecNUM);
  return Checked(std::exp(mean + sd * NormalInverse(p)));
}
Value Confidence(Context& c, const Args& a) {
  const double alpha = Num(c, a, 0), sd = Num(c, a, 1), n = std::trunc(Num(c, a, 2));
  if (alpha <= 0 || alpha >= 1 || sd <= 0 || n < 1) Fail(Code::ecNUM);
  // The error probability is split over both tails, hence alpha / 2: for 0.05 the factor is the
  // normal quantile at 0.975, about 1.96.
  return Value::Num(NormalInverse(1 - alpha / 2) * sd / std::sqrt(n));
}

// The regularized lower incomplete gamma function P(s, x): its series below
// s + 1, one minus the continued fraction of Q above.
double GammaP(double s, double x) {
  if (x <= 0) return 0;
  // The common front factor is kept as a logarithm, as its parts alone would overflow for large s
  // or x.
  const double logFront = s * std::log(x) - x - std::lgamma(s);
  if (x < s + 1) {
    double term = 1 / s, sum = term;
    // Each term is the one before times x / (s + n). For x below s + 1 these factors are below 1
    // from the start, so the series settles quickly; above it the continued fraction is the faster
    // one.
    for (int n = 1; n < 10000 && std::fabs(term) > std::fabs(sum) * 1e-17; ++n) {
      term *= x / (s + n);
      sum += term;
    }
    return std::min(1.0, sum * std::exp(logFront));
  }
  // Lentz's method for the continued fraction of Q.
  const double tiny = 1e-300;
  double b = x + 1 - s, cc = 1 / tiny, d = 1 / b, h = d;
  for (int i = 1; i < 10000; ++i) {
    const double an = -i * (i - s);
    b += 2;
    d = an * d + b;
    // A denominator that hits 0 is replaced by a tiny number, which lets the method step over the
    // spot without dividing by zero.
    if (std::fabs(d) < tiny) d = tiny;
    cc = b + an / cc;
    if (std::fabs(cc) < tiny) cc = tiny;
    d = 1 / d;
    const double delta = d * cc;
    h *= delta;
    if (std::fabs(delta - 1) < 1e-16) break;
  }
  return std::max(0.0, 1 - std::exp(logFront) * h);
}
// The regularized incomplete beta function I_x(a, b) (continued fraction).
double BetaI(double x, double a, double b) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // The fraction converges quickly only for small x, so beyond this point the symmetry I_x(a, b) =
  // 1 - I_(1-x)(b, a) is used. After the swap the new x lies below the new limit, so the function
  // calls itself only once.
  if (x > (a + 1) / (a + b + 2)) return 1 - BetaI(1 - x, b, a);
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x)) / a;
  const double tiny = 1e-300;
  double f = 1, cc = 1, d = 0;
  for (int i = 0; i <= 10000; ++i) {
    const int m = i / 2;
    double numerator;
    // The coefficients of the fraction alternate between two formulas by the parity of i, with m
    // as the pair number. The first step takes 1 as its numerator, which leaves a surplus 1 in f
    // that is subtracted at the end.
    if (i == 0) numerator = 1;
    else if (i % 2 == 0) numerator = (m * (b - m) * x) / ((a + 2.0 * m - 1) * (a + 2.0 * m));
    else numerator = -((a + m) * (a + b + m) * x) / ((a + 2.0 * m) * (a + 2.0 * m + 1));
    d = 1 + numerator * d;
    if (std::fabs(d) < tiny) d = tiny;
    d = 1 / d;
    cc = 1 + numerator / cc;
    if (std::fabs(cc) < tiny) cc = tiny;
    const double cd = cc * d;
    f *= cd;
    if (std::fabs(1 - cd) < 1e-16) break;
  }
  return front * (f - 1);
}
// The x where an increasing cdf reaches p, by bisection to the last bit.
template <class Cdf>
double InverseOf(Cdf cdf, double p, double high) {
  // cdf must not decrease for x >= 0. Functions that give an upper tail decrease, so their callers
  // negate both the function and p. high is only a first guess and is doubled until the wanted
  // value lies below it.
  double lo = 0, hi = high;
  for (int i = 0; i < 200 && cdf(hi) < p; ++i) hi *= 2;
  if (cdf(hi) < p) Fail(Code::ecNA);
  for (int i = 0; i < 1100 && hi - lo > 0; ++i) {
    const double mid = lo + (hi - lo) / 2;
    // When the midpoint equals one of the ends there is no double between them, and halving
    // further would change nothing.
    if (mid <= lo || mid >= hi) break;
    (cdf(mid) < p ? lo : hi) = mid;
  }
  return lo + (hi - lo) / 2;
}
Value GammaDist(Context& c, const Args& a) {
  const double x = Num(c, a, 0), alpha = Num(c, a, 1), beta = Num(c, a, 2);
  if (x < 0 || alpha <= 0 || beta <= 0) Fail(Code::ecNUM);
  if (Bool(c, a, 3, false)) return Value::Num(GammaP(alpha, x / beta));
  if (x == 0) return Value::Num(alpha == 1 ? 1 / beta : alpha < 1 ? HUGE_VAL : 0);
  // The density is put together from logarithms, since the powers and the gamma function alone
  // could overflow. x = 0 is dealt with before, as it has no logarithm.
  return Checked(std::exp((alpha - 1) * std::log(x) - x / beta - alpha * std::log(beta) - std::lgamma(alpha)));
}
Value GammaInv(Context& c, const Args& a) {
  const double p = Num(c, a, 0), alpha = Num(c, a, 1), beta = Num(c, a, 2);
  if (p < 0 || p >= 1 || alpha <= 0 || beta <= 0) Fail(Code::ecNUM);
  if (p == 0) return Value::Num(0);
  // Solved for a scale of 1 and stretched by beta afterwards, so the search depends on alpha
  // alone.
  return Value::Num(beta * InverseOf([&](double x) { return GammaP(alpha, x); }, p, alpha + 1));
}
Value ChiDist(Context& c, const Args& a) {
  const double x = Num(c, a, 0), df = std::trunc(Num(c, a, 1));
  if (x < 0 || df < 1 || df > 1e10) Fail(Code::ecNUM);
  // The chi squared distribution with df degrees of freedom is a gamma distribution with the shape
  // df / 2 taken at x / 2; the function gives its upper tail.
  return Value::Num(1 - GammaP(df / 2, x / 2));
}
Value ChiInv(Context& c, const Args& a) {
  const double p = Num(c, a, 0), df = std::trunc(Num(c, a, 1));
  if (p <= 0 || p > 1 || df < 1 || df > 1e10) Fail(Code::ecNUM);
  // The search runs over half the chi squared value, hence the factor 2 in front. The tail falls
  // with x, so it is negated together with p to give InverseOf an increasing function.
  return Value::Num(2 * InverseOf([&](double x) { return -(1 - GammaP(df / 2, x)); }, -p, df + 1));
}
// The upper tail of Student's t at x >= 0 over df degrees of freedom.
double TUpper(double x, double df) { return 0.5 * BetaI(df / (df + x * x), df / 2, 0.5); }
Value TDist(Context& c, const Args& a) {
  const double x = Num(c, a, 0), df = std::trunc(Num(c, a, 1)), tails = std::trunc(Num(c, a, 2));
  if (x < 0 || df < 1 || (tails != 1 && tails != 2)) Fail(Code::ecNUM);
  // Two tails are twice one, so the number of tails serves directly as the factor. The same trick
  // is used in TTest.
  return Value::Num(tails * TUpper(x, df));
}
Value TInv(Context& c, const Args& a) {
  const double p = Num(c, a, 0), df = std::trunc(Num(c, a, 1));
  if (p <= 0 || p > 1 || df < 1) Fail(Code::ecNUM);
  // p is the probability of both tails together, which is where the factor 2 comes from; the minus
  // signs make the function increase.
  return Value::Num(InverseOf([&](double x) { return -2 * TUpper(x, df); }, -p, 4));
}
// The upper tail of the F distribution.
double FUpper(double x, double d1, double d2) { return BetaI(d2 / (d2 + d1 * x), d2 / 2, d1 / 2); }
Value FDist(Context& c, const Args& a) {
  const double x = Num(c, a, 0), d1 = std::trunc(Num(c, a, 1)), d2 = std::trunc(Num(c, a, 2));
  if (x < 0 || d1 < 1 || d2 < 1 || d1 >= 1e10 || d2 >= 1e10) Fail(Code::ecNUM);
  return Value::Num(FUpper(x, d1, d2));
}
Value FInv(Context& c, const Args& a) {
  const double p = Num(c, a, 0), d1 = std::trunc(Num(c, a, 1)), d2 = std::trunc(Num(c, a, 2));
  if (p <= 0 || p > 1 || d1 < 1 || d2 < 1 || d1 >= 1e10 || d2 >= 1e10) Fail(Code::ecNUM);
  return Value::Num(InverseOf([&](double x) { return -FUpper(x, d1, d2); }, -p, 4));
}

// BETADIST and BETAINV over [lower, upper], [0, 1] by default.
Value BetaDist(Context& c, const Args& a) {
  const double x = Num(c, a, 0), alpha = Num(c, a, 1), beta = Num(c, a, 2), lower = Num(c, a, 3, 0), upper = Num(c, a, 4, 1);
  if (alpha <= 0 || beta <= 0 || lower >= upper || x < lower || x > upper) Fail(Code::ecNUM);
  // The interval from lower to upper is mapped to 0 to 1 before the beta function is called;
  // BetaInv maps its result back in the other direction.
  return Value::Num(BetaI((x - lower) / (upper - lower), alpha, beta));
}
Value BetaInv(Context& c, const Args& a) {
  const double p = Num(c, a, 0), alpha = Num(c, a, 1), beta = Num(c, a, 2), lower = Num(c, a, 3, 0), upper = Num(c, a, 4, 1);
  if (p <= 0 || p > 1 || alpha <= 0 || beta <= 0 || lower >= upper) Fail(Code::ecNUM);
  return Value::Num(lower + (upper - lower) * InverseOf([&](double x) { return BetaI(x, alpha, beta); }, p, 1));
}

// --- tests on samples ----------------------------------------------------------

double MeanOf(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / double(v.size());
}
// Needs at least two numbers, as it divides by one less than their count; the callers check this
// first.
double SampleVariance(const std::vector<double>& v) {
  const double mean = MeanOf(v);
  double ss = 0;
  for (double x : v) ss += (x - mean) * (x - mean);
  return ss / double(v.size() - 1);
}
Value ZTest(Context& c, const Args& a) {
  Args first{a[0]};
  const std::vector<double> n = Numbers(c, first);
  const double x = Num(c, a, 1);
  // The standard deviation can be estimated from the data only with two numbers or more; if it is
  // given as the third argument a single number is enough.
  if (n.size() < 2 && a.size() < 3) Fail(Code::ecDivByZero);
  if (n.empty()) Fail(Code::ecNA);
  const double sigma = a.size() > 2 ? Num(c, a, 2) : std::sqrt(SampleVariance(n));
  if (sigma <= 0) Fail(Code::ecDivByZero);
  return Value::Num(1 - NormalCdf((MeanOf(n) - x) / (sigma / std::sqrt(double(n.size())))));
}
Value TTest(Context& c, const Args& a) {
  const double tails = std::trunc(Num(c, a, 2)), type = std::trunc(Num(c, a, 3));
  if ((tails != 1 && tails != 2) || type < 1 || type > 3) Fail(Code::ecNUM);
  std::vector<double> x, y;
  // Type 1 compares paired values and tests whether the mean of their differences is 0, so it
  // needs NumberPairs, which leaves out incomplete pairs as a whole. The other types treat the two
  // samples as independent, and they may differ in length.
  if (type == 1) {
    NumberPairs(c, a, x, y);
    if (x.size() < 2) Fail(Code::ecDivByZero);
    std::vector<double> d;
    for (size_t i = 0; i < x.size(); ++i) d.push_back(x[i] - y[i]);
    const double v = SampleVariance(d);
    if (v == 0) Fail(Code::ecDivByZero);
    return Value::Num(tails * TUpper(std::fabs(MeanOf(d)) / std::sqrt(v / double(d.size())), double(d.size() - 1)));
  }
  Args one{a[0]}, two{a[1]};
  x = Numbers(c, one);
  y = Numbers(c, two);
  if (x.size() < 2 || y.size() < 2) Fail(Code::ecDivByZero);
  const double n1 = double(x.size()), n2 = double(y.size()), v1 = SampleVariance(x), v2 = SampleVariance(y);
  double t, df;
  if (type == 2) {
    // Type 2 assumes one common variance and pools both estimates, weighted by their degrees of
    // freedom. Type 3 keeps them apart and estimates the degrees of freedom, which need not be a
    // whole number then.
    const double pooled = ((n1 - 1) * v1 + (n2 - 1) * v2) / (n1 + n2 - 2);
    t = std::fabs(MeanOf(x) - MeanOf(y)) / std::sqrt(pooled * (1 / n1 + 1 / n2));
    df = n1 + n2 - 2;
  } else {
    const double s1 = v1 / n1, s2 = v2 / n2;
    t = std::fabs(MeanOf(x) - MeanOf(y)) / std::sqrt(s1 + s2);
    df = (s1 + s2) * (s1 + s2) / (s1 * s1 / (n1 - 1) + s2 * s2 / (n2 - 1));
  }
  // If neither sample has any spread the quotient is infinite or undefined, which is reported as
  // #DIV/0!.
  if (!std::isfinite(t)) Fail(Code::ecDivByZero);
  return Value::Num(tails * TUpper(t, df));
}
Value FTest(Context& c, const Args& a) {
  Args one{a[0]}, two{a[1]};
  const std::vector<double> x = Numbers(c, one), y = Numbers(c, two);
  if (x.size() < 2 || y.size() < 2) Fail(Code::ecDivByZero);
  const double v1 = SampleVariance(x), v2 = SampleVariance(y);
  if (v1 == 0 || v2 == 0) Fail(Code::ecDivByZero);
  const double upper = FUpper(v1 / v2, double(x.size() - 1), double(y.size() - 1));
  // Both directions of a difference count, so the smaller of the two tails is doubled. The order
  // of the samples therefore does not matter.
  return Value::Num(2 * std::min(upper, 1 - upper));
}
Value ChiTest(Context& c, const Args& a) {
  const Value actual = AsArray(c, c.Eval(a[0])), expected = AsArray(c, c.Eval(a[1]));
  if (actual.rows != expected.rows || actual.columns != expected.columns) Fail(Code::ecNA);
  double chi = 0;
  for (size_t i = 0; i < actual.items->size(); ++i) {
    const Value& x = (*actual.items)[i];
    const Value& e = (*expected.items)[i];
    if (x.IsError()) Fail(x.error);
    if (e.IsError()) Fail(e.error);
    if (x.kind != Value::Kind::Number || e.kind != Value::Kind::Number) continue;
    if (e.number == 0) Fail(Code::ecDivByZero);
    chi += (x.number - e.number) * (x.number - e.number) / e.number;
  }
  const int rows = actual.rows, columns = actual.columns;
  // A table with several rows and columns has (rows - 1) * (columns - 1) degrees of freedom, so 2
  // by 3 gives 2; a single row or column has one less than its cells. A single cell leaves none
  // and gives #N/A.
  const double df = rows > 1 && columns > 1 ? double(rows - 1) * (columns - 1) : double(rows * columns - 1);
  if (df < 1) Fail(Code::ecNA);
  return Value::Num(1 - GammaP(df / 2, chi / 2));
}
Value Prob(Context& c, const Args& a) {
  std::vector<double> x, p;
  NumberPairs(c, a, x, p);
  // Without an upper limit the probability of exactly the lower value is returned.
  const double lower = Num(c, a, 2), upper = a.size() > 3 ? Num(c, a, 3) : lower;
  double total = 0, sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (p[i] < 0 || p[i] > 1) Fail(Code::ecNUM);
    total += p[i];
    if (x[i] >= lower && x[i] <= upper) sum += p[i];
  }
  // The probabilities must add up to 1, with a small margin for rounding. The sum covers all
  // pairs, not only those inside the limits.
  if (std::fabs(total - 1) > 1e-7) Fail(Code::ecNUM);
  return Value::Num(sum);
}
Value PercentRank(Context& c, const Args& a) {
  Args first{a[0]};
  std::vector<double> n = Numbers(c, first);
  const double x = Num(c, a, 1), digits = std::trunc(Num(c, a, 2, 3));
  if (n.empty() || digits < 1) Fail(Code::ecNUM);
  std::sort(n.begin(), n.end());
  if (x < n.front() || x > n.back()) Fail(Code::ecNA);
  double rank = 1;
  if (n.size() > 1) {
    // The index of the first number not below x. As x lies between the first and the last number
    // it is always valid, and in the branch for values in between it is at least 1.
    const size_t below = size_t(std::lower_bound(n.begin(), n.end(), x) - n.begin());
    if (n[below] == x) {
      rank = double(below) / double(n.size() - 1);
    } else {
      const double lo = n[below - 1], hi = n[below];
      // A value between two numbers gets a rank in proportion: for 2.5 among 1, 2, 3, 4 it is (1 +
      // 0.5) / 3 = 0.5.
      rank = (double(below - 1) + (x - lo) / (hi - lo)) / double(n.size() - 1);
    }
  }
  const double scale = std::pow(10.0, digits);
  // The rank is cut off after the wanted digits and not rounded, so 2 among 1, 2, 3, 4 gives
  // 0.333. The small factor keeps a value that rounding has put just below a step from losing a
  // unit.
  return Value::Num(std::floor(rank * scale * (1 + 1e-13)) / scale);
}
Value Frequency(Context& c, const Args& a) {
  Args data{a[0]}, binArg{a[1]};
  const std::vector<double> values = Numbers(c, data), bins = Numbers(c, binArg);
  std::vector<size_t> order(bins.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices and not the limits themselves, because the counts must come out in the order in
  // which the limits were given. Being stable, it lets the first of two equal limits take all the
  // values and leaves 0 for the second.
  std::stable_sort(order.begin(), order.end(), [&](size_t l, size_t r) { return bins[l] < bins[r]; });
  std::vector<double> counts(bins.size() + 1, 0);
  for (double v : values) {
    size_t k = 0;
    while (k < order.size() && v > bins[order[k]]) ++k;
    // A value belongs to the smallest limit not below it, and the extra last place counts those
    // above all limits. For the limits 10, 5 and the values 3, 4, 7, 12 the counts are 1, 2, 1.
    ++counts[k < order.size() ? order[k] : bins.size()];
  }
  std::vector<Value> items;
  for (double n : counts) items.push_back(Value::Num(n));
  const int rows = int(items.size());
  return ArrayOf(rows, 1, std::move(items));
}

// ROMAN in its classic form; the shorter forms are not computed.
Value Roman(Context& c, const Args& a) {
  const double n = std::trunc(Num(c, a, 0));
  bool classic = true;
  if (a.size() > 1 && a[1].kind != TdxSpreadSheetFormulaToken::Kind::Missing) {
    const Value form = Scalar(c, c.Eval(a[1]));
    // The form is classic for TRUE as for 0; a logical value must be looked at before the
    // conversion, which would make TRUE a 1 and so another form.
    classic = form.kind == Value::Kind::Boolean ? form.boolean : ToNumber(c, form) == 0;
  }
  if (n < 0 || n > 3999) Fail(Code::ecValue);
  if (!classic) {
    c.MarkIncomputable();
    Fail(Code::ecValue);
  }
  // Listed from large to small with the pairs such as CM and IV as digits of their own, so that
  // taking the largest that fits is enough: 1994 becomes M, CM, XC, IV. 0 gives an empty text.
  static const std::pair<int, const char16_t*> kDigits[] = {{1000, u"M"}, {900, u"CM"}, {500, u"D"}, {400, u"CD"}, {100, u"C"},
                                                           {90, u"XC"},   {50, u"L"},   {40, u"XL"}, {10, u"X"},   {9, u"IX"},
                                                           {5, u"V"},     {4, u"IV"},   {1, u"I"}};
  std::u16string out;
  int left = int(n);
  for (const auto& [value, digits] : kDigits)
    for (; left >= value; left -= value) out += digits;
  return Value::Str(out);
}

// --- database functions ----------------------------------------------------------

// The records of database (a range whose first row names its fields) that
// criteria (names in its first row, conditions below, a row of conditions
// holding when all of them do) select, and the values of the field; with no
// field, each record counts as a 1.
std::vector<Value> DatabaseValues(Context& c, const Args& a, bool fieldNeeded) {
  const RangeRef db = RangeArg(c, a[0]);
  const RangeRef criteria = RangeArg(c, a[2]);
  auto header = [&](const RangeRef& r, int column) { return c.CellValue(*r.sheet, r.top, column); };
  // A name compared as text with the database's first row (numbers as they
  // show, errors never); a number as the field argument counts columns.
  auto nameText = [](const Value& v, std::u16string& out) {
    // Writes the comparable form of a name to out and returns false for a value that cannot be a
    // name, such as a blank cell or an error. Upper case makes the comparison independent of case.
    if (v.kind == Value::Kind::String) out = UpperCase(v.text);
    else if (v.kind == Value::Kind::Number) out = NumberToText(v.number);
    else if (v.kind == Value::Kind::Boolean) out = v.boolean ? u"TRUE" : u"FALSE";
    else return false;
    return true;
  };
  auto columnOf = [&](const Value& name, bool counted) {
    // Only the field argument may count columns, from 1. In the heads of the criteria a number is
    // compared as text, since a field may be named 2020.
    if (counted && name.kind == Value::Kind::Number) {
      const int k = int(std::trunc(name.number));
      if (k < 1 || k > db.right - db.left + 1) Fail(Code::ecValue);
      return db.left + k - 1;
    }
    std::u16string wanted, have;
    if (!nameText(name, wanted)) return -1;
    // If two fields have the same name the leftmost is used. -1 means that no field fits, and each
    // caller decides what follows from that.
    for (int col = db.left; col <= db.right; ++col)
      if (nameText(header(db, col), have) && have == wanted) return col;
    return -1;
  };
  int field = -1;
  const bool hasField = a[1].kind != TdxSpreadSheetFormulaToken::Kind::Missing;
  if (hasField) {
    const Value name = Scalar(c, c.Eval(a[1]));
    if (name.IsError()) Fail(name.error);
    field = columnOf(name, true);
    if (field < 0) Fail(Code::ecValue);
  } else if (fieldNeeded) {
    Fail(Code::ecValue);
  }
  // Each row of conditions: (database column, criterion); a text condition
  // without an operator selects the texts it begins.
  std::vector<std::vector<std::pair<int, Criterion>>> rows;
  for (int row = criteria.top + 1; row <= criteria.bottom; ++row) {
    std::vector<std::pair<int, Criterion>> conditions;
    for (int col = criteria.left; col <= criteria.right; ++col) {
      const Value v = c.CellValue(*criteria.sheet, row, col);
      // A blank cell sets no condition. A row that is blank throughout therefore leaves an empty
      // list, which each record satisfies, so including a blank row in the criteria selects the
      // whole database.
      if (v.kind == Value::Kind::Blank) continue;
      // a computed condition (its name no field's) is not evaluated
      const int target = columnOf(header(criteria, col), false);
      if (target < 0) {
        c.MarkIncomputable();
        Fail(Code::ecValue);
      }
      if (v.IsError()) {  // an error selects the same error
        Criterion same;
        // MakeCriterion is left out for an error; the error is kept in operand, and the loop over
        // the records compares the codes.
        same.operand = v;
        conditions.emplace_back(target, std::move(same));
        continue;
      }
      Criterion cr = MakeCriterion(c, v);
      if (cr.operand.kind == Value::Kind::String && !cr.written) {
        // The star makes the condition a pattern that fits texts beginning with it: "Sm" also
        // selects "Smith". With "=" in front the condition is left alone and must fit the whole
        // text.
        cr = MakeCriterion(c, Value::Str(v.text + u"*"));
      } else if (v.kind == Value::Kind::String && cr.operand.kind == Value::Kind::Boolean) {
        cr.operand = Value::Str(v.text.substr(cr.written ? v.text.find_first_not_of(u"<>=") : 0));  // text, never a Boolean
      }
      conditions.emplace_back(target, std::move(cr));
    }
    rows.push_back(std::move(conditions));
  }
  std::vector<Value> out;
  // Records behind the last row in use are blank, so the walk ends there even if the database is
  // given as whole columns. An empty sheet leaves only the heading and thus no records.
  const int last = std::min(db.bottom, db.sheet->Rows().empty() ? db.top : std::max(db.top, db.sheet->Rows().rbegin()->first));
  for (int record = db.top + 1; record <= last; ++record) {
    bool selected = false;
    for (const auto& conditions : rows) {
      bool all = true;
      for (const auto& [column, cr] : conditions) {
        const Value v = c.CellValue(*db.sheet, record, column);
        all = cr.operand.IsError() ? v.IsError() && v.error == cr.operand.error : Matches(cr, v);
        if (!all) break;
      }
      // The rows of conditions are alternatives and the conditions inside a row must all hold, so
      // the first row that holds decides and the rest are not tested. The assignment inside the
      // condition is intended.
      if ((selected = all)) break;
    }
    // Without a field argument each selected record yields a 1, which DCOUNT and DCOUNTA then
    // count as a number.
    if (selected) out.push_back(hasField ? c.CellValue(*db.sheet, record, field) : Value::Num(1));
  }
  return out;
}
std::vector<double> DatabaseNumbers(Context& c, const Args& a) {
  std::vector<double> n;
  for (const Value& v : DatabaseValues(c, a, true)) {
    // An error in the field matters only in a selected record. DCOUNT and DCOUNTA read
    // DatabaseValues directly instead, so an error does not stop them.
    if (v.IsError()) Fail(v.error);
    if (v.kind == Value::Kind::Number) n.push_back(v.number);
  }
  return n;
}
Value DCount(Context& c, const Args& a) {
  double n = 0;
  for (const Value& v : DatabaseValues(c, a, false)) n += v.kind == Value::Kind::Number;
  return Value::Num(n);
}
Value DCountA(Context& c, const Args& a) {
  double n = 0;
  for (const Value& v : DatabaseValues(c, a, false)) n += v.kind != Value::Kind::Blank;
  return Value::Num(n);
}
Value DSum(Context& c, const Args& a) { double s = 0; for (double v : DatabaseNumbers(c, a)) s += v; return Value::Num(s); }
Value DProduct(Context& c, const Args& a) { double s = 1; for (double v : DatabaseNumbers(c, a)) s *= v; return Value::Num(s); }
Value DAverage(Context& c, const Args& a) {
  const std::vector<double> n = DatabaseNumbers(c, a);
  if (n.empty()) Fail(Code::ecDivByZero);
  return Value::Num(MeanOf(n));
}
Value DMin(Context& c, const Args& a) { auto n = DatabaseNumbers(c, a); return Value::Num(n.empty() ? 0 : *std::min_element(n.begin(), n.end())); }
Value DMax(Context& c, const Args& a) { auto n = DatabaseNumbers(c, a); return Value::Num(n.empty() ? 0 : *std::max_element(n.begin(), n.end())); }
Value DVariance(Context& c, const Args& a, bool sample, bool root) {
  const std::vector<double> n = DatabaseNumbers(c, a);
  if (n.size() < (sample ? 2u : 1u)) Fail(Code::ecDivByZero);
  const double mean = MeanOf(n);
  double ss = 0;
  for (double x : n) ss += (x - mean) * (x - mean);
  const double v = ss / double(n.size() - (sample ? 1 : 0));
  return Value::Num(root ? std::sqrt(v) : v);
}
Value DStDev(Context& c, const Args& a) { return DVariance(c, a, true, true); }
Value DStDevP(Context& c, const Args& a) { return DVariance(c, a, false, true); }
Value DVar(Context& c, const Args& a) { return DVariance(c, a, true, false); }
Value DVarP(Context& c, const Args& a) { return DVariance(c, a, false, false); }
// The one value of the selected records that is not empty.
Value DGet(Context& c, const Args& a) {
  std::vector<Value> v = DatabaseValues(c, a, true);
  v.erase(std::remove_if(v.begin(), v.end(), [](const Value& x) {
            return x.kind == Value::Kind::Blank || (x.kind == Value::Kind::String && x.text.empty());
          }), v.end());
  // No value left is #VALUE! and more than one is #NUM!, so a formula can tell a missing record
  // from an ambiguous one.
  if (v.empty()) Fail(Code::ecValue);
  if (v.size() > 1) Fail(Code::ecNUM);
  return v[0];
}

struct Entry {
  // The address of this member serves as the identity of the function: the repository hands it
  // out, and FunctionBodyFor finds the body by it. Entries must therefore stay in the static table
  // and must not be copied and looked up by the address of the copy.
  TdxSpreadSheetFunctionInfo info;
  FunctionBody body;
};

// name, BIFF id (-1: written by name), min and max arguments, parameter kinds,
// volatile; the body (nullptr: the calculator keeps the file's result)
const Entry kFunctions[] = {
    {{u"COUNT", 0, 0, -1, "R", false}, Count},
    {{u"IF", 1, 1, 3, "VRR", false}, If},
    {{u"ISNA", 2, 1, 1, "V", false}, IsNa},
    {{u"ISERROR", 3, 1, 1, "V", false}, IsError},
    {{u"SUM", 4, 0, -1, "R", false}, Sum},
    {{u"AVERAGE", 5, 1, -1, "R", false}, Average},
    {{u"MIN", 6, 1, -1, "R", false}, Min},
    {{u"MAX", 7, 1, -1, "R", false}, Max},
    {{u"ROW", 8, 0, 1, "R", false}, RowFn},
    {{u"COLUMN", 9, 0, 1, "R", false}, ColumnFn},
    {{u"NA", 10, 0, 0, "", false}, Na},
    {{u"NPV", 11, 2, -1, "VR", false}, Npv},
    {{u"STDEV", 12, 1, -1, "R", false}, StDev},
    {{u"DOLLAR", 13, 1, 2, "V", false}, Dollar},
    {{u"FIXED", 14, 1, 3, "V", false}, Fixed},
    {{u"SIN", 15, 1, 1, "V", false}, Sin},
    {{u"COS", 16, 1, 1, "V", false}, Cos},
    {{u"TAN", 17, 1, 1, "V", false}, Tan},
    {{u"ATAN", 18, 1, 1, "V", false}, Atan},
    {{u"PI", 19, 0, 0, "", false}, Pi},
    {{u"SQRT", 20, 1, 1, "V", false}, Sqrt},
    {{u"EXP", 21, 1, 1, "V", false}, Exp},
    {{u"LN", 22, 1, 1, "V", false}, Ln},
    {{u"LOG10", 23, 1, 1, "V", false}, Log10},
    {{u"ABS", 24, 1, 1, "V", false}, Abs},
    {{u"INT", 25, 1, 1, "V", false}, Int},
    {{u"SIGN", 26, 1, 1, "V", false}, Sign},
    {{u"ROUND", 27, 2, 2, "V", false}, Round},
    {{u"LOOKUP", 28, 2, 3, "VR", false}, Lookup},
    {{u"INDEX", 29, 2, 4, "RV", false}, Index},
    {{u"REPT", 30, 2, 2, "V", false}, Rept},
    {{u"MID", 31, 3, 3, "V", false}, Mid},
    {{u"LEN", 32, 1, 1, "V", false}, Len},
    {{u"VALUE", 33, 1, 1, "V", false}, ValueFn},
    {{u"TRUE", 34, 0, 0, "", false}, True},
    {{u"FALSE", 35, 0, 0, "", false}, False},
    {{u"AND", 36, 1, -1, "R", false}, And},
    {{u"OR", 37, 1, -1, "R", false}, Or},
    {{u"NOT", 38, 1, 1, "V", false}, Not},
    {{u"MOD", 39, 2, 2, "V", false}, Mod},
    {{u"DCOUNT", 40, 3, 3, "R", false}, DCount},
    {{u"DSUM", 41, 3, 3, "R", false}, DSum},
    {{u"DAVERAGE", 42, 3, 3, "R", false}, DAverage},
    {{u"DMIN", 43, 3, 3, "R", false}, DMin},
    {{u"DMAX", 44, 3, 3, "R", false}, DMax},
    {{u"DSTDEV", 45, 3, 3, "R", false}, DStDev},
    {{u"VAR", 46, 1, -1, "R", false}, Var},
    {{u"DVAR", 47, 3, 3, "R", false}, DVar},
    {{u"TEXT", 48, 2, 2, "V", false}, TextFn},
    {{u"LINEST", 49, 1, 4, "A", false}, LinestFn},
    {{u"TREND", 50, 1, 4, "A", false}, TrendFn},
    {{u"LOGEST", 51, 1, 4, "A", false}, Logest},
    {{u"GROWTH", 52, 1, 4, "A", false}, Growth},
    {{u"PV", 56, 3, 5, "V", false}, Pv},
    {{u"FV", 57, 3, 5, "V", false}, Fv},
    {{u"NPER", 58, 3, 5, "V", false}, Nper},
    {{u"PMT", 59, 3, 5, "V", false}, Pmt},
    {{u"RATE", 60, 3, 6, "V", false}, Rate},
    {{u"MIRR", 61, 3, 3, "AV", false}, Mirr},
    {{u"IRR", 62, 1, 2, "AV", false}, Irr},
    {{u"RAND", 63, 0, 0, "", true}, Rand},
    {{u"MATCH", 64, 2, 3, "VRR", false}, Match},
    {{u"DATE", 65, 3, 3, "V", false}, Date},
    {{u"TIME", 66, 3, 3, "V", false}, Time},
    {{u"DAY", 67, 1, 1, "V", false}, Day},
    {{u"MONTH", 68, 1, 1, "V", false}, Month},
    {{u"YEAR", 69, 1, 1, "V", false}, Year},
    {{u"WEEKDAY", 70, 1, 2, "V", false}, Weekday},
    {{u"HOUR", 71, 1, 1, "V", false}, Hour},
    {{u"MINUTE", 72, 1, 1, "V", false}, Minute},
    {{u"SECOND", 73, 1, 1, "V", false}, Second},
    {{u"NOW", 74, 0, 0, "", true}, Now},
    {{u"AREAS", 75, 1, 1, "R", false}, Areas},
    {{u"ROWS", 76, 1, 1, "R", false}, Rows},
    {{u"COLUMNS", 77, 1, 1, "R", false}, Columns},
    {{u"OFFSET", 78, 3, 5, "RV", true}, Offset},
    {{u"SEARCH", 82, 2, 3, "V", false}, Search},
    {{u"TRANSPOSE", 83, 1, 1, "A", false}, Transpose},
    {{u"TYPE", 86, 1, 1, "V", false}, Type},
    {{u"ATAN2", 97, 2, 2, "V", false}, Atan2},
    {{u"ASIN", 98, 1, 1, "V", false}, Asin},
    {{u"ACOS", 99, 1, 1, "V", false}, Acos},
    {{u"CHOOSE", 100, 2, -1, "VR", false}, Choose},
    {{u"HLOOKUP", 101, 3, 4, "VRRV", false}, HLookup},
    {{u"VLOOKUP", 102, 3, 4, "VRRV", false}, VLookup},
    {{u"ISREF", 105, 1, 1, "R", false}, IsRef},
    {{u"LOG", 109, 1, 2, "V", false}, Log},
    {{u"CHAR", 111, 1, 1, "V", false}, Char},
    {{u"LOWER", 112, 1, 1, "V", false}, Lower},
    {{u"UPPER", 113, 1, 1, "V", false}, Upper},
    {{u"PROPER", 114, 1, 1, "V", false}, Proper},
    {{u"LEFT", 115, 1, 2, "V", false}, Left},
    {{u"RIGHT", 116, 1, 2, "V", false}, Right},
    {{u"EXACT", 117, 2, 2, "V", false}, Exact},
    {{u"TRIM", 118, 1, 1, "V", false}, Trim},
    {{u"REPLACE", 119, 4, 4, "V", false}, Replace},
    {{u"SUBSTITUTE", 120, 3, 4, "V", false}, Substitute},
    {{u"CODE", 121, 1, 1, "V", false}, CodeFn},
    {{u"FIND", 124, 2, 3, "V", false}, Find},
    {{u"CELL", 125, 1, 2, "VR", true}, nullptr},
    {{u"ISERR", 126, 1, 1, "V", false}, IsErr},
    {{u"ISTEXT", 127, 1, 1, "V", false}, IsText},
    {{u"ISNUMBER", 128, 1, 1, "V", false}, IsNumber},
    {{u"ISBLANK", 129, 1, 1, "V", false}, IsBlank},
    {{u"T", 130, 1, 1, "R", false}, T},
    {{u"N", 131, 1, 1, "R", false}, N},
    {{u"DATEVALUE", 140, 1, 1, "V", false}, DateValue},
    {{u"TIMEVALUE", 141, 1, 1, "V", false}, TimeValue},
    {{u"SLN", 142, 3, 3, "V", false}, Sln},
    {{u"SYD", 143, 4, 4, "V", false}, Syd},
    {{u"DDB", 144, 4, 5, "V", false}, Ddb},
    {{u"INDIRECT", 148, 1, 2, "V", true}, Indirect},
    {{u"CLEAN", 162, 1, 1, "V", false}, Clean},
    {{u"MDETERM", 163, 1, 1, "A", false}, MDeterm},
    {{u"MINVERSE", 164, 1, 1, "A", false}, MInverse},
    {{u"MMULT", 165, 2, 2, "A", false}, MMult},
    {{u"IPMT", 167, 4, 6, "V", false}, Ipmt},
    {{u"PPMT", 168, 4, 6, "V", false}, Ppmt},
    {{u"COUNTA", 169, 0, -1, "R", false}, CountA},
    {{u"PRODUCT", 183, 0, -1, "R", false}, Product},
    {{u"FACT", 184, 1, 1, "V", false}, Fact},
    {{u"DPRODUCT", 189, 3, 3, "R", false}, DProduct},
    {{u"ISNONTEXT", 190, 1, 1, "V", false}, IsNonText},
    {{u"STDEVP", 193, 1, -1, "R", false}, StDevP},
    {{u"VARP", 194, 1, -1, "R", false}, VarP},
    {{u"DSTDEVP", 195, 3, 3, "R", false}, DStDevP},
    {{u"DVARP", 196, 3, 3, "R", false}, DVarP},
    {{u"TRUNC", 197, 1, 2, "V", false}, Trunc},
    {{u"ISLOGICAL", 198, 1, 1, "V", false}, IsLogical},
    {{u"DCOUNTA", 199, 3, 3, "R", false}, DCountA},
    {{u"USDOLLAR", 204, 1, 2, "V", false}, Dollar},
    {{u"FINDB", 205, 2, 3, "V", false}, Find},
    {{u"SEARCHB", 206, 2, 3, "V", false}, Search},
    {{u"REPLACEB", 207, 4, 4, "V", false}, Replace},
    {{u"LEFTB", 208, 1, 2, "V", false}, Left},
    {{u"RIGHTB", 209, 1, 2, "V", false}, Right},
    {{u"MIDB", 210, 3, 3, "V", false}, Mid},
    {{u"LENB", 211, 1, 1, "V", false}, Len},
    {{u"ROUNDUP", 212, 2, 2, "V", false}, RoundUp},
    {{u"ROUNDDOWN", 213, 2, 2, "V", false}, RoundDown},
    {{u"ASC", 214, 1, 1, "V", false}, Identity},
    {{u"DBCS", 215, 1, 1, "V", false}, Identity},
    {{u"RANK", 216, 2, 3, "VRV", false}, Rank},
    {{u"ADDRESS", 219, 2, 5, "V", false}, Address},
    {{u"DAYS360", 220, 2, 3, "V", false}, Days360},
    {{u"TODAY", 221, 0, 0, "", true}, Today},
    {{u"VDB", 222, 5, 7, "V", false}, Vdb},
    {{u"MEDIAN", 227, 1, -1, "R", false}, Median},
    {{u"SUMPRODUCT", 228, 1, -1, "A", false}, SumProduct},
    {{u"SINH", 229, 1, 1, "V", false}, Sinh},
    {{u"COSH", 230, 1, 1, "V", false}, Cosh},
    {{u"TANH", 231, 1, 1, "V", false}, Tanh},
    {{u"ASINH", 232, 1, 1, "V", false}, Asinh},
    {{u"ACOSH", 233, 1, 1, "V", false}, Acosh},
    {{u"ATANH", 234, 1, 1, "V", false}, Atanh},
    {{u"DGET", 235, 3, 3, "R", false}, DGet},
    {{u"INFO", 244, 1, 1, "V", true}, nullptr},
    {{u"DB", 247, 4, 5, "V", false}, Db},
    {{u"FREQUENCY", 252, 2, 2, "R", false}, Frequency},
    {{u"ERROR.TYPE", 261, 1, 1, "V", false}, ErrorType},
    {{u"AVEDEV", 269, 1, -1, "R", false}, AveDev},
    {{u"BETADIST", 270, 3, 5, "V", false}, BetaDist},
    {{u"GAMMALN", 271, 1, 1, "V", false}, GammaLn},
    {{u"BETAINV", 272, 3, 5, "V", false}, BetaInv},
    {{u"BINOMDIST", 273, 4, 4, "V", false}, BinomDist},
    {{u"CHIDIST", 274, 2, 2, "V", false}, ChiDist},
    {{u"CHIINV", 275, 2, 2, "V", false}, ChiInv},
    {{u"COMBIN", 276, 2, 2, "V", false}, Combin},
    {{u"CONFIDENCE", 277, 3, 3, "V", false}, Confidence},
    {{u"CRITBINOM", 278, 3, 3, "V", false}, CritBinom},
    {{u"EVEN", 279, 1, 1, "V", false}, Even},
    {{u"EXPONDIST", 280, 3, 3, "V", false}, ExponDist},
    {{u"FDIST", 281, 3, 3, "V", false}, FDist},
    {{u"FINV", 282, 3, 3, "V", false}, FInv},
    {{u"FISHER", 283, 1, 1, "V", false}, Fisher},
    {{u"FISHERINV", 284, 1, 1, "V", false}, FisherInv},
    {{u"FLOOR", 285, 2, 2, "V", false}, Floor},
    {{u"GAMMADIST", 286, 4, 4, "V", false}, GammaDist},
    {{u"GAMMAINV", 287, 3, 3, "V", false}, GammaInv},
    {{u"CEILING", 288, 2, 2, "V", false}, Ceiling},
    {{u"HYPGEOMDIST", 289, 4, 4, "V", false}, HypGeomDist},
    {{u"LOGNORMDIST", 290, 3, 3, "V", false}, LogNormDist},
    {{u"LOGINV", 291, 3, 3, "V", false}, LogInv},
    {{u"NEGBINOMDIST", 292, 3, 3, "V", false}, NegBinomDist},
    {{u"NORMDIST", 293, 4, 4, "V", false}, NormDist},
    {{u"NORMSDIST", 294, 1, 1, "V", false}, NormSDist},
    {{u"NORMINV", 295, 3, 3, "V", false}, NormInv},
    {{u"NORMSINV", 296, 1, 1, "V", false}, NormSInv},
    {{u"STANDARDIZE", 297, 3, 3, "V", false}, Standardize},
    {{u"ODD", 298, 1, 1, "V", false}, Odd},
    {{u"PERMUT", 299, 2, 2, "V", false}, Permut},
    {{u"POISSON", 300, 3, 3, "V", false}, Poisson},
    {{u"TDIST", 301, 3, 3, "V", false}, TDist},
    {{u"WEIBULL", 302, 4, 4, "V", false}, Weibull},
    {{u"SUMXMY2", 303, 2, 2, "A", false}, SumXMY2},
    {{u"SUMX2MY2", 304, 2, 2, "A", false}, SumX2MY2},
    {{u"SUMX2PY2", 305, 2, 2, "A", false}, SumX2PY2},
    {{u"CHITEST", 306, 2, 2, "A", false}, ChiTest},
    {{u"CORREL", 307, 2, 2, "A", false}, Correl},
    {{u"COVAR", 308, 2, 2, "A", false}, Covar},
    {{u"FORECAST", 309, 3, 3, "VA", false}, Forecast},
    {{u"FTEST", 310, 2, 2, "A", false}, FTest},
    {{u"INTERCEPT", 311, 2, 2, "A", false}, Intercept},
    {{u"PEARSON", 312, 2, 2, "A", false}, Correl},
    {{u"RSQ", 313, 2, 2, "A", false}, Rsq},
    {{u"STEYX", 314, 2, 2, "A", false}, Steyx},
    {{u"SLOPE", 315, 2, 2, "A", false}, Slope},
    {{u"TTEST", 316, 4, 4, "AAV", false}, TTest},
    {{u"PROB", 317, 3, 4, "AAV", false}, Prob},
    {{u"DEVSQ", 318, 1, -1, "R", false}, DevSq},
    {{u"GEOMEAN", 319, 1, -1, "R", false}, GeoMean},
    {{u"HARMEAN", 320, 1, -1, "R", false}, HarMean},
    {{u"SUMSQ", 321, 0, -1, "R", false}, SumSq},
    {{u"KURT", 322, 1, -1, "R", false}, Kurt},
    {{u"SKEW", 323, 1, -1, "R", false}, Skew},
    {{u"ZTEST", 324, 2, 3, "RV", false}, ZTest},
    {{u"LARGE", 325, 2, 2, "RV", false}, Large},
    {{u"SMALL", 326, 2, 2, "RV", false}, Small},
    {{u"QUARTILE", 327, 2, 2, "RV", false}, Quartile},
    {{u"PERCENTILE", 328, 2, 2, "RV", false}, Percentile},
    {{u"PERCENTRANK", 329, 2, 3, "RV", false}, PercentRank},
    {{u"MODE", 330, 1, -1, "A", false}, Mode},
    {{u"TRIMMEAN", 331, 2, 2, "RV", false}, TrimMean},
    {{u"TINV", 332, 2, 2, "V", false}, TInv},
    {{u"CONCATENATE", 336, 0, -1, "V", false}, Concatenate},
    {{u"POWER", 337, 2, 2, "V", false}, Power},
    {{u"RADIANS", 342, 1, 1, "V", false}, Radians},
    {{u"DEGREES", 343, 1, 1, "V", false}, Degrees},
    {{u"SUBTOTAL", 344, 2, -1, "VR", false}, Subtotal},
    {{u"SUMIF", 345, 2, 3, "RVR", false}, SumIf},
    {{u"COUNTIF", 346, 2, 2, "RV", false}, CountIf},
    {{u"COUNTBLANK", 347, 1, 1, "R", false}, CountBlank},
    {{u"ISPMT", 350, 4, 4, "V", false}, Ispmt},
    {{u"DATEDIF", 351, 3, 3, "V", false}, DateDif},
    {{u"DATESTRING", 352, 1, 1, "V", false}, nullptr},
    {{u"NUMBERSTRING", 353, 2, 2, "V", false}, nullptr},
    {{u"ROMAN", 354, 1, 2, "V", false}, Roman},
    {{u"GETPIVOTDATA", 358, 2, -1, "VRV", false}, nullptr},
    {{u"HYPERLINK", 359, 1, 2, "V", false}, Hyperlink},
    {{u"PHONETIC", 360, 1, 1, "R", false}, nullptr},
    {{u"AVERAGEA", 361, 1, -1, "R", false}, AverageA},
    {{u"MAXA", 362, 1, -1, "R", false}, MaxA},
    {{u"MINA", 363, 1, -1, "R", false}, MinA},
    {{u"STDEVPA", 364, 1, -1, "R", false}, StDevPA},
    {{u"VARPA", 365, 1, -1, "R", false}, VarPA},
    {{u"STDEVA", 366, 1, -1, "R", false}, StDevA},
    {{u"VARA", 367, 1, -1, "R", false}, VarA},
    {{u"BAHTTEXT", 368, 1, 1, "V", false}, nullptr},
    {{u"THAIDAYOFWEEK", 369, 1, 1, "V", false}, nullptr},
    {{u"THAIDIGIT", 370, 1, 1, "V", false}, nullptr},
    {{u"THAIMONTHOFYEAR", 371, 1, 1, "V", false}, nullptr},
    {{u"THAINUMSOUND", 372, 1, 1, "V", false}, nullptr},
    {{u"THAINUMSTRING", 373, 1, 1, "V", false}, nullptr},
    {{u"THAISTRINGLENGTH", 374, 1, 1, "V", false}, nullptr},
    {{u"ISTHAIDIGIT", 375, 1, 1, "V", false}, nullptr},
    {{u"ROUNDBAHTDOWN", 376, 1, 1, "V", false}, nullptr},
    {{u"ROUNDBAHTUP", 377, 1, 1, "V", false}, nullptr},
    {{u"THAIYEAR", 378, 1, 1, "V", false}, nullptr},
    {{u"RTD", 379, 3, -1, "V", false}, nullptr},
    {{u"IFERROR", -1, 2, 2, "V", false}, IfError},
    {{u"IFNA", -1, 2, 2, "V", false}, IfNa},
    {{u"SUMIFS", -1, 3, -1, "RRV", false}, SumIfs},
    {{u"COUNTIFS", -1, 2, -1, "RV", false}, CountIfs},
    {{u"AVERAGEIF", -1, 2, 3, "RVR", false}, AverageIf},
    {{u"AVERAGEIFS", -1, 3, -1, "RRV", false}, AverageIfs},
    {{u"CONCAT", -1, 1, -1, "R", false}, Concat},
    {{u"TEXTJOIN", -1, 3, -1, "VVR", false}, TextJoin},
    {{u"XOR", -1, 1, -1, "R", false}, Xor},
    {{u"STDEV.S", -1, 1, -1, "R", false}, StDev},
    {{u"STDEV.P", -1, 1, -1, "R", false}, StDevP},
    {{u"VAR.S", -1, 1, -1, "R", false}, Var},
    {{u"VAR.P", -1, 1, -1, "R", false}, VarP},
    {{u"MODE.SNGL", -1, 1, -1, "A", false}, Mode},
    {{u"PERCENTILE.INC", -1, 2, 2, "RV", false}, Percentile},
    {{u"QUARTILE.INC", -1, 2, 2, "RV", false}, Quartile},
    {{u"RANK.EQ", -1, 2, 3, "VRV", false}, Rank},
    {{u"NORM.DIST", -1, 4, 4, "V", false}, NormDist},
    {{u"NORM.S.DIST", -1, 2, 2, "V", false}, NormSDist2},
    {{u"NORM.INV", -1, 3, 3, "V", false}, NormInv},
    {{u"NORM.S.INV", -1, 1, 1, "V", false}, NormSInv},
    {{u"CEILING.MATH", -1, 1, 3, "V", false}, CeilingMath},
    {{u"FLOOR.MATH", -1, 1, 3, "V", false}, FloorMath},
    {{u"ISEVEN", -1, 1, 1, "V", false}, IsEven},
    {{u"ISODD", -1, 1, 1, "V", false}, IsOdd},
    {{u"EDATE", -1, 2, 2, "V", false}, EDate},
    {{u"EOMONTH", -1, 2, 2, "V", false}, EOMonth},
    {{u"DAYS", -1, 2, 2, "V", false}, Days},
    {{u"MROUND", -1, 2, 2, "V", false}, MRound},
    {{u"QUOTIENT", -1, 2, 2, "V", false}, Quotient},
    {{u"GCD", -1, 1, -1, "R", false}, Gcd},
    {{u"LCM", -1, 1, -1, "R", false}, Lcm},
    {{u"RANDBETWEEN", -1, 2, 2, "V", true}, RandBetween},
    {{u"NETWORKDAYS", -1, 2, 3, "VVR", false}, NetworkDays},
    {{u"WORKDAY", -1, 2, 3, "VVR", false}, WorkDay},
    {{u"YEARFRAC", -1, 2, 3, "V", false}, YearFrac},
    {{u"WEEKNUM", -1, 1, 2, "V", false}, WeekNum},
    {{u"IFS", -1, 2, -1, "V", false}, Ifs},
    {{u"SWITCH", -1, 3, -1, "V", false}, Switch},
    {{u"MAXIFS", -1, 3, -1, "RRV", false}, MaxIfs},
    {{u"MINIFS", -1, 3, -1, "RRV", false}, MinIfs},
    {{u"AGGREGATE", -1, 3, -1, "VVR", false}, nullptr},

};

const std::unordered_map<std::u16string, const Entry*>& ByName() {
  // Built on first use and kept for the life of the program; it points into the static table. The
  // names are stored in upper case there, so a caller must convert its text first, as
  // GetInfoByName does. If a name stood in the table twice, emplace would keep the first.
  static const auto map = [] {
    std::unordered_map<std::u16string, const Entry*> m;
    for (const auto& e : kFunctions) m.emplace(e.info.Name, &e);
    return m;
  }();
  return map;
}

}  // namespace

FunctionBody FunctionBodyFor(const TdxSpreadSheetFunctionInfo* info) {
  static const auto bodies = [] {
    std::unordered_map<const TdxSpreadSheetFunctionInfo*, FunctionBody> m;
    // Keyed by address, so only a pointer obtained from the repository finds its body. An unknown
    // pointer and a function listed without a body both give nullptr, and the caller cannot tell
    // them apart.
    for (const auto& e : kFunctions) m.emplace(&e.info, e.body);
    return m;
  }();
  auto it = bodies.find(info);
  return it == bodies.end() ? nullptr : it->second;
}

}  // namespace ktv::sheet

TdxSpreadSheetFunctionParamKind TdxSpreadSheetFunctionInfo::ParamKind(int index) const {
  size_t n = std::char_traits<char>::length(ParamKinds);
  if (n == 0) return TdxSpreadSheetFunctionParamKind::fpkValue;
  // The last letter holds for all further arguments, which is how one short string describes a
  // function of any length: with "VR" the first argument is a value and each later one a
  // reference. An empty string was dealt with above, as n - 1 would wrap around.
  char k = ParamKinds[std::min<size_t>(size_t(index), n - 1)];
  return k == 'R' ? TdxSpreadSheetFunctionParamKind::fpkReference
         : k == 'A' ? TdxSpreadSheetFunctionParamKind::fpkArray
                    : TdxSpreadSheetFunctionParamKind::fpkValue;
}

const TdxSpreadSheetFunctionInfo* TdxSpreadSheetFunctionsRepository::GetInfoByName(std::u16string_view name) {
  std::u16string upper = UpperCase(name);
  // Files put such prefixes before newer functions. The longest stands first, and each one is
  // tried on what the previous ones left, so combined prefixes are removed as well. The name is in
  // upper case by then: "_xlfn.STDEV.S" is looked up as STDEV.S.
  for (std::u16string_view prefix : {u"_XLFN._XLWS.", u"_XLFN.", u"_XLWS.", u"COM.MICROSOFT."})
    if (upper.compare(0, prefix.size(), prefix) == 0) upper = upper.substr(prefix.size());
  const auto& map = ktv::sheet::ByName();
  auto it = map.find(upper);
  return it == map.end() ? nullptr : &it->second->info;
}

const TdxSpreadSheetFunctionInfo* TdxSpreadSheetFunctionsRepository::GetInfoByToken(int token) {
  static const auto byToken = [] {
    std::vector<const TdxSpreadSheetFunctionInfo*> table;
    for (const auto& e : ktv::sheet::kFunctions)
      if (e.info.Token >= 0) {
        // The table is indexed by the BIFF id and grows to the largest one. Ids that no function
        // has remain null, and functions with the id -1 are not entered, so they can be found by
        // name only.
        if (size_t(e.info.Token) >= table.size()) table.resize(size_t(e.info.Token) + 1);
        table[size_t(e.info.Token)] = &e.info;
      }
    return table;
  }();
  return token >= 0 && size_t(token) < byToken.size() ? byToken[size_t(token)] : nullptr;
}
