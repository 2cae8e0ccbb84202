/*
 * Writes the styles part of a workbook: number formats, fonts, fills, borders, cell formats and
 * the differential formats of conditional formatting. ExecuteCore drives it in two passes. It
 * first registers the parts of the cell styles in collections reached through Writer(), then
 * writes these collections as lists. A cell format refers to its border, fill and font by position
 * in those lists, so registration must be complete before the first list is written. Differential
 * formats carry their parts inline instead, and only where they differ from the default style.
 */
#include "formats/spreadsheet/xlsx/XLSXWriter.h"

#include <cstdio>

using ktv::TdxXmlWriter;

namespace {

// IDs below 164 are left to the built-in number formats. A custom format gets 164 plus its index
// in CustomFormats(), so index 2 becomes ID 166.
constexpr int kFirstCustomFormatID = 164;

bool IsValidColor(TColor color) { return color != clNone && color != clDefault; }

// Element with "count", then its items.
template <class List, class F>
void WriteList(TdxXmlWriter& writer, std::u16string_view name, const List& list, F item) {
  // The count is taken from the list and not from what gets written, so item must write exactly
  // one element per entry; skipping one would also shift the positions by which other elements
  // refer to the list. Entries are dereferenced, so none may be null.
  writer.WriteStartElement(name);
  writer.WriteAttributeInteger(u"count", int(list.size()));
  for (const auto& entry : list) item(*entry);
  writer.WriteEndElement();
}

}  // namespace

void TdxXLSXWriterStylesBuilder::WriteColor(TdxXmlWriter& writer, std::u16string_view element, TColor color) {
  // An automatic or absent colour produces no element at all, so callers need no check of their
  // own.
  if (!IsValidColor(color)) return;
  char text[12];
  // TColor keeps red in the lowest byte while the file wants alpha, red, green, blue, so the bytes
  // are taken from the low end up: 0xD77800 becomes "ff0078d7". Alpha is fixed at ff. The eight
  // digits and the terminator fit in the buffer.
  std::snprintf(text, sizeof text, "ff%02x%02x%02x", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
  writer.WriteStartElement(element);
  writer.WriteAttributeString(u"rgb", std::u16string(text, text + 8));
  writer.WriteEndElement();
}

void TdxXLSXWriterStylesBuilder::WriteFont(TdxXmlWriter& writer, std::u16string_view element, const TdxSpreadSheetFontHandle& font,
                                           std::u16string_view nameElement) {
  auto value = [&](std::u16string_view name, auto v) {
    writer.WriteStartElement(name);
    // Integers and strings share this lambda; the type of v picks the writer's method at compile
    // time. Texts must therefore come in as a string view.
    if constexpr (std::is_integral_v<decltype(v)>)
      writer.WriteAttributeInteger(u"val", int(v));
    else
      writer.WriteAttributeString(u"val", v);
    writer.WriteEndElement();
  };
  writer.WriteStartElement(element);
  WriteColor(writer, u"color", font.Color);
  if (font.Script != TdxSpreadSheetFontScript::None)
    value(u"vertAlign", std::u16string_view(font.Script == TdxSpreadSheetFontScript::Superscript ? u"superscript" : u"subscript"));
  value(u"sz", font.Size);
  value(nameElement, std::u16string_view(font.Name));
  value(u"charset", font.Charset);
  static const std::pair<uint8_t, const char16_t*> kStyles[] = {
      {fsBold, u"b"}, {fsItalic, u"i"}, {fsUnderline, u"u"}, {fsStrikeOut, u"strike"}};
  // The style bits are independent: a bold italic font gets both an empty "b" and an empty "i". A
  // bit that is not set writes nothing.
  for (const auto& [bit, name] : kStyles)
    if (font.Style & bit) {
      writer.WriteStartElement(name);
      writer.WriteEndElement();
    }
  writer.WriteEndElement();
}

int TdxXLSXWriterStylesBuilder::GetFormatID(const TdxFormatHandle& format) {
  // Asking for the ID of a custom format also registers it. ExecuteCore and WriteCellFormat ask
  // again for the same format, so Add has to return the same index each time for the IDs to match.
  if (format->IsCustom()) return kFirstCustomFormatID + Writer().CustomFormats().Add(format);
  return format->FormatCodeID;
}

void TdxXLSXWriterStylesBuilder::WriteFill(TdxXmlWriter& writer, const TdxSpreadSheetBrushHandle& brush) {
  const bool solid = brush.Style == TdxSpreadSheetCellFillStyle::sscfsSolid;
  writer.WriteStartElement(u"fill");
  writer.WriteStartElement(u"patternFill");
  // A solid brush without a usable colour means no fill, so it is written as "none" and both
  // colour elements drop out.
  const bool none = solid && !IsValidColor(brush.BackgroundColor);
  writer.WriteAttributeString(u"patternType", none ? u"none" : TdxSpreadSheetXLSXHelper::FillStyleNames[int(brush.Style)]);
  // In a solid pattern the file format paints with fgColor, whereas the brush keeps its solid
  // colour in BackgroundColor. A solid red brush thus gets "ffff0000" in both elements; a
  // patterned brush keeps its two colours apart.
  WriteColor(writer, u"fgColor", solid ? brush.BackgroundColor : brush.ForegroundColor);
  WriteColor(writer, u"bgColor", brush.BackgroundColor);
  writer.WriteEndElement();
  writer.WriteEndElement();
}

void TdxXLSXWriterStylesBuilder::WriteBorders(TdxXmlWriter& writer, const TdxSpreadSheetBordersHandle& borders) {
  writer.WriteStartElement(u"border");
  // This is the order in which the file format expects the sides, with the diagonal last. It
  // differs from the order of BorderNames, which is indexed by side.
  for (TcxBorder side : {bLeft, bRight, bTop, bBottom}) {
    const TdxSpreadSheetBorder& border = borders.Borders[side];
    writer.WriteStartElement(TdxSpreadSheetXLSXHelper::BorderNames[side]);
    // A side with the automatic colour and the default line is left empty.
    if (border.Color != clDefault || border.Style != TdxSpreadSheetCellBorderStyle::sscbsDefault) {
      // A side with a colour but the default line gets only the colour element. The style has to
      // come first because an attribute cannot follow a child element.
      if (border.Style != TdxSpreadSheetCellBorderStyle::sscbsDefault)
        writer.WriteAttributeString(u"style", TdxSpreadSheetXLSXHelper::BorderStyleNames[int(border.Style)]);
      WriteColor(writer, u"color", border.Color);
    }
    writer.WriteEndElement();
  }
  writer.WriteStartElement(u"diagonal");
  writer.WriteEndElement();
  writer.WriteEndElement();
}

void TdxXLSXWriterStylesBuilder::WriteCellFormat(TdxXmlWriter& writer, const TdxSpreadSheetCellStyleHandle& style) {
  TdxSpreadSheetXLSXWriter& owner = Writer();
  writer.WriteStartElement(u"xf");
  for (const char16_t* name : {u"applyAlignment", u"applyBorder", u"applyFill", u"applyNumberFormat", u"applyFont",
                               u"applyProtection"})
    writer.WriteAttributeBoolean(name, true);
  // These positions are valid because ExecuteCore has added the parts of each cell style before
  // any cell format is written.
  writer.WriteAttributeInteger(u"borderId", owner.Borders().IndexOf(style.Borders));
  writer.WriteAttributeInteger(u"fillId", owner.Fills().IndexOf(style.Brush));
  writer.WriteAttributeInteger(u"fontId", owner.Fonts().IndexOf(style.Font));
  writer.WriteAttributeInteger(u"numFmtId", GetFormatID(style.DataFormat));
  // Points to the single entry that ExecuteCore writes into "cellStyleXfs".
  writer.WriteAttributeInteger(u"xfId", 0);
  writer.WriteStartElement(u"alignment");
  writer.WriteAttributeString(u"horizontal", TdxSpreadSheetXLSXHelper::AlignHorzNames[int(style.AlignHorz)]);
  writer.WriteAttributeString(u"vertical", TdxSpreadSheetXLSXHelper::AlignVertNames[int(style.AlignVert)]);
  // The style keeps its indent in pixels while the file counts it in characters; a result of 0 is
  // left out.
  int indent = owner.ColumnWidthHelper().PixelsToSpaces(style.AlignHorzIndent);
  if (indent != 0) writer.WriteAttributeInteger(u"indent", indent);
  writer.WriteAttributeInteger(u"textRotation", style.Rotation);
  writer.WriteAttributeBoolean(u"shrinkToFit", style.States & csShrinkToFit);
  writer.WriteAttributeBoolean(u"wrapText", style.States & csWordWrap);
  writer.WriteEndElement();
  writer.WriteStartElement(u"protection");
  writer.WriteAttributeBoolean(u"hidden", style.States & csHidden);
  writer.WriteAttributeBoolean(u"locked", style.States & csLocked);
  writer.WriteEndElement();
  writer.WriteEndElement();
}

void TdxXLSXWriterStylesBuilder::WriteDifferentialFormat(TdxXmlWriter& writer, const TdxSpreadSheetCellStyleHandle& style) {
  const TdxSpreadSheetCellStyleHandle& base = *Writer().CellStyleDefault();
  writer.WriteStartElement(u"dxf");
  // A part that is missing or equal to that of the default style is left out, so that applying the
  // conditional format leaves this aspect of the cell alone.
  if (style.Font && style.Font != base.Font) WriteFont(writer, u"font", *style.Font, u"name");
  if (style.DataFormat && style.DataFormat != base.DataFormat) {
    // The element holds the format code itself, so a custom format met here for the first time,
    // after "numFmts" has been written, is still complete.
    int id = GetFormatID(style.DataFormat);
    if (id >= kFirstCustomFormatID) {
      writer.WriteStartElement(u"numFmt");
      writer.WriteAttributeString(u"formatCode", style.DataFormat->FormatCode);
      writer.WriteAttributeInteger(u"numFmtId", id);
      writer.WriteEndElement();
    }
  }
  if (style.Brush && style.Brush != base.Brush) WriteFill(writer, *style.Brush);
  if (style.Borders && style.Borders != base.Borders) WriteBorders(writer, *style.Borders);
  writer.WriteEndElement();
}

void TdxXLSXWriterStylesBuilder::ExecuteCore(TdxXmlWriter& writer) {
  TdxSpreadSheetXLSXWriter& owner = Writer();
  // First pass: fills the collections. GetFormatID is called here for its side effect too, as it
  // registers custom formats with the writer; formats_ gathers those that "numFmts" has to
  // declare.
  for (const TdxCellStyleHandle& style : owner.CellStyles().List()) {
    owner.Borders().Add(style->Borders);
    owner.Fills().Add(style->Brush);
    owner.Fonts().Add(style->Font);
    if (GetFormatID(style->DataFormat) >= kFirstCustomFormatID) formats_.Add(style->DataFormat);
  }
  writer.WriteStartDocument();
  writer.WriteStartElement({}, u"styleSheet", sdxXLSXMainNamespace);
  writer.WriteStartElement(u"numFmts");
  writer.WriteAttributeInteger(u"count", formats_.Count());
  for (const TdxFormatHandle& format : formats_.List()) {
    writer.WriteStartElement(u"numFmt");
    writer.WriteAttributeString(u"formatCode", format->FormatCode);
    writer.WriteAttributeInteger(u"numFmtId", GetFormatID(format));
    writer.WriteEndElement();
  }
  writer.WriteEndElement();
  WriteList(writer, u"fonts", owner.Fonts().List(),
            [&](const TdxSpreadSheetFontHandle& font) { WriteFont(writer, u"font", font, u"name"); });
  WriteList(writer, u"fills", owner.Fills().List(), [&](const TdxSpreadSheetBrushHandle& brush) { WriteFill(writer, brush); });
  WriteList(writer, u"borders", owner.Borders().List(),
            [&](const TdxSpreadSheetBordersHandle& borders) { WriteBorders(writer, borders); });
  // The one base format: its zeros pick the first border, fill and font and number format 0.
  writer.WriteStartElement(u"cellStyleXfs");
  writer.WriteAttributeInteger(u"count", 1);
  writer.WriteStartElement(u"xf");
  for (const char16_t* name : {u"borderId", u"fillId", u"fontId", u"numFmtId"}) writer.WriteAttributeInteger(name, 0);
  writer.WriteEndElement();
  writer.WriteEndElement();
  // Cells refer to "cellXfs" and conditional formatting rules to "dxfs" by position, so both keep
  // the order of their collections.
  WriteList(writer, u"cellXfs", owner.CellStyles().List(),
            [&](const TdxSpreadSheetCellStyleHandle& style) { WriteCellFormat(writer, style); });
  WriteList(writer, u"dxfs", owner.ConditionalFormattingStyles().List(),
            [&](const TdxSpreadSheetCellStyleHandle& style) { WriteDifferentialFormat(writer, style); });
  writer.WriteEndElement();
}
