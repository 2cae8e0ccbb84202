// The entry every module of ktvtool's sub-commands shares (ToolEntry.cpp):
// the application object, the scripted answers to questions and the
// dispatch of the run to its command.
#pragma once

#include <QtCore/qcontainerfwd.h>

#include <cstddef>

struct ToolCommand {
  const char* name;
  int (*run)(const QStringList& args);
};

// Whether a run (argv as ktvtool got it) needs a GUI application.
using ToolNeedsGui = bool (*)(int argc, char** argv);

// Runs the command argv[1] names among COMMANDS.  NEEDS_GUI null: the run
// needs no window system.  Built twice: with window-system support, and
// without it (KTV_TOOL_NO_GUI) for modules whose commands never draw or ask.
int RunToolModule(int argc, char** argv, const ToolCommand* commands, size_t count, ToolNeedsGui needsGui);
