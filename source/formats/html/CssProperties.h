// What one CSS rule or one style attribute sets: the model's character,
// paragraph and cell formatting plus the reader's own list-level, table,
// row, border and image records (each value with a use flag), the units of
// relative values, and raw properties that tags read themselves.
#pragma once

#include "components/richedit/model/DocumentModel.h"
#include "formats/html/CssSelector.h"

#include <map>
#include <memory>
#include <string>

// NotSet means that no float was given, while None is a value in its own right. TdxCssProperties
// keeps its float without a use flag and relies on this difference.
enum class TdxHtmlCssFloat : uint8_t { NotSet = 0, Left, Right, None };
// None doubles as "not given", because the image record keeps no use flag for its alignment.
enum class TdxHtmlImageAlignment : uint8_t { None = 0, Left, Right, Middle, Top, Bottom };
// Collapse, when in use, keeps ApplyPropertiesToTable from writing the cell spacing.
enum class TdxBorderCollapse : uint8_t { Separate = 0, Collapse };

// Merging: each value comes from the record itself when it uses it, else from
// the other record when that one does, else stays unset.

class TdxHtmlListLevelProperties {
 public:
  int32_t Start() const { return FStart; }
  void SetStart(int32_t value);  // a negative value raises ERangeError "Start"
  richedit::NumberingFormat Format() const { return FFormat; }
  // Like the other setters here, raises the flag even when the value equals the default, so an
  // explicit Decimal still wins in a merge.
  void SetFormat(richedit::NumberingFormat value) { FFormat = value; FUseFormat = true; }
  bool LevelPositionIsOutside() const { return FLevelPositionIsOutside; }
  void SetLevelPositionIsOutside(bool value) { FLevelPositionIsOutside = value; FUseLevelPositionIsOutside = true; }
  const std::u16string& BulletFontName() const { return FBulletFontName; }
  void SetBulletFontName(std::u16string value) { FBulletFontName = std::move(value); FUseBulletFontName = true; }
  bool UseStart() const { return FUseStart; }
  bool UseFormat() const { return FUseFormat; }
  bool UseLevelPositionIsOutside() const { return FUseLevelPositionIsOutside; }
  bool UseBulletFontName() const { return FUseBulletFontName; }

  // Returns a new record; call it on the record whose values should take precedence.
  TdxHtmlListLevelProperties MergeWith(const TdxHtmlListLevelProperties& other) const;
  // The bullet font to the level's characters, the format and start to the level.
  richedit::ListLevel& ApplyPropertiesToListLevel(richedit::DocumentModel& model, richedit::ListLevel& level) const;
  // Neither the format nor the position is used.
  bool IsDefaultProperties() const { return !FUseFormat && !FUseLevelPositionIsOutside; }
  // Compares values and flags alike, so a record with an explicit start of 1 differs from a fresh
  // one, although both return 1 from Start().
  bool operator==(const TdxHtmlListLevelProperties&) const = default;

 private:
  // The defaults below can be read without a flag check, but they mean "given" only when the flag
  // beside them is true.
  int32_t FStart = 1;
  bool FUseStart = false;
  richedit::NumberingFormat FFormat = richedit::NumberingFormat::Decimal;
  bool FUseFormat = false;
  // ApplyPropertiesToListLevel does not write this one; it is available through its getter.
  bool FLevelPositionIsOutside = false;
  bool FUseLevelPositionIsOutside = false;
  std::u16string FBulletFontName;
  bool FUseBulletFontName = false;
};

// One side of a border, with width, colour and line style each set or left open on its own.
// Merging settles these three separately, and Apply lays the used ones over an existing model
// border.
class TdxHtmlBorderProperty {
 public:
  int32_t Width() const { return FWidth; }
  // Takes any number without a check; Apply treats 0 or less as "no border".
  void SetWidth(int32_t value) { FWidth = value; FUseWidth = true; }
  richedit::Color Color() const { return FColor; }
  void SetColor(richedit::Color value) { FColor = value; FUseColor = true; }
  richedit::BorderLineStyle LineStyle() const { return FLineStyle; }
  void SetLineStyle(richedit::BorderLineStyle value) { FLineStyle = value; FUseLineStyle = true; }
  bool UseWidth() const { return FUseWidth; }
  bool UseColor() const { return FUseColor; }
  bool UseLineStyle() const { return FUseLineStyle; }

  // Each used value into the model border; a used width of 0 or less writes style None.
  void Apply(richedit::BorderInfo& border) const;
  // A width of 0 that is in use makes the side non-default. It has to, because such a side must
  // still reach Apply to switch a border off.
  bool IsDefaultProperties() const { return !FUseWidth && !FUseColor && !FUseLineStyle; }
  // Replaces values and flags together, so what the source leaves open becomes open here too. Use
  // MergeWith to keep what is already set.
  void CopyFrom(const TdxHtmlBorderProperty& source) { *this = source; }
  TdxHtmlBorderProperty MergeWith(const TdxHtmlBorderProperty& other) const;
  bool operator==(const TdxHtmlBorderProperty&) const = default;

 private:
  int32_t FWidth = 0;
  bool FUseWidth = false;
  // 0 is also a colour that can be set, so only the flag tells a chosen 0 from no colour.
  richedit::Color FColor = 0;
  bool FUseColor = false;
  richedit::BorderLineStyle FLineStyle = richedit::BorderLineStyle::Nil;
  bool FUseLineStyle = false;
};

// The four sides as one value. It has no flags of its own: whether anything is set follows from
// the sides, and copying and merging are passed down to them.
struct TdxHtmlBordersProperties {
  TdxHtmlBordersProperties() = default;
  // The arguments run top, right, bottom, left, as in CSS shorthand, while the members are
  // declared top, left, bottom, right. All four have the same type, so the compiler will not
  // notice a swapped pair.
  TdxHtmlBordersProperties(TdxHtmlBorderProperty top, TdxHtmlBorderProperty right, TdxHtmlBorderProperty bottom,
                           TdxHtmlBorderProperty left)
      : FTopBorder(std::move(top)), FLeftBorder(std::move(left)), FBottomBorder(std::move(bottom)),
        FRightBorder(std::move(right)) {}
  TdxHtmlBorderProperty FTopBorder, FLeftBorder, FBottomBorder, FRightBorder;

  void CopyFrom(const TdxHtmlBordersProperties& source) { *this = source; }
  TdxHtmlBordersProperties MergeWith(const TdxHtmlBordersProperties& other) const;
  bool IsDefaultProperties() const {
    return FTopBorder.IsDefaultProperties() && FLeftBorder.IsDefaultProperties() &&
           FBottomBorder.IsDefaultProperties() && FRightBorder.IsDefaultProperties();
  }
  bool operator==(const TdxHtmlBordersProperties&) const = default;
};

// What CSS sets on a table. The record is filled through its setters, combined with MergeWith and
// written out by ApplyPropertiesToTable; the background colour can also be passed on to cells and
// characters by separate calls.
class TdxHtmlTableProperties {
 public:
  const richedit::WidthUnit& Width() const { return FWidth; }
  void SetWidth(richedit::WidthUnit value);  // negative: ERangeError "Width"
  const richedit::WidthUnit& CellMargins() const { return FCellMargins; }
  void SetCellMargins(richedit::WidthUnit value);  // negative: ERangeError "CellMargins"
  const richedit::WidthUnit& CellSpacing() const { return FCellSpacing; }
  void SetCellSpacing(richedit::WidthUnit value);  // negative: ERangeError "CellSpacing"
  const richedit::WidthUnit& Indent() const { return FIndent; }
  // Unlike the three lengths above, the indent is not checked for its sign, so a negative one is
  // stored and applied.
  void SetIndent(richedit::WidthUnit value) { FIndent = value; FUseIndent = true; }
  const TdxHtmlBordersProperties& BordersProperties() const { return FBordersProperties; }
  // Gives direct access for setting single sides; changes made through it take effect in this
  // record at once.
  TdxHtmlBordersProperties& BordersProperties() { return FBordersProperties; }
  // Replaces all four sides, including those the new value leaves unset.
  void SetBordersProperties(const TdxHtmlBordersProperties& value) { FBordersProperties.CopyFrom(value); }
  richedit::Color BackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(richedit::Color value) { FBackgroundColor = value; FUseBackgroundColor = true; }
  richedit::TableRowAlignment TableAlignment() const { return FTableAlignment; }
  void SetTableAlignment(richedit::TableRowAlignment value) { FTableAlignment = value; FUseTableAlignment = true; }
  TdxBorderCollapse BorderCollapse() const { return FBorderCollapse; }
  void SetBorderCollapse(TdxBorderCollapse value) { FBorderCollapse = value; FUseBorderCollapse = true; }
  bool SetInnerBorders() const { return FSetInnerBorders; }
  // There is no use flag: false is both the default and "not given", and it makes
  // ApplyPropertiesToTable clear the inner borders.
  void SetSetInnerBorders(bool value) { FSetInnerBorders = value; }

  bool UseWidth() const { return FUseWidth; }
  bool UseCellMargins() const { return FUseCellMargins; }
  bool UseCellSpacing() const { return FUseCellSpacing; }
  bool UseIndent() const { return FUseIndent; }
  bool UseBackgroundColor() const { return FUseBackgroundColor; }
  bool UseTableAlignment() const { return FUseTableAlignment; }
  bool UseBorderCollapse() const { return FUseBorderCollapse; }

  // Copies everything; the cell-spacing flag only when the source's spacing
  // is usable (used, and above 0 or in model units).
  void CopyFrom(const TdxHtmlTableProperties& source);
  TdxHtmlTableProperties MergeWith(const TdxHtmlTableProperties& other) const;
  // Lays the used values over the table's existing ones, with two exceptions: the preferred width
  // is written in any case, and the inner borders are cleared unless SetInnerBorders is true.
  void ApplyPropertiesToTable(richedit::TableProperties& table) const;
  // Does nothing without a used colour, so a cell colour written earlier then stays; with one, it
  // replaces that colour.
  void ApplyBackgroundColorToCell(richedit::TableCellProperties& cell) const;
  void ApplyPropertiesToCharacter(richedit::CharacterProperties& character) const;
  // Background colour not looked at.
  bool IsDefaultProperties() const;
  bool operator==(const TdxHtmlTableProperties&) const = default;

 private:
  // Each of these four has its flag in the next line; a zero length in use is not the same as an
  // unused one.
  richedit::WidthUnit FWidth, FCellMargins, FCellSpacing, FIndent;
  bool FUseWidth = false, FUseCellMargins = false, FUseCellSpacing = false, FUseIndent = false;
  TdxHtmlBordersProperties FBordersProperties;
  richedit::Color FBackgroundColor = 0;
  bool FUseBackgroundColor = false;
  richedit::TableRowAlignment FTableAlignment = richedit::TableRowAlignment::Left;
  bool FUseTableAlignment = false;
  TdxBorderCollapse FBorderCollapse = TdxBorderCollapse::Separate;
  bool FUseBorderCollapse = false;
  // Merged with a logical or, since there is no flag to say which record gave it.
  bool FSetInnerBorders = false;
};

// What CSS sets on a table row. Only the height belongs to the model's row; colour and vertical
// alignment are handed to cells, and the colour to characters too, so a caller has to make those
// calls separately.
class TdxHtmlTableRowProperties {
 public:
  const richedit::HeightUnit& Height() const { return FHeight; }
  void SetHeight(richedit::HeightUnit value);  // negative: ERangeError "Height"
  richedit::Color BackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(richedit::Color value) { FBackgroundColor = value; FUseBackgroundColor = true; }
  richedit::VerticalAlignment VerticalAlignment() const { return FVerticalAlignment; }
  void SetVerticalAlignment(richedit::VerticalAlignment value) { FVerticalAlignment = value; FUseVerticalAlignment = true; }
  bool UseHeight() const { return FUseHeight; }
  bool UseBackgroundColor() const { return FUseBackgroundColor; }
  bool UseVerticalAlignment() const { return FUseVerticalAlignment; }

  // Fills only what this record leaves open, so a row's own height is kept while a missing colour
  // can come from the other record.
  TdxHtmlTableRowProperties MergeWith(const TdxHtmlTableRowProperties& other) const;
  void ApplyPropertiesToRow(richedit::TableRowProperties& row) const;
  void ApplyBackgroundColorToCell(richedit::TableCellProperties& cell) const;
  void ApplyVerticalAlignmentToCell(richedit::TableCellProperties& cell) const;
  void ApplyPropertiesToCharacter(richedit::CharacterProperties& character) const;
  // Unlike the table record's check, this one does count the background colour.
  bool IsDefaultProperties() const { return !FUseHeight && !FUseBackgroundColor && !FUseVerticalAlignment; }
  bool operator==(const TdxHtmlTableRowProperties&) const = default;

 private:
  richedit::HeightUnit FHeight;
  bool FUseHeight = false;
  richedit::Color FBackgroundColor = 0;
  bool FUseBackgroundColor = false;
  // Top is only a starting value; ApplyVerticalAlignmentToCell writes nothing until the flag is
  // raised.
  richedit::VerticalAlignment FVerticalAlignment = richedit::VerticalAlignment::Top;
  bool FUseVerticalAlignment = false;
};

// Size, alignment and float of an image. Size and float carry use flags and take part in merging,
// while the alignment has no flag and uses None for "not given".
class TdxHtmlImageProperties {
 public:
  const richedit::WidthUnit& Width() const { return FWidth; }
  void SetWidth(richedit::WidthUnit value);  // negative: ERangeError "Width"
  const richedit::WidthUnit& Height() const { return FHeight; }
  void SetHeight(richedit::WidthUnit value);  // negative: ERangeError "Height"
  TdxHtmlImageAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TdxHtmlImageAlignment value) { FAlignment = value; }
  TdxHtmlCssFloat CssFloat() const { return FCssFloat; }
  // Raises the flag for any value, NotSet included; ResetFloat is the way to take the float back.
  void SetCssFloat(TdxHtmlCssFloat value) { FCssFloat = value; FUseCssFloat = true; }
  // Value and flag go back together, so a later merge can take the float from the other record
  // again.
  void ResetFloat() { FCssFloat = TdxHtmlCssFloat::NotSet; FUseCssFloat = false; }
  bool UseWidth() const { return FUseWidth; }
  bool UseHeight() const { return FUseHeight; }
  bool UseCssFloat() const { return FUseCssFloat; }

  // The alignment always comes from this record.
  TdxHtmlImageProperties MergeWith(const TdxHtmlImageProperties& other) const;
  // The alignment is compared with None because it has no flag to test.
  bool IsDefaultProperties() const {
    return !FUseWidth && !FUseHeight && !FUseCssFloat && FAlignment == TdxHtmlImageAlignment::None;
  }
  bool operator==(const TdxHtmlImageProperties&) const = default;

 private:
  richedit::WidthUnit FWidth, FHeight;
  bool FUseWidth = false, FUseHeight = false;
  TdxHtmlImageAlignment FAlignment = TdxHtmlImageAlignment::None;
  TdxHtmlCssFloat FCssFloat = TdxHtmlCssFloat::NotSet;
  bool FUseCssFloat = false;
};

// The units in which values were given relatively ("em", "rem", "ex", "%"),
// empty where a value was absolute.
struct TdxRelativeProperties {
  // Raised by SetUnit and lowered by Clear. It tells that some relative unit was stored without
  // testing the nine strings.
  bool FHasRelativeProperties = false;
  // SetUnit picks one of these through a pointer to member, so one method serves all nine.
  std::u16string FUnitRelativeFontSize, FUnitRelativeFirstLineIndent, FUnitRelativeLeftIndent,
      FUnitRelativeRightIndent, FUnitRelativeLineSpacing, FUnitRelativeSpacingAfter, FUnitRelativeSpacingBefore,
      FUnitRelativeWidth, FUnitRelativeHeight;
  // SetUnit stores only the unit; the number that goes with it has to be written here separately.
  float FRelativeWidth = 0, FRelativeHeight = 0;

  // The comparison is exact and expects lower case: "em" and "%" are relative, while "EM", "px"
  // and an empty unit are not.
  static bool IsRelative(std::u16string_view unit) {
    return unit == u"em" || unit == u"rem" || unit == u"ex" || unit == u"%";
  }
  // Stores the unit in one of the nine strings; a relative unit marks the record.
  void SetUnit(std::u16string TdxRelativeProperties::*field, std::u16string_view unit);
  void Clear();
  // True when all nine unit strings are empty, so an absolute unit passed to SetUnit also makes
  // the record non-default.
  bool IsDefaultProperties() const;
  bool operator==(const TdxRelativeProperties&) const = default;
};

// Everything one rule or style attribute sets, held in one object. Handlers fill the records
// through the references returned below; the set can then be copied, reset for reuse or asked
// whether it holds anything.
class TdxCssProperties {
 public:
  // Keeps a pointer to the piece table without owning it, so the table must outlive the set and
  // its copies.
  explicit TdxCssProperties(richedit::PieceTable& pieceTable);
  // A set on the same piece table with the source's values (CopyFrom).
  TdxCssProperties(const TdxCssProperties& source);
  // To fill an existing set use CopyFrom, which leaves this set's piece table as it is and adds
  // the raw properties to those already present.
  TdxCssProperties& operator=(const TdxCssProperties&) = delete;

  richedit::PieceTable& PieceTable() const { return *FPieceTable; }
  // The reference leads into this object, so writing through it changes the set, and it is valid
  // only as long as the set lives.
  richedit::ParagraphProperties& CssParagraphProperties() { return FParagraphProperties; }
  const richedit::ParagraphProperties& CssParagraphProperties() const { return FParagraphProperties; }
  richedit::CharacterProperties& CssCharacterProperties() { return FCharacterProperties; }
  const richedit::CharacterProperties& CssCharacterProperties() const { return FCharacterProperties; }
  TdxHtmlListLevelProperties& ListLevelProperties() { return FListLevelProperties; }
  const TdxHtmlListLevelProperties& ListLevelProperties() const { return FListLevelProperties; }
  TdxHtmlTableProperties& TableProperties() { return FTableProperties; }
  const TdxHtmlTableProperties& TableProperties() const { return FTableProperties; }
  richedit::TableCellProperties& CellProperties() { return FCellProperties; }
  const richedit::TableCellProperties& CellProperties() const { return FCellProperties; }
  TdxHtmlTableRowProperties& RowProperties() { return FRowProperties; }
  const TdxHtmlTableRowProperties& RowProperties() const { return FRowProperties; }
  TdxHtmlBordersProperties& BordersProperties() { return FBordersProperties; }
  const TdxHtmlBordersProperties& BordersProperties() const { return FBordersProperties; }
  TdxHtmlImageProperties& ImageProperties() { return FImageProperties; }
  const TdxHtmlImageProperties& ImageProperties() const { return FImageProperties; }
  TdxHtmlCssFloat CssFloat() const { return FCssFloat; }
  // Separate from the float in ImageProperties(): setting one leaves the other unchanged. Passing
  // NotSet withdraws the value.
  void SetCssFloat(TdxHtmlCssFloat value) { FCssFloat = value; }
  // Points at a member, so the result is never null and must not be deleted.
  TdxRelativeProperties* RelativeProperties() { return &FRelativeProperties; }
  const TdxRelativeProperties* RelativeProperties() const { return &FRelativeProperties; }
  // False for a map that exists but is empty, whereas IsDefaultProperties already counts such a
  // map as content.
  bool HasRawProperties() const { return FRawProperties && !FRawProperties->empty(); }
  // Created on first use; ordered by name.
  std::map<std::u16string, std::u16string>& RawProperties();
  // Null until RawProperties() has been called or raw entries have been copied in, and again after
  // Reset. It does not create the map.
  const std::map<std::u16string, std::u16string>* RawPropertiesIfAny() const { return FRawProperties.get(); }
  // The unit converter of the document model the properties belong to.
  const richedit::UnitConverter& UnitConverter() const { return FPieceTable->Model().UnitConverter; }

  // Overwrites every record, used or not, so it is no merge; only raw properties already here
  // survive under names the source lacks.
  void CopyFrom(const TdxCssProperties& source);
  // Every record back to its state at creation.
  void Reset();
  bool IsDefaultProperties() const;

 private:
  // Shared by the constructor and Reset, so that a new set and a reset one start from the same
  // base font.
  void ResetCharacterProperties();

  richedit::ParagraphProperties FParagraphProperties;
  // Holds a base font even when no CSS set one; its use bits tell which values really came from
  // the rule.
  richedit::CharacterProperties FCharacterProperties;
  TdxHtmlListLevelProperties FListLevelProperties;
  TdxHtmlTableProperties FTableProperties;
  // Has no default check of its own here; IsDefaultProperties compares it with a newly created
  // record.
  richedit::TableCellProperties FCellProperties;
  TdxHtmlTableRowProperties FRowProperties;
  TdxRelativeProperties FRelativeProperties;
  TdxHtmlBordersProperties FBordersProperties;
  TdxHtmlImageProperties FImageProperties;
  // Null for a set without raw properties. Because of this pointer the copy constructor has to be
  // written by hand.
  std::unique_ptr<std::map<std::u16string, std::u16string>> FRawProperties;
  // NotSet takes the place of a use flag.
  TdxHtmlCssFloat FCssFloat = TdxHtmlCssFloat::NotSet;
  richedit::PieceTable* FPieceTable;
};

// One rule: its position among the rules its style sheet produced, its
// selector and its properties.
class TdxCssElement {
 public:
  // The rule starts with an empty selector object and not a null pointer, so Selector() can be
  // called before SetSelector.
  TdxCssElement(richedit::PieceTable& pieceTable, int32_t index)
      : FIndex(index), FSelector(std::make_unique<TdxSelector>()), FProperties(pieceTable) {}
  // With a copy of the properties.
  TdxCssElement(int32_t index, const TdxCssProperties& properties)
      : FIndex(index), FSelector(std::make_unique<TdxSelector>()), FProperties(properties) {}
  int32_t Index() const { return FIndex; }
  TdxSelector& Selector() { return *FSelector; }
  const TdxSelector& Selector() const { return *FSelector; }
  // Takes ownership and destroys the previous selector, so references obtained from Selector()
  // earlier become invalid. The argument must not be null, because Selector() dereferences it
  // without a check.
  void SetSelector(std::unique_ptr<TdxSelector> selector) { FSelector = std::move(selector); }
  TdxCssProperties& Properties() { return FProperties; }
  const TdxCssProperties& Properties() const { return FProperties; }

 private:
  // Supplied by whoever creates the rule and fixed from then on, as there is no setter.
  int32_t FIndex;
  std::unique_ptr<TdxSelector> FSelector;
  // Held by value, so each rule has its own set, and changing it does not touch the properties it
  // was copied from.
  TdxCssProperties FProperties;
};
using TdxCssElementList = std::vector<std::unique_ptr<TdxCssElement>>;
