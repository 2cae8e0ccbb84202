// The style sheet and the numbering definitions.  Styles are identified by
// a letter and their position in their collection ("P0", "C3", "T1", "N2").
#include "formats/docx/writer/WordProcessingMLExporter.h"

#include "formats/docx/writer/WordProcessingMLText.h"

using namespace richedit;

namespace {

// Writes the style sheet and the list numbering of a document as WordprocessingML. Each style is
// opened by StartStyle, filled in by the exporter of its kind and closed there, and its formatting
// is fetched by index from the property caches of the document model. References between styles
// are written as a letter plus a position, and InCollection first tests that the index lies within
// its collection, so that -1 yields no reference. Numbering writes the abstract lists and then the
// lists, and a level goes through the same code whether it belongs to a list definition or
// overrides one.
template <class Collection>
bool InCollection(const Collection& styles, int32_t index) {
  return index >= 0 && index < styles.Count();
}

}  // namespace

// Ids come from positions in the collections, so a deleted style leaves a gap and does not shift
// the others: with P1 deleted, the next style is still P2 and references to it stay right.
void TdxWordProcessingMLBaseExporter::ExportStylesContent() {
  const richedit::DocumentModel& model = DocumentModel();
  WriteWpStartElement(u"styles");
  ExportDocumentDefaults();
  for (int32_t i = 0; i < model.ParagraphStyles.Count(); ++i) ExportParagraphStyle(i);
  for (int32_t i = 0; i < model.CharacterStyles.Count(); ++i) ExportCharacterStyle(i);
  for (int32_t i = 0; i < model.TableStyles.Count(); ++i) ExportTableStyle(i);
  for (int32_t i = 0; i < model.NumberingListStyles.Count(); ++i) ExportNumberingStyle(i);
  WriteWpEndElement();
}

// Leaves the style element open: the caller adds the rest of the content and must write the
// matching end element. The attributes come before the name because they belong to the start tag.
void TdxWordProcessingMLBaseExporter::StartStyle(std::u16string_view type, char16_t letter, int32_t index,
                                                 const StyleBase& style) {
  WriteWpStartElement(u"style");
  WriteWpStringAttr(u"type", type);
  // Position 0 is the default style of its kind, so P0, C0 and T0 get the attribute and N0 does
  // not. Reordering a collection would therefore change the default style.
  if (index == 0 && letter != u'N') WriteWpStringAttr(u"default", u"1");
  WriteWpStringAttr(u"styleId", StyleId(letter, index));
  ExportStyleName(style);
}

// The callers place these flags after the references to other styles and before the formatting,
// which is where the schema's fixed sequence expects them.
void TdxWordProcessingMLBaseExporter::ExportStyleFlags(const StyleBase& style) {
  WriteWpFlagElement(u"hidden", style.Hidden);
  WriteWpFlagElement(u"semiHidden", style.SemiHidden);
  WriteWpFlagElement(u"qFormat", style.Primary);
}

// With always set, an rPr is written even when no character property is in use, as paragraph and
// character styles ask for. Table style parts pass false and get no element in that case.
void TdxWordProcessingMLBaseExporter::ExportStyleRunProperties(int32_t characterPropertiesIndex, bool always) {
  const CharacterProperties& characters = DocumentModel().CharacterPropertiesCache[characterPropertiesIndex];
  if (!always && characters.use == 0) return;
  WriteWpStartElement(u"rPr");
  ExportRunPropertiesCore(characters);
  WriteWpEndElement();
}

// Serves both the table style itself (conditional false) and each of its conditional parts
// (conditional true). The order pPr, rPr, tblPr, trPr, tcPr is the schema's. The first two are
// written only when something in them is in use, the last three even when they end up empty.
void TdxWordProcessingMLBaseExporter::ExportTableStyleParts(const TableConditionalStyle& style, bool conditional) {
  const richedit::DocumentModel& model = DocumentModel();
  // A table style part has no list of its own, so both list indexes are passed as -1.
  if (model.ParagraphPropertiesCache[style.ParagraphPropertiesIndex].use != 0)
    ExportStyleParagraphProperties(style.ParagraphPropertiesIndex, style.TabsIndex, -1, 0, -1);
  ExportStyleRunProperties(style.CharacterPropertiesIndex, false);
  WriteWpStartElement(u"tblPr");
  ExportTablePropertiesContent(model.TablePropertiesCache[style.TablePropertiesIndex], conditional);
  WriteWpEndElement();
  // The flag is inverted here because the row writer asks whether it is writing a style: true
  // makes it drop the widths before and after the row.
  ExportTableRowPropertiesCore(model.TableRowPropertiesCache[style.RowPropertiesIndex], !conditional);
  WriteWpStartElement(u"tcPr");
  ExportTableCellPropertiesContent(model.TableCellPropertiesCache[style.CellPropertiesIndex], conditional);
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportParagraphStyle(int32_t index) {
  const richedit::DocumentModel& model = DocumentModel();
  const ParagraphStyle& style = model.ParagraphStyles[index];
  // Leaves before StartStyle, so no element is left open for a deleted style.
  if (style.Deleted) return;
  StartStyle(u"paragraph", u'P', index, style);
  // The references follow the schema's order: basedOn, next, link. A Parent of 2 gives "P2", while
  // -1 or an index past the end gives no element.
  if (InCollection(model.ParagraphStyles, style.Parent)) WriteWpStringValue(u"basedOn", StyleId(u'P', style.Parent));
  if (InCollection(model.ParagraphStyles, style.NextParagraphStyle))
    WriteWpStringValue(u"next", StyleId(u'P', style.NextParagraphStyle));
  // The link crosses collections: a paragraph style holds an index into the character styles,
  // hence the letter C, and a character style holds one into the paragraph styles, hence the P
  // there.
  if (InCollection(model.CharacterStyles, style.LinkedStyle)) WriteWpStringValue(u"link", StyleId(u'C', style.LinkedStyle));
  if (style.AutoUpdate) WriteWpStringValue(u"autoRedefine", u"1");
  ExportStyleFlags(style);
  // The style's list index is passed twice, as the list and as the style's own list, so the
  // numbering test gives the same answer for either.
  ExportStyleParagraphProperties(style.ParagraphPropertiesIndex, style.TabsIndex, style.NumberingListIndex,
                                 style.ListLevelIndex, style.NumberingListIndex);
  ExportStyleRunProperties(style.CharacterPropertiesIndex, true);
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportCharacterStyle(int32_t index) {
  const richedit::DocumentModel& model = DocumentModel();
  const CharacterStyle& style = model.CharacterStyles[index];
  if (style.Deleted) return;
  StartStyle(u"character", u'C', index, style);
  if (InCollection(model.CharacterStyles, style.Parent)) WriteWpStringValue(u"basedOn", StyleId(u'C', style.Parent));
  if (InCollection(model.ParagraphStyles, style.LinkedStyle)) WriteWpStringValue(u"link", StyleId(u'P', style.LinkedStyle));
  ExportStyleFlags(style);
  ExportStyleRunProperties(style.CharacterPropertiesIndex, true);
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportTableStyle(int32_t index) {
  const richedit::DocumentModel& model = DocumentModel();
  const TableStyle& style = model.TableStyles[index];
  if (style.Deleted) return;
  StartStyle(u"table", u'T', index, style);
  if (InCollection(model.TableStyles, style.Parent)) WriteWpStringValue(u"basedOn", StyleId(u'T', style.Parent));
  ExportStyleFlags(style);
  // The style's own parts leave out the layout, the row widths and the cell borders.
  ExportTableStyleParts(style, false);
  using CT = ConditionalTableStyleFormattingType;
  // Fixes the order of the parts in the file, whatever order the style keeps them in: corners
  // first, the whole table last. A type missing from this list would not be written at all, so a
  // new one has to be added here.
  static const CT kOrder[] = {CT::BottomLeftCell,   CT::BottomRightCell,   CT::TopLeftCell,      CT::TopRightCell,
                              CT::EvenRowBanding,   CT::OddRowBanding,     CT::EvenColumnBanding, CT::OddColumnBanding,
                              CT::LastColumn,       CT::FirstColumn,       CT::LastRow,          CT::FirstRow,
                              CT::WholeTable};
  for (CT type : kOrder)
    for (const auto& [part, conditional] : style.ConditionalStyles)
      if (part == type) {
        // The break after this call ends the search at the first match, so each type is written at
        // most once.
        ExportConditionalTableStyle(type, conditional);
        break;
      }
  WriteWpEndElement();
}

// Writes one conditional part. Unlike the style's own part it includes the table layout, the row
// widths and the cell borders, since it passes true to ExportTableStyleParts.
void TdxWordProcessingMLBaseExporter::ExportConditionalTableStyle(ConditionalTableStyleFormattingType type,
                                                                  const TableConditionalStyle& style) {
  WriteWpStartElement(u"tblStylePr");
  WriteWpStringAttr(u"type", ConvertValue(Tables().ConditionalTableStyleTypes, type,
                                          ConditionalTableStyleFormattingType::WholeTable));
  ExportTableStyleParts(style, true);
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportNumberingStyle(int32_t index) {
  const NumberingListStyle& style = DocumentModel().NumberingListStyles[index];
  if (style.Deleted) return;
  StartStyle(u"numbering", u'N', index, style);
  ExportStyleFlags(style);
  // Index 0 is a real list, so only a negative index means none. The number written is the id from
  // GetNumberingListId, not the raw index.
  if (style.NumberingListIndex >= 0) {
    WriteWpStartElement(u"pPr");
    WriteWpStartElement(u"numPr");
    WriteWpIntValue(u"numId", GetNumberingListId(style.NumberingListIndex));
    WriteWpEndElement();
    WriteWpEndElement();
  }
  WriteWpEndElement();
}

// Tabs and numbering are handed over as callbacks, so that ExportParagraphPropertiesCore can write
// them at their place in the schema's sequence. Both capture locals by reference and must run
// before this method returns.
void TdxWordProcessingMLBaseExporter::ExportStyleParagraphProperties(int32_t paragraphPropertiesIndex, int32_t tabsIndex,
                                                                     int32_t listIndex, int32_t levelIndex,
                                                                     int32_t ownListIndex) {
  const richedit::DocumentModel& model = DocumentModel();
  WriteWpStartElement(u"pPr");
  // Either index being valid is enough to write numbering, but only the own index and the level
  // are passed on. An empty Operation stands for no numbering.
  const Operation numbering = IsNumberingListIndexValid(ownListIndex) || IsNumberingListIndexValid(listIndex)
                                  ? Operation([&] { ExportStyleNumbering(ownListIndex, levelIndex); })
                                  : Operation();
  const Operation tabs = [&] { ExportTabs(model.TabsCache[tabsIndex]); };
  ExportParagraphPropertiesCore(model.ParagraphPropertiesCache[paragraphPropertiesIndex], false, tabs, numbering, {});
  WriteWpEndElement();
}

// Numbering -------------------------------------------------------------------------------

void TdxWordProcessingMLBaseExporter::ExportNumberingContent() {
  const richedit::DocumentModel& model = DocumentModel();
  WriteWpStartElement(u"numbering");
  // The schema wants the abstract definitions ahead of the lists that refer to them, so the two
  // loops must not be merged or swapped.
  for (size_t i = 0; i < model.AbstractNumberingLists.size(); ++i)
    ExportAbstractNumberingList(model.AbstractNumberingLists[i], int32_t(i));
  for (size_t i = 0; i < model.NumberingLists.size(); ++i) ExportNumberingList(model.NumberingLists[i], int32_t(i));
  WriteWpEndElement();
}

// These are the levels of a list definition, so plainLevel is true and a level may name its
// paragraph style. Overrides pass false.
void TdxWordProcessingMLBaseExporter::ExportListLevels(const std::array<ListLevel, kListLevelCount>& levels) {
  for (int32_t i = 0; i < kListLevelCount; ++i) ExportListLevel(levels[size_t(i)], i, true);
}

void TdxWordProcessingMLBaseExporter::ExportListLevel(const ListLevel& level, int32_t index, bool plainLevel) {
  const richedit::DocumentModel& model = DocumentModel();
  WriteWpStartElement(u"lvl");
  WriteWpIntAttr(u"ilvl", index);
  // A template code of 0 means there is none. The attribute has to be written here, before the
  // first child element closes the start tag.
  if (level.ListLevelProperties.TemplateCode != 0)
    WriteWpStringAttr(u"tplc", ConvertToHex(uint32_t(level.ListLevelProperties.TemplateCode)));
  ExportListLevelProperties(level, index, plainLevel);
  // The level's tab stops in their schema place among the paragraph properties.
  WriteWpStartElement(u"pPr");
  ExportParagraphPropertiesCore(model.ParagraphPropertiesCache[level.ParagraphPropertiesIndex], false,
                                [&] { ExportTabs(model.TabsCache[level.TabsIndex]); }, {}, {});
  WriteWpEndElement();
  WriteWpStartElement(u"rPr");
  ExportRunPropertiesCore(model.CharacterPropertiesCache[level.CharacterPropertiesIndex]);
  WriteWpEndElement();
  WriteWpEndElement();
}

// The child elements follow the schema's sequence from start to lvlJc, so a new one has to be
// inserted at its proper place and not appended.
void TdxWordProcessingMLBaseExporter::ExportListLevelProperties(const ListLevel& level, int32_t index, bool plainLevel) {
  const ListLevelProperties& p = level.ListLevelProperties;
  WriteWpIntValue(u"start", p.Start);
  ExportListLevelNumberFormat(p);
  // SuppressRestart wins over a relative level, and lvlRestart 0 means that the level never
  // restarts. Otherwise the relative value is counted back from this level: index 3 with a
  // relative level of 1 writes 2. A relative level of 0 writes nothing and leaves the format's
  // default.
  if (p.SuppressRestart) WriteWpIntValue(u"lvlRestart", 0);
  else if (p.RelativeRestartLevel != 0) WriteWpIntValue(u"lvlRestart", index - p.RelativeRestartLevel);
  if (plainLevel && InCollection(DocumentModel().ParagraphStyles, level.ParagraphStyleIndex))
    WriteWpStringValue(u"pStyle", StyleId(u'P', level.ParagraphStyleIndex));
  if (p.ConvertPreviousLevelNumberingToDecimal) WriteWpStringValue(u"isLgl", u"1");
  // A separator that is missing from the table is written as "nothing", so that no tab or space
  // follows the number.
  const TdxWordProcessingMLValue* suffix = Tables().ListLevelSuffixes.TryGetValue(p.Separator);
  WriteWpStringValue(u"suff", suffix ? GetValueText(*suffix) : std::u16string(u"nothing"));
  WriteWpStringValue(u"lvlText", ConvertLevelText(p.DisplayFormatString));
  if (p.Legacy) {
    WriteWpStartElement(u"legacy");
    WriteWpStringAttr(u"legacy", u"1");
    WriteWpIntAttr(u"legacyIndent", UnitConverter::ModelUnitsToTwips(p.LegacyIndent));
    WriteWpIntAttr(u"legacySpace", UnitConverter::ModelUnitsToTwips(p.LegacySpace));
    WriteWpEndElement();
  }
  WriteWpStringValue(u"lvlJc", ConvertValue(Tables().ListNumberAlignments, p.Alignment, ListNumberAlignment::Left));
}

// Levels without an override are skipped, so a list that changes nothing writes no lvlOverride. A
// new start and a replaced level can occur together, the start first. Level 2 with only
// OverrideStart and NewStart 5 gives an ilvl of 2 and a startOverride of 5, with no lvl inside.
void TdxWordProcessingMLBaseExporter::ExportLevelOverrides(const NumberingList& list) {
  for (int32_t i = 0; i < kListLevelCount; ++i) {
    const NumberingListLevel& level = list.Levels[size_t(i)];
    if (!level.OverrideStart && !level.IsOverride) continue;
    WriteWpStartElement(u"lvlOverride");
    WriteWpIntAttr(u"ilvl", i);
    if (level.OverrideStart) WriteWpIntValue(u"startOverride", level.NewStart);
    if (level.IsOverride) ExportListLevel(level.Level, i, false);
    WriteWpEndElement();
  }
}
