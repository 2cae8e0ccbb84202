/*
 * Turns the numbering lists and styles of a document into RTF entries and stores them as strings
 * in the shared export helper. The list exporter writes the abstract lists with their levels, then
 * the overrides that refer to them by id. The style exporter draws the numbers of paragraph,
 * character and table styles from one counter and records them by style name, which is how
 * parents, linked styles and list levels find them. Within each exporter the writers share one
 * builder, clear it before a piece and extract the text after it, so one piece must be finished
 * before the next begins.
 */
#include "formats/rtf/RtfStyleExporter.h"

#include "formats/rtf/RtfImporter.h"
#include "formats/rtf/RtfListDestinations.h"
#include "formats/rtf/RtfTableExporter.h"

#include <algorithm>
#include <set>

using namespace richedit;

namespace {

// A hex escape holds one byte, so the value is clamped first: -5 becomes 0 and 300 becomes 255.
std::u16string HexEscape(int32_t value) {
  std::u16string out;
  dxAppendRtfHexEscape(out, uint8_t(std::clamp(value, 0, 255)));
  return out;
}

// The properties of a style and its ancestors, nearest first.
template <class S, class Get>
auto StyleChain(const StyleCollection<S>& styles, int32_t index, Get get) {
  // The index must be valid, as only the parents are checked. Merging from the nearest ancestor
  // outward relies on MergeWith keeping what is already set.
  auto merged = get(styles[index]);
  std::set<int32_t> seen{index};
  // Inserting a style that was already visited fails and ends the walk, so a cycle of parents
  // cannot loop forever.
  for (int32_t p = styles[index].Parent; p >= 0 && p < styles.Count() && seen.insert(p).second; p = styles[p].Parent)
    merged.MergeWith(get(styles[p]));
  return merged;
}

// The keyword with the number of the style at the index, when it has one.
template <class S>
void WriteStyleNumber(TdxRtfBuilder& b, const char* keyword, const StyleCollection<S>& styles, int32_t index,
                      const std::map<std::u16string, int32_t>& numbers) {
  // An index out of range or a style without a number writes nothing, so the output never refers
  // to a style number that was not handed out.
  if (index < 0 || index >= styles.Count()) return;
  if (const auto it = numbers.find(styles[index].StyleName); it != numbers.end()) b.WriteCommand(keyword, it->second);
}

const char* ConditionKeyword(ConditionalTableStyleFormattingType type) {
  using C = ConditionalTableStyleFormattingType;
  switch (type) {
    case C::FirstRow: return "\\tscfirstrow";
    case C::LastRow: return "\\tsclastrow";
    case C::FirstColumn: return "\\tscfirstcol";
    case C::LastColumn: return "\\tsclastcol";
    case C::OddRowBanding: return "\\tscbandhorzodd";
    case C::EvenRowBanding: return "\\tscbandhorzeven";
    case C::OddColumnBanding: return "\\tscbandvertodd";
    case C::EvenColumnBanding: return "\\tscbandverteven";
    case C::TopLeftCell: return "\\tscnwcell";
    case C::TopRightCell: return "\\tscnecell";
    case C::BottomLeftCell: return "\\tscswcell";
    case C::BottomRightCell: return "\\tscsecell";
    // Types without a keyword give null, and WriteConditionalStyle then writes the part without a
    // condition keyword.
    default: return nullptr;
  }
}

}  // namespace

// Searches the importer's own mapping backwards, so that export and import agree on the codes. If
// several codes give the same format the lowest wins, and a format that is not found becomes 0,
// plain decimal numbering.
int32_t dxRtfNumberingFormatCode(NumberingFormat format) {
  if (format == NumberingFormat::None) return 255;  // the format's "no number"
  for (int32_t code = 0; code <= 65; ++code)
    if (TdxListLevelDestination::NumberingFormat(code) == format) return code;
  return 0;
}

// With three styles where style 0 has parent 2 and the others have none, the walk from 0 collects
// 0 and 2 and adds them in reverse, then 1 follows: the order is 2, 0, 1.
std::vector<int32_t> dxRtfParagraphStyleOrder(const StyleCollection<ParagraphStyle>& styles) {
  // Collection order, each style's ancestors moved before it: a collection
  // that already has parents first keeps its order, and so its numbers.
  const int32_t count = styles.Count();
  // kOnPath marks the styles of the walk in progress and is replaced by kDone or kCycle when that
  // walk ends. Meeting kOnPath therefore means that the current chain has run into itself.
  enum : uint8_t { kNew, kOnPath, kDone, kCycle };
  std::vector<uint8_t> state(static_cast<size_t>(count), kNew);
  std::vector<int32_t> order;
  for (int32_t i = 0; i < count; ++i) {
    std::vector<int32_t> path;
    int32_t s = i;
    // Each step marks one new style, so the walk ends at a root, at an invalid parent or at a
    // style already seen.
    while (s >= 0 && s < count && state[size_t(s)] == kNew) {
      state[size_t(s)] = kOnPath;
      path.push_back(s);
      s = styles[s].Parent;
    }
    // A chain that runs into itself or into a cycle cannot be ordered.
    const bool cyclic = s >= 0 && s < count && (state[size_t(s)] == kOnPath || state[size_t(s)] == kCycle);
    // The path runs from child to ancestor, so reading it backwards puts ancestors first. If the
    // walk stopped at a kDone style, that one and its ancestors are already in the order. Styles
    // that lead into a cycle are marked but not added.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      state[size_t(*it)] = cyclic ? kCycle : kDone;
      if (!cyclic) order.push_back(*it);
    }
  }
  // Reached when the collection is empty or every style leads into a cycle. In the second case
  // plain collection order is used, so that the styles are still written.
  if (order.empty())
    for (int32_t i = 0; i < count; ++i) order.push_back(i);
  return order;
}

// Lists ---------------------------------------------------------------------------------------

TdxRtfNumberingListExporter::TdxRtfNumberingListExporter(TdxRtfContentExporter& exporter)
    : FRtfExporter(exporter),
      FDocumentModel(exporter.DocumentModel()),
      FRtfBuilder(exporter.CreateRtfBuilder()),
      FCharacterPropertiesExporter(exporter.DocumentModel(), exporter.ExportHelper(), *FRtfBuilder, exporter.RtfOptions()),
      FParagraphPropertiesExporter(exporter.DocumentModel(), exporter.ExportHelper(), *FRtfBuilder) {}

// Works in two passes over the same range: first each abstract list once, in order of first use,
// even if several lists share it, then one override per list.
void TdxRtfNumberingListExporter::Export(int32_t start, int32_t count) {
  const auto& lists = FDocumentModel.NumberingLists;
  if (lists.empty()) return;
  // Added in 64 bits, so a large count meaning "all the rest" cannot overflow before it is limited
  // to the number of lists.
  const int32_t end = std::min<int64_t>(int64_t(start) + count, int64_t(lists.size()));
  std::vector<int32_t> abstracts;
  for (int32_t i = std::max(0, start); i < end; ++i) {
    const int32_t a = lists[size_t(i)].AbstractNumberingListIndex;
    if (a >= 0 && a < int32_t(FDocumentModel.AbstractNumberingLists.size()) &&
        std::find(abstracts.begin(), abstracts.end(), a) == abstracts.end())
      abstracts.push_back(a);
  }
  for (int32_t a : abstracts) ExportAbstractNumberingList(FDocumentModel.AbstractNumberingLists[size_t(a)]);
  for (int32_t i = std::max(0, start); i < end; ++i) {
    const int32_t a = lists[size_t(i)].AbstractNumberingListIndex;
    // ExportListOverride reads the abstract list without checking the index, so lists with an
    // invalid one must be dropped here.
    if (a >= 0 && a < int32_t(FDocumentModel.AbstractNumberingLists.size())) ExportListOverride(lists[size_t(i)]);
  }
}

void TdxRtfNumberingListExporter::ExportAbstractNumberingList(const AbstractNumberingList& list) {
  if (list.Id == -2) return;
  TdxRtfBuilder& b = *FRtfBuilder;
  b.Clear();
  b.OpenGroup();
  b.WriteCommand("\\list");
  b.WriteCommand("\\listtemplateid", -1);
  // One level with a template code is enough to mark the list as hybrid. It is the same nonzero
  // test by which ExportLevelText writes \leveltemplateid.
  if (std::any_of(list.Levels.begin(), list.Levels.end(),
                  [](const ListLevel& level) { return level.ListLevelProperties.TemplateCode != 0; }))
    b.WriteCommand("\\listhybrid");
  for (const ListLevel& level : list.Levels) ExportListLevel(level, true);
  b.OpenGroup();
  b.WriteCommand("\\listname");
  // The list has no name here, but the semicolon that ends the name is still written.
  b.WriteRawText(std::string_view(";"));
  b.CloseGroup();
  b.WriteCommand("\\listid", list.Id);
  const auto& styles = FDocumentModel.NumberingListStyles;
  // A list that defines a numbering style writes the style's name. One that only refers to a style
  // writes the id of the abstract list behind it, found by going from the style to its numbering
  // list and from there to the abstract list. A broken index on that way leaves the keyword out.
  if (list.StyleLinkIndex >= 0 && list.StyleLinkIndex < styles.Count()) {
    b.OpenGroup();
    b.WriteCommand("\\*\\liststylename");
    b.WritePCData(styles[list.StyleLinkIndex].StyleName);
    b.CloseGroup();
  } else if (list.NumberingStyleReferenceIndex >= 0 && list.NumberingStyleReferenceIndex < styles.Count()) {
    const int32_t listIndex = styles[list.NumberingStyleReferenceIndex].NumberingListIndex;
    if (listIndex >= 0 && listIndex < int32_t(FDocumentModel.NumberingLists.size())) {
      const int32_t a = FDocumentModel.NumberingLists[size_t(listIndex)].AbstractNumberingListIndex;
      if (a >= 0 && a < int32_t(FDocumentModel.AbstractNumberingLists.size()))
        b.WriteCommand("\\liststyleid", FDocumentModel.AbstractNumberingLists[size_t(a)].Id);
    }
  }
  b.CloseGroup();
  auto& collection = FRtfExporter.ExportHelper().ListCollection;
  // The first entry with a given id is kept. Text that is not extracted stays in the builder until
  // the next writer clears it.
  if (std::none_of(collection.begin(), collection.end(), [&](const auto& entry) { return entry.first == list.Id; }))
    collection.emplace_back(list.Id, b.ExtractRtfContent());
}

void TdxRtfNumberingListExporter::ExportListLevel(const ListLevel& level, bool fullLevel) {
  TdxRtfBuilder& b = *FRtfBuilder;
  const ListLevelProperties& p = level.ListLevelProperties;
  const auto& units = FDocumentModel.UnitConverter;
  b.OpenGroup();
  b.WriteCommand("\\listlevel");
  const int32_t code = dxRtfNumberingFormatCode(p.Format);
  // The same code goes into the older and the newer keyword, so readers of either kind get the
  // format; the alignment below is doubled in the same way.
  b.WriteCommand("\\levelnfc", code);
  b.WriteCommand("\\levelnfcn", code);
  b.WriteCommand("\\leveljc", int32_t(p.Alignment));
  b.WriteCommand("\\leveljcn", int32_t(p.Alignment));
  // A tab gives 0, a space 1, and any other separator 2, which means that nothing follows the
  // number.
  b.WriteCommand("\\levelfollow", p.Separator == u'\t' ? 0 : p.Separator == u' ' ? 1 : 2);
  b.WriteCommand("\\levelstartat", p.Start);
  if (p.Legacy) {
    b.WriteCommand("\\levelold");
    b.WriteCommand("\\levelspace", units.ModelUnitsToTwips(p.LegacySpace));
    b.WriteCommand("\\levelindent", units.ModelUnitsToTwips(p.LegacyIndent));
  }
  ExportLevelText(p.DisplayFormatString, p.TemplateCode);
  b.WriteCommand("\\levellegal", p.ConvertPreviousLevelNumberingToDecimal ? 1 : 0);
  b.WriteCommand("\\levelnorestart", p.SuppressRestart ? 1 : 0);
  CharacterProperties character = FDocumentModel.CharacterPropertiesCache[level.CharacterPropertiesIndex];
  // Noted before the defaults are merged, because afterwards a font or size set by the level could
  // not be told from one of the document. Those the level does not set are reset below, so the
  // number does not get the document's default font or size forced on it.
  const bool font = character.UseFontName(), size = character.UseDoubleFontSize();
  character.MergeWith(FDocumentModel.DefaultCharacterProperties);
  if (!font) character.ResetUseFontName();
  if (!size) character.ResetUseDoubleFontSize();
  FCharacterPropertiesExporter.WriteCharacterProperties(character, true, true, true);
  const auto& styles = FDocumentModel.ParagraphStyles;
  if (fullLevel && level.ParagraphStyleIndex >= 0 && level.ParagraphStyleIndex < styles.Count()) {
    // The link to the paragraph style appears only if that style already has a number in the
    // helper, so the style sheet has to be exported before the lists.
    const auto& index = FRtfExporter.ExportHelper().ParagraphStylesCollectionIndex;
    if (const auto it = index.find(styles[level.ParagraphStyleIndex].StyleName); it != index.end())
      b.WriteCommand("\\s", it->second);
  }
  ParagraphProperties paragraph = FDocumentModel.ParagraphPropertiesCache[level.ParagraphPropertiesIndex];
  paragraph.MergeWith(FDocumentModel.DefaultParagraphProperties);
  FParagraphPropertiesExporter.WriteIndents(paragraph);
  b.CloseGroup();
}

// Splits the display format into the level text and the positions of its placeholders.
// "%0:s.%1:s)" gives the text \'00.\'01) with length 4, because each placeholder shrinks to one
// character holding its level. The placeholders stand at positions 1 and 3, so \levelnumbers gets
// \'01\'03.
void TdxRtfNumberingListExporter::ExportLevelText(std::u16string_view displayFormat, int32_t templateCode) {
  std::u16string format;
  for (char16_t ch : displayFormat) {
    format += ch;
    // Doubling each brace lets the loop below treat it like "%%", as an escaped pair that yields
    // one hex escape and counts as one character.
    if (ch == u'{' || ch == u'}') format += ch;
  }
  std::u16string text, number;
  int32_t length = 0;
  for (size_t i = 0; i < format.size();) {
    const char16_t ch = format[i];
    if (ch != u'\\' && ch != u'{' && ch != u'}' && ch != u'%') {
      text += ch;
      ++length;
      ++i;
      continue;
    }
    // Only percent signs and braces are escaped by doubling. Two backslashes are two characters,
    // and each is written by the branch below.
    if (ch != u'\\' && i + 1 < format.size() && format[i + 1] == ch) {
      dxAppendRtfHexEscape(text, uint8_t(ch));
      ++length;
      i += 2;
      continue;
    }
    if (ch != u'%') {
      // A single backslash; braces always come in pairs here.
      dxAppendRtfHexEscape(text, uint8_t(ch));
      ++length;
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && format[j] != u's' && format[j] != u':') ++j;
    // The text between the percent sign and the "s" or colon; anything before its first digit is
    // dropped, and without a digit the level is 0.
    std::u16string digits(format.substr(i + 1, j - i - 1));
    const size_t first = digits.find_first_of(u"0123456789");
    digits = first == std::u16string::npos ? std::u16string() : digits.substr(first);
    int32_t level = 0;
    for (char16_t d : digits) {
      if (d < u'0' || d > u'9') break;
      // Capped at every step, so a long row of digits cannot overflow the number before it is
      // turned into a byte.
      level = std::min(level * 10 + (d - u'0'), 255);
    }
    text += HexEscape(level);
    length += int32_t(std::max<size_t>(digits.size(), 1));
    // Taken after the length has grown, which makes the position count from 1.
    number += HexEscape(length);
    // A colon is skipped together with the "s" after it, a lone "s" by itself. Without either, j
    // is already at the end and the loop stops.
    i = j < format.size() ? j + (format[j] == u':' ? 2 : 1) : j;
  }
  TdxRtfBuilder& b = *FRtfBuilder;
  b.OpenGroup();
  b.WriteCommand("\\leveltext");
  if (templateCode != 0) b.WriteCommand("\\leveltemplateid", templateCode);
  // The length comes before the text it describes, which is why the whole format has to be parsed
  // before anything is written.
  b.WriteRawText(HexEscape(length));
  // Written raw because backslashes and braces are already hex escapes; escaping them again would
  // break the level bytes.
  b.WriteRawText(text, true);
  b.WriteRawText(std::string_view(";"));
  b.CloseGroup();
  b.OpenGroup();
  b.WriteCommand("\\levelnumbers", number + u";");
  b.CloseGroup();
}

// Expects a valid abstract list index, which Export has checked.
void TdxRtfNumberingListExporter::ExportListOverride(const NumberingList& list) {
  TdxRtfBuilder& b = *FRtfBuilder;
  b.Clear();
  const AbstractNumberingList& abstract = FDocumentModel.AbstractNumberingLists[size_t(list.AbstractNumberingListIndex)];
  int32_t overriding = 0;
  // A level with both flags set counts once. The total must match the number of \lfolevel groups
  // below, so both loops have to use the same condition.
  for (const NumberingListLevel& level : list.Levels) overriding += level.IsOverride || level.OverrideStart;
  b.OpenGroup();
  b.WriteCommand("\\listoverride");
  b.WriteCommand("\\listid", abstract.Id);
  b.WriteCommand("\\listoverridecount", overriding);
  b.WriteCommand("\\ls", list.Id);
  for (const NumberingListLevel& level : list.Levels) {
    if (!level.IsOverride && !level.OverrideStart) continue;
    b.OpenGroup();
    b.WriteCommand("\\lfolevel");
    if (level.OverrideStart) b.WriteCommand("\\listoverridestartat");
    // A level that overrides the format is written in full and brings its own start value.
    // NewStart is used only when nothing but the start is overridden.
    if (level.IsOverride) {
      b.WriteCommand("\\listoverrideformat");
      ExportListLevel(level.Level, true);
    } else {
      b.WriteCommand("\\levelstartat", level.NewStart);
    }
    b.CloseGroup();
  }
  b.CloseGroup();
  FRtfExporter.ExportHelper().ListOverrideCollection.push_back(b.ExtractRtfContent());
}

// Styles --------------------------------------------------------------------------------------

TdxRtfStyleExporter::TdxRtfStyleExporter(const DocumentModel& model, std::unique_ptr<TdxRtfBuilder> builder,
                                         TdxRtfExportHelper& helper, const TdxRtfDocumentExporterOptions& options)
    : FDocumentModel(model),
      FRtfBuilder(std::move(builder)),
      FRtfExportHelper(helper),
      FCharacterPropertiesExporter(model, helper, *FRtfBuilder, options),
      FParagraphPropertiesExporter(model, helper, *FRtfBuilder) {}

// Paragraph styles come first so that character styles can find their numbers for \slink. The
// counter runs on through all three kinds, so a number is not used twice.
void TdxRtfStyleExporter::ExportStyleSheet() {
  if (FDocumentModel.ParagraphStyles.Count()) WriteParagraphStyles();
  if (FDocumentModel.CharacterStyles.Count()) WriteCharacterStyles();
  if (FDocumentModel.TableStyles.Count()) WriteTableStyles();
}

int32_t TdxRtfStyleExporter::NextStyleNumber() {
  // Numbers are handed out only here and only upward, so the next free one is a counter.
  return FNextNumber++;
}

int32_t TdxRtfStyleExporter::NumberOf(const std::map<std::u16string, int32_t>& index, std::u16string_view name) const {
  const auto it = index.find(std::u16string(name));
  return it == index.end() ? -1 : it->second;
}

void TdxRtfStyleExporter::WriteStyleName(std::u16string_view name) {
  // Braces and backslashes as hex escapes: no name can end the entry or open a group.
  FRtfBuilder->WritePCData(name);
  FRtfBuilder->WriteRawText(std::string_view(";"));
}

void TdxRtfStyleExporter::WriteStyleCharacterProperties(const CharacterProperties& merged) {
  CharacterProperties p = merged;
  p.MergeWith(FDocumentModel.DefaultCharacterProperties);
  FCharacterPropertiesExporter.WriteCharacterProperties(p, true);
}

void TdxRtfStyleExporter::WriteStyleParagraphProperties(const ParagraphProperties& merged) {
  // All that the style shows, spacing included: readers take a style entry
  // as complete and do not inherit through \sbasedon.
  ParagraphProperties m = merged;
  m.MergeWith(FDocumentModel.DefaultParagraphProperties);
  // Both versions are passed: m is filled up with the document defaults, while merged still shows
  // what was set before they were added.
  FParagraphPropertiesExporter.WriteStyleParagraphProperties(m, merged);
}

// Works in two passes. All numbers are assigned before the first entry is written, so a \snext
// that points to a style further down already finds its number.
void TdxRtfStyleExporter::WriteParagraphStyles() {
  FRtfBuilder->Clear();
  const auto& styles = FDocumentModel.ParagraphStyles;
  auto& index = FRtfExportHelper.ParagraphStylesCollectionIndex;
  std::vector<int32_t> written;
  for (int32_t i : dxRtfParagraphStyleOrder(styles)) {
    // Deleted styles use up no number. Of several styles with the same name only the first is
    // written, as the name is the key by which numbers are found.
    if (styles[i].Deleted || index.count(styles[i].StyleName)) continue;
    index[styles[i].StyleName] = NextStyleNumber();
    written.push_back(i);
  }
  for (size_t k = 0; k < written.size(); ++k) WriteParagraphStyle(styles[written[k]], written[k], k == 0);
  FRtfExportHelper.StylesCollection.push_back(FRtfBuilder->ExtractRtfContent());
}

void TdxRtfStyleExporter::WriteParagraphStyle(const ParagraphStyle& style, int32_t index, bool first) {
  TdxRtfBuilder& b = *FRtfBuilder;
  const auto& styles = FDocumentModel.ParagraphStyles;
  const auto& numbers = FRtfExportHelper.ParagraphStylesCollectionIndex;
  b.OpenGroup();
  // The first entry leaves out its number, which RTF reads as style 0, and also its parent.
  if (!first) {
    b.WriteCommand("\\s", NumberOf(numbers, style.StyleName));
    WriteStyleNumber(b, "\\sbasedon", styles, style.Parent, numbers);
  }
  WriteStyleNumber(b, "\\slink", FDocumentModel.CharacterStyles, style.LinkedStyle,
                   FRtfExportHelper.CharacterStylesCollectionIndex);
  WriteStyleNumber(b, "\\snext", styles, style.NextParagraphStyle, numbers);
  if (style.Primary) b.WriteCommand("\\sqformat");
  WriteStyleParagraphProperties(FDocumentModel.ParagraphStyleParagraphProperties(index));
  FParagraphPropertiesExporter.WriteTabs(FDocumentModel.TabsCache[style.TabsIndex]);
  WriteStyleCharacterProperties(FDocumentModel.ParagraphStyleCharacterProperties(index));
  if (style.NumberingListIndex >= 0 && style.NumberingListIndex < int32_t(FDocumentModel.NumberingLists.size())) {
    // This is the list's id, not its index, and has to match the \ls that ExportListOverride
    // writes. Level 0 is left out below because it is what readers assume.
    b.WriteCommand("\\ls", FDocumentModel.NumberingLists[size_t(style.NumberingListIndex)].Id);
    if (style.ListLevelIndex > 0) b.WriteCommand("\\ilvl", style.ListLevelIndex);
  }
  WriteStyleName(style.StyleName);
  b.CloseGroup();
}

// Numbers are handed out while writing, in one pass, so \sbasedon appears only for a parent whose
// name has already been numbered.
void TdxRtfStyleExporter::WriteCharacterStyles() {
  TdxRtfBuilder& b = *FRtfBuilder;
  b.Clear();
  const auto& styles = FDocumentModel.CharacterStyles;
  auto& numbers = FRtfExportHelper.CharacterStylesCollectionIndex;
  for (int32_t i = 0; i < styles.Count(); ++i) {
    const CharacterStyle& style = styles[i];
    if (style.Deleted || numbers.count(style.StyleName)) continue;
    const int32_t number = NextStyleNumber();
    numbers[style.StyleName] = number;
    b.OpenGroup();
    b.WriteCommand("\\*\\cs", number);
    WriteStyleNumber(b, "\\sbasedon", styles, style.Parent, numbers);
    WriteStyleNumber(b, "\\slink", FDocumentModel.ParagraphStyles, style.LinkedStyle,
                     FRtfExportHelper.ParagraphStylesCollectionIndex);
    if (style.Primary) b.WriteCommand("\\sqformat");
    WriteStyleCharacterProperties(FDocumentModel.StyleCharacterProperties(i));
    WriteStyleName(style.StyleName);
    b.CloseGroup();
  }
  FRtfExportHelper.StylesCollection.push_back(b.ExtractRtfContent());
}

void TdxRtfStyleExporter::WriteTableStyles() {
  FRtfBuilder->Clear();
  const auto& styles = FDocumentModel.TableStyles;
  // The name is looked up inside the loop because WriteTableStyle adds names as it goes, so a
  // later style with the same name is skipped.
  for (int32_t i = 0; i < styles.Count(); ++i)
    if (!styles[i].Deleted && !FRtfExportHelper.TableStylesCollectionIndex.count(styles[i].StyleName))
      WriteTableStyle(styles[i], i);
  FRtfExportHelper.StylesCollection.push_back(FRtfBuilder->ExtractRtfContent());
}

// The row and cell formatting of a table style or of one of its parts.
void TdxRtfStyleExporter::WriteTableStyleRowsAndCells(const TableRowProperties& row, const TableRowProperties& ownRow,
                                                      const TableCellProperties& cell,
                                                      const TableCellProperties& ownCell) {
  TdxRtfTableRowPropertiesExporter rows(FDocumentModel, FRtfExportHelper, *FRtfBuilder);
  rows.WriteRowAlignment(row.TableRowAlignment);
  rows.WriteRowHeight(row.Height);
  // Header, "can't split" and vertical merging are taken from the style itself, not from its
  // ancestors; the other values come from the merged properties.
  rows.WriteRowHeader(ownRow.Header);
  rows.WriteRowCantSplit(ownRow.CantSplit);
  rows.WriteWidthBefore(row.WidthBefore);
  rows.WriteWidthAfter(row.WidthAfter);
  rows.WriteRowCellSpacing(row.CellSpacing);
  TdxRtfTableStyleTableCellPropertiesExporter cells(FDocumentModel, FRtfExportHelper, *FRtfBuilder);
  cells.WriteCellMerging(ownCell.VerticalMerging);
  // Only what the style sets: a part that said "top" would hide the whole style's alignment.
  if (cell.UseVerticalAlignment()) cells.WriteCellVerticalAlignment(cell.VerticalAlignment);
  cells.WriteCellBackgroundColor(cell.BackgroundColor, std::nullopt);
  cells.WriteCellForegroundColor(cell.ForegroundColor);
  cells.WriteCellShading(cell.Shading);
  cells.WriteCellBasicBorders(cell.TopBorder, cell.LeftBorder, cell.RightBorder, cell.BottomBorder);
  if (cell.UseTextDirection()) cells.WriteCellTextDirection(cell.TextDirection);
  cells.WriteCellFitText(cell.FitText);
  cells.WriteCellNoWrap(cell.NoWrap);
  cells.WriteCellHideCellMark(cell.HideCellMark);
  cells.WriteCellPreferredWidth(cell.PreferredWidth);
  cells.WriteCellMargins(cell.CellMargins);
}

void TdxRtfStyleExporter::WriteTableStyle(const TableStyle& style, int32_t index) {
  TdxRtfBuilder& b = *FRtfBuilder;
  const DocumentModel& m = FDocumentModel;
  const auto& styles = m.TableStyles;
  auto& numbers = FRtfExportHelper.TableStylesCollectionIndex;
  // Drawn once and kept, because the conditional parts written at the end must carry the same
  // number as the style.
  const int32_t number = NextStyleNumber();
  numbers[style.StyleName] = number;
  b.OpenGroup();
  b.WriteCommand("\\*\\ts", number);
  b.WriteCommand("\\tsrowd");
  WriteStyleNumber(b, "\\sbasedon", styles, style.Parent, numbers);
  if (style.Primary) b.WriteCommand("\\sqformat");
  WriteStyleCharacterProperties(
      StyleChain(styles, index, [&](const TableStyle& s) { return m.CharacterPropertiesCache[s.CharacterPropertiesIndex]; }));
  WriteStyleParagraphProperties(StyleChain(styles, index, [&](const TableStyle& s) { return m.ParagraphPropertiesCache[s.ParagraphPropertiesIndex]; }));
  TableProperties table =
      StyleChain(styles, index, [&](const TableStyle& s) { return m.TablePropertiesCache[s.TablePropertiesIndex]; });
  // The document defaults are added last, below everything the style and its ancestors set. The
  // row and cell properties are passed on without them.
  table.MergeWith(m.DefaultTableProperties);
  bool rowBand = false, columnBand = false;
  dxRtfTableStyleBanding(style, rowBand, columnBand);
  TdxRtfTableStyleTablePropertiesExporter tables(m, FRtfExportHelper, b);
  tables.WriteTableStyleTableProperties(table, rowBand, columnBand);
  WriteTableStyleRowsAndCells(
      StyleChain(styles, index, [&](const TableStyle& s) { return m.TableRowPropertiesCache[s.RowPropertiesIndex]; }),
      m.TableRowPropertiesCache[style.RowPropertiesIndex],
      StyleChain(styles, index, [&](const TableStyle& s) { return m.TableCellPropertiesCache[s.CellPropertiesIndex]; }),
      m.TableCellPropertiesCache[style.CellPropertiesIndex]);
  WriteStyleName(style.StyleName);
  b.CloseGroup();
  // Each conditional part is a separate entry after the style's own group has been closed, not
  // nested in it. Readers connect them through the shared number.
  for (const auto& [type, part] : style.ConditionalStyles) WriteConditionalStyle(style, number, type, part);
}

void TdxRtfStyleExporter::WriteConditionalStyle(const TableStyle& style, int32_t number,
                                                ConditionalTableStyleFormattingType type,
                                                const TableConditionalStyle& part) {
  TdxRtfBuilder& b = *FRtfBuilder;
  b.OpenGroup();
  b.WriteCommand("\\*\\ts", number);
  b.WriteCommand("\\tsrowd");
  const DocumentModel& m = FDocumentModel;
  WriteStyleCharacterProperties(m.CharacterPropertiesCache[part.CharacterPropertiesIndex]);
  const ParagraphProperties& paragraph = m.ParagraphPropertiesCache[part.ParagraphPropertiesIndex];
  WriteStyleParagraphProperties(paragraph);
  const TableRowProperties& row = m.TableRowPropertiesCache[part.RowPropertiesIndex];
  const TableCellProperties& cell = m.TableCellPropertiesCache[part.CellPropertiesIndex];
  // A part has no ancestors to merge, so the same properties serve as both the merged and the own
  // ones.
  WriteTableStyleRowsAndCells(row, row, cell, cell);
  if (const char* keyword = ConditionKeyword(type)) b.WriteCommand(keyword);
  WriteStyleName(style.StyleName);
  b.CloseGroup();
}
