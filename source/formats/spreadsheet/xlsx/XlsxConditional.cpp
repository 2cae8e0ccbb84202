/*
 * Turns conditional formatting elements into sheet rules in three stages: read, merge, hand over.
 * For a rule element, the shared handler creates a RuleHandler, which gathers attributes and
 * children, and at its end picks a draft, fills it and registers it. When the enclosing element
 * ends, the shared handler gives the drafts registered there their areas and parses their
 * formulas. An extension rule reaches a main rule through the id map, so the main elements must be
 * read before the extension list, and Finish must come after both because it moves the rules out
 * and clears the drafts.
 */
#include "formats/spreadsheet/xlsx/XlsxConditional.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Utf8.h"
#include "formats/spreadsheet/xlsx/XLSXHandlers.h"
#include "formats/spreadsheet/xlsx/XLSXWorksheetReader.h"

#include <algorithm>

using ktv::TdxXMLNodeHandler;
using ktv::TdxXmlReader;
using Handler = TdxXLSXCallbackHandler;
using Kind = TdxSpreadSheetConditionalFormattingRuleKind;
using ValueType = TdxSpreadSheetConditionalFormattingValueType;
using CellIs = TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator;
using Average = TdxSpreadSheetConditionalFormattingRuleAboveOrBelowAverageOperator;
using Draft = TdxXLSXConditionalFormattingHandler::Draft;
using namespace xlsx_detail;

// --- names ----------------------------------------------------------------------------

namespace TdxXLSXConditionalFormattingNames {
namespace {

// Pairs an enumeration value with its file text, so that one table serves both reading and
// writing.
template <class T>
struct Name {
  T value;
  const char16_t* text;
};

// The order matters in one place: TextOf gives the first entry's text for a value that is not in
// the table.
const Name<CellIs> kOperators[] = {
    {CellIs::cicoBetween, u"between"}, {CellIs::cicoNotBetween, u"notBetween"}, {CellIs::cicoEqual, u"equal"},
    {CellIs::cicoNotEqual, u"notEqual"}, {CellIs::cicoGreaterThan, u"greaterThan"}, {CellIs::cicoLessThan, u"lessThan"},
    {CellIs::cicoGreaterThanOrEqual, u"greaterThanOrEqual"}, {CellIs::cicoLessThanOrEqual, u"lessThanOrEqual"}};
// The limit type is left out because its text depends on the stop's place; ValueTypeToString
// handles it before it searches here.
const Name<ValueType> kValueTypes[] = {{ValueType::cssvtValue, u"num"}, {ValueType::cssvtPercent, u"percent"},
                                       {ValueType::cssvtFormula, u"formula"}, {ValueType::cssvtPercentile, u"percentile"}};
const Name<TdxSpreadSheetDataBarAxisPosition> kAxisPositions[] = {
    {TdxSpreadSheetDataBarAxisPosition::dbapAuto, u"automatic"}, {TdxSpreadSheetDataBarAxisPosition::dbapMidpoint, u"middle"},
    {TdxSpreadSheetDataBarAxisPosition::dbapNone, u"none"}};
const Name<TdxSpreadSheetDataBarDirection> kDirections[] = {
    {TdxSpreadSheetDataBarDirection::dbdAuto, u"context"}, {TdxSpreadSheetDataBarDirection::dbdLeftToRight, u"leftToRight"},
    {TdxSpreadSheetDataBarDirection::dbdRightToLeft, u"rightToLeft"}};

// Linear search that ignores letter case. Text that matches no entry, empty text included, gives
// the caller's fallback instead of an error.
template <class T, size_t N>
T Lookup(const Name<T> (&table)[N], std::u16string_view s, T fallback) {
  for (const auto& n : table)
    if (SameTextIgnoringCase(s, n.text)) return n.value;
  return fallback;
}

// The reverse of Lookup. It does not return null: a value without an entry gets the text of the
// first one.
template <class T, size_t N>
const char16_t* TextOf(const Name<T> (&table)[N], T value) {
  for (const auto& n : table)
    if (n.value == value) return n.text;
  return table[0].text;
}

}  // namespace

CellIs StringToOperator(std::u16string_view s) { return Lookup(kOperators, s, CellIs::cicoEqual); }
const char16_t* OperatorToString(CellIs op) { return TextOf(kOperators, op); }
// "min" and "max" have no table entry and arrive at the limit type through the fallback, as does
// any unknown text.
ValueType StringToValueType(std::u16string_view s) { return Lookup(kValueTypes, s, ValueType::cssvtLimitValue); }
// A limit stop does not record which end it is, so the caller has to say whether it is the first
// stop.
const char16_t* ValueTypeToString(ValueType type, bool isFirst) {
  if (type == ValueType::cssvtLimitValue) return isFirst ? u"min" : u"max";
  return TextOf(kValueTypes, type);
}
TdxSpreadSheetDataBarAxisPosition StringToAxisPosition(std::u16string_view s) {
  return Lookup(kAxisPositions, s, TdxSpreadSheetDataBarAxisPosition::dbapAuto);
}
const char16_t* AxisPositionToString(TdxSpreadSheetDataBarAxisPosition value) { return TextOf(kAxisPositions, value); }
TdxSpreadSheetDataBarDirection StringToDirection(std::u16string_view s) {
  return Lookup(kDirections, s, TdxSpreadSheetDataBarDirection::dbdAuto);
}
const char16_t* DirectionToString(TdxSpreadSheetDataBarDirection value) { return TextOf(kDirections, value); }

}  // namespace TdxXLSXConditionalFormattingNames

namespace {

namespace names = TdxXLSXConditionalFormattingNames;

// Coarser than the model's rule kinds: two- and three-colour scales share one class, because the
// stop count is not known yet when the handler is created.
enum class RuleClass : uint8_t { Expression, CellIs, Average, Duplicate, Unique, TopBottom, ColorScale, DataBar, IconSet };

// Matches the type exactly, case included, unlike Lookup. The text and blank/error types become
// plain expressions, so what they test comes from their formula child. On false, out is left unset
// and the caller creates no handler for the rule.
bool RuleClassOf(std::u16string_view type, bool extension, RuleClass& out) {
  static const std::pair<const char16_t*, RuleClass> kMain[] = {
      {u"expression", RuleClass::Expression}, {u"beginsWith", RuleClass::Expression},
      {u"containsText", RuleClass::Expression}, {u"endsWith", RuleClass::Expression},
      {u"notContainsBlanks", RuleClass::Expression}, {u"notContainsErrors", RuleClass::Expression},
      {u"cellIs", RuleClass::CellIs}, {u"aboveAverage", RuleClass::Average},
      {u"duplicateValues", RuleClass::Duplicate}, {u"uniqueValues", RuleClass::Unique},
      {u"top10", RuleClass::TopBottom}, {u"colorScale", RuleClass::ColorScale},
      {u"dataBar", RuleClass::DataBar}, {u"iconSet", RuleClass::IconSet}};
  for (const auto& [name, c] : kMain) {
    if (type != name) continue;
    // From the extension list just data bars and icon sets are taken; another known type, such as
    // x14 "cellIs", is refused here.
    if (extension && c != RuleClass::DataBar && c != RuleClass::IconSet) return false;
    out = c;
    return true;
  }
  return false;
}

// Separates the rules described by stops from those that carry a style. It decides whether an id
// may lead to an existing draft and which of the two apply paths runs.
bool IsScale(RuleClass c) { return c == RuleClass::ColorScale || c == RuleClass::DataBar || c == RuleClass::IconSet; }

// One threshold element as read. Color is filled in later, and just for colour scales, where the
// colours are elements of their own.
struct StopRead {
  ValueType Type = ValueType::cssvtLimitValue;
  std::u16string Value;
  bool GreaterOrEqual = true;
  TColor Color = clNone;
};

// One "cfRule" or x14:cfRule: reads its attributes and children, then
// creates or finds its rule and applies what was read.
class RuleHandler : public TdxXMLNodeHandler {
 public:
  RuleHandler(TdxXLSXConditionalFormattingHandler& owner, RuleClass ruleClass, bool extension)
      : TdxXMLNodeHandler(nullptr, nullptr), owner_(owner), class_(ruleClass), extension_(extension) {}

  // Reads the attributes of every rule class without regard to class_; Apply later uses those that
  // belong to the class.
  void OnAttributes(TdxXmlReader& r) override {
    // The file counts priorities from 1 and the list from 0: "3" becomes 2, and a missing
    // attribute becomes -1, which Register takes as no priority.
    priorityIndex_ = IntAttr(r, u"priority", 0) - 1;
    stopIfTrue_ = BoolAttr(r, u"stopIfTrue", false);
    dxfId_ = IntAttr(r, u"dxfId", -1);
    operator_ = names::StringToOperator(r.GetAttribute(u"operator"));
    std::u16string v;
    aboveAverage_ = BoolAttr(r, u"aboveAverage", true);
    equalAverage_ = BoolAttr(r, u"equalAverage", false);
    // The presence of stdDev is kept apart from its number, because presence alone selects the
    // standard deviation operators.
    hasStdDev_ = r.TryGetAttribute(u"stdDev", v);
    stdDev_ = IntAttr(r, u"stdDev", 1);
    rank_ = IntAttr(r, u"rank", 10);
    bottom_ = BoolAttr(r, u"bottom", false);
    percent_ = BoolAttr(r, u"percent", false);
    r.TryGetAttribute(u"id", id_);
  }

  // Serves direct children and, through Transparent, deeper ones as well, so the nested elements
  // are read as one flat sequence into the fields of this handler.
  TdxXMLNodeHandler* CreateHandler(TdxXmlReader& r) override {
    const std::u16string& name = r.Name();
    if (name == u"formula" || name == u"xm:f") return Text([this](std::u16string text) { formulas_.push_back(std::move(text)); });
    if (name == u"colorScale" || name == u"ext" || name == u"extLst") return Transparent();
    if (name == u"dataBar" || name == u"x14:dataBar") {
      // The attributes have to be taken now, while the reader stands on this element; the handler
      // returned below deals with the children.
      ReadDataBarAttributes(r);
      return Transparent();
    }
    if (name == u"iconSet" || name == u"x14:iconSet") {
      reverse_ = BoolAttr(r, u"reverse", false);
      custom_ = BoolAttr(r, u"custom", false);
      showValue_ = DefaultBool(r, u"showValue");
      std::u16string preset;
      preset_ = r.TryGetAttribute(u"iconSet", preset) ? preset : u"3TrafficLights1";
      return Transparent();
    }
    if (name == u"cfvo" || name == u"x14:cfvo") return Stop(r);
    if (name == u"cfIcon" || name == u"x14:cfIcon") {
      icons_.push_back({r.GetAttribute(u"iconSet"), IntAttr(r, u"iconId", 0)});
      return nullptr;
    }
    // The id under which this rule is registered, so that an extension rule with the same id
    // attribute can find its draft.
    if (name == u"x14:id") return Text([this](std::u16string text) { extensionId_ = std::move(text); });
    TColor* color = ColorTarget(name);
    // The target may point into stops_, so it is used at once and not kept; a later stop could
    // reallocate the vector.
    if (color) *color = owner_.Sheet().Reader().ReadColor(r);
    return nullptr;
  }

  // Runs after the children, since the kind of a colour scale and the merge id depend on what they
  // held. Apply fills the draft before Register makes it known to the owner.
  void OnEnd() override {
    Kind kind = KindOf();
    // A colour scale with another number of stops is dropped before a draft exists, so nothing of
    // it reaches the sheet.
    if (class_ == RuleClass::ColorScale && stops_.size() != 2 && stops_.size() != 3) return;
    // An id is looked up for scale rules alone; the other classes pass an empty id and so get a
    // new draft.
    Draft& draft = IsScale(class_) ? owner_.DraftFor(id_, kind) : owner_.DraftFor(u"", kind);
    Apply(draft);
    owner_.Register(draft, priorityIndex_, extensionId_);
  }

 private:
  using TextProc = std::function<void(std::u16string)>;

  // Three states, so that a missing attribute can be told from "false". Without that, an extension
  // rule lacking showValue would overwrite what the main rule had set.
  static TdxDefaultBoolean DefaultBool(TdxXmlReader& r, std::u16string_view name) {
    std::u16string v;
    if (!r.TryGetAttribute(name, v)) return TdxDefaultBoolean::bDefault;
    return dxXLSXStringToBoolean(v) ? TdxDefaultBoolean::bTrue : TdxDefaultBoolean::bFalse;
  }

  static TdxXMLNodeHandler* Text(TextProc done) {
    return CreateTextHandler([done = std::move(done)](const std::u16string& text) { done(Trimmed(text)); });
  }

  // Gives a wrapper element a handler that sends its children back to CreateHandler. It captures
  // this, so the RuleHandler must outlive it.
  TdxXMLNodeHandler* Transparent() {
    auto* h = new Handler();
    h->Children = [this](TdxXmlReader& c) { return CreateHandler(c); };
    return h;
  }

  // The stop is stored at once with its val attribute; if an xm:f child follows, its text replaces
  // that value.
  TdxXMLNodeHandler* Stop(TdxXmlReader& r) {
    auto stop = std::make_shared<StopRead>();
    stop->Type = names::StringToValueType(r.GetAttribute(u"type"));
    stop->Value = r.GetAttribute(u"val");
    stop->GreaterOrEqual = BoolAttr(r, u"gte", true);
    size_t index = stops_.size();
    stops_.push_back(*stop);
    auto* h = new Handler();
    // Captures the index and not a pointer, because stops_ can grow and move its elements before
    // the text arrives.
    h->Children = [this, index](TdxXmlReader& c) -> TdxXMLNodeHandler* {
      if (c.Name() != u"xm:f") return nullptr;
      return Text([this, index](std::u16string text) { stops_[index].Value = std::move(text); });
    };
    return h;
  }

  void ReadDataBarAttributes(TdxXmlReader& r) {
    showValue_ = DefaultBool(r, u"showValue");
    // The main form supplies showValue here and nothing else; the remaining fields keep their
    // initial values, which ApplyDataBar does not use for a main rule.
    if (r.Name() != u"x14:dataBar") return;
    negativeSame_ = BoolAttr(r, u"negativeBarColorSameAsPositive", false);
    negativeBorderSame_ = BoolAttr(r, u"negativeBarBorderColorSameAsPositive", true);
    border_ = BoolAttr(r, u"border", false);
    axisPosition_ = names::StringToAxisPosition(r.GetAttribute(u"axisPosition"));
    direction_ = names::StringToDirection(r.GetAttribute(u"direction"));
    gradient_ = BoolAttr(r, u"gradient", true);
  }

  // Returns where a colour element's value should go, or null to ignore it. Calling emplace also
  // marks the colour as present, which ApplyDataBar checks later.
  TColor* ColorTarget(const std::u16string& name) {
    if (name == u"color" && class_ == RuleClass::ColorScale) {
      // Colours are matched to stops by order: the first goes to stop 0, the second to stop 1.
      // With two stops read, a third colour finds no slot and is ignored, as is a colour that
      // comes before its stop.
      if (colorCount_ < stops_.size()) return &stops_[colorCount_++].Color;
      return nullptr;
    }
    if (class_ != RuleClass::DataBar) return nullptr;
    if (name == u"color" || name == u"fillColor" || name == u"x14:color" || name == u"x14:fillColor") return &barColor_.emplace(clDefault);
    if (name == u"x14:axisColor") return &axisColor_.emplace(clDefault);
    if (name == u"x14:borderColor") return &borderColor_.emplace(clDefault);
    if (name == u"x14:negativeBorderColor") return &negativeBorderColor_.emplace(clDefault);
    if (name == u"x14:negativeFillColor") return &negativeColor_.emplace(clDefault);
    return nullptr;
  }

  // For colour scales the answer is valid only once the stops are read and OnEnd has confirmed
  // that there are two or three.
  Kind KindOf() const {
    switch (class_) {
      case RuleClass::Expression: return Kind::Expression;
      case RuleClass::CellIs: return Kind::CellIs;
      case RuleClass::Average: return Kind::AboveOrBelowAverage;
      case RuleClass::Duplicate: return Kind::DuplicateValues;
      case RuleClass::Unique: return Kind::UniqueValues;
      case RuleClass::TopBottom: return Kind::TopBottomValues;
      case RuleClass::ColorScale: return stops_.size() == 2 ? Kind::TwoColorScale : Kind::ThreeColorScale;
      case RuleClass::DataBar: return Kind::DataBar;
      case RuleClass::IconSet: return Kind::IconSet;
    }
    return Kind::Expression;
  }

  void Apply(Draft& draft) {
    auto& rule = draft.Rule;
    if (!IsScale(class_)) ApplyStyle(draft);
    switch (class_) {
      case RuleClass::Average:
        // A stdDev attribute takes precedence and equalAverage is then ignored. Without it,
        // aboveAverage="0" with equalAverage="1" gives below-or-equal.
        rule.AverageOperator = hasStdDev_ ? (aboveAverage_ ? Average::abacoAboveAverageOnStandardDeviation
                                                           : Average::abacoBelowAverageOnStandardDeviation)
                               : aboveAverage_ ? (equalAverage_ ? Average::abacoAboveOrEqualAverage : Average::abacoAboveAverage)
                                               : (equalAverage_ ? Average::abacoBelowOrEqualAverage : Average::abacoBelowAverage);
        rule.Level = stdDev_;
        break;
      case RuleClass::TopBottom:
        rule.Value = rank_;
        rule.Direction = bottom_ ? TdxSpreadSheetConditionalFormattingRuleTopBottomValuesDirection::tbvdBottom
                                 : TdxSpreadSheetConditionalFormattingRuleTopBottomValuesDirection::tbvdTop;
        rule.ValueType = percent_ ? TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType::tbvvtPercent
                                  : TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType::tbvvtRank;
        break;
      case RuleClass::ColorScale:
      case RuleClass::DataBar:
      case RuleClass::IconSet: ApplyScale(draft); break;
      default: break;
    }
  }

  // Formula texts are just copied here; ParseFormulas needs the areas, which are settled when the
  // enclosing element ends.
  void ApplyStyle(Draft& draft) {
    auto& rule = draft.Rule;
    rule.StopIfTrue = stopIfTrue_;
    const auto& styles = owner_.Sheet().Reader().ConditionalFormattingStyles;
    // dxfId indexes the styles held by the reader. If it is missing (-1) or past the end, the rule
    // keeps the style it has.
    if (dxfId_ >= 0 && size_t(dxfId_) < styles.size()) rule.Style = styles[size_t(dxfId_)];
    draft.Formulas = formulas_;
    if (class_ == RuleClass::CellIs) rule.Operator = operator_;
  }

  // May run twice on one draft, first for the main rule and then for its extension, so it
  // overwrites what was read and leaves the rest as it was.
  void ApplyScale(Draft& draft) {
    auto& rule = draft.Rule;
    if (class_ == RuleClass::IconSet) {
      rule.PresetName = preset_;
      rule.OrderReversed = reverse_;
      int preset = IconSetPresetIndex(preset_);
      // A known preset fixes the number of stops, whatever the file lists: with a preset of 3
      // icons and 5 stops read, the last two are ignored. An unknown preset takes the number read.
      size_t count = preset >= 0 ? size_t(IconSetPresets()[size_t(preset)].IconCount) : stops_.size();
      if (rule.Stops.size() != count) rule.Stops.resize(count);
    } else if (class_ == RuleClass::DataBar) {
      if (rule.Stops.size() != 2) rule.Stops.resize(2);
    } else {
      rule.Stops.resize(stops_.size());
    }
    // StopFormulas runs parallel to Stops and must be resized with it, as ApplyStop indexes both
    // with the same k.
    draft.StopFormulas.resize(rule.Stops.size());
    // Bounded by both sizes: surplus stops in the file are skipped, and stops that the file does
    // not supply keep what the draft already holds.
    for (size_t k = 0; k < std::min(stops_.size(), rule.Stops.size()); ++k) ApplyStop(draft, k);
    if (showValue_ != TdxDefaultBoolean::bDefault) rule.ShowValue = showValue_ == TdxDefaultBoolean::bTrue;
    if (class_ == RuleClass::DataBar) ApplyDataBar(rule.DataBarStyle);
    if (class_ == RuleClass::IconSet && custom_)
      for (size_t k = 0; k < std::min(rule.Stops.size(), icons_.size()); ++k) {
        int preset = IconSetPresetIndex(icons_[k].first);
        if (preset >= 0)
          rule.Stops[k].IconIndex = std::clamp(icons_[k].second, 0, IconSetPresets()[size_t(preset)].IconCount - 1);
      }
  }

  void ApplyStop(Draft& draft, size_t k) {
    const StopRead& read = stops_[k];
    auto& stop = draft.Rule.Stops[k];
    // Value, formula and formula text are reset first, because a merged draft still holds those of
    // the main rule.
    stop.ValueType = read.Type;
    stop.Value = 0;
    stop.Formula = nullptr;
    draft.StopFormulas[k].clear();
    double number = 0;
    int64_t integer = 0;
    switch (read.Type) {
      case ValueType::cssvtValue:
        if (dxXLSXTryStringToFloat(Trimmed(read.Value), number)) stop.Value = number;
        else {
          // A "num" stop may hold a reference instead of a number. "12.5" is stored as a value,
          // while "$A$1" does not convert, so the stop becomes a formula and its text waits for
          // ParseFormulas.
          stop.ValueType = ValueType::cssvtFormula;
          draft.StopFormulas[k] = read.Value;
        }
        break;
      case ValueType::cssvtPercent:
      case ValueType::cssvtPercentile:
        stop.Value = dxXLSXTryStringToInteger(Trimmed(read.Value), integer) ? double(integer) : 0;
        break;
      case ValueType::cssvtFormula: draft.StopFormulas[k] = read.Value; break;
      case ValueType::cssvtLimitValue: break;
    }
    if (class_ == RuleClass::ColorScale) stop.Color = read.Color;
    if (class_ == RuleClass::IconSet) stop.GreaterOrEqual = read.GreaterOrEqual;
  }

  // A colour that was not read leaves the style's colour alone, so an extension without a fill
  // colour keeps the one from the main rule.
  void ApplyDataBar(TdxSpreadSheetDataBarStyle& style) {
    if (barColor_) style.PositiveBarColor = *barColor_;
    // A main rule stops here; going on would write the initial values of fields that its element
    // does not supply.
    if (!extension_) return;
    style.AxisPosition = axisPosition_;
    style.Direction = direction_;
    style.FillMode = gradient_ ? TdxSpreadSheetDataBarFillMode::dbfmGradient : TdxSpreadSheetDataBarFillMode::dbfmSolid;
    if (axisColor_) style.AxisColor = *axisColor_;
    if (borderColor_) style.PositiveBarBorderColor = *borderColor_;
    if (negativeColor_) style.NegativeBarColor = *negativeColor_;
    if (negativeBorderColor_) style.NegativeBarBorderColor = *negativeBorderColor_;
    // The "same as positive" flags come after the colours so that they win over a negative colour
    // that was also read; clDefault takes its place.
    if (negativeSame_) style.NegativeBarColor = clDefault;
    if (negativeBorderSame_) style.NegativeBarBorderColor = clDefault;
    // Must stay last, as a missing border cancels both border colours. With border="1" and the
    // negative border flag "0", both colours read are kept; with no border attribute the positive
    // one ends as clNone and the negative one as clDefault.
    if (!border_) {
      style.NegativeBarBorderColor = clDefault;
      style.PositiveBarBorderColor = clNone;
    }
  }

  TdxXLSXConditionalFormattingHandler& owner_;
  RuleClass class_;
  bool extension_;
  int priorityIndex_ = -1, dxfId_ = -1, stdDev_ = 1, rank_ = 10;
  bool stopIfTrue_ = false, aboveAverage_ = true, equalAverage_ = false, hasStdDev_ = false, bottom_ = false, percent_ = false;
  CellIs operator_ = CellIs::cicoEqual;
  // id_ is the rule's own id attribute, used to look up a draft; extensionId_ is the text of an
  // x14:id child, used to register one.
  std::u16string id_, extensionId_;
  std::vector<std::u16string> formulas_;
  std::vector<StopRead> stops_;
  // Number of stops that have received a colour, and so the index of the next one to fill.
  size_t colorCount_ = 0;
  TdxDefaultBoolean showValue_ = TdxDefaultBoolean::bDefault;
  // Empty means the element was absent, which is different from a colour read as clDefault.
  std::optional<TColor> barColor_, axisColor_, borderColor_, negativeColor_, negativeBorderColor_;
  bool negativeSame_ = false, negativeBorderSame_ = true, border_ = false, gradient_ = true;
  TdxSpreadSheetDataBarAxisPosition axisPosition_ = TdxSpreadSheetDataBarAxisPosition::dbapAuto;
  TdxSpreadSheetDataBarDirection direction_ = TdxSpreadSheetDataBarDirection::dbdAuto;
  bool reverse_ = false, custom_ = false;
  std::u16string preset_ = u"3TrafficLights1";
  std::vector<std::pair<std::u16string, int>> icons_;
};

}  // namespace

// --- the shared handler ------------------------------------------------------------------

TdxXLSXConditionalFormattingHandler::TdxXLSXConditionalFormattingHandler(TdxXLSXWorksheetReader& sheet)
    : TdxXMLNodeHandler(nullptr, nullptr), sheet_(sheet) {}

// One handler serves many elements in turn, so the areas and rules of the previous one are cleared
// first. The extension form gives its areas in an xm:sqref child, which replaces whatever is
// parsed here.
void TdxXLSXConditionalFormattingHandler::OnAttributes(TdxXmlReader& r) {
  currentAreas_.clear();
  currentRules_.clear();
  ParseAreas(r.GetAttribute(u"sqref"));
}

TdxXMLNodeHandler* TdxXLSXConditionalFormattingHandler::CreateHandler(TdxXmlReader& r) {
  const std::u16string& name = r.Name();
  const bool extension = name == u"x14:cfRule";
  if (name == u"cfRule" || extension) {
    RuleClass c;
    if (!RuleClassOf(r.GetAttribute(u"type"), extension, c)) return nullptr;
    return new RuleHandler(*this, c, extension);
  }
  if (name == u"xm:sqref") return CreateTextHandler([this](const std::u16string& text) { ParseAreas(text); });
  return nullptr;
}

// Areas are assigned at the end because xm:sqref may follow the rules. A draft merged from the
// extension list gets the areas of that element in place of its earlier ones, and its formulas are
// parsed again to match.
void TdxXLSXConditionalFormattingHandler::OnEnd() {
  for (Draft* draft : currentRules_) {
    draft->Rule.Areas = currentAreas_;
    ParseFormulas(*draft);
  }
  currentRules_.clear();
}

// Builds one child function that also serves the nested wrappers, so "ext" and
// x14:conditionalFormattings can sit at any depth. The function refers to itself weakly, since a
// shared pointer to itself would form a cycle and never be freed.
TdxXMLNodeHandler* TdxXLSXConditionalFormattingHandler::CreateExtensionsHandler() {
  auto* h = new Handler();
  auto children = std::make_shared<std::function<TdxXMLNodeHandler*(TdxXmlReader&)>>();
  *children = [this, weak = std::weak_ptr(children)](TdxXmlReader& r) -> TdxXMLNodeHandler* {
    const std::u16string& name = r.Name();
    if (name == u"x14:conditionalFormatting") return this;
    if (name == u"ext" || name == u"x14:conditionalFormattings") {
      auto* t = new Handler();
      // The lock succeeds as long as h, whose Children holds the lasting strong reference, is
      // alive; h must therefore outlive the reading of its descendants.
      t->Children = *weak.lock();
      return t;
    }
    return nullptr;
  };
  // This capture is what keeps the shared function alive after the method returns.
  h->Children = [children](TdxXmlReader& r) { return (*children)(r); };
  return h;
}

// Splits on white space, drops "$" signs and skips items that are no valid area. "$A$1:B5 D2" is
// cut at index 7 and gives "A1:B5" and "D2". The earlier list is replaced, so empty text leaves no
// areas.
void TdxXLSXConditionalFormattingHandler::ParseAreas(std::u16string_view text) {
  currentAreas_.clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of(u" \t\r\n", i);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string item;
    for (char16_t c : text.substr(i, end - i))
      if (c != u'$') item += c;
    // Two separators in a row produce an empty item, which is passed over.
    if (!item.empty()) {
      TdxSpreadSheetArea area = dxXLSXStringToArea(item);
      if (area.IsValid()) currentAreas_.push_back({area.Left, area.Top, area.Right, area.Bottom});
    }
    i = end + 1;
  }
}

// Needs rule.Areas to be set, because the first area's top-left cell is the base for parsing;
// without areas row 0, column 0 is used. Calling it again replaces the earlier results.
void TdxXLSXConditionalFormattingHandler::ParseFormulas(Draft& draft) {
  auto& rule = draft.Rule;
  const int row = rule.Areas.empty() ? 0 : rule.Areas[0].Top, column = rule.Areas.empty() ? 0 : rule.Areas[0].Left;
  TdxSpreadSheetFormulaParser parser(TdxSpreadSheetFormatSettings{});
  auto parse = [&](const std::u16string& text) -> std::shared_ptr<const TdxSpreadSheetFormula> {
    if (text.empty()) return nullptr;
    auto formula = parser.Parse(text, row, column);
    // A formula that does not parse is reported as a warning and stays null, while the rule itself
    // is kept.
    if (!formula) sheet_.DoError(u"Invalid formula \"" + text + u"\"", TdxSpreadSheetMessageType::ssmtWarning);
    return formula;
  };
  if (rule.IsStyleRule()) {
    rule.Expression1 = draft.Formulas.size() > 0 ? parse(draft.Formulas[0]) : nullptr;
    // A second expression is parsed for cell comparisons alone, where "between" and "notBetween"
    // need two bounds.
    rule.Expression2 = draft.Formulas.size() > 1 && rule.Kind == Kind::CellIs ? parse(draft.Formulas[1]) : nullptr;
  }
  for (size_t k = 0; k < rule.Stops.size() && k < draft.StopFormulas.size(); ++k)
    if (rule.Stops[k].ValueType == ValueType::cssvtFormula) rule.Stops[k].Formula = parse(draft.StopFormulas[k]);
}

// An unknown id quietly gives a new draft. A known id of another kind is reported as an error, and
// if DoError returns, the rule also gets a new draft, so the main rule is not overwritten.
Draft& TdxXLSXConditionalFormattingHandler::DraftFor(const std::u16string& id, Kind kind) {
  if (!id.empty()) {
    auto it = ruleMap_.find(id);
    if (it != ruleMap_.end()) {
      if (it->second->Rule.Kind == kind) return *it->second;
      sheet_.DoError(u"The \"" + id + u"\" reference at position -1 is invalid", TdxSpreadSheetMessageType::ssmtError);
    }
  }
  // Adding at the end of a deque leaves earlier elements in place, which the draft pointers in
  // currentRules_, ruleMap_ and priorityList_ rely on. A vector could not replace it here.
  Draft& draft = drafts_.emplace_back();
  draft.Rule.Kind = kind;
  return draft;
}

// Adds the draft to the current element, the priority order and the id map. It may be called again
// for a draft already known, when an extension rule was merged into it.
void TdxXLSXConditionalFormattingHandler::Register(Draft& draft, int priorityIndex, const std::u16string& extensionId) {
  if (std::find(currentRules_.begin(), currentRules_.end(), &draft) == currentRules_.end()) currentRules_.push_back(&draft);
  if (priorityIndex >= 0) {
    // A draft holds at most one slot. If its old slot stayed, Finish would push the same rule
    // twice, the second time after it was moved from. A call without a priority skips this and
    // keeps the earlier slot.
    for (auto it = priorityList_.begin(); it != priorityList_.end(); ++it)
      if (it->second == &draft) {
        priorityList_.erase(it);
        break;
      }
    Draft*& slot = priorityList_[priorityIndex];
    // When two drafts claim one priority, the later takes the slot and the earlier is marked as
    // unlisted, so Finish appends it instead of losing it. With two rules of priority 4, slot 3
    // ends up with the second.
    if (slot) slot->InPriorityList = false;
    slot = &draft;
    draft.InPriorityList = true;
  }
  // An id must lead to one draft, so registering it a second time throws instead of choosing
  // between the two.
  if (!extensionId.empty() && !ruleMap_.emplace(extensionId, &draft).second)
    throw EdxSpreadSheetError("The \"" + dxUtf16ToUtf8(extensionId) + "\" extension id is used twice");
}

// The map yields ascending priorities; drafts without a slot follow in the order they were
// created. The flag keeps the two loops from adding one rule twice.
void TdxXLSXConditionalFormattingHandler::Finish() {
  auto& rules = sheet_.View().ConditionalFormatting();
  for (auto& [priority, draft] : priorityList_) rules.push_back(std::move(draft->Rule));
  for (Draft& draft : drafts_)
    if (!draft.InPriorityList) rules.push_back(std::move(draft.Rule));
  // The maps hold pointers into drafts_, so all three are cleared together; a leftover entry would
  // dangle.
  drafts_.clear();
  ruleMap_.clear();
  priorityList_.clear();
}
