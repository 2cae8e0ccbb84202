// Wiring of the archive windows into the program: the main window's archive
// viewer, the dialogs behind the archive prompts, the preferences and
// file-type services over the configuration, and the "-extract" command.
#pragma once

#include "archive/ArchiveServices.h"
#include "archive/CommandExtract.h"
#include "viewers/ViewerComponents.h"

#include <QPointer>

class TFormArchive;

// The archive window as the main window's archive viewer.  The window is
// deleted with the view.
class ArchiveChildView : public ktv::viewers::ArchiveView {
 public:
  explicit ArchiveChildView(QWidget* parent);
  ~ArchiveChildView() override;
  QWidget* Widget() override;
  TFormArchive* Form() const;
  void PseudoOnFormShow() override;
  void SetArchiveName(const QString& file) override;
  bool ReadAndShowZip(bool collapse, bool firstOpen) override;
  void PrepareForRecycling() override;
  void ActionsExtract() override;
  // "tree" (node texts, one leading blank per level), "rowCount", "rows"
  // (the first 1,000 file names), "folder", "filter", "status".
  void AddState(QJsonObject& state) const override;

 private:
  QPointer<TFormArchive> form_;
};

// Preferences, file types and the log from the configuration object; the
// file-type information from the main window (its ArchiveWindowHost).
class ConfigArchiveServices : public ArchiveServices {
 public:
  bool PrefsLoaded() const override;
  void LoadPreferences() override;
  void SavePreferences() override;
  void SetExtractLastFolder(const QString& folder) override;
  QString GetExtractDir() override;
  bool ExtractExploreDestinationFolder() const override;
  const std::vector<FileTypeRecord>& FileTypes() const override;
  std::array<int, 10> ListColumnKinds() const override;
  bool LogEnabled() const override;
  void WriteDebugLog(const QString& line) override;
  bool GetFileTypeInfo(const QString& extension, int& iconIndex, QString& typeName) override;

 private:
  std::vector<FileTypeRecord> none_;
};

// The "-extract" command's windows: the extract dialog, the progress window,
// the file manager.
class WindowCommandExtractUi : public CommandExtractUi {
 public:
  bool IsBusy() override;
  bool GetExtractOptions(KXArchive& model) override;
  void SetBusy(bool busy) override;
  void ShowProgress(KXArchive& model) override;
  void CloseProgress() override;
  void Explore(const QString& folder) override;
};

// Installs all of the above but the command.  Called once in main before the
// main window or a command runs (tests call it too).
void InstallArchiveWindows();

// The "-extract" command with the windows above; the program hands it to the
// command line.
void ExtractFromCommandLine(const QString& archive, const QString& destination);
