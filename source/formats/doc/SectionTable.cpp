/*
 * Reads and writes three table-stream structures: the section table, the header/footer positions
 * and the document file records. For sections, FromStream collects start positions and SEPX
 * offsets, and each call of UpdateCurrentSectionProperties then applies the next SEPX to a
 * container, so calls must follow section order. The first two readers throw when their block runs
 * past the stream, while the file records just stop at the first record that does not fit.
 */
#include "formats/doc/SectionTable.h"

#include "formats/doc/DocObjects.h"
#include "formats/doc/Sprms.h"

#include <algorithm>

namespace {
constexpr size_t kSedSize = 12;
constexpr int32_t kNoSepx = -1;
}  // namespace

// --- Section table --------------------------------------------------------------------

std::unique_ptr<TdxSectionPropertiesHelper> TdxSectionPropertiesHelper::FromStream(ByteReader&, ByteReader& table,
                                                                                   int64_t offset, int64_t size) {
  auto helper = std::make_unique<TdxSectionPropertiesHelper>();
  if (size < 4) return helper;
  if (offset < 0) throw EEndOfData();
  table.Seek(size_t(offset));
  // n sections take n + 1 positions of 4 bytes and n descriptors of 12, which is 16n + 4 bytes in
  // all: a size of 36 gives n = 2. Leftover bytes are ignored.
  const size_t n = size_t(size - 4) / 16;
  if (!table.Has(4 * (n + 1) + kSedSize * n)) throw EEndOfData();
  for (size_t i = 0; i <= n; ++i) helper->FSectionStartPositions.push_back(table.I32LE());
  for (size_t i = 0; i < n; ++i) {
    // Equal neighbours mark an empty section. Its descriptor is dropped, but its position stays in
    // the list until Write removes the repeat.
    if (helper->FSectionStartPositions[i] == helper->FSectionStartPositions[i + 1]) {
      table.Skip(kSedSize);
      continue;
    }
    table.Skip(2);
    helper->FSectionPropertyDescriptorOffsets.push_back(table.I32LE());
    table.Skip(6);
  }
  return helper;
}

void TdxSectionPropertiesHelper::UpdateCurrentSectionProperties(ByteReader& main, ByteReader* data,
                                                                TdxDocPropertyContainer& container) {
  // Done before the early returns, so the container gets a section info even when no SEPX follows.
  container.Update({TdxChangeActionType::Section});
  const size_t index = FCurrentSectionIndex++;
  if (index >= FSectionPropertyDescriptorOffsets.size()) return;
  const int32_t offset = FSectionPropertyDescriptorOffsets[index];
  // A SEPX that is not there leaves the section at its defaults.
  if (offset == kNoSepx || offset < 0 || size_t(offset) + 2 > main.Size()) return;
  const size_t length = uint16_t(main.Data()[offset] | main.Data()[offset + 1] << 8);
  // Cannot wrap below zero, because the check above made sure that the two length bytes lie inside
  // the stream.
  if (length > main.Size() - size_t(offset) - 2) return;
  UpdateDocPropertyContainerFromGrpprl(TdxOperandBytes(main.Data() + offset + 2, length), container, data);
}

void TdxSectionPropertiesHelper::AddEntry(int32_t sectionStart, int32_t sepxOffset) {
  FSectionStartPositions.push_back(sectionStart);
  FSectionPropertyDescriptorOffsets.push_back(sepxOffset);
}

// Makes relative offsets absolute: with base 1000, 24 becomes 1024 and -1 stays. A second call
// would add the base again.
void TdxSectionPropertiesHelper::UpdateOffsets(int32_t base) {
  for (int32_t& offset : FSectionPropertyDescriptorOffsets)
    if (offset != kNoSepx) offset += base;
}

// Positions 0, 50, 50, 90 go out as 0, 50, 90, matching the two descriptors that FromStream kept.
// The first position is written as 0 whatever it holds.
void TdxSectionPropertiesHelper::Write(ByteWriter& writer) const {
  for (size_t i = 0; i < FSectionStartPositions.size(); ++i)
    if (i == 0 || FSectionStartPositions[i] != FSectionStartPositions[i - 1])
      writer.U32LE(uint32_t(i == 0 ? 0 : FSectionStartPositions[i]));
  for (int32_t offset : FSectionPropertyDescriptorOffsets) {
    writer.U16LE(0);
    writer.U32LE(uint32_t(offset));
    writer.Fill(0, 6);
  }
}

// --- Header/footer positions ------------------------------------------------------------

std::unique_ptr<TdxDocHeadersFootersPositions> TdxDocHeadersFootersPositions::FromStream(ByteReader& reader,
                                                                                         int64_t offset, int64_t size) {
  auto positions = std::make_unique<TdxDocHeadersFootersPositions>();
  if (size < 4) return positions;
  if (offset < 0) throw EEndOfData();
  reader.Seek(size_t(offset));
  const size_t count = size_t(size) / 4;
  if (!reader.Has(4 * count)) throw EEndOfData();
  for (size_t i = 0; i < count; ++i) positions->FCharacterPositions.push_back(reader.I32LE());
  return positions;
}

void TdxDocHeadersFootersPositions::Write(ByteWriter& writer) const {
  for (int32_t position : FCharacterPositions) writer.U32LE(uint32_t(position));
}

// The new collection becomes the active one. The returned reference survives later additions, as
// the vector moves pointers and not the collections.
TdxDocObjectCollection& TdxDocHeadersFooters::AddCollection() {
  FCollections.push_back(std::make_unique<TdxDocObjectCollection>());
  return *FCollections.back();
}

// --- Document file records --------------------------------------------------------------

std::unique_ptr<TdxDocumentFileRecords> TdxDocumentFileRecords::FromStream(ByteReader& reader, int64_t offset,
                                                                           int64_t size) {
  auto records = std::make_unique<TdxDocumentFileRecords>();
  records->Read(reader, offset, size);
  return records;
}

void TdxDocumentFileRecords::Read(ByteReader& reader, int64_t offset, int64_t size) {
  if (size <= 0 || offset < 0 || uint64_t(offset) >= reader.Size()) return;
  // Added as unsigned 64-bit numbers, then cut to the stream's size, so a block that claims too
  // much is read as far as it goes.
  const size_t end = size_t(std::min<uint64_t>(uint64_t(offset) + uint64_t(size), reader.Size()));
  size_t at = size_t(offset);
  while (at + 8 <= end) {
    reader.Seek(at);
    const int32_t length = reader.I32LE();
    const uint32_t type = reader.U32LE();
    if (length <= 0 || size_t(length) > end - at) return;
    if ((type & 0xFF) == kListStylesRecordType) ReadListStylesRecord(reader, at + size_t(length));
    // Steps by the stored length, which includes the 8 header bytes, not by what was read.
    at += size_t(length);
  }
}

void TdxDocumentFileRecords::ReadListStylesRecord(ByteReader& reader, size_t end) {
  if (reader.Position() + 4 > end) return;
  const int32_t count = reader.I32LE();
  // The count comes from the file, so the record's end limits the loop as well.
  for (int32_t i = 0; i < count && reader.Position() + 4 <= end; ++i) {
    TdxListStylesRecordItem item;
    item.FListIndex = reader.I16LE();
    const uint16_t style = reader.U16LE();
    // The low 12 bits are the style and bit 12 is the flag: 0x1005 gives style 5 with
    // FStyleDefinition true.
    item.FStyleIndex = style & 0xFFF;
    item.FStyleDefinition = style >> 12 & 1;
    FListStyles.push_back(item);
  }
}

void TdxDocumentFileRecords::Write(ByteWriter& writer) const {
  // Length, type and count take 12 bytes and each item 4, so two items give 20.
  writer.U32LE(uint32_t(12 + 4 * FListStyles.size()));
  writer.U32LE(kListStylesRecordType);
  writer.U32LE(uint32_t(FListStyles.size()));
  for (const TdxListStylesRecordItem& item : FListStyles) {
    writer.U16LE(uint16_t(item.FListIndex));
    writer.U16LE(uint16_t((item.FStyleIndex & 0xFFF) | (item.FStyleDefinition ? 0x1000 : 0)));
  }
}
