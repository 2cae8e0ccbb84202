// The system clipboard's text.
#pragma once

#include <QString>

namespace ktv::platform {

void SetClipboardText(const QString& text);
QString ClipboardText();

}  // namespace ktv::platform
