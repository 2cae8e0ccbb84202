// Any bytes load as an ODS package (whole packages in memory) and calculate.
#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Stream.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterSpreadSheetFormats();
  const TdxSpreadSheetCustomFormat* ods = TdxSpreadSheetFormatsRepository::Find("f.ods");
  TdxSpreadSheet book;
  TMemoryStream in(std::vector<uint8_t>(data, data + size));
  try {
    // The answer is dropped on purpose of coverage: bytes the check turns down still go to the
    // loader, unless the check itself raises EFormatError, which skips both the load and the
    // calculation.
    ods->CanReadFromStream(in);
    TdxSpreadSheetFiler::LoadFromStream(book, in, ods);
    TdxSpreadSheetCalculator(book).Calculate();
  } catch (const EFormatError&) {
  }
  return 0;
}
