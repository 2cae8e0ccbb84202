/*
 * Provides the whole-buffer operations shared by the streams, and the streams over memory and over
 * a file descriptor. TStream builds them on the virtual Read, Write and Seek, and turns a short
 * count into an exception. TMemoryStream keeps its own position beside a vector, while TFileStream
 * leaves the position to the system.
 */
#include "formats/common/Stream.h"

#include "formats/common/Limits.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Finds the size by seeking to the end, then returns to the old position.
int64_t TStream::Size() {
  int64_t here = Position();
  int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return end;
}

void TStream::SetSize(int64_t) { throw ENotSupportedException("SetSize"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A count of zero or less does nothing. On a short read, part of the buffer may already be
  // filled.
  if (count > 0 && Read(buffer, count) != count) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError(WriteFailure());
}

// A count of 0 means the whole source from its start; a positive count copies from the source's
// current position. Pieces hold at most 1 MiB, so 2.5 MiB goes in three. If the source ends early
// this raises, with the earlier pieces already written.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
  int64_t done = 0;
  while (done < count) {
    int64_t n = std::min<int64_t>(count - done, static_cast<int64_t>(buffer.size()));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    done += n;
  }
  return done;
}

std::vector<uint8_t> TStream::ReadAll() {
  int64_t size = Size();
  // Checked before the allocation, so an oversized stream reserves nothing.
  if (size > limits::kMaxInMemoryBytes) throw EFormatError("Stream too large");
  std::vector<uint8_t> out(static_cast<size_t>(size));
  SetPosition(0);
  ReadBuffer(out.data(), size);
  return out;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  int64_t size = Size();
  // Seek may leave the position past the end; nothing is read there.
  if (count <= 0 || position_ >= size) return 0;
  int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end = position_ + count;
  if (end > limits::kMaxInMemoryBytes) throw EWriteError();
  // Doubling keeps many small writes from copying the data each time: a full capacity of 100 grows
  // to 200 for one more byte.
  if (static_cast<size_t>(end) > data_.capacity())
    data_.reserve(std::max<size_t>(static_cast<size_t>(end), data_.capacity() * 2));
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (position_ == Size()) {
    // Appending: no zero fill before the copy.
    data_.insert(data_.end(), bytes, bytes + count);
  } else {
    // Growing fills a gap left by Seek with zeros: size 10, position 15 and 5 bytes give size 20,
    // with bytes 10 to 14 zero.
    if (end > Size()) data_.resize(static_cast<size_t>(end));
    std::memcpy(data_.data() + position_, bytes, static_cast<size_t>(count));
  }
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : Size();
  // A position below 0 becomes 0 without an error. One past the end is kept, and the data grows
  // only at the next write.
  position_ = std::max<int64_t>(0, base + offset);
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0 || size > limits::kMaxInMemoryBytes) throw EWriteError();
  data_.resize(static_cast<size_t>(size));
  // Shrinking pulls the position back to the new end.
  if (position_ > size) position_ = size;
}

void TMemoryStream::SetCapacity(int64_t capacity) {
  // Only a hint: a capacity out of range is ignored, and Write applies the limit itself.
  if (capacity > 0 && capacity <= limits::kMaxInMemoryBytes) data_.reserve(static_cast<size_t>(capacity));
}

TFileStream::TFileStream(const std::string& path, Mode mode) : path_(path) {
  // The remaining mode creates the file, or empties one that exists.
  int flags = mode == Mode::Read ? O_RDONLY : mode == Mode::ReadWrite ? O_RDWR : O_RDWR | O_CREAT | O_TRUNC;
  fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd_ < 0) throw EFormatError("Cannot open file \"" + path + "\"");
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    // The reason is not kept; callers see only the short count.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, offset, whence);
  if (r < 0) throw EReadError();
  return r;
}

int64_t TFileStream::Size() {
  struct stat st {};
  // Asks the system directly, so unlike the base version it does not move the position.
  if (::fstat(fd_, &st) != 0) throw EReadError();
  return st.st_size;
}

void TFileStream::SetSize(int64_t size) {
  // Leaves the position where it was, even past a new, shorter end.
  if (::ftruncate(fd_, size) != 0) throw EWriteError();
}
