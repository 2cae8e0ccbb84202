// DrawingML drawings ("drawing" with "inline" or "anchor"): pictures and
// word-processing shapes, their position, wrapping and relative size, shape
// properties and colours, and the text boxes both drawings and VML shapes use.
#include "formats/docx/reader/DrawingDestinations.h"

#include "formats/common/AsciiCase.h"
#include "formats/docx/common/WordProcessingMLValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <unordered_map>

using namespace richedit;
namespace ns = dxOpenXmlNamespaces;

namespace {

const TdxWordProcessingMLTables& Tables() { return WordProcessingMLTables(); }
// Passed to GetIntegerValue as its fallback, so one comparison tells an attribute that gave no
// number from one that did, zero included.
constexpr int32_t kUnset = TdxOpenXmlImporter::kUnsetInteger;

constexpr auto Plain = &TdxOpenXmlImporter::ReadPlainAttribute;
constexpr auto Namespaced = &dxNamespacedAttribute;
constexpr auto Saturate = &dxSaturate;

// An integer attribute or text in EMU, rounded to model units; none when
// absent or, with parse errors ignored, unreadable.
std::optional<int32_t> EmuValue(TdxOpenXmlImporter& importer, std::optional<std::u16string> text) {
  const int32_t value = importer.GetIntegerValue(std::move(text), kUnset);
  if (value == kUnset) return std::nullopt;
  return dxEmuToModelUnitsRounded(value);
}

// The destinations of one drawing share its record.
class TdxDrawingPartDestination : public TdxLeafElementDestination {
 public:
  // FInfo is a reference to the record that TdxDrawingDestination owns. That destination must
  // therefore outlive the ones opened beneath it.
  TdxDrawingPartDestination(TdxOpenXmlImporter& importer, TdxFloatingObjectImportInfo& info)
      : TdxLeafElementDestination(importer), FInfo(info) {}
  TdxFloatingObjectImportInfo& Info() const { return FInfo; }
  FloatingObjectProperties& Floating() const { return FInfo.FloatingObjectProperties; }

 protected:
  TdxFloatingObjectImportInfo& FInfo;
};

// The handler that most tables here use to open a nested part. It finds the destination on top of
// the stack, the parent of the new element, and passes its record on; without a drawing part there
// it gives none.
template <class D>
TdxDestinationPtr Child(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* parent = dxPeekDestination<TdxDrawingPartDestination>(importer);
  return parent ? std::make_shared<D>(importer, parent->Info()) : nullptr;
}

// An element whose text is handed to a function when it closes.
class TdxDrawingTextDestination : public TdxLeafElementDestination {
 public:
  TdxDrawingTextDestination(TdxOpenXmlImporter& importer, std::function<void(const std::u16string&)> done)
      : TdxLeafElementDestination(importer), FDone(std::move(done)) {}
  bool ProcessText(TdxXmlReader& reader) override {
    // Appended rather than assigned, so text that arrives in several pieces is joined before the
    // function sees it.
    FText += reader.Value();
    return true;
  }
  // The function also runs for an element without text and then gets an empty string, so the
  // receivers decide what blank means.
  void ProcessElementClose(TdxXmlReader&) override { FDone(FText); }

 private:
  std::function<void(const std::u16string&)> FDone;
  std::u16string FText;
};

// Shape properties and colours -------------------------------------------------------------

// One colour of a shape: its fill or its outline.
struct TdxColorAccessor {
  // Not owned: it points at the shape inside the drawing's record. The accessor is therefore cheap
  // to copy down through the colour destinations.
  Shape* shape;
  bool outline;
  Color Get() const { return outline ? shape->OutlineColor : shape->FillColor; }
  void Set(Color color) const { outline ? shape->SetOutlineColor(color) : shape->SetFillColor(color); }
};

class TdxColorDestinationBase : public TdxLeafElementDestination {
 public:
  TdxColorDestinationBase(TdxOpenXmlImporter& importer, TdxColorAccessor color)
      : TdxLeafElementDestination(importer), FColor(color) {}
  const TdxColorAccessor& ColorAccessor() const { return FColor; }

 protected:
  TdxColorAccessor FColor;
};

// Like Child, but it hands on the accessor in place of the record. The same solidFill and colour
// classes thus write the outline under "ln" and the fill under "spPr".
template <class D>
TdxDestinationPtr ColorChild(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* parent = dxPeekDestination<TdxColorDestinationBase>(importer);
  return parent ? std::make_shared<D>(importer, parent->ColorAccessor()) : nullptr;
}

class TdxNoFillDestination : public TdxColorDestinationBase {
 public:
  using TdxColorDestinationBase::TdxColorDestinationBase;
  // Zero has an alpha of zero as well. The srgbClr and prstClr destinations take zero to mean that
  // no colour was read and leave the shape alone, so clearing it needs this write of its own.
  void ProcessElementOpen(TdxXmlReader&) override { FColor.Set(0); }
};

// "alpha" under "srgbClr": thousandths of a percent into the alpha byte.  A
// value that is absent or unreadable leaves the colour as it is; one outside
// 0..100000 is clamped.
class TdxAlphaColorDestination : public TdxColorDestinationBase {
 public:
  using TdxColorDestinationBase::TdxColorDestinationBase;
  void ProcessElementOpen(TdxXmlReader& reader) override {
    const int32_t value = FImporter.GetIntegerValue(Plain(reader, u"val"), kUnset);
    if (value == kUnset) return;
    // A value of 40000 gives 40000 * 255 / 100000 = 102, an alpha byte of 0x66. Saturating first
    // keeps the conversion to an integer in range, and the clamp then brings it into a byte.
    const int32_t alpha = std::clamp(Saturate(std::nearbyint(double(value) * 255.0 / 100000.0)), 0, 255);
    // Reads back the colour that srgbClr has just written and replaces its top byte. This works
    // because the parent sets its colour when it opens, before this child does.
    FColor.Set(uint32_t(alpha) << 24 | (FColor.Get() & 0xFFFFFFu));
  }
};

class TdxSRgbColorDestination : public TdxColorDestinationBase {
 public:
  using TdxColorDestinationBase::TdxColorDestinationBase;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"alpha", &ColorChild<TdxAlphaColorDestination>}};
    return table;
  }
  // The colour has to be written on opening and not on closing, or it would overwrite the alpha
  // its child puts in.
  void ProcessElementOpen(TdxXmlReader& reader) override {
    const auto text = Plain(reader, u"val");
    // Zero is both the fallback for ParseColor and the value for a missing attribute; in either
    // case the shape keeps the colour it had.
    const Color color = text ? TdxOpenXmlImporter::ParseColor(*text, 0) : 0;
    if (color != 0) FColor.Set(color);
  }
};

class TdxPresetColorDestination : public TdxColorDestinationBase {
 public:
  using TdxColorDestinationBase::TdxColorDestinationBase;
  void ProcessElementOpen(TdxXmlReader& reader) override {
    const auto text = Plain(reader, u"val");
    if (!text) return;
    const auto& presets = Tables().PresetColors;
    // The name must match a key of the table exactly. One that is not found, or that maps to zero,
    // changes nothing.
    if (auto it = presets.find(*text); it != presets.end() && it->second != 0) FColor.Set(it->second);
  }
};

// Unlike srgbClr, this collects the base colour and the alpha modifiers first and writes once on
// closing. The result therefore does not depend on the order in which the modifiers stand.
class TdxSchemeColorDestination : public TdxColorDestinationBase {
 public:
  using TdxColorDestinationBase::TdxColorDestinationBase;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"alphaOff", &Modifier<&TdxSchemeColorDestination::FAlphaOffset>},
                                              {u"alphaMod", &Modifier<&TdxSchemeColorDestination::FAlphaModulation>},
                                              {u"alpha", &Modifier<&TdxSchemeColorDestination::FAlpha>}};
    return table;
  }
  void ProcessElementOpen(TdxXmlReader& reader) override {
    if (const auto text = Plain(reader, u"val")) FBaseColor = TdxColorScheme::GetColorByName(*text);
  }
  void ProcessElementClose(TdxXmlReader&) override {
    // Zero is what an absent or unknown scheme name leaves here, and the shape's colour is then
    // not touched.
    if (FBaseColor == 0 || FBaseColor == 0x00FFFFFFu) return;
    // Modulation is a factor with 100000 as one, while alpha and offset become percentages. With
    // alpha 80000, modulation 50000 and offset 10000, 80 * 0.5 is 40, plus 10 is 50 percent; 255 *
    // 0.5 is 127.5, cut to 127 or 0x7F.
    const double modulation = FAlphaModulation ? std::fabs(*FAlphaModulation) / 100000.0 : 1.0;
    const double alpha = FAlpha ? std::min(std::fabs(*FAlpha) / 1000.0, 100.0) : 100.0;
    // Capped before the offset is added, so a negative offset counts from at most 100: alpha 100
    // percent, modulation 200000 and offset -30000 give 70, not 100.
    double percent = std::min(alpha * modulation, 100.0);
    // The offset keeps its sign, where alpha and modulation use their absolute values. The clamp
    // that follows takes care of sums outside 0 to 100.
    if (FAlphaOffset) percent += *FAlphaOffset / 1000.0;
    percent = std::clamp(percent, 0.0, 100.0);
    const uint32_t newAlpha = uint32_t(std::trunc(double(FBaseColor >> 24) * percent / 100.0));
    FColor.Set(newAlpha << 24 | (FBaseColor & 0xFFFFFFu));
  }

 private:
  // A modifier's "val" (its own namespace, else plain) as a decimal
  // integer; one that is absent or does not convert stays empty.
  template <std::optional<double> TdxSchemeColorDestination::*Field>
  static TdxDestinationPtr Modifier(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
    // All the work is done while the handler runs: the value goes into the parent's field and no
    // destination is returned.
    auto* parent = dxPeekDestination<TdxSchemeColorDestination>(importer);
    if (!parent) return nullptr;
    std::u16string text;
    if (!reader.TryGetAttribute(u"", u"val", reader.NamespaceURI(), text) && !reader.TryGetAttribute(u"val", text))
      return nullptr;
    const std::string ascii(text.begin(), text.end());
    int32_t value = 0;
    // The conversion must use up the whole text, so "50%" is dropped rather than read as 50.
    if (auto [p, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
        ec == std::errc() && p == ascii.data() + ascii.size())
      parent->*Field = double(value);
    return nullptr;
  }

  Color FBaseColor = 0;
  // Empty means the modifier was not given: no offset, a factor of one, and full alpha.
  std::optional<double> FAlphaOffset, FAlphaModulation, FAlpha;
};

class TdxSolidFillDestination : public TdxColorDestinationBase {
 public:
  using TdxColorDestinationBase::TdxColorDestinationBase;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"srgbClr", &ColorChild<TdxSRgbColorDestination>},
                                              {u"schemeClr", &ColorChild<TdxSchemeColorDestination>},
                                              {u"prstClr", &ColorChild<TdxPresetColorDestination>}};
    return table;
  }
};

// "ln": the width, and a solid fill or no fill for the outline colour.
class TdxOutlineDestination : public TdxColorDestinationBase {
 public:
  TdxOutlineDestination(TdxOpenXmlImporter& importer, Shape& shape)
      : TdxColorDestinationBase(importer, {&shape, true}) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"solidFill", &ColorChild<TdxSolidFillDestination>},
                                              {u"noFill", &ColorChild<TdxNoFillDestination>}};
    return table;
  }
  void ProcessElementOpen(TdxXmlReader& reader) override {
    // Line widths and text box margins go through UnitConverter::EmuToModelUnits, whereas sizes,
    // distances and offsets use dxEmuToModelUnitsRounded. A missing width leaves the shape's own.
    const int32_t width = FImporter.GetIntegerValue(Plain(reader, u"w"), kUnset);
    if (width != kUnset) FColor.shape->SetOutlineWidth(UnitConverter::EmuToModelUnits(width));
  }
};

class TdxShapePropertiesDestination : public TdxColorDestinationBase {
 public:
  // The accessor starts out on the fill, so a solidFill or noFill directly under "spPr" concerns
  // the fill. Outline below builds a second one for the same shape.
  TdxShapePropertiesDestination(TdxOpenXmlImporter& importer, Shape& shape)
      : TdxColorDestinationBase(importer, {&shape, false}) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"solidFill", &ColorChild<TdxSolidFillDestination>},
                                              {u"noFill", &ColorChild<TdxNoFillDestination>},
                                              {u"ln", &Outline},
                                              {u"xfrm", &Transform}};
    return table;
  }

 private:
  static TdxDestinationPtr Outline(TdxOpenXmlImporter& importer, TdxXmlReader&) {
    auto* parent = dxPeekDestination<TdxShapePropertiesDestination>(importer);
    return parent ? std::make_shared<TdxOutlineDestination>(importer, *parent->FColor.shape) : nullptr;
  }
  // The rotation stays in sixty-thousandths of a degree.
  static TdxDestinationPtr Transform(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
    auto* parent = dxPeekDestination<TdxShapePropertiesDestination>(importer);
    if (!parent) return nullptr;
    // 45 degrees are 45 * 60000 = 2700000 here. Nothing else of "xfrm" is read; the drawing's size
    // comes from "extent".
    const int32_t rotation = importer.GetIntegerValue(Plain(reader, u"rot"), kUnset);
    if (rotation != kUnset) parent->FColor.shape->SetRotation(rotation);
    return nullptr;
  }
};

// The step from the drawing's record to the colour destinations, shared by pictures and
// word-processing shapes.
TdxDestinationPtr ShapeProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* parent = dxPeekDestination<TdxDrawingPartDestination>(importer);
  return parent ? std::make_shared<TdxShapePropertiesDestination>(importer, parent->Info().Shape) : nullptr;
}

// Text boxes -------------------------------------------------------------------------------

// "bodyPr": margins, wrapping, upright text, anchoring and auto-fit.
class TdxTextBoxPropertiesDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    // Two instances of one handler, differing in the value they set. With neither element present,
    // the property keeps what it had.
    static const TdxElementHandlerTable table{{u"noAutofit", &AutoFit<false>}, {u"spAutoFit", &AutoFit<true>}};
    return table;
  }
  void ProcessElementOpen(TdxXmlReader& reader) override {
    TextBoxProperties& box = FInfo.TextBoxProperties;
    // Takes the setter as a member pointer so that the four sides share one rule: an absent
    // attribute does not touch its margin.
    auto margin = [&](std::u16string_view name, void (TextBoxProperties::*set)(const int32_t&)) {
      const int32_t value = FImporter.GetIntegerValue(Plain(reader, name), kUnset);
      if (value != kUnset) (box.*set)(UnitConverter::EmuToModelUnits(value));
    };
    margin(u"lIns", &TextBoxProperties::SetLeftMargin);
    margin(u"rIns", &TextBoxProperties::SetRightMargin);
    margin(u"tIns", &TextBoxProperties::SetTopMargin);
    margin(u"bIns", &TextBoxProperties::SetBottomMargin);
    // Values other than these two leave the wrapping as it was.
    if (const auto wrap = Plain(reader, u"wrap")) {
      if (*wrap == u"square") box.SetWrapText(true);
      else if (*wrap == u"none") box.SetWrapText(false);
    }
    if (FImporter.GetIntegerValue(Plain(reader, u"upright"), 0) == 1) box.SetUpright(true);
    if (const auto anchor = Plain(reader, u"anchor")) {
      VerticalAlignment alignment{};
      // Two spellings are tried in turn, the Open XML one first. If neither lookup knows the word,
      // no alignment is set.
      if (Tables().TextBoxVerticalAlignments.TryGetKeyByOpenXmlString(*anchor, alignment) ||
          Tables().TextBoxVerticalAlignments.TryGetKeyByWordMLString(*anchor, alignment))
        box.SetVerticalAlignment(alignment);
    }
  }

 private:
  template <bool Fit>
  static TdxDestinationPtr AutoFit(TdxOpenXmlImporter& importer, TdxXmlReader&) {
    if (auto* parent = dxPeekDestination<TdxTextBoxPropertiesDestination>(importer))
      parent->FInfo.TextBoxProperties.SetResizeShapeToFitText(Fit);
    return std::make_shared<TdxEmptyDestination>(importer);
  }
};

// "txbxContent": the text box's story.
class TdxTextBoxContentDestination : public TdxBodyDestinationBase {
 public:
  using TdxBodyDestinationBase::TdxBodyDestinationBase;
};

// Pictures and shapes ------------------------------------------------------------------------

class TdxPictureBlipDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  // The embedded picture first; a linked one only without it.
  void ProcessElementOpen(TdxXmlReader& reader) override {
    int32_t image = -1;
    // Which branch runs depends on the attribute being there, not on the lookup succeeding: an
    // "embed" whose picture is not found does not fall back to "link".
    if (const auto embed = Namespaced(reader, u"embed", ns::kRelationships))
      image = FImporter.LookupImageByRelationId(*embed, FImporter.DocumentRootFolder());
    else if (const auto link = Namespaced(reader, u"link", ns::kRelationships))
      image = FImporter.LookupExternalImageByRelationId(*link, FImporter.DocumentRootFolder());
    // A failed lookup is negative and must not overwrite the record's image.
    if (image >= 0) FInfo.Image = image;
  }
};

class TdxPictureBlipFillDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"blip", &Child<TdxPictureBlipDestination>}};
    return table;
  }
};

// "Choice" and "Fallback" inside a picture get a transparent destination instead of a drawing part
// of their own.
TdxDestinationPtr PictureItself(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  return dxCreateTransparentDestination<TdxCustomXmlDestination>(importer, reader);
}

class TdxDrawingInlineGraphicDataPictureDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"blipFill", &Child<TdxPictureBlipFillDestination>},
                                              {u"Choice", &PictureItself},
                                              {u"Fallback", &PictureItself},
                                              {u"spPr", &ShapeProperties}};
    return table;
  }
};

class TdxWordProcessingShapeDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    // "txbx" and "bodyPr" are siblings that write to the same TextBoxProperties. Where both name a
    // margin, the later element wins.
    static const TdxElementHandlerTable table{{u"txbx", &TextBox},
                                              {u"bodyPr", &Child<TdxTextBoxPropertiesDestination>},
                                              {u"spPr", &ShapeProperties}};
    return table;
  }

 private:
  static TdxDestinationPtr TextBox(TdxOpenXmlImporter& importer, TdxXmlReader&) {
    auto* parent = dxPeekDestination<TdxDrawingPartDestination>(importer);
    // Constructing this destination already switches the importer to a new story, so it must be
    // made just when the element is really being opened.
    return parent ? std::make_shared<TdxTextBoxDestination>(importer, parent->Info()) : nullptr;
  }
};

class TdxDrawingInlineGraphicDataDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"pic", &Child<TdxDrawingInlineGraphicDataPictureDestination>},
                                              {u"wsp", &Child<TdxWordProcessingShapeDestination>}};
    return table;
  }
};

class TdxDrawingInlineGraphicDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"graphicData", &Child<TdxDrawingInlineGraphicDataDestination>}};
    return table;
  }
};

class TdxDrawingInlineExtentDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  void ProcessElementOpen(TdxXmlReader& reader) override {
    // A missing "cx" or "cy" counts as zero, so once an extent has been read neither size is
    // kUnset. Insert depends on that difference: kUnset means no extent, zero or less means a size
    // still to be chosen.
    FInfo.Width = dxEmuToModelUnitsRounded(FImporter.GetIntegerValue(Plain(reader, u"cx"), 0));
    FInfo.Height = dxEmuToModelUnitsRounded(FImporter.GetIntegerValue(Plain(reader, u"cy"), 0));
  }
};

class TdxDrawingInlineDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"extent", &Child<TdxDrawingInlineExtentDestination>},
                                              {u"graphic", &Child<TdxDrawingInlineGraphicDestination>}};
    return table;
  }
};

// Anchors ------------------------------------------------------------------------------------

class TdxDrawingAnchorDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  // Defined further down, because the table names position, wrap and relative size classes that
  // are declared after this one.
  const TdxElementHandlerTable& ElementHandlerTable() const override;
  // Accepts a "Choice" that requires the 2010 word-processing drawing namespace, to which
  // "sizeRelH" and "sizeRelV" belong. ASCII case is ignored in the comparison.
  bool IsChoiceNamespaceSupported(std::u16string_view uri) const override {
    return AsciiEqualsIgnoringCase(uri, ns::kWordProcessingDrawing2010);
  }
  void ProcessElementOpen(TdxXmlReader& reader) override {
    FloatingObjectProperties& f = Floating();
    auto distance = [&](std::u16string_view name, void (FloatingObjectProperties::*set)(const int32_t&)) {
      if (const auto value = EmuValue(FImporter, Plain(reader, name))) (f.*set)(*value);
    };
    distance(u"distT", &FloatingObjectProperties::SetTopDistance);
    distance(u"distB", &FloatingObjectProperties::SetBottomDistance);
    distance(u"distL", &FloatingObjectProperties::SetLeftDistance);
    distance(u"distR", &FloatingObjectProperties::SetRightDistance);
    const int32_t zOrder = FImporter.GetIntegerValue(Plain(reader, u"relativeHeight"), kUnset);
    if (zOrder != kUnset) f.SetZOrder(zOrder);
    // Read on opening, because the simple position and the two position children ask for it while
    // the anchor is still open.
    FUseSimplePosition = FImporter.GetOnOffValue(Plain(reader, u"simplePos").value_or(u""), false);
    auto flag = [&](std::u16string_view name, void (FloatingObjectProperties::*set)(const bool&)) {
      // Writes true or nothing. An attribute that is absent or off leaves the property at the
      // value it already had.
      if (FImporter.GetOnOffValue(Plain(reader, name).value_or(u""), false)) (f.*set)(true);
    };
    flag(u"allowOverlap", &FloatingObjectProperties::SetAllowOverlap);
    flag(u"behindDoc", &FloatingObjectProperties::SetIsBehindDoc);
    flag(u"hidden", &FloatingObjectProperties::SetHidden);
    flag(u"layoutInCell", &FloatingObjectProperties::SetLayoutInTableCell);
    flag(u"locked", &FloatingObjectProperties::SetLocked);
  }
  bool UseSimplePosition() const { return FUseSimplePosition; }

 private:
  bool FUseSimplePosition = false;
};

// Walks the stack from the top, so a drawing nested in a text box finds its own anchor before an
// outer one. EffectiveDestination is asked for so that a wrapping destination on the stack does
// not hide the anchor.
TdxDrawingAnchorDestination* Anchor(TdxOpenXmlImporter& importer) {
  for (auto it = importer.DestinationStack().rbegin(); it != importer.DestinationStack().rend(); ++it)
    if (auto* anchor = dynamic_cast<TdxDrawingAnchorDestination*>(&(*it)->EffectiveDestination())) return anchor;
  return nullptr;
}

class TdxDrawingAnchorSimplePositionDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  void ProcessElementOpen(TdxXmlReader& reader) override {
    const TdxDrawingAnchorDestination* anchor = Anchor(FImporter);
    // The "simplePos" element counts only when the anchor's attribute of the same name is on;
    // otherwise positionH and positionV decide.
    if (!anchor || !anchor->UseSimplePosition()) return;
    const auto x = EmuValue(FImporter, Plain(reader, u"x"));
    const auto y = EmuValue(FImporter, Plain(reader, u"y"));
    // Half a position is not used: both coordinates must be readable before anything is written.
    if (!x || !y) return;
    FloatingObjectProperties& f = Floating();
    // Offset, reference and alignment are replaced together. The position destinations write
    // nothing in this mode, so the values stand whichever element comes first.
    f.SetOffset({*x, *y});
    f.SetHorizontalPositionType(ShapeHorizontalPositionType::Page);
    f.SetVerticalPositionType(ShapeVerticalPositionType::Page);
    f.SetHorizontalPositionAlignment(ShapeHorizontalAlignment::Left);
    f.SetVerticalPositionAlignment(ShapeVerticalAlignment::Top);
  }
};

// "posOffset" text: blanks, a sign before or after, a decimal point and
// thousands separators are allowed.
std::u16string OffsetText(const std::u16string& text) {
  std::u16string value;
  for (char16_t c : dxTrim(text))
    if (c != u',') value += c;
  // Moves a trailing sign to the front: "1,234-" has become "1234-" by now and leaves as "-1234".
  // A decimal point is left for GetIntegerValue to deal with.
  if (!value.empty() && (value.back() == u'-' || value.back() == u'+')) {
    value.insert(value.begin(), value.back());
    value.pop_back();
  }
  return value;
}

// One class for "positionH" and "positionV". Opening reads the reference, the text children fill
// the fields, and closing writes them to the record, when their text is complete.
template <bool Horizontal>
class TdxDrawingAnchorPositionDestination : public TdxDrawingPartDestination {
 public:
  using PositionType = std::conditional_t<Horizontal, ShapeHorizontalPositionType, ShapeVerticalPositionType>;
  using Alignment = std::conditional_t<Horizontal, ShapeHorizontalAlignment, ShapeVerticalAlignment>;
  using TdxDrawingPartDestination::TdxDrawingPartDestination;

  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"posOffset", &Text<&Self::SetOffset>},
                                              {Horizontal ? u"pctPosHOffset" : u"pctPosVOffset", &Text<&Self::SetPercent>},
                                              {u"align", &Text<&Self::SetAlignment>}};
    return table;
  }
  void ProcessElementOpen(TdxXmlReader& reader) override {
    // Without the attribute the position stays relative to the page, which is also the fallback
    // for an unknown word.
    const auto from = Plain(reader, u"relativeFrom");
    if (!from) return;
    if constexpr (Horizontal)
      FRelativeTo = Tables().ShapeHorizontalPositionTypes.GetKeyByStringDef(*from, PositionType::Page);
    else
      FRelativeTo = Tables().ShapeVerticalPositionTypes.GetKeyByStringDef(*from, PositionType::Page);
  }
  void ProcessElementClose(TdxXmlReader&) override {
    const TdxDrawingAnchorDestination* anchor = Anchor(FImporter);
    if (anchor && anchor->UseSimplePosition()) return;
    FloatingObjectProperties& f = Floating();
    if (FOffset) {
      // Works on a copy of the current offset and changes one coordinate, so what the other
      // position element wrote is kept.
      Point32 offset = f.Offset;
      (Horizontal ? offset.X : offset.Y) = dxEmuToModelUnitsRounded(*FOffset);
      f.SetOffset(offset);
    }
    if constexpr (Horizontal) {
      if (FPercentOffset) f.SetPercentOffsetX(*FPercentOffset);
      // Alignment and reference are set just when they differ from what the record holds.
      if (FAlignment != f.HorizontalPositionAlignment) f.SetHorizontalPositionAlignment(FAlignment);
      if (FRelativeTo != f.HorizontalPositionType) f.SetHorizontalPositionType(FRelativeTo);
    } else {
      if (FPercentOffset) f.SetPercentOffsetY(*FPercentOffset);
      if (FAlignment != f.VerticalPositionAlignment) f.SetVerticalPositionAlignment(FAlignment);
      if (FRelativeTo != f.VerticalPositionType) f.SetVerticalPositionType(FRelativeTo);
    }
  }

 private:
  using Self = TdxDrawingAnchorPositionDestination;

  // Blank text still gives an offset here, whereas a blank percentage below is ignored and leaves
  // its field empty.
  void SetOffset(const std::u16string& text) { FOffset = FImporter.GetIntegerValue(OffsetText(text), 0); }
  void SetPercent(const std::u16string& text) {
    if (!dxTrim(text).empty()) FPercentOffset = FImporter.GetIntegerValue(text, 0);
  }
  void SetAlignment(const std::u16string& text) {
    const std::u16string word = dxTrim(text);
    // Blank text keeps None, which is different from an unknown word: the latter does set an
    // alignment.
    if (word.empty()) return;
    // An unknown word gives Left (Top).
    if constexpr (Horizontal)
      FAlignment = Tables().ShapeHorizontalAlignments.GetKeyByStringDef(word, Alignment::Left);
    else
      FAlignment = Tables().ShapeVerticalAlignments.GetKeyByStringDef(word, Alignment::Top);
  }
  template <void (Self::*Set)(const std::u16string&)>
  static TdxDestinationPtr Text(TdxOpenXmlImporter& importer, TdxXmlReader&) {
    auto* parent = dxPeekDestination<Self>(importer);
    if (!parent) return nullptr;
    // The function holds a plain pointer to the parent. The parent stays open beneath the text
    // element, so it still exists when the text is handed over on closing.
    return std::make_shared<TdxDrawingTextDestination>(importer,
                                                       [parent](const std::u16string& text) { (parent->*Set)(text); });
  }

  // The offset stays in EMU until the element closes, where it is converted; the percentage is
  // passed on as read.
  std::optional<int32_t> FOffset, FPercentOffset;
  Alignment FAlignment = Alignment::None;
  PositionType FRelativeTo = PositionType::Page;
};

// The wrap type is fixed by the element's name through the template argument. ReadsSide is true
// for square, through and tight, which are the elements whose "wrapText" is looked at.
template <FloatingObjectTextWrapType Type, bool ReadsSide>
class TdxDrawingAnchorWrapDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  void ProcessElementOpen(TdxXmlReader& reader) override {
    FloatingObjectProperties& f = Floating();
    if constexpr (ReadsSide) {
      // An absent side leaves the property alone, while an unknown word sets Both.
      if (const auto side = Plain(reader, u"wrapText"))
        f.SetTextWrapSide(Tables().TextWrapSides.GetKeyByStringDef(*side, FloatingObjectTextWrapSide::Both));
    }
    f.SetTextWrapType(Type);
  }
};

class TdxDrawingGraphicFrameLocksDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  void ProcessElementOpen(TdxXmlReader& reader) override {
    // Sets the lock either way when the attribute is present, unlike the anchor's flags, which are
    // written just when on.
    if (const auto value = Plain(reader, u"noChangeAspect")) Floating().SetLockAspectRatio(FImporter.ConvertToBool(*value));
  }
};

class TdxDrawingAnchorGraphicFramePropertyDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"graphicFrameLocks", &Child<TdxDrawingGraphicFrameLocksDestination>}};
    return table;
  }
};

class TdxDrawingAnchorDocumentPropertiesDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  void ProcessElementOpen(TdxXmlReader& reader) override {
    // An empty name does not replace the one in the record.
    if (const auto name = Plain(reader, u"name"); name && !name->empty()) FInfo.Name = *name;
  }
};

template <bool Horizontal>
class TdxDrawingAnchorRelativeSizeDestination : public TdxDrawingPartDestination {
 public:
  using TdxDrawingPartDestination::TdxDrawingPartDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{Horizontal ? u"pctWidth" : u"pctHeight", &Value}};
    return table;
  }
  void ProcessElementOpen(TdxXmlReader& reader) override {
    if (const auto from = Plain(reader, u"relativeFrom")) {
      if constexpr (Horizontal)
        FRelativeFrom = int32_t(Tables().RelativeFromHorizontal.GetKeyByStringDef(
            *from, TdxFloatingObjectRelativeFromHorizontal::Page));
      else
        FRelativeFrom = int32_t(
            Tables().RelativeFromVertical.GetKeyByStringDef(*from, TdxFloatingObjectRelativeFromVertical::Page));
    }
  }
  // Writes reference and size together even when the percentage child was missing or blank; 100000
  // then stands.
  void ProcessElementClose(TdxXmlReader&) override {
    FloatingObjectProperties& f = Floating();
    if constexpr (Horizontal) {
      f.SetRelativeWidthFrom(FRelativeFrom);
      f.SetRelativeWidth(FVal);
    } else {
      f.SetRelativeHeightFrom(FRelativeFrom);
      f.SetRelativeHeight(FVal);
    }
  }

 private:
  static TdxDestinationPtr Value(TdxOpenXmlImporter& importer, TdxXmlReader&) {
    auto* parent = dxPeekDestination<TdxDrawingAnchorRelativeSizeDestination>(importer);
    if (!parent) return nullptr;
    return std::make_shared<TdxDrawingTextDestination>(importer, [parent](const std::u16string& text) {
      if (!dxTrim(text).empty()) parent->FVal = parent->FImporter.GetIntegerValue(text, 100000);
    });
  }

  // Held as an integer because the horizontal and vertical references are different enumerations.
  int32_t FRelativeFrom = 1;  // Page
  int32_t FVal = 100000;
};

const TdxElementHandlerTable& TdxDrawingAnchorDestination::ElementHandlerTable() const {
  using W = FloatingObjectTextWrapType;
  // Built on first use and shared by all anchors. "extent" and "graphic" lead to the same
  // destinations as for an inline drawing; the other entries apply to anchors alone.
  static const TdxElementHandlerTable table{
      {u"extent", &Child<TdxDrawingInlineExtentDestination>},
      {u"graphic", &Child<TdxDrawingInlineGraphicDestination>},
      {u"simplePos", &Child<TdxDrawingAnchorSimplePositionDestination>},
      {u"positionH", &Child<TdxDrawingAnchorPositionDestination<true>>},
      {u"positionV", &Child<TdxDrawingAnchorPositionDestination<false>>},
      {u"wrapNone", &Child<TdxDrawingAnchorWrapDestination<W::None, false>>},
      {u"wrapTopAndBottom", &Child<TdxDrawingAnchorWrapDestination<W::TopAndBottom, false>>},
      {u"wrapSquare", &Child<TdxDrawingAnchorWrapDestination<W::Square, true>>},
      {u"wrapThrough", &Child<TdxDrawingAnchorWrapDestination<W::Through, true>>},
      {u"wrapTight", &Child<TdxDrawingAnchorWrapDestination<W::Tight, true>>},
      {u"cNvGraphicFramePr", &Child<TdxDrawingAnchorGraphicFramePropertyDestination>},
      {u"docPr", &Child<TdxDrawingAnchorDocumentPropertiesDestination>},
      {u"sizeRelH", &Child<TdxDrawingAnchorRelativeSizeDestination<true>>},
      {u"sizeRelV", &Child<TdxDrawingAnchorRelativeSizeDestination<false>>}};
  return table;
}

// The drawing ------------------------------------------------------------------------------

class TdxDrawingDestination : public TdxDrawingPartDestination {
 public:
  // The base class is initialised first and takes its reference while info still owns the record.
  // Moving the pointer into FOwned afterwards does not move the record itself.
  TdxDrawingDestination(TdxOpenXmlImporter& importer, std::unique_ptr<TdxFloatingObjectImportInfo> info)
      : TdxDrawingPartDestination(importer, *info), FOwned(std::move(info)) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"inline", &Placement<false, TdxDrawingInlineDestination>},
                                              {u"anchor", &Placement<true, TdxDrawingAnchorDestination>}};
    return table;
  }
  // Nothing goes into the document before this point, since the size, position, picture and text
  // box arrive from nested elements in whatever order the file has them.
  void ProcessElementClose(TdxXmlReader&) override { Insert(); }

 private:
  template <bool Floating, class D>
  static TdxDestinationPtr Placement(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
    auto* parent = dxPeekDestination<TdxDrawingDestination>(importer);
    if (!parent) return nullptr;
    // Set before the child is made, because Insert chooses between its two ways of inserting by
    // this flag.
    parent->FInfo.SetIsFloatingObject(Floating);
    return Child<D>(importer, reader);
  }
  void Insert();

  std::unique_ptr<TdxFloatingObjectImportInfo> FOwned;
};

void TdxDrawingDestination::Insert() {
  DocumentModel& model = FImporter.DocumentModel();
  TdxImportInputPosition& position = FImporter.Position();
  // The index is checked against the model's images. Null covers a shape without a picture as well
  // as a lookup that found none.
  const OfficeImage* image = FInfo.Image >= 0 && FInfo.Image < model.Images.Count() ? &model.Images[FInfo.Image] : nullptr;
  const Size32 natural = image ? image->SizeInTwips() : Size32{};
  if (FInfo.IsFloatingObject()) {
    // Without an extent the actual size is left unset rather than forced to a minimum.
    if (FInfo.Width != kUnset && FInfo.Height != kUnset) {
      Size32 size{std::max(1, FInfo.Width), std::max(1, FInfo.Height)};
      // A side that is not positive takes the picture's natural size. For a width of 0 and a
      // picture 2400 twips wide the result is 2400; without a picture it stays at 1.
      if (image) {
        if (FInfo.Width < 1) size.Width = std::max(1, natural.Width);
        if (FInfo.Height < 1) size.Height = std::max(1, natural.Height);
      }
      Floating().SetActualSize(size);
    }
    FInfo.ImageOriginalSize = natural;
    // Reached without a picture too, so floating shapes and text boxes are inserted by the same
    // call.
    FInfo.InsertFloatingObject(position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
    return;
  }
  // In the inline case just pictures are inserted; a drawing without one adds nothing to the text.
  if (!image) return;
  if (!model.DocumentCapabilities.InlinePicturesAllowed) {
    // Where the document does not allow inline pictures, a single space takes the picture's place.
    dxInsertText(FImporter, u" ");
    return;
  }
  auto scale = [](int32_t declared, int32_t natural) {
    // A percentage of the natural size: 1440 declared for a picture of 2880 gives 50. A size that
    // is not positive means 100, the result is at least 1, and a natural size of zero is divided
    // as 1.
    return declared <= 0 ? 100.0f : std::max(1.0f, float(100.0 * declared / std::max(1, natural)));
  };
  dxAppendInlinePicture(FImporter, FInfo.Image, scale(FInfo.Width, natural.Width), scale(FInfo.Height, natural.Height),
                        FInfo.Shape.FillColor);
}

// The record is made with the piece table that is current when the drawing opens, before a text
// box inside it can switch to another story.
TdxDestinationPtr CreateDrawing(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  return std::make_shared<TdxDrawingDestination>(
      importer, std::make_unique<TdxFloatingObjectImportInfo>(importer.DocumentModel(), importer.PieceTable()));
}

}  // namespace

Color TdxColorScheme::GetColorByName(std::u16string_view name) {
  // Built once, on first use. The keys are views of string literals, which last as long as the
  // program, and are matched with regard to case.
  static const std::unordered_map<std::u16string_view, Color> scheme = [] {
    const std::pair<std::u16string_view, uint32_t> items[] = {
        {u"accent1", 0x4F81BD}, {u"accent2", 0xC0504D}, {u"accent3", 0x9BBB59}, {u"accent4", 0x8064A2},
        {u"accent5", 0x4BACC6}, {u"accent6", 0xF79646}, {u"bg1", 0xFFFFFF},     {u"bg2", 0xFFFFFF},
        {u"dk1", 0x000000},     {u"dk2", 0x1F497D},     {u"folHlink", 0x800080}, {u"hlink", 0x0000FF},
        {u"lt1", 0xFFFFFF},     {u"lt2", 0xEEECE1},     {u"phClr", 0x000000},   {u"tx1", 0x000000},
        {u"tx2", 0x000000}};
    std::unordered_map<std::u16string_view, Color> map;
    // The table holds plain RGB. The opaque alpha added here also keeps black, 0xFF000000, apart
    // from the zero returned for an unknown name.
    for (const auto& [key, rgb] : items) map.emplace(key, 0xFF000000u | rgb);
    return map;
  }();
  auto it = scheme.find(name);
  return it == scheme.end() ? 0 : it->second;
}

// An inch is 914400 EMU or 1440 twips, so 635 EMU make one unit: 12700 EMU, one point, become 20.
// The argument is 64 bits wide and the result saturates.
int32_t dxEmuToModelUnitsRounded(int64_t emu) { return dxSaturate(std::nearbyint(double(emu) / 635.0)); }

// Converting a double outside the range of int32_t is undefined, so the value is clamped first.
// NaN would pass through the clamp and is answered with zero before it. The cast itself drops the
// fraction.
int32_t dxSaturate(double value) {
  if (std::isnan(value)) return 0;
  return int32_t(std::clamp(value, -2147483648.0, 2147483647.0));
}

// Keeps an absent attribute apart from one that is present but empty, which a plain string could
// not do.
std::optional<std::u16string> dxNamespacedAttribute(const TdxXmlReader& reader, std::u16string_view name,
                                                    std::u16string_view namespaceUri) {
  std::u16string value;
  if (reader.TryGetAttribute(u"", name, namespaceUri, value)) return value;
  return std::nullopt;
}

// The index is used unchecked, so callers must pass one that is valid for the model's images. The
// scales are percentages of the picture's own size.
void dxAppendInlinePicture(TdxOpenXmlImporter& importer, int32_t image, float scaleX, float scaleY, Color fillColor) {
  DocumentModel& model = importer.DocumentModel();
  TdxImportInputPosition& position = importer.Position();
  InlinePicture picture;
  picture.ImageIndex = image;
  picture.ScaleX = scaleX;
  picture.ScaleY = scaleY;
  picture.OriginalSize = model.Images[image].SizeInTwips();
  picture.FillColor = fillColor;
  // Must come before the run is inserted, because the run refers to the picture by its place in
  // this list, the last one.
  model.InlinePictures.push_back(picture);
  importer.PieceTable().InsertObjectRun(RunKind::InlinePicture, int32_t(model.InlinePictures.size()) - 1,
                                        position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
}

// Text box ---------------------------------------------------------------------------------------

TdxTextBoxDestination::TdxTextBoxDestination(TdxOpenXmlImporter& importer, TdxFloatingObjectImportInfo& info)
    : TdxElementDestination(importer), FInfo(info) {
  FInfo.ShapeType = TdxFloatingObjectImportInfo::kTextBoxShapeType;
  FContent = importer.DocumentModel().CreatePieceTable(PieceTableKind::TextBox);
  // From here on text goes into the new piece table. This happens in the constructor, so the
  // destructor is bound to undo it if the element does not close normally.
  importer.PushCurrentPieceTable(*FContent);
  FPushed = true;
}

// After a normal close FPushed is false and nothing is done. Otherwise the table is popped if it
// is still the current one, and that happens before FContent is released as a member.
TdxTextBoxDestination::~TdxTextBoxDestination() {
  // Cut off by damage or an error: the story must not outlive its content.
  if (FPushed && &FImporter.PieceTable() == FContent.get()) FImporter.PopCurrentPieceTable();
}

const TdxElementHandlerTable& TdxTextBoxDestination::ElementHandlerTable() const {
  static const TdxElementHandlerTable table{{u"txbxContent", &dxCreateDestination<TdxTextBoxContentDestination>}};
  return table;
}

void TdxTextBoxDestination::ProcessElementOpen(TdxXmlReader& reader) {
  // Just the last character of the style is looked at: "t" turns fitting on, another character
  // turns it off. Without a style the property is not touched.
  if (const auto style = Plain(reader, u"style"); style && !style->empty())
    FInfo.TextBoxProperties.SetResizeShapeToFitText(style->back() == u't');
  // An absent inset must not reach dxApplyTextBoxInset, which sets all four margins and would put
  // defaults over what is there.
  if (const auto inset = Plain(reader, u"inset"); inset && !inset->empty())
    dxApplyTextBoxInset(FInfo.TextBoxProperties, *inset);
}

void TdxTextBoxDestination::ProcessElementClose(TdxXmlReader&) {
  // Makes a repeated close harmless, since the story is finished and popped just once.
  if (!FPushed) return;
  // Runs before the pop, while the text box is still the current story.
  FImporter.FinishStory();
  FImporter.PopCurrentPieceTable();
  FPushed = false;
  // Hands the story over to the record, where it waits until the drawing is inserted. FPushed is
  // already false, so the destructor no longer looks at the emptied FContent.
  FInfo.TextBoxContent = std::move(FContent);
}

void dxApplyTextBoxInset(TextBoxProperties& properties, std::u16string_view inset) {
  // A number with an optional unit; a bare number is in model units.
  auto length = [](std::u16string_view text) -> std::optional<int32_t> {
    // Splits "2.5mm" into the number 2.5 and the unit MM: 2.5 * 1440 / 25.4 is 141.7, which is cut
    // to 141 twips.
    const std::u16string value = dxTrim(text);
    size_t end = 0;
    while (end < value.size() && (value[end] == u'.' || value[end] == u'-' || value[end] == u'+' ||
                                  (value[end] >= u'0' && value[end] <= u'9')))
      ++end;
    const std::string number(value.begin(), value.begin() + long(end));
    double v = 0;
    // The digits must convert as a whole, so "1-2" gives no length, and neither does an empty
    // side.
    if (auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
        number.empty() || ec != std::errc() || p != number.data() + number.size())
      return std::nullopt;
    // Trimmed and put in upper case, so "5 pt" and "5PT" mean the same. An unknown unit gives no
    // length rather than a guess.
    const std::u16string unit = AsciiUpperCase(dxTrim(std::u16string_view(value).substr(end)));
    double twips = 0;
    if (unit.empty()) twips = v;
    else if (unit == u"PT") twips = v * 20;
    else if (unit == u"IN") twips = v * 1440;
    else if (unit == u"MM") twips = v * 1440 / 25.4;
    else if (unit == u"CM") twips = v * 1440 / 2.54;
    else if (unit == u"PC") twips = v * 240;
    else if (unit == u"PX") twips = v * 15;
    else return std::nullopt;
    // A negative length counts as unreadable and gets the default of its side.
    if (!(twips >= 0)) return std::nullopt;
    return Saturate(std::trunc(twips));
  };
  std::optional<int32_t> sides[4];
  size_t start = 0;
  // The sides come as left, top, right, bottom, and missing ones stay empty. "10pt,,5pt" gives
  // 200, none and 100; start then lies past the end and the loop stops before the fourth. Text
  // after a fourth comma is not looked at.
  for (int i = 0; i < 4 && start <= inset.size(); ++i) {
    const size_t comma = std::min(inset.find(u',', start), inset.size());
    sides[i] = length(inset.substr(start, comma - start));
    start = comma + 1;
  }
  // The defaults are 144 twips, a tenth of an inch, at the left and right, and 72, half of that,
  // at the top and bottom. For the example above the margins are 200, 72, 100 and 72.
  properties.SetLeftMargin(sides[0].value_or(144));
  properties.SetTopMargin(sides[1].value_or(72));
  properties.SetRightMargin(sides[2].value_or(144));
  properties.SetBottomMargin(sides[3].value_or(72));
}

// Adds "drawing" to the table of elements a run can hold. It has to be called before documents are
// read, as this entry is what leads to CreateDrawing.
void dxOpenXmlBuildDrawingTables() {
  dxRunElementTable().Set(u"drawing", &CreateDrawing);
}
