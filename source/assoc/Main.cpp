// KTVCFG: applies the file associations chosen in the main program.  It
// reads the chosen and the associable extensions from the preferences,
// associates every associable extension that is chosen, releases every other
// one (putting back what another program had), and writes the chosen list
// back with what really is associated now.
//
// Usage: KTVCFG [-debug | --debug]   (the log goes to setassoc.txt)
#include "platform/registry/Registry.h"
#include "platform/system/Folders.h"
#include "regext/RegExt.h"

#include <QDir>
#include <QFile>
#include <QTime>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

const char kProduct[] = "KestrovaTarnview";
const char kPreferencesKey[] = "Software\\Kestrova\\KestrovaTarnview\\Preferences";
const char kAssociatedKey[] = "Software\\Kestrova\\KestrovaTarnview\\Preferences\\AssociatedFileTypes";
const char kCanAssociateKey[] = "Software\\Kestrova\\KestrovaTarnview\\Preferences\\CanAssociateToFileTypes";

bool debugFlag = false;
bool logOpened = false;
QByteArray logPath;
FILE* logFile = nullptr;  // held for the run; null when it could not be made

// Both lists are sorted and compared without regard to case.
QStringList chosenList;
QStringList associableList;

const char* YesNo(bool value) { return value ? "yes" : "no"; }
const char* TrueFalse(bool value) { return value ? "true" : "false"; }

bool LessIgnoringCase(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; }

void SortList(QStringList& list) { std::sort(list.begin(), list.end(), LessIgnoringCase); }

// Position of the entry in the sorted list, or -1.
qsizetype FindInList(const QStringList& list, const QString& entry) {
  const auto at = std::lower_bound(list.begin(), list.end(), entry, LessIgnoringCase);
  if (at == list.end() || at->compare(entry, Qt::CaseInsensitive) != 0) return -1;
  return at - list.begin();
}

void AddToList(QStringList& list, const QString& entry) {
  if (FindInList(list, entry) < 0)
    list.insert(std::lower_bound(list.begin(), list.end(), entry, LessIgnoringCase) - list.begin(), entry);
}

// The log file "KestrovaTarnview/setassoc.txt" in the roaming application
// data folder, emptied at the first line of a run.  Its folder is made when
// missing, so that the lines are not lost.  The file stays open for the run
// (some 20000 lines for the whole table); each line reaches it at once.
void OpenDebugLog() {
  logOpened = true;
  const std::optional<QString> base = ktv::platform::SpecialFolder(6);
  QString folder = base ? *base : QDir::currentPath() + u'/';
  folder += QLatin1String(kProduct);
  logPath = QFile::encodeName(folder + QStringLiteral("/setassoc.txt"));
  std::printf("Writing debug log to %s\n\n", logPath.constData());
  QDir().mkpath(folder);
  logFile = std::fopen(logPath.constData(), "w");
}

void WriteLogLine(const QByteArray& message) {
  if (!logOpened) OpenDebugLog();
  if (!logFile) return;
  const QTime now = QTime::currentTime();
  std::fprintf(logFile, "%02d%02d%02d-%03d %04d: %s\n", now.hour(), now.minute(), now.second(), now.msec(),
               static_cast<int>(gettid()), message.constData());
  std::fflush(logFile);
}

template <typename... Args>
void DebugLog(const char* format, const Args&... args) {
  if (debugFlag) WriteLogLine(regext::FormatLogMessage(format, args...));
}

void LoadPreferences() {
  DebugLog("LoadPreferences: BEGIN");
  try {
    TRegistry reg(TRootKey::HKEY_CURRENT_USER);
    if (reg.OpenKeyReadOnly(kPreferencesKey)) {
      DebugLog("LoadPreferences: %s opened", kPreferencesKey);
      if (reg.ValueExists("CheckForUpdates"))
        DebugLog("LoadPreferences: Pref_CheckForUpdates: %s", TrueFalse(reg.ReadBool("CheckForUpdates")));
      reg.CloseKey();
    } else {
      DebugLog("LoadPreferences: Could not open %s", kPreferencesKey);
    }
  } catch (const ERegistryException&) {
    DebugLog("LoadPreferences: EXCEPTION");
  }
  DebugLog("LoadPreferences: END");
}

// The log lines of one list load; a null line is not written.
struct ListLoadTexts {
  const char* begin;
  const char* allocated;  // takes the key path
  const char* opened;
  const char* count;  // takes the number of names
  const char* closed;
  const char* released;
  const char* end;
};

// Fills the list with the value names of the key (not created when missing).
void LoadList(QStringList& list, const char* key, const ListLoadTexts& texts) {
  DebugLog(texts.begin);
  list.clear();
  DebugLog(texts.allocated, key);
  try {
    TRegistry reg(TRootKey::HKEY_CURRENT_USER);
    if (reg.OpenKeyReadOnly(key)) {
      DebugLog(texts.opened);
      list = reg.GetValueNames();
      if (texts.count) DebugLog(texts.count, int(list.size()));
      reg.CloseKey();
      if (texts.closed) DebugLog(texts.closed);
    }
  } catch (const ERegistryException&) {
  }
  DebugLog(texts.released);
  SortList(list);
  DebugLog(texts.end);
}

void LoadAssociatedFileTypes() {
  LoadList(chosenList, kAssociatedKey,
           {"LoadAssociatedFileTypes: BEGIN", "LoadAssociatedFileTypes: Registry handler allocated. Open [%s]",
            "LoadAssociatedFileTypes: Key opened, load values", "LoadAssociatedFileTypes: Read %d values", nullptr,
            "LoadAssociatedFileTypes: Delete registry handler", "LoadAssociatedFileTypes: END"});
}

void LoadCanAssociateToFileTypes() {
  LoadList(associableList, kCanAssociateKey,
           {"LoadCanAssociateToFileTypes: BEGIN", "LoadCanAssociateToFileTypes: Allocated registry handler",
            "LoadCanAssociateToFileTypes: Key opened, load values", nullptr,
            "LoadCanAssociateToFileTypes: Loaded, key closed",
            "LoadCanAssociateToFileTypes: Deallocate registry handler", "LoadCanAssociateToFileTypes: END"});
}

QString GroupOf(const QString& ext) { return QLatin1String(kProduct) + ext; }

// Associates (enabled) or releases one extension; its success.
bool AssociateExt(TRegExt& re, const QString& programPath, const QString& ext, bool enabled) {
  DebugLog("AssociateExt BEGIN");
  DebugLog("AssociateExt: ext [%s]", ext);
  bool result = false;
  try {
    re.SetExt(ext);
    re.SetFileGroup(GroupOf(ext));
    QByteArray name = ext.mid(1).toUtf8();
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    const QString description = QString::fromUtf8(name) + QStringLiteral(" File");
    DebugLog("AssociateExt: Description [%s]", description);
    re.SetDescription(description);
    DebugLog("AssociateExt: Enabled? %s", YesNo(enabled));
    if (enabled) {
      const QString icon = programPath + QStringLiteral(",0");
      DebugLog("AssociateExt: iconval [%s]", icon);
      re.SetIcon(icon);
      DebugLog("AssociateExt: Calling re->RegisterIt");
      result = re.RegisterIt(true);
    } else {
      DebugLog("AssociateExt: Calling re->UnregisterIt");
      result = re.UnregisterIt();
      if (result) {
        DebugLog("AssociateExt: Calling re->RemoveFileGroup");
        re.RemoveFileGroup();
      }
    }
  } catch (const std::exception&) {
    DebugLog("AssociateExt: Caught exception");
    result = false;
  }
  DebugLog("AssociateExt END - return %s", TrueFalse(result));
  return result;
}

// Associates or releases every associable extension.  The chosen list loses
// the extensions whose association failed and gains those that could not be
// released, so that it says what is associated.  True when any failed.
bool SetFileAssociations() {
  DebugLog("SetFileAssociations BEGIN");
  auto re = std::make_unique<TRegExt>(TRegExtBuild::kSetter,
                                      debugFlag ? TRegExt::DebugLogCall(WriteLogLine) : TRegExt::DebugLogCall());
  re->SetAction(QStringLiteral("open"));
  const QString programPath = ktv::platform::ProgramFolder() + QLatin1String(kProduct);
  DebugLog("SetFileAssociations: Using exe-name %s", programPath);
  re->SetPath(programPath);

  QStringList failed;
  QStringList stillOurs;
  re->BeginUpdate();
  for (const QString& ext : associableList) {
    const bool enabled = FindInList(chosenList, ext) >= 0;
    DebugLog("SetFileAssociations: Handling [%s]. Enabled: %s", ext, YesNo(enabled));
    const bool done = AssociateExt(*re, programPath, ext, enabled);
    if (enabled && !done) {
      DebugLog("SetFileAssociations: Associating [%s] failed", ext);
      failed << ext;
    } else if (enabled) {
      re->RemoveFullUserExt(ext);
    } else if (!done) {
      DebugLog("SetFileAssociations: Releasing [%s] failed", ext);
      stillOurs << ext;
    }
  }
  if (!re->EndUpdate()) {
    // Nothing of this run reached the store: what is ours is what was.
    DebugLog("SetFileAssociations: Writing the associations FAILED");
    failed.clear();
    stillOurs.clear();
    for (const QString& ext : associableList) {
      re->SetExt(ext);
      re->SetFileGroup(GroupOf(ext));
      const bool ours = re->CheckExtension() == TRegExt::kOwnedByUs;
      const bool enabled = FindInList(chosenList, ext) >= 0;
      if (enabled && !ours) failed << ext;
      if (!enabled && ours) stillOurs << ext;
    }
  }

  for (const QString& ext : failed) {
    const qsizetype at = FindInList(chosenList, ext);
    if (at >= 0) chosenList.removeAt(at);
  }
  for (const QString& ext : stillOurs) AddToList(chosenList, ext);
  DebugLog("SetFileAssociations: Delete failed_associations");
  DebugLog("SetFileAssociations: Delete RegExt");
  re.reset();
  DebugLog("SetFileAssociations END");
  return !failed.isEmpty() || !stillOurs.isEmpty();
}

// Rewrites AssociatedFileTypes from the chosen list, in one write.
void SaveAssociatedFileTypes() {
  try {
    TRegistry reg(TRootKey::HKEY_CURRENT_USER);
    if (!reg.OpenKey(kAssociatedKey, true)) return;
    reg.BeginUpdate();
    for (const QString& name : reg.GetValueNames()) reg.DeleteValue(name);
    for (const QString& ext : chosenList) reg.WriteBool(ext, true);
    reg.EndUpdate();
  } catch (const ERegistryException&) {
    const TRegistryError error = RegistryLastError();
    std::printf("Error: ERRORCODE %i: %s\n\n", error.code, error.message.toUtf8().constData());
  }
}

void SavePreferences() {
  DebugLog("Configuration::SavePreferences BEGIN");
  DebugLog("Configuration::SavePreferences END");
}

// The file manager has no notification of changed associations to send.
void NotifyShell() { DebugLog("SHChangeNotify: associations changed (no shell to notify)"); }

}  // namespace

int main(int argc, char* argv[]) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc > 1 && (std::strcmp(argv[1], "-debug") == 0 || std::strcmp(argv[1], "--debug") == 0)) debugFlag = true;
  std::printf("Setting %s file associations...\n", kProduct);
  LoadPreferences();
  LoadAssociatedFileTypes();
  LoadCanAssociateToFileTypes();
  SetFileAssociations();
  SaveAssociatedFileTypes();
  SavePreferences();
  std::printf("Refreshing shell ...\n");
  NotifyShell();
  std::printf("Done");
  if (logFile) std::fclose(logFile);
  return 0;
}
