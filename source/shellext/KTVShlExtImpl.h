// The context-menu handler: for one selected file a "Kestrova Tarnview"
// sub-menu with Open and, for archives, four extract commands, each of which
// starts the main program with its command line.
#pragma once

#include "platform/com/Shell.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

class CKTVShlExtImpl final : public IShellExtInit, public IContextMenu {
 public:
  // Texts are numbered 1 to 20.
  static constexpr int kMenuTextCount = 20;
  // A registry text holds at most this many bytes with its terminator.
  static constexpr unsigned kMenuTextBytes = 150;
  // Menu item texts are cut to this many characters.
  static constexpr size_t kMaxItemChars = 359;
  // Extensions longer than this (dot included) do not count.
  static constexpr size_t kMaxExtensionChars = 19;

  CKTVShlExtImpl();  // one reference held by nobody yet: QueryInterface adds it

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Initialize(const void* folder, IDataObject* selection, HKEY programKey) override;

  HRESULT QueryContextMenu(HMENU menu, UINT position, UINT firstId, UINT lastId, UINT flags) override;
  HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override;
  HRESULT GetCommandString(UINT_PTR command, UINT kind, UINT* reserved, char* buffer, UINT size) override;

  void LoadMenuText(int number, std::string* text);
  void GetDefaultMenuText(int number);
  void GetDesktopFolder();
  void LoadMenuBitmap();

  HBITMAP MenuBitmap() const { return menuBitmap_; }

 private:
  enum class MenuMode { None, Open, Archive };

  ~CKTVShlExtImpl();
  HRESULT ReadSelection(HDROP drop);
  std::string MenuText(int number);
  // The parameters of a command, or false for an offset the mode lacks.
  bool CommandParameters(unsigned offset, std::vector<std::string>* parameters);
  std::string ProgramToStart();

  std::atomic<ULONG> references_{0};
  HBITMAP menuBitmap_ = nullptr;
  IDataObject* selection_ = nullptr;
  MenuMode mode_ = MenuMode::None;
  std::string selectedPath_;
  std::string extension_;
  std::string extractFolder_;
  std::string desktopFolder_;
  std::array<std::string, kMenuTextCount> menuTexts_;
  bool menuTextsLoaded_ = false;
};
