/*
 * Parses a Word style sheet into one description per slot and writes it back. The sheet reads its
 * header, then cuts out each length-prefixed description, and the kind stored inside picks the
 * class that knows which formatting blocks follow the name. Slot positions are the style numbers,
 * so empty slots are kept in both directions. A formatting block that overruns its description is
 * read as empty, while an unknown kind or a sheet reaching past the stream raises an error.
 */
#include "formats/doc/StyleSheet.h"

#include "formats/containers/codepage/Encoding.h"
#include "formats/doc/DocErrors.h"
#include "formats/doc/StringTables.h"

#include <algorithm>

namespace {

// The 91 latent-style entries written after the header, as (value, count).
constexpr std::pair<uint32_t, int> kLatentStyles[] = {
    {0x0008, 1}, {0x0098, 1}, {0x009E, 8}, {0x0636, 9}, {0x0276, 9},  {0x0098, 34}, {0x0008, 1},
    {0x0636, 2}, {0x0016, 1}, {0x0636, 8}, {0x00B8, 1}, {0x0636, 12}, {0x0168, 1},  {0x0148, 1},
    {0x0636, 2}};
// Nine 2-byte fields, two more 2-byte words and 91 entries of 4 bytes: 18 + 4 + 364 = 386. It must
// change along with kLatentStyles.
constexpr uint16_t kWrittenHeaderSize = 386;

void AlignReader(ByteReader& reader, size_t start) {
  // Blocks begin at an even distance from the start of the description. A last block may lack its
  // pad byte, hence the end check.
  if ((reader.Position() - start) % 2 && !reader.AtEnd()) reader.Skip(1);
}

void AlignWriter(ByteWriter& writer, size_t start) {
  // Here start is the length word, two bytes ahead of the reader's start, which leaves the parity
  // the same.
  if ((writer.Size() - start) % 2) writer.U8(0);
}

// The reader holds one STD: a UPX that runs past its end is damaged and is
// read as empty, as are the UPXs after it.
std::vector<uint8_t> SkipToEnd(ByteReader& reader) {
  // Standing at the end makes the length check of each later block fail, so those come back empty
  // as well.
  reader.Seek(reader.Size());
  return {};
}

std::vector<uint8_t> ReadUpx(ByteReader& reader) {
  if (!reader.Has(2)) return SkipToEnd(reader);
  const uint16_t length = reader.U16LE();
  if (!reader.Has(length)) return SkipToEnd(reader);
  return reader.Bytes(length);
}

void WriteUpx(ByteWriter& writer, const std::vector<uint8_t>& upx) {
  writer.U16LE(uint16_t(upx.size()));
  writer.Append(upx);
}

void WriteParagraphUpx(ByteWriter& writer, const std::vector<uint8_t>& upx, int32_t styleIndex) {
  // The stored length includes the style index: a 10-byte payload is written as 12.
  writer.U16LE(uint16_t(upx.size() + 2));
  writer.U16LE(uint16_t(styleIndex));
  writer.Append(upx);
}

std::unique_ptr<TdxStyleDescriptionBase> CreateDescription(int kind) {
  switch (kind) {
    case 0: return std::make_unique<TdxParagraphStyleDescription>();
    case 1: return std::make_unique<TdxCharacterStyleDescription>();
    case 2: return std::make_unique<TdxTableStyleDescription>();
    case 3: return std::make_unique<TdxListStyleDescription>();
    default: ThrowInvalidDocFile();
  }
}

}  // namespace

// --- STSHI --------------------------------------------------------------------------

TdxStyleSheetInformation TdxStyleSheetInformation::FromStream(ByteReader& reader, size_t offset) {
  reader.Seek(offset);
  TdxStyleSheetInformation info;
  // These nine words are only the first 18 bytes of the header; the caller seeks past the rest by
  // the stored header size.
  info.FStylesCount = reader.U16LE();
  info.FBaseStyleDescriptionSize = reader.U16LE();
  info.FFlags = reader.U16LE();
  info.FMaxStyleIdentifier = reader.U16LE();
  info.FFixedIndexStylesCount = reader.U16LE();
  info.FBuiltInStyleNameVersion = reader.U16LE();
  info.FDefaultASCIIFont = reader.U16LE();
  info.FDefaultEastAsianFont = reader.U16LE();
  info.FDefaultOthersFont = reader.U16LE();
  return info;
}

TdxStyleSheetInformation TdxStyleSheetInformation::CreateDefault() {
  TdxStyleSheetInformation info;
  info.FFixedIndexStylesCount = 15;
  return info;
}

void TdxStyleSheetInformation::Write(ByteWriter& writer) const {
  for (uint16_t value : {FStylesCount, FBaseStyleDescriptionSize, FFlags, FMaxStyleIdentifier, FFixedIndexStylesCount,
                         FBuiltInStyleNameVersion, FDefaultASCIIFont, FDefaultEastAsianFont, FDefaultOthersFont})
    writer.U16LE(value);
  writer.U16LE(0);  // ftcBi
  // Matches the four bytes each entry takes in the loop below.
  writer.U16LE(4);  // cbLSD
  for (const auto& [value, count] : kLatentStyles)
    for (int i = 0; i < count; ++i) writer.U32LE(value);
}

// --- STD ----------------------------------------------------------------------------

void TdxStyleDescriptionBase::Read(ByteReader& reader, int16_t baseSize, bool isExtended) {
  const size_t start = reader.Position();
  FBaseSize = baseSize;
  FStyleIdentifier = reader.U16LE() & 0xFFF;
  const uint16_t kindAndBase = reader.U16LE();
  // The low four bits hold the kind, which the sheet has already used to choose the class. For
  // example 0x0021 means base 2, and 0xFFF1 gives 0xFFF, which is kNoStyle.
  FBaseStyleIndex = int16_t(kindAndBase >> 4);
  FNextStyleIndex = int16_t(reader.U16LE() >> 4 & 0xFFF);
  reader.Skip(2);
  const uint16_t grfstd = reader.U16LE();
  FHidden = grfstd >> 1 & 1;
  FQFormat = grfstd >> 12 & 1;
  // For character styles these fields keep their defaults, and the seek below passes over the
  // bytes.
  if (isExtended && FStyleType != TdxStyleType::Character) {
    FLinkedStyleIndex = int16_t(reader.U16LE() & 0xFFF);
    reader.Skip(4);
    FPriority = reader.U16LE() >> 4 & 0xFFF;
  }
  // The name is found from the base size, not from how much was read above, so longer or shorter
  // fixed parts both work. The cast through uint16_t avoids sign extension.
  reader.Seek(start + size_t(uint16_t(baseSize)));
  const uint8_t count = reader.U8();
  // In the two-byte form this is the high byte of the count and is zero. A nonzero byte is already
  // the first character of a one-byte name, so the reader steps back: 06 4E is a 6-character name
  // starting with N, while 06 00 introduces 6 two-byte characters.
  if (reader.U8() != 0) {
    reader.Seek(reader.Position() - 1);
    const std::span<const uint8_t> bytes = reader.View(count);
    FStyleName = RemoveControlCharacters(TdxEncoding::ASCII()->GetString(bytes.data(), bytes.size()));
    reader.Skip(1);
  } else {
    std::u16string name(count, u'\0');
    for (char16_t& c : name) c = reader.U16LE();
    FStyleName = RemoveControlCharacters(name);
    reader.Skip(2);
  }
  // Both name forms can end at an odd distance or an even one, and the first formatting block
  // starts on an even one.
  AlignReader(reader, start);
  ReadUpxs(reader, start);
}

// A paragraph UPX: its length, the istd (which the slot already gives), the grpprl.
std::vector<uint8_t> TdxStyleDescriptionBase::ReadParagraphGrpprl(ByteReader& reader) {
  if (!reader.Has(4)) return SkipToEnd(reader);
  const uint16_t length = reader.U16LE();
  // The index is skipped even when the length claims less than its two bytes, so at least two must
  // be there.
  if (!reader.Has(std::max<size_t>(length, 2))) return SkipToEnd(reader);
  reader.Skip(2);
  if (length < 2) return {};
  // The length covers the index, so 12 leaves a payload of 10.
  return reader.Bytes(length - 2u);
}

void TdxStyleDescriptionBase::ReadParagraphUpxs(ByteReader& reader, size_t start) {
  FParagraphUPX = ReadParagraphGrpprl(reader);
  AlignReader(reader, start);
  FCharacterUPX = ReadUpx(reader);
}

void TdxStyleDescriptionBase::WriteParagraphUpxs(ByteWriter& writer, size_t start) const {
  // FStyleIndex is written into the block, so it must equal the slot the style is stored in.
  WriteParagraphUpx(writer, FParagraphUPX, FStyleIndex);
  AlignWriter(writer, start);
  WriteUpx(writer, FCharacterUPX);
  AlignWriter(writer, start);
}

void TdxCharacterStyleDescription::ReadUpxs(ByteReader& reader, size_t) { FCharacterUPX = ReadUpx(reader); }

void TdxCharacterStyleDescription::WriteUpxs(ByteWriter& writer, size_t start) const {
  WriteUpx(writer, FCharacterUPX);
  AlignWriter(writer, start);
}

// The block order is table, paragraph, character; WriteUpxs has to keep to it.
void TdxTableStyleDescription::ReadUpxs(ByteReader& reader, size_t start) {
  FTableUPX = ReadUpx(reader);
  AlignReader(reader, start);
  ReadParagraphUpxs(reader, start);
}

void TdxTableStyleDescription::WriteUpxs(ByteWriter& writer, size_t start) const {
  WriteUpx(writer, FTableUPX);
  AlignWriter(writer, start);
  WriteParagraphUpxs(writer, start);
}

void TdxListStyleDescription::ReadUpxs(ByteReader& reader, size_t) { FParagraphUPX = ReadParagraphGrpprl(reader); }

void TdxListStyleDescription::WriteUpxs(ByteWriter& writer, size_t start) const {
  WriteParagraphUpx(writer, FParagraphUPX, FStyleIndex);
  AlignWriter(writer, start);
}

void TdxStyleDescriptionBase::Write(ByteWriter& writer, bool isExtended) const {
  const size_t start = writer.Size();
  // Room for the length, which is known only once the blocks are written.
  writer.U16LE(0);
  writer.U16LE(uint16_t(FStyleIdentifier | 0x2000));
  // The kind is stored one higher than the enum: a table style without a base gives 0xFFF3.
  writer.U16LE(uint16_t(FBaseStyleIndex << 4 | (uint8_t(FStyleType) + 1)));
  writer.U16LE(uint16_t(FNextStyleIndex << 4 | FUpxCount));
  writer.U16LE(0);
  writer.U16LE(uint16_t((FHidden ? 2 : 0) | (FQFormat ? 0x1000 : 0)));
  // These 8 bytes bring the fixed part from 10 to 18, the size that ContainsStdfPost2000 tests
  // for.
  if (isExtended) {
    writer.U16LE(uint16_t(FLinkedStyleIndex < 0 ? 0 : FLinkedStyleIndex));
    writer.U32LE(0);
    writer.U16LE(uint16_t(FPriority << 4));
  }
  // The 2 is the length word, which the base size does not count. A base size of 24 without the
  // extended part pads 14 zero bytes.
  const size_t nameAt = start + 2 + size_t(uint16_t(FBaseSize));
  if (writer.Size() < nameAt) writer.Fill(0, nameAt - writer.Size());
  // The name goes out in the two-byte form; for names under 256 units the high byte is zero, by
  // which Read recognizes it.
  writer.U16LE(uint16_t(FStyleName.size()));
  for (char16_t c : FStyleName) writer.U16LE(c);
  writer.U16LE(0);
  AlignWriter(writer, start);
  WriteUpxs(writer, start);
  // Excludes the length word itself, and is stored again in the word left zero at offset 8.
  const uint16_t length = uint16_t(writer.Size() - start - 2);
  writer.PatchU16LE(start, length);
  writer.PatchU16LE(start + 8, length);
}

// --- STSH ---------------------------------------------------------------------------

std::unique_ptr<TdxDocStyleSheet> TdxDocStyleSheet::FromStream(ByteReader& source, int64_t offset, int64_t size) {
  auto sheet = std::make_unique<TdxDocStyleSheet>();
  if (size <= 0) return sheet;
  // Comparing size with what remains avoids overflow in offset + size. Unlike a string table, a
  // sheet that does not fit is refused and not trimmed.
  if (offset < 0 || uint64_t(offset) > source.Size() || uint64_t(size) > source.Size() - uint64_t(offset))
    throw EEndOfData();
  ByteReader reader(source.Data() + offset, size_t(size));
  const uint16_t headerSize = reader.U16LE();
  sheet->FStylesInformation = TdxStyleSheetInformation::FromStream(reader, 2);
  // Skips header data beyond the fields read: a header size of 386 puts the first slot at 388.
  reader.Seek(2 + size_t(headerSize));
  const int16_t baseSize = int16_t(sheet->FStylesInformation.FBaseStyleDescriptionSize);
  const bool extended = sheet->FStylesInformation.ContainsStdfPost2000();
  // The data's end decides how many slots there are; the header's FStylesCount is not consulted.
  while (!reader.AtEnd() && sheet->FStyles.size() < kMaxStyles) {
    const int16_t length = reader.I16LE();
    // The length is signed, so 0x8000 and above also count as an empty slot.
    if (length < 1) {
      sheet->FStyles.push_back(nullptr);
      continue;
    }
    // Each STD is read inside its cbStd.
    const size_t start = reader.Position();
    const size_t end = std::min(reader.Size(), start + size_t(length));
    ByteReader entry(reader.Data() + start, end - start);
    // Peeks at the kind in the second word, then rewinds so that Read sees the description from
    // its start. A stored 0 becomes -1 and is rejected.
    entry.Skip(2);
    const int kind = int(entry.U16LE() & 0xF) - 1;
    entry.Seek(0);
    auto style = CreateDescription(kind);
    style->Read(entry, baseSize, extended);
    style->FStyleIndex = int32_t(sheet->FStyles.size());
    sheet->FStyles.push_back(std::move(style));
    // Goes to the end of the slot however much Read consumed, so one odd description cannot shift
    // the next.
    reader.Seek(end);
  }
  return sheet;
}

std::unique_ptr<TdxDocStyleSheet> TdxDocStyleSheet::CreateDefault() {
  auto sheet = std::make_unique<TdxDocStyleSheet>();
  sheet->FStylesInformation = TdxStyleSheetInformation::CreateDefault();
  return sheet;
}

void TdxDocStyleSheet::Write(ByteWriter& writer) const {
  writer.U16LE(kWrittenHeaderSize);
  FStylesInformation.Write(writer);
  for (const auto& style : FStyles) {
    // An empty slot is written as a zero length, which FromStream turns back into a null entry.
    if (style)
      style->Write(writer, FStylesInformation.ContainsStdfPost2000());
    else
      writer.U16LE(0);
  }
}
