// The Excel workbook writer (".xlsx") and its template twin (".xltx"):
// every part is a builder that streams its XML into a deflating stream,
// registers its content type and relationship once written, and adds the
// part to the package.  Styles, fonts, fills, borders, number formats and
// shared strings are indexed by handle identity while the sheets are
// written; the styles and shared strings parts follow the sheets.
#pragma once

#include "components/spreadsheet/model/ColumnWidthHelper.h"
#include "formats/containers/xml/XmlWriter.h"
#include "formats/spreadsheet/xlsx/PackedWriter.h"
#include "formats/spreadsheet/xlsx/XLSXVocabulary.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

inline constexpr char16_t sdxXLSXRelationshipsNamespace[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// ASCII text widened (numbers, dates).
inline std::u16string dxXLSXAsciiText(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// The pattern with its "%d" replaced by the number.
inline std::u16string dxXLSXNumberedName(std::u16string_view pattern, int number) {
  std::u16string name(pattern);
  return name.replace(name.find(u"%d"), 2, dxXLSXAsciiText(std::to_string(number)));
}

// Distinct objects in the order first added, indexed by identity.
template <class T>
class TdxXLSXWriterResourceList {
 public:
  TdxXLSXWriterResourceList() {
    items_.reserve(10240);
    index_.reserve(10240);
  }
  int Add(const std::shared_ptr<const T>& item) {
    auto [it, added] = index_.try_emplace(item.get(), int(items_.size()));
    if (added) items_.push_back(item);
    return it->second;
  }
  int IndexOf(const std::shared_ptr<const T>& item) const { return index_.at(item.get()); }
  int Count() const { return int(items_.size()); }
  const std::vector<std::shared_ptr<const T>>& List() const { return items_; }

 private:
  std::vector<std::shared_ptr<const T>> items_;
  std::unordered_map<const T*, int> index_;
};

class TdxSpreadSheetXLSXWriter;

// A part writer run by the workbook writer as a sub-task.
class TdxXLSXWriterCustomXMLBuilder : public TdxSpreadSheetCustomFiler::SubTask {
 public:
  TdxXLSXWriterCustomXMLBuilder(TdxSpreadSheetXLSXWriter& owner, std::u16string targetFileName,
                                TdxXLSXRelationships* ownerRels);
  // Writes the part, registers it (its relationship in the owner's list,
  // its content type) and adds it to the package.
  void Execute() override;
  virtual std::u16string GetRelationshipType() const { return {}; }
  virtual std::u16string GetContentType() const { return {}; }
  std::u16string TargetFileNameRels() const { return TdxXLSXUtils::GetRelsFileNameForFile(targetFileName_); }
  const std::u16string& TargetFileName() const { return targetFileName_; }

 protected:
  virtual void ExecuteCore(ktv::TdxXmlWriter& writer) = 0;
  TdxSpreadSheetXLSXWriter& Writer() const { return owner_; }
  TdxXLSXRelationships* OwnerRels() { return ownerRels_; }

 private:
  TdxSpreadSheetXLSXWriter& owner_;
  std::u16string targetFileName_;
  TdxXLSXRelationships* ownerRels_;
};

class TdxSpreadSheetXLSXWriter : public TdxSpreadSheetCustomPackedWriter {
 public:
  TdxSpreadSheetXLSXWriter(TdxSpreadSheet& book, TStream& stream);
  // Writes the whole package; the destination receives it only at the end.
  // A workbook without a visible sheet is refused before anything is written.
  void WriteData() override;
  virtual std::u16string GetMainContentType() const { return sdxXLSXWorkbookContentType; }

  // Records a written part: a relationship of the type to "/" + the part
  // name in the list (when given) and a content-type override (when given).
  void RegisterPart(const std::u16string& partName, const std::u16string& contentType, TdxXLSXRelationships* rels,
                    const std::u16string& relationshipType);
  // The relationship list as the relationships part of that name; with
  // convert, internal targets become relative to the part's folder.
  void WriteRels(const std::u16string& fileName, const TdxXLSXRelationships& rels, bool convert);
  // "/" + part name and content type of the overrides, in registration order.
  const std::vector<std::pair<std::u16string, std::u16string>>& ContentTypes() const { return contentTypes_; }
  // Runs a builder through the filer.
  void Run(std::unique_ptr<TdxXLSXWriterCustomXMLBuilder> builder) { ExecuteSubTask(std::move(builder)); }

  TdxXLSXWriterResourceList<TdxSpreadSheetCellStyleHandle>& CellStyles() { return cellStyles_; }
  TdxXLSXWriterResourceList<TdxSpreadSheetFontHandle>& Fonts() { return fonts_; }
  TdxXLSXWriterResourceList<TdxSpreadSheetBrushHandle>& Fills() { return fills_; }
  TdxXLSXWriterResourceList<TdxSpreadSheetBordersHandle>& Borders() { return borders_; }
  TdxXLSXWriterResourceList<TdxSpreadSheetFormatHandle>& CustomFormats() { return customFormats_; }
  TdxXLSXWriterResourceList<TdxSpreadSheetCellStyleHandle>& ConditionalFormattingStyles() { return conditionalStyles_; }
  TdxXLSXWriterResourceList<TdxSpreadSheetSharedString>& SharedStrings() { return sharedStrings_; }
  const TdxCellStyleHandle& CellStyleDefault() const { return cellStyleDefault_; }
  const TdxSpreadSheetExcelColumnWidthHelper& ColumnWidthHelper() const { return columnWidthHelper_; }
  // The index of a cell style (null: the workbook's default style), added when new.
  int CellStyleIndex(const TdxCellStyleHandle& style);
  // Stores the image as a media part (once per image) and adds a new
  // relationship to it to the list; gives the relationship id.
  std::u16string WriteImage(const TdxSharedImageHandle& image, TdxXLSXRelationships& rels);
  // Extension and content type of the media formats other than png and jpeg, in first use.
  const std::vector<std::pair<std::u16string, std::u16string>>& MediaContentTypes() const { return mediaTypes_; }

  // Writes a text element: "xml:space" when the text needs it, the text
  // with the format's value escapes (_xHHHH_, _x005F_).
  static void WriteTextElement(ktv::TdxXmlWriter& writer, std::u16string_view name, std::u16string_view text);
  // The check values of a protection under the attribute names given.
  static void WriteProtectionInfo(ktv::TdxXmlWriter& writer, const TdxSpreadSheetProtectionInfo& info,
                                  const char16_t* password, const char16_t* algorithm, const char16_t* hash,
                                  const char16_t* salt, const char16_t* spinCount);

 private:
  std::vector<std::pair<std::u16string, std::u16string>> contentTypes_;  // "/" + part name, content type
  TdxXLSXWriterResourceList<TdxSpreadSheetCellStyleHandle> cellStyles_;
  TdxXLSXWriterResourceList<TdxSpreadSheetFontHandle> fonts_;
  TdxXLSXWriterResourceList<TdxSpreadSheetBrushHandle> fills_;
  TdxXLSXWriterResourceList<TdxSpreadSheetBordersHandle> borders_;
  TdxXLSXWriterResourceList<TdxSpreadSheetFormatHandle> customFormats_;
  TdxXLSXWriterResourceList<TdxSpreadSheetCellStyleHandle> conditionalStyles_;
  TdxXLSXWriterResourceList<TdxSpreadSheetSharedString> sharedStrings_;
  TdxCellStyleHandle cellStyleDefault_;
  TdxSpreadSheetExcelColumnWidthHelper columnWidthHelper_;
  std::unordered_map<const TdxSpreadSheetImage*, std::u16string> images_;  // image → media part name
  std::vector<TdxSharedImageHandle> imagesKept_;                            // keeps the keys alive
  std::vector<std::pair<std::u16string, std::u16string>> mediaTypes_;
};

// A part written by a function, with its own relationships part when the
// function added relationships to the list it is given.
class TdxXLSXWriterPartBuilder : public TdxXLSXWriterCustomXMLBuilder {
 public:
  using Content = std::function<void(ktv::TdxXmlWriter&, TdxXLSXRelationships&)>;
  TdxXLSXWriterPartBuilder(TdxSpreadSheetXLSXWriter& owner, std::u16string targetFileName, TdxXLSXRelationships* ownerRels,
                           std::u16string relationshipType, std::u16string contentType, Content content)
      : TdxXLSXWriterCustomXMLBuilder(owner, std::move(targetFileName), ownerRels),
        relationshipType_(std::move(relationshipType)),
        contentType_(std::move(contentType)),
        content_(std::move(content)) {}
  std::u16string GetRelationshipType() const override { return relationshipType_; }
  std::u16string GetContentType() const override { return contentType_; }

 protected:
  void ExecuteCore(ktv::TdxXmlWriter& writer) override;

 private:
  std::u16string relationshipType_, contentType_;
  Content content_;
};

// The same package as a template: only the workbook's content type differs.
class TdxSpreadSheetXLTXWriter : public TdxSpreadSheetXLSXWriter {
 public:
  using TdxSpreadSheetXLSXWriter::TdxSpreadSheetXLSXWriter;
  std::u16string GetMainContentType() const override { return sdxXLSXWorkbookTemplateContentType; }
};

// "xl/styles.xml" from the handles the sheets used.
class TdxXLSXWriterStylesBuilder : public TdxXLSXWriterCustomXMLBuilder {
 public:
  using TdxXLSXWriterCustomXMLBuilder::TdxXLSXWriterCustomXMLBuilder;
  std::u16string GetRelationshipType() const override { return sdxXLSXStylesRelationship; }
  std::u16string GetContentType() const override { return sdxXLSXStylesContentType; }
  // Nothing for clNone and clDefault; else "rgb" = "ff" + rrggbb.
  static void WriteColor(ktv::TdxXmlWriter& writer, std::u16string_view element, TColor color);
  // The font element ("font" with "name", or a run's "rPr" with "rFont").
  static void WriteFont(ktv::TdxXmlWriter& writer, std::u16string_view element, const TdxSpreadSheetFontHandle& font,
                        std::u16string_view nameElement);

 protected:
  void ExecuteCore(ktv::TdxXmlWriter& writer) override;

 private:
  int GetFormatID(const TdxFormatHandle& format);
  void WriteFill(ktv::TdxXmlWriter& writer, const TdxSpreadSheetBrushHandle& brush);
  void WriteBorders(ktv::TdxXmlWriter& writer, const TdxSpreadSheetBordersHandle& borders);
  void WriteCellFormat(ktv::TdxXmlWriter& writer, const TdxSpreadSheetCellStyleHandle& style);
  void WriteDifferentialFormat(ktv::TdxXmlWriter& writer, const TdxSpreadSheetCellStyleHandle& style);
  TdxXLSXWriterResourceList<TdxSpreadSheetFormatHandle> formats_;
};

// "xl/worksheets/sheet%d.xml" of one table view.
class TdxXLSXWriterWorksheetTableViewBuilder : public TdxXLSXWriterCustomXMLBuilder {
 public:
  TdxXLSXWriterWorksheetTableViewBuilder(TdxSpreadSheetXLSXWriter& owner, std::u16string targetFileName,
                                         TdxXLSXRelationships* ownerRels, TdxSpreadSheetTableView& view);
  std::u16string GetRelationshipType() const override { return sdxXLSXWorksheetRelationship; }
  std::u16string GetContentType() const override { return sdxXLSXWorksheetContentType; }

 protected:
  void ExecuteCore(ktv::TdxXmlWriter& writer) override;
  void WriteSheetProperties(ktv::TdxXmlWriter& writer);
  void WriteSheetViews(ktv::TdxXmlWriter& writer);
  void WriteSelection(ktv::TdxXmlWriter& writer, const char16_t* pane);
  void WriteSheetFormatProperties(ktv::TdxXmlWriter& writer);
  void WriteColumns(ktv::TdxXmlWriter& writer);
  void WriteSheetData(ktv::TdxXmlWriter& writer);
  void WriteCell(ktv::TdxXmlWriter& writer, const TdxSpreadSheetCell& cell);
  void WriteSheetProtection(ktv::TdxXmlWriter& writer);
  void WriteMergedCells(ktv::TdxXmlWriter& writer);
  void WriteHyperlinks(ktv::TdxXmlWriter& writer);
  void WritePrintOptions(ktv::TdxXmlWriter& writer);
  void WritePageMargins(ktv::TdxXmlWriter& writer);
  void WritePageSetup(ktv::TdxXmlWriter& writer);
  void WriteHeaderFooter(ktv::TdxXmlWriter& writer);
  void WritePageBreaks(ktv::TdxXmlWriter& writer, std::u16string_view element, std::vector<int>& breaks, int max);
  // Hooks of the parts the sheet refers to: conditional formats (after the
  // merged cells), the drawing of pictures and shapes and the comments with
  // their VML drawing (after the breaks), and the extension list.  Each
  // writes nothing until its part writer exists.
  virtual void WriteConditionalFormatting(ktv::TdxXmlWriter& writer);
  virtual void WriteDrawing(ktv::TdxXmlWriter& writer);
  virtual void WriteLegacyDrawing(ktv::TdxXmlWriter& writer);
  virtual void WriteExtensionList(ktv::TdxXmlWriter& writer);
  TdxSpreadSheetTableView& View() { return view_; }
  TdxXLSXRelationships& Rels() { return rels_; }
  // Runs the builder of a part of this sheet (the pattern numbered by the
  // sheet's index + 1) related to the worksheet; gives the part name.
  std::u16string WritePart(const char16_t* pattern, const char16_t* relationshipType, const char16_t* contentType,
                           TdxXLSXWriterPartBuilder::Content content);
  // The element referring to a part by its relationship id.
  void WritePartReference(ktv::TdxXmlWriter& writer, std::u16string_view element, const std::u16string& part);

 private:
  TdxSpreadSheetTableView& view_;
  TdxXLSXRelationships rels_;
  TdxSpreadSheetArea used_;
  std::vector<std::u16string> ruleIds_;  // the extension ids of the conditional formats, by rule index
};
