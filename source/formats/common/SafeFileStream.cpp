/*
 * Writes new content to a temporary file in the target's folder and renames it into place, so a
 * failure before the rename leaves the old file. The constructor opens an unnamed file, or a named
 * one where that fails; Write remembers a failure, and Commit then refuses to replace the target.
 * Discard, which the destructor also calls, drops what was not committed. errno carries the reason
 * to the caller, so it is saved around calls that could change it.
 */
#include "formats/common/SafeFileStream.h"

#include "formats/common/WriteFaults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Stays in the target's folder because rename cannot cross file systems. "/x/a.txt" gives
// "/x/.a.txt.", to which random characters are added.
std::string TempPrefix(const std::string& target) { return FolderOf(target) + "/." + BaseOf(target) + "."; }

}  // namespace

int OpenUnnamedFile(const std::string& folder, unsigned mode) {
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode_t(mode));
}

bool LinkUnnamedFile(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // The /proc entry is a symbolic link; without AT_SYMLINK_FOLLOW the link itself would be linked,
  // not the open file.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  // Without /proc, the empty path (which wants a capability) is tried.
  return errno == ENOENT && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// Tries up to 100 random names, going on only when the name is taken; another error ends it at
// once. name is set only on success.
bool NameUnnamedFile(int fd, const std::string& prefix, std::string* name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix;
    // sizeof counts the closing zero byte, hence the - 1.
    for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
    if (LinkUnnamedFile(fd, candidate)) {
      *name = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// The file starts out open to its owner alone and gets its final mode at the end: that of an
// existing target, or newFileMode less the umask. 0666 with a umask of 022 gives 0644.
TSafeFileStream::TSafeFileStream(const std::string& target, unsigned newFileMode)
    : target_(target), struck_(write_faults::Strikes(target)) {
  // A read-only folder (or the fault plan's) takes neither kind of file.
  const bool refused = write_faults::CreateRefused(struck_);
  if (!refused) fd_ = OpenUnnamedFile(FolderOf(target), 0600);
  if (fd_ < 0 && !refused) {
    // A file system without unnamed files: a named one, removed on failure.
    std::string pattern = TempPrefix(target) + "XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable, zero-terminated
    // buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) temp_ = name.data();
  }
  if (fd_ < 0) {
    // Building the message may change errno, so the code is kept and put back just before the
    // throw.
    const int error = refused ? EROFS : errno;
    EWriteError failure("Cannot create file \"" + target + "\": " + std::strerror(error));
    errno = error;
    throw failure;
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    ::fchmod(fd_, st.st_mode & 07777);
  } else {
    // The umask can be read only by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, mode_t(newFileMode) & 07777 & ~mask);
  }
}

TSafeFileStream::~TSafeFileStream() { Discard(); }

int64_t TSafeFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  // One read may return less than asked, so it goes on until count is reached, the file ends or an
  // error occurs.
  while (fd_ >= 0 && done < count) {
    ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TSafeFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  while (fd_ >= 0 && done < count) {
    const ssize_t n = write_faults::Write(fd_, static_cast<const char*>(buffer) + done, size_t(count - done), written_, struck_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so EIO stands for the reason.
      if (n == 0) errno = EIO;
      failed_ = true;
      error_ = errno;
      break;
    }
    done += n;
    written_ += n;
  }
  return done;
}

int64_t TSafeFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = fd_ >= 0 ? ::lseek(fd_, offset, whence) : -1;
  if (r < 0) throw EReadError();
  return r;
}

int64_t TSafeFileStream::Size() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) throw EReadError();
  return st.st_size;
}

void TSafeFileStream::SetSize(int64_t size) {
  if (fd_ < 0 || ::ftruncate(fd_, size) != 0) throw EWriteError();
}

std::string TSafeFileStream::WriteFailure() { return failed_ ? WriteFailureText(target_, error_) : std::string(); }

void TSafeFileStream::CommitOrRaise() {
  if (Commit()) return;
  const int code = errno;
  EWriteError error(WriteFailureText(target_, code));
  errno = code;
  throw error;
}

bool TSafeFileStream::Commit() {
  if (fd_ < 0) return false;
  // Calls made since the failed write may have changed errno, so its reason is put back for the
  // caller.
  if (failed_) errno = error_;
  bool ok = !failed_ && write_faults::Flush(fd_, struck_);
  if (ok && temp_.empty()) ok = NameUnnamedFile(fd_, TempPrefix(target_), &temp_);
  // close stands first so that it runs even after a failure; its own error fails the commit too.
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  // linkat cannot replace an existing name but rename can, which is why an unnamed file first gets
  // a temporary one.
  if (ok) ok = std::rename(temp_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    Discard();
    errno = error;
    return false;
  }
  // The temporary name no longer exists, so the destructor must not unlink it.
  temp_.clear();
  // The rename itself reaches the disk with the folder's entry.
  const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The target is already replaced here, so a folder that cannot be opened does not fail the
  // commit.
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

// Closing an unnamed file is enough to remove it; a named one must also be unlinked. Both members
// are reset, so a repeated call does nothing.
void TSafeFileStream::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

bool ReplaceFileSafely(const std::string& target, const uint8_t* data, size_t size, unsigned newFileMode,
                       std::string* failure) {
  try {
    ReplaceFileOrRaise(target, data, size, newFileMode);
    return true;
  } catch (const EWriteError& error) {
    const int code = errno;
    if (failure) *failure = error.what();
    errno = code;
    return false;
  }
}

void ReplaceFileOrRaise(const std::string& target, const uint8_t* data, size_t size, unsigned newFileMode) {
  TSafeFileStream file(target, newFileMode);
  // No bytes means no Write, and the commit then leaves an empty file.
  if (size > 0 && file.Write(data, int64_t(size)) != int64_t(size)) {
    const int code = file.WriteError();
    EWriteError error(file.WriteFailure());
    file.Discard();
    // Set after Discard, whose close and unlink could overwrite errno.
    errno = code;
    throw error;
  }
  file.CommitOrRaise();
}

std::string WriteFailureText(const std::string& path, int error) {
  return "Cannot write \"" + path + "\": " + std::strerror(error);
}
