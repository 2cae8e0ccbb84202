// The TIFF container: the classic and BigTIFF headers, one directory loaded
// for typed tag access (TIETIFFIFDReader), the directory writer that lays
// out entries and their out-of-line values (TIETIFFIFDWriter), and the tag
// names shown to users.
//
// A directory reader works over bytes held in memory (a TTiffBytes view of
// the whole TIFF structure and what surrounds it); every offset is checked
// against those bytes, so a damaged file reads as absent tags, never past
// its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/common/Limits.h"
#include "formats/common/Stream.h"

// Field types.
enum TIETagType : uint16_t {
  ttUnknown = 0,
  ttByte = 1,
  ttAscii = 2,
  ttShort = 3,
  ttLong = 4,
  ttRational = 5,
  ttSByte = 6,
  ttUndefined = 7,
  ttSShort = 8,
  ttSLong = 9,
  ttSRational = 10,
  ttFloat = 11,
  ttDouble = 12,
  ttLongOffset = 13,
  ttLong8 = 16,
  ttSLong8 = 17,
  ttIFD8 = 18,
};

// The 8-byte classic header as stored.
struct TTIFFHeader {
  uint16_t Id = 0;
  uint16_t Ver = 0;
  uint32_t PosIFD = 0;
};

// Bytes a TIFF structure is read from: data holds everything, the header
// sits at base and every offset counts from it.
struct TTiffBytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t base = 0;

  // The n bytes at offset (from base), or an empty span when they are not
  // all there.
  std::span<const uint8_t> At(uint64_t offset, uint64_t n) const;
  // Bytes from base to the end.
  uint64_t Available() const { return size > base ? size - base : 0; }
  // Set when data maps a file: the pages of a span read once can then be
  // handed back to the page cache (Release), so that a page decoded strip
  // by strip does not hold the whole file in memory beside its bitmap.
  bool mapped = false;
  void Release(std::span<const uint8_t> span) const;
};

// What the header says.
struct TTiffHeaderInfo {
  bool LittleEndian = true;
  bool BigTIFF = false;
  int OffsetSize = 4;
  uint64_t FirstIFD = 0;
  uint16_t Version = 42;
};

// Reads (or takes) the header; false when it is refused: a byte order other
// than "II" / "MM", a BigTIFF header with an offset size other than 8, and
// (without a provided header) a first directory at 0 or outside the data.
bool TIFFReadHeader(const TTiffBytes& bytes, const TTIFFHeader* provided, TTiffHeaderInfo& out);

// Numbers in the file's byte order at position at of a byte range, read
// through ByteReader: a number that passes the range's end raises
// EEndOfData.
uint16_t TiffU16(std::span<const uint8_t> bytes, size_t at, bool little);
uint32_t TiffU32(std::span<const uint8_t> bytes, size_t at, bool little);
uint64_t TiffU64(std::span<const uint8_t> bytes, size_t at, bool little);
void TiffPut16(uint8_t* p, uint16_t v, bool little);
void TiffPut32(uint8_t* p, uint32_t v, bool little);

class TIETIFFIFDReader {
 public:
  struct Entry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint64_t Count = 0;
    uint8_t Field[8] = {};  // the value field as in the file
  };

  bool LittleEndian = true;
  bool IsBigTIFF = false;
  int DataPosSize = 4;

  void Attach(const TTiffBytes& bytes) { bytes_ = bytes; }
  const TTiffBytes& Bytes() const { return bytes_; }
  void Clear() { entries_.clear(); position_ = 0; }
  bool Loaded() const { return !entries_.empty(); }

  // Walks the chain from position, loads directory index, counts every
  // directory of the chain (loops, offsets below 8 and past the data end
  // the walk). True when the directory was loaded.
  bool ReadIFD(int32_t index, uint64_t position, int32_t& imageCount);
  // Loads one directory at position without following the chain.
  bool ReadSingleIFD(uint64_t position);

  int32_t NumTags() const { return int32_t(entries_.size()); }
  const std::vector<Entry>& Entries() const { return entries_; }
  uint64_t Position() const { return position_; }
  int32_t FindTAG(uint16_t tag) const;
  bool Has(uint16_t tag) const { return FindTAG(tag) >= 0; }
  uint16_t GetDataType(int32_t index) const;
  uint64_t GetDataNum(int32_t index) const;
  // The value field as a number (the offset of an out-of-line value).
  uint64_t GetDataPos(int32_t index) const;
  uint64_t GetDataLengthInBytes(int32_t index) const;
  bool IsInline(int32_t index) const;
  // The bytes of the value as in the file, empty when they lie outside the
  // data.
  std::span<const uint8_t> ValueBytes(int32_t index) const;

  // Item of a value in host order, zero-extended (a rational: numerator in
  // the low, denominator in the high half); 0 past the count.
  uint64_t GetItem(int32_t index, uint64_t item) const;
  // A tag's item as a signed number (a rational: its quotient, truncated);
  // def when absent.
  int64_t ReadInteger(uint16_t tag, int64_t def, uint64_t item = 0) const;
  double ReadRational(uint16_t tag, uint64_t item, double def) const;
  double ReadURational(uint16_t tag, uint64_t item, double def) const;
  // A numeric item of any type as a double (rationals divided, floats).
  double ReadNumber(uint16_t tag, uint64_t item, double def) const;
  // Every item; empty when absent or larger than the data could hold.
  std::vector<uint64_t> ReadArrayIntegers(uint16_t tag) const;
  // The value's bytes (empty when absent or outside the data).
  std::vector<uint8_t> ReadRawData(uint16_t tag) const;
  std::string ReadString(uint16_t tag, bool truncAtZero) const;
  std::u16string ReadWideString(uint16_t tag) const;

 private:
  std::vector<uint8_t> ReadDirectoryEntries(uint64_t position, uint64_t& count, uint64_t& next, bool& ok) const;
  void Load(const std::vector<uint8_t>& raw, uint64_t count);

  TTiffBytes bytes_;
  std::vector<Entry> entries_;
  uint64_t position_ = 0;
};

// Element size of a field type: 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1,
// 8, 8, 8 for types 1..18, else 0.
int TiffTypeSize(uint16_t type);

// Turns each element of a value of the type between the two byte orders
// (a rational's two halves each on their own).
void TiffSwapElements(std::span<uint8_t> value, uint16_t type);

// Turns a value into a fraction (continued fractions, accuracy 5e-9, both
// parts fitting 32 bits; the sign on the numerator).
void IEDecimalToFraction(double value, int64_t& numerator, int64_t& denominator);

// Collects the entries of one directory being written (little-endian) and
// writes the long values to a stream as they come. A short write sets
// aborting; the entry is still added.
class TIETIFFIFDWriter {
 public:
  struct Item {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint32_t Value = 0;  // inline bytes (little-endian) or the offset
  };

  void AddTag(uint16_t tag, uint16_t type, uint32_t value, uint32_t count);
  // Sorts by tag code, keeping the order of equal codes.
  void ReorderTags();
  int32_t GetCount() const { return int32_t(items_.size()); }
  const Item& GetTag(int32_t i) const { return items_[size_t(i)]; }
  std::vector<Item>& Items() { return items_; }
  bool HasTag(uint16_t tag) const;

  void WriteSingleLong(uint16_t tag, uint32_t value) { AddTag(tag, ttLong, value, 1); }
  void WriteSingleShort(uint16_t tag, uint16_t value) { AddTag(tag, ttShort, value, 1); }
  void WriteSingleByte(uint16_t tag, uint8_t value) { AddTag(tag, ttByte, value, 1); }
  void WriteSingleUndefined(uint16_t tag, uint8_t value) { AddTag(tag, ttUndefined, value, 1); }
  // Up to four bytes held inline (count = length, no terminator).
  void WriteMiniString(uint16_t tag, const std::string& text, uint16_t type = ttAscii);
  void WriteString(TStream& s, uint16_t tag, bool& aborting, const std::string& text);
  void WriteWideString(TStream& s, uint16_t tag, bool& aborting, const std::u16string& text);
  void WriteSingleRational(TStream& s, uint16_t tag, bool& aborting, double value, bool isSigned = false);
  void WriteMultiRational(TStream& s, uint16_t tag, bool& aborting, const double* values, int count,
                          bool isSigned = false);
  // Always out of line.
  void WriteArrayOfByte(TStream& s, uint16_t tag, bool& aborting, const std::vector<uint8_t>& bytes, uint16_t type);
  // Inline when it fits in four bytes.
  void WriteBytes(TStream& s, uint16_t tag, bool& aborting, const std::vector<uint8_t>& bytes, uint16_t type);
  void WriteMultiLongEx(TStream& s, uint16_t tag, bool& aborting, const std::vector<uint32_t>& values);
  void WriteMultiShort(TStream& s, uint16_t tag, bool& aborting, const std::vector<uint16_t>& values);

  // Writes the directory (count, sorted entries, next offset) at the
  // stream's position.
  void WriteDirectory(TStream& s, bool& aborting, uint32_t nextOffset) const;
  int64_t DirectorySize() const { return 2 + 12 * int64_t(items_.size()) + 4; }

 private:
  std::vector<Item> items_;
};

// The name users see for a tag code, "Unknown" for codes not in the table.
const char* TiffTagName(uint16_t tag);
