// A read-only view of `length` bytes of a base stream from `start`: size
// and position are its own, counted from `start`.  A read moves the base.
#pragma once

#include "formats/common/Stream.h"

#include <algorithm>

class TWindowStream : public TStream {
 public:
  TWindowStream(TStream& base, int64_t start, int64_t length) : base_(base), start_(start), size_(length) {}

  int64_t Read(void* buffer, int64_t count) override {
    count = std::max<int64_t>(0, std::min(count, size_ - position_));
    if (count == 0) return 0;
    base_.SetPosition(start_ + position_);
    const int64_t n = base_.Read(buffer, count);
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError(); }
  // A position before the start raises EReadError.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t from = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_;
    if (from + offset < 0) throw EReadError();
    position_ = from + offset;
    return position_;
  }
  int64_t Size() override { return size_; }

  TStream& Base() const { return base_; }
  int64_t Start() const { return start_; }

 private:
  TStream& base_;
  int64_t start_;
  int64_t size_;
  int64_t position_ = 0;
};
