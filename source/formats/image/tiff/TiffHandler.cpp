// The TIFF file editor: reading a file into pages of tags, the tag and page
// operations, and writing a compact file back.
#include "formats/image/tiff/TiffHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "formats/common/Limits.h"
#include "formats/common/SafeFileStream.h"
#include "formats/image/tiff/TIFF.h"
#include "formats/image/tiff/TiffMakerNote.h"

namespace {

// Sub-directories nest at most this deep, and a file holds at most this
// many of them.
constexpr int kMaxDepth = 4;
constexpr int kMaxSubDirectories = 1024;
// Bounds the items read from a single directory tag, while kMaxSubDirectories counts over the
// whole load.
constexpr uint32_t kMaxSubDirectoryItems = 64;
constexpr uint16_t kExifIFD = 34665, kMakerNote = 37500;
constexpr uint16_t kHDPhotoVersion = 0x01BC;

// Holds the converter in a function-local static, so it exists whenever it is first asked for.
// Until IESetImageToTIFF stores one it is empty, and InsertPageAsStream returns false.
TIEImageToTIFF& ImageToTIFF() {
  static TIEImageToTIFF convert;
  return convert;
}

bool IsIntegerType(uint16_t type) { return type == ttShort || type == ttLong || type == ttLongOffset; }

// The byte-count code of an offsets tag, -1 for other codes.
int32_t CountsCodeOf(uint16_t code, uint16_t version) {
  switch (code) {
    case 273: return 279;
    case 324: return 325;
    case 513: return 514;
    case 48320: return version == kHDPhotoVersion ? 48321 : -1;
    case 48322: return version == kHDPhotoVersion ? 48323 : -1;
    default: return -1;
  }
}

// Searches nested directories too, since a tag that merely contains a directory with strips
// carries pixel data as well.
bool HoldsBlocks(const TIETIFFHandler::TTag& tag) {
  if (tag.Kind == TIETIFFHandler::TTagKind::Offsets) return true;
  for (const TIETIFFHandler::TTagList& list : tag.Directories)
    if (std::any_of(list.begin(), list.end(), HoldsBlocks)) return true;
  return false;
}

// Reads the directories of one file into tag lists. Every value is checked
// against the bytes held; what all values take together is bounded, since
// values may share bytes.
class Loader {
 public:
  // The budget is twice the file plus 1 MiB: a 3 MiB file may fill 7 MiB of copied values and
  // blocks. Without it, many entries pointing at the same bytes could multiply a small file in
  // memory.
  Loader(const TTiffBytes& bytes, bool little, uint16_t version)
      : bytes_(bytes), little_(little), version_(version), budget_(2 * bytes.Available() + (uint64_t(1) << 20)) {}

  bool damaged = false;  // pixel data that cannot be kept

  // Follows the chain of directories. It ends at an offset below 8 (a link of 0 included), at one
  // outside the data, or at one seen before, which stops loops. Pages read up to such a point are
  // kept; damaged pixel data fails the whole call.
  bool Pages(uint64_t first, std::vector<TIETIFFHandler::TTagList>& pages) {
    std::set<uint64_t> visited;
    for (uint64_t pos = first; pos >= 8 && pos < bytes_.Available() && visited.insert(pos).second;) {
      auto head = bytes_.At(pos, 2);
      if (head.empty()) break;
      const uint64_t count = TiffU16(head, 0, little_);
      if (count > 0) {
        TIETIFFHandler::TTagList list;
        if (!List(pos, 0, list)) break;
        if (damaged) return false;
        // a directory whose every tag fell away is no page, as one with none
        if (!list.empty()) pages.push_back(std::move(list));
      }
      // The link stands behind the 12-byte entries: a directory at 8 with 10 entries has it at 8 +
      // 2 + 120 = 130.
      auto link = bytes_.At(pos + 2 + 12 * count, 4);
      if (link.empty()) break;
      pos = TiffU32(link, 0, little_);
    }
    return !damaged;
  }

 private:
  // A separate reader per directory, so that reading a nested one leaves the entries of the outer
  // one in place.
  TIETIFFIFDReader Reader() const {
    TIETIFFIFDReader r;
    r.Attach(bytes_);
    r.LittleEndian = little_;
    return r;
  }

  // Charges n bytes to the budget. Comparing before subtracting keeps the unsigned value from
  // wrapping.
  bool Take(uint64_t n) {
    if (n > budget_) return false;
    budget_ -= n;
    return true;
  }

  // One directory into list; false when its entries are not in the file.
  bool List(uint64_t position, int depth, TIETIFFHandler::TTagList& list) {
    TIETIFFIFDReader r = Reader();
    if (!r.ReadSingleIFD(position)) return false;
    // ancestors_ holds the directories open on the current path, so one that refers back to itself
    // or a parent is not entered again. It is taken out after the loop, which lets two tags share
    // a directory.
    ancestors_.insert(position);
    for (int32_t i = 0; i < r.NumTags(); ++i) {
      TIETIFFHandler::TTag t;
      t.Code = r.Entries()[size_t(i)].Tag;
      t.Type = r.GetDataType(i);
      t.Count = uint32_t(r.GetDataNum(i));
      const int32_t countsCode = CountsCodeOf(t.Code, version_);
      bool keep;
      // The code decides how a tag is held: as nested directories, as copied pixel blocks, or as
      // plain value bytes. The first needs an integer type and room in the nesting depth.
      if (TIETIFFHandler::CheckIFD(t.Code) && IsIntegerType(t.Type) && depth < kMaxDepth)
        keep = Directories(r, i, depth, t);
      else if (countsCode >= 0)
        keep = Blocks(r, i, uint16_t(countsCode), t);
      else
        keep = Value(r, i, t);
      if (keep) list.push_back(std::move(t));
    }
    ancestors_.erase(position);
    // Has to wait for the loop, because it compares tags that may stand anywhere in the directory.
    OldStyleJpeg(r, list);
    TIETIFFHandler::SortTags(list);
    return true;
  }

  bool Directories(const TIETIFFIFDReader& r, int32_t i, int depth, TIETIFFHandler::TTag& t) {
    t.Kind = TIETIFFHandler::TTagKind::Directory;
    // The positions written back are 32-bit, so the tag can't stay a SHORT.
    if (t.Type == ttShort) t.Type = ttLong;
    for (uint32_t k = 0; k < t.Count && k < kMaxSubDirectoryItems; ++k) {
      const uint64_t at = r.GetItem(i, k);
      // A reference to an open directory is passed over before the counter moves, so it uses up
      // none of the limit.
      if (ancestors_.count(at) || ++subDirectories_ > kMaxSubDirectories) continue;
      TIETIFFHandler::TTagList sub;
      if (List(at, depth + 1, sub)) t.Directories.push_back(std::move(sub));
    }
    // The count follows the directories really read. A tag left with none is dropped, so a loaded
    // Directory tag has at least one.
    t.Count = uint32_t(t.Directories.size());
    return t.Count > 0;
  }

  // Strips, tiles or a JPEG stream: every element is copied whole, and the
  // page is refused when one cannot be.
  bool Blocks(const TIETIFFIFDReader& r, int32_t i, uint16_t countsCode, TIETIFFHandler::TTag& t) {
    t.Kind = TIETIFFHandler::TTagKind::Offsets;
    t.Type = ttLong;
    // The lengths come from the partner tag, which stays in the list as an ordinary value of its
    // own.
    const int32_t ci = r.FindTAG(countsCode);
    // an entry of an unknown type holds no values, whatever its count says
    if (ci < 0 || TiffTypeSize(r.GetDataType(i)) == 0 || TiffTypeSize(r.GetDataType(ci)) == 0 ||
        t.Count > r.GetDataNum(ci) || r.ValueBytes(i).size() != r.GetDataLengthInBytes(i) ||
        r.ValueBytes(ci).size() != r.GetDataLengthInBytes(ci)) {
      // Unlike a bad plain value, which costs one tag, this makes Pages return false for the whole
      // file.
      damaged = true;
      return false;
    }
    for (uint32_t k = 0; k < t.Count; ++k) {
      // Item k of the counts belongs to item k of the offsets. A block that reaches past the data
      // comes back with another size than asked for and is refused.
      const uint64_t length = r.GetItem(ci, k);
      auto data = bytes_.At(r.GetItem(i, k), length);
      if (data.size() != length || !Take(length)) {
        damaged = true;
        return false;
      }
      // The block is copied, so the page no longer depends on the file or on its old offsets.
      t.Blocks.emplace_back(data.begin(), data.end());
    }
    return true;
  }

  bool Value(const TIETIFFIFDReader& r, int32_t i, TIETIFFHandler::TTag& t) {
    if (TiffTypeSize(t.Type) == 0) {
      // Without a known element size the entry's four field bytes are kept as they stand.
      t.Value.assign(r.Entries()[size_t(i)].Field, r.Entries()[size_t(i)].Field + 4);
      return true;
    }
    auto bytes = r.ValueBytes(i);
    // A value that isn't fully in the data, or that exceeds the budget, costs just this tag.
    if (bytes.size() != r.GetDataLengthInBytes(i) || !Take(bytes.size())) return false;
    t.Value.assign(bytes.begin(), bytes.end());
    if (!r.IsInline(i)) {
      // The old position is needed when a maker note is written, because its inner offsets refer
      // to it.
      t.Origin = int64_t(r.GetDataPos(i));
      t.OriginLittleEndian = little_;
    }
    return true;
  }

  // An old-style JPEG page whose one strip lies inside its interchange
  // stream keeps the stream only; StripOffsets is made from it on writing.
  // The tables' offsets point into the old file and go in any case.
  void OldStyleJpeg(const TIETIFFIFDReader& r, TIETIFFHandler::TTagList& list) const {
    // Compression 6 is the old-style JPEG scheme. The stream tag must also have survived in list,
    // or removing the strip would lose the image.
    if (r.ReadInteger(259, 0) != 6 || !r.Has(513) || TIETIFFHandler::FindTag(list, 513) < 0) return;
    for (uint16_t code : {519, 520, 521}) {
      const int32_t k = TIETIFFHandler::FindTag(list, code);
      if (k >= 0) list.erase(list.begin() + k);
    }
    const int32_t strips = TIETIFFHandler::FindTag(list, 273);
    if (strips < 0 || list[size_t(strips)].Count != 1) return;
    const uint64_t j = r.ReadInteger(513, 0), jl = r.ReadInteger(514, 0);
    const uint64_t s = r.ReadInteger(273, 0), sl = list[size_t(strips)].Blocks[0].size();
    // With a stream at 1000 of 5000 bytes, a strip at 1600 of 4400 ends at 6000, inside it, and is
    // dropped. A strip outside the stream holds data of its own and stays.
    if (s >= j && s + sl <= j + jl) list.erase(list.begin() + strips);
  }

  // Refers to the buffer read by Load, which outlives the loader.
  TTiffBytes bytes_;
  bool little_;
  uint16_t version_;
  uint64_t budget_;
  std::set<uint64_t> ancestors_;
  int subDirectories_ = 0;
};

// Lays out a new file: each directory at an even offset, then its values;
// strips one after the other; offsets counted from the header at 0.
class Writer {
 public:
  explicit Writer(bool little) : little_(little) {}

  TMemoryStream out;
  // Set once the output outgrows 32-bit offsets. The positions written are then useless, so
  // callers check it before using the bytes.
  bool failed = false;

  std::vector<uint8_t>& Bytes() { return out.Bytes(); }

  // Writes the list's directory and everything it holds; its position, and
  // in link where its next-directory offset goes.
  uint32_t List(const TIETIFFHandler::TTagList& source, bool isExif, size_t* link = nullptr) {
    // Sorting pointers puts the entries in ascending code order, as TIFF requires, and leaves the
    // caller's list as it is.
    std::vector<const TIETIFFHandler::TTag*> list;
    for (const TIETIFFHandler::TTag& t : source) list.push_back(&t);
    std::stable_sort(list.begin(), list.end(), [](const auto* a, const auto* b) { return a->Code < b->Code; });
    // Only a page whose strip was taken for its interchange stream on reading
    // (it keeps StripByteCounts) gets StripOffsets back.
    const bool makeStrips = TIETIFFHandler::FindTag(source, 513) >= 0 && TIETIFFHandler::FindTag(source, 273) < 0 &&
                            TIETIFFHandler::FindTag(source, 279) >= 0;
    // Entries are gathered here first; field already holds its bytes in the output's byte order.
    struct Entry {
      uint16_t code, type;
      uint32_t count;
      uint8_t field[4];
    };
    std::vector<Entry> entries;
    Align();
    const size_t at = Bytes().size();
    const size_t n = list.size() + (makeStrips ? 1 : 0);
    // Room for the directory is reserved before its values are appended. The zero fill also gives
    // a next-directory link of 0, which ends the chain unless Link changes it.
    Bytes().resize(at + 2 + 12 * n + 4, 0);
    int64_t jpegAt = -1, jpegScan = -1;
    for (const TIETIFFHandler::TTag* tag : list) {
      const TIETIFFHandler::TTag& t = *tag;
      Entry e{t.Code, t.Type, t.Count, {}};
      switch (t.Kind) {
        case TIETIFFHandler::TTagKind::Offsets: {
          std::vector<uint32_t> positions;
          for (const auto& block : t.Blocks) {
            // The position is taken before the insert, so it is where the block begins.
            positions.push_back(Here());
            Bytes().insert(Bytes().end(), block.begin(), block.end());
          }
          if (t.Code == 513 && !t.Blocks.empty()) {
            const auto& b = t.Blocks[0];
            size_t k = 0;
            while (k + 1 < b.size() && !(b[k] == 0xFF && b[k + 1] == 0xDA)) ++k;
            jpegAt = positions[0];
            // Offset of the first FF DA, the start-of-scan marker, or the stream's length if there
            // is none. It is where the rebuilt strip begins.
            jpegScan = int64_t(k + 1 < b.size() ? k : b.size());
          }
          e.type = ttLong;
          Longs(positions, e.count, e.field);
          break;
        }
        case TIETIFFHandler::TTagKind::Directory: {
          std::vector<uint32_t> positions;
          // The nested directory is appended together with its own values before the next one
          // starts. The flag makes maker notes get their special treatment inside an Exif
          // directory.
          for (const auto& sub : t.Directories) positions.push_back(List(sub, t.Code == kExifIFD));
          Longs(positions, e.count, e.field);
          break;
        }
        case TIETIFFHandler::TTagKind::Value:
          // Up to four bytes fit into the entry itself, so a note that short has no place in the
          // file to adjust.
          if (isExif && t.Code == kMakerNote && t.Value.size() > 4) {
            e.count = MakerNote(t, e.field);
          } else if (t.Value.size() > 4) {
            Align();
            TiffPut32(e.field, Here(), little_);
            Bytes().insert(Bytes().end(), t.Value.begin(), t.Value.end());
          } else if (!t.Value.empty()) {
            // Short values sit at the start of the field; the remaining bytes are zero from the
            // entry's initialisation.
            std::memcpy(e.field, t.Value.data(), t.Value.size());
          }
          break;
      }
      entries.push_back(e);
    }
    // The strip starts at the scan inside the stream just written: a stream at 500 with its scan
    // at offset 620 gives 1120. No pixel data is stored twice.
    if (makeStrips) {
      // A LONG: readers refuse StripOffsets of the IFD type.
      Entry e{273, ttLong, 1, {}};
      TiffPut32(e.field, uint32_t(jpegAt + jpegScan), little_);
      entries.push_back(e);
      // The added entry went to the end, so the order by code has to be restored.
      std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.code < b.code; });
    }
    // The pointer is taken this late because appending values and nested directories can
    // reallocate the buffer.
    uint8_t* p = Bytes().data() + at;
    TiffPut16(p, uint16_t(n), little_);
    for (size_t k = 0; k < entries.size(); ++k) {
      uint8_t* e = p + 2 + 12 * k;
      TiffPut16(e, entries[k].code, little_);
      TiffPut16(e + 2, entries[k].type, little_);
      TiffPut32(e + 4, entries[k].count, little_);
      std::memcpy(e + 8, entries[k].field, 4);
    }
    // Tells the caller where to enter the position of the following page.
    if (link) *link = at + 2 + 12 * n;
    if (Bytes().size() > size_t(UINT32_MAX)) failed = true;
    return uint32_t(at);
  }

  void Link(size_t link, uint32_t to) { TiffPut32(Bytes().data() + link, to, little_); }

 private:
  // Capped at the 32-bit limit instead of wrapping; List sets failed in that case.
  uint32_t Here() { return uint32_t(std::min<size_t>(Bytes().size(), UINT32_MAX)); }
  // TIFF wants directories and values at even offsets, so an odd end gets one zero byte.
  void Align() {
    if (Bytes().size() & 1) Bytes().push_back(0);
  }

  // One position inside the entry, more as a LONG array.
  void Longs(const std::vector<uint32_t>& values, uint32_t& count, uint8_t* field) {
    count = uint32_t(values.size());
    // A single position takes the field itself, since four bytes fit there and readers expect no
    // indirection. An empty list leaves count and field at zero.
    if (values.size() == 1) {
      TiffPut32(field, values[0], little_);
      return;
    }
    if (values.empty()) return;
    Align();
    TiffPut32(field, Here(), little_);
    const size_t at = Bytes().size();
    // The array is sized first and then filled through fresh pointers, so the resize can't leave a
    // stale one behind.
    Bytes().resize(at + 4 * values.size());
    for (size_t k = 0; k < values.size(); ++k) TiffPut32(Bytes().data() + at + 4 * k, values[k], little_);
  }

  // The maker note at its new place, its offsets kept valid.
  uint32_t MakerNote(const TIETIFFHandler::TTag& t, uint8_t* field) {
    TIETagsHandler note;
    if (t.Origin >= 0) {
      // Given the old position and byte order, the note can be parsed and its offsets recomputed
      // for the new place. A note without an origin is passed on as opaque bytes.
      note.ReadFromBuffer(t.Value.data(), t.Value.size(), t.Origin, t.OriginLittleEndian, t.Origin, false);
    } else {
      note.SetUnparsedData(std::string(t.Value.begin(), t.Value.end()));
    }
    Align();
    const uint32_t at = Here();
    // Values are inserted into the byte vector directly, so the stream position must be moved to
    // the end before the note is written through the stream.
    out.SetPosition(int64_t(Bytes().size()));
    uint32_t count = IEWriteMakerNote(out, note, true, little_);
    // When the note can't be written, whatever was put out is cut off again and the original bytes
    // go in unchanged.
    if (count == 0) {
      out.SetSize(at);
      Bytes().insert(Bytes().end(), t.Value.begin(), t.Value.end());
      count = uint32_t(t.Value.size());
    }
    TiffPut32(field, at, little_);
    return count;
  }

  bool little_;
};

// Reads from the current position to the end. Nothing left or more than the in-memory limit gives
// an empty result, and a short read shrinks the vector to what arrived.
std::vector<uint8_t> ReadRest(TStream& stream) {
  const int64_t start = stream.Position(), size = stream.Size() - start;
  if (size <= 0 || size > limits::kMaxInMemoryBytes) return {};
  std::vector<uint8_t> data(static_cast<size_t>(size));
  data.resize(size_t(std::max<int64_t>(0, stream.Read(data.data(), size))));
  return data;
}

// Runs read over the file opened for reading; false when it cannot be.
template <class Read>
bool WithFile(const std::string& fileName, const Read& read) {
  // The file stays open for the duration of read. An EFormatError from opening or reading becomes
  // false; other exceptions pass through.
  try {
    TFileStream f(fileName, TFileStream::Mode::Read);
    return read(f);
  } catch (const EFormatError&) {
    return false;
  }
}

}  // namespace

void IESetImageToTIFF(TIEImageToTIFF convert) { ImageToTIFF() = std::move(convert); }

// Whole files.

bool TIETIFFHandler::Load(TStream& stream, bool& bigEndian, uint16_t& version, std::vector<TTagList>& pages) const {
  // Offsets count from the stream's current position, so a TIFF embedded in a larger stream can be
  // read once the stream stands at its header.
  const std::vector<uint8_t> data = ReadRest(stream);
  const TTiffBytes bytes{data.data(), data.size(), 0};
  TTiffHeaderInfo header;
  if (!TIFFReadHeader(bytes, nullptr, header) || header.BigTIFF) return false;
  bigEndian = !header.LittleEndian;
  version = header.Version;
  Loader loader(bytes, header.LittleEndian, version);
  // Results go out through the parameters and no member changes, so callers can drop a failed load
  // without undoing anything.
  return loader.Pages(header.FirstIFD, pages) && !pages.empty();
}

bool TIETIFFHandler::ReadFile(const std::string& fileName) {
  FreeData();
  return WithFile(fileName, [&](TStream& f) { return ReadStream(f); });
}

bool TIETIFFHandler::ReadStream(TStream& stream) {
  FreeData();
  std::vector<TTagList> pages;
  bool bigEndian = false;
  uint16_t version = 42;
  if (!Load(stream, bigEndian, version, pages)) return false;
  // Members are set after Load has succeeded, so a half-read file does not end up in pages_.
  bigEndian_ = bigEndian;
  version_ = version;
  pages_ = std::move(pages);
  return true;
}

// Takes over byte order and version from the 8 header bytes and leaves the stream at the first
// directory. No page is read. Version 43 is BigTIFF, whose header is laid out differently.
bool TIETIFFHandler::ReadHeader(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t head[8];
  if (stream.Read(head, 8) != 8) return false;
  const bool ii = head[0] == 'I' && head[1] == 'I', mm = head[0] == 'M' && head[1] == 'M';
  if (!ii && !mm) return false;
  const uint16_t version = TiffU16(head, 2, ii);
  if (version == 43) return false;
  bigEndian_ = mm;
  version_ = version;
  stream.SetPosition(start + TiffU32(head, 4, ii));
  return true;
}

bool TIETIFFHandler::InsertTIFFStream(TStream& stream, int32_t pageIndex) {
  // An index equal to the page count is allowed and appends.
  if (pageIndex < 0 || pageIndex > GetPagesCount()) return false;
  std::vector<TTagList> pages;
  bool bigEndian = false;
  uint16_t version = 42;
  if (!Load(stream, bigEndian, version, pages)) return false;
  // With no pages yet there is no byte order to respect, so the inserted file sets it together
  // with the version.
  if (pages_.empty()) {
    bigEndian_ = bigEndian;
    version_ = version;
  } else if (bigEndian != bigEndian_) {
    return false;  // values of the other byte order cannot join these pages
  }
  pages_.insert(pages_.begin() + pageIndex, std::make_move_iterator(pages.begin()),
                std::make_move_iterator(pages.end()));
  return true;
}

bool TIETIFFHandler::InsertTIFFFile(const std::string& fileName, int32_t pageIndex) {
  return WithFile(fileName, [&](TStream& f) { return InsertTIFFStream(f, pageIndex); });
}

bool TIETIFFHandler::InsertPageAsStream(TStream& stream, int32_t pageIndex) {
  TMemoryStream tiff;
  if (!ImageToTIFF() || !ImageToTIFF()(stream, tiff)) return false;
  // Load reads from the current position, which after writing is the end.
  tiff.SetPosition(0);
  return InsertTIFFStream(tiff, pageIndex);
}

bool TIETIFFHandler::InsertPageAsFile(const std::string& fileName, int32_t pageIndex) {
  return WithFile(fileName, [&](TStream& f) { return InsertPageAsStream(f, pageIndex); });
}

// Goes through a complete TIFF in memory, so a bitmap takes the same path as a file. The result of
// InsertTIFFStream then decides, including its refusal of a different byte order.
bool TIETIFFHandler::InsertPageAsImage(const TIEBitmap& bitmap, int32_t pageIndex) {
  TMemoryStream tiff;
  TIOParams params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  if (TIFFWriteStream(tiff, false, &bitmap, params, progress) == 0) return false;
  tiff.SetPosition(0);
  return InsertTIFFStream(tiff, pageIndex);
}

// A valid page index writes that page alone; another value, such as -1, writes them all. The file
// is laid out in memory first, so a failed layout leaves the stream untouched.
bool TIETIFFHandler::WriteStream(TStream& stream, int32_t page) const {
  if (pages_.empty()) return false;
  const bool little = !bigEndian_;
  Writer w(little);
  std::vector<uint8_t>& b = w.Bytes();
  b.assign(8, 0);
  b[0] = b[1] = little ? 'I' : 'M';
  TiffPut16(b.data() + 2, version_, little);
  // Starts at the header's first-directory field. After a page is written, link moves to that
  // page's own next field, which chains the pages in order.
  size_t link = 4;
  for (int32_t i = 0; i < GetPagesCount(); ++i) {
    if (page >= 0 && page < GetPagesCount() && i != page) continue;
    size_t next = 0;
    const uint32_t at = w.List(pages_[size_t(i)], false, &next);
    w.Link(link, at);
    link = next;
  }
  if (w.failed) return false;
  try {
    stream.WriteBuffer(b.data(), int64_t(b.size()));
  } catch (const EWriteError&) {
    return false;
  }
  return true;
}

bool TIETIFFHandler::WriteFile(const std::string& fileName, int32_t page) const {
  lastError_.clear();
  try {
    // The commit comes after the pages are written in full; a failure returns before it.
    // lastError_ then holds the reason, preferring the stream's own message over the general one.
    TSafeFileStream f(fileName);
    if (!WriteStream(f, page)) {
      lastError_ = f.Failed() ? f.WriteFailure() : "Cannot write the pages of \"" + fileName + "\"";
      return false;
    }
    f.CommitOrRaise();
    return true;
  } catch (const EFormatError& error) {
    lastError_ = error.what();
    return false;
  }
}

// Pages.

TIETIFFHandler::TTagList* TIETIFFHandler::Page(int32_t page) {
  return page >= 0 && page < GetPagesCount() ? &pages_[size_t(page)] : nullptr;
}

const TIETIFFHandler::TTagList* TIETIFFHandler::Page(int32_t page) const {
  return page >= 0 && page < GetPagesCount() ? &pages_[size_t(page)] : nullptr;
}

// Reaches a nested directory as a list, so the list overloads of the getters and setters work on
// it. Other tags and items out of range give null.
TIETIFFHandler::TTagList* TIETIFFHandler::SubDirectory(TTagList& list, int32_t tag, int32_t item) {
  if (tag < 0 || size_t(tag) >= list.size() || item < 0) return nullptr;
  TTag& t = list[size_t(tag)];
  return size_t(item) < t.Directories.size() ? &t.Directories[size_t(item)] : nullptr;
}

// Unlike InsertTIFFStream, an index out of range means append here, so the caller needs the
// returned index to find the page.
int32_t TIETIFFHandler::InsertPage(int32_t index) {
  if (index < 0 || index >= GetPagesCount()) index = GetPagesCount();
  pages_.insert(pages_.begin() + index, TTagList{});
  return index;
}

int32_t TIETIFFHandler::InsertPage(int32_t index, const TIETIFFHandler& source, int32_t sourcePage) {
  index = InsertPage(index);
  // Tags that CopyTag refuses, such as pixel data in the other byte order, are left out of the new
  // page.
  for (int32_t k = 0; k < source.GetTagsCount(sourcePage); ++k) CopyTag(sourcePage, k, index, source);
  return index;
}

void TIETIFFHandler::DeletePage(int32_t page) {
  if (Page(page)) pages_.erase(pages_.begin() + page);
}

void TIETIFFHandler::ExchangePage(int32_t a, int32_t b) {
  if (Page(a) && Page(b)) std::swap(pages_[size_t(a)], pages_[size_t(b)]);
}

// The target index counts after the page was taken out: moving 0 to 2 in A B C D gives B C A D.
void TIETIFFHandler::MovePage(int32_t from, int32_t to) {
  if (!Page(from) || !Page(to) || from == to) return;
  TTagList moved = std::move(pages_[size_t(from)]);
  pages_.erase(pages_.begin() + from);
  pages_.insert(pages_.begin() + to, std::move(moved));
}

// Tags.

const TIETIFFHandler::TTag* TIETIFFHandler::TagAt(int32_t page, int32_t tag) const {
  const TTagList* list = Page(page);
  return list && tag >= 0 && size_t(tag) < list->size() ? &(*list)[size_t(tag)] : nullptr;
}

int32_t TIETIFFHandler::GetTagsCount(int32_t page) const {
  const TTagList* list = Page(page);
  return list ? int32_t(list->size()) : 0;
}

// The first match wins when a code occurs twice. The result is an index, which inserting or
// deleting tags makes stale.
int32_t TIETIFFHandler::FindTag(const TTagList& list, uint16_t code) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].Code == code) return int32_t(i);
  return -1;
}

int32_t TIETIFFHandler::FindTag(int32_t page, uint16_t code) const {
  const TTagList* list = Page(page);
  return list ? FindTag(*list, code) : -1;
}

// Codes fill the whole 16-bit range, so the result is wider to leave room for -1.
int32_t TIETIFFHandler::GetTagCode(int32_t page, int32_t tag) const {
  const TTag* t = TagAt(page, tag);
  return t ? t->Code : -1;
}

uint16_t TIETIFFHandler::GetTagType(int32_t page, int32_t tag) const {
  const TTag* t = TagAt(page, tag);
  return t ? t->Type : 0;
}

uint32_t TIETIFFHandler::GetTagLength(int32_t page, int32_t tag) const {
  const TTag* t = TagAt(page, tag);
  return t ? t->Count : 0;
}

uint64_t TIETIFFHandler::GetTagLengthInBytes(int32_t page, int32_t tag) const {
  const TTag* t = TagAt(page, tag);
  return t ? uint64_t(t->Count) * uint64_t(TiffTypeSize(t->Type)) : 0;
}

const uint8_t* TIETIFFHandler::GetValueRAWEx(const TTag& tag, int32_t item) {
  // An unknown type is addressed byte by byte. Item 2 of a SHORT tag needs 6 bytes; with fewer the
  // result is null. Offsets tags loaded from a file keep their data in Blocks, so they give null
  // too.
  const size_t size = size_t(std::max(1, TiffTypeSize(tag.Type)));
  if (item < 0 || (size_t(item) + 1) * size > tag.Value.size()) return nullptr;
  return tag.Value.data() + size_t(item) * size;
}

const uint8_t* TIETIFFHandler::GetValueRAW(int32_t page, int32_t tag, int32_t item) const {
  const TTag* t = TagAt(page, tag);
  return t ? GetValueRAWEx(*t, item) : nullptr;
}

const uint8_t* TIETIFFHandler::GetValueRAWEx(int32_t page, int32_t tag, uint16_t& type, int32_t item) const {
  const TTag* t = TagAt(page, tag);
  type = t ? t->Type : 0;
  return t ? GetValueRAWEx(*t, item) : nullptr;
}

// Returns 0 for a missing tag or item and for types without an integer reading, so 0 alone doesn't
// show that a value exists.
int32_t TIETIFFHandler::GetInteger(const TTagList& list, int32_t tag, int32_t item) const {
  if (tag < 0 || size_t(tag) >= list.size()) return 0;
  const TTag& t = list[size_t(tag)];
  const uint8_t* raw = GetValueRAWEx(t, item);
  if (!raw) return 0;
  const std::span<const uint8_t> p(raw, size_t(TiffTypeSize(t.Type)));
  const bool little = !bigEndian_;
  switch (t.Type) {
    case ttByte:
    case ttAscii:
    case ttUndefined: return p[0];
    case ttSByte: return int8_t(p[0]);
    case ttShort:
    case ttSShort: return TiffU16(p, 0, little);
    case ttLong:
    case ttSLong: return int32_t(TiffU32(p, 0, little));
    default: return 0;
  }
}

int32_t TIETIFFHandler::GetInteger(int32_t page, int32_t tag, int32_t item) const {
  const TTagList* list = Page(page);
  return list ? GetInteger(*list, tag, item) : 0;
}

int32_t TIETIFFHandler::GetIntegerByCode(const TTagList& list, uint16_t code, int32_t item) const {
  const int32_t tag = FindTag(list, code);
  return tag >= 0 ? GetInteger(list, tag, item) : 0;
}

int32_t TIETIFFHandler::GetIntegerByCode(int32_t page, uint16_t code, int32_t item) const {
  const TTagList* list = Page(page);
  return list ? GetIntegerByCode(*list, code, item) : 0;
}

double TIETIFFHandler::GetFloat(int32_t page, int32_t tag, int32_t item) const {
  const TTag* t = TagAt(page, tag);
  const uint8_t* raw = t ? GetValueRAWEx(*t, item) : nullptr;
  if (!raw) return 0;
  const std::span<const uint8_t> p(raw, size_t(TiffTypeSize(t->Type)));
  const bool little = !bigEndian_;
  switch (t->Type) {
    case ttRational: {
      const uint32_t d = TiffU32(p, 4, little);
      // A denominator of 0 is taken as 1, so 5/0 reads as 5 and not as infinity.
      return double(TiffU32(p, 0, little)) / double(d == 0 ? 1 : d);
    }
    case ttSRational: {
      const int32_t d = int32_t(TiffU32(p, 4, little));
      return double(int32_t(TiffU32(p, 0, little))) / double(d == 0 ? 1 : d);
    }
    case ttFloat: {
      const uint32_t bits = TiffU32(p, 0, little);
      float f;
      // Copying the bits reinterprets them without breaking the aliasing rules.
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case ttDouble: {
      const uint64_t bits = TiffU64(p, 0, little);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default: return 0;
  }
}

// Removes the terminating zeros. Zeros between several strings in one value stay in the result.
std::string TIETIFFHandler::GetString(int32_t page, int32_t tag) const {
  const TTag* t = TagAt(page, tag);
  if (!t) return {};
  std::string s(t->Value.begin(), t->Value.end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// The tag's type chooses which alternative value receives. For a type without a case, or a missing
// tag, value keeps what it held.
void TIETIFFHandler::GetValue(int32_t page, int32_t tag, int32_t item, TIETIFFValue& value) const {
  switch (GetTagType(page, tag)) {
    case ttAscii: value = GetString(page, tag); break;
    case ttRational:
    case ttSRational:
    case ttFloat:
    case ttDouble: value = GetFloat(page, tag, item); break;
    case ttByte:
    case ttShort:
    case ttLong:
    case ttSByte:
    case ttUndefined:
    case ttSShort:
    case ttSLong: value = GetInteger(page, tag, item); break;
    default: break;
  }
}

namespace {

// Text is read up to its first non-numeric character, so "12 dpi" gives 12; text without a number
// gives 0.
double AsNumber(const TIETIFFValue& v) {
  if (const auto* i = std::get_if<int32_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
  return 0;
}

std::string AsText(const TIETIFFValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  return {};
}

// The range spans signed and unsigned 32-bit values, since one helper serves both: -1.7 becomes -1
// and 5e9 becomes 4294967295. Clamping comes before the cast, which is undefined for doubles out
// of range.
int64_t Integer(double v) { return int64_t(std::clamp(std::trunc(v), -2147483648.0, 4294967295.0)); }

}  // namespace

// Encodes the value in the handler's byte order and replaces the first tag of that code. The new
// tag goes to the end of the list; Writer sorts when writing.
void TIETIFFHandler::SetValue(TTagList& list, uint16_t code, const TIETIFFValue& value, TIETagType type) const {
  const bool little = !bigEndian_;
  std::vector<uint8_t> bytes;
  uint32_t count = 1;
  const double number = AsNumber(value);
  switch (type) {
    case ttByte:
    case ttSByte: bytes.push_back(uint8_t(Integer(number))); break;
    case ttShort:
    case ttSShort:
      bytes.resize(2);
      TiffPut16(bytes.data(), uint16_t(Integer(number)), little);
      break;
    case ttLong:
    case ttSLong:
    case ttLongOffset:
      bytes.resize(4);
      TiffPut32(bytes.data(), uint32_t(Integer(number)), little);
      break;
    case ttRational:
    case ttSRational: {
      // Ten-thousandths, as the editor has always stored them.
      const double scaled = type == ttRational ? std::clamp(number * 10000, 0.0, 4294967295.0)
                                               : std::clamp(number * 10000, -2147483648.0, 2147483647.0);
      bytes.resize(8);
      // 2.5 is stored as 25000 over 10000. Clamping after the scaling keeps the numerator in 32
      // bits.
      TiffPut32(bytes.data(), uint32_t(int64_t(std::trunc(scaled))), little);
      TiffPut32(bytes.data() + 4, 10000, little);
      break;
    }
    case ttFloat: {
      const float f = float(number);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      bytes.resize(4);
      TiffPut32(bytes.data(), bits, little);
      break;
    }
    case ttDouble: {
      uint64_t bits;
      std::memcpy(&bits, &number, 8);
      bytes.resize(8);
      // The 64 bits go out as two halves, the low one first in little-endian files and second in
      // big-endian ones.
      TiffPut32(bytes.data() + (little ? 0 : 4), uint32_t(bits), little);
      TiffPut32(bytes.data() + (little ? 4 : 0), uint32_t(bits >> 32), little);
      break;
    }
    case ttAscii: {
      const std::string text = AsText(value);
      bytes.assign(text.begin(), text.end());
      // The terminating zero counts as part of an ASCII value, so "abc" has a count of 4.
      bytes.push_back(0);
      count = uint32_t(bytes.size());
      break;
    }
    // Leaves before the old tag is removed, so an unsupported type changes nothing.
    default: return;
  }
  const int32_t old = FindTag(list, code);
  if (old >= 0) list.erase(list.begin() + old);
  TTag t;
  t.Code = code;
  t.Type = type;
  t.Count = count;
  t.Value = std::move(bytes);
  list.push_back(std::move(t));
}

void TIETIFFHandler::SetValue(int32_t page, uint16_t code, TIETagType type, const TIETIFFValue& value) {
  if (TTagList* list = Page(page)) SetValue(*list, code, value, type);
}

// The bytes are taken as they are, so the buffer must already be in the handler's byte order and
// hold count elements. A null buffer gives a value of zeros; a type of unknown size gets four zero
// bytes.
void TIETIFFHandler::SetValueRAW(TTagList& list, uint16_t code, TIETagType type, uint32_t count,
                                 const void* buffer) const {
  const int32_t old = FindTag(list, code);
  if (old >= 0) list.erase(list.begin() + old);
  TTag t;
  t.Code = code;
  t.Type = type;
  t.Count = count;
  const size_t size = TiffTypeSize(type) ? size_t(TiffTypeSize(type)) * count : 4;
  t.Value.assign(size, 0);
  if (buffer && TiffTypeSize(type) && size) std::memcpy(t.Value.data(), buffer, size);
  list.push_back(std::move(t));
}

void TIETIFFHandler::SetValueRAW(int32_t page, uint16_t code, TIETagType type, uint32_t count, const void* buffer) {
  if (TTagList* list = Page(page)) SetValueRAW(*list, code, type, count, buffer);
}

// Brings a copied tag to this handler's byte order, swapping element by element and descending
// into nested directories. Blocks are not swapped, which is why CopyTag refuses them first.
void TIETIFFHandler::Convert(TTag& tag, bool fromLittleEndian) const {
  if (fromLittleEndian == !bigEndian_) return;
  TiffSwapElements(tag.Value, tag.Type);
  for (TTagList& list : tag.Directories)
    for (TTag& t : list) Convert(t, fromLittleEndian);
}

bool TIETIFFHandler::CopyTag(int32_t sourcePage, int32_t sourceTag, int32_t destinationPage,
                             const TIETIFFHandler& source) {
  const TTag* t = source.TagAt(sourcePage, sourceTag);
  TTagList* to = Page(destinationPage);
  if (!t || !to) return false;
  if (source.bigEndian_ != bigEndian_ && HoldsBlocks(*t)) return false;  // pixel data keeps its byte order
  // Copied before the list is changed: source may be this very handler, and the erase could then
  // remove the tag t points to.
  TTag copy = *t;
  Convert(copy, !source.bigEndian_);
  const int32_t old = FindTag(*to, t->Code);
  if (old >= 0) to->erase(to->begin() + old);
  to->push_back(std::move(copy));
  return true;
}

// Tags behind the deleted one move down by one index.
void TIETIFFHandler::DeleteTag(int32_t page, int32_t tag) {
  TTagList* list = Page(page);
  if (list && tag >= 0 && size_t(tag) < list->size()) list->erase(list->begin() + tag);
}

void TIETIFFHandler::ChangeTagCode(int32_t page, int32_t tag, uint16_t newCode) {
  TTagList* list = Page(page);
  if (!list || tag < 0 || size_t(tag) >= list->size()) return;
  TTag& t = (*list)[size_t(tag)];
  // Code and Kind have to agree. A plain value can't take a directory or offsets code, because it
  // has no directories or blocks to go with it.
  if (t.Kind != TTagKind::Value || CheckIFD(newCode) || CheckPairTag(newCode)) return;
  t.Code = newCode;
}

// Tags with equal codes keep their order, so FindTag still finds the same one.
void TIETIFFHandler::SortTags(TTagList& list) {
  std::stable_sort(list.begin(), list.end(), [](const TTag& a, const TTag& b) { return a.Code < b.Code; });
}

void TIETIFFHandler::SortTags(int32_t page) {
  if (TTagList* list = Page(page)) SortTags(*list);
}

// Blocks are joined without separators, values are written as stored, and a directory is laid out
// anew by Writer.
bool TIETIFFHandler::SaveTagToFile(int32_t page, int32_t tag, const std::string& fileName) const {
  const TTag* t = TagAt(page, tag);
  if (!t) return false;
  std::vector<uint8_t> bytes;
  switch (t->Kind) {
    case TTagKind::Offsets:
      for (const auto& b : t->Blocks) bytes.insert(bytes.end(), b.begin(), b.end());
      break;
    case TTagKind::Directory: {
      Writer w(!bigEndian_);
      // This is the tag's first directory. The writer starts empty, so the directory stands at 0
      // with no file header and its offsets count from there.
      w.List(t->Directories[0], t->Code == kExifIFD);
      if (w.failed) return false;
      bytes = std::move(w.Bytes());
      break;
    }
    case TTagKind::Value: bytes = t->Value; break;
  }
  lastError_.clear();
  try {
    TSafeFileStream f(fileName);
    f.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    f.CommitOrRaise();
    return true;
  } catch (const EFormatError& error) {  // EWriteError too
    lastError_ = error.what();
    return false;
  }
}

const char* TIETIFFHandler::GetTagDescription(int32_t page, int32_t tag) const {
  const int32_t code = GetTagCode(page, tag);
  return code >= 0 ? TiffTagName(uint16_t(code)) : "Unknown";
}

// The pointers to the Exif, GPS, interoperability and sub-image directories.
bool TIETIFFHandler::CheckIFD(uint16_t code) { return code == 34665 || code == 34853 || code == 40965 || code == 330; }

// True for the offsets half of a pair: 273 gives 273 and 279. Asking with 279 itself gives false
// and -1 for both. The version matters, since two of the pairs count just for HD Photo files.
bool TIETIFFHandler::CheckPairTag(uint16_t code, int32_t& offsetsCode, int32_t& countsCode) const {
  countsCode = CountsCodeOf(code, version_);
  offsetsCode = countsCode >= 0 ? code : -1;
  return countsCode >= 0;
}

bool TIETIFFHandler::CheckPairTag(uint16_t code) const {
  int32_t a, b;
  return CheckPairTag(code, a, b);
}
