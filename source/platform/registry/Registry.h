// The registry store: the per-user and classes-root hives kept as .reg-style
// UTF-8 text files that the main program, KTVCFG and the context-menu
// extension share.
//
// Files: $KTV_REGISTRY_DIR/HKCU.reg and HKCR.reg (default
// $XDG_CONFIG_HOME/KestrovaTarnview/registry/).  Other hives hold nothing.
// Key and value names are case-insensitive and keep their case.  Opening a key
// re-reads the file; every write locks the hive (flock on "<hive>.lock"),
// re-reads it, applies the change and replaces the file atomically, so two
// processes writing at once lose neither change.  A damaged file raises
// ERegistryException and is never overwritten.
//
// Every failing call leaves a system error code and its text for the calling
// thread (RegistryLastError), as the system does for GetLastError.
//
// Access rights: the keys listed in $KTV_REGISTRY_DENY_WRITE (full paths with
// their hive, "HKEY_CLASSES_ROOT\A\B" or "HKCR\A\B", separated by ";")
// and everything below them refuse to be created, written, deleted or copied
// to, as keys whose rights allow reading only.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <stdexcept>

enum class TRootKey { HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE };

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

class ERegistryException : public std::runtime_error {
 public:
  explicit ERegistryException(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& Message() const { return message_; }

 private:
  QString message_;
};

class RegistryHive;

class TRegistry {
 public:
  TRegistry();  // rooted at HKEY_CURRENT_USER
  explicit TRegistry(TRootKey root);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  TRootKey RootKey() const { return root_; }
  void SetRootKey(TRootKey root);

  // Paths use "\"; a leading "\" is allowed.  OpenKey with canCreate makes the
  // key and its parents.  Both return false when the key is missing (or, for
  // the read-write open, when the hive cannot be written or the key may not
  // be created); they raise only on a damaged hive file.
  bool OpenKey(const QString& key, bool canCreate);
  bool OpenKeyReadOnly(const QString& key);
  void CloseKey();
  QString CurrentPath() const { return currentPath_; }
  // Paths from the root, not from the open key.
  bool KeyExists(const QString& key);
  // Makes the key and its parents without opening it; raises
  // ERegistryException "Failed to create key ..." when it cannot.
  bool CreateKey(const QString& key);
  bool DeleteKey(const QString& key);  // recursive; false when missing or refused
  // Copies the key with every value (of any type) and every key below it to
  // newName, then deletes the old key when deleteOld is set, as one change.
  // False, changing nothing, when the old key is missing, newName exists or
  // lies inside the old key, or the change is refused.
  bool MoveKey(const QString& oldName, const QString& newName, bool deleteOld);

  // The open key.
  bool ValueExists(const QString& name) const;
  QStringList GetValueNames() const;  // in stored order
  int ValueCount() const;             // 0 when no key is open
  bool ValuesExist(const QStringList& names) const;  // every one of them
  QStringList GetKeyNames() const;    // direct sub-keys, in stored order
  bool HasSubKeys() const;
  TRegDataType GetDataType(const QString& name) const;
  int GetDataSize(const QString& name) const;  // -1 when missing
  bool DeleteValue(const QString& name);

  // Typed reads raise ERegistryException when the value is missing or has
  // another type.  ReadString takes REG_SZ and REG_EXPAND_SZ.  The default
  // value has the empty name.
  QString ReadString(const QString& name) const;
  int ReadInteger(const QString& name) const;
  bool ReadBool(const QString& name) const;
  QByteArray ReadBinaryData(const QString& name) const;

  // Writes raise ERegistryException when no key is open, the key is read-only
  // or the hive cannot be written.
  void WriteString(const QString& name, const QString& value);
  void WriteExpandString(const QString& name, const QString& value);
  void WriteInteger(const QString& name, int value);
  void WriteBool(const QString& name, bool value);
  void WriteBinaryData(const QString& name, const QByteArray& value);

  // Several writes as one locked read-modify-write: between BeginUpdate and
  // EndUpdate the changes are kept and written once (EndUpdate raises when the
  // write fails, and the object then sees the file as it is again).  Inside an
  // update, keys opened, created, moved and deleted, in any number, all see
  // the pending changes and the file is not read again.  An update not ended
  // is written when the root changes or the object goes.
  void BeginUpdate();
  void EndUpdate();

 private:
  void WriteValue(const QString& name, uint32_t type, const std::string& data);

  struct Impl;
  Impl* impl_;
  TRootKey root_;
  QString currentPath_;
};

// System error codes that the registry calls leave.
enum : int {
  kErrorFileNotFound = 2,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorInvalidData = 13,
  kErrorDiskFull = 112,
  kErrorBadPathname = 161,
  kErrorAlreadyExists = 183,
  kErrorBadDb = 1009,
  kErrorRegistryIo = 1016,
};

struct TRegistryError {
  int code = 0;
  QString message;  // the system's text, then the store's detail when there is one
};

// The calling thread's last registry failure; calls that succeed leave it.
TRegistryError RegistryLastError();
// Sets it, with the system's text for the code followed by the detail.
void SetRegistryLastError(int code, const QString& detail = QString());

// Folder of the hive files ($KTV_REGISTRY_DIR, else the default).
QString RegistryFolder();

// The file of a hive; empty for a hive that is not stored.
QString RegistryHiveFile(TRootKey root);
