// Message boxes and modal dialogs behind one interface, so that tests and the
// scripted mode can answer them.
//
// Scripted mode: when KTV_TEST_ANSWERS is set (also empty), every box prints
// "KTV-BOX <caption> | <text>" and every dialog "KTV-DIALOG <objectName>" to
// stderr and takes the next answer of the comma-separated list: "yes", "no",
// "ok", "cancel", "retry", "file:<path>", "folder:<path>", "password:<text>",
// or a dialog's own answer text.  An empty list answers Cancel (or No); a box
// with only OK answers Ok.  Every question takes one answer, also one that does
// not fit it (which then counts as Cancel or No).  Line breaks of a box's text
// are printed as "\n", so each question is one line.  The file dialogs print
// their object name ("OpenDialog", "SaveDialog", "FolderDialog",
// "PasswordDialog" unless the caller names them).
// In-process tests install a ScriptedDialogs through SetDialogs.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QDialog;
class QWidget;

namespace ktv::platform {

enum class BoxButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class BoxIcon { None, Information, Warning, Error, Question };
enum class BoxAnswer { Ok, Cancel, Yes, No, Retry };

// A dialog that scripted mode can answer with more than accept or reject
// (a chosen folder, a set of options): it takes the answer text and returns
// whether the dialog counts as accepted.  "cancel" and "no" reject any dialog
// without asking it; other dialogs take "ok" or "yes" as their accept().
class ScriptableDialog {
 public:
  virtual ~ScriptableDialog() = default;
  virtual bool ApplyScriptedAnswer(const QString& answer) = 0;
};

// How a file dialog starts besides its filter: the filter selected first
// (its 0-based position in the filter list; -1 or past the end: the first),
// and for the save dialog the extension (without a dot) that a chosen name
// without one gets.  Choosing another filter makes its first extension the
// one added.
struct FileDialogStart {
  int selectedFilter = -1;
  QString defaultSuffix;
};

// The extension of the filter at `index` of a Qt filter list ("A (*.a *.b);;B (*.c)"
// gives "a" for 0, "c" for 1); empty when the filter has none or "*" only.
QString FirstFilterExtension(const QString& filter, int index);
// The chosen name with ".suffix" added when its file name has no extension.
QString WithDefaultSuffix(const QString& path, const QString& suffix);

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual BoxAnswer MessageBox(QWidget* owner, const QString& caption, const QString& text,
                               BoxButtons buttons, BoxIcon icon) = 0;
  // Runs a modal dialog; true when it was accepted.
  virtual bool RunModal(QDialog& dialog) = 0;
  // Filters in Qt's form: "Images (*.png *.jpg);;All files (*)".  The open
  // dialog shows hidden files and wants an existing file; the save dialog
  // asks before replacing one.  A chosen folder comes without a trailing "/".
  // The save dialog's file name may hold a folder, in which it starts.
  virtual std::optional<QString> AskOpenFile(QWidget* owner, const QString& caption,
                                             const QString& folder, const QString& filter,
                                             const QString& name = "OpenDialog",
                                             const FileDialogStart& start = {}) = 0;
  virtual std::optional<QString> AskSaveFile(QWidget* owner, const QString& caption,
                                             const QString& fileName, const QString& filter,
                                             const QString& name = "SaveDialog",
                                             const FileDialogStart& start = {}) = 0;
  virtual std::optional<QString> AskFolder(QWidget* owner, const QString& caption,
                                           const QString& folder,
                                           const QString& name = "FolderDialog") = 0;
  virtual std::optional<QString> AskPassword(QWidget* owner, const QString& caption,
                                             const QString& prompt,
                                             const QString& name = "PasswordDialog") = 0;
};

// True when KTV_TEST_ANSWERS is set (also when empty): boxes, dialogs and
// shell opens are answered from the list and printed, never shown or run.
bool ScriptedModeActive();

// The dialogs in force: scripted when KTV_TEST_ANSWERS is set, else Qt's.
Dialogs& CurrentDialogs();
// Replaces them (tests); returns the previous ones.
std::unique_ptr<Dialogs> SetDialogs(std::unique_ptr<Dialogs> dialogs);

// The answers of KTV_TEST_ANSWERS, split at commas (empty items dropped).
QStringList ScriptedAnswersFromEnvironment();

// Answers from a list and records what was asked, one line per question in
// the same form as the stderr lines of scripted mode.
class ScriptedDialogs : public Dialogs {
 public:
  explicit ScriptedDialogs(QStringList answers, bool printToStderr = false);
  BoxAnswer MessageBox(QWidget* owner, const QString& caption, const QString& text,
                       BoxButtons buttons, BoxIcon icon) override;
  bool RunModal(QDialog& dialog) override;
  // A save answer without an extension gets the start's default suffix, as
  // the real dialog adds it.
  std::optional<QString> AskOpenFile(QWidget* owner, const QString& caption,
                                     const QString& folder, const QString& filter,
                                     const QString& name = "OpenDialog",
                                     const FileDialogStart& start = {}) override;
  std::optional<QString> AskSaveFile(QWidget* owner, const QString& caption,
                                     const QString& fileName, const QString& filter,
                                     const QString& name = "SaveDialog",
                                     const FileDialogStart& start = {}) override;
  std::optional<QString> AskFolder(QWidget* owner, const QString& caption,
                                   const QString& folder,
                                   const QString& name = "FolderDialog") override;
  std::optional<QString> AskPassword(QWidget* owner, const QString& caption,
                                     const QString& prompt,
                                     const QString& name = "PasswordDialog") override;

  // What the last file dialog was asked to show.
  struct FileRequest {
    QString caption, folderOrFileName, filter;
    FileDialogStart start;
  };
  const QStringList& Asked() const { return asked_; }
  const FileRequest& LastFileRequest() const { return lastFile_; }
  int Remaining() const { return answers_.size(); }

 private:
  QString NextAnswer();
  void Record(const QString& line);
  std::optional<QString> AskPrefixed(const QString& name, const QString& prefix);

  QStringList answers_;
  QStringList asked_;
  FileRequest lastFile_;
  bool print_;
};

}  // namespace ktv::platform
