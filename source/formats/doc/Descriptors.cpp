/*
 * Converts colours, shadings and borders between their packed DOC bytes and the model's colours
 * and border infos. Reading cuts a fixed-size slice, which throws when bytes are missing, and
 * decodes it into a descriptor; ApplyProperties then copies a border descriptor into a model
 * border. Writing runs the other way, from ConvertFromBorderInfo to Write. The older short forms
 * name colours by an index into a 17-entry table, while the longer ones carry red, green and blue
 * bytes. Special byte patterns mark empty values, and they differ from one structure to the next.
 */
#include "formats/doc/Descriptors.h"

using richedit::BorderLineStyle;
using richedit::Color;

namespace doc {

namespace {
// Alpha sits in the top byte, then red, green and blue. Entry 0 is the empty colour, distinct from
// the opaque black in entry 1. The position is the file's index, so the order must not change.
constexpr Color kIcoColors[kIcoColorCount] = {
    0,          0xFF000000, 0xFF0000FF, 0xFF00FFFF, 0xFF00FF00, 0xFFFF00FF, 0xFFFF0000, 0xFFFFFF00, 0xFFFFFFFF,
    0xFF000080, 0xFF008080, 0xFF008000, 0xFF800080, 0xFF800000, 0xFF808000, 0xFF808080, 0xFFC0C0C0};
}  // namespace

Color IcoToColor(int ico) { return ico >= 0 && ico < kIcoColorCount ? kIcoColors[ico] : 0; }

// Alpha takes part in the comparison, and near colours are not matched. Callers must handle -1
// before packing the result into bits or a byte.
int FindIcoColorIndex(Color color) {
  for (int i = 0; i < kIcoColorCount; ++i)
    if (kIcoColors[i] == color) return i;
  return -1;
}

}  // namespace doc

namespace {

// For example 0x12, 0x34, 0x56 give 0xFF123456. The full alpha keeps black (0xFF000000) apart from
// the empty colour 0.
Color OpaqueColor(uint8_t red, uint8_t green, uint8_t blue) {
  return 0xFF000000u | uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
}

void WriteColorReference(ByteWriter& writer, Color color) {
  writer.U8(uint8_t(color >> 16));
  writer.U8(uint8_t(color >> 8));
  writer.U8(uint8_t(color));
  // The fourth byte marks an empty colour. Opaque black is written as 00 00 00 00, the empty
  // colour 0 as 00 00 00 FF.
  writer.U8(color == 0 || color == 0x00FFFFFFu ? 0xFF : 0x00);
}

}  // namespace

TdxDocColorReference TdxDocColorReference::FromByteArray(std::span<const uint8_t> bytes, size_t start) {
  TdxDocColorReference result;
  const uint8_t* p = doc::Slice(bytes, start, kSize).data();
  // The fourth byte alone decides; with 0xFF there the colour stays empty whatever the first three
  // bytes hold.
  if (p[3] != 0xFF) result.FColor = OpaqueColor(p[0], p[1], p[2]);
  return result;
}

void TdxDocColorReference::GetBytes(ByteWriter& writer) const { WriteColorReference(writer, FColor); }

TdxDocTableBorderColorReference TdxDocTableBorderColorReference::FromByteArray(std::span<const uint8_t> bytes,
                                                                               size_t start) {
  TdxDocTableBorderColorReference result;
  const uint8_t* p = doc::Slice(bytes, start, kSize).data();
  if (!(p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF)) result.FColor = OpaqueColor(p[0], p[1], p[2]);
  return result;
}

void TdxDocTableBorderColorReference::GetBytes(ByteWriter& writer) const { WriteColorReference(writer, FColor); }

TdxDocShadingDescriptor TdxDocShadingDescriptor::FromByteArray(std::span<const uint8_t> bytes, size_t start) {
  TdxDocShadingDescriptor result;
  // One check covers all ten bytes, and the offsets below then count from the start of the
  // descriptor.
  const std::span<const uint8_t> shd = doc::Slice(bytes, start, kSize);
  result.FForeColor = TdxDocColorReference::FromByteArray(shd, 0).FColor;
  result.FBackgroundColor = TdxDocColorReference::FromByteArray(shd, 4).FColor;
  result.FShadingPattern = uint16_t(shd[8] | shd[9] << 8);
  return result;
}

void TdxDocShadingDescriptor::Write(ByteWriter& writer) const {
  WriteColorReference(writer, FForeColor);
  WriteColorReference(writer, FBackgroundColor);
  writer.U16LE(FShadingPattern);
}

TdxDocShadingDescriptor80 TdxDocShadingDescriptor80::FromWord(uint16_t word) {
  TdxDocShadingDescriptor80 result;
  // Bits 0 to 4 hold the fore index, 5 to 9 the background index and 10 to 15 the pattern. 0x04E2
  // gives index 2 (0xFF0000FF), index 7 (0xFFFFFF00) and pattern 1. Five bits reach 31, so indexes
  // 17 to 31 read as the empty colour.
  result.FForeColor = doc::IcoToColor(word & 0x1F);
  result.FBackgroundColor = doc::IcoToColor(word >> 5 & 0x1F);
  result.FShadingPattern = uint16_t(word >> 10);
  return result;
}

TdxDocShadingDescriptor80 TdxDocShadingDescriptor80::FromByteArray(std::span<const uint8_t> bytes, size_t start) {
  const std::span<const uint8_t> word = doc::Slice(bytes, start, kSize);
  return FromWord(uint16_t(word[0] | word[1] << 8));
}

uint16_t TdxDocShadingDescriptor80::ToWord() const {
  const int fore = doc::FindIcoColorIndex(FForeColor), back = doc::FindIcoColorIndex(FBackgroundColor);
  // A colour outside the table falls back to index 0, the empty colour; a raw -1 would set every
  // bit of the word. The cast keeps just the low six bits of the pattern.
  return uint16_t((fore < 0 ? 0 : fore) | (back < 0 ? 0 : back) << 5 | FShadingPattern << 10);
}

TdxBorderDescriptor97 TdxBorderDescriptor97::FromByteArray(std::span<const uint8_t> bytes, size_t start) {
  TdxBorderDescriptor97 result;
  const uint8_t* p = doc::Slice(bytes, start, kSize).data();
  // All 0xFF gives a default descriptor, which ApplyProperties still applies: it sets style None
  // and width 0.
  if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF) return result;
  // All zero means leave the target border as it is, unlike the case above. This test must precede
  // the minimum width, which would otherwise turn the zero width into 2.
  if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) {
    result.FNotUseBorder = true;
    return result;
  }
  // Widths count eighths of a point, so the minimum of 2 is a quarter point, or 5 twips.
  result.FWidth = p[0] < 2 ? 2 : p[0];
  result.FStyle = p[1];
  if (p[2] < doc::kIcoColorCount) result.FBorderColor = doc::IcoToColor(p[2]);
  result.FDistance = p[3] & 0x1F;
  return result;
}

TdxBorderDescriptor97 TdxBorderDescriptor97::FromStream(ByteReader& reader) {
  const std::span<const uint8_t> bytes = reader.View(kSize);
  return FromByteArray(bytes, 0);
}

void TdxBorderDescriptor97::Write(ByteWriter& writer) const {
  // Without style and width there is no border, and the four 0xFF bytes read back as a default
  // descriptor.
  if (FStyle == 0 && FWidth == 0) {
    writer.U32LE(0xFFFFFFFF);
    return;
  }
  const int ico = doc::FindIcoColorIndex(FBorderColor);
  writer.U8(FWidth);
  writer.U8(FStyle);
  // 0xFF lies outside the colour table, so an unmatched colour reads back as empty.
  writer.U8(ico < 0 ? 0xFF : uint8_t(ico));
  writer.U8(uint8_t(FDistance));
}

TdxBorderDescriptor97 TdxBorderDescriptor97::ConvertFromBorderInfo(const richedit::BorderInfo& border) {
  TdxBorderDescriptor97 result;
  result.FBorderColor = border.BorderColor;
  result.FStyle = TdxBorderDescriptor::LineStyleToBorderType(border.Style);
  // Model units go through twips to eighths of a point, with fractions cut off: 15 twips become 6.
  result.FWidth = uint8_t(doc::TwipsToBorderWidth(richedit::UnitConverter::ModelUnitsToTwips(border.Width)));
  return result;
}

void TdxBorderDescriptor97::ApplyProperties(richedit::BorderInfo& border) const {
  if (FNotUseBorder) return;
  border.BorderColor = FBorderColor;
  border.Style = TdxBorderDescriptor::BorderTypeToLineStyle(FStyle);
  border.Width = richedit::UnitConverter::TwipsToModelUnits(doc::BorderWidthToTwips(FWidth));
}

namespace {

// Width, style, offset and the shadow and frame flags of a BRC's last bytes.
void ReadBorderFields(TdxBorderDescriptor& border, std::span<const uint8_t> brc) {
  border.FWidth = brc[4];
  border.FStyle = brc[5];
  // The low five bits are the offset and the next two are flags: 0x64 gives offset 4 with both
  // shadow and frame set.
  border.FOffset = brc[6] & 0x1F;
  border.FShadow = brc[6] & 0x20;
  border.FFrame = brc[6] & 0x40;
}

}  // namespace

TdxBorderDescriptor TdxBorderDescriptor::FromByteArray(std::span<const uint8_t> bytes, size_t start) {
  TdxBorderDescriptor result;
  const std::span<const uint8_t> brc = doc::Slice(bytes, start, kSize);
  // Read before the empty tests so that a colour followed by four 0xFF bytes, the form Write uses
  // for a border without style and width, keeps its colour.
  result.FColorReference = TdxDocColorReference::FromByteArray(brc, 0);
  const bool firstEmpty = brc[0] == 0xFF && brc[1] == 0xFF && brc[2] == 0xFF && brc[3] == 0xFF;
  const bool secondEmpty = brc[4] == 0xFF && brc[5] == 0xFF && brc[6] == 0xFF && brc[7] == 0xFF;
  if (firstEmpty || secondEmpty) return result;
  ReadBorderFields(result, brc);
  return result;
}

TdxBorderDescriptor TdxBorderDescriptor::FromStream(ByteReader& reader) {
  const std::span<const uint8_t> brc = reader.View(kSize);
  TdxBorderDescriptor result;
  // Stricter than FromByteArray: a first half of 0xFF counts as empty only when the second half is
  // zero. Otherwise the width and style are still read, with an empty colour.
  const bool onlyFirstEmpty = brc[0] == 0xFF && brc[1] == 0xFF && brc[2] == 0xFF && brc[3] == 0xFF &&
                              brc[4] == 0 && brc[5] == 0 && brc[6] == 0 && brc[7] == 0;
  if (onlyFirstEmpty) return result;
  result.FColorReference = TdxDocColorReference::FromByteArray(brc, 0);
  ReadBorderFields(result, brc);
  return result;
}

void TdxBorderDescriptor::Write(ByteWriter& writer) const {
  FColorReference.GetBytes(writer);
  if (FStyle == 0 && FWidth == 0) {
    // Fills the second half, so both paths write eight bytes.
    writer.U32LE(0xFFFFFFFF);
    return;
  }
  writer.U8(FWidth);
  writer.U8(FStyle);
  writer.U8(uint8_t((FOffset & 0x1F) | (FShadow ? 0x20 : 0) | (FFrame ? 0x40 : 0)));
  writer.U8(0);
}

TdxBorderDescriptor TdxBorderDescriptor::ConvertFromBorderInfo(const richedit::BorderInfo& border) {
  TdxBorderDescriptor result;
  result.FColorReference.FColor = border.BorderColor;
  result.FFrame = border.Frame;
  result.FOffset = uint8_t(border.Offset);
  result.FShadow = border.Shadow;
  result.FStyle = LineStyleToBorderType(border.Style);
  result.FWidth = uint8_t(doc::TwipsToBorderWidth(richedit::UnitConverter::ModelUnitsToTwips(border.Width)));
  return result;
}

// Overwrites all six properties unconditionally; there is no counterpart to FNotUseBorder in this
// form.
void TdxBorderDescriptor::ApplyProperties(richedit::BorderInfo& border) const {
  border.BorderColor = FColorReference.FColor;
  border.Frame = FFrame;
  border.Offset = FOffset;
  border.Shadow = FShadow;
  border.Style = BorderTypeToLineStyle(FStyle);
  border.Width = richedit::UnitConverter::TwipsToModelUnits(doc::BorderWidthToTwips(FWidth));
}

namespace {
// brcType 3.. 21 and the line styles in the same order.
constexpr BorderLineStyle kTypedStyles[] = {
    BorderLineStyle::Double, BorderLineStyle::Single /* 4 */, BorderLineStyle::Single /* 5 */,
    BorderLineStyle::Dotted, BorderLineStyle::Dashed, BorderLineStyle::DotDash, BorderLineStyle::DotDotDash,
    BorderLineStyle::Triple, BorderLineStyle::ThinThickSmallGap, BorderLineStyle::ThickThinSmallGap,
    BorderLineStyle::ThinThickThinSmallGap, BorderLineStyle::ThinThickMediumGap,
    BorderLineStyle::ThickThinMediumGap, BorderLineStyle::ThinThickThinMediumGap,
    BorderLineStyle::ThinThickLargeGap, BorderLineStyle::ThickThinLargeGap,
    BorderLineStyle::ThinThickThinLargeGap, BorderLineStyle::Wave, BorderLineStyle::DoubleWave};
}  // namespace

BorderLineStyle TdxBorderDescriptor::BorderTypeToLineStyle(uint8_t type) {
  // Drops the top bit before the lookup, so 0x83 is treated as 3 and gives Double.
  type &= 0x7F;
  if (type == 0) return BorderLineStyle::None;
  // The table starts at type 3, hence the shift: type 20 reads entry 17, Wave. Types 1, 2 and
  // those above 21 fall through to Single.
  if (type >= 3 && type <= 21) return kTypedStyles[type - 3];
  return BorderLineStyle::Single;
}

uint8_t TdxBorderDescriptor::LineStyleToBorderType(BorderLineStyle style) {
  // Single also stands at types 4 and 5 in the table; answering 1 first gives it one fixed code.
  if (style == BorderLineStyle::Single) return 1;
  for (uint8_t type = 3; type <= 21; ++type)
    if (type != 4 && type != 5 && kTypedStyles[type - 3] == style) return type;
  // A style without a type is written as 0, which reads back as None.
  return 0;
}
