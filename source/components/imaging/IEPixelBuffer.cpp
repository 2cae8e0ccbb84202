#include "components/imaging/IEPixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Blocks from this size on get transparent huge pages where the system
// offers them on request: one fault per 2 MB instead of one per 4 KB.
constexpr size_t kHugePageRequestBytes = size_t(8) << 20;

uint8_t* AllocateBytes(size_t size, bool zeroed) {
  void* p = zeroed ? std::calloc(size, 1) : std::malloc(size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (p && size >= kHugePageRequestBytes) {
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
    // Only a hint; the block works the same when it is refused.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#endif
  return static_cast<uint8_t*>(p);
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
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

TIEPixelBuffer::~TIEPixelBuffer() { std::free(data_); }

bool TIEPixelBuffer::Allocate(size_t size) {
  Clear();
  if (size == 0) return true;
  data_ = AllocateBytes(size, true);
  if (!data_) return false;
  size_ = size;
  return true;
}

void TIEPixelBuffer::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}
