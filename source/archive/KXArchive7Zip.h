// TKXArchive7Zip: connects one archive model to one TSevenZip component.  It
// lists the archive into the model's entries and runs extractions: names the
// target files, asks about overwriting and passwords, counts the files
// written, passes progress to the model and shows the first component error.
#pragma once

#include "components/sevenzip/SevenZip.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <set>

class KXArchive;

class TKXArchive7Zip {
 public:
  explicit TKXArchive7Zip(KXArchive* model);
  ~TKXArchive7Zip();
  TKXArchive7Zip(const TKXArchive7Zip&) = delete;
  TKXArchive7Zip& operator=(const TKXArchive7Zip&) = delete;

  // False when the component is missing; false also when the archive does
  // not open (the entries got so far stay).
  bool read();
  // False when not initialised, without file specs, when a wildcard matches
  // nothing, when the archive does not open, or when members failed.
  bool extract();
  bool isInitialized() const { return isInit; }
  // The last read failed because the password did not open the archive.
  bool wrongPassword() const { return wrongPassword_; }
  const QString& loadError() const { return loadError_; }

  // Event handlers.
  void SevenZip1Addfile(TSevenZip* sender, const QString& filename, std::int64_t filesize);
  void SevenZip1Extractfile(TSevenZip* sender, const TArchiveFile& fileInfo, const QString& localFilename);
  void SevenZip1ExtractionFailed(TSevenZip* sender, int errCode, const QString& message, const TArchiveFile& fileInfo);
  void SevenZip1ExtractOverwrite(TSevenZip* sender, const TArchiveFile& fileInfo, bool& doOverwrite);
  void SevenZip1Listfile(TSevenZip* sender, const TArchiveFile& fileInfo);
  void SevenZip1Message(TSevenZip* sender, int errCode, const QString& message, const QString& filename);
  void SevenZip1OpenVolume(QString& arcFileName, bool removable, bool& cancel);
  void SevenZip1PreProgress(TSevenZip* sender, std::int64_t maxProgress);
  void SevenZip1Progress(TSevenZip* sender, const QString& filename, std::int64_t filePosArc, std::int64_t filePosFile);
  void SevenZip1AddName(TSevenZip* sender, std::uint32_t fileIndex, QString& oldFileName);
  void SevenZip1ExtractName(TSevenZip* sender, std::uint32_t fileIndex, QString& oldFileName);
  void SevenZip1GetPassword(TSevenZip* sender, QString& password);
  void SevenZip1FileDone(TSevenZip* sender, const TArchiveFile& fileInfo, const QString& localFilename, bool ok);

  void dumpProperties(TSevenZip* component);

 private:
  bool isInit = false;
  std::int64_t maxProgress = 0;
  std::unique_ptr<TSevenZip> SevenZip1;
  KXArchive* owner;
  QString LastExtractedFileName;
  bool messageShown = false;

  QString loadError_;
  int toAll_ = 0;                // 0 ask, 1 yes to all, 2 no to all
  bool passwordFailed_ = false;  // an encrypted member failed in this attempt
  bool wrongPassword_ = false;   // the password given did not open the archive
  double archiveTime_ = 0;       // the archive file's own time, for 1980 dates
  std::set<QString> written_;    // files written in this extraction
  std::set<QString> failed_;     // members that failed in the last attempt
  std::set<QString> attemptFailedTargets_;
};

// The message shown for a component error code; empty for none.
QString SevenZipErrorText(int errCode, const QString& componentMessage);
