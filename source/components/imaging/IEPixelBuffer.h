// A zero-filled block of bytes for bitmap pixels. Memory comes from calloc,
// or for a large block from a mapping of its own on huge pages, faulted in at once, so a
// fresh large block costs no fill pass of its own: the system hands out
// zeroed pages.
#pragma once

#include <cstddef>
#include <cstdint>

class TIEPixelBuffer {
 public:
  TIEPixelBuffer() = default;
  TIEPixelBuffer(const TIEPixelBuffer& other);
  TIEPixelBuffer(TIEPixelBuffer&& other) noexcept;
  TIEPixelBuffer& operator=(const TIEPixelBuffer& other);
  TIEPixelBuffer& operator=(TIEPixelBuffer&& other) noexcept;
  ~TIEPixelBuffer();

  // Replaces the contents with size zero bytes; false (and empty) when
  // memory fails.
  bool Allocate(size_t size);
  void Clear();

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};
