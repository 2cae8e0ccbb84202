// Declarations of the sub-command entry points listed in Commands.def, and
// the output helpers they share.
#pragma once

#include <QString>
#include <QStringList>

#define KTV_COMMAND(name, function, summary) int function(const QStringList& args);
#include "Commands.def"
#undef KTV_COMMAND

// Exit codes of every sub-command.
enum : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

void PrintOut(const QString& text);  // UTF-8 to stdout
void PrintError(const QString& text);  // "ktvtool: " + text + newline to stderr

// Whether a run of `ktvtool image` (argv as ktvtool got it) needs a GUI
// application; a module of one command names such a test KTV_TOOL_NEEDS_GUI.
bool ImageCommandNeedsGui(int argc, char** argv);
bool SheetCommandNeedsGui(int argc, char** argv);
