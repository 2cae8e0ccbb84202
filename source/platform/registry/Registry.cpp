#include "platform/registry/Registry.h"

#include "platform/hive/HiveStore.h"

#include "formats/common/ByteReader.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

namespace hive = ktv::hive;
using hive::Key;
using hive::Value;

namespace {

hive::Root HiveRoot(TRootKey root) {
  switch (root) {
    case TRootKey::HKEY_CURRENT_USER: return hive::Root::CurrentUser;
    case TRootKey::HKEY_CLASSES_ROOT: return hive::Root::ClassesRoot;
    case TRootKey::HKEY_LOCAL_MACHINE: break;
  }
  return hive::Root::LocalMachine;
}

bool IsStoredHive(TRootKey root) { return hive::IsStoredHive(HiveRoot(root)); }

std::u16string Name(const QString& text) { return text.toStdU16String(); }
QString Name(const std::u16string& text) { return QString::fromStdU16String(text); }
std::string Data(const QByteArray& data) { return std::string(data.constData(), size_t(data.size())); }
QByteArray Data(const std::string& data) { return QByteArray(data.data(), qsizetype(data.size())); }

bool SplitKeyPath(const QString& path, std::vector<std::u16string>* names) {
  return hive::SplitKeyPath(Name(path), names);
}

QString RootKeyName(TRootKey root) { return QString::fromLatin1(hive::RootName(HiveRoot(root))); }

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

// The store's failures as the registry's: a file that cannot be written, one
// that cannot be read, a damaged one.
[[noreturn]] void Rethrow(const hive::HiveError& error) {
  const QString message = QString::fromStdString(error.what());
  if (dynamic_cast<const hive::HiveWriteError*>(&error)) throw EHiveWriteFailed(FileErrorCode(error.SystemError()), message);
  Raise(error.SystemError() ? kErrorRegistryIo : kErrorBadDb, message);
}

// The hive as it is now, shared with every reader of the same file text.
std::shared_ptr<const Key> LoadHive(TRootKey root) {
  if (!IsStoredHive(root)) return std::make_shared<const Key>();
  try {
    return hive::LoadHive(HiveRoot(root));
  } catch (const hive::HiveError& error) {
    Rethrow(error);
  }
}

// One change to a hive, kept so that it can be applied again to a fresh read
// of the file under the lock.
struct Change {
  enum Kind { kCreateKey, kSetValue, kDeleteValue, kDeleteKey, kCopyKey, kMoveKey } kind;
  std::vector<std::u16string> path;
  std::u16string name;
  uint32_t type = 0;
  std::string data;
  std::vector<std::u16string> target;  // of a copy or move
};

template <typename K>
K* FindKey(K* hive, const std::vector<std::u16string>& path) {
  K* key = hive;
  for (const std::u16string& name : path) {
    key = key->FindSubKey(name);
    if (!key) return nullptr;
  }
  return key;
}

Key* MakeKey(Key* hive, const std::vector<std::u16string>& path) {
  Key* key = hive;
  for (const std::u16string& name : path) key = key->AddSubKey(name);
  return key;
}

std::vector<std::u16string> ParentPath(const std::vector<std::u16string>& path) {
  return std::vector<std::u16string>(path.begin(), path.end() - 1);
}

// Whether `path` is `ancestor` or lies below it.
bool IsAtOrBelow(const std::vector<std::u16string>& path, const std::vector<std::u16string>& ancestor) {
  if (path.size() < ancestor.size()) return false;
  for (size_t i = 0; i < ancestor.size(); ++i)
    if (!hive::SameName(path[i], ancestor[i])) return false;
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
std::vector<std::vector<std::u16string>> DeniedKeys(TRootKey root) {
  std::vector<std::vector<std::u16string>> denied;
  const QString list = qEnvironmentVariable("KTV_REGISTRY_DENY_WRITE");
  if (list.isEmpty()) return denied;
  const QString longName = RootKeyName(root);
  const QString shortName = root == TRootKey::HKEY_CURRENT_USER ? QStringLiteral("HKCU") : QStringLiteral("HKCR");
  for (const QString& entry : list.split(u';', Qt::SkipEmptyParts)) {
    const qsizetype slash = entry.indexOf(u'\\');
    const QString hive = slash < 0 ? entry : entry.left(slash);
    if (hive.compare(longName, Qt::CaseInsensitive) != 0 && hive.compare(shortName, Qt::CaseInsensitive) != 0) continue;
    std::vector<std::u16string> path;
    if (SplitKeyPath(slash < 0 ? QString() : entry.mid(slash + 1), &path)) denied.push_back(path);
  }
  return denied;
}

// Raises EAccessDenied when the change would write a denied key: the key it
// writes (or copies to) lies at or below one, or a key it deletes holds one.
void CheckAccess(TRootKey root, const Change& change) {
  for (const std::vector<std::u16string>& denied : DeniedKeys(root)) {
    const bool deletes = change.kind == Change::kDeleteKey || change.kind == Change::kMoveKey;
    const std::vector<std::u16string>& written = change.target.empty() ? change.path : change.target;
    if (IsAtOrBelow(written, denied) || (deletes && (IsAtOrBelow(change.path, denied) || IsAtOrBelow(denied, change.path)))) {
      QStringList names;
      for (const std::u16string& name : denied) names << Name(name);
      throw EAccessDenied(kErrorAccessDenied, QStringLiteral("Access to the registry key \"%1\\%2\" is denied")
                                                  .arg(RootKeyName(root), names.join(u'\\')));
    }
  }
}

std::string DwordData(uint32_t number) {
  std::string data(4, '\0');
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
  std::vector<std::u16string> openPath;
  int updateDepth = 0;
  std::vector<Change> pending;

  const Key* View() const { return edited ? edited.get() : snapshot.get(); }

  void Reset(std::shared_ptr<const Key> tree) {
    snapshot = std::move(tree);
    edited.reset();
  }

  // Reads the file again, unless an update keeps its own view.
  void Refresh(TRootKey root) {
    if (updateDepth == 0) Reset(LoadHive(root));
  }

  // The open key inside the snapshot; null when none is open or it is gone.
  const Key* Current() const { return isOpen ? FindKey(View(), openPath) : nullptr; }

  // Locks, re-reads, applies the changes and writes the file when its text
  // changed.  Returns whether the last change found something to change.
  bool Commit(TRootKey root, const std::vector<Change>& changes) {
    if (!IsStoredHive(root)) throw EHiveWriteFailed(kErrorAccessDenied, QStringLiteral("The registry key is read-only"));
    std::shared_ptr<const Key> result;
    bool changed = false;
    try {
      hive::UpdateHive(HiveRoot(root), [&](Key& tree, bool* modified) {
        for (const Change& change : changes) changed = Apply(&tree, change, modified);
        return changed;
      }, &result);
    } catch (const hive::HiveError& error) {
      Rethrow(error);
    }
    Reset(std::move(result));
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
  std::vector<std::u16string> path;
  if (!IsStoredHive(root_)) return Failed(kErrorFileNotFound);
  if (!SplitKeyPath(key, &path)) return Failed(kErrorBadPathname, key);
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
  std::vector<std::u16string> path;
  if (!SplitKeyPath(key, &path)) return Failed(kErrorBadPathname, key);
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
  std::vector<std::u16string> path;
  if (!SplitKeyPath(key, &path)) return false;
  if (impl_->updateDepth > 0) return FindKey(impl_->View(), path) != nullptr;
  return FindKey(LoadHive(root_).get(), path) != nullptr;
}

bool TRegistry::CreateKey(const QString& key) {
  std::vector<std::u16string> path;
  const QString failed = QStringLiteral("Failed to create key %1").arg(key);
  if (!IsStoredHive(root_)) Raise(kErrorAccessDenied, failed);
  if (!SplitKeyPath(key, &path)) Raise(kErrorBadPathname, failed);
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
  std::vector<std::u16string> path;
  if (!IsStoredHive(root_)) return Failed(kErrorFileNotFound);
  if (!SplitKeyPath(key, &path) || path.empty()) return Failed(kErrorBadPathname, key);
  try {
    if (impl_->Record(root_, Change{Change::kDeleteKey, path, {}, 0, {}, {}})) return true;
  } catch (const EAccessDenied&) {
    return false;
  }
  return Failed(kErrorFileNotFound, key);
}

bool TRegistry::MoveKey(const QString& oldName, const QString& newName, bool deleteOld) {
  std::vector<std::u16string> from;
  std::vector<std::u16string> to;
  if (!IsStoredHive(root_)) return Failed(kErrorFileNotFound);
  if (!SplitKeyPath(oldName, &from) || !SplitKeyPath(newName, &to) || from.empty() ||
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
  const Key* key = impl_->Current();
  return key && key->FindValue(Name(name));
}

bool TRegistry::ValuesExist(const QStringList& names) const {
  const Key* key = impl_->Current();
  if (!key) return false;
  for (const QString& name : names)
    if (!key->FindValue(Name(name))) return false;
  return true;
}

QStringList TRegistry::GetValueNames() const {
  QStringList names;
  if (const Key* key = impl_->Current())
    for (const Value& value : key->Values()) names << Name(value.name);
  return names;
}

int TRegistry::ValueCount() const {
  const Key* key = impl_->Current();
  return key ? int(key->Values().size()) : 0;
}

QStringList TRegistry::GetKeyNames() const {
  QStringList names;
  if (const Key* key = impl_->Current())
    for (const auto& sub : key->SubKeys()) names << Name(sub->name);
  return names;
}

bool TRegistry::HasSubKeys() const {
  const Key* key = impl_->Current();
  return key && !key->SubKeys().empty();
}

TRegDataType TRegistry::GetDataType(const QString& name) const {
  const Value* value = impl_->Current() ? impl_->Current()->FindValue(Name(name)) : nullptr;
  if (!value) return TRegDataType::rdUnknown;
  switch (value->type) {
    case hive::kTypeSz: return TRegDataType::rdString;
    case hive::kTypeExpandSz: return TRegDataType::rdExpandString;
    case hive::kTypeDword: return TRegDataType::rdInteger;
    case hive::kTypeBinary: return TRegDataType::rdBinary;
    default: return TRegDataType::rdUnknown;
  }
}

int TRegistry::GetDataSize(const QString& name) const {
  const Value* value = impl_->Current() ? impl_->Current()->FindValue(Name(name)) : nullptr;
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
  if (impl_->Record(root_, Change{Change::kDeleteValue, impl_->openPath, Name(name), 0, {}, {}})) return true;
  return Failed(kErrorFileNotFound, name);
}

namespace {

const Value& TypedValue(const Key* key, const QString& name, std::initializer_list<uint32_t> types) {
  const Value* value = key ? key->FindValue(Name(name)) : nullptr;
  if (!value) Raise(kErrorFileNotFound, QStringLiteral("Failed to get data for '%1'").arg(name));
  for (uint32_t type : types)
    if (value->type == type) return *value;
  Raise(kErrorInvalidData, QStringLiteral("Invalid data type for '%1'").arg(name));
}

}  // namespace

QString TRegistry::ReadString(const QString& name) const {
  const Value& value = TypedValue(impl_->Current(), name, {hive::kTypeSz, hive::kTypeExpandSz});
  return Name(hive::DataToString(value.data));
}

int TRegistry::ReadInteger(const QString& name) const {
  const Value& value = TypedValue(impl_->Current(), name, {hive::kTypeDword});
  if (value.data.size() > 4) Raise(kErrorInvalidData, QStringLiteral("Invalid data type for '%1'").arg(name));
  uint8_t bytes[4] = {};
  std::memcpy(bytes, value.data.data(), value.data.size());
  return static_cast<int>(ByteReader(bytes, 4).U32LE());
}

bool TRegistry::ReadBool(const QString& name) const { return ReadInteger(name) != 0; }

QByteArray TRegistry::ReadBinaryData(const QString& name) const {
  const Value* value = impl_->Current() ? impl_->Current()->FindValue(Name(name)) : nullptr;
  if (!value) Raise(kErrorFileNotFound, QStringLiteral("Failed to get data for '%1'").arg(name));
  const TRegDataType type = GetDataType(name);
  if (type != TRegDataType::rdBinary && type != TRegDataType::rdUnknown)
    Raise(kErrorInvalidData, QStringLiteral("Invalid data type for '%1'").arg(name));
  return Data(value->data);
}

void TRegistry::WriteString(const QString& name, const QString& value) {
  WriteValue(name, hive::kTypeSz, hive::StringToData(Name(value)));
}

void TRegistry::WriteExpandString(const QString& name, const QString& value) {
  WriteValue(name, hive::kTypeExpandSz, hive::StringToData(Name(value)));
}

void TRegistry::WriteInteger(const QString& name, int value) {
  WriteValue(name, hive::kTypeDword, DwordData(static_cast<uint32_t>(value)));
}

void TRegistry::WriteBool(const QString& name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& value) {
  WriteValue(name, hive::kTypeBinary, Data(value));
}

void TRegistry::WriteValue(const QString& name, uint32_t type, const std::string& data) {
  CheckWritable(impl_->isOpen, impl_->readOnly, QStringLiteral("Failed to set data for '%1'").arg(name));
  impl_->Record(root_, Change{Change::kSetValue, impl_->openPath, Name(name), type, data, {}});
}

void TRegistry::BeginUpdate() {
  // An update begun with no key open starts from the file as it is now.
  if (impl_->updateDepth == 0 && !impl_->isOpen) impl_->Reset(LoadHive(root_));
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

QString RegistryFolder() { return QFile::decodeName(QByteArray::fromStdString(hive::RegistryFolder())); }

QString RegistryHiveFile(TRootKey root) {
  if (!IsStoredHive(root)) return QString();
  return QFile::decodeName(QByteArray::fromStdString(hive::HiveFilePath(HiveRoot(root))));
}
