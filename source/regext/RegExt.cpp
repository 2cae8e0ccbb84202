/*
 * Ties a file extension to a program through keys under the classes root, and undoes it again.
 * RegisterIt asks CheckExtension who owns the extension, copies a foreign association aside if
 * told to, then writes the group's keys and the extension's key through WriteValue. UnregisterIt
 * deletes the extension's key, then a generated group, then moves the copy back. The methods share
 * the F fields, which must be set first, and one classes-root accessor whose open key changes from
 * call to call, so none may rely on a key that another left open.
 */
#include "regext/RegExt.h"

#include "platform/registry/Registry.h"

#include <cstdio>

namespace {

// Put directly before the dotted extension, without a separator: the copy of ".abc" is the key
// "ktvbackup.abc", next to the extensions themselves.
const char kBackupPrefix[] = "ktvbackup";
// Ends in a backslash because RemoveFullUserExt appends the extension directly.
const char kUserFileExts[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// A string value of the open key; a missing one reads as empty.
QString ReadStringOrEmpty(const TRegistry& reg, const QString& name) {
  return reg.ValueExists(name) ? reg.ReadString(name) : QString();
}

}  // namespace

TRegExt::TRegExt(TRegExtBuild build, DebugLogCall debugLog)
    : build_(build),
      debugLog_(std::move(debugLog)),
      FRegistry(std::make_unique<TRegistry>(TRootKey::HKEY_CLASSES_ROOT)) {
  // FUserRegistry stays null in the main program's build, so every use of it has to test the
  // pointer first.
  if (build_ == TRegExtBuild::kSetter) FUserRegistry = std::make_unique<TRegistry>(TRootKey::HKEY_CURRENT_USER);
}

TRegExt::~TRegExt() {
  // CheckExtension and GetKeySubkeys return with a key still open, so the accessors are closed
  // here.
  FRegistry->CloseKey();
  if (FUserRegistry) FUserRegistry->CloseKey();
}

template <typename... Args>
void TRegExt::Log(const char* format, const Args&... args) const {
  // Without a debug-log call the message is not even formatted.
  if (debugLog_) debugLog_(regext::FormatLogMessage(format, args...));
}

void TRegExt::Console(const QByteArray& text) const {
  // Written by size, so the text's bytes go out unchanged, and flushed at once so that they do not
  // wait in the buffer.
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  std::fflush(stdout);
}

// In the setter's build "0" counts as empty, as an empty text does.
bool TRegExt::IsUnset(const QString& field) const {
  return field.isEmpty() || (build_ == TRegExtBuild::kSetter && field == QLatin1String("0"));
}

// Cuts off the first character unseen, so PutDotInFront has to run before a group is generated:
// ".abc" gives "abcfile", but "abc" would give "bcfile".
QString TRegExt::GroupName() const { return IsUnset(FFileGroup) ? FExt.mid(1) + QStringLiteral("file") : FFileGroup; }

// Repeated calls add no second dot. An empty FExt would become ".", which is why the callers test
// for empty first.
void TRegExt::PutDotInFront() {
  if (!FExt.startsWith(u'.')) FExt.prepend(u'.');
}

void TRegExt::SetPath(const QString& path) {
  FPath = path;
  // The derived icon counts as set from then on: a second SetPath with another program keeps the
  // icon of the first path.
  if (IsUnset(FIcon)) FIcon = path + QStringLiteral(",0");
}

int TRegExt::CheckExtension() {
  Log("TRegExt::CheckExtension: BEGIN");
  Log("Configuration::CheckAssociateExtOK: FExt......: [%s]", FExt);
  Log("Configuration::CheckAssociateExtOK: FFileGroup: [%s]", FFileGroup);
  if (FExt.isEmpty()) {
    Log("Configuration::CheckAssociateExtOK: Unused");
    return kUnused;
  }
  PutDotInFront();
  Log("Configuration::CheckAssociateExtOK: name [%s]", FExt.mid(1));
  const QString group = GroupName();
  QString current;
  try {
    if (!FRegistry->OpenKeyReadOnly(FExt)) {
      Log("Configuration::CheckAssociateExtOK: Unused");
      return kUnused;
    }
    Log("Configuration::CheckAssociateExtOK: Key opened");
    current = ReadStringOrEmpty(*FRegistry, QString());
  } catch (const ERegistryException&) {
    // Both builds answer "unused" when the registry fails; only the setter's build also reports it
    // on the console.
    if (build_ == TRegExtBuild::kSetter) ReportLastError();
    return kUnused;
  }
  Log("Configuration::CheckAssociateExtOK: curr value [%s]", current);
  // With FExt ".abc" and no group set, a default value of "ABCFILE" counts as ours. An empty
  // default value never equals the group and falls through to kUsedByOther.
  if (QString::compare(current, group, Qt::CaseInsensitive) == 0) {
    Log("Configuration::CheckAssociateExtOK: Not in use by somebody else");
    return kOwnedByUs;
  }
  Log("Configuration::CheckAssociateExtOK: In use by somebody else");
  return kUsedByOther;
}

bool TRegExt::RegisterIt(bool backup) {
  Log("TRegExt::RegisterIt BEGIN");
  Log("TRegExt::RegisterIt: FExt...: [%s]", FExt);
  Log("TRegExt::RegisterIt: FPath..: [%s]", FPath);
  Log("TRegExt::RegisterIt: FAction: [%s]", FAction);
  // Only these three are required. An empty description, action text or parameter string is
  // accepted, and an unset icon is derived below.
  if (FExt.isEmpty() || FPath.isEmpty() || FAction.isEmpty()) {
    Log("TRegExt::RegisterIt: Returning false");
    return false;
  }
  // The path goes into the open command between double quotes.
  if (FPath.contains(u'"')) {
    // No registry call has failed here, so the error is set by hand for ReportLastError to print.
    // A quote inside the path would end the quoted part of the command too early.
    SetRegistryLastError(kErrorBadPathname, QStringLiteral("The program path holds a double quote: %1").arg(FPath));
    ReportLastError();
    Log("TRegExt::RegisterIt: Returning false");
    return false;
  }
  PutDotInFront();

  // Asked before anything is written and kept for the clean-up at the end: once the extension's
  // key names the group, CheckExtension would answer kOwnedByUs.
  const int owner = CheckExtension();
  if (backup && owner == kUsedByOther) {
    Log("TRegExt::RegisterIt: The extension is in use, create backup");
    const QString backupKey = QLatin1String(kBackupPrefix) + FExt;
    bool saved = false;
    try {
      // An existing backup satisfies the test without a new copy, so it is not overwritten. The
      // false makes MoveKey leave the source key in place, since the association must survive
      // until the new one is written.
      saved = FRegistry->KeyExists(backupKey) || FRegistry->MoveKey(FExt, backupKey, false);
    } catch (const ERegistryException&) {
      saved = false;
    }
    if (!saved) {
      // Without its copy the other program's association must stay.
      ReportLastError();
      Log("TRegExt::RegisterIt: Backup FAILED");
      Log("TRegExt::RegisterIt: Returning false");
      return false;
    }
  }

  const QString name = FExt.mid(1);
  Log("TRegExt::RegisterIt: name [%s]", name);
  // Stored in the field, not just used for this write, so later registrations with the same object
  // keep this icon.
  if (IsUnset(FIcon)) FIcon = FPath + QStringLiteral(",0");
  QString group;
  if (IsUnset(FFileGroup)) {
    group = name + QStringLiteral("file");
    Log("TRegExt::RegisterIt: Group is empty, generated [%s]", group);
  } else {
    group = FFileGroup;
    Log("TRegExt::RegisterIt: Group [%s]", group);
  }

  // The group first, the extension's key last: until that write the old
  // association stays whole.
  const QString command = QStringLiteral("\"%1\" %2 \"%3\"").arg(FPath, FParams, QStringLiteral("%1"));
  // For ".abc" with the action "open" and no group, the keys are abcfile, abcfile\DefaultIcon,
  // abcfile\shell, abcfile\shell\open, abcfile\shell\open\command and last .abc. The command keeps
  // a literal "%1" for the file name, because the multi-argument arg() above does not scan
  // inserted text for further place markers.
  const struct {
    QString key;
    QString value;
  } writes[] = {
      {group, FDescription},
      {group + QStringLiteral("\\DefaultIcon"), FIcon},
      {group + QStringLiteral("\\shell"), QString()},
      {group + QStringLiteral("\\shell\\") + FAction, FActionText},
      {group + QStringLiteral("\\shell\\") + FAction + QStringLiteral("\\command"), command},
      {FExt, group},
  };
  bool result = true;
  for (const auto& write : writes) {
    Log("TRegExt::RegisterIt: Write value for ext \\%s", write.key);
    result = WriteValue(write.key, QString(), true, write.value);
    // Group keys written before the failure stay; the extension's key does not point at them yet.
    if (!result) {
      Log("TRegExt::RegisterIt: Returning false");
      return false;
    }
    Log("TRegExt::RegisterIt: OK");
  }

  // What another program had in the key is in the backup now; what is ours
  // already keeps what others added since (OpenWithProgids, ShellNew ...).
  if (owner == kUsedByOther) {
    Log("TRegExt::RegisterIt: Call RemoveFullKey");
    // A failure is reported but leaves the result true, because the extension already names the
    // group by now.
    if (!ClearForeignKey()) {
      ReportLastError();
      Log("TRegExt::RegisterIt: Call RemoveFullKey resulted in EXCEPTION");
    }
  }
  Log("TRegExt::RegisterIt: Returning %s", TrueFalse(result));
  return result;
}

// Removes every value but the default one and every sub-key of FExt.
bool TRegExt::ClearForeignKey() {
  bool cleared = true;
  try {
    if (!FRegistry->OpenKey(FExt, false)) return false;
    // Both name lists are taken before anything is deleted, as RemoveFullKey reuses FRegistry for
    // other keys.
    const QStringList values = FRegistry->GetValueNames();
    const QStringList subKeys = FRegistry->GetKeyNames();
    // The unnamed value is the default one, which RegisterIt has just set to the group. The
    // deletion stands before "&& cleared" so that one failure does not stop the remaining ones.
    for (const QString& value : values)
      if (!value.isEmpty()) cleared = FRegistry->DeleteValue(value) && cleared;
    FRegistry->CloseKey();
    for (const QString& subKey : subKeys) cleared = RemoveFullKey(FExt + u'\\' + subKey) && cleared;
  } catch (const ERegistryException&) {
    return false;
  }
  return cleared;
}

// Opens or creates the key, compares the present text and writes only a difference. The key is
// closed again before the result is returned, so callers can go straight on to another key.
bool TRegExt::WriteValue(const QString& key, const QString& name, bool create, const QString& value) {
  Log("WriteValue: BEGIN. key [%s] name [%s] value [%s] create? [%s]", key, name, value, create ? "yes" : "no");
  bool opened = false;
  try {
    opened = FRegistry->OpenKey(key, create);
  } catch (const ERegistryException&) {
    opened = false;
  }
  if (opened) {
    Log("WriteValue: Opened or created OK");
  } else {
    try {
      // A second way in after a failed open: create the key by itself, then open it. It is also
      // taken when `create` is false.
      if (FRegistry->CreateKey(key) && FRegistry->OpenKey(key, false)) {
        opened = true;
        Log("WriteValue: Created OK");
      } else {
        Log("WriteValue: Creation FAILED");
      }
    } catch (const ERegistryException& error) {
      ReportLastError();
      const QByteArray text =
          regext::FormatLogMessage("\n\nEXCEPTION (ERegistryException) creating key '%s': %s\n\n", key, error.Message());
      Console(text);
      Log("%s", text);
    } catch (const std::exception&) {
      ReportLastError();
      Log("WriteValue: Creation caused unknown EXCEPTION to be raised");
    }
  }
  if (!opened) return false;

  bool same = false;
  try {
    // A path that changed only in letter case is another path here.
    same = ReadStringOrEmpty(*FRegistry, name) == value;
  } catch (const ERegistryException&) {
    ReportLastError();
  }
  bool result = true;
  if (same) {
    Log("WriteValue: Same value as existing key - NOT writing");
  } else {
    try {
      FRegistry->WriteString(name, value);
    } catch (const ERegistryException&) {
      ReportLastError();
      result = false;
    }
  }
  FRegistry->CloseKey();
  return result;
}

bool TRegExt::UnregisterIt() {
  if (FExt.isEmpty() || FPath.isEmpty() || FAction.isEmpty()) return false;
  PutDotInFront();
  const QString group = GroupName();
  const QString backupKey = QLatin1String(kBackupPrefix) + FExt;
  Log("UnregisterIt: Open and check [\\%s]", FExt);
  QString current;
  try {
    if (!FRegistry->OpenKey(FExt, false)) return true;
    current = ReadStringOrEmpty(*FRegistry, QString());
    FRegistry->CloseKey();
  } catch (const ERegistryException&) {
    ReportLastError();
    return true;
  }
  Log("UnregisterIt: Compare [%s] and [%s]", current, group);
  try {
    // The same case-insensitive test as in CheckExtension, so both agree on which extensions are
    // ours.
    if (QString::compare(current, group, Qt::CaseInsensitive) != 0) {
      Log("UnregisterIt: Not the same, exiting");
      // Somebody else has taken the extension over: the saved association
      // is out of date.
      if (FRegistry->KeyExists(backupKey)) FRegistry->DeleteKey(backupKey);
      return true;
    }
    Log("UnregisterIt: They're the same - continue");
    Log("UnregisterIt: Deleting key [\\%s]", FExt);
    // The extension's key goes first: while it still names the group, deleting the group would
    // leave it pointing at nothing.
    if (!FRegistry->DeleteKey(FExt)) {
      // Still ours: neither the group nor the backup may go.
      ReportLastError();
      Log("UnregisterIt: Deleting key FAILED");
      return false;
    }
    // Only a generated group belongs to this one extension by its name. A group named in
    // FFileGroup stays until RemoveFileGroup is called.
    if (IsUnset(FFileGroup) && !DeleteGroupKeys(true)) return false;
  } catch (const ERegistryException&) {
    ReportLastError();
    return false;
  }
  try {
    // By now the extension is no longer ours, so a failed restoration does not change the result.
    if (FRegistry->KeyExists(backupKey)) {
      Log("TRegExt::UnregisterIt: Try to restore old association for %s", FExt);
      // The backup goes only once it is back in place.
      FRegistry->MoveKey(backupKey, FExt, true);
    }
  } catch (const ERegistryException&) {
  }
  return true;
}

// Deletes the group's keys, deepest first; with stopAtFailure the first
// deletion that fails ends it with false.
bool TRegExt::DeleteGroupKeys(bool stopAtFailure) {
  // For the group "abcfile" and the action "open" the order is abcfile\DefaultIcon,
  // abcfile\shell\open\command, abcfile\shell\open, abcfile\shell, abcfile. Keys of other actions
  // are not listed.
  const QString group = GroupName();
  const QString verb = group + QStringLiteral("\\shell\\") + FAction;
  for (const QString& key : {group + QStringLiteral("\\DefaultIcon"), verb + QStringLiteral("\\command"), verb,
                             group + QStringLiteral("\\shell"), group}) {
    bool deleted = false;
    try {
      deleted = FRegistry->DeleteKey(key);
    } catch (const ERegistryException&) {
      deleted = false;
    }
    if (!deleted && stopAtFailure) return false;
  }
  return true;
}

bool TRegExt::RemoveFileGroup() {
  // Handles named groups only; generated ones go with UnregisterIt. An empty action would make the
  // verb's path end in "\shell\". True means that the deletions were tried, not that each
  // succeeded.
  if (IsUnset(FFileGroup) || FAction.isEmpty()) return false;
  DeleteGroupKeys(false);
  return true;
}

// Deletes the key and every key below it, children first, each after its
// values; `who` names the operation in the log.  The result of deleting the
// key itself.
bool TRegExt::DeleteTree(TRegistry& registry, const QString& key, const char* who, const char* deleteKeyLine) {
  // The accessor's identity picks the matching value deletion: anything but FRegistry is taken for
  // the current user's.
  const bool user = &registry != FRegistry.get();
  const auto clearValues = [&](const QString& at) {
    if (user)
      DeleteUserKeyValues(at);
    else
      DeleteKeyValues(at);
  };
  QStringList subKeys;
  GetKeySubkeys(registry, subKeys, key);
  // The list holds parents before children, so walking it backwards deletes children first: a,
  // a\b, c is handled as c, a\b, a.
  for (qsizetype i = subKeys.size() - 1; i >= 0; --i) {
    Log("TRegExt::%s: Delete subkey %s", who, subKeys[i]);
    clearValues(subKeys[i]);
    // A subkey that cannot be deleted is only logged; the result depends on the key itself.
    if (!registry.DeleteKey(subKeys[i])) Log("TRegExt::%s: Error deleting subkey", who);
  }
  Log(deleteKeyLine, key);
  clearValues(key);
  registry.CloseKey();
  const bool deleted = registry.DeleteKey(key);
  if (!deleted) Log("TRegExt::%s: Error deleting key", who);
  return deleted;
}

bool TRegExt::RemoveFullKey(const QString& key) {
  Log("TRegExt::RemoveFullKey BEGIN");
  Log("TRegExt::RemoveFullKey: key=\\%s", key);
  bool result = true;
  try {
    // A key that cannot be opened counts as removed already, so repeating the call is harmless.
    if (!FRegistry->OpenKey(key, false)) {
      Log("TRegExt::RemoveFullKey END");
      return true;
    }
    Log("TRegExt::RemoveFullKey: Opened OK");
    result = DeleteTree(*FRegistry, key, "RemoveFullKey", "TRegExt::RemoveFullKey: Delete key \\%s");
  } catch (const ERegistryException&) {
    ReportLastError();
    result = false;
  }
  Log("TRegExt::RemoveFullKey END");
  return result;
}

void TRegExt::GetKeySubkeys(TRegistry& registry, QStringList& list, const QString& key) {
  Log("TRegExt::GetKeySubkeys BEGIN");
  try {
    if (!registry.OpenKeyReadOnly(key)) {
      Log("TRegExt::GetKeySubkeys: Could not open \\%s", key);
    } else {
      Log("TRegExt::GetKeySubkeys: Opened \\%s", key);
      // The names are copied out before the recursion, which opens other keys on the same
      // accessor.
      const QStringList names = registry.GetKeyNames();
      Log("TRegExt::GetKeySubkeys: Read %d subkeys", int(names.size()));
      for (const QString& name : names) {
        list.append(key + u'\\' + name);
        Log("TRegExt::GetKeySubkeys: Adding \\%s\\%s", key, name);
        // Each level catches its own registry exceptions, so an unreadable branch is reported and
        // its siblings are still listed.
        GetKeySubkeys(registry, list, key + u'\\' + name);
      }
    }
  } catch (const ERegistryException&) {
    ReportLastError();
  }
  Log("TRegExt::GetKeySubkeys END");
}

// Deletes every value of the key; `who` names the operation in the log.
void TRegExt::DeleteValuesOf(TRegistry& registry, const QString& key, const char* who, bool logMissing) {
  Log("TRegExt::%s BEGIN", who);
  try {
    if (registry.OpenKey(key, false)) {
      Log("TRegExt::%s: Opened \\%s", who, key);
      // Taken as a full list first, so deleting does not disturb the enumeration. An exception
      // ends the loop quietly and leaves the remaining values.
      const QStringList names = registry.GetValueNames();
      Log("TRegExt::%s: Read %d values", who, int(names.size()));
      for (const QString& name : names) {
        Log("TRegExt::%s: Deleting %s", who, name);
        registry.DeleteValue(name);
      }
      registry.CloseKey();
    } else if (logMissing) {
      Log("TRegExt::%s: Could not open \\%s", who, key);
    }
  } catch (const ERegistryException&) {
  }
  Log("TRegExt::%s END", who);
}

void TRegExt::DeleteKeyValues(const QString& key) { DeleteValuesOf(*FRegistry, key, "DeleteKeyValues", true); }

void TRegExt::DeleteUserKeyValues(const QString& key) {
  // Does nothing in the main program's build, which has no current-user accessor.
  if (FUserRegistry) DeleteValuesOf(*FUserRegistry, key, "DeleteUserKeyValues", false);
}

bool TRegExt::RemoveFullUserExt(const QString& ext) {
  Log("TRegExt::RemoveFullUserExt BEGIN");
  Log("TRegExt::RemoveFullUserExt: ext=%s", ext);
  if (!FUserRegistry) return false;
  // The extension is used as given, so it needs its leading dot: ".abc" leads to the key ending in
  // "FileExts\.abc".
  const QString key = QLatin1String(kUserFileExts) + ext;
  Log("TRegExt::RemoveFullUserExt: key=%s", key);
  bool result = true;
  try {
    if (!FUserRegistry->OpenKey(key, false)) {
      Log("TRegExt::RemoveFullUserExt: Key not found");
      return true;
    }
    Log("TRegExt::RemoveFullUserExt: Opened OK");
    result = DeleteTree(*FUserRegistry, key, "RemoveFullUserKey", "TRegExt::RemoveFullUserKey: Delete key %s");
  } catch (const ERegistryException&) {
    ReportLastError();
    result = false;
  }
  Log("TRegExt::RemoveFullUserKey END");
  return result;
}

void TRegExt::ReportLastError() {
  // Reads the most recent failure, so call it before further registry work. For code 5 the console
  // gets "Error: ERRORCODE 5: " and the text, then an empty line, since both formats end in a line
  // break.
  const TRegistryError error = RegistryLastError();
  const QByteArray line = regext::FormatLogMessage("ERRORCODE %i: %s\n", error.code, error.message);
  Console(regext::FormatLogMessage("Error: %s\n", line));
  Log("ERROR: %s\n", line);
}

void TRegExt::BeginUpdate() {
  try {
    FRegistry->BeginUpdate();
    if (FUserRegistry) FUserRegistry->BeginUpdate();
  } catch (const ERegistryException&) {
    ReportLastError();
  }
}

bool TRegExt::EndUpdate() {
  bool written = true;
  try {
    FRegistry->EndUpdate();
  } catch (const ERegistryException&) {
    ReportLastError();
    written = false;
  }
  // A separate try block, so that a failed write of the classes root does not keep the current
  // user's changes from being written.
  try {
    if (FUserRegistry) FUserRegistry->EndUpdate();
  } catch (const ERegistryException&) {
    ReportLastError();
  }
  return written;
}
