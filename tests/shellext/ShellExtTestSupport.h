// Loads KTVShellExt.so as a host does and drives one handler instance.
#pragma once

#include "platform/com/Shell.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>
#include <vector>

namespace shellext_test {

// Opens the extension library, looks up its four exported functions and wraps one handler object
// made through them. A Handler goes from the class factory to IShellExtInit, then to IContextMenu,
// and finally passes the selection to Initialize. Its query methods use the menu interface, so
// they need a construction that got that far.
struct Module {
  void* handle = nullptr;
  HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT (*canUnloadNow)() = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;

  // The library stays loaded for the whole test program.
  static Module Load(const std::string& path) {
    Module module;
    // RTLD_NOW makes an unresolved symbol fail here, not at a later call. RTLD_LOCAL keeps the
    // symbols out of the lookup of libraries loaded later, such as a copy of this one.
    module.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module.handle) return module;
    module.getClassObject = reinterpret_cast<decltype(getClassObject)>(dlsym(module.handle, "DllGetClassObject"));
    module.canUnloadNow = reinterpret_cast<decltype(canUnloadNow)>(dlsym(module.handle, "DllCanUnloadNow"));
    module.registerServer = reinterpret_cast<decltype(registerServer)>(dlsym(module.handle, "DllRegisterServer"));
    module.unregisterServer = reinterpret_cast<decltype(unregisterServer)>(dlsym(module.handle, "DllUnregisterServer"));
    return module;
  }
};

// Has to match the class key in ShellHostTest.cpp.
inline constexpr CLSID kClsid = {0x7dd26cf4, 0x6ed2, 0x41a3, {0xbe, 0xc1, 0xad, 0x62, 0x24, 0xe7, 0x79, 0x68}};

// One instance: created through the factory, initialised with a selection.
class Handler {
 public:
  Handler(const Module& module, const std::vector<std::string>& paths) {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(module.getClassObject(kClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // The ASSERT macros cannot be used in a constructor, so it reports the failure and returns.
    if (!factory) return;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(&init_)), S_OK);
    factory->Release();
    if (!init_) return;
    EXPECT_EQ(init_->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu_)), S_OK);
    IDataObject* selection = CreateFileListDataObject(paths);
    // Stored and not checked, since refused selections are test cases too.
    initResult = init_->Initialize(nullptr, selection, nullptr);
    selection->Release();  // the handler keeps its own reference
  }
  ~Handler() {
    if (menu_) menu_->Release();
    if (init_) init_->Release();
  }
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  IContextMenu* ContextMenu() { return menu_; }

  // The sub-menu's items ("---" for a separator) after QueryContextMenu at
  // first identifier 100; *used gets the identifiers it used.
  std::vector<std::string> Items(UINT flags, UINT* used, HBITMAP* bitmap = nullptr) {
    std::vector<std::string> items;
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 1, "Host item");
    const HRESULT hr = menu_->QueryContextMenu(menu, 0, 100, 200, flags);
    // A successful result carries the identifier count in its code, so it is not always S_OK. A
    // count of 6 covers 100 to 105, with 100 for the holder.
    EXPECT_TRUE(SUCCEEDED(hr));
    *used = HRESULT_CODE(hr);
    if (*used > 0) {
      EXPECT_EQ(menu->items.size(), 2u);
      const MenuItem& holder = menu->items[0];
      EXPECT_EQ(holder.text, "Kestrova Tarnview");
      EXPECT_EQ(holder.id, 100u);
      if (bitmap) *bitmap = holder.uncheckedBitmap;
      for (const MenuItem& item : holder.subMenu->items) {
        items.push_back(item.separator ? "---" : item.text);
        if (!item.separator) {
          EXPECT_GE(item.id, 101u);
          EXPECT_LT(item.id, 100u + *used);
        }
      }
    } else {
      EXPECT_EQ(menu->items.size(), 1u);
    }
    DestroyMenu(menu);
    return items;
  }

  std::string Help(UINT_PTR offset, UINT size = 512) {
    // The fill shows whether anything was written: a first byte still 'x' means no text.
    std::vector<char> buffer(size + 1, 'x');
    EXPECT_EQ(menu_->GetCommandString(offset, GCS_HELPTEXTA, nullptr, buffer.data(), size), S_OK);
    return buffer[0] == 'x' ? "(nothing)" : std::string(buffer.data());
  }

  // Remains if construction stops before Initialize.
  HRESULT initResult = E_UNEXPECTED;

 private:
  IShellExtInit* init_ = nullptr;
  IContextMenu* menu_ = nullptr;
};

}  // namespace shellext_test
