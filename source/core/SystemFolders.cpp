/*
 * Answers questions about the user, folders and files, mostly by passing them on to ktv::platform,
 * and copies lists of files into a folder. The copy asks through the current dialogs before it
 * replaces a file, then streams the bytes through a TSafeFileStream, whose commit gives the
 * finished copy its target name.
 */
#include "core/SystemFolders.h"

#include "formats/common/SafeFileStream.h"
#include "platform/system/Dialogs.h"
#include "platform/system/Files.h"
#include "platform/system/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// Copies through a temporary file beside the target, so an existing file is
// replaced only by a whole copy.
bool CopyWhole(const QString& source, const QString& target) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return false;
  try {
    // Throws when no temporary file can be made; the catch below turns that into false.
    TSafeFileStream out(QFile::encodeName(target).toStdString());
    char buffer[64 * 1024];
    for (;;) {
      const qint64 got = in.read(buffer, sizeof buffer);
      // Leaving without Commit destroys out, which drops the partial copy and keeps the old
      // target.
      if (got < 0) return false;
      if (got == 0) break;
      if (out.Write(buffer, got) != got) return false;
    }
    return out.Commit();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// The effective user id counts, so a run through sudo is an administrator.
bool IsUserAdmin() { return geteuid() == 0; }

bool GetSpecialFolder(int index, QString& path) {
  const std::optional<QString> folder = ktv::platform::SpecialFolder(index);
  if (!folder) return false;
  path = *folder;
  return true;
}

bool CopyFileToFolder(const QStringList& files, const QString& folder) {
  if (folder.isEmpty()) return false;
  QString target = folder;
  if (!target.endsWith(u'/')) target += u'/';
  bool allDone = true;
  for (const QString& file : files) {
    // Only the last path component is kept: "/a/x.txt" and "/b/x.txt" share one destination, and
    // the second asks before replacing the first.
    const QString destination = target + QFileInfo(file).fileName();
    // A file already in the folder is skipped and does not count as a failure.
    if (QFileInfo(destination).absoluteFilePath() == QFileInfo(file).absoluteFilePath()) continue;
    if (QFileInfo::exists(destination)) {
      const auto answer = ktv::platform::CurrentDialogs().MessageBox(
          nullptr, QStringLiteral("Confirm File Replace"),
          QStringLiteral("This folder already contains a file named \"%1\".\n\nDo you want to replace it?")
              .arg(QFileInfo(file).fileName()),
          ktv::platform::BoxButtons::YesNoCancel, ktv::platform::BoxIcon::Question);
      // Files copied before the Cancel stay in the folder.
      if (answer == ktv::platform::BoxAnswer::Cancel) return false;
      if (answer != ktv::platform::BoxAnswer::Yes) continue;
    }
    // One failed copy does not stop the others.
    if (!CopyWhole(file, destination)) allDone = false;
  }
  return allDone;
}

QString GetWindowsFolder() { return QString(); }

QString GetTempFolder() { return ktv::platform::TempFolder(); }

int64_t GetFileSizeByName(const QString& name) { return ktv::platform::FileSizeByName(name); }

bool IsDirectory(const QString& path) { return ktv::platform::IsDirectory(path); }

QString HomeFolderFallback() {
  QString home = QDir::homePath();
  if (!home.endsWith(u'/')) home += u'/';
  return home;
}
