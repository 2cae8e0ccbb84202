// The table vocabulary of running text: row, cell and nesting marks, and the
// row, cell and table properties, floating tables and borders of a row
// definition.  The handlers write into the table reader of the piece table
// being read, or into the paragraph formatting of the input position.
#include "formats/rtf/RtfAuxiliaryDestinations.h"
#include "formats/rtf/RtfImporter.h"
#include "formats/rtf/RtfTextDestination.h"
#include "formats/rtf/RtfTableReader.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

using namespace richedit;
namespace pos = rtf_table_position;

namespace {

// A toggle word without a number counts as on, and only an explicit 0 is off: "trhdr" and "trhdr1"
// are on, "trhdr0" is off. The handlers here act only on the on case, so "trhdr0" leaves the
// property as it was instead of clearing it.
bool IsOn(int32_t value, bool hasParameter) { return !hasParameter || value != 0; }
// Converts a measure of the file to model units. Some handlers store the number as read instead,
// such as "trleft", the cell and table widths and the margins, so check which unit a field holds
// before using it.
int32_t Twips(TdxRtfImporter& importer, int32_t value) { return importer.UnitConverter().TwipsToModelUnits(value); }

// The handlers fetch the reader and its property sets afresh for each keyword, so they write to
// whichever set is current at that point in the text.
TdxRtfTableReader& Reader(TdxRtfImporter& importer) { return importer.TableReader(); }
TdxRtfTableCellProperties& CellSet(TdxRtfImporter& importer) { return importer.TableReader().CellProperties(); }
TdxRtfTableRowProperties& RowSet(TdxRtfImporter& importer) { return importer.TableReader().RowProperties(); }
TdxRtfTableProperties& TableSet(TdxRtfImporter& importer) { return importer.TableReader().TableProperties(); }
TdxRtfParagraphFormattingInfo& ParagraphInfo(TdxRtfImporter& importer) { return importer.Position().ParagraphFormattingInfo(); }

// Code 0 and unknown codes give Nil, so the result replaces the old type in every case. This
// differs from the padding codes below, where an unknown code changes nothing.
WidthUnitType WidthTypeCode(int32_t value) {
  switch (value) {
    case 1: return WidthUnitType::Auto;
    case 2: return WidthUnitType::FiftiethsOfPercent;
    case 3: return WidthUnitType::ModelUnits;
    default: return WidthUnitType::Nil;
  }
}

// 3 model units, 0 nil; any other code leaves the type as it is.
void ApplyPaddingTypeCode(WidthUnit& unit, int32_t value) {
  if (value == 3) unit.Type = WidthUnitType::ModelUnits;
  else if (value == 0) unit.Type = WidthUnitType::Nil;
}

// Colour-table entries a keyword may name: up to the last one; a negative
// number gives the empty colour.
bool IsColorNumber(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  // With five entries Count() - 1 is 4, so 4 passes and 5 is refused. An empty table gives -1 and
  // refuses 0 and up, while -1 and below still pass.
  return hasParameter && value <= importer.DocumentProperties().Colors.Count() - 1;
}
Color ColorById(TdxRtfImporter& importer, int32_t value) { return importer.DocumentProperties().Colors.GetRtfColorById(value); }

// Structure -------------------------------------------------------------------------------

void EndCellHandler(TdxRtfImporter& importer, int32_t, bool) {
  // The reader hears of the cell end first, while the input position is still in the cell's last
  // paragraph. The paragraph is inserted after that, because the cell mark also ends the paragraph
  // it stands in.
  Reader(importer).OnEndCell();
  importer.InsertParagraph();
}

// Same order as for a top-level cell: the reader closes the nested cell before the paragraph is
// inserted.
void EndNestedCellHandler(TdxRtfImporter& importer, int32_t, bool) {
  Reader(importer).OnEndNestedCell();
  importer.InsertParagraph();
}

// Cells ---------------------------------------------------------------------------------------

template <void (TableCellProperties::*Set)(const bool&)>
void CellFlagHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  // The setter is a template argument, so one body serves several keywords and each instance is
  // still a plain function for the keyword table. It passes true only, so "clNoWrap0" does not
  // undo an earlier "clNoWrap".
  if (IsOn(value, hasParameter)) std::invoke(Set, CellSet(importer), true);
}

// The value is fixed by the keyword, so a number after the word is ignored. The last alignment
// word before the cell's definition ends wins.
template <VerticalAlignment Value>
void CellVerticalAlignmentHandler(TdxRtfImporter& importer, int32_t, bool) {
  CellSet(importer).SetVerticalAlignment(Value);
}

template <TextDirection Value>
void CellTextDirectionHandler(TdxRtfImporter& importer, int32_t, bool) {
  CellSet(importer).SetTextDirection(Value);
}

void CellBackgroundHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  // A number past the colour table is skipped and the colour set earlier stays, whereas a negative
  // one replaces it with the empty colour.
  if (IsColorNumber(importer, value, hasParameter)) CellSet(importer).SetBackgroundColor(ColorById(importer, value));
}

void CellForegroundHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  if (IsColorNumber(importer, value, hasParameter)) CellSet(importer).SetForegroundColor(ColorById(importer, value));
}

void CellShadingHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  // The number is not range-checked here; GetShadingPattern turns it into a pattern. Without a
  // number the shading stays as it was.
  if (hasParameter) CellSet(importer).SetShading(TdxDestinationPieceTable::GetShadingPattern(value));
}

// Cell margins: "clpadl" and "clpadfl" carry the top margin, "clpadt" and
// "clpadft" the left one, as the writers that made the format have it.
template <WidthUnit CellMargins::*Side>
void CellPaddingHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  // A negative margin is dropped, and the one read before it stays. Zero is accepted as a real
  // margin.
  if (!hasParameter || value < 0) return;
  TdxRtfTableCellProperties& cell = CellSet(importer);
  // Works on a copy of the four margins and changes one value, so the other sides and this side's
  // type survive the write-back. "clpadl120" then "clpadt60" gives Top 120 and Left 60.
  CellMargins margins = cell.CellMargins;
  (margins.*Side).Value = value;
  cell.SetCellMargins(margins);
}

template <WidthUnit CellMargins::*Side>
void CellPaddingTypeHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  if (!hasParameter) return;
  TdxRtfTableCellProperties& cell = CellSet(importer);
  CellMargins margins = cell.CellMargins;
  // Changes the type and keeps the value, so the value word and the type word of a side may come
  // in either order.
  ApplyPaddingTypeCode(margins.*Side, value);
  cell.SetCellMargins(margins);
}

// Border selection: the border becomes used and the border keywords act on it.
template <BorderInfo TableCellProperties::*Border, void (TableCellProperties::*Set)(const BorderInfo&)>
void CellBorderHandler(TdxRtfImporter& importer, int32_t, bool) {
  TdxRtfTableCellProperties& cell = CellSet(importer);
  // Passing the border its own present value leaves its look alone; the call is made for the
  // setter's mark that the border is used. Later border words write through the pointer below and
  // bypass the setter, so the mark has to be made here.
  std::invoke(Set, cell, cell.*Border);
  // Points into the reader's cell set itself, not to a copy, so the border words that follow edit
  // the cell in place until another border is selected or the selection is cleared.
  Reader(importer).ProcessedBorder = &(cell.*Border);
}

// Rows ------------------------------------------------------------------------------------------

template <int32_t TableFloatingPosition::*Field>
void FromTextHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  // Distances from the text are converted at once. They do not make the table float on their own,
  // since TextWrapping is left alone.
  if (hasParameter) RowSet(importer).FloatingPosition.*Field = Twips(importer, value);
}

// Around tells whether the word by itself makes the table float. "tphpg" sets the page anchor and
// the wrapping, while "tphcol" sets only the anchor and does not take back wrapping that another
// word turned on.
template <int32_t TableFloatingPosition::*Field, int32_t Value, bool Around>
void FloatingValueHandler(TdxRtfImporter& importer, int32_t, bool) {
  TableFloatingPosition& position = RowSet(importer).FloatingPosition;
  if (Around) position.TextWrapping = pos::kWrapAround;
  position.*Field = Value;
}

template <int32_t TableFloatingPosition::*Field>
void FloatingOffsetHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  if (!hasParameter) return;
  TableFloatingPosition& position = RowSet(importer).FloatingPosition;
  position.*Field = Twips(importer, value);
  // A zero offset is stored but does not make the table float. "tposx0" alone leaves the table in
  // the text, and after "tposy200" it leaves the wrapping on.
  if (value != 0) position.TextWrapping = pos::kWrapAround;
}

template <TableRowAlignment Value>
void RowAlignmentHandler(TdxRtfImporter& importer, int32_t, bool) {
  RowSet(importer).SetTableRowAlignment(Value);
}

template <bool Before>
void RowWidthHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  if (!hasParameter || value < 0) return;
  TdxRtfTableRowProperties& row = RowSet(importer);
  // Copies the whole width so that its type is kept; the value and type words may come in either
  // order. "trwWidthB500" changes only the value of the width before the row.
  WidthUnit width = Before ? row.WidthBefore : row.WidthAfter;
  width.Value = value;
  Before ? row.SetWidthBefore(width) : row.SetWidthAfter(width);
}

// Works without looking at whether a number was given. A code outside 1 to 3 sets the type to Nil
// but keeps the value, so a later type word can still bring the width back into use.
template <bool Before>
void RowWidthTypeHandler(TdxRtfImporter& importer, int32_t value, bool) {
  TdxRtfTableRowProperties& row = RowSet(importer);
  WidthUnit width = Before ? row.WidthBefore : row.WidthAfter;
  width.Type = WidthTypeCode(value);
  Before ? row.SetWidthBefore(width) : row.SetWidthAfter(width);
}

void RowHeightHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  if (!hasParameter) return;
  const int32_t twips = Twips(importer, value);
  // The sign carries the rule: -400 is exactly 400 twips, 400 is at least 400 twips, and 0 lets
  // the row size itself. The test uses the number as written, so rounding in the conversion cannot
  // change the rule.
  const HeightUnitType type = value < 0 ? HeightUnitType::Exact : value == 0 ? HeightUnitType::Auto : HeightUnitType::Minimum;
  // The height is stored without its sign. INT32_MIN has no positive counterpart in 32 bits and
  // std::abs on it would be undefined, so it is replaced by INT32_MAX.
  RowSet(importer).SetHeight({type, twips == INT32_MIN ? INT32_MAX : std::abs(twips)});
}

// Tables ------------------------------------------------------------------------------------------

template <WidthUnit CellMargins::*Side>
void TableMarginHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  if (!hasParameter || value < 0) return;
  TdxRtfTableProperties& table = TableSet(importer);
  // Reads one side, changes its value and writes that side back with its type unchanged. Unlike
  // the cell padding words, the table words name the sides straight: "trpaddl" is the left margin.
  WidthUnit margin = table.Margin(Side);
  margin.Value = value;
  table.SetMargin(Side, margin);
}

template <WidthUnit CellMargins::*Side>
void TableMarginTypeHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  if (!hasParameter) return;
  TdxRtfTableProperties& table = TableSet(importer);
  WidthUnit margin = table.Margin(Side);
  // A code other than 0 and 3 writes the margin back with the type it had.
  ApplyPaddingTypeCode(margin, value);
  table.SetMargin(Side, margin);
}

// The four spacing words write the one cell spacing of the table.
void CellSpacingHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  if (!hasParameter || value < 0) return;
  TdxRtfTableProperties& table = TableSet(importer);
  // Because the four words share one field, the last one wins: "trspdl10" followed by "trspdr20"
  // leaves a spacing of 20. The type is kept, as it comes from the words below.
  table.SetCellSpacing({table.CellSpacing.Type, value});
}

void CellSpacingTypeHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  if (!hasParameter) return;
  TdxRtfTableProperties& table = TableSet(importer);
  WidthUnit spacing = table.CellSpacing;
  ApplyPaddingTypeCode(spacing, value);
  table.SetCellSpacing(spacing);
}

template <int32_t Bit>
void TableLookHandler(TdxRtfImporter& importer, int32_t, bool) {
  TdxRtfTableProperties& table = TableSet(importer);
  // The bit is added to the look read so far, so the words combine in any order. Starting from 0,
  // "tbllkhdrrows" and "tbllkhdrcols" give 1 | 4 = 5. These handlers do not clear a bit.
  table.SetTableLook(table.TableLook | Bit);
}

template <BorderInfo TableProperties::*Border, void (TableProperties::*Set)(const BorderInfo&)>
void TableBorderHandler(TdxRtfImporter& importer, int32_t, bool) {
  TdxRtfTableProperties& table = TableSet(importer);
  std::invoke(Set, table, table.*Border);
  // The reader has one selected border for tables and cells together, so selecting a table border
  // takes the selection away from a cell border, and the other way round.
  Reader(importer).ProcessedBorder = &(table.*Border);
}

// Border properties: the table reader's border and the paragraph's, either or both.
template <class Apply>
void ForProcessedBorders(TdxRtfImporter& importer, Apply&& apply) {
  // The two selections are independent. If a paragraph border is still selected when a table
  // border is chosen, the next border word changes both; with neither selected it changes nothing.
  if (BorderInfo* border = Reader(importer).ProcessedBorder) apply(*border);
  if (BorderInfo* border = ParagraphInfo(importer).ProcessedBorder) apply(*border);
}

// Replaces only the line style, so a width or colour read before the style word stays.
template <BorderLineStyle Style>
void BorderStyleHandler(TdxRtfImporter& importer, int32_t, bool) {
  ForProcessedBorders(importer, [](BorderInfo& border) { border.Style = Style; });
}

// The art borders by their RTF number - 1: the model's order after Inset,
// where RTF numbers a few of them differently.
BorderLineStyle ArtBorderStyle(int32_t number) {
  // Numbers outside the list give no border, because the cast below would otherwise make a style
  // beyond the art range.
  if (number < 1 || number > 164) return BorderLineStyle::None;
  // By the default rule number 1 gives 27 and 164 gives 190. The cases only trade places among
  // themselves: 90 to 92 would give 116 to 118 and give 118, 116, 117 instead. So two numbers
  // still do not share a style, and a change to one case must keep that balance.
  switch (number) {
    case 90: return BorderLineStyle(118);
    case 91: return BorderLineStyle(116);
    case 92: return BorderLineStyle(117);
    case 109: return BorderLineStyle(136);
    case 110: return BorderLineStyle(135);
    case 114: return BorderLineStyle(141);
    case 115: return BorderLineStyle(140);
    case 134: return BorderLineStyle(163);
    case 135: return BorderLineStyle(160);
    case 136: return BorderLineStyle(161);
    case 137: return BorderLineStyle(162);
    default: return BorderLineStyle(26 + number);
  }
}

}  // namespace

// Registers the marks that act on the text and table structure, then the property words. The split
// lets the property words be registered alone, without the marks that end cells and rows.
void TdxDestinationPieceTable::AppendTableKeywords(TdxKeywordTranslatorTable& table) {
  table.Add("intbl", [](TdxRtfImporter& i, int32_t, bool) { ParagraphInfo(i).InTableParagraph = true; });
  table.Add("row", [](TdxRtfImporter& i, int32_t, bool) { Reader(i).OnEndRow(); });
  table.Add("cell", EndCellHandler);
  table.Add("nestcell", EndNestedCellHandler);
  table.Add("nestrow", [](TdxRtfImporter& i, int32_t, bool) { Reader(i).OnEndNestedRow(); });
  table.Add("nesttableprops", [](TdxRtfImporter& i, int32_t, bool) { Reader(i).OnStartNestedTableProperties(); });
  // The group holds fallback text for readers that do not know nested tables. This reader handles
  // "nestcell" and "nestrow" itself, so the group goes to a destination of its own and does not
  // reach the running text.
  table.Add("nonesttables", [](TdxRtfImporter& i, int32_t, bool) {
    i.SetDestination(std::make_shared<TdxSkipNestedTableDestination>(i));
  });
  table.Add("itap", [](TdxRtfImporter& i, int32_t v, bool h) {
    // The depth is cut to the limit, so a file cannot ask for deeper nesting than the reader
    // allows. A missing or negative number keeps the present level.
    if (h && v >= 0) ParagraphInfo(i).NestingLevel = std::min(v, kRtfMaxTableNestingLevel);
  });
  AppendTablePropertiesKeywords(table);
}

// The words with the "ts" prefix belong to table styles and share handlers with their twins for
// direct formatting, so both end up in the same property sets of the reader. A change to a shared
// handler therefore affects both.
void TdxDestinationPieceTable::AppendTablePropertiesKeywords(TdxKeywordTranslatorTable& table) {
  using C = TableCellProperties;
  using M = CellMargins;
  using T = TableProperties;
  using P = TableFloatingPosition;
  using S = BorderLineStyle;

  // Row definitions.
  table.Add("trowd", [](TdxRtfImporter& i, int32_t, bool) { Reader(i).OnTableRowDefaults(); });
  // A row definition in a table style starts from the same defaults as "trowd".
  table.Add("tsrowd", [](TdxRtfImporter& i, int32_t, bool) { Reader(i).OnTableRowDefaults(); });
  table.Add("ts", [](TdxRtfImporter& i, int32_t v, bool) {
    // The style number of the file is translated to a model index only when the document may have
    // table styles; otherwise the table keeps the index it had.
    if (i.DocumentModel().DocumentCapabilities.TableStyleAllowed) TableSet(i).TableStyleIndex = i.GetTableStyleIndex(v, 0);
  });
  // The right edge comes last in a cell's definition, so the cell words before it are already in
  // the cell set when the reader gets the edge. The number is passed on unconverted.
  table.Add("cellx", [](TdxRtfImporter& i, int32_t v, bool) { Reader(i).OnCellxProperty(v); });

  // Cells.
  table.Add("clwWidth", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (!h || v < 0) return;
    C& cell = CellSet(i);
    // Keeps the type and replaces the value; "clftsWidth" does the reverse, so the pair may come
    // in either order.
    cell.SetPreferredWidth({cell.PreferredWidth.Type, v});
  });
  table.Add("clftsWidth", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (!h) return;
    C& cell = CellSet(i);
    cell.SetPreferredWidth({WidthTypeCode(v), cell.PreferredWidth.Value});
  });
  table.Add("clmgf", [](TdxRtfImporter& i, int32_t, bool) {
    TdxRtfTableCellProperties& cell = CellSet(i);
    // A cell already marked as Continue is not turned into a start. With "clmrg" overwriting
    // unconditionally below, a cell that carries both words ends as Continue whichever comes
    // first.
    if (cell.HorizontalMerging == MergingState::None) cell.HorizontalMerging = MergingState::Restart;
  });
  table.Add("clmrg", [](TdxRtfImporter& i, int32_t, bool) { CellSet(i).HorizontalMerging = MergingState::Continue; });
  // Vertical merging has no such guard, so the last of the two words wins.
  table.Add("clvmgf", [](TdxRtfImporter& i, int32_t, bool) { CellSet(i).SetVerticalMerging(MergingState::Restart); });
  table.Add("clvmrg", [](TdxRtfImporter& i, int32_t, bool) { CellSet(i).SetVerticalMerging(MergingState::Continue); });
  table.Add("clFitText", CellFlagHandler<&C::SetFitText>);
  table.Add("clNoWrap", CellFlagHandler<&C::SetNoWrap>);
  table.Add("tsnowrap", CellFlagHandler<&C::SetNoWrap>);
  table.Add("clhidemark", CellFlagHandler<&C::SetHideCellMark>);
  table.Add("clvertalt", CellVerticalAlignmentHandler<VerticalAlignment::Top>);
  table.Add("tsvertalt", CellVerticalAlignmentHandler<VerticalAlignment::Top>);
  table.Add("clvertalc", CellVerticalAlignmentHandler<VerticalAlignment::Center>);
  table.Add("tsvertalc", CellVerticalAlignmentHandler<VerticalAlignment::Center>);
  table.Add("clvertalb", CellVerticalAlignmentHandler<VerticalAlignment::Bottom>);
  table.Add("tsvertalb", CellVerticalAlignmentHandler<VerticalAlignment::Bottom>);
  table.Add("cltxlrtb", CellTextDirectionHandler<TextDirection::LeftToRightTopToBottom>);
  table.Add("cltxtbrl", CellTextDirectionHandler<TextDirection::TopToBottomRightToLeft>);
  table.Add("cltxbtlr", CellTextDirectionHandler<TextDirection::BottomToTopLeftToRight>);
  table.Add("cltxlrtbv", CellTextDirectionHandler<TextDirection::LeftToRightTopToBottomRotated>);
  table.Add("cltxtbrlv", CellTextDirectionHandler<TextDirection::TopToBottomRightToLeftRotated>);
  table.Add("clcbpat", CellBackgroundHandler);
  // The "raw" forms write the same field as the plain ones, so when a cell has both, the later one
  // counts.
  table.Add("clcbpatraw", CellBackgroundHandler);
  table.Add("tscellcbpat", CellBackgroundHandler);
  table.Add("clcfpat", CellForegroundHandler);
  table.Add("clcfpatraw", CellForegroundHandler);
  table.Add("clshdng", CellShadingHandler);
  table.Add("clshdngraw", CellShadingHandler);
  table.Add("clpadb", CellPaddingHandler<&M::Bottom>);
  table.Add("clpadl", CellPaddingHandler<&M::Top>);
  table.Add("clpadr", CellPaddingHandler<&M::Right>);
  table.Add("clpadt", CellPaddingHandler<&M::Left>);
  // The type words must keep the same crossing of left and top as the value words above, or a
  // margin's value and its type would land on different sides.
  table.Add("clpadfb", CellPaddingTypeHandler<&M::Bottom>);
  table.Add("clpadfl", CellPaddingTypeHandler<&M::Top>);
  table.Add("clpadfr", CellPaddingTypeHandler<&M::Right>);
  table.Add("clpadft", CellPaddingTypeHandler<&M::Left>);
  table.Add("clbrdrt", CellBorderHandler<&C::TopBorder, &C::SetTopBorder>);
  table.Add("clbrdrl", CellBorderHandler<&C::LeftBorder, &C::SetLeftBorder>);
  table.Add("clbrdrb", CellBorderHandler<&C::BottomBorder, &C::SetBottomBorder>);
  table.Add("clbrdrr", CellBorderHandler<&C::RightBorder, &C::SetRightBorder>);
  table.Add("tsbrdrt", CellBorderHandler<&C::TopBorder, &C::SetTopBorder>);
  table.Add("tsbrdrl", CellBorderHandler<&C::LeftBorder, &C::SetLeftBorder>);
  table.Add("tsbrdrb", CellBorderHandler<&C::BottomBorder, &C::SetBottomBorder>);
  table.Add("tsbrdrr", CellBorderHandler<&C::RightBorder, &C::SetRightBorder>);
  // A diagonal is known by the top corner it starts from: "cldglu" and "tsbrdrdgl" select the one
  // from the top left, "cldgll" and "tsbrdrdgr" the one from the top right.
  table.Add("cldglu", CellBorderHandler<&C::TopLeftDiagonalBorder, &C::SetTopLeftDiagonalBorder>);
  table.Add("tsbrdrdgl", CellBorderHandler<&C::TopLeftDiagonalBorder, &C::SetTopLeftDiagonalBorder>);
  table.Add("cldgll", CellBorderHandler<&C::TopRightDiagonalBorder, &C::SetTopRightDiagonalBorder>);
  table.Add("tsbrdrdgr", CellBorderHandler<&C::TopRightDiagonalBorder, &C::SetTopRightDiagonalBorder>);

  // Rows.
  table.Add("trleft", [](TdxRtfImporter& i, int32_t v, bool) { RowSet(i).Left = v; });
  table.Add("trrh", RowHeightHandler);
  table.Add("trhdr", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (IsOn(v, h)) RowSet(i).SetHeader(true);
  });
  table.Add("trkeep", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (IsOn(v, h)) RowSet(i).SetCantSplit(true);
  });
  table.Add("trql", RowAlignmentHandler<TableRowAlignment::Left>);
  table.Add("trqc", RowAlignmentHandler<TableRowAlignment::Center>);
  table.Add("trqr", RowAlignmentHandler<TableRowAlignment::Right>);
  table.Add("trwWidthB", RowWidthHandler<true>);
  table.Add("trwWidthA", RowWidthHandler<false>);
  table.Add("trftsWidthB", RowWidthTypeHandler<true>);
  table.Add("trftsWidthA", RowWidthTypeHandler<false>);
  table.Add("tdfrmtxtLeft", FromTextHandler<&P::LeftFromText>);
  table.Add("tdfrmtxtRight", FromTextHandler<&P::RightFromText>);
  table.Add("tdfrmtxtTop", FromTextHandler<&P::TopFromText>);
  table.Add("tdfrmtxtBottom", FromTextHandler<&P::BottomFromText>);
  // The column anchor and the vertical margin anchor pass false, so a row definition with only
  // these two does not make the table float; the other four anchors do.
  table.Add("tphcol", FloatingValueHandler<&P::HorizontalAnchor, pos::kHorizontalAnchorColumn, false>);
  table.Add("tphmrg", FloatingValueHandler<&P::HorizontalAnchor, pos::kHorizontalAnchorMargin, true>);
  table.Add("tphpg", FloatingValueHandler<&P::HorizontalAnchor, pos::kHorizontalAnchorPage, true>);
  table.Add("tpvmrg", FloatingValueHandler<&P::VerticalAnchor, pos::kVerticalAnchorMargin, false>);
  table.Add("tpvpara", FloatingValueHandler<&P::VerticalAnchor, pos::kVerticalAnchorParagraph, true>);
  table.Add("tpvpg", FloatingValueHandler<&P::VerticalAnchor, pos::kVerticalAnchorPage, true>);
  table.Add("tposx", FloatingOffsetHandler<&P::TableHorizontalPosition>);
  // The "neg" forms need no negation here, because the number carries its own sign and goes
  // through the same handler.
  table.Add("tposnegx", FloatingOffsetHandler<&P::TableHorizontalPosition>);
  table.Add("tposy", FloatingOffsetHandler<&P::TableVerticalPosition>);
  table.Add("tposnegy", FloatingOffsetHandler<&P::TableVerticalPosition>);
  // The alignment words set their own field and leave the offsets and the wrapping alone, so an
  // alignment by itself does not make the table float.
  table.Add("tposxc", FloatingValueHandler<&P::HorizontalAlign, pos::HCenter, false>);
  table.Add("tposxi", FloatingValueHandler<&P::HorizontalAlign, pos::HInside, false>);
  table.Add("tposxl", FloatingValueHandler<&P::HorizontalAlign, pos::HLeft, false>);
  table.Add("tposxo", FloatingValueHandler<&P::HorizontalAlign, pos::HOutside, false>);
  table.Add("tposxr", FloatingValueHandler<&P::HorizontalAlign, pos::HRight, false>);
  table.Add("tposyb", FloatingValueHandler<&P::VerticalAlign, pos::VBottom, false>);
  table.Add("tposyc", FloatingValueHandler<&P::VerticalAlign, pos::VCenter, false>);
  table.Add("tposyil", FloatingValueHandler<&P::VerticalAlign, pos::VInline, false>);
  table.Add("tposyin", FloatingValueHandler<&P::VerticalAlign, pos::VInside, false>);
  table.Add("tposyout", FloatingValueHandler<&P::VerticalAlign, pos::VOutside, false>);
  table.Add("tposyt", FloatingValueHandler<&P::VerticalAlign, pos::VTop, false>);

  // Tables.
  table.Add("trgaph", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (!h || v < 0) return;
    TableSet(i).HalfSpace = v;
    // The flag tells a given half space of 0 from none at all, so "trgaph0" counts as a value.
    TableSet(i).UseHalfSpace = true;
  });
  table.Add("trpaddb", TableMarginHandler<&M::Bottom>);
  table.Add("trpaddl", TableMarginHandler<&M::Left>);
  table.Add("trpaddr", TableMarginHandler<&M::Right>);
  table.Add("trpaddt", TableMarginHandler<&M::Top>);
  table.Add("tscellpaddb", TableMarginHandler<&M::Bottom>);
  table.Add("tscellpaddl", TableMarginHandler<&M::Left>);
  table.Add("tscellpaddr", TableMarginHandler<&M::Right>);
  table.Add("tscellpaddt", TableMarginHandler<&M::Top>);
  table.Add("trpaddfb", TableMarginTypeHandler<&M::Bottom>);
  table.Add("trpaddfl", TableMarginTypeHandler<&M::Left>);
  table.Add("trpaddfr", TableMarginTypeHandler<&M::Right>);
  table.Add("trpaddft", TableMarginTypeHandler<&M::Top>);
  table.Add("tscellpaddfb", TableMarginTypeHandler<&M::Bottom>);
  table.Add("tscellpaddfl", TableMarginTypeHandler<&M::Left>);
  table.Add("tscellpaddfr", TableMarginTypeHandler<&M::Right>);
  table.Add("tscellpaddft", TableMarginTypeHandler<&M::Top>);
  for (const char* keyword : {"trspdb", "trspdl", "trspdr", "trspdt"}) table.Add(keyword, CellSpacingHandler);
  for (const char* keyword : {"trspdfb", "trspdfl", "trspdfr", "trspdft"}) table.Add(keyword, CellSpacingTypeHandler);
  table.Add("trwWidth", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (!h || v < 0) return;
    T& t = TableSet(i);
    t.SetPreferredWidth({t.PreferredWidth.Type, v});
  });
  table.Add("trftsWidth", [](TdxRtfImporter& i, int32_t v, bool) {
    T& t = TableSet(i);
    t.SetPreferredWidth({WidthTypeCode(v), t.PreferredWidth.Value});
  });
  table.Add("tblind", [](TdxRtfImporter& i, int32_t v, bool h) {
    // Only a missing number is refused. Unlike the widths, an indent may be negative and so move
    // the table to the left.
    if (!h) return;
    T& t = TableSet(i);
    t.SetTableIndent({t.TableIndent.Type, v});
  });
  table.Add("tblindtype", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (!h) return;
    T& t = TableSet(i);
    t.SetTableIndent({WidthTypeCode(v), t.TableIndent.Value});
  });
  table.Add("tabsnoovrlp", [](TdxRtfImporter& i, int32_t v, bool h) {
    // The word forbids overlap, so switching it on stores false. "tabsnoovrlp0" does not store
    // true; it leaves the setting as it was.
    if (IsOn(v, h)) TableSet(i).SetIsTableOverlap(false);
  });
  table.Add("trautofit", [](TdxRtfImporter& i, int32_t v, bool h) {
    // 1 and -1 turn automatic fitting on, while 0 or a bare "trautofit" fixes the layout. Other
    // numbers, such as 2, match neither branch and leave the layout as it was.
    if (h && (v == 1 || v == -1)) TableSet(i).SetTableLayout(TableLayoutType::Autofit);
    else if (!h || v == 0) TableSet(i).SetTableLayout(TableLayoutType::Fixed);
  });
  table.Add("tscbandsh", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (h && v >= 0) TableSet(i).SetTableStyleRowBandSize(v);
  });
  table.Add("tscbandsv", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (h && v >= 0) TableSet(i).SetTableStyleColBandSize(v);
  });
  table.Add("tbllkhdrrows", TableLookHandler<1>);
  table.Add("tbllklastrow", TableLookHandler<2>);
  table.Add("tbllkhdrcols", TableLookHandler<4>);
  table.Add("tbllklastcol", TableLookHandler<8>);
  table.Add("tbllknorowband", TableLookHandler<16>);
  table.Add("tbllknocolband", TableLookHandler<32>);
  table.Add("trbrdrt", TableBorderHandler<&T::TopBorder, &T::SetTopBorder>);
  table.Add("trbrdrl", TableBorderHandler<&T::LeftBorder, &T::SetLeftBorder>);
  table.Add("trbrdrb", TableBorderHandler<&T::BottomBorder, &T::SetBottomBorder>);
  table.Add("trbrdrr", TableBorderHandler<&T::RightBorder, &T::SetRightBorder>);
  table.Add("trbrdrh", TableBorderHandler<&T::InsideHorizontalBorder, &T::SetInsideHorizontalBorder>);
  table.Add("trbrdrv", TableBorderHandler<&T::InsideVerticalBorder, &T::SetInsideVerticalBorder>);

  // Border properties, for table and paragraph borders alike.
  table.Add("brdrnil", [](TdxRtfImporter& i, int32_t, bool) {
    // The style has to be written before the selections are cleared, as it is reached through
    // them. Border words after this one have no effect until a border is selected again.
    ForProcessedBorders(i, [](BorderInfo& border) { border.Style = S::Nil; });
    Reader(i).ProcessedBorder = nullptr;
    ParagraphInfo(i).ProcessedBorder = nullptr;
  });
  table.Add("brdrtbl", [](TdxRtfImporter& i, int32_t, bool) {
    if (BorderInfo* border = Reader(i).ProcessedBorder) border->Style = S::None;
    // Drops only the table reader's selection. A selected paragraph border keeps both its style
    // and its selection.
    Reader(i).ProcessedBorder = nullptr;
  });
  table.Add("brdrw", [](TdxRtfImporter& i, int32_t v, bool) {
    // The width is cut to 0 to 255 twips before the conversion and raised to at least one model
    // unit after it. So 300 counts as 255, and 0 or -5 still gives a border of width 1.
    const int32_t width = std::max(1, Twips(i, v <= 0 ? 0 : v >= 256 ? 255 : v));
    ForProcessedBorders(i, [&](BorderInfo& border) { border.Width = width; });
  });
  table.Add("brdrcf", [](TdxRtfImporter& i, int32_t v, bool h) {
    // Stricter than IsColorNumber: a negative number is ignored here and does not give the empty
    // colour.
    if (!h || v < 0 || v > i.DocumentProperties().Colors.Count() - 1) return;
    const Color color = ColorById(i, v);
    ForProcessedBorders(i, [&](BorderInfo& border) { border.BorderColor = color; });
  });
  table.Add("brsp", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (!h || v < 0) return;
    const int32_t space = Twips(i, v);
    ForProcessedBorders(i, [&](BorderInfo& border) { border.Offset = space; });
  });
  table.Add("brdrframe", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (IsOn(v, h)) ForProcessedBorders(i, [](BorderInfo& border) { border.Frame = true; });
  });
  table.Add("brdrsh", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (IsOn(v, h)) ForProcessedBorders(i, [](BorderInfo& border) { border.Shadow = true; });
  });
  // A thick border is read as a single border of double width.
  table.Add("brdrth", [](TdxRtfImporter& i, int32_t, bool) {
    ForProcessedBorders(i, [](BorderInfo& border) {
      // Doubles the width read so far, so order matters: a "brdrw" before this word is doubled,
      // one after it replaces the result. The product is taken in 64 bits and cut to INT32_MAX, so
      // a large width cannot overflow.
      border.Width = int32_t(std::min<int64_t>(int64_t(border.Width) * 2, INT32_MAX));
      border.Style = S::Single;
    });
  });
  table.Add("brdrhair", [](TdxRtfImporter& i, int32_t, bool) {
    ForProcessedBorders(i, [](BorderInfo& border) {
      border.Style = S::Single;
      // The thinnest width, one model unit, replaces the width read before; a "brdrw" after this
      // word still overrides it.
      border.Width = 1;
    });
  });
  table.Add("brdrart", [](TdxRtfImporter& i, int32_t v, bool) {
    const S style = ArtBorderStyle(v);
    ForProcessedBorders(i, [&](BorderInfo& border) { border.Style = style; });
  });
  table.Add("brdrs", BorderStyleHandler<S::Single>);
  table.Add("brdrdb", BorderStyleHandler<S::Double>);
  table.Add("brdrdot", BorderStyleHandler<S::Dotted>);
  table.Add("brdrdash", BorderStyleHandler<S::Dashed>);
  table.Add("brdrdashsm", BorderStyleHandler<S::DashSmallGap>);
  // Both spellings of the dash-dot style give the same border, as do the two of the dash-dot-dot
  // style below.
  table.Add("brdrdashd", BorderStyleHandler<S::DotDash>);
  table.Add("brdrdashdot", BorderStyleHandler<S::DotDash>);
  table.Add("brdrdashdd", BorderStyleHandler<S::DotDotDash>);
  table.Add("brdrdashdotdot", BorderStyleHandler<S::DotDotDash>);
  table.Add("brdrdashdotstr", BorderStyleHandler<S::DashDotStroked>);
  table.Add("brdrinset", BorderStyleHandler<S::Inset>);
  table.Add("brdroutset", BorderStyleHandler<S::Outset>);
  // Sets the style but keeps the border selected, unlike "brdrnil", so a later style or width word
  // still acts on it.
  table.Add("brdrnone", BorderStyleHandler<S::None>);
  table.Add("brdremboss", BorderStyleHandler<S::ThreeDEmboss>);
  table.Add("brdrengrave", BorderStyleHandler<S::ThreeDEngrave>);
  table.Add("brdrtriple", BorderStyleHandler<S::Triple>);
  // The thin/thick pairs are read crosswise, as the writers that made the format have them.
  table.Add("brdrtnthsg", BorderStyleHandler<S::ThickThinSmallGap>);
  table.Add("brdrthtnsg", BorderStyleHandler<S::ThinThickSmallGap>);
  // The three-line styles read the same from both sides, so their names need no crossing.
  table.Add("brdrtnthtnsg", BorderStyleHandler<S::ThinThickThinSmallGap>);
  table.Add("brdrtnthmg", BorderStyleHandler<S::ThickThinMediumGap>);
  table.Add("brdrthtnmg", BorderStyleHandler<S::ThinThickMediumGap>);
  table.Add("brdrtnthtnmg", BorderStyleHandler<S::ThinThickThinMediumGap>);
  table.Add("brdrtnthlg", BorderStyleHandler<S::ThickThinLargeGap>);
  table.Add("brdrthtnlg", BorderStyleHandler<S::ThinThickLargeGap>);
  table.Add("brdrtnthtnlg", BorderStyleHandler<S::ThinThickThinLargeGap>);
  table.Add("brdrwavy", BorderStyleHandler<S::Wave>);
  table.Add("brdrwavydb", BorderStyleHandler<S::DoubleWave>);
}
