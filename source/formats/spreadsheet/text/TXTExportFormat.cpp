/*
 * Writes the active sheet as plain text columns in two passes. The first measures the display
 * texts and keeps a width per output column; the second is the base writer's walk over the rows,
 * which calls back into WriteCell for each position and pads from those widths. With a separator
 * set, the measuring pass is skipped and the separator alone divides the cells.
 */
#include "formats/spreadsheet/text/TXTExportFormat.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/spreadsheet/text/TextFormatWriter.h"

#include <algorithm>
#include <vector>

const TdxSpreadSheetTXTFormatSettings& TXTFormatSettings() {
  static const TdxSpreadSheetTXTFormatSettings settings;
  return settings;
}

namespace {

class TXTWriter : public TdxSpreadSheetCustomTextFormatWriter {
 public:
  TXTWriter(TdxSpreadSheet& book, TStream& stream, const TdxSpreadSheetTXTFormatSettings& settings)
      : TdxSpreadSheetCustomTextFormatWriter(book, stream), settings_(settings) {
    // Makes the base writer pass empty cells up to the right edge of the area, so rows that end
    // early still get their padding or separators.
    AlignColumns = true;
    alignCells_ = settings_.Separator.empty();
  }

  void WriteData() override {
    widths_.clear();
    // Has to precede the base call, which starts writing rows at once and needs the final widths.
    if (alignCells_ && TableView()) MeasureColumns();
    TdxSpreadSheetCustomTextFormatWriter::WriteData();
  }

 protected:
  const TEncoding* GetEncoding() const override { return settings_.Encoding ? settings_.Encoding : TdxEncoding::Unicode(); }

  void WriteCell(int outputColumn, const TdxSpreadSheetCell* cell) override {
    WriteString(settings_.BeginString);
    std::u16string text = cell ? CellDisplayText(SpreadSheet(), *cell) : std::u16string();
    WriteString(text);
    WriteString(settings_.EndString);
    if (CurrentColumn() < Area().Right) WriteString(settings_.Separator);
    if (alignCells_ && size_t(outputColumn) < widths_.size()) {
      // Two blanks part neighbouring columns: with a width of 10, a text of 4 gets 8 blanks. The
      // signed arithmetic lets a text far longer than its width, as a merged one can be, give a
      // negative count and no blanks.
      const int64_t blanks = int64_t(widths_[size_t(outputColumn)]) - int64_t(text.size()) + 2;
      if (blanks > 0) WriteString(std::u16string(size_t(blanks), u' '));
    }
  }

 private:
  // The widest display text of every output column; a merged area's text
  // counts only at its anchor, spread over the area's columns.
  void MeasureColumns() {
    const TdxSpreadSheetTableView& sheet = *TableView();
    const TdxSpreadSheetArea& area = Area();
    int outputs = 0;
    for (int column = area.Left; column <= area.Right; ++column) outputs = std::max(outputs, OutputColumn(column) + 1);
    widths_.assign(size_t(outputs), 0);
    const auto& rows = sheet.Rows();
    for (auto it = rows.lower_bound(area.Top); it != rows.end() && it->first <= area.Bottom; ++it) {
      if (SkipHiddenCells && !it->second.Visible) continue;
      for (const TdxSpreadSheetCell& cell : it->second.Cells) {
        const int column = cell.ColumnIndex();
        if (column < area.Left || column > area.Right || OutputColumn(column) < 0) continue;
        const TdxSpreadSheetArea* merged = sheet.FindMergedArea(it->first, column);
        if (merged && (merged->Top != it->first || merged->Left != column)) continue;
        const size_t length = CellDisplayText(SpreadSheet(), cell).size();
        if (!merged) {
          Widen(OutputColumn(column), length);
          continue;
        }
        std::vector<int> included;
        for (int c = merged->Left; c <= std::min(merged->Right, area.Right); ++c)
          if (OutputColumn(c) >= 0) included.push_back(OutputColumn(c));
        // A text of 20 over three included columns asks for 6 of each, the division rounding down.
        // The anchor's own column passed the test above, so the divisor is not zero.
        for (int output : included) Widen(output, length / included.size());
      }
    }
  }

  void Widen(int output, size_t length) {
    if (output >= 0 && size_t(output) < widths_.size()) widths_[size_t(output)] = std::max(widths_[size_t(output)], length);
  }

  TdxSpreadSheetTXTFormatSettings settings_;
  bool alignCells_ = true;
  std::vector<size_t> widths_;
};

}  // namespace

std::unique_ptr<TdxSpreadSheetCustomWriter> TdxSpreadSheetTXTFormat::CreateWriter(TdxSpreadSheet& book, TStream& stream) const {
  return std::make_unique<TXTWriter>(book, stream, TXTFormatSettings());
}
