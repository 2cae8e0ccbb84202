/*
 * Reads the drawing part of a worksheet and adds one container to the view for each anchor
 * element. The drawing reader registers the three anchor names, and each match creates a
 * ContainerHandler, which collects what the nested elements say in its fields and builds the
 * container when the anchor ends. Wrapper elements pass their children back to the same
 * CreateHandler, so nesting depth hardly matters to it. The helpers before it turn EMU into
 * pixels, map a brush to the simpler fill of a shape, and load each embedded image part once.
 */
#include "formats/spreadsheet/xlsx/XlsxDrawing.h"

#include "formats/common/Utf8.h"
#include "formats/spreadsheet/xlsx/XLSXHandlers.h"

#include <algorithm>
#include <cmath>

using ktv::TdxXMLNodeHandler;
using ktv::TdxXmlReader;
using Handler = TdxXLSXCallbackHandler;
using AnchorType = TdxSpreadSheetContainerAnchorType;
using namespace xlsx_detail;

int dxXLSXEMUToPixels(int64_t emu) {
  // 914400 EMU make an inch, so at 96 pixels an inch one pixel is 9525. 91440 gives 9.6, rounded
  // to 10. The clamp holds huge values to half the int range, where the cast cannot overflow.
  return int(std::clamp<int64_t>(std::llround(double(emu) / 9525.0), INT32_MIN / 2, INT32_MAX / 2));
}

void dxXLSXBrushToShape(TdxSpreadSheet& book, const TdxGPBrush& brush, TdxSpreadSheetShape& shape) {
  // Resets texture and style first, so the cases below set only what differs and nothing of these
  // two remains from an earlier fill.
  shape.BrushTexture = nullptr;
  shape.BrushStyle = TdxSpreadSheetBrushStyle::Plain;
  switch (brush.BrushStyle) {
    case TdxGPBrush::Style::Clear: shape.BrushColor = dxacNone; break;
    case TdxGPBrush::Style::Solid: shape.BrushColor = brush.Color; break;
    case TdxGPBrush::Style::Gradient:
      // With fewer than two stops there is nothing to blend: the fill stays plain, in the colour
      // of the single stop or, without stops, of the brush itself.
      shape.BrushColor = brush.Stops.empty() ? brush.Color : brush.Stops.front().Color;
      if (brush.Stops.size() >= 2) {
        // the model's gradient runs from the first stop's colour to the last's
        shape.BrushStyle = TdxSpreadSheetBrushStyle::Gradient;
        shape.BrushColor2 = brush.Stops.back().Color;
        // Converts by ordinal, so the two mode enums must list their values in the same order.
        shape.GradientMode = TdxSpreadSheetGradientMode(int(brush.Mode));
      }
      break;
    case TdxGPBrush::Style::Texture:
      // A ready image wins over a pattern. When the brush has neither, the shape ends up with no
      // fill.
      shape.BrushColor = dxacNone;
      if (!brush.TextureImage.empty()) shape.BrushTexture = book.AddImage(brush.TextureImage);
      else if (!brush.Texture.empty()) shape.BrushTexture = book.AddImage(dxTextureBrushImage(brush));  // a pattern's tile
      break;
  }
}

// Cached by part name, so pictures that use the same part share one image handle and the part is
// read once. The part should exist; ReadBlip checks that before it calls.
TdxSharedImageHandle TdxSpreadSheetXLSXReader::EmbeddedImage(const std::u16string& partName) {
  auto it = embeddedImages_.find(partName);
  if (it != embeddedImages_.end()) return it->second;
  std::unique_ptr<TMemoryStream> part = ReadFile(std::u16string_view(partName));
  std::vector<uint8_t> bytes(size_t(part->Size()));
  if (!bytes.empty()) part->Read(bytes.data(), int64_t(bytes.size()));
  TdxSharedImageHandle image = SpreadSheet().AddImage(std::move(bytes));
  embeddedImages_.emplace(partName, image);
  return image;
}

namespace {

// Throws on text that is not an integer, unlike Offset(), which warns and goes on with zero.
int64_t ConvertInteger(const std::u16string& text) {
  int64_t n = 0;
  if (!dxXLSXTryStringToInteger(Trimmed(text), n)) throw EdxSpreadSheetError("\"" + dxUtf16ToUtf8(text) + "\" is not a valid integer value");
  return n;
}

struct AnchorPoint {
  // -1 means that no cell was given; ApplyAnchor then sets the offsets and leaves the cell alone.
  int Column = -1, Row = -1;
  int OffsetX = 0, OffsetY = 0;
};

TVerticalAlignment VertAlign(std::u16string_view s) {
  if (s == u"ctr") return TVerticalAlignment::taVerticalCenter;
  if (s == u"b") return TVerticalAlignment::taAlignBottom;
  // A missing or unknown anchor value counts as top, the default of the format.
  return TVerticalAlignment::taAlignTop;
}

TAlignment HorzAlign(std::u16string_view s) {
  if (s == u"ctr") return TAlignment::taCenter;
  if (s == u"r") return TAlignment::taRightJustify;
  // Everything else, justified text included, becomes left aligned.
  return TAlignment::taLeftJustify;
}

// Lives for one anchor element. The fields start with the values to use when an element is absent,
// and OnEnd reads them after all children have been seen.
class ContainerHandler : public TdxXMLNodeHandler {
 public:
  explicit ContainerHandler(TdxXLSXDrawingReader& reader) : TdxXMLNodeHandler(nullptr, nullptr), reader_(reader) {
    pen_.Brush.BrushStyle = TdxGPBrush::Style::Solid;
  }

  void OnAttributes(TdxXmlReader& r) override { editAs_ = r.GetAttribute(u"editAs"); }

  TdxXMLNodeHandler* CreateHandler(TdxXmlReader& r) override {
    const std::u16string& name = r.Name();
    // xdr:from sets the one-cell type and a later xdr:to raises it to two-cell, so the type
    // follows from the elements found and not from the anchor's name.
    if (name == u"xdr:from") return Point(r, anchor1_, AnchorType::catOneCell);
    if (name == u"xdr:to") return Point(r, anchor2_, AnchorType::catTwoCell);
    if (name == u"xdr:pos") {
      type_ = AnchorType::catAbsolute;
      anchor1_ = {};
      Offset(r, u"x", u"y", anchor1_);
      return nullptr;
    }
    if (name == u"xdr:ext") {
      // Here anchor2_ holds a size, not a position: width in OffsetX, height in OffsetY. A cx of
      // 952500 gives a width of 100 pixels.
      anchor2_ = {};
      Offset(r, u"cx", u"cy", anchor2_);
      return nullptr;
    }
    if (name == u"xdr:cNvPr") {
      r.TryGetAttribute(u"name", name_);
      r.TryGetAttribute(u"descr", description_);
      r.TryGetAttribute(u"title", title_);
      visible_ = !BoolAttr(r, u"hidden", false);
      // Transparent because the hyperlink of the object, a:hlinkClick, is a child of this element.
      return Transparent();
    }
    if (name == u"a:hlinkClick") return Hyperlink(r);
    if (name == u"xdr:cNvPicPr") {
      std::u16string v;
      if (r.TryGetAttribute(u"preferRelativeResize", v)) relativeResize_ = dxXLSXStringToBoolean(v);
      return Transparent();
    }
    if (name == u"a:picLocks" || name == u"a:spLocks") {
      ReadLocks(r);
      return nullptr;
    }
    if (name == u"xdr:pic") {
      isPicture_ = true;
      return Transparent();
    }
    if (name == u"a:blip") {
      ReadBlip(r);
      return nullptr;
    }
    if (name == u"a:srcRect") {
      // Kept as left, top, right, bottom, the order in which OnEnd reads them back.
      crop_[0] = Crop(r, u"l");
      crop_[1] = Crop(r, u"t");
      crop_[2] = Crop(r, u"r");
      crop_[3] = Crop(r, u"b");
      return nullptr;
    }
    if (name == u"a:prstGeom") {
      std::u16string preset = r.GetAttribute(u"prst");
      // The model knows three shapes; any other preset is shown as a rectangle.
      shapeType_ = preset == u"ellipse" ? TdxSpreadSheetShapeType::stEllipse
                   : preset == u"roundRect" ? TdxSpreadSheetShapeType::stRoundRect
                                            : TdxSpreadSheetShapeType::stRect;
      return nullptr;
    }
    if (name == u"a:xfrm") {
      // Takes only rotation and flips. Position and size come from the anchor, so the children are
      // not read.
      rotation_ = TdxXLSXUtils::DecodePositiveFixedAngle(r.GetAttributeAsInt64(u"rot", 0));
      flipH_ = BoolAttr(r, u"flipH", false);
      flipV_ = BoolAttr(r, u"flipV", false);
      return nullptr;
    }
    if (name == u"a:ln") {
      // Marks the line as given, so that a later theme reference in a:lnRef does not replace it.
      penIsSet_ = true;
      return dxXLSXCreateLineHandler(reader_, r, pen_);
    }
    // Just the fill of the object itself arrives here. Fills inside a:ln or a:rPr go to the
    // handlers made for those elements.
    if (name == u"a:solidFill" || name == u"a:gradFill" || name == u"a:pattFill" || name == u"a:noFill" || name == u"a:blipFill") {
      brushIsSet_ = true;
      return dxXLSXCreateFillHandler(reader_, r, brush_);
    }
    if (name == u"a:fillRef") {
      TdxGPBrush themed;
      // The theme supplies the fill only when the object has none of its own. If the lookup fails,
      // the fill stays unset and ApplyShape leaves the shape's default. a:lnRef works the same way
      // for the line.
      if (!brushIsSet_ && reader_.ThemeData().TryGetBrush(IntAttr(r, u"idx", 0), themed)) {
        brush_ = themed;
        brushIsSet_ = true;
      }
      return nullptr;
    }
    if (name == u"a:lnRef") {
      TdxGPPen themed;
      if (!penIsSet_ && reader_.ThemeData().TryGetPen(IntAttr(r, u"idx", 0), themed)) {
        pen_ = themed;
        penIsSet_ = true;
      }
      return nullptr;
    }
    if (name == u"xdr:txBody") {
      isTextBox_ = true;
      return Transparent();
    }
    if (name == u"a:bodyPr") {
      alignVert_ = VertAlign(r.GetAttribute(u"anchor"));
      // The fallbacks are the format's default insets: 91440 EMU give 10 pixels at the sides,
      // 45720 give 5 at top and bottom.
      auto inset = [&r](std::u16string_view n, int64_t fallback) { return dxXLSXEMUToPixels(r.GetAttributeAsInt64(n, fallback)); };
      offsets_[0] = inset(u"lIns", 91440);
      offsets_[1] = inset(u"tIns", 45720);
      offsets_[2] = inset(u"rIns", 91440);
      offsets_[3] = inset(u"bIns", 45720);
      // Text wraps unless the attribute says "none", so a missing one means wrapping.
      wordWrap_ = r.GetAttribute(u"wrap") != u"none";
      return Transparent();
    }
    if (name == u"a:spAutoFit") {
      autoSize_ = true;
      return nullptr;
    }
    if (name == u"a:p") return Paragraph();
    if (name == u"xdr:graphicFrame") {
      // A chart: an empty rectangle at its anchor.
      brush_.BrushStyle = TdxGPBrush::Style::Clear;
      brushIsSet_ = true;
      return nullptr;
    }
    // Wrappers that matter only for what they contain. An element not named in this method gets no
    // handler.
    if (name == u"xdr:blipFill" || name == u"xdr:nvPicPr" || name == u"xdr:sp" || name == u"xdr:nvSpPr" || name == u"xdr:spPr" ||
        name == u"xdr:cNvSpPr" || name == u"xdr:grpSp" || name == u"xdr:style")
      return Transparent();
    return nullptr;
  }

  // Runs when the anchor closes, so the order in which its children came no longer matters here. A
  // picture takes precedence over a text box, and what is neither becomes a plain shape.
  void OnEnd() override {
    TdxSpreadSheetTableView& view = reader_.View();
    TdxSpreadSheetContainer c;
    c.Kind = isPicture_ ? TdxSpreadSheetContainerKind::Picture
             : isTextBox_ ? TdxSpreadSheetContainerKind::TextBox
                          : TdxSpreadSheetContainerKind::Shape;
    ApplyAnchor(view, c);
    c.Description = description_;
    c.Title = title_;
    c.Name = name_;
    c.Visible = visible_;
    c.Restrictions = restrictions_;
    c.Transform = {double(rotation_), flipH_, flipV_};
    c.Hyperlink = hyperlink_;
    ApplyShape(c);
    if (isPicture_) {
      c.Picture.RelativeResize = relativeResize_;
      c.Picture.CropLeft = crop_[0];
      c.Picture.CropTop = crop_[1];
      c.Picture.CropRight = crop_[2];
      c.Picture.CropBottom = crop_[3];
      c.Picture.Image = image_;
    } else if (isTextBox_) {
      auto& box = c.TextBox;
      box.AutoSize = autoSize_;
      box.AlignHorz = alignHorz_;
      box.AlignVert = alignVert_;
      box.ContentOffsetLeft = offsets_[0];
      box.ContentOffsetTop = offsets_[1];
      box.ContentOffsetRight = offsets_[2];
      box.ContentOffsetBottom = offsets_[3];
      box.WordWrap = wordWrap_;
      box.Text = reader_.Reader().AddRichText(text_);
      // The box as a whole takes the font of its first run; without runs it keeps the default
      // font.
      if (!text_.Runs.empty()) box.Font = text_.Runs.front().Font;
    }
    view.Containers().push_back(std::move(c));
  }

 private:
  // Gives an element no meaning of its own and sends its children back to CreateHandler. The
  // callback holds this handler by pointer, so it must not outlive it.
  TdxXMLNodeHandler* Transparent() {
    auto* h = new Handler();
    h->Children = [this](TdxXmlReader& c) { return CreateHandler(c); };
    return h;
  }

  TdxXMLNodeHandler* Point(TdxXmlReader&, AnchorPoint& point, AnchorType type) {
    // Starts afresh, so nothing remains if the element occurs twice.
    point = {};
    type_ = type;
    auto* h = new Handler();
    h->Children = [&point](TdxXmlReader& c) -> TdxXMLNodeHandler* {
      const std::u16string& name = c.Name();
      std::function<void(int64_t)> store;
      // Clamping keeps a cell that was given inside the sheet and apart from the -1 of one that
      // was not: a column of -3 becomes 0.
      if (name == u"xdr:col") store = [&point](int64_t v) { point.Column = int(std::clamp<int64_t>(v, 0, kMaxSheetColumn)); };
      else if (name == u"xdr:row") store = [&point](int64_t v) { point.Row = int(std::clamp<int64_t>(v, 0, kMaxSheetRow)); };
      else if (name == u"xdr:colOff") store = [&point](int64_t v) { point.OffsetX = dxXLSXEMUToPixels(v); };
      else if (name == u"xdr:rowOff") store = [&point](int64_t v) { point.OffsetY = dxXLSXEMUToPixels(v); };
      else return nullptr;
      return CreateTextHandler([store](const std::u16string& text) { store(ConvertInteger(text)); });
    };
    return h;
  }

  void Offset(TdxXmlReader& r, std::u16string_view x, std::u16string_view y, AnchorPoint& point) {
    int64_t vx = 0, vy = 0;
    // One unreadable value discards both, so a point or size is not made up of one good and one
    // missing half.
    if (!dxXLSXTryStringToInteger(r.GetAttribute(x), vx) || !dxXLSXTryStringToInteger(r.GetAttribute(y), vy)) {
      reader_.DoError(u"Invalid anchor definition", TdxSpreadSheetMessageType::ssmtWarning);
      vx = vy = 0;
    }
    point.OffsetX = dxXLSXEMUToPixels(vx);
    point.OffsetY = dxXLSXEMUToPixels(vy);
  }

  static int Crop(TdxXmlReader& r, std::u16string_view name) {
    // The attribute counts thousandths of a percent, so 10000 stands for 10 % and gives 45. The
    // clamp comes before the multiplication, which keeps the result within int, and the division
    // drops the fraction.
    return int(std::clamp<int64_t>(r.GetAttributeAsInt64(name, 0), -10000000, 10000000) * 96 / 21333);
  }

  TdxXMLNodeHandler* Hyperlink(TdxXmlReader& r) {
    // The first link wins; later ones in the same anchor are ignored.
    if (hyperlink_) return nullptr;
    hyperlink_.emplace();
    // The link belongs to the container and not to a range of cells, hence -1 for all four sides.
    hyperlink_->Top = hyperlink_->Left = hyperlink_->Bottom = hyperlink_->Right = -1;
    r.TryGetAttribute(u"tooltip", hyperlink_->ScreenTip);
    if (const TdxXLSXRelationship* rel = reader_.Rels->Find(xlsx_detail::RelationshipId(r))) {
      hyperlink_->Value = rel->Target;
      // A target inside the workbook starts with "#" in the file and with "=" in the model:
      // "#Sheet2!A1" becomes "=Sheet2!A1".
      if (!hyperlink_->Value.empty() && hyperlink_->Value[0] == u'#') hyperlink_->Value[0] = u'=';
    }
    return nullptr;
  }

  void ReadLocks(TdxXmlReader& r) {
    static const std::pair<const char16_t*, TdxSpreadSheetContainerRestriction> kLocks[] = {
        {u"noCrop", crNoCrop}, {u"noMove", crNoMove}, {u"noResize", crNoResize}, {u"noRot", crNoRotation},
        {u"noChangeAspect", crNoChangeAspect}};
    for (const auto& [attribute, bit] : kLocks) {
      // A lock that is absent clears its bit, so the last lock element read decides. The cast is
      // needed because ~ yields an int.
      if (BoolAttr(r, attribute, false)) restrictions_ |= bit;
      else restrictions_ &= uint8_t(~bit);
    }
  }

  void ReadBlip(TdxXmlReader& r) {
    const std::u16string id = r.GetAttribute(u"r:embed");
    const TdxXLSXRelationship* rel = reader_.Rels->Find(id);
    // A missing relationship or part gives a warning, not an error: the picture is still added,
    // with no image. The message names the target if the relationship was found, else its id.
    if (!rel || !reader_.Reader().FileExists(std::u16string_view(rel->Target))) {
      reader_.DoError(u"Picture \"" + reader_.FileName + u":" + (rel ? rel->Target : id) + u"\" cannot be found",
                      TdxSpreadSheetMessageType::ssmtWarning);
      return;
    }
    image_ = reader_.Reader().EmbeddedImage(rel->Target);
  }

  TdxXMLNodeHandler* Paragraph() {
    const bool first = paragraphs_++ == 0;
    // The break goes before every paragraph but the first, so the text doesn't end with an empty
    // line.
    if (!first) text_.Text += u"\r\n";
    auto* p = new Handler();
    p->Children = [this, first](TdxXmlReader& c) -> TdxXMLNodeHandler* {
      const std::u16string& name = c.Name();
      if (name == u"a:pPr") {
        // The box has a single horizontal alignment, and the first paragraph decides it.
        if (first) alignHorz_ = HorzAlign(c.GetAttribute(u"algn"));
        return nullptr;
      }
      if (name == u"a:r") {
        auto* run = new Handler();
        run->Children = [this](TdxXmlReader& x) -> TdxXMLNodeHandler* {
          if (x.Name() == u"a:rPr") return RunProperties(x);
          if (x.Name() == u"a:t") {
            auto* t = new Handler();
            // Appends rather than assigns, as the text of all runs and paragraphs gathers in one
            // string.
            t->Text = [this](TdxXmlReader& y) { text_.Text += y.Value(); };
            return t;
          }
          return nullptr;
        };
        return run;
      }
      return nullptr;
    };
    return p;
  }

  TdxXMLNodeHandler* RunProperties(TdxXmlReader& r) {
    auto font = std::make_shared<TdxSpreadSheetFontHandle>();
    if (BoolAttr(r, u"b", false)) font->Style |= fsBold;
    if (BoolAttr(r, u"i", false)) font->Style |= fsItalic;
    std::u16string u;
    if (r.TryGetAttribute(u"u", u) && u != u"none") font->Style |= fsUnderline;
    std::u16string strike;
    // The two named styles are tested before the boolean conversion, so that only other values
    // reach it.
    if (r.TryGetAttribute(u"strike", strike) && strike != u"noStrike" && (strike == u"sngStrike" || strike == u"dblStrike" || dxXLSXStringToBoolean(strike)))
      font->Style |= fsStrikeOut;
    // Sizes are in hundredths of a point and fractions are dropped: 1100 gives 11, 1050 gives 10.
    // Zero or a missing size keeps the font's default, and 409 is the upper limit.
    int size = IntAttr(r, u"sz", 0) / 100;
    if (size > 0) font->Size = std::min(size, 409);
    // Shared pointers, because the colour handler writes through a raw pointer after this method
    // has returned. The callbacks hold them until the End callback has used the value.
    auto color = std::make_shared<uint32_t>(0);
    auto hasColor = std::make_shared<bool>(false);
    auto* h = new Handler();
    h->Children = [this, font, color, hasColor](TdxXmlReader& c) -> TdxXMLNodeHandler* {
      if (c.Name() == u"a:latin") c.TryGetAttribute(u"typeface", font->Name);
      if (c.Name() == u"a:solidFill") {
        *hasColor = true;
        return new TdxXLSXAdvancedColorHandler(reader_, color.get());
      }
      return nullptr;
    };
    h->End = [this, font, color, hasColor] {
      // Swaps red and blue and drops alpha, since TColor has red in the low byte: 0xFF112233
      // becomes 0x332211.
      if (*hasColor) font->Color = TColor(((*color >> 16) & 0xFF) | (*color & 0xFF00) | ((*color & 0xFF) << 16));
      // Run starts count from 1. a:rPr ends before the a:t of its run, so the string holds just
      // the text before it: after five characters the run starts at 6.
      text_.Runs.push_back({int(text_.Text.size()) + 1, reader_.Reader().AddFont(*font), 0});
    };
    return h;
  }

  void ApplyAnchor(TdxSpreadSheetTableView& view, TdxSpreadSheetContainer& c) {
    c.AnchorType = type_;
    auto point = [&view](const AnchorPoint& from, TdxSpreadSheetContainerAnchorPoint& to) {
      // A cell needs both row and column. It is created in the view first, and then the anchor
      // refers to it.
      if (from.Row >= 0 && from.Column >= 0) {
        view.CreateCell(from.Row, from.Column);
        to.Cell = {from.Row, from.Column};
      }
      to.OffsetX = from.OffsetX;
      to.OffsetY = from.OffsetY;
    };
    point(anchor1_, c.AnchorPoint1);
    if (type_ == AnchorType::catTwoCell) point(anchor2_, c.AnchorPoint2);
    else {
      // Without a second cell anchor2_ holds the size from xdr:ext; a negative one is cut to zero.
      c.Width = std::max(0, anchor2_.OffsetX);
      c.Height = std::max(0, anchor2_.OffsetY);
    }
    const bool empty = editAs_.empty();
    // A missing editAs counts as "twoCell" and ties both points to their cells. "oneCell" ties the
    // first alone, "absolute" neither, and an absolute anchor has no tied points whatever the
    // attribute says.
    c.AnchorPoint1.FixedToCell = type_ != AnchorType::catAbsolute && (empty || SameTextIgnoringCase(editAs_, u"oneCell") || SameTextIgnoringCase(editAs_, u"twoCell"));
    c.AnchorPoint2.FixedToCell = type_ != AnchorType::catAbsolute && (empty || SameTextIgnoringCase(editAs_, u"twoCell"));
  }

  void ApplyShape(TdxSpreadSheetContainer& c) {
    c.Shape.ShapeType = shapeType_;
    if (brushIsSet_) dxXLSXBrushToShape(reader_.Reader().SpreadSheet(), brush_, c.Shape);
    if (penIsSet_) {
      // A scratch shape reduces the pen's brush to one colour by the same rules as a fill, so a
      // gradient line takes the colour of its first stop. If no colour results, the line is not
      // drawn.
      TdxSpreadSheetShape line;
      dxXLSXBrushToShape(reader_.Reader().SpreadSheet(), pen_.Brush, line);
      c.Shape.PenColor = line.BrushColor;
      c.Shape.PenWidth = pen_.Width;
      c.Shape.PenStyle = line.BrushColor == dxacNone ? TdxSpreadSheetPenStyle::None : pen_.Style;
    } else if (isPicture_) {
      c.Shape.PenStyle = TdxSpreadSheetPenStyle::None;  // a picture has no frame unless one is given
    }
  }

  TdxXLSXDrawingReader& reader_;
  AnchorType type_ = AnchorType::catTwoCell;
  // The second point is a position for two-cell anchors and a size for the others; type_ tells
  // which.
  AnchorPoint anchor1_, anchor2_;
  std::u16string editAs_, name_, description_, title_;
  // Stays false until xdr:cNvPr is read, which makes the container visible unless it is marked
  // hidden.
  bool visible_ = false;
  std::optional<TdxSpreadSheetHyperlink> hyperlink_;
  uint8_t restrictions_ = 0;
  int rotation_ = 0;
  bool flipH_ = false, flipV_ = false;
  TdxSpreadSheetShapeType shapeType_ = TdxSpreadSheetShapeType::stRect;
  TdxGPBrush brush_;
  TdxGPPen pen_;
  bool brushIsSet_ = false, penIsSet_ = false;
  bool isPicture_ = false, relativeResize_ = true;
  TdxSharedImageHandle image_;
  int crop_[4] = {0, 0, 0, 0};
  bool isTextBox_ = false, autoSize_ = false, wordWrap_ = true;
  TdxSpreadSheetXLSXReader::RichText text_;
  int paragraphs_ = 0;
  TAlignment alignHorz_ = TAlignment::taLeftJustify;
  TVerticalAlignment alignVert_ = TVerticalAlignment::taAlignTop;
  // Left, top, right, bottom in pixels, equal to the insets a:bodyPr falls back to, for text that
  // comes without that element.
  int offsets_[4] = {10, 5, 10, 5};
};

}  // namespace

TdxXLSXDrawingReader::TdxXLSXDrawingReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName, TdxSpreadSheetTableView& view)
    : TdxXLSXCustomDocumentReader(owner, std::move(fileName)), view_(view) {
  // Every match gets a new handler, so no state passes from one anchor to the next. The three
  // kinds need no separate code, as the handler tells them apart by their children.
  for (const char16_t* anchor : {u"xdr:absoluteAnchor", u"xdr:oneCellAnchor", u"xdr:twoCellAnchor"})
    Handlers().Add(anchor, [this](TdxXmlReader&) { return new ContainerHandler(*this); });
}
