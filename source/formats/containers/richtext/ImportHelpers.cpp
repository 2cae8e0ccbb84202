/*
 * Gathers marks, fields and tables while a reader runs and writes them into the piece table.
 * Bookmarks and permissions wait in maps until ApplyBookmarksAndPermissions checks them against
 * the document's length at that moment. A field is built from three marker runs, inserted in the
 * order begin, separator, end, with their indexes kept in its TdxImportFieldInfo. Tables sit on a
 * stack with the innermost last; the row methods share its FColumnIndex and
 * FCellsRowSpanCollection, which tell where the next cell goes and which columns a cell above
 * still covers. FinalizeTableCreation comes last for a table, repairing its grid and popping it.
 */
#include "formats/containers/richtext/ImportHelpers.h"

#include <algorithm>

using namespace richedit;

int32_t TdxImportInputPosition::CharacterPropertiesIndex() {
  // Index 0 doubles as "nothing interned yet", so the first call interns even when the formatting
  // still equals the default copy.
  if (!(interned_ == CharacterFormatting) || internedIndex_ == 0) {
    interned_ = CharacterFormatting;
    internedIndex_ = FPieceTable->Model().CharacterPropertiesCache.Intern(CharacterFormatting);
  }
  return internedIndex_;
}

// Bookmarks and range permissions ---------------------------------------------

bool TdxImportBookmarkInfoCore::Validate(const PieceTable& pieceTable) {
  // -1 is the unset value of both ends, so a record whose start or end was never read is refused
  // here.
  if (FStart < 0 || FEnd < 0) return false;
  if (FEnd < FStart) std::swap(FStart, FEnd);
  // Both ends are cut to the same limit after the swap, so start <= end still holds: with a
  // document end of 10, the range 4 to 50 becomes 4 to 11.
  const int32_t limit = pieceTable.DocumentEndLogPosition() + 1;
  FStart = std::min(FStart, limit);
  FEnd = std::min(FEnd, limit);
  return true;
}

bool TdxImportBookmarkInfo::Validate(const PieceTable& pieceTable) {
  // The name tests come first, so a bookmark that is unnamed or whose name is already taken is
  // refused before the base check can alter its positions.
  return !FName.empty() && !pieceTable.FindBookmark(FName) && TdxImportBookmarkInfoCore::Validate(pieceTable);
}

bool TdxImportRangePermissionInfo::Validate(const PieceTable& pieceTable) {
  // The length is tested before the base check could swap the ends, so a reversed or empty range
  // is refused, not reordered. An unset start with an end of 5 passes this test (5 - -1 = 6) and
  // is refused by the base check.
  return (!UserName.empty() || !Group.empty()) && FEnd - FStart > 0 && TdxImportBookmarkInfoCore::Validate(pieceTable);
}

int TdxImportPieceTableInfoBase::ApplyBookmarksAndPermissions() {
  int applied = 0;
  for (auto& [name, info] : FBookmarks)
    if (info->Validate(*FPieceTable)) {
      // Validate may have swapped or cut the positions, so they are read only after it. A bookmark
      // takes a start and a length, while a permission below takes a start and an end.
      FPieceTable->CreateBookmark(info->FStart, info->FEnd - info->FStart, info->FName);
      ++applied;
    }
  for (auto& [id, info] : FRangePermissions)
    if (info->Validate(*FPieceTable)) {
      FPieceTable->ApplyRangePermission(info->FStart, info->FEnd, info->UserName, info->Group);
      ++applied;
    }
  return applied;
}

// Fields ----------------------------------------------------------------------

void TdxImportFieldHelper::ProcessFieldBegin(TdxImportFieldInfo& info, TdxImportInputPosition& position) {
  info.FCodeStartIndex = FPieceTable->InsertObjectRun(RunKind::FieldCodeStart, -1, position.CharacterPropertiesIndex(),
                                                      position.CharacterStyleIndex);
}

// Ends the code part; runs added between this marker and the end marker form the field's result.
void TdxImportFieldHelper::ProcessFieldSeparator(TdxImportFieldInfo& info, TdxImportInputPosition& position) {
  info.FCodeEndIndex = FPieceTable->InsertObjectRun(RunKind::FieldCodeEnd, -1, position.CharacterPropertiesIndex(),
                                                    position.CharacterStyleIndex);
}

int32_t TdxImportFieldHelper::ProcessFieldEnd(TdxImportFieldInfo& info, TdxImportInputPosition& position) {
  // No separator was read if the code end does not lie after the code start: with the start at run
  // 7 and the end still 0, a separator is added now and the result is empty. The test uses >=
  // because a field that starts at run 0 leaves both indexes equal.
  if (info.FCodeStartIndex >= info.FCodeEndIndex) ProcessFieldSeparator(info, position);
  info.FResultEndIndex = FPieceTable->InsertObjectRun(RunKind::FieldResultEnd, -1, position.CharacterPropertiesIndex(),
                                                      position.CharacterStyleIndex);
  // Works on a copy, so the move into the piece table leaves info.FField intact for a caller that
  // still holds the record.
  Field field = info.FField;
  field.DisableUpdate = info.FDisableUpdate;
  field.HideByParent = info.FHideByParent;
  field.Locked = info.FLocked;
  field.CodeStartRunIndex = info.FCodeStartIndex;
  field.CodeEndRunIndex = info.FCodeEndIndex;
  field.ResultEndRunIndex = info.FResultEndIndex;
  info.FIsFieldUsed = true;
  return FPieceTable->AddField(std::move(field));
}

// The text goes in at the current end, so call this after ProcessFieldBegin and before
// ProcessFieldSeparator for it to become the field's code.
void TdxImportFieldHelper::InsertHyperlinkInstruction(const HyperlinkInfo& info, TdxImportInputPosition& position) {
  FPieceTable->AppendText(BuildHyperlinkInstruction(info), position.CharacterPropertiesIndex(),
                          position.CharacterStyleIndex);
}

// Table information -----------------------------------------------------------

TdxTableInfo::TdxTableInfo(richedit::Table& table) : FTable(&table), FNestedLevel(table.NestedLevel()) {
  for (const auto& row : table.Rows)
    for (const auto& cell : row->Cells) {
      const MergingState merging = cell->Properties().VerticalMerging;
      if (merging == MergingState::Continue) {
        // A continued cell gets row span 0, which tells it apart from an unmerged cell; that one
        // is left out of the map and reads as the default span of 1.
        FVerticalMergedCellsInTable[cell.get()] = {0, std::nullopt};
      } else if (merging == MergingState::Restart) {
        const auto run = table.VerticallyMergedCells(*cell);
        // The merged block ends at its lowest cell, so the bottom border comes from that cell and
        // not from the one that starts the merge.
        FVerticalMergedCellsInTable[cell.get()] = {int32_t(run.size()), run.back()->Properties().BottomBorder};
      }
    }
}

TdxVerticalMergeCellProperties TdxTableInfo::GetMergedCellProperties(const TableCell& cell) const {
  auto it = FVerticalMergedCellsInTable.find(&cell);
  return it == FVerticalMergedCellsInTable.end() ? TdxVerticalMergeCellProperties{} : it->second;
}

std::vector<int32_t> TdxTableInfo::CalculateTableGrid(int32_t width) const { return richedit::CalculateTableGrid(*FTable, width); }

int32_t TdxTableInfo::GetAvailableWidth() const {
  const DocumentModel& model = FTable->Owner->Model();
  const int32_t start = FTable->StartParagraphIndex();
  // The first section is the fallback for tables outside the main piece table and for a start
  // paragraph that no section contains. The model must have at least one section.
  const Section* section = &model.Sections.front();
  if (FTable->Owner->IsMain())
    for (const Section& s : model.Sections)
      if (start >= s.FirstParagraphIndex && start <= s.LastParagraphIndex) section = &s;
  return section->Page.Width - section->Margins.Left - section->Margins.Right;
}

// Keeps one entry for each grid column: the row span in the cell's first column and 0 in the
// others. A cell of 3 rows and 2 columns appends 3, 0.
void TdxImportedTableInfo::AddCellToSpanCollection(int32_t rowSpan, int32_t columnSpan) {
  FCellsRowSpanCollection.push_back(rowSpan);
  for (int32_t i = 1; i < columnSpan; ++i) FCellsRowSpanCollection.push_back(0);
}

void TdxImportedTableInfo::ExpandSpanCollection(int32_t rowSpan, int32_t columnSpan) {
  auto& s = FCellsRowSpanCollection;
  // Only a column beyond the end gets a new row span; a column already present keeps its entry.
  // With two entries, column index 2, row span 2 and column span 3, the entries 2, 0, 0 are added.
  if (FColumnIndex >= int32_t(s.size())) s.push_back(rowSpan);
  while (int32_t(s.size()) < FColumnIndex + columnSpan) s.push_back(0);
}

// Table builder ---------------------------------------------------------------

bool TdxTablesImportHelper::TablesAllowed() const {
  const auto& capabilities = FPieceTable->Model().DocumentCapabilities;
  return capabilities.TablesAllowed && capabilities.ParagraphsAllowed;
}

richedit::Table& TdxTablesImportHelper::CreateTable(TableCell* parentCell) {
  richedit::Table& table = FPieceTable->CreateTable(parentCell);
  // The new table becomes the current one for the methods below, and the enclosing table is
  // current again once this entry is popped.
  FTableStack.push_back(CreateTableInfo(table));
  return table;
}

TableRow& TdxTablesImportHelper::CreateNewRow() {
  TableRow& row = Table()->AddRow();
  MoveNextRow();
  // Needs the new row in place and the column index at 0, since covered cells are added to the
  // table's last row starting from that index.
  InsertCoveredByVerticalMergingCellsInRow();
  return row;
}

TableRow& TdxTablesImportHelper::CreateNewRowOrGetLastEmpty() {
  richedit::Table* table = Table();
  // A last row without cells is handed out again, so repeated calls do not pile up empty rows. The
  // column index stays where the row's creation left it.
  if (!table->Rows.empty() && table->Rows.back()->Cells.empty()) return *table->Rows.back();
  return CreateNewRow();
}

void TdxTablesImportHelper::RemoveEmptyRow() {
  richedit::Table* table = Table();
  if (!table->Rows.empty() && table->Rows.back()->Cells.empty()) table->RemoveRow(int32_t(table->Rows.size()) - 1);
  SkipFakeRow();
}

void TdxTablesImportHelper::InitializeTableCell(TableCell* cell, int32_t startParagraph, int32_t endParagraph) {
  // A paragraph index of -1 means not known yet; such a cell is left as it is, for CloseLastCell
  // to complete later.
  if (cell && startParagraph != -1 && endParagraph != -1) FPieceTable->InitializeTableCell(*cell, startParagraph, endParagraph);
}

// Fills the leading columns of a new row that cells from above still cover. An entry counts the
// rows left including the one last handled, so only values above 1 reach into this row. With
// entries 3, 1 the second row gets a covered cell in column 0, the entry drops to 2 and the
// reader's next cell goes to column 1; the third row lowers it to 1 and the fourth is free.
void TdxTablesImportHelper::InsertCoveredByVerticalMergingCellsInRow() {
  TdxImportedTableInfo* info = TableInfo();
  const auto& s = info->FCellsRowSpanCollection;
  if (Table()->Rows.size() == 1 || s.empty()) return;
  int32_t a = info->FColumnIndex;
  while (a < int32_t(s.size()) && s[size_t(a)] > 1) a = InsertCoveredCell(a);
  info->FColumnIndex = std::min(a, int32_t(s.size()));
}

// Does the same from a given column in the middle of a row, and returns the next free column
// without storing it.
int32_t TdxTablesImportHelper::CreateCoveredInVerticalMergeCells(int32_t a) {
  const auto& s = TableInfo()->FCellsRowSpanCollection;
  while (a < int32_t(s.size()) && s[size_t(a)] > 1) a = InsertCoveredCell(a);
  return a;
}

int32_t TdxTablesImportHelper::InsertCoveredCell(int32_t a) {
  richedit::Table& table = *Table();
  auto& s = TableInfo()->FCellsRowSpanCollection;
  TableRow& last = *table.Rows.back();
  TableCell& covered = CreateCoveredCell(last);
  TableCellProperties properties = covered.Properties();
  // Climbs from the row above to the cell that starts the merge and takes over its properties,
  // column span included. Continued cells on the way are passed over; a row with no cell at this
  // column ends the search and the new cell keeps its own properties.
  for (int32_t r = int32_t(table.Rows.size()) - 2; r >= 0; --r) {
    TableCell* pattern = table.CellAtGridColumn(*table.Rows[size_t(r)], a);
    if (!pattern) break;
    if (pattern->Properties().VerticalMerging == MergingState::Restart) {
      properties = pattern->Properties();
      break;
    }
  }
  // Set after the copy, which would otherwise mark this cell as the start of another merge.
  properties.SetVerticalMerging(MergingState::Continue);
  covered.SetProperties(properties);
  if (a >= int32_t(s.size())) return a;
  s[size_t(a)] -= 1;
  // The zeros after a column belong to the same cell, so the next cell starts at the next entry
  // that is not 0.
  int32_t j = a + 1;
  while (j < int32_t(s.size()) && s[size_t(j)] == 0) ++j;
  const int32_t span = std::max(1, covered.Properties().ColumnSpan);
  // If the zeros reach further than the copied column span, a filler cell takes up the rest. With
  // a = 1, the next entry at j = 4 and a span of 2, the filler spans 4 - 1 - 2 = 1 column.
  if (j < int32_t(s.size()) && j > a + span) {
    TableCell& filler = CreateCoveredCell(last);
    TableCellProperties fill = filler.Properties();
    fill.SetColumnSpan(j - a - span);
    filler.SetProperties(fill);
  }
  return j;
}

// Expects the new cell to be in the last row already, so the cell before it is the second last
// there or, for a first cell, the last one of the row above. The new cell starts right after that
// one but never past p: with a previous end of 4 and p = 7 it starts at 5. With no previous cell
// the result is p.
int32_t TdxTablesImportHelper::FindStartParagraphIndexForCell(int32_t p) const {
  const richedit::Table& table = *Table();
  const TableRow& last = *table.Rows.back();
  int32_t end = p - 1;
  if (last.Cells.size() == 1) {
    if (table.Rows.size() > 1 && !table.Rows[table.Rows.size() - 2]->Cells.empty())
      end = table.Rows[table.Rows.size() - 2]->Cells.back()->EndParagraphIndex;
  } else if (last.Cells.size() > 1) {
    end = last.Cells[last.Cells.size() - 2]->EndParagraphIndex;
  }
  return std::min(end + 1, p);
}

// Records a cell of r rows and n columns placed at the current column, then moves the column index
// past it and past columns covered from above. The first row is not handled here, as it builds its
// entries through AddCellToSpanCollection.
void TdxTablesImportHelper::UpdateFirstRowSpanCollection(int32_t r, int32_t n) {
  richedit::Table& table = *Table();
  if (table.Rows.size() <= 1) return;
  TdxImportedTableInfo* info = TableInfo();
  auto& s = info->FCellsRowSpanCollection;
  const int32_t i = info->FColumnIndex;
  if (s.empty()) {
    info->FColumnIndex = 0;
    return;
  }
  while (i >= int32_t(s.size())) s.push_back(1);
  // An entry of 2 or more is a merge from above that still runs, so it is not overwritten.
  if (s[size_t(i)] < 2) s[size_t(i)] = r;
  auto zeroFrom = [&](int32_t from) {
    int32_t k = from;
    for (int32_t set = 0; set < n - 1 && k < int32_t(s.size()); ++set, ++k) s[size_t(k)] = 0;
    return k;
  };
  if (i + 1 == int32_t(s.size())) {
    info->FColumnIndex = n > 1 ? zeroFrom(i) : i + 1;
  } else if (s[size_t(i) + 1] < 2) {
    // The next column is free, so the cell claims its further columns with zeros. Entries 1, 1, 1
    // at column 0 with r = 2 and n = 2 become 2, 0, 1 and the index moves to 2.
    info->FColumnIndex = CreateCoveredInVerticalMergeCells(zeroFrom(i + 1));
  } else {
    TableRow& row = *table.Rows.back();
    if (!row.Cells.empty()) {
      TableCell& cell = *row.Cells.back();
      // The next column is still covered from above, so the cell may not spread into it and its
      // column span is cut to 1. With entries 1, 2 at column 0, a cell of 2 columns is cut, column
      // 1 gets a covered cell and the index becomes 2.
      if (table.GridColumnOf(cell) + std::max(1, cell.Properties().ColumnSpan) >= i + 1) {
        TableCellProperties properties = cell.Properties();
        properties.SetColumnSpan(1);
        cell.SetProperties(properties);
      }
    }
    info->FColumnIndex = CreateCoveredInVerticalMergeCells(i + 1);
  }
}

void TdxTablesImportHelper::CloseLastCell() {
  richedit::Table& table = *Table();
  for (auto row = table.Rows.rbegin(); row != table.Rows.rend(); ++row) {
    if ((*row)->Cells.empty()) continue;
    TableCell& cell = *(*row)->Cells.back();
    // The last paragraph is the one the reader is still inserting into, after the table, so the
    // cell ends one before it: with 10 paragraphs it ends at index 8.
    const int32_t end = int32_t(FPieceTable->Paragraphs().size()) - 1 - 1;
    if (cell.EndParagraphIndex == -1 && end > 0) InitializeTableCell(&cell, cell.StartParagraphIndex, end);
    // Reached with the end still unset when the start is -1, since InitializeTableCell then does
    // nothing.
    if (cell.EndParagraphIndex == -1 && end > 0) cell.EndParagraphIndex = end;
    return;
  }
}

void TdxTablesImportHelper::PostProcessTableCells() {
  richedit::Table& table = *Table();
  // Drops cells that never got a paragraph range, leaving the last row alone. Written as r + 1
  // because size() - 1 would wrap around for a table without rows.
  for (size_t r = 0; r + 1 < table.Rows.size(); ++r)
    std::erase_if(table.Rows[r]->Cells, [](const std::unique_ptr<TableCell>& c) {
      return c->StartParagraphIndex == -1 || c->EndParagraphIndex == -1;
    });
}

// Has to follow PostProcessTableCells, which can leave rows with no cells.
void TdxTablesImportHelper::RemoveRowsWithoutCells() { Table()->Normalize(); }

// Brings short rows out to the table's right edge. The last cell grows to the nearest boundary
// that another row has too, and GridAfter covers the rest. If one row has boundaries 0, 2, 4, 6
// and another 0, 3, the second moves its end from 3 to 4 by one more column of span and gets 2
// more in GridAfter, reaching 6.
void TdxTablesImportHelper::FixBrokenCells(richedit::Table& table) {
  // Column boundaries of every row, counted, so that a short row's own end
  // is a valid position only when another row has it too.
  std::map<int32_t, int32_t> positions;
  std::vector<std::vector<int32_t>> rowPositions;
  for (const auto& row : table.Rows) {
    std::vector<int32_t> own{row->Properties().GridBefore};
    for (const auto& cell : row->Cells) own.push_back(own.back() + std::max(1, cell->Properties().ColumnSpan));
    own.push_back(own.back() + row->Properties().GridAfter);
    std::sort(own.begin(), own.end());
    // Each row may count a boundary only once. With GridAfter 0 the row's end is listed twice, and
    // a double count would look like a match in another row.
    own.erase(std::unique(own.begin(), own.end()), own.end());
    for (int32_t p : own) ++positions[p];
    rowPositions.push_back(std::move(own));
  }
  if (positions.empty()) return;
  const int32_t m = positions.rbegin()->first;
  for (size_t r = 0; r < table.Rows.size(); ++r) {
    TableRow& row = *table.Rows[r];
    const int32_t t = rowPositions[r].back();
    if (t >= m || row.Cells.empty()) continue;
    int32_t b = m;
    for (auto it = positions.lower_bound(t); it != positions.end(); ++it) {
      const bool own = std::binary_search(rowPositions[r].begin(), rowPositions[r].end(), it->first);
      // The row's own boundary adds 1 to the count, so it needs a second row; a boundary the row
      // lacks is there because of another row.
      if (it->second > (own ? 1 : 0)) {
        b = it->first;
        break;
      }
    }
    if (t != b) {
      TableCellProperties cellProperties = row.Cells.back()->Properties();
      cellProperties.SetColumnSpan(std::max(1, cellProperties.ColumnSpan) + b - t);
      row.Cells.back()->SetProperties(cellProperties);
    }
    if (m != b) {
      TableRowProperties rowProperties = row.Properties();
      rowProperties.SetGridAfter(rowProperties.GridAfter + m - b);
      row.SetProperties(rowProperties);
    }
  }
  table.Normalize();
}

// Closing comes first, because a cell with no end could be dropped by the next step, and the grid
// is measured only once unusable cells are gone. A table whose first row is missing or has no
// cells is removed from the piece table instead.
void TdxTablesImportHelper::FinalizeTableCreation() {
  richedit::Table& table = *Table();
  if (!table.Rows.empty() && !table.Rows.front()->Cells.empty()) {
    CloseLastCell();
    PostProcessTableCells();
    RemoveRowsWithoutCells();
    FixBrokenCells(table);
    PopTable();
  } else {
    PopTable();
    // The reference outlives the pop, since the stack entry holds only a pointer to the table.
    FPieceTable->RemoveTable(table);
  }
}

void TdxTablesImportHelper::PopTable() {
  if (!FTableStack.empty()) FTableStack.pop_back();
}

// Colours and text ------------------------------------------------------------

namespace {

// Gives the share of pattern colour in thousandths, so that 12.5 percent stays a whole number,
// 125. Patterns without a plain share give -1.
int32_t PatternPerMille(ShadingPattern p) {
  using P = ShadingPattern;
  switch (p) {
    case P::Clear: return 0;
    case P::Pct5: return 50;
    case P::Pct10: return 100;
    case P::Pct12: return 125;
    case P::Pct15: return 150;
    case P::Pct20: return 200;
    case P::Pct25: return 250;
    case P::Pct30: return 300;
    case P::Pct35: return 350;
    case P::Pct37: return 375;
    case P::Pct40: return 400;
    case P::Pct45: return 450;
    case P::Pct50: return 500;
    case P::Pct55: return 550;
    case P::Pct60: return 600;
    case P::Pct62: return 625;
    case P::Pct65: return 650;
    case P::Pct70: return 700;
    case P::Pct75: return 750;
    case P::Pct80: return 800;
    case P::Pct85: return 850;
    case P::Pct87: return 875;
    case P::Pct90: return 900;
    case P::Pct95: return 950;
    case P::Solid: return 1000;
    default: return -1;
  }
}

}  // namespace

Color dxShadingPatternToColor(Color fill, Color pattern, ShadingPattern shading) {
  if (shading == ShadingPattern::Clear || shading == ShadingPattern::Nil) return fill;
  // 0 and white count as no fill colour, white with or without its alpha byte.
  const bool fillEmpty = fill == 0 || fill == 0x00FFFFFFu || fill == 0xFFFFFFFFu;
  const bool patternEmpty = pattern == 0 || pattern == 0x00FFFFFFu;
  const int32_t share = PatternPerMille(shading);
  if (fillEmpty && patternEmpty && share >= 0) {
    // With no colours given, the pattern is black on white and its share darkens the grey: 25
    // percent gives 750 * 255 / 1000 = 191, so 0xFFBFBFBF, and solid gives black.
    const uint32_t grey = uint32_t((1000 - share) * 255 / 1000);
    return 0xFF000000u | (grey << 16) | (grey << 8) | grey;
  }
  // Once a real colour is involved nothing is blended: solid shows the pattern colour and the
  // other patterns show the fill.
  return shading == ShadingPattern::Solid ? pattern : fill;
}

std::u16string dxRemoveInvalidXmlChars(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text)
    if (c >= 0x20) out += c;
  return out;
}
