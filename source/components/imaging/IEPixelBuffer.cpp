#include "components/imaging/IEPixelBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Blocks from this size on are mapped on their own, aligned to and advised
// for huge pages: the decoder's first touch of each page then faults once per
// 2 MB instead of once per 4 KB.  Mapped memory comes zeroed.
constexpr size_t kMappedSize = size_t(8) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

uint8_t* MapBytes(size_t size) {
  const size_t span = size + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  const long page = sysconf(_SC_PAGESIZE);
  const size_t kept = (size + size_t(page) - 1) & ~size_t(page - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + span;
  if (end > aligned + kept) munmap(reinterpret_cast<void*>(aligned + kept), end - (aligned + kept));
  madvise(reinterpret_cast<void*>(aligned), kept, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(aligned);
}

uint8_t* AllocateBytes(size_t size, bool zeroed) {
  if (size >= kMappedSize) return MapBytes(size);
  return static_cast<uint8_t*>(zeroed ? std::calloc(size, 1) : std::malloc(size));
}

void FreeBytes(uint8_t* data, size_t size) {
  if (data && size >= kMappedSize) munmap(data, size);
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
