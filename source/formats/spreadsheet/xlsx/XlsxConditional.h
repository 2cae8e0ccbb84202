// Conditional formatting of a worksheet part: "conditionalFormatting" with
// its "cfRule" children, and the x14 extension list whose data bars and
// icon sets are merged into the main-form rules by their ids.
#pragma once

#include "formats/containers/xml/XmlNodeHandlers.h"
#include "formats/spreadsheet/xlsx/XLSXVocabulary.h"

#include <deque>
#include <map>
#include <optional>

class TdxXLSXWorksheetReader;

// Text forms of the rule enumerations, shared with the writer.
namespace TdxXLSXConditionalFormattingNames {
TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator StringToOperator(std::u16string_view s);
const char16_t* OperatorToString(TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator op);
TdxSpreadSheetConditionalFormattingValueType StringToValueType(std::u16string_view s);
// "num", "percent", "formula", "percentile"; a limit is "min" or "max" by its place.
const char16_t* ValueTypeToString(TdxSpreadSheetConditionalFormattingValueType type, bool isFirst);
TdxSpreadSheetDataBarAxisPosition StringToAxisPosition(std::u16string_view s);
const char16_t* AxisPositionToString(TdxSpreadSheetDataBarAxisPosition value);
TdxSpreadSheetDataBarDirection StringToDirection(std::u16string_view s);
const char16_t* DirectionToString(TdxSpreadSheetDataBarDirection value);
}  // namespace TdxXLSXConditionalFormattingNames

// One per worksheet: every "conditionalFormatting" element, main or
// extension, is read by it, so an extension rule finds its main rule.
// Finish() puts the rules into the sheet in priority order.
class TdxXLSXConditionalFormattingHandler : public ktv::TdxXMLNodeHandler {
 public:
  explicit TdxXLSXConditionalFormattingHandler(TdxXLSXWorksheetReader& sheet);
  void OnAttributes(ktv::TdxXmlReader& reader) override;
  ktv::TdxXMLNodeHandler* CreateHandler(ktv::TdxXmlReader& reader) override;
  void OnEnd() override;
  // The worksheet's "extLst": "ext" and x14:conditionalFormattings pass
  // their children on, x14:conditionalFormatting is this handler.
  ktv::TdxXMLNodeHandler* CreateExtensionsHandler();
  void Finish();

  // A rule while the sheet is read: formula texts wait for the areas,
  // since formulas are parsed at the first area's top-left cell.
  struct Draft {
    TdxSpreadSheetConditionalFormattingRule Rule;
    std::vector<std::u16string> Formulas;
    std::vector<std::u16string> StopFormulas;  // per stop, "" when not a formula
    bool InPriorityList = false;
  };
  TdxXLSXWorksheetReader& Sheet() { return sheet_; }
  // Where a rule handler's rule goes: a new draft, or the one of the
  // extension id when it is of the same kind.
  Draft& DraftFor(const std::u16string& id, TdxSpreadSheetConditionalFormattingRuleKind kind);
  void Register(Draft& draft, int priorityIndex, const std::u16string& extensionId);

 private:
  void ParseAreas(std::u16string_view text);
  void ParseFormulas(Draft& draft);
  TdxXLSXWorksheetReader& sheet_;
  std::vector<TdxSpreadSheetConditionalFormattingRule::Area> currentAreas_;
  std::vector<Draft*> currentRules_;
  std::deque<Draft> drafts_;
  std::map<std::u16string, Draft*> ruleMap_;
  std::map<int, Draft*> priorityList_;  // by priority - 1
};
