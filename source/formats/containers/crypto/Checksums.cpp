/*
 * Computes CRC-32 over memory and streams, plus several 32-bit hashes over text and bytes. The CRC
 * functions share one set of lookup tables: the one-shot and stream forms start from all ones,
 * pass the running value through the update function and invert it at the end, so data cut into
 * pieces gives the same result as one call. The hashes keep no state between calls.
 */
#include "formats/containers/crypto/Checksums.h"

#include "formats/common/AsciiCase.h"
#include "formats/common/Stream.h"

#include <unicode/uchar.h>

#include <array>
#include <vector>

namespace {

// Slicing-by-8 tables of the reflected polynomial, built at compile time.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrcTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  // Entry i of table s is the effect of byte i followed by s zero bytes. Each table is the
  // previous one pushed through one more byte step, so t[0] must be complete first.
  for (int s = 1; s < 8; ++s)
    for (uint32_t i = 0; i < 256; ++i) t[s][i] = t[0][t[s - 1][i] & 0xFF] ^ (t[s - 1][i] >> 8);
  return t;
}

constexpr auto kCrcTables = MakeCrcTables();

}  // namespace

uint32_t dxCRC32Update(const void* buffer, size_t length, uint32_t v) {
  auto p = static_cast<const uint8_t*>(buffer);
  const auto& t = kCrcTables;
  while (length >= 8) {
    // Assembling the words byte by byte makes the result independent of the host's byte order and
    // of alignment. The 32-bit running value overlaps just the first four bytes.
    uint32_t lo = v ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    // The first byte has seven more after it and so uses table 7; the last uses table 0. Eight
    // lookups stand in for eight turns of the byte loop below.
    v = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) v = t[0][(v ^ *p++) & 0xFF] ^ (v >> 8);
  return v;
}

uint32_t dxCRC32(const void* buffer, size_t length) { return ~dxCRC32Update(buffer, length, 0xFFFFFFFFu); }

uint32_t dxCRC32OfStream(TStream& stream, int64_t count, int64_t start) {
  int64_t saved = stream.Position();
  stream.SetPosition(start);
  std::vector<uint8_t> chunk(65535);
  uint32_t v = 0xFFFFFFFFu;
  while (count > 0) {
    int64_t n = stream.Read(chunk.data(), std::min<int64_t>(count, static_cast<int64_t>(chunk.size())));
    // A stream that ends before count bytes stops the loop, and the result covers what was read.
    if (n <= 0) break;
    v = dxCRC32Update(chunk.data(), static_cast<size_t>(n), v);
    count -= n;
  }
  stream.SetPosition(saved);
  return ~v;
}

uint32_t dxElfHashIgnoreCaseBuffer(const char16_t* chars, size_t count, uint32_t) {
  uint32_t h = 0;
  for (size_t i = 0; i < count; ++i) {
    // Simple one-to-one upper-casing per code unit keeps the length, as the
    // mapping into a buffer of the text's length does.
    uint32_t c = AsciiUpper(chars[i]);
    if (chars[i] >= 0x80) {
      c = static_cast<uint32_t>(u_toupper(chars[i]));
      if (c > 0xFFFF) c = chars[i];
    }
    // For "ab" the units become 0x41 and 0x42, so h is 0x41 and then 0x410 + 0x42 = 0x452.
    h = (h << 4) + c;
    // The top four bits are folded into bits 4 to 7 and then cleared, which keeps the result below
    // 2^28.
    uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

uint32_t dxElfHashIgnoreCase(std::u16string_view text, uint32_t locale) {
  return dxElfHashIgnoreCaseBuffer(text.data(), text.size(), locale);
}

uint32_t dxShiftHash(const uint8_t* bytes, size_t length) {
  uint32_t h = static_cast<uint32_t>(length);
  for (size_t i = 0; i < length; ++i) h = (h << 7) ^ bytes[i];
  // Folds high bits into low ones. The single byte 1 starts with h = 1, leaves the loop as 129 and
  // ends as 129 - 4 = 125.
  h -= h >> 17;
  h -= h >> 11;
  h -= h >> 5;
  return h;
}

uint32_t dxMurmurHashText(std::u16string_view text, uint32_t seed) {
  const uint32_t m = 0x5BD1E995u;
  const int r = 24;
  size_t len = text.size() * 2;
  auto data = reinterpret_cast<const uint8_t*>(text.data());
  // The seed is mixed with the count of UTF-16 units, not of bytes.
  uint32_t h = seed ^ static_cast<uint32_t>(text.size());
  while (len >= 4) {
    uint32_t k = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    len -= 4;
  }
  switch (len) {
    case 3: h ^= uint32_t(data[2]) << 16; [[fallthrough]];
    case 2: h ^= uint32_t(data[1]) << 8; [[fallthrough]];
    case 1: h ^= data[0]; h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

namespace {

inline uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

}  // namespace

// Bob Jenkins' lookup3 hashlittle, byte-wise reading.
uint32_t dxBufferHash(const void* buffer, size_t length, uint32_t seed) {
  auto k = static_cast<const uint8_t*>(buffer);
  uint32_t a, b, c;
  a = b = c = 0xDEADBEEFu + static_cast<uint32_t>(length) + seed;
  auto word = [](const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
  };
  // Strictly more than 12, so a last full group still reaches the final mixing: 24 bytes take one
  // round here and leave 12.
  while (length > 12) {
    a += word(k, 4); b += word(k + 4, 4); c += word(k + 8, 4);
    a -= c; a ^= Rot(c, 4); c += b;
    b -= a; b ^= Rot(a, 6); a += c;
    c -= b; c ^= Rot(b, 8); b += a;
    a -= c; a ^= Rot(c, 16); c += b;
    b -= a; b ^= Rot(a, 19); a += c;
    c -= b; c ^= Rot(b, 4); b += a;
    length -= 12;
    k += 12;
  }
  // True just for empty input, since the loop leaves 1 to 12 bytes of anything else.
  if (length == 0) return c;
  a += word(k, std::min<size_t>(length, 4));
  if (length > 4) b += word(k + 4, std::min<size_t>(length - 4, 4));
  if (length > 8) c += word(k + 8, length - 8);
  c ^= b; c -= Rot(b, 14);
  a ^= c; a -= Rot(c, 11);
  b ^= a; b -= Rot(a, 25);
  c ^= b; c -= Rot(b, 16);
  a ^= c; a -= Rot(c, 4);
  b ^= a; b -= Rot(a, 14);
  c ^= b; c -= Rot(b, 24);
  return c;
}

uint32_t dxTextHash(std::u16string_view text) { return dxBufferHash(text.data(), text.size() * 2, 0); }
