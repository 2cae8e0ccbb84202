// The style sheet and the numbering definitions.  Styles are identified by
// a letter and their position in their collection ("P0", "C3", "T1", "N2").
#include "formats/docx/writer/WordProcessingMLExporter.h"

#include "formats/docx/writer/WordProcessingMLText.h"

using namespace richedit;

namespace {

template <class Collection>
bool InCollection(const Collection& styles, int32_t index) {
  return index >= 0 && index < styles.Count();
}

}  // namespace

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

void TdxWordProcessingMLBaseExporter::ExportParagraphStyle(int32_t index) {
  const richedit::DocumentModel& model = DocumentModel();
  const ParagraphStyle& style = model.ParagraphStyles[index];
  if (style.Deleted) return;
  WriteWpStartElement(u"style");
  WriteWpStringAttr(u"type", u"paragraph");
  if (index == 0) WriteWpStringAttr(u"default", u"1");
  WriteWpStringAttr(u"styleId", StyleId(u'P', index));
  ExportStyleName(style);
  if (InCollection(model.ParagraphStyles, style.Parent)) WriteWpStringValue(u"basedOn", StyleId(u'P', style.Parent));
  if (InCollection(model.ParagraphStyles, style.NextParagraphStyle))
    WriteWpStringValue(u"next", StyleId(u'P', style.NextParagraphStyle));
  if (InCollection(model.CharacterStyles, style.LinkedStyle)) WriteWpStringValue(u"link", StyleId(u'C', style.LinkedStyle));
  if (style.AutoUpdate) WriteWpStringValue(u"autoRedefine", u"1");
  WriteWpFlagElement(u"hidden", style.Hidden);
  WriteWpFlagElement(u"semiHidden", style.SemiHidden);
  WriteWpFlagElement(u"qFormat", style.Primary);
  ExportStyleParagraphProperties(style.ParagraphPropertiesIndex, style.TabsIndex, style.NumberingListIndex,
                                 style.ListLevelIndex, style.NumberingListIndex);
  WriteWpStartElement(u"rPr");
  ExportRunPropertiesCore(model.CharacterPropertiesCache[style.CharacterPropertiesIndex]);
  WriteWpEndElement();
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportCharacterStyle(int32_t index) {
  const richedit::DocumentModel& model = DocumentModel();
  const CharacterStyle& style = model.CharacterStyles[index];
  if (style.Deleted) return;
  WriteWpStartElement(u"style");
  WriteWpStringAttr(u"type", u"character");
  if (index == 0) WriteWpStringAttr(u"default", u"1");
  WriteWpStringAttr(u"styleId", StyleId(u'C', index));
  ExportStyleName(style);
  if (InCollection(model.CharacterStyles, style.Parent)) WriteWpStringValue(u"basedOn", StyleId(u'C', style.Parent));
  if (InCollection(model.ParagraphStyles, style.LinkedStyle)) WriteWpStringValue(u"link", StyleId(u'P', style.LinkedStyle));
  WriteWpFlagElement(u"hidden", style.Hidden);
  WriteWpFlagElement(u"semiHidden", style.SemiHidden);
  WriteWpFlagElement(u"qFormat", style.Primary);
  WriteWpStartElement(u"rPr");
  ExportRunPropertiesCore(model.CharacterPropertiesCache[style.CharacterPropertiesIndex]);
  WriteWpEndElement();
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportTableStyle(int32_t index) {
  const richedit::DocumentModel& model = DocumentModel();
  const TableStyle& style = model.TableStyles[index];
  if (style.Deleted) return;
  WriteWpStartElement(u"style");
  WriteWpStringAttr(u"type", u"table");
  if (index == 0) WriteWpStringAttr(u"default", u"1");
  WriteWpStringAttr(u"styleId", StyleId(u'T', index));
  ExportStyleName(style);
  if (InCollection(model.TableStyles, style.Parent)) WriteWpStringValue(u"basedOn", StyleId(u'T', style.Parent));
  WriteWpFlagElement(u"hidden", style.Hidden);
  WriteWpFlagElement(u"semiHidden", style.SemiHidden);
  WriteWpFlagElement(u"qFormat", style.Primary);
  if (model.ParagraphPropertiesCache[style.ParagraphPropertiesIndex].use != 0)
    ExportStyleParagraphProperties(style.ParagraphPropertiesIndex, style.TabsIndex, -1, 0, -1);
  if (const CharacterProperties& characters = model.CharacterPropertiesCache[style.CharacterPropertiesIndex];
      characters.use != 0) {
    WriteWpStartElement(u"rPr");
    ExportRunPropertiesCore(characters);
    WriteWpEndElement();
  }
  WriteWpStartElement(u"tblPr");
  ExportTablePropertiesContent(model.TablePropertiesCache[style.TablePropertiesIndex], false);
  WriteWpEndElement();
  ExportTableRowPropertiesCore(model.TableRowPropertiesCache[style.RowPropertiesIndex], true);
  WriteWpStartElement(u"tcPr");
  ExportTableCellPropertiesContent(model.TableCellPropertiesCache[style.CellPropertiesIndex], false);
  WriteWpEndElement();
  using CT = ConditionalTableStyleFormattingType;
  static const CT kOrder[] = {CT::BottomLeftCell,   CT::BottomRightCell,   CT::TopLeftCell,      CT::TopRightCell,
                              CT::EvenRowBanding,   CT::OddRowBanding,     CT::EvenColumnBanding, CT::OddColumnBanding,
                              CT::LastColumn,       CT::FirstColumn,       CT::LastRow,          CT::FirstRow,
                              CT::WholeTable};
  for (CT type : kOrder)
    for (const auto& [part, conditional] : style.ConditionalStyles)
      if (part == type) {
        ExportConditionalTableStyle(type, conditional);
        break;
      }
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportConditionalTableStyle(ConditionalTableStyleFormattingType type,
                                                                  const TableConditionalStyle& style) {
  const richedit::DocumentModel& model = DocumentModel();
  WriteWpStartElement(u"tblStylePr");
  WriteWpStringAttr(u"type", ConvertValue(Tables().ConditionalTableStyleTypes, type,
                                          ConditionalTableStyleFormattingType::WholeTable));
  if (model.ParagraphPropertiesCache[style.ParagraphPropertiesIndex].use != 0)
    ExportStyleParagraphProperties(style.ParagraphPropertiesIndex, style.TabsIndex, -1, 0, -1);
  if (const CharacterProperties& characters = model.CharacterPropertiesCache[style.CharacterPropertiesIndex];
      characters.use != 0) {
    WriteWpStartElement(u"rPr");
    ExportRunPropertiesCore(characters);
    WriteWpEndElement();
  }
  WriteWpStartElement(u"tblPr");
  ExportTablePropertiesContent(model.TablePropertiesCache[style.TablePropertiesIndex], true);
  WriteWpEndElement();
  ExportTableRowPropertiesCore(model.TableRowPropertiesCache[style.RowPropertiesIndex], false);
  WriteWpStartElement(u"tcPr");
  ExportTableCellPropertiesContent(model.TableCellPropertiesCache[style.CellPropertiesIndex], true);
  WriteWpEndElement();
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportNumberingStyle(int32_t index) {
  const NumberingListStyle& style = DocumentModel().NumberingListStyles[index];
  if (style.Deleted) return;
  WriteWpStartElement(u"style");
  WriteWpStringAttr(u"type", u"numbering");
  WriteWpStringAttr(u"styleId", StyleId(u'N', index));
  ExportStyleName(style);
  WriteWpFlagElement(u"hidden", style.Hidden);
  WriteWpFlagElement(u"semiHidden", style.SemiHidden);
  WriteWpFlagElement(u"qFormat", style.Primary);
  if (style.NumberingListIndex >= 0) {
    WriteWpStartElement(u"pPr");
    WriteWpStartElement(u"numPr");
    WriteWpIntValue(u"numId", GetNumberingListId(style.NumberingListIndex));
    WriteWpEndElement();
    WriteWpEndElement();
  }
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportStyleParagraphProperties(int32_t paragraphPropertiesIndex, int32_t tabsIndex,
                                                                     int32_t listIndex, int32_t levelIndex,
                                                                     int32_t ownListIndex) {
  const richedit::DocumentModel& model = DocumentModel();
  WriteWpStartElement(u"pPr");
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
  for (size_t i = 0; i < model.AbstractNumberingLists.size(); ++i)
    ExportAbstractNumberingList(model.AbstractNumberingLists[i], int32_t(i));
  for (size_t i = 0; i < model.NumberingLists.size(); ++i) ExportNumberingList(model.NumberingLists[i], int32_t(i));
  WriteWpEndElement();
}

void TdxWordProcessingMLBaseExporter::ExportListLevels(const std::array<ListLevel, kListLevelCount>& levels) {
  for (int32_t i = 0; i < kListLevelCount; ++i) ExportListLevel(levels[size_t(i)], i, true);
}

void TdxWordProcessingMLBaseExporter::ExportListLevel(const ListLevel& level, int32_t index, bool plainLevel) {
  const richedit::DocumentModel& model = DocumentModel();
  WriteWpStartElement(u"lvl");
  WriteWpIntAttr(u"ilvl", index);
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

void TdxWordProcessingMLBaseExporter::ExportListLevelProperties(const ListLevel& level, int32_t index, bool plainLevel) {
  const ListLevelProperties& p = level.ListLevelProperties;
  WriteWpIntValue(u"start", p.Start);
  ExportListLevelNumberFormat(p);
  if (p.SuppressRestart) WriteWpIntValue(u"lvlRestart", 0);
  else if (p.RelativeRestartLevel != 0) WriteWpIntValue(u"lvlRestart", index - p.RelativeRestartLevel);
  if (plainLevel && InCollection(DocumentModel().ParagraphStyles, level.ParagraphStyleIndex))
    WriteWpStringValue(u"pStyle", StyleId(u'P', level.ParagraphStyleIndex));
  if (p.ConvertPreviousLevelNumberingToDecimal) WriteWpStringValue(u"isLgl", u"1");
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
