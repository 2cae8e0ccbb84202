/*
 * Works out how the conditional formatting rules of one sheet change the look of one cell.
 * Evaluate walks the rules in list order: style rules are tested by Holds and contribute parts of
 * a cell style, while colour scales, data bars and icon sets turn their stops into thresholds
 * through StopValue and place the cell's number among them. Both paths share per-rule statistics
 * that StatisticsOf gathers on first use and keeps for the life of the evaluator, so cell edits
 * made after that do not reach them. Formulas in rules and stops go through EvaluateAt.
 */
#include "components/spreadsheet/formula/ConditionalFormatting.h"

#include "components/spreadsheet/formula/Evaluator.h"
#include "components/spreadsheet/model/NumberFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using Rule = TdxSpreadSheetConditionalFormattingRule;
using RuleKind = TdxSpreadSheetConditionalFormattingRuleKind;
using CellIs = TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator;
using Average = TdxSpreadSheetConditionalFormattingRuleAboveOrBelowAverageOperator;
using StopType = TdxSpreadSheetConditionalFormattingValueType;
using ktv::sheet::Value;

Value Engine(const TdxSpreadSheetValue& v) {
  switch (v.kind) {
    case TdxSpreadSheetValue::Kind::Boolean: return Value::Bool(v.boolean);
    case TdxSpreadSheetValue::Kind::Error: return Value::Err(v.error);
    case TdxSpreadSheetValue::Kind::Number: return Value::Num(v.number);
    case TdxSpreadSheetValue::Kind::String: return Value::Str(v.text);
    default: return {};
  }
}

// Decides whether a formula result makes an expression rule hold. Errors, blanks and any text
// other than TRUE count as false, so the text "1" does not hold while the number 1 does.
bool IsTrue(const TdxSpreadSheetValue& v) {
  switch (v.kind) {
    case TdxSpreadSheetValue::Kind::Boolean: return v.boolean;
    case TdxSpreadSheetValue::Kind::Number: return v.number != 0;
    case TdxSpreadSheetValue::Kind::String:
      return SameTextIgnoringCase(v.text, u"TRUE");
    default: return false;
  }
}

// Equal values share a key: numbers by value, texts ignoring case, Booleans apart.
std::u16string KeyOf(const TdxSpreadSheetValue& v) {
  switch (v.kind) {
    case TdxSpreadSheetValue::Kind::Number: {
      char digits[32];
      // Seventeen significant digits tell any two different doubles apart, and the zero test gives
      // -0.0 the same key as 0. The letter in front keeps the number 1 ("n1") apart from the text
      // "1" ("s1").
      std::snprintf(digits, sizeof digits, "%.17g", v.number == 0 ? 0.0 : v.number);
      return u"n" + std::u16string(digits, digits + std::strlen(digits));
    }
    case TdxSpreadSheetValue::Kind::String: return u"s" + UpperCase(v.text);
    case TdxSpreadSheetValue::Kind::Boolean: return v.boolean ? u"bT" : u"bF";
    case TdxSpreadSheetValue::Kind::Error: return u"e" + std::u16string(ErrorCodeText(v.error));
    default: return {};
  }
}

// PERCENTILE (inclusive) of sorted numbers, p in 0..1.
double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  p = std::clamp(p, 0.0, 1.0);
  // The rank is a fractional index. For 10, 20, 40 and p = 0.75 it is 1.5, so the result lies
  // halfway between 20 and 40, which is 30.
  double rank = p * double(sorted.size() - 1);
  size_t low = size_t(rank);
  // At p = 1, or with a single number, there is no next element to interpolate towards.
  if (low + 1 >= sorted.size()) return sorted.back();
  return sorted[low] + (rank - double(low)) * (sorted[low + 1] - sorted[low]);
}

// Mixes the three low bytes of the colours separately; anything above them is dropped. A channel
// going from 0 to 255 at t = 0.25 gives 63.75, rounded to 64.
TColor Blend(TColor a, TColor b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  TColor out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    double x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
    out |= TColor(std::lround(x + (y - x) * t)) << shift;
  }
  return out;
}

}  // namespace

// Reserves one statistics slot per rule, matched by position, so the rule list must keep its size
// and order while this object is in use.
TdxSpreadSheetConditionalFormattingEvaluator::TdxSpreadSheetConditionalFormattingEvaluator(
    TdxSpreadSheet& book, const TdxSpreadSheetTableView& sheet)
    : book_(book), sheet_(sheet), sheetIndex_(sheet.Index()), statistics_(sheet.ConditionalFormatting().size()) {}

TdxSpreadSheetValue TdxSpreadSheetConditionalFormattingEvaluator::EvaluateAt(const TdxSpreadSheetFormula* formula, int row,
                                                                             int column) {
  // A missing formula becomes an error value, which makes expression and comparison rules fail and
  // a formula stop fall back to 0.
  if (!formula) return TdxSpreadSheetValue::Error(TdxSpreadSheetFormulaErrorCode::ecValue);
  return TdxSpreadSheetCalculator(book_).Evaluate(*formula, sheetIndex_, row, column);
}

TdxSpreadSheetConditionalFormattingEvaluator::Statistics& TdxSpreadSheetConditionalFormattingEvaluator::StatisticsOf(
    size_t index) {
  Statistics& s = statistics_[index];
  if (s.ready) return s;
  // Set before the scan so that a rule whose areas hold no values is not scanned again for each
  // cell.
  s.ready = true;
  const Rule& rule = sheet_.ConditionalFormatting()[index];
  for (const auto& area : rule.Areas) {
    // Rows are keyed in ascending order, so the scan starts at the first stored row inside the
    // area and never visits rows that are not stored.
    for (auto it = sheet_.Rows().lower_bound(area.Top); it != sheet_.Rows().end() && it->first <= area.Bottom; ++it)
      for (const TdxSpreadSheetCell& cell : it->second.Cells) {
        if (cell.ColumnIndex() < area.Left || cell.ColumnIndex() > area.Right || cell.IsEmpty()) continue;
        TdxSpreadSheetValue v = cell.AsValue();
        if (v.IsBlank()) continue;
        if (v.kind == TdxSpreadSheetValue::Kind::Number) s.numbers.push_back(v.number);
        // Texts, Booleans and errors are counted too, while the numeric figures above take only
        // numbers.
        ++s.counts[KeyOf(v)];
      }
  }
  // The order matters to later users: Percentile and the top/bottom test index into it, and
  // StopValue reads the lowest and highest from its ends.
  std::sort(s.numbers.begin(), s.numbers.end());
  if (!s.numbers.empty()) {
    double sum = 0;
    for (double n : s.numbers) sum += n;
    s.mean = sum / double(s.numbers.size());
    // This is the sample deviation, dividing by n - 1, which would be zero for one number. For 2,
    // 4, 6 the mean is 4, the squares add up to 8, and the result is the root of 8 / 2, which is
    // 2.
    if (s.numbers.size() > 1) {
      double squares = 0;
      for (double n : s.numbers) squares += (n - s.mean) * (n - s.mean);
      s.deviation = std::sqrt(squares / double(s.numbers.size() - 1));
    }
  }
  return s;
}

bool TdxSpreadSheetConditionalFormattingEvaluator::Holds(const Rule& rule, size_t index, const TdxSpreadSheetValue& value,
                                                         int row, int column) {
  const bool number = value.kind == TdxSpreadSheetValue::Kind::Number;
  switch (rule.Kind) {
    case RuleKind::Expression: return IsTrue(EvaluateAt(rule.Expression1.get(), row, column));
    case RuleKind::CellIs: {
      // An error in the cell or in an operand matches no operator, not even the negative ones.
      if (value.IsError()) return false;
      // Gives the sign of the cell's value against the operand, or nothing when the operand is an
      // error.
      auto compare = [&](const TdxSpreadSheetFormula* f) {
        TdxSpreadSheetValue other = EvaluateAt(f, row, column);
        if (other.IsError()) return std::optional<int>();
        return std::optional<int>(ktv::sheet::CompareValues(Engine(value), Engine(other)));
      };
      auto a = compare(rule.Expression1.get());
      if (!a) return false;
      switch (rule.Operator) {
        case CellIs::cicoEqual: return *a == 0;
        case CellIs::cicoNotEqual: return *a != 0;
        case CellIs::cicoGreaterThan: return *a > 0;
        case CellIs::cicoLessThan: return *a < 0;
        case CellIs::cicoGreaterThanOrEqual: return *a >= 0;
        case CellIs::cicoLessThanOrEqual: return *a <= 0;
        case CellIs::cicoBetween:
        case CellIs::cicoNotBetween: {
          // The second operand is evaluated only for the two range operators. With bounds 10 and 1
          // and a cell of 5, the first comparison is negative and the second positive, so the
          // value is inside; a value equal to a bound is inside as well.
          auto b = compare(rule.Expression2.get());
          if (!b) return false;
          // between the two bounds, in either order
          bool inside = (*a >= 0 && *b <= 0) || (*a <= 0 && *b >= 0);
          return rule.Operator == CellIs::cicoBetween ? inside : !inside;
        }
      }
      return false;
    }
    case RuleKind::AboveOrBelowAverage: {
      if (!number) return false;
      const Statistics& s = StatisticsOf(index);
      const double v = value.number, band = rule.Level * s.deviation;
      switch (rule.AverageOperator) {
        case Average::abacoAboveAverage: return v > s.mean;
        case Average::abacoAboveOrEqualAverage: return v >= s.mean;
        case Average::abacoBelowAverage: return v < s.mean;
        case Average::abacoBelowOrEqualAverage: return v <= s.mean;
        case Average::abacoAboveAverageOnStandardDeviation: return v >= s.mean + band;
        case Average::abacoBelowAverageOnStandardDeviation: return v <= s.mean - band;
      }
      return false;
    }
    case RuleKind::DuplicateValues:
    case RuleKind::UniqueValues: {
      // Blanks are left out of the counts, so they are neither duplicate nor unique.
      if (value.IsBlank()) return false;
      const Statistics& s = StatisticsOf(index);
      auto it = s.counts.find(KeyOf(value));
      int count = it == s.counts.end() ? 0 : it->second;
      return rule.Kind == RuleKind::DuplicateValues ? count > 1 : count == 1;
    }
    case RuleKind::TopBottomValues: {
      if (!number) return false;
      const Statistics& s = StatisticsOf(index);
      // Rejecting zero and negative values here also keeps the conversion to an unsigned size
      // below from wrapping to a huge number.
      if (s.numbers.empty() || rule.Value <= 0) return false;
      size_t n = size_t(rule.Value);
      // The percentage is rounded down but selects at least one: 25 percent of 10 numbers gives 2,
      // and 5 percent gives 1.
      if (rule.ValueType == TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType::tbvvtPercent)
        n = std::max<size_t>(1, size_t(double(s.numbers.size()) * std::min(rule.Value, 100) / 100));
      n = std::min(n, s.numbers.size());
      // The nth number from the chosen end serves as a threshold, so ties can select more than n
      // cells. In 1, 3, 5, 5 with n = 1 the top threshold is 5 and both fives match.
      if (rule.Direction == TdxSpreadSheetConditionalFormattingRuleTopBottomValuesDirection::tbvdTop)
        return value.number >= s.numbers[s.numbers.size() - n];
      return value.number <= s.numbers[n - 1];
    }
    default: return false;
  }
}

double TdxSpreadSheetConditionalFormattingEvaluator::StopValue(const Rule& rule, size_t index,
                                                               const TdxSpreadSheetConditionalFormattingStop& stop,
                                                               bool isLast) {
  const Statistics& s = StatisticsOf(index);
  const double low = s.numbers.empty() ? 0 : s.numbers.front(), high = s.numbers.empty() ? 0 : s.numbers.back();
  switch (stop.ValueType) {
    // Only the last stop means the highest number; any earlier one means the lowest.
    case StopType::cssvtLimitValue: return isLast ? high : low;
    case StopType::cssvtValue: return stop.Value;
    // A share of the range, not of the count: with numbers from 20 to 120, 25 percent is 45.
    case StopType::cssvtPercent: return low + (high - low) * stop.Value / 100;
    case StopType::cssvtPercentile: return Percentile(s.numbers, stop.Value / 100);
    case StopType::cssvtFormula: {
      // The formula is evaluated at the top left of the first area, not at the formatted cell, so
      // the whole rule shares one threshold.
      const auto& anchor = rule.Areas.empty() ? Rule::Area{} : rule.Areas.front();
      TdxSpreadSheetValue v = EvaluateAt(stop.Formula.get(), anchor.Top, anchor.Left);
      return v.kind == TdxSpreadSheetValue::Kind::Number ? v.number : 0;
    }
  }
  return 0;
}

TdxSpreadSheetConditionalFormattingResult TdxSpreadSheetConditionalFormattingEvaluator::Evaluate(int row, int column) {
  TdxSpreadSheetConditionalFormattingResult result;
  const TdxSpreadSheetCell* cell = sheet_.FindCell(row, column);
  const TdxCellStyleHandle& base = cell && cell->Style() ? cell->Style() : book_.CellStyles().DefaultStyle();
  result.Style = base;
  // A position without a stored cell is treated as blank, so an expression rule can still format
  // it.
  const TdxSpreadSheetValue value = cell ? cell->AsValue() : TdxSpreadSheetValue();
  const auto& rules = sheet_.ConditionalFormatting();
  // Parts set by a rule of higher priority stay.
  TdxFontHandle font;
  TdxBrushHandle brush;
  TdxBordersHandle borders;
  TdxFormatHandle format;
  for (size_t i = 0; i < rules.size(); ++i) {
    const Rule& rule = rules[i];
    if (!rule.Contains(row, column)) continue;
    if (rule.IsStyleRule()) {
      if (!Holds(rule, i, value, row, column)) continue;
      result.Applied = true;
      if (rule.Style) {
        // Each part is claimed separately: one rule may supply the font and a later one the brush.
        if (!font) font = rule.Style->Font;
        if (!brush) brush = rule.Style->Brush;
        if (!borders) borders = rule.Style->Borders;
        if (!format) format = rule.Style->DataFormat;
      }
      // Ends the walk for scales, bars and icons further down the list too, but only when this
      // rule held.
      if (rule.StopIfTrue) break;
      continue;
    }
    if (value.kind != TdxSpreadSheetValue::Kind::Number || rule.Stops.size() < 2) continue;
    const double v = value.number;
    std::vector<double> at;
    for (size_t k = 0; k < rule.Stops.size(); ++k) at.push_back(StopValue(rule, i, rule.Stops[k], k + 1 == rule.Stops.size()));
    if (rule.Kind == RuleKind::TwoColorScale || rule.Kind == RuleKind::ThreeColorScale) {
      if (result.ScaleColor) continue;
      // Finds the pair of stops around the value. With thresholds 0, 50, 100 and a value of 70, k
      // becomes 1 and t is 20 / 50 = 0.4. Values outside the ends are clamped by Blend.
      size_t k = 0;
      while (k + 2 < at.size() && v > at[k + 1]) ++k;
      double span = at[k + 1] - at[k];
      // Coinciding thresholds would divide by zero, so the colour jumps from one stop to the next
      // instead.
      double t = span > 0 ? (v - at[k]) / span : (v >= at[k + 1] ? 1 : 0);
      result.ScaleColor = Blend(rule.Stops[k].Color, rule.Stops[k + 1].Color, t);
      result.Applied = true;
    } else if (rule.Kind == RuleKind::DataBar) {
      if (result.DataBar) continue;
      TdxSpreadSheetDataBarResult bar;
      bar.Negative = v < 0;
      double span = at.back() - at.front();
      bar.Fraction = span > 0 ? std::clamp((v - at.front()) / span, 0.0, 1.0) : 1.0;
      const auto& style = rule.DataBarStyle;
      // A negative colour of clDefault is "the same as the positive one".
      bar.Color = bar.Negative && style.NegativeBarColor != clDefault ? style.NegativeBarColor : style.PositiveBarColor;
      bar.BorderColor = bar.Negative && style.NegativeBarBorderColor != clDefault ? style.NegativeBarBorderColor
                                                                                  : style.PositiveBarBorderColor;
      result.DataBar = bar;
      // Once one bar or icon rule hides the value, no later rule can show it again.
      result.ShowValue = result.ShowValue && rule.ShowValue;
      result.Applied = true;
    } else if (rule.Kind == RuleKind::IconSet) {
      if (result.Icon) continue;
      int preset = IconSetPresetIndex(rule.PresetName);
      if (preset < 0) continue;
      // Picks the last stop whose threshold is reached. The first threshold is not tested, so
      // lower values still get the first icon. For 0, 33, 67 and a value of 80, k is 2, or icon 0
      // when the order is reversed.
      size_t k = 0;
      for (size_t s = 1; s < at.size(); ++s)
        if (rule.Stops[s].GreaterOrEqual ? v >= at[s] : v > at[s]) k = s;
      int icon = rule.OrderReversed ? int(rule.Stops.size() - 1 - k) : int(k);
      // An icon set explicitly on the stop overrides the position, including the reversed one.
      if (rule.Stops[k].IconIndex >= 0) icon = rule.Stops[k].IconIndex;
      result.Icon = TdxSpreadSheetIconResult{preset, std::clamp(icon, 0, IconSetPresets()[size_t(preset)].IconCount - 1)};
      result.ShowValue = result.ShowValue && rule.ShowValue;
      result.Applied = true;
    }
  }
  if (font || brush || borders || format) {
    // Works on a copy, so the cell's base style stays as it was. When no part was set, the result
    // simply keeps the base handle.
    TdxSpreadSheetCellStyleHandle style = base ? *base : TdxSpreadSheetCellStyleHandle();
    if (font) style.Font = font;
    if (brush) style.Brush = brush;
    if (borders) style.Borders = borders;
    if (format) style.DataFormat = format;
    result.Style = book_.CellStyles().AddStyle(style);
  }
  return result;
}
