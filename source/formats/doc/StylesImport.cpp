/*
 * Turns the descriptions of a Word style sheet into styles of the document model. Styles are
 * matched by name, and a mapping from slot number to name connects the file's references with the
 * model's indexes. Import registers the styles with bases first, since a style's character
 * properties build on those of its base, and sets next styles and links in later passes because
 * these may point to any slot. While it runs, lookups search the model by name; at its end the
 * answers are frozen in a cache. Formatting is interned in the model's caches, and the styles hold
 * only indexes into them.
 */
#include "formats/doc/StylesImport.h"

#include "formats/common/Limits.h"
#include "formats/doc/ContentBuilder.h"
#include "formats/doc/DocErrors.h"

#include <deque>

using richedit::CharacterProperties;

namespace {

constexpr int32_t kNoStyle = TdxStyleDescriptionBase::kNoStyle;

// Whether making parent the parent of style would close a chain onto style.
template <class Collection>
bool ClosesCycle(const Collection& styles, int32_t style, int32_t parent) {
  // Walks up from parent. A style proposed as its own parent is caught in the first round, and the
  // depth limit ends the walk on a loop that does not contain style.
  for (int depth = 0; parent >= 0 && parent < styles.Count() && depth < limits::kMaxStyleDepth; ++depth) {
    if (parent == style) return true;
    parent = styles[parent].Parent;
  }
  // A valid parent left over means the limit was reached, and so deep a chain is refused like a
  // cycle.
  return parent >= 0 && parent < styles.Count();
}

template <class Collection>
void SetParent(Collection& styles, int32_t style, int32_t parent) {
  // A refused or missing parent makes the style a root, -1.
  styles[style].Parent = parent >= 0 && !ClosesCycle(styles, style, parent) ? parent : -1;
}

// The model style of a name, created hidden as the description says when there is none.
template <class Style>
int32_t FindOrAdd(richedit::StyleCollection<Style>& styles, const TdxStyleDescriptionBase& description) {
  // A style already in the model under this name is reused and its Hidden flag left alone. Two
  // descriptions of one type and name therefore end up in the same style.
  int32_t index = styles.GetStyleIndexByName(description.FStyleName);
  if (index < 0) {
    Style style;
    style.StyleName = description.FStyleName;
    style.Hidden = description.FHidden;
    index = styles.Add(std::move(style));
  }
  return index;
}

}  // namespace

TdxDocStylesImportHelper::TdxDocStylesImportHelper(TdxDocContentBuilder& builder, richedit::DocumentModel& model)
    : FBuilder(builder), FModel(model) {}

void TdxDocStylesImportHelper::SetDocunentDefaults() {
  // A font number outside the table gives the font manager's fallback name.
  const uint16_t font = FBuilder.StyleSheet().FStylesInformation.FDefaultASCIIFont;
  FModel.DefaultCharacterProperties.SetFontName(FBuilder.FontManager().GetFontName(font));
}

// --- Lookups ------------------------------------------------------------------------------

const std::u16string* TdxDocStylesImportHelper::MappedName(int32_t istd) const {
  // Null covers both a number outside the sheet and an empty slot.
  if (istd < 0 || size_t(istd) >= FStyleMapping.size() || !FStyleMapping[size_t(istd)]) return nullptr;
  return &*FStyleMapping[size_t(istd)];
}

int32_t TdxDocStylesImportHelper::GetStyleIndexCore(int32_t istd, TdxStyleType type) const {
  // GenerateStyleMapping empties the cache, so during import this test fails and the model is
  // searched. Once filled, the cache covers every slot of the sheet.
  if (istd >= 0 && size_t(istd) < FStyleIndexCache.size()) return FStyleIndexCache[size_t(istd)][size_t(type)];
  const std::u16string* name = MappedName(istd);
  // Without a name the answer is style 0, but for lists -1, since index 0 would be a real list
  // style.
  if (!name) return type == TdxStyleType::NumberingList ? -1 : 0;
  switch (type) {
    case TdxStyleType::Paragraph: return FModel.ParagraphStyles.GetStyleIndexByName(*name);
    case TdxStyleType::Character: return FModel.CharacterStyles.GetStyleIndexByName(*name);
    case TdxStyleType::Table: return FModel.TableStyles.GetStyleIndexByName(*name);
    case TdxStyleType::NumberingList: return FModel.NumberingListStyles.GetStyleIndexByName(*name);
  }
  return 0;
}

int32_t TdxDocStylesImportHelper::GetStyleIndex(int32_t istd, TdxStyleType type) const {
  // Guards the four-element cache row against a type value outside the enum.
  if (uint8_t(type) > 3) return 0;
  // A name not found in the collection of this type gives a negative index, which becomes style 0
  // here. GetNumberingStyleIndex leaves it negative so that its caller can tell.
  return std::max(0, GetStyleIndexCore(istd, type));
}

int32_t TdxDocStylesImportHelper::GetNumberingStyleIndex(int32_t istd) const {
  return GetStyleIndexCore(istd, TdxStyleType::NumberingList);
}

CharacterProperties TdxDocStylesImportHelper::GetFormattingInfoCore(int32_t characterStyleIndex) const {
  // Also covers a model with no character styles, where even index 0 is out of range.
  if (characterStyleIndex < 0 || characterStyleIndex >= FModel.CharacterStyles.Count())
    return FModel.DefaultCharacterProperties;
  return FModel.CharacterPropertiesCache[FModel.CharacterStyles[characterStyleIndex].CharacterPropertiesIndex];
}

CharacterProperties TdxDocStylesImportHelper::GetCharacterFormattingInfo(const TdxDocCharacterFormattingInfo& info) const {
  return info.MergeInto(GetFormattingInfoCore(GetStyleIndex(info.FStyleIndex, TdxStyleType::Character)));
}

CharacterProperties TdxDocStylesImportHelper::GetStyleFormattingInfo(int32_t baseIstd, TdxStyleType type) const {
  if (baseIstd == kNoStyle) return FModel.DefaultCharacterProperties;
  // The index is not negative, but it is not checked against the count, so the collection needs at
  // least one style.
  const int32_t base = GetStyleIndex(baseIstd, type);
  const int32_t properties = type == TdxStyleType::Table ? FModel.TableStyles[base].CharacterPropertiesIndex
                                                         : FModel.ParagraphStyles[base].CharacterPropertiesIndex;
  return FModel.CharacterPropertiesCache[properties];
}

int32_t TdxDocStylesImportHelper::InternCharacterProperties(const TdxCharacterInfo& info, const CharacterProperties& start) {
  CharacterProperties merged = info.FFormattingInfo.MergeInto(start);
  // The merged values are complete, inherited ones included; the use mask records which of them
  // this style sets itself. It has to be set before interning, as it is part of what is stored.
  merged.use = info.FFormattingOptions;
  return FModel.CharacterPropertiesCache.Intern(merged);
}

void TdxDocStylesImportHelper::SetParagraphProperties(const TdxParagraphInfo& info, int32_t& properties, int32_t& tabs) {
  properties = FModel.ParagraphPropertiesCache.Intern(info.FFormattingInfo);
  tabs = FModel.TabsCache.Intern(info.FTabInfo);
}

int32_t TdxDocStylesImportHelper::ParentOf(const TdxStyleDescriptionBase& style, TdxStyleType type) const {
  // No base is a normal root style, while a base that names an empty slot or one outside the sheet
  // makes the file invalid.
  if (style.FBaseStyleIndex == kNoStyle) return -1;
  if (!MappedName(style.FBaseStyleIndex)) ThrowInvalidDocFile();
  // Finds the parent by name, so the base must already be registered. A base of another type is
  // usually not found in this collection, and SetParent then leaves the style without a parent.
  return GetStyleIndexCore(style.FBaseStyleIndex, type);
}

TdxDocPropertyContainer& TdxDocStylesImportHelper::ContainerFrom(
    std::initializer_list<const std::vector<uint8_t>*> grpprls) {
  ByteReader* data = FBuilder.DataStreamReader();
  // The list must not be empty: its first element creates the container and the rest are applied
  // to it in the order given.
  auto grpprl = grpprls.begin();
  TdxDocPropertyContainer& container =
      *FBuilder.KeepContainer(CreateDocPropertyContainerFromGrpprl(**grpprl, FBuilder.Factory(), data));
  for (++grpprl; grpprl != grpprls.end(); ++grpprl) UpdateDocPropertyContainerFromGrpprl(**grpprl, container, data);
  // Runs after all property lists, because any of them may change the font index. It also advances
  // the font manager's state, so each container should pass through here once.
  FBuilder.FontManager().SetFontName(container);
  return container;
}

// --- Import -------------------------------------------------------------------------------

std::vector<size_t> TdxDocStylesImportHelper::SortByBaseStyles(const TdxDocStyleSheet& sheet) {
  const auto& slots = sheet.FStyles;
  // A slot depends on the slot its base names (itself included); empty slots depend on nothing.
  std::vector<int64_t> dependency(slots.size(), -1);
  std::vector<std::vector<size_t>> dependents(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    // Empty slots keep -1 and so enter the order as well; the caller skips them.
    if (!slots[i]) continue;
    const int32_t base = slots[i]->FBaseStyleIndex;
    if (base >= 0 && size_t(base) < slots.size() && slots[size_t(base)]) {
      dependency[i] = base;
      dependents[size_t(base)].push_back(i);
    }
  }
  // Slots without a base go first, and each one taken releases those built on it. With slot 1
  // based on 2 and slot 2 on 0, the order is 0, 2, 1.
  std::vector<size_t> order;
  std::deque<size_t> ready;
  for (size_t i = 0; i < slots.size(); ++i)
    if (dependency[i] < 0) ready.push_back(i);
  // A slot has at most one base, so it is queued once, when that base is taken, and no counter is
  // needed. Slots in a cycle, or built on one, are not reached and stay out of the order.
  while (!ready.empty()) {
    const size_t slot = ready.front();
    ready.pop_front();
    order.push_back(slot);
    for (size_t dependent : dependents[slot])
      if (dependent != slot) ready.push_back(dependent);
  }
  return order;
}

void TdxDocStylesImportHelper::InitializeStyles() {
  // Must come first: ParentOf needs the names, and the old cache has to be gone before any lookup.
  GenerateStyleMapping();
  // Runs before registration so that links already in the model do not mix with those made from
  // the sheet.
  DeleteStyleLinks();
  const TdxDocStyleSheet& sheet = FBuilder.StyleSheet();
  std::vector<size_t> order = SortByBaseStyles(sheet);
  // Happens when the sheet is empty or every slot hangs on a cycle; slot order is then used, and
  // ClosesCycle keeps the parents free of loops.
  if (order.empty())
    for (size_t i = 0; i < sheet.FStyles.size(); ++i) order.push_back(i);
  for (size_t slot : order)
    if (const TdxStyleDescriptionBase* style = sheet.Style(int32_t(slot))) RegisterStyle(*style);
  // These three passes look styles up by name and so need the registration loop to be finished.
  UpdateDefaultFontSize();
  SetNextParagraphStyles();
  CreateStyleLinks();
  // The styles are all in: the answers of the lookups stay as they are now.
  std::vector<std::array<int32_t, 4>> cache(FStyleMapping.size());
  // Filled in a local first: GetStyleIndexCore answers from FStyleIndexCache as soon as that has
  // entries, and would return the zeros of a half-built table.
  for (size_t istd = 0; istd < FStyleMapping.size(); ++istd)
    for (size_t type = 0; type < 4; ++type) cache[istd][type] = GetStyleIndexCore(int32_t(istd), TdxStyleType(type));
  FStyleIndexCache = std::move(cache);
}

void TdxDocStylesImportHelper::GenerateStyleMapping() {
  const TdxDocStyleSheet& sheet = FBuilder.StyleSheet();
  FStyleMapping.assign(sheet.FStyles.size(), std::nullopt);
  FStyleIndexCache.clear();
  FDefaultStyleName.clear();
  // Stays empty when slot 0 is vacant or not a paragraph style, and UpdateDefaultFontSize then
  // does nothing.
  if (const TdxStyleDescriptionBase* first = sheet.Style(0); first && first->FStyleType == TdxStyleType::Paragraph)
    FDefaultStyleName = first->FStyleName;
  for (const auto& style : sheet.FStyles)
    if (style) FStyleMapping[size_t(style->FStyleIndex)] = style->FStyleName;
}

void TdxDocStylesImportHelper::DeleteStyleLinks() {
  for (richedit::CharacterStyle& style : FModel.CharacterStyles.Items) {
    // Both ends are cleared, so no paragraph style keeps pointing at a character style that has
    // dropped it.
    if (style.LinkedStyle >= 0 && style.LinkedStyle < FModel.ParagraphStyles.Count())
      FModel.ParagraphStyles[style.LinkedStyle].LinkedStyle = -1;
    style.LinkedStyle = -1;
  }
}

void TdxDocStylesImportHelper::RegisterStyle(const TdxStyleDescriptionBase& style) {
  switch (style.FStyleType) {
    case TdxStyleType::Paragraph: AddParagraphStyle(style); break;
    case TdxStyleType::Character: AddCharacterStyle(style); break;
    case TdxStyleType::Table: AddTableStyle(style); break;
    case TdxStyleType::NumberingList: AddListStyle(style); break;
  }
}

void TdxDocStylesImportHelper::AddParagraphStyle(const TdxStyleDescriptionBase& description) {
  // Finds or creates the style before its parent is set, because the cycle check works on indexes
  // in the collection.
  const int32_t index = FindOrAdd(FModel.ParagraphStyles, description);
  SetParent(FModel.ParagraphStyles, index, ParentOf(description, TdxStyleType::Paragraph));
  richedit::ParagraphStyle& style = FModel.ParagraphStyles[index];
  style.Primary = description.FQFormat;
  SetParagraphStyleProperties(description, style);
}

void TdxDocStylesImportHelper::SetParagraphStyleProperties(const TdxStyleDescriptionBase& description,
                                                           richedit::ParagraphStyle& style) {
  // Both blocks go into one container, the paragraph's first, so the character block is applied on
  // top.
  TdxDocPropertyContainer& container = ContainerFrom({&description.FParagraphUPX, &description.FCharacterUPX});
  // Slots 1 to 9 are Word's built-in headings, so the slot number serves as outline level: slot 3
  // gets level 3, replacing whatever the property list gave.
  if (container.FParagraphInfo && description.FStyleIndex >= 1 && description.FStyleIndex <= 9)
    container.FParagraphInfo->FFormattingInfo.SetOutlineLevel(description.FStyleIndex);
  // Starts from the base style's finished properties, which is why SortByBaseStyles puts the base
  // first.
  if (container.FCharacterInfo)
    style.CharacterPropertiesIndex = InternCharacterProperties(
        *container.FCharacterInfo, GetStyleFormattingInfo(description.FBaseStyleIndex, TdxStyleType::Paragraph));
  if (container.FParagraphInfo) {
    SetParagraphProperties(*container.FParagraphInfo, style.ParagraphPropertiesIndex, style.TabsIndex);
    ProcessParagraphListInfoIndex(container, style);
  }
  // Where the model does not allow paragraph frames, the frame is dropped and the flag stays as it
  // was.
  if (container.FFrameInfo && FModel.DocumentCapabilities.ParagraphFramesAllowed) {
    FIsContainsParagraphFrame = true;
    style.FrameIndex = FModel.FramePropertiesCache.Intern(container.FFrameInfo->FFormattingInfo);
  }
}

void TdxDocStylesImportHelper::ProcessParagraphListInfoIndex(const TdxDocPropertyContainer& container,
                                                             richedit::ParagraphStyle& style) const {
  const TdxParagraphInfo& info = *container.FParagraphInfo;
  // List levels run from 0 to 8; anything higher falls back to 0.
  style.ListLevelIndex = info.FListLevel <= 8 ? info.FListLevel : 0;
  // The file counts lists from 1: 3 selects model list 2. Zero is stored as -2, and a number below
  // zero or past the last list leaves the style's list index as it was.
  const int32_t ilfo = info.FListInfoIndex;
  if (ilfo == 0)
    style.NumberingListIndex = -2;
  else if (ilfo >= 1 && ilfo <= int32_t(FModel.NumberingLists.size()))
    style.NumberingListIndex = ilfo - 1;
}

void TdxDocStylesImportHelper::AddCharacterStyle(const TdxStyleDescriptionBase& description) {
  const int32_t index = FindOrAdd(FModel.CharacterStyles, description);
  SetParent(FModel.CharacterStyles, index, ParentOf(description, TdxStyleType::Character));
  richedit::CharacterStyle& style = FModel.CharacterStyles[index];
  style.Primary = description.FQFormat;
  TdxDocPropertyContainer& container = ContainerFrom({&description.FCharacterUPX});
  // With no character info the style keeps the properties index it already has.
  if (!container.FCharacterInfo) return;
  // Without a base, the lookup yields character style 0 and merging starts from its properties,
  // whereas GetStyleFormattingInfo starts from the model defaults.
  style.CharacterPropertiesIndex = InternCharacterProperties(
      *container.FCharacterInfo, GetFormattingInfoCore(GetStyleIndex(description.FBaseStyleIndex, TdxStyleType::Character)));
}

void TdxDocStylesImportHelper::AddTableStyle(const TdxStyleDescriptionBase& description) {
  const int32_t index = FindOrAdd(FModel.TableStyles, description);
  SetParent(FModel.TableStyles, index, ParentOf(description, TdxStyleType::Table));
  richedit::TableStyle& style = FModel.TableStyles[index];
  style.Primary = description.FQFormat;
  // The table block comes last here, although it is stored first in the file, so it is applied
  // over the other two.
  TdxDocPropertyContainer& container =
      ContainerFrom({&description.FCharacterUPX, &description.FParagraphUPX, &description.FTableUPX});
  if (container.FCharacterInfo)
    style.CharacterPropertiesIndex = InternCharacterProperties(
        *container.FCharacterInfo, GetStyleFormattingInfo(description.FBaseStyleIndex, TdxStyleType::Table));
  if (container.FParagraphInfo)
    SetParagraphProperties(*container.FParagraphInfo, style.ParagraphPropertiesIndex, style.TabsIndex);
  // Each part is optional; an absent one leaves the style's index for it unchanged.
  if (container.FTableInfo)
    style.TablePropertiesIndex = FModel.TablePropertiesCache.Intern(container.FTableInfo->FTableProperties);
  if (container.FTableRowInfo)
    style.RowPropertiesIndex = FModel.TableRowPropertiesCache.Intern(container.FTableRowInfo->FTableRowProperties);
  if (container.FTableCellInfo)
    style.CellPropertiesIndex = FModel.TableCellPropertiesCache.Intern(container.FTableCellInfo->FTableCellProperties);
}

void TdxDocStylesImportHelper::AddListStyle(const TdxStyleDescriptionBase& description) {
  // The container is built before any style is created, because only its list number tells whether
  // there is something to add.
  TdxDocPropertyContainer& container = ContainerFrom({&description.FParagraphUPX});
  if (!container.FParagraphInfo) return;
  const int32_t ilfo = container.FParagraphInfo->FListInfoIndex;
  // A list style that points at no existing list is not added, so a later lookup of its slot gives
  // -1 unless the model already has that name. The upper bound is inclusive because the number
  // counts from 1.
  if (ilfo < 1 || ilfo > int32_t(FModel.NumberingLists.size())) return;
  const int32_t index = FindOrAdd(FModel.NumberingListStyles, description);
  richedit::NumberingListStyle& style = FModel.NumberingListStyles[index];
  style.NumberingListIndex = ilfo - 1;
  style.Primary = description.FQFormat;
}

void TdxDocStylesImportHelper::UpdateDefaultFontSize() {
  if (FDefaultStyleName.empty()) return;
  const int32_t index = FModel.ParagraphStyles.GetStyleIndexByName(FDefaultStyleName);
  if (index < 0) return;
  richedit::ParagraphStyle& style = FModel.ParagraphStyles[index];
  // Works on a copy, since the cached entry may be in use by other styles; the changed copy is
  // interned under its own index.
  CharacterProperties properties = FModel.CharacterPropertiesCache[style.CharacterPropertiesIndex];
  // A size the style sets itself is kept.
  if (properties.UseDoubleFontSize()) return;
  // The value is twice the point size, so 20 means 10 points.
  properties.SetDoubleFontSize(20);
  style.CharacterPropertiesIndex = FModel.CharacterPropertiesCache.Intern(properties);
}

void TdxDocStylesImportHelper::SetNextParagraphStyles() {
  for (const auto& description : FBuilder.StyleSheet().FStyles) {
    if (!description || description->FStyleType != TdxStyleType::Paragraph) continue;
    // Skips styles that name no successor or an empty slot, leaving the model's value in place.
    if (description->FNextStyleIndex == kNoStyle || !MappedName(description->FNextStyleIndex)) continue;
    const int32_t style = FModel.ParagraphStyles.GetStyleIndexByName(description->FStyleName);
    // The successor is searched among paragraph styles only; a slot of another type can give a
    // negative index, which is stored as it is.
    const int32_t next = FModel.ParagraphStyles.GetStyleIndexByName(*MappedName(description->FNextStyleIndex));
    if (style >= 0) FModel.ParagraphStyles[style].NextParagraphStyle = next;
  }
}

void TdxDocStylesImportHelper::CreateStyleLinks() {
  for (const auto& description : FBuilder.StyleSheet().FStyles) {
    // Zero means no link, so slot 0 cannot be the target of one. Read fills this field for types
    // other than character, so in a sheet read from a file the links come from the paragraph side.
    if (!description || description->FLinkedStyleIndex == 0) continue;
    const std::u16string* linked = MappedName(description->FLinkedStyleIndex);
    if (!linked) continue;
    // Both stay -1 for table and list styles, which therefore link to nothing.
    int32_t paragraph = -1, character = -1;
    if (description->FStyleType == TdxStyleType::Paragraph) {
      paragraph = FModel.ParagraphStyles.GetStyleIndexByName(description->FStyleName);
      // The type of the linked slot is not checked; its name simply has to exist among the
      // character styles.
      character = FModel.CharacterStyles.GetStyleIndexByName(*linked);
    } else if (description->FStyleType == TdxStyleType::Character) {
      character = FModel.CharacterStyles.GetStyleIndexByName(description->FStyleName);
      paragraph = FModel.ParagraphStyles.GetStyleIndexByName(*linked);
    }
    // A link needs both ends, so a half that was not found leaves the two styles unlinked.
    if (paragraph >= 0 && character >= 0) FModel.LinkStyles(paragraph, character);
  }
}
