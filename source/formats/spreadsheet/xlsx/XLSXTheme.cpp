/*
 * Reads a theme part and the DrawingML colours, fills and lines that it shares with drawings.
 * dxXLSXReadTheme walks the part with nested callback handlers and stores colours, brushes and
 * pens in the context's theme data. The colour scheme has to be finished before the fill and line
 * styles are read, since scheme colours are looked up in ColorMap the moment their element is met.
 * Handlers write straight into the brush or pen they were given, so that object must outlive them.
 * Values that several callbacks of one element need are held in shared pointers.
 */
#include "formats/spreadsheet/xlsx/XLSXTheme.h"

#include "components/spreadsheet/model/SpreadSheet.h"
#include "formats/common/Utf8.h"
#include "formats/spreadsheet/xlsx/XLSXHandlers.h"

#include <algorithm>
#include <cmath>

using ktv::TdxXMLNodeHandler;
using ktv::TdxXmlReader;

void TdxXLSXReaderThemeData::AddColor(const std::u16string& name, TColor color) {
  // On a duplicate the map keeps the first colour and the read is broken off. FinishColorScheme
  // leaves its names in the map, so theme data must be cleared before a second theme is read into
  // it.
  if (!ColorMap.emplace(name, color).second)
    throw EdxSpreadSheetError("The \"" + dxUtf16ToUtf8(name) + "\" theme color is duplicated");
}

bool TdxXLSXReaderThemeData::TryGetBrush(int index, TdxGPBrush& brush) const {
  // The sign is tested first because a negative index would turn into a huge size_t. When the
  // index is out of range the caller's brush is left as it was.
  if (index < 0 || size_t(index) >= Brushes.size()) return false;
  brush = Brushes[size_t(index)];
  return true;
}

bool TdxXLSXReaderThemeData::TryGetPen(int index, TdxGPPen& pen) const {
  // Works as TryGetBrush does: a copy on success, an untouched pen otherwise.
  if (index < 0 || size_t(index) >= Pens.size()) return false;
  pen = Pens[size_t(index)];
  return true;
}

namespace {

using CallbackHandler = TdxXLSXCallbackHandler;

// The platform's system colours by their identifiers (0x00BBGGRR).
struct SystemColor {
  const char16_t* Name;
  TColor Color;
};
// Fixed values make the result independent of the machine's own settings. 0xD77800, for instance,
// is red 00, green 78, blue D7.
constexpr SystemColor kSystemColors[] = {
    {u"clWindowText", 0x000000}, {u"clWindow", 0xFFFFFF}, {u"clBtnFace", 0xF0F0F0}, {u"clBtnText", 0x000000},
    {u"clHighlight", 0xD77800}, {u"clHighlightText", 0xFFFFFF}, {u"clMenu", 0xF0F0F0}, {u"clMenuText", 0x000000},
    {u"clGrayText", 0x6D6D6D}, {u"clBtnShadow", 0xA0A0A0}, {u"clBtnHighlight", 0xFFFFFF}, {u"clInfoBk", 0xE1FFFF},
    {u"clInfoText", 0x000000}, {u"clCaptionText", 0x000000}, {u"clActiveCaption", 0xD1B499}, {u"clScrollBar", 0xC8C8C8},
};

// The file's names lack the "cl" prefix and differ in case: "windowText" becomes "clwindowText"
// and matches "clWindowText". For an unknown name the colour is not touched, so CreateSchemeEntry
// keeps its clDefault.
bool SystemColorOf(std::u16string_view name, TColor& color) {
  std::u16string id = u"cl" + std::u16string(name);
  for (const auto& entry : kSystemColors)
    if (SameTextIgnoringCase(id, entry.Name)) {
      color = entry.Color;
      return true;
    }
  return false;
}

void ReportColorValue(TdxXLSXDrawingMLContext& context, std::u16string_view value) {
  context.DoError(u"The \"" + std::u16string(value) + u"\" color value is not supported", TdxSpreadSheetMessageType::ssmtWarning);
}

// One entry of "clrScheme": the colour of its "srgbClr" or "sysClr".
TdxXMLNodeHandler* CreateSchemeEntry(TdxXLSXDrawingMLContext& context, TdxXmlReader& reader) {
  auto* entry = new CallbackHandler();
  auto color = std::make_shared<TColor>(clDefault);
  // Copied now because the reader will have moved on by the time End runs. The local name drops
  // the prefix, so "a:dk1" is stored as "dk1".
  std::u16string name = reader.LocalName();
  entry->Children = [&context, color](TdxXmlReader& r) -> TdxXMLNodeHandler* {
    auto* value = new CallbackHandler();
    if (r.Name() == u"a:srgbClr") {
      value->Attributes = [&context, color](TdxXmlReader& a) {
        bool ok = true;
        std::u16string text = a.GetAttribute(u"val");
        TColor decoded = TdxXLSXUtils::DecodeColor(text, &ok);
        // An empty value decodes to clNone with ok still true, hence the second test. After a
        // warning the entry keeps clDefault and is still added to the map.
        if (ok && decoded != clNone) *color = decoded;
        else ReportColorValue(context, text);
      };
    } else if (r.Name() == u"a:sysClr") {
      value->Attributes = [&context, color](TdxXmlReader& a) {
        std::u16string text = a.GetAttribute(u"val");
        if (!SystemColorOf(text, *color)) ReportColorValue(context, text);
      };
    }
    return value;
  };
  entry->End = [&context, color, name] { context.ThemeData().AddColor(name, *color); };
  return entry;
}

// Puts the colours in the order by which a theme index addresses them, light before dark, whatever
// their order in the part. Colors ends up with twelve entries even if the scheme lacks some.
void FinishColorScheme(TdxXLSXReaderThemeData& theme) {
  static const char16_t* const kNames[] = {u"lt1", u"dk1", u"lt2", u"dk2", u"accent1", u"accent2",
                                           u"accent3", u"accent4", u"accent5", u"accent6", u"hlink", u"folHlink"};
  theme.Colors.clear();
  // emplace returns the existing entry when the name is known and otherwise adds it as clDefault.
  for (const char16_t* name : kNames) theme.Colors.push_back(theme.ColorMap.emplace(name, clDefault).first->second);
  // Drawings name text and background colours by role, so these aliases copy the scheme's values.
  // They are plain copies: changing "dk1" later would not change "tx1".
  theme.ColorMap[u"tx1"] = theme.ColorMap[u"dk1"];
  theme.ColorMap[u"tx2"] = theme.ColorMap[u"dk2"];
  theme.ColorMap[u"bg1"] = theme.ColorMap[u"lt1"];
  theme.ColorMap[u"bg2"] = theme.ColorMap[u"lt2"];
  // "phClr" stands for the colour of whatever uses a style. None is known while the theme is read,
  // so the first accent takes its place.
  theme.ColorMap[u"phClr"] = theme.ColorMap[u"accent1"];
}

}  // namespace

// --- DrawingML colours ------------------------------------------------------------

TdxXLSXAdvancedColorHandler::TdxXLSXAdvancedColorHandler(TdxXLSXDrawingMLContext& context, uint32_t* target)
    : TdxXMLNodeHandler(nullptr, nullptr), context_(context), target_(target) {}

// Each colour element sets BaseColor, and its children set the modifiers; nothing is computed
// until Result. The callbacks capture this, so the colour handler must live longer than the
// handlers it returns.
TdxXMLNodeHandler* TdxXLSXAdvancedColorHandler::CreateHandler(TdxXmlReader& reader) {
  const std::u16string& name = reader.Name();
  auto modifiers = [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
    const std::u16string& m = r.Name();
    auto* h = new CallbackHandler();
    // Modifiers come in thousandths of a percent. An alpha of 50000 gives 127.5, rounded to 128 of
    // 255; a lumMod of 75000 is kept as 75. The defaults apply when "val" is missing and change
    // nothing.
    if (m == u"a:alpha")
      h->Attributes = [this](TdxXmlReader& a) { Alpha = int(std::lround(double(a.GetAttributeAsInt64(u"val", 100000)) * 255 / 100000)); };
    else if (m == u"a:lumMod")
      h->Attributes = [this](TdxXmlReader& a) { LumMod = TdxXLSXUtils::DecodePercents(a.GetAttributeAsInt64(u"val", 100000)); };
    else if (m == u"a:lumOff")
      h->Attributes = [this](TdxXmlReader& a) { LumOff = TdxXLSXUtils::DecodePercents(a.GetAttributeAsInt64(u"val", 0)); };
    else if (m == u"a:shade")
      h->Attributes = [this](TdxXmlReader& a) { Shade = TdxXLSXUtils::DecodePercents(a.GetAttributeAsInt64(u"val", 100000)); };
    return h;
  };
  auto* h = new CallbackHandler();
  if (name == u"a:srgbClr") {
    h->Attributes = [this](TdxXmlReader& a) { BaseColor = TdxXLSXUtils::DecodeColor(a.GetAttribute(u"val")); };
    h->Children = modifiers;
  } else if (name == u"a:schemeClr") {
    // The map must already hold the scheme and its aliases. A name that it lacks gives clNone,
    // which Result turns into 0.
    h->Attributes = [this](TdxXmlReader& a) {
      const auto& map = context_.ThemeData().ColorMap;
      auto it = map.find(a.GetAttribute(u"val"));
      BaseColor = it == map.end() ? clNone : it->second;
    };
    h->Children = modifiers;
  } else if (name == u"a:sysClr") {
    // "lastClr" is the colour the system entry had when the file was saved, so no table is needed
    // here.
    h->Attributes = [this](TdxXmlReader& a) { BaseColor = TdxXLSXUtils::DecodeColor(a.GetAttribute(u"lastClr")); };
  }
  return h;
}

// Applies the modifiers in a fixed order, whatever their order in the file: luminance, then shade,
// then alpha. Without a usable base colour the result is 0, which is fully transparent.
uint32_t TdxXLSXAdvancedColorHandler::Result() const {
  if (BaseColor == clNone || BaseColor == clDefault) return 0;
  TColor color = BaseColor;
  if (LumMod || LumOff) {
    double h, s, l;
    TdxSpreadSheetColorHelper::ColorToHSL(color, h, s, l);
    // The factor comes before the offset: a luminance of 0.4 with lumMod 75 and lumOff 25 gives
    // 0.4 * 0.75 + 0.25 = 0.55. The sum can leave the range 0 to 1, so it is clamped before the
    // way back.
    if (LumMod) l = l * *LumMod / 100;
    if (LumOff) l += *LumOff / 100;
    color = TdxSpreadSheetColorHelper::HSLToColor(h, s, std::clamp(l, 0.0, 1.0));
  }
  if (Shade) {
    int s = int(*Shade);
    auto channel = [s](uint32_t c) {
      return std::min<uint32_t>(255, uint32_t(std::lround(c * s / 100.0) + std::lround(128 * (100 - s) / 100.0)));
    };
    color = channel(color & 0xFF) | channel((color >> 8) & 0xFF) << 8 | channel((color >> 16) & 0xFF) << 16;
  }
  return dxColorToAlphaColor(color, Alpha);
}

void TdxXLSXAdvancedColorHandler::OnEnd() {
  // The target may be null for a caller that fetches Result itself.
  if (target_) *target_ = Result();
}

// --- fills and lines ------------------------------------------------------------------

namespace {

// Snaps the angle to the nearest multiple of 45 degrees, as the brush knows only four directions;
// the opposite four are made by reversing the stops. 13500000 is 225 degrees, so a is 5: forward
// diagonal, reversed. The stops must be complete by then, which is why this runs at the end of the
// gradient.
void SetGradientAngle(TdxGPBrush& brush, int64_t ang) {
  int degrees = TdxXLSXUtils::DecodePositiveFixedAngle(ang);
  if (degrees < 0) degrees += 360;
  int a = int(std::lround(degrees / 45.0));
  switch (a % 4) {
    case 0: brush.Mode = TdxGPBrush::GradientMode::Horizontal; break;
    case 1: brush.Mode = TdxGPBrush::GradientMode::ForwardDiagonal; break;
    case 2: brush.Mode = TdxGPBrush::GradientMode::Vertical; break;
    default: brush.Mode = TdxGPBrush::GradientMode::BackwardDiagonal; break;
  }
  // 350 degrees rounds to a = 8, a full turn, which must not be reversed like 4 to 7.
  if (a >= 4 && a <= 7) {
    // Reversing the list as well as the offsets keeps the offsets ascending: 0, 0.25, 1 becomes 0,
    // 0.75, 1.
    std::reverse(brush.Stops.begin(), brush.Stops.end());
    for (auto& stop : brush.Stops) stop.Offset = 1 - stop.Offset;
  }
}

}  // namespace

TdxXMLNodeHandler* dxXLSXCreateFillHandler(TdxXLSXDrawingMLContext& context, TdxXmlReader& reader, TdxGPBrush& brush) {
  const std::u16string& name = reader.Name();
  TdxGPBrush* b = &brush;
  auto* h = new CallbackHandler();
  if (name == u"a:noFill") {
    b->BrushStyle = TdxGPBrush::Style::Clear;
  } else if (name == u"a:solidFill") {
    b->BrushStyle = TdxGPBrush::Style::Solid;
    // The colour handler takes the place of the callback handler, which would otherwise leak.
    delete h;
    return new TdxXLSXAdvancedColorHandler(context, &b->Color);
  } else if (name == u"a:gradFill") {
    b->BrushStyle = TdxGPBrush::Style::Gradient;
    // Left empty when there is no "a:lin"; the brush then keeps its mode and the stops their
    // order.
    auto angle = std::make_shared<std::optional<int64_t>>();
    h->Children = [&context, b, angle](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      auto* c = new CallbackHandler();
      if (r.Name() == u"a:gsLst") {
        b->Stops.clear();
        c->Children = [&context, b](TdxXmlReader& g) -> TdxXMLNodeHandler* {
          if (g.Name() != u"a:gs") return nullptr;
          // Positions are thousandths of a percent: 50000 becomes 50 and then 0.5. Values outside
          // the range end up at 0 or 1.
          double pos = std::clamp(double(g.GetAttributeAsInt64(u"pos", 0)) / 1000, 0.0, 100.0) / 100;
          auto stop = std::make_shared<TdxGPBrush::Stop>();
          stop->Offset = pos;
          // The colour's handler lives as long as the stop's (also when the
          // part ends inside the stop).
          std::shared_ptr<TdxXLSXAdvancedColorHandler> color(
              new TdxXLSXAdvancedColorHandler(context, &stop->Color),
              [](TdxXLSXAdvancedColorHandler* handler) { TdxXMLNodeHandler::Free(handler); });
          auto* gs = new CallbackHandler();
          gs->Children = [color](TdxXmlReader& x) { return color->CreateHandler(x); };
          // The document never enters the colour handler itself, only the children it creates, so
          // the result is fetched here. A stop joins the list only once its element has ended.
          gs->End = [b, stop, color] {
            stop->Color = color->Result();
            b->Stops.push_back(*stop);
          };
          return gs;
        };
      } else if (r.Name() == u"a:lin") {
        c->Attributes = [angle](TdxXmlReader& a) { *angle = a.GetAttributeAsInt64(u"ang", 0); };
      }
      return c;
    };
    h->End = [b, angle] {
      if (*angle) SetGradientAngle(*b, **angle);
    };
  } else if (name == u"a:pattFill") {
    auto preset = std::make_shared<std::u16string>(reader.GetAttribute(u"prst"));
    // Used when an element is missing: opaque black on opaque white.
    auto colors = std::make_shared<std::pair<uint32_t, uint32_t>>(0xFF000000u, 0xFFFFFFFFu);  // fg, bg
    h->Children = [&context, colors](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      if (r.Name() == u"a:fgClr") return new TdxXLSXAdvancedColorHandler(context, &colors->first);
      if (r.Name() == u"a:bgClr") return new TdxXLSXAdvancedColorHandler(context, &colors->second);
      return nullptr;
    };
    // Waits for the end because the pattern needs both colours. The preset is put in upper case to
    // form the resource key ("pct50" becomes "PCT50"), and the background is passed before the
    // foreground.
    h->End = [b, preset, colors] {
      std::u16string key;
      for (char16_t c : *preset) key += (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c;
      LoadPatternBrushFromResource(*b, key, colors->second, colors->first);
    };
  } else if (name == u"a:blipFill") {
    // Stays clear unless the picture's relationship is found; a missing one costs a warning, not
    // the whole read.
    b->BrushStyle = TdxGPBrush::Style::Clear;
    h->Children = [&context, b](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      if (r.Name() != u"a:blip") return nullptr;
      std::u16string id = r.GetAttribute(u"r:embed");
      const TdxXLSXRelationship* rel = context.PartRelationships().Find(id);
      if (rel) {
        b->TextureImage = context.ReadPartBytes(rel->Target);
        b->BrushStyle = TdxGPBrush::Style::Texture;
      } else {
        context.DoError(u"Picture \"" + context.PartFileName() + u":" + id + u"\" cannot be found",
                        TdxSpreadSheetMessageType::ssmtWarning);
      }
      return nullptr;
    };
  } else {
    delete h;
    return nullptr;
  }
  return h;
}

TdxXMLNodeHandler* dxXLSXCreateLineHandler(TdxXLSXDrawingMLContext& context, TdxXmlReader& reader, TdxGPPen& pen) {
  TdxGPPen* p = &pen;
  auto* h = new CallbackHandler();
  int64_t emu = 0;
  std::u16string w = reader.GetAttribute(u"w");
  // There are 914400 EMU to the inch and 96 pixels, so 9525 EMU is a width of 1. A missing or
  // malformed "w" leaves the pen's width alone.
  if (dxXLSXTryStringToInteger(w, emu)) p->Width = double(emu) * 96 / 914400;
  h->Children = [&context, p](TdxXmlReader& r) -> TdxXMLNodeHandler* {
    if (r.Name() == u"a:prstDash") {
      p->Style = TdxSpreadSheetXLSXHelper::StringToPenStyle(r.GetAttribute(u"val"));
      return nullptr;
    }
    // Any other child is tried as a fill; the fill function returns nullptr for those it does not
    // know.
    return dxXLSXCreateFillHandler(context, r, p->Brush);
  };
  return h;
}

// --- theme part -------------------------------------------------------------------------

void dxXLSXReadTheme(TdxXLSXDrawingMLContext& context, TStream& part) {
  ktv::TdxXMLDocumentHandler document(&part, ktv::TStreamOwnership::soReference, &context);
  // With the root skipped, "a:themeElements" is looked up at the top level.
  document.SkipRootNode = true;
  TdxXLSXReaderThemeData& theme = context.ThemeData();
  document.Handlers().Add(u"a:themeElements", [&context, &theme](TdxXmlReader&) -> TdxXMLNodeHandler* {
    auto* elements = new CallbackHandler();
    elements->Children = [&context, &theme](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      auto* h = new CallbackHandler();
      if (r.Name() == u"a:clrScheme") {
        h->Children = [&context](TdxXmlReader& e) { return CreateSchemeEntry(context, e); };
        h->End = [&theme] { FinishColorScheme(theme); };
      } else if (r.Name() == u"a:fmtScheme") {
        h->Children = [&context, &theme](TdxXmlReader& l) -> TdxXMLNodeHandler* {
          auto* list = new CallbackHandler();
          if (l.Name() == u"a:fillStyleLst") {
            list->Children = [&context, &theme](TdxXmlReader& f) -> TdxXMLNodeHandler* {
              static const std::u16string kFills[] = {u"a:noFill", u"a:solidFill", u"a:gradFill", u"a:pattFill", u"a:blipFill"};
              // Must be tested before AddBrush is called: an unknown element would otherwise leave
              // an empty brush behind and shift the index of each later style.
              if (std::find(std::begin(kFills), std::end(kFills), f.Name()) == std::end(kFills)) return nullptr;
              return dxXLSXCreateFillHandler(context, f, theme.AddBrush());
            };
          } else if (l.Name() == u"a:lnStyleLst") {
            list->Children = [&context, &theme](TdxXmlReader& f) { return dxXLSXCreateLineHandler(context, f, theme.AddPen()); };
          }
          return list;
        };
      }
      return h;
    };
    return elements;
  });
  document.Run();
  // Covers a colour scheme whose end was not reached: its colours are in the map, but the ordered
  // list and the aliases are still to be made.
  if (theme.Colors.empty() && !theme.ColorMap.empty()) FinishColorScheme(theme);
}
