// The table writer: a model table as its cells' paragraphs with a row
// definition ("\trowd" ... "\cellx") before the first cell and again before
// "\row"; nested tables with "\nestcell" and "\*\nesttableprops".  The row,
// table and cell property writers also write table styles, through the
// subclasses with the table-style keywords.
#pragma once

#include "formats/rtf/RtfExporter.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

class TdxRtfTablePropertiesExporter : public TdxRtfPropertiesExporter {
 public:
  using TdxRtfPropertiesExporter::TdxRtfPropertiesExporter;
  virtual ~TdxRtfTablePropertiesExporter() = default;

  void WriteTableBorders(const richedit::TableProperties& properties);
  void WriteTableFloatingPosition(const richedit::TableFloatingPosition& position);
  void WriteRowLeft(int32_t left) { FRtfBuilder.WriteCommand("\\trleft", left); }
  void WriteTableWidth(const richedit::WidthUnit& width);
  void WriteTableLayout(richedit::TableLayoutType layout);
  void WriteTableCellMargins(const richedit::CellMargins& margins);
  void WriteTableLook(int32_t look);
  void WriteTableIndent(const richedit::WidthUnit& indent);
  void WriteBandSizes(const richedit::TableProperties& properties, bool exportRowBand, bool exportColumnBand);

 protected:
  // Borders top, left, bottom, right, inside horizontal, inside vertical;
  // margins left, bottom, right, top (type word, value word each).
  virtual const std::array<const char*, 14>& Keywords() const;
};

class TdxRtfTableStyleTablePropertiesExporter : public TdxRtfTablePropertiesExporter {
 public:
  using TdxRtfTablePropertiesExporter::TdxRtfTablePropertiesExporter;
  void WriteTableStyleTableProperties(const richedit::TableProperties& merged, bool exportRowBand,
                                      bool exportColumnBand);

 protected:
  const std::array<const char*, 14>& Keywords() const override;
};

class TdxRtfTableRowPropertiesExporter : public TdxRtfPropertiesExporter {
 public:
  using TdxRtfPropertiesExporter::TdxRtfPropertiesExporter;

  void WriteLastRowMark() { FRtfBuilder.WriteCommand("\\lastrow"); }
  void WriteHalfSpaceBetweenCells(int32_t value);
  void WriteRowAlignment(richedit::TableRowAlignment alignment);
  void WriteRowHeight(const richedit::HeightUnit& height);
  void WriteRowHeader(bool header);
  void WriteRowCantSplit(bool cantSplit);
  void WriteWidthBefore(const richedit::WidthUnit& width);
  void WriteWidthAfter(const richedit::WidthUnit& width);
  void WriteRowCellSpacing(const richedit::WidthUnit& spacing);
};

class TdxRtfTableCellPropertiesExporter : public TdxRtfPropertiesExporter {
 public:
  using TdxRtfPropertiesExporter::TdxRtfPropertiesExporter;
  virtual ~TdxRtfTableCellPropertiesExporter() = default;

  void WriteCellMerging(richedit::MergingState merging);
  void WriteCellVerticalAlignment(richedit::VerticalAlignment alignment);
  // The cell's colour, else the table's; nothing when both are empty.
  void WriteCellBackgroundColor(richedit::Color color, std::optional<richedit::Color> tableColor);
  void WriteCellForegroundColor(richedit::Color color);
  void WriteCellShading(richedit::ShadingPattern shading);
  virtual void WriteCellBasicBorders(const richedit::BorderInfo& top, const richedit::BorderInfo& left,
                                     const richedit::BorderInfo& right, const richedit::BorderInfo& bottom);
  void WriteCellTextDirection(richedit::TextDirection direction);
  void WriteCellFitText(bool value);
  void WriteCellNoWrap(bool value);
  void WriteCellHideCellMark(bool value);
  void WriteCellPreferredWidth(const richedit::WidthUnit& width);
  void WriteCellMargins(const richedit::CellMargins& margins);
  void WriteCellRight(int32_t right) { FRtfBuilder.WriteCommand("\\cellx", right); }

 protected:
  // Background, foreground, shading, no-wrap, vertical top, centre, bottom,
  // diagonals down and up, borders top, left, bottom, right.
  virtual const std::array<const char*, 13>& Keywords() const;
};

class TdxRtfTableStyleTableCellPropertiesExporter : public TdxRtfTableCellPropertiesExporter {
 public:
  using TdxRtfTableCellPropertiesExporter::TdxRtfTableCellPropertiesExporter;
  // Only the sides that differ from the default border.
  void WriteCellBasicBorders(const richedit::BorderInfo& top, const richedit::BorderInfo& left,
                             const richedit::BorderInfo& right, const richedit::BorderInfo& bottom) override;

 protected:
  const std::array<const char*, 13>& Keywords() const override;
};

// Whether a table style has parts for banded rows and for banded columns.
void dxRtfTableStyleBanding(const richedit::TableStyle& style, bool& rowBand, bool& columnBand);

// The grid of one table and the widths of cell spans on it.
class TdxRtfTableExportHelper {
 public:
  explicit TdxRtfTableExportHelper(const richedit::Table& table) : FTable(table) {}
  // The "\cellx" position of the grid edge before `column` (0 is the table's
  // left, at `left`).  Columns are the grid's widths, but an edge moves right
  // where a reader's rounding of edges to the twip grid would join it to the
  // one before, so that reading the file gives back the same column spans.
  int64_t GetEdge(int64_t left, int32_t column);
  int32_t GetLastParagraphIndex() const;

 private:
  const std::vector<int32_t>& Grid();

  const richedit::Table& FTable;
  std::optional<std::vector<int32_t>> FGrid;
  std::vector<int64_t> FEdges;
};

class TdxRtfTableExporterState {
 public:
  TdxRtfTableExporterState(TdxRtfContentExporter& exporter, const richedit::Table& table, int32_t nestingLevel);
  void Export();
  int32_t LastParagraphIndex() const { return FTableHelper.GetLastParagraphIndex(); }

 private:
  void ExportRow(const richedit::TableRow& row, int32_t index);
  void ExportCell(const richedit::TableCell& cell, int32_t rowIndex);
  void WriteCellEnd();
  void WriteRowDefinition(const richedit::TableRow& row, int32_t index);
  void WriteRowProperties(const richedit::TableRow& row, int32_t index);
  void WriteCellProperties(const richedit::TableCell& cell, int32_t rowIndex, int32_t right);
  int32_t CalculateRowLeft(const richedit::TableRow& row);
  // Where the table's grid starts: its indent less the first cell's left offset.
  int64_t TableLeft(const richedit::TableRow& row);
  int32_t CalculateHalfSpace() const;
  int32_t FindTableStyleIndex() const;

  TdxRtfContentExporter& FRtfExporter;
  const richedit::Table& FTable;
  richedit::TableProperties FTableProperties;  // merged
  TdxRtfTableExportHelper FTableHelper;
  int32_t FNestingLevel;
  int32_t FTableStyleIndex;
  TdxRtfTablePropertiesExporter FTablePropertiesExporter;
  TdxRtfTableRowPropertiesExporter FTableRowPropertiesExporter;
  TdxRtfTableCellPropertiesExporter FTableCellPropertiesExporter;
  std::optional<int32_t> FRowLeftOffset;
};

class TdxRtfTableExporter {
 public:
  explicit TdxRtfTableExporter(TdxRtfContentExporter& exporter) : FRtfExporter(exporter) {}
  // Writes the top-level table holding the table; its last paragraph index.
  int32_t Export(const richedit::Table& table);

 private:
  TdxRtfContentExporter& FRtfExporter;
};
