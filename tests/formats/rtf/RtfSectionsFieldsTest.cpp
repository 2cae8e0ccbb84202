// Section keywords and section breaks, fields with their nesting, and the
// mail-merge settings and document variables.
#include "RtfTestSupport.h"

#include <gtest/gtest.h>

using namespace rtf_test;
using namespace richedit;

namespace {

// The body follows "\rtf1" with nothing between. A letter ends the number, so "x{\field" is read
// as the text x, but a digit would join the parameter and a leading space would be taken as the
// delimiter.
Loaded LoadBody(const std::string& body) { return Load("{\\rtf1" + body + "}"); }

// The text of runs first..last, marks of other fields as "#".
std::string RunsText(const PieceTable& table, int32_t first, int32_t last) {
  std::u16string text;
  // Both ends are included, so a range with last = first - 1 gives an empty string. Fields relies
  // on this for a field without code or result.
  for (int32_t r = first; r <= last; ++r) {
    const Run& run = table.Runs()[size_t(r)];
    // A paragraph's own run becomes a line break, which is how "r\par s" shows as "r\ns"; a run
    // that is neither text nor a paragraph end counts as a mark.
    text += IsTextRun(run.Kind) ? std::u16string(table.GetPlainText(run)) : run.Kind == RunKind::Paragraph ? u"\n" : u"#";
  }
  return ToUtf8(text);
}

// Every field of a story in order: "code|result", with " locked" and " codeview".
std::vector<std::string> Fields(const PieceTable& table) {
  std::vector<std::string> out;
  // A field is bounded by three mark runs, and the + 1 and - 1 keep its own marks out while those
  // of nested fields still show as "#". For "#A#r#" the marks are runs 0, 2 and 4, so the code is
  // 1..1 and the result 3..3. For an empty field they are 0, 1 and 2, and both ranges, 1..0 and
  // 2..1, are empty.
  for (const Field& f : table.Fields)
    out.push_back(RunsText(table, f.CodeStartRunIndex + 1, f.CodeEndRunIndex - 1) + "|" +
                  RunsText(table, f.CodeEndRunIndex + 1, f.ResultEndRunIndex - 1) + (f.Locked ? " locked" : "") +
                  (f.IsCodeView ? " codeview" : ""));
  return out;
}

}  // namespace

// Each case pairs a body with its own check, since the keywords touch different parts of a
// section. One loop loads them all, so a new keyword needs only a new entry.
TEST(RtfSections, SectionKeywords) {
  struct Case {
    const char* body;
    std::function<void(const DocumentModel&)> check;
  };
  // The reference points into the model, so it may be used only while the Loaded that owns the
  // model lives, as it does during a check. at() throws if the load made no section.
  auto first = [](const DocumentModel& m) -> const Section& { return m.Sections.at(0); };
  const Case cases[] = {
      {R"(\pgwsxn11906\pghsxn16838\cols2 a)",
       [&](const DocumentModel& m) {
         EXPECT_EQ(first(m).Page.Width, 11906);
         EXPECT_EQ(first(m).Page.Height, 16838);
         // The body has no keyword for the paper kind; the 9 is expected beside nothing but the
         // width and height.
         EXPECT_EQ(first(m).Page.PaperKind, 9);
         EXPECT_EQ(first(m).Columns.ColumnCount, 2);
         EXPECT_TRUE(first(m).Columns.EqualWidthColumns);
       }},
      {R"(\lndscpsxn\marglsxn100\margrsxn200\margtsxn300\margbsxn400\guttersxn50\headery\footery500\binfsxn2\binsxn3)",
       [&](const DocumentModel& m) {
         const Section& s = first(m);
         EXPECT_TRUE(s.Page.Landscape);
         // "\headery" stands without a number and gives 720, while "\footery500" gives its own
         // value. Comparing the seven as one vector shows them all together when one is wrong.
         EXPECT_EQ((std::vector<int32_t>{s.Margins.Left, s.Margins.Right, s.Margins.Top, s.Margins.Bottom,
                                         s.Margins.Gutter, s.Margins.HeaderOffset, s.Margins.FooterOffset}),
                   (std::vector<int32_t>{100, 200, 300, 400, 50, 720, 500}));
         EXPECT_EQ(s.GeneralSettings.FirstPagePaperSource, 2);
         EXPECT_EQ(s.GeneralSettings.OtherPagePaperSource, 3);
       }},
      // The document's margin survives "sectd"; the section's own does not.
      {R"(\margl100\marglsxn300\sectd a)", [&](const DocumentModel& m) { EXPECT_EQ(first(m).Margins.Left, 100); }},
      {R"(\colno3\colw2000\colsr300 a)",
       [&](const DocumentModel& m) {
         const ColumnsInfo& c = first(m).Columns;
         // ASSERT leaves only the lambda, not the test: the indexing below is skipped when the
         // size is wrong, and the loop goes on with the next case.
         ASSERT_EQ(c.Columns.size(), 3u);
         // Column numbers count from 1 and the vector from 0, so "\colno3" is index 2, and naming
         // it makes the list three long. The columns are then unequal; in the next case a later
         // "\cols3" makes them equal again.
         EXPECT_EQ(c.Columns[2].Width, 2000);
         EXPECT_EQ(c.Columns[2].Space, 300);
         EXPECT_FALSE(c.EqualWidthColumns);
       }},
      {R"(\colno3\colw2000\cols3 a)", [&](const DocumentModel& m) { EXPECT_TRUE(first(m).Columns.EqualWidthColumns); }},
      // Column numbers outside 1..64 are ignored: nothing grows, nothing fails.
      {R"(\colno0\colsr100\colno2000000000\colw50 a)",
       [&](const DocumentModel& m) {
         const ColumnsInfo& c = first(m).Columns;
         // Neither number moves the current column, so the space of 100 and the width of 50 both
         // land on the first one.
         ASSERT_EQ(c.Columns.size(), 1u);
         EXPECT_EQ(c.Columns[0].Space, 100);
         EXPECT_EQ(c.Columns[0].Width, 50);
       }},
      {R"(\vertal\titlepg\sectunlocked\linebetcol\sbkodd a)",
       [&](const DocumentModel& m) {
         const GeneralSectionInfo& g = first(m).GeneralSettings;
         EXPECT_EQ(g.VerticalTextAlignment, VerticalAlignment::Bottom);
         EXPECT_TRUE(g.DifferentFirstPage);
         EXPECT_TRUE(g.OnlyAllowEditingOfFormFields);
         EXPECT_EQ(g.StartType, SectionStartType::OddPage);
         EXPECT_TRUE(first(m).Columns.DrawVerticalSeparator);
       }},
      {R"(\stextflow1 \vertalj a)",
       [&](const DocumentModel& m) {
         EXPECT_EQ(first(m).GeneralSettings.TextDirection, TextDirection::TopToBottomRightToLeft);
         EXPECT_EQ(first(m).GeneralSettings.VerticalTextAlignment, VerticalAlignment::Both);
       }},
      // A direction the model does not know is ignored.
      {R"(\stextflow9 a)",
       [&](const DocumentModel& m) { EXPECT_EQ(first(m).GeneralSettings.TextDirection, TextDirection::LeftToRightTopToBottom); }},
      {R"(\pgnstarts0\pgnhnsh\pgnhn2\pgnlcrm a)",
       [&](const DocumentModel& m) {
         const PageNumberingInfo& p = first(m).PageNumbering;
         // Zero is kept as a start number here, unlike the footnote start further down, where 0
         // ends as 1. Numbering does not continue although the body has only the start number and
         // no keyword for restarting.
         EXPECT_EQ(p.FirstPageNumber, 0);
         EXPECT_FALSE(p.ContinueNumbering);
         EXPECT_EQ(p.ChapterSeparator, u'\u001F');
         EXPECT_EQ(p.ChapterHeaderStyle, 2);
         EXPECT_EQ(p.Format, NumberingFormat::LowerRoman);
       }},
      {R"(\linemod5\linex\linestarts\lineppage a)",
       [&](const DocumentModel& m) {
         const LineNumberingInfo& l = first(m).LineNumbering;
         // Only the step has a number in the body. "\linex" and "\linestarts" stand bare and give
         // 360 and 1.
         EXPECT_EQ((std::vector<int32_t>{l.Step, l.Distance, l.StartingLineNumber}), (std::vector<int32_t>{5, 360, 1}));
         EXPECT_EQ(l.NumberingRestartType, LineNumberingRestart::NewPage);
       }},
      {R"(\sftnstart0\sftntj\sftnrstpg\sftnnauc\saftnstart7\saftnnchi a)",
       [&](const DocumentModel& m) {
         const Section& s = first(m);
         // A start of 0 is not kept for footnotes: 1 is expected. The endnote start of 7 is taken
         // as written, so the two notes are set apart from each other.
         EXPECT_EQ(s.FootNote.StartingNumber, 1);
         EXPECT_EQ(s.FootNote.Position, FootNotePosition::BelowText);
         EXPECT_EQ(s.FootNote.NumberingRestartType, LineNumberingRestart::NewPage);
         EXPECT_EQ(s.FootNote.Format, NumberingFormat::UpperLetter);
         EXPECT_EQ(s.EndNote.StartingNumber, 7);
         EXPECT_EQ(s.EndNote.Format, NumberingFormat::Chicago);
       }},
      // "headerl" opens the even-page header without "facingp".
      {R"({\headerl E}{\footerf F}a)",
       [&](const DocumentModel& m) {
         // Both are tested before the next line dereferences the header; a missing one would
         // otherwise crash the run instead of failing this case.
         ASSERT_TRUE(first(m).Header(HeaderFooterType::Even) && first(m).Footer(HeaderFooterType::First));
         EXPECT_EQ(StoryText(*first(m).Header(HeaderFooterType::Even)->Content), "E");
       }},
  };
  for (const Case& c : cases) {
    const Loaded loaded = LoadBody(c.body);
    ASSERT_EQ(loaded.error, "") << c.body;
    // The checks do not print the body themselves, so the trace is what tells which case a failure
    // inside the lambda belongs to.
    SCOPED_TRACE(c.body);
    c.check(*loaded.model);
  }
}

TEST(RtfSections, SectionBreaks) {
  // Two breaks in a row: an empty section with the settings of the one before.
  const Loaded loaded = LoadBody(R"(\pgwsxn11906\pghsxn16838\cols2 a\sect\sect\cols1 b)");
  ASSERT_EQ(loaded.error, "");
  const auto& sections = loaded.model->Sections;
  ASSERT_EQ(sections.size(), 3u);
  // The empty section still owns one paragraph, the empty one ended by the second "\sect", so its
  // first and last index are equal.
  EXPECT_EQ(sections[1].FirstParagraphIndex, sections[1].LastParagraphIndex);
  // The page size is given once, before the first break. With no "\sectd" in between, each later
  // section takes it over, and "\cols1" changes only the section it stands in.
  for (const Section& s : sections) EXPECT_EQ(s.Page.Width, 11906);
  EXPECT_EQ(sections[1].Columns.ColumnCount, 2);
  EXPECT_EQ(sections[2].Columns.ColumnCount, 1);
  EXPECT_EQ(StoryText(loaded.Main()), "a\n\nb");
  // A break after a paragraph's end (LibreOffice's "\par \sect") ends a paragraph of its own, empty.
  const Loaded after = LoadBody(R"(a\par\sect b\par)");
  ASSERT_EQ(after.error, "");
  ASSERT_EQ(after.model->Sections.size(), 2u);
  // Paragraph 0 is "a" and paragraph 1 the empty one, both in the first section. The "\par" after
  // b ends b and leaves no further empty paragraph, as the text below shows.
  EXPECT_EQ(after.model->Sections[0].LastParagraphIndex, 1);
  EXPECT_EQ(StoryText(after.Main()), "a\n\nb");
  // Headers belong to the section being read.
  const Loaded headers = LoadBody(R"({\header one}a\sect{\header two}b)");
  ASSERT_EQ(headers.model->Sections.size(), 2u);
  // A plain "\header" is stored as the odd-page header. The second section holds its own text, not
  // "one" from the section before.
  EXPECT_EQ(StoryText(*headers.model->Sections[1].Header(HeaderFooterType::Odd)->Content), "two");
  // A break outside the main text is ignored and does not rewrite the section.
  const Loaded header = LoadBody(R"(\pgwsxn11906 {\header{\field{\*\fldinst X}{\fldrslt a\sect b}}}c)");
  ASSERT_EQ(header.error, "");
  // The "\sect" stands in a field result inside the header. One section must remain, with the
  // width set before the header.
  ASSERT_EQ(header.model->Sections.size(), 1u);
  EXPECT_EQ(header.model->Sections[0].Page.Width, 11906);
}

// Each case gives the fields as Fields lists them and the whole story with every mark as "#". The
// two are needed together: the story shows where text outside a field went, the list which field
// the text belongs to.
TEST(RtfFields, CodeAndResultOfEachField) {
  struct Case {
    const char* body;
    std::vector<std::string> fields;
    const char* text;
  };
  const Case cases[] = {
      {R"({\field{\*\fldinst HYPERLINK "http://e.x"}{\fldrslt link}})", {R"(HYPERLINK "http://e.x"|link)"}, "#HYPERLINK \"http://e.x\"#link#"},
      {R"({\field{\*\fldinst}{\fldrslt r}})", {"|r"}, "##r#"},
      {R"({\field{\*\fldinst PAGE}})", {"PAGE|"}, "#PAGE##"},
      // A result without an instruction is read as the code.
      {R"({\field{\fldrslt r}})", {"r|"}, "#r##"},
      {R"({\field})", {"|"}, "###"},
      {R"({\field{\*\fldinst A}{\*\fldinst B}{\fldrslt r}})", {"AB|r"}, "#AB#r#"},
      // Nested fields belong to the outer code or to the outer result.
      {R"({\field{\*\fldinst A {\field{\*\fldinst B}{\fldrslt C}} D}{\fldrslt R}})", {"B|C", "A #B#C# D|R"}, "#A #B#C# D#R#"},
      {R"({\field{\*\fldinst A}{\fldrslt R{\field{\*\fldinst B}{\fldrslt C}}}})", {"B|C", "A|R#B#C#"}, "#A#R#B#C##"},
      {R"({\field\fldlock{\*\fldinst A}{\fldrslt r}})", {"A|r locked"}, "#A#r#"},
      {R"({\field\dxfldcodeview{\*\fldinst A}{\fldrslt r}})", {"A|r codeview"}, "#A#r#"},
      // Text in the field group: before the instruction it comes before the
      // field, after it it belongs to the result.
      {R"(x{\field pre{\*\fldinst A} mid{\fldrslt r}}y)", {"A| midr"}, "xpre#A# midr#y"},
      // Instruction text after the result has begun stays in the result.
      {R"({\field{\*\fldinst A}{\fldrslt r}{\*\fldinst B}})", {"A|rB"}, "#A#rB#"},
      // Paragraphs inside the result.
      {R"({\field{\*\fldinst A}{\fldrslt r\par s}})", {"A|r\ns"}, "#A#r\ns#"},
  };
  for (const Case& c : cases) {
    const Loaded loaded = LoadBody(c.body);
    ASSERT_EQ(loaded.error, "") << c.body;
    EXPECT_EQ(Fields(loaded.Main()), c.fields) << c.body;
    EXPECT_EQ(StoryText(loaded.Main()), c.text) << c.body;
    // Fields cuts one run off at each mark without looking at it, so a wrong index would silently
    // drop text. This loop checks that the three indexes do point at marks of the right kind.
    for (const Field& f : loaded.Main().Fields) {
      EXPECT_EQ(loaded.Main().Runs()[size_t(f.CodeStartRunIndex)].Kind, RunKind::FieldCodeStart);
      EXPECT_EQ(loaded.Main().Runs()[size_t(f.CodeEndRunIndex)].Kind, RunKind::FieldCodeEnd);
      EXPECT_EQ(loaded.Main().Runs()[size_t(f.ResultEndRunIndex)].Kind, RunKind::FieldResultEnd);
    }
  }
  // The inner field's parent is the outer one.
  const Loaded nested = LoadBody(R"({\field{\*\fldinst A {\field{\*\fldinst B}}}})");
  ASSERT_EQ(nested.Main().Fields.size(), 2u);
  // Parent is an index into the same list, or -1 for an outermost field. The inner field is listed
  // first, so a parent can have a higher index than its child; code walking the list must not
  // expect parents first.
  EXPECT_EQ(nested.Main().Fields[0].Parent, 1);
  EXPECT_EQ(nested.Main().Fields[1].Parent, -1);
}

TEST(RtfFields, FormattingOfCodeResultAndMarks) {
  const Loaded loaded = LoadBody(R"({\field\i{\*\fldinst\b CODE}{\fldrslt\ul result}})");
  ASSERT_EQ(loaded.error, "");
  const PieceTable& main = loaded.Main();
  ASSERT_EQ(main.Fields.size(), 1u);
  const Field& field = main.Fields[0];
  // The start mark, the code and the end mark all take the bold set inside the instruction group.
  // The italic of the field group around it reaches none of them.
  for (int32_t r : {field.CodeStartRunIndex, field.CodeStartRunIndex + 1, field.CodeEndRunIndex}) {
    const CharacterProperties merged = loaded.model->MergedCharacterProperties(main, main.Runs()[size_t(r)]);
    EXPECT_TRUE(merged.FontBold) << r;
    EXPECT_FALSE(merged.FontItalic) << r;
  }
  // The run after the code's end mark is the first of the result. It has its own group's underline
  // and, like the code, not the field group's italic.
  const CharacterProperties result = loaded.model->MergedCharacterProperties(main, main.Runs()[size_t(field.CodeEndRunIndex) + 1]);
  EXPECT_EQ(result.FontUnderlineType, UnderlineType::Single);
  EXPECT_FALSE(result.FontItalic);
}

TEST(RtfFields, HyperlinksNotAllowed) {
  auto noLinks = [](DocumentModel& m) { m.DocumentCapabilities.HyperlinksAllowed = false; };
  const Loaded link = LoadWith(R"({\rtf1 a{\field{\*\fldinst hyperlink "x"}{\fldrslt link}}b})", nullptr, noLinks);
  ASSERT_EQ(link.error, "");
  // The field goes with its marks and code, and only its result stays, as plain text between a and
  // b. The instruction is in lower case here and must still be recognised.
  EXPECT_TRUE(link.Main().Fields.empty());
  EXPECT_EQ(StoryText(link.Main()), "alinkb");
  // The same setting must leave other kinds of field whole, so a PAGE field keeps both code and
  // result.
  const Loaded page = LoadWith(R"({\rtf1{\field{\*\fldinst PAGE}{\fldrslt 1}}})", nullptr, noLinks);
  EXPECT_EQ(Fields(page.Main()), (std::vector<std::string>{"PAGE|1"}));
}

TEST(RtfFields, MalformedFieldsFailTheLoad) {
  // In the first three bodies "\fldinst" or "\fldrslt" stands directly in the field group instead
  // of opening a group of its own; the third shows that a good instruction before it does not
  // help.
  for (const char* body : {R"({\field\fldinst x})", R"({\field\fldrslt x})", R"({\field{\*\fldinst A}\fldrslt x})",
                           // A field whose group is dropped is never finished.
                           R"({\field\*\unknown})"})
    EXPECT_EQ(LoadBody(body).error, "Invalid RTF file") << body;
}

TEST(RtfMailMerge, DocumentVariables) {
  struct Case {
    const char* body;
    std::vector<std::pair<std::u16string, std::u16string>> variables;
  };
  const Case cases[] = {
      {R"({\*\docvar {Name}{Value}})", {{u"Name", u"Value"}}},
      // The value is the whole text of its group.
      {R"({\*\docvar {N}{a;b}})", {{u"N", u"a;b"}}},
      {R"({\*\docvar { N }{\u1046?x}})", {{u"N", u"Жx"}}},
      {R"({\*\docvar {N}{a}{b}})", {{u"N", u"b"}}},
      // Text before the name group starts the name, and the value too.
      {R"({\*\docvar ab{cd}{v}})", {{u"abcd", u"abv"}}},
      {R"({\*\docvar {N}})", {}},
      {R"({\*\docvar {N}{}})", {}},
      {R"({\*\docvar {__dx_updateDocVarBeforePrint}{always}})", {}},
      {R"({\*\docvar {A}{1}}{\*\docvar {B}{2}}{\*\docvar {A}{3}})", {{u"A", u"3"}, {u"B", u"2"}}},
  };
  for (const Case& c : cases) {
    const Loaded loaded = LoadBody(c.body);
    ASSERT_EQ(loaded.error, "") << c.body;
    // The order counts in this comparison. A name given again keeps its first place and takes the
    // new value, so A=1, B=2, A=3 gives A=3, then B=2. A variable whose value is missing or empty
    // is not stored.
    EXPECT_EQ(loaded.model->Variables, c.variables) << c.body;
  }
  // This reserved name sets a document property instead of making a variable, which is why the
  // "always" case above expects an empty list.
  EXPECT_EQ(LoadBody(R"({\*\docvar {__dx_updateDocVarBeforePrint}{never}})").model->DocumentProperties.UpdateDocVariablesBeforePrint,
            UpdateDocVariablesBeforePrint::Never);
}

TEST(RtfMailMerge, SettingsAndFieldMapping) {
  // The three literals join into one "\mailmerge" group, closed only at the end of the last, so
  // the braces balance over all of them and not within each.
  const Loaded loaded = LoadBody(
      R"({\*\mailmerge\mmmaintypeletters{\*\mmconnectstr "Data "Source" \\x\{y\}"}{\*\mmquery SELECT \u1046?*}{\*\mmdatasource  d })"
      R"({\*\mmodsofldmpdata{\*\mmodsoname First}\mmfttypedbcolumn\mmodsofmcolumn\mmodsodynaddr\mmodsolid-5})"
      R"({\*\mmodsofldmpdata{\*\mmodsoname Second}{\*\mmodsomappedname Mapped}\mmodsofmcolumn3\mmodsodynaddr0\mmodsolid1033})})");
  ASSERT_EQ(loaded.error, "");
  const MailMergeProperties& m = loaded.model->MailMergeProperties;
  // The outer quotes are dropped and the inner ones stay. The escaped backslash becomes one
  // backslash, while the escaped braces vanish, so "\\x\{y\}" ends as a backslash and xy.
  EXPECT_EQ(m.ConnectionString, u"Data \"Source\" \\xy");
  EXPECT_EQ(m.Query, u"SELECT Ж*");
  EXPECT_EQ(m.DataSource, u"d");
  ASSERT_EQ(m.FieldsMapData.size(), 2u);
  const FieldMapData& first = m.FieldsMapData[0];
  EXPECT_EQ(first.ColumnName, u"First");
  EXPECT_EQ(first.FieldType, 1);
  // A bare "\mmodsofmcolumn" gives -1, not column 0. A bare "\mmodsodynaddr" means true, and only
  // its 0 in the second record turns it off.
  EXPECT_EQ(first.ColumnIndex, -1);
  EXPECT_TRUE(first.DynamicAddress);
  // The negative language -5 is not stored and the field reads 0; 1033 in the second record is
  // kept.
  EXPECT_EQ(first.MergeFieldNameLanguageId, 0);
  const FieldMapData& second = m.FieldsMapData[1];
  EXPECT_EQ(second.ColumnName, u"Second");
  EXPECT_EQ(second.MappedName, u"Mapped");
  EXPECT_EQ(second.ColumnIndex, 3);
  EXPECT_FALSE(second.DynamicAddress);
  EXPECT_EQ(second.MergeFieldNameLanguageId, 1033);
  // Nothing of the group reaches the text.
  EXPECT_EQ(StoryText(loaded.Main()), "");
}
