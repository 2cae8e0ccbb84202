// A file stream that replaces its target only on success: it writes to a
// new temporary file in the target's folder, and Commit() flushes it and
// renames it over the target. Without Commit() (a failed save, an
// exception) the temporary file is removed and the target stays as it was.
// This is the program's one way to replace a file.
#pragma once

#include "formats/common/Stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TSafeFileStream : public TStream {
 public:
  // Raises EFormatError "Cannot create file \"<path>\"" when the folder
  // does not take a new file.
  explicit TSafeFileStream(const std::string& target);
  ~TSafeFileStream() override;
  TSafeFileStream(const TSafeFileStream&) = delete;
  TSafeFileStream& operator=(const TSafeFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  // Moves the written file over the target; false (and nothing replaced)
  // when that fails.
  bool Commit();
  // Drops what was written.
  void Discard();
  const std::string& Target() const { return target_; }

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
};

// Replaces (or creates) the file with these bytes through a TSafeFileStream;
// false, with the old file as it was, when anything fails.
bool ReplaceFileSafely(const std::string& target, const uint8_t* data, size_t size);
