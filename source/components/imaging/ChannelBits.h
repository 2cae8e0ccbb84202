// Widening a colour channel of fewer than 8 bits to a byte.
#pragma once

#include <cstdint>

// The bits value (low bits of v, 1 to 8 of them) repeated from the top of
// the byte down, so that 0 stays 0 and the largest value becomes 255:
// 5-bit 31 is 255, 5-bit 16 is 132, 3-bit 5 is 182. Bits outside 1..8 give 0.
constexpr uint8_t WidenChannel(uint32_t v, int bits) {
  if (bits < 1 || bits > 8) return 0;
  v &= (1u << bits) - 1;
  uint32_t out = v << (8 - bits);
  for (int filled = bits; filled < 8; filled += bits) out |= (v << (8 - bits)) >> filled;
  return uint8_t(out);
}
