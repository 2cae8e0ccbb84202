// The PDF viewer inside the main window: the loader's outcomes and messages,
// the page information, the page box and buttons, search, zoom limits,
// rotation, copy, links and print.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QAbstractScrollArea>
#include <QTest>

#include "PdfFixture.h"
#include "WindowTestSupport.h"
#include "app/shell/FormMain.h"
#include "app/shell/FormPassword.h"
#include "components/ribbon/Ribbon.h"
#include "platform/system/Dialogs.h"
#include "platform/system/Process.h"
#include "viewers/pdf/PdfViewerComponent.h"
#include "viewers/text/TextViewerComponent.h"

using namespace ktv::shell;
using namespace ktv::viewers;

namespace {

// Fixture with a shown main window that knows just two viewers, PDF and text, so a file the PDF
// viewer gives up can go on only to the text viewer. Links the window opens are collected in
// opened_ and start no outside program.
class PdfWindowTest : public shell_test::WindowTestBase {
 protected:
  // The viewer makers are registered before the window is built. A fatal failure in the base's
  // SetUp only returns from that function, so it is asked for here before dir_ is used.
  void SetUp() override {
    WindowTestBase::SetUp();
    if (HasFatalFailure()) return;
    RegisteredViewers() = {};
    RegisteredViewers().pdf = ktv::pdfview::StandardPdfViewerMaker();
    RegisteredViewers().text = StandardTextViewerMaker();
    file_ = dir_.filePath("three.pdf");
    ASSERT_TRUE(pdf_test::MakePdf(file_.toStdString(), 3, true));
    form_ = std::make_unique<TFormMain>();
    form_->show();
    QCoreApplication::processEvents();
    // The handler captures this fixture, so the one it replaces is kept and put back in TearDown.
    previousOpen_ = ktv::platform::SetShellOpenHandler([this](const QString& target) { opened_ << target; });
  }
  // Undoes SetUp in reverse: first the handler that writes to opened_, then the window, and last
  // the base with its folder.
  void TearDown() override {
    ktv::platform::SetShellOpenHandler(previousOpen_);
    form_.reset();
    WindowTestBase::TearDown();
  }
  // Installs a script of dialog answers and returns it so that a test can read what was asked. The
  // reference is taken before the move gives up ownership, and it holds until the next call
  // installs another script.
  ktv::platform::ScriptedDialogs& Answer(const QStringList& answers) {
    auto dialogs = std::make_unique<ktv::platform::ScriptedDialogs>(answers);
    ktv::platform::ScriptedDialogs& kept = *dialogs;
    ktv::platform::SetDialogs(std::move(dialogs));
    return kept;
  }
  // Null when the window's PDF view is missing or of another type, so a file has to be opened
  // first.
  ktv::pdfview::PdfViewerComponent* Viewer() {
    return dynamic_cast<ktv::pdfview::PdfViewerComponent*>(form_->PdfView());
  }
  // Enters text as a user would: SetText alone does not commit it, the Return key does. KeyDown
  // takes the key by reference and may change it, hence the variable.
  void Type(const char* box, const QString& text) {
    form_->Item(box)->SetText(text);
    int key = Qt::Key_Return;
    form_->Item(box)->KeyDown(key);
    QCoreApplication::processEvents();
  }
  // Events are processed after the click so that work it queued is done before the test looks at
  // the result.
  void Click(const char* item) {
    form_->Item(item)->Click();
    QCoreApplication::processEvents();
  }

  QString file_;
  QStringList opened_;
  ktv::platform::ShellOpenHandler previousOpen_;
  std::unique_ptr<TFormMain> form_;
};

TEST_F(PdfWindowTest, OpensFittedWithThePageInformation) {
  form_->OpenFileInViewer(file_, false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_PDF);
  EXPECT_EQ(form_->PdfCurrentPage, 1);
  EXPECT_EQ(form_->PdfPageCount, 3);
  EXPECT_EQ(form_->Item("TabHomePDF_Page_NumPages")->Caption(), QStringLiteral("of 3"));
  EXPECT_EQ(form_->Item("TabHomePDF_Page_CurrentPage")->Text(), QStringLiteral("1"));
  EXPECT_TRUE(form_->Tab("dxRibbonTabHomePDF")->Active());
  // The upper zoom limit is twice the fitted zoom, cut to a whole number: a fit of 70.9 gives 141.
  EXPECT_EQ(form_->PdfMaxZoom, int(Viewer()->Zoom() * 2));
  // The page is 595 points wide, which is about 793 pixels at 96 dpi and 100 %. Scaled by the zoom
  // it must come within 40 pixels of the view's width.
  const double pageWidth = 595 * 96.0 / 72 * Viewer()->Zoom() / 100;
  EXPECT_GT(pageWidth, Viewer()->View()->viewport()->width() - 40);
  EXPECT_TRUE(form_->Item("TabFileGeneral_ButtonPrint")->Enabled());
}

TEST_F(PdfWindowTest, PageBoxAndButtonsMoveOnlyWithinTheDocument) {
  form_->OpenFileInViewer(file_, false);
  // The entries run in order and build on each other: after 3, the numbers 0 and 4 lie outside the
  // three pages and leave page 3 shown, while an empty box or a letter goes to page 1.
  const struct {
    const char* typed;
    int page;
  } typing[] = {{"3", 3}, {"0", 3}, {"4", 3}, {"2", 2}, {"", 1}, {"x", 1}};
  for (const auto& t : typing) {
    SCOPED_TRACE(t.typed);
    Type("TabHomePDF_Page_CurrentPage", QLatin1String(t.typed));
    EXPECT_EQ(form_->PdfCurrentPage, t.page);
    // The viewer counts pages from 0, the window and its box from 1.
    EXPECT_EQ(Viewer()->PageIndex(), t.page - 1);
  }
  // Keys that reach the box and keys that are swallowed.
  form_->Item("TabHomePDF_Page_CurrentPage")->SetText(QStringLiteral("1"));
  for (int key : {int(Qt::Key_5), int(Qt::Key_Backspace), int(Qt::Key_Left), int(Qt::Key_Delete)}) {
    int code = key;
    form_->Item("TabHomePDF_Page_CurrentPage")->KeyDown(code);
    EXPECT_EQ(code, key);
  }
  // A key set to 0 has been swallowed. Return is among them because the box acts on it itself.
  for (int key : {int(Qt::Key_A), int(Qt::Key_Space), int(Qt::Key_Return)}) {
    int code = key;
    form_->Item("TabHomePDF_Page_CurrentPage")->KeyDown(code);
    EXPECT_EQ(code, 0);
  }

  // Also a sequence, starting from page 1: Previous stays at 1, Next gives 2, Last 3, Next stays
  // at 3, Previous gives 2 and First 1.
  const struct {
    const char* button;
    int page;
  } buttons[] = {{"TabHomePDF_Tools_ButtonPrev", 1}, {"TabHomePDF_Tools_ButtonNext", 2},
                 {"TabHomePDF_Tools_ButtonLast", 3}, {"TabHomePDF_Tools_ButtonNext", 3},
                 {"TabHomePDF_Tools_ButtonPrev", 2}, {"TabHomePDF_Tools_ButtonFirst", 1}};
  Type("TabHomePDF_Page_CurrentPage", QStringLiteral("1"));
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.button);
    Click(b.button);
    EXPECT_EQ(form_->PdfCurrentPage, b.page);
    EXPECT_EQ(form_->Item("TabHomePDF_Page_CurrentPage")->Text(), QString::number(b.page));
  }
}

TEST_F(PdfWindowTest, PasswordOutcomes) {
  if (!ktv_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const QString locked = dir_.filePath("locked.pdf");
  // The file gets two different passwords, and the first two cases below expect either one to open
  // it.
  ASSERT_TRUE(pdf_test::Encrypt(file_.toStdString(), locked.toStdString(), "secret", "boss", 256));
  const QString incorrect = QStringLiteral(
      "KTV-BOX KestrovaTarnview Warning | The password is incorrect. Please make sure that Caps Lock is not on by "
      "mistake, and try again.");
  // A wrong password warns and hands the file to the text viewer, where the window's page count is
  // 1. Cancel adds no warning and stays in the PDF viewer with 0 pages.
  const struct {
    const char* answer;
    int viewer;
    int pageCount;
    QStringList asked;
  } cases[] = {
      {"password:secret", VIEWER_PDF, 3, {"KTV-DIALOG FormPassword"}},
      {"password:boss", VIEWER_PDF, 3, {"KTV-DIALOG FormPassword"}},
      {"password:wrong", VIEWER_TEXT, 1, {"KTV-DIALOG FormPassword", incorrect}},
      // Cancel keeps an empty PDF view.
      {"cancel", VIEWER_PDF, 0, {"KTV-DIALOG FormPassword"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // A new script for each case, so Asked() holds the questions of this case alone.
    ktv::platform::ScriptedDialogs& dialogs = Answer({QLatin1String(c.answer)});
    form_->OpenFileInViewer(locked, false);
    EXPECT_EQ(form_->CurrentViewer, c.viewer);
    EXPECT_EQ(form_->PdfPageCount, c.pageCount);
    EXPECT_EQ(dialogs.Asked(), c.asked);
    form_->CloseCurrentFile(false);
  }
  // One dialog serves every open; its box is emptied each time it is asked.
  ASSERT_NE(FormPassword, nullptr);
  EXPECT_EQ(FormPassword->windowTitle(), QStringLiteral("The file is password protected"));
  EXPECT_EQ(FormPassword->EditPassword->echoMode(), QLineEdit::Password);
  Answer({QStringLiteral("cancel")});
  // Cancel must leave the caller's string as it was; an accepted password replaces it.
  QString kept = QStringLiteral("before");
  EXPECT_FALSE(FormPassword->AskPassword(kept));
  EXPECT_EQ(kept, QStringLiteral("before"));
  EXPECT_TRUE(FormPassword->EditPassword->text().isEmpty());
  Answer({QStringLiteral("password:typed")});
  EXPECT_TRUE(FormPassword->AskPassword(kept));
  EXPECT_EQ(kept, QStringLiteral("typed"));
}

TEST_F(PdfWindowTest, DamagedFileWarnsThenGoesToTheTextViewer) {
  // The header makes the file look like a PDF, so the PDF viewer is tried first and fails on what
  // follows.
  QByteArray bytes("%PDF-1.4\n");
  // A fixed pattern, the same on each run: 7, 138, 13 and so on. As 131 is odd, it passes through
  // all 256 byte values before repeating.
  for (int i = 0; i < 3000; ++i) bytes.append(char((i * 131 + 7) % 256));
  const QString damaged = dir_.filePath("damaged.pdf");
  QFile out(damaged);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(bytes);
  out.close();
  ktv::platform::ScriptedDialogs& dialogs = Answer({});
  form_->OpenFileInViewer(damaged, false);
  EXPECT_EQ(form_->CurrentViewer, VIEWER_TEXT);
  // Both viewers were tried, in this order. The outer parentheses keep the macro from splitting
  // the list at its comma.
  EXPECT_EQ(form_->LastAttempts, (QList<int>{VIEWER_PDF, VIEWER_TEXT}));
  ASSERT_FALSE(dialogs.Asked().isEmpty());
  // Just the first question is compared; the script holds no answers, and later questions are left
  // open.
  EXPECT_EQ(dialogs.Asked().first(),
            QStringLiteral("KTV-BOX KestrovaTarnview Warning | Error opening PDF file. Perhaps it is damaged?"));
  EXPECT_FALSE(form_->Tab("dxRibbonTabHomePDF")->Visible());
}

TEST_F(PdfWindowTest, ZoomStaysBetweenTheLimits) {
  form_->OpenFileInViewer(file_, false);
  const int fitted = int(Viewer()->Zoom());
  // Far more clicks than the way to the limit needs, so the last ones also show that the zoom
  // stops there.
  for (int i = 0; i < 40; ++i) Click("TabHomePDF_Zoom_ButtonZoomIn");
  EXPECT_EQ(Viewer()->Zoom(), form_->PdfMaxZoom);
  // Both sides are cut to whole numbers at different points: a fit of 70.9 gives 141 against 2 *
  // 70 = 140. Hence the tolerance.
  EXPECT_LE(std::abs(form_->PdfMaxZoom - 2 * fitted), 2);
  // After fit width, zoom in changes nothing; out and in again returns there.
  Click("TabHomePDF_Zoom_ButtonFitWidth");
  const double fit = Viewer()->Zoom();
  Click("TabHomePDF_Zoom_ButtonZoomIn");
  EXPECT_EQ(Viewer()->Zoom(), form_->PdfMaxZoom);
  EXPECT_LE(std::abs(Viewer()->Zoom() - fit), 1);
  // One step out from 30 ends at 25 and the next one stays there, so 25 is the lower limit.
  Viewer()->SetZoom(30);
  Click("TabHomePDF_Zoom_ButtonZoomOut");
  EXPECT_EQ(Viewer()->Zoom(), 25);
  Click("TabHomePDF_Zoom_ButtonZoomOut");
  EXPECT_EQ(Viewer()->Zoom(), 25);
  // The view's own zoom (Ctrl and the wheel) is held to the same limits.
  double asked = 10000;
  Viewer()->OnZoomIn(asked);
  EXPECT_EQ(asked, form_->PdfMaxZoom);
  asked = 3;
  Viewer()->OnZoomOut(asked);
  EXPECT_EQ(asked, 25);
}

TEST_F(PdfWindowTest, RotationOfThePageShown) {
  form_->OpenFileInViewer(file_, false);
  Click("TabHomePDF_Rotate_ButtonRotateLeft");
  // Rotation counts quarter turns to the right from 0 to 3, so one turn left from 0 is 3, and four
  // turns right end at 0 again.
  EXPECT_EQ(Viewer()->Rotation(), 3);
  Click("TabHomePDF_Rotate_ButtonRotateRight");
  EXPECT_EQ(Viewer()->Rotation(), 0);
  for (int i = 0; i < 4; ++i) Click("TabHomePDF_Rotate_ButtonRotateRight");
  EXPECT_EQ(Viewer()->Rotation(), 0);
  Type("TabHomePDF_Page_CurrentPage", QStringLiteral("3"));
  Click("TabHomePDF_Rotate_ButtonRotateRight");
  // Rotation belongs to the single page: page 3, index 2, is turned while the first page keeps 0.
  EXPECT_EQ(Viewer()->View()->PageRotation(2), 1);
  EXPECT_EQ(Viewer()->View()->PageRotation(0), 0);
}

TEST_F(PdfWindowTest, SearchBoxFindsForwardAndBack) {
  form_->OpenFileInViewer(file_, false);
  Type("TabHomePDF_Search_EditText", QStringLiteral("needle"));
  // MatchPage counts from 0. The word is on the second and third pages, so Enter finds index 1,
  // Next index 2 and Previous index 1 again.
  EXPECT_EQ(Viewer()->View()->MatchPage(), 1);
  EXPECT_EQ(form_->LastSearchText, QStringLiteral("needle"));
  Click("TabHomePDF_Search_ButtonNext");
  EXPECT_EQ(Viewer()->View()->MatchPage(), 2);
  Click("TabHomePDF_Search_ButtonPrev");
  EXPECT_EQ(Viewer()->View()->MatchPage(), 1);
  // A key typed in the box forgets the search; find next starts anew.
  int key = Qt::Key_A;
  form_->Item("TabHomePDF_Search_EditText")->KeyDown(key);
  EXPECT_TRUE(form_->LastSearchText.isEmpty());
  // With the last search forgotten, Next takes its text from the box, here a word found on the
  // third page.
  form_->Item("TabHomePDF_Search_EditText")->SetText(QStringLiteral("Charlie"));
  Click("TabHomePDF_Search_ButtonNext");
  EXPECT_EQ(Viewer()->View()->MatchPage(), 2);
}

TEST_F(PdfWindowTest, CtrlFInTheViewFocusesTheSearchBox) {
  form_->OpenFileInViewer(file_, false);
  int requests = 0;
  // The request signal is counted, so the result does not depend on the test window really having
  // the keyboard focus.
  QObject::connect(form_->Item("TabHomePDF_Search_EditText"), &TdxBarItem::FocusRequested, [&] { ++requests; });
  // Character 6 is the text that Ctrl+F carries, F being the sixth letter.
  QKeyEvent ctrlF(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier, QString(QChar(6)));
  QCoreApplication::sendEvent(Viewer()->View(), &ctrlF);
  QCoreApplication::processEvents();
  EXPECT_EQ(requests, 1);
  // F without Ctrl must not ask for the search box, so the count stays at 1.
  QKeyEvent plain(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, QStringLiteral("f"));
  QCoreApplication::sendEvent(Viewer()->View(), &plain);
  QCoreApplication::processEvents();
  EXPECT_EQ(requests, 1);
}

TEST_F(PdfWindowTest, LinksOpenOnlyWebAndMailAddresses) {
  form_->OpenFileInViewer(file_, false);
  TIEPdfViewerInteraction* view = Viewer()->View();
  // Both links of the first page are clicked, but just one may reach the open handler.
  for (int link : {0, 1}) {
    const std::optional<QPoint> at = view->LinkPoint(0, link);
    ASSERT_TRUE(at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, *at);
  }
  EXPECT_EQ(opened_, QStringList{"http://example.com/docs"});
  opened_.clear();
  // These addresses go straight to the window's link handler, without a click. Of the six, the
  // mail and https ones pass; files, paths, scripts and ftp are dropped.
  for (const char* address : {"file:///bin/sh", "/usr/bin/xterm", "javascript:alert(1)", "ftp://host/x",
                              "mailto:someone@example.com", "https://example.org/"})
    form_->PdfClickLink(QLatin1String(address));
  EXPECT_EQ(opened_, (QStringList{"mailto:someone@example.com", "https://example.org/"}));
}

TEST_F(PdfWindowTest, CopyAndTheContextMenuFollowTheSelection) {
  form_->OpenFileInViewer(file_, false);
  Click("TabHomePDF_Tools_ButtonSelect");
  // The mouse mode is a set of flags. Choosing the select tool must set text selection and also
  // clear scrolling, or a drag would mean both.
  EXPECT_TRUE(Viewer()->View()->MouseInteract() & miPdfSelectText);
  EXPECT_FALSE(Viewer()->View()->MouseInteract() & miScroll);
  // The menu item is brought up to date by this call, so it is repeated after the selection
  // changes.
  form_->UpdateCopyMenuItem();
  QAction* copy = form_->RightClickMenu()->findChild<QAction*>(QStringLiteral("RightClickMenu_CopySelected"));
  EXPECT_FALSE(copy->isEnabled());
  Viewer()->View()->SelectArea(1, QRectF(60, 50, 500, 45));
  form_->UpdateCopyMenuItem();
  EXPECT_TRUE(copy->isEnabled());
  Click("TabHomePDF_Tools_ButtonCopy");
  // simplified() turns runs of spaces and line breaks into single spaces, so the way the copied
  // text is broken does not matter.
  EXPECT_EQ(QApplication::clipboard()->text().simplified(), QStringLiteral("Bravo common needle on the second page"));
  Click("TabHomePDF_Tools_ButtonScroll");
  EXPECT_TRUE(Viewer()->View()->MouseInteract() & miScroll);
  EXPECT_FALSE(Viewer()->View()->MouseInteract() & miPdfSelectRgn);
}

TEST_F(PdfWindowTest, PrintAndSaveCopyTheDocument) {
  if (!ktv_test::HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
  form_->OpenFileInViewer(file_, false);
  const QString printed = dir_.filePath("printed.pdf");
  const QString folder = dir_.filePath("copies");
  QDir().mkpath(folder);
  // The answers are used in order: printing asks for a file, then saving asks for a folder.
  Answer({QStringLiteral("file:") + printed, QStringLiteral("folder:") + folder});
  form_->PrintCurrentFile();
  const std::string info = ktv_test::CommandOutput("pdfinfo '" + printed.toStdString() + "'");
  EXPECT_NE(info.find("Pages:           3\n"), std::string::npos) << info;
  EXPECT_TRUE(form_->SaveCurrentFile());
  QFile original(file_), copied(folder + QStringLiteral("/three.pdf"));
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  // Saving gives a copy equal byte for byte under the same file name; a PDF written anew would
  // fail here.
  EXPECT_EQ(copied.readAll(), original.readAll());
}

}  // namespace

namespace {

// A QColor made from a pixel value ignores its alpha, so it compares equal to the opaque colours
// used below.
QColor PixelAt(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

}  // namespace

// Zoomed out over the three pages, as the user's keys zoom: the pages stand
// on the view's grey, apart and framed.
TEST_F(PdfWindowTest, PagesStandApartOnGrey) {
  form_->OpenFileInViewer(file_, false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_PDF);
  form_->resize(1100, 900);
  bool done = false;
  // The key commands run from the event loop and the callback reports their end, so events are
  // pumped until done is set, for at most 400 rounds.
  form_->RunTestCommands({"Key=Ctrl+-", "Key=Ctrl+-", "Key=Ctrl+-", "Key=Ctrl+-", "Key=Ctrl+-", "Key=Ctrl+-",
                          "Key=Ctrl+-", "Key=Ctrl+-", "Key=Ctrl+-", "Key=Ctrl+-", "Key=Ctrl+-", "Key=Ctrl+-"},
                         [&done] { done = true; });
  for (int i = 0; i < 400 && !done; ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(done);
  auto* view = form_->findChild<QAbstractScrollArea*>(QStringLiteral("PdfView"));
  ASSERT_NE(view, nullptr);
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const QImage shot = view->viewport()->grab().toImage();
  const int middle = shot.width() / 2;
  // Down the middle: the pages (white) in their frames, grey between them.
  QString column;
  // Walks down the column and notes a letter when the kind of pixel changes: g for grey, f for
  // frame, w for page. Other colours, such as text, are passed over and do not break a run. Three
  // pages thus read wfgfwfgfw, from the first page to the last.
  for (int y = 0; y < shot.height(); ++y) {
    const QColor c = PixelAt(shot, middle, y);
    const char kind = c == QColor(128, 128, 128) ? 'g' : c == QColor(64, 64, 64) ? 'f' : c.lightness() > 240 ? 'w' : 0;
    if (kind && (column.isEmpty() || column.back() != QLatin1Char(kind))) column += QLatin1Char(kind);
  }
  EXPECT_TRUE(column.contains("wfgfwfgfw")) << column.toStdString();
  // Near the left edge, halfway down, there must be grey: the zoomed-out pages no longer fill the
  // width.
  EXPECT_EQ(PixelAt(shot, 2, shot.height() / 2), QColor(128, 128, 128));
}
