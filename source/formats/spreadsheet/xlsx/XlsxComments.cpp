/*
 * Reads worksheet comments in two passes that meet in the view's container list.
 * TdxXLSXCommentsReader goes first: it collects the authors, then appends a hidden container with
 * cell, author and rich text for a comment whose cell name is valid.
 * TdxXLSXCommentContainersReader then hands a v:shape to a fresh ShapeHandler, which gathers
 * attributes and child elements in a Shape and, at the end of the element, copies them to the
 * container with the same cell. A shape without such a container changes nothing, so the comments
 * part has to be read before the drawing. The TdxXLSXVML functions decode the colour, opacity and
 * length texts of the drawing.
 */
#include "formats/spreadsheet/xlsx/XlsxComments.h"

#include "formats/spreadsheet/xlsx/XLSXHandlers.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Utf8.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

using ktv::TdxXMLNodeHandler;
using ktv::TdxXmlReader;
using Handler = TdxXLSXCallbackHandler;
using AnchorType = TdxSpreadSheetContainerAnchorType;
using namespace xlsx_detail;

namespace {

// Keeps empty items, so positions stay meaningful: "1, ,3" gives "1", "", "3", and a trailing
// separator adds a last empty item. Empty input gives one empty item, so the result has at least
// one.
std::vector<std::u16string> Split(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string> items;
  size_t i = 0;
  while (true) {
    size_t end = text.find(separator, i);
    items.push_back(Trimmed(text.substr(i, end == std::u16string_view::npos ? std::u16string_view::npos : end - i)));
    if (end == std::u16string_view::npos) break;
    i = end + 1;
  }
  return items;
}

// For values where bad text is tolerable: it yields the fallback. A number outside the int range
// is clamped before the cast, so 5000000000 becomes 2147483647 rather than a wrapped value.
int ToInteger(const std::u16string& text, int fallback) {
  int64_t n = 0;
  if (!dxXLSXTryStringToInteger(text, n)) return fallback;
  return int(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

// Stricter than ToInteger: text that is no integer throws, while a number off the sheet is pulled
// to its nearest edge, so -3 becomes 0.
int CellCoordinate(const std::u16string& text, int last) {
  int64_t n = 0;
  if (!dxXLSXTryStringToInteger(text, n)) throw EdxSpreadSheetError("\"" + dxUtf16ToUtf8(text) + "\" is not a valid integer value");
  return int(std::clamp<int64_t>(n, 0, last));
}

// Replaces the top byte and keeps the RGB part: 0xFFFFFFE1 with alpha 128 becomes 0x80FFFFE1.
uint32_t WithAlpha(TdxAlphaColor color, int alpha) { return (color & 0x00FFFFFF) | (uint32_t(std::clamp(alpha, 0, 255)) << 24); }

// The state of one v:shape.
struct Shape {
  // -1 means not given; OnEnd drops a shape that still lacks either one.
  int Row = -1, Column = -1;
  // The defaults here and below are what a comment gets when its shape leaves the setting out,
  // since OnEnd copies most fields whether or not they were read.
  TdxAlphaColor FillColor = TdxXLSXVML::kInfoBackground, FillColor2 = dxacNone;
  TdxSharedImageHandle FillTexture;
  TdxSpreadSheetBrushStyle FillStyle = TdxSpreadSheetBrushStyle::Plain;
  // The mode, and whether the two fill colours have to change places to keep the direction.
  std::pair<TdxSpreadSheetGradientMode, bool> Gradient{TdxSpreadSheetGradientMode::Horizontal, false};
  TdxAlphaColor StrokeColor = 0xFF000000;
  double StrokeWidth = 1;
  TdxSpreadSheetPenStyle StrokeStyle = TdxSpreadSheetPenStyle::Solid;
  // Left, top, right and bottom text margins in pixels.
  int Offsets[4] = {0, 0, 0, 0};
  bool AutoSize = false;
  TAlignment AlignHorz = TAlignment::taLeftJustify;
  TVerticalAlignment AlignVert = TVerticalAlignment::taAlignTop;
  // Visibility comes from x:Visible alone; the "visibility" entry of the style text is not
  // consulted.
  bool Visible = false, MoveWithCells = false, SizeWithCells = false;
  // Set only by a style with "position:absolute"; the four pixel values after it count only then.
  bool HasPosition = false;
  double Left = 0, Top = 0, Width = 0, Height = 0;
  // The split text of x:Anchor, used only when it has exactly eight items.
  std::vector<std::u16string> Anchor;
};

// Folds the short and long variants into the plain pen styles, ignoring case. A missing or unknown
// name gives a solid line.
TdxSpreadSheetPenStyle DashStyle(std::u16string_view s) {
  using P = TdxSpreadSheetPenStyle;
  static const std::pair<const char16_t*, P> kStyles[] = {
      {u"solid", P::Solid}, {u"dot", P::Dot}, {u"shortdot", P::Dot}, {u"dash", P::Dash}, {u"shortdash", P::Dash},
      {u"longdash", P::Dash}, {u"dashdot", P::DashDot}, {u"shortdashdot", P::DashDot}, {u"longdashdot", P::DashDot},
      {u"dashdotdot", P::DashDotDot}, {u"shortdashdotdot", P::DashDotDot}, {u"longdashdotdot", P::DashDotDot}};
  for (const auto& [name, style] : kStyles)
    if (SameTextIgnoringCase(s, name)) return style;
  return P::Solid;
}

// Anything but center or right, "Justify" included, falls back to left.
TAlignment HorzAlign(std::u16string_view s) {
  if (SameTextIgnoringCase(s, u"Center")) return TAlignment::taCenter;
  if (SameTextIgnoringCase(s, u"Right")) return TAlignment::taRightJustify;
  return TAlignment::taLeftJustify;
}

TVerticalAlignment VertAlign(std::u16string_view s) {
  if (SameTextIgnoringCase(s, u"Center")) return TVerticalAlignment::taVerticalCenter;
  if (SameTextIgnoringCase(s, u"Bottom")) return TVerticalAlignment::taAlignBottom;
  return TVerticalAlignment::taAlignTop;
}

// Lives for one v:shape. Attributes come first, because v:fill later changes the colour they set;
// nothing reaches the view before OnEnd, because the cell is only known once x:Row and x:Column
// inside x:ClientData have been read.
class ShapeHandler : public TdxXMLNodeHandler {
 public:
  explicit ShapeHandler(TdxXLSXCommentContainersReader& reader) : TdxXMLNodeHandler(nullptr, nullptr), reader_(reader) {}

  void OnAttributes(TdxXmlReader& r) override {
    // These margins are only a starting point: an "inset" on the v:textbox child is read later and
    // overwrites them.
    if (r.GetAttribute(u"o:insetmode") == u"auto") {
      const int defaults[4] = {10, 5, 10, 5};
      std::copy(defaults, defaults + 4, s_.Offsets);
    }
    ReadStyle(r.GetAttribute(u"style"));
    std::u16string v;
    if (r.TryGetAttribute(u"strokecolor", v)) s_.StrokeColor = TdxXLSXVML::DecodeColor(v);
    if (r.TryGetAttribute(u"strokeweight", v)) s_.StrokeWidth = TdxValueUnitsHelper::ValueToPixels(v);
    if (r.TryGetAttribute(u"fillcolor", v)) s_.FillColor = TdxXLSXVML::DecodeColor(v);
  }

  TdxXMLNodeHandler* CreateHandler(TdxXmlReader& r) override {
    const std::u16string& name = r.Name();
    if (name == u"v:fill") ReadFill(r);
    else if (name == u"v:stroke") s_.StrokeStyle = DashStyle(r.GetAttribute(u"dashstyle"));
    else if (name == u"v:textbox") ReadTextBox(r);
    else if (name == u"x:ClientData") {
      // x:ClientData only groups further elements, so its children are sent back through this same
      // method and fill the same Shape.
      auto* h = new Handler();
      h->Children = [this](TdxXmlReader& c) { return CreateHandler(c); };
      return h;
    } else if (name == u"x:Anchor") return CreateTextHandler([this](const std::u16string& t) { s_.Anchor = Split(t, u','); });
    else if (name == u"x:Column") return CreateTextHandler([this](const std::u16string& t) { s_.Column = ToInteger(Trimmed(t), -1); });
    else if (name == u"x:Row") return CreateTextHandler([this](const std::u16string& t) { s_.Row = ToInteger(Trimmed(t), -1); });
    else if (name == u"x:MoveWithCells") return Flag(s_.MoveWithCells);
    else if (name == u"x:SizeWithCells") return Flag(s_.SizeWithCells);
    else if (name == u"x:Visible") return Flag(s_.Visible);
    else if (name == u"x:TextHAlign") return CreateTextHandler([this](const std::u16string& t) { s_.AlignHorz = HorzAlign(Trimmed(t)); });
    else if (name == u"x:TextVAlign") return CreateTextHandler([this](const std::u16string& t) { s_.AlignVert = VertAlign(Trimmed(t)); });
    // Reached by unknown elements and also by v:fill, v:stroke and v:textbox, which have been read
    // from their attributes by now.
    return nullptr;
  }

  void OnEnd() override {
    TdxSpreadSheetTableView& view = reader_.View();
    TdxSpreadSheetContainer* c = nullptr;
    // There is no early exit, so if two comment containers share a cell, the last one gets the
    // look.
    for (auto& item : view.Containers())
      if (item.Kind == TdxSpreadSheetContainerKind::Comment && item.CommentCell == TdxSpreadSheetCellPosition{s_.Row, s_.Column})
        c = &item;
    // The loop compares with {-1, -1} when no cell was given, hence the extra test of both
    // coordinates before the container is touched.
    if (!c || s_.Row < 0 || s_.Column < 0) return;
    auto& box = c->TextBox;
    box.ContentOffsetLeft = s_.Offsets[0];
    box.ContentOffsetTop = s_.Offsets[1];
    box.ContentOffsetRight = s_.Offsets[2];
    box.ContentOffsetBottom = s_.Offsets[3];
    box.AutoSize = s_.AutoSize;
    box.AlignHorz = s_.AlignHorz;
    box.AlignVert = s_.AlignVert;
    c->Shape.BrushColor = s_.FillColor;
    c->Shape.BrushTexture = s_.FillTexture;
    c->Shape.BrushStyle = s_.FillStyle;
    c->Shape.BrushColor2 = s_.FillColor2;
    c->Shape.GradientMode = s_.Gradient.first;
    c->Shape.PenColor = s_.StrokeColor;
    c->Shape.PenStyle = s_.StrokeStyle;
    c->Shape.PenWidth = s_.StrokeWidth;
    c->Visible = s_.Visible;
    ApplyPosition(view, *c);
  }

 private:
  // Presence alone means true, so <x:Visible/> switches the flag on at once, even if no text
  // follows. Text such as "False" can still switch it off. The callback holds a reference, so the
  // target must be a field of s_, not a local.
  TdxXMLNodeHandler* Flag(bool& target) {
    target = true;
    return CreateTextHandler([&target](const std::u16string& t) {
      std::u16string v = Trimmed(t);
      target = v.empty() || dxXLSXStringToBoolean(v);
    });
  }

  // Splits "name:value;name:value" into a map, where a repeated name keeps its last value and an
  // item without a colon is ignored. Without "position:absolute" the whole placement is left to
  // x:Anchor.
  void ReadStyle(std::u16string_view style) {
    std::map<std::u16string, std::u16string> pairs;
    for (const std::u16string& item : Split(style, u';')) {
      size_t colon = item.find(u':');
      if (colon != std::u16string::npos) pairs[Trimmed(std::u16string_view(item).substr(0, colon))] = Trimmed(std::u16string_view(item).substr(colon + 1));
    }
    if (pairs[u"position"] != u"absolute") return;
    s_.HasPosition = true;
    // False both for a missing entry and for one that does not parse; the target then keeps its
    // old value, which lets the calls below fall back from one property to another.
    auto length = [&pairs](const char16_t* name, double& target) {
      auto it = pairs.find(name);
      return it != pairs.end() && TdxXLSXVML::TryLengthToPixels(it->second, target);
    };
    length(u"margin-left", s_.Left);
    length(u"margin-top", s_.Top);
    double edge = 0;
    // margin-right is taken as the position of the right edge, not as a gap: margin-left 10px and
    // margin-right 110px give a width of 100. Left must therefore be read before this. The bottom
    // edge works the same way with Top.
    if (length(u"margin-right", edge)) s_.Width = edge - s_.Left;
    else length(u"width", s_.Width);
    if (length(u"margin-bottom", edge)) s_.Height = edge - s_.Top;
    else length(u"height", s_.Height);
  }

  void ReadTextBox(TdxXmlReader& r) {
    std::u16string v;
    if (r.TryGetAttribute(u"inset", v)) {
      // Takes at most four items, which is the size of Offsets. A shorter list leaves the
      // remaining margins as they were.
      std::vector<std::u16string> items = Split(v, u',');
      for (size_t k = 0; k < std::min<size_t>(4, items.size()); ++k) s_.Offsets[k] = TdxValueUnitsHelper::ValueToPixels(items[k]);
    }
    for (const std::u16string& item : Split(r.GetAttribute(u"style"), u';')) {
      size_t colon = item.find(u':');
      if (colon != std::u16string::npos && Trimmed(std::u16string_view(item).substr(0, colon)) == u"mso-fit-shape-to-text")
        s_.AutoSize = Trimmed(std::u16string_view(item).substr(colon + 1)) == u"t";
    }
  }

  void ReadFill(TdxXmlReader& r) {
    // Needs the fillcolor from OnAttributes, or its default, already in s_. A missing opacity
    // counts as opaque, and a missing color2 decodes to black.
    const uint32_t color1 = WithAlpha(s_.FillColor, TdxXLSXVML::DecodeOpacity(r.GetAttribute(u"opacity")));
    const uint32_t color2 = WithAlpha(TdxXLSXVML::DecodeColor(r.GetAttribute(u"color2")),
                                      TdxXLSXVML::DecodeOpacity(r.GetAttribute(u"o:opacity2")));
    const std::u16string type = r.GetAttribute(u"type");
    s_.FillColor = color1;
    s_.FillColor2 = color2;
    s_.FillStyle = TdxSpreadSheetBrushStyle::Plain;
    if (type == u"gradient") {
      s_.FillStyle = TdxSpreadSheetBrushStyle::Gradient;
      double angle = 0;
      dxXLSXTryStringToFloat(r.GetAttribute(u"angle"), angle);
      // Brings the angle into 0 to 360, negatives included: -45 becomes 315.
      angle = std::fmod(std::fmod(angle, 360) + 360, 360);
      std::u16string focusText = r.GetAttribute(u"focus");
      std::erase(focusText, u'%');
      int focus = ToInteger(Trimmed(focusText), 0);
      // The nearest multiple of 45 degrees, as a number from 0 to 8, picks the rule below.
      const long c = std::lround(angle / 45);
      // Turns the file's angle into the direction GradientOf expects. Straight angles are rotated
      // by 90, so 0 becomes 90 and ends as Vertical; 45 and 225 stay; near 135 and 315 the focus
      // is mirrored instead.
      if (c == 3 || c == 7) focus = 100 - focus;
      else if (c != 1 && c != 5) angle += 90;
      // A focus in the upper half reverses the gradient by half a turn. Angle 0 with focus 100%
      // goes to 90 and then 270, which is Vertical with swapped colours.
      if (focus >= 50) angle += 180;
      s_.Gradient = GradientOf(angle);
      if (s_.Gradient.second) std::swap(s_.FillColor, s_.FillColor2);
    } else if (type == u"tile") {
      // A tile keeps the Plain style; the texture alone marks it, and the writer tells tile from
      // pattern by the same rule.
      s_.FillTexture = Picture(r.GetAttribute(u"o:relid"));
    } else if (type == u"pattern") {
      // black pixels take colour 1, the others colour 2
      s_.FillTexture = Picture(r.GetAttribute(u"o:relid"));
      // Without its picture a pattern stays Plain and shows as a solid fill.
      if (s_.FillTexture) s_.FillStyle = TdxSpreadSheetBrushStyle::Pattern;
    }
  }

  // The gradient mode of a direction in degrees, and whether its colours swap.
  static std::pair<TdxSpreadSheetGradientMode, bool> GradientOf(double degrees) {
    // ReadFill may pass more than 360 after its additions, so the angle is wrapped again.
    degrees = std::fmod(std::fmod(degrees, 360) + 360, 360);
    const long a = std::lround(degrees / 45);
    const TdxSpreadSheetGradientMode mode = a == 2 || a == 6   ? TdxSpreadSheetGradientMode::Vertical
                                            : a == 1 || a == 5 ? TdxSpreadSheetGradientMode::ForwardDiagonal
                                            : a == 3 || a == 7 ? TdxSpreadSheetGradientMode::BackwardDiagonal
                                                               : TdxSpreadSheetGradientMode::Horizontal;
    // Opposite directions share a mode and differ only in colour order: 90 gives 2, 270 gives 6,
    // both Vertical, the second swapped. 350 rounds to 8, which is the same direction as 0 and so
    // must not swap.
    return {mode, a >= 4 && a <= 7};
  }

  // Null when there is no picture to use. An unknown relationship id passes silently, whereas a
  // known one whose target file is absent also reports a warning; reading goes on in both cases.
  TdxSharedImageHandle Picture(const std::u16string& id) {
    const TdxXLSXRelationship* rel = reader_.Rels->Find(id);
    if (!rel) return nullptr;
    if (!reader_.Reader().FileExists(std::u16string_view(rel->Target))) {
      reader_.DoError(u"Picture \"" + reader_.FileName + u":" + rel->Target + u"\" cannot be found", TdxSpreadSheetMessageType::ssmtWarning);
      return nullptr;
    }
    return reader_.Reader().EmbeddedImage(rel->Target);
  }

  // Places the container from the style first, lets a complete x:Anchor override that, and finally
  // converts the result to the anchor type the flags ask for.
  void ApplyPosition(TdxSpreadSheetTableView& view, TdxSpreadSheetContainer& c) {
    if (s_.HasPosition) {
      c.AnchorType = AnchorType::catAbsolute;
      c.AnchorPoint1 = {{0, 0}, int(std::lround(s_.Left)), int(std::lround(s_.Top)), true};
      c.Width = int(std::lround(s_.Width));
      c.Height = int(std::lround(s_.Height));
    }
    // The items are left column and offset, top row and offset, right column and offset, bottom
    // row and offset. "1, 15, 0, 2, 3, 31, 4, 1" starts 15 pixels into column 1 and 2 into row 0,
    // and ends 31 into column 3 and 1 into row 4. A bad cell number throws; a bad offset counts as
    // 0.
    if (s_.Anchor.size() == 8) {
      auto offset = [this](size_t k) { return ToInteger(s_.Anchor[k], 0); };
      c.AnchorType = AnchorType::catTwoCell;
      c.AnchorPoint1 = {{CellCoordinate(s_.Anchor[2], kMaxSheetRow), CellCoordinate(s_.Anchor[0], kMaxSheetColumn)}, offset(1), offset(3), true};
      c.AnchorPoint2 = {{CellCoordinate(s_.Anchor[6], kMaxSheetRow), CellCoordinate(s_.Anchor[4], kMaxSheetColumn)}, offset(5), offset(7), true};
    }
    // Read in the sense the writer writes: both flags absolute, size alone one-cell, neither two-cell.
    AnchorType wanted = s_.MoveWithCells && s_.SizeWithCells ? AnchorType::catAbsolute
                        : s_.SizeWithCells                   ? AnchorType::catOneCell
                                                             : AnchorType::catTwoCell;
    if (wanted == c.AnchorType) return;
    // The bounds must be taken while the old anchor type still describes the anchor points.
    // Setting them again after the change expresses the same rectangle in the new type.
    TdxSpreadSheetRect bounds = view.ContainerBounds(c);
    c.AnchorType = wanted;
    view.SetContainerBounds(c, bounds);
  }

  TdxXLSXCommentContainersReader& reader_;
  Shape s_;
};

}  // namespace

// --- VML texts --------------------------------------------------------------------------

namespace TdxXLSXVML {

TdxAlphaColor DecodeColor(std::u16string_view text) {
  // Drops what follows a blank, so "#ffffe1 [80]" is decoded as "#ffffe1".
  size_t blank = text.find(u' ');
  if (blank != std::u16string_view::npos) text = text.substr(0, blank);
  if (!text.empty() && text[0] == u'#') {
    bool ok = false;
    std::u16string hex(text.substr(1));
    // "#rgb" is short for "#rrggbb".
    if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    TColor color = TdxXLSXUtils::DecodeColor(hex, &ok);
    return ok ? dxColorToAlphaColor(color) : 0xFF000000;
  }
  if (SameTextIgnoringCase(text, u"infoBackground")) return kInfoBackground;
  static const std::pair<const char16_t*, TdxAlphaColor> kNames[] = {
      {u"black", 0xFF000000}, {u"white", 0xFFFFFFFF}, {u"red", 0xFFFF0000}, {u"lime", 0xFF00FF00},
      {u"green", 0xFF008000}, {u"blue", 0xFF0000FF}, {u"yellow", 0xFFFFFF00}, {u"cyan", 0xFF00FFFF},
      {u"aqua", 0xFF00FFFF}, {u"magenta", 0xFFFF00FF}, {u"fuchsia", 0xFFFF00FF}, {u"gray", 0xFF808080},
      {u"grey", 0xFF808080}, {u"silver", 0xFFC0C0C0}, {u"maroon", 0xFF800000}, {u"olive", 0xFF808000},
      {u"navy", 0xFF000080}, {u"purple", 0xFF800080}, {u"teal", 0xFF008080}, {u"orange", 0xFFFFA500},
      {u"windowText", 0xFF000000}, {u"window", 0xFFFFFFFF}, {u"infoText", 0xFF000000}};
  // System names such as window and windowText have fixed values here and do not follow the user's
  // desktop colours.
  for (const auto& [name, color] : kNames)
    if (SameTextIgnoringCase(text, name)) return color;
  return 0xFF000000;
}

// Percentages and "f" fractions, in 65535ths, are scaled to 0..255 and rounded: "50%" is 127.5 and
// gives 128, as does "32768f". A plain number is taken as the alpha itself and clamped. Bad digits
// before "%" or "f" throw, while a bad plain number counts as opaque.
int DecodeOpacity(std::u16string_view text) {
  std::u16string t = Trimmed(text);
  if (t.empty()) return 255;
  auto scaled = [&t](double whole) {
    int64_t n = 0;
    std::u16string number = t.substr(0, t.size() - 1);
    if (!dxXLSXTryStringToInteger(number, n)) throw EdxSpreadSheetError("\"" + dxUtf16ToUtf8(number) + "\" is not a valid integer value");
    return int(std::clamp<double>(std::lround(255.0 * double(n) / whole), 0, 255));
  };
  if (t.back() == u'%') return scaled(100);
  if (t.back() == u'f') return scaled(65535);
  return std::clamp(ToInteger(t, 255), 0, 255);
}

// Converts at 96 pixels per inch, so "107.25pt" is 107.25 * 96 / 72 = 143. The target is written
// only on success, which ReadStyle relies on to keep its earlier values.
bool TryLengthToPixels(std::u16string_view text, double& pixels) {
  std::u16string t = Trimmed(text);
  static const std::pair<const char16_t*, double> kUnits[] = {{u"px", 1}, {u"pt", 96.0 / 72}, {u"in", 96}, {u"cm", 96 / 2.54}, {u"mm", 96 / 25.4}};
  for (const auto& [unit, factor] : kUnits) {
    std::u16string_view u(unit);
    // Units match in lower case only. A text that is nothing but a unit is skipped here and then
    // fails as a number below.
    if (t.size() <= u.size() || t.compare(t.size() - u.size(), u.size(), u) != 0) continue;
    double value = 0;
    if (!dxXLSXTryStringToFloat(Trimmed(std::u16string_view(t).substr(0, t.size() - u.size())), value)) return false;
    pixels = value * factor;
    return true;
  }
  double value = 0;
  if (!dxXLSXTryStringToFloat(t, value)) return false;
  pixels = value;  // a bare number is pixels
  return true;
}

}  // namespace TdxXLSXVML

// --- comments part ---------------------------------------------------------------------------

TdxXLSXCommentsReader::TdxXLSXCommentsReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName,
                                             TdxSpreadSheetTableView& view)
    : TdxXLSXCustomDocumentReader(owner, std::move(fileName)), view_(view) {
  Handlers().Add(u"authors", [this](TdxXmlReader&) {
    auto* h = new Handler();
    h->Children = [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      if (r.Name() != u"author") return nullptr;
      // The position in this list is what authorId refers to, so an empty name must be kept as
      // well.
      return CreateTextHandler([this](const std::u16string& t) { Authors.push_back(Trimmed(t)); });
    };
    return h;
  });
  Handlers().Add(u"commentList", [this](TdxXmlReader&) {
    auto* h = new Handler();
    h->Children = [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      if (r.Name() != u"comment") return nullptr;
      int row = 0, column = 0;
      // A comment with an unreadable or out-of-sheet cell name is skipped entirely, so no
      // container is made for it and a drawing shape for that cell finds nothing to style.
      if (!ParseCellName(r.GetAttribute(u"ref"), row, column) || row < 0 || column < 0 || row > kMaxSheetRow || column > kMaxSheetColumn)
        return nullptr;
      view_.CreateCell(row, column);
      TdxSpreadSheetContainer c;
      c.Kind = TdxSpreadSheetContainerKind::Comment;
      // Stays hidden unless the drawing says otherwise; a comment with no shape there remains so.
      c.Visible = false;
      c.CommentCell = {row, column};
      c.AnchorPoint1.Cell = c.AnchorPoint2.Cell = {row, column};
      c.Shape.BrushColor = TdxXLSXVML::kInfoBackground;
      // Resolved right away, so the authors element has to come before commentList. A missing or
      // out-of-range id leaves the author unset.
      int author = IntAttr(r, u"authorId", -1);
      if (author >= 0 && size_t(author) < Authors.size()) c.Author = Authors[size_t(author)];
      view_.Containers().push_back(std::move(c));
      // The callbacks below keep the index, not a reference, because later comments are appended
      // to the same list and could move its elements.
      const size_t index = view_.Containers().size() - 1;
      auto* comment = new Handler();
      comment->Children = [this, index](TdxXmlReader& t) -> TdxXMLNodeHandler* {
        if (t.Name() != u"text") return nullptr;
        // Shared by the handler that fills it and the callback that stores it, so it lives until
        // both are done.
        auto text = std::make_shared<TdxSpreadSheetXLSXReader::RichText>();
        return Reader().CreateRichTextHandler(text, [this, text, index] {
          auto& box = view_.Containers()[index].TextBox;
          box.Text = Reader().AddRichText(*text);
          // The font of the first run stands for the whole box.
          if (!text->Runs.empty() && text->Runs[0].Font) box.Font = text->Runs[0].Font;
        });
      };
      return comment;
    };
    return h;
  });
}

// --- VML drawing ----------------------------------------------------------------------------

TdxXLSXCommentContainersReader::TdxXLSXCommentContainersReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName,
                                                               TdxSpreadSheetTableView& view)
    : TdxXLSXCustomDocumentReader(owner, std::move(fileName)), view_(view) {
  // One handler per shape, so no setting carries over from one comment to the next.
  Handlers().Add(u"v:shape", [this](TdxXmlReader&) { return new ShapeHandler(*this); });
}
