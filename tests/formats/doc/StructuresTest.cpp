// The byte structures: FIB, string tables, font entries and the font
// manager, the CLX and piece table, the position converter, colour and
// border descriptors, value conversions, bin tables and pages.
#include "formats/doc/Conversions.h"
#include "formats/doc/DocTestSupport.h"
#include "formats/doc/FileInformationBlock.h"
#include "formats/doc/FormattedDiskPages.h"
#include "formats/doc/PieceTable.h"
#include "formats/doc/StringTables.h"

#include <gtest/gtest.h>

using doc_test::Bytes;
using doc_test::Hex;
using Flag = TdxFileInformationFlag;

namespace {

TEST(DocFib, WrittenBlockReadsBack) {
  TdxFileInformationBlock fib;
  fib.FFlags.Include(Flag::TableStreamType);
  fib.FFlags.Include(Flag::QuickSaves);
  fib.FFirstCharacterFileOffset = 0x800;
  fib.FMainDocumentLength = 42;
  fib.FHeaderTextBoxesLength = 7;
  fib.FStyleSheetOffset = 100, fib.FStyleSheetSize = 20;
  fib.FRangeEditPermissionsUsernamesOffset = 300, fib.FRangeEditPermissionsUsernamesSize = 9;
  ByteWriter writer;
  fib.Write(writer);
  ASSERT_EQ(writer.Size(), TdxFileInformationBlock::kWrittenSize);
  const std::vector<uint8_t>& bytes = writer.Bytes();
  EXPECT_EQ(bytes[10] | bytes[11] << 8, 0x02F0);  // quick saves written as the count 15
  // The style sheet pair, offset 100 and size 20, is written twice in a row, in the first two of
  // the 8-byte offset and size pairs that start at 154.
  EXPECT_EQ(Hex({bytes.begin() + 154, bytes.begin() + 162}), Hex({bytes.begin() + 162, bytes.begin() + 170}));
  // This is pair 99, counted from 0 at byte 154: 154 + 99 * 8 = 946. It was not set and must be
  // written as zeros.
  EXPECT_EQ(Hex({bytes.begin() + 946, bytes.begin() + 954}), "00 00 00 00 00 00 00 00");
  ByteReader reader(bytes);
  TdxFileInformationBlock read;
  read.Read(reader);
  // The test doesn't set a version on the block it writes, yet 0xC1 must come back.
  EXPECT_EQ(read.FVersion, 0xC1u);
  EXPECT_EQ(read.FFlags, fib.FFlags);
  EXPECT_EQ(read.FMainDocumentLength, 42);
  EXPECT_EQ(read.FRangeEditPermissionsUsernamesSize, 9);
  // The start of a text part is the sum of the lengths of the parts before it. Only the main text
  // has a length here besides the header text boxes, whose own 7 must not be counted.
  EXPECT_EQ(read.GetHeaderTextBoxesStart(), 42);
}

TEST(DocFib, FlagsWord) {
  // Bits 4 to 7 of the flags word hold a count of quick saves, and the model keeps just whether it
  // is nonzero. A count of 1 therefore comes back as 15, the same word with 0x00F0.
  const auto one = TdxFileInformationFlags::FromFlagsWord(0x0010);
  EXPECT_TRUE(one.Contains(Flag::QuickSaves));
  EXPECT_EQ(one.ToFlagsWord(), 0x00F0);
  EXPECT_TRUE(TdxFileInformationFlags::FromFlagsWord(0x8301).Contains(Flag::Obfuscated));
  // These bits lie outside the quick save count, so the word must return unchanged.
  EXPECT_EQ(TdxFileInformationFlags::FromFlagsWord(0x8305).ToFlagsWord(), 0x8305);
}

TEST(DocFib, PairsBeyondTheFibsOwnCountAreAbsent) {
  // The filler makes any field that is really read come out as 0x11111111, while a field that was
  // skipped stays 0. This is how the checks below tell the two apart.
  std::vector<uint8_t> bytes(1472, 0x11);
  // The word at 152 is the number of pairs in the block: 154 + 93 * 8 = 898. The stream itself
  // goes on to 1472, so the end of the data can't be what stops the reading.
  bytes[152] = 93, bytes[153] = 0;  // 93 pairs end at 898
  ByteReader reader(bytes);
  TdxFileInformationBlock fib;
  fib.Read(reader);
  EXPECT_EQ(fib.FListFormatOverrideInformationSize, 0x11111111);
  EXPECT_EQ(fib.FRmdThreadingSize, 0);
  EXPECT_EQ(fib.FDocumentFileRecordsOffset, 0);
  EXPECT_EQ(fib.FRangeEditPermissionsInformationSize, 0);
  // 100 bytes end before the pair count at 152. Missing pairs are tolerated, but a cut within the
  // fixed part throws.
  std::vector<uint8_t> shortStream(100, 0);
  ByteReader shortReader(shortStream);
  EXPECT_THROW(fib.Read(shortReader), EEndOfData);
}

TEST(DocStringTable, ReadAndWrite) {
  // The first word is the count itself, so this is the one-byte form. The second word is the size
  // of extra data per string, 0 here. Each string begins with its length in bytes.
  auto bytes = Bytes("02 00 00 00 02 41 07 03 42 09 FF");  // count 2, two 1-byte strings
  ByteReader reader(bytes);
  auto table = TdxDocStringTable::FromStream(reader, 0, int64_t(bytes.size()));
  EXPECT_FALSE(table->IsExtended());
  ASSERT_EQ(table->Data().size(), 2u);
  EXPECT_EQ(table->Data()[0], u"A");  // U+0007 removed
  // Tab survives the filtering that removes U+0007. The third byte, 0xFF, is left out of the
  // comparison.
  EXPECT_EQ(table->Data()[1].substr(0, 2), u"B\t");
  ByteWriter writer;
  table->Write(writer);
  // 17 characters are six bytes in hex. Whatever form was read, the table is written in the
  // extended form, which starts with FF FF.
  EXPECT_EQ(Hex(writer.Bytes()).substr(0, 17), "FF FF 02 00 00 00");
  // In the extended form the length counts 16-bit characters, 3 here. U+FFFF is removed and the
  // carriage return is kept, so two characters remain.
  auto extended = Bytes("FF FF 01 00 00 00 03 00 43 00 FF FF 0D 00");
  ByteReader extendedReader(extended);
  EXPECT_EQ(TdxDocStringTable::FromStream(extendedReader, 0, 14)->Data()[0], u"C\r");
  TdxDocStringTable empty;
  ByteWriter none;
  // An empty table writes no bytes unless ShouldWriteEmptyTable is set. Then the header alone is
  // written: the marker, a count of 0 and the extra data size of 2.
  empty.Write(none);
  EXPECT_EQ(none.Size(), 0u);
  empty.ShouldWriteEmptyTable = true;
  empty.SetExtraDataSize(2);
  empty.Write(none);
  EXPECT_EQ(Hex(none.Bytes()), "FF FF 00 00 02 00");
  // The offset 500 lies past the 11 bytes. The result is an empty table and not an exception.
  ByteReader beyond(bytes);
  EXPECT_EQ(TdxDocStringTable::FromStream(beyond, 500, 10)->Data().size(), 0u);
}

// Builds one font entry: 40 fixed bytes, then the name in 16-bit characters and a two-byte
// terminator. The first byte is the entry size less one, so a name of n characters gives 2n + 41.
// A value of 0 or more for cbFfnM1 replaces it, which lets a test claim a length the entry doesn't
// have.
std::vector<uint8_t> Ffn(std::u16string_view name, int cbFfnM1 = -1) {
  ByteWriter w;
  w.U8(uint8_t(cbFfnM1 >= 0 ? cbFfnM1 : int(2 * name.size() + 41)));
  w.U8(0x16), w.U16LE(400), w.U8(0), w.U8(0), w.Fill(0, 34);
  for (char16_t c : name) w.U16LE(c);
  w.U16LE(0);
  return w.Take();
}

TEST(DocFonts, EntriesAndNames) {
  const auto entry = Ffn(u"Arial!");
  // Six characters: 2 * 6 + 41 = 53.
  EXPECT_EQ(entry[0], 53);
  ByteReader reader(entry);
  EXPECT_EQ(TdxDocFontFamilyName::FromStream(reader).FFontName, u"Arial!");
  // A name that is too long is cut at its comma if it has one. Without a comma it is cut to 42
  // characters. With the comma in first place nothing would be left before it, so the cut to 42
  // applies there too.
  EXPECT_EQ(TdxDocFontFamilyName::NormalizeFontName(u"Abcdefgh,ijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx"), u"Abcdefgh");
  EXPECT_EQ(TdxDocFontFamilyName::NormalizeFontName(std::u16string(50, u'x')).size(), 42u);
  EXPECT_EQ(TdxDocFontFamilyName::NormalizeFontName(u"," + std::u16string(49, u'y')).size(), 42u);
}

TEST(DocFonts, DamagedLengthsEndTheEntryOrTheTable) {
  ByteWriter table;
  table.U16LE(3), table.U16LE(0);
  // The length byte 10 announces 11 bytes, fewer than the 42 an entry without a name needs, so the
  // name length works out as 11 - 42 = -31.
  const auto shortEntry = Ffn(u"", 10);  // a name length of -31 bytes
  // Only the 11 announced bytes are appended, so the next entry starts exactly where the length
  // byte says. "Good" is found only if the reader steps by that length and not by the fixed part.
  table.Append(std::span(shortEntry).first(11));
  table.Append(Ffn(u"Good"));
  // The entry claims 201 bytes but has 66, so it reaches past the table. Reading stops there, and
  // two fonts remain although the header announces three.
  table.Append(Ffn(u"Past the end", 200));  // longer than the table
  ByteReader reader(table.Bytes());
  TdxDocFontManager fonts(reader, 0, int64_t(table.Size()));
  ASSERT_EQ(fonts.DocumentFonts().size(), 2u);
  EXPECT_EQ(fonts.DocumentFonts()[0].FFontName, u"");
  EXPECT_EQ(fonts.GetFontName(1), u"Good");
  // An index outside the list, negative ones included, gives a default name and no failure.
  EXPECT_EQ(fonts.GetFontName(5), u"Times New Roman");
  EXPECT_EQ(fonts.GetFontName(-1), u"Times New Roman");
}

TEST(DocFonts, RunAfterASymbolGetsTheLastOrdinaryFont) {
  ByteWriter table;
  table.U16LE(2), table.U16LE(0);
  table.Append(Ffn(u"Alpha"));
  table.Append(Ffn(u"Symbol"));
  ByteReader reader(table.Bytes());
  TdxDocFontManager fonts(reader, 0, int64_t(table.Size()));
  doc_test::Codec codec;
  auto first = codec.Apply(Bytes("4F 4A 00 00"));
  // The symbol sprm carries its own font index, 1, in front of the character 0xF041.
  auto symbol = codec.Apply(Bytes("09 6A 01 00 41 F0"));
  auto plain = codec.Apply(Bytes("35 08 01"));
  // The manager remembers the last ordinary font between calls, so the runs must be passed in text
  // order. The symbol run uses its own font without replacing the remembered one, and the third
  // run, which names no font, gets Alpha again.
  fonts.SetFontName(*first);
  fonts.SetFontName(*symbol);
  fonts.SetFontName(*plain);
  EXPECT_EQ(first->FCharacterInfo->FFormattingInfo.FFontName, u"Alpha");
  EXPECT_EQ(symbol->FCharacterInfo->FFormattingInfo.FFontName, u"Symbol");
  EXPECT_EQ(plain->FCharacterInfo->FFormattingInfo.FFontName, u"Alpha");
}

TEST(DocPieceTable, ClxAndPieces) {
  // A block marked 01 has a two-byte length, 6 here, and is skipped. The mark 02 starts the piece
  // table with a four-byte length, 16: the positions 0 and 10 and one 8-byte descriptor.
  auto clx = Bytes("01 06 00 AA AA AA AA AA AA 02 10 00 00 00 00 00 00 00 0A 00 00 00 00 00 00 08 00 40 00 00");
  const auto plc = TdxComplexFileInformation::ExtractPieceTable(clx);
  ASSERT_EQ(plc.size(), 16u);
  auto table = TdxDocPieceTable::FromByteArray(plc);
  ASSERT_EQ(table->PcdCount(), 1);
  // The stored offset is 0x40000800. Bit 30 marks one byte per character, and the real offset is
  // then half of the rest: 0x800 / 2 = 0x400, with 10 bytes for 10 characters.
  EXPECT_TRUE(table->IsCompressed(0));
  EXPECT_EQ(table->GetOffset(0), 0x400u);
  EXPECT_EQ(table->GetLength(0), 10);
  EXPECT_EQ(Hex(table->ToByteArray()), Hex(plc));
  // The same piece without bit 30: the offset is taken as it stands and each character has two
  // bytes, so the length is 20.
  auto unicode = Bytes("00 00 00 00 0A 00 00 00 00 00 00 08 00 00 00 00");
  auto wide = TdxDocPieceTable::FromByteArray(unicode);
  EXPECT_EQ(wide->GetOffset(0), 0x800u);
  EXPECT_EQ(wide->GetLength(0), 20);
  // The length 0xFFFD runs far past the data when taken as 65533. Taken as -3 it would lead from
  // byte 3 back to byte 0 over and over. Either way the search must end with an empty result.
  EXPECT_TRUE(TdxComplexFileInformation::ExtractPieceTable(Bytes("01 FD FF 02")).empty());
  auto defaults = TdxDocPieceTable::CreateDefault(0x600, 30);
  EXPECT_TRUE(defaults->IsDefault());
  EXPECT_EQ(defaults->GetOffset(0), 0x600u);
  EXPECT_EQ(defaults->GetLength(0), 30);
}

TEST(DocPositionConverter, CollectedPositionsMapToTheModel) {
  TdxPositionConverter converter;
  converter.BeginInit();
  // Positions may arrive unsorted and repeated. They are collected between BeginInit and EndInit,
  // and that has to be finished before the mapping starts.
  converter.AppendPositions({12, 5, 12});
  converter.EndInit();
  converter.BeginEmbeddedContent(0, 20);
  // The arguments are the model position, the document position and the length. Document 0 to 10
  // maps to model 100 onward and 15 to 20 to model 110 onward, which leaves 10 to 15 without a
  // counterpart.
  converter.AdvanceNext(100, 0, 10);
  converter.AdvanceNext(110, 15, 5);
  converter.EndEmbeddedContent();
  int32_t model = 0;
  ASSERT_TRUE(converter.TryConvert(5, model));
  EXPECT_EQ(model, 105);
  // Position 12 falls into that gap. An exact request fails, while an inexact one moves on to the
  // start of the next mapped stretch, 110.
  EXPECT_FALSE(converter.TryConvert(12, true, model));
  ASSERT_TRUE(converter.TryConvert(12, false, model));
  EXPECT_EQ(model, 110);
  // The next collected position from 3 on is 5, which maps to 105.
  EXPECT_EQ(converter.GetNextObtainablePosition(3), 105);
}

TEST(DocDescriptors, ColoursShadingsBorders) {
  EXPECT_EQ(TdxDocColorReference::FromByteArray(Bytes("12 34 56 00"), 0).FColor, 0xFF123456u);
  // A fourth byte of FF means no colour of its own, whatever the first three say, and reads as 0.
  // Writing an empty reference gives the same form, 00 00 00 FF.
  EXPECT_EQ(TdxDocColorReference::FromByteArray(Bytes("12 34 56 FF"), 0).FColor, 0u);
  ByteWriter empty;
  TdxDocColorReference{}.GetBytes(empty);
  EXPECT_EQ(Hex(empty.Bytes()), "00 00 00 FF");
  // White and no colour differ only in the fourth byte, so testing the first three for FF would
  // lose white borders.
  EXPECT_EQ(TdxDocTableBorderColorReference::FromByteArray(Bytes("FF FF FF 00"), 0).FColor, 0xFFFFFFFFu);
  EXPECT_EQ(TdxDocTableBorderColorReference::FromByteArray(Bytes("FF FF FF FF"), 0).FColor, 0u);
  // 0x0441 holds the foreground index in bits 0 to 4 (1, black), the background index in bits 5 to
  // 9 (2, blue) and the pattern from bit 10 on (1).
  const auto shd80 = TdxDocShadingDescriptor80::FromWord(0x0441);
  EXPECT_EQ(shd80.FForeColor, 0xFF000000u);
  EXPECT_EQ(shd80.FBackgroundColor, 0xFF0000FFu);
  EXPECT_EQ(shd80.FShadingPattern, 1);
  EXPECT_EQ(shd80.ToWord(), 0x0441);
  // The stored width of 1 is raised to 2 in this older form. The colour index 6 is red, and the
  // low five bits of 0x65 give the distance 5; the bits above them are not part of it.
  const auto thin = TdxBorderDescriptor97::FromByteArray(Bytes("01 01 06 65"), 0);
  EXPECT_EQ(thin.FWidth, 2);
  EXPECT_EQ(thin.FBorderColor, 0xFFFF0000u);
  EXPECT_EQ(thin.FDistance, 5);
  // Four zero bytes say explicitly that there is no border. Four bytes of FF say nothing about
  // one, so FNotUseBorder must stay false there.
  EXPECT_TRUE(TdxBorderDescriptor97::FromByteArray(Bytes("00 00 00 00"), 0).FNotUseBorder);
  const auto untouched = TdxBorderDescriptor97::FromByteArray(Bytes("FF FF FF FF"), 0);
  EXPECT_FALSE(untouched.FNotUseBorder);
  EXPECT_EQ(untouched.FWidth, 0);
  auto stream = Bytes("FF FF FF FF 00 00 00 00 FF FF FF FF 01 00 00 00");
  ByteReader reader(stream);
  EXPECT_EQ(TdxBorderDescriptor::FromStream(reader).FWidth, 0);
  // An unused border still takes its full 8 bytes; otherwise the next descriptor would be read
  // from the wrong place.
  EXPECT_EQ(reader.Position(), 8u);
  const auto second = TdxBorderDescriptor::FromStream(reader);
  // Unlike the older four-byte form, this one keeps a width of 1 as it is.
  EXPECT_EQ(second.FWidth, 1);
  EXPECT_EQ(second.FColorReference.FColor, 0u);
  richedit::BorderInfo border;
  // The model counts in twentieths of a point and the descriptor in eighths: 15 * 8 / 20 = 6, and
  // 6 * 20 / 8 = 15 on the way back.
  border.Width = 15;
  EXPECT_EQ(TdxBorderDescriptor::ConvertFromBorderInfo(border).FWidth, 6);
  TdxBorderDescriptor six;
  six.FWidth = 6;
  six.ApplyProperties(border);
  EXPECT_EQ(border.Width, 15);
  EXPECT_EQ(TdxBorderDescriptor::BorderTypeToLineStyle(2), richedit::BorderLineStyle::Single);
  // A line style without a code of its own is written as 0.
  EXPECT_EQ(TdxBorderDescriptor::LineStyleToBorderType(richedit::BorderLineStyle::Thick), 0);
  EXPECT_EQ(TdxBorderDescriptor::LineStyleToBorderType(richedit::BorderLineStyle::DoubleWave), 21);
}

TEST(DocConversions, CodesAndModelValues) {
  using namespace richedit;
  EXPECT_EQ(doc::NumberingFormatFromCode(40), NumberingFormat::Decimal);
  EXPECT_EQ(doc::NumberingFormatFromCode(100), NumberingFormat::Decimal);
  EXPECT_EQ(doc::NumberingFormatFromCode(255), NumberingFormat::None);
  EXPECT_EQ(doc::NumberingFormatFromCode(23), NumberingFormat::Bullet);
  // 40 is left out because it reads as the fallback Decimal and can't be told apart from it
  // afterwards; 100 is another such code. The counter is an int because a uint8_t would never
  // reach 256.
  for (int code = 0; code < 256; ++code)  // every model value writes the code it is read from
    if (code != 40 && (code < 60 || code == 255)) {
      EXPECT_EQ(doc::NumberingFormatToCode(doc::NumberingFormatFromCode(uint8_t(code))), code);
    }
  EXPECT_EQ(doc::ParagraphAlignmentFromCode(4), ParagraphAlignment::Justify);
  EXPECT_EQ(doc::ListLevelAlignmentFromCode(3), ListNumberAlignment::Left);
  // Several codes can share one model value, and writing picks one of them: width unit 19 comes
  // back as 3, and vertical merge 2 also comes back as 3.
  EXPECT_EQ(doc::WidthUnitTypeToCode(doc::WidthUnitTypeFromCode(19)), 3);
  EXPECT_EQ(doc::WidthUnitTypeFromCode(0), WidthUnitType::Nil);
  EXPECT_EQ(doc::VerticalMergeToCode(doc::VerticalMergeFromCode(2)), 3);
  EXPECT_EQ(doc::CellTextDirectionFromCode(2), TextDirection::LeftToRightTopToBottom);
  EXPECT_EQ(doc::NotePositionFromCode(1), FootNotePosition::BottomOfPage);
  // An unknown code falls back to the same value as code 1.
  EXPECT_EQ(doc::NotePositionFromCode(7), FootNotePosition::BottomOfPage);
  EXPECT_EQ(doc::NotePositionToCode(FootNotePosition::EndOfSection), 0);
  EXPECT_EQ(doc::DopFootNotePositionToCode(FootNotePosition::EndOfSection), 0);
  EXPECT_EQ(doc::ProtectionTypeFromCode(3), ProtectionType::ReadOnly);
  EXPECT_EQ(doc::ProtectionTypeToCode(doc::ProtectionTypeFromCode(7)), 7);
}

// A "WordDocument" with character pages at 512 and 1024 and a paragraph page at 1536.
std::vector<uint8_t> PagesStream() {
  // Four sectors of 512 bytes. The first stays empty, as pages are addressed by sector number and
  // the tests use sectors 1 to 3.
  std::vector<uint8_t> word(2048, 0);
  // Lays out a character page: the run boundaries as 32-bit values with the low byte first, then
  // one offset byte per run, and the number of runs in the last byte of the sector. There is one
  // boundary more than there are runs.
  auto page = [&](size_t at, std::vector<int32_t> fcs, std::vector<uint8_t> inner) {
    for (size_t i = 0; i < fcs.size(); ++i)
      for (int b = 0; b < 4; ++b) word[at + 4 * i + size_t(b)] = uint8_t(fcs[i] >> (8 * b));
    for (size_t i = 0; i < inner.size(); ++i) word[at + 4 * fcs.size() + i] = inner[i];
    word[at + 511] = uint8_t(inner.size());
  };
  // An offset byte counts in units of two bytes, so 100 points to byte 200 of the page. An offset
  // of 0 means that the run has no properties.
  page(512, {100, 110, 120}, {0, 100});
  // At the target, a length byte of 3 is followed by the bold toggle 35 08 81.
  word[512 + 200] = 3, word[512 + 201] = 0x35, word[512 + 202] = 0x08, word[512 + 203] = 0x81;
  page(1024, {120, 130}, {0});
  // Paragraph page: runs with cb = 3 and with cb = 0, cb' = 3.
  for (int32_t i = 0, fcs[] = {100, 120, 130}; i < 3; ++i)
    for (int b = 0; b < 4; ++b) word[1536 + 4 * size_t(i) + size_t(b)] = uint8_t(fcs[i] >> (8 * b));
  // Entries in a paragraph page are 13 bytes long and not one: the first sits after the three
  // boundaries at byte 12, the second at 25. Their offsets 200 and 210 point to bytes 400 and 420.
  word[1536 + 12] = 200, word[1536 + 25] = 210, word[1536 + 511] = 2;
  // A first byte n other than 0 stands for 2n - 1 bytes: 3 gives 5, a two-byte style index and a
  // three-byte sprm.
  const uint8_t first[] = {3, 5, 0, 0x03, 0x24, 0x01};              // istd 5, jc 1
  // With a first byte of 0 the next byte n stands for 2n bytes: 3 gives 6, so an odd amount of
  // data needs a pad byte, which must not be taken for another sprm.
  const uint8_t second[] = {0, 3, 7, 0, 0x03, 0x24, 0x02, 0x00};  // istd 7, jc 2 and a pad byte
  std::copy(std::begin(first), std::end(first), word.begin() + 1536 + 400);
  std::copy(std::begin(second), std::end(second), word.begin() + 1536 + 420);
  return word;
}

// Writes the boundaries and then the sector numbers, all as 32-bit values, and reads them back as
// a bin table. There must be one boundary more than pages. The last argument is the length of the
// main stream, against which the pages are checked.
std::unique_ptr<TdxBinTable> BinTable(std::vector<int32_t> fcs, std::vector<uint32_t> pages, int64_t length) {
  ByteWriter w;
  for (int32_t fc : fcs) w.U32LE(uint32_t(fc));
  for (uint32_t page : pages) w.U32LE(page);
  ByteReader reader(w.Bytes());
  return TdxBinTable::FromStream(reader, 0, int64_t(w.Size()), length);
}

TEST(DocPages, BinTablesPagesAndBorders) {
  const std::vector<uint8_t> word = PagesStream();
  // Sector 99 would start at 99 * 512 = 50688, past the 2048 bytes. It is replaced, and its slot
  // holds 1024 like the one after it, so the number of sectors still matches the boundaries.
  const auto beyond = BinTable({0, 10, 20, 30}, {1, 99, 2}, int64_t(word.size()));
  EXPECT_EQ(beyond->SectorsOffsets(), (std::vector<uint32_t>{512, 1024, 1024}));
  ByteReader main(word);
  // Characters 100 to 120 are looked up in the sector at 512, 120 to 130 in the one at 1024, and
  // paragraphs in the one at 1536.
  TdxFormattedDiskPageHelper helper(main, BinTable({100, 120, 130}, {1, 2}, 2048), BinTable({100, 130}, {3}, 2048),
                                    nullptr);
  doc_test::Codec codec;
  // 105 lies in the run from 100 to 110, whose offset is 0. 115 lies in the next run and finds the
  // toggle, which stays the raw 0x81 because no style is applied here. 50 lies before the first
  // boundary and gives no properties.
  EXPECT_FALSE(helper.UpdateCharacterProperties(105, codec.factory)->HasInfos());
  EXPECT_EQ(helper.UpdateCharacterProperties(115, codec.factory)->FCharacterInfo->FFormattingInfo.FFontBold, 0x81);
  EXPECT_FALSE(helper.UpdateCharacterProperties(50, codec.factory)->HasInfos());
  auto first = codec.factory.CreatePropertyContainer({});
  helper.UpdateParagraphProperties(101, *first);
  EXPECT_EQ(first->FParagraphInfo->FParagraphStyleIndex, 5);
  EXPECT_EQ(first->FParagraphInfo->FFormattingInfo.Alignment, richedit::ParagraphAlignment::Center);
  auto second = codec.factory.CreatePropertyContainer({});
  helper.UpdateParagraphProperties(125, *second);
  EXPECT_EQ(second->FParagraphInfo->FParagraphStyleIndex, 7);
  EXPECT_EQ(second->FParagraphInfo->FFormattingInfo.Alignment, richedit::ParagraphAlignment::Right);
  const auto borders = helper.GetTextRunBorders();
  // The pages supply 100, 110, 120 and 130, several of them more than once. Equal offsets are
  // merged into one border that collects the reasons, so four remain.
  ASSERT_EQ(borders.size(), 4u);
  EXPECT_EQ(borders[0].FOffset, 100);
  EXPECT_TRUE(borders[0].FReason.Contains(TdxTextRunStartReason::TextRunMark));
  EXPECT_TRUE(borders[0].FReason.Contains(TdxTextRunStartReason::ParagraphMark));
  EXPECT_EQ(borders[2].FOffset, 120);  // shared by two character pages and one paragraph page
}

TEST(DocPages, WrittenPagesReadBack) {
  TdxCHPXFormattedDiskPage chpx;
  // Three boundaries enclose two runs. Offset 0 goes with an empty grpprl, and 250 points to byte
  // 500, where the length byte and three data bytes still fit in front of the run count at 511.
  chpx.FFc = {100, 110, 120};
  chpx.FInnerOffsets = {0, 250};
  chpx.FGrpchpx = {{}, {0x35, 0x08, 0x01}};
  TdxPAPXFormattedDiskPage papx;
  papx.FFc = {100, 120};
  papx.FInnerOffsets = {200};
  papx.FStyleIndexes = {3};
  papx.FGrppapx = {{0x03, 0x24, 0x01}};
  ByteWriter writer;
  // An empty first sector, so that the pages written next start at 512 and 1024.
  writer.Fill(0, 512);
  chpx.Write(writer);
  papx.Write(writer);
  ByteReader reader(writer.Bytes());
  const auto chpxRead = TdxCHPXFormattedDiskPage::FromStream(reader, 512);
  EXPECT_EQ(chpxRead->FFc, chpx.FFc);
  // begin and end come from two separate calls, which works only because both results refer to the
  // same bytes of the page.
  EXPECT_EQ(Hex(std::vector<uint8_t>(chpxRead->GetGrpprl(250).begin(), chpxRead->GetGrpprl(250).end())), "35 08 01");
  const auto papxRead = TdxPAPXFormattedDiskPage::FromStream(reader, 1024);
  const auto entry = papxRead->GetPapx(200);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->styleIndex, 3);
  // The size covers the sprm alone; the style index in front of it and the length byte are not
  // part of it.
  EXPECT_EQ(entry->grpprl.size(), 3u);
  // A page whose run count does not fit the page reads as empty.
  std::vector<uint8_t> bad(512, 0);
  // 200 runs would need 201 boundaries of four bytes, 804 bytes in a page of 512.
  bad[511] = 200;
  ByteReader badReader(bad);
  EXPECT_TRUE(TdxCHPXFormattedDiskPage::FromStream(badReader, 0)->FInnerOffsets.empty());
}

TEST(DocPages, StrikeoutAgainstTheStyle) {
  using richedit::StrikeoutType;
  // The arguments are the single strike operand, the double strike operand and the style's type.
  // 0x81 turns off whatever strike the style has, and 0x80 keeps it, double included. When both
  // operands are on, double wins; 0x81 over an unstruck style gives a single line.
  EXPECT_EQ(TdxDocCharacterFormattingInfo::CalcStrikeoutType(0x81, 0, StrikeoutType::Double), StrikeoutType::None);
  EXPECT_EQ(TdxDocCharacterFormattingInfo::CalcStrikeoutType(0x80, 0, StrikeoutType::Double), StrikeoutType::Double);
  EXPECT_EQ(TdxDocCharacterFormattingInfo::CalcStrikeoutType(1, 1, StrikeoutType::None), StrikeoutType::Double);
  EXPECT_EQ(TdxDocCharacterFormattingInfo::CalcStrikeoutType(0x81, 0, StrikeoutType::None), StrikeoutType::Single);
  TdxDocCharacterFormattingInfo info;
  // A size of 0 is refused when set through the model, although the same value read from a file is
  // quietly raised to 1.
  EXPECT_THROW(info.SetDoubleFontSize(0), EInvalidArgument);
}

}  // namespace
