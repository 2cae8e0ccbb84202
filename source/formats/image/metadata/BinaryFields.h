// Reals and UTF-16 texts in the image pack's own streams (the parameter
// stream, the layers file): little-endian IEEE doubles, and a 32-bit count
// of UTF-16 units before the units. A count that is negative or larger than
// the bytes left raises EEndOfData.
#pragma once

#include <cstring>
#include <string>

#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"

inline void IEPutReal(ByteWriter& w, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  w.U64LE(bits);
}

inline double IEGetReal(ByteReader& r) {
  const uint64_t bits = r.U64LE();
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

inline void IEPutWide(ByteWriter& w, const std::u16string& text) {
  w.U32LE(uint32_t(text.size()));
  for (char16_t c : text) w.U16LE(uint16_t(c));
}

inline std::u16string IEGetWide(ByteReader& r) {
  const int32_t n = r.I32LE();
  if (n < 0 || !r.Has(size_t(n) * 2)) throw EEndOfData();
  std::u16string text(size_t(n), u'\0');
  for (auto& c : text) c = char16_t(r.U16LE());
  return text;
}
