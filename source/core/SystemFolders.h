// What the program asks of the system about itself, its folders and files.
// Failures are results (false, -1, an empty text), never errors or boxes.
// Starting a program and waiting for it is ktv::platform::ShellExecuteAndWait.
#pragma once

#include "platform/system/SystemInfo.h"

#include <QString>
#include <QStringList>

#include <cstdint>

using ktv::platform::GetDirectXVersion;
using ktv::platform::GetWindowsVersionText;
using ktv::platform::HasAdminRights;

// Whether the user runs with administrator rights (the superuser).
bool IsUserAdmin();

// Special folders 1 to 9 (see platform/system/Folders.h): true and the
// folder with a trailing "/", or false and the path untouched.
bool GetSpecialFolder(int index, QString& path);

// Copies the files into the folder, asking before it replaces a file there
// (Yes replaces, No skips, Cancel stops).  A replaced file is swapped in only
// once the copy is whole.  True when everything asked for was done and not
// cancelled; an empty folder gives false without asking.
bool CopyFileToFolder(const QStringList& files, const QString& folder);

// There is no Windows folder here: always empty.
QString GetWindowsFolder();
// $TMPDIR or /tmp, with a trailing "/".
QString GetTempFolder();
// Size in bytes of exactly this entry (no wildcards), -1 when it is missing.
int64_t GetFileSizeByName(const QString& name);
bool IsDirectory(const QString& path);

// The stand-in for a Windows drive root ("C:\"): the user's home folder with a
// trailing "/".
QString HomeFolderFallback();
