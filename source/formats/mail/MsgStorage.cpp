/*
 * Gives the storages of a compound document a sorted view and copies them between documents.
 * Elements builds the ordered list of children that Child searches and StgCopyStorage walks;
 * StgStorageToBytes wraps that copy into a document held in memory. An element is a pair of plain
 * pointers, so its document must outlive it.
 */
#include "formats/mail/MsgStorage.h"

#include <algorithm>
#include <fstream>
#include <unordered_set>

namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// The compound-file order of sibling names.
bool NameBefore(const std::u16string& a, const std::u16string& b) {
  // The length decides before the letters do: "Zz" comes before "abc".
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return Upper(a[i]) < Upper(b[i]);
  return false;
}

void CheckName(std::u16string_view name) {
  if (name.empty() || name.size() > kStgMaxNameLength)
    throw EdxOLEDocument("The name of a compound-file element must have 1 to 31 characters.");
}

}  // namespace

bool TStgElement::IsStorage() const {
  return entry && (entry->EntryType() == ET_STORAGE || entry->EntryType() == ET_ROOT);
}

bool TStgElement::IsStream() const { return entry && entry->EntryType() == ET_STREAM; }

std::vector<TStgElement> TStgElement::Elements() const {
  std::vector<TStgElement> out;
  if (!IsStorage()) return out;
  // Ends the walk when a damaged sibling chain leads back to an entry already visited.
  std::unordered_set<const TdxOLEDocumentDirectoryEntry*> seen;
  for (auto* e = entry->Child(); e && seen.insert(e).second; e = e->Sibling())
    if (e->EntryType() == ET_STORAGE || e->EntryType() == ET_STREAM) out.push_back({document, e});
  std::stable_sort(out.begin(), out.end(),
                   [](const TStgElement& a, const TStgElement& b) { return NameBefore(a.Name(), b.Name()); });
  return out;
}

TStgElement TStgElement::Child(std::u16string_view name) const {
  // Two names are equal when neither sorts before the other, which ignores the case of a to z.
  for (const TStgElement& e : Elements())
    if (e.Name().size() == name.size() && !NameBefore(e.Name(), std::u16string(name)) &&
        !NameBefore(std::u16string(name), e.Name()))
      return e;
  return {};
}

TStgElement TStgElement::CreateStorage(std::u16string_view name) const {
  CheckName(name);
  return {document, document->CreateDirEntry(name, ET_STORAGE, false, entry)};
}

TStream& TStgElement::CreateStream(std::u16string_view name) const {
  CheckName(name);
  return document->CreateStream(entry, name);
}

TStgElement StgRoot(TdxOLEDocument& document) {
  // A document being written has no root at first; it is made on the first request.
  if (!document.Root()) document.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
  return {&document, document.Root()};
}

void StgCopyStorage(const TStgElement& source, const TStgElement& target, int maxDepth) {
  // The count includes this level: with 1 the streams are copied and the sub-storages created, but
  // these stay empty.
  if (maxDepth <= 0) return;
  for (const TStgElement& e : source.Elements()) {
    if (e.IsStream()) {
      TStream& out = target.CreateStream(e.Name());
      TStream& in = e.entry->Data();
      in.SetPosition(0);
      out.CopyFrom(in, in.Size());
    } else {
      TStgElement sub = target.CreateStorage(e.Name());
      sub.entry->SetID(e.entry->ID());
      StgCopyStorage(e, sub, maxDepth - 1);
    }
  }
}

std::vector<uint8_t> StgStorageToBytes(const TStgElement& storage, int maxDepth) {
  TMemoryStream out;
  TdxOLEDocument document(out, TdxOLEDocumentMode::dmWriting);
  TStgElement root = StgRoot(document);
  root.entry->SetID(storage.entry->ID());
  document.SetCLSID(storage.entry->ID());
  StgCopyStorage(storage, root, maxDepth);
  // Must come before the bytes are moved out, since it completes the compound file in `out`.
  document.Commit();
  return std::move(out.Bytes());
}

bool StgIsStorageFile(const std::string& fileName) {
  static constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::ifstream file(fileName, std::ios::binary);
  char bytes[8] = {};
  // A missing file and one shorter than 8 bytes both fail here.
  if (!file.read(bytes, 8)) return false;
  return std::equal(bytes, bytes + 8, reinterpret_cast<const char*>(kSignature));
}
