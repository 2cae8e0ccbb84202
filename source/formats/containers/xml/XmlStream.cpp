/*
 * Gives the XML layer byte streams over a string in memory and over a C stdio file, behind one
 * abstract interface. The base class builds Size and WriteBuffer from the virtual Seek and Write,
 * so a new stream type gets both without further code. Both stream types keep one position that
 * reading and writing share.
 */
#include "formats/containers/xml/XmlStream.h"

#include <cstring>

#include "formats/containers/xml/XmlErrors.h"

namespace ktv {

int64_t TStream::Size() {
  // The position is noted first and restored afterwards, because measuring moves it to the end.
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
  if (Write(buffer, count) != count) throw EdxException(u"Stream write error");
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (pos_ >= data_.size()) return 0;
  size_t n = std::min(count, data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  // A position past the end is allowed by Seek; the gap is filled with zero bytes here. Then bytes
  // under the position are overwritten and the rest appended: "XYZ" at position 3 of "abcd" gives
  // "abcXYZ".
  if (pos_ > data_.size()) data_.resize(pos_);
  size_t overlap = std::min(count, data_.size() - pos_);
  std::memcpy(data_.data() + pos_, buffer, overlap);
  data_.append(static_cast<const char*>(buffer) + overlap, count - overlap);
  pos_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(pos_)
                                                     : static_cast<int64_t>(data_.size());
  int64_t target = base + offset;
  pos_ = target < 0 ? 0 : static_cast<size_t>(target);
  return static_cast<int64_t>(pos_);
}

TFileStream::TFileStream(const std::string& fileName, Mode mode) : fileName_(fileName) {
  file_ = std::fopen(fileName.c_str(), mode == Mode::Read ? "rb" : "wb");
  if (!file_) throw EdxException(Utf8ToUtf16("Cannot open file \"" + fileName + "\". " + std::strerror(errno)));
}

TFileStream::~TFileStream() {
  if (file_) std::fclose(file_);
}

void TFileStream::Flush() {
  if (std::fflush(file_) != 0 || std::ferror(file_)) throw EdxException(u"Stream write error");
}

size_t TFileStream::Read(void* buffer, size_t count) { return std::fread(buffer, 1, count, file_); }
size_t TFileStream::Write(const void* buffer, size_t count) { return std::fwrite(buffer, 1, count, file_); }

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  // A plain position query skips the seek and just asks ftello.
  if (offset != 0 || origin != TSeekOrigin::soCurrent) fseeko(file_, offset, whence);
  return ftello(file_);
}

}  // namespace ktv
