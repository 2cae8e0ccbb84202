/*
 * Finds the user's, temporary and program folders from Qt's standard locations, environment
 * variables and /proc. Folder paths end in a slash so that callers can append a name directly.
 * Only PrivateTempFolder touches the disk to create or change something, building on the path from
 * TempFolder.
 */
#include "platform/system/Folders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace ktv::platform {

namespace {

QString WithSlash(QString path) {
  if (!path.endsWith('/')) path += '/';
  return path;
}

// An XDG base folder: the variable when it holds an absolute path, else the
// default below the home folder.
QString XdgBase(const char* variable, const QString& homeRelative) {
  const QString value = qEnvironmentVariable(variable);
  if (value.startsWith('/')) return value;
  return QDir::homePath() + '/' + homeRelative;
}

std::optional<QString> UserFolder(QStandardPaths::StandardLocation location) {
  const QString path = QStandardPaths::writableLocation(location);
  // An empty path must not reach WithSlash, which would turn it into "/", the root folder.
  if (path.isEmpty()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<QString> SpecialFolder(int index) {
  std::optional<QString> folder;
  switch (index) {
    case 1: folder = UserFolder(QStandardPaths::DesktopLocation); break;
    case 4: folder = UserFolder(QStandardPaths::DocumentsLocation); break;
    case 6: folder = XdgBase("XDG_CONFIG_HOME", ".config"); break;
    case 7: folder = XdgBase("XDG_DATA_HOME", ".local/share"); break;
    case 9: folder = UserFolder(QStandardPaths::MoviesLocation); break;
    default: return std::nullopt;
  }
  if (!folder) return std::nullopt;
  return WithSlash(*folder);
}

QString TempFolder() {
  QString path = qEnvironmentVariable("TMPDIR");
  if (path.isEmpty()) path = "/tmp";
  return WithSlash(path);
}

std::optional<QString> PrivateTempFolder() {
  const QString path = TempFolder() + QString("kestrovatarnview-%1").arg(getuid());
  const QByteArray native = QFile::encodeName(path);
  // Creating first and accepting EEXIST leaves no gap between a check and the creation; whatever
  // is already there is examined below.
  if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  // lstat looks at the entry itself, so a symlink fails the folder test even when it points to a
  // folder.
  if (lstat(native.constData(), &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) return std::nullopt;
  if ((info.st_mode & 0777) != 0700 && chmod(native.constData(), 0700) != 0) return std::nullopt;
  return WithSlash(path);
}

QString ProgramPath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return QString();
  // readlink writes no terminating zero, so the length must bound the bytes.
  return QFile::decodeName(QByteArray(buffer, static_cast<int>(length)));
}

QString ProgramFolder() {
  const QString path = ProgramPath();
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return QString();
  // Keeps the slash: "/usr/bin/x" gives "/usr/bin/".
  return path.left(slash + 1);
}

}  // namespace ktv::platform
