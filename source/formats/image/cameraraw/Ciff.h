// The Canon CRW container: a header ("II" or "MM", its length, "HEAPCCDR")
// and nested heaps, each ending with the offset of its table of records.
// The walk checks every table, record and sub-heap against the heap that
// holds it and stops nesting at limits::kMaxCiffHeapDepth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "formats/image/metadata/IOParams.h"

namespace cameraraw {

struct TCiffRecord {
  uint16_t id = 0;  // tag bits 0..13
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

class TCiffContainer {
 public:
  // False when the bytes do not start with a CRW header.
  bool Open(const uint8_t* data, size_t size);
  bool LittleEndian() const { return little_; }
  // Every record of every heap, depth first, in file order.
  void Walk(const std::function<void(const TCiffRecord&)>& visit) const;

  uint16_t U16(const uint8_t* p) const { return little_ ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
  uint32_t U32(const uint8_t* p) const {
    return little_ ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                   : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  }

 private:
  void WalkHeap(size_t start, size_t length, int depth, const std::function<void(const TCiffRecord&)>& visit) const;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0, root_ = 0;
  bool little_ = true;
};

// The EXIF fields, EXIF thumbnail and maker note of a CRW file held in
// memory; nothing changes when it is not one.
void CiffToExif(const uint8_t* data, size_t size, TIOParams& params);
// The largest embedded JPEG decoded into the bitmap; false when none.
bool CiffLargestJpeg(const uint8_t* data, size_t size, TIEBitmap& bitmap);

}  // namespace cameraraw
