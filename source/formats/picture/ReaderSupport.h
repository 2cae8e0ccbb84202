// What the picture-class readers of part 2 share: their further failure
// texts and a bounded cursor over the file block.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "formats/common/ByteReader.h"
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

// Numbers at absolute positions of a block, little- or big-endian, read
// through ByteReader: a number that passes the block's end raises
// EEndOfData.
class TBlockView {
 public:
  TBlockView(const uint8_t* memory, int64_t size) : reader_(memory, size < 0 ? 0 : size_t(size)) {}
  uint16_t LE16(int64_t at) { return At(at).U16LE(); }
  uint32_t LE32(int64_t at) { return At(at).U32LE(); }
  uint16_t BE16(int64_t at) { return At(at).U16BE(); }
  uint32_t BE32(int64_t at) { return At(at).U32BE(); }

 private:
  ByteReader& At(int64_t at) {
    if (at < 0) throw EEndOfData();
    reader_.Seek(size_t(at));
    return reader_;
  }
  ByteReader reader_;
};

// Reads numbers from a block, failing with the reader's invalid-image
// message (for name) when a read would pass the block's end.
class TBlockCursor {
 public:
  TBlockCursor(const uint8_t* memory, int64_t size, const char* name)
      : reader_(memory, size < 0 ? 0 : size_t(size)), name_(name) {}

  int64_t Position() const { return int64_t(reader_.Position()); }
  int64_t Size() const { return int64_t(reader_.Size()); }
  int64_t Remaining() const { return int64_t(reader_.Remaining()); }
  bool Has(int64_t n) const { return n >= 0 && reader_.Has(size_t(n)); }
  const uint8_t* Start() const { return reader_.Data(); }
  const uint8_t* Here() const { return reader_.Data() + reader_.Position(); }

  // Moves to an absolute position inside the block (its end included).
  void Seek(int64_t position) {
    if (position < 0 || position > Size()) Fail();
    reader_.Seek(size_t(position));
  }
  // Moves on by n bytes, stopping at the end of the block.
  void SkipClamped(int64_t n) { reader_.Seek(n < 0 || n > Remaining() ? reader_.Size() : reader_.Position() + size_t(n)); }
  void Skip(int64_t n) {
    Need(n);
    reader_.Skip(size_t(n));
  }
  // The address of the next n bytes, then moves past them.
  const uint8_t* Take(int64_t n) {
    Need(n);
    return reader_.View(size_t(n)).data();
  }
  uint8_t U8() { return *Take(1); }
  uint16_t LE16() { return Checked(2).U16LE(); }
  uint32_t LE32() { return Checked(4).U32LE(); }
  uint16_t BE16() { return Checked(2).U16BE(); }
  uint32_t BE32() { return Checked(4).U32BE(); }
  double LEDouble() { return Real(Checked(8).U64LE()); }
  double BEDouble() { return Real(Checked(8).U64BE()); }
  void Need(int64_t n) const {
    if (!Has(n)) Fail();
  }
  [[noreturn]] void Fail() const { FailReaderFmt(kInvalidImageMessage, {name_}); }

 private:
  // The reader, once n bytes are known to be left.
  ByteReader& Checked(int64_t n) {
    Need(n);
    return reader_;
  }
  static double Real(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
  }
  ByteReader reader_;
  const char* name_;
};

// Four bytes against a key, each with bit 5 (the letter case) cleared.
inline bool SameKey(const uint8_t* p, const char* key) {
  for (int i = 0; i < 4; ++i)
    if ((p[i] & ~0x20) != (uint8_t(key[i]) & ~0x20)) return false;
  return true;
}

}  // namespace ktv::picture
