// The TXT export (".txt", write only): the active sheet as UTF-16 text
// with a byte-order mark, the cells of each column padded with blanks to
// the column's widest text and two more.
#pragma once

#include "formats/spreadsheet/core/SpreadSheetFormats.h"

#include <string>

class TEncoding;

struct TdxSpreadSheetTXTFormatSettings {
  const TEncoding* Encoding = nullptr;  // nullptr: UTF-16 little endian
  std::u16string BeginString, EndString;
  // Empty: columns are padded to a common width.
  std::u16string Separator;
};

// The process-wide defaults every TXT writer copies.
const TdxSpreadSheetTXTFormatSettings& TXTFormatSettings();

class TdxSpreadSheetTXTFormat : public TdxSpreadSheetCustomFormat {
 public:
  std::u16string GetDescription() const override { return u"Text Document"; }
  std::u16string GetExt() const override { return u".txt"; }
  bool HasReader() const override { return false; }
  std::unique_ptr<TdxSpreadSheetCustomWriter> CreateWriter(TdxSpreadSheet& book, TStream& stream) const override;
};
