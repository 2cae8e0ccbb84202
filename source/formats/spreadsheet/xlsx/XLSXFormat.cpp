/*
 * Tells whether a stream holds an Excel workbook and creates the readers and writers for it.
 * Detection runs the XLSX reader's own workbook lookup on a throwaway book. CreateReader first
 * tries to decrypt the stream, then puts the reader over the decrypted copy or, when there was
 * nothing to decrypt, over the stream itself.
 */
#include "formats/spreadsheet/xlsx/XLSXFormat.h"

#include "formats/containers/encryption/OleCryptoContainer.h"
#include "formats/spreadsheet/xlsx/XLSXReader.h"
#include "formats/spreadsheet/xlsx/XLSXWriter.h"

TdxSpreadSheetEncryptionSettings& SpreadSheetEncryptionSettings() {
  static TdxSpreadSheetEncryptionSettings settings;
  return settings;
}

bool TdxSpreadSheetXLSXFormat::CanReadFromStream(TStream& stream) const {
  // Detection moves the stream and may throw midway, so the position is kept here and put back
  // after the catch.
  const int64_t position = stream.Position();
  bool result = false;
  try {
    if (TdxOLECryptoContainer::IsOurStream(stream)) {
      result = true;
    } else {
      TdxSpreadSheet probe;
      TdxSpreadSheetXLSXReader reader(probe, stream);
      reader.IgnoreMessages = {TdxSpreadSheetMessageType::ssmtError, TdxSpreadSheetMessageType::ssmtWarning,
                               TdxSpreadSheetMessageType::ssmtHint};
      std::unique_ptr<TdxXLSXRelationships> rels = reader.GetFileRelationships(u"");
      std::u16string name;
      result = reader.FindWorkbookFileName(*rels, name);
    }
  } catch (...) {
    result = false;
  }
  stream.SetPosition(position);
  return result;
}

std::unique_ptr<TdxSpreadSheetCustomReader> TdxSpreadSheetXLSXFormat::CreateReader(TdxSpreadSheet& book, TStream& stream) const {
  std::u16string password = book.Password;
  const std::u16string& fallback = SpreadSheetEncryptionSettings().DefaultPassword;
  // First the default password, then the user.
  auto request = [&book, &fallback](std::u16string& current) {
    // A current password equal to the default one means that one has had its turn, so the user is
    // asked next; with no callback the answer is false.
    if (current != fallback) {
      current = fallback;
      return true;
    }
    current.clear();
    return book.OnGetPassword ? book.OnGetPassword(current) : false;
  };
  // With nobody to ask, a password that does not fit ends as a wrong
  // password once the default one was tried, not as a cancelled prompt.
  const int attempts = book.OnGetPassword ? 2 : password == fallback ? 0 : 1;
  std::unique_ptr<TMemoryStream> decrypted;
  if (!TdxOLECryptoContainer::Decrypt(stream, decrypted, password, request, attempts))
    return std::make_unique<TdxSpreadSheetXLSXReader>(book, stream);
  // The reader takes over the decrypted copy, because it still reads from it after this function
  // has returned.
  return std::make_unique<TdxSpreadSheetXLSXReader>(book, std::move(decrypted));
}

std::unique_ptr<TdxSpreadSheetCustomWriter> TdxSpreadSheetXLSXFormat::CreateWriter(TdxSpreadSheet& book, TStream& stream) const {
  return std::make_unique<TdxSpreadSheetXLSXWriter>(book, stream);
}

std::unique_ptr<TdxSpreadSheetCustomWriter> TdxSpreadSheetXLTXFormat::CreateWriter(TdxSpreadSheet& book, TStream& stream) const {
  return std::make_unique<TdxSpreadSheetXLTXWriter>(book, stream);
}
