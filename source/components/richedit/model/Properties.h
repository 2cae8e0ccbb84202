// Formatting records: plain values with a "use" flag each, and the cache
// that stores every distinct record once so that runs and paragraphs share
// them by index.
#pragma once

#include "components/richedit/model/Types.h"

#include <compare>
#include <map>
#include <string>
#include <vector>

namespace richedit {

// Declares one record from an X-list of (type, name, default): the value,
// SetName (value and flag), UseName, MergeWith (unset values from another
// record), ForEach (name, value, used) for dumps, and ordering for the cache.
#define RICHEDIT_FIELD(type, name, init) type name = init;
// A field's place in its X-list is its bit number in use, and BitCount ends up as the number of
// fields. Inserting or moving a field renumbers the ones after it, so a raw use value means
// something only together with the list it was made from. A list can hold at most 64 fields, the
// width of use.
#define RICHEDIT_BIT(type, name, init) Bit##name,
// Setting a value equal to the default still raises the flag, which is how "explicitly not bold"
// differs from "says nothing about bold". Assigning the member directly leaves the flag alone, and
// MergeWith then treats the field as unset. ResetUse drops the flag but keeps the value, so the
// record still compares different from one that never had it. The uint64_t(1) is needed because
// shifting a plain int cannot reach the upper bits.
#define RICHEDIT_ACCESS(type, name, init)                                              \
  void Set##name(const type& v) { name = v; use |= uint64_t(1) << Bit##name; }        \
  bool Use##name() const { return (use >> Bit##name) & 1u; }                          \
  void ResetUse##name() { use &= ~(uint64_t(1) << Bit##name); }
// The record's own values win and the other one only fills gaps, so merge from the most specific
// source to the most general. If this record sets FontBold to false and the other sets FontBold to
// true and DoubleFontSize to 24, the result is not bold with size 24. Going through Set flags the
// filled field, so a later merge cannot replace it.
#define RICHEDIT_MERGE(type, name, init) \
  if (!Use##name() && other.Use##name()) Set##name(other.name);
// Unset fields are visited too, in list order, with the value they happen to hold, so a visitor
// must look at the third argument before trusting the second. Since the value's type changes from
// field to field, the visitor has to be generic or overloaded for the types in the list.
#define RICHEDIT_VISIT(type, name, init) visit(#name, name, Use##name());
// LIST is the name of an X-list macro, expanded once each for the bits, fields, accessors, merge
// and visit, so a field added to the list reaches them all. The defaulted comparison goes through
// the fields in list order and then use: two records with equal values but different flags are
// distinct, as they must be, since they merge differently. Each field type therefore needs a
// comparison of its own. The lines form one macro, so each but the last must end in its backslash.
#define RICHEDIT_RECORD(Record, LIST)                                                  \
  struct Record {                                                                      \
    enum : int { LIST(RICHEDIT_BIT) BitCount };                                        \
    LIST(RICHEDIT_FIELD)                                                               \
    uint64_t use = 0;                                                                  \
    LIST(RICHEDIT_ACCESS)                                                              \
    void MergeWith(const Record& other) { LIST(RICHEDIT_MERGE) }                       \
    void ResetAllUse() { use = 0; }                                                    \
    template <class Visit> void ForEach(Visit&& visit) const { LIST(RICHEDIT_VISIT) }  \
    auto operator<=>(const Record&) const = default;                                   \
  };

// Each row is type, name, default. A default with a comma inside braces would be split into extra
// macro arguments, so only forms such as {} or a single value fit. The richedit:: prefix matters
// in the lists where a field is named like its type, such as LineSpacingType: inside the struct
// the bare name would come to mean the member.
#define RICHEDIT_CHARACTER_PROPERTIES(F_)                        \
  F_(std::u16string, FontName, u"")                              \
  F_(int32_t, DoubleFontSize, 0)                                 \
  F_(bool, FontBold, false)                                      \
  F_(bool, FontItalic, false)                                    \
  F_(richedit::UnderlineType, FontUnderlineType, richedit::UnderlineType::None)      \
  F_(bool, UnderlineWordsOnly, false)                            \
  F_(Color, UnderlineColor, 0)                                   \
  F_(richedit::StrikeoutType, FontStrikeoutType, richedit::StrikeoutType::None)      \
  F_(bool, StrikeoutWordsOnly, false)                            \
  F_(Color, StrikeoutColor, 0)                                   \
  F_(bool, AllCaps, false)                                       \
  F_(bool, SmallCaps, false)                                     \
  F_(bool, Hidden, false)                                        \
  F_(richedit::CharacterScript, Script, richedit::CharacterScript::Normal)           \
  F_(Color, ForeColor, 0)                                        \
  F_(Color, BackColor, 0)                                        \
  F_(bool, NoProof, false)                                       \
  F_(int32_t, LangInfo, 0)
// The expansion already ends in a semicolon. This record has 18 fields, so BitCount is 18 and the
// flags take bits 0 to 17: SetDoubleFontSize raises bit 1 (use = 2), and SetFontBold after it
// raises bit 2 (use = 6). Callbacks given to DocumentEditor::ApplyCharacterProperties receive such
// a record and should use the Set methods, so that the flags follow the values.
RICHEDIT_RECORD(CharacterProperties, RICHEDIT_CHARACTER_PROPERTIES)

#define RICHEDIT_PARAGRAPH_PROPERTIES(F_)                                  \
  F_(richedit::ParagraphAlignment, Alignment, richedit::ParagraphAlignment::Left)              \
  F_(int32_t, LeftIndent, 0)                                               \
  F_(int32_t, RightIndent, 0)                                              \
  F_(richedit::FirstLineIndentType, FirstLineIndentType, richedit::FirstLineIndentType::None)  \
  F_(int32_t, FirstLineIndent, 0)                                          \
  F_(int32_t, SpacingBefore, 0)                                            \
  F_(int32_t, SpacingAfter, 0)                                             \
  F_(bool, BeforeAutoSpacing, false)                                       \
  F_(bool, AfterAutoSpacing, false)                                        \
  F_(richedit::LineSpacingType, LineSpacingType, richedit::LineSpacingType::Single)            \
  F_(float, LineSpacing, 0.0f)                                             \
  F_(bool, SuppressHyphenation, false)                                     \
  F_(bool, SuppressLineNumbers, false)                                     \
  F_(bool, ContextualSpacing, false)                                       \
  F_(bool, PageBreakBefore, false)                                         \
  F_(bool, KeepWithNext, false)                                            \
  F_(bool, KeepLinesTogether, false)                                       \
  F_(bool, WidowOrphanControl, false)                                      \
  F_(int32_t, OutlineLevel, 0)                                             \
  F_(Color, BackColor, 0)                                                  \
  F_(richedit::BorderInfo, LeftBorder, {})                                           \
  F_(richedit::BorderInfo, RightBorder, {})                                          \
  F_(richedit::BorderInfo, TopBorder, {})                                            \
  F_(richedit::BorderInfo, BottomBorder, {})                                         \
  F_(int32_t, DivId, 0)
RICHEDIT_RECORD(ParagraphProperties, RICHEDIT_PARAGRAPH_PROPERTIES)

#define RICHEDIT_FRAME_PROPERTIES(F_)                                                              \
  F_(int32_t, X, 0)                                                                                \
  F_(int32_t, Y, 0)                                                                                \
  F_(int32_t, Width, 0)                                                                            \
  F_(int32_t, Height, 0)                                                                           \
  F_(richedit::FrameHorizontalRule, HorizontalRule, richedit::FrameHorizontalRule::Auto)                               \
  F_(richedit::FrameTextWrapType, TextWrapType, richedit::FrameTextWrapType::Auto)                                     \
  F_(richedit::FrameHorizontalPositionType, HorizontalPositionType, richedit::FrameHorizontalPositionType::Column)     \
  F_(richedit::FrameVerticalPositionType, VerticalPositionType, richedit::FrameVerticalPositionType::Margin)           \
  F_(richedit::ShapeHorizontalAlignment, HorizontalPositionAlignment, richedit::ShapeHorizontalAlignment::None)        \
  F_(int32_t, VerticalPositionAlignment, 0)                                                        \
  F_(int32_t, HorizontalPadding, 0)                                                                \
  F_(int32_t, VerticalPadding, 0)
RICHEDIT_RECORD(FrameProperties, RICHEDIT_FRAME_PROPERTIES)

#define RICHEDIT_TABLE_PROPERTIES(F_)                                   \
  F_(richedit::WidthUnit, PreferredWidth, {})                                     \
  F_(richedit::TableRowAlignment, TableAlignment, richedit::TableRowAlignment::Left)        \
  F_(richedit::WidthUnit, TableIndent, {})                                        \
  F_(richedit::WidthUnit, CellSpacing, {})                                        \
  F_(richedit::BorderInfo, TopBorder, {})                                         \
  F_(richedit::BorderInfo, LeftBorder, {})                                        \
  F_(richedit::BorderInfo, BottomBorder, {})                                      \
  F_(richedit::BorderInfo, RightBorder, {})                                       \
  F_(richedit::BorderInfo, InsideHorizontalBorder, {})                            \
  F_(richedit::BorderInfo, InsideVerticalBorder, {})                              \
  F_(Color, BackgroundColor, 0)                                         \
  F_(richedit::TableLayoutType, TableLayout, richedit::TableLayoutType::Autofit)            \
  F_(richedit::CellMargins, CellMargins, {})                                      \
  F_(int32_t, TableStyleRowBandSize, 1)                                 \
  F_(int32_t, TableStyleColBandSize, 1)                                 \
  F_(int32_t, TableLook, 0)                                             \
  F_(bool, IsTableOverlap, true)                                        \
  F_(bool, AvoidDoubleBorders, false)                                   \
  F_(richedit::TableFloatingPosition, FloatingPosition, {})
RICHEDIT_RECORD(TableProperties, RICHEDIT_TABLE_PROPERTIES)

#define RICHEDIT_TABLE_ROW_PROPERTIES(F_)                               \
  F_(richedit::HeightUnit, Height, {})                                            \
  F_(int32_t, GridBefore, 0)                                            \
  F_(int32_t, GridAfter, 0)                                             \
  F_(richedit::WidthUnit, WidthBefore, {})                                        \
  F_(richedit::WidthUnit, WidthAfter, {})                                         \
  F_(bool, CantSplit, false)                                            \
  F_(bool, Header, false)                                               \
  F_(bool, HideCellMark, false)                                         \
  F_(richedit::WidthUnit, CellSpacing, {})                                        \
  F_(richedit::TableRowAlignment, TableRowAlignment, richedit::TableRowAlignment::Left)
RICHEDIT_RECORD(TableRowProperties, RICHEDIT_TABLE_ROW_PROPERTIES)

#define RICHEDIT_TABLE_CELL_PROPERTIES(F_)                              \
  F_(richedit::WidthUnit, PreferredWidth, {})                                     \
  F_(int32_t, ColumnSpan, 1)                                            \
  F_(richedit::MergingState, VerticalMerging, richedit::MergingState::None)                 \
  F_(richedit::BorderInfo, TopBorder, {})                                         \
  F_(richedit::BorderInfo, LeftBorder, {})                                        \
  F_(richedit::BorderInfo, BottomBorder, {})                                      \
  F_(richedit::BorderInfo, RightBorder, {})                                       \
  F_(richedit::BorderInfo, InsideHorizontalBorder, {})                            \
  F_(richedit::BorderInfo, InsideVerticalBorder, {})                              \
  F_(richedit::BorderInfo, TopLeftDiagonalBorder, {})                             \
  F_(richedit::BorderInfo, TopRightDiagonalBorder, {})                            \
  F_(richedit::ShadingPattern, Shading, richedit::ShadingPattern::Clear)                    \
  F_(Color, BackgroundColor, 0)                                         \
  F_(Color, ForegroundColor, 0)                                         \
  F_(bool, NoWrap, false)                                               \
  F_(richedit::CellMargins, CellMargins, {})                                      \
  F_(richedit::TextDirection, TextDirection, richedit::TextDirection::LeftToRightTopToBottom) \
  F_(bool, FitText, false)                                              \
  F_(richedit::VerticalAlignment, VerticalAlignment, richedit::VerticalAlignment::Top)      \
  F_(bool, HideCellMark, false)                                         \
  F_(int32_t, CellConditionalFormatting, 0)
RICHEDIT_RECORD(TableCellProperties, RICHEDIT_TABLE_CELL_PROPERTIES)

#define RICHEDIT_FLOATING_OBJECT_PROPERTIES(F_)                                                   \
  F_(richedit::Point32, Offset, {})                                                                         \
  F_(richedit::Size32, ActualSize, {})                                                                      \
  F_(int32_t, ZOrder, 0)                                                                          \
  F_(richedit::FloatingObjectTextWrapType, TextWrapType, richedit::FloatingObjectTextWrapType::None)                  \
  F_(richedit::FloatingObjectTextWrapSide, TextWrapSide, richedit::FloatingObjectTextWrapSide::Both)                  \
  F_(bool, IsBehindDoc, false)                                                                    \
  F_(bool, Locked, false)                                                                         \
  F_(bool, Hidden, false)                                                                         \
  F_(bool, LayoutInTableCell, false)                                                              \
  F_(bool, AllowOverlap, true)                                                                    \
  F_(bool, LockAspectRatio, false)                                                                \
  F_(bool, PseudoInline, false)                                                                   \
  F_(richedit::ShapeHorizontalPositionType, HorizontalPositionType, richedit::ShapeHorizontalPositionType::Column)    \
  F_(richedit::ShapeHorizontalAlignment, HorizontalPositionAlignment, richedit::ShapeHorizontalAlignment::None)       \
  F_(richedit::ShapeVerticalPositionType, VerticalPositionType, richedit::ShapeVerticalPositionType::Paragraph)       \
  F_(richedit::ShapeVerticalAlignment, VerticalPositionAlignment, richedit::ShapeVerticalAlignment::None)             \
  F_(int32_t, LeftDistance, 0)                                                                    \
  F_(int32_t, RightDistance, 0)                                                                   \
  F_(int32_t, TopDistance, 0)                                                                     \
  F_(int32_t, BottomDistance, 0)                                                                  \
  F_(int32_t, RelativeWidthFrom, 0)                                                               \
  F_(int32_t, RelativeWidth, 0)                                                                   \
  F_(int32_t, RelativeHeightFrom, 0)                                                              \
  F_(int32_t, RelativeHeight, 0)                                                                  \
  F_(int32_t, PercentOffsetX, 0)                                                                  \
  F_(int32_t, PercentOffsetY, 0)
RICHEDIT_RECORD(FloatingObjectProperties, RICHEDIT_FLOATING_OBJECT_PROPERTIES)

#define RICHEDIT_SHAPE(F_)        \
  F_(int32_t, Rotation, 0)        \
  F_(int32_t, OutlineWidth, 0)    \
  F_(Color, OutlineColor, 0)      \
  F_(Color, FillColor, 0)
RICHEDIT_RECORD(Shape, RICHEDIT_SHAPE)

#define RICHEDIT_TEXT_BOX_PROPERTIES(F_)                                 \
  F_(int32_t, LeftMargin, 144)                                           \
  F_(int32_t, RightMargin, 144)                                          \
  F_(int32_t, TopMargin, 72)                                             \
  F_(int32_t, BottomMargin, 72)                                          \
  F_(bool, ResizeShapeToFitText, false)                                  \
  F_(bool, WrapText, true)                                               \
  F_(bool, Upright, false)                                               \
  F_(richedit::VerticalAlignment, VerticalAlignment, richedit::VerticalAlignment::Top)
RICHEDIT_RECORD(TextBoxProperties, RICHEDIT_TEXT_BOX_PROPERTIES)

#define RICHEDIT_LIST_LEVEL_PROPERTIES(F_)                               \
  F_(int32_t, Start, 1)                                                  \
  F_(richedit::NumberingFormat, Format, richedit::NumberingFormat::Decimal)                  \
  F_(richedit::ListNumberAlignment, Alignment, richedit::ListNumberAlignment::Left)          \
  F_(char16_t, Separator, u'\t')                                         \
  F_(std::u16string, DisplayFormatString, u"%0:s.")                      \
  F_(bool, Legacy, false)                                                \
  F_(int32_t, LegacySpace, 0)                                            \
  F_(int32_t, LegacyIndent, 0)                                           \
  F_(bool, ConvertPreviousLevelNumberingToDecimal, false)                \
  F_(bool, SuppressRestart, false)                                       \
  F_(bool, SuppressBulletResize, false)                                  \
  F_(int32_t, TemplateCode, 0)                                           \
  F_(int32_t, RelativeRestartLevel, 0)
RICHEDIT_RECORD(ListLevelProperties, RICHEDIT_LIST_LEVEL_PROPERTIES)

struct TabInfo {
  // Declared first, so it is the leading key when two stops are compared; the members below only
  // decide between stops at the same position.
  int32_t Position = 0;
  TabAlignment Alignment = TabAlignment::Left;
  TabLeader Leader = TabLeader::None;
  // A deleted stop is still an item: it stands for the removal of the parent's stop at this
  // position, which merely leaving the stop out could not express.
  bool Deleted = false;
  // Takes part in the comparison as well, so two stops that differ in this flag alone make two
  // different tab lists.
  bool IsDefault = false;
  auto operator<=>(const TabInfo&) const = default;
};

// Tab stops ordered by position; Add replaces a stop at an equal position.
struct TabFormattingInfo {
  // The vector is open to direct changes, but pushing into it bypasses the order and the
  // one-stop-per-position rule that Add is there to keep.
  std::vector<TabInfo> Items;
  void Add(const TabInfo& tab);
  const TabInfo* Find(int32_t position) const;
  // Counts deleted stops too: a list holding nothing but deletions is not empty, since it still
  // changes what the parent gives.
  bool Empty() const { return Items.empty(); }
  // Compares the vectors item by item, so the same stops in another order would count as a
  // different list. This ordering is also what lets the type serve as a key in PropertyCache.
  auto operator<=>(const TabFormattingInfo&) const = default;
};

// Own tab stops without the ones the parent already has; deleted stops only
// where the parent has a stop to delete.  An empty result means "none".
TabFormattingInfo NormalizeTabs(const TabFormattingInfo& own, const TabFormattingInfo& parent);

// Every distinct record once; index 0 is the empty record.
template <class T>
class PropertyCache {
 public:
  // Runs before any other Intern, which is what gives the empty record index 0. An index left at
  // zero therefore refers to a valid record with nothing set.
  PropertyCache() { Intern(T{}); }
  // Equal records get the same index, so comparing two indexes of one cache is enough to compare
  // the formatting. In a new cache, a first non-empty record gets 1, the same record again gets 1,
  // and a different one gets 2.
  int32_t Intern(const T& value) {
    // The size is read before the push_back below, so the index stored is the slot the new item is
    // about to take. For a known record try_emplace leaves the stored index as it is and ignores
    // the new one.
    auto [it, added] = index_.try_emplace(value, int32_t(items_.size()));
    if (added) items_.push_back(value);
    return it->second;
  }
  // at throws std::out_of_range for a bad index, and a negative one becomes a huge size_t and is
  // caught the same way. The reference points into items_, so an Intern that adds a record can
  // invalidate it. To change formatting, copy the record, change the copy and intern that; the
  // stored record may be shared by many users.
  const T& operator[](int32_t index) const { return items_.at(size_t(index)); }
  // At least 1 because of the empty record; valid indexes run from 0 to Count() - 1.
  int32_t Count() const { return int32_t(items_.size()); }

 private:
  // Records are only appended, not changed, removed or reordered, so an index handed out earlier
  // keeps its meaning while the cache grows.
  std::vector<T> items_;
  // Finds a record's index by its value in logarithmic time, at the price of a second copy of each
  // record as the key. Key and item must stay equal, or lookups would lead to the wrong record.
  // The search relies on a consistent ordering, so a float field such as LineSpacing must not hold
  // NaN, which compares as neither less, equal nor greater.
  std::map<T, int32_t, std::less<>> index_;
};

}  // namespace richedit
