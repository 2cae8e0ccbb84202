// The small dialogs of a running extraction: the overwrite question, the
// password prompt and the progress window.  Each has one instance per run,
// made by its Ensure function and kept until exit.
#pragma once

#include "archive/ArchiveServices.h"
#include "archive/KXArchive.h"
#include "platform/system/Dialogs.h"

#include <QDialog>

#include <cstdint>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;

class TFormOverwrite : public QDialog, public ktv::platform::ScriptableDialog {
  Q_OBJECT
 public:
  explicit TFormOverwrite(QWidget* owner = nullptr);

  // Scripted answers: "yes", "yestoall", "notoall"; anything else is No.
  bool ApplyScriptedAnswer(const QString& answer) override;

  void ButtonYesClick() { Answer(0, 1); }
  void ButtonYesToAllClick() { Answer(1, 1); }
  void ButtonNoClick() { Answer(0, 0); }
  void ButtonNoToAllClick() { Answer(2, 0); }

  QLabel* LabelFilenameOld;
  QLabel* LabelFileinfoOld;
  QLabel* LabelFilenameNew;
  QLabel* LabelFileinfoNew;
  QPushButton* ButtonYes;
  QPushButton* ButtonYesToAll;
  QPushButton* ButtonNo;
  QPushButton* ButtonNoToAll;

  std::int32_t result = 0;  // 1 overwrite, 0 skip
  std::int32_t toAll = 0;   // 0 none, 1 yes to all, 2 no to all

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Answer(int all, int overwrite);
  QLabel* Label_ReplaceThis;
  QLabel* Label_WithThis;
};

class TFormEnterPassword : public QDialog, public ktv::platform::ScriptableDialog {
  Q_OBJECT
 public:
  explicit TFormEnterPassword(QWidget* owner = nullptr);

  // Scripted answers: "password:<text>" or "ok" (the text as it stands).
  bool ApplyScriptedAnswer(const QString& answer) override;

  void ButtonOKClick();
  void ButtonCancelClick();

  QLabel* Label_Password;
  QLineEdit* EditPassword;
  QPushButton* ButtonOK;
  QPushButton* ButtonCancel;

  std::int32_t result = -1;  // 0 confirmed, -1 cancelled

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

class TFormProgress : public QDialog {
  Q_OBJECT
 public:
  explicit TFormProgress(QWidget* owner = nullptr);
  ~TFormProgress() override;

  // Shown without being modal; pending messages run once.
  void ShowModeless();
  // Only the caller closes the window.
  void CloseByCaller();
  // Connects the model to the bars, the status panel and the cancel flag.
  void Attach(KXArchive& model);

  void ButtonCancelClick();

  QLabel* Label_PleaseWait;
  QProgressBar* CurrentProgress;
  QProgressBar* TotalProgress;
  QPushButton* ButtonCancel;
  QStatusBar* StatusBar1;
  QLabel* StatusPanel;  // the first panel of StatusBar1

  std::uint8_t cancelRequested = 0;
  bool isShown = false;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void reject() override;

 private:
  struct Targets;
  std::unique_ptr<Targets> targets_;
  bool closing_ = false;
};

// A dialog of an extraction being minimized minimizes the whole program.
void MinimizeApplicationWith(QWidget* dialog, QEvent* event);

extern TFormOverwrite* FormOverwrite;
extern TFormEnterPassword* FormEnterPassword;
extern TFormProgress* FormProgress;
bool EnsureFormOverwrite();
bool EnsureFormEnterPassword();
bool EnsureFormProgress();
// Deletes the instances (end of the run, tests).
void DestroyArchiveDialogs();

// The archive prompts through these dialogs (and so through the scripted
// mode of the platform's dialogs).
class WindowArchivePrompts : public ArchivePrompts {
 public:
  OverwriteAnswer AskOverwrite(const OverwriteQuestion& question) override;
  std::optional<QString> AskPassword(const QString& archiveFileName) override;
  void WarningBox(const QString& text) override;
};
