/*
 * Turns CSS declarations into rich-text formatting. CreateCssKeywordTable maps upper-cased
 * property names to handlers, and GetCssKeywordTable builds that table once and shares it. A
 * handler receives the list of value strings and writes what it can read into the character,
 * paragraph, cell, row, table, image, list or border settings held by one TdxCssProperties, so a
 * single declaration can affect several kinds of object. Absolute lengths are converted to model
 * units, while relative ones keep their number and record the unit's name in RelativeProperties.
 * Because an absolute value has to wipe a unit left by an earlier declaration, numbers and units
 * are written together.
 */
#include "formats/html/CssPropertyHandlers.h"

#include "formats/common/SplitText.h"
#include "formats/html/CssColor.h"
#include "formats/html/HtmlEnvironment.h"
#include "formats/html/HtmlText.h"
#include "formats/html/LengthValueParser.h"

#include <cmath>
#include <cstdlib>

using namespace richedit;
using html::EqualsIgnoreCase;
using html::LowerCase;
using html::Trim;

namespace {

using Values = std::vector<std::u16string>;
using Relative = TdxRelativeProperties;

// Lengths in these handlers are parsed through here, so they share one screen DPI.
TdxLengthValueParser Length(std::u16string_view text) { return TdxLengthValueParser(text, float(HtmlScreenDpi())); }

// Rounds to whole model units, the form in which the integer indents, widths and heights are
// stored.
int32_t ModelUnits(const TdxCssProperties& p, double points) {
  return RoundToInt32(p.UnitConverter().PointsToModelUnitsF(float(points)));
}

// INT32_MIN has no positive counterpart and std::abs on it is undefined, so it is mapped to
// INT32_MAX.
int32_t Magnitude(int32_t v) { return v == INT32_MIN ? INT32_MAX : std::abs(v); }

// Accepts an optional sign followed by digits only; blanks, units and decimal points make it fail.
// The limit of 12 characters keeps the sum far below the int64_t range. On failure value may
// already hold a partial number, for example 12 after "12px", so read it only when the result is
// true.
bool IsInteger(std::u16string_view text, int64_t& value) {
  if (text.empty() || text.size() > 12) return false;
  size_t i = text[0] == u'-' || text[0] == u'+' ? 1 : 0;
  if (i == text.size()) return false;
  value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    value = value * 10 + (text[i] - u'0');
  }
  if (text[0] == u'-') value = -value;
  return true;
}

// Parts at single blanks, empty parts dropped.
std::vector<std::u16string_view> Words(std::u16string_view text) {
  // The parts are views into the caller's text, which must outlive the returned vector.
  std::vector<std::u16string_view> words;
  for (std::u16string_view part : SplitAt(text, u' '))
    if (!part.empty()) words.push_back(part);
  return words;
}

// ---- fonts ------------------------------------------------------------------------

constexpr float kHtmlFontPoints[] = {7.5f, 10, 12, 13.5f, 18, 24, 36};

// Returns whether the text was a font size, which Font uses to decide if it can go on. Keywords
// are looked up as HTML sizes 1 to 7: x-small is size 2, which is 10 points and is stored doubled
// as 20. The words larger and smaller are fixed sizes 4 and 2 and don't depend on the current
// font.
bool FontSize(TdxCssProperties& p, std::u16string_view value) {
  static const std::pair<std::u16string_view, int32_t> kWords[] = {
      {u"xx-small", 1}, {u"x-small", 2}, {u"small", 3},    {u"medium", 4}, {u"large", 5},
      {u"x-large", 6},  {u"xx-large", 7}, {u"larger", 4}, {u"smaller", 2},
  };
  const std::u16string word = LowerCase(Trim(value));
  for (const auto& [name, size] : kWords)
    if (word == name) {
      p.CssCharacterProperties().SetDoubleFontSize(HtmlFontSizeToDoubleFontSize(size));
      // A keyword gives an absolute size, so the unit of an earlier relative size has to be
      // cleared.
      p.RelativeProperties()->SetUnit(&Relative::FUnitRelativeFontSize, u"");
      return true;
    }
  // Accepted without a change: the size and its unit stay as they are.
  if (word == u"inherit" || word == u"initial") return true;
  const TdxLengthValueParser length = Length(value);
  // The negated comparison rejects NaN along with zero and negative sizes.
  if (!length.IsValidNumber() || !(length.PointsValue() > 0)) return false;
  // Sizes are kept in half points so that 13.5 points can be stored as the integer 27. The lower
  // bound of 1 keeps a tiny size such as 0.2 points, which would round to 0, from becoming an
  // empty font size.
  p.CssCharacterProperties().SetDoubleFontSize(std::max(1, RoundToInt32(double(length.PointsValue()) * 2)));
  p.RelativeProperties()->SetUnit(&Relative::FUnitRelativeFontSize, length.RelativeUnit());
  return true;
}

// Replaces the five CSS generic families by concrete fonts, ignoring case. Other names are
// returned unchanged.
std::u16string GenericFontName(std::u16string_view name) {
  static const std::pair<std::u16string_view, std::u16string_view> kGeneric[] = {
      {u"serif", u"Times New Roman"}, {u"sans-serif", u"Arial"}, {u"cursive", u"Comic Sans MS"},
      {u"fantasy", u"Algerian"},      {u"monospace", u"Courier New"},
  };
  for (const auto& [generic, font] : kGeneric)
    if (EqualsIgnoreCase(name, generic)) return std::u16string(font);
  return std::u16string(name);
}

// Each name is written before it is tested, and the loop stops at the first installed font. If
// none is installed, the last non-empty name of the list remains set, so the document still
// carries a font name.
void FontFamily(TdxCssProperties& p, const Values& values) {
  for (const std::u16string& value : values) {
    // Quotes and blanks are stripped from both ends before the generic lookup, so a quoted "serif"
    // is also replaced.
    const std::u16string name = GenericFontName(html::TrimChars(value, u" \t'\""));
    if (name.empty()) continue;
    p.CssCharacterProperties().SetFontName(name);
    if (IsHtmlFontInstalled(name)) break;
  }
}

// The result tells Font whether the word belongs to this kind. An unknown word returns false and
// leaves the italic flag alone.
bool FontStyle(TdxCssProperties& p, std::u16string_view value) {
  const std::u16string word = LowerCase(Trim(value));
  if (word == u"normal" || word == u"inherit" || word == u"initial") p.CssCharacterProperties().SetFontItalic(false);
  else if (word == u"italic" || word == u"oblique") p.CssCharacterProperties().SetFontItalic(true);
  else return false;
  return true;
}

// Recognizes the words but stores nothing. Its use is in Font, where a true result lets the
// shorthand step past a variant word to the weight and size.
bool FontVariant(TdxCssProperties&, std::u16string_view value) {
  const std::u16string word = LowerCase(Trim(value));
  return word == u"normal" || word == u"small-caps" || word == u"initial" || word == u"inherit";
}

// Reduces the weight to a bold flag with the border at 600: 400 is regular and 700 is bold. The
// words bolder and lighter are treated as plain on and off, without looking at the inherited
// weight.
bool FontWeight(TdxCssProperties& p, std::u16string_view value) {
  const std::u16string word = LowerCase(Trim(value));
  int64_t weight = 0;
  if (IsInteger(word, weight)) {
    // Only the hundreds from 100 to 900 change the flag. Another integer, such as 650, is still
    // reported as accepted but has no effect.
    if (weight % 100 == 0 && weight >= 100 && weight <= 900) p.CssCharacterProperties().SetFontBold(weight >= 600);
    return true;
  }
  if (word == u"normal" || word == u"lighter" || word == u"initial" || word == u"inherit")
    p.CssCharacterProperties().SetFontBold(false);
  else if (word == u"bold" || word == u"bolder")
    p.CssCharacterProperties().SetFontBold(true);
  else
    return false;
  return true;
}

// Declared early because Font passes on the text after a slash, while the definition belongs with
// the paragraph handlers.
void LineHeight(TdxCssProperties& p, std::u16string_view value);

// style variant weight size[/line-height] family, in up to five parts.
void Font(TdxCssProperties& p, std::u16string_view value) {
  std::vector<std::u16string_view> parts;
  std::u16string_view rest = value;
  // Stops after four cuts so that the fifth part keeps its blanks: "italic normal bold 12pt Times
  // New Roman" ends with the part "Times New Roman". Two blanks in a row produce an empty part,
  // which uses up one of the cuts and is skipped later.
  while (parts.size() < 4) {
    const size_t blank = rest.find(u' ');
    if (blank == std::u16string_view::npos) break;
    parts.push_back(rest.substr(0, blank));
    rest = rest.substr(blank + 1);
  }
  parts.push_back(rest);
  enum Kind { Style, Variant, Weight, Size, Family, KindCount };
  // The kinds must come in this order, but leading ones may be missing. A part is tried against
  // each kind from next onwards, and next moves behind the one that accepts it. In "bold 12pt
  // Arial", bold is refused as style and variant and taken as weight, 12pt is then tried as size
  // and Arial as family. Once a family is taken, next equals KindCount and further parts are
  // ignored.
  int next = Style;
  for (std::u16string_view part : parts) {
    if (part.empty()) continue;
    for (int kind = next; kind < KindCount; ++kind) {
      bool accepted = false;
      switch (kind) {
        case Style: accepted = FontStyle(p, part); break;
        case Variant: accepted = FontVariant(p, part); break;
        case Weight: accepted = FontWeight(p, part); break;
        case Size: {
          const size_t slash = part.find(u'/');
          if (slash != std::u16string_view::npos) LineHeight(p, part.substr(slash + 1));
          accepted = FontSize(p, part);
          // Style, variant and weight may be left out, but the size may not. A part that gets here
          // and isn't a size ends the shorthand before any family is read; settings made by
          // earlier parts stay.
          if (!accepted) return;
          break;
        }
        case Family:
          FontFamily(p, {std::u16string(part)});
          accepted = true;
          break;
      }
      if (accepted) {
        next = kind + 1;
        break;
      }
    }
  }
}

// ---- text and paragraphs -------------------------------------------------------------------

void TextAlign(TdxCssProperties& p, std::u16string_view value) {
  static const std::pair<std::u16string_view, ParagraphAlignment> kWords[] = {
      {u"left", ParagraphAlignment::Left}, {u"right", ParagraphAlignment::Right},
      {u"center", ParagraphAlignment::Center}, {u"justify", ParagraphAlignment::Justify},
  };
  // An unknown word matches no entry and leaves the alignment unchanged.
  const std::u16string word = LowerCase(Trim(value));
  for (const auto& [name, alignment] : kWords)
    if (word == name) p.CssParagraphProperties().SetAlignment(alignment);
}

// The words are applied from left to right and add up: "underline line-through" sets both lines.
// Since none clears both, its position matters, and "none underline" ends up underlined. Other
// words are skipped.
void TextDecoration(TdxCssProperties& p, std::u16string_view value) {
  CharacterProperties& c = p.CssCharacterProperties();
  for (std::u16string_view part : Words(value)) {
    const std::u16string word = LowerCase(part);
    if (word == u"line-through") {
      c.SetFontStrikeoutType(StrikeoutType::Single);
    } else if (word == u"underline") {
      c.SetFontUnderlineType(UnderlineType::Single);
    } else if (word == u"none") {
      c.SetFontUnderlineType(UnderlineType::None);
      c.SetFontStrikeoutType(StrikeoutType::None);
    }
  }
}

// The sign and the size are stored apart: -18pt becomes a hanging indent of 18 points in model
// units, and zero counts as Indented. A relative length isn't converted to model units; its
// rounded number is stored and the unit recorded beside it.
void TextIndent(TdxCssProperties& p, std::u16string_view value) {
  const TdxLengthValueParser length = Length(value);
  if (!length.IsValidNumber()) return;
  const bool relative = length.IsRelativeUnit();
  const int32_t indent = relative ? RoundToInt32(length.PointsValue()) : ModelUnits(p, length.PointsValue());
  ParagraphProperties& paragraph = p.CssParagraphProperties();
  paragraph.SetFirstLineIndentType(length.PointsValue() >= 0 ? FirstLineIndentType::Indented : FirstLineIndentType::Hanging);
  // The direction is already in the indent type, so only the absolute value is stored here.
  paragraph.SetFirstLineIndent(Magnitude(indent));
  p.RelativeProperties()->SetUnit(&Relative::FUnitRelativeFirstLineIndent, relative ? length.RelativeUnit() : u"");
}

// A percentage or a bare number is a multiple of the line; em, rem and ex
// are resolved against the font size; an absolute length is the exact spacing.
void LineHeight(TdxCssProperties& p, std::u16string_view value) {
  const TdxLengthValueParser length = Length(value);
  if (!length.IsValidNumber() || !(length.PointsValue() > 0)) return;
  ParagraphProperties& paragraph = p.CssParagraphProperties();
  const std::u16string& unit = length.RelativeUnit();
  std::u16string_view relativeUnit;
  // The percent test must come first because a percentage reports a relative unit too and would
  // otherwise be stored as AtLeast. 150% is divided by 100 and stored as a multiple of 1.5.
  if (unit == u"%") {
    paragraph.SetLineSpacingType(LineSpacingType::Multiple);
    paragraph.SetLineSpacing(length.PointsValue() / 100);
  } else if (length.IsRelativeUnit()) {
    paragraph.SetLineSpacingType(LineSpacingType::AtLeast);
    paragraph.SetLineSpacing(length.PointsValue());
    relativeUnit = unit;
  } else if (Trim(length.Unit()).empty()) {
    paragraph.SetLineSpacingType(LineSpacingType::Multiple);
    paragraph.SetLineSpacing(length.PointsValue());
  } else {
    paragraph.SetLineSpacingType(LineSpacingType::Exactly);
    paragraph.SetLineSpacing(float(ModelUnits(p, length.PointsValue())));
  }
  // Only the em, rem and ex branch fills relativeUnit. The other branches write an empty unit
  // here, which removes one left by an earlier line-height.
  p.RelativeProperties()->SetUnit(&Relative::FUnitRelativeLineSpacing, relativeUnit);
}

// ---- margins and padding -------------------------------------------------------------------

enum class Side { Top, Right, Bottom, Left };

// Works out one number and one unit, then writes both to the chosen side. Text that isn't a number
// doesn't return early: the current paragraph value is read back and stored again with an empty
// unit, and for the left side it is also copied to the table indent.
void MarginSide(TdxCssProperties& p, Side side, std::u16string_view value) {
  ParagraphProperties& paragraph = p.CssParagraphProperties();
  const TdxLengthValueParser length = Length(value);
  double result = 0;
  std::u16string_view unit;
  if (value.empty() || !length.IsValidNumber()) {
    switch (side) {
      case Side::Top: result = paragraph.SpacingBefore; break;
      case Side::Bottom: result = paragraph.SpacingAfter; break;
      case Side::Left: result = paragraph.LeftIndent; break;
      case Side::Right: result = paragraph.RightIndent; break;
    }
  } else if (length.IsRelativeUnit()) {
    // The number is stored without conversion and has meaning only together with the unit written
    // below.
    result = length.PointsValue();
    unit = length.RelativeUnit();
  } else {
    result = p.UnitConverter().PointsToModelUnitsF(length.PointsValue());
  }
  const int32_t v = RoundToInt32(result);
  TdxRelativeProperties& relative = *p.RelativeProperties();
  switch (side) {
    case Side::Top:
      // Spacing before and after can't be negative, so -10pt becomes 0. The left and right indents
      // below keep their sign.
      paragraph.SetSpacingBefore(v > 0 ? v : 0);
      relative.SetUnit(&Relative::FUnitRelativeSpacingBefore, unit);
      break;
    case Side::Bottom:
      paragraph.SetSpacingAfter(v > 0 ? v : 0);
      relative.SetUnit(&Relative::FUnitRelativeSpacingAfter, unit);
      break;
    case Side::Left:
      paragraph.SetLeftIndent(v);
      // A left margin applies to tables as well as paragraphs, so the same distance becomes the
      // table indent.
      p.TableProperties().SetIndent({WidthUnitType::ModelUnits, v});
      relative.SetUnit(&Relative::FUnitRelativeLeftIndent, unit);
      break;
    case Side::Right:
      paragraph.SetRightIndent(v);
      relative.SetUnit(&Relative::FUnitRelativeRightIndent, unit);
      break;
  }
}

// Unlike a margin, padding that is relative, negative or unreadable is dropped and the existing
// cell margin stays.
void PaddingSide(TdxCssProperties& p, Side side, std::u16string_view value) {
  const TdxLengthValueParser length = Length(value);
  if (!length.IsValidNumber() || length.IsRelativeUnit() || !(length.PointsValue() >= 0)) return;
  // The margins are written back as a group, so the handler starts from a copy of the current ones
  // and replaces a single side. Starting from an empty set would lose the sides given by earlier
  // padding declarations.
  richedit::CellMargins margins = p.CellProperties().CellMargins;
  const WidthUnit width{WidthUnitType::ModelUnits, ModelUnits(p, length.PointsValue())};
  switch (side) {
    case Side::Top: margins.Top = width; break;
    case Side::Right: margins.Right = width; break;
    case Side::Bottom: margins.Bottom = width; break;
    case Side::Left: margins.Left = width; break;
  }
  p.CellProperties().SetCellMargins(margins);
}

// 1 value for all sides, 2 for top/bottom and right/left, 3 for top,
// right/left and bottom, 4 for top, right, bottom, left.
template <class Apply>
void FourSides(const std::vector<std::u16string_view>& parts, Apply apply) {
  // For example "10pt 5pt" gives 10pt to top and bottom and 5pt to right and left. Which text
  // counts as a part is up to the caller's splitting.
  switch (parts.size()) {
    case 1:
      for (Side side : {Side::Top, Side::Right, Side::Bottom, Side::Left}) apply(side, parts[0]);
      break;
    case 2:
      apply(Side::Top, parts[0]);
      apply(Side::Bottom, parts[0]);
      apply(Side::Right, parts[1]);
      apply(Side::Left, parts[1]);
      break;
    case 3:
      apply(Side::Top, parts[0]);
      apply(Side::Right, parts[1]);
      apply(Side::Left, parts[1]);
      apply(Side::Bottom, parts[2]);
      break;
    case 4:
      apply(Side::Top, parts[0]);
      apply(Side::Right, parts[1]);
      apply(Side::Bottom, parts[2]);
      apply(Side::Left, parts[3]);
      break;
    // With no parts, or with more than four, apply isn't called and the sides keep their values.
    default:
      break;
  }
}

// ---- borders -------------------------------------------------------------------------------

TdxHtmlBorderProperty& BorderOf(TdxHtmlBordersProperties& borders, Side side) {
  // Returns a reference into borders, so the setters called on the result change the caller's
  // object. The left side is returned after the switch so that each path ends in a return.
  switch (side) {
    case Side::Top: return borders.FTopBorder;
    case Side::Right: return borders.FRightBorder;
    case Side::Bottom: return borders.FBottomBorder;
    case Side::Left: break;
  }
  return borders.FLeftBorder;
}

// Empty parts aren't dropped here as they are in Words, so they count when FourSides picks a
// layout; callers replace double blanks first. The views point into text, which has to be a string
// that outlives them.
std::vector<std::u16string_view> FourSideParts(const std::u16string& text) { return SplitAt(text, u' '); }

// ---- tables, cells and lists --------------------------------------------------------------

void VerticalAlign(TdxCssProperties& p, const Values& values) {
  if (values.size() != 1) return;
  const std::u16string word = LowerCase(Trim(values[0]));
  // Words other than middle and bottom, such as baseline, end as Top. The result goes to both the
  // cell and the row.
  VerticalAlignment alignment = VerticalAlignment::Top;
  if (word == u"middle") alignment = VerticalAlignment::Center;
  else if (word == u"bottom") alignment = VerticalAlignment::Bottom;
  p.CellProperties().SetVerticalAlignment(alignment);
  p.RowProperties().SetVerticalAlignment(alignment);
}

// Acts on a single value only. Other words, such as pre, leave the flag as it was.
void WhiteSpace(TdxCssProperties& p, const Values& values) {
  if (values.size() != 1) return;
  if (values[0] == u"nowrap") p.CellProperties().SetNoWrap(true);
  else if (values[0] == u"normal") p.CellProperties().SetNoWrap(false);
}

// Serves two targets: the words for a row alignment go to the table, and left, right or none go to
// the image. So center and justify don't touch the image, and none doesn't touch the table.
void Float(TdxCssProperties& p, std::u16string_view value) {
  const std::u16string word = LowerCase(Trim(value));
  if (word == u"right") p.TableProperties().SetTableAlignment(TableRowAlignment::Right);
  else if (word == u"center") p.TableProperties().SetTableAlignment(TableRowAlignment::Center);
  else if (word == u"justify") p.TableProperties().SetTableAlignment(TableRowAlignment::Distribute);
  else if (word == u"left") p.TableProperties().SetTableAlignment(TableRowAlignment::Left);
  if (value == u"left") p.ImageProperties().SetCssFloat(TdxHtmlCssFloat::Left);
  else if (value == u"right") p.ImageProperties().SetCssFloat(TdxHtmlCssFloat::Right);
  else if (value == u"none") p.ImageProperties().SetCssFloat(TdxHtmlCssFloat::None);
}

void Width(TdxCssProperties& p, std::u16string_view value) {
  // Cuts off a trailing "!important", turning "100px!important" into "100px". The search starts at
  // the second character, so the cut leaves at least one character to parse.
  const size_t bang = value.find(u'!', 1);
  if (bang != std::u16string_view::npos) value = value.substr(0, bang);
  const TdxLengthValueParser length = Length(value);
  if (!length.IsValidNumber() || !(length.PointsValue() > 0)) return;
  TdxRelativeProperties& relative = *p.RelativeProperties();
  // A relative width is kept as its plain number plus unit, for example 50 with "%". The cell,
  // table and image widths aren't touched, since there is nothing here to measure it against.
  if (length.IsRelativeUnit()) {
    relative.FRelativeWidth = length.Value();
    relative.SetUnit(&Relative::FUnitRelativeWidth, length.RelativeUnit());
    return;
  }
  const WidthUnit width{WidthUnitType::ModelUnits, ModelUnits(p, length.PointsValue())};
  p.CellProperties().SetPreferredWidth(width);
  p.TableProperties().SetWidth(width);
  p.ImageProperties().SetWidth(width);
  // Clears the unit so that the absolute width just stored isn't combined with an earlier relative
  // one.
  relative.SetUnit(&Relative::FUnitRelativeWidth, u"");
}

// Follows the same pattern as Width, except that zero is accepted and only the row and the image
// receive an absolute height.
void Height(TdxCssProperties& p, std::u16string_view value) {
  const TdxLengthValueParser length = Length(value);
  if (!length.IsValidNumber() || !(length.PointsValue() >= 0)) return;
  TdxRelativeProperties& relative = *p.RelativeProperties();
  if (length.IsRelativeUnit()) {
    relative.FRelativeHeight = length.Value();
    relative.SetUnit(&Relative::FUnitRelativeHeight, length.RelativeUnit());
    return;
  }
  const int32_t v = ModelUnits(p, length.PointsValue());
  // For a row the height is a minimum, while the image gets the same number as its own height.
  p.RowProperties().SetHeight({HeightUnitType::Minimum, v});
  p.ImageProperties().SetHeight({WidthUnitType::ModelUnits, v});
  relative.SetUnit(&Relative::FUnitRelativeHeight, u"");
}

// The names in the table are in upper case and must stay so, because the value is upper-cased
// before the comparison. Unknown names change nothing.
void ListStyleType(TdxCssProperties& p, std::u16string_view value) {
  struct Entry {
    std::u16string_view name;
    NumberingFormat format;
    std::u16string_view bulletFont;
  };
  static const Entry kTypes[] = {
      {u"DISC", NumberingFormat::Bullet, u"Symbol"},
      {u"CIRCLE", NumberingFormat::Bullet, u"Courier New"},
      {u"SQUARE", NumberingFormat::Bullet, u"Wingdings"},
      {u"DECIMAL", NumberingFormat::Decimal, u""},
      {u"DECIMAL-LEADING-ZERO", NumberingFormat::DecimalZero, u""},
      {u"UPPER-LATIN", NumberingFormat::UpperLetter, u""},
      {u"UPPER-ALPHA", NumberingFormat::UpperLetter, u""},
      {u"LOWER-LATIN", NumberingFormat::LowerLetter, u""},
      {u"LOWER-ALPHA", NumberingFormat::LowerLetter, u""},
      {u"UPPER-ROMAN", NumberingFormat::UpperRoman, u""},
      {u"LOWER-ROMAN", NumberingFormat::LowerRoman, u""},
      {u"HEBREW", NumberingFormat::Hebrew1, u""},
      {u"HIRAGANA", NumberingFormat::AIUEOHiragana, u""},
      {u"KATAKANA", NumberingFormat::AIUEOFullWidthHiragana, u""},
      {u"HIRAGANA-IROHA", NumberingFormat::Iroha, u""},
      {u"KATAKANA-IROHA", NumberingFormat::IrohaFullWidth, u""},
  };
  const std::u16string word = html::UpperCase(Trim(value));
  for (const Entry& entry : kTypes)
    if (word == entry.name) {
      p.ListLevelProperties().SetFormat(entry.format);
      // Only the three bullet entries name a font. For numbered formats the bullet font is left as
      // it was.
      if (!entry.bulletFont.empty()) p.ListLevelProperties().SetBulletFontName(std::u16string(entry.bulletFont));
      return;
    }
}

// ---- the table -----------------------------------------------------------------------------

constexpr const char* kIgnoredProperties[] = {
    "background-attachment", "background-image", "background-position", "background-repeat", "before",
    "border-spacing", "bottom", "caption-side", "clear", "clip", "content", "counter-increment", "counter-reset",
    "cursor", "direction", "empty-cells", "first-child", "focus", "hover", "left", "letter-spacing", "link",
    "list-style", "list-style-image", "list-style-position", "max-height", "max-width", "min-height", "min-width",
    "opacity", "outline", "outline-color", "outline-style", "outline-width", "overflow", "position", "quotes",
    "right", "table-layout", "top", "unicode-bidi", "visibility", "visited", "word-spacing",
};
// Catches an entry lost or added by accident; change the number together with the list.
static_assert(std::size(kIgnoredProperties) == 44);

}  // namespace

// Sizes outside 1 to 7 are moved to the nearest end, which also keeps the table index in range.
// Size 4 gives 13.5 points and returns 27; size 9 is treated as 7 and returns 72.
int32_t HtmlFontSizeToDoubleFontSize(int32_t size) {
  const float points = kHtmlFontPoints[std::clamp(size, 1, 7) - 1];
  return int32_t(std::ceil(points * 2));
}

// Keywords and bare integers are first rewritten as pixel lengths, so "thin" is read as "2px" and
// "3" as "3px". Text that isn't a width yields a default WidthUnit; callers test for the Nil type
// to tell that nothing was found.
WidthUnit ImportBorderWidthCore(std::u16string_view text) {
  std::u16string value(Trim(text));
  const std::u16string word = LowerCase(value);
  int64_t integer = 0;
  if (word == u"thin") value = u"2px";
  else if (word == u"medium") value = u"4px";
  else if (word == u"thick") value = u"6px";
  else if (IsInteger(value, integer)) value += u"px";
  const TdxLengthValueParser length = Length(value);
  if (!length.IsValidNumber()) return {};
  // One percent is fifty units of this type, so 5% becomes 250.
  if (length.IsRelativeUnit()) return {WidthUnitType::FiftiethsOfPercent, RoundToInt32(double(length.Value()) * 50)};
  // No TdxCssProperties is at hand here, so the conversion is called on the UnitConverter class
  // itself.
  return {WidthUnitType::ModelUnits, RoundToInt32(UnitConverter::PointsToModelUnitsF(length.PointsValue()))};
}

// Writes style only when it returns true. Callers pass an uninitialized variable and therefore
// must check the result before using it.
bool ImportBorderLineStyle(std::u16string_view text, BorderLineStyle& style) {
  static const std::pair<std::u16string_view, BorderLineStyle> kStyles[] = {
      {u"none", BorderLineStyle::Nil},       {u"dotted", BorderLineStyle::Dotted}, {u"dashed", BorderLineStyle::Dashed},
      {u"double", BorderLineStyle::Double},  {u"inset", BorderLineStyle::Inset},   {u"outset", BorderLineStyle::Outset},
      {u"solid", BorderLineStyle::Single},
  };
  const std::u16string word = LowerCase(Trim(text));
  for (const auto& [name, value] : kStyles)
    if (word == name) {
      style = value;
      return true;
    }
  return false;
}

// Reads a border shorthand in any order, since each part is tried as width, style and color in
// turn. Whatever the text doesn't mention keeps its value in side.
void ImportBorderSide(std::u16string_view text, TdxHtmlBorderProperty& side) {
  std::u16string rest = html::ReplaceAll(text, u"  ", u" ");
  // An rgb(...) color may contain blanks and would be torn apart by the split below, so it is
  // taken out first. In "1px solid rgb(0, 128, 0)" it starts at index 10 and closes at 23, which
  // gives 14 characters to read and erase.
  const size_t rgb = rest.find(u"rgb");
  if (rgb != std::u16string::npos) {
    const size_t close = rest.find(u')', rgb);
    // Without a closing parenthesis the color is taken to run to the end of the text.
    const size_t length = close == std::u16string::npos ? rest.size() - rgb : close - rgb + 1;
    if (const Color color = ImportColor(std::u16string_view(rest).substr(rgb, length))) side.SetColor(color);
    rest.erase(rgb, length);
    if (rest.empty()) return;
  }
  for (std::u16string_view part : SplitAt(rest, u' ')) {
    const WidthUnit width = ImportBorderWidthCore(part);
    if (width.Type != WidthUnitType::Nil) side.SetWidth(width.Value);
    BorderLineStyle style;
    if (ImportBorderLineStyle(part, style)) side.SetLineStyle(style);
    if (const Color color = ImportColor(part)) side.SetColor(color);
  }
}

void ImportBordersLineStyles(std::u16string_view text, TdxHtmlBordersProperties& borders) {
  // The parts are views into this string, so it must be a named local that lives until FourSides
  // returns. A part that isn't a known style leaves its side unchanged.
  const std::u16string value = html::ReplaceAll(text, u"  ", u" ");
  FourSides(FourSideParts(value), [&](Side side, std::u16string_view part) {
    BorderLineStyle style;
    if (ImportBorderLineStyle(part, style)) BorderOf(borders, side).SetLineStyle(style);
  });
}

void ImportBordersColors(std::u16string_view text, TdxHtmlBordersProperties& borders) {
  const std::u16string value = html::ReplaceAll(text, u"  ", u" ");
  FourSides(FourSideParts(value), [&](Side side, std::u16string_view part) {
    // A side changes only when its part yields a color that tests true.
    if (const Color color = ImportColor(part)) BorderOf(borders, side).SetColor(color);
  });
}

void ImportBordersWidths(std::u16string_view text, TdxHtmlBordersProperties& borders) {
  const std::u16string value = html::ReplaceAll(text, u"  ", u" ");
  FourSides(FourSideParts(value), [&](Side side, std::u16string_view part) {
    const WidthUnit width = ImportBorderWidthCore(part);
    // The Nil check keeps the existing width of a side whose part isn't a width.
    if (width.Type != WidthUnitType::Nil) BorderOf(borders, side).SetWidth(width.Value);
  });
}

// Builds the whole table and hands ownership to the caller. Handlers outlive this function, so the
// stored lambdas capture by value; only the local helpers add, first and firstAccepting capture by
// reference, and they are used up before the return.
std::unique_ptr<TdxCssKeywordTranslatorTable> CreateCssKeywordTable() {
  auto table = std::make_unique<TdxCssKeywordTranslatorTable>();
  auto add = [&](const char* name, TdxCssPropertiesTranslateHandler handler) {
    // The key must go through UpperCaseCssKeyword; a name stored in another form wouldn't match an
    // upper-cased lookup.
    table->Add(UpperCaseCssKeyword(html::FromAscii(name)), std::move(handler));
  };
  // Most handlers read the first value only.
  auto first = [&](const char* name, void (*handler)(TdxCssProperties&, std::u16string_view)) {
    add(name, [handler](TdxCssProperties& p, const Values& v) {
      if (!v.empty()) handler(p, v[0]);
    });
  };
  // Same as first, for handlers that return bool. The result matters only to Font, so it is
  // dropped here.
  auto firstAccepting = [&](const char* name, bool (*handler)(TdxCssProperties&, std::u16string_view)) {
    add(name, [handler](TdxCssProperties& p, const Values& v) {
      if (!v.empty()) handler(p, v[0]);
    });
  };

  firstAccepting("font-size", FontSize);
  add("font-family", FontFamily);
  firstAccepting("font-style", FontStyle);
  firstAccepting("font-variant", FontVariant);
  firstAccepting("font-weight", FontWeight);
  first("font", Font);
  // The lambdas passed to first must not capture anything, because only such lambdas convert to
  // the plain function pointer it takes.
  first("color", [](TdxCssProperties& p, std::u16string_view v) { p.CssCharacterProperties().SetForeColor(ParseCssColor(v)); });
  first("background-color", [](TdxCssProperties& p, std::u16string_view v) {
    const Color color = ParseCssColor(v);
    p.CssCharacterProperties().SetBackColor(color);
    p.CellProperties().SetBackgroundColor(color);
    p.TableProperties().SetBackgroundColor(color);
  });
  // Picks the color out of the shorthand by trying each word; if several words are colors, the
  // last one wins. The paragraph gets the color too, which the background-color handler doesn't
  // do.
  first("background", [](TdxCssProperties& p, std::u16string_view v) {
    for (std::u16string_view word : Words(v))
      if (const Color color = ParseCssColor(word)) {
        p.CssCharacterProperties().SetBackColor(color);
        p.CssParagraphProperties().SetBackColor(color);
        p.CellProperties().SetBackgroundColor(color);
        p.TableProperties().SetBackgroundColor(color);
      }
  });
  first("text-align", TextAlign);
  first("text-decoration", TextDecoration);
  first("text-indent", TextIndent);
  // Only uppercase as the sole value has an effect; other values don't switch capitals off again.
  add("text-transform", [](TdxCssProperties& p, const Values& v) {
    if (v.size() == 1 && EqualsIgnoreCase(Trim(v[0]), u"uppercase")) p.CssCharacterProperties().SetAllCaps(true);
  });
  first("line-height", LineHeight);
  add("vertical-align", VerticalAlign);
  add("white-space", WhiteSpace);
  // Only none is acted on, by hiding the text. Another display value doesn't make hidden text
  // visible again.
  first("display", [](TdxCssProperties& p, std::u16string_view v) {
    if (EqualsIgnoreCase(Trim(v), u"none")) p.CssCharacterProperties().SetHidden(true);
  });
  first("float", Float);
  first("width", Width);
  first("height", Height);

  first("margin-top", [](TdxCssProperties& p, std::u16string_view v) { MarginSide(p, Side::Top, v); });
  first("margin-bottom", [](TdxCssProperties& p, std::u16string_view v) { MarginSide(p, Side::Bottom, v); });
  first("margin-left", [](TdxCssProperties& p, std::u16string_view v) { MarginSide(p, Side::Left, v); });
  first("margin-right", [](TdxCssProperties& p, std::u16string_view v) { MarginSide(p, Side::Right, v); });
  // Words drops empty parts, so extra blanks between the values don't shift the sides.
  first("margin", [](TdxCssProperties& p, std::u16string_view v) {
    FourSides(Words(v), [&](Side side, std::u16string_view part) { MarginSide(p, side, part); });
  });
  first("padding-top", [](TdxCssProperties& p, std::u16string_view v) { PaddingSide(p, Side::Top, v); });
  first("padding-right", [](TdxCssProperties& p, std::u16string_view v) { PaddingSide(p, Side::Right, v); });
  first("padding-bottom", [](TdxCssProperties& p, std::u16string_view v) { PaddingSide(p, Side::Bottom, v); });
  first("padding-left", [](TdxCssProperties& p, std::u16string_view v) { PaddingSide(p, Side::Left, v); });
  first("padding", [](TdxCssProperties& p, std::u16string_view v) {
    FourSides(Words(v), [&](Side side, std::u16string_view part) { PaddingSide(p, side, part); });
  });

  static const std::pair<const char*, Side> kBorderSides[] = {
      {"border-top", Side::Top}, {"border-right", Side::Right}, {"border-bottom", Side::Bottom}, {"border-left", Side::Left}};
  for (const auto& [name, side] : kBorderSides) {
    // The four names of a side all read the full shorthand.
    for (const char* suffix : {"", "-color", "-style", "-width"}) {
      // A structured binding can't be captured by a lambda before C++20, so the side is copied
      // into a plain variable first.
      const Side s = side;
      add((std::string(name) + suffix).c_str(), [s](TdxCssProperties& p, const Values& v) {
        if (!v.empty()) ImportBorderSide(v[0], BorderOf(p.BordersProperties(), s));
      });
    }
  }
  first("border", [](TdxCssProperties& p, std::u16string_view v) {
    TdxHtmlBordersProperties& borders = p.BordersProperties();
    // The text is parsed once into the top border and the result copied to the other three. Parts
    // that aren't given therefore come from the top border's earlier state, also for the other
    // sides, whose own settings are overwritten.
    ImportBorderSide(v, borders.FTopBorder);
    borders.FLeftBorder = borders.FTopBorder;
    borders.FRightBorder = borders.FTopBorder;
    borders.FBottomBorder = borders.FTopBorder;
  });
  first("border-color", [](TdxCssProperties& p, std::u16string_view v) { ImportBordersColors(v, p.BordersProperties()); });
  first("border-style", [](TdxCssProperties& p, std::u16string_view v) { ImportBordersLineStyles(v, p.BordersProperties()); });
  first("border-width", [](TdxCssProperties& p, std::u16string_view v) { ImportBordersWidths(v, p.BordersProperties()); });
  first("border-collapse", [](TdxCssProperties& p, std::u16string_view v) {
    const std::u16string word = LowerCase(Trim(v));
    if (word == u"collapse") p.TableProperties().SetBorderCollapse(TdxBorderCollapse::Collapse);
    else if (word == u"separate") p.TableProperties().SetBorderCollapse(TdxBorderCollapse::Separate);
  });
  first("list-style-type", ListStyleType);
  // The page-break handlers only switch a paragraph flag on, each for a single word; other words
  // leave the flag alone. Here always requests a break, while avoid after a paragraph below is
  // expressed as keeping it with the next one.
  first("page-break-before", [](TdxCssProperties& p, std::u16string_view v) {
    if (EqualsIgnoreCase(Trim(v), u"always")) p.CssParagraphProperties().SetPageBreakBefore(true);
  });
  first("page-break-after", [](TdxCssProperties& p, std::u16string_view v) {
    if (EqualsIgnoreCase(Trim(v), u"avoid")) p.CssParagraphProperties().SetKeepWithNext(true);
  });
  first("page-break-inside", [](TdxCssProperties& p, std::u16string_view v) {
    if (EqualsIgnoreCase(Trim(v), u"avoid")) p.CssParagraphProperties().SetKeepLinesTogether(true);
  });
  // The word auto turns on automatic spacing before the paragraph; a length given here is ignored.
  // The bottom variant works the same way for the spacing after.
  first("mso-margin-top-alt", [](TdxCssProperties& p, std::u16string_view v) {
    if (EqualsIgnoreCase(Trim(v), u"auto")) p.CssParagraphProperties().SetBeforeAutoSpacing(true);
  });
  first("mso-margin-bottom-alt", [](TdxCssProperties& p, std::u16string_view v) {
    if (EqualsIgnoreCase(Trim(v), u"auto")) p.CssParagraphProperties().SetAfterAutoSpacing(true);
  });
  add("mso-pagination", [](TdxCssProperties& p, const Values& v) {
    // Looks through the whole list, so lines-together takes effect at any position.
    for (const std::u16string& value : v)
      if (EqualsIgnoreCase(Trim(value), u"lines-together")) p.CssParagraphProperties().SetKeepLinesTogether(true);
  });
  // Kept as raw text instead of being turned into formatting. A declaration without a value is
  // stored as "yes".
  add("mso-spacerun", [](TdxCssProperties& p, const Values& v) { p.RawProperties()[u"mso-spacerun"] = v.empty() ? u"yes" : v[0]; });
  // These names get a handler that does nothing, so a lookup finds them although they have no
  // effect on the document.
  for (const char* name : kIgnoredProperties) add(name, [](TdxCssProperties&, const Values&) {});
  return table;
}

const TdxCssKeywordTranslatorTable& TdxCssParser::GetCssKeywordTable() const {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. C++ guarantees that this initialization runs once even when threads race for it. Since
  // the parsers share the handlers, a handler must keep no state of its own and work only on the
  // TdxCssProperties it is given.
  static const std::unique_ptr<TdxCssKeywordTranslatorTable> table = CreateCssKeywordTable();
  return *table;
}
