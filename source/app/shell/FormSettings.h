// The settings dialog, FormSettings: the file types the program is
// associated with (the associable rows of the file-type table, ticked from
// AssociatedExts), written back through the configuration and handed to the
// association setter when the choice changed.
//
// Scripted mode answers it with "settings:-.EXT;+.EXT" (untick, tick, in
// order, then OK) or "ok".
#pragma once

#include "platform/system/Dialogs.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace ktv::shell {

class TFormSettings : public QDialog, public ktv::platform::ScriptableDialog {
  Q_OBJECT
 public:
  explicit TFormSettings(QWidget* owner = nullptr);

  // Fills the dialog from the configuration; run before each showing.
  void FormShow();
  // Writes the choice back and starts the setter when needed; closes the
  // dialog unless some associations failed.
  void ButtonOKClick();
  void sButton1Click();  // All
  void sButton2Click();  // None

  bool ApplyScriptedAnswer(const QString& answer) override;

  QListWidget* CheckListBoxFileTypes = nullptr;

 private:
  // The extension of an item, from the table row it holds.
  QString ItemExtension(int item) const;
  void TickFromAssociated(const char* logFormat);

  QTabWidget* sPageControl1 = nullptr;
  QWidget* TabSheetAssociations = nullptr;
  QWidget* TabSheetExtras = nullptr;
  QPlainTextEdit* MemoAdminNeeded2 = nullptr;
  QGroupBox* GroupBoxCheckForUpdates = nullptr;
  QGroupBox* GroupBoxVideoPlayback = nullptr;
  QCheckBox* CheckCheckForUpdates = nullptr;
  QCheckBox* CheckResizeToVideoSize = nullptr;
  QCheckBox* CheckUseDirectDraw = nullptr;
  QPushButton* ButtonOK = nullptr;
  QLabel* LabelAssociate = nullptr;
};

// Made on first use and kept until the program ends.
extern TFormSettings* FormSettings;
// Makes FormSettings unless it exists, fills it and shows it modally.
void ShowFormSettings(QWidget* owner);

}  // namespace ktv::shell
