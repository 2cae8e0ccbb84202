/*
 * Converts table and tab-stop operands between packed little-endian bytes and values, and applies
 * them to the document model. Parsing an operand checks the length before the fields are read and
 * gives an empty optional when bytes are lacking. Cell ranges are stored with an exclusive end but
 * held with an inclusive one, so reading subtracts one and writing adds it back. Widths and tab
 * positions stay in twips inside the operands and become model units only when handed to the
 * model.
 */
#include "formats/doc/Operands.h"

#include "formats/doc/Conversions.h"

#include <algorithm>

using richedit::UnitConverter;

namespace {

// The low byte comes first and the cast restores the sign: FE FF gives -2. It tests no length
// itself, so the bytes must be known to be there.
int16_t I16At(TdxOperandBytes bytes, size_t offset) { return int16_t(bytes[offset] | bytes[offset + 1] << 8); }

// Keeps the low 16 bits, so callers have to bring larger values into range first.
void WriteI16(ByteWriter& writer, int32_t value) { writer.U16LE(uint16_t(int16_t(value))); }

// The ceiling for widths in model units and for tab positions on writing. It is below 32767, so a
// capped value fits a signed 16-bit field.
constexpr int32_t kMaxTwips = 31680;

}  // namespace

std::optional<TdxWidthUnitOperand> TdxWidthUnitOperand::FromByteArray(TdxOperandBytes bytes, size_t start) {
  // The start is compared first because the subtraction is unsigned: a start of 6 in 5 bytes would
  // wrap to a huge remainder.
  if (start > bytes.size() || bytes.size() - start < kSize) return std::nullopt;
  TdxWidthUnitOperand result;
  result.FType = doc::WidthUnitTypeFromCode(bytes[start]);
  result.FValue = I16At(bytes, start + 1);
  return result;
}

TdxWidthUnitOperand TdxWidthUnitOperand::ConvertFromWidthUnitInfo(const richedit::WidthUnit& width) {
  TdxWidthUnitOperand result;
  // Only model units are converted to twips and capped. A nil width is stored as 0, and the
  // remaining types keep their number in its own unit.
  result.FType = width.Type;
  if (width.Type == richedit::WidthUnitType::Nil)
    result.FValue = 0;
  else if (width.Type == richedit::WidthUnitType::ModelUnits)
    result.FValue = int16_t(std::min(UnitConverter::ModelUnitsToTwips(width.Value), kMaxTwips));
  else
    result.FValue = int16_t(width.Value);
  return result;
}

void TdxWidthUnitOperand::GetBytes(ByteWriter& writer) const {
  writer.U8(doc::WidthUnitTypeToCode(FType));
  // An automatic width is written with the number 0 whatever FValue holds.
  WriteI16(writer, FType == richedit::WidthUnitType::Auto ? 0 : FValue);
}

richedit::WidthUnit TdxWidthUnitOperand::ToWidthUnit() const {
  // Only a model-unit width holds twips; the number of any other type must pass through
  // unconverted.
  const int32_t value = FType == richedit::WidthUnitType::ModelUnits ? UnitConverter::TwipsToModelUnits(FValue) : FValue;
  return {FType, value};
}

std::optional<TdxTableCellWidthOperand> TdxTableCellWidthOperand::FromByteArray(TdxOperandBytes bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TdxTableCellWidthOperand result;
  result.FStartIndex = bytes[0];
  // Stored bytes 2 and 5 mean cells 2 to 4. A stored 0 wraps to 255, and GetBytes wraps it back to
  // 0.
  result.FEndIndex = uint8_t(bytes[1] - 1);
  // The dereference depends on the check above: kSize has to cover the two index bytes and a whole
  // width operand.
  result.FWidthUnit = *TdxWidthUnitOperand::FromByteArray(bytes, 2);
  // A cell width cannot be negative, so it is raised to 0 here; the shared width operand itself
  // keeps the sign.
  if (result.FWidthUnit.FValue < 0) result.FWidthUnit.FValue = 0;
  return result;
}

void TdxTableCellWidthOperand::GetBytes(ByteWriter& writer) const {
  writer.U8(FStartIndex);
  writer.U8(uint8_t(FEndIndex + 1));
  FWidthUnit.GetBytes(writer);
}

std::optional<TdxColumnWidthOperand> TdxColumnWidthOperand::FromByteArray(TdxOperandBytes bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TdxColumnWidthOperand result;
  result.FStartIndex = bytes[0];
  // The same exclusive end as in the cell width operand.
  result.FEndIndex = uint8_t(bytes[1] - 1);
  // A bare number of twips with no type byte, kept with its sign.
  result.FWidthInTwips = I16At(bytes, 2);
  return result;
}

void TdxColumnWidthOperand::GetBytes(ByteWriter& writer) const {
  writer.U8(FStartIndex);
  writer.U8(uint8_t(FEndIndex + 1));
  WriteI16(writer, FWidthInTwips);
}

std::optional<TdxInsertOperand> TdxInsertOperand::FromByteArray(TdxOperandBytes bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TdxInsertOperand result;
  result.FStartIndex = bytes[0];
  // This byte is a count and not an end index, so it is neither lowered on reading nor raised on
  // writing.
  result.FCount = bytes[1];
  result.FWidthInTwips = I16At(bytes, 2);
  return result;
}

void TdxInsertOperand::GetBytes(ByteWriter& writer) const {
  writer.U8(FStartIndex);
  writer.U8(FCount);
  WriteI16(writer, FWidthInTwips);
}

namespace {
void SetTableBorder(richedit::TableProperties& properties, size_t side, const richedit::BorderInfo& border) {
  // The numbering is the order in which both border operands store their six borders, so it must
  // change together with them. Callers pass 0 to 5, and 5 falls to the default.
  switch (side) {
    case 0: properties.SetTopBorder(border); break;
    case 1: properties.SetLeftBorder(border); break;
    case 2: properties.SetBottomBorder(border); break;
    case 3: properties.SetRightBorder(border); break;
    case 4: properties.SetInsideHorizontalBorder(border); break;
    default: properties.SetInsideVerticalBorder(border); break;
  }
}
}  // namespace

std::optional<TdxTableBordersOperand80> TdxTableBordersOperand80::FromByteArray(TdxOperandBytes bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TdxTableBordersOperand80 result;
  // Each border takes four bytes, so the third one, the bottom, starts at offset 8.
  for (size_t i = 0; i < 6; ++i) result.FBorders[i] = TdxBorderDescriptor97::FromByteArray(bytes, 4 * i);
  return result;
}

void TdxTableBordersOperand80::Write(ByteWriter& writer) const {
  for (const auto& border : FBorders) border.Write(writer);
}

void TdxTableBordersOperand80::ApplyProperties(richedit::TableProperties& properties) const {
  for (size_t i = 0; i < 6; ++i) {
    // A border marked as not used leaves the property untouched, which differs from setting an
    // empty border.
    if (FBorders[i].FNotUseBorder) continue;
    richedit::BorderInfo border;
    FBorders[i].ApplyProperties(border);
    SetTableBorder(properties, i, border);
  }
}

std::optional<TdxTableBordersOperand> TdxTableBordersOperand::FromByteArray(TdxOperandBytes bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TdxTableBordersOperand result;
  // The descriptors here take eight bytes each, so the last one starts at offset 40.
  for (size_t i = 0; i < 6; ++i) result.FBorders[i] = TdxBorderDescriptor::FromByteArray(bytes, 8 * i);
  return result;
}

void TdxTableBordersOperand::Write(ByteWriter& writer) const {
  for (const auto& border : FBorders) border.Write(writer);
}

void TdxTableBordersOperand::ApplyProperties(richedit::TableProperties& properties) const {
  // There is no skip mark in this form: all six borders are set, each starting from a fresh
  // BorderInfo.
  for (size_t i = 0; i < 6; ++i) {
    richedit::BorderInfo border;
    FBorders[i].ApplyProperties(border);
    SetTableBorder(properties, i, border);
  }
}

std::optional<TdxTableBordersOverrideOperand> TdxTableBordersOverrideOperand::FromByteArray(TdxOperandBytes bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TdxTableBordersOverrideOperand result;
  result.FStartIndex = bytes[0];
  result.FEndIndex = uint8_t(bytes[1] - 1);
  // A bit mask of kCellSide values. One descriptor serves every side whose bit is set.
  result.FCellBorders = bytes[2];
  result.FBorder = TdxBorderDescriptor::FromByteArray(bytes, 3);
  return result;
}

void TdxTableBordersOverrideOperand::Write(ByteWriter& writer) const {
  writer.U8(FStartIndex);
  writer.U8(uint8_t(FEndIndex + 1));
  writer.U8(FCellBorders);
  FBorder.Write(writer);
}

void TdxTableBordersOverrideOperand::ApplyProperties(richedit::TableCellProperties& cell) const {
  // The value is a copy of the cell's current border, so whatever the descriptor leaves alone is
  // carried over, and the cell changes only through its setter. Sides outside the mask are not
  // touched.
  auto apply = [&](uint8_t side, richedit::BorderInfo value, void (richedit::TableCellProperties::*set)(const richedit::BorderInfo&)) {
    if (!(FCellBorders & side)) return;
    FBorder.ApplyProperties(value);
    (cell.*set)(value);
  };
  apply(kCellSideBottom, cell.BottomBorder, &richedit::TableCellProperties::SetBottomBorder);
  apply(kCellSideLeft, cell.LeftBorder, &richedit::TableCellProperties::SetLeftBorder);
  apply(kCellSideRight, cell.RightBorder, &richedit::TableCellProperties::SetRightBorder);
  apply(kCellSideTop, cell.TopBorder, &richedit::TableCellProperties::SetTopBorder);
}

std::optional<TdxCellSpacingOperand> TdxCellSpacingOperand::FromByteArray(TdxOperandBytes bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TdxCellSpacingOperand result;
  result.FStartIndex = bytes[0];
  result.FEndIndex = uint8_t(bytes[1] - 1);
  result.FCellBorders = bytes[2];
  // Starts after the two index bytes and the side mask, and relies on the size check above as the
  // cell width operand does.
  result.FWidthUnit = *TdxWidthUnitOperand::FromByteArray(bytes, 3);
  // Negative spacing is read as 0.
  if (result.FWidthUnit.FValue < 0) result.FWidthUnit.FValue = 0;
  return result;
}

void TdxCellSpacingOperand::Write(ByteWriter& writer) const {
  writer.U8(FStartIndex);
  writer.U8(uint8_t(FEndIndex + 1));
  writer.U8(FCellBorders);
  FWidthUnit.GetBytes(writer);
}

void TdxCellSpacingOperand::ApplyProperties(richedit::CellMargins& margins) const {
  // Converted once and shared by all selected sides; the other margins keep their values.
  const richedit::WidthUnit width = FWidthUnit.ToWidthUnit();
  if (FCellBorders & kCellSideBottom) margins.Bottom = width;
  if (FCellBorders & kCellSideLeft) margins.Left = width;
  if (FCellBorders & kCellSideRight) margins.Right = width;
  if (FCellBorders & kCellSideTop) margins.Top = width;
}

std::optional<TdxCellRangeVerticalAlignmentOperand> TdxCellRangeVerticalAlignmentOperand::FromByteArray(
    TdxOperandBytes bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TdxCellRangeVerticalAlignmentOperand result;
  result.FStartIndex = bytes[0];
  result.FEndIndex = uint8_t(bytes[1] - 1);
  // The code takes a whole byte here, while a cell descriptor packs the same code into two bits.
  result.FVerticalAlignment = doc::CellVerticalAlignmentFromCode(bytes[2]);
  return result;
}

void TdxCellRangeVerticalAlignmentOperand::Write(ByteWriter& writer) const {
  writer.U8(FStartIndex);
  writer.U8(uint8_t(FEndIndex + 1));
  writer.U8(doc::CellVerticalAlignmentToCode(FVerticalAlignment));
}

std::optional<TdxCellHideMarkOperand> TdxCellHideMarkOperand::FromByteArray(TdxOperandBytes bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TdxCellHideMarkOperand result;
  result.FStartIndex = bytes[0];
  result.FEndIndex = uint8_t(bytes[1] - 1);
  // Only 1 means hidden. Any other byte reads as false and is written back as 0.
  result.FHideCellMark = bytes[2] == 1;
  return result;
}

void TdxCellHideMarkOperand::Write(ByteWriter& writer) const {
  writer.U8(FStartIndex);
  writer.U8(uint8_t(FEndIndex + 1));
  writer.U8(FHideCellMark ? 1 : 0);
}

std::optional<TLP> TLP::FromByteArray(TdxOperandBytes bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  TLP result;
  result.FItl = I16At(bytes, 0);
  // Kept as a whole so that writing returns every flag, though only the lowest bit is acted on in
  // ApplyProperties.
  result.FGrfatl = uint16_t(bytes[2] | bytes[3] << 8);
  return result;
}

void TLP::Write(ByteWriter& writer) const {
  WriteI16(writer, FItl);
  writer.U16LE(FGrfatl);
}

const char16_t* TLP::BuiltInTableStyleName(int itl) {
  // The position in the array is the style index, so the order must not change: 0 is "Normal
  // Table" and 16 is "Table Grid 1".
  static const char16_t* const kNames[40] = {
      u"Normal Table", u"Table Simple 1", u"Table Simple 2", u"Table Simple 3", u"Table Classic 1",
      u"Table Classic 2", u"Table Classic 3", u"Table Classic 4", u"Table Colorful 1", u"Table Colorful 2",
      u"Table Colorful 3", u"Table Columns 1", u"Table Columns 2", u"Table Columns 3", u"Table Columns 4",
      u"Table Columns 5", u"Table Grid 1", u"Table Grid 2", u"Table Grid 3", u"Table Grid 4", u"Table Grid 5",
      u"Table Grid 6", u"Table Grid 7", u"Table Grid 8", u"Table List 1", u"Table List 2", u"Table List 3",
      u"Table List 4", u"Table List 5", u"Table List 6", u"Table List 7", u"Table List 8",
      u"Table 3D effects 1", u"Table 3D effects 2", u"Table 3D effects 3", u"Table Contemporary",
      u"Table Elegant", u"Table Professional", u"Table Subtle 1", u"Table Subtle 2"};
  // Negative indexes and those from 40 up have no built-in name and give null.
  return itl >= 0 && itl < 40 ? kNames[itl] : nullptr;
}

int32_t TLP::GetTableStyle(const richedit::DocumentModel& model) const {
  const char16_t* name = BuiltInTableStyleName(FItl);
  // An index without a name gives -1, which ApplyProperties treats as no style.
  return name ? model.TableStyles.GetStyleIndexByName(name) : -1;
}

void TLP::ApplyProperties(const richedit::DocumentModel& model, richedit::TableProperties& properties) const {
  const int32_t style = GetTableStyle(model);
  // The borders are copied only if the style was found and bit 0 of the flags is set; otherwise
  // the properties stay as they were.
  if (style < 0 || !(FGrfatl & 1)) return;
  // The style holds only an index into the model's cache of table properties. Just the six borders
  // are taken from there.
  const richedit::TableProperties& source = model.TablePropertiesCache[model.TableStyles[style].TablePropertiesIndex];
  properties.SetTopBorder(source.TopBorder);
  properties.SetLeftBorder(source.LeftBorder);
  properties.SetBottomBorder(source.BottomBorder);
  properties.SetRightBorder(source.RightBorder);
  properties.SetInsideHorizontalBorder(source.InsideHorizontalBorder);
  properties.SetInsideVerticalBorder(source.InsideVerticalBorder);
}

TdxTableCellDescriptor TdxTableCellDescriptor::FromByteArray(TdxOperandBytes bytes, size_t start) {
  // Cuts out one descriptor, so the offsets below count from its own start.
  const TdxOperandBytes tc = doc::Slice(bytes, start, kSize);
  TdxTableCellDescriptor result;
  // One word packs eight settings, from the low end: two bits of horizontal merging, three of text
  // direction, two of vertical merging, two of vertical alignment, three of width type, then three
  // single flags. For example, 0x00A0 gives vertical merging code 1 and vertical alignment code 1.
  const uint16_t flags = uint16_t(tc[0] | tc[1] << 8);
  result.FHorizontalMerging = doc::HorizontalMergeFromCode(flags & 3);
  result.FTextDirection = doc::CellTextDirectionFromCode(flags >> 2 & 7);
  result.FVerticalMerging = doc::VerticalMergeFromCode(flags >> 5 & 3);
  result.FVerticalAlignment = doc::CellVerticalAlignmentFromCode(flags >> 7 & 3);
  result.FWidthType = doc::WidthUnitTypeFromCode(flags >> 9 & 7);
  result.FFitText = flags >> 12 & 1;
  result.FNoWrap = flags >> 13 & 1;
  result.FHideCellMark = flags >> 14 & 1;
  // The unit of this number is given by the width type taken from the flags.
  result.FPreferredWidth = I16At(tc, 2);
  // The four borders follow in the order top, left, bottom, right, four bytes each.
  result.FTopBorder = TdxBorderDescriptor97::FromByteArray(tc, 4);
  result.FLeftBorder = TdxBorderDescriptor97::FromByteArray(tc, 8);
  result.FBottomBorder = TdxBorderDescriptor97::FromByteArray(tc, 12);
  result.FRightBorder = TdxBorderDescriptor97::FromByteArray(tc, 16);
  return result;
}

std::optional<TdxTableDefinitionOperand> TdxTableDefinitionOperand::FromByteArray(TdxOperandBytes bytes) {
  if (bytes.empty()) return std::nullopt;
  TdxTableDefinitionOperand result;
  result.FColumnsCount = bytes[0];
  // The cells start after the count byte and one 16-bit position more than there are columns: 1 +
  // 2 * (n + 1), so 9 for three columns.
  const size_t cellsStart = 2 * size_t(result.FColumnsCount) + 3;
  if (bytes.size() < cellsStart) return std::nullopt;
  // The bound is inclusive because n columns have n + 1 edges.
  for (size_t i = 0; i <= result.FColumnsCount; ++i) result.FPositions.push_back(I16At(bytes, 1 + 2 * i));
  // Reads as many whole descriptors as the bytes hold and ignores a partial one at the end. The
  // number of cells can therefore differ from the column count, and code that indexes FCells by
  // column has to check.
  for (size_t offset = cellsStart; offset + TdxTableCellDescriptor::kSize <= bytes.size();
       offset += TdxTableCellDescriptor::kSize)
    result.FCells.push_back(TdxTableCellDescriptor::FromByteArray(bytes, offset));
  return result;
}

TdxTabDescriptor TdxTabDescriptor::FromByte(uint8_t value) {
  static constexpr richedit::TabLeader kLeaders[] = {richedit::TabLeader::None,   richedit::TabLeader::Dots,
                                                     richedit::TabLeader::Hyphens, richedit::TabLeader::Underline,
                                                     richedit::TabLeader::ThickLine, richedit::TabLeader::MiddleDots};
  TdxTabDescriptor result;
  // The low three bits are the alignment and the next three the leader: 0x0B gives alignment 3 and
  // leader 1, which is Dots.
  const uint8_t alignment = value & 7, leader = value >> 3 & 7;
  // Codes 4 to 7 keep the default alignment. The cast needs the enum's values to match the codes
  // that ToByte writes.
  if (alignment <= 3) result.FAlignment = richedit::TabAlignment(alignment);
  // Goes through a table because the leader codes have their own order; codes 6 and 7 keep the
  // default.
  if (leader <= 5) result.FLeader = kLeaders[leader];
  return result;
}

uint8_t TdxTabDescriptor::ToByte() const {
  uint8_t alignment = 0, leader = 0;
  switch (FAlignment) {
    case richedit::TabAlignment::Center: alignment = 1; break;
    case richedit::TabAlignment::Right: alignment = 2; break;
    case richedit::TabAlignment::Decimal: alignment = 3; break;
    default: break;
  }
  switch (FLeader) {
    case richedit::TabLeader::Dots: leader = 1; break;
    case richedit::TabLeader::MiddleDots: leader = 5; break;
    case richedit::TabLeader::Hyphens: leader = 2; break;
    case richedit::TabLeader::Underline: leader = 3; break;
    case richedit::TabLeader::ThickLine: leader = 4; break;
    default: break;
  }
  // Right alignment with an underline leader gives 2 | 3 << 3, which is 26. Alignments and leaders
  // not listed above go out as 0.
  return uint8_t(alignment | leader << 3);
}

std::optional<size_t> TdxTabsOperand::ReadDeletedTabs(TdxOperandBytes bytes) {
  const size_t d = FDeletedTabsCount;
  // One count byte and two bytes for each position: two deleted stops need at least 5 bytes.
  if (bytes.size() < 1 + 2 * d) return std::nullopt;
  for (size_t i = 0; i < d; ++i) FDeletedTabsPositions.push_back(I16At(bytes, 1 + 2 * i));
  // The number of bytes used after the count byte, from which Parse finds the added stops.
  return 2 * d;
}

std::optional<size_t> TdxTabsOperandClose::ReadDeletedTabs(TdxOperandBytes bytes) {
  const size_t d = FDeletedTabsCount;
  if (bytes.size() < 1 + 4 * d) return std::nullopt;
  for (size_t i = 0; i < d; ++i) FDeletedTabsPositions.push_back(I16At(bytes, 1 + 2 * i));
  // The tolerances form a second array after all the positions. With two stops the positions are
  // at 1 and 3 and the tolerances at 5 and 7.
  for (size_t i = 0; i < d; ++i) FTolerances.push_back(I16At(bytes, 1 + 2 * d + 2 * i));
  return 4 * d;
}

std::optional<size_t> TdxTabsOperand::ReadAddedTabs(TdxOperandBytes bytes, size_t offset) {
  // Even with no added stops their count byte must be present. The test also keeps the subtraction
  // below from wrapping.
  if (offset >= bytes.size()) return std::nullopt;
  FAddedTabsCount = bytes[offset];
  const size_t a = FAddedTabsCount;
  // Each added stop takes three bytes, two for the position and one for the descriptor.
  if (bytes.size() - offset - 1 < 3 * a) return std::nullopt;
  for (size_t i = 0; i < a; ++i) FAddedTabsPositions.push_back(I16At(bytes, offset + 1 + 2 * i));
  // The descriptors come after all the positions. With two stops and the count at offset 5,
  // positions start at 6 and 8 and descriptors at 10 and 11.
  for (size_t i = 0; i < a; ++i) FAddedTabs.push_back(TdxTabDescriptor::FromByte(bytes[offset + 1 + 2 * a + i]));
  return 1 + 3 * a;
}

bool TdxTabsOperand::Parse(TdxOperandBytes bytes) {
  if (bytes.empty()) return false;
  FDeletedTabsCount = bytes[0];
  const std::optional<size_t> deleted = ReadDeletedTabs(bytes);
  // The 1 stands for the first count byte: two deleted stops without tolerances use 4 bytes, so
  // the added part starts at 5.
  return deleted && ReadAddedTabs(bytes, 1 + *deleted);
}

std::optional<TdxTabsOperand> TdxTabsOperand::FromByteArray(TdxOperandBytes bytes) {
  TdxTabsOperand result;
  // A failed parse may have filled some of the lists, so the whole result is dropped.
  if (!result.Parse(bytes)) return std::nullopt;
  return result;
}

std::optional<TdxTabsOperandClose> TdxTabsOperandClose::FromByteArray(TdxOperandBytes bytes) {
  TdxTabsOperandClose result;
  if (!result.Parse(bytes)) return std::nullopt;
  return result;
}

void TdxTabsOperand::Write(ByteWriter& writer) const {
  // Added stops first, then as many deleted ones as still fit.
  const size_t a = std::min<size_t>(FAddedTabsPositions.size(), kMaxTabs);
  // The subtraction cannot wrap, as the added count was capped at the same limit.
  const size_t d = std::min<size_t>(FDeletedTabsPositions.size(), kMaxTabs - a);
  // The length of what follows: two count bytes, two bytes for each deleted stop and three for
  // each added one, so 10 for one deleted and two added. Parse expects its input to start after
  // this byte.
  writer.U8(uint8_t(2 * d + 2 + 3 * a));
  writer.U8(uint8_t(d));
  for (size_t i = 0; i < d; ++i) WriteI16(writer, std::min<int32_t>(FDeletedTabsPositions[i], kMaxTwips));
  writer.U8(uint8_t(a));
  for (size_t i = 0; i < a; ++i) WriteI16(writer, std::min<int32_t>(FAddedTabsPositions[i], kMaxTwips));
  // An added stop without a descriptor is written as 0, so the positions alone decide the count.
  for (size_t i = 0; i < a; ++i) writer.U8(i < FAddedTabs.size() ? FAddedTabs[i].ToByte() : 0);
}

void TdxTabsOperand::ConvertFromFormattingTabInfo(const richedit::TabFormattingInfo& tabs) {
  FDeletedTabsPositions.clear();
  FAddedTabsPositions.clear();
  FAddedTabs.clear();
  for (const richedit::TabInfo& tab : tabs.Items) {
    // Clamped before the cast to 16 bits, so a far position stays at the limit instead of changing
    // sign. Write lowers it further to kMaxTwips.
    const int32_t twips = std::clamp(UnitConverter::ModelUnitsToTwips(tab.Position), -32768, 32767);
    if (tab.Deleted) {
      FDeletedTabsPositions.push_back(int16_t(twips));
    } else {
      FAddedTabsPositions.push_back(int16_t(twips));
      // Pushed together with the position, because both lists are matched by index.
      FAddedTabs.push_back({tab.Alignment, tab.Leader});
    }
  }
  // The count fields are single bytes and stop at 255. Write takes its counts from the lists
  // instead.
  FDeletedTabsCount = uint8_t(std::min<size_t>(FDeletedTabsPositions.size(), 255));
  FAddedTabsCount = uint8_t(std::min<size_t>(FAddedTabsPositions.size(), 255));
}

void TdxTabsOperand::AddTabs(richedit::TabFormattingInfo& tabs) const {
  // Deleted stops are passed on as entries marked Deleted, ahead of the added ones, and
  // TabFormattingInfo receives both.
  for (int16_t position : FDeletedTabsPositions) {
    richedit::TabInfo tab;
    tab.Position = UnitConverter::TwipsToModelUnits(position);
    tab.Deleted = true;
    tabs.Add(tab);
  }
  for (size_t i = 0; i < FAddedTabsPositions.size(); ++i) {
    richedit::TabInfo tab;
    tab.Position = UnitConverter::TwipsToModelUnits(FAddedTabsPositions[i]);
    // Needs a descriptor for every position, which both ReadAddedTabs and
    // ConvertFromFormattingTabInfo provide.
    tab.Alignment = FAddedTabs[i].FAlignment;
    tab.Leader = FAddedTabs[i].FLeader;
    tabs.Add(tab);
  }
}
