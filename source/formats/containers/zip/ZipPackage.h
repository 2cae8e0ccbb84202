// ZIP packages: the reader and writer under DOCX, XLSX and ODS (one disk, no
// ZIP64, stored and deflate entries, 8-bit names), the compressing stream a
// part writer streams into, raw-deflate inflation and the part-path helpers.
#pragma once

#include "formats/common/Errors.h"
#include "formats/common/Stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Damaged archive: missing end record, bad signatures, sizes that disagree,
// inflate failures (empty message) and CRC mismatches ("<name> is corrupted.").
class EdxPackedStreamReader : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

class EdxZIPUnsupportedCompressionMethod : public EFormatError {
 public:
  EdxZIPUnsupportedCompressionMethod() : EFormatError("") {}
};

struct TdxZIPFileEntry {
  uint32_t Sign = 0x04034B50;
  uint16_t VersionToExtract = 20;
  uint16_t Flag = 0;
  uint16_t Method = 0;
  int32_t DateTime = 0;
  int32_t CRC32 = 0;
  uint32_t PackedSize = 0;
  uint32_t OriginalSize = 0;
  uint16_t NameLength = 0;
  uint16_t ExtraLength = 0;
  bool IsDirectory = false;
  std::string Name;
  uint32_t RelativeOffset = 0;
};

class TdxZIPEntryReadStream;

class TdxZIPStreamReader {
 public:
  // Reads the directory at once.  The stream stays the caller's unless it is
  // handed over.
  explicit TdxZIPStreamReader(TStream& stream);
  explicit TdxZIPStreamReader(std::unique_ptr<TStream> stream);
  explicit TdxZIPStreamReader(const std::string& fileName);
  // With skipDamagedEntries an entry whose local header is missing or
  // disagrees with its directory record is left out of Files (its directory
  // name goes to SkippedEntries) instead of failing the whole archive.
  TdxZIPStreamReader(TStream& stream, bool skipDamagedEntries);

  const std::vector<TdxZIPFileEntry>& Files() const { return files_; }
  const std::vector<std::string>& SkippedEntries() const { return skipped_; }
  bool Exists(std::string_view name) const { return Find(name) != nullptr; }
  // Name lookup: "/../" collapsed, one leading "/" dropped, ASCII case ignored.
  const TdxZIPFileEntry* Find(std::string_view name) const;
  // Appends the entry's bytes at the target's position.
  void Extract(const TdxZIPFileEntry& entry, TStream& target);
  bool Extract(std::string_view name, TStream& target);
  // The entry's bytes as a stream that inflates them as they are read, for
  // parts too big to hold whole.  Raises what Extract raises for a method or
  // bounds it cannot read; the reader must outlive the stream.
  std::unique_ptr<TdxZIPEntryReadStream> Open(const TdxZIPFileEntry& entry);

 private:
  void ReadDirectory();

  std::unique_ptr<TStream> owned_;
  TStream& stream_;
  std::vector<TdxZIPFileEntry> files_;
  std::vector<std::string> skipped_;
  bool skipDamagedEntries_ = false;
};

// Reads one entry front to back, inflating in steps; only the current
// position can be asked for or sought to.  The archive stream is positioned
// before each step, so other entries may be read in between.  A damaged entry
// raises EdxPackedStreamReader from Read once the bytes before the damage
// are delivered: cut-off or broken deflate data (empty message), a size or
// CRC that disagrees ("<name> is corrupted.", raised by the read that meets
// the end).
class TdxZIPEntryReadStream : public TStream {
 public:
  TdxZIPEntryReadStream(TStream& archive, const TdxZIPFileEntry& entry, int64_t dataAt);
  ~TdxZIPEntryReadStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;  // raises EWriteError
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return int64_t(entry_.OriginalSize); }
  // Reads what is left and checks it: raises as Read does.
  void Finish();

 private:
  int64_t ReadStored(uint8_t* out, int64_t count);
  int64_t ReadDeflated(uint8_t* out, int64_t count);
  void CheckEnd();

  struct Inflater;
  TStream& archive_;
  TdxZIPFileEntry entry_;
  std::unique_ptr<Inflater> inflater_;
  int64_t packedAt_ = 0, packedLeft_ = 0, delivered_ = 0;
  uint32_t crc_ = 0xFFFFFFFFu;
  bool ended_ = false, checked_ = false;
};

class TdxCompressedStream : public TStream {
 public:
  enum class Level { None, Fastest, Default, Maximum };
  explicit TdxCompressedStream(Level level = Level::Default, int64_t capacity = 0);
  ~TdxCompressedStream() override;

  int64_t Read(void*, int64_t) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t, TSeekOrigin) override;
  int64_t Size() override { return UncompressedSize; }
  // Finishes the zlib stream in the buffer and completes CRC32.
  void Flush();
  const std::vector<uint8_t>& Buffer() const { return buffer_; }

  uint32_t CRC32 = 0xFFFFFFFFu;
  uint32_t UncompressedSize = 0;

 private:
  struct Deflater;
  std::unique_ptr<Deflater> deflater_;
  std::vector<uint8_t> buffer_;
  bool flushed_ = false;
};

class TdxZIPStreamWriter {
 public:
  explicit TdxZIPStreamWriter(TStream& stream);
  explicit TdxZIPStreamWriter(std::unique_ptr<TStream> stream);
  // Closes the archive if Close was not called; errors are lost there, so
  // callers that must know call Close.
  ~TdxZIPStreamWriter();

  void AddFile(std::string_view name, const void* bytes, int64_t count);
  void AddFile(std::string_view name, TStream& stream);
  void AddFile(std::string_view name, std::unique_ptr<TStream> stream) { AddFile(name, *stream); }
  void AddDirectory(std::string_view name);
  // Writes the central directory and the end record, once.
  void Close();
  const std::vector<TdxZIPFileEntry>& Files() const { return files_; }
  // The DOS date and time stamped on entries; unset: the current local time.
  std::function<int32_t()> DateTimeSource;

 private:
  void WriteEntry(TdxZIPFileEntry entry, const uint8_t* data, size_t size);
  void AddDeflated(std::string_view name, const uint8_t* zlibStream, size_t size, uint32_t crc, uint32_t original);

  std::unique_ptr<TStream> owned_;
  TStream& stream_;
  std::vector<TdxZIPFileEntry> files_;
  bool closed_ = false;
};

// Raises EdxPackedStreamReader naming `what` (a part's name in quotes, say)
// when `original` bytes packed into `packed` pass the large-part rule of
// formats/common/Limits.h.
void dxCheckInflatedSize(const std::string& what, int64_t original, int64_t packed);
bool dxInflatedSizeAllowed(int64_t original, int64_t packed);

// Inflates packedSize bytes of raw deflate from the source's position into
// the target.  maxOutput (when not negative) bounds the bytes produced;
// crc, when given, receives the running CRC-32 of the output.
void dxZLibDecompress(TStream& source, int64_t packedSize, TStream& target, int64_t maxOutput = -1,
                      uint32_t* crc = nullptr);

std::string dxZIPCombinePath(std::string_view base, std::string_view target);
std::u16string dxZIPCombinePath(std::u16string_view base, std::u16string_view target);
std::string dxZIPPathToWindows(std::string_view path);
std::u16string dxZIPPathToWindowsW(std::u16string_view path);
std::string dxZIPPathFromWindows(std::string_view path);
std::u16string dxZIPPathFromWindowsW(std::u16string_view path);
std::string dxZIPRemoveLeadingSlashA(std::string_view path);
std::u16string dxZIPRemoveLeadingSlash(std::u16string_view path);
std::u16string dxZIPRemoveTrailingSlash(std::u16string_view path);
std::string dxZIPExpandPathA(std::string_view path);
std::u16string dxZIPExpandPath(std::u16string_view path);
std::u16string dxZIPExtractPath(std::u16string_view path);
std::u16string dxZIPRelativePath(std::u16string_view basePart, std::u16string_view targetPart);
