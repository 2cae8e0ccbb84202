// Tables, rows and cells with their properties, widths, borders and shading.
#include "formats/docx/writer/WordProcessingMLExporter.h"

#include "formats/docx/writer/WordProcessingMLText.h"

#include <algorithm>
#include <array>
#include <span>

using namespace richedit;

namespace {

// Writes tables as nested tbl, tr and tc elements: each level writes its own properties first and
// then lets the inherited exporter go on to the content inside. The methods that write property
// content leave the enclosing element to their caller, which lets the style sheet reuse them for
// table styles, with flags that hold back what a style must not carry. Table and cell borders
// share one path, a list of sides that is first tested for anything to write. Lengths in model
// units are converted to twips, and border sizes to points.
bool IsEmptyWidthUnit(const WidthUnit& width) { return width.Type == WidthUnitType::Nil && width.Value == 0; }

// Margins are empty only when all four sides are Nil with value 0. A zero in model units counts as
// set, because it is an explicit margin of nothing.
bool IsEmptyCellMargins(const CellMargins& m) {
  return IsEmptyWidthUnit(m.Top) && IsEmptyWidthUnit(m.Left) && IsEmptyWidthUnit(m.Bottom) && IsEmptyWidthUnit(m.Right);
}

}  // namespace

// Color 0 means no background and writes nothing. The value 0x00FFFFFF is written as a nil pattern
// with an automatic fill, any other value as a clear pattern filled with that color.
void TdxWordProcessingMLBaseExporter::ExportTableBackground(Color color) {
  if (color == 0) return;
  WriteWpStartElement(u"shd");
  if (color == 0x00FFFFFFu) {
    WriteWpStringAttr(u"val", u"nil");
    WriteWpStringAttr(u"fill", u"auto");
  } else {
    WriteWpStringAttr(u"val", u"clear");
    WriteWpStringAttr(u"fill", ConvertColorToString(color));
  }
  WriteWpEndElement();
}

// Writes the properties and the grid, then lets the inherited ExportTable produce the rows before
// the element is closed. Its result is returned unchanged.
int32_t TdxWordProcessingMLBaseExporter::ExportTable(const TdxTableInfo& tableInfo) {
  const Table& table = tableInfo.Table();
  WriteWpStartElement(u"tbl");
  // Style 0 is marked as the default in the style sheet and needs no reference, so only a higher
  // index counts here. The schema requires tblPr, hence the empty element when there is nothing to
  // say.
  if (table.Properties().use != 0 || table.StyleIndex > 0) ExportTableProperties(table);
  else WriteWpEmptyElement(u"tblPr");
  // One column per grid column, so that other readers keep the widths.
  const std::vector<int32_t> grid = tableInfo.CalculateTableGrid(tableInfo.GetAvailableWidth());
  WriteWpStartElement(u"tblGrid");
  // The grid holds the column edges, so n entries make n - 1 columns: edges 0, 1000 and 3000 give
  // widths of 1000 and 2000 model units before conversion. Starting at 1 also copes with an empty
  // grid, and edges that run backwards give a width of 0.
  for (size_t i = 1; i < grid.size(); ++i) {
    WriteWpStartElement(u"gridCol");
    WriteWpIntAttr(u"w", std::max(0, UnitConverter::ModelUnitsToTwips(grid[i] - grid[i - 1])));
    WriteWpEndElement();
  }
  WriteWpEndElement();
  const int32_t result = TdxDocumentModelExporter::ExportTable(tableInfo);
  WriteWpEndElement();
  return result;
}

void TdxWordProcessingMLBaseExporter::ExportTableProperties(const Table& table) {
  WriteWpStartElement(u"tblPr");
  if (table.StyleIndex > 0) WriteWpStringValue(u"tblStyle", StyleId(u'T', table.StyleIndex));
  // A real table writes its layout, unlike the table style's own part.
  ExportTablePropertiesContent(table.Properties(), true);
  WriteWpEndElement();
}

// Writes only the content of tblPr, in the schema's order, and the caller opens and closes the
// element. Most properties are tested for being in use, but the floating position, the overlap,
// the background and the look are judged by their values alone.
void TdxWordProcessingMLBaseExporter::ExportTablePropertiesContent(const TableProperties& p, bool writeLayout) {
  if (p.FloatingPosition.TextWrapping != 0) ExportTableFloatingPosition(p.FloatingPosition);
  if (!p.IsTableOverlap) WriteWpStringValue(u"tblOverlap", u"never");
  // A band has at least one row or column, so a stored 0 is written as 1.
  if (p.UseTableStyleRowBandSize()) WriteWpIntValue(u"tblStyleRowBandSize", std::max(p.TableStyleRowBandSize, 1));
  if (p.UseTableStyleColBandSize()) WriteWpIntValue(u"tblStyleColBandSize", std::max(p.TableStyleColBandSize, 1));
  if (p.UsePreferredWidth()) ExportWidthUnit(u"tblW", p.PreferredWidth);
  if (p.UseTableAlignment()) WriteWpStringValue(u"jc", ConvertTableRowAlignment(p.TableAlignment));
  if (p.UseCellSpacing()) ExportWidthUnit(u"tblCellSpacing", p.CellSpacing);
  if (p.UseTableIndent()) ExportWidthUnit(u"tblInd", p.TableIndent);
  ExportTableBorders(p);
  ExportTableBackground(p.BackgroundColor);
  if (p.UseTableLayout() && writeLayout)
    ExportTableLayout(p.TableLayout);
  // Once cell margins are in use all four sides are written, empty ones as an explicit zero. Row
  // exceptions and cells go through ExportCellMargins instead, which leaves empty sides out.
  if (p.UseCellMargins()) {
    WriteWpStartElement(u"tblCellMar");
    ExportTableCellMargin(u"top", p.CellMargins.Top);
    ExportTableCellMargin(u"left", p.CellMargins.Left);
    ExportTableCellMargin(u"bottom", p.CellMargins.Bottom);
    ExportTableCellMargin(u"right", p.CellMargins.Right);
    WriteWpEndElement();
  }
  // The file keeps these flags five bits higher than the model does: 0x25 shifted by 5 is 0x4A0
  // and is written as "04A0".
  if (p.TableLook != 0) WriteWpStringValue(u"tblLook", HexDigits(uint32_t(p.TableLook) << 5, 4));
}

void TdxWordProcessingMLBaseExporter::ExportTableLayout(TableLayoutType layout) {
  WriteWpStartElement(u"tblLayout");
  WriteWpStringAttr(u"type", ConvertValue(Tables().TableLayoutTypes, layout, TableLayoutType::Autofit));
  WriteWpEndElement();
}

// An empty width writes no element at all. Only model units are converted to twips; the number of
// any other type is written as it is, with its type beside it to say how to read it.
void TdxWordProcessingMLBaseExporter::ExportWidthUnit(std::u16string_view name, const WidthUnit& width) {
  if (IsEmptyWidthUnit(width)) return;
  WriteWpStartElement(name);
  WriteWpIntAttr(u"w", width.Type == WidthUnitType::ModelUnits ? UnitConverter::ModelUnitsToTwips(width.Value) : width.Value);
  WriteWpStringAttr(u"type", ConvertValue(Tables().WidthUnitTypes, width.Type, WidthUnitType::ModelUnits));
  WriteWpEndElement();
}

// Unlike ExportWidthUnit this does write an empty width, as 0 of type dxa, so that the side is
// stated as zero and not left out.
void TdxWordProcessingMLBaseExporter::ExportTableCellMargin(std::u16string_view name, const WidthUnit& width) {
  WriteWpStartElement(name);
  WriteWpIntAttr(u"w", width.Type == WidthUnitType::ModelUnits ? UnitConverter::ModelUnitsToTwips(width.Value) : width.Value);
  WriteWpStringAttr(u"type", IsEmptyWidthUnit(width)
                                 ? std::u16string(u"dxa")
                                 : ConvertValue(Tables().WidthUnitTypes, width.Type, WidthUnitType::ModelUnits));
  WriteWpEndElement();
}

// Empty sides are left out. Both callers check first that at least one side is set, which keeps
// the element from being written empty.
void TdxWordProcessingMLBaseExporter::ExportCellMargins(std::u16string_view name, const CellMargins& margins) {
  WriteWpStartElement(name);
  ExportWidthUnit(u"top", margins.Top);
  ExportWidthUnit(u"left", margins.Left);
  ExportWidthUnit(u"bottom", margins.Bottom);
  ExportWidthUnit(u"right", margins.Right);
  WriteWpEndElement();
}

// All six sides count when deciding whether the element is needed, and a None border keeps its
// full set of attributes.
void TdxWordProcessingMLBaseExporter::ExportTableBorders(const TableProperties& p) {
  const std::array<BorderSide, 6> sides = TableBorderSides(p);
  ExportBorderSides(u"tblBorders", sides, sides.size(), false);
}

// The entries point into the given properties, which must outlive the returned array. The order of
// the sides is the schema's, and they are written in this order.
std::array<TdxWordProcessingMLBaseExporter::BorderSide, 6> TdxWordProcessingMLBaseExporter::TableBorderSides(
    const TableProperties& p) {
  return {{{u"top", p.UseTopBorder(), &p.TopBorder},
           {u"left", p.UseLeftBorder(), &p.LeftBorder},
           {u"bottom", p.UseBottomBorder(), &p.BottomBorder},
           {u"right", p.UseRightBorder(), &p.RightBorder},
           {u"insideH", p.UseInsideHorizontalBorder(), &p.InsideHorizontalBorder},
           {u"insideV", p.UseInsideVerticalBorder(), &p.InsideVerticalBorder}}};
}

// Nil means that nothing is said about a side, so it does not count. None does count: it states
// that there is no line, which can override an inherited border.
bool TdxWordProcessingMLBaseExporter::AnyBorderSide(std::span<const BorderSide> sides) {
  return std::any_of(sides.begin(), sides.end(), [](const BorderSide& side) {
    return side.Used && side.Border->Style != BorderLineStyle::Nil;
  });
}

// Only the first deciding sides settle whether the element is written, and then every side is
// considered. With 6 of 8 deciding, a cell whose only border is a diagonal writes nothing, while a
// top border brings the diagonal along. The count must not exceed the number of sides.
void TdxWordProcessingMLBaseExporter::ExportBorderSides(std::u16string_view element, std::span<const BorderSide> sides,
                                                        size_t deciding, bool noneAsNil) {
  if (!AnyBorderSide(sides.first(deciding))) return;
  WriteWpStartElement(element);
  for (const BorderSide& side : sides) {
    // Applies the same test as AnyBorderSide, so the two have to change together.
    if (!side.Used || side.Border->Style == BorderLineStyle::Nil) continue;
    WriteWpStartElement(side.Name);
    if (noneAsNil && side.Border->Style == BorderLineStyle::None) WriteWpStringAttr(u"val", u"nil");
    else ExportBorderAttributes(*side.Border);
    WriteWpEndElement();
  }
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportBorderAttributes(const BorderInfo& border) {
  WriteWpStringAttr(u"val", ConvertValue(Tables().BorderLineStyles, border.Style, BorderLineStyle::None));
  // The size is in eighths of a point. Multiplying before the conversion keeps the fraction: a
  // border of 0.75 points becomes 6. The cast drops whatever is left below one eighth.
  WriteWpIntAttr(u"sz", int64_t(UnitConverter::ModelUnitsToPointsF(border.Width * 8)));
  // The distance to the text is in whole points and is cut, not rounded, so 1.5 points become 1.
  WriteWpIntAttr(u"space", int64_t(UnitConverter::ModelUnitsToPointsF(border.Offset)));
  WriteWpBoolAttr(u"shadow", border.Shadow);
  WriteWpBoolAttr(u"frame", border.Frame);
  WriteWpStringAttr(u"color", ConvertColorToString(border.BorderColor));
}

void TdxWordProcessingMLBaseExporter::ExportTableFloatingPosition(const TableFloatingPosition& f) {
  WriteWpStartElement(u"tblpPr");
  // A distance of 0 is left out.
  auto distance = [&](const char16_t* name, int32_t value) {
    if (value != 0) WriteWpIntAttr(name, UnitConverter::ModelUnitsToTwips(value));
  };
  distance(u"bottomFromText", f.BottomFromText);
  distance(u"leftFromText", f.LeftFromText);
  distance(u"rightFromText", f.RightFromText);
  distance(u"topFromText", f.TopFromText);
  // A stored position of 0 is written as 1 twip, so the attribute is present even for a table
  // without an offset. The same holds for the vertical position.
  WriteWpIntAttr(u"tblpX", f.TableHorizontalPosition ? UnitConverter::ModelUnitsToTwips(f.TableHorizontalPosition) : 1);
  WriteWpIntAttr(u"tblpY", f.TableVerticalPosition ? UnitConverter::ModelUnitsToTwips(f.TableVerticalPosition) : 1);
  const auto horizontal = TdxHorizontalAnchorTypes(f.HorizontalAnchor);
  // Column is the value left out for the horizontal anchor, as Margin is for the vertical one.
  if (horizontal != TdxHorizontalAnchorTypes::Column)
    WriteWpStringAttr(u"horzAnchor", ConvertValue(Tables().HorizontalAnchorTypes, horizontal, TdxHorizontalAnchorTypes::Column));
  const auto vertical = TdxVerticalAnchorTypes(f.VerticalAnchor);
  if (vertical != TdxVerticalAnchorTypes::Margin)
    WriteWpStringAttr(u"vertAnchor", ConvertValue(Tables().VerticalAnchorTypes, vertical, TdxVerticalAnchorTypes::Margin));
  const auto horizontalAlign = TdxHorizontalAlignMode(f.HorizontalAlign);
  // A named alignment is written next to the offset, and by the standard it takes precedence over
  // tblpX. None leaves the offset in charge. The vertical pair works alike.
  if (horizontalAlign != TdxHorizontalAlignMode::None)
    WriteWpStringAttr(u"tblpXSpec", ConvertValue(Tables().HorizontalAlignModes, horizontalAlign, TdxHorizontalAlignMode::Left));
  const auto verticalAlign = TdxVerticalAlignMode(f.VerticalAlign);
  if (verticalAlign != TdxVerticalAlignMode::None)
    WriteWpStringAttr(u"tblpYSpec", ConvertValue(Tables().VerticalAlignModes, verticalAlign, TdxVerticalAlignMode::Bottom));
  WriteWpEndElement();
}

// The schema wants the table property exceptions first, then the row properties, then the cells,
// which the inherited ExportRow produces. The exceptions are looked up for every row, and the
// callee decides whether there is anything to write.
void TdxWordProcessingMLBaseExporter::ExportRow(TableRow& row, const TdxTableInfo& tableInfo) {
  WriteWpStartElement(u"tr");
  const richedit::DocumentModel& model = DocumentModel();
  ExportTablePropertiesException(model.TablePropertiesCache[row.TablePropertiesExceptionIndex]);
  if (row.Properties().use != 0) ExportTableRowPropertiesCore(row.Properties(), false);
  TdxDocumentModelExporter::ExportRow(row, tableInfo);
  WriteWpEndElement();
}

// Writes the table properties that one row overrides. Style, floating position and band sizes are
// not among them.
void TdxWordProcessingMLBaseExporter::ExportTablePropertiesException(const TableProperties& p) {
  const bool borders = AnyBorderSide(TableBorderSides(p));
  const bool margins = !IsEmptyCellMargins(p.CellMargins);
  // This test has to cover every property written below. One that is added below but not here
  // would be lost in a row that overrides nothing else.
  if (!p.UsePreferredWidth() && !p.UseTableAlignment() && !p.UseCellSpacing() && !p.UseTableIndent() &&
      !p.UseBackgroundColor() && !p.UseTableLayout() && !borders && !margins && p.TableLook == 0)
    return;
  WriteWpStartElement(u"tblPrEx");
  if (p.UsePreferredWidth()) ExportWidthUnit(u"tblW", p.PreferredWidth);
  if (p.UseTableAlignment()) WriteWpStringValue(u"jc", ConvertTableRowAlignment(p.TableAlignment));
  if (p.UseCellSpacing()) ExportWidthUnit(u"tblCellSpacing", p.CellSpacing);
  if (p.UseTableIndent()) ExportWidthUnit(u"tblInd", p.TableIndent);
  ExportTableBorders(p);
  // Here the color counts only when it is marked as in use, while ExportTablePropertiesContent
  // passes it on without asking.
  if (p.UseBackgroundColor()) ExportTableBackground(p.BackgroundColor);
  if (p.UseTableLayout())
    ExportTableLayout(p.TableLayout);
  if (margins) ExportCellMargins(u"tblCellMar", p.CellMargins);
  if (p.TableLook != 0) WriteWpStringValue(u"tblLook", HexDigits(uint32_t(p.TableLook) << 5, 4));
  WriteWpEndElement();
}

// With isStyle set, the widths before and after the row are left out. Only the own part of a table
// style passes true; rows and conditional parts pass false.
void TdxWordProcessingMLBaseExporter::ExportTableRowPropertiesCore(const TableRowProperties& p, bool isStyle) {
  WriteWpStartElement(u"trPr");
  if (p.UseGridBefore()) WriteWpIntValue(u"gridBefore", p.GridBefore);
  if (p.UseGridAfter()) WriteWpIntValue(u"gridAfter", p.GridAfter);
  if (p.UseWidthBefore() && !isStyle) ExportWidthUnit(u"wBefore", p.WidthBefore);
  if (p.UseWidthAfter() && !isStyle) ExportWidthUnit(u"wAfter", p.WidthAfter);
  // This and tblHeader are judged by their value, not by a use flag. The empty element alone means
  // on, so a false value is simply not written.
  if (p.CantSplit) WriteWpEmptyElement(u"cantSplit");
  // A height of 0 means that none is set. An automatic height writes its value without hRule.
  if (p.Height.Value != 0) {
    WriteWpStartElement(u"trHeight");
    if (p.Height.Type != HeightUnitType::Auto)
      WriteWpStringAttr(u"hRule", ConvertValue(Tables().HeightUnitTypes, p.Height.Type, HeightUnitType::Auto));
    WriteWpIntAttr(u"val", UnitConverter::ModelUnitsToTwips(p.Height.Value));
    WriteWpEndElement();
  }
  if (p.Header) WriteWpEmptyElement(u"tblHeader");
  if (p.UseCellSpacing()) ExportWidthUnit(u"tblCellSpacing", p.CellSpacing);
  // Left is not written, so a row aligned to the left gets no jc element.
  if (p.TableRowAlignment != TableRowAlignment::Left)
    WriteWpStringValue(u"jc", ConvertTableRowAlignment(p.TableRowAlignment));
  if (p.HideCellMark) WriteWpStringValue(u"hidden", u"1");
  WriteWpEndElement();
}

// Both is written as Center. Table and row alignment share this mapping.
const std::u16string& TdxWordProcessingMLBaseExporter::ConvertTableRowAlignment(TableRowAlignment alignment) const {
  if (alignment == TableRowAlignment::Both) alignment = TableRowAlignment::Center;
  return ConvertValue(Tables().TableRowAlignments, alignment, TableRowAlignment::Left);
}

// The span and the vertical merge are tested by value because they are written without regard to a
// use flag: a cell with use 0 and a span of 3 still needs its tcPr for the gridSpan.
bool TdxWordProcessingMLBaseExporter::ShouldExportCellProperties(const TableCell& cell) const {
  const TableCellProperties& p = cell.Properties();
  return p.use != 0 || p.ColumnSpan > 1 || p.VerticalMerging != MergingState::None;
}

void TdxWordProcessingMLBaseExporter::ExportTableCell(TableCell& cell, const TdxTableInfo& tableInfo) {
  WriteWpStartElement(u"tc");
  if (ShouldExportCellProperties(cell)) {
    WriteWpStartElement(u"tcPr");
    ExportTableCellPropertiesContent(cell.Properties(), true);
    WriteWpEndElement();
  }
  // While this flag is set, the cell gets its properties but no content from here.
  if (!FForbidExecuteBaseExportTableCell) {
    // Both indexes are inclusive, so equal ones mean a single paragraph. A negative start or an
    // end before the start counts as a cell without content.
    if (cell.StartParagraphIndex >= 0 && cell.StartParagraphIndex <= cell.EndParagraphIndex)
      TdxDocumentModelExporter::ExportTableCell(cell, tableInfo);
    else
      WriteWpEmptyElement(u"p");  // a cell holds at least one paragraph
  }
  WriteWpEndElement();
}

// Writes only the content of tcPr, in the schema's order. The own part of a table style passes
// false to leave the borders out; cells and conditional parts pass true.
void TdxWordProcessingMLBaseExporter::ExportTableCellPropertiesContent(const TableCellProperties& p, bool includeBorders) {
  if (p.UseCellConditionalFormatting()) {
    std::u16string bits;
    // Builds the flags as binary text by putting each lower bit behind the higher ones: 5 becomes
    // "101" and is then padded to "000000000101". A value of 0 skips the loop and ends as twelve
    // zeros.
    for (uint32_t v = uint32_t(p.CellConditionalFormatting); v; v >>= 1) bits.insert(bits.begin(), v & 1 ? u'1' : u'0');
    if (bits.size() < 12) bits.insert(0, 12 - bits.size(), u'0');
    WriteWpStringValue(u"cnfStyle", bits);
  }
  if (p.UsePreferredWidth()) ExportWidthUnit(u"tcW", p.PreferredWidth);
  // A span of 1 is the normal case and is not written.
  if (p.ColumnSpan > 1) WriteWpIntValue(u"gridSpan", p.ColumnSpan);
  if (p.VerticalMerging != MergingState::None)
    WriteWpStringValue(u"vMerge", ConvertValue(Tables().MergingStates, p.VerticalMerging, MergingState::Restart));
  if (includeBorders) ExportTableCellBorders(p);
  ExportTableCellShading(p);
  // Written whenever the property is in use, even when it is false, so that a cell can state the
  // off value too. The fit text and hide mark settings work the same way.
  if (p.UseNoWrap()) WriteWpOnOffElement(u"noWrap", p.NoWrap);
  if (!IsEmptyCellMargins(p.CellMargins)) ExportCellMargins(u"tcMar", p.CellMargins);
  if (p.UseTextDirection())
    WriteWpStringValue(u"textDirection",
                       ConvertValue(Tables().TextDirections, p.TextDirection, TextDirection::LeftToRightTopToBottom));
  if (p.UseFitText()) WriteWpOnOffElement(u"tcFitText", p.FitText);
  if (p.UseVerticalAlignment())
    WriteWpStringValue(u"vAlign", ConvertValue(Tables().VerticalAlignments, p.VerticalAlignment, VerticalAlignment::Top));
  if (p.UseHideCellMark()) WriteWpOnOffElement(u"hideMark", p.HideCellMark);
}

void TdxWordProcessingMLBaseExporter::ExportTableCellBorders(const TableCellProperties& p) {
  // The diagonals are written with the others but do not decide alone; a None side is "nil".
  const BorderSide sides[] = {{u"top", p.UseTopBorder(), &p.TopBorder},
                              {u"left", p.UseLeftBorder(), &p.LeftBorder},
                              {u"bottom", p.UseBottomBorder(), &p.BottomBorder},
                              {u"right", p.UseRightBorder(), &p.RightBorder},
                              {u"insideH", p.UseInsideHorizontalBorder(), &p.InsideHorizontalBorder},
                              {u"insideV", p.UseInsideVerticalBorder(), &p.InsideVerticalBorder},
                              {u"tl2br", p.UseTopLeftDiagonalBorder(), &p.TopLeftDiagonalBorder},
                              {u"tr2bl", p.UseTopRightDiagonalBorder(), &p.TopRightDiagonalBorder}};
  // The 6 leaves out the two diagonals at the end of the list. A new side that should decide has
  // to go before them, and this number has to grow with it.
  ExportBorderSides(u"tcBorders", sides, 6, true);
}

// Without a background or foreground color no shading is written, even if a pattern is set. With a
// color but no pattern in use, the pattern is "clear", which shows the fill alone.
void TdxWordProcessingMLBaseExporter::ExportTableCellShading(const TableCellProperties& p) {
  if (!p.UseBackgroundColor() && !p.UseForegroundColor()) return;
  WriteWpStartElement(u"shd");
  WriteWpStringAttr(u"val", p.UseShading() ? ConvertValue(Tables().ShadingPatterns, p.Shading, ShadingPattern::Clear)
                                           : std::u16string(u"clear"));
  // A foreground color of 0 counts as not set and becomes "auto", just as an unused one does.
  WriteWpStringAttr(u"color", !p.UseForegroundColor() || p.ForegroundColor == 0 ? std::u16string(u"auto")
                                                                               : ConvertColorToString(p.ForegroundColor));
  // No background: a transparent fill, so that the row's or table's shading shows.
  WriteWpStringAttr(u"fill", !p.UseBackgroundColor() || p.BackgroundColor == 0 ? std::u16string(u"auto")
                                                                              : ConvertColorToString(p.BackgroundColor));
  WriteWpEndElement();
}
