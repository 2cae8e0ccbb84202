// The entry of a module of one command: KTV_TOOL_NAME, its function
// KTV_TOOL_COMMAND and, for a command that may draw, KTV_TOOL_NEEDS_GUI.
#include "ToolEntry.h"

int KTV_TOOL_COMMAND(const QStringList& args);
#ifdef KTV_TOOL_NEEDS_GUI
bool KTV_TOOL_NEEDS_GUI(int argc, char** argv);
#endif

// Called by ktvtool's main with its own arguments ("ktvtool NAME ...").
extern "C" __attribute__((visibility("default"))) int ktvtoolRun(int argc, char** argv) {
  static const ToolCommand commands[] = {{KTV_TOOL_NAME, KTV_TOOL_COMMAND}};
#ifdef KTV_TOOL_NEEDS_GUI
  return RunToolModule(argc, argv, commands, 1, KTV_TOOL_NEEDS_GUI);
#else
  return RunToolModule(argc, argv, commands, 1, nullptr);
#endif
}
