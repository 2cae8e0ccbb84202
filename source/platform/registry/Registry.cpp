#include "platform/registry/Registry.h"

#include "platform/registry/RegistryFile.h"

#include "formats/common/SafeFileStream.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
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

thread_local TRegistryError lastError;

QString SystemMessage(int code) {
  switch (code) {
    case kErrorFileNotFound: return QStringLiteral("The system cannot find the file specified.");
    case kErrorAccessDenied: return QStringLiteral("Access is denied.");
    case kErrorInvalidHandle: return QStringLiteral("The handle is invalid.");
    case kErrorInvalidData: return QStringLiteral("The data is invalid.");
    case kErrorDiskFull: return QStringLiteral("There is not enough space on the disk.");
    case kErrorBadPathname: return QStringLiteral("The specified path is invalid.");
    case kErrorAlreadyExists: return QStringLiteral("Cannot create a file when that file already exists.");
    case kErrorBadDb: return QStringLiteral("The configuration registry database is corrupt.");
    case kErrorRegistryIo: return QStringLiteral("An I/O operation initiated by the registry failed unrecoverably.");
    default: return QStringLiteral("Unknown error %1.").arg(code);
  }
}

// Sets the last error and answers false, for the calls that fail by result.
bool Failed(int code, const QString& detail = QString()) {
  SetRegistryLastError(code, detail);
  return false;
}

[[noreturn]] void Raise(int code, const QString& message) {
  SetRegistryLastError(code, message);
  throw ERegistryException(message);
}

// A hive that cannot be written, as opposed to one that is damaged.
class EHiveWriteFailed : public ERegistryException {
 public:
  EHiveWriteFailed(int code, const QString& message) : ERegistryException(message) {
    SetRegistryLastError(code, message);
  }
};

// A change to a key whose rights do not allow it.
class EAccessDenied : public EHiveWriteFailed {
 public:
  using EHiveWriteFailed::EHiveWriteFailed;
};

QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

int FileErrorCode(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return kErrorAccessDenied;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    default: return kErrorRegistryIo;
  }
}

[[noreturn]] void FailFile(const QString& what, const QString& path) {
  const int code = FileErrorCode(errno);
  throw EHiveWriteFailed(code, QStringLiteral("Cannot %1 registry file \"%2\": %3").arg(what, path, SystemError()));
}

// A hive as read.  The tree is shared by every reader of the same file and
// never changed; a writer edits a copy of its own.
struct ReadHive {
  std::shared_ptr<const Key> tree;
  QByteArray text;  // as found, to skip writes that change nothing
};

// The last parse of each hive file, reused while the file holds the same
// text.  The text is compared rather than the file's inode and times: a
// replaced file may get the freed inode back within one clock tick.
struct ParsedHive {
  QString path;
  std::shared_ptr<const Key> tree;
  QByteArray text;
};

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
    // A file that is missing when opened is an empty hive, even if another
    // process creates it a moment later.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR)
      Raise(kErrorRegistryIo, QStringLiteral("Cannot read registry file \"%1\": %2").arg(path, SystemError()));
    if (fd >= 0) {
      QFile file;
      if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        Raise(kErrorRegistryIo, QStringLiteral("Cannot read registry file \"%1\": %2").arg(path, file.errorString()));
      }
      if (file.size() > registry::kMaxHiveFileSize)
        Raise(kErrorBadDb, QStringLiteral("Registry file \"%1\" is damaged: it is too large").arg(path));
      result.text = file.read(registry::kMaxHiveFileSize + 1);
      if (file.error() != QFileDevice::NoError)
        Raise(kErrorRegistryIo, QStringLiteral("Cannot read registry file \"%1\": %2").arg(path, file.errorString()));
      if (result.text.size() > registry::kMaxHiveFileSize)
        Raise(kErrorBadDb, QStringLiteral("Registry file \"%1\" is damaged: it is too large").arg(path));
      const int index = root == TRootKey::HKEY_CURRENT_USER ? 0 : 1;
      ParsedHive& parsed = parsedHives[index];
      std::lock_guard<std::mutex> guard(parsedLocks[index]);
      if (parsed.tree && parsed.path == path && parsed.text == result.text) {
        result.tree = parsed.tree;
        result.text = parsed.text;
        return result;
      }
      try {
        result.tree = registry::ParseHive(result.text, root, path);
      } catch (const ERegistryException& error) {
        SetRegistryLastError(kErrorBadDb, error.Message());
        throw;
      }
      parsed.path = path;
      parsed.tree = result.tree;
      parsed.text = result.text;
    }
  }
  if (!result.tree) result.tree = std::make_shared<const Key>();
  return result;
}

// Replaces the hive file through the safe file replace: the old file stays
// whole when anything fails.
void StoreHive(TRootKey root, const QByteArray& text) {
  const QString path = HiveFilePath(root);
  if (!ReplaceFileSafely(QFile::encodeName(path).toStdString(), reinterpret_cast<const uint8_t*>(text.constData()),
                         size_t(text.size()), 0600))
    FailFile(QStringLiteral("write"), path);
}

// Holds the hive's lock file exclusively while it lives.
class HiveLock {
 public:
  explicit HiveLock(TRootKey root) {
    const QString folder = RegistryFolder();
    if (!QDir().mkpath(folder))
      throw EHiveWriteFailed(kErrorAccessDenied, QStringLiteral("Cannot create the registry folder \"%1\"").arg(folder));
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
  enum Kind { kCreateKey, kSetValue, kDeleteValue, kDeleteKey, kCopyKey, kMoveKey } kind;
  std::vector<QString> path;
  QString name;
  uint32_t type = 0;
  QByteArray data;
  std::vector<QString> target;  // of a copy or move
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

std::vector<QString> ParentPath(const std::vector<QString>& path) {
  return std::vector<QString>(path.begin(), path.end() - 1);
}

// Whether `path` is `ancestor` or lies below it.
bool IsAtOrBelow(const std::vector<QString>& path, const std::vector<QString>& ancestor) {
  if (path.size() < ancestor.size()) return false;
  for (size_t i = 0; i < ancestor.size(); ++i)
    if (path[i].compare(ancestor[i], Qt::CaseInsensitive) != 0) return false;
  return true;
}

// Copies the key at change.path to change.target (whose parents are made)
// and, for a move, deletes the source; false when the source is missing or
// the target exists.
bool ApplyCopy(Key* hive, const Change& change) {
  const Key* source = FindKey(hive, change.path);
  if (!source || change.path.empty() || change.target.empty() || FindKey(hive, change.target)) return false;
  auto copy = std::make_unique<Key>(*source);
  copy->name = change.target.back();
  MakeKey(hive, ParentPath(change.target))->InsertSubKey(std::move(copy));
  if (change.kind == Change::kMoveKey) FindKey(hive, ParentPath(change.path))->RemoveSubKey(change.path.back());
  return true;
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
      Key* parent = FindKey(hive, ParentPath(change.path));
      const bool removed = parent && parent->RemoveSubKey(change.path.back());
      *modified = *modified || removed;
      return removed;
    }
    case Change::kCopyKey:
    case Change::kMoveKey: {
      const bool copied = ApplyCopy(hive, change);
      *modified = *modified || copied;
      return copied;
    }
  }
  return false;
}

// The keys of $KTV_REGISTRY_DENY_WRITE in this hive.
std::vector<std::vector<QString>> DeniedKeys(TRootKey root) {
  std::vector<std::vector<QString>> denied;
  const QString list = qEnvironmentVariable("KTV_REGISTRY_DENY_WRITE");
  if (list.isEmpty()) return denied;
  const QString longName = registry::RootKeyName(root);
  const QString shortName = root == TRootKey::HKEY_CURRENT_USER ? QStringLiteral("HKCU") : QStringLiteral("HKCR");
  for (const QString& entry : list.split(u';', Qt::SkipEmptyParts)) {
    const qsizetype slash = entry.indexOf(u'\\');
    const QString hive = slash < 0 ? entry : entry.left(slash);
    if (hive.compare(longName, Qt::CaseInsensitive) != 0 && hive.compare(shortName, Qt::CaseInsensitive) != 0) continue;
    std::vector<QString> path;
    if (registry::SplitKeyPath(slash < 0 ? QString() : entry.mid(slash + 1), &path)) denied.push_back(path);
  }
  return denied;
}

// Raises EAccessDenied when the change would write a denied key: the key it
// writes (or copies to) lies at or below one, or a key it deletes holds one.
void CheckAccess(TRootKey root, const Change& change) {
  for (const std::vector<QString>& denied : DeniedKeys(root)) {
    const bool deletes = change.kind == Change::kDeleteKey || change.kind == Change::kMoveKey;
    const std::vector<QString>& written = change.target.empty() ? change.path : change.target;
    if (IsAtOrBelow(written, denied) || (deletes && (IsAtOrBelow(change.path, denied) || IsAtOrBelow(denied, change.path)))) {
      QStringList names;
      for (const QString& name : denied) names << name;
      throw EAccessDenied(kErrorAccessDenied, QStringLiteral("Access to the registry key \"%1\\%2\" is denied")
                                                  .arg(registry::RootKeyName(root), names.join(u'\\')));
    }
  }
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

  // Reads the file again, unless an update keeps its own view.
  void Refresh(TRootKey root) {
    if (updateDepth == 0) Reset(LoadHive(root).tree);
  }

  // The open key inside the snapshot; null when none is open or it is gone.
  const Key* Current() const { return isOpen ? FindKey(View(), openPath) : nullptr; }

  // Locks, re-reads, applies the changes and writes the file when its text
  // changed.  Returns whether the last change found something to change.
  bool Commit(TRootKey root, const std::vector<Change>& changes) {
    if (!IsStoredHive(root)) throw EHiveWriteFailed(kErrorAccessDenied, QStringLiteral("The registry key is read-only"));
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
  // Raises EAccessDenied, changing nothing, for a key that may not be written.
  bool Record(TRootKey root, Change change) {
    CheckAccess(root, change);
    if (updateDepth == 0) return Commit(root, {change});
    if (!edited) edited = std::make_unique<Key>(*snapshot);
    bool modified = false;
    const bool changed = Apply(edited.get(), change, &modified);
    pending.push_back(std::move(change));
    return changed;
  }

  // Writes the pending changes; when that fails they are dropped and the
  // view goes back to what the file held.
  void Flush(TRootKey root) {
    updateDepth = 0;
    std::vector<Change> changes;
    changes.swap(pending);
    if (changes.empty()) {
      edited.reset();
      return;
    }
    try {
      Commit(root, changes);
    } catch (const ERegistryException&) {
      edited.reset();
      throw;
    }
  }
};

TRegistry::TRegistry() : TRegistry(TRootKey::HKEY_CURRENT_USER) {}

TRegistry::TRegistry(TRootKey root) : impl_(new Impl), root_(root) { impl_->snapshot = std::make_shared<const Key>(); }

TRegistry::~TRegistry() {
  try {
    CloseKey();
    if (impl_->updateDepth > 0) impl_->Flush(root_);
  } catch (const ERegistryException&) {
    // Nothing can report it here; callers that care call EndUpdate.
  }
  delete impl_;
}

void TRegistry::SetRootKey(TRootKey root) {
  CloseKey();
  if (impl_->updateDepth > 0) impl_->Flush(root_);
  root_ = root;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate) {
  CloseKey();
  std::vector<QString> path;
  if (!IsStoredHive(root_)) return Failed(kErrorFileNotFound);
  if (!registry::SplitKeyPath(key, &path)) return Failed(kErrorBadPathname, key);
  impl_->Refresh(root_);
  if (!FindKey(impl_->View(), path)) {
    if (!canCreate) return Failed(kErrorFileNotFound, key);
    try {
      impl_->Record(root_, Change{Change::kCreateKey, path, {}, 0, {}, {}});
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
  if (!registry::SplitKeyPath(key, &path)) return Failed(kErrorBadPathname, key);
  impl_->Refresh(root_);
  if (!FindKey(impl_->View(), path)) return Failed(kErrorFileNotFound, key);
  impl_->isOpen = true;
  impl_->readOnly = true;
  impl_->openPath = path;
  currentPath_ = key;
  return true;
}

void TRegistry::CloseKey() {
  impl_->isOpen = false;
  impl_->readOnly = true;
  impl_->openPath.clear();
  currentPath_.clear();
}

bool TRegistry::KeyExists(const QString& key) {
  std::vector<QString> path;
  if (!registry::SplitKeyPath(key, &path)) return false;
  if (impl_->updateDepth > 0) return FindKey(impl_->View(), path) != nullptr;
  return FindKey(LoadHive(root_).tree.get(), path) != nullptr;
}

bool TRegistry::CreateKey(const QString& key) {
  std::vector<QString> path;
  const QString failed = QStringLiteral("Failed to create key %1").arg(key);
  if (!IsStoredHive(root_)) Raise(kErrorAccessDenied, failed);
  if (!registry::SplitKeyPath(key, &path)) Raise(kErrorBadPathname, failed);
  impl_->Refresh(root_);
  if (FindKey(impl_->View(), path)) return true;
  try {
    impl_->Record(root_, Change{Change::kCreateKey, path, {}, 0, {}, {}});
  } catch (const EHiveWriteFailed&) {
    throw ERegistryException(failed);  // the last error keeps the cause
  }
  return true;
}

bool TRegistry::DeleteKey(const QString& key) {
  std::vector<QString> path;
  if (!IsStoredHive(root_)) return Failed(kErrorFileNotFound);
  if (!registry::SplitKeyPath(key, &path) || path.empty()) return Failed(kErrorBadPathname, key);
  try {
    if (impl_->Record(root_, Change{Change::kDeleteKey, path, {}, 0, {}, {}})) return true;
  } catch (const EAccessDenied&) {
    return false;
  }
  return Failed(kErrorFileNotFound, key);
}

bool TRegistry::MoveKey(const QString& oldName, const QString& newName, bool deleteOld) {
  std::vector<QString> from;
  std::vector<QString> to;
  if (!IsStoredHive(root_)) return Failed(kErrorFileNotFound);
  if (!registry::SplitKeyPath(oldName, &from) || !registry::SplitKeyPath(newName, &to) || from.empty() ||
      to.empty() || IsAtOrBelow(to, from))
    return Failed(kErrorBadPathname, newName);
  impl_->Refresh(root_);
  if (!FindKey(impl_->View(), from)) return Failed(kErrorFileNotFound, oldName);
  if (FindKey(impl_->View(), to)) return Failed(kErrorAlreadyExists, newName);
  try {
    const Change::Kind kind = deleteOld ? Change::kMoveKey : Change::kCopyKey;
    if (impl_->Record(root_, Change{kind, from, {}, 0, {}, to})) return true;
  } catch (const EAccessDenied&) {
    return false;
  }
  // Another process changed the hive since it was read.
  return Failed(kErrorAlreadyExists, newName);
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

namespace {

// Raises for a write without a key open for writing.
void CheckWritable(bool isOpen, bool readOnly, const QString& message) {
  if (!isOpen) Raise(kErrorInvalidHandle, message);
  if (readOnly) Raise(kErrorAccessDenied, message);
}

}  // namespace

bool TRegistry::DeleteValue(const QString& name) {
  CheckWritable(impl_->isOpen, impl_->readOnly, QStringLiteral("Failed to delete value '%1'").arg(name));
  if (impl_->Record(root_, Change{Change::kDeleteValue, impl_->openPath, name, 0, {}, {}})) return true;
  return Failed(kErrorFileNotFound, name);
}

namespace {

const Value& TypedValue(const Key* key, const QString& name, std::initializer_list<uint32_t> types) {
  const Value* value = key ? key->FindValue(name) : nullptr;
  if (!value) Raise(kErrorFileNotFound, QStringLiteral("Failed to get data for '%1'").arg(name));
  for (uint32_t type : types)
    if (value->type == type) return *value;
  Raise(kErrorInvalidData, QStringLiteral("Invalid data type for '%1'").arg(name));
}

}  // namespace

QString TRegistry::ReadString(const QString& name) const {
  const Value& value = TypedValue(impl_->Current(), name, {registry::kTypeSz, registry::kTypeExpandSz});
  return registry::DataToString(value.data);
}

int TRegistry::ReadInteger(const QString& name) const {
  const Value& value = TypedValue(impl_->Current(), name, {registry::kTypeDword});
  if (value.data.size() > 4) Raise(kErrorInvalidData, QStringLiteral("Invalid data type for '%1'").arg(name));
  uint32_t number = 0;
  for (qsizetype k = value.data.size() - 1; k >= 0; --k) number = number << 8 | static_cast<unsigned char>(value.data[k]);
  return static_cast<int>(number);
}

bool TRegistry::ReadBool(const QString& name) const { return ReadInteger(name) != 0; }

QByteArray TRegistry::ReadBinaryData(const QString& name) const {
  const Value* value = impl_->Current() ? impl_->Current()->FindValue(name) : nullptr;
  if (!value) Raise(kErrorFileNotFound, QStringLiteral("Failed to get data for '%1'").arg(name));
  const TRegDataType type = GetDataType(name);
  if (type != TRegDataType::rdBinary && type != TRegDataType::rdUnknown)
    Raise(kErrorInvalidData, QStringLiteral("Invalid data type for '%1'").arg(name));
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
  CheckWritable(impl_->isOpen, impl_->readOnly, QStringLiteral("Failed to set data for '%1'").arg(name));
  impl_->Record(root_, Change{Change::kSetValue, impl_->openPath, name, type, data, {}});
}

void TRegistry::BeginUpdate() {
  // An update begun with no key open starts from the file as it is now.
  if (impl_->updateDepth == 0 && !impl_->isOpen) impl_->Reset(LoadHive(root_).tree);
  ++impl_->updateDepth;
}

void TRegistry::EndUpdate() {
  if (impl_->updateDepth == 0 || --impl_->updateDepth > 0) return;
  impl_->Flush(root_);
}

TRegistryError RegistryLastError() { return lastError; }

void SetRegistryLastError(int code, const QString& detail) {
  lastError.code = code;
  lastError.message = SystemMessage(code);
  if (!detail.isEmpty()) lastError.message += u' ' + detail;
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
