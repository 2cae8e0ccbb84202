/*
 * Reads and writes the fixed-offset header record of the "WordDocument" stream. Read, Write and
 * Fields each expand the list DOC_FIB_PAIRS, so a structure added to that list takes part in all
 * three. Read seeks to each value by its offset, while Write first makes the buffer large enough
 * and then patches bytes in place. Read stores the story lengths unchecked; StoryLengthsFit is the
 * separate test for them.
 */
#include "formats/doc/FileInformationBlock.h"

namespace {

using Flag = TdxFileInformationFlag;

int32_t ReadInt(ByteReader& reader, size_t offset) {
  reader.Seek(offset);
  return reader.I32LE();
}

void PatchInt(ByteWriter& writer, size_t offset, int32_t value) { writer.PatchU32LE(offset, uint32_t(value)); }

}  // namespace

// Bits 0 to 3 keep their position, bits 4 to 7 collapse into the one flag QuickSaves, and bits 8
// to 15 move down by three to ordinals 5 to 12. The word 0x0210 thus gives QuickSaves and, from
// bit 9, ordinal 6, TableStreamType.
TdxFileInformationFlags TdxFileInformationFlags::FromFlagsWord(uint16_t word) {
  TdxFileInformationFlags flags;
  for (unsigned bit = 0; bit < 4; ++bit)
    if (word >> bit & 1u) flags.Include(Flag(bit));
  if (word & 0x00F0) flags.Include(Flag::QuickSaves);
  for (unsigned bit = 8; bit < 16; ++bit)
    if (word >> bit & 1u) flags.Include(Flag(bit - 3));
  return flags;
}

uint16_t TdxFileInformationFlags::ToFlagsWord() const {
  uint16_t word = 0;
  for (unsigned bit = 0; bit < 4; ++bit)
    if (Contains(Flag(bit))) word |= uint16_t(1u << bit);
  // The set keeps one flag for these four bits, so their number is lost: a word read as 0x0010 is
  // written back as 0x00F0.
  if (Contains(Flag::QuickSaves)) word |= 0x00F0;
  for (unsigned bit = 8; bit < 16; ++bit)
    if (Contains(Flag(bit - 3))) word |= uint16_t(1u << bit);
  return word;
}

void TdxFileInformationBlock::Read(ByteReader& reader) {
  reader.Seek(2);
  FVersion = reader.U16LE();
  reader.Seek(10);
  FFlags = TdxFileInformationFlags::FromFlagsWord(reader.U16LE());
  FFirstCharacterFileOffset = ReadInt(reader, 24);
  FLastCharacterFileOffset = ReadInt(reader, 28);
  FLastByteFileOffset = ReadInt(reader, 64);
  FFirstCHPXFormattedDiskPageNumber = ReadInt(reader, 112);
  FCharactersFormattedDiskPageCount = ReadInt(reader, 116);
  FFirstPAPXFormattedDiskPageNumber = ReadInt(reader, 124);
  FParagraphsFormattedDiskPageCount = ReadInt(reader, 128);
  int32_t* const lengths[] = {&FMainDocumentLength, &FFootNotesLength, &FHeadersFootersLength, &FMacroLength,
                              &FCommentsLength, &FEndNotesLength, &FMainDocumentTextBoxesLength,
                              &FHeaderTextBoxesLength};
  for (size_t i = 0; i < 8; ++i) *lengths[i] = ReadInt(reader, 76 + 4 * i);

  reader.Seek(152);
  const size_t pairCount = reader.U16LE();
  // With a pair count of 93 the pairs end at 154 + 8 * 93 = 898, so the pair at 762 is read while
  // those at 906 and 946 become 0 and 0.
  const size_t blobEnd = kPairBlobOffset + 8 * pairCount;
  auto readPair = [&](size_t offset, int32_t& fc, int32_t& lcb) {
    if (offset + 8 > blobEnd) {
      fc = 0;
      lcb = 0;
      return;
    }
    fc = ReadInt(reader, offset);
    lcb = ReadInt(reader, offset + 4);
  };
#define DOC_FIB_READ_PAIR(stem, offset) readPair(offset, F##stem##Offset, F##stem##Size);
  DOC_FIB_PAIRS(DOC_FIB_READ_PAIR)
#undef DOC_FIB_READ_PAIR
}

void TdxFileInformationBlock::Write(ByteWriter& writer) const {
  // A writer that is already long enough keeps its old bytes wherever nothing is patched below.
  if (writer.Size() < kWrittenSize) writer.Fill(0, kWrittenSize - writer.Size());
  struct Fixed16 {
    size_t offset;
    uint16_t value;
  };
  // The 0x00A4 at 152 is the pair count that Read relies on: 154 + 8 * 164 = 1466, where the
  // entries after the pairs begin.
  static constexpr Fixed16 kFixed16[] = {
      {0, 0xA5EC}, {2, 0x00C1}, {4, 0x6027}, {6, 0x0419}, {12, 0x00BF}, {32, 14}, {34, 0x6A62},
      {36, 0x6A62}, {38, 0x554C}, {40, 0x554C}, {60, 0x0409}, {62, 22}, {152, 0x00A4}, {1466, 2},
      {1468, 0x010C}, {1470, 0}};
  for (const Fixed16& f : kFixed16) writer.PatchU16LE(f.offset, f.value);
  const uint8_t flagsByte = 0x10;
  writer.PatchBytes(19, &flagsByte, 1);
  writer.PatchU16LE(10, FFlags.ToFlagsWord());

  PatchInt(writer, 24, FFirstCharacterFileOffset);
  PatchInt(writer, 28, FLastCharacterFileOffset);
  PatchInt(writer, 64, FLastByteFileOffset);
  PatchInt(writer, 68, 0x00023F2E);
  PatchInt(writer, 72, 0x00023F2E);
  PatchInt(writer, 112, FFirstCHPXFormattedDiskPageNumber);
  PatchInt(writer, 116, FCharactersFormattedDiskPageCount);
  PatchInt(writer, 124, FFirstPAPXFormattedDiskPageNumber);
  PatchInt(writer, 128, FParagraphsFormattedDiskPageCount);
  const int32_t lengths[] = {FMainDocumentLength, FFootNotesLength, FHeadersFootersLength, FMacroLength,
                             FCommentsLength, FEndNotesLength, FMainDocumentTextBoxesLength, FHeaderTextBoxesLength};
  for (size_t i = 0; i < 8; ++i) PatchInt(writer, 76 + 4 * i, lengths[i]);
  for (size_t offset : {108u, 120u, 132u}) PatchInt(writer, offset, 0x000FFFFF);

  auto writePair = [&](size_t offset, int32_t fc, int32_t lcb) {
    PatchInt(writer, offset, fc);
    PatchInt(writer, offset + 4, lcb);
  };
// The pair at 946 is written only when its size is not 0; otherwise its eight bytes stay as they
// were and the offset is not stored.
#define DOC_FIB_WRITE_PAIR(stem, offset) \
  if (offset != 946 || F##stem##Size != 0) writePair(offset, F##stem##Offset, F##stem##Size);
  // The style sheet pair goes out twice, at 162 from the list and then at 154, the first slot of
  // the pair area; Read takes the one at 162.
  DOC_FIB_PAIRS(DOC_FIB_WRITE_PAIR)
#undef DOC_FIB_WRITE_PAIR
  writePair(154, FStyleSheetOffset, FStyleSheetSize);
}

bool TdxFileInformationBlock::StoryLengthsFit(size_t wordDocumentBytes) const {
  int64_t characters = 0;
  for (int32_t length : {FMainDocumentLength, FFootNotesLength, FHeadersFootersLength, FMacroLength, FCommentsLength,
                         FEndNotesLength, FMainDocumentTextBoxesLength, FHeaderTextBoxesLength}) {
    // A negative length is refused before it is added, since -4000 would otherwise hide an excess
    // of 4000 characters in another story.
    if (length < 0) return false;
    characters += length;
  }
  return characters <= int64_t(wordDocumentBytes);
}

std::vector<TdxFileInformationBlock::NamedValue> TdxFileInformationBlock::Fields() const {
  std::vector<NamedValue> fields = {
      {"FVersion", FVersion},
      {"FFlags", FFlags.Bits()},
      {"FFirstCharacterFileOffset", FFirstCharacterFileOffset},
      {"FLastCharacterFileOffset", FLastCharacterFileOffset},
      {"FLastByteFileOffset", FLastByteFileOffset},
      {"FFirstCHPXFormattedDiskPageNumber", FFirstCHPXFormattedDiskPageNumber},
      {"FCharactersFormattedDiskPageCount", FCharactersFormattedDiskPageCount},
      {"FFirstPAPXFormattedDiskPageNumber", FFirstPAPXFormattedDiskPageNumber},
      {"FParagraphsFormattedDiskPageCount", FParagraphsFormattedDiskPageCount},
      {"FMainDocumentLength", FMainDocumentLength},
      {"FFootNotesLength", FFootNotesLength},
      {"FHeadersFootersLength", FHeadersFootersLength},
      {"FMacroLength", FMacroLength},
      {"FCommentsLength", FCommentsLength},
      {"FEndNotesLength", FEndNotesLength},
      {"FMainDocumentTextBoxesLength", FMainDocumentTextBoxesLength},
      {"FHeaderTextBoxesLength", FHeaderTextBoxesLength},
  };
// The stem StyleSheet yields the names "FStyleSheetOffset" and "FStyleSheetSize". They are string
// literals, so the views in NamedValue stay valid after the return.
#define DOC_FIB_NAME_PAIR(stem, offset)                      \
  fields.push_back({"F" #stem "Offset", F##stem##Offset}); \
  fields.push_back({"F" #stem "Size", F##stem##Size});
  DOC_FIB_PAIRS(DOC_FIB_NAME_PAIR)
#undef DOC_FIB_NAME_PAIR
  return fields;
}
