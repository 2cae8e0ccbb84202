// The entry of the module of every command (Commands.def).
#include "Commands.h"
#include "ToolEntry.h"

#include <cstring>

namespace {

const ToolCommand kCommands[] = {
#define KTV_COMMAND(name, function, summary) {#name, function},
#include "Commands.def"
#undef KTV_COMMAND
};

bool NeedsGui(int argc, char** argv) {
  return (argc > 2 && std::strcmp(argv[1], "doc") == 0 && std::strcmp(argv[2], "render") == 0) ||
         (argc > 1 && std::strcmp(argv[1], "sheet") == 0 && SheetCommandNeedsGui(argc, argv)) ||
         (argc > 1 && std::strcmp(argv[1], "image") == 0);
}

}  // namespace

// Called by ktvtool's main with its own arguments ("ktvtool NAME ...").
extern "C" __attribute__((visibility("default"))) int ktvtoolRun(int argc, char** argv) {
  return RunToolModule(argc, argv, kCommands, sizeof kCommands / sizeof kCommands[0], NeedsGui);
}
