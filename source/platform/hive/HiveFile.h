// The hive file without Qt: the tree of keys and values and the .reg-style
// text it is kept in, byte for byte the format of platform/registry, so that
// the extension and the programs share the files.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Kestrova]
//   @="default value"
//   "Name"="text with \\ and \""
//   "Flag"=dword:00000001
//   "Blob"=hex:01,02,ff
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ktv::hive {

enum class Root { CurrentUser, ClassesRoot, LocalMachine };

enum : uint32_t { kTypeNone = 0, kTypeSz = 1, kTypeExpandSz = 2, kTypeBinary = 3, kTypeDword = 4 };

// Larger hive files are refused as damaged; deeper keys are refused.
constexpr uint64_t kMaxHiveFileSize = 64 * 1024 * 1024;
constexpr size_t kMaxKeyDepth = 512;

// A damaged hive file, or one that cannot be read.  SystemError() is the
// errno of a failed system call, 0 for a damaged file.
class HiveError : public std::runtime_error {
 public:
  explicit HiveError(const std::string& message, int systemError = 0)
      : std::runtime_error(message), systemError_(systemError) {}
  int SystemError() const { return systemError_; }

 private:
  int systemError_;
};

struct Value {
  std::u16string name;  // empty: the default value
  uint32_t type = kTypeNone;
  std::string data;  // as the system stores it: strings UTF-16LE with a NUL
};

// A key: values and sub-keys in stored order, found by name in any case.
// A parsed key reads its value lines (checked already) at their first use;
// that is safe from several threads.
class Key {
 public:
  Key() = default;
  Key(const Key& other);  // deep
  Key& operator=(const Key&) = delete;

  std::u16string name;

  const std::vector<Value>& Values() const;
  const std::vector<std::unique_ptr<Key>>& SubKeys() const { return subKeys_; }

  const Value* FindValue(std::u16string_view valueName) const;
  const Key* FindSubKey(std::u16string_view keyName) const;
  Key* FindSubKey(std::u16string_view keyName);
  Key* AddSubKey(std::u16string_view keyName);  // the existing one when present
  // Adds the key under its own name; null when a sub-key of that name exists.
  Key* InsertSubKey(std::unique_ptr<Key> key);
  // Replaces type and data (keeping the name's case) or appends the value.
  void SetValue(std::u16string valueName, uint32_t type, std::string data);
  bool RemoveValue(std::u16string_view valueName);
  bool RemoveSubKey(std::u16string_view keyName);
  // The same names (in the same case), values and sub-keys in the same order.
  bool operator==(const Key& other) const;

  // For the parser: bytes begin..end of the text hold value lines of this
  // key, to be read at first use.
  void AddValueLines(const std::shared_ptr<const std::string>& text, size_t begin, size_t end);

  // An open-addressing table of positions (plus one; 0 is free) with the
  // hash of each folded name.
  struct Slot {
    uint32_t position;
    uint32_t hash;
  };

 private:
  struct Lines {
    size_t begin;
    size_t end;
  };
  void LoadValues() const;

  mutable std::vector<Value> values_;
  mutable std::vector<Slot> valueIndex_;
  mutable std::shared_ptr<const std::string> source_;
  mutable std::vector<Lines> pending_;
  mutable std::once_flag loaded_;
  std::vector<std::unique_ptr<Key>> subKeys_;
  std::vector<Slot> subKeyIndex_;
};

// Whether two names are the same in any case.
bool SameName(std::u16string_view a, std::u16string_view b);

const char* RootName(Root root);  // "HKEY_CURRENT_USER" and so on

// "Software\Kestrova" (one leading and trailing "\" allowed) into its names;
// false when a name is empty or holds a character no file can keep.
bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string>* names);

// Raises HiveError naming fileName and the line on any damage; an empty
// text is an empty hive.  The tree keeps the text for its values.
std::unique_ptr<Key> ParseHive(std::shared_ptr<const std::string> text, Root root, const std::string& fileName);

// The text of a hive; ParseHive of it gives the same tree back.
std::string FormatHive(const Key& hive, Root root);

// String data as stored (UTF-16LE plus NUL) and back.
std::string StringToData(std::u16string_view text);
std::u16string DataToString(std::string_view data);

}  // namespace ktv::hive
