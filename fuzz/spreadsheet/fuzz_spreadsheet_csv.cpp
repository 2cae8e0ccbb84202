// Any bytes load as CSV, calculate, and save as CSV again.
#include "formats/common/Stream.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterSpreadSheetFormats();
  const TdxSpreadSheetCustomFormat* csv = TdxSpreadSheetFormatsRepository::Find("f.csv");
  TdxSpreadSheet book;
  TMemoryStream in(std::vector<uint8_t>(data, data + size));
  // Load and save share one try, so an EFormatError from either ends this input quietly. An
  // exception of another type leaves the function, which makes the run fail.
  try {
    TdxSpreadSheetFiler::LoadFromStream(book, in, csv);
    TMemoryStream out;
    TdxSpreadSheetFiler::SaveToStream(book, out, *csv);
  } catch (const EFormatError&) {
  }
  return 0;
}
