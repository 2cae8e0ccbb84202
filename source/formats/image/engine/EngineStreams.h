// Streams the engine puts between a caller's stream and a codec.
#pragma once

#include "formats/common/Stream.h"

#include <algorithm>
#include <string>

// A read-only view of length bytes of a base stream from start: the image
// that a stream header block announces. Positions count from start.
class TIEWindowStream : public TStream {
 public:
  TIEWindowStream(TStream& base, int64_t start, int64_t length) : base_(base), start_(start), length_(length) {}

  int64_t Read(void* buffer, int64_t count) override {
    count = std::max<int64_t>(0, std::min(count, length_ - position_));
    if (count == 0) return 0;
    base_.SetPosition(start_ + position_);
    const int64_t n = base_.Read(buffer, count);
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError(); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : length_;
    if (base + offset < 0) throw EReadError();
    position_ = base + offset;
    return position_;
  }
  int64_t Size() override { return length_; }

 private:
  TStream& base_;
  int64_t start_, length_;
  int64_t position_ = 0;
};

std::u16string IEToU16(const std::string& utf8);
std::string IEFromU16(const std::u16string& text);
