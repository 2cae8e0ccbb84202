// Groups that carry document data rather than text: the mail-merge settings
// (data source, query, field mapping) and the document variables.
#pragma once

#include "formats/rtf/RtfStringValueDestinations.h"

#include <functional>
#include <string>

class TdxMailMergeDestination : public TdxRichEditRtfDestinationBase {
 public:
  using TdxRichEditRtfDestinationBase::TdxRichEditRtfDestinationBase;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;

 protected:
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

// One mapping of a mail-merge field; the group's keywords write the entry it opened.
class TdxFieldMapDataDestination : public TdxRichEditRtfDestinationBase {
 public:
  using TdxRichEditRtfDestinationBase::TdxRichEditRtfDestinationBase;
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;

 protected:
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

// Collects its group's text and, when the group closes, hands it (without
// blanks and double quotes around it) to the property it was opened for.
class TdxStringPropertyBaseDestination : public TdxRichEditRtfDestinationBase {
 public:
  using TPropertyModifier = std::function<void(const std::u16string&)>;
  TdxStringPropertyBaseDestination(TdxRtfImporter& importer, TPropertyModifier modifier);
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void AfterPopRtfState() override;

 protected:
  void ProcessCharCore(char16_t ch) override { FValue += ch; }
  const TdxControlCharTranslatorTable* GetControlCharHT() const override;
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;

 private:
  std::u16string FValue;
  TPropertyModifier FModifier;
};

// A variable's name group, then its value group.
class TdxDocumentVariableDestination : public TdxStringValueDestination {
 public:
  using TdxStringValueDestination::TdxStringValueDestination;
  void AfterPopRtfState() override;
  void NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) override;

 protected:
  std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() override;

 private:
  std::u16string FName, FValue;
  bool FIsNameRead = true;
};

// The reserved variable that carries the update-variables-before-print mode.
inline constexpr char16_t kRtfUpdateDocVariablesBeforePrintName[] = u"__dx_updateDocVarBeforePrint";

void dxRtfBuildMailMergeTables();
