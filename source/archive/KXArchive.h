// KXArchive: the model of one archive file.  It detects from the extension
// whether the file is an archive, owns the adapter to the 7-Zip component
// that lists and extracts it, keeps the listed members and the filtered,
// sorted index the archive window shows, and drives extraction.
//
// Member names keep "\" as the folder delimiter; local folders use "/".
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class TKXArchive7Zip;

struct ArchiveEntry {
  std::int32_t index = 0;
  std::uint32_t crc = 0;
  double modified = 0;
  std::uint32_t attributes = 0;
  std::int32_t iconIndex = -1;
  bool encrypted = false;
  QString fullName;
  QString path;
  QString typeName;
  std::int64_t packedSize = -1;
  std::int64_t size = 0;
  std::int32_t ratio = 0;
  QString method;
};

enum ColumnKind {
  kColumnFilename = 0,
  kColumnModified = 1,
  kColumnSize = 2,
  kColumnPacked = 3,
  kColumnRatio = 4,
  kColumnPath = 5,
  kColumnType = 6,
  kColumnMethod = 7,
  kColumnCrc = 8,
  kColumnEncrypted = 9,
};

// Progress targets the extraction moves (the progress window's bars and
// status panel, or the archive window's).
class ArchiveProgressBar {
 public:
  virtual ~ArchiveProgressBar() = default;
  virtual void SetPosition(int percent) = 0;
};

class ArchiveStatusPanel {
 public:
  virtual ~ArchiveStatusPanel() = default;
  virtual void SetText(const QString& text) = 0;
};

// Overwrite modes of the extract options (index of its overwrite list).
enum ExtractOverwriteMode {
  kOverwriteAsk = 0,
  kOverwriteAlways = 1,
  kOverwriteNever = 2,
  kOverwriteIfNewer = 3,
  kOverwriteIfOlder = 4,
};

// The packed size and ratio shown for a member of size s and packed size p.
void ComputePackedAndRatio(std::int64_t s, std::int64_t p, std::int64_t& packedSize, std::int32_t& ratio);
// True for "", "\", "/", and "\" followed by at most one unit.
bool IsRootFolder(const QString& folder);
// The folder part of a member name: up to and including its last "\" or ":".
QString FolderPart(const QString& fullName);
// The name after the last "\" or ":".
QString NamePart(const QString& fullName);
QStringView NameView(QStringView fullName);
// The date-time format "c": the short date, then the long time unless it is
// exactly midnight.
QString FormatDateTimeC(const QDateTime& time);

class KXArchive {
 public:
  KXArchive();
  ~KXArchive();
  KXArchive(const KXArchive&) = delete;
  KXArchive& operator=(const KXArchive&) = delete;

  // Naming and detection.
  bool setArchiveName(const QString& name);
  bool detectArchiveType();
  void init7ZIP();

  // Listing.  read lists once per model; false when the archive could not
  // be opened as any format.
  bool read();
  bool getArchiveName(QString& out) const;
  void clearEntries();
  void resetFilteredIndex();
  int getEntryCount() const { return static_cast<int>(entries_.size()); }
  int getFilteredCount() const { return static_cast<int>(filtered_.size()); }
  const ArchiveEntry* getEntry(int row) const;
  // Every listed member, in listing order, whatever the filters.
  const std::vector<ArchiveEntry>& allEntries() const { return entries_; }
  bool getIconIndex(int row, int& out) const;
  int getFolderCount() const { return folders_.size(); }
  bool getFolder(int i, QString& out) const;
  bool hasRootFiles() const { return has_root_files_; }
  bool isTypeKnown() const { return type_known_; }

  // Comment: never read nor written; the pane is cleared.
  bool getComment(QString& paneText);
  bool setComment(const QString& paneText);

  // Filters, columns, sorting.
  void setFolderFilter(const QString& folder) { folder_filter_ = folder; }
  void setFileFilter(const QString& wildcard) { file_filter_ = wildcard; }
  bool applyFilters();
  bool getMatchingFiles(const QString& wildcard, QStringList& list) const;
  // The entry numbers of the matches, in listing order.
  std::vector<int> getMatchingIndexes(const QString& wildcard) const;
  bool getColumnText(int row, int column, QString& out) const;
  bool setSortColumn(int col_num);
  bool sortEntries();
  int getSortColumn() const { return sort_column_; }
  bool isSortDescending() const { return sort_descending_; }

  // Extraction options and targets.
  void setExtractDir(const QString& folder);
  void getExtractDir(QString& out) const { out = extract_dir_; }
  QString getExtractDir() const { return extract_dir_; }
  void setCreateOriginalFolders(bool on) { create_original_folders_ = on; }
  bool getCreateOriginalFolders() const { return create_original_folders_; }
  void setSetOriginalAttributes(bool on) { set_original_attributes_ = on; }
  bool getSetOriginalAttributes() const { return set_original_attributes_; }
  bool setFileSpecs(const QStringList* list);
  const QStringList& fileSpecs() const { return file_specs_; }
  void setExtractMode(int mode) { extract_mode_ = mode; }
  int getExtractMode() const { return extract_mode_; }
  void setExtractFlag(bool on) { extract_flag_ = on; }
  void setExtractAll(bool on) { extract_all_ = on; }
  void setProgressBars(ArchiveProgressBar* file, ArchiveProgressBar* archive);
  void setStatusPanel(ArchiveStatusPanel* panel);
  ArchiveStatusPanel* getStatusPanel() const { return status_panel_; }
  void setCancelIndicator(std::uint8_t* indicator);
  std::uint8_t* cancelIndicator() const { return cancel_indicator_; }
  bool isCancelled() const { return cancelled_; }
  bool cancel();
  int getExtractedCount() const { return num_extracted_; }
  int getBadPasswordCount() const { return bad_passwords_; }
  int getFailedCount() const { return num_failed_; }
  bool isCompressedTar() const { return compressed_tar_hack_; }

  // Extracts file_specs into extract_dir.  False when the archive kind is
  // unknown, the target folder cannot be made, the archive does not open,
  // or members failed.
  bool extract();
  void CommonProgress(int filePercent, int archivePercent);
  void CommonError(const QString& fileName, const QString& message, const QString& volume, int code);

  int errorCode() const { return error_code_; }

 private:
  friend class TKXArchive7Zip;
  int compareEntries(int x, int y) const;
  // Clears the error, cancel flag, progress and password count a listing or
  // an extraction starts from.
  void beginOperation();

  std::unique_ptr<TKXArchive7Zip> adapter_;
  bool type_known_ = false;
  bool compressed_tar_hack_ = false;
  QString file_filter_;
  QString folder_filter_;
  int error_code_ = 0;
  bool cancelled_ = false;
  bool needs_read_ = true;
  int sort_column_ = 0;
  bool sort_descending_ = false;
  int num_extracted_ = 0;
  int num_failed_ = 0;
  int bad_passwords_ = 0;
  bool has_root_files_ = false;
  QString archive_name_;
  QStringList file_specs_;
  QStringList folders_;  // sorted by locale ignoring case, no duplicates
  std::vector<ArchiveEntry> entries_;
  std::vector<int> filtered_;
  QString extract_dir_;
  bool create_original_folders_ = true;
  bool set_original_attributes_ = true;
  int extract_mode_ = kOverwriteAsk;
  bool extract_flag_ = false;
  bool extract_all_ = false;
  ArchiveProgressBar* progress_file_ = nullptr;
  ArchiveProgressBar* progress_archive_ = nullptr;
  ArchiveStatusPanel* status_panel_ = nullptr;
  std::uint8_t* cancel_indicator_ = nullptr;
  int last_file_pct_ = -1;
  int last_archive_pct_ = -1;

  // Folder additions during a listing are collected, then sorted once.
  std::vector<QString> pending_folders_;
  void addFolder(const QString& folder);
  void finishFolders();
};

// The error code of a failed adapter allocation.
constexpr int kArchiveErrorNoAdapter = 4242;
// The archive could not be opened while listing.
constexpr int kArchiveErrorOpen = 1;
// Its directory is encrypted and the password given did not open it.
constexpr int kArchiveErrorWrongPassword = 2;

// True for the extensions of compressed tars (".tgz", ".tbz", ".tbz2",
// ".txz", ".taz"), whose single member is named "<name>.tar".
bool IsCompressedTarName(const QString& archiveName);
