// The OpenDocument spreadsheet format (".ods", read only) and its reader:
// "mimetype", then "styles.xml", "content.xml", "settings.xml" and
// "meta.xml" as DOMs matched by the usual OpenDocument prefixes; the tables
// of "content.xml" are read a row at a time while it loads.
#pragma once

#include "formats/spreadsheet/xlsx/PackedReader.h"

#include <memory>

class TdxSpreadSheetODSFormat : public TdxSpreadSheetCustomFormat {
 public:
  // A ZIP package whose "mimetype" names a spreadsheet or its template.
  bool CanReadFromStream(TStream& stream) const override;
  std::u16string GetDescription() const override { return u"OpenDocument SpreadSheet"; }
  std::u16string GetExt() const override { return u".ods"; }
  bool HasWriter() const override { return false; }
  // Formula text is turned into the model's A1 syntax before it is parsed,
  // so the model's plain settings read it.
  std::unique_ptr<TdxSpreadSheetFormatSettings> CreateFormatSettings() const override {
    return std::make_unique<TdxSpreadSheetFormatSettings>();
  }
  std::unique_ptr<TdxSpreadSheetCustomReader> CreateReader(TdxSpreadSheet& book, TStream& stream) const override;
};

class TdxSpreadSheetODSReader : public TdxSpreadSheetCustomPackedReader {
 public:
  TdxSpreadSheetODSReader(TdxSpreadSheet& book, TStream& stream);
  ~TdxSpreadSheetODSReader() override;
  // "mimetype" is exactly the spreadsheet or template type (a missing part
  // raises the package's missing-part error).
  bool CheckMimeType();
  // "Unsupported document type" for another mimetype.
  void ReadData() override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};
