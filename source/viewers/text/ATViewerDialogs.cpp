#include "viewers/text/ATViewerDialogs.h"

#include "platform/system/Dialogs.h"
#include "platform/system/Process.h"
#include "viewers/text/ATViewerMessages.h"

#include <QApplication>
#include <QDialog>

namespace atviewer {

void UseDialogBoxes() {
  static const bool installed = [] {
    SetDefaultMessageHandler([](const QString& caption, const QString& text,
                                ktv::platform::BoxButtons buttons, ktv::platform::BoxIcon icon) {
      return ktv::platform::CurrentDialogs().MessageBox(QApplication::activeWindow(), caption, text,
                                                         buttons, icon);
    });
    return true;
  }();
  (void)installed;
}

bool RunModal(QDialog& dialog) { return ktv::platform::CurrentDialogs().RunModal(dialog); }

bool OpenLinkSafely(const QUrl& url) {
  // Documents may hold links to anything; only web and mail addresses are
  // followed, never a program or a local file.
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
      scheme != QLatin1String("mailto"))
    return false;
  return ktv::platform::ShellOpen(url.toString());
}

}  // namespace atviewer
