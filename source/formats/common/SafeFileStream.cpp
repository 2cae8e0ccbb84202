#include "formats/common/SafeFileStream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TSafeFileStream::TSafeFileStream(const std::string& target) : target_(target) {
  std::string pattern = FolderOf(target) + "/." + BaseOf(target) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) throw EFormatError("Cannot create file \"" + target + "\"");
  temp_ = name.data();
  // A replaced file keeps its permissions; a new one gets the usual ones.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    ::fchmod(fd_, st.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
  }
}

TSafeFileStream::~TSafeFileStream() { Discard(); }

int64_t TSafeFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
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
    ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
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

bool TSafeFileStream::Commit() {
  if (fd_ < 0) return false;
  const bool ok = ::fsync(fd_) == 0;
  ::close(fd_);
  fd_ = -1;
  if (!ok || std::rename(temp_.c_str(), target_.c_str()) != 0) {
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  temp_.clear();
  return true;
}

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

bool ReplaceFileSafely(const std::string& target, const uint8_t* data, size_t size) {
  try {
    TSafeFileStream file(target);
    if (size > 0 && file.Write(data, int64_t(size)) != int64_t(size)) return false;
    return file.Commit();
  } catch (const std::exception&) {
    return false;
  }
}
