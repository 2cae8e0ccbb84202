/*
 * Keeps hives as files in one folder and hands out their trees. Load reads the whole file each
 * time but parses it again only when its text or path differs from the cached parse. UpdateHive
 * holds a lock file while it loads the hive, lets the caller change a copy, and replaces the file
 * if the text comes out different. Trees from the cache are shared and const, so a change needs
 * such a copy; plain loading takes no lock file.
 */
#include "platform/hive/HiveStore.h"

#include "formats/common/SafeFileStream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ktv::hive {

namespace {

// Null marks a root that has no file: Load gives an empty tree for it and UpdateHive refuses it.
const char* HiveFileBase(Root root) {
  switch (root) {
    case Root::CurrentUser: return "HKCU";
    case Root::ClassesRoot: return "HKCR";
    case Root::LocalMachine: break;
  }
  return nullptr;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Lexical clean-up of a path: no doubled or trailing "/", no "." names, and
// ".." taken back against the name before it where there is one.
std::string CleanPath(const std::string& path) {
  // An empty path stays empty, but one whose names all cancel out becomes "/" or ".". For example,
  // "/a//b/../c/" gives "/a/c".
  if (path.empty()) return path;
  const bool absolute = path[0] == '/';
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    // Above the top of an absolute path there is nothing, so "/../a" gives "/a"; a relative "../a"
    // keeps its "..".
    if (name == "..") {
      if (!names.empty() && names.back() != "..")
        names.pop_back();
      else if (!absolute)
        names.push_back(name);
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '/';
    out += names[i];
  }
  return out.empty() ? "." : out;
}

// Reads errno, so callers must not let another call change it after the failure.
[[noreturn]] void FailFile(const std::string& what, const std::string& path) {
  throw HiveWriteError("Cannot " + what + " registry file \"" + path + "\": " + std::strerror(errno), errno);
}

// The path belongs to the comparison because the folder comes from the environment on each call
// and may change while the program runs.
struct ParsedHive {
  std::string path;
  std::shared_ptr<const Key> tree;
  std::shared_ptr<const std::string> text;
};

// The last parse of each hive, reused while the file holds the same text.
// The text is compared rather than the file's inode and times: a replaced
// file may get the freed inode back within one clock tick.
std::mutex parsedLocks[2];
// Slot 0 is for CurrentUser and 1 for ClassesRoot, each guarded by the lock of the same index.
ParsedHive parsedHives[2];

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// The tree and the text it was read from (to skip writes that change
// nothing), both shared with the cache.
struct ReadHive {
  std::shared_ptr<const Key> tree;
  std::shared_ptr<const std::string> text;
};

ReadHive Load(Root root) {
  ReadHive result;
  if (IsStoredHive(root)) {
    const std::string path = HiveFilePath(root);
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() >= 0) {
      struct stat identity {};
      if (::fstat(file.Get(), &identity) != 0)
        throw HiveError("Cannot read registry file \"" + path + "\": " + std::strerror(errno), errno);
      // A folder can be opened for reading too, so the type is tested before the first read.
      if (!S_ISREG(identity.st_mode))
        throw HiveError("Cannot read registry file \"" + path + "\": it is not a file", EISDIR);
      if (uint64_t(identity.st_size) > kMaxHiveFileSize)
        throw HiveError("Registry file \"" + path + "\" is damaged: it is too large");
      std::string text;
      char buffer[65536];
      for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw HiveError("Cannot read registry file \"" + path + "\": " + std::strerror(errno), errno);
        if (got == 0) break;
        text.append(buffer, size_t(got));
        // Checked again while reading, since the file may grow after fstat.
        if (text.size() > kMaxHiveFileSize)
          throw HiveError("Registry file \"" + path + "\" is damaged: it is too large");
      }
      const int index = root == Root::CurrentUser ? 0 : 1;
      ParsedHive& parsed = parsedHives[index];
      // Held during the parse as well, so threads that load the same hive wait and then find the
      // finished tree. The cache entry is set after ParseHive returns and keeps its old content if
      // that throws.
      std::lock_guard<std::mutex> guard(parsedLocks[index]);
      if (parsed.tree && parsed.path == path && *parsed.text == text) return {parsed.tree, parsed.text};
      result.text = std::make_shared<const std::string>(std::move(text));
      result.tree = ParseHive(result.text, root, path);
      parsed.path = path;
      parsed.tree = result.tree;
      parsed.text = result.text;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      throw HiveError("Cannot read registry file \"" + path + "\": " + std::strerror(errno), errno);
    }
  }
  if (!result.tree) result.tree = std::make_shared<const Key>();
  if (!result.text) result.text = std::make_shared<const std::string>();
  return result;
}

// Replaces the hive file through the safe file replace: the old file stays
// whole when anything fails.
void StoreHive(Root root, const std::string& text) {
  const std::string path = HiveFilePath(root);
  if (!ReplaceFileSafely(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0600)) FailFile("write", path);
}

// Makes the folder and its parents.
bool MakeFolders(const std::string& folder) {
  // Starts at 1 so that the leading "/" is not taken for a folder: "/a/b" makes "/a" and then
  // "/a/b".
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  // EEXIST is also reported when something other than a folder has the name, so the result is
  // tested at the end.
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Waits for an exclusive lock on a separate file. A lock on the hive file would stay with the old
// file once that is replaced. The root must be a stored one, as its base name goes into the path.
class HiveLock {
 public:
  explicit HiveLock(Root root) {
    const std::string folder = RegistryFolder();
    if (!MakeFolders(folder)) throw HiveWriteError("Cannot create the registry folder \"" + folder + "\"", EACCES);
    const std::string path = folder + "/" + HiveFileBase(root) + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) FailFile("lock", path);
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // The destructor does not run when the constructor throws, so the descriptor is closed by
      // hand, with errno kept for FailFile.
      const int saved = errno;
      ::close(fd_);
      errno = saved;
      FailFile("lock", path);
    }
  }
  // Closing releases the lock. The lock file stays, because after a removal another process could
  // lock a new file of that name while the old one is still held.
  ~HiveLock() { ::close(fd_); }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

// The first variable names the folder itself; the other two only give the place below which it
// lies. A variable that is set but empty counts as unset.
std::string RegistryFolder() {
  const std::string dir = Environment("KTV_REGISTRY_DIR");
  if (!dir.empty()) return CleanPath(dir);
  std::string folder = Environment("XDG_CONFIG_HOME");
  if (folder.empty()) {
    folder = Environment("HOME");
    folder.append("/.config");  // no home: "/.config" below the root
  }
  folder.append("/KestrovaTarnview/registry");
  return CleanPath(folder);
}

bool IsStoredHive(Root root) { return HiveFileBase(root) != nullptr; }

std::string HiveFilePath(Root root) {
  if (!IsStoredHive(root)) return "";
  return RegistryFolder() + "/" + HiveFileBase(root) + ".reg";
}

std::shared_ptr<const Key> LoadHive(Root root) { return Load(root).tree; }

bool UpdateHive(Root root, const HiveChange& change, std::shared_ptr<const Key>* result) {
  if (!IsStoredHive(root)) throw HiveWriteError("The registry key is read-only", EACCES);
  HiveLock lock(root);
  // Loaded under the lock, so that no other UpdateHive can write between this read and the store
  // below.
  ReadHive fresh = Load(root);
  // The loaded tree is shared with the cache and other callers, so the change works on a deep
  // copy.
  auto tree = std::make_shared<Key>(*fresh.tree);
  bool modified = false;
  const bool done = change(*tree, &modified);
  // The callback must set the flag itself; without it, its changes to the copy are dropped. The
  // comparison below then skips the write when the text comes out the same, as after setting a
  // value to what it already was.
  if (modified) {
    const std::string text = FormatHive(*tree, root);
    if (text != *fresh.text) StoreHive(root, text);
  }
  // The cache is not touched: the next Load finds a different text in the file and parses that.
  if (result) *result = modified ? std::shared_ptr<const Key>(std::move(tree)) : fresh.tree;
  return done;
}

}  // namespace ktv::hive
