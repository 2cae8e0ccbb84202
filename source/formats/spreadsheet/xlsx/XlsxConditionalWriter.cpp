/*
 * Turns the conditional formatting rules of a view into XML. Both write calls walk the same rule
 * list and hand each rule they keep to a short-lived RuleWriter, whose extension flag picks the
 * element prefix, the namespace and, for data bars and icon sets, the child layout. The ids are
 * made beforehand, one slot per rule index, and go to both calls, because a data bar's two rules
 * are tied together by an equal id. Priorities come from the index in the full list, so rules
 * skipped by one call leave gaps and don't shift the others.
 */
#include "formats/spreadsheet/xlsx/XlsxConditionalWriter.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"
#include "formats/spreadsheet/xlsx/PackedWriter.h"
#include "formats/spreadsheet/xlsx/XlsxConditional.h"

#include <charconv>
#include <cstdio>

using ktv::TdxXmlWriter;
using Rule = TdxSpreadSheetConditionalFormattingRule;
using Kind = TdxSpreadSheetConditionalFormattingRuleKind;
using ValueType = TdxSpreadSheetConditionalFormattingValueType;
using Average = TdxSpreadSheetConditionalFormattingRuleAboveOrBelowAverageOperator;
namespace names = TdxXLSXConditionalFormattingNames;

namespace {

constexpr char16_t kX14Namespace[] = u"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";
constexpr char16_t kXmNamespace[] = u"http://schemas.microsoft.com/office/excel/2006/main";
constexpr char16_t kExtensionUri[] = u"{78C0D931-6437-407d-A8EE-F0AAD7539E65}";
constexpr char16_t kRuleIdExtensionUri[] = u"{B025F937-C7B1-47D3-B67F-A62EFF666E3E}";

// Widens char by char without decoding, so it is right only for ASCII. The callers pass number,
// colour and GUID text.
std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Numbers with "." whatever the locale: the shortest text that reads back the same.
std::u16string NumberText(double value) {
  char buffer[64];
  // to_chars writes no terminating zero, so the length has to come from result.ptr. 0.1 gives
  // "0.1" and 1e21 gives "1e+21".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return Ascii(std::string_view(buffer, size_t(result.ptr - buffer)));
}

std::u16string AreasText(const Rule& rule) {
  std::u16string text = rule.AreasAsText();
  // sqref is a list separated by spaces: "A1:B2;D4" becomes "A1:B2 D4".
  for (char16_t& c : text)
    if (c == u';') c = u' ';
  return text;
}

std::u16string FormulaText(const std::shared_ptr<const TdxSpreadSheetFormula>& formula, const Rule& rule) {
  // A missing formula gives empty text, so Formula() still writes its element, with nothing in it.
  if (!formula) return {};
  // Relative references depend on a base cell, here the top left cell of the first area. Both
  // write calls skip rules without areas, so the 0, 0 fallback only guards the index.
  const int row = rule.Areas.empty() ? 0 : rule.Areas[0].Top, column = rule.Areas.empty() ? 0 : rule.Areas[0].Left;
  std::u16string text = FormulaAsText(*formula, row, column);
  // The file format stores formulas without the equals sign: "=A1>5" is written as "A1>5".
  if (!text.empty() && text[0] == u'=') text.erase(0, 1);
  return text;
}

// Not meant for limit values, which carry no number of their own. The callers either leave the
// value out for them or, for icon sets, turn them into 0 % first.
std::u16string StopValue(const TdxSpreadSheetConditionalFormattingStop& stop, const Rule& rule) {
  return stop.ValueType == ValueType::cssvtFormula ? FormulaText(stop.Formula, rule) : NumberText(stop.Value);
}

std::u16string RgbText(TColor color) {
  char buffer[16];
  // TColor keeps red in the lowest byte while the file wants alpha, red, green, blue, so the bytes
  // are swapped and alpha is fixed at ff. Pure red, 0x0000FF, becomes "ffff0000".
  std::snprintf(buffer, sizeof buffer, "ff%02x%02x%02x", unsigned(color & 0xFF), unsigned((color >> 8) & 0xFF),
                unsigned((color >> 16) & 0xFF));
  return Ascii(buffer);
}

// clNone and clDefault are markers, not colours. Passed to RgbText they would come out as some
// arbitrary rgb value.
bool IsRealColor(TColor color) { return color != clNone && color != clDefault; }

void WriteColor(TdxXmlWriter& w, std::u16string_view prefix, std::u16string_view ns, std::u16string_view name, TColor color) {
  if (!IsRealColor(color)) return;
  w.WriteStartElement(prefix, name, ns);
  w.WriteAttributeString(u"rgb", RgbText(color));
  w.WriteEndElement();
}

const char16_t* TypeName(const Rule& rule) {
  switch (rule.Kind) {
    case Kind::Expression: return u"expression";
    case Kind::CellIs: return u"cellIs";
    case Kind::AboveOrBelowAverage: return u"aboveAverage";
    case Kind::DuplicateValues: return u"duplicateValues";
    case Kind::UniqueValues: return u"uniqueValues";
    case Kind::TopBottomValues: return u"top10";
    // Both scales share one type name; a reader tells them apart by the number of cfvo and color
    // children.
    case Kind::TwoColorScale:
    case Kind::ThreeColorScale: return u"colorScale";
    case Kind::DataBar: return u"dataBar";
    case Kind::IconSet: return u"iconSet";
  }
  return u"expression";
}

// The preset a custom icon set names: the first with as many icons as stops.
std::u16string IconSetName(const Rule& rule) {
  if (!rule.PresetName.empty()) return rule.PresetName;
  // The result depends on the order of IconSetPresets(): a custom rule with five stops takes the
  // first preset that has five icons. The name is just a base, as IconSet() then names an icon for
  // every stop.
  for (const auto& preset : IconSetPresets())
    if (size_t(preset.IconCount) == rule.Stops.size()) return preset.Name;
  // Reached when no preset has as many icons as the rule has stops; the exception ends the writing
  // midway, with elements still open.
  throw EdxSpreadSheetFormatError("Internal error: \"TdxXLSXWriterWorksheetConditionalFormattingIconSetRuleBuilder\"");
}

// Writes one cfRule element in one of the two forms. It keeps references to the writer and the
// rule, so both must outlive it; the write calls use it as a temporary.
class RuleWriter {
 public:
  RuleWriter(TdxXmlWriter& w, const Rule& rule, int index, bool extension) : w_(w), rule_(rule), index_(index), extension_(extension) {
    // In the main form both strings stay empty, so the same calls that write x14 elements write
    // unprefixed ones.
    if (extension) prefix_ = u"x14", ns_ = kX14Namespace;
  }

  // id: the rule's extension id (the x14 rule's own; a main-form data bar's link to it).
  void Write(const TdxXLSXDifferentialStyleIndex* dxfIndex, const std::u16string& id) {
    // Attributes have to be written before the first child. That is why the common ones come
    // first, then those of the rule's kind with its children, and the extLst last.
    w_.WriteStartElement(prefix_, u"cfRule", ns_);
    if (extension_) w_.WriteAttributeString(u"id", id);
    w_.WriteAttributeString(u"type", TypeName(rule_));
    // The extension call passes no index function, so x14 rules get no dxfId. Asking for the index
    // can add the style to the writer's list, so it is done only for a rule that uses one.
    if (rule_.IsStyleRule() && rule_.Style && dxfIndex) w_.WriteAttributeInteger(u"dxfId", (*dxfIndex)(rule_.Style));
    // The index is zero-based and priorities start at 1: the first rule of the view gets 1. Both
    // forms of a data bar get the same number.
    w_.WriteAttributeInteger(u"priority", index_ + 1);
    if (rule_.IsStyleRule() && rule_.StopIfTrue) w_.WriteAttributeString(u"stopIfTrue", u"true");
    WriteAttributesAndChildren();
    // Links the main rule to its x14 twin, which carries the same id as an attribute. The x14
    // prefix is declared on the ext element, before the child that uses it.
    if (!extension_ && rule_.Kind == Kind::DataBar) {
      w_.WriteStartElement(u"extLst");
      w_.WriteStartElement(u"ext");
      w_.WriteAttributeString(u"xmlns", u"x14", {}, kX14Namespace);
      w_.WriteAttributeString(u"uri", kRuleIdExtensionUri);
      w_.WriteElementString(u"x14", u"id", kX14Namespace, id);
      w_.WriteEndElement();
      w_.WriteEndElement();
    }
    w_.WriteEndElement();
  }

 private:
  void Formula(const std::shared_ptr<const TdxSpreadSheetFormula>& formula) {
    w_.WriteElementString(prefix_, extension_ ? u"f" : u"formula", extension_ ? kXmNamespace : ns_, FormulaText(formula, rule_));
  }

  void WriteAttributesAndChildren() {
    using CellIs = TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator;
    // Each case writes its attributes before its children. Duplicate and unique rules fall to the
    // default, since their type attribute says everything.
    switch (rule_.Kind) {
      case Kind::Expression: Formula(rule_.Expression1); break;
      case Kind::CellIs:
        w_.WriteAttributeString(u"operator", names::OperatorToString(rule_.Operator));
        Formula(rule_.Expression1);
        // Only the two range operators take a second formula; a leftover Expression2 under another
        // operator is not written.
        if (rule_.Operator == CellIs::cicoBetween || rule_.Operator == CellIs::cicoNotBetween) Formula(rule_.Expression2);
        break;
      case Kind::AboveOrBelowAverage: {
        // The format's defaults are above the average, equal values excluded, so only departures
        // are written. Below-or-equal gives equalAverage="1" aboveAverage="0"; below by standard
        // deviation with Level 2 gives aboveAverage="0" stdDev="2".
        const Average op = rule_.AverageOperator;
        if (op == Average::abacoAboveOrEqualAverage || op == Average::abacoBelowOrEqualAverage) w_.WriteAttributeInteger(u"equalAverage", 1);
        if (op == Average::abacoBelowAverage || op == Average::abacoBelowOrEqualAverage || op == Average::abacoBelowAverageOnStandardDeviation)
          w_.WriteAttributeInteger(u"aboveAverage", 0);
        if (op == Average::abacoAboveAverageOnStandardDeviation || op == Average::abacoBelowAverageOnStandardDeviation)
          w_.WriteAttributeInteger(u"stdDev", rule_.Level);
        break;
      }
      case Kind::TopBottomValues:
        // Top and item count are the defaults of the format, so just bottom and percent need an
        // attribute.
        w_.WriteAttributeInteger(u"rank", rule_.Value);
        if (rule_.Direction == TdxSpreadSheetConditionalFormattingRuleTopBottomValuesDirection::tbvdBottom)
          w_.WriteAttributeString(u"bottom", u"true");
        if (rule_.ValueType == TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType::tbvvtPercent)
          w_.WriteAttributeString(u"percent", u"true");
        break;
      case Kind::TwoColorScale:
      case Kind::ThreeColorScale: ColorScale(); break;
      case Kind::DataBar: DataBar(); break;
      case Kind::IconSet: IconSet(); break;
      default: break;
    }
  }

  void ColorScale() {
    // Written without prefix_, because dxXLSXIsConditionalFormattingExtensionRule picks no colour
    // scale and this code runs in the main form alone.
    w_.WriteStartElement(u"colorScale");
    for (size_t k = 0; k < rule_.Stops.size(); ++k) {
      const auto& stop = rule_.Stops[k];
      w_.WriteStartElement(u"cfvo");
      // The flag is false for the last stop and true for those before it, so a three-colour scale
      // passes true, true, false.
      w_.WriteAttributeString(u"type", names::ValueTypeToString(stop.ValueType, k + 1 < rule_.Stops.size()));
      if (stop.ValueType != ValueType::cssvtLimitValue) w_.WriteAttributeString(u"val", StopValue(stop, rule_));
      w_.WriteEndElement();
    }
    // All cfvo elements come first, then all colours. A reader pairs them by position, so both
    // loops must keep the order of Stops.
    for (const auto& stop : rule_.Stops) WriteColor(w_, {}, {}, u"color", stop.Color);
    w_.WriteEndElement();
  }

  // A cfvo of the extension form: the value as an "xm:f" child.
  void ExtensionStop(const TdxSpreadSheetConditionalFormattingStop& stop, const char16_t* type, bool greaterOrEqualAttribute) {
    w_.WriteStartElement(prefix_, u"cfvo", ns_);
    w_.WriteAttributeString(u"type", type);
    // A missing gte means "greater than or equal", so the attribute is needed only for a strict
    // comparison. Data bars pass false and leave it out.
    if (greaterOrEqualAttribute && !stop.GreaterOrEqual) w_.WriteAttributeInteger(u"gte", 0);
    if (stop.ValueType != ValueType::cssvtLimitValue) w_.WriteElementString(u"xm", u"f", kXmNamespace, StopValue(stop, rule_));
    w_.WriteEndElement();
  }

  // The main form: the stops and the positive colour, for readers that
  // know no extension; the x14 rule of the same id has the rest.
  void MainDataBar() {
    w_.WriteStartElement(u"dataBar");
    if (!rule_.ShowValue) w_.WriteAttributeInteger(u"showValue", 0);
    // A data bar needs exactly two cfvo elements. Default stops fill in when the rule has fewer,
    // and stops past the second are ignored.
    TdxSpreadSheetConditionalFormattingStop limits[2];
    for (size_t k = 0; k < 2; ++k) {
      const auto& stop = k < rule_.Stops.size() ? rule_.Stops[k] : limits[k];
      w_.WriteStartElement(u"cfvo");
      w_.WriteAttributeString(u"type", names::ValueTypeToString(stop.ValueType, k == 0));
      if (stop.ValueType != ValueType::cssvtLimitValue) w_.WriteAttributeString(u"val", StopValue(stop, rule_));
      w_.WriteEndElement();
    }
    WriteColor(w_, {}, {}, u"color", rule_.DataBarStyle.PositiveBarColor);
    w_.WriteEndElement();
  }

  void DataBar() {
    // The same rule comes through here twice, once for each form.
    if (!extension_) return MainDataBar();
    const auto& s = rule_.DataBarStyle;
    w_.WriteStartElement(prefix_, u"dataBar", ns_);
    // Without these two the format's defaults of 10 and 90 percent would apply, and the bars would
    // not span the whole cell.
    w_.WriteAttributeInteger(u"minLength", 0);
    w_.WriteAttributeInteger(u"maxLength", 100);
    w_.WriteAttributeInteger(u"showValue", rule_.ShowValue ? 1 : 0);
    w_.WriteAttributeInteger(u"border", IsRealColor(s.PositiveBarBorderColor) ? 1 : 0);
    w_.WriteAttributeInteger(u"gradient", s.FillMode == TdxSpreadSheetDataBarFillMode::dbfmGradient ? 1 : 0);
    w_.WriteAttributeString(u"direction", names::DirectionToString(s.Direction));
    // clDefault means "as the positive bar". WriteColor below then writes no element for it, so
    // this attribute alone carries the meaning.
    w_.WriteAttributeInteger(u"negativeBarColorSameAsPositive", s.NegativeBarColor == clDefault ? 1 : 0);
    w_.WriteAttributeInteger(u"negativeBarBorderColorSameAsPositive", s.NegativeBarBorderColor == clDefault ? 1 : 0);
    w_.WriteAttributeString(u"axisPosition", names::AxisPositionToString(s.AxisPosition));
    TdxSpreadSheetConditionalFormattingStop limits[2];
    for (size_t k = 0; k < 2; ++k) {
      const auto& stop = k < rule_.Stops.size() ? rule_.Stops[k] : limits[k];
      ExtensionStop(stop, names::ValueTypeToString(stop.ValueType, k == 0), false);
    }
    // The colours follow the cfvo elements in the order the schema fixes. Those that are not real
    // colours are left out, and so is the axis colour when there is no axis.
    WriteColor(w_, prefix_, ns_, u"fillColor", s.PositiveBarColor);
    WriteColor(w_, prefix_, ns_, u"borderColor", s.PositiveBarBorderColor);
    WriteColor(w_, prefix_, ns_, u"negativeFillColor", s.NegativeBarColor);
    WriteColor(w_, prefix_, ns_, u"negativeBorderColor", s.NegativeBarBorderColor);
    if (s.AxisPosition != TdxSpreadSheetDataBarAxisPosition::dbapNone) WriteColor(w_, prefix_, ns_, u"axisColor", s.AxisColor);
    w_.WriteEndElement();
  }

  void IconSet() {
    const bool custom = rule_.PresetName.empty();
    w_.WriteStartElement(prefix_, u"iconSet", ns_);
    w_.WriteAttributeString(u"iconSet", IconSetName(rule_));
    w_.WriteAttributeInteger(u"showValue", rule_.ShowValue ? 1 : 0);
    // A custom set names the icon of every stop itself, so the reversed order is written for
    // presets alone.
    if (custom) w_.WriteAttributeString(u"custom", u"true");
    else if (rule_.OrderReversed) w_.WriteAttributeInteger(u"reverse", 1);
    // Copies the stop, since a limit value is rewritten below and the rule must stay as it was.
    for (TdxSpreadSheetConditionalFormattingStop stop : rule_.Stops) {
      if (stop.ValueType == ValueType::cssvtLimitValue) {
        // An icon band with no value of its own starts at 0 %.
        stop.ValueType = ValueType::cssvtPercent;
        stop.Value = 0;
      }
      const char16_t* type = names::ValueTypeToString(stop.ValueType, true);
      if (extension_) {
        ExtensionStop(stop, type, true);
        continue;
      }
      w_.WriteStartElement(u"cfvo");
      w_.WriteAttributeString(u"type", type);
      w_.WriteAttributeString(u"val", StopValue(stop, rule_));
      if (!stop.GreaterOrEqual) w_.WriteAttributeInteger(u"gte", 0);
      w_.WriteEndElement();
    }
    // One cfIcon per stop, after all cfvo elements and in the same order, because icons and stops
    // are matched by position. A negative IconIndex is written as 0.
    if (custom) {
      const std::u16string preset = IconSetName(rule_);
      for (const auto& stop : rule_.Stops) {
        w_.WriteStartElement(prefix_, u"cfIcon", ns_);
        w_.WriteAttributeString(u"iconSet", preset);
        w_.WriteAttributeInteger(u"iconId", std::max(0, stop.IconIndex));
        w_.WriteEndElement();
      }
    }
    w_.WriteEndElement();
  }

  TdxXmlWriter& w_;
  const Rule& rule_;
  int index_;
  bool extension_;
  std::u16string prefix_, ns_;
};

}  // namespace

bool dxXLSXIsConditionalFormattingExtensionRule(const Rule& rule) {
  if (rule.Kind == Kind::DataBar) return true;
  return rule.Kind == Kind::IconSet && (rule.PresetName.empty() || rule.PresetName == u"3Triangles" || rule.PresetName == u"5Boxes");
}

std::vector<std::u16string> dxXLSXConditionalFormattingExtensionIds(const TdxSpreadSheetTableView& view, const TdxXLSXGuidSource& newGuid) {
  const auto& rules = view.ConditionalFormatting();
  std::vector<std::u16string> ids(rules.size());
  // Tests the areas as the write calls do, so no GUID is drawn for a rule that neither of them
  // writes.
  for (size_t k = 0; k < rules.size(); ++k)
    if (!rules[k].Areas.empty() && dxXLSXIsConditionalFormattingExtensionRule(rules[k])) ids[k] = newGuid();
  return ids;
}

void dxXLSXWriteConditionalFormatting(TdxXmlWriter& w, const TdxSpreadSheetTableView& view, const TdxXLSXDifferentialStyleIndex& dxfIndex,
                                      const std::vector<std::u16string>& ids) {
  const auto& rules = view.ConditionalFormatting();
  // The areas of the element now open, null before the first. It points into the view's rule list,
  // which must not change during the loop.
  const std::vector<Rule::Area>* open = nullptr;
  for (size_t k = 0; k < rules.size(); ++k) {
    const Rule& rule = rules[k];
    // Data bars have both forms, the other extension rules the extension only.
    if (rule.Areas.empty() || (rule.Kind != Kind::DataBar && dxXLSXIsConditionalFormattingExtensionRule(rule))) continue;
    // Neighbouring rules with equal areas share one element. Rules on areas A, A, B, A give three
    // elements, as only the open one is compared.
    if (!open || *open != rule.Areas) {
      if (open) w.WriteEndElement();
      w.WriteStartElement(u"conditionalFormatting");
      w.WriteAttributeString(u"sqref", AreasText(rule));
      open = &rule.Areas;
    }
    RuleWriter(w, rule, int(k), false).Write(&dxfIndex, k < ids.size() ? ids[k] : std::u16string());
  }
  if (open) w.WriteEndElement();
}

void dxXLSXWriteConditionalFormattingExtensions(TdxXmlWriter& w, const TdxSpreadSheetTableView& view, const std::vector<std::u16string>& ids) {
  const auto& rules = view.ConditionalFormatting();
  // The wrapper elements wait for the first rule that qualifies, so a sheet without any gets no
  // empty extLst.
  bool opened = false;
  for (size_t k = 0; k < rules.size(); ++k) {
    const Rule& rule = rules[k];
    if (rule.Areas.empty() || !dxXLSXIsConditionalFormattingExtensionRule(rule)) continue;
    if (!opened) {
      w.WriteStartElement(u"extLst");
      w.WriteStartElement(u"ext");
      w.WriteAttributeString(u"xmlns", u"x14", {}, kX14Namespace);
      w.WriteAttributeString(u"uri", kExtensionUri);
      w.WriteStartElement(u"x14", u"conditionalFormattings", kX14Namespace);
      opened = true;
    }
    // Unlike in the main form, every rule gets an element of its own, even when its areas equal
    // those of the rule before.
    w.WriteStartElement(u"x14", u"conditionalFormatting", kX14Namespace);
    w.WriteAttributeString(u"xmlns", u"xm", {}, kXmNamespace);
    RuleWriter(w, rule, int(k), true).Write(nullptr, k < ids.size() ? ids[k] : std::u16string());
    // In the x14 form the areas are a child element placed after the rule, not an attribute.
    w.WriteElementString(u"xm", u"sqref", kXmNamespace, AreasText(rule));
    w.WriteEndElement();
  }
  if (opened) {
    // Closes conditionalFormattings, ext and extLst, the three opened with the first rule.
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
  }
}

std::u16string dxXLSXNewGuid() {
  TBytes b;
  SpreadSheetWriterEnvironment().RandomBytes(16, b);
  // A source that returns too few bytes is padded, so that the indexes up to 15 below stay valid.
  if (b.size() < 16) b.resize(16);
  // Sets the version 4 and variant bits that mark a random GUID: 0xAB in byte 6 becomes 0x4B, 0xFF
  // in byte 8 becomes 0xBF.
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);
  char text[40];
  // The text has 32 digits, four hyphens and two braces: 38 characters, which fit the buffer with
  // the terminator.
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1], b[2], b[3],
                b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return Ascii(text);
}
