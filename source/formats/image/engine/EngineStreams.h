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

// A read-ahead view of a base stream from its current position: reads are
// served from a buffer of bufferSize bytes, positions count from where the
// base stream stood. Leaves the base stream where the last read ended.
class TIEBufferedReadStream : public TIEReadOnlyView {
 public:
  TIEBufferedReadStream(TStream& base, int64_t bufferSize)
      : TIEReadOnlyView(base.Size() - base.Position()), base_(base), origin_(base.Position()),
        buffer_(size_t(bufferSize)) {}
  ~TIEBufferedReadStream() override {
    try {
      base_.SetPosition(origin_ + position_);
    } catch (...) {
    }
  }

  int64_t Read(void* target, int64_t count) override {
    auto* out = static_cast<uint8_t*>(target);
    int64_t done = 0;
    while (done < count && position_ < size_) {
      if (position_ < bufferStart_ || position_ >= bufferStart_ + bufferFill_) {
        if (count - done >= int64_t(buffer_.size())) {  // large reads go straight through
          base_.SetPosition(origin_ + position_);
          const int64_t n = base_.Read(out + done, count - done);
          if (n <= 0) break;
          done += n;
          position_ += n;
          continue;
        }
        base_.SetPosition(origin_ + position_);
        bufferStart_ = position_;
        bufferFill_ = base_.Read(buffer_.data(), int64_t(buffer_.size()));
        if (bufferFill_ <= 0) {
          bufferFill_ = 0;
          break;
        }
      }
      const int64_t at = position_ - bufferStart_;
      const int64_t n = std::min(count - done, bufferFill_ - at);
      std::copy(buffer_.data() + at, buffer_.data() + at + n, out + done);
      done += n;
      position_ += n;
    }
    return done;
  }

 private:
  TStream& base_;
  int64_t origin_;
  std::vector<uint8_t> buffer_;
  int64_t bufferStart_ = 0, bufferFill_ = 0;
};

std::u16string IEToU16(const std::string& utf8);
std::string IEFromU16(const std::u16string& text);
