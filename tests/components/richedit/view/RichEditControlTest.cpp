// The word-processing control: keys and commands edit the model (and undo),
// find and replace with PCRE2 patterns, and printing gives one PDF page per
// laid-out page at its section's paper size.
#include "components/richedit/model/Dump.h"
#include "components/richedit/view/RichEditControl.h"
#include "platform/system/Dialogs.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QPrinter>
#include <QRegularExpression>
#include <QTest>

#include <tuple>

using namespace richedit;
using namespace richedit::view;

namespace {

// Flattens the main story to one char per character, showing each paragraph mark as '|', so a
// one-paragraph document reads "text|". The narrowing cast is enough because the tests compare
// ASCII text only.
std::string Text(const DocumentModel& model) {
  std::string out;
  for (char16_t c : model.MainPieceTable().Text()) out += c == kParagraphMark ? '|' : char(c);
  return out;
}

// Loads the text through ReplaceDocument, which leaves no undo step behind; the undo counts in the
// tests below rely on that.
void Fill(RichEditControl& control, const std::u16string& text) {
  control.ReplaceDocument([&](DocumentModel& model) { model.MainPieceTable().AppendText(text, 0, 0); });
}

// Finds the run that holds the character at the position and asks for its merged properties, so
// the answer is the effective bold state and not just what the run itself sets.
bool BoldAt(const RichEditControl& control, int32_t position) {
  const PieceTable& story = control.Model().MainPieceTable();
  return control.Model().MergedCharacterProperties(story, story.Runs()[size_t(story.FindRunIndex(position))]).FontBold;
}

}  // namespace

TEST(RichEditControl, KeysEditTheModelAndUndoStepByStep) {
  RichEditControl control;
  control.resize(900, 700);
  control.show();
  control.setFocus();
  QTest::keyClicks(&control, "Hello");
  QTest::keyClick(&control, Qt::Key_Return);
  QTest::keyClicks(&control, "world");
  QTest::keyClick(&control, Qt::Key_Backspace);
  EXPECT_EQ(Text(control.Model()), "Hello|worl|");
  EXPECT_TRUE(control.Model().Modified);
  // Five letters, one paragraph mark and the four letters of "worl" put the caret at 10.
  EXPECT_EQ(control.CaretPosition(), 10);
  // Home moves the caret to 6, the start of the second paragraph, so the next Backspace removes
  // the mark at 5 and not a letter.
  QTest::keyClick(&control, Qt::Key_Home);
  QTest::keyClick(&control, Qt::Key_Backspace);  // joins the paragraphs
  EXPECT_EQ(Text(control.Model()), "Helloworl|");
  QTest::keyClick(&control, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Text(control.Model()), "Hello|worl|");
  // The two Backspaces are separate undo steps: the first undo brought back the paragraph mark,
  // this one brings back the "d". Redo then repeats only the deletion of the "d".
  QTest::keyClick(&control, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Text(control.Model()), "Hello|world|");
  control.Redo();
  EXPECT_EQ(Text(control.Model()), "Hello|worl|");
  EXPECT_TRUE(control.FindAction("dxRichEditUndo")->isEnabled());
}

TEST(RichEditControl, FormattingCommandsChangeTheSelectionOrTheWordAtTheCaret) {
  RichEditControl control;
  Fill(control, u"plain words here");
  // The range is half-open: "words" covers 6 to 10, so the spaces at 5 and 11 must stay plain.
  control.SetSelection(6, 11);
  control.ToggleBold();
  EXPECT_FALSE(BoldAt(control, 5));
  EXPECT_TRUE(BoldAt(control, 6));
  EXPECT_TRUE(BoldAt(control, 10));
  EXPECT_FALSE(BoldAt(control, 11));
  EXPECT_TRUE(control.FindAction("dxRichEditBold")->isChecked());
  control.ToggleBold();  // off again
  EXPECT_FALSE(BoldAt(control, 6));
  // With an empty selection the command takes the whole word around the caret, which splits
  // "plain" off as the first run.
  control.SetSelection(2, 2);  // inside "plain"
  control.ToggleItalic();
  const PieceTable& story = control.Model().MainPieceTable();
  EXPECT_TRUE(control.Model().MergedCharacterProperties(story, story.Runs()[0]).FontItalic);
  EXPECT_EQ(story.GetPlainText(story.Runs()[0]), u"plain");
  EXPECT_TRUE(control.SetFontSize("14.5"));
  // The size is stored in half points, so 14.5 becomes 29.
  EXPECT_EQ(control.Model().MergedCharacterProperties(story, story.Runs()[0]).DoubleFontSize, 29);
  // Rejected sizes must not add undo steps, or the count of five below would no longer empty the
  // history.
  for (const char* bad : {"", "x", "0", "2000", "nan"}) EXPECT_FALSE(control.SetFontSize(bad)) << bad;
  control.SelectAll();
  control.SetAlignment(ParagraphAlignment::Center);
  EXPECT_EQ(control.Model().MergedParagraphProperties(story.Paragraphs()[0]).Alignment, ParagraphAlignment::Center);
  const std::string formatted = DumpDocument(control.Model());
  // One undo for each change: bold on, bold off, italic, font size and alignment. A new command
  // added above needs both loop counts raised.
  for (int i = 0; i < 5; ++i) control.Undo();
  EXPECT_FALSE(BoldAt(control, 6));
  EXPECT_FALSE(control.Editor().CanUndo());
  for (int i = 0; i < 5; ++i) control.Redo();
  EXPECT_EQ(DumpDocument(control.Model()), formatted);
}

TEST(RichEditControl, FindAndReplaceUsePcre2Patterns) {
  RichEditControl control;
  Fill(control, u"The cat sat on the mat.");
  // One search and the selection expected after it. The rows share one control and run in order,
  // so each starts from the selection the previous row left.
  struct Case {
    const char* pattern;
    bool fromStart;
    std::pair<int32_t, int32_t> selection;  // after the search
    bool found;
  };
  // The first row selects "cat" at 4 to 7, the second goes on to "mat" at 19 to 22, and the third
  // finds nothing more and keeps that selection. "THE" matching "The" shows that case is ignored.
  // The invalid pattern "(" and "x*", which can only match empty text here, both report no match
  // and leave "sat" selected.
  const Case finds[] = {
      {"[cm]at", true, {4, 7}, true},   {"[cm]at", false, {19, 22}, true}, {"[cm]at", false, {19, 22}, false},
      {"THE", true, {0, 3}, true},      {"\\bs\\w+", true, {8, 11}, true}, {"(", true, {8, 11}, false},
      {"x*", true, {8, 11}, false},
  };
  for (const Case& c : finds) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(control.Find(c.pattern, c.fromStart), c.found);
    EXPECT_EQ(control.Selection(), c.selection);
  }
  // Replace acts on the current match, so "cat" has to be selected first.
  control.Find("cat", true);
  EXPECT_FALSE(control.Replace("cat", "dog"));  // replaced; no further match
  EXPECT_EQ(Text(control.Model()), "The dog sat on the mat.|");
  // The pattern hits "sat" and "mat", hence 2.
  EXPECT_EQ(control.ReplaceAll("[sm]at", "rug"), 2);
  EXPECT_EQ(Text(control.Model()), "The dog rug on the rug.|");
  control.Undo();  // the whole replace-all
  EXPECT_EQ(Text(control.Model()), "The dog sat on the mat.|");
}

// Page setup gives every section the paper and margins the dialog ends
// with (those of the first page) as one step that Undo takes back.
TEST(RichEditControl, PageSetupAppliesToEverySectionAndUndoes) {
  RichEditControl control;
  control.ReplaceDocument([](DocumentModel& model) {
    model.MainPieceTable().AppendText(u"Letter", 0, 0);
    model.MainPieceTable().InsertSection(0, 0);
    model.MainPieceTable().AppendText(u"Wide", 0, 0);
    // Page sizes are in twentieths of a point, so this is 11 by 8.5 inches in landscape. The first
    // section keeps the default paper.
    model.Sections[1].Page.Width = 15840;
    model.Sections[1].Page.Height = 12240;
    model.Sections[1].Page.Landscape = true;
    model.Sections[1].Margins.Left = 2880;
  });
  auto pages = [&control] {
    std::vector<std::tuple<int32_t, int32_t, bool, int32_t>> out;
    for (const Section& s : control.Model().Sections) out.emplace_back(s.Page.Width, s.Page.Height, s.Page.Landscape, s.Margins.Left);
    return out;
  };
  const auto before = pages();
  ASSERT_EQ(before.size(), 2u);
  // If the sections started out alike, their being equal after the dialog would prove nothing.
  ASSERT_NE(before[0], before[1]);
  auto previous = ktv::platform::SetDialogs(std::make_unique<ktv::platform::ScriptedDialogs>(QStringList{"ok"}));
  const bool accepted = control.PageSetup(nullptr);
  // The earlier dialogs go back before the result is asserted, because a failing ASSERT leaves the
  // test at once and would keep the scripted ones installed for later tests.
  ktv::platform::SetDialogs(std::move(previous));
  ASSERT_TRUE(accepted);
  const auto after = pages();
  EXPECT_EQ(after[0], after[1]);
  // The tolerance of 20 is one point, leaving room for rounding on the way through the dialog.
  EXPECT_NEAR(std::get<0>(after[0]), 12240, 20);
  EXPECT_FALSE(std::get<2>(after[1]));
  EXPECT_TRUE(control.Model().Modified);
  EXPECT_TRUE(control.FindAction("dxRichEditUndo")->isEnabled());
  control.Undo();
  EXPECT_EQ(pages(), before);
  // Undoing the only change also brings the document back to unmodified.
  EXPECT_FALSE(control.Model().Modified);
  control.Redo();
  EXPECT_EQ(pages(), after);
}

TEST(RichEditControl, PrintingGivesEveryPageAtItsSectionsSize) {
  if (!ktv_test::HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
  RichEditControl control;
  control.ReplaceDocument([](DocumentModel& model) {
    PieceTable& story = model.MainPieceTable();
    story.AppendText(u"Letter page", 0, 0);
    story.InsertSection(0, 0);
    story.AppendText(u"A4 landscape page", 0, 0);
    // Only width and height are set here, not the Landscape flag, so the printed page has to take
    // its shape from the numbers.
    model.Sections[1].Page.Width = 16838;
    model.Sections[1].Page.Height = 11906;
  });
  ktv_test::ScratchDir dir("richedit_print");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(dir / "out.pdf"));
  control.PrintTo(printer);
  // Given a page range, pdfinfo prints a size line for each page instead of a single one. Error
  // output is merged in so that a failure message shows it.
  const std::string info = ktv_test::CommandOutput("pdfinfo -f 1 -l 9 '" + dir / "out.pdf" + "' 2>&1");
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  const QRegularExpression size("Page +(\\d+) size: +([\\d.]+) x ([\\d.]+) pts");
  std::vector<std::pair<double, double>> sizes;
  for (auto it = size.globalMatch(QString::fromStdString(info)); it.hasNext();) {
    const auto m = it.next();
    sizes.emplace_back(m.captured(2).toDouble(), m.captured(3).toDouble());
  }
  ASSERT_EQ(sizes.size(), 2u) << info;
  // Twips divided by 20 give points: 12240 is 612 for the default paper, and 16838 by 11906 is
  // 841.9 by 595.3 for the second section.
  EXPECT_NEAR(sizes[0].first, 612, 1);
  EXPECT_NEAR(sizes[0].second, 792, 1);
  EXPECT_NEAR(sizes[1].first, 841.9, 1);
  EXPECT_NEAR(sizes[1].second, 595.3, 1);
  // The text check is an extra that runs only where pdftotext exists; the page sizes are verified
  // either way. The "-" sends the text to standard output.
  if (ktv_test::HaveTool("pdftotext")) {
    const std::string text = ktv_test::CommandOutput("pdftotext '" + dir / "out.pdf" + "' - 2>&1");
    EXPECT_NE(text.find("Letter page"), std::string::npos) << text;
    EXPECT_NE(text.find("A4 landscape page"), std::string::npos) << text;
  }
}
