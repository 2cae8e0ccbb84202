#include "components/imaging/IEPixelBuffer.h"

#include <sys/mman.h>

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
constexpr size_t kHugePage = size_t(2) << 20;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

size_t MappedLength(size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }

// A mapping of MappedLength(size) bytes that starts on a huge-page boundary:
// a larger one is made and its ends cut off.
uint8_t* MapBytes(size_t size) {
  const size_t length = MappedLength(size);
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (begin + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > begin) munmap(raw, aligned - begin);
  const size_t tail = begin + length + kHugePage - (aligned + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* data = reinterpret_cast<void*>(aligned);
  madvise(data, length, MADV_HUGEPAGE);
  // Older systems lack the populating advice: the pages then fault in as
  // they are first written.
  madvise(data, length, MADV_POPULATE_WRITE);
  return static_cast<uint8_t*>(data);
}

uint8_t* AllocateBytes(size_t size, bool zeroed) {
  if (size >= kMappedSize) return MapBytes(size);
  return static_cast<uint8_t*>(zeroed ? std::calloc(size, 1) : std::malloc(size));
}

void FreeBytes(uint8_t* data, size_t size) {
  if (data && size >= kMappedSize) munmap(data, MappedLength(size));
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
