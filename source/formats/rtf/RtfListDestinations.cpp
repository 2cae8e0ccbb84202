/*
 * Reads the RTF list table and list override table and turns them into the model's abstract
 * numbering lists, numbering lists and numbering list styles. Keyword handlers look up the current
 * destination and write into the intermediate records held by the importer's ListTables. Nested
 * groups for levels, level texts, level numbers and names collect their own values, which the
 * enclosing destination takes over when the group finishes. Conversion waits until both tables
 * have been reported finished, because overrides refer to lists by id. Its passes then run in a
 * fixed order, each relying on indexes set by the ones before.
 */
#include "formats/rtf/RtfListDestinations.h"

#include "formats/containers/richtext/ListLevelFormat.h"
#include "formats/rtf/RtfImporter.h"
#include "formats/rtf/RtfTextDestination.h"

#include <algorithm>

using namespace richedit;

namespace {

// Gives null when the current destination is of another type. Handlers test for that, so a keyword
// met in the wrong place is ignored.
template <class Destination>
Destination* Current(TdxRtfImporter& importer) {
  return dynamic_cast<Destination*>(&importer.Destination());
}

// Serves keywords that open a group of their own: the new destination replaces the current one,
// and the keyword's number is not used.
template <class Destination>
void DestinationHandler(TdxRtfImporter& importer, int32_t, bool) {
  importer.SetDestination(std::make_shared<Destination>(importer));
}

// The pointer is borrowed from the current destination, so use it within the handler and do not
// keep it.
TdxRtfListLevel* CurrentLevel(TdxRtfImporter& importer) {
  auto* d = Current<TdxListLevelDestination>(importer);
  return d ? d->FLevel.get() : nullptr;
}

ListLevelProperties* LevelProperties(TdxRtfImporter& importer) {
  TdxRtfListLevel* level = CurrentLevel(importer);
  return level ? &level->ListLevelProperties : nullptr;
}

int32_t Twips(TdxRtfImporter& importer, int32_t value) { return importer.UnitConverter().TwipsToModelUnits(value); }

// Numbers from this count upwards leave a level's format as it was, except kRtfNoNumberFormat,
// which is tested first.
constexpr int32_t kRtfNumberingFormatCount = 66;
constexpr int32_t kRtfNoNumberFormat = 255;

const TdxKeywordTranslatorTable& ListTableKeywordTable() {
  // Built once, on the first call, and shared by all importers afterwards. The handlers therefore
  // capture nothing and reach their state through the importer argument.
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    t.Add("list", [](TdxRtfImporter& i, int32_t, bool) {
      auto* d = Current<TdxListTableDestination>(i);
      if (!d) return;
      // ListTable owns the list and FCurrentList only points to it. The pointer survives later
      // lists being added, since growing the vector moves the unique_ptrs and not the lists
      // themselves.
      auto& lists = dxRtfListTables(i).ListTable;
      lists.push_back(std::make_unique<TdxRtfNumberingList>());
      d->FCurrentList = lists.back().get();
    });
    t.Add("listid", [](TdxRtfImporter& i, int32_t v, bool h) {
      auto* d = Current<TdxListTableDestination>(i);
      if (h && d && d->FCurrentList) d->FCurrentList->FID = v;
    });
    t.Add("listtemplateid", [](TdxRtfImporter&, int32_t, bool) {});
    t.Add("liststyleid", [](TdxRtfImporter& i, int32_t v, bool h) {
      auto* d = Current<TdxListTableDestination>(i);
      if (h && d && d->FCurrentList) d->FCurrentList->FParentStyleID = v;
    });
    t.Add("liststylename", DestinationHandler<TdxListStyleNameDestination>);
    t.Add("listname", DestinationHandler<TdxListNameDestination>);
    // Marking the type is enough to make CreateAbstractNumberingLists give the list a template
    // code, even when none of its levels carries one.
    t.Add("listhybrid", [](TdxRtfImporter& i, int32_t, bool) {
      auto* d = Current<TdxListTableDestination>(i);
      if (d && d->FCurrentList) d->FCurrentList->FNumberingListType = TdxRtfNumberingListType::Hybrid;
    });
    t.Add("listrestarthdn", [](TdxRtfImporter&, int32_t, bool) {});
    t.Add("listsimple", [](TdxRtfImporter&, int32_t, bool) {});
    t.Add("listlevel", [](TdxRtfImporter& i, int32_t, bool) {
      // The level later takes its character properties from the current position. Clearing the use
      // flags first keeps formatting inherited from the surrounding group from counting as set by
      // the level.
      i.Position().CharacterFormatting.ResetAllUse();
      // The level is not yet part of the list; TdxListTableDestination::NestedGroupFinished adds
      // it once the group has been read.
      i.SetDestination(std::make_shared<TdxListLevelDestination>(i, std::make_shared<TdxRtfListLevel>()));
    });
    return t;
  }();
  return table;
}

const TdxKeywordTranslatorTable& ListOverrideTableKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    t.Add("listoverride", [](TdxRtfImporter& i, int32_t, bool) {
      auto* d = Current<TdxListOverrideTableDestination>(i);
      if (!d) return;
      auto& overrides = dxRtfListTables(i).ListOverrideTable;
      overrides.push_back(std::make_unique<TdxRtfNumberingListOverride>());
      d->FCurrentOverride = overrides.back().get();
    });
    t.Add("listid", [](TdxRtfImporter& i, int32_t v, bool h) {
      auto* d = Current<TdxListOverrideTableDestination>(i);
      if (h && d && d->FCurrentOverride) d->FCurrentOverride->FListId = v;
    });
    t.Add("listoverridecount", [](TdxRtfImporter&, int32_t, bool) {});
    t.Add("ls", [](TdxRtfImporter& i, int32_t v, bool h) {
      auto* d = Current<TdxListOverrideTableDestination>(i);
      if (h && d && d->FCurrentOverride) d->FCurrentOverride->FID = v;
    });
    // The override and the destination share one level object, so keywords read later in the group
    // reach the stored level directly. Without a current override, or past the ninth level, the
    // destination still gets an object to fill, which is then simply not kept.
    t.Add("lfolevel", [](TdxRtfImporter& i, int32_t, bool) {
      auto* d = Current<TdxListOverrideTableDestination>(i);
      auto level = std::make_shared<TdxRtfListOverrideLevel>();
      // Levels beyond the ninth have no model level to act on.
      if (d && d->FCurrentOverride && d->FCurrentOverride->FLevels.size() < size_t(kListLevelCount))
        d->FCurrentOverride->FLevels.push_back(level);
      i.SetDestination(std::make_shared<TdxListOverrideLevelDestination>(i, level));
    });
    return t;
  }();
  return table;
}

TdxRtfListOverrideLevel* CurrentOverrideLevel(TdxRtfImporter& importer) {
  auto* d = Current<TdxListOverrideLevelDestination>(importer);
  return d ? d->FOverrideLevel.get() : nullptr;
}

const TdxKeywordTranslatorTable& ListOverrideLevelKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    // The presence of the keyword sets the flag; a number after it is not looked at.
    t.Add("listoverrideformat", [](TdxRtfImporter& i, int32_t, bool) {
      if (auto* l = CurrentOverrideLevel(i)) l->FOverrideFormat = true;
    });
    t.Add("listoverridestartat", [](TdxRtfImporter& i, int32_t, bool) {
      if (auto* l = CurrentOverrideLevel(i)) l->FOverrideStartAt = true;
    });
    // This number counts when the override only restarts the level. If a full level description
    // replaces the format, the start comes from the levelstartat inside that nested listlevel
    // group, which ListLevelKeywordTable handles.
    t.Add("levelstartat", [](TdxRtfImporter& i, int32_t v, bool h) {
      if (auto* l = CurrentOverrideLevel(i); l && h) l->FStartAt = v;
    });
    t.Add("listlevel", [](TdxRtfImporter& i, int32_t, bool) {
      TdxRtfListOverrideLevel* l = CurrentOverrideLevel(i);
      auto level = std::make_shared<TdxRtfListLevel>();
      // Attached before its content is read. The shared pointer lets the destination fill the
      // level afterwards, up to BeforePopRtfState.
      if (l) l->FLevel = level;
      i.SetDestination(std::make_shared<TdxListLevelDestination>(i, level));
    });
    return t;
  }();
  return table;
}

// Applies the change only inside a level and only when the keyword came with a number, so a bare
// keyword leaves the property at its earlier value.
template <class Apply>
void WithParameter(TdxRtfImporter& importer, bool hasParameter, Apply&& apply) {
  if (ListLevelProperties* p = LevelProperties(importer); p && hasParameter) apply(*p);
}

const TdxKeywordTranslatorTable& ListLevelKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    using L = ListLevelProperties;
    TdxKeywordTranslatorTable t;
    t.Add("levelstartat", [](TdxRtfImporter& i, int32_t v, bool h) { WithParameter(i, h, [&](L& p) { p.SetStart(v); }); });
    t.Add("lvltentative", [](TdxRtfImporter&, int32_t, bool) {});
    // 255 is the format's own "no number" (LibreOffice's outline levels without numbers).
    auto format = [](TdxRtfImporter& i, int32_t v, bool h) {
      // The check for 255 must come first, as that number lies outside the accepted range of 0 to
      // 65. For example, 23 sets Bullet, 60 is accepted but has no case in NumberingFormat and
      // sets None, and 70 changes nothing.
      if (v == kRtfNoNumberFormat)
        WithParameter(i, h, [&](L& p) { p.SetFormat(NumberingFormat::None); });
      else if (v >= 0 && v < kRtfNumberingFormatCount)
        WithParameter(i, h, [&](L& p) { p.SetFormat(TdxListLevelDestination::NumberingFormat(v)); });
    };
    // Both keywords write the same property, so when a level has both, the later accepted one
    // wins.
    t.Add("levelnfc", format);
    t.Add("levelnfcn", format);
    // Left, centre and right are the only alignments a number has.
    auto alignment = [](TdxRtfImporter& i, int32_t v, bool h) {
      // The range check also guards the cast, which relies on the enumeration's values 0, 1 and 2
      // being in RTF's order.
      if (v >= 0 && v <= 2) WithParameter(i, h, [&](L& p) { p.SetAlignment(ListNumberAlignment(v)); });
    };
    t.Add("leveljc", alignment);
    t.Add("leveljcn", alignment);
    // A switch keyword: "levelold" alone or with a nonzero number turns legacy on, and "levelold0"
    // turns it off.
    t.Add("levelold", [](TdxRtfImporter& i, int32_t v, bool h) {
      if (L* p = LevelProperties(i)) p->SetLegacy(!h || v != 0);
    });
    t.Add("levelprev", [](TdxRtfImporter&, int32_t, bool) {});
    t.Add("levelprevspace", [](TdxRtfImporter&, int32_t, bool) {});
    // Legacy indent and space are stored whether or not the level is legacy, but
    // dxRtfCopyListLevelProperties passes them on only when Legacy is set.
    t.Add("levelindent", [](TdxRtfImporter& i, int32_t v, bool h) {
      WithParameter(i, h, [&](L& p) { p.SetLegacyIndent(Twips(i, v)); });
    });
    t.Add("levelspace", [](TdxRtfImporter& i, int32_t v, bool h) {
      WithParameter(i, h, [&](L& p) { p.SetLegacySpace(Twips(i, v)); });
    });
    t.Add("leveltext", DestinationHandler<TdxListLevelTextDestination>);
    t.Add("levelnumbers", DestinationHandler<TdxListLevelNumbersDestination>);
    t.Add("levelfollow", [](TdxRtfImporter& i, int32_t v, bool h) {
      // 0 puts a tab after the number, 1 a space, and other values a null character, meaning no
      // separator.
      WithParameter(i, h, [&](L& p) { p.SetSeparator(v == 0 ? u'\t' : v == 1 ? u' ' : u'\0'); });
    });
    t.Add("levellegal", [](TdxRtfImporter& i, int32_t v, bool h) {
      WithParameter(i, h, [&](L& p) { p.SetConvertPreviousLevelNumberingToDecimal(v != 0); });
    });
    t.Add("levelnorestart", [](TdxRtfImporter& i, int32_t v, bool h) {
      WithParameter(i, h, [&](L& p) { p.SetSuppressRestart(v != 0); });
    });
    t.Add("levelpicture", [](TdxRtfImporter&, int32_t, bool) {});
    t.Add("levelpicturenosize", [](TdxRtfImporter& i, int32_t, bool) {
      if (L* p = LevelProperties(i)) p->SetSuppressBulletResize(true);
    });
    // Translates the RTF style number into the model's style index. The style must already be in
    // the map, so styles have to be read before the lists that name them; an unknown number leaves
    // the level's style unchanged.
    t.Add("s", [](TdxRtfImporter& i, int32_t v, bool) {
      auto it = i.ParagraphStyleCollectionIndex.find(v);
      if (TdxRtfListLevel* level = CurrentLevel(i); level && it != i.ParagraphStyleCollectionIndex.end())
        level->ParagraphStyleIndex = it->second;
    });
    // These shared keywords change the formatting at the importer's position and not the level
    // itself; BeforePopRtfState collects the result.
    TdxDestinationPieceTable::AddParagraphPropertiesKeywords(t);
    TdxDestinationPieceTable::AddCharacterPropertiesKeywords(t);
    return t;
  }();
  return table;
}

const TdxKeywordTranslatorTable& LevelTextKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    t.Add("u", UnicodeKeywordHandler);
    t.Add("leveltemplateid", [](TdxRtfImporter& i, int32_t v, bool h) {
      // A missing number is stored as 0, which CreateAbstractNumberingLists treats as having no
      // template code.
      if (auto* d = Current<TdxListLevelTextDestination>(i)) d->FLevelTemplateId = h ? v : 0;
    });
    return t;
  }();
  return table;
}

}  // namespace

// Creates the tables on the first request, so both table destinations and the final conversion
// work on the same object.
TdxRtfListTables& dxRtfListTables(TdxRtfImporter& importer) {
  if (!importer.ListTables) importer.ListTables = std::make_shared<TdxRtfListTables>();
  return *importer.ListTables;
}

// Levels ----------------------------------------------------------------------------------

TdxRtfListLevel::TdxRtfListLevel() {
  // Starting values for a level whose keywords leave them out. The display format set here does
  // not survive conversion, which always writes the result of CreateDisplayFormatString, even when
  // that is empty.
  ListLevelProperties.SetStart(1);
  ListLevelProperties.SetSeparator(u'\t');
  ListLevelProperties.SetDisplayFormatString(u"%0:s.");
  ListLevelProperties.SetRelativeRestartLevel(0);
}

// Finds the placeholders in FText, which are characters whose code is a level index, at the
// positions listed in FNumber. The positions passed on begin with 0 and end with the text length.
// For the codes 3, 0, "." and 1 with FNumber 1 and 3, they are 0, 1, 3 and 4.
std::u16string TdxRtfListLevel::CreateDisplayFormatString() const {
  if (FText.empty()) return {};
  // A placeholder naming a level the model does not have is dropped with its character.
  std::u16string text = FText;
  std::vector<int> positions{0};
  int removed = 0;
  for (size_t i = 0; i < FNumber.size() && i < size_t(kListLevelCount); ++i) {
    // FNumber refers to the text before any erasing, so each removed character shifts later
    // positions back by one. If the character at 1 is erased, the placeholder listed at 3 is now
    // found at 2.
    const int position = int(FNumber[i]) - removed;
    // Skips index 0, where RTF puts the length character, positions past the end, and those not
    // beyond the last accepted one. The list passed on thus stays strictly increasing even when
    // FNumber has duplicates or is out of order.
    if (position <= 0 || position >= int(text.size()) || int(FNumber[i]) <= positions.back() + removed) continue;
    if (text[size_t(position)] >= kListLevelCount) {
      text.erase(size_t(position), 1);
      ++removed;
      continue;
    }
    positions.push_back(position);
  }
  positions.push_back(int(text.size()));
  return BuildListLevelDisplayFormat(positions, text);
}

TdxListLevelDestination::TdxListLevelDestination(TdxRtfImporter& importer, std::shared_ptr<TdxRtfListLevel> level)
    : TdxRichEditRtfDestinationBase(importer), FLevel(std::move(level)) {}

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxListLevelDestination::CreateClone() {
  // The clone shares FLevel, so whatever a nested group sets lands in the same level.
  return std::make_shared<TdxListLevelDestination>(Importer(), FLevel);
}

// Maps RTF's format numbers to the model's formats. Numbers without a case, such as 10, become
// None and so still replace a format set earlier.
richedit::NumberingFormat TdxListLevelDestination::NumberingFormat(int32_t rtfNumber) {
  using F = richedit::NumberingFormat;
  switch (rtfNumber) {
    case 0: return F::Decimal;
    case 1: return F::UpperRoman;
    case 2: return F::LowerRoman;
    case 3: return F::UpperLetter;
    case 4: return F::LowerLetter;
    case 5: return F::Ordinal;
    case 6: return F::CardinalText;
    case 7: return F::OrdinalText;
    case 12: return F::AIUEOHiragana;
    case 13: return F::Iroha;
    case 18: return F::DecimalEnclosedCircle;
    case 20: return F::AIUEOFullWidthHiragana;
    case 21: return F::IrohaFullWidth;
    case 22: return F::DecimalZero;
    case 23: return F::Bullet;
    case 24: return F::Ganada;
    case 25: return F::Chosung;
    case 38: return F::KoreanCounting;
    case 39: return F::KoreanDigital;
    case 40: return F::KoreanDigital2;
    case 41: return F::KoreanLegal;
    case 42: return F::Hebrew1;
    case 43: return F::ArabicAlpha;
    case 44: return F::Hebrew2;
    case 45: return F::ArabicAbjad;
    case 46: return F::HindiVowels;
    case 47: return F::HindiConsonants;
    case 48: return F::HindiNumbers;
    case 49: return F::HindiDescriptive;
    case 50: return F::ThaiLetters;
    case 51: return F::ThaiNumbers;
    case 52: return F::ThaiDescriptive;
    case 53: return F::VietnameseDescriptive;
    case 54: return F::NumberInDash;
    case 55: return F::RussianLower;
    case 56: return F::RussianUpper;
    default: return F::None;
  }
}

// Returns true even when the table has no handler, so an unknown keyword inside a level is dropped
// without effect.
bool TdxListLevelDestination::ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t parameterValue, bool hasParameter) {
  TdxTranslateKeywordEvent handler = ListLevelKeywordTable().Find(keyword);
  if (handler) handler(Importer(), parameterValue, hasParameter);
  return true;
}

const TdxKeywordTranslatorTable* TdxListLevelDestination::GetKeywordHT() const { return &ListLevelKeywordTable(); }

// The text group delivers two values at once, the text and the template code. A second group of
// the same kind overwrites the first.
void TdxListLevelDestination::NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) {
  if (auto* text = dynamic_cast<TdxListLevelTextDestination*>(&destination)) {
    FLevel->FText = text->Value();
    FLevel->ListLevelProperties.SetTemplateCode(text->FLevelTemplateId);
  } else if (auto* numbers = dynamic_cast<TdxListLevelNumbersDestination*>(&destination)) {
    FLevel->FNumber = numbers->Value();
  }
}

// Runs while the group's formatting is still current, since closing the group brings back the
// outer state. Line spacing has to be settled in info first, because the properties are taken from
// it next. Paragraph values are stored as differences from the document defaults, while character
// formatting is copied whole with its use flags.
void TdxListLevelDestination::BeforePopRtfState() {
  TdxRtfImporter& importer = Importer();
  TdxRtfParagraphFormattingInfo& info = importer.Position().ParagraphFormattingInfo();
  importer.ApplyLineSpacing(info);
  ParagraphProperties parent = importer.DocumentModel().DefaultParagraphProperties;
  FLevel->ParagraphProperties = {};
  TdxRtfImporter::ApplyParagraphProperties(FLevel->ParagraphProperties, info.Properties, parent, true);
  FLevel->CharacterProperties = importer.Position().CharacterFormatting;
}

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxListLevelTextDestination::CreateClone() {
  // The base class builds the clone through CreateEmptyClone, which knows nothing of the template
  // id, so the id is carried over by hand.
  auto clone = TdxStringValueDestination::CreateClone();
  static_cast<TdxListLevelTextDestination&>(*clone).FLevelTemplateId = FLevelTemplateId;
  return clone;
}

// Must return the same class as this one: CreateClone casts the result to it, and the parent's
// NestedGroupFinished tells the value groups apart by their dynamic type.
std::shared_ptr<TdxStringValueDestination> TdxListLevelTextDestination::CreateEmptyClone() {
  return std::make_shared<TdxListLevelTextDestination>(Importer());
}

const TdxKeywordTranslatorTable* TdxListLevelTextDestination::GetKeywordHT() const { return &LevelTextKeywordTable(); }

std::shared_ptr<TdxStringValueDestination> TdxListLevelNumbersDestination::CreateEmptyClone() {
  return std::make_shared<TdxListLevelNumbersDestination>(Importer());
}

// This class and TdxListStyleNameDestination both deliver a plain string; the type alone decides
// whether it becomes the list's name or its style name.
std::shared_ptr<TdxStringValueDestination> TdxListNameDestination::CreateEmptyClone() {
  return std::make_shared<TdxListNameDestination>(Importer());
}

std::shared_ptr<TdxStringValueDestination> TdxListStyleNameDestination::CreateEmptyClone() {
  return std::make_shared<TdxListStyleNameDestination>(Importer());
}

// Tables ----------------------------------------------------------------------------------

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxListTableDestination::CreateClone() {
  // Nested groups start with the same current list, so their keywords still reach it. A "list"
  // keyword read in a nested group changes that group's copy of the pointer and not the outer one.
  return std::make_shared<TdxListTableDestination>(Importer(), FCurrentList);
}

const TdxKeywordTranslatorTable* TdxListTableDestination::GetKeywordHT() const { return &ListTableKeywordTable(); }

void TdxListTableDestination::NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) {
  // Nothing is stored before a "list" keyword has created a list. For levels, the search below
  // also keeps one shared level from being added twice.
  if (!FCurrentList) return;
  if (auto* name = dynamic_cast<TdxListStyleNameDestination*>(&destination)) {
    FCurrentList->FStyleName = name->Value();
  } else if (auto* listName = dynamic_cast<TdxListNameDestination*>(&destination)) {
    FCurrentList->FName = listName->Value();
  } else if (auto* level = dynamic_cast<TdxListLevelDestination*>(&destination)) {
    // Levels beyond the ninth have no model level.
    if (FCurrentList->FLevels.size() < size_t(kListLevelCount) &&
        std::find(FCurrentList->FLevels.begin(), FCurrentList->FLevels.end(), level->FLevel) == FCurrentList->FLevels.end())
      FCurrentList->FLevels.push_back(level->FLevel);
  }
}

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxListOverrideTableDestination::CreateClone() {
  return std::make_shared<TdxListOverrideTableDestination>(Importer(), FCurrentOverride);
}

const TdxKeywordTranslatorTable* TdxListOverrideTableDestination::GetKeywordHT() const {
  return &ListOverrideTableKeywordTable();
}

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxListOverrideLevelDestination::CreateClone() {
  return std::make_shared<TdxListOverrideLevelDestination>(Importer(), FOverrideLevel);
}

const TdxKeywordTranslatorTable* TdxListOverrideLevelDestination::GetKeywordHT() const {
  return &ListOverrideLevelKeywordTable();
}

// Call it at the end of each table, in either order; the second call starts the conversion.
// Clearing the flags afterwards means that one more finished table alone does not start it again.
void dxRtfListTableFinished(TdxRtfImporter& importer, bool overrideTable) {
  TdxRtfListTables& tables = dxRtfListTables(importer);
  (overrideTable ? tables.ListOverrideTableComplete : tables.ListTableComplete) = true;
  if (!tables.ListTableComplete || !tables.ListOverrideTableComplete) return;
  TdxRtfListConverter(importer).Convert(tables);
  tables.ListTableComplete = tables.ListOverrideTableComplete = false;
}

// Conversion ------------------------------------------------------------------------------

void dxRtfCopyListLevelProperties(ListLevelProperties& target, const TdxRtfListLevel& source, bool start, bool full) {
  // With start false the target keeps its own start value, which an override relies on when it
  // changes the format but not the numbering.
  const ListLevelProperties& p = source.ListLevelProperties;
  if (start) target.SetStart(p.Start);
  if (full) {
    target.SetFormat(p.Format);
    target.SetAlignment(p.Alignment);
    target.SetSuppressBulletResize(p.SuppressBulletResize);
    target.SetSuppressRestart(p.SuppressRestart);
    target.SetSeparator(p.Separator);
    target.SetConvertPreviousLevelNumberingToDecimal(p.ConvertPreviousLevelNumberingToDecimal);
    target.SetDisplayFormatString(source.CreateDisplayFormatString());
    target.SetTemplateCode(p.TemplateCode);
  }
  // Legacy settings are copied even when full is false, and they are only ever switched on: a
  // source that is not legacy leaves the target's legacy settings alone.
  if (p.Legacy) {
    target.SetLegacy(true);
    target.SetLegacySpace(p.LegacySpace);
    target.SetLegacyIndent(p.LegacyIndent);
  }
}

// The model level holds cache indexes and not the property sets themselves, so both sets are
// interned first.
ListLevel TdxRtfListConverter::ConvertLevel(const TdxRtfListLevel& level) const {
  DocumentModel& model = FImporter.DocumentModel();
  ListLevel result;
  result.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(level.ParagraphProperties);
  result.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(level.CharacterProperties);
  result.ParagraphStyleIndex = level.ParagraphStyleIndex;
  dxRtfCopyListLevelProperties(result.ListLevelProperties, level, true, true);
  return result;
}

// Searches all abstract lists in the model, not just those of this conversion. The first match
// wins if ids repeat, and -1 means there is none.
int32_t TdxRtfListConverter::GetAbstractListIndexById(int32_t id) const {
  const auto& lists = FImporter.DocumentModel().AbstractNumberingLists;
  for (size_t i = 0; i < lists.size(); ++i)
    if (lists[i].Id == id) return int32_t(i);
  return -1;
}

// Appending may move the vector's elements, so callers use the returned index and must not hold a
// reference to a numbering list across this call. The Id is left for the caller to set.
int32_t TdxRtfListConverter::AddNumberingList(int32_t abstractIndex) {
  auto& lists = FImporter.DocumentModel().NumberingLists;
  NumberingList list;
  list.AbstractNumberingListIndex = abstractIndex;
  lists.push_back(list);
  return int32_t(lists.size()) - 1;
}

// The order matters. Abstract lists come first because overrides find them by id. The next pass
// gives styles their lists from overrides, and LinkNumberingListStyles then fills in only the
// styles still without one. The last pass takes the overrides whose list defines no style, so no
// override is converted twice.
void TdxRtfListConverter::Convert(const TdxRtfListTables& tables) {
  CreateAbstractNumberingLists(tables);
  CreateStyleNumberingLists(tables);
  LinkNumberingListStyles();
  CreateOverrideNumberingLists(tables);
}

void TdxRtfListConverter::CreateAbstractNumberingLists(const TdxRtfListTables& tables) {
  DocumentModel& model = FImporter.DocumentModel();
  std::vector<std::pair<int32_t, const TdxRtfNumberingList*>> created;
  for (const auto& rtfList : tables.ListTable) {
    AbstractNumberingList list;
    // A template code is generated if the list's type was set or if at least one converted level
    // has a nonzero template code.
    bool hybrid = rtfList->FNumberingListType != TdxRtfNumberingListType::Unknown;
    for (size_t i = 0; i < rtfList->FLevels.size() && i < size_t(kListLevelCount); ++i) {
      list.Levels[i] = ConvertLevel(*rtfList->FLevels[i]);
      hybrid = hybrid || rtfList->FLevels[i]->ListLevelProperties.TemplateCode != 0;
    }
    if (hybrid) list.TemplateCode = model.GenerateNewTemplateCode();
    list.Id = rtfList->FID;
    model.AbstractNumberingLists.push_back(list);
    const int32_t index = int32_t(model.AbstractNumberingLists.size()) - 1;
    created.emplace_back(index, rtfList.get());
    // A style is created only for a new, nonempty name. If the name is already in the model, this
    // list gets no style link and no entry in FStyleCrossTable.
    if (!rtfList->FStyleName.empty() && model.NumberingListStyles.GetStyleIndexByName(rtfList->FStyleName) < 0) {
      NumberingListStyle style;
      style.StyleName = rtfList->FStyleName;
      const int32_t styleIndex = model.NumberingListStyles.Add(std::move(style));
      model.AbstractNumberingLists[size_t(index)].StyleLinkIndex = styleIndex;
      FStyleCrossTable[rtfList->FID] = styleIndex;
    }
  }
  // A second pass is needed because a list may refer to the style of a list that comes later in
  // the table. A parent id of 0 means no reference, and an id without an entry is passed over.
  for (const auto& [index, rtfList] : created) {
    if (rtfList->FParentStyleID == 0) continue;
    auto style = FStyleCrossTable.find(rtfList->FParentStyleID);
    if (style != FStyleCrossTable.end()) model.AbstractNumberingLists[size_t(index)].NumberingStyleReferenceIndex = style->second;
  }
}

void TdxRtfListConverter::CreateStyleNumberingLists(const TdxRtfListTables& tables) {
  DocumentModel& model = FImporter.DocumentModel();
  for (const auto& override : tables.ListOverrideTable) {
    const int32_t abstractIndex = GetAbstractListIndexById(override->FListId);
    if (abstractIndex < 0) continue;
    const int32_t styleIndex = model.AbstractNumberingLists[size_t(abstractIndex)].StyleLinkIndex;
    if (styleIndex < 0) continue;
    const int32_t index = AddNumberingList(abstractIndex);
    // The list has already been added, so the size equals index + 1: the list at index 2 gets Id
    // 3. CreateOverrideNumberingLists numbers its lists the same way.
    model.NumberingLists[size_t(index)].Id = int32_t(model.NumberingLists.size());
    FImporter.ListOverrideIndexToNumberingListIndexMap[override->FID] = index;
    // When several overrides name the same list, the style ends up with the numbering list of the
    // last one.
    model.NumberingListStyles[styleIndex].NumberingListIndex = index;
  }
}

void TdxRtfListConverter::LinkNumberingListStyles() {
  DocumentModel& model = FImporter.DocumentModel();
  for (int32_t s = 0; s < model.NumberingListStyles.Count(); ++s) {
    // Styles served by an override are skipped, which avoids a second numbering list for them.
    // Each other style gets a plain one from the first abstract list linked to it, or stays
    // without if there is none.
    if (model.NumberingListStyles[s].NumberingListIndex >= 0) continue;
    const auto& lists = model.AbstractNumberingLists;
    for (size_t i = 0; i < lists.size(); ++i) {
      if (lists[i].StyleLinkIndex != s) continue;
      model.NumberingListStyles[s].NumberingListIndex = AddNumberingList(int32_t(i));
      break;
    }
  }
}

void TdxRtfListConverter::CreateOverrideNumberingLists(const TdxRtfListTables& tables) {
  DocumentModel& model = FImporter.DocumentModel();
  for (const auto& override : tables.ListOverrideTable) {
    const int32_t abstractIndex = GetAbstractListIndexById(override->FListId);
    // Lists that define a style were already handled by CreateStyleNumberingLists, so their
    // overrides are left out here.
    if (abstractIndex < 0 || model.AbstractNumberingLists[size_t(abstractIndex)].StyleLinkIndex >= 0) continue;
    const int32_t index = AddNumberingList(abstractIndex);
    ConvertRtfOverrideToNumbering(model.NumberingLists[size_t(index)], *override);
    FImporter.ListOverrideIndexToNumberingListIndexMap[override->FID] = index;
    model.NumberingLists[size_t(index)].Id = index + 1;
  }
}

void TdxRtfListConverter::ConvertRtfOverrideToNumbering(NumberingList& list, const TdxRtfNumberingListOverride& override) {
  DocumentModel& model = FImporter.DocumentModel();
  for (size_t i = 0; i < override.FLevels.size() && i < size_t(kListLevelCount); ++i) {
    const TdxRtfListOverrideLevel& level = *override.FLevels[i];
    NumberingListLevel& slot = list.Levels[i];
    // An override may announce a format without giving a level description. FLevel is then null,
    // and the level can still be restarted by the branch below.
    if (level.FOverrideFormat && level.FLevel) {
      // Starts from a copy of the abstract list's level, so what the override does not replace,
      // such as the paragraph style link, is kept.
      ListLevel replacement = model.AbstractNumberingLists[size_t(list.AbstractNumberingListIndex)].Levels[i];
      replacement.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(level.FLevel->CharacterProperties);
      replacement.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(level.FLevel->ParagraphProperties);
      dxRtfCopyListLevelProperties(replacement.ListLevelProperties, *level.FLevel, level.FOverrideStartAt, true);
      slot.IsOverride = true;
      slot.Level = replacement;
      // With a start override and "levelstartat5" in the nested level, both the replacement's
      // start and NewStart become 5. Without the flag the abstract level's start stays.
      if (level.FOverrideStartAt) {
        slot.OverrideStart = true;
        slot.NewStart = replacement.ListLevelProperties.Start;
      }
    } else if (level.FOverrideStartAt) {
      // A format override without a level description only restarts the level.
      slot.OverrideStart = true;
      // INT32_MIN marks a start that was never given, and the level then restarts at 1;
      // "levelstartat3" gives 3.
      slot.NewStart = level.FStartAt == INT32_MIN ? 1 : level.FStartAt;
    }
  }
}

// Calling each function once builds its static table now, instead of when the first list keyword
// is looked up.
void dxRtfBuildListTables() {
  (void)ListTableKeywordTable();
  (void)ListOverrideTableKeywordTable();
  (void)ListOverrideLevelKeywordTable();
  (void)ListLevelKeywordTable();
  (void)LevelTextKeywordTable();
}
