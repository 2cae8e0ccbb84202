// Menus, bitmaps and icons of our COM stand-in: an in-memory menu tree that
// the host owns and the extension fills, 32-bit bitmaps, and icons read
// from icon-file bytes (32-bit images with alpha, or 24-bit with a mask).
#pragma once

#include "platform/com/ComBase.h"

#include <cstddef>
#include <string>
#include <vector>

// 32-bit pixels, blue, green, red, alpha (premultiplied), rows bottom-up.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bits;
};
using HBITMAP = Bitmap*;

// A zeroed bitmap; null for a size outside 1..256.
HBITMAP CreateDib32(int width, int height);
BOOL DeleteObject(HBITMAP bitmap);

struct Menu;
using HMENU = Menu*;

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;

constexpr UINT MIIM_ID = 0x0002;
constexpr UINT MIIM_SUBMENU = 0x0004;
constexpr UINT MIIM_STRING = 0x0040;

struct MENUITEMINFOA {
  UINT cbSize;
  UINT fMask;
  UINT wID;
  HMENU hSubMenu;
  const char* dwTypeData;
};

struct MenuItem {
  bool separator = false;
  UINT id = 0;
  std::string text;
  HMENU subMenu = nullptr;  // owned by the item
  HBITMAP checkedBitmap = nullptr;  // not owned
  HBITMAP uncheckedBitmap = nullptr;
};

struct Menu {
  std::vector<MenuItem> items;
};

HMENU CreatePopupMenu();
// Frees the menu and its sub-menus.
BOOL DestroyMenu(HMENU menu);
// At a position (MF_BYPOSITION semantics; past the end appends).  The menu
// takes the sub-menu over.
BOOL InsertMenuItemA(HMENU menu, UINT position, BOOL byPosition, const MENUITEMINFOA* item);
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idNewItem, const char* text);
BOOL SetMenuItemBitmaps(HMENU menu, UINT position, UINT flags, HBITMAP unchecked, HBITMAP checked);

constexpr int SM_CXMENUCHECK = 71;
constexpr int SM_CYMENUCHECK = 72;
int GetSystemMetrics(int index);

// Colour pixels top-down as 0xAARRGGBB; mask set where the icon is
// transparent.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  std::vector<uint8_t> mask;
};
using HICON = Icon*;

// The image of an icon file nearest to the size, scaled to it: an image of
// that size when there is one, else the smallest larger one, else the
// largest.  Null when the bytes are no icon file we can read (checked
// against their size throughout).
HICON LoadIconFromFile(const uint8_t* data, size_t size, int width, int height);
BOOL DestroyIcon(HICON icon);
// Draws the icon at (0, 0) in normal mode: an icon with alpha is blended
// over the pixels, one without has its mask and colour applied and leaves
// the alpha bytes as they were.
BOOL DrawIconEx(HBITMAP target, HICON icon);
// The icon's mask as a 32-bit bitmap: white where set, black elsewhere.
HBITMAP GetIconMaskBitmap(HICON icon);
