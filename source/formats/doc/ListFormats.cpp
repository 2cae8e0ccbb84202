/*
 * Reads and writes the list definitions and list overrides of the table stream, and turns a
 * level's number text into a display format and back. Both tables are laid out in two passes:
 * first all fixed-size records, then the variable-size data that belongs to them, in the same
 * order. The second pass takes its counts from the first, namely the simple-list flag for
 * definitions and FLevelsCount for overrides. A writer must therefore keep those fields in step
 * with the vectors they describe. Levels inside a definition and levels that replace one in an
 * override share the same reader and writer.
 */
#include "formats/doc/ListFormats.h"

#include "formats/containers/richtext/ListLevelFormat.h"
#include "formats/doc/Conversions.h"
#include "formats/doc/StringTables.h"

namespace {

constexpr uint8_t kBulletCode = 23;

// The caller's reader keeps its position, because the table gets a reader of its own. That reader
// spans the whole stream and not just the table's stated size, since the variable-size data may
// lie beyond it.
ByteReader TableFrom(const ByteReader& reader, int64_t offset) {
  if (offset < 0 || uint64_t(offset) > reader.Size()) throw EEndOfData();
  ByteReader table(reader.Data(), reader.Size());
  table.Seek(size_t(offset));
  return table;
}

}  // namespace

// --- LVLF ---------------------------------------------------------------------------

char16_t TdxDocListLevelProperties::CalcSeparator(uint8_t code) {
  // Codes above 1 give the null character, which CalcSeparatorCode writes as 2. A code of 7 thus
  // comes back as 2.
  if (code == 0) return u'\t';
  if (code == 1) return u' ';
  return u'\0';
}

uint8_t TdxDocListLevelProperties::CalcSeparatorCode(char16_t separator) {
  if (separator == u'\t') return 0;
  if (separator == u' ') return 1;
  return 2;
}

TdxDocListLevelProperties TdxDocListLevelProperties::FromStream(ByteReader& reader) {
  TdxDocListLevelProperties p;
  // A negative start value is read as 0.
  p.FStart = std::max(0, reader.I32LE());
  const uint8_t nfc = reader.U8();
  p.FNumberingFormat = doc::NumberingFormatFromCode(nfc);
  p.FBulletedList = nfc == kBulletCode;
  const uint8_t flags = reader.U8();
  // Bits 0-1 hold the alignment, and the shifts pick single bits above them. For flags 0x0D the
  // alignment code is 1, bits 2 and 3 are set, and FFormatFlags becomes 0x0C.
  p.FAlignment = doc::ListLevelAlignmentFromCode(flags & 3);
  p.FConvertPreviousLevelNumberingToDecimal = flags >> 2 & 1;
  p.FRestartAfterLevelLimit = flags >> 3 & 1;
  p.FLegacy = flags >> 6 & 1;
  p.FFormatFlags = flags & 0xFC;
  reader.Read(p.FPlaceholderIndices.data(), p.FPlaceholderIndices.size());
  p.FSeparator = CalcSeparator(reader.U8());
  p.FLegacySpace = reader.I32LE();
  p.FLegacyIndent = reader.I32LE();
  p.FCharacterUPXSize = reader.U8();
  p.FParagraphUPXSize = reader.U8();
  p.FRestartLevelLimit = reader.U8();
  p.FHtmlCompatibility = reader.U8();
  return p;
}

void TdxDocListLevelProperties::Write(ByteWriter& writer) const {
  // Negative values and 0xFFFF are written as a start of 0.
  const int32_t start = FStart < 0 || FStart == 0xFFFF ? 0 : FStart;
  writer.U32LE(uint32_t(start));
  writer.U8(doc::NumberingFormatToCode(FNumberingFormat));
  // FFormatFlags brings along the bits that have no field of their own (4, 5 and 7), so they
  // survive reading and writing.
  uint8_t flags = uint8_t(doc::ListLevelAlignmentToCode(FAlignment) | FFormatFlags);
  if (FConvertPreviousLevelNumberingToDecimal) flags |= 4;
  if (FLegacy) flags |= 0x40;
  if (FRestartAfterLevelLimit) flags |= 8;
  writer.U8(flags);
  writer.Append(FPlaceholderIndices.data(), FPlaceholderIndices.size());
  writer.U8(CalcSeparatorCode(FSeparator));
  writer.U32LE(uint32_t(FLegacySpace));
  writer.U32LE(uint32_t(FLegacyIndent));
  // The sizes are written as stored and are not taken from the vectors. They must equal the
  // lengths of FCharacterUPX and FParagraphUPX, because the reader uses them to find the number
  // text.
  writer.U8(FCharacterUPXSize);
  writer.U8(FParagraphUPXSize);
  writer.U8(FRestartLevelLimit);
  writer.U8(FHtmlCompatibility);
}

// --- LVL ----------------------------------------------------------------------------

std::unique_ptr<TdxDocListLevel> TdxDocListLevel::FromStream(ByteReader& reader) {
  auto level = std::make_unique<TdxDocListLevel>();
  level->FListLevelProperties = TdxDocListLevelProperties::FromStream(reader);
  // The paragraph bytes come first in the stream, although the character size comes first in the
  // level properties.
  level->FParagraphUPX = reader.Bytes(level->FListLevelProperties.FParagraphUPXSize);
  level->FCharacterUPX = reader.Bytes(level->FListLevelProperties.FCharacterUPXSize);
  const size_t count = reader.U16LE();
  // A length that runs past the stream leaves the text empty, and no character of it is consumed.
  if (2 * count <= reader.Remaining()) {
    level->FDisplayTextPlaceHolder = std::u16string(u" ");
    for (size_t i = 0; i < count; ++i) level->FDisplayTextPlaceHolder.push_back(reader.U16LE());
  }
  return level;
}

void TdxDocListLevel::Write(ByteWriter& writer) const {
  FListLevelProperties.Write(writer);
  writer.Append(FParagraphUPX);
  writer.Append(FCharacterUPX);
  writer.U16LE(uint16_t(FDisplayTextPlaceHolder.size()));
  for (char16_t c : FDisplayTextPlaceHolder) writer.U16LE(c);
}

std::vector<int> TdxDocListLevel::GetPlaceHolderIndices() const {
  // The result cuts the text into pieces: 0, the used placeholder positions, then the text length.
  // The first zero ends the used positions. With positions 1 and 3 and a text of four characters,
  // including the space in front, it is {0, 1, 3, 4}.
  std::vector<int> indexes{0};
  for (uint8_t index : FListLevelProperties.FPlaceholderIndices) {
    if (index == 0) break;
    indexes.push_back(index);
  }
  indexes.push_back(int(FDisplayTextPlaceHolder.size()));
  return indexes;
}

std::u16string TdxDocListLevel::GetDisplayFormatString() const {
  return RemoveControlCharacters(BuildListLevelDisplayFormat(GetPlaceHolderIndices(), FDisplayTextPlaceHolder));
}

void TdxDocListLevel::AddLevelNumber(std::u16string_view digits) {
  int value = 0;
  // Up to five digits count as a number. An empty, longer or non-digit string gives the level code
  // 1.
  bool number = !digits.empty() && digits.size() < 6;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') number = false;
    else value = value * 10 + (c - u'0');
  }
  FDisplayTextPlaceHolder.push_back(char16_t(number ? value : 1));
  // The size is taken after the code was appended, so the stored position counts from 1 and zero
  // stays free to mean unused. Once all nine positions are taken, the code still goes into the
  // text but gets no position.
  if (FLevelCounter < int(FListLevelProperties.FPlaceholderIndices.size()))
    FListLevelProperties.FPlaceholderIndices[size_t(FLevelCounter++)] = uint8_t(FDisplayTextPlaceHolder.size());
}

// Rebuilds text and positions from scratch, so the counter has to be reset with them. "%0:s.%1:s"
// becomes code 0, a dot and code 1, with positions 1 and 3. A doubled percent sign gives one
// literal percent sign.
void TdxDocListLevel::SetDisplayFormatString(std::u16string_view format) {
  FDisplayTextPlaceHolder.clear();
  FListLevelProperties.FPlaceholderIndices.fill(0);
  FLevelCounter = 0;
  for (size_t i = 0; i < format.size();) {
    if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'%') {
      FDisplayTextPlaceHolder.push_back(u'%');
      i += 2;
      continue;
    }
    if (format[i] == u'%') {
      const size_t colon = format.find(u':', i + 1);
      if (colon != std::u16string_view::npos) {
        AddLevelNumber(format.substr(i + 1, colon - i - 1));
        // Skips the colon and the one character after it, whatever that is. Without a colon
        // further on, the percent sign is kept as plain text below.
        i = colon + 2;
        continue;
      }
    }
    FDisplayTextPlaceHolder.push_back(format[i++]);
  }
}

// --- LSTF and PlfLst ----------------------------------------------------------------

TdxDocListFormatting TdxDocListFormatting::FromStream(ByteReader& reader) {
  TdxDocListFormatting f;
  f.FListIdentifier = reader.I32LE();
  f.FTemplateCode = reader.I32LE();
  for (int16_t& istd : f.FLevelStyleIdentifiers) istd = reader.I16LE();
  const uint8_t flags = reader.U8();
  f.FSimpleList = flags & 1;
  f.FAutonumbered = flags >> 2 & 1;
  f.FHybrid = flags >> 4 & 1;
  f.FHtmlCompatibility = reader.U8();
  return f;
}

void TdxDocListFormatting::Write(ByteWriter& writer) const {
  writer.U32LE(uint32_t(FListIdentifier));
  writer.U32LE(uint32_t(FTemplateCode));
  for (int16_t istd : FLevelStyleIdentifiers) writer.U16LE(uint16_t(istd));
  writer.U8(FSimpleList ? 1 : 0);
  writer.U8(FHtmlCompatibility);
}

std::unique_ptr<TdxDocListFormatInformation> TdxDocListFormatInformation::FromStream(ByteReader& source, int64_t offset,
                                                                                      int64_t size) {
  auto info = std::make_unique<TdxDocListFormatInformation>();
  // An absent table gives an empty object and not null. A negative count likewise reads no lists.
  if (size == 0) return info;
  ByteReader reader = TableFrom(source, offset);
  const int16_t count = reader.I16LE();
  for (int16_t i = 0; i < count; ++i) {
    auto list = std::make_unique<TdxDocListData>();
    list->FListFormatting = TdxDocListFormatting::FromStream(reader);
    info->FListData.push_back(std::move(list));
  }
  for (auto& list : info->FListData) {
    // The number of levels is not stored and follows from the simple flag alone. A simple list
    // followed by a full one takes 1 + 9 = 10 level records.
    const int levels = list->FListFormatting.FSimpleList ? 1 : 9;
    for (int l = 0; l < levels; ++l) list->FLevelsFormatting.push_back(TdxDocListLevel::FromStream(reader));
  }
  return info;
}

void TdxDocListFormatInformation::Write(ByteWriter& writer) const {
  if (FListData.empty()) return;
  writer.U16LE(uint16_t(FListData.size()));
  for (const auto& list : FListData) list->FListFormatting.Write(writer);
  // FLevelsFormatting must hold one level for a simple list and nine for any other, or a reader
  // loses its place in the levels that follow.
  for (const auto& list : FListData)
    for (const auto& level : list->FLevelsFormatting) level->Write(writer);
}

// --- LFO, LFOLVL and PlfLfo ---------------------------------------------------------

TdxDocListOverrideFormat TdxDocListOverrideFormat::FromStream(ByteReader& reader) {
  TdxDocListOverrideFormat f;
  f.FListIdentifier = reader.I32LE();
  reader.Skip(8);
  f.FLevelsCount = reader.U8();
  f.FAutoNumberFieldType = reader.U8();
  f.FHtmlCompatibility = reader.U8();
  reader.Skip(1);
  return f;
}

void TdxDocListOverrideFormat::Write(ByteWriter& writer) const {
  writer.U32LE(uint32_t(FListIdentifier));
  writer.Fill(0, 8);
  writer.U8(FLevelsCount);
  writer.Fill(0, 3);
}

std::unique_ptr<TdxDocListOverrideLevelFormat> TdxDocListOverrideLevelFormat::FromStream(ByteReader& reader) {
  auto f = std::make_unique<TdxDocListOverrideLevelFormat>();
  f->FStartAt = reader.I32LE();
  const int32_t flags = reader.I32LE();
  // Bits 0-3 name the level, bit 4 overrides the start and bit 5 announces a full level record
  // right behind. Flags of 0x12 mean a new start for level 2.
  f->FOverriddenLevel = uint8_t(flags & 0xF);
  f->FOverrideStart = flags >> 4 & 1;
  f->FOverrideFormatting = flags >> 5 & 1;
  if (f->FOverrideFormatting) f->FOverrideLevelFormatting = TdxDocListLevel::FromStream(reader);
  return f;
}

void TdxDocListOverrideLevelFormat::BeforeWrite() {
  // The start value counts only when the start alone is overridden. With overridden formatting the
  // replacing level carries its own start.
  if (!(FOverrideStart && !FOverrideFormatting)) FStartAt = 0;
}

void TdxDocListOverrideLevelFormat::Write(ByteWriter& writer) const {
  writer.U32LE(uint32_t(FStartAt));
  writer.U32LE(uint32_t(FOverriddenLevel | (FOverrideStart ? 0x10 : 0) | (FOverrideFormatting ? 0x20 : 0)));
  // FOverrideFormatting must go together with a level object, since the flag just written tells
  // the reader that a level follows.
  if (FOverrideFormatting && FOverrideLevelFormatting) FOverrideLevelFormatting->Write(writer);
}

std::unique_ptr<TdxDocListOverrideLevelInformation> TdxDocListOverrideLevelInformation::FromStream(
    ByteReader& reader, uint8_t levelsCount) {
  auto info = std::make_unique<TdxDocListOverrideLevelInformation>();
  info->FCharacterPosition = reader.U32LE();
  for (uint8_t i = 0; i < levelsCount; ++i)
    info->FLevelFormatOverrideData.push_back(TdxDocListOverrideLevelFormat::FromStream(reader));
  return info;
}

void TdxDocListOverrideLevelInformation::Write(ByteWriter& writer, uint8_t levelsCount) const {
  writer.U32LE(FCharacterPosition);
  for (size_t i = 0; i < levelsCount && i < FLevelFormatOverrideData.size(); ++i) {
    FLevelFormatOverrideData[i]->BeforeWrite();
    FLevelFormatOverrideData[i]->Write(writer);
  }
}

std::unique_ptr<TdxDocListOverrideFormatInformation> TdxDocListOverrideFormatInformation::FromStream(
    ByteReader& source, int64_t offset, int64_t size) {
  auto info = std::make_unique<TdxDocListOverrideFormatInformation>();
  if (size == 0) return info;
  ByteReader reader = TableFrom(source, offset);
  const int32_t count = reader.I32LE();
  for (int32_t i = 0; i < count; ++i) info->FFormatOverride.push_back(TdxDocListOverrideFormat::FromStream(reader));
  // Every override has a data record, even with a level count of 0. It then consists of the
  // character position only.
  for (const TdxDocListOverrideFormat& format : info->FFormatOverride)
    info->FFormatOverrideData.push_back(TdxDocListOverrideLevelInformation::FromStream(reader, format.FLevelsCount));
  return info;
}

void TdxDocListOverrideFormatInformation::BeforeWrite(bool allowNonLinkedListDefinitions) {
  if (allowNonLinkedListDefinitions) return;
  for (size_t i = 0; i < FFormatOverride.size() && i < FFormatOverrideData.size(); ++i)
    if (FFormatOverrideData[i]->FCharacterPosition == 0xFFFFFFFFu) {
      // The count and the data are cleared together because the count is written in the first pass
      // and steers the reading of the second. The override itself stays, so the indexes of later
      // ones do not move.
      FFormatOverride[i].FLevelsCount = 0;
      FFormatOverrideData[i]->FLevelFormatOverrideData.clear();
    }
}

void TdxDocListOverrideFormatInformation::Write(ByteWriter& writer, bool allowNonLinkedListDefinitions) {
  // Has to run before the first pass, which already writes the level counts it may change.
  BeforeWrite(allowNonLinkedListDefinitions);
  if (FFormatOverride.empty()) return;
  writer.U32LE(uint32_t(FFormatOverride.size()));
  for (const TdxDocListOverrideFormat& format : FFormatOverride) format.Write(writer);
  for (size_t i = 0; i < FFormatOverrideData.size(); ++i)
    FFormatOverrideData[i]->Write(writer, i < FFormatOverride.size() ? FFormatOverride[i].FLevelsCount : 0);
}
