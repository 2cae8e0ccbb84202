// The main window in this process, with viewers whose answers the test sets.
#include "core/Configuration.h"
#include "app/shell/CommandLine.h"
#include "app/shell/FormMain.h"
#include "app/shell/StartupWarmUp.h"
#include "components/ribbon/Ribbon.h"
#include "components/ribbon/StatusBar.h"
#include "app/shell/FormSettings.h"
#include "app/shell/RibbonIcons.h"
#include "platform/icons/DesktopIcons.h"
#include "platform/system/Dialogs.h"
#include "platform/system/Process.h"

#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>

#include <stdexcept>
#include <utility>

using namespace ktv::shell;
using namespace ktv::viewers;

namespace {

// What every fake viewer records and answers.
struct Script {
  // False by default, so a fake refuses its files until the test says otherwise.
  bool loads = false;
  bool modified = false;
  bool saves = false;
  // Files handed to Load, in order, those whose load fails included.
  QStringList loaded;
  int saveCalls = 0;
  std::function<void()> onLoad;  // runs inside the load, once
  bool image = false, imageFailed = false;  // the text viewer's picture mode
};

// Puts the recording on top of a real viewer interface. All state is in a Script that belongs to
// the test, which can therefore set answers before the window makes the viewer and read the
// records after the viewer is gone.
template <typename Base>
class Fake : public Base {
 public:
  // The widget belongs to its Qt parent. The Script is held by reference and has to outlive the
  // viewer.
  Fake(QWidget* parent, Script& script) : widget_(new QWidget(parent)), script_(script) {}
  QWidget* Widget() override { return widget_; }
  bool Modified() const override { return script_.modified; }
  // A save that succeeds also clears modified, so the next close finds nothing to ask about. A
  // failing one is counted and leaves the change in place.
  bool Save(QWidget*) override {
    ++script_.saveCalls;
    if (script_.saves) script_.modified = false;
    return script_.saves;
  }

 protected:
  bool Load(const QString& file) {
    // The name is recorded before the hook runs, so a load that throws is still seen.
    script_.loaded << file;
    // The exchange empties onLoad before the call. The hook therefore runs for one load only, yet
    // may set itself again from inside, as the test of failed loads does.
    if (auto hook = std::exchange(script_.onLoad, {})) hook();
    return script_.loads;
  }
  QWidget* widget_;
  Script& script_;
};

class FakeText : public Fake<TextViewer> {
 public:
  using Fake::Fake;
  bool Open(const QString& file) override {
    // An empty name succeeds without being recorded, so loaded holds real files only.
    if (file.isEmpty()) return true;
    file_ = file;
    return Load(file);
  }
  // Any file that is not a picture counts as shown in hex.
  TextViewMode Mode() const override { return script_.image ? TextViewMode::Media : TextViewMode::Hex; }
  bool IsImage() const override { return script_.image; }
  bool ImageFailed() const override { return script_.image && script_.imageFailed; }
  void SetMessageText(int, const QString&) override {}
  QString FileName() const override { return file_; }
  QString file_;
};

// Like the real viewers, the fakes put a command on each of their tabs (a
// tab without one is not shown).
void AddOneCommandPerTab(TdxRibbon& ribbon, const QString& suffix) {
  // The end of the name picks the tabs: "Doc" matches dxRibbonTabHomeDoc but not
  // dxRibbonTabHomePDF. Looking for FakeGroup first keeps a second viewer on the same ribbon from
  // adding its command twice.
  for (TdxRibbonTab* tab : ribbon.Tabs())
    if (tab->objectName().endsWith(suffix) && !tab->findChild<TdxRibbonGroup*>("FakeGroup"))
      tab->AddGroup("FakeGroup", "Fake")->AddItem(TdxBarItemKind::Button, tab->objectName() + "_Fake", "Fake");
}

class FakeDocument : public Fake<DocumentViewer> {
 public:
  using Fake::Fake;
  void AddCommands(TdxRibbon& ribbon) override { AddOneCommandPerTab(ribbon, "Doc"); }
  void LoadDocument(const QString& file) override {
    // LoadDocument returns nothing, so an exception is the way to report a failed load; the fake
    // spreadsheet does the same.
    if (!Load(file)) throw std::runtime_error("unreadable");
  }
  void LoadDocumentTemplate(const QString& file, int) override { LoadDocument(file); }
  void CreateNewDocument() override {}
};

class FakeImage : public Fake<ImageViewer> {
 public:
  using Fake::Fake;
  bool LoadFromFile(const QString& file, bool) override { return Load(file); }
  void ClearAll() override {}
};

class FakePlayer : public Fake<MediaPlayer> {
 public:
  using Fake::Fake;
  bool Play(const QString& file) override { return Load(file); }
  void Stop() override {}
};

class FakePdf : public Fake<PdfViewer> {
 public:
  using Fake::Fake;
  // This override hides the one-argument Load of Fake, hence the qualified call. The second
  // argument plays no part.
  bool Load(const QString& file, const QString&) override { return Fake::Load(file); }
  void ClearAll() override {}
};

class FakeSheet : public Fake<SpreadsheetViewer> {
 public:
  using Fake::Fake;
  void AddCommands(TdxRibbon& ribbon) override { AddOneCommandPerTab(ribbon, "Spreadsheet"); }
  void LoadFromFile(const QString& file) override {
    if (!Load(file)) throw std::runtime_error("unreadable");
  }
  void ClearAll() override {}
};

// Like the archive window, it is taken out of the panel when the next file
// comes, and goes with its view.
class FakeArchive : public Fake<ArchiveView> {
 public:
  using Fake::Fake;
  // Once the widget is out of the panel no parent would delete it. If a parent still holds it, the
  // QWidget destructor takes it off that parent's list, so it is deleted once either way.
  ~FakeArchive() override { delete widget_; }
  void SetArchiveName(const QString& file) override { file_ = file; }
  // Loads the name given to SetArchiveName, which therefore has to be called first.
  bool ReadAndShowZip(bool, bool) override { return Load(file_); }
  QString file_;
};

// Ends a quit request to the application here, so that the test's own
// event loops keep running; counts them.
struct SwallowQuit : QObject {
  // Qt runs the filters of an object newest first. This one must be installed before a form's
  // filter to see only what that filter lets through.
  SwallowQuit() { qApp->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A filter on the application sees the events of other objects too; only a quit sent to the
    // application itself is held back.
    if (watched != qApp || event->type() != QEvent::Quit) return false;
    ++quits;
    return true;
  }
  int quits = 0;
};

// A real main window with fake viewers: a maker passes one of the Script members to the fake it
// builds, and the tests steer and observe the viewers through those members. Text, document, image
// and media are there from the start, the other kinds after RegisterEveryKind.
class WindowTest : public shell_test::WindowTestBase {
 protected:
  void SetUp() override {
    WindowTestBase::SetUp();
    // A fatal failure in the base returns from the base's SetUp only, so it is checked here before
    // a window is made.
    if (HasFatalFailure()) return;
    ViewerMakers& makers = RegisteredViewers();
    // Drops whatever makers were registered before, so a kind not set below has no viewer at all.
    makers = {};
    makers.text = [this](QWidget* p) { return std::make_unique<FakeText>(p, text_); };
    makers.document = [this](QWidget* p) { return std::make_unique<FakeDocument>(p, document_); };
    makers.image = [this](QWidget* p) { return std::make_unique<FakeImage>(p, image_); };
    makers.media = [this](QWidget* p) { return std::make_unique<FakePlayer>(p, media_); };
    // Made after the makers are set, so that any viewer the window makes is a fake.
    form_ = std::make_unique<TFormMain>();
    form_->show();
    QCoreApplication::processEvents();  // the start-up message
  }

  void TearDown() override {
    // The window goes before the base cleans up, and its viewers with it.
    form_.reset();
    WindowTestBase::TearDown();
  }

  // Answers the next questions with these and returns what was asked.
  ktv::platform::ScriptedDialogs& Answer(const QStringList& answers) {
    auto dialogs = std::make_unique<ktv::platform::ScriptedDialogs>(answers);
    // Ownership passes to SetDialogs, so the reference returned is to be read before the next
    // Answer installs other dialogs in its place.
    auto* raw = dialogs.get();
    ktv::platform::SetDialogs(std::move(dialogs));
    return *raw;
  }

  QString MakeFile(const QString& name) {
    QFile file(dir_.filePath(name));
    file.open(QIODevice::WriteOnly);
    // The content does not matter, since the fakes only record names; the extension picks the
    // viewers.
    file.write("data");
    return file.fileName();
  }

  // Registers fakes of the kinds without one by default.
  void RegisterEveryKind() {
    // Called when the window already exists, so it relies on the window asking for a maker only
    // when it needs that viewer.
    ViewerMakers& makers = RegisteredViewers();
    makers.pdf = [this](QWidget* p) { return std::make_unique<FakePdf>(p, pdf_); };
    makers.spreadsheet = [this](QWidget* p) { return std::make_unique<FakeSheet>(p, sheet_); };
    makers.archive = [this](QWidget* p) { return std::make_unique<FakeArchive>(p, archive_); };
  }

  // Declared before form_ and so destroyed after it, because the viewers refer to these objects.
  Script text_, document_, image_, media_, pdf_, sheet_, archive_;
  std::unique_ptr<TFormMain> form_;
};

// Compared as a list, so the order counts. dxRibbonTabMailMergeDoc is missing on purpose: it stays
// hidden when a document is shown.
const QStringList kDocumentTabs = {
    "dxRibbonTabFileDoc",        "dxRibbonTabHomeDoc",        "dxRibbonTabInsertDoc",
    "dxRibbonTabPageLayoutDoc",  "dxRibbonTabReferencesDoc",  "dxRibbonTabReviewDoc",
    "dxRibbonTabViewDoc",        "dxRibbonTabHeaderFooterDesignDoc", "dxRibbonTabTableLayoutDoc",
    "dxRibbonTabTableDesignDoc", "dxRibbonTabFormatDoc"};
const QStringList kSpreadsheetTabs = {
    "dxRibbonTabFileSpreadsheet",       "dxRibbonTabHomeSpreadsheet", "dxRibbonTabInsertSpreadsheet",
    "dxRibbonTabPageLayoutSpreadsheet", "dxRibbonTabFormulasSpreadsheet", "dxRibbonTabDataSpreadsheet",
    "dxRibbonTabReviewSpreadsheet",     "dxRibbonTabViewSpreadsheet"};

// Every viewer fails, the text viewer too (a missing file, a FIFO): the text
// attempt takes the file all the same, the text viewer showing its message.
TEST_F(WindowTest, AttemptOrderFollowsTheFileTypeTableAndEndsWithText) {
  // The extension counts in any case, as a.DOCX shows. A name without one is tried like a.xyz and
  // a.dat, by the media player first, and a.cin goes through two viewers before the text viewer.
  struct Case {
    const char* name;
    QList<int> attempts;
  } cases[] = {
      {"a.DOCX", {VIEWER_DOC, VIEWER_TEXT}},
      {"a.xyz", {VIEWER_MEDIA, VIEWER_TEXT}},
      {"noextension", {VIEWER_MEDIA, VIEWER_TEXT}},
      {"a.dat", {VIEWER_MEDIA, VIEWER_TEXT}},
      {"a.cin", {VIEWER_MEDIA, VIEWER_IMAGE, VIEWER_TEXT}},
      {"a.txt", {VIEWER_TEXT}},
      // No spreadsheet viewer registered: that kind fails like a failed load.
      {"a.xlsx", {VIEWER_SPREADSHEET, VIEWER_TEXT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = MakeFile(c.name);
    form_->OpenFileInViewer(file, false);
    // Holds the attempts of the newest opening only, so the cases do not add up.
    EXPECT_EQ(form_->LastAttempts, c.attempts);
    EXPECT_EQ(form_->windowTitle(), c.name);
    EXPECT_EQ(form_->CurrentViewer, VIEWER_TEXT);
    EXPECT_EQ(form_->CurrentFileName, file);
    EXPECT_TRUE(form_->Tab("dxRibbonTabHomeText")->Visible());
    EXPECT_TRUE(form_->ViewerOf(VIEWER_TEXT)->Widget()->isVisibleTo(form_.get()));
  }
}

// What each loader leaves on success: the viewer shown, the tabs, the
// active tab and Save, Print and Close.
TEST_F(WindowTest, EachKindShowsItsTabsAndFileButtons) {
  RegisterEveryKind();
  struct Case {
    const char* name;
    // The fake expected to take the file; its loads is on for this one opening and off again
    // before the next case.
    Script* script;
    int kind;
    QStringList tabs;
    const char* active;
    bool save, print, close;
    // The expected PdfPageCount: 1 for text, workbook and picture, 0 for the others, the fake PDF
    // included.
    int page;
  } cases[] = {
      {"a.pdf", &pdf_, VIEWER_PDF, {"dxRibbonTabFileGeneral", "dxRibbonTabHomePDF"}, "dxRibbonTabHomePDF",
       true, true, true, 0},
      {"a.docx", &document_, VIEWER_DOC, kDocumentTabs, "dxRibbonTabHomeDoc", false, false, false, 0},
      {"a.txt", &text_, VIEWER_TEXT, {"dxRibbonTabFileGeneral", "dxRibbonTabHomeText"}, "dxRibbonTabHomeText",
       true, true, true, 1},
      {"a.xlsx", &sheet_, VIEWER_SPREADSHEET, kSpreadsheetTabs, "dxRibbonTabHomeSpreadsheet", true, true, true, 1},
      {"a.mp4", &media_, VIEWER_MEDIA, {"dxRibbonTabFileGeneral"}, "dxRibbonTabFileGeneral", true, false, true, 0},
      {"a.png", &image_, VIEWER_IMAGE, {"dxRibbonTabFileGeneral", "dxRibbonTabHomeImage"}, "dxRibbonTabHomeImage",
       true, true, true, 1},
      {"a.zip", &archive_, VIEWER_7ZIP, {"dxRibbonTabFileGeneral", "dxRibbonTabHomeArchive"},
       "dxRibbonTabHomeArchive", false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script->loads = true;
    form_->OpenFileInViewer(MakeFile(c.name), false);
    c.script->loads = false;
    ASSERT_EQ(form_->CurrentViewer, c.kind);
    // A single entry shows that the first viewer tried took the file and no other was asked.
    EXPECT_EQ(form_->LastAttempts, QList<int>{c.kind});
    EXPECT_TRUE(form_->ViewerOf(c.kind)->Widget()->isVisibleTo(form_.get()));
    EXPECT_EQ(form_->Ribbon()->VisibleTabNames(), c.tabs);
    EXPECT_EQ(form_->Ribbon()->ActiveTab()->objectName(), c.active);
    EXPECT_EQ(form_->Item("TabFileGeneral_ButtonSave")->Enabled(), c.save);
    EXPECT_EQ(form_->Item("TabFileGeneral_ButtonPrint")->Enabled(), c.print);
    EXPECT_EQ(form_->Item("TabFileGeneral_ButtonClose")->Enabled(), c.close);
    EXPECT_EQ(form_->PdfPageCount, c.page);
    ASSERT_TRUE(form_->CloseCurrentFile(false));
    // After the close the viewer may be gone altogether or only hidden. Both are fine, hence the
    // null check before its widget is used.
    EXPECT_FALSE(form_->ViewerOf(c.kind) && form_->ViewerOf(c.kind)->Widget()->isVisibleTo(form_.get()));
    EXPECT_EQ(form_->Ribbon()->ActiveTab()->objectName(), "dxRibbonTabFileGeneral");
    EXPECT_FALSE(form_->Item("TabFileGeneral_ButtonClose")->Enabled());
  }
}

// A failed load of any kind hands the file on with only the general file
// tab shown and Save, Print and Close disabled (the text viewer's load
// raises an error here, the one way the text attempt fails).
TEST_F(WindowTest, FailedLoadsLeaveOnlyTheGeneralFileTab) {
  RegisterEveryKind();
  for (const char* name : {"a.pdf", "a.docx", "a.xlsx", "a.mp4", "a.png", "a.zip", "a.cin"}) {
    SCOPED_TRACE(name);
    // Load empties onLoad before it runs the hook, so the hook puts itself back before throwing.
    // Without that, a second text attempt within the same opening would not raise.
    std::function<void()> raise = [&] {
      text_.onLoad = raise;
      throw std::runtime_error("unreadable");
    };
    text_.onLoad = raise;
    form_->OpenFileInViewer(MakeFile(name), false);
    // The hook refers to raise, which ends with this pass of the loop, so it has to go first.
    text_.onLoad = {};
    EXPECT_EQ(form_->CurrentViewer, VIEWER_NONE);
    // One attempt more than a.docx and a.xlsx get when the text viewer keeps the file (two), and
    // the same three that a.cin gets then.
    EXPECT_EQ(form_->LastAttempts.size(), 3);
    EXPECT_EQ(form_->Ribbon()->VisibleTabNames(), QStringList{"dxRibbonTabFileGeneral"});
    for (const char* button : {"TabFileGeneral_ButtonSave", "TabFileGeneral_ButtonPrint", "TabFileGeneral_ButtonClose"})
      EXPECT_FALSE(form_->Item(button)->Enabled()) << button;
  }
}

// KTV_TEST_COMMANDS: items and controls used in order, each followed by a
// state; what a user could not reach is reported.
TEST_F(WindowTest, TestCommandsUseWhatAUserCouldReach) {
  text_.loads = true;
  form_->OpenFileInViewer(MakeFile("a.txt"), false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_TEXT);
  TdxBarItem* search = form_->Item("TabHomeText_Search_EditText");
  QString searched;
  // A command with "=" enters the text and then presses Return. Reading the text only at Return
  // shows that it was already in place when the key came.
  search->SetOnKeyDown([&](int& key) {
    if (key == Qt::Key_Return) searched = search->Text();
  });
  auto* list = new QListWidget(form_->PanelViewer());
  // Commands find a plain control by its object name.
  list->setObjectName("TestList");
  // Rows 0 to 2: "TestList=2" selects "two", while "TestList=3" is past the end and has to be
  // reported.
  list->addItems({"zero", "one", "two"});
  list->show();
  // Exists under its name but cannot be seen, so it must be reported just like a name that does
  // not exist.
  auto* hidden = new QPushButton(form_->PanelViewer());
  hidden->setObjectName("HiddenButton");
  hidden->hide();
  QStringList events;
  QObject::connect(form_.get(), &TFormMain::StateChanged, [&](const QString& event) { events << event; });

  testing::internal::CaptureStderr();
  bool done = false;
  // The order matters at the end: Close is clicked while the text file is open, and that disables
  // Save, so the Save after it is unavailable. The zoom button is on the PDF tab, which a text
  // file does not show.
  form_->RunTestCommands({"TabHomeText_Search_EditText=needle", "TestList=2", "TestList=3",
                          "TabHomePDF_Zoom_ButtonZoomIn", "HiddenButton", "NoSuchThing",
                          "TabFileGeneral_ButtonClose", "TabFileGeneral_ButtonSave"},
                         [&] { done = true; });
  // The commands are carried on by the event loop. The limit of 1000 rounds turns a missing
  // callback into a failed assertion instead of a hang.
  for (int i = 0; i < 1000 && !done; ++i) QCoreApplication::processEvents();
  const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());
  ASSERT_TRUE(done);
  EXPECT_EQ(searched, "needle");
  EXPECT_EQ(list->currentRow(), 2);
  EXPECT_EQ(form_->CurrentViewer, VIEWER_NONE) << "the Close button was clicked";
  // Five of the eight commands are reported, in the order they were given. The search, the list
  // row and Close went through.
  const QStringList unavailable = errors.split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(unavailable, (QStringList{"KTV-COMMAND TestList unavailable",
                                      "KTV-COMMAND TabHomePDF_Zoom_ButtonZoomIn unavailable",
                                      "KTV-COMMAND HiddenButton unavailable",
                                      "KTV-COMMAND NoSuchThing unavailable",
                                      "KTV-COMMAND TabFileGeneral_ButtonSave unavailable"}));
  // Unavailable commands are followed by a state too: 8 commands, 8 events.
  EXPECT_EQ(events.count("command"), 8);
  EXPECT_EQ(events.last(), "command");
}

TEST_F(WindowTest, FirstLoaderThatTakesTheFileWins) {
  document_.loads = true;
  const QString file = MakeFile("report.docx");
  form_->OpenFileInViewer(file, false);
  // The text viewer is not tried once the document viewer has taken the file.
  EXPECT_EQ(form_->LastAttempts, QList<int>{VIEWER_DOC});
  EXPECT_EQ(form_->CurrentViewer, VIEWER_DOC);
  EXPECT_EQ(form_->windowTitle(), "report.docx");
  EXPECT_EQ(form_->Ribbon()->ActiveTab()->objectName(), "dxRibbonTabHomeDoc");
  EXPECT_FALSE(form_->Tab("dxRibbonTabMailMergeDoc")->Visible());
  // A document brings its own file tab, dxRibbonTabFileDoc, in place of the general one.
  EXPECT_FALSE(form_->Tab("dxRibbonTabFileGeneral")->Visible());
  // The newest file comes first in the list.
  EXPECT_EQ(cfg->Pref.MRUList.value(0), file);
  EXPECT_TRUE(form_->PanelOpen()->isHidden());

  // A failing document load puts the general file tab back for the next try.
  document_.loads = false;
  text_.loads = true;
  form_->OpenFileInViewer(MakeFile("broken.docx"), false);
  EXPECT_EQ(form_->LastAttempts, (QList<int>{VIEWER_DOC, VIEWER_TEXT}));
  EXPECT_EQ(form_->Ribbon()->VisibleTabNames(),
            (QStringList{"dxRibbonTabFileGeneral", "dxRibbonTabHomeText"}));
  EXPECT_TRUE(form_->Item("TabFileGeneral_ButtonSave")->Enabled());
  // The notice shows because the text viewer ended up with a file meant for the document viewer.
  EXPECT_TRUE(form_->PanelUnknownFormat()->isVisibleTo(form_.get()));
}

TEST_F(WindowTest, ModifiedFileIsOfferedForSavingBeforeTheNextOpens) {
  struct Case {
    const char* answer;
    bool saves;
    bool nextOpens;
  } cases[] = {
      {"no", false, true},
      {"yes", true, true},
      {"yes", false, false},  // the save did not complete: nothing changes
  };
  image_.loads = true;
  text_.loads = true;
  for (const Case& c : cases) {
    // Two cases share the answer "yes", so the trace names the outcome of the save as well.
    SCOPED_TRACE(std::string(c.answer) + (c.saves ? " saved" : " not saved"));
    const QString picture = MakeFile("p.png");
    form_->OpenFileInViewer(picture, false);
    ASSERT_EQ(form_->CurrentViewer, VIEWER_IMAGE);
    image_.modified = true;
    image_.saves = c.saves;
    auto& asked = Answer({c.answer});
    form_->OpenFileInViewer(MakeFile("next.txt"), false);
    // Asked once, before next.txt is loaded, and named after the kind of the file that is open.
    EXPECT_EQ(asked.Asked(), QStringList{"KTV-BOX Image modified | Do you want to save your changes?"});
    EXPECT_EQ(form_->CurrentViewer, c.nextOpens ? VIEWER_TEXT : VIEWER_IMAGE);
    // After a save that did not complete the picture stays current, as if next.txt had not been
    // requested.
    EXPECT_EQ(form_->CurrentFileName, c.nextOpens ? dir_.filePath("next.txt") : picture);
    // Without this the close below would ask again, and the one scripted answer is used up.
    image_.modified = false;
    form_->CloseCurrentFile(false);
  }
}

// Saving a text file copies it into a chosen folder; only a cancelled image
// save answers false, so a cancelled folder dialog or a failed copy answers
// true and never keeps a closing file open.
TEST_F(WindowTest, SavingByCopyAnswersTrueWhateverTheCopyDid) {
  text_.loads = true;
  const QString file = MakeFile("copied.txt");
  QStringList opened;
  // Catches what would be opened on the desktop: a copy that succeeds leads to one call, a
  // cancelled or failed one to none.
  ktv::platform::SetShellOpenHandler([&](const QString& target) { opened << target; });
  form_->OpenFileInViewer(file, false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_TEXT);
  QDir(dir_.path()).mkdir("into");
  const struct {
    QString answer;
    bool copied;
  } cases[] = {
      {"cancel", false},
      {"folder:" + dir_.filePath("no/such/folder"), false},
      {"folder:" + dir_.filePath("into"), true},
  };
  // The case that copies comes last. Earlier it would leave into/copied.txt behind, and the cases
  // that expect no file would find it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.toStdString());
    opened.clear();
    Answer({c.answer});
    EXPECT_TRUE(form_->SaveCurrentFile());
    EXPECT_EQ(QFileInfo::exists(dir_.filePath("into/copied.txt")), c.copied);
    EXPECT_EQ(opened.size(), c.copied ? 1 : 0);
  }
  // The handler refers to the local list opened, so it must not outlive this test.
  ktv::platform::SetShellOpenHandler({});
}

TEST_F(WindowTest, ClosingTheWindowAsksAboutUnsavedChangesAndKeepsThemOnFailedSave) {
  document_.loads = true;
  form_->OpenFileInViewer(MakeFile("d.doc"), false);
  document_.modified = true;
  auto& asked = Answer({"yes"});
  // saves is still false, so "yes" leads to a save that does not complete, and the window refuses
  // to close.
  EXPECT_FALSE(form_->close());
  EXPECT_EQ(asked.Asked(), QStringList{"KTV-BOX Document modified | Do you want to save your changes?"});
  EXPECT_TRUE(form_->isVisible());
  EXPECT_EQ(document_.saveCalls, 1);

  document_.saves = true;
  Answer({"yes"});
  EXPECT_TRUE(form_->close());
  EXPECT_FALSE(document_.modified);
  // An ordinary close stores the window position. The session end tests below check that their way
  // out does not.
  EXPECT_EQ(cfg->GetWindowPos(WINDOW_MAIN).Top, form_->frameGeometry().top());
}

// The session manager's questions, as a log-off asks them.
TEST_F(WindowTest, SessionEndOffersUnsavedChangesAndEndsWithoutSavingThePreferences) {
  document_.loads = true;
  form_->OpenFileInViewer(MakeFile("d.doc"), false);
  document_.modified = true;
  auto& asked = Answer({"yes"});
  EXPECT_EQ(form_->MessageHandler_QueryEndSession(), 0) << "a save that did not complete holds the log-off";
  EXPECT_EQ(asked.Asked(), QStringList{"KTV-BOX Document modified | Do you want to save your changes?"});
  document_.saves = true;
  Answer({"yes"});
  // The answer is 0 to hold the log-off and 1 to let it go on; now that the save completes, it is
  // 1.
  EXPECT_EQ(form_->MessageHandler_QueryEndSession(), 1);
  EXPECT_FALSE(document_.modified);
  // An empty script: the save above cleared modified, so there is nothing left to ask.
  auto& none = Answer({});
  EXPECT_EQ(form_->MessageHandler_QueryEndSession(), 1);
  EXPECT_TRUE(none.Asked().isEmpty());

  // The settings dialog, when it is the active window, is closed by the
  // command-line form's query.
  TFormCommandLine commandLine;
  Answer({"cancel"});
  ShowFormSettings(form_.get());
  // The dialog object is still there after ShowFormSettings has returned, so it can be shown again
  // below without waiting for a user.
  ASSERT_NE(FormSettings, nullptr);
  FormSettings->show();
  FormSettings->activateWindow();
  // Set directly, so that the test does not depend on a window manager granting the activation
  // asked for above.
  QApplication::setActiveWindow(FormSettings);
  ASSERT_TRUE(FormSettings->isActiveWindow());
  EXPECT_EQ(commandLine.MessageHandler_QueryEndSession(), 1);
  EXPECT_FALSE(FormSettings->isVisible());

  // The end stores neither the window position nor the preferences.
  const int top = cfg->GetWindowPos(WINDOW_MAIN).Top;
  // Moved by 37 pixels so that a stored position would differ from the old one. An unchanged Top
  // then shows that nothing was written.
  form_->move(form_->x(), form_->y() + 37);
  EXPECT_EQ(form_->ExitKestrovaTarnview(), 1);
  EXPECT_EQ(cfg->GetWindowPos(WINDOW_MAIN).Top, top);
  commandLine.show();
  EXPECT_EQ(commandLine.MessageHandler_EndSession(), 1);
  EXPECT_FALSE(commandLine.isVisible()) << "the form closed, which ends the program";
}

// The session manager's end arrives as a quit request to the application,
// which takes the end road of both forms; the program's own quit (once the
// command-line form closes) does not.
TEST_F(WindowTest, QuitRequestFromOutsideEndsTheSessionWithoutStoringThePlace) {
  SwallowQuit swallow;  // installed first, so it runs after the form's filter
  auto commandLine = std::make_unique<TFormCommandLine>();
  commandLine->show();
  // Makes the window known as the main form while the quit request is handled; the second half of
  // the test clears it again.
  FormMain = form_.get();
  const int top = cfg->GetWindowPos(WINDOW_MAIN).Top;
  form_->move(form_->x(), form_->y() + 37);
  QEvent quit(QEvent::Quit);
  // sendEvent runs the filters before it returns, so the results can be checked straight away.
  QCoreApplication::sendEvent(qApp, &quit);
  // The form's filter acted on the request and let it pass, so it arrived here exactly once.
  EXPECT_EQ(swallow.quits, 1);
  EXPECT_FALSE(commandLine->isVisible());
  EXPECT_TRUE(form_->close()) << "the window closes without asking";
  // The window was moved and then closed, yet the stored position is the old one. After a session
  // end, not even the normal close writes it.
  EXPECT_EQ(cfg->GetWindowPos(WINDOW_MAIN).Top, top);

  // Once the form closed, the quit is the program's own.
  auto again = std::make_unique<TFormCommandLine>();
  again->show();
  FormMain = nullptr;
  again->close();
  // Shown again after its close so that there is something visible for the second quit to leave
  // alone.
  again->show();
  QCoreApplication::sendEvent(qApp, &quit);
  EXPECT_TRUE(again->isVisible());
}

TEST_F(WindowTest, SetControlActionsTakesOnlyButtonsAndSubItems) {
  auto& asked = Answer({});
  TdxBarItem* edit = form_->Item("TabHomeText_Search_EditText");
  const bool wasEnabled = edit->Enabled();
  // Asks for the opposite of the current state, so an unchanged Enabled below shows that the
  // refused call touched nothing. The null item in the next call is refused with the same warning.
  form_->SetControlActions(edit, nullptr, !wasEnabled, [] {});
  form_->SetControlActions(nullptr, nullptr, true, [] {});
  EXPECT_EQ(asked.Asked(),
            QStringList(2, "KTV-BOX KestrovaTarnview Warning | Wrong object type passed to SetControlActions"));
  EXPECT_EQ(edit->Enabled(), wasEnabled);

  int clicks = 0;
  // Items from three different tabs; for each of them the action set has to run when the item is
  // clicked.
  for (const char* name : {"TabHomeImage_Image_Rotate", "TabHomeArchive_ButtonExtract",
                           "TabHomePDF_Search_ButtonNext"}) {
    form_->SetControlActions(form_->Item(name), nullptr, true, [&clicks] { ++clicks; });
    form_->Item(name)->Click();
  }
  EXPECT_EQ(clicks, 3);
  // Still the two warnings from above: the accepted items added none.
  EXPECT_EQ(asked.Asked().size(), 2);
}

TEST_F(WindowTest, FileTypeInfoIsAskedOncePerExtensionInAnyCase) {
  // -1 is no valid index, so an answer that was not filled in is caught by the range checks.
  int lower = -1, upper = -1, blank = -1;
  QString lowerName, upperName, blankName;
  form_->GetFileTypeInfo(".txt", lower, lowerName);
  // An unchanged number of icons after the second call shows that ".TXT" was answered from the
  // entry made for ".txt".
  const auto icons = form_->SmallSystemIcons.size();
  form_->GetFileTypeInfo(".TXT", upper, upperName);
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(upperName, lowerName);
  EXPECT_EQ(form_->SmallSystemIcons.size(), icons);
  form_->GetFileTypeInfo("", blank, blankName);
  // No extension is a kind of its own with a valid icon, not a copy of the last one asked.
  EXPECT_NE(blank, lower);
  EXPECT_GE(blank, 0);
  EXPECT_LT(blank, form_->SmallSystemIcons.size());
}

bool DefaultIconThemeInstalled() {
  // Looks for the index file of the theme in the system's icon folder. The tests that draw icons
  // are skipped without it, as their result depends on the theme.
  return QFileInfo::exists(QStringLiteral("/usr/share/icons/") +
                           QLatin1String(ktv::platform::kDefaultIconTheme) + QStringLiteral("/index.theme"));
}

TEST_F(WindowTest, EveryRibbonButtonHasAnIconThatTheThemeOrTheBundledSetHolds) {
  if (!DefaultIconThemeInstalled()) GTEST_SKIP() << "the default icon theme is not installed";
  // Starts from no theme name, so a choice made earlier in the process does not carry over.
  QIcon::setThemeName(QString());
  ktv::platform::InstallIconTheme();
  QStringList missing;
  for (TdxBarItem* item : form_->Ribbon()->findChildren<TdxBarItem*>()) {
    if (item->Kind() == TdxBarItemKind::Edit || item->Kind() == TdxBarItemKind::Static) continue;
    // Draws the icon instead of only checking its name, so a name that leads to no picture is
    // found as well.
    if (item->Icon().pixmap(16, 16).isNull()) missing << item->objectName() + " (" + item->IconName() + ")";
  }
  EXPECT_TRUE(missing.isEmpty()) << "no icon (add a row to RibbonIcons.cpp): "
                                 << missing.join(", ").toStdString();
  QStringList unknown;
  // The other direction: a row of the table must name an existing item and an icon that can be
  // found, so renaming an item without its row fails here.
  for (auto it = RibbonIconNames().begin(); it != RibbonIconNames().end(); ++it) {
    if (!form_->Item(it.key())) unknown << it.key();
    if (!ktv::platform::HasIcon(it.value())) unknown << it.value();
  }
  EXPECT_TRUE(unknown.isEmpty()) << "items or icons that do not exist: " << unknown.join(", ").toStdString();
}

TEST_F(WindowTest, TextPictureAndZipMembersGetThreeDifferentIcons) {
  if (!DefaultIconThemeInstalled()) GTEST_SKIP() << "the default icon theme is not installed";
  QIcon::setThemeName(QString());
  ktv::platform::InstallIconTheme();
  std::vector<QImage> drawn;
  for (const char* ext : {".txt", ".png", ".zip"}) {
    int index = -1;
    QString typeName;
    form_->GetFileTypeInfo(ext, index, typeName);
    ASSERT_GE(index, 0) << ext;
    // The drawn pixels are compared, since different icon names could still lead to the same
    // picture.
    drawn.push_back(form_->SmallSystemIcons[index].pixmap(16, 16).toImage());
    EXPECT_FALSE(drawn.back().isNull()) << ext;
  }
  EXPECT_NE(drawn[0], drawn[1]);
  EXPECT_NE(drawn[0], drawn[2]);
  EXPECT_NE(drawn[1], drawn[2]);
}

TEST_F(WindowTest, NoticeShowsMarkupOfTheExtensionAsText) {
  text_.loads = true;
  // The extension is everything after the dot, markup included.
  form_->OpenFileInViewer(MakeFile("x.<b>bold"), false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_TEXT);
  auto* label = form_->findChild<QLabel*>("HTMLLabelUnknownFormat");
  ASSERT_NE(label, nullptr);
  // The notice shows the extension in capitals, with its angle brackets written as entities.
  // QLabel can render rich text, so unescaped brackets would turn into bold type instead of being
  // shown.
  EXPECT_TRUE(label->text().contains("(.&lt;B&gt;BOLD)")) << label->text().toStdString();
  EXPECT_FALSE(label->text().contains("<B>"));
  form_->CloseCurrentFile(false);
  // Closing the file takes the notice away and brings the open panel back.
  EXPECT_TRUE(form_->PanelUnknownFormat()->isHidden());
  EXPECT_FALSE(form_->PanelOpen()->isHidden());
}

// A picture the text viewer shows gets the limited-support notice; one that
// did not load (its own message said why) gets none.
TEST_F(WindowTest, LimitedSupportNoticeOnlyForAPictureShown) {
  text_.loads = true;
  text_.image = true;
  // Both files have the same extension and the same viewer, so imageFailed alone makes the
  // difference.
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "failed" : "shown");
    text_.imageFailed = failed;
    form_->OpenFileInViewer(MakeFile(failed ? "damaged.sgi" : "picture.sgi"), false);
    ASSERT_EQ(form_->CurrentViewer, VIEWER_TEXT);
    EXPECT_EQ(form_->PanelUnknownFormat()->isHidden(), failed);
    form_->CloseCurrentFile(false);
  }
}

TEST_F(WindowTest, OnlyTheFirstDroppedFileOpensAndFoldersOpenNothing) {
  text_.loads = true;
  auto drop = [this](const QStringList& files) {
    form_->JamDropFiles1Drop(files);
    // The handler may leave the opening to the event loop, so pending events are run before the
    // result is checked.
    QCoreApplication::processEvents();
  };
  const QString a = MakeFile("a.txt"), b = MakeFile("b.txt"), c = MakeFile("c.txt");
  drop({a, b, c});
  EXPECT_EQ(text_.loaded, QStringList{a});
  QDir(dir_.path()).mkdir("folder");
  drop({dir_.filePath("folder")});
  // Still the one file from the first drop: the folder was not handed to the viewer.
  EXPECT_EQ(text_.loaded, QStringList{a});
  EXPECT_TRUE(form_->DroppedFileName.isEmpty());
}

TEST_F(WindowTest, FullscreenKeysWorkOnlyWhileMediaPlays) {
  QWindow* window = form_->windowHandle();
  ASSERT_NE(window, nullptr);
  // Keys are sent to the QWindow, where those of the platform arrive, and not to a widget. The
  // repeat flag marks a press that comes from holding the key down.
  auto press = [window](int key, bool repeat = false) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
    QCoreApplication::sendEvent(window, &event);
    QCoreApplication::processEvents();
  };
  // No media file is open yet, so the key has no effect.
  press(Qt::Key_F11);
  EXPECT_FALSE(form_->IsFullscreen);

  media_.loads = true;
  form_->OpenFileInViewer(MakeFile("v.mp4"), false);
  ASSERT_TRUE(form_->MediaStarted);
  press(Qt::Key_F11);
  EXPECT_TRUE(form_->IsFullscreen);
  EXPECT_TRUE(form_->Ribbon()->isHidden());
  EXPECT_TRUE(form_->StatusBar->isHidden());
  EXPECT_TRUE(form_->windowFlags() & Qt::WindowStaysOnTopHint);
  press(Qt::Key_F11, true);  // a held key counts once
  // Had the repeated press counted, it would have switched fullscreen off again.
  EXPECT_TRUE(form_->IsFullscreen);
  press(Qt::Key_Escape);
  EXPECT_FALSE(form_->IsFullscreen);
  EXPECT_FALSE(form_->Ribbon()->isHidden());
  EXPECT_FALSE(form_->StatusBar->isHidden());

  press(Qt::Key_F11);
  ASSERT_TRUE(form_->IsFullscreen);
  form_->CloseCurrentFile(false);  // closing the video leaves fullscreen
  EXPECT_FALSE(form_->IsFullscreen);
  EXPECT_FALSE(form_->MediaStarted);
}

TEST_F(WindowTest, ExtractOperandsWithoutFolderPartGetTheCurrentFolder) {
  QStringList seen;
  // Records the operands instead of extracting, so the archives need not exist.
  SetCommandExtractHandler([&seen](const QString& archive, const QString& destination) {
    seen << archive << destination;
  });
  // A bare name gets "./" in front, "?" and "." included, while one with a folder part, such as
  // sub/a.zip, stays as given. The command is matched in any case. With a missing operand or an
  // unknown command the handler is not called, and the list stays empty.
  struct Case {
    QStringList args;
    int status;
    QStringList operands;
  } cases[] = {
      {{"-EXTRACT", "x.zip", "out"}, CMDLINE_STATUS_OK, {"./x.zip", "./out"}},
      {{"-extract", "a.zip", "?"}, CMDLINE_STATUS_OK, {"./a.zip", "./?"}},
      {{"-extract", "/data/a.zip", "."}, CMDLINE_STATUS_OK, {"/data/a.zip", "./."}},
      {{"-extract", "sub/a.zip", "/tmp/dst"}, CMDLINE_STATUS_OK, {"sub/a.zip", "/tmp/dst"}},
      {{"-extract", "a.zip"}, CMDLINE_STATUS_INVALID_PARAMETERS, {}},
      {{"-program", "repair"}, CMDLINE_STATUS_INVALID_PARAMETERS, {}},
      {{"foo", "bar"}, CMDLINE_STATUS_INVALID_COMMAND, {}},
      {{}, CMDLINE_STATUS_INVALID_COMMAND, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    seen.clear();
    EXPECT_EQ(HandleCommandLine(c.args), c.status);
    EXPECT_EQ(seen, c.operands);
  }
  // The handler refers to the local list seen, so it is taken out before that goes.
  SetCommandExtractHandler({});
}

TEST_F(WindowTest, OpenRequestedDuringAnOpenWaitsForItsEnd) {
  text_.loads = true;
  const QString first = MakeFile("first.txt"), second = MakeFile("second.txt");
  // Runs in the middle of loading the first file. Load has emptied the hook by then, so the second
  // file's load does not ask for another.
  text_.onLoad = [&] { form_->OpenFileInViewer(second, false); };
  form_->OpenFileInViewer(first, false);
  // The request made during the load has been put aside: the second file has not reached the
  // viewer, and the first one is finished undisturbed.
  EXPECT_EQ(text_.loaded, QStringList{first});
  EXPECT_EQ(form_->CurrentFileName, first);
  // The waiting request is taken up by the event loop once the first opening is over.
  QCoreApplication::processEvents();
  EXPECT_EQ(text_.loaded, (QStringList{first, second}));
  EXPECT_EQ(form_->CurrentFileName, second);
  EXPECT_EQ(form_->windowTitle(), "second.txt");
}

TEST_F(WindowTest, OpenDialogOpensOnlyAnExistingChosenFile) {
  text_.loads = true;
  const QString file = MakeFile("chosen.txt");
  // A cancelled dialog and a chosen name that does not exist both load nothing; only the third
  // case hands a file to the viewer.
  struct Case {
    QString answer;
    QStringList loaded;
  } cases[] = {
      {"cancel", {}},
      {"file:" + dir_.filePath("missing.txt"), {}},
      {"file:" + file, {file}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.toStdString());
    text_.loaded.clear();
    auto& asked = Answer({c.answer});
    // Goes through the ribbon button, so its connection to the dialog is tested as well.
    form_->Item("TabFileGeneral_ButtonOpen")->Click();
    EXPECT_EQ(asked.Asked(), QStringList{"KTV-DIALOG sOpenDialog1"});
    EXPECT_EQ(text_.loaded, c.loaded);
  }
}

}  // namespace

// The start-up worker ends whether or not it was told that the application
// object exists (a start that fails early never tells it).
TEST(StartupWarmUpTest, EndsWithAndWithoutTheApplicationSignal) {
  { StartupWarmUp never; }
  {
    StartupWarmUp told;
    told.GuiReady();
    // Asked while the worker may still be busy, so the two have to get along. Leaving the block
    // then ends the worker, and a worker that does not stop would hang the test here.
    EXPECT_FALSE(QFontDatabase::families().isEmpty());
  }
}
