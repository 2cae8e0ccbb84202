// Value types and enumerations of the document model.  Ordinals that files
// store keep their fixed values.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace richedit {

using Color = uint32_t;  // ARGB, alpha in the top byte
// Two values mean no colour: 0, and white with a zero alpha byte. The test is on the whole value,
// so opaque black (0xFF000000) and opaque white (0xFFFFFFFF) count as colours, and a caller that
// dropped the alpha before asking would lose plain black.
inline bool IsEmptyColor(Color c) { return c == 0 || c == 0x00FFFFFFu; }

enum class DocumentFormat : uint8_t { Undefined = 0, PlainText = 1, Rtf = 2, Html = 3, OpenXml = 4, Doc = 5 };
// Only None has its number written out; the rest count up from it, Bmp 1 to Wmf 10, so a new
// member belongs at the end.
enum class OfficeImageFormat : uint8_t {
  None = 0, Bmp, Emf, Exif, Gif, Icon, Jpeg, MemoryBmp, Png, Tiff, Wmf
};

// 192 members: the plain line styles below, then the art borders 27..190 in
// alphabetical order of their names (Apples 27 ... ZigZagStitch 190).
enum class BorderLineStyle : int32_t {
  // None is 1 and Nil 0, so a zeroed value is Nil while a default BorderInfo is None. The art
  // borders between Apples (27) and ZigZagStitch (190) have no names here, yet the fixed int32_t
  // base lets a variable hold them, and a switch over styles needs a default for them.
  Nil = 0, None, Single, Thick, Double, Dotted, Dashed, DotDash, DotDotDash, Triple,
  ThinThickSmallGap, ThickThinSmallGap, ThinThickThinSmallGap, ThinThickMediumGap,
  ThickThinMediumGap, ThinThickThinMediumGap, ThinThickLargeGap, ThickThinLargeGap,
  ThinThickThinLargeGap, Wave, DoubleWave, DashSmallGap, DashDotStroked, ThreeDEmboss,
  ThreeDEngrave, Outset, Inset, Apples, ZigZagStitch = 190, Disabled = 191
};

enum class UnderlineType : int32_t {
  None = 0, Single, Dotted, Dashed, DashDotted, DashDotDotted, Double, HeavyWave, LongDashed,
  ThickSingle, ThickDotted, ThickDashed, ThickDashDotted, ThickDashDotDotted, ThickLongDashed,
  DoubleWave, Wave, DashSmallGap
};
enum class StrikeoutType : int32_t { None = 0, Single, Double };
enum class CharacterScript : int32_t { Normal = 0, Subscript, Superscript };

// Right is 1 and Center 2 here, the other way round from TabAlignment and ListNumberAlignment, so
// a value must be mapped by name and not cast between them.
enum class ParagraphAlignment : int32_t { Left = 0, Right, Center, Justify };
enum class FirstLineIndentType : int32_t { None = 0, Indented, Hanging };
enum class LineSpacingType : int32_t { Single = 0, Sesquialteral, Double, Multiple, Exactly, AtLeast };

enum class TabAlignment : int32_t { Left = 0, Center, Right, Decimal };
enum class TabLeader : int32_t { None = 0, Dots, MiddleDots, Hyphens, Underline, ThickLine, EqualSign };

enum class ShadingPattern : int32_t {
  Clear = 0, DiagCross, DiagStripe, HorzCross, HorzStripe, Nil, Pct5, Pct10, Pct12, Pct15, Pct20,
  Pct25, Pct30, Pct35, Pct37, Pct40, Pct45, Pct50, Pct55, Pct60, Pct62, Pct65, Pct70, Pct75,
  Pct80, Pct85, Pct87, Pct90, Pct95, ReverseDiagStripe, Solid, ThinDiagCross, ThinDiagStripe,
  ThinHorzCross, ThinHorzStripe, ThinReverseDiagStripe, ThinVertStripe, VertStripe
};

// 60 members in the order of the WordprocessingML number-format table.
enum class NumberingFormat : int32_t {
  // None stands at 45 among the other formats, so a zeroed value means Decimal numbers and not the
  // absence of a number.
  Decimal = 0, AIUEOHiragana, AIUEOFullWidthHiragana, ArabicAbjad, ArabicAlpha, Bullet,
  CardinalText, Chicago, ChineseCounting, ChineseCountingThousand, ChineseLegalSimplified,
  Chosung, DecimalEnclosedCircle, DecimalEnclosedCircleChinese, DecimalEnclosedFullstop,
  DecimalEnclosedParentheses, DecimalFullWidth, DecimalFullWidth2, DecimalHalfWidth,
  DecimalZero, Ganada, Hebrew1, Hebrew2, Hex, HindiConsonants, HindiDescriptive, HindiNumbers,
  HindiVowels, IdeographDigital, IdeographEnclosedCircle, IdeographLegalTraditional,
  IdeographTraditional, IdeographZodiac, IdeographZodiacTraditional, Iroha, IrohaFullWidth,
  JapaneseCounting, JapaneseDigitalTenThousand, JapaneseLegal, KoreanCounting, KoreanDigital,
  KoreanDigital2, KoreanLegal, LowerLetter, LowerRoman, None, NumberInDash, Ordinal,
  OrdinalText, RussianLower, RussianUpper, TaiwaneseCounting, TaiwaneseCountingThousand,
  TaiwaneseDigital, ThaiDescriptive, ThaiLetters, ThaiNumbers, UpperLetter, UpperRoman,
  VietnameseDescriptive
};
enum class ListNumberAlignment : int32_t { Left = 0, Center, Right };
enum class NumberingType : int32_t { Bullet = 0, Simple, MultiLevel };

// Tells how the Value of a WidthUnit is read. For cell margins and table indents the page layout
// takes a number from ModelUnits (twips) alone and uses its fallback for the others.
enum class WidthUnitType : int32_t { Nil = 0, Auto, FiftiethsOfPercent, ModelUnits };
// Minimum is 0, but a default HeightUnit is Auto. In table rows Exact replaces the measured height
// when its value is above 0, Minimum can only raise it, and Auto leaves it.
enum class HeightUnitType : int32_t { Minimum = 0, Auto, Exact };
// For vertical merging, Restart marks the top cell of a merged run and Continue the ones below it,
// whose own text the page layout leaves out.
enum class MergingState : int32_t { None = 0, Continue, Restart };
enum class VerticalAlignment : int32_t { Top = 0, Both, Center, Bottom };
enum class TableLayoutType : int32_t { Autofit = 0, Fixed };
enum class TableRowAlignment : int32_t { Both = 0, Center, Distribute, Left, NumTab, Right };
enum class TextDirection : int32_t {
  LeftToRightTopToBottom = 0, TopToBottomRightToLeft, TopToBottomLeftToRightRotated,
  BottomToTopLeftToRight, LeftToRightTopToBottomRotated, TopToBottomRightToLeftRotated
};
enum class ConditionalTableStyleFormattingType : int32_t {
  WholeTable = 0, FirstRow, LastRow, FirstColumn, LastColumn, OddColumnBanding,
  EvenColumnBanding, OddRowBanding, EvenRowBanding, TopRightCell, TopLeftCell,
  BottomRightCell, BottomLeftCell
};

enum class SectionStartType : int32_t { NextPage = 0, OddPage, EvenPage, Continuous, Column };
enum class LineNumberingRestart : int32_t { NewPage = 0, NewSection, Continuous };
enum class FootNotePosition : int32_t { BottomOfPage = 0, BelowText, EndOfDocument, EndOfSection };

// Square, Tight and Through let lines stand beside the object, TopAndBottom moves them below it;
// None and Inline keep no room free.
enum class FloatingObjectTextWrapType : int32_t { None = 0, TopAndBottom, Tight, Through, Square, Inline };
enum class FloatingObjectTextWrapSide : int32_t { Both = 0, Left, Right, Largest };
enum class ShapeHorizontalPositionType : int32_t {
  Margin = 0, Page, Column, Character, LeftMargin, RightMargin, InsideMargin, OutsideMargin
};
enum class ShapeVerticalPositionType : int32_t {
  Margin = 0, Page, Paragraph, Line, TopMargin, BottomMargin, InsideMargin, OutsideMargin
};
enum class ShapeHorizontalAlignment : int32_t { None = 0, Left, Center, Right, Inside, Outside };
enum class ShapeVerticalAlignment : int32_t { None = 0, Top, Center, Bottom, Inside, Outside };

enum class FrameHorizontalRule : int32_t { Auto = 0, AtLeast, Exact };
enum class FrameTextWrapType : int32_t { Auto = 0, Around, None, NotBeside, Through, Tight };
enum class FrameHorizontalPositionType : int32_t { Page = 0, Column, Margin };
enum class FrameVerticalPositionType : int32_t { Page = 0, Paragraph, Margin };

enum class ProtectionType : int32_t { None = 0, ReadOnly, AllowComments, TrackedChanges, Forms };
enum class UpdateDocVariablesBeforePrint : int32_t { Auto = 0, Always, Never };

// The defaulted comparison orders by the fields as declared, Style first and Shadow last, and
// brings equality with it. A field added here joins both; moving one changes how borders sort.
struct BorderInfo {
  BorderLineStyle Style = BorderLineStyle::None;
  int32_t Width = 0;
  Color BorderColor = 0;
  int32_t Offset = 0;
  bool Frame = false;
  bool Shadow = false;
  auto operator<=>(const BorderInfo&) const = default;
};

struct WidthUnit {
  WidthUnitType Type = WidthUnitType::Nil;
  int32_t Value = 0;
  auto operator<=>(const WidthUnit&) const = default;
};

struct HeightUnit {
  HeightUnitType Type = HeightUnitType::Auto;
  int32_t Value = 0;
  auto operator<=>(const HeightUnit&) const = default;
};

// Declared top, left, bottom, right: brace initialisation and the comparison both follow this
// order.
struct CellMargins {
  WidthUnit Top, Left, Bottom, Right;
  auto operator<=>(const CellMargins&) const = default;
};

struct Size32 {
  int32_t Width = 0, Height = 0;
  auto operator<=>(const Size32&) const = default;
};

struct Point32 {
  int32_t X = 0, Y = 0;
  auto operator<=>(const Point32&) const = default;
};

struct TableFloatingPosition {
  int32_t TextWrapping = 0;  // 0 Never, 1 Around
  int32_t HorizontalAnchor = 0, VerticalAnchor = 0, HorizontalAlign = 0, VerticalAlign = 0;
  int32_t TableHorizontalPosition = 0, TableVerticalPosition = 0;
  int32_t LeftFromText = 0, RightFromText = 0, TopFromText = 0, BottomFromText = 0;
  auto operator<=>(const TableFloatingPosition&) const = default;
};

}  // namespace richedit
