#include "components/imaging/IEPixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

uint8_t* AllocateBytes(size_t size, bool zeroed) {
  return static_cast<uint8_t*>(zeroed ? std::calloc(size, 1) : std::malloc(size));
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
