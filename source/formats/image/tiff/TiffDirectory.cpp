/*
 * Parses TIFF directories from memory and builds new ones for a stream. When reading,
 * TIFFReadHeader yields the byte order, the offset width and the first directory's offset; these
 * must be in the reader's public fields, and the bytes attached, before ReadIFD or ReadSingleIFD,
 * because entries are decoded through them. Loading keeps the value fields raw, and a value is
 * decoded only when its tag is asked for. When writing, the Write calls record entries and put
 * long values in the stream as they go, so ReorderTags and then WriteDirectory come last.
 */
#include "formats/image/tiff/TiffDirectory.h"

#include "formats/common/ByteReader.h"
#include "formats/image/streams/BufferedStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include <sys/mman.h>
#include <unistd.h>

std::span<const uint8_t> TTiffBytes::At(uint64_t offset, uint64_t n) const {
  const uint64_t avail = Available();
  // Comparing n with what is left after offset, rather than adding the two, keeps huge offsets
  // from a file from wrapping past the check.
  if (offset > avail || n > avail - offset) return {};
  return {data + base + offset, size_t(n)};
}

// Does nothing for memory that is not a file mapping, where dropping pages would lose their
// contents. Pages of a file mapping are read from the file again if they are touched later.
void TTiffBytes::Release(std::span<const uint8_t> span) const {
  if (!mapped || span.empty()) return;
  // Only whole pages inside the span: its neighbours may still be wanted.
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  // The start rounds up and the end rounds down. With 4096-byte pages, a span over addresses 5000
  // to 13000 gives 8192 to 12288, one page; a span that covers no whole page gives end <= begin
  // and is left alone.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(span.data()) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(span.data()) + span.size()) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

uint16_t TiffU16(std::span<const uint8_t> bytes, size_t at, bool little) {
  ByteReader in(bytes);
  in.Seek(at);
  return little ? in.U16LE() : in.U16BE();
}

uint32_t TiffU32(std::span<const uint8_t> bytes, size_t at, bool little) {
  ByteReader in(bytes);
  in.Seek(at);
  return little ? in.U32LE() : in.U32BE();
}

uint64_t TiffU64(std::span<const uint8_t> bytes, size_t at, bool little) {
  ByteReader in(bytes);
  in.Seek(at);
  return little ? in.U64LE() : in.U64BE();
}

void TiffPut16(uint8_t* p, uint16_t v, bool little) {
  p[little ? 0 : 1] = uint8_t(v);
  p[little ? 1 : 0] = uint8_t(v >> 8);
}

void TiffPut32(uint8_t* p, uint32_t v, bool little) {
  // Byte k of the value, counted from the lowest, goes to p[k] or p[3 - k], so 0x01020304 is
  // stored as 04 03 02 01 or 01 02 03 04 whatever the host's order.
  for (int k = 0; k < 4; ++k) p[little ? k : 3 - k] = uint8_t(v >> (8 * k));
}

// A size of 0 marks an unknown type. GetDataLengthInBytes then gives 0 and GetItem returns 0, so
// such an entry reads as having no value.
int TiffTypeSize(uint16_t type) {
  static constexpr int kSizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8};
  return type < 19 ? kSizes[type] : 0;
}

void TiffSwapElements(std::span<uint8_t> value, uint16_t type) {
  // A rational is two 32-bit numbers, so it is reversed in fours; reversing all eight bytes would
  // also exchange numerator and denominator.
  const size_t size = type == ttRational || type == ttSRational ? 4 : size_t(TiffTypeSize(type));
  if (size <= 1) return;
  // A partial element at the end of the value is left as it is.
  for (size_t i = 0; i + size <= value.size(); i += size) std::reverse(value.begin() + i, value.begin() + i + size);
}

bool TIFFReadHeader(const TTiffBytes& bytes, const TTIFFHeader* provided, TTiffHeaderInfo& out) {
  out = {};
  // A provided header is taken as classic: BigTIFF and OffsetSize keep their defaults, and the
  // first directory's offset is not compared with the data.
  if (provided) {
    out.LittleEndian = provided->Id == 0x4949;
    if (provided->Id != 0x4949 && provided->Id != 0x4D4D) return false;
    // PosIFD holds the file's four bytes as a little-endian host loads them. For "MM", the bytes
    // 00 00 00 08 load as 0x08000000 and the swap gives 8.
    out.FirstIFD = out.LittleEndian ? provided->PosIFD : __builtin_bswap32(provided->PosIFD);
    out.Version = provided->Ver;
    return true;
  }
  auto head = bytes.At(0, 8);
  if (head.empty()) return false;
  if (!(head[0] == 'I' && head[1] == 'I') && !(head[0] == 'M' && head[1] == 'M')) return false;
  out.LittleEndian = head[0] == 'I';
  out.Version = TiffU16(head, 2, out.LittleEndian);
  // Version 43 selects the 16-byte BigTIFF header: offset size at 4, a zero word at 6, a 64-bit
  // directory offset at 8. Any other version is read with the classic layout.
  if (out.Version == 43) {
    auto big = bytes.At(0, 16);
    if (big.empty() || TiffU16(big, 4, out.LittleEndian) != 8 || TiffU16(big, 6, out.LittleEndian) != 0)
      return false;
    out.BigTIFF = true;
    out.OffsetSize = 8;
    out.FirstIFD = TiffU64(big, 8, out.LittleEndian);
  } else {
    out.FirstIFD = TiffU32(head, 4, out.LittleEndian);
  }
  return out.FirstIFD != 0 && out.FirstIFD < bytes.Available();
}

// Directory reader.

std::vector<uint8_t> TIETIFFIFDReader::ReadDirectoryEntries(uint64_t position, uint64_t& count, uint64_t& next,
                                                            bool& ok) const {
  ok = false;
  count = next = 0;
  const uint64_t countSize = IsBigTIFF ? 8 : 2, entrySize = IsBigTIFF ? 20 : 12, nextSize = IsBigTIFF ? 8 : 4;
  auto head = bytes_.At(position, countSize);
  if (head.empty()) return {};
  count = IsBigTIFF ? TiffU64(head, 0, LittleEndian) : TiffU16(head, 0, LittleEndian);
  // Checked before count is multiplied, because a BigTIFF count is a 64-bit number straight from
  // the file.
  if (count > limits::kMaxTiffDirectoryEntries) return {};
  auto raw = bytes_.At(position + countSize, count * entrySize);
  if (raw.empty() && count) return {};
  ok = true;
  // The link follows the entries: with 10 classic entries it is at position + 2 + 120. A directory
  // cut off before its link still counts as read, and next stays 0, which ends the chain.
  auto link = bytes_.At(position + countSize + count * entrySize, nextSize);
  if (!link.empty()) next = IsBigTIFF ? TiffU64(link, 0, LittleEndian) : TiffU32(link, 0, LittleEndian);
  return std::vector<uint8_t>(raw.begin(), raw.end());
}

// raw must hold count whole entries, which ReadDirectoryEntries ensures when it sets ok.
void TIETIFFIFDReader::Load(const std::vector<uint8_t>& raw, uint64_t count) {
  entries_.clear();
  const size_t entrySize = IsBigTIFF ? 20 : 12;
  entries_.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    const std::span<const uint8_t> e(raw.data() + i * entrySize, entrySize);
    Entry entry;
    entry.Tag = TiffU16(e, 0, LittleEndian);
    entry.Type = TiffU16(e, 2, LittleEndian);
    entry.Count = IsBigTIFF ? TiffU64(e, 4, LittleEndian) : TiffU32(e, 4, LittleEndian);
    // The value field is copied undecoded, since how its bytes are grouped depends on the type. A
    // classic entry fills the first four bytes and the rest stay zero.
    std::memcpy(entry.Field, e.data() + (IsBigTIFF ? 12 : 8), IsBigTIFF ? 8 : 4);
    entries_.push_back(entry);
  }
}

bool TIETIFFIFDReader::ReadIFD(int32_t index, uint64_t position, int32_t& imageCount) {
  Clear();
  imageCount = 0;
  // Holds the offsets already walked, the first included. A chain A, B, A stops at the second A
  // with imageCount 2, instead of going round for ever.
  std::unordered_set<uint64_t> visited{position};
  bool loaded = false;
  while (position != 0) {
    uint64_t count = 0, next = 0;
    bool ok = false;
    std::vector<uint8_t> raw = ReadDirectoryEntries(position, count, next, ok);
    if (!ok) break;
    // Empty directories are followed but take no index and are not counted.
    if (count > 0) {
      // The walk goes on after the wanted directory is loaded, so that imageCount covers the whole
      // chain. A negative index matches nothing and only counts.
      if (imageCount == index) {
        Load(raw, count);
        position_ = position;
        loaded = true;
      }
      ++imageCount;
    }
    // Offsets below 8 would fall inside the header. Each refused link becomes 0, which ends the
    // loop and keeps what was loaded so far.
    if (next < 8 || next >= bytes_.Available() || !visited.insert(next).second) next = 0;
    position = next;
  }
  return loaded;
}

// The old entries are cleared first, so after a failure the reader holds no directory.
bool TIETIFFIFDReader::ReadSingleIFD(uint64_t position) {
  Clear();
  uint64_t count = 0, next = 0;
  bool ok = false;
  std::vector<uint8_t> raw = ReadDirectoryEntries(position, count, next, ok);
  if (!ok || count == 0) return false;
  Load(raw, count);
  position_ = position;
  return true;
}

// Scans in file order and does not rely on sorted tags; of duplicates the first wins. The -1 for
// an absent tag can be passed to the index accessors, which answer 0 or an empty span for it.
int32_t TIETIFFIFDReader::FindTAG(uint16_t tag) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].Tag == tag) return int32_t(i);
  return -1;
}

uint16_t TIETIFFIFDReader::GetDataType(int32_t index) const {
  return index >= 0 && index < NumTags() ? entries_[size_t(index)].Type : 0;
}

uint64_t TIETIFFIFDReader::GetDataNum(int32_t index) const {
  return index >= 0 && index < NumTags() ? entries_[size_t(index)].Count : 0;
}

uint64_t TIETIFFIFDReader::GetDataPos(int32_t index) const {
  if (index < 0 || index >= NumTags()) return 0;
  const Entry& e = entries_[size_t(index)];
  // This is an offset only for out-of-line values. An inline big-endian short 5 is stored as 00 05
  // 00 00 and would give 0x00050000 here, so GetItem reads inline items from Field instead.
  return IsBigTIFF ? TiffU64(e.Field, 0, LittleEndian) : TiffU32(e.Field, 0, LittleEndian);
}

uint64_t TIETIFFIFDReader::GetDataLengthInBytes(int32_t index) const {
  const uint64_t n = GetDataNum(index), size = uint64_t(TiffTypeSize(GetDataType(index)));
  // Saturates instead of wrapping. A count of 2^61 with 8-byte elements would wrap to 0 and pass
  // for an inline value; UINT64_MAX fails the inline test and the bounds check.
  if (size && n > UINT64_MAX / size) return UINT64_MAX;
  return n * size;
}

bool TIETIFFIFDReader::IsInline(int32_t index) const {
  // DataPosSize has to agree with IsBigTIFF, 4 for classic and 8 for BigTIFF, and must not exceed
  // the 8 bytes of Field.
  return GetDataLengthInBytes(index) <= uint64_t(DataPosSize);
}

std::span<const uint8_t> TIETIFFIFDReader::ValueBytes(int32_t index) const {
  if (index < 0 || index >= NumTags()) return {};
  const uint64_t length = GetDataLengthInBytes(index);
  // An inline result points into entries_, so it is valid only until the next load or Clear. An
  // out-of-line result points into the attached bytes and lives as long as they do.
  if (length <= uint64_t(DataPosSize)) return {entries_[size_t(index)].Field, size_t(length)};
  return bytes_.At(GetDataPos(index), length);
}

uint64_t TIETIFFIFDReader::GetItem(int32_t index, uint64_t item) const {
  if (index < 0 || index >= NumTags()) return 0;
  const Entry& e = entries_[size_t(index)];
  if (item >= e.Count) return 0;
  const int size = TiffTypeSize(e.Type);
  if (size == 0) return 0;
  std::span<const uint8_t> p;
  if (IsInline(index)) {
    // item is below Count and the whole value fits the field, so this slice stays within Field.
    p = std::span<const uint8_t>(e.Field).subspan(size_t(item) * size_t(size), size_t(size));
  } else {
    // Only this item is bounds-checked, so the leading items of a value that runs past the data
    // can still be read.
    p = bytes_.At(GetDataPos(index) + item * uint64_t(size), uint64_t(size));
    if (p.empty()) return 0;
  }
  switch (e.Type) {
    case ttShort:
    case ttSShort: return TiffU16(p, 0, LittleEndian);
    case ttLong:
    case ttSLong:
    case ttFloat:
    case ttLongOffset: return TiffU32(p, 0, LittleEndian);
    case ttRational:
    // The halves are decoded separately and packed: 300/1 becomes 300 in the low 32 bits and 1 in
    // the high 32 bits, in either byte order.
    case ttSRational: return uint64_t(TiffU32(p, 0, LittleEndian)) | uint64_t(TiffU32(p, 4, LittleEndian)) << 32;
    case ttDouble:
    case ttLong8:
    case ttSLong8:
    case ttIFD8: return TiffU64(p, 0, LittleEndian);
    default: return p[0];
  }
}

// def stands in only for an absent tag; an item past the count reads as 0.
int64_t TIETIFFIFDReader::ReadInteger(uint16_t tag, int64_t def, uint64_t item) const {
  const int32_t i = FindTAG(tag);
  if (i < 0) return def;
  const uint16_t type = GetDataType(i);
  if (type == ttRational || type == ttSRational) return int64_t(std::trunc(ReadRational(tag, item, double(def))));
  const uint64_t v = GetItem(i, item);
  // GetItem zero-extends, so signed types get their sign back by narrowing: a signed short 0xFFFE
  // arrives as 65534 and becomes -2.
  switch (type) {
    case ttSByte: return int8_t(v);
    case ttSShort: return int16_t(v);
    case ttSLong: return int32_t(v);
    default: return int64_t(v);
  }
}

double TIETIFFIFDReader::ReadRational(uint16_t tag, uint64_t item, double def) const {
  const int32_t i = FindTAG(tag);
  if (i < 0) return def;
  const uint64_t v = GetItem(i, item);
  const int32_t num = int32_t(uint32_t(v)), den = int32_t(uint32_t(v >> 32));
  // A zero denominator is taken as 1. This also lets a short or long tag be read here: a short 300
  // has an empty high half and gives 300 / 1.
  return double(num) / double(den == 0 ? 1 : den);
}

double TIETIFFIFDReader::ReadURational(uint16_t tag, uint64_t item, double def) const {
  const int32_t i = FindTAG(tag);
  if (i < 0) return def;
  const uint64_t v = GetItem(i, item);
  const uint32_t num = uint32_t(v), den = uint32_t(v >> 32);
  return double(num) / double(den == 0 ? 1 : den);
}

double TIETIFFIFDReader::ReadNumber(uint16_t tag, uint64_t item, double def) const {
  const int32_t i = FindTAG(tag);
  if (i < 0) return def;
  switch (GetDataType(i)) {
    case ttRational: return ReadURational(tag, item, def);
    case ttSRational: return ReadRational(tag, item, def);
    case ttFloat: {
      // GetItem returns the bit pattern in host order, which is copied, not converted, into the
      // float: 0x3F800000 becomes 1.0. The double case below works the same way.
      const uint32_t bits = uint32_t(GetItem(i, item));
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case ttDouble: {
      const uint64_t bits = GetItem(i, item);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default: return double(ReadInteger(tag, int64_t(def), item));
  }
}

std::vector<uint64_t> TIETIFFIFDReader::ReadArrayIntegers(uint16_t tag) const {
  const int32_t i = FindTAG(tag);
  const uint64_t n = GetDataNum(i);
  // Elements take at least one byte, so a count above the data size cannot be genuine and is
  // refused before memory is reserved for it. ValueBytes is either complete or empty, so the
  // result is the whole array or nothing.
  if (i < 0 || TiffTypeSize(GetDataType(i)) == 0 || n > bytes_.Available() ||
      ValueBytes(i).size() != GetDataLengthInBytes(i))
    return {};
  std::vector<uint64_t> out(static_cast<size_t>(n));
  for (uint64_t k = 0; k < n; ++k) out[size_t(k)] = GetItem(i, k);
  return out;
}

// The bytes keep the file's order; TiffSwapElements can turn them when the host's order differs.
std::vector<uint8_t> TIETIFFIFDReader::ReadRawData(uint16_t tag) const {
  const int32_t i = FindTAG(tag);
  if (i < 0) return {};
  auto b = ValueBytes(i);
  return std::vector<uint8_t>(b.begin(), b.end());
}

std::string TIETIFFIFDReader::ReadString(uint16_t tag, bool truncAtZero) const {
  const int32_t i = FindTAG(tag);
  // Only types with one-byte elements are taken as text; others give an empty string.
  if (i < 0 || TiffTypeSize(GetDataType(i)) != 1) return {};
  auto b = ValueBytes(i);
  std::string s(b.begin(), b.end());
  // Without truncation, embedded zeros and the terminator stay in the result, which matters for a
  // value that packs several strings.
  if (truncAtZero) {
    const size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
  }
  return s;
}

std::u16string TIETIFFIFDReader::ReadWideString(uint16_t tag) const {
  const int32_t i = FindTAG(tag);
  if (i < 0) return {};
  auto b = ValueBytes(i);
  if (b.size() < 2) return {};
  std::u16string s;
  for (size_t k = 0; k + 1 < b.size() - 1; k += 2) s.push_back(char16_t(b[k] | b[k + 1] << 8));
  while (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}

// Fractions.

void IEDecimalToFraction(double value, int64_t& numerator, int64_t& denominator) {
  constexpr double kAccuracy = 5e-9;
  constexpr int64_t kMax = 0xFFFFFFFFLL;
  const bool negative = value < 0;
  double x = std::fabs(value);
  if (std::isnan(x)) x = 0;
  // Whole numbers are exact over 1, and zero and NaN both end here as 0/1. Infinity passes the
  // floor test but not the limit, and falls to the large-value branch.
  if (x == std::floor(x) && x <= double(kMax)) {
    numerator = int64_t(x);
    denominator = 1;
  } else if (x < 1e-19) {
    numerator = 1;
    denominator = 999999999;
  } else if (x > 1e19 || x > double(kMax)) {
    numerator = 999999999;
    denominator = 1;
  } else {
    // Convergents h/k of the continued fraction of x.
    int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
    double rest = x;
    numerator = 0;
    denominator = 1;
    for (int step = 0; step < 64; ++step) {
      const double a = std::floor(rest);
      // Computed as doubles so that an oversized term is caught before the cast to an integer; the
      // previous convergent then stands. For 2.5, the first step gives 2/1 and leaves 0.5, rest
      // becomes 2, and the second gives (2*2+1)/(2*1+0) = 5/2, which is exact.
      const double h2 = a * double(h1) + double(h0), k2 = a * double(k1) + double(k0);
      if (h2 > double(kMax) || k2 > double(kMax)) break;
      h0 = h1, h1 = int64_t(h2), k0 = k1, k1 = int64_t(k2);
      numerator = h1;
      denominator = k1;
      if (std::fabs(x - double(h1) / double(k1)) < kAccuracy) break;
      const double frac = rest - a;
      // A remainder this small is rounding noise, and its reciprocal would give a meaningless huge
      // term.
      if (frac < 1e-15) break;
      rest = 1.0 / frac;
    }
    if (denominator == 0) denominator = 1;
  }
  if (negative) numerator = -numerator;
}

// Directory writer.

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Packs the first byte lowest, so that PutU32 later writes the bytes in their original order,
// padded with zeros at the end: "AB" becomes 0x4241 and is stored as 41 42 00 00.
uint32_t InlineBytes(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n && i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

std::vector<uint8_t> RationalBytes(const double* values, int count, bool isSigned) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    int64_t n = 0, d = 1;
    IEDecimalToFraction(values[i], n, d);
    // An unsigned rational cannot hold a negative value, so it is written as zero.
    if (!isSigned && n < 0) n = 0;
    if (isSigned) {
      // SRATIONAL parts are signed 32-bit.
      while (n > INT32_MAX || n < INT32_MIN || d > INT32_MAX) {
        n /= 2;
        d /= 2;
        if (d == 0) d = 1;
      }
    }
    PutU32(out, uint32_t(n));
    PutU32(out, uint32_t(d));
  }
  return out;
}

}  // namespace

// The value comes before the count here, the reverse of their order in Item. Nothing is checked
// for duplicates; HasTag can be asked first.
void TIETIFFIFDWriter::AddTag(uint16_t tag, uint16_t type, uint32_t value, uint32_t count) {
  items_.push_back(Item{tag, type, count, value});
}

void TIETIFFIFDWriter::ReorderTags() {
  // TIFF wants entries in ascending tag order, and WriteDirectory writes them as they stand, so
  // this must run after the last tag is added.
  std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.Tag < b.Tag; });
}

bool TIETIFFIFDWriter::HasTag(uint16_t tag) const {
  return std::any_of(items_.begin(), items_.end(), [&](const Item& i) { return i.Tag == tag; });
}

void TIETIFFIFDWriter::WriteMiniString(uint16_t tag, const std::string& text, uint16_t type) {
  // The count is the full length but only four bytes are kept, so text must not be longer: a
  // reader would take the value of a longer one for an offset.
  AddTag(tag, type, InlineBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()), uint32_t(text.size()));
}

void TIETIFFIFDWriter::WriteString(TStream& s, uint16_t tag, bool& aborting, const std::string& text) {
  if (text.empty()) return;
  // Stored with its terminator, inline when that fits.
  std::vector<uint8_t> bytes(text.begin(), text.end());
  // The terminator counts towards the size: "abc" makes four bytes and stays inline, while "abcd"
  // makes five and goes to the stream.
  bytes.push_back(0);
  WriteBytes(s, tag, aborting, bytes, ttAscii);
}

void TIETIFFIFDWriter::WriteWideString(TStream& s, uint16_t tag, bool& aborting, const std::u16string& text) {
  if (text.empty()) return;
  std::vector<uint8_t> bytes;
  // Each UTF-16 unit is stored low byte first. The type is byte, so the count is in bytes with the
  // two-byte terminator: "A" is 41 00 00 00, count 4.
  for (char16_t c : text) bytes.push_back(uint8_t(c)), bytes.push_back(uint8_t(c >> 8));
  bytes.push_back(0);
  bytes.push_back(0);
  WriteBytes(s, tag, aborting, bytes, ttByte);
}

void TIETIFFIFDWriter::WriteSingleRational(TStream& s, uint16_t tag, bool& aborting, double value, bool isSigned) {
  WriteMultiRational(s, tag, aborting, &value, 1, isSigned);
}

void TIETIFFIFDWriter::WriteMultiRational(TStream& s, uint16_t tag, bool& aborting, const double* values, int count,
                                          bool isSigned) {
  // Alignment comes before Position() is read, so that the entry records where the bytes really
  // start.
  IEStreamWordAlign(s, aborting);
  const std::vector<uint8_t> bytes = RationalBytes(values, count, isSigned);
  // The offset is the stream's own position cut to 32 bits, so values have to lie below 4 GiB.
  // Rationals take eight bytes each and never fit the classic value field.
  AddTag(tag, isSigned ? ttSRational : ttRational, uint32_t(s.Position()), uint32_t(count));
  SafeStreamWrite(s, aborting, bytes.data(), int64_t(bytes.size()));
}

void TIETIFFIFDWriter::WriteArrayOfByte(TStream& s, uint16_t tag, bool& aborting, const std::vector<uint8_t>& bytes,
                                        uint16_t type) {
  if (bytes.empty()) return;
  IEStreamWordAlign(s, aborting);
  // The count is the number of bytes whatever the type, which suits types with one-byte elements.
  // Empty input adds no entry.
  AddTag(tag, type, uint32_t(s.Position()), uint32_t(bytes.size()));
  SafeStreamWrite(s, aborting, bytes.data(), int64_t(bytes.size()));
}

void TIETIFFIFDWriter::WriteBytes(TStream& s, uint16_t tag, bool& aborting, const std::vector<uint8_t>& bytes,
                                  uint16_t type) {
  // The lower bound of 1 avoids dividing by zero for an unknown type, whose size is 0.
  const int size = std::max(1, TiffTypeSize(type));
  const uint32_t count = uint32_t(bytes.size() / size_t(size));
  // Two shorts 8, 8 are the bytes 08 00 08 00 and stay inline as 0x00080008 with count 2; a third
  // short sends the value to the stream. Empty input still adds an entry, with count 0.
  if (bytes.size() <= 4) {
    AddTag(tag, type, InlineBytes(bytes.data(), bytes.size()), count);
    return;
  }
  IEStreamWordAlign(s, aborting);
  AddTag(tag, type, uint32_t(s.Position()), count);
  SafeStreamWrite(s, aborting, bytes.data(), int64_t(bytes.size()));
}

void TIETIFFIFDWriter::WriteMultiLongEx(TStream& s, uint16_t tag, bool& aborting,
                                        const std::vector<uint32_t>& values) {
  std::vector<uint8_t> bytes;
  for (uint32_t v : values) PutU32(bytes, v);
  // A single value fits inline, so its entry equals that of WriteSingleLong; two or more go out of
  // line.
  WriteBytes(s, tag, aborting, bytes, ttLong);
}

void TIETIFFIFDWriter::WriteMultiShort(TStream& s, uint16_t tag, bool& aborting,
                                       const std::vector<uint16_t>& values) {
  std::vector<uint8_t> bytes;
  for (uint16_t v : values) bytes.push_back(uint8_t(v)), bytes.push_back(uint8_t(v >> 8));
  WriteBytes(s, tag, aborting, bytes, ttShort);
}

// Builds the directory in memory and writes it in one call. The count field has 16 bits, so at
// most 65535 entries can be described. Three entries take 2 + 36 + 4 = 42 bytes, and a nextOffset
// of 0 marks the last directory.
void TIETIFFIFDWriter::WriteDirectory(TStream& s, bool& aborting, uint32_t nextOffset) const {
  std::vector<uint8_t> out;
  out.reserve(size_t(DirectorySize()));
  out.push_back(uint8_t(items_.size()));
  out.push_back(uint8_t(items_.size() >> 8));
  for (const Item& i : items_) {
    out.push_back(uint8_t(i.Tag));
    out.push_back(uint8_t(i.Tag >> 8));
    out.push_back(uint8_t(i.Type));
    out.push_back(uint8_t(i.Type >> 8));
    PutU32(out, i.Count);
    PutU32(out, i.Value);
  }
  PutU32(out, nextOffset);
  SafeStreamWrite(s, aborting, out.data(), int64_t(out.size()));
}

// Tag names.

const char* TiffTagName(uint16_t tag) {
  struct Row {
    uint16_t tag;
    const char* name;
  };
  static constexpr Row kNames[] = {
      {254, "NewSubfileType"}, {255, "SubfileType"}, {256, "ImageWidth"}, {257, "ImageLength"},
      {258, "BitsPerSample"}, {259, "Compression"}, {262, "PhotometricInterpretation"}, {263, "Thresholding"},
      {264, "CellWidth"}, {265, "CellHeight"}, {266, "FillOrder"}, {269, "DocumentName"},
      {270, "ImageDescription"}, {271, "Manufacturer"}, {272, "Model"}, {273, "StripOffsets"},
      {274, "Orientation"}, {277, "SamplesPerPixel"}, {278, "RowsPerStrip"}, {279, "StripByteCounts"},
      {280, "MinSampleValue"}, {281, "MaxSampleValue"}, {282, "XResolution"}, {283, "YResolution"},
      {284, "PlanarConfiguration"}, {285, "PageName"}, {286, "XPosition"}, {287, "YPosition"},
      {288, "FreeOffsets"}, {289, "FreeByteCounts"}, {290, "GratResponseUnit"}, {291, "GrayResponseCurve"},
      {292, "T4Options"}, {293, "T6Options"}, {296, "ResolutionUnit"}, {297, "PageNumber"},
      {301, "TransferFunction"}, {305, "Software"}, {306, "DateTime"}, {315, "Artist"}, {316, "HostComputer"},
      {317, "Predictor"}, {318, "WhitePoint"}, {319, "PrimaryChromaticities"}, {320, "ColorMap"},
      {321, "HalftoneHints"}, {322, "TileWidth"}, {323, "TileLength"}, {324, "TileOffsets"},
      {325, "TileByteCounts"}, {326, "BadFaxLines"}, {327, "CleanFaxData"}, {328, "ConsecutiveBadFaxLines"},
      {330, "SubIFDs"}, {332, "InkSet"}, {333, "InkNames"}, {334, "NumberOfInks"}, {336, "DotRange"},
      {337, "TargetPrinter"}, {338, "ExtraSamples"}, {339, "SampleFormat"}, {340, "SMinSampleValue"},
      {341, "SMaxSampleValue"}, {342, "TransferRange"}, {347, "JPEGTables"}, {512, "JPEGProc"},
      {513, "JPEGInterchangeFormat"}, {514, "JPEGInterchangeFormatLength"}, {515, "JPEGRestartInterval"},
      {517, "JPEGLosslessPredictors"}, {518, "JPEGPointTransforms"}, {519, "JPEGQTables"},
      {520, "JPEGDCTables"}, {521, "JPEGACTables"}, {529, "YCbCrCoefficients"}, {530, "YCbCrSubSampling"},
      {531, "YCbCrPositioning"}, {532, "ReferenceBlackWhite"}, {700, "XMP"}, {32932, "Imaging Wang annot."},
      {33432, "Copyright"}, {33723, "IPTC info"}, {34377, "PhotoshopTags"}, {34665, "Sub EXIF"},
      {34675, "ICC Color Profile"}, {34853, "GPS IFD"}, {37398, "EP Standard"},
      {40965, "Interoperability IFD"}, {50706, "DNGVersion"},
  };
  // The rows are searched one by one, so their order does not matter to the lookup. The names
  // returned are string literals, which callers must not free.
  for (const Row& r : kNames)
    if (r.tag == tag) return r.name;
  return "Unknown";
}
