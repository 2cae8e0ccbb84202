// The extract dialog on its own (no main window, as the "-extract" command
// shows it): destination rules, options into model and preferences, and the
// command's run through the real windows.
#include "core/Configuration.h"
#include "archive/ArchiveServices.h"
#include "archive/CommandExtract.h"
#include "archive/KXArchive.h"
#include "archive/ui/ArchiveDialogs.h"
#include "archive/ui/ArchiveWindows.h"
#include "archive/ui/FormExtract.h"
#include "platform/system/Dialogs.h"
#include "platform/system/Process.h"

#include "archive/ArchiveTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace archive_test;

namespace {

// Works on the shared FormExtract and a model owned by the fixture. The tests fill in the controls
// and call the button's handler directly, or run the whole command, and then read the outcome from
// the model, the preferences and the recorded folders.
class ExtractDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
    ASSERT_TRUE(dir_.isValid());
    qputenv("KTV_REGISTRY_DIR", dir_.filePath("registry").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
    CreateConfiguration();
    InstallArchiveWindows();
    previous_ = ktv::platform::SetDialogs(std::make_unique<ktv::platform::ScriptedDialogs>(QStringList{}));
    ktv::platform::SetShellOpenHandler([this](const QString& target) { opened_ << target; });
    src_ = dir_.filePath("src");
    WriteFile(src_ + "/top.txt", "top");
    WriteFile(src_ + "/d/inner.doc", "inner");
    archive_ = dir_.filePath("a.zip");
    ASSERT_EQ(RunTool("7z", {"a", "-bd", "-tzip", archive_, "."}, src_), 0);
    model_.setArchiveName(archive_);
    EnsureFormExtract();
    // The dialog only points to the fixture's model. TearDown destroys the dialog first, while the
    // model still exists.
    FormExtract->archive = &model_;
  }
  void TearDown() override {
    DestroyFormExtract();
    DestroyArchiveDialogs();
    ktv::platform::SetShellOpenHandler({});
    if (previous_) ktv::platform::SetDialogs(std::move(previous_));
  }
  // The returned object belongs to the platform layer and lasts until the next call or TearDown.
  ktv::platform::ScriptedDialogs& Answer(const QStringList& answers) {
    auto dialogs = std::make_unique<ktv::platform::ScriptedDialogs>(answers);
    auto* raw = dialogs.get();
    ktv::platform::SetDialogs(std::move(dialogs));
    return *raw;
  }

  QTemporaryDir dir_;
  QString src_;
  QString archive_;
  KXArchive model_;
  QStringList opened_;
  std::unique_ptr<ktv::platform::Dialogs> previous_;
};

// The default destination shows selected in the tree, opened down to it,
// also though the folders load one level at a time.
TEST_F(ExtractDialogTest, TheTreeShowsTheSelectedFolder) {
  // The path is made absolute and has no closing slash, so that it can be compared with the path
  // the tree's model reports.
  const QString deep = QDir(dir_.filePath("one/two/three")).absolutePath();
  QDir().mkpath(deep);
  FormExtract->SetSelectedFolder(deep + "/");  // before the dialog shows, as GetExtractOptions does
  FormExtract->show();
  QElapsedTimer clock;
  clock.start();
  // Three things must hold: the current item is the folder, every folder above it is expanded, and
  // at least part of its row lies in the visible area.
  const auto shown = [&] {
    const QModelIndex current = FormExtract->ShellTree->currentIndex();
    if (!current.isValid() || current.data(QFileSystemModel::FilePathRole).toString() != deep) return false;
    for (QModelIndex up = current.parent(); up.isValid(); up = up.parent())
      if (!FormExtract->ShellTree->isExpanded(up)) return false;
    return FormExtract->ShellTree->viewport()->rect().intersects(FormExtract->ShellTree->visualRect(current));
  };
  while (!shown() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // Evaluated once more, because the loop also ends after ten seconds without success.
  EXPECT_TRUE(shown());
  FormExtract->hide();
}

TEST_F(ExtractDialogTest, DestinationFromTheFolderBoxOrTheTree) {
  const QString tree = dir_.filePath("tree");
  QDir().mkpath(tree);
  // An empty box takes the tree's folder, a relative text goes below it ("sub" gives tree/sub/),
  // and an absolute path replaces it. With an empty box and a missing tree folder the dialog
  // refuses.
  struct Case {
    const char* typed;
    QString treeFolder;
    QString expected;  // empty: refused with a warning
  } cases[] = {
      {"", tree, tree + "/"},
      {"sub", tree, tree + "/sub/"},
      {"/elsewhere/x", tree, "/elsewhere/x/"},
      {"", dir_.filePath("missing"), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A known value that shows whether the model was touched. It reads back as "/before/", since
    // the closing slash is added.
    model_.setExtractDir("/before");
    auto& dialogs = Answer({});
    FormExtract->SetSelectedFolder(c.treeFolder);
    FormExtract->ComboFolder->setEditText(QString::fromLatin1(c.typed));
    // The value -1 marks the dialog as not accepted. Accepting sets 0, and a refusal has to leave
    // it alone.
    FormExtract->result = -1;
    FormExtract->ButtonExtractClick();
    if (c.expected.isEmpty()) {
      EXPECT_EQ(FormExtract->result, -1);
      EXPECT_EQ(model_.getExtractDir(), "/before/");
      ASSERT_EQ(dialogs.Asked().size(), 1);
      EXPECT_TRUE(dialogs.Asked()[0].endsWith("| Select a folder before extracting"));
    } else {
      EXPECT_EQ(FormExtract->result, 0);
      EXPECT_EQ(model_.getExtractDir(), c.expected);
    }
  }
}

TEST_F(ExtractDialogTest, ChoicesGoIntoTheModelAndThePreferences) {
  FormExtract->SetSelectedFolder(dir_.path());
  FormExtract->ComboFolder->setEditText(dir_.filePath("o"));
  FormExtract->CheckCreateFolders->setChecked(false);
  FormExtract->CheckExploreDest->setChecked(false);
  // The same constant serves as the box's index, the model's mode and the stored preference, so
  // the box's entries must stay in the order of these constants.
  FormExtract->ComboOverwrite->setCurrentIndex(kOverwriteNever);
  FormExtract->EditFiles->setText("*.doc");
  // Nothing clicked this button: entering a pattern has switched the choice to it.
  EXPECT_TRUE(FormExtract->RadioFiles->isChecked());
  EXPECT_FALSE(FormExtract->RadioAllFiles->isChecked());
  FormExtract->ButtonExtractClick();
  EXPECT_EQ(model_.fileSpecs(), QStringList{"*.doc"});
  EXPECT_FALSE(model_.getCreateOriginalFolders());
  EXPECT_EQ(model_.getExtractMode(), kOverwriteNever);
  EXPECT_FALSE(cfg->Pref.ExtractCreateOriginalFolders);
  EXPECT_FALSE(cfg->Pref.ExtractExploreDestinationFolder);
  EXPECT_EQ(cfg->Pref.ExtractComboOverwrite, kOverwriteNever);
}

TEST_F(ExtractDialogTest, CommandAsksForTheFolderAndExtractsEverything) {
  const QString out = dir_.filePath("cmd");
  WindowCommandExtractUi ui;
  EnsureFormExtract();
  FormExtract->CheckExploreDest->setChecked(false);  // the command opens the folder all the same
  auto& dialogs = Answer({"folder:" + out});
  EXPECT_EQ(CommandExtract(archive_, "./?", ui), 0);
  EXPECT_EQ(dialogs.Asked(), QStringList{"KTV-DIALOG FormExtract"});
  // Without an archive window there are no selected rows and no tree folder, so both choices are
  // disabled and everything is extracted.
  EXPECT_FALSE(FormExtract->RadioSelected->isEnabled());
  EXPECT_FALSE(FormExtract->RadioSelectedFolder->isEnabled());
  EXPECT_TRUE(FormExtract->RadioAllFiles->isChecked());
  EXPECT_EQ(ReadFile(out + "/top.txt"), "top");
  EXPECT_EQ(ReadFile(out + "/d/inner.doc"), "inner");
  EXPECT_EQ(opened_, QStringList{out + "/"});
  EXPECT_FALSE(FormProgress->isShown);
  EXPECT_FALSE(ui.IsBusy());

  Answer({"cancel"});
  // Cancelling the dialog gives -1, as opposed to 0 after a finished extraction.
  EXPECT_EQ(CommandExtract(archive_, "./?", ui), -1);

  // While the progress window is up, a second command is refused.
  FormProgress->ShowModeless();
  EXPECT_TRUE(ui.IsBusy());
  FormProgress->close();  // the user cannot close it
  EXPECT_TRUE(FormProgress->isShown);
  // Unlike close, this does hide the window, and the command is free again.
  FormProgress->CloseByCaller();
  EXPECT_FALSE(ui.IsBusy());
}

}  // namespace
