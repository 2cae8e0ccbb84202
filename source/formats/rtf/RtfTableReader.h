// The table collector of one piece table.  RTF has no table object: the
// text goes into the piece table as ordinary paragraphs, and the reader
// records which paragraphs belong to which cell, row and table, with the row
// definitions ("trowd" ... "cellx") in force when each row ends.  At the end
// of the piece table the converter turns what it collected into model tables.
#pragma once

#include "components/richedit/model/DocumentModel.h"

#include <map>
#include <memory>
#include <vector>

class TdxRtfImporter;
class TdxRtfParagraphFormattingInfo;
class TdxRtfTable;
class TdxRtfTableRow;
class TdxRtfTableCell;
class TdxRtfTableReader;

// The deepest table nesting the reader follows ("itap" beyond it counts as it).
inline constexpr int32_t kRtfMaxTableNestingLevel = 64;

// Table-level properties of a row definition.
class TdxRtfTableProperties : public richedit::TableProperties {
 public:
  TdxRtfTableProperties() { SetTableLayout(richedit::TableLayoutType::Fixed); }
  // True once a keyword set any table-level property.
  bool IsChanged() const;
  void SetMargin(richedit::WidthUnit richedit::CellMargins::*side, const richedit::WidthUnit& value);
  const richedit::WidthUnit& Margin(richedit::WidthUnit richedit::CellMargins::*side) const { return CellMargins.*side; }
  bool UseMargin(richedit::WidthUnit richedit::CellMargins::*side) const;

  int32_t TableStyleIndex = 0;
  int32_t HalfSpace = 0;
  bool UseHalfSpace = false;

 private:
  // The model keeps one flag for all four cell margins; the reader needs each.
  bool FUseMargin[4] = {false, false, false, false};
};

class TdxRtfTableRowProperties : public richedit::TableRowProperties {
 public:
  TdxRtfTableRowProperties();
  int32_t Left = 0;
  richedit::TableFloatingPosition FloatingPosition;
};

class TdxRtfTableCellProperties : public richedit::TableCellProperties {
 public:
  bool operator==(const TdxRtfTableCellProperties&) const = default;
  int32_t Right = 0;
  // The model cell has no horizontal merge; the converter carries it out.
  richedit::MergingState HorizontalMerging = richedit::MergingState::None;
};

// Cell edges and the table left are rounded to the nearest multiple of
// kRtfTableGridStep twips, half-way values to the even multiple.
inline constexpr int32_t kRtfTableGridStep = 120;
int32_t dxRtfRoundToGrid(int32_t value);

class TdxRtfTableCell {
 public:
  explicit TdxRtfTableCell(TdxRtfTableRow& row) : Row(&row) {}
  int32_t ActualRight() const { return dxRtfRoundToGrid(Right); }
  bool IsEmpty() const { return StartParagraphIndex < 0 || EndParagraphIndex < 0; }
  // The cell's definition, or an empty one before the row ended.
  const TdxRtfTableCellProperties& Properties() const;
  const std::shared_ptr<const TdxRtfTableCellProperties>& Definition() const { return FDefinition; }
  void SetDefinition(std::shared_ptr<const TdxRtfTableCellProperties> definition);

  TdxRtfTableRow* Row;
  int32_t Right = 0;
  int32_t StartParagraphIndex = -1, EndParagraphIndex = -1;
  int32_t Index = -1;
  // What the converter works out: the span, and the width where the definition gives none.
  int32_t ColumnSpan = 1;
  richedit::WidthUnit PreferredWidth;

 private:
  // Shared with the row definition it came from, which no keyword changes any more.
  std::shared_ptr<const TdxRtfTableCellProperties> FDefinition;
};

class TdxRtfTableRow {
 public:
  explicit TdxRtfTableRow(TdxRtfTable& table) : Table(&table) {}
  int32_t ActualLeft() const { return dxRtfRoundToGrid(Left); }
  int32_t Right() const;

  TdxRtfTable* Table;
  std::vector<TdxRtfTableCell*> Cells;
  int32_t Left = 0, Offset = 0;
  int32_t Index = -1;
  TdxRtfTableRowProperties Properties;
};

class TdxRtfTable {
 public:
  TdxRtfTable(TdxRtfTableCell* parentCell);
  // 1 for a top-level table, one more for each table above.
  int32_t NestingLevel() const { return FNestingLevel; }

  TdxRtfTableProperties Properties;
  std::vector<TdxRtfTableRow*> Rows;
  TdxRtfTableCell* ParentCell;
  int32_t Indent = 0;

 private:
  int32_t FNestingLevel;
};

// What a nested table saves of the table around it.
struct TdxRtfTableState {
  TdxRtfTable* Table;
  std::shared_ptr<TdxRtfTableProperties> TableProperties;
  std::shared_ptr<TdxRtfTableRowProperties> RowProperties;
  std::shared_ptr<std::vector<std::shared_ptr<TdxRtfTableCellProperties>>> CellPropertiesCollection;
};

class TdxRtfTableController;
class TdxRtfTableRowController;

class TdxRtfTableCellController {
 public:
  explicit TdxRtfTableCellController(TdxRtfTableRowController& rowController) : FRowController(&rowController) {}
  TdxRtfTableCell* CurrentCell = nullptr;
  void StartNewCell();
  // The cell, and every cell its table is nested in, covers the paragraph.
  void SetParagraphIndex(int32_t paragraphIndex);
  void FinishCell();
  bool IsCurrentCellNotComplete() const;

 private:
  TdxRtfTableRowController* FRowController;
};

class TdxRtfTableRowController {
 public:
  explicit TdxRtfTableRowController(TdxRtfTableController& tableController)
      : FTableController(&tableController), CellController(*this) {}
  TdxRtfTableController& TableController() const { return *FTableController; }
  void StartNewRow();
  void FinishRow();
  void AddCurrentRow();
  bool IsCurrentRowNotComplete() const;
  bool IsCurrentRowValid() const;
  void Reset();

  TdxRtfTableRow* CurrentRow = nullptr;

 private:
  void AssignRowProperties();
  void AssignCellProperties();
  TdxRtfTableController* FTableController;

 public:
  TdxRtfTableCellController CellController;
};

class TdxRtfTableController {
 public:
  explicit TdxRtfTableController(TdxRtfTableReader& reader) : FReader(&reader), RowController(*this) {}
  TdxRtfTableReader& Reader() const { return *FReader; }
  void StartNewTable();
  void Reset();
  // Moves to the table at a nesting level: nested tables start, or the
  // tables around come back with their row definitions.
  void ChangeTable(int32_t nestingLevel);

  TdxRtfTable* CurrentTable = nullptr;

 private:
  void FinishTable();
  void PopParentTable(int32_t count);
  TdxRtfTableReader* FReader;

 public:
  TdxRtfTableRowController RowController;
};

class TdxRtfTableReaderStateBase {
 public:
  explicit TdxRtfTableReaderStateBase(TdxRtfTableReader& reader) : FReader(&reader) {}
  virtual ~TdxRtfTableReaderStateBase() = default;
  virtual void OnStartNestedTableProperties() = 0;
  virtual void OnEndParagraph(const TdxRtfParagraphFormattingInfo& info) = 0;
  virtual void OnEndRow() = 0;
  virtual void OnEndCell() = 0;
  virtual void OnEndNestedRow() = 0;
  virtual void OnEndNestedCell() = 0;
  virtual void OnTableRowDefaults() = 0;

 protected:
  TdxRtfTableReader& Reader() const { return *FReader; }

 private:
  TdxRtfTableReader* FReader;
};

class TdxNoTableRtfTableReaderState : public TdxRtfTableReaderStateBase {
 public:
  using TdxRtfTableReaderStateBase::TdxRtfTableReaderStateBase;
  void OnStartNestedTableProperties() override;
  void OnEndParagraph(const TdxRtfParagraphFormattingInfo& info) override;
  void OnEndRow() override;
  void OnEndCell() override;
  void OnEndNestedRow() override;
  void OnEndNestedCell() override;
  void OnTableRowDefaults() override {}
};

class TdxTableRtfTableManagerState : public TdxRtfTableReaderStateBase {
 public:
  // Starts a new table.
  explicit TdxTableRtfTableManagerState(TdxRtfTableReader& reader);
  void OnStartNestedTableProperties() override {}
  void OnEndParagraph(const TdxRtfParagraphFormattingInfo& info) override;
  void OnEndRow() override;
  void OnEndCell() override;
  void OnEndNestedRow() override;
  void OnEndNestedCell() override;
  void OnTableRowDefaults() override;

 private:
  void RemoveEmptyRows();
  void ProcessParagraph(int32_t nestingLevel);
  void EndRow();
  void EndCell(int32_t nestingLevel);
  bool IsRowIncomplete() const;
};

class TdxRtfTableReader {
 public:
  explicit TdxRtfTableReader(TdxRtfImporter& importer);
  ~TdxRtfTableReader();
  TdxRtfTableReader(const TdxRtfTableReader&) = delete;
  TdxRtfTableReader& operator=(const TdxRtfTableReader&) = delete;

  TdxRtfImporter& Importer() const { return *FImporter; }

  // Keyword events.
  void OnTableRowDefaults();
  void OnCellxProperty(int32_t value);
  void OnEndParagraph();
  void OnEndCell();
  void OnEndNestedCell();
  void OnEndRow();
  void OnEndNestedRow();
  void OnStartNestedTableProperties();
  // Converts the collected tables into model tables and forgets them.
  void InsertTables();
  // Back to no table; a table still open ends without its open row.
  void ResetState();
  void ChangeState(std::unique_ptr<TdxRtfTableReaderStateBase> state);

  // The row definition being read; created on first use.
  TdxRtfTableProperties& TableProperties();
  TdxRtfTableRowProperties& RowProperties();
  TdxRtfTableCellProperties& CellProperties();
  std::vector<std::shared_ptr<TdxRtfTableCellProperties>>& CellPropertiesCollection() { return *FCellPropertiesCollection; }

  // The table, row or cell border the border keywords act on, or none.
  richedit::BorderInfo* ProcessedBorder = nullptr;
  bool IsNestedTableProperetiesReading = false;

  const std::vector<TdxRtfTable*>& Tables() const { return FTables; }
  std::vector<TdxRtfTable*>& MutableTables() { return FTables; }
  std::map<const TdxRtfTableCell*, std::vector<TdxRtfTable*>>& ParentCellMap() { return FParentCellMap; }
  std::vector<TdxRtfTableState>& TableStack() { return FTableStack; }
  TdxRtfTableController& TableController() { return *FTableController; }
  TdxRtfTableReaderStateBase& State() { return *FState; }

  // Objects the reader owns until it is freed or the tables are inserted.
  TdxRtfTable& NewTable(TdxRtfTableCell* parentCell);
  TdxRtfTableRow& NewRow(TdxRtfTable& table);
  TdxRtfTableCell& NewCell(TdxRtfTableRow& row);

  // Saving and restoring the row definition around a nested table.
  TdxRtfTableState SaveState(TdxRtfTable& table);
  void RestoreState(const TdxRtfTableState& state);

 private:
  void ResetProperties();

  TdxRtfImporter* FImporter;
  // The current cell set stands for the collection's last one (back from a nested table).
  bool FCellPropertiesReplaceLast = false;
  std::unique_ptr<TdxRtfTableReaderStateBase> FState, FRetiredState;
  std::unique_ptr<TdxRtfTableController> FTableController;
  std::vector<TdxRtfTableState> FTableStack;
  std::vector<TdxRtfTable*> FTables;
  std::map<const TdxRtfTableCell*, std::vector<TdxRtfTable*>> FParentCellMap;
  std::shared_ptr<TdxRtfTableProperties> FTableProperties;
  std::shared_ptr<TdxRtfTableRowProperties> FRowProperties;
  std::shared_ptr<TdxRtfTableCellProperties> FCellProperties;
  std::shared_ptr<std::vector<std::shared_ptr<TdxRtfTableCellProperties>>> FCellPropertiesCollection;
  std::vector<std::unique_ptr<TdxRtfTable>> FOwnedTables;
  std::vector<std::unique_ptr<TdxRtfTableRow>> FOwnedRows;
  std::vector<std::unique_ptr<TdxRtfTableCell>> FOwnedCells;
};

// Floating-position values of the model's table records: the anchors as the
// frame position types, the alignments in the order of the pack's enumerations.
namespace rtf_table_position {
inline constexpr int32_t kWrapNever = 0, kWrapAround = 1;
inline constexpr int32_t kHorizontalAnchorColumn = int32_t(richedit::FrameHorizontalPositionType::Column);
inline constexpr int32_t kHorizontalAnchorMargin = int32_t(richedit::FrameHorizontalPositionType::Margin);
inline constexpr int32_t kHorizontalAnchorPage = int32_t(richedit::FrameHorizontalPositionType::Page);
inline constexpr int32_t kVerticalAnchorParagraph = int32_t(richedit::FrameVerticalPositionType::Paragraph);
inline constexpr int32_t kVerticalAnchorMargin = int32_t(richedit::FrameVerticalPositionType::Margin);
inline constexpr int32_t kVerticalAnchorPage = int32_t(richedit::FrameVerticalPositionType::Page);
enum HorizontalAlign : int32_t { HNone = 0, HCenter, HInside, HLeft, HOutside, HRight };
enum VerticalAlign : int32_t { VNone = 0, VBottom, VCenter, VInline, VInside, VOutside, VTop };
}  // namespace rtf_table_position
