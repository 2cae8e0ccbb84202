// The shell side of our COM stand-in: the data object of a selection with
// its file-drop format, and the two interfaces of a context-menu handler.
#pragma once

#include "platform/com/ComBase.h"
#include "platform/com/Graphics.h"
#include "platform/com/Host.h"

#include <string>
#include <vector>

using CLIPFORMAT = WORD;
constexpr CLIPFORMAT CF_HDROP = 15;
constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD TYMED_HGLOBAL = 1;

struct FORMATETC {
  CLIPFORMAT cfFormat;
  void* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};

// A block of "global memory": what a storage medium hands over.
struct GlobalBlock {
  virtual ~GlobalBlock() = default;
};
using HGLOBAL = GlobalBlock*;
using HDROP = HGLOBAL;
void GlobalFree(HGLOBAL block);

struct STGMEDIUM {
  DWORD tymed;
  HGLOBAL hGlobal;
  IUnknown* pUnkForRelease;
};
void ReleaseStgMedium(STGMEDIUM* medium);

// Index 0xFFFFFFFF: the number of names.  Otherwise the length of name
// `index` without terminator; with a buffer, the name cut to size - 1 bytes
// (on a whole character) and terminated, and the length copied.  0 for an
// index out of range or a block that holds no names.
UINT DragQueryFileA(HDROP drop, UINT index, char* buffer, UINT size);

class IDataObject : public IUnknown {
 public:
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;

 protected:
  ~IDataObject() = default;
};

inline constexpr IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A data object that answers CF_HDROP in global memory with these paths;
// one reference, for the caller.
IDataObject* CreateFileListDataObject(const std::vector<std::string>& paths);

class IShellExtInit : public IUnknown {
 public:
  virtual HRESULT Initialize(const void* folder, IDataObject* selection, HKEY programKey) = 0;

 protected:
  ~IShellExtInit() = default;
};

constexpr UINT CMF_NORMAL = 0x0000;
constexpr UINT CMF_DEFAULTONLY = 0x0001;
constexpr UINT CMF_VERBSONLY = 0x0002;
constexpr UINT CMF_EXPLORE = 0x0004;
constexpr UINT CMF_NOVERBS = 0x0008;

constexpr UINT GCS_VERBA = 0x0000;
constexpr UINT GCS_HELPTEXTA = 0x0001;
constexpr UINT GCS_VALIDATEA = 0x0002;
constexpr UINT GCS_VERBW = 0x0004;
constexpr UINT GCS_HELPTEXTW = 0x0005;
constexpr UINT GCS_VALIDATEW = 0x0006;

struct CMINVOKECOMMANDINFO {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  const char* lpVerb;  // a command offset when its high bits are zero
  const char* lpParameters;
  const char* lpDirectory;
  int nShow;
  DWORD dwHotKey;
  void* hIcon;
};

inline const char* MAKEINTRESOURCEA(UINT offset) { return reinterpret_cast<const char*>(uintptr_t(LOWORD(offset))); }

class IContextMenu : public IUnknown {
 public:
  virtual HRESULT QueryContextMenu(HMENU menu, UINT position, UINT firstId, UINT lastId, UINT flags) = 0;
  virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
  virtual HRESULT GetCommandString(UINT_PTR command, UINT kind, UINT* reserved, char* buffer, UINT size) = 0;

 protected:
  ~IContextMenu() = default;
};

inline constexpr IID IID_IShellExtInit = {0x000214E8, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IContextMenu = {0x000214E4, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
