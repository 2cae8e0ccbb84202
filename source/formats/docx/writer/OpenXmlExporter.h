// The DOCX package writer: the content writer's parts in a ZIP package with
// their names, content types and relationships, headers, footers and notes
// as parts of their own, media files, DrawingML pictures and text boxes, and
// the password-encrypted package when the document has a password.
#pragma once

#include "formats/docx/writer/OpenXmlFormat.h"
#include "formats/docx/writer/WordProcessingMLExporter.h"

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// An ordered list of (key, value) pairs; keys may repeat.
class TdxPairStringList {
 public:
  void Add(std::u16string key, std::u16string value) { items_.emplace_back(std::move(key), std::move(value)); }
  // The value of the first pair with the key (exact, case-sensitive).
  bool TryGetValue(std::u16string_view key, std::u16string& value) const;
  std::u16string GetItems(std::u16string_view key) const;
  bool Empty() const { return items_.empty(); }
  const std::vector<std::pair<std::u16string, std::u16string>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::u16string, std::u16string>> items_;
};

// What the DrawingML writer reads of an inline picture or a floating object.
struct TdxOpenXmlDrawingObject {
  bool IsFloatingObject = false;
  std::u16string Name;
  richedit::Size32 ActualSize;
  bool LockAspectRatio = false, UseLockAspectRatio = false;
  richedit::FloatingObjectProperties Properties;  // floating objects only
  const richedit::Shape* Shape = nullptr;         // floating objects only
  bool IsInline = false;
  richedit::Color FillColor = 0;  // inline pictures only
};

class TdxOpenXmlExporter : public TdxWordProcessingMLBaseExporter {
 public:
  TdxOpenXmlExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options);
  ~TdxOpenXmlExporter() override;

  // Writes the package to the stream; with a password in the document's
  // encryption properties the package is built in memory and only its
  // encrypted form reaches the stream.
  void Export(TStream& output) override;
  const char* ClassName() const override { return "TdxOpenXmlExporter"; }

  // Unique shortening of a name to a limit: the first limit characters, or
  // for a name already taken the first (limit - digits) characters and 2, 3, ...
  static std::u16string ShortenName(const std::u16string& name, size_t limit, std::set<std::u16string>& used);
  // The effect extent (l, t) of a drawing of a size in EMU rotated by whole degrees.
  static std::pair<int64_t, int64_t> CalculateEffectExtent(int64_t width, int64_t height, int32_t degrees);
  // The DrawingML alpha of a colour's alpha byte (128 gives 50000).
  static int32_t ConvertAlpha(uint8_t alpha);

 protected:
  // The package.
  TdxInternalZipArchive* GetPackage() override { return FPackage.get(); }
  void ExportPackage();
  void InitializeExport();
  std::unique_ptr<TdxCompressedStream> CreatePart(const Operation& content);
  void ExportDocumentContent();
  void ExportRootNamespaces();
  void ExportStyles();
  void ExportNumbering();
  void ExportSettings();
  void ExportNotes(bool footNotes);
  void ExportWebSettings();
  void ExportPackageRelations();
  void ExportContentTypes();
  void ExportDocumentRelations();
  void ExportRelationships(const std::vector<std::pair<std::u16string, std::u16string>>& relations,
                           std::u16string_view type);
  void AddOverride(std::u16string partName, std::u16string contentType);
  void PushImageTables();
  void PopImageTables();
  // The relationship id of a picture in the current part, storing it on first use.
  std::optional<std::u16string> ExportImageReference(int32_t imageIndex);
  std::u16string GenerateImageId();
  static std::u16string GenerateImageRelationId(const std::u16string& imageId) { return u"Rel" + imageId; }

  // Headers and footers.
  void ExportFirstPageHeader(richedit::HeaderFooter& header, bool linkedToPrevious) override;
  void ExportOddPageHeader(richedit::HeaderFooter& header, bool linkedToPrevious) override;
  void ExportEvenPageHeader(richedit::HeaderFooter& header, bool linkedToPrevious) override;
  void ExportFirstPageFooter(richedit::HeaderFooter& footer, bool linkedToPrevious) override;
  void ExportOddPageFooter(richedit::HeaderFooter& footer, bool linkedToPrevious) override;
  void ExportEvenPageFooter(richedit::HeaderFooter& footer, bool linkedToPrevious) override;
  void ExportHeaderFooter(richedit::HeaderFooter& story, bool linkedToPrevious, bool header, std::u16string_view type);

  // The content writer's decisions.
  std::u16string_view ConvertBoolToString(bool value) const override { return value ? u"1" : u"0"; }
  const std::u16string& GetValueText(const TdxWordProcessingMLValue& value) const override { return value.FOpenXmlValue; }
  std::u16string_view GetWordProcessingNamespace() const override;
  std::u16string_view GetWordProcessingPrefix() const override { return u"w"; }
  const TdxMLDictionary<richedit::ShapeHorizontalPositionType>& GetShapeHorizontalPositionTable() const override {
    return Tables().VmlHorizontalPositionTypes;
  }
  const TdxMLDictionary<richedit::ShapeVerticalPositionType>& GetShapeVerticalPositionTable() const override {
    return Tables().VmlVerticalPositionTypes;
  }
  bool ShouldExportHiddenText() const override { return true; }
  std::u16string ConvertFontName(const std::u16string& name) override;
  void ExportDocumentDefaults() override;
  void ExportDocumentProtectionPassword() override;
  void ExportParagraphNumbering(const richedit::Paragraph& paragraph) override;
  void ExportStyleNumbering(int32_t listIndex, int32_t levelIndex) override;
  void ExportAbstractNumberingList(const richedit::AbstractNumberingList& list, int32_t index) override;
  void ExportNumberingList(const richedit::NumberingList& list, int32_t index) override;
  void ExportListLevelNumberFormat(const richedit::ListLevelProperties& properties) override;
  void ExportStyleName(const richedit::StyleBase& style) override;
  void ExportFootNoteReference(const richedit::Run& run) override;
  void ExportEndNoteReference(const richedit::Run& run) override;
  void ExportBookmarkStart(const richedit::Bookmark& bookmark) override;
  void ExportBookmarkEnd(const richedit::Bookmark& bookmark) override;

  // Drawings.
  void ExportInlinePicture(const richedit::Run& run) override;
  void ExportFloatingObjectAnchorRun(const richedit::Run& run) override;
  // The frame of a drawing up to its graphic data (positions, extent, wrap,
  // properties), and its end with the relative sizes.
  void StartDrawing(const TdxOpenXmlDrawingObject& object, int32_t id, const std::u16string& name,
                    std::u16string_view uri);
  void EndDrawing(const TdxOpenXmlDrawingObject& object);
  void ExportPictureDrawing(const TdxOpenXmlDrawingObject& object, const std::u16string& relationId);
  void ExportTextBoxAlternateContent(const richedit::Run& run, const richedit::FloatingObject& object);
  void ExportAnchorAttributesAndPositions(const TdxOpenXmlDrawingObject& object);
  void WriteFloatingObjectPosition(const TdxOpenXmlDrawingObject& object, bool horizontal, bool percent);
  void ExportExtentAndEffectExtent(const TdxOpenXmlDrawingObject& object);
  void ExportWrap(const TdxOpenXmlDrawingObject& object);
  void ExportDocPr(const TdxOpenXmlDrawingObject& object, int32_t id, const std::u16string& name);
  void ExportRelativeSizes(const TdxOpenXmlDrawingObject& object);
  void ExportShapeProperties(const TdxOpenXmlDrawingObject& object);
  void ExportFill(richedit::Color color);
  void ExportTextBoxBodyProperties(const richedit::TextBoxProperties& properties);
  TdxOpenXmlDrawingObject CreateInlineDrawingObject(const richedit::InlinePicture& picture) const;
  TdxOpenXmlDrawingObject CreateFloatingDrawingObject(const richedit::FloatingObject& object) const;

 private:
  TStream* FOutputStream = nullptr;
  std::unique_ptr<TdxInternalZipArchive> FPackage;
  std::vector<std::vector<std::pair<std::u16string, std::u16string>>> FImageRelationsTableStack;
  std::vector<std::map<int32_t, std::u16string>> FExportedImageTableStack;
  TdxPairStringList FHeaderRelationsTable, FFooterRelationsTable, FFootNoteRelationsTable, FEndNoteRelationsTable;
  TdxPairStringList FUsedContentTypes, FOverriddenContentTypes;
  std::vector<int32_t> FFootNotes, FEndNotes;
  std::set<std::u16string> FBookmarkNames, FStyleNames;
  std::u16string FDocumentRelationId;
  int32_t FHeaderCounter = 0, FFooterCounter = 0;
  std::vector<std::u16string> FIgnorableNamespaces;
  TdxOpenXmlDocumentExporterOptions FOpenXmlOptions;
};
