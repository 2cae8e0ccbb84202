// Conditional-format rules of a sheet.  A rule applies to its areas; rules
// are kept in priority order (the first wins where two set the same part of
// the style).  The evaluation at a cell is the formula layer's
// (`formula/ConditionalFormatting.h`), since expressions are formulas.
#pragma once

#include "components/spreadsheet/model/Styles.h"

#include <memory>
#include <string>
#include <vector>

class TdxSpreadSheetFormula;

enum class TdxSpreadSheetConditionalFormattingRuleKind : uint8_t {
  Expression, CellIs, AboveOrBelowAverage, DuplicateValues, UniqueValues, TopBottomValues, TwoColorScale,
  ThreeColorScale, DataBar, IconSet
};

enum class TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator : uint8_t {
  cicoBetween, cicoNotBetween, cicoEqual, cicoNotEqual, cicoGreaterThan, cicoLessThan, cicoGreaterThanOrEqual,
  cicoLessThanOrEqual
};

enum class TdxSpreadSheetConditionalFormattingRuleAboveOrBelowAverageOperator : uint8_t {
  abacoAboveAverage, abacoAboveOrEqualAverage, abacoBelowAverage, abacoBelowOrEqualAverage,
  abacoAboveAverageOnStandardDeviation, abacoBelowAverageOnStandardDeviation
};

enum class TdxSpreadSheetConditionalFormattingRuleTopBottomValuesDirection : uint8_t { tbvdTop, tbvdBottom };
enum class TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType : uint8_t { tbvvtRank, tbvvtPercent };

enum class TdxSpreadSheetConditionalFormattingValueType : uint8_t {
  cssvtLimitValue, cssvtValue, cssvtPercent, cssvtFormula, cssvtPercentile
};

// A stop of a colour scale, data bar or icon set.  A limit value is the
// area's minimum (first stop) or maximum (last stop).
struct TdxSpreadSheetConditionalFormattingStop {
  TdxSpreadSheetConditionalFormattingValueType ValueType = TdxSpreadSheetConditionalFormattingValueType::cssvtLimitValue;
  double Value = 0;
  std::shared_ptr<const TdxSpreadSheetFormula> Formula;  // cssvtFormula, at the rule's anchor
  TColor Color = clNone;            // colour scales
  bool GreaterOrEqual = true;       // icon sets: ">=" (else ">") the stop's value
  int IconIndex = -1;               // icon sets: the icon of the preset, -1 the preset's own
};

enum class TdxSpreadSheetDataBarAxisPosition : uint8_t { dbapAuto, dbapMidpoint, dbapNone };
enum class TdxSpreadSheetDataBarDirection : uint8_t { dbdAuto, dbdLeftToRight, dbdRightToLeft };
enum class TdxSpreadSheetDataBarFillMode : uint8_t { dbfmGradient, dbfmSolid };

struct TdxSpreadSheetDataBarStyle {
  TColor PositiveBarColor = 0x00C48E63;  // 638EC6
  TColor PositiveBarBorderColor = clNone;
  TColor NegativeBarColor = 0x000000FF;
  TColor NegativeBarBorderColor = clNone;
  TColor AxisColor = 0x00000000;
  TdxSpreadSheetDataBarAxisPosition AxisPosition = TdxSpreadSheetDataBarAxisPosition::dbapAuto;
  TdxSpreadSheetDataBarDirection Direction = TdxSpreadSheetDataBarDirection::dbdAuto;
  TdxSpreadSheetDataBarFillMode FillMode = TdxSpreadSheetDataBarFillMode::dbfmGradient;
};

// Icon-set presets: names as the files write them and their icon counts.
struct TdxSpreadSheetIconSetPreset {
  const char16_t* Name;
  int IconCount;
};
const std::vector<TdxSpreadSheetIconSetPreset>& IconSetPresets();
// The preset's index in IconSetPresets(), -1 when unknown.
int IconSetPresetIndex(std::u16string_view name);

struct TdxSpreadSheetConditionalFormattingRule {
  TdxSpreadSheetConditionalFormattingRuleKind Kind = TdxSpreadSheetConditionalFormattingRuleKind::Expression;
  // Inclusive areas: Left, Top, Right, Bottom as TdxSpreadSheetArea.
  struct Area {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool Contains(int row, int column) const { return row >= Top && row <= Bottom && column >= Left && column <= Right; }
    bool operator==(const Area&) const = default;
  };
  std::vector<Area> Areas;
  bool StopIfTrue = false;  // style rules only
  // The style applied where the rule holds (style rules).  Its null parts
  // are not set: a rule with only a brush changes only the fill.
  TdxCellStyleHandle Style;

  // Expression (Expression1), cell-is (Operator, Expression1 and for
  // between Expression2), both parsed at the anchor (the first area's top-left).
  std::shared_ptr<const TdxSpreadSheetFormula> Expression1, Expression2;
  TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator Operator =
      TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator::cicoEqual;
  // Above or below average; Level: the number of standard deviations.
  TdxSpreadSheetConditionalFormattingRuleAboveOrBelowAverageOperator AverageOperator =
      TdxSpreadSheetConditionalFormattingRuleAboveOrBelowAverageOperator::abacoAboveAverage;
  int Level = 1;
  // Top or bottom N (rank) or N percent.
  TdxSpreadSheetConditionalFormattingRuleTopBottomValuesDirection Direction =
      TdxSpreadSheetConditionalFormattingRuleTopBottomValuesDirection::tbvdTop;
  TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType ValueType =
      TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType::tbvvtRank;
  int Value = 10;
  // Colour scales (2 or 3 stops), data bars (2: minimum and maximum), icon
  // sets (one per icon, the first stop's value is not compared).
  std::vector<TdxSpreadSheetConditionalFormattingStop> Stops;
  TdxSpreadSheetDataBarStyle DataBarStyle;
  std::u16string PresetName = u"3TrafficLights1";
  bool OrderReversed = false;
  bool ShowValue = true;  // data bars and icon sets

  bool IsStyleRule() const {
    return Kind != TdxSpreadSheetConditionalFormattingRuleKind::TwoColorScale &&
           Kind != TdxSpreadSheetConditionalFormattingRuleKind::ThreeColorScale &&
           Kind != TdxSpreadSheetConditionalFormattingRuleKind::DataBar &&
           Kind != TdxSpreadSheetConditionalFormattingRuleKind::IconSet;
  }
  bool Contains(int row, int column) const {
    for (const Area& a : Areas)
      if (a.Contains(row, column)) return true;
    return false;
  }
  // "A1:B2;D4" (the areas' text with ";", as the files list them).
  std::u16string AreasAsText() const;
};
