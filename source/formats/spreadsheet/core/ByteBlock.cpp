#include "formats/spreadsheet/core/ByteBlock.h"

#include "formats/common/Limits.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {
constexpr size_t kMapFrom = size_t(1) << 20;  // smaller blocks come from the heap
}

TdxByteBlock::TdxByteBlock(size_t size) : size_(size) {
  if (size == 0) return;
  if (size >= kMapFrom) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p != MAP_FAILED) {
      data_ = static_cast<uint8_t*>(p);
      mapped_ = true;
      return;
    }
  }
  data_ = new uint8_t[size];
}

TdxByteBlock::~TdxByteBlock() { Free(); }

void TdxByteBlock::Free() {
  if (mapped_) munmap(data_, size_);
  else delete[] data_;
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

TdxByteBlock::TdxByteBlock(TdxByteBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), mapped_(std::exchange(other.mapped_, false)) {}

TdxByteBlock& TdxByteBlock::operator=(TdxByteBlock&& other) noexcept {
  if (this != &other) {
    Free();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

TdxByteBlock TdxByteBlock::ReadAll(TStream& stream) {
  const int64_t size = stream.Size();
  if (size > limits::kMaxInMemoryBytes) throw EFormatError("Stream too large");
  TdxByteBlock block(size_t(std::max<int64_t>(size, 0)));
  stream.SetPosition(0);
  if (size > 0) stream.ReadBuffer(block.Data(), size);
  return block;
}

int64_t TdxByteBlockStream::Read(void* buffer, int64_t count) {
  const int64_t size = Size();
  if (count <= 0 || position_ >= size) return 0;
  const int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, block_.Data() + position_, size_t(n));
  position_ += n;
  return n;
}

int64_t TdxByteBlockStream::Write(const void*, int64_t) { throw EWriteError(); }

void TdxByteBlockStream::SetSize(int64_t) { throw EWriteError(); }

int64_t TdxByteBlockStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : Size();
  position_ = std::max<int64_t>(0, base + offset);
  return position_;
}
