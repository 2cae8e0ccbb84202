#include "platform/system/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ktv::platform {

void SetClipboardText(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

QString ClipboardText() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard != nullptr ? clipboard->text() : QString();
}

}  // namespace ktv::platform
