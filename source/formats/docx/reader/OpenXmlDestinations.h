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
// The run properties of the document defaults: a w:rFonts naming no font gives "Calibri".
TdxElementHandlerTable& dxDefaultRunPropertiesElementTable();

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

// Which character formatting a w:rPr fills: the run's and the paragraph
// mark's come with a character style (w:rStyle); the others do not.
enum class TdxRunPropertiesTarget { Run, ParagraphMark, Other };

// A w:rPr: the properties of a run, a paragraph mark, a style, the
// document defaults or a list level.
class TdxRunPropertiesDestination : public TdxElementDestination {
 public:
  TdxRunPropertiesDestination(TdxOpenXmlImporter& importer, richedit::CharacterProperties& properties,
                              TdxRunPropertiesTarget target = TdxRunPropertiesTarget::Other)
      : TdxElementDestination(importer), FProperties(&properties), FTarget(target) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override { return dxRunPropertiesElementTable(); }
  richedit::CharacterProperties& Properties() const { return *FProperties; }
  TdxRunPropertiesTarget Target() const { return FTarget; }

 private:
  richedit::CharacterProperties* FProperties;
  TdxRunPropertiesTarget FTarget;
};

// A w:pPr of a paragraph, a style, the document defaults or a list level:
// one paragraph formatting and one tab list, and where a w:numPr goes.
class TdxParagraphPropertiesBaseDestination : public TdxElementDestination {
 public:
  TdxParagraphPropertiesBaseDestination(TdxOpenXmlImporter& importer, richedit::ParagraphProperties& properties,
                                        richedit::TabFormattingInfo& tabs)
      : TdxElementDestination(importer), FProperties(&properties), FTabs(&tabs) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override { return dxParagraphPropertiesElementTable(); }
  richedit::ParagraphProperties& Properties() const { return *FProperties; }
  richedit::TabFormattingInfo& Tabs() const { return *FTabs; }
  virtual void SetNumberingId(int32_t) {}
  virtual void SetListLevelIndex(int32_t) {}
  // A w:framePr goes to the input position, where a paragraph or a style
  // takes it over; the defaults and list levels skip it.
  virtual bool ReadsFrame() const { return false; }

 private:
  richedit::ParagraphProperties* FProperties;
  richedit::TabFormattingInfo* FTabs;
};

// The destination on top of the stack as a D, or none.
template <class D>
D* dxPeekDestination(TdxOpenXmlImporter& importer) {
  return dynamic_cast<D*>(importer.PeekDestination());
}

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
// The table, row and cell property blocks over a record (the table style reader's too).
TdxDestinationPtr dxCreateTablePropertiesDestination(TdxOpenXmlImporter& importer, richedit::TableProperties& properties);
TdxDestinationPtr dxCreateTableRowPropertiesDestination(TdxOpenXmlImporter& importer,
                                                        richedit::TableRowProperties& properties);
TdxDestinationPtr dxCreateTableCellPropertiesDestination(TdxOpenXmlImporter& importer,
                                                         richedit::TableCellProperties& properties);

// Border distances (points) and widths (eighths of a point) in model units, saturated.
int32_t dxPointsToModelUnits(int32_t points);
int32_t dxEighthPointsToModelUnits(int32_t eighths);
// Inserts text at the position with its character formatting.
void dxInsertText(TdxOpenXmlImporter& importer, std::u16string_view text);

void dxOpenXmlBuildParagraphTables();
void dxOpenXmlBuildDocumentTables();
void dxOpenXmlBuildStyleTables();
void dxOpenXmlBuildTableTables();
void dxOpenXmlBuildDrawingTables();
void dxOpenXmlBuildVmlTables();
