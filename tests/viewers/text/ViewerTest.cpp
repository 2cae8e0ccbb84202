/*
 * Drives the viewer widget from outside: a test writes a small file to a temporary folder, opens
 * it and checks the mode, text, selection, picture, scroll position or pixels that result. The
 * fixture replaces the dialog layer with a scripted one, so boxes are answered from a list and
 * recorded, and the record also proves that no box came up. State carries over within a test,
 * since the last search, the selection and the position shape what the next call does. The main
 * function creates the QApplication that the widgets need before a fixture is built.
 */
#include "viewers/text/ATViewer.h"

#include "platform/system/Dialogs.h"
#include "platform/system/Process.h"

#include "viewers/text/ATImageBox.h"
#include "viewers/text/ATViewerDialogs.h"
#include "viewers/text/ATViewerMessages.h"
#include "viewers/text/TextTestFiles.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <optional>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The test framework builds a new fixture for each test, so the viewer, the folder and the dialogs
// start fresh. Only static state, such as the message texts, has to be put back by hand.
class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Answer({});
    viewer.resize(640, 480);
    // As the main window sets it up.
    viewer.ModeUndetected = vmodeHex;
    viewer.ModeUndetectedCfm = false;
    viewer.ModesDisabledForDetect = ModeBit(vmodeWeb);
    // The message texts belong to the class, not to this viewer, so the change would reach later
    // tests if TearDown did not restore the wording.
    TATViewer::SetMessageText(atviewer::kMsgDumpShown, QString());
  }
  void TearDown() override {
    ktv::platform::SetDialogs(nullptr);
    TATViewer::SetMessageText(atviewer::kMsgDumpShown,
                              "Program could not detect file format\rDump is shown");
  }
  // Boxes and dialogs are answered from the list and recorded.
  void Answer(const QStringList& answers) {
    // A new object comes with its own record, so after a second Answer in a test Asked() lists
    // only the boxes shown since then.
    auto dialogs = std::make_unique<ktv::platform::ScriptedDialogs>(answers);
    // The plain pointer is taken before the move, which hands ownership to the platform layer and
    // leaves dialogs empty.
    scripted = dialogs.get();
    ktv::platform::SetDialogs(std::move(dialogs));
  }
  QStringList Asked() const { return scripted->Asked(); }
  ktv::platform::ScriptedDialogs* scripted = nullptr;
  TextFiles files;
  TATViewer viewer;
};

// Neighbouring pixels differ, so a turned or shifted picture shows up in a comparison: the pixel
// at (10, 20) is (10, 20, 30).
QImage Gradient(int w, int h) {
  QImage image(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixelColor(x, y, QColor(x % 256, y % 256, (x + y) % 256));
  return image;
}

}  // namespace

TEST_F(ViewerTest, OpenReportsMissingAndEmptyNames) {
  const QString missing = files.Path("missing.txt");
  EXPECT_FALSE(viewer.Open(missing));
  // The whole list is compared, so this also checks that the failed open showed one box and not
  // two.
  EXPECT_EQ(Asked(), QStringList{"KTV-BOX Viewer | File not found: \"" + missing + "\""});
  EXPECT_TRUE(viewer.FileName().isEmpty());
  EXPECT_TRUE(viewer.Open(QString()));
  EXPECT_FALSE(viewer.Open(files.Path("")));  // a folder counts as missing
  EXPECT_TRUE(Asked().last().contains("File not found"));
  // A FIFO is there but cannot be read without blocking.
  const QString fifo = files.Path("f.zzz");
  // No writer ever opens this FIFO, so a viewer that opened it for reading in the plain way would
  // hang the test instead of failing it.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_FALSE(viewer.Open(fifo));
  EXPECT_EQ(Asked().last(), "KTV-BOX Viewer | Cannot open file: \"" + fifo + "\"");
  EXPECT_TRUE(viewer.FileName().isEmpty());
}

TEST_F(ViewerTest, ModesAndSubViews) {
  const QString text = files.Write("a.txt", "hello\nworld\n");
  EXPECT_TRUE(viewer.Open(text));
  EXPECT_EQ(viewer.Mode(), vmodeText);
  EXPECT_TRUE(viewer.BinHex()->isVisibleTo(&viewer));
  EXPECT_TRUE(viewer.Open(text));  // the same file again changes nothing

  // The mark FF FE and two letters of two bytes make 2 + 4 = 6 bytes. The size is passed because a
  // zero byte would otherwise end the data early.
  const QString wide = files.Write("w.txt", QByteArray("\xFF\xFE" "h\0i\0", 6));
  EXPECT_TRUE(viewer.Open(wide));
  EXPECT_EQ(viewer.Mode(), vmodeUnicode);
  EXPECT_EQ(viewer.TextEncodingName(), "Unicode (UTF-16 LE)");
  viewer.SetMode(vmodeUnicode);  // chosen again: the UTF-16 hex layout
  EXPECT_EQ(viewer.BinHex()->Mode(), vbmodeUHex);

  // B3 and C4 are line-drawing characters in the DOS code page but "³Ä" in Windows-1252. Twenty of
  // them among 24 bytes are enough for the detection to choose encoding 1.
  QByteArray oem("box ");
  for (int i = 0; i < 10; ++i) oem += "\xB3\xC4";
  EXPECT_TRUE(viewer.Open(files.Write("oem.txt", oem)));
  EXPECT_EQ(viewer.TextEncoding(), 1);
  EXPECT_EQ(viewer.TextEncodingName(), "OEM (DOS)");
  // Two pairs in the literal and eight repeated ones make up the ten pairs written above.
  EXPECT_EQ(viewer.BinHex()->Core().Layout().lines.at(0).text, QString::fromUtf8("box │─│─") + QString::fromUtf8("│─").repeated(8));

  const QString binary = files.Write("b.dat", QByteArray("\x01\x02\x03", 3));
  EXPECT_TRUE(viewer.Open(binary));
  EXPECT_EQ(viewer.Mode(), vmodeHex);
  EXPECT_TRUE(viewer.ErrorStripText().isEmpty());  // message 10 was emptied

  // With the defaults the file is undetected and the panel offers the dump.
  TATViewer plain;
  // This viewer has none of the settings made in SetUp, so the same three bytes that gave a hex
  // dump above now leave it without a mode.
  EXPECT_TRUE(plain.Open(binary));
  EXPECT_EQ(plain.Mode(), vmodeNone);
  auto* panel = plain.findChild<QLabel*>("TextPanel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->text(), "Format unknown\nClick here to show binary dump");
  // The dump is offered in the panel inside the viewer; a question in a box would have been
  // recorded here.
  EXPECT_TRUE(Asked().isEmpty());
}

// Rich-text search: from the first visible line with asoFromPage, every hit
// marked with asoShowAll (the marks go with the next search), and the hit
// shown TextSearchIndentVert lines below the top.
TEST_F(ViewerTest, RichTextSearchFromPageAndShowAll) {
  // The é makes the file UTF-8 beyond ASCII, which opens in the rich-text box, where the plain
  // "hello" file opened in text mode. Its line is also block 0, so "needle 10" stands in block 10
  // and no offset is needed below.
  QByteArray text = "caf\xC3\xA9\n";
  for (int line = 1; line < 300; ++line)
    text += (line == 10 || line == 250 ? QByteArray("needle ") : QByteArray("line ")) + QByteArray::number(line) + "\n";
  viewer.Open(files.Write("many.txt", text));
  ASSERT_EQ(viewer.Mode(), vmodeRTF);
  viewer.show();
  QTextBrowser& box = *viewer.RichEdit();
  const auto hitLine = [&] { return box.textCursor().block().blockNumber(); };

  ASSERT_TRUE(viewer.FindFirst("needle", 0));
  EXPECT_EQ(hitLine(), 10);
  EXPECT_TRUE(box.extraSelections().isEmpty());

  box.verticalScrollBar()->setValue(box.cursorRect(QTextCursor(box.document()->findBlockByNumber(200))).top() +
                                    box.verticalScrollBar()->value());
  ASSERT_TRUE(viewer.FindFirst("needle", asoFromPage | asoShowAll));
  EXPECT_EQ(hitLine(), 250);
  EXPECT_EQ(box.extraSelections().size(), 2);
  EXPECT_EQ(box.extraSelections().first().format.background().color(), viewer.BinHex()->TextColorHi);
  const int lineSpacing = QFontMetrics(box.font()).lineSpacing();
  QTextCursor hitStart = box.textCursor();
  // After a hit the cursor stands at the end of the selection, so it is moved to the start to
  // measure where the hit begins. This is done on a copy; the selection in the box stays.
  hitStart.setPosition(hitStart.selectionStart());
  const int below = box.cursorRect(hitStart).top();
  // A band instead of one value leaves room for the difference between the font's line spacing and
  // the height of a laid-out line.
  EXPECT_GE(below, 4 * lineSpacing);
  EXPECT_LE(below, 6 * lineSpacing);

  ASSERT_TRUE(viewer.FindFirst("needle", 0));
  EXPECT_EQ(hitLine(), 10);
  EXPECT_TRUE(box.extraSelections().isEmpty());
  // The next hit stands at the same place below the top.
  ASSERT_TRUE(viewer.FindNext(false));
  EXPECT_EQ(hitLine(), 250);
  hitStart = box.textCursor();
  hitStart.setPosition(hitStart.selectionStart());
  EXPECT_GE(box.cursorRect(hitStart).top(), 4 * lineSpacing);
  EXPECT_LE(box.cursorRect(hitStart).top(), 6 * lineSpacing);
}

TEST_F(ViewerTest, RichTextAndUtf8) {
  const QString utf8 = files.Write("u.txt", "caf\xC3\xA9 au lait");
  EXPECT_TRUE(viewer.Open(utf8));
  EXPECT_EQ(viewer.Mode(), vmodeRTF);
  ASSERT_NE(viewer.RichEdit(), nullptr);
  EXPECT_EQ(viewer.RichEdit()->toPlainText(), QString::fromUtf8("café au lait"));
  EXPECT_EQ(viewer.TextEncodingName(), "UTF-8");
  EXPECT_TRUE(viewer.FindFirst(QString::fromUtf8("LAIT")));
  EXPECT_EQ(viewer.GetTextSelText(), "lait");
  // Positions count characters here: "café" is 4 although it takes 5 bytes in the file.
  viewer.SetTextSelection(0, 4);
  EXPECT_EQ(viewer.GetTextSelText(), QString::fromUtf8("café"));
  // The same selection as single bytes in the ANSI code page, where é is the one byte E9, not the
  // UTF-8 pair C3 A9.
  EXPECT_EQ(viewer.TextSelText(), QByteArray("caf\xE9"));

  // A large UTF-8 file is served by the reading window, not read whole.
  QByteArray big = "\xEF\xBB\xBF";
  // Together with the three-byte mark this is 5,242,883 bytes. The limit of 135000 checked below
  // is under 3 percent of that, so reading the file whole could not pass.
  big += QByteArray(5 * 1024 * 1024, 'x');
  const QString large = files.Write("big.txt", big);
  EXPECT_TRUE(viewer.Open(large));
  EXPECT_EQ(viewer.Mode(), vmodeText);
  EXPECT_EQ(viewer.TextEncodingName(), "Unicode (UTF-8)");
  EXPECT_LE(viewer.BinHex()->Core().BufferAllocSize(), 135000);
}

namespace {

QString RtfFixture(const QString& name) { return QString::fromUtf8(KTV_TEST_DATA) + QStringLiteral("/rtf/") + name; }

// The character format of the first fragment whose text is the word.
std::optional<QTextCharFormat> FormatOfWord(const QTextDocument& document, const QString& word) {
  // A fragment is a run of text in one format, so a word is found only if its format differs from
  // that of its neighbours. Spaces that share the run are trimmed, and of two equal words the
  // first one counts.
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().text().trimmed() == word) return it.fragment().charFormat();
  return std::nullopt;
}

// The dark pixels of the widget's image inside the box of the text from..to.
int InkBetween(QTextBrowser& box, const QImage& shot, int from, int to) {
  // The rectangle runs from the left edge of one caret to the left edge of the other, with the
  // height of the first. Both positions must therefore be on the same line.
  QTextCursor cursor(box.document());
  cursor.setPosition(from);
  const QRect start = box.cursorRect(cursor);
  cursor.setPosition(to);
  const QRect end = box.cursorRect(cursor);
  // cursorRect is relative to the viewport while the image shows the whole widget with its frame,
  // so the area is shifted by the viewport's place in the box.
  const QPoint offset = box.viewport()->mapTo(&box, QPoint(0, 0));
  const QRect area = QRect(start.topLeft(), QPoint(end.left(), start.bottom())).translated(offset);
  int ink = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x < area.right(); ++x)
      if (shot.rect().contains(x, y) && qGray(shot.pixel(x, y)) < 128) ++ink;
  return ink;
}

}  // namespace

// RTF goes through the RTF reader into the rich-edit box with its formatting.
TEST_F(ViewerTest, RtfShowsFormattedText) {
  // The second paragraph has hidden text and a field instruction, neither of which may appear. Of
  // the field only its result is shown, which gives "café shown".
  const QString rtf = files.Write(
      "d.rtf",
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}{\\f1 DejaVu Serif;}}"
      "{\\colortbl;\\red200\\green0\\blue0;}"
      "\\pard\\qc\\fs24 word {\\b word} {\\i slanted} {\\ul under} {\\strike struck} {\\cf1 red} {\\f1\\fs40 big}\\par"
      "\\pard\\li720\\ri360\\fi-360 caf\\'e9 {\\v hidden}{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt shown}}\\par}");
  EXPECT_TRUE(viewer.Open(rtf));
  ASSERT_EQ(viewer.Mode(), vmodeRTF);
  ASSERT_NE(viewer.RichEdit(), nullptr);
  EXPECT_EQ(viewer.TextEncodingName(), "RTF");
  QTextBrowser& box = *viewer.RichEdit();
  const QTextDocument& document = *box.document();
  EXPECT_EQ(document.toPlainText(), QString::fromUtf8("word word slanted under struck red big\ncafé shown"));

  // The first "word" is the regular one; the search by word cannot reach the bold one, so that is
  // looked up by position further down.
  const auto regular = FormatOfWord(document, "word");
  ASSERT_TRUE(regular);
  EXPECT_LT(regular->fontWeight(), QFont::Bold);
  QTextCursor cursor(box.document());
  // A cursor reports the format of the character before it. The second word starts at 5, so
  // position 6 asks about its first letter, while 5 would ask about the space.
  cursor.setPosition(6);
  EXPECT_GE(cursor.charFormat().fontWeight(), QFont::Bold);  // the second "word"
  struct Case { const char* word; bool (*holds)(const QTextCharFormat&); };
  const Case cases[] = {
      {"slanted", [](const QTextCharFormat& f) { return f.fontItalic() && f.fontWeight() < QFont::Bold; }},
      {"under", [](const QTextCharFormat& f) { return f.fontUnderline(); }},
      {"struck", [](const QTextCharFormat& f) { return f.fontStrikeOut(); }},
      {"red", [](const QTextCharFormat& f) { return f.foreground().color() == QColor(200, 0, 0); }},
      {"big", [](const QTextCharFormat& f) {
         // The \fs value counts half points, so 40 is 20 points; rounding absorbs small losses in
         // the conversion.
         return f.font().families().value(0) == "DejaVu Serif" && qRound(f.font().pointSizeF()) == 20;
       }},
  };
  for (const Case& c : cases) {
    const auto format = FormatOfWord(document, c.word);
    ASSERT_TRUE(format) << c.word;
    EXPECT_TRUE(c.holds(*format)) << c.word;
  }
  // The mask drops the vertical bits, which could otherwise make the comparison fail.
  EXPECT_EQ(document.begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  const QTextBlockFormat indented = document.begin().next().blockFormat();
  // A twip is 1/1440 inch: 720 / 1440 * 96 = 48 pixels, and 360 gives 24. The first line hangs out
  // by as much as its negative indent.
  EXPECT_DOUBLE_EQ(indented.leftMargin(), 48.0);  // 720 twips at 96 dpi
  EXPECT_DOUBLE_EQ(indented.rightMargin(), 24.0);
  EXPECT_DOUBLE_EQ(indented.textIndent(), -24.0);

  // On screen the bold word carries more ink than the same word in regular type.
  viewer.show();
  // Lets the pending layout and paint events run, so that the caret rectangles and the image
  // agree.
  QApplication::processEvents();
  const QImage shot = box.grab().toImage();
  const int plainInk = InkBetween(box, shot, 0, 4);
  const int boldInk = InkBetween(box, shot, 5, 9);
  // Without this a first word that was not painted at all would let the next comparison pass.
  EXPECT_GT(plainInk, 0);
  // The bold word needs over a fifth more ink: with 100 dark pixels in the first word, 121 are the
  // least that pass. A slight difference in smoothing is not enough.
  EXPECT_GT(boldInk, plainInk * 6 / 5);

  EXPECT_TRUE(viewer.FindFirst("SLANTED"));
  EXPECT_EQ(viewer.GetTextSelText(), "slanted");
  viewer.SetTextSelection(document.toPlainText().indexOf("café"), 4);
  EXPECT_TRUE(viewer.CopyToClipboard(false));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("café"));
  viewer.SelectAll();
  EXPECT_EQ(viewer.GetTextSelText(), document.toPlainText());
}

// What the RTF reader rejects shows in text mode, as its bytes.
TEST_F(ViewerTest, DamagedRtfFallsBackToText) {
  const QByteArray cases[] = {
      "{\\rtf1 {\\pict\\wbmbitspixel2 00}}",  // no such pixel depth
      "{\\rtf1 a\\row}",                       // a row outside any table
  };
  for (const QByteArray& bytes : cases) {
    EXPECT_TRUE(viewer.Open(files.Write("bad.rtf", bytes))) << bytes.constData();
    EXPECT_EQ(viewer.Mode(), vmodeText) << bytes.constData();
    // Bytes 1 to 4 are "\rtf", part of the markup. Finding them proves that the source is shown
    // and not text converted up to the damage.
    EXPECT_TRUE(viewer.FindFirst(bytes.mid(1, 4))) << bytes.constData();
  }
}

// The shown text of RTF fixtures equals LibreOffice's text of the same files.
TEST_F(ViewerTest, RtfTextEqualsLibreOfficeText) {
  for (const QString name : {"sample", "international", "codepages/cp1251", "codepages/dbcs", "codepages/unicode",
                             "codepages/hex", "codepages/bin"}) {
    EXPECT_TRUE(viewer.Open(RtfFixture(name + ".rtf")));
    ASSERT_EQ(viewer.Mode(), vmodeRTF) << name.toStdString();
    QFile text(RtfFixture(name + ".txt"));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly)) << name.toStdString();
    // The byte order mark and the carriage returns belong to the text file's format, not to the
    // text, and toPlainText() has neither.
    QString expected = QString::fromUtf8(text.readAll()).remove(QChar(0xFEFF)).remove(QLatin1Char('\r'));
    // The text file ends its last line with a line feed, while the box puts one only between
    // blocks. A single one is cut, so an empty last paragraph still counts.
    if (expected.endsWith(QLatin1Char('\n'))) expected.chop(1);
    EXPECT_EQ(viewer.RichEdit()->toPlainText(), expected) << name.toStdString();
  }
}

TEST_F(ViewerTest, CopyPutsTheSelectionOnTheClipboard) {
  const QString path = files.Write("n.txt", "x");
  // The size is given so that the zero byte and the B behind it are kept. Copied as text the zero
  // becomes a space, copied as hex it is 00.
  EXPECT_TRUE(viewer.Open(files.Write("nul.bin", QByteArray("A\0B", 3))));
  ASSERT_EQ(viewer.Mode(), vmodeHex);
  viewer.SelectAll();
  EXPECT_TRUE(viewer.CopyToClipboard(false));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "A B");
  EXPECT_TRUE(viewer.CopyToClipboard(true));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "41 00 42");

  EXPECT_TRUE(viewer.Open(files.Write("sel.txt", QString::fromUtf8("дом кот").toUtf8())));
  // A UTF-8 file like this one would stay in the rich-text box; the byte selection below is made
  // in the text view.
  viewer.SetMode(vmodeText);
  viewer.SetTextEncoding(130);
  // In UTF-8 the first word takes 6 bytes and the space one, so the second word starts at byte 7
  // and is 6 bytes long.
  viewer.BinHex()->SetSelection(7, 6, false, true, true);
  EXPECT_EQ(viewer.GetTextSelText(), QString::fromUtf8("кот"));
  EXPECT_TRUE(viewer.CopyToClipboard(false));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), viewer.GetTextSelText());

  // UTF-16 big-endian: the wide selection, on the clipboard as it is.
  EXPECT_TRUE(viewer.Open(files.Write("be.txt", QByteArray("\xFE\xFF\x04\x34\x04\x3E\0 \0x", 10))));
  ASSERT_EQ(viewer.Mode(), vmodeUnicode);
  // The selection starts behind the two-byte mark and covers two characters of two bytes each.
  viewer.BinHex()->SetSelection(2, 4, false, true, true);
  EXPECT_EQ(viewer.GetTextSelTextW(), QString::fromUtf8("до"));
  EXPECT_TRUE(viewer.CopyToClipboard(false));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("до"));
  (void)path;
}

TEST_F(ViewerTest, SearchSelectsTheHitAndForgetsOnOpen) {
  // The first hit is at 70001, behind the space and beyond the first 64 KB. The second is at 70001
  // + 4 + 1 + 100 + 1 = 70107.
  QByteArray data = QByteArray(70000, 'x') + " word " + QByteArray(100, 'y') + " word";
  EXPECT_TRUE(viewer.Open(files.Write("s.txt", data)));
  EXPECT_TRUE(viewer.FindFirst("WORD"));
  EXPECT_EQ(viewer.BinHex()->SelStart(), 70001);
  EXPECT_EQ(viewer.BinHex()->SelLength(), 4);
  EXPECT_TRUE(viewer.FindNext(false));
  EXPECT_EQ(viewer.BinHex()->SelStart(), data.lastIndexOf("word"));
  EXPECT_TRUE(viewer.FindNext(true));
  EXPECT_EQ(viewer.BinHex()->SelStart(), 70001);
  EXPECT_FALSE(viewer.FindFirst("absent"));
  EXPECT_TRUE(viewer.SearchFinished());
  EXPECT_EQ(viewer.BinHex()->SelStart(), 70001);  // a miss keeps the selection
  EXPECT_TRUE(viewer.Open(files.Write("t.txt", "word")));
  // The new file does hold the word, so a hit here would mean that the search text had survived
  // the opening of another file.
  EXPECT_FALSE(viewer.FindNext(false));
}

TEST_F(ViewerTest, PrintsToPdfWithTheFileNameFooter) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
  EXPECT_TRUE(viewer.Open(files.Write("notes.txt", "first line of the notes\nsecond line\n")));
  const QString pdf = files.Path("out.pdf");
  // The scripted answer names a file, so the print goes to this PDF and needs no printer.
  Answer({"file:" + pdf});
  viewer.PrintDialog();
  EXPECT_EQ(Asked(), QStringList{"KTV-DIALOG PrintDialog"});
  const QString text = QString::fromUtf8(RunTool("pdftotext", {"-layout", pdf, "-"}));
  EXPECT_TRUE(text.contains("first line of the notes")) << qPrintable(text);
  // The footer is the file name and the page number. Two lines fit on one page, so a second footer
  // must be missing.
  EXPECT_TRUE(text.contains("notes.txt - 1")) << qPrintable(text);
  EXPECT_FALSE(text.contains("notes.txt - 2"));

  // A long file takes pages; a selection of one line prints that line alone.
  QByteArray lines;
  for (int i = 1; i <= 300; ++i) lines += "numbered line " + QByteArray::number(i) + "\n";
  EXPECT_TRUE(viewer.Open(files.Write("long.txt", lines)));
  Answer({"file:" + pdf});
  viewer.PrintDialog();
  const QString all = QString::fromUtf8(RunTool("pdftotext", {"-layout", pdf, "-"}));
  EXPECT_TRUE(all.contains("long.txt - 2"));
  EXPECT_TRUE(all.contains("numbered line 300"));
  const int at = lines.indexOf("numbered line 150");
  // The file holds the same bytes as the array, so the index serves as the file offset. The length
  // stops short of the line feed, which keeps the next line out.
  viewer.BinHex()->SetSelection(at, QByteArray("numbered line 150").size(), false, false, false);
  Answer({"file:" + pdf});
  viewer.PrintDialog();
  const QString selected = QString::fromUtf8(RunTool("pdftotext", {"-layout", pdf, "-"}));
  EXPECT_TRUE(selected.contains("numbered line 150"));
  EXPECT_FALSE(selected.contains("numbered line 151"));
  EXPECT_FALSE(selected.contains("numbered line 149"));
  EXPECT_TRUE(selected.contains("long.txt - 1"));
  // The page count follows the selection and not the file, which took at least two pages a moment
  // ago.
  EXPECT_FALSE(selected.contains("long.txt - 2"));
}

TEST_F(ViewerTest, PicturesScaleAndEffects) {
  EXPECT_EQ(viewer.GetImageScale(), 100);  // before any picture
  const QString png = files.Path("p.png");
  ASSERT_TRUE(Gradient(300, 200).save(png));
  EXPECT_TRUE(viewer.Open(png));
  EXPECT_EQ(viewer.Mode(), vmodeMedia);
  ASSERT_TRUE(viewer.IsImage());
  EXPECT_EQ(viewer.ImageWidth(), 300);
  EXPECT_EQ(viewer.ImageBPP(), 24);
  viewer.SetImageScale(50);
  EXPECT_EQ(viewer.GetImageScale(), 50);

  // Kept as an image of its own, since the effects replace the picture in the box. The fixed
  // format makes the comparison at the end one of equal formats.
  const QImage before = viewer.ImageBox()->Picture().convertToFormat(QImage::Format_RGB888);
  ASSERT_TRUE(viewer.ImageEffect(vieRotate90));
  const QImage& after = viewer.ImageBox()->Picture();
  ASSERT_EQ(after.size(), QSize(200, 300));
  // The old left column, read from the bottom up, is the new top row.
  for (int x = 0; x < 200; x += 37) EXPECT_EQ(after.pixelColor(x, 0), before.pixelColor(0, 199 - x));
  // A quarter turn and three more make a full turn, so the picture must come back pixel for pixel.
  ASSERT_TRUE(viewer.ImageEffect(vieRotate270));
  EXPECT_EQ(viewer.ImageBox()->Picture(), before);

  const QString gif = files.Path("g.gif");
  // The GIF checks run only where this Qt can write the format; otherwise save() returns false and
  // they are passed over.
  if (Gradient(10, 10).convertToFormat(QImage::Format_Indexed8).save(gif, "GIF")) {
    EXPECT_TRUE(viewer.Open(gif));
    EXPECT_EQ(viewer.ImageWidth(), 10);
    EXPECT_FALSE(viewer.ImageEffect(vieNegative));
  }
  // TIFF needs an optional reader that is not shipped.
  EXPECT_TRUE(viewer.Open(files.Write("x.tif", "II*\0")));
  EXPECT_TRUE(viewer.IsImage());
  EXPECT_TRUE(viewer.ImageError());
  EXPECT_EQ(viewer.ImageErrorMessage(), "Cannot initialize VTiff.so");
  EXPECT_TRUE(viewer.Open(files.Write("bad.png", "not a picture")));
  EXPECT_EQ(viewer.ImageErrorMessage(), "Unknown image format");
  EXPECT_TRUE(Asked().isEmpty());
}

namespace {
// The CRC-32 that PNG uses, computed bit by bit: it starts with all bits set, takes the low bit
// first and is inverted at the end.
uint32_t Crc32(const QByteArray& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    // 0 - 1 in unsigned arithmetic is a mask of ones and 0 - 0 is zero, so the polynomial is
    // applied only when the bit shifted out was set.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG stores its numbers with the high byte first; each cast keeps the low eight bits, so 13
// becomes 00 00 00 0D.
QByteArray BigEndian32(uint32_t v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  return QByteArray(bytes, 4);
}

// The length counts the data alone, while the checksum covers the type and the data but not the
// length.
QByteArray PngChunk(const QByteArray& type, const QByteArray& data) {
  return BigEndian32(data.size()) + type + data + BigEndian32(Crc32(type + data));
}

// A PNG file of one colour type and bit depth; rows holds the filtered
// scan lines (filter byte 0 first).
QByteArray PngFile(int width, int height, int depth, int colorType, const QByteArray& rows,
                   const QByteArray& palette = {}) {
  // Thirteen bytes: two sizes of four, depth, colour type, and three zeros for compression, filter
  // and interlace method.
  const QByteArray header = BigEndian32(width) + BigEndian32(height) + char(depth) + char(colorType) +
                            QByteArray(3, '\0');
  QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header);
  if (!palette.isEmpty()) png += PngChunk("PLTE", palette);
  // qCompress puts a four-byte length before the zlib stream. PNG wants the bare stream, so those
  // bytes are cut off.
  return png + PngChunk("IDAT", qCompress(rows).mid(4)) + PngChunk("IEND", {});
}
}  // namespace

TEST_F(ViewerTest, PicturesLoadThroughTheImageEngine) {
  // The depth of a PNG picture is its bit depth times its channels.
  struct Case {
    const char* what;
    int width, depth, colorType;
    QByteArray rows, palette;
    int bpp;
    QColor first;
  } cases[] = {
      {"grey 1-bit", 8, 1, 0, QByteArray("\0\x80", 2), {}, 1, QColor(255, 255, 255)},
      {"palette 4-bit", 2, 4, 3, QByteArray("\0\x10", 2), QByteArray("\xff\0\0\0\0\xff", 6), 4,
       QColor(0, 0, 255)},
      {"grey and alpha", 1, 8, 4, QByteArray("\0\x80\x40", 3), {}, 16, QColor(128, 128, 128, 64)},
      {"RGB 16-bit", 1, 16, 2, QByteArray("\0\x12\x34\x56\x78\x9a\xbc", 7), {}, 48,
       QColor(0x12, 0x56, 0x9a)},
      {"RGBA", 1, 8, 6, QByteArray("\0\x0a\x14\x1e\xc8", 5), {}, 32, QColor(10, 20, 30, 200)},
  };
  // The first pixel is worked out by hand. In the 4-bit case the byte 0x10 holds the indexes 1 and
  // 0, so the pixel takes the second palette entry, blue. In the 16-bit case the sample 0x1234
  // shows as its high byte, 0x12, and 3 channels of 16 bits make 48.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(viewer.Open(files.Write(QString::fromLatin1(c.what) + ".png", PngFile(c.width, 1, c.depth, c.colorType, c.rows, c.palette))));
    ASSERT_FALSE(viewer.ImageError()) << viewer.ImageErrorMessage().toStdString();
    EXPECT_EQ(viewer.ImageWidth(), c.width);
    EXPECT_EQ(viewer.ImageBPP(), c.bpp);
    EXPECT_EQ(viewer.ImageBox()->Picture().pixelColor(0, 0), c.first);
  }

  // Pictures written by Qt: a JPEG is read by its content whatever its
  // extension says; a BMP, which the engine has no reader for, by Qt.
  struct Saved {
    const char* name;
    const char* format;
    QImage image;
    int bpp;
  } saved[] = {
      {"photo.png", "JPEG", Gradient(64, 48), 24},
      {"grey.jpg", "JPEG", Gradient(16, 12).convertToFormat(QImage::Format_Grayscale8), 8},
      {"p.bmp", "BMP", Gradient(30, 20), 24},
  };
  for (const Saved& c : saved) {
    SCOPED_TRACE(c.name);
    // The format is passed by name, so the extension has no say and photo.png really holds JPEG
    // data.
    ASSERT_TRUE(c.image.save(files.Path(c.name), c.format));
    EXPECT_TRUE(viewer.Open(files.Path(c.name)));
    EXPECT_FALSE(viewer.ImageError());
    EXPECT_EQ(QSize(viewer.ImageWidth(), viewer.ImageHeight()), c.image.size());
    EXPECT_EQ(viewer.ImageBPP(), c.bpp);
    ASSERT_TRUE(viewer.ImageEffect(vieRotate90));
    // Only the size is compared after the turn, since JPEG does not keep exact pixel values.
    EXPECT_EQ(viewer.ImageWidth(), c.image.height());
  }

  // A damaged picture of an engine format is an error, not a try with another
  // reader; it says that the data is damaged, not that the format is unknown.
  QFile whole(files.Path("photo.png"));
  // Uses the JPEG saved by the loop above; its first 300 bytes become the cut-off file.
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  QByteArray header("\xff\xd8\xff\xe0", 4);
  // Fixed noise behind a valid JPEG start, so the content is recognised but cannot be decoded. The
  // pattern is the same on each run.
  for (int i = 0; i < 3000; ++i) header += char(i * 7919 % 251);
  // A 4 x 4 RGB Photoshop file whose merged image has compression 2: the
  // reader leaves no pixels without failing.
  QByteArray psd("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\0\4\0\0\0\4\0\x08\0\3", 26);
  // Three empty sections, each just a four-byte length of zero, come between the header and the
  // compression number.
  psd += QByteArray(12, '\0') + QByteArray("\0\2", 2);
  for (const auto& [name, bytes] :
       {std::pair{"cut.jpg", whole.read(300)}, std::pair{"bad.jpg", header}, std::pair{"odd.psd", psd}}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(viewer.Open(files.Write(QString::fromLatin1(name), bytes)));
    EXPECT_TRUE(viewer.IsImage());
    EXPECT_TRUE(viewer.ImageError());
    EXPECT_EQ(viewer.ImageErrorMessage(), "Cannot read the image data (damaged or unsupported)");
    // The width is 0, so nothing of the picture opened before is left over.
    EXPECT_EQ(viewer.ImageWidth(), 0);
  }
  EXPECT_TRUE(Asked().isEmpty());
}

TEST_F(ViewerTest, PicturesTheEngineDoesNotTakeGoToThePictureClasses) {
  // The TIFF preview of an EPS file.
  EXPECT_TRUE(viewer.Open(QString::fromUtf8(KTV_TEST_DATA) + QStringLiteral("/picture/preview.eps")));
  ASSERT_TRUE(viewer.IsImage());
  ASSERT_FALSE(viewer.ImageError()) << viewer.ImageErrorMessage().toStdString();
  EXPECT_EQ(QSize(viewer.ImageWidth(), viewer.ImageHeight()), QSize(12, 9));
  EXPECT_EQ(viewer.ImageBPP(), 1);
  // A reader's own failure text reaches the error strip.
  EXPECT_TRUE(viewer.Open(files.Write("bad.eps", "%!PS-Adobe-3.0 EPSF-3.0\n")));
  // The file ends after its first line, so there is no preview to show. The failure goes to the
  // strip in the viewer and not to a box.
  EXPECT_TRUE(viewer.ImageError());
  EXPECT_EQ(viewer.ImageErrorMessage(), "Cannot load image. Invalid or unexpected EPS image format.");
  EXPECT_EQ(viewer.ImageWidth(), 0);
  EXPECT_TRUE(Asked().isEmpty());
}

namespace {
// An icon file holding one PNG-compressed image per size.
QByteArray IconFile(const QList<int>& sizes) {
  QList<QByteArray> images;
  for (int size : sizes) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    Gradient(size, size).save(&buffer, "PNG");
    images << png;
  }
  QByteArray ico;
  // Icon files store the low byte first, the reverse of PNG: 32 is written as 20 00.
  auto put16 = [&](int v) { ico += char(v & 0xFF); ico += char((v >> 8) & 0xFF); };
  auto put32 = [&](int v) { put16(v & 0xFFFF); put16((v >> 16) & 0xFFFF); };
  put16(0); put16(1); put16(sizes.size());
  // The image data starts behind the 6-byte header and one 16-byte entry per image: with two
  // images at 6 + 32 = 38.
  int offset = 6 + 16 * sizes.size();
  for (int i = 0; i < sizes.size(); ++i) {
    // Width and height have one byte each, so sizes up to 255 go in as they are.
    ico += char(sizes[i]); ico += char(sizes[i]); ico += char(0); ico += char(0);
    put16(1); put16(32); put32(images[i].size()); put32(offset);
    // Each entry must point at the start of its own image, so the offset moves on by the images
    // already listed; they are appended below in the same order.
    offset += images[i].size();
  }
  for (const QByteArray& image : images) ico += image;
  return ico;
}
}  // namespace

TEST_F(ViewerTest, MultiPagePictureSwitchesPages) {
  EXPECT_TRUE(viewer.Open(files.Write("two.ico", IconFile({16, 32}))));
  ASSERT_TRUE(viewer.IsImage());
  EXPECT_TRUE(viewer.IsIcon());
  // How many images an icon yields depends on the image reader of the Qt in use; with a single one
  // there is nothing to switch.
  if (viewer.ImagePagesCount() < 2) GTEST_SKIP() << "this Qt reads one image of an icon";
  auto* switcher = viewer.findChild<QWidget*>("ImageUpDown");
  ASSERT_NE(switcher, nullptr);
  // isHidden() tells whether the widget itself was hidden. The viewer is not shown in this test,
  // so isVisible() would be false in either case.
  EXPECT_FALSE(switcher->isHidden());
  const int firstWidth = viewer.ImageWidth();
  EXPECT_FALSE(viewer.SetImagePage(-1));  // before the first page: nothing changes
  EXPECT_EQ(viewer.ImagePage(), 0);
  EXPECT_TRUE(viewer.SetImagePage(1));
  EXPECT_NE(viewer.ImageWidth(), firstWidth);
  // Pages count from 0, so with two of them 2 is past the end; the refusal must leave page 1 in
  // place.
  EXPECT_FALSE(viewer.SetImagePage(2));
  EXPECT_EQ(viewer.ImagePage(), 1);
}

TEST(TextImageEffects, PixelRules) {
  QImage grey(1, 1, QImage::Format_RGB888);
  grey.setPixelColor(0, 0, QColor(240, 240, 240));
  // Sepia leaves the blue of a grey pixel alone and raises red and green, which stop at 255 here
  // and do not wrap round.
  EXPECT_EQ(ApplyImageEffect(grey, vieSepia).pixelColor(0, 0), QColor(255, 255, 240));
  QImage colour(1, 1, QImage::Format_RGB888);
  colour.setPixelColor(0, 0, QColor(200, 100, 50));
  EXPECT_EQ(ApplyImageEffect(colour, vieNegative).pixelColor(0, 0), QColor(55, 155, 205));
  // The weights for blue, green and red add up to 256, so white stays 255. Here (1400 + 15100 +
  // 15400) / 256 gives 124, rounded down.
  const int g = (28 * 50 + 151 * 100 + 77 * 200) / 256;
  EXPECT_EQ(ApplyImageEffect(colour, vieGrayscale).pixelColor(0, 0), QColor(g, g, g));
  // A 256-colour picture is made 24-bit first, over the background colour.
  QImage palette(2, 2, QImage::Format_Indexed8);
  palette.setColorTable({qRgb(10, 20, 30)});
  palette.fill(0);
  const QImage made = CorrectImageToBitmap(palette, Qt::white);
  EXPECT_EQ(made.format(), QImage::Format_RGB888);
  EXPECT_EQ(ApplyImageEffect(made, vieNegative).pixelColor(1, 1), QColor(245, 235, 225));
  // The effects take 24-bit pictures; one still in palette form gives a null image, so callers
  // have to convert first.
  EXPECT_TRUE(ApplyImageEffect(palette, vieNegative).isNull());
}

TEST(TextLinks, OnlyWebAndMailAddressesOpen) {
  QStringList opened;
  // The handler is shared by the whole process. It only records here, so nothing is launched, and
  // the old one is put back at the end.
  auto previous = ktv::platform::SetShellOpenHandler([&](const QString& target) { opened << target; });
  EXPECT_TRUE(atviewer::OpenLinkSafely(QUrl("https://example.org/a")));
  EXPECT_TRUE(atviewer::OpenLinkSafely(QUrl("mailto:someone@example.org")));
  EXPECT_FALSE(atviewer::OpenLinkSafely(QUrl("file:///usr/bin/xterm")));
  EXPECT_FALSE(atviewer::OpenLinkSafely(QUrl("file:///tmp")));
  EXPECT_FALSE(atviewer::OpenLinkSafely(QUrl("/usr/bin/xterm")));
  EXPECT_FALSE(atviewer::OpenLinkSafely(QUrl("javascript:alert(1)")));
  ktv::platform::SetShellOpenHandler(previous);
  // The list proves more than the return values: the refused targets never reached the handler.
  EXPECT_EQ(opened, (QStringList{"https://example.org/a", "mailto:someone@example.org"}));
}

TEST_F(ViewerTest, EncodingsMenuGroups) {
  EXPECT_TRUE(viewer.Open(files.Write("m.txt", "text")));
  // The test owns the menu, so it is deleted at the end together with its submenus.
  std::unique_ptr<QMenu> menu(viewer.BinHex()->BuildEncodingsMenu());
  QStringList top;
  for (QAction* action : menu->actions())
    top << (action->isSeparator() ? "-" : action->text());
  // Three single encodings, a separator, fifteen groups by region, a separator and the Unicode
  // group: 21 entries. The groups take the indexes 4 to 18.
  ASSERT_EQ(top.size(), 3 + 1 + 15 + 1 + 1);
  EXPECT_EQ(top.mid(0, 4), (QStringList{"ANSI (Windows)", "OEM (DOS)", "Mac", "-"}));
  EXPECT_EQ(top[4], "Central European");
  EXPECT_EQ(top[18], "Vietnamese");
  EXPECT_EQ(top.mid(19), (QStringList{"-", "Unicode"}));
  QMenu* greek = menu->actions()[4 + 4]->menu();
  ASSERT_NE(greek, nullptr);
  EXPECT_EQ(greek->title(), "Greek");
  EXPECT_EQ(greek->actions().size(), 8);
}

namespace {

// Sends a mouse event just inside the left edge of character `index` of screen line 0.
void Click(TATBinHex* view, int index, QEvent::Type type, Qt::KeyboardModifiers modifiers = {}) {
  const TATScreenLayout layout = view->Core().Layout();
  const TATQtMetrics metrics(view->TextFont());
  const QString& text = layout.lines.at(0).text;
  // Entry i is the distance from the start of the line to the right edge of character i, so the
  // left edge of a character is the entry before it, and 0 for the first.
  const std::vector<int> extents = metrics.Extents(text);
  const int left = index == 0 ? 0 : extents[index - 1];
  const QPointF at(layout.lines[0].x + left + 1, layout.lineHeight / 2.0);
  // The last two button arguments differ on release: the event is about the left button, but that
  // button is no longer among those held down.
  QMouseEvent event(type, at, view->viewport()->mapToGlobal(at.toPoint()), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, modifiers);
  QApplication::sendEvent(view->viewport(), &event);
}

}  // namespace

TEST_F(ViewerTest, MouseAndKeySelection) {
  viewer.show();
  EXPECT_TRUE(viewer.Open(files.Write("words.txt", "alpha beta.gamma delta\nsecond line\n")));
  TATBinHex* view = viewer.BinHex();
  // A plain click anchors; Shift+click selects from there, also after a drag elsewhere.
  Click(view, 2, QEvent::MouseButtonPress);
  Click(view, 2, QEvent::MouseButtonRelease);
  Click(view, 8, QEvent::MouseButtonPress, Qt::ShiftModifier);
  // From the anchor at 2 up to the click at 8, which stands before character 8, so 6 characters
  // are taken.
  EXPECT_EQ(view->SelStart(), 2);
  EXPECT_EQ(view->SelLength(), 6);
  // A double click selects the word; the full stop ends it.
  Click(view, 8, QEvent::MouseButtonPress);
  Click(view, 8, QEvent::MouseButtonDblClick);
  EXPECT_EQ(viewer.GetTextSelText(), "beta");
  Click(view, 8, QEvent::MouseButtonRelease);
  // A third click right after selects the line.
  Click(view, 8, QEvent::MouseButtonPress);
  // This press has to follow the double click within the system's interval. The line is selected
  // without its line break.
  EXPECT_EQ(viewer.GetTextSelText(), "alpha beta.gamma delta");

  QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
  QApplication::sendEvent(view, &selectAll);
  EXPECT_EQ(view->SelLength(), view->Core().FileSize());
  QMenu* popup = view->PopupMenu();
  // Emitted by hand, the signal lets the menu bring its items up to date without being opened on
  // screen.
  emit popup->aboutToShow();
  QStringList enabled;
  for (QAction* action : popup->actions())
    if (!action->isSeparator() && action->isEnabled()) enabled << action->text();
  EXPECT_EQ(enabled, (QStringList{"Copy", "Select line", "Encoding..."}));
}

TEST_F(ViewerTest, ScrollBarsAndFontSteps) {
  viewer.show();
  EXPECT_TRUE(viewer.Open(files.Write("short.txt", "one\ntwo\n")));
  EXPECT_EQ(viewer.BinHex()->verticalScrollBar()->maximum(), 0);  // fits on one screen
  const QString big = files.Path("big.bin");
  {
    // The block closes the file before the viewer opens it. resize() sets the length without
    // writing the 1 GiB, and what it adds reads as zeros.
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(1LL << 30));
  }
  EXPECT_TRUE(viewer.Open(big));
  ASSERT_EQ(viewer.Mode(), vmodeHex);
  // A file this long has more hex lines than the bar has steps, so the bar works in a fixed range
  // and not in lines.
  EXPECT_EQ(viewer.BinHex()->verticalScrollBar()->maximum(), 32767);
  viewer.SetPosPercent(50);
  EXPECT_EQ(viewer.PosOffset(), (1LL << 29));

  QFont tiny = viewer.TextFont();
  tiny.setPointSize(2);
  viewer.SetTextFont(tiny);
  // At size 2 a further step down is refused and changes nothing, while a step up still works.
  EXPECT_FALSE(viewer.BinHex()->IncreaseFontSize(false));
  EXPECT_EQ(viewer.TextFont().pointSize(), 2);
  EXPECT_TRUE(viewer.BinHex()->IncreaseFontSize(true));
  EXPECT_GT(viewer.TextFont().pointSize(), 2);
}

TEST_F(ViewerTest, ShowAllMarksTheHitsOnScreen) {
  viewer.show();
  EXPECT_TRUE(viewer.Open(files.Write("marks.txt", "cat dog cat\nbird cat\n")));
  EXPECT_TRUE(viewer.FindFirst("cat", asoShowAll));
  // The marks are read after a redraw because they describe what is on screen.
  viewer.BinHex()->Redraw();
  const auto& marks = viewer.BinHex()->MarkedHits();
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0], (std::pair<int64_t, int64_t>{0, 3}));
  // Offset and length in bytes: the first line with its line feed takes 12, "bird " takes 5, so
  // the third hit is at 17.
  EXPECT_EQ(marks[2], (std::pair<int64_t, int64_t>{17, 3}));
  viewer.BinHex()->RenderImage();  // paints them without trouble
}

TEST_F(ViewerTest, CopyOverTheLimitIsRefused) {
  const QString big = files.Path("huge.bin");
  {
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One megabyte over the limit of 8 set below, so SelectAll() picks more than may be copied.
    ASSERT_TRUE(file.resize(9 * 1048576));
  }
  EXPECT_TRUE(viewer.Open(big));
  viewer.BinHex()->Core().SetMaxClipboardDataSizeMb(8);
  viewer.SelectAll();
  // A known text on the clipboard shows that the refusal leaves the old content in place and does
  // not empty it first.
  QGuiApplication::clipboard()->setText("before");
  EXPECT_FALSE(viewer.CopyToClipboard(false));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  EXPECT_EQ(Asked(), QStringList{"KTV-BOX Viewer | Cannot copy data to Clipboard"});
}

TEST_F(ViewerTest, ReloadFollowsTheTailAndMiddleButtonScrolls) {
  viewer.show();
  QByteArray lines;
  for (int i = 1; i <= 200; ++i) lines += "entry " + QByteArray::number(i) + "\n";
  const QString log = files.Write("app.log", lines);
  EXPECT_TRUE(viewer.Open(log));
  TATBinHex* view = viewer.BinHex();
  view->AutoReloadSimple = true;
  view->SetAutoReload(true);
  // The view has to stand at the end before the file grows; the check is that it follows to the
  // new last line.
  view->Core().PosEnd();
  {
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("entry 201\n");
  }
  int reloads = 0;
  QObject::connect(view, &TATBinHex::FileReloaded, [&] { ++reloads; });
  // Called directly, so the reload is done when the call returns and the test does not wait for a
  // file watcher.
  view->HandleFileChange();
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(view->Core().FileSize(), lines.size() + 10);
  bool last = false;
  for (const TATScreenLine& line : view->Core().Layout().lines) last = last || line.text == "entry 201";
  EXPECT_TRUE(last);
  QFile::remove(log);
  view->HandleFileChange();
  // Once the file is gone the view lets go of its source instead of showing old data.
  EXPECT_FALSE(view->Core().HasSource());

  EXPECT_TRUE(viewer.Open(files.Write("mid.txt", lines)));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), QPointF(50, 50), Qt::MiddleButton,
                    Qt::MiddleButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &press);
  EXPECT_TRUE(view->NiceScrolling());
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(view, &key);
  EXPECT_FALSE(view->NiceScrolling());
}

int main(int argc, char** argv) {
  // Widgets cannot be built without the application object. Its event loop is never started: the
  // tests send events directly or let pending ones run.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace {
// Reads normally until the flag is set, so the view can open the stream first and meet the error
// later, in the search.
class FailingStream : public QBuffer {
 public:
  using QBuffer::QBuffer;
  bool failing = false;

 protected:
  qint64 readData(char* data, qint64 size) override { return failing ? -1 : QBuffer::readData(data, size); }
};
}  // namespace

TEST_F(ViewerTest, SearchReadErrorNamesTheSource) {
  QByteArray bytes(1000, 'a');
  FailingStream stream(&bytes);
  ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
  TATBinHex* view = viewer.BinHex();
  ASSERT_TRUE(view->OpenStream(&stream));
  stream.failing = true;
  EXPECT_FALSE(view->FindFirst("b", 0));
  // A stream has no file name, so the box speaks of the stream. The error ends in a box and a
  // false result, not in an exception that reaches the caller.
  EXPECT_EQ(Asked(), QStringList{"KTV-BOX Viewer | Cannot read stream"});
}

TEST_F(ViewerTest, SearchScrollsTheHitToWhereItIsDrawn) {
  // A proportional font whose tab mark is wider than a space: with marks
  // shown, a line of tabs is wider than without.
  QFont font(QStringLiteral("DejaVu Sans"), 10);
  const TATQtMetrics metrics(font);
  if (metrics.Monospaced() || metrics.Width(QString(QChar(0xBB))) == metrics.Width(QStringLiteral(" ")))
    GTEST_SKIP() << "no proportional font with a wide tab mark";
  viewer.show();
  viewer.SetTextFont(font);
  TATBinHex* view = viewer.BinHex();
  view->Core().TextNonPrintable = true;
  const QByteArray tabs(40, '\t');
  // The 400 letters behind the word make the line wider than the window, so there is room to
  // scroll the hit to its place.
  EXPECT_TRUE(viewer.Open(files.Write("tabs.txt", tabs + "word" + QByteArray(400, 'z'))));
  ASSERT_TRUE(viewer.FindFirst("word"));
  const TATScreenLayout layout = view->Core().Layout();
  TATBinHexOutputOptions options;
  options.IsFontFixed = false;
  options.TabSize = view->Core().TextTabSize();
  options.ShowNonPrintable = true;
  // Works out where the word is painted: the left edge of the line plus the width of the tabs as
  // displayed, marks included. Measuring plain spaces instead would miss the hit by the
  // difference, summed over the whole run.
  const int drawnAt = layout.lines.at(0).x + metrics.Width(LineToDisplay(QString::fromLatin1(tabs), options));
  EXPECT_EQ(drawnAt, layout.textLeft + view->TextSearchIndentHorz * metrics.DigitWidth());
}

// A wheel that reports fractions of a step (a touchpad, a fine-grained
// wheel) scrolls once the fractions add up to a step.
TEST_F(ViewerTest, WheelFractionsAddUpToLines) {
  QByteArray lines;
  for (int i = 1; i <= 500; ++i) lines += "line " + QByteArray::number(i) + "\n";
  EXPECT_TRUE(viewer.Open(files.Write("wheel.txt", lines)));
  viewer.show();
  TATBinHex* view = viewer.BinHex();
  // A full step is 120 units, so a delta of 40 is a third of a step. Negative values scroll down.
  auto wheel = [&](int delta) {
    QWheelEvent event(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &event);
  };
  for (int i = 0; i < 2; ++i) wheel(-40);
  EXPECT_EQ(view->Core().PosOffset(), 0);
  wheel(-40);
  const int64_t down = lines.indexOf("line " + QByteArray::number(1 + QApplication::wheelScrollLines()) + "\n");
  EXPECT_EQ(view->Core().PosOffset(), down);
  for (int i = 0; i < 3; ++i) wheel(40);
  EXPECT_EQ(view->Core().PosOffset(), 0);
}

// Ctrl+wheel changes the font size and keeps the line at the top of the
// view; printing wraps a line wider than the page instead of cutting it.
TEST_F(ViewerTest, CtrlWheelZoomKeepsTheLineAndPrintingWrapsLongLines) {
  QByteArray lines;
  for (int i = 1; i <= 30000; ++i) lines += "line " + QByteArray::number(i) + "\n";
  EXPECT_TRUE(viewer.Open(files.Write("many.txt", lines)));
  viewer.show();
  TATBinHex* view = viewer.BinHex();
  // The line feed in front pins the match to the start of a line; the 1 added steps over it.
  const int64_t at = lines.indexOf("\nline 19967\n") + 1;
  view->Core().SetPosOffset(at);
  const qreal before = view->TextFont().pointSizeF();
  // Two steps up and one down leave a net change of one, so the size must differ at the end. The
  // position is checked after each step, because a drift could cancel out.
  for (int delta : {120, 120, -120}) {
    QWheelEvent wheel(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_EQ(view->Core().PosOffset(), at) << delta;
  }
  EXPECT_NE(view->TextFont().pointSizeF(), before);

  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
  QByteArray wide;
  // Sixty words in one line: if the line were cut at the page edge, the last of them would be
  // missing from the PDF.
  for (int i = 1; i <= 60; ++i) wide += "word" + QByteArray::number(i) + " ";
  EXPECT_TRUE(viewer.Open(files.Write("wide.txt", wide + "\nnext line\n")));
  const QString pdf = files.Path("wide.pdf");
  Answer({"file:" + pdf});
  viewer.PrintDialog();
  const QString text = QString::fromUtf8(RunTool("pdftotext", {pdf, "-"}));
  // The space after the number keeps "word1" from matching "word10". The last word goes without
  // it, since a space at the end of a line may be lost in the extracted text.
  for (const char* word : {"word1 ", "word30 ", "word59 ", "word60", "next line"})
    EXPECT_TRUE(text.contains(QLatin1String(word))) << word << "\n" << qPrintable(text);
}
