// What the text viewer's widgets need of the platform's dialogs and shell.
#pragma once

#include <QUrl>

class QDialog;

namespace atviewer {

// Makes the viewer's boxes go through the platform's dialogs
// (CurrentDialogs), which tests and scripted runs answer.  Run by every
// widget of the viewer; running it again changes nothing.
void UseDialogBoxes();

// Runs a modal dialog (the print dialog) through the platform's dialogs;
// true when accepted.
bool RunModal(QDialog& dialog);

// Opens a link found in a document through the platform's shell open: only
// http, https and mailto addresses.  False when the address was refused.
bool OpenLinkSafely(const QUrl& url);

}  // namespace atviewer
