// ktvtool: the developers' harness.  "ktvtool <sub-command> args..."
// The sub-commands live in modules beside the program, and a run loads only
// the one its command is in, so that it loads only the libraries that
// command needs: a command with a module of its own ("ktvtool_NAME.so"),
// else the module of all commands ("ktvtool_commands.so").
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Command {
  const char* name;
  const char* summary;
};

const Command kCommands[] = {
#define KTV_COMMAND(name, function, summary) {#name, summary},
#include "Commands.def"
#undef KTV_COMMAND
};

enum : int { kExitFailed = 1, kExitUsage = 2 };

void PrintUsage(FILE* to) {
  std::fputs("usage: ktvtool <command> [args...]   (ktvtool <command> --help for more)\n\ncommands:\n", to);
  for (const Command& command : kCommands) std::fprintf(to, "  %-10s %s\n", command.name, command.summary);
}

std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string self(path, size_t(n));
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

using Entry = int (*)(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const char* name = argv[1];
  if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  bool known = false;
  for (const Command& command : kCommands) known = known || std::strcmp(name, command.name) == 0;
  if (!known) {
    std::fprintf(stderr, "ktvtool: unknown command \"%s\"\n", name);
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string folder = ProgramFolder();
  std::string module = folder + "/ktvtool_" + name + ".so";
  if (access(module.c_str(), F_OK) != 0) module = folder + "/ktvtool_commands.so";
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  const auto entry = handle ? reinterpret_cast<Entry>(dlsym(handle, "ktvtoolRun")) : nullptr;
  if (!entry) {
    std::fprintf(stderr, "ktvtool: cannot load the commands: %s\n", dlerror());
    return kExitFailed;
  }
  // The module stays loaded: objects it made live on its code until exit.
  return entry(argc, argv);
}
