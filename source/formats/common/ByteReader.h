// The one way to read bytes: a bounds-checked cursor over a byte range.
// Every read checks the bytes that are left and raises EEndOfData instead of
// reading past the end, so a truncated or lying file ends in an error.
#pragma once

#include "formats/common/Errors.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

// Keeps a pointer, a length and a cursor but does not own the bytes, so the buffer must outlive
// the reader and the spans that View returns. pos_ never exceeds size_: Seek refuses larger
// positions and the reads check before they advance. The subtraction size_ - pos_ relies on this,
// as it would otherwise wrap to a huge value.
class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit ByteReader(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}
  explicit ByteReader(const std::vector<uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()) {}

  size_t Size() const { return size_; }
  size_t Position() const { return pos_; }
  size_t Remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ >= size_; }
  const uint8_t* Data() const { return data_; }

  // Positions outside 0..Size() raise; Seek(Size()) is allowed.
  void Seek(size_t position) {
    if (position > size_) throw EEndOfData();
    pos_ = position;
  }
  void Skip(size_t count) { Require(count); pos_ += count; }
  // Compares with the bytes left instead of adding to pos_, so a huge count cannot overflow. With
  // 10 bytes and the cursor at 8, Has(2) is true and Has(3) is false.
  bool Has(size_t count) const { return count <= size_ - pos_; }

  uint8_t U8() { Require(1); return data_[pos_++]; }
  uint16_t U16LE() { return static_cast<uint16_t>(Little(2)); }
  uint32_t U32LE() { return static_cast<uint32_t>(Little(4)); }
  uint64_t U64LE() { return Little(8); }
  uint16_t U16BE() { return static_cast<uint16_t>(Big(2)); }
  uint32_t U32BE() { return static_cast<uint32_t>(Big(4)); }
  uint64_t U64BE() { return Big(8); }
  // Reads the same bits as signed: FF FF is 65535 and becomes -1.
  int16_t I16LE() { return static_cast<int16_t>(U16LE()); }
  int32_t I32LE() { return static_cast<int32_t>(U32LE()); }
  int64_t I64LE() { return static_cast<int64_t>(U64LE()); }

  void Read(void* target, size_t count) {
    Require(count);
    // An empty reader may hold a null pointer, which memcpy does not accept even for zero bytes.
    if (count) std::memcpy(target, data_ + pos_, count);
    pos_ += count;
  }
  std::vector<uint8_t> Bytes(size_t count) {
    Require(count);
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + count);
    pos_ += count;
    return out;
  }
  std::span<const uint8_t> View(size_t count) {
    Require(count);
    std::span<const uint8_t> out(data_ + pos_, count);
    pos_ += count;
    return out;
  }
  std::string String(size_t count) {
    Require(count);
    std::string out(reinterpret_cast<const char*>(data_ + pos_), count);
    pos_ += count;
    return out;
  }

  // Little-endian value at an absolute offset, cursor unchanged.
  uint32_t U32LEAt(size_t offset) const {
    // The offset is tested first so that the subtraction cannot wrap. With 10 bytes, offset 6 is
    // the last one accepted.
    if (offset > size_ || size_ - offset < 4) throw EEndOfData();
    return uint32_t(data_[offset]) | uint32_t(data_[offset + 1]) << 8 |
           uint32_t(data_[offset + 2]) << 16 | uint32_t(data_[offset + 3]) << 24;
  }

 private:
  void Require(size_t count) const {
    // Raises before the cursor moves, so a refused read leaves the position unchanged.
    if (count > size_ - pos_) throw EEndOfData();
  }
  uint64_t Little(int n) {
    Require(n);
    uint64_t v = 0;
    // Goes from the last byte to the first: 34 12 gives 0x12, then 0x1234.
    for (int i = n - 1; i >= 0; --i) v = v << 8 | data_[pos_ + i];
    pos_ += n;
    return v;
  }
  uint64_t Big(int n) {
    Require(n);
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | data_[pos_ + i];
    pos_ += n;
    return v;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
};
