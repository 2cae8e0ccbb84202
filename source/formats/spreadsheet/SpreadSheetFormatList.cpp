#include "formats/spreadsheet/SpreadSheetFormatList.h"

#include "formats/spreadsheet/core/BinaryFormat.h"
#include "formats/spreadsheet/text/CSVFormat.h"

void RegisterSpreadSheetFormats() {
  TdxSpreadSheetFormatsRepository::Register(std::make_shared<TdxSpreadSheetBinaryFormat>());
  TdxSpreadSheetFormatsRepository::Register(std::make_shared<TdxSpreadSheetCSVFormat>());
}
