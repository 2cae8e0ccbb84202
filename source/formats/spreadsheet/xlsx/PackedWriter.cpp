/*
 * Builds a workbook's ZIP package in memory and copies the finished bytes, encrypted when there is
 * a password, to the destination stream. The constructor opens the package over buffer_, WriteFile
 * adds entries, and CommitPackage comes last because it closes the package. Entry times and the
 * encryptor's random bytes come from one environment chosen by a global pointer, so replacing it
 * affects the whole process.
 */
#include "formats/spreadsheet/xlsx/PackedWriter.h"

#include "components/spreadsheet/model/NumberFormat.h"
#include "formats/common/Utf8.h"
#include "formats/containers/encryption/OleCryptoContainer.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace {
const TdxSpreadSheetWriterEnvironment kSystemEnvironment;
const TdxSpreadSheetWriterEnvironment* currentEnvironment = &kSystemEnvironment;
}  // namespace

double TdxSpreadSheetWriterEnvironment::Now() const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DateSerial(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
}

void TdxSpreadSheetWriterEnvironment::RandomBytes(int count, TBytes& bytes) const { dxCryptoRandomBytes(count, bytes); }

const TdxSpreadSheetWriterEnvironment& SpreadSheetWriterEnvironment() { return *currentEnvironment; }

// The object is used by address, so it must live until another one, or nullptr, is set.
void SetSpreadSheetWriterEnvironment(const TdxSpreadSheetWriterEnvironment* environment) {
  currentEnvironment = environment ? environment : &kSystemEnvironment;
}

int32_t dxDateTimeToDosDateTime(double serial) {
  int year = 0, month = 0, day = 0;
  DecodeDateSerial(serial, year, month, day);
  if (year < 1980 || year > 2107) return 0;
  int seconds = int(std::lround((serial - std::floor(serial)) * 86400)) % 86400;
  // The year is counted from 1980 in seven bits, hence the limit of 2107, and seconds are halved
  // to fit five bits: 13:45:31 packs as 13, 45 and 15.
  uint32_t date = uint32_t(year - 1980) << 9 | uint32_t(month) << 5 | uint32_t(day);
  uint32_t time = uint32_t(seconds / 3600) << 11 | uint32_t(seconds / 60 % 60) << 5 | uint32_t(seconds % 60 / 2);
  return int32_t(date << 16 | time);
}

TdxSpreadSheetCustomPackedWriter::TdxSpreadSheetCustomPackedWriter(TdxSpreadSheet& book, TStream& stream)
    : TdxSpreadSheetCustomWriter(book, stream), buffer_(std::make_unique<TMemoryStream>()) {
  package_ = std::make_unique<TdxZIPStreamWriter>(*buffer_);
  // The clock is read once, so the entries of one package carry the same time.
  const int32_t stamp = dxDateTimeToDosDateTime(SpreadSheetWriterEnvironment().Now());
  package_->DateTimeSource = [stamp] { return stamp; };
}

void TdxSpreadSheetCustomPackedWriter::WriteFile(std::u16string_view name, TStream& stream) {
  package_->AddFile(dxUtf16ToUtf8(name), stream);
}

void TdxSpreadSheetCustomPackedWriter::CommitPackage(const std::u16string& password) {
  package_->Close();
  buffer_->SetPosition(0);
  if (password.empty()) {
    Stream().WriteBuffer(buffer_->Memory(), buffer_->Size());
    return;
  }
  TdxOLECryptoContainerEncryptorStandard encryptor;
  encryptor.RandomBytes = [](int count, TBytes& bytes) { SpreadSheetWriterEnvironment().RandomBytes(count, bytes); };
  encryptor.PrepareEncryption(password);
  // Encrypted into memory first: the destination gets nothing when encryption fails.
  TMemoryStream encrypted;
  TdxOLECryptoContainer::Encrypt(*buffer_, encrypted, encryptor);
  Stream().WriteBuffer(encrypted.Memory(), encrypted.Size());
}
