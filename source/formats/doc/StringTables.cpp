/*
 * Reads and writes length-prefixed string tables and font entries of a Word binary document, and
 * picks the font name for each property container. Table parsing runs in a fixed order of marker,
 * encoding, count, extra-data size and entries, because a step may depend on fields set by the one
 * before. Tables are parsed through a window that stops at their own end. The font manager loads
 * its entries once and then carries state from one SetFontName call to the next, so its results
 * depend on call order.
 */
#include "formats/doc/StringTables.h"

#include "formats/containers/codepage/Encoding.h"

#include <algorithm>

namespace {

// Counted in UTF-16 units without the terminator; at 42 the entry length 2 * 42 + 41 = 125 still
// fits in one byte.
constexpr size_t kMaxFontNameLength = 42;

std::u16string DecodeUtf16(std::span<const uint8_t> bytes) {
  // An odd last byte is dropped: 5 bytes give 2 units.
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return text;
}

// A reader over [offset, offset + size) of the reader's bytes, cut at their end.
ByteReader Window(const ByteReader& reader, int64_t offset, int64_t size) {
  // The offset must lie in 0..Size(), or the subtraction below wraps; both callers check it first.
  const size_t start = size_t(offset);
  // For a 100-byte reader, offset 90 and size 50 give a window of 10 bytes.
  const size_t length = std::min<size_t>(size_t(size), reader.Size() - start);
  return ByteReader(reader.Data() + start, length);
}

}  // namespace

std::u16string RemoveControlCharacters(std::u16string_view text) {
  std::u16string result;
  result.reserve(text.size());
  for (char16_t c : text)
    if ((c >= 0x20 || c == 9 || c == 10 || c == 13) && c != 0xFFFF) result.push_back(c);
  return result;
}

// --- String tables ------------------------------------------------------------------

void TdxDocStringTableBase::ReadTable(ByteReader& source, int64_t offset, int64_t size) {
  if (size <= 0) return;
  if (offset < 0 || uint64_t(offset) > source.Size()) return;
  ByteReader reader = Window(source, offset, size);
  // The marker comes first because the derived SelectEncoding and ReadString choose the one-byte
  // or two-byte form by it.
  FIsExtended = ReadExtendedMarker(reader);
  FEncoding = SelectEncoding();
  FCount = ReadCount(reader);
  FExtraDataSize = ReadExtraDataSize(reader);
  // The count is read as signed, so a stored 0xFFFF becomes -1 and no entry is read.
  if (FCount > 0) ReadEntries(reader);
  // The window starts at the table, so its position is the distance from offset.
  FReadSize = int64_t(reader.Position());
}

void TdxDocStringTableBase::ReadEntries(ByteReader& reader) {
  for (int32_t i = 0; i < FCount; ++i) {
    ReadString(reader);
    ReadExtraData(reader);
  }
}

// The two bytes are consumed whether or not they are the marker; the derived table steps back
// instead.
bool TdxDocStringTableBase::ReadExtendedMarker(ByteReader& reader) { return reader.U16LE() == 0xFFFF; }

const TEncoding* TdxDocStringTableBase::SelectEncoding() { return TdxEncoding::Unicode(); }

void TdxDocStringTableBase::WriteEntries(ByteWriter& writer) {
  for (int32_t i = 0; i < FCount; ++i) {
    WriteString(writer, i);
    WriteExtraData(writer, i);
  }
}

void TdxDocStringTableBase::Write(ByteWriter& writer) {
  WriteExtendedMarker(writer);
  WriteCount(writer);
  WriteExtraDataSize(writer);
  WriteEntries(writer);
}

std::unique_ptr<TdxDocStringTable> TdxDocStringTable::FromStream(ByteReader& reader, int64_t offset, int64_t size) {
  auto table = std::make_unique<TdxDocStringTable>();
  table->ReadTable(reader, offset, size);
  return table;
}

// Without the marker these two bytes are already the count, so they are handed back for ReadCount
// to read again.
bool TdxDocStringTable::ReadExtendedMarker(ByteReader& reader) {
  if (reader.U16LE() == 0xFFFF) return true;
  reader.Seek(reader.Position() - 2);
  return false;
}

const TEncoding* TdxDocStringTable::SelectEncoding() {
  return FIsExtended ? TdxEncoding::Unicode() : TdxEncoding::ASCII();
}

void TdxDocStringTable::ReadString(ByteReader& reader) {
  std::u16string text;
  if (FIsExtended) {
    // The length counts characters, not bytes; zero or less yields an empty string.
    const int32_t count = reader.I16LE();
    if (count > 0) text = DecodeUtf16(reader.View(size_t(count) * 2));
  } else {
    const size_t count = reader.U8();
    const std::span<const uint8_t> bytes = reader.View(count);
    text = FEncoding->GetString(bytes.data(), bytes.size());
  }
  // Empty strings are stored too, which keeps list positions equal to the entry numbers in the
  // file. Nothing clears the list first, so a second read would append.
  FData.push_back(RemoveControlCharacters(text));
}

void TdxDocStringTable::ReadExtraData(ByteReader& reader) {
  // The extra bytes are stepped over and not kept; on writing, the base class puts zeros in their
  // place.
  if (FExtraDataSize > 0) reader.Skip(size_t(FExtraDataSize));
}

void TdxDocStringTable::WriteString(ByteWriter& writer, int32_t index) {
  const std::u16string& text = FData[size_t(index)];
  writer.U16LE(uint16_t(text.size()));
  for (char16_t c : text) writer.U16LE(c);
}

void TdxDocStringTable::Write(ByteWriter& writer) {
  // The constructor and SetData leave FCount alone, so it is refreshed here before the header and
  // the entry loop use it.
  FCount = int32_t(FData.size());
  if (FCount > 0 || ShouldWriteEmptyTable) TdxDocStringTableBase::Write(writer);
}

TdxRmdThreading::TdxRmdThreading() {
  for (TdxDocStringTable* table : {&FSttbMessage, &FSttbStyle, &FSttbAuthorAttrib, &FSttbAuthorValue,
                                   &FSttbMessageAttrib, &FSttbMessageValue})
    table->ShouldWriteEmptyTable = true;
}

void TdxRmdThreading::Write(ByteWriter& writer) {
  TdxDocStringTable* const tables[] = {&FSttbMessage, &FSttbStyle, &FSttbAuthorAttrib, &FSttbAuthorValue,
                                       &FSttbMessageAttrib, &FSttbMessageValue};
  // Runs parallel to tables: entries of the first carry 8 extra bytes, those of the third and
  // fifth carry 2.
  const int32_t extraSizes[] = {8, 0, 2, 0, 2, 0};
  for (size_t i = 0; i < 6; ++i) {
    // Must precede Write, which puts the size in the header and pads every entry by it.
    tables[i]->SetExtraDataSize(extraSizes[i]);
    tables[i]->Write(writer);
  }
}

// --- Font entries -------------------------------------------------------------------

std::u16string TdxDocFontFamilyName::NormalizeFontName(std::u16string_view name) {
  std::u16string result = RemoveControlCharacters(name);
  // A long name is cut at its first comma, then at the limit: with the comma at 15 it keeps 15
  // units, with the comma at 45 it ends at 42. A leading comma is ignored because it would leave
  // an empty name.
  if (result.size() > kMaxFontNameLength) {
    const size_t comma = result.find(u',');
    if (comma != std::u16string::npos && comma != 0) result.resize(comma);
  }
  if (result.size() > kMaxFontNameLength) result.resize(kMaxFontNameLength);
  return result;
}

void TdxDocFontFamilyName::SetFontName(std::u16string_view name) { FFontName = NormalizeFontName(name); }

TdxDocFontFamilyName TdxDocFontFamilyName::FromStream(ByteReader& source) {
  TdxDocFontFamilyName ffn;
  ffn.FTotalLength = source.U8();
  // Taking the whole entry at once moves the source past it, however little of it is used below.
  ByteReader entry(source.View(ffn.FTotalLength));  // the cbFfnM1 bytes after the first
  ffn.FFontFamilyId = entry.U8();
  ffn.FBaseWeight = entry.I16LE();
  ffn.FCharsetIdentifier = entry.U8();
  ffn.FAlternateFontNameStartIndex = entry.U8();
  // With the 5 bytes read above this makes 39 fixed bytes before the names.
  entry.Skip(std::min<size_t>(34, entry.Remaining()));
  // The names take what the entry holds: a negative or overlong length ends at the entry.
  auto take = [&](int64_t count) {
    // Clearing the lowest bit keeps whole two-byte units.
    const size_t n = size_t(std::clamp<int64_t>(count, 0, int64_t(entry.Remaining()))) & ~size_t(1);
    return NormalizeFontName(DecodeUtf16(entry.View(n)));
  };
  auto skipTerminator = [&] { entry.Skip(std::min<size_t>(2, entry.Remaining())); };
  // The start index counts characters. With total 59 and alt 6, the main name takes 10 bytes (5
  // characters), its terminator 2, and the alternate name 59 - 12 - 41 = 6 bytes (3 characters).
  const int64_t total = ffn.FTotalLength, alt = ffn.FAlternateFontNameStartIndex;
  if (alt != 0) {
    ffn.FFontName = take(alt * 2 - 2);
    skipTerminator();
    ffn.FAlternateFontName = take(total - alt * 2 - 41);
  } else {
    // 41 is the 39 fixed bytes plus the two-byte terminator.
    ffn.FFontName = take(total - 41);
  }
  return ffn;
}

void TdxDocFontFamilyName::Write(ByteWriter& writer) const {
  // The length leaves out its own byte: a 5-character name gives 5 + 34 + 10 + 2 = 51.
  writer.U8(uint8_t((2 * FFontName.size() + 41) % 256));
  writer.U8(FFontFamilyId);
  writer.U16LE(uint16_t(FBaseWeight));
  writer.U8(FCharsetIdentifier);
  writer.U8(FAlternateFontNameStartIndex);
  writer.Fill(0, 34);
  for (char16_t c : FFontName) writer.U16LE(c);
  writer.U16LE(0);
}

// --- Font manager -------------------------------------------------------------------

TdxDocFontManager::TdxDocFontManager(ByteReader& source, int64_t offset, int64_t size) {
  if (size <= 0 || offset < 0 || uint64_t(offset) >= source.Size()) return;
  ByteReader reader = Window(source, offset, size);
  if (!reader.Has(4)) return;
  const int32_t count = reader.I16LE();
  const int32_t extraDataSize = reader.I16LE();
  for (int32_t i = 0; i < count && !reader.AtEnd(); ++i) {
    // The length byte is only peeked at, since FromStream reads it again; the 1 added is that byte
    // itself.
    const size_t entryLength = size_t(reader.Data()[reader.Position()]) + 1;
    if (!reader.Has(entryLength)) break;  // an entry past the table ends it
    FDocumentFonts.push_back(TdxDocFontFamilyName::FromStream(reader));
    if (extraDataSize > 0) {
      // The entry just added stays in the list even when its extra data is cut off.
      if (!reader.Has(size_t(extraDataSize))) break;
      reader.Skip(size_t(extraDataSize));
    }
  }
}

std::u16string TdxDocFontManager::GetFontName(int32_t index) const {
  if (index < 0 || size_t(index) >= FDocumentFonts.size()) return u"Times New Roman";
  return FDocumentFonts[size_t(index)].FFontName;
}

bool TdxDocFontManager::TryResetFontName(TdxDocPropertyContainer& container) {
  if (container.FCharacterInfo && container.FCharacterInfo->Uses(richedit::CharacterProperties::BitFontName))
    return false;
  // The flag is set by a preceding special-character container. A container that names its own
  // font leaves it set for a later one.
  if (!FShouldResetFont) return false;
  // FCharacterInfo may still be null here, so the update has to come before it is dereferenced.
  container.Update({TdxChangeActionType::Character});
  container.FCharacterInfo->FFormattingInfo.FFontName = FPreviousFont;
  FShouldResetFont = false;
  return true;
}

// A special container takes its symbol font without touching FPreviousFont. The next container
// with no font of its own then gets FPreviousFont back, so the special font does not leak into the
// text after it.
void TdxDocFontManager::SetFontName(TdxDocPropertyContainer& container) {
  if (TryResetFontName(container)) return;
  const bool special = container.FCharacterInfo && container.FCharacterInfo->FSpecial;
  const int32_t index =
      special ? container.FCharacterInfo->FSpecialCharactersFontFamilyNameIndex : container.FFontFamilyNameIndex;
  const std::u16string name = GetFontName(index);
  if (container.FCharacterInfo) container.FCharacterInfo->FFormattingInfo.FFontName = name;
  if (special)
    FShouldResetFont = true;
  else
    FPreviousFont = name;
}
