// File and folder helpers over the POSIX calls.  Paths are UTF-8 on disk and
// are taken exactly: no wildcard, no shell.  Failures are results, not errors.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace ktv::platform {

// Size in bytes (64-bit) of the entry of exactly this name, following links;
// 0 for a folder, -1 when it does not exist.
int64_t FileSizeByName(const QString& path);

bool IsDirectory(const QString& path);  // follows links
bool FileExists(const QString& path);   // follows links: a dangling link does not exist

// True when the folder exists afterwards.  CreateFolder makes one level (the
// parent must exist); CreateFolders makes every missing parent too.
bool CreateFolder(const QString& path);
bool CreateFolders(const QString& path);

// Removes a file (never a folder).  False when nothing was removed.
bool DeleteFile(const QString& path);
// Renames a file or folder; an existing file at the new name is replaced.
bool RenameFile(const QString& from, const QString& to);

// Writes the bytes to a temporary file beside the target, flushes it to disk
// and renames it over the target, so the old file stays whole when the write
// fails.  An existing file keeps its permissions.  The program's one safe
// replace, ReplaceFileSafely of formats/common/SafeFileStream.h.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes);

}  // namespace ktv::platform
