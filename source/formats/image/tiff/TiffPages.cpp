// Operations on the pages of a TIFF that copy directories without decoding
// pixels: counting, deleting, extracting, inserting, replacing EXIF tags,
// and the tag dump. Every operation builds the new file in memory; each kept
// directory is copied with its values, strips, tiles and sub-directories to
// new positions, all offsets written as LONG.
#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

#include "formats/common/Limits.h"
#include "formats/common/SafeFileStream.h"
#include "formats/image/metadata/ExifBlock.h"
#include "formats/image/tiff/TIFF.h"

namespace {

// A whole classic or big TIFF held in memory, with its chain of pages.
struct Source {
  std::vector<uint8_t> data;
  TTiffBytes bytes;
  TTiffHeaderInfo header;
  std::vector<uint64_t> pages;  // directory positions

  bool Load(TStream& s) {
    s.SetPosition(0);
    const int64_t size = s.Size();
    if (size <= 0 || size > limits::kMaxInMemoryBytes) return false;
    data.resize(size_t(size));
    data.resize(size_t(std::max<int64_t>(0, s.Read(data.data(), size))));
    bytes = TTiffBytes{data.data(), data.size(), 0};
    if (!TIFFReadHeader(bytes, nullptr, header)) return false;
    TIETIFFIFDReader r = Reader();
    std::unordered_set<uint64_t> visited;
    for (uint64_t pos = header.FirstIFD; pos != 0 && visited.insert(pos).second;) {
      if (!r.ReadSingleIFD(pos)) break;
      pages.push_back(pos);
      const uint64_t countSize = header.BigTIFF ? 8 : 2, entry = header.BigTIFF ? 20 : 12;
      auto link = bytes.At(pos + countSize + uint64_t(r.NumTags()) * entry, header.BigTIFF ? 8 : 4);
      if (link.empty()) break;
      pos = header.BigTIFF ? TiffU64(link.data(), header.LittleEndian) : TiffU32(link.data(), header.LittleEndian);
      if (pos < 8 || pos >= bytes.Available()) break;
    }
    return true;
  }

  TIETIFFIFDReader Reader() const {
    TIETIFFIFDReader r;
    r.Attach(bytes);
    r.LittleEndian = header.LittleEndian;
    r.IsBigTIFF = header.BigTIFF;
    r.DataPosSize = header.OffsetSize;
    return r;
  }

  bool Page(size_t index, TIETIFFIFDReader& r) const {
    r = Reader();
    return index < pages.size() && r.ReadSingleIFD(pages[index]);
  }
};

bool IsSubDirectoryTag(uint16_t tag) { return tag == 34665 || tag == 34853 || tag == 40965 || tag == 330; }

// The byte-count tag of an offsets tag, 0 for other tags.
uint16_t CountsTagOf(uint16_t tag) {
  switch (tag) {
    case 273: return 279;
    case 324: return 325;
    case 513: return 514;
    default: return 0;
  }
}

// Swaps each element of a value between byte orders.
void SwapElements(std::vector<uint8_t>& b, uint16_t type) {
  int size = TiffTypeSize(type);
  if (type == ttRational || type == ttSRational) size = 4;
  if (size <= 1) return;
  for (size_t i = 0; i + size_t(size) <= b.size(); i += size_t(size)) std::reverse(b.begin() + i, b.begin() + i + size);
}

class Builder {
 public:
  struct Entry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    uint8_t field[4] = {};
  };

  Builder(bool little, uint16_t version) : little_(little) {
    out.assign(8, 0);
    out[0] = out[1] = little ? 'I' : 'M';
    Put16(2, version == 43 ? 42 : version);
    lastLink_ = 4;
  }

  std::vector<uint8_t> out;
  bool failed = false;

  // Copies one directory of src (with everything it points to) and links it
  // into the chain; replacements stand in for entries of the same tag.
  void AddPage(const TIETIFFIFDReader& src, bool markPage, const std::vector<Entry>* extra = nullptr) {
    const uint32_t at = CopyDirectory(src, markPage, extra, 0);
    Put32(lastLink_, at);
    lastLink_ = at + 2 + 12 * uint32_t(Get16(at));
  }

  // Copies an entry's value into the output; the entry in the output's order.
  bool CopyEntry(const TIETIFFIFDReader& src, int32_t i, Entry& e, int depth) {
    e.tag = uint16_t(src.Entries()[size_t(i)].Tag);
    e.type = src.GetDataType(i);
    const uint64_t count = src.GetDataNum(i);
    if (count > 0xFFFFFFFFu) return false;
    e.count = uint32_t(count);
    // Every path below reads the value, which must lie wholly in the data.
    auto bytes = src.ValueBytes(i);
    const uint64_t length = src.GetDataLengthInBytes(i);
    if (bytes.size() != length || TiffTypeSize(e.type) == 0) return false;
    if (e.type == ttLong8 || e.type == ttSLong8 || e.type == ttIFD8) {
      // BigTIFF 64-bit values become LONGs.
      std::vector<uint32_t> v;
      for (uint64_t k = 0; k < count; ++k) v.push_back(uint32_t(src.GetItem(i, k)));
      e.type = e.type == ttIFD8 ? uint16_t(ttLong) : e.type == ttSLong8 ? uint16_t(ttSLong) : uint16_t(ttLong);
      return PutLongs(v, e);
    }
    if (IsSubDirectoryTag(e.tag) && depth < 4) {
      std::vector<uint32_t> v;
      for (uint64_t k = 0; k < count && k < 64; ++k) {
        TIETIFFIFDReader sub = src;
        sub.IsBigTIFF = src.IsBigTIFF && src.GetDataType(i) >= ttLong8;
        sub.DataPosSize = sub.IsBigTIFF ? 8 : 4;
        if (!sub.ReadSingleIFD(src.GetItem(i, k))) return false;
        v.push_back(CopyDirectory(sub, false, nullptr, depth + 1));
      }
      e.count = uint32_t(v.size());
      if (e.type != ttLongOffset) e.type = ttLong;
      return PutLongs(v, e);
    }
    std::vector<uint8_t> b(bytes.begin(), bytes.end());
    if (src.LittleEndian != little_) SwapElements(b, e.type);
    return PutValue(b, e);
  }

  bool PutValue(const std::vector<uint8_t>& b, Entry& e) {
    if (b.size() <= 4) {
      std::memset(e.field, 0, 4);
      if (!b.empty()) std::memcpy(e.field, b.data(), b.size());
      return true;
    }
    Align();
    SetField(e, uint32_t(out.size()));
    out.insert(out.end(), b.begin(), b.end());
    return out.size() <= size_t(UINT32_MAX);
  }

  bool PutLongs(const std::vector<uint32_t>& v, Entry& e) {
    std::vector<uint8_t> b(v.size() * 4);
    for (size_t k = 0; k < v.size(); ++k) Set32(b.data() + 4 * k, v[k]);
    e.count = uint32_t(v.size());
    return PutValue(b, e);
  }

  // Byte order of the output.
  void Set16(uint8_t* p, uint16_t v) const {
    if (little_) p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
    else p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
  }
  void Set32(uint8_t* p, uint32_t v) const {
    for (int k = 0; k < 4; ++k) p[little_ ? k : 3 - k] = uint8_t(v >> (8 * k));
  }

 private:
  void Align() {
    if (out.size() & 1) out.push_back(0);
  }
  void SetField(Entry& e, uint32_t v) const { Set32(e.field, v); }
  void Put16(size_t at, uint16_t v) { Set16(out.data() + at, v); }
  void Put32(size_t at, uint32_t v) { Set32(out.data() + at, v); }
  uint16_t Get16(size_t at) const { return TiffU16(out.data() + at, little_); }

  // The data of an offsets tag: every strip copied, the new offsets as LONGs.
  bool CopyStrips(const TIETIFFIFDReader& src, int32_t i, Entry& e) {
    const uint16_t countsTag = CountsTagOf(e.tag);
    const int32_t ci = src.FindTAG(countsTag);
    if (ci < 0) return false;  // without byte counts the data cannot be bounded
    const uint64_t n = src.GetDataNum(i);
    if (n > src.Bytes().Available()) return false;
    std::vector<uint32_t> offsets;
    for (uint64_t k = 0; k < n; ++k) {
      const uint64_t off = src.GetItem(i, k), len = src.GetItem(ci, k);
      auto data = src.Bytes().At(off, len);
      if (data.size() != len) return false;
      offsets.push_back(uint32_t(out.size()));
      out.insert(out.end(), data.begin(), data.end());
      if (out.size() > size_t(UINT32_MAX)) return false;
    }
    e.type = ttLong;
    return PutLongs(offsets, e);
  }

  uint32_t CopyDirectory(const TIETIFFIFDReader& src, bool markPage, const std::vector<Entry>* extra, int depth) {
    std::vector<Entry> entries;
    std::set<uint16_t> replaced;
    if (extra)
      for (const Entry& x : *extra) replaced.insert(x.tag);
    for (int32_t i = 0; i < src.NumTags(); ++i) {
      const uint16_t tag = src.Entries()[size_t(i)].Tag;
      if (replaced.count(tag)) continue;
      Entry e;
      bool ok;
      if (CountsTagOf(tag) != 0 && src.Has(CountsTagOf(tag))) {
        e.tag = tag;
        e.count = uint32_t(std::min<uint64_t>(src.GetDataNum(i), UINT32_MAX));
        ok = CopyStrips(src, i, e);
      } else {
        ok = CopyEntry(src, i, e, depth);
      }
      if (!ok) {
        // A value that is not in the file: the strips of an image must be
        // there, anything else is dropped.
        if (depth == 0 && (tag == 273 || tag == 324)) failed = true;
        continue;
      }
      if (markPage && tag == 254) {
        uint32_t v = uint32_t(src.GetItem(i, 0)) | 2;
        e.type = ttLong;
        e.count = 1;
        Set32(e.field, v);
      }
      entries.push_back(e);
    }
    if (extra) entries.insert(entries.end(), extra->begin(), extra->end());
    if (markPage && !src.Has(254)) {
      Entry e{254, ttLong, 1, {}};
      Set32(e.field, 2);
      entries.push_back(e);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    Align();
    const uint32_t at = uint32_t(out.size());
    out.resize(out.size() + 2 + 12 * entries.size() + 4, 0);
    Put16(at, uint16_t(entries.size()));
    for (size_t k = 0; k < entries.size(); ++k) {
      uint8_t* p = out.data() + at + 2 + 12 * k;
      Set16(p, entries[k].tag);
      Set16(p + 2, entries[k].type);
      Set32(p + 4, entries[k].count);
      std::memcpy(p + 8, entries[k].field, 4);
    }
    return at;
  }

  bool little_;
  size_t lastLink_;
};

// Replaces the stream's content with bytes.
void Replace(TStream& s, const std::vector<uint8_t>& bytes) {
  s.SetPosition(0);
  s.SetSize(0);
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

}  // namespace

int32_t TIFFEnumImages(TStream& stream) {
  const int64_t keep = stream.Position();
  Source src;
  const bool ok = src.Load(stream);
  stream.SetPosition(keep);
  return ok ? int32_t(src.pages.size()) : 0;
}

int32_t TIFFDeleteImStreamGroup(TStream& stream, const std::vector<int32_t>& indexes) {
  Source src;
  if (!src.Load(stream) || src.header.BigTIFF) return 0;
  Builder b(src.header.LittleEndian, src.header.Version);
  size_t cursor = 0;
  int32_t kept = 0;
  for (size_t i = 0; i < src.pages.size(); ++i) {
    if (cursor < indexes.size() && indexes[cursor] == int32_t(i)) {
      ++cursor;
      continue;
    }
    TIETIFFIFDReader r;
    if (!src.Page(i, r)) return 0;
    b.AddPage(r, false);
    ++kept;
  }
  if (b.failed || kept == 0) return 0;
  Replace(stream, b.out);
  return kept;
}

int32_t TIFFDeleteImStream(TStream& stream, int32_t index) { return TIFFDeleteImStreamGroup(stream, {index}); }

bool TIFFExtractImStream(TStream& source, int32_t index, TStream& destination) {
  Source src;
  TIETIFFIFDReader r;
  if (!src.Load(source) || src.header.BigTIFF || index < 0 || !src.Page(size_t(index), r)) return false;
  Builder b(src.header.LittleEndian, src.header.Version);
  b.AddPage(r, false);
  if (b.failed) return false;
  destination.WriteBuffer(b.out.data(), int64_t(b.out.size()));
  return true;
}

int32_t TIFFInsertImStream(TStream& source, TStream& inserted, int32_t index, TStream& destination) {
  Source src, ins;
  if (!src.Load(source) || !ins.Load(inserted) || src.header.BigTIFF || ins.header.BigTIFF) return 0;
  // Pixel data cannot change byte order, so both files must share one.
  if (src.header.LittleEndian != ins.header.LittleEndian) return 0;
  if (index < 0 || size_t(index) > src.pages.size()) return 0;
  Builder b(src.header.LittleEndian, src.header.Version);
  int32_t count = 0;
  for (size_t i = 0; i <= src.pages.size(); ++i) {
    if (i == size_t(index))
      for (size_t k = 0; k < ins.pages.size(); ++k) {
        TIETIFFIFDReader r;
        if (!ins.Page(k, r)) return 0;
        b.AddPage(r, true);
        ++count;
      }
    if (i == src.pages.size()) break;
    TIETIFFIFDReader r;
    if (!src.Page(i, r)) return 0;
    b.AddPage(r, false);
    ++count;
  }
  if (b.failed) return 0;
  destination.WriteBuffer(b.out.data(), int64_t(b.out.size()));
  return count;
}

bool IEInjectTIFFEXIF(TStream* input, TStream* output, const std::string& inputFile, const std::string& outputFile,
                      int32_t index, TIOParams& params) {
  // The EXIF structure of the parameters.
  std::string exif;
  if (!SaveEXIFToStandardBuffer(params, exif, false)) return false;
  TMemoryStream exifStream(std::vector<uint8_t>(exif.begin(), exif.end()));
  Source ex;
  TIETIFFIFDReader exifPage;
  if (!ex.Load(exifStream) || !ex.Page(0, exifPage)) return false;

  Source src;
  const int64_t inputStart = input ? input->Position() : 0;
  if (input) {
    if (!src.Load(*input)) return false;
  } else {
    try {
      TFileStream f(inputFile, TFileStream::Mode::Read);
      if (!src.Load(f)) return false;
    } catch (const EFormatError&) {
      return false;
    }
  }
  if (src.header.BigTIFF || index < 0 || size_t(index) >= src.pages.size()) return false;
  static constexpr uint16_t kTags[] = {271,   272,   306,   274,   282,   283,   296,   305,
                                       315,   318,   531,   319,   529,   532,   33432, 18246,
                                       40091, 40092, 40093, 40094, 40095, 34665, 34853};
  Builder b(src.header.LittleEndian, src.header.Version);
  for (size_t i = 0; i < src.pages.size(); ++i) {
    TIETIFFIFDReader r;
    if (!src.Page(i, r)) return false;
    if (i != size_t(index)) {
      b.AddPage(r, false);
      continue;
    }
    std::vector<Builder::Entry> extra;
    for (uint16_t tag : kTags) {
      const int32_t k = exifPage.FindTAG(tag);
      if (k < 0) continue;
      Builder::Entry e;
      if (b.CopyEntry(exifPage, k, e, 0)) extra.push_back(e);
    }
    b.AddPage(r, false, &extra);
  }
  if (b.failed) return false;
  if (output) {
    if (output == input) {
      output->SetPosition(inputStart);
      output->SetSize(inputStart);
    }
    output->WriteBuffer(b.out.data(), int64_t(b.out.size()));
    return true;
  }
  TSafeFileStream out(outputFile);
  out.WriteBuffer(b.out.data(), int64_t(b.out.size()));
  return out.Commit();
}

bool IELoadParamsFromTIFF(TStream& stream, TIOParams& params) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  int32_t pages = 0;
  const int64_t keep = stream.Position();
  const int32_t index = params.ImageIndex();
  params.SetImageIndex(0);
  TIFFReadStream(nullptr, stream, pages, params, progress, true, nullptr, true, true, false, false);
  params.SetImageIndex(index);
  stream.SetPosition(keep);
  return true;
}

namespace {

std::string ItemText(const TIETIFFIFDReader& d, int32_t i, uint64_t k) {
  const uint64_t v = d.GetItem(i, k);
  char buf[64];
  switch (d.GetDataType(i)) {
    case ttRational: std::snprintf(buf, sizeof buf, "%u/%u", uint32_t(v), uint32_t(v >> 32)); break;
    case ttSRational: std::snprintf(buf, sizeof buf, "%d/%d", int32_t(uint32_t(v)), int32_t(uint32_t(v >> 32))); break;
    case ttSByte: std::snprintf(buf, sizeof buf, "%d", int8_t(v)); break;
    case ttSShort: std::snprintf(buf, sizeof buf, "%d", int16_t(v)); break;
    case ttSLong: std::snprintf(buf, sizeof buf, "%d", int32_t(v)); break;
    case ttSLong8: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v)); break;
    case ttFloat: {
      float f;
      const uint32_t bits = uint32_t(v);
      std::memcpy(&f, &bits, 4);
      std::snprintf(buf, sizeof buf, "%g", double(f));
      break;
    }
    case ttDouble: {
      double f;
      std::memcpy(&f, &v, 8);
      std::snprintf(buf, sizeof buf, "%g", f);
      break;
    }
    default: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v)); break;
  }
  return buf;
}

void DumpDirectory(const TIETIFFIFDReader& d, std::vector<TIETiffDirectoryDump>& out, size_t maxValues, int depth) {
  TIETiffDirectoryDump dump;
  dump.Offset = d.Position();
  std::vector<std::pair<uint16_t, uint64_t>> subs;
  for (int32_t i = 0; i < d.NumTags(); ++i) {
    TIETiffTagDump t;
    t.Tag = d.Entries()[size_t(i)].Tag;
    t.Type = d.GetDataType(i);
    t.Count = d.GetDataNum(i);
    const bool present = d.ValueBytes(i).size() == d.GetDataLengthInBytes(i);
    if (t.Type == ttAscii && present) {
      auto b = d.ValueBytes(i);
      std::string s(b.begin(), b.end());
      while (!s.empty() && s.back() == '\0') s.pop_back();
      t.Values.push_back(s);
    } else if (present) {
      for (uint64_t k = 0; k < t.Count && k < maxValues; ++k) t.Values.push_back(ItemText(d, i, k));
    }
    if ((t.Tag == 34665 || t.Tag == 34853 || t.Tag == 40965) && t.Count >= 1 && depth < 3)
      subs.emplace_back(t.Tag, d.GetItem(i, 0));
    dump.Tags.push_back(std::move(t));
  }
  out.push_back(std::move(dump));
  for (const auto& [tag, pos] : subs) {
    TIETIFFIFDReader sub = d;
    if (sub.ReadSingleIFD(pos)) DumpDirectory(sub, out, maxValues, depth + 1);
  }
}

}  // namespace

bool TIFFDumpDirectories(TStream& stream, std::vector<TIETiffDirectoryDump>& out, bool& littleEndian, bool& bigTiff,
                         size_t maxValues) {
  out.clear();
  Source src;
  if (!src.Load(stream)) return false;
  littleEndian = src.header.LittleEndian;
  bigTiff = src.header.BigTIFF;
  for (size_t i = 0; i < src.pages.size(); ++i) {
    TIETIFFIFDReader r;
    if (src.Page(i, r)) DumpDirectory(r, out, maxValues, 0);
  }
  return true;
}
