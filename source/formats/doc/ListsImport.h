// Turns the list definitions and overrides into the model's abstract
// numbering lists and list instances, and links lists to list styles.
#pragma once

#include "components/richedit/model/DocumentModel.h"

#include <map>

class TdxDocContentBuilder;
class TdxDocListLevel;
class TdxDocListData;
class TdxDocListOverrideFormat;
class TdxDocListOverrideLevelInformation;
class TdxDocStylesImportHelper;

class TdxDocListsImportHelper {
 public:
  // Paragraphs and styles address list instances 1 to 2046 (2047 means none):
  // definitions and instances beyond this many are never used and not made.
  static constexpr size_t kMaxLists = 2047;
  TdxDocListsImportHelper(TdxDocContentBuilder& builder, richedit::DocumentModel& model);
  // One abstract list per list identifier; the first definition of an identifier wins.
  void InitializeAbstractLists();
  // One list instance per override, so that instance ilfo - 1 is override
  // ilfo; an override whose definition is missing gets a default simple list.
  void InitializeLists();
  void LinkNumberingListStyles(const TdxDocStylesImportHelper& styles);

 private:
  void CreateAbstractList(const TdxDocListData& data);
  void CreateList(const TdxDocListOverrideFormat& format, const TdxDocListOverrideLevelInformation& levels);
  void InitializeListLevel(richedit::ListLevel& level, const TdxDocListLevel& docLevel, int32_t levelIndex);
  void SetListLevelFormatting(richedit::ListLevel& level, const TdxDocListLevel& docLevel);
  void SetListLevelProperties(richedit::ListLevel& level, const TdxDocListLevel& docLevel, int32_t levelIndex);

  TdxDocContentBuilder& FBuilder;
  richedit::DocumentModel& FModel;
  std::map<int32_t, int32_t> FAbstractListMapping;  // lsid -> abstract list
};
