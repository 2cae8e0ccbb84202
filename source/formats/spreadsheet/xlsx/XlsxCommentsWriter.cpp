/*
 * Writes a sheet's comments as two XML documents: the comments part with authors and texts, and
 * the VML drawing with the look and place of the notes. Both take their comments from the same
 * filter over the view's containers, in container order. The two documents are tied together by
 * the cell, given as a name in the first and as x:Row and x:Column in the second. Fonts and
 * pictures go through callbacks supplied by the caller. Many values are chosen so that the reader
 * in XlsxComments.cpp gets the same setting back, so a change to a format here usually needs one
 * there.
 */
#include "formats/spreadsheet/xlsx/XlsxCommentsWriter.h"

#include "formats/spreadsheet/xlsx/XlsxComments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using ktv::TdxXmlWriter;
using Container = TdxSpreadSheetContainer;
using AnchorType = TdxSpreadSheetContainerAnchorType;

namespace {

constexpr char16_t kV[] = u"urn:schemas-microsoft-com:vml";
constexpr char16_t kO[] = u"urn:schemas-microsoft-com:office:office";
constexpr char16_t kX[] = u"urn:schemas-microsoft-com:office:excel";
// 0.1 and 0.05 inch: the text margins of a note that writes no "inset".
constexpr int kDefaultOffsets[4] = {10, 5, 10, 5};

// Widens char by char, which is right only for ASCII such as formatted numbers.
std::u16string Ascii(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

// The pointers lead into the view's own containers and hold only as long as that list is not
// changed.
std::vector<const Container*> Comments(const TdxSpreadSheetTableView& view) {
  std::vector<const Container*> out;
  for (const auto& c : view.Containers())
    if (c.Kind == TdxSpreadSheetContainerKind::Comment) out.push_back(&c);
  return out;
}

// The alpha is left out here and has to be written separately as an opacity. The number is padded
// to six digits: 0xFF000080 gives "#000080".
std::u16string ColorText(TdxAlphaColor color) {
  if (color == dxacNone) return u"none";
  char text[16];
  std::snprintf(text, sizeof text, "#%06x", unsigned(color & 0xFFFFFF));
  return Ascii(text);
}

// Whole pixels are multiples of 0.75pt, so two decimals lose nothing: 143 becomes "107.25pt" and
// reads back as 143.
std::u16string Points(int pixels) {
  char text[32];
  std::snprintf(text, sizeof text, "%0.2fpt", pixels * 0.75);
  return Ascii(text);
}

// Writes one v:shape. The position goes out twice, as absolute lengths in the style and as cells
// with offsets in x:Anchor; the reader prefers the anchor.
void WriteNote(TdxXmlWriter& w, const TdxSpreadSheetTableView& view, const Container& c, int index, const TdxXLSXImageWriter& writeImage) {
  const TdxSpreadSheetRect b = view.ContainerBounds(c);
  const auto& box = c.TextBox;
  const int offsets[4] = {box.ContentOffsetLeft, box.ContentOffsetTop, box.ContentOffsetRight, box.ContentOffsetBottom};
  const bool defaultOffsets = std::equal(offsets, offsets + 4, kDefaultOffsets);
  w.WriteStartElement(u"v", u"shape", kV);
  w.WriteAttributeString(u"type", u"#_x0000_t202");
  std::u16string style = u"position:absolute;margin-left:" + Points(b.Left) + u";margin-top:" + Points(b.Top) + u";width:" +
                         Points(b.Width()) + u";height:" + Points(b.Height()) + u";z-index:" + Ascii(std::to_string(index + 1).c_str()) +
                         u";visibility:" + (c.Visible ? u"visible" : u"hidden") + u";";
  w.WriteAttributeString(u"style", style);
  const auto& shape = c.Shape;
  using BrushStyle = TdxSpreadSheetBrushStyle;
  // A pattern without its picture is written as a solid fill.
  const bool pattern = shape.BrushStyle == BrushStyle::Pattern && shape.BrushTexture;
  const bool gradient = shape.BrushStyle == BrushStyle::Gradient;
  // A plain tile gets no fillcolor, since its picture makes up the fill.
  if ((!shape.BrushTexture || pattern || gradient) && shape.BrushColor != dxacNone)
    w.WriteAttributeString(u"fillcolor", ColorText(shape.BrushColor));
  w.WriteAttributeString(u"strokecolor", ColorText(shape.PenStyle == TdxSpreadSheetPenStyle::None ? dxacNone : shape.PenColor));
  w.WriteAttributeString(u"strokeweight", Ascii((std::to_string(std::lround(shape.PenWidth * 0.75)) + "pt").c_str()));
  // The reader gives a note without "inset" no margins unless it says "auto".
  if (defaultOffsets) w.WriteAttributeString(u"o", u"insetmode", kO, u"auto");

  // 65535 is 255 * 257, so the division is exact and the alpha survives a round trip: 128 gives
  // "32896f", which reads back as 128.
  auto opacity = [](TdxAlphaColor color) { return Ascii((std::to_string(int(color >> 24) * 65535 / 255) + "f").c_str()); };
  w.WriteStartElement(u"v", u"fill", kV);
  if (gradient) {
    // angles that read back as the same mode with the colours in the same order
    static const char16_t* const kAngle[] = {u"270", u"0", u"45", u"315"};
    w.WriteAttributeString(u"type", u"gradient");
    w.WriteAttributeString(u"opacity", opacity(shape.BrushColor));
    w.WriteAttributeString(u"color2", ColorText(shape.BrushColor2));
    w.WriteAttributeString(u"o", u"opacity2", kO, opacity(shape.BrushColor2));
    // Indexed by the enum value, so the table must keep the enum's order. For 315 the reader
    // mirrors focus 0 to 100, adds 180 to get 495, wraps it to 135 and finds BackwardDiagonal
    // without a swap.
    w.WriteAttributeString(u"angle", kAngle[size_t(shape.GradientMode)]);
  } else if (shape.BrushTexture) {
    w.WriteAttributeString(u"type", pattern ? u"pattern" : u"tile");
    // The text returned by writeImage serves as the relationship id that the reader looks up to
    // find the picture.
    w.WriteAttributeString(u"o", u"relid", kO, writeImage(shape.BrushTexture));
    if (pattern) w.WriteAttributeString(u"color2", ColorText(shape.BrushColor2));
  } else {
    w.WriteAttributeString(u"type", u"solid");
    const int alpha = int(shape.BrushColor >> 24);
    // Opacity is left out for an opaque colour, because the reader takes a missing one as 255.
    if (shape.BrushColor != dxacNone && alpha != 255)
      w.WriteAttributeString(u"opacity", Ascii((std::to_string(alpha * 65535 / 255) + "f").c_str()));
  }
  w.WriteEndElement();
  static const char16_t* const kDash[] = {u"solid", u"dash", u"dot", u"dashdot", u"dashdotdot", u"solid"};
  w.WriteStartElement(u"v", u"stroke", kV);
  // The table is indexed by pen style and has to follow the order of that enum.
  w.WriteAttributeString(u"dashstyle", kDash[size_t(shape.PenStyle)]);
  w.WriteEndElement();
  w.WriteStartElement(u"v", u"path", kV);
  w.WriteAttributeString(u"o", u"connecttype", kO, u"none");
  w.WriteEndElement();

  w.WriteStartElement(u"v", u"textbox", kV);
  // The order is left, top, right, bottom, in whole millimetres: offsets of 19, 0, 19, 0 pixels
  // become "5mm,0mm,5mm,0mm".
  if (!defaultOffsets) {
    std::u16string inset;
    for (int k = 0; k < 4; ++k)
      inset += std::u16string(k ? u"," : u"") + Ascii((std::to_string(std::lround(offsets[k] * 25.4 / 96)) + "mm").c_str());
    w.WriteAttributeString(u"inset", inset);
  }
  if (box.AutoSize) w.WriteAttributeString(u"style", u"mso-fit-shape-to-text:t");
  // Both tables are indexed by the alignment enums, so their order must match: left, right, center
  // and top, bottom, center.
  static const char16_t* const kHorz[] = {u"Left", u"Right", u"Center"};
  static const char16_t* const kVert[] = {u"Top", u"Bottom", u"Center"};
  std::u16string horz = kHorz[size_t(box.AlignHorz)];
  // The style text uses the lower-case word, while x:TextHAlign below needs the capitalised one,
  // so only this copy is changed.
  std::transform(horz.begin(), horz.end(), horz.begin(), [](char16_t ch) { return ch >= u'A' && ch <= u'Z' ? char16_t(ch + 32) : ch; });
  w.WriteStartElement(u"div");
  w.WriteAttributeString(u"style", u"text-align:" + horz);
  w.WriteEndElement();
  w.WriteEndElement();

  w.WriteStartElement(u"x", u"ClientData", kX);
  w.WriteAttributeString(u"ObjectType", u"Note");
  // Absolute writes both flags, one-cell only this one, and two-cell neither, which is the mapping
  // ApplyPosition reverses.
  if (c.AnchorType != AnchorType::catTwoCell) w.WriteElementString(u"x", u"SizeWithCells", kX, u"");
  if (c.AnchorType == AnchorType::catAbsolute) w.WriteElementString(u"x", u"MoveWithCells", kX, u"");
  // An edge is stored as the cell it falls in plus the pixels past that cell's start. If column 1
  // starts at 64, a left edge at 79 becomes column 1, offset 15.
  const int left = view.ColumnAt(b.Left), top = view.RowAt(b.Top), right = view.ColumnAt(b.Right), bottom = view.RowAt(b.Bottom);
  // Large enough for the worst case: eight ints of up to 11 characters, seven separators of 2 and
  // the terminator make 103.
  char anchor[128];
  std::snprintf(anchor, sizeof anchor, "%d, %d, %d, %d, %d, %d, %d, %d", left, int(b.Left - view.ColumnPosition(left)), top,
                int(b.Top - view.RowPosition(top)), right, int(b.Right - view.ColumnPosition(right)), bottom,
                int(b.Bottom - view.RowPosition(bottom)));
  w.WriteElementString(u"x", u"Anchor", kX, Ascii(anchor));
  w.WriteElementString(u"x", u"AutoFill", kX, u"False");
  w.WriteElementString(u"x", u"TextHAlign", kX, kHorz[size_t(box.AlignHorz)]);
  w.WriteElementString(u"x", u"TextVAlign", kX, kVert[size_t(box.AlignVert)]);
  w.WriteElementString(u"x", u"Row", kX, Ascii(std::to_string(c.CommentCell.Row).c_str()));
  w.WriteElementString(u"x", u"Column", kX, Ascii(std::to_string(c.CommentCell.Column).c_str()));
  // The reader decides visibility by this element, not by the visibility in the style.
  if (c.Visible) w.WriteElementString(u"x", u"Visible", kX, u"");
  w.WriteEndElement();
  w.WriteEndElement();
}

}  // namespace

// Uses the same filter as the two writers, so it is true exactly when they have a comment to
// write.
bool dxXLSXHasComments(const TdxSpreadSheetTableView& view) { return !Comments(view).empty(); }

// Authors are listed once, in order of first use. Comments by A, B and A give the list A, B and
// the ids 0, 1, 0; an empty author takes a place like the rest.
void dxXLSXWriteComments(TdxXmlWriter& w, const TdxSpreadSheetTableView& view, const TdxXLSXRunFontWriter& writeRunFont) {
  const auto comments = Comments(view);
  std::vector<std::u16string> authors;
  for (const Container* c : comments)
    if (std::find(authors.begin(), authors.end(), c->Author) == authors.end()) authors.push_back(c->Author);
  w.WriteStartElement(u"comments", sdxXLSXMainNamespace);
  w.WriteStartElement(u"authors");
  for (const auto& author : authors) w.WriteElementString(u"author", author);
  w.WriteEndElement();
  w.WriteStartElement(u"commentList");
  for (const Container* c : comments) {
    w.WriteStartElement(u"comment");
    w.WriteAttributeString(u"ref", CellName(c->CommentCell.Row, c->CommentCell.Column));
    // The search succeeds for all comments, because the list was built from these same ones above.
    w.WriteAttributeInteger(u"authorId", int(std::find(authors.begin(), authors.end(), c->Author) - authors.begin()));
    w.WriteAttributeInteger(u"shapeId", 0);
    w.WriteStartElement(u"text");
    // The whole text goes out as a single run in the font of the box.
    w.WriteStartElement(u"r");
    if (c->TextBox.Font) writeRunFont(w, *c->TextBox.Font);
    const std::u16string text = c->TextBox.Text ? c->TextBox.Text->Value() : u"";
    w.WriteStartElement(u"t");
    // Without this mark, blanks at either end and line breaks may be lost when the XML is read.
    if (!text.empty() && (text.front() == u' ' || text.back() == u' ' || text.find(u'\n') != std::u16string::npos))
      w.WriteAttributeString(u"xml", u"space", {}, u"preserve");
    w.WriteString(text);
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
  }
  w.WriteEndElement();
  w.WriteEndElement();
}

void dxXLSXWriteCommentsVML(TdxXmlWriter& w, const TdxSpreadSheetTableView& view, const TdxXLSXImageWriter& writeImage) {
  w.WriteStartElement(u"xml");
  // Binds the three prefixes on the root, so the elements below can share them.
  w.WriteAttributeString(u"xmlns", u"v", {}, kV);
  w.WriteAttributeString(u"xmlns", u"o", {}, kO);
  w.WriteAttributeString(u"xmlns", u"x", {}, kX);
  w.WriteStartElement(u"o", u"shapelayout", kO);
  w.WriteAttributeString(u"v", u"ext", kV, u"edit");
  w.WriteStartElement(u"o", u"idmap", kO);
  w.WriteAttributeString(u"v", u"ext", kV, u"edit");
  w.WriteAttributeInteger(u"data", 1);
  w.WriteEndElement();
  w.WriteEndElement();
  // The shared text box type; the shapes refer to its id as "#_x0000_t202", so the two texts must
  // stay the same.
  w.WriteStartElement(u"v", u"shapetype", kV);
  w.WriteAttributeString(u"id", u"_x0000_t202");
  w.WriteAttributeString(u"coordsize", u"21600,21600");
  w.WriteAttributeString(u"o", u"spt", kO, u"202");
  w.WriteAttributeString(u"path", u"m,l,21600r21600,l21600,xe");
  w.WriteStartElement(u"v", u"stroke", kV);
  w.WriteAttributeString(u"joinstyle", u"miter");
  w.WriteEndElement();
  w.WriteStartElement(u"v", u"path", kV);
  w.WriteAttributeString(u"gradientshapeok", u"t");
  w.WriteAttributeString(u"o", u"connecttype", kO, u"rect");
  w.WriteEndElement();
  w.WriteEndElement();
  const auto comments = Comments(view);
  // The position in the list becomes the z-index, counted from 1, so later comments lie on top.
  for (size_t k = 0; k < comments.size(); ++k) WriteNote(w, view, *comments[k], int(k), writeImage);
  w.WriteEndElement();
}
