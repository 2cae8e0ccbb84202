// The function library: the repository table (names, BIFF ids, argument
// counts and kinds) and the bodies.
#include "components/spreadsheet/formula/Evaluator.h"

#include "components/spreadsheet/model/NumberFormat.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace ktv::sheet {
namespace {

using Args = std::vector<TdxSpreadSheetFormulaToken>;
using Code = TdxSpreadSheetFormulaErrorCode;

[[noreturn]] void Fail(Code c) { throw FormulaError{c}; }

double Num(Context& ctx, const Args& a, size_t i, double fallback = 0) {
  if (i >= a.size() || a[i].kind == TdxSpreadSheetFormulaToken::Kind::Missing) return fallback;
  return ToNumber(ctx, ctx.Eval(a[i]));
}
std::u16string Text(Context& ctx, const Args& a, size_t i, const std::u16string& fallback = u"") {
  if (i >= a.size()) return fallback;
  return ToText(ctx, ctx.Eval(a[i]));
}
bool Bool(Context& ctx, const Args& a, size_t i, bool fallback) {
  if (i >= a.size() || a[i].kind == TdxSpreadSheetFormulaToken::Kind::Missing) return fallback;
  return ToBool(ctx, ctx.Eval(a[i]));
}

// Numbers of every argument: ranges give their numeric cells, direct
// arguments are converted (text that is no number is an error).
std::vector<double> Numbers(Context& ctx, const Args& args, bool countLogicalInRanges = false) {
  std::vector<double> out;
  for (const auto& arg : args) {
    Value v = ctx.Eval(arg);
    if (v.kind == Value::Kind::Range || v.kind == Value::Kind::Array) {
      ForEachItem(ctx, v, false, [&](const Value& item) {
        if (item.IsError()) Fail(item.error);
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
Value Average(Context& c, const Args& a) {
  auto n = Numbers(c, a);
  if (n.empty()) Fail(Code::ecDivByZero);
  double s = 0;
  for (double v : n) s += v;
  return Value::Num(s / double(n.size()));
}
Value Min(Context& c, const Args& a) { auto n = Numbers(c, a); return Value::Num(n.empty() ? 0 : *std::min_element(n.begin(), n.end())); }
Value Max(Context& c, const Args& a) { auto n = Numbers(c, a); return Value::Num(n.empty() ? 0 : *std::max_element(n.begin(), n.end())); }
Value Median(Context& c, const Args& a) {
  auto n = Numbers(c, a);
  if (n.empty()) Fail(Code::ecNUM);
  std::sort(n.begin(), n.end());
  size_t m = n.size() / 2;
  return Value::Num(n.size() % 2 ? n[m] : (n[m - 1] + n[m]) / 2);
}
Value Variance(Context& c, const Args& a, bool sample, bool root) {
  auto n = Numbers(c, a);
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

Value Count(Context& c, const Args& a) {
  double n = 0;
  for (const auto& arg : a) {
    Value v = c.Eval(arg);
    if (v.kind == Value::Kind::Range || v.kind == Value::Kind::Array)
      ForEachItem(c, v, false, [&](const Value& item) { n += item.kind == Value::Kind::Number; return true; });
    else if (v.kind == Value::Kind::Number || v.kind == Value::Kind::Boolean) n += 1;
    else if (v.kind == Value::Kind::String && TextToValue(v.text)) n += 1;
  }
  return Value::Num(n);
}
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
Value CountBlank(Context& c, const Args& a) {
  Value v = c.Eval(a[0]);
  if (v.kind != Value::Kind::Range) Fail(Code::ecValue);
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
  QString qs = QString::fromStdU16String(text), re;
  for (int i = 0; i < qs.size(); ++i) {
    QChar ch = qs[i];
    if (ch == '~' && i + 1 < qs.size()) re += QRegularExpression::escape(QString(qs[++i]));
    else if (ch == '*') re += ".*";
    else if (ch == '?') re += ".";
    else re += QRegularExpression::escape(QString(ch));
  }
  return re;
}

struct Criterion {
  enum class OpKind { EQ, NE, LT, LE, GT, GE } op = OpKind::EQ;
  Value operand;
  bool wildcard = false;
  QRegularExpression pattern;
};

Criterion MakeCriterion(Context& ctx, const Value& raw) {
  Criterion c;
  Value v = Scalar(ctx, raw);
  if (v.kind != Value::Kind::String) { c.operand = v; return c; }
  std::u16string s = v.text;
  auto take = [&](const char16_t* p, Criterion::OpKind k) {
    std::u16string_view pv(p);
    if (s.compare(0, pv.size(), pv) == 0) { c.op = k; s = s.substr(pv.size()); return true; }
    return false;
  };
  take(u"<=", Criterion::OpKind::LE) || take(u">=", Criterion::OpKind::GE) || take(u"<>", Criterion::OpKind::NE) ||
      take(u"<", Criterion::OpKind::LT) || take(u">", Criterion::OpKind::GT) || take(u"=", Criterion::OpKind::EQ);
  auto typed = TextToValue(s, ctx.Date1904());
  if (typed && !s.empty()) {
    c.operand = typed->Value.kind == TdxSpreadSheetValue::Kind::Boolean ? Value::Bool(typed->Value.boolean) : Value::Num(typed->Value.number);
  } else {
    c.operand = Value::Str(s);
    if ((c.op == Criterion::OpKind::EQ || c.op == Criterion::OpKind::NE) && s.find_first_of(u"*?") != std::u16string::npos) {
      QString re = WildcardPattern(s);
      c.wildcard = true;
      c.pattern = QRegularExpression(QRegularExpression::anchoredPattern(re), QRegularExpression::CaseInsensitiveOption |
                                                                                  QRegularExpression::DotMatchesEverythingOption);
    }
  }
  return c;
}

bool Matches(const Criterion& c, const Value& v) {
  if (c.wildcard) {
    bool m = v.kind == Value::Kind::String && c.pattern.match(QString::fromStdU16String(v.text)).hasMatch();
    return c.op == Criterion::OpKind::EQ ? m : !m;
  }
  if (c.operand.kind == Value::Kind::String && c.operand.text.empty() && c.op == Criterion::OpKind::EQ)
    return v.kind == Value::Kind::Blank || (v.kind == Value::Kind::String && v.text.empty());
  if (c.operand.kind == Value::Kind::String && c.operand.text.empty() && c.op == Criterion::OpKind::NE)
    return !(v.kind == Value::Kind::Blank || (v.kind == Value::Kind::String && v.text.empty()));
  bool sameKind = (v.kind == Value::Kind::Number) == (c.operand.kind == Value::Kind::Number) &&
                  (v.kind == Value::Kind::Boolean) == (c.operand.kind == Value::Kind::Boolean);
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

RangeRef RangeArg(Context& ctx, const TdxSpreadSheetFormulaToken& t) {
  Value v = ctx.Eval(t);
  if (v.IsError()) Fail(v.error);
  if (v.kind != Value::Kind::Range) Fail(Code::ecValue);
  return v.range;
}

// Walks (criteria ranges, criteria) pairs and calls visit(row offset, column offset) for matching cells.
template <class Visit>
void ForMatching(Context& ctx, const std::vector<RangeRef>& ranges, const std::vector<Criterion>& criteria, Visit visit) {
  const RangeRef& first = ranges[0];
  int rows = first.bottom - first.top + 1, cols = first.right - first.left + 1;
  for (const auto& r : ranges)
    if (r.bottom - r.top + 1 != rows || r.right - r.left + 1 != cols) Fail(Code::ecValue);
  // walk only the existing cells of the first range when its criterion skips blanks
  for (int dr = 0; dr < rows; ++dr) {
    if (first.sheet->Rows().find(first.top + dr) == first.sheet->Rows().end() &&
        !Matches(criteria[0], Value{}))
      continue;
    for (int dc = 0; dc < cols; ++dc) {
      bool ok = true;
      for (size_t k = 0; k < ranges.size() && ok; ++k)
        ok = Matches(criteria[k], ctx.CellValue(*ranges[k].sheet, ranges[k].top + dr, ranges[k].left + dc));
      if (ok) visit(dr, dc);
    }
  }
}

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
    Value v = ctx.CellValue(*sumRange->sheet, sumRange->top + dr, sumRange->left + dc);
    if (v.IsError()) Fail(v.error);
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
Value CountIfs(Context& c, const Args& a) {
  if (a.size() % 2) Fail(Code::ecValue);
  return IfsAggregate(c, a, 0, nullptr, false);
}
Value SumIfCommon(Context& c, const Args& a, bool average) {
  RangeRef crit = RangeArg(c, a[0]);
  RangeRef sum = a.size() > 2 ? RangeArg(c, a[2]) : crit;
  sum.bottom = sum.top + (crit.bottom - crit.top);
  sum.right = sum.left + (crit.right - crit.left);
  Args pair{a[0], a[1]};
  return IfsAggregate(c, pair, 0, &sum, average);
}
Value SumIf(Context& c, const Args& a) { return SumIfCommon(c, a, false); }
Value AverageIf(Context& c, const Args& a) { return SumIfCommon(c, a, true); }
Value SumIfs(Context& c, const Args& a) {
  if (a.size() % 2 == 0) Fail(Code::ecValue);
  RangeRef sum = RangeArg(c, a[0]);
  return IfsAggregate(c, a, 1, &sum, false);
}
Value AverageIfs(Context& c, const Args& a) {
  if (a.size() % 2 == 0) Fail(Code::ecValue);
  RangeRef sum = RangeArg(c, a[0]);
  return IfsAggregate(c, a, 1, &sum, true);
}

Value SumProduct(Context& c, const Args& a) {
  std::vector<std::vector<double>> columns;
  for (const auto& arg : a) {
    Value v = c.Eval(arg);
    std::vector<double> items;
    ForEachItem(c, v, true, [&](const Value& item) {
      if (item.IsError()) Fail(item.error);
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
  bool cond = ToBool(c, c.Eval(a[0]));
  if (cond) return a.size() > 1 ? (a[1].kind == TdxSpreadSheetFormulaToken::Kind::Missing ? Value::Num(0) : c.Eval(a[1])) : Value::Bool(true);
  if (a.size() > 2) return a[2].kind == TdxSpreadSheetFormulaToken::Kind::Missing ? Value::Num(0) : c.Eval(a[2]);
  return Value::Bool(false);
}
Value IfError(Context& c, const Args& a) {
  Value v = c.Eval(a[0]);
  try {
    v = Scalar(c, v);
  } catch (const FormulaError&) {
    return c.Eval(a[1]);
  }
  return v;
}
Value IfNa(Context& c, const Args& a) {
  Value v = c.Eval(a[0]);
  try {
    v = Scalar(c, v);
  } catch (const FormulaError& e) {
    if (e.code == Code::ecNA) return c.Eval(a[1]);
    throw;
  }
  return v;
}
Value Logical(Context& c, const Args& a, int mode) {  // 0 AND, 1 OR, 2 XOR
  int trues = 0, seen = 0;
  for (const auto& arg : a) {
    Value v = c.Eval(arg);
    ForEachItem(c, v, false, [&](const Value& item) {
      if (item.IsError()) Fail(item.error);
      if (item.kind == Value::Kind::String && (v.kind == Value::Kind::Range || v.kind == Value::Kind::Array)) return true;
      ++seen;
      trues += ToBool(c, item);
      return true;
    });
  }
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
Value Choose(Context& c, const Args& a) {
  double i = std::trunc(Num(c, a, 0));
  if (i < 1 || i >= double(a.size())) Fail(Code::ecValue);
  return c.Eval(a[size_t(i)]);
}

Value IsKind(Context& c, const Args& a, int what) {
  Value v = c.Eval(a[0]);
  if (v.kind == Value::Kind::Range || v.kind == Value::Kind::Array) {
    try {
      v = Scalar(c, v);
    } catch (const FormulaError& e) {
      v = Value::Err(e.code);
    }
  }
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
  if (!std::isfinite(v)) Fail(Code::ecNUM);
  return Value::Num(v);
}
Value Abs(Context& c, const Args& a) { return Value::Num(std::fabs(Num(c, a, 0))); }
Value Int(Context& c, const Args& a) { return Value::Num(std::floor(Num(c, a, 0))); }
Value Sign(Context& c, const Args& a) { double v = Num(c, a, 0); return Value::Num(v > 0 ? 1 : v < 0 ? -1 : 0); }
Value Sqrt(Context& c, const Args& a) { double v = Num(c, a, 0); if (v < 0) Fail(Code::ecNUM); return Value::Num(std::sqrt(v)); }
Value Exp(Context& c, const Args& a) { return Checked(std::exp(Num(c, a, 0))); }
Value Ln(Context& c, const Args& a) { double v = Num(c, a, 0); if (v <= 0) Fail(Code::ecNUM); return Value::Num(std::log(v)); }
Value Log10(Context& c, const Args& a) { double v = Num(c, a, 0); if (v <= 0) Fail(Code::ecNUM); return Value::Num(std::log10(v)); }
Value Log(Context& c, const Args& a) {
  double v = Num(c, a, 0), b = Num(c, a, 1, 10);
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
  if (x == 0 && y <= 0) Fail(y == 0 ? Code::ecNUM : Code::ecDivByZero);
  return Checked(std::pow(x, y));
}
Value Mod(Context& c, const Args& a) {
  double x = Num(c, a, 0), y = Num(c, a, 1);
  if (y == 0) Fail(Code::ecDivByZero);
  return Value::Num(x - y * std::floor(x / y));
}
double RoundTo(double v, double digits, int mode) {  // 0 half away from zero, 1 up, 2 down
  double scale = std::pow(10.0, std::trunc(digits));
  double x = v * scale;
  // compensate binary noise (2.675 is held as 2.67499999...)
  double nudged = std::fabs(x) * (1 + 1e-15);
  double r = mode == 0 ? std::floor(nudged + 0.5) : mode == 1 ? std::ceil(std::fabs(x) * (1 - 1e-15)) : std::floor(nudged);
  return std::copysign(r, x) / scale;
}
Value Round(Context& c, const Args& a) { return Value::Num(RoundTo(Num(c, a, 0), Num(c, a, 1), 0)); }
Value RoundUp(Context& c, const Args& a) { return Value::Num(RoundTo(Num(c, a, 0), Num(c, a, 1), 1)); }
Value RoundDown(Context& c, const Args& a) { return Value::Num(RoundTo(Num(c, a, 0), Num(c, a, 1), 2)); }
Value Trunc(Context& c, const Args& a) { return Value::Num(RoundTo(Num(c, a, 0), Num(c, a, 1, 0), 2)); }
Value Ceiling(Context& c, const Args& a) {
  double v = Num(c, a, 0), s = Num(c, a, 1, 1);
  if (s == 0) return Value::Num(0);
  if (v > 0 && s < 0) Fail(Code::ecNUM);
  return Value::Num(std::ceil(v / s) * s);
}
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
  return Value::Str(s.substr(0, size_t(std::min<double>(n, double(s.size())))));
}
Value Right(Context& c, const Args& a) {
  std::u16string s = Text(c, a, 0);
  double n = Num(c, a, 1, 1);
  if (n < 0) Fail(Code::ecValue);
  size_t k = size_t(std::min<double>(n, double(s.size())));
  return Value::Str(s.substr(s.size() - k));
}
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
  for (auto& ch : s) {
    ch = start ? ch.toUpper() : ch.toLower();
    start = !ch.isLetter();
  }
  return Value::Str(s.toStdU16String());
}
Value Trim(Context& c, const Args& a) {
  std::u16string s = Text(c, a, 0), out;
  for (char16_t ch : s) {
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
  if (n < 0 || double(s.size()) * n > 32767) Fail(Code::ecValue);
  for (int i = 0; i < int(n); ++i) out += s;
  return Value::Str(out);
}
Value FindCommon(Context& c, const Args& a, bool caseless) {
  std::u16string what = Text(c, a, 0), in = Text(c, a, 1);
  double start = Num(c, a, 2, 1);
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
  double which = a.size() > 3 ? std::trunc(Num(c, a, 3)) : 0;
  if (a.size() > 3 && which < 1) Fail(Code::ecValue);
  if (from.empty()) return Value::Str(s);
  std::u16string out;
  size_t pos = 0;
  int n = 0;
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
  size_t st = std::min(size_t(start - 1), s.size());
  return Value::Str(s.substr(0, st) + with + s.substr(std::min(s.size(), st + size_t(n))));
}
Value Exact(Context& c, const Args& a) { return Value::Bool(Text(c, a, 0) == Text(c, a, 1)); }
Value Char(Context& c, const Args& a) {
  double n = std::trunc(Num(c, a, 0));
  if (n < 1 || n > 255) Fail(Code::ecValue);
  uint8_t b = uint8_t(n);
  return Value::Str(QString::fromLatin1(reinterpret_cast<const char*>(&b), 1).toStdU16String());
}
Value CodeFn(Context& c, const Args& a) {
  std::u16string s = Text(c, a, 0);
  if (s.empty()) Fail(Code::ecValue);
  return Value::Num(s[0]);
}
Value TextFn(Context& c, const Args& a) {
  Value v = Scalar(c, c.Eval(a[0]));
  std::u16string code = Text(c, a, 1);
  TdxSpreadSheetValue mv;
  if (v.kind == Value::Kind::Number) mv = TdxSpreadSheetValue::Number(v.number);
  else if (v.kind == Value::Kind::Boolean) mv = TdxSpreadSheetValue::Bool(v.boolean);
  else if (v.kind == Value::Kind::Blank) mv = TdxSpreadSheetValue::Number(0);
  else {
    auto typed = TextToValue(v.text, c.Date1904());
    mv = typed ? typed->Value : TdxSpreadSheetValue::String(v.text);
  }
  return Value::Str(FormatValue(mv, code, c.Date1904()).Text);
}
Value ValueFn(Context& c, const Args& a) {
  Value v = Scalar(c, c.Eval(a[0]));
  if (v.kind == Value::Kind::Number) return v;
  if (v.kind == Value::Kind::Blank) return Value::Num(0);
  auto typed = TextToValue(ToText(c, v), c.Date1904());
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
  return Value::Num(std::fmod(t, 1.0));
}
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
  return int(std::llround((v - std::floor(v)) * 86400.0) % 86400);
}
Value Hour(Context& c, const Args& a) { return Value::Num(SecondsOfDay(c, a) / 3600); }
Value Minute(Context& c, const Args& a) { return Value::Num(SecondsOfDay(c, a) / 60 % 60); }
Value Second(Context& c, const Args& a) { return Value::Num(SecondsOfDay(c, a) % 60); }
Value Weekday(Context& c, const Args& a) {
  double v = std::floor(Num(c, a, 0));
  int type = int(Num(c, a, 1, 1));
  if (c.Date1904()) v += 1462;
  int w = int(std::fmod(std::fmod(v - 1, 7) + 7, 7));  // 0 Sunday
  if (type == 1) return Value::Num(w + 1);
  if (type == 2) return Value::Num((w + 6) % 7 + 1);
  if (type == 3) return Value::Num((w + 6) % 7);
  Fail(Code::ecNUM);
}
Value Today(Context&, const Args&) { return Value::Num(std::floor(TdxSpreadSheetClock::Now())); }
Value Now(Context&, const Args&) { return Value::Num(TdxSpreadSheetClock::Now()); }

// --- lookups and references ----------------------------------------------------

Value RowFn(Context& c, const Args& a) {
  if (a.empty()) return Value::Num(c.HostRow() + 1);
  return Value::Num(RangeArg(c, a[0]).top + 1);
}
Value ColumnFn(Context& c, const Args& a) {
  if (a.empty()) return Value::Num(c.HostColumn() + 1);
  return Value::Num(RangeArg(c, a[0]).left + 1);
}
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
  if (v.kind == Value::Kind::Array) return (*v.items)[size_t(row * v.columns + col)];
  return v;
}
void Dimensions(const Value& v, int& rows, int& cols) {
  if (v.kind == Value::Kind::Range) rows = v.range.bottom - v.range.top + 1, cols = v.range.right - v.range.left + 1;
  else if (v.kind == Value::Kind::Array) rows = v.rows, cols = v.columns;
  else rows = cols = 1;
}

// Position (0-based) of the key in a vector: exact, or the last item <= key in ascending data.
int LookupPosition(Context& c, const Value& key, int count, const std::function<Value(int)>& at, int matchType) {
  if (matchType == 0) {
    Criterion crit;
    bool wildcard = key.kind == Value::Kind::String && key.text.find_first_of(u"*?") != std::u16string::npos;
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

Value VLookupCommon(Context& c, const Args& a, bool vertical) {
  Value key = Scalar(c, c.Eval(a[0]));
  Value table = c.Eval(a[1]);
  if (table.IsError()) Fail(table.error);
  int index = int(std::trunc(Num(c, a, 2)));
  bool approximate = Bool(c, a, 3, true);
  int rows, cols;
  Dimensions(table, rows, cols);
  if (index < 1) Fail(Code::ecValue);
  if (index > (vertical ? cols : rows)) Fail(Code::ecRefErr);
  int count = vertical ? rows : cols;
  int pos = LookupPosition(c, key, count, [&](int i) { return vertical ? Item(c, table, i, 0) : Item(c, table, 0, i); },
                           approximate ? 1 : 0);
  if (pos < 0) Fail(Code::ecNA);
  return vertical ? Item(c, table, pos, index - 1) : Item(c, table, index - 1, pos);
}
Value VLookup(Context& c, const Args& a) { return VLookupCommon(c, a, true); }
Value HLookup(Context& c, const Args& a) { return VLookupCommon(c, a, false); }
Value Match(Context& c, const Args& a) {
  Value key = Scalar(c, c.Eval(a[0]));
  Value table = c.Eval(a[1]);
  if (table.IsError()) Fail(table.error);
  int type = int(Num(c, a, 2, 1));
  int rows, cols;
  Dimensions(table, rows, cols);
  if (rows != 1 && cols != 1) Fail(Code::ecNA);
  bool vertical = cols == 1;
  int pos = LookupPosition(c, key, vertical ? rows : cols,
                           [&](int i) { return vertical ? Item(c, table, i, 0) : Item(c, table, 0, i); }, type);
  if (pos < 0) Fail(Code::ecNA);
  return Value::Num(pos + 1);
}
Value Index(Context& c, const Args& a) {
  Value table = c.Eval(a[0]);
  if (table.IsError()) Fail(table.error);
  int rows, cols;
  Dimensions(table, rows, cols);
  int r = int(Num(c, a, 1, 0)), k = int(Num(c, a, 2, 0));
  if (a.size() < 3 && rows == 1) k = r, r = 1;
  if (r < 0 || k < 0 || r > rows || k > cols) Fail(Code::ecRefErr);
  if (table.kind == Value::Kind::Range && (r == 0 || k == 0)) {
    Value sub = table;
    if (r > 0) sub.range.top = sub.range.bottom = table.range.top + r - 1;
    if (k > 0) sub.range.left = sub.range.right = table.range.left + k - 1;
    return sub;
  }
  if (r == 0 || k == 0) Fail(Code::ecValue);
  if (table.kind == Value::Kind::Range) {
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
  bool vertical = rows >= cols;
  int count = vertical ? rows : cols;
  int pos = LookupPosition(c, key, count, [&](int i) { return vertical ? Item(c, look, i, 0) : Item(c, look, 0, i); }, 1);
  if (pos < 0) Fail(Code::ecNA);
  if (a.size() > 2) {
    Value result = c.Eval(a[2]);
    int rr, rc;
    Dimensions(result, rr, rc);
    return rr >= rc ? Item(c, result, pos, 0) : Item(c, result, 0, pos);
  }
  return vertical ? Item(c, look, pos, cols - 1) : Item(c, look, rows - 1, pos);
}

struct Entry {
  TdxSpreadSheetFunctionInfo info;
  FunctionBody body;
};

// name, BIFF id (-1: written by name), min and max arguments, parameter kinds, volatile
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
    {{u"STDEV", 12, 1, -1, "R", false}, StDev},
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
    {{u"VAR", 46, 1, -1, "R", false}, Var},
    {{u"TEXT", 48, 2, 2, "V", false}, TextFn},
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
    {{u"ROWS", 76, 1, 1, "R", false}, Rows},
    {{u"COLUMNS", 77, 1, 1, "R", false}, Columns},
    {{u"SEARCH", 82, 2, 3, "V", false}, Search},
    {{u"CHOOSE", 100, 2, -1, "VR", false}, Choose},
    {{u"HLOOKUP", 101, 3, 4, "VRRV", false}, HLookup},
    {{u"VLOOKUP", 102, 3, 4, "VRRV", false}, VLookup},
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
    {{u"ISERR", 126, 1, 1, "V", false}, IsErr},
    {{u"ISTEXT", 127, 1, 1, "V", false}, IsText},
    {{u"ISNUMBER", 128, 1, 1, "V", false}, IsNumber},
    {{u"ISBLANK", 129, 1, 1, "V", false}, IsBlank},
    {{u"T", 130, 1, 1, "R", false}, T},
    {{u"N", 131, 1, 1, "R", false}, N},
    {{u"COUNTA", 169, 0, -1, "R", false}, CountA},
    {{u"PRODUCT", 183, 0, -1, "R", false}, Product},
    {{u"ISNONTEXT", 190, 1, 1, "V", false}, IsNonText},
    {{u"STDEVP", 193, 1, -1, "R", false}, StDevP},
    {{u"VARP", 194, 1, -1, "R", false}, VarP},
    {{u"TRUNC", 197, 1, 2, "V", false}, Trunc},
    {{u"ISLOGICAL", 198, 1, 1, "V", false}, IsLogical},
    {{u"ROUNDUP", 212, 2, 2, "V", false}, RoundUp},
    {{u"ROUNDDOWN", 213, 2, 2, "V", false}, RoundDown},
    {{u"TODAY", 221, 0, 0, "", true}, Today},
    {{u"MEDIAN", 227, 1, -1, "R", false}, Median},
    {{u"SUMPRODUCT", 228, 1, -1, "A", false}, SumProduct},
    {{u"FLOOR", 285, 2, 2, "V", false}, Floor},
    {{u"CEILING", 288, 2, 2, "V", false}, Ceiling},
    {{u"CONCATENATE", 336, 0, -1, "V", false}, Concatenate},
    {{u"POWER", 337, 2, 2, "V", false}, Power},
    {{u"SUMIF", 345, 2, 3, "RVR", false}, SumIf},
    {{u"COUNTIF", 346, 2, 2, "RV", false}, CountIf},
    {{u"COUNTBLANK", 347, 1, 1, "R", false}, CountBlank},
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
};

const std::unordered_map<std::u16string, const Entry*>& ByName() {
  static const auto map = [] {
    std::unordered_map<std::u16string, const Entry*> m;
    for (const auto& e : kFunctions) m.emplace(e.info.Name, &e);
    return m;
  }();
  return map;
}

}  // namespace

FunctionBody FunctionBodyFor(const TdxSpreadSheetFunctionInfo* info) {
  for (const auto& e : kFunctions)
    if (&e.info == info) return e.body;
  return nullptr;
}

}  // namespace ktv::sheet

TdxSpreadSheetFunctionParamKind TdxSpreadSheetFunctionInfo::ParamKind(int index) const {
  size_t n = std::char_traits<char>::length(ParamKinds);
  if (n == 0) return TdxSpreadSheetFunctionParamKind::fpkValue;
  char k = ParamKinds[std::min<size_t>(size_t(index), n - 1)];
  return k == 'R' ? TdxSpreadSheetFunctionParamKind::fpkReference
         : k == 'A' ? TdxSpreadSheetFunctionParamKind::fpkArray
                    : TdxSpreadSheetFunctionParamKind::fpkValue;
}

const TdxSpreadSheetFunctionInfo* TdxSpreadSheetFunctionsRepository::GetInfoByName(std::u16string_view name) {
  std::u16string upper = UpperCase(name);
  for (std::u16string_view prefix : {u"_XLFN._XLWS.", u"_XLFN.", u"_XLWS.", u"COM.MICROSOFT."})
    if (upper.compare(0, prefix.size(), prefix) == 0) upper = upper.substr(prefix.size());
  const auto& map = ktv::sheet::ByName();
  auto it = map.find(upper);
  return it == map.end() ? nullptr : &it->second->info;
}

const TdxSpreadSheetFunctionInfo* TdxSpreadSheetFunctionsRepository::GetInfoByToken(int token) {
  if (token < 0) return nullptr;
  for (const auto& e : ktv::sheet::kFunctions)
    if (e.info.Token == token) return &e.info;
  return nullptr;
}
