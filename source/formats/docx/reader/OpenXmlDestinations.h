// The destinations of the DOCX parts: document and body, sections, headers
// and footers, settings, notes, paragraphs with their properties, runs with
// theirs, fields, hyperlinks, bookmarks and range permissions.  The element
// tables are built once (dxOpenXmlBuildTables); the readers of styles,
// numbering, tables, frames, borders, tab stops and drawings add their
// elements to them through the table accessors below.
#pragma once

#include "formats/docx/reader/OpenXmlImporter.h"

#include <cstdint>

// The element tables of the story-level destinations (body, header, footer,
// note: "p", "tbl", bookmarks ...), of a paragraph, of a run, of paragraph
// properties and of run properties.
TdxElementHandlerTable& dxBodyElementTable();
TdxElementHandlerTable& dxParagraphElementTable();
TdxElementHandlerTable& dxRunElementTable();
TdxElementHandlerTable& dxParagraphPropertiesElementTable();
TdxElementHandlerTable& dxRunPropertiesElementTable();

// Body, header, footer and note stories.
class TdxBodyDestinationBase : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override { return dxBodyElementTable(); }
};

// One w:p: the properties go to the input position; the mark is inserted at the close.
class TdxParagraphDestination : public TdxElementDestination {
 public:
  explicit TdxParagraphDestination(TdxOpenXmlImporter& importer);
  const TdxElementHandlerTable& ElementHandlerTable() const override { return dxParagraphElementTable(); }
  bool IsChoiceNamespaceSupported(std::u16string_view namespaceUri) const override;
  void ProcessElementClose(TdxXmlReader& reader) override;

  int32_t NumberingId = TdxOpenXmlImporter::kUnsetInteger;
  int32_t ListLevelIndex = TdxOpenXmlImporter::kUnsetInteger;
  bool ShouldInsertSection = false;

 protected:
  virtual void ApplyParagraphProperties(int32_t paragraphIndex);
  virtual void ApplyParagraphNumbering(int32_t paragraphIndex);
  void InsertParagraphCore();
  void InsertSection();
};

class TdxRunDestination : public TdxElementDestination {
 public:
  explicit TdxRunDestination(TdxOpenXmlImporter& importer);
  const TdxElementHandlerTable& ElementHandlerTable() const override { return dxRunElementTable(); }
  bool IsChoiceNamespaceSupported(std::u16string_view namespaceUri) const override;
};

// A leaf whose open runs one function of the importer and the reader.
template <void (*Open)(TdxOpenXmlImporter&, TdxXmlReader&)>
class TdxActionDestination : public TdxLeafElementDestination {
 public:
  using TdxLeafElementDestination::TdxLeafElementDestination;
  void ProcessElementOpen(TdxXmlReader& reader) override { Open(FImporter, reader); }
};

template <void (*Open)(TdxOpenXmlImporter&, TdxXmlReader&)>
TdxDestinationPtr dxAction(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  return std::make_shared<TdxActionDestination<Open>>(importer);
}

// The section properties of a w:sectPr (inside w:pPr or at the end of the body).
TdxDestinationPtr dxCreateSectionDestination(TdxOpenXmlImporter& importer, TdxXmlReader& reader);
// Inserts text at the position with its character formatting.
void dxInsertText(TdxOpenXmlImporter& importer, std::u16string_view text);

void dxOpenXmlBuildParagraphTables();
void dxOpenXmlBuildDocumentTables();
