// TFormExtract: the "Extract to" dialog.  It writes the destination, the
// members and the options into the archive model and the preferences; the
// caller extracts.  One instance per run (EnsureFormExtract).
#pragma once

#include "platform/system/Dialogs.h"

#include <QDialog>

#include <cstdint>

class KXArchive;
class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QToolButton;
class QTreeView;

class TFormExtract : public QDialog, public ktv::platform::ScriptableDialog {
  Q_OBJECT
 public:
  explicit TFormExtract(QWidget* owner = nullptr);

  // Shows the dialog modally for the archive; true when the user confirmed.
  bool GetExtractOptions(KXArchive* archive);

  // Scripted answers: "folder:<path>" (typed into the folder box) or "ok",
  // then Extract.
  bool ApplyScriptedAnswer(const QString& answer) override;

  // Checks one of the four member choices and unchecks the others.
  void Choose(QRadioButton* radio);

  // The folder tree's selected folder ("" for none).
  QString SelectedFolder() const;
  void SetSelectedFolder(const QString& folder);

  void ButtonExtractClick();
  void ButtonCancelClick();
  void ShellTreeClick();
  void ShellTreeEdited(const QString& newName);
  void ButtonNewFolderClick();
  void ComboFolderChange();

  QLabel* Label_SaveIn;
  QComboBox* ComboFolder;
  QToolButton* ButtonNewFolder;
  QTreeView* ShellTree;
  QGroupBox* GroupBoxFiles;
  QRadioButton* RadioSelected;
  QRadioButton* RadioSelectedFolder;
  QRadioButton* RadioAllFiles;
  QRadioButton* RadioFiles;
  QLineEdit* EditFiles;
  QGroupBox* GroupBoxOptions;
  QComboBox* ComboOverwrite;
  QCheckBox* CheckSetAttributes;
  QCheckBox* CheckCreateFolders;
  QCheckBox* CheckExploreDest;
  QPushButton* ButtonExtract;
  QPushButton* ButtonCancel;
  QStatusBar* StatusBar1;

  KXArchive* archive = nullptr;
  std::int32_t result = -1;
  bool pickedFromList = false;
  bool wasShown = false;
  bool isActive = false;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void done(int code) override;

 private:
  void PrepareShow();
  void FormClose();
  QFileSystemModel* folders_;
  void RevealSelectedFolder();
  QString selectedFolder_;
};

extern TFormExtract* FormExtract;
bool EnsureFormExtract();
void DestroyFormExtract();
