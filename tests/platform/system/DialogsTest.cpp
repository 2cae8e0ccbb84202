/*
 * Checks two ways of answering a program's questions: from a prepared list, and through real Qt
 * dialogs driven by a timer. The list tests build a ScriptedDialogs directly and follow how it
 * spends one entry per question and records what was asked. Other tests go through the
 * process-wide object that SetDialogs replaces and that KTV_TEST_ANSWERS can make a scripted one.
 * That object and the variable outlive a test, so tests that need a certain mode set both before
 * asking.
 */
#include "platform/system/Dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

// Has to be in the global namespace, where QString lives: gtest finds it by argument-dependent
// lookup, which would not look inside the unnamed namespace below.
void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }

using namespace ktv::platform;
using testing::ElementsAre;

namespace {

struct BoxCase {
  const char* answer;  // nullptr: the list is empty
  BoxButtons buttons;
  BoxAnswer expected;
};

TEST(ScriptedDialogsTest, BoxesTakeTheirAnswerOrTheDismissAnswer) {
  const BoxCase cases[] = {
      {"yes", BoxButtons::YesNo, BoxAnswer::Yes},
      {"no", BoxButtons::YesNo, BoxAnswer::No},
      {"YES", BoxButtons::YesNoCancel, BoxAnswer::Yes},
      {"cancel", BoxButtons::YesNoCancel, BoxAnswer::Cancel},
      {"retry", BoxButtons::RetryCancel, BoxAnswer::Retry},
      {"ok", BoxButtons::OkCancel, BoxAnswer::Ok},
      {"ok", BoxButtons::Ok, BoxAnswer::Ok},
      // An answer that is no button of the box counts as dismissing it.
      {"yes", BoxButtons::OkCancel, BoxAnswer::Cancel},
      {"ok", BoxButtons::YesNo, BoxAnswer::No},
      {"file:/x", BoxButtons::YesNoCancel, BoxAnswer::Cancel},
      // Nothing left: Cancel or No, and an OK-only box still says Ok.
      {nullptr, BoxButtons::YesNo, BoxAnswer::No},
      {nullptr, BoxButtons::YesNoCancel, BoxAnswer::Cancel},
      {nullptr, BoxButtons::OkCancel, BoxAnswer::Cancel},
      {nullptr, BoxButtons::Ok, BoxAnswer::Ok},
  };
  for (const BoxCase& c : cases) {
    ScriptedDialogs dialogs(c.answer ? QStringList{c.answer} : QStringList{});
    EXPECT_EQ(dialogs.MessageBox(nullptr, "Cap", "Text", c.buttons, BoxIcon::Question), c.expected)
        << (c.answer ? c.answer : "(none)") << " buttons " << static_cast<int>(c.buttons);
    // Also holds for answers that fit no button: "yes" in an OK/Cancel box gives Cancel and is
    // spent, not kept for a later question.
    EXPECT_EQ(dialogs.Remaining(), 0);
  }
}

TEST(ScriptedDialogsTest, EveryQuestionTakesOneAnswerInOrderAndIsRecorded) {
  // Seven answers meet eight questions, so the last one finds the list empty. Entries passed as a
  // list are taken whole, which lets the password keep its comma.
  ScriptedDialogs dialogs({"no", "cancel", "file:/p/out.png", "folder:/p/dst", "password:se,cret",
                           "file:/wrong/kind", "file:"});
  EXPECT_EQ(dialogs.MessageBox(nullptr, "KestrovaTarnview", "Save changes?\nReally?",
                               BoxButtons::YesNo, BoxIcon::Question),
            BoxAnswer::No);
  EXPECT_EQ(dialogs.AskOpenFile(nullptr, "Open", "/", "All files (*)"), std::nullopt);
  EXPECT_EQ(dialogs.AskSaveFile(nullptr, "Save", "a.png", "", "SaveRedorIvDialog1"),
            QString("/p/out.png"));
  EXPECT_EQ(dialogs.AskFolder(nullptr, "Pick", "/"), QString("/p/dst"));
  EXPECT_EQ(dialogs.AskPassword(nullptr, "PDF", "Password"), QString("se,cret"));
  // A file answer does not answer a folder question, and is used up all the same.
  EXPECT_EQ(dialogs.AskFolder(nullptr, "Pick", "/", "FolderDialog1"), std::nullopt);
  EXPECT_EQ(dialogs.AskOpenFile(nullptr, "Open", "/", ""), std::nullopt);  // "file:" names nothing
  EXPECT_EQ(dialogs.AskPassword(nullptr, "PDF", "Password"), std::nullopt);
  EXPECT_EQ(dialogs.Remaining(), 0);
  // Questions are recorded whether or not they got an answer. A line break in the text becomes a
  // backslash and an n, keeping each entry on one line, and an unnamed dialog gets a default name
  // such as OpenDialog.
  EXPECT_THAT(dialogs.Asked(),
              ElementsAre("KTV-BOX KestrovaTarnview | Save changes?\\nReally?",
                          "KTV-DIALOG OpenDialog", "KTV-DIALOG SaveRedorIvDialog1",
                          "KTV-DIALOG FolderDialog", "KTV-DIALOG PasswordDialog",
                          "KTV-DIALOG FolderDialog1", "KTV-DIALOG OpenDialog",
                          "KTV-DIALOG PasswordDialog"));
}

// A dialog whose own accept() may refuse, as a form with checks on OK does.
class CheckedDialog : public QDialog {
 public:
  bool allowAccept = true;
  int accepts = 0;
  void accept() override {
    ++accepts;
    if (allowAccept) QDialog::accept();
  }
};

class OptionsDialog : public QDialog, public ScriptableDialog {
 public:
  QString received;
  // Stores the text before judging it, so a test can tell an answer that was refused from one that
  // never arrived.
  bool ApplyScriptedAnswer(const QString& answer) override {
    received = answer;
    return answer == "all";
  }
};

TEST(ScriptedDialogsTest, RunModalAcceptsThroughTheDialogOrHandsItTheAnswer) {
  ScriptedDialogs dialogs({"ok", "ok", "cancel", "all", "no", "some"});
  CheckedDialog checked;
  checked.setObjectName("FormSettings");
  EXPECT_TRUE(dialogs.RunModal(checked));
  EXPECT_EQ(checked.result(), QDialog::Accepted);
  // From here accept() refuses. The first run left result() at Accepted, so the false below shows
  // that RunModal does not mistake that old result for a new one.
  checked.allowAccept = false;
  EXPECT_FALSE(dialogs.RunModal(checked));
  EXPECT_EQ(checked.accepts, 2);
  EXPECT_FALSE(dialogs.RunModal(checked));
  EXPECT_EQ(checked.accepts, 2);  // cancel never reaches accept()

  OptionsDialog options;
  options.setObjectName("FormExtract");
  EXPECT_TRUE(dialogs.RunModal(options));
  EXPECT_EQ(options.received, "all");
  EXPECT_FALSE(dialogs.RunModal(options));  // "no" rejects without asking it
  EXPECT_EQ(options.received, "all");
  EXPECT_FALSE(dialogs.RunModal(options));
  EXPECT_EQ(options.received, "some");
  EXPECT_FALSE(dialogs.RunModal(options));  // list used up
  EXPECT_EQ(options.received, "some");
  EXPECT_THAT(dialogs.Asked(), ElementsAre("KTV-DIALOG FormSettings", "KTV-DIALOG FormSettings",
                                           "KTV-DIALOG FormSettings", "KTV-DIALOG FormExtract",
                                           "KTV-DIALOG FormExtract", "KTV-DIALOG FormExtract",
                                           "KTV-DIALOG FormExtract"));
}

TEST(CurrentDialogsTest, VariableSwitchesToScriptedModeAndPrintsEachQuestion) {
  struct EnvCase {
    const char* value;
    BoxAnswer first;
  };
  // Commas split the variable and the empty piece is skipped: "yes" goes to the box and
  // "folder:/d" to the folder question, which would otherwise get the empty piece and return
  // nullopt. In the second case neither question has an answer.
  for (const EnvCase c : {EnvCase{"yes,,folder:/d", BoxAnswer::Yes}, EnvCase{"", BoxAnswer::No}}) {
    setenv("KTV_TEST_ANSWERS", c.value, 1);
    // Null drops the installed object, and the next CurrentDialogs() picks one by the variable, so
    // this has to come after setenv.
    SetDialogs(nullptr);
    testing::internal::CaptureStderr();
    Dialogs& dialogs = CurrentDialogs();
    const BoxAnswer first =
        dialogs.MessageBox(nullptr, "Cap", "Line", BoxButtons::YesNo, BoxIcon::Question);
    const std::optional<QString> folder = dialogs.AskFolder(nullptr, "Where", "/");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, c.first) << c.value;
    EXPECT_EQ(folder, c.first == BoxAnswer::Yes ? std::optional<QString>("/d") : std::nullopt);
    EXPECT_EQ(printed, "KTV-BOX Cap | Line\nKTV-DIALOG FolderDialog\n");
  }
  // The variable goes first so that the next object is chosen without it; later tests then start
  // outside scripted mode.
  unsetenv("KTV_TEST_ANSWERS");
  SetDialogs(nullptr);
  EXPECT_FALSE(ScriptedModeActive());
  EXPECT_EQ(dynamic_cast<ScriptedDialogs*>(&CurrentDialogs()), nullptr);
}

TEST(CurrentDialogsTest, SetDialogsInstallsAndReturnsThePrevious) {
  // The raw pointer serves only to compare identity; ownership passes to SetDialogs on the next
  // line.
  auto* installed = new ScriptedDialogs({"retry"});
  std::unique_ptr<Dialogs> previous = SetDialogs(std::unique_ptr<Dialogs>(installed));
  EXPECT_EQ(&CurrentDialogs(), installed);
  EXPECT_EQ(CurrentDialogs().MessageBox(nullptr, "c", "t", BoxButtons::RetryCancel, BoxIcon::Error),
            BoxAnswer::Retry);
  // Puts the earlier object back; the scripted one is now owned by back, which frees it when the
  // test ends.
  std::unique_ptr<Dialogs> back = SetDialogs(std::move(previous));
  EXPECT_EQ(back.get(), installed);
}

}  // namespace

namespace {

// Runs `answer` on the modal widget as soon as it is shown.
template <typename Widget, typename Action>
void WhenShown(Action answer) {
  // The timer fires only when an event loop runs, here the modal dialog's own. WhenShown therefore
  // has to be called before the blocking question, and whatever answer captures by reference must
  // live until that question returns.
  QTimer::singleShot(0, [answer] {
    auto* widget = qobject_cast<Widget*>(QApplication::activeModalWidget());
    ASSERT_NE(widget, nullptr);
    answer(widget);
  });
}

class QtDialogsTest : public testing::Test {
 protected:
  // Without the variable and with no installed object, CurrentDialogs() gives the real Qt dialogs,
  // whatever an earlier test left behind.
  void SetUp() override {
    unsetenv("KTV_TEST_ANSWERS");
    SetDialogs(nullptr);
  }
};

TEST_F(QtDialogsTest, MessageBoxGivesTheButtonPressedAndEscapeMeansNo) {
  const struct {
    BoxButtons buttons;
    QMessageBox::StandardButton press;  // NoButton: press Escape
    BoxAnswer expected;
  } cases[] = {
      {BoxButtons::YesNo, QMessageBox::Yes, BoxAnswer::Yes},
      {BoxButtons::YesNo, QMessageBox::No, BoxAnswer::No},
      {BoxButtons::YesNo, QMessageBox::NoButton, BoxAnswer::No},
      {BoxButtons::YesNoCancel, QMessageBox::NoButton, BoxAnswer::Cancel},
      {BoxButtons::RetryCancel, QMessageBox::Retry, BoxAnswer::Retry},
      {BoxButtons::Ok, QMessageBox::Ok, BoxAnswer::Ok},
  };
  for (const auto& c : cases) {
    QString shownText;
    WhenShown<QMessageBox>([&c, &shownText](QMessageBox* box) {
      shownText = box->windowTitle() + "|" + box->text();
      if (c.press == QMessageBox::NoButton)
      {
        // sendEvent delivers at once and does not take ownership, so the event can live on the
        // stack.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &escape);
      }
      else
        box->button(c.press)->click();
    });
    EXPECT_EQ(CurrentDialogs().MessageBox(nullptr, "KestrovaTarnview", "Save?", c.buttons,
                                          BoxIcon::Question),
              c.expected)
        << static_cast<int>(c.press);
    EXPECT_EQ(shownText, "KestrovaTarnview|Save?");
  }
}

TEST_F(QtDialogsTest, FileDialogsCarryTheirNameAndReturnTheChoice) {
  QTemporaryDir dir;
  WhenShown<QFileDialog>([&dir](QFileDialog* dialog) {
    EXPECT_EQ(dialog->objectName(), "FolderDialog1");
    dialog->selectFile(dir.path());
    // QFileDialog declares accept() protected; the cast reaches it through QDialog, where it is
    // public, and the virtual call still runs the file dialog's own version.
    static_cast<QDialog*>(dialog)->accept();  // as the Choose button does
  });
  EXPECT_EQ(CurrentDialogs().AskFolder(nullptr, "Select", dir.path(), "FolderDialog1"),
            QDir(dir.path()).absolutePath());

  WhenShown<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
  EXPECT_EQ(CurrentDialogs().AskOpenFile(nullptr, "Open", dir.path(), "All files (*)"),
            std::nullopt);

  WhenShown<QInputDialog>([](QInputDialog* dialog) {
    EXPECT_EQ(dialog->objectName(), "PasswordDialog");
    EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
    dialog->setTextValue("s3cret");
    dialog->accept();
  });
  EXPECT_EQ(CurrentDialogs().AskPassword(nullptr, "PDF", "Password:"), QString("s3cret"));
}

// The save dialog opens on the filter it is given, and a name chosen without
// an extension gets the selected filter's; the open dialog selects its entry.
TEST_F(QtDialogsTest, FileDialogsSelectTheirFilterAndAddTheDefaultExtension) {
  QTemporaryDir dir;
  const QString filter = "Word Document (*.docx);;Rich Text Format (*.rtf);;Text Files (*.txt)";
  struct Case {
    const char* name;
    int typeComboIndex;  // -1: the filter is not changed
    const char* expectedFile;
  } cases[] = {{"default", -1, "report.rtf"}, {"filter changed", 2, "report.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString shownFilter, shownSuffix;
    WhenShown<QFileDialog>([&](QFileDialog* dialog) {
      shownFilter = dialog->selectedNameFilter();
      shownSuffix = dialog->defaultSuffix();
      if (c.typeComboIndex >= 0) {
        // fileTypeCombo is an object name inside Qt's own file dialog widget, so a native dialog
        // would not have this child.
        auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
        ASSERT_NE(combo, nullptr);
        // Setting the index from code does not emit activated or textActivated, so the two calls
        // below raise them by hand. Index 2 is Text Files, which turns the suffix from rtf into
        // txt.
        combo->setCurrentIndex(c.typeComboIndex);
        combo->activated(c.typeComboIndex);  // both signals, as a click gives them
        combo->textActivated(combo->itemText(c.typeComboIndex));
      }
      dialog->selectFile(QDir(dir.path()).filePath("report"));
      static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_EQ(CurrentDialogs().AskSaveFile(nullptr, "Save As", QDir(dir.path()).filePath("old"), filter,
                                           "SaveDialog", {1, "rtf"}),
              QDir(dir.path()).filePath(c.expectedFile));
    // Read before the filter was changed, so both cases see the starting values.
    EXPECT_EQ(shownFilter, "Rich Text Format (*.rtf)");
    EXPECT_EQ(shownSuffix, "rtf");
  }

  QString openFilter;
  WhenShown<QFileDialog>([&](QFileDialog* dialog) {
    openFilter = dialog->selectedNameFilter();
    dialog->reject();
  });
  CurrentDialogs().AskOpenFile(nullptr, "Open", dir.path(), "All Files (*);;Documents (*.docx *.rtf)", "OpenDialog",
                               {1, QString()});
  EXPECT_EQ(openFilter, "Documents (*.docx *.rtf)");
}

TEST(FileDialogHelpers, FilterExtensionsAndDefaultSuffix) {
  const QString filter = "Word (*.docx);;Web (*.htm *.html);;All Files (*.*);;Any (*)";
  EXPECT_EQ(FirstFilterExtension(filter, 0), "docx");
  EXPECT_EQ(FirstFilterExtension(filter, 1), "htm");
  // Patterns without a definite extension, "*.*" and "*", give an empty string, and so does index
  // 4, one past the last of the four entries.
  EXPECT_EQ(FirstFilterExtension(filter, 2), "");
  EXPECT_EQ(FirstFilterExtension(filter, 3), "");
  EXPECT_EQ(FirstFilterExtension(filter, 4), "");
  EXPECT_EQ(WithDefaultSuffix("/p/out", "docx"), "/p/out.docx");
  EXPECT_EQ(WithDefaultSuffix("/p/out.rtf", "docx"), "/p/out.rtf");
  // The dot sits in the folder name, so the file still counts as having no extension.
  EXPECT_EQ(WithDefaultSuffix("/p.d/out", "docx"), "/p.d/out.docx");
  EXPECT_EQ(WithDefaultSuffix("/p/out", ""), "/p/out");
  // Scripted save answers follow the suffix rule too: a bare name gains docx, while named.rtf
  // keeps its own extension even though it does not match the filter.
  ScriptedDialogs dialogs({"file:/p/bare", "file:/p/named.rtf"});
  EXPECT_EQ(dialogs.AskSaveFile(nullptr, "Save As", "/p/doc", "Word (*.docx)", "SaveDialog", {0, "docx"}),
            QString("/p/bare.docx"));
  EXPECT_EQ(dialogs.AskSaveFile(nullptr, "Save As", "/p/doc", "Word (*.docx)", "SaveDialog", {0, "docx"}),
            QString("/p/named.rtf"));
}

}  // namespace
