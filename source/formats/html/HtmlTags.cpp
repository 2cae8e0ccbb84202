/*
 * Turns the tags of an HTML page into formatting and content of the document model. CreateHtmlTag
 * picks a class by tag name; when an element opens, OpenTagProcess reads its attributes, applies
 * the tag's own defaults and then CSS over them, does the structural work such as starting a
 * paragraph, and ends with AfterTagOpened. Results go to the importer's current position, its tag
 * stack and its flags for an empty paragraph, line or list item, which later tags read. A closing
 * tag has an object of its own, so what must be put back at the end is stored in the opener and
 * reached through its stack index in BeforeDeleteTagFromStack. Model units here are 1440 to the
 * inch, and font sizes are stored doubled.
 */
#include "formats/html/HtmlTags.h"

#include "formats/common/Stream.h"
#include "formats/common/SplitText.h"
#include "formats/html/CssColor.h"
#include "formats/html/CssPropertyHandlers.h"
#include "formats/html/HtmlEnvironment.h"
#include "formats/html/HtmlTables.h"
#include "formats/html/HtmlText.h"
#include "formats/html/LengthValueParser.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cmath>

using namespace richedit;
using ID = TdxHtmlTagNameID;

// ---- shared readers ------------------------------------------------------------------

bool ReadHtmlInteger(std::u16string_view text, int32_t& value) {
  // Takes an optional sign followed by digits alone, so "12px" and a lone "+" fail and value keeps
  // its old content. The limit is applied at each digit in 64 bits, so a long number settles at
  // the limit instead of overflowing: "-99999999999" gives -2147483647.
  text = html::Trim(text);
  if (text.empty()) return false;
  bool negative = false;
  size_t i = 0;
  if (text[0] == u'+' || text[0] == u'-') {
    negative = text[0] == u'-';
    i = 1;
  }
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = std::min<int64_t>(v * 10 + (text[i] - u'0'), int64_t(INT32_MAX));
  }
  value = int32_t(negative ? -v : v);
  return true;
}

// An unknown keyword returns false and leaves alignment untouched. Callers must test the result
// before reading it, since TdxParagraphTagBase passes a variable it has not initialised.
bool ReadParagraphAlignment(std::u16string_view value, ParagraphAlignment& alignment) {
  const std::u16string v = html::LowerCase(html::Trim(value));
  if (v == u"right") alignment = ParagraphAlignment::Right;
  else if (v == u"center") alignment = ParagraphAlignment::Center;
  else if (v == u"justify") alignment = ParagraphAlignment::Justify;
  else if (v == u"left") alignment = ParagraphAlignment::Left;
  else return false;
  return true;
}

// Works like ReadParagraphAlignment, but table rows have no justified form, so "justify" becomes
// Distribute.
bool ImportTableAlignment(std::u16string_view value, TableRowAlignment& alignment) {
  const std::u16string v = html::LowerCase(html::Trim(value));
  if (v == u"right") alignment = TableRowAlignment::Right;
  else if (v == u"center") alignment = TableRowAlignment::Center;
  else if (v == u"justify") alignment = TableRowAlignment::Distribute;
  else if (v == u"left") alignment = TableRowAlignment::Left;
  else return false;
  return true;
}

// Unlike the two readers above this one cannot fail: "top", "baseline" and unknown words all give
// Top.
VerticalAlignment ReadVerticalAlignment(std::u16string_view value) {
  const std::u16string v = html::LowerCase(html::Trim(value));
  if (v == u"middle") return VerticalAlignment::Center;
  if (v == u"bottom") return VerticalAlignment::Bottom;
  return VerticalAlignment::Top;
}

WidthUnit ConvertPixelsValueToWidthUnitInfo(std::u16string_view value) {
  int32_t pixels;
  // A bare whole number counts as pixels. At 96 dpi "100" is read as "100px", which is 75 points
  // or 1500 model units. Other text goes to the parser as written.
  const std::u16string text = ReadHtmlInteger(value, pixels) ? std::u16string(html::Trim(value)) + u"px"
                                                             : std::u16string(value);
  const TdxLengthValueParser length(text, float(HtmlScreenDpi()));
  if (!length.Success() && !length.IsValidNumber()) return {};
  // Percentages are stored in fiftieths of a percent, so a value of 50 becomes 2500. Rounding
  // comes before the multiplication, so fractions of a percent are lost.
  if (length.IsRelativeUnit()) return {WidthUnitType::FiftiethsOfPercent, int32_t(std::lround(length.PointsValue())) * 50};
  if (length.Success()) return {WidthUnitType::ModelUnits, int32_t(std::lround(UnitConverter::PointsToModelUnitsF(length.PointsValue())))};
  return {};
}

// Here f is the font size in points and v the number written before the unit. The em result is cut
// to whole points before conversion: 1.3em at 12 points is 15.6, taken as 15 points or 300 units.
// The sign is kept, and callers test for a negative value themselves; an unknown unit gives an
// empty width.
WidthUnit GetRelativeWidth(std::u16string_view unit, float f, int32_t root, float v) {
  if (unit == u"em") return {WidthUnitType::ModelUnits, UnitConverter::PointsToModelUnits(int32_t(v * f))};
  if (unit == u"ex") return {WidthUnitType::ModelUnits, UnitConverter::PointsToModelUnits(int32_t(v * f * 2))};
  if (unit == u"%") return {WidthUnitType::FiftiethsOfPercent, int32_t(v * 50)};
  if (unit == u"rem") return {WidthUnitType::ModelUnits, UnitConverter::PointsToModelUnits(int32_t(v * float(root) / 100))};
  return {};
}

namespace {

// Sizes are held doubled so that half points stay whole numbers. Where no size is set, 24 stands
// in, which is 12 points.
int32_t DoubleFontSizeOf(const CharacterProperties& c) { return c.UseDoubleFontSize() ? c.DoubleFontSize : 24; }

int32_t Round(double v) { return int32_t(std::lround(v)); }

}  // namespace

// ---- tag base ------------------------------------------------------------------------

TdxTagBase::TdxTagBase(TdxHtmlImporter& importer) : FImporter(importer), FName(ID::Unknown) {
  // The shared pointer points at the tag but shares ownership of the whole element, so the
  // attributes live as long as this object does. Without a current element the name stays Unknown
  // and the pointer null, and OpenTagProcess then skips the attributes.
  if (const TdxTag* tag = importer.ElementTag()) {
    FName = tag->NameID();
    // Ancestors' attributes stay readable for selector matching.
    FAttributes = std::shared_ptr<const TdxTag>(importer.ElementRef(), tag);
  }
}

TdxTagBase::~TdxTagBase() = default;

// Names attributes that count by their mere presence; OpenTagProcess drops others that have an
// empty value. The comparison is exact and in upper case, the form in which the ApplyAttribute
// methods test names too.
bool TdxTagBase::AcceptsEmptyAttribute(const std::u16string& name) const {
  return name == u"NOWRAP" || name == u"NOSHADE";
}

// The position saved in the innermost stack entry. While an element is being opened it serves as
// the state from before that element, against which relative font sizes are worked out. It points
// into the stack, so it must not be kept across a push or pop, and it is null when the stack is
// empty.
const TdxHtmlInputPosition* TdxTagBase::EnclosingPosition() const {
  auto& stack = FImporter.TagsStack();
  return stack.empty() ? nullptr : &stack.back().FOldPosition;
}

// Attributes are read first because the later steps depend on them: classes, id and the style
// attribute feed the CSS pass, and fields set by ApplyAttribute feed ApplyTagProperties. The order
// of attributes within the tag therefore does not matter to those steps. For an unknown name the
// attributes are skipped, but the steps after them still run.
void TdxTagBase::OpenTagProcess() {
  const TdxTag* element = FAttributes.get();
  if (element && FName != ID::Unknown) {
    std::vector<const std::u16string*> seen;
    for (const TdxAttribute& attribute : element->Attributes()) {
      if (attribute.FName.empty()) continue;
      // The first attribute of a name wins: align=left followed by align=right stays left. The
      // name is noted before the test for an empty value, so an empty first occurrence also shuts
      // out a later one that has a value.
      if (std::any_of(seen.begin(), seen.end(), [&](const std::u16string* s) { return *s == attribute.FName; })) continue;
      seen.push_back(&attribute.FName);
      if (attribute.FValue.empty() && !AcceptsEmptyAttribute(attribute.FName)) continue;
      const std::u16string value = FImporter.DecodeStringContent(attribute.FValue);
      if (attribute.FName == u"STYLE") {
        if (value.empty()) continue;
        TdxCssParser parser(DocumentModel());
        TdxTextReader reader(value);
        // The style attribute yields one property set, taken from the first rule. It is copied so
        // that it outlives the parser, which is local to this branch.
        if (TdxCssElementList* rules = parser.ParseAttribute(reader); rules && !rules->empty())
          FStyleAttributeProperties = std::make_unique<TdxCssProperties>(rules->front()->Properties());
      } else if (attribute.FName == u"CLASS") {
        // Splits on runs of white space, so "a  b " gives the two classes "a" and "b". The test j
        // > i drops the empty piece that trailing white space leaves. The case is kept as written.
        size_t i = 0;
        while (i < value.size()) {
          while (i < value.size() && html::IsWhiteSpace(value[i])) ++i;
          size_t j = i;
          while (j < value.size() && !html::IsWhiteSpace(value[j])) ++j;
          if (j > i) FClasses.push_back(value.substr(i, j - i));
          i = j;
        }
      } else if (attribute.FName == u"ID") {
        // Two forms are kept: FId in upper case, and FWrittenId in the original case, which
        // becomes the bookmark name in paragraph and anchor tags.
        FId = html::UpperCase(value);
        FWrittenId = value;
      } else {
        ApplyAttribute(attribute.FName, value);
      }
    }
  }
  // Taken once before the tag's own properties are applied and again after the structural work, so
  // that the closing step, which reads it back from the opener, sees the element's final
  // formatting.
  FCharacterFormatting = Position().CharacterFormatting;
  ApplyProperties();
  FunctionalTagProcess();
  FCharacterFormatting = Position().CharacterFormatting;
  AfterTagOpened();
}

void TdxTagBase::ApplyAttribute(const std::u16string&, const std::u16string&) {}

// CSS comes after the tag's own properties and so overrides them: a bold tag with font-weight
// normal ends up not bold. Overrides that replace this method must keep that order.
void TdxTagBase::ApplyProperties() {
  ApplyTagProperties();
  ApplyCssProperties();
  CharacterProperties& c = Position().CharacterFormatting;
  // Once a text colour is in force, an underline colour at the position no longer counts as set,
  // so an older one does not stay behind under text of a new colour.
  if (c.UseForeColor()) c.ResetUseUnderlineColor();
}

// A length in em is worked out from the font size at the position, but the first pass may meet the
// length before the size. With 12 points around the element and a rule giving a 2em first line
// indent and a 20 point size, the first pass gives 24 points and the second 40. Relative font
// sizes do not grow on the second pass, because they are measured from the enclosing position.
uint64_t TdxTagBase::ApplyCssProperties() {
  uint64_t flags = ApplyCssPass();
  const TdxHtmlInputPosition* enclosing = EnclosingPosition();
  if (enclosing && DoubleFontSizeOf(enclosing->CharacterFormatting) != DoubleFontSizeOf(Position().CharacterFormatting))
    flags |= ApplyCssPass();
  return flags;
}

namespace {

// The property set with its relative values worked out at the position.
const TdxCssProperties& Resolve(const TdxCssProperties& p, TdxHtmlImporter& importer, const TdxHtmlInputPosition& position,
                                const TdxHtmlInputPosition* enclosing, std::unique_ptr<TdxCssProperties>& holder) {
  // A set without relative values is returned as it is. Otherwise the result is a copy owned by
  // holder, so the rule stays unresolved for the next element, and the returned reference lasts
  // until the next call with the same holder.
  const TdxRelativeProperties& r = *p.RelativeProperties();
  if (!r.FHasRelativeProperties) return p;
  holder = std::make_unique<TdxCssProperties>(p);
  TdxCssProperties& copy = *holder;
  ParagraphProperties& para = copy.CssParagraphProperties();
  const int32_t doubleSize = DoubleFontSizeOf(position.CharacterFormatting);
  const auto& sections = importer.DocumentModel().Sections;
  // Percentages are measured against the page width of the last section; 12240 units, or 8.5
  // inches, stand in while the model has no section.
  const int32_t pageWidth = sections.empty() ? 12240 : sections.back().Page.Width;
  // Percentages are stored as written, font-relative lengths in hundredths. So 10% of a 12240 page
  // is 1224 units, and 1.5em, stored as 150, is 18 points or 360 units at a 12 point font.
  auto length = [&](const std::u16string& unit, int32_t stored) {
    if (unit == u"%") return Round(double(stored) * pageWidth / 100);
    return UnitConverter::PointsToModelUnits(Round(doubleSize / 2.0 * stored / 100));
  };
  if (TdxRelativeProperties::IsRelative(r.FUnitRelativeFirstLineIndent))
    para.FirstLineIndent = length(r.FUnitRelativeFirstLineIndent, para.FirstLineIndent);
  if (TdxRelativeProperties::IsRelative(r.FUnitRelativeLeftIndent)) {
    para.LeftIndent = length(r.FUnitRelativeLeftIndent, para.LeftIndent);
    // A table indent set by the same rule takes over the resolved paragraph indent, because the
    // relative unit is recorded for the paragraph value alone.
    if (copy.TableProperties().UseIndent()) copy.TableProperties().SetIndent({WidthUnitType::ModelUnits, para.LeftIndent});
  }
  if (TdxRelativeProperties::IsRelative(r.FUnitRelativeRightIndent))
    para.RightIndent = length(r.FUnitRelativeRightIndent, para.RightIndent);
  if (TdxRelativeProperties::IsRelative(r.FUnitRelativeSpacingAfter))
    para.SpacingAfter = length(r.FUnitRelativeSpacingAfter, para.SpacingAfter);
  if (TdxRelativeProperties::IsRelative(r.FUnitRelativeSpacingBefore))
    para.SpacingBefore = length(r.FUnitRelativeSpacingBefore, para.SpacingBefore);
  if (TdxRelativeProperties::IsRelative(r.FUnitRelativeLineSpacing))
    para.LineSpacing = UnitConverter::PointsToModelUnitsF(float(doubleSize) * para.LineSpacing / 100 / 2);
  CharacterProperties& c = copy.CssCharacterProperties();
  // The stored number is both doubled and in hundredths, hence the division by 2 and by 100: 150%
  // is stored as 300, and 300 * 24 / 2 / 100 gives 36, that is 18 points. The base is the
  // enclosing element, not the position, which may already carry this element's size. The lower
  // limit of 1 keeps a tiny percentage from giving a size of zero.
  if (c.UseDoubleFontSize() && TdxRelativeProperties::IsRelative(r.FUnitRelativeFontSize)) {
    const int32_t base = r.FUnitRelativeFontSize == u"rem"
                             ? importer.RootDoubleFontSize()
                             : (enclosing ? DoubleFontSizeOf(enclosing->CharacterFormatting) : 24);
    c.DoubleFontSize = std::max(1, Round(double(c.DoubleFontSize) * base / 2 / 100));
  }
  if (TdxRelativeProperties::IsRelative(r.FUnitRelativeWidth) || TdxRelativeProperties::IsRelative(r.FUnitRelativeHeight)) {
    const float f = float(doubleSize / 2);
    const int32_t root = importer.RootDoubleFontSize();
    if (TdxRelativeProperties::IsRelative(r.FUnitRelativeWidth)) {
      const WidthUnit width = GetRelativeWidth(r.FUnitRelativeWidth, f, root, r.FRelativeWidth);
      // A width in CSS does not say what it is for, so it goes to the cell, table and image sets
      // alike, and the element uses the one that concerns it. A negative result is not written.
      if (width.Value >= 0) {
        copy.CellProperties().SetPreferredWidth(width);
        copy.TableProperties().SetWidth(width);
        copy.ImageProperties().SetWidth(width);
      }
    }
    if (TdxRelativeProperties::IsRelative(r.FUnitRelativeHeight)) {
      const WidthUnit height = GetRelativeWidth(r.FUnitRelativeHeight, f, root, r.FRelativeHeight);
      if (height.Value >= 0) copy.ImageProperties().SetHeight(height);
    }
  }
  return copy;
}

// The side is applied over a copy of the border now in force. When the rule says nothing about
// this side, set is not called, so the cell's border is not marked as given.
void ApplyBorderSide(const TdxHtmlBorderProperty& side, BorderInfo current, const std::function<void(const BorderInfo&)>& set) {
  if (side.IsDefaultProperties()) return;
  side.Apply(current);
  set(current);
}

}  // namespace

// Rules are merged in the order MatchingRules delivers them, later ones over earlier ones, and the
// style attribute comes last and so wins. The returned bits are the use flags of the paragraph
// properties found in CSS; overrides need them to tell a margin set by CSS from an inherited one.
uint64_t TdxTagBase::ApplyCssPass() {
  uint64_t flags = 0;
  std::vector<const TdxCssElement*> rules;
  FImporter.MatchingRules(*this, rules);
  std::unique_ptr<TdxCssProperties> holder;
  const TdxHtmlInputPosition* enclosing = EnclosingPosition();
  for (const TdxCssElement* rule : rules) {
    // The position is read anew for each rule, so a font size merged from one rule already counts
    // for em lengths in the next. Each result has to be merged before the next Resolve call
    // replaces holder.
    const TdxCssProperties& p = Resolve(rule->Properties(), FImporter, Position(), enclosing, holder);
    MergeProperties(p);
    flags |= p.CssParagraphProperties().use;
  }
  if (FStyleAttributeProperties) {
    const TdxCssProperties& p = Resolve(*FStyleAttributeProperties, FImporter, Position(), enclosing, holder);
    MergeProperties(p);
    flags |= p.CssParagraphProperties().use;
  }
  return flags;
}

// In these merges the receiver keeps its own values and takes the missing ones from the argument.
// That is why the rule's set is the receiver and the position the argument; swapped round,
// inherited values would beat CSS.
void TdxTagBase::MergeProperties(const TdxCssProperties& p) {
  TdxHtmlInputPosition& position = Position();
  CharacterProperties character = p.CssCharacterProperties();
  character.MergeWith(position.CharacterFormatting);
  position.CharacterFormatting = character;

  const ParagraphProperties& own = p.CssParagraphProperties();
  ParagraphProperties paragraph = own;
  paragraph.MergeWith(position.FParagraphFormatting);
  // A spacing given as a number turns off automatic spacing inherited from outside, which would
  // otherwise stay in force next to the value meant to replace it. A rule that sets the automatic
  // flag itself is left alone.
  if (own.UseSpacingBefore() && !own.UseBeforeAutoSpacing() && paragraph.BeforeAutoSpacing) paragraph.SetBeforeAutoSpacing(false);
  if (own.UseSpacingAfter() && !own.UseAfterAutoSpacing() && paragraph.AfterAutoSpacing) paragraph.SetAfterAutoSpacing(false);
  position.FParagraphFormatting = paragraph;

  position.FListLevelProperties = p.ListLevelProperties().MergeWith(position.FListLevelProperties);
  position.FTableProperties = p.TableProperties().MergeWith(position.FTableProperties);
  position.FRowProperties = p.RowProperties().MergeWith(position.FRowProperties);
  position.FImageProperties = p.ImageProperties().MergeWith(position.FImageProperties);

  TableCellProperties cell = p.CellProperties();
  // A positive column span already at the position is noted before the merge and put back after
  // it, so a style cannot change the number of columns a cell covers.
  const bool keepSpan = position.FCellProperties.UseColumnSpan() && position.FCellProperties.ColumnSpan > 0;
  const int32_t span = position.FCellProperties.ColumnSpan;
  cell.MergeWith(position.FCellProperties);
  if (keepSpan) cell.SetColumnSpan(span);
  position.FCellProperties = cell;
  TableCellProperties& c = position.FCellProperties;
  // Borders come last because each side is built on the border of the cell as already merged.
  const TdxHtmlBordersProperties& b = p.BordersProperties();
  ApplyBorderSide(b.FTopBorder, c.TopBorder, [&](const BorderInfo& v) { c.SetTopBorder(v); });
  ApplyBorderSide(b.FLeftBorder, c.LeftBorder, [&](const BorderInfo& v) { c.SetLeftBorder(v); });
  ApplyBorderSide(b.FBottomBorder, c.BottomBorder, [&](const BorderInfo& v) { c.SetBottomBorder(v); });
  ApplyBorderSide(b.FRightBorder, c.RightBorder, [&](const BorderInfo& v) { c.SetRightBorder(v); });
}

// An empty paragraph is reused rather than ended, so a p directly inside a div makes one
// paragraph, not two. The same goes for a list item that has only its label so far: its first
// inner block stays on the line of the label.
bool TdxTagBase::ShouldAppendParagraph() const {
  if (FImporter.IsEmptyListItem()) return false;
  return !FImporter.IsEmptyParagraph();
}

// Raw text goes straight to the importer, past AppendTextContent, which tags such as the list item
// override to trim the text.
void TdxTagBase::AppendContent(std::u16string_view text, bool useRawText) {
  if (useRawText) FImporter.AppendPlainText(text);
  else AppendTextContent(text);
}

// Called on the closing tag's object while the opener is still on the stack, and takes over the
// opener's formatting. An index outside the stack is allowed and does nothing; overrides that use
// the entry need the same bounds check.
void TdxTagBase::BeforeDeleteTagFromStack(int32_t index) {
  auto& stack = FImporter.TagsStack();
  if (index >= 0 && index < int32_t(stack.size())) FCharacterFormatting = stack[size_t(index)].FTag->CharacterFormatting();
}

// Starts a block. The current paragraph is ended if it has content, and then the position's
// formatting is written to whichever paragraph is current. With nested blocks and no text between
// them the same paragraph is written several times, and the innermost block has the last word.
void TdxTagBase::ParagraphFunctionalProcess() {
  FImporter.DeleteTrailingLineBreaks();
  richedit::DocumentModel& model = DocumentModel();
  if (ShouldAppendParagraph()) {
    if (model.DocumentCapabilities.ParagraphsAllowed) FImporter.AppendParagraph();
    else FImporter.AppendText(u" ");
    // The flag is set by hand because, where paragraphs are not allowed, a space has just been
    // written as text. Without the flag each further nested block would add another space.
    FImporter.SetIsEmptyParagraph(true);
    FImporter.SetIsEmptyListItem(false);
  }
  TdxHtmlInputPosition& position = Position();
  richedit::PieceTable& table = FImporter.PieceTable();
  Paragraph& paragraph = table.ParagraphAt(position.ParagraphIndex());
  // The extra indent is added to a copy. Added to the position itself, it would count again for
  // each block further in.
  ParagraphProperties properties = position.FParagraphFormatting;
  if (position.FAdditionalIndent != 0) {
    properties.SetLeftIndent(properties.LeftIndent + position.FAdditionalIndent);
    properties.SetRightIndent(properties.RightIndent + position.FAdditionalIndent);
  }
  // Formatting is shared through a cache and referred to by index, so the whole set is interned
  // and the index stored.
  paragraph.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(properties);
  table.RunAt(paragraph.LastRunIndex).CharacterPropertiesIndex = position.CharacterPropertiesIndex();
  // The index is reset to 0 as well, because a reused paragraph may still carry the tab stops of
  // the block that wrote it before.
  if (!position.FParagraphTabs.Empty()) paragraph.TabsIndex = model.TabsCache.Intern(position.FParagraphTabs);
  else paragraph.TabsIndex = 0;
}

// A base that is empty, malformed or without a scheme cannot be resolved against, so the value
// comes back exactly as written. The same happens when the combined address is invalid.
std::u16string TdxTagBase::GetAbsoluteUri(std::u16string_view base, std::u16string_view value) {
  const QUrl baseUrl(QString::fromStdU16String(std::u16string(base)));
  if (base.empty() || !baseUrl.isValid() || baseUrl.scheme().isEmpty()) return std::u16string(value);
  const QUrl resolved = baseUrl.resolved(QUrl(QString::fromStdU16String(std::u16string(value))));
  if (!resolved.isValid()) return std::u16string(value);
  return resolved.toString().toStdU16String();
}

// ---- text and formatting tags ----------------------------------------------------------

namespace {

// For tags with no effect of their own. Their class, id and style attributes still work, since the
// base class reads them and applies CSS.
class TdxPlainTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
};

// Tags whose whole effect is a change of the character formatting.
class TdxFormattingTag : public TdxTagBase {
 public:
  // Takes a plain function pointer, so the lambdas in CreateHtmlTag must not capture anything.
  TdxFormattingTag(TdxHtmlImporter& importer, void (*apply)(CharacterProperties&))
      : TdxTagBase(importer), apply_(apply) {}
  void ApplyTagProperties() override { apply_(Position().CharacterFormatting); }

 private:
  void (*apply_)(CharacterProperties&);
};

// Used for elements such as script and title, whose content is not document text. An empty one
// goes directly to CloseProcess, without being opened first.
class TdxIgnoredTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  bool ShouldBeIgnored() const override { return true; }
  void EmptyTagProcess() override { FImporter.CloseProcess(*this); }
};

// html: namespace prefixes; the root font size.
class TdxHtmlTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  void ApplyAttribute(const std::u16string& name, const std::u16string& value) override {
    // Keeps what follows the prefix of six characters: XMLNS:O is stored under O. The prefix is
    // matched in upper case.
    const size_t at = name.find(u"XMLNS:");
    if (at != std::u16string::npos) FImporter.HtmlNamespaces()[name.substr(at + 6)] = value;
  }
  // The size is read after CSS has been applied, so a font-size set on the element becomes the
  // measure for later rem values.
  void ApplyProperties() override {
    TdxTagBase::ApplyProperties();
    FImporter.SetRootDoubleFontSize(DoubleFontSizeOf(Position().CharacterFormatting));
  }
};

// The importer's HTML size index from before an element that stepped it, put back when
// the element ends (the closing tag's object finds its opener on the stack).
struct TdxSteppedFontSizeIndex {
  int32_t old = 3;
  bool saved = false;
  // The first call is the one that counts. A repeated call would otherwise store an index already
  // stepped, and closing the element would not bring back the outer size.
  void Save(int32_t index) {
    if (!saved) old = index, saved = true;
  }
  // The cast to Tag makes this do nothing when the stack entry belongs to another class. An opener
  // that saved nothing, such as a font tag with an absolute size, leaves the index alone.
  template <class Tag>
  static void RestoreAt(TdxHtmlImporter& importer, int32_t index) {
    auto& stack = importer.TagsStack();
    if (index >= 0 && index < int32_t(stack.size()))
      if (auto* opener = dynamic_cast<Tag*>(stack[size_t(index)].FTag); opener && opener->stepped_.saved)
        importer.HtmlFontSize() = opener->stepped_.old;
  }
};

// Moves the importer's size index by one step, within 1 to 7. From 3 a big gives 4 and a big
// inside it 5. The old index is saved instead of undoing the step, which matters at the limits: a
// big at 7 stays at 7, and closing it returns to 7, not 6.
class TdxBigSmallTag : public TdxHtmlTag {
 public:
  TdxBigSmallTag(TdxHtmlImporter& importer, int32_t step) : TdxHtmlTag(importer), step_(step) {}
  void ApplyTagProperties() override {
    int32_t& size = FImporter.HtmlFontSize();
    // The guard lets the index move once per object, however often the properties are applied,
    // while the size is set each time.
    if (!stepped_.saved) {
      stepped_.Save(size);
      size = std::clamp(size + step_, 1, 7);
    }
    Position().CharacterFormatting.SetDoubleFontSize(HtmlFontSizeToDoubleFontSize(size));
  }
  void BeforeDeleteTagFromStack(int32_t index) override {
    TdxSteppedFontSizeIndex::RestoreAt<TdxBigSmallTag>(FImporter, index);
    TdxHtmlTag::BeforeDeleteTagFromStack(index);
  }

  TdxSteppedFontSizeIndex stepped_;

 private:
  int32_t step_;
};

// The size of 20 is ten points. Both values are set before CSS, so a style can still change them.
class TdxCodeTag : public TdxHtmlTag {
 public:
  using TdxHtmlTag::TdxHtmlTag;
  void ApplyTagProperties() override {
    Position().CharacterFormatting.SetDoubleFontSize(20);
    Position().CharacterFormatting.SetFontName(u"Courier New");
  }
};

class TdxFontTag : public TdxTagBase {
 public:
  // The fields start from the formatting in force, so an attribute that is not given simply
  // reapplies the inherited value in ApplyTagProperties.
  explicit TdxFontTag(TdxHtmlImporter& importer) : TdxTagBase(importer) {
    const CharacterProperties& c = Position().CharacterFormatting;
    if (c.UseDoubleFontSize()) size_ = c.DoubleFontSize, useSize_ = true;
    if (c.UseFontName()) name_ = c.FontName, useName_ = true;
    if (c.UseForeColor()) color_ = c.ForeColor, useColor_ = true;
  }
  void ApplyAttribute(const std::u16string& attribute, const std::u16string& value) override {
    if (attribute == u"SIZE") {
      const std::u16string_view v = html::Trim(value);
      int32_t n;
      // A sign makes the size relative: "+2" at index 3 gives 5. This form alone moves the
      // importer's index, which is why it saves the old one first. A plain number is limited to 1
      // to 7 and used directly.
      if (!v.empty() && (v[0] == u'+' || v[0] == u'-')) {
        if (!ReadHtmlInteger(v.substr(1), n)) return;
        int32_t& index = FImporter.HtmlFontSize();
        stepped_.Save(index);
        for (int32_t i = 0; i < n; ++i) index = std::clamp(index + (v[0] == u'+' ? 1 : -1), 1, 7);
        size_ = HtmlFontSizeToDoubleFontSize(index);
      } else {
        if (!ReadHtmlInteger(v, n)) return;
        size_ = HtmlFontSizeToDoubleFontSize(std::clamp(n, 1, 7));
      }
      useSize_ = true;
    } else if (attribute == u"COLOR") {
      color_ = ImportColor(value);
      useColor_ = true;
    } else if (attribute == u"FACE") {
      // The first non-empty name of the list is taken, so "Arial, Helvetica" gives Arial, with no
      // check that the font exists. A list of commas alone leaves the name empty, and
      // ApplyTagProperties then keeps the font in force.
      name_.clear();
      for (std::u16string_view part : SplitAt(value, u',')) {
        const std::u16string_view trimmed = html::Trim(part);
        if (!trimmed.empty()) {
          name_ = std::u16string(trimmed);
          break;
        }
      }
      useName_ = true;
    }
  }
  void ApplyTagProperties() override {
    CharacterProperties& c = Position().CharacterFormatting;
    if (useSize_) c.SetDoubleFontSize(size_);
    if (useName_ && !name_.empty()) c.SetFontName(name_);
    if (useColor_) c.SetForeColor(color_);
  }
  // A relative size counts from the size around the element, as with big and small: the
  // index it stepped goes back when the element ends, so later elements do not drift.
  void BeforeDeleteTagFromStack(int32_t index) override {
    TdxSteppedFontSizeIndex::RestoreAt<TdxFontTag>(FImporter, index);
    TdxTagBase::BeforeDeleteTagFromStack(index);
  }

  TdxSteppedFontSizeIndex stepped_;

 private:
  int32_t size_ = 24;
  bool useSize_ = false;
  std::u16string name_;
  bool useName_ = false;
  Color color_ = 0;
  bool useColor_ = false;
};

class TdxCenterTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  // Both settings are needed: the paragraph alignment serves text directly inside the element,
  // while the default alignment is what paragraph and division tags inside pick up in their
  // constructor.
  void ApplyTagProperties() override {
    Position().FDefaultAlignment.Set(ParagraphAlignment::Center);
    Position().FParagraphFormatting.SetAlignment(ParagraphAlignment::Center);
  }
  void FunctionalTagProcess() override { ParagraphFunctionalProcess(); }
};

class TdxBlockquoteTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  // Adds 40 pixels at 96 dpi, which is 600 units, and nested quotes add up to 1200. It is kept
  // apart from the left indent, so a CSS margin replaces that indent without removing the quote's,
  // and ParagraphFunctionalProcess adds it on both sides.
  void ApplyTagProperties() override {
    Position().FAdditionalIndent += UnitConverter::PixelsToModelUnits(40, 96);
  }
  void FunctionalTagProcess() override { ParagraphFunctionalProcess(); }
};

// dl, dt and dd: a term and its definition are blocks of their own, as a browser shows
// them, so that they do not run into one paragraph.
class TdxDefinitionListTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  void FunctionalTagProcess() override { ParagraphFunctionalProcess(); }
};

// The quotation marks are written as ordinary text: the opening one after the element's formatting
// is in place, the closing one while the element is still on the stack.
class TdxQTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  void AfterTagOpened() override { FImporter.AppendText(u"\""); }
  void BeforeDeleteTagFromStack(int32_t index) override {
    FImporter.AppendText(u"\"");
    TdxTagBase::BeforeDeleteTagFromStack(index);
  }
};

// Relies on the tag being opened already lying on top of the stack, so the entry below it is the
// parent. A paragraph in a div in a list item does not count, because its parent is the div.
bool DirectlyInsideListItem(TdxHtmlImporter& importer) {
  auto& stack = importer.TagsStack();
  return stack.size() >= 2 && stack[stack.size() - 2].FTag->Name() == ID::LI;
}

class TdxParagraphTagBase : public TdxTagBase {
 public:
  // Takes up an alignment left by an enclosing center or heading. The constructor runs before the
  // attributes are read, so the element's own align attribute still replaces it.
  explicit TdxParagraphTagBase(TdxHtmlImporter& importer) : TdxTagBase(importer) {
    if (Position().FDefaultAlignment.FUseAlignment) FAlignment = Position().FDefaultAlignment;
  }
  void ApplyAttribute(const std::u16string& name, const std::u16string& value) override {
    ParagraphAlignment alignment;
    if (name == u"ALIGN" && ReadParagraphAlignment(value, alignment)) FAlignment.Set(alignment);
  }
  virtual ParagraphAlignment GetAlignment() const { return FAlignment.FAlignmentValue; }
  void ApplyTagProperties() override {
    if (FAlignment.FUseAlignment) Position().FParagraphFormatting.SetAlignment(GetAlignment());
    // Level 0 clears an outline level inherited from an enclosing heading, so a paragraph in it
    // does not count as a heading of its own.
    Position().FParagraphFormatting.SetOutlineLevel(0);
  }
  // Directly inside a list item the left indent stays that of the enclosing element unless CSS
  // sets one. With 720 outside and nothing in CSS it remains 720; a CSS value of 1000 is worked
  // out as 720 + 280 and stays 1000. The outer value is read first, before the merge can change
  // the position.
  uint64_t ApplyCssProperties() override {
    const int32_t before = EnclosingPosition() ? EnclosingPosition()->FParagraphFormatting.LeftIndent : 0;
    const uint64_t flags = TdxTagBase::ApplyCssProperties();
    if (DirectlyInsideListItem(FImporter)) {
      const bool set = (flags >> ParagraphProperties::BitLeftIndent) & 1u;
      Position().FParagraphFormatting.SetLeftIndent(before + (set ? Position().FParagraphFormatting.LeftIndent - before : 0));
    }
    return flags;
  }
  void FunctionalTagProcess() override {
    // An id makes the element a link target: a bookmark of no length is started and ended at once,
    // under the name in its original case.
    if (!FWrittenId.empty()) {
      FImporter.ProcessBookmarkStart(FWrittenId);
      FImporter.ProcessBookmarkEnd();
    }
    ParagraphFunctionalProcess();
  }

 protected:
  // Twelve points, or 240 model units.
  int32_t DefaultSpacing() const { return UnitConverter::PointsToModelUnits(12); }
  TdxHtmlParagraphAlignment FAlignment;
};

class TdxParagraphTag : public TdxParagraphTagBase {
 public:
  using TdxParagraphTagBase::TdxParagraphTagBase;
  // Spacing is set after the base class has run and before CSS, so margins from a style replace
  // the twelve points.
  void ApplyTagProperties() override {
    TdxParagraphTagBase::ApplyTagProperties();
    Position().FParagraphFormatting.SetSpacingBefore(DefaultSpacing());
    Position().FParagraphFormatting.SetSpacingAfter(DefaultSpacing());
  }
  void FunctionalTagProcess() override {
    if (!FImporter.IsEmptyParagraph()) {
      // The paragraph this one ends gets the default spacing where it has none of its own.
      richedit::PieceTable& table = FImporter.PieceTable();
      // This has to come before the base call, which may move the position on to a new paragraph.
      // A copy of the properties is changed and interned, because other paragraphs may share the
      // same cache entry.
      Paragraph& paragraph = table.ParagraphAt(Position().ParagraphIndex());
      ParagraphProperties p = DocumentModel().ParagraphPropertiesCache[paragraph.ParagraphPropertiesIndex];
      if (!p.UseSpacingBefore()) p.SetSpacingBefore(DefaultSpacing());
      if (!p.UseSpacingAfter()) p.SetSpacingAfter(DefaultSpacing());
      paragraph.ParagraphPropertiesIndex = DocumentModel().ParagraphPropertiesCache.Intern(p);
    }
    TdxParagraphTagBase::FunctionalTagProcess();
  }
  // By now the element is on the stack, so the last entry is its own.
  void AfterTagOpened() override { FImporter.LastOpenParagraphTagIndex() = int32_t(FImporter.TagsStack().size()) - 1; }
};

class TdxDivisionTag : public TdxParagraphTagBase {
 public:
  using TdxParagraphTagBase::TdxParagraphTagBase;
  // A justified division takes the default alignment of the position instead. The cast is needed
  // because Position is not a const method; nothing is changed through it.
  ParagraphAlignment GetAlignment() const override {
    if (FAlignment.FAlignmentValue == ParagraphAlignment::Justify)
      return const_cast<TdxDivisionTag*>(this)->Position().FDefaultAlignment.FAlignmentValue;
    return FAlignment.FAlignmentValue;
  }
};

// Here fontSize is the HTML size index from 1 to 7, not points, and it falls as the outline level
// rises: the top heading has index 6 and level 1, the lowest index 1 and level 6.
class TdxHeadingTag : public TdxParagraphTagBase {
 public:
  TdxHeadingTag(TdxHtmlImporter& importer, int32_t fontSize, int32_t outlineLevel)
      : TdxParagraphTagBase(importer), fontSize_(fontSize), outlineLevel_(outlineLevel) {}
  void ApplyTagProperties() override {
    TdxHtmlInputPosition& position = Position();
    // ApplyTagProperties of the base class is not called, as it would set the outline level back
    // to 0. An alignment on the heading also becomes the default for paragraph and division tags
    // inside it.
    if (FAlignment.FUseAlignment) {
      position.FDefaultAlignment = FAlignment;
      position.FParagraphFormatting.SetAlignment(FAlignment.FAlignmentValue);
    }
    position.CharacterFormatting.SetDoubleFontSize(HtmlFontSizeToDoubleFontSize(fontSize_));
    position.CharacterFormatting.SetFontBold(true);
    ParagraphProperties& p = position.FParagraphFormatting;
    p.SetOutlineLevel(outlineLevel_);
    // Spacing and indent are replaced where the position has them set, for instance from an
    // enclosing block. Where nothing is set, none is added.
    if (p.UseSpacingAfter()) p.SetSpacingAfter(DefaultSpacing());
    if (p.UseSpacingBefore()) p.SetSpacingBefore(DefaultSpacing());
    if (p.UseLeftIndent()) p.SetLeftIndent(0);
  }

 private:
  int32_t fontSize_, outlineLevel_;
};

class TdxPreformattedTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  void ApplyTagProperties() override {
    TdxHtmlInputPosition& position = Position();
    // Ten points is a fallback, used when no size is in force, while the font name is replaced in
    // either case.
    if (!position.CharacterFormatting.UseDoubleFontSize()) position.CharacterFormatting.SetDoubleFontSize(20);
    position.CharacterFormatting.SetFontName(u"Courier New");
    // Starts again from the document's defaults, so alignment, indents and spacing of enclosing
    // blocks do not reach preformatted text. CSS for the element is merged afterwards and still
    // applies.
    position.FParagraphFormatting = DocumentModel().DefaultParagraphProperties;
    static constexpr int32_t kStops[] = {916,  1832, 2748,  3664,  4580,  5496,  6412, 7328,
                                         8244, 9160, 10076, 11908, 12824, 13740, 14656};
    for (int32_t stop : kStops) position.FParagraphTabs.Add({stop, TabAlignment::Left, TabLeader::None, false, false});
  }
  void FunctionalTagProcess() override { ParagraphFunctionalProcess(); }
  void BeforeDeleteTagFromStack(int32_t index) override {
    TdxTagBase::BeforeDeleteTagFromStack(index);
    // Cleared at the end because ParagraphFunctionalProcess writes the position's tabs to each
    // block it starts, and blocks after this element should not get them.
    Position().FParagraphTabs = {};
  }
};

class TdxSpanTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  // Handles text whose span has the mso-spacerun property. False means that the usual decoding
  // applies, and decoded is then not written.
  bool DecodeStringContent(std::u16string_view text, std::u16string& decoded) const override {
    const TdxCssProperties* style = StyleAttributeProperties();
    const auto* raw = style ? style->RawPropertiesIfAny() : nullptr;
    if (!raw) return false;
    const auto it = raw->find(u"mso-spacerun");
    if (it == raw->end()) return false;
    std::u16string content = FImporter.ApplyEncoding(text);
    // For "yes" non-breaking spaces become ordinary ones, both the character itself and the
    // six-character nbsp reference. Other references in the text are left as they stand.
    if (html::EqualsIgnoreCase(html::Trim(it->second), u"yes")) {
      std::u16string out;
      for (size_t i = 0; i < content.size();) {
        if (content[i] == u'&' && i + 6 <= content.size() && html::EqualsIgnoreCase(std::u16string_view(content).substr(i, 6), u"&nbsp;")) {
          out += u' ';
          i += 6;
        } else {
          out += content[i] == u'\u00A0' ? u' ' : content[i];
          ++i;
        }
      }
      decoded = out;
    } else {
      // Spaces are replaced before the references are resolved, so a space written as a numeric
      // reference stays an ordinary space.
      std::replace(content.begin(), content.end(), u' ', u'\u00A0');
      decoded = ResolveHtmlCharacterReferences(content);
    }
    return true;
  }
};

class TdxLineBreakTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  bool CanAppendToTagStack() const override { return false; }
  void EmptyTagProcess() override { FImporter.CloseProcess(*this); }
  // With Paragraph as the substitute, breaks in a row do not add up: the first starts an empty
  // paragraph and the second finds it empty and reuses it. With None the break stays in the
  // paragraph as a vertical tab character.
  void FunctionalTagProcess() override {
    switch (FImporter.HtmlOptions().LineBreakSubstitute) {
      case TdxLineBreakSubstitute::Paragraph: ParagraphFunctionalProcess(); break;
      case TdxLineBreakSubstitute::Space: FImporter.AppendText(u" "); break;
      case TdxLineBreakSubstitute::None: FImporter.AppendText(u"\v"); break;
    }
    FImporter.SetIsEmptyLine(true);
  }
};

// Adds no content or formatting of its own. The tag is not put on the stack, so there would be no
// entry from which to take its styles back; ApplyProperties is therefore empty.
class TdxHrTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  bool CanAppendToTagStack() const override { return false; }
  bool ApplyStylesToInnerHtml() const override { return false; }
  void ApplyProperties() override {}
  void EmptyTagProcess() override { FImporter.CloseProcess(*this); }
};

class TdxOfficeParagraphTag : public TdxTagBase {
 public:
  // Takes the name of a paragraph, so that code searching the stack by name treats the element as
  // one.
  explicit TdxOfficeParagraphTag(TdxHtmlImporter& importer) : TdxTagBase(importer) { SetName(ID::Paragraph); }
  // Works together with DecodeStringContent below. Text other than the nbsp reference is decoded
  // to a carriage return, which is passed on here in place of the text. The nbsp reference gets
  // the usual decoding, arrives as something else, and so produces an empty paragraph.
  void AppendContent(std::u16string_view text, bool useRawText) override {
    if (text == u"\r") TdxTagBase::AppendContent(text, useRawText);
    else FImporter.AppendParagraph();
  }
  bool DecodeStringContent(std::u16string_view text, std::u16string& decoded) const override {
    if (text == u"&nbsp;") return false;
    decoded = u"\r";
    return true;
  }
};

// ---- document tags ---------------------------------------------------------------------

class TdxLinkTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  void ApplyAttribute(const std::u16string& name, const std::u16string& value) override {
    if (name == u"HREF") {
      href_ = value;
    } else if (name == u"TYPE") {
      type_ = value;
    } else if (name == u"MEDIA") {
      media_.clear();
      // Each part of the list is reduced to its letters, so "screen, print" gives SCREEN and
      // PRINT. A part with a condition runs together: "screen and (color)" becomes SCREENANDCOLOR,
      // which matches neither name tested below, and the sheet is skipped.
      for (std::u16string_view part : SplitAt(html::UpperCase(value), u',')) {
        std::u16string letters;
        for (char16_t c : part)
          if (html::IsLetter(c)) letters += c;
        if (!letters.empty()) media_.push_back(letters);
      }
    }
  }
  // Waits until the attributes are all read, as type, media and href may come in any order. A link
  // without a type of text/css is skipped; one without media counts for the screen.
  void AfterTagOpened() override {
    if (!html::EqualsIgnoreCase(html::Trim(type_), u"text/css")) return;
    if (!media_.empty() && std::find(media_.begin(), media_.end(), u"SCREEN") == media_.end() &&
        std::find(media_.begin(), media_.end(), u"ALL") == media_.end())
      return;
    // The base address is the one known at this moment, so a base element further down the page
    // has no effect on this link.
    const std::u16string address = GetAbsoluteUri(FImporter.AbsoluteBaseUri(), href_);
    std::optional<std::vector<uint8_t>> bytes = TdxHtmlImporter::OpenUriStream(address);
    if (!bytes) return;  // remote or missing: skipped
    TMemoryStream stream(std::move(*bytes));
    FImporter.ParseCssElementCollection(ReadStyleSheetText(stream));
  }

 private:
  std::u16string href_, type_;
  std::vector<std::u16string> media_;
};

class TdxMetaTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  // The whole element is handed over because the charset may be spread over two attributes,
  // http-equiv and content.
  void AfterTagOpened() override {
    if (const TdxTag* element = FAttributes.get()) FImporter.ApplyMetaCharset(GetMetaCharset(*element, FImporter));
  }
};

class TdxBodyTag : public TdxTagBase {
 public:
  // Starts from the text colour in force, so a body without a text attribute sets the same colour
  // again.
  explicit TdxBodyTag(TdxHtmlImporter& importer) : TdxTagBase(importer) {
    const CharacterProperties& c = Position().CharacterFormatting;
    if (c.UseForeColor()) textColor_ = c.ForeColor, useTextColor_ = true;
  }
  void ApplyAttribute(const std::u16string& name, const std::u16string& value) override {
    if (name == u"BGCOLOR") {
      bgColor_ = GetColorValue(value);
      useBgColor_ = true;
    } else if (name == u"TEXT") {
      textColor_ = ImportColor(value);
      useTextColor_ = true;
    }
  }
  void ApplyTagProperties() override {
    if (useTextColor_) Position().CharacterFormatting.SetForeColor(textColor_);
  }
  // Margins that CSS gives to the body are margins of the page, so they move to the web settings
  // and the paragraph formatting is put back as it was. Otherwise each paragraph would inherit
  // them as indents and spacing on top of the page margins. A left margin of 20 points ends as a
  // LeftMargin of 400, with the paragraph indent unchanged.
  uint64_t ApplyCssProperties() override {
    TdxHtmlInputPosition& position = Position();
    const ParagraphProperties before = position.FParagraphFormatting;
    const bool hadBackground = position.FTableProperties.UseBackgroundColor();
    const uint64_t flags = TdxTagBase::ApplyCssProperties();
    ParagraphProperties& p = position.FParagraphFormatting;
    WebSettings& web = DocumentModel().WebSettings;
    auto set = [&](int bit) { return (flags >> bit) & 1u; };
    if (set(ParagraphProperties::BitLeftIndent)) web.LeftMargin = p.LeftIndent, web.IsBodyMarginsSet = true;
    if (set(ParagraphProperties::BitRightIndent)) web.RightMargin = p.RightIndent, web.IsBodyMarginsSet = true;
    if (set(ParagraphProperties::BitSpacingBefore)) web.TopMargin = p.SpacingBefore, web.IsBodyMarginsSet = true;
    if (set(ParagraphProperties::BitSpacingAfter)) web.BottomMargin = p.SpacingAfter, web.IsBodyMarginsSet = true;
    // Puts back both the value and whether it was set at all. A property that was not set before
    // is reset rather than written, since writing it would mark it as set for the paragraphs
    // below.
    auto restore = [&](auto get, auto use, auto setter, auto reset) {
      if ((before.*use)()) (p.*setter)(before.*get);
      else (p.*reset)();
    };
    restore(&ParagraphProperties::SpacingBefore, &ParagraphProperties::UseSpacingBefore,
            &ParagraphProperties::SetSpacingBefore, &ParagraphProperties::ResetUseSpacingBefore);
    restore(&ParagraphProperties::SpacingAfter, &ParagraphProperties::UseSpacingAfter,
            &ParagraphProperties::SetSpacingAfter, &ParagraphProperties::ResetUseSpacingAfter);
    restore(&ParagraphProperties::FirstLineIndent, &ParagraphProperties::UseFirstLineIndent,
            &ParagraphProperties::SetFirstLineIndent, &ParagraphProperties::ResetUseFirstLineIndent);
    restore(&ParagraphProperties::LeftIndent, &ParagraphProperties::UseLeftIndent,
            &ParagraphProperties::SetLeftIndent, &ParagraphProperties::ResetUseLeftIndent);
    restore(&ParagraphProperties::RightIndent, &ParagraphProperties::UseRightIndent,
            &ParagraphProperties::SetRightIndent, &ParagraphProperties::ResetUseRightIndent);
    // A CSS background arrives in the table properties. One that was not there before this element
    // belongs to the body and becomes the page colour in AfterTagOpened.
    if (!hadBackground && position.FTableProperties.UseBackgroundColor()) {
      bgColor_ = position.FTableProperties.BackgroundColor();
      useBgColor_ = true;
    }
    return flags;
  }
  void AfterTagOpened() override {
    // The flag tells a colour of zero that was given from one that was not, so the page background
    // stays as it is without a colour.
    if (bgColor_ == 0 && !useBgColor_) return;
    DocumentModel().DocumentProperties.PageBackColor = bgColor_;
    DocumentModel().DocumentProperties.DisplayBackgroundShape = true;
  }

 private:
  Color bgColor_ = 0, textColor_ = 0;
  bool useBgColor_ = false, useTextColor_ = false;
};

class TdxBaseTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  void ApplyAttribute(const std::u16string& name, const std::u16string& value) override {
    if (name == u"HREF") href_ = value;
  }
  // Takes effect from here on: addresses of links and images opened later are resolved against it.
  // An empty href leaves the earlier base in place.
  void AfterTagOpened() override {
    if (!href_.empty()) FImporter.SetBaseUri(href_);
  }

 private:
  std::u16string href_;
};

// A style of this name already in the document is used as it stands. Otherwise a blue, underlined
// one is added, which later links then find by name.
int32_t HyperlinkStyle(DocumentModel& model) {
  int32_t index = model.CharacterStyles.GetStyleIndexByName(u"Hyperlink");
  if (index >= 0) return index;
  CharacterStyle style;
  style.StyleName = u"Hyperlink";
  style.Parent = 0;
  CharacterProperties c;
  c.SetForeColor(0xFF0000FF);
  c.SetFontUnderlineType(UnderlineType::Single);
  style.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(c);
  return model.CharacterStyles.Add(std::move(style));
}

class TdxAnchorTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  void ApplyAttribute(const std::u16string& name, const std::u16string& value) override {
    if (name == u"HREF") {
      hasHref_ = true;
      // Splits the address at the first hash sign: "page.htm#top" gives the address "page.htm" and
      // the bookmark "top", and "#top" gives the bookmark alone. A lone "#" leaves both empty, so
      // AfterTagOpened starts no hyperlink.
      const size_t hash = value.find(u'#');
      auto bookmark = [](std::u16string_view v) {
        while (!v.empty() && v[0] == u'#') v.remove_prefix(1);
        return std::u16string(v);
      };
      if (hash == 0) {
        bookmark_ = bookmark(value);
      } else if (hash != std::u16string::npos) {
        navigateUri_ = value.substr(0, hash);
        bookmark_ = bookmark(std::u16string_view(value).substr(hash));
      } else {
        navigateUri_ = value;
        bookmark_.clear();
      }
    } else if (name == u"TITLE") {
      tooltip_ = value;
    } else if (name == u"TARGET") {
      target_ = value;
    } else if (name == u"NAME") {
      anchorName_ = value;
    }
  }
  uint64_t ApplyCssProperties() override {
    if (hasHref_) {
      richedit::DocumentModel& model = DocumentModel();
      TdxHtmlInputPosition& position = Position();
      position.CharacterStyleIndex = HyperlinkStyle(model);
      const CharacterProperties& style = model.CharacterPropertiesCache[model.CharacterStyles[position.CharacterStyleIndex].CharacterPropertiesIndex];
      // Properties that the Hyperlink style provides are no longer marked as set at the position,
      // or an inherited colour or underline would beat the style. This comes before the CSS step,
      // so styles written for the link itself still apply.
      position.CharacterFormatting.use &= ~style.use;
    }
    return TdxTagBase::ApplyCssProperties();
  }
  void FunctionalTagProcess() override { FImporter.SetIsEmptyLine(false); }
  void AfterTagOpened() override {
    if (!navigateUri_.empty() || !bookmark_.empty())
      FImporter.LastOpenAnchorTagIndex() = int32_t(FImporter.TagsStack().size()) - 1;
    // Without a name attribute the id serves as the bookmark name.
    if (anchorName_.empty()) anchorName_ = FWrittenId;
    // Links do not nest: one still open ends before the next starts. The index of -1 means that no
    // formatting is to be put back from a stack entry.
    if (FImporter.ProcessHyperlink()) EndHyperlink(-1);
    if (!anchorName_.empty()) FImporter.ProcessBookmarkStart(anchorName_);
    if (navigateUri_.empty() && bookmark_.empty()) return;
    // Kept so that EndHyperlink can put the formatting back if the link turns out to have no
    // content.
    oldPosition_ = std::make_unique<TdxHtmlInputPosition>(Position());
    HyperlinkInfo info;
    info.Anchor = bookmark_;
    info.NavigateUri = navigateUri_;
    info.Target = target_;
    info.ToolTip = tooltip_;
    FImporter.ProcessHyperlinkStart(info);
  }
  // An empty anchor tag is opened but not closed, since HTML gives the slash no meaning here; it
  // stays open like an ordinary opening tag.
  void EmptyTagProcess() override {
    FImporter.OpenProcess(*this);
  }
  // The open link and bookmark are taken from the importer, because this runs on the closing tag's
  // object, whose own fields were not filled from the opener.
  void BeforeDeleteTagFromStack(int32_t index) override {
    if (FImporter.ProcessHyperlink()) EndHyperlink(index);
    if (!FImporter.ProcessBookmarks().empty()) FImporter.ProcessBookmarkEnd();
  }

 private:
  void EndHyperlink(int32_t index) {
    FImporter.ProcessHyperlinkEnd();
    std::unique_ptr<TdxImportFieldInfo> info = FImporter.TakeProcessHyperlink();
    // If the end of the result directly follows the end of the code, say 11 after 10, nothing lies
    // between them and the link would be invisible. It is then removed and the position gets back
    // the formatting saved when the link began.
    if (info && info->FCodeEndIndex + 1 == info->FResultEndIndex) {
      FImporter.RemoveEmptyHyperlink(*info);
      auto& stack = FImporter.TagsStack();
      if (index >= 0 && index < int32_t(stack.size()))
        if (auto* anchor = dynamic_cast<TdxAnchorTag*>(stack[size_t(index)].FTag); anchor && anchor->oldPosition_)
          Position().CopyFormattingFrom(*anchor->oldPosition_);
    }
  }

  std::u16string anchorName_, tooltip_, target_, bookmark_, navigateUri_;
  bool hasHref_ = false;
  std::unique_ptr<TdxHtmlInputPosition> oldPosition_;
};

// Form controls change no formatting.
class TdxFormTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  uint64_t ApplyCssProperties() override { return 0; }
  // The check that the top entry is this tag makes sure the saved position is the one from before
  // this element and not that of an enclosing one.
  void AfterTagOpened() override {
    auto& stack = FImporter.TagsStack();
    if (!stack.empty() && stack.back().FTag == this) Position().CopyFormattingFrom(stack.back().FOldPosition);
  }
};

// ---- lists ------------------------------------------------------------------------------

bool ListsAllowed(const DocumentModel& model) {
  const auto& c = model.DocumentCapabilities;
  return c.BulletedListAllowed || c.SimpleListAllowed || c.MultiLevelListAllowed;
}

bool IsListTag(ID id) { return id == ID::NumberingList || id == ID::BulletList; }

// Common base of lists and list items. What the attributes of one tag say is collected in record_
// and merged into the position later, when ApplyTagProperties runs.
class TdxNumberingListTagBase : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  TdxHtmlListLevelProperties& Record() { return record_; }
  virtual void InsertDefaultList() = 0;

 protected:
  // Case matters here, "A" and "a" being different numberings, so the text is not lowered as in
  // ReadBulletType. The false result lets a list item try the bullet names next.
  static bool ReadNumberType(std::u16string_view value, TdxHtmlListLevelProperties& record) {
    value = html::Trim(value);
    if (value.size() != 1) return false;
    switch (value[0]) {
      case u'1': record.SetFormat(NumberingFormat::Decimal); return true;
      case u'A': record.SetFormat(NumberingFormat::UpperLetter); return true;
      case u'I': record.SetFormat(NumberingFormat::UpperRoman); return true;
      case u'a': record.SetFormat(NumberingFormat::LowerLetter); return true;
      case u'i': record.SetFormat(NumberingFormat::LowerRoman); return true;
      default: return false;
    }
  }
  // The font stands for the shape: DisplaySettings later chooses the bullet character by it. An
  // unknown word leaves the record unchanged.
  static void ReadBulletType(std::u16string_view value, TdxHtmlListLevelProperties& record) {
    const std::u16string v = html::LowerCase(html::Trim(value));
    if (v == u"disc") record.SetFormat(NumberingFormat::Bullet), record.SetBulletFontName(u"Symbol");
    else if (v == u"circle") record.SetFormat(NumberingFormat::Bullet), record.SetBulletFontName(u"Courier New");
    else if (v == u"square") record.SetFormat(NumberingFormat::Bullet), record.SetBulletFontName(u"Wingdings");
  }
  // Finds the definition behind the newest numbering list, or null if there is none. The pointer
  // goes into the model's container, so it has to be fetched again after InsertDefaultList.
  AbstractNumberingList* LastAbstractList() {
    richedit::DocumentModel& model = DocumentModel();
    if (model.NumberingLists.empty()) return nullptr;
    const int32_t abstract = model.NumberingLists.back().AbstractNumberingListIndex;
    if (abstract < 0 || abstract >= int32_t(model.AbstractNumberingLists.size())) return nullptr;
    return &model.AbstractNumberingLists[size_t(abstract)];
  }

  TdxHtmlListLevelProperties record_;
};

// ol and ul.
class TdxListTag : public TdxNumberingListTagBase {
 public:
  using TdxNumberingListTagBase::TdxNumberingListTagBase;
  void ApplyTagProperties() override {
    // The list's own attributes win over values already at the position.
    if (ListsAllowed(DocumentModel())) Position().FListLevelProperties = record_.MergeWith(Position().FListLevelProperties);
  }
  uint64_t ApplyCssProperties() override {
    richedit::DocumentModel& model = DocumentModel();
    if (!ListsAllowed(model)) return 0;
    // The indent step is added after CSS and so on top of a CSS margin. With a default tab of 720,
    // a list at indent 0 gets 720 and one inside it 1440, each with a hanging indent of 360. The
    // two bits are added to the result because the indents are now set even if CSS did not mention
    // them.
    uint64_t flags = TdxTagBase::ApplyCssProperties();
    if (model.DocumentCapabilities.MultiLevelListAllowed) {
      ParagraphProperties& p = Position().FParagraphFormatting;
      const int32_t tab = model.DocumentProperties.DefaultTabWidth;
      p.SetFirstLineIndentType(FirstLineIndentType::Hanging);
      p.SetFirstLineIndent(tab / 2);
      p.SetLeftIndent(p.LeftIndent + tab);
      flags |= (uint64_t(1) << ParagraphProperties::BitLeftIndent) | (uint64_t(1) << ParagraphProperties::BitFirstLineIndent);
    }
    return flags;
  }
  void AfterTagOpened() override {
    richedit::DocumentModel& model = DocumentModel();
    if (!ListsAllowed(model)) return;
    TdxHtmlInputPosition& position = Position();
    // A negative level means that no list is open, so the outermost list creates a numbering list
    // and nested ones use deeper levels of it. Where multi-level lists are not allowed, each
    // nested list stays on level 0.
    if (position.LevelIndex() < 0) InsertDefaultList();
    if (model.DocumentCapabilities.MultiLevelListAllowed) position.SetLevelIndex(position.LevelIndex() + 1);
    else position.SetLevelIndex(0);
    AbstractNumberingList* list = LastAbstractList();
    if (!list || position.LevelIndex() < 0) return;
    ListLevel level = list->Levels[size_t(position.LevelIndex())];
    position.FListLevelProperties.ApplyPropertiesToListLevel(model, level);
    list->Levels[size_t(position.LevelIndex())] = level;
  }
  void FunctionalTagProcess() override {
    richedit::PieceTable& table = FImporter.PieceTable();
    // A paragraph that already carries a list label counts as occupied even without text, so the
    // list starts a new one. While the item is still flagged as empty the flag set here has no
    // effect, because ShouldAppendParagraph tests the item first.
    if (table.ParagraphAt(Position().ParagraphIndex()).IsInList()) FImporter.SetIsEmptyParagraph(false);
    ParagraphFunctionalProcess();
  }
  void DeleteOldOpenTag() override;
};

class TdxNumberingListTag : public TdxListTag {
 public:
  using TdxListTag::TdxListTag;
  void ApplyAttribute(const std::u16string& name, const std::u16string& value) override {
    int32_t start;
    if (name == u"TYPE") ReadNumberType(value, record_);
    // A start that is not a number, or is negative, is ignored.
    else if (name == u"START" && ReadHtmlInteger(value, start) && start >= 0) record_.SetStart(start);
  }
  // A numbered list starts with a blank record, so the type or start of an enclosing list does not
  // pass to it. The old record stays in the opener, and BeforeDeleteTagFromStack puts it back for
  // the items that follow in the outer list.
  void ApplyProperties() override {
    old_ = Position().FListLevelProperties;
    Position().FListLevelProperties = TdxHtmlListLevelProperties();
    TdxListTag::ApplyProperties();
  }
  void BeforeDeleteTagFromStack(int32_t index) override {
    auto& stack = FImporter.TagsStack();
    if (index >= 0 && index < int32_t(stack.size()))
      if (auto* opener = dynamic_cast<TdxNumberingListTag*>(stack[size_t(index)].FTag))
        Position().FListLevelProperties = opener->old_;
    TdxListTag::BeforeDeleteTagFromStack(index);
  }
  void InsertDefaultList() override { DocumentModel().InsertDefaultSimpleNumberingList(); }

 private:
  TdxHtmlListLevelProperties old_;
};

class TdxBulletListTag : public TdxListTag {
 public:
  using TdxListTag::TdxListTag;
  void ApplyAttribute(const std::u16string& name, const std::u16string& value) override {
    if (name == u"TYPE") ReadBulletType(value, record_);
  }
  // Follows what the document allows. If simple lists are allowed but bulleted ones are not, the
  // items are numbered; if bullets are allowed, a type attribute is kept and Symbol is the
  // default; with neither, the format is None.
  void ApplyTagProperties() override {
    const auto& c = DocumentModel().DocumentCapabilities;
    if (c.SimpleListAllowed && !c.BulletedListAllowed) {
      record_.SetBulletFontName(DocumentModel().DefaultCharacterProperties.FontName);
      record_.SetFormat(NumberingFormat::Decimal);
    } else if (c.BulletedListAllowed) {
      if (!record_.UseFormat() || record_.Format() != NumberingFormat::Bullet) {
        record_.SetBulletFontName(u"Symbol");
        record_.SetFormat(NumberingFormat::Bullet);
      }
    } else {
      record_.SetFormat(NumberingFormat::None);
    }
    TdxListTag::ApplyTagProperties();
  }
  void InsertDefaultList() override { DocumentModel().InsertDefaultBulletNumberingList(); }
};

class TdxLevelTag : public TdxNumberingListTagBase {
 public:
  using TdxNumberingListTagBase::TdxNumberingListTagBase;
  void OpenTagAttributes() {}
  void ApplyAttribute(const std::u16string& name, const std::u16string& value) override {
    int32_t start;
    if (name == u"TYPE") {
      if (!ReadNumberType(value, record_)) ReadBulletType(value, record_);
    } else if (name == u"VALUE" && ReadHtmlInteger(value, start) && start >= 0) {
      record_.SetStart(start);
    }
  }
  void ApplyTagProperties() override {
    TdxHtmlInputPosition& position = Position();
    if (!depthApplied_) {
      depthApplied_ = true;
      // The bullet of the depth; a type attribute already read wins.
      if (position.LevelIndex() >= 0 && FImporter.Element() &&
          FImporter.Element()->ElementType() == TdxHtmlElementType::OpenTag &&
          position.FListLevelProperties.Format() == NumberingFormat::Bullet) {
        TdxHtmlListLevelProperties depth;
        static const char16_t* const kTypes[] = {u"disc", u"circle", u"square"};
        ReadBulletType(kTypes[position.LevelIndex() % 3], depth);
        // The merge at the end of this method lets the position's values win and fills gaps from
        // record_. The inherited bullet font must therefore go first, or the shape for this depth
        // would not take hold.
        position.FListLevelProperties = ClearBulletFont(position.FListLevelProperties);
        record_ = record_.MergeWith(depth);
      }
    }
    position.FParagraphFormatting.SetSpacingBefore(0);
    position.FParagraphFormatting.SetSpacingAfter(0);
    position.FListLevelProperties = position.FListLevelProperties.MergeWith(record_);
  }
  // The CSS merge replaces the inherited left indent, so the indent from before is added back: 720
  // from the list and 200 from CSS give 920. Without CSS the indent stays that of the list.
  uint64_t ApplyCssProperties() override {
    richedit::DocumentModel& model = DocumentModel();
    if (!model.DocumentCapabilities.MultiLevelListAllowed) return 0;
    ParagraphProperties& p = Position().FParagraphFormatting;
    const int32_t before = p.LeftIndent;
    const uint64_t flags = TdxTagBase::ApplyCssProperties();
    if (Position().LevelIndex() >= 0 && ((flags >> ParagraphProperties::BitLeftIndent) & 1u)) {
      const int32_t css = p.LeftIndent;
      p.SetFirstLineIndentType(FirstLineIndentType::Hanging);
      p.SetFirstLineIndent(model.DocumentProperties.DefaultTabWidth / 2);
      p.SetLeftIndent(before + css);
    }
    return flags;
  }
  // Gives the stack index of the innermost open list, as the limit when looking for an earlier
  // item still open. The outer item that contains this list lies below the limit. Without an open
  // list the whole stack counts.
  int32_t GetStartIndexAllowedSearchScope() const override {
    auto& stack = FImporter.TagsStack();
    for (int32_t i = int32_t(stack.size()) - 1; i >= 0; --i)
      if (IsListTag(stack[size_t(i)].FTag->Name())) return i;
    return 0;
  }
  void InsertDefaultList() override {
    if (Position().FListLevelProperties.Format() == NumberingFormat::Bullet) DocumentModel().InsertDefaultBulletNumberingList();
    else DocumentModel().InsertDefaultSimpleNumberingList();
  }
  // White space between the tag and its text would show up after the label, so it is cut from the
  // front of text placed directly in the item.
  void AppendTextContent(std::u16string_view text) override {
    while (!text.empty() && (text[0] == u' ' || html::IsWhiteSpace(text[0]))) text.remove_prefix(1);
    FImporter.AppendText(text);
  }
  void FunctionalTagProcess() override {
    // The item before this one had a label but no content. Its flags are cleared so that this item
    // starts a paragraph of its own; otherwise ShouldAppendParagraph would say no and both would
    // share one.
    if (FImporter.IsEmptyListItem()) {
      FImporter.SetIsEmptyListItem(false);
      FImporter.SetIsEmptyParagraph(false);
    }
    ParagraphFunctionalProcess();
  }
  void AfterTagOpened() override {
    richedit::DocumentModel& model = DocumentModel();
    if (!model.DocumentCapabilities.ParagraphsAllowed || !ListsAllowed(model)) return;
    TdxHtmlInputPosition& position = Position();
    // An item outside a list gets its bullet as plain text, followed by two spaces, and no
    // numbering.
    if (position.LevelIndex() < 0) {
      FImporter.AppendText(u"\u2022  ");
      return;
    }
    AbstractNumberingList* list = LastAbstractList();
    if (!list) return;
    const size_t levelIndex = size_t(position.LevelIndex());
    // The item's settings go into a copy first, so they can be compared with the level as it
    // stands. If nothing differs, the item joins the list and only the display format is
    // refreshed.
    ListLevel copy = list->Levels[levelIndex];
    const TdxHtmlListLevelProperties& record = position.FListLevelProperties;
    if (record.UseFormat()) copy.ListLevelProperties.SetFormat(record.Format());
    if (record.UseStart()) copy.ListLevelProperties.SetStart(record.Start());
    const ListLevel& existing = list->Levels[levelIndex];
    if (copy.ListLevelProperties == existing.ListLevelProperties && copy.CharacterPropertiesIndex == existing.CharacterPropertiesIndex) {
      DisplaySettings(list->Levels[levelIndex]);
    } else {
      // A level no paragraph of the list has taken yet changes no label
      // already given: it is replaced in place, and the items after a
      // nested list count on in the same list.
      const int32_t last = int32_t(model.NumberingLists.size()) - 1;
      // For example, after a decimal item an item of type "a" on the same level would turn the
      // earlier label into a letter too. A new list is inserted for it instead, and the definition
      // is fetched again because the old pointer belongs to the previous list.
      if (FImporter.UsedListLevels().contains({last, int32_t(levelIndex)})) {
        InsertDefaultList();
        list = LastAbstractList();
        if (!list) return;
      }
      DisplaySettings(copy);
      list->Levels[levelIndex] = copy;
    }
    if (!model.DocumentCapabilities.MultiLevelListAllowed) position.SetLevelIndex(0);
    // Worked out again here, since a list may have been inserted just above.
    const int32_t listIndex = int32_t(model.NumberingLists.size()) - 1;
    FImporter.PieceTable().AddNumberingListToParagraph(position.ParagraphIndex(), listIndex, position.LevelIndex());
    auto& used = FImporter.UsedNumberingLists();
    // The search for the insertion point keeps the indexes sorted and without duplicates.
    const auto at = std::lower_bound(used.begin(), used.end(), listIndex);
    if (at == used.end() || *at != listIndex) used.insert(at, listIndex);
    // Later items test this set to decide whether the level may still be changed in place.
    FImporter.UsedListLevels().insert({listIndex, position.LevelIndex()});
    FImporter.SetAppendObjectProperty();
    // The paragraph now has a label but no content; the flag lets the first block inside the item
    // use this same paragraph.
    FImporter.SetIsEmptyListItem(true);
  }

 private:
  // Copies the settings one by one, leaving out the bullet font, and keeps unset ones unset.
  static TdxHtmlListLevelProperties ClearBulletFont(const TdxHtmlListLevelProperties& record) {
    TdxHtmlListLevelProperties cleared;
    if (record.UseStart()) cleared.SetStart(record.Start());
    if (record.UseFormat()) cleared.SetFormat(record.Format());
    if (record.UseLevelPositionIsOutside()) cleared.SetLevelPositionIsOutside(record.LevelPositionIsOutside());
    return cleared;
  }
  void DisplaySettings(ListLevel& level) {
    richedit::DocumentModel& model = DocumentModel();
    const auto& c = model.DocumentCapabilities;
    const TdxHtmlListLevelProperties& record = Position().FListLevelProperties;
    auto bulletFont = [&](const std::u16string& font) {
      CharacterProperties character = model.CharacterPropertiesCache[level.CharacterPropertiesIndex];
      character.SetFontName(font);
      level.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(character);
      const std::u16string upper = html::UpperCase(font);
      // The character depends on the font, since symbol fonts draw their own shapes: a plain "o"
      // in Courier New is the circle, U+00A7 in Wingdings the square, and U+00B7 in Symbol the
      // round bullet, which also serves other fonts.
      level.ListLevelProperties.SetDisplayFormatString(upper == u"COURIER NEW" ? u"o"
                                                       : upper == u"WINGDINGS" ? u"\u00A7"
                                                                               : u"\u00B7");
    };
    if (c.BulletedListAllowed && !c.SimpleListAllowed) {
      bulletFont(u"Symbol");
    } else if (record.UseFormat() && record.Format() == NumberingFormat::Bullet) {
      bulletFont(record.UseBulletFontName() ? record.BulletFontName() : std::u16string(u"Symbol"));
    } else {
      // The number in the format string is the level itself, so level 0 gives "%0:s." and level 2
      // gives "%2:s.", showing the level's own number followed by a full stop.
      level.ListLevelProperties.SetDisplayFormatString(u"%" + html::FromAscii(std::to_string(Position().LevelIndex())) + u":s.");
    }
  }

  bool depthApplied_ = false;
};

// HTML lets an item go without a closing tag, so when a list closes, its last item may still be
// open and is closed first. Meeting a list tag before an item means that none is open. An opening
// list tag does nothing here, because the item around a nested list must stay open.
void TdxListTag::DeleteOldOpenTag() {
  if (!FImporter.Element() || FImporter.Element()->ElementType() == TdxHtmlElementType::OpenTag) return;
  auto& stack = FImporter.TagsStack();
  for (int32_t i = int32_t(stack.size()) - 1; i >= 0; --i) {
    const ID name = stack[size_t(i)].FTag->Name();
    if (IsListTag(name)) return;
    if (name == ID::LI) {
      FImporter.CloseUnClosedTag(FImporter.MakeTag(ID::LI), i);
      return;
    }
  }
}

// ---- images -----------------------------------------------------------------------------

class TdxImageTag : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  bool ApplyStylesToInnerHtml() const override { return false; }
  void ApplyAttribute(const std::u16string& name, const std::u16string& value) override {
    if (name == u"ALIGN") {
      const std::u16string v = html::LowerCase(html::Trim(value));
      alignment_ = v == u"left"     ? TdxHtmlImageAlignment::Left
                   : v == u"right"  ? TdxHtmlImageAlignment::Right
                   : v == u"top"    ? TdxHtmlImageAlignment::Top
                   : v == u"bottom" ? TdxHtmlImageAlignment::Bottom
                   : v == u"middle" ? TdxHtmlImageAlignment::Middle
                                    : TdxHtmlImageAlignment::None;
    } else if (name == u"SRC") {
      // A data address holds the picture itself and is not resolved against the base.
      if (html::StartsWithIgnoreCase(value, u"data:")) uri_ = value;
      else uri_ = GetAbsoluteUri(FImporter.AbsoluteBaseUri(), value);
    } else if (name == u"WIDTH") {
      width_ = ReadLength(value);
    } else if (name == u"HEIGHT") {
      height_ = ReadLength(value);
    }
  }
  void ApplyTagProperties() override {
    TdxHtmlInputPosition& position = Position();
    TdxHtmlImageProperties& image = position.FImageProperties;
    // Written even if no attribute was given, so a size left at the position from outside is not
    // used for this picture. CSS is merged later and wins over the attributes.
    image.SetWidth(Convert(width_));
    image.SetHeight(Convert(height_));
    image.SetAlignment(alignment_);
  }
  uint64_t ApplyCssProperties() override {
    // A float inherited from outside must not move this picture, so it is dropped before the
    // picture's own CSS is read.
    Position().FImageProperties.ResetFloat();
    return TdxTagBase::ApplyCssProperties();
  }
  void EmptyTagProcess() override {
    FImporter.OpenProcess(*this);
    FImporter.CloseProcess(*this);
  }
  void AfterTagOpened() override {
    // The picture is placed while its own formatting is in force. The formatting is then put back
    // straight away, so that styles of the picture do not reach the text after it.
    Place();
    auto& stack = FImporter.TagsStack();
    if (!stack.empty()) Position().CopyFormattingFrom(stack.back().FOldPosition);
  }

 private:
  // Keeps a relative length together with its unit until Convert runs, because the font size it
  // depends on is taken from the position. The given flag tells a missing attribute from a size of
  // zero.
  struct SplitLength {
    std::u16string unit;
    float value = 0;
    bool given = false;
  };
  // A bare number counts as pixels: at 96 dpi "200" is read as "200px" and stored as 150 points.
  static SplitLength ReadLength(const std::u16string& value) {
    int32_t pixels;
    const std::u16string text = ReadHtmlInteger(value, pixels) ? std::u16string(html::Trim(value)) + u"px" : value;
    const TdxLengthValueParser length(text, float(HtmlScreenDpi()));
    SplitLength out;
    out.given = true;
    if (length.Success() && !length.IsRelativeUnit()) {
      out.unit = u"pt";
      out.value = length.PointsValue();
    } else {
      out.unit = length.IsRelativeUnit() ? length.RelativeUnit() : std::u16string();
      out.value = length.Value();
    }
    return out;
  }
  WidthUnit Convert(const SplitLength& length) const {
    if (!length.given) return {};
    // Negative sizes are not passed on: an absolute one becomes 0 and a relative one an empty
    // width. 150 points give 3000 model units.
    if (length.unit == u"pt")
      return {WidthUnitType::ModelUnits, std::max(0, int32_t(std::lround(UnitConverter::PointsToModelUnitsF(length.value))))};
    const WidthUnit relative = GetRelativeWidth(length.unit, float(DoubleFontSizeOf(Position().CharacterFormatting) / 2),
                                                FImporter.RootDoubleFontSize(), length.value);
    return relative.Value < 0 ? WidthUnit{} : relative;
  }
  void Place() {
    richedit::DocumentModel& model = DocumentModel();
    TdxHtmlInputPosition& position = Position();
    const TdxHtmlImageProperties& image = position.FImageProperties;
    const bool widthGiven = image.UseWidth() && image.Width().Type != WidthUnitType::Nil;
    const bool heightGiven = image.UseHeight() && image.Height().Type != WidthUnitType::Nil;
    const int32_t targetWidth = widthGiven && image.Width().Type == WidthUnitType::ModelUnits ? image.Width().Value : 0;
    const int32_t targetHeight = heightGiven && image.Height().Type == WidthUnitType::ModelUnits ? image.Height().Value : 0;
    const int32_t dpi = HtmlScreenDpi();
    // Converts model units, 1440 to the inch, back to pixels: 3000 at 96 dpi gives 200. The
    // product is formed in 64 bits so that a very large size does not overflow.
    const int32_t pixelWidth = int32_t(int64_t(targetWidth) * dpi / 1440);
    const int32_t pixelHeight = int32_t(int64_t(targetHeight) * dpi / 1440);
    // Where pictures are not allowed, a space keeps the words on either side apart.
    if (!model.DocumentCapabilities.InlinePicturesAllowed) {
      FImporter.AppendText(u" ");
      return;
    }
    bool loaded = false;
    const int32_t index = FImporter.CreateUriBasedImage(uri_, pixelWidth, pixelHeight, loaded);
    if (index < 0) return;
    const OfficeImage& picture = model.Images[index];
    Size32 natural = picture.SizeInTwips();
    float scaleX = 100, scaleY = 100;
    if (loaded) {
      // Scales are percentages of the natural size: a width of 1500 for a picture 3000 wide gives
      // 50. If the height is not given it takes the same 50, which keeps the proportions, and the
      // same holds the other way round.
      if (natural.Width > 0 && widthGiven) scaleX = float(targetWidth) / float(natural.Width) * 100;
      if (natural.Height > 0 && heightGiven) scaleY = float(targetHeight) / float(natural.Height) * 100;
      if (!heightGiven && scaleX != 100)
        scaleY = scaleX;
      else if (!widthGiven && scaleY != 100)
        scaleX = scaleY;
    } else {
      // Not loaded: the picture stands at its given size.
      natural = {targetWidth, targetHeight};
    }
    TdxHtmlImageAlignment alignment = alignment_;
    // A CSS float outweighs the align attribute, and a float of none brings a picture with
    // align=left back into the line.
    if (image.UseCssFloat()) {
      switch (image.CssFloat()) {
        case TdxHtmlCssFloat::Left: alignment = TdxHtmlImageAlignment::Left; break;
        case TdxHtmlCssFloat::Right: alignment = TdxHtmlImageAlignment::Right; break;
        case TdxHtmlCssFloat::None: alignment = TdxHtmlImageAlignment::None; break;
        default: break;
      }
    }
    // Left and right are the alignments that lift a picture out of the text, provided that the
    // options and the document allow it. Others are placed inline.
    const bool floating = !FImporter.HtmlOptions().IgnoreFloatProperty &&
                          (alignment == TdxHtmlImageAlignment::Left || alignment == TdxHtmlImageAlignment::Right) &&
                          model.DocumentCapabilities.FloatingObjectsAllowed;
    if (!floating) {
      FImporter.AppendInlineImage(index, scaleX, scaleY, natural);
      return;
    }
    FloatingObject object;
    object.ImageIndex = index;
    object.OriginalSize = natural;
    FloatingObjectProperties& p = object.Properties;
    const bool left = alignment == TdxHtmlImageAlignment::Left;
    p.SetTextWrapType(FloatingObjectTextWrapType::Square);
    p.SetVerticalPositionType(ShapeVerticalPositionType::Line);
    // Text runs on the side opposite the picture: one at the left edge has text on its right.
    p.SetTextWrapSide(left ? FloatingObjectTextWrapSide::Right : FloatingObjectTextWrapSide::Left);
    p.SetHorizontalPositionAlignment(left ? ShapeHorizontalAlignment::Left : ShapeHorizontalAlignment::Right);
    p.SetHorizontalPositionType(ShapeHorizontalPositionType::Column);
    const Size32 computed{int32_t(float(natural.Width) * scaleX / 100), int32_t(float(natural.Height) * scaleY / 100)};
    const Size32 actual = computed.Width == 0 && computed.Height == 0 ? natural : computed;
    // A picture that did not load keeps its given size, but not as a valid one: its use flag
    // stays off, for the size to be checked once the picture is there.
    if (loaded)
      p.SetActualSize(actual);
    else
      p.ActualSize = actual;
    // The object must be in the model before its run is inserted, because the run refers to it by
    // the index of the last entry. After the move, object and the reference p must not be used.
    model.FloatingObjects.push_back(std::move(object));
    FImporter.PieceTable().InsertObjectRun(RunKind::FloatingObjectAnchor, int32_t(model.FloatingObjects.size()) - 1,
                                           position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
    FImporter.SetAppendObjectProperty();
  }

  std::u16string uri_;
  TdxHtmlImageAlignment alignment_ = TdxHtmlImageAlignment::None;
  SplitLength width_, height_;
};

template <class T>
std::unique_ptr<TdxTagBase> Make(TdxHtmlImporter& importer) {
  return std::make_unique<T>(importer);
}

std::unique_ptr<TdxTagBase> Formatting(TdxHtmlImporter& importer, void (*apply)(CharacterProperties&)) {
  return std::make_unique<TdxFormattingTag>(importer, apply);
}

}  // namespace

// Called for opening and closing tags alike, each getting a new object. The result may be null, so
// callers have to test it. Table tags are passed on first and do not reach the switch.
std::unique_ptr<TdxTagBase> CreateHtmlTag(TdxHtmlImporter& importer, TdxHtmlTagNameID id) {
  if (IsHtmlTableTag(id)) return CreateHtmlTableTag(importer, id);
  switch (id) {
    // These elements get no tag object at all, unlike those in the default case, which get one
    // that still applies class, id and style.
    case ID::Unknown: case ID::Style: case ID::Col: case ID::ColGroup:
      return nullptr;
    case ID::Bold: case ID::Strong:
      return Formatting(importer, [](CharacterProperties& c) { c.SetFontBold(true); });
    case ID::Italic: case ID::Emphasized:
      return Formatting(importer, [](CharacterProperties& c) { c.SetFontItalic(true); });
    case ID::Underline:
      return Formatting(importer, [](CharacterProperties& c) { c.SetFontUnderlineType(UnderlineType::Single); });
    case ID::S: case ID::Strike:
      return Formatting(importer, [](CharacterProperties& c) { c.SetFontStrikeoutType(StrikeoutType::Single); });
    case ID::SubScript:
      return Formatting(importer, [](CharacterProperties& c) { c.SetScript(CharacterScript::Subscript); });
    case ID::SuperScript:
      return Formatting(importer, [](CharacterProperties& c) { c.SetScript(CharacterScript::Superscript); });
    case ID::Big: return std::make_unique<TdxBigSmallTag>(importer, 1);
    case ID::Small: return std::make_unique<TdxBigSmallTag>(importer, -1);
    case ID::Code: return Make<TdxCodeTag>(importer);
    case ID::Font: case ID::BaseFont: return Make<TdxFontTag>(importer);
    case ID::Center: return Make<TdxCenterTag>(importer);
    case ID::Blockquote: return Make<TdxBlockquoteTag>(importer);
    case ID::Q: return Make<TdxQTag>(importer);
    case ID::Dl: case ID::Dt: case ID::Dd: return Make<TdxDefinitionListTag>(importer);
    case ID::Paragraph: return Make<TdxParagraphTag>(importer);
    case ID::Div: return Make<TdxDivisionTag>(importer);
    // The arguments are the HTML size index and the outline level, which add up to 7 for each
    // heading.
    case ID::Heading1: return std::make_unique<TdxHeadingTag>(importer, 6, 1);
    case ID::Heading2: return std::make_unique<TdxHeadingTag>(importer, 5, 2);
    case ID::Heading3: return std::make_unique<TdxHeadingTag>(importer, 4, 3);
    case ID::Heading4: return std::make_unique<TdxHeadingTag>(importer, 3, 4);
    case ID::Heading5: return std::make_unique<TdxHeadingTag>(importer, 2, 5);
    case ID::Heading6: return std::make_unique<TdxHeadingTag>(importer, 1, 6);
    case ID::Preformatted: return Make<TdxPreformattedTag>(importer);
    case ID::Span: return Make<TdxSpanTag>(importer);
    case ID::LineBreak: return Make<TdxLineBreakTag>(importer);
    case ID::Hr: return Make<TdxHrTag>(importer);
    case ID::Title: case ID::Script: case ID::Iframe: case ID::FrameSet: case ID::Frame:
      return Make<TdxIgnoredTag>(importer);
    case ID::Html: return Make<TdxHtmlTag>(importer);
    case ID::Meta: return Make<TdxMetaTag>(importer);
    case ID::Link: return Make<TdxLinkTag>(importer);
    case ID::Body: return Make<TdxBodyTag>(importer);
    case ID::Base: return Make<TdxBaseTag>(importer);
    case ID::Anchor: return Make<TdxAnchorTag>(importer);
    case ID::Button: case ID::Form: case ID::Fieldset: case ID::Input: case ID::Label: case ID::Legend:
    case ID::Select: case ID::OptGroup: case ID::Option: case ID::TextArea:
      return Make<TdxFormTag>(importer);
    case ID::NumberingList: return Make<TdxNumberingListTag>(importer);
    case ID::BulletList: return Make<TdxBulletListTag>(importer);
    case ID::LI: return Make<TdxLevelTag>(importer);
    case ID::Img: return Make<TdxImageTag>(importer);
    // Namespaced elements are treated as office paragraphs, whatever their prefix or local name.
    case ID::Namespace: return Make<TdxOfficeParagraphTag>(importer);
    default:
      // Head, bgsound, noscript, noframes, object, param, embed, noembed, area,
      // map and the phrase tags: no formatting of their own.
      return Make<TdxPlainTag>(importer);
  }
}
