// The table-stream structures the DOC reader adds to the first layer: the
// document properties, the style sheet, the list tables, the field tables
// with the hyperlink data, the section table, the header positions, the
// document file records and the document variables, each read and written.
#include "formats/doc/ContentBuilder.h"
#include "formats/doc/DocErrors.h"
#include "formats/doc/DocTestSupport.h"
#include "formats/doc/Fields.h"
#include "formats/doc/SectionTable.h"
#include "formats/doc/StylesImport.h"

#include <gtest/gtest.h>

using doc_test::Bytes;

namespace {

using richedit::FootNotePosition;
using richedit::LineNumberingRestart;

// Hand-built little-endian byte blocks go through the readers, and the resulting fields are
// compared with values that can be worked out from the bytes. Several tests then write the object
// again and check either the raw bytes or a second read. Small builders such as DopWith, Std,
// SheetOf and HyperlinkData assemble the input, so an offset or length changed there shifts what
// the tests below them see. Malformed input is expected to end in an exception or a defined
// default, depending on the structure. The tests share no state, but within a test the order of
// writes is the file layout.
std::unique_ptr<TdxDocDocumentProperties> ReadDop(std::vector<uint8_t> bytes) {
  ByteReader reader(bytes);
  return TdxDocDocumentProperties::FromStream(reader, 0);
}

// A DOP of the full written size whose bytes at offsets are set.
std::vector<uint8_t> DopWith(std::initializer_list<std::pair<size_t, uint16_t>> words) {
  std::vector<uint8_t> bytes(TdxDocDocumentProperties::kWrittenSize, 0);
  // Each word goes in low byte first, so {0, 0x0043} stores 43 at offset 0 and 00 at offset 1. An
  // offset must be at most kWrittenSize - 2, since nothing checks it.
  for (const auto& [offset, value] : words) bytes[offset] = uint8_t(value), bytes[offset + 1] = uint8_t(value >> 8);
  return bytes;
}

TEST(DocDocumentProperties, FieldsReadFromTheirBits) {
  // Several fields share one word. 0x8321 at 82 holds the view kind 1 in its low three bits, the
  // zoom 0x321 >> 3 = 100 above them, zoom type 0, and the gutter position in the top bit. 0x0005
  // at 2 is restart code 1 plus the initial number 1 shifted left by two. In 0x00B8 at 598, bit 3
  // enforces protection, bits 4 to 6 give 3 for read-only, and bit 7 shows the background shape.
  auto dop = ReadDop(DopWith({{0, 0x0043}, {2, 0x0005}, {82, 0x8321}, {78, 0x3412}, {80, 0x7856}, {598, 0x00B8}}));
  EXPECT_TRUE(dop->GetDifferentOddAndEvenPages());
  EXPECT_TRUE(dop->FWidowControl);
  EXPECT_EQ(dop->FFootNotePosition, FootNotePosition::BelowText);
  EXPECT_EQ(dop->FFootNoteNumberingRestartType, LineNumberingRestart::NewSection);
  EXPECT_EQ(dop->FFootnoteInitialNumber, 1);
  EXPECT_EQ(dop->FViewKind, 1);
  EXPECT_EQ(dop->FZoomPercentage, 100);
  EXPECT_EQ(dop->FZoomType, 0);
  EXPECT_TRUE(dop->FGutterPosition);
  // The words at 78 and 80 lie in the block as 12 34 56 78, and the reader hands the hash out in
  // reverse byte order.
  EXPECT_EQ(dop->FPasswordHash, Bytes("78 56 34 12"));
  EXPECT_TRUE(dop->GetEnforceProtection());
  EXPECT_EQ(dop->FProtectionType, richedit::ProtectionType::ReadOnly);
  EXPECT_TRUE(dop->GetDisplayBackgroundShape());

  // A block too short for the protection word keeps those defaults.
  std::vector<uint8_t> shortBlock = DopWith({{598, 0x00B8}, {78, 1}});
  // Cutting at 500 removes the word at 598 but keeps the 1 stored at 78. The hash still comes out
  // as a single zero byte, so it is taken from the block only when the protection word is there
  // too.
  shortBlock.resize(500);
  auto defaults = ReadDop(shortBlock);
  EXPECT_EQ(defaults->FPasswordHash, std::vector<uint8_t>{0});
  EXPECT_FALSE(defaults->GetEnforceProtection());
  // 500 bytes are accepted with defaults, but 300 end inside the part the reader requires, which
  // raises an error instead of giving defaults.
  EXPECT_THROW(ReadDop(std::vector<uint8_t>(300, 0)), EEndOfData);
}

TEST(DocDocumentProperties, DatesReadAndWrite) {
  const TdxDocDateTime none = TdxDocDocumentProperties::NoDate();
  struct Case {
    uint32_t dttm;
    bool isNoDate;
  };
  // minute | hour << 6 | day << 11 | month << 16 | (year - 1900) << 20
  const uint32_t valid = 30 | 14u << 6 | 15u << 11 | 3u << 16 | 124u << 20;
  // The valid value is 14:30 on 15 March 2024, as 124 counts from 1900. The bad values fit their
  // bit fields, so the reader has to check the calendar ranges, including the length of the month,
  // and not just mask the bits.
  const Case cases[] = {{0, true},
                        {valid, false},
                        {30 | 14u << 6 | 15u << 11 | 13u << 16 | 124u << 20, true},   // month 13
                        {30 | 14u << 6 | 30u << 11 | 2u << 16 | 124u << 20, true},    // 30 February
                        {30 | 25u << 6 | 15u << 11 | 3u << 16 | 124u << 20, true}};   // hour 25
  for (const Case& c : cases) {
    const TdxDocDateTime date = TdxDocDocumentProperties::ReadDTTM(c.dttm);
    EXPECT_EQ(date == none, c.isNoDate) << std::hex << c.dttm;
  }
  // The weekday bits above the year are zero in this value, so the exact comparison also requires
  // the writer to leave them zero.
  EXPECT_EQ(TdxDocDocumentProperties::WriteDTTM(TdxDocDocumentProperties::ReadDTTM(valid)), valid);
  // Zero stands for a missing date in both directions: it reads as NoDate() and NoDate() is
  // written as zero.
  EXPECT_EQ(TdxDocDocumentProperties::WriteDTTM(none), 0u);
}

TEST(DocDocumentProperties, WrittenBlockReadsBack) {
  auto dop = TdxDocDocumentProperties::CreateDefault();
  dop->SetDifferentOddAndEvenPages(true);
  // Neither the protection type nor the annotation lock is assigned in this test, yet both are
  // expected after reading back, so they must come from the defaults or from this setter.
  dop->SetEnforceProtection(true);
  dop->FPasswordHash = Bytes("01 02 03 04");
  dop->FDoptypography->FFollowingPuncts[0] = u'!';
  dop->FDoptypography->FLeadingPuncts[50] = u'(';
  ByteWriter writer;
  dop->Write(writer);
  // The block has a fixed size, and a failed check stops the test here, before the bytes are
  // indexed below.
  ASSERT_EQ(writer.Size(), TdxDocDocumentProperties::kWrittenSize);
  EXPECT_EQ(writer.Bytes()[2] | writer.Bytes()[3] << 8, 0x0004);  // footnotes: continuous from 1
  auto back = ReadDop(writer.Take());
  EXPECT_TRUE(back->GetDifferentOddAndEvenPages());
  EXPECT_TRUE(back->GetEnforceProtection());
  EXPECT_TRUE(back->FLockAnnotations);
  EXPECT_EQ(back->FProtectionType, richedit::ProtectionType::ReadOnly);
  // The writer stores the hash bytes in the order held, and the reader reverses them, so one write
  // and read turns 01 02 03 04 into 04 03 02 01.
  EXPECT_EQ(back->FPasswordHash, Bytes("04 03 02 01"));
  EXPECT_EQ(back->FFootNotePosition, FootNotePosition::BelowText);
  EXPECT_EQ(back->FHyphenationHotZone, 360);
  EXPECT_EQ(back->FDoptypography->FFollowingPuncts[0], u'!');
  EXPECT_EQ(back->FDoptypography->FLeadingPuncts[50], u'(');
}

// --- Style sheet ----------------------------------------------------------------------

// One STD of a base size of 10: sti, kind | base << 4, next << 4, bchUpe, grfstd,
// the name and the UPXs.
std::vector<uint8_t> Std(uint16_t kind, uint16_t base, const std::string& nameBytes, const std::string& upxs) {
  std::vector<uint8_t> std = Bytes("01 00");
  // The kind takes the low four bits and the base index the twelve above. Kind 1 with base 0xFFF
  // gives 0xFFF1, stored as F1 FF.
  const uint16_t kindAndBase = uint16_t(kind | base << 4);
  std.push_back(uint8_t(kindAndBase)), std.push_back(uint8_t(kindAndBase >> 8));
  // The next style is 0xFFF and bchUpe stays zero, which the reader accepts. The flags 0x1002 set
  // the hidden bit 0x0002 and the quick-format bit 0x1000, both checked later.
  for (uint8_t b : Bytes("F0 FF 00 00 02 10")) std.push_back(b);
  for (uint8_t b : Bytes(nameBytes)) std.push_back(b);
  // UPXs start at an even offset within the STD. The 8-bit name "ABC" takes 5 bytes after the
  // 10-byte base, so 15 becomes 16 before they are appended.
  if (std.size() % 2) std.push_back(0);
  for (uint8_t b : Bytes(upxs)) std.push_back(b);
  // The length prefix leaves out its own two bytes, which is why a bare 00 00 can serve as an
  // empty slot.
  std::vector<uint8_t> out{uint8_t(std.size()), uint8_t(std.size() >> 8)};
  out.insert(out.end(), std.begin(), std.end());
  return out;
}

std::vector<uint8_t> SheetOf(std::initializer_list<std::vector<uint8_t>> slots) {
  // The first word, 0x12, is the size of the 18 header bytes after it. They announce three slots
  // and a base size of 10, which must match the 10 bytes Std() writes before the name.
  std::vector<uint8_t> sheet = Bytes("12 00 03 00 0A 00 01 00 5B 00 00 00 00 00 02 00 00 00 00 00");
  for (const auto& slot : slots) sheet.insert(sheet.end(), slot.begin(), slot.end());
  return sheet;
}

TEST(DocStyleSheet, ReadsSlotsNamesAndUpxs) {
  const std::vector<uint8_t> sheetBytes = SheetOf({
      Bytes("00 00"),  // an empty first slot
      Std(1, 0xFFF, "02 00 41 00 01 00 00 00", "04 00 00 00 35 08 02 00 35 08"),  // UTF-16 "A\x01"
      Std(2, 1, "03 41 42 43 00", "02 00 35 08"),                                   // 8-bit "ABC"
  });
  ByteReader reader(sheetBytes);
  auto sheet = TdxDocStyleSheet::FromStream(reader, 0, int64_t(sheetBytes.size()));
  ASSERT_EQ(sheet->FStyles.size(), 3u);
  // An empty slot stays in the vector as null, so that style indexes keep matching slot positions.
  // Code walking FStyles has to allow for null.
  EXPECT_EQ(sheet->FStyles[0], nullptr);
  const TdxStyleDescriptionBase& paragraph = *sheet->FStyles[1];
  EXPECT_EQ(paragraph.FStyleIndex, 1);
  EXPECT_EQ(paragraph.FStyleType, TdxStyleType::Paragraph);
  // The stored name has two characters, and the control character after the "A" is dropped on
  // reading.
  EXPECT_EQ(paragraph.FStyleName, u"A");
  // A base of 0xFFF means no base style and is mapped to kNoStyle.
  EXPECT_EQ(paragraph.FBaseStyleIndex, TdxStyleDescriptionBase::kNoStyle);
  EXPECT_EQ(paragraph.FNextStyleIndex, 0xFFF);
  EXPECT_TRUE(paragraph.FHidden);
  EXPECT_TRUE(paragraph.FQFormat);
  // The paragraph UPX has length 4, but its first two bytes are a style index, so just 35 08 is
  // kept. The character UPX has no such prefix and keeps its whole two bytes.
  EXPECT_EQ(paragraph.FParagraphUPX, Bytes("35 08"));
  EXPECT_EQ(paragraph.FCharacterUPX, Bytes("35 08"));
  const TdxStyleDescriptionBase& character = *sheet->FStyles[2];
  EXPECT_EQ(character.FStyleName, u"ABC");
  EXPECT_EQ(character.FBaseStyleIndex, 1);
  EXPECT_EQ(character.FCharacterUPX, Bytes("35 08"));

  // Written again: every cbStd equals its bchUpe and is even, and it reads back.
  ByteWriter writer;
  sheet->Write(writer);
  const std::vector<uint8_t>& written = writer.Bytes();
  EXPECT_EQ(written[0] | written[1] << 8, 386);
  ByteReader again(written);
  auto back = TdxDocStyleSheet::FromStream(again, 0, int64_t(written.size()));
  ASSERT_EQ(back->FStyles.size(), 3u);
  EXPECT_EQ(back->FStyles[2]->FStyleName, u"ABC");
  EXPECT_EQ(back->FStyles[1]->FCharacterUPX, Bytes("35 08"));
  // The written header is 386 bytes long behind its own size word, so the first slot starts at
  // 388.
  size_t at = 2 + 386;
  while (at < written.size()) {
    const size_t length = written[at] | written[at + 1] << 8;
    if (length) {
      EXPECT_EQ(length % 2, 0u);
      // bchUpe lies 6 bytes into the STD, hence 8 bytes after the start of the length prefix.
      EXPECT_EQ(length, size_t(written[at + 8] | written[at + 9] << 8));
    }
    // An empty slot has length 0 and moves the walk on by its prefix alone.
    at += 2 + length;
  }

  const std::vector<uint8_t> badKind = SheetOf({Std(7, 0xFFF, "00 00 00 00", "")});
  ByteReader bad(badKind);
  EXPECT_THROW(TdxDocStyleSheet::FromStream(bad, 0, int64_t(badKind.size())), EdxDocException);
}

TEST(DocStyleSheet, BaseOrderLeavesCyclesOut) {
  // The sheet holds its styles through unique_ptr, so the lambda hands it out by moving or
  // eliding, not by copying.
  auto sheetOf = [](std::vector<int16_t> bases) {
    TdxDocStyleSheet sheet;
    for (size_t i = 0; i < bases.size(); ++i) {
      if (bases[i] == -2) {
        sheet.FStyles.push_back(nullptr);
        continue;
      }
      auto style = std::make_unique<TdxParagraphStyleDescription>();
      style->FStyleIndex = int32_t(i);
      style->FBaseStyleIndex = bases[i] < 0 ? TdxStyleDescriptionBase::kNoStyle : bases[i];
      sheet.FStyles.push_back(std::move(style));
    }
    return sheet;
  };
  struct Case {
    std::vector<int16_t> bases;  // -1 no base, -2 an empty slot
    std::vector<size_t> order;
  };
  const Case cases[] = {
      {{2, -1, 1}, {1, 2, 0}},         // bases first
      {{-1, 1, 1, -2}, {0, 3}},        // a style based on itself and one based on it are left out
      {{1, 0, 2}, {}},                 // every style in a cycle: nothing in order
  };
  for (const Case& c : cases) EXPECT_EQ(TdxDocStylesImportHelper::SortByBaseStyles(sheetOf(c.bases)), c.order);
}

// --- Lists ------------------------------------------------------------------------------

TEST(DocListLevel, NumberTextAndDisplayFormat) {
  struct Case {
    std::u16string numberText;  // without the leading space
    std::vector<uint8_t> placeholders;
    std::u16string format;
  };
  const Case cases[] = {
      {std::u16string{u'\0', u'.', u'\1', u')'}, {1, 3}, u"%0:s.%1:s)"},
      {std::u16string{u'\0', u'%', u'\1'}, {1, 3}, u"%0:s%%%1:s"},
      {u"\u2022", {}, u"\u2022"},
      {std::u16string{u'\0', u'.'}, {1, 7}, u"%0:s."},  // a placeholder beyond the text is skipped
  };
  for (const Case& c : cases) {
    TdxDocListLevel level;
    // With the leading space in front, the one-based placeholder indices address this string
    // directly.
    level.FDisplayTextPlaceHolder = u" " + c.numberText;
    std::copy(c.placeholders.begin(), c.placeholders.end(), level.FListLevelProperties.FPlaceholderIndices.begin());
    EXPECT_EQ(level.GetDisplayFormatString(), c.format);
  }
  TdxDocListLevel written;
  written.SetDisplayFormatString(u"%0:s%%%1:s");
  // The setter stores the text without a leading space, while the indices it fills in still count
  // from 1.
  EXPECT_EQ(written.FDisplayTextPlaceHolder, (std::u16string{u'\0', u'%', u'\1'}));
  EXPECT_EQ(written.FListLevelProperties.FPlaceholderIndices[0], 1);
  EXPECT_EQ(written.FListLevelProperties.FPlaceholderIndices[1], 3);
}

TEST(DocListTables, ReadAndWrite) {
  // One simple list (one LVL, start -5) and one LFO with a start override at level 2.
  ByteWriter table;
  // The table starts with a 16-bit count of lists. Each list entry is 28 bytes: two 32-bit ids,
  // nine 16-bit style links and two flag bytes.
  table.U16LE(1);
  table.U32LE(77), table.U32LE(0);
  for (int i = 0; i < 9; ++i) table.U16LE(0xFFF);
  table.U8(0x11), table.U8(0);  // simple and hybrid
  // From here on comes the level itself, placed after the list entries. As the list is marked
  // simple, one level follows and not nine.
  table.U32LE(uint32_t(-5)), table.U8(0), table.U8(0);
  table.Append(Bytes("01 00 00 00 00 00 00 00 00"));
  table.U8(1), table.U32LE(0), table.U32LE(0), table.U8(0), table.U8(0), table.U8(0), table.U8(0);
  table.U16LE(2), table.U16LE(0), table.U16LE(u'.');
  const size_t overrides = table.Size();
  // The override table has a 32-bit count, then a 16-byte entry whose byte 12 says that one level
  // override follows.
  table.U32LE(1), table.U32LE(77), table.Fill(0, 8), table.U8(1), table.Fill(0, 3);
  // The override data comes after all entries. In 0x12 the low four bits give level 2, and 0x10
  // marks the start value 9 as overridden.
  table.U32LE(0xFFFFFFFF), table.U32LE(9), table.U32LE(0x12);
  ByteReader reader(table.Bytes());
  // The size covers the count and the 28-byte entry but not the level behind them, which the
  // reader still has to find.
  auto lists = TdxDocListFormatInformation::FromStream(reader, 0, 28 + 2);
  ASSERT_EQ(lists->FListData.size(), 1u);
  ASSERT_EQ(lists->FListData[0]->FLevelsFormatting.size(), 1u);
  const TdxDocListLevel& level = *lists->FListData[0]->FLevelsFormatting[0];
  // The stored start of -5 is brought up to 0.
  EXPECT_EQ(level.FListLevelProperties.FStart, 0);
  // The byte after the nine placeholder positions is 1, which selects a space between number and
  // text.
  EXPECT_EQ(level.FListLevelProperties.FSeparator, u' ');
  EXPECT_EQ(level.GetDisplayFormatString(), u"%0:s.");
  auto lfos = TdxDocListOverrideFormatInformation::FromStream(reader, int64_t(overrides), 20);
  ASSERT_EQ(lfos->FFormatOverrideData.size(), 1u);
  const TdxDocListOverrideLevelFormat& lfolvl = *lfos->FFormatOverrideData[0]->FLevelFormatOverrideData.at(0);
  EXPECT_EQ(lfolvl.FOverriddenLevel, 2);
  EXPECT_TRUE(lfolvl.FOverrideStart);
  EXPECT_EQ(lfolvl.FStartAt, 9);

  ByteWriter out;
  lists->Write(out);
  EXPECT_EQ(out.Bytes()[2 + 26], 1);  // only the simple-list bit
  // An instance no written paragraph uses loses its level overrides.
  ByteWriter lfoOut;
  lfos->Write(lfoOut, false);
  // What remains is the count, the 16-byte entry with its override count set to 0, and the 4 bytes
  // that open its override data.
  EXPECT_EQ(lfoOut.Size(), 4u + 16 + 4);
  EXPECT_EQ(lfoOut.Bytes()[4 + 12], 0);
}

// --- Fields -------------------------------------------------------------------------------

TEST(DocFieldTable, ReadsDescriptors) {
  // cp 0 begin HYPERLINK, cp 5 separator, cp 9 end (0x15), cp 12 end (0x95, locked).
  const std::vector<uint8_t> bytes = Bytes("00 00 00 00 05 00 00 00 09 00 00 00 0C 00 00 00 10 00 00 00 "
                                           "13 58 14 FF 15 10 95 80");
  ByteReader reader(bytes);
  // A table of n fields has n + 1 positions of 4 bytes and n descriptors of 2 bytes, so n is (28 -
  // 4) / 6 = 4.
  auto table = TdxDocFieldTable::FromStream(reader, 0, int64_t(bytes.size()));
  ASSERT_EQ(table->FFieldDescriptors.size(), 4u);
  EXPECT_EQ(table->FCharacterPositions.size(), 5u);
  EXPECT_EQ(table->FFieldDescriptors[0]->GetBoundaryType(), 19);
  EXPECT_EQ(static_cast<const TdxDocFieldBeginDescriptor&>(*table->FFieldDescriptors[0]).CalcFieldType(), 42);
  EXPECT_EQ(table->FFieldDescriptors[2]->GetBoundaryType(), 21);
  // The boundary type comes from the low bits, so 0x95 counts as an end mark just as 0x15 does:
  // both give 21.
  EXPECT_EQ(table->FFieldDescriptors[3]->GetBoundaryType(), 21);
  EXPECT_EQ(static_cast<const TdxDocFieldEndDescriptor&>(*table->FFieldDescriptors[2]).FProperties, 0x10);
  // The last position closes the table and has no descriptor, so index 4 gives null although there
  // are five positions.
  EXPECT_EQ(table->GetFieldDescriptorByIndex(4), nullptr);
  ByteWriter writer;
  table->Write(writer);
  // Writing is not byte for byte: the end mark read as 15 is written as 95, and the property bytes
  // stay as they were.
  EXPECT_EQ(doc_test::Hex(writer.Take()), doc_test::Hex(Bytes("00 00 00 00 05 00 00 00 09 00 00 00 0C 00 00 00 10 00 00 00 "
                                                            "13 58 14 FF 95 10 95 80")));

  const std::vector<uint8_t> one = Bytes("07 00 00 00");
  ByteReader oneReader(one);
  // Four bytes are a valid empty table, with its closing position and no descriptors.
  EXPECT_EQ(TdxDocFieldTable::FromStream(oneReader, 0, 4)->FCharacterPositions.size(), 1u);
  // 0x16 is none of the three boundary marks 0x13, 0x14 and 0x15, and the reader throws instead of
  // skipping it.
  const std::vector<uint8_t> bad = Bytes("00 00 00 00 01 00 00 00 16 00");
  ByteReader badReader(bad);
  EXPECT_THROW(TdxDocFieldTable::FromStream(badReader, 0, 10), EdxDocException);

  EXPECT_EQ(TdxDocFieldBeginDescriptor::CalcFieldType(u"MERGEFIELD"), 59);
  EXPECT_EQ(TdxDocFieldBeginDescriptor::CalcFieldType(u"HYPERLINK"), 88);
  // An unknown field name gives type 1 and does not fail.
  EXPECT_EQ(TdxDocFieldBeginDescriptor::CalcFieldType(u"NOSUCHFIELD"), 1);
}

std::vector<uint8_t> HyperlinkData(uint16_t headerSize, uint32_t objectFlags) {
  ByteWriter data;
  data.Fill(0, 3);  // the data starts at offset 3
  // The size field, the header size field and 62 filler bytes add up to the 68 bytes expected of
  // the header. The filler stays the same when headerSize changes, so a wrong size is wrong only
  // in its field.
  data.U32LE(0), data.U16LE(headerSize), data.Fill(0, 62);
  data.U8(0), data.Fill(0, 20), data.U32LE(objectFlags);
  for (std::u16string text : {u"Shown", u"_blank"}) {
    // The stored length counts the terminating zero, so "Shown" is written with 6.
    data.U32LE(uint32_t(text.size() + 1));
    for (char16_t c : text) data.U16LE(c);
    data.U16LE(0);
  }
  return data.Take();
}

TEST(DocHyperlinkInfo, NamesByTheirFlags) {
  // In 0x90 the bit 0x10 announces the display name and 0x80 the target frame name, and the
  // strings follow in that order.
  const std::vector<uint8_t> both = HyperlinkData(68, 0x90);
  ByteReader reader(both);
  auto info = TdxDocHyperlinkInfo::FromStream(reader, 3);
  EXPECT_EQ(info->FDisplayName, u"Shown");
  EXPECT_EQ(info->FTargetFrameName, u"_blank");
  // Both strings are still in the data here. With their flags clear they must not be read as
  // names.
  const std::vector<uint8_t> neither = HyperlinkData(68, 0);
  ByteReader neitherReader(neither);
  EXPECT_TRUE(TdxDocHyperlinkInfo::FromStream(neitherReader, 3)->FDisplayName.empty());
  const std::vector<uint8_t> bad = HyperlinkData(60, 0x90);
  ByteReader badReader(bad);
  EXPECT_THROW(TdxDocHyperlinkInfo::FromStream(badReader, 3), EdxDocException);
}

// --- Sections, header positions, file records, variables ----------------------------------

TEST(DocSectionTable, EmptySectionsHaveNoSepx) {
  // Three sections, the second empty: CPs 0, 10, 10, 20.
  ByteWriter table;
  for (int32_t cp : {0, 10, 10, 20}) table.U32LE(uint32_t(cp));
  // Each descriptor takes 12 bytes with the SEPX offset at byte 2, and an offset of -1 means that
  // the section has no SEPX.
  for (int32_t fc : {100, 200, -1}) table.U16LE(0), table.U32LE(uint32_t(fc)), table.Fill(0, 6);
  ByteReader tableReader(table.Bytes()), main;
  auto sections = TdxSectionPropertiesHelper::FromStream(main, tableReader, 0, int64_t(table.Size()));
  // The second section runs from 10 to 10, so its offset 200 is dropped and the remaining offsets
  // close up.
  EXPECT_EQ(sections->GetSectionPropertyDescriptorOffsets(), (std::vector<int32_t>{100, -1}));

  // The current section's SEPX goes into the container; one that is not there leaves the defaults.
  std::vector<uint8_t> word(100, 0);
  for (uint8_t b : Bytes("04 00 0B 50 01 00")) word.push_back(b);  // sprmSCcolumns 1: two columns
  ByteReader mainReader(word);
  doc_test::Codec codec;
  auto first = codec.factory.CreatePropertyContainer({});
  auto second = codec.factory.CreatePropertyContainer({});
  // Each call moves on to the next section, so the two identical calls use offset 100 and then -1.
  // They have to be made in section order, once per section.
  sections->UpdateCurrentSectionProperties(mainReader, nullptr, *first);
  sections->UpdateCurrentSectionProperties(mainReader, nullptr, *second);
  EXPECT_EQ(first->FSectionInfo->FColumns.ColumnCount, 2);
  EXPECT_EQ(second->FSectionInfo->FColumns.ColumnCount, 1);
}

// Six stories come before the first section, and each section then has six of its own. The index
// is 6 + 6 * section + kind, with odd header as kind 1 and first-page footer as kind 5, so section
// 1 gives 6 + 6 + 5 = 17.
TEST(DocHeadersFooters, StoriesBySectionAndKind) {
  TdxDocHeadersFooters stories;
  for (int i = 0; i < 23; ++i) stories.AddCollection();
  EXPECT_EQ(stories.GetFirstPageFooterObjects(2), nullptr);  // story 23 is not there
  EXPECT_EQ(stories.GetFirstPageFooterObjects(1), stories.GetCollectionByIndex(17));
  EXPECT_EQ(stories.GetOddPageHeaderObjects(0), stories.GetCollectionByIndex(7));
}

// A record's length includes its own 12-byte head, so two 4-byte items make 20. Records of another
// type are stepped over by that length. In the second word of an item the low 12 bits are the
// style index and 0x1000 marks a definition: 0x1ABC gives style 0xABC with the mark set.
TEST(DocFileRecords, ListStylesRecord) {
  ByteWriter block;
  block.U32LE(12), block.U32LE(3), block.U32LE(0);                          // another type
  block.U32LE(20), block.U32LE(6), block.U32LE(2);                          // list styles, two items
  block.U16LE(1), block.U16LE(0x1ABC), block.U16LE(2), block.U16LE(0x0003);
  block.U32LE(0), block.U32LE(6), block.U32LE(1), block.U16LE(9), block.U16LE(9);  // length 0: the end
  ByteReader reader(block.Bytes());
  auto records = TdxDocumentFileRecords::FromStream(reader, 0, int64_t(block.Size()));
  // The record behind the zero length has the list-styles type as well, so reading past the end
  // would show up as a third item.
  ASSERT_EQ(records->FListStyles.size(), 2u);
  EXPECT_EQ(records->FListStyles[0].FListIndex, 1);
  EXPECT_EQ(records->FListStyles[0].FStyleIndex, 0xABC);
  EXPECT_TRUE(records->FListStyles[0].FStyleDefinition);
  EXPECT_FALSE(records->FListStyles[1].FStyleDefinition);
  ByteWriter written;
  records->Write(written);
  // Just the list-styles record is written, without the record of the other type and without an
  // end mark.
  EXPECT_EQ(doc_test::Hex(written.Take()), "14 00 00 00 06 00 00 00 02 00 00 00 01 00 BC 1A 02 00 03 00");
}

TEST(DocVariables, PrintSettingIsNotAVariable) {
  richedit::DocumentModel model;
  model.Variables = {{u"Name", u"Value"}};
  model.DocumentProperties.UpdateDocVariablesBeforePrint = richedit::UpdateDocVariablesBeforePrint::Never;
  ByteWriter writer;
  // The five filler bytes put the variables at a non-zero offset, so positions counted from the
  // start of the stream would fail here.
  writer.Fill(0, 5);
  TdxDocumentVariables::FromVariablesCollection(model)->Write(writer);
  ByteReader reader(writer.Bytes());
  auto variables = TdxDocumentVariables::FromStream(reader, 5, int64_t(writer.Size() - 5));
  // In the file the print setting travels as one more variable under a reserved name, after the
  // model's own variables.
  EXPECT_EQ(variables->FNames, (std::vector<std::u16string>{u"Name", TdxDocContentBuilder::kUpdateDocVariablesName}));
  richedit::DocumentModel target;
  // SetVariables picks the reserved name out and turns it back into the document property, so it
  // does not show up among the target's variables.
  variables->SetVariables(target);
  EXPECT_EQ(target.Variables, (std::vector<std::pair<std::u16string, std::u16string>>{{u"Name", u"Value"}}));
  EXPECT_EQ(target.DocumentProperties.UpdateDocVariablesBeforePrint, richedit::UpdateDocVariablesBeforePrint::Never);

  richedit::DocumentModel empty;
  ByteWriter none;
  TdxDocumentVariables::FromVariablesCollection(empty)->Write(none);
  // With no variables and the print setting at its default, nothing is written, not even an empty
  // table head.
  EXPECT_EQ(none.Size(), 0u);
}

}  // namespace
