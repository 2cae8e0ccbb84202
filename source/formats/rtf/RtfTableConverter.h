// Turns the tables the table reader collected for one piece table into model
// tables over the paragraphs already in it: a column grid from the rounded
// cell edges of all rows, the column span of every cell, the widths before
// and after each row, the table indent and the horizontal merges.  Also the
// check, at the end of a load, that every vertical merge lines up.
#pragma once

#include "formats/rtf/RtfTableReader.h"

#include <deque>
#include <unordered_map>
#include <vector>

// The column edges of a table in twips, ascending; equal edges may repeat.
class TdxRtfTableGrid : public std::vector<int32_t> {
 public:
  // The first index of x, the last index of x; when x is missing, the
  // negative insertion point - 1.
  int32_t BinarySearchLeft(int32_t x) const;
  int32_t BinarySearchRight(int32_t x) const;
};

class TdxRtfTableColumnsCalculator {
 public:
  // The grid of every row's edges, each edge as often as the row that holds
  // it most often; it starts at the table's rounded left.  A table without
  // rows, or a row without cells, raises the model's argument error.
  static TdxRtfTableGrid Calculate(const TdxRtfTable& table, int32_t tableIndent);
};

class TdxRtfTableConverter {
 public:
  TdxRtfTableConverter(TdxRtfTableReader& reader, richedit::PieceTable& pieceTable)
      : FTableReader(&reader), FPieceTable(&pieceTable) {}
  void ConvertTables(const std::vector<TdxRtfTable*>& tables, bool copySingleCellAsText);

 private:
  bool IsSingleCellDocument() const;
  void ConvertTable(TdxRtfTable& table);
  void PrepareTableProperties(TdxRtfTable& table);
  bool HasEqualFloatingPositions(const TdxRtfTable& table) const;
  int32_t CalculateTableIndent(const TdxRtfTable& table) const;
  void ConvertTableCore(richedit::Table& modelTable, TdxRtfTable& table);
  void PrepareRow(TdxRtfTableRow& row, const TdxRtfTableGrid& grid, richedit::TableLayoutType layout);
  void AssignWidthAfter(TdxRtfTable& table, const TdxRtfTableGrid& grid);
  void ConvertRow(richedit::TableRow& modelRow, TdxRtfTableRow& row);
  void ConvertCell(richedit::TableRow& modelRow, TdxRtfTableCell& cell);
  void MergeCells(TdxRtfTableCell& first);

  TdxRtfTableReader* FTableReader;
  richedit::PieceTable* FPieceTable;
  std::unordered_map<const TdxRtfTableCell*, richedit::TableCell*> FRtfCellMap;
  std::deque<TdxRtfTable*> FTablesQueue;
};

// Every continuing vertically merged cell of every table of the model covers
// exactly one whole cell of the row above; "Invalid RTF file" otherwise.
void dxRtfValidateTableMerges(const richedit::DocumentModel& model);
