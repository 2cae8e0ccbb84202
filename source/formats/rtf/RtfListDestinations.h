// The list table and the list-override table, their level descriptions, and
// the conversion of both into the model's abstract lists, numbering lists
// and list styles once both tables are read.
#pragma once

#include "formats/rtf/RtfDestination.h"
#include "formats/rtf/RtfStringValueDestinations.h"

#include "components/richedit/model/DocumentModel.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// One level description as read.
struct TdxRtfListLevel {
  // Defined out of line, so a level can start with more than the empty property sets declared
  // below.
  TdxRtfListLevel();
  richedit::ListLevelProperties ListLevelProperties;
  richedit::ParagraphProperties ParagraphProperties;
  richedit::CharacterProperties CharacterProperties;
  // Starts at -1, so a level without a style can be told from one that names style 0.
  int32_t ParagraphStyleIndex = -1;
  // The level text with its length character first, and the placeholder positions.
  std::u16string FText, FNumber;
  std::u16string CreateDisplayFormatString() const;
};

// Unknown is zero and is also the initial type of a TdxRtfNumberingList, so a list whose type was
// never stored stays recognisable.
enum class TdxRtfNumberingListType : uint8_t { Unknown = 0, Hybrid = 1, Simple = 2 };

// Levels are held through shared_ptr because the destination that fills a level keeps its own
// reference; growth of the vector does not disturb a level that is still being read.
struct TdxRtfNumberingList {
  int32_t FID = 0;
  std::vector<std::shared_ptr<TdxRtfListLevel>> FLevels;
  std::u16string FName, FStyleName;
  TdxRtfNumberingListType FNumberingListType = TdxRtfNumberingListType::Unknown;
  int32_t FParentStyleID = 0;
};

// Format and start are overridden independently, hence two flags. FLevel is null until a level is
// assigned, so test it before use.
struct TdxRtfListOverrideLevel {
  std::shared_ptr<TdxRtfListLevel> FLevel;
  bool FOverrideFormat = false, FOverrideStartAt = false;
  // INT32_MIN rather than 0 is the initial value, which keeps a stored start of 0 distinct from
  // one that was never stored.
  int32_t FStartAt = INT32_MIN;
};

// The two ids are separate numbers and both start at 0; do not use one in place of the other when
// looking up a list.
struct TdxRtfNumberingListOverride {
  int32_t FID = 0, FListId = 0;
  std::vector<std::shared_ptr<TdxRtfListOverrideLevel>> FLevels;
};

// What the two tables collected; owned by the importer.
struct TdxRtfListTables {
  // Each list is allocated on its own, so it keeps its address when the vector grows. A raw
  // pointer to an entry, such as a destination's FCurrentList, is good until that entry is
  // removed.
  std::vector<std::unique_ptr<TdxRtfNumberingList>> ListTable;
  std::vector<std::unique_ptr<TdxRtfNumberingListOverride>> ListOverrideTable;
  // There is one flag for each table, so the end of either can be checked against the other,
  // whichever is read first.
  bool ListTableComplete = false, ListOverrideTableComplete = false;
};

// Returns a reference, so what the destinations write through it stays in the importer's tables
// after their groups have closed.
TdxRtfListTables& dxRtfListTables(TdxRtfImporter& importer);

// Works on one list at a time through FCurrentList, which is null until a list is given or
// selected.
class TdxListTableDestination : public TdxRichEditRtfDestinationBase {
 public:
  explicit TdxListTableDestination(TdxRtfImporter& importer, TdxRtfNumberingList* currentList = nullptr)
      : TdxRichEditRtfDestinationBase(importer), FCurrentList(currentList) {}
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  void NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) override;
  // Not owned. It must not outlive the list it points to.
  TdxRtfNumberingList* FCurrentList;

 protected:
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

// Mirrors the list-table destination for overrides: a non-owning pointer names the entry being
// filled and is null at first.
class TdxListOverrideTableDestination : public TdxRichEditRtfDestinationBase {
 public:
  explicit TdxListOverrideTableDestination(TdxRtfImporter& importer, TdxRtfNumberingListOverride* current = nullptr)
      : TdxRichEditRtfDestinationBase(importer), FCurrentOverride(current) {}
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  TdxRtfNumberingListOverride* FCurrentOverride;

 protected:
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

// Shares ownership of the override level with whoever passed it in, so what is written here is
// visible there without a copy back.
class TdxListOverrideLevelDestination : public TdxRichEditRtfDestinationBase {
 public:
  TdxListOverrideLevelDestination(TdxRtfImporter& importer, std::shared_ptr<TdxRtfListOverrideLevel> level)
      : TdxRichEditRtfDestinationBase(importer), FOverrideLevel(std::move(level)) {}
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  std::shared_ptr<TdxRtfListOverrideLevel> FOverrideLevel;

 protected:
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

class TdxListLevelDestination : public TdxRichEditRtfDestinationBase {
 public:
  TdxListLevelDestination(TdxRtfImporter& importer, std::shared_ptr<TdxRtfListLevel> level);
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  // Runs while the formatting set inside the group is still current; anything the level needs from
  // it has to be taken before the state is popped.
  void BeforePopRtfState() override;
  void NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) override;
  std::shared_ptr<TdxRtfListLevel> FLevel;

  // Static because the result depends on the number alone, so it can be called without a
  // destination.
  static richedit::NumberingFormat NumberingFormat(int32_t rtfNumber);

 protected:
  // Control characters inside a level group are dropped.
  void ProcessControlCharCore(char16_t) override {}
  // Its own table only.
  bool ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t parameterValue, bool hasParameter) override;
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

class TdxListLevelTextDestination : public TdxStringValueDestination {
 public:
  using TdxStringValueDestination::TdxStringValueDestination;
  int32_t FLevelTemplateId = 0;
  // Overridden besides CreateEmptyClone because this string destination, unlike the three after
  // it, has a field of its own to consider when it is cloned.
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;

 protected:
  std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() override;
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;
};

class TdxListLevelNumbersDestination : public TdxStringValueDestination {
 public:
  using TdxStringValueDestination::TdxStringValueDestination;

 protected:
  std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() override;
};

// Adds no data to the base. The separate type lets a parent's NestedGroupFinished tell by
// dynamic_cast which string has just been read.
class TdxListNameDestination : public TdxStringValueDestination {
 public:
  using TdxStringValueDestination::TdxStringValueDestination;

 protected:
  std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() override;
};

class TdxListStyleNameDestination : public TdxStringValueDestination {
 public:
  using TdxStringValueDestination::TdxStringValueDestination;

 protected:
  std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() override;
};

// Turns the two tables into model lists; fills the importer's override map.
class TdxRtfListConverter {
 public:
  explicit TdxRtfListConverter(TdxRtfImporter& importer) : FImporter(importer) {}
  // The steps below pass lists by index into the model's collections, not by pointer, so lists
  // already created must not be reordered or removed while a conversion runs.
  void Convert(const TdxRtfListTables& tables);

 private:
  void CreateAbstractNumberingLists(const TdxRtfListTables& tables);
  void CreateStyleNumberingLists(const TdxRtfListTables& tables);
  void LinkNumberingListStyles();
  void CreateOverrideNumberingLists(const TdxRtfListTables& tables);
  void ConvertRtfOverrideToNumbering(richedit::NumberingList& list, const TdxRtfNumberingListOverride& override);
  richedit::ListLevel ConvertLevel(const TdxRtfListLevel& level) const;
  int32_t GetAbstractListIndexById(int32_t id) const;
  int32_t AddNumberingList(int32_t abstractIndex);

  TdxRtfImporter& FImporter;
  // Belongs to the converter rather than to one step, so entries made by one step remain available
  // to the later ones.
  std::map<int32_t, int32_t> FStyleCrossTable;
};

// Copies the start (start) and the rest of the level properties (full).
void dxRtfCopyListLevelProperties(richedit::ListLevelProperties& target, const TdxRtfListLevel& source, bool start,
                                  bool full);
// After a list-table or override-table group: converts once both are read.
void dxRtfListTableFinished(TdxRtfImporter& importer, bool overrideTable);

void dxRtfBuildListTables();
