/*
 * Wraps file system calls for QString paths, refusing empty ones up front and reporting failure as
 * false or -1 without its cause.
 */
#include "platform/system/Files.h"

#include "formats/common/SafeFileStream.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace ktv::platform {

namespace {

// Any failure of stat counts as missing, also a parent folder that may not be searched.
bool StatPath(const QString& path, struct stat& info) {
  if (path.isEmpty()) return false;
  return stat(QFile::encodeName(path).constData(), &info) == 0;
}

}  // namespace

int64_t FileSizeByName(const QString& path) {
  struct stat info {};
  if (!StatPath(path, info)) return -1;
  if (S_ISDIR(info.st_mode)) return 0;
  return static_cast<int64_t>(info.st_size);
}

bool IsDirectory(const QString& path) {
  struct stat info {};
  return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool FileExists(const QString& path) {
  struct stat info {};
  return StatPath(path, info);
}

bool CreateFolder(const QString& path) {
  if (path.isEmpty()) return false;
  if (mkdir(QFile::encodeName(path).constData(), 0777) == 0) return true;
  // An existing folder is a success, an existing file is not. errno is read first, because the
  // stat inside IsDirectory may overwrite it.
  return errno == EEXIST && IsDirectory(path);
}

bool CreateFolders(const QString& path) {
  if (path.isEmpty()) return false;
  return QDir().mkpath(path) && IsDirectory(path);
}

bool DeleteFile(const QString& path) {
  // IsDirectory follows links, so a link to a folder is refused as well.
  if (path.isEmpty() || IsDirectory(path)) return false;
  return unlink(QFile::encodeName(path).constData()) == 0;
}

bool RenameFile(const QString& from, const QString& to) {
  if (from.isEmpty() || to.isEmpty()) return false;
  // rename moves the entry without copying, so a target on another file system gives false.
  return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool WriteFileAtomically(const QString& path, const QByteArray& bytes) {
  if (path.isEmpty() || IsDirectory(path)) return false;
  return ReplaceFileSafely(QFile::encodeName(path).toStdString(), reinterpret_cast<const uint8_t*>(bytes.constData()),
                           size_t(bytes.size()));
}

}  // namespace ktv::platform
