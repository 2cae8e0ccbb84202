/*
 * Writes a sheet's area as an HTML page: a fixed-layout table, CSS classes for cell styles and
 * fonts, and PNG files for drawing objects. WriteData first settles the merged areas, the final
 * area, the objects and the links, then lets the base class write the page through the overridden
 * methods. Style rules become known only while cells are written, so they gather in styleRules_
 * and InsertStyles moves the tail of the finished page to fit them into the head. The stream must
 * therefore allow reading and seeking. Merged areas, objects and links are held as pointers into
 * the sheet, which must not change meanwhile.
 */
#include "formats/spreadsheet/text/HTMLFormat.h"

#include "components/imaging/IEBitmap.h"
#include "components/spreadsheet/formula/ConditionalFormatting.h"
#include "components/spreadsheet/formula/Formula.h"
#include "formats/spreadsheet/paint/ContainerPainter.h"
#include "formats/common/Limits.h"
#include "formats/common/SafeFileStream.h"
#include "formats/common/Stream.h"
#include "formats/common/Utf8.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/image/engine/RedorIvIO.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <filesystem>

namespace {

using Style = TdxSpreadSheetCellBorderStyle;

// Sides run left, top, right, bottom, the order of a style's Borders array. DisplayStyle relies on
// it: the opposite side is always two steps on.
constexpr const char16_t* kSideNames[] = {u"left", u"top", u"right", u"bottom"};
// This table and kBorderWidths are both indexed by the border style's value, so they must keep the
// same length and follow the order of the enumeration.
constexpr const char16_t* kBorderCss[] = {u"solid", u"dotted", u"dotted", u"dashed", u"dashed", u"dashed", u"solid", u"dashed",
                                          u"solid", u"dashed", u"dashed", u"solid", u"solid", u"double", u"solid"};
constexpr int kBorderWidths[] = {1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 0};
constexpr const char16_t* kAlignHorz[] = {u"left", u"left", u"center", u"right", u"justify", u"justify", u"justify"};
constexpr const char16_t* kAlignVert[] = {u"top", u"middle", u"bottom", u"middle", u"middle"};
// The grid lines of a sheet (the system's button shadow).
constexpr TColor kGridLineColor = 0xA0A0A0;
// InsertStyles moves the page in blocks of this many bytes, which bounds its memory use for a
// large page.
constexpr int64_t kMoveBlock = 1 << 20;

std::u16string Num(int64_t value) { return TdxSpreadSheetHTMLWriter::Number(value); }

// A value with bits above the three colour bytes is not a plain RGB colour; callers then fall back
// to a default or write no colour.
bool IsValidColor(TColor c) { return c != clDefault && c != clNone && !(c & 0xFF000000u); }

bool HasBorder(const TdxSpreadSheetBorder& b) { return b.Style != Style::sscbsDefault && b.Style != Style::sscbsNone; }

// Width decides first and the position in the enumeration breaks ties, as positions stay below 16.
// Position 13 weighs 3 * 16 + 13 = 61 and beats position 12 with 60; any width 2 border weighs
// less than 48.
int BorderWeight(const TdxSpreadSheetBorder& b) { return HasBorder(b) ? kBorderWidths[size_t(b.Style)] * 16 + int(b.Style) : 0; }

bool HasFill(const TdxSpreadSheetCellStyleHandle& s) { return s.Brush && IsValidColor(s.Brush->BackgroundColor); }

// A font name for CSS: bare when it is plain words, else a quoted string
// whose other characters are CSS escapes, so that no name ends the style
// element or the rule.
std::u16string CssFontName(std::u16string_view name) {
  auto plain = [](char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_'; };
  // CSS identifiers cannot start with a digit, so such a name goes the quoted way too.
  if (!name.empty() && std::all_of(name.begin(), name.end(), plain) && !(name[0] >= '0' && name[0] <= '9')) return std::u16string(name);
  std::u16string out = u"\"";
  for (char16_t c : name) {
    if (plain(c) || c >= 0x80) {
      out += c;
    } else {
      char buffer[8];
      // The space after the hex digits ends the escape. Without it the "b" in a'b would be read as
      // part of the number: \27b instead of \27 followed by b. Only characters below 0x80 get
      // here, so the buffer is large enough.
      std::snprintf(buffer, sizeof buffer, "\\%x ", unsigned(c));
      for (const char* p = buffer; *p; ++p) out += char16_t(*p);
    }
  }
  return out + u"\"";
}

std::string FolderOf(const std::string& fileName) {
  size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) {
    // A bare file name lies in the current directory. The result ends in a slash either way, so
    // callers can append to it directly.
    std::error_code error;
    std::string current = std::filesystem::current_path(error).string();
    if (current.empty() || current.back() != '/') current += '/';
    return current;
  }
  return fileName.substr(0, slash + 1);
}

std::string BaseNameWithoutExtension(const std::string& fileName) {
  size_t slash = fileName.rfind('/');
  std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  size_t dot = name.rfind('.');
  // Only the last extension goes, and a leading dot starts none: "report.v2.html" gives
  // "report.v2", ".page" stays as it is.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The file behind the destination stream, "" when it is none.
std::string DestinationFile(TStream& stream) {
  if (auto* safe = dynamic_cast<TSafeFileStream*>(&stream)) return safe->Target();
  if (auto* file = dynamic_cast<TFileStream*>(&stream)) return file->FileName();
  return {};
}

// Unique as long as the column lies in 0..kMaxSheetColumn; the row is widened before the
// multiplication so the product cannot overflow an int.
int64_t CellKey(int row, int column) { return int64_t(row) * (kMaxSheetColumn + 1) + column; }

}  // namespace

// --- texts ---------------------------------------------------------------------------

std::u16string TdxSpreadSheetHTMLWriter::EscapeText(std::u16string_view text) {
  // Browsers collapse white space at the edges of a text, so outer spaces become &nbsp; while
  // inner ones stay. In a text of spaces only, first runs to the end and last stops there too, so
  // no space is counted twice.
  size_t first = 0, last = text.size();
  while (first < last && text[first] == ' ') ++first;
  while (last > first && text[last - 1] == ' ') --last;
  std::u16string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < first; ++i) out += u"&nbsp;";
  for (size_t i = first; i < last; ++i) {
    char16_t c = text[i];
    switch (c) {
      case '\r':
        // CR LF counts as one line break; a lone CR or LF gives one as well.
        if (i + 1 < last && text[i + 1] == '\n') ++i;
        out += u"<br/>";
        break;
      case '\n': out += u"<br/>"; break;
      case '"': out += u"&quot;"; break;
      case '&': out += u"&amp;"; break;
      case '<': out += u"&lt;"; break;
      case '>': out += u"&gt;"; break;
      default:
        // Other control characters have no place in a page.
        if (c >= 0x20 || c == '\t') out += c;
    }
  }
  for (size_t i = last; i < text.size(); ++i) out += u"&nbsp;";
  return out;
}

std::u16string TdxSpreadSheetHTMLWriter::EscapeAttribute(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case '"': out += u"&quot;"; break;
      case '&': out += u"&amp;"; break;
      case '<': out += u"&lt;"; break;
      case '>': out += u"&gt;"; break;
      default:
        // Control characters are kept as character references here, so a line feed in a screen tip
        // becomes &#10; instead of being dropped as in EscapeText.
        if (c < 0x20) out += u"&#" + Num(c) + u";";
        else out += c;
    }
  }
  return out;
}

// Accepts four known prefixes and paths, and refuses other schemes; HyperlinkElement then writes
// the content without a link. "docs/a:b" passes because its slash comes before the colon, "C:\x"
// as a drive path, while "abc:x" is refused.
bool TdxSpreadSheetHTMLWriter::IsSafeLink(std::u16string_view value) {
  if (value.empty()) return false;
  for (char16_t c : value)
    if (c < 0x20 || c == 0x7F) return false;  // browsers drop these inside schemes
  auto starts = [&](std::u16string_view prefix) {
    return value.size() >= prefix.size() && SameTextIgnoringCase(value.substr(0, prefix.size()), prefix);
  };
  if (starts(u"http://") || starts(u"https://") || starts(u"mailto:") || starts(u"file:")) return true;
  // A path: no scheme before its first separator, or a drive letter.
  size_t colon = value.find(u':');
  if (colon == std::u16string_view::npos) return value[0] != ' ';
  size_t separator = value.find_first_of(u"/\\?#");
  if (separator != std::u16string_view::npos && separator < colon) return true;
  return colon == 1 && value.size() > 2 && (value[2] == '\\' || value[2] == '/') &&
         ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z'));
}

std::u16string TdxSpreadSheetHTMLWriter::Number(int64_t value) {
  std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

int TdxSpreadSheetHTMLWriter::BorderWidth(TdxSpreadSheetCellBorderStyle style) { return kBorderWidths[size_t(style)]; }

std::u16string TdxSpreadSheetHTMLWriter::ColorText(TColor c) {
  if (c == clNone) return u"transparent";
  // TColor keeps red in the lowest byte, so 0x0000FF is written as "#FF0000". The buffer holds
  // exactly these seven characters and the terminator.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", unsigned(c & 0xFF), unsigned((c >> 8) & 0xFF), unsigned((c >> 16) & 0xFF));
  return std::u16string(buffer, buffer + 7);
}

// --- writer --------------------------------------------------------------------------

TdxSpreadSheetHTMLWriter::TdxSpreadSheetHTMLWriter(TdxSpreadSheet& book, TStream& stream)
    : TdxSpreadSheetCustomTextFormatWriter(book, stream) {
  AlignColumns = true;
  // The workbook's default style is the baseline: the declarations of other styles and fonts leave
  // out much of what equals it.
  defaultStyle_ = book.CellStyles().DefaultStyle();
  const TdxSpreadSheetCellStyleHandle& d = *defaultStyle_;
  defaultFontColor_ = IsValidColor(d.Font->Color) ? d.Font->Color : 0x000000;
  defaultBackgroundColor_ = d.Brush && IsValidColor(d.Brush->BackgroundColor) ? d.Brush->BackgroundColor : 0xFFFFFF;
  if (TdxSpreadSheetTableView* sheet = TableView()) {
    // The sheet's own setting wins; only bDefault defers to the workbook's option.
    TdxDefaultBoolean g = sheet->Options.GridLines;
    gridLines_ = g == TdxDefaultBoolean::bDefault ? book.OptionsView.GridLines : g == TdxDefaultBoolean::bTrue;
  }
  // This is the colour of sides without a style of their own. With grid lines off it is clNone,
  // which BorderDeclaration turns into a width of 0px.
  defaultBorderColor_ = gridLines_ ? kGridLineColor : clNone;
  targetFile_ = DestinationFile(stream);
  if (!targetFile_.empty()) {
    targetPath_ = FolderOf(targetFile_);
    // For "/tmp/report.html" the pictures go to "/tmp/report.images/". Without a destination file
    // the paths stay empty.
    imagesFolderName_ = BaseNameWithoutExtension(targetFile_) + ".images";
    targetPathImages_ = targetPath_ + imagesFolderName_ + "/";
  }
}

TdxSpreadSheetHTMLWriter::~TdxSpreadSheetHTMLWriter() = default;

// Has to agree with the charset in WriteHeader and with the style rules, which InsertStyles writes
// to the stream as UTF-8 bytes.
const TEncoding* TdxSpreadSheetHTMLWriter::GetEncoding() const { return TdxEncoding::UTF8(); }

void TdxSpreadSheetHTMLWriter::WriteLine(std::u16string_view text) {
  WriteString(text);
  WriteString(u"\r\n");
}

void TdxSpreadSheetHTMLWriter::MarkStylesPosition() {
  // Text still buffered must reach the stream first, or the position would lie too early and the
  // rules would land in the middle of the header.
  Flush();
  stylesPosition_ = Stream().Position();
}

void TdxSpreadSheetHTMLWriter::WriteData() {
  styleIndex_.clear(), styles_.clear(), styleRules_.clear();
  rawStyles_.clear();
  graphicCount_ = 0;
  stylesPosition_ = -1;
  if (TdxSpreadSheetTableView* sheet = TableView()) {
    if (!sheet->ConditionalFormatting().empty())
      rules_ = std::make_unique<TdxSpreadSheetConditionalFormattingEvaluator>(SpreadSheet(), *sheet);
    merged_.clear();
    for (const auto& area : sheet->MergedCells())
      if (area.IsValid()) merged_.push_back(&area);
    // MergedAreaAt walks this list forward as the rows go down, which works only when it is
    // ordered by top row.
    std::stable_sort(merged_.begin(), merged_.end(), [](auto* a, auto* b) { return a->Top < b->Top; });
    // A merged area that starts in the area is written whole.
    TdxSpreadSheetArea area = Area();
    WriteEmptyRowsTo = -1;
    // The area grows inside the loop, so a merged area later in the list that starts in the added
    // cells is taken in as well. An area A1:B2 with B2:D4 merged becomes A1:D4. WriteEmptyRowsTo
    // asks for the rows down to the merged area's end, since its rowspan counts them even when
    // they hold no cells.
    for (const TdxSpreadSheetArea* m : merged_) {
      if (!area.Contains(m->Top, m->Left)) continue;
      area.Right = std::max(area.Right, std::min(m->Right, kMaxSheetColumn));
      area.Bottom = std::max(area.Bottom, std::min(m->Bottom, kMaxSheetRow));
      WriteEmptyRowsTo = std::max(WriteEmptyRowsTo, std::min(m->Bottom, kMaxSheetRow));
    }
    SetArea(area);
    // Row -1 comes before any real row, so the first call of MergedAreaAt builds its list afresh.
    mergedNext_ = 0, activeMerged_.clear(), activeMergedRow_ = -1;
    // Comes after SetArea because it starts from the area with the merged cells in it and may
    // enlarge it again. Pictures need a folder beside the page, so without a file no objects are
    // collected.
    if (HasFileDestination()) CollectContainers();
    CollectHyperlinks();
  }
  TdxSpreadSheetCustomTextFormatWriter::WriteData();
  // Must come last: WriteCell registers styles up to the final cell.
  InsertStyles();
}

void TdxSpreadSheetHTMLWriter::InsertStyles() {
  // A negative position means that the header was never written, so there is no place for the
  // rules.
  if (styleRules_.empty() || stylesPosition_ < 0) return;
  std::string inserted;
  for (const std::string& rule : styleRules_) inserted += rule + '\r';
  TStream& s = Stream();
  const int64_t size = s.Size(), shift = int64_t(inserted.size());
  std::vector<uint8_t> block;
  // Source and target overlap, so the blocks move from the end towards the front; starting at the
  // front would overwrite bytes not yet read. A tail of 2.5 MiB takes three steps: two full
  // blocks, then the half block right behind the insertion point.
  for (int64_t end = size; end > stylesPosition_;) {
    const int64_t start = std::max(stylesPosition_, end - kMoveBlock);
    block.resize(size_t(end - start));
    s.SetPosition(start);
    s.ReadBuffer(block.data(), int64_t(block.size()));
    s.SetPosition(start + shift);
    s.WriteBuffer(block.data(), int64_t(block.size()));
    end = start;
  }
  s.SetPosition(stylesPosition_);
  s.WriteBuffer(inserted.data(), shift);
  // Leaves the stream at its new end, so that anything written later follows the page.
  s.SetPosition(size + shift);
}

// --- header and table ------------------------------------------------------------------

std::u16string TdxSpreadSheetHTMLWriter::DefaultFontDeclarations() const {
  const TdxSpreadSheetFontHandle& f = *defaultStyle_->Font;
  return u" background-color: " + ColorText(defaultBackgroundColor_) + u"; color: " + ColorText(defaultFontColor_) +
         u"; font-family: " + CssFontName(f.Name) + u"; font-size: " + Num(f.Size) + u"pt; mso-font-charset: " + Num(f.Charset) + u";";
}

void TdxSpreadSheetHTMLWriter::WriteHeader() {
  WriteLine(u"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">");
  WriteLine(u"<html>");
  WriteLine(u"<head>");
  WriteLine(u"<meta http-equiv=\"content-type\" content=\"text/html\" charset=\"utf-8\">");
  WriteLine(u"<title>" + EscapeText(TableView() ? TableView()->Caption() : std::u16string()) + u"</title>");
  WriteLine(u"<style type=\"text/css\"><!--");
  WriteLine(u"body { margin: 8px;}");
  WriteLine(u"table { border-collapse: collapse; table-layout: fixed; }");
  std::u16string td = u"table td { overflow: hidden; padding: 0px;";
  // With classes, the td rule carries the default style and the class rules need only the
  // differences. With inline styles the font defaults go on the table element instead, and each
  // cell states its borders and vertical alignment itself.
  if (!UseInlineStyles) {
    td += DefaultFontDeclarations() + u" vertical-align: bottom;";
    for (int side = 0; side < 4; ++side) td += BorderDeclaration(side, defaultStyle_->Borders->Borders[side]);
  }
  WriteLine(td + u"}");
  WriteLine(u"div.cell { width: 100%; overflow: hidden; position: relative;}");
  // Has to stay between the last fixed rule and the closing tag, as InsertStyles puts the
  // collected rules exactly here.
  MarkStylesPosition();
  WriteLine(u"--></style>");
  WriteLine(u"</head>");
  WriteLine(u"<body>");
  WriteBeginTable();
}

void TdxSpreadSheetHTMLWriter::WriteBeginTable() {
  const TdxSpreadSheetArea& area = Area();
  std::vector<int> widths;
  int64_t total = 0;
  if (TdxSpreadSheetTableView* sheet = TableView())
    for (int column = area.Left; column <= area.Right; ++column) {
      // A column that is left out has a negative output number. It must get no col element either,
      // or the widths would shift against the cells, for a fixed table layout takes them from
      // these elements.
      if (OutputColumn(column) < 0) continue;
      widths.push_back(sheet->ColumnWidth(column));
      total += widths.back();
    }
  std::u16string table = u"<table border=\"0\" cellspacing=\"0\" width=\"" + Num(total) + u"\" bgcolor=\"" + ColorText(defaultBackgroundColor_) + u"\"";
  if (UseInlineStyles) table += u" style=\"" + EscapeAttribute(DefaultFontDeclarations()) + u"\"";
  WriteLine(table + u">");
  for (int width : widths) WriteLine(u"<col width=\"" + Num(width) + u"px\"/>");
}

void TdxSpreadSheetHTMLWriter::WriteEndTable() { WriteLine(u"</table>"); }

void TdxSpreadSheetHTMLWriter::WriteFooter() {
  WriteEndTable();
  // Floating pictures come after the table and are placed by coordinates, so their order affects
  // only which one covers another.
  WriteFloatContainers();
  WriteLine(u"</body>");
  WriteLine(u"</html>");
}

void TdxSpreadSheetHTMLWriter::WriteBeginRow(int outputRow) {
  // Kept for WriteCell, which limits the cell's content to this height.
  currentRowSize_ = TableView()->RowHeight(CurrentRow());
  WriteLine(u"<tr height=\"" + Num(currentRowSize_) + u"px\">");
}

void TdxSpreadSheetHTMLWriter::WriteEndRow() { WriteString(u"</tr>"); }

// --- styles ----------------------------------------------------------------------------

std::u16string TdxSpreadSheetHTMLWriter::Register(std::shared_ptr<const void> handle, bool font) {
  // The key is the handle's address, so a style shared by many cells gets one rule. Fonts and cell
  // styles share one counter, which may give cs0, f1, cs2.
  auto it = styleIndex_.find({handle.get()});
  if (it != styleIndex_.end()) return styles_[it->second].name;
  const size_t index = styles_.size();
  std::u16string name = font ? u"f" + Num(int64_t(index)) : CellStyleName(index);
  std::u16string rule = font ? u"." + name + u"{ " + FontDeclarations(*std::static_pointer_cast<const TdxSpreadSheetFontHandle>(handle)) + u"}"
                             : MakeCellStyleRule(std::static_pointer_cast<const TdxSpreadSheetCellStyleHandle>(handle), name);
  styleRules_.push_back(dxUtf16ToUtf8(rule));
  styleIndex_.emplace(StyleKey{handle.get()}, index);
  // Holding the handle keeps the object alive; were it freed, a new style at the same address
  // would be taken for the old one.
  styles_.push_back({std::move(handle), name});
  return name;
}

std::u16string TdxSpreadSheetHTMLWriter::RegisterCellStyle(const TdxCellStyleHandle& style) { return Register(style, false); }
std::u16string TdxSpreadSheetHTMLWriter::RegisterFont(const TdxFontHandle& font) { return Register(font, true); }

std::u16string TdxSpreadSheetHTMLWriter::CellStyleName(size_t index) const { return u"cs" + Num(int64_t(index)); }

std::u16string TdxSpreadSheetHTMLWriter::MakeCellStyleRule(const TdxCellStyleHandle& style, const std::u16string& name) {
  return u"." + name + u"{ " + CellStyleDeclarations(*style) + u"}";
}

// Writes only what differs from the default font, since the rest is inherited from the td rule or
// the table element.
std::u16string TdxSpreadSheetHTMLWriter::FontDeclarations(const TdxSpreadSheetFontHandle& font) const {
  const TdxSpreadSheetFontHandle& d = *defaultStyle_->Font;
  std::u16string out;
  int size = font.Size;
  if (font.Script != TdxSpreadSheetFontScript::None) {
    out += font.Script == TdxSpreadSheetFontScript::Superscript ? u"vertical-align: super;" : u"vertical-align: sub;";
    // Raised and lowered text is shown at half size, rounded down: 11pt becomes 5pt.
    size /= 2;
  }
  if (IsValidColor(font.Color) && font.Color != defaultFontColor_) out += u"color: " + ColorText(font.Color) + u";";
  if (font.Name != d.Name) out += u"font-family: " + CssFontName(font.Name) + u";";
  if (size != d.Size) out += u"font-size: " + Num(size) + u"pt;";
  if (font.Charset != d.Charset) out += u"mso-font-charset: " + Num(font.Charset) + u";";
  if (font.Style & fsBold) out += u"font-weight: bold;";
  if (font.Style & fsItalic) out += u"font-style: italic;";
  // A font with both flags is shown underlined, as a single text-decoration is written.
  if (font.Style & fsUnderline) out += u"text-decoration: underline;";
  else if (font.Style & fsStrikeOut) out += u"text-decoration: line-through;";
  return out;
}

std::u16string TdxSpreadSheetHTMLWriter::BorderDeclaration(int side, const TdxSpreadSheetBorder& border) const {
  std::u16string out = std::u16string(u" border-") + kSideNames[side] + u": ";
  TColor color = border.Color;
  // An unset colour means the grid line colour for a side without a style, and black for a side
  // with one.
  if (color == clDefault) color = border.Style == Style::sscbsDefault ? defaultBorderColor_ : 0x000000;
  const int width = kBorderWidths[size_t(border.Style)];
  // Anything that is not drawn still gets an explicit 0px, which overrides the border that the td
  // rule may give this side.
  if (border.Style != Style::sscbsNone && width > 0 && color != clNone)
    return out + Num(width) + u"px " + kBorderCss[size_t(border.Style)] + u" " + ColorText(IsValidColor(color) ? color : 0) + u";";
  return out + u"0px;";
}

std::u16string TdxSpreadSheetHTMLWriter::CellStyleDeclarations(const TdxSpreadSheetCellStyleHandle& style) const {
  using H = TdxSpreadSheetDataAlignHorz;
  std::u16string out = FontDeclarations(*style.Font);
  const TdxSpreadSheetBordersHandle& borders = *style.Borders;
  const TdxSpreadSheetBordersHandle& defaults = *defaultStyle_->Borders;
  // Inline cells have no border defaults in the td rule to fall back on, so there the four sides
  // are written even when they equal the default.
  for (int side = 0; side < 4; ++side)
    if (UseInlineStyles || !(borders.Borders[side] == defaults.Borders[side])) out += BorderDeclaration(side, borders.Borders[side]);
  if (style.Brush && style.Brush->Style == TdxSpreadSheetCellFillStyle::sscfsSolid && IsValidColor(style.Brush->BackgroundColor) &&
      style.Brush->BackgroundColor != defaultBackgroundColor_)
    out += u"background-color: " + ColorText(style.Brush->BackgroundColor) + u";";
  // General alignment depends on the cell's value and not on its style, so WriteCell adds it for
  // numbers; left is what a td does by itself.
  if (style.AlignHorz != H::ssahGeneral && style.AlignHorz != H::ssahLeft)
    out += std::u16string(u"text-align: ") + kAlignHorz[size_t(style.AlignHorz)] + u";";
  if (style.AlignHorzIndent > 0) {
    if (style.AlignHorz == H::ssahLeft || style.AlignHorz == H::ssahDistributed) out += u"padding-left: " + Num(style.AlignHorzIndent) + u"px;";
    if (style.AlignHorz == H::ssahRight || style.AlignHorz == H::ssahDistributed) out += u"padding-right: " + Num(style.AlignHorzIndent) + u"px;";
  }
  if (UseInlineStyles || style.AlignVert != TdxSpreadSheetDataAlignVert::ssavBottom)
    out += std::u16string(u"vertical-align: ") + kAlignVert[size_t(style.AlignVert)] + u";";
  return out;
}

// Gives the row's styles before borders are settled: a cell's own style comes first, then the
// row's, the column's and the default, with conditional formatting on top. Rows are cached because
// DisplayStyle asks for the rows above and below too. While row 10 is written, the request for row
// 11 may drop rows below 9, so 9 and 10 remain.
const std::vector<TdxCellStyleHandle>& TdxSpreadSheetHTMLWriter::RawStyles(int row) {
  auto it = rawStyles_.find(row);
  if (it != rawStyles_.end()) return it->second;
  // Rows are written top down and look at their neighbours: rows well above are done.
  if (rawStyles_.size() >= 5)
    for (auto i = rawStyles_.begin(); i != rawStyles_.end();) i = i->first < row - 2 ? rawStyles_.erase(i) : std::next(i);
  const TdxSpreadSheetArea& area = Area();
  const TdxSpreadSheetTableView& sheet = *TableView();
  std::vector<TdxCellStyleHandle>& styles = rawStyles_[row];
  // One extra slot on either side holds the neighbours of the outer columns. For columns 2 to 4
  // that makes 4 - 2 + 3 = 5 slots, with column 2 in slot 1.
  styles.resize(size_t(area.Right - area.Left + 3));
  const auto& rows = sheet.Rows();
  auto r = rows.find(row);
  const TdxSpreadSheetTableRow* item = r == rows.end() ? nullptr : &r->second;
  const auto& columns = sheet.Columns();
  for (int column = area.Left - 1; column <= area.Right + 1; ++column) {
    // Slots beyond the sheet's edge stay null, which tells DisplayStyle that there is no
    // neighbour.
    if (column < 0 || column > kMaxSheetColumn) continue;
    TdxCellStyleHandle style;
    if (item && item->Style) style = item->Style;
    if (!style) {
      auto c = columns.find(column);
      if (c != columns.end() && c->second.Style) style = c->second.Style;
    }
    styles[size_t(column - area.Left + 1)] = style ? style : defaultStyle_;
  }
  if (item) {
    // The search needs the row's cells sorted by column. A cell that exists without a style gets
    // the default one, not that of its row or column.
    auto c = std::lower_bound(item->Cells.begin(), item->Cells.end(), area.Left - 1,
                              [](const TdxSpreadSheetCell& cell, int col) { return cell.ColumnIndex() < col; });
    for (; c != item->Cells.end() && c->ColumnIndex() <= area.Right + 1; ++c)
      styles[size_t(c->ColumnIndex() - area.Left + 1)] = c->Style() ? c->Style() : defaultStyle_;
  }
  if (rules_)
    for (int column = area.Left - 1; column <= area.Right + 1; ++column) {
      if (column < 0 || column > kMaxSheetColumn) continue;
      // Rules are evaluated only for cells that one of them covers; the other cells keep the style
      // found above.
      bool inRules = false;
      for (const auto& rule : sheet.ConditionalFormatting())
        if (rule.Contains(row, column)) {
          inRules = true;
          break;
        }
      if (!inRules) continue;
      TdxSpreadSheetConditionalFormattingResult shown = rules_->Evaluate(row, column);
      TdxCellStyleHandle& style = styles[size_t(column - area.Left + 1)];
      if (shown.Applied && shown.Style) style = shown.Style;
      if (shown.ScaleColor && IsValidColor(*shown.ScaleColor)) {
        // A colour scale shows as the cell's fill.
        TdxSpreadSheetCellStyles& cache = SpreadSheet().CellStyles();
        // Works on a copy, because the handle is shared with other cells that must not get this
        // fill.
        TdxSpreadSheetCellStyleHandle filled = *style;
        filled.Brush = cache.AddBrush({TdxSpreadSheetCellFillStyle::sscfsSolid, *shown.ScaleColor, clDefault});
        style = cache.AddStyle(filled);
      }
    }
  return styles;
}

// Null stands for a position outside the sheet or more than one column outside the area, where the
// cached row has no slot.
TdxCellStyleHandle TdxSpreadSheetHTMLWriter::RawStyle(int row, int column) {
  const TdxSpreadSheetArea& area = Area();
  if (row < 0 || row > kMaxSheetRow || column < 0 || column > kMaxSheetColumn || column < area.Left - 1 || column > area.Right + 1)
    return nullptr;
  return RawStyles(row)[size_t(column - area.Left + 1)];
}

// Neighbouring cells share one edge in a collapsed table, so both must declare the same border
// there. The heavier one wins: if the right neighbour's left border outweighs this cell's right
// one, this cell takes it over, while the neighbour, comparing the other way round, keeps its own.
// At equal weight each cell keeps its own.
TdxCellStyleHandle TdxSpreadSheetHTMLWriter::DisplayStyle(int row, int column) {
  TdxCellStyleHandle base = RawStyle(row, column);
  if (!base) return defaultStyle_;
  // Steps to the neighbour at the left, top, right and bottom. The facing side is (side + 2) % 4:
  // left (0) meets right (2), top (1) meets bottom (3).
  static constexpr int kDRow[] = {0, -1, 0, 1}, kDColumn[] = {-1, 0, 1, 0};
  TdxSpreadSheetBordersHandle borders = *base->Borders;
  bool changed = false;
  for (int side = 0; side < 4; ++side) {
    TdxCellStyleHandle neighbour = RawStyle(row + kDRow[side], column + kDColumn[side]);
    if (!neighbour) continue;
    const TdxSpreadSheetBorder own = borders.Borders[side];
    const TdxSpreadSheetBorder& facing = neighbour->Borders->Borders[(side + 2) % 4];
    TdxSpreadSheetBorder merged = own;
    // Where neither cell draws a border, only a grid line could show, and a fill on either side
    // covers it.
    if (!HasBorder(own) && !HasBorder(facing)) {
      if (HasFill(*base) || HasFill(*neighbour)) merged = {Style::sscbsNone, clDefault};
    } else if (BorderWeight(facing) > BorderWeight(own)) {
      merged = facing;
    }
    if (!(merged == own)) borders.Borders[side] = merged, changed = true;
  }
  // Returning the same handle lets Register find the class it already has for this address.
  if (!changed) return base;
  TdxSpreadSheetCellStyleHandle copy = *base;
  TdxSpreadSheetCellStyles& cache = SpreadSheet().CellStyles();
  copy.Borders = cache.AddBorders(borders);
  return cache.AddStyle(copy);
}

// --- drawing objects and hyperlinks ----------------------------------------------------------

void TdxSpreadSheetHTMLWriter::CollectContainers() {
  // Splits the visible objects, comments aside, into those written inside their cell and those
  // floating over the page, and enlarges the area to reach under the floating ones.
  const TdxSpreadSheetTableView& sheet = *TableView();
  floatContainers_.clear();
  inscribedContainers_.clear();
  TdxSpreadSheetArea area = Area();
  auto grow = [&](const TdxSpreadSheetRect& b) {
    area.Right = std::max(area.Right, std::min(sheet.ColumnAt(b.Right), kMaxSheetColumn));
    area.Bottom = std::max(area.Bottom, std::min(sheet.RowAt(b.Bottom), kMaxSheetRow));
  };
  std::vector<FloatContainer> candidates;
  for (const TdxSpreadSheetContainer& c : sheet.Containers()) {
    if (!c.Visible || c.Kind == TdxSpreadSheetContainerKind::Comment) continue;
    const TdxSpreadSheetRect bounds = sheet.ContainerBounds(c);
    bool inscribed = false;
    // An absolutely placed object belongs to no cell, so it floats whatever its size.
    if (c.AnchorType != TdxSpreadSheetContainerAnchorType::catAbsolute) {
      const TdxSpreadSheetCellPosition first = c.AnchorPoint1.Cell;
      int column2, row2, offsetX2, offsetY2;
      if (c.AnchorType == TdxSpreadSheetContainerAnchorType::catTwoCell) {
        column2 = c.AnchorPoint2.Cell.Column, row2 = c.AnchorPoint2.Cell.Row;
        offsetX2 = c.AnchorPoint2.OffsetX, offsetY2 = c.AnchorPoint2.OffsetY;
      } else {
        // Only a two-cell anchor stores its end; for the others the last cell and the offset into
        // it follow from the bounds.
        column2 = sheet.ColumnAt(bounds.Right), row2 = sheet.RowAt(bounds.Bottom);
        offsetX2 = int(bounds.Right - sheet.ColumnPosition(column2)), offsetY2 = int(bounds.Bottom - sheet.RowPosition(row2));
      }
      // An end at offset 0 of the next cell only touches the border and still counts as inside:
      // from column 2 to column 3 with offset 0 is column 2 alone.
      inscribed = (column2 == first.Column || (column2 == first.Column + 1 && offsetX2 == 0)) &&
                  (row2 == first.Row || (row2 == first.Row + 1 && offsetY2 == 0));
    }
    if (inscribed) {
      candidates.push_back({&c, bounds});
    } else {
      floatContainers_.push_back({&c, bounds});
      grow(bounds);
    }
  }
  // An object whose cell is not written (beyond the rows, inside a merged
  // area, or sharing its cell with another one) floats instead.
  SetArea(area);
  // Decided in a second pass, because floating objects may have widened the area so far that a
  // candidate's column is now written.
  for (const FloatContainer& f : candidates) {
    const TdxSpreadSheetCellPosition cell = f.container->AnchorPoint1.Cell;
    const TdxSpreadSheetArea* merged = sheet.FindMergedArea(cell.Row, cell.Column);
    bool written = cell.Row >= area.Top && cell.Row <= LastWrittenRow() && cell.Column >= area.Left &&
                   cell.Column <= area.Right && (!merged || (merged->Top == cell.Row && merged->Left == cell.Column)) &&
                   !inscribedContainers_.count(CellKey(cell.Row, cell.Column));
    if (written) {
      inscribedContainers_.emplace(CellKey(cell.Row, cell.Column), f);
    } else {
      floatContainers_.push_back(f);
      grow(f.bounds);
    }
  }
  // Candidates turned into floating objects may have enlarged the area once more.
  SetArea(area);
}

void TdxSpreadSheetHTMLWriter::CollectHyperlinks() {
  hyperlinkCells_.clear();
  for (const TdxSpreadSheetHyperlink& link : TableView()->Hyperlinks()) {
    TdxSpreadSheetArea a{link.Left, link.Top, link.Right, link.Bottom};
    // Links of this kind lead to no address a page could open, so their cells are written as plain
    // text.
    if (!a.IsValid() || link.ValueType() == TdxSpreadSheetHyperlinkValueType::hvtReference) continue;
    // A link over several cells is written in its top left one only, and the first of several
    // links on a cell stays, as emplace does not replace.
    hyperlinkCells_.emplace(CellKey(link.Top, link.Left), &link);
  }
}

const TdxSpreadSheetContainer* TdxSpreadSheetHTMLWriter::InscribedContainer(int row, int column) const {
  auto it = inscribedContainers_.find(CellKey(row, column));
  return it == inscribedContainers_.end() ? nullptr : it->second.container;
}

// Draws the object to a numbered PNG and returns its URL relative to the page. An empty result
// means there is no picture and ImageElement leaves it out; failing to draw, encode or store one
// raises an error instead.
std::u16string TdxSpreadSheetHTMLWriter::SaveContainerImage(const TdxSpreadSheetContainer& container, const TdxSpreadSheetRect& bounds) {
  if (!HasFileDestination()) return {};
  const int width = bounds.Width(), height = bounds.Height();
  // Checked before the image is allocated, with the product in 64 bits so that two large sides
  // cannot overflow it.
  if (width <= 0 || height <= 0 || width > limits::kMaxSheetPictureSide || height > limits::kMaxSheetPictureSide ||
      int64_t(width) * height > limits::kMaxSheetPicturePixels) return {};
  // Text needs the fonts of a GUI application; without one only text-less objects are drawn.
  const bool hasText = container.Kind == TdxSpreadSheetContainerKind::TextBox && container.TextBox.Text;
  if (hasText && !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
  // Taken after the checks on size and fonts, so objects turned away there use up no number.
  const std::string name = std::to_string(graphicCount_++) + ".png";
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.fill(Qt::transparent);
  {
    // The block ends the painter before the image is read; a QImage should not be copied while it
    // is still being painted on.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    ktv::sheetpaint::PaintContainer(painter, SpreadSheet(), container, QRect(0, 0, width, height));
  }
  TIEBitmap bitmap;
  TMemoryStream png;
  if (!bitmap.CopyFromQImage(image)) throw EdxSpreadSheetError("Cannot draw picture \"" + name + "\"");
  TRedorIvIO io(&bitmap);
  if (!io.SaveToStreamPNG(png)) throw EdxSpreadSheetError("Cannot write picture \"" + name + "\"");
  // The folder is made only once there is a picture to store. Its error is not examined here, as a
  // missing folder makes the file write below fail and raise.
  std::error_code error;
  std::filesystem::create_directories(targetPathImages_, error);
  const std::string path = targetPathImages_ + name;
  std::string failure;
  if (!ReplaceFileSafely(path, png.Memory(), png.Bytes().size(), 0666, &failure)) throw EdxSpreadSheetError(failure);
  // A space or "#" in the page's name would break the URL: "my page.html" gives
  // "my%20page.images/0.png".
  const QByteArray folder = QUrl::toPercentEncoding(QString::fromStdString(imagesFolderName_));
  return QString::fromUtf8(folder + "/" + QByteArray::fromStdString(name)).toStdU16String();
}

std::u16string TdxSpreadSheetHTMLWriter::ImageElement(const TdxSpreadSheetContainer& container, const TdxSpreadSheetRect& bounds, int left,
                                                      int top) {
  std::u16string source = SaveContainerImage(container, bounds);
  if (source.empty()) return {};
  std::u16string image = u"<img src=\"" + EscapeAttribute(source) + u"\" style=\"position: absolute; left: " + Num(left) +
                         u"px; top: " + Num(top) + u"px\">";
  const auto& link = container.Hyperlink;
  if (link && link->ValueType() != TdxSpreadSheetHyperlinkValueType::hvtReference) return HyperlinkElement(*link, image);
  return image;
}

void TdxSpreadSheetHTMLWriter::WriteFloatContainers() {
  for (const FloatContainer& f : floatContainers_) {
    // Absolute positions count from the page's corner, while the table starts after the body
    // margin of 8px set in WriteHeader; the two numbers must change together.
    std::u16string image = ImageElement(*f.container, f.bounds, f.bounds.Left + 8, f.bounds.Top + 8);
    if (!image.empty()) WriteLine(image);
  }
}

// The content must already be HTML, as it is passed on unescaped; address and tip are escaped
// here.
std::u16string TdxSpreadSheetHTMLWriter::HyperlinkElement(const TdxSpreadSheetHyperlink& link, const std::u16string& content) const {
  if (link.ValueType() == TdxSpreadSheetHyperlinkValueType::hvtReference || !IsSafeLink(link.Value)) return content;
  std::u16string tip = link.ScreenTip.empty() ? link.Value + u" - Click once to follow." : link.ScreenTip;
  return u"<a href=\"" + EscapeAttribute(link.Value) + u"\" target=\"_blank\" title=\"" + EscapeAttribute(tip) + u"\">" + content + u"</a>";
}

// --- cells -----------------------------------------------------------------------------------

const TdxSpreadSheetArea* TdxSpreadSheetHTMLWriter::MergedAreaAt(int row, int column) {
  // Keeps the merged areas that cross the current row in activeMerged_, so a cell is compared with
  // those few and not with the whole list. On a new row the finished areas drop out and those that
  // have started by now come in.
  if (merged_.empty()) return nullptr;
  if (row != activeMergedRow_) {
    // Going back to an earlier row starts the walk over, since areas already dropped may be needed
    // again.
    if (row < activeMergedRow_) mergedNext_ = 0, activeMerged_.clear();
    activeMergedRow_ = row;
    std::erase_if(activeMerged_, [&](const TdxSpreadSheetArea* a) { return a->Bottom < row; });
    for (; mergedNext_ < merged_.size() && merged_[mergedNext_]->Top <= row; ++mergedNext_)
      if (merged_[mergedNext_]->Bottom >= row) activeMerged_.push_back(merged_[mergedNext_]);
  }
  for (const TdxSpreadSheetArea* a : activeMerged_)
    if (column >= a->Left && column <= a->Right) return a;
  return nullptr;
}

// Gives the colspan, which must count written columns only: B to E merged with column C left out
// spans 3.
int TdxSpreadSheetHTMLWriter::WrittenColumns(const TdxSpreadSheetArea& merged) const {
  int count = 0;
  for (int column = std::max(merged.Left, Area().Left); column <= std::min(merged.Right, Area().Right); ++column)
    if (OutputColumn(column) >= 0) ++count;
  return count;
}

int TdxSpreadSheetHTMLWriter::WrittenRows(const TdxSpreadSheetArea& merged) const {
  const auto& rows = TableView()->Rows();
  // Limited to the rows that are written, so the rowspan does not reach beyond the table. Hidden
  // rows are then taken off: rows 3 to 7 with row 5 skipped give 4. Rows without an entry in the
  // sheet count as visible.
  const int top = std::max(merged.Top, Area().Top), bottom = std::min(merged.Bottom, LastWrittenRow());
  int count = std::max(0, bottom - top + 1);
  if (SkipHiddenCells)
    for (auto it = rows.lower_bound(top); it != rows.end() && it->first <= bottom; ++it)
      if (!it->second.Visible) --count;
  return count;
}

bool TdxSpreadSheetHTMLWriter::IsNumericCell(const TdxSpreadSheetCell* cell) const {
  using T = TdxSpreadSheetCellDataType;
  if (!cell) return false;
  switch (cell->DataType()) {
    case T::cdtFloat: case T::cdtInteger: case T::cdtDateTime: case T::cdtCurrency: return true;
    // A formula counts by its result, so one that yields a text is not aligned like a number.
    case T::cdtFormula: return cell->FormulaResult().kind == TdxSpreadSheetValue::Kind::Number;
    default: return false;
  }
}

std::u16string TdxSpreadSheetHTMLWriter::CellText(const TdxSpreadSheetCell* cell, const TdxSpreadSheetHyperlink* link) {
  const TdxSpreadSheet& book = SpreadSheet();
  if (link) {
    // A link shows its own display text first, then the cell's text, and its address when both are
    // missing.
    std::u16string text = !link->DisplayText.empty() ? link->DisplayText : cell && !cell->IsEmpty() ? CellDisplayText(book, *cell) : link->Value;
    return HyperlinkElement(*link, EscapeText(text));
  }
  if (!cell || cell->IsEmpty()) return {};
  const auto* rich = dynamic_cast<const TdxSpreadSheetFormattedSharedString*>(cell->SharedString().get());
  if (rich && !rich->Runs().empty()) {
    const std::u16string& text = rich->Value();
    const auto& runs = rich->Runs();
    // Run positions count from 1, and values outside the text are brought into it. Starts 1 and 6
    // in "Hello world" give the pieces 0 to 5 and 5 to 11; text before the first run is written
    // without a span.
    auto start = [&](size_t i) { return std::clamp<size_t>(size_t(std::max(runs[i].StartIndex, 1) - 1), 0, text.size()); };
    std::u16string out = EscapeText(std::u16string_view(text).substr(0, start(0)));
    for (size_t i = 0; i < runs.size(); ++i) {
      // A run that starts before its predecessor would give a negative length; the maximum turns
      // it into an empty piece, which is skipped.
      const size_t from = start(i), to = i + 1 < runs.size() ? std::max(from, start(i + 1)) : text.size();
      if (from >= to) continue;
      const TdxFontHandle font = runs[i].Font ? runs[i].Font : defaultStyle_->Font;
      out += UseInlineStyles ? u"<span style=\"" + EscapeAttribute(FontDeclarations(*font)) + u"\">" : u"<span class=\"" + RegisterFont(font) + u"\">";
      // Escaping piece by piece makes a space at the edge of a run an &nbsp;, so " world" above
      // keeps its gap.
      out += EscapeText(std::u16string_view(text).substr(from, to - from)) + u"</span>";
    }
    return out;
  }
  return EscapeText(CellDisplayText(book, *cell));
}

void TdxSpreadSheetHTMLWriter::WriteCell(int outputColumn, const TdxSpreadSheetCell* cell) {
  using H = TdxSpreadSheetDataAlignHorz;
  const int row = CurrentRow(), column = CurrentColumn();
  const TdxSpreadSheetArea* merged = MergedAreaAt(row, column);
  // The td of the top left cell already covers this place through its colspan and rowspan; another
  // td would push the rest of the row to the right.
  if (merged && (merged->Top != row || merged->Left != column)) return;
  const TdxCellStyleHandle style = DisplayStyle(row, column);
  std::u16string td = u"<td";
  std::u16string styleText;
  if (UseInlineStyles) styleText = CellStyleDeclarations(*style);
  else td += u" class=\"" + RegisterCellStyle(style) + u"\"";
  int mergedRows = 1;
  if (merged) {
    const int columns = WrittenColumns(*merged);
    mergedRows = WrittenRows(*merged);
    if (columns > 1) td += u" colspan=\"" + Num(columns) + u"\"";
    if (mergedRows > 1) td += u" rowspan=\"" + Num(mergedRows) + u"\"";
  }
  // Written on the td and not in the class, because texts with the same general style share that
  // class and stay on the left.
  if (style->AlignHorz == H::ssahGeneral && IsNumericCell(cell)) styleText += u"text-align: right;";
  if (!styleText.empty()) td += u" style=\"" + EscapeAttribute(styleText) + u"\"";
  td += u">";
  WriteString(td);
  auto link = hyperlinkCells_.find(CellKey(row, column));
  const TdxSpreadSheetHyperlink* hyperlink = link == hyperlinkCells_.end() ? nullptr : link->second;
  const TdxSpreadSheetContainer* container = InscribedContainer(row, column);
  if ((cell && !cell->IsEmpty()) || container || hyperlink) {
    std::u16string declarations;
    if (style->AlignHorzIndent > 0) {
      if (style->AlignHorz == H::ssahLeft || style->AlignHorz == H::ssahDistributed)
        declarations += u"padding-left: " + Num(style->AlignHorzIndent) + u"px; ";
      if (style->AlignHorz == H::ssahRight || style->AlignHorz == H::ssahDistributed)
        declarations += u"padding-right: " + Num(style->AlignHorzIndent) + u"px; ";
    }
    // The picture is positioned absolutely and takes up no room, so an otherwise empty div would
    // collapse and cut it off.
    if (container) declarations += u"min-height: " + Num(currentRowSize_) + u"px; ";
    // Keeps long content from stretching the row. A cell merged over several rows has more room
    // than this one row, so it gets no limit.
    if (mergedRows <= 1) declarations += u"max-height: " + Num(currentRowSize_) + u"px; ";
    std::u16string div = u"<div class=\"cell\"";
    if (!declarations.empty()) div += u" style=\"" + declarations + u"\"";
    WriteString(div + u">");
    std::u16string text = CellText(cell, hyperlink);
    if (!text.empty()) {
      const bool wrap = style->States & csWordWrap;
      if (!wrap) WriteString(u"<nobr>");
      WriteString(text);
      if (!wrap) WriteString(u"</nobr>");
    }
    if (container) {
      const FloatContainer& f = inscribedContainers_.at(CellKey(row, column));
      // These offsets count from the cell's corner, because the surrounding div is positioned
      // relative; floating pictures outside such a div use page coordinates.
      WriteString(ImageElement(*container, f.bounds, container->AnchorPoint1.OffsetX, container->AnchorPoint1.OffsetY));
    }
    WriteString(u"</div>");
  }
  WriteLine(u"</td>");
}

std::unique_ptr<TdxSpreadSheetCustomWriter> TdxSpreadSheetHTMLFormat::CreateWriter(TdxSpreadSheet& book, TStream& stream) const {
  return std::make_unique<TdxSpreadSheetHTMLWriter>(book, stream);
}
