// The RTF writer: the export options, the per-export store of fonts,
// colours, styles, lists and users, the character and paragraph property
// writers, the content exporter that writes the body over the document
// walker, and the driver that writes the header tables in front of it.
#pragma once

#include "formats/containers/richtext/DocumentModelExporter.h"
#include "formats/containers/richtext/FormatRegistry.h"
#include "formats/containers/richtext/PlainText.h"
#include "formats/rtf/RtfBuilder.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

enum class TdxRtfNumberingListExportFormat { PlainTextFormat = 0, RtfFormat = 1 };
enum class TdxRtfRunBackColorExportMode { Chcbpat = 0, Highlight = 1, Both = 2 };

// Settings for one RTF export. A new setting also needs a line in CopyFrom: SaveDocument passes on
// a fresh copy, so a setting left out there would silently fall back to its default.
class TdxRtfDocumentExporterOptions : public TdxDocumentExporterOptions {
 public:
  void CopyFrom(const IdxExporterOptions& source) override;

  bool WrapContentInGroup = false;
  TdxRtfNumberingListExportFormat ListExportFormat = TdxRtfNumberingListExportFormat::RtfFormat;
  TdxExportFinalParagraphMark ExportFinalParagraphMark = TdxExportFinalParagraphMark::Always;
  // The struct has no name but can still be assigned as a whole, so CopyFrom carries a member
  // added here without a line of its own.
  struct {
    TdxRtfRunBackColorExportMode BackColorExportMode = TdxRtfRunBackColorExportMode::Chcbpat;
    bool DuplicateObjectAsMetafile = false;
    bool Kerning = false;
  } Compatibility;
};

// What the body pass collects for the header pass; one per export.
class TdxRtfExportHelper {
 public:
  // Reads the model during construction and keeps no reference to it. Colour 0 and the default
  // font are registered here, so FontIndexOf with an empty name has a valid answer from the start.
  explicit TdxRtfExportHelper(const richedit::DocumentModel& model);

  // An empty name is the default font (0); a new name is appended.
  int32_t FontIndexOf(std::u16string_view name);
  // 0 for an empty colour; a new colour is appended.
  int32_t ColorIndexOf(richedit::Color color);
  // Needed because an RTF colour table entry holds red, green and blue but no alpha. It registers
  // nothing; the result still has to go through ColorIndexOf to get a number.
  static richedit::Color BlendOverWhite(richedit::Color color);
  // 1 + the user's position, else the id of the permission's editor group, else 0.
  int32_t GetUserIndex(const richedit::RangePermission& permission) const;
  // True for each export; no option changes it.
  bool SupportStyle() const { return true; }

  int32_t DefaultFontIndex() const { return FDefaultFontIndex; }
  const std::u16string& DefaultFontName() const { return FDefaultFontName; }
  // The index is the "\f" number. Entries added through FontIndexOf differ by more than case, and
  // entry 0 is the default font.
  std::vector<std::u16string> FontNamesCollection;
  // The index is the colour number used in the body. Entry 0 holds the value 0 and is written as
  // an empty table entry.
  std::vector<richedit::Color> ColorCollection;
  // Font number to charset, for the fonts that have one recorded. ChooseFontEncoding uses it to
  // find a code page for the name, and WriteFontEntry to fill in "\fcharset"; both look entries up
  // with find, so a missing font is not added by reading.
  std::map<int32_t, int32_t> FontCharsetTable;
  // Abstract list id to its finished "\list" group, in insertion order.
  std::vector<std::pair<int32_t, std::u16string>> ListCollection;
  // Finished RTF texts, written raw and in this order; the table around them is written even when
  // this is empty, unlike the list table.
  std::vector<std::u16string> ListOverrideCollection;
  // Three separate maps, so the same key can have a different number as a paragraph, a character
  // and a table style.
  std::map<std::u16string, int32_t> ParagraphStylesCollectionIndex, CharacterStylesCollectionIndex,
      TableStylesCollectionIndex;
  // Goes into the "\stylesheet" group raw, so each entry must be complete RTF with its text
  // already escaped and its braces balanced.
  std::vector<std::u16string> StylesCollection;
  // Plain names, not RTF: they are escaped when the user table is written. An empty collection
  // leaves the table out.
  std::vector<std::u16string> UserCollection;
  // RTF text for the "\defchp" and "\defpap" groups. An empty string means that its group is not
  // written.
  std::u16string DefaultCharacterProperties, DefaultParagraphProperties;

 private:
  std::u16string FDefaultFontName;
  // The constructor assigns the result of its first FontIndexOf call, which is 0 because the
  // collection is empty then; the initial value keeps the field defined until that point.
  int32_t FDefaultFontIndex = 0;
};

// The editor groups of range permissions by their ids (0xFFFA..0xFFFF).
const std::vector<std::pair<int32_t, std::u16string>>& dxRtfPredefinedEditorGroups();

// Common base of the property writers. It owns nothing: model, helper and builder are held by
// reference and must outlive the writer. Writers given the same builder add to one text, so the
// order of calls is the order in the file.
class TdxRtfPropertiesExporter {
 public:
  TdxRtfPropertiesExporter(const richedit::DocumentModel& model, TdxRtfExportHelper& helper, TdxRtfBuilder& builder)
      : FDocumentModel(model), FRtfExportHelper(helper), FRtfBuilder(builder) {}
  virtual ~TdxRtfPropertiesExporter() = default;

  // Nothing for a type the writer does not know.
  void WriteWidthUnit(const richedit::WidthUnit& unit, std::string_view typeKeyword, std::string_view valueKeyword,
                      bool alwaysWriteValue);
  void WriteWidthUnitNoAuto(const richedit::WidthUnit& unit, std::string_view typeKeyword, std::string_view valueKeyword);
  // A unit counts as unset only when its type is Nil and its value is 0. Nil with value 5 is set,
  // and so is any other type with value 0.
  static bool IsWidthUnitSet(const richedit::WidthUnit& unit) {
    return unit.Type != richedit::WidthUnitType::Nil || unit.Value != 0;
  }
  void WriteBoolKeyword(std::string_view keyword, bool value);
  void WriteBorderProperties(const richedit::BorderInfo& border);

 protected:
  const richedit::DocumentModel& FDocumentModel;
  TdxRtfExportHelper& FRtfExportHelper;
  TdxRtfBuilder& FRtfBuilder;
};

// Adds the export options to the shared base, because the way character formatting is written can
// depend on them. They are held by reference too and must live as long as the writer.
class TdxRtfCharacterPropertiesExporter : public TdxRtfPropertiesExporter {
 public:
  TdxRtfCharacterPropertiesExporter(const richedit::DocumentModel& model, TdxRtfExportHelper& helper,
                                    TdxRtfBuilder& builder, const TdxRtfDocumentExporterOptions& options)
      : TdxRtfPropertiesExporter(model, helper, builder), FOptions(options) {}

  void WriteCharacterProperties(const richedit::CharacterProperties& properties, bool omitAutomaticColor = false,
                                bool sizeOnlyWhenSet = false, bool fontOnlyWhenSet = false);
  // The two switches have no defaults here, unlike in WriteCharacterProperties, so a direct caller
  // has to decide both.
  void WriteCharacterFlags(const richedit::CharacterProperties& properties, bool sizeOnlyWhenSet, bool fontOnlyWhenSet);
  void WriteParagraphMarkProperties(const richedit::CharacterProperties& properties);

 private:
  void RegisterFontCharset(int32_t fontIndex, const richedit::CharacterProperties& properties);
  const TdxRtfDocumentExporterOptions& FOptions;
};

// Adds no state of its own and takes over the base constructor, so the lifetime rules of the base
// are the whole contract for creating one.
class TdxRtfParagraphPropertiesExporter : public TdxRtfPropertiesExporter {
 public:
  using TdxRtfPropertiesExporter::TdxRtfPropertiesExporter;

  // listNumberExported: the paragraph's "\ilvl" and "\ls" are written.
  void ExportParagraphProperties(const richedit::Paragraph& paragraph, int32_t tableNestingLevel,
                                 bool listNumberExported);
  void ExportParagraphPropertiesCore(const richedit::ParagraphProperties& properties, bool checkDefaultAlignment);
  void WriteIndents(const richedit::ParagraphProperties& properties);
  void WriteTabs(const richedit::TabFormattingInfo& tabs);
  void WriteParagraphBorder(const richedit::BorderInfo& border, std::string_view keyword);
  void WriteParagraphBorders(const richedit::ParagraphProperties& properties);
  void WriteLineSpacing(richedit::LineSpacingType type, float value, bool explicitSingle = false);
  void WriteFrameProperties(const richedit::FrameProperties& frame);
  // A style entry: what the style shows (completed with the defaults), the
  // indents of the style chain alone.
  void WriteStyleParagraphProperties(const richedit::ParagraphProperties& completed,
                                     const richedit::ParagraphProperties& merged);

 protected:
  // The one virtual step this class adds: a derived writer can replace how the wrap type is
  // written without touching the rest of the paragraph properties.
  virtual void WriteFrameWrapType(richedit::FrameTextWrapType type);

 private:
  void WriteAlignment(richedit::ParagraphAlignment alignment);
  void WriteSpacingAndFlags(const richedit::ParagraphProperties& properties);
};

// Writes the body. The driver calls ExportRtf, which walks the document and reaches the protected
// overrides below; the text gathers in this object's own builder and the numbers for fonts,
// colours and styles come from the shared helper. Afterwards the driver reads the helper and takes
// the text out of the builder.
class TdxRtfContentExporter : public TdxDocumentModelExporter {
 public:
  TdxRtfContentExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options,
                        std::shared_ptr<TdxRtfExportHelper> helper);
  ~TdxRtfContentExporter() override;

  // Fills the export helper and writes the body into the builder.
  void ExportRtf();
  // Writes nothing: the body alone is no complete RTF file. TdxRtfExporter::Export writes the
  // bytes once header and body are joined.
  void Export(TStream&) override {}
  // One paragraph's properties and runs; its mark is the caller's.
  // conditionalTypes: the cell's conditional-style bits (0 BottomLeftCell ... 11 FirstRow);
  // tableStyleNumber: the RTF number of the cell's table style, -1 for none.
  void ExportParagraphCore(const richedit::Paragraph& paragraph, int32_t tableNestingLevel,
                           int32_t conditionalTypes = 0, int32_t tableStyleNumber = -1);
  // The same object the driver holds, so a change made through this reference also shows up in the
  // header tables.
  TdxRtfExportHelper& ExportHelper() { return *FRtfExportHelper; }
  const char* ClassName() const override { return "TdxRtfContentExporter"; }
  // The caller owns the new builder. The driver asks for one to write the header, separate from
  // the one RtfBuilder returns.
  std::unique_ptr<TdxRtfBuilder> CreateRtfBuilder() const;
  // The driver extracts the finished body from here after ExportRtf; before that call the body is
  // not there yet.
  TdxRtfBuilder& RtfBuilder() { return *FRtfBuilder; }
  // The pointer is followed without a check, so the constructor must always leave FOptions set.
  // The driver uses it to get the encoding for font names and output bytes.
  const TdxRtfDocumentExporterOptions& RtfOptions() const { return *FOptions; }
  // The first numbering list written: lists before it may be dropped.
  int32_t FirstExportedListIndex() const { return FFirstListIndex; }

 protected:
  void ExportEndNoteRun(const richedit::Run& run) override;
  void ExportFootNoteRun(const richedit::Run& run) override;
  void ExportFirstPageHeader(richedit::HeaderFooter& story, bool linked) override;
  void ExportOddPageHeader(richedit::HeaderFooter& story, bool linked) override;
  void ExportEvenPageHeader(richedit::HeaderFooter& story, bool linked) override;
  void ExportFirstPageFooter(richedit::HeaderFooter& story, bool linked) override;
  void ExportOddPageFooter(richedit::HeaderFooter& story, bool linked) override;
  void ExportEvenPageFooter(richedit::HeaderFooter& story, bool linked) override;
  void ExportFieldCodeStartRun(const richedit::Run& run) override;
  void ExportFieldCodeEndRun(const richedit::Run& run) override;
  void ExportFieldResultEndRun(const richedit::Run& run) override;
  int32_t ExportParagraph(int32_t paragraphIndex) override;
  void ExportSection(const richedit::Section& section) override;
  void ExportTextRun(const richedit::Run& run) override;
  void ExportBookmarkStart(const richedit::Bookmark& bookmark) override;
  void ExportBookmarkEnd(const richedit::Bookmark& bookmark) override;
  void ExportRangePermissionStart(const richedit::RangePermission& permission) override;
  void ExportRangePermissionEnd(const richedit::RangePermission& permission) override;
  // Fixed to true, so hidden text is part of the export whatever the options say.
  bool ShouldExportHiddenText() const override { return true; }
  int32_t ExportTable(const TdxTableInfo& tableInfo) override;
  void ExportInlinePictureRun(const richedit::Run& run) override;
  void ExportFloatingObjectAnchorRun(const richedit::Run& run) override;

  void WriteDocumentKeywords();
  void WriteSectionProperties(const richedit::Section& section);

 private:
  void PrepareDefaultCharacterProperties();
  void PrepareDefaultParagraphProperties();
  void CollectRangePermissionUsers();
  void CalculateFirstExportedList();
  void ExportStylesAndLists();
  bool ShouldExportNumbering(const richedit::Paragraph& paragraph) const;
  void WriteListText(const richedit::Paragraph& paragraph);
  void WriteParagraphClose(const richedit::Paragraph& paragraph, int32_t paragraphIndex);
  void WriteCharacterStyleReference(const richedit::Run& run);
  void WriteNoteReference(const richedit::Run& run, const char* keyword, bool footNote);
  void WriteHeaderFooter(richedit::HeaderFooter& story, bool linked, const char* keyword);
  void WritePasswordGroup();
  void WritePageBackground();
  void WriteDocumentProtection();
  void WriteNoteSettings(const richedit::SectionFootNote& settings, const richedit::SectionFootNote& defaults,
                         bool footNote, bool section);
  std::u16string RangePermissionId(const richedit::RangePermission& permission) const;
  // The cache behind this is a std::map, whose entries stay in place when others are added, so a
  // reference to one remains valid while later runs are merged. Its key is made of addresses and
  // indices, not formatting values, so the document must not change while the entries are in use.
  const richedit::CharacterProperties& MergedCharacterProperties(const richedit::Run& run);

  // Members are destroyed in reverse order: the two property exporters, which hold bare
  // references, go before the builder, the options and the helper. Keep them declared last of
  // these.
  std::shared_ptr<TdxRtfExportHelper> FRtfExportHelper;
  std::shared_ptr<TdxRtfDocumentExporterOptions> FOptions;
  std::unique_ptr<TdxRtfBuilder> FRtfBuilder;
  std::unique_ptr<TdxRtfParagraphPropertiesExporter> FParagraphPropertiesExporter;
  std::unique_ptr<TdxRtfCharacterPropertiesExporter> FCharacterPropertiesExporter;
  // Merged run formatting by (piece table, direct, character style, paragraph style, cell).
  std::map<std::tuple<const void*, int32_t, int32_t, int32_t, const void*>, richedit::CharacterProperties>
      FMergedCharacterPropertiesCache;
  // Starts at 0, which drops no list from the front.
  int32_t FFirstListIndex = 0;
  bool FInNote = false;
};

// The driver: body first, then the header tables in front of it.
class TdxRtfExporter : public TdxCustomDocumentModelExporter {
 public:
  // The options go both to the base class and to the content exporter, so the two share one
  // object.
  TdxRtfExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options);
  ~TdxRtfExporter() override;

  // Runs the whole export and returns header and body as one text; Export uses it too and just
  // turns the result into bytes.
  TdxChunkedStringBuilder ExportSaveMemory() override;
  // The text as bytes of the options' encoding.
  void Export(TStream& output) override;
  const char* ClassName() const override { return "TdxRtfExporter"; }

 private:
  void WriteDocument();
  void WriteFontTable();
  void WriteFontEntry(const std::u16string& name, int32_t number);
  // Can return null, in which case WriteFontEntry uses the options' encoding and writes no
  // charset. The encoding is not the caller's to delete.
  const TEncoding* ChooseFontEncoding(const std::u16string& name, int32_t number) const;
  void WriteColorTable();
  void WriteDefaultProperties();
  void WriteStyleSheet();
  void WriteListTable();
  void WriteListOverrideTable();
  void WriteUserTable();
  void WriteDocumentVariables();

  // Shared with the content exporter: written during the body pass, read by the table writers.
  std::shared_ptr<TdxRtfExportHelper> FRtfExportHelper;
  std::unique_ptr<TdxRtfContentExporter> FContentExporter;
  // Receives the header and finally the body; it is not the builder the content exporter writes
  // to.
  std::unique_ptr<TdxRtfBuilder> FRtfBuilder;
};

// Saves a document to a stream as RTF. A caller gets default options from SetupSaving, changes
// them as needed and passes them to SaveDocument, which works on a copy.
class TdxRtfDocumentExporter : public IdxExporter {
 public:
  const TdxFileDialogFilter& Filter() const override { return TdxFileDialogFilter::Rtf(); }
  TdxRichEditDocumentFormat Format() const override { return DocumentFormat::Rtf; }
  bool SupportsEncryption() const override { return false; }
  std::unique_ptr<IdxExporterOptions> SetupSaving() const override;
  bool SaveDocument(richedit::DocumentModel& model, TStream& stream, IdxExporterOptions& options) override;
};

// Ties the RTF format id to two makers: GetExporter builds the driver over a given model,
// GetDocumentExporter the object that saves a model to a stream.
class TdxExportRtfFormat : public TdxExportFileFormat {
 public:
  // Has the same name as the DocumentFormat in richedit and hides it inside this class, so the
  // namespace must be spelled out here.
  static TdxRichEditDocumentFormat DocumentFormat() { return richedit::DocumentFormat::Rtf; }
  TdxRichEditDocumentFormat GetDocumentFormat() const override { return DocumentFormat(); }
  std::unique_ptr<TdxCustomDocumentModelExporter> GetExporter(richedit::DocumentModel& model,
                                                              std::shared_ptr<IdxExporterOptions> options) const override {
    // Passes the address of the caller's model, which the driver still reads while exporting, so
    // the model must outlive the returned exporter.
    return std::make_unique<TdxRtfExporter>(&model, std::move(options));
  }
  std::shared_ptr<IdxExporter> GetDocumentExporter() const override { return std::make_shared<TdxRtfDocumentExporter>(); }
};
