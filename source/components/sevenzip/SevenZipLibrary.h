// The loaded 7-Zip library: its exported functions, its table of archive
// formats, and the check that its interfaces are laid out as our
// declarations say.  A library is loaded once per path and kept until exit.
#pragma once

#include "components/sevenzip/SevenZipInterfaces.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <vector>

namespace sevenzip {

// Raised when the library cannot be used; the text names the library.
class ESevenZipError : public std::runtime_error {
 public:
  explicit ESevenZipError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& Message() const { return message_; }

 private:
  QString message_;
};

struct ArchiveFormatInfo {
  int index = -1;
  QString name;
  GUID classId{};
  QStringList extensions;     // lower case, without dots
  QStringList addExtensions;  // ".tar" of "tgz (.tar)", parallel to extensions
  bool hasSignature = false;  // recognises its files by content
};

class SevenZipLibrary {
 public:
  // "ks_7z.so" in the program folder when it exists, else the system's.
  static QString DefaultPath();
  // Loads (or finds loaded) and checks the library; raises ESevenZipError.
  static std::shared_ptr<SevenZipLibrary> Load(const QString& path);

  const QString& Path() const { return path_; }
  const std::vector<ArchiveFormatInfo>& Formats() const { return formats_; }
  // "major.minor" as the library reports it; empty when it does not.
  QString ModuleVersion() const;
  // A new handler of the format (reference held by the caller), or null.
  IInArchive* CreateArchive(const ArchiveFormatInfo& format) const;

  BSTR AllocString(const wchar_t* text) const { return sysAllocString_(text); }
  void FreeString(BSTR text) const { sysFreeString_(text); }
  void ClearVariant(PROPVARIANT* value) const { variantClear_(value); }

  SevenZipLibrary(const SevenZipLibrary&) = delete;
  SevenZipLibrary& operator=(const SevenZipLibrary&) = delete;

 private:
  explicit SevenZipLibrary(QString path) : path_(std::move(path)) {}
  void Open();
  void ReadFormats();
  void CheckLayout();

  QString path_;
  void* handle_ = nullptr;
  CreateObjectFunc createObject_ = nullptr;
  GetNumberOfFormatsFunc getNumberOfFormats_ = nullptr;
  GetHandlerProperty2Func getHandlerProperty2_ = nullptr;
  SysAllocStringFunc sysAllocString_ = nullptr;
  SysFreeStringFunc sysFreeString_ = nullptr;
  VariantClearFunc variantClear_ = nullptr;
  SysStringByteLenFunc sysStringByteLen_ = nullptr;
  std::vector<ArchiveFormatInfo> formats_;
};

// Holds a PROPVARIANT and clears it through the library.
class PropVariant {
 public:
  explicit PropVariant(const SevenZipLibrary& library) : library_(library) { std::memset(&value_, 0, sizeof value_); }
  ~PropVariant() { Clear(); }
  PropVariant(const PropVariant&) = delete;
  PropVariant& operator=(const PropVariant&) = delete;
  PROPVARIANT* operator&() { Clear(); return &value_; }
  const PROPVARIANT& operator*() const { return value_; }
  void Clear();

  bool IsEmpty() const { return value_.vt == VT_EMPTY; }
  bool ToBool(bool fallback = false) const;
  // Integer value of any integer type; fallback when empty or another type.
  std::int64_t ToInt(std::int64_t fallback) const;
  QString ToString() const;
  bool ToFileTime(std::uint64_t* ticks) const;

 private:
  const SevenZipLibrary& library_;
  PROPVARIANT value_;
};

}  // namespace sevenzip
