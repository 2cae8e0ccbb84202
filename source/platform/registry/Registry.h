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
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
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
  // the read-write open, when the hive cannot be written); they raise only on
  // a damaged hive file.
  bool OpenKey(const QString& key, bool canCreate);
  bool OpenKeyReadOnly(const QString& key);
  void CloseKey();
  QString CurrentPath() const { return currentPath_; }
  bool KeyExists(const QString& key);  // relative to the root, not the open key
  bool DeleteKey(const QString& key);  // recursive; false when missing

  // The open key.
  bool ValueExists(const QString& name) const;
  QStringList GetValueNames() const;  // in stored order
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
  // write fails).  CloseKey ends an open update.
  void BeginUpdate();
  void EndUpdate();

 private:
  void WriteValue(const QString& name, uint32_t type, const QByteArray& data);

  struct Impl;
  Impl* impl_;
  TRootKey root_;
  QString currentPath_;
};

// Folder of the hive files ($KTV_REGISTRY_DIR, else the default).
QString RegistryFolder();

// The file of a hive; empty for a hive that is not stored.
QString RegistryHiveFile(TRootKey root);
