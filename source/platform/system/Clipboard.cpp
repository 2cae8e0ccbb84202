/*
 * Reads and writes Qt's application clipboard as plain text or raw "text/html" bytes; without a
 * clipboard, reads come back empty and writes do nothing.
 */
#include "platform/system/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ktv::platform {

void SetClipboardText(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

QString ClipboardText() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard != nullptr ? clipboard->text() : QString();
}

QByteArray ClipboardHtml() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard != nullptr ? clipboard->mimeData() : nullptr;
  if (data == nullptr || !data->hasFormat(QStringLiteral("text/html"))) return {};
  return data->data(QStringLiteral("text/html"));
}

void SetClipboardHtml(const QByteArray& html, const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return;
  auto* data = new QMimeData;
  data->setData(QStringLiteral("text/html"), html);
  // Both forms go into one object, because a second call that sets the clipboard would replace the
  // first.
  data->setText(text);
  // The clipboard takes ownership of data, so it is not deleted here.
  clipboard->setMimeData(data);
}

}  // namespace ktv::platform
