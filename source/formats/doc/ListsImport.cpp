/*
 * Builds the model's numbering lists from the list tables that were read. InitializeAbstractLists
 * turns definitions into abstract lists and records the index of each by list identifier.
 * InitializeLists then looks up that mapping to create one numbering list per override, so it has
 * to run second. Levels of definitions and replacing levels of overrides go through the same
 * InitializeListLevel. LinkNumberingListStyles comes last, as it needs both the abstract lists and
 * the imported styles.
 */
#include "formats/doc/ListsImport.h"

#include "formats/doc/ContentBuilder.h"
#include "formats/doc/StylesImport.h"

TdxDocListsImportHelper::TdxDocListsImportHelper(TdxDocContentBuilder& builder, richedit::DocumentModel& model)
    : FBuilder(builder), FModel(model) {}

void TdxDocListsImportHelper::InitializeAbstractLists() {
  FAbstractListMapping.clear();
  const auto& lists = FBuilder.ListFormatInfo().FListData;
  for (size_t i = 0; i < lists.size() && i < kMaxLists; ++i) CreateAbstractList(*lists[i]);
}

void TdxDocListsImportHelper::CreateAbstractList(const TdxDocListData& data) {
  const int32_t lsid = data.FListFormatting.FListIdentifier;
  // The first definition with an identifier wins and later duplicates are dropped.
  if (FAbstractListMapping.count(lsid)) return;
  // The index is taken before the list is appended, so it is the position the list will get.
  // Nothing may be added to the abstract lists between here and the append at the end.
  FAbstractListMapping[lsid] = int32_t(FModel.AbstractNumberingLists.size());
  richedit::AbstractNumberingList list;
  list.Id = lsid;
  // A simple list has one level, and the remaining levels keep the model's defaults.
  for (size_t i = 0; i < data.FLevelsFormatting.size() && i < size_t(richedit::kListLevelCount); ++i)
    InitializeListLevel(list.Levels[i], *data.FLevelsFormatting[i], int32_t(i));
  FModel.AbstractNumberingLists.push_back(std::move(list));
}

void TdxDocListsImportHelper::InitializeListLevel(richedit::ListLevel& level, const TdxDocListLevel& docLevel,
                                                  int32_t levelIndex) {
  // Both steps write to the same level properties. The second sets single values and does not
  // replace the object, so the bullet resize flag from the first one survives.
  SetListLevelFormatting(level, docLevel);
  SetListLevelProperties(level, docLevel, levelIndex);
}

void TdxDocListsImportHelper::SetListLevelFormatting(richedit::ListLevel& level, const TdxDocListLevel& docLevel) {
  ByteReader* data = FBuilder.DataStreamReader();
  const std::unique_ptr<TdxDocPropertyContainer> levelContainer =
      CreateDocPropertyContainerFromGrpprl(docLevel.FCharacterUPX, FBuilder.Factory(), data);
  TdxDocPropertyContainer& container = *levelContainer;
  // Paragraph properties are added to the container that already holds the character ones. The
  // container lives only for this call, and the level keeps indexes into the model's caches.
  UpdateDocPropertyContainerFromGrpprl(docLevel.FParagraphUPX, container, data);
  FBuilder.FontManager().SetFontName(container);
  if (const TdxCharacterInfo* character = container.FCharacterInfo.get()) {
    richedit::CharacterProperties properties = character->FFormattingInfo.MergeInto(FModel.DefaultCharacterProperties);
    // The merged properties hold a value for every setting, and this mask tells which of them the
    // level itself specifies.
    properties.use = character->FFormattingOptions;
    level.CharacterPropertiesIndex = FModel.CharacterPropertiesCache.Intern(properties);
    level.ListLevelProperties.SetSuppressBulletResize(character->FPictureBulletInformation.FSuppressBulletResize);
  }
  if (const TdxParagraphInfo* paragraph = container.FParagraphInfo.get()) {
    level.ParagraphPropertiesIndex = FModel.ParagraphPropertiesCache.Intern(paragraph->FFormattingInfo);
    if (!paragraph->FTabInfo.Empty()) level.TabsIndex = FModel.TabsCache.Intern(paragraph->FTabInfo);
  }
}

void TdxDocListsImportHelper::SetListLevelProperties(richedit::ListLevel& level, const TdxDocListLevel& docLevel,
                                                     int32_t levelIndex) {
  const TdxDocListLevelProperties& p = docLevel.FListLevelProperties;
  richedit::ListLevelProperties& target = level.ListLevelProperties;
  target.SetAlignment(p.FAlignment);
  target.SetConvertPreviousLevelNumberingToDecimal(p.FConvertPreviousLevelNumberingToDecimal);
  target.SetDisplayFormatString(docLevel.GetDisplayFormatString());
  target.SetFormat(p.FNumberingFormat);
  target.SetLegacy(p.FLegacy);
  target.SetLegacyIndent(p.FLegacyIndent);
  target.SetLegacySpace(p.FLegacySpace);
  target.SetSeparator(p.FSeparator);
  target.SetStart(p.FStart);
  // The file stores an absolute limit while the model wants a distance. At level index 3 a limit
  // of 1 gives 2, and without the flag the value is 0.
  target.SetRelativeRestartLevel(p.FRestartAfterLevelLimit ? levelIndex - p.FRestartLevelLimit : 0);
  if (p.FBulletedList) {
    // Replaces the format set above, so the bullet flag has the last word.
    target.SetFormat(richedit::NumberingFormat::Bullet);
    target.SetTemplateCode(FModel.GenerateNewTemplateCode());
  }
}

void TdxDocListsImportHelper::InitializeLists() {
  const TdxDocListOverrideFormatInformation& overrides = FBuilder.ListFormatOverrideInfo();
  for (size_t i = 0; i < overrides.FFormatOverride.size() && i < overrides.FFormatOverrideData.size() && i < kMaxLists; ++i)
    CreateList(overrides.FFormatOverride[i], *overrides.FFormatOverrideData[i]);
}

void TdxDocListsImportHelper::CreateList(const TdxDocListOverrideFormat& format,
                                         const TdxDocListOverrideLevelInformation& levels) {
  auto mapped = FAbstractListMapping.find(format.FListIdentifier);
  if (mapped == FAbstractListMapping.end()) {
    // The instance keeps its slot, so that later overrides keep their indexes.
    FModel.InsertDefaultSimpleNumberingList();
    return;
  }
  richedit::NumberingList list;
  list.AbstractNumberingListIndex = mapped->second;
  // Identifiers count from 1, so the first list in an empty model gets 1. The default list
  // inserted above for an unknown identifier is meant to take up a position too.
  list.Id = int32_t(FModel.NumberingLists.size()) + 1;
  for (size_t i = 0; i < format.FLevelsCount && i < levels.FLevelFormatOverrideData.size(); ++i) {
    const TdxDocListOverrideLevelFormat& levelOverride = *levels.FLevelFormatOverrideData[i];
    // The level number comes from four bits and can reach 15, so it is checked before it is used
    // as an index.
    if (levelOverride.FOverriddenLevel >= richedit::kListLevelCount) continue;
    richedit::NumberingListLevel& slot = list.Levels[levelOverride.FOverriddenLevel];
    if (levelOverride.FOverrideFormatting && levelOverride.FOverrideLevelFormatting) {
      slot.IsOverride = true;
      slot.Level = richedit::ListLevel{};
      InitializeListLevel(slot.Level, *levelOverride.FOverrideLevelFormatting, levelOverride.FOverriddenLevel);
      slot.OverrideStart = levelOverride.FOverrideStart;
      // The start comes from the replacing level, and FStartAt is ignored in this case.
      slot.NewStart = slot.Level.ListLevelProperties.Start;
    } else if (levelOverride.FOverrideStart) {
      // Only the start changes here. The slot is not marked as an override and its level is left
      // alone.
      slot.OverrideStart = true;
      slot.NewStart = levelOverride.FStartAt;
    }
  }
  FModel.NumberingLists.push_back(std::move(list));
}

void TdxDocListsImportHelper::LinkNumberingListStyles(const TdxDocStylesImportHelper& styles) {
  for (const TdxListStylesRecordItem& item : FBuilder.DocFileRecords().FListStyles) {
    // FListIndex is used directly as a position in the model's abstract lists. Items whose list or
    // style cannot be found are skipped.
    if (item.FListIndex < 0 || item.FListIndex >= int32_t(FModel.AbstractNumberingLists.size())) continue;
    const int32_t style = styles.GetNumberingStyleIndex(item.FStyleIndex);
    if (style < 0 || style >= FModel.NumberingListStyles.Count()) continue;
    richedit::AbstractNumberingList& list = FModel.AbstractNumberingLists[size_t(item.FListIndex)];
    // The list that defines the style is linked to it, while other lists merely refer to it.
    if (item.FStyleDefinition)
      list.StyleLinkIndex = style;
    else
      list.NumberingStyleReferenceIndex = style;
  }
}
