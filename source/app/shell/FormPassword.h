// The document password dialog, FormPassword: made when a password is first
// needed and kept until the program ends.  Scripted runs answer it with
// "password:TEXT".
#pragma once

#include "platform/system/Dialogs.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ktv::shell {

class TFormPassword : public QDialog, public ktv::platform::ScriptableDialog {
  Q_OBJECT
 public:
  static constexpr int kDesignClientWidth = 380;
  static constexpr int kDesignClientHeight = 138;

  explicit TFormPassword(QWidget* owner = nullptr);
  // Empties the box and shows the dialog; on OK writes the typed text into
  // `password` and answers true, else leaves it alone and answers false.
  bool AskPassword(QString& password);
  bool ApplyScriptedAnswer(const QString& answer) override;

  bool PasswordAccepted = false;
  QLabel* sLabel1 = nullptr;
  QLabel* sLabel2 = nullptr;
  QLineEdit* EditPassword = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* ButtonCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ButtonOKClick();
  void ButtonCancelClick();
};

extern TFormPassword* FormPassword;

}  // namespace ktv::shell
