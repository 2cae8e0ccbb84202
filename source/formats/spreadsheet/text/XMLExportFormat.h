// The XML export (".xml", write only): the active sheet as a document of
// lines, cells and styles, and beside it the XSLT stylesheet "NAME.xsl"
// that turns the document into an HTML table.
#pragma once

#include "formats/spreadsheet/core/SpreadSheetFormats.h"

#include <string>

// Text for the document: letters, digits, blanks and some punctuation stay;
// any other text is written entirely as numeric character references.
std::u16string dxXMLExportEscape(std::u16string_view text);
// The stylesheet written beside every document (UTF-8, without its mark).
const std::string& dxXMLExportStylesheet();

class TdxSpreadSheetXMLFormat : public TdxSpreadSheetCustomFormat {
 public:
  std::u16string GetDescription() const override { return u"XML Document"; }
  std::u16string GetExt() const override { return u".xml"; }
  bool HasReader() const override { return false; }
  std::unique_ptr<TdxSpreadSheetCustomWriter> CreateWriter(TdxSpreadSheet& book, TStream& stream) const override;
};
