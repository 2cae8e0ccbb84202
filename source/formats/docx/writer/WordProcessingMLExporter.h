// The WordprocessingML content writer: a walker over the document model that
// writes paragraphs, runs, fields, notes, range permissions, run and
// paragraph properties, tables, sections, settings, styles, numbering and
// the VML fallback of text boxes into the XML writer of the part being
// produced.  What belongs to the package (parts, relationship ids, pictures
// as DrawingML, headers and footers, the form of values) is left to the
// package writer that derives from it.
#pragma once

#include "formats/docx/common/WordProcessingMLValues.h"
#include "formats/docx/writer/XmlBasedExporter.h"

#include <array>
#include <functional>
#include <span>
#include <map>
#include <string>
#include <string_view>

class TdxWordProcessingMLBaseExporter : public TdxXmlBasedDocumentModelExporter {
 public:
  TdxWordProcessingMLBaseExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options);

  // "auto" for an empty or default colour, else six upper-case hex digits.
  static std::u16string ConvertColorToString(richedit::Color color);
  // True for a text with a leading or trailing blank or two blanks in a row.
  static bool ShouldPreserveSpace(std::u16string_view text);
  // A level display format ("%0:s.") as level text ("%1.").
  static std::u16string ConvertLevelText(std::u16string_view displayFormat);
  // The numId of a numbering-list index: 0 for -2 (no numbering), else index + 1.
  static int32_t GetNumberingListId(int32_t index) { return index == -2 ? 0 : index + 1; }
  static bool IsNumberingListIndexValid(int32_t index) { return index == -2 || index >= 0; }
  // Eight upper-case hexadecimal digits.
  static std::u16string ConvertToHex(uint32_t value);
  // The VML style text of a floating object ("position:absolute;width:...").
  std::u16string GetVmlShapeStyle(const richedit::FloatingObject& object);

 protected:
  using Operation = std::function<void()>;

  // Supplied by the package writer.
  virtual std::u16string_view ConvertBoolToString(bool value) const = 0;
  virtual const std::u16string& GetValueText(const TdxWordProcessingMLValue& value) const = 0;
  virtual std::u16string_view GetWordProcessingNamespace() const = 0;
  virtual std::u16string_view GetWordProcessingPrefix() const = 0;
  virtual const TdxMLDictionary<richedit::ShapeHorizontalPositionType>& GetShapeHorizontalPositionTable() const = 0;
  virtual const TdxMLDictionary<richedit::ShapeVerticalPositionType>& GetShapeVerticalPositionTable() const = 0;
  virtual std::u16string ConvertFontName(const std::u16string& name) { return name; }
  virtual void ExportDocumentDefaults() = 0;
  virtual void ExportDocumentProtectionPassword() = 0;
  virtual void ExportParagraphNumbering(const richedit::Paragraph& paragraph) = 0;
  virtual void ExportStyleNumbering(int32_t listIndex, int32_t levelIndex) = 0;
  virtual void ExportAbstractNumberingList(const richedit::AbstractNumberingList& list, int32_t index) = 0;
  virtual void ExportNumberingList(const richedit::NumberingList& list, int32_t index) = 0;
  virtual void ExportListLevelNumberFormat(const richedit::ListLevelProperties& properties) = 0;
  virtual void ExportStyleName(const richedit::StyleBase& style) = 0;
  virtual void ExportInlinePicture(const richedit::Run& run) = 0;
  // The id that the web-settings part gives its body div.
  virtual int32_t GetWebSettingsDivId() const { return 1; }

  // Value conversion through a table, falling back to the table's default key.
  template <class T>
  const std::u16string& ConvertValue(const TdxMLDictionary<T>& table, T value, T fallback) const {
    return GetValueText(table.ValueOrDefault(value, fallback));
  }
  static const TdxWordProcessingMLTables& Tables() { return WordProcessingMLTables(); }

  // Writing primitives on the current content writer.
  void WriteWpStartElement(std::u16string_view name);
  void WriteWpEndElement();
  void WriteWpEmptyElement(std::u16string_view name);
  void WriteWpFlagElement(std::u16string_view name, bool value);
  void WriteWpOnOffElement(std::u16string_view name, bool value);
  void WriteWpStringValue(std::u16string_view name, std::u16string_view value);
  void WriteWpIntValue(std::u16string_view name, int64_t value);
  // An empty element with one integer attribute.
  void WriteWpIntElement(std::u16string_view name, std::u16string_view attribute, int64_t value);
  void WriteWpBoolValue(std::u16string_view name, bool value);
  void WriteWpStringAttr(std::u16string_view name, std::u16string_view value);
  void WriteWpIntAttr(std::u16string_view name, int64_t value);
  void WriteWpBoolAttr(std::u16string_view name, bool value);
  void WriteAttr(std::u16string_view prefix, std::u16string_view name, std::u16string_view value,
                 std::u16string_view ns);
  void WriteStringAttr(std::u16string_view name, std::u16string_view value);
  void WriteIntAttr(std::u16string_view name, int64_t value);
  void WriteBoolAttr(std::u16string_view name, bool value);
  void WriteStartElement(std::u16string_view prefix, std::u16string_view name, std::u16string_view ns);
  void WriteEndElement();
  void WriteText(std::u16string_view text);

  // Walker hooks.
  int32_t ExportParagraph(int32_t paragraphIndex) override;
  void ExportTextRun(const richedit::Run& run) override;
  void ExportFieldCodeStartRun(const richedit::Run& run) override;
  void ExportFieldCodeEndRun(const richedit::Run& run) override;
  void ExportFieldResultEndRun(const richedit::Run& run) override;
  void ExportFootNoteRun(const richedit::Run& run) override;
  void ExportEndNoteRun(const richedit::Run& run) override;
  void ExportInlinePictureRun(const richedit::Run& run) override;
  void ExportFloatingObjectAnchorRun(const richedit::Run& run) override;
  void ExportRangePermissionStart(const richedit::RangePermission& permission) override;
  void ExportRangePermissionEnd(const richedit::RangePermission& permission) override;
  void ExportSection(const richedit::Section& section) override;
  void ExportSectionHeadersFooters(const richedit::Section&) override {}
  int32_t ExportTable(const TdxTableInfo& tableInfo) override;
  void ExportRow(richedit::TableRow& row, const TdxTableInfo& tableInfo) override;
  void ExportTableCell(richedit::TableCell& cell, const TdxTableInfo& tableInfo) override;

  // Runs and text.
  void ExportRunText(std::u16string_view text);
  void ExportText(std::u16string_view text);
  void ExportBreak(std::u16string_view type);
  void ExportFieldChar(const richedit::Run& run, std::u16string_view type, bool isBegin);
  virtual void ExportFootNoteReference(const richedit::Run& run);
  virtual void ExportEndNoteReference(const richedit::Run& run);
  void ExportNoteRun(const richedit::Run& run, bool footNote);
  void ExportNote(ktv::TdxXmlWriter& writer, richedit::PieceTable& note, std::u16string_view elementName, int32_t id);

  // Run and paragraph properties.
  bool ShouldExportRunProperties(const richedit::Run& run) const;
  void ExportRunProperties(const richedit::Run& run);
  void ExportRunPropertiesCore(const richedit::CharacterProperties& properties);
  void ExportUnderline(const richedit::CharacterProperties& properties);
  bool ShouldExportParagraphProperties(const richedit::Paragraph& paragraph) const;
  void ExportParagraphProperties(int32_t paragraphIndex);
  void ExportParagraphPropertiesCore(const richedit::ParagraphProperties& properties, bool skipEmptyBorders,
                                     const Operation& tabs, const Operation& numbering, const Operation& frame);
  void ExportParagraphBorders(const richedit::ParagraphProperties& properties, bool skipEmpty);
  void ExportParagraphSpacing(const richedit::ParagraphProperties& properties);
  void ExportParagraphIndentation(const richedit::ParagraphProperties& properties);
  static bool ShouldExportTabs(const richedit::TabFormattingInfo& tabs);
  void ExportTabs(const richedit::TabFormattingInfo& tabs);
  void ExportFrameProperties(const richedit::FrameProperties& frame);
  int32_t ConvertLineSpacingValue(richedit::LineSpacingType type, float value) const;

  // Tables.
  void ExportTableProperties(const richedit::Table& table);
  void ExportTablePropertiesContent(const richedit::TableProperties& properties, bool writeLayout);
  void ExportTableLayout(richedit::TableLayoutType layout);
  void ExportWidthUnit(std::u16string_view name, const richedit::WidthUnit& width);
  void ExportTableCellMargin(std::u16string_view name, const richedit::WidthUnit& width);
  void ExportCellMargins(std::u16string_view name, const richedit::CellMargins& margins);
  void ExportTableBorders(const richedit::TableProperties& properties);
  struct BorderSide {
    const char16_t* Name;
    bool Used;
    const richedit::BorderInfo* Border;
  };
  static std::array<BorderSide, 6> TableBorderSides(const richedit::TableProperties& properties);
  static bool AnyBorderSide(std::span<const BorderSide> sides);
  // The element of the used sides that are not Nil, when one of the first deciding sides is.
  void ExportBorderSides(std::u16string_view element, std::span<const BorderSide> sides, size_t deciding, bool noneAsNil);
  void ExportBorderAttributes(const richedit::BorderInfo& border);
  // The background shading of tables and of table exceptions.
  void ExportTableBackground(richedit::Color color);
  void ExportTableFloatingPosition(const richedit::TableFloatingPosition& position);
  void ExportTablePropertiesException(const richedit::TableProperties& properties);
  void ExportTableRowPropertiesCore(const richedit::TableRowProperties& properties, bool isStyle);
  void ExportTableCellPropertiesContent(const richedit::TableCellProperties& properties, bool includeBorders);
  void ExportTableCellBorders(const richedit::TableCellProperties& properties);
  void ExportTableCellShading(const richedit::TableCellProperties& properties);
  const std::u16string& ConvertTableRowAlignment(richedit::TableRowAlignment alignment) const;
  bool ShouldExportCellProperties(const richedit::TableCell& cell) const;

  // Sections and settings.
  bool ShouldExportSectionProperties(const richedit::Paragraph& paragraph, int32_t paragraphIndex) const;
  void ExportSectionProperties(const richedit::Section& section);
  void ExportSectionPropertiesCore(const richedit::Section& section);
  void ExportNoteProperties(std::u16string_view name, const richedit::SectionFootNote& settings,
                            const richedit::SectionFootNote& defaults);
  void ExportPageSettings(const richedit::PageInfo& page);
  void ExportPageMargins(const richedit::MarginsInfo& margins);
  void ExportPaperSource(const richedit::GeneralSectionInfo& settings);
  void ExportLineNumbering(const richedit::LineNumberingInfo& numbering);
  void ExportPageNumbering(const richedit::PageNumberingInfo& numbering);
  void ExportColumns(const richedit::ColumnsInfo& columns);
  void ExportSectionGeneralSettings(const richedit::GeneralSectionInfo& settings);
  void ExportSettingsContent();
  void ExportDocumentProtection();
  void ExportDocumentVariables();

  // Styles and numbering.
  void ExportStylesContent();
  void ExportParagraphStyle(int32_t index);
  void ExportCharacterStyle(int32_t index);
  void ExportTableStyle(int32_t index);
  void ExportConditionalTableStyle(richedit::ConditionalTableStyleFormattingType type,
                                   const richedit::TableConditionalStyle& style);
  void ExportNumberingStyle(int32_t index);
  // w:style with its type, default mark, id and name; numbering styles are never the default.
  void StartStyle(std::u16string_view type, char16_t letter, int32_t index, const richedit::StyleBase& style);
  void ExportStyleFlags(const richedit::StyleBase& style);
  void ExportStyleRunProperties(int32_t characterPropertiesIndex, bool always);
  // The paragraph, run, table, row and cell parts of a table style or of
  // one of its conditional parts (which keep the layout and the borders).
  void ExportTableStyleParts(const richedit::TableConditionalStyle& style, bool conditional);
  void ExportStyleParagraphProperties(int32_t paragraphPropertiesIndex, int32_t tabsIndex, int32_t listIndex,
                                      int32_t levelIndex, int32_t ownListIndex);
  void ExportNumberingContent();
  void ExportListLevels(const std::array<richedit::ListLevel, richedit::kListLevelCount>& levels);
  void ExportListLevel(const richedit::ListLevel& level, int32_t index, bool plainLevel);
  void ExportListLevelProperties(const richedit::ListLevel& level, int32_t index, bool plainLevel);
  void ExportLevelOverrides(const richedit::NumberingList& list);

  // The VML text-box fallback.
  void ExportVmlTextBox(const richedit::FloatingObject& object, std::u16string_view name);
  int32_t ExportShapeType();
  void ExportVmlShape(const richedit::FloatingObject& object, std::u16string_view name, int32_t typeId);
  void ExportShapeFillAndStroke(const richedit::Shape& shape);
  void ExportVmlTextBoxContent(const richedit::FloatingObject& object);
  void ExportVmlWrap(const richedit::FloatingObjectProperties& properties);
  // The text box's piece table inside w:txbxContent.
  void ExportTextBoxContent(const richedit::FloatingObject& object);

  // Makes a writer the content writer until the scope ends, also on failure.
  class ContentWriterScope {
   public:
    ContentWriterScope(TdxWordProcessingMLBaseExporter& exporter, ktv::TdxXmlWriter* writer)
        : exporter_(exporter), previous_(exporter.FDocumentContentWriter) {
      exporter.FDocumentContentWriter = writer;
    }
    ~ContentWriterScope() { exporter_.FDocumentContentWriter = previous_; }
    ContentWriterScope(const ContentWriterScope&) = delete;
    ContentWriterScope& operator=(const ContentWriterScope&) = delete;

   private:
    TdxWordProcessingMLBaseExporter& exporter_;
    ktv::TdxXmlWriter* previous_;
  };

  // Style ids: "P", "C", "T" + index.
  static std::u16string StyleId(char16_t letter, int32_t index);

  ktv::TdxXmlWriter* FDocumentContentWriter = nullptr;
  int32_t FImageCounter = 0;
  bool FForbidExecuteBaseExportTableCell = false;
  int32_t FDrawingElementId = 1;
  int32_t FFieldCodeDepth = 0;
  int32_t FRangePermissionCounter = 0;
  std::map<const richedit::RangePermission*, std::u16string> FRangePermissionIdMap;

 private:
  void ExportTextSegment(std::u16string_view text, size_t start, size_t end);
  bool FieldDisablesUpdate(int32_t codeStartRunIndex);
  std::map<const richedit::PieceTable*, bool> FStoriesWithDisabledFields;
  const richedit::CharacterProperties& CharacterPropertiesOf(const richedit::Run& run) const;
  std::u16string_view Prefix() const { return GetWordProcessingPrefix(); }
  std::u16string_view Namespace() const { return GetWordProcessingNamespace(); }
};
