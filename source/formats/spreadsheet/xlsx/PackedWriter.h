// The ZIP-package writer base of the packed workbook formats (XLSX, later
// ODS).  Parts go into a package held in memory; the destination stream
// receives the finished package (or its encrypted copy) only when the whole
// workbook was written, so a failed save writes nothing there.
#pragma once

#include "formats/containers/crypto/Crypto.h"
#include "formats/containers/zip/ZipPackage.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"

#include <memory>
#include <string>
#include <string_view>

// The clock and the random source of a save: ZIP entry times, the
// "modified" date and the salts of an encrypted package.  Tests replace
// them to compare the bytes of two saves.
class TdxSpreadSheetWriterEnvironment {
 public:
  virtual ~TdxSpreadSheetWriterEnvironment() = default;
  // The local date and time as a day serial of the 1900 system.
  virtual double Now() const;
  // dxCryptoRandomBytes by default.
  virtual void RandomBytes(int count, TBytes& bytes) const;
};
const TdxSpreadSheetWriterEnvironment& SpreadSheetWriterEnvironment();
// nullptr restores the system's clock and random source; the object stays the caller's.
void SetSpreadSheetWriterEnvironment(const TdxSpreadSheetWriterEnvironment* environment);
// The DOS date and time of ZIP entries for a day serial (0 outside 1980-2107).
int32_t dxDateTimeToDosDateTime(double serial);

class TdxSpreadSheetCustomPackedWriter : public TdxSpreadSheetCustomWriter {
 public:
  TdxSpreadSheetCustomPackedWriter(TdxSpreadSheet& book, TStream& stream);
  // Adds the stream's bytes as an entry (a TdxCompressedStream is stored as
  // it was compressed).
  void WriteFile(std::u16string_view name, TStream& stream);
  TdxZIPStreamWriter& PackageWriter() { return *package_; }

 protected:
  // Closes the package and copies it to the destination; with a password,
  // the destination receives it encrypted with the standard encryptor.
  void CommitPackage(const std::u16string& password);

 private:
  std::unique_ptr<TMemoryStream> buffer_;
  std::unique_ptr<TdxZIPStreamWriter> package_;
};
