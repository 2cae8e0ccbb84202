// The frame decoders on any bytes: the first byte picks lossless JPEG (one
// or three components, 8 or 16 bits) or an RLE segment, the next two give
// the width and height.
#include <cstdint>
#include <vector>

#include "formats/image/dicom/Dicom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int mode = data[0] % 5;
  const int32_t w = data[1] + 1, h = data[2] + 1;
  data += 3;
  size -= 3;
  if (mode == 4) {
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    size_t produced = 0;
    const size_t used = DecodeRleSegment(data, size, out.data(), out.size(), produced);
    if (used > size || produced > out.size()) __builtin_trap();
    return 0;
  }
  const int components = mode & 1 ? 3 : 1;
  const bool wide = mode & 2;
  if (wide && components == 3) return 0;
  std::vector<uint16_t> out16(wide ? size_t(w) * size_t(h) : 0);
  std::vector<uint8_t> out8(wide ? 0 : size_t(w) * size_t(h) * size_t(components));
  DecodeLosslessJpeg(data, size, w, h, components, wide ? out16.data() : nullptr, wide ? nullptr : out8.data(),
                     nullptr);
  return 0;
}
