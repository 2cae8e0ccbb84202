// The list and style writers of the header: each writes on a builder of its
// own and leaves the finished "\list", "\listoverride" and style entries,
// and the style numbers, in the export helper.
#pragma once

#include "formats/rtf/RtfExporter.h"

#include <memory>
#include <string>

class TdxRtfNumberingListExporter {
 public:
  explicit TdxRtfNumberingListExporter(TdxRtfContentExporter& exporter);

  // The abstract lists of lists [start, start + count) in first-seen order,
  // then one override entry per list.
  void Export(int32_t start, int32_t count);
  void ExportAbstractNumberingList(const richedit::AbstractNumberingList& list);
  void ExportListOverride(const richedit::NumberingList& list);
  void ExportListLevel(const richedit::ListLevel& level, bool fullLevel);
  // "%0:s." and its kind as "\leveltext" and "\levelnumbers".
  void ExportLevelText(std::u16string_view displayFormat, int32_t templateCode);
  TdxRtfBuilder& RtfBuilder() { return *FRtfBuilder; }

 private:
  TdxRtfContentExporter& FRtfExporter;
  const richedit::DocumentModel& FDocumentModel;
  std::unique_ptr<TdxRtfBuilder> FRtfBuilder;
  TdxRtfCharacterPropertiesExporter FCharacterPropertiesExporter;
  TdxRtfParagraphPropertiesExporter FParagraphPropertiesExporter;
};

class TdxRtfStyleExporter {
 public:
  TdxRtfStyleExporter(const richedit::DocumentModel& model, std::unique_ptr<TdxRtfBuilder> builder,
                      TdxRtfExportHelper& helper, const TdxRtfDocumentExporterOptions& options);

  void ExportStyleSheet();
  TdxRtfBuilder& RtfBuilder() { return *FRtfBuilder; }

 private:
  int32_t NextStyleNumber();
  void WriteParagraphStyles();
  void WriteParagraphStyle(const richedit::ParagraphStyle& style, int32_t index, bool first);
  void WriteCharacterStyles();
  void WriteTableStyles();
  void WriteTableStyle(const richedit::TableStyle& style, int32_t index);
  void WriteConditionalStyle(const richedit::TableStyle& style, int32_t number,
                             richedit::ConditionalTableStyleFormattingType type,
                             const richedit::TableConditionalStyle& part);
  void WriteTableStyleRowsAndCells(const richedit::TableRowProperties& row, const richedit::TableRowProperties& ownRow,
                                   const richedit::TableCellProperties& cell,
                                   const richedit::TableCellProperties& ownCell);
  void WriteStyleParagraphProperties(const richedit::ParagraphProperties& merged);
  void WriteStyleCharacterProperties(const richedit::CharacterProperties& merged);
  void WriteStyleName(std::u16string_view name);
  int32_t NumberOf(const std::map<std::u16string, int32_t>& index, std::u16string_view name) const;

  const richedit::DocumentModel& FDocumentModel;
  std::unique_ptr<TdxRtfBuilder> FRtfBuilder;
  TdxRtfExportHelper& FRtfExportHelper;
  TdxRtfCharacterPropertiesExporter FCharacterPropertiesExporter;
  TdxRtfParagraphPropertiesExporter FParagraphPropertiesExporter;
  int32_t FNextNumber = 0;
};

// The lowest RTF number-format code that reads back as the format, 0 when none does.
int32_t dxRtfNumberingFormatCode(richedit::NumberingFormat format);
// Paragraph style indexes in collection order with every style moved after
// its ancestors; styles in or under a cycle are left out (all of them, in
// collection order, when none can be ordered).
std::vector<int32_t> dxRtfParagraphStyleOrder(const richedit::StyleCollection<richedit::ParagraphStyle>& styles);
