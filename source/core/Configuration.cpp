/*
 * Keeps the program's preferences in one global object, loads them from the registry, saves them
 * back and guards them with a lock. The constructor sets defaults, log paths and the lock; stored
 * values arrive only when LoadPreferences is called. Prefs_Lock and Prefs_Unlock wrap PrefsMutex,
 * a lock that its owning thread may take again, and record the current holder as text for the
 * debug log. LoadPreferences and SavePreferences do not call Prefs_Lock in their own bodies.
 */
#include "core/Configuration.h"

#include "core/MessageBoxes.h"
#include "core/StringUtils.h"
#include "core/SystemFolders.h"
#include "platform/registry/Registry.h"
#include "platform/system/Folders.h"
#include "platform/system/Screens.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>

#include <chrono>
#include <new>

std::unique_ptr<Configuration> cfg;

// The old object is destroyed before the new one is built, so two never overlap. cfg is therefore
// null while the constructor runs, and code called from there must not go through it.
void CreateConfiguration() {
  cfg.reset();
  cfg = std::make_unique<Configuration>();
}

const char* text(const char* id, const char* defaultText) { return defaultText; }

// 96 dpi counts as 100 percent, so 144 dpi gives 150.
float ScreenScalePercent() {
  return static_cast<float>(ktv::platform::CurrentScreenInfo().LogicalDpi()) * 100.0f / 96.0f;
}

namespace ktv::core {

// Takes the lock if it is free or already belongs to this thread, and otherwise sleeps until
// release or timeout. mutex_ protects only owner_ and depth_ and is given up during the sleep, so
// that Release can get in. A timeout changes nothing; each successful Wait needs its own Release.
long PrefsMutex::Wait(int milliseconds) {
  std::unique_lock<std::mutex> guard(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  const bool free = released_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                       [&] { return depth_ == 0 || owner_ == self; });
  if (!free) return kWaitTimeout;
  owner_ = self;
  ++depth_;
  return kWaitObject0;
}

// Only the owning thread can release; otherwise errorCode is set and the state stays as it was. On
// success errorCode is not written. After two Waits the first Release leaves depth_ at 1, and only
// the second wakes a waiter.
bool PrefsMutex::Release(long& errorCode) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
    errorCode = kErrorNotOwner;
    return false;
  }
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    released_.notify_one();
  }
  return true;
}

}  // namespace ktv::core

namespace {

using ktv::core::kLogGeneral;
using ktv::core::kLogPrefsLock;
using ktv::core::kLogPrefsUnlock;
using ktv::core::kPreferencesKey;

// The length of one waiting round, not a limit on the whole wait: Prefs_Lock starts another round
// after a timeout.
constexpr int kPrefsLockWaitMs = 500;

// The value's field when it is stored; a wrong type raises.
void ReadBoolValue(TRegistry& reg, const char* name, bool& field) {
  // A missing value leaves the field as it was, which is how the defaults survive a first start.
  if (reg.ValueExists(name)) field = reg.ReadBool(name);
}

void ReadIntValue(TRegistry& reg, const char* name, int& field) {
  if (reg.ValueExists(name)) field = reg.ReadInteger(name);
}

void ReadStringValue(TRegistry& reg, const char* name, QString& field) {
  if (reg.ValueExists(name)) field = reg.ReadString(name);
}

}  // namespace

Configuration::Configuration() {
  // Steps 1 to 3: the members' initialisers, the lists and the archive layout.
  archiveColumns = {0, 1, 2, 3, 4, 5, -1, -1, -1, -1};
  archiveColumnWidths = {180, 120, 80, 80, 44, 150, 125, 58, 76, 71};

  AddAllFileTypes();

  WriteDebugLog(kLogGeneral, "Configuration::Configuration: Save 'can associate to' file types");
  StartCanAssociateRewrite();

  prefsLockOwner = "No-one";
  SetLogPaths();

  Pref.LogMask = 0;
  Pref.RotateLogs = true;
  // The log settings are registered as a pointer to Pref, not a copy, so the destructor has to
  // withdraw it. The paths and flags are filled in before InitDebugLog runs.
  ktv::core::SetDebugLogSettings(&Pref);
  InitDebugLog();
  // LogMask was set to 0 above, so it is nonzero here only if the log setup changed it through
  // that pointer.
  if (Pref.LogMask != 0) DebugBox("*** DEBUG LOG ENABLED AS TEST ***");

  CreatePrefsLock();
}

Configuration::~Configuration() {
  FinishStartupWork();
  // Withdraws the pointer only if it is still this object's, so that settings registered by
  // someone else stay in place.
  if (ktv::core::CurrentDebugLogSettings() == &Pref) ktv::core::SetDebugLogSettings(nullptr);
}

// Folder 7 is tried first, then 6, then the current directory. Only the path strings are built
// here; no folder or file is created.
void Configuration::SetLogPaths() {
  QString folder;
  if (!GetSpecialFolder(7, folder) && !GetSpecialFolder(6, folder)) folder = QDir::currentPath();
  AppendBackslash(folder);
  folder += QStringLiteral("KestrovaTarnview");
  Pref.LogFile = folder + QStringLiteral("/log.txt");
  Pref.LogFile1 = folder + QStringLiteral("/log.1.txt");
  Pref.LogFile2 = folder + QStringLiteral("/log.2.txt");
}

void Configuration::CreatePrefsLock() {
  WriteDebugLog(kLogGeneral, "Configuration::Configuration: Create prefsUpdateLock mutex");
  try {
    prefsUpdateLock = std::make_unique<ktv::core::PrefsMutex>();
  } catch (const std::exception&) {
    prefsUpdateLock.reset();
  }
  if (prefsUpdateLock) return;
  WarningBox("%s", text("CFG_5", "Could not create Preferences lock. Please free some resources and try again."));
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // Queued because quit has no effect before the event loop runs; the queued call is handled
    // once it does. Without an application object only the warning appears.
    QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
  }
}

void Configuration::LoadPreferences() {
  WriteDebugLog(kLogGeneral, "Configuration::LoadPreferences: BEGIN");
  // An exception ends this block midway: fields already read keep their stored values and the rest
  // keep their earlier ones. The file types, window positions and MRU list are still loaded
  // afterwards.
  try {
    TRegistry reg(TRootKey::HKEY_CURRENT_USER);
    if (reg.OpenKey(kPreferencesKey, false)) {
      ReadBoolValue(reg, "FirstRun", Pref.FirstRun);
      ReadBoolValue(reg, "CheckForUpdates", Pref.CheckForUpdates);
      ReadBoolValue(reg, "Mute", Pref.Mute);
      ReadBoolValue(reg, "ResizeToVideoSize", Pref.ResizeToVideoSize);
      ReadBoolValue(reg, "ShowMRUList", Pref.ShowMRUList);
      ReadBoolValue(reg, "ExtractSetOriginalAttributes", Pref.ExtractSetOriginalAttributes);
      ReadBoolValue(reg, "ExtractCreateOriginalFolders", Pref.ExtractCreateOriginalFolders);
      ReadBoolValue(reg, "ExtractExploreDestinationFolder", Pref.ExtractExploreDestinationFolder);
      ReadIntValue(reg, "ExtractComboOverwrite", Pref.ExtractComboOverwrite);
      ReadStringValue(reg, "ExtractLastFolder", Pref.ExtractLastFolder);
      reg.CloseKey();
    }
  } catch (const std::exception&) {
    WriteDebugLog(kLogGeneral, "Configuration::LoadPreferences: EXCEPTION");
  }
  WriteDebugLog(kLogGeneral, "Configuration::LoadPreferences: loading associated file types");
  LoadAssociatedFileTypes();
  WriteDebugLog(kLogGeneral, "Configuration::LoadPreferences: loading window positions");
  LoadWindowPos();
  WriteDebugLog(kLogGeneral, "Configuration::LoadPreferences: loading MRU list");
  LoadMRU();
  // Also set after a caught exception or when the key is missing, so it means that loading has
  // run, not that stored values were found.
  prefsLoaded = true;
  WriteDebugLog(kLogGeneral, "Configuration::LoadPreferences: END");
}

void Configuration::SavePreferences() {
  {
    // The names must match those in LoadPreferences, or a setting is lost on the next start.
    // ExeLocation is written but not read back there. The inner block destroys reg before the
    // other save steps run.
    TRegistry reg(TRootKey::HKEY_CURRENT_USER);
    if (reg.OpenKey(kPreferencesKey, true)) {
      reg.BeginUpdate();
      reg.WriteBool("FirstRun", Pref.FirstRun);
      reg.WriteBool("CheckForUpdates", Pref.CheckForUpdates);
      reg.WriteBool("Mute", Pref.Mute);
      reg.WriteBool("ResizeToVideoSize", Pref.ResizeToVideoSize);
      reg.WriteBool("ShowMRUList", Pref.ShowMRUList);
      reg.WriteString("ExeLocation", ktv::platform::ProgramPath());
      reg.WriteBool("ExtractSetOriginalAttributes", Pref.ExtractSetOriginalAttributes);
      reg.WriteBool("ExtractCreateOriginalFolders", Pref.ExtractCreateOriginalFolders);
      reg.WriteBool("ExtractExploreDestinationFolder", Pref.ExtractExploreDestinationFolder);
      reg.WriteInteger("ExtractComboOverwrite", Pref.ExtractComboOverwrite);
      reg.WriteString("ExtractLastFolder", Pref.ExtractLastFolder);
      reg.EndUpdate();
      reg.CloseKey();
    }
  }
  SaveWindowPos(WINDOW_MAIN);
  SaveAssociatedFileTypes();
  SaveMRU();
}

// The text has its own mutex because waiting threads log it while another thread holds the
// preferences lock.
void Configuration::SetLockOwner(const QByteArray& owner) {
  std::lock_guard<std::mutex> guard(ownerTextLock_);
  prefsLockOwner = owner;
}

QByteArray Configuration::LockOwner() {
  std::lock_guard<std::mutex> guard(ownerTextLock_);
  return prefsLockOwner;
}

// Blocks until the lock is taken. If another thread holds it for 1.2 seconds, two rounds time out
// and are logged, and the third succeeds. The owner logged in a round is the text from before
// SetLockOwner below. Without a lock object it returns true at once.
bool Configuration::Prefs_Lock(const char* file, int line) {
  void* handle = prefsUpdateLock.get();
  WriteDebugLog(kLogPrefsLock, "Configuration::Prefs_Lock: BEGIN Lock [%p] (%s:%d) Locked by [%s]",
                handle, file, line, LockOwner());
  if (!prefsUpdateLock) return true;
  long result = ktv::core::PrefsMutex::kWaitTimeout;
  do {
    result = prefsUpdateLock->Wait(kPrefsLockWaitMs);
    WriteDebugLog(kLogPrefsLock,
                  "Configuration::Prefs_Lock: Lock [%p] (%s:%d) WaitForSingleObject returned %ld. "
                  "Locked by [%s]",
                  handle, file, line, result, LockOwner());
  } while (result != ktv::core::PrefsMutex::kWaitObject0);
  SetLockOwner(QByteArray(file ? file : "") + ':' + QByteArray::number(line) + ", thread: " +
               QByteArray::number(ktv::core::CurrentThreadNumber()));
  WriteDebugLog(kLogPrefsLock, "Configuration::Prefs_Lock: END Lock [%p] (%s:%d)", handle, file, line);
  return true;
}

bool Configuration::Prefs_Unlock(const char* file, int line) {
  void* handle = prefsUpdateLock.get();
  WriteDebugLog(kLogPrefsUnlock, "Configuration::Prefs_Unlock: BEGIN Lock [%p] (%s:%d)", handle,
                file, line);
  // The owner text changes before the release, so that it never overwrites
  // the text of a thread that takes the lock next.
  SetLockOwner("No-one");
  // Preset so that a missing lock object logs the same code as a release by a thread that is not
  // the owner. The method returns true in both cases; the failure shows only in the log.
  long error = ktv::core::PrefsMutex::kErrorNotOwner;
  if (!prefsUpdateLock || !prefsUpdateLock->Release(error)) {
    WriteDebugLog(kLogPrefsUnlock, "Configuration::Prefs_Unlock: Lock [%p] (%s:%d) FAILED. Error code %ld",
                  handle, file, line, error);
  }
  WriteDebugLog(kLogPrefsUnlock, "Configuration::Prefs_Unlock: END Lock [%p] (%s:%d)", handle, file, line);
  return true;
}
