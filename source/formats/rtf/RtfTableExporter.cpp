/*
 * Writes model tables as RTF, with small writers for table, row and cell keywords and a state
 * object that walks one table's rows, cells and paragraphs. The definition of an outermost row is
 * written near its start and again before the row mark; a nested table gets a state object of its
 * own, one level deeper, and its row definitions follow the text. Cell positions come from a
 * helper that caches column edges, which relies on one left edge shared by the table's rows. Many
 * values equal to the model's defaults produce no keyword. The writers pick keywords by position
 * from arrays, and the table-style variants supply arrays with the same layout.
 */
#include "formats/rtf/RtfTableExporter.h"

#include "formats/rtf/RtfTableReader.h"
#include "formats/rtf/RtfTextDestination.h"

#include <algorithm>
#include <limits>

using namespace richedit;

namespace {

// The writers compare with these and leave out a property that equals its default, so a changed
// default in the model also changes which keywords appear.
const BorderInfo kDefaultBorder{};
const TableProperties kDefaultTable{};
const TableRowProperties kDefaultRow{};
const TableCellProperties kDefaultCell{};

int32_t Clamp32(int64_t value) {
  return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A margin in another unit has no length that could be used in the position arithmetic, so it
// counts as 0.
int32_t ModelUnitsMargin(const WidthUnit& unit) { return unit.Type == WidthUnitType::ModelUnits ? unit.Value : 0; }

// Has to agree with ActualBorderWidth in the table converter: half of the width can be subtracted
// from the indent here and added there, and a difference would shift a table each time it is saved
// and loaded.
int32_t BorderWidth(const BorderInfo& border) {
  const bool drawn = border.Style != BorderLineStyle::Nil && border.Style != BorderLineStyle::None &&
                     border.Style != BorderLineStyle::Disabled;
  return drawn ? std::max(0, border.Width) : 0;
}

}  // namespace

// Table properties --------------------------------------------------------------------------

const std::array<const char*, 14>& TdxRtfTablePropertiesExporter::Keywords() const {
  // The positions are fixed: 0 to 5 are the borders in the order WriteTableBorders lists them,
  // followed by pairs of a unit word and a value word for left, bottom, right and top, which
  // WriteTableCellMargins reaches as 6 + 2i and 7 + 2i.
  static const std::array<const char*, 14> keywords = {
      "\\trbrdrt", "\\trbrdrl",  "\\trbrdrb", "\\trbrdrr",  "\\trbrdrh", "\\trbrdrv",  "\\trpaddfl",
      "\\trpaddl", "\\trpaddfb", "\\trpaddb", "\\trpaddfr", "\\trpaddr", "\\trpaddft", "\\trpaddt"};
  return keywords;
}

const std::array<const char*, 14>& TdxRtfTableStyleTablePropertiesExporter::Keywords() const {
  // Keeps the positions of the list above. The border words are the same; only the padding words
  // differ in a table style.
  static const std::array<const char*, 14> keywords = {
      "\\trbrdrt",     "\\trbrdrl",     "\\trbrdrb",    "\\trbrdrr",     "\\trbrdrh",
      "\\trbrdrv",     "\\tscellpaddfl", "\\tscellpaddl", "\\tscellpaddfb", "\\tscellpaddb",
      "\\tscellpaddfr", "\\tscellpaddr", "\\tscellpaddft", "\\tscellpaddt"};
  return keywords;
}

void TdxRtfTablePropertiesExporter::WriteTableBorders(const TableProperties& p) {
  const BorderInfo* borders[] = {&p.TopBorder,   &p.LeftBorder,           &p.BottomBorder,
                                 &p.RightBorder, &p.InsideHorizontalBorder, &p.InsideVerticalBorder};
  for (size_t i = 0; i < 6; ++i) {
    // Skipping a default border drops its side keyword too, so no side is named without properties
    // behind it.
    if (*borders[i] == kDefaultBorder) continue;
    FRtfBuilder.WriteCommand(Keywords()[i]);
    WriteBorderProperties(*borders[i]);
  }
}

void TdxRtfTablePropertiesExporter::WriteTableFloatingPosition(const TableFloatingPosition& f) {
  // A table that text does not wrap around gets no position keyword at all, even when its position
  // holds values.
  if (f.TextWrapping != rtf_table_position::kWrapAround) return;
  namespace pos = rtf_table_position;
  // An anchor outside its values writes the default anchor.
  if (f.HorizontalAnchor == pos::kHorizontalAnchorMargin) FRtfBuilder.WriteCommand("\\tphmrg");
  if (f.HorizontalAnchor == pos::kHorizontalAnchorPage) FRtfBuilder.WriteCommand("\\tphpg");
  // The sign picks the keyword, and the negative keyword is given the value with its sign, so -120
  // is passed on as -120. Zero is written as 1.
  const auto position = [&](int32_t value, const char* positive, const char* negative) {
    if (value < 0)
      FRtfBuilder.WriteCommand(negative, value);
    else
      FRtfBuilder.WriteCommand(positive, value == 0 ? 1 : value);
  };
  position(f.TableHorizontalPosition, "\\tposx", "\\tposnegx");
  static const char* const horizontal[] = {nullptr, "\\tposxc", "\\tposxi", "\\tposxl", "\\tposxo", "\\tposxr"};
  // The alignment serves as the index into the array, so the range check keeps out the null first
  // entry and values past the end.
  if (f.HorizontalAlign > pos::HNone && f.HorizontalAlign <= pos::HRight) FRtfBuilder.WriteCommand(horizontal[f.HorizontalAlign]);
  if (f.VerticalAnchor == pos::kVerticalAnchorParagraph) FRtfBuilder.WriteCommand("\\tpvpara");
  if (f.VerticalAnchor == pos::kVerticalAnchorPage) FRtfBuilder.WriteCommand("\\tpvpg");
  position(f.TableVerticalPosition, "\\tposy", "\\tposnegy");
  static const char* const vertical[] = {nullptr,     "\\tposyb",   "\\tposyc", "\\tposyil",
                                         "\\tposyin", "\\tposyout", "\\tposyt"};
  if (f.VerticalAlign > pos::VNone && f.VerticalAlign <= pos::VTop) FRtfBuilder.WriteCommand(vertical[f.VerticalAlign]);
  // A freshly constructed position supplies the text distances that need no keyword.
  const TableFloatingPosition d;
  const auto& units = FDocumentModel.UnitConverter;
  if (f.LeftFromText != d.LeftFromText) FRtfBuilder.WriteCommand("\\tdfrmtxtLeft", units.ModelUnitsToTwips(f.LeftFromText));
  if (f.BottomFromText != d.BottomFromText)
    FRtfBuilder.WriteCommand("\\tdfrmtxtBottom", units.ModelUnitsToTwips(f.BottomFromText));
  if (f.RightFromText != d.RightFromText)
    FRtfBuilder.WriteCommand("\\tdfrmtxtRight", units.ModelUnitsToTwips(f.RightFromText));
  if (f.TopFromText != d.TopFromText) FRtfBuilder.WriteCommand("\\tdfrmtxtTop", units.ModelUnitsToTwips(f.TopFromText));
}

void TdxRtfTablePropertiesExporter::WriteTableWidth(const WidthUnit& width) {
  WriteWidthUnit(width, "\\trftsWidth", "\\trwWidth", false);
}

void TdxRtfTablePropertiesExporter::WriteTableLayout(TableLayoutType layout) {
  // Other layouts write nothing, because an RTF row without this keyword is not autofit.
  if (layout == TableLayoutType::Autofit) FRtfBuilder.WriteCommand("\\trautofit", 1);
}

void TdxRtfTablePropertiesExporter::WriteTableCellMargins(const CellMargins& m) {
  // The order belongs to the keyword list: the right margin has i = 2 and takes entries 10 and 11.
  // Changing one without the other would put margins on the wrong sides.
  const WidthUnit* sides[] = {&m.Left, &m.Bottom, &m.Right, &m.Top};
  for (size_t i = 0; i < 4; ++i)
    if (IsWidthUnitSet(*sides[i])) WriteWidthUnitNoAuto(*sides[i], Keywords()[6 + 2 * i], Keywords()[7 + 2 * i]);
}

void TdxRtfTablePropertiesExporter::WriteTableLook(int32_t look) {
  // The look is compared as a whole; once it differs from the default, each listed bit that is set
  // writes its keyword. A look of 5 gives the words for header columns and header rows.
  if (look == kDefaultTable.TableLook) return;
  // ApplyFirstRow 1, ApplyLastRow 2, ApplyFirstColumn 4, ApplyLastColumn 8,
  // DoNotApplyRowBanding 16, DoNotApplyColumnBanding 32.
  static const std::pair<int32_t, const char*> flags[] = {{4, "\\tbllkhdrcols"},   {1, "\\tbllkhdrrows"},
                                                          {8, "\\tbllklastcol"},   {2, "\\tbllklastrow"},
                                                          {32, "\\tbllknocolband"}, {16, "\\tbllknorowband"}};
  for (const auto& [bit, keyword] : flags)
    if (look & bit) FRtfBuilder.WriteCommand(keyword);
}

void TdxRtfTablePropertiesExporter::WriteTableIndent(const WidthUnit& indent) {
  WriteWidthUnit(indent, "\\tblindtype", "\\tblind", true);
}

void TdxRtfTablePropertiesExporter::WriteBandSizes(const TableProperties& p, bool exportRowBand, bool exportColumnBand) {
  // A size of 1 is written only when the caller reports banding in that direction, a larger size
  // in either case, and 0 not at all.
  if (p.TableStyleRowBandSize != 0 && (exportRowBand || p.TableStyleRowBandSize > 1))
    FRtfBuilder.WriteCommand("\\tscbandsh", p.TableStyleRowBandSize);
  if (p.TableStyleColBandSize != 0 && (exportColumnBand || p.TableStyleColBandSize > 1))
    FRtfBuilder.WriteCommand("\\tscbandsv", p.TableStyleColBandSize);
}

// A style has no rows, so the row's left edge is not among the properties written here, and
// neither is the layout.
void TdxRtfTableStyleTablePropertiesExporter::WriteTableStyleTableProperties(const TableProperties& merged,
                                                                             bool exportRowBand, bool exportColumnBand) {
  WriteBandSizes(merged, exportRowBand, exportColumnBand);
  WriteTableBorders(merged);
  WriteTableFloatingPosition(merged.FloatingPosition);
  WriteTableWidth(merged.PreferredWidth);
  WriteTableCellMargins(merged.CellMargins);
  WriteTableLook(merged.TableLook);
  WriteTableIndent(merged.TableIndent);
}

// Row properties ------------------------------------------------------------------------------

void TdxRtfTableRowPropertiesExporter::WriteHalfSpaceBetweenCells(int32_t value) {
  if (value > 0) FRtfBuilder.WriteCommand("\\trgaph", value);
}

void TdxRtfTableRowPropertiesExporter::WriteRowAlignment(TableRowAlignment alignment) {
  if (alignment == kDefaultRow.TableRowAlignment) return;
  switch (alignment) {
    case TableRowAlignment::Center: FRtfBuilder.WriteCommand("\\trqc"); break;
    case TableRowAlignment::Left: FRtfBuilder.WriteCommand("\\trql"); break;
    case TableRowAlignment::Right: FRtfBuilder.WriteCommand("\\trqr"); break;
    default: break;
  }
}

void TdxRtfTableRowPropertiesExporter::WriteRowHeight(const HeightUnit& height) {
  // Only the type is compared: a height of the default type is left out whatever its value is.
  if (height.Type == kDefaultRow.Height.Type) return;
  const int32_t twips = FDocumentModel.UnitConverter.ModelUnitsToTwips(height.Value);
  // RTF puts the height rule into the sign of "\trrh": positive is a minimum, negative is exact
  // and 0 is automatic. A minimum of 300 twips is written as 300 and an exact height of 300 as
  // -300.
  switch (height.Type) {
    case HeightUnitType::Minimum: FRtfBuilder.WriteCommand("\\trrh", twips); break;
    case HeightUnitType::Auto: FRtfBuilder.WriteCommand("\\trrh", 0); break;
    case HeightUnitType::Exact: FRtfBuilder.WriteCommand("\\trrh", -twips); break;
  }
}

void TdxRtfTableRowPropertiesExporter::WriteRowHeader(bool header) {
  if (header != kDefaultRow.Header) WriteBoolKeyword("\\trhdr", header);
}

void TdxRtfTableRowPropertiesExporter::WriteRowCantSplit(bool cantSplit) {
  if (cantSplit != kDefaultRow.CantSplit) WriteBoolKeyword("\\trkeep", cantSplit);
}

void TdxRtfTableRowPropertiesExporter::WriteWidthBefore(const WidthUnit& width) {
  WriteWidthUnit(width, "\\trftsWidthB", "\\trwWidthB", false);
}

void TdxRtfTableRowPropertiesExporter::WriteWidthAfter(const WidthUnit& width) {
  WriteWidthUnit(width, "\\trftsWidthA", "\\trwWidthA", false);
}

void TdxRtfTableRowPropertiesExporter::WriteRowCellSpacing(const WidthUnit& spacing) {
  // The model passes one spacing for the row while RTF has a pair of words per side, so the same
  // value goes out four times.
  WriteWidthUnitNoAuto(spacing, "\\trspdfl", "\\trspdl");
  WriteWidthUnitNoAuto(spacing, "\\trspdfb", "\\trspdb");
  WriteWidthUnitNoAuto(spacing, "\\trspdfr", "\\trspdr");
  WriteWidthUnitNoAuto(spacing, "\\trspdft", "\\trspdt");
}

// Cell properties -----------------------------------------------------------------------------

const std::array<const char*, 13>& TdxRtfTableCellPropertiesExporter::Keywords() const {
  // Used by position: 0 background, 1 foreground, 2 shading, 3 no wrap, 4 to 6 top, center and
  // bottom alignment, 9 to 12 top, left, bottom and right border. An entry added to this list has
  // to go to the same place in the list for table styles.
  static const std::array<const char*, 13> keywords = {
      "\\clcbpat", "\\clcfpat", "\\clshdng", "\\clNoWrap", "\\clvertalt", "\\clvertalc", "\\clvertalb",
      "\\cldglu",  "\\cldgll",  "\\clbrdrt", "\\clbrdrl",  "\\clbrdrb",   "\\clbrdrr"};
  return keywords;
}

const std::array<const char*, 13>& TdxRtfTableStyleTableCellPropertiesExporter::Keywords() const {
  static const std::array<const char*, 13> keywords = {
      "\\tscellcbpat", "\\clcfpat",  "\\clshdng",  "\\tsnowrap", "\\tsvertalt", "\\tsvertalc", "\\tsvertalb",
      "\\tsbrdrdgl",   "\\tsbrdrdgr", "\\tsbrdrt", "\\tsbrdrl",  "\\tsbrdrb",   "\\tsbrdrr"};
  return keywords;
}

void TdxRtfTableCellPropertiesExporter::WriteCellMerging(MergingState merging) {
  // Horizontal merges have no keyword here; the width of a spanning cell shows in the position of
  // its right edge, which WriteRowDefinition works out from the column span.
  if (merging == kDefaultCell.VerticalMerging) return;
  if (merging == MergingState::Restart) FRtfBuilder.WriteCommand("\\clvmgf");
  if (merging == MergingState::Continue) FRtfBuilder.WriteCommand("\\clvmrg");
}

// Unlike the colour and shading writers below, this one writes a keyword for the default alignment
// as well.
void TdxRtfTableCellPropertiesExporter::WriteCellVerticalAlignment(VerticalAlignment alignment) {
  // "Both" has no keyword: it is written as the top alignment.
  switch (alignment) {
    case VerticalAlignment::Center: FRtfBuilder.WriteCommand(Keywords()[5]); break;
    case VerticalAlignment::Bottom: FRtfBuilder.WriteCommand(Keywords()[6]); break;
    default: FRtfBuilder.WriteCommand(Keywords()[4]); break;
  }
}

void TdxRtfTableCellPropertiesExporter::WriteCellBackgroundColor(Color color, std::optional<Color> tableColor) {
  // The cell's colour goes first, and the table's stands in when the cell has none. The same test
  // follows once more because the table's colour can be default or empty too.
  if (color == kDefaultCell.BackgroundColor || IsEmptyColor(color)) {
    if (!tableColor) return;
    color = *tableColor;
  }
  if (color == kDefaultCell.BackgroundColor || IsEmptyColor(color)) return;
  // An entry of the RTF colour table holds just red, green and blue, so a translucent colour is
  // blended over white before its index is looked up.
  FRtfBuilder.WriteCommand(Keywords()[0], FRtfExportHelper.ColorIndexOf(TdxRtfExportHelper::BlendOverWhite(color)));
}

void TdxRtfTableCellPropertiesExporter::WriteCellForegroundColor(Color color) {
  if (color == kDefaultCell.ForegroundColor || IsEmptyColor(color)) return;
  FRtfBuilder.WriteCommand(Keywords()[1], FRtfExportHelper.ColorIndexOf(TdxRtfExportHelper::BlendOverWhite(color)));
}

void TdxRtfTableCellPropertiesExporter::WriteCellShading(ShadingPattern shading) {
  if (shading == kDefaultCell.Shading) return;
  // A pattern that differs from the default but maps to 0 writes nothing either.
  if (const int32_t value = TdxDestinationPieceTable::GetShadingValue(shading); value != 0)
    FRtfBuilder.WriteCommand(Keywords()[2], value);
}

void TdxRtfTableCellPropertiesExporter::WriteCellBasicBorders(const BorderInfo& top, const BorderInfo& left,
                                                              const BorderInfo& right, const BorderInfo& bottom) {
  // The parameters arrive as top, left, right, bottom and go out as top, left, bottom, right; the
  // pairs keep a border with its keyword. A default border is written here too, so the cell names
  // its four sides explicitly.
  const std::pair<const BorderInfo*, const char*> sides[] = {
      {&top, Keywords()[9]}, {&left, Keywords()[10]}, {&bottom, Keywords()[11]}, {&right, Keywords()[12]}};
  for (const auto& [border, keyword] : sides) {
    FRtfBuilder.WriteCommand(keyword);
    WriteBorderProperties(*border);
  }
}

void TdxRtfTableStyleTableCellPropertiesExporter::WriteCellBasicBorders(const BorderInfo& top, const BorderInfo& left,
                                                                        const BorderInfo& right,
                                                                        const BorderInfo& bottom) {
  const std::pair<const BorderInfo*, const char*> sides[] = {
      {&top, Keywords()[9]}, {&left, Keywords()[10]}, {&bottom, Keywords()[11]}, {&right, Keywords()[12]}};
  for (const auto& [border, keyword] : sides) {
    // In a table style a default border is left out, so the style does not name that side at all.
    if (*border == kDefaultBorder) continue;
    FRtfBuilder.WriteCommand(keyword);
    WriteBorderProperties(*border);
  }
}

void TdxRtfTableCellPropertiesExporter::WriteCellTextDirection(TextDirection direction) {
  switch (direction) {
    case TextDirection::LeftToRightTopToBottom: FRtfBuilder.WriteCommand("\\cltxlrtb"); break;
    case TextDirection::TopToBottomRightToLeft: FRtfBuilder.WriteCommand("\\cltxtbrl"); break;
    case TextDirection::BottomToTopLeftToRight: FRtfBuilder.WriteCommand("\\cltxbtlr"); break;
    case TextDirection::LeftToRightTopToBottomRotated: FRtfBuilder.WriteCommand("\\cltxlrtbv"); break;
    case TextDirection::TopToBottomRightToLeftRotated: FRtfBuilder.WriteCommand("\\cltxtbrlv"); break;
    default: break;
  }
}

void TdxRtfTableCellPropertiesExporter::WriteCellFitText(bool value) {
  // The comparison is with the default rather than with false, so if the default were true, a
  // false value would still be written.
  if (value != kDefaultCell.FitText) WriteBoolKeyword("\\clFitText", value);
}

void TdxRtfTableCellPropertiesExporter::WriteCellNoWrap(bool value) {
  if (value != kDefaultCell.NoWrap) WriteBoolKeyword(Keywords()[3], value);
}

void TdxRtfTableCellPropertiesExporter::WriteCellHideCellMark(bool value) {
  if (value != kDefaultCell.HideCellMark) WriteBoolKeyword("\\clhidemark", value);
}

void TdxRtfTableCellPropertiesExporter::WriteCellPreferredWidth(const WidthUnit& width) {
  WriteWidthUnit(width, "\\clftsWidth", "\\clwWidth", false);
}

void TdxRtfTableCellPropertiesExporter::WriteCellMargins(const CellMargins& m) {
  // The top margin goes with the "l" words and the left one with the "t"
  // words; readers exchange them back.
  if (IsWidthUnitSet(m.Bottom)) WriteWidthUnitNoAuto(m.Bottom, "\\clpadfb", "\\clpadb");
  if (IsWidthUnitSet(m.Top)) WriteWidthUnitNoAuto(m.Top, "\\clpadfl", "\\clpadl");
  if (IsWidthUnitSet(m.Right)) WriteWidthUnitNoAuto(m.Right, "\\clpadfr", "\\clpadr");
  if (IsWidthUnitSet(m.Left)) WriteWidthUnitNoAuto(m.Left, "\\clpadft", "\\clpadt");
}

void dxRtfTableStyleBanding(const TableStyle& style, bool& rowBand, bool& columnBand) {
  using T = ConditionalTableStyleFormattingType;
  rowBand = columnBand = false;
  // One odd or even part is enough to report its direction, and other kinds of parts have no
  // influence. The result decides whether WriteBandSizes writes a band size of 1.
  for (const auto& [type, part] : style.ConditionalStyles) {
    if (type == T::OddRowBanding || type == T::EvenRowBanding) rowBand = true;
    if (type == T::OddColumnBanding || type == T::EvenColumnBanding) columnBand = true;
  }
}

// Table helper --------------------------------------------------------------------------------

const std::vector<int32_t>& TdxRtfTableExportHelper::Grid() {
  // The grid is calculated at the first request and then kept, so the table must not change while
  // it is being exported.
  if (!FGrid) FGrid = CalculateTableGrid(FTable, 7200);
  return *FGrid;
}

int64_t TdxRtfTableExportHelper::GetEdge(int64_t left, int32_t column) {
  // Column 0 is the left edge itself and needs no grid.
  if (column <= 0) return left;
  // The left edge is the same for every row of a table, so the edges are
  // worked out once.
  if (FEdges.empty() || FEdges.front() != left) {
    const std::vector<int32_t>& grid = Grid();
    const size_t columns = grid.empty() ? 0 : grid.size() - 1;
    FEdges.assign(1, left);
    // plain adds up the grid's own widths and is not touched by the corrections below. An edge
    // that gets pushed outwards therefore does not shift the ones after it, unless they come too
    // close as well.
    int64_t plain = left;
    for (size_t c = 0; c < columns; ++c) {
      // A column without width in the grid still counts as 1, so that no two edges coincide.
      plain += std::max<int64_t>(1, int64_t(grid[c + 1]) - grid[c]);
      int64_t edge = std::max(plain, FEdges.back() + 1);
      // Past half a step above the last edge's rounding rounds to the next step.
      const int64_t before = dxRtfRoundToGrid(Clamp32(FEdges.back()));
      // The importer finds columns by rounded edges, so two edges with the same rounding would
      // blur where a cell ends. If the step were 10, an edge at 1002 after one at 1000 would move
      // to 1000 + 5 + 1 = 1006, which rounds to 1010.
      if (dxRtfRoundToGrid(Clamp32(edge)) <= before) edge = std::max(edge, before + kRtfTableGridStep / 2 + 1);
      FEdges.push_back(edge);
    }
  }
  // Columns past the end of the grid lie 1 apart: with 4 stored edges, column 5 is 2 beyond the
  // last of them.
  if (size_t(column) < FEdges.size()) return FEdges[size_t(column)];
  return FEdges.back() + (int64_t(column) - int64_t(FEdges.size()) + 1);
}

int32_t TdxRtfTableExportHelper::GetLastParagraphIndex() const { return FTable.EndParagraphIndex(); }

// Table writer --------------------------------------------------------------------------------

TdxRtfTableExporterState::TdxRtfTableExporterState(TdxRtfContentExporter& exporter, const Table& table,
                                                   int32_t nestingLevel)
    : FRtfExporter(exporter),
      FTable(table),
      FTableProperties(exporter.DocumentModel().MergedTableProperties(table)),
      FTableHelper(table),
      FNestingLevel(nestingLevel),
      FTableStyleIndex(FindTableStyleIndex()),
      FTablePropertiesExporter(exporter.DocumentModel(), exporter.ExportHelper(), exporter.RtfBuilder()),
      FTableRowPropertiesExporter(exporter.DocumentModel(), exporter.ExportHelper(), exporter.RtfBuilder()),
      FTableCellPropertiesExporter(exporter.DocumentModel(), exporter.ExportHelper(), exporter.RtfBuilder()) {}

// Gives -1 when there is no style number to write: styles are not supported by this export, the
// table has style 0 or an index outside the model's list, or the style's name has no entry in the
// export's index. WriteRowProperties then leaves out "\ts".
int32_t TdxRtfTableExporterState::FindTableStyleIndex() const {
  const DocumentModel& model = FRtfExporter.DocumentModel();
  if (!FRtfExporter.ExportHelper().SupportStyle() || FTable.StyleIndex <= 0 ||
      FTable.StyleIndex >= model.TableStyles.Count())
    return -1;
  const auto& index = FRtfExporter.ExportHelper().TableStylesCollectionIndex;
  const auto it = index.find(model.TableStyles[FTable.StyleIndex].StyleName);
  return it == index.end() ? -1 : it->second;
}

void TdxRtfTableExporterState::Export() {
  for (size_t r = 0; r < FTable.Rows.size(); ++r) ExportRow(*FTable.Rows[r], int32_t(r));
}

void TdxRtfTableExporterState::ExportRow(const TableRow& row, int32_t index) {
  TdxRtfBuilder& builder = FRtfExporter.RtfBuilder();
  // The text comes first, because a nested row is defined after its cells. An outermost row was
  // defined once while its cells were written and is defined again before "\row".
  for (const auto& cell : row.Cells) ExportCell(*cell, index);
  if (FNestingLevel == 1) {
    WriteRowDefinition(row, index);
    builder.WriteCommand("\\row");
    return;
  }
  builder.OpenGroup();
  // The "\*" allows a reader that does not know nested tables to skip the whole group.
  builder.WriteCommand("\\*\\nesttableprops");
  WriteRowDefinition(row, index);
  builder.WriteCommand("\\nestrow");
  builder.CloseGroup();
}

void TdxRtfTableExporterState::WriteCellEnd() {
  TdxRtfBuilder& builder = FRtfExporter.RtfBuilder();
  if (FNestingLevel == 1) {
    builder.WriteCommand("\\cell");
    return;
  }
  // A reader that knows nested tables takes "\nestcell" and skips the group after it. An older one
  // ignores both unknown words and gets a plain paragraph break from the "\par".
  builder.WriteCommand("\\nestcell");
  builder.OpenGroup();
  builder.WriteCommand("\\nonesttables");
  builder.WriteCommand("\\par");
  builder.CloseGroup();
}

void TdxRtfTableExporterState::ExportCell(const TableCell& cell, int32_t rowIndex) {
  const auto& paragraphs = FRtfExporter.PieceTable().Paragraphs();
  // The end is limited to paragraphs that exist, and the loop does not run for a negative start.
  const int32_t last = std::min(cell.EndParagraphIndex, int32_t(paragraphs.size()) - 1);
  for (int32_t p = cell.StartParagraphIndex; p >= 0 && p <= last; ++p) {
    const Paragraph& paragraph = paragraphs[size_t(p)];
    if (paragraph.Cell && paragraph.Cell != &cell) {
      // A table nested in this cell: the one whose parent cell this is.
      const Table* nested = &paragraph.Cell->GetTable();
      while (nested->ParentCell && nested->ParentCell != &cell) nested = &nested->ParentCell->GetTable();
      // The climb can also end at a table outside this cell. The paragraph is then written below
      // like one of the cell's own.
      if (nested->ParentCell == &cell) {
        TdxRtfTableExporterState state(FRtfExporter, *nested, FNestingLevel + 1);
        state.Export();
        // Jumps to the nested table's last paragraph, so that the loop goes on behind it. The max
        // keeps p from moving back, which would write the same table again without end.
        p = std::max(p, state.LastParagraphIndex());
        // The nested rows have written definitions of their own, so the outer row is defined again
        // before the rest of its text. When the row opens with a nested table, this is its first
        // definition.
        if (FNestingLevel == 1) WriteRowDefinition(*cell.Row, rowIndex);
        continue;
      }
    }
    // Outermost rows are defined ahead of the first cell's text; nested rows get their definition
    // in ExportRow instead.
    if (FNestingLevel == 1 && p == cell.StartParagraphIndex && cell.IndexInRow() == 0)
      WriteRowDefinition(*cell.Row, rowIndex);
    FRtfExporter.ExportParagraphCore(paragraph, FNestingLevel, cell.Properties().CellConditionalFormatting,
                                     FTableStyleIndex);
    // The cell mark takes the place of "\par" after the last paragraph. It is reached only for a
    // paragraph written at this level, so a cell has to end in one of its own after any nested
    // table.
    if (p == cell.EndParagraphIndex)
      WriteCellEnd();
    else
      FRtfExporter.RtfBuilder().WriteCommand("\\par");
  }
}

void TdxRtfTableExporterState::WriteRowDefinition(const TableRow& row, int32_t index) {
  WriteRowProperties(row, index);
  // "\cellx" is an absolute position, as "\trleft" is: the cells start at the row's left edge.
  const int64_t left = TableLeft(row);
  int32_t column = std::max(0, row.Properties().GridBefore);
  for (const auto& cell : row.Cells) {
    const int32_t span = std::max(1, cell->Properties().ColumnSpan);
    // A cell's right edge lies after the columns before the row plus the spans up to and including
    // its own. With 1 column before and spans of 2 and 1, the cells end at columns 3 and 4.
    column = Clamp32(int64_t(column) + span);
    WriteCellProperties(*cell, index, Clamp32(FTableHelper.GetEdge(left, column)));
  }
}

int32_t TdxRtfTableExporterState::CalculateHalfSpace() const {
  const CellMargins& m = FTableProperties.CellMargins;
  // "\trgaph" is half the gap between cells, so the two margins are averaged: 108 and 108 give
  // 108, while 108 and 0 give 54. Adding in 64 bits keeps two large margins from overflowing.
  return int32_t((int64_t(ModelUnitsMargin(m.Left)) + ModelUnitsMargin(m.Right)) / 2);
}

// Reverses CalculateTableIndent of the table converter. An indent of 0 with a left margin of 108
// and a border 15 wide gives 0 - max(7, 108) = -108, which the converter turns back into 0.
int64_t TdxRtfTableExporterState::TableLeft(const TableRow& row) {
  const DocumentModel& model = FRtfExporter.DocumentModel();
  // The offset comes from the first row that asks and is then kept for the others. A different
  // margin in a later row thus does not move the left edge, and the edges cached in GetEdge stay
  // usable.
  if (!FRowLeftOffset) {
    int32_t offset = 0;
    if (!row.Cells.empty()) {
      const TableCellProperties first = model.MergedTableCellProperties(*row.Cells.front());
      const BorderInfo& border = first.UseLeftBorder() ? first.LeftBorder : FTableProperties.LeftBorder;
      const WidthUnit& margin =
          first.CellMargins.Left.Type == WidthUnitType::ModelUnits ? first.CellMargins.Left : FTableProperties.CellMargins.Left;
      offset = std::max(BorderWidth(border) / 2, ModelUnitsMargin(margin));
    }
    FRowLeftOffset = offset;
  }
  return int64_t(ModelUnitsMargin(FTableProperties.TableIndent)) - *FRowLeftOffset;
}

int32_t TdxRtfTableExporterState::CalculateRowLeft(const TableRow& row) {
  const int64_t left = TableLeft(row);
  // Grid columns skipped before the row move its start to the right, so this is the edge behind
  // them; without any it is the table's left edge.
  return Clamp32(FTableHelper.GetEdge(left, std::max(0, row.Properties().GridBefore)));
}

void TdxRtfTableExporterState::WriteRowProperties(const TableRow& row, int32_t index) {
  TdxRtfBuilder& builder = FRtfExporter.RtfBuilder();
  const TableRowProperties& p = row.Properties();
  // "\trowd" sets the row properties back to their defaults, so it has to come before the others
  // or it would wipe them out.
  builder.WriteCommand("\\trowd");
  builder.WriteCommand("\\irow", index);
  // Bit 1 of the look gives the first row its own formatting and takes it out of the banding: that
  // row gets -1 and the one after it 0.
  builder.WriteCommand("\\irowband", (FTableProperties.TableLook & 1) ? index - 1 : index);
  if (index == int32_t(FTable.Rows.size()) - 1) FTableRowPropertiesExporter.WriteLastRowMark();
  if (FTableStyleIndex != -1) builder.WriteCommand("\\ts", FTableStyleIndex);
  FTableRowPropertiesExporter.WriteHalfSpaceBetweenCells(CalculateHalfSpace());
  FTableRowPropertiesExporter.WriteRowAlignment(p.TableRowAlignment);
  FTablePropertiesExporter.WriteTableBorders(FTableProperties);
  FTablePropertiesExporter.WriteTableFloatingPosition(FTableProperties.FloatingPosition);
  // The left edge is written in addition to the indent below. On loading, the converter derives an
  // indent from the edge only when none was given in model units.
  FTablePropertiesExporter.WriteRowLeft(CalculateRowLeft(row));
  FTableRowPropertiesExporter.WriteRowHeight(p.Height);
  FTableRowPropertiesExporter.WriteRowHeader(p.Header);
  FTableRowPropertiesExporter.WriteRowCantSplit(p.CantSplit);
  FTablePropertiesExporter.WriteTableWidth(FTableProperties.PreferredWidth);
  FTableRowPropertiesExporter.WriteWidthBefore(p.WidthBefore);
  FTableRowPropertiesExporter.WriteWidthAfter(p.WidthAfter);
  FTablePropertiesExporter.WriteTableLayout(FTableProperties.TableLayout);
  FTableRowPropertiesExporter.WriteRowCellSpacing(p.CellSpacing);
  FTablePropertiesExporter.WriteTableCellMargins(FTableProperties.CellMargins);
  FTablePropertiesExporter.WriteTableLook(FTableProperties.TableLook);
  FTablePropertiesExporter.WriteTableIndent(FTableProperties.TableIndent);
  const DocumentModel& model = FRtfExporter.DocumentModel();
  bool rowBand = false, columnBand = false;
  // This asks the model's style directly, so banding is taken into account even when
  // FTableStyleIndex is -1 and no style number is written.
  if (FTable.StyleIndex > 0 && FTable.StyleIndex < model.TableStyles.Count())
    dxRtfTableStyleBanding(model.TableStyles[FTable.StyleIndex], rowBand, columnBand);
  FTablePropertiesExporter.WriteBandSizes(FTableProperties, rowBand, columnBand);
}

void TdxRtfTableExporterState::WriteCellProperties(const TableCell& cell, int32_t rowIndex, int32_t right) {
  const TableCellProperties& own = cell.Properties();
  const TableCellProperties merged = FRtfExporter.DocumentModel().MergedTableCellProperties(cell);
  TdxRtfTableCellPropertiesExporter& w = FTableCellPropertiesExporter;
  w.WriteCellMerging(merged.VerticalMerging);
  w.WriteCellVerticalAlignment(merged.VerticalAlignment);
  w.WriteCellBackgroundColor(merged.BackgroundColor, FTableProperties.BackgroundColor);
  w.WriteCellForegroundColor(merged.ForegroundColor);
  w.WriteCellShading(merged.Shading);
  // A side without its own border takes the table's outer or inside border.
  const bool firstColumn = cell.IndexInRow() == 0, lastColumn = cell.IndexInRow() == int32_t(cell.Row->Cells.size()) - 1;
  const bool firstRow = rowIndex == 0, lastRow = rowIndex == int32_t(FTable.Rows.size()) - 1;
  // A border set to Nil on the cell counts as set: it becomes a default border and does not fall
  // back to the table's. The result is a copy because that default exists only inside the lambda.
  // In a 2 by 2 table without cell borders, the top left cell takes the table's top and left
  // borders and the inside ones at its right and bottom.
  const auto side = [&](bool set, const BorderInfo& border, bool outer, const BorderInfo& outerBorder,
                        const BorderInfo& insideBorder) -> BorderInfo {
    if (set) return border.Style == BorderLineStyle::Nil ? BorderInfo{} : border;
    return outer ? outerBorder : insideBorder;
  };
  const TableProperties& t = FTableProperties;
  w.WriteCellBasicBorders(side(merged.UseTopBorder(), merged.TopBorder, firstRow, t.TopBorder, t.InsideHorizontalBorder),
                          side(merged.UseLeftBorder(), merged.LeftBorder, firstColumn, t.LeftBorder, t.InsideVerticalBorder),
                          side(merged.UseRightBorder(), merged.RightBorder, lastColumn, t.RightBorder, t.InsideVerticalBorder),
                          side(merged.UseBottomBorder(), merged.BottomBorder, lastRow, t.BottomBorder,
                               t.InsideHorizontalBorder));
  w.WriteCellTextDirection(merged.TextDirection);
  w.WriteCellFitText(merged.FitText);
  w.WriteCellNoWrap(merged.NoWrap);
  w.WriteCellHideCellMark(merged.HideCellMark);
  // The width is the cell's own, while the other properties here come from the merged set.
  w.WriteCellPreferredWidth(own.PreferredWidth);
  w.WriteCellMargins(merged.CellMargins);
  // "\cellx" ends the definition of a cell, so it has to be last; a property written after it
  // would count for the next cell.
  w.WriteCellRight(right);
}

int32_t TdxRtfTableExporter::Export(const Table& table) {
  // The table passed in may be a nested one, for example when an outer cell begins with a table,
  // so the export climbs to the outermost table and starts there at level 1.
  const Table* root = &table;
  while (root->ParentCell) root = &root->ParentCell->GetTable();
  TdxRtfTableExporterState state(FRtfExporter, *root, 1);
  state.Export();
  // With this index the caller can go on after the table instead of writing its paragraphs a
  // second time.
  return state.LastParagraphIndex();
}
