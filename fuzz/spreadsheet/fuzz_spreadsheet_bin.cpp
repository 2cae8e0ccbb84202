// Any bytes load by content (the snapshot format), and a loaded workbook
// saves again.
#include "formats/common/Stream.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterSpreadSheetFormats();
  TdxSpreadSheet book;
  TMemoryStream in(std::vector<uint8_t>(data, data + size));
  try {
    TdxSpreadSheetFiler::LoadFromStream(book, in);
    TMemoryStream out;
    TdxSpreadSheetFiler::SaveToStream(book, out, *TdxSpreadSheetFormatsRepository::Find("f.bin"));
  } catch (const EFormatError&) {
  }
  return 0;
}
