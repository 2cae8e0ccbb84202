// The Excel workbook (".xlsx") and template (".xltx") formats: the content
// test (an encrypted package, or a ZIP package naming a workbook) and the
// reader, over a decrypted copy for encrypted packages, and the writers
// (encrypted with the standard encryptor when the workbook has a password).  Passwords tried:
// the workbook's Password, then the default workbook password, then the
// user's answer through OnGetPassword.
#pragma once

#include "formats/spreadsheet/core/SpreadSheetFormats.h"

// Shared by the XLSX and XLS readers.
struct TdxSpreadSheetEncryptionSettings {
  // What workbooks encrypted without a user password are encrypted with
  // (the value the Excel encryption standard fixes).
  std::u16string DefaultPassword = u"VelvetSweatshop";
};
TdxSpreadSheetEncryptionSettings& SpreadSheetEncryptionSettings();

class TdxSpreadSheetXLSXFormat : public TdxSpreadSheetCustomFormat {
 public:
  bool CanReadFromStream(TStream& stream) const override;
  std::u16string GetDescription() const override { return u"Excel Workbook"; }
  std::u16string GetExt() const override { return u".xlsx"; }
  std::unique_ptr<TdxSpreadSheetCustomReader> CreateReader(TdxSpreadSheet& book, TStream& stream) const override;
  std::unique_ptr<TdxSpreadSheetCustomWriter> CreateWriter(TdxSpreadSheet& book, TStream& stream) const override;
};

class TdxSpreadSheetXLTXFormat : public TdxSpreadSheetXLSXFormat {
 public:
  std::u16string GetDescription() const override { return u"Excel Template"; }
  std::u16string GetExt() const override { return u".xltx"; }
  std::unique_ptr<TdxSpreadSheetCustomWriter> CreateWriter(TdxSpreadSheet& book, TStream& stream) const override;
};
