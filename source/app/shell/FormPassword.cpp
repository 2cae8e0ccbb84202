/*
 * Asks for the password of a protected document in a modal dialog. AskPassword empties the box,
 * runs the dialog and then goes by PasswordAccepted, which the OK and Cancel handlers set. A
 * scripted answer fills the box and calls the same OK handler as a click. The controls have no
 * layout; resizeEvent places them by their distance from the designed size.
 */
#include "app/shell/FormPassword.h"

#include "core/ScreenPlacement.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ktv::shell {

TFormPassword* FormPassword = nullptr;

TFormPassword::TFormPassword(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("FormPassword"));
  setWindowTitle(QStringLiteral("The file is password protected"));
  QFont tahoma(QStringLiteral("Tahoma"));
  tahoma.setPixelSize(11);
  setFont(tahoma);
  sLabel1 = new QLabel(QStringLiteral("The document was protected with a password by the author. Please enter the "
                                      "same password to open it. Without the password it cannot be opened."),
                       this);
  sLabel1->setObjectName(QStringLiteral("sLabel1"));
  sLabel1->setWordWrap(true);
  sLabel1->setFont(QFont(QStringLiteral("Segoe UI")));
  sLabel2 = new QLabel(QStringLiteral("Password:"), this);
  sLabel2->setObjectName(QStringLiteral("sLabel2"));
  EditPassword = new QLineEdit(this);
  EditPassword->setObjectName(QStringLiteral("EditPassword"));
  EditPassword->setEchoMode(QLineEdit::Password);
  ButtonCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  ButtonOK = new QPushButton(QStringLiteral("&OK"), this);
  ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
  // Lets Return in the password box act as OK.
  ButtonOK->setDefault(true);
  setTabOrder(EditPassword, ButtonOK);
  setTabOrder(ButtonOK, ButtonCancel);
  connect(ButtonOK, &QPushButton::clicked, this, [this] { ButtonOKClick(); });
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
  // A form that comes out lower than designed gets its designed height.
  resize(kDesignClientWidth, std::max(height(), kDesignClientHeight));
  setMinimumSize(kDesignClientWidth, kDesignClientHeight);
}

void TFormPassword::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Anchored as designed: the text on all sides, the box and the buttons to the bottom.
  const int spare = height() - kDesignClientHeight;
  // With the form at 400 x 158 both differences are 20: the text grows to 381 x 64 and OK moves to
  // 315, 120. The minimum size set in the constructor keeps them from going below 0.
  const int wider = width() - kDesignClientWidth;
  sLabel1->setGeometry(9, 8, 361 + wider, 44 + spare);
  sLabel2->setGeometry(9, 71 + spare, 56, 16);
  EditPassword->setGeometry(67, 68 + spare, 303 + wider, 21);
  ButtonCancel->setGeometry(209 + wider, 100 + spare, 75, 25);
  ButtonOK->setGeometry(295 + wider, 100 + spare, 75, 25);
}

void TFormPassword::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The form is reused, so an earlier OK must not linger. Closing with Esc or the title bar does
  // not pass ButtonCancelClick and counts as a cancel because of this reset.
  PasswordAccepted = false;
  EditPassword->setFocus();
  PositionOnActiveMonitor(this, true);
}

void TFormPassword::ButtonOKClick() {
  PasswordAccepted = true;
  accept();
}

void TFormPassword::ButtonCancelClick() {
  PasswordAccepted = false;
  reject();
}

bool TFormPassword::AskPassword(QString& password) {
  EditPassword->clear();
  PasswordAccepted = false;
  ktv::platform::CurrentDialogs().RunModal(*this);
  if (!PasswordAccepted) return false;
  // An empty box confirmed with OK is an answer too: the result is true with an empty password.
  password = EditPassword->text();
  return true;
}

// "password:abc" enters abc and confirms. An answer without the prefix gives false and leaves the
// dialog untouched.
bool TFormPassword::ApplyScriptedAnswer(const QString& answer) {
  const QLatin1String prefix("password:");
  if (!answer.startsWith(prefix)) return false;
  EditPassword->setText(answer.mid(prefix.size()));
  ButtonOKClick();
  return true;
}

}  // namespace ktv::shell
