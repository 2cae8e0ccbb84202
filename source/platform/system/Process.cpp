/*
 * Runs a program to its end while the application's events are still handled, and opens web, mail
 * and folder addresses. ShellExecuteAndWait spawns the child and passes its pid to WaitForChild;
 * its true result means that the child was started, not that it succeeded. ShellOpen vets the
 * target first, then prints it in scripted mode, gives it to an installed handler or leaves it to
 * the desktop.
 */
#include "platform/system/Process.h"
#include "platform/system/SpawnSetup.h"

#include "platform/system/Dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace ktv::platform {

namespace {

constexpr int kWaitSliceMs = 20;

// Notices the application's Quit event, which a nested wait must honour.
class QuitWatcher : public QObject {
 public:
  bool quitting = false;

 protected:
  // Installed on the application, the filter sees events of other objects too, hence the check of
  // watched. Returning false lets the Quit event go on to its receiver.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) quitting = true;
    return false;
  }
};

bool ApplicationTerminating(const QuitWatcher& watcher) {
  return watcher.quitting || QCoreApplication::closingDown();
}

// Waits for the child, handling the thread's events in slices; without an
// application object there are no events and the wait simply blocks.
void WaitForChild(pid_t pid) {
  int status = 0;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    // A signal may interrupt the wait, which is then simply repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  QuitWatcher watcher;
  app->installEventFilter(&watcher);
  QTimer wakeUp;  // bounds each blocking wait for events
  // The child's exit is no Qt event; without this timer, WaitForMoreEvents could sleep on after
  // the child has ended.
  wakeUp.start(kWaitSliceMs);
  for (;;) {
    const pid_t result = waitpid(pid, &status, WNOHANG);
    // A result of 0 means the child still runs. An error other than EINTR ends the loop, as there
    // is nothing left to wait for.
    if (result == pid || (result < 0 && errno != EINTR)) break;
    // On quitting, the child is left running and no longer waited for.
    if (ApplicationTerminating(watcher)) break;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  app->removeEventFilter(&watcher);
}

ShellOpenHandler& OpenHandler() {
  static ShellOpenHandler handler;
  return handler;
}

// The address to open for a target, or an invalid one when it is refused.
QUrl ShellOpenAddress(const QString& target) {
  if (target.isEmpty()) return QUrl();
  const QFileInfo folder(target);
  // The leading slash is tested too, because an absolute path may hold a colon. Paths pass only
  // when they name an existing folder.
  if (!target.contains(':') || target.startsWith('/')) {
    if (folder.isDir()) return QUrl::fromLocalFile(folder.absoluteFilePath());
    return QUrl();
  }
  const QUrl url(target);
  if (!url.isValid()) return QUrl();
  const QString scheme = url.scheme().toLower();
  if (scheme == "http" || scheme == "https") return url.host().isEmpty() ? QUrl() : url;
  if (scheme == "mailto") return url.path().isEmpty() ? QUrl() : url;
  if (scheme == "file" && url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir()) return url;
  return QUrl();
}

}  // namespace

bool ShellExecuteAndWait(const QString& file, const QStringList& args, const QString& dir) {
  if (file.isEmpty()) return false;
  // A relative path names a file from our folder, not from `dir`.
  const QString program =
      file.contains('/') ? QFileInfo(file).absoluteFilePath() : file;
  std::vector<QByteArray> words;
  words.push_back(QFile::encodeName(program));
  for (const QString& arg : args) words.push_back(QFile::encodeName(arg));
  std::vector<char*> argv;
  // Pointers are taken only once words is complete, and words must outlive the spawn call that
  // reads them.
  for (QByteArray& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  const QByteArray nativeDir = QFile::encodeName(dir);
  // Changes the folder in the child only; the calling process keeps its own.
  if (!dir.isEmpty() && posix_spawn_file_actions_addchdir_np(&setup.actions, nativeDir.constData()) != 0)
    return false;
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ) != 0)
    return false;
  WaitForChild(pid);
  return true;
}

bool ShellOpen(const QString& target) {
  const QUrl address = ShellOpenAddress(target);
  // Comes before the scripted and handler branches, so a refused target gives false there as well.
  if (!address.isValid()) return false;
  if (ScriptedModeActive()) {
    std::fprintf(stderr, "KTV-SHELL %s\n", target.toUtf8().constData());
    std::fflush(stderr);
    return true;
  }
  if (OpenHandler()) {
    // The handler receives the target as the caller wrote it, not the parsed address.
    OpenHandler()(target);
    return true;
  }
  return QDesktopServices::openUrl(address);
}

// Returns the earlier handler so that it can be restored; an empty one leads ShellOpen back to the
// desktop.
ShellOpenHandler SetShellOpenHandler(ShellOpenHandler handler) {
  ShellOpenHandler previous = std::move(OpenHandler());
  OpenHandler() = std::move(handler);
  return previous;
}

}  // namespace ktv::platform
