// A small bounds-checked reader over a byte block for the metadata parsers.
// Every read checks the remaining length; a failed read sets the error state
// and returns 0 so that a caller can test once after a group of reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class TMetaByteReader {
 public:
  TMetaByteReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  size_t Position() const { return pos_; }
  size_t Size() const { return size_; }
  size_t Remaining() const { return size_ - pos_; }
  bool Failed() const { return failed_; }
  bool Has(size_t n) const { return !failed_ && n <= size_ - pos_; }

  bool Seek(size_t pos) {
    if (pos > size_) return Fail();
    pos_ = pos;
    return true;
  }
  bool Skip(size_t n) { return Has(n) ? (pos_ += n, true) : Fail(); }

  uint8_t U8() { return Has(1) ? data_[pos_++] : (Fail(), 0); }
  uint16_t U16BE() { return uint16_t(ReadN(2, true)); }
  uint32_t U32BE() { return uint32_t(ReadN(4, true)); }
  uint16_t U16LE() { return uint16_t(ReadN(2, false)); }
  uint32_t U32LE() { return uint32_t(ReadN(4, false)); }
  uint64_t U64LE() { return ReadN(8, false); }
  uint16_t U16(bool bigEndian) { return uint16_t(ReadN(2, bigEndian)); }
  uint32_t U32(bool bigEndian) { return uint32_t(ReadN(4, bigEndian)); }

  // Copies n bytes out; false (and nothing copied) when fewer remain.
  bool Bytes(void* out, size_t n) {
    if (!Has(n)) return Fail();
    if (n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  const uint8_t* Current() const { return data_ + pos_; }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }
  uint64_t ReadN(size_t n, bool bigEndian) {
    if (!Has(n)) return Fail(), 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      uint64_t b = data_[pos_ + i];
      v |= bigEndian ? b << (8 * (n - 1 - i)) : b << (8 * i);
    }
    pos_ += n;
    return v;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Appends little- or big-endian integers to a byte string.
inline void PutU32LE(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
}
inline void PutU16LE(std::string& out, uint16_t v) {
  out.push_back(char(v));
  out.push_back(char(v >> 8));
}
inline void PutU32BE(std::string& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(char(v >> (8 * i)));
}
inline void PutU16BE(std::string& out, uint16_t v) {
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}
