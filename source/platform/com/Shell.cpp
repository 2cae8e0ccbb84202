/*
 * Serves a list of paths as a file drop. GetData copies the data object's paths into a new block,
 * DragQueryFileA reads names out of that block, and ReleaseStgMedium frees it, so the block stays
 * usable after the data object is gone.
 */
#include "platform/com/Shell.h"

#include "platform/hive/Text.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

// The type itself marks a block as a file drop: DragQueryFileA recognises it by dynamic_cast.
struct DropFiles : GlobalBlock {
  std::vector<std::string> paths;
};

class FileListDataObject final : public IDataObject {
 public:
  explicit FileListDataObject(const std::vector<std::string>& paths) : paths_(paths) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDataObject) return E_NOINTERFACE;
    *object = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // Kept in a local because the object's members are gone after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    if (format->cfFormat != CF_HDROP || format->dwAspect != DVASPECT_CONTENT || !(format->tymed & TYMED_HGLOBAL))
      return DV_E_FORMATETC;
    auto* drop = new (std::nothrow) DropFiles;
    if (!drop) return E_OUTOFMEMORY;
    try {
      drop->paths = paths_;
    } catch (const std::bad_alloc&) {
      delete drop;
      return E_OUTOFMEMORY;
    }
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = drop;
    // Null tells ReleaseStgMedium that the receiver owns the block and must free it.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }

 private:
  ~FileListDataObject() = default;

  std::atomic<ULONG> references_{1};
  std::vector<std::string> paths_;
};

}  // namespace

void GlobalFree(HGLOBAL block) { delete block; }

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium) return;
  if (medium->pUnkForRelease) {
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL) {
    GlobalFree(medium->hGlobal);
  }
  // Clearing both pointers makes a second release of the same medium harmless.
  medium->hGlobal = nullptr;
  medium->pUnkForRelease = nullptr;
}

UINT DragQueryFileA(HDROP drop, UINT index, char* buffer, UINT size) {
  const auto* files = dynamic_cast<const DropFiles*>(drop);
  if (!files) return 0;
  if (index == 0xFFFFFFFFu) return UINT(files->paths.size());
  if (index >= files->paths.size()) return 0;
  const std::string& path = files->paths[index];
  if (!buffer) return UINT(path.size());
  if (size == 0) return 0;
  // One byte is kept for the terminator: size 5 and "/tmp/a" give "/tmp" and the answer 4.
  const std::string_view cut = ktv::hive::CutToBytes(path, size - 1);
  std::memcpy(buffer, cut.data(), cut.size());
  buffer[cut.size()] = '\0';
  return UINT(cut.size());
}

IDataObject* CreateFileListDataObject(const std::vector<std::string>& paths) {
  try {
    return new FileListDataObject(paths);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
