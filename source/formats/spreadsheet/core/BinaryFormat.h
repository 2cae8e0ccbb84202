// The native snapshot format ".bin": the whole workbook (sheets, cells,
// formulas as text, styles, merges, names, options) behind its own
// signature.  It has no description, so the dialogs do not offer it.
#pragma once

#include "formats/spreadsheet/core/SpreadSheetFormats.h"

class TdxSpreadSheetBinaryFormat : public TdxSpreadSheetCustomFormat {
 public:
  bool CanReadFromStream(TStream& stream) const override;
  std::u16string GetExt() const override { return u".bin"; }
  std::unique_ptr<TdxSpreadSheetCustomReader> CreateReader(TdxSpreadSheet& book, TStream& stream) const override;
  std::unique_ptr<TdxSpreadSheetCustomWriter> CreateWriter(TdxSpreadSheet& book, TStream& stream) const override;
};
