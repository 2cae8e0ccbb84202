/*
 * Turns the containers of a table view into the XML of a drawing part, one anchor element each,
 * comments left out. Each container gets its own ContainerWriter, which opens the anchor and
 * writes the picture or shape inside it. Output goes straight to the XML writer, so the order of
 * the calls is the order of the elements, and each Start needs its End. Images and hyperlinks
 * appear as relationship ids, which the caller's callbacks supply as they are reached.
 */
#include "formats/spreadsheet/xlsx/XlsxDrawingWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using ktv::TdxXmlWriter;
using Container = TdxSpreadSheetContainer;
using Kind = TdxSpreadSheetContainerKind;
using AnchorType = TdxSpreadSheetContainerAnchorType;

namespace {

constexpr char16_t kXdr[] = u"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
constexpr char16_t kA[] = u"http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr char16_t kR[] = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::u16string Text(int64_t n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}
// An inch is 914400 EMU and 96 pixels, so a pixel is 9525 EMU; 1.5 pixels give 14287.5, rounded
// away from zero to 14288.
int64_t Emu(double pixels) { return std::llround(pixels * 9525.0); }

// Holds references for the length of one Write call, so the writer, view, container and relations
// must outlive it.
class ContainerWriter {
 public:
  ContainerWriter(TdxXmlWriter& w, const TdxSpreadSheetTableView& view, const Container& c, int index, const TdxXLSXDrawingRelations& rels)
      : w_(w), view_(view), c_(c), index_(index), rels_(rels) {}

  void Write() {
    // AnchorStart leaves its element open so that the object and clientData land inside it; the
    // last WriteEndElement below closes it.
    AnchorStart();
    if (c_.Kind == Kind::Picture) Picture();
    else Shape();
    w_.WriteStartElement(u"xdr", u"clientData", kXdr);
    w_.WriteEndElement();
    w_.WriteEndElement();
  }

 private:
  // The namespace follows from the first letter of the prefix: x gives kXdr, anything else kA.
  // Relationship attributes therefore name kR themselves.
  void Start(const char16_t* name, const char16_t* prefix = u"a") { w_.WriteStartElement(prefix, name, prefix[0] == u'x' ? kXdr : kA); }
  void End() { w_.WriteEndElement(); }
  void Empty(const char16_t* name, const char16_t* prefix = u"a") {
    Start(name, prefix);
    End();
  }

  void Point(const char16_t* name, const TdxSpreadSheetContainerAnchorPoint& p) {
    Start(name, u"xdr");
    w_.WriteElementString(u"xdr", u"col", kXdr, Text(p.Cell.Column));
    w_.WriteElementString(u"xdr", u"colOff", kXdr, Text(Emu(p.OffsetX)));
    w_.WriteElementString(u"xdr", u"row", kXdr, Text(p.Cell.Row));
    w_.WriteElementString(u"xdr", u"rowOff", kXdr, Text(Emu(p.OffsetY)));
    End();
  }

  void Extent(const char16_t* prefix, int64_t cx, int64_t cy) {
    Start(u"ext", prefix);
    w_.WriteAttributeString(u"cx", Text(cx));
    w_.WriteAttributeString(u"cy", Text(cy));
    End();
  }

  void AnchorStart() {
    switch (c_.AnchorType) {
      case AnchorType::catOneCell:
        Start(u"oneCellAnchor", u"xdr");
        Point(u"from", c_.AnchorPoint1);
        Extent(u"xdr", Emu(c_.Width), Emu(c_.Height));
        break;
      case AnchorType::catTwoCell:
        Start(u"twoCellAnchor", u"xdr");
        // A first point that is not fixed gives absolute whatever the second says; with the first
        // fixed, the second decides between twoCell and oneCell.
        w_.WriteAttributeString(u"editAs", !c_.AnchorPoint1.FixedToCell ? u"absolute" : c_.AnchorPoint2.FixedToCell ? u"twoCell" : u"oneCell");
        Point(u"from", c_.AnchorPoint1);
        Point(u"to", c_.AnchorPoint2);
        break;
      case AnchorType::catAbsolute:
        Start(u"absoluteAnchor", u"xdr");
        Start(u"pos", u"xdr");
        // The cell of the point plays no part here: the offsets alone are the position on the
        // sheet.
        w_.WriteAttributeString(u"x", Text(Emu(c_.AnchorPoint1.OffsetX)));
        w_.WriteAttributeString(u"y", Text(Emu(c_.AnchorPoint1.OffsetY)));
        End();
        Extent(u"xdr", Emu(c_.Width), Emu(c_.Height));
        break;
    }
  }

  void Locks(const char16_t* name) {
    Start(name);
    static const std::pair<TdxSpreadSheetContainerRestriction, const char16_t*> kLocks[] = {
        {crNoCrop, u"noCrop"}, {crNoMove, u"noMove"}, {crNoResize, u"noResize"}, {crNoRotation, u"noRot"}, {crNoChangeAspect, u"noChangeAspect"}};
    for (const auto& [bit, attribute] : kLocks)
      if (c_.Restrictions & bit) w_.WriteAttributeString(attribute, u"true");
    End();
  }

  void NonVisual() {
    Start(u"cNvPr", u"xdr");
    w_.WriteAttributeInteger(u"id", index_ + 1);
    w_.WriteAttributeString(u"name", c_.Name);
    if (!c_.Description.empty()) w_.WriteAttributeString(u"descr", c_.Description);
    if (!c_.Title.empty()) w_.WriteAttributeString(u"title", c_.Title);
    if (!c_.Visible) w_.WriteAttributeInteger(u"hidden", 1);
    if (c_.Hyperlink) {
      // A copy, because the first character may be rewritten: =Sheet1!A1 is a place in the
      // workbook and becomes #Sheet1!A1 with external false, while other values pass unchanged as
      // external targets.
      std::u16string value = c_.Hyperlink->Value;
      const bool internal = !value.empty() && value[0] == u'=';
      if (internal) value[0] = u'#';
      Start(u"hlinkClick");
      if (!c_.Hyperlink->ScreenTip.empty()) w_.WriteAttributeString(u"tooltip", c_.Hyperlink->ScreenTip);
      w_.WriteAttributeString(u"r", u"id", kR, rels_.Hyperlink(value, !internal));
      End();
    }
    End();
  }

  void Color(TdxAlphaColor color) {
    // The top byte is alpha and the rest is RGB: 0x80FF0000 gives ff0000 with an alpha child of
    // 128 * 100000 / 255 = 50196. An opaque colour needs no alpha child.
    Start(u"srgbClr");
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06x", unsigned(color & 0xFFFFFF));
    w_.WriteAttributeString(u"val", std::u16string(hex, hex + 6));
    const int alpha = int(color >> 24);
    if (alpha != 255) {
      Start(u"alpha");
      w_.WriteAttributeInteger(u"val", alpha * 100000 / 255);
      End();
    }
    End();
  }

  void Blip(const TdxSharedImageHandle& image) {
    Start(u"blip");
    if (image && !image->Empty()) w_.WriteAttributeString(u"r", u"embed", kR, rels_.Image(image));
    End();
  }

  // The model's brush: a colour (none: not filled) and a texture over it.
  void Fill(TdxAlphaColor color, const TdxSharedImageHandle& texture) {
    // A texture wins over the colour, which is then not written at all.
    if (texture && !texture->Empty()) {
      Start(u"blipFill");
      w_.WriteAttributeInteger(u"rotWithShape", 1);
      Blip(texture);
      Empty(u"srcRect");
      // Scales are in thousandths of a percent, so 100000 repeats the texture at its own size,
      // starting from the top left.
      Start(u"tile");
      for (auto [name, value] : {std::pair{u"tx", u"0"}, {u"ty", u"0"}, {u"sx", u"100000"}, {u"sy", u"100000"}, {u"flip", u"none"}, {u"algn", u"tl"}})
        w_.WriteAttributeString(name, value);
      End();
      End();
    } else if (color == dxacNone) {
      Empty(u"noFill");
    } else {
      Start(u"solidFill");
      Color(color);
      End();
    }
  }

  void ShapeProperties() {
    // The bounds come from the view for every anchor type, so the transform has a position and
    // size even where the anchor states cells.
    const TdxSpreadSheetRect b = view_.ContainerBounds(c_);
    Start(u"spPr", u"xdr");
    Start(u"xfrm");
    // Rounds to whole degrees and brings them into 0 to 359, since % keeps the sign: -90 becomes
    // 270, written as 16200000, while 359.6 rounds to 360, becomes 0 and writes no attribute.
    const int64_t degrees = (std::llround(c_.Transform.RotationAngle) % 360 + 360) % 360;
    if (degrees != 0) w_.WriteAttributeString(u"rot", Text(degrees * 60000));
    if (c_.Transform.FlipHorizontally) w_.WriteAttributeString(u"flipH", u"true");
    if (c_.Transform.FlipVertically) w_.WriteAttributeString(u"flipV", u"true");
    Start(u"off");
    w_.WriteAttributeString(u"x", Text(Emu(b.Left)));
    w_.WriteAttributeString(u"y", Text(Emu(b.Top)));
    End();
    Extent(u"a", Emu(b.Width()), Emu(b.Height()));
    End();
    const auto& shape = c_.Shape;
    Start(u"prstGeom");
    w_.WriteAttributeString(u"prst", shape.ShapeType == TdxSpreadSheetShapeType::stEllipse     ? u"ellipse"
                                     : shape.ShapeType == TdxSpreadSheetShapeType::stRoundRect ? u"roundRect"
                                                                                               : u"rect");
    Empty(u"avLst");
    End();
    Fill(shape.BrushColor, shape.BrushTexture);
    Start(u"ln");
    w_.WriteAttributeString(u"w", Text(Emu(shape.PenWidth)));
    // A pen style of None becomes dxacNone, so the line element holds noFill instead of being left
    // out.
    Fill(shape.PenStyle == TdxSpreadSheetPenStyle::None ? dxacNone : shape.PenColor, nullptr);
    // Indexed by the numeric value of the pen style, so the table must keep the order of the enum
    // and cover each value; a null entry writes no prstDash.
    static const char16_t* const kDash[] = {nullptr, u"dash", u"dot", u"dashDot", u"lgDashDotDot", nullptr};
    if (const char16_t* dash = kDash[size_t(shape.PenStyle)]) {
      Start(u"prstDash");
      w_.WriteAttributeString(u"val", dash);
      End();
    }
    End();
    End();
  }

  void Picture() {
    const auto& p = c_.Picture;
    Start(u"pic", u"xdr");
    Start(u"nvPicPr", u"xdr");
    NonVisual();
    Start(u"cNvPicPr", u"xdr");
    if (!p.RelativeResize) w_.WriteAttributeInteger(u"preferRelativeResize", 0);
    Locks(u"picLocks");
    End();
    End();
    Start(u"blipFill", u"xdr");
    Blip(p.Image);
    if (p.CropLeft || p.CropTop || p.CropRight || p.CropBottom) {
      Start(u"srcRect");
      // Sides of zero are skipped. Multiplying in 64 bits before dividing delays the truncation:
      // 48 gives 48 * 21333 / 96 = 10666.
      for (auto [name, value] : {std::pair{u"l", p.CropLeft}, {u"t", p.CropTop}, {u"r", p.CropRight}, {u"b", p.CropBottom}})
        if (value) w_.WriteAttributeString(name, Text(int64_t(value) * 21333 / 96));
      End();
    }
    Start(u"stretch");
    Empty(u"fillRect");
    End();
    End();
    ShapeProperties();
    End();
  }

  void Shape() {
    // Anything that is not a picture comes here; a text box adds its txBox mark and a text body.
    const bool textBox = c_.Kind == Kind::TextBox;
    Start(u"sp", u"xdr");
    w_.WriteAttributeString(u"macro", u"");
    w_.WriteAttributeString(u"textlink", u"");
    Start(u"nvSpPr", u"xdr");
    NonVisual();
    Start(u"cNvSpPr", u"xdr");
    if (textBox) w_.WriteAttributeString(u"txBox", u"true");
    Locks(u"spLocks");
    End();
    End();
    ShapeProperties();
    if (textBox) TextBody();
    End();
  }

  void TextBody() {
    // The whole text goes out as one paragraph with a single run, so one font and one alignment
    // cover all of it.
    const auto& box = c_.TextBox;
    Start(u"txBody", u"xdr");
    Start(u"bodyPr");
    w_.WriteAttributeString(u"lIns", Text(Emu(box.ContentOffsetLeft)));
    w_.WriteAttributeString(u"tIns", Text(Emu(box.ContentOffsetTop)));
    w_.WriteAttributeString(u"rIns", Text(Emu(box.ContentOffsetRight)));
    w_.WriteAttributeString(u"bIns", Text(Emu(box.ContentOffsetBottom)));
    w_.WriteAttributeString(u"anchor", box.AlignVert == TVerticalAlignment::taAlignBottom      ? u"b"
                                       : box.AlignVert == TVerticalAlignment::taVerticalCenter ? u"ctr"
                                                                                               : u"t");
    w_.WriteAttributeString(u"horzOverflow", u"clip");
    w_.WriteAttributeString(u"vertOverflow", u"clip");
    w_.WriteAttributeString(u"wrap", box.WordWrap ? u"square" : u"none");
    Empty(box.AutoSize ? u"spAutoFit" : u"noAutofit");
    End();
    Empty(u"lstStyle");
    Start(u"p");
    Start(u"pPr");
    w_.WriteAttributeString(u"algn", box.AlignHorz == TAlignment::taCenter ? u"ctr" : box.AlignHorz == TAlignment::taRightJustify ? u"r" : u"l");
    End();
    Start(u"r");
    RunProperties();
    w_.WriteElementString(u"a", u"t", kA, box.Text ? box.Text->Value() : u"");
    End();
    Empty(u"endParaRPr");
    End();
    End();
  }

  void RunProperties() {
    const TdxFontHandle& defaultFont = view_.SpreadSheet().CellStyles().DefaultStyle()->Font;
    // The box's own font comes first, then the font of the default style, then a default-built
    // handle when neither is set.
    const TdxSpreadSheetFontHandle font = c_.TextBox.Font ? *c_.TextBox.Font : defaultFont ? *defaultFont : TdxSpreadSheetFontHandle{};
    Start(u"rPr");
    w_.WriteAttributeInteger(u"sz", font.Size * 100);
    if (font.Style & fsUnderline) w_.WriteAttributeString(u"u", u"sng");
    if (font.Style & fsBold) w_.WriteAttributeInteger(u"b", 1);
    if (font.Style & fsItalic) w_.WriteAttributeInteger(u"i", 1);
    if (font.Style & fsStrikeOut) w_.WriteAttributeInteger(u"strike", 1);
    Start(u"solidFill");
    // clDefault and clNone are markers, not RGB values, so they must be replaced before the bytes
    // are taken apart.
    const TColor color = font.Color == clDefault || font.Color == clNone ? TColor(0) : font.Color;  // the window text colour
    // TColor keeps red in the low byte, so red and blue change places: 0x0000FF becomes
    // 0xFFFF0000. The full alpha keeps Color from adding an alpha child.
    Color(0xFF000000 | ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF));
    End();
    if (!defaultFont || font.Name != defaultFont->Name) {
      Start(u"latin");
      w_.WriteAttributeString(u"typeface", font.Name);
      End();
    }
    End();
  }

  TdxXmlWriter& w_;
  const TdxSpreadSheetTableView& view_;
  const Container& c_;
  int index_;
  const TdxXLSXDrawingRelations& rels_;
};

}  // namespace

bool dxXLSXHasDrawingContainers(const TdxSpreadSheetTableView& view) {
  // The same test as in dxXLSXWriteDrawing, so true means that at least one anchor will be
  // written.
  return std::any_of(view.Containers().begin(), view.Containers().end(), [](const Container& c) { return c.Kind != Kind::Comment; });
}

void dxXLSXWriteDrawing(TdxXmlWriter& w, const TdxSpreadSheetTableView& view, const TdxXLSXDrawingRelations& relations) {
  w.WriteStartElement(u"xdr", u"wsDr", kXdr);
  w.WriteAttributeString(u"xmlns", u"xdr", {}, kXdr);
  w.WriteAttributeString(u"xmlns", u"a", {}, kA);
  int index = 0;
  for (const Container& c : view.Containers()) {
    // Skipped before index is raised, so the ids of the written containers run on without gaps.
    if (c.Kind == Kind::Comment) continue;
    ContainerWriter(w, view, c, index++, relations).Write();
  }
  w.WriteEndElement();
}
