// Section properties and the document settings.  Most section values are
// written only where they differ from a default section.
#include "formats/docx/writer/WordProcessingMLExporter.h"

#include "formats/containers/xml/XmlChars.h"
#include "formats/docx/writer/WordProcessingMLText.h"

using namespace richedit;

namespace {

// A default-constructed section, built on the first call and shared from then on. The functions
// below compare with it to decide what can be left out, so changing a default in the Section type
// also changes which elements and attributes are written.
const Section& DefaultSection() {
  static const Section section;
  return section;
}

// Compares just the four fields that ExportNoteProperties can write. The two have to stay in step:
// a field handled there but not compared here would be lost whenever it is the only one that
// differs.
bool SameNoteSettings(const SectionFootNote& a, const SectionFootNote& b) {
  return a.Position == b.Position && a.StartingNumber == b.StartingNumber &&
         a.NumberingRestartType == b.NumberingRestartType && a.Format == b.Format;
}

}  // namespace

// The section is recorded before the base class walks it, because ShouldExportSectionProperties
// compares paragraph indexes with it. The pointer is not owned and is not reset afterwards, so it
// keeps naming the section exported last.
void TdxWordProcessingMLBaseExporter::ExportSection(const Section& section) {
  FCurrentSection = &section;
  TdxDocumentModelExporter::ExportSection(section);
}

// Tells whether a paragraph has to carry the properties of the section it closes. With 10
// paragraphs and sections ending at 3 and 9, paragraph 3 gives true and paragraph 9 false, since
// WordprocessingML keeps the final section's properties in the body, not in a paragraph. Text
// outside the main piece table gives false.
bool TdxWordProcessingMLBaseExporter::ShouldExportSectionProperties(const Paragraph&, int32_t paragraphIndex) const {
  if (!PieceTable().IsMain() || !FCurrentSection || !DocumentModel().DocumentCapabilities.SectionsAllowed) return false;
  return paragraphIndex == FCurrentSection->LastParagraphIndex &&
         paragraphIndex != int32_t(PieceTable().Paragraphs().size()) - 1;
}

// Header and footer references go first because the schema puts them ahead of the other children
// of sectPr.
void TdxWordProcessingMLBaseExporter::ExportSectionProperties(const Section& section) {
  WriteWpStartElement(u"sectPr");
  if (DocumentModel().DocumentCapabilities.HeadersFootersAllowed) ExportSectionHeadersFootersCore(section);
  ExportSectionPropertiesCore(section);
  WriteWpEndElement();
}

// The calls follow the child order that the schema fixes for sectPr, from footnotePr to
// textDirection. A new element has to be added at its schema position, not simply at the end.
void TdxWordProcessingMLBaseExporter::ExportSectionPropertiesCore(const Section& section) {
  const DocumentCapabilities& capabilities = DocumentModel().DocumentCapabilities;
  const Section& defaults = DefaultSection();
  if (capabilities.FootNotesAllowed && !SameNoteSettings(section.FootNote, defaults.FootNote))
    ExportNoteProperties(u"footnotePr", section.FootNote, defaults.FootNote);
  if (capabilities.EndNotesAllowed && !SameNoteSettings(section.EndNote, defaults.EndNote))
    ExportNoteProperties(u"endnotePr", section.EndNote, defaults.EndNote);
  // Written for every section, even for the usual next-page start. A start type missing from the
  // table also comes out as the next-page value.
  WriteWpStringValue(u"type", ConvertValue(Tables().SectionStartTypes, section.GeneralSettings.StartType,
                                           SectionStartType::NextPage));
  ExportPageSettings(section.Page);
  ExportPageMargins(section.Margins);
  ExportPaperSource(section.GeneralSettings);
  ExportLineNumbering(section.LineNumbering);
  ExportPageNumbering(section.PageNumbering);
  ExportColumns(section.Columns);
  ExportSectionGeneralSettings(section.GeneralSettings);
}

// Writes the start and end tags unconditionally, so callers first check SameNoteSettings to avoid
// an empty element. If only the starting number differs, say 5, the element holds a single
// numStart with the value 5.
void TdxWordProcessingMLBaseExporter::ExportNoteProperties(std::u16string_view name, const SectionFootNote& settings,
                                                           const SectionFootNote& defaults) {
  WriteWpStartElement(name);
  if (settings.Position != defaults.Position)
    WriteWpStringValue(u"pos", ConvertValue(Tables().FootNotePositions, settings.Position, FootNotePosition::BottomOfPage));
  if (settings.Format != defaults.Format)
    WriteWpStringValue(u"numFmt", ConvertValue(Tables().NumberingFormats, settings.Format, NumberingFormat::Decimal));
  if (settings.StartingNumber != defaults.StartingNumber) WriteWpIntValue(u"numStart", settings.StartingNumber);
  // Notes share the restart enumeration with line numbering but need their own table, as the
  // format uses different words for the two.
  if (settings.NumberingRestartType != defaults.NumberingRestartType)
    WriteWpStringValue(u"numRestart", ConvertValue(Tables().NoteNumberingRestarts, settings.NumberingRestartType,
                                                   LineNumberingRestart::NewPage));
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportPageSettings(const PageInfo& page) {
  // Always written, with its size: readers assume their own default page otherwise.
  WriteWpStartElement(u"pgSz");
  // Sizes are in twips, 1440 to the inch, so a page 8.5 inches wide is written as 12240.
  WriteWpIntAttr(u"w", UnitConverter::ModelUnitsToTwips(page.Width));
  WriteWpIntAttr(u"h", UnitConverter::ModelUnitsToTwips(page.Height));
  if (page.PaperKind != DefaultSection().Page.PaperKind) WriteWpIntAttr(u"code", page.PaperKind);
  // The orientation is only a mark beside the size: width and height are written as stored and are
  // not swapped here.
  if (page.Landscape) WriteWpStringAttr(u"orient", u"landscape");
  WriteWpEndElement();
}

// Written in full without comparing defaults, since the schema requires all seven attributes on
// pgMar.
void TdxWordProcessingMLBaseExporter::ExportPageMargins(const MarginsInfo& m) {
  WriteWpStartElement(u"pgMar");
  WriteWpIntAttr(u"left", UnitConverter::ModelUnitsToTwips(m.Left));
  WriteWpIntAttr(u"right", UnitConverter::ModelUnitsToTwips(m.Right));
  WriteWpIntAttr(u"top", UnitConverter::ModelUnitsToTwips(m.Top));
  WriteWpIntAttr(u"bottom", UnitConverter::ModelUnitsToTwips(m.Bottom));
  WriteWpIntAttr(u"header", UnitConverter::ModelUnitsToTwips(m.HeaderOffset));
  WriteWpIntAttr(u"footer", UnitConverter::ModelUnitsToTwips(m.FooterOffset));
  WriteWpIntAttr(u"gutter", UnitConverter::ModelUnitsToTwips(m.Gutter));
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportPaperSource(const GeneralSectionInfo& s) {
  const GeneralSectionInfo& d = DefaultSection().GeneralSettings;
  const bool first = s.FirstPagePaperSource != d.FirstPagePaperSource;
  const bool other = s.OtherPagePaperSource != d.OtherPagePaperSource;
  // Leaving early when both sources are the default avoids an element without attributes.
  if (!first && !other) return;
  WriteWpStartElement(u"paperSrc");
  if (first) WriteWpIntAttr(u"first", s.FirstPagePaperSource);
  if (other) WriteWpIntAttr(u"other", s.OtherPagePaperSource);
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportLineNumbering(const LineNumberingInfo& n) {
  const LineNumberingInfo& d = DefaultSection().LineNumbering;
  // The step alone decides whether the element appears. A start, distance or restart that differs
  // is not written while the step is the default.
  if (n.Step == d.Step) return;
  WriteWpStartElement(u"lnNumType");
  if (n.StartingLineNumber != d.StartingLineNumber) WriteWpIntAttr(u"start", n.StartingLineNumber);
  WriteWpIntAttr(u"countBy", n.Step);
  if (n.Distance != d.Distance) WriteWpIntAttr(u"distance", UnitConverter::ModelUnitsToTwips(n.Distance));
  if (n.NumberingRestartType != d.NumberingRestartType)
    WriteWpStringAttr(u"restart", ConvertValue(Tables().LineNumberingRestarts, n.NumberingRestartType,
                                               LineNumberingRestart::NewPage));
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportPageNumbering(const PageNumberingInfo& n) {
  const PageNumberingInfo& d = DefaultSection().PageNumbering;
  const bool format = n.Format != d.Format, separator = n.ChapterSeparator != d.ChapterSeparator;
  // A first page number is ignored while numbering continues: with FirstPageNumber 5 and default
  // format and separator, nothing is written.
  if (n.ContinueNumbering && !format && !separator) return;
  WriteWpStartElement(u"pgNumType");
  // The presence of start is what restarts the numbering, so it is not compared with the default;
  // a restart at 1 has to be written too.
  if (!n.ContinueNumbering) WriteWpIntAttr(u"start", n.FirstPageNumber);
  if (format) WriteWpStringAttr(u"fmt", ConvertValue(Tables().NumberingFormats, n.Format, NumberingFormat::Decimal));
  if (separator) {
    const TdxWordProcessingMLValue* value = Tables().ChapterSeparators.TryGetValue(n.ChapterSeparator);
    // The fallback makes the conditional yield a temporary string, which lives until the call has
    // returned.
    WriteWpStringAttr(u"chapSep", value ? GetValueText(*value) : std::u16string(u"period"));
  }
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportColumns(const ColumnsInfo& c) {
  const ColumnsInfo& d = DefaultSection().Columns;
  // The individual widths in Columns take no part in this test; only the four general values
  // decide whether cols is written.
  if (c.EqualWidthColumns == d.EqualWidthColumns && c.ColumnCount == d.ColumnCount && c.Space == d.Space &&
      c.DrawVerticalSeparator == d.DrawVerticalSeparator)
    return;
  WriteWpStartElement(u"cols");
  WriteWpBoolAttr(u"equalWidth", c.EqualWidthColumns);
  // Equal columns are described by count and spacing on cols itself. For unequal ones the count
  // comes from the Columns list, not from ColumnCount, so that it matches the col children written
  // below.
  if (c.EqualWidthColumns) {
    if (c.ColumnCount != d.ColumnCount) WriteWpIntAttr(u"num", c.ColumnCount);
    if (c.Space != d.Space) WriteWpIntAttr(u"space", UnitConverter::ModelUnitsToTwips(c.Space));
  } else if (int32_t(c.Columns.size()) != d.ColumnCount) {
    WriteWpIntAttr(u"num", int32_t(c.Columns.size()));
  }
  // The separator line is kept for unequal columns too.
  if (c.DrawVerticalSeparator != d.DrawVerticalSeparator) WriteWpBoolAttr(u"sep", c.DrawVerticalSeparator);
  // The children come after the last attribute, because an attribute can't be added to cols once a
  // col has been opened.
  if (!c.EqualWidthColumns)
    for (const ColumnInfo& column : c.Columns) {
      WriteWpStartElement(u"col");
      WriteWpIntAttr(u"w", UnitConverter::ModelUnitsToTwips(column.Width));
      WriteWpIntAttr(u"space", UnitConverter::ModelUnitsToTwips(column.Space));
      WriteWpEndElement();
    }
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportSectionGeneralSettings(const GeneralSectionInfo& s) {
  const GeneralSectionInfo& d = DefaultSection().GeneralSettings;
  if (s.VerticalTextAlignment != d.VerticalTextAlignment)
    WriteWpStringValue(u"vAlign", ConvertValue(Tables().VerticalAlignments, s.VerticalTextAlignment, VerticalAlignment::Top));
  if (s.DifferentFirstPage != d.DifferentFirstPage) WriteWpBoolValue(u"titlePg", s.DifferentFirstPage);
  if (s.TextDirection != d.TextDirection)
    WriteWpStringValue(u"textDirection", ConvertValue(Tables().TextDirections, s.TextDirection,
                                                      TextDirection::LeftToRightTopToBottom));
}

// Settings ------------------------------------------------------------------------------

void TdxWordProcessingMLBaseExporter::ExportSettingsContent() {
  // The elements follow the schema order of the settings part, with protection between the
  // background flag and the tab stop. The flags are written whether true or false.
  const DocumentProperties& p = DocumentModel().DocumentProperties;
  WriteWpBoolValue(u"displayBackgroundShape", p.DisplayBackgroundShape);
  ExportDocumentProtection();
  WriteWpIntValue(u"defaultTabStop", UnitConverter::ModelUnitsToTwips(p.DefaultTabWidth));
  WriteWpBoolValue(u"autoHyphenation", p.HyphenateDocument);
  // This switch covers the whole document, unlike titlePg, which each section writes for itself.
  WriteWpBoolValue(u"evenAndOddHeaders", p.DifferentOddAndEvenPages);
  ExportDocumentVariables();
  WriteWpEmptyElement(u"clrSchemeMapping");
}

void TdxWordProcessingMLBaseExporter::ExportDocumentProtection() {
  const ProtectionProperties& p = DocumentModel().ProtectionProperties;
  if (!p.EnforceProtection) return;
  WriteWpStartElement(u"documentProtection");
  if (p.ProtectionType == ProtectionType::ReadOnly) WriteWpStringAttr(u"edit", u"readOnly");
  WriteWpStringAttr(u"enforcement", u"1");
  // Called while the start tag is still open, so that the package writer can add the password as
  // attributes; child content written earlier would prevent that.
  ExportDocumentProtectionPassword();
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportDocumentVariables() {
  const auto& variables = DocumentModel().Variables;
  if (variables.empty()) return;
  WriteWpStartElement(u"docVars");
  for (const auto& [name, value] : variables) {
    WriteWpStartElement(u"docVar");
    WriteWpStringAttr(u"name", name);
    // Only the value passes through EncodeName. The name is handed over unchanged, so code that
    // reads the variables back must decode the one and not the other.
    WriteWpStringAttr(u"val", ktv::TdxXmlConvert::EncodeName(value));
    WriteWpEndElement();
  }
  WriteWpEndElement();
}
