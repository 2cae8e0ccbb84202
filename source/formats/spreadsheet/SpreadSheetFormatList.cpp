/*
 * Hands one new shared instance of each format class to the repository. The calls run in the order
 * the formats are to be registered, and that order is part of the behaviour, so a new format has
 * to be placed with care and not simply appended.
 */
#include "formats/spreadsheet/SpreadSheetFormatList.h"

#include "formats/spreadsheet/core/BinaryFormat.h"
#include "formats/spreadsheet/ods/ODSReader.h"
#include "formats/spreadsheet/text/CSVFormat.h"
#include "formats/spreadsheet/text/HTMLFormat.h"
#include "formats/spreadsheet/text/TXTExportFormat.h"
#include "formats/spreadsheet/text/XMLExportFormat.h"
#include "formats/spreadsheet/xls/XLSFormat.h"
#include "formats/spreadsheet/xlsx/XLSXFormat.h"

// Each call creates fresh instances and registers them all, without looking for an earlier call.
void RegisterSpreadSheetFormats() {
  TdxSpreadSheetFormatsRepository::Register(std::make_shared<TdxSpreadSheetBinaryFormat>());
  TdxSpreadSheetFormatsRepository::Register(std::make_shared<TdxSpreadSheetHTMFormat>());
  TdxSpreadSheetFormatsRepository::Register(std::make_shared<TdxSpreadSheetHTMLFormat>());
  TdxSpreadSheetFormatsRepository::Register(std::make_shared<TdxSpreadSheetCSVFormat>());
  // XLSX before XLTX (and before XLS): encrypted packages and templates load as XLSX.
  TdxSpreadSheetFormatsRepository::Register(std::make_shared<TdxSpreadSheetXLSXFormat>());
  TdxSpreadSheetFormatsRepository::Register(std::make_shared<TdxSpreadSheetXLTXFormat>());
  // The XLS pair keeps the same pattern as the XLSX pair above, with the workbook format ahead of
  // its template format.
  TdxSpreadSheetFormatsRepository::Register(std::make_shared<TdxSpreadSheetXLSFormat>());
  TdxSpreadSheetFormatsRepository::Register(std::make_shared<TdxSpreadSheetXLTFormat>());
  TdxSpreadSheetFormatsRepository::Register(std::make_shared<TdxSpreadSheetXMLFormat>());
  TdxSpreadSheetFormatsRepository::Register(std::make_shared<TdxSpreadSheetTXTFormat>());
  TdxSpreadSheetFormatsRepository::Register(std::make_shared<TdxSpreadSheetODSFormat>());
}
