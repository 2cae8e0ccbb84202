// Legacy VML content: "pict" (a picture or a text box) and "object" (an
// embedded object, of which only the preview picture is read), each holding
// a VML "shape".  The shape's "style" attribute, a CSS declaration list,
// gives size, position, wrapping distances, z-order and alignment; without
// "position:absolute" a picture is inline.
#include "formats/docx/reader/DrawingDestinations.h"

#include "formats/common/AsciiCase.h"
#include "formats/docx/common/WordProcessingMLValues.h"
#include "formats/html/CssColor.h"
#include "formats/html/CssParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

using namespace richedit;
namespace ns = dxOpenXmlNamespaces;

namespace {

const TdxWordProcessingMLTables& Tables() { return WordProcessingMLTables(); }
// Marks a stroke weight as not given. VmlPoints otherwise returns zero or more, so this value
// can't collide with a real weight, and the exact comparisons in ProcessElementClose work because
// it is passed on unchanged.
constexpr float kNoOutlineWidth = -std::numeric_limits<float>::max();

constexpr auto Plain = &TdxOpenXmlImporter::ReadPlainAttribute;
constexpr auto Namespaced = &dxNamespacedAttribute;
constexpr auto Saturate = &dxSaturate;

// Reads a number only when the whole trimmed text is one: "1.5" gives 1.5, while "12pt" and blank
// text give nothing. Callers rely on this to tell a bare number from one with a unit.
std::optional<double> Number(std::u16string_view text) {
  const std::u16string trimmed = dxTrim(text);
  const std::string ascii(trimmed.begin(), trimmed.end());
  double value = 0;
  // from_chars stops at the first character it can't use, so its end pointer has to be compared
  // with the end of the text. It also accepts "inf" and "nan", which the isfinite test rejects.
  if (auto [p, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
      ascii.empty() || ec != std::errc() || p != ascii.data() + ascii.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// A VML colour: "#RRGGBB", "#RGB" or a name, optionally followed by a
// bracketed palette index ("#4f81bd [3204]"); empty when unreadable.
Color VmlColor(const std::optional<std::u16string>& text) {
  if (!text) return 0;
  std::u16string value = dxTrim(*text);
  // Drops the palette index, so "#4f81bd [3204]" becomes "#4f81bd". The text was trimmed first;
  // otherwise a leading blank would cut it down to nothing.
  if (const size_t blank = value.find(u' '); blank != std::u16string::npos) value.resize(blank);
  if (value.empty()) return 0;
  // 0 is passed as the default, so getting 0 back is taken as not understood, and the same text
  // then goes to the CSS colour parser.
  const Color color = TdxOpenXmlImporter::ParseColor(value, 0);
  return color ? color : ParseCssColor(value);
}

// A stroke weight in points: a bare number or one with "pt"; any other unit
// is ignored (not given).
float VmlPoints(const std::optional<std::u16string>& text) {
  if (!text) return kNoOutlineWidth;
  std::u16string value = dxTrim(*text);
  // The size test leaves a lone "pt" as it is, which Number then refuses. "0.75 pt" becomes "0.75
  // ", and Number trims the blank that remains.
  if (value.size() > 2 && AsciiEqualsIgnoringCase(std::u16string_view(value).substr(value.size() - 2), std::u16string_view(u"pt")))
    value.resize(value.size() - 2);
  const auto number = Number(value);
  // A weight of 0 counts as given and is kept; negative or unreadable weights are treated like a
  // missing attribute.
  return number && *number >= 0 ? float(*number) : kNoOutlineWidth;
}

// The shape style parser ---------------------------------------------------------------------

class TdxInlinePictureCssParser : public TdxCustomCssParser {
 public:
  // Used in order: construct, Parse, then read Size() or call Apply(). originalSize is what
  // percentages in width and height refer to, and it is also the starting size, so a style that
  // names neither keeps it.
  TdxInlinePictureCssParser(richedit::DocumentModel& model, Size32 originalSize);
  const TdxCssKeywordTranslatorTable& GetCssKeywordTable() const override { return FCssKeywordTable; }
  using TdxCustomCssParser::Parse;
  // Takes a bare declaration list, with no selector or braces, and hands it to the base class's
  // declaration reader. This overload would hide the inherited Parse, hence the using declaration
  // above.
  void Parse(std::u16string_view style) {
    TdxTextReader reader{std::u16string(style)};
    ParseAttribute(reader);
  }
  // Puts what the style gave into the record.
  void Apply(TdxFloatingObjectImportInfo& info) const;
  Size32 Size() const { return FSize; }

 private:
  using Handler = void (TdxInlinePictureCssParser::*)(const std::u16string& value);
  // The stored handler captures this, so a copy of the parser would still write into the object it
  // was copied from. Keep parsers as locals and pass them by reference, as the code below does.
  void Add(const char16_t* key, Handler handler) {
    FCssKeywordTable.Add(UpperCaseCssKeyword(key), [this, handler](TdxCssProperties&, const std::vector<std::u16string>& values) {
      // A declaration with several values is judged by its first one, and one without a value
      // leaves the field as it was.
      if (!values.empty()) (this->*handler)(values.front());
    });
  }
  // A CSS length in model units; percentages and em/ex of a base length.
  int32_t Length(const std::u16string& value, int32_t base) const {
    const TdxUnit unit(dxTrim(value));
    // The three relative types are worked out here, because the unit converter isn't given the
    // base. With a base of 2000, a value of 50 of type 7 gives 1000, 1.5 of type 8 gives 3000 and
    // 1.5 of type 9 gives 1500. Fractions are cut and the result is held within 32 bits.
    switch (unit.FType) {
      case 7: return Saturate(std::trunc(unit.FValue * base / 100));
      case 8: return Saturate(std::trunc(unit.FValue * base));
      case 9: return Saturate(std::trunc(unit.FValue * base * 0.5));
      default: return TdxCssUnitConverter(FUnitConverter).ToModelUnits(unit);
    }
  }
  // A plain integer is EMU, anything else a CSS length.
  int32_t Distance(const std::u16string& value) const {
    const std::u16string text = dxTrim(value);
    const std::string ascii(text.begin(), text.end());
    int64_t emu = 0;
    // The whole text must be an integer to count as EMU. "1.5" and "9pt" stop the integer parser
    // early and fall through to Length.
    if (auto [p, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), emu);
        !ascii.empty() && ec == std::errc() && p == ascii.data() + ascii.size())
      return UnitConverter::EmuToModelUnits(emu);
    // There is no base length for a wrapping distance, so a percentage or font-relative value
    // comes out as 0.
    return Length(value, 0);
  }
  // Thousandths of a percent: "50%" 50000; a bare number is tenths of a
  // percent (500 gives 50000); unreadable 100000.
  static int32_t Percent(const std::u16string& value) {
    const std::u16string text = dxTrim(value);
    if (!text.empty() && text.back() == u'%') {
      const auto number = Number(std::u16string_view(text).substr(0, text.size() - 1));
      // "12.5%" gives 12500. If the part before the sign is not a number, the full 100000 is used.
      return number ? Saturate(std::trunc(*number * 1000)) : 100000;
    }
    const auto number = Number(text);
    // The bare form has to be a whole number: 500 gives 50000, but 500.5 counts as unreadable and
    // gives 100000.
    return number && *number == std::trunc(*number) ? Saturate(*number * 100) : 100000;
  }

  // A percentage refers to the size passed to the constructor: with an original width of 2000,
  // "50%" gives 1000.
  void Width(const std::u16string& v) { FSize.Width = Length(v, FOriginalSize.Width); }
  void Height(const std::u16string& v) { FSize.Height = Length(v, FOriginalSize.Height); }
  void ZIndex(const std::u16string& v) {
    // Negative values are kept and fractions cut. An unreadable value leaves the earlier one in
    // place instead of resetting it to 0.
    if (const auto number = Number(v)) FZOrder = Saturate(std::trunc(*number));
  }
  void TopDistance(const std::u16string& v) { FTopDistance = Distance(v); }
  void LeftDistance(const std::u16string& v) { FLeftDistance = Distance(v); }
  void RightDistance(const std::u16string& v) { FRightDistance = Distance(v); }
  void BottomDistance(const std::u16string& v) { FBottomDistance = Distance(v); }
  // The two margins are the offset of a floating object, not spacing around it; Apply passes them
  // on as one point.
  void MarginLeft(const std::u16string& v) { FOffset.X = Length(v, 0); }
  void MarginTop(const std::u16string& v) { FOffset.Y = Length(v, 0); }
  void PositionHorizontal(const std::u16string& v) {
    // An unknown keyword gives None, which Apply treats like a missing declaration, so the offset
    // stays in charge of the position.
    FHorizontalPositionAlignment = Tables().ShapeHorizontalAlignments.GetKeyByStringDef(dxTrim(v), ShapeHorizontalAlignment::None);
  }
  void PositionVertical(const std::u16string& v) {
    FVerticalPositionAlignment = Tables().ShapeVerticalAlignments.GetKeyByStringDef(dxTrim(v), ShapeVerticalAlignment::None);
  }
  // Kept as text and looked up in Apply, which supplies the default there for text that the table
  // doesn't know.
  void PositionHorizontalRelative(const std::u16string& v) { FHorizontalPositionType = dxTrim(v); }
  void PositionVerticalRelative(const std::u16string& v) { FVerticalPositionType = dxTrim(v); }
  void TextAnchor(const std::u16string& v) {
    // Top doubles as the not-given value: Apply sets no vertical alignment for it.
    FTextBoxVerticalAlignment = Tables().TextBoxVerticalAlignments.GetKeyByStringDef(dxTrim(v), VerticalAlignment::Top);
  }
  void WrapStyle(const std::u16string& v) {
    // Any value other than "square" turns wrapping off. The flag below records that the style
    // spoke at all, so that Apply can tell an explicit "no" from silence.
    FWrapText = dxTrim(v) == u"square";
    FUseWrapText = true;
  }
  // Degrees, or with "fd" (any case) 1/65536 degree; another unit is an
  // unreadable declaration, which the parser skips.
  void Rotation(const std::u16string& v) {
    const std::u16string text = AsciiLowerCase(dxTrim(v));
    const TdxRotationUnit angle(text);
    const TdxCssUnitConverter converter(FUnitConverter);
    // Type 11 is the "fd" form, so "5898240fd" and "90" describe the same angle, since 90 * 65536
    // is 5898240. The text was lowered beforehand so that "FD" is recognised too.
    FRotation = angle.FType == 11 ? converter.AngleToModelUnits(angle) : converter.DegreesToModelUnits(angle);
    // Set after the conversion, so that if the conversion throws, the rotation still counts as not
    // given.
    FUseRotation = true;
  }
  void WidthPercent(const std::u16string& v) {
    FWidthPercent = Percent(v);
    // The percentage and its reference share this flag, so either declaration alone makes Apply
    // set both, the other one with its initial value.
    FUseRelativeWidth = true;
  }
  void HeightPercent(const std::u16string& v) {
    FHeightPercent = Percent(v);
    FUseRelativeHeight = true;
  }
  void WidthRelative(const std::u16string& v) {
    // An unknown reference becomes Margin, whereas a style without this declaration keeps the
    // initial Page.
    FFromWidth = Tables().VmlRelativeFromHorizontal.GetKeyByStringDef(dxTrim(v), TdxFloatingObjectRelativeFromHorizontal::Margin);
    FUseRelativeWidth = true;
  }
  void HeightRelative(const std::u16string& v) {
    FFromHeight = Tables().VmlRelativeFromVertical.GetKeyByStringDef(dxTrim(v), TdxFloatingObjectRelativeFromVertical::Margin);
    FUseRelativeHeight = true;
  }
  static std::u16string AsciiLowerCase(std::u16string text) {
    for (char16_t& c : text)
      if (c >= u'A' && c <= u'Z') c = char16_t(c + (u'a' - u'A'));
    return text;
  }

  TdxCssKeywordTranslatorTable FCssKeywordTable;
  UnitConverter FUnitConverter;
  Size32 FOriginalSize;
  // Apply passes on all four distances even when the style is silent, so these initial values end
  // up in the document.
  int32_t FTopDistance = 0, FLeftDistance = 180, FRightDistance = 180, FBottomDistance = 0;
  ShapeHorizontalAlignment FHorizontalPositionAlignment = ShapeHorizontalAlignment::None;
  ShapeVerticalAlignment FVerticalPositionAlignment = ShapeVerticalAlignment::None;
  VerticalAlignment FTextBoxVerticalAlignment = VerticalAlignment::Top;
  bool FWrapText = false, FUseWrapText = false;
  std::u16string FHorizontalPositionType, FVerticalPositionType;
  Point32 FOffset;
  Size32 FSize;
  int32_t FZOrder = 0, FRotation = 0;
  bool FUseRotation = false;
  int32_t FWidthPercent = 0, FHeightPercent = 0;
  TdxFloatingObjectRelativeFromHorizontal FFromWidth = TdxFloatingObjectRelativeFromHorizontal::Page;
  TdxFloatingObjectRelativeFromVertical FFromHeight = TdxFloatingObjectRelativeFromVertical::Page;
  bool FUseRelativeWidth = false, FUseRelativeHeight = false;
};

// Builds the table per object, because its handlers are bound to this instance. Properties without
// an entry have no effect here; "position" is one of them, and ProcessElementClose looks for it in
// the style text itself.
TdxInlinePictureCssParser::TdxInlinePictureCssParser(richedit::DocumentModel& model, Size32 originalSize)
    : TdxCustomCssParser(model), FOriginalSize(originalSize), FSize(originalSize) {
  using P = TdxInlinePictureCssParser;
  Add(u"width", &P::Width);
  Add(u"height", &P::Height);
  Add(u"z-index", &P::ZIndex);
  Add(u"mso-wrap-distance-top", &P::TopDistance);
  Add(u"mso-wrap-distance-left", &P::LeftDistance);
  Add(u"mso-wrap-distance-right", &P::RightDistance);
  Add(u"mso-wrap-distance-bottom", &P::BottomDistance);
  Add(u"margin-left", &P::MarginLeft);
  Add(u"margin-top", &P::MarginTop);
  Add(u"mso-position-horizontal", &P::PositionHorizontal);
  Add(u"mso-position-vertical", &P::PositionVertical);
  Add(u"mso-position-horizontal-relative", &P::PositionHorizontalRelative);
  Add(u"mso-position-vertical-relative", &P::PositionVerticalRelative);
  Add(u"v-text-anchor", &P::TextAnchor);
  Add(u"mso-wrap-style", &P::WrapStyle);
  Add(u"rotation", &P::Rotation);
  Add(u"mso-width-percent", &P::WidthPercent);
  Add(u"mso-height-percent", &P::HeightPercent);
  Add(u"mso-width-relative", &P::WidthRelative);
  Add(u"mso-height-relative", &P::HeightRelative);
}

// Copies the parsed values into the record before it is inserted. Size, distances, z-order, offset
// and position types are set in any case; the guarded ones are set only when the style gave them,
// so that the object doesn't carry explicit settings the file didn't have.
void TdxInlinePictureCssParser::Apply(TdxFloatingObjectImportInfo& info) const {
  FloatingObjectProperties& f = info.FloatingObjectProperties;
  f.SetZOrder(FZOrder);
  f.SetActualSize(FSize);
  f.SetTopDistance(FTopDistance);
  f.SetBottomDistance(FBottomDistance);
  f.SetLeftDistance(FLeftDistance);
  f.SetRightDistance(FRightDistance);
  f.SetOffset(FOffset);
  if (FHorizontalPositionAlignment != ShapeHorizontalAlignment::None)
    f.SetHorizontalPositionAlignment(FHorizontalPositionAlignment);
  if (FVerticalPositionAlignment != ShapeVerticalAlignment::None) f.SetVerticalPositionAlignment(FVerticalPositionAlignment);
  if (FUseRelativeWidth) {
    // The reference is stored as a plain integer. The writer's ExportRelativeSizes casts it back
    // to the same enumeration, so its numbering must agree on both sides.
    f.SetRelativeWidthFrom(int32_t(FFromWidth));
    f.SetRelativeWidth(FWidthPercent);
  }
  if (FUseRelativeHeight) {
    f.SetRelativeHeightFrom(int32_t(FFromHeight));
    f.SetRelativeHeight(FHeightPercent);
  }
  // Offsets count from the column and the paragraph unless the style names another reference that
  // the table knows.
  f.SetHorizontalPositionType(
      Tables().VmlHorizontalPositionTypes.GetKeyByOpenXmlStringDef(FHorizontalPositionType, ShapeHorizontalPositionType::Column));
  f.SetVerticalPositionType(
      Tables().VmlVerticalPositionTypes.GetKeyByOpenXmlStringDef(FVerticalPositionType, ShapeVerticalPositionType::Paragraph));
  if (FTextBoxVerticalAlignment != VerticalAlignment::Top) info.TextBoxProperties.SetVerticalAlignment(FTextBoxVerticalAlignment);
  if (FUseWrapText) info.TextBoxProperties.SetWrapText(FWrapText);
  // Rotation belongs to the shape, not to the floating object's properties, and is where the
  // writer looks for it.
  if (FUseRotation) info.Shape.SetRotation(FRotation);
}

// Destinations -----------------------------------------------------------------------------

// "pict" and "object": the record of the object and the style of its shape.
class TdxInlineObjectDestination : public TdxElementDestination {
 public:
  // The record is created with the destination and owned by it. The shape and its children hold
  // references into it, so this object has to outlive them.
  explicit TdxInlineObjectDestination(TdxOpenXmlImporter& importer)
      : TdxElementDestination(importer),
        FFloatingObjectImportInfo(std::make_unique<TdxFloatingObjectImportInfo>(importer.DocumentModel(), importer.PieceTable())) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override;
  void ProcessElementClose(TdxXmlReader& reader) override;
  TdxFloatingObjectImportInfo& Info() const { return *FFloatingObjectImportInfo; }
  // Filled when the shape opens, copied by the image data destination and parsed again when this
  // element closes.
  std::u16string FStyle;

 private:
  void InsertFloating(const TdxInlinePictureCssParser& parser);
  std::unique_ptr<TdxFloatingObjectImportInfo> FFloatingObjectImportInfo;
};

// Adds no behaviour of its own. As a derived class it is still found by the dynamic_cast in
// Object.
class TdxInlinePictureDestination : public TdxInlineObjectDestination {
 public:
  using TdxInlineObjectDestination::TdxInlineObjectDestination;
};

// Shape children find their object through the stack.
TdxInlineObjectDestination* Object(TdxOpenXmlImporter& importer) {
  // Searches from the back of the stack, so a picture nested in a text box finds its own object
  // before the outer one. EffectiveDestination is what gets tested, not the stack entry itself.
  for (auto it = importer.DestinationStack().rbegin(); it != importer.DestinationStack().rend(); ++it)
    if (auto* object = dynamic_cast<TdxInlineObjectDestination*>(&(*it)->EffectiveDestination())) return object;
  return nullptr;
}

class TdxVMLImageDataDestination : public TdxLeafElementDestination {
 public:
  // The record is held by reference but the style is copied, so the shape must have read its
  // attributes before this destination is created.
  TdxVMLImageDataDestination(TdxOpenXmlImporter& importer, TdxInlineObjectDestination& object)
      : TdxLeafElementDestination(importer), FInfo(object.Info()), FStyle(object.FStyle) {}
  void ProcessElementOpen(TdxXmlReader& reader) override {
    // Read even where inline pictures are not allowed: the object's close
    // then puts a space in the picture's place.
    const auto id = Namespaced(reader, u"id", ns::kRelationships);
    if (!id) return;
    const std::u16string& root = FImporter.DocumentRootFolder();
    const std::u16string target = TdxOpenXmlImporter::LookupRelationTargetById(FImporter.GetDocumentRelations(), *id, root, u"");
    // Looking for the last dot or slash keeps a dot in a folder name from passing as an extension:
    // "media.v2/image1" stops at the slash and has none, while "media/image1.wmf" yields ".wmf".
    const size_t dot = target.find_last_of(u"./");
    const bool wmf = dot != std::u16string::npos && target[dot] == u'.' && target.substr(dot) == u".wmf";
    int32_t image = -1;
    if (wmf) {
      // Drawn at the style's size; without a style at the header's own size.
      int32_t height = -1, width = -1;
      if (!FStyle.empty()) {
        // The metafile hasn't been loaded yet, so its natural size can't serve as the base. 100 by
        // 100 takes its place for percentages and for a width or height the style leaves out.
        TdxInlinePictureCssParser parser(FImporter.DocumentModel(), {100, 100});
        parser.Parse(FStyle);
        width = UnitConverter::ModelUnitsToHundredthsOfMillimeter(parser.Size().Width);
        height = UnitConverter::ModelUnitsToHundredthsOfMillimeter(parser.Size().Height);
      }
      // Height comes before width in this call; swapping them would compile without complaint.
      image = FImporter.LookupMetafileByRelationId(*id, root, height, width);
    } else {
      image = FImporter.LookupImageByRelationId(*id, root);
    }
    // A failed lookup leaves the record's image as it was, so an index found earlier isn't lost.
    if (image >= 0) FInfo.Image = image;
  }

 private:
  TdxFloatingObjectImportInfo& FInfo;
  std::u16string FStyle;
};

class TdxWrapDestination : public TdxLeafElementDestination {
 public:
  TdxWrapDestination(TdxOpenXmlImporter& importer, FloatingObjectProperties& properties)
      : TdxLeafElementDestination(importer), FFloatingObject(properties) {}
  void ProcessElementOpen(TdxXmlReader& reader) override {
    FloatingObjectTextWrapType type{};
    // The setter runs only for a type the table knows, so a missing or unknown value leaves the
    // property untouched. The side below works the same way and replaces the one taken from the
    // shape's own attribute.
    if (const auto text = Plain(reader, u"type"); text && Tables().TextWrapTypes.TryGetKeyByWordMLString(*text, type))
      FFloatingObject.SetTextWrapType(type);
    FloatingObjectTextWrapSide side{};
    if (const auto text = Plain(reader, u"side"); text && Tables().TextWrapSides.TryGetKeyByWordMLString(*text, side))
      FFloatingObject.SetTextWrapSide(side);
  }

 private:
  FloatingObjectProperties& FFloatingObject;
};

class TdxShapeLockDestination : public TdxLeafElementDestination {
 public:
  TdxShapeLockDestination(TdxOpenXmlImporter& importer, FloatingObjectProperties& properties)
      : TdxLeafElementDestination(importer), FFloatingObjectProperties(properties) {}
  void ProcessElementOpen(TdxXmlReader& reader) override {
    // Without the attribute the property stays unset, which is different from being set to false.
    if (const auto value = Plain(reader, u"aspectratio")) FFloatingObjectProperties.SetLockAspectRatio(*value == u"t");
  }

 private:
  FloatingObjectProperties& FFloatingObjectProperties;
};

class TdxAnchorLockDestination : public TdxLeafElementDestination {
 public:
  TdxAnchorLockDestination(TdxOpenXmlImporter& importer, FloatingObjectProperties& properties)
      : TdxLeafElementDestination(importer), FFloatingObjectProperties(properties) {}
  // The element's presence is enough; it has no attributes that matter here.
  void ProcessElementOpen(TdxXmlReader&) override { FFloatingObjectProperties.SetLocked(true); }

 private:
  FloatingObjectProperties& FFloatingObjectProperties;
};

class TdxVMLShapeDestination : public TdxElementDestination {
 public:
  TdxVMLShapeDestination(TdxOpenXmlImporter& importer, TdxInlineObjectDestination& object)
      : TdxElementDestination(importer), FInlineObjectDestination(object) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    // The table is static and shared, so its creators get no instance and find the shape through
    // Parent.
    static const TdxElementHandlerTable table{{u"imagedata", &ImageData},
                                              {u"wrap", &Properties<TdxWrapDestination>},
                                              {u"lock", &Properties<TdxShapeLockDestination>},
                                              {u"textbox", &TextBox},
                                              {u"anchorlock", &Properties<TdxAnchorLockDestination>}};
    return table;
  }
  void ProcessElementOpen(TdxXmlReader& reader) override {
    TdxFloatingObjectImportInfo& info = FInlineObjectDestination.Info();
    // Must be done on opening, because the image data child copies the style when it is created.
    FInlineObjectDestination.FStyle = Plain(reader, u"style").value_or(u"");
    FloatingObjectProperties& f = info.FloatingObjectProperties;
    if (const auto side = Plain(reader, u"side"))
      f.SetTextWrapSide(Tables().TextWrapSides.GetKeyByStringDef(*side, FloatingObjectTextWrapSide::Both));
    const auto inCell = Namespaced(reader, u"allowincell", ns::kVmlOffice);
    // Layout in a cell is set in any case and defaults to true, while overlap is touched only when
    // its attribute is there.
    f.SetLayoutInTableCell(!inCell || *inCell == u"t");
    if (const auto overlap = Namespaced(reader, u"allowoverlap", ns::kVmlOffice)) f.SetAllowOverlap(*overlap == u"t");
    // Stroke and fill are on unless switched off: a missing attribute or any value other than "f"
    // and "false" means yes.
    auto on = [&](std::u16string_view name) {
      const auto value = Plain(reader, name);
      return !value || (*value != u"f" && *value != u"false");
    };
    FIsStroked = on(u"stroked");
    FIsFilled = on(u"filled");
    FOutlineColor = VmlColor(Plain(reader, u"strokecolor"));
    FFillColor = VmlColor(Plain(reader, u"fillcolor"));
    // A missing or unreadable fill colour becomes opaque white, so a filled shape gets an explicit
    // white fill.
    if (FFillColor == 0) FFillColor = 0xFFFFFFFFu;
    FOutlineWidth = VmlPoints(Plain(reader, u"strokeweight"));
    // The first non-empty id wins; a name already in the record is not replaced.
    if (const auto id = Plain(reader, u"id"); id && !id->empty() && info.Name.empty()) info.Name = *id;
  }
  // Colours and width wait for the close, since they depend on ShapeType, and the children work on
  // the same record and can change it before then.
  void ProcessElementClose(TdxXmlReader&) override {
    TdxFloatingObjectImportInfo& info = FInlineObjectDestination.Info();
    Shape& shape = info.Shape;
    auto width = [](float points) { return Saturate(std::nearbyint(UnitConverter::PointsToModelUnitsF(points))); };
    if (info.ShapeType == TdxFloatingObjectImportInfo::kTextBoxShapeType) {
      // A text box has defaults for its outline: black when stroked without a colour, and 0.75
      // points without a weight. A picture, below, gets an outline colour or width only when the
      // file gives it.
      if (FIsStroked) shape.SetOutlineColor(FOutlineColor ? FOutlineColor : 0xFF000000u);
      if (FIsFilled && FFillColor) shape.SetFillColor(FFillColor);
      shape.SetOutlineWidth(width(FOutlineWidth == kNoOutlineWidth ? 0.75f : FOutlineWidth));
    } else {
      if (FIsStroked && FOutlineColor) shape.SetOutlineColor(FOutlineColor);
      if (FIsFilled && FFillColor) shape.SetFillColor(FFillColor);
      if (FOutlineWidth != kNoOutlineWidth) shape.SetOutlineWidth(width(FOutlineWidth));
    }
  }

 private:
  // The creators below run while the shape is the current destination. If it isn't, they return
  // null instead of using an object of another type.
  static TdxVMLShapeDestination* Parent(TdxOpenXmlImporter& importer) {
    return dxPeekDestination<TdxVMLShapeDestination>(importer);
  }
  static TdxDestinationPtr ImageData(TdxOpenXmlImporter& importer, TdxXmlReader&) {
    auto* parent = Parent(importer);
    return parent ? std::make_shared<TdxVMLImageDataDestination>(importer, parent->FInlineObjectDestination) : nullptr;
  }
  template <class D>
  static TdxDestinationPtr Properties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
    // One creator serves the three children whose constructors take just the floating object's
    // properties.
    auto* parent = Parent(importer);
    return parent ? std::make_shared<D>(importer, parent->FInlineObjectDestination.Info().FloatingObjectProperties)
                  : nullptr;
  }
  static TdxDestinationPtr TextBox(TdxOpenXmlImporter& importer, TdxXmlReader&) {
    auto* parent = Parent(importer);
    return parent ? std::make_shared<TdxTextBoxDestination>(importer, parent->FInlineObjectDestination.Info()) : nullptr;
  }

  TdxInlineObjectDestination& FInlineObjectDestination;
  bool FIsStroked = true, FIsFilled = true;
  Color FOutlineColor = 0, FFillColor = 0;
  float FOutlineWidth = kNoOutlineWidth;
};

TdxDestinationPtr CreateVmlShape(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* object = Object(importer);
  return object ? std::make_shared<TdxVMLShapeDestination>(importer, *object) : nullptr;
}

const TdxElementHandlerTable& TdxInlineObjectDestination::ElementHandlerTable() const {
  static const TdxElementHandlerTable table{{u"shape", &CreateVmlShape}};
  return table;
}

// Insertion comes last, after the style has been applied to the record. The anchor takes the
// character formatting in force at the current position.
void TdxInlineObjectDestination::InsertFloating(const TdxInlinePictureCssParser& parser) {
  TdxFloatingObjectImportInfo& info = Info();
  info.SetIsFloatingObject(true);
  parser.Apply(info);
  TdxImportInputPosition& position = FImporter.Position();
  info.InsertFloatingObject(position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
}

// Decides on closing, when shape, image and text are all known, between a floating text box, a
// space, a floating picture and an inline picture.
void TdxInlineObjectDestination::ProcessElementClose(TdxXmlReader&) {
  TdxFloatingObjectImportInfo& info = Info();
  DocumentModel& model = FImporter.DocumentModel();
  if (info.ShapeType == TdxFloatingObjectImportInfo::kTextBoxShapeType && info.TextBoxContent) {
    // A text box has no natural size, so without a width or height in the style that dimension is
    // 0, and so is a percentage.
    TdxInlinePictureCssParser parser(model, {});
    parser.Parse(FStyle);
    InsertFloating(parser);
    return;
  }
  // Without a valid image nothing is inserted, not even the space below.
  if (info.Image < 0 || info.Image >= model.Images.Count()) return;
  // Tested before the position, so a floating picture is replaced by a space as well. Text boxes
  // have already been handled and don't depend on this setting.
  if (!model.DocumentCapabilities.InlinePicturesAllowed) {
    dxInsertText(FImporter, u" ");
    return;
  }
  const Size32 natural = model.Images[info.Image].SizeInTwips();
  info.ImageOriginalSize = natural;
  TdxInlinePictureCssParser parser(model, natural);
  parser.Parse(FStyle);
  if (FStyle.find(u"position:absolute") != std::u16string::npos) {
    InsertFloating(parser);
    return;
  }
  auto scale = [&](int32_t size, int32_t base) {
    if (FStyle.empty()) return 100.0f;
    // Scale in whole percent, cut and at least 1: 1500 against a natural 3000 gives 50, and 1000
    // gives 33. The 64-bit product can't overflow, and a natural size of 0 is taken as 1 to avoid
    // dividing by zero.
    return float(std::max<int64_t>(1, int64_t(100) * size / std::max(1, base)));
  };
  dxAppendInlinePicture(FImporter, info.Image, scale(parser.Size().Width, natural.Width),
                        scale(parser.Size().Height, natural.Height), info.Shape.FillColor);
}

}  // namespace

// "pict" is accepted directly in a paragraph as well as in a run, "object" just in a run. Both
// tables are shared, so this has to run before a document is read.
void dxOpenXmlBuildVmlTables() {
  dxRunElementTable().Set(u"pict", &dxCreateDestination<TdxInlinePictureDestination>);
  dxRunElementTable().Set(u"object", &dxCreateDestination<TdxInlineObjectDestination>);
  dxParagraphElementTable().Set(u"pict", &dxCreateDestination<TdxInlinePictureDestination>);
}
