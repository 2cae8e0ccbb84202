// The in-process server: the module's lock count, the class factory, the
// four exports and the registration (the own part, then what the class
// frame's registry script writes and removes).
#include "platform/com/Host.h"
#include "platform/com/RegistryApi.h"
#include "shellext/KTVShlExtImpl.h"
#include "shellext/ShellExtModule.h"

#include <atomic>
#include <new>

#define KTV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<long> lockCount{0};

const char kHandlerName[] = "KTVShellExt";
const char kClassDescription[] = "KTVShlExtImpl Class";
const char kThreadingModel[] = "Apartment";
// The registry script names the class in lower case.
const char kScriptClassText[] = "{7dd26cf4-6ed2-41a3-bec1-ad6224e77968}";

// Hands out the one factory; references to it keep the module loaded.
class ClassFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override {
    ModuleLock();
    return ++references_;
  }
  ULONG Release() override {
    const ULONG left = --references_;
    ModuleUnlock();
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    CKTVShlExtImpl* instance = nullptr;
    try {
      instance = new CKTVShlExtImpl;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    instance->AddRef();
    const HRESULT result = instance->QueryInterface(riid, object);
    instance->Release();  // the caller's reference, if any, keeps it
    return result;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ModuleLock();
    else
      ModuleUnlock();
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{0};
};

ClassFactory classFactory;

// Creates or opens the key and sets one text value in it.
LONG SetKeyText(const std::string& key, const char* name, const std::string& text) {
  HKEY handle = nullptr;
  LONG status = RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
  RegCloseKey(handle);
  return status;
}

// Deletes a key with everything below it; a missing key is no failure.
LONG DeleteKeyTree(HKEY parent, const std::string& path) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(parent, path.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  for (;;) {
    char name[1024];
    DWORD size = sizeof name;
    status = RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_SUCCESS) status = DeleteKeyTree(key, name);
    if (status != ERROR_SUCCESS) {
      RegCloseKey(key);
      return status;
    }
  }
  RegCloseKey(key);
  status = RegDeleteKeyA(parent, path.c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// What registry script 101 does: "ForceRemove" keys are deleted with their
// sub-keys before they are written and removed on unregistration;
// "NoRemove" keys are only entered.
const char* const kForceRemoveKeys[] = {
    "CLSID\\{7dd26cf4-6ed2-41a3-bec1-ad6224e77968}",
    "dllfile\\shellex\\ContextMenuHandlers\\DLLRegSvr",
    "ocxfile\\shellex\\ContextMenuHandlers\\DLLRegSvr",
};

HRESULT RegisterClassObjects() {
  const std::string module = ModulePath();
  if (module.empty()) return E_FAIL;
  const std::string classKey = kForceRemoveKeys[0];
  LONG status = DeleteKeyTree(HKEY_CLASSES_ROOT, classKey);
  if (status == ERROR_SUCCESS) status = SetKeyText(classKey, "", kClassDescription);
  if (status == ERROR_SUCCESS) status = SetKeyText(classKey + "\\InprocServer32", "", module);
  if (status == ERROR_SUCCESS) status = SetKeyText(classKey + "\\InprocServer32", "ThreadingModel", kThreadingModel);
  for (int i = 1; i <= 2 && status == ERROR_SUCCESS; ++i) {
    status = DeleteKeyTree(HKEY_CLASSES_ROOT, kForceRemoveKeys[i]);
    if (status == ERROR_SUCCESS) status = SetKeyText(kForceRemoveKeys[i], "", kScriptClassText);
  }
  return HRESULT_FROM_WIN32(status);
}

HRESULT UnregisterClassObjects() {
  LONG result = ERROR_SUCCESS;
  for (const char* key : kForceRemoveKeys) {
    const LONG status = DeleteKeyTree(HKEY_CLASSES_ROOT, key);
    if (result == ERROR_SUCCESS) result = status;
  }
  return HRESULT_FROM_WIN32(result);
}

// A key name with the class identifier's text in place of "%s".
std::string WithClass(const char* format, const std::string& classText) {
  std::string key = format;
  const size_t at = key.find("%s");
  if (at != std::string::npos) key.replace(at, 2, classText);
  return key;
}

}  // namespace

void ModuleLock() { ++lockCount; }
void ModuleUnlock() { --lockCount; }

std::string ModulePath() { return ModuleFileName(reinterpret_cast<const void*>(&ModulePath)); }

HRESULT RegisterShellExtension() {
  const std::string classText = StringFromGUID(CLSID_KTVShlExtImpl);
  const std::string module = ModulePath();
  if (module.empty()) return SELFREG_E_CLASS;
  const struct {
    const char* key;
    const char* name;
    std::string data;
  } kValues[] = {
      {"CLSID\\%s", "", kHandlerName},
      {"CLSID\\%s\\InProcServer32", "", module},
      {"CLSID\\%s\\InProcServer32", "ThreadingModel", kThreadingModel},
      {"*\\shellex\\ContextMenuHandlers\\KTVShellExt", "", classText},
      {"Folder\\shellex\\ContextMenuHandlers\\KTVShellExt", "", classText},
  };
  for (const auto& value : kValues) {
    if (SetKeyText(WithClass(value.key, classText), value.name, value.data) != ERROR_SUCCESS) return SELFREG_E_CLASS;
  }
  // This is not the NT family: no approval value under the machine hive.
  return S_OK;
}

HRESULT UnregisterShellExtension() {
  const std::string classText = StringFromGUID(CLSID_KTVShlExtImpl);
  const std::string keys[] = {
      WithClass("CLSID\\%s\\InProcServer32", classText),
      WithClass("CLSID\\%s", classText),
      "*\\shellex\\ContextMenuHandlers\\KTVShellExt",
      "Folder\\shellex\\ContextMenuHandlers\\KTVShellExt",
  };
  for (const std::string& key : keys) {
    const LONG status = RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
    // A key that is gone already needs no undoing.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return SELFREG_E_CLASS;
  }
  return S_OK;
}

KTV_EXPORT HRESULT DllCanUnloadNow() { return lockCount == 0 ? S_OK : S_FALSE; }

KTV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_KTVShlExtImpl) return CLASS_E_CLASSNOTAVAILABLE;
  return classFactory.QueryInterface(riid, object);
}

namespace {

// Runs the own part and then the frame's; a failure of either is the result.
HRESULT OwnThenFrame(HRESULT (*own)(), HRESULT (*frame)()) {
  try {
    const HRESULT ownResult = own();
    const HRESULT frameResult = frame();
    return FAILED(ownResult) ? ownResult : frameResult;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

KTV_EXPORT HRESULT DllRegisterServer() { return OwnThenFrame(RegisterShellExtension, RegisterClassObjects); }

KTV_EXPORT HRESULT DllUnregisterServer() { return OwnThenFrame(UnregisterShellExtension, UnregisterClassObjects); }
