/*
 * Rebuilds RTF tables in the document model from rows and cells the reader has already collected.
 * ConvertTables works through a queue; for one table it settles the table-wide properties,
 * computes a shared column grid, derives spans and widths from it and then creates model rows and
 * cells over paragraphs that already exist. FRtfCellMap links a reader cell to its model cell, and
 * a nested table looks up its parent there, so an outer table has to come earlier in the list than
 * the tables inside it. A separate pass over the finished model checks the vertical merges and
 * rejects the document when one does not line up.
 */
#include "formats/rtf/RtfTableConverter.h"

#include "formats/containers/richtext/RichEditErrors.h"
#include "formats/rtf/RtfImporter.h"

#include <algorithm>
#include <limits>
#include <map>

using namespace richedit;

namespace {

// Sums of edges and widths are worked out in 64 bits and brought back here, so an extreme value in
// the input ends at the int32 limit instead of wrapping around.
int32_t Clamp32(int64_t value) { return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

[[noreturn]] void ThrowNotValid(const char* name) {
  throw EdxRichEditException(std::string("'0' is not a valid value for '") + name + "'");
}

// The width a border takes up; no line takes none.
int32_t ActualBorderWidth(const BorderInfo& border) {
  const bool drawn = border.Style != BorderLineStyle::Nil && border.Style != BorderLineStyle::None &&
                     border.Style != BorderLineStyle::Disabled;
  return drawn ? std::max(0, border.Width) : 0;
}

}  // namespace

// Grid ------------------------------------------------------------------------------------

int32_t TdxRtfTableGrid::BinarySearchLeft(int32_t x) const {
  // In a grid of 0, 100, 100, 200 this finds 100 at index 1, while BinarySearchRight finds it at
  // index 2. A missing 150 gives -4 from both, as its insertion point is 3.
  auto it = std::lower_bound(begin(), end(), x);
  if (it == end() || *it != x) return -int32_t(it - begin()) - 1;
  return int32_t(it - begin());
}

int32_t TdxRtfTableGrid::BinarySearchRight(int32_t x) const {
  auto it = std::upper_bound(begin(), end(), x);
  if (it == begin() || *(it - 1) != x) return -int32_t(it - begin()) - 1;
  return int32_t(it - begin()) - 1;
}

TdxRtfTableGrid TdxRtfTableColumnsCalculator::Calculate(const TdxRtfTable& table, int32_t tableIndent) {
  if (table.Rows.empty()) ThrowNotValid("table.Rows.Count");
  // Merging the rows' edge lists one by one keeps each edge as often as the
  // list that has it most often; counting gives the same grid in one pass.
  std::map<int32_t, int32_t> edges{{dxRtfRoundToGrid(tableIndent), 1}};
  std::vector<int32_t> rowGrid;
  for (const TdxRtfTableRow* row : table.Rows) {
    // An empty row is an error here; ConvertTable removes such rows only from the end of the
    // table.
    if (row->Cells.empty()) ThrowNotValid("row.Cells.Count");
    rowGrid.assign(1, row->ActualLeft());
    // An edge left of the one before it is raised to that one, so the list stays ascending and
    // equal edges sit side by side for the run count below. Cells ending at 100, 80 and 200 give
    // 100, 100, 200.
    for (const TdxRtfTableCell* cell : row->Cells) rowGrid.push_back(std::max(rowGrid.back(), cell->ActualRight()));
    for (size_t i = 0; i < rowGrid.size();) {
      size_t j = i;
      while (j < rowGrid.size() && rowGrid[j] == rowGrid[i]) ++j;
      // A row with edges 0, 100, 100, 200 and one with 0, 100, 200 leave a count of 2 for the edge
      // 100. Adding the counts would give 3 and with it a column that neither row has.
      int32_t& count = edges[rowGrid[i]];
      count = std::max(count, int32_t(j - i));
      i = j;
    }
  }
  TdxRtfTableGrid grid;
  for (const auto& [edge, count] : edges) grid.insert(grid.end(), size_t(count), edge);
  return grid;
}

// Converter ---------------------------------------------------------------------------------

void TdxRtfTableConverter::ConvertTables(const std::vector<TdxRtfTable*>& tables, bool copySingleCellAsText) {
  FRtfCellMap.clear();
  FTablesQueue.assign(tables.begin(), tables.end());
  // Returning here leaves the cell's paragraphs as plain text, since no model table is created for
  // them.
  if (copySingleCellAsText && IsSingleCellDocument()) return;
  while (!FTablesQueue.empty()) {
    TdxRtfTable* table = FTablesQueue.front();
    FTablesQueue.pop_front();
    ConvertTable(*table);
  }
}

bool TdxRtfTableConverter::IsSingleCellDocument() const {
  if (FTablesQueue.size() != 1) return false;
  const TdxRtfTable& table = *FTablesQueue.front();
  if (table.Rows.size() != 1 || table.Rows.front()->Cells.size() != 1) return false;
  const TdxRtfTableCell& cell = *table.Rows.front()->Cells.front();
  // The cell has to begin at the first paragraph and leave exactly one paragraph after it. With 4
  // paragraphs that is a cell over 0 to 2, since 2 + 2 = 4.
  return cell.StartParagraphIndex == 0 && int64_t(cell.EndParagraphIndex) + 2 == int64_t(FPieceTable->Paragraphs().size());
}

void TdxRtfTableConverter::ConvertTable(TdxRtfTable& table) {
  while (!table.Rows.empty() && table.Rows.back()->Cells.empty()) table.Rows.pop_back();
  if (table.Rows.empty()) return;
  TableCell* parent = nullptr;
  if (table.ParentCell) {
    auto found = FRtfCellMap.find(table.ParentCell);
    // The table around it was not built: its paragraphs stay plain.
    if (found == FRtfCellMap.end()) return;
    parent = found->second;
  }
  PrepareTableProperties(table);
  ConvertTableCore(FPieceTable->CreateTable(parent), table);
}

bool TdxRtfTableConverter::HasEqualFloatingPositions(const TdxRtfTable& table) const {
  for (size_t i = 1; i < table.Rows.size(); ++i)
    if (!(table.Rows[i]->Properties.FloatingPosition == table.Rows[i - 1]->Properties.FloatingPosition)) return false;
  return true;
}

// The order of steps matters: the indent calculated at the end reads table.Indent and the left
// cell margin, which may only just have been filled in from the half space.
void TdxRtfTableConverter::PrepareTableProperties(TdxRtfTable& table) {
  TdxRtfTableProperties& properties = table.Properties;
  // The position moves up to the table only when the rows agree on it; otherwise the table keeps
  // its own. A table of one row agrees with itself.
  if (HasEqualFloatingPositions(table)) properties.SetFloatingPosition(table.Rows.front()->Properties.FloatingPosition);
  if (properties.PreferredWidth.Type == WidthUnitType::Nil) properties.SetPreferredWidth({WidthUnitType::Auto, 0});
  // "trgaph" is the default left and right cell margin.
  if (!properties.UseMargin(&CellMargins::Left) && !properties.UseMargin(&CellMargins::Right) && properties.UseHalfSpace) {
    properties.SetMargin(&CellMargins::Left, {WidthUnitType::ModelUnits, properties.HalfSpace});
    properties.SetMargin(&CellMargins::Right, {WidthUnitType::ModelUnits, properties.HalfSpace});
  }
  int32_t left = table.Rows.front()->Left;
  for (const TdxRtfTableRow* row : table.Rows) left = std::min(left, row->Left);
  table.Indent = left;
  // An indent that was given in model units wins over the one worked out from the row edges.
  if (properties.TableIndent.Type != WidthUnitType::ModelUnits)
    properties.SetTableIndent({WidthUnitType::ModelUnits, CalculateTableIndent(table)});
}

// Turns the table's left edge into its indent by adding the left cell margin or half the left
// border, whichever is larger; the first cell's values go before the table's. An edge at -108 with
// a margin of 108 and a border 15 wide gives max(7, 108) - 108 = 0. TableLeft in the exporter
// subtracts the same amount again.
int32_t TdxRtfTableConverter::CalculateTableIndent(const TdxRtfTable& table) const {
  const TdxRtfTableProperties& properties = table.Properties;
  const TdxRtfTableCell* cell = table.Rows.front()->Cells.empty() ? nullptr : table.Rows.front()->Cells.front();
  WidthUnit margin = properties.CellMargins.Left;
  if (cell && cell->Properties().CellMargins.Left.Type == WidthUnitType::ModelUnits) margin = cell->Properties().CellMargins.Left;
  const int32_t m = margin.Type == WidthUnitType::ModelUnits ? margin.Value : 0;
  const BorderInfo& border = cell && cell->Properties().UseLeftBorder() ? cell->Properties().LeftBorder : properties.LeftBorder;
  const int32_t b = ActualBorderWidth(border) / 2;
  return Clamp32(int64_t(std::max(b, m)) + table.Indent);
}

void TdxRtfTableConverter::ConvertTableCore(Table& modelTable, TdxRtfTable& table) {
  modelTable.SetProperties(table.Properties);
  modelTable.StyleIndex = table.Properties.TableStyleIndex;
  const TdxRtfTableGrid grid = TdxRtfTableColumnsCalculator::Calculate(table, table.Indent);
  // AssignWidthAfter compares the rows with one another, so spans and preferred widths must be
  // settled for the whole table before it runs. The rows go to the model only after both steps.
  for (TdxRtfTableRow* row : table.Rows) PrepareRow(*row, grid, table.Properties.TableLayout);
  AssignWidthAfter(table, grid);
  for (TdxRtfTableRow* row : table.Rows) ConvertRow(modelTable.AddRow(), *row);
}

void TdxRtfTableConverter::PrepareRow(TdxRtfTableRow& row, const TdxRtfTableGrid& grid, TableLayoutType layout) {
  TdxRtfTableRowProperties& properties = row.Properties;
  // Calculate put this row's ActualLeft into the grid, so the search finds it. The clamp keeps a
  // negative search result from being taken as a number of columns.
  const int32_t gridBefore = std::max(0, grid.BinarySearchLeft(row.ActualLeft()));
  properties.SetGridBefore(gridBefore);
  if (properties.WidthBefore.Value == 0 && gridBefore > 0)
    properties.SetWidthBefore({WidthUnitType::ModelUnits, row.Offset});

  // Column spans from the rounded edges; preferred widths from the edges as written.
  const std::vector<TdxRtfTableCell*>& cells = row.Cells;
  int32_t right = grid[size_t(std::min<int32_t>(gridBefore, int32_t(grid.size()) - 1))];
  int32_t before = gridBefore;
  int64_t spans = 0;
  int32_t largestRight = INT32_MIN;
  size_t next = 0;  // the first cell after the current one whose edge is beyond right
  for (size_t i = 0; i < cells.size(); ++i) {
    TdxRtfTableCell& cell = *cells[i];
    // Neither right nor next moves back within a row, so the scan stays linear however many edges
    // coincide.
    right = std::max(right, cell.ActualRight());
    next = std::max(next, i + 1);
    while (next < cells.size() && cells[next]->ActualRight() <= right) ++next;
    // Later cells that end at the same edge still need a column each, so their number is taken off
    // this cell's span. On the grid 0, 100, 100, 200, cells ending at 100, 100 and 200 get spans
    // of 1, 1 and 1, while cells ending at 100 and 200 get 2 and 1.
    const int32_t following = int32_t(next - i - 1);
    const int32_t last = grid.BinarySearchRight(right);
    const int32_t span = std::max(1, last - following - before);
    cell.ColumnSpan = span;
    spans += span;
    const WidthUnit& width = cell.PreferredWidth;
    if (width.Type == WidthUnitType::Nil || (width.Type == WidthUnitType::Auto && layout != TableLayoutType::Autofit)) {
      // The first cell starts at the row's left, later ones at the furthest edge so far, taken as
      // at least 0. With a left of -108 and edges at 2000 and 5000 the widths are 2108 and 3000.
      const int64_t from = i == 0 ? int64_t(row.Left) : std::max<int64_t>(0, largestRight);
      cell.PreferredWidth = {WidthUnitType::ModelUnits, Clamp32(std::max<int64_t>(0, int64_t(cell.Right) - from))};
    }
    largestRight = std::max(largestRight, cell.Right);
    before = std::max(last - following, before);
  }
  // A grid has one edge more than it has columns: 4 edges, no column before and a total span of 1
  // leave 4 - 1 - 0 - 1 = 2 columns after the row.
  const int64_t gridAfter = std::max<int64_t>(0, int64_t(grid.size()) - spans - gridBefore - 1);
  properties.SetGridAfter(int32_t(gridAfter));
  // A zero width that is already in model units is left to AssignWidthAfter. Otherwise the grid
  // gives the distance: with edges 0, 100, 200, 300 and 2 columns after, it is 300 - 100 = 200.
  if (properties.WidthAfter.Value == 0 && gridAfter > 0 && properties.WidthAfter.Type != WidthUnitType::ModelUnits)
    properties.SetWidthAfter({WidthUnitType::ModelUnits, grid.back() - grid[grid.size() - size_t(gridAfter) - 1]});
}

void TdxRtfTableConverter::AssignWidthAfter(TdxRtfTable& table, const TdxRtfTableGrid&) {
  // A width after given in model units without a value: what the row lacks
  // against the widest other row, at least 1.
  std::vector<int64_t> sums;
  sums.reserve(table.Rows.size());
  for (const TdxRtfTableRow* row : table.Rows) {
    int64_t sum = 0;
    for (const TdxRtfTableCell* cell : row->Cells) {
      const WidthUnit& width = cell->PreferredWidth;
      if (width.Type != WidthUnitType::ModelUnits) {
        // -1 marks a row whose total is unknown because one of its widths is not in model units.
        sum = -1;
        break;
      }
      sum += width.Value;
    }
    sums.push_back(sum);
  }
  // The two widest rows, so that each row finds the widest other one.
  size_t widest = SIZE_MAX, second = SIZE_MAX;
  for (size_t i = 0; i < sums.size(); ++i) {
    // Rows with an unknown or zero total do not compete. Totals of 300, 500 and 500 make row 1 the
    // widest and row 2 the second.
    if (sums[i] <= 0) continue;
    if (widest == SIZE_MAX || sums[i] > sums[widest]) {
      second = widest;
      widest = i;
    } else if (second == SIZE_MAX || sums[i] > sums[second]) {
      second = i;
    }
  }
  for (size_t i = 0; i < table.Rows.size(); ++i) {
    TdxRtfTableRowProperties& properties = table.Rows[i]->Properties;
    if (properties.WidthAfter.Value != 0 || properties.GridAfter <= 0 || properties.WidthAfter.Type != WidthUnitType::ModelUnits)
      continue;
    int64_t value = 1;
    if (sums[i] >= 0) {
      const size_t other = widest == i ? second : widest;
      value = std::max<int64_t>(1, sums[i] - (other == SIZE_MAX ? 0 : sums[other]));
    }
    properties.SetWidthAfter({WidthUnitType::ModelUnits, Clamp32(value)});
  }
}

void TdxRtfTableConverter::ConvertRow(TableRow& modelRow, TdxRtfTableRow& row) {
  modelRow.SetProperties(row.Properties);
  // The size is read anew on each pass because merging in ConvertCell erases cells from this same
  // vector.
  for (size_t i = 0; i < row.Cells.size(); ++i) ConvertCell(modelRow, *row.Cells[i]);
}

void TdxRtfTableConverter::ConvertCell(TableRow& modelRow, TdxRtfTableCell& cell) {
  // Merging comes before the check for an empty cell, since an empty first cell may receive
  // paragraphs from the cells merged into it.
  if (cell.Properties().HorizontalMerging == MergingState::Restart) MergeCells(cell);
  // A cell that never got a paragraph has nothing to hold.
  if (cell.IsEmpty()) return;
  TableCell& modelCell = modelRow.AddCell();
  TableCellProperties properties = cell.Properties();
  properties.SetColumnSpan(cell.ColumnSpan);
  if (!(cell.PreferredWidth == properties.PreferredWidth)) properties.SetPreferredWidth(cell.PreferredWidth);
  modelCell.SetProperties(properties);
  FPieceTable->InitializeTableCell(modelCell, cell.StartParagraphIndex, cell.EndParagraphIndex);
  // Tables nested in this cell find their model parent through this entry.
  FRtfCellMap[&cell] = &modelCell;
}

void TdxRtfTableConverter::MergeCells(TdxRtfTableCell& first) {
  std::vector<TdxRtfTableCell*>& cells = first.Row->Cells;
  auto& parentCellMap = FTableReader->ParentCellMap();
  while (size_t(first.Index) + 1 < cells.size() &&
         cells[size_t(first.Index) + 1]->Properties().HorizontalMerging == MergingState::Continue) {
    TdxRtfTableCell& merged = *cells[size_t(first.Index) + 1];
    // The first cell takes over the merged cell's text and the tables nested in it.
    auto nested = parentCellMap.find(&merged);
    if (nested != parentCellMap.end()) {
      std::vector<TdxRtfTable*> moved = std::move(nested->second);
      parentCellMap.erase(nested);
      // ConvertTable looks up the parent by this pointer, and the merged cell will not get an
      // entry in FRtfCellMap, so without the change the nested table would be dropped to plain
      // text.
      for (TdxRtfTable* table : moved) table->ParentCell = &first;
      auto& target = parentCellMap[&first];
      target.insert(target.end(), moved.begin(), moved.end());
    }
    first.ColumnSpan = Clamp32(int64_t(first.ColumnSpan) + merged.ColumnSpan);
    if (!merged.IsEmpty()) {
      // A negative start means that the first cell has no paragraph of its own yet.
      if (first.StartParagraphIndex < 0) first.StartParagraphIndex = merged.StartParagraphIndex;
      first.EndParagraphIndex = std::max(first.EndParagraphIndex, merged.EndParagraphIndex);
    }
    cells.erase(cells.begin() + first.Index + 1);
    // Index has to match the position again, because a later cell in this row that starts a merge
    // finds its neighbours through it.
    for (size_t i = size_t(first.Index) + 1; i < cells.size(); ++i) cells[i]->Index = int32_t(i);
  }
}

// Vertical merges -------------------------------------------------------------------------------

namespace {

// Owner of each grid column of a row: 0 for the columns before its cells,
// cell i + 1 for cell i's, the cell count + 1 for those after.
std::vector<int32_t> ColumnOwners(const TableRow& row) {
  const TableRowProperties& properties = row.Properties();
  // One column before, spans of 2 and 1 and one column after give 0, 1, 1, 2, 3. Neighbouring
  // owners have different numbers, so a boundary shows when two adjacent columns are compared.
  std::vector<int32_t> owners(size_t(std::max(0, properties.GridBefore)), 0);
  for (size_t i = 0; i < row.Cells.size(); ++i)
    owners.insert(owners.end(), size_t(std::max(1, row.Cells[i]->Properties().ColumnSpan)), int32_t(i) + 1);
  owners.insert(owners.end(), size_t(std::max(0, properties.GridAfter)), int32_t(row.Cells.size()) + 1);
  return owners;
}

void ValidateTableMerges(const Table& table) {
  // Without a row above there is nothing to line up with, so a table of one row passes whatever
  // its cells say.
  if (table.Rows.size() < 2) return;
  std::vector<int32_t> owners = ColumnOwners(*table.Rows.front());
  const size_t columns = owners.size();
  for (size_t r = 1; r < table.Rows.size(); ++r) {
    const TableRow& row = *table.Rows[r];
    std::vector<int32_t> next = ColumnOwners(row);
    // The first row sets the number of columns; a later row may have fewer but not more.
    if (next.size() > columns) TdxRtfImporter::ThrowInvalidRtfFile();
    size_t column = size_t(std::max(0, row.Properties().GridBefore));
    for (const auto& cell : row.Cells) {
      const size_t span = size_t(std::max(1, cell->Properties().ColumnSpan));
      if (cell->Properties().VerticalMerging == MergingState::Continue) {
        if (column >= owners.size()) TdxRtfImporter::ThrowInvalidRtfFile();
        const int32_t above = owners[column];
        // The same owner on the left means that the cell starts inside the one above; the same
        // owner just past its end, checked next, means that it stops too early. With owners 1, 1,
        // 2 above, a continuing cell at column 0 must span 2, as a span of 1 fails on column 1.
        if (column > 0 && owners[column - 1] == above) TdxRtfImporter::ThrowInvalidRtfFile();
        if (column + span < owners.size() && owners[column + span] == above) TdxRtfImporter::ThrowInvalidRtfFile();
        for (size_t k = column + 1; k < column + span; ++k)
          if (k >= owners.size() || owners[k] != above) TdxRtfImporter::ThrowInvalidRtfFile();
      }
      column += span;
    }
    // The next row is compared with this one, not with the row in which the merge began.
    owners = std::move(next);
  }
}

}  // namespace

void dxRtfValidateTableMerges(const DocumentModel& model) {
  for (const PieceTable* pieceTable : model.GetPieceTables())
    for (const auto& table : pieceTable->Tables) ValidateTableMerges(*table);
}
