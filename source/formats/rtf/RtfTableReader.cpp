/*
 * Gathers the tables of an RTF text while it is being read and hands them to the converter when
 * InsertTables runs. Paragraph, cell and row ends go to the reader's current state; the no-table
 * state ignores them, rejects them or switches to the table state, which drives the table, row and
 * cell controllers. Definition keywords meanwhile fill property sets on the reader, and a row end
 * binds those sets to the row's cells. Entering a nested table pushes the outer table and its sets
 * on a stack, and leaving it restores them. The reader owns all tables, rows and cells; everything
 * else links them by plain pointers.
 */
#include "formats/rtf/RtfTableReader.h"

#include "formats/rtf/RtfImporter.h"
#include "formats/rtf/RtfTableConverter.h"

#include <algorithm>

using namespace richedit;

// Property sets --------------------------------------------------------------------

namespace {

// Maps a side to its index in FUseMargin. Any member other than the three tested falls into slot
// 3, so a further side would need its own case and a larger array.
int MarginSlot(WidthUnit CellMargins::*side) {
  if (side == &CellMargins::Left) return 0;
  if (side == &CellMargins::Right) return 1;
  if (side == &CellMargins::Top) return 2;
  return 3;
}

}  // namespace

// Margins are stored as one value, so a single side is changed in a copy and written back to keep
// the other three. The flag per side is needed because the stored value can't tell which side was
// set.
void TdxRtfTableProperties::SetMargin(WidthUnit richedit::CellMargins::*side, const WidthUnit& value) {
  richedit::CellMargins margins = CellMargins;
  margins.*side = value;
  SetCellMargins(margins);
  FUseMargin[MarginSlot(side)] = true;
}

bool TdxRtfTableProperties::UseMargin(WidthUnit richedit::CellMargins::*side) const {
  return FUseMargin[MarginSlot(side)];
}

// TableLayout counts only when it is Autofit. TableStyleIndex is not tested here, which is why
// AssignRowProperties copies it separately.
bool TdxRtfTableProperties::IsChanged() const {
  return UseHalfSpace || FUseMargin[0] || FUseMargin[1] || FUseMargin[2] || FUseMargin[3] || UseCellSpacing() ||
         UseIsTableOverlap() || UsePreferredWidth() || UseTableIndent() || UseTableLook() ||
         UseTableStyleColBandSize() || UseTableStyleRowBandSize() || TableLayout == TableLayoutType::Autofit ||
         UseBottomBorder() || UseInsideHorizontalBorder() || UseInsideVerticalBorder() || UseLeftBorder() ||
         UseRightBorder() || UseTopBorder();
}

TdxRtfTableRowProperties::TdxRtfTableRowProperties() {
  FloatingPosition.HorizontalAnchor = rtf_table_position::kHorizontalAnchorColumn;
}

// Rounds to the nearest multiple of the grid step, with ties going to the even multiple. The
// quotient is rounded down for negative values too, so rest is never negative. With a step of 10,
// 25 gives quotient 2 and rest 5 and stays at 20, 35 goes from 3 to 4 and gives 40, and -25 goes
// from -3 to -2 and gives -20. The 64-bit arithmetic lets INT32_MIN be negated; a clamped result
// may lie off the grid.
int32_t dxRtfRoundToGrid(int32_t value) {
  constexpr int64_t kStep = kRtfTableGridStep;
  const int64_t v = value;
  int64_t quotient = v >= 0 ? v / kStep : -((-v + kStep - 1) / kStep);
  const int64_t rest = v - quotient * kStep;
  if (rest > kStep / 2 || (rest == kStep / 2 && quotient % 2 != 0)) ++quotient;
  return int32_t(std::clamp<int64_t>(quotient * kStep, INT32_MIN, INT32_MAX));
}

// A cell whose row has not ended yet has no definition and reads as a default set. That set is
// static, so the returned reference stays valid.
const TdxRtfTableCellProperties& TdxRtfTableCell::Properties() const {
  static const TdxRtfTableCellProperties kEmpty;
  return FDefinition ? *FDefinition : kEmpty;
}

// The definition must not be null. It may be shared between cells and is read-only here; Right and
// PreferredWidth are copied so that the cell has its own values.
void TdxRtfTableCell::SetDefinition(std::shared_ptr<const TdxRtfTableCellProperties> definition) {
  FDefinition = std::move(definition);
  Right = FDefinition->Right;
  PreferredWidth = FDefinition->PreferredWidth;
}

int32_t TdxRtfTableRow::Right() const { return Cells.empty() ? 0 : Cells.back()->ActualRight(); }

// Outermost tables have level 1, and a table inside a cell of a level 2 table has level 3. The
// level is worked out only here; moving a table to another cell of the same row keeps it correct.
TdxRtfTable::TdxRtfTable(TdxRtfTableCell* parentCell)
    : ParentCell(parentCell), FNestingLevel(parentCell ? parentCell->Row->Table->NestingLevel() + 1 : 1) {}

// Cells, rows and tables -------------------------------------------------------------

void TdxRtfTableCellController::StartNewCell() {
  TdxRtfTableRow* row = FRowController->CurrentRow;
  // The new cell knows its row, but the row doesn't list it until FinishCell. A cell opened after
  // the last cell mark therefore leaves no trace in the row.
  CurrentCell = row ? &FRowController->TableController().Reader().NewCell(*row) : nullptr;
}

// A paragraph in a nested table also lies in every cell around it, so the walk goes outwards
// through the parent cells. A negative start means not set yet. If a cell has paragraph 3 and then
// a nested cell with 4 and 5, the nested cell spans 4 to 5 and the outer one 3 to 5.
void TdxRtfTableCellController::SetParagraphIndex(int32_t paragraphIndex) {
  for (TdxRtfTableCell* cell = CurrentCell; cell; cell = cell->Row->Table->ParentCell) {
    if (cell->StartParagraphIndex < 0) cell->StartParagraphIndex = paragraphIndex;
    cell->EndParagraphIndex = paragraphIndex;
  }
}

void TdxRtfTableCellController::FinishCell() {
  TdxRtfTableCell* cell = CurrentCell;
  if (!cell) return;
  std::vector<TdxRtfTableCell*>& cells = cell->Row->Cells;
  // FinishTable adds the cell around a nested table early, and PopParentTable makes it current
  // again, so its own cell mark arrives here a second time.
  if (!cells.empty() && cells.back() == cell) return;
  cell->Index = int32_t(cells.size());
  cells.push_back(cell);
}

// True for a cell that has content but no place in its row yet; Index stays negative until
// FinishCell sets it.
bool TdxRtfTableCellController::IsCurrentCellNotComplete() const {
  const TdxRtfTableCell* cell = CurrentCell;
  return cell && cell->Index < 0 && !cell->IsEmpty();
}

void TdxRtfTableRowController::StartNewRow() {
  TdxRtfTable* table = FTableController->CurrentTable;
  CurrentRow = table ? &FTableController->Reader().NewRow(*table) : nullptr;
  CellController.StartNewCell();
}

void TdxRtfTableRowController::AddCurrentRow() {
  TdxRtfTableRow* row = CurrentRow;
  if (!row) return;
  std::vector<TdxRtfTableRow*>& rows = row->Table->Rows;
  // A row that holds a nested table was already added by FinishTable, so its row end must not add
  // it twice.
  if (!rows.empty() && rows.back() == row) return;
  row->Index = int32_t(rows.size());
  rows.push_back(row);
}

void TdxRtfTableRowController::FinishRow() {
  // The row has to be added first: AssignCellProperties uses its Index to find the row above.
  AddCurrentRow();
  AssignRowProperties();
}

void TdxRtfTableRowController::AssignRowProperties() {
  TdxRtfTableRow* row = CurrentRow;
  if (!row) return;
  TdxRtfTableReader& reader = FTableController->Reader();
  TdxRtfTable& table = *row->Table;
  // The first row definition that sets a table-level property gives the table's.
  if (!table.Properties.IsChanged()) table.Properties = reader.TableProperties();
  // Taken from every row, so the last row's style index is the one the table keeps.
  table.Properties.TableStyleIndex = reader.TableProperties().TableStyleIndex;
  row->Properties = reader.RowProperties();
  row->Left = reader.RowProperties().Left;
  AssignCellProperties();
}

void TdxRtfTableRowController::AssignCellProperties() {
  TdxRtfTableReader& reader = FTableController->Reader();
  const auto& sets = reader.CellPropertiesCollection();
  // A row end without any cell definition is invalid. The check also guarantees at least one set,
  // which the joining below relies on to leave at least one cell.
  if (sets.empty()) TdxRtfImporter::ThrowInvalidRtfFile();
  std::vector<TdxRtfTableCell*>& cells = CurrentRow->Cells;
  // More cells than definitions.  Empty cells at the end join the cell
  // before them (some writers close a row that holds a nested table with one
  // cell mark too many); beyond those, the first cells join the next one.
  const richedit::PieceTable& story = reader.Importer().PieceTable();
  // Empty means exactly one paragraph, already present in the story and made of a single run, and
  // no nested table. A cell without any paragraph doesn't count as empty.
  auto isEmptyCell = [&](const TdxRtfTableCell& cell) {
    if (cell.StartParagraphIndex < 0 || cell.StartParagraphIndex != cell.EndParagraphIndex ||
        cell.EndParagraphIndex >= int32_t(story.Paragraphs().size()) || reader.ParentCellMap().count(&cell))
      return false;
    const richedit::Paragraph& paragraph = story.Paragraphs()[size_t(cell.EndParagraphIndex)];
    return paragraph.FirstRunIndex == paragraph.LastRunIndex;
  };
  while (cells.size() > sets.size() && cells.size() > 1 && isEmptyCell(*cells.back())) {
    // The cell before takes over the dropped cell's last paragraph, so that no paragraph between
    // the cells falls out of the table.
    cells[cells.size() - 2]->EndParagraphIndex = cells.back()->EndParagraphIndex;
    cells.pop_back();
  }
  // With 5 cells and 3 sets the surplus is 2: cells 0 and 1 join cell 2, and the remaining three
  // cells match the three sets. As there is at least one set, the surplus is smaller than the cell
  // count and cells[surplus] exists.
  size_t surplus = cells.size() > sets.size() ? cells.size() - sets.size() : 0;
  if (surplus > 0) {
    TdxRtfTableCell* kept = cells[surplus];
    for (size_t i = 0; i < surplus; ++i) {
      TdxRtfTableCell* joined = cells[i];
      // A negative start belongs to a cell without paragraphs and must not win as the smallest
      // index.
      if (joined->StartParagraphIndex >= 0 &&
          (kept->StartParagraphIndex < 0 || joined->StartParagraphIndex < kept->StartParagraphIndex))
        kept->StartParagraphIndex = joined->StartParagraphIndex;
      if (kept->EndParagraphIndex < joined->EndParagraphIndex) kept->EndParagraphIndex = joined->EndParagraphIndex;
      // Tables nested in a joined cell are nested in the cell that holds its text now.
      auto nested = reader.ParentCellMap().find(joined);
      if (nested != reader.ParentCellMap().end()) {
        std::vector<TdxRtfTable*> moved = std::move(nested->second);
        reader.ParentCellMap().erase(nested);
        // The joined cell leaves the row, so its tables must point to the kept cell; otherwise
        // SetParagraphIndex and the nesting would go on using a cell the row no longer lists.
        for (TdxRtfTable* table : moved) table->ParentCell = kept;
        auto& target = reader.ParentCellMap()[kept];
        target.insert(target.begin(), moved.begin(), moved.end());
      }
    }
    cells.erase(cells.begin(), cells.begin() + std::ptrdiff_t(surplus));
    // Erasing at the front shifts the cells, so the indexes given by FinishCell no longer fit:
    // after a surplus of 2, the old cell 2 becomes cell 0.
    for (size_t i = 0; i < cells.size(); ++i) cells[i]->Index = int32_t(i);
  }
  // Rows usually repeat the definition before them: equal cell sets are kept once.
  const TdxRtfTableRow* previous =
      CurrentRow->Index > 0 ? CurrentRow->Table->Rows[size_t(CurrentRow->Index) - 1] : nullptr;
  // There are at most as many cells as sets by now, so sets[i] is in range. Sets beyond the last
  // cell stay unused.
  for (size_t i = 0; i < cells.size(); ++i) {
    const TdxRtfTableCell* above = previous && i < previous->Cells.size() ? previous->Cells[i] : nullptr;
    if (above && above->Definition() && *above->Definition() == *sets[i])
      cells[i]->SetDefinition(above->Definition());
    else
      cells[i]->SetDefinition(sets[i]);
  }
}

// A row that was merely opened, with no cells and no content, doesn't count. StartNewRow leaves
// such a row after each row end.
bool TdxRtfTableRowController::IsCurrentRowNotComplete() const {
  const TdxRtfTableRow* row = CurrentRow;
  return row && row->Index < 0 && (!row->Cells.empty() || CellController.IsCurrentCellNotComplete());
}

// True for a row that is already in its table though it may still be open, as after the return
// from a nested table.
bool TdxRtfTableRowController::IsCurrentRowValid() const {
  const TdxRtfTableRow* row = CurrentRow;
  return row && row->Index >= 0 && !row->Cells.empty();
}

void TdxRtfTableRowController::Reset() {
  CurrentRow = nullptr;
  CellController.CurrentCell = nullptr;
}

void TdxRtfTableController::StartNewTable() {
  // The cell that is current now becomes the parent, so it must be read before StartNewRow
  // replaces it. Without a current cell the table is an outermost one.
  TdxRtfTableCell* parent = RowController.CellController.CurrentCell;
  TdxRtfTable& table = FReader->NewTable(parent);
  if (parent) FReader->ParentCellMap()[parent].push_back(&table);
  FReader->MutableTables().push_back(&table);
  CurrentTable = &table;
  RowController.StartNewRow();
}

void TdxRtfTableController::Reset() {
  CurrentTable = nullptr;
  RowController.Reset();
}

// Puts the open cell and row into the table so that PopParentTable can find them again as the last
// ones. The row gets its properties later, from FinishRow at its own end.
void TdxRtfTableController::FinishTable() {
  RowController.CellController.FinishCell();
  RowController.AddCurrentRow();
}

void TdxRtfTableController::ChangeTable(int32_t nestingLevel) {
  if (!CurrentTable) return;
  const int32_t difference = nestingLevel - CurrentTable->NestingLevel();
  if (difference > 0) {
    // Goes down one level at a time, since each new table needs a cell of the level above as its
    // parent. From level 1 to 3, this saves the level 1 table, opens one at level 2, saves that
    // and opens one at level 3.
    for (int32_t i = 0; i < difference; ++i) {
      FinishTable();
      FReader->TableStack().push_back(FReader->SaveState(*CurrentTable));
      StartNewTable();
    }
  } else if (difference < 0) {
    PopParentTable(-difference);
  }
}

void TdxRtfTableController::PopParentTable(int32_t count) {
  std::vector<TdxRtfTableState>& stack = FReader->TableStack();
  // An outermost table has nothing saved. A request for level 0 from level 1 therefore keeps the
  // current table, and the paragraph goes to its current cell.
  if (stack.empty()) return;
  TdxRtfTableState state;
  // Only the last state popped is restored. From level 3 to 1, the level 2 state is taken off and
  // dropped, and the level 1 state takes effect.
  for (int32_t i = 0; i < count && !stack.empty(); ++i) {
    state = std::move(stack.back());
    stack.pop_back();
  }
  CurrentTable = state.Table;
  FReader->RestoreState(state);
  TdxRtfTableRow* row = CurrentTable->Rows.empty() ? nullptr : CurrentTable->Rows.back();
  if (!row) {
    RowController.StartNewRow();
    return;
  }
  // FinishTable listed this row and cell before the nested table began, so the last ones are those
  // that hold it, and text after the nested table goes on in the same cell.
  RowController.CurrentRow = row;
  RowController.CellController.CurrentCell = row->Cells.empty() ? nullptr : row->Cells.back();
  if (!RowController.CellController.CurrentCell) RowController.CellController.StartNewCell();
}

// States ---------------------------------------------------------------------------------

namespace {

void EnterTableState(TdxRtfTableReader& reader) {
  reader.ChangeState(std::make_unique<TdxTableRtfTableManagerState>(reader));
}

}  // namespace

void TdxNoTableRtfTableReaderState::OnStartNestedTableProperties() { TdxRtfImporter::ThrowInvalidRtfFile(); }

// Paragraphs outside tables are ignored. The first one in a table switches the state and is then
// passed to the new state, which would otherwise miss it.
void TdxNoTableRtfTableReaderState::OnEndParagraph(const TdxRtfParagraphFormattingInfo& info) {
  if (!info.InTableParagraph) return;
  TdxRtfTableReader& reader = Reader();
  EnterTableState(reader);
  reader.State().OnEndParagraph(info);
}

void TdxNoTableRtfTableReaderState::OnEndRow() { TdxRtfImporter::ThrowInvalidRtfFile(); }

// A cell mark opens a table even if no paragraph was flagged as being in one before it.
void TdxNoTableRtfTableReaderState::OnEndCell() {
  TdxRtfTableReader& reader = Reader();
  EnterTableState(reader);
  reader.State().OnEndCell();
}

void TdxNoTableRtfTableReaderState::OnEndNestedRow() { TdxRtfImporter::ThrowInvalidRtfFile(); }

void TdxNoTableRtfTableReaderState::OnEndNestedCell() {
  TdxRtfTableReader& reader = Reader();
  EnterTableState(reader);
  reader.State().OnEndNestedCell();
}

// Creating the state already opens a table with its first row and cell, so the event that caused
// the switch can be handled at once.
TdxTableRtfTableManagerState::TdxTableRtfTableManagerState(TdxRtfTableReader& reader)
    : TdxRtfTableReaderStateBase(reader) {
  reader.TableController().StartNewTable();
}

// The row is open if it isn't in the table yet but has content, or if it is in the table with
// fewer cells than defined, such as 2 cells for 3 sets after a nested table.
bool TdxTableRtfTableManagerState::IsRowIncomplete() const {
  const TdxRtfTableRowController& rows = Reader().TableController().RowController;
  return rows.IsCurrentRowNotComplete() ||
         (rows.IsCurrentRowValid() && rows.CurrentRow->Cells.size() < Reader().CellPropertiesCollection().size());
}

// A paragraph without the table flag still belongs to the table while it has a nesting level or
// the row is open. Otherwise the table has ended; it stays in the reader's list for InsertTables.
void TdxTableRtfTableManagerState::OnEndParagraph(const TdxRtfParagraphFormattingInfo& info) {
  if (info.InTableParagraph || info.NestingLevel > 0 || IsRowIncomplete()) {
    ProcessParagraph(info.NestingLevel);
  } else {
    RemoveEmptyRows();
    Reader().ResetState();
  }
}

void TdxTableRtfTableManagerState::OnEndRow() {
  const TdxRtfTable* table = Reader().TableController().CurrentTable;
  if (table && table->NestingLevel() > 1) TdxRtfImporter::ThrowInvalidRtfFile();
  EndRow();
}

void TdxTableRtfTableManagerState::OnEndNestedRow() {
  const TdxRtfTable* table = Reader().TableController().CurrentTable;
  if (!table || table->NestingLevel() == 1) TdxRtfImporter::ThrowInvalidRtfFile();
  EndRow();
}

// A plain cell mark belongs to level 1, so any nested table still open is left first.
void TdxTableRtfTableManagerState::OnEndCell() { EndCell(1); }

void TdxTableRtfTableManagerState::OnEndNestedCell() {
  EndCell(Reader().Importer().Position().ParagraphFormattingInfo().NestingLevel);
}

void TdxTableRtfTableManagerState::OnTableRowDefaults() {
  // Defaults read within nested table properties belong to the nested row, so they must not lead
  // back to level 1.
  if (Reader().IsNestedTableProperetiesReading) return;
  TdxRtfTableController& controller = Reader().TableController();
  if (controller.CurrentTable && controller.CurrentTable->NestingLevel() > 1) controller.ChangeTable(1);
}

void TdxTableRtfTableManagerState::RemoveEmptyRows() {
  TdxRtfTable* table = Reader().TableController().CurrentTable;
  if (!table) return;
  while (!table->Rows.empty() && table->Rows.back()->Cells.empty()) table->Rows.pop_back();
  // A table left without rows is taken off the list and won't be converted; the object itself
  // stays with the reader.
  if (table->Rows.empty()) std::erase(Reader().MutableTables(), table);
}

void TdxTableRtfTableManagerState::ProcessParagraph(int32_t nestingLevel) {
  TdxRtfTableController& controller = Reader().TableController();
  // The table must be changed before the paragraph is recorded, or the paragraph would go to a
  // cell of the wrong level.
  if (controller.CurrentTable && nestingLevel != controller.CurrentTable->NestingLevel())
    controller.ChangeTable(nestingLevel);
  controller.RowController.CellController.SetParagraphIndex(Reader().Importer().Position().ParagraphIndex());
}

void TdxTableRtfTableManagerState::EndCell(int32_t nestingLevel) {
  ProcessParagraph(nestingLevel);
  TdxRtfTableCellController& cells = Reader().TableController().RowController.CellController;
  cells.FinishCell();
  cells.StartNewCell();
}

void TdxTableRtfTableManagerState::EndRow() {
  TdxRtfTableRowController& rows = Reader().TableController().RowController;
  rows.FinishRow();
  // The next row is opened before it is known whether one follows. It joins the table only when it
  // is finished or a nested table starts in it.
  rows.StartNewRow();
}

// Reader -------------------------------------------------------------------------------------

TdxRtfTableReader::TdxRtfTableReader(TdxRtfImporter& importer)
    : FImporter(&importer),
      FState(std::make_unique<TdxNoTableRtfTableReaderState>(*this)),
      FTableController(std::make_unique<TdxRtfTableController>(*this)),
      FCellPropertiesCollection(std::make_shared<std::vector<std::shared_ptr<TdxRtfTableCellProperties>>>()) {}

TdxRtfTableReader::~TdxRtfTableReader() = default;

void TdxRtfTableReader::ChangeState(std::unique_ptr<TdxRtfTableReaderStateBase> state) {
  // The state that asked for the change may still be running.
  FRetiredState = std::move(FState);
  // Just one retired state is kept. A state method that causes two changes must not touch its own
  // members afterwards.
  FState = std::move(state);
}

TdxRtfTableProperties& TdxRtfTableReader::TableProperties() {
  if (!FTableProperties) FTableProperties = std::make_shared<TdxRtfTableProperties>();
  return *FTableProperties;
}

TdxRtfTableRowProperties& TdxRtfTableReader::RowProperties() {
  if (!FRowProperties) FRowProperties = std::make_shared<TdxRtfTableRowProperties>();
  return *FRowProperties;
}

TdxRtfTableCellProperties& TdxRtfTableReader::CellProperties() {
  if (!FCellProperties) FCellProperties = std::make_shared<TdxRtfTableCellProperties>();
  return *FCellProperties;
}

void TdxRtfTableReader::ResetProperties() {
  FCellPropertiesReplaceLast = false;
  FTableProperties.reset();
  FRowProperties.reset();
  // New objects are made instead of clearing the old ones, because saved table states may share
  // them.
  FCellPropertiesCollection = std::make_shared<std::vector<std::shared_ptr<TdxRtfTableCellProperties>>>();
  FCellProperties.reset();
  ProcessedBorder = nullptr;
}

void TdxRtfTableReader::OnTableRowDefaults() {
  // The state goes first: it may return to level 1 and restore the outer table's sets, which the
  // reset then replaces for the new row.
  FState->OnTableRowDefaults();
  ResetProperties();
}

// Closes the set that the preceding cell keywords filled. CellProperties() creates the set if
// there were none, so no null is stored. After a return from a nested table the first call
// replaces the last set, and later calls append again.
void TdxRtfTableReader::OnCellxProperty(int32_t value) {
  CellProperties().Right = value;
  auto& sets = *FCellPropertiesCollection;
  if (FCellPropertiesReplaceLast && !sets.empty())
    sets.back() = FCellProperties;
  else
    sets.push_back(FCellProperties);
  FCellPropertiesReplaceLast = false;
  FCellProperties.reset();
  ProcessedBorder = nullptr;
}

void TdxRtfTableReader::OnEndParagraph() { FState->OnEndParagraph(FImporter->Position().ParagraphFormattingInfo()); }

void TdxRtfTableReader::OnEndCell() { FState->OnEndCell(); }

void TdxRtfTableReader::OnEndNestedCell() { FState->OnEndNestedCell(); }

void TdxRtfTableReader::OnEndRow() { FState->OnEndRow(); }

void TdxRtfTableReader::OnEndNestedRow() {
  IsNestedTableProperetiesReading = false;
  FState->OnEndNestedRow();
}

void TdxRtfTableReader::OnStartNestedTableProperties() {
  IsNestedTableProperetiesReading = true;
  FState->OnStartNestedTableProperties();
}

void TdxRtfTableReader::ResetState() {
  ChangeState(std::make_unique<TdxNoTableRtfTableReaderState>(*this));
  // This also clears the current cell, so the next table gets no parent and starts at level 1.
  FTableController->Reset();
  // The tables around a nested table that ended here are done with too.
  FTableStack.clear();
}

void TdxRtfTableReader::InsertTables() {
  if (FTables.empty()) return;
  richedit::DocumentModel& model = FImporter->DocumentModel();
  // If tables are not allowed, the collected ones are dropped without conversion.
  if (model.DocumentCapabilities.TablesAllowed) {
    TdxRtfTableConverter converter(*this, FImporter->PieceTable());
    converter.ConvertTables(FTables, FImporter->Options().CopySingleCellAsText);
  }
  FTables.clear();
  FParentCellMap.clear();
  FTableStack.clear();
  FTableController->Reset();
  // The objects are freed last, after the lists, the map and the controllers that point to them
  // have been cleared.
  FOwnedCells.clear();
  FOwnedRows.clear();
  FOwnedTables.clear();
}

TdxRtfTable& TdxRtfTableReader::NewTable(TdxRtfTableCell* parentCell) {
  // Each object is allocated on its own, so pointers to it stay valid when the vector grows.
  FOwnedTables.push_back(std::make_unique<TdxRtfTable>(parentCell));
  return *FOwnedTables.back();
}

TdxRtfTableRow& TdxRtfTableReader::NewRow(TdxRtfTable& table) {
  FOwnedRows.push_back(std::make_unique<TdxRtfTableRow>(table));
  return *FOwnedRows.back();
}

TdxRtfTableCell& TdxRtfTableReader::NewCell(TdxRtfTableRow& row) {
  FOwnedCells.push_back(std::make_unique<TdxRtfTableCell>(row));
  return *FOwnedCells.back();
}

TdxRtfTableState TdxRtfTableReader::SaveState(TdxRtfTable& table) {
  // Both calls create a missing set, so the saved state holds no null for them. The reader shares
  // the saved sets until ResetProperties gives it new ones.
  TableProperties();
  RowProperties();
  return {&table, FTableProperties, FRowProperties, FCellPropertiesCollection};
}

void TdxRtfTableReader::RestoreState(const TdxRtfTableState& state) {
  FTableProperties = state.TableProperties;
  FRowProperties = state.RowProperties;
  FCellPropertiesCollection = state.CellPropertiesCollection;
  // The last set becomes current again; cells share it, so the keywords change a copy.
  FCellPropertiesReplaceLast = !FCellPropertiesCollection->empty();
  // If no further cell definition follows, the copy is never stored and the collection stays as it
  // was saved.
  FCellProperties = FCellPropertiesReplaceLast
                        ? std::make_shared<TdxRtfTableCellProperties>(*FCellPropertiesCollection->back())
                        : nullptr;
  // A border chosen in the nested table's definition is not this table's.
  ProcessedBorder = nullptr;
}
