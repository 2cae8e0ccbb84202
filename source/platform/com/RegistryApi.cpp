/*
 * Implements the registry calls on top of the hive store. A handle is a root, a list of key names
 * and an access mask; each call that needs the key looks the names up again, so a handle can
 * outlive its key. Reads work on the tree that LoadHive returns. Writes run a callback inside
 * UpdateHive, which changes the tree, sets *modified when it did, and leaves the reason for a
 * refusal in a local status that is returned afterwards. Guarded wraps this work and turns the
 * store's exceptions into error codes.
 */
#include "platform/com/RegistryApi.h"

#include "platform/hive/HiveStore.h"

#include "formats/common/ByteReader.h"
#include "platform/hive/Text.h"

#include <cerrno>
#include <cstring>
#include <new>

using ktv::hive::HiveError;
using ktv::hive::HiveWriteError;
using ktv::hive::Key;
using ktv::hive::Root;

// What an HKEY points to. It keeps names instead of a Key pointer because the tree behind one call
// need not be the tree behind the next. access is the mask asked for at opening and is tested
// later, by the calls that need a right; the predefined roots skip those tests.
struct RegKey {
  Root root;
  std::vector<std::u16string> path;
  REGSAM access;
  bool predefined;
};

namespace {

// The roots are static objects with an empty path, so a lookup through them ends at the top of the
// hive.
RegKey classesRoot{Root::ClassesRoot, {}, KEY_ALL_ACCESS, true};
RegKey currentUser{Root::CurrentUser, {}, KEY_ALL_ACCESS, true};
RegKey localMachine{Root::LocalMachine, {}, KEY_ALL_ACCESS, true};

// An empty path gives the hive itself, and the first missing name ends the walk with null. The
// result points into the tree and is valid only as long as that tree is.
const Key* FindKey(const Key* hive, const std::vector<std::u16string>& path) {
  const Key* key = hive;
  for (const std::u16string& name : path) {
    key = key->FindSubKey(name);
    if (!key) return nullptr;
  }
  return key;
}

// Dropping const is sound here because the hive came in as non-const.
Key* FindKey(Key* hive, const std::vector<std::u16string>& path) {
  return const_cast<Key*>(FindKey(static_cast<const Key*>(hive), path));
}

std::u16string Text(const char* text) { return text ? ktv::hive::Utf8ToUtf16(text) : std::u16string(); }

// The path of key + subKey; false when subKey is no valid key path.
bool JoinPath(const RegKey& key, const char* subKey, std::vector<std::u16string>* path) {
  std::vector<std::u16string> names;
  if (!ktv::hive::SplitKeyPath(Text(subKey), &names)) return false;
  *path = key.path;
  // The depth limit below applies to the handle's names and the new ones together.
  path->insert(path->end(), names.begin(), names.end());
  return path->size() <= ktv::hive::kMaxKeyDepth;
}

// Runs a call, turning the store's failures into error codes.
template <typename Call>
LONG Guarded(Call call) {
  try {
    return call();
  } catch (const HiveWriteError& error) {
    // The store's file could not be replaced: the system's reason as its code.
    switch (error.SystemError()) {
      case ENOSPC:
      case EDQUOT: return ERROR_DISK_FULL;
      case EROFS: return ERROR_WRITE_PROTECT;
      case EIO: return ERROR_WRITE_FAULT;
      default: return ERROR_ACCESS_DENIED;
    }
  } catch (const HiveError&) {
    return ERROR_BADDB;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// Stored data as the "A" calls hand it out.
std::string OutgoingData(const ktv::hive::Value& value) {
  if (!IsText(value.type)) return value.data;
  // Stored text is UTF-16 with the low byte first, so an odd last byte is left out: 5 stored bytes
  // give 2 units.
  std::u16string units(value.data.size() / 2, u'\0');
  ByteReader reader(reinterpret_cast<const uint8_t*>(value.data.data()), value.data.size());
  for (char16_t& unit : units) unit = reader.U16LE();
  return ktv::hive::Utf16ToUtf8(units);
}

// The counterpart of OutgoingData. "A" passed with its terminator is the bytes 41 00 and is stored
// as 41 00 00 00; data of other types is stored byte for byte.
std::string IncomingData(DWORD type, const BYTE* data, DWORD size) {
  const std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
  if (!IsText(type)) return bytes;
  const std::u16string units = ktv::hive::Utf8ToUtf16(bytes);
  std::string stored;
  stored.reserve(units.size() * 2);
  for (char16_t c : units) {
    stored.push_back(char(c & 0xFF));
    stored.push_back(char(c >> 8));
  }
  return stored;
}

// Shared by opening and creating. *result is cleared before the remaining checks, so a failure
// after that leaves the caller a null handle. An unusable path is a bad parameter when creating,
// but simply not found when opening.
LONG OpenOrCreate(HKEY key, const char* subKey, REGSAM access, HKEY* result, bool create, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!key) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> path;
  if (!JoinPath(*key, subKey, &path)) return create ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
  if (!ktv::hive::IsStoredHive(key->root)) return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  return Guarded([&]() -> LONG {
    bool created = false;
    if (!FindKey(ktv::hive::LoadHive(key->root).get(), path)) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      // The right is needed only when the key is really missing; an existing key is opened
      // whatever the parent handle's access.
      if (!key->predefined && !(key->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      LONG status = ERROR_SUCCESS;
      ktv::hive::UpdateHive(key->root, [&](Key& hive, bool* modified) {
        // The first look was at an earlier load, so everything is checked again inside the update.
        // If the handle's own key has gone meanwhile, the call fails instead of bringing it back
        // as a parent of the new one.
        if (!FindKey(&hive, key->path)) {
          status = ERROR_KEY_DELETED;
          return false;
        }
        // Created by someone else in the meantime: nothing is modified, and the disposition
        // reports an existing key.
        if (FindKey(&hive, path)) return true;
        Key* at = &hive;
        for (const std::u16string& name : path) at = at->AddSubKey(name);
        *modified = created = true;
        return true;
      });
      if (status != ERROR_SUCCESS) return status;
    }
    *result = new RegKey{key->root, std::move(path), access, false};
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

}  // namespace

HKEY const HKEY_CLASSES_ROOT = &classesRoot;
HKEY const HKEY_CURRENT_USER = &currentUser;
HKEY const HKEY_LOCAL_MACHINE = &localMachine;

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM access, HKEY* result) {
  return OpenOrCreate(key, subKey, access, result, false, nullptr);
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM access, void*, HKEY* result,
                     DWORD* disposition) {
  return OpenOrCreate(key, subKey, access, result, true, disposition);
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (!key->predefined && !(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return Guarded([&]() -> LONG {
    // Held to the end of the call, because at and value point into this tree.
    const std::shared_ptr<const Key> hive = ktv::hive::LoadHive(key->root);
    const Key* at = FindKey(hive.get(), key->path);
    if (!at) return key->predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    const ktv::hive::Value* value = at->FindValue(Text(valueName));
    if (!value) return ERROR_FILE_NOT_FOUND;
    const std::string out = OutgoingData(*value);
    if (type) *type = value->type;
    if (!size) return ERROR_SUCCESS;
    if (out.size() > 0xFFFFFFFFu) return ERROR_MORE_DATA;
    // The room must be read before the next line overwrites it with the needed size. With room for
    // 4 bytes and 6 to deliver, *size becomes 6, nothing is copied and the answer is
    // ERROR_MORE_DATA. For texts the size counts UTF-8 bytes, not the stored ones.
    const DWORD room = *size;
    *size = DWORD(out.size());
    if (!data) return ERROR_SUCCESS;
    if (room < out.size()) return ERROR_MORE_DATA;
    if (!out.empty()) std::memcpy(data, out.data(), out.size());
    return ERROR_SUCCESS;
  });
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (!data && size) return ERROR_INVALID_PARAMETER;
  if (!key->predefined && !(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (!ktv::hive::IsStoredHive(key->root)) return ERROR_ACCESS_DENIED;
  return Guarded([&]() -> LONG {
    const std::u16string name = Text(valueName);
    std::string stored = IncomingData(type, data, size);
    LONG status = ERROR_SUCCESS;
    ktv::hive::UpdateHive(key->root, [&](Key& hive, bool* modified) {
      Key* at = FindKey(&hive, key->path);
      if (!at) {
        status = ERROR_KEY_DELETED;
        return false;
      }
      const ktv::hive::Value* old = at->FindValue(name);
      // Setting the same type and bytes again leaves *modified untouched, so it does not count as
      // a change.
      if (!old || old->type != type || old->data != stored) {
        at->SetValue(name, type, std::move(stored));
        *modified = true;
      }
      return true;
    });
    return status;
  });
}

LONG RegDeleteKeyA(HKEY key, const char* subKey) {
  if (!key) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> path;
  // A sub-key that adds no name would make the handle's own key the target. Refusing it also
  // ensures that the path has a last name for the steps below.
  if (!subKey || !*subKey || !JoinPath(*key, subKey, &path) || path.size() == key->path.size())
    return ERROR_INVALID_PARAMETER;
  if (!ktv::hive::IsStoredHive(key->root)) return ERROR_FILE_NOT_FOUND;
  return Guarded([&]() -> LONG {
    const Key* found = FindKey(ktv::hive::LoadHive(key->root).get(), path);
    if (!found) return ERROR_FILE_NOT_FOUND;
    if (!found->SubKeys().empty()) return ERROR_ACCESS_DENIED;
    LONG status = ERROR_SUCCESS;
    ktv::hive::UpdateHive(key->root, [&](Key& hive, bool* modified) {
      const std::vector<std::u16string> parentPath(path.begin(), path.end() - 1);
      Key* parent = FindKey(&hive, parentPath);
      // Existence and sub-keys are tested again here, since the hive may have changed since the
      // first look. The parent is needed because removal goes through it.
      const Key* target = parent ? parent->FindSubKey(path.back()) : nullptr;
      if (!target) {
        status = ERROR_FILE_NOT_FOUND;
        return false;
      }
      if (!target->SubKeys().empty()) {
        status = ERROR_ACCESS_DENIED;
        return false;
      }
      parent->RemoveSubKey(path.back());
      *modified = true;
      return true;
    });
    return status;
  });
}

LONG RegDeleteValueA(HKEY key, const char* valueName) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (!key->predefined && !(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (!ktv::hive::IsStoredHive(key->root)) return ERROR_FILE_NOT_FOUND;
  return Guarded([&]() -> LONG {
    const std::u16string name = Text(valueName);
    LONG status = ERROR_SUCCESS;
    ktv::hive::UpdateHive(key->root, [&](Key& hive, bool* modified) {
      Key* at = FindKey(&hive, key->path);
      if (!at) {
        status = key->predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        return false;
      }
      if (!at->RemoveValue(name)) {
        status = ERROR_FILE_NOT_FOUND;
        return false;
      }
      *modified = true;
      return true;
    });
    return status;
  });
}

// The index applies to the sub-keys as they stand at this call, so positions from earlier calls
// may no longer hold once a sub-key was added or removed.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, char*, DWORD*, void*) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
  if (!key->predefined && !(key->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  return Guarded([&]() -> LONG {
    const std::shared_ptr<const Key> hive = ktv::hive::LoadHive(key->root);
    const Key* at = FindKey(hive.get(), key->path);
    if (!at) return key->predefined ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
    if (index >= at->SubKeys().size()) return ERROR_NO_MORE_ITEMS;
    const std::string text = ktv::hive::Utf16ToUtf8(at->SubKeys()[index]->name);
    // A 3-byte name needs *nameSize to be at least 4. On success it becomes 3, without the
    // terminator, so a caller looping over the index must set it back to the buffer size before
    // each call.
    if (text.size() + 1 > *nameSize) return ERROR_MORE_DATA;
    std::memcpy(name, text.c_str(), text.size() + 1);
    *nameSize = DWORD(text.size());
    return ERROR_SUCCESS;
  });
}

// A handle from opening or creating is freed here and must not be used again; closing a predefined
// root does nothing.
LONG RegCloseKey(HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (!key->predefined) delete key;
  return ERROR_SUCCESS;
}
