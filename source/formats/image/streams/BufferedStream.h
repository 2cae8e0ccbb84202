// Buffered wrappers around a TStream for codecs that read and write in very
// small pieces, and the small stream helpers of the TIFF code.
#pragma once

#include "formats/common/Stream.h"
#include "formats/image/metadata/ProgressRec.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Reads through a fixed buffer. Positions are absolute positions of the
// wrapped stream, shown relative to the position at creation when
// relativePosition is set. The size is taken once at creation. On
// destruction the wrapped stream is left at the logical position.
class TIEBufferedReadStream : public TStream {
 public:
  TIEBufferedReadStream(TStream& input, int32_t bufferSize, bool relativePosition = false);
  ~TIEBufferedReadStream() override;
  TIEBufferedReadStream(const TIEBufferedReadStream&) = delete;
  TIEBufferedReadStream& operator=(const TIEBufferedReadStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  // Raises EIEException "TIEBufferedReadStream cannot write!".
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  void AllocBufferSize(int32_t size);
  void LoadData();
  // Set when the last Read or Seek ran into the end of the data.
  bool OverPosition() const { return overPosition_; }

  // One byte, or -1 at the end of the data.
  int ReadByte() {
    if (bufferSize_ > 0 && position_ < size_ && positionBuf_ < loaded_) {
      overPosition_ = false;
      ++position_;
      return memory_[size_t(positionBuf_++)];
    }
    uint8_t b;
    return Read(&b, 1) == 1 ? b : -1;
  }

 private:
  TStream& stream_;
  int32_t bufferSize_ = 0;
  std::vector<uint8_t> memory_;
  int64_t position_ = 0;
  int32_t positionBuf_ = 0;
  int32_t loaded_ = 0;
  int64_t size_ = 0;
  int64_t relativePosition_ = 0;
  bool overPosition_ = false;
};

// Writes through a fixed buffer; flushes when full, on Seek and on
// destruction. A size of 0 or less writes straight through. A short write
// of the wrapped stream sets the attached abort flag, when there is one.
class TIEBufferedWriteStream : public TStream {
 public:
  TIEBufferedWriteStream(TStream& output, int32_t bufferSize, std::atomic<bool>* aborting = nullptr);
  ~TIEBufferedWriteStream() override;
  TIEBufferedWriteStream(const TIEBufferedWriteStream&) = delete;
  TIEBufferedWriteStream& operator=(const TIEBufferedWriteStream&) = delete;

  // Raises EIEException "TIEBufferedWriteStream cannot read!".
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void FlushData();
  // True once the wrapped stream took fewer bytes than given.
  bool WriteFailed() const { return writeFailed_; }

 private:
  TStream& stream_;
  std::vector<uint8_t> memory_;
  int32_t bufferSize_ = 0;
  int32_t bufferPos_ = 0;
  std::atomic<bool>* aborting_ = nullptr;
  bool writeFailed_ = false;
};

uint16_t IEStreamReadWord(TStream& stream, bool swap);
uint32_t IEStreamReadDWord(TStream& stream, bool swap);
int64_t IEStreamReadInt64(TStream& stream, bool swap);
// Pads an odd position with one zero byte; a short write sets aborting.
int64_t IEStreamWordAlign(TStream& stream, bool& aborting);
void IEStreamWriteLn(TStream& stream, const std::string& line);
void IEStreamWriteByte(TStream& stream, uint8_t value);
// Writes the bytes and sets failed when the stream took fewer.
void SafeStreamWrite(TStream& stream, bool& failed, const void* buffer, int64_t count);
// The codecs' write: a short write sets the abort flag and writing goes on.
void IEStreamWrite(TStream& stream, TProgressRec& progress, const void* buffer, int64_t count);
