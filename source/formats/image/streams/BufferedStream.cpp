/*
 * Puts a memory block between small reads or writes and a wrapped stream, and adds helpers for
 * integers, padding and checked writes. The reader keeps a logical position beside an index into
 * its block; both advance together, and a refill seeks the wrapped stream to the logical position
 * first. The writer collects bytes until its block is full, so output is complete only after a
 * flush. Short writes are reported through flags rather than return values.
 */
#include "formats/image/streams/BufferedStream.h"

#include "components/imaging/IEException.h"

#include <algorithm>
#include <cstring>

TIEBufferedReadStream::TIEBufferedReadStream(TStream& input, int32_t bufferSize, bool relativePosition)
    : stream_(input) {
  int64_t here = input.Position();
  // With a relative stream created at 100, a buffered Seek to 20 from the beginning goes to 120
  // and returns 20.
  relativePosition_ = relativePosition ? here : 0;
  size_ = input.Size();
  position_ = here;
  AllocBufferSize(bufferSize);
  LoadData();
}

TIEBufferedReadStream::~TIEBufferedReadStream() {
  try {
    // Refills read ahead, so the wrapped stream may stand well past the last byte handed out.
    stream_.Seek(position_, TSeekOrigin::soBeginning);
  } catch (...) {
  }
}

// Drops the buffered bytes but keeps the logical position; with both counters at 0, the next Read
// refills from there.
void TIEBufferedReadStream::AllocBufferSize(int32_t size) {
  bufferSize_ = std::max<int32_t>(0, size);
  memory_.assign(size_t(bufferSize_), 0);
  positionBuf_ = 0;
  loaded_ = 0;
}

void TIEBufferedReadStream::LoadData() {
  if (bufferSize_ <= 0) return;
  stream_.Seek(position_, TSeekOrigin::soBeginning);
  // A position at or past the end gives 0, which leaves the buffer empty.
  int64_t want = std::clamp<int64_t>(size_ - position_, 0, bufferSize_);
  int64_t got = want > 0 ? stream_.Read(memory_.data(), want) : 0;
  loaded_ = int32_t(std::max<int64_t>(0, got));
  positionBuf_ = 0;
}

int64_t TIEBufferedReadStream::Read(void* buffer, int64_t count) {
  if (bufferSize_ <= 0) return stream_.Read(buffer, count);
  overPosition_ = false;
  // Clips to the size taken at creation: at 90 of 100, a request for 20 returns 10 and sets the
  // flag.
  if (count > size_ - position_) {
    overPosition_ = true;
    count = std::max<int64_t>(0, size_ - position_);
  }
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (total < count) {
    if (positionBuf_ >= loaded_) {
      LoadData();
      // Without this exit the loop would never end, as an empty refill adds nothing to the total.
      if (loaded_ == 0) break;  // the wrapped stream shrank
    }
    int64_t n = std::min<int64_t>(count - total, loaded_ - positionBuf_);
    std::memcpy(out + total, memory_.data() + positionBuf_, size_t(n));
    positionBuf_ += int32_t(n);
    position_ += n;
    total += n;
  }
  return total;
}

int64_t TIEBufferedReadStream::Write(const void*, int64_t) {
  throw EIEException("TIEBufferedReadStream cannot write!");
}

int64_t TIEBufferedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (bufferSize_ <= 0) return stream_.Seek(offset, origin);
  overPosition_ = false;
  int64_t target = position_;
  switch (origin) {
    case TSeekOrigin::soBeginning: target = relativePosition_ + offset; break;
    case TSeekOrigin::soCurrent: target = position_ + offset; break;
    // The sign is ignored: with size 100, both 10 and -10 lead to 90.
    case TSeekOrigin::soEnd: target = size_ - (offset < 0 ? -offset : offset); break;
  }
  if (target < 0) target = 0;
  if (target >= size_) {
    target = size_;
    overPosition_ = true;
  }
  // Index of the target within the loaded block. At position 1000 with index 200 the block starts
  // at 800, so target 850 gives 50 and needs no refill if more than 50 bytes are loaded.
  int64_t d = target - position_ + positionBuf_;
  if (d >= 0 && d < loaded_) {
    positionBuf_ = int32_t(d);
    position_ = target;
  } else {
    position_ = target;
    LoadData();
  }
  return position_ - relativePosition_;
}

TIEBufferedWriteStream::TIEBufferedWriteStream(TStream& output, int32_t bufferSize, std::atomic<bool>* aborting)
    : stream_(output), bufferSize_(std::max<int32_t>(0, bufferSize)), aborting_(aborting) {
  memory_.resize(size_t(bufferSize_));
}

TIEBufferedWriteStream::~TIEBufferedWriteStream() {
  try {
    // An exception must not leave a destructor, so a failed last flush shows only in the abort
    // flag, which must outlive this object.
    FlushData();
  } catch (...) {
    writeFailed_ = true;
    if (aborting_) aborting_->store(true);
  }
}

int64_t TIEBufferedWriteStream::Read(void*, int64_t) {
  throw EIEException("TIEBufferedWriteStream cannot read!");
}

int64_t TIEBufferedWriteStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (bufferSize_ <= 0) {
    int64_t n = stream_.Write(buffer, count);
    if (n != count) {
      writeFailed_ = true;
      if (aborting_) aborting_->store(true);
    }
    return count;
  }
  auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t n = std::min<int64_t>(bufferSize_ - bufferPos_, count - done);
    std::memcpy(memory_.data() + bufferPos_, in + done, size_t(n));
    bufferPos_ += int32_t(n);
    done += n;
    // Flushing at once when full leaves room for the next pass, so each copies at least one byte.
    // With size 8 and 6 held, 5 new bytes go in as 2, a flush, then 3.
    if (bufferPos_ == bufferSize_) FlushData();
  }
  return count;
}

void TIEBufferedWriteStream::FlushData() {
  if (bufferPos_ <= 0) return;
  int32_t n = bufferPos_;
  // Reset before writing, so that if the write throws, the destructor's flush does not send the
  // same bytes again.
  bufferPos_ = 0;
  if (stream_.Write(memory_.data(), n) != n) {
    writeFailed_ = true;
    if (aborting_) aborting_->store(true);
  }
}

int64_t TIEBufferedWriteStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Pending bytes belong at the old position and must go out before it moves.
  FlushData();
  return stream_.Seek(offset, origin);
}

namespace {
// Builds the value from its most significant byte, whatever the machine's order: bytes 12 34 (hex)
// give 0x1234 with swap and 0x3412 without. Bytes a short read does not deliver count as zero; the
// array limits the width to 8.
uint64_t ReadSwapped(TStream& stream, int bytes, bool swap) {
  uint8_t b[8] = {};
  stream.Read(b, bytes);
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    int at = swap ? i : bytes - 1 - i;
    v = (v << 8) | b[at];
  }
  return v;
}
}  // namespace

uint16_t IEStreamReadWord(TStream& stream, bool swap) { return uint16_t(ReadSwapped(stream, 2, swap)); }
uint32_t IEStreamReadDWord(TStream& stream, bool swap) { return uint32_t(ReadSwapped(stream, 4, swap)); }
int64_t IEStreamReadInt64(TStream& stream, bool swap) { return int64_t(ReadSwapped(stream, 8, swap)); }

int64_t IEStreamWordAlign(TStream& stream, bool& aborting) {
  int64_t pos = stream.Position();
  if (pos & 1) {
    uint8_t zero = 0;
    SafeStreamWrite(stream, aborting, &zero, 1);
    // Asked again rather than incremented, so a failed pad returns the real position.
    pos = stream.Position();
  }
  return pos;
}

void IEStreamWriteLn(TStream& stream, const std::string& line) {
  stream.Write(line.data(), int64_t(line.size()));
  stream.Write("\r\n", 2);
}

void IEStreamWriteByte(TStream& stream, uint8_t value) { stream.Write(&value, 1); }

// The flag is raised but never cleared, so a run of writes can share one and test it at the end.
void SafeStreamWrite(TStream& stream, bool& failed, const void* buffer, int64_t count) {
  if (count > 0 && stream.Write(buffer, count) < count) failed = true;
}

void IEStreamWrite(TStream& stream, TProgressRec& progress, const void* buffer, int64_t count) {
  if (count > 0 && stream.Write(buffer, count) < count) progress.Abort();
}
