// The context menu of one selection as a file manager gets it, from a
// process without Qt: the same host code as "ktvtool shellext menu".
//   shellext_menu PATH... [--flags N]
#include "ShellHost.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
  ktv::shellhost::MenuRequest request;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--flags") == 0 && i + 1 < argc)
      request.flags = unsigned(std::strtoul(argv[++i], nullptr, 0));
    else
      request.select.push_back(argv[i]);
  }
  if (request.select.empty()) {
    std::cerr << "usage: shellext_menu PATH... [--flags N]\n";
    return 2;
  }
  return ktv::shellhost::ShowMenu(request, std::cout, std::cerr);
}
