#include "components/imaging/IEPixelBuffer.h"

#include "formats/common/HugePages.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Blocks from this size on are mapped on their own, on huge pages where the
// system offers them, with their pages faulted in by one call instead of
// one fault per page at the decoder's first touch of it.  Huge pages make
// the first touch of a fresh block several times cheaper (fewer faults and
// TLB misses), which for a decoder writing a whole picture is a good part
// of its time.  Mapped memory comes zeroed.
constexpr size_t kMappedSize = size_t(8) << 20;

uint8_t* AllocateBytes(size_t size, bool zeroed) {
  if (size >= kMappedSize) return static_cast<uint8_t*>(ktv::MapHugePages(size, true));
  return static_cast<uint8_t*>(zeroed ? std::calloc(size, 1) : std::malloc(size));
}

void FreeBytes(uint8_t* data, size_t size) {
  if (data && size >= kMappedSize) ktv::UnmapHugePages(data, size);
  else std::free(data);
}

}  // namespace

TIEPixelBuffer::TIEPixelBuffer(const TIEPixelBuffer& other) {
  if (other.size_ == 0) return;
  data_ = AllocateBytes(other.size_, false);
  if (!data_) throw std::bad_alloc();
  std::memcpy(data_, other.data_, other.size_);
  size_ = other.size_;
}

TIEPixelBuffer::TIEPixelBuffer(TIEPixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

TIEPixelBuffer& TIEPixelBuffer::operator=(const TIEPixelBuffer& other) {
  if (this != &other) {
    TIEPixelBuffer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TIEPixelBuffer& TIEPixelBuffer::operator=(TIEPixelBuffer&& other) noexcept {
  if (this != &other) {
    FreeBytes(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

TIEPixelBuffer::~TIEPixelBuffer() { FreeBytes(data_, size_); }

bool TIEPixelBuffer::Allocate(size_t size) {
  Clear();
  if (size == 0) return true;
  data_ = AllocateBytes(size, true);
  if (!data_) return false;
  size_ = size;
  return true;
}

void TIEPixelBuffer::Clear() {
  FreeBytes(data_, size_);
  data_ = nullptr;
  size_ = 0;
}
