// The styles of an OpenDocument spreadsheet: cell styles as shared style
// handles, number styles as format codes, column, row and table styles,
// page layouts and master pages.  Internal to the reader.
#pragma once

#include "formats/spreadsheet/ods/ODSReader.h"

#include <map>
#include <string>
#include <string_view>

namespace ktv {
class TdxXMLNode;
}

namespace TdxODSReading {

// Element names compared without regard to ASCII case.
inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}
template <class Node>
bool Is(const Node& node, std::string_view name) { return SameName(node.Name(), name); }

struct TdxODSTableItemStyle {
  bool AutoSize = false;
  int Size = 0;  // pixels
  // An optimal size gives the default size; otherwise a size above 0 is set.
  void ApplyTo(TdxSpreadSheetTableItem& item) const;
  bool IsDefault() const { return AutoSize || Size == 0; }
};

struct TdxODSPageLayout {
  TdxSpreadSheetTableViewOptionsPrintPageMargins Margins;
  bool HasMargins = false, HasHeaderMargin = false, HasFooterMargin = false;
  int FirstPageNumber = 0;
  double PageWidth = 0, PageHeight = 0;  // inches
  int Scale = 0;
  TdxSpreadSheetTableViewOptionsPrintPageOrientation Orientation = TdxSpreadSheetTableViewOptionsPrintPageOrientation::oppoDefault;
  TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder PageOrder =
      TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder::opppDefault;
  TdxDefaultBoolean CenterHorz = TdxDefaultBoolean::bDefault, CenterVert = TdxDefaultBoolean::bDefault;
  TdxDefaultBoolean GridLines = TdxDefaultBoolean::bDefault, Headers = TdxDefaultBoolean::bDefault;
  void ApplyTo(TdxSpreadSheetTableViewOptionsPrint& print) const;
};

struct TdxODSMasterPage {
  TdxSpreadSheetTableViewOptionsPrintHeaderFooter HeaderFooter;
  std::u16string DisplayName;
  const TdxODSPageLayout* PageLayout = nullptr;
  void ApplyTo(TdxSpreadSheetTableViewOptionsPrint& print) const;
};

// A "draw:gradient": two colours and a direction.
struct TdxODSGradientStyle {
  TColor Color1 = 0, Color2 = 0;
  TdxSpreadSheetGradientMode Mode = TdxSpreadSheetGradientMode::Horizontal;
};

// A "draw:hatch": its line colour and one of the line tiles.
struct TdxODSHatchStyle {
  enum class Pattern : uint8_t { Cell, Diagonal, Single0, Single45, Single45Wide, Single90, Single135, Triple };
  TColor Color = 0;
  Pattern Tile = Pattern::Single0;
};

// The tile of a hatch: its line pixels in the hatch colour, the others in
// the background colour (0xAARRGGBB each).
TdxGPBrush dxODSHatchBrush(TdxODSHatchStyle::Pattern pattern, uint32_t background, uint32_t line);

// What a drawing takes from a "style:graphic-properties" element.
struct TdxODSGraphicStyle {
  enum class Fill : uint8_t { Solid, Gradient, Texture, Clear, Hatch } FillMode = Fill::Solid;
  TColor FillColor = clDefault;
  bool Stroke = true;
  double StrokeWidth = 1;  // pixels
  TdxAlphaColor StrokeColor = 0xFF41719C;
  TdxSpreadSheetPenStyle StrokeStyle = TdxSpreadSheetPenStyle::Solid;
  std::u16string StrokeDash;  // "draw:stroke-dash" of a dashed stroke
  std::u16string FillImage;   // "draw:fill-image-name" of a picture fill
  std::u16string FillGradient, FillHatch;  // "draw:fill-gradient-name", "draw:fill-hatch-name"
  bool ProtectSize = false, ProtectPosition = false;
  bool AutoSize = false;
  TAlignment TextAreaHorzAlign = TAlignment::taLeftJustify;
  TVerticalAlignment TextAreaVertAlign = TVerticalAlignment::taAlignTop;
  int PaddingLeft = 0, PaddingTop = 0, PaddingRight = 0, PaddingBottom = 0;
  bool WordWrap = false;
};

struct TdxODSTableStyle {
  const TdxODSMasterPage* PageStyle = nullptr;
  bool Visible = true;
  void ApplyTo(TdxSpreadSheetTableView& sheet) const;
};

class TdxSpreadSheetODSStyleTables {
 public:
  explicit TdxSpreadSheetODSStyleTables(TdxSpreadSheetCustomFiler& filer) : filer_(filer) {}
  // "office:font-face-decls": the families that "style:font-name" names.
  void ReadFontFaces(ktv::TdxXMLNode& root);
  // The children of "office:styles" or "office:automatic-styles".
  void ReadStyles(ktv::TdxXMLNode& node);
  void ReadMasterStyles(ktv::TdxXMLNode& node);

  // By style name, then by display name; nullptr when none.
  const TdxCellStyleHandle* CellStyle(const std::u16string& name) const;
  const TdxODSTableItemStyle* ColumnStyle(const std::u16string& name) const;
  const TdxODSTableItemStyle* RowStyle(const std::u16string& name) const;
  const TdxODSTableStyle* TableStyle(const std::u16string& name) const;
  const TdxODSGraphicStyle* GraphicStyle(const std::u16string& name) const;
  // "draw:stroke-dash" by "draw:name": the pen style of its dot runs.
  const TdxSpreadSheetPenStyle* DashStyle(const std::u16string& name) const;
  // "draw:fill-image" by "draw:name": the package part of its picture.
  const std::u16string* FillImage(const std::u16string& name) const;
  const TdxODSGradientStyle* Gradient(const std::u16string& name) const;
  const TdxODSHatchStyle* Hatch(const std::u16string& name) const;
  // The format code of a number style, nullptr when none.
  const std::u16string* DataFormat(const std::u16string& name) const;
  // The format code of a number style element ("" when it gives none).
  std::u16string ConvertNumberStyle(ktv::TdxXMLNode& node) const;

 private:
  void ReadStyle(ktv::TdxXMLNode& node);
  void ReadNumberStyle(ktv::TdxXMLNode& node);
  void ReadPageLayout(ktv::TdxXMLNode& node);
  TdxFontHandle ReadFont(ktv::TdxXMLNode& props, const TdxFontHandle& base);
  TdxSpreadSheetODSStyleTables(const TdxSpreadSheetODSStyleTables&) = delete;

  TdxSpreadSheetCustomFiler& filer_;
  std::map<std::u16string, TdxCellStyleHandle> cellStyles_;
  std::map<std::u16string, std::u16string> displayNames_;
  std::map<std::u16string, TdxODSTableItemStyle> columnStyles_, rowStyles_;
  std::map<std::u16string, TdxODSTableStyle> tableStyles_;
  std::map<std::u16string, TdxODSGraphicStyle> graphicStyles_;
  std::map<std::u16string, TdxSpreadSheetPenStyle> dashStyles_;
  std::map<std::u16string, std::u16string> fillImages_;
  std::map<std::u16string, TdxODSGradientStyle> gradients_;
  std::map<std::u16string, TdxODSHatchStyle> hatches_;
  std::map<std::u16string, std::u16string> dataFormats_;
  std::map<std::u16string, TdxODSPageLayout> pageLayouts_;
  std::map<std::u16string, TdxODSMasterPage> masterPages_;
  std::map<std::u16string, std::u16string> fontFaces_;
};

// The text of "text:p" elements with their fonts and the last link met.
struct TdxODSRichText {
  explicit TdxODSRichText(const TdxSpreadSheetODSStyleTables* styles) : Styles(styles) {}
  void Process(const ktv::TdxXMLNode& first, const TdxFontHandle& font);
  const TdxSpreadSheetODSStyleTables* Styles;
  std::u16string Text;
  std::vector<TdxSpreadSheetFormattedSharedStringRun> Runs;
  std::u16string HyperlinkValue;
  bool Rich = false;  // a span with a font of its own
  TdxFontHandle BaseFont;

 private:
  void Append(std::u16string_view text, const TdxFontHandle& font);
  void Collect(const ktv::TdxXMLNode& node, const TdxFontHandle& font);
  void Child(const ktv::TdxXMLNode& child, const TdxFontHandle& font);
};

// A drawing element of a table ("table:shapes") or of a cell: frames,
// custom shapes and annotations become containers of the sheet; the
// z-order list collects them by "draw:z-index".
void ReadDrawing(TdxSpreadSheetODSReader& reader, const TdxSpreadSheetODSStyleTables& styles, TdxSpreadSheetTableView& sheet,
                 ktv::TdxXMLNode& node, const TdxSpreadSheetCellPosition* baseCell, std::vector<int>& zOrder);
// One "calcext:conditional-format" element: its rules added to the sheet.
void ReadConditionalFormat(TdxSpreadSheetODSReader& reader, const TdxSpreadSheetODSStyleTables& styles,
                           TdxSpreadSheetTableView& sheet, ktv::TdxXMLNode& node);
void ReadDefinedNames(TdxSpreadSheetODSReader::State& state, ktv::TdxXMLNode& node, TdxSpreadSheetTableView* scope);

}  // namespace TdxODSReading
