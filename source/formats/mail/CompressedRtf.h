// Compressed RTF ([MS-OXRTFCP]): the 16-byte header {compressed size, raw
// size, compression type, CRC}, then "LZFu" data (a 4,096-byte dictionary
// that starts with the format's fixed RTF prefix) or "MELA" data (stored as
// is).  Neither the CRC nor the sizes are trusted: the output grows as the
// data produces it and stops at the raw size or the end of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t kRtfCompressedMagic = 0x75465A4C;    // "LZFu"
inline constexpr uint32_t kRtfUncompressedMagic = 0x414C454D;  // "MELA"
inline constexpr size_t kRtfHeaderSize = 16;

struct TCompressedRtfHeader {
  uint32_t compressedSize = 0;
  uint32_t rawSize = 0;
  uint32_t compressionType = 0;
  uint32_t crc = 0;
};

// Empty when the value holds no more than the header, or declares no text.
std::vector<uint8_t> DecompressRtf(const uint8_t* data, size_t size, TCompressedRtfHeader* header = nullptr);

// The CRC of [MS-OXRTFCP] over the bytes after the header.
uint32_t CompressedRtfCrc(const uint8_t* data, size_t size);

// "LZFu" data with its header and CRC, which DecompressRtf expands to the
// same bytes.
std::vector<uint8_t> CompressRtf(const uint8_t* data, size_t size);
