// A block of bytes that is written once and then read, for the whole files
// and streams a load holds: a large block is mapped with its pages already
// present, so neither zeroing nor a page fault per page comes before the
// bytes are copied in.
#pragma once

#include "formats/common/Stream.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

// A read-only stream over a block it owns.
class TdxByteBlockStream : public TStream {
 public:
  explicit TdxByteBlockStream(TdxByteBlock block) : block_(std::move(block)) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return int64_t(block_.Size()); }
  void SetSize(int64_t size) override;
  std::span<const uint8_t> Bytes() const { return block_.Bytes(); }

 private:
  TdxByteBlock block_;
  int64_t position_ = 0;
};
