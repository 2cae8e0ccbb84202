// The numbered, replaceable messages of the text viewer and the one switch
// and handler through which it shows message boxes.
#pragma once

#include "platform/system/Dialogs.h"

#include <QString>
#include <QUrl>

class QDialog;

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
// The window that hosts the viewer routes boxes to its dialogs layer; without
// a handler boxes go to QMessageBox (or are answered Cancel without a GUI).
void SetMessageHandler(MessageHandler handler);
bool MessagesEnabled();
void SetMessagesEnabled(bool enabled);
// Shows a box captioned with message 0; Cancel while messages are disabled.
ktv::platform::BoxAnswer ShowMessage(const QString& text, ktv::platform::BoxButtons buttons,
                                     ktv::platform::BoxIcon icon);

// Runs a modal dialog (the print dialog); true when accepted.  The window
// that hosts the viewer routes this to its dialogs layer; the default execs.
using ModalRunner = std::function<bool(QDialog& dialog)>;
void SetModalRunner(ModalRunner runner);
bool RunModal(QDialog& dialog);

// Opens a link found in a document: only http, https and mailto addresses,
// never a program or a local file.  False when the address was refused.
bool OpenLinkSafely(const QUrl& url);

}  // namespace atviewer
