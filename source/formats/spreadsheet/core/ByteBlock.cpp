/*
 * Holds whole files in owned memory and reads files piecemeal through a small cached window.
 * ReadAll sizes a block from the stream, rewinds and fills it; moving a block hands over its
 * memory and leaves the source empty. The window stream keeps its own position and moves the
 * underlying file only when the window cannot serve a read.
 */
#include "formats/spreadsheet/core/ByteBlock.h"

#include "formats/common/Limits.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {
constexpr size_t kMapFrom = size_t(1) << 20;  // smaller blocks come from the heap
constexpr int64_t kFileWindow = int64_t(1) << 16;
}

TdxByteBlock::TdxByteBlock(size_t size) : size_(size) {
  if (size == 0) return;
  if (size >= kMapFrom) {
    // A failed mapping is not an error: mapped_ stays false and the block comes from the heap
    // below.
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
  // munmap needs the original size_, so the fields are reset only after the release.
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

TdxFileWindowStream::TdxFileWindowStream(const std::string& fileName)
    : file_(fileName, TFileStream::Mode::Read), size_(file_.Size()) {}

// With bytes 0 to 65535 held, 1000 bytes at 65000 take 536 from the window, then refill it at
// 65536 for the other 464.
int64_t TdxFileWindowStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  // A position past the end makes count negative, so the loop is skipped and 0 returned.
  count = std::min(count, size_ - position_);
  int64_t done = 0;
  while (done < count) {
    if (position_ >= windowAt_ && position_ < windowAt_ + held_) {
      const int64_t n = std::min(count - done, windowAt_ + held_ - position_);
      std::memcpy(out + done, window_.data() + (position_ - windowAt_), size_t(n));
      done += n;
      position_ += n;
      continue;
    }
    file_.SetPosition(position_);
    // A large remainder bypasses the window, whose old bytes stay valid for their own offsets.
    if (count - done >= kFileWindow) {
      const int64_t n = file_.Read(out + done, count - done);
      if (n <= 0) break;
      done += n;
      position_ += n;
      continue;
    }
    window_.resize(size_t(kFileWindow));
    windowAt_ = position_;
    held_ = std::max<int64_t>(file_.Read(window_.data(), kFileWindow), 0);
    if (held_ == 0) break;
  }
  return done;
}

int64_t TdxFileWindowStream::Write(const void*, int64_t) { throw EWriteError(); }

void TdxFileWindowStream::SetSize(int64_t) { throw EWriteError(); }

int64_t TdxFileWindowStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_;
  position_ = std::max<int64_t>(0, base + offset);
  return position_;
}
