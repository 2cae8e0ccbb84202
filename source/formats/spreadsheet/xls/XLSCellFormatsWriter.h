// The cell-format records of a BIFF8 workbook's globals: FONT, FORMAT,
// XF with XFCRC and XFEXT, STYLE and PALETTE, and the indexes the
// worksheet records use (XF ids of styles, FONT ids, palette colours).
#pragma once

#include "components/spreadsheet/model/ColumnWidthHelper.h"
#include "components/spreadsheet/model/SpreadSheet.h"
#include "formats/spreadsheet/xls/XLSTypes.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class TdxXLSCellFormatsWriter {
 public:
  // Collects the styles of the workbook's cells, rows and columns and the
  // fonts of its formatted strings, in the order they are met.
  explicit TdxXLSCellFormatsWriter(const TdxSpreadSheet& book);

  // Styles and fonts met elsewhere (sheet objects): add them before the
  // records are written.
  void AddStyle(const TdxCellStyleHandle& style);
  void AddFont(const TdxFontHandle& font);

  // One routine per row of the globals plan, in the order written.
  void WriteFonts(std::vector<xls::TdxXLSRecordData>& out);
  void WriteFormats(std::vector<xls::TdxXLSRecordData>& out);
  void WriteXFs(std::vector<xls::TdxXLSRecordData>& out);  // XF, XFCRC, XFEXT
  void WriteStyles(std::vector<xls::TdxXLSRecordData>& out);  // the six built-in STYLE records
  void WritePalette(std::vector<xls::TdxXLSRecordData>& out);

  // The XF id of a style (after WriteXFs); null and unknown styles give 15,
  // the default cell XF.
  uint16_t XFIndex(const TdxCellStyleHandle& style) const;
  // The 0-based FONT record of a font (after WriteFonts), and the FontIndex
  // that records name it by (which skips 4: id + 1 above 3).  Unknown fonts
  // give the default font.
  uint16_t FontId(const TdxFontHandle& font) const;
  uint16_t FontIndex(const TdxFontHandle& font) const;
  // The palette index (icv) of a colour: automatic for clDefault and for the
  // comparison colour, none for clNone (automatic when none < 0), else the
  // palette entry of the colour or the nearest one.
  uint16_t ColorIndex(TColor color, TColor compare, int none, int automatic);
  const std::vector<TColor>& Palette() const { return palette_; }
  // The default font's metrics: its maximum digit width is the unit of column widths.
  const TdxSpreadSheetExcelColumnWidthHelper& ColumnWidthHelper() const { return widths_; }
  const TdxFontHandle& DefaultFont() const { return defaultFont_; }

 private:
  struct HandleHash {
    template <class T>
    size_t operator()(const std::shared_ptr<const T>& h) const { return std::hash<const T*>()(h.get()); }
  };
  void Collect(const TdxCellStyleHandle& style);
  // The 20 bytes of an XF: a style XF or a cell XF; the first XF of the file names font 0.
  std::vector<uint8_t> XFBody(const TdxCellStyleHandle& style, bool styleXF, bool first);
  std::vector<uint8_t> FontBody(const TdxSpreadSheetFontHandle& font);
  bool ExtBody(const TdxCellStyleHandle& style, size_t position, std::vector<uint8_t>& body);

  std::vector<TColor> palette_;
  std::unordered_map<TColor, int> colors_;  // RGB to palette entry; also the nearest-colour results
  TdxFontHandle defaultFont_;
  TdxCellStyleHandle defaultStyle_;
  std::vector<TdxFontHandle> fontTable_;  // the fonts in the order met
  std::vector<TdxFormatHandle> formatTable_;
  std::vector<TdxCellStyleHandle> styleTable_;
  std::unordered_map<TdxFontHandle, uint16_t, HandleHash> fonts_;
  std::unordered_map<TdxFormatHandle, uint16_t, HandleHash> formats_;
  std::unordered_map<TdxCellStyleHandle, uint16_t, HandleHash> styles_;
  std::vector<TdxCellStyleHandle> allStyles_;  // one entry per XF record
  TdxSpreadSheetExcelColumnWidthHelper widths_;
};
