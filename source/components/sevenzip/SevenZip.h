// TSevenZip: the archive component over the 7-Zip library.  It lists and
// extracts one archive file synchronously on the calling thread and reports
// through its events; member names use "\" as the folder delimiter, local
// paths use "/".
//
// What it adds to the library: format choice by extension first, a name for
// members that store none, one password question per operation, the
// overwrite question, folders, times and permissions of extracted files,
// error codes, split volumes.  Extraction never writes outside ExtrBaseDir:
// a member whose path climbs out ("..", an absolute path, a drive, a folder
// that is a symbolic link) is refused with code kErrUnsafePath.  A member is
// written to a hidden part file renamed over its target when complete; a
// write error (a full disk) fails that member with the system's message
// (kErrWriteError) and stops the extraction.  The folders made for a member
// that fails are removed again, and the part files a killed extraction left
// in a folder are removed by the next extraction that writes there.
#pragma once

#include "components/sevenzip/SevenZipLibrary.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <sys/types.h>

// Component error codes (ErrCode and the events' ErrCode).
enum : int {
  kErrNone = 0,
  kErrFileNotFound = 1,
  kErrDataError = 2,
  kErrCrcError = 3,
  kErrUnsupportedMethod = 4,
  kErrIndexOutOfRange = 5,
  kErrCancelled = 6,
  kErrNoFileCreated = 11,
  kErrUnsafePath = 12,
  kErrWriteError = 13,  // writing a file failed (a full disk); the extraction stops
  kErrEncryptedRar = 14,  // an encrypted RAR member, which libarchive cannot decrypt
};

constexpr std::uint32_t kFileAttributeReadOnly = 0x01;
constexpr std::uint32_t kFileAttributeDirectory = 0x10;
constexpr std::uint32_t kFileAttributeNormal = 0x80;
constexpr std::uint32_t kFileAttributeUnixExtension = 0x8000;

struct TArchiveFile {
  QString Name;  // member path with "\"; the target path in OnExtractOverwrite
  std::int64_t Index = 0;
  std::int64_t SizeU = -1;  // -1: unknown
  std::int64_t SizeP = -1;  // -1: unknown
  std::int64_t Attr = 0;
  std::int64_t Crc = 0;
  QString Method;
  bool IsEncrypted = false;
  double LastWriteTime = 0;  // days since 30 December 1899, local time; 0: none
  double CreationTime = 0;
  double LastAccessTime = 0;
};

class TWideStringList {
 public:
  void Clear() { items_.clear(); }
  void AddString(const QString& text) { items_ << text; }
  int Count() const { return items_.size(); }
  const QString& operator[](int i) const { return items_[i]; }
  const QStringList& Items() const { return items_; }

 private:
  QStringList items_;
};

struct TExtractOptions {
  bool ExtractNoPath = false;
  bool ExtractOverwrite = false;
};

class TSevenZip;

class TArchiveProperties {
 public:
  bool IsSupported(std::uint32_t propId) const;

 void SetSupported(std::vector<std::uint32_t> ids) { ids_ = std::move(ids); }

 private:
  std::vector<std::uint32_t> ids_;
};

struct TArchiveFormat {
  int index = -1;
  QString name;
  QString ext;
  QString addExt;
  TArchiveProperties Props;
};

namespace sevenzip {
// The call that writes the bytes of extracted files (::write by default);
// tests put one in that fails.  Returns the one it replaces; nullptr
// restores ::write.
using FileWriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
FileWriteFunction SetFileWriteFunction(FileWriteFunction write);

// What decodes the members of RAR archives: libarchive (the default; the
// 7-Zip library of this system has no RAR codec) or the library itself,
// which copies stored members only.  Returns the one it replaces.
enum class RarDecoder { LibArchive, Library };
RarDecoder SetRarDecoder(RarDecoder decoder);

// Raised by List, Extract and ExtractAll when an archive whose directory is
// encrypted does not open with the password given.
class EWrongPassword : public std::runtime_error {
 public:
  EWrongPassword() : std::runtime_error("Wrong password") {}
};
}  // namespace sevenzip

class TSevenZip {
 public:
  // Loads the library (SevenZipLibrary::DefaultPath when empty); raises
  // sevenzip::ESevenZipError when it cannot be loaded or is not usable.
  explicit TSevenZip(const QString& libraryPath = QString());
  ~TSevenZip();
  TSevenZip(const TSevenZip&) = delete;
  TSevenZip& operator=(const TSevenZip&) = delete;

  QString SZFileName;
  QString ExtrBaseDir;
  TExtractOptions ExtractOptions;
  TWideStringList FilesToProcess;
  // Member numbers to extract; when not empty, Extract uses them instead of
  // FilesToProcess (two members of the same name stay apart).
  std::vector<std::uint32_t> IndicesToProcess;
  int ErrCode = kErrNone;
  QString LastError;
  int NumberOfFiles = 0;
  TArchiveFormat ArchiveFormat;  // the format that opened the archive last

  // Raise std::runtime_error "Could not open archive <name>
  // (TSevenZip.OpenArchive)" when no format opens the file, and
  // sevenzip::EWrongPassword when the password given does not open it.
  void List(bool ignored);
  void Extract(bool test);     // the members of FilesToProcess (all when empty)
  void ExtractAll(bool test);  // every member
  void Cancel() { cancelRequested_ = true; }
  bool MainCancel() const { return cancelRequested_; }
  const QString& LibraryPath() const;

  std::function<void(TSevenZip*, const QString& fileName, std::int64_t size)> OnAddfile;
  std::function<void(TSevenZip*, const TArchiveFile&, const QString& localFileName)> OnExtractfile;
  std::function<void(TSevenZip*, int errCode, const QString& message, const TArchiveFile&)> OnExtractionFailed;
  std::function<void(TSevenZip*, const TArchiveFile&, bool& doOverwrite)> OnExtractOverwrite;
  std::function<void(TSevenZip*, const TArchiveFile&)> OnListFile;
  std::function<void(TSevenZip*, int errCode, const QString& message, const QString& fileName)> OnMessage;
  std::function<void(QString& arcFileName, bool removable, bool& cancel)> OnOpenVolume;
  std::function<void(TSevenZip*, std::int64_t maxProgress)> OnPreProgress;
  std::function<void(TSevenZip*, const QString& fileName, std::int64_t filePosArc, std::int64_t filePosFile)>
      OnProgress;
  std::function<void(TSevenZip*, std::uint32_t fileIndex, QString& oldFileName)> OnSetAddName;
  std::function<void(TSevenZip*, std::uint32_t fileIndex, QString& oldFileName)> OnSetExtractName;
  std::function<void(TSevenZip*, QString& password)> OnGetPassword;
  // After a file member has been written (ok) or has failed.
  std::function<void(TSevenZip*, const TArchiveFile&, const QString& localFileName, bool ok)> OnFileDone;

  // Internal state shared with the callbacks of one operation.
  struct Operation;

 private:
  void RunExtract(bool all, bool test);

  std::shared_ptr<sevenzip::SevenZipLibrary> library_;
  bool cancelRequested_ = false;
};
