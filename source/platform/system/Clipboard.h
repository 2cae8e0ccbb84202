// The system clipboard's text and its HTML form.
#pragma once

#include <QByteArray>
#include <QString>

namespace ktv::platform {

void SetClipboardText(const QString& text);
QString ClipboardText();
// The bytes of the "text/html" form (a "HTML Format" block or plain HTML);
// empty when the clipboard offers none.
QByteArray ClipboardHtml();
// Offers the bytes as "text/html", with the plain text beside them.
void SetClipboardHtml(const QByteArray& html, const QString& text);

}  // namespace ktv::platform
