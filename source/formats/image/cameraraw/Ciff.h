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

  // Values at an offset of a record in the file's byte order; a read past
  // the record's end raises EEndOfData.
  uint16_t U16(const TCiffRecord& r, size_t at) const { return uint16_t(Value(r.data, r.size, at, 2)); }
  uint32_t U32(const TCiffRecord& r, size_t at) const { return Value(r.data, r.size, at, 4); }

 private:
  uint32_t Value(const uint8_t* data, size_t size, size_t at, int bytes) const;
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
