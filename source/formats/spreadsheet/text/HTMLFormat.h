// The HTML export (".htm", ".html", write only): the active sheet as one
// table of an HTML 4.0 page, with the cell formats as CSS classes gathered
// while writing and inserted into the head at the end, merged spans, rich
// text runs, hyperlinks, column widths and row heights.  Pictures and shapes
// are drawn into PNG files in the folder "NAME.images" beside the page.  The
// XML export derives from the writer.
#pragma once

#include "formats/spreadsheet/text/TextFormatWriter.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TdxSpreadSheetConditionalFormattingEvaluator;

class TdxSpreadSheetHTMLWriter : public TdxSpreadSheetCustomTextFormatWriter {
 public:
  TdxSpreadSheetHTMLWriter(TdxSpreadSheet& book, TStream& stream);
  ~TdxSpreadSheetHTMLWriter() override;
  void WriteData() override;
  // Writes each cell's CSS into the cell instead of a class (the clipboard's form).
  bool UseInlineStyles = false;

  // The class name of a display style or font; the first call makes its rule.
  std::u16string RegisterCellStyle(const TdxCellStyleHandle& style);
  std::u16string RegisterFont(const TdxFontHandle& font);

  // Cell text as page text: blanks at both ends become "&nbsp;", line
  // breaks "<br/>", markup characters entities.
  static std::u16string EscapeText(std::u16string_view text);
  // A value for an attribute between double quotes.
  static std::u16string EscapeAttribute(std::u16string_view text);
  // Whether a hyperlink value may become an href: web, mail and file
  // addresses and plain paths; never a script or another scheme.
  static bool IsSafeLink(std::u16string_view value);
  // "#RRGGBB", "transparent" for no colour.
  static std::u16string ColorText(TColor color);
  // The width in pixels a border style is drawn with (0 for none).
  static int BorderWidth(TdxSpreadSheetCellBorderStyle style);
  static std::u16string Number(int64_t value);

 protected:
  const TEncoding* GetEncoding() const override;
  void WriteEncodingPreamble() override {}
  void WriteHeader() override;
  void WriteFooter() override;
  void WriteBeginRow(int outputRow) override;
  void WriteEndRow() override;
  void WriteCell(int outputColumn, const TdxSpreadSheetCell* cell) override;

  virtual void WriteBeginTable();
  virtual void WriteEndTable();
  virtual void WriteFloatContainers();
  // The registered text of a style and its name: a CSS class here, a style
  // element and its number in the XML export.
  virtual std::u16string MakeCellStyleRule(const TdxCellStyleHandle& style, const std::u16string& name);
  virtual std::u16string CellStyleName(size_t index) const;

  void WriteLine(std::u16string_view text);
  // The display style of a position: its own (row, column or default),
  // with conditional formats applied and the sides merged with the
  // neighbours' facing borders.
  TdxCellStyleHandle DisplayStyle(int row, int column);
  // The merged area that holds the position, nullptr when none; rows are
  // asked for top down.
  const TdxSpreadSheetArea* MergedAreaAt(int row, int column);
  // Written columns and rows of a merged area.
  int WrittenColumns(const TdxSpreadSheetArea& area) const;
  int WrittenRows(const TdxSpreadSheetArea& area) const;
  // Draws the container into the next PNG file of the pictures folder and
  // gives its name relative to the page's folder; empty when there is no
  // file destination or the object is too large to draw.
  std::u16string SaveContainerImage(const TdxSpreadSheetContainer& container, const TdxSpreadSheetRect& bounds);
  const TdxSpreadSheetContainer* InscribedContainer(int row, int column) const;
  bool HasFileDestination() const { return !targetPath_.empty(); }
  const std::string& TargetFileName() const { return targetFile_; }
  // Where the registered rules are inserted once the rest is written.
  void MarkStylesPosition();
  bool IsNumericCell(const TdxSpreadSheetCell* cell) const;

  // The default border colour is the grid lines' colour, or none without grid lines.
  TColor defaultFontColor_ = 0, defaultBackgroundColor_ = 0xFFFFFF, defaultBorderColor_ = 0;
  TdxCellStyleHandle defaultStyle_;

 private:
  struct StyleEntry {
    std::shared_ptr<const void> handle;
    std::u16string name;
  };
  struct StyleKey {
    const void* handle;
    bool operator==(const StyleKey&) const = default;
  };
  struct StyleKeyHash {
    size_t operator()(const StyleKey& k) const { return std::hash<const void*>()(k.handle); }
  };
  std::u16string Register(std::shared_ptr<const void> handle, bool font);
  std::u16string CellStyleDeclarations(const TdxSpreadSheetCellStyleHandle& style) const;
  std::u16string FontDeclarations(const TdxSpreadSheetFontHandle& font) const;
  std::u16string BorderDeclaration(int side, const TdxSpreadSheetBorder& border) const;
  std::u16string DefaultFontDeclarations() const;
  std::u16string CellText(const TdxSpreadSheetCell* cell, const TdxSpreadSheetHyperlink* link);
  std::u16string HyperlinkElement(const TdxSpreadSheetHyperlink& link, const std::u16string& content) const;
  std::u16string ImageElement(const TdxSpreadSheetContainer& container, const TdxSpreadSheetRect& bounds, int left, int top);
  const std::vector<TdxCellStyleHandle>& RawStyles(int row);
  TdxCellStyleHandle RawStyle(int row, int column);
  void CollectContainers();
  void CollectHyperlinks();
  void InsertStyles();

  std::unordered_map<StyleKey, size_t, StyleKeyHash> styleIndex_;
  std::vector<StyleEntry> styles_;
  std::vector<std::string> styleRules_;  // UTF-8, in registration order
  int64_t stylesPosition_ = -1;
  std::unique_ptr<TdxSpreadSheetConditionalFormattingEvaluator> rules_;
  // Raw styles of three rows, from the column left of the area to the one right of it.
  std::unordered_map<int, std::vector<TdxCellStyleHandle>> rawStyles_;
  std::vector<const TdxSpreadSheetArea*> merged_;  // by top row
  size_t mergedNext_ = 0;
  std::vector<const TdxSpreadSheetArea*> activeMerged_;
  int activeMergedRow_ = -1;
  struct FloatContainer {
    const TdxSpreadSheetContainer* container;
    TdxSpreadSheetRect bounds;
  };
  std::vector<FloatContainer> floatContainers_;
  struct CellKeyHash {
    size_t operator()(int64_t k) const { return std::hash<int64_t>()(k); }
  };
  std::unordered_map<int64_t, FloatContainer, CellKeyHash> inscribedContainers_;
  std::unordered_map<int64_t, const TdxSpreadSheetHyperlink*, CellKeyHash> hyperlinkCells_;
  std::string targetPath_, targetPathImages_, targetFile_, imagesFolderName_;
  int graphicCount_ = 0;
  int currentRowSize_ = 0;
  bool gridLines_ = true;
};

class TdxSpreadSheetHTMLFormat : public TdxSpreadSheetCustomFormat {
 public:
  std::u16string GetDescription() const override { return u"Web Page"; }
  std::u16string GetExt() const override { return u".html"; }
  bool HasReader() const override { return false; }
  std::unique_ptr<TdxSpreadSheetCustomWriter> CreateWriter(TdxSpreadSheet& book, TStream& stream) const override;
};

class TdxSpreadSheetHTMFormat : public TdxSpreadSheetHTMLFormat {
 public:
  std::u16string GetExt() const override { return u".htm"; }
};
