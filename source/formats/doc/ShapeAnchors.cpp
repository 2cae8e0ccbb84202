/*
 * Converts two tables between a binary document stream and memory: shape addresses keyed by
 * character position, and text-box break descriptors. Both are read as n + 1 positions followed by
 * n fixed-size records, so n comes from the byte size alone. When building a table, call AddEntry
 * in position order, then Finish for the closing position, then Write. Small helper functions map
 * the packed flag codes to enum values and back.
 */
#include "formats/doc/ShapeAnchors.h"

using namespace richedit;

namespace {

// Takes a two-bit code; 0 and 3 both become Margin, so a 3 that is read is written back as 0 by
// HorizontalCode.
ShapeHorizontalPositionType HorizontalRelation(uint32_t code) {
  if (code == 1) return ShapeHorizontalPositionType::Page;
  if (code == 2) return ShapeHorizontalPositionType::Column;
  return ShapeHorizontalPositionType::Margin;
}

ShapeVerticalPositionType VerticalRelation(uint32_t code) {
  if (code == 1) return ShapeVerticalPositionType::Page;
  if (code == 2) return ShapeVerticalPositionType::Paragraph;
  return ShapeVerticalPositionType::Margin;
}

uint32_t HorizontalCode(ShapeHorizontalPositionType type) {
  if (type == ShapeHorizontalPositionType::Page) return 1;
  if (type == ShapeHorizontalPositionType::Column) return 2;
  return 0;
}

uint32_t VerticalCode(ShapeVerticalPositionType type) {
  if (type == ShapeVerticalPositionType::Page) return 1;
  if (type == ShapeVerticalPositionType::Paragraph) return 2;
  return 0;
}

using Wrap = FloatingObjectTextWrapType;

// Takes the raw byte, not the enum, because kNoWrap (255) is stored in the same field as the enum
// values. Only kNoWrap yields code 3.
uint32_t WrapCode(uint8_t type) {
  switch (type) {
    case uint8_t(Wrap::TopAndBottom): return 1;
    case uint8_t(Wrap::Square): return 2;
    case TdxFileShapeAddress::kNoWrap: return 3;
    case uint8_t(Wrap::Tight): return 4;
    case uint8_t(Wrap::Through): return 5;
    default: return 0;
  }
}

}  // namespace

TdxFileShapeAddress TdxFileShapeAddress::FromStream(ByteReader& reader) {
  TdxFileShapeAddress a;
  a.ShapeIdentifier = reader.I32LE();
  a.Left = reader.I32LE();
  a.Top = reader.I32LE();
  a.Right = reader.I32LE();
  a.Bottom = reader.I32LE();
  // Bits 1-2 hold the horizontal relation, 3-4 the vertical one, 5-8 the wrap code, 9-12 the wrap
  // side, 14 behind-document and 15 locked. For example, 0x0044 gives horizontal code 2 (Column),
  // vertical code 0 (Margin) and wrap code 2 (Square).
  const uint32_t flags = reader.U16LE();
  a.HorisontalPositionType = HorizontalRelation(flags >> 1 & 3);
  a.VericalPositionType = VerticalRelation(flags >> 3 & 3);
  switch (flags >> 5 & 0xF) {
    case 1: a.TextWrapType = uint8_t(Wrap::TopAndBottom); break;
    case 2: a.TextWrapType = uint8_t(Wrap::Square); break;
    case 3:
      // Bit 14 is looked at for this wrap code alone; UseIsBehindDoc records that IsBehindDoc was
      // really read.
      a.TextWrapType = uint8_t(Wrap::None);
      a.UseIsBehindDoc = true;
      a.IsBehindDoc = flags & 0x4000;
      break;
    case 4: a.TextWrapType = uint8_t(Wrap::Tight); break;
    case 5: a.TextWrapType = uint8_t(Wrap::Through); break;
    default: a.TextWrapType = uint8_t(Wrap::None); break;
  }
  const uint32_t side = flags >> 9 & 0xF;
  // The field is four bits wide but only 0 to 3 are cast to the enum; larger values fall back to
  // Both.
  a.TextWrapSide = side <= 3 ? FloatingObjectTextWrapSide(side) : FloatingObjectTextWrapSide::Both;
  a.Locked = flags & 0x8000;
  a.FTextBoxesCount = reader.I32LE();
  return a;
}

void TdxFileShapeAddress::Write(ByteWriter& writer) const {
  // Field order and widths must mirror FromStream: five 32-bit values, 16 flag bits and a 32-bit
  // count, 26 bytes in all.
  for (int32_t v : {ShapeIdentifier, Left, Top, Right, Bottom}) writer.U32LE(uint32_t(v));
  const uint32_t side = uint32_t(TextWrapSide) <= 3 ? uint32_t(TextWrapSide) : 0;
  uint32_t flags = HorizontalCode(HorisontalPositionType) << 1 | VerticalCode(VericalPositionType) << 3 |
                   WrapCode(TextWrapType) << 5 | side << 9;
  if (TextWrapType == kNoWrap && IsBehindDoc) flags |= 0x4000;
  if (Locked) flags |= 0x8000;
  writer.U16LE(uint16_t(flags));
  writer.U32LE(uint32_t(FTextBoxesCount));
}

std::unique_ptr<TdxFileShapeAddressTable> TdxFileShapeAddressTable::FromStream(ByteReader& reader, int64_t offset,
                                                                               int64_t size) {
  auto table = std::make_unique<TdxFileShapeAddressTable>();
  if (size <= 0) return table;
  if (offset < 0 || uint64_t(offset) > reader.Size()) throw EEndOfData();
  reader.Seek(size_t(offset));
  // Each entry takes 4 bytes of position and 26 of address, plus 4 for the closing position. A
  // size of 64 gives n = 2: three positions (12 bytes) and two addresses (52).
  const int64_t n = (size - 4) / 30;
  if (n < 0) return table;
  // The CPs and addresses must all lie in the stream before anything is kept.
  if (uint64_t(n) * 30 + 4 > reader.Remaining()) throw EEndOfData();
  for (int64_t i = 0; i <= n; ++i) table->FCharacterPositions.push_back(reader.I32LE());
  for (int64_t i = 0; i < n; ++i) table->FShapeAddresses.push_back(TdxFileShapeAddress::FromStream(reader));
  // A second address at the same CP loses.
  for (size_t i = 0; i < table->FShapeAddresses.size(); ++i)
    table->FTranslationTable.emplace(table->FCharacterPositions[i], i);
  return table;
}

void TdxFileShapeAddressTable::AddEntry(int32_t cp, TdxFileShapeAddress address) {
  // The lookup map is left alone here; FromStream is what fills it for Find.
  FCharacterPositions.push_back(cp);
  FShapeAddresses.push_back(address);
}

void TdxFileShapeAddressTable::Write(ByteWriter& writer) const {
  if (FCharacterPositions.empty()) return;
  for (int32_t cp : FCharacterPositions) writer.U32LE(uint32_t(cp));
  // The last position closes the table and has no address, so at most one address fewer than the
  // positions is written.
  for (size_t i = 0; i + 1 < FCharacterPositions.size() && i < FShapeAddresses.size(); ++i) FShapeAddresses[i].Write(writer);
}

const TdxFileShapeAddress* TdxFileShapeAddressTable::Find(int32_t cp) const {
  auto it = FTranslationTable.find(cp);
  // The pointer refers into the table's own vector, so it lasts only while the table lives and
  // gains no entries.
  return it == FTranslationTable.end() ? nullptr : &FShapeAddresses[it->second];
}

std::unique_ptr<TdxBreakDescriptorTable> TdxBreakDescriptorTable::FromStream(ByteReader& reader, int64_t offset,
                                                                             int64_t size) {
  auto table = std::make_unique<TdxBreakDescriptorTable>();
  // Both values are non-negative by the time they are added, so the unsigned sum cannot wrap.
  if (size <= 0 || offset < 0 || uint64_t(offset) + uint64_t(size) > reader.Size()) return table;
  reader.Seek(size_t(offset));
  // Here a record is 6 bytes: a size of 24 gives n = 2, with three positions and two descriptors.
  const int64_t n = (size - 4) / 10;
  if (n < 0) return table;
  for (int64_t i = 0; i <= n; ++i) table->CharacterPositions.push_back(reader.I32LE());
  for (int64_t i = 0; i < n; ++i) {
    table->BreakDescriptors.push_back({reader.I16LE()});
    reader.Skip(4);
  }
  return table;
}

void TdxBreakDescriptorTable::AddEntry(int32_t cp) {
  CharacterPositions.push_back(cp);
  // Indexes run 0, 1, 2 in the order of the calls.
  BreakDescriptors.push_back({FCurrentIndex++});
}

void TdxBreakDescriptorTable::Finish(int32_t cp) {
  CharacterPositions.push_back(cp);
  // The closing descriptor carries index -1, written as 0xFFFF.
  BreakDescriptors.push_back({-1});
}

void TdxBreakDescriptorTable::Write(ByteWriter& writer) const {
  for (int32_t cp : CharacterPositions) writer.U32LE(uint32_t(cp));
  for (const TdxBreakDescriptor& d : BreakDescriptors) {
    writer.U16LE(uint16_t(d.Index));
    // Fills the four bytes that FromStream skips after the index.
    writer.U32LE(0);
  }
}
