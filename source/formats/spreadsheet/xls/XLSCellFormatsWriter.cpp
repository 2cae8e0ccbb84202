#include "formats/spreadsheet/xls/XLSCellFormatsWriter.h"

TdxXLSCellFormatsWriter::TdxXLSCellFormatsWriter(const TdxSpreadSheet& book) : book_(book) {}
void TdxXLSCellFormatsWriter::AddStyle(const TdxCellStyleHandle&) {}
void TdxXLSCellFormatsWriter::AddFont(const TdxFontHandle&) {}
void TdxXLSCellFormatsWriter::WriteFonts(std::vector<xls::TdxXLSRecordData>&) {}
void TdxXLSCellFormatsWriter::WriteFormats(std::vector<xls::TdxXLSRecordData>&) {}
void TdxXLSCellFormatsWriter::WriteXFs(std::vector<xls::TdxXLSRecordData>&) {}
void TdxXLSCellFormatsWriter::WriteStyles(std::vector<xls::TdxXLSRecordData>&) {}
void TdxXLSCellFormatsWriter::WritePalette(std::vector<xls::TdxXLSRecordData>&) {}
uint16_t TdxXLSCellFormatsWriter::XFIndex(const TdxCellStyleHandle&) const { return 15; }
uint16_t TdxXLSCellFormatsWriter::FontId(const TdxFontHandle&) const { return 0; }
uint16_t TdxXLSCellFormatsWriter::FontIndex(const TdxFontHandle&) const { return 0; }
uint16_t TdxXLSCellFormatsWriter::ColorIndex(TColor, TColor, int, int automatic) { return uint16_t(automatic); }
std::vector<uint8_t> TdxXLSCellFormatsWriter::XFBody(const TdxCellStyleHandle&, bool, bool) { return std::vector<uint8_t>(20); }
