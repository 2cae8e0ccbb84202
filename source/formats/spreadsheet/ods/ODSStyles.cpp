/*
 * Turns the style elements of an OpenDocument spreadsheet into tables keyed by style name, from
 * which a reader then takes cell formats, row and column sizes, print settings and drawing looks.
 * The Read methods fill the tables, the lookup methods return pointers into them, and the ApplyTo
 * methods copy a found style onto a row, column or sheet. A link from one style to another is
 * resolved at the moment the second is read, so order counts: font faces, number styles and
 * parents before the cell styles that name them, page layouts before master pages, master pages
 * before table styles. Fonts, brushes, borders and finished cell styles go through filer_, which
 * hands back the handles stored here. The helpers at the top translate attribute texts, and the
 * last function draws the tile of a hatch.
 */
#include "formats/spreadsheet/ods/ODSStyles.h"

#include "formats/common/Utf8.h"
#include "formats/containers/xml/XmlDocument.h"
#include "formats/spreadsheet/xlsx/XLSXVocabulary.h"

#include <algorithm>
#include <cmath>
#include <optional>

using ktv::TdxXMLNode;
using TdxODSReading::Is;

namespace {

using Border = TdxSpreadSheetCellBorderStyle;

std::u16string Attr(const TdxXMLNode& node, const char* name) { return node.Attributes().GetValueAsString(name); }
bool Has(const TdxXMLNode& node, const char* name) { return node.HasAttribute(name); }
int IntAttr(const TdxXMLNode& node, const char* name, int def = 0) {
  const auto* a = node.Attributes().Find(name);
  return a ? ktv::dxStrToIntDef(a->ValueAsString(), def) : def;
}
// The whole number at the start of a text ("10.5pt" gives 10).
int LeadingInteger(std::u16string_view s) {
  // Text that does not start with a digit, a minus sign included, gives 0. The cap at 1000000
  // keeps the next step within int: at most 1000000 * 10 + 9 is computed before min cuts it back.
  int v = 0;
  for (char16_t c : s) {
    if (c < '0' || c > '9') break;
    v = std::min(v * 10 + (c - '0'), 1000000);
  }
  return v;
}

// A missing or malformed colour gives clDefault and "transparent" gives clNone, so callers can
// tell "not stated" from "no fill". Only the form "#" plus six hex digits is read; a single bad
// digit rejects the whole text.
TColor StringToColor(const TdxXMLNode& node, const char* name) {
  if (!Has(node, name)) return clDefault;
  std::u16string v = Attr(node, name);
  if (v == u"transparent") return clNone;
  if (v.size() == 7 && v[0] == '#') {
    uint32_t rgb = 0;
    for (size_t i = 1; i < 7; ++i) {
      char16_t c = v[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return clDefault;
      rgb = rgb * 16 + uint32_t(d);
    }
    // TColor holds red in the lowest byte, so the outer bytes change places: "#FF8000" is read as
    // 0xFF8000 and returned as 0x0080FF.
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
  }
  return clDefault;
}

std::vector<std::u16string> Words(std::u16string_view s) {
  std::vector<std::u16string> words;
  std::u16string w;
  for (char16_t c : s) {
    if (c == ' ') {
      // Runs of blanks yield no empty words, which lets ReadBorder count words to tell which parts
      // of a border are present. The clear is needed because a moved-from string has no specified
      // content.
      if (!w.empty()) words.push_back(std::move(w)), w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(std::move(w));
  return words;
}

// Reads a border as width, style and colour in that order: "0.75pt solid #FF0000" becomes a thin
// red line. A single word such as "none" is taken as the style. Measured widths do not influence
// the result; only the words "thick" and "medium" do, and "thick" decides the style alone.
TdxSpreadSheetBorder ReadBorder(std::u16string_view value) {
  std::vector<std::u16string> w = Words(value);
  std::u16string width = w.size() >= 2 ? w[0] : u"";
  std::u16string style = w.size() >= 2 ? w[1] : (w.empty() ? u"" : w[0]);
  TdxSpreadSheetBorder b;
  if (width == u"thick") {
    b.Style = Border::sscbsThick;
  } else if (width == u"medium") {
    b.Style = style == u"dotted" ? Border::sscbsMediumDashDotDot : style == u"dashed" ? Border::sscbsMediumDashed : Border::sscbsMedium;
  } else {
    b.Style = style == u"none"     ? Border::sscbsNone
              : style == u"solid"  ? Border::sscbsThin
              : style == u"dotted" ? Border::sscbsDotted
              : style == u"dashed" ? Border::sscbsDashed
              : style == u"double" ? Border::sscbsDouble
              // LibreOffice's own line styles: its import of hair lines and
              // dash-dot forms, and a double line of thin strokes
              : style == u"fine-dashed"  ? Border::sscbsHair
              : style == u"double-thin"  ? Border::sscbsDouble
              : style == u"dash-dot"     ? Border::sscbsDashDot
              : style == u"dash-dot-dot" ? Border::sscbsDashDotDot
                                         : Border::sscbsDefault;
  }
  if (w.size() >= 3) {
    // StringToColor takes its text from a node's attribute, so the third word is put on a
    // temporary node to reuse the same parsing. With fewer than three words the border keeps the
    // colour it was constructed with.
    TdxXMLNode scratch;
    scratch.SetAttribute("c", w[2]);
    b.Color = StringToColor(scratch, "c");
  }
  return b;
}

// Text that matches nothing, an absent attribute's included, means general alignment, where the
// cell's content decides the side.
TdxSpreadSheetDataAlignHorz StringToAlignHorz(std::u16string_view s) {
  using H = TdxSpreadSheetDataAlignHorz;
  if (s == u"start" || s == u"left") return H::ssahLeft;
  if (s == u"center") return H::ssahCenter;
  if (s == u"end" || s == u"right") return H::ssahRight;
  if (s == u"justify") return H::ssahJustify;
  return H::ssahGeneral;
}

// Bottom is the fallback for every text other than "top" and "middle".
TdxSpreadSheetDataAlignVert StringToAlignVert(std::u16string_view s) {
  using V = TdxSpreadSheetDataAlignVert;
  if (s == u"top") return V::ssavTop;
  if (s == u"middle") return V::ssavCenter;
  return V::ssavBottom;
}

// Numeric weights count as bold from 700 upwards: "700" is bold, "600" is not.
bool IsBoldFontStyle(std::u16string_view s) {
  if (s == u"bold" || s == u"bolder") return true;
  return !s.empty() && s[0] >= '0' && s[0] <= '9' && LeadingInteger(s) > 699;
}

// Text of a number style's literal: quoted unless it is only punctuation.
std::u16string LiteralText(const std::u16string& text) {
  // Letters, digits and the listed signs could act as format codes or placeholders, so one of them
  // is enough to quote the whole text: " kg" becomes "\" kg\"" while "-" or "/" stays bare.
  // Characters above 0x7F, such as a euro sign, are quoted too.
  bool plain = true;
  for (char16_t c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '"' || c == '#' || c == '?' ||
        c == '@' || c == '*' || c == '_' || c == '\\' || c == '[' || c == ';' || c > 0x7F)
      plain = false;
  }
  if (plain) return text;
  std::u16string out = u"\"";
  for (char16_t c : text) {
    // A quote cannot stand inside a quoted run, so the run is closed, the quote is written with a
    // backslash, and a new run is opened.
    if (c == '"') out += u"\"\\\"\"";
    else out += c;
  }
  return out + u"\"";
}

std::u16string NumberText(int v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// Paragraph text of a header or footer region.
std::u16string ParagraphsText(const TdxXMLNode* first) {
  if (!first) return {};
  TdxODSReading::TdxODSRichText text(nullptr);
  text.Process(*first, nullptr);
  return text.Text;
}

// A part with "style:display" false leaves the target untouched. As soon as one region exists all
// three sections are written, the missing ones as empty text. Without regions the text goes to the
// centre section, provided the very first child is a paragraph.
void ReadHeaderFooter(const TdxXMLNode* node, TdxSpreadSheetTableViewOptionsPrintHeaderFooterText& target) {
  if (!node || !node->Attributes().GetValueAsBoolean("style:display", true)) return;
  TdxXMLNode* left = node->FindChild("style:region-left");
  TdxXMLNode* center = node->FindChild("style:region-center");
  TdxXMLNode* right = node->FindChild("style:region-right");
  if (left || center || right) {
    target.LeftSection = left ? ParagraphsText(left->FindChild("text:p")) : u"";
    target.CenterSection = center ? ParagraphsText(center->FindChild("text:p")) : u"";
    target.RightSection = right ? ParagraphsText(right->FindChild("text:p")) : u"";
  } else if (node->First() && Is(*node->First(), "text:p")) {
    target.CenterSection = ParagraphsText(node->First());
  }
}

// An angle of a drawing style in degrees: a bare number is tenths of a degree.
double AngleDegrees(std::u16string_view text) {
  // The leading number is cut off and the rest is compared as the unit: "450" gives 45, "45deg"
  // gives 45 and "50grad" gives 45. Any rest that is not a known unit is treated like a bare
  // number, and a number that does not parse gives 0.
  double value = 0;
  size_t end = 0;
  while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '-' || text[end] == '.')) ++end;
  if (!dxXLSXTryStringToFloat(text.substr(0, end), value)) return 0;
  const std::u16string_view unit = text.substr(end);
  if (unit == u"deg") return value;
  if (unit == u"rad") return value * 180 / 3.14159265358979323846;
  if (unit == u"grad") return value * 0.9;
  return value / 10;
}

// The direction of an angle: its nearest multiple of 45 degrees, halves to even.
int Octant(double degrees) {
  // The inner fmod keeps the sign of its argument, so 360 is added and the remainder taken again
  // to reach 0 up to 360: -45 becomes 315, octant 7. The final % 8 is for angles close to a full
  // turn: 350 / 45 rounds to 8, which is direction 0 again.
  degrees = std::fmod(std::fmod(degrees, 360) + 360, 360);
  return int(std::nearbyint(degrees / 45)) % 8;
}

TdxODSReading::TdxODSGradientStyle ReadGradient(const TdxXMLNode& node) {
  TdxODSReading::TdxODSGradientStyle g;
  auto color = [&node](const char* name, const char* intensity) {
    TColor c = StringToColor(node, name);
    // The channel arithmetic below needs a real colour, so the special values clDefault and clNone
    // are replaced by black first.
    if (c == clDefault || c == clNone) c = 0;
    // Intensity darkens each channel separately with the fraction dropped: at 50% a channel of 255
    // becomes 255 * 50 / 100 = 127. A missing intensity counts as 100 and leaves the colour as it
    // is.
    const int percent = Has(node, intensity) ? LeadingInteger(Attr(node, intensity)) : 100;
    if (percent < 100)
      c = TColor(((c & 0xFF) * unsigned(percent) / 100) | (((c >> 8) & 0xFF) * unsigned(percent) / 100) << 8 |
                 (((c >> 16) & 0xFF) * unsigned(percent) / 100) << 16);
    return c;
  };
  g.Color1 = color("draw:start-color", "draw:start-intensity");
  g.Color2 = color("draw:end-color", "draw:end-intensity");
  static const TdxSpreadSheetGradientMode kModes[] = {
      TdxSpreadSheetGradientMode::Horizontal, TdxSpreadSheetGradientMode::ForwardDiagonal, TdxSpreadSheetGradientMode::Vertical,
      TdxSpreadSheetGradientMode::BackwardDiagonal};
  // Turning by -90 lines the angle up with the table, and % 4 gives directions half a turn apart
  // the same mode. "900" is 90 degrees, becomes 0 and picks Horizontal; "0" becomes -90, octant 6,
  // entry 2, Vertical; "450" becomes -45, octant 7, entry 3, BackwardDiagonal.
  g.Mode = kModes[Octant(AngleDegrees(Attr(node, "draw:angle")) - 90) % 4];
  return g;
}

// Reduces a hatch of any angle and spacing to one of the fixed tiles that dxODSHatchBrush can
// draw. A triple hatch ignores its rotation, a double one is a grid at multiples of 90 degrees and
// diagonal otherwise, and a single one is rounded to the nearest 45 degrees.
TdxODSReading::TdxODSHatchStyle ReadHatch(const TdxXMLNode& node) {
  using P = TdxODSReading::TdxODSHatchStyle::Pattern;
  TdxODSReading::TdxODSHatchStyle h;
  h.Color = StringToColor(node, "draw:color");
  if (h.Color == clDefault || h.Color == clNone) h.Color = 0;
  const std::u16string style = Attr(node, "draw:style");
  const double rotation = AngleDegrees(Attr(node, "draw:rotation"));
  if (style == u"triple") {
    h.Tile = P::Triple;
  } else if (style == u"double") {
    h.Tile = std::fmod(rotation, 90) == 0 ? P::Cell : P::Diagonal;
  } else {
    // A line looks the same after half a turn, so eight directions fold into four: 225 degrees is
    // octant 5 and takes case 1 like 45 degrees. Only this 45 degree case looks at the spacing,
    // with up to 10 pixels using the narrow tile.
    switch (Octant(rotation) % 4) {
      case 0: h.Tile = P::Single0; break;
      case 2: h.Tile = P::Single90; break;
      case 1: h.Tile = TdxValueUnitsHelper::ValueToPixels(Attr(node, "draw:distance")) <= 10 ? P::Single45 : P::Single45Wide; break;
      default: h.Tile = P::Single135; break;
    }
  }
  return h;
}

// Collects the look of a drawing object. Gradients, hatches, images and dashes are kept as names
// only, so they can be defined after this style and are looked up when the object is built.
TdxODSReading::TdxODSGraphicStyle ReadGraphicStyle(const TdxXMLNode& p) {
  using G = TdxODSReading::TdxODSGraphicStyle;
  using namespace TdxValueUnitsHelper;
  G g;
  std::u16string fill = Attr(p, "draw:fill");
  // An absent or unknown fill counts as solid, so the fill colour is read in that case too and is
  // clDefault if it is not stated.
  g.FillMode = fill == u"gradient" ? G::Fill::Gradient : fill == u"bitmap" ? G::Fill::Texture : fill == u"none" ? G::Fill::Clear
               : fill == u"hatch" ? G::Fill::Hatch : G::Fill::Solid;
  if (g.FillMode == G::Fill::Solid) g.FillColor = StringToColor(p, "draw:fill-color");
  if (g.FillMode == G::Fill::Texture) g.FillImage = Attr(p, "draw:fill-image-name");
  if (g.FillMode == G::Fill::Gradient) g.FillGradient = Attr(p, "draw:fill-gradient-name");
  if (g.FillMode == G::Fill::Hatch) {
    g.FillHatch = Attr(p, "draw:fill-hatch-name");
    // For a hatch the fill colour is the ground between the lines. It applies only if the style
    // asks for a solid ground; clNone leaves it open.
    g.FillColor = Attr(p, "draw:fill-hatch-solid") == u"true" ? StringToColor(p, "draw:fill-color") : clNone;
  }
  std::u16string stroke = Attr(p, "draw:stroke");
  // Only an explicit "none" removes the outline; a style without the attribute keeps it.
  g.Stroke = stroke != u"none";
  if (g.Stroke) {
    // Very thin or missing widths are raised to one pixel so that the outline stays visible.
    g.StrokeWidth = std::max(1.0, ValueToPixelsF(Attr(p, "svg:stroke-width")));
    if (Has(p, "svg:stroke-color")) {
      TColor c = StringToColor(p, "svg:stroke-color");
      int opacity = Has(p, "svg:stroke-opacity") ? LeadingInteger(Attr(p, "svg:stroke-opacity")) : 100;
      uint32_t alpha = uint32_t(std::lround(std::clamp(opacity, 0, 100) * 255 / 100.0));
      // StrokeColor has alpha on top and red above blue, the reverse of TColor, so red and blue
      // change places here. Opacity is scaled from percent to a byte: 50 gives 127.5, rounded to
      // 128.
      g.StrokeColor = (alpha << 24) | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    }
    if (stroke == u"dash") {
      g.StrokeStyle = TdxSpreadSheetPenStyle::Dash;
      g.StrokeDash = Attr(p, "draw:stroke-dash");
    }
  }
  std::u16string protect = Attr(p, "style:protect");
  // The attribute may list several words, such as "position size", so each flag looks for its own
  // word within the text.
  g.ProtectSize = protect.find(u"size") != std::u16string::npos;
  g.ProtectPosition = protect.find(u"position") != std::u16string::npos;
  g.AutoSize = p.Attributes().GetValueAsBoolean("draw:auto-grow-height", false);
  std::u16string h = Attr(p, "draw:textarea-horizontal-align");
  g.TextAreaHorzAlign = h == u"center" ? TAlignment::taCenter : h == u"right" ? TAlignment::taRightJustify : TAlignment::taLeftJustify;
  std::u16string v = Attr(p, "draw:textarea-vertical-align");
  g.TextAreaVertAlign = v == u"bottom" ? TVerticalAlignment::taAlignBottom
                        : v == u"middle" ? TVerticalAlignment::taVerticalCenter : TVerticalAlignment::taAlignTop;
  g.PaddingLeft = ValueToPixels(Attr(p, "fo:padding-left"));
  g.PaddingTop = ValueToPixels(Attr(p, "fo:padding-top"));
  g.PaddingRight = ValueToPixels(Attr(p, "fo:padding-right"));
  g.PaddingBottom = ValueToPixels(Attr(p, "fo:padding-bottom"));
  g.WordWrap = Attr(p, "fo:wrap-option") == u"wrap";
  return g;
}

}  // namespace

namespace TdxODSReading {

// Automatic size wins over a stated size: -1 marks the size as not set. Without it only a positive
// size is written, so a style that has no usable size leaves the item as it was.
void TdxODSTableItemStyle::ApplyTo(TdxSpreadSheetTableItem& item) const {
  if (AutoSize) {
    item.Size = -1;
    item.CustomSize = false;
  } else if (Size > 0) {
    item.Size = Size;
    item.CustomSize = true;
  }
}

// Writes only what the layout states, so settings already in print survive where the document is
// silent. The first page number is the exception and is written each time.
void TdxODSPageLayout::ApplyTo(TdxSpreadSheetTableViewOptionsPrint& print) const {
  using B = TdxDefaultBoolean;
  if (PageOrder != TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder::opppDefault) print.Printing.PageOrder = PageOrder;
  if (CenterHorz != B::bDefault) print.Printing.HorizontalCentered = CenterHorz == B::bTrue;
  if (CenterVert != B::bDefault) print.Printing.VerticalCentered = CenterVert == B::bTrue;
  print.Page.FirstPageNumber = FirstPageNumber;
  if (Orientation != TdxSpreadSheetTableViewOptionsPrintPageOrientation::oppoDefault) print.Page.Orientation = Orientation;
  auto& m = print.Page.Margins;
  if (HasMargins) {
    m.Left = Margins.Left, m.Right = Margins.Right, m.Top = Margins.Top, m.Bottom = Margins.Bottom;
    m.Assigned = true;
  }
  if (HasHeaderMargin) m.Header = Margins.Header, m.Assigned = true;
  if (HasFooterMargin) m.Footer = Margins.Footer, m.Assigned = true;
  if (PageWidth > 0 && PageHeight > 0) {
    print.Page.Paper.Assigned = true;
    // The layout holds the page size in inches and the paper size is in millimetres: 8.5 becomes
    // 215.9. Both sides must be positive before the custom paper is used.
    print.Page.Paper.CustomWidth = PageWidth * 25.4;
    print.Page.Paper.CustomHeight = PageHeight * 25.4;
  }
  if (Scale > 0) print.Page.Scale = Scale;
  if (GridLines != B::bDefault) print.Source.GridLines = GridLines == B::bTrue;
  if (Headers != B::bDefault) print.Source.Headers = Headers == B::bTrue;
}

// Headers and footers are replaced as a whole, while the layout, if the page found one, is merged
// by its own ApplyTo.
void TdxODSMasterPage::ApplyTo(TdxSpreadSheetTableViewOptionsPrint& print) const {
  print.HeaderFooter = HeaderFooter;
  if (PageLayout) PageLayout->ApplyTo(print);
}

void TdxODSTableStyle::ApplyTo(TdxSpreadSheetTableView& sheet) const {
  if (PageStyle) PageStyle->ApplyTo(sheet.OptionsPrint);
  sheet.SetVisible(Visible);
}

void TdxSpreadSheetODSStyleTables::ReadFontFaces(TdxXMLNode& root) {
  TdxXMLNode* decls = root.FindChild("office:font-face-decls");
  if (!decls) return;
  for (TdxXMLNode* face = decls->First(); face; face = face->Next()) {
    if (!Is(*face, "style:font-face")) continue;
    std::u16string family = Attr(*face, "svg:font-family");
    // A family name may carry its own quotes, as in "'Times New Roman'"; they are removed only
    // when the same quote mark stands at both ends.
    if (family.size() >= 2 && (family[0] == '\'' || family[0] == '"') && family.back() == family[0])
      family = family.substr(1, family.size() - 2);
    if (!family.empty()) fontFaces_[Attr(*face, "style:name")] = family;
  }
}

// The pen style of a "draw:stroke-dash": its two dot runs, the longer first;
// a short second run makes dash-dot patterns, a short first one dots.
static TdxSpreadSheetPenStyle DashPenStyle(const TdxXMLNode& node) {
  int d1 = std::max(0, IntAttr(node, "draw:dots1")), d2 = std::max(0, IntAttr(node, "draw:dots2"));
  double l1 = TdxValueUnitsHelper::ValueToPixelsF(Attr(node, "draw:dots1-length"));
  double l2 = TdxValueUnitsHelper::ValueToPixelsF(Attr(node, "draw:dots2-length"));
  // A run that has dots but no usable length still counts as one pixel long. Otherwise a second
  // run of plain dots would have length 0 and be taken for absent.
  if (d1 > 0) l1 = std::max(1.0, l1);
  if (d2 > 0) l2 = std::max(1.0, l2);
  // After the swap l1 is the longer run. With one dot of 1 pixel and one dash of 8 pixels, l1 is
  // 8, l2 is 1 and d2 is 1, giving DashDot; two such dots give DashDotDot. Swapping the counts
  // together with the lengths keeps d2 the count of the short run.
  if (l2 > 0 && l1 < l2) {
    std::swap(d1, d2);
    std::swap(l1, l2);
  }
  if (l2 != 0 && l2 < 5) return d2 < 2 ? TdxSpreadSheetPenStyle::DashDot : TdxSpreadSheetPenStyle::DashDotDot;
  return l1 < 5 ? TdxSpreadSheetPenStyle::Dot : TdxSpreadSheetPenStyle::Dash;
}

void TdxSpreadSheetODSStyleTables::ReadStyles(TdxXMLNode& node) {
  // Children are handled in document order, and ReadStyle and ReadNumberStyle look up other styles
  // at once. A style therefore sees only those defined above it or read by an earlier call.
  for (TdxXMLNode* child = node.First(); child; child = child->Next()) {
    if (Is(*child, "draw:stroke-dash"))
      dashStyles_[Attr(*child, "draw:name")] = DashPenStyle(*child);
    else if (Is(*child, "draw:fill-image"))
      fillImages_[Attr(*child, "draw:name")] = Attr(*child, "xlink:href");
    else if (Is(*child, "draw:gradient"))
      gradients_[Attr(*child, "draw:name")] = ReadGradient(*child);
    else if (Is(*child, "draw:hatch"))
      hatches_[Attr(*child, "draw:name")] = ReadHatch(*child);
    else if (Is(*child, "style:style"))
      ReadStyle(*child);
    else if (child->Name().starts_with("number:"))
      ReadNumberStyle(*child);
    else if (Is(*child, "style:page-layout"))
      ReadPageLayout(*child);
  }
}

void TdxSpreadSheetODSStyleTables::ReadMasterStyles(TdxXMLNode& node) {
  for (TdxXMLNode* child = node.First(); child; child = child->Next()) {
    if (!Is(*child, "style:master-page")) continue;
    TdxODSMasterPage page;
    page.DisplayName = Attr(*child, "style:display-name");
    // The page keeps a pointer into pageLayouts_, so the layout must have been read already and
    // has to stay in that table as long as the page is used. An unknown name leaves the page
    // without a layout.
    auto layout = pageLayouts_.find(Attr(*child, "style:page-layout-name"));
    if (layout != pageLayouts_.end()) page.PageLayout = &layout->second;
    auto& hf = page.HeaderFooter;
    if (TdxXMLNode* footerLeft = child->FindChild("style:footer-left")) {
      ReadHeaderFooter(child->FindChild("style:footer"), hf.EvenPagesFooter);
      ReadHeaderFooter(footerLeft, hf.CommonFooter);
    } else {
      ReadHeaderFooter(child->FindChild("style:footer"), hf.CommonFooter);
    }
    if (TdxXMLNode* headerLeft = child->FindChild("style:header-left")) {
      ReadHeaderFooter(headerLeft, hf.CommonHeader);
      ReadHeaderFooter(child->FindChild("style:header"), hf.EvenPagesHeader);
    } else {
      ReadHeaderFooter(child->FindChild("style:header"), hf.CommonHeader);
    }
    std::u16string name = Attr(*child, "style:name");
    masterPages_[name] = page;
  }
}

void TdxSpreadSheetODSStyleTables::ReadPageLayout(TdxXMLNode& node) {
  TdxODSPageLayout layout;
  using namespace TdxValueUnitsHelper;
  if (TdxXMLNode* h = node.FindChild("style:header-style"))
    if (TdxXMLNode* p = h->FindChild("style:header-footer-properties"); p && Has(*p, "fo:min-height"))
      layout.Margins.Header = ValueToInchesF(Attr(*p, "fo:min-height")), layout.HasHeaderMargin = true;
  if (TdxXMLNode* f = node.FindChild("style:footer-style"))
    if (TdxXMLNode* p = f->FindChild("style:header-footer-properties"); p && Has(*p, "fo:min-height"))
      layout.Margins.Footer = ValueToInchesF(Attr(*p, "fo:min-height")), layout.HasFooterMargin = true;
  if (TdxXMLNode* p = node.FindChild("style:page-layout-properties")) {
    // One stated side is enough to mark the margins as set, and ApplyTo then overwrites all four
    // sides together.
    if (Has(*p, "fo:margin-left") || Has(*p, "fo:margin-right") || Has(*p, "fo:margin-bottom") || Has(*p, "fo:margin-top")) {
      layout.HasMargins = true;
      layout.Margins.Left = ValueToInchesF(Attr(*p, "fo:margin-left"));
      layout.Margins.Bottom = ValueToInchesF(Attr(*p, "fo:margin-bottom"));
      layout.Margins.Right = ValueToInchesF(Attr(*p, "fo:margin-right"));
      layout.Margins.Top = ValueToInchesF(Attr(*p, "fo:margin-top"));
    }
    // Once the attribute exists, a word that is not listed means "do not print", so both settings
    // become true or false. Without the attribute they stay as the layout starts and ApplyTo
    // leaves the sheet's own values alone.
    if (Has(*p, "style:print")) {
      auto words = Words(Attr(*p, "style:print"));
      auto has = [&](std::u16string_view w) { return std::find(words.begin(), words.end(), w) != words.end(); };
      layout.Headers = has(u"headers") ? TdxDefaultBoolean::bTrue : TdxDefaultBoolean::bFalse;
      layout.GridLines = has(u"grid") ? TdxDefaultBoolean::bTrue : TdxDefaultBoolean::bFalse;
    }
    layout.FirstPageNumber = IntAttr(*p, "style:first-page-number", 0);
    layout.PageWidth = ValueToInchesF(Attr(*p, "fo:page-width"));
    layout.PageHeight = ValueToInchesF(Attr(*p, "fo:page-height"));
    // The scale is a percentage text, so "75%" gives 75; a text without leading digits gives 0,
    // which ApplyTo ignores.
    if (Has(*p, "style:scale-to")) layout.Scale = LeadingInteger(Attr(*p, "style:scale-to"));
    if (Has(*p, "style:print-orientation"))
      layout.Orientation = SameTextIgnoringCase(Attr(*p, "style:print-orientation"), u"landscape")
                               ? TdxSpreadSheetTableViewOptionsPrintPageOrientation::oppoLandscape
                               : TdxSpreadSheetTableViewOptionsPrintPageOrientation::oppoPortrait;
    if (Has(*p, "style:print-page-order"))
      layout.PageOrder = SameTextIgnoringCase(Attr(*p, "style:print-page-order"), u"ltr")
                             ? TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder::opppOverThenDown
                             : TdxSpreadSheetTableViewOptionsPrintPrintingPageOrder::opppDownThenOver;
    if (Has(*p, "style:table-centering")) {
      std::u16string c = Attr(*p, "style:table-centering");
      layout.CenterHorz = c == u"horizontal" || c == u"both" ? TdxDefaultBoolean::bTrue : TdxDefaultBoolean::bFalse;
      layout.CenterVert = c == u"vertical" || c == u"both" ? TdxDefaultBoolean::bTrue : TdxDefaultBoolean::bFalse;
    }
  }
  std::u16string name = Attr(node, "style:name");
  pageLayouts_[name] = layout;
}

TdxFontHandle TdxSpreadSheetODSStyleTables::ReadFont(TdxXMLNode& p, const TdxFontHandle& base) {
  // The parent's font, with what the properties change.
  TdxSpreadSheetFontHandle font = base ? *base : TdxSpreadSheetFontHandle{};
  if (Has(p, "fo:color")) font.Color = StringToColor(p, "fo:color");
  if (Has(p, "fo:font-size")) {
    // Sizes are whole numbers here, so "10.5pt" becomes 10. A text that gives no positive size
    // falls back to 8.
    int size = LeadingInteger(Attr(p, "fo:font-size"));
    font.Size = size > 0 ? size : 8;
  }
  // A family stated directly wins over a reference to a font face. A reference that ReadFontFaces
  // did not record is used as the family name itself.
  if (Has(p, "fo:font-family")) {
    font.Name = Attr(p, "fo:font-family");
  } else if (Has(p, "style:font-name")) {
    auto face = fontFaces_.find(Attr(p, "style:font-name"));
    font.Name = face != fontFaces_.end() ? face->second : Attr(p, "style:font-name");
  }
  if (Has(p, "style:font-pitch")) {
    std::u16string pitch = Attr(p, "style:font-pitch");
    font.Pitch = pitch == u"variable" ? TFontPitch::fpVariable : pitch == u"fixed" ? TFontPitch::fpFixed : TFontPitch::fpDefault;
  }
  // A property that is present sets or clears its bit, so "normal" can undo an italic from the
  // parent; a property that is absent keeps the inherited bit.
  auto flag = [&](uint8_t bit, bool on) { font.Style = on ? (font.Style | bit) : (font.Style & ~bit); };
  if (Has(p, "fo:font-style")) flag(fsItalic, Attr(p, "fo:font-style") == u"italic");
  if (Has(p, "style:text-underline-style")) flag(fsUnderline, Attr(p, "style:text-underline-style") != u"none");
  if (Has(p, "style:text-line-through-style")) flag(fsStrikeOut, Attr(p, "style:text-line-through-style") != u"none");
  if (Has(p, "fo:font-weight")) flag(fsBold, IsBoldFontStyle(Attr(p, "fo:font-weight")));
  return filer_.AddFont(font);
}

// Stores one style element in each table whose properties it carries; a single element can fill
// several. Most of the work is for cell styles, which start as a copy of the parent or of the
// default style and are then changed by the properties present.
void TdxSpreadSheetODSStyleTables::ReadStyle(TdxXMLNode& node) {
  using namespace TdxValueUnitsHelper;
  const std::u16string name = Attr(node, "style:name");
  if (TdxXMLNode* p = node.FindChild("style:table-column-properties")) {
    TdxODSTableItemStyle s;
    s.Size = ValueToPixels(Attr(*p, "style:column-width"));
    columnStyles_[name] = s;
  }
  if (TdxXMLNode* p = node.FindChild("style:table-row-properties")) {
    TdxODSTableItemStyle s;
    // Both values are kept because ApplyTo decides between them: with the optimal height switched
    // on, the stated height is not used.
    s.AutoSize = p->Attributes().GetValueAsBoolean("style:use-optimal-row-height", false);
    s.Size = ValueToPixels(Attr(*p, "style:row-height"));
    rowStyles_[name] = s;
  }
  if (TdxXMLNode* p = node.FindChild("style:table-properties")) {
    TdxODSTableStyle s;
    // Resolved now and kept as a pointer into masterPages_, so ReadMasterStyles has to run before
    // the table styles are read. If the page is not found, the sheet keeps its own print settings.
    auto page = masterPages_.find(Attr(node, "style:master-page-name"));
    if (page != masterPages_.end()) s.PageStyle = &page->second;
    s.Visible = p->Attributes().GetValueAsBoolean("table:display", true);
    tableStyles_[name] = s;
  }

  if (TdxXMLNode* p = node.FindChild("style:graphic-properties")) graphicStyles_[name] = ReadGraphicStyle(*p);

  // Stays empty until something concerns cells, so that a pure column, row or table style does not
  // register a cell style. The handle lambda fills it from the default style on first use.
  std::optional<TdxSpreadSheetCellStyleHandle> style;
  auto handle = [&]() -> TdxSpreadSheetCellStyleHandle& {
    if (!style) style = *filer_.SpreadSheet().CellStyles().DefaultStyle();
    return *style;
  };
  // Copies the parent's values, so the changes below do not touch the parent. This has to come
  // before the first call of handle, which would otherwise start from the default style.
  if (const TdxCellStyleHandle* parent = CellStyle(Attr(node, "style:parent-style-name"))) style = **parent;
  if (const std::u16string* code = DataFormat(Attr(node, "style:data-style-name")))
    handle().DataFormat = filer_.AddNumberFormat(*code, -1);
  if (TdxXMLNode* p = node.FindChild("style:table-cell-properties")) {
    auto& h = handle();
    if (Has(*p, "fo:background-color")) {
      // "transparent" clears a fill the parent gives
      TColor background = StringToColor(*p, "fo:background-color");
      TdxSpreadSheetBrushHandle brush;
      if (background != clNone) brush.BackgroundColor = background;
      h.Brush = filer_.AddBrush(brush);
    }
    // Borders and the state flags start afresh whenever cell properties are present, so nothing
    // from the parent remains in them. Vertical alignment, fill and rotation change only if they
    // are stated.
    TdxSpreadSheetBordersHandle borders;
    if (Has(*p, "fo:border")) {
      TdxSpreadSheetBorder all = ReadBorder(Attr(*p, "fo:border"));
      for (auto& b : borders.Borders) b = all;
    }
    // The order left, top, right, bottom must match the indexes of Borders. The sides come after
    // "fo:border" so that a single side can override the border given for all.
    const char* sides[4] = {"fo:border-left", "fo:border-top", "fo:border-right", "fo:border-bottom"};
    for (int i = 0; i < 4; ++i)
      if (Has(*p, sides[i])) borders.Borders[i] = ReadBorder(Attr(*p, sides[i]));
    h.Borders = filer_.AddBorders(borders);
    h.States = 0;
    if (Has(*p, "style:vertical-align")) h.AlignVert = StringToAlignVert(Attr(*p, "style:vertical-align"));
    if (p->Attributes().GetValueAsBoolean("style:shrink-to-fit", false)) h.States |= csShrinkToFit;
    if (Attr(*p, "fo:wrap-option") == u"wrap") h.States |= csWordWrap;
    std::u16string protect = Attr(*p, "style:cell-protect");
    // Any other value, an absent one included, leaves the cell unlocked because the flags were
    // cleared above.
    if (protect == u"hidden-and-protected") h.States |= csLocked | csHidden;
    else if (protect == u"protected") h.States |= csLocked;
    if (Has(*p, "style:rotation-angle")) h.Rotation = LeadingInteger(Attr(*p, "style:rotation-angle")) % 360;
  }
  if (TdxXMLNode* p = node.FindChild("style:text-properties")) {
    auto& h = handle();
    // Passing the current font as the base lets the text properties change only what they state,
    // on top of the parent's or the default font.
    h.Font = ReadFont(*p, h.Font);
  }
  if (TdxXMLNode* p = node.FindChild("style:paragraph-properties")) {
    auto& h = handle();
    h.AlignHorz = StringToAlignHorz(Attr(*p, "fo:text-align"));
    h.AlignHorzIndent = ValueToPixels(Attr(*p, "fo:margin-left"));
  }
  // Nothing above concerned cells, so the element has already been stored in full and must not
  // appear among the cell styles.
  if (!style) return;
  TdxCellStyleHandle shared = filer_.AddCellStyle(*style);
  std::u16string display = Attr(node, "style:display-name");
  const std::u16string family = Attr(node, "style:family");
  // names are unique within a style family
  std::u16string key = family == u"text" || family == u"paragraph" ? family + u":" + name : name;
  cellStyles_[key] = shared;
  // Only styles stored under their plain name get a display name. That entry leads to the name,
  // not to the style, so CellStyle needs a second lookup.
  if (!display.empty() && key == name) displayNames_[display] = name;
}

// Tries the plain name first, then the display name, then the text style of that name, so a cell
// style wins over a text style called the same. Paragraph styles are found only if the caller
// passes the name with its "paragraph:" prefix. Null means an empty or unknown name.
const TdxCellStyleHandle* TdxSpreadSheetODSStyleTables::CellStyle(const std::u16string& name) const {
  if (name.empty()) return nullptr;
  auto it = cellStyles_.find(name);
  if (it == cellStyles_.end()) {
    auto d = displayNames_.find(name);
    if (d != displayNames_.end()) it = cellStyles_.find(d->second);
  }
  if (it == cellStyles_.end()) it = cellStyles_.find(u"text:" + name);
  return it == cellStyles_.end() ? nullptr : &it->second;
}

namespace {
// Shared by the accessors below. Find is used rather than the index operator because that would
// add an empty entry for an unknown name and is not allowed on a const map. The returned pointer
// leads into the map, with null for a missing name.
template <class Map>
const typename Map::mapped_type* Lookup(const Map& map, const std::u16string& name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}
}  // namespace

const TdxSpreadSheetPenStyle* TdxSpreadSheetODSStyleTables::DashStyle(const std::u16string& name) const {
  return Lookup(dashStyles_, name);
}
const TdxODSGradientStyle* TdxSpreadSheetODSStyleTables::Gradient(const std::u16string& name) const {
  return Lookup(gradients_, name);
}
const TdxODSHatchStyle* TdxSpreadSheetODSStyleTables::Hatch(const std::u16string& name) const {
  return Lookup(hatches_, name);
}
const std::u16string* TdxSpreadSheetODSStyleTables::FillImage(const std::u16string& name) const {
  return Lookup(fillImages_, name);
}
const TdxODSGraphicStyle* TdxSpreadSheetODSStyleTables::GraphicStyle(const std::u16string& name) const {
  return Lookup(graphicStyles_, name);
}
const TdxODSTableItemStyle* TdxSpreadSheetODSStyleTables::ColumnStyle(const std::u16string& name) const {
  return Lookup(columnStyles_, name);
}
const TdxODSTableItemStyle* TdxSpreadSheetODSStyleTables::RowStyle(const std::u16string& name) const {
  return Lookup(rowStyles_, name);
}
const TdxODSTableStyle* TdxSpreadSheetODSStyleTables::TableStyle(const std::u16string& name) const {
  return Lookup(tableStyles_, name);
}
const std::u16string* TdxSpreadSheetODSStyleTables::DataFormat(const std::u16string& name) const {
  return Lookup(dataFormats_, name);
}

// Builds a spreadsheet format code by appending a piece for each child in document order; unknown
// children add nothing. Day, month and year with "-" texts between them, all long, give
// "dd-mm-yyyy".
std::u16string TdxSpreadSheetODSStyleTables::ConvertNumberStyle(TdxXMLNode& node) const {
  std::u16string code;
  auto isLong = [](const TdxXMLNode& n) { return Attr(n, "number:style") == u"long"; };
  for (TdxXMLNode* c = node.First(); c; c = c->Next()) {
    if (Is(*c, "number:number") || Is(*c, "number:scientific-number")) {
      // The counts come from the document and set string lengths, so they are held in a small
      // range; a negative one would turn into a huge size_t.
      int digits = std::clamp(IntAttr(*c, "number:min-integer-digits", 0), 0, 30);
      int decimals = std::clamp(IntAttr(*c, "number:decimal-places", 0), 0, 30);
      std::u16string integer(size_t(digits), u'0');
      // Grouping needs at least four places to show where the comma goes. One digit grows from "0"
      // to "###0" and becomes "#,##0"; two decimals then make it "#,##0.00". Five digits need no
      // filling and give "00,000".
      if (c->Attributes().GetValueAsBoolean("number:grouping", false)) {
        while (integer.size() < 4) integer.insert(integer.begin(), u'#');
        integer.insert(integer.size() - 3, 1, u',');
      }
      code += integer;
      if (decimals >= 1) code += std::u16string(u".") + std::u16string(size_t(decimals), u'0');
      if (Is(*c, "number:scientific-number"))
        code += u"E+" + std::u16string(size_t(std::clamp(IntAttr(*c, "number:min-exponent-digits", 2), 1, 5)), u'0');
    } else if (Is(*c, "number:fraction")) {
      int digits = std::clamp(IntAttr(*c, "number:min-integer-digits", 0), 0, 30);
      int numerator = std::clamp(IntAttr(*c, "number:min-numerator-digits", 1), 1, 10);
      int denominator = std::clamp(IntAttr(*c, "number:min-denominator-digits", 1), 1, 10);
      if (digits > 0) code += std::u16string(size_t(digits), u'#') + u" ";
      code += std::u16string(size_t(numerator), u'?') + u"/" + std::u16string(size_t(denominator), u'?');
    } else if (Is(*c, "number:text")) {
      // The document drops a text of blanks only ("<number:text> </number:text>"
      // between a date and its time): such an element stands for one blank.
      const std::u16string text = c->TextAsString();
      code += LiteralText(text.empty() && !c->First() ? u" " : text);
    } else if (Is(*c, "number:currency-symbol")) {
      // A dollar sign can stand bare, while a currency given as letters or as a sign beyond ASCII
      // is quoted.
      code += LiteralText(c->TextAsString());
    } else if (Is(*c, "number:text-content")) {
      code += u"@";
    } else if (Is(*c, "number:day")) {
      code += isLong(*c) ? u"dd" : u"d";
    } else if (Is(*c, "number:day-of-week")) {
      code += isLong(*c) ? u"dddd" : u"ddd";
    } else if (Is(*c, "number:month")) {
      if (c->Attributes().GetValueAsBoolean("number:textual", false))
        code += isLong(*c) ? u"mmmm" : u"mmm";
      else
        code += isLong(*c) ? u"mm" : u"m";
    } else if (Is(*c, "number:year")) {
      code += isLong(*c) ? u"yyyy" : u"yy";
    } else if (Is(*c, "number:hours")) {
      code += isLong(*c) ? u"hh" : u"h";
    } else if (Is(*c, "number:minutes")) {
      code += isLong(*c) ? u"mm" : u"m";
    } else if (Is(*c, "number:seconds")) {
      code += isLong(*c) ? u"ss" : u"s";
      int decimals = std::clamp(IntAttr(*c, "number:decimal-places", 0), 0, 3);
      if (decimals > 0) code += u"." + std::u16string(size_t(decimals), u'0');
    } else if (Is(*c, "number:am-pm")) {
      code += u"AM/PM";
    } else if (Is(*c, "number:boolean")) {
      // The three sections are for positive, negative and zero values, so 1 and -1 show TRUE and 0
      // shows FALSE.
      code += u"\"TRUE\";\"TRUE\";\"FALSE\"";
    } else if (Is(*c, "style:text-properties")) {
      // A colour tag has to stand at the start of a section, so it is put in front of the code
      // built so far instead of being appended. Tags count from 1 while the palette counts from 0:
      // a match at index 2 gives "[Color3]". A colour that is not in the searched entries is
      // dropped.
      TColor color = StringToColor(*c, "fo:color");
      const TColor* palette = TdxSpreadSheetCellStyles::Palette();
      for (int i = 1; i < 56; ++i)
        if (palette[i] == color) {
          code = u"[Color" + NumberText(i + 1) + u"]" + code;
          break;
        }
    }
  }
  // elapsed hours for durations that run past a day
  if (Is(node, "number:time-style") && !node.Attributes().GetValueAsBoolean("number:truncate-on-overflow", true)) {
    // Puts brackets around the first run of "h" only: "hh:mm:ss" becomes "[hh]:mm:ss", which shows
    // 26 hours as 26 and not as 02.
    size_t h = code.find(u'h');
    if (h != std::u16string::npos) {
      size_t e = h;
      while (e < code.size() && code[e] == 'h') ++e;
      code = code.substr(0, h) + u"[" + code.substr(h, e - h) + u"]" + code.substr(e);
    }
  }
  return code;
}

// Joins a number style and the styles it switches to by condition into one code with sections
// separated by semicolons. The switched styles must already be stored, since their finished codes
// are inserted here; an unknown one raises an error, and so does a condition that occurs twice.
void TdxSpreadSheetODSStyleTables::ReadNumberStyle(TdxXMLNode& node) {
  std::u16string own = ConvertNumberStyle(node);
  // A style that yields no code is not stored, so DataFormat does not learn its name and cell
  // styles naming it keep the format they inherit.
  if (own.empty()) return;
  std::map<std::u16string, std::u16string> conditions;
  for (TdxXMLNode* c = node.First(); c; c = c->Next()) {
    if (!Is(*c, "style:map")) continue;
    std::u16string condition;
    // Conditions are compared as exact text below, so only letter case is evened out; a condition
    // written with blanks would match none of the keys.
    for (char16_t ch : Attr(*c, "style:condition")) condition += ch >= 'A' && ch <= 'Z' ? char16_t(ch + 32) : ch;
    const std::u16string* applied = DataFormat(Attr(*c, "style:apply-style-name"));
    if (!applied)
      throw EdxSpreadSheetReaderError("The number style \"" + dxUtf16ToUtf8(Attr(*c, "style:apply-style-name")) +
                                      "\" cannot be found");
    if (!conditions.emplace(condition, *applied).second)
      throw EdxSpreadSheetReaderError("Duplicate condition \"" + dxUtf16ToUtf8(condition) + "\"");
  }
  auto get = [&](const char16_t* key) -> const std::u16string* {
    auto it = conditions.find(key);
    return it == conditions.end() ? nullptr : &it->second;
  };
  std::u16string code = own;
  // Sections stand for positive, negative and zero, and the style's own code takes the place that
  // no condition claims. With "value()>=0" giving "0.00" and an own code of "-0.00" the result is
  // "0.00;-0.00". Pairs are tested before single conditions because a single test would match
  // first and lose the second code. Combinations not listed keep the own code alone.
  if (auto* p = get(u"value()>=0")) code = *p + u";" + own;
  else if (auto* p2 = get(u"value()>0"); p2 && get(u"value()<0")) code = *p2 + u";" + *get(u"value()<0") + u";" + own;
  else if (auto* p3 = get(u"value()>0"); p3 && get(u"value()=0")) code = *p3 + u";" + own + u";" + *get(u"value()=0");
  else if (auto* n = get(u"value()<0"); n && get(u"value()=0")) code = own + u";" + *n + u";" + *get(u"value()=0");
  else if (auto* p4 = get(u"value()>0")) code = *p4 + u";" + own;
  else if (auto* n2 = get(u"value()<0")) code = own + u";" + *n2;
  else if (auto* z = get(u"value()<=0")) code = own + u";" + *z;
  std::u16string name = Attr(node, "style:name");
  dataFormats_[name] = code;  // the automatic styles of the two parts may reuse a name
}

}  // namespace TdxODSReading

TdxGPBrush TdxODSReading::dxODSHatchBrush(TdxODSHatchStyle::Pattern pattern, uint32_t background, uint32_t line) {
  using P = TdxODSHatchStyle::Pattern;
  // Rows top to bottom, '#' a line pixel.
  std::vector<std::string> rows;
  // Each tile is repeated in both directions, so its lines must meet at the edges, and its rows
  // must be equally long. A new pattern needs its case here, because the code below reads rows[0].
  switch (pattern) {
    case P::Cell: rows = {"..#", "..#", "###"}; break;
    case P::Diagonal: rows = {".#..", "#.#.", "...#", "#.#."}; break;
    case P::Single0: rows = {"...", "...", "###"}; break;
    case P::Single45: rows = {"...#...#", "..#...#.", ".#...#..", "#...#...", "...#...#", "..#...#.", ".#...#..", "#...#..."}; break;
    case P::Single45Wide:
      // Row r has 25 - r dots, the line pixel and r dots, 26 in all, so the line runs from the top
      // right corner to the bottom left and continues in the next tile.
      for (int r = 0; r < 26; ++r) rows.push_back(std::string(size_t(25 - r), '.') + "#" + std::string(size_t(r), '.'));
      break;
    case P::Single90: rows = {"..#", "..#", "..#"}; break;
    case P::Single135: rows = {"#...#...", ".#...#..", "..#...#.", "...#...#", "#...#...", ".#...#..", "..#...#.", "...#...#"}; break;
    case P::Triple: rows = {"####", "#...", "#..#", "#.#."}; break;
  }
  // Pixels whose lowest byte is set take colour A (the background), the line pixels colour B.
  std::vector<uint32_t> pixels;
  // Pixels are laid out row by row from the top, matching the width and height passed below.
  for (const std::string& row : rows)
    for (char c : row) pixels.push_back(c == '#' ? 0x000000u : 0xFFFFFFu);
  TdxGPBrush brush;
  SetPatternBrushBits(brush, int(rows[0].size()), int(rows.size()), background, line, pixels);
  return brush;
}
