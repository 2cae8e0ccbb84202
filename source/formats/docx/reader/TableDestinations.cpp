// Tables: tbl, tr and tc with their property blocks (tblPr and the row's
// tblPrEx, trPr, tcPr), the grid and the fixed-layout width completion,
// nested tables, and the road of a document without tables, whose cell
// text becomes plain paragraphs.  The property destinations also serve the
// table, row and cell parts of table styles.
#include "formats/docx/reader/OpenXmlDestinations.h"

#include "formats/docx/common/WordProcessingMLValues.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <type_traits>

using namespace richedit;

namespace {

const TdxWordProcessingMLTables& Tables() { return WordProcessingMLTables(); }

// Zero and negative numbers count as present; the importer's marker for a missing number is the
// one value that doesn't. Readers that can't use zero or negatives test for them on their own.
bool Present(int32_t value) { return value != TdxOpenXmlImporter::kUnsetInteger; }

// Value rules --------------------------------------------------------------------------

WidthUnit ReadWidth(TdxOpenXmlImporter& importer, TdxXmlReader& reader, WidthUnit width, bool nonNegative) {
  // The incoming width is the one in force and comes as a copy, so the caller has to store the
  // result. Without a type attribute the number is still kept in Value, but under the type Auto.
  const WidthUnitType type = importer.GetWpEnumValue(reader, u"type", WidthUnitType::Auto, Tables().WidthUnitTypes);
  const int32_t w = importer.GetWpSTIntegerValue(reader, u"w");
  // Preferred widths of tables and cells ask for nonNegative; indents, spacing and margins don't.
  // With w = -108 an indent keeps the number, while a preferred width takes the other branch and
  // becomes Auto.
  if (Present(w) && (!nonNegative || w >= 0)) {
    width.Type = type;
    width.Value = type == WidthUnitType::ModelUnits ? UnitConverter::TwipsToModelUnits(w) : w;
  } else {
    // Value keeps its former number here, so code that uses a width has to look at Type first.
    width.Type = WidthUnitType::Auto;
  }
  return width;
}

HeightUnit ReadHeight(TdxOpenXmlImporter& importer, TdxXmlReader& reader, HeightUnit height) {
  // A missing rule is stored as Minimum and replaces the former one, whereas a missing val leaves
  // the former height standing.
  height.Type = importer.GetWpEnumValue(reader, u"hRule", HeightUnitType::Minimum, Tables().HeightUnitTypes);
  if (const int32_t value = importer.GetWpSTIntegerValue(reader, u"val"); Present(value))
    height.Value = UnitConverter::TwipsToModelUnits(value);
  return height;
}

// Folds the two "no line" styles into one for storing. ReadCellBorder tests the style before it
// calls this, because up to that point the two still mean different things there.
BorderLineStyle NilAsNone(BorderLineStyle style) { return style == BorderLineStyle::Nil ? BorderLineStyle::None : style; }

// A table border: each part the element gives replaces that part.
std::optional<BorderInfo> ReadTableBorder(TdxOpenXmlImporter& importer, TdxXmlReader& reader, BorderInfo border) {
  // A fallback outside the named styles tells a missing or unknown val from a style that was
  // really given. With None as the fallback, an element that changes just the color would wipe the
  // line style.
  constexpr auto kUnknown = BorderLineStyle(-1);
  if (const auto style = importer.GetWpEnumValue(reader, u"val", kUnknown, Tables().BorderLineStyles); style != kUnknown)
    border.Style = NilAsNone(style);
  // The color and flag getters return a plain value that can't say "missing", so the attribute's
  // presence is tested first; otherwise the default would replace the part already in force.
  if (TdxOpenXmlImporter::ReadWpAttribute(reader, u"color")) border.BorderColor = importer.GetWpSTColorValue(reader, u"color", 0);
  if (TdxOpenXmlImporter::ReadWpAttribute(reader, u"frame")) border.Frame = importer.GetWpSTOnOffValue(reader, u"frame");
  if (TdxOpenXmlImporter::ReadWpAttribute(reader, u"shadow")) border.Shadow = importer.GetWpSTOnOffValue(reader, u"shadow");
  if (const int32_t space = importer.GetWpSTIntegerValue(reader, u"space"); Present(space))
    border.Offset = dxPointsToModelUnits(space);
  // The width comes in eighths of a point, the offset above in whole points: sz = 12 is a line of
  // 1.5 points.
  if (const int32_t size = importer.GetWpSTIntegerValue(reader, u"sz"); Present(size))
    border.Width = dxEighthPointsToModelUnits(size);
  return border;
}

// A cell border: a bare "none" leaves the border as it is (and unset, so the
// table's border still shows); anything else sets all of it.
std::optional<BorderInfo> ReadCellBorder(TdxOpenXmlImporter& importer, TdxXmlReader& reader, BorderInfo) {
  // The former border is an unnamed parameter, there so that the signature fits the Reader type of
  // TdxSidesDestination. Attributes that are missing take fixed defaults instead of former values.
  const BorderLineStyle style = importer.GetWpEnumValue(reader, u"val", BorderLineStyle::None, Tables().BorderLineStyles);
  const Color color = importer.GetWpSTColorValue(reader, u"color", 0);
  const bool frame = importer.GetWpSTOnOffValue(reader, u"frame", false);
  const bool shadow = importer.GetWpSTOnOffValue(reader, u"shadow", false);
  const int32_t space = importer.GetWpSTIntegerValue(reader, u"space", 0);
  const int32_t size = importer.GetWpSTIntegerValue(reader, u"sz", 0);
  // The style is compared before NilAsNone folds it. A bare "nil" therefore passes this test and
  // is stored as an explicit border of style None, while a bare "none" returns no value and the
  // side's setter isn't called.
  if (style == BorderLineStyle::None && color == 0 && !frame && !shadow && space == 0 && size == 0) return std::nullopt;
  return BorderInfo{NilAsNone(style), dxEighthPointsToModelUnits(size), color, dxPointsToModelUnits(space), frame, shadow};
}

// A result of 0 stands for "no shading" to the callers, which then leave the background color as
// it is.
Color ReadShading(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  const ShadingPattern pattern = importer.GetShadingPatternDef(reader, u"val", ShadingPattern::Clear);
  const Color fill = importer.GetWpSTColorValue(reader, u"fill", 0);
  const Color color = importer.GetWpSTColorValue(reader, u"color", 0);
  return dxShadingPatternToColor(fill, color, pattern);
}

// "010000000000": the last character is bit 0.
int32_t ReadConditionalFormatting(std::u16string_view text) {
  // The text is walked from its end, with i as the bit number. In the twelve characters
  // "010000000000" the 1 is met at i = 10, so the result is 1 << 10 = 1024.
  uint32_t bits = 0;
  const size_t count = text.size();
  for (size_t i = 0; i < count; ++i) {
    const char16_t c = text[count - 1 - i];
    if (c != u'0' && c != u'1') throw EFormatError("Additional non-parsable characters are at the end of the string");
    if (c == u'1') {
      // The limit is tested for a 1 only, so longer texts pass as long as the extra leading
      // characters are zeros. It has to come before the shift, since shifting a 32-bit value by 32
      // or more is undefined.
      if (i >= 32) throw EFormatError("Value was either too large or too small for a integer");
      bits |= 1u << i;
    }
  }
  return int32_t(bits);
}

// Property blocks --------------------------------------------------------------------

// Fills one properties record; the block's owner takes the record over when it closes.
template <class Properties>
class TdxTablePropertiesBaseDestination : public TdxElementDestination {
 public:
  // Keeps pointers to both arguments and owns neither. The record has to live until the block
  // closes; the handler tables passed in this code are function statics and last as long as the
  // program.
  TdxTablePropertiesBaseDestination(TdxOpenXmlImporter& importer, Properties& properties, const TdxElementHandlerTable& table)
      : TdxElementDestination(importer), FProperties(&properties), FTable(&table) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override { return *FTable; }
  void ProcessElementClose(TdxXmlReader&) override {
    if (OnClose) OnClose();
  }
  Properties& Target() const { return *FProperties; }
  // Hands the finished record to its owner. Where a block is opened for a table, row or cell, this
  // closure also holds the shared pointer that keeps the record alive, so replacing it before the
  // close would leave FProperties dangling.
  std::function<void()> OnClose;
  // The table or cell whose style tblStyle or tblCStyle names (none in styles).
  Table* StyledTable = nullptr;
  TableCell* StyledCell = nullptr;

 private:
  Properties* FProperties;
  const TdxElementHandlerTable* FTable;
};

using TdxTablePropertiesDestination = TdxTablePropertiesBaseDestination<TableProperties>;
using TdxTableRowPropertiesDestination = TdxTablePropertiesBaseDestination<TableRowProperties>;
using TdxTableCellPropertiesDestination = TdxTablePropertiesBaseDestination<TableCellProperties>;

// A leaf of a property block: Read(importer, reader, properties).
template <class Properties, void (*Read)(TdxOpenXmlImporter&, TdxXmlReader&, Properties&)>
TdxDestinationPtr Property(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  // The attributes are read at once, while the enclosing block can still be found as the current
  // destination. Nothing is left for the leaf's own destination to do, hence the empty one. If no
  // block of this record type is found, the element is refused with null.
  auto* owner = dxPeekDestination<TdxTablePropertiesBaseDestination<Properties>>(importer);
  if (!owner) return nullptr;
  Read(importer, reader, owner->Target());
  return std::make_shared<TdxEmptyDestination>(importer);
}

// A group of sides ("tblBorders", "tcBorders", "tblCellMar", "tcMar"): each
// child reads one member through Read.
template <class Properties, class Value>
class TdxSidesDestination : public TdxElementDestination {
 public:
  // No value leaves the side as it is.
  using Reader = std::optional<Value> (*)(TdxOpenXmlImporter&, TdxXmlReader&, Value);
  struct Side {
    const char16_t* Name;
    Value Properties::*Member;
    void (Properties::*Set)(const Value&);
  };
  // The sides are a list held by the object because the element names and members differ between
  // tables and cells; the borders of both record types share this one class.
  TdxSidesDestination(TdxOpenXmlImporter& importer, Properties& properties, std::vector<Side> sides, Reader read)
      : TdxElementDestination(importer), FProperties(&properties), FSides(std::move(sides)), FRead(read) {}
  // The table stays empty since LookupChildDestination below finds the children by itself.
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable empty;
    return empty;
  }
  TdxDestinationPtr LookupChildDestination(TdxXmlReader& reader) override {
    for (const Side& side : FSides)
      if (reader.LocalName() == side.Name) {
        // The reader gets the side's present value, so it can change single parts of it. The
        // result goes through the setter and not straight into the member; when there is no result
        // the setter isn't called and the side stays unset.
        if (const std::optional<Value> value = FRead(FImporter, reader, FProperties->*side.Member))
          (FProperties->*side.Set)(*value);
        return std::make_shared<TdxEmptyDestination>(FImporter);
      }
    return nullptr;
  }

 private:
  Properties* FProperties;
  std::vector<Side> FSides;
  Reader FRead;
};

// Cell margins are one member; each side is a width of it.
template <class Properties>
class TdxCellMarginsDestination : public TdxElementDestination {
 public:
  TdxCellMarginsDestination(TdxOpenXmlImporter& importer, Properties& properties)
      : TdxElementDestination(importer), FProperties(&properties) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable empty;
    return empty;
  }
  TdxDestinationPtr LookupChildDestination(TdxXmlReader& reader) override {
    // Each child takes a fresh copy of the margins, changes one side and stores the whole again.
    // The sides thus add up: after "top" and then "left", the second copy already holds the new
    // top.
    CellMargins margins = FProperties->CellMargins;
    const std::u16string& name = reader.LocalName();
    WidthUnit* side = name == u"top"      ? &margins.Top
                      : name == u"left"   ? &margins.Left
                      : name == u"bottom" ? &margins.Bottom
                      : name == u"right"  ? &margins.Right
                                          : nullptr;
    if (!side) return nullptr;
    *side = ReadWidth(FImporter, reader, *side, false);
    FProperties->SetCellMargins(margins);
    return std::make_shared<TdxEmptyDestination>(FImporter);
  }

 private:
  Properties* FProperties;
};

// Looks for the property block the margins belong to and points the new destination at that
// block's record, so the margins are stored together with the block's other properties when it
// closes.
template <class Properties>
TdxDestinationPtr OpenCellMargins(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* owner = dxPeekDestination<TdxTablePropertiesBaseDestination<Properties>>(importer);
  return owner ? std::make_shared<TdxCellMarginsDestination<Properties>>(importer, owner->Target()) : nullptr;
}

// Table properties.

template <WidthUnit TableProperties::*Member, void (TableProperties::*Set)(const WidthUnit&), bool NonNegative>
void ReadTableWidth(TdxOpenXmlImporter& i, TdxXmlReader& r, TableProperties& p) {
  (p.*Set)(ReadWidth(i, r, p.*Member, NonNegative));
}

// The style index belongs to the table and not to its properties record, so it is set right away
// instead of on closing the block. A name that isn't found gives a negative index and keeps the
// present style. In table styles and in tblPrEx no StyledTable is set, and the element has no
// effect.
void ReadTableStyle(TdxOpenXmlImporter& i, TdxXmlReader& r, TdxTablePropertiesDestination& owner) {
  const int32_t index = i.LookupTableStyleIndex(TdxOpenXmlImporter::ReadAttribute(r, u"val"));
  if (index >= 0 && owner.StyledTable) owner.StyledTable->StyleIndex = index;
}

// Needs a handler of its own because Property passes a reader just the record, and here the
// block's StyledTable is wanted.
TdxDestinationPtr OpenTableStyle(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  auto* owner = dxPeekDestination<TdxTablePropertiesDestination>(importer);
  if (!owner) return nullptr;
  ReadTableStyle(importer, reader, *owner);
  return std::make_shared<TdxEmptyDestination>(importer);
}

void ReadTableLook(TdxOpenXmlImporter& i, TdxXmlReader& r, TableProperties& p) {
  if (!TdxOpenXmlImporter::ReadWpAttribute(r, u"val")) return;
  const uint32_t value = uint32_t(i.GetWpSTHexIntegerValue(r, u"val", 0));
  // Bits 5 to 12 of the file's number become bits 0 to 7: 0x04A0 shifted by 5 is 0x25. The value
  // is unsigned so that the shift brings in zeros.
  p.SetTableLook(int32_t((value >> 5) & 0xFF));
}

void ReadTableLayout(TdxOpenXmlImporter& i, TdxXmlReader& r, TableProperties& p) {
  p.SetTableLayout(i.GetWpEnumValue(r, u"type", TableLayoutType::Autofit, Tables().TableLayoutTypes));
}

// Whatever isn't "never" turns overlapping on, a missing attribute included.
void ReadTableOverlap(TdxOpenXmlImporter&, TdxXmlReader& r, TableProperties& p) {
  p.SetIsTableOverlap(TdxOpenXmlImporter::ReadWpAttribute(r, u"val") != std::u16string(u"never"));
}

void ReadFloatingPosition(TdxOpenXmlImporter& i, TdxXmlReader& r, TableProperties& p) {
  // Starts from the position in force, so distances and offsets that are missing keep their
  // values. TextWrapping is set to 1 below but isn't reset to 0 here: once on, it stays on.
  TableFloatingPosition f = p.FloatingPosition;
  auto distance = [&](std::u16string_view name, int32_t& to) {
    if (const int32_t v = i.GetWpSTIntegerValue(r, name); Present(v)) to = UnitConverter::TwipsToModelUnits(v);
  };
  distance(u"bottomFromText", f.BottomFromText);
  distance(u"leftFromText", f.LeftFromText);
  distance(u"rightFromText", f.RightFromText);
  distance(u"topFromText", f.TopFromText);
  auto offset = [&](std::u16string_view name, int32_t& to) {
    if (const int32_t v = i.GetWpSTIntegerValue(r, name); Present(v)) {
      to = UnitConverter::TwipsToModelUnits(v);
      // A given offset of 0 is stored, but by itself doesn't make the table float. The file's
      // number is tested, not the converted one, so rounding can't change the outcome.
      if (v != 0) f.TextWrapping = 1;
    }
  };
  offset(u"tblpX", f.TableHorizontalPosition);
  offset(u"tblpY", f.TableVerticalPosition);
  const std::u16string horizontal = TdxOpenXmlImporter::ReadAttribute(r, u"horzAnchor");
  const TdxHorizontalAnchorTypes h =
      horizontal.empty()           ? TdxHorizontalAnchorTypes::Column
      : horizontal == u"column"    ? TdxHorizontalAnchorTypes::Page
                                   : Tables().HorizontalAnchorTypes.GetKeyByStringDef(horizontal, TdxHorizontalAnchorTypes::Column);
  f.HorizontalAnchor = int32_t(h);
  if (h != TdxHorizontalAnchorTypes::Column) f.TextWrapping = 1;
  const std::u16string vertical = TdxOpenXmlImporter::ReadAttribute(r, u"vertAnchor");
  const TdxVerticalAnchorTypes v =
      vertical.empty()             ? TdxVerticalAnchorTypes::Margin
      : vertical == u"paragraph"   ? TdxVerticalAnchorTypes::Paragraph
                                   : Tables().VerticalAnchorTypes.GetKeyByStringDef(vertical, TdxVerticalAnchorTypes::Margin);
  f.VerticalAnchor = int32_t(v);
  // A vertical anchor other than Margin makes the text wrap even without an offset. A missing or
  // unknown anchor resolves to Margin and leaves TextWrapping as the steps above set it.
  if (v != TdxVerticalAnchorTypes::Margin) f.TextWrapping = 1;
  // Unlike the distances, both alignments are replaced on each read, falling back to None.
  f.HorizontalAlign = int32_t(i.GetWpEnumValue(r, u"tblpXSpec", TdxHorizontalAlignMode::None, Tables().HorizontalAlignModes));
  f.VerticalAlign = int32_t(i.GetWpEnumValue(r, u"tblpYSpec", TdxVerticalAlignMode::None, Tables().VerticalAlignModes));
  p.SetFloatingPosition(f);
}

template <void (TableProperties::*Set)(const int32_t&)>
void ReadBandSize(TdxOpenXmlImporter& i, TdxXmlReader& r, TableProperties& p) {
  if (const int32_t v = i.GetWpSTIntegerValue(r, u"val"); Present(v)) (p.*Set)(v);
}

// An element that yields no color leaves the present background; it can't clear one.
void ReadTableShading(TdxOpenXmlImporter& i, TdxXmlReader& r, TableProperties& p) {
  if (const Color color = ReadShading(i, r); color != 0) p.SetBackgroundColor(color);
}

void ReadTableAlignment(TdxOpenXmlImporter& i, TdxXmlReader& r, TableProperties& p) {
  p.SetTableAlignment(i.GetWpEnumValue(r, u"val", TableRowAlignment::Left, Tables().TableRowAlignments));
}

// A missing val means off here, whereas the flags of rows and cells take a missing val as on.
void ReadAvoidDoubleBorders(TdxOpenXmlImporter& i, TdxXmlReader& r, TableProperties& p) {
  p.SetAvoidDoubleBorders(i.GetWpSTOnOffValue(r, u"val", false));
}

// "tblBorders" and "tcBorders": the six sides of a table, and for a cell its two diagonals.
template <class P, std::optional<BorderInfo> (*Read)(TdxOpenXmlImporter&, TdxXmlReader&, BorderInfo)>
TdxDestinationPtr OpenBorders(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  // The destination made here writes into the record of the enclosing block, so the borders reach
  // the table or cell along with that block's other properties.
  auto* owner = dxPeekDestination<TdxTablePropertiesBaseDestination<P>>(importer);
  if (!owner) return nullptr;
  using D = TdxSidesDestination<P, BorderInfo>;
  std::vector<typename D::Side> sides{{u"top", &P::TopBorder, &P::SetTopBorder},
                                      {u"left", &P::LeftBorder, &P::SetLeftBorder},
                                      {u"bottom", &P::BottomBorder, &P::SetBottomBorder},
                                      {u"right", &P::RightBorder, &P::SetRightBorder},
                                      {u"insideH", &P::InsideHorizontalBorder, &P::SetInsideHorizontalBorder},
                                      {u"insideV", &P::InsideVerticalBorder, &P::SetInsideVerticalBorder}};
  // Resolved at compile time, so the diagonal members are needed in the cell record alone. In
  // "tblBorders" the two diagonal names find no side.
  if constexpr (std::is_same_v<P, TableCellProperties>) {
    sides.push_back({u"tl2br", &P::TopLeftDiagonalBorder, &P::SetTopLeftDiagonalBorder});
    sides.push_back({u"tr2bl", &P::TopRightDiagonalBorder, &P::SetTopRightDiagonalBorder});
  }
  return std::make_shared<D>(importer, owner->Target(), std::move(sides), Read);
}

// A handler is a plain function pointer and can't carry data, so the reading function goes in as a
// template argument and each pair of record and reader gives a handler of its own.
template <class P, void (*Read)(TdxOpenXmlImporter&, TdxXmlReader&, P&)>
constexpr TdxElementHandler kProperty = &Property<P, Read>;

// Built on the first call and shared from then on by tblPr, by a row's tblPrEx and by table
// styles. A new entry therefore takes effect in all three places.
const TdxElementHandlerTable& TablePropertiesTable() {
  using P = TableProperties;
  static const TdxElementHandlerTable table{
      {u"tblStyle", &OpenTableStyle},
      {u"tblW", kProperty<P, ReadTableWidth<&P::PreferredWidth, &P::SetPreferredWidth, true>>},
      {u"tblInd", kProperty<P, ReadTableWidth<&P::TableIndent, &P::SetTableIndent, false>>},
      {u"tblLook", kProperty<P, ReadTableLook>},
      {u"tblBorders", &OpenBorders<P, ReadTableBorder>},
      {u"tblCellMar", &OpenCellMargins<P>},
      {u"tblCellSpacing", kProperty<P, ReadTableWidth<&P::CellSpacing, &P::SetCellSpacing, false>>},
      {u"tblLayout", kProperty<P, ReadTableLayout>},
      {u"tblOverlap", kProperty<P, ReadTableOverlap>},
      {u"tblpPr", kProperty<P, ReadFloatingPosition>},
      {u"tblStyleColBandSize", kProperty<P, ReadBandSize<&P::SetTableStyleColBandSize>>},
      {u"tblStyleRowBandSize", kProperty<P, ReadBandSize<&P::SetTableStyleRowBandSize>>},
      {u"shd", kProperty<P, ReadTableShading>},
      {u"jc", kProperty<P, ReadTableAlignment>},
      {u"adb", kProperty<P, ReadAvoidDoubleBorders>}};
  return table;
}

// Row properties.

template <void (TableRowProperties::*Set)(const bool&)>
void ReadRowFlag(TdxOpenXmlImporter& i, TdxXmlReader& r, TableRowProperties& p) {
  (p.*Set)(i.GetWpSTOnOffValue(r, u"val", true));
}

// Negative counts are stored as 0, so -3 becomes 0; without a number the former count stays.
template <void (TableRowProperties::*Set)(const int32_t&)>
void ReadGridCount(TdxOpenXmlImporter& i, TdxXmlReader& r, TableRowProperties& p) {
  if (const int32_t v = i.GetWpSTIntegerValue(r, u"val"); Present(v)) (p.*Set)(std::max(0, v));
}

void ReadRowAlignment(TdxOpenXmlImporter& i, TdxXmlReader& r, TableRowProperties& p) {
  p.SetTableRowAlignment(i.GetWpEnumValue(r, u"val", TableRowAlignment::Left, Tables().TableRowAlignments));
}

// Negative widths are let through, in contrast to the preferred widths of tables and cells.
template <WidthUnit TableRowProperties::*Member, void (TableRowProperties::*Set)(const WidthUnit&)>
void ReadRowWidth(TdxOpenXmlImporter& i, TdxXmlReader& r, TableRowProperties& p) {
  (p.*Set)(ReadWidth(i, r, p.*Member, false));
}

void ReadRowHeight(TdxOpenXmlImporter& i, TdxXmlReader& r, TableRowProperties& p) { p.SetHeight(ReadHeight(i, r, p.Height)); }

// Serves both trPr and the row part of table styles. "cnfStyle" is listed with an empty
// destination: the element is accepted, but nothing of it is stored for a row.
const TdxElementHandlerTable& RowPropertiesTable() {
  using P = TableRowProperties;
  static const TdxElementHandlerTable table{
      {u"cantSplit", kProperty<P, ReadRowFlag<&P::SetCantSplit>>},
      {u"gridAfter", kProperty<P, ReadGridCount<&P::SetGridAfter>>},
      {u"gridBefore", kProperty<P, ReadGridCount<&P::SetGridBefore>>},
      {u"hidden", kProperty<P, ReadRowFlag<&P::SetHideCellMark>>},
      {u"jc", kProperty<P, ReadRowAlignment>},
      {u"tblCellSpacing", kProperty<P, ReadRowWidth<&P::CellSpacing, &P::SetCellSpacing>>},
      {u"tblHeader", kProperty<P, ReadRowFlag<&P::SetHeader>>},
      {u"trHeight", kProperty<P, ReadRowHeight>},
      {u"wAfter", kProperty<P, ReadRowWidth<&P::WidthAfter, &P::SetWidthAfter>>},
      {u"wBefore", kProperty<P, ReadRowWidth<&P::WidthBefore, &P::SetWidthBefore>>},
      {u"cnfStyle", &dxCreateEmptyDestination}};
  return table;
}

// Cell properties.

void ReadCellWidth(TdxOpenXmlImporter& i, TdxXmlReader& r, TableCellProperties& p) {
  // A missing or negative width ends as Auto. In a table of fixed layout such a cell later gets
  // its width from the grid, in CompleteFixedLayoutWidths.
  p.SetPreferredWidth(ReadWidth(i, r, p.PreferredWidth, true));
}

void ReadVerticalMerge(TdxOpenXmlImporter& i, TdxXmlReader& r, TableCellProperties& p) {
  // "none" is caught before the lookup. Names the lookup doesn't know become Continue, so the cell
  // joins the merge begun above it.
  const std::u16string value = TdxOpenXmlImporter::ReadAttribute(r, u"val");
  p.SetVerticalMerging(value == u"none" ? MergingState::None
                                        : Tables().MergingStates.GetKeyByStringDef(value, MergingState::Continue));
}

void ReadColumnSpan(TdxOpenXmlImporter& i, TdxXmlReader& r, TableCellProperties& p) {
  // Zero is passed over like a missing number, so the present span stays.
  if (const int32_t v = i.GetWpSTIntegerValue(r, u"val"); Present(v) && v != 0) p.SetColumnSpan(v);
}

void ReadCellShading(TdxOpenXmlImporter& i, TdxXmlReader& r, TableCellProperties& p) {
  // The first color wins: once the record has a background, later shading is ignored. The record
  // starts as a copy of the cell's own properties, so a color found there counts too.
  if (!IsEmptyColor(p.BackgroundColor)) return;
  if (const Color color = ReadShading(i, r); color != 0) p.SetBackgroundColor(color);
}

template <void (TableCellProperties::*Set)(const bool&)>
void ReadCellFlag(TdxOpenXmlImporter& i, TdxXmlReader& r, TableCellProperties& p) {
  (p.*Set)(i.GetWpSTOnOffValue(r, u"val", true));
}

// A missing or unknown direction is stored as left to right, top to bottom, and replaces what was
// there.
void ReadTextDirection(TdxOpenXmlImporter& i, TdxXmlReader& r, TableCellProperties& p) {
  p.SetTextDirection(i.GetWpEnumValue(r, u"val", TextDirection::LeftToRightTopToBottom, Tables().TextDirections));
}

void ReadCellVerticalAlignment(TdxOpenXmlImporter& i, TdxXmlReader& r, TableCellProperties& p) {
  p.SetVerticalAlignment(i.GetWpEnumValue(r, u"val", VerticalAlignment::Top, Tables().VerticalAlignments));
}

void ReadCellConditionalFormatting(TdxOpenXmlImporter&, TdxXmlReader& r, TableCellProperties& p) {
  const std::u16string value = TdxOpenXmlImporter::ReadAttribute(r, u"val");
  // An empty text would read as 0 and overwrite the present flags, so it is skipped. A malformed
  // one throws EFormatError out of this handler.
  if (!value.empty()) p.SetCellConditionalFormatting(ReadConditionalFormatting(value));
}

// Works as OpenTableStyle does for tables: the index goes straight to the cell, and is dropped
// when the name is unknown or when the block belongs to a style and has no StyledCell.
TdxDestinationPtr OpenCellStyle(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  auto* owner = dxPeekDestination<TdxTableCellPropertiesDestination>(importer);
  if (!owner) return nullptr;
  const int32_t index = importer.LookupTableCellStyleIndex(TdxOpenXmlImporter::ReadAttribute(reader, u"val"));
  if (index >= 0 && owner->StyledCell) owner->StyledCell->StyleIndex = index;
  return std::make_shared<TdxEmptyDestination>(importer);
}

const TdxElementHandlerTable& CellPropertiesTable() {
  using P = TableCellProperties;
  static const TdxElementHandlerTable table{
      {u"tcW", kProperty<P, ReadCellWidth>},
      {u"tcBorders", &OpenBorders<P, ReadCellBorder>},
      {u"vMerge", kProperty<P, ReadVerticalMerge>},
      {u"tblCStyle", &OpenCellStyle},
      {u"gridSpan", kProperty<P, ReadColumnSpan>},
      {u"shd", kProperty<P, ReadCellShading>},
      {u"tcMar", &OpenCellMargins<P>},
      {u"tcFitText", kProperty<P, ReadCellFlag<&P::SetFitText>>},
      {u"noWrap", kProperty<P, ReadCellFlag<&P::SetNoWrap>>},
      {u"hideMark", kProperty<P, ReadCellFlag<&P::SetHideCellMark>>},
      {u"textDirection", kProperty<P, ReadTextDirection>},
      {u"vAlign", kProperty<P, ReadCellVerticalAlignment>},
      {u"cnfStyle", kProperty<P, ReadCellConditionalFormatting>}};
  return table;
}

// Table, row, cell -----------------------------------------------------------------------

template <class D>
TdxDestinationPtr Transparent(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  // One template for the wrapper elements "sdt" and "customXml", which can surround rows, cells or
  // the content of a cell; the tables of all three levels use it.
  return dxCreateTransparentDestination<D>(importer, reader);
}

// For cells on the road without tables. OpenCellParagraph differs in that it also notes the
// paragraph as the end of a cell's range.
TdxDestinationPtr CreateParagraph(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  return importer.CreateParagraphDestination();
}

// Builds one table of the model. Opening creates it, the child handlers fill it with rows,
// properties and grid, and closing completes the widths and leaves it. A nested table gets a
// destination of its own, whose open and close fall between those of the outer one.
class TdxTableDestination : public TdxElementDestination {
 public:
  TdxTableDestination(TdxOpenXmlImporter& importer, TableCell* parentCell)
      : TdxElementDestination(importer), FParentCell(parentCell) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override;
  void ProcessElementOpen(TdxXmlReader&) override {
    // The close undoes these two steps in reverse order: PopTable, then EndTable. FTable is null
    // until this has run, so GetTable must not be called earlier.
    FImporter.BeginTable();
    FTable = &FImporter.TablesImportHelper().CreateTable(FParentCell);
  }
  void ProcessElementClose(TdxXmlReader&) override {
    // This waits for the close because the layout, the grid and the number of cells in each row
    // have to be known first. Without a grid the cells keep what they have.
    if (FTable->Properties().TableLayout == TableLayoutType::Fixed && !FTableGrid.empty()) CompleteFixedLayoutWidths();
    FImporter.TablesImportHelper().PopTable();
    FImporter.EndTable();
  }
  Table& GetTable() const { return *FTable; }
  // One entry for each grid column in the order of the file, written by TdxGridColumnsDestination
  // through a pointer to this vector.
  std::vector<int32_t> FTableGrid;

 private:
  // Cells without a width of their own get the widths of the grid columns they span.
  void CompleteFixedLayoutWidths() {
    // Walks each row from left to right, with column as the first grid column not yet taken.
    // Signed 64-bit numbers let the subtractions below go negative, which size_t would turn into
    // huge counts.
    const int64_t columns = int64_t(FTableGrid.size());
    for (const auto& row : FTable->Rows) {
      int64_t column = 0;
      const int64_t cellCount = int64_t(row->Cells.size());
      for (int64_t c = 0; c < cellCount; ++c) {
        TableCell& cell = *row->Cells[size_t(c)];
        TableCellProperties properties = cell.Properties();
        // A span is cut so that one column remains for each cell still to come. With a grid of
        // 100, 200, 300 and two cells spanning 1 and 5, the first is limited to 2 and takes 1
        // (width 100); the second is limited to 3 - 1 - 0 = 2 and gets 200 + 300 = 500.
        const int64_t span = std::min<int64_t>(properties.ColumnSpan, columns - column - (cellCount - c - 1));
        const WidthUnitType type = properties.PreferredWidth.Type;
        if (type == WidthUnitType::Nil || type == WidthUnitType::Auto) {
          int64_t width = 0;
          for (int64_t g = column; g < column + span && g < columns; ++g) width += FTableGrid[size_t(g)];
          // The sum is built in 64 bits and then limited to 0 up to INT32_MAX, so large columns
          // can't overflow the stored value and a negative total becomes 0.
          properties.SetPreferredWidth({WidthUnitType::ModelUnits, int32_t(std::clamp<int64_t>(width, 0, INT32_MAX))});
          cell.SetProperties(properties);
        }
        // Cells that have a width also move the column on, or the next cell would be given their
        // columns. With more cells than columns the span can be 0 or negative; it then counts as
        // 0, so the position doesn't run backwards.
        column += std::max<int64_t>(span, 0);
      }
    }
  }

  TableCell* FParentCell;
  Table* FTable = nullptr;
};

TdxDestinationPtr OpenTableProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* owner = dxPeekDestination<TdxTableDestination>(importer);
  if (!owner) return nullptr;
  Table& table = owner->GetTable();
  // A working copy of the table's properties, so elements that are missing keep their values. It
  // is shared with the closure below, which keeps it alive while the destination points at it.
  auto properties = std::make_shared<TableProperties>(table.Properties());
  auto destination = std::make_shared<TdxTablePropertiesDestination>(importer, *properties, TablePropertiesTable());
  destination->StyledTable = &table;
  // The table gets the whole record in one step as tblPr closes; until then its properties are
  // unchanged. The closure refers to the table itself, which has to outlive the block.
  destination->OnClose = [&table, properties] { table.SetProperties(*properties); };
  return destination;
}

class TdxGridColumnsDestination : public TdxElementDestination {
 public:
  TdxGridColumnsDestination(TdxOpenXmlImporter& importer, std::vector<int32_t>& grid)
      : TdxElementDestination(importer), FGrid(&grid) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"gridCol", &ReadGridColumn}};
    return table;
  }

 private:
  // A column without a readable width counts as 0.
  static TdxDestinationPtr ReadGridColumn(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
    auto* owner = dxPeekDestination<TdxGridColumnsDestination>(importer);
    if (!owner) return nullptr;
    const int32_t width = importer.GetWpSTIntegerValue(reader, u"w");
    // The 0 holds the column's place. Skipping it would shift the later columns to the left and
    // give cells the widths of their neighbours.
    owner->FGrid->push_back(Present(width) ? width : 0);
    return std::make_shared<TdxEmptyDestination>(importer);
  }
  std::vector<int32_t>* FGrid;
};

TdxDestinationPtr OpenTableGrid(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* owner = dxPeekDestination<TdxTableDestination>(importer);
  return owner ? std::make_shared<TdxGridColumnsDestination>(importer, owner->FTableGrid) : nullptr;
}

// Adds the row to the table as soon as the element opens, so cells and properties read afterwards
// have a row to go to. The row belongs to the table, and this keeps a pointer to it.
class TdxTableRowDestination : public TdxElementDestination {
 public:
  TdxTableRowDestination(TdxOpenXmlImporter& importer, Table& table)
      : TdxElementDestination(importer), FRow(&table.AddRow()) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override;
  TableRow& Row() const { return *FRow; }

 private:
  TableRow* FRow;
};

TdxDestinationPtr OpenRow(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* owner = dxPeekDestination<TdxTableDestination>(importer);
  return owner ? std::make_shared<TdxTableRowDestination>(importer, owner->GetTable()) : nullptr;
}

// Same pattern as OpenTableProperties: copy, fill, and store on closing.
TdxDestinationPtr OpenRowProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* owner = dxPeekDestination<TdxTableRowDestination>(importer);
  if (!owner) return nullptr;
  TableRow& row = owner->Row();
  auto properties = std::make_shared<TableRowProperties>(row.Properties());
  auto destination = std::make_shared<TdxTableRowPropertiesDestination>(importer, *properties, RowPropertiesTable());
  destination->OnClose = [&row, properties] { row.SetProperties(*properties); };
  return destination;
}

// A row's exceptions to the table's properties, read with the same handlers as tblPr. The row
// keeps just an index into the document's cache, so the record is interned on closing and the new
// index stored. StyledTable stays null, and a style named here is ignored.
TdxDestinationPtr OpenTablePropertiesException(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* owner = dxPeekDestination<TdxTableRowDestination>(importer);
  if (!owner) return nullptr;
  TableRow& row = owner->Row();
  PropertyCache<TableProperties>& cache = importer.DocumentModel().TablePropertiesCache;
  auto properties = std::make_shared<TableProperties>(cache[row.TablePropertiesExceptionIndex]);
  auto destination = std::make_shared<TdxTablePropertiesDestination>(importer, *properties, TablePropertiesTable());
  destination->OnClose = [&row, &cache, properties] { row.TablePropertiesExceptionIndex = cache.Intern(*properties); };
  return destination;
}

// Adds the cell at once and works out its range of paragraphs. The start is the input position
// when the cell opens; the end moves on with each paragraph opened directly in it. The close hands
// both to InitializeTableCell.
class TdxTableCellDestination : public TdxElementDestination {
 public:
  TdxTableCellDestination(TdxOpenXmlImporter& importer, TableRow& row)
      : TdxElementDestination(importer),
        FCell(&row.AddCell()),
        FStartParagraphIndex(importer.Position().ParagraphIndex()) {
    // Stored at the start and not just at the close, since dxFixTables needs it for a cell whose
    // end was never reached.
    FCell->StartParagraphIndex = FStartParagraphIndex;
  }
  const TdxElementHandlerTable& ElementHandlerTable() const override;
  void ProcessElementClose(TdxXmlReader&) override {
    // A cell without a paragraph gets an empty one, so that its range holds nothing of what follows.
    if (FEndParagraphIndex < 0) {
      // A cell that holds just a nested table comes here too, because the inner paragraphs are
      // counted by the inner cells. The index is taken before the insertion, so it is that of the
      // new paragraph.
      TdxImportInputPosition& position = FImporter.Position();
      FEndParagraphIndex = position.ParagraphIndex();
      FImporter.PieceTable().InsertParagraph(position.CharacterPropertiesIndex(), 0);
      Paragraph& paragraph = FImporter.PieceTable().ParagraphAt(FEndParagraphIndex);
      // Entry 0 is used for the style, properties, tabs and frame, so the filler paragraph doesn't
      // carry the formatting of the text around it.
      paragraph.ParagraphStyleIndex = paragraph.ParagraphPropertiesIndex = paragraph.TabsIndex = paragraph.FrameIndex = 0;
    }
    FImporter.TablesImportHelper().InitializeTableCell(FCell, FStartParagraphIndex, FEndParagraphIndex);
  }
  TableCell& Cell() const { return *FCell; }
  // Called for each paragraph as it opens, so the last call decides. For a cell starting at 5 with
  // paragraphs opening at 5, 6 and 7 the range becomes 5 to 7, both ends included.
  void BeginParagraph() { FEndParagraphIndex = FImporter.Position().ParagraphIndex(); }

 private:
  TableCell* FCell;
  int32_t FStartParagraphIndex;
  int32_t FEndParagraphIndex = -1;
};

TdxDestinationPtr OpenCell(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* owner = dxPeekDestination<TdxTableRowDestination>(importer);
  return owner ? std::make_shared<TdxTableCellDestination>(importer, owner->Row()) : nullptr;
}

TdxDestinationPtr OpenCellParagraph(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* owner = dxPeekDestination<TdxTableCellDestination>(importer);
  if (!owner) return nullptr;
  // Noted before the paragraph's destination exists, while the input position still stands at the
  // paragraph about to be read.
  owner->BeginParagraph();
  return importer.CreateParagraphDestination();
}

// Passes the current cell as the parent of the new table. The question whether tables are allowed
// isn't asked again, since CreateTableDestination settled it for the outermost one.
TdxDestinationPtr OpenNestedTable(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* owner = dxPeekDestination<TdxTableCellDestination>(importer);
  return owner ? std::make_shared<TdxTableDestination>(importer, &owner->Cell()) : nullptr;
}

// The cell's style index is set through StyledCell while the block is read; the other properties
// wait for the close, as they do for tables and rows.
TdxDestinationPtr OpenCellProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* owner = dxPeekDestination<TdxTableCellDestination>(importer);
  if (!owner) return nullptr;
  TableCell& cell = owner->Cell();
  auto properties = std::make_shared<TableCellProperties>(cell.Properties());
  auto destination = std::make_shared<TdxTableCellPropertiesDestination>(importer, *properties, CellPropertiesTable());
  destination->StyledCell = &cell;
  destination->OnClose = [&cell, properties] { cell.SetProperties(*properties); };
  return destination;
}

// Defined down here because the handlers it lists need the destination classes in full.
const TdxElementHandlerTable& TdxTableDestination::ElementHandlerTable() const {
  static const TdxElementHandlerTable table{{u"tr", &OpenRow},
                                            {u"tblPr", &OpenTableProperties},
                                            {u"tblGrid", &OpenTableGrid},
                                            {u"sdt", &Transparent<TdxStructuredDocumentDestination>},
                                            {u"customXml", &Transparent<TdxCustomXmlDestination>}};
  return table;
}

const TdxElementHandlerTable& TdxTableRowDestination::ElementHandlerTable() const {
  static const TdxElementHandlerTable table{{u"tc", &OpenCell},
                                            {u"trPr", &OpenRowProperties},
                                            {u"tblPrEx", &OpenTablePropertiesException},
                                            {u"sdt", &Transparent<TdxStructuredDocumentDestination>},
                                            {u"customXml", &Transparent<TdxCustomXmlDestination>}};
  return table;
}

// What a cell holds beside paragraphs, tables and its properties: the body's bookmarks and permissions.
TdxElementHandler BodyHandler(const char16_t* name) { return dxBodyElementTable().Find(name); }

// The body's handlers are looked up once, when this static is built, so the body table has to hold
// these four names by then.
const TdxElementHandlerTable& TdxTableCellDestination::ElementHandlerTable() const {
  static const TdxElementHandlerTable table{{u"p", &OpenCellParagraph},
                                            {u"tbl", &OpenNestedTable},
                                            {u"tcPr", &OpenCellProperties},
                                            {u"bookmarkStart", BodyHandler(u"bookmarkStart")},
                                            {u"bookmarkEnd", BodyHandler(u"bookmarkEnd")},
                                            {u"permStart", BodyHandler(u"permStart")},
                                            {u"permEnd", BodyHandler(u"permEnd")},
                                            {u"sdt", &Transparent<TdxStructuredDocumentDestination>},
                                            {u"customXml", &Transparent<TdxCustomXmlDestination>}};
  return table;
}

// Without tables ---------------------------------------------------------------------------

class TdxTableCellDisabledDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  // The cell, row and table classes of this road just pass the reading down to the paragraphs. No
  // model table is created and no range noted.
  const TdxElementHandlerTable& ElementHandlerTable() const override;
};

class TdxTableRowDisabledDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"tc", &dxCreateDestination<TdxTableCellDisabledDestination>}};
    return table;
  }
};

class TdxTableDisabledDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"tr", &dxCreateDestination<TdxTableRowDisabledDestination>}};
    return table;
  }
};

// Nested tables lead back to the same set of classes, so text at any depth ends up as plain
// paragraphs.
const TdxElementHandlerTable& TdxTableCellDisabledDestination::ElementHandlerTable() const {
  static const TdxElementHandlerTable table{{u"p", &CreateParagraph},
                                            {u"tbl", &dxCreateDestination<TdxTableDisabledDestination>},
                                            {u"bookmarkStart", BodyHandler(u"bookmarkStart")},
                                            {u"bookmarkEnd", BodyHandler(u"bookmarkEnd")},
                                            {u"permStart", BodyHandler(u"permStart")},
                                            {u"permEnd", BodyHandler(u"permEnd")}};
  return table;
}

}  // namespace

// Decides between the two roads for an outermost table; the null stands for "no parent cell".
TdxDestinationPtr TdxOpenXmlImporter::CreateTableDestination() {
  if (!DocumentModel().DocumentCapabilities.TablesAllowed) return std::make_shared<TdxTableDisabledDestination>(*this);
  return std::make_shared<TdxTableDestination>(*this, nullptr);
}

// For a record the caller owns, such as one of a table style. No OnClose is set, so values go
// straight into that record as they are read, and it has to outlive the destination.
TdxDestinationPtr dxCreateTablePropertiesDestination(TdxOpenXmlImporter& importer, TableProperties& properties) {
  return std::make_shared<TdxTablePropertiesDestination>(importer, properties, TablePropertiesTable());
}

TdxDestinationPtr dxCreateTableRowPropertiesDestination(TdxOpenXmlImporter& importer, TableRowProperties& properties) {
  return std::make_shared<TdxTableRowPropertiesDestination>(importer, properties, RowPropertiesTable());
}

// StyledCell stays null here, so a tblCStyle element is read without effect.
TdxDestinationPtr dxCreateTableCellPropertiesDestination(TdxOpenXmlImporter& importer, TableCellProperties& properties) {
  return std::make_shared<TdxTableCellPropertiesDestination>(importer, properties, CellPropertiesTable());
}

void dxFixTables(PieceTable& pieceTable) {
  // Nested tables come after the table around them: the innermost go first.
  const int32_t lastParagraph = int32_t(pieceTable.Paragraphs().size()) - 2;
  // Counting down also keeps the loop right when a table is removed, since the indexes still to be
  // visited lie below it.
  for (size_t t = pieceTable.Tables.size(); t-- > 0;) {
    Table& table = *pieceTable.Tables[t];
    for (auto& row : table.Rows)
      std::erase_if(row->Cells, [&](const std::unique_ptr<TableCell>& cell) {
        // An end index of 0 or more means the cell already has its range, so it is left alone.
        if (cell->EndParagraphIndex >= 0) return false;
        // A cell the file ended in keeps the paragraphs it finished.
        if (cell->StartParagraphIndex >= 0 && cell->StartParagraphIndex <= lastParagraph) {
          // The range runs from the cell's start to the last paragraph but one. With 10 paragraphs
          // lastParagraph is 8: a cell started at 6 gets 6 to 8, while one started at 9 has no
          // finished paragraph and is erased below.
          pieceTable.InitializeTableCell(*cell, cell->StartParagraphIndex, lastParagraph);
          return false;
        }
        return true;
      });
    // Comes after the erasing, so the table is put in order with its final cells. The test for an
    // empty table follows it and sees the rows that Normalize leaves.
    table.Normalize();
    if (table.Rows.empty()) pieceTable.RemoveTable(table);
  }
}

// The returned references are dropped on purpose: the calls build the three static property
// tables, so that later reading finds them ready. The element tables of the table, row and cell
// destinations aren't among them.
void dxOpenXmlBuildTableTables() {
  TablePropertiesTable();
  RowPropertiesTable();
  CellPropertiesTable();
}
