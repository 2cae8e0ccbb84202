// A block of bytes that is written once and then read, for a whole file a
// reader needs at once: a large block is mapped with its pages already
// present, so neither zeroing nor a page fault per page comes before the
// bytes are copied in.  And the read-only stream over a file that loads read
// through a window of its bytes instead of a copy of all of them.
#pragma once

#include "formats/common/Stream.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class TdxByteBlock {
 public:
  TdxByteBlock() = default;
  explicit TdxByteBlock(size_t size);  // the bytes are not set
  ~TdxByteBlock();
  TdxByteBlock(TdxByteBlock&& other) noexcept;
  TdxByteBlock& operator=(TdxByteBlock&& other) noexcept;
  TdxByteBlock(const TdxByteBlock&) = delete;
  TdxByteBlock& operator=(const TdxByteBlock&) = delete;

  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  std::span<const uint8_t> Bytes() const { return {data_, size_}; }
  // Every byte of the stream from position 0 (the limit of ReadAll holds).
  static TdxByteBlock ReadAll(TStream& stream);

 private:
  void Free();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

// A read-only stream over a file through a window of its bytes: reads near
// the last come from the window, large ones straight from the file.  The
// size is the file's at opening; a file cut short later reads short.
class TdxFileWindowStream : public TStream {
 public:
  explicit TdxFileWindowStream(const std::string& fileName);
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  void SetSize(int64_t size) override;

 private:
  TFileStream file_;
  int64_t size_;
  std::vector<uint8_t> window_;
  int64_t windowAt_ = 0;  // the file offset of the window's first byte
  int64_t held_ = 0;  // the bytes the window holds
  int64_t position_ = 0;
};
