// Any bytes load as an XLS workbook (with the password of the encrypted seed) and calculate.
#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Stream.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterSpreadSheetFormats();
  const TdxSpreadSheetCustomFormat* xls = TdxSpreadSheetFormatsRepository::Find("f.xls");
  TdxSpreadSheet book;
  book.Password = u"pw";
  TMemoryStream in(std::vector<uint8_t>(data, data + size));
  try {
    xls->CanReadFromStream(in);
    TdxSpreadSheetFiler::LoadFromStream(book, in, xls);
    TdxSpreadSheetCalculator(book).Calculate();
  } catch (const EFormatError&) {
  }
  return 0;
}
