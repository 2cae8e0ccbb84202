/*
 * Loads a server library with dlopen and drives its COM entry points from the host's side.
 * RegisterServer makes one call into a library. ShowMenu collects handlers from the registry and
 * passes them one by one to RunHandler, which creates the object, has it fill a menu, may invoke a
 * command, and releases everything before asking whether the library can go. The Observer on
 * ShowMenu's stack is shared state: the message-box and process-start hooks write through it, and
 * WaitForStarted takes the process ids from it, so the hooks must be removed before it goes out of
 * scope.
 */
#include "ShellHost.h"

#include "platform/com/RegistryApi.h"
#include "platform/com/Shell.h"

#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ktv::shellhost {

namespace {

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);
using ServerFunction = HRESULT (*)();

// Menu identifiers start at 1, which leaves 0 for a submenu without one of its own. Handlers count
// from 0, so identifier 5 is command offset 4.
constexpr UINT kFirstId = 1;
constexpr UINT kLastId = 0x7FFF;
constexpr UINT kHelpBufferSize = 1024;

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char folder[PATH_MAX];
  if (!getcwd(folder, sizeof folder)) return path;
  return std::string(folder) + "/" + path;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The default value of a key as text; empty when it cannot be read.
std::string DefaultText(HKEY root, const std::string& key, const char* name = "") {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return "";
  std::string buffer(PATH_MAX, '\0');
  DWORD size = DWORD(buffer.size());
  DWORD type = REG_NONE;
  const LONG status =
      RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(handle);
  // Expandable strings are accepted too, but returned as stored, with no variables replaced.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return "";
  buffer.resize(size);
  // The size reported for a string may include its terminator, so the text is cut at the first
  // NUL; without one, find gives npos and the whole buffer is kept.
  return buffer.substr(0, buffer.find('\0'));
}

// The class identifier is kept in both forms: the text builds the registry path of the server, the
// parsed one is compared and passed to DllGetClassObject.
struct Handler {
  std::string name;
  std::string classText;
  CLSID clsid;
};

void AddHandlers(const char* fileType, std::vector<Handler>* handlers) {
  const std::string key = std::string(fileType) + "\\shellex\\ContextMenuHandlers";
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    char name[1024];
    DWORD size = sizeof name;
    const LONG status = RegEnumKeyExA(handle, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) break;
    Handler handler{name, DefaultText(handle, name), {}};
    if (!GUIDFromString(handler.classText.c_str(), &handler.clsid)) continue;
    bool known = false;
    // A class registered under both "*" and "Folder" runs once, under the name found first.
    for (const Handler& other : *handlers) known = known || other.clsid == handler.clsid;
    if (!known) handlers->push_back(handler);
  }
  RegCloseKey(handle);
}

void PrintMenu(HMENU menu, IContextMenu* contextMenu, UINT used, int depth, std::ostream& out) {
  const std::string indent(size_t(depth) * 2, ' ');
  for (const MenuItem& item : menu->items) {
    if (item.separator) {
      out << indent << "---\n";
      continue;
    }
    out << indent;
    if (!item.subMenu || item.id != 0) out << "[" << item.id << "] ";
    out << item.text;
    if (item.uncheckedBitmap)
      out << " (bitmap " << item.uncheckedBitmap->width << "x" << item.uncheckedBitmap->height << ")";
    // The handler owns only the identifiers from kFirstId up to kFirstId + used - 1. With used = 3
    // those are 1 to 3, asked for as offsets 0 to 2; any other item gets no help text.
    if (!item.subMenu && item.id >= kFirstId && item.id < kFirstId + used) {
      char help[kHelpBufferSize] = {};
      const HRESULT hr = contextMenu->GetCommandString(item.id - kFirstId, GCS_HELPTEXTA, nullptr, help, sizeof help);
      if (SUCCEEDED(hr) && help[0]) out << " | " << help;
    }
    out << "\n";
    if (item.subMenu) PrintMenu(item.subMenu, contextMenu, used, depth + 1, out);
  }
}

// The host's window: prints what is posted to it.
class Window final : public HostWindow {
 public:
  explicit Window(std::ostream& out) : out_(out) {}
  void OnMessage(UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_ENABLE)
      out_ << "message WM_ENABLE " << wParam << "\n";
    else
      out_ << "message " << message << " " << wParam << "\n";
  }

 private:
  std::ostream& out_;
};

struct Observer {
  std::ostream* out;
  std::vector<pid_t> started;
};

// Answers OK at once, so a handler that shows a message box continues without a user.
int OnMessageBox(const char* text, const char* caption, UINT, void* context) {
  *static_cast<Observer*>(context)->out << "message box " << caption << " | " << text << "\n";
  return IDOK;
}

// Runs as the process-start hook while a handler is being invoked. Only a positive pid is
// recorded, since a failed start leaves nothing to wait for. The flush matters because
// WaitForStarted may block for as long as the program runs.
void OnProcessStart(const ProcessStart& start, void* context) {
  auto* observer = static_cast<Observer*>(context);
  std::ostream& out = *observer->out;
  out << "launch " << start.program << "\n";
  for (size_t i = 1; i < start.argv.size(); ++i) out << "  argv[" << i << "] " << start.argv[i] << "\n";
  if (start.pid > 0)
    observer->started.push_back(start.pid);
  else
    out << "  not started: error " << start.error << "\n";
  out.flush();
}

void WaitForStarted(Observer& observer) {
  for (pid_t pid : observer.started) {
    int status = 0;
    // A signal can interrupt the wait before the program has ended, so EINTR means waiting again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
      *observer.out << "exit " << WEXITSTATUS(status) << "\n";
    else
      *observer.out << "signal " << WTERMSIG(status) << "\n";
  }
  // Emptied so that the next handler's wait doesn't ask for processes already reaped.
  observer.started.clear();
}

// One handler through its whole life; false when a step of ours failed.
bool RunHandler(const Handler& handler, const std::vector<std::string>& paths, const MenuRequest& request,
                Observer& observer, std::ostream& out, std::ostream& err) {
  out << "handler " << handler.name << " " << handler.classText << "\n";
  const std::string serverKey = "CLSID\\" + handler.classText + "\\InprocServer32";
  const std::string library = DefaultText(HKEY_CLASSES_ROOT, serverKey);
  if (library.empty()) {
    err << "no InprocServer32 for " << handler.classText << "\n";
    return false;
  }
  out << "server " << library << " (" << DefaultText(HKEY_CLASSES_ROOT, serverKey, "ThreadingModel") << ")\n";
  // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a call; RTLD_LOCAL
  // keeps one server's exports from resolving symbols of libraries loaded later.
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    err << "cannot load " << library << ": " << dlerror() << "\n";
    return false;
  }
  auto getClassObject = reinterpret_cast<GetClassObjectFunction>(dlsym(module, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<ServerFunction>(dlsym(module, "DllCanUnloadNow"));
  if (!getClassObject || !canUnloadNow) {
    err << library << " does not export DllGetClassObject and DllCanUnloadNow\n";
    dlclose(module);
    return false;
  }

  bool ok = true;
  IClassFactory* factory = nullptr;
  IShellExtInit* init = nullptr;
  HRESULT hr = getClassObject(handler.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(hr)) {
    hr = factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(&init));
    // The factory is needed for one object only; its reference must be gone before DllCanUnloadNow
    // is asked.
    factory->Release();
  }
  if (FAILED(hr) || !init) {
    err << "cannot create the handler: " << HResultText(hr) << "\n";
    ok = false;
  } else {
    IDataObject* selection = CreateFileListDataObject(paths);
    hr = selection ? init->Initialize(nullptr, selection, nullptr) : E_OUTOFMEMORY;
    out << "Initialize: " << HResultText(hr) << "\n";
    IContextMenu* contextMenu = nullptr;
    // A second interface of the same object, with its own reference, hence the two separate
    // releases below.
    if (SUCCEEDED(hr)) hr = init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&contextMenu));
    UINT used = 0;
    HMENU menu = CreatePopupMenu();
    if (SUCCEEDED(hr) && contextMenu && menu) {
      hr = contextMenu->QueryContextMenu(menu, 0, kFirstId, kLastId, request.flags);
      // On success the low 16 bits of the result hold the highest offset used plus one, not a
      // plain status. Offsets 0 to 4 give 5, even if some between them are unused.
      used = SUCCEEDED(hr) ? HRESULT_CODE(hr) : 0;
      out << "QueryContextMenu: " << (SUCCEEDED(hr) ? std::to_string(used) + " identifiers" : HResultText(hr))
          << "\n";
    }
    // Reached also when Initialize refused the selection or the menu query failed. That counts as
    // a failure only if a command was to be invoked.
    if (used == 0) {
      out << "no menu\n";
      if (request.command >= 0) ok = false;
    } else {
      PrintMenu(menu, contextMenu, used, 0, out);
      if (request.command >= 0) {
        Window window(out);
        // The verb carries a command offset in place of a string pointer, so the item printed as
        // [3] is invoked with command 2.
        CMINVOKECOMMANDINFO info{sizeof(CMINVOKECOMMANDINFO), 0, &window, MAKEINTRESOURCEA(UINT(request.command)),
                                 nullptr, nullptr, SW_SHOWNORMAL, 0, nullptr};
        hr = contextMenu->InvokeCommand(&info);
        out << "InvokeCommand " << request.command << ": " << HResultText(hr) << "\n";
        out.flush();
        WaitForStarted(observer);
        // Only the handler's own result counts; the exit status of a started program is printed
        // but does not change ok.
        ok = SUCCEEDED(hr);
      }
    }
    DestroyMenu(menu);
    if (contextMenu) contextMenu->Release();
    init->Release();
    if (selection) selection->Release();
  }
  hr = canUnloadNow();
  out << "DllCanUnloadNow: " << HResultText(hr) << "\n";
  // S_FALSE is a success code as well, so the test is for S_OK exactly. On any other answer the
  // library stays loaded, as its code may still be in use.
  if (hr == S_OK) dlclose(module);
  return ok;
}

}  // namespace

int RegisterServer(const std::string& library, bool unregister, std::ostream& out, std::ostream& err) {
  // Given a bare name, dlopen searches the system's library paths; "menu.so" becomes "./menu.so"
  // to mean the current folder.
  const std::string path = library.find('/') == std::string::npos ? "./" + library : library;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    err << "cannot load " << path << ": " << dlerror() << "\n";
    return 1;
  }
  const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto entry = reinterpret_cast<ServerFunction>(dlsym(module, name));
  if (!entry) {
    err << path << " does not export " << name << "\n";
    dlclose(module);
    return 1;
  }
  const HRESULT hr = entry();
  out << name << ": " << HResultText(hr) << "\n";
  dlclose(module);
  return SUCCEEDED(hr) ? 0 : 1;
}

int ShowMenu(const MenuRequest& request, std::ostream& out, std::ostream& err) {
  std::vector<std::string> paths;
  bool anyFolder = false;
  for (const std::string& path : request.select) {
    paths.push_back(Absolute(path));
    anyFolder = anyFolder || IsDirectory(paths.back());
  }
  std::vector<Handler> handlers;
  AddHandlers("*", &handlers);
  if (anyFolder) AddHandlers("Folder", &handlers);
  if (handlers.empty()) {
    err << "no context-menu handlers are registered\n";
    return 1;
  }
  Observer observer{&out, {}};
  SetMessageBoxHandler(OnMessageBox, &observer);
  SetProcessStartHandler(OnProcessStart, &observer);
  bool ok = true;
  // RunHandler stands left of && so that a failed handler doesn't keep the later ones from
  // running. Each handler gets a fresh menu numbered from 1, and a requested command goes to every
  // one of them.
  for (const Handler& handler : handlers) ok = RunHandler(handler, paths, request, observer, out, err) && ok;
  SetProcessStartHandler(nullptr, nullptr);
  SetMessageBoxHandler(nullptr, nullptr);
  return ok ? 0 : 1;
}

}  // namespace ktv::shellhost
