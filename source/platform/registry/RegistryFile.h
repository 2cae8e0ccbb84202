// The hive file: its tree in memory and the .reg-style text it is kept in.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Kestrova]
//   @="default value"
//   "Name"="text with \\ and \" and \n"
//   "Flag"=dword:00000001
//   "Blob"=hex:01,02,ff
//   "Path"=hex(2):25,00,48,00,00,00
//
// Strings escape \\, \", \n, \r, \t and other control characters as \uXXXX
// (a UTF-16 unit).  Binary lines may continue on the next line after ",\".
// Types other than string, expand string, dword and binary are kept as
// hex(N): so that a rewrite never drops them.
#pragma once

#include "platform/registry/Registry.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace registry {

enum : uint32_t { kTypeNone = 0, kTypeSz = 1, kTypeExpandSz = 2, kTypeBinary = 3, kTypeDword = 4 };

// Larger hive files are refused as damaged rather than read into memory.
constexpr qint64 kMaxHiveFileSize = 64 * 1024 * 1024;
// Deeper keys are refused, as the system refuses them.
constexpr int kMaxKeyDepth = 512;

struct Value {
  QString name;  // empty: the default value
  uint32_t type = kTypeNone;
  QByteArray data;  // as the system stores it: strings UTF-16LE with a NUL
};

// Positions in an ordered list of names, found by case-folded name.
class NameIndex {
 public:
  const size_t* Find(const QString& name) const;
  void Add(const QString& name, size_t position);
  void Remove(const QString& name, size_t position);  // later positions move up

 private:
  QHash<QString, size_t> positions_;
};

// A key: its values and sub-keys in stored order, found by name in any case.
class Key {
 public:
  Key() = default;
  // A deep copy: the sub-keys are copied too (values and indexes are shared
  // until either side changes them).
  Key(const Key& other);
  Key& operator=(const Key&) = delete;

  QString name;

  const std::vector<Value>& Values() const { return values_; }
  const std::vector<std::unique_ptr<Key>>& SubKeys() const { return subKeys_; }

  Value* FindValue(const QString& valueName);
  const Value* FindValue(const QString& valueName) const;
  Key* FindSubKey(const QString& keyName);
  const Key* FindSubKey(const QString& keyName) const;
  Key* AddSubKey(const QString& keyName);  // the existing one when present
  // Adds the key under its own name; null when a sub-key of that name exists.
  Key* InsertSubKey(std::unique_ptr<Key> key);
  bool RemoveValue(const QString& valueName);
  bool RemoveSubKey(const QString& keyName);
  // Replaces type and data of an existing value (keeping its name's case) or
  // adds the value at the end.
  void SetValue(const QString& valueName, uint32_t type, const QByteArray& data);
  bool operator==(const Key& other) const;

 private:
  std::vector<Value> values_;
  std::vector<std::unique_ptr<Key>> subKeys_;
  NameIndex valueIndex_;
  NameIndex subKeyIndex_;
};

// "HKEY_CURRENT_USER" and so on.
QString RootKeyName(TRootKey root);

// Splits "Software\Kestrova" (one leading and trailing "\" allowed) into its
// names; false when a name is empty or holds a character no file can keep.
bool SplitKeyPath(const QString& path, std::vector<QString>* names);

// Parses a hive file.  Raises ERegistryException naming fileName and the line
// on any damage; an empty text is an empty hive.
std::unique_ptr<Key> ParseHive(const QByteArray& text, TRootKey root, const QString& fileName);

// The text of a hive; ParseHive of it gives the same tree back.
QByteArray FormatHive(const Key& hive, TRootKey root);

// String data as stored (UTF-16LE plus NUL) and back.
QByteArray StringToData(const QString& text);
QString DataToString(const QByteArray& data);

}  // namespace registry
