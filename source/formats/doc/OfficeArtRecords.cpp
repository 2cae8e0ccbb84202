/*
 * Reads, writes and skips length-prefixed OfficeArt records and converts their colours. Write
 * builds the header from the record's own virtual methods and then emits the body, so GetBodySize
 * must agree with WriteBody. Containers repeat this for each item, while reading offers each child
 * to a callback and skips those it declines.
 */
#include "formats/doc/OfficeArtRecords.h"

#include "formats/containers/richtext/RichEditErrors.h"

void ThrowInternalOfficeArtError() { throw EdxRichEditException("An internal error occurred"); }

TdxOfficeArtRecordHeader TdxOfficeArtRecordHeader::FromStream(ByteReader& reader) {
  TdxOfficeArtRecordHeader header;
  const uint16_t first = reader.U16LE();
  // The version takes the low four bits and the instance the other twelve: 0x0123 gives 3 and
  // 0x12.
  header.Version = first & 0x0F;
  header.InstanceInfo = first >> 4;
  header.TypeCode = reader.U16LE();
  header.Length = reader.I32LE();
  return header;
}

void TdxOfficeArtRecordHeader::Write(ByteWriter& writer) const {
  writer.U16LE(uint16_t(Version | InstanceInfo << 4));
  writer.U16LE(uint16_t(TypeCode));
  writer.U32LE(uint32_t(Length));
}

void TdxOfficeDrawingPartBase::Write(ByteWriter& writer) const {
  if (!ShouldWrite()) return;
  TdxOfficeArtRecordHeader{HeaderVersion(), HeaderInstanceInfo(), HeaderTypeCode(), Length()}.Write(writer);
  WriteBody(writer);
}

void TdxCompositeOfficeDrawingPartBase::WriteBody(ByteWriter& writer) const {
  for (const TdxOfficeDrawingPartBase* item : FItems) item->Write(writer);
}

int32_t TdxCompositeOfficeDrawingPartBase::GetBodySize() const {
  int32_t size = 0;
  // Items that decline writing count for nothing, because Write emits not even a header for them.
  for (const TdxOfficeDrawingPartBase* item : FItems)
    if (item->ShouldWrite()) size += item->Length() + int32_t(TdxOfficeArtRecordHeader::kSize);
  return size;
}

size_t OfficeArtRecordEnd(const ByteReader& reader, const TdxOfficeArtRecordHeader& header) {
  // Tested first, since the cast below would make a negative length huge.
  if (header.Length < 0) ThrowInvalidOfficeArtContent();
  if (size_t(header.Length) > reader.Remaining()) throw EEndOfData();
  return reader.Position() + size_t(header.Length);
}

void SkipOfficeArtRecord(ByteReader& reader, const TdxOfficeArtRecordHeader& header) {
  reader.Seek(OfficeArtRecordEnd(reader, header));
}

void ReadOfficeArtContainerBody(ByteReader& reader, const TdxOfficeArtRecordHeader& header,
                                const std::function<bool(const TdxOfficeArtRecordHeader&)>& readChild) {
  if (header.Length < 0) ThrowInvalidOfficeArtContent();
  const uint64_t end = uint64_t(reader.Position()) + uint64_t(header.Length);
  while (reader.Position() < end) {
    const TdxOfficeArtRecordHeader child = TdxOfficeArtRecordHeader::FromStream(reader);
    const size_t bodyStart = reader.Position();
    if (!readChild(child)) {
      // The callback may have read part of the body before declining, so the skip starts again
      // from the body.
      reader.Seek(bodyStart);
      SkipOfficeArtRecord(reader, child);
    }
  }
}

TdxOfficeColorRecord TdxOfficeColorRecord::FromColor(richedit::Color color) {
  // Reverses the byte order and drops alpha, leaving the flags byte 0: 0xFF112233 becomes
  // 0x00332211.
  const uint32_t red = color >> 16 & 0xFF, green = color >> 8 & 0xFF, blue = color & 0xFF;
  return TdxOfficeColorRecord(red | green << 8 | blue << 16);
}

richedit::Color TdxOfficeColorRecord::Color() const {
  const uint32_t red = FData & 0xFF, green = FData >> 8 & 0xFF, blue = FData >> 16 & 0xFF;
  return 0xFF000000u | red << 16 | green << 8 | blue;
}

richedit::Color TdxOfficeColorRecord::RgbColorOrNone() const {
  if (IsDefault() || ColorSchemeUsed() || SystemColorUsed()) return 0;
  return Color();
}
