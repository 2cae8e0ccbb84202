/*
 * Converts the older paragraph-numbering groups of RTF into lists of the document model. Section
 * groups store a description for each outline level in the importer's TdxRtfOldNumbering, and a
 * paragraph group then builds bulleted, multi-level or simple lists from those descriptions and
 * its own. Keyword handlers write partly to the destination's FInfo and partly to the formatting
 * at the current position, so both must be read before the group's state is popped.
 * BeforePopRtfState therefore chooses or creates the list and keeps the result in fields, and
 * AfterPopRtfState writes it to the restored position. The indexes of the running lists stay in
 * that position for the paragraphs that follow.
 */
#include "formats/rtf/RtfOldNumberingDestinations.h"

#include "formats/rtf/RtfImporter.h"
#include "formats/rtf/RtfStringValueDestinations.h"

#include <cstdlib>

using namespace richedit;

namespace {

// Differs from TdxTextAfterDestination in type alone; NestedGroupFinished relies on that type to
// decide which text it has been given.
class TdxTextBeforeDestination : public TdxStringValueDestination {
 public:
  using TdxStringValueDestination::TdxStringValueDestination;

 protected:
  std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() override {
    return std::make_shared<TdxTextBeforeDestination>(Importer());
  }
};

class TdxTextAfterDestination : public TdxStringValueDestination {
 public:
  using TdxStringValueDestination::TdxStringValueDestination;

 protected:
  std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() override {
    return std::make_shared<TdxTextAfterDestination>(Importer());
  }
};

// The pnlvl number that selects the simple list. The section levels also use it as their upper
// bound, itself excluded.
constexpr int32_t kOldSimpleListLevel = 10;
constexpr int32_t kOldLevelIndentStep = 150;

// Gives null when some other destination is current, so the handlers test the result and then
// leave the list description unchanged.
TdxDestinationOldParagraphNumberingBase* Current(TdxRtfImporter& importer) {
  return dynamic_cast<TdxDestinationOldParagraphNumberingBase*>(&importer.Destination());
}

// Narrower than Current: it is null for a section level too, which has none of the paragraph-only
// fields.
TdxDestinationOldParagraphNumbering* CurrentParagraph(TdxRtfImporter& importer) {
  return dynamic_cast<TdxDestinationOldParagraphNumbering*>(&importer.Destination());
}

// Number formatting gathers at the current position, not in FInfo. NewLevel and the section
// level's BeforePopRtfState pick it up from there.
CharacterProperties& Character(TdxRtfImporter& importer) { return importer.Position().CharacterFormatting; }

// The format is a template argument, so each keyword gets a plain function matching the table's
// handler signature.
template <NumberingFormat Format>
void FormatHandler(TdxRtfImporter& importer, int32_t, bool) {
  if (auto* d = Current(importer)) d->FInfo.FListLevelProperties.SetFormat(Format);
}

template <ListNumberAlignment Value>
void AlignmentHandler(TdxRtfImporter& importer, int32_t, bool) {
  if (auto* d = Current(importer)) d->FInfo.FListLevelProperties.SetAlignment(Value);
}

template <UnderlineType Type>
void UnderlineHandler(TdxRtfImporter& importer, int32_t, bool) {
  Character(importer).SetFontUnderlineType(Type);
}

template <class Destination>
void TextHandler(TdxRtfImporter& importer, int32_t, bool) {
  importer.SetDestination(std::make_shared<Destination>(importer));
}

// Toggle rule: pnb and pnb1 switch on, pnb0 switches off.
bool IsOn(int32_t value, bool hasParameter) { return !hasParameter || value != 0; }

// Holds the keywords that paragraph and section groups have in common, so one added here takes
// effect in both.
void AddDescriptionKeywords(TdxKeywordTranslatorTable& t) {
  using F = NumberingFormat;
  using U = UnderlineType;
  t.Add("pncard", FormatHandler<F::CardinalText>);
  t.Add("pndec", FormatHandler<F::Decimal>);
  t.Add("pnucltr", FormatHandler<F::UpperLetter>);
  t.Add("pnucrm", FormatHandler<F::UpperRoman>);
  t.Add("pnlcltr", FormatHandler<F::LowerLetter>);
  t.Add("pnlcrm", FormatHandler<F::LowerRoman>);
  t.Add("pnord", FormatHandler<F::Ordinal>);
  t.Add("pnordt", FormatHandler<F::OrdinalText>);
  t.Add("pncnum", FormatHandler<F::DecimalEnclosedCircle>);
  t.Add("pnuldash", UnderlineHandler<U::Dashed>);
  t.Add("pnuldashd", UnderlineHandler<U::DashDotted>);
  t.Add("pnuldashdd", UnderlineHandler<U::DashDotDotted>);
  t.Add("pnulhair", UnderlineHandler<U::ThickSingle>);
  t.Add("pnulth", UnderlineHandler<U::ThickSingle>);
  t.Add("pnulwave", UnderlineHandler<U::Wave>);
  t.Add("pnul", [](TdxRtfImporter& i, int32_t, bool) { Character(i).SetUnderlineWordsOnly(false); });
  t.Add("pnuld", UnderlineHandler<U::Dotted>);
  t.Add("pnuldb", UnderlineHandler<U::Double>);
  t.Add("pnulnone", UnderlineHandler<U::None>);
  t.Add("pnulw", [](TdxRtfImporter& i, int32_t, bool) { Character(i).SetUnderlineWordsOnly(true); });
  // Without a parameter the document's default font is used.
  t.Add("pnf", [](TdxRtfImporter& i, int32_t v, bool h) {
    TdxRtfDocumentProperties& document = i.DocumentProperties();
    i.SetFont(document.Fonts.GetRtfFontInfoById(h ? v : document.DefaultFontNumber));
  });
  // The size is in half-points: a missing parameter gives 24, which is 12 points, and zero or a
  // negative number is raised to 1.
  t.Add("pnfs", [](TdxRtfImporter& i, int32_t v, bool h) { Character(i).SetDoubleFontSize(h ? std::max(1, v) : 24); });
  t.Add("pnb", [](TdxRtfImporter& i, int32_t v, bool h) { Character(i).SetFontBold(IsOn(v, h)); });
  t.Add("pni", [](TdxRtfImporter& i, int32_t v, bool h) { Character(i).SetFontItalic(IsOn(v, h)); });
  t.Add("pncaps", [](TdxRtfImporter& i, int32_t v, bool h) { Character(i).SetAllCaps(!(h && v <= 0)); });
  t.Add("pnscaps", [](TdxRtfImporter& i, int32_t v, bool h) { Character(i).SetAllCaps(IsOn(v, h)); });
  t.Add("pnstrike", [](TdxRtfImporter& i, int32_t v, bool h) {
    Character(i).SetFontStrikeoutType(IsOn(v, h) ? StrikeoutType::Single : StrikeoutType::None);
  });
  // Without a parameter colour 0 of the colour table is looked up.
  t.Add("pncf", [](TdxRtfImporter& i, int32_t v, bool h) {
    Character(i).SetForeColor(i.DocumentProperties().Colors.GetRtfColorById(h ? v : 0));
  });
  t.Add("pnindent", [](TdxRtfImporter& i, int32_t v, bool) {
    ParagraphProperties& p = i.Position().ParagraphFormattingInfo().Properties;
    // The sign selects the indent type on the next line and the size is stored without it: -360
    // becomes a hanging indent of 360 twips. INT32_MIN has no positive counterpart, so std::abs
    // would overflow on it; INT32_MAX stands in.
    p.SetFirstLineIndent(i.UnitConverter().TwipsToModelUnits(v == INT32_MIN ? INT32_MAX : std::abs(v)));
    p.SetFirstLineIndentType(v < 0 ? FirstLineIndentType::Hanging : FirstLineIndentType::Indented);
  });
  t.Add("pnsp", [](TdxRtfImporter&, int32_t, bool) {});
  t.Add("pnprev", [](TdxRtfImporter& i, int32_t, bool) {
    if (auto* d = Current(i)) d->FInfo.FIncludeInformationFromPreviousLevel = true;
  });
  t.Add("pnstart", [](TdxRtfImporter& i, int32_t v, bool) {
    if (auto* d = Current(i)) d->FInfo.FListLevelProperties.SetStart(v);
  });
  // Changes the type and leaves the size alone. pnindent sets the type as well, so the later of
  // the two keywords decides.
  t.Add("pnhang", [](TdxRtfImporter& i, int32_t, bool) {
    i.Position().ParagraphFormattingInfo().Properties.SetFirstLineIndentType(FirstLineIndentType::Hanging);
  });
  t.Add("pnrestart", [](TdxRtfImporter&, int32_t, bool) {});
  t.Add("pnqc", AlignmentHandler<ListNumberAlignment::Center>);
  t.Add("pnql", AlignmentHandler<ListNumberAlignment::Left>);
  t.Add("pnqr", AlignmentHandler<ListNumberAlignment::Right>);
  t.Add("pntxtb", TextHandler<TdxTextBeforeDestination>);
  t.Add("pntxta", TextHandler<TdxTextAfterDestination>);
}

const TdxKeywordTranslatorTable& ParagraphNumberingKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    AddDescriptionKeywords(t);
    // Levels 1 to 9 are outline levels, 10 the simple list; other numbers are ignored.
    t.Add("pnlvl", [](TdxRtfImporter& i, int32_t v, bool h) {
      auto* d = CurrentParagraph(i);
      // Rejected numbers return before any field changes, so an earlier valid pnlvl in the group
      // still holds.
      if (!d || !h || v < 1 || v > kOldSimpleListLevel) return;
      if (v == kOldSimpleListLevel) {
        d->FSimpleList = true;
        return;
      }
      d->FOldLevelNumber = v;
      d->FSimpleList = false;
      // Starts from what the section stored for this level. The whole description is replaced, so
      // format, start or text keywords that came before pnlvl in the group are lost, while those
      // after it refine the copy.
      d->FInfo = dxRtfOldNumbering(i).Level(v);
    });
    t.Add("pnlvlblt", FormatHandler<NumberingFormat::Bullet>);
    t.Add("pnlvlbody", [](TdxRtfImporter& i, int32_t, bool) {
      if (auto* d = CurrentParagraph(i)) d->FSimpleList = true;
    });
    t.Add("pnlvlcont", [](TdxRtfImporter& i, int32_t, bool) {
      if (auto* d = Current(i)) d->FInfo.FSkipNumbering = true;
    });
    // Has full effect together with ls: the paragraph counts as explicitly numbered when both
    // flags are set, and BeforePopRtfState then creates no list.
    t.Add("ilvl", [](TdxRtfImporter& i, int32_t v, bool) {
      i.Position().ParagraphFormattingInfo().ListLevelIndex = v;
      if (auto* d = CurrentParagraph(i)) d->FExplicitListLevelIndex = true;
    });
    // The parameter is an override number, which the map turns into an index of a model list. A
    // number not in the map leaves the index as it was, though the flag is set all the same.
    t.Add("ls", [](TdxRtfImporter& i, int32_t v, bool) {
      auto it = i.ListOverrideIndexToNumberingListIndexMap.find(v);
      if (it != i.ListOverrideIndexToNumberingListIndexMap.end())
        i.Position().ParagraphFormattingInfo().NumberingListIndex = it->second;
      if (auto* d = CurrentParagraph(i)) d->FExplicitNumberingListIndex = true;
    });
    return t;
  }();
  return table;
}

// Has no pnlvl, ilvl or ls: a section level gets its number through the constructor and refers to
// no list.
const TdxKeywordTranslatorTable& SectionNumberingKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    AddDescriptionKeywords(t);
    return t;
  }();
  return table;
}

// Builds the marker for a zero-based level number: 2 gives %2:s. The digits are ASCII, so widening
// them one by one is exact.
std::u16string Placeholder(int32_t level) {
  std::u16string text = u"%";
  for (char c : std::to_string(level)) text += char16_t(c);
  return text + u":s";
}

}  // namespace

TdxRtfOldListLevelInfo::TdxRtfOldListLevelInfo() {
  FCharacterProperties.SetFontName(u"Times New Roman");
  FCharacterProperties.SetDoubleFontSize(24);
  // Comes after the two setters, so that font name and size stand as defaults and not as
  // formatting the document asked for.
  FCharacterProperties.ResetAllUse();
}

// Indexing adds a default description when the level has none, so asking for an undescribed level
// yields plain defaults but also enlarges the collection.
const TdxRtfOldListLevelInfo& TdxRtfOldNumbering::Level(int32_t number) { return Levels[number]; }

// Created on first use and kept by the importer, so section and paragraph groups of one import
// work on the same descriptions.
TdxRtfOldNumbering& dxRtfOldNumbering(TdxRtfImporter& importer) {
  if (!importer.OldNumbering) importer.OldNumbering = std::make_shared<TdxRtfOldNumbering>();
  return *importer.OldNumbering;
}

// Called when a nested group has closed. The two casts exclude each other, and a group of another
// type leaves both texts as they were.
void TdxDestinationOldParagraphNumberingBase::NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) {
  if (auto* before = dynamic_cast<TdxTextBeforeDestination*>(&destination)) FInfo.FTextBefore = before->Value();
  if (auto* after = dynamic_cast<TdxTextAfterDestination*>(&destination)) FInfo.FTextAfter = after->Value();
}

// Paragraph numbering -----------------------------------------------------------------------

TdxDestinationOldParagraphNumbering::TdxDestinationOldParagraphNumbering(TdxRtfImporter& importer)
    : TdxDestinationOldParagraphNumberingBase(importer) {
  // Clears the use marks at the start of the group, so inherited character formatting is not taken
  // for formatting of the number itself.
  importer.Position().CharacterFormatting.ResetAllUse();
}

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxDestinationOldParagraphNumbering::CreateClone() {
  return std::make_shared<TdxDestinationOldParagraphNumbering>(Importer());
}

const TdxKeywordTranslatorTable* TdxDestinationOldParagraphNumbering::GetKeywordHT() const {
  return &ParagraphNumberingKeywordTable();
}

// Builds a level from the given indent and text plus the character formatting at the current
// position, so it has to run before the state is popped. The level holds indexes into the model's
// property caches instead of the properties themselves.
ListLevel TdxDestinationOldParagraphNumbering::NewLevel(int32_t leftIndent, std::u16string displayFormat) const {
  DocumentModel& model = Importer().DocumentModel();
  ListLevel level;
  ParagraphProperties paragraph;
  paragraph.SetLeftIndent(leftIndent);
  level.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(paragraph);
  level.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(Importer().Position().CharacterFormatting);
  ListLevelProperties& p = level.ListLevelProperties;
  p.SetDisplayFormatString(std::move(displayFormat));
  p.SetLegacy(true);
  p.SetLegacySpace(0);
  p.SetLegacyIndent(0);
  return level;
}

// Decides which list the paragraph belongs to while the group's formatting is still current.
// Everything is left in fields, because what is written to the position here goes away with the
// pop.
void TdxDestinationOldParagraphNumbering::BeforePopRtfState() {
  TdxRtfImporter& importer = Importer();
  TdxRtfInputPosition& position = importer.Position();
  // Both keywords are required; ls or ilvl alone does not stop an old-style list from being
  // created.
  const bool explicitList = FExplicitNumberingListIndex && FExplicitListLevelIndex;
  const bool multiLevel = FOldLevelNumber >= 0 && !FSimpleList;
  bool create = false;
  // An outline level creates a list when none is running. With pnlvl3 and running list 4, nothing
  // is created, and the paragraph gets list 4 at level index 2. Other groups create one when they
  // ask for a simple list or do not skip numbering.
  if (!explicitList)
    create = multiLevel ? position.CurrentOldMultiLevelListIndex < 0 : FSimpleList || !FInfo.FSkipNumbering;
  // Evaluated after a Create call, each of which appends its numbering list last.
  const auto lastList = [&] { return int32_t(importer.DocumentModel().NumberingLists.size()) - 1; };
  if (create) {
    if (FSimpleList) {
      CreateSimpleOldList();
      FSimpleListIndex = lastList();
      // The kind that was not created keeps its running index, because AfterPopRtfState writes
      // both back together.
      FMultiLevelListIndex = position.CurrentOldMultiLevelListIndex;
    } else {
      if (FInfo.FListLevelProperties.Format == NumberingFormat::Bullet)
        CreateBulletedOldList();
      else
        CreateMultiLevelOldList();
      FMultiLevelListIndex = lastList();
      FSimpleListIndex = position.CurrentOldSimpleListIndex;
    }
  } else {
    // Copied in this branch alone, so a group that creates a list does not pass on its request to
    // skip numbering.
    FSkipNumbering = FInfo.FSkipNumbering;
    FSimpleListIndex = position.CurrentOldSimpleListIndex;
    FMultiLevelListIndex = position.CurrentOldMultiLevelListIndex;
  }
  if (explicitList) {
    FListLevelIndex = position.ParagraphFormattingInfo().ListLevelIndex;
    FNumberingListIndex = position.ParagraphFormattingInfo().NumberingListIndex;
  } else {
    // Old levels count from 1 and model levels from 0: pnlvl1 gives 0, pnlvl9 gives 8, and a group
    // without an outline level gives 0.
    FListLevelIndex = FOldLevelNumber >= 0 ? FOldLevelNumber - 1 : 0;
  }
}

// The position is now that of the enclosing group, so what is written here reaches the paragraph
// and the groups after it.
void TdxDestinationOldParagraphNumbering::AfterPopRtfState() {
  TdxRtfInputPosition& position = Importer().Position();
  TdxRtfParagraphFormattingInfo& info = position.ParagraphFormattingInfo();
  info.ListLevelIndex = FListLevelIndex;
  position.CurrentOldListSkipNumbering = FSkipNumbering;
  // AddOldList sets this flag, but continuing a simple list does not. The position then still
  // names the list that began the run, and the next paragraph is compared with that one.
  if (FIsOldNumberingListCreated) {
    position.CurrentOldMultiLevelListIndex = FMultiLevelListIndex;
    position.CurrentOldSimpleListIndex = FSimpleListIndex;
    position.CurrentOldSimpleList = FSimpleList;
  }
  // An explicit list wins over skipping, and skipping wins over the created or running list. The
  // value -2 marks a paragraph that skips its number; FindSimpleListToContinue looks past such
  // paragraphs.
  if (FExplicitNumberingListIndex && FExplicitListLevelIndex)
    info.NumberingListIndex = FNumberingListIndex;
  else if (FSkipNumbering)
    info.NumberingListIndex = -2;
  else
    info.NumberingListIndex = FSimpleList ? FSimpleListIndex : FMultiLevelListIndex;
}

// The abstract list goes in first, since the numbering list refers to it by its position, which is
// then the last one.
void TdxDestinationOldParagraphNumbering::AddOldList(DocumentModel& model, const AbstractNumberingList& list) {
  model.AbstractNumberingLists.push_back(list);
  FIsOldNumberingListCreated = true;
  NumberingList numbering;
  numbering.AbstractNumberingListIndex = int32_t(model.AbstractNumberingLists.size()) - 1;
  model.NumberingLists.push_back(numbering);
}

// Gives every level the same text, the text before joined to the text after, with no placeholder
// because a bullet shows no number. Each level is indented one step further: level 2 adds 300
// document units to the first-line indent.
void TdxDestinationOldParagraphNumbering::CreateBulletedOldList() {
  DocumentModel& model = Importer().DocumentModel();
  const int32_t indent = Importer().Position().ParagraphFormattingInfo().Properties.FirstLineIndent;
  AbstractNumberingList list;
  for (int32_t i = 0; i < kListLevelCount; ++i) {
    list.Levels[size_t(i)] = NewLevel(indent + model.UnitConverter.DocumentsToModelUnits(kOldLevelIndentStep * i),
                                      FInfo.FTextBefore + FInfo.FTextAfter);
    // Each level takes a fresh code, so no two levels of the list share one.
    list.Levels[size_t(i)].ListLevelProperties.SetTemplateCode(model.GenerateNewTemplateCode());
    list.Levels[size_t(i)].ListLevelProperties.SetFormat(NumberingFormat::Bullet);
  }
  AddOldList(model, list);
}

// Builds all levels from the section's descriptions, not from this group's FInfo, since later
// paragraphs may use other levels of the same list.
void TdxDestinationOldParagraphNumbering::CreateMultiLevelOldList() {
  DocumentModel& model = Importer().DocumentModel();
  TdxRtfOldNumbering& old = dxRtfOldNumbering(Importer());
  AbstractNumberingList list;
  std::u16string previous;
  for (int32_t i = 0; i < kListLevelCount; ++i) {
    // Descriptions are numbered from 1 and model levels and placeholders from 0, so level 0 is
    // built from description 1.
    const TdxRtfOldListLevelInfo& d = old.Level(i + 1);
    std::u16string format = d.FTextBefore + Placeholder(i) + d.FTextAfter;
    // The previous text already includes its own predecessors, so numbers accumulate. With a full
    // stop after each, level 0 is %0:s. and level 1 becomes %0:s.%1:s. when it includes the
    // previous level.
    if (i > 0 && d.FIncludeInformationFromPreviousLevel) format = previous + format;
    list.Levels[size_t(i)] = NewLevel(d.FIndent, format);
    previous = format;
  }
  AddOldList(model, list);
}

// Either starts a new abstract list or, when an earlier simple list continues, adds a numbering
// list that shares that list's abstract list and overrides its first level.
void TdxDestinationOldParagraphNumbering::CreateSimpleOldList() {
  TdxRtfImporter& importer = Importer();
  DocumentModel& model = importer.DocumentModel();
  const int32_t indent = importer.Position().ParagraphFormattingInfo().Properties.FirstLineIndent;
  const ListLevelProperties& description = FInfo.FListLevelProperties;
  const int32_t continued = FindSimpleListToContinue();
  if (continued < 0) {
    AbstractNumberingList list;
    for (int32_t i = 0; i < kListLevelCount; ++i) {
      ListLevel level = NewLevel(indent + kOldLevelIndentStep * i, FInfo.FTextBefore + Placeholder(i) + FInfo.FTextAfter);
      level.ListLevelProperties.SetTemplateCode(model.GenerateNewTemplateCode());
      // A start of 0 or less leaves the level's initial start in place.
      if (description.Start > 0) level.ListLevelProperties.SetStart(description.Start);
      if (description.Format != NumberingFormat::Decimal) level.ListLevelProperties.SetFormat(description.Format);
      list.Levels[size_t(i)] = level;
    }
    AddOldList(model, list);
  } else {
    // Read before the new list is appended, otherwise it would be the new list's own format. A
    // list to continue has been found, so the collection is not empty here.
    const NumberingFormat lastFormat = model.GetListLevel(int32_t(model.NumberingLists.size()) - 1, 0).ListLevelProperties.Format;
    NumberingList numbering;
    numbering.AbstractNumberingListIndex = model.NumberingLists[size_t(continued)].AbstractNumberingListIndex;
    NumberingListLevel& slot = numbering.Levels[0];
    // Level 0 alone is overridden; the other levels still come from the shared abstract list.
    slot.IsOverride = true;
    slot.Level = NewLevel(indent, FInfo.FTextBefore + Placeholder(0) + FInfo.FTextAfter);
    slot.Level.ListLevelProperties.SetTemplateCode(model.GenerateNewTemplateCode());
    if (description.Start >= 0) slot.Level.ListLevelProperties.SetStart(description.Start);
    if (description.Format != NumberingFormat::Decimal) slot.Level.ListLevelProperties.SetFormat(description.Format);
    // Counting runs on unless the format differs from that of the most recently added list. After
    // a decimal list, for instance, an upper-roman one begins again at its own start value.
    if (lastFormat != slot.Level.ListLevelProperties.Format) {
      slot.OverrideStart = true;
      slot.NewStart = slot.Level.ListLevelProperties.Start;
    }
    model.NumberingLists.push_back(numbering);
  }
  // Both branches have just appended one numbering list, so the last index is the new one. A list
  // missing from this map can never be continued, because FindSimpleListToContinue compares the
  // descriptions kept here.
  dxRtfOldNumbering(importer).NumberingListToOldListLevelInfoMap[int32_t(model.NumberingLists.size()) - 1] = FInfo;
}

// Returns the index of the simple list that this paragraph carries on, or -1 to start a new one.
int32_t TdxDestinationOldParagraphNumbering::FindSimpleListToContinue() const {
  TdxRtfImporter& importer = Importer();
  const TdxRtfInputPosition& position = importer.Position();
  const auto& map = dxRtfOldNumbering(importer).NumberingListToOldListLevelInfoMap;
  // A list qualifies if it was recorded by CreateSimpleOldList and its description matches this
  // group's; lists from other sources are not in the map.
  const auto continues = [&](int32_t list) {
    auto it = map.find(list);
    return it != map.end() && it->second.IsSameListLevelInfo(FInfo) ? list : -1;
  };
  // A running simple list settles the question: if its description differs the answer is -1, and
  // earlier paragraphs are not searched.
  if (position.CurrentOldSimpleList && position.CurrentOldSimpleListIndex >= 0)
    return continues(position.CurrentOldSimpleListIndex);
  const auto& paragraphs = importer.PieceTable().Paragraphs();
  // Starts before the last paragraph: with four paragraphs the first one examined has index 2.
  // With fewer than two the loop does not run.
  for (int32_t p = int32_t(paragraphs.size()) - 2; p >= 0; --p) {
    const Paragraph& paragraph = paragraphs[size_t(p)];
    // The nearest paragraph in a list decides, whether or not it matches. Paragraphs marked -2 are
    // passed over, while one without numbering ends the search, so ordinary text breaks a list.
    if (paragraph.IsInList()) return continues(paragraph.NumberingListIndex);
    if (paragraph.NumberingListIndex != -2) return -1;
  }
  return -1;
}

// Section levels ------------------------------------------------------------------------------

TdxDestinationOldSectionNumberingLevel::TdxDestinationOldSectionNumberingLevel(TdxRtfImporter& importer,
                                                                               int32_t levelNumber)
    : TdxDestinationOldParagraphNumberingBase(importer), FLevelNumber(levelNumber) {}

// Passes on the level number but not the description, so the clone begins with a fresh FInfo.
std::shared_ptr<TdxRichEditRtfDestinationBase> TdxDestinationOldSectionNumberingLevel::CreateClone() {
  return std::make_shared<TdxDestinationOldSectionNumberingLevel>(Importer(), FLevelNumber);
}

const TdxKeywordTranslatorTable* TdxDestinationOldSectionNumberingLevel::GetKeywordHT() const {
  return &SectionNumberingKeywordTable();
}

void TdxDestinationOldSectionNumberingLevel::BeforePopRtfState() {
  // Outline levels are 1 to 9; other numbers would only grow the collection.
  if (FLevelNumber < 1 || FLevelNumber >= kOldSimpleListLevel) return;
  TdxRtfImporter& importer = Importer();
  // Completes a copy with the character formatting and first-line indent gathered at the position,
  // which the pop is about to discard.
  TdxRtfOldListLevelInfo info = FInfo;
  info.FCharacterProperties = importer.Position().CharacterFormatting;
  info.FIndent = importer.Position().ParagraphFormattingInfo().Properties.FirstLineIndent;
  // A later description of the same level replaces the earlier one entirely. Lists already built
  // keep their levels, since the texts and indents were copied into them.
  dxRtfOldNumbering(importer).Levels[FLevelNumber] = info;
}

// Builds both static tables ahead of the first keyword; calling it again has no further effect.
void dxRtfBuildOldNumberingTables() {
  (void)ParagraphNumberingKeywordTable();
  (void)SectionNumberingKeywordTable();
}
