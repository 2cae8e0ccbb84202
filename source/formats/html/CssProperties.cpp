/*
 * Implements the records that hold what a CSS rule sets, and writes them into the list levels,
 * borders, tables, rows, cells and characters of the document model. Nearly every value travels
 * with a use flag: a setter raises it, a merge lets the record's own used value win, and the Apply
 * methods consult it before they write. TdxCssProperties gathers these records with the model's
 * own paragraph, character and cell properties, and copies, resets and tests them as one set.
 * Lengths that must not be negative are checked before anything is stored.
 */
#include "formats/html/CssProperties.h"

#include "formats/common/Errors.h"

using namespace richedit;

namespace {

// Fills a gap in the receiving record. The flag is raised together with the value, so a later
// merge cannot replace it. Own width 5 in use against 9 in use stays 5; own width not in use
// against 9 in use becomes 9. With neither in use the value is left alone, so the flag must be
// read before the value.
template <class T>
void MergeValue(T& value, bool& use, const T& otherValue, bool otherUse) {
  if (!use && otherUse) {
    value = otherValue;
    use = true;
  }
}

// Lengths of the records are never negative.
template <class T>
void SetLength(T& field, bool& use, const T& value, const char* name) {
  // The check comes before both writes, so a rejected value leaves the field and its flag as they
  // were. Zero passes and counts as used.
  if (value.Value < 0) throw ERangeError(name);
  field = value;
  use = true;
}

// A zero spacing counts only when it is given in model units: {ModelUnits, 0} in use is usable,
// while a zero of another type is not, even when its flag is set.
bool IsUsableSpacing(const WidthUnit& spacing, bool use) {
  return use && (spacing.Value > 0 || spacing.Type == WidthUnitType::ModelUnits);
}

}  // namespace

// ---- list level ------------------------------------------------------------------------

void TdxHtmlListLevelProperties::SetStart(int32_t value) {
  // Zero is a valid start; a rejected value changes neither the number nor its flag.
  if (value < 0) throw ERangeError("Start");
  FStart = value;
  FUseStart = true;
}

TdxHtmlListLevelProperties TdxHtmlListLevelProperties::MergeWith(const TdxHtmlListLevelProperties& other) const {
  // The copy already holds this record's own values, so the calls below only fill gaps and both
  // inputs stay unchanged. A field added to the record needs its own call here, or the other
  // record's value is lost in the merge.
  TdxHtmlListLevelProperties r = *this;
  MergeValue(r.FStart, r.FUseStart, other.FStart, other.FUseStart);
  MergeValue(r.FFormat, r.FUseFormat, other.FFormat, other.FUseFormat);
  MergeValue(r.FLevelPositionIsOutside, r.FUseLevelPositionIsOutside, other.FLevelPositionIsOutside,
             other.FUseLevelPositionIsOutside);
  MergeValue(r.FBulletFontName, r.FUseBulletFontName, other.FBulletFontName, other.FUseBulletFontName);
  return r;
}

ListLevel& TdxHtmlListLevelProperties::ApplyPropertiesToListLevel(DocumentModel& model, ListLevel& level) const {
  if (FUseBulletFontName) {
    // Works on a copy of the cached entry and points the level at the index Intern returns.
    // Changing the cached entry in place would alter the font of everything else that uses the
    // same index.
    CharacterProperties character = model.CharacterPropertiesCache[level.CharacterPropertiesIndex];
    character.SetFontName(FBulletFontName);
    level.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(character);
  }
  if (FUseFormat) level.ListLevelProperties.SetFormat(FFormat);
  if (FUseStart) level.ListLevelProperties.SetStart(FStart);
  return level;
}

// ---- borders -----------------------------------------------------------------------------

void TdxHtmlBorderProperty::Apply(BorderInfo& border) const {
  // Values not in use leave the border's current ones in place, so the caller decides what they
  // default to.
  if (FUseWidth) border.Width = FWidth;
  if (FUseColor) border.BorderColor = FColor;
  // The width is tested first because it outranks the line style: a used width of 0 gives None
  // even when a visible style is also in use.
  if (FUseWidth && FWidth <= 0) border.Style = BorderLineStyle::None;
  else if (FUseLineStyle) border.Style = FLineStyle;
}

// Width, colour and style merge separately, so the result can take its width from this record and
// its colour from the other.
TdxHtmlBorderProperty TdxHtmlBorderProperty::MergeWith(const TdxHtmlBorderProperty& other) const {
  TdxHtmlBorderProperty r = *this;
  MergeValue(r.FWidth, r.FUseWidth, other.FWidth, other.FUseWidth);
  MergeValue(r.FColor, r.FUseColor, other.FColor, other.FUseColor);
  MergeValue(r.FLineStyle, r.FUseLineStyle, other.FLineStyle, other.FUseLineStyle);
  return r;
}

TdxHtmlBordersProperties TdxHtmlBordersProperties::MergeWith(const TdxHtmlBordersProperties& other) const {
  TdxHtmlBordersProperties r;
  r.FTopBorder = FTopBorder.MergeWith(other.FTopBorder);
  r.FLeftBorder = FLeftBorder.MergeWith(other.FLeftBorder);
  r.FBottomBorder = FBottomBorder.MergeWith(other.FBottomBorder);
  r.FRightBorder = FRightBorder.MergeWith(other.FRightBorder);
  return r;
}

// ---- table -------------------------------------------------------------------------------

void TdxHtmlTableProperties::SetWidth(WidthUnit value) { SetLength(FWidth, FUseWidth, value, "Width"); }

void TdxHtmlTableProperties::SetCellMargins(WidthUnit value) { SetLength(FCellMargins, FUseCellMargins, value, "CellMargins"); }

void TdxHtmlTableProperties::SetCellSpacing(WidthUnit value) { SetLength(FCellSpacing, FUseCellSpacing, value, "CellSpacing"); }

void TdxHtmlTableProperties::CopyFrom(const TdxHtmlTableProperties& source) {
  // The assignment below overwrites the flag, so the earlier one is kept aside for a source whose
  // spacing does not count.
  const bool useSpacing = FUseCellSpacing;
  *this = source;
  FUseCellSpacing = IsUsableSpacing(source.FCellSpacing, source.FUseCellSpacing) ? true : useSpacing;
}

TdxHtmlTableProperties TdxHtmlTableProperties::MergeWith(const TdxHtmlTableProperties& other) const {
  TdxHtmlTableProperties r = *this;
  MergeValue(r.FWidth, r.FUseWidth, other.FWidth, other.FUseWidth);
  MergeValue(r.FCellMargins, r.FUseCellMargins, other.FCellMargins, other.FUseCellMargins);
  MergeValue(r.FCellSpacing, r.FUseCellSpacing, other.FCellSpacing, other.FUseCellSpacing);
  MergeValue(r.FIndent, r.FUseIndent, other.FIndent, other.FUseIndent);
  // Borders have no single flag for the whole group; they merge side by side, and this replaces
  // the plain copy made above.
  r.FBordersProperties = FBordersProperties.MergeWith(other.FBordersProperties);
  MergeValue(r.FBackgroundColor, r.FUseBackgroundColor, other.FBackgroundColor, other.FUseBackgroundColor);
  MergeValue(r.FTableAlignment, r.FUseTableAlignment, other.FTableAlignment, other.FUseTableAlignment);
  MergeValue(r.FBorderCollapse, r.FUseBorderCollapse, other.FBorderCollapse, other.FUseBorderCollapse);
  // This value has no use flag, so true from either record wins and a merge cannot switch it off.
  r.FSetInnerBorders = FSetInnerBorders || other.FSetInnerBorders;
  return r;
}

namespace {

// The border comes in by value as the table's current one. The side's used values are laid over
// that copy and the whole border is then handed to the setter, so a side that sets only a colour
// keeps the table's width and style.
template <class Setter>
void ApplySide(const TdxHtmlBorderProperty& side, BorderInfo border, Setter set) {
  // Without this return the setter would run for a side that sets nothing.
  if (side.IsDefaultProperties()) return;
  side.Apply(border);
  set(border);
}

}  // namespace

void TdxHtmlTableProperties::ApplyPropertiesToTable(richedit::TableProperties& table) const {
  // The width is written in either case: without a used width the table is put back to Auto
  // instead of keeping what it had.
  table.SetPreferredWidth(FUseWidth ? FWidth : WidthUnit{WidthUnitType::Auto, 0});
  // The record holds one margin, which goes to all four sides.
  if (FUseCellMargins) table.SetCellMargins({FCellMargins, FCellMargins, FCellMargins, FCellMargins});
  // Collapsed borders leave no gap between cells, so the spacing is dropped even if it is in use.
  // The collapse value counts only with its flag raised.
  if (FUseCellSpacing && !(FUseBorderCollapse && FBorderCollapse == TdxBorderCollapse::Collapse))
    table.SetCellSpacing(FCellSpacing);
  const TdxHtmlBordersProperties& b = FBordersProperties;
  ApplySide(b.FTopBorder, table.TopBorder, [&](const BorderInfo& v) { table.SetTopBorder(v); });
  ApplySide(b.FLeftBorder, table.LeftBorder, [&](const BorderInfo& v) { table.SetLeftBorder(v); });
  ApplySide(b.FRightBorder, table.RightBorder, [&](const BorderInfo& v) { table.SetRightBorder(v); });
  ApplySide(b.FBottomBorder, table.BottomBorder, [&](const BorderInfo& v) { table.SetBottomBorder(v); });
  // The inner borders are modelled on the outer ones: left gives the vertical lines between cells,
  // top the horizontal ones.
  ApplySide(b.FLeftBorder, table.InsideVerticalBorder, [&](const BorderInfo& v) { table.SetInsideVerticalBorder(v); });
  ApplySide(b.FTopBorder, table.InsideHorizontalBorder,
            [&](const BorderInfo& v) { table.SetInsideHorizontalBorder(v); });
  if (FUseBackgroundColor) table.SetBackgroundColor(FBackgroundColor);
  // Must come after the two inner borders are set above, because it overwrites them. They survive
  // only when FSetInnerBorders is true.
  if (!FSetInnerBorders) {
    BorderInfo none;
    none.Width = 0;
    none.Style = BorderLineStyle::None;
    table.SetInsideHorizontalBorder(none);
    table.SetInsideVerticalBorder(none);
  }
  if (FUseTableAlignment) table.SetTableAlignment(FTableAlignment);
  if (FUseIndent) table.SetTableIndent(FIndent);
}

void TdxHtmlTableProperties::ApplyBackgroundColorToCell(TableCellProperties& cell) const {
  if (FUseBackgroundColor) cell.SetBackgroundColor(FBackgroundColor);
}

void TdxHtmlTableProperties::ApplyPropertiesToCharacter(CharacterProperties& character) const {
  if (FUseBackgroundColor) character.SetBackColor(FBackgroundColor);
}

// Looks at flags and not at values, so a used width of 0 already makes the record non-default.
bool TdxHtmlTableProperties::IsDefaultProperties() const {
  return !FUseWidth && !FUseCellMargins && !FUseCellSpacing && !FUseTableAlignment && !FUseIndent &&
         !FUseBorderCollapse && FBordersProperties.IsDefaultProperties();
}

// ---- row ---------------------------------------------------------------------------------

void TdxHtmlTableRowProperties::SetHeight(HeightUnit value) { SetLength(FHeight, FUseHeight, value, "Height"); }

TdxHtmlTableRowProperties TdxHtmlTableRowProperties::MergeWith(const TdxHtmlTableRowProperties& other) const {
  TdxHtmlTableRowProperties r = *this;
  MergeValue(r.FHeight, r.FUseHeight, other.FHeight, other.FUseHeight);
  MergeValue(r.FBackgroundColor, r.FUseBackgroundColor, other.FBackgroundColor, other.FUseBackgroundColor);
  MergeValue(r.FVerticalAlignment, r.FUseVerticalAlignment, other.FVerticalAlignment, other.FUseVerticalAlignment);
  return r;
}

// Only the height goes to the row; colour and vertical alignment reach the model through the cell
// and character methods below.
void TdxHtmlTableRowProperties::ApplyPropertiesToRow(TableRowProperties& row) const {
  if (FUseHeight) row.SetHeight(FHeight);
}

void TdxHtmlTableRowProperties::ApplyBackgroundColorToCell(TableCellProperties& cell) const {
  if (FUseBackgroundColor) cell.SetBackgroundColor(FBackgroundColor);
}

void TdxHtmlTableRowProperties::ApplyVerticalAlignmentToCell(TableCellProperties& cell) const {
  if (FUseVerticalAlignment) cell.SetVerticalAlignment(FVerticalAlignment);
}

void TdxHtmlTableRowProperties::ApplyPropertiesToCharacter(CharacterProperties& character) const {
  if (FUseBackgroundColor) character.SetBackColor(FBackgroundColor);
}

// ---- image -------------------------------------------------------------------------------

void TdxHtmlImageProperties::SetWidth(WidthUnit value) { SetLength(FWidth, FUseWidth, value, "Width"); }

void TdxHtmlImageProperties::SetHeight(WidthUnit value) { SetLength(FHeight, FUseHeight, value, "Height"); }

TdxHtmlImageProperties TdxHtmlImageProperties::MergeWith(const TdxHtmlImageProperties& other) const {
  TdxHtmlImageProperties r = *this;
  MergeValue(r.FWidth, r.FUseWidth, other.FWidth, other.FUseWidth);
  MergeValue(r.FHeight, r.FUseHeight, other.FHeight, other.FUseHeight);
  MergeValue(r.FCssFloat, r.FUseCssFloat, other.FCssFloat, other.FUseCssFloat);
  return r;
}

// ---- relative units ----------------------------------------------------------------------

void TdxRelativeProperties::SetUnit(std::u16string TdxRelativeProperties::*field, std::u16string_view unit) {
  // The unit is stored as given, whether relative or not. With "%" the flag below is raised as
  // well; with "pt" only the string changes.
  this->*field = std::u16string(unit);
  // The flag is only ever raised here; storing an absolute unit later does not lower it, which
  // takes Clear.
  if (IsRelative(unit)) FHasRelativeProperties = true;
}

void TdxRelativeProperties::Clear() {
  // These are the same nine strings that IsDefaultProperties tests, so a new unit string belongs
  // in both places.
  for (auto field : {&TdxRelativeProperties::FUnitRelativeFontSize, &TdxRelativeProperties::FUnitRelativeFirstLineIndent,
                     &TdxRelativeProperties::FUnitRelativeLeftIndent, &TdxRelativeProperties::FUnitRelativeRightIndent,
                     &TdxRelativeProperties::FUnitRelativeLineSpacing, &TdxRelativeProperties::FUnitRelativeSpacingAfter,
                     &TdxRelativeProperties::FUnitRelativeSpacingBefore, &TdxRelativeProperties::FUnitRelativeWidth,
                     &TdxRelativeProperties::FUnitRelativeHeight})
    (this->*field).clear();
  FHasRelativeProperties = false;
}

bool TdxRelativeProperties::IsDefaultProperties() const {
  return FUnitRelativeFontSize.empty() && FUnitRelativeFirstLineIndent.empty() && FUnitRelativeLeftIndent.empty() &&
         FUnitRelativeRightIndent.empty() && FUnitRelativeLineSpacing.empty() && FUnitRelativeSpacingAfter.empty() &&
         FUnitRelativeSpacingBefore.empty() && FUnitRelativeWidth.empty() && FUnitRelativeHeight.empty();
}

// ---- the property set --------------------------------------------------------------------

TdxCssProperties::TdxCssProperties(richedit::PieceTable& pieceTable) : FPieceTable(&pieceTable) {
  // Gives a new set its base font; the other records start from their own member defaults.
  ResetCharacterProperties();
}

TdxCssProperties::TdxCssProperties(const TdxCssProperties& source) : FPieceTable(source.FPieceTable) {
  // The members start at their defaults and are then filled by CopyFrom, which gives the copy a
  // raw-property map of its own.
  CopyFrom(source);
}

void TdxCssProperties::ResetCharacterProperties() {
  FCharacterProperties = CharacterProperties();
  FCharacterProperties.SetFontName(u"Times New Roman");
  FCharacterProperties.SetDoubleFontSize(24);
  // Must stay last: the font and size set above are only a base to start from, and
  // IsDefaultProperties expects no use bits in a fresh set.
  FCharacterProperties.ResetAllUse();
}

// Calling this creates the map even if nothing is added, and IsDefaultProperties then returns
// false. Code that only reads should go through RawPropertiesIfAny.
std::map<std::u16string, std::u16string>& TdxCssProperties::RawProperties() {
  if (!FRawProperties) FRawProperties = std::make_unique<std::map<std::u16string, std::u16string>>();
  return *FRawProperties;
}

void TdxCssProperties::CopyFrom(const TdxCssProperties& source) {
  FParagraphProperties = source.FParagraphProperties;
  FCharacterProperties = source.FCharacterProperties;
  FListLevelProperties = source.FListLevelProperties;
  // Goes through the record's own CopyFrom and not plain assignment, because of the special rule
  // for the cell-spacing flag.
  FTableProperties.CopyFrom(source.FTableProperties);
  FCellProperties = source.FCellProperties;
  FRowProperties = source.FRowProperties;
  FRelativeProperties = source.FRelativeProperties;
  FBordersProperties.CopyFrom(source.FBordersProperties);
  FImageProperties = source.FImageProperties;
  FCssFloat = source.FCssFloat;
  // Raw properties are added to those already here, unlike the records above, which are replaced.
  // With {a:1, b:2} here and {b:3} in the source the result is {a:1, b:3}. An empty source map
  // creates none here.
  if (source.FRawProperties)
    for (const auto& [name, value] : *source.FRawProperties) RawProperties()[name] = value;
}

void TdxCssProperties::Reset() {
  ResetCharacterProperties();
  FParagraphProperties = ParagraphProperties();
  FListLevelProperties = TdxHtmlListLevelProperties();
  // Plain assignment is needed: CopyFrom from a fresh record would keep a cell-spacing flag that
  // was already raised.
  FTableProperties = TdxHtmlTableProperties();
  FRowProperties = TdxHtmlTableRowProperties();
  FBordersProperties = TdxHtmlBordersProperties();
  FImageProperties = TdxHtmlImageProperties();
  FCellProperties = TableCellProperties();
  FRelativeProperties.Clear();
  FCssFloat = TdxHtmlCssFloat::NotSet;
  // Removes the map itself and does not just empty it, since IsDefaultProperties tests whether it
  // exists.
  FRawProperties.reset();
}

// Character and paragraph properties are judged by their use bits, so the base font does not
// count. Cell properties are compared as a whole with a fresh record.
bool TdxCssProperties::IsDefaultProperties() const {
  return FCharacterProperties.use == 0 && FParagraphProperties.use == 0 && FListLevelProperties.IsDefaultProperties() &&
         FTableProperties.IsDefaultProperties() && FRowProperties.IsDefaultProperties() &&
         FBordersProperties.IsDefaultProperties() && FImageProperties.IsDefaultProperties() &&
         FRelativeProperties.IsDefaultProperties() && !FRawProperties && FCssFloat == TdxHtmlCssFloat::NotSet &&
         FCellProperties == TableCellProperties();
}
