// The document viewer: loads through the format registry, templates keep no
// file name, and saving is silent to a known file, asks otherwise (DOCX
// first), and answers false when cancelled or when the write fails.
#include "components/ribbon/Ribbon.h"
#include "components/richedit/model/Dump.h"
#include "components/richedit/view/RichEditControl.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "platform/system/Clipboard.h"
#include "platform/system/Dialogs.h"
#include "support/ExternalTools.h"
#include "viewers/document/DocumentViewerComponent.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QImage>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

using ktv::docview::ViewerDocDX;
using ktv::platform::ScriptedDialogs;
using richedit::DocumentFormat;

namespace {

// Runs a viewer on a bare panel with scripted dialogs in place of the program's own, so that a
// test can set the answers beforehand and read afterwards what was asked. Members are destroyed in
// reverse order: the viewer goes before the panel it was built on, and the scratch folder goes
// last.
class DocumentViewerTest : public testing::Test {
 protected:
  // Every test starts with an empty script, under which a save dialog counts as cancelled.
  void SetUp() override { Answer({}); }
  // Hands the earlier dialogs back. The script installed until now is given up here, so dialogs_
  // must not be used after this.
  void TearDown() override { ktv::platform::SetDialogs(std::move(previous_)); }

  // Installs a new script, so Asked() starts empty again and leftover answers are gone. The raw
  // pointer is taken before the move, because the unique_ptr is empty afterwards. The dialogs
  // found by the first call are kept for TearDown; the scripts that later calls replace are
  // destroyed on return.
  void Answer(const QStringList& answers) {
    auto dialogs = std::make_unique<ScriptedDialogs>(answers);
    dialogs_ = dialogs.get();
    auto old = ktv::platform::SetDialogs(std::move(dialogs));
    if (!previous_) previous_ = std::move(old);
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ / name;
    ktv_test::WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return path;
  }

  // A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
  // comparison in the test.
  static std::string Read(const std::string& path) {
    const auto bytes = ktv_test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }

  ktv_test::ScratchDir dir_{"docviewer"};
  // Not owned: it points into the dialogs handed to SetDialogs and is good until the next Answer
  // or TearDown.
  ScriptedDialogs* dialogs_ = nullptr;
  std::unique_ptr<ktv::platform::Dialogs> previous_;
  QWidget panel_;
  ViewerDocDX viewer_{&panel_};
};

}  // namespace

TEST_F(DocumentViewerTest, LoadsByExtensionThenContentAndTemplatesKeepNoName) {
  struct Case {
    const char* name;
    const char* bytes;
    DocumentFormat format;
    const char* text;
  };
  // A line end in the file becomes a paragraph mark, \r, in the model. The .txt case holds RTF but
  // must stay plain text, as the extension decides before the content; its text is null because
  // only the format matters there.
  const Case cases[] = {
      {"table.csv", "a,b\n1,2\n", DocumentFormat::PlainText, "a,b\r1,2\r"},
      {"letter.rtf", "{\\rtf1\\ansi {\\b Bold} text\\par}", DocumentFormat::Rtf, "Bold text\r"},
      {"rtf-inside.txt", "{\\rtf1\\ansi Hidden rtf\\par}", DocumentFormat::PlainText, nullptr},
      {"page.html", "<p><b>Bold</b> text</p>", DocumentFormat::Html, "Bold text\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.bytes);
    viewer_.LoadDocument(QString::fromStdString(path));
    const richedit::DocumentModel& model = viewer_.Control().Model();
    EXPECT_EQ(QString::fromStdU16String(model.CurrentFileName).toStdString(), path);
    EXPECT_EQ(model.CurrentSaveFormat, c.format);
    EXPECT_FALSE(viewer_.Modified());
    // Only the start of the story is compared, for table.csv its first 8 characters, so what
    // follows the expected text does not matter.
    if (c.text) {
      const std::string text = QString::fromStdU16String(model.MainPieceTable().Text()).toStdString();
      EXPECT_EQ(text.substr(0, std::strlen(c.text)), c.text);
    }
  }
  // The template is RTF under a .dot name and is announced as kFormatDoc. The check for "Template"
  // further down shows that it was still read as RTF, since as plain text it would begin with a
  // brace.
  const std::string rtf = Write("form.dot", "{\\rtf1\\ansi Template\\par}");
  viewer_.LoadDocumentTemplate(QString::fromStdString(rtf), ktv::viewers::DocumentViewer::kFormatDoc);
  // With a name kept here, a later save would go silently over the template itself.
  EXPECT_TRUE(viewer_.Control().Model().CurrentFileName.empty());
  EXPECT_EQ(viewer_.Control().Model().CurrentSaveFormat, DocumentFormat::Undefined);
  // This file was never written. The load is tried while the template is shown, so that its text
  // can prove the model was left alone.
  EXPECT_THROW(viewer_.LoadDocument(QString::fromStdString(dir_ / "missing.txt")), std::exception);
  // The failed load kept what was shown.
  EXPECT_EQ(viewer_.Control().Model().MainPieceTable().Text().substr(0, 8), u"Template");
  viewer_.CreateNewDocument();
  // A new document is not quite empty: it holds one paragraph mark.
  EXPECT_EQ(viewer_.Control().Model().MainPieceTable().Text(), u"\r");
}

TEST_F(DocumentViewerTest, ASaveToAKnownFileIsSilentAndReloadsToTheSameDump) {
  const std::string path = Write("notes.txt", "first line\nsecond line\n");
  viewer_.LoadDocument(QString::fromStdString(path));
  // Puts the caret before "first", where the expected file has the typed word.
  viewer_.Control().SetSelection(0, 0);
  viewer_.Control().TypeText("New ");
  ASSERT_TRUE(viewer_.Modified());
  ASSERT_TRUE(viewer_.Save(nullptr));
  // A question would be recorded here even without a scripted answer, so an empty list proves the
  // save was silent.
  EXPECT_TRUE(dialogs_->Asked().isEmpty()) << dialogs_->Asked().join('\n').toStdString();
  EXPECT_FALSE(viewer_.Modified());
  // Taken after the save and before further edits, so it describes the same state as the file on
  // disk.
  const std::string saved = DumpDocument(viewer_.Control().Model());
  const std::string expected = Write("expected.txt", "New first line\nsecond line\n");
  richedit::DocumentModel reloaded, wanted;
  ktv::docview::LoadDocumentFile(reloaded, QString::fromStdString(path));
  ktv::docview::LoadDocumentFile(wanted, QString::fromStdString(expected));
  // Two comparisons: the first shows that the file holds the expected text, the second that
  // reloading it gives the same model as the one in memory.
  EXPECT_EQ(richedit::DumpDocument(reloaded), richedit::DumpDocument(wanted));
  EXPECT_EQ(richedit::DumpDocument(reloaded), saved);
  // An edit undone again leaves nothing to save; one behind the save does.
  viewer_.Control().TypeText("x");
  // This relies on "x" being an undo step of its own. Joined to "New ", it would take that word
  // along and the document would no longer match the file.
  viewer_.Control().Undo();
  EXPECT_FALSE(viewer_.Modified());
  // This one takes back "New ", which the file already contains, so memory and file differ again.
  viewer_.Control().Undo();
  EXPECT_TRUE(viewer_.Modified());
}

TEST_F(DocumentViewerTest, SaveAsRtfWritesRtfThatReloadsToTheSameText) {
  viewer_.CreateNewDocument();
  viewer_.Control().TypeText("Saved as RTF");
  // A "file:" answer is the path chosen in the dialog. Its .rtf extension selects the format,
  // which the model then keeps as its save format.
  Answer({QString::fromStdString("file:" + dir_ / "chosen.rtf")});
  ASSERT_TRUE(viewer_.SaveAs(nullptr));
  EXPECT_EQ(Read(dir_ / "chosen.rtf").substr(0, 12), "{\\rtf1\\deff0");
  EXPECT_EQ(viewer_.Control().Model().CurrentSaveFormat, DocumentFormat::Rtf);
  richedit::DocumentModel reloaded;
  ktv::docview::LoadDocumentFile(reloaded, QString::fromStdString(dir_ / "chosen.rtf"));
  EXPECT_EQ(std::u16string_view(reloaded.MainPieceTable().Text()).substr(0, 12), u"Saved as RTF");
}

TEST_F(DocumentViewerTest, AnUnnamedDocumentAsksWithDocxFirstAndCancelKeepsTheChanges) {
  viewer_.CreateNewDocument();
  viewer_.Control().TypeText("Unsaved words");
  ASSERT_TRUE(viewer_.Modified());
  EXPECT_FALSE(viewer_.Save(nullptr));  // no answer: cancelled
  // One dialog and nothing after it: a cancelled save does not bring up an error box as well.
  EXPECT_EQ(dialogs_->Asked(), QStringList{"KTV-DIALOG SaveDialog"});
  EXPECT_TRUE(viewer_.Modified());

  // A name without an extension gets the selected filter's, DOCX's, first offered.
  Answer({QString::fromStdString("file:" + dir_ / "chosen")});
  ASSERT_TRUE(viewer_.Save(nullptr));
  // DOCX is a zip package, and those begin with the letters PK.
  EXPECT_EQ(Read(dir_ / "chosen.docx").substr(0, 2), "PK");
  EXPECT_FALSE(viewer_.Modified());
  EXPECT_EQ(viewer_.Control().Model().CurrentSaveFormat, DocumentFormat::OpenXml);
}

TEST_F(DocumentViewerTest, AFailedWriteAnswersFalseAndKeepsTheChanges) {
  const std::string path = Write("kept.txt", "old text\n");
  viewer_.LoadDocument(QString::fromStdString(path));
  viewer_.Control().TypeText("changed ");
  // The file's folder is now a file: the write cannot succeed.
  const std::string blocked = Write("blocked", "not a folder");
  // A path below a regular file fails for root too, which a folder without write permission would
  // not.
  Answer({QString::fromStdString("file:" + blocked + "/out.txt")});
  EXPECT_FALSE(viewer_.SaveAs(nullptr));
  EXPECT_TRUE(viewer_.Modified());
  // The save dialog comes first, then the box that reports the failure; the script answers only
  // the dialog.
  ASSERT_EQ(dialogs_->Asked().size(), 2);
  EXPECT_TRUE(dialogs_->Asked()[1].startsWith("KTV-BOX")) << dialogs_->Asked().join('\n').toStdString();
  // Neither the file that was loaded nor the one in the way may be touched by the failed save.
  EXPECT_EQ(Read(path), "old text\n");
  EXPECT_EQ(Read(blocked), "not a folder");
}

TEST_F(DocumentViewerTest, BoldTextSavedAsDocxReadsBoldInPythonDocx) {
  // Asks the same interpreter that reads the file below, as another python3 on the path may have
  // other packages.
  if (std::system("/usr/bin/python3 -c 'import docx' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-docx is not installed";
  viewer_.CreateNewDocument();
  viewer_.Control().TypeText("plain bold");
  // In "plain bold" the last word takes positions 6 to 9; the end of a selection is exclusive,
  // hence 10.
  viewer_.Control().SetSelection(6, 10);
  viewer_.Control().ToggleBold();
  const std::string out = dir_ / "bold.docx";
  Answer({QString::fromStdString("file:" + out)});
  ASSERT_TRUE(viewer_.Save(nullptr));
  // Prints each run as text:bold, joined by bars. python-docx gives None for a run that does not
  // set bold itself, and bool() turns that into False. The space before the selection stays with
  // the plain run.
  const std::string runs = ktv_test::CommandOutput(
      "/usr/bin/python3 -c \"import docx,sys; d=docx.Document(sys.argv[1]); "
      "print('|'.join(r.text + ':' + str(bool(r.bold)) for p in d.paragraphs for r in p.runs))\" '" + out + "'");
  EXPECT_EQ(runs, "plain :False|bold:True\n");
}

TEST_F(DocumentViewerTest, PasteTakesTheHtmlFragmentWithItsFormatting) {
  viewer_.Control().ReplaceDocument();
  const std::string before = "<html><body><p>no</p><!--StartFragment-->", fragment = "<b>Bold</b> more",
                    after = "<!--EndFragment--><p>no</p></body></html>";
  char head[160];
  // The header gives byte offsets into the block it is itself part of, so its length must be known
  // first. This pass with zeros only measures it; %010d has the same width for the real numbers.
  // Here the header takes 85 bytes and the part before the fragment 41, so the fragment starts at
  // 126 and, being 16 long, ends at 142.
  const int headSize = std::snprintf(head, sizeof head, "Version:0.9\r\nStartHTML:%010d\r\nStartFragment:%010d\r\nEndFragment:%010d\r\n", 0, 0, 0);
  std::snprintf(head, sizeof head, "Version:0.9\r\nStartHTML:%010d\r\nStartFragment:%010d\r\nEndFragment:%010d\r\n", headSize,
                headSize + int(before.size()), headSize + int(before.size() + fragment.size()));
  const std::string block = head + before + fragment + after;
  // Plain text is offered beside the HTML, so the text found after the paste tells which of the
  // two was taken. The "no" paragraphs outside the fragment must not show up either.
  ktv::platform::SetClipboardHtml(QByteArray(block.data(), int(block.size())), QStringLiteral("plain"));
  viewer_.Control().Paste();
  const richedit::DocumentModel& model = viewer_.Control().Model();
  const richedit::PieceTable& story = model.MainPieceTable();
  EXPECT_EQ(QString::fromStdU16String(story.Text()).toStdString(), "Bold more\r");
  // The first run is "Bold"; its merged properties are what the text is shown with, wherever the
  // bold was set.
  EXPECT_TRUE(model.MergedCharacterProperties(story, story.Runs()[0]).FontBold);
  // Now only text is on offer. It lands behind the first paste because the caret was left there.
  ktv::platform::SetClipboardText(QStringLiteral("plain"));
  viewer_.Control().Paste();
  EXPECT_EQ(QString::fromStdU16String(story.Text()).toStdString(), "Bold moreplain\r");
}

// The Home tab's font boxes follow the caret: the default font in plain
// text, the set font and size inside the run that has them, after moves and
// after Undo.
TEST_F(DocumentViewerTest, FontBoxesShowTheFontAtTheCaret) {
  TdxRibbon ribbon;
  for (const char* tab : {"dxRibbonTabFileDoc", "dxRibbonTabHomeDoc", "dxRibbonTabViewDoc"}) ribbon.AddTab(tab, tab);
  viewer_.AddCommands(ribbon);
  TdxBarItem* name = ribbon.FindItem("TabHomeDoc_FontName");
  TdxBarItem* size = ribbon.FindItem("TabHomeDoc_FontSize");
  viewer_.CreateNewDocument();
  auto& control = viewer_.Control();
  control.TypeText("plain serif");
  // In "plain serif" the second word runs from 6 to 11, end exclusive.
  control.SetSelection(6, 11);
  control.SetFontName("DejaVu Serif");
  ASSERT_TRUE(control.SetFontSize("14"));
  const struct {
    int caret;
    const char* name;
    const char* size;
  } cases[] = {{3, "Calibri", "11"}, {9, "DejaVu Serif", "14"}, {11, "DejaVu Serif", "14"}, {1, "Calibri", "11"}};
  // Caret 9 is inside the word and 11 right behind it, where the font of the text before the caret
  // counts. The last case goes back to plain text to show that the boxes do not keep the run's
  // values.
  for (const auto& c : cases) {
    control.SetSelection(c.caret, c.caret);
    EXPECT_EQ(name->Text().toStdString(), c.name) << c.caret;
    EXPECT_EQ(size->Text().toStdString(), c.size) << c.caret;
  }
  control.SetSelection(9, 9);
  // The size was set after the font name, so a single Undo takes back just the 14, and the box
  // must follow.
  control.Undo();  // the size
  EXPECT_EQ(size->Text().toStdString(), "11");
}

// The insert, page layout and review commands, each checked on the document
// after it runs; the page settings undo like edits.
TEST_F(DocumentViewerTest, InsertPageLayoutAndReviewCommandsChangeTheDocumentAndUndo) {
  TdxRibbon ribbon;
  for (const char* tab : {"dxRibbonTabFileDoc", "dxRibbonTabHomeDoc", "dxRibbonTabInsertDoc", "dxRibbonTabPageLayoutDoc",
                          "dxRibbonTabReviewDoc", "dxRibbonTabViewDoc"})
    ribbon.AddTab(tab, tab);
  viewer_.AddCommands(ribbon);
  // A failed ASSERT leaves only this lambda: the missing item is reported by name and not clicked,
  // and the test goes on.
  auto click = [&](const char* name) {
    TdxBarItem* item = ribbon.FindItem(name);
    ASSERT_NE(item, nullptr) << name;
    item->Click();
  };
  viewer_.CreateNewDocument();
  auto& control = viewer_.Control();
  control.TypeText("two words");
  click("TabInsertDoc_Symbol_Copyright");
  click("TabInsertDoc_Symbol_Emdash");
  EXPECT_EQ(control.PlainText().trimmed().toStdString(), "two words\u00A9\u2014");
  click("TabHomeDoc_Undo");
  EXPECT_EQ(control.PlainText().trimmed().toStdString(), "two words\u00A9");
  click("TabInsertDoc_DateTime");
  EXPECT_TRUE(control.PlainText().trimmed().endsWith(QDate::currentDate().toString(Qt::ISODate)));

  const richedit::Section& section = control.Model().Sections.front();
  // Copied as numbers, because the commands below change the page that the reference stands for.
  const int32_t width = section.Page.Width, height = section.Page.Height;
  // The test needs a portrait page to start from; on a square one a turn could not be seen.
  ASSERT_LT(width, height);
  click("TabPageLayoutDoc_Landscape");
  EXPECT_TRUE(control.Model().Sections.front().Page.Landscape);
  EXPECT_EQ(control.Model().Sections.front().Page.Width, height);
  click("TabPageLayoutDoc_Landscape");  // already landscape: no second turn
  EXPECT_EQ(control.Model().Sections.front().Page.Width, height);
  click("TabPageLayoutDoc_MarginsNarrow");
  EXPECT_EQ(control.Model().Sections.front().Margins.Left, 720);
  EXPECT_EQ(control.Model().Sections.front().Margins.Top, 720);
  click("TabHomeDoc_Undo");
  EXPECT_NE(control.Model().Sections.front().Margins.Left, 720);
  click("TabHomeDoc_Undo");
  // Two undos are needed for landscape, as the repeated click counts as a step although it changed
  // nothing. Otherwise this one would take back the date, and the Redo below would restore the
  // date instead of landscape.
  click("TabHomeDoc_Undo");
  EXPECT_FALSE(control.Model().Sections.front().Page.Landscape);
  EXPECT_EQ(control.Model().Sections.front().Page.Width, width);
  click("TabHomeDoc_Redo");
  EXPECT_TRUE(control.Model().Sections.front().Page.Landscape);
  click("TabPageLayoutDoc_Portrait");
  EXPECT_EQ(control.Model().Sections.front().Page.Width, width);

  click("TabReviewDoc_WordCount");
  ASSERT_FALSE(dialogs_->Asked().isEmpty());
  EXPECT_TRUE(dialogs_->Asked().last().contains("Words: 2")) << dialogs_->Asked().last().toStdString();
}

// The insert and page layout tab's structure commands, each checked on the
// document; python-docx reads the saved file with the same table, picture
// and sections; Undo back to the new document leaves it unmodified.
TEST_F(DocumentViewerTest, TablePictureLinkBookmarkColumnsAndBreaksReachTheSavedFile) {
  TdxRibbon ribbon;
  for (const char* tab : {"dxRibbonTabFileDoc", "dxRibbonTabHomeDoc", "dxRibbonTabInsertDoc", "dxRibbonTabPageLayoutDoc"})
    ribbon.AddTab(tab, tab);
  viewer_.AddCommands(ribbon);
  // Returns a value, so it has to use EXPECT: gtest's ASSERT works only in functions returning
  // void.
  auto item = [&](const char* name) {
    TdxBarItem* found = ribbon.FindItem(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  };
  viewer_.CreateNewDocument();
  auto& control = viewer_.Control();
  // These references are held through the whole test, so each check reads the live document after
  // the command before it.
  const richedit::DocumentModel& model = control.Model();
  const richedit::PieceTable& story = model.MainPieceTable();
  control.TypeText("Intro see");
  item("TabPageLayoutDoc_BreaksPage")->Click();
  // The page break is a character in the text, \f, placed at the caret before the closing
  // paragraph mark.
  EXPECT_EQ(story.Text(), u"Intro see\f\r");

  control.SetSelection(6, 9);
  // The address box is filled before the click because the link is made from its text; the
  // bookmark name below works the same way. Positions 6 to 9 hold "see".
  item("TabInsertDoc_LinkAddress")->SetText("https://example.org/");
  item("TabInsertDoc_Hyperlink")->Click();
  ASSERT_EQ(story.Fields.size(), 1u);
  EXPECT_EQ(story.Fields[0].Hyperlink->NavigateUri, u"https://example.org/");
  EXPECT_TRUE(control.PlainText().contains("see")) << control.PlainText().toStdString();

  control.SetSelection(0, 5);
  // One name starts with a digit, the other has a space. Each is refused with one box, which gives
  // the two questions counted below.
  for (const char* bad : {"9lives", "two words"}) {
    item("TabInsertDoc_BookmarkName")->SetText(bad);
    item("TabInsertDoc_Bookmark")->Click();
  }
  EXPECT_TRUE(story.Bookmarks.empty());
  EXPECT_EQ(dialogs_->Asked().size(), 2);
  item("TabInsertDoc_BookmarkName")->SetText("Start");
  item("TabInsertDoc_Bookmark")->Click();
  ASSERT_EQ(story.Bookmarks.size(), 1u);
  EXPECT_EQ(story.Bookmarks[0].End, 5);

  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::red);
  const std::string png = dir_ / "red.png";
  ASSERT_TRUE(picture.save(QString::fromStdString(png)));
  const std::string text = Write("words.png", "not a picture");
  control.SetSelection(0, 0);
  // The first click uses two answers, the text file and the "ok" to the error box; the second
  // click gets the real picture. The file named words.png shows that the content is checked and
  // not just the extension.
  Answer({QString::fromStdString("file:" + text), "ok", QString::fromStdString("file:" + png)});
  item("TabInsertDoc_Picture")->Click();
  EXPECT_TRUE(model.InlinePictures.empty());
  EXPECT_TRUE(dialogs_->Asked().last().startsWith("KTV-BOX Insert picture")) << dialogs_->Asked().join('\n').toStdString();
  item("TabInsertDoc_Picture")->Click();
  ASSERT_EQ(model.InlinePictures.size(), 1u);
  // The inline picture refers to its image by index, so the 40 pixels are looked up in the model's
  // image list.
  EXPECT_EQ(model.Images[model.InlinePictures[0].ImageIndex].SizeInPixels.Width, 40);

  // A table before the first paragraph; inside it, no table and no page or section break.
  item("TabInsertDoc_Table_3x3")->Click();
  ASSERT_EQ(story.Tables.size(), 1u);
  EXPECT_EQ(control.CaretPosition(), 0);  // in the first cell
  // The paragraph at the caret points to the very cell object the table owns.
  EXPECT_EQ(story.Paragraphs()[0].Cell, story.Tables[0]->Rows[0]->Cells[0].get());
  control.SetSelection(1, 1);
  for (const char* name : {"TabInsertDoc_Table", "TabPageLayoutDoc_BreaksPage", "TabPageLayoutDoc_BreaksSection"})
    EXPECT_FALSE(item(name)->Enabled()) << name;
  EXPECT_TRUE(item("TabPageLayoutDoc_BreaksColumn")->Enabled());
  // The end of the document lies behind the table, so the three commands must be available again.
  control.SetSelection(story.DocumentEndLogPosition(), story.DocumentEndLogPosition());
  for (const char* name : {"TabInsertDoc_Table", "TabPageLayoutDoc_BreaksPage", "TabPageLayoutDoc_BreaksSection"})
    EXPECT_TRUE(item(name)->Enabled()) << name;
  control.TypeText("Last");
  item("TabPageLayoutDoc_BreaksSection")->Click();
  // The caret is behind the new section break, so the columns go to the second section alone.
  item("TabPageLayoutDoc_ColumnsTwo")->Click();
  ASSERT_EQ(model.Sections.size(), 2u);
  EXPECT_EQ(model.Sections[1].Columns.ColumnCount, 2);

  const bool haveDocx = std::system("/usr/bin/python3 -c 'import docx' >/dev/null 2>&1") == 0;
  if (haveDocx) {
    const std::string out = dir_ / "structure.docx";
    Answer({QString::fromStdString("file:" + out)});
    ASSERT_TRUE(viewer_.SaveAs(nullptr));
    // Prints the counts of tables, rows, columns, pictures and sections, then whether the XML has
    // the page break, the link, the bookmark and the two columns. One 3x3 table, one picture and
    // two sections give "1 3 3 1 2" and four times True.
    const std::string read = ktv_test::CommandOutput(
        "/usr/bin/python3 -c \"import docx,sys; d=docx.Document(sys.argv[1]); t=d.tables; x=d.element.xml; "
        "print(len(t), len(t[0].rows), len(t[0].columns), len(d.inline_shapes), len(d.sections), "
        "'w:type=\\\"page\\\"' in x, 'HYPERLINK' in x, 'w:name=\\\"Start\\\"' in x, 'w:num=\\\"2\\\"' in x)\" '" + out + "'");
    EXPECT_EQ(read, "1 3 3 1 2 True True True True\n");
  }
  while (control.Editor().CanUndo()) item("TabHomeDoc_Undo")->Click();
  // With every step undone, just the paragraph mark of the new document is left.
  EXPECT_EQ(story.Text(), u"\r");
  EXPECT_TRUE(story.Tables.empty() && story.Fields.empty() && story.Bookmarks.empty());
  EXPECT_EQ(model.Sections.size(), 1u);
  EXPECT_EQ(model.Sections[0].Columns.ColumnCount, 1);
  // Skipped only here at the end, so the checks on the model and on Undo run without python-docx
  // too.
  if (!haveDocx) GTEST_SKIP() << "python3-docx is not installed: the saved file was not read back";
}

// Every item the viewer puts on the document tabs does something: an action
// of the control, a click handler, a menu of such items, or a box.
TEST_F(DocumentViewerTest, EveryItemOfEveryTabIsBound) {
  TdxRibbon ribbon;
  const char* tabs[] = {"dxRibbonTabFileDoc",       "dxRibbonTabHomeDoc",   "dxRibbonTabInsertDoc",
                        "dxRibbonTabPageLayoutDoc", "dxRibbonTabReviewDoc", "dxRibbonTabViewDoc"};
  for (const char* tab : tabs) ribbon.AddTab(tab, tab);
  viewer_.AddCommands(ribbon);
  // A std::function, because the lambda calls itself by name for the entries of a menu.
  std::function<void(TdxBarItem*)> expectBound = [&](TdxBarItem* item) {
    // An edit box counts as bound by its kind alone, since it may just hold text that another
    // command uses.
    const bool bound = item->Action() || item->HasOnClick() || !item->SubItems().empty() ||
                       item->Kind() == TdxBarItemKind::Edit;
    EXPECT_TRUE(bound) << item->objectName().toStdString();
    // A menu passes by having entries, so each entry must be checked in its own right.
    for (TdxBarItem* sub : item->SubItems()) expectBound(sub);
  };
  for (const char* name : tabs) {
    const TdxRibbonTab* tab = ribbon.FindTab(name);
    size_t items = 0;
    for (const TdxRibbonGroup* group : tab->Groups())
      for (TdxBarItem* item : group->Items()) {
        ++items;
        expectBound(item);
      }
    // Without this, a tab that received no items would pass unnoticed.
    EXPECT_GT(items, 0u) << name;
  }
}
