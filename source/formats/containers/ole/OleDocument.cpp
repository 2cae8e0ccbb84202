/*
 * Reads an OLE compound file into a tree of entries that each carry a stream, and lays such a tree
 * out as a new file. In reading mode the constructor parses the header, FAT, directory and mini
 * stream, then links the entries. The streams it makes are views that fetch bytes from the source
 * on demand, so the source must outlive the document. In writing mode entries and their data
 * gather in memory, by hand or through Assign, and the file is produced only when Commit is
 * called. Entries are numbered by their position in one shared list, and the links stored in the
 * file are those numbers.
 */
#include "formats/containers/ole/OleDocument.h"

#include "formats/common/AsciiCase.h"
#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"
#include "formats/common/Limits.h"
#include "formats/common/StreamRoom.h"
#include "formats/common/Utf8.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace {

const char* const kInvalid = "The stream is not valid OLE Document.";
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// These markers stand in a table where a sector number would be. They lie far above real sector
// numbers, so a chain walk also stops at the ones it does not test by name.
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kDifatSector = 0xFFFFFFFC;
// Marks an absent sibling or child link in a directory entry. LinkTree needs no special case for
// it, because the value lies beyond the entry list and so resolves to null.
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr size_t kHeaderSize = 512;
constexpr size_t kEntrySize = 128;
// The header's fixed fields take 76 bytes, and 109 numbers of 4 bytes fill the remaining 436 of
// its 512.
constexpr int kHeaderFatSlots = 109;
constexpr uint32_t kWriteSector = 512;
constexpr uint32_t kMiniSector = 64;

// The generic message followed by what is wrong.
[[noreturn]] void Invalid(const std::string& reason) { throw EdxOLEDocument(std::string(kInvalid) + ": " + reason); }

// An entry's name for a message: control characters (the property sets'
// leading 0x05) left out.
std::string Quoted(const std::u16string& name) {
  std::u16string shown;
  for (char16_t c : name)
    if (c >= 0x20) shown += c;
  return "stream \"" + dxUtf16ToUtf8(shown) + "\"";
}

// Upper-cases ASCII and the Latin-1 letters 0xE0 to 0xFE, so 0xE9 becomes 0xC9. 0xF7 is the
// division sign, not a letter, and stays as it is. Characters outside these ranges match only
// themselves. Name lookup and the sort order in SortChildren both rest on this function, so a
// change here alters both together.
char16_t Fold(char16_t c) {
  if (c < 0x80) return AsciiUpper(c);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  return c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// A read-only view over a sector chain: each sector's offset in the source,
// consecutive sectors read in one piece.
class TOLEDocumentStreamReader : public TStream {
 public:
  TOLEDocumentStreamReader(TStream& source, std::vector<uint64_t> offsets, uint32_t sectorSize, int64_t size)
      : source_(source), offsets_(std::move(offsets)), sectorSize_(sectorSize), size_(size) {}

  // Serves a read in pieces, one for each run of adjacent sectors. With 512-byte sectors at 512,
  // 1024 and 4096, a read of 1000 bytes at position 700 is first cut to the 836 that remain. It
  // then takes 324 bytes from offset 1212 and 512 bytes from offset 4096.
  int64_t Read(void* buffer, int64_t count) override {
    count = std::min(count, size_ - position_);
    auto out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
      size_t index = static_cast<size_t>(position_ / sectorSize_);
      uint64_t within = static_cast<uint64_t>(position_ % sectorSize_);
      uint64_t run = sectorSize_ - within;
      size_t next = index + 1;
      // The run grows only while the next sector follows directly in the source and the request
      // still needs more, so a short read does not scan the whole chain.
      while (next < offsets_.size() && offsets_[next] == offsets_[next - 1] + sectorSize_ &&
             run < static_cast<uint64_t>(count - done)) {
        run += sectorSize_;
        ++next;
      }
      int64_t piece = std::min<int64_t>(static_cast<int64_t>(run), count - done);
      int64_t at = static_cast<int64_t>(offsets_[index] + within);
      // The source is shared with other views, which move its position between calls, so each
      // piece seeks first. A short read throws instead of returning less.
      if (source_.Seek(at, TSeekOrigin::soBeginning) != at || source_.Read(out + done, piece) != piece)
        Invalid("a stream's sectors reach past the end of the file");
      done += piece;
      position_ += piece;
    }
    return done;
  }
  int64_t Write(const void*, int64_t) override { return -1; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_;
    // Clamping keeps the position within the stream, so Read never computes a negative sector
    // index and reading at the end returns 0.
    position_ = std::clamp<int64_t>(base + offset, 0, size_);
    return position_;
  }
  int64_t Size() override { return size_; }

 private:
  // Borrowed, not owned: the document's own stream for regular chains, or the root entry's data
  // for mini chains.
  TStream& source_;
  std::vector<uint64_t> offsets_;
  uint32_t sectorSize_;
  int64_t size_;
  int64_t position_ = 0;
};

// The bytes of a chain that its source holds: a stream whose sector the
// source cuts short ends there.
int64_t HeldBytes(const std::vector<uint64_t>& offsets, uint32_t sectorSize, int64_t sourceSize) {
  int64_t held = 0;
  for (uint64_t at : offsets) {
    if (at >= uint64_t(sourceSize)) break;
    const int64_t piece = std::min<int64_t>(sectorSize, sourceSize - int64_t(at));
    held += piece;
    if (piece < int64_t(sectorSize)) break;
  }
  return held;
}

// The root is excluded because its data is the mini stream itself and must live in regular
// sectors. A size equal to the cutoff already counts as regular.
bool IsMiniEntry(const TdxOLEDocumentDirectoryEntry& e, int64_t size, uint32_t cutoff) {
  return size < cutoff && e.EntryType() != ET_STORAGE && e.EntryType() != ET_ROOT;
}

// Rounds up: 513 bytes need two sectors of 512, and 0 bytes need none.
uint32_t Sectors(int64_t bytes, uint32_t sectorSize) {
  return static_cast<uint32_t>((bytes + sectorSize - 1) / sectorSize);
}

}  // namespace

// ---- entries ------------------------------------------------------------------

int64_t TdxOLEDocumentDirectoryEntry::Size() const {
  // While writing, the data can still grow or shrink, so the size is taken from it. While reading,
  // the stored field holds the size, which Read has already cut down to the bytes the file really
  // has.
  if (document_->Mode() == TdxOLEDocumentMode::dmWriting) return data_ ? data_->Size() : 0;
  return size_;
}

bool TdxOLEDocumentDirectoryEntry::IsEmpty() const {
  return name_.empty() || Size() == 0 || type_ == ET_EMPTY || type_ == ET_LOCKBYTES;
}

// Visits the whole left and right tree below this entry instead of steering by name order, so a
// badly sorted tree still gives up its entries. It does not descend into the child trees of the
// entries it meets. An empty name finds nothing.
TdxOLEDocumentDirectoryEntry* TdxOLEDocumentDirectoryEntry::ChildByName(std::u16string_view name) const {
  if (name.empty()) return nullptr;
  std::vector<TdxOLEDocumentDirectoryEntry*> pending{child_};
  std::unordered_set<const TdxOLEDocumentDirectoryEntry*> seen;
  while (!pending.empty()) {
    TdxOLEDocumentDirectoryEntry* e = pending.back();
    pending.pop_back();
    // Damaged links can form a loop, and without this set the walk would never end.
    if (!e || !seen.insert(e).second) continue;
    if (SameName(e->name_, name)) return e;
    pending.push_back(e->right_);
    pending.push_back(e->left_);
  }
  return nullptr;
}

// ---- document -------------------------------------------------------------------

TdxOLEDocument::TdxOLEDocument(TStream& stream, TdxOLEDocumentMode mode) : stream_(stream), mode_(mode) {
  // In writing mode the constructor leaves the stream untouched.
  if (mode == TdxOLEDocumentMode::dmReading) Read();
}

TdxOLEDocument::~TdxOLEDocument() = default;

TdxOLEDocumentDirectoryEntry* TdxOLEDocument::NewEntry() {
  // Entries are allocated one by one so that their addresses stay valid while the list grows. The
  // root pointer and the tree links are raw pointers that depend on this.
  auto entry = std::make_unique<TdxOLEDocumentDirectoryEntry>();
  entry->document_ = this;
  entries_.push_back(std::move(entry));
  return entries_.back().get();
}

std::vector<uint32_t> TdxOLEDocument::Chain(uint32_t start, const std::vector<uint32_t>& table, uint64_t limit,
                                            const std::string& what) const {
  // One stamp per sector, renewed per chain: a loop is found in the chain's
  // own length, however many chains the file has.  A chain that leaves the
  // file or its table (a file cut short) ends there, as olefile reads it.
  const size_t bound = static_cast<size_t>(std::min<uint64_t>(limit, table.size()));
  if (chainStamps_.size() < bound) chainStamps_.resize(bound, 0);
  // A new number makes the marks of earlier chains stale without clearing them. Two chains that
  // share a sector are therefore not reported, only a chain that meets itself.
  const uint32_t stamp = ++chainStamp_;
  std::vector<uint32_t> chain;
  // With the table 2, end, 1 and a start of 0, the chain is 0, 2, 1. A start that is out of range
  // gives an empty chain, not an error.
  for (uint32_t s = start; s != kEndOfChain && s < bound;) {
    if (chainStamps_[s] == stamp) Invalid(what + " loops back on itself");
    chainStamps_[s] = stamp;
    chain.push_back(s);
    s = table[s];
  }
  return chain;
}

void TdxOLEDocument::Read() {
  const int64_t fileSize = stream_.Size();
  uint8_t headerBytes[kHeaderSize];
  stream_.SetPosition(0);
  if (stream_.Read(headerBytes, kHeaderSize) != int64_t(kHeaderSize))
    Invalid("the file is shorter than its 512-byte header");
  ByteReader header(headerBytes, kHeaderSize);
  if (std::memcmp(header.View(8).data(), kSignature, 8) != 0) Invalid("the file does not start with its signature");
  header.Read(clsid_.data(), 16);
  uint16_t minor = header.U16LE(), major = header.U16LE();
  // Minor version in the low half and major in the high half: minor 0x3E with major 3 gives
  // 0x0003003E.
  version_ = uint32_t(minor) | uint32_t(major) << 16;
  header.Skip(2);  // byte order
  sectorShift_ = header.U16LE();
  miniSectorShift_ = header.U16LE();
  if (sectorShift_ != 9 && sectorShift_ != 12)
    Invalid("the sector shift " + std::to_string(sectorShift_) + " is neither 9 nor 12 (sectors of 512 or 4096 bytes)");
  // Together with the check above, this bounds both shifts before they are used to compute sector
  // sizes.
  if (miniSectorShift_ == 0 || miniSectorShift_ >= sectorShift_)
    Invalid("the mini sector shift " + std::to_string(miniSectorShift_) + " is outside 1 to " +
            std::to_string(sectorShift_ - 1));
  header.Skip(10);
  uint32_t fatCount = header.U32LE();
  uint32_t firstDirectory = header.U32LE();
  transaction_ = header.U32LE();
  miniCutoff_ = header.U32LE();
  uint32_t firstMiniFat = header.U32LE();
  uint32_t miniFatCount = header.U32LE();
  uint32_t firstDifat = header.U32LE();
  // Passes over the DIFAT sector count. The loop that follows that chain runs until it has the
  // declared number of FAT sectors, so it does not need this figure.
  header.Skip(4);
  std::vector<uint32_t> fatSectors;
  for (int i = 0; i < kHeaderFatSlots; ++i) {
    uint32_t s = header.U32LE();
    if (fatSectors.size() < fatCount) fatSectors.push_back(s);
  }

  const uint32_t sectorSize = 1u << sectorShift_;
  const uint32_t perSector = sectorSize / 4;
  // The header occupies one whole sector, so sector s starts at (s + 1) * sectorSize. A partial
  // last sector counts: a file of 1512 bytes with 512-byte sectors holds Sectors(1000, 512) = 2.
  const uint64_t sectorCount = fileSize > int64_t(sectorSize) ? Sectors(fileSize - sectorSize, sectorSize) : 0;
  // Checked before the FAT is reserved, so a false count in a small file cannot demand a huge
  // allocation.
  if (fatCount > sectorCount)
    Invalid("the header declares " + std::to_string(fatCount) + " FAT sectors, but the file holds only " +
            std::to_string(sectorCount) + " sectors");
  auto readSector = [&](uint32_t s, uint8_t* out, const char* what) {
    if (s >= sectorCount)
      Invalid(std::string(what) + " " + std::to_string(s) + " lies past the end of the file, which holds " +
              std::to_string(sectorCount) + " sectors");
    int64_t at = (int64_t(s) + 1) * sectorSize;
    // The buffer is reused and the last sector may be cut short. Clearing it makes the missing
    // tail read as zeros and not as leftovers of the previous sector.
    std::memset(out, 0, sectorSize);
    if (stream_.Seek(at, TSeekOrigin::soBeginning) != at || stream_.Read(out, sectorSize) <= 0)
      Invalid(std::string(what) + " " + std::to_string(s) + " cannot be read");
  };
  std::vector<uint8_t> sector(sectorSize);

  // The FAT sectors beyond the header's 109 come from the DIFAT chain.
  std::vector<bool> seenDifat(sectorCount);
  // Each DIFAT sector holds perSector - 1 FAT sector numbers and then the number of the next DIFAT
  // sector, 127 and 1 for 512-byte sectors. The loop ends on the count alone, so a chain that ends
  // too early is reported by readSector as a sector past the end.
  for (uint32_t d = firstDifat; fatSectors.size() < fatCount;) {
    if (d < sectorCount && seenDifat[d]) Invalid("the DIFAT chain loops back on itself");
    readSector(d, sector.data(), "DIFAT sector");
    seenDifat[d] = true;
    ByteReader r(sector);
    for (uint32_t i = 0; i + 1 < perSector && fatSectors.size() < fatCount; ++i) fatSectors.push_back(r.U32LE());
    d = r.U32LEAt((perSector - 1) * 4);
  }
  fat_.reserve(size_t(fatCount) * perSector);
  // The order of the FAT sectors is significant: number i of the k-th one describes file sector k
  // * perSector + i.
  for (uint32_t s : fatSectors) {
    readSector(s, sector.data(), "FAT sector");
    ByteReader r(sector);
    for (uint32_t i = 0; i < perSector; ++i) fat_.push_back(r.U32LE());
  }

  // A view over a chain of the file or of the mini stream, no longer than
  // the bytes its source holds.
  auto view = [&](const std::vector<uint32_t>& chain, bool mini, int64_t size) {
    const uint32_t unit = mini ? 1u << miniSectorShift_ : sectorSize;
    std::vector<uint64_t> at;
    at.reserve(chain.size());
    // Only file sectors are shifted by the header. Number 5 lies at 5 * 64 = 320 in a mini stream
    // of 64-byte units, but at 6 * 512 = 3072 in a file of 512-byte sectors.
    for (uint32_t s : chain) at.push_back(mini ? uint64_t(s) * unit : (uint64_t(s) + 1) * unit);
    TStream& source = mini ? *root_->data_ : stream_;
    size = std::min(size, HeldBytes(at, unit, mini ? root_->size_ : fileSize));
    return std::make_unique<TOLEDocumentStreamReader>(source, std::move(at), unit, size);
  };

  // Directory.
  std::vector<uint32_t> directoryChain = Chain(firstDirectory, fat_, sectorCount, "the directory chain");
  std::unique_ptr<TStream> directoryView =
      view(directoryChain, false, int64_t(directoryChain.size()) * sectorSize);
  TStream& directory = *directoryView;
  std::vector<uint8_t> raw(kEntrySize);
  // The directory has no size field in use here, so its length is that of its chain. A trailing
  // piece shorter than one entry is dropped.
  for (int64_t n = directory.Size() / int64_t(kEntrySize); n > 0; --n) {
    if (directory.Read(raw.data(), kEntrySize) != int64_t(kEntrySize)) Invalid("the directory cannot be read");
    ByteReader r(raw);
    TdxOLEDocumentDirectoryEntry* e = NewEntry();
    for (int i = 0; i < 32; ++i) {
      char16_t c = r.U16LE();
      if (c == 0) break;
      e->name_ += c;
    }
    // The name loop may stop early, so the reader is moved explicitly past the 64 name bytes and
    // the 2-byte length, which is not used.
    r.Seek(66);
    e->type_ = static_cast<TdxOLEDocumentDirectoryEntryType>(r.U8());
    e->color_ = static_cast<TdxOLEDocumentDirectoryEntryColor>(r.U8());
    e->storedLeft_ = r.U32LE();
    e->storedRight_ = r.U32LE();
    e->storedChild_ = r.U32LE();
    r.Read(e->id_.data(), 16);
    r.Skip(4);
    r.Read(e->CreationTime.data(), 8);
    r.Read(e->ModificationTime.data(), 8);
    e->sectorId_ = r.U32LE();
    uint32_t size = r.U32LE();
    // Only the low 32 bits of the size are read, and a value with the top bit set is treated as an
    // empty stream.
    e->size_ = (size & 0x80000000u) ? 0 : size;
    // An unnamed entry is neutralised but keeps its place in the list, because links refer to
    // entries by position.
    if (e->name_.empty()) e->type_ = ET_EMPTY;
    if (e->type_ == ET_ROOT && !root_) root_ = e;
  }
  if (!root_) Invalid("the directory has no root entry");

  // Data: the root's mini stream first, then every other stream.
  auto setUp = [&](TdxOLEDocumentDirectoryEntry* e) {
    if (e->size_ <= 0 || (e->type_ != ET_STREAM && e->type_ != ET_PROPERTY && e->type_ != ET_ROOT)) return;
    const bool mini = IsMiniEntry(*e, e->size_, miniCutoff_);
    std::vector<uint32_t> chain =
        mini ? Chain(e->sectorId_, miniFat_, Sectors(root_->size_, 1u << miniSectorShift_),
                     "the mini chain of " + Quoted(e->name_))
             : Chain(e->sectorId_, fat_, sectorCount, "the chain of " + Quoted(e->name_));
    e->data_ = view(chain, mini, e->size_);
    // The declared size gives way to what the view can deliver, so the two agree from here on.
    e->size_ = e->data_->Size();
  };
  setUp(root_);
  // The view function dereferences the root's data, so an empty stream takes its place when the
  // root has none.
  if (!root_->data_) root_->data_ = std::make_unique<TMemoryStream>();
  if (miniFatCount > 0 && firstMiniFat != kEndOfChain) {
    std::vector<uint32_t> chain = Chain(firstMiniFat, fat_, sectorCount, "the MiniFAT chain");
    // The table is limited by both the declared count and the actual chain, whichever is shorter.
    std::unique_ptr<TStream> reader = view(chain, false, std::min<int64_t>(int64_t(chain.size()), miniFatCount) * sectorSize);
    std::vector<uint8_t> table(static_cast<size_t>(reader->Size()));
    reader->ReadBuffer(table.data(), reader->Size());
    ByteReader r(table);
    miniFat_.reserve(table.size() / 4);
    while (r.Remaining() >= 4) miniFat_.push_back(r.U32LE());
  }
  for (auto& e : entries_) {
    if (e.get() != root_) setUp(e.get());
    // Storages and empty entries get a stream too, so callers can use an entry's data without a
    // null test.
    if (!e->data_) e->data_ = std::make_unique<TMemoryStream>();
  }
  LinkTree();
}

// Turns the stored link numbers into pointers and derives each storage's sibling list from its
// tree. Read and Assign call it once all entries exist, since a number may refer to a later entry.
void TdxOLEDocument::LinkTree() {
  auto at = [&](uint32_t index) -> TdxOLEDocumentDirectoryEntry* {
    return index < entries_.size() ? entries_[index].get() : nullptr;
  };
  for (auto& e : entries_) {
    e->left_ = at(e->storedLeft_);
    e->right_ = at(e->storedRight_);
    e->child_ = at(e->storedChild_);
    e->sibling_ = e->lastChild_ = nullptr;
    e->initialized_ = false;
  }
  if (!root_) return;
  // Pre-order walk: node, left subtree, right subtree for the same storage;
  // the child subtree with the node as storage.  Each entry is placed once.
  struct Step {
    TdxOLEDocumentDirectoryEntry* entry;
    TdxOLEDocumentDirectoryEntry* storage;
  };
  // Marking the root beforehand keeps a link that leads back to it from placing it under another
  // storage.
  root_->initialized_ = true;
  std::vector<Step> pending{{root_->child_, root_}};
  while (!pending.empty()) {
    Step step = pending.back();
    pending.pop_back();
    TdxOLEDocumentDirectoryEntry* e = step.entry;
    if (!e || e->initialized_) continue;
    e->initialized_ = true;
    e->parent_ = step.storage;
    // Appends the entry to its storage's list in visiting order, not name order. A tree with B on
    // top, A to the left and C to the right gives the list B, A, C.
    if (step.storage->lastChild_) step.storage->lastChild_->sibling_ = e;
    else if (step.storage->child_ != e) step.storage->child_ = e;
    step.storage->lastChild_ = e;
    // The last step pushed is taken first, so the pushes run in reverse of the visiting order.
    pending.push_back({e->child_, e});
    pending.push_back({e->right_, step.storage});
    pending.push_back({e->left_, step.storage});
  }
  // A storage whose child tree was placed elsewhere (a damaged file whose
  // storage names one of its own parents) has no children: its stored child
  // would lead back into another storage's list.
  for (auto& e : entries_)
    if (!e->lastChild_) e->child_ = nullptr;
}

TdxOLEDocumentDirectoryEntry* TdxOLEDocument::FindByName(std::u16string_view name,
                                                         TdxOLEDocumentDirectoryEntry* parent) const {
  // The root is found by this name whatever parent is given. FindChild has no such exception.
  if (SameName(name, u"Root Entry")) return root_;
  return FindChild(name, parent);
}

TdxOLEDocumentDirectoryEntry* TdxOLEDocument::FindChild(std::u16string_view name,
                                                        TdxOLEDocumentDirectoryEntry* parent) const {
  TdxOLEDocumentDirectoryEntry* storage = parent ? parent : root_;
  if (!storage) return nullptr;
  // A list without repeats has no more members than there are entries, so this count ends the walk
  // even if the list loops.
  size_t guard = entries_.size();
  for (auto* e = storage->child_; e && guard--; e = e->sibling_)
    if (SameName(e->name_, name)) return e;
  return nullptr;
}

TStream* TdxOLEDocument::StreamByName(std::u16string_view name, TdxOLEDocumentDirectoryEntry* parent) const {
  TdxOLEDocumentDirectoryEntry* e = FindByName(name, parent);
  // The entry keeps ownership of the stream, and repeated calls return the same object with its
  // position where the last user left it.
  return e ? e->data_.get() : nullptr;
}

int TdxOLEDocument::IndexOf(const TdxOLEDocumentDirectoryEntry* entry) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].get() == entry) return static_cast<int>(i);
  return -1;
}

TdxOLEDocumentDirectoryEntry* TdxOLEDocument::CreateDirEntry(std::u16string_view name,
                                                             TdxOLEDocumentDirectoryEntryType type,
                                                             bool checkExistence,
                                                             TdxOLEDocumentDirectoryEntry* parent) {
  // A match is returned whatever its type, so the requested type applies only to a newly made
  // entry.
  if (checkExistence)
    if (TdxOLEDocumentDirectoryEntry* e = FindChild(name, parent)) return e;
  // Must be taken before NewEntry, which makes the list non-empty.
  const bool first = entries_.empty();
  TdxOLEDocumentDirectoryEntry* e = NewEntry();
  e->name_ = std::u16string(name);
  e->type_ = type;
  e->color_ = first ? EC_BLACK : EC_RED;
  e->data_ = std::make_unique<TMemoryStream>();
  if (type == ET_ROOT) {
    root_ = e;
  } else if (mode_ == TdxOLEDocumentMode::dmWriting && !treeLocked_ && type != ET_EMPTY) {
    PlaceInTree(e, parent);
  }
  return e;
}

// Keeps two structures in step: the sibling list that starts at the parent's child, which
// FindChild walks, and the left and right links. Adding A, B, C to a storage below the root gives
// B on top with A left and C right, and the list B, A, C. Directly under the root A stays on top,
// with B right and C left.
void TdxOLEDocument::PlaceInTree(TdxOLEDocumentDirectoryEntry* e, TdxOLEDocumentDirectoryEntry* parent) {
  if (!parent) parent = root_;
  if (!parent) return;
  // A new entry arrives red and turns black only below a red one, so no red entry is hung under
  // another red one.
  auto hang = [e](TdxOLEDocumentDirectoryEntry* above) {
    if (above->color_ == EC_RED) e->color_ = EC_BLACK;
  };
  e->parent_ = parent;
  TdxOLEDocumentDirectoryEntry* c = parent->child_;
  if (c) {
    TdxOLEDocumentDirectoryEntry* last = c;
    while (last->sibling_) last = last->sibling_;
    last->sibling_ = e;
  }
  if (!c) {
    parent->child_ = e;
    hang(parent);
  } else if (parent != root_ && !c->left_ && !c->right_) {
    // The new entry takes the former child's place; its sibling list still
    // starts at the parent's child.
    e->left_ = c;
    parent->child_ = e;
    e->sibling_ = c;
    // The append above made the former child point to the new entry, which now points back to it.
    // Without this reset the list would be a loop.
    c->sibling_ = nullptr;
    for (auto* s = c; s; s = s->sibling_)
      if (s->sibling_ == e) s->sibling_ = nullptr;
    hang(parent);
  } else if (!c->right_) {
    c->right_ = e;
    hang(c);
  } else if (!c->left_) {
    c->left_ = e;
    hang(c);
  } else {
    TdxOLEDocumentDirectoryEntry* last = c->right_;
    size_t guard = entries_.size();
    while (last->right_ && guard--) last = last->right_;
    last->right_ = e;
    hang(last);
  }
}

TStream& TdxOLEDocument::CreateStream(TdxOLEDocumentDirectoryEntry* parent, std::u16string_view name) {
  // An existing stream is returned with its contents and position unchanged; it is not emptied
  // first.
  if (TdxOLEDocumentDirectoryEntry* e = FindChild(name, parent)) return *e->data_;
  return *CreateDirEntry(name, ET_STREAM, false, parent)->data_;
}

void TdxOLEDocument::Assign(const TdxOLEDocument& source) {
  // Destroys the current entries, so entry and stream pointers obtained earlier from this document
  // become invalid.
  entries_.clear();
  root_ = nullptr;
  clsid_ = source.clsid_;
  std::unordered_map<const TdxOLEDocumentDirectoryEntry*, uint32_t> indices;
  for (size_t i = 0; i < source.entries_.size(); ++i) indices.emplace(source.entries_[i].get(), static_cast<uint32_t>(i));
  auto indexOf = [&](const TdxOLEDocumentDirectoryEntry* e) {
    auto it = indices.find(e);
    return it == indices.end() ? kNoStream : it->second;
  };
  // Entries are copied in the source's order, so a position in the source names the matching copy
  // here. Links travel as these numbers and LinkTree turns them back into pointers.
  for (const auto& s : source.entries_) {
    TdxOLEDocumentDirectoryEntry* e = NewEntry();
    e->name_ = s->name_;
    e->type_ = s->type_;
    e->color_ = s->color_;
    e->id_ = s->id_;
    e->CreationTime = s->CreationTime;
    e->ModificationTime = s->ModificationTime;
    e->size_ = s->Size();
    e->storedLeft_ = indexOf(s->left_);
    e->storedRight_ = indexOf(s->right_);
    e->storedChild_ = indexOf(s->child_);
    auto data = std::make_unique<TMemoryStream>();
    // The root's data is left out because Commit rebuilds the mini stream from the entries.
    if (s.get() != source.root_ && s->type_ != ET_EMPTY && s->data_ && s->Size() > 0) {
      // The source's stream may have been partly read. Copying moves its position, even though the
      // source document is passed as const.
      s->data_->SetPosition(0);
      data->CopyFrom(*s->data_, s->Size());
      data->SetPosition(0);
    }
    e->data_ = std::move(data);
    if (s.get() == source.root_) root_ = e;
  }
  LinkTree();
}

// ---- writing ------------------------------------------------------------------------

// Each storage's children as a binary search tree in the compound-file order
// of names (length first, then the upper-cased names), built from the middle
// so that it is balanced, black but for its deepest level: readers that
// search a storage by name find every child.
TdxOLEDocument::SortedTrees TdxOLEDocument::SortChildren() {
  SortedTrees trees;
  auto before = [](const TdxOLEDocumentDirectoryEntry* a, const TdxOLEDocumentDirectoryEntry* b) {
    if (a->name_.size() != b->name_.size()) return a->name_.size() < b->name_.size();
    for (size_t i = 0; i < a->name_.size(); ++i)
      if (Fold(a->name_[i]) != Fold(b->name_[i])) return Fold(a->name_[i]) < Fold(b->name_[i]);
    return false;
  };
  for (auto& p : entries_) {
    TdxOLEDocumentDirectoryEntry* storage = p.get();
    if (storage->type_ != ET_ROOT && storage->type_ != ET_STORAGE) continue;
    std::vector<TdxOLEDocumentDirectoryEntry*> children;
    std::unordered_set<const TdxOLEDocumentDirectoryEntry*> seen;
    // Children come from the sibling list and not from the left and right links, which the new
    // tree replaces in the output.
    for (auto* c = storage->child_; c && seen.insert(c).second; c = c->sibling_)
      if (c->type_ != ET_EMPTY) children.push_back(c);
    std::stable_sort(children.begin(), children.end(), before);
    int deepest = 0;
    std::vector<std::pair<TdxOLEDocumentDirectoryEntry*, int>> depths;
    auto build = [&](auto& self, int lo, int hi, int depth) -> TdxOLEDocumentDirectoryEntry* {
      if (lo > hi) return nullptr;
      // Seven children give one at depth 0, two at depth 1 and four at depth 2; those four turn
      // red. A single child is at depth 0 and stays black.
      const int mid = lo + (hi - lo) / 2;
      TdxOLEDocumentDirectoryEntry* e = children[size_t(mid)];
      deepest = std::max(deepest, depth);
      depths.emplace_back(e, depth);
      auto& links = trees[e];
      links[0] = self(self, lo, mid - 1, depth + 1);
      links[1] = self(self, mid + 1, hi, depth + 1);
      return e;
    };
    auto& own = trees[storage];
    // Slots 0, 1 and 2 are the left, right and child links, as Commit reads them. A storage
    // without children gets a null child.
    own[2] = build(build, 0, int(children.size()) - 1, 0);
    for (auto& [e, depth] : depths) e->color_ = depth == deepest && depth > 0 ? EC_RED : EC_BLACK;
  }
  for (auto& [e, links] : trees)
    if (e->type_ == ET_ROOT) links[0] = links[1] = nullptr;
  return trees;
}

// Works in passes that must agree: count sectors, number them, then write header, directory,
// DIFAT, FAT, MiniFAT and data in exactly that order. Sizes and the order of entries must not
// change in between, since the sector numbers are fixed before the data is written. Outside
// writing mode it does nothing.
void TdxOLEDocument::Commit() {
  if (mode_ != TdxOLEDocumentMode::dmWriting) return;
  if (!root_) CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
  const uint32_t ss = kWriteSector;
  const uint32_t perSector = ss / 4;
  auto isMini = [&](const TdxOLEDocumentDirectoryEntry& e) {
    return e.type_ != ET_ROOT && e.type_ != ET_STORAGE && e.type_ != ET_EMPTY && e.Size() < miniCutoff_;
  };

  // 1. Counts; the mini stream is rebuilt in the root's data.
  const uint32_t D = Sectors(int64_t(entries_.size()) * int64_t(kEntrySize), ss);
  // The cast relies on the root's data being a memory stream, which holds for entries made by
  // CreateDirEntry or Assign.
  auto* ministream = static_cast<TMemoryStream*>(root_->data_.get());
  ministream->Clear();
  uint32_t M = 0, R = 0;
  std::vector<uint32_t> firstSector(entries_.size(), 0);
  for (size_t i = 0; i < entries_.size(); ++i) {
    auto& e = *entries_[i];
    if (&e == root_ || e.type_ == ET_EMPTY || e.type_ == ET_STORAGE) continue;
    int64_t size = e.Size();
    if (isMini(e)) {
      std::vector<uint8_t> bytes = e.data_->ReadAll();
      ministream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      uint32_t n = Sectors(size, kMiniSector);
      // Each mini stream is padded so that the next one starts on a 64-byte boundary. A stream of
      // 100 bytes takes two mini sectors with 28 bytes of fill.
      std::vector<uint8_t> fill(size_t(n) * kMiniSector - bytes.size(), 0xFF);
      ministream->WriteBuffer(fill.data(), static_cast<int64_t>(fill.size()));
      M += n;
    } else {
      R += Sectors(size, ss);
    }
  }
  const uint32_t X = Sectors(M, perSector);
  const uint32_t Z = Sectors(ministream->Size(), ss);
  const uint64_t others = uint64_t(R) + Z + D + X;
  // The FAT must cover every sector written, its own and the DIFAT's too.
  uint64_t F = (others + 1 + 126) / 127, T = 0;
  for (;;) {
    T = F > kHeaderFatSlots ? (F - kHeaderFatSlots + 126) / 127 : 0;
    if (F * perSector >= others + F + T) break;
    ++F;
  }
  const uint64_t totalSectors = others + F + T;
  // Tested before the tables are allocated or a byte is written, so a document that is too large
  // leaves no partial file from this method.
  if ((totalSectors + 1) * ss > uint64_t(limits::kMaxInMemoryBytes) * 2) throw EWriteError();
  ReserveWriteRoom(stream_, int64_t(totalSectors + 1) * ss);

  // 2-4. Sector numbers and chains.
  std::vector<uint32_t> fat(size_t(F) * perSector, kFreeSector);
  std::vector<uint32_t> miniFat(size_t(X) * perSector, kFreeSector);
  uint32_t next = 0;
  // Sectors of one stream are always consecutive here: first 5 and count 3 give 5 to 6, 6 to 7 and
  // 7 to the end marker. A count of 0 changes nothing.
  auto chainRun = [](std::vector<uint32_t>& table, uint32_t first, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) table[first + k] = k + 1 < count ? first + k + 1 : kEndOfChain;
  };
  chainRun(fat, next, D);
  next += D;
  const uint32_t firstDifat = next;
  for (uint32_t k = 0; k < T; ++k) fat[next++] = kDifatSector;
  const uint32_t firstFat = next;
  for (uint32_t k = 0; k < F; ++k) fat[next++] = kFatSector;
  const uint32_t firstMiniFat = next;
  chainRun(fat, next, X);
  next += X;
  // Mini sectors are numbered in the same entry order in which the first pass filled the mini
  // stream, so each number matches the place of its bytes.
  uint32_t nextMini = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    auto& e = *entries_[i];
    int64_t size = &e == root_ ? ministream->Size() : e.Size();
    if (e.type_ == ET_STORAGE || e.type_ == ET_EMPTY) {
      e.sectorId_ = 0;
      continue;
    }
    if (size == 0) {
      e.sectorId_ = &e == root_ ? kEndOfChain : 0;
      continue;
    }
    if (isMini(e)) {
      uint32_t n = Sectors(size, kMiniSector);
      chainRun(miniFat, nextMini, n);
      e.sectorId_ = nextMini;
      nextMini += n;
    } else {
      uint32_t n = Sectors(size, ss);
      chainRun(fat, next, n);
      e.sectorId_ = next;
      next += n;
    }
  }

  // 5. Header.
  ByteWriter out;
  out.Append(kSignature, 8);
  out.Append(clsid_.data(), 16);
  // In the order Read expects: minor and major version, byte order, then the shifts 9 and 6, which
  // must match the 512 and 64 byte sizes used for the layout.
  out.U16LE(0x003E);
  out.U16LE(3);
  out.U16LE(0xFFFE);
  out.U16LE(9);
  out.U16LE(6);
  out.Fill(0, 6);
  out.U32LE(0);
  out.U32LE(static_cast<uint32_t>(F));
  // The directory's first sector is 0 because its chain is the first one numbered above.
  out.U32LE(0);
  out.U32LE(0);
  out.U32LE(miniCutoff_);
  out.U32LE(X ? firstMiniFat : kEndOfChain);
  out.U32LE(X);
  out.U32LE(T ? firstDifat : kEndOfChain);
  out.U32LE(static_cast<uint32_t>(T));
  for (int k = 0; k < kHeaderFatSlots; ++k) out.U32LE(k < int(F) ? firstFat + k : kFreeSector);

  // Directory.
  std::unordered_map<const TdxOLEDocumentDirectoryEntry*, uint32_t> indices;
  for (size_t i = 0; i < entries_.size(); ++i) indices.emplace(entries_[i].get(), static_cast<uint32_t>(i));
  auto index = [&](const TdxOLEDocumentDirectoryEntry* e, uint32_t none) {
    auto it = indices.find(e);
    return it == indices.end() ? none : it->second;
  };
  const SortedTrees trees = SortChildren();
  // Takes a link from the sorted trees if the entry is in them, where null means no link. An entry
  // outside the trees falls back to its own pointer.
  auto link = [&](const TdxOLEDocumentDirectoryEntry& e, int which, TdxOLEDocumentDirectoryEntry* fallback,
                  uint32_t none) {
    auto it = trees.find(&e);
    if (it == trees.end()) return index(fallback, none);
    return it->second[which] ? index(it->second[which], none) : none;
  };
  for (auto& p : entries_) {
    auto& e = *p;
    // The 64-byte field holds at most 31 characters and a terminator, so longer names are cut. The
    // length that follows counts bytes with the terminator: three characters give 8.
    size_t chars = std::min<size_t>(e.name_.size(), 31);
    for (size_t k = 0; k < chars; ++k) out.U16LE(e.name_[k]);
    out.Fill(0, 64 - chars * 2);
    out.U16LE(static_cast<uint16_t>(chars * 2 + 2));
    out.U8(e.type_);
    out.U8(e.color_);
    const uint32_t none = e.type_ == ET_EMPTY ? 0 : kNoStream;
    out.U32LE(link(e, 0, e.left_, none));
    out.U32LE(link(e, 1, e.right_, none));
    out.U32LE(link(e, 2, e.child_, none));
    out.Append(e.id_.data(), 16);
    out.U32LE(0);
    out.Append(e.CreationTime.data(), 8);
    out.Append(e.ModificationTime.data(), 8);
    out.U32LE(e.sectorId_);
    out.U32LE(static_cast<uint32_t>(&e == root_ ? ministream->Size() : e.Size()));
    out.U32LE(0);
  }
  // The rest of the last directory sector holds unused entries: all zero
  // but their sibling and child links, which point nowhere.
  while (out.Size() % ss) {
    out.Fill(0, 68);
    for (int k = 0; k < 3; ++k) out.U32LE(kNoStream);
    out.Fill(0, 48);
  }

  // DIFAT, FAT, MiniFAT.
  for (uint32_t k = 0; k < T; ++k) {
    for (uint32_t slot = 0; slot < perSector - 1; ++slot) {
      // The header lists FAT sectors 0 to 108, so the first slot of the first DIFAT sector names
      // number 109, and the second sector starts at 109 + 127 = 236.
      uint64_t fatIndex = kHeaderFatSlots + uint64_t(k) * (perSector - 1) + slot;
      out.U32LE(fatIndex < F ? firstFat + static_cast<uint32_t>(fatIndex) : kFreeSector);
    }
    out.U32LE(k + 1 < T ? firstDifat + k + 1 : kFreeSector);
  }
  for (uint32_t v : fat) out.U32LE(v);
  for (uint32_t v : miniFat) out.U32LE(v);
  stream_.WriteBuffer(out.Bytes().data(), static_cast<int64_t>(out.Size()));

  // Data of every regular entry, the mini stream first.
  std::vector<uint8_t> fill(ss, 0xFF);
  for (auto& p : entries_) {
    auto& e = *p;
    // Skips what the numbering pass gave no regular sectors. The two conditions must stay alike,
    // or the later streams would land in the wrong sectors.
    if (e.type_ == ET_STORAGE || e.type_ == ET_EMPTY || (&e != root_ && isMini(e))) continue;
    int64_t size = e.data_->Size();
    if (size == 0) continue;
    if (const auto* memory = dynamic_cast<const TMemoryStream*>(e.data_.get())) {
      stream_.WriteBuffer(memory->Memory(), size);
    } else {
      e.data_->SetPosition(0);
      stream_.CopyFrom(*e.data_, size);
    }
    // Pads to a whole sector: 1000 bytes get 24 more. The outer remainder keeps a size that
    // already fits, such as 1024, from gaining an extra sector that would shift all data after it.
    stream_.WriteBuffer(fill.data(), (ss - size % ss) % ss);
  }
}

// Compares the signature at the stream's current position, so the caller must have placed it at
// the start of the document. Streams of 1024 bytes or less are refused unread, and the position is
// restored afterwards.
bool dxIsOLEDocument(TStream& stream) {
  int64_t saved = stream.Position();
  bool result = false;
  if (stream.Size() > 1024) {
    uint8_t signature[8];
    result = stream.Read(signature, 8) == 8 && std::memcmp(signature, kSignature, 8) == 0;
  }
  stream.SetPosition(saved);
  return result;
}
