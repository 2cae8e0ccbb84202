// The one configuration object of the main program, `cfg`: the preferences
// record `Pref` (stored options, log settings, window positions, recent
// lists), the file-type table, the association lists, the archive list layout
// and the preferences lock.  Everything is stored under
// HKEY_CURRENT_USER\Software\Kestrova\KestrovaTarnview\Preferences.
//
// `cfg` is made by CreateConfiguration() in main, right after the Qt
// application object, and lives until the process ends.
#pragma once

#include "core/DebugLog.h"
#include "core/FileTypes.h"
#include "core/SortedStringList.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TRegExt;

namespace ktv::core {

inline constexpr char kProductKey[] = "Software\\Kestrova\\KestrovaTarnview";
inline constexpr char kPreferencesKey[] = "Software\\Kestrova\\KestrovaTarnview\\Preferences";
inline constexpr int kRecentListLength = 5;

// The preferences lock: a mutex of this process that the owning thread may
// take again (each take needs its own release).  Waits report 0 when the lock
// is owned and 258 on a time-out, releases fail (288) for a thread that does
// not own it.
class PrefsMutex {
 public:
  static constexpr long kWaitObject0 = 0;
  static constexpr long kWaitTimeout = 258;
  static constexpr long kErrorNotOwner = 288;

  long Wait(int milliseconds);
  bool Release(long& errorCode);

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  int depth_ = 0;
};

}  // namespace ktv::core

// Five numbers of a window position; Width and Height in 96-dpi units when
// stored.  Top -1: nothing stored.
struct WindowPos {
  int Top = -1;
  int Left = 0;
  int Width = 0;
  int Height = 0;
  int Maximized = 0;
};

enum { WINDOW_MAIN = 0, WINDOW_EXTRACT = 1 };

struct Preferences : DebugLogSettings {
  bool FirstRun = true;
  bool CheckForUpdates = true;
  int Volume = 127;
  bool Mute = false;
  bool ResizeToVideoSize = true;
  bool UseDirectDraw = true;
  bool ShowMRUList = false;
  QString ExtractLastFolder;
  bool ExtractSetOriginalAttributes = true;
  bool ExtractCreateOriginalFolders = true;
  bool ExtractExploreDestinationFolder = true;
  int ExtractComboOverwrite = 0;
  int FormMain_Top = -1;
  int FormMain_Left = 0;
  int FormMain_Width = 0;
  int FormMain_Height = 0;
  int FormMain_Maximized = 0;
  int FormExtract_Top = -1;
  int FormExtract_Left = 0;
  int FormExtract_Width = 0;
  int FormExtract_Height = 0;
  int FormExtract_Maximized = 0;
  QStringList MRUList;         // recent files, newest first
  QStringList ExtractMRUList;  // recent extraction folders, newest first
};

class Configuration {
 public:
  Configuration();
  ~Configuration();
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  // Preferences.
  void LoadPreferences();
  void SavePreferences();
  bool Prefs_Lock(const char* file, int line);
  bool Prefs_Unlock(const char* file, int line);

  // File-type table.
  void AddFileType(const QString& extension, int kind, bool canAssociate,
                   const QString& description, int category);
  // Normalises the extension in place and returns up to two matching rows:
  // true when at least one row matched.
  bool GetFileTypes(QString& extension, int& firstKind, int& secondKind,
                    QString& firstDescription, QString& secondDescription,
                    bool& firstMultiPurpose, bool& secondMultiPurpose) const;

  // Window positions and recent lists.
  void LoadWindowPos();
  // Width and height in screen pixels; stored in 96-dpi units.
  void StoreWindowPos(int which, int top, int left, int width, int height, int maximized);
  void SaveWindowPos(int which);
  // The stored position of a window with Width and Height turned back into
  // pixels of the screen's dpi (Top -1 when none is stored).
  WindowPos GetWindowPos(int which) const;
  void LoadMRU();
  void SaveMRU();
  void AddToMRU(const QString& file);
  void AddToExtractMRU(const QString& folder);
  void SetExtractLastFolder(const QString& folder);
  QString GetExtractDir();

  // Association bookkeeping.  The constructor starts the rewrite of the
  // associable list on a thread of its own, so that the program's start does
  // not wait for the store; FinishStartupWork waits for it (the operations
  // that hand the list to KTVCFG or delete it do so themselves).
  void SaveCanAssociateFileTypes();
  void FinishStartupWork();
  void LoadAssociatedFileTypes();
  bool CheckAssociationUsedByOther(TRegExt& regext, const QString& ext);
  bool RemoveAssociatedFileType(const QString& ext);
  void SaveAssociatedFileTypes();
  void SaveNotAssociatedFileTypes();
  bool SetFileAssociations();
  bool RemoveProductKeys();

  // Members, in declaration order.
  std::unique_ptr<ktv::core::PrefsMutex> prefsUpdateLock;
  QByteArray prefsLockOwner;
  std::array<int, 10> archiveColumns{};
  std::array<int, 10> archiveColumnWidths{};
  int archiveColumnCount = 0;
  Preferences Pref;
  std::vector<FileTypeRecord> fileTypes;
  int showSpreadsheetSaveInfo = 1;
  bool prefsLoaded = false;
  SortedStringList AssociatedExts;
  SortedStringList NotAssociatedExts;
  bool AssociationsPending = false;

 private:
  void AddAllFileTypes();
  void SetLogPaths();
  void CreatePrefsLock();
  // Reads one stored position; a value of another type leaves the window
  // without a stored position.
  void LoadOneWindowPos(class TRegistry& reg, const char* valueName, const char* label,
                        int which);
  void LoadRecentList(const QString& subKey, QStringList& list, bool folders);
  void SaveRecentList(const QString& subKey, const QStringList& list);
  QStringList AssociableExtensions() const;
  void StartCanAssociateRewrite();
  int* WindowFields(int which);
  // The owner text may be written by two threads at once.
  void SetLockOwner(const QByteArray& owner);
  QByteArray LockOwner();
  std::mutex ownerTextLock_;
  std::thread startupWrite_;
};

// The configuration object; null before CreateConfiguration.
extern std::unique_ptr<Configuration> cfg;
// Makes `cfg` (again, in tests).
void CreateConfiguration();

// The text-lookup hook for user texts: returns the default text.
const char* text(const char* id, const char* defaultText);

// Scale of the screen in percent of 96 dots per inch.
float ScreenScalePercent();
