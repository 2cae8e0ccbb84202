/*
 * Shows ready-formatted UTF-8 texts in message boxes and switches the application-wide busy
 * cursor. The public box functions go through Show, which adds the owner window and passes the box
 * to the current platform dialogs; ShowAskYesNo alone uses the answer. The cursor functions work
 * on Qt's stack of override cursors and do nothing without a QApplication.
 */
#include "core/MessageBoxes.h"

#include "core/Configuration.h"
#include "platform/system/Dialogs.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>

namespace ktv::core {

namespace {

using ktv::platform::BoxAnswer;
using ktv::platform::BoxButtons;
using ktv::platform::BoxIcon;

// The active form, else none: the application's own window owns the box.
QWidget* BoxOwner() {
  // The cast gives null when the running application object is missing or is no QApplication; the
  // box then has no owner.
  return qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::activeWindow()
                                                                   : nullptr;
}

BoxAnswer Show(const QString& caption, const QByteArray& text, BoxButtons buttons, BoxIcon icon) {
  return ktv::platform::CurrentDialogs().MessageBox(BoxOwner(), caption, QString::fromUtf8(text),
                                                    buttons, icon);
}

}  // namespace

void ShowDebugBox(const QByteArray& text) {
  Show(QString::fromLatin1(kProductRunTogether) + QStringLiteral(" DEBUG"), text, BoxButtons::Ok,
       BoxIcon::Information);
}

void ShowWarningBox(const QByteArray& text) {
  const QString caption = QString::fromLatin1(kProductRunTogether) + QLatin1Char(' ') +
                          QString::fromUtf8(::text("MSG_WARNING", "Warning"));
  Show(caption, text, BoxButtons::Ok, BoxIcon::Warning);
}

bool ShowAskYesNo(const QString& caption, const QByteArray& text) {
  // Every answer other than Yes counts as a refusal.
  return Show(caption, text, BoxButtons::YesNo, BoxIcon::Question) == BoxAnswer::Yes;
}

}  // namespace ktv::core

void SetBusyCursor() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  // Changing the top override cursor instead of pushing another keeps repeated calls at one stack
  // entry.
  if (QApplication::overrideCursor()) {
    QApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
  } else {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  }
}

// Empties the whole stack, so override cursors set elsewhere go too.
void RestoreCursor() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}
