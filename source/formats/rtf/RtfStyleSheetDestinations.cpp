/*
 * Turns the style sheet group of an RTF document into paragraph, character and table styles of the
 * model. A group inside the sheet starts as a clone of the sheet destination, and "\cs" or "\ts"
 * swaps it for a character or table style destination. Keywords only store numbers and formatting
 * in the importer's position, the table reader or the destination; the style is built when the
 * group ends, while that position is still current. The importer's collection index maps lead from
 * RTF style numbers to model indexes. Links and next styles are kept by number, so ApplyStyleLinks
 * has to run after the entries are read.
 */
#include "formats/rtf/RtfStyleSheetDestinations.h"

#include "formats/rtf/RtfAuxiliaryDestinations.h"
#include "formats/rtf/RtfImporter.h"
#include "formats/rtf/RtfStringValueDestinations.h"
#include "formats/rtf/RtfTableReader.h"

using namespace richedit;

namespace {

// Sets the lowest BitCount bits of the use mask: a BitCount of 10 shifts by 54 and leaves 0x3FF.
// BitCount must lie between 1 and 64, because a shift by 64 is undefined.
template <class Record>
void SetAllUse(Record& record) {
  record.use = ~uint64_t(0) >> (64 - Record::BitCount);
}

TdxRtfParagraphFormattingInfo& ParagraphInfo(TdxRtfImporter& importer) { return importer.Position().ParagraphFormattingInfo(); }

// Gives null when the current destination is of another type, so callers must test the result.
template <class Destination>
Destination* Current(TdxRtfImporter& importer) {
  return dynamic_cast<Destination*>(&importer.Destination());
}

template <class Destination>
void QFormatHandler(TdxRtfImporter& importer, int32_t, bool) {
  if (auto* d = Current<Destination>(importer)) d->FQFormat = true;
}

// Character and table styles keep the parent number in RtfFormattingInfo, while paragraph styles
// keep it in the paragraph formatting info. Each BeforePopRtfState reads it from there.
void CharacterParentHandler(TdxRtfImporter& importer, int32_t value, bool) {
  importer.Position().RtfFormattingInfo().ParentStyleIndex = value;
}

// The table is built on the first call and shared by later ones, so its handlers hold no state and
// reach the current entry through the importer they are given.
const TdxKeywordTranslatorTable& StyleSheetKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    t.Add("s", [](TdxRtfImporter& i, int32_t v, bool) { ParagraphInfo(i).StyleIndex = v; });
    t.Add("sqformat", QFormatHandler<TdxStyleSheetDestination>);
    t.Add("sbasedon", [](TdxRtfImporter& i, int32_t v, bool) { ParagraphInfo(i).ParentStyleIndex = v; });
    // Replaces the destination of the entry's own group. The new one is not a
    // TdxStyleSheetDestination, so the cast in NestedGroupFinished fails for it and no paragraph
    // style is made as well.
    t.Add("cs", [](TdxRtfImporter& i, int32_t v, bool) {
      i.SetDestination(std::make_shared<TdxDestinationCharacterStyle>(i, v));
    });
    t.Add("ts", [](TdxRtfImporter& i, int32_t v, bool) {
      i.SetDestination(std::make_shared<TdxDestinationTableStyle>(i, v));
    });
    t.Add("slink", [](TdxRtfImporter& i, int32_t v, bool) { ParagraphInfo(i).StyleLink = v; });
    t.Add("snext", [](TdxRtfImporter& i, int32_t v, bool) { ParagraphInfo(i).NextStyle = v; });
    // The list number and level are only stored here; CreateParagraphStyle files them under the
    // model index of the style.
    t.Add("ls", [](TdxRtfImporter& i, int32_t v, bool) { ParagraphInfo(i).NumberingListIndex = v; });
    t.Add("ilvl", [](TdxRtfImporter& i, int32_t v, bool) { ParagraphInfo(i).ListLevelIndex = v; });
    t.Add("u", UnicodeKeywordHandler);  // a name's characters beyond the code page
    TdxDestinationPieceTable::AddParagraphPropertiesKeywords(t);
    TdxDestinationPieceTable::AddCharacterPropertiesKeywords(t);
    TdxDestinationPieceTable::AddCommonTabKeywords(t);
    return t;
  }();
  return table;
}

const TdxKeywordTranslatorTable& CharacterStyleKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    t.Add("sbasedon", CharacterParentHandler);
    // The link goes into the paragraph info although this is a character style; BeforePopRtfState
    // reads it back from that field.
    t.Add("slink", [](TdxRtfImporter& i, int32_t v, bool) { ParagraphInfo(i).StyleLink = v; });
    t.Add("sqformat", QFormatHandler<TdxDestinationCharacterStyle>);
    t.Add("u", UnicodeKeywordHandler);
    TdxDestinationPieceTable::AddCharacterPropertiesKeywords(t);
    return t;
  }();
  return table;
}

// The part is a template argument, so each "\tsc" keyword gets a plain function of its own. An
// entry without such a keyword stays at WholeTable, as set by the constructor, and with several
// the last one counts.
template <ConditionalTableStyleFormattingType Part>
void TablePartHandler(TdxRtfImporter& importer, int32_t, bool) {
  if (auto* d = Current<TdxDestinationTableStyle>(importer)) d->FConditionalTableStyleFormattingType = Part;
}

const TdxKeywordTranslatorTable& TableStyleKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    using C = ConditionalTableStyleFormattingType;
    TdxKeywordTranslatorTable t;
    t.Add("sbasedon", CharacterParentHandler);
    t.Add("sqformat", QFormatHandler<TdxDestinationTableStyle>);
    t.Add("u", UnicodeKeywordHandler);
    t.Add("tscfirstrow", TablePartHandler<C::FirstRow>);
    t.Add("tsclastrow", TablePartHandler<C::LastRow>);
    t.Add("tscfirstcol", TablePartHandler<C::FirstColumn>);
    t.Add("tsclastcol", TablePartHandler<C::LastColumn>);
    t.Add("tscbandhorzodd", TablePartHandler<C::OddRowBanding>);
    t.Add("tscbandhorzeven", TablePartHandler<C::EvenRowBanding>);
    t.Add("tscbandvertodd", TablePartHandler<C::OddColumnBanding>);
    t.Add("tscbandverteven", TablePartHandler<C::EvenColumnBanding>);
    t.Add("tscnwcell", TablePartHandler<C::TopLeftCell>);
    t.Add("tscnecell", TablePartHandler<C::TopRightCell>);
    t.Add("tscswcell", TablePartHandler<C::BottomLeftCell>);
    t.Add("tscsecell", TablePartHandler<C::BottomRightCell>);
    TdxDestinationPieceTable::AddCharacterPropertiesKeywords(t);
    TdxDestinationPieceTable::AddParagraphPropertiesKeywords(t);
    TdxDestinationPieceTable::AppendTablePropertiesKeywords(t);
    return t;
  }();
  return table;
}

// The semicolon ends a style name in RTF and is not part of it. It is dropped wherever it stands,
// so "A;B" becomes "AB".
void AppendName(std::u16string& name, char16_t ch) {
  if (ch != u';') name += ch;
}

// The records of a table style and those it inherits, with the defaults last.
struct MergedTableStyle {
  CharacterProperties Character;
  ParagraphProperties Paragraph;
  TableProperties Table;
  TableRowProperties Row;
  TableCellProperties Cell;
};

// Walks from the style up through its parents, nearest first. A style of -1 skips the walk and
// leaves just the defaults.
MergedTableStyle MergeTableStyle(const DocumentModel& model, int32_t style) {
  MergedTableStyle merged;
  // The limit of 64 levels ends the walk if the parents form a cycle; an index outside the
  // collection ends it too.
  for (int depth = 0; style >= 0 && style < model.TableStyles.Count() && depth < 64; ++depth) {
    const TableStyle& s = model.TableStyles[style];
    merged.Character.MergeWith(model.CharacterPropertiesCache[s.CharacterPropertiesIndex]);
    merged.Paragraph.MergeWith(model.ParagraphPropertiesCache[s.ParagraphPropertiesIndex]);
    merged.Table.MergeWith(model.TablePropertiesCache[s.TablePropertiesIndex]);
    merged.Row.MergeWith(model.TableRowPropertiesCache[s.RowPropertiesIndex]);
    merged.Cell.MergeWith(model.TableCellPropertiesCache[s.CellPropertiesIndex]);
    style = s.Parent;
  }
  // Row and cell records have no defaults merged in, so they hold only what the chain of styles
  // gives.
  merged.Character.MergeWith(model.DefaultCharacterProperties);
  merged.Paragraph.MergeWith(model.DefaultParagraphProperties);
  merged.Table.MergeWith(model.DefaultTableProperties);
  return merged;
}

}  // namespace

// Returns the first piece between commas that is not empty after trimming, which drops the aliases
// behind it. For ",Body,b1" the first piece is empty, start moves to 1, the next comma is at 5 and
// "Body" is returned. Text with no such piece gives an empty name.
std::u16string dxRtfPrimaryStyleName(std::u16string_view text) {
  size_t start = 0;
  // A start equal to the size is still valid for substr and gives an empty piece; the next start
  // is then size + 1 and ends the loop. Empty text takes this path once.
  while (start <= text.size()) {
    size_t end = text.find(u',', start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string piece = dxRtfTrim(text.substr(start, end - start));
    if (!piece.empty()) return piece;
    start = end + 1;
  }
  return {};
}

// Style sheet and paragraph styles ---------------------------------------------------------

TdxStyleSheetDestination::TdxStyleSheetDestination(TdxRtfImporter& importer, std::u16string styleName)
    : TdxDestinationPieceTable(importer, importer.PieceTable()), FStyleName(std::move(styleName)) {}

// The clone collects the name and the "\sqformat" flag of one entry, and the sheet reads both from
// it in NestedGroupFinished.
std::shared_ptr<TdxRichEditRtfDestinationBase> TdxStyleSheetDestination::CreateClone() {
  return std::make_shared<TdxStyleSheetDestination>(Importer(), FStyleName);
}

void TdxStyleSheetDestination::ProcessCharCore(char16_t ch) { AppendName(FStyleName, ch); }

// Runs of text need the same filter as single characters, or a semicolon would stay in the name.
void TdxStyleSheetDestination::ProcessTextCore(std::u16string_view text) {
  for (char16_t ch : text) AppendName(FStyleName, ch);
}

const TdxKeywordTranslatorTable* TdxStyleSheetDestination::GetKeywordHT() const { return &StyleSheetKeywordTable(); }

// Character and table entries fail this cast; they have already built their style in
// BeforePopRtfState.
void TdxStyleSheetDestination::NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) {
  if (auto* entry = dynamic_cast<TdxStyleSheetDestination*>(&destination)) CreateParagraphStyle(*entry);
}

// Takes the name and the "\sqformat" flag from the finished entry but the formatting from the
// importer's position, so it must run before that position is restored to the sheet's.
void TdxStyleSheetDestination::CreateParagraphStyle(const TdxStyleSheetDestination& entry) {
  TdxRtfImporter& importer = Importer();
  DocumentModel& model = importer.DocumentModel();
  TdxRtfInputPosition& position = importer.Position();
  TdxRtfParagraphFormattingInfo& info = position.ParagraphFormattingInfo();
  const int32_t number = info.StyleIndex;
  const bool registered = importer.ParagraphStyleCollectionIndex.count(number) != 0;
  // Number 0 is the model's first style; a repeated number keeps its first style.
  ParagraphStyle fresh;
  ParagraphStyle* style = &fresh;
  // Entry 0 is written straight into the existing style; any other number fills the local one,
  // which is added to the collection further down.
  if (number == 0) style = &model.ParagraphStyles[0];
  const std::u16string name = dxRtfPrimaryStyleName(entry.FStyleName);
  // An empty name is not assigned, so an unnamed entry 0 leaves the first style its current name.
  if (!name.empty()) style->StyleName = name;
  // Both tables are filled before the early return, so a repeated number still counts here. Its
  // link is used only if none was stored yet, while its next style replaces the earlier one.
  if (info.StyleLink >= 0) importer.LinkParagraphStyleIndexToCharacterStyleIndex.emplace(number, info.StyleLink);
  if (info.NextStyle >= 0) importer.NextParagraphStyleIndexTable[number] = info.NextStyle;
  // Number 0 is let through even when registered, so its properties are written into the model's
  // first style each time it appears.
  if (registered && number != 0) {
    FQFormat = false;
    return;
  }

  // The parent's merged character properties are the base against which the entry's own formatting
  // is applied below.
  const CharacterProperties parentCharacter =
      importer.GetStyleMergedParagraphCharacterProperties(-1, info.ParentStyleIndex);
  ParagraphProperties paragraph;
  importer.ApplyParagraphProperties(paragraph, info.ParentStyleIndex, info);
  CharacterProperties character;
  TdxRtfImporter::ApplyCharacterProperties(character, position.CharacterFormatting, parentCharacter, true);
  style->ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(paragraph);
  style->CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(character);
  style->TabsIndex = model.TabsCache.Intern(importer.ApplyTabs(info.ParentStyleIndex, info.Tabs));
  // The use bits are set on a copy, so the frame in the position stays as it was read.
  if (const auto& frame = position.ParagraphFrameFormattingInfo()) {
    FrameProperties properties = *frame;
    SetAllUse(properties);
    style->FrameIndex = model.FramePropertiesCache.Intern(properties);
  }
  style->Primary = entry.FQFormat;
  FQFormat = false;

  // Stays 0 for a registered entry 0, which is the index of the style written above.
  int32_t index = 0;
  if (!registered) {
    // Only a parent registered earlier is found. With "\s2\sbasedon5" placed before "\s5", style 2
    // gets no parent here.
    auto parent = importer.ParagraphStyleCollectionIndex.find(info.ParentStyleIndex);
    if (parent != importer.ParagraphStyleCollectionIndex.end()) fresh.Parent = parent->second;
    index = model.ParagraphStyles.Add(std::move(fresh));
    importer.ParagraphStyleCollectionIndex[number] = index;
  }
  // The key is the model index, not the RTF number, and emplace keeps the first list stored for a
  // style.
  if (info.NumberingListIndex >= 0)
    importer.ParagraphStyleListOverrideIndexMap.emplace(index, TdxRtfNumberingListInfo{info.NumberingListIndex, info.ListLevelIndex});
}

// Resolves the stored numbers once both collections are filled, since an entry may name a style
// that comes later in the sheet. Pairs with an unregistered number on either side are skipped.
void TdxStyleSheetDestination::ApplyStyleLinks() {
  TdxRtfImporter& importer = Importer();
  DocumentModel& model = importer.DocumentModel();
  for (const auto& [paragraphNumber, characterNumber] : importer.LinkParagraphStyleIndexToCharacterStyleIndex) {
    auto paragraph = importer.ParagraphStyleCollectionIndex.find(paragraphNumber);
    auto character = importer.CharacterStyleCollectionIndex.find(characterNumber);
    if (paragraph != importer.ParagraphStyleCollectionIndex.end() && character != importer.CharacterStyleCollectionIndex.end())
      model.LinkStyles(paragraph->second, character->second);
  }
  for (const auto& [paragraphNumber, nextNumber] : importer.NextParagraphStyleIndexTable) {
    auto paragraph = importer.ParagraphStyleCollectionIndex.find(paragraphNumber);
    auto next = importer.ParagraphStyleCollectionIndex.find(nextNumber);
    if (paragraph != importer.ParagraphStyleCollectionIndex.end() && next != importer.ParagraphStyleCollectionIndex.end())
      model.ParagraphStyles[paragraph->second].NextParagraphStyle = next->second;
  }
}

// Character styles ------------------------------------------------------------------------

TdxDestinationCharacterStyle::TdxDestinationCharacterStyle(TdxRtfImporter& importer, int32_t styleNumber)
    : TdxDestinationPieceTable(importer, importer.PieceTable()) {
  // The number travels in the position, where BeforePopRtfState picks it up when the group ends.
  importer.Position().CharacterStyleIndex = styleNumber;
}

void TdxDestinationCharacterStyle::ProcessCharCore(char16_t ch) { AppendName(FStyleName, ch); }

const TdxKeywordTranslatorTable* TdxDestinationCharacterStyle::GetKeywordHT() const { return &CharacterStyleKeywordTable(); }

// Builds the style while the position still holds the entry's number, parent, link and formatting.
void TdxDestinationCharacterStyle::BeforePopRtfState() {
  TdxRtfImporter& importer = Importer();
  DocumentModel& model = importer.DocumentModel();
  TdxRtfInputPosition& position = importer.Position();
  const int32_t number = position.CharacterStyleIndex;
  const int32_t parent = position.RtfFormattingInfo().ParentStyleIndex;
  const std::u16string name = dxRtfPrimaryStyleName(FStyleName);
  // The first entry with a number wins; a later one changes nothing, not even the name or the
  // link.
  if (importer.CharacterStyleCollectionIndex.count(number)) return;
  // A style of the same name already in the model is reused, so two RTF numbers can lead to one
  // model index.
  int32_t index = model.CharacterStyles.GetStyleIndexByName(name);
  if (index < 0) {
    CharacterStyle style;
    style.StyleName = name;
    index = model.CharacterStyles.Add(std::move(style));
  }
  importer.CharacterStyleCollectionIndex[number] = index;
  model.CharacterStyles[index].Primary = FQFormat;
  const int32_t link = position.ParagraphFormattingInfo().StyleLink;
  // The link names a paragraph style, so it becomes the key and this style the value, the same
  // order as for a link stored from the paragraph side. The first link stored for a paragraph
  // style stays.
  if (link >= 0) importer.LinkParagraphStyleIndexToCharacterStyleIndex.emplace(link, number);
  // The model's own default font style keeps its properties.
  if (name != u"Default Paragraph Font") {
    CharacterProperties character;
    TdxRtfImporter::ApplyCharacterProperties(character, position.CharacterFormatting,
                                             importer.GetStyleMergedCharacterProperties(parent), true);
    model.CharacterStyles[index].CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(character);
  }
  // The indexes are compared because numbers can share a style: if 10 and 15 have the same name,
  // "\cs15\sbasedon10" would otherwise make the style its own parent.
  auto parentStyle = importer.CharacterStyleCollectionIndex.find(parent);
  if (parentStyle != importer.CharacterStyleCollectionIndex.end() && parentStyle->second != index)
    model.CharacterStyles[index].Parent = parentStyle->second;
}

// Table styles ------------------------------------------------------------------------------

TdxDestinationTableStyle::TdxDestinationTableStyle(TdxRtfImporter& importer, int32_t styleNumber)
    : TdxDestinationPieceTable(importer, importer.PieceTable()),
      FConditionalTableStyleFormattingType(ConditionalTableStyleFormattingType::WholeTable),
      FRtfStyleIndex(styleNumber) {
  // Clears the use marks the entry starts with. A conditional part stores this formatting as it
  // is, so inherited marks would pass for settings of the part.
  importer.Position().CharacterFormatting.ResetAllUse();
}

// Groups nested in a table style entry get another destination, so their text does not reach
// FStyleName.
std::shared_ptr<TdxRichEditRtfDestinationBase> TdxDestinationTableStyle::CreateClone() {
  return std::make_shared<TdxSkipNestedTableDestination>(Importer());
}

void TdxDestinationTableStyle::ProcessCharCore(char16_t ch) { AppendName(FStyleName, ch); }

const TdxKeywordTranslatorTable* TdxDestinationTableStyle::GetKeywordHT() const { return &TableStyleKeywordTable(); }

// One table style can span several entries with the same number. The whole-table entry registers
// the number, and entries for parts such as the first row then fill the conditional styles of that
// same style.
void TdxDestinationTableStyle::BeforePopRtfState() {
  using C = ConditionalTableStyleFormattingType;
  TdxRtfImporter& importer = Importer();
  DocumentModel& model = importer.DocumentModel();
  TdxRtfInputPosition& position = importer.Position();
  // Unlike the other style kinds, the name is only trimmed, so commas and what follows them stay
  // in it.
  const std::u16string name = dxRtfTrim(FStyleName);
  const int32_t parent = position.RtfFormattingInfo().ParentStyleIndex;
  const bool whole = FConditionalTableStyleFormattingType == C::WholeTable;
  auto registered = importer.TableStyleCollectionIndex.find(FRtfStyleIndex);
  // The target stays null for a repeated whole-table entry and for a part that comes before its
  // whole-table entry; both are then dropped.
  int32_t styleIndex = -1;
  TableConditionalStyle* target = nullptr;
  if (whole) {
    SetAllUse(position.CharacterFormatting);
    if (registered == importer.TableStyleCollectionIndex.end()) {
      styleIndex = model.TableStyles.GetStyleIndexByName(name);
      if (styleIndex < 0) {
        TableStyle style;
        style.StyleName = name;
        styleIndex = model.TableStyles.Add(std::move(style));
      }
      importer.TableStyleCollectionIndex[FRtfStyleIndex] = styleIndex;
      target = &model.TableStyles[styleIndex];
    }
  } else if (registered != importer.TableStyleCollectionIndex.end()) {
    styleIndex = registered->second;
    target = &model.TableStyles[styleIndex].GetStyleSafe(FConditionalTableStyleFormattingType);
  }
  if (!target) return;
  if (whole) model.TableStyles[styleIndex].Primary = FQFormat;

  // Entries under this name leave the property records of the model's style as they are.
  if (name != u"Normal Table") {
    // A whole table is set against its parent style, a part against the style it belongs to, whose
    // own parent was set when the whole-table entry ended.
    const int32_t base = whole ? importer.GetTableStyleIndex(parent, 0) : styleIndex;
    // When the parent lookup returns the style itself, -1 is passed so that it is compared with
    // the defaults and not with its own records.
    const MergedTableStyle merged = MergeTableStyle(model, base == styleIndex && whole ? -1 : base);
    CharacterProperties character;
    // The whole table had its use bits all set above and is applied against the merged base; a
    // part keeps just the properties marked while it was read.
    if (whole)
      TdxRtfImporter::ApplyCharacterProperties(character, position.CharacterFormatting, merged.Character, true);
    else
      character = position.CharacterFormatting;
    target->CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(character);
    TdxRtfParagraphFormattingInfo& info = position.ParagraphFormattingInfo();
    // Has to come before info.Properties is used below, so that the line spacing read for the
    // entry is in it.
    importer.ApplyLineSpacing(info);
    ParagraphProperties paragraph;
    TdxRtfImporter::ApplyParagraphProperties(paragraph, info.Properties, merged.Paragraph, true);
    target->ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(paragraph);
    // Table, row and cell keywords of the entry were gathered in the shared table reader, not in
    // the position.
    TdxRtfTableReader& reader = importer.TableReader();
    target->TablePropertiesIndex =
        model.TablePropertiesCache.Intern(TdxRtfImporter::ApplyTableProperties(reader.TableProperties(), merged.Table));
    target->RowPropertiesIndex =
        model.TableRowPropertiesCache.Intern(TdxRtfImporter::ApplyTableRowProperties(reader.RowProperties(), merged.Row));
    target->CellPropertiesIndex =
        model.TableCellPropertiesCache.Intern(TdxRtfImporter::ApplyTableCellProperties(reader.CellProperties(), merged.Cell));
  }
  // The row definition of the entry does not reach the body.
  importer.TableReader().OnTableRowDefaults();
  // Parts have no parent of their own. As with character styles, the parent must be registered
  // earlier and must not be the style itself.
  if (whole) {
    auto parentStyle = importer.TableStyleCollectionIndex.find(parent);
    if (parentStyle != importer.TableStyleCollectionIndex.end() && parentStyle->second != styleIndex)
      model.TableStyles[styleIndex].Parent = parentStyle->second;
  }
}

// Calls each function once so that its static table is built here and not at the first keyword
// lookup. Further calls build nothing.
void dxRtfBuildStyleSheetTables() {
  (void)StyleSheetKeywordTable();
  (void)CharacterStyleKeywordTable();
  (void)TableStyleKeywordTable();
}
