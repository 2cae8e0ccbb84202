// Pieces of the Windows bitmap layout that the BMP and icon codecs share:
// the information header, resolution in pixels per metre, padded row
// lengths, packed index rows and bit-field channels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "components/imaging/ChannelBits.h"
#include "components/imaging/IEBitmap.h"

namespace bmpformat {

inline constexpr uint16_t kFileType = 0x4D42;  // "BM"
inline constexpr size_t kFileHeaderSize = 14;
inline constexpr size_t kCoreHeaderSize = 12;
inline constexpr size_t kInfoHeaderSize = 40;

// Round(ppm / 100 x 2.54); a value of 0 or less is missing and gives fallback.
int32_t DpiFromPixelsPerMetre(int32_t pixelsPerMetre, int32_t fallback);
// Round(dpi / 2.54 x 100).
int32_t PixelsPerMetreFromDpi(int32_t dpi);

// Bytes of one row of width pixels at bits each, padded to 4 bytes; in 64
// bits so that no header value overflows it.
inline uint64_t RowBytes(uint64_t width, int bits) { return (width * uint64_t(bits) + 31) / 32 * 4; }

// The fewest bits that index count colours (2 gives 1, 16 gives 4, 255
// gives 8); 0 for no colours.
int BitsForColours(int count);

// Index of pixel x of a packed row of 1, 2, 4 or 8 bits, first pixel in the
// high bits.
inline uint8_t IndexAt(const uint8_t* row, int32_t x, int bits) {
  switch (bits) {
    case 1: return uint8_t(row[x >> 3] >> (7 - (x & 7)) & 1);
    case 2: return uint8_t(row[x >> 2] >> (6 - 2 * (x & 3)) & 3);
    case 4: return uint8_t(row[x >> 1] >> ((x & 1) ? 0 : 4) & 15);
    default: return row[x];
  }
}

// Little-endian values appended to out.
void PutU16(std::vector<uint8_t>& out, uint32_t v);
void PutU32(std::vector<uint8_t>& out, uint32_t v);

// Whether an 8-bit image holds an index above limit.
bool HasIndexAbove(const TIEBitmap& bmp, uint8_t limit);

// The fields of the 40-byte information header; the four channel masks
// follow it in the larger versions.
struct TBMPInfoHeader {
  uint32_t Size = kInfoHeaderSize;
  int32_t Width = 0;
  int32_t Height = 0;
  uint16_t Planes = 1;
  uint16_t BitCount = 0;
  uint32_t Compression = 0;
  uint32_t SizeImage = 0;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  uint32_t ClrUsed = 0;
  uint32_t ClrImportant = 0;
  uint32_t Masks[4] = {};  // red, green, blue, alpha
};

// Reads the fields from the first bytes of a header (missing bytes count 0).
TBMPInfoHeader ParseInfoHeader(const uint8_t* bytes, size_t count);
// The 40 bytes of a header.
void AppendInfoHeader(std::vector<uint8_t>& out, const TBMPInfoHeader& header);

// A colour table of count entries of entrySize bytes (blue, green, red and,
// with 4, a reserved byte).
std::vector<TRGB> ParsePalette(const uint8_t* bytes, size_t count, size_t entrySize);
void AppendPalette(std::vector<uint8_t>& out, const TRGB* colours, size_t count, size_t entrySize);

// The colour of every index: the table's entry, or entry 0 (black when the
// table is empty) for an index beyond it.
struct TIndexColours {
  TRGB Colour[256];
  uint32_t Packed[256];  // blue, green, red in the low three bytes
  explicit TIndexColours(const std::vector<TRGB>& table);
  // The colours of n indices into out.
  void Expand(const uint8_t* indexes, size_t n, TRGB* out) const;
};

// One channel of a bit-field pixel: its mask, the position of the mask's
// lowest set bit and the length of the run of set bits that starts there.
struct TBitFieldChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  int Bits = 0;
  explicit TBitFieldChannel(uint32_t mask = 0);
  // The channel as 8 bits: its top 8 bits, or fewer repeated down the byte
  // so that the channel's largest value is 255.
  uint8_t Value(uint32_t pixel) const {
    const uint32_t v = (pixel & Mask) >> Shift;
    return Bits > 8 ? uint8_t(std::min<uint32_t>(v >> (Bits - 8), 255)) : WidenChannel(v, Bits);
  }
};

}  // namespace bmpformat
