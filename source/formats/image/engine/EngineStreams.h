// Streams the engine puts between a caller's stream and a codec.
#pragma once

#include "formats/common/Stream.h"

#include <algorithm>
#include <string>
#include <vector>

// A read-only stream over part of another one: size and position are its
// own, counted from the start of that part.
class TIEReadOnlyView : public TStream {
 public:
  int64_t Write(const void*, int64_t) override { throw EWriteError(); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_;
    if (base + offset < 0) throw EReadError();
    position_ = base + offset;
    return position_;
  }
  int64_t Size() override { return size_; }

 protected:
  explicit TIEReadOnlyView(int64_t size) : size_(size) {}
  int64_t size_;
  int64_t position_ = 0;
};

// A read-only view of length bytes of a base stream from start: the image
// that a stream header block announces. Positions count from start.
class TIEWindowStream : public TIEReadOnlyView {
 public:
  TIEWindowStream(TStream& base, int64_t start, int64_t length) : TIEReadOnlyView(length), base_(base), start_(start) {}

  int64_t Read(void* buffer, int64_t count) override {
    count = std::max<int64_t>(0, std::min(count, size_ - position_));
    if (count == 0) return 0;
    base_.SetPosition(start_ + position_);
    const int64_t n = base_.Read(buffer, count);
    position_ += n;
    return n;
  }

 private:
  TStream& base_;
  int64_t start_;
};

// TIEBufferedReadStream, the read-ahead wrapper, is the shared one.
#include "formats/image/streams/BufferedStream.h"

std::u16string IEToU16(const std::string& utf8);
std::string IEFromU16(const std::u16string& text);
