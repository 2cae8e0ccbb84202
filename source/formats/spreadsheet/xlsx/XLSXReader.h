// The reader of Office Open XML workbooks: follows the package's
// relationships to the workbook, reads theme, styles, shared strings and
// the workbook part, and each worksheet as its entry is met (rows streamed
// through one reused set of handlers).  Comments, drawings and conditional
// formats are not read yet.
#pragma once

#include "components/spreadsheet/model/ColumnWidthHelper.h"
#include "formats/spreadsheet/xlsx/PackedReader.h"
#include "formats/spreadsheet/xlsx/XLSXTheme.h"
#include "formats/spreadsheet/xlsx/XLSXVocabulary.h"

#include <map>
#include <memory>
#include <optional>

class TdxXLSXCustomDocumentReader;

class TdxSpreadSheetXLSXReader : public TdxSpreadSheetCustomPackedReader {
 public:
  TdxSpreadSheetXLSXReader(TdxSpreadSheet& book, TStream& stream);
  // Over a decrypted copy that the reader keeps and frees.
  TdxSpreadSheetXLSXReader(TdxSpreadSheet& book, std::unique_ptr<TMemoryStream> stream);
  ~TdxSpreadSheetXLSXReader() override;

  void ReadData() override;
  // The part's relationships (empty when it has none); "" is the package.
  std::unique_ptr<TdxXLSXRelationships> GetFileRelationships(const std::u16string& partName);
  bool FindWorkbookFileName(const TdxXLSXRelationships& packageRels, std::u16string& name);
  std::u16string GetContentType(const std::u16string& partName);
  TdxSpreadSheetExcelColumnWidthHelper& GetColumnWidthHelper();
  // Reads a part with a document reader (a missing part is an error).
  void ReadPart(std::unique_ptr<TdxXLSXCustomDocumentReader> reader);

  // The colour of a "color"-like element: rgb, theme with tint, indexed, auto.
  TColor ReadColor(ktv::TdxXmlReader& reader);
  // The font elements ("b", "sz", "color" …) of fonts and rich-text runs.
  ktv::TdxXMLNodeHandler* CreateFontElementHandler(ktv::TdxXmlReader& reader, TdxSpreadSheetFontHandle& font);
  // A rich-text handler ("r", "rPr", "t") collecting into text and runs.
  struct RichText {
    std::u16string Text;
    std::vector<TdxSpreadSheetFormattedSharedStringRun> Runs;
  };
  ktv::TdxXMLNodeHandler* CreateRichTextHandler(std::shared_ptr<RichText> text, std::function<void()> onEnd);
  // The text of one "t" element added to a string: escapes decoded, white
  // space kept as written.
  static void AppendTextElement(RichText& text, const std::u16string& collected);
  TdxSharedStringHandle AddRichText(const RichText& text);
  // The shared image of a media part, loaded once however many pictures use it.
  TdxSharedImageHandle EmbeddedImage(const std::u16string& partName);

  struct PendingHyperlink {
    TdxSpreadSheetTableView* Sheet;
    size_t Index;
    std::u16string Value;
  };

  TdxXLSXReaderThemeData ThemeData;
  std::vector<TColor> IndexedColors;
  std::vector<TdxFontHandle> Fonts;
  std::vector<TdxBrushHandle> Fills;
  std::vector<TdxBordersHandle> Borders;
  std::vector<TdxFormatHandle> Formats;
  std::vector<TdxCellStyleHandle> Styles;
  std::vector<TdxCellStyleHandle> ConditionalFormattingStyles;
  std::vector<TdxSharedStringHandle> SharedStrings;
  TdxSpreadSheetFormulaAsTextInfoList Formulas{*this};
  std::vector<PendingHyperlink> Hyperlinks;

 private:
  void ReadCoreProperties(const std::u16string& partName);
  std::unique_ptr<TMemoryStream> ownedStream_;
  std::optional<std::map<std::u16string, std::u16string>> contentTypes_;
  std::unique_ptr<TdxSpreadSheetExcelColumnWidthHelper> columnWidthHelper_;
  std::map<std::u16string, TdxSharedImageHandle> embeddedImages_;
};

// One part being read: its handlers, its own relationships, and the
// DrawingML context of its fills.
class TdxXLSXCustomDocumentReader : public TdxSpreadSheetCustomFiler::SubTask, public TdxXLSXDrawingMLContext {
 public:
  TdxXLSXCustomDocumentReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName);
  void Execute() override;
  TdxSpreadSheetXLSXReader& Reader() { return reader_; }
  ktv::TdxXMLNodeHandlers& Handlers() { return handlers_; }

  void DoError(const std::u16string& message, TdxSpreadSheetMessageType type) override { reader_.DoError(message, type); }
  TdxXLSXReaderThemeData& ThemeData() override { return reader_.ThemeData; }
  const TdxXLSXRelationships& PartRelationships() override { return *Rels; }
  const std::u16string& PartFileName() override { return FileName; }
  std::vector<uint8_t> ReadPartBytes(const std::u16string& name) override;

  std::u16string FileName;
  std::unique_ptr<TdxXLSXRelationships> Rels;
  // The namespace whose prefix the element names drop ("<ns0:Types>" reads as "<Types>").
  std::u16string Namespace;

 protected:
  // Called after the part's handlers ran.
  virtual void AfterRead() {}

 private:
  TdxSpreadSheetXLSXReader& reader_;
  ktv::TdxXMLNodeHandlers handlers_;
};
