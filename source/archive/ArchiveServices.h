// What the archive code needs of the rest of the program, behind two narrow
// interfaces the application wires at start-up:
//   ArchiveServices: the preferences it reads and writes, the file-type
//     table, the column table, the debug log and the main window's file-type
//     lookup;
//   ArchivePrompts: the overwrite and password questions and the warning box.
// Until something is installed, defaults answer: the file-type table holds
// every extension the 7-Zip library names, preferences live in memory, the
// log is off, there is no main window, and prompts refuse.
#pragma once

#include "core/FileTypes.h"

#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <vector>


class ArchiveServices {
 public:
  virtual ~ArchiveServices() = default;

  // Preferences (Configuration).
  virtual bool PrefsLoaded() const = 0;
  virtual void LoadPreferences() = 0;
  virtual void SavePreferences() = 0;
  virtual void SetExtractLastFolder(const QString& folder) = 0;
  virtual QString GetExtractDir() = 0;  // with a trailing "/"
  virtual bool ExtractExploreDestinationFolder() const = 0;

  virtual const std::vector<FileTypeRecord>& FileTypes() const = 0;
  virtual std::array<int, 10> ListColumnKinds() const = 0;

  // Debug log: WriteDebugLog writes only while LogEnabled.
  virtual bool LogEnabled() const = 0;
  virtual void WriteDebugLog(const QString& line) = 0;

  // The main window's file-type lookup; false when there is no main window.
  virtual bool GetFileTypeInfo(const QString& extension, int& iconIndex, QString& typeName) = 0;
};

enum class OverwriteAnswer { Yes, YesToAll, No, NoToAll };

struct OverwriteQuestion {
  QString filenameOld;
  QString fileinfoOld;
  QString filenameNew;
  QString fileinfoNew;
};

class ArchivePrompts {
 public:
  virtual ~ArchivePrompts() = default;
  virtual OverwriteAnswer AskOverwrite(const OverwriteQuestion& question) = 0;
  // The password for the named archive; none when the user refused.
  virtual std::optional<QString> AskPassword(const QString& archiveFileName) = 0;
  virtual void WarningBox(const QString& text) = 0;
};

// Defaults: see the top of this file.  A settable in-memory store, also used
// by the tests and the developers' tool.
class DefaultArchiveServices : public ArchiveServices {
 public:
  DefaultArchiveServices();
  bool PrefsLoaded() const override { return prefsLoaded; }
  void LoadPreferences() override { prefsLoaded = true; ++loadCount; }
  void SavePreferences() override { ++saveCount; }
  void SetExtractLastFolder(const QString& folder) override;
  QString GetExtractDir() override;
  bool ExtractExploreDestinationFolder() const override { return exploreDestination; }
  const std::vector<FileTypeRecord>& FileTypes() const override { return fileTypes; }
  std::array<int, 10> ListColumnKinds() const override { return columnKinds; }
  bool LogEnabled() const override { return logEnabled; }
  void WriteDebugLog(const QString& line) override { log << line; }
  bool GetFileTypeInfo(const QString&, int&, QString&) override { return false; }

  bool prefsLoaded = false;
  int loadCount = 0;
  int saveCount = 0;
  QString extractLastFolder;
  QStringList extractMru;
  bool exploreDestination = true;
  std::vector<FileTypeRecord> fileTypes;
  std::array<int, 10> columnKinds{0, 1, 2, 3, 4, 5, -1, -1, -1, -1};
  bool logEnabled = false;
  QStringList log;
};

// Answers from fixed values (the developers' tool and tests).
class FixedArchivePrompts : public ArchivePrompts {
 public:
  OverwriteAnswer AskOverwrite(const OverwriteQuestion& question) override;
  std::optional<QString> AskPassword(const QString& archiveFileName) override;
  void WarningBox(const QString& text) override { warnings << text; }

  QList<OverwriteAnswer> overwriteAnswers;  // taken in order; empty: No
  QStringList passwords;                    // taken in order; empty: refused
  QStringList warnings;
  QList<OverwriteQuestion> overwriteQuestions;
  QStringList passwordQuestions;
};

ArchiveServices& CurrentArchiveServices();
ArchivePrompts& CurrentArchivePrompts();
// Install (tests, start-up); return the previous ones.
std::unique_ptr<ArchiveServices> SetArchiveServices(std::unique_ptr<ArchiveServices> services);
std::unique_ptr<ArchivePrompts> SetArchivePrompts(std::unique_ptr<ArchivePrompts> prompts);

// Writes one debug-log line (mask 1) when the log is on; the text is built
// only then.
#define KTV_ARCHIVE_LOG(text)                                                      \
  do {                                                                             \
    if (CurrentArchiveServices().LogEnabled()) CurrentArchiveServices().WriteDebugLog(text); \
  } while (0)
