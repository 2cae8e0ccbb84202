// A file stream that replaces its target only on success: it writes to a
// new temporary file in the target's folder, and Commit() flushes it and
// renames it over the target. Without Commit() (a failed save, an
// exception) the temporary file is removed and the target stays as it was.
// Where the file system allows, the temporary file has no name until
// Commit(), so even a killed process leaves none behind.  A write that came
// up short makes Commit() fail.  This is the program's one way to replace a
// file; WriteFaults.h lets tests make its writes fail.
#pragma once

#include "formats/common/Stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TSafeFileStream : public TStream {
 public:
  // Raises EWriteError "Cannot create file "<path>": <reason>" when the
  // folder does not take a new file.
  // newFileMode: the permissions of a target that does not exist yet (less
  // the umask); a replaced file keeps its own.
  explicit TSafeFileStream(const std::string& target, unsigned newFileMode = 0666);
  ~TSafeFileStream() override;
  TSafeFileStream(const TSafeFileStream&) = delete;
  TSafeFileStream& operator=(const TSafeFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;
  // "Cannot write "<target>": <reason>" once a write failed.
  std::string WriteFailure() override;

  // Moves the written file over the target; false (and nothing replaced,
  // errno telling why) when that fails or a write failed before.
  bool Commit();
  // Commit, raising EWriteError "Cannot write "<target>": <reason>" when
  // it fails.
  void CommitOrRaise();
  // Drops what was written.
  void Discard();
  // Whether a write came up short, and its errno.
  bool Failed() const { return failed_; }
  int WriteError() const { return error_; }
  const std::string& Target() const { return target_; }

 private:
  std::string target_;
  bool struck_ = false;  // by the test fault plan (WriteFaults.h)
  std::string temp_;  // empty while the temporary file has no name
  int fd_ = -1;
  int64_t written_ = 0;
  bool failed_ = false;
  int error_ = 0;  // errno of the write that failed
};

// Replaces (or creates) the file with these bytes through a TSafeFileStream;
// false, with the old file as it was and errno telling why, when anything
// fails.
// failure, when given, gets the reason in the words ReplaceFileOrRaise uses.
bool ReplaceFileSafely(const std::string& target, const uint8_t* data, size_t size, unsigned newFileMode = 0666,
                       std::string* failure = nullptr);
// The same, raising EWriteError "Cannot write "<target>": <reason>" (or
// "Cannot create file ...", see TSafeFileStream) when anything fails.
void ReplaceFileOrRaise(const std::string& target, const uint8_t* data, size_t size, unsigned newFileMode = 0666);

// "Cannot write "<path>": <the system's text for error>".
std::string WriteFailureText(const std::string& path, int error);

// Files that have no name until they are complete (O_TMPFILE), where the
// file system allows, so that a killed process leaves nothing behind.
// A new unnamed file in the folder, open for reading and writing, with the
// mode less the umask; -1 (errno telling why) where the file system makes
// none.
int OpenUnnamedFile(const std::string& folder, unsigned mode);
// Gives the unnamed file open as fd the name path; false with errno set
// (EEXIST when the path exists).
bool LinkUnnamedFile(int fd, const std::string& path);
// Gives it a new random name that starts with prefix.
bool NameUnnamedFile(int fd, const std::string& prefix, std::string* name);
