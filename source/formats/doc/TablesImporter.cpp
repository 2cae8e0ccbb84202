/*
 * Rebuilds nested tables from paragraph, cell mark, row mark and section events. A stack of open
 * cells tracks the nesting, innermost last, and the row of an open cell waits in a pending list
 * until its row mark moves it into the table. At that mark the row's properties and cell operands
 * are applied and its cell boundaries join those of the table. Column spans have to wait until the
 * table is finished, because they depend on the boundaries of its other rows. Vertical merges
 * follow the spans, and horizontal merges come last because they remove cells and shift the
 * indexes the earlier steps use.
 */
#include "formats/doc/TablesImporter.h"

#include "formats/common/Limits.h"
#include "formats/doc/DocErrors.h"
#include "formats/doc/DocImporter.h"
#include "formats/doc/PropertyContainer.h"

#include <algorithm>

using richedit::Table;
using richedit::TableCell;
using richedit::TableCellProperties;
using richedit::TableRow;

namespace {

// Calls apply(cell properties) for the cells first..last that the row has.
template <class Apply>
void ForCells(TableRow& row, int32_t first, int32_t last, Apply&& apply) {
  // The range is cut to the cells present: 2..9 on a row of four cells touches 2 and 3. An empty
  // row gives end = -1, so the loop does not run.
  const int32_t end = std::min(last, int32_t(row.Cells.size()) - 1);
  for (int32_t i = std::max(first, 0); i <= end; ++i) {
    TableCellProperties properties = row.Cells[size_t(i)]->Properties();
    apply(properties);
    row.Cells[size_t(i)]->SetProperties(properties);
  }
}

// colors[i] belongs to cell first + i. A colour of 0 leaves the background the cell already has.
void SetCellBackground(TableRow& row, size_t first, const std::vector<richedit::Color>& colors) {
  for (size_t i = 0; i < colors.size(); ++i)
    if (colors[i] != 0)
      ForCells(row, int32_t(first + i), int32_t(first + i), [&](TableCellProperties& p) { p.SetBackgroundColor(colors[i]); });
}

using BorderMember = richedit::BorderInfo TableCellProperties::*;
using BorderSetter = void (TableCellProperties::*)(const richedit::BorderInfo&);

// The margins, shadings, colours and borders a row's sprms give its cells.
void ApplyRowCellActions(TableRow& row, const TdxDocPropertyContainer& container) {
  const TdxTableRowInfo* info = container.FTableRowInfo.get();
  if (info) {
    for (const TdxCellSpacingOperand& margin : info->FCellMarginActions)
      ForCells(row, margin.FStartIndex, margin.FEndIndex, [&](TableCellProperties& p) {
        richedit::CellMargins margins = p.CellMargins;
        margin.ApplyProperties(margins);
        p.SetCellMargins(margins);
      });
    for (const TdxCellHideMarkOperand& hide : info->FCellHideMarkActions)
      ForCells(row, hide.FStartIndex, hide.FEndIndex, [&](TableCellProperties& p) { p.SetHideCellMark(hide.FHideCellMark); });
    // Later calls overwrite earlier ones on the same cell, so the order of these lists is their
    // precedence.
    SetCellBackground(row, 0, info->FDefaultCellsShading);
    SetCellBackground(row, 0, info->FCellShading1);
    // Entry 0 of this list is cell 22 of the row, so entry 3 colours cell 25; the next list starts
    // at cell 44 in the same way.
    SetCellBackground(row, 22, info->FCellShading2);
    SetCellBackground(row, 44, info->FCellShading3);
  }
  // Colours that come with the cell information are applied after the row's shadings and so win
  // over them.
  if (const TdxTableCellInfo* cells = container.FTableCellInfo.get())
    SetCellBackground(row, 0, std::vector<richedit::Color>(cells->FCellColors.begin(), cells->FCellColors.end()));
  // When the row has border overrides they replace the whole border step: neither the border
  // colours nor the cell descriptors below are applied.
  if (info && !info->FOverrideCellBordersActions.empty()) {
    for (const TdxTableBordersOverrideOperand& border : info->FOverrideCellBordersActions)
      ForCells(row, border.FStartIndex, border.FEndIndex, [&](TableCellProperties& p) { border.ApplyProperties(p); });
    return;
  }
  // Ties together what one side of a cell needs: its colour list, the member to read, the setter
  // to write and the matching border in the descriptor. Both loops below then serve the four sides
  // with the same code.
  struct Side {
    const std::vector<TdxDocTableBorderColorReference>* colors;
    BorderMember member;
    BorderSetter set;
    TdxBorderDescriptor97 TdxTableCellDescriptor::*descriptor;
  };
  // Stands in for the colour lists when the row has no row information. It is static so that the
  // pointers in sides stay valid.
  static const std::vector<TdxDocTableBorderColorReference> kNone;
  const Side sides[] = {
      {info ? &info->FTopBorders : &kNone, &TableCellProperties::TopBorder, &TableCellProperties::SetTopBorder,
       &TdxTableCellDescriptor::FTopBorder},
      {info ? &info->FLeftBorders : &kNone, &TableCellProperties::LeftBorder, &TableCellProperties::SetLeftBorder,
       &TdxTableCellDescriptor::FLeftBorder},
      {info ? &info->FRightBorders : &kNone, &TableCellProperties::RightBorder, &TableCellProperties::SetRightBorder,
       &TdxTableCellDescriptor::FRightBorder},
      {info ? &info->FBottomBorders : &kNone, &TableCellProperties::BottomBorder, &TableCellProperties::SetBottomBorder,
       &TdxTableCellDescriptor::FBottomBorder}};
  for (const Side& side : sides)
    for (size_t i = 0; i < side.colors->size() && i < row.Cells.size(); ++i) {
      const richedit::Color color = (*side.colors)[i].FColor;
      if (color == 0) continue;
      // The border is copied, changed and set again, so its other attributes survive the new
      // colour.
      ForCells(row, int32_t(i), int32_t(i), [&](TableCellProperties& p) {
        richedit::BorderInfo border = p.*side.member;
        border.BorderColor = color;
        (p.*side.set)(border);
      });
    }
  if (!container.FTableInfo) return;
  const std::vector<TdxTableCellDescriptor>& descriptors = container.FTableInfo->FTableDefinition.FCells;
  // Descriptors come after the colours, so whatever a descriptor writes to a border replaces the
  // colour set above.
  for (const Side& side : sides)
    for (size_t i = 0; i < descriptors.size() && i < row.Cells.size(); ++i) {
      const TdxBorderDescriptor97& descriptor = descriptors[i].*side.descriptor;
      if (descriptor.FNotUseBorder) continue;
      ForCells(row, int32_t(i), int32_t(i), [&](TableCellProperties& p) {
        richedit::BorderInfo border = p.*side.member;
        descriptor.ApplyProperties(border);
        (p.*side.set)(border);
      });
    }
}

}  // namespace

// --- Vertical merging ---------------------------------------------------------------------

void TdxVerticalMergingStateUpdater::UpdateCellsVerticalMergeState(TableRow& row, const TdxDocPropertyContainer& container) {
  // Rows are keyed by address. This holds because rows live in unique_ptrs, and moving one from
  // the pending list into its table does not move the row itself.
  std::vector<TdxVerticalMergeInfo>& infos = FRowsMergingInfo[&row];
  if (container.FTableInfo) {
    const auto& cells = container.FTableInfo->FTableDefinition.FCells;
    // The index is stored in a uint8_t; without the limit of 256, cell 256 would wrap round to
    // cell 0.
    for (size_t i = 0; i < cells.size() && i < 256; ++i)
      if (cells[i].FVerticalMerging != richedit::MergingState::None)
        infos.push_back({uint8_t(i), cells[i].FVerticalMerging});
  }
  const TdxTableRowInfo* info = container.FTableRowInfo.get();
  if (!info) return;
  // Appended after the descriptor merges because ApplyVerticalMerging replays the list in order:
  // for a cell named twice, the last entry wins.
  infos.insert(infos.end(), info->FVerticalMerging.begin(), info->FVerticalMerging.end());
  // Vertical alignment does not depend on other rows, so it is set at once instead of being stored
  // like the merges.
  for (const TdxCellRangeVerticalAlignmentOperand& alignment : info->FCellRangeVerticalAlignmentActions)
    ForCells(row, alignment.FStartIndex, alignment.FEndIndex,
             [&](TableCellProperties& p) { p.SetVerticalAlignment(alignment.FVerticalAlignment); });
}

// Replays the merges recorded at the row marks. The cell indexes count cells before horizontal
// merging, so this has to run before ApplyHorizontalMerging removes any.
void TdxVerticalMergingStateUpdater::ApplyVerticalMerging(Table& table) {
  for (const auto& row : table.Rows) {
    auto it = FRowsMergingInfo.find(row.get());
    if (it == FRowsMergingInfo.end()) continue;
    for (const TdxVerticalMergeInfo& merge : it->second)
      ForCells(*row, merge.FCellIndex, merge.FCellIndex,
               [&](TableCellProperties& p) { p.SetVerticalMerging(merge.FMergingState); });
  }
}

// --- Layout -----------------------------------------------------------------------------------

int32_t TdxDocTableLayoutUpdater::CalcColumnSpan(const std::vector<int32_t>& positions, int32_t position, int32_t width) {
  // Finds a boundary by binary search, so positions must be sorted. A value that is not a boundary
  // gives a negative result: 300 in {0, 100, 250, 400} would be inserted at 3 and gives -4.
  auto index = [&](int64_t value) {
    auto it = std::lower_bound(positions.begin(), positions.end(), value);
    const int32_t at = int32_t(it - positions.begin());
    return it != positions.end() && *it == value ? at : -1 - at;
  };
  // The span is the distance between the two boundary indexes. With {0, 100, 250, 400}, position
  // 100 and width 300 give 3 - 1 = 2 columns. The sum is made in 64 bits so that it can't
  // overflow.
  return index(int64_t(position) + width) - index(position);
}

// Runs once the row has its cells, its properties and its final owner, but before it is added to
// the table. What needs the complete table is only recorded here and applied by UpdateLayout.
void TdxDocTableLayoutUpdater::PerformRowActions(TdxDocImporter& importer, TableRow& row,
                                                 const TdxDocPropertyContainer& container) {
  const TdxTableRowInfo* info = container.FTableRowInfo.get();
  // Kept for later, because CorrectCellWidthsAndSpans writes a preferred width to the row's cells
  // and would overwrite one set now.
  if (info && !info->FPreferredCellWidths.empty()) FPreferredCellWidths[&row] = info->FPreferredCellWidths;
  AddRowCellPositions(importer, row, container);
  ApplyRowCellActions(row, container);
  FVerticalMergingStateUpdater.UpdateCellsVerticalMergeState(row, container);
  if (info && info->FTableAutoformatLookSpecifier) {
    // Starts from the row's current exception, which ApplyRowProperties may just have set, so the
    // look is added to it. The changed copy is interned and the row gets the new index.
    richedit::TableProperties exception = FModel.TablePropertiesCache[row.TablePropertiesExceptionIndex];
    info->FTableAutoformatLookSpecifier->ApplyProperties(FModel, exception);
    row.TablePropertiesExceptionIndex = FModel.TablePropertiesCache.Intern(exception);
  }
}

// Builds the row's width list from the table definition, then the inserts, then the width changes,
// and merges the resulting edges into the table's boundaries. Rows with edges 0, 100, 250, 500 and
// 0, 250, 500 share the grid {0, 100, 250, 500}, so the first cell of the second row later spans
// two columns.
void TdxDocTableLayoutUpdater::AddRowCellPositions(TdxDocImporter& importer, TableRow& row,
                                                   const TdxDocPropertyContainer& container) {
  TdxRowLeftAndCellWidths widths;
  if (container.FTableInfo) {
    const TdxTableDefinitionOperand& definition = container.FTableInfo->FTableDefinition;
    if (definition.FColumnsCount > 0 && !definition.FPositions.empty()) widths.RowLeft = definition.FPositions[0];
    // N cells need N + 1 positions, hence the i + 1 test. A pair that runs backwards adds no
    // width; the list may then be shorter than the row, which CorrectCellWidthsAndSpans handles
    // with automatic widths.
    for (size_t i = 0; i + 1 < definition.FPositions.size() && i < definition.FColumnsCount; ++i) {
      const int32_t width = definition.FPositions[i + 1] - definition.FPositions[i];
      if (width >= 0) widths.CellWidths.push_back(width);
    }
    // Cells merged into the first of their group: a group starts at a cell that does not continue a merge.
    const auto& cells = definition.FCells;
    for (size_t first = 0; first < cells.size();) {
      // For None, Continue, Continue, None the first pass records a group of three at cell 0, and
      // the next starts at cell 3 and records nothing. The merge is carried out in
      // ApplyHorizontalMerging.
      size_t next = first + 1;
      while (next < cells.size() && cells[next].FHorizontalMerging == richedit::MergingState::Continue) ++next;
      if (next - first > 1) importer.AddCellsHorizontalMerging(row, int32_t(first), int32_t(next - first));
      first = next;
    }
  }
  const TdxTableRowInfo* info = container.FTableRowInfo.get();
  if (info) {
    // Operands that point outside the width list are ignored.
    for (const TdxInsertOperand& insert : info->FInsertActions) {
      // An index equal to the size is allowed and appends at the end.
      if (insert.FStartIndex > widths.CellWidths.size()) continue;
      widths.CellWidths.insert(widths.CellWidths.begin() + insert.FStartIndex, insert.FCount, insert.FWidthInTwips);
    }
    // Width changes come after the inserts, so their indexes count the inserted columns too.
    for (const TdxColumnWidthOperand& width : info->FColumnWidthActions) {
      if (width.FStartIndex > width.FEndIndex || width.FEndIndex >= widths.CellWidths.size()) continue;
      for (size_t i = width.FStartIndex; i <= width.FEndIndex; ++i) widths.CellWidths[i] = width.FWidthInTwips;
    }
  }
  // The row's left edge: its own left and offset, else its width before and the table indent.
  if (info && (info->FRowLeftAssigned || info->FRowLeftOffsetAssigned)) {
    // A part that is not assigned counts as 0, and the offset is subtracted: left 0 with offset
    // 108 gives -108.
    widths.RowLeft = (info->FRowLeftAssigned ? info->FRowLeft : 0) - (info->FRowLeftOffsetAssigned ? info->FRowLeftOffset : 0);
  } else {
    // Reads the row's properties and its owner's indent, so ApplyRowProperties must have run and
    // Owner must already be the table the row will stay in. An indent in other units than
    // ModelUnits is left out.
    widths.RowLeft = row.Properties().WidthBefore.Value;
    const richedit::WidthUnit& indent = row.Owner->Properties().TableIndent;
    if (indent.Type == richedit::WidthUnitType::ModelUnits) widths.RowLeft += indent.Value;
  }
  // One list per table, shared by its rows. It is kept sorted and without duplicates, because
  // CalcColumnSpan searches it and counts columns by index.
  std::vector<int32_t>& positions = FTableCellPositions[row.Owner];
  auto add = [&](int64_t position) {
    const int32_t value = int32_t(std::clamp<int64_t>(position, INT32_MIN, INT32_MAX));
    auto it = std::lower_bound(positions.begin(), positions.end(), value);
    if (it == positions.end() || *it != value) positions.insert(it, value);
  };
  // The running edge is 64 bits wide so that a long row of large widths does not overflow; add()
  // clamps what it stores.
  int64_t x = widths.RowLeft;
  add(x);
  for (int32_t width : widths.CellWidths) add(x += width);
  // Space after the last cell gets its own boundary, which CorrectCellWidthsAndSpans can then
  // count as a column after the row.
  const richedit::WidthUnit& after = row.Properties().WidthAfter;
  if (after.Value > 0) add(x + after.Value);
  FRowWidths[&row] = std::move(widths);
}

// Call this when the table has its rows and before cells are merged horizontally: spans need the
// complete boundary list, and the recorded operands use the unmerged indexes.
void TdxDocTableLayoutUpdater::UpdateLayout(Table& table) {
  ApplySpans(table);
  FVerticalMergingStateUpdater.ApplyVerticalMerging(table);
}

void TdxDocTableLayoutUpdater::ApplySpans(Table& table) {
  static const std::vector<int32_t> kNoPositions;
  auto found = FTableCellPositions.find(&table);
  const std::vector<int32_t>& positions = found == FTableCellPositions.end() ? kNoPositions : found->second;
  int32_t minRowLeft = INT32_MAX;
  for (const auto& row : table.Rows) {
    auto it = FRowWidths.find(row.get());
    // A row without a record, such as one whose row mark did not arrive, counts as starting at 0.
    minRowLeft = std::min(minRowLeft, it == FRowWidths.end() ? 0 : it->second.RowLeft);
  }
  for (const auto& row : table.Rows) CorrectCellWidthsAndSpans(*row, positions, minRowLeft);
}

// Places one row on the table's grid: the columns skipped before it, the span and width of its
// cells, and the columns left after it.
void TdxDocTableLayoutUpdater::CorrectCellWidthsAndSpans(TableRow& row, const std::vector<int32_t>& positions,
                                                         int32_t minRowLeft) {
  static const TdxRowLeftAndCellWidths kEmpty;
  auto it = FRowWidths.find(&row);
  const TdxRowLeftAndCellWidths& widths = it == FRowWidths.end() ? kEmpty : it->second;
  richedit::TableRowProperties rowProperties = row.Properties();
  // Counts the grid columns between the table's leftmost edge and this row's. With {0, 100, 300},
  // a leftmost edge of 0 and a row starting at 100, the result is 1.
  const int32_t before = std::max(0, CalcColumnSpan(positions, minRowLeft, widths.RowLeft - minRowLeft));
  if (rowProperties.GridBefore != before) rowProperties.SetGridBefore(before);
  int64_t x = widths.RowLeft;
  // Widths are matched to cells by index, which makes sense only when both counts agree.
  if (row.Cells.size() == widths.CellWidths.size()) {
    for (size_t i = 0; i < row.Cells.size(); ++i) {
      const int32_t width = widths.CellWidths[i];
      TableCellProperties p = row.Cells[i]->Properties();
      // A cell of zero width starts and ends on the same boundary and would get span 0, so 1 is
      // the minimum.
      p.SetColumnSpan(std::max(1, CalcColumnSpan(positions, int32_t(x), width)));
      // The grid stays in twips; the conversion is for the model's preferred width alone.
      p.SetPreferredWidth({richedit::WidthUnitType::ModelUnits, richedit::UnitConverter::TwipsToModelUnits(width)});
      row.Cells[i]->SetProperties(p);
      x += width;
    }
  } else {
    // The widths can't be assigned to cells here, so the cells get one column and an automatic
    // width. The sum below still finds the row's right edge for GridAfter.
    for (const auto& cell : row.Cells) {
      TableCellProperties p = cell->Properties();
      p.SetColumnSpan(1);
      p.SetPreferredWidth({richedit::WidthUnitType::Auto, 0});
      cell->SetProperties(p);
    }
    for (int32_t width : widths.CellWidths) x += width;
  }
  const int32_t last = positions.empty() ? 0 : positions.back();
  // Counts the columns from the row's right edge to the table's last boundary: a row ending at 100
  // in {0, 100, 300} has 1.
  const int32_t after = std::max(0, CalcColumnSpan(positions, int32_t(x), int32_t(last - x)));
  if (rowProperties.GridAfter != after) rowProperties.SetGridAfter(after);
  row.SetProperties(rowProperties);
  // Explicit cell widths are applied last so that they replace the widths derived from the grid
  // above.
  auto preferred = FPreferredCellWidths.find(&row);
  if (preferred == FPreferredCellWidths.end()) return;
  for (const TdxTableCellWidthOperand& width : preferred->second)
    ForCells(row, width.FStartIndex, width.FEndIndex,
             [&](TableCellProperties& p) { p.SetPreferredWidth(width.FWidthUnit.ToWidthUnit()); });
}

// --- Tables importer ------------------------------------------------------------------------

TdxDocTablesImporter::TdxDocTablesImporter(TdxDocImporter& importer, richedit::PieceTable& pieceTable)
    : FImporter(importer), FPieceTable(pieceTable), FLayout(pieceTable.Model()) {}

// Tables hold plain pointers to their parent cells. Discarding the open cells from the innermost
// outwards redirects those pointers before the cells are destroyed.
TdxDocTablesImporter::~TdxDocTablesImporter() {
  while (!FCells.empty()) DiscardCell(PopCell().Cell);
}

// The innermost open cell decides the depth; the + 1 leaves 0 to mean that no table is open.
int32_t TdxDocTablesImporter::CurrentTableDepth() const {
  return FCells.empty() ? 0 : FCells.back().Cell->GetTable().NestedLevel() + 1;
}

// The row is owned here until its row mark or the end of its table. Growth of the vector moves the
// pointers but not the rows, so the returned reference stays valid.
TableRow& TdxDocTablesImporter::NewPendingRow(Table& table) {
  FPendingRows.push_back(std::make_unique<TableRow>());
  FPendingRows.back()->Owner = &table;
  return *FPendingRows.back();
}

// Passes ownership to the caller, or gives null when the row is not pending.
std::unique_ptr<TableRow> TdxDocTablesImporter::TakePendingRow(const TableRow& row) {
  for (auto it = FPendingRows.begin(); it != FPendingRows.end(); ++it)
    if (it->get() == &row) {
      std::unique_ptr<TableRow> taken = std::move(*it);
      FPendingRows.erase(it);
      return taken;
    }
  return nullptr;
}

// Opens a cell in the row without adding it to row.Cells; CellEndReached does that once the cell
// is complete.
void TdxDocTablesImporter::PushCell(TableRow& row, int32_t firstParagraph) {
  auto cell = std::make_unique<TableCell>();
  cell->Row = &row;
  FCells.push_back({std::move(cell), firstParagraph});
}

// The stack must not be empty; the callers test this or have just pushed a cell.
TdxDocTablesImporter::OpenCell TdxDocTablesImporter::PopCell() {
  OpenCell cell = std::move(FCells.back());
  FCells.pop_back();
  return cell;
}

void TdxDocTablesImporter::MoveNestedTables(const TableCell& from, TableCell* to) {
  auto [first, last] = FNestedTables.equal_range(&from);
  // The pointers are copied out first, because the loop below inserts into the same map. With a
  // null target the tables become top-level ones and are no longer tracked.
  std::vector<Table*> moved;
  for (auto it = first; it != last; ++it) moved.push_back(it->second);
  FNestedTables.erase(first, last);
  for (Table* table : moved) {
    table->ParentCell = to;
    if (to) FNestedTables.emplace(to, table);
  }
}

// Takes ownership, so the cell is gone on return. Callers must fetch its table and row beforehand.
void TdxDocTablesImporter::DiscardCell(std::unique_ptr<TableCell> cell) {
  // Tables opened inside the cell move up to the cell's own parent.
  MoveNestedTables(*cell, cell->GetTable().ParentCell);
}

// The new table's first cell begins at the paragraph just reported, since that paragraph opened
// the table. Cells opened after a mark begin one paragraph later instead.
void TdxDocTablesImporter::StartTable() {
  TableCell* parent = FCells.empty() ? nullptr : FCells.back().Cell.get();
  Table& table = FPieceTable.CreateTable(parent);
  if (parent) FNestedTables.emplace(parent, &table);
  PushCell(NewPendingRow(table), FLastParagraphIndex);
}

// Opens one table per missing level, each inside the cell opened before it: going from depth 1 to
// 3 creates two.
void TdxDocTablesImporter::CreateNestedTable(int32_t depth) {
  for (int32_t current = CurrentTableDepth(); current < depth; ++current) StartTable();
}

void TdxDocTablesImporter::ParagraphAdded(int32_t paragraphIndex, const TdxDocPropertyContainer* container) {
  // Updated before the early return, so that paragraphs without properties still count towards the
  // range of the open cell.
  FLastParagraphIndex = paragraphIndex;
  if (!container || !container->FParagraphInfo) return;
  const int32_t depth = std::min(container->FParagraphInfo->GetTableDepth(), limits::kMaxTableDepth);
  const int32_t current = CurrentTableDepth();
  if (depth > current) {
    CreateNestedTable(depth);
  } else if (depth < current) {
    // A shallower paragraph ends the innermost table. Its open cell had no cell mark and is
    // dropped; the table reference is taken first because the cell is destroyed.
    OpenCell cell = PopCell();
    Table& table = cell.Cell->GetTable();
    DiscardCell(std::move(cell.Cell));
    FinishTable(table);
  }
}

// Completes the open cell and opens the next one in the same row. A cell opened at paragraph 4
// with 6 as the last paragraph covers 4..6, and its successor starts at 7.
void TdxDocTablesImporter::CellEndReached(const TdxDocPropertyContainer* container) {
  if (FCells.empty()) return;
  OpenCell open = PopCell();
  TableCell& cell = *open.Cell;
  TableRow& row = *cell.Row;
  if (container && container->FTableCellInfo) cell.SetProperties(container->FTableCellInfo->FTableCellProperties);
  // The next cell is opened one past the last paragraph, so a mark with no paragraph in between
  // would give an end before the start; max prevents that.
  const int32_t last = std::max(FLastParagraphIndex, open.FirstParagraph);
  FPieceTable.InitializeTableCell(cell, open.FirstParagraph, last);
  row.Cells.push_back(std::move(open.Cell));
  PushCell(row, FLastParagraphIndex + 1);
}

// Decides whether a row starts a new table instead of continuing this one. A table without rows
// accepts any row; after that, missing table information, another style or another floating
// position separates them.
bool TdxDocTablesImporter::ShouldFinishTable(const Table& table, const TdxDocPropertyContainer& container) const {
  if (table.Rows.empty()) return false;
  if (!container.FTableInfo) return true;
  const int32_t style = container.FTableInfo->FTableStyleIndex;
  // A style index of -1 means that the row names no style, so it is not compared.
  if (style != -1 && style != table.StyleIndex) return true;
  return !(container.FTableInfo->FTableProperties.FloatingPosition == table.Properties().FloatingPosition);
}

void TdxDocTablesImporter::RowEndReached(const TdxDocPropertyContainer& container) {
  if (FCells.empty()) return;
  // This is the cell opened in advance by the last cell mark. It is dropped, while the completed
  // cells are already in the row.
  OpenCell pending = PopCell();
  TableRow* rowPointer = pending.Cell->Row;
  DiscardCell(std::move(pending.Cell));
  // The row has to leave the pending list before FinishTable runs, which would otherwise add it to
  // the table being closed.
  std::unique_ptr<TableRow> row = TakePendingRow(*rowPointer);
  if (!row) return;
  if (ShouldFinishTable(*row->Owner, container)) {
    FinishTable(*row->Owner);
    CreateNestedTable(std::max(1, std::min(container.FParagraphInfo ? container.FParagraphInfo->GetTableDepth() : 1,
                                           limits::kMaxTableDepth)));
    // The new table comes with a pending row and an open cell. Both are thrown away because the
    // completed row takes their place.
    OpenCell first = PopCell();
    Table& table = first.Cell->GetTable();
    const TableRow* firstRow = first.Cell->Row;
    DiscardCell(std::move(first.Cell));
    TakePendingRow(*firstRow);
    // The owner changes before the properties and layout are applied, since both reach the table
    // through it. The cells are then initialised again with the same paragraph ranges under the
    // new table.
    row->Owner = &table;
    for (const auto& cell : row->Cells)
      FPieceTable.InitializeTableCell(*cell, cell->StartParagraphIndex, cell->EndParagraphIndex);
  }
  // Must come before PerformRowActions, which reads the row's WidthBefore and WidthAfter and the
  // table's indent.
  ApplyRowProperties(*row, container);
  FLayout.PerformRowActions(FImporter, *row, container);
  Table& table = *row->Owner;
  // Added after its properties are applied: UpdateTableProperties recognises the first row by the
  // table still being empty.
  table.Rows.push_back(std::move(row));
  // Opens the next row in advance. If none follows, it has no cells and FinishTable drops it.
  PushCell(NewPendingRow(table), FLastParagraphIndex + 1);
}

void TdxDocTablesImporter::ApplyRowProperties(TableRow& row, const TdxDocPropertyContainer& container) {
  if (container.FTableRowInfo) row.SetProperties(container.FTableRowInfo->FTableRowProperties);
  if (!container.FTableInfo) return;
  Table& table = *row.Owner;
  UpdateTableProperties(table, row, container.FTableInfo->FTableProperties);
  if (container.FTableInfo->FTableStyleIndex < 0)
    ResetTableProperties(table);
  else
    table.StyleIndex = container.FTableInfo->FTableStyleIndex;
}

// The first row's properties become those of the table. A later row that differs keeps its own as
// an interned exception, and the table stays unchanged.
void TdxDocTablesImporter::UpdateTableProperties(Table& table, TableRow& row, const richedit::TableProperties& properties) {
  if (properties.use == 0) return;
  if (table.Rows.empty())
    table.SetProperties(properties);
  else if (!(properties == table.Properties()))
    row.TablePropertiesExceptionIndex = FPieceTable.Model().TablePropertiesCache.Intern(properties);
}

void TdxDocTablesImporter::ResetTableProperties(Table& table) {
  richedit::TableProperties properties = table.Properties();
  richedit::CellMargins margins = properties.CellMargins;
  // Sides without a usable margin become an explicit 0; other sides keep their value. The pointers
  // refer to the local copy, which is stored back below.
  for (richedit::WidthUnit* side : {&margins.Left, &margins.Right, &margins.Top, &margins.Bottom})
    if (!properties.UseCellMargins() || side->Type == richedit::WidthUnitType::Nil)
      *side = {richedit::WidthUnitType::ModelUnits, 0};
  properties.SetCellMargins(margins);
  table.SetProperties(properties);
}

// The caller must have discarded the table's open cell first. A table that ends up with cells is
// laid out, and one without is removed.
void TdxDocTablesImporter::FinishTable(Table& table) {
  // Rows still waiting for their row mark keep the cells their paragraphs are in.
  for (size_t i = 0; i < FPendingRows.size();) {
    if (FPendingRows[i]->Owner != &table) {
      ++i;
      continue;
    }
    std::unique_ptr<TableRow> row = std::move(FPendingRows[i]);
    FPendingRows.erase(FPendingRows.begin() + ptrdiff_t(i));
    // The index is not advanced after the erase, since the next row has moved into its place. A
    // row without cells is destroyed here.
    if (!row->Cells.empty()) table.Rows.push_back(std::move(row));
  }
  if (!table.Rows.empty() && !table.Rows.front()->Cells.empty()) {
    FLayout.UpdateLayout(table);
    // Follows UpdateLayout because it adds up the preferred widths set there and removes cells
    // that the layout addresses by index.
    ApplyHorizontalMerging(table);
    table.Normalize();
    // Notes that the parent table contains a finished table. Should that parent later turn out to
    // have no cells, the document is rejected below.
    if (table.ParentCell) FReferencedTables.insert(&table.ParentCell->GetTable());
    return;
  }
  // Read before RemoveTable, which erases this entry.
  const bool referenced = FReferencedTables.count(&table) > 0;
  RemoveTable(table);
  if (referenced) ThrowInvalidDocFile();
}

// Detaches the table from the bookkeeping before deleting it: tables nested in its cells move to
// its parent cell, and its own entry under that cell goes.
void TdxDocTablesImporter::RemoveTable(Table& table) {
  FReferencedTables.erase(&table);
  bool hasCells = false;
  for (const auto& row : table.Rows)
    for (const auto& cell : row->Cells) {
      MoveNestedTables(*cell, table.ParentCell);
      hasCells = true;
    }
  if (table.ParentCell)
    for (auto it = FNestedTables.find(table.ParentCell); it != FNestedTables.end() && it->first == table.ParentCell; ++it)
      if (it->second == &table) {
        FNestedTables.erase(it);
        break;
      }
  // A table without cells holds no paragraph: it goes from the end of the list without a search.
  auto& tables = FPieceTable.Tables;
  if (!hasCells)
    for (auto it = tables.rbegin(); it != tables.rend(); ++it)
      if (it->get() == &table) {
        // The base of a reverse iterator points one element further on; stepping once more before
        // base() gives the element itself.
        tables.erase(std::next(it).base());
        return;
      }
  FPieceTable.RemoveTable(table);
}

// No table may continue across a section break. A row that has completed cells but no row mark
// makes the document invalid, while the empty row opened after a row mark is accepted.
void TdxDocTablesImporter::BeforeSectionAdded() {
  while (!FCells.empty()) {
    OpenCell cell = PopCell();
    Table& table = cell.Cell->GetTable();
    // Read before DiscardCell destroys the cell through which the row is reached.
    const bool rowHasCells = !cell.Cell->Row->Cells.empty();
    DiscardCell(std::move(cell.Cell));
    if (rowHasCells) ThrowInvalidDocFile();
    FinishTable(table);
  }
}

// More lenient than BeforeSectionAdded: a row that still lacks its mark does not throw, and
// FinishTable adds its completed cells to the table.
bool TdxDocTablesImporter::Finish() {
  const bool open = !FCells.empty();
  while (!FCells.empty()) {
    OpenCell cell = PopCell();
    Table& table = cell.Cell->GetTable();
    DiscardCell(std::move(cell.Cell));
    FinishTable(table);
  }
  return open;
}

void TdxDocTablesImporter::ApplyHorizontalMerging(Table& table) {
  for (const auto& row : table.Rows) {
    // Fetches the groups AddRowCellPositions recorded with the importer for this row.
    std::vector<TdxDocTableCellHorizontalMerging> merges = FImporter.TakeCellsHorizontalMerging(*row);
    // From the right, so that the indexes of the merges left of it stay valid.
    std::sort(merges.begin(), merges.end(), [](auto& a, auto& b) { return a.FFirstCellIndex > b.FFirstCellIndex; });
    for (const TdxDocTableCellHorizontalMerging& merge : merges) {
      const size_t first = size_t(merge.FFirstCellIndex), count = size_t(merge.FCount);
      // The groups come from the cell descriptors, which may name more cells than the row
      // received; a group that does not fit is skipped.
      if (count < 2 || first + count > row->Cells.size()) continue;
      TableCell& target = *row->Cells[first];
      TableCellProperties properties = target.Properties();
      // Removes the group's cells from the right: for first 1 and count 3 it takes cell 3, then
      // cell 2, and leaves cell 1 as the target.
      for (size_t i = first + count - 1; i > first; --i) {
        std::unique_ptr<TableCell> merged = std::move(row->Cells[i]);
        row->Cells.erase(row->Cells.begin() + ptrdiff_t(i));
        const richedit::WidthUnit& width = merged->Properties().PreferredWidth;
        // Widths are added only when both are in ModelUnits; an automatic width on either side
        // leaves the sum as it is.
        if (width.Type == richedit::WidthUnitType::ModelUnits &&
            properties.PreferredWidth.Type == richedit::WidthUnitType::ModelUnits)
          properties.SetPreferredWidth({properties.PreferredWidth.Type, properties.PreferredWidth.Value + width.Value});
        // The merged cell's paragraphs stay, in the first cell.
        if (merged->EndParagraphIndex >= 0)
          FPieceTable.InitializeTableCell(target, target.StartParagraphIndex,
                                          std::max(target.EndParagraphIndex, merged->EndParagraphIndex));
        // The merged cell is destroyed at the end of this pass, so tables nested in it need their
        // new parent now.
        MoveNestedTables(*merged, &target);
      }
      // The first cell's span grows by one per removed cell: span 1 and count 3 give 3.
      properties.SetColumnSpan(std::max(1, properties.ColumnSpan) + int32_t(count) - 1);
      target.SetProperties(properties);
    }
  }
}
