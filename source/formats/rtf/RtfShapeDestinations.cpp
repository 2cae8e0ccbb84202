/*
 * Reads shape groups and turns each into a floating picture, an inline picture or a text box in
 * the document model. Handlers in static keyword tables find the importer's current destination by
 * dynamic cast and store rectangle, anchoring and wrapping values in a shape state shared by the
 * outer group, the instance group and their clones. Nested name and value groups fill that state's
 * property map as they finish. When a shape destination is popped, the properties are laid over
 * the keyword values first, and only then is the object inserted. A flag in the shared state keeps
 * the same shape from being inserted twice, and the destination that created the state releases a
 * text box that was left over.
 */
#include "formats/rtf/RtfShapeDestinations.h"

#include "formats/common/AsciiCase.h"
#include "formats/rtf/RtfImporter.h"

#include <algorithm>
#include <array>
#include <climits>

using namespace richedit;

namespace {

// Saturates instead of wrapping, so 3000000000 becomes 2147483647. Callers do their arithmetic in
// 64 bits and narrow the result here.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A name must be listed here for its value to be stored as an integer. The integer, bool and color
// tests on the property map all look for an int32_t, so an unlisted flag or color would be kept as
// a string and ApplyProperties would pass over it. The array size has to grow with the list.
constexpr std::array<std::u16string_view, 34> kIntegerPropertyNames = {
    u"posh", u"posrelh", u"posv", u"posrelv", u"fLayoutInCell", u"fAllowOverlap", u"fBehindDocument",
    u"fPseudoInline", u"fHidden", u"dxWrapDistLeft", u"dxWrapDistRight", u"dyWrapDistTop", u"dyWrapDistBottom",
    u"dxTextLeft", u"dxTextRight", u"dyTextTop", u"dyTextBottom", u"fFitShapeToText", u"fRotateText", u"WrapText",
    u"fLockAspectRatio", u"fillColor", u"fLine", u"fFilled", u"lineWidth", u"lineColor", u"rotation", u"pctHoriz",
    u"pctVert", u"sizerelh", u"sizerelv", u"pctHorizPos", u"pctVertPos", u"shapeType"};

// A signed 32-bit number, surrounding blanks allowed; anything else gives 0.
int32_t ParseInteger(std::u16string_view text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  // The sign is already gone, so the limit is ten digits, leading zeros included. Ten digits stay
  // far below the 64-bit limit, so the loop cannot overflow.
  if (text.empty() || text.size() > 10) return 0;
  int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + (c - u'0');
  }
  if (negative) value = -value;
  // Out of range gives 0 rather than the nearest limit: "2147483648" yields 0, while "-2147483648"
  // is still accepted.
  return value < INT32_MIN || value > INT32_MAX ? 0 : int32_t(value);
}

// Handlers receive only the importer, so the shape is recovered from the current destination. The
// result is null when that destination is of another kind, and callers must test for it.
TdxShapeInstanceDestination* CurrentShape(TdxRtfImporter& importer) {
  return dynamic_cast<TdxShapeInstanceDestination*>(&importer.Destination());
}

TdxRtfFloatingObjectImportInfo* CurrentInfo(TdxRtfImporter& importer) {
  auto* shape = CurrentShape(importer);
  return shape ? &shape->State().Info : nullptr;
}

// The field is a template argument, so each rectangle keyword gets a plain function that fits the
// keyword table. A keyword without a number changes nothing; one with a number also marks the
// shape as floating, which later decides whether CloseObject adds a paragraph.
template <int32_t TdxRtfFloatingObjectImportInfo::*Field>
void RectangleHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  if (!hasParameter) return;
  if (auto* info = CurrentInfo(importer)) {
    info->*Field = value;
    info->SetIsFloatingObject(true);
  }
}

template <ShapeHorizontalPositionType Type>
void HorizontalTypeHandler(TdxRtfImporter& importer, int32_t, bool) {
  if (auto* info = CurrentInfo(importer)) info->FloatingObjectProperties.SetHorizontalPositionType(Type);
}

template <ShapeVerticalPositionType Type>
void VerticalTypeHandler(TdxRtfImporter& importer, int32_t, bool) {
  if (auto* info = CurrentInfo(importer)) info->FloatingObjectProperties.SetVerticalPositionType(Type);
}

// The text of an "sn" or "sv" group.
template <class Self>
class TdxShapePropertyTextDestination : public TdxStringValueDestination {
 public:
  using TdxStringValueDestination::TdxStringValueDestination;

 protected:
  // The clone has the concrete type Self. TdxShapePropertyDestination::NestedGroupFinished tells
  // names, integers and strings apart by that type alone, so a clone of the base type would go
  // unrecognized.
  std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() override { return std::make_shared<Self>(Importer()); }
};

class TdxShapePropertyNameDestination : public TdxShapePropertyTextDestination<TdxShapePropertyNameDestination> {
 public:
  using TdxShapePropertyTextDestination::TdxShapePropertyTextDestination;
};

class TdxShapePropertyStringValueDestination
    : public TdxShapePropertyTextDestination<TdxShapePropertyStringValueDestination> {
 public:
  using TdxShapePropertyTextDestination::TdxShapePropertyTextDestination;
};

class TdxShapePropertyIntegerValueDestination
    : public TdxShapePropertyTextDestination<TdxShapePropertyIntegerValueDestination> {
 public:
  using TdxShapePropertyTextDestination::TdxShapePropertyTextDestination;
  // The text is collected as for a string and parsed only when asked for, so a malformed value is
  // stored as 0 and still counts as present.
  int32_t IntegerValue() const { return ParseInteger(FullValue()); }
};

// The value of "pib": only its "pict" group counts.
class TdxShapePropertyPIBDestination : public TdxRichEditRtfDestinationBase {
 public:
  // Without a holder a new empty one is made. Clones are given the existing holder, so a picture
  // found through a clone is also visible in the destination it was cloned from.
  explicit TdxShapePropertyPIBDestination(TdxRtfImporter& importer,
                                          std::shared_ptr<std::optional<TdxRtfImageInfo>> image = nullptr)
      : TdxRichEditRtfDestinationBase(importer),
        FImageInfo(image ? std::move(image) : std::make_shared<std::optional<TdxRtfImageInfo>>()) {}
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override {
    return std::make_shared<TdxShapePropertyPIBDestination>(Importer(), FImageInfo);
  }
  void NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) override {
    // A later picture group replaces the result of an earlier one.
    if (auto* picture = dynamic_cast<TdxPictureDestination*>(&destination)) *FImageInfo = picture->GetImageInfo();
  }
  const std::optional<TdxRtfImageInfo>& ImageInfo() const { return *FImageInfo; }

 protected:
  bool ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t, bool) override {
    if (keyword.Text != "pict") return false;
    Importer().SetDestination(std::make_shared<TdxPictureDestination>(Importer()));
    return true;
  }
  void ProcessControlCharCore(char16_t) override {}

 private:
  std::shared_ptr<std::optional<TdxRtfImageInfo>> FImageInfo;
};

// These keywords are valid in both the outer group and the instance group, so both tables are
// filled from here. The handlers write to the shared state, and it makes no difference which of
// the two groups carries a keyword.
void AddInstanceKeywords(TdxKeywordTranslatorTable& t) {
  using I = TdxRtfFloatingObjectImportInfo;
  using H = ShapeHorizontalPositionType;
  using V = ShapeVerticalPositionType;
  t.Add("shpleft", RectangleHandler<&I::FLeft>);
  t.Add("shpright", RectangleHandler<&I::FRight>);
  t.Add("shptop", RectangleHandler<&I::FTop>);
  t.Add("shpbottom", RectangleHandler<&I::FBottom>);
  t.Add("shpz", [](TdxRtfImporter& i, int32_t v, bool h) {
    if (auto* info = CurrentInfo(i)) info->FloatingObjectProperties.SetZOrder(h ? v : 0);
  });
  t.Add("shpbxpage", HorizontalTypeHandler<H::Page>);
  t.Add("shpbxmargin", HorizontalTypeHandler<H::Margin>);
  t.Add("shpbxcolumn", HorizontalTypeHandler<H::Column>);
  t.Add("shpbypage", VerticalTypeHandler<V::Page>);
  t.Add("shpbymargin", VerticalTypeHandler<V::Margin>);
  t.Add("shpbypara", VerticalTypeHandler<V::Paragraph>);
  t.Add("shpwr", [](TdxRtfImporter& i, int32_t v, bool h) {
    auto* info = CurrentInfo(i);
    if (!info || !h) return;
    using W = FloatingObjectTextWrapType;
    switch (v) {
      case 1: info->FloatingObjectProperties.SetTextWrapType(W::TopAndBottom); break;
      case 2: info->FloatingObjectProperties.SetTextWrapType(W::Square); break;
      case 4: info->FloatingObjectProperties.SetTextWrapType(W::Tight); break;
      case 5: info->FloatingObjectProperties.SetTextWrapType(W::Through); break;
      default: break;  // 3 (inline) and unknown values leave the wrap type
    }
  });
  // The range test comes before the cast, so the enumeration only receives 0 to 3; other numbers
  // leave the wrap side as it was.
  t.Add("shpwrk", [](TdxRtfImporter& i, int32_t v, bool h) {
    auto* info = CurrentInfo(i);
    if (info && h && v >= 0 && v <= 3) info->FloatingObjectProperties.SetTextWrapSide(FloatingObjectTextWrapSide(v));
  });
  // This depends on keyword order: it takes effect only if the wrap type is None when the keyword
  // arrives. The "fBehindDocument" property, applied when the shape ends, has no such condition
  // and overrides it.
  t.Add("shpfblwtxt", [](TdxRtfImporter& i, int32_t v, bool h) {
    auto* info = CurrentInfo(i);
    if (info && h && info->FloatingObjectProperties.TextWrapType == FloatingObjectTextWrapType::None)
      info->FloatingObjectProperties.SetIsBehindDoc(v != 0);
  });
  t.Add("shplockanchor", [](TdxRtfImporter& i, int32_t, bool) {
    if (auto* info = CurrentInfo(i)) info->FloatingObjectProperties.SetLocked(true);
  });
  t.Add("shptxt", [](TdxRtfImporter& i, int32_t, bool) {
    if (auto* shape = CurrentShape(i)) shape->OpenTextBox();
  });
  t.Add("sp", [](TdxRtfImporter& i, int32_t, bool) {
    auto* shape = CurrentShape(i);
    if (!shape) return;
    // The second pointer aliases the first: it points at Properties but shares ownership of the
    // whole state, so the map stays valid for as long as the property destination lives.
    std::shared_ptr<TdxRtfShapeState> state(shape->SharedState());
    i.SetDestination(std::make_shared<TdxShapePropertyDestination>(
        i, std::shared_ptr<TdxRtfShapeProperties>(state, &state->Properties)));
  });
  t.Add("bin", BinKeywordHandler);
}

const TdxKeywordTranslatorTable& InstanceKeywordTable() {
  // The table is built on the first call and never changed afterwards. Initialization of a local
  // static runs once, even with several threads.
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    AddInstanceKeywords(t);
    return t;
  }();
  return table;
}

const TdxKeywordTranslatorTable& ShapeKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    AddInstanceKeywords(t);
    // The instance works on the outer group's state and so does not own it. Only this table has
    // the keyword, so an instance group does not open another instance through its own table.
    t.Add("shpinst", [](TdxRtfImporter& i, int32_t, bool) {
      auto* shape = CurrentShape(i);
      if (shape) i.SetDestination(std::make_shared<TdxShapeInstanceDestination>(i, shape->SharedState()));
    });
    return t;
  }();
  return table;
}

const TdxKeywordTranslatorTable& PropertyKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    t.Add("sn", [](TdxRtfImporter& i, int32_t, bool) {
      i.SetDestination(std::make_shared<TdxShapePropertyNameDestination>(i));
    });
    // The name decides how the value is read, so it has to come first; a value group with no name
    // before it opens no destination here. "pib" must match exactly, while integer names match in
    // any letter case.
    t.Add("sv", [](TdxRtfImporter& i, int32_t, bool) {
      auto* property = dynamic_cast<TdxShapePropertyDestination*>(&i.Destination());
      if (!property || property->PropertyName().empty()) return;
      const std::u16string& name = property->PropertyName();
      if (name == u"pib")
        i.SetDestination(std::make_shared<TdxShapePropertyPIBDestination>(i));
      else if (TdxRtfShapeProperties::IsIntegerPropertyName(name))
        i.SetDestination(std::make_shared<TdxShapePropertyIntegerValueDestination>(i));
      else
        i.SetDestination(std::make_shared<TdxShapePropertyStringValueDestination>(i));
    });
    t.Add("bin", BinKeywordHandler);
    return t;
  }();
  return table;
}

// False tells the caller that the keyword is not in the table; true means that a handler ran, even
// if that handler chose to do nothing.
bool LookUpOwn(TdxRtfImporter& importer, const TdxKeywordTranslatorTable& table, const TdxRtfKeyword& keyword,
               int32_t parameterValue, bool hasParameter) {
  TdxTranslateKeywordEvent handler = table.Find(keyword);
  if (!handler) return false;
  handler(importer, parameterValue, hasParameter);
  return true;
}

}  // namespace

// 16.16 degrees from 45 up to 135 or from 225 up to 315: width and height trade places.
bool dxRtfShouldSwapSize(int64_t angle) {
  constexpr int64_t kFull = 360 * 65536;
  // The remainder keeps the sign of the dividend, so a negative angle needs one full turn added.
  // For example -90 degrees becomes 270, which lies in the second range and swaps.
  angle %= kFull;
  if (angle < 0) angle += kFull;
  return (angle >= 45 * 65536 && angle < 135 * 65536) || (angle >= 225 * 65536 && angle < 315 * 65536);
}

Color TdxRtfShapeProperties::GetColorPropertyValue(const std::u16string& name) const {
  // The lowest byte is red, so the bytes are reversed for the model: 0x00FF8040 has red 0x40,
  // green 0x80 and blue 0xFF and gives 0xFF4080FF. The top byte of the value is dropped. The name
  // must hold an integer, because the lookup throws otherwise; call HasColorProperty first.
  const uint32_t v = uint32_t(GetIntegerPropertyValue(name));
  const uint32_t r = v & 0xFF, g = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF;
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// There are two kinds of absence. A null pointer means that the name is missing or holds another
// type; a pointer to an empty optional means that the property was given but no picture was read.
// InsertShape treats them differently.
std::optional<TdxRtfImageInfo>* TdxRtfShapeProperties::Picture(const std::u16string& name) {
  auto it = FValues.find(name);
  if (it == FValues.end()) return nullptr;
  return std::get_if<std::optional<TdxRtfImageInfo>>(&it->second);
}

bool TdxRtfShapeProperties::IsIntegerPropertyName(std::u16string_view name) {
  return std::any_of(kIntegerPropertyNames.begin(), kIntegerPropertyNames.end(),
                     [&](std::u16string_view known) { return AsciiEqualsIgnoringCase(known, name); });
}

// Shape instance ------------------------------------------------------------------------------------

TdxShapeInstanceDestination::TdxShapeInstanceDestination(TdxRtfImporter& importer)
    : TdxRichEditRtfDestinationBase(importer),
      FState(std::make_shared<TdxRtfShapeState>(importer.DocumentModel(), importer.PieceTable())),
      FIsPropertiesOwner(true) {}

// Used for clones and for the instance group inside a shape. Such a destination shares the state
// but is not its owner, so its end does not release the text box while the outer group may still
// need it.
TdxShapeInstanceDestination::TdxShapeInstanceDestination(TdxRtfImporter& importer, std::shared_ptr<TdxRtfShapeState> state)
    : TdxRichEditRtfDestinationBase(importer), FState(std::move(state)), FIsPropertiesOwner(false) {}

TdxShapeInstanceDestination::~TdxShapeInstanceDestination() = default;

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxShapeInstanceDestination::CreateClone() {
  return std::make_shared<TdxShapeInstanceDestination>(Importer(), FState);
}

// The clone keeps the derived type, and with it the table that knows "shpinst".
std::shared_ptr<TdxRichEditRtfDestinationBase> TdxShapeDestination::CreateClone() {
  return std::make_shared<TdxShapeDestination>(Importer(), SharedState());
}

const TdxKeywordTranslatorTable* TdxShapeInstanceDestination::GetKeywordHT() const { return &InstanceKeywordTable(); }
const TdxKeywordTranslatorTable* TdxShapeDestination::GetKeywordHT() const { return &ShapeKeywordTable(); }

bool TdxShapeInstanceDestination::ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t parameterValue,
                                                     bool hasParameter) {
  // GetKeywordHT is virtual, so this one method serves the outer group with its larger table as
  // well.
  return LookUpOwn(Importer(), *GetKeywordHT(), keyword, parameterValue, hasParameter);
}

void TdxShapeInstanceDestination::ProcessControlCharCore(char16_t ch) {
  // Only "\*": unknown optional groups inside a shape are still skipped.
  if (ch == u'*') TdxRichEditRtfDestinationBase::ProcessControlCharCore(ch);
}

void TdxShapeInstanceDestination::OpenTextBox() {
  TdxRtfImporter& importer = Importer();
  // The explicit int32_t selects the integer alternative of the variant, the one
  // HasIntegerProperty looks for. A "shapeType" property read later replaces this value, and the
  // shape may then no longer count as a text box.
  FState->Properties.Set(u"shapeType", int32_t(TdxFloatingObjectImportInfo::kTextBoxShapeType));
  FState->Info.SetIsFloatingObject(true);
  // A second text group in the same shape continues in the same piece table. The importer holds
  // the table meanwhile; the state keeps only a plain pointer.
  if (!FState->TextBoxContent)
    FState->TextBoxContent = &importer.AdoptPieceTable(importer.DocumentModel().CreatePieceTable(PieceTableKind::TextBox));
  importer.SetDestination(std::make_shared<TdxShapeTextDestination>(importer, *FState->TextBoxContent));
}

void TdxShapeInstanceDestination::NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) {
  // The same piece table means that the nested group had no story of its own, so there is nothing
  // to finalize.
  if (&destination.PieceTable() == &PieceTable()) return;
  if (auto* text = dynamic_cast<TdxDestinationPieceTable*>(&destination)) text->FinalizePieceTableCreation();
}

void TdxShapeInstanceDestination::BeforePopRtfState() {
  TdxRtfShapeState& state = *FState;
  // The flag is set once an object has been inserted, so when the instance has done so the
  // enclosing group, which runs this same method on the same state, skips the insertion.
  // Properties go first because InsertShape depends on the shape type they set.
  if (!state.Info.ShouldIgnore) {
    ApplyProperties();
    InsertShape();
  }
  // The owner's group is over: a text box that was not inserted goes.
  if (FIsPropertiesOwner && state.TextBoxContent) {
    Importer().ReleasePieceTable(*state.TextBoxContent);
    state.TextBoxContent = nullptr;
  }
}

// Values found here override what the keywords set, and a missing property mostly leaves the
// keyword's value alone. This can run twice on one state, for the instance and then for the outer
// group, when nothing was inserted the first time. That does no harm, because positions are
// computed afresh from the untouched rectangle fields.
void TdxShapeInstanceDestination::ApplyProperties() {
  TdxRtfFloatingObjectImportInfo& info = FState->Info;
  const TdxRtfShapeProperties& p = FState->Properties;
  FloatingObjectProperties& f = info.FloatingObjectProperties;
  auto has = [&](const char16_t* name) { return p.HasIntegerProperty(name); };
  auto value = [&](const char16_t* name) { return p.GetIntegerPropertyValue(name); };
  auto flag = [&](const char16_t* name, void (FloatingObjectProperties::*set)(const bool&)) {
    if (has(name)) (f.*set)(value(name) != 0);
  };
  auto emu = [&](const char16_t* name) { return UnitConverter::EmuToModelUnits(value(name)); };

  // Clamped before narrowing, so 40000 becomes 32767 instead of wrapping to a negative type.
  if (has(u"shapeType")) info.ShapeType = int16_t(std::clamp(value(u"shapeType"), int32_t(INT16_MIN), int32_t(INT16_MAX)));
  // Alignment and base values outside the tested range are ignored and never reach the cast; the
  // earlier setting stays.
  if (has(u"posh") && value(u"posh") >= 0 && value(u"posh") <= 5)
    f.SetHorizontalPositionAlignment(ShapeHorizontalAlignment(value(u"posh")));
  if (has(u"posrelh") && value(u"posrelh") >= 0 && value(u"posrelh") <= 7)
    f.SetHorizontalPositionType(ShapeHorizontalPositionType(value(u"posrelh")));
  // The product is formed in 64 bits: 250 gives 25000, and 30000000 would give 3000000000, which
  // is clamped to 2147483647.
  if (has(u"pctHorizPos")) f.SetPercentOffsetX(Clamp32(int64_t(value(u"pctHorizPos")) * 100));
  if (has(u"pctVertPos")) f.SetPercentOffsetY(Clamp32(int64_t(value(u"pctVertPos")) * 100));
  if (has(u"posv") && value(u"posv") >= 0 && value(u"posv") <= 5)
    f.SetVerticalPositionAlignment(ShapeVerticalAlignment(value(u"posv")));
  if (has(u"posrelv") && value(u"posrelv") >= 0 && value(u"posrelv") <= 7)
    f.SetVerticalPositionType(ShapeVerticalPositionType(value(u"posrelv")));
  flag(u"fLayoutInCell", &FloatingObjectProperties::SetLayoutInTableCell);
  flag(u"fAllowOverlap", &FloatingObjectProperties::SetAllowOverlap);
  flag(u"fBehindDocument", &FloatingObjectProperties::SetIsBehindDoc);
  flag(u"fPseudoInline", &FloatingObjectProperties::SetPseudoInline);
  flag(u"fHidden", &FloatingObjectProperties::SetHidden);
  // About an eighth of an inch at 914400 EMU to the inch. Only the left and right distances fall
  // back to it; a missing top or bottom distance is left unchanged.
  constexpr int64_t kDefaultWrapDistance = 114305;  // EMU
  f.SetLeftDistance(has(u"dxWrapDistLeft") ? emu(u"dxWrapDistLeft") : UnitConverter::EmuToModelUnits(kDefaultWrapDistance));
  f.SetRightDistance(has(u"dxWrapDistRight") ? emu(u"dxWrapDistRight") : UnitConverter::EmuToModelUnits(kDefaultWrapDistance));
  if (has(u"dyWrapDistTop")) f.SetTopDistance(emu(u"dyWrapDistTop"));
  if (has(u"dyWrapDistBottom")) f.SetBottomDistance(emu(u"dyWrapDistBottom"));
  flag(u"fLockAspectRatio", &FloatingObjectProperties::SetLockAspectRatio);

  const int32_t rotation = has(u"rotation") ? value(u"rotation") : 0;
  if (has(u"rotation")) info.Shape.SetRotation(UnitConverter::FDToModelUnits(rotation));
  int64_t left = UnitConverter::TwipsToModelUnits(info.FLeft), top = UnitConverter::TwipsToModelUnits(info.FTop);
  // Subtracting in 64 bits avoids overflow with extreme edges, and the minimum of 1 keeps an empty
  // or inverted rectangle from giving a zero or negative size.
  const int64_t width = std::max<int64_t>(1, int64_t(info.FRight) - info.FLeft);
  const int64_t height = std::max<int64_t>(1, int64_t(info.FBottom) - info.FTop);
  // Swapping the sides must keep the center in place, so the corner moves by half the difference.
  // With left 1000, top 2000, width 400 and height 200, left becomes 1100, top 1900 and the size
  // 200 by 400; the center is at 1200, 2100 before and after. The test takes the raw 16.16
  // rotation, not the converted one.
  if (dxRtfShouldSwapSize(rotation)) {
    left -= (height - width) / 2;
    top -= (width - height) / 2;
    f.SetActualSize({Clamp32(height), Clamp32(width)});
  } else {
    f.SetActualSize({Clamp32(width), Clamp32(height)});
  }
  f.SetOffset({Clamp32(left), Clamp32(top)});

  TextBoxProperties& box = info.TextBoxProperties;
  if (has(u"dxTextLeft")) box.SetLeftMargin(emu(u"dxTextLeft"));
  if (has(u"dxTextRight")) box.SetRightMargin(emu(u"dxTextRight"));
  if (has(u"dyTextTop")) box.SetTopMargin(emu(u"dyTextTop"));
  if (has(u"dyTextBottom")) box.SetBottomMargin(emu(u"dyTextBottom"));
  if (has(u"fFitShapeToText")) box.SetResizeShapeToFitText(value(u"fFitShapeToText") != 0);
  // Only the value 2 turns wrapping off; every other number turns it on.
  if (has(u"WrapText")) box.SetWrapText(value(u"WrapText") != 2);

  // Relative sizes: 0..5 name the base, anything else the margin; without one the page.
  auto relativeFrom = [&](const char16_t* name) {
    if (!has(name)) return 1;
    const int32_t from = value(name);
    return from >= 0 && from <= 5 ? from : 0;
  };
  // The base is looked at only together with a percentage; "sizerelh" or "sizerelv" alone has no
  // effect.
  if (has(u"pctHoriz")) {
    f.SetRelativeWidth(Clamp32(int64_t(value(u"pctHoriz")) * 100));
    f.SetRelativeWidthFrom(relativeFrom(u"sizerelh"));
  }
  if (has(u"pctVert")) {
    f.SetRelativeHeight(Clamp32(int64_t(value(u"pctVert")) * 100));
    f.SetRelativeHeightFrom(relativeFrom(u"sizerelv"));
  }

  // Must follow the assignment of ShapeType above. A picture frame gets an outline width or color
  // only when the property is given, while other shapes fall back to 9525 EMU (three quarters of a
  // point) and opaque black.
  const bool pictureFrame = info.ShapeType == TdxFloatingObjectImportInfo::kPictureFrameShapeType;
  // A missing "fLine" counts as on; only an explicit 0 leaves the outline untouched.
  if (!(p.HasBoolProperty(u"fLine") && !p.GetBoolPropertyValue(u"fLine"))) {
    if (has(u"lineWidth"))
      info.Shape.SetOutlineWidth(emu(u"lineWidth"));
    else if (!pictureFrame)
      info.Shape.SetOutlineWidth(UnitConverter::EmuToModelUnits(9525));
    if (p.HasColorProperty(u"lineColor"))
      info.Shape.SetOutlineColor(p.GetColorPropertyValue(u"lineColor"));
    else if (!pictureFrame)
      info.Shape.SetOutlineColor(0xFF000000u);
  }
  // A missing "fFilled" also counts as on, but there is no default color, so without "fillColor"
  // no fill is set.
  if (!(p.HasBoolProperty(u"fFilled") && !p.GetBoolPropertyValue(u"fFilled")) && p.HasColorProperty(u"fillColor"))
    info.Shape.SetFillColor(p.GetColorPropertyValue(u"fillColor"));
  if (p.HasStringProperty(u"wzName") && !p.GetStringPropertyValue(u"wzName").empty())
    info.Name = p.GetStringPropertyValue(u"wzName");
}

void TdxShapeInstanceDestination::InsertShape() {
  TdxRtfImporter& importer = Importer();
  TdxRtfShapeState& state = *FState;
  TdxRtfFloatingObjectImportInfo& info = state.Info;
  TdxRtfInputPosition& position = importer.Position();
  // The picture has priority. Once "pib" holds a picture value the method returns from this
  // branch, even when that value is empty, and a text box in the same shape is not inserted.
  if (std::optional<TdxRtfImageInfo>* picture = state.Properties.Picture(u"pib")) {
    if (*picture) {
      info.Image = (*picture)->ImageIndex;
      info.ImageOriginalSize = (*picture)->SizeInModelUnits;
      importer.FlushDecoder();
      // When InsertFloatingObject returns false, the picture goes into the text as an inline image
      // instead.
      if (!info.InsertFloatingObject(position.CharacterPropertiesIndex(), position.CharacterStyleIndex))
        dxRtfInsertImage(importer, **picture);
      CloseObject();
    }
    return;
  }
  // Both conditions are needed: a text group alone is not enough if a later property changed the
  // shape type. A shape with neither picture nor text box inserts nothing and leaves ShouldIgnore
  // unset.
  if (info.ShapeType == TdxFloatingObjectImportInfo::kTextBoxShapeType && state.TextBoxContent) {
    importer.FlushDecoder();
    // Ownership passes from the importer to the import info for the duration of the insertion. The
    // state's pointer is cleared so that BeforePopRtfState does not release the same table again,
    // and the info gives up its own hold right after the insertion.
    info.TextBoxContent = importer.ReleasePieceTable(*state.TextBoxContent);
    state.TextBoxContent = nullptr;
    info.InsertFloatingObject(position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
    info.TextBoxContent.reset();
    CloseObject();
  }
}

void TdxShapeInstanceDestination::CloseObject() {
  TdxRtfImporter& importer = Importer();
  TdxDestinationPieceTable::ResetParagraphPropertiesKeywordHandler(importer, 0, false);
  // An object that is not floating is followed by a paragraph of its own. The floating mark comes
  // from a rectangle keyword with a number or from opening a text box.
  if (!FState->Info.IsFloatingObject()) importer.InsertParagraph();
  // Seen by every destination that shares this state, so the enclosing group will neither apply
  // the properties nor insert again.
  FState->Info.ShouldIgnore = true;
}

// Properties -----------------------------------------------------------------------------------------

TdxShapePropertyDestination::TdxShapePropertyDestination(TdxRtfImporter& importer,
                                                         std::shared_ptr<TdxRtfShapeProperties> properties,
                                                         std::u16string propertyName)
    : TdxRichEditRtfDestinationBase(importer), FProperties(std::move(properties)), FPropertyName(std::move(propertyName)) {}

// The property map is shared, but the name is a copy: a name read later by the clone does not
// reach the original.
std::shared_ptr<TdxRichEditRtfDestinationBase> TdxShapePropertyDestination::CreateClone() {
  return std::make_shared<TdxShapePropertyDestination>(Importer(), FProperties, FPropertyName);
}

const TdxKeywordTranslatorTable* TdxShapePropertyDestination::GetKeywordHT() const { return &PropertyKeywordTable(); }

bool TdxShapePropertyDestination::ProcessKeywordCore(const TdxRtfKeyword& keyword, int32_t parameterValue,
                                                     bool hasParameter) {
  return LookUpOwn(Importer(), PropertyKeywordTable(), keyword, parameterValue, hasParameter);
}

void TdxShapePropertyDestination::NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) {
  if (auto* name = dynamic_cast<TdxShapePropertyNameDestination*>(&destination)) {
    // An empty name group keeps the name read before it.
    if (!name->FullValue().empty()) FPropertyName = name->FullValue();
    return;
  }
  // Without a name there is no key to store under, so the value is dropped. Otherwise the class of
  // the finished destination selects the variant alternative, and a repeated value for the same
  // name replaces the former one.
  if (FPropertyName.empty()) return;
  if (auto* picture = dynamic_cast<TdxShapePropertyPIBDestination*>(&destination))
    FProperties->Set(FPropertyName, picture->ImageInfo());
  else if (auto* integer = dynamic_cast<TdxShapePropertyIntegerValueDestination*>(&destination))
    FProperties->Set(FPropertyName, integer->IntegerValue());
  else if (auto* text = dynamic_cast<TdxShapePropertyStringValueDestination*>(&destination))
    FProperties->Set(FPropertyName, text->FullValue());
}

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxShapeTextDestination::CreateClone() {
  // The clone writes to the same piece table, so nested groups inside the text box stay in its
  // story.
  return std::make_shared<TdxShapeTextDestination>(Importer(), PieceTable());
}

std::shared_ptr<TdxShapeInstanceDestination> dxRtfCreateBackgroundShapeDestination(TdxRtfImporter& importer) {
  // This destination creates the state and therefore owns it. With the flag set, its end skips
  // both applying and inserting, yet a text box opened inside is still released. The raw values
  // remain readable through ShapeProperties().
  auto shape = std::make_shared<TdxShapeDestination>(importer);
  // The background is read for its properties; it never becomes an object of the text.
  shape->State().Info.ShouldIgnore = true;
  return shape;
}

// Forces the three local statics to be built now rather than at the first keyword. Calling it
// again does nothing more.
void dxRtfBuildShapeTables() {
  (void)InstanceKeywordTable();
  (void)ShapeKeywordTable();
  (void)PropertyKeywordTable();
}
