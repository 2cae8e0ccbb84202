/*
 * Turns the sheet into XML by overriding the tag-writing steps of the HTML writer, while the walk
 * over rows and cells, the registration of styles and the saving of pictures stay with the base
 * classes. WriteHeader opens the document and its LINES element, the walk then writes the rows and
 * cells, and WriteFooter closes what the header opened. Cells name their style by a number, and
 * MakeCellStyleRule supplies the STYLE element with that Id. Writer and stylesheet share element
 * and attribute names, so a rename in one needs the same rename in the other.
 */
#include "formats/spreadsheet/text/XMLExportFormat.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/SafeFileStream.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/spreadsheet/text/HTMLFormat.h"

#include <QString>

#include <algorithm>

namespace {

// Indexed by the side number of a style's Borders array, so the order here must match it: left,
// top, right, bottom.
constexpr const char16_t* kBorderNames[] = {u"BORDER_LEFT", u"BORDER_UP", u"BORDER_RIGHT", u"BORDER_DOWN"};

std::u16string Num(int64_t value) { return TdxSpreadSheetHTMLWriter::Number(value); }

// clNone is excluded so that it reaches Rgb unchanged and becomes white there; colours that pass
// this test are replaced by the callers with a default colour of the writer.
bool IsSystemOrDefault(TColor c) { return c == clDefault || (c != clNone && (c & 0xFF000000u)); }

// The low byte is red and the third one blue, so 0x00FF8000 gives rgb(0,128,255). clNone turns
// white, and a value that still has its high byte set turns black.
std::u16string Rgb(TColor c) {
  if (c == clNone) c = 0xFFFFFF;
  if (c & 0xFF000000u) c = 0;
  return u"rgb(" + Num(c & 0xFF) + u"," + Num((c >> 8) & 0xFF) + u"," + Num((c >> 16) & 0xFF) + u")";
}

// The stylesheet compares with the exact text 'True', so the spelling and case matter.
const char16_t* TrueFalse(bool value) { return value ? u"True" : u"False"; }

class XMLWriter : public TdxSpreadSheetHTMLWriter {
 public:
  using TdxSpreadSheetHTMLWriter::TdxSpreadSheetHTMLWriter;

 protected:
  void WriteHeader() override {
    WriteLine(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    if (HasFileDestination()) {
      // The stylesheet goes beside the document and is named without its
      // folder, so that the pair can be moved together.
      std::string xsl = TargetFileName();
      const size_t slash = xsl.rfind('/'), dot = xsl.rfind('.');
      // Only a dot inside the file name starts an extension. "/a.b/report" keeps its folder's dot
      // and becomes "/a.b/report.xsl", and the leading dot of "/out/.xml" stays too, giving
      // "/out/.xml.xsl".
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) xsl.erase(dot);
      xsl += ".xsl";
      std::string bytes = "\xEF\xBB\xBF" + dxXMLExportStylesheet();
      std::string failure;
      // A stylesheet that cannot be written ends the export here, before the document refers to
      // it.
      if (!ReplaceFileSafely(xsl, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0666, &failure))
        throw EdxSpreadSheetError(failure);
      const std::string name = slash == std::string::npos ? xsl : xsl.substr(slash + 1);
      WriteLine(u"<?xml-stylesheet type=\"text/xsl\" href=\"" + dxXMLExportEscape(QString::fromStdString(name).toStdU16String()) + u"\"?>");
    }
    WriteLine(u"<CACHE>");
    WriteLine(u"<TITLE>" + dxXMLExportEscape(TableView() ? TableView()->Caption() : std::u16string()) + u"</TITLE>");
    WriteLine(u"<STYLES>");
    // The position is marked between the two tags because styles become known only later, when
    // WriteCell registers them.
    MarkStylesPosition();
    WriteLine(u"</STYLES>");
    WriteBeginTable();
  }

  void WriteBeginTable() override {
    // The counts reach to the right and bottom edges without subtracting Left and Top: an area
    // with Left 1 and Right 3 gives ColCount 4.
    WriteLine(u"<LINES ColCount=\"" + Num(Area().Right + 1) + u"\" RowCount=\"" + Num(Area().Bottom + 1) + u"\">");
  }
  void WriteEndTable() override { WriteLine(u"</LINES>"); }
  // Empty on purpose of the format: pictures enter the document only through WriteCell, as the
  // container inscribed in a cell.
  void WriteFloatContainers() override {}
  // Closes in reverse order what WriteHeader opened: LINES through WriteEndTable, then CACHE.
  void WriteFooter() override {
    WriteEndTable();
    WriteLine(u"</CACHE>");
  }
  // The height is looked up by the sheet row, not by the output row passed in, as the two differ
  // when the area starts lower or rows are left out.
  void WriteBeginRow(int) override { WriteLine(u"<LINE Height=\"" + Num(TableView()->RowHeight(CurrentRow())) + u"\">"); }
  void WriteEndRow() override { WriteLine(u"</LINE>"); }

  // The bare index serves as Id and StyleClass; the stylesheet puts "Style" before it in both
  // places, so index 3 is matched as .Style3 and class "Style3".
  std::u16string CellStyleName(size_t index) const override { return Num(int64_t(index)); }

  // Builds one STYLE element with its four border children. Font and Borders must be set, as they
  // are used unchecked; only Brush may be null.
  std::u16string MakeCellStyleRule(const TdxCellStyleHandle& handle, const std::u16string& id) override {
    using H = TdxSpreadSheetDataAlignHorz;
    const TdxSpreadSheetCellStyleHandle& style = *handle;
    const TdxSpreadSheetFontHandle& font = *style.Font;
    std::u16string out = u"<STYLE Id=\"" + id + u"\"";
    // General alignment comes out as Left here, because one style can serve both numbers and text;
    // WriteCell decides per cell.
    out += std::u16string(u" AlignText=\"") + (style.AlignHorz == H::ssahCenter ? u"Center" : style.AlignHorz == H::ssahRight ? u"Right" : u"Left") + u"\"";
    out += u" FontName=\"" + dxXMLExportEscape(font.Name) + u"\" FontCharset=\"" + Num(font.Charset) + u"\"";
    out += std::u16string(u" Bold=\"") + TrueFalse(font.Style & fsBold) + u"\" Italic=\"" + TrueFalse(font.Style & fsItalic) + u"\" Underline=\"" +
           TrueFalse(font.Style & fsUnderline) + u"\" StrikeOut=\"" + TrueFalse(font.Style & fsStrikeOut) + u"\"";
    out += u" FontColor=\"" + Rgb(IsSystemOrDefault(font.Color) ? defaultFontColor_ : font.Color) + u"\" FontSize=\"" + Num(font.Size) + u"\"";
    // Other fill styles write no brush attributes, which leaves the background-color of the page's
    // rule empty.
    if (style.Brush && style.Brush->Style == TdxSpreadSheetCellFillStyle::sscfsSolid) {
      out += u" BrushStyle=\"Solid\" BrushBkColor=\"" +
             Rgb(IsSystemOrDefault(style.Brush->BackgroundColor) ? defaultBackgroundColor_ : style.Brush->BackgroundColor) + u"\" BrushFgColor=\"" +
             Rgb(IsSystemOrDefault(style.Brush->ForegroundColor) ? defaultFontColor_ : style.Brush->ForegroundColor) + u"\"";
    }
    out += u">\r\n";
    for (int side = 0; side < 4; ++side) {
      const TdxSpreadSheetBorder& border = style.Borders->Borders[side];
      // Only clDefault is replaced for borders. clNone keeps its place but gets width 0 on the
      // next line, and a system colour comes out black through Rgb.
      const TColor color = border.Color == clDefault ? defaultBorderColor_ : border.Color;
      const int width = color == clNone ? 0 : BorderWidth(border.Style);
      out += std::u16string(u"<") + kBorderNames[side] + u" IsDefault=\"False\" Color=\"" + Rgb(color) + u"\" Width=\"" + Num(width) + u"\"/>";
    }
    return out + u"</STYLE>\r\n";
  }

  void WriteCell(int, const TdxSpreadSheetCell* cell) override {
    using H = TdxSpreadSheetDataAlignHorz;
    const int row = CurrentRow(), column = CurrentColumn();
    const TdxSpreadSheetArea* merged = MergedAreaAt(row, column);
    // A merged area is written once, by its top left cell; the cells it covers produce no element,
    // since the spans below already take their place in the row.
    if (merged && (merged->Top != row || merged->Left != column)) return;
    const TdxCellStyleHandle style = DisplayStyle(row, column);
    std::u16string line = u"<CELL StyleClass=\"" + RegisterCellStyle(style) + u"\" Width=\"" + Num(TableView()->ColumnWidth(column)) + u"\"";
    if (cell) {
      // An explicit centre or right alignment wins; general alignment goes right for numeric cells
      // and left for others. Cells missing from the sheet get no Align attribute.
      const char16_t* align = style->AlignHorz == H::ssahCenter ? u"Center"
                              : style->AlignHorz == H::ssahRight || (style->AlignHorz == H::ssahGeneral && IsNumericCell(cell)) ? u"Right"
                                                                                                                               : u"Left";
      line += std::u16string(u" Align=\"") + align + u"\"";
    }
    if (merged) {
      const int columns = WrittenColumns(*merged), rows = WrittenRows(*merged);
      // A span of 1 is left out, being what HTML assumes without the attribute.
      if (columns > 1) line += u" ColSpan=\"" + Num(columns) + u"\"";
      if (rows > 1) line += u" RowSpan=\"" + Num(rows) + u"\"";
    }
    line += u">";
    std::u16string text = cell && !cell->IsEmpty() ? dxXMLExportEscape(CellDisplayText(SpreadSheet(), *cell)) : std::u16string();
    const TdxSpreadSheetContainer* container = InscribedContainer(row, column);
    // An empty source, from a cell without a picture or an image that yielded no name, falls back
    // to plain text below.
    std::u16string source = container ? SaveContainerImage(*container, TableView()->ContainerBounds(*container)) : std::u16string();
    // The text goes inside IMAGE because the stylesheet, once it finds an IMAGE child, outputs
    // only that element; text beside it would be lost from the page.
    if (!source.empty()) line += u"<IMAGE Src=\"" + dxXMLExportEscape(source) + u"\">" + text + u"</IMAGE>";
    else line += text;
    WriteLine(line + u"</CELL>");
  }
};

}  // namespace

// Works on the text as a whole: if one character is not plain, the plain ones are turned into
// references as well, so "a<b" becomes "&#97;&#60;&#98;". Empty text stays empty.
std::u16string dxXMLExportEscape(std::u16string_view text) {
  // The range from '(' to ';' covers the digits and ( ) * + , - . / : ; while quotes, '&', '<',
  // '>' and '=' fall outside. Tabs and line breaks do too, and as references they survive in
  // attribute values.
  auto plain = [](char16_t c) { return c == ' ' || c == '!' || (c >= '(' && c <= ';') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z'); };
  if (std::all_of(text.begin(), text.end(), plain)) return std::u16string(text);
  std::u16string out;
  out.reserve(text.size() * 6);
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A surrogate pair is one character; a lone surrogate or a control
    // character cannot stand in XML and becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if ((c >= 0xD800 && c < 0xE000) || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)
      c = 0xFFFD;
    // For the pair D83D DE00, c is 0x10000 + 0xF400 + 0x200 = 0x1F600, written as &#128512;, and
    // the loop has already stepped past the second half.
    out += u"&#" + Num(c) + u";";
  }
  return out;
}

// Built on the first call and kept for the life of the program, so the reference stays valid. The
// CELL template lowers the capitals of attribute names, turning ColSpan into colspan, to copy them
// straight to the HTML cell.
const std::string& dxXMLExportStylesheet() {
  // Font names reach the style element of the page: characters that could
  // end it or the rule are dropped.
  static const std::string text = R"xsl(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="UTF-8"/>
<xsl:template match="/">
<xsl:apply-templates select="CACHE"/>
</xsl:template>
<xsl:template match="CACHE">
<html>
<head><xsl:apply-templates select="TITLE"/><xsl:apply-templates select="STYLES"/></head>
<body><xsl:apply-templates select="LINES"/></body>
</html>
</xsl:template>
<xsl:template match="TITLE"><title><xsl:value-of select="."/></title></xsl:template>
<xsl:template match="STYLES"><style type="text/css">table td { overflow: hidden; padding: 0px;}
<xsl:apply-templates select="STYLE"/></style></xsl:template>
<xsl:template match="STYLE">.Style<xsl:value-of select="@Id"/> { border-style: solid; padding:<xsl:value-of select="@CellPadding"/>; font-family:<xsl:value-of select="translate(@FontName, '&lt;&gt;{};&quot;\', '')"/>; mso-font-charset:<xsl:value-of select="@FontCharset"/>; font-size:<xsl:value-of select="@FontSize"/>pt; color:<xsl:value-of select="@FontColor"/>; background-color:<xsl:value-of select="@BrushBkColor"/>;<xsl:if test="@Bold='True'"> font-weight: bold;</xsl:if><xsl:if test="@Italic='True'"> font-style: italic;</xsl:if><xsl:if test="@Underline='True'"> text-decoration: underline;</xsl:if><xsl:if test="@StrikeOut='True'"> text-decoration: line-through;</xsl:if><xsl:apply-templates select="BORDER_LEFT"/><xsl:apply-templates select="BORDER_UP"/><xsl:apply-templates select="BORDER_RIGHT"/><xsl:apply-templates select="BORDER_DOWN"/>}
</xsl:template>
<xsl:template match="BORDER_LEFT"> border-left-width:<xsl:value-of select="@Width"/>px; border-left-color:<xsl:value-of select="@Color"/>;</xsl:template>
<xsl:template match="BORDER_UP"> border-top-width:<xsl:value-of select="@Width"/>px; border-top-color:<xsl:value-of select="@Color"/>;</xsl:template>
<xsl:template match="BORDER_RIGHT"> border-right-width:<xsl:value-of select="@Width"/>px; border-right-color:<xsl:value-of select="@Color"/>;</xsl:template>
<xsl:template match="BORDER_DOWN"> border-bottom-width:<xsl:value-of select="@Width"/>px; border-bottom-color:<xsl:value-of select="@Color"/>;</xsl:template>
<xsl:template match="LINES"><table border="0" cellspacing="0" style="border-collapse: collapse;"><xsl:apply-templates select="LINE"/></table></xsl:template>
<xsl:template match="LINE"><tr height="{@Height}"><xsl:apply-templates select="CELL"/></tr></xsl:template>
<xsl:template match="CELL"><td nowrap="" class="Style{@StyleClass}"><xsl:for-each select="@Width|@Height|@Align|@ColSpan|@RowSpan"><xsl:attribute name="{translate(name(), 'ACHRSW', 'achrsw')}"><xsl:value-of select="."/></xsl:attribute></xsl:for-each><xsl:choose><xsl:when test="LINES"><xsl:apply-templates select="LINES"/></xsl:when><xsl:when test="IMAGE"><xsl:apply-templates select="IMAGE"/></xsl:when><xsl:otherwise><xsl:value-of select="."/></xsl:otherwise></xsl:choose></td></xsl:template>
<xsl:template match="IMAGE"><img src="{@Src}"/><xsl:value-of select="."/></xsl:template>
</xsl:stylesheet>
)xsl";
  return text;
}

// The caller owns the writer and sees it only through the base class.
std::unique_ptr<TdxSpreadSheetCustomWriter> TdxSpreadSheetXMLFormat::CreateWriter(TdxSpreadSheet& book, TStream& stream) const {
  return std::make_unique<XMLWriter>(book, stream);
}
