// The formatting state: runs that merge or split where the formatting
// changes, groups that save and restore it, the character and paragraph
// keywords, line spacing, tabs, frames, list levels, and what the document
// capabilities switch off.
#include "RtfTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace rtf_test;
using namespace richedit;

namespace {

// Keeps the runs apart, so a test sees where the reader split the text as well as the text itself.
std::vector<std::string> RunTexts(const Loaded& loaded) {
  std::vector<std::string> texts;
  for (const richedit::Run* run : TextRuns(loaded.Main())) texts.push_back(ToUtf8(loaded.Main().GetPlainText(*run)));
  return texts;
}

// Leaves the opening group unclosed: a caller adds its keywords, its text and the final "}". Fonts
// 0 to 4 are defined. The colour table starts with an empty entry at index 0, so red is index 1.
constexpr const char* kTables =
    R"({\rtf1{\fonttbl{\f0 Arial;}{\f1 Courier New;}{\f2 Low;}{\f3 High;}{\f4 Double;}})"
    R"({\colortbl;\red255\green0\blue0;})";

}  // namespace

TEST(RtfFormatting, RunsEndWhereTheFormattingChangesAndGroupsRestoreIt) {
  // The blank after a control word ends the word and is no text, so the three runs have no spaces
  // in them.
  const Loaded three = Load(R"({\rtf1 ab\b cd\b0 ef})");
  EXPECT_EQ(RunTexts(three), (std::vector<std::string>{"ab", "cd", "ef"}));
  const auto runs = TextRuns(three.Main());
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_FALSE(Merged(three, *runs[0]).FontBold);
  EXPECT_TRUE(Merged(three, *runs[1]).FontBold);
  EXPECT_FALSE(Merged(three, *runs[2]).FontBold);

  // Formatting that is switched on and off again with no text in between leaves no trace, and the
  // text on both sides becomes one run.
  EXPECT_EQ(RunTexts(Load(R"({\rtf1 ab\b\b0 cd})")), (std::vector<std::string>{"abcd"}));

  const Loaded group = Load(R"({\rtf1 {\b\i bold}plain})");
  const auto groupRuns = TextRuns(group.Main());
  ASSERT_EQ(groupRuns.size(), 2u);
  EXPECT_TRUE(Merged(group, *groupRuns[0]).FontBold);
  EXPECT_TRUE(Merged(group, *groupRuns[0]).FontItalic);
  EXPECT_FALSE(Merged(group, *groupRuns[1]).FontBold);
  EXPECT_FALSE(Merged(group, *groupRuns[1]).FontItalic);

  // Section settings are not part of a group's state.
  const Loaded section = Load(R"({\rtf1 {\paperw5000\qc}a})");
  // Both keywords stand in the same group: the paper width outlives its closing brace, while the
  // centring is undone before the text begins.
  EXPECT_EQ(section.model->Sections.back().Page.Width, 5000);
  EXPECT_EQ(MergedParagraph(section, 0).Alignment, ParagraphAlignment::Left);
}

TEST(RtfFormatting, CharacterKeywords) {
  using Check = std::function<bool(const CharacterProperties&)>;
  struct Case {
    const char* keywords;
    Check check;
  };
  // The rows fix what a parameter does. A toggle is on without one, and for \b and \i any value
  // but 0 is on, whereas \caps-1 is off. \fs alone means 24, and values below 1 are raised to 1.
  // An unknown colour gives 0 and an unknown font Times New Roman. \plain drops bold but keeps
  // \noproof, which \lang1033 clears. \hich\f3 leaves the "x" in Arial, because that font is for
  // another class of characters.
  const Case cases[] = {
      {R"(\b)", [](const auto& c) { return c.FontBold; }},
      {R"(\b2)", [](const auto& c) { return c.FontBold; }},
      {R"(\b\b0)", [](const auto& c) { return !c.FontBold; }},
      {R"(\i-1)", [](const auto& c) { return c.FontItalic; }},
      {R"(\caps)", [](const auto& c) { return c.AllCaps; }},
      {R"(\caps\caps0)", [](const auto& c) { return !c.AllCaps; }},
      {R"(\caps\caps-1)", [](const auto& c) { return !c.AllCaps; }},
      {R"(\v)", [](const auto& c) { return c.Hidden; }},
      {R"(\fs)", [](const auto& c) { return c.DoubleFontSize == 24; }},
      {R"(\fs0)", [](const auto& c) { return c.DoubleFontSize == 1; }},
      {R"(\fs-4)", [](const auto& c) { return c.DoubleFontSize == 1; }},
      {R"(\fs40)", [](const auto& c) { return c.DoubleFontSize == 40; }},
      {R"(\uldb)", [](const auto& c) { return c.FontUnderlineType == UnderlineType::Double; }},
      {R"(\ulthdashdd)", [](const auto& c) { return c.FontUnderlineType == UnderlineType::ThickDashDotDotted; }},
      {R"(\ul\uldb0)", [](const auto& c) { return c.FontUnderlineType == UnderlineType::None; }},
      {R"(\ul\ulnone1)", [](const auto& c) { return c.FontUnderlineType == UnderlineType::None; }},
      {R"(\ulw\ul)", [](const auto& c) { return c.FontUnderlineType == UnderlineType::Single && c.UnderlineWordsOnly; }},
      {R"(\ulw\ulw0)", [](const auto& c) { return c.FontUnderlineType == UnderlineType::None && !c.UnderlineWordsOnly; }},
      {R"(\strike)", [](const auto& c) { return c.FontStrikeoutType == StrikeoutType::Single; }},
      {R"(\striked1)", [](const auto& c) { return c.FontStrikeoutType == StrikeoutType::Double; }},
      {R"(\strike\strike0)", [](const auto& c) { return c.FontStrikeoutType == StrikeoutType::None; }},
      {R"(\super)", [](const auto& c) { return c.Script == CharacterScript::Superscript; }},
      {R"(\sub)", [](const auto& c) { return c.Script == CharacterScript::Subscript; }},
      {R"(\super\nosupersub)", [](const auto& c) { return c.Script == CharacterScript::Normal; }},
      {R"(\cf1)", [](const auto& c) { return c.ForeColor == 0xFFFF0000u; }},
      {R"(\cf1\cf)", [](const auto& c) { return c.ForeColor == 0; }},
      {R"(\highlight1)", [](const auto& c) { return c.BackColor == 0xFFFF0000u; }},
      {R"(\ulc1)", [](const auto& c) { return c.UnderlineColor == 0xFFFF0000u; }},
      {R"(\cf9)", [](const auto& c) { return c.ForeColor == 0; }},
      {R"(\noproof)", [](const auto& c) { return c.NoProof; }},
      {R"(\noproof\lang1033)", [](const auto& c) { return !c.NoProof; }},
      {R"(\noproof\b\plain)", [](const auto& c) { return c.NoProof && !c.FontBold && c.FontName == u"Arial"; }},
      {R"(\f1)", [](const auto& c) { return c.FontName == u"Courier New"; }},
      {R"(\f7)", [](const auto& c) { return c.FontName == u"Times New Roman"; }},
      {R"(\f1\af2)", [](const auto& c) { return c.FontName == u"Courier New"; }},
      {R"(\loch\f2)", [](const auto& c) { return c.FontName == u"Low"; }},
      {R"(\hich\f3)", [](const auto& c) { return c.FontName == u"Arial"; }},
  };
  // Each row is a document of its own, so no formatting carries over from one row to the next. The
  // blank before "x" ends the last keyword.
  for (const Case& c : cases) {
    const Loaded loaded = Load(std::string(kTables) + c.keywords + " x}");
    ASSERT_EQ(loaded.error, "") << c.keywords;
    EXPECT_TRUE(c.check(FirstRunFormatting(loaded))) << c.keywords;
  }
}

TEST(RtfFormatting, EachCharacterTakesTheAssociatedFontOfItsClass) {
  const Loaded loaded = Load(std::string(kTables) + R"(\f0\loch\f2\hich\f3 a\'e9\u8212?\u19968?{\dbch\f4 \u19968?}})");
  ASSERT_EQ(loaded.error, "");
  std::vector<std::pair<std::string, std::u16string>> runs;
  for (const richedit::Run* run : TextRuns(loaded.Main()))
    runs.emplace_back(ToUtf8(loaded.Main().GetPlainText(*run)), Merged(loaded, *run).FontName);
  const std::vector<std::pair<std::string, std::u16string>> expected = {
      {"a", u"Low"}, {"é—", u"High"}, {"一", u"Arial"}, {"一", u"Double"}};
  EXPECT_EQ(runs, expected);
}

TEST(RtfFormatting, ParagraphKeywords) {
  using Check = std::function<bool(const ParagraphProperties&)>;
  struct Case {
    const char* keywords;
    Check check;
  };
  using A = ParagraphAlignment;
  // Several values change form on the way in. The sign of \fi becomes the type, so -360 is Hanging
  // with 360. \outlinelevel counts from 0 and the model from 1, so 0 gives 1, 8 gives 9, and 9
  // gives 0. \hyphpar0 sets the suppressing flag, as the two have opposite senses. \sbauto without
  // a parameter switches off, unlike \keepn, and \sbauto1 also resets the spacing to 0.
  const Case cases[] = {
      {R"(\qc)", [](const auto& p) { return p.Alignment == A::Center; }},
      {R"(\qr)", [](const auto& p) { return p.Alignment == A::Right; }},
      {R"(\qd)", [](const auto& p) { return p.Alignment == A::Justify; }},
      {R"(\qc\pard)", [](const auto& p) { return p.Alignment == A::Left; }},
      {R"(\li720\ri360)", [](const auto& p) { return p.LeftIndent == 720 && p.RightIndent == 360; }},
      {R"(\lin-100\rin50)", [](const auto& p) { return p.LeftIndent == -100 && p.RightIndent == 50; }},
      {R"(\fi-360)", [](const auto& p) { return p.FirstLineIndentType == FirstLineIndentType::Hanging && p.FirstLineIndent == 360; }},
      {R"(\fi360)", [](const auto& p) { return p.FirstLineIndentType == FirstLineIndentType::Indented && p.FirstLineIndent == 360; }},
      {R"(\fi360\fi0)", [](const auto& p) { return p.FirstLineIndentType == FirstLineIndentType::None && p.FirstLineIndent == 0; }},
      {R"(\sb100\sa200)", [](const auto& p) { return p.SpacingBefore == 100 && p.SpacingAfter == 200; }},
      {R"(\sb100\sbauto1)", [](const auto& p) { return p.BeforeAutoSpacing && p.SpacingBefore == 0; }},
      {R"(\sbauto1\sbauto)", [](const auto& p) { return !p.BeforeAutoSpacing; }},
      {R"(\sa100\saauto1)", [](const auto& p) { return p.AfterAutoSpacing && p.SpacingAfter == 0; }},
      {R"(\outlinelevel0)", [](const auto& p) { return p.OutlineLevel == 1; }},
      {R"(\outlinelevel8)", [](const auto& p) { return p.OutlineLevel == 9; }},
      {R"(\outlinelevel9)", [](const auto& p) { return p.OutlineLevel == 0; }},
      {R"(\hyphpar0)", [](const auto& p) { return p.SuppressHyphenation; }},
      {R"(\hyphpar)", [](const auto& p) { return !p.SuppressHyphenation; }},
      {R"(\keepn\keep\pagebb)", [](const auto& p) { return p.KeepWithNext && p.KeepLinesTogether && p.PageBreakBefore; }},
      {R"(\keepn\keepn0)", [](const auto& p) { return !p.KeepWithNext; }},
      {R"(\noline\contextualspace)", [](const auto& p) { return p.SuppressLineNumbers && p.ContextualSpacing; }},
      {R"(\nowidctlpar)", [](const auto& p) { return !p.WidowOrphanControl; }},
      {R"(\nowidctlpar\widctlpar)", [](const auto& p) { return p.WidowOrphanControl; }},
      {R"(\cbpat1)", [](const auto& p) { return p.BackColor == 0xFFFF0000u; }},
  };
  for (const Case& c : cases) {
    const Loaded loaded = Load(std::string(kTables) + c.keywords + " x}");
    ASSERT_EQ(loaded.error, "") << c.keywords;
    EXPECT_TRUE(c.check(MergedParagraph(loaded, 0))) << c.keywords;
  }
}

TEST(RtfFormatting, LineSpacingFromSlAndSlmult) {
  struct Case {
    const char* keywords;
    LineSpacingType type;
    float spacing;
  };
  using T = LineSpacingType;
  // With \slmult1 the value counts in 240ths of a line: 360 / 240 is 1.5 and 300 / 240 is 1.25,
  // and 1, 1.5 and 2 have types of their own. A negative \sl is an exact height without its sign.
  // \slmult acts on the \sl before it, so with the order reversed 240 is read as a minimum height,
  // and \sl0 with \slmult0 gives a minimum of 240.
  const Case cases[] = {
      {"", T::Single, 0.0f},
      {R"(\sl-240)", T::Exactly, 240.0f},
      {R"(\sl240\slmult1)", T::Single, 1.0f},
      {R"(\sl360\slmult1)", T::Sesquialteral, 1.5f},
      {R"(\sl480\slmult1)", T::Double, 2.0f},
      {R"(\sl300\slmult1)", T::Multiple, 1.25f},
      {R"(\sl240\slmult0)", T::AtLeast, 240.0f},
      {R"(\sl0\slmult0)", T::AtLeast, 240.0f},
      {R"(\slmult1\sl240)", T::AtLeast, 240.0f},
  };
  for (const Case& c : cases) {
    // Formatting the reader merges is copied into p, so it stays valid after the temporary
    // document is gone at the end of this statement.
    const ParagraphProperties p = MergedParagraph(Load(std::string(R"({\rtf1)") + c.keywords + " a\\par b}"), 0);
    EXPECT_EQ(p.LineSpacingType, c.type) << c.keywords;
    EXPECT_FLOAT_EQ(p.LineSpacing, c.spacing) << c.keywords;
  }
}

TEST(RtfFormatting, ParagraphsFormattedAlikeShareOneProperties) {
  const Loaded loaded = Load(R"({\rtf1\qc a\par b\par\ql c\par\qc d})");
  const auto& paragraphs = loaded.Main().Paragraphs();
  ASSERT_EQ(paragraphs.size(), 4u);
  // "b" has no keyword of its own: \par starts a new paragraph without resetting the alignment, so
  // it is still centred and has the index of "a".
  EXPECT_EQ(paragraphs[0].ParagraphPropertiesIndex, paragraphs[1].ParagraphPropertiesIndex);
  EXPECT_NE(paragraphs[1].ParagraphPropertiesIndex, paragraphs[2].ParagraphPropertiesIndex);
  // The properties are shared by value and not just between neighbours: "d" gets the index of "a"
  // again although "c" came between them.
  EXPECT_EQ(paragraphs[0].ParagraphPropertiesIndex, paragraphs[3].ParagraphPropertiesIndex);
}

TEST(RtfFormatting, TabStops) {
  struct Case {
    const char* keywords;
    std::vector<TabInfo> tabs;
  };
  using A = TabAlignment;
  using L = TabLeader;
  // Alignment and leader are collected until the next \tx, which uses them up, so the stop after
  // it is Left without a leader again. Of several leaders the last counts. \tx without a number
  // and \tb add no stop here but still use up the pending alignment. A second stop at 720 replaces
  // the first, and \pard removes them all.
  const Case cases[] = {
      {R"(\tqr\tldot\tx9000\tx10000)", {{9000, A::Right, L::Dots}, {10000, A::Left, L::None}}},
      {R"(\tldot\tqc\tx720)", {{720, A::Center, L::Dots}}},
      {R"(\tqdec\tleq\tx1\tlmdot\tlhyph\tlul\tlth\tx2)", {{1, A::Decimal, L::EqualSign}, {2, A::Left, L::ThickLine}}},
      {R"(\tqr\tx\tx500)", {{500, A::Left, L::None}}},
      {R"(\tqc\tb1440\tx2880)", {{2880, A::Left, L::None}}},
      {R"(\tx720\tqr\tx720)", {{720, A::Right, L::None}}},
      {R"(\tx720\pard)", {}},
  };
  for (const Case& c : cases) {
    const Loaded loaded = Load(std::string(R"({\rtf1)") + c.keywords + " a}");
    ASSERT_EQ(loaded.error, "") << c.keywords;
    EXPECT_EQ(loaded.model->TabsCache[loaded.Main().Paragraphs()[0].TabsIndex].Items, c.tabs) << c.keywords;
  }
}

TEST(RtfFormatting, FrameKeywords) {
  // Negative positions and sizes lose their sign: \posx-100 gives 100. For \absh the sign also
  // chooses the rule, so -200 is a height of exactly 200.
  const Loaded loaded = Load(R"({\rtf1\posx-100\posy200\absw3000\absh-200\phpg\pvpara\wraptight a\par\pard b})");
  const auto& paragraphs = loaded.Main().Paragraphs();
  ASSERT_EQ(paragraphs.size(), 2u);
  // Index 0 is the entry for no frame, so it must be ruled out before the properties behind the
  // index mean anything.
  ASSERT_NE(paragraphs[0].FrameIndex, 0);
  const FrameProperties& frame = loaded.model->FramePropertiesCache[paragraphs[0].FrameIndex];
  EXPECT_EQ(frame.X, 100);
  EXPECT_EQ(frame.Y, 200);
  EXPECT_EQ(frame.Width, 3000);
  EXPECT_EQ(frame.Height, 200);
  EXPECT_EQ(frame.HorizontalRule, FrameHorizontalRule::Exact);
  EXPECT_EQ(frame.HorizontalPositionType, FrameHorizontalPositionType::Page);
  EXPECT_EQ(frame.VerticalPositionType, FrameVerticalPositionType::Paragraph);
  EXPECT_EQ(frame.TextWrapType, FrameTextWrapType::Tight);
  EXPECT_EQ(paragraphs[1].FrameIndex, 0);  // "pard" ends the frame

  // A later \absh0 leaves the rule at AtLeast, the rule of a height without a minus sign.
  const Loaded kept = Load(R"({\rtf1\absh300\absh0 a})");
  EXPECT_EQ(kept.model->FramePropertiesCache[kept.Main().Paragraphs()[0].FrameIndex].HorizontalRule,
            FrameHorizontalRule::AtLeast);
}

namespace {

// Puts one numbering list, RTF list override 1, into the model once reading has begun.
class ImporterWithOneList : public TdxRtfImporter {
 public:
  using TdxRtfImporter::TdxRtfImporter;

 protected:
  // The reader calls this when a group closes, which gives a point where the model can already
  // take a list. The map is filled only while it is empty, so further groups add no second list,
  // and the base class still does the actual restoring.
  bool PopRtfState() override {
    if (ListOverrideIndexToNumberingListIndexMap.empty())
      ListOverrideIndexToNumberingListIndexMap[1] = DocumentModel().InsertDefaultSimpleNumberingList();
    return TdxRtfImporter::PopRtfState();
  }
};

}  // namespace

TEST(RtfFormatting, ListLevelsOutsideTheNineOfAListAreTheFirst) {
  // The empty group right after \rtf1 is there to trigger PopRtfState: override 1 must be in the
  // map before the first \ls1 is read.
  const char* rtf =
      R"({\rtf1{}\pard\ls1\ilvl5 a\par\pard\ls1\ilvl8 b\par\pard\ls1\ilvl9 c\par\pard\ls1\ilvl11 d\par)"
      R"(\pard\ls1\ilvl12 e\par\pard\ls1\ilvl-1 f\par\pard\ls2 g\par\pard\ilvl2 h})";
  const Loaded loaded = LoadWith<ImporterWithOneList>(rtf);
  ASSERT_EQ(loaded.error, "");
  std::vector<std::pair<int32_t, int32_t>> lists;
  for (const Paragraph& p : loaded.Main().Paragraphs()) lists.emplace_back(p.NumberingListIndex, p.ListLevelIndex);
  // Each pair is list index and level. Levels 5 and 8 are kept, while 9, 11, 12 and -1 become 0.
  // \ls2 is not in the map, so "g" has no list, shown as -1, and the \ilvl2 of "h" has no effect
  // without an \ls.
  const std::vector<std::pair<int32_t, int32_t>> expected = {{0, 5}, {0, 8}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {-1, 0}, {-1, 0}};
  EXPECT_EQ(lists, expected);

  // With multi-level lists switched off, even the valid level 5 of the first paragraph becomes 0.
  const Loaded single = LoadWith<ImporterWithOneList>(rtf, nullptr, [](DocumentModel& model) {
    model.DocumentCapabilities.MultiLevelListAllowed = false;
  });
  EXPECT_EQ(single.Main().Paragraphs()[0].ListLevelIndex, 0);
}

TEST(RtfFormatting, NotAllowedBranchesFollowTheCapabilities) {
  // The change is made to the capabilities of the model that LoadWith passes to its callback, so
  // each case below sets one flag and leaves the rest as they are.
  auto withCapabilities = [](const char* rtf, std::function<void(DocumentCapabilities&)> change,
                             std::shared_ptr<TdxRtfDocumentImporterOptions> options = nullptr) {
    return LoadWith(rtf, options, [&](DocumentModel& model) { change(model.DocumentCapabilities); });
  };
  // Each \par turns into a space, and the one at the very end leaves nothing behind in the text.
  const Loaded noParagraphs = withCapabilities(R"({\rtf1 a\par b\par})", [](auto& c) { c.ParagraphsAllowed = false; });
  EXPECT_EQ(StoryText(noParagraphs.Main()), "a b");
  // A backslash before a newline is another way to write \par, but with paragraphs switched off it
  // becomes a line break and not a space. An ordinary string is used here because the text needs a
  // real newline character.
  const Loaded lineBreak = withCapabilities("{\\rtf1 a\\\nb}", [](auto& c) { c.ParagraphsAllowed = false; });
  EXPECT_EQ(StoryText(lineBreak.Main()), "a\nb");
  const Loaded noTabs = withCapabilities(R"({\rtf1 a\tab b})", [](auto& c) { c.TabSymbolAllowed = false; });
  EXPECT_EQ(StoryText(noTabs.Main()), "a b");
  // The alignment, the indents and the tab's \tqr are ignored, yet \tx still adds its stop, which
  // therefore comes out as Left at 100.
  const Loaded noStyles =
      withCapabilities(R"({\rtf1\qc\li720\fi300\tqr\tx100 a})", [](auto& c) { c.ParagraphStyleAllowed = false; });
  EXPECT_EQ(MergedParagraph(noStyles, 0).Alignment, ParagraphAlignment::Left);
  EXPECT_EQ(MergedParagraph(noStyles, 0).LeftIndent, 0);
  EXPECT_EQ(noStyles.model->TabsCache[noStyles.Main().Paragraphs()[0].TabsIndex].Items,
            (std::vector<TabInfo>{{100, TabAlignment::Left, TabLeader::None}}));

  // StoryText shows a line break and a paragraph end alike as "\n", so the second pair does not by
  // itself tell a new paragraph from a line break that was kept.
  for (auto [substitute, text] : {std::pair{TdxLineBreakSubstitute::Space, "a b"},
                                  std::pair{TdxLineBreakSubstitute::Paragraph, "a\nb"}}) {
    auto options = std::make_shared<TdxRtfDocumentImporterOptions>();
    options->LineBreakSubstitute = substitute;
    EXPECT_EQ(StoryText(LoadWith(R"({\rtf1 a\line b})", options).Main()), text);
  }
}
