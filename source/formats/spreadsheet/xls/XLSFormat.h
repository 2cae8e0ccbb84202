// The Excel 97-2003 workbook (".xls") and template (".xlt") formats: a
// compound file whose "Workbook" stream holds BIFF8 records.  Templates are
// read and written as workbooks.
#pragma once

#include "formats/spreadsheet/core/SpreadSheetFormats.h"

class TdxSpreadSheetXLSFormat : public TdxSpreadSheetCustomFormat {
 public:
  // A compound file (more than 1024 bytes with its signature).
  bool CanReadFromStream(TStream& stream) const override;
  std::u16string GetDescription() const override { return u"Excel 97-2003 Workbook"; }
  std::u16string GetExt() const override { return u".xls"; }
  std::unique_ptr<TdxSpreadSheetCustomReader> CreateReader(TdxSpreadSheet& book, TStream& stream) const override;
  std::unique_ptr<TdxSpreadSheetCustomWriter> CreateWriter(TdxSpreadSheet& book, TStream& stream) const override;
};

class TdxSpreadSheetXLTFormat : public TdxSpreadSheetXLSFormat {
 public:
  std::u16string GetDescription() const override { return u"Excel 97-2003 Template"; }
  std::u16string GetExt() const override { return u".xlt"; }
};
