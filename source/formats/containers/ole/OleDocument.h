// Compound files (the structured-storage container of DOC and XLS): read
// with every stream handed out as a read-only view over its sector chain,
// or collected in memory and laid out by Commit.  Version 3 (512-byte
// sectors) and version 4 (4096-byte sectors) are read; version 3 is written.
#pragma once

#include "formats/common/Errors.h"
#include "formats/common/Stream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// "The stream is not valid OLE Document." and the property-set messages.
class EdxOLEDocument : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

enum class TdxOLEDocumentMode { dmReading, dmWriting };

enum TdxOLEDocumentDirectoryEntryType : uint8_t {
  ET_EMPTY = 0, ET_STORAGE = 1, ET_STREAM = 2, ET_LOCKBYTES = 3, ET_PROPERTY = 4, ET_ROOT = 5,
};

enum TdxOLEDocumentDirectoryEntryColor : uint8_t { EC_BLACK = 0, EC_RED = 1 };

using TdxGUID = std::array<uint8_t, 16>;
using TdxFileTimeBytes = std::array<uint8_t, 8>;

class TdxOLEDocument;

class TdxOLEDocumentDirectoryEntry {
 public:
  const std::u16string& Name() const { return name_; }
  TdxOLEDocumentDirectoryEntryType EntryType() const { return type_; }
  TdxOLEDocumentDirectoryEntryColor Color() const { return color_; }
  TdxOLEDocumentDirectoryEntry* Left() const { return left_; }
  TdxOLEDocumentDirectoryEntry* Right() const { return right_; }
  TdxOLEDocumentDirectoryEntry* Child() const { return child_; }
  TdxOLEDocumentDirectoryEntry* Parent() const { return parent_; }
  // The next entry in the parent's child list (which starts at its Child).
  TdxOLEDocumentDirectoryEntry* Sibling() const { return sibling_; }
  const TdxGUID& ID() const { return id_; }
  void SetID(const TdxGUID& id) { id_ = id; }
  TdxFileTimeBytes CreationTime{}, ModificationTime{};
  uint32_t SectorID() const { return sectorId_; }
  // Writing: the current size of Data; reading: the stored size.
  int64_t Size() const;
  // Reading: a view over the entry's chain; writing: the memory stream the
  // caller fills.
  TStream& Data() const { return *data_; }
  // Depth-first search of the child tree, names compared without case.
  TdxOLEDocumentDirectoryEntry* ChildByName(std::u16string_view name) const;
  bool IsEmpty() const;

 private:
  friend class TdxOLEDocument;
  TdxOLEDocument* document_ = nullptr;
  std::u16string name_;
  TdxOLEDocumentDirectoryEntryType type_ = ET_EMPTY;
  TdxOLEDocumentDirectoryEntryColor color_ = EC_RED;
  TdxOLEDocumentDirectoryEntry* left_ = nullptr;
  TdxOLEDocumentDirectoryEntry* right_ = nullptr;
  TdxOLEDocumentDirectoryEntry* child_ = nullptr;
  TdxOLEDocumentDirectoryEntry* parent_ = nullptr;
  TdxOLEDocumentDirectoryEntry* sibling_ = nullptr;
  TdxOLEDocumentDirectoryEntry* lastChild_ = nullptr;
  TdxGUID id_{};
  uint32_t sectorId_ = 0;
  int64_t size_ = 0;
  uint32_t storedLeft_ = 0xFFFFFFFF, storedRight_ = 0xFFFFFFFF, storedChild_ = 0xFFFFFFFF;
  bool initialized_ = false;
  std::unique_ptr<TStream> data_;
};

class TdxOLEDocument {
 public:
  // Reading parses the whole structure or raises EdxOLEDocument; writing
  // starts with no entries.  The stream stays the caller's.
  TdxOLEDocument(TStream& stream, TdxOLEDocumentMode mode);
  ~TdxOLEDocument();
  TdxOLEDocument(const TdxOLEDocument&) = delete;
  TdxOLEDocument& operator=(const TdxOLEDocument&) = delete;

  TdxOLEDocumentMode Mode() const { return mode_; }
  TdxOLEDocumentDirectoryEntry* Root() const { return root_; }
  const TdxGUID& CLSID() const { return clsid_; }
  void SetCLSID(const TdxGUID& id) { clsid_ = id; }
  uint32_t Version() const { return version_; }

  TdxOLEDocumentDirectoryEntry* CreateDirEntry(std::u16string_view name, TdxOLEDocumentDirectoryEntryType type,
                                               bool checkExistence, TdxOLEDocumentDirectoryEntry* parent);
  TStream& CreateStream(TdxOLEDocumentDirectoryEntry* parent, std::u16string_view name);
  TdxOLEDocumentDirectoryEntry* FindByName(std::u16string_view name, TdxOLEDocumentDirectoryEntry* parent = nullptr) const;
  TStream* StreamByName(std::u16string_view name, TdxOLEDocumentDirectoryEntry* parent = nullptr) const;
  int IndexOf(const TdxOLEDocumentDirectoryEntry* entry) const;
  TdxOLEDocumentDirectoryEntry* Items(int index) const { return entries_.at(static_cast<size_t>(index)).get(); }
  int Count() const { return static_cast<int>(entries_.size()); }
  // Writing: lays the file out into the (empty) stream.  Reading: nothing.
  void Commit();
  void Assign(const TdxOLEDocument& source);

  // Entries created while the tree is locked are only appended.
  void SetTreeLocked(bool locked) { treeLocked_ = locked; }

 private:
  struct Layout;
  // Left, right and child of each entry as Commit writes them.
  using SortedTrees = std::unordered_map<const TdxOLEDocumentDirectoryEntry*, std::array<TdxOLEDocumentDirectoryEntry*, 3>>;
  SortedTrees SortChildren();
  void Read();
  void LinkTree();
  void PlaceInTree(TdxOLEDocumentDirectoryEntry* entry, TdxOLEDocumentDirectoryEntry* parent);
  // The sectors of a chain; what names the chain in the error message.
  std::vector<uint32_t> Chain(uint32_t start, const std::vector<uint32_t>& table, uint64_t limit,
                              const std::string& what) const;
  TdxOLEDocumentDirectoryEntry* NewEntry();
  // The child of parent (the root when null) with this name, case folded.
  TdxOLEDocumentDirectoryEntry* FindChild(std::u16string_view name, TdxOLEDocumentDirectoryEntry* parent) const;

  TStream& stream_;
  TdxOLEDocumentMode mode_;
  std::vector<std::unique_ptr<TdxOLEDocumentDirectoryEntry>> entries_;
  TdxOLEDocumentDirectoryEntry* root_ = nullptr;
  TdxGUID clsid_{};
  uint32_t version_ = 0x0003003E;
  uint16_t sectorShift_ = 9;
  uint16_t miniSectorShift_ = 6;
  uint32_t miniCutoff_ = 4096;
  uint32_t transaction_ = 0;
  bool treeLocked_ = false;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> miniFat_;
  mutable std::vector<uint32_t> chainStamps_;
  mutable uint32_t chainStamp_ = 0;
};

// True when the stream is longer than 1024 bytes and holds the compound-file
// signature at its position; the position is restored.
bool dxIsOLEDocument(TStream& stream);
