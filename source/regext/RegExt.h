// The file-association registry class that the main program and KTVCFG share.
//
// It associates an extension under HKEY_CLASSES_ROOT with a program (a group
// key with its description, icon and open command), keeps another program's
// association in "ktvbackup" + extension and puts it back on release, tells
// whether an extension is free, ours or another program's, and clears the
// current user's file-manager choice for an extension.
//
// The main program's build (TRegExtBuild::kProgram) uses only CheckExtension
// and has no current-user accessor; the setter's build uses everything.
// Progress goes to the debug-log call that the hosting program hands in (one
// formatted message each); errors are reported on the console (standard
// output) through ReportLastError.  No operation lets an error escape.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "regext/LogMessage.h"

#include <functional>
#include <memory>

class TRegistry;

enum class TRegExtBuild { kProgram, kSetter };

class TRegExt {
 public:
  // Answers of CheckExtension.
  static constexpr int kOwnedByUs = 0;
  static constexpr int kUnused = 1;
  static constexpr int kUsedByOther = 2;

  using DebugLogCall = std::function<void(const QByteArray& message)>;

  explicit TRegExt(TRegExtBuild build = TRegExtBuild::kProgram, DebugLogCall debugLog = {});
  ~TRegExt();
  TRegExt(const TRegExt&) = delete;
  TRegExt& operator=(const TRegExt&) = delete;

  void SetAction(const QString& action) { FAction = action; }
  void SetDescription(const QString& description) { FDescription = description; }
  void SetExt(const QString& ext) { FExt = ext; }
  void SetIcon(const QString& icon) { FIcon = icon; }
  void SetFileGroup(const QString& group) { FFileGroup = group; }
  // Also sets FIcon to the path followed by ",0" when FIcon is empty.
  void SetPath(const QString& path);

  // 1 when FExt is empty or its key under the classes root cannot be read;
  // 0 when the key's default value names the group (FFileGroup, else the
  // extension without its dot followed by "file"), ignoring case; 2 for any
  // other default value, also an empty or missing one.  Puts a leading dot
  // in front of FExt and leaves the extension's key open.
  int CheckExtension();

  // Points FExt at the group and writes the group's description, icon and
  // open command.  With `backup`, another program's association is first
  // copied to "ktvbackup" + FExt (an earlier backup is kept); when that copy
  // fails nothing is changed.  The group is written before the extension's
  // key, so a failed write leaves the old association in place.  An
  // extension that is ours already keeps its other values and sub-keys.
  // Refuses (false) a program path holding a double quote.
  bool RegisterIt(bool backup);
  // True when the extension is no longer ours (or never was): deletes its
  // key when it names our group and puts a backup back; false when our key
  // could not be deleted.
  bool UnregisterIt();
  bool RemoveFileGroup();
  bool RemoveFullUserExt(const QString& ext);
  bool RemoveFullKey(const QString& key);
  // Appends the full path of every key below `key`, parents before children.
  void GetKeySubkeys(TRegistry& registry, QStringList& list, const QString& key);
  void DeleteKeyValues(const QString& key);
  void DeleteUserKeyValues(const QString& key);
  // Writes a string value under the classes root unless it holds exactly
  // that text already; true when the value is in place.
  bool WriteValue(const QString& key, const QString& name, bool create, const QString& value);
  // Prints "Error: ERRORCODE n: text" for the last registry failure of this
  // thread and logs it.
  void ReportLastError();

  // Folds every change until EndUpdate into one write per hive.  A failed
  // write is reported (ReportLastError) and keeps nothing of its changes;
  // EndUpdate returns false when that was the classes root's.
  void BeginUpdate();
  bool EndUpdate();

  QString FAction;
  QString FActionText;
  QString FDescription;
  QString FExt;
  QString FIcon;
  QString FPath;
  QString FFileGroup;
  QString FParams;

 private:
  bool IsUnset(const QString& field) const;
  QString GroupName() const;
  void PutDotInFront();
  bool DeleteGroupKeys(bool stopAtFailure);
  bool ClearForeignKey();
  void DeleteValuesOf(TRegistry& registry, const QString& key, const char* who, bool logMissing);
  bool DeleteTree(TRegistry& registry, const QString& key, const char* who, const char* deleteKeyLine);
  template <typename... Args>
  void Log(const char* format, const Args&... args) const;
  void Console(const QByteArray& text) const;

  TRegExtBuild build_;
  DebugLogCall debugLog_;
  std::unique_ptr<TRegistry> FRegistry;
  std::unique_ptr<TRegistry> FUserRegistry;  // the setter's build only
};
