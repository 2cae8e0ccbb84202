// Conditional formats evaluated at a cell: the display style the sheet's
// rules give it, and the colour-scale fill, data bar and icon it shows.
#pragma once

#include "components/spreadsheet/formula/Formula.h"

#include <map>
#include <optional>
#include <vector>

struct TdxSpreadSheetDataBarResult {
  double Fraction = 0;  // of the cell's width, 0..1
  TColor Color = clNone, BorderColor = clNone;
  bool Negative = false;
};

struct TdxSpreadSheetIconResult {
  int Preset = -1;  // index in IconSetPresets()
  int Index = 0;    // the icon of the preset, 0 the lowest
};

struct TdxSpreadSheetConditionalFormattingResult {
  // The cell's style with the parts the holding rules set over it (the
  // default style for a cell without one).
  TdxCellStyleHandle Style;
  std::optional<TColor> ScaleColor;
  std::optional<TdxSpreadSheetDataBarResult> DataBar;
  std::optional<TdxSpreadSheetIconResult> Icon;
  bool ShowValue = true;  // false: a data bar or icon set hides the value
  bool Applied = false;   // some rule held
};

// One evaluator serves the cells of one paint or export: the statistics of
// a rule's areas (averages, ranks, duplicates, limits) are gathered once.
// The workbook must be calculated; the evaluator changes no cell.
class TdxSpreadSheetConditionalFormattingEvaluator {
 public:
  TdxSpreadSheetConditionalFormattingEvaluator(TdxSpreadSheet& book, const TdxSpreadSheetTableView& sheet);
  TdxSpreadSheetConditionalFormattingResult Evaluate(int row, int column);

 private:
  struct Statistics {
    bool ready = false;
    std::vector<double> numbers;  // sorted
    double mean = 0, deviation = 0;
    std::map<std::u16string, int> counts;  // by the value's key
  };
  Statistics& StatisticsOf(size_t rule);
  bool Holds(const TdxSpreadSheetConditionalFormattingRule& rule, size_t index, const TdxSpreadSheetValue& value, int row,
             int column);
  double StopValue(const TdxSpreadSheetConditionalFormattingRule& rule, size_t index,
                   const TdxSpreadSheetConditionalFormattingStop& stop, bool isLast);
  TdxSpreadSheetValue EvaluateAt(const TdxSpreadSheetFormula* formula, int row, int column);

  TdxSpreadSheet& book_;
  const TdxSpreadSheetTableView& sheet_;
  int sheetIndex_;
  std::vector<Statistics> statistics_;
};
