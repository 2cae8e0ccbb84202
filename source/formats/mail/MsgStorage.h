// Structured storage over TdxOLEDocument: the elements of a storage in the
// order the compound-file system enumerates them (by name length, then by
// upper-cased name), opening and creating storages and streams, copying a
// storage into a compound file of its own, and the signature check.
#pragma once

#include "formats/containers/ole/OleDocument.h"

#include <string>
#include <vector>

// A storage or stream of a compound file: the document and its entry.
struct TStgElement {
  TdxOLEDocument* document = nullptr;
  TdxOLEDocumentDirectoryEntry* entry = nullptr;

  bool IsStorage() const;
  bool IsStream() const;
  const std::u16string& Name() const { return entry->Name(); }
  // The element's children in enumeration order; empty for a stream.
  std::vector<TStgElement> Elements() const;
  TStgElement Child(std::u16string_view name) const;
  explicit operator bool() const { return entry != nullptr; }

  // Writing: a new sub-storage or stream.  Names longer than 31 characters
  // fail with EdxOLEDocument.
  TStgElement CreateStorage(std::u16string_view name) const;
  TStream& CreateStream(std::u16string_view name) const;
};

// The root storage of a document.
TStgElement StgRoot(TdxOLEDocument& document);

// Copies the storage's streams and sub-storages (its class id too) under
// the target storage.  Stops below `maxDepth` levels.
void StgCopyStorage(const TStgElement& source, const TStgElement& target, int maxDepth);

// The storage as a compound file of its own (its contents under the root).
std::vector<uint8_t> StgStorageToBytes(const TStgElement& storage, int maxDepth);

// True when the file exists and starts with the compound-file signature.
bool StgIsStorageFile(const std::string& fileName);

inline constexpr size_t kStgMaxNameLength = 31;
