// Starting other programs and handing folders and web addresses to the
// desktop.  Nothing here goes through a shell.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace ktv::platform {

// Starts the program (a path, taken from the current folder when relative, or
// a bare name looked up in PATH) with these arguments as its argv, in `dir`
// when it is not empty, and waits for it to
// end.  While it waits the Qt events of this thread keep being handled
// (timers, painting, input); it sleeps in the event dispatcher between
// checks, never spins.  It stops waiting when the application quits.
// True when the program was started, whatever its exit code; false when it
// could not be started (missing program, no rights, missing dir).
bool ShellExecuteAndWait(const QString& file, const QStringList& args, const QString& dir = {});

// Opens an existing local folder (a path or a file: address of a folder) in
// the file manager, or an http, https or mailto address in its program,
// through QDesktopServices.  Anything else is refused: files, programs,
// other schemes.  In scripted mode (KTV_TEST_ANSWERS set) an accepted target
// is printed as "KTV-SHELL <target>" to stderr instead of opened.
// True when the target was accepted and handed on.
bool ShellOpen(const QString& target);

// For in-process tests: accepted targets go to the handler instead of the
// desktop.  An empty handler restores the normal way; returns the previous one.
using ShellOpenHandler = std::function<void(const QString& target)>;
ShellOpenHandler SetShellOpenHandler(ShellOpenHandler handler);

}  // namespace ktv::platform
