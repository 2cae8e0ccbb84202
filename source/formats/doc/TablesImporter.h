// Rebuilds the model's tables of one story from its stream of paragraphs:
// the importer reports every paragraph, cell mark, row mark and section
// break; the layout updater turns the cell boundaries of a table's rows
// into one column grid and replays the row's cell operands.
#pragma once

#include "components/richedit/model/DocumentModel.h"
#include "formats/doc/Operands.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

class TdxDocImporter;
class TdxDocPropertyContainer;

class TdxVerticalMergingStateUpdater {
 public:
  // The merges of the row's cell descriptors, then those of its row sprms.
  void UpdateCellsVerticalMergeState(richedit::TableRow& row, const TdxDocPropertyContainer& container);
  void ApplyVerticalMerging(richedit::Table& table);

 private:
  std::map<const richedit::TableRow*, std::vector<TdxVerticalMergeInfo>> FRowsMergingInfo;
};

class TdxDocTableLayoutUpdater {
 public:
  explicit TdxDocTableLayoutUpdater(richedit::DocumentModel& model) : FModel(model) {}
  void PerformRowActions(TdxDocImporter& importer, richedit::TableRow& row, const TdxDocPropertyContainer& container);
  void UpdateLayout(richedit::Table& table);
  // The index a position has among sorted boundaries, or -1 - its insertion point.
  static int32_t CalcColumnSpan(const std::vector<int32_t>& positions, int32_t position, int32_t width);

 private:
  struct TdxRowLeftAndCellWidths {
    int32_t RowLeft = 0;
    std::vector<int32_t> CellWidths;
  };
  void AddRowCellPositions(TdxDocImporter& importer, richedit::TableRow& row, const TdxDocPropertyContainer& container);
  void ApplySpans(richedit::Table& table);
  void CorrectCellWidthsAndSpans(richedit::TableRow& row, const std::vector<int32_t>& positions, int32_t minRowLeft);

  richedit::DocumentModel& FModel;
  TdxVerticalMergingStateUpdater FVerticalMergingStateUpdater;
  std::map<const richedit::Table*, std::vector<int32_t>> FTableCellPositions;
  std::map<const richedit::TableRow*, TdxRowLeftAndCellWidths> FRowWidths;
  std::map<const richedit::TableRow*, std::vector<TdxTableCellWidthOperand>> FPreferredCellWidths;
};

class TdxDocTablesImporter {
 public:
  TdxDocTablesImporter(TdxDocImporter& importer, richedit::PieceTable& pieceTable);
  ~TdxDocTablesImporter();
  void ParagraphAdded(int32_t paragraphIndex, const TdxDocPropertyContainer* container);
  void CellEndReached(const TdxDocPropertyContainer* container);
  void RowEndReached(const TdxDocPropertyContainer& container);
  void BeforeSectionAdded();
  // Finishes every open table; true when there was one.
  bool Finish();
  int32_t CurrentTableDepth() const;

 private:
  struct OpenCell {
    std::unique_ptr<richedit::TableCell> Cell;
    int32_t FirstParagraph = 0;
  };
  void CreateNestedTable(int32_t depth);
  void StartTable();
  void PushCell(richedit::TableRow& row, int32_t firstParagraph);
  OpenCell PopCell();
  richedit::TableRow& NewPendingRow(richedit::Table& table);
  std::unique_ptr<richedit::TableRow> TakePendingRow(const richedit::TableRow& row);
  void DiscardCell(std::unique_ptr<richedit::TableCell> cell);
  bool ShouldFinishTable(const richedit::Table& table, const TdxDocPropertyContainer& container) const;
  void FinishTable(richedit::Table& table);
  void RemoveTable(richedit::Table& table);
  void MoveNestedTables(const richedit::TableCell& from, richedit::TableCell* to);
  void ApplyRowProperties(richedit::TableRow& row, const TdxDocPropertyContainer& container);
  void UpdateTableProperties(richedit::Table& table, richedit::TableRow& row, const richedit::TableProperties& properties);
  void ResetTableProperties(richedit::Table& table);
  void ApplyHorizontalMerging(richedit::Table& table);

  TdxDocImporter& FImporter;
  richedit::PieceTable& FPieceTable;
  std::vector<OpenCell> FCells;
  std::vector<std::unique_ptr<richedit::TableRow>> FPendingRows;
  int32_t FLastParagraphIndex = -1;
  std::set<const richedit::Table*> FReferencedTables;
  // The tables opened inside each cell, so that a cell that goes away hands
  // them to its parent without a search through every table.
  std::multimap<const richedit::TableCell*, richedit::Table*> FNestedTables;
  TdxDocTableLayoutUpdater FLayout;
};
