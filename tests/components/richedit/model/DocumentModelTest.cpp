/*
 * Checks the rich text model by building small documents in memory and comparing the resulting
 * text, runs, indices and merged formatting with hand-worked values. A test creates its own
 * DocumentModel when it needs one, so it starts from a fresh model with one empty paragraph and
 * shares no state with the others. Formatting goes in by interning a property record in a model
 * cache and passing the returned index, while content is added through the main PieceTable. Order
 * matters within a test, because text, marks, fields and table cells are addressed by positions
 * and indices that earlier calls have fixed.
 */
#include "components/richedit/model/ContentCopy.h"
#include "components/richedit/model/DocumentModel.h"
#include "components/richedit/model/Dump.h"
#include "components/richedit/model/Numbering.h"
#include "components/richedit/model/PictureFormat.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace richedit;

namespace {

// Gives one string per run: the characters of a text run, or the kind name for any other run. That
// is why expected lists end in "Paragraph", the mark that closes the document.
std::vector<std::string> RunTexts(const PieceTable& table) {
  std::vector<std::string> texts;
  for (const Run& run : table.Runs())
    texts.push_back(run.Kind == RunKind::Text ? ToUtf8(table.GetPlainText(run)) : RunKindName(run.Kind));
  return texts;
}

// Returns an index that is valid only for the given model, since it comes from that model's own
// cache. The setter is used so that the use flag is set along with the value.
int32_t Bold(DocumentModel& model) {
  CharacterProperties bold;
  bold.SetFontBold(true);
  return model.CharacterPropertiesCache.Intern(bold);
}

}  // namespace

TEST(RichTextModel, AppendTextMergesRunsOfEqualFormattingUntilMergingIsReset) {
  DocumentModel model;
  PieceTable& table = model.MainPieceTable();
  const int32_t bold = Bold(model);
  table.AppendText(u"ab", 0, 0);
  table.AppendText(u"cd", 0, 0);        // merges
  table.AppendText(u"ef", bold, 0);     // other formatting
  table.AppendText(u"gh", bold, 1);     // other style
  table.ResetRunMerging();
  table.AppendText(u"ij", bold, 1);     // merging was reset
  table.AppendText(u"kl", bold, 1);     // merges again
  // A run is extended only when both the formatting index and the style index match, so "ef" and
  // "gh" stay apart over the style alone. The reset separates "gh" from "ij" although both indices
  // match.
  EXPECT_EQ(RunTexts(table), (std::vector<std::string>{"abcd", "ef", "gh", "ijkl", "Paragraph"}));
  EXPECT_EQ(ToUtf8(table.Text()), "abcdefghijkl\r");
  // The twelve letters fill positions 0 to 11, so the end position is that of the final paragraph
  // mark, not one past it.
  EXPECT_EQ(table.DocumentEndLogPosition(), 12);
}

TEST(RichTextModel, EqualFormattingIsOneCachedRecordAndUseFlagsCount) {
  DocumentModel model;
  ParagraphProperties a, b, c;
  a.SetAlignment(ParagraphAlignment::Center);
  b.SetAlignment(ParagraphAlignment::Center);
  c.Alignment = ParagraphAlignment::Center;  // same value, flag not set
  EXPECT_EQ(model.ParagraphPropertiesCache.Intern(a), model.ParagraphPropertiesCache.Intern(b));
  // The flag is part of the record's identity: a value assigned directly, without its setter,
  // counts as not specified and must not share an index with one that was set.
  EXPECT_NE(model.ParagraphPropertiesCache.Intern(a), model.ParagraphPropertiesCache.Intern(c));
  // The default record has index 0, which is why the tests can pass a plain 0 for text without
  // direct formatting.
  EXPECT_EQ(model.ParagraphPropertiesCache.Intern(ParagraphProperties{}), 0);

  CharacterProperties own, parent;
  own.SetFontBold(false);
  parent.SetFontBold(true);
  parent.SetFontName(u"Arial");
  // Merging fills in only what the receiver has not flagged as its own. Bold was explicitly set to
  // false, so the parent's true is ignored, while the font name was not set and is taken over.
  own.MergeWith(parent);
  EXPECT_FALSE(own.FontBold);  // own value wins
  EXPECT_TRUE(own.UseFontName());
  EXPECT_EQ(own.FontName, u"Arial");
}

TEST(RichTextModel, ParagraphsAndSectionsFollowTheMarks) {
  DocumentModel model;
  PieceTable& table = model.MainPieceTable();
  table.AppendText(u"one", 0, 0);
  table.InsertParagraph(0, 0);
  table.AppendText(u"two", 0, 0);
  table.InsertSection(0, 0);
  table.AppendText(u"three", 0, 0);
  // A section mark ends its paragraph as well as its section. The marks give the paragraphs "one",
  // "two" and "three", with the first section covering paragraphs 0 and 1 and the second only
  // paragraph 2.
  ASSERT_EQ(table.Paragraphs().size(), 3u);
  ASSERT_EQ(model.Sections.size(), 2u);
  EXPECT_EQ(model.Sections[0].FirstParagraphIndex, 0);
  EXPECT_EQ(model.Sections[0].LastParagraphIndex, 1);
  EXPECT_EQ(model.Sections[1].FirstParagraphIndex, 2);
  EXPECT_EQ(model.Sections[1].LastParagraphIndex, 2);
  EXPECT_EQ(table.Runs()[size_t(table.Paragraphs()[1].LastRunIndex)].Kind, RunKind::Section);
  // Runs and paragraphs refer to each other: a paragraph holds its first and last run index, and a
  // run holds its paragraph index. Both directions must agree after the inserts, so the loop walks
  // the ranges and checks the way back.
  for (size_t p = 0; p < table.Paragraphs().size(); ++p)
    for (int32_t r = table.Paragraphs()[p].FirstRunIndex; r <= table.Paragraphs()[p].LastRunIndex; ++r)
      EXPECT_EQ(table.Runs()[size_t(r)].ParagraphIndex, int32_t(p));
}

TEST(RichTextModel, LastParagraphRuleRemovesOnlyTheSurplusEmptyParagraph) {
  DocumentModel model;
  PieceTable& table = model.MainPieceTable();
  EXPECT_FALSE(table.FixLastParagraph());  // the only paragraph stays
  table.AppendText(u"text", 0, 0);
  // New content goes in before the final mark, so the text is now "text\r\r" and the last
  // paragraph holds nothing but its mark.
  table.InsertParagraph(0, 0);  // a final mark followed by the empty last paragraph
  EXPECT_TRUE(table.FixLastParagraph());
  EXPECT_EQ(table.Paragraphs().size(), 1u);
  EXPECT_EQ(RunTexts(table), (std::vector<std::string>{"text", "Paragraph"}));
  // Removing a paragraph must also pull back the end of the last section, or it would point at
  // paragraph 1, which no longer exists.
  EXPECT_EQ(model.Sections.back().LastParagraphIndex, 0);
  table.AppendText(u"more", 0, 0);  // not empty: stays
  EXPECT_FALSE(table.FixLastParagraph());
}

TEST(RichTextModel, SplitAndJoinKeepParagraphsAndFields) {
  DocumentModel model;
  PieceTable& table = model.MainPieceTable();
  table.AppendText(u"abcdef", 0, 0);
  // The text is run 0, so the field marks become runs 1, 2 and 3 and the final paragraph mark is
  // run 4. The checks below are relative to these indices.
  const int32_t start = table.InsertObjectRun(RunKind::FieldCodeStart, -1, 0, 0);
  const int32_t end = table.InsertObjectRun(RunKind::FieldCodeEnd, -1, 0, 0);
  const int32_t result = table.InsertObjectRun(RunKind::FieldResultEnd, -1, 0, 0);
  table.AddField(Field{start, end, result, -1, false, false, false, false, std::nullopt});
  // Splits run 0 after two characters. The extra run shifts everything behind it by one: the field
  // start goes from 1 to 2 and the paragraph's last run from 4 to 5. Stored run indices have to be
  // moved with it or the field would point at the wrong marks.
  table.SplitTextRun(0, 2);
  EXPECT_EQ(RunTexts(table)[0], "ab");
  EXPECT_EQ(RunTexts(table)[1], "cdef");
  EXPECT_EQ(table.Fields[0].CodeStartRunIndex, start + 1);
  EXPECT_EQ(table.Paragraphs()[0].LastRunIndex, result + 2);
  // Joins run 0 with the run after it and has to undo the same shifts, so the indices return to
  // their values from before the split.
  table.JoinRuns(0);
  EXPECT_EQ(RunTexts(table)[0], "abcdef");
  EXPECT_EQ(table.Fields[0].CodeStartRunIndex, start);
  EXPECT_EQ(table.Paragraphs()[0].LastRunIndex, result + 1);
}

// The marks are runs 0 to 5, with the outer field spanning 0 to 5 and the inner one 1 to 3.
// Nesting is worked out from these ranges, as both fields are added with parent -1.
TEST(RichTextModel, NestedFieldsGetTheirParent) {
  DocumentModel model;
  PieceTable& table = model.MainPieceTable();
  auto run = [&](RunKind kind) { return table.InsertObjectRun(kind, -1, 0, 0); };
  const int32_t outerStart = run(RunKind::FieldCodeStart);
  const int32_t innerStart = run(RunKind::FieldCodeStart);
  const int32_t innerEnd = run(RunKind::FieldCodeEnd);
  const int32_t innerResult = run(RunKind::FieldResultEnd);
  const int32_t outerEnd = run(RunKind::FieldCodeEnd);
  const int32_t outerResult = run(RunKind::FieldResultEnd);
  table.AddField(Field{innerStart, innerEnd, innerResult, -1, false, false, false, false, std::nullopt});
  // The inner field was added first and has index 0, so its parent can only be filled in once the
  // enclosing field arrives as index 1.
  table.AddField(Field{outerStart, outerEnd, outerResult, -1, false, false, false, false, std::nullopt});
  EXPECT_EQ(table.Fields[0].Parent, 1);
  EXPECT_EQ(table.Fields[1].Parent, -1);
  // Run 2 lies inside both fields and the innermost one is returned. Run 4 is past the inner
  // field's result mark, so it belongs to the outer field only.
  EXPECT_EQ(table.FindFieldByRunIndex(innerEnd), 0);
  EXPECT_EQ(table.FindFieldByRunIndex(outerEnd), 1);
}

TEST(RichTextModel, NormalizeTabsKeepsOnlyWhatDiffersFromTheParent) {
  TabFormattingInfo parent, own;
  parent.Add({720});
  parent.Add({1440, TabAlignment::Center});
  own.Add({720});                               // same as the parent: dropped
  own.Add({1440, TabAlignment::Right});         // differs: kept
  own.Add({2160, TabAlignment::Left, TabLeader::None, true});  // deletes nothing: dropped
  TabInfo removal{720, TabAlignment::Left, TabLeader::None, true};
  TabFormattingInfo deleting;
  deleting.Add(removal);
  const TabFormattingInfo kept = NormalizeTabs(own, parent);
  ASSERT_EQ(kept.Items.size(), 1u);
  EXPECT_EQ(kept.Items[0].Position, 1440);
  // A removal is kept when the parent has a stop at that position. Dropping it would let the
  // inherited stop at 720 come back.
  EXPECT_EQ(NormalizeTabs(deleting, parent).Items.size(), 1u);
  EXPECT_TRUE(NormalizeTabs(own, own).Empty());
  // Position is the key of a tab stop, so adding at an occupied position replaces the alignment
  // instead of creating a second stop.
  own.Add({1440, TabAlignment::Decimal});  // replaces the stop at 1440
  EXPECT_EQ(own.Find(1440)->Alignment, TabAlignment::Decimal);
}

// Each level supplies something the levels above it leave open: size 40 comes from the run and
// beats 30 in the style and 24 in the defaults, bold comes from the child style, italic from its
// parent and the font name from the defaults.
TEST(RichTextModel, MergedFormattingTakesRunThenStylesThenDefaults) {
  DocumentModel model;
  model.DefaultCharacterProperties.SetFontName(u"Times New Roman");
  model.DefaultCharacterProperties.SetDoubleFontSize(24);
  CharacterProperties base;
  base.SetFontItalic(true);
  CharacterStyle parentStyle;
  parentStyle.StyleName = u"Base";
  parentStyle.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(base);
  const int32_t parentIndex = model.CharacterStyles.Add(parentStyle);
  CharacterProperties strong;
  strong.SetFontBold(true);
  strong.SetDoubleFontSize(30);
  CharacterStyle childStyle;
  childStyle.StyleName = u"Strong";
  childStyle.Parent = parentIndex;
  childStyle.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(strong);
  const int32_t childIndex = model.CharacterStyles.Add(childStyle);
  // This can only be set now, because the child's index is not known before it is added. Strong
  // and Base then name each other as parent, so the walk up the chain must stop by itself.
  model.CharacterStyles[parentIndex].Parent = childIndex;  // a cycle must not hang

  CharacterProperties direct;
  direct.SetDoubleFontSize(40);
  PieceTable& table = model.MainPieceTable();
  table.AppendText(u"x", model.CharacterPropertiesCache.Intern(direct), childIndex);
  const CharacterProperties merged = model.MergedCharacterProperties(table, table.Runs()[0]);
  EXPECT_EQ(merged.DoubleFontSize, 40);
  EXPECT_TRUE(merged.FontBold);
  EXPECT_TRUE(merged.FontItalic);
  EXPECT_EQ(merged.FontName, u"Times New Roman");
  // The second argument turns on matching without regard to case. The style is stored as "Strong",
  // so the exact lookup of "strong" finds nothing and gives -1.
  EXPECT_EQ(model.CharacterStyles.GetStyleIndexByName(u"strong", true), childIndex);
  EXPECT_EQ(model.CharacterStyles.GetStyleIndexByName(u"strong", false), -1);
}

TEST(RichTextModel, ListNumberTextFollowsLevelsRestartsAndOverrides) {
  DocumentModel model;
  AbstractNumberingList abstract;
  // In a display format "%n:s" stands for the counter of level n in that level's own number
  // format, and "%%" gives a plain percent sign. Level 1 can therefore show "1.a)", combining two
  // levels.
  abstract.Levels[0].ListLevelProperties.SetDisplayFormatString(u"%0:s.");
  abstract.Levels[1].ListLevelProperties.SetDisplayFormatString(u"%0:s.%1:s)");
  abstract.Levels[1].ListLevelProperties.SetFormat(NumberingFormat::LowerLetter);
  abstract.Levels[2].ListLevelProperties.SetDisplayFormatString(u"(%2:s) 100%%");
  abstract.Levels[2].ListLevelProperties.SetFormat(NumberingFormat::UpperRoman);
  model.AbstractNumberingLists.push_back(abstract);
  model.NumberingLists.push_back(NumberingList{0, 1, {}});
  // Both lists use abstract list 0 and so share its formats, but this one overrides the start of
  // level 0. Its first number is 7 rather than a continuation of the first list.
  NumberingList restarted{0, 2, {}};
  restarted.Levels[0].OverrideStart = true;
  restarted.Levels[0].NewStart = 7;
  model.NumberingLists.push_back(restarted);

  struct Case {
    int32_t list, level;
    const char* text;
  } cases[] = {{0, 0, "1."}, {0, 1, "1.a)"}, {0, 1, "1.b)"}, {0, 2, "(I) 100%"}, {0, 2, "(II) 100%"},
               {0, 0, "2."}, {0, 1, "2.a)"}, {1, 0, "7."}, {1, 0, "8."}};
  // One counters object serves all the cases, so their order is part of the test. After "1.b)",
  // the next level 0 paragraph gives "2." and starts level 1 over, which is why "2.a)" follows and
  // not "2.c)".
  NumberingListCounters counters(model);
  for (const Case& c : cases) {
    Paragraph paragraph;
    paragraph.NumberingListIndex = c.list;
    paragraph.ListLevelIndex = c.level;
    EXPECT_EQ(ToUtf8(FormatListText(model, paragraph, counters.CalculateNextCounters(paragraph))), c.text)
        << "list " << c.list << " level " << c.level;
  }
  // A default paragraph belongs to no list and must give an empty result, not a set of zero
  // counters.
  Paragraph none;
  EXPECT_TRUE(counters.CalculateNextCounters(none).empty());
}

// Letters repeat after Z instead of counting in base 26: 28 is 26 + 2, the second letter written
// twice, so "BB" and not "AB". Ordinals treat 12 as an exception to the "nd" ending that 22 gets.
// A bullet has no number text, and Chicago falls back to plain digits here.
TEST(RichTextModel, NumberFormats) {
  struct Case {
    int32_t value;
    NumberingFormat format;
    const char* text;
  } cases[] = {{4, NumberingFormat::Decimal, "4"},        {4, NumberingFormat::DecimalZero, "04"},
               {1994, NumberingFormat::UpperRoman, "MCMXCIV"}, {9, NumberingFormat::LowerRoman, "ix"},
               {28, NumberingFormat::UpperLetter, "BB"},  {1, NumberingFormat::LowerLetter, "a"},
               {12, NumberingFormat::Ordinal, "12th"},    {22, NumberingFormat::Ordinal, "22nd"},
               {3, NumberingFormat::Bullet, ""},          {5, NumberingFormat::Chicago, "5"}};
  for (const Case& c : cases) EXPECT_EQ(ToUtf8(FormatNumber(c.value, c.format)), c.text) << c.value;
}

TEST(RichTextModel, TableGridSharesFreeWidthAmongAutoColumns) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  Table& table = main.CreateTable(nullptr);
  TableRow& row = table.AddRow();
  TableCellProperties fixed;
  fixed.SetPreferredWidth({WidthUnitType::ModelUnits, 2000});
  TableCellProperties percent;
  percent.SetPreferredWidth({WidthUnitType::FiftiethsOfPercent, 2500});  // 50 %
  row.AddCell().SetProperties(fixed);
  row.AddCell().SetProperties(percent);
  row.AddCell();
  // The result lists column edges, not widths, so three columns give four values. The fixed column
  // takes 2000, the percentage column takes 2500 / 5000 of 8000, which is 4000, and the column
  // without a width gets the remaining 2000.
  EXPECT_EQ(CalculateTableGrid(table, 8000), (std::vector<int32_t>{0, 2000, 6000, 8000}));
}

TEST(RichTextModel, ImageCacheKeysByContent) {
  DocumentModel model;
  // The two images differ in the last byte only, so format, size and resolution alone would not
  // tell them apart.
  OfficeImage a{OfficeImageFormat::Png, {1, 2, 3}, {}, 96, 96, {}, {}};
  OfficeImage b{OfficeImageFormat::Png, {1, 2, 4}, {}, 96, 96, {}, {}};
  const int32_t first = model.Images.AddImage(a);
  EXPECT_EQ(model.Images.AddImage(a), first);
  EXPECT_NE(model.Images.AddImage(b), first);
  EXPECT_EQ(model.Images.Count(), 2);
}

TEST(RichTextModel, PictureFormatBySignature) {
  using F = OfficeImageFormat;
  // Pads the leading bytes with zeros up to the given size, so that a case fails or passes on its
  // signature and not on being too short. A head longer than the size is left whole, since the
  // larger of the two lengths is used.
  auto bytes = [](std::initializer_list<uint8_t> head, size_t size = 64) {
    std::vector<uint8_t> b(head);
    b.resize(std::max(size, b.size()), 0);
    return b;
  };
  std::vector<uint8_t> emf = bytes({1, 0, 0, 0});
  // An EMF file is recognised by two things together: a first record of type 1 and the characters
  // " EMF" at offset 40. The cut case keeps bytes 0 to 42 and so loses only the final F.
  emf[40] = ' ', emf[41] = 'E', emf[42] = 'M', emf[43] = 'F';
  std::vector<uint8_t> emfBadType = emf;
  // The record type is a little-endian 32-bit value, so setting its second byte turns 1 into 257.
  // A check of the first byte alone would still accept it.
  emfBadType[1] = 1;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    F format;
  } cases[] = {
      {"png", bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), F::Png},
      {"jpeg", bytes({0xFF, 0xD8, 0xFF, 0xE0}), F::Jpeg},
      {"jpeg without a marker after the start", bytes({0xFF, 0xD8, 0x00}), F::None},
      {"gif", bytes({'G', 'I', 'F', '8', '9', 'a'}), F::Gif},
      {"bmp", bytes({'B', 'M'}), F::Bmp},
      {"tiff little-endian", bytes({'I', 'I', 42, 0}), F::Tiff},
      {"tiff big-endian", bytes({'M', 'M', 0, 42}), F::Tiff},
      {"emf", emf, F::Emf},
      {"emf record type not one", emfBadType, F::None},
      {"emf cut before its signature", std::vector<uint8_t>(emf.begin(), emf.begin() + 43), F::None},
      {"placeable wmf", bytes({0xD7, 0xCD, 0xC6, 0x9A}), F::Wmf},
      {"memory wmf", bytes({1, 0, 9, 0}), F::Wmf},
      {"disk wmf", bytes({2, 0, 9, 0}), F::Wmf},
      {"wmf shorter than its header", bytes({1, 0, 9, 0}, 17), F::None},
      {"icon", bytes({0, 0, 1, 0, 1, 0}), F::Icon},
      {"signature cut short", {0x89, 'P', 'N'}, F::None},
      {"empty", {}, F::None},
      {"text", bytes({'h', 'e', 'l', 'l', 'o'}), F::None},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffOfficeImageFormat(c.bytes), c.format) << c.name;
  // A caller that takes only some formats gets None for the others.
  EXPECT_EQ(SniffOfficeImageFormat(emf, {F::Png, F::Emf}), F::Emf);
  EXPECT_EQ(SniffOfficeImageFormat(emf, {F::Png, F::Jpeg}), F::None);
  // An empty list of accepted formats means that none is accepted. It does not mean "no
  // restriction", even though the bytes are a valid bitmap signature.
  EXPECT_EQ(SniffOfficeImageFormat(bytes({'B', 'M'}), {}), F::None);
}

TEST(RichTextModel, HyperlinkInstruction) {
  HyperlinkInfo info;
  info.NavigateUri = u"http://x/\"q\"";
  info.Anchor = u"top";
  info.ToolTip = u"tip";
  // Quotes inside the address are escaped with a backslash so that they don't end the quoted
  // argument early. The anchor follows the \l switch and the tool tip the \o switch.
  EXPECT_EQ(ToUtf8(BuildHyperlinkInstruction(info)), "HYPERLINK \"http://x/\\\"q\\\"\" \\l \"top\" \\o \"tip\"");
}

TEST(RichTextModel, DumpShowsRunsPropertiesAndTables) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  main.AppendText(u"Bold\t", Bold(model), 0);
  main.InsertParagraph(0, 0);
  main.AppendText(u"cell", 0, 0);
  main.InsertParagraph(0, 0);
  Table& table = main.CreateTable(nullptr);
  // Ties the cell to paragraph 1, the one holding "cell". The range is inclusive at both ends,
  // which the dump shows as "1..1".
  main.InitializeTableCell(table.AddRow().AddCell(), 1, 1);
  const std::string dump = DumpDocument(model);
  // Only fragments are searched for, so other details of the dump can change without breaking the
  // test. A tab in the text is written as a visible backslash and t.
  EXPECT_NE(dump.find("Text \"Bold\\t\" FontBold=true"), std::string::npos) << dump;
  EXPECT_NE(dump.find("paragraph 1 style=0 props=0 cell=0:0@0"), std::string::npos) << dump;
  EXPECT_NE(dump.find("table 0 level=0 rows=1 paragraphs=1..1"), std::string::npos) << dump;
}

TEST(RichTextModel, PaperKindFollowsTheSize) {
  struct Case {
    int32_t width, height, kind;
    bool landscape;
    int32_t validKind, validWidth, validHeight;
  } cases[] = {{11906, 16838, 1, false, 9, 11906, 16838},  // A4 named Letter: the size wins
               {16900, 11850, 0, true, 9, 16900, 11850},   // A4 landscape, within 240 twips
               {0, 0, 5, false, 5, 12240, 20160},          // Legal from its kind
               {0, 0, 77, true, 1, 15840, 12240},          // unknown kind: Letter
               {5000, 5000, 1, false, 0, 5000, 5000}};     // no such paper: Custom
  for (const Case& c : cases) {
    // PageInfo takes the landscape flag before the kind, the reverse of the order in Case, so the
    // arguments must not be passed straight through.
    PageInfo page{c.width, c.height, c.landscape, c.kind};
    // A given size decides the kind and is left as it is: 16900 x 11850 is 62 and 56 twips away
    // from A4 on its side, so it becomes kind 9 without being rounded. Only a zero size is filled
    // in from the kind, with the sides swapped for landscape.
    page.ValidatePaperKind();
    EXPECT_EQ(page.PaperKind, c.validKind) << c.width << "x" << c.height;
    EXPECT_EQ(page.Width, c.validWidth);
    EXPECT_EQ(page.Height, c.validHeight);
  }
}

TEST(RichTextModel, NotesListsFontsAndObjectsBookkeeping) {
  DocumentModel model;
  const int32_t referenced = model.AddFootNote();
  const int32_t selfOnly = model.AddFootNote();
  model.MainPieceTable().InsertObjectRun(RunKind::FootNote, referenced, 0, 0);
  // The second note is mentioned only inside its own content. Such a self-reference must not
  // count, or a note that cannot be reached from the document would look used.
  model.FootNotes[size_t(selfOnly)].Content->InsertObjectRun(RunKind::FootNote, selfOnly, 0, 0);
  EXPECT_TRUE(model.IsNoteReferenced(true, referenced));
  EXPECT_FALSE(model.IsNoteReferenced(true, selfOnly));
  // The first argument chooses the kind of note, so the same index is not found when footnotes are
  // not the kind asked for.
  EXPECT_FALSE(model.IsNoteReferenced(false, referenced));

  const int32_t bullets = model.InsertDefaultBulletNumberingList();
  const int32_t numbers = model.InsertDefaultSimpleNumberingList();
  EXPECT_NE(model.AbstractNumberingLists[0].TemplateCode, model.AbstractNumberingLists[1].TemplateCode);
  EXPECT_EQ(model.AbstractNumberingLists[0].Type(), NumberingType::Bullet);
  model.MainPieceTable().AddNumberingListToParagraph(0, numbers, 12);  // beyond the nine levels
  const Paragraph& paragraph = model.MainPieceTable().Paragraphs()[0];
  // Levels run from 0 to 8, and a request for 12 is clamped to the last one instead of being
  // refused.
  EXPECT_EQ(paragraph.ListLevelIndex, 8);
  NumberingListCounters counters(model);
  EXPECT_EQ(ToUtf8(FormatListText(model, paragraph, counters.CalculateNextCounters(paragraph))), "1.");
  EXPECT_EQ(model.ParagraphPropertiesCache[model.GetListLevel(numbers, 1).ParagraphPropertiesIndex].LeftIndent, 1440);
  // A list can be removed while no paragraph uses it. The numbered list is held by paragraph 0,
  // the bullet list by none.
  EXPECT_TRUE(model.CanRemoveNumberingList(bullets));
  EXPECT_FALSE(model.CanRemoveNumberingList(numbers));

  EXPECT_EQ(model.Fonts.CalcFontIndex(u"Arial"), 0);
  EXPECT_EQ(model.Fonts.CalcFontIndex(u"Symbol"), 1);
  EXPECT_EQ(model.Fonts.CalcFontIndex(u"Arial"), 0);
  EXPECT_EQ(FontCache::Charset(u"Wingdings"), 2);
  EXPECT_EQ(FontCache::Charset(u"Arial"), 0);

  for (int32_t z : {50, 7, 20}) {
    model.FloatingObjects.emplace_back();
    model.FloatingObjects.back().Properties.SetZOrder(z);
  }
  // Replaces the z-orders with consecutive ranks from 0 and leaves the objects where they are in
  // the list: 50, 7 and 20 become 2, 0 and 1.
  model.NormalizeZOrder();
  EXPECT_EQ(model.FloatingObjects[0].Properties.ZOrder, 2);
  EXPECT_EQ(model.FloatingObjects[1].Properties.ZOrder, 0);
  EXPECT_EQ(model.FloatingObjects[2].Properties.ZOrder, 1);
}

TEST(RichTextModel, DeleteContentJoinsParagraphsAndMovesWhatFollows) {
  DocumentModel model;
  PieceTable& table = model.MainPieceTable();
  ParagraphProperties centred;
  centred.SetAlignment(ParagraphAlignment::Center);
  table.AppendText(u"one", 0, 0);
  table.ParagraphAt(0).ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(centred);
  table.InsertParagraph(0, 0);  // "one\r"
  // Makes the second paragraph differ from the centred first one. Otherwise the later check could
  // not tell whose properties survive the join.
  table.ParagraphAt(1).ParagraphPropertiesIndex = 0;
  const int32_t start = table.InsertObjectRun(RunKind::FieldCodeStart, -1, 0, 0);  // 4
  table.AppendText(u"CODE", 0, 0);
  const int32_t codeEnd = table.InsertObjectRun(RunKind::FieldCodeEnd, -1, 0, 0);
  // The result mark is inserted while the initializer is evaluated. That still puts it after the
  // code end mark, because that call has already been made in the statement before.
  table.AddField({start, codeEnd, table.InsertObjectRun(RunKind::FieldResultEnd, -1, 0, 0), -1, false, false, false, false, std::nullopt});
  table.AppendText(u"two", 0, 0);  // positions 11..13
  table.CreateBookmark(12, 2, u"tail");
  // "ne\r" and the field's start mark: the field goes, the paragraphs join.
  ASSERT_TRUE(table.DeleteContent(1, 4));
  // Losing the start mark removes the field record, but its other two marks stay in the text as
  // object characters and "CODE" becomes ordinary text.
  EXPECT_EQ(ToUtf8(table.Text()), "oCODE\uFFFC\uFFFCtwo\r");
  EXPECT_EQ(table.Paragraphs().size(), 1u);
  EXPECT_EQ(table.Paragraphs()[0].ParagraphPropertiesIndex, model.ParagraphPropertiesCache.Intern(centred));
  EXPECT_TRUE(table.Fields.empty());
  // The bookmark covered 12 to 14, behind the deleted range, so both ends move back by the four
  // deleted positions.
  EXPECT_EQ(table.Bookmarks[0].Start, 8);
  EXPECT_EQ(table.Bookmarks[0].End, 10);
  EXPECT_EQ(model.Sections[0].LastParagraphIndex, 0);
  for (const richedit::Run& run : table.Runs()) EXPECT_EQ(run.ParagraphIndex, 0);
  // The range covers the whole text including the final mark, so the call is refused as a whole
  // and nothing is deleted, not even the part before the mark.
  EXPECT_FALSE(table.DeleteContent(0, int32_t(table.Text().size())));  // the final mark stays
  EXPECT_EQ(ToUtf8(table.Text()), "oCODE\uFFFC\uFFFCtwo\r");
}

TEST(RichTextModel, TableStylesReachCellsAndTheirText) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  main.AppendText(u"cell", 0, 0);
  main.InsertParagraph(0, 0);
  TableStyle grid;
  grid.StyleName = u"Grid";
  CharacterProperties italic;
  italic.SetFontItalic(true);
  grid.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(italic);
  TableCellProperties shaded, header;
  shaded.SetBackgroundColor(0xFFCCCCCCu);
  header.SetBackgroundColor(0xFF000080u);
  grid.CellPropertiesIndex = model.TableCellPropertiesCache.Intern(shaded);
  // The first-row entry carries only its own cell shading. It applies when the caller asks for
  // that condition, and then wins over the shading of the style as a whole.
  grid.GetStyleSafe(ConditionalTableStyleFormattingType::FirstRow).CellPropertiesIndex =
      model.TableCellPropertiesCache.Intern(header);
  TableProperties fixed;
  fixed.SetTableLayout(TableLayoutType::Fixed);
  grid.TablePropertiesIndex = model.TablePropertiesCache.Intern(fixed);
  Table& table = main.CreateTable(nullptr);
  table.StyleIndex = model.TableStyles.Add(grid);
  TableCell& cell = table.AddRow().AddCell();
  main.InitializeTableCell(cell, 0, 0);
  // The run has neither direct formatting nor a character style that is italic. The value comes
  // through its paragraph's cell to the table and its style.
  EXPECT_TRUE(model.MergedCharacterProperties(main, main.Runs()[0]).FontItalic);
  EXPECT_EQ(model.MergedTableCellProperties(cell).BackgroundColor, 0xFFCCCCCCu);
  EXPECT_EQ(model.MergedTableCellProperties(cell, ConditionalTableStyleFormattingType::FirstRow).BackgroundColor, 0xFF000080u);
  EXPECT_EQ(model.MergedTableProperties(table).TableLayout, TableLayoutType::Fixed);
  // Run 2 is the final paragraph mark, after the "cell" text and its own mark. It lies behind the
  // table, so the table style must not reach it.
  EXPECT_FALSE(model.MergedCharacterProperties(main, main.Runs()[2]).FontItalic);  // outside the table
}

TEST(RichTextModel, ContentOfAnotherDocumentIsAppendedWithItsFormatting) {
  DocumentModel source;
  PieceTable& from = source.MainPieceTable();
  ParagraphStyle heading;
  heading.StyleName = u"Heading";
  ParagraphProperties centred;
  centred.SetAlignment(ParagraphAlignment::Center);
  heading.ParagraphPropertiesIndex = source.ParagraphPropertiesCache.Intern(centred);
  const int32_t headingIndex = source.ParagraphStyles.Add(heading);
  from.AppendText(u"Title", Bold(source), 0);
  from.ParagraphAt(0).ParagraphStyleIndex = headingIndex;
  from.CreateBookmark(0, 5, u"title");
  from.InsertParagraph(0, 0);
  // Takes the heading style off the second paragraph, so that only the title carries it into the
  // target.
  from.ParagraphAt(1).ParagraphStyleIndex = 0;
  const int32_t note = source.AddFootNote();
  source.FootNotes[size_t(note)].Content->AppendText(u"note", 0, 0);
  from.AppendText(u"cell", 0, 0);
  from.InsertObjectRun(RunKind::FootNote, note, 0, 0);
  from.InsertParagraph(0, 0);
  Table& table = from.CreateTable(nullptr);
  from.InitializeTableCell(table.AddRow().AddCell(), 1, 1);
  from.AppendText(u"tail", 0, 0);

  DocumentModel target;
  PieceTable& to = target.MainPieceTable();
  to.AppendText(u"Before ", 0, 0);
  // The content goes in at the end of the target without the source's final mark. The first source
  // paragraph therefore continues "Before ", and "tail" lands in the target's last paragraph,
  // where " after" can still follow it.
  InsertDocumentModelContent(to, source);
  to.AppendText(u" after", 0, 0);

  ASSERT_EQ(to.Paragraphs().size(), 3u);
  EXPECT_EQ(ToUtf8(to.Text()), "Before Title\rcell\uFFFC\rtail after\r");
  const Paragraph& first = to.Paragraphs()[0];
  // Style and property indices belong to one model, so they are looked up in the target here. The
  // joined first paragraph takes the heading style of the source although its text began in the
  // target.
  EXPECT_EQ(target.ParagraphStyles[first.ParagraphStyleIndex].StyleName, u"Heading");
  EXPECT_EQ(target.MergedParagraphProperties(first).Alignment, ParagraphAlignment::Center);
  EXPECT_TRUE(target.CharacterPropertiesCache[to.Runs()[1].CharacterPropertiesIndex].FontBold);
  ASSERT_EQ(to.Bookmarks.size(), 1u);
  // Positions are shifted by the seven characters of "Before ", so a bookmark that started at 0
  // now starts at 7.
  EXPECT_EQ(to.Bookmarks[0].Start, 7);
  ASSERT_EQ(to.Tables.size(), 1u);
  EXPECT_EQ(to.Tables[0]->StartParagraphIndex(), 1);
  // The copied paragraph must point at the cell of the target's own table. A pointer kept from the
  // source would refer to an object of another document.
  EXPECT_EQ(to.Paragraphs()[1].Cell, to.Tables[0]->Rows[0]->Cells[0].get());
  ASSERT_EQ(target.FootNotes.size(), 1u);
  EXPECT_EQ(ToUtf8(target.FootNotes[0].Content->Text()), "note\r");
  // The copied footnote run must carry the note's index in the target, or the note would be there
  // without anything referring to it.
  EXPECT_TRUE(target.IsNoteReferenced(true, 0));
}
