// The numbered, replaceable messages of the text viewer and the one switch
// and handler through which it shows message boxes.  Needs Qt Core only; the
// boxes of the platform's dialogs come with ATViewerDialogs.h.
#pragma once

#include "platform/system/Dialogs.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace atviewer {

enum MessageId {
  kMsgViewer = 0,
  kMsgFormatUnknown = 1,
  kMsgFileEmpty = 2,
  kMsgFileNotFound = 3,
  kMsgFolderNotFound = 4,
  kMsgCannotOpen = 5,
  kMsgCannotLoad = 6,
  kMsgCannotRead = 7,
  kMsgCannotReadStream = 8,
  kMsgReadError = 9,
  kMsgDumpShown = 10,
  kMsgUnknownImage = 11,
  kMsgCannotInitialize = 14,
  kMsgCannotInitOffice = 15,
  kMsgCannotCopy = 16,
  kMsgPluginException = 17,
  kMsgPluginsNoParent = 18,
  kMsgImagePages = 21,
};

QString MessageText(int id);
// Replaces one text; ids 12, 13, 19, 20 and above 21 are ignored.
void SetMessageText(int id, const QString& text);
// "\r" in a text is a line break; each argument replaces the first "%s" left.
QString FormatMessage(int id, const QStringList& arguments = {});

using MessageHandler = std::function<ktv::platform::BoxAnswer(
    const QString& caption, const QString& text, ktv::platform::BoxButtons buttons,
    ktv::platform::BoxIcon icon)>;
// Without a handler of its own the viewer shows its boxes through the
// default handler: the platform's dialogs once UseDialogBoxes ran (the
// viewer's widgets run it), else none (every box answers Cancel).
void SetMessageHandler(MessageHandler handler);
void SetDefaultMessageHandler(MessageHandler handler);
bool MessagesEnabled();
void SetMessagesEnabled(bool enabled);
// Shows a box captioned with message 0; Cancel while messages are disabled.
ktv::platform::BoxAnswer ShowMessage(const QString& text, ktv::platform::BoxButtons buttons,
                                     ktv::platform::BoxIcon icon);

}  // namespace atviewer
