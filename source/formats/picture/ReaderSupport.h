// What the picture-class readers of part 2 share: their further failure
// texts and a bounded cursor over the file block.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "formats/picture/PictureGraphic.h"

namespace ktv::picture {

inline constexpr char kCRCErrorMessage[] = "Cannot load image. CRC error found in %s file.";
inline constexpr char kInvalidColorFormatMessage[] = "Cannot load image. Unsupported color format in %s file.";
inline constexpr char kInvalidPaletteMessage[] = "Cannot load image. Invalid palette in %s file.";
inline constexpr char kCompressionErrorMessage[] = "Cannot load image. Compression error found in %s file.";
inline constexpr char kExtraCompressedDataMessage[] = "Cannot load image. Extra compressed data found in %s file.";
inline constexpr char kUnknownCriticalChunkMessage[] = "Cannot load image. Unknown critical chunk found.";
inline constexpr char kInvalidStructureMessage[] = "Cannot load image. The file structure is invalid.";
inline constexpr char kEndOfDataMessage[] = "Cannot load image. Unexpected end of data in %s file.";
inline constexpr char kCompressionSchemeText[] = "Compression scheme is ";
inline constexpr char kLayerMessage[] = "Loading layer...";

// Numbers stored at p, little- or big-endian.
inline uint16_t LE16At(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t LE32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint16_t BE16At(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t BE32At(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Reads numbers from a block, failing with the reader's invalid-image
// message (for name) when a read would pass the block's end.
class TBlockCursor {
 public:
  TBlockCursor(const uint8_t* memory, int64_t size, const char* name)
      : start_(memory), size_(size < 0 ? 0 : size), name_(name) {}

  int64_t Position() const { return position_; }
  int64_t Size() const { return size_; }
  int64_t Remaining() const { return size_ - position_; }
  bool Has(int64_t n) const { return n >= 0 && n <= Remaining(); }
  const uint8_t* Start() const { return start_; }
  const uint8_t* Here() const { return start_ + position_; }

  // Moves to an absolute position inside the block (its end included).
  void Seek(int64_t position) {
    if (position < 0 || position > size_) Fail();
    position_ = position;
  }
  // Moves on by n bytes, stopping at the end of the block.
  void SkipClamped(int64_t n) { position_ = n < 0 || n > Remaining() ? size_ : position_ + n; }
  void Skip(int64_t n) {
    Need(n);
    position_ += n;
  }
  // The address of the next n bytes, then moves past them.
  const uint8_t* Take(int64_t n) {
    Need(n);
    const uint8_t* p = Here();
    position_ += n;
    return p;
  }
  uint8_t U8() { return *Take(1); }
  uint16_t LE16() {
    const uint8_t* p = Take(2);
    return uint16_t(p[0] | p[1] << 8);
  }
  uint32_t LE32() {
    const uint8_t* p = Take(4);
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
  }
  uint16_t BE16() {
    const uint8_t* p = Take(2);
    return uint16_t(p[0] << 8 | p[1]);
  }
  uint32_t BE32() {
    const uint8_t* p = Take(4);
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  }
  double LEDouble() {
    const uint8_t* p = Take(8);
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
  }
  double BEDouble() {
    const uint8_t* p = Take(8);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | p[i];
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
  }
  void Need(int64_t n) const {
    if (!Has(n)) Fail();
  }
  [[noreturn]] void Fail() const { FailReaderFmt(kInvalidImageMessage, {name_}); }

 private:
  const uint8_t* start_;
  int64_t size_;
  int64_t position_ = 0;
  const char* name_;
};

// Four bytes against a key, each with bit 5 (the letter case) cleared.
inline bool SameKey(const uint8_t* p, const char* key) {
  for (int i = 0; i < 4; ++i)
    if ((p[i] & ~0x20) != (uint8_t(key[i]) & ~0x20)) return false;
  return true;
}

}  // namespace ktv::picture
