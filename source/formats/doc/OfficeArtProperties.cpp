/*
 * Converts OfficeArt property tables to fields and back. On reading, ReadBody collects the
 * entries, finds each identifier in kRegistry, attaches complex data and runs the entry's handler,
 * which stores the value in the table. On writing, CreateProperties rebuilds the entry list from
 * the fields and the attached model objects, and WriteBody emits it. The header count, the body
 * size and the body all come from Properties, so CreateProperties has to run before any of them is
 * used. Handlers for fields of one kind of table reach it through AsPrimary or AsTertiary.
 */
#include "formats/doc/OfficeArtProperties.h"

#include <algorithm>
#include <cmath>
#include <string>

using namespace richedit;

namespace {

using Property = TdxOfficeDrawingProperty;
using Table = TdxOfficeArtPropertiesBase;
using Family = TdxOfficeDrawingPropertyFamily;
using Rule = TdxOfficeDrawingPropertyInfo::ComplexRule;

// Boolean entries pack the values into the low 16 bits and, 16 bits higher, a mask telling which
// values are stated.
bool Flag(const Property& p, uint32_t bit) { return uint32_t(p.Value) & bit; }
// Bit 0x10 is stated by 0x100000, and bit 0x8000 by 0x80000000. Working in uint32_t keeps that top
// bit clear of sign trouble.
bool UseFlag(const Property& p, uint32_t bit) { return uint32_t(p.Value) & (bit << 16); }

// Runs f only on a primary table. For any other table AsPrimary gives null and the property sets
// nothing, though its entry stays in Properties.
template <class F>
void OnPrimary(Table& t, F f) {
  if (TdxOfficeArtProperties* primary = t.AsPrimary()) f(*primary);
}
// The same for the tertiary table, so a position or percentage entry inside a primary table is
// ignored.
template <class F>
void OnTertiary(Table& t, F f) {
  if (TdxOfficeArtTertiaryProperties* tertiary = t.AsTertiary()) f(*tertiary);
}

// For identifiers that are known but set no field. ReadBody calls Execute without a null test, so
// every registry row needs a handler.
void None(const Property&, Table&) {}
void Rotation(const Property& p, Table& t) { OnPrimary(t, [&](auto& s) { s.Rotation = p.FixedPointValue(); }); }
void TextIdentifier(const Property& p, Table& t) {
  // The index sits in the high word: 0x00030000 gives 3, and the unsigned shift keeps the result
  // non-negative. ZOrder is also set by BlipIdentifier, so the later of the two entries in the
  // table decides it.
  OnPrimary(t, [&](auto& s) { s.TextIndex = s.ZOrder = int32_t(uint32_t(p.Value) >> 16); });
}
// The four text margins are kept exactly as read, with no unit conversion. The Use flag tells a
// stated margin of 0 from one that had no entry.
void TextLeft(const Property& p, Table& t) { OnPrimary(t, [&](auto& s) { s.TextLeft = p.Value, s.UseTextLeft = true; }); }
void TextTop(const Property& p, Table& t) { OnPrimary(t, [&](auto& s) { s.TextTop = p.Value, s.UseTextTop = true; }); }
void TextRight(const Property& p, Table& t) { OnPrimary(t, [&](auto& s) { s.TextRight = p.Value, s.UseTextRight = true; }); }
void TextBottom(const Property& p, Table& t) {
  OnPrimary(t, [&](auto& s) { s.TextBottom = p.Value, s.UseTextBottom = true; });
}
void TextBooleans(const Property& p, Table& t) {
  // 0x00020002 states that fitting is on, 0x00020000 states that it is off, and 0 states nothing.
  OnPrimary(t, [&](auto& s) { s.UseFitShapeToText = UseFlag(p, 0x2), s.FitShapeToText = Flag(p, 0x2); });
}
// Scheme and system colours name no colour of their own here: they count as not set.
void FillColor(const Property& p, Table& t) {
  // Red is the lowest byte, so 0x000000FF becomes 0xFFFF0000. Black becomes 0xFF000000 and so
  // stays distinct from the 0 that means not set.
  OnPrimary(t, [&](auto& s) { s.FillColor = TdxOfficeColorRecord(uint32_t(p.Value)).RgbColorOrNone(); });
}
void LineColor(const Property& p, Table& t) {
  OnPrimary(t, [&](auto& s) { s.LineColor = TdxOfficeColorRecord(uint32_t(p.Value)).RgbColorOrNone(); });
}
// Filled lives in the base class, so this handler works on both kinds of table, unlike LineStyle.
void FillStyle(const Property& p, Table& t) { t.Filled = Flag(p, 0x10), t.UseFilled = UseFlag(p, 0x10); }
void LineWidth(const Property& p, Table& t) { OnPrimary(t, [&](auto& s) { s.LineWidth = p.Value; }); }
void LineStyle(const Property& p, Table& t) { OnPrimary(t, [&](auto& s) { s.Line = Flag(p, 0x8), s.UseLine = UseFlag(p, 0x8); }); }
// The wrap distances follow the same pattern as the text margins: the raw value plus a flag that
// it was present.
void WrapLeft(const Property& p, Table& t) {
  OnPrimary(t, [&](auto& s) { s.WrapLeftDistance = p.Value, s.UseWrapLeftDistance = true; });
}
void WrapTop(const Property& p, Table& t) {
  OnPrimary(t, [&](auto& s) { s.WrapTopDistance = p.Value, s.UseWrapTopDistance = true; });
}
void WrapRight(const Property& p, Table& t) {
  OnPrimary(t, [&](auto& s) { s.WrapRightDistance = p.Value, s.UseWrapRightDistance = true; });
}
void WrapBottom(const Property& p, Table& t) {
  OnPrimary(t, [&](auto& s) { s.WrapBottomDistance = p.Value, s.UseWrapBottomDistance = true; });
}
// Keeps seven bits, so the result is 0 to 127 and fits the byte fields: 0x82 gives 2.
// CreateProperties applies the same mask when writing.
uint8_t Enum(const Property& p) { return uint8_t(p.Value & 0x7F); }
// PosH and PosRelH share UsePosH. Either entry alone makes the writer emit both, the missing one
// with its default: 0 for PosH, 2 for PosRelH.
void PosH(const Property& p, Table& t) { OnTertiary(t, [&](auto& s) { s.PosH = Enum(p), s.UsePosH = true; }); }
void PosRelH(const Property& p, Table& t) { OnTertiary(t, [&](auto& s) { s.PosRelH = Enum(p), s.UsePosH = true; }); }
void PosV(const Property& p, Table& t) { OnTertiary(t, [&](auto& s) { s.PosV = Enum(p), s.UsePosV = true; }); }
void PosRelV(const Property& p, Table& t) { OnTertiary(t, [&](auto& s) { s.PosRelV = Enum(p), s.UsePosV = true; }); }
// Both pairs are base fields, so either kind of table can carry them. For example, 0x00200020
// states that the shape is behind the text, and 0x80000000 states that layout in cell is off.
void GroupShape(const Property& p, Table& t) {
  t.IsBehindDoc = Flag(p, 0x20), t.UseIsBehindDoc = UseFlag(p, 0x20);
  t.LayoutInCell = Flag(p, 0x8000), t.UseLayoutInCell = UseFlag(p, 0x8000);
}
// The base assumed for a percentage size until a SizeRelH or SizeRelV entry names another.
constexpr uint8_t kRelativeFromPage = 1;
void PctHoriz(const Property& p, Table& t) {
  OnTertiary(t, [&](auto& s) {
    // Makes the entry order irrelevant. A SizeRelH entry that came earlier has set
    // UseRelativeWidth, so its base is kept; one that comes later overwrites this default.
    if (!s.UseRelativeWidth) s.SizeRelH = kRelativeFromPage;
    s.UseRelativeWidth = true, s.PctHoriz = p.Value;
  });
}
void PctVert(const Property& p, Table& t) {
  OnTertiary(t, [&](auto& s) {
    // The height works the same way, with its own flag.
    if (!s.UseRelativeHeight) s.SizeRelV = kRelativeFromPage;
    s.UseRelativeHeight = true, s.PctVert = p.Value;
  });
}
void PctHorizPos(const Property& p, Table& t) { OnTertiary(t, [&](auto& s) { s.PctHorizPos = p.Value; }); }
void PctVertPos(const Property& p, Table& t) { OnTertiary(t, [&](auto& s) { s.PctVertPos = p.Value; }); }
void SizeRelH(const Property& p, Table& t) { OnTertiary(t, [&](auto& s) { s.UseRelativeWidth = true, s.SizeRelH = Enum(p); }); }
void SizeRelV(const Property& p, Table& t) { OnTertiary(t, [&](auto& s) { s.UseRelativeHeight = true, s.SizeRelV = Enum(p); }); }
// Sets ZOrder as well, in competition with TextIdentifier.
void BlipIdentifier(const Property& p, Table& t) { OnPrimary(t, [&](auto& s) { s.BlipIndex = s.ZOrder = p.Value; }); }
// Needs ComplexData in place, which is why ReadBody runs handlers only after attaching it.
void ShapeName(const Property& p, Table& t) { OnPrimary(t, [&](auto& s) { s.Name = p.StringData(); }); }

// Identifiers must be unique here, because Lookup returns the first match; the order of the rows
// has no other effect. Two rows carry high bits in the identifier itself, 0x4104 and 0xC380, and
// the complex rule of each row decides whether the top bit is consulted.
constexpr TdxOfficeDrawingPropertyInfo kRegistry[] = {
    {kDrawingRotation, "TdxDrawingRotation", Family::FixedPoint, Rule::Never, Rotation},
    {kDrawingProtection, "TdxDrawingBooleanProtectionProperties", Family::Boolean, Rule::Never, None},
    {kDrawingTextIdentifier, "TdxDrawingTextIdentifier", Family::Int, Rule::Never, TextIdentifier},
    {kDrawingTextLeft, "TdxDrawingTextLeft", Family::Int, Rule::Never, TextLeft},
    {kDrawingTextTop, "TdxDrawingTextTop", Family::Int, Rule::Never, TextTop},
    {kDrawingTextRight, "TdxDrawingTextRight", Family::Int, Rule::Never, TextRight},
    {kDrawingTextBottom, "TdxDrawingTextBottom", Family::Int, Rule::Never, TextBottom},
    {kDrawingTextBooleans, "TdxDrawingTextBooleanProperties", Family::Boolean, Rule::Never, TextBooleans},
    {kDrawingBlipBooleans, "TdxDrawingBlipBooleanProperties", Family::Boolean, Rule::Never, None},
    {kDrawingFillColor, "TdxDrawingFillColor", Family::Color, Rule::FromIdentifier, FillColor},
    {kDrawingFillStyle, "TdxDrawingFillStyleBooleanProperties", Family::Boolean, Rule::Never, FillStyle},
    {kDrawingLineColor, "TdxDrawingLineColor", Family::Color, Rule::FromIdentifier, LineColor},
    {kDrawingLineWidth, "TdxDrawingLineWidth", Family::Int, Rule::Never, LineWidth},
    {kDrawingLineStyle, "TdxDrawingLineStyleBooleanProperties", Family::Boolean, Rule::Never, LineStyle},
    {0x023F, "TdxDrawingShadowStyleBooleanProperties", Family::Boolean, Rule::Never, None},
    {kDrawingBlackWhiteMode, "TdxDrawingBlackWhiteMode", Family::Int, Rule::Never, None},
    {kDrawingShapeBooleans, "TdxDrawingShapeBooleanProperties", Family::Boolean, Rule::Never, None},
    {0x0384, "TdxDrawingWrapLeftDistance", Family::Int, Rule::Never, WrapLeft},
    {0x0385, "TdxDrawingWrapTopDistance", Family::Int, Rule::Never, WrapTop},
    {0x0386, "TdxDrawingWrapRightDistance", Family::Int, Rule::Never, WrapRight},
    {0x0387, "TdxDrawingWrapBottomDistance", Family::Int, Rule::Never, WrapBottom},
    {kDrawingPosH, "TdxDrawingGroupShapePosH", Family::Int, Rule::FromIdentifier, PosH},
    {kDrawingPosRelH, "TdxDrawingGroupShapePosRelH", Family::Int, Rule::FromIdentifier, PosRelH},
    {kDrawingPosV, "TdxDrawingGroupShapePosV", Family::Int, Rule::FromIdentifier, PosV},
    {kDrawingPosRelV, "TdxDrawingGroupShapePosRelV", Family::Int, Rule::FromIdentifier, PosRelV},
    {kDrawingGroupShapeBooleans, "TdxDrawingGroupShapeBooleanProperties", Family::Boolean, Rule::Never, GroupShape},
    {kDrawingDiagramBooleans, "TdxDiagramBooleanProperties", Family::Int, Rule::FromIdentifier, None},
    {kDrawingPctHoriz, "TdxDrawingGroupShape2PctHoriz", Family::Int, Rule::FromIdentifier, PctHoriz},
    {kDrawingPctVert, "TdxDrawingGroupShape2PctVert", Family::Int, Rule::FromIdentifier, PctVert},
    {kDrawingPctHorizPos, "TdxDrawingGroupShape2PctHorizPos", Family::Int, Rule::FromIdentifier, PctHorizPos},
    {kDrawingPctVertPos, "TdxDrawingGroupShape2PctVertPos", Family::Int, Rule::FromIdentifier, PctVertPos},
    {kDrawingSizeRelH, "TdxDrawingGroupShape2SizeRelH", Family::Int, Rule::FromIdentifier, SizeRelH},
    {kDrawingSizeRelV, "TdxDrawingGroupShape2SizeRelV", Family::Int, Rule::FromIdentifier, SizeRelV},
    {kDrawingBlipIdentifier, "TdxDrawingBlipIdentifier", Family::Int, Rule::Never, BlipIdentifier},
    {kDrawingShapeName, "TdxDrawingShapeName", Family::String, Rule::Always, ShapeName},
};

const TdxOfficeDrawingPropertyInfo* Lookup(uint16_t identifier) {
  for (const TdxOfficeDrawingPropertyInfo& info : kRegistry)
    if (info.Identifier == identifier) return &info;
  return nullptr;
}

bool IsComplex(const TdxOfficeDrawingPropertyInfo* info, uint16_t identifier) {
  // An unregistered identifier is judged by its top bit, so that the bytes it claims are still
  // consumed and the complex data of later entries stays aligned.
  if (!info || info->Complex == Rule::FromIdentifier) return identifier & 0x8000;
  return info->Complex == Rule::Always;
}

// The 16.16 fixed-point bits of a value: the fraction in the low word.
int32_t FixedPointBits(double value) {
  // Floor rather than truncation keeps the fraction non-negative. For -1.5 the integer is -2 and
  // the fraction 0x8000, giving 0xFFFE8000, which FixedPointValue turns back into -1.5.
  const double integer = std::floor(value);
  const auto fraction = uint32_t((value - integer) * 65536.0) & 0xFFFF;
  // Only the low 16 bits of the integer part survive, so the range is -32768 to just under 32768.
  // The shift is unsigned because the integer may be negative.
  return int32_t(uint32_t(int32_t(integer)) << 16 | fraction);
}

}  // namespace

const TdxOfficeDrawingPropertyInfo* FindOfficeDrawingProperty(uint16_t identifier) {
  if (const TdxOfficeDrawingPropertyInfo* info = Lookup(identifier)) return info;
  // Lets 0x0104 find the row registered as 0x4104. The property itself keeps the identifier as it
  // was read.
  return Lookup(identifier | 0x4000);
}

bool TdxOfficeDrawingProperty::IsIntegerFamily() const {
  // Tells whether the value of a complex entry is a byte count. Unregistered identifiers count as
  // integers, so their data is read too.
  return !Info || Info->Family == Family::Int || Info->Family == Family::Boolean || Info->Family == Family::String;
}

double TdxOfficeDrawingProperty::FixedPointValue() const {
  const uint32_t bits = uint32_t(Value);
  // The high word is signed and the low word is an unsigned fraction: 0x002D8000 gives 45.5.
  return double(int16_t(bits >> 16)) + double(bits & 0xFFFF) / 65536.0;
}

std::u16string TdxOfficeDrawingProperty::StringData() const {
  std::u16string text;
  // Testing i + 1 leaves out an odd last byte and makes empty data give an empty string. The bytes
  // 41 00 42 00 00 00 give "AB".
  for (size_t i = 0; i + 1 < ComplexData.size(); i += 2) {
    const char16_t c = char16_t(ComplexData[i] | ComplexData[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

void TdxOfficeArtPropertiesBase::ReadBody(ByteReader& reader, const TdxOfficeArtRecordHeader& header) {
  // Taken before any entry is read, while the reader still stands at the start of the body. It
  // throws for a negative length or one beyond the stream.
  const size_t end = OfficeArtRecordEnd(reader, header);
  // The header's count is capped by the 6-byte entries that fit its length: a count of 10 with a
  // length of 30 reads 5.
  const size_t count = std::min<size_t>(size_t(header.InstanceInfo), size_t(header.Length) / 6);
  Properties.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Property p;
    p.Identifier = reader.U16LE();
    p.Info = FindOfficeDrawingProperty(p.Identifier);
    p.Complex = IsComplex(p.Info, p.Identifier);
    p.Value = reader.I32LE();
    Properties.push_back(std::move(p));
  }
  // A second pass is needed because the complex data follows the last entry, in entry order.
  // Handlers run in that order too, so a repeated identifier leaves its last value in the field.
  for (Property& p : Properties) {
    if (p.Complex && p.IsIntegerFamily()) {
      // Here the value is a byte count, and a negative one would turn into a huge size in the cast
      // below.
      if (p.Value < 0) ThrowInvalidOfficeArtContent();
      // Complex data never reaches past its table.
      p.ComplexData = reader.Bytes(std::min<size_t>(size_t(p.Value), end - std::min(end, reader.Position())));
    }
    // Comes after the data is attached, since ShapeName reads it.
    if (p.Info) p.Info->Execute(p, *this);
  }
  // Skips whatever the entries and their data did not use, so the next record starts in the right
  // place.
  reader.Seek(end);
}

void TdxOfficeArtPropertiesBase::WriteBody(ByteWriter& writer) const {
  for (const Property& p : Properties) {
    writer.U16LE(p.Identifier);
    // A complex entry writes the size of its data instead of Value, so the length always agrees
    // with the bytes appended below.
    writer.U32LE(uint32_t(p.Complex ? int32_t(p.ComplexData.size()) : p.Value));
  }
  // The data must follow in entry order, because the reader matches it to entries by order alone.
  for (const Property& p : Properties)
    if (p.Complex) writer.Append(p.ComplexData);
}

int32_t TdxOfficeArtPropertiesBase::GetBodySize() const {
  int32_t size = 0;
  // Has to equal what WriteBody emits, as it becomes the header's length. A plain entry and a name
  // with 8 bytes of data give 6 + 14 = 20.
  for (const Property& p : Properties) size += p.Size();
  return size;
}

// The returned reference holds only until the next entry is added, since the vector may then move
// its elements.
TdxOfficeDrawingProperty& TdxOfficeArtPropertiesBase::AddProperty(uint16_t identifier, int32_t value) {
  Property p;
  p.Identifier = identifier;
  // Looks up the exact identifier, without the 0x4000 fallback used for reading.
  p.Info = Lookup(identifier);
  p.Value = value;
  Properties.push_back(std::move(p));
  return Properties.back();
}

void TdxOfficeArtPropertiesBase::AddStringProperty(uint16_t identifier, const std::u16string& text) {
  Property& p = AddProperty(identifier, 0);
  // Empty text leaves a plain entry with value 0 and no data behind it.
  p.Complex = !text.empty();
  for (char16_t c : text) {
    p.ComplexData.push_back(uint8_t(c));
    p.ComplexData.push_back(uint8_t(c >> 8));
  }
  // Counts bytes, not characters: two letters and a terminator give 6.
  p.Value = int32_t(p.ComplexData.size());
}

void TdxOfficeArtProperties::CreateProperties() {
  // Makes a repeated call rebuild the list instead of appending to it. It also drops entries that
  // were read.
  Properties.clear();
  auto emu = [](int32_t modelUnits) { return int32_t(UnitConverter::ModelUnitsToEmu(modelUnits)); };
  // The angle is cut to whole degrees: 45.7 goes out as 45, which is 0x002D0000.
  if (Shape && Shape->UseRotation())
    AddProperty(kDrawingRotation, FixedPointBits(std::trunc(UnitConverter::ModelUnitsToDegree(Shape->Rotation))));
  AddProperty(kDrawingProtection, 0x00E10080);
  // An index of 0 means no picture, and then the identifier, the blip flags and the name are all
  // left out.
  if (BlipIndex != 0) AddProperty(kDrawingBlipIdentifier, BlipIndex);
  // The reverse of TextIdentifier: index 3 becomes 0x00030000.
  if (TextIndex != 0) AddProperty(kDrawingTextIdentifier, int32_t(uint32_t(TextIndex) << 16));
  if (TextBoxProperties) {
    // The type needs its namespace here, because the member of the same name hides it.
    const richedit::TextBoxProperties& t = *TextBoxProperties;
    // A margin that is not in use gets no entry, so reading the table back leaves its Use flag
    // false.
    if (t.UseLeftMargin()) AddProperty(kDrawingTextLeft, emu(t.LeftMargin));
    if (t.UseTopMargin()) AddProperty(kDrawingTextTop, emu(t.TopMargin));
    if (t.UseRightMargin()) AddProperty(kDrawingTextRight, emu(t.RightMargin));
    if (t.UseBottomMargin()) AddProperty(kDrawingTextBottom, emu(t.BottomMargin));
  }
  // An empty colour gets no entry here; the fill flags below express it by turning the fill off.
  if (Shape && Shape->UseFillColor() && !IsEmptyColor(Shape->FillColor))
    AddProperty(kDrawingFillColor, int32_t(TdxOfficeColorRecord::FromColor(Shape->FillColor).Data()));
  if (BlipIndex != 0) AddProperty(kDrawingBlipBooleans, 0);
  uint32_t text = 0x00080008;
  // By default neither 0x2 nor 0x20000 is set, so fitting is left unstated. A stated setting gives
  // 0x000A000A for on and 0x000A0008 for off.
  if (TextBoxProperties && TextBoxProperties->UseResizeShapeToFitText())
    text = (text & ~0x2u) | (TextBoxProperties->ResizeShapeToFitText ? 0x2u : 0) | 0x20000u;
  AddProperty(kDrawingTextBooleans, int32_t(text));
  uint32_t fill = 0x00100010;
  // With a stated colour the result is 0x00100010 for a real one and 0x00100000, fill explicitly
  // off, for an empty one. Without one, the fill is on.
  if (Shape && Shape->UseFillColor()) fill = (IsEmptyColor(Shape->FillColor) ? 0 : 0x10u) | 0x100000u;
  AddProperty(kDrawingFillStyle, int32_t(fill));
  if (Shape) {
    if (Shape->UseOutlineColor())
      AddProperty(kDrawingLineColor, int32_t(TdxOfficeColorRecord::FromColor(Shape->OutlineColor).Data()));
    if (Shape->UseOutlineWidth()) AddProperty(kDrawingLineWidth, emu(Shape->OutlineWidth));
  }
  uint32_t line = 0x00080000;
  // The line is stated as off unless both the outline colour and width are set and the colour is
  // not empty; then the value is 0x00080008.
  if (Shape && Shape->UseOutlineColor() && Shape->UseOutlineWidth())
    line = (IsEmptyColor(Shape->OutlineColor) ? 0 : 0x8u) | 0x80000u;
  AddProperty(kDrawingLineStyle, int32_t(line));
  AddProperty(kDrawingShapeBooleans, 0x00090001);
  if (BlipIndex != 0) {
    std::u16string name = Name;
    // A picture without a name gets one from its index, such as "Picture 3".
    if (name.empty()) {
      const std::string text = "Picture " + std::to_string(BlipIndex);
      name.assign(text.begin(), text.end());
    }
    // The terminator is part of the stored data and its length. StringData stops at it, so it does
    // not come back in Name.
    AddStringProperty(kDrawingShapeName, name + u'\0');
  }
  uint32_t group = 0x00220000;
  if (FloatingObjectProperties) {
    // Mask 0x00200000 is already in the default, so being behind the text or not is always stated.
    // The cell layout value is copied in any case, but its mask bit is added only when the model
    // states it.
    const richedit::FloatingObjectProperties& f = *FloatingObjectProperties;
    group = (group & ~0x20u) | (f.IsBehindDoc ? 0x20u : 0);
    group = (group & ~0x8000u) | (f.LayoutInTableCell ? 0x8000u : 0);
    if (f.UseLayoutInTableCell()) group |= 0x80000000u;
  }
  AddProperty(kDrawingGroupShapeBooleans, int32_t(group));
}

void TdxOfficeArtTertiaryProperties::CreateProperties() {
  Properties.clear();
  // Both halves are written together, matching the single flag that either one sets on reading.
  if (UsePosH) {
    AddProperty(kDrawingPosH, PosH & 0x7F);
    AddProperty(kDrawingPosRelH, PosRelH & 0x7F);
  }
  if (UsePosV) {
    AddProperty(kDrawingPosV, PosV & 0x7F);
    AddProperty(kDrawingPosRelV, PosRelV & 0x7F);
  }
  if (UseRelativeWidth) AddProperty(kDrawingPctHoriz, PctHoriz);
  if (UseRelativeHeight) AddProperty(kDrawingPctVert, PctVert);
  if (UseRelativeWidth) AddProperty(kDrawingSizeRelH, SizeRelH & 0x7F);
  if (UseRelativeHeight) AddProperty(kDrawingSizeRelV, SizeRelV & 0x7F);
  // One position brings the other along. The one that is 0 goes out as the invalid marker, so 500
  // and 0 are written as 500 and -10001, and the Valid methods tell them apart after reading.
  if (PctHorizPos != 0 || PctVertPos != 0) {
    AddProperty(kDrawingPctHorizPos, PctHorizPos != 0 ? PctHorizPos : kInvalidPercentPosition);
    AddProperty(kDrawingPctVertPos, PctVertPos != 0 ? PctVertPos : kInvalidPercentPosition);
  }
  // These last two entries are unconditional, so after this call the list is not empty and
  // ShouldWrite answers true.
  AddProperty(kDrawingGroupShapeBooleans, 0);
  AddProperty(kDrawingDiagramBooleans, 0x00010000);
}
