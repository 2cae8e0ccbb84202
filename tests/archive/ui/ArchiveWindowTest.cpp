// The archive window in a real main window, offscreen: listing, tree,
// sorting, filter, type-ahead, status texts, extraction with the dialogs'
// scripted answers, cancel, and the hand-over to the next archive.
#include "core/Configuration.h"
#include "app/shell/FormMain.h"
#include "archive/ArchiveServices.h"
#include "archive/Wildcard.h"
#include "archive/ui/ArchiveDialogs.h"
#include "archive/ui/ArchiveWindows.h"
#include "archive/ui/FormArchive.h"
#include "archive/ui/FormExtract.h"
#include "platform/system/Dialogs.h"
#include "platform/system/Process.h"

#include "archive/ArchiveTestSupport.h"
#include "components/ribbon/Ribbon.h"
#include "components/ribbon/StatusBar.h"

#include <QApplication>
#include <QCollator>
#include <QCoreApplication>
#include <QEventLoop>
#include <QToolButton>
#include <QComboBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace archive_test;

// Google Test finds this overload through the argument type, and QString lives in the global
// namespace, so it must stand here and not in the unnamed namespace below. It also prints the
// elements of a QStringList, which keeps failed list comparisons readable.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
using ktv::shell::FormMain;

namespace {

// Each test gets a new fixture object, and so its own temporary folder, configuration, main window
// and six-member archive. The viewer list, the dialogs, the shell handler and the forms are shared
// by the whole process, so what SetUp installs there TearDown has to take back.
class ArchiveWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once and the test body does not run, but TearDown still does. It must
    // therefore cope with a fixture that was never filled.
    if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
    ASSERT_TRUE(dir_.isValid());
    // The environment is redirected before CreateConfiguration and the main window run, so what
    // they look up through these variables lies in the test's own folder. Set later, it could come
    // too late for values read at start.
    qputenv("KTV_REGISTRY_DIR", dir_.filePath("registry").toUtf8());
    qputenv("TMPDIR", dir_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
    qunsetenv("KTV_STATE_FILE");
    qunsetenv("KTV_QUIT_WHEN_IDLE");
    CreateConfiguration();
    // Starts from an empty list, so that nothing an earlier test registered takes part in choosing
    // a viewer.
    ktv::viewers::RegisteredViewers() = {};
    InstallArchiveWindows();
    // With an empty answer list no test waits for a user. SetDialogs hands back the dialogs used
    // until now, which are kept for TearDown.
    previousDialogs_ = ktv::platform::SetDialogs(std::make_unique<ktv::platform::ScriptedDialogs>(QStringList{}));
    // Opening a folder is only recorded, so no file manager starts. The handler holds this
    // fixture's address and must be removed before the fixture is destroyed.
    ktv::platform::SetShellOpenHandler([this](const QString& target) { opened_ << target; });
    ktv::shell::EnsureFormMain();
    FormMain->show();
    QCoreApplication::processEvents();

    src_ = dir_.filePath("src");
    // The sizes 5, 300, 20, 5000, 1 and 70 all differ, so sorting by size has one right order.
    // "Bravo.doc" and "z.TXT" are there to show that sorting and filtering ignore case.
    WriteFile(src_ + "/alpha.txt", "alpha");
    WriteFile(src_ + "/beta.txt", QByteArray(300, 'b'));
    WriteFile(src_ + "/Bravo.doc", QByteArray(20, 'B'));
    WriteFile(src_ + "/a/x.txt", QByteArray(5000, 'x'));
    WriteFile(src_ + "/a/b/y.doc", "y");
    WriteFile(src_ + "/c/z.TXT", QByteArray(70, 'z'));
    zip_ = Make("tree.zip", src_);
  }

  void TearDown() override {
    delete FormMain;
    DestroyArchiveDialogs();
    DestroyFormExtract();
    ktv::viewers::RegisteredViewers() = {};
    // Drops the lambda that points to this fixture; a later call would reach a destroyed object.
    ktv::platform::SetShellOpenHandler({});
    // Null when SetUp ended before it installed the scripted dialogs, for example after a skip.
    if (previousDialogs_) ktv::platform::SetDialogs(std::move(previousDialogs_));
  }

  QString Make(const QString& name, const QString& folder, const QStringList& options = {}) {
    const QString archive = dir_.filePath(name);
    // The "a" command of 7z adds to an archive that exists already, so a leftover file would mix
    // old members with the new ones.
    QFile::remove(archive);
    // 7z runs inside the folder and packs ".", which makes the member names relative to it:
    // src/a/x.txt becomes a/x.txt. A failure is only noted here, and the caller still gets the
    // path.
    EXPECT_EQ(RunTool("7z", QStringList{"a", "-bd", "-y", "-tzip"} + options + QStringList{archive, "."}, folder), 0);
    return archive;
  }

  // Installs a new set of scripted answers and returns it, so that the test can see which dialogs
  // were asked for. The platform layer owns the object: the reference ends with the next call of
  // Answer or with TearDown.
  ktv::platform::ScriptedDialogs& Answer(const QStringList& answers) {
    auto dialogs = std::make_unique<ktv::platform::ScriptedDialogs>(answers);
    auto* raw = dialogs.get();
    ktv::platform::SetDialogs(std::move(dialogs));
    return *raw;
  }

  // Runs the pending events after opening, so that work posted by the window is done before a test
  // looks at it. The result can be null, which is why the tests assert on it before use.
  TFormArchive* Open(const QString& archive) {
    FormMain->OpenFileInViewer(archive, false);
    QCoreApplication::processEvents();
    return CurrentArchiveWindow();
  }

  // Reads the cells through the model in row order, so the result shows sorting and filter
  // together. The column is a position, not a kind: column 0 holds the file names only while the
  // configured column order puts them first.
  static QStringList Rows(TFormArchive* form, int column = 0) {
    QStringList rows;
    for (int r = 0; r < form->listModel->rowCount(); ++r)
      rows << form->listModel->index(r, column).data().toString();
    return rows;
  }

  // The tree's node texts in display order, indented by level.
  static QStringList TreeNodes(TFormArchive* form) {
    QStringList nodes;
    // A std::function is used because the walk calls itself. Each level adds one leading space, so
    // "b" inside "a" inside the archive node comes out as "  b".
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* node, int level) {
      nodes << QString(level, ' ') + node->text(0);
      for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), level + 1);
    };
    for (int i = 0; i < form->ZipTree->topLevelItemCount(); ++i) walk(form->ZipTree->topLevelItem(i), 0);
    return nodes;
  }

  // The search has to be recursive, as the folders hang below the archive's node and a plain
  // search sees top-level items only. Of several nodes with the same text the first is returned,
  // and null if there is none.
  static QTreeWidgetItem* Node(TFormArchive* form, const QString& text) {
    const auto found = form->ZipTree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
  }

  // Replaces the selection with the named rows; an empty list just clears it. Rows are looked up
  // by name, so the sort order does not matter. A missing name fails the test, but the assertion
  // leaves only this helper and the calling test goes on.
  static void SelectRows(TFormArchive* form, const QStringList& names) {
    form->NewFileList->clearSelection();
    const QStringList rows = Rows(form);
    for (const QString& name : names) {
      const int r = rows.indexOf(name);
      ASSERT_GE(r, 0) << name.toStdString();
      form->NewFileList->selectionModel()->select(form->listModel->index(r, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  static QString Status() { return FormMain->StatusBar->PanelText(0); }

  // sendEvent delivers the key before it returns and does not take ownership, so the event can
  // live on the stack. The target gets it whether or not it has the focus.
  static void Type(QWidget* target, int key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
  }

  // Hidden files are included so that left-over part files, whose names begin with a dot, are
  // seen. The sort goes by character code, which puts capitals first: "Bravo.doc" comes before
  // "alpha.txt".
  static QStringList FilesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
  }

  QTemporaryDir dir_;
  QString src_;
  QString zip_;
  QStringList opened_;
  std::unique_ptr<ktv::platform::Dialogs> previousDialogs_;
};

TEST_F(ArchiveWindowTest, OpeningShowsTreeMembersAndStatus) {
  TFormArchive* form = Open(zip_);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(FormMain->CurrentViewer, VIEWER_7ZIP);
  EXPECT_EQ(FormMain->Ribbon()->ActiveTab()->objectName(), "dxRibbonTabHomeArchive");
  // "<root>" stands for the members outside any folder and "<tree.zip>" for the whole archive. The
  // leading spaces are the levels added by TreeNodes.
  EXPECT_EQ(TreeNodes(form), (QStringList{"<tree.zip>", " <root>", " a", "  b", " c"}));
  EXPECT_TRUE(form->ButtonTree->isChecked());
  EXPECT_FALSE(form->ZipTree->isHidden());
  EXPECT_EQ(form->ZipTree->currentItem()->text(0), "<tree.zip>");
  // All members, names ascending ignoring case; the default six columns.
  EXPECT_EQ(Rows(form), (QStringList{"alpha.txt", "beta.txt", "Bravo.doc", "x.txt", "y.doc", "z.TXT"}));
  QStringList captions;
  for (int c = 0; c < form->listModel->columnCount(); ++c)
    captions << form->listModel->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  EXPECT_EQ(captions, (QStringList{"Filename", "Modified", "Size", "Packed", "Ratio", "Path"}));
  EXPECT_EQ(form->listModel->index(3, 2).data().toString(), "5000");
  // Paths show the system's separator.
  EXPECT_EQ(form->listModel->index(3, 5).data().toString(), "a/");
  EXPECT_EQ(form->listModel->index(4, 5).data().toString(), "a/b/");
  // The dates are not cut off: the Modified column fits its texts.
  const QFontMetrics metrics(form->NewFileList->font());
  EXPECT_GT(form->NewFileList->columnWidth(1), metrics.horizontalAdvance(form->listModel->index(0, 1).data().toString()));
  EXPECT_EQ(Status(), "6 files");

  // The three rows are not adjacent, and with a selection the panel counts the chosen rows instead
  // of the six listed.
  SelectRows(form, {"alpha.txt", "x.txt", "z.TXT"});
  EXPECT_EQ(Status(), "3 selected");
}

TEST_F(ArchiveWindowTest, EveryColumnKindHasItsCaptionAlignmentAndText) {
  // Has to be set before the window opens. The kinds run backwards, so column c shows kind 9 - c:
  // column 0 is kind 9 "Encrypted" and column 9 is kind 0 "Filename".
  cfg->archiveColumns = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  TFormArchive* form = Open(zip_);
  ASSERT_NE(form, nullptr);
  // Folder "a" holds a single member directly, so row 0 and getEntry(0) are both x.txt and the
  // expected CRC can be taken from the entry.
  form->ZipTree->setCurrentItem(Node(form, "a"));
  ASSERT_EQ(Rows(form, 9), QStringList{"x.txt"});
  int icon = -1;
  QString typeName;
  // The type name is asked from the main window, as it need not be the same on every system.
  FormMain->GetFileTypeInfo(".txt", icon, typeName);
  struct Case {
    const char* caption;
    bool right;
    QString text;  // empty: any non-empty text
  } cases[] = {
      {"Encrypted", false, "Unencrypted"},
      {"CRC", true, QString("%1").arg(form->kxarc()->getEntry(0)->crc, 8, 16, QChar('0')).toUpper()},
      {"Method", false, {}},
      {"Type", false, typeName},
      {"Path", false, "a/"},
      {"Ratio", true, {}},
      {"Packed", true, {}},
      {"Size", true, "5000"},
      {"Modified", false, {}},
      {"Filename", false, "x.txt"},
  };
  for (int c = 0; c < 10; ++c) {
    SCOPED_TRACE(cases[c].caption);
    EXPECT_EQ(form->listModel->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), cases[c].caption);
    const QModelIndex cell = form->listModel->index(0, c);
    EXPECT_EQ((cell.data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight) != 0, cases[c].right);
    if (cases[c].text.isEmpty()) { EXPECT_FALSE(cell.data().toString().isEmpty()); }
    else EXPECT_EQ(cell.data().toString(), cases[c].text);
    // The icon belongs to the first column, whichever kind is shown there, and not to the file
    // name: here "Encrypted" has it.
    EXPECT_EQ(cell.data(Qt::DecorationRole).isNull(), c != 0);
  }
  EXPECT_EQ(form->NewFileList->columnWidth(0), 71);  // the width of kind 9
}

TEST_F(ArchiveWindowTest, TreeNodesShowTheirFolder) {
  TFormArchive* form = Open(zip_);
  ASSERT_NE(form, nullptr);
  struct Case {
    const char* node;
    QStringList rows;
  } cases[] = {
      {"<root>", {"alpha.txt", "beta.txt", "Bravo.doc"}},
      {"a", {"x.txt"}},
      {"b", {"y.doc"}},
      {"<tree.zip>", {"alpha.txt", "beta.txt", "Bravo.doc", "x.txt", "y.doc", "z.TXT"}},
  };
  // The order of the cases matters. The window opens on "<tree.zip>", so this node comes last,
  // where choosing it is a real change, and the check after the loop needs it to be current.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    form->ZipTree->setCurrentItem(Node(form, c.node));
    EXPECT_EQ(Rows(form), c.rows);
    EXPECT_EQ(Status(), QString("%1 files").arg(c.rows.size()));
  }
  bool root = false, top = false;
  QString path;
  form->getNodePath(Node(form, "b"), path, root, top);
  // Node paths use backslashes and end with one, whereas the Path column shows the system's
  // separator.
  EXPECT_EQ(path, "a\\b\\");
  EXPECT_FALSE(root || top);

  // Selecting the folder shown already ignores a changed filter text.
  form->ComboFilter->setEditText("*.doc");
  // This node is current since the end of the loop, so nothing moves. Had the new text been
  // applied, only the two .doc members would be left.
  form->ZipTree->setCurrentItem(Node(form, "<tree.zip>"));
  EXPECT_EQ(Rows(form).size(), 6);
}

TEST_F(ArchiveWindowTest, HeaderClicksSortEachColumnAndReverse) {
  TFormArchive* form = Open(zip_);
  ASSERT_NE(form, nullptr);
  const QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  using Compare = std::function<int(const ArchiveEntry&, const ArchiveEntry&)>;
  // Builds a three-way comparison from a key, using nothing but "<". With sizes 5 and 300 it gives
  // -1, the other way round 1, and 0 for equal keys.
  auto by = [](auto key) -> Compare {
    return [key](const ArchiveEntry& a, const ArchiveEntry& b) { return key(a) < key(b) ? -1 : (key(b) < key(a) ? 1 : 0); };
  };
  struct Case {
    const char* caption;
    Compare compare;
  } cases[] = {
      {"Filename", by([](const ArchiveEntry& e) { return UpperAscii(NamePart(e.fullName)); })},
      {"Modified", by([](const ArchiveEntry& e) { return e.modified; })},
      {"Size", by([](const ArchiveEntry& e) { return e.size; })},
      {"Packed", by([](const ArchiveEntry& e) { return e.packedSize; })},
      {"Ratio", by([](const ArchiveEntry& e) { return e.ratio; })},
      {"Path", [&](const ArchiveEntry& a, const ArchiveEntry& b) { return collator.compare(a.path, b.path); }},
  };
  for (int column = 0; column < 6; ++column) {
    const Case& c = cases[column];
    SCOPED_TRACE(c.caption);
    // The second click is there to reverse the column. The direction is read from the model after
    // each click and not assumed, because the first click may land on a column that is sorted
    // already.
    for (int click = 0; click < 2; ++click) {
      SelectRows(form, {"alpha.txt"});
      // Emits the header's signal directly, so no mouse position or visible header is needed.
      form->NewFileList->header()->sectionClicked(column);
      EXPECT_EQ(form->SelectedCount(), 0);  // every click drops the selection
      const bool descending = form->kxarc()->isSortDescending();
      for (int r = 1; r < form->listModel->rowCount(); ++r) {
        const int order = c.compare(*form->kxarc()->getEntry(r - 1), *form->kxarc()->getEntry(r));
        // Neighbours with equal keys pass in both directions, as members may share a date or a
        // ratio.
        EXPECT_TRUE(descending ? order >= 0 : order <= 0) << "row " << r;
      }
      EXPECT_EQ(Rows(form).size(), 6);
    }
  }
  // Size descending after an odd number of clicks on it.
  form->NewFileList->header()->sectionClicked(2);
  ASSERT_TRUE(form->kxarc()->isSortDescending());
  // The sizes are compared as numbers. As texts, "70" would stand before "5000" in descending
  // order.
  EXPECT_EQ(Rows(form, 2), (QStringList{"5000", "300", "70", "20", "5", "1"}));
}

TEST_F(ArchiveWindowTest, FilterAppliesAtEnterOrRefresh) {
  TFormArchive* form = Open(zip_);
  ASSERT_NE(form, nullptr);
  // Keys go where the window system sends them: the focus widget, which for
  // an editable combo box is the box itself.
  form->ComboFilter->lineEdit()->setFocus();
  QWidget* edit = QApplication::focusWidget();
  ASSERT_NE(edit, nullptr);
  form->ComboFilter->setEditText("");
  // The key code is 0 and only the text is filled in, which is what the line edit inserts.
  for (const QChar c : QStringLiteral("*.txt")) Type(edit, 0, c);
  EXPECT_EQ(form->ComboFilter->currentText(), "*.txt");
  EXPECT_EQ(Rows(form).size(), 6);  // typing alone changes nothing
  Type(edit, Qt::Key_Return);
  // "z.TXT" matches "*.txt", so the filter ignores case, and it reaches members inside folders
  // while the whole archive is shown.
  EXPECT_EQ(Rows(form), (QStringList{"alpha.txt", "beta.txt", "x.txt", "z.TXT"}));
  EXPECT_EQ(Status(), "4 files");

  form->ZipTree->setCurrentItem(Node(form, "a"));
  EXPECT_EQ(Rows(form), QStringList{"x.txt"});

  // An empty box and the refresh button give "*.*" without a rebuild.
  form->ComboFilter->setEditText("");
  form->ButtonRefreshFiles->click();
  EXPECT_EQ(form->ComboFilter->currentText(), "*.*");
  EXPECT_EQ(Rows(form), QStringList{"x.txt"});
  form->ButtonRefreshFiles->click();
  EXPECT_EQ(Rows(form), QStringList{"x.txt"});
}

TEST_F(ArchiveWindowTest, TypeAheadFindsNamesAndEndsAfterThePause) {
  TFormArchive* form = Open(zip_);
  ASSERT_NE(form, nullptr);
  form->ZipTree->setCurrentItem(Node(form, "<root>"));
  ASSERT_EQ(Rows(form), (QStringList{"alpha.txt", "beta.txt", "Bravo.doc"}));
  // Gives the name of the one selected row. With none or several it returns a text no member has,
  // so that the failure message tells the count.
  auto selected = [&] {
    const std::vector<int> rows = form->SelectedRows();
    return rows.size() == 1 ? Rows(form)[rows[0]] : QString("(%1 selected)").arg(rows.size());
  };
  auto type = [&](const char* text) { Type(form->NewFileList, 0, QString::fromLatin1(text)); };
  // "b" picks the first name that begins with it, beta.txt. The "r" typed next extends the prefix
  // to "br", which only Bravo.doc has; taken alone, "r" would match nothing.
  type("b");
  EXPECT_EQ(selected(), "beta.txt");
  type("r");
  EXPECT_EQ(selected(), "Bravo.doc");
  EXPECT_TRUE(form->SearchTimer.isActive());
  EXPECT_EQ(form->SearchTimer.interval(), 800);
  QElapsedTimer waited;
  waited.start();
  while (form->SearchTimer.isActive() && waited.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // The limit lies 100 ms below the timer's interval, because the clock is started a little after
  // the key and timers are not exact. The 3000 ms in the loop keep a timer that never ends from
  // hanging the test.
  EXPECT_GE(waited.elapsed(), 700);
  EXPECT_TRUE(form->typeAheadPrefix.isEmpty());
  type("a");
  EXPECT_EQ(selected(), "alpha.txt");
  // Ends the prefix "a" by calling the timer's handler instead of waiting. Otherwise the next key
  // would make it "ab".
  form->SearchTimerTimer();
  type("b");
  // The prefix is now "bb", which no name begins with, and the selection stays on beta.txt.
  type("b");
  EXPECT_EQ(selected(), "beta.txt");
}

TEST_F(ArchiveWindowTest, ExtractingSelectedMembersWritesExactlyThose) {
  TFormArchive* form = Open(zip_);
  ASSERT_NE(form, nullptr);
  SelectRows(form, {"x.txt", "y.doc"});
  const QString out = dir_.filePath("out");
  auto& dialogs = Answer({"folder:" + out});
  FormMain->Item("TabHomeArchive_ButtonExtract")->Click();
  EXPECT_EQ(dialogs.Asked(), QStringList{"KTV-DIALOG FormExtract"});
  EXPECT_TRUE(FormExtract->RadioSelected->isChecked());
  // The members keep their folders below the destination, and the other four are not written.
  EXPECT_EQ(FilesBelow(out), (QStringList{"a/b/y.doc", "a/x.txt"}));
  EXPECT_EQ(ReadFile(out + "/a/x.txt"), QByteArray(5000, 'x'));
  EXPECT_EQ(Status(), "Extracted 2, bad password 0");
  // The destination is opened once, when the extraction is over, and is passed with a closing
  // slash.
  EXPECT_EQ(opened_, QStringList{out + "/"});
  EXPECT_TRUE(FormMain->isEnabled());
  EXPECT_FALSE(FormProgress->isShown);
  EXPECT_EQ(cfg->Pref.ExtractMRUList.value(0), out + "/");

  // Every row selected while no filter hides an entry: the whole archive.
  form->SelectAllFiles();
  // This replaces the scripted dialogs, so the reference obtained above must not be used from here
  // on.
  Answer({"folder:" + dir_.filePath("all")});
  form->ActionsExtract();
  EXPECT_EQ(form->kxarc()->fileSpecs(), QStringList{"*.*"});
  EXPECT_EQ(FilesBelow(dir_.filePath("all")).size(), 6);
}

TEST_F(ArchiveWindowTest, ExtractPresetsFollowTheWindowAndCancelChangesNothing) {
  TFormArchive* form = Open(zip_);
  ASSERT_NE(form, nullptr);
  // The cases show which preset wins. Selected rows come first, even with a folder chosen in the
  // tree; without rows the tree's folder is used; with the tree hidden everything is extracted.
  struct Case {
    const char* node;  // selected tree node
    bool treeShown;
    QStringList rows;  // selected rows
    const char* checked;
  } cases[] = {
      {"a", true, {"x.txt"}, "RadioSelected"},
      {"a", true, {}, "RadioSelectedFolder"},
      {"a", false, {}, "RadioAllFiles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checked);
    // A click toggles the button, so it is made only when the state differs from the one the case
    // needs.
    if (c.treeShown != form->ButtonTree->isChecked()) form->ButtonTree->click();
    if (c.treeShown) form->ZipTree->setCurrentItem(Node(form, c.node));
    SelectRows(form, c.rows);
    // The marker is written after the rows are selected, since selecting rows updates this panel
    // as well. If it is still there after the cancel, the extraction left the panel alone.
    FormMain->StatusBar->SetPanelText(0, "before");
    auto& dialogs = Answer({"cancel"});
    form->ActionsExtract();
    EXPECT_EQ(dialogs.Asked(), QStringList{"KTV-DIALOG FormExtract"});
    EXPECT_TRUE(FormExtract->findChild<QRadioButton*>(c.checked)->isChecked());
    EXPECT_EQ(Status(), "before");
    // The progress window may not have been created yet, as a cancelled dialog never gets that
    // far.
    EXPECT_TRUE(FormProgress == nullptr || !FormProgress->isShown);
  }
  EXPECT_TRUE(opened_.isEmpty());
}

TEST_F(ArchiveWindowTest, ExtractingTheRootNodeGivesTheRootMembers) {
  TFormArchive* form = Open(zip_);
  ASSERT_NE(form, nullptr);
  form->ZipTree->setCurrentItem(Node(form, "<root>"));
  // Selected rows would preset the dialog to "RadioSelected" instead of the folder.
  form->NewFileList->clearSelection();
  const QString out = dir_.filePath("root");
  Answer({"folder:" + out});
  form->ActionsExtract();
  EXPECT_TRUE(FormExtract->RadioSelectedFolder->isChecked());
  EXPECT_EQ(FilesBelow(out), (QStringList{"Bravo.doc", "alpha.txt", "beta.txt"}));
}

TEST_F(ArchiveWindowTest, OverwriteAnswersDoWhatTheySay) {
  TFormArchive* form = Open(zip_);
  ASSERT_NE(form, nullptr);
  // The two root .txt members in extraction (listing) order.
  QStringList order;
  // The scripted answers are used up in the order of the questions, which is the order of the
  // entries in the archive. The expected results are tied to that order and not to the names.
  for (const ArchiveEntry& e : form->kxarc()->allEntries())
    if (e.fullName == "alpha.txt" || e.fullName == "beta.txt") order << e.fullName;
  ASSERT_EQ(order.size(), 2);
  const QByteArray fresh[] = {ReadFile(src_ + '/' + order[0]), ReadFile(src_ + '/' + order[1])};
  // replaced[i] belongs to order[i]. With "yes", "no" the first file is overwritten and the second
  // stays "old" after two questions; "yestoall" and "notoall" settle both files with a single
  // question.
  struct Case {
    QStringList answers;
    int questions;
    bool replaced[2];
  } cases[] = {
      {{"yes", "no"}, 2, {true, false}},
      {{"no", "yes"}, 2, {false, true}},
      {{"yestoall"}, 1, {true, true}},
      {{"notoall"}, 1, {false, false}},
      {{}, 2, {false, false}},  // Escape or no answer: skip, and ask again
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers.join(',').toStdString());
    // Each case gets its own folder, as the one before may have replaced the old files.
    const QString out = dir_.filePath(QString("ow%1").arg(n++));
    WriteFile(out + '/' + order[0], "old");
    WriteFile(out + '/' + order[1], "old");
    // Bravo.doc is not in the destination yet, so it raises no question and has to be written
    // whatever the answers are.
    SelectRows(form, {"alpha.txt", "beta.txt", "Bravo.doc"});
    auto& dialogs = Answer(QStringList{"folder:" + out} + c.answers);
    form->ActionsExtract();
    EXPECT_EQ(dialogs.Asked().count("KTV-DIALOG FormOverwrite"), c.questions);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(ReadFile(out + '/' + order[i]), c.replaced[i] ? fresh[i] : QByteArray("old")) << order[i].toStdString();
    EXPECT_EQ(ReadFile(out + "/Bravo.doc"), QByteArray(20, 'B'));
    EXPECT_EQ(FilesBelow(out).size(), 3);
  }
}

TEST_F(ArchiveWindowTest, CancelInTheProgressWindowLeavesNoHalfWrittenFile) {
  const QString big = dir_.filePath("big");
  // Six files of 3 MiB, each filled with its own digit, so that a short or mixed-up file differs
  // from its source.
  for (int i = 0; i < 6; ++i) WriteFile(big + QString("/big%1.bin").arg(i), QByteArray(3 << 20, char('0' + i)));
  WriteFile(dir_.filePath("keep/big0.bin"), "previous");
  // "-mx=0" stores the files without compression. Data this uniform would otherwise shrink to
  // almost nothing.
  const QString archive = Make("big.zip", big, {"-mx=0"});
  TFormArchive* form = Open(archive);
  ASSERT_NE(form, nullptr);
  // The progress window has to exist before its progress bar can be connected below.
  EnsureFormProgress();
  QObject::connect(FormProgress->CurrentProgress, &QProgressBar::valueChanged, FormProgress, [](int value) {
    // Cancels at a value strictly between 0 and 100, while a file is still being written. The slot
    // runs inside the extraction, at the moment the bar changes.
    if (value > 0 && value < 100) FormProgress->ButtonCancel->click();
  });
  // The first folder does not exist yet and needs no "yes"; the second holds an older big0.bin and
  // asks about it.
  for (const QString& folder : {dir_.filePath("cancelled"), dir_.filePath("keep")}) {
    SCOPED_TRACE(folder.toStdString());
    Answer({"folder:" + folder, "yes"});
    form->ActionsExtract();
    EXPECT_EQ(Status(), "Operation cancelled");
    EXPECT_TRUE(opened_.isEmpty());
    for (const QString& file : FilesBelow(folder)) {
      EXPECT_FALSE(file.startsWith(".ktv-part")) << file.toStdString();
      const QByteArray data = ReadFile(folder + '/' + file);
      // The older file may have survived if the cancel came before it was replaced. Any other file
      // must be complete, byte for byte.
      if (data != "previous") {
        EXPECT_EQ(data, ReadFile(big + '/' + file)) << file.toStdString();
      }
    }
    // With all six files present the cancel would have had no effect.
    EXPECT_LT(FilesBelow(folder).size(), 6);
  }
}

TEST_F(ArchiveWindowTest, PasswordIsAskedAndNotOfferedAgain) {
  const QString archive = Make("secret.zip", src_ + "/a", {"-psecret"});
  TFormArchive* form = Open(archive);
  ASSERT_NE(form, nullptr);
  form->NewFileList->clearSelection();
  const QString out = dir_.filePath("secret");
  auto& dialogs = Answer({"folder:" + out, "password:secret"});
  form->ActionsExtract();
  EXPECT_TRUE(dialogs.Asked().contains("KTV-DIALOG FormEnterPassword"));
  EXPECT_EQ(ReadFile(out + "/x.txt"), QByteArray(5000, 'x'));
  // The password must not stay in the box, or it would be shown as a proposal the next time.
  EXPECT_TRUE(FormEnterPassword->EditPassword->text().isEmpty());
  // The box holds at most 128 characters, each shown as "*".
  QLineEdit* edit = FormEnterPassword->EditPassword;
  edit->setText(QString(200, u'p'));
  EXPECT_EQ(edit->text().size(), 128);
  EXPECT_EQ(edit->displayText(), QString(128, u'*'));
}

TEST_F(ArchiveWindowTest, DamagedArchiveIsRefusedAndTheNextViewerTried) {
  const QString bad = dir_.filePath("bad.zip");
  // The data begins as a ZIP file does, but plain text follows, so the archive viewer is tried and
  // has to give up. The hex escape ends at the space, which is no hex digit.
  WriteFile(bad, "PK\x03\x04 this is not really an archive");
  FormMain->OpenFileInViewer(bad, false);
  // The attempts are listed in order: the archive viewer first, then the text viewer.
  EXPECT_EQ(FormMain->LastAttempts.value(0), VIEWER_7ZIP);
  EXPECT_EQ(FormMain->LastAttempts.value(1), VIEWER_TEXT);
  EXPECT_FALSE(FormMain->Tab("dxRibbonTabHomeArchive")->Visible());
}

TEST_F(ArchiveWindowTest, RootOnlyArchiveHidesTheTreeUntilAsked) {
  const QString flat = dir_.filePath("flat");
  WriteFile(flat + "/one.txt", "1");
  WriteFile(flat + "/two.txt", "2");
  TFormArchive* form = Open(Make("flat.zip", flat));
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->ButtonTree->isChecked());
  EXPECT_TRUE(form->ZipTree->isHidden());
  form->ButtonTree->click();
  EXPECT_FALSE(form->ZipTree->isHidden());
  // The tree is filled even though it starts hidden; without folders it has only the two fixed
  // nodes.
  EXPECT_EQ(TreeNodes(form), (QStringList{"<flat.zip>", " <root>"}));
}

TEST_F(ArchiveWindowTest, SplitterAtTheLeftEdgeClosesTheTreePane) {
  TFormArchive* form = Open(zip_);
  ASSERT_NE(form, nullptr);
  form->ZipTree->setCurrentItem(Node(form, "a"));
  form->VerticalSplitter->setSizes({0, 500});
  // QSplitter sends its moved signal for a dragged handle, not for setSizes, so the handler is
  // called by hand.
  form->VerticalSplitterMoved();
  EXPECT_FALSE(form->ButtonTree->isChecked());
  EXPECT_TRUE(form->ZipTree->isHidden());
  form->ButtonTree->click();
  EXPECT_FALSE(form->ZipTree->isHidden());
  // The pane was closed at width 0. Reopening must give it a usable width again.
  EXPECT_EQ(form->VerticalSplitter->sizes().value(0), 130);
  // Raising the button shows every member again.
  form->ButtonTree->click();
  EXPECT_TRUE(form->ZipTree->isHidden());
  EXPECT_EQ(Rows(form).size(), 6);
}

// A pane dragged shut by its splitter closes, and its button goes up, when
// the drag ends; while the handle is held it stays.
TEST_F(ArchiveWindowTest, PaneDraggedShutClosesWhenTheDragEnds) {
  TFormArchive* form = Open(zip_);
  ASSERT_NE(form, nullptr);
  FormMain->show();
  FormMain->resize(900, 700);
  QCoreApplication::processEvents();
  if (form->ButtonTree->isChecked() != true) form->ButtonTree->click();
  form->ButtonComment->click();
  ASSERT_FALSE(form->RichComment->isHidden());
  struct Case {
    QSplitter* splitter;
    QToolButton* button;
    QWidget* pane;
    QPoint away;  // far beyond the pane's edge
  };
  const Case cases[] = {
      {form->VerticalSplitter, form->ButtonTree, form->ZipTree, QPoint(-5000, 0)},
      {form->HorizontalSplitter, form->ButtonComment, form->RichComment, QPoint(0, 5000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.splitter->objectName().toStdString());
    // Handle 0 of a QSplitter is always hidden; handle 1 lies between the first and the second
    // pane.
    QSplitterHandle* handle = c.splitter->handle(1);
    const QPointF at(handle->width() / 2.0, handle->height() / 2.0);
    auto send = [&](QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
      // The global position is computed from the local one, so the two agree also far outside the
      // handle. The last arguments tell which buttons are held: none at the release.
      QMouseEvent event(type, local, handle->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(QEvent::MouseMove, at + c.away, Qt::LeftButton);
    // Runs whatever the move has posted, so that a pane closing too early is caught while the
    // button is still down.
    QCoreApplication::processEvents();
    EXPECT_TRUE(c.button->isChecked());
    EXPECT_FALSE(c.pane->isHidden());
    send(QEvent::MouseButtonRelease, at + c.away, Qt::NoButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(c.button->isChecked());
    EXPECT_TRUE(c.pane->isHidden());
  }
}

TEST_F(ArchiveWindowTest, NextArchiveGetsAFreshWindowWithTheColumnWidths) {
  TFormArchive* first = Open(zip_);
  ASSERT_NE(first, nullptr);
  first->ComboFilter->setEditText("*.doc");
  first->ButtonRefreshFiles->click();
  first->NewFileList->setColumnWidth(0, 321);
  first->NewFileList->header()->sectionClicked(2);
  // Opens the same files under another name, after filter, column width and sorting have been
  // changed in the first window.
  TFormArchive* second = Open(Make("again.zip", src_));
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // The first window object still exists here, but it has given up its archive and is hidden.
  EXPECT_EQ(first->kxarc(), nullptr);
  EXPECT_TRUE(first->isHidden());
  EXPECT_EQ(second->NewFileList->columnWidth(0), 321);
  EXPECT_EQ(second->ComboFilter->currentText(), "*.*");
  // Only the width is carried over. With the old filter alpha.txt would be missing from the list,
  // and with the old sorting by size it could not be first.
  EXPECT_EQ(Rows(second).first(), "alpha.txt");
  EXPECT_NE(first->objectName(), second->objectName());
}

TEST_F(ArchiveWindowTest, ContextMenuCommands) {
  TFormArchive* form = Open(zip_);
  ASSERT_NE(form, nullptr);
  form->ListMenuClick(TFormArchive::kMenuInvert);
  EXPECT_EQ(form->SelectedCount(), 6);
  form->ListMenuClick(TFormArchive::kMenuInvert);
  EXPECT_EQ(form->SelectedCount(), 0);
  form->ListMenuClick(TFormArchive::kMenuSelectAll);
  EXPECT_EQ(form->SelectedCount(), 6);
  auto& dialogs = Answer({"cancel"});
  form->ListMenuClick(TFormArchive::kMenuExtract);  // through the ribbon's Extract button
  EXPECT_EQ(dialogs.Asked(), QStringList{"KTV-DIALOG FormExtract"});
  form->ListMenuClick(TFormArchive::kMenuClose);
  EXPECT_EQ(FormMain->CurrentViewer, VIEWER_7ZIP);  // posted, not yet run
  QCoreApplication::processEvents();
  EXPECT_NE(FormMain->CurrentViewer, VIEWER_7ZIP);
  // The close has run by now, so form must not be used any more.
  EXPECT_EQ(CurrentArchiveWindow(), nullptr);
}

TEST_F(ArchiveWindowTest, ArchiveWithoutMembersHasNothingToExtract) {
  const QString empty = dir_.filePath("empty.zip");
  // Python's zipfile writes a valid archive without members. The path is passed as an argument to
  // the script and needs no quoting inside it.
  ASSERT_EQ(RunTool("python3", {"-c", "import zipfile,sys; zipfile.ZipFile(sys.argv[1],'w').close()", empty}), 0);
  TFormArchive* form = Open(empty);
  ASSERT_NE(form, nullptr);
  auto& dialogs = Answer({"ok"});
  form->ActionsExtract();
  // The message is the only dialog, so the extract dialog did not come up at all. The size is
  // asserted because the next line reads element 0.
  ASSERT_EQ(dialogs.Asked().size(), 1);
  EXPECT_TRUE(dialogs.Asked()[0].endsWith("| No files to extract"));
}

}  // namespace
