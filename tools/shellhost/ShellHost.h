// A file manager's side of the context-menu extensions: registering a server
// library as regsvr32 does, and showing and invoking the context menu of a
// selection through the handlers registered in the store, as the file
// manager does.  No Qt: it speaks only the COM stand-in.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ktv::shellhost {

// Runs DllRegisterServer (or DllUnregisterServer) of the library and
// prints its result.  Exit code 0 when it succeeded, 1 otherwise.
int RegisterServer(const std::string& library, bool unregister, std::ostream& out, std::ostream& err);

struct MenuRequest {
  std::vector<std::string> select;  // relative paths are taken from the current folder
  unsigned flags = 0;               // CMF_ flags of QueryContextMenu
  int command = -1;                 // the command offset to invoke; -1: none
};

// Reads the handlers of "*" (and "Folder" when a folder is selected) under
// ...\shellex\ContextMenuHandlers, loads each one's InprocServer32 library,
// goes through its class factory and prints the menu it adds (identifiers,
// texts, bitmaps, help texts).  With a command it invokes it and prints the
// posted messages, message boxes, the program started with its argv and,
// once it ends, its exit status.  Last, DllCanUnloadNow after the release.
// Exit code 0 when every step worked (a selection the handler refuses is no
// failure of the menu, but is one of an invoke), 1 otherwise.
int ShowMenu(const MenuRequest& request, std::ostream& out, std::ostream& err);

}  // namespace ktv::shellhost
