// The opcode registry, the grpprl codec and the command classes: every
// registered opcode reads and rewrites its bytes, the cutting rules, and
// operands that are shorter than their structure.
#include "formats/doc/CharacterParagraphCommands.h"
#include "formats/doc/Sprms.h"
#include "formats/doc/DocTestSupport.h"

#include <set>

#include <gtest/gtest.h>

#include <map>

using doc_test::Bytes;
using doc_test::Codec;
using doc_test::Hex;
using richedit::CharacterProperties;

namespace {

// A valid operand for every opcode whose generic operand would not survive a
// read and a write (structured operands, colours, anchors).
const std::map<uint16_t, std::string>& OperandOverrides() {
  // Keys are opcodes; values are the operand bytes that follow the opcode in the file. For opcodes
  // 0xC000 to 0xDFFF, whose operand varies in size, the first byte is the length of the rest:
  // 0xC64D starts with 0A and ten bytes follow. A wrong length byte here makes the cutter split
  // the sprm differently and the round trip fails.
  static const std::map<uint16_t, std::string> overrides = {
      {0x261B, "60"}, {0x442D, "41 04"}, {0x360D, "60"}, {0x2A0C, "02"}, {0x2A42, "0D"},
      {0x6424, "08 01 06 03"}, {0x6425, "08 03 02 00"}, {0x6426, "10 07 01 1F"}, {0x6427, "02 01 00 01"},
      {0x6870, "12 34 56 00"}, {0x6877, "00 00 00 FF"},
      {0xC60D, "07 01 90 01 01 20 03 0A"}, {0xC615, "05 00 01 20 03 1B"},
      {0xC64D, "0A 11 22 33 00 44 55 66 00 05 00"}, {0xCA71, "0A 00 00 00 FF 44 55 66 00 00 00"},
      {0xC64E, "08 12 34 56 00 08 01 03 00"}, {0xC64F, "08 00 00 00 FF 04 03 00 00"},
      {0xC650, "08 FF 00 00 00 0C 06 25 00"}, {0xC651, "08 00 80 00 00 02 01 40 00"},
      {0xCA49, "02 18 00"},
      {0xD60C, "0A 00 00 00 FF 11 22 33 00 00 00"}, {0xD612, "14 00 00 00 FF 11 22 33 00 00 00 00 00 00 FF 00 00 00 FF 00 00"},
      {0xD616, "0A 00 00 00 FF FF FF FF 00 00 00"},
      {0xD613, "30 12 34 56 00 08 01 03 00 00 00 00 FF FF FF FF FF 00 00 00 FF 04 03 00 00 00 00 00 FF FF FF FF FF"
               " 00 00 00 FF 06 07 00 00 00 80 00 00 02 01 40 00"},
      {0xD61A, "04 11 22 33 00"}, {0xD61B, "08 11 22 33 00 44 55 66 00"}, {0xD61C, "04 00 00 00 00"}, {0xD61D, "00"},
      {0xD62B, "02 03 01"}, {0xD62C, "03 00 02 01"}, {0xD62F, "0B 00 02 0F 12 34 56 00 08 01 03 00"},
      {0xD632, "06 00 02 0F 03 6C 00"}, {0xD633, "06 01 03 01 03 B4 00"}, {0xD634, "06 00 01 05 02 10 00"},
      {0xD635, "05 00 02 03 D0 07"}, {0xD642, "03 00 02 01"}, {0xD660, "0A 00 00 00 FF 80 80 80 00 00 00"},
      {0xD670, "0A 00 00 00 FF 11 22 33 00 00 00"}, {0xD671, "0A 00 00 00 FF 44 55 66 00 00 00"},
      {0xD672, "0A 00 00 00 FF 77 88 99 00 00 00"},
  };
  return overrides;
}

// Builds one complete sprm: the opcode with its low byte first, then either the override or a
// generic operand of the right size. Opcode 0x0835 has no override and gives 35 08 01.
std::vector<uint8_t> SprmFor(uint16_t opcode) {
  std::vector<uint8_t> sprm = {uint8_t(opcode), uint8_t(opcode >> 8)};
  std::vector<uint8_t> operand;
  auto it = OperandOverrides().find(opcode);
  if (it != OperandOverrides().end()) {
    operand = Bytes(it->second);
  } else {
    // The operand size class sits in the top three bits of the opcode: 0x0835 is class 0 with one
    // byte, 0x4A43 is class 2 with two. Class 6 falls to the default and gets no operand, not even
    // a length byte, so an opcode of that class needs an override or its own bytes in the test
    // loop.
    switch (SprmSpra(opcode)) {
      case 0: case 1: operand = {0x01}; break;
      case 2: case 4: case 5: operand = {0x34, 0x12}; break;
      case 3: operand = {0x78, 0x56, 0x34, 0x12}; break;
      // The first of the three bytes is a column index for 0xF203 and the other two a width.
      // 0x1234 is 4660, well above the 720 that a narrow column is raised to when written, so it
      // survives the round trip.
      case 7: operand = {0x03, 0x34, 0x12}; break;
      default: break;
    }
  }
  sprm.insert(sprm.end(), operand.begin(), operand.end());
  return sprm;
}

// Parses the bytes and writes the one resulting command back as hex. Any other command count comes
// back as a text that can't equal a hex string, so the caller's comparison fails and shows the
// count.
std::string Rewritten(const std::vector<uint8_t>& sprm) {
  Codec codec;
  TdxDocCommandList commands = ParseGrpprlCommands(sprm, codec.factory);
  if (commands.size() != 1) return "commands: " + std::to_string(commands.size());
  ByteWriter writer;
  commands[0]->Write(writer);
  return Hex(writer.Bytes());
}

TEST(DocSprmRegistry, EveryOpcodeReadsAndWritesItsOwnBytes) {
  const std::vector<uint16_t> opcodes = TdxDocCommandFactory::RegisteredOpcodes();
  // Registering or removing an opcode changes this number. A new opcode is then picked up by the
  // loop below and may need an entry in OperandOverrides if the generic operand does not come back
  // byte for byte.
  EXPECT_EQ(opcodes.size(), 173u);
  // Commands the format writes otherwise: nothing at all, or never.
  const std::map<uint16_t, std::string> exceptions = {{0x0000, ""}, {0xD608, ""}};
  // These two are read but refuse to be written, so the loop expects an exception from them in
  // place of bytes.
  const std::set<uint16_t> notWritable = {0xD605, 0xD609};
  for (uint16_t opcode : opcodes) {
    // The high byte goes first here, so a failure shows the opcode as it is written in the code
    // (08 35) and not in file order (35 08).
    SCOPED_TRACE("opcode " + Hex({uint8_t(opcode >> 8), uint8_t(opcode)}));
    std::vector<uint8_t> sprm = SprmFor(opcode);
    // A table definition has a two-byte length that counts one more than the bytes after it: 8 is
    // stored and 7 follow. They are one column, the positions 0 and 2000, and two further bytes.
    if (opcode == 0xD608) sprm = Bytes("08 D6 08 00 01 00 00 D0 07 00 00");
    // The comma makes both calls part of the if. The resize keeps the three bytes already there
    // and appends 24 bytes of 0x01, matching the length byte 0x18.
    if (opcode == 0xD605) sprm = Bytes("05 D6 18") , sprm.resize(3 + 24, 0x01);
    if (opcode == 0xD609) sprm = Bytes("09 D6 04 41 04 22 00");
    // The bytes must still cut into exactly one command; only writing it fails. The continue also
    // skips the type lookup at the end of the loop for these opcodes.
    if (notWritable.count(opcode)) {
      Codec codec;
      TdxDocCommandList commands = ParseGrpprlCommands(sprm, codec.factory);
      ASSERT_EQ(commands.size(), 1u);
      ByteWriter writer;
      EXPECT_THROW(commands[0]->Write(writer), ENotSupportedException);
      continue;
    }
    auto exception = exceptions.find(opcode);
    EXPECT_EQ(Rewritten(sprm), exception != exceptions.end() ? exception->second : Hex(sprm));
    // The class that reads an opcode is the class that writes it.
    Codec codec;
    // typeid looks at the dereferenced object, so it yields the concrete class and not the command
    // base. The check holds only while each opcode tested here has a class of its own; two opcodes
    // sharing a class could not both be found again from the type.
    EXPECT_EQ(TdxDocCommandFactory::GetOpcodeByType(typeid(*codec.factory.CreateCommand(opcode))), opcode);
  }
  Codec codec;
  // A shared base class belongs to no opcode and yields 0. In the other direction, an opcode
  // nobody registered yields a TdxDocCommandEmpty object, so callers get a command and not a null
  // pointer.
  EXPECT_EQ(TdxDocCommandFactory::GetOpcodeByType(typeid(TdxDocCommandChangeParagraphTabsBase)), 0);
  EXPECT_NE(dynamic_cast<TdxDocCommandEmpty*>(codec.factory.CreateCommand(0x1234).get()), nullptr);
}

// One input for the cutter: hex bytes and the number of commands they must give. The name is
// printed when the count differs.
struct CutCase {
  const char* name;
  const char* grpprl;
  size_t commands;
};

TEST(DocGrpprl, CuttingFollowsTheOperandSizes) {
  // Many rows end in 35 08 01, a complete bold sprm, to prove that the cutter resumed at the right
  // byte. In "06 D6 04 00 AA BB CC" the length 4 covers three bytes, so bold follows directly and
  // the count is 2. A sprm whose operand runs past the end is dropped, while the ones before it
  // stay. In the last row five deleted tabs would need 20 bytes, so the added count can't be
  // reached and nothing is returned.
  const CutCase cases[] = {
      {"empty", "", 0},
      {"one byte", "35", 0},
      {"two bytes", "35 08", 0},
      {"one 1-byte sprm", "35 08 01", 1},
      {"opcode 0 and a byte", "00 00 01", 1},
      {"unregistered table definition honours its 2-byte length", "06 D6 04 00 AA BB CC 35 08 01", 2},
      {"spra 6 with length 0", "4D C6 00 35 08 01", 2},
      {"close tabs with length byte 255", "15 C6 FF 02 10 00 20 00 05 00 05 00 01 30 00 02 35 08 01", 2},
      {"last sprm cut short", "35 08 01 43 4A 18", 1},
      {"length byte past the end", "4D C6 0A 00 00", 0},
      {"sprms after 0x646B are ignored", "6B 64 00 00 00 00 35 08 01", 1},
      {"sprms after 0x6646 are read", "46 66 00 00 00 00 35 08 01", 2},
      {"table definition of length 0 is an empty operand", "08 D6 00 00 35 08 01", 2},
      {"close tabs whose added count lies past the end", "15 C6 FF 05 00 00", 0},
  };
  for (const CutCase& c : cases) {
    Codec codec;
    EXPECT_EQ(ParseGrpprlCommands(Bytes(c.grpprl), codec.factory).size(), c.commands) << c.name;
  }
}

TEST(DocGrpprl, CloseTabsLongFormHasThirteenOperandBytes) {
  Codec codec;
  // d = 2 deleted (positions and tolerances), a = 1 added: 2 + 8 + 3 bytes.
  const auto grpprl = Bytes("15 C6 FF 02 10 00 20 00 05 00 05 00 01 30 00 02 43 4A 18 00");
  auto container = codec.Apply(grpprl);
  ASSERT_TRUE(container->FParagraphInfo);
  const auto& tabs = container->FParagraphInfo->FTabInfo.Items;
  // Two deleted tabs at 0x10 and 0x20 and one added at 0x30 share a single list, told apart by the
  // Deleted flag. The descriptor byte 02 of the added tab means right alignment.
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_TRUE(tabs[0].Deleted);
  EXPECT_EQ(tabs[2].Position, 0x30);
  EXPECT_EQ(tabs[2].Alignment, richedit::TabAlignment::Right);
  ASSERT_TRUE(container->FCharacterInfo);  // the sprm after the 13 bytes
  EXPECT_EQ(container->FCharacterInfo->FFormattingInfo.FDoubleFontSize, 24);
}

TEST(DocGrpprl, ContainerGetsTheInfosOfItsKinds) {
  Codec codec;
  EXPECT_FALSE(codec.Apply({})->HasInfos());
  // Infos are created when a command needs them, so an empty grpprl leaves the container without
  // infos, and so does 0x6467, which is applied without asking for one.
  EXPECT_FALSE(codec.Apply(Bytes("67 64 01 00 00 00"))->HasInfos());
  // One opcode can feed two infos: the position byte goes to the table and the frame alike. In
  // 0x60, bits 4 and 5 hold 2, vertical position relative to the paragraph, and bits 6 and 7 hold
  // 1, horizontal position relative to the margin.
  auto frame = codec.Apply(Bytes("1B 26 60"));
  EXPECT_TRUE(frame->FTableInfo && frame->FFrameInfo);
  EXPECT_FALSE(frame->FCharacterInfo || frame->FParagraphInfo || frame->FSectionInfo || frame->FTableRowInfo ||
               frame->FTableCellInfo);
  EXPECT_EQ(frame->FFrameInfo->FFormattingInfo.VerticalPositionType, richedit::FrameVerticalPositionType::Paragraph);
  EXPECT_EQ(frame->FFrameInfo->FFormattingInfo.HorizontalPositionType, richedit::FrameHorizontalPositionType::Margin);
}

TEST(DocGrpprl, WrittenCommands) {
  Codec codec;
  auto bold = codec.factory.CreateCommand(0x0835);
  // CreateCommand returns the general command type and this cast is unchecked, so it relies on
  // 0x0835 being registered with a class derived from the bool wrapper.
  static_cast<TdxDocCommandBoolWrapperPropertyValueBase&>(*bold).SetValue(true);
  ByteWriter writer;
  bold->Write(writer);
  EXPECT_EQ(Hex(writer.Bytes()), "35 08 01");
  // The operand is passed without a length byte. BuildSprmBytes adds the 0A itself because 0xC64D
  // is an opcode of variable size.
  EXPECT_EQ(Hex(BuildSprmBytes(0xC64D, Bytes("00 00 00 FF 00 00 00 FF 00 00"))),
            "4D C6 0A 00 00 00 FF 00 00 00 FF 00 00");
}

TEST(DocGrpprl, IndirectGrpprlIsAppliedOneLevelDeep) {
  Codec codec;
  // "Data": at 0 a grpprl of 0x6645 naming itself, then bold; at 12 italic.
  std::vector<uint8_t> data = Bytes("09 00 45 66 00 00 00 00 35 08 01 00 03 00 36 08 01");
  ByteReader reader(data);
  // The two outer sprms point to offsets 0 and 12. The 0x6645 inside the first block points to
  // offset 0 again and must be ignored, as following it would never end; bold after it is still
  // applied.
  auto container = codec.Apply(Bytes("45 66 00 00 00 00 46 66 0C 00 00 00"), &reader);
  ASSERT_TRUE(container->FCharacterInfo);
  EXPECT_EQ(container->FCharacterInfo->FFormattingInfo.FFontBold, 1);
  EXPECT_EQ(container->FCharacterInfo->FFormattingInfo.FFontItalic, 1);
  // An offset past "Data", or no "Data" at all, is a clean skip.
  EXPECT_FALSE(codec.Apply(Bytes("45 66 00 10 00 00"), &reader)->HasInfos());
  EXPECT_FALSE(codec.Apply(Bytes("45 66 00 00 00 00"))->HasInfos());
}

TEST(DocGrpprl, ShortOperandsDoNothing) {
  // Each length byte matches the bytes present, so the cutter accepts these sprms and the
  // command's own reading has to notice that its structure is incomplete. For example, 0D C6 04 03
  // 10 00 20 announces three deleted tabs, which need six bytes, and has three left.
  const char* const cases[] = {
      "4D C6 05 11 22 33 00 44",              // SHD of 5 bytes
      "4E C6 04 12 34 56 00",                 // BRC of 4 bytes
      "0D C6 04 03 10 00 20",                 // tabs whose deleted count runs past the operand
      "0D C6 03 00 02 10",                    // tabs whose added count runs past the operand
      "08 D6 06 00 0A 00 00 00 00",           // a table definition announcing 10 columns in 5 bytes
      "33 D6 04 00 02 0F 03",                 // cell spacing of 4 bytes
      "2F D6 05 00 02 0F 12 34",              // border override of 5 bytes
      "35 D6 02 00 02",                       // cell width of 2 bytes
      "49 CA 01 18",                          // font size new with one byte
  };
  for (const char* grpprl : cases) {
    Codec codec;
    auto container = codec.Apply(Bytes(grpprl));
    SCOPED_TRACE(grpprl);
    // A command may or may not have created its info before it gave up, so each check is guarded.
    // What counts is that an info that exists has nothing marked as set.
    if (container->FParagraphInfo) {
      EXPECT_EQ(container->FParagraphInfo->FFormattingInfo.use, 0u);
      EXPECT_TRUE(container->FParagraphInfo->FTabInfo.Empty());
    }
    if (container->FTableInfo) { EXPECT_TRUE(container->FTableInfo->FTableDefinition.FPositions.empty()); }
    if (container->FTableRowInfo) {
      EXPECT_TRUE(container->FTableRowInfo->FPreferredCellWidths.empty());
      EXPECT_TRUE(container->FTableRowInfo->FOverrideCellBordersActions.empty());
    }
    if (container->FCharacterInfo) { EXPECT_EQ(container->FCharacterInfo->FFormattingOptions, 0u); }
  }
}

TEST(DocGrpprl, CellColoursBeyondSixtyFourSlotsAreIgnored) {
  Codec codec;
  // 25 descriptors of 10 bytes make 250, which still fits the one-byte length.
  std::vector<uint8_t> grpprl = {0x72, 0xD6, 250};  // 25 SHDs from slot 44
  for (int i = 0; i < 25; ++i) {
    const auto shd = Bytes("00 00 00 FF 00 00 00 00 00 00");
    grpprl.insert(grpprl.end(), shd.begin(), shd.end());
    // Six bytes before the end is byte 4 of the descriptor just added, the red part of its
    // background. Descriptor i thus gets red i + 1, which lets the checks below tell the slots
    // apart.
    grpprl[grpprl.size() - 6] = uint8_t(i + 1);
  }
  auto container = codec.Apply(grpprl);
  ASSERT_TRUE(container->FTableCellInfo);
  // Slot 44 holds descriptor 0 with red 1, and slot 63 holds descriptor 19 with red 20 = 0x14.
  // Descriptors 20 to 24 would land in slots 64 to 68 and are dropped.
  EXPECT_EQ(container->FTableCellInfo->FCellColors[44], 0xFF010000u);
  EXPECT_EQ(container->FTableCellInfo->FCellColors[63], 0xFF140000u);
}

TEST(DocGrpprl, TableDefinitionTakesWholeCellDescriptors) {
  Codec codec;
  std::vector<uint8_t> operand = Bytes("02 00 00 D0 07 A0 0F");
  // The count byte and three positions take 7 bytes; two cell descriptors of 20 bytes each bring
  // the operand to 47. Two columns have three positions, since both outer edges are stored.
  operand.resize(47, 0);
  // The stored length is again one more than the operand, 48 here, in two bytes.
  std::vector<uint8_t> grpprl = {0x08, 0xD6, uint8_t(operand.size() + 1), 0};
  grpprl.insert(grpprl.end(), operand.begin(), operand.end());
  auto container = codec.Apply(grpprl);
  ASSERT_TRUE(container->FTableInfo);
  EXPECT_EQ(container->FTableInfo->FTableDefinition.FPositions, (std::vector<int16_t>{0, 2000, 4000}));
  EXPECT_EQ(container->FTableInfo->FTableDefinition.FCells.size(), 2u);
}

TEST(DocGrpprl, TabsOperandNeverOutgrowsItsLengthByte) {
  richedit::TabFormattingInfo tabs;
  // Half of the 100 tabs are deletions, so both lists of the operand are filled. The positions run
  // from 50 to 9950 and fit in 16 bits.
  for (int i = 0; i < 100; ++i) tabs.Add({i * 100 + 50, richedit::TabAlignment::Left, richedit::TabLeader::None, i % 2 == 0, false});
  TdxTabsOperand operand;
  operand.ConvertFromFormattingTabInfo(tabs);
  ByteWriter writer;
  operand.Write(writer);
  // Guards the access to the first byte below.
  ASSERT_GE(writer.Size(), 1u);
  EXPECT_EQ(size_t(writer.Bytes()[0]) + 1, writer.Size());
  // FromByteArray expects the operand without its length byte, hence the subspan.
  const auto reread = TdxTabsOperand::FromByteArray(std::span(writer.Bytes()).subspan(1));
  ASSERT_TRUE(reread);
  // The limit applies to both lists together. The 50 added tabs are kept in full and the deleted
  // ones fill what remains up to kMaxTabs.
  EXPECT_EQ(reread->FAddedTabsPositions.size() + reread->FDeletedTabsPositions.size(), TdxTabsOperand::kMaxTabs);
  EXPECT_EQ(reread->FAddedTabsPositions.size(), 50u);
}

// Bit of a character use flag in a container.
bool Uses(const TdxDocPropertyContainer& c, int bit) { return c.FCharacterInfo && c.FCharacterInfo->Uses(bit); }

// A toggle operand of 0 or 1 sets the value outright. 0x81 means the opposite of the style and
// 0x80 the same as the style, so 0x80 leaves the property unmarked and the style's value shows
// through.
TEST(DocCharacterSprms, TogglesAgainstTheStyle) {
  struct Case {
    const char* grpprl;
    bool styleBold;
    bool used;
    bool bold;
  };
  const Case cases[] = {
      {"35 08 81", true, true, false},  {"35 08 81", false, true, true},
      {"35 08 80", true, false, true},  {"35 08 80", false, false, false},
      {"35 08 01", false, true, true},  {"35 08 00", true, true, false},
  };
  for (const Case& c : cases) {
    Codec codec;
    auto container = codec.Apply(Bytes(c.grpprl));
    CharacterProperties style;
    style.SetFontBold(c.styleBold);
    // The raw operand is resolved here, when a style is known: 0x81 merged into a bold style gives
    // false, into a plain style true.
    const CharacterProperties merged = container->FCharacterInfo->FFormattingInfo.MergeInto(style);
    EXPECT_EQ(Uses(*container, CharacterProperties::BitFontBold), c.used) << c.grpprl << " " << c.styleBold;
    EXPECT_EQ(merged.FontBold, c.bold) << c.grpprl << " " << c.styleBold;
  }
}

TEST(DocCharacterSprms, DecodedValues) {
  Codec codec;
  // Five sprms in a row: underline code 2 (single, words only), font size 0, symbol 0xF041 in font
  // 2, a colour and subscript. The size 0 is raised to 1, and the symbol also marks the run as
  // special.
  auto c = codec.Apply(Bytes("3E 2A 02 43 4A 00 00 09 6A 02 00 41 F0 70 68 12 34 56 00 48 2A 02"));
  const TdxDocCharacterFormattingInfo& cr = c->FCharacterInfo->FFormattingInfo;
  EXPECT_EQ(cr.FFontUnderlineType, richedit::UnderlineType::Single);
  EXPECT_TRUE(cr.FUnderlineWordsOnly);
  EXPECT_EQ(cr.FDoubleFontSize, 1);
  EXPECT_EQ(c->FCharacterInfo->FSymbol, u'\uF041');
  EXPECT_TRUE(c->FCharacterInfo->FSpecial);
  EXPECT_EQ(cr.FForeColor, 0xFF123456u);
  EXPECT_EQ(cr.FScript, richedit::CharacterScript::Subscript);
  // An underline code without a meaning reads as None but still counts as set, so it overrides an
  // underline from the style.
  auto unknownUnderline = codec.Apply(Bytes("3E 2A 05"));
  EXPECT_TRUE(Uses(*unknownUnderline, CharacterProperties::BitFontUnderlineType));
  EXPECT_EQ(unknownUnderline->FCharacterInfo->FFormattingInfo.FFontUnderlineType, richedit::UnderlineType::None);
  TdxDocCommandUnderline underline;
  // This line style has no code in the format, so the command falls back to 0, no underline.
  underline.SetFontUnderlineType(richedit::UnderlineType::DashSmallGap);
  EXPECT_EQ(underline.FValue, 0);
}

TEST(DocParagraphSprms, DecodedValues) {
  Codec codec;
  struct Case {
    const char* grpprl;
    richedit::LineSpacingType type;
    float spacing;
  };
  // The first word is the spacing and the second tells whether it is a multiple, in units of 240
  // per line: 0x00F0 = 240 gives 1.0 and 0x012C = 300 gives 1.25. With the second word 0, 0xFED4
  // is -300, and the minus sign means exactly 300.
  const Case spacings[] = {{"12 64 F0 00 01 00", richedit::LineSpacingType::Single, 1.0f},
                           {"12 64 2C 01 01 00", richedit::LineSpacingType::Multiple, 1.25f},
                           {"12 64 D4 FE 00 00", richedit::LineSpacingType::Exactly, 300.0f}};
  for (const Case& s : spacings) {
    auto c = codec.Apply(Bytes(s.grpprl));
    EXPECT_EQ(c->FParagraphInfo->FFormattingInfo.LineSpacingType, s.type) << s.grpprl;
    EXPECT_FLOAT_EQ(c->FParagraphInfo->FFormattingInfo.LineSpacing, s.spacing) << s.grpprl;
  }
  // Values with a special reading: outline level 9 becomes 0, list index 0x07FF becomes -1, and
  // the indent 0xFE98 = -360 becomes a hanging indent of 360. Alignment code 4 reads as justified.
  auto p = codec.Apply(Bytes("40 26 09 0B 46 FF 07 11 84 98 FE 03 24 04"));
  EXPECT_EQ(p->FParagraphInfo->FFormattingInfo.OutlineLevel, 0);
  EXPECT_EQ(p->FParagraphInfo->FListInfoIndex, -1);
  EXPECT_EQ(p->FParagraphInfo->FFormattingInfo.FirstLineIndent, 360);
  EXPECT_EQ(p->FParagraphInfo->FFormattingInfo.FirstLineIndentType, richedit::FirstLineIndentType::Hanging);
  EXPECT_EQ(p->FParagraphInfo->FFormattingInfo.Alignment, richedit::ParagraphAlignment::Justify);
  // 0x442D after 0xC64D keeps the SHD colour; before it, the SHD colour wins too.
  auto shdFirst = codec.Apply(Bytes("4D C6 0A 00 00 00 FF 11 22 33 00 00 00 2D 44 41 04"));
  // 41 04 is the 16-bit shading 0x0441, whose background is blue, so the 0x112233 expected in both
  // orders can only come from 0xC64D.
  auto shd80First = codec.Apply(Bytes("2D 44 41 04 4D C6 0A 00 00 00 FF 11 22 33 00 00 00"));
  EXPECT_EQ(shdFirst->FParagraphInfo->FFormattingInfo.BackColor, 0xFF112233u);
  EXPECT_EQ(shd80First->FParagraphInfo->FFormattingInfo.BackColor, 0xFF112233u);
  // 0x2416 puts the paragraph in a table, then 0x664A changes the depth. The operand FF FF 00 00
  // must end at depth 0, outside a table, and not at some depth near 65536.
  auto depth = codec.Apply(Bytes("16 24 01 4A 66 FF FF 00 00"));
  EXPECT_EQ(depth->FParagraphInfo->GetTableDepth(), 0);
  EXPECT_FALSE(depth->FParagraphInfo->FInTable);
  // 0x8000 is the top bit alone, with 0 in the other 15 bits. Such a height must not switch on the
  // frame's horizontal rule.
  auto height = codec.Apply(Bytes("2B 44 00 80"));
  EXPECT_FALSE(height->FFrameInfo->FFormattingInfo.UseHorizontalRule());
}

TEST(DocTableSprms, DecodedValues) {
  Codec codec;
  // The version has to be set before Apply, because it decides whether 0xD612 is used: with 0xD9
  // it fills FCellShading1, with the 0x101 further down it is ignored and 0xD670 supplies the
  // colours.
  codec.factory.FVersion = 0xD9;
  // Some negative positions are codes: 0xFFF8 = -8 selects right alignment and leaves the position
  // 0, 0xFFEC = -20 selects outside. A negative row height, 0xFE70 = -400, means exactly 400. The
  // last operand has five bytes, two whole 16-bit shadings and one left over, so two entries are
  // expected.
  auto t = codec.Apply(Bytes("0E 94 F8 FF 0F 94 EC FF 07 94 70 FE 02 96 F6 FF 8A 54 03 00"
                             " 12 D6 0A 00 00 00 FF 11 22 33 00 00 00 09 D6 05 41 04 22 00 01"));
  EXPECT_EQ(t->FTableInfo->FTableProperties.FloatingPosition.HorizontalAlign, int32_t(richedit::ShapeHorizontalAlignment::Right));
  EXPECT_EQ(t->FTableInfo->FTableProperties.FloatingPosition.TableHorizontalPosition, 0);
  EXPECT_EQ(t->FTableInfo->FTableProperties.FloatingPosition.VerticalAlign, 6);  // Outside
  EXPECT_EQ(t->FTableRowInfo->FTableRowProperties.Height.Type, richedit::HeightUnitType::Exact);
  EXPECT_EQ(t->FTableRowInfo->FTableRowProperties.Height.Value, 400);
  EXPECT_FALSE(t->FTableRowInfo->FRowLeftOffsetAssigned);
  EXPECT_EQ(t->FTableInfo->FTableProperties.TableAlignment, richedit::TableRowAlignment::Left);
  EXPECT_EQ(t->FTableRowInfo->FCellShading1.size(), 1u);
  EXPECT_EQ(t->FTableRowInfo->FDefaultCellsShading.size(), 2u);
  Codec newer;
  newer.factory.FVersion = 0x101;
  auto n = newer.Apply(Bytes("12 D6 0A 00 00 00 FF 11 22 33 00 00 00 70 D6 0A 00 00 00 FF 11 22 33 00 00 00"));
  EXPECT_TRUE(n->FTableRowInfo->FCellShading1.empty());
  EXPECT_EQ(n->FTableCellInfo->FCellColors[0], 0xFF112233u);
}

TEST(DocSectionSprms, DecodedValues) {
  Codec codec;
  // The column count is stored less one, so 2 gives three columns. The width sprm names column 3,
  // one past the last index 2, and must not add a fourth. The line number 0 is also stored less
  // one and gives 1, while separator code 5 reads as a period and start type 7 as an odd page.
  auto s = codec.Apply(Bytes("0B 50 02 00 03 F2 03 D0 07 1B 50 00 00 00 30 05 09 30 07 21 B0 A0 05"));
  const TdxSectionInfo& si = *s->FSectionInfo;
  EXPECT_EQ(si.FColumns.ColumnCount, 3);
  EXPECT_EQ(si.FColumns.Columns.size(), 3u);
  EXPECT_EQ(si.FLineNumbering.StartingLineNumber, 1);
  EXPECT_EQ(si.FPageNumbering.ChapterSeparator, u'.');
  EXPECT_EQ(si.FGeneralSettings.StartType, richedit::SectionStartType::OddPage);
  EXPECT_EQ(si.FMargins.Left, 1440);
  EXPECT_EQ(si.FPage.PaperKind, 0);
  // 0xFFFF plus one gives 0 columns, and the list stays empty instead of being sized to 65536.
  auto none = codec.Apply(Bytes("0B 50 FF FF 05 30 01"));
  EXPECT_EQ(none->FSectionInfo->FColumns.ColumnCount, 0);
  EXPECT_TRUE(none->FSectionInfo->FColumns.Columns.empty());
  Codec writer;
  auto width = writer.Apply({});
  auto columnWidth = writer.factory.CreateCommand(0xF203);
  // The width 0x01F4 = 500 is written back as 0x02D0 = 720, so a column below that width doesn't
  // keep its own bytes. The index byte 0 is unchanged.
  columnWidth->Read(Bytes("00 F4 01"));
  ByteWriter bytes;
  columnWidth->Write(bytes);
  EXPECT_EQ(Hex(bytes.Bytes()), "03 F2 00 D0 02");
}

}  // namespace
