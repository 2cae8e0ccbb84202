/*
 * Reads CSS text one character at a time and turns it into a list of rules, each with a selector
 * and a set of properties. Run feeds HandleChar, whose state decides what a character means; a
 * finished declaration is looked up by its upper-case name in a handler table, and the handler
 * changes the shared FCssProperties. Closing a block makes rules from those properties, which are
 * reset when the next block opens. Parse reads whole style sheets and ParseAttribute bare
 * declarations. The unit classes at the end read lengths and angles and convert them to model
 * units.
 */
#include "formats/html/CssParser.h"

#include "formats/common/Errors.h"
#include "formats/common/WholeNumber.h"
#include "formats/html/HtmlText.h"
#include "formats/html/LengthValueParser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

using html::IsWhiteSpace;

// Limits are tested before the cast because casting an out-of-range double to an integer is
// undefined. NaN gives 0, and in the default rounding mode a half goes to the even neighbour, so
// 2.5 gives 2.
int32_t RoundToInt32(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::nearbyint(value);
  if (r >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (r <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(r);
}

std::u16string UpperCaseCssKeyword(std::u16string_view name) { return html::UpperCase(name); }

// ---- handler table ------------------------------------------------------------------------

namespace {
constexpr size_t kBucketCount = 467;
// Keys are upper case already: any hash of the exact key does.
uint32_t KeyHash(std::u16string_view key) { return uint32_t(std::hash<std::u16string_view>{}(key)); }
}  // namespace

TdxCssKeywordTranslatorTable::TdxCssKeywordTranslatorTable() : buckets_(kBucketCount) {}

TdxCssKeywordTranslatorTable::Item* TdxCssKeywordTranslatorTable::FindItem(std::u16string_view key, uint32_t hash) {
  // Comparing the stored hash first avoids most string comparisons; the key still has to match,
  // since two keys can share a hash.
  for (Item& item : buckets_[hash % kBucketCount])
    if (item.hash == hash && item.key == key) return &item;
  return nullptr;
}

// Refuses a key that is already present and leaves the table unchanged then. AddOrSetValue is the
// one that replaces a handler.
void TdxCssKeywordTranslatorTable::Add(const std::u16string& key, TdxCssPropertiesTranslateHandler handler) {
  const uint32_t hash = KeyHash(key);
  if (FindItem(key, hash)) throw EListError("Duplicates not allowed");
  buckets_[hash % kBucketCount].push_back({key, std::move(handler), hash});
  ++count_;
}

void TdxCssKeywordTranslatorTable::AddOrSetValue(const std::u16string& key, TdxCssPropertiesTranslateHandler handler) {
  const uint32_t hash = KeyHash(key);
  if (Item* item = FindItem(key, hash)) {
    item->handler = std::move(handler);
    return;
  }
  buckets_[hash % kBucketCount].push_back({key, std::move(handler), hash});
  ++count_;
}

// Compares keys exactly, so the caller passes the name in upper case. The pointer leads into a
// bucket and can become invalid when the table changes.
const TdxCssPropertiesTranslateHandler* TdxCssKeywordTranslatorTable::Find(std::u16string_view key) const {
  const uint32_t hash = KeyHash(key);
  for (const Item& item : buckets_[hash % kBucketCount])
    if (item.hash == hash && item.key == key) return &item.handler;
  return nullptr;
}

bool TdxCssKeywordTranslatorTable::TryGetValue(std::u16string_view key, TdxCssPropertiesTranslateHandler& handler) const {
  const TdxCssPropertiesTranslateHandler* found = Find(key);
  // The output is cleared when the key is missing, so no earlier handler is left in it.
  handler = found ? *found : nullptr;
  return found != nullptr;
}

// The order follows the buckets, not the order in which the keys were added.
std::vector<std::u16string> TdxCssKeywordTranslatorTable::Keys() const {
  std::vector<std::u16string> keys;
  keys.reserve(count_);
  for (const auto& bucket : buckets_)
    for (const Item& item : bucket) keys.push_back(item.key);
  return keys;
}

void TdxCssKeywordTranslatorTable::Clear() {
  for (auto& bucket : buckets_) bucket.clear();
  count_ = 0;
}

// ---- the parser ------------------------------------------------------------------------------

TdxCustomCssParser::TdxCustomCssParser(richedit::DocumentModel& model)
    : FDocumentModel(model), FCssProperties(std::make_unique<TdxCssProperties>(model.MainPieceTable())) {}

TdxCustomCssParser::~TdxCustomCssParser() = default;

// Remembers just one earlier state, which is how a comment finds its way back to where it began.
// States inside a comment assign FState directly to keep that memory.
void TdxCustomCssParser::ChangeState(TdxCssParserState state) {
  FParentState = FState;
  FState = state;
}

void TdxCustomCssParser::ClearDeclaration() {
  FProperties.clear();
  FPropertiesValue.clear();
  FPropertiesKeyword.clear();
  FPropertiesValues.clear();
}

// Adds the last value to those already split off at commas, then calls the handler. A declaration
// without any value is dropped, and the buffers are cleared in either case.
void TdxCustomCssParser::EndProperty() {
  if (!FPropertiesValue.empty()) FPropertiesValues.emplace_back(html::Trim(FPropertiesValue));
  if (!FPropertiesValues.empty()) TranslateProperty();
  ClearDeclaration();
}

void TdxCustomCssParser::TranslateProperty() {
  if (FProperties.empty()) return;
  // The table holds upper-case keys and compares exactly, so "Color" must become "COLOR" before
  // the lookup. Unknown properties are ignored.
  for (char16_t& c : FProperties) c = html::UpperChar(c);
  const TdxCssPropertiesTranslateHandler* handler = GetCssKeywordTable().Find(FProperties);
  if (!handler) return;
  // One unreadable declaration never ends the parse.
  try {
    (*handler)(*FCssProperties, FPropertiesValues);
  } catch (const EFormatError&) {
  } catch (const std::logic_error&) {
  }
}

void TdxCustomCssParser::AddRule(std::unique_ptr<TdxSelector> selector) {
  // A block that left the properties at their defaults adds no rule. The number given to a new
  // rule is its position in the list.
  if (FCssProperties->IsDefaultProperties()) return;
  auto rule = std::make_unique<TdxCssElement>(int32_t(FCssElementCollection.size()), *FCssProperties);
  rule->SetSelector(std::move(selector));
  FCssElementCollection.push_back(std::move(rule));
}

void TdxCustomCssParser::CloseBlock() {
  // Finishes the last declaration first, so "a{color:red}" works without a semicolon. Each
  // selector of the group then gets its own rule from the same properties.
  EndProperty();
  for (std::unique_ptr<TdxSelector>& selector : FSelectors)
    if (!selector->Elements().empty()) AddRule(std::move(selector));
  FSelectors.clear();
  ChangeState(TdxCssParserState::ReadSelector);
}

// Handles the characters that mean the same in several states. True means the character is used up
// and the caller must not store it.
bool TdxCustomCssParser::HandleCommonChar(char16_t ch) {
  switch (ch) {
    case u'/': ChangeState(TdxCssParserState::WaitStartComment); return true;
    case u';':
      EndProperty();
      ChangeState(TdxCssParserState::ReadPropertiesName);
      return true;
    case u'{': ChangeState(TdxCssParserState::SkipNestedProperties); return true;
    case u'}': CloseBlock(); return true;
    default: return false;
  }
}

void TdxCustomCssParser::HandleChar(char16_t ch) {
  using S = TdxCssParserState;
  switch (FState) {
    case S::ReadSelector:
      if (ch == u'{') {
        FSelectors = TdxSelectorParser(FSelectorsText).Parse();
        FSelectorsText.clear();
        // Clears what the previous block set; otherwise its properties would carry over into this
        // rule.
        FCssProperties->Reset();
        ChangeState(S::ReadPropertiesName);
      } else if (ch == u'/') {
        ChangeState(S::WaitStartComment);
      } else {
        FSelectorsText.push_back(ch);
      }
      break;

    case S::ReadPropertiesName:
      if (HandleCommonChar(ch)) break;
      if (IsWhiteSpace(ch)) {
        // Blanks before the name are skipped, while a blank after it ends the name.
        if (!FProperties.empty()) ChangeState(S::WaitColonSymbol);
      } else if (ch == u':') {
        ChangeState(S::WaitPropertiesValue);
      } else {
        FProperties.push_back(ch);
      }
      break;

    case S::WaitColonSymbol:
      if (ch == u':') ChangeState(S::WaitPropertiesValue);
      else HandleCommonChar(ch);
      break;

    case S::WaitPropertiesValue:
      if (HandleCommonChar(ch) || IsWhiteSpace(ch)) break;
      if (ch == u'"') {
        ChangeState(S::ReadPropertiesValueInQuotes);
      } else if (ch == u'\'') {
        ChangeState(S::ReadPropertiesValueInApostrophe);
      } else {
        FPropertiesValue.push_back(ch);
        ChangeState(S::ReadPropertiesValue);
      }
      break;

    case S::ReadPropertiesValue:
      if (HandleCommonChar(ch)) break;
      if (ch == u'!') {
        ChangeState(S::WaitPropertiesKeyword);
      } else if (ch == u'(') {
        FPropertiesValue.push_back(ch);
        ChangeState(S::ReadPropertiesValueInParentheses);
      } else if (ch == u',') {
        // A comma ends one value and starts the next, so a font list reaches the handler as
        // separate entries. The clear() below is needed because a moved-from string has
        // unspecified content.
        FPropertiesValues.push_back(std::move(FPropertiesValue));
        FPropertiesValue.clear();
        ChangeState(S::WaitPropertiesValue);
      } else {
        FPropertiesValue.push_back(ch);
      }
      break;

    case S::ReadPropertiesValueInQuotes:
      // The quotes are not stored, and a comma or semicolon between them is plain text. Afterwards
      // the same value goes on.
      if (ch == u'"') ChangeState(S::ReadPropertiesValue);
      else FPropertiesValue.push_back(ch);
      break;

    case S::ReadPropertiesValueInApostrophe:
      if (ch == u'\'') ChangeState(S::ReadPropertiesValue);
      else FPropertiesValue.push_back(ch);
      break;

    case S::ReadPropertiesValueInParentheses:
      // Commas count as text here, so "rgb(1,2,3)" stays a single value with its parentheses.
      FPropertiesValue.push_back(ch);
      if (ch == u')') ChangeState(S::ReadPropertiesValue);
      break;

    case S::WaitPropertiesKeyword:
      if (HandleCommonChar(ch) || IsWhiteSpace(ch)) break;
      // What follows "!" is collected apart from the value, so "red !important" passes just "red"
      // to the handler.
      FPropertiesKeyword.clear();
      ChangeState(S::ReadPropertiesKeyword);
      FPropertiesKeyword.push_back(ch);
      break;

    case S::ReadPropertiesKeyword:
      if (!HandleCommonChar(ch)) FPropertiesKeyword.push_back(ch);
      break;

    case S::WaitStartComment:
      if (ch == u'*') {
        // Set directly, because ChangeState would overwrite FParentState with WaitStartComment and
        // the end of the comment could not return to the right place.
        FState = S::ReadComment;
      } else {
        const S parent = FParentState;
        ChangeState(parent);
        // Inside a value a slash may be plain text, as in "12px/14px". It is put back, and the
        // character after it is handled again as part of the value.
        if (parent == S::ReadPropertiesValue) {
          FPropertiesValue.push_back(u'/');
          HandleChar(ch);
        }
      }
      break;

    case S::ReadComment:
      if (ch == u'*') FState = S::WaitEndComment;
      break;

    case S::WaitEndComment:
      if (ch == u'/') ChangeState(FParentState);
      else if (ch != u'*') FState = S::ReadComment;
      break;

    case S::SkipNestedProperties:
      if (ch == u'{') {
        ++FBracketCount;
      } else if (ch == u'}') {
        // Counts only braces opened inside the nested block; its own opening brace was used up by
        // HandleCommonChar. A closing brace at count 0 therefore ends the nested block, and the
        // unfinished declaration before it is thrown away.
        if (FBracketCount > 0) {
          --FBracketCount;
        } else {
          ClearDeclaration();
          ChangeState(S::ReadPropertiesName);
        }
      }
      break;

    case S::SkipProperties:
      break;
  }
}

namespace {

// The characters after which a state that collects does anything but collect.
bool EndsRun(TdxCssParserState state, char16_t c) {
  using S = TdxCssParserState;
  // Must list each character that HandleChar treats specially in a collecting state. One left out
  // would be swallowed by Run as ordinary text.
  switch (state) {
    case S::ReadSelector: return c == u'{' || c == u'/';
    case S::ReadPropertiesValue:
      return c == u'/' || c == u';' || c == u'{' || c == u'}' || c == u'!' || c == u'(' || c == u',';
    case S::ReadPropertiesValueInQuotes: return c == u'"';
    case S::ReadPropertiesValueInApostrophe: return c == u'\'';
    case S::ReadPropertiesValueInParentheses: return c == u')';
    default: return true;
  }
}

}  // namespace

void TdxCustomCssParser::Run(TdxTextReader& reader) {
  using S = TdxCssParserState;
  const std::u16string& text = reader.Text();
  for (size_t i = reader.Position(); i < text.size();) {
    // In collecting states whole runs are appended at once, and only the character that ends a run
    // goes through HandleChar. Other states have no collector and go character by character.
    std::u16string* collector = FState == S::ReadSelector ? &FSelectorsText
                                : FState == S::ReadPropertiesValue || FState == S::ReadPropertiesValueInQuotes ||
                                          FState == S::ReadPropertiesValueInApostrophe ||
                                          FState == S::ReadPropertiesValueInParentheses
                                    ? &FPropertiesValue
                                    : nullptr;
    if (collector) {
      size_t end = i;
      while (end < text.size() && !EndsRun(FState, text[end])) ++end;
      collector->append(text, i, end - i);
      i = end;
      if (i == text.size()) break;
    }
    HandleChar(text[i++]);
  }
  reader.AdvanceTo(text.size());
}

// Returns null for a reader with nothing left. Otherwise the list belongs to the parser, and
// further calls on the same parser add to it.
TdxCssElementList* TdxCustomCssParser::Parse(TdxTextReader& reader) {
  if (reader.Peek() < 0) return nullptr;
  Run(reader);
  return &FCssElementCollection;
}

TdxCssElementList* TdxCustomCssParser::ParseAttribute(TdxTextReader& reader) {
  if (reader.Peek() < 0) return nullptr;
  // An attribute holds declarations without selector or braces, so reading starts inside a block.
  ChangeState(TdxCssParserState::ReadPropertiesName);
  Run(reader);
  // No closing brace will come, so the last declaration is finished here. The rule gets an empty
  // selector and is added directly, because CloseBlock skips selectors without elements.
  EndProperty();
  AddRule(std::make_unique<TdxSelector>());
  return &FCssElementCollection;
}

// ---- shape-style units --------------------------------------------------------------------

namespace {

// Splits after the last digit or "."; false when there is no number.
bool SplitUnit(std::u16string_view text, double& value, std::u16string& suffix) {
  // For "1.5 pt" the number ends after the "5" and the suffix is "pt". Text such as "1a2" has its
  // last digit at the end, so all of it is taken as the number and raises the exception if it
  // cannot be read.
  text = html::Trim(text);
  size_t numberEnd = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if ((text[i] >= u'0' && text[i] <= u'9') || text[i] == u'.') numberEnd = i + 1;
  suffix = html::LowerCase(html::Trim(text.substr(numberEnd)));
  if (numberEnd == 0) return false;
  if (!ParseCssNumber(html::Trim(text.substr(0, numberEnd)), value)) throw EInvalidArgument("value");
  return true;
}

}  // namespace

TdxUnit::TdxUnit(std::u16string_view text) {
  std::u16string suffix;
  const bool hasNumber = SplitUnit(text, FValue, suffix);
  // The numbers are the cases of TdxCssUnitConverter::ToPoints and must stay in step with them.
  // Without a suffix the value counts as pixels.
  static const std::pair<std::u16string_view, int32_t> kSuffixes[] = {
      {u"", 1}, {u"px", 1}, {u"pt", 2}, {u"pc", 3}, {u"in", 4}, {u"mm", 5}, {u"cm", 6}, {u"%", 7}, {u"em", 8}, {u"ex", 9},
  };
  bool known = false;
  for (const auto& [name, type] : kSuffixes)
    if (suffix == name) {
      FType = type;
      known = true;
      break;
    }
  if (!known) throw EInvalidArgument("UnitType");
  // A bare suffix such as "px" is accepted: the type is set, but the unit is not marked as having
  // a value.
  if (!hasNumber) return;
  if (FValue < -32768 || FValue > 32767) throw ERangeError("value");
  // Pixels are whole, so "10.7px" becomes 10. The range is checked first, on the value with its
  // fraction.
  if (FType == 1) FValue = std::trunc(FValue);
  FHasValue = true;
}

TdxRotationUnit::TdxRotationUnit(std::u16string_view text) {
  std::u16string suffix;
  const bool hasNumber = SplitUnit(text, FValue, suffix);
  if (suffix.empty()) FType = 10;
  else if (suffix == u"fd") FType = 11;
  else throw EInvalidArgument("UnitType");
  FHasValue = hasNumber;
}

float TdxCssUnitConverter::ToPoints(const TdxUnit& unit, const TdxCssUnitContext& context) const {
  const double v = unit.FValue;
  switch (unit.FType) {
    // A resolution of 0 gives 0 instead of a division by zero. At 96 dpi, 96 pixels are 72 points.
    case 1: return context.Dpi == 0 ? 0.0f : float(v * 72 / context.Dpi);
    case 2: return float(v);
    case 3: return float(v * 12);
    case 4: return float(v * 72);
    case 5: return float(v * 72 / 25.4);
    // Centimetres are turned into millimetres first, so 2.54 cm is 25.4 mm and gives 72 points.
    case 6: return float(v * 10 * 72 / 25.4);
    case 7: return float(v * context.BaseSize / 100);
    case 8: return float(v * context.BaseSize * context.EmFactor);
    case 9: return float(v * context.BaseSize * context.ExFactor);
    default: return float(v);
  }
}

int32_t TdxCssUnitConverter::ToModelUnits(const TdxUnit& unit, const TdxCssUnitContext& context) const {
  // Drops the fraction, and a length too large for 32 bits stops at the limit instead of wrapping.
  return ktv::TruncSaturated<int32_t>(FUnitConverter.PointsToModelUnitsF(ToPoints(unit, context)));
}

int32_t TdxCssUnitConverter::ToModelUnits(const TdxUnit& unit) const {
  TdxCssUnitContext context;
  TdxCssUnitContext::Init(context);
  return ToModelUnits(unit, context);
}

// Whole degrees only: 45.5 becomes 45. The bound of 35791 is the last that fits, as 35791 * 60000
// is 2147460000 and one degree more would pass the 32-bit maximum. NaN passes through the clamp
// and is caught below.
int32_t TdxCssUnitConverter::DegreesToModelUnits(const TdxRotationUnit& angle) const {
  // Model angles are 1/60000 degree in 32 bits.
  const double degrees = std::clamp(std::trunc(angle.FValue), -35791.0, 35791.0);
  return FUnitConverter.DegreeToModelUnits(std::isnan(degrees) ? 0.0f : float(degrees));
}

int32_t TdxCssUnitConverter::AngleToModelUnits(const TdxRotationUnit& angle) const {
  return FUnitConverter.FDToModelUnits(ktv::TruncSaturated<int32_t>(angle.FValue));
}
