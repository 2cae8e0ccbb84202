// The one way to build bytes: appends little- or big-endian values to a
// growing buffer, and patches values written earlier (sizes, offsets).
#pragma once

#include "formats/common/Errors.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Appends go to the end, while the Patch methods overwrite bytes already there and never lengthen
// the buffer. To fill in a size later, note Size(), append a placeholder, and patch that offset
// once the value is known.
class ByteWriter {
 public:
  size_t Size() const { return bytes_.size(); }
  // Refers to the live buffer: later appends show through it and may move the data.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // Moves the buffer out without a copy, so call it after the last append and patch.
  std::vector<uint8_t> Take() { return std::move(bytes_); }

  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16LE(uint16_t v) { Little(v, 2); }
  void U32LE(uint32_t v) { Little(v, 4); }
  void U64LE(uint64_t v) { Little(v, 8); }
  void U16BE(uint16_t v) { Big(v, 2); }
  void U32BE(uint32_t v) { Big(v, 4); }
  void U64BE(uint64_t v) { Big(v, 8); }
  // The data must not lie in this writer's own buffer, as a vector cannot insert a range of
  // itself.
  void Append(std::span<const uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  void Append(const void* data, size_t count) {
    auto p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + count);
  }
  void Append(std::string_view text) { Append(text.data(), text.size()); }
  void Fill(uint8_t value, size_t count) { bytes_.insert(bytes_.end(), count, value); }
  // Zero bytes up to the next multiple of alignment.
  void Align(size_t alignment) {
    while (bytes_.size() % alignment) bytes_.push_back(0);
  }

  void PatchU16LE(size_t offset, uint16_t v) { Patch(offset, v, 2); }
  void PatchU32LE(size_t offset, uint32_t v) { Patch(offset, v, 4); }
  void PatchBytes(size_t offset, const void* data, size_t count) {
    if (offset > bytes_.size() || bytes_.size() - offset < count) throw ERangeError("offset");
    auto p = static_cast<const uint8_t*>(data);
    std::copy(p, p + count, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  }

 private:
  void Little(uint64_t v, int n) {
    // Lowest byte first: 0x1234 with n = 2 appends 34 12.
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Big(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Patch(size_t offset, uint64_t v, int n) {
    // Checked before the first byte changes, so a refused patch leaves the buffer as it was.
    if (offset > bytes_.size() || bytes_.size() - offset < size_t(n)) throw ERangeError("offset");
    for (int i = 0; i < n; ++i) bytes_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  std::vector<uint8_t> bytes_;
};
