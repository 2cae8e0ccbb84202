// The hive files on disk, shared with platform/registry: HKCU.reg and
// HKCR.reg in $KTV_REGISTRY_DIR (else $XDG_CONFIG_HOME/KestrovaTarnview/
// registry).  Readers take the file as it is (writers replace it by rename,
// so no reader sees half a file); a writer holds flock on "<hive>.lock",
// re-reads, applies its change to a copy and replaces the file (temp, fsync,
// rename) unless the text stays the same.  A damaged file is never written.
#pragma once

#include "platform/hive/HiveFile.h"

#include <functional>
#include <memory>
#include <string>

namespace ktv::hive {

// A hive that cannot be written (as opposed to one that is damaged); its
// SystemError() is the errno of the call that failed.
class HiveWriteError : public HiveError {
 public:
  using HiveError::HiveError;
};

std::string RegistryFolder();
std::string HiveFilePath(Root root);  // empty for a hive that is not stored
bool IsStoredHive(Root root);

// The hive as it is now; a missing file is an empty hive.  Raises HiveError.
// The tree is shared with other readers and never changes.
std::shared_ptr<const Key> LoadHive(Root root);

// One locked read-modify-write.  `change` edits the fresh tree, sets
// *modified when it changed anything and answers whether it did what was
// asked; the file is written only when the tree was modified and its text
// differs.  Raises HiveError (HiveWriteError when the file cannot be written).
// *result, when given, becomes the hive as it now is.
using HiveChange = std::function<bool(Key& hive, bool* modified)>;
bool UpdateHive(Root root, const HiveChange& change, std::shared_ptr<const Key>* result = nullptr);

}  // namespace ktv::hive
