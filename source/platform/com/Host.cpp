/*
 * Carries out the extension's requests to its host and the desktop directly in the calling thread.
 * A message box or a program start is passed to the handler the host installed, and a built-in
 * fallback steps in when there is none. handlersLock guards both handler pairs and the list of
 * started processes. Handlers are copied under the lock and called after it is released, so a
 * handler may itself install handlers or make further requests without a deadlock.
 */
#include "platform/com/Host.h"
#include "platform/system/SpawnSetup.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::mutex handlersLock;
MessageBoxHandler messageBoxHandler = nullptr;
void* messageBoxContext = nullptr;
ProcessStartHandler processStartHandler = nullptr;
void* processStartContext = nullptr;

// Started processes nobody waits for; reaped at the next start.
std::vector<pid_t> unreaped;

// The caller holds handlersLock. Only the listed pids are waited for, so the exit statuses of the
// host's other children are left for the host. ECHILD means the process was already collected
// elsewhere, so its entry goes too; a result of 0 means it is still running and stays listed.
void ReapFinished() {
  for (size_t i = 0; i < unreaped.size();) {
    const pid_t done = waitpid(unreaped[i], nullptr, WNOHANG);
    if (done == unreaped[i] || (done < 0 && errno == ECHILD))
      unreaped.erase(unreaped.begin() + std::ptrdiff_t(i));
    else
      ++i;
  }
}

// A relative HOME is passed over for the user database entry; the result is empty when neither
// gives an absolute path.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return home;
  if (const passwd* entry = getpwuid(getuid()))
    if (entry->pw_dir && *entry->pw_dir == '/') return entry->pw_dir;
  return "";
}

// At least one character stays, so "/" does not shrink to an empty path.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// XDG_DESKTOP_DIR of user-dirs.dirs: "$HOME/..." or an absolute path, in
// double quotes.
std::string DesktopFolder() {
  const std::string home = HomeFolder();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string configHome = config && *config == '/' ? config : home.empty() ? "" : home + "/.config";
  if (!configHome.empty()) {
    std::ifstream dirs(configHome + "/user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
      const size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line.compare(start, 16, "XDG_DESKTOP_DIR=") != 0) continue;
      std::string value = line.substr(start + 16);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // The variable counts only as a whole path component: with home /home/u, "$HOME/Desk"
      // becomes /home/u/Desk, while "$HOMES/x" stays as it is and fails the leading slash test
      // below, so the search goes on.
      if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
        if (home.empty()) continue;
        value = home + value.substr(5);
      }
      if (!value.empty() && value[0] == '/') return WithoutTrailingSlash(value);
    }
  }
  if (home.empty()) return "";
  return WithoutTrailingSlash(home) + "/Desktop";
}

}  // namespace

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) return FALSE;
  window->OnMessage(message, wParam, lParam);
  return TRUE;
}

int MessageBoxA(HWND, const char* text, const char* caption, UINT type) {
  MessageBoxHandler handler;
  void* context;
  {
    std::lock_guard<std::mutex> guard(handlersLock);
    handler = messageBoxHandler;
    context = messageBoxContext;
  }
  if (handler) return handler(text ? text : "", caption ? caption : "", type, context);
  std::fprintf(stderr, "KTV-BOX %s | %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
  return IDOK;
}

// A message box already under way keeps the pair it copied, so the old context must stay valid
// until such calls have ended.
void SetMessageBoxHandler(MessageBoxHandler handler, void* context) {
  std::lock_guard<std::mutex> guard(handlersLock);
  messageBoxHandler = handler;
  messageBoxContext = context;
}

void SetProcessStartHandler(ProcessStartHandler handler, void* context) {
  std::lock_guard<std::mutex> guard(handlersLock);
  processStartHandler = handler;
  processStartContext = context;
}

bool ShellExecuteArgsA(HWND, const char* verb, const char* file, const std::vector<std::string>& params,
                       const char* directory, int) {
  if (!file || !*file || (verb && std::strcmp(verb, "open") != 0)) return false;
  ProcessStart start;
  start.program = file;
  start.argv.push_back(file);
  start.argv.insert(start.argv.end(), params.begin(), params.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of start.argv, so that vector must be complete before
  // this loop and unchanged until posix_spawn has returned.
  for (std::string& word : start.argv) argv.push_back(word.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (directory && *directory && posix_spawn_file_actions_addchdir_np(&setup.actions, directory) != 0) return false;
  pid_t pid = -1;
  const int error = posix_spawn(&pid, file, &setup.actions, &setup.attributes, argv.data(), environ);
  start.pid = error == 0 ? pid : -1;
  start.error = error;

  ProcessStartHandler handler;
  void* context;
  {
    std::lock_guard<std::mutex> guard(handlersLock);
    handler = processStartHandler;
    context = processStartContext;
    if (!handler) {
      ReapFinished();
      // A failed start is not listed: its pid would be -1, which makes waitpid collect any child
      // of the process.
      if (error == 0) unreaped.push_back(pid);
    }
  }
  if (handler) handler(start, context);
  return error == 0;
}

std::string ModuleFileName(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return "";
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return "";
  return resolved;
}

BOOL SHGetSpecialFolderPathA(HWND, char* path, int folder, BOOL) {
  if (!path || folder != CSIDL_DESKTOPDIRECTORY) return FALSE;
  const std::string found = DesktopFolder();
  // The terminator needs a byte as well, so a path of exactly PATH_MAX bytes is refused.
  if (found.empty() || found.size() >= PATH_MAX) return FALSE;
  std::memcpy(path, found.c_str(), found.size() + 1);
  return TRUE;
}
