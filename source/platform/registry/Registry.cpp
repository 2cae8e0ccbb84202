#include "platform/registry/Registry.h"

#include "platform/registry/RegistryFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using registry::Key;
using registry::Value;

namespace {

QString HiveFileBase(TRootKey root) {
  switch (root) {
    case TRootKey::HKEY_CURRENT_USER: return QStringLiteral("HKCU");
    case TRootKey::HKEY_CLASSES_ROOT: return QStringLiteral("HKCR");
    case TRootKey::HKEY_LOCAL_MACHINE: break;
  }
  return QString();
}

bool IsStoredHive(TRootKey root) { return !HiveFileBase(root).isEmpty(); }

QString HiveFilePath(TRootKey root) { return RegistryHiveFile(root); }

// A hive that cannot be written, as opposed to one that is damaged.
class EHiveWriteFailed : public ERegistryException {
 public:
  using ERegistryException::ERegistryException;
};

QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

[[noreturn]] void FailFile(const QString& what, const QString& path) {
  throw EHiveWriteFailed(QStringLiteral("Cannot %1 registry file \"%2\": %3").arg(what, path, SystemError()));
}

// A hive as read.  The tree is shared by every reader of the same file and
// never changed; a writer edits a copy of its own.
struct ReadHive {
  std::shared_ptr<const Key> tree;
  QByteArray text;  // as found, to skip writes that change nothing
};

// The last parse of each hive file, reused while the file is the same one
// (writers replace it by rename, so a change gives another inode or time).
struct ParsedHive {
  QString path;
  struct stat identity {};
  std::shared_ptr<const Key> tree;
  QByteArray text;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Each guards its hive's entry and is held while that hive is parsed, so
// that readers who come meanwhile (another thread at start-up) reuse the
// parse instead of making their own.
std::mutex parsedLocks[2];
ParsedHive parsedHives[2];

// Reads and parses the hive file; a missing file is an empty hive.
ReadHive LoadHive(TRootKey root) {
  ReadHive result;
  if (IsStoredHive(root)) {
    const QString path = HiveFilePath(root);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
      struct stat identity {};
      const bool identified = ::fstat(file.handle(), &identity) == 0;
      const int index = root == TRootKey::HKEY_CURRENT_USER ? 0 : 1;
      ParsedHive& parsed = parsedHives[index];
      std::lock_guard<std::mutex> guard(parsedLocks[index]);
      if (identified && parsed.tree && parsed.path == path && SameFile(parsed.identity, identity)) {
        result.tree = parsed.tree;
        result.text = parsed.text;
        return result;
      }
      if (file.size() > registry::kMaxHiveFileSize)
        throw ERegistryException(QStringLiteral("Registry file \"%1\" is damaged: it is too large").arg(path));
      result.text = file.readAll();
      if (file.error() != QFileDevice::NoError)
        throw ERegistryException(QStringLiteral("Cannot read registry file \"%1\": %2").arg(path, file.errorString()));
      result.tree = registry::ParseHive(result.text, root, path);
      if (identified) {
        parsed.path = path;
        parsed.identity = identity;
        parsed.tree = result.tree;
        parsed.text = result.text;
      }
    } else if (file.exists()) {
      throw ERegistryException(QStringLiteral("Cannot read registry file \"%1\": %2").arg(path, file.errorString()));
    }
  }
  if (!result.tree) result.tree = std::make_shared<const Key>();
  return result;
}

bool WriteAll(int fd, const QByteArray& data) {
  const char* at = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, at, size_t(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += written;
    left -= written;
  }
  return true;
}

// Replaces the hive file: a temporary file beside it, fsync, rename, fsync of
// the folder.  The old file stays whole when anything fails.
void StoreHive(TRootKey root, const QByteArray& text) {
  const QString path = HiveFilePath(root);
  const QByteArray target = QFile::encodeName(path);
  const QByteArray temp = target + ".tmp";
  const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) FailFile(QStringLiteral("write"), path);
  if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temp.constData());
    errno = saved;
    FailFile(QStringLiteral("write"), path);
  }
  if (::close(fd) != 0 || ::rename(temp.constData(), target.constData()) != 0) {
    const int saved = errno;
    ::unlink(temp.constData());
    errno = saved;
    FailFile(QStringLiteral("replace"), path);
  }
  const int dir = ::open(QFile::encodeName(RegistryFolder()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Holds the hive's lock file exclusively while it lives.
class HiveLock {
 public:
  explicit HiveLock(TRootKey root) {
    const QString folder = RegistryFolder();
    if (!QDir().mkpath(folder))
      throw EHiveWriteFailed(QStringLiteral("Cannot create the registry folder \"%1\"").arg(folder));
    const QString path = folder + u'/' + HiveFileBase(root) + QStringLiteral(".lock");
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) FailFile(QStringLiteral("lock"), path);
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd_);
      errno = saved;
      FailFile(QStringLiteral("lock"), path);
    }
  }
  ~HiveLock() { ::close(fd_); }  // closing releases the lock
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;

 private:
  int fd_ = -1;
};

// One change to a hive, kept so that it can be applied again to a fresh read
// of the file under the lock.
struct Change {
  enum Kind { kCreateKey, kSetValue, kDeleteValue, kDeleteKey } kind;
  std::vector<QString> path;
  QString name;
  uint32_t type = 0;
  QByteArray data;
};

template <typename K>
K* FindKey(K* hive, const std::vector<QString>& path) {
  K* key = hive;
  for (const QString& name : path) {
    key = key->FindSubKey(name);
    if (!key) return nullptr;
  }
  return key;
}

Key* MakeKey(Key* hive, const std::vector<QString>& path) {
  Key* key = hive;
  for (const QString& name : path) key = key->AddSubKey(name);
  return key;
}

// Applies one change; false when it found nothing to change.  *modified is
// set when the tree is no longer what it was (a value written again with
// the same type and data leaves it as it was).
bool Apply(Key* hive, const Change& change, bool* modified) {
  switch (change.kind) {
    case Change::kCreateKey:
      if (!FindKey(hive, change.path)) {
        MakeKey(hive, change.path);
        *modified = true;
      }
      return true;
    case Change::kSetValue: {
      Key* key = MakeKey(hive, change.path);
      const Value* old = key->FindValue(change.name);
      if (!old || old->type != change.type || old->data != change.data) {
        key->SetValue(change.name, change.type, change.data);
        *modified = true;
      }
      return true;
    }
    case Change::kDeleteValue: {
      Key* key = FindKey(hive, change.path);
      const bool removed = key && key->RemoveValue(change.name);
      *modified = *modified || removed;
      return removed;
    }
    case Change::kDeleteKey: {
      if (change.path.empty()) return false;
      std::vector<QString> parentPath(change.path.begin(), change.path.end() - 1);
      Key* parent = FindKey(hive, parentPath);
      const bool removed = parent && parent->RemoveSubKey(change.path.back());
      *modified = *modified || removed;
      return removed;
    }
  }
  return false;
}

QByteArray DwordData(uint32_t number) {
  QByteArray data(4, '\0');
  for (int k = 0; k < 4; ++k) data[k] = char((number >> (8 * k)) & 0xFF);
  return data;
}

}  // namespace

struct TRegistry::Impl {
  // The hive as read at the last open or write, shared with other readers;
  // during an update, this object's own copy with the pending changes.
  std::shared_ptr<const Key> snapshot;
  std::unique_ptr<Key> edited;
  bool isOpen = false;
  bool readOnly = true;
  std::vector<QString> openPath;
  int updateDepth = 0;
  std::vector<Change> pending;

  const Key* View() const { return edited ? edited.get() : snapshot.get(); }

  void Reset(std::shared_ptr<const Key> tree) {
    snapshot = std::move(tree);
    edited.reset();
  }

  // The open key inside the snapshot; null when none is open or it is gone.
  const Key* Current() const { return isOpen ? FindKey(View(), openPath) : nullptr; }

  // Locks, re-reads, applies the changes and writes the file when its text
  // changed.  Returns whether the last change found something to change.
  bool Commit(TRootKey root, const std::vector<Change>& changes) {
    if (!IsStoredHive(root)) throw ERegistryException(QStringLiteral("The registry key is read-only"));
    HiveLock lock(root);
    ReadHive fresh = LoadHive(root);
    auto tree = std::make_unique<Key>(*fresh.tree);
    bool changed = false;
    bool modified = false;
    for (const Change& change : changes) changed = Apply(tree.get(), change, &modified);
    if (modified) {
      const QByteArray text = registry::FormatHive(*tree, root);
      if (text != fresh.text) StoreHive(root, text);
      Reset(std::move(tree));
    } else {
      Reset(std::move(fresh.tree));
    }
    return changed;
  }

  // Applies a change to the snapshot, and to the file now or at EndUpdate.
  bool Record(TRootKey root, Change change) {
    if (updateDepth == 0) return Commit(root, {change});
    if (!edited) edited = std::make_unique<Key>(*snapshot);
    bool modified = false;
    const bool changed = Apply(edited.get(), change, &modified);
    pending.push_back(std::move(change));
    return changed;
  }

  void Flush(TRootKey root) {
    updateDepth = 0;
    std::vector<Change> changes;
    changes.swap(pending);
    if (!changes.empty()) Commit(root, changes);
  }
};

TRegistry::TRegistry() : TRegistry(TRootKey::HKEY_CURRENT_USER) {}

TRegistry::TRegistry(TRootKey root) : impl_(new Impl), root_(root) { impl_->snapshot = std::make_shared<const Key>(); }

TRegistry::~TRegistry() {
  try {
    CloseKey();
  } catch (const ERegistryException&) {
    // Nothing can report it here; callers that care call EndUpdate.
  }
  delete impl_;
}

void TRegistry::SetRootKey(TRootKey root) {
  CloseKey();
  root_ = root;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate) {
  CloseKey();
  std::vector<QString> path;
  if (!IsStoredHive(root_) || !registry::SplitKeyPath(key, &path)) return false;
  impl_->Reset(LoadHive(root_).tree);
  if (!FindKey(impl_->View(), path)) {
    if (!canCreate) return false;
    try {
      impl_->Commit(root_, {Change{Change::kCreateKey, path, {}, 0, {}}});
    } catch (const EHiveWriteFailed&) {
      return false;
    }
  }
  impl_->isOpen = true;
  impl_->readOnly = false;
  impl_->openPath = path;
  currentPath_ = key;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& key) {
  CloseKey();
  std::vector<QString> path;
  if (!registry::SplitKeyPath(key, &path)) return false;
  impl_->Reset(LoadHive(root_).tree);
  if (!FindKey(impl_->View(), path)) return false;
  impl_->isOpen = true;
  impl_->readOnly = true;
  impl_->openPath = path;
  currentPath_ = key;
  return true;
}

void TRegistry::CloseKey() {
  const bool flush = impl_->updateDepth > 0;
  impl_->isOpen = false;
  impl_->readOnly = true;
  impl_->openPath.clear();
  currentPath_.clear();
  if (flush) impl_->Flush(root_);
}

bool TRegistry::KeyExists(const QString& key) {
  std::vector<QString> path;
  if (!registry::SplitKeyPath(key, &path)) return false;
  return FindKey(LoadHive(root_).tree.get(), path) != nullptr;
}

bool TRegistry::DeleteKey(const QString& key) {
  std::vector<QString> path;
  if (!IsStoredHive(root_) || !registry::SplitKeyPath(key, &path) || path.empty()) return false;
  return impl_->Record(root_, Change{Change::kDeleteKey, path, {}, 0, {}});
}

bool TRegistry::ValueExists(const QString& name) const {
  return impl_->Current() && impl_->Current()->FindValue(name);
}

QStringList TRegistry::GetValueNames() const {
  QStringList names;
  if (const Key* key = impl_->Current())
    for (const Value& value : key->Values()) names << value.name;
  return names;
}

QStringList TRegistry::GetKeyNames() const {
  QStringList names;
  if (const Key* key = impl_->Current())
    for (const auto& sub : key->SubKeys()) names << sub->name;
  return names;
}

bool TRegistry::HasSubKeys() const {
  const Key* key = impl_->Current();
  return key && !key->SubKeys().empty();
}

TRegDataType TRegistry::GetDataType(const QString& name) const {
  const Value* value = impl_->Current() ? impl_->Current()->FindValue(name) : nullptr;
  if (!value) return TRegDataType::rdUnknown;
  switch (value->type) {
    case registry::kTypeSz: return TRegDataType::rdString;
    case registry::kTypeExpandSz: return TRegDataType::rdExpandString;
    case registry::kTypeDword: return TRegDataType::rdInteger;
    case registry::kTypeBinary: return TRegDataType::rdBinary;
    default: return TRegDataType::rdUnknown;
  }
}

int TRegistry::GetDataSize(const QString& name) const {
  const Value* value = impl_->Current() ? impl_->Current()->FindValue(name) : nullptr;
  return value ? int(value->data.size()) : -1;
}

bool TRegistry::DeleteValue(const QString& name) {
  if (!impl_->isOpen || impl_->readOnly)
    throw ERegistryException(QStringLiteral("Failed to delete value '%1'").arg(name));
  return impl_->Record(root_, Change{Change::kDeleteValue, impl_->openPath, name, 0, {}});
}

namespace {

const Value& TypedValue(const Key* key, const QString& name, std::initializer_list<uint32_t> types) {
  const Value* value = key ? key->FindValue(name) : nullptr;
  if (!value) throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(name));
  for (uint32_t type : types)
    if (value->type == type) return *value;
  throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
}

}  // namespace

QString TRegistry::ReadString(const QString& name) const {
  const Value& value = TypedValue(impl_->Current(), name, {registry::kTypeSz, registry::kTypeExpandSz});
  return registry::DataToString(value.data);
}

int TRegistry::ReadInteger(const QString& name) const {
  const Value& value = TypedValue(impl_->Current(), name, {registry::kTypeDword});
  if (value.data.size() > 4) throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
  uint32_t number = 0;
  for (qsizetype k = value.data.size() - 1; k >= 0; --k) number = number << 8 | static_cast<unsigned char>(value.data[k]);
  return static_cast<int>(number);
}

bool TRegistry::ReadBool(const QString& name) const { return ReadInteger(name) != 0; }

QByteArray TRegistry::ReadBinaryData(const QString& name) const {
  const Value* value = impl_->Current() ? impl_->Current()->FindValue(name) : nullptr;
  if (!value) throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(name));
  const TRegDataType type = GetDataType(name);
  if (type != TRegDataType::rdBinary && type != TRegDataType::rdUnknown)
    throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
  return value->data;
}

void TRegistry::WriteString(const QString& name, const QString& value) {
  WriteValue(name, registry::kTypeSz, registry::StringToData(value));
}

void TRegistry::WriteExpandString(const QString& name, const QString& value) {
  WriteValue(name, registry::kTypeExpandSz, registry::StringToData(value));
}

void TRegistry::WriteInteger(const QString& name, int value) {
  WriteValue(name, registry::kTypeDword, DwordData(static_cast<uint32_t>(value)));
}

void TRegistry::WriteBool(const QString& name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& value) {
  WriteValue(name, registry::kTypeBinary, value);
}

void TRegistry::WriteValue(const QString& name, uint32_t type, const QByteArray& data) {
  if (!impl_->isOpen || impl_->readOnly)
    throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(name));
  impl_->Record(root_, Change{Change::kSetValue, impl_->openPath, name, type, data});
}

void TRegistry::BeginUpdate() { ++impl_->updateDepth; }

void TRegistry::EndUpdate() {
  if (impl_->updateDepth == 0 || --impl_->updateDepth > 0) return;
  impl_->Flush(root_);
}

QString RegistryFolder() {
  const QByteArray dir = qgetenv("KTV_REGISTRY_DIR");
  if (!dir.isEmpty()) return QDir::cleanPath(QFile::decodeName(dir));
  QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
  if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
  return QDir::cleanPath(config + QStringLiteral("/KestrovaTarnview/registry"));
}

QString RegistryHiveFile(TRootKey root) {
  if (!IsStoredHive(root)) return QString();
  return RegistryFolder() + u'/' + HiveFileBase(root) + QStringLiteral(".reg");
}
