// The worksheet substream of the XLS writer: sheet settings, columns,
// rows and cells of one sheet, in the order of the sheet plan.
#include "formats/spreadsheet/xls/XLSWriter.h"

#include "formats/spreadsheet/xls/XLSConditionalFormatting.h"
#include "formats/spreadsheet/xls/XLSHyperlink.h"

#include "formats/spreadsheet/xlsx/PackedReader.h"

#include <algorithm>
#include <cmath>

using namespace xls;

namespace {

using Orientation = TdxSpreadSheetTableViewOptionsPrintPageOrientation;
using PageOrder = TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder;
using ScaleMode = TdxSpreadSheetTableViewOptionsPrintPageScaleMode;

// A sheet option has three states: bDefault takes the workbook's setting passed as fallback, the
// other two override it.
bool Actual(TdxDefaultBoolean value, bool fallback) {
  return value == TdxDefaultBoolean::bDefault ? fallback : value == TdxDefaultBoolean::bTrue;
}

// Twips of a height in pixels.
uint16_t HeightInTwips(int pixels) {
  // A twip is a twentieth of a point, so 15 points give 300. Negative pixels count as zero, and
  // the clamp keeps a very tall row from wrapping round in the 16-bit field.
  return XLSClampWord(std::lround(TdxValueUnitsHelper::PixelsToPoints(std::max(pixels, 0)) * 20));
}

}  // namespace

// Sets the state the sheet plan reads, namely the current sheet, its index, its used area and its
// array formulas, then patches the sheet's offset and runs the plan. WriteBoundSheets must have
// run before, since the patch needs the position it stored.
void TdxSpreadSheetXLSWriter::WriteWorksheet(int index) {
  currentSheet_ = &SpreadSheet().Sheet(index);
  currentSheetIndex_ = index;
  // The used area of the cells written, and the array formulas.
  dimensions_ = {};
  arrays_.clear();
  // The break and the plain assignment to Bottom rely on rows in ascending order; columns differ
  // from row to row, so Left and Right need a minimum and a maximum. Filled cells B2 and D5 give
  // Top 1, Bottom 4, Left 1 and Right 3.
  for (const auto& [row, item] : currentSheet_->Rows()) {
    if (row > kMaxRow) break;
    for (const TdxSpreadSheetCell& cell : item.Cells) {
      const int column = cell.ColumnIndex();
      if (column > kMaxColumn) break;
      if (cell.IsEmpty()) continue;
      if (dimensions_.Top < 0) dimensions_.Top = row;
      dimensions_.Bottom = row;
      if (dimensions_.Left < 0 || column < dimensions_.Left) dimensions_.Left = column;
      dimensions_.Right = std::max(dimensions_.Right, column);
      if (cell.DataType() == TdxSpreadSheetCellDataType::cdtFormula && cell.Formula() && cell.Formula()->IsArray())
        arrays_.push_back(cell.Formula()->ArrayArea());
    }
  }
  // With no filled cell, the last row and column become -1, so the exclusive ends written later as
  // Bottom + 1 and Right + 1 are 0 and describe an empty area.
  if (dimensions_.Top < 0) dimensions_ = {0, 0, -1, -1};
  // lbPlyPos of the sheet's BOUNDSHEET: where its BOF begins.
  const size_t at = boundSheets_.at(size_t(index)) + 4;
  // The stored position is that of the record's header, two bytes of id and two of size, so adding
  // 4 reached the first body field. The offset goes in low byte first: 0x1234 becomes 34 12 00 00.
  const uint32_t offset = uint32_t(workbook_.size());
  for (int i = 0; i < 4; ++i) workbook_.at(at + size_t(i)) = uint8_t(offset >> (8 * i));
  Run(viewWriters_);
  Step();
}

void TdxSpreadSheetXLSWriter::WriteSheetBOF() { WriteBOF(kSubstreamWorksheet); }

void TdxSpreadSheetXLSWriter::WriteIndex() {
  record_.WriteCardinal(0);
  record_.WriteCardinal(uint32_t(dimensions_.Top));
  record_.WriteCardinal(uint32_t(dimensions_.Bottom + 1));
  record_.WriteCardinal(0);
}

void TdxSpreadSheetXLSWriter::WriteCalcMode() { record_.WriteWord(SpreadSheet().OptionsBehavior.AutomaticCalculation ? 1 : 0); }

// Zero is written as 100, Excel's own default limit; other counts are clamped to 16 bits.
void TdxSpreadSheetXLSWriter::WriteCalcCount() {
  const int count = SpreadSheet().OptionsBehavior.IterativeCalculationMaxCount;
  record_.WriteWord(count == 0 ? 100 : XLSClampWord(count));
}

// The record counts A1 style as 1, so the R1C1 option is inverted.
void TdxSpreadSheetXLSWriter::WriteRefMode() { record_.WriteWord(SpreadSheet().OptionsView.R1C1Reference ? 0 : 1); }

void TdxSpreadSheetXLSWriter::WriteIteration() { record_.WriteWord(SpreadSheet().OptionsBehavior.IterativeCalculation ? 1 : 0); }

void TdxSpreadSheetXLSWriter::WriteStandardWidth() {
  record_.WriteWord(XLSClampWord(formats_->ColumnWidthHelper().PixelsToCharacters256(currentSheet_->DefaultColumnWidth)));
}

void TdxSpreadSheetXLSWriter::WriteDefaultRowHeight() {
  record_.WriteWord(1);
  record_.WriteWord(HeightInTwips(currentSheet_->DefaultRowHeight));
}

// Both the scale and the fit-to-page counts go out whatever the scale mode is; the 0x0100 bit from
// WriteWSBool tells the reader which of them applies.
void TdxSpreadSheetXLSWriter::WriteSetup() {
  const auto& page = currentSheet_->OptionsPrint.Page;
  const auto& printing = currentSheet_->OptionsPrint.Printing;
  record_.WriteWord(page.Paper.Assigned ? XLSClampWord(page.Paper.SizeID) : 0);
  record_.WriteWord(XLSClampWord(page.Scale));
  record_.WriteWord(XLSClampWord(page.FirstPageNumber));
  record_.WriteWord(XLSClampWord(page.FitToWidth));
  record_.WriteWord(XLSClampWord(page.FitToHeight));
  // The start page counts only when one is set; pages are portrait unless landscape.
  uint16_t flags = 0;
  if (page.FirstPageNumber > 0) flags |= 0x0080;
  if (printing.PageOrder == PageOrder::opppOverThenDown) flags |= 0x0001;
  if (page.Orientation != Orientation::oppoLandscape) flags |= 0x0002;
  record_.WriteWord(flags);
  record_.WriteWord(0);
  record_.WriteWord(0);
  record_.WriteDouble(page.Margins.Header);
  record_.WriteDouble(page.Margins.Footer);
  record_.WriteWord(XLSClampWord(printing.Copies));
}

// Shared by both directions: an entry is the index of the break and the span it crosses, from 0 to
// end. Without breaks, Cancel drops the record that Run has opened.
void TdxSpreadSheetXLSWriter::WritePageBreaks(const std::vector<int>& breaks, uint16_t end) {
  if (breaks.empty()) return record_.Cancel();
  record_.WriteWord(XLSClampWord(int64_t(breaks.size())));
  // The loop stops at 65535 entries to agree with the clamped count, from which a reader knows how
  // many entries follow.
  for (size_t i = 0; i < std::min<size_t>(breaks.size(), 65535); ++i) {
    record_.WriteWord(XLSClampWord(breaks[i]));
    record_.WriteWord(0);
    record_.WriteWord(end);
  }
}

void TdxSpreadSheetXLSWriter::WriteHorizontalPageBreaks() {
  WritePageBreaks(currentSheet_->OptionsPrint.Pagination.RowPageBreaks, XLSClampWord(dimensions_.Right + 1));
}

void TdxSpreadSheetXLSWriter::WriteVerticalPageBreaks() {
  WritePageBreaks(currentSheet_->OptionsPrint.Pagination.ColumnPageBreaks, 0xFFFF);
}

void TdxSpreadSheetXLSWriter::WriteHeader() {
  const std::u16string text = TdxSpreadSheetHeaderFooterHelper::Build(currentSheet_->OptionsPrint.HeaderFooter.CommonHeader);
  if (text.empty()) return record_.Cancel();
  record_.XLS_WriteSimpleString(text, 2);
}

void TdxSpreadSheetXLSWriter::WriteFooter() {
  const std::u16string text = TdxSpreadSheetHeaderFooterHelper::Build(currentSheet_->OptionsPrint.HeaderFooter.CommonFooter);
  if (text.empty()) return record_.Cancel();
  record_.XLS_WriteSimpleString(text, 2);
}

void TdxSpreadSheetXLSWriter::WriteThreeValued(bool value) { record_.WriteWord(value ? 1 : 0); }
void TdxSpreadSheetXLSWriter::WritePrintHeaders() { WriteThreeValued(currentSheet_->OptionsPrint.Source.Headers); }
void TdxSpreadSheetXLSWriter::WritePrintGridLines() { WriteThreeValued(currentSheet_->OptionsPrint.Source.GridLines); }
void TdxSpreadSheetXLSWriter::WriteHCenter() { WriteThreeValued(currentSheet_->OptionsPrint.Printing.HorizontalCentered); }
void TdxSpreadSheetXLSWriter::WriteVCenter() { WriteThreeValued(currentSheet_->OptionsPrint.Printing.VerticalCentered); }

void TdxSpreadSheetXLSWriter::WriteGuts() {
  // The outline levels in use each way, one at least.
  int rowLevel = 0, columnLevel = 0;
  for (const auto& [index, row] : currentSheet_->Rows()) rowLevel = std::max(rowLevel, std::clamp(row.OutlineLevel, 0, 7));
  for (const auto& [index, column] : currentSheet_->Columns()) columnLevel = std::max(columnLevel, std::clamp(column.OutlineLevel, 0, 7));
  // Level 0 still counts as one, so a sheet without outlines gets a gutter of 1 * 14 - 4 = 10
  // pixels. With rows nested two deep, rowLevels is 3 and the gutter 38. Levels stop at 7, the
  // deepest the format holds.
  const uint16_t rowLevels = uint16_t(rowLevel + 1), columnLevels = uint16_t(columnLevel + 1);
  record_.WriteWord(uint16_t(rowLevels * 14 - 4));
  record_.WriteWord(uint16_t(columnLevels * 14 - 4));
  record_.WriteWord(rowLevels);
  record_.WriteWord(columnLevels);
}

void TdxSpreadSheetXLSWriter::WriteLeftMargin() { record_.WriteDouble(currentSheet_->OptionsPrint.Page.Margins.Left); }
void TdxSpreadSheetXLSWriter::WriteTopMargin() { record_.WriteDouble(currentSheet_->OptionsPrint.Page.Margins.Top); }
void TdxSpreadSheetXLSWriter::WriteRightMargin() { record_.WriteDouble(currentSheet_->OptionsPrint.Page.Margins.Right); }
void TdxSpreadSheetXLSWriter::WriteBottomMargin() { record_.WriteDouble(currentSheet_->OptionsPrint.Page.Margins.Bottom); }

void TdxSpreadSheetXLSWriter::WriteWSBool() {
  record_.WriteWord(uint16_t((currentSheet_->OptionsPrint.Page.ScaleMode == ScaleMode::oppsmAdjustToScale ? 0 : 0x0100) |
                             (currentSheet_->SummaryBelow ? 0x40 : 0) | (currentSheet_->SummaryRight ? 0x80 : 0)));
}

// The ends are exclusive: filled cells from B2 to D5 are written as rows 1 and 5, columns 1 and 4.
void TdxSpreadSheetXLSWriter::WriteDimensions() {
  record_.WriteCardinal(uint32_t(dimensions_.Top));
  record_.WriteCardinal(uint32_t(dimensions_.Bottom + 1));
  record_.WriteWord(uint16_t(dimensions_.Left));
  record_.WriteWord(uint16_t(dimensions_.Right + 1));
  record_.WriteWord(0);
}

void TdxSpreadSheetXLSWriter::WriteWindow2() {
  const TdxSpreadSheet& book = SpreadSheet();
  const TdxSpreadSheetTableViewOptions& options = currentSheet_->Options;
  uint16_t flags = 0;
  if (options.ShowFormulas) flags |= 0x0001;
  if (Actual(options.GridLines, book.OptionsView.GridLines)) flags |= 0x0002;
  if (Actual(options.Headers, book.OptionsView.Headers)) flags |= 0x0004;
  // Marks the panes as frozen. WritePane tests the same two fields, so this bit and the PANE
  // record appear together; a change to one test must be made in the other.
  if (currentSheet_->FrozenColumn >= 0 || currentSheet_->FrozenRow >= 0) flags |= 0x0008;
  if (Actual(options.ZeroValues, book.OptionsView.ZeroValues)) flags |= 0x0010;
  const TColor grid = book.OptionsView.GridLineColor;
  if (grid == clDefault) flags |= 0x0020;  // the grid lines in their default colour
  if (Actual(options.RightToLeftLayout, false)) flags |= 0x0040;
  if (currentSheetIndex_ == book.ActiveSheetIndex()) flags |= 0x0200;
  record_.SetSize(18);
  record_.SetWord(0, flags);
  // An index is looked up only for a colour the workbook sets itself. Flag 0x0020 covers the
  // default, while clNone and black (0) leave the field as it is.
  if (grid != clDefault && grid != clNone && grid != 0) record_.SetWord(6, formats_->ColorIndex(grid, 0, 0, 0));
}

void TdxSpreadSheetXLSWriter::WriteScl() {
  record_.WriteWord(XLSClampWord(currentSheet_->Options.ZoomFactor));
  record_.WriteWord(100);
}

// Joins neighbouring columns with equal settings into one COLINFO, then covers the columns after
// the last item. The plan gives this method id 0, so it opens and closes its own records.
void TdxSpreadSheetXLSWriter::WriteColumns() {
  const auto& columns = currentSheet_->Columns();
  const TdxSpreadSheetExcelColumnWidthHelper& widths = formats_->ColumnWidthHelper();
  // A negative size means the default width; same compares these resolved widths, not the raw
  // sizes.
  auto width = [&](const TdxSpreadSheetTableItem& item) { return item.Size >= 0 ? item.Size : currentSheet_->DefaultColumnWidth; };
  auto same = [&](const TdxSpreadSheetTableItem& a, const TdxSpreadSheetTableItem& b) {
    return width(a) == width(b) && a.Visible == b.Visible && a.Style == b.Style && a.CustomSize == b.CustomSize &&
           a.OutlineLevel == b.OutlineLevel;
  };
  for (auto it = columns.begin(); it != columns.end();) {
    const int first = it->first;
    const TdxSpreadSheetTableItem& item = it->second;
    // The run grows while the next column follows directly and matches. Equal items at 2, 3, 4 and
    // 6 yield the ranges 2 to 4 and 6 to 6, because column 5 has no item.
    int last = first;
    auto next = std::next(it);
    while (next != columns.end() && next->first == last + 1 && same(next->second, item)) last = (next++)->first;
    if (first <= kMaxColumn) {
      record_.BeginWrite(COLINFO);
      record_.WriteWord(XLSClampByte(first));
      record_.WriteWord(XLSClampByte(last));
      record_.WriteWord(XLSClampWord(widths.PixelsToCharacters256(width(item))));
      record_.WriteWord(XF(item.Style));
      // Bit 0 hides the column and bits 8 to 10 hold the outline level: a hidden column at level 2
      // gives 0x0201.
      record_.WriteWord(uint16_t((item.Visible ? 0 : 0x0001) | (std::clamp(item.OutlineLevel, 0, 7) << 8)));
      record_.WriteWord(0);
      record_.EndWrite(workbook_);
    }
    it = next;
  }
  // the styled columns to the sheet's end, after the last item
  const int next = columns.empty() ? 0 : columns.rbegin()->first + 1;
  // Starting after the last item keeps this range clear of those above. When the items reach the
  // last column, nothing is left to cover and no record is written.
  if (currentSheet_->DefaultColumnStyle && next <= kMaxColumn) {
    record_.BeginWrite(COLINFO);
    record_.WriteWord(uint16_t(next));
    record_.WriteWord(kMaxColumn);
    record_.WriteWord(XLSClampWord(widths.PixelsToCharacters256(currentSheet_->DefaultColumnWidth)));
    record_.WriteWord(XF(currentSheet_->DefaultColumnStyle));
    record_.WriteWord(0);
    record_.WriteWord(0);
    record_.EndWrite(workbook_);
  }
}

void TdxSpreadSheetXLSWriter::WriteRows() {
  const TdxCellStyleHandle& defaultStyle = SpreadSheet().CellStyles().DefaultStyle();
  for (const auto& [index, row] : currentSheet_->Rows()) {
    if (index > kMaxRow) break;
    const int height = row.Size >= 0 ? row.Size : currentSheet_->DefaultRowHeight;
    // The flags are bits: reserved 0x0100 and fUnsynced always, fGhostDirty
    // with a style, fDyZero and fGhostDirty when hidden.
    uint16_t flags = 0x0140;
    if (row.Style && row.Style != defaultStyle) flags |= 0x0080;
    if (!row.Visible || height <= 0) flags |= 0x00A0;
    // A hidden row at outline level 2 ends up as 0x0140 | 0x00A0 | 2 = 0x01E2.
    flags |= uint16_t(std::clamp(row.OutlineLevel, 0, 7));
    record_.BeginWrite(ROW);
    record_.WriteWord(uint16_t(index));
    // The column span is that of the sheet's used area, not of this row; the second bound is
    // exclusive.
    record_.WriteWord(uint16_t(std::max(dimensions_.Left, 0)));
    record_.WriteWord(uint16_t(dimensions_.Right + 1));
    record_.WriteWord(HeightInTwips(height));
    record_.WriteCardinal(0);
    record_.WriteWord(flags);
    record_.WriteWord(XF(row.Style));
    record_.EndWrite(workbook_);
  }
}

// True for a cell covered by an array formula, except the top left corner, where the formula
// itself is written. For an array over A1:B2, A1 gives false and B2 true.
bool TdxSpreadSheetXLSWriter::InsideArray(const TdxSpreadSheetCell& cell) const {
  for (const TdxSpreadSheetArea& area : arrays_)
    if (area.Contains(cell.RowIndex(), cell.ColumnIndex()) &&
        !(area.Top == cell.RowIndex() && area.Left == cell.ColumnIndex()))
      return true;
  return false;
}

void TdxSpreadSheetXLSWriter::WriteCells() {
  using T = TdxSpreadSheetCellDataType;
  for (const auto& [index, row] : currentSheet_->Rows()) {
    if (index > kMaxRow) break;
    const std::vector<TdxSpreadSheetCell>& cells = row.Cells;
    for (size_t i = 0; i < cells.size();) {
      const TdxSpreadSheetCell& cell = cells[i];
      const int column = cell.ColumnIndex();
      if (column > kMaxColumn) break;
      // A run of blank cells in adjacent columns: one MULBLANK.
      size_t end = i + 1;
      // The scan does not test the first cell; the condition after it does. If cell i holds a
      // value, the run is ignored and the blanks behind it are met again in their turn. The column
      // comparison ends a run at a gap.
      while (end < cells.size() && cells[end].DataType() == T::cdtBlank && cells[end].ColumnIndex() == column + int(end - i) &&
             cells[end].ColumnIndex() <= kMaxColumn && end - i < 256)
        ++end;
      // Blanks in C, D and E give first column 2, three XF indexes and last column 4; the two
      // columns imply the count.
      if (cell.DataType() == T::cdtBlank && end - i > 1) {
        record_.BeginWrite(MULBLANK);
        record_.WriteWord(uint16_t(index));
        record_.WriteWord(uint16_t(column));
        for (size_t k = i; k < end; ++k) record_.WriteWord(XF(cells[k].Style()));
        record_.WriteWord(uint16_t(cells[end - 1].ColumnIndex()));
        record_.EndWrite(workbook_);
        // The run advances progress by its full length, as CalculateObjectsCount counts cells:
        // three blanks add 2 here and 1 in Step.
        for (size_t k = i + 1; k < end; ++k) ++currentObject_;
        Step();
        i = end;
        continue;
      }
      if (!InsideArray(cell)) WriteCell(cell);
      Step();
      ++i;
    }
    Step();
  }
}

// The lambda begin writes the head these cell records share: row, column and XF index. The cases
// call it themselves, so that one can return without leaving a record open.
void TdxSpreadSheetXLSWriter::WriteCell(const TdxSpreadSheetCell& cell) {
  using T = TdxSpreadSheetCellDataType;
  auto begin = [&](uint16_t id) {
    record_.BeginWrite(id);
    record_.WriteWord(uint16_t(cell.RowIndex()));
    record_.WriteWord(uint16_t(cell.ColumnIndex()));
    record_.WriteWord(XF(cell.Style()));
  };
  switch (cell.DataType()) {
    case T::cdtBlank:
      begin(BLANK);
      break;
    case T::cdtBoolean:
    case T::cdtError: {
      const TdxSpreadSheetValue value = cell.AsValue();
      begin(BOOLERR);
      if (cell.DataType() == T::cdtBoolean) {
        record_.WriteByte(value.boolean ? 1 : 0);
        record_.WriteByte(0);
      } else {
        record_.WriteByte(XLSErrorByte(value.error));
        record_.WriteByte(1);
      }
      break;
    }
    case T::cdtCurrency:
    case T::cdtFloat:
    case T::cdtDateTime:
    case T::cdtInteger:
      begin(NUMBER);
      record_.WriteDouble(cell.AsValue().number);
      break;
    case T::cdtString: {
      // The key is the address of the shared string, as registered by PrepareData. A string not
      // found there, a null one included, writes nothing.
      auto it = sst_.find(cell.SharedString().get());
      if (it == sst_.end()) return;
      begin(LABELSST);
      record_.WriteCardinal(it->second);
      break;
    }
    case T::cdtFormula:
      return WriteFormula(cell);
  }
  record_.EndWrite(workbook_);
}

void TdxSpreadSheetXLSWriter::WriteFormula(const TdxSpreadSheetCell& cell) {
  const TdxSpreadSheetFormula* formula = cell.Formula().get();
  if (!formula) return;
  const bool array = formula->IsArray();
  const TdxSpreadSheetValue& result = cell.FormulaResult();
  record_.BeginWrite(FORMULA);
  record_.WriteWord(uint16_t(cell.RowIndex()));
  record_.WriteWord(uint16_t(cell.ColumnIndex()));
  record_.WriteWord(XF(cell.Style()));
  const size_t resultAt = record_.Size();
  record_.SetSize(resultAt + 8);
  using K = TdxSpreadSheetValue::Kind;
  const bool text = !array && result.kind == K::String;
  if (!array) {
    // A result that is no number has 0xFFFF in its last two bytes, its type in byte 0 and its
    // value in byte 2. TRUE puts 1 in both; text has type 0 and follows in the STRING record.
    auto special = [&](uint8_t type, uint8_t value) {
      record_.SetByte(resultAt, type);
      record_.SetByte(resultAt + 2, value);
      record_.SetWord(resultAt + 6, 0xFFFF);
    };
    if (result.kind == K::Error && result.error != TdxSpreadSheetFormulaErrorCode::ecNone) {
      special(2, XLSErrorByte(result.error));
    } else if (result.kind == K::Boolean) {
      special(1, result.boolean ? 1 : 0);
    } else if (result.kind == K::Number) {
      // Shrinks the record to the start of the result, so that the double replaces the reserved
      // bytes instead of following them.
      record_.SetSize(resultAt);
      record_.WriteDouble(result.number);
    } else if (text) {
      special(0, 0);
    }
  }
  record_.WriteWord(0x0003);
  record_.WriteCardinal(0);
  // scratch_ holds the compiled formula until the ARRAY record has used it again; nothing in
  // between may reuse the buffer.
  scratch_.clear();
  formulas_.WriteFormula(scratch_, cell, currentSheetIndex_);
  record_.WriteBlock(scratch_);
  record_.EndWrite(workbook_);
  // ARRAY must directly follow the FORMULA record of its corner cell. The area is rebuilt from the
  // cell's position and the array's size: row 4 and a height of three rows give 4 to 6. The 64-bit
  // sum cannot overflow before the clamp.
  if (array) {
    const TdxSpreadSheetArea& area = formula->ArrayArea();
    record_.BeginWrite(ARRAY);
    record_.WriteWord(XLSClampWord(cell.RowIndex()));
    record_.WriteWord(XLSClampWord(int64_t(cell.RowIndex()) + area.Bottom - area.Top));
    record_.WriteByte(XLSClampByte(cell.ColumnIndex()));
    record_.WriteByte(XLSClampByte(int64_t(cell.ColumnIndex()) + area.Right - area.Left));
    record_.WriteWord(0x0003);
    record_.WriteCardinal(0);
    record_.WriteBlock(scratch_);
    record_.EndWrite(workbook_);
  }
  // The text has to follow its formula at once, because STRING names no cell. Array formulas do
  // not get here, as text is false for them.
  if (text) {
    record_.BeginWrite(STRING);
    record_.XLS_WriteLongString(std::u16string_view(result.text).substr(0, std::min(result.text.size(), kMaxTextLength)));
    record_.EndWrite(workbook_);
  }
}

void TdxSpreadSheetXLSWriter::WriteDrawings() { WriteRecords(drawings_->WriteDrawings(currentSheetIndex_)); }

void TdxSpreadSheetXLSWriter::WriteNotes() { WriteRecords(drawings_->WriteNotes(currentSheetIndex_)); }

// FrozenColumn and FrozenRow are the indexes of the last frozen column and row, negative for none,
// so adding 1 gives the number frozen.
void TdxSpreadSheetXLSWriter::WritePane() {
  const int column = currentSheet_->FrozenColumn, row = currentSheet_->FrozenRow;
  if (column < 0 && row < 0) return record_.Cancel();
  record_.WriteWord(XLSClampWord(column + 1));
  record_.WriteWord(XLSClampWord(row + 1));
  // The first row shown below the split cannot be a frozen one. With FrozenRow 1, a PaneTopRow of
  // 9 is kept, while 0 is replaced by 2.
  record_.WriteWord(XLSClampWord(currentSheet_->PaneTopRow > row ? currentSheet_->PaneTopRow : row + 1));
  record_.WriteWord(XLSClampWord(currentSheet_->PaneLeftColumn > column ? currentSheet_->PaneLeftColumn : column + 1));
  // The active pane is 0 for bottom right, 2 for bottom left, 1 for top right. WriteSelection must
  // make the same choice.
  record_.WriteWord(column >= 0 && row >= 0 ? 0 : row >= 0 ? 2 : 1);
}

// The selection of the active pane (the one PANE names); without areas the
// focused cell alone.  irefAct is the index of the area holding the active cell.
void TdxSpreadSheetXLSWriter::WriteSelection() {
  const TdxSpreadSheetTableViewSelection& selection = currentSheet_->Selection;
  const int frozenColumn = currentSheet_->FrozenColumn, frozenRow = currentSheet_->FrozenRow;
  const uint8_t pane = frozenColumn >= 0 && frozenRow >= 0 ? 0 : frozenRow >= 0 ? 2 : frozenColumn >= 0 ? 1 : 3;
  const int row = std::clamp(selection.FocusedRow, 0, kMaxRow), column = std::clamp(selection.FocusedColumn, 0, kMaxColumn);
  std::vector<TdxSpreadSheetArea> areas;
  // Nine bytes go to the pane, the active cell, the active index and the count, and six to an
  // area: 8215 / 6 leaves 1369 areas.
  constexpr size_t kMostAreas = (8224 - 9) / 6;  // what one record holds
  for (const TdxSpreadSheetArea& a : selection.Areas)
    if (a.IsValid() && a.Top <= kMaxRow && a.Left <= kMaxColumn && areas.size() < kMostAreas)
      areas.push_back({a.Left, a.Top, std::min(a.Right, kMaxColumn), std::min(a.Bottom, kMaxRow)});
  if (areas.empty()) areas.push_back({column, row, column, row});
  size_t active = 0;
  while (active < areas.size() && !areas[active].Contains(row, column)) ++active;
  record_.WriteByte(pane);
  record_.WriteWord(uint16_t(row));
  record_.WriteWord(uint16_t(column));
  // If no area holds the focused cell, the first is named, so that the index stays valid.
  record_.WriteWord(uint16_t(active < areas.size() ? active : 0));
  record_.WriteWord(uint16_t(areas.size()));
  for (const TdxSpreadSheetArea& area : areas) record_.XLS_WriteSimpleRef(area);
}

void TdxSpreadSheetXLSWriter::WriteHyperlinks() {
  std::vector<TdxXLSRecordData> records;
  XLSWriteHyperlinks(*currentSheet_, records);
  WriteRecords(records);
}

void TdxSpreadSheetXLSWriter::WriteMergedCells() {
  std::vector<TdxSpreadSheetArea> areas;
  for (const TdxSpreadSheetArea& a : currentSheet_->MergedCells())
    if (a.Left >= 0 && a.Top >= 0 && a.Right >= a.Left && a.Bottom >= a.Top && (a.Right > a.Left || a.Bottom > a.Top) &&
        a.Left <= kMaxColumn && a.Top < kMaxRow)
      areas.push_back(a);
  // Two bytes of count and 1020 areas of eight bytes make 8162, below the 8224 a record can hold.
  // 2500 merges are split into 1020, 1020 and 460.
  constexpr size_t kPerRecord = 1020;
  for (size_t first = 0; first < areas.size(); first += kPerRecord) {
    const size_t count = std::min(kPerRecord, areas.size() - first);
    record_.BeginWrite(MERGECELLS);
    record_.WriteWord(uint16_t(count));
    for (size_t i = first; i < first + count; ++i) record_.XLS_WriteRef(areas[i]);
    record_.EndWrite(workbook_);
  }
}

void TdxSpreadSheetXLSWriter::WriteConditionalFormatting() {
  // Lends the conditional formatting code this writer's formula compiler and palette. It holds a
  // reference to the writer and lives for this call.
  class Context : public TdxXLSConditionalFormattingWriteContext {
   public:
    explicit Context(TdxSpreadSheetXLSWriter& owner) : owner_(owner) {}
    std::vector<uint8_t> FormulaBytes(const TdxSpreadSheetFormula& formula, int row, int column) override {
      std::vector<uint8_t> out;
      owner_.formulas_.WriteFormula(out, formula, TdxXLSFormulaKind::ConditionalFormat, owner_.currentSheetIndex_, false,
                                    row, column, false);
      return out;
    }
    uint16_t ColorIndex(TColor color) override { return owner_.formats_->ColorIndex(color, clDefault, -1, 64); }

   private:
    TdxSpreadSheetXLSWriter& owner_;
  } context(*this);
  std::vector<TdxXLSRecordData> records;
  XLSWriteConditionalFormatting(*currentSheet_, SpreadSheet().CellStyles().DefaultStyle(), context, records);
  WriteRecords(records);
}

void TdxSpreadSheetXLSWriter::WriteFeatHdr() {
  const TdxSpreadSheetTableViewOptionsProtection& p = currentSheet_->OptionsProtection;
  // The body repeats the record id and is extended to a 12-byte header; the 2 after it names the
  // protection feature.
  record_.WriteWord(FEATHDR);
  record_.SetSize(12);
  record_.WriteWord(2);
  record_.WriteByte(1);
  record_.WriteInteger(-1);
  uint32_t flags = 0;
  // A set bit allows the action: formatting cells and sorting give 0x0004 | 0x0800 = 0x0804.
  const std::pair<bool, uint32_t> kBits[] = {
      {p.AllowEditContainers, 0x0001},  {p.AllowFormatCells, 0x0004},       {p.AllowResizeColumns, 0x0008},
      {p.AllowResizeRows, 0x0010},      {p.AllowInsertColumns, 0x0020},     {p.AllowInsertRows, 0x0040},
      {p.AllowEditHyperlinks, 0x0080},  {p.AllowDeleteColumns, 0x0100},     {p.AllowDeleteRows, 0x0200},
      {p.AllowSelectLockedCells, 0x0400}, {p.AllowSort, 0x0800}, {p.AllowSelectUnlockedCells, 0x4000}};
  for (const auto& [allowed, bit] : kBits)
    if (allowed) flags |= bit;
  record_.WriteCardinal(flags);
}
