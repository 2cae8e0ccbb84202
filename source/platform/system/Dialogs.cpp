/*
 * Answers message boxes, file, folder and password questions and modal dialogs, either with real
 * Qt windows or from a list of prepared answers. CurrentDialogs picks one of the two on first use
 * and keeps it in a process-wide slot that SetDialogs can swap. On the scripted path a question is
 * recorded first and then takes the front entry of the list, so the answers must stand in the
 * order in which the questions come up.
 */
#include "platform/system/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <cstdio>

namespace ktv::platform {

namespace {

// With no owner given, the active window becomes the parent. The result is still null when no
// window of the application is active.
QWidget* OwnerOrActive(QWidget* owner) {
  return owner != nullptr ? owner : QApplication::activeWindow();
}

QMessageBox::StandardButtons QtButtons(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::Ok: return QMessageBox::Ok;
    case BoxButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case BoxButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case BoxButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case BoxButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return QMessageBox::Ok;
}

QMessageBox::Icon QtIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::None: return QMessageBox::NoIcon;
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Question: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

// The answer that closing a box without choosing gives.
BoxAnswer DismissAnswer(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::Ok: return BoxAnswer::Ok;
    case BoxButtons::YesNo: return BoxAnswer::No;
    // The remaining sets, OkCancel, YesNoCancel and RetryCancel, all hold a Cancel button.
    default: return BoxAnswer::Cancel;
  }
}

// Keeps a scripted answer from returning a button the box never offered: Yes fits YesNo but not
// OkCancel.
bool BoxHasAnswer(BoxButtons buttons, BoxAnswer answer) {
  switch (buttons) {
    case BoxButtons::Ok: return answer == BoxAnswer::Ok;
    case BoxButtons::OkCancel: return answer == BoxAnswer::Ok || answer == BoxAnswer::Cancel;
    case BoxButtons::YesNo: return answer == BoxAnswer::Yes || answer == BoxAnswer::No;
    // Written as an exclusion: of the five answers, leaving out Ok and Retry keeps Yes, No and
    // Cancel.
    case BoxButtons::YesNoCancel: return answer != BoxAnswer::Ok && answer != BoxAnswer::Retry;
    case BoxButtons::RetryCancel: return answer == BoxAnswer::Retry || answer == BoxAnswer::Cancel;
  }
  return false;
}

// Case and outer spaces do not matter, so " Yes " gives Yes. Other text, also the empty string,
// gives nullopt.
std::optional<BoxAnswer> ParseBoxAnswer(const QString& text) {
  const QString word = text.trimmed().toLower();
  if (word == "ok") return BoxAnswer::Ok;
  if (word == "cancel") return BoxAnswer::Cancel;
  if (word == "yes") return BoxAnswer::Yes;
  if (word == "no") return BoxAnswer::No;
  if (word == "retry") return BoxAnswer::Retry;
  return std::nullopt;
}

class QtDialogs : public Dialogs {
 public:
  BoxAnswer MessageBox(QWidget* owner, const QString& caption, const QString& text,
                       BoxButtons buttons, BoxIcon icon) override {
    QMessageBox box(QtIcon(icon), caption, text, QtButtons(buttons), OwnerOrActive(owner));
    box.setWindowModality(Qt::ApplicationModal);
    // Makes Escape and the window's close button mean No, in line with DismissAnswer.
    if (buttons == BoxButtons::YesNo) box.setEscapeButton(QMessageBox::No);
    switch (box.exec()) {
      case QMessageBox::Ok: return BoxAnswer::Ok;
      case QMessageBox::Yes: return BoxAnswer::Yes;
      case QMessageBox::No: return BoxAnswer::No;
      case QMessageBox::Retry: return BoxAnswer::Retry;
      case QMessageBox::Cancel: return BoxAnswer::Cancel;
      default: return DismissAnswer(buttons);
    }
  }

  bool RunModal(QDialog& dialog) override { return dialog.exec() == QDialog::Accepted; }

  std::optional<QString> AskOpenFile(QWidget* owner, const QString& caption, const QString& folder,
                                     const QString& filter, const QString& name,
                                     const FileDialogStart& start) override {
    QFileDialog dialog(OwnerOrActive(owner), caption, folder, filter);
    dialog.setObjectName(name);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Adds to the flags already set; Hidden alone would drop the ones that let files and folders
    // be listed.
    dialog.setFilter(dialog.filter() | QDir::Hidden);
    SelectFilter(dialog, filter, start.selectedFilter);
    return RunFileDialog(dialog);
  }

  std::optional<QString> AskSaveFile(QWidget* owner, const QString& caption,
                                     const QString& fileName, const QString& filter,
                                     const QString& name, const FileDialogStart& start) override {
    QFileDialog dialog(OwnerOrActive(owner), caption, QString(), filter);
    dialog.setObjectName(name);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    SelectFilter(dialog, filter, start.selectedFilter);
    if (!start.defaultSuffix.isEmpty()) {
      dialog.setDefaultSuffix(start.defaultSuffix);
      // Keeps the added extension in step with the chosen filter: in "A (*.a *.b);;B (*.c)",
      // choosing the second gives position 1 and the suffix "c". A filter with no usable
      // extension, such as "All files (*)", leaves the previous suffix in place.
      QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, filter](const QString& chosen) {
        const QString suffix = FirstFilterExtension(filter, int(dialog.nameFilters().indexOf(chosen)));
        if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
      });
    }
    if (!fileName.isEmpty()) dialog.selectFile(fileName);
    return RunFileDialog(dialog);
  }

  std::optional<QString> AskFolder(QWidget* owner, const QString& caption, const QString& folder,
                                   const QString& name) override {
    QFileDialog dialog(OwnerOrActive(owner), caption, folder);
    dialog.setObjectName(name);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return RunFileDialog(dialog);
  }

  std::optional<QString> AskPassword(QWidget* owner, const QString& caption, const QString& prompt,
                                     const QString& name) override {
    QInputDialog dialog(OwnerOrActive(owner));
    dialog.setObjectName(name);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // OK on an empty field gives an empty string, so nullopt stands only for a prompt that was not
    // accepted.
    return dialog.textValue();
  }

 private:
  // An index outside the list, such as -1, leaves the dialog on the filter it starts with.
  static void SelectFilter(QFileDialog& dialog, const QString& filter, int index) {
    const QStringList filters = dialog.nameFilters();
    if (index >= 0 && index < filters.size() && !filter.isEmpty()) dialog.selectNameFilter(filters[index]);
  }

  // Common last step of the open, save and folder questions. An accepted dialog without a
  // selection counts as cancelled, which also guarantees that first() has an element.
  static std::optional<QString> RunFileDialog(QFileDialog& dialog) {
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
  }
};

// The single slot for the dialogs in force, made on the first call and empty until CurrentDialogs
// or SetDialogs fills it. It is returned by reference so that both can replace its content.
std::unique_ptr<Dialogs>& DialogsInForce() {
  static std::unique_ptr<Dialogs> dialogs;
  return dialogs;
}

}  // namespace

// Returns the first pattern of the form "*.ext" without its "*.", so "Images (*.png *.jpg)" gives
// "png" and "*.tar.gz" gives "tar.gz". Patterns with a further "*" or a "?" are passed over, which
// is why "*.*" yields nothing.
QString FirstFilterExtension(const QString& filter, int index) {
  const QStringList filters = filter.split(QStringLiteral(";;"));
  if (index < 0 || index >= filters.size()) return QString();
  const QString& one = filters[index];
  // The last pair of parentheses counts, so "A (old) (*.a)" still gives "*.a". Without a pair the
  // whole filter is read as patterns.
  const qsizetype open = one.lastIndexOf('('), close = one.lastIndexOf(')');
  const QString patterns = open >= 0 && close > open ? one.mid(open + 1, close - open - 1) : one;
  for (const QString& pattern : patterns.split(' ', Qt::SkipEmptyParts))
    if (pattern.startsWith(QStringLiteral("*.")) && pattern.size() > 2 && !pattern.mid(1).contains('*') &&
        !pattern.contains('?'))
      return pattern.mid(2);
  return QString();
}

// Looks for a dot only after the last slash: with the suffix "txt", "/a.b/c" becomes "/a.b/c.txt",
// while "/a/c.d" stays. Any dot counts, so ".name" stays too, as does a path ending in "/", which
// has no file name.
QString WithDefaultSuffix(const QString& path, const QString& suffix) {
  if (suffix.isEmpty()) return path;
  const QString fileName = path.mid(path.lastIndexOf('/') + 1);
  if (fileName.isEmpty() || fileName.contains('.')) return path;
  return path + '.' + suffix;
}

bool ScriptedModeActive() { return qEnvironmentVariableIsSet("KTV_TEST_ANSWERS"); }

QStringList ScriptedAnswersFromEnvironment() {
  // The split knows no escaping, so an answer cannot hold a comma: "file:/a,b" becomes the two
  // answers "file:/a" and "b".
  return qEnvironmentVariable("KTV_TEST_ANSWERS").split(',', Qt::SkipEmptyParts);
}

// The environment is consulted only while the slot is empty, so a later change of the variable
// does not affect dialogs already made. The reference is valid as long as that object lives, which
// SetDialogs hands over to its caller.
Dialogs& CurrentDialogs() {
  std::unique_ptr<Dialogs>& dialogs = DialogsInForce();
  if (!dialogs) {
    if (ScriptedModeActive())
      dialogs = std::make_unique<ScriptedDialogs>(ScriptedAnswersFromEnvironment(), true);
    else
      dialogs = std::make_unique<QtDialogs>();
  }
  return *dialogs;
}

// The caller owns the returned object and can pass it back to restore it. It is null when nothing
// was in force yet; passing null empties the slot, and the next CurrentDialogs call chooses
// afresh.
std::unique_ptr<Dialogs> SetDialogs(std::unique_ptr<Dialogs> dialogs) {
  std::unique_ptr<Dialogs> previous = std::move(DialogsInForce());
  DialogsInForce() = std::move(dialogs);
  return previous;
}

ScriptedDialogs::ScriptedDialogs(QStringList answers, bool printToStderr)
    : answers_(std::move(answers)), print_(printToStderr) {}

// An exhausted list gives an empty string, which matches no answer word and no prefix, so the
// question ends as dismissed.
QString ScriptedDialogs::NextAnswer() {
  if (answers_.isEmpty()) return QString();
  return answers_.takeFirst();
}

void ScriptedDialogs::Record(const QString& line) {
  asked_.append(line);
  if (print_) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
  }
}

BoxAnswer ScriptedDialogs::MessageBox(QWidget*, const QString& caption, const QString& text,
                                      BoxButtons buttons, BoxIcon) {
  QString oneLine = text;
  // The pair "\r\n" must go first; otherwise one such line break would be printed as two.
  oneLine.replace("\r\n", "\\n").replace('\n', "\\n").replace('\r', "\\n");
  Record("KTV-BOX " + caption + " | " + oneLine);
  const std::optional<BoxAnswer> answer = ParseBoxAnswer(NextAnswer());
  // A misfit is used up all the same: "yes" for an OkCancel box returns Cancel, and the next
  // question gets the next entry.
  if (answer && BoxHasAnswer(buttons, *answer)) return *answer;
  return DismissAnswer(buttons);
}

// Works in a fixed order: an empty list, "cancel" and "no" reject first, then a ScriptableDialog
// judges the raw text itself, and only then do "ok" and "yes" accept an ordinary dialog.
bool ScriptedDialogs::RunModal(QDialog& dialog) {
  Record("KTV-DIALOG " + dialog.objectName());
  // Clears an Accepted left from an earlier run; with it, a dialog whose accept() refuses would
  // still pass the result() check below.
  dialog.setResult(QDialog::Rejected);  // as exec() starts
  // Tested before taking an answer, so that an exhausted list rejects and never reaches
  // ApplyScriptedAnswer as empty text.
  if (answers_.isEmpty()) {
    dialog.reject();
    return false;
  }
  const QString answer = NextAnswer();
  const std::optional<BoxAnswer> word = ParseBoxAnswer(answer);
  if (word == BoxAnswer::Cancel || word == BoxAnswer::No) {
    dialog.reject();
    return false;
  }
  // ScriptableDialog is no base of QDialog, so only a run-time cast can find it beside the
  // dialog's own class. Its return value is the outcome; result() is not consulted.
  if (auto* scriptable = dynamic_cast<ScriptableDialog*>(&dialog))
    return scriptable->ApplyScriptedAnswer(answer);
  if (word == BoxAnswer::Ok || word == BoxAnswer::Yes) {
    dialog.accept();  // runs the dialog's own accept, which may refuse
    return dialog.result() == QDialog::Accepted;
  }
  // Ends here for "retry" and for free text that an ordinary dialog cannot take.
  dialog.reject();
  return false;
}

// With the prefix "file:", the answer "file:/a/b" gives "/a/b", while "cancel", "folder:/a" and a
// bare "file:" give nullopt. Unlike the answer words, the prefix must match exactly, including
// case.
std::optional<QString> ScriptedDialogs::AskPrefixed(const QString& name, const QString& prefix) {
  Record("KTV-DIALOG " + name);
  const QString answer = NextAnswer();
  if (!answer.startsWith(prefix) || answer.size() == prefix.size()) return std::nullopt;
  return answer.mid(prefix.size());
}

std::optional<QString> ScriptedDialogs::AskOpenFile(QWidget*, const QString& caption, const QString& folder,
                                                    const QString& filter, const QString& name,
                                                    const FileDialogStart& start) {
  // Stored before the answer is known, so LastFileRequest also describes a cancelled question.
  lastFile_ = {caption, folder, filter, start};
  return AskPrefixed(name, "file:");
}

std::optional<QString> ScriptedDialogs::AskSaveFile(QWidget*, const QString& caption, const QString& fileName,
                                                    const QString& filter, const QString& name,
                                                    const FileDialogStart& start) {
  lastFile_ = {caption, fileName, filter, start};
  std::optional<QString> chosen = AskPrefixed(name, "file:");
  // Uses the default suffix as given; the selected filter has no influence here.
  if (chosen) chosen = WithDefaultSuffix(*chosen, start.defaultSuffix);
  return chosen;
}

std::optional<QString> ScriptedDialogs::AskFolder(QWidget*, const QString&, const QString&,
                                                  const QString& name) {
  return AskPrefixed(name, "folder:");
}

std::optional<QString> ScriptedDialogs::AskPassword(QWidget*, const QString&, const QString&,
                                                    const QString& name) {
  return AskPrefixed(name, "password:");
}

}  // namespace ktv::platform
