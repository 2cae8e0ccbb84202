// What the extension asks of its host process and the desktop: windows that
// receive posted messages, the message box, starting a program, the
// module's own file and the special folders.  The host installs handlers
// for what it wants to see; without them a message box is one line on
// stderr and started programs are reaped in the background.
#pragma once

#include "platform/com/ComBase.h"

#include <string>
#include <sys/types.h>
#include <vector>

// A window of the host.  Messages are delivered to it at once.
class HostWindow {
 public:
  virtual void OnMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~HostWindow() = default;
};
using HWND = HostWindow*;

constexpr UINT WM_ENABLE = 0x000A;
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

constexpr UINT MB_OK = 0x0000;
constexpr int IDOK = 1;
// Without a handler: "KTV-BOX <caption> | <text>" on stderr, answered IDOK.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
using MessageBoxHandler = int (*)(const char* text, const char* caption, UINT type, void* context);
void SetMessageBoxHandler(MessageBoxHandler handler, void* context);

// A program start as ShellExecuteArgsA made it: pid > 0 when it started,
// else error holds the errno.
struct ProcessStart {
  std::string program;
  std::vector<std::string> argv;
  pid_t pid = -1;
  int error = 0;
};
// A handler takes over waiting for the started process.
using ProcessStartHandler = void (*)(const ProcessStart& start, void* context);
void SetProcessStartHandler(ProcessStartHandler handler, void* context);

constexpr int SW_SHOWNORMAL = 1;
// Starts the program file (a path, never looked up in PATH) with argv
// file, params... through posix_spawn, never a shell; the verb is null or
// "open", the directory null (this process's folder) or a folder.  True
// when the program started.
bool ShellExecuteArgsA(HWND owner, const char* verb, const char* file, const std::vector<std::string>& params,
                       const char* directory, int showCommand);

// The absolute, resolved path of the shared object that holds the address;
// empty when it cannot be found.
std::string ModuleFileName(const void* address);

constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
// The folder into path (PATH_MAX bytes with the terminator), without a
// trailing "/".  The desktop is XDG_DESKTOP_DIR of user-dirs.dirs, else
// ~/Desktop.  FALSE when it cannot be found or does not fit.
BOOL SHGetSpecialFolderPathA(HWND owner, char* path, int folder, BOOL create);
