/*
 * Converts bitmap headers, palettes and pixel values between their little-endian file bytes and
 * the structures the codecs work with. Parsing fills a TBMPInfoHeader or a colour table, and the
 * append functions write the same layouts to the end of a byte vector. TIndexColours and
 * TBitFieldChannel are prepared once from a palette or a mask and then applied to many pixels.
 */
#include "formats/image/bmp/BMPFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/common/ByteReader.h"

namespace bmpformat {

void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

bool HasIndexAbove(const TIEBitmap& bmp, uint8_t limit) {
  for (int32_t y = 0; y < bmp.Height(); ++y) {
    const uint8_t* row = bmp.GetScanLine(y);
    for (int32_t x = 0; x < bmp.Width(); ++x)
      if (row[x] > limit) return true;
  }
  return false;
}

// 2835 pixels per metre give 72.009, so 72 dpi. Values from 1 to 19 round to 0 and also return the
// fallback.
int32_t DpiFromPixelsPerMetre(int32_t pixelsPerMetre, int32_t fallback) {
  if (pixelsPerMetre <= 0) return fallback;
  const int32_t dpi = int32_t(std::nearbyint(double(pixelsPerMetre) / 100.0 * 2.54));
  return dpi > 0 ? dpi : fallback;
}

// The header's field holds what an int32 can; a larger resolution (read
// from another file's field of the largest value) is written as the largest.
int32_t PixelsPerMetreFromDpi(int32_t dpi) {
  const double perMetre = std::nearbyint(double(dpi) / 2.54 * 100.0);
  return int32_t(std::clamp(perMetre, double(INT32_MIN), double(INT32_MAX)));
}

int BitsForColours(int count) {
  int bits = 0;
  while (bits < 31 && (int64_t(1) << bits) < count) ++bits;
  return bits;
}

TBMPInfoHeader ParseInfoHeader(const uint8_t* bytes, size_t count) {
  // 56 bytes are the 40 of the header plus four masks. Zero filling covers a short input; with a
  // longer one, Masks takes whatever follows the first 40 bytes, so the caller must decide whether
  // they are masks.
  uint8_t b[56] = {};
  std::memcpy(b, bytes, count < sizeof b ? count : sizeof b);
  TBMPInfoHeader h;
  ByteReader r(b, sizeof b);
  h.Size = r.U32LE();
  h.Width = r.I32LE();
  h.Height = r.I32LE();
  h.Planes = r.U16LE();
  h.BitCount = r.U16LE();
  h.Compression = r.U32LE();
  h.SizeImage = r.U32LE();
  h.XPelsPerMeter = r.I32LE();
  h.YPelsPerMeter = r.I32LE();
  h.ClrUsed = r.U32LE();
  h.ClrImportant = r.U32LE();
  for (uint32_t& mask : h.Masks) mask = r.U32LE();
  return h;
}

// The field order must match ParseInfoHeader. Masks are not written, even when Size announces a
// larger header.
void AppendInfoHeader(std::vector<uint8_t>& out, const TBMPInfoHeader& h) {
  PutU32(out, h.Size);
  PutU32(out, uint32_t(h.Width));
  PutU32(out, uint32_t(h.Height));
  PutU16(out, h.Planes);
  PutU16(out, h.BitCount);
  PutU32(out, h.Compression);
  PutU32(out, h.SizeImage);
  PutU32(out, uint32_t(h.XPelsPerMeter));
  PutU32(out, uint32_t(h.YPelsPerMeter));
  PutU32(out, h.ClrUsed);
  PutU32(out, h.ClrImportant);
}

// The caller must supply count times entrySize readable bytes; nothing is checked here.
std::vector<TRGB> ParsePalette(const uint8_t* bytes, size_t count, size_t entrySize) {
  std::vector<TRGB> table(count);
  for (size_t i = 0; i < count; ++i, bytes += entrySize) table[i] = TRGB{bytes[0], bytes[1], bytes[2]};
  return table;
}

void AppendPalette(std::vector<uint8_t>& out, const TRGB* colours, size_t count, size_t entrySize) {
  for (size_t i = 0; i < count; ++i) {
    out.push_back(colours[i].b);
    out.push_back(colours[i].g);
    out.push_back(colours[i].r);
    if (entrySize == 4) out.push_back(0);
  }
}

// Filling all 256 entries lets Expand use any byte as an index without a range check.
TIndexColours::TIndexColours(const std::vector<TRGB>& table) {
  const TRGB fallback = table.empty() ? TRGB{} : table[0];
  for (size_t i = 0; i < 256; ++i) {
    Colour[i] = i < table.size() ? table[i] : fallback;
    Packed[i] = uint32_t(Colour[i].b) | uint32_t(Colour[i].g) << 8 | uint32_t(Colour[i].r) << 16;
  }
}

void TIndexColours::Expand(const uint8_t* indexes, size_t n, TRGB* out) const {
  if (n == 0) return;
  // Four bytes a pixel, the fourth overwritten by the next one.
  uint8_t* p = reinterpret_cast<uint8_t*>(out);
  // The last pixel is left out because its fourth byte would land beyond out. With n = 3 the
  // copies touch bytes 0 to 6, and the final assignment writes 6 to 8.
  for (size_t i = 0; i + 1 < n; ++i) std::memcpy(p + 3 * i, &Packed[indexes[i]], 4);
  out[n - 1] = Colour[indexes[n - 1]];
}

TBitFieldChannel::TBitFieldChannel(uint32_t mask) : Mask(mask) {
  // Without this return the search for the lowest set bit would never end. Mask 0x7E0 gives Shift
  // 5 and Bits 6.
  if (mask == 0) return;
  while (!(mask >> Shift & 1)) ++Shift;
  while (Shift + Bits < 32 && (mask >> (Shift + Bits) & 1)) ++Bits;
}

}  // namespace bmpformat
