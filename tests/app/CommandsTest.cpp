// The main window's own commands with the real text and image viewers in
// this process: zoom, the picture tab of the text viewer, search and copy,
// the settings dialog and the about box.
#include "app/shell/FormAbout.h"
#include "app/shell/FormMain.h"
#include "app/shell/FormSettings.h"
#include "components/ribbon/Ribbon.h"
#include "components/ribbon/StatusBar.h"
#include "components/richedit/view/RichEditControl.h"
#include "core/Configuration.h"
#include "platform/system/Clipboard.h"
#include "viewers/document/DocumentViewerComponent.h"
#include "viewers/image/ImageViewerComponent.h"
#include "viewers/media/MediaViewerLoader.h"
#include "viewers/spreadsheet/SheetViewerComponent.h"
#include "viewers/text/TextViewerComponent.h"

#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QMessageBox>
#include <QTest>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>

using namespace ktv::shell;
using namespace ktv::viewers;

namespace {

class CommandsTest : public shell_test::WindowTestBase {
 protected:
  void SetUp() override {
    WindowTestBase::SetUp();
    if (HasFatalFailure()) return;
    RegisteredViewers() = {};
    RegisteredViewers().text = StandardTextViewerMaker();
    form_ = std::make_unique<TFormMain>();
    form_->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    form_.reset();
    WindowTestBase::TearDown();
  }

  ktv::platform::ScriptedDialogs& Answer(const QStringList& answers) {
    auto dialogs = std::make_unique<ktv::platform::ScriptedDialogs>(answers);
    auto* raw = dialogs.get();
    ktv::platform::SetDialogs(std::move(dialogs));
    return *raw;
  }

  QString Picture(const QString& name) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = dir_.filePath(name);
    EXPECT_TRUE(picture.save(path, "PNG"));
    return path;
  }
  QString File(const QString& name, const QByteArray& bytes) {
    QFile file(dir_.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  }
  void Click(const char* name, int times = 1) {
    for (int i = 0; i < times; ++i) form_->Item(QLatin1String(name))->Click();
  }

  std::unique_ptr<TFormMain> form_;
};

TEST_F(CommandsTest, ImageZoomStepsByTenAndNeverReachesZero) {
  RegisteredViewers().image = ktv::imageview::StandardImageViewerMaker();
  form_->OpenFileInViewer(Picture("a.png"), false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_IMAGE);
  struct Case {
    double start;
    const char* command;
    int times;
    double zoom;
  } cases[] = {
      {100, "TabHomeImage_Zoom_ZoomIn", 2, 120},  {100, "TabHomeImage_Zoom_ZoomOut", 9, 10},
      {15, "TabHomeImage_Zoom_ZoomOut", 1, 5},    {10, "TabHomeImage_Zoom_ZoomOut", 1, 10},
      {37, "TabHomeImage_Zoom_ZoomToActual", 1, 100},
  };
  for (const Case& c : cases) {
    form_->ImageView()->SetZoom(c.start);
    Click(c.command, c.times);
    EXPECT_DOUBLE_EQ(form_->ImageView()->Zoom(), c.zoom) << c.start << " " << c.command << " x" << c.times;
  }
}

// A picture the image viewer does not take shows in the text viewer, whose
// image tab offers only zoom and rotate; an image opened afterwards gets
// every command back.
TEST_F(CommandsTest, TextViewerPictureZoomsWithinItsBoundsAndOwnsTheImageTab) {
  form_->OpenFileInViewer(Picture("a.png"), false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_TEXT);
  ASSERT_TRUE(form_->ViewerAT()->IsImage());
  EXPECT_TRUE(form_->Tab("dxRibbonTabHomeImage")->Active());
  for (const char* enabled : {"TabHomeImage_Zoom_ZoomIn", "TabHomeImage_Zoom_ZoomOut", "TabHomeImage_Zoom_ZoomToActual",
                              "TabHomeImage_Image_Rotate_RotateLeft", "TabHomeImage_Image_Rotate_RotateRight"})
    EXPECT_TRUE(form_->Item(enabled)->Enabled()) << enabled;
  for (const char* disabled : {"TabHomeImage_Select_Crop", "TabHomeImage_Zoom_ZoomToFit",
                               "TabHomeImage_Image_Rotate_FlipVertical", "TabHomeImage_History_Undo"})
    EXPECT_FALSE(form_->Item(disabled)->Enabled()) << disabled;

  TextViewer* text = form_->ViewerAT();
  Click("TabHomeImage_Zoom_ZoomToActual");
  EXPECT_EQ(text->ImageScale(), 100);
  Click("TabHomeImage_Zoom_ZoomOut", 9);
  EXPECT_EQ(text->ImageScale(), 10);
  Click("TabHomeImage_Zoom_ZoomOut");
  EXPECT_EQ(text->ImageScale(), 10) << "below 20 zoom out does nothing";
  Click("TabHomeImage_Zoom_ZoomIn");
  EXPECT_EQ(text->ImageScale(), 20);
  Click("TabHomeImage_Image_Rotate_RotateRight");  // a quarter turn; must not disturb the scale
  EXPECT_EQ(text->ImageScale(), 20);

  RegisteredViewers().image = ktv::imageview::StandardImageViewerMaker();
  form_->OpenFileInViewer(Picture("b.png"), false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_IMAGE);
  EXPECT_TRUE(form_->Item("TabHomeImage_Image_Rotate_FlipVertical")->Enabled());
  EXPECT_FALSE(form_->Item("TabHomeImage_Select_Crop")->Enabled()) << "nothing is selected";
  Click("TabHomeImage_Zoom_ZoomIn");
  EXPECT_DOUBLE_EQ(form_->ImageView()->Zoom(), 110) << "the zoom items are bound to the image view again";
}

// Enter in the box starts at the top in any letter case, find next goes on,
// a typed key restarts, find previous goes back; Copy and the context menu
// take the selection of a UTF-16 file.
TEST_F(CommandsTest, TextSearchSelectsMatchesAndCopyTakesTheSelection) {
  QByteArray utf16("\xFF\xFE", 2);
  const QString content = QStringLiteral("Alpha beta ALPHA gamma alpha\r\n");
  utf16.append(reinterpret_cast<const char*>(content.utf16()), content.size() * 2);
  form_->OpenFileInViewer(File("u.txt", utf16), false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_TEXT);
  ASSERT_EQ(form_->ViewerAT()->Mode(), TextViewMode::Unicode);
  TextViewer* text = form_->ViewerAT();
  TdxBarItem* box = form_->Item("TabHomeText_Search_EditText");
  int enter = Qt::Key_Return;

  box->SetText("alpha");
  box->KeyDown(enter);
  EXPECT_EQ(enter, 0) << "Enter is consumed";
  EXPECT_EQ(text->SelectedText(), "Alpha");
  Click("TabHomeText_Search_ButtonFindNext");
  EXPECT_EQ(text->SelectedText(), "ALPHA");
  Click("TabHomeText_Tools_ButtonCopy");
  EXPECT_EQ(ktv::platform::ClipboardText(), "ALPHA");
  form_->UpdateCopyMenuItem();
  QAction* copyItem = form_->RightClickMenu()->findChild<QAction*>("RightClickMenu_CopySelected");
  ASSERT_NE(copyItem, nullptr);
  EXPECT_TRUE(copyItem->isEnabled());

  int typed = Qt::Key_A;
  box->KeyDown(typed);
  EXPECT_EQ(typed, Qt::Key_A) << "other keys pass";
  Click("TabHomeText_Search_ButtonFindNext");
  EXPECT_EQ(text->SelectedText(), "Alpha") << "after typing, find next starts again from the top";
  Click("TabHomeText_Search_ButtonFindNext", 2);
  Click("TabHomeText_Search_ButtonFindPrev");
  EXPECT_EQ(text->SelectedText(), "ALPHA");
  box->SetText("omega");
  Click("TabHomeText_Search_ButtonFindNext");
  EXPECT_EQ(text->SelectedText(), "ALPHA") << "no match leaves the selection";

  Click("TabHomeText_Tools_ButtonSelectNone");
  form_->UpdateCopyMenuItem();
  EXPECT_FALSE(copyItem->isEnabled());
  Click("TabHomeText_Tools_ButtonSelectAll");
  EXPECT_TRUE(text->SelectedText().endsWith(content)) << "the whole file, from its byte-order mark";
  Click("TabHomeImage_Zoom_ZoomIn");
  EXPECT_EQ(text->ImageScale(), 100) << "no picture: zoom does nothing";
}

TEST_F(CommandsTest, CtrlFPutsTheFocusIntoTheVisibleSearchBox) {
  form_->OpenFileInViewer(File("a.txt", "some text\n"), false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_TEXT);
  bool focused = false;
  QObject::connect(form_->Item("TabHomeText_Search_EditText"), &TdxBarItem::FocusRequested, [&] { focused = true; });
  QKeyEvent plain(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier);
  QCoreApplication::sendEvent(form_.get(), &plain);
  QCoreApplication::processEvents();
  EXPECT_FALSE(focused);
  QKeyEvent ctrlF(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier);
  QCoreApplication::sendEvent(form_.get(), &ctrlF);
  QCoreApplication::processEvents();
  EXPECT_TRUE(focused);
}

// The associable rows, one item per extension, in table order and padded to
// one column.
TEST_F(CommandsTest, SettingsListTheAssociableTypesInTableOrder) {
  Answer({"cancel"});
  Click("TabFileGeneral_App_ButtonSettings");
  ASSERT_NE(FormSettings, nullptr);
  QListWidget* list = FormSettings->CheckListBoxFileTypes;
  ASSERT_EQ(list->count(), 398);
  QStringList expected;
  for (const FileTypeRecord& row : cfg->fileTypes)
    if (row.canAssociate && (expected.isEmpty() || !expected.last().startsWith(row.extension + ' ')))
      expected << row.extension.leftJustified(9) + " - " + row.description;
  QStringList shown;
  for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(shown.filter(QRegularExpression("^\\.7Z {7}- ")).size(), 1);
  EXPECT_EQ(shown.filter(QRegularExpression("^\\.MANIFEST - ")).size(), 1);
  EXPECT_TRUE(shown.contains(".CIN      - Delphine Software Video File"));
  EXPECT_TRUE(shown.contains(".DAT      - Generic Data File"));
  for (const char* never : {".CHM ", ".ISO ", ".MSI ", ".HTML "})
    EXPECT_TRUE(shown.filter(QRegularExpression("^\\" + QString(never))).isEmpty()) << never;

  Answer({"cancel"});
  Click("TabFileDoc_App_ButtonSettings");
  EXPECT_EQ(FormSettings->CheckListBoxFileTypes, list) << "one dialog, shown again";
}

// The dialog has OK and no Cancel: closing it by its title bar discards the
// ticks, also after "All".
TEST_F(CommandsTest, SettingsClosedByTheTitleBarChangeNothing) {
  cfg->AssociatedExts.Clear();
  cfg->AssociatedExts.Add(".ZIP");
  Answer({"cancel"});
  Click("TabFileGeneral_App_ButtonSettings");
  ASSERT_NE(FormSettings, nullptr);
  for (QPushButton* button : FormSettings->findChildren<QPushButton*>())
    EXPECT_NE(button->text(), "Cancel");
  FormSettings->FormShow();
  FormSettings->sButton1Click();
  FormSettings->close();
  EXPECT_EQ(cfg->AssociatedExts.Strings(), QStringList{".ZIP"});
  FormSettings->FormShow();
  int ticked = 0;
  for (int i = 0; i < FormSettings->CheckListBoxFileTypes->count(); ++i)
    ticked += FormSettings->CheckListBoxFileTypes->item(i)->checkState() == Qt::Checked;
  EXPECT_EQ(ticked, 1) << "the next showing starts from the stored choice";
}

// The setter is not beside this test, so a run of it fails and says so.
TEST_F(CommandsTest, SettingsRunTheSetterOnlyForARealChange) {
  cfg->AssociatedExts.Clear();
  for (const char* ext : {".doc", ".ZIP", ".PNG"}) cfg->AssociatedExts.Add(ext);
  cfg->AssociationsPending = false;
  ktv::platform::ScriptedDialogs& unchanged = Answer({"ok"});
  Click("TabFileGeneral_App_ButtonSettings");
  EXPECT_EQ(unchanged.Asked(), QStringList{"KTV-DIALOG FormSettings"}) << "letter case alone is no change";
  EXPECT_EQ(FormSettings->result(), QDialog::Accepted);
  EXPECT_EQ(cfg->AssociatedExts.Strings(), (QStringList{".DOC", ".PNG", ".ZIP"}));

  ktv::platform::ScriptedDialogs& changed = Answer({"settings:-.ZIP;+.7Z"});
  Click("TabFileGeneral_App_ButtonSettings");
  ASSERT_EQ(changed.Asked().size(), 2);
  EXPECT_TRUE(changed.Asked()[1].startsWith("KTV-BOX KestrovaTarnview Warning | Changing the file association"));
  EXPECT_NE(FormSettings->result(), QDialog::Accepted) << "the dialog stays open";
  EXPECT_EQ(cfg->AssociatedExts.Strings(), (QStringList{".7Z", ".DOC", ".PNG"}))
      << "a setter that cannot start keeps the chosen list";
}

// dpkg's upstream version of a package: no epoch, no Debian revision or
// repacking suffix ("16.02+really26.02+dfsg-0" is 26.02).
QString UpstreamVersion(QString version) {
  version = version.section(':', -1);
  if (version.contains("really")) version = version.section("really", 1);
  version = version.section(QRegularExpression("[-+~]"), 0, 0);
  return version.remove(QRegularExpression("\\.dfsg$"));
}

TEST_F(CommandsTest, AboutBoxNamesTheLibrariesWithTheVersionsTheyReport) {
  const std::pair<const char*, const char*> packages[] = {
      {"Qt", "libqt6core6"},          {"FFmpeg", "libavutil57"},     {"SDL2", "libsdl2-2.0-0"},          {"7-Zip", "p7zip-full"},       {"libarchive", "libarchive13"}, {"zlib", "zlib1g"},
      {"libjpeg-turbo", "libjpeg62-turbo"}, {"libpng", "libpng16-16"}, {"OpenJPEG", "libopenjp2-7"}, {"Poppler", "libpoppler-qt6-3"},
      {"LibRaw", "libraw20"},         {"Little CMS", "liblcms2-2"},  {"libdeflate", "libdeflate0"},
      {"PCRE2", "libpcre2-16-0"},     {"uchardet", "libuchardet0"},  {"ICU", "libicu72"},
      {"OpenSSL", "libssl3"}};
  SetMediaVersionsSource([] {
    const auto versions = ktv::mediaview::LoadedMediaLibraryVersions(QString::fromUtf8(KTV_BIN_DIR));
    return std::pair{versions.ffmpeg, versions.sdl};
  });
  const std::vector<LibraryCredit> libraries = UsedLibraries();
  SetMediaVersionsSource({});
  ASSERT_EQ(libraries.size(), std::size(packages));
  for (const auto& [name, package] : packages) {
    QProcess dpkg;
    dpkg.start("dpkg-query", {"-W", "-f", "${Version}", package});
    if (!dpkg.waitForFinished(30000) || dpkg.exitCode() != 0) {
      ADD_FAILURE() << "dpkg-query knows no " << package;
      continue;
    }
    const QString upstream = UpstreamVersion(QString::fromUtf8(dpkg.readAllStandardOutput()));
    const auto found = std::find_if(libraries.begin(), libraries.end(),
                                    [&](const LibraryCredit& library) { return library.name == name; });
    ASSERT_NE(found, libraries.end()) << name;
    EXPECT_EQ(found->version, upstream) << name;
    EXPECT_FALSE(found->licence.isEmpty()) << name;
  }

  Answer({"ok"});
  Click("TabFileGeneral_App_ButtonAbout");
  ASSERT_NE(FormAbout, nullptr);
  EXPECT_EQ(FormAbout->LabelAppName->text(), "Kestrova Tarnview");
  EXPECT_EQ(FormAbout->LabelVersion->text(), "Version 23.2");
  EXPECT_EQ(FormAbout->HTMListBox1->count(), 6);
  EXPECT_EQ(FormAbout->ButtonOK->geometry().bottom() + 1 + 8, FormAbout->height());
  TFormAbout* first = FormAbout;
  Answer({"ok"});
  Click("TabFileSpreadsheet_App_ButtonAbout");
  EXPECT_EQ(FormAbout, first);
}

}  // namespace

// Each viewer kind through the keys as KTV_TEST_COMMANDS presses them: the
// status bar and the state file's statusText tell its state after each key,
// every visible tab lists items, and the image's Undo, Redo and Crop wait
// for something to undo, redo or crop.
TEST_F(CommandsTest, EachViewerTellsItsStateInTheStatusBarAndTakesTheUsualKeys) {
  RegisteredViewers().image = ktv::imageview::StandardImageViewerMaker();
  RegisteredViewers().spreadsheet = ktv::sheetview::StandardSpreadsheetViewerMaker();
  RegisteredViewers().document = ktv::docview::StandardDocumentViewerMaker();
  const QString statePath = dir_.filePath("state.json");
  qputenv("KTV_STATE_FILE", statePath.toUtf8());
  QByteArray lines;
  for (int i = 1; i <= 400; ++i) lines += "line " + QByteArray::number(i) + "\n";
  struct Step {
    const char* key;
    const char* status;  // a regular expression
  };
  struct Case {
    QString file;
    int viewer;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {Picture("a.png"), VIEWER_IMAGE, {{"", "^64 x 48 pixels  100%$"}, {"+", "  110%$"}, {"Ctrl+-", "  100%$"}, {"-", "  90%$"}}},
      // The text viewer writes nothing into the status bar.
      {File("t.txt", lines), VIEWER_TEXT, {{"", "^$"}, {"PgDown", "^$"}}},
      // A workbook whose used range is A1:C10 (a CSV file opens as a document).
      {(QString::fromUtf8(KTV_TEST_DATA) + QStringLiteral("/xlsx/libreoffice.xlsx")), VIEWER_SPREADSHEET,
       {{"", "^\\S+  A1  100%$"}, {"Down", "  A2  "}, {"Ctrl+End", "  C10  "}, {"Home", "  A10  "},
        {"Ctrl++", "  125%$"}, {"Ctrl+0", "  100%$"}}},
      {File("d.rtf", "{\\rtf1\\ansi Hello\\par}"), VIEWER_DOC, {{"", "^Page 1( of 1)?  100%$"}, {"Ctrl+=", "^Page 1( of 1)?  1[1-9]\\d%$"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    form_->OpenFileInViewer(c.file, false);
    ASSERT_EQ(form_->CurrentViewer, c.viewer);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.key);
      bool done = false;
      form_->RunTestCommands(*step.key ? QStringList{QStringLiteral("Key=") + step.key} : QStringList{},
                             [&done] { done = true; });
      for (int i = 0; i < 200 && !done; ++i) QCoreApplication::processEvents();
      ASSERT_TRUE(done);
      form_->WriteState(QStringLiteral("command"));
      QFile file(statePath);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
      const QString status = state["statusText"].toString();
      EXPECT_TRUE(QRegularExpression(QLatin1String(step.status)).match(status).hasMatch()) << status.toStdString();
      const QJsonObject tabItems = state["tabItems"].toObject();
      EXPECT_EQ(tabItems.keys().size(), state["visibleTabs"].toArray().size());
      for (const QString& tab : tabItems.keys()) EXPECT_FALSE(tabItems[tab].toArray().isEmpty()) << tab.toStdString();
    }
    if (c.viewer == VIEWER_IMAGE) {
      for (const char* name : {"TabHomeImage_History_Undo", "TabHomeImage_History_Redo", "TabHomeImage_Select_Crop"})
        EXPECT_FALSE(form_->Item(QLatin1String(name))->Enabled()) << name;
      Click("TabHomeImage_Image_Rotate_RotateRight");
      EXPECT_TRUE(form_->Item("TabHomeImage_History_Undo")->Enabled());
      Click("TabHomeImage_History_Undo");
      EXPECT_FALSE(form_->Item("TabHomeImage_History_Undo")->Enabled());
      EXPECT_TRUE(form_->Item("TabHomeImage_History_Redo")->Enabled());
    }
  }
  // Ctrl+O asks for a file whatever is shown.
  auto& dialogs = Answer({});
  bool done = false;
  form_->RunTestCommands({QStringLiteral("Key=Ctrl+O")}, [&done] { done = true; });
  for (int i = 0; i < 200 && !done; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(dialogs.Asked().size(), 1) << dialogs.Asked().join('|').toStdString();
  qunsetenv("KTV_STATE_FILE");
}

namespace {

// What a file dialog shows of its name field, type list and accept button.
struct ShownDialog {
  QString title;
  bool nameField = false;
  bool typeList = false;
  bool acceptButton = false;
};

bool ShownInside(const QWidget* child, const QWidget* window) {
  if (!child || !child->isVisible() || child->width() < 4 || child->height() < 4) return false;
  const QRect inWindow(child->mapTo(window, QPoint(0, 0)), child->size());
  return window->rect().contains(inWindow);
}

// Polls for the modal dialog that the command opens: an information box is
// accepted, a file dialog is looked at and cancelled, which ends the watch
// (as does the end of `context`).
void WatchFileDialogs(QObject* context, std::vector<ShownDialog>& shown, int polls = 400) {
  QTimer::singleShot(10, context, [context, &shown, polls] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) {
      if (polls > 0) WatchFileDialogs(context, shown, polls - 1);
      return;
    }
    auto* dialog = qobject_cast<QDialog*>(modal);
    QFileDialog* files = qobject_cast<QFileDialog*>(modal);
    if (!files) files = modal->findChild<QFileDialog*>();
    if (!files) {
      if (dialog) dialog->accept();
      if (polls > 0) WatchFileDialogs(context, shown, polls - 1);
      return;
    }
    ShownDialog seen;
    seen.title = modal->windowTitle();
    seen.nameField = ShownInside(files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), modal);
    seen.typeList = ShownInside(files->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")), modal);
    if (auto* box = files->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
      QPushButton* accept = box->button(files->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                                     : QDialogButtonBox::Open);
      seen.acceptButton = ShownInside(accept, modal);
    }
    shown.push_back(seen);
    if (dialog) dialog->reject();
  });
}

}  // namespace

// Every file dialog of the program as a user meets it (not answered by a
// script): the name field, the list of types where there is one, and the
// accept button are on screen.
TEST_F(CommandsTest, EveryFileDialogShowsItsNameFieldTypesAndAcceptButton) {
  RegisteredViewers().image = ktv::imageview::StandardImageViewerMaker();
  RegisteredViewers().spreadsheet = ktv::sheetview::StandardSpreadsheetViewerMaker();
  RegisteredViewers().document = ktv::docview::StandardDocumentViewerMaker();
  const struct Case {
    QString file;
    int viewer;
    const char* command;
    int typeList;  // -1: a folder dialog, with or without one
  } cases[] = {
      {Picture("a.png"), VIEWER_IMAGE, "TabFileGeneral_ButtonOpen", 1},
      {Picture("b.png"), VIEWER_IMAGE, "TabFileGeneral_ButtonSave", 1},
      {Picture("c.png"), VIEWER_IMAGE, "Key=Ctrl+S", 1},
      {File("t.txt", "some text\n"), VIEWER_TEXT, "TabFileGeneral_ButtonSave", -1},
      {File("d.rtf", "{\\rtf1\\ansi Hello\\par}"), VIEWER_DOC, "TabFileDoc_ButtonSaveAs", 1},
      {QString::fromUtf8(KTV_TEST_DATA) + QStringLiteral("/xlsx/libreoffice.xlsx"), VIEWER_SPREADSHEET,
       "dxBarLargeButtonSaveAsSpreadSheet", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    form_->OpenFileInViewer(c.file, false);
    ASSERT_EQ(form_->CurrentViewer, c.viewer);
    // Qt's own dialogs, as the program runs without a script.
    ktv::platform::SetDialogs(nullptr);
    std::vector<ShownDialog> shown;
    QObject watching;
    WatchFileDialogs(&watching, shown);
    if (QLatin1String(c.command).startsWith(QLatin1String("Key="))) {
      bool done = false;
      form_->RunTestCommands({QLatin1String(c.command)}, [&done] { done = true; });
      for (int i = 0; i < 400 && !done; ++i) QCoreApplication::processEvents();
    } else {
      Click(c.command);
    }
    Answer({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].nameField) << shown[0].title.toStdString();
    if (c.typeList >= 0) {
      EXPECT_EQ(shown[0].typeList, c.typeList != 0) << shown[0].title.toStdString();
    }
    EXPECT_TRUE(shown[0].acceptButton) << shown[0].title.toStdString();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
}

// A document of three pages as its user meets it: Ctrl+F puts the caret into
// the Find box, also where the window is too narrow for its group (the
// group's pop-up shows it), and the status bar names the page in view
// while the caret stays on the first.
TEST_F(CommandsTest, DocumentCtrlFReachesTheFindBoxAndTheStatusNamesThePageInView) {
  RegisteredViewers().document = ktv::docview::StandardDocumentViewerMaker();
  form_->OpenFileInViewer(File("three.rtf", "{\\rtf1\\ansi Page one\\page Page two\\page Page three\\par}"), false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_DOC);
  auto run = [this](const QStringList& commands) {
    bool done = false;
    form_->RunTestCommands(commands, [&done] { done = true; });
    for (int i = 0; i < 400 && !done; ++i) QCoreApplication::processEvents();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    return done;
  };
  for (const int width : {1280, 640}) {
    SCOPED_TRACE(width);
    form_->resize(width, 760);
    form_->activateWindow();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(run({QStringLiteral("Key=Ctrl+F")}));
    auto* box = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(box, nullptr) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    EXPECT_EQ(box->placeholderText(), "Find");
    EXPECT_TRUE(box->isVisible());
    // Open in the tab where there is room, in the folded group's pop-up where there is not.
    EXPECT_EQ(box->window() == form_.get(), width == 1280);
    if (QWidget* popup = box->window(); popup != form_.get()) popup->close();
  }
  form_->resize(1280, 760);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  auto* control = form_->findChild<richedit::view::RichEditControl*>();
  ASSERT_NE(control, nullptr);
  control->verticalScrollBar()->setValue(control->verticalScrollBar()->maximum());
  EXPECT_EQ(control->CaretPosition(), 0);
  ASSERT_TRUE(run({}));
  form_->UpdateStatusBar();
  EXPECT_TRUE(form_->StatusBar->PanelText(0).startsWith("Page 3 of 3")) << form_->StatusBar->PanelText(0).toStdString();
}

// The information shown before a workbook's Save As, as its user sees it:
// the check box's whole label shows inside the dialog.
TEST_F(CommandsTest, SaveInfoShowsTheWholeCheckBoxLabel) {
  RegisteredViewers().spreadsheet = ktv::sheetview::StandardSpreadsheetViewerMaker();
  form_->OpenFileInViewer(QString::fromUtf8(KTV_TEST_DATA) + QStringLiteral("/xlsx/libreoffice.xlsx"), false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_SPREADSHEET);
  ktv::platform::SetDialogs(nullptr);
  QString seen;
  QObject watching;
  std::function<void(int)> watch = [&](int polls) {
    QTimer::singleShot(10, &watching, [&, polls] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* files = qobject_cast<QFileDialog*>(modal)) {
        files->reject();
        return;
      }
      auto* box = modal ? modal->findChild<QCheckBox*>(QStringLiteral("CheckDoNotDisplay")) : nullptr;
      if (!box) {
        if (polls > 0) watch(polls - 1);
        return;
      }
      seen = box->text();
      EXPECT_TRUE(ShownInside(box, modal));
      EXPECT_GE(box->width(), box->sizeHint().width()) << box->text().toStdString();
      static_cast<QDialog*>(modal)->accept();
      if (polls > 0) watch(polls - 1);
    });
  };
  watch(400);
  Click("dxBarLargeButtonSaveAsSpreadSheet");
  Answer({});
  EXPECT_EQ(seen, " In the future, do not display this message.");
}

// The image save dialog as its user answers it: a name typed into its name
// field and its Save button pressed write the image under that name.
TEST_F(CommandsTest, ImageSaveDialogWritesTheNameTyped) {
  RegisteredViewers().image = ktv::imageview::StandardImageViewerMaker();
  form_->OpenFileInViewer(Picture("a.png"), false);
  ASSERT_EQ(form_->CurrentViewer, VIEWER_IMAGE);
  ktv::platform::SetDialogs(nullptr);
  const QString out = dir_.filePath("typed.png");
  QString asked;
  QObject watching;
  std::function<void(int)> watch = [&](int polls) {
    QTimer::singleShot(10, &watching, [&, polls] {
      QWidget* modal = QApplication::activeModalWidget();
      auto* files = modal ? modal->findChild<QFileDialog*>() : nullptr;
      if (!files) {
        if (polls > 0) watch(polls - 1);
        return;
      }
      auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      auto* buttons = files->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
      ASSERT_TRUE(name && buttons);
      // As a user, once the folder's files are listed (the proposed file is
      // selected then); a question the press raises (none is expected) is
      // answered No, and the dialog cancelled.
      QTimer::singleShot(500, &watching, [&asked, &watching, files, name, buttons] {
        QTimer::singleShot(1000, &watching, [&asked, files] {
          if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = box->text();
            box->reject();
            files->reject();
          }
        });
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("typed.png"));
        buttons->button(QDialogButtonBox::Save)->click();
      });
    });
  };
  watch(400);
  Click("TabFileGeneral_ButtonSave");
  Answer({});
  EXPECT_EQ(QImage(out).size(), QSize(64, 48));
  EXPECT_EQ(asked, QString());
}
