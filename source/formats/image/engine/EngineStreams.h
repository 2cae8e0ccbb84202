// Streams the engine puts between a caller's stream and a codec.
#pragma once

#include "formats/common/Stream.h"

#include <algorithm>
#include <string>
#include <vector>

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

// A read-ahead view of a base stream from its current position: reads are
// served from a buffer of bufferSize bytes, positions count from where the
// base stream stood. Leaves the base stream where the last read ended.
class TIEBufferedReadStream : public TStream {
 public:
  TIEBufferedReadStream(TStream& base, int64_t bufferSize)
      : base_(base), origin_(base.Position()), size_(base.Size() - origin_), buffer_(size_t(bufferSize)) {}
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
  int64_t Write(const void*, int64_t) override { throw EWriteError(); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_;
    if (base + offset < 0) throw EReadError();
    position_ = base + offset;
    return position_;
  }
  int64_t Size() override { return size_; }

 private:
  TStream& base_;
  int64_t origin_, size_;
  std::vector<uint8_t> buffer_;
  int64_t bufferStart_ = 0, bufferFill_ = 0;
  int64_t position_ = 0;
};

std::u16string IEToU16(const std::string& utf8);
std::string IEFromU16(const std::u16string& text);
