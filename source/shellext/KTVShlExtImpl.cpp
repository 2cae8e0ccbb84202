/*
 * Adds a sub-menu for one selected file to the shell's context menu and starts the main program
 * with the chosen command. Initialize has to come first: it reads the selected path and sets
 * mode_, extension_ and extractFolder_. QueryContextMenu, GetCommandString and InvokeCommand work
 * from that state and share the command offsets 1 to 5, which must mean the same in all three.
 * Menu and help texts come from the registry, with English defaults, and are loaded once per
 * object. These four methods turn running out of memory into a failure code instead of throwing
 * into the host.
 */
#include "shellext/KTVShlExtImpl.h"

#include "platform/com/RegistryApi.h"
#include "platform/hive/Text.h"
#include "shellext/ShellExtModule.h"

#include <algorithm>
#include <climits>
#include <new>
#include <sys/stat.h>

extern const unsigned char kProductIcon[];
extern const size_t kProductIconSize;

namespace {

// Both the sub-menu's title and the caption of the message box in ProgramToStart.
const char kProductName[] = "Kestrova Tarnview";
const char kPreferencesKey[] = "Software\\Kestrova\\KestrovaTarnview\\Preferences";
const char kTranslationKey[] = "Software\\Kestrova\\KestrovaTarnview\\Translation";
const char kProgramFileName[] = "KestrovaTarnview";

// Compared exactly after folding to lower case; sorted.
const char* const kArchiveExtensions[] = {
    ".001",   ".7z",   ".a",      ".ar",    ".arj",      ".b64",   ".bz2",  ".bzip2", ".cab",   ".chm",
    ".cpio",  ".cramfs", ".deb",  ".dmg",   ".esd",      ".ext",   ".ext2", ".ext3",  ".ext4",  ".fat",
    ".gz",    ".gzip", ".hfs",    ".ihex",  ".iso",      ".jar",   ".lha",  ".lzh",   ".lzma",  ".mbr",
    ".msi",   ".msp",  ".ntfs",   ".pkg",   ".qcow",     ".qcow2", ".qcow2c", ".rar", ".rpm",   ".scap",
    ".squashfs", ".tar", ".taz",  ".tbz",   ".tbz2",     ".tgz",   ".txz",  ".udf",   ".vdi",   ".vhd",
    ".vmdk",  ".wim",  ".xar",    ".xpi",   ".xz",       ".z",     ".zip",  ".zipx",
};

// Expects the dot and lower case, as ReadSelection prepares it. The scan is linear, so a new entry
// is found wherever it stands in the table.
bool IsArchiveExtension(const std::string& extension) {
  for (const char* entry : kArchiveExtensions)
    if (extension == entry) return true;
  return false;
}

// The English defaults; texts without one read "translate <number>".
const char* DefaultText(int number) {
  // Numbers 6 to 9 and 19 label the menu items; 14 to 18 are the help lines GetCommandString hands
  // out.
  switch (number) {
    case 6: return "Extract to Desktop%s";
    case 7: return "Extract here";
    case 8: return "Extract to...";
    case 9: return "Extract to %s";
    case 14: return "Extract files to same folder as archive";
    case 15: return "Extract files to folder on your desktop";
    case 16: return "Extract files to folder you specify";
    case 17: return "Extract files to subfolder with same name as archive";
    case 18: return "Open with Kestrova Tarnview";
    case 19: return "Open";
    default: return nullptr;
  }
}

// Replaces the first literal "%s"; nothing else of the text is read as a
// format.
std::string WithArgument(const std::string& text, const std::string& argument) {
  const size_t at = text.find("%s");
  // A translation without the placeholder is shown as it is, and the argument is dropped.
  if (at == std::string::npos) return text;
  return text.substr(0, at) + argument + text.substr(at + 2);
}

// Counts UTF-8 characters by skipping continuation bytes (binary 10xxxxxx), so a two-byte letter
// counts once.
size_t CharCount(std::string_view text) {
  return size_t(std::count_if(text.begin(), text.end(),
                              [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// "data.tar/" of "/t/data.tar/": from after the last inner "/" to the end.
std::string LastComponent(const std::string& folder) {
  if (folder.size() < 2) return folder;
  // Starting at size - 2 steps over the closing "/": in "/t/data.tar/" (12 bytes) the search
  // begins at index 10 and finds the slash at 2.
  const size_t slash = folder.rfind('/', folder.size() - 2);
  return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
  // stat follows symbolic links, so a link to a folder counts as a folder; a path that cannot be
  // read does not.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A text value read into a buffer of `room` bytes: false when it is missing,
// is no text or does not fit with its terminator.
bool ReadTextValue(HKEY key, const char* name, size_t room, std::string* text) {
  std::string buffer(room, '\0');
  DWORD size = DWORD(room);
  DWORD type = REG_NONE;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  const size_t end = buffer.find('\0');
  // A terminator within the stored bytes ends the text, even if more data follows it.
  if (end < size) {
    buffer.resize(end);
  } else if (size < room) {
    buffer.resize(size);  // stored without its terminator, which still fits
  } else {
    return false;
  }
  *text = std::move(buffer);
  return true;
}

}  // namespace

CKTVShlExtImpl::CKTVShlExtImpl() {
  // Paired with ModuleUnlock in the destructor, so the module stays loaded as long as the object
  // lives.
  ModuleLock();
  LoadMenuBitmap();
}

CKTVShlExtImpl::~CKTVShlExtImpl() {
  if (selection_) selection_->Release();
  DeleteObject(menuBitmap_);
  ModuleUnlock();
}

HRESULT CKTVShlExtImpl::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Both bases derive from IUnknown, so the cast must name one. IUnknown is answered through
  // IShellExtInit each time, which keeps the object's COM identity the same pointer.
  if (riid == IID_IUnknown || riid == IID_IShellExtInit)
    *object = static_cast<IShellExtInit*>(this);
  else if (riid == IID_IContextMenu)
    *object = static_cast<IContextMenu*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CKTVShlExtImpl::AddRef() { return ++references_; }

ULONG CKTVShlExtImpl::Release() {
  // The count is copied because the members are gone once the object has deleted itself.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT CKTVShlExtImpl::Initialize(const void*, IDataObject* selection, HKEY) {
  // Reset before anything can fail, so a failed call leaves no menu from an earlier selection.
  mode_ = MenuMode::None;
  if (selection_) {
    selection_->Release();
    selection_ = nullptr;
  }
  if (!selection) return E_FAIL;
  selection_ = selection;
  selection_->AddRef();
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(selection_->GetData(&format, &medium))) return E_FAIL;
  HRESULT result = E_FAIL;
  try {
    result = ReadSelection(medium.hGlobal);
  } catch (const std::bad_alloc&) {
    // ReadSelection sets the mode before it builds extractFolder_, so an allocation failing in
    // between would leave a mode without its folder.
    mode_ = MenuMode::None;
  }
  // Released only now because the drop handle that ReadSelection reads lives in this medium.
  ReleaseStgMedium(&medium);
  return result;
}

HRESULT CKTVShlExtImpl::ReadSelection(HDROP drop) {
  const UINT count = DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
  // An empty selection succeeds but leaves the mode at None, so no menu is added.
  if (count == 0) return S_OK;
  std::string buffer(PATH_MAX, '\0');
  for (UINT i = 0; i < count; ++i) {
    // A name longer than any path is refused, never cut.
    if (DragQueryFileA(drop, i, nullptr, 0) >= PATH_MAX) return E_FAIL;
    const UINT length = DragQueryFileA(drop, i, buffer.data(), PATH_MAX);
    selectedPath_.assign(buffer.data(), length);
  }
  if (IsDirectory(selectedPath_)) return E_FAIL;

  const size_t nameStart = selectedPath_.rfind('/') == std::string::npos ? 0 : selectedPath_.rfind('/') + 1;
  const size_t dot = selectedPath_.rfind('.');
  std::string withoutExtension = selectedPath_;
  extension_.clear();
  // The dot must lie in the file name, so "/t.d/file" has no extension. For "/t/data.tar.gz" the
  // extension is ".gz" and the rest "/t/data.tar", which makes the extract folder "/t/data.tar/".
  if (dot != std::string::npos && dot >= nameStart && CharCount(selectedPath_.substr(dot)) <= kMaxExtensionChars) {
    withoutExtension = selectedPath_.substr(0, dot);
    extension_ = selectedPath_.substr(dot);
    // Folds ASCII letters only, independent of the host's locale.
    for (char& c : extension_)
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  if (withoutExtension == "/") return E_FAIL;  // a file directly in the root
  if (count > 1) return E_FAIL;
  if (!extension_.empty() && IsArchiveExtension(extension_)) {
    mode_ = MenuMode::Archive;
    extractFolder_ = withoutExtension + "/";
  } else {
    mode_ = MenuMode::Open;
    extractFolder_.clear();
  }
  return S_OK;
}

HRESULT CKTVShlExtImpl::QueryContextMenu(HMENU menu, UINT position, UINT firstId, UINT, UINT flags) {
  const HRESULT nothing = MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
  try {
    // The host wants only the default item here, and this handler supplies none.
    if (flags & CMF_DEFAULTONLY) return nothing;
    if ((flags & 0x000F) == CMF_NORMAL) {
      if (extension_ == ".lnk") return nothing;
    } else if (!(flags & (CMF_VERBSONLY | CMF_EXPLORE))) {
      return nothing;
    }
    if (mode_ == MenuMode::None || !menu) return nothing;
    HMENU subMenu = CreatePopupMenu();
    if (!subMenu) return nothing;
    // A position beyond the end becomes an append; the bitmap call below needs the same clamped
    // index.
    const UINT at = std::min<UINT>(position, UINT(menu->items.size()));
    // The sub-menu's own entry takes firstId, offset 0, which is why the commands start at offset
    // 1.
    MENUITEMINFOA holder{sizeof(MENUITEMINFOA), MIIM_ID | MIIM_SUBMENU | MIIM_STRING, firstId, subMenu, kProductName};
    if (!InsertMenuItemA(menu, at, TRUE, &holder)) {
      // Until it is inserted the sub-menu has no parent menu to destroy it, so it must be
      // destroyed here.
      DestroyMenu(subMenu);
      return nothing;
    }
    if (menuBitmap_) SetMenuItemBitmaps(menu, at, MF_BYPOSITION, menuBitmap_, menuBitmap_);

    const auto append = [&](UINT offset, const std::string& text) {
      AppendMenuA(subMenu, MF_STRING, firstId + offset, std::string(ktv::hive::CutToChars(text, kMaxItemChars)).c_str());
    };
    append(1, MenuText(19));
    // The code returned is the highest offset used plus one: 2 here for offset 1, and 6 below for
    // offsets 1 to 5.
    if (mode_ == MenuMode::Open) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2);
    AppendMenuA(subMenu, MF_SEPARATOR, 0, nullptr);
    append(2, MenuText(8));
    append(3, MenuText(7));
    append(4, WithArgument(MenuText(9), extractFolder_));
    // The inserted slash joins the folder to the default text: "Extract to Desktop" becomes
    // "Extract to Desktop/data.tar/".
    append(5, WithArgument(MenuText(6), std::string("/").append(LastComponent(extractFolder_))));
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CKTVShlExtImpl::GetCommandString(UINT_PTR command, UINT kind, UINT*, char* buffer, UINT size) {
  if (kind == GCS_VERBA || kind == GCS_VALIDATEA) return S_OK;
  if (kind != GCS_HELPTEXTA) return E_INVALIDARG;
  // Indexed by command offset minus one, in the order in which QueryContextMenu appends the items;
  // offset 3, "Extract here", gives text 14.
  static const int kArchiveHelp[] = {18, 16, 14, 17, 15};
  int number = 0;
  if (mode_ == MenuMode::Open && command == 1) number = 18;
  if (mode_ == MenuMode::Archive && command >= 1 && command <= 5) number = kArchiveHelp[command - 1];
  // Besides unknown commands this stops a size of 0, for which size - 1 below would wrap around.
  if (number == 0 || !buffer || size == 0) return S_OK;
  try {
    const std::string text = MenuText(number);
    const std::string_view cut = ktv::hive::CutToBytes(text, size - 1);
    std::copy(cut.begin(), cut.end(), buffer);
    buffer[cut.size()] = '\0';
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Offsets follow the menu order of QueryContextMenu, so a change there must be made here too.
bool CKTVShlExtImpl::CommandParameters(unsigned offset, std::vector<std::string>* parameters) {
  if (mode_ == MenuMode::None) return false;
  if (mode_ == MenuMode::Open && offset != 1) return false;
  switch (offset) {
    case 1: *parameters = {selectedPath_}; return true;
    case 2: *parameters = {"-extract", selectedPath_, "?"}; return true;
    case 3: *parameters = {"-extract", selectedPath_, "."}; return true;
    case 4: *parameters = {"-extract", selectedPath_, extractFolder_}; return true;
    case 5:
      // Looked up on each call, so a desktop moved meanwhile is respected. With "/home/u/Desktop/"
      // and "/t/data.tar.gz" the target is "/home/u/Desktop/data.tar/".
      GetDesktopFolder();
      *parameters = {"-extract", selectedPath_, desktopFolder_ + LastComponent(extractFolder_)};
      return true;
    default: return false;
  }
}

HRESULT CKTVShlExtImpl::InvokeCommand(CMINVOKECOMMANDINFO* info) {
  // A non-zero high word means lpVerb points to a verb string; only numeric offsets are accepted.
  if (!info || HIWORD_PTR(reinterpret_cast<uintptr_t>(info->lpVerb)) != 0) return E_INVALIDARG;
  try {
    std::vector<std::string> parameters;
    if (!CommandParameters(LOWORD(reinterpret_cast<uintptr_t>(info->lpVerb)), &parameters)) return E_INVALIDARG;
    // A folder too long to be a path is not handed on cut.
    for (const std::string& parameter : parameters)
      if (parameter.size() >= PATH_MAX) return E_FAIL;
    PostMessageA(info->hwnd, WM_ENABLE, FALSE, 0);
    const std::string program = ProgramToStart();
    const bool started = ShellExecuteArgsA(info->hwnd, "open", program.c_str(), parameters, nullptr, SW_SHOWNORMAL);
    PostMessageA(info->hwnd, WM_ENABLE, TRUE, 0);
    return started ? S_OK : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// ExeLocation, else (after saying so) KestrovaTarnview beside this module.
// Only an absolute path is started: a bare or relative name would depend on
// the search path or the host's current folder.
std::string CKTVShlExtImpl::ProgramToStart() {
  const char* problem = nullptr;
  std::string program;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kPreferencesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    problem = "Could not open registry key. Please reinstall the program.";
  } else {
    if (!ReadTextValue(key, "ExeLocation", PATH_MAX, &program) || program.empty() || program[0] != '/')
      problem = "Could not read registry value. Please reinstall the program.";
    RegCloseKey(key);
  }
  if (!problem) return program;
  MessageBoxA(nullptr, problem, kProductName, MB_OK);
  const std::string module = ModulePath();
  // The slash is kept, so "/opt/k/KTVShellExt.so" leads to "/opt/k/KestrovaTarnview".
  const size_t slash = module.rfind('/');
  if (slash == std::string::npos) return "";
  return module.substr(0, slash + 1) + kProgramFileName;
}

std::string CKTVShlExtImpl::MenuText(int number) {
  std::string text;
  LoadMenuText(number, &text);
  return text;
}

void CKTVShlExtImpl::LoadMenuText(int number, std::string* text) {
  if (!menuTextsLoaded_) {
    int next = 1;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kTranslationKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      // Stops at the first unusable value and leaves next there, so the defaults fill in from that
      // number on: if "6" is missing, 6 to 20 are defaults even when "7" exists.
      for (; next <= kMenuTextCount; ++next)
        if (!ReadTextValue(key, std::to_string(next).c_str(), kMenuTextBytes, &menuTexts_[size_t(next - 1)])) break;
      RegCloseKey(key);
    }
    for (; next <= kMenuTextCount; ++next) GetDefaultMenuText(next);
    menuTextsLoaded_ = true;
  }
  if (number >= 1 && number <= kMenuTextCount) *text = menuTexts_[size_t(number - 1)];
}

void CKTVShlExtImpl::GetDefaultMenuText(int number) {
  if (number < 1 || number > kMenuTextCount) return;
  const char* text = DefaultText(number);
  menuTexts_[size_t(number - 1)] = text ? text : "translate " + std::to_string(number);
}

void CKTVShlExtImpl::GetDesktopFolder() {
  std::string path(PATH_MAX, '\0');
  if (!SHGetSpecialFolderPathA(nullptr, path.data(), CSIDL_DESKTOPDIRECTORY, FALSE)) {
    // Without a desktop folder the target becomes relative to the current folder.
    desktopFolder_ = "./";
    return;
  }
  path.resize(path.find('\0'));
  if (path.empty() || path.back() != '/') path += '/';
  desktopFolder_ = path;
}

void CKTVShlExtImpl::LoadMenuBitmap() {
  const int width = GetSystemMetrics(SM_CXMENUCHECK);
  const int height = GetSystemMetrics(SM_CYMENUCHECK);
  HICON icon = LoadIconFromFile(kProductIcon, kProductIconSize, width, height);
  if (!icon) return;
  HBITMAP bitmap = CreateDib32(width, height);
  bool ok = bitmap && DrawIconEx(bitmap, icon);
  if (ok) {
    bool anyAlpha = false;
    // Every fourth byte, from index 3, is a pixel's alpha. If all are zero the icon carries no
    // transparency of its own, and its mask must supply it.
    for (size_t i = 3; i < bitmap->bits.size(); i += 4) anyAlpha = anyAlpha || bitmap->bits[i] != 0;
    if (!anyAlpha) {
      HBITMAP mask = GetIconMaskBitmap(icon);
      // The loop indexes the mask with the bitmap's offsets, so both must have the same size.
      ok = mask && mask->width == width && mask->height == height;
      for (size_t i = 0; ok && i < bitmap->bits.size(); i += 4) {
        // A set mask pixel is transparent and is cleared completely, colour included; the others
        // become opaque.
        if (mask->bits[i]) {
          std::fill_n(bitmap->bits.begin() + std::ptrdiff_t(i), 4, uint8_t(0));
        } else {
          bitmap->bits[i + 3] = 0xFF;
        }
      }
      DeleteObject(mask);
    }
  }
  DestroyIcon(icon);
  if (!ok) {
    DeleteObject(bitmap);
    return;
  }
  // Owned by the object from here on and deleted in its destructor; after a failure it stays null
  // and the menu goes without a picture.
  menuBitmap_ = bitmap;
}
