/*
 * Recognizes compound files by size and signature, and creates the reader and writer for a given
 * workbook and stream.
 */
#include "formats/spreadsheet/xls/XLSFormat.h"

#include "formats/containers/ole/OleDocument.h"
#include "formats/spreadsheet/xls/XLSReader.h"
#include "formats/spreadsheet/xls/XLSWriter.h"

bool TdxSpreadSheetXLSFormat::CanReadFromStream(TStream& stream) const {
  const int64_t position = stream.Position();
  bool result = false;
  try {
    // The size test comes first, so short streams skip the signature check.
    result = stream.Size() > 1024 && dxIsOLEDocument(stream);
  } catch (...) {
    result = false;
  }
  // Puts the position back after success and failure alike, so the probe leaves the caller's place
  // unchanged.
  stream.SetPosition(position);
  return result;
}

std::unique_ptr<TdxSpreadSheetCustomReader> TdxSpreadSheetXLSFormat::CreateReader(TdxSpreadSheet& book, TStream& stream) const {
  return std::make_unique<TdxSpreadSheetXLSReader>(book, stream);
}

std::unique_ptr<TdxSpreadSheetCustomWriter> TdxSpreadSheetXLSFormat::CreateWriter(TdxSpreadSheet& book, TStream& stream) const {
  return std::make_unique<TdxSpreadSheetXLSWriter>(book, stream);
}
