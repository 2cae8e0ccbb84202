// Conditional formats of XLS sheets: CONDFMT, CF and CFEX records built
// here and read into the sheet's rules (one per range, differential
// formats, the number-format block skipped by its length), our CF writer
// read back by our reader, and LibreOffice's records of links.xls against
// what python3-openpyxl finds in LibreOffice's own XLSX of that file
// (fixtures: tests/data/xls/make_links.sh).
#include "formats/spreadsheet/xls/XLSConditionalFormatting.h"
#include "formats/spreadsheet/xls/XLSFormat.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "support/ExternalTools.h"
#include "XlsRecordBytes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <QString>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

using namespace xls_bytes;
using Rule = TdxSpreadSheetConditionalFormattingRule;
using Kind = TdxSpreadSheetConditionalFormattingRuleKind;
using Op = TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator;

const std::string kData = std::string(KTV_TEST_DATA) + "/xls/";

// Formula texts and area names come as UTF-16; in UTF-8 they compare with plain literals and print
// readably when a check fails.
std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

// Colour indexes of XLS records start at 8 for the first palette entry, so index 17 is entry 9.
// The argument must lie between 8 and 63, because nothing checks it here.
TColor PaletteColor(int index) { return TdxSpreadSheetCellStyles::Palette()[index - 8]; }

// Both rows come first, then both columns, all counted from 0: C1:C5 is Ref8(0, 4, 2, 2).
// Rule::Area below uses another order.
Bytes Ref8(int top, int bottom, int left, int right) {
  Bytes b;
  W16(b, top), W16(b, bottom), W16(b, left), W16(b, right);
  return b;
}

// The identifier sits above bit 0 of its word, hence the shift: identifier 3 is written as 6. The
// CF count stays 1 even where a test appends two CFs, and the enclosing range stays zero, so the
// tests rely on the reader going by the records that follow and by the area list.
Bytes CondFmt(int id, std::initializer_list<Bytes> areas) {
  Bytes b;
  W16(b, 1), W16(b, id << 1);
  b = Concat({b, Ref8(0, 0, 0, 0)});
  W16(b, int(areas.size()));
  for (const Bytes& a : areas) b = Concat({b, a});
  return Record(0x01B0, b);
}

// Token 0x1E carries an unsigned 16-bit integer, so v must lie between 0 and 65535. The token
// always takes three bytes.
Bytes PtgInt(int v) {
  Bytes b = {0x1E};
  W16(b, v);
  return b;
}

// A CF record: type, operator, the DXFN (flags, options word, blocks) and two formulas.
Bytes CF(int type, int op, uint32_t flags, const Bytes& blocks, const Bytes& f1, const Bytes& f2 = {}, int options = 0) {
  // Both formula sizes stand ahead of the DXFN, though the formulas themselves come last. Two
  // bytes, two size words, the flags and the options word make 12 bytes, so the first block begins
  // at offset 12 of the body.
  Bytes b = {uint8_t(type), uint8_t(op)};
  W16(b, int(f1.size())), W16(b, int(f2.size())), W32(b, flags), W16(b, options);
  return Record(0x01B1, Concat({b, blocks, f1, f2}));
}

// The pair of id and index names the CF to refine: the CONDFMT with that identifier and the
// zero-based position of the CF under it. Bit 0 of flags keeps the rule active and bit 1 is
// stop-if-true, so 0x00 drops the rule and 0x03 keeps it with StopIfTrue set.
Bytes CFEx(int id, int index, uint8_t flags, const Bytes& dxf = {}) {
  Bytes b;
  W16(b, 0x087B), W16(b, 0);
  b = Concat({b, Ref8(0, 0, 0, 0)});
  W32(b, 0), W16(b, id), W16(b, index), W16(b, 0), W16(b, 0), b.push_back(flags);
  // This byte tells whether a differential format follows. The size is written only in that case,
  // so an empty dxf ends the record here.
  b.push_back(dxf.empty() ? 0 : 1);
  if (!dxf.empty()) W32(b, uint32_t(dxf.size())), b = Concat({b, dxf});
  return Record(0x087B, b);
}

// A DXFN font block: bold, the colour index, the name.
Bytes FontBlock(bool bold, int color, const std::string& name = "") {
  // The block has a fixed length of 118 bytes whatever the name is, and every field is placed by
  // its offset. Bytes not set below stay zero.
  Bytes b(118, 0);
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i)); };
  // Byte 0 is the length of the name and byte 1 stays 0 for one-byte characters, so the text
  // starts at 2. It must end before offset 64, where the height begins. A length of 0 means that
  // the block names no font.
  b[0] = uint8_t(name.size());
  for (size_t i = 0; i < name.size(); ++i) b[2 + i] = uint8_t(name[i]);
  // A height of all ones means that the size is not changed.
  put32(64, 0xFFFFFFFF);
  // The weight is a little-endian word: 700 is 0x02BC, written as BC 02, and 400 is 0x0190,
  // written as 90 01.
  b[72] = uint8_t(bold ? 700 & 0xFF : 400 & 0xFF), b[73] = uint8_t((bold ? 700 : 400) >> 8);
  put32(80, uint32_t(color));
  // Set bits mean "not changed". 0xFC clears the two lowest so that the weight counts; with 0xFF
  // the weight above is there but has no effect.
  put32(88, bold ? 0xFC : 0xFF);
  // The underline has a "not changed" field of its own, and 1 leaves the underline alone.
  put32(96, 1);
  return b;
}

class XlsConditionalFormatting : public ::testing::Test {
 protected:
  void SetUp() override { RegisterSpreadSheetFormats(); }
  // Gives the message of the exception, or an empty string on success, so a test can compare the
  // outcome directly and a failed load shows its reason. An empty second means a workbook of one
  // sheet, not a second sheet without records.
  std::string Load(TdxSpreadSheet& into, const Bytes& sheet, const Bytes& second = {}) {
    auto stream = Compound(second.empty() ? Workbook({}, sheet) : Workbook({}, {{"Sheet1", sheet}, {"Sheet2", second}}));
    try {
      TdxSpreadSheetFiler::LoadFromStream(into, *stream, &format);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  static std::string Text(const Rule& rule, const std::shared_ptr<const TdxSpreadSheetFormula>& f) {
    return f ? U8(FormulaAsText(*f, rule.Areas[0].Top, rule.Areas[0].Left)) : "<none>";
  }
  TdxSpreadSheetXLSFormat format;
  TdxSpreadSheet book;
};

TEST_F(XlsConditionalFormatting, RecordsToRules) {
  // Two ranges, cell value between 1 and 10: a rule per range.
  {
    TdxSpreadSheet b;
    // The flags 0x003FFFFF set all the "not changed" bits and announce no block, so this CF holds
    // a condition without a format. The formulas then follow the DXFN header at once.
    ASSERT_EQ(Load(b, Concat({CondFmt(1, {Ref8(0, 4, 0, 0), Ref8(0, 4, 2, 2)}), CF(1, 1, 0x003FFFFF, {}, PtgInt(1), PtgInt(10))})), "");
    const auto& rules = b.Sheet(0).ConditionalFormatting();
    ASSERT_EQ(rules.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(rules[i].Kind, Kind::CellIs);
      EXPECT_EQ(rules[i].Operator, Op::cicoBetween);
      EXPECT_EQ(Text(rules[i], rules[i].Expression1), "=1");
      EXPECT_EQ(Text(rules[i], rules[i].Expression2), "=10");
    }
    EXPECT_EQ(U8(rules[0].AreasAsText()), "A1:A5");
    EXPECT_EQ(U8(rules[1].AreasAsText()), "C1:C5");
  }
  struct Case {
    const char* name;
    Bytes records;
    size_t count;  // rules left on the sheet
  };
  // Two areas, so each CF under this CONDFMT makes two rules. The counts below follow from that:
  // two CFs make four rules, and dropping the first CF leaves two.
  const Bytes two = CondFmt(3, {Ref8(0, 0, 0, 0), Ref8(2, 2, 2, 2)});
  const Case cases[] = {
      {"a later rule kind is ignored", Concat({CondFmt(1, {Ref8(0, 0, 0, 0)}), CF(3, 0, 0x003FFFFF, {}, {})}), 0},
      {"an operator out of range is ignored", Concat({CondFmt(1, {Ref8(0, 0, 0, 0)}), CF(1, 9, 0x003FFFFF, {}, PtgInt(1))}), 0},
      {"a CF without CONDFMT areas is ignored", Concat({CondFmt(1, {}), CF(1, 3, 0x003FFFFF, {}, PtgInt(1))}), 0},
      {"an inactive CFEX removes the rules of its CF",
       Concat({two, CF(2, 0, 0x003FFFFF, {}, PtgInt(1)), CF(1, 3, 0x003FFFFF, {}, PtgInt(2)), CFEx(3, 0, 0x00)}), 2},
      {"a CFEX of another CONDFMT changes nothing", Concat({two, CF(2, 0, 0x003FFFFF, {}, PtgInt(1)), CFEx(4, 0, 0x00)}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdxSpreadSheet b;
    ASSERT_EQ(Load(b, c.records), "");
    EXPECT_EQ(b.Sheet(0).ConditionalFormatting().size(), c.count);
  }
  // The inactive one was the first CF: the second CF's rules stay, and so do later CONDFMTs.
  TdxSpreadSheet b;
  // Five rules are made: two for each CF of identifier 3 and one for identifier 5. The CFEX
  // records come after both CONDFMTs, so they must be matched by identifier and not with the
  // latest CONDFMT. The first takes away the two rules of CF 0, which leaves three; the second
  // touches only the last rule.
  ASSERT_EQ(Load(b, Concat({two, CF(2, 0, 0x003FFFFF, {}, PtgInt(1)), CF(1, 3, 0x003FFFFF, {}, PtgInt(2)),
                            CondFmt(5, {Ref8(9, 9, 9, 9)}), CF(2, 0, 0x003FFFFF, {}, PtgInt(3)), CFEx(3, 0, 0x00),
                            CFEx(5, 0, 0x03)})),
            "");
  const auto& rules = b.Sheet(0).ConditionalFormatting();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].Kind, Kind::CellIs);
  EXPECT_EQ(Text(rules[1], rules[1].Expression1), "=2");
  EXPECT_FALSE(rules[1].StopIfTrue);
  EXPECT_EQ(Text(rules[2], rules[2].Expression1), "=3");
  EXPECT_TRUE(rules[2].StopIfTrue);
}

TEST_F(XlsConditionalFormatting, IdentifiersBelongToTheirSheet) {
  // Sheet 2 reuses identifier 1: its CFEX must not reach sheet 1's rule.
  TdxSpreadSheet b;
  // Sheet 2 holds the CFEX alone, with no CONDFMT to match. It has to be passed over without an
  // error, and a reader that kept identifiers from sheet to sheet would delete the rule of sheet
  // 1.
  ASSERT_EQ(Load(b, Concat({CondFmt(1, {Ref8(0, 0, 0, 0)}), CF(2, 0, 0x003FFFFF, {}, PtgInt(1))}), CFEx(1, 0, 0x00)), "");
  ASSERT_EQ(b.SheetCount(), 2);
  EXPECT_EQ(b.Sheet(0).ConditionalFormatting().size(), 1u);
  EXPECT_TRUE(b.Sheet(1).ConditionalFormatting().empty());
}

TEST_F(XlsConditionalFormatting, DifferentialFormats) {
  struct Case {
    const char* name;
    // The low 22 bits say "not changed", one per attribute. The high bits say which blocks follow,
    // in this order: 0x02000000 number format, 0x04000000 font, 0x10000000 borders, 0x20000000
    // fill.
    uint32_t flags;
    // Bit 0 tells a number format written as text from a built-in one given by its id, which
    // changes the length of the block.
    int options;
    Bytes blocks;
    // The rule's style, and the default style whose parts a block left out keeps.
    std::function<void(const TdxSpreadSheetCellStyleHandle&, const TdxSpreadSheetCellStyleHandle&)> check;
  };
  Bytes userFormat;
  // The size of 10 counts the whole block, itself included: two bytes of size, two of character
  // count, one flag byte and five characters.
  W16(userFormat, 10), W16(userFormat, 5), userFormat.push_back(0), WText(userFormat, "0.000");
  Bytes border;
  // The first word has four bits per side in the order left, right, top, bottom, so style 6 for
  // the bottom is 0x6000. Of the colours, the left one takes the low seven bits of the next word
  // and the bottom one starts at bit 7 of the last.
  W16(border, 0x0001 | 0x6000), W16(border, 17), W32(border, 12u << 7);  // left thin (colour 17), bottom double (colour 12)
  Bytes solid;
  // The pattern word is zero and only the background colour, from bit 7 of the second word, is
  // filled in.
  W16(solid, 0), W16(solid, 10 << 7);
  Bytes grid;
  // The pattern number stands in the top six bits of the first word. The second holds the
  // foreground in its low seven bits and the background above it: 15 | 13 << 7 is 0x068F.
  W16(grid, 10 << 10), W16(grid, 15 | 13 << 7);
  const Case cases[] = {
      {"font with name and colour", 0x04000000 | 0x003FFFFF, 0, FontBlock(true, 12, "Arial"),
       [](const TdxSpreadSheetCellStyleHandle& s, const TdxSpreadSheetCellStyleHandle& base) {
         ASSERT_TRUE(s.Font);
         EXPECT_EQ(U8(s.Font->Name), "Arial");
         EXPECT_EQ(s.Font->Style, fsBold);
         EXPECT_EQ(s.Font->Color, PaletteColor(12));
         // Handles are compared here, not contents: a part with no block must still be the very
         // object of the default style.
         EXPECT_EQ(s.Borders, base.Borders);
         EXPECT_EQ(s.Brush, base.Brush);
       }},
      {"a user number format is skipped by its length", 0x02000000 | 0x04000000 | 0x003FFFFF, 1,
       Concat({userFormat, FontBlock(true, 10)}),
       [](const TdxSpreadSheetCellStyleHandle& s, const TdxSpreadSheetCellStyleHandle&) {
         ASSERT_TRUE(s.Font);
         // The font block starts right after the number format, so a wrong length there would take
         // weight and colour from shifted bytes.
         EXPECT_EQ(s.Font->Style, fsBold);
         EXPECT_EQ(s.Font->Color, PaletteColor(10));
       }},
      {"a built-in number format takes two bytes", 0x02000000 | 0x20000000 | 0x003BFFFF, 0, Concat({Bytes{0, 10}, solid}),
       [](const TdxSpreadSheetCellStyleHandle& s, const TdxSpreadSheetCellStyleHandle&) {
         ASSERT_TRUE(s.Brush);
         // 0x003BFFFF is 0x003FFFFF without bit 18, the one for the background colour, so only
         // that colour counts as changed. With no font block announced, the fill follows the two
         // format bytes directly.
         EXPECT_EQ(s.Brush->BackgroundColor, PaletteColor(10));
       }},
      {"borders of the changed sides", 0x10000000 | (0x003FFFFF & ~0x2400u), 0, border,
       [](const TdxSpreadSheetCellStyleHandle& s, const TdxSpreadSheetCellStyleHandle& base) {
         ASSERT_TRUE(s.Borders);
         EXPECT_EQ(s.Borders->Borders[bLeft].Style, TdxSpreadSheetCellBorderStyle::sscbsThin);
         EXPECT_EQ(s.Borders->Borders[bLeft].Color, PaletteColor(17));
         EXPECT_EQ(s.Borders->Borders[bBottom].Style, TdxSpreadSheetCellBorderStyle::sscbsDouble);
         EXPECT_EQ(s.Borders->Borders[bBottom].Color, PaletteColor(12));
         // The flags clear 0x0400 for left and 0x2000 for bottom. The bit of the top side is still
         // set, so it keeps the default style.
         EXPECT_EQ(s.Borders->Borders[bTop].Style, TdxSpreadSheetCellBorderStyle::sscbsDefault);
         EXPECT_EQ(s.Brush, base.Brush);
         EXPECT_EQ(s.Font, base.Font);
       }},
      {"pattern not changed is a solid fill of the background colour", 0x20000000 | 0x003BFFFF, 0, solid,
       [](const TdxSpreadSheetCellStyleHandle& s, const TdxSpreadSheetCellStyleHandle&) {
         ASSERT_TRUE(s.Brush);
         // Bit 16, for the pattern, is still set, so the zero pattern word must not be taken as
         // "no fill".
         EXPECT_EQ(s.Brush->Style, TdxSpreadSheetCellFillStyle::sscfsSolid);
         EXPECT_EQ(s.Brush->BackgroundColor, PaletteColor(10));
       }},
      {"a pattern with both colours", 0x20000000 | 0x0038FFFF, 0, grid,
       [](const TdxSpreadSheetCellStyleHandle& s, const TdxSpreadSheetCellStyleHandle&) {
         ASSERT_TRUE(s.Brush);
         // 0x0038FFFF clears bits 16 to 18, so pattern, foreground and background are all taken
         // from the block.
         EXPECT_EQ(s.Brush->Style, TdxSpreadSheetCellFillStyle::sscfsThickDiagCrossHatch);
         EXPECT_EQ(s.Brush->ForegroundColor, PaletteColor(15));
         EXPECT_EQ(s.Brush->BackgroundColor, PaletteColor(13));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdxSpreadSheet b;
    ASSERT_EQ(Load(b, Concat({CondFmt(1, {Ref8(0, 0, 0, 0)}), CF(1, 3, c.flags, c.blocks, PtgInt(1), {}, c.options)})), "");
    const auto& rules = b.Sheet(0).ConditionalFormatting();
    ASSERT_EQ(rules.size(), 1u);
    // The formula lies behind the blocks, so a block read too short or too long would also spoil
    // this text.
    EXPECT_EQ(Text(rules[0], rules[0].Expression1), "=1");
    ASSERT_TRUE(rules[0].Style);
    c.check(*rules[0].Style, *b.CellStyles().DefaultStyle());
  }
  // A CFEX's own differential format replaces the CF's; its extended
  // properties give the font an RGB colour.
  Bytes dxfn;
  // The format inside a CFEX starts like that of a CF, with flags and options word, and here has
  // one font block.
  W32(dxfn, 0x04000000 | 0x003FFFFF), W16(dxfn, 0);
  dxfn = Concat({dxfn, FontBlock(false, 20)});
  Bytes ext(6, 0);
  // After six reserved bytes come a count of one property, its type 13 for the text colour and its
  // size of 12: four bytes of header and eight of colour. Colour type 2 means RGB, stored with red
  // in the lowest byte as in TColor, so 0x123456 comes back unchanged.
  W16(ext, 1), W16(ext, 13), W16(ext, 12), W16(ext, 2), W16(ext, 0), W32(ext, 0x00123456);
  for (const Bytes& refinement : {dxfn, Concat({dxfn, ext})}) {
    TdxSpreadSheet b;
    ASSERT_EQ(Load(b, Concat({CondFmt(2, {Ref8(0, 0, 0, 0)}), CF(1, 3, 0x003FFFFF, {}, PtgInt(1)), CFEx(2, 0, 0x01, refinement)})), "");
    ASSERT_EQ(b.Sheet(0).ConditionalFormatting().size(), 1u);
    // The two passes differ only in the extended properties. Without them colour index 20 of the
    // font block holds; with them the RGB value has to win over that index.
    EXPECT_EQ(b.Sheet(0).ConditionalFormatting()[0].Style->Font->Color, refinement.size() == dxfn.size() ? PaletteColor(20) : 0x123456);
  }
}

TEST_F(XlsConditionalFormatting, DamagedRecordsRaise) {
  // In turn: 40 bytes where the font block needs 118, a 0x1E token without its two-byte value, and
  // a number format that claims 32767 bytes but has only the two of its size.
  const Bytes cases[] = {
      Concat({CondFmt(1, {Ref8(0, 0, 0, 0)}), CF(1, 3, 0x04000000, Bytes(40, 0), {})}),  // font block cut short
      Concat({CondFmt(1, {Ref8(0, 0, 0, 0)}), CF(1, 3, 0, {}, Bytes{0x1E})}),  // formula longer than the record
      Concat({CondFmt(1, {Ref8(0, 0, 0, 0)}), CF(1, 3, 0x02000000, Bytes{0xFF, 0x7F}, {}, {}, 1)}),  // format size beyond
  };
  for (const Bytes& records : cases) {
    TdxSpreadSheet b;
    EXPECT_EQ(Load(b, records), "Unexpected end of data");
  }
}

// The formula tokens of the few forms these tests use (numbers, strings,
// references, operators); the workbook writer's formula writer serves the real files.
class TestWriteContext : public TdxXLSConditionalFormattingWriteContext {
 public:
  // The anchor cell is ignored because the reference token written by Encode holds relative parts
  // as offsets, which need no conversion.
  std::vector<uint8_t> FormulaBytes(const TdxSpreadSheetFormula& formula, int, int) override {
    Bytes b;
    Encode(formula.Root(), b);
    return b;
  }
  uint16_t ColorIndex(TColor color) override {
    // Only an exact match counts, and the lowest index wins when the palette holds a colour twice.
    for (int i = 8; i < 64; ++i)
      if (PaletteColor(i) == color) return uint16_t(i);
    // The failure is recorded without stopping the test, so a valid index is still returned and
    // the writer can finish.
    ADD_FAILURE() << "a colour outside the palette";
    return 8;
  }

 private:
  // Formulas are stored in postfix order, so the tree is written children first. Each call appends
  // to b, which makes the order of calls the order of tokens.
  static void Encode(const TdxSpreadSheetFormulaToken& t, Bytes& b) {
    using K = TdxSpreadSheetFormulaToken::Kind;
    switch (t.kind) {
      case K::Number:
        // The range is tested before the conversion to int, which would be undefined for a number
        // too large. 10 becomes a three-byte integer token, while 2.5 goes on to the eight-byte
        // double.
        if (t.number >= 0 && t.number <= 65535 && t.number == int(t.number)) {
          b = Concat({b, PtgInt(int(t.number))});
        } else {
          b.push_back(0x1F);
          WDouble(b, t.number);
        }
        return;
      case K::String:
        // The length is one byte and counts characters, so a text may have at most 255. The 1
        // after it announces two bytes per character.
        b.push_back(0x17), b.push_back(uint8_t(t.text.size())), b.push_back(1);
        for (char16_t c : t.text) W16(b, c);
        return;
      case K::Reference:
        b.push_back(0x4C);
        W16(b, t.row1.Value);
        // The low byte is the column, bit 15 marks a relative row and bit 14 a relative column. In
        // "$B2>A1" seen from C2, $B2 gives 0x8001, and A1, two columns to the left, gives 0xC0FE.
        W16(b, (t.column1.Value & 0xFF) | (t.row1.Absolute ? 0 : 0x8000) | (t.column1.Absolute ? 0 : 0x4000));
        return;
      case K::Operation:
        for (const auto& child : t.children) Encode(child, b);
        // This relies on the operations being declared in the order of the operator tokens, which
        // start at 0x03 with addition. "Greater than" is 0x0D, so its enumerator must have the
        // value 10.
        b.push_back(uint8_t(0x03 + int(t.operation)));
        return;
      default: ADD_FAILURE() << "a token these tests do not write";
    }
  }
};

// Our CF writer read back by our reader: each rule kind, operator and
// differential block, and the bytes the records hold.
TEST_F(XlsConditionalFormatting, WrittenRulesReadBack) {
  TdxSpreadSheet source;
  TdxSpreadSheetTableView& sheet = source.AddSheet(u"Sheet1");
  auto& styles = source.CellStyles();
  TdxSpreadSheetFormulaParser parser(TdxSpreadSheetFormatSettings{});
  // Each style starts as a copy of the default one, so the parts that a change leaves alone keep
  // the default handles and should get no block in the CF.
  auto style = [&](auto change) {
    TdxSpreadSheetCellStyleHandle s = *styles.DefaultStyle();
    change(s);
    return styles.AddStyle(s);
  };
  auto rule = [&](Kind kind, Op op, std::vector<Rule::Area> areas, const char16_t* f1, const char16_t* f2, TdxCellStyleHandle s) {
    Rule r;
    r.Kind = kind;
    r.Operator = op;
    // The areas must be in place before the formulas are parsed, since both take the first area's
    // top left cell as their anchor. The list must not be empty.
    r.Areas = std::move(areas);
    if (f1) r.Expression1 = parser.Parse(f1, r.Areas[0].Top, r.Areas[0].Left);
    if (f2) r.Expression2 = parser.Parse(f2, r.Areas[0].Top, r.Areas[0].Left);
    r.Style = std::move(s);
    return r;
  };
  // These are palette colours because TestWriteContext::ColorIndex fails the test for others.
  const TColor red = PaletteColor(10), blue = PaletteColor(12), green = PaletteColor(17), yellow = PaletteColor(13);
  const TdxCellStyleHandle bold = style([&](TdxSpreadSheetCellStyleHandle& s) {
    TdxSpreadSheetFontHandle f = *s.Font;
    f.Style = fsBold;
    s.Font = styles.AddFont(f);
  });
  const TdxCellStyleHandle font = style([&](TdxSpreadSheetCellStyleHandle& s) {
    TdxSpreadSheetFontHandle f = *s.Font;
    f.Name = u"Arial";
    f.Size = 14;
    f.Style = fsItalic | fsStrikeOut | fsUnderline;
    f.Color = blue;
    s.Font = styles.AddFont(f);
  });
  const TdxCellStyleHandle borders = style([&](TdxSpreadSheetCellStyleHandle& s) {
    TdxSpreadSheetBordersHandle b = *s.Borders;
    b.Borders[bLeft] = {TdxSpreadSheetCellBorderStyle::sscbsThin, green};
    b.Borders[bBottom] = {TdxSpreadSheetCellBorderStyle::sscbsDouble, clDefault};
    s.Borders = styles.AddBorders(b);
  });
  const TdxCellStyleHandle solid = style([&](TdxSpreadSheetCellStyleHandle& s) {
    TdxSpreadSheetBrushHandle b;
    b.BackgroundColor = red;
    s.Brush = styles.AddBrush(b);
  });
  const TdxCellStyleHandle pattern = style([&](TdxSpreadSheetCellStyleHandle& s) {
    TdxSpreadSheetBrushHandle b;
    b.Style = TdxSpreadSheetCellFillStyle::sscfsThinHorzCrossHatch;
    b.ForegroundColor = yellow;
    b.BackgroundColor = green;
    s.Brush = styles.AddBrush(b);
  });
  auto& rules = sheet.ConditionalFormatting();
  // An Area lists left, top, right, bottom, unlike Ref8: {0, 0, 0, 4} is A1:A5 and {2, 1, 2, 9} is
  // C2:C10.
  rules.push_back(rule(Kind::CellIs, Op::cicoGreaterThan, {{0, 0, 0, 4}}, u"10", nullptr, bold));
  rules.push_back(rule(Kind::CellIs, Op::cicoBetween, {{1, 0, 1, 4}, {3, 0, 3, 4}}, u"1", u"10", solid));
  rules.push_back(rule(Kind::Expression, Op::cicoEqual, {{2, 1, 2, 9}}, u"$B2>A1", nullptr, borders));
  rules.push_back(rule(Kind::CellIs, Op::cicoNotEqual, {{4, 0, 4, 0}}, u"\"abc\"", nullptr, pattern));
  rules.push_back(rule(Kind::CellIs, Op::cicoLessThanOrEqual, {{5, 0, 5, 0}}, u"2.5", nullptr, font));
  // This rule has neither style nor formulas, so the writer has to pass over it without touching
  // them.
  Rule scale;
  scale.Kind = Kind::ThreeColorScale;
  scale.Areas = {{0, 0, 0, 9}};
  rules.push_back(scale);
  Rule top = rule(Kind::TopBottomValues, Op::cicoEqual, {{0, 0, 0, 9}}, nullptr, nullptr, bold);
  rules.push_back(top);

  TestWriteContext context;
  std::vector<xls::TdxXLSRecordData> records;
  XLSWriteConditionalFormatting(sheet, styles.DefaultStyle(), context, records);
  ASSERT_EQ(records.size(), 10u);  // CONDFMT and CF for the five style rules; scales and top-N have no record
  // CONDFMT: one area A1:A5; CF: cell is, greater than, a font block of a bold font.
  const Bytes& condfmt = records[0].Body;
  // The first CONDFMT gets identifier 0. The range after it encloses all the areas and so equals
  // the single one here.
  EXPECT_EQ(condfmt, Concat({Bytes{1, 0, 0, 0}, Ref8(0, 4, 0, 0), Bytes{1, 0}, Ref8(0, 4, 0, 0)}));
  const Bytes& cf = records[1].Body;
  EXPECT_EQ(cf[0], 1);
  EXPECT_EQ(cf[1], 5);
  const uint32_t flags = uint32_t(cf[6] | cf[7] << 8 | cf[8] << 16 | cf[9] << 24);
  // The mask covers the bits that announce blocks. Only the font bit may be set, as the bold style
  // differs from the default in nothing else.
  EXPECT_EQ(flags & 0x7E000000, 0x04000000u);
  // The font block begins at offset 12 of the body and has the weight at 72, as in FontBlock.
  // Below, the two low bits at 88 must be clear or the weight would not count.
  EXPECT_EQ(cf[12 + 72] | cf[12 + 73] << 8, 700);
  EXPECT_EQ(cf[12 + 88] & 0x03, 0);
  EXPECT_EQ(Bytes(cf.end() - 3, cf.end()), PtgInt(10));

  TdxSpreadSheet book;
  Bytes body;
  for (const auto& r : records) body = Concat({body, Record(r.Id, r.Body)});
  ASSERT_EQ(Load(book, body), "");
  const auto& read = book.Sheet(0).ConditionalFormatting();
  // Of seven rules two are not written, and one of the remaining five is split in two, which gives
  // six. From index 2 on, the rules read are therefore one place behind those of the source.
  ASSERT_EQ(read.size(), 6u);  // the two-area rule gives a rule per area
  struct Expect {
    Kind kind;
    Op op;
    const char* areas;
    const char* f1;
    const char* f2;
  };
  const Expect expected[] = {
      {Kind::CellIs, Op::cicoGreaterThan, "A1:A5", "=10", "<none>"},
      {Kind::CellIs, Op::cicoBetween, "B1:B5", "=1", "=10"},
      {Kind::CellIs, Op::cicoBetween, "D1:D5", "=1", "=10"},
      {Kind::Expression, Op::cicoEqual, "C2:C10", "=$B2>A1", "<none>"},
      {Kind::CellIs, Op::cicoNotEqual, "E1", "=\"abc\"", "<none>"},
      {Kind::CellIs, Op::cicoLessThanOrEqual, "F1", "=2.5", "<none>"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].areas);
    EXPECT_EQ(read[i].Kind, expected[i].kind);
    // An expression rule has no comparison, so the operator in its expected row is only a filler.
    if (read[i].Kind == Kind::CellIs) { EXPECT_EQ(read[i].Operator, expected[i].op); }
    EXPECT_EQ(U8(read[i].AreasAsText()), expected[i].areas);
    EXPECT_EQ(Text(read[i], read[i].Expression1), expected[i].f1);
    EXPECT_EQ(Text(read[i], read[i].Expression2), expected[i].f2);
  }
  // The base comes from the book that was read, not from source: the comparisons below are between
  // handles, and each book has its own.
  const TdxCellStyleHandle& base = book.CellStyles().DefaultStyle();
  EXPECT_EQ(read[0].Style->Font->Style, fsBold);
  EXPECT_EQ(read[0].Style->Brush, base->Brush);
  EXPECT_EQ(read[1].Style->Brush->Style, TdxSpreadSheetCellFillStyle::sscfsSolid);
  EXPECT_EQ(read[1].Style->Brush->BackgroundColor, red);
  EXPECT_EQ(read[1].Style->Font, base->Font);
  const auto& b = read[3].Style->Borders->Borders;
  EXPECT_EQ(b[bLeft].Style, TdxSpreadSheetCellBorderStyle::sscbsThin);
  EXPECT_EQ(b[bLeft].Color, green);
  EXPECT_EQ(b[bBottom].Style, TdxSpreadSheetCellBorderStyle::sscbsDouble);
  EXPECT_EQ(b[bTop].Style, TdxSpreadSheetCellBorderStyle::sscbsDefault);
  EXPECT_EQ(read[4].Style->Brush->Style, TdxSpreadSheetCellFillStyle::sscfsThinHorzCrossHatch);
  EXPECT_EQ(read[4].Style->Brush->ForegroundColor, yellow);
  EXPECT_EQ(read[4].Style->Brush->BackgroundColor, green);
  const TdxSpreadSheetFontHandle& f = *read[5].Style->Font;
  EXPECT_EQ(U8(f.Name), "Arial");
  EXPECT_EQ(f.Size, 14);
  EXPECT_EQ(f.Style, fsItalic | fsStrikeOut | fsUnderline);
  EXPECT_EQ(f.Color, blue);
}

// What openpyxl finds in LibreOffice's XLSX of links.xls (its own reading
// of the records), rule by rule: areas, kind, operator, formulas, and the
// differential font, fill and borders.
const char kOpenpyxlRules[] = R"PY(
import sys, json, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
rgb = lambda c: c.rgb[-6:] if c is not None and c.type == "rgb" else None
side = lambda s: [s.style, rgb(s.color)] if s is not None else [None, None]
out = []
for rng, rules in ws.conditional_formatting._cf_rules.items():
    for r in rules:
        d = r.dxf
        out.append({"areas": str(rng.sqref), "type": r.type, "operator": r.operator, "formula": list(r.formula),
                    "font": [bool(d.font.b), bool(d.font.i), bool(d.font.strike), d.font.u is not None, rgb(d.font.color)]
                            if d and d.font else None,
                    "fill": [d.fill.fill_type, rgb(d.fill.fgColor), rgb(d.fill.bgColor)] if d and d.fill else None,
                    "border": [side(b) for b in (d.border.left, d.border.top, d.border.right, d.border.bottom)]
                              if d and d.border else None})
print(json.dumps(out))
)PY";

// Swaps red and blue, as TColor keeps red in the lowest byte: "FF6600" becomes 0x0066FF. Text that
// is no hexadecimal number gives 0, the same as black, so the font and border checks test for null
// first.
TColor FromRGB(const QJsonValue& v) {
  const uint32_t rgb = v.toString().toUInt(nullptr, 16);
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

// The names are those of openpyxl. A side without a line is null there and turns into an empty
// string, hence "" for the default style. A style not listed gives "other", which makes the
// comparison fail.
const char* SideName(TdxSpreadSheetCellBorderStyle style) {
  switch (style) {
    case TdxSpreadSheetCellBorderStyle::sscbsThin: return "thin";
    case TdxSpreadSheetCellBorderStyle::sscbsDouble: return "double";
    case TdxSpreadSheetCellBorderStyle::sscbsMedium: return "medium";
    case TdxSpreadSheetCellBorderStyle::sscbsDefault: return "";
    default: return "other";
  }
}

TEST_F(XlsConditionalFormatting, LibreOfficeRecordsAgreeWithItsOwnReading) {
  TdxSpreadSheet xls;
  TdxSpreadSheetFiler::LoadFromFile(xls, kData + "links.xls");
  const auto& read = xls.Sheet(0).ConditionalFormatting();
  // This count is checked before the test for openpyxl, so it holds on machines without it too.
  ASSERT_EQ(read.size(), 6u);
  if (ktv_test::RunShell("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-openpyxl is not installed";
  ktv_test::ScratchDir dir("ktv_xls_cf");
  {
    // The inner block closes the stream, so the script is complete on disk before python runs it.
    std::ofstream script(dir / "rules.py");
    script << kOpenpyxlRules;
  }
  const QJsonArray rules =
      QJsonDocument::fromJson(QByteArray::fromStdString(ktv_test::CommandOutput("/usr/bin/python3 " + (dir / "rules.py") + " " + kData + "links_back.xlsx")))
          .array();
  // Indexed by the value of the operator, so the names must keep the order of the enumeration.
  static const char* const kOperators[] = {"between", "notBetween", "equal", "notEqual", "greaterThan", "lessThan",
                                           "greaterThanOrEqual", "lessThanOrEqual"};
  const TdxSpreadSheetCellStyleHandle& base = *xls.CellStyles().DefaultStyle();
  size_t next = 0;
  for (const QJsonValue& value : rules) {
    const QJsonObject want = value.toObject();
    const QStringList areas = want["areas"].toString().split(' ');
    // openpyxl gives one formula text for all the areas of a rule, written as seen from the first.
    // The split rules of the later areas are therefore also rendered from this cell and not from
    // their own.
    int anchorRow = 0, anchorColumn = 0;
    ASSERT_TRUE(ParseCellName(areas[0].split(':')[0].toStdU16String(), anchorRow, anchorColumn));
    for (const QString& area : areas) {
      SCOPED_TRACE(area.toStdString());
      ASSERT_LT(next, read.size());
      // openpyxl keeps the areas of a rule together while our reader makes a rule of each, so next
      // advances once per area and both lists must be in the same order.
      const Rule& got = read[next++];
      EXPECT_EQ(QString::fromStdU16String(got.AreasAsText()), area);
      EXPECT_EQ(got.Kind == Kind::CellIs ? "cellIs" : "expression", want["type"].toString().toStdString());
      if (got.Kind == Kind::CellIs) { EXPECT_EQ(kOperators[int(got.Operator)], want["operator"].toString().toStdString()); }
      const QJsonArray formulas = want["formula"].toArray();
      const std::shared_ptr<const TdxSpreadSheetFormula> mine[] = {got.Expression1, got.Expression2};
      for (int k = 0; k < 2; ++k) {
        // openpyxl leaves out the leading "=", so it is cut here. A formula missing on either side
        // becomes an empty string, which checks that both have the same number.
        const std::string text = mine[k] ? U8(FormulaAsText(*mine[k], anchorRow, anchorColumn)).substr(1) : "";
        EXPECT_EQ(text, k < formulas.size() ? formulas[k].toString().toStdString() : "");
      }
      const TdxSpreadSheetCellStyleHandle& style = *got.Style;
      // A handle equal to the default one means that the CF had no font block, so there is nothing
      // to compare. Fill and borders are handled the same way.
      if (style.Font != base.Font) {
        const QJsonArray f = want["font"].toArray();
        ASSERT_FALSE(f.isEmpty());
        EXPECT_EQ(bool(style.Font->Style & fsBold), f[0].toBool());
        EXPECT_EQ(bool(style.Font->Style & fsItalic), f[1].toBool());
        EXPECT_EQ(bool(style.Font->Style & fsStrikeOut), f[2].toBool());
        EXPECT_EQ(bool(style.Font->Style & fsUnderline), f[3].toBool());
        // LibreOffice gives an automatic colour as black.
        if (!f[4].isNull() && style.Font->Color != clDefault) { EXPECT_EQ(style.Font->Color, FromRGB(f[4])); }
      }
      if (style.Brush != base.Brush) {
        const QJsonArray fill = want["fill"].toArray();
        ASSERT_FALSE(fill.isEmpty());
        // A differential fill without pattern is solid, painted in its background colour.
        ASSERT_TRUE(fill[0].isNull() || fill[0].toString() == "solid");
        EXPECT_EQ(style.Brush->Style, TdxSpreadSheetCellFillStyle::sscfsSolid);
        EXPECT_EQ(style.Brush->BackgroundColor, FromRGB(fill[2]));
      }
      if (style.Borders != base.Borders) {
        const QJsonArray sides = want["border"].toArray();
        ASSERT_EQ(sides.size(), 4);
        // The script lists the sides as left, top, right, bottom, and k indexes our borders with
        // the same numbers, so the two orders must agree.
        for (int k = 0; k < 4; ++k) {
          const QJsonArray side = sides[k].toArray();
          EXPECT_EQ(SideName(style.Borders->Borders[k].Style), side[0].toString().toStdString()) << "side " << k;
          if (!side[1].isNull()) { EXPECT_EQ(style.Borders->Borders[k].Color, FromRGB(side[1])) << "side " << k; }
        }
      }
    }
  }
  // Catches rules that openpyxl did not report. It also fails when the script gave no usable
  // output: the array is then empty, the loop does not run and next stays 0.
  EXPECT_EQ(next, read.size());
}

}  // namespace
