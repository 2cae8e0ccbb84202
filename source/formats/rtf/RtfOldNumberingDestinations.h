// Paragraph numbering from before list tables: each "pn" group describes
// its paragraph's number, "pnseclvl" groups describe the outline levels.  At
// the end of a "pn" group the paragraph continues an earlier list or gets a
// new one.
#pragma once

#include "formats/rtf/RtfDestination.h"

#include "components/richedit/model/DocumentModel.h"

#include <map>
#include <memory>
#include <string>

// One numbering description.
struct TdxRtfOldListLevelInfo {
  TdxRtfOldListLevelInfo();
  richedit::CharacterProperties FCharacterProperties;
  bool FIncludeInformationFromPreviousLevel = false;
  int32_t FIndent = 0;
  richedit::ListLevelProperties FListLevelProperties;
  bool FSkipNumbering = false;
  std::u16string FTextAfter, FTextBefore;
  bool IsSameListLevelInfo(const TdxRtfOldListLevelInfo& other) const {
    return FTextBefore == other.FTextBefore && FTextAfter == other.FTextAfter;
  }
};

// What the old numbering keeps over the whole load.
struct TdxRtfOldNumbering {
  // Outline levels 1 to 9 as the "pnseclvl" groups described them.
  std::map<int32_t, TdxRtfOldListLevelInfo> Levels;
  // Numbering list index to the description that made the simple list.
  std::map<int32_t, TdxRtfOldListLevelInfo> NumberingListToOldListLevelInfoMap;
  const TdxRtfOldListLevelInfo& Level(int32_t number);
};

class TdxDestinationOldParagraphNumberingBase : public TdxRichEditRtfDestinationBase {
 public:
  using TdxRichEditRtfDestinationBase::TdxRichEditRtfDestinationBase;
  void NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) override;
  TdxRtfOldListLevelInfo FInfo;
};

class TdxDestinationOldParagraphNumbering : public TdxDestinationOldParagraphNumberingBase {
 public:
  explicit TdxDestinationOldParagraphNumbering(TdxRtfImporter& importer);
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void BeforePopRtfState() override;
  void AfterPopRtfState() override;

  bool FIsOldNumberingListCreated = false;
  int32_t FListLevelIndex = 0, FMultiLevelListIndex = -1, FOldLevelNumber = -1, FSimpleListIndex = -1;
  bool FSimpleList = false, FSkipNumbering = false;
  bool FExplicitNumberingListIndex = false, FExplicitListLevelIndex = false;
  int32_t FNumberingListIndex = -1;

 protected:
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;

 private:
  void CreateSimpleOldList();
  void CreateBulletedOldList();
  // Appends the abstract list and a numbering list on it.
  void AddOldList(richedit::DocumentModel& model, const richedit::AbstractNumberingList& list);
  void CreateMultiLevelOldList();
  // The list to continue, or -1 for a new one.
  int32_t FindSimpleListToContinue() const;
  richedit::ListLevel NewLevel(int32_t leftIndent, std::u16string displayFormat) const;
};

class TdxDestinationOldSectionNumberingLevel : public TdxDestinationOldParagraphNumberingBase {
 public:
  TdxDestinationOldSectionNumberingLevel(TdxRtfImporter& importer, int32_t levelNumber);
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void BeforePopRtfState() override;
  int32_t FLevelNumber;

 protected:
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

TdxRtfOldNumbering& dxRtfOldNumbering(TdxRtfImporter& importer);
void dxRtfBuildOldNumberingTables();
