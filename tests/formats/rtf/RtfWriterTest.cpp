// The RTF writer: the builder's escapes and hex lines, the header tables,
// the property keywords, round trips of the reader's fixtures through our
// own reader, and what LibreOffice, unrtf and pandoc make of our output.
#include "RtfTestSupport.h"

#include "components/richedit/model/Dump.h"
#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/rtf/RtfBuilder.h"
#include "formats/rtf/RtfExporter.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace richedit;
using rtf_test::Load;
using rtf_test::Loaded;
using rtf_test::Ascii;
using rtf_test::ToRtf;

namespace {

// Binary mode keeps the fixture's bytes as they are, line ends included. A file that cannot be
// opened gives an empty string rather than an exception.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement. The shape
// checker, a separate process started right after, therefore finds the whole file on disk.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A document of one paragraph whose single run and paragraph take the given formatting.
struct OneParagraph {
  DocumentModel model;
  // Either callback may be left null, and that part then keeps the model's defaults. The callbacks
  // fill fresh property objects, which are interned in the model's caches; the text and the
  // paragraph refer to them by cache index.
  OneParagraph(const std::u16string& text, const std::function<void(CharacterProperties&)>& character = nullptr,
               const std::function<void(ParagraphProperties&)>& paragraph = nullptr) {
    // The tests count on these defaults: Calibri becomes font 0 of the font table, and 24
    // half-points is 12 points. A run that matches them is written without a font or size keyword,
    // while one that departs from them gets \f1 or \fs20.
    model.DefaultCharacterProperties.SetFontName(u"Calibri");
    model.DefaultCharacterProperties.SetDoubleFontSize(24);
    CharacterProperties c;
    if (character) character(c);
    model.MainPieceTable().AppendText(text, model.CharacterPropertiesCache.Intern(c), 0);
    if (paragraph) {
      ParagraphProperties p;
      paragraph(p);
      // This needs the text to be in place first, since it is paragraph 0 of the main story, the
      // one holding that text, that gets the properties.
      model.MainPieceTable().ParagraphAt(0).ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(p);
    }
  }
};

}  // namespace

// Each row drives a builder directly and compares all of its output, so a stray or missing blank
// fails too. Text escapes braces and backslashes with a backslash, while PCData writes them as hex
// bytes: "{" is 0x7B and comes out as \'7b.
TEST(RtfBuilder, EscapesTextHexAndShapeProperties) {
  struct Case {
    const char* name;
    std::function<void(TdxRtfBuilder&)> write;
    const char* expected;
    uint32_t codePage = 1252;
  };
  // Worked values: U+FFFD is 65533, beyond a signed 16-bit number, so it is written as 65533 -
  // 65536 = -3. The shape colour drops alpha and swaps red and blue: 0xFF123456 becomes 0x563412,
  // which is 5649426. The blank that ends a control word is held back until the next output is
  // known: it appears before text, but not before a brace or another control word.
  const std::vector<Case> cases = {
      {"text", [](auto& b) { b.WriteText(u"a\\b{c}"); }, R"(a\\b\{c\})"},
      {"pcdata", [](auto& b) { b.WritePCData(u"a\\b{c}"); }, R"(a\'5cb\'7bc\'7d)"},
      {"pcdata controls", [](auto& b) { b.WritePCData(u"\x01\x1F"); }, "\\'01\x1F"},
      {"blank before text", [](auto& b) { b.WriteCommand("\\b"); b.WriteText(u"x"); }, R"(\b x)"},
      {"no blank before brace or word", [](auto& b) { b.WriteCommand("\\b"); b.OpenGroup(); b.WriteCommand("\\i"); b.WriteCommand("\\fs", -5); },
       R"(\b{\i\fs-5)"},
      {"special marks", [](auto& b) { b.WriteCommand("\\b"); b.WriteText(u"\tx\u00A0\x1F\u2003"); }, R"(\b \tab x\~\u8195\'3f)"},
      {"unit separator alone keeps the blank", [](auto& b) { b.WriteCommand("\\b"); b.WriteText(u"\x1F"); }, R"(\b )"},
      {"euro", [](auto& b) { b.WriteText(u"\u20AC"); }, R"(\u8364\'80)"},
      {"e acute", [](auto& b) { b.WriteChar(u'\u00E9'); }, R"(\u233\'e9)"},
      {"han in 1252", [](auto& b) { b.WriteText(u"\u4E2D"); }, R"(\u20013\'3f)"},
      {"han in 936", [](auto& b) { b.WriteText(u"\u4E2D"); }, R"(\u20013?)", 936},
      {"negative code", [](auto& b) { b.WriteRawText(u"\\x\uFFFD", true); }, R"(\x\u-3\'3f)"},
      {"shape colour", [](auto& b) { b.WriteShapeColorProperty("fillColor", 0xFF123456u); }, R"({\sp{\sn fillColor}{\sv 5649426}})"},
      {"empty stream then text", [](auto& b) { TMemoryStream s; b.WriteStreamAsHex(s); b.WriteText(u"x"); }, " x"},
  };
  for (const Case& c : cases) {
    // A new builder for each row, because a blank still owed after a control word is state that
    // would leak into the next row. The factory is given the encoding, as the same Han character
    // ends in \'3f under 1252 and in a plain ? under 936.
    std::unique_ptr<TdxRtfBuilder> builder = dxCreateRtfBuilder(TdxEncoding::GetEncoding(c.codePage));
    c.write(*builder);
    EXPECT_EQ(Ascii(builder->RtfContent()), c.expected) << c.name;
  }
}

TEST(RtfBuilder, BreaksHexDataIntoLinesOf200Digits) {
  TdxRtfBuilder builder(TdxEncoding::ANSI());
  // 250 bytes make 500 digits, enough to need two line breaks.
  builder.WriteBytesAsHex(std::vector<uint8_t>(250, 0xAB));
  builder.WriteCommand("\\par");
  // Hex straight after a control word needs the blank: without it \par and 01 would read as \par
  // with the parameter 1.
  builder.WriteBytesAsHex(std::vector<uint8_t>{1});
  builder.WriteText(u"x");
  const std::string out = Ascii(builder.RtfContent());
  const std::string line = "ab";
  auto repeat = [&](int n) { std::string s; for (int i = 0; i < n; ++i) s += line; return s; };
  // The first line holds 99 bytes, one fewer than the full 100-byte line after it, and the
  // remaining 51 close the run: 99 + 100 + 51 = 250. No break follows the last byte, and the text
  // after the second hex run is set off by a blank.
  EXPECT_EQ(out, repeat(99) + "\r\n" + repeat(100) + "\r\n" + repeat(51) + "\\par 01 x");
}

TEST(RtfWriter, HeaderTablesAndDefaults) {
  OneParagraph doc(u"Hello");
  const std::string rtf = ToRtf(doc.model);
  // rfind with position 0 can match only at the start, so this pins the opening of the file and
  // not just its presence somewhere. The lone semicolon in the colour table is entry 0, the
  // automatic colour.
  EXPECT_EQ(rtf.rfind(R"({\rtf1\deff0{\fonttbl{\f0 Calibri;}}{\colortbl ;})", 0), 0u) << rtf;
  EXPECT_NE(rtf.find(R"({\*\listoverridetable})"), std::string::npos) << rtf;
  EXPECT_EQ(rtf.find("\\ansi"), std::string::npos) << rtf;
  // The run has the default font and size, so its group names only the colour. The last brace of
  // the fragment closes the document.
  EXPECT_NE(rtf.find(R"(\pard\plain\ql\nowidctlpar{\cf0 Hello}\par})"), std::string::npos) << rtf;

  // Fonts, colours, users and variables collected while the body is written.
  OneParagraph more(u"Text", [](CharacterProperties& c) {
    // A semicolon ends a font table entry, so one inside a name has to be written as \'3b. The
    // semicolon in the variable's value below stays as it is, since there the group's brace ends
    // the value.
    c.SetFontName(u"A;B");
    // Opaque red takes colour index 1, since 0 is the automatic colour; hence \cf1 in the run.
    c.SetForeColor(0xFFFF0000u);
    c.SetDoubleFontSize(20);
  });
  more.model.Variables = {{u"N", u"a;b"}};
  more.model.DocumentProperties.UpdateDocVariablesBeforePrint = UpdateDocVariablesBeforePrint::Always;
  // The two ranges meet at position 2, so the four-letter run has to be split there, and the
  // expected run group holds only "Te". The user alice is the one entry of the user table and is
  // referred to as 0100, while the group Everyone needs no entry and is written as FFFF.
  more.model.MainPieceTable().ApplyRangePermission(0, 2, u"alice", u"");
  more.model.MainPieceTable().ApplyRangePermission(2, 4, u"", u"Everyone");
  const std::string rich = ToRtf(more.model);
  for (const char* fragment : {R"({\f1 A\'3bB;})", R"({\colortbl ;\red255\green0\blue0;})", R"({\f1\fs20\cf1 Te})",
                               R"({\*\protusertbl{alice}})", R"({\*\protstart 0100010000000000})",
                               R"({\*\protstart FFFF010001000000})", R"({\*\docvar{N}{a;b}})",
                               R"({\*\docvar{__dx_updateDocVarBeforePrint}{always}})"})
    EXPECT_NE(rich.find(fragment), std::string::npos) << fragment << "\n" << rich;
}

TEST(RtfWriter, FontNamesBeyondAsciiAndSymbolFonts) {
  for (const std::u16string name : {u"\u0428\u0440\u0438\u0444\u0442", u"Symbol"}) {
    OneParagraph doc(u"x", [&](CharacterProperties& c) { c.SetFontName(name); });
    const std::string rtf = ToRtf(doc.model);
    // Only the Symbol pass expects the symbol character set, \fcharset2. The braces keep the if
    // apart from the if/else inside the gtest macro.
    if (name == u"Symbol") { EXPECT_NE(rtf.find(R"({\f1\fcharset2 Symbol;})"), std::string::npos) << rtf; }
    const Loaded back = Load(rtf);
    ASSERT_EQ(back.error, "") << rtf;
    EXPECT_EQ(ToUtf8(rtf_test::FirstRunFormatting(back).FontName), ToUtf8(name)) << rtf;
  }
}

// Braces and backslashes in the names the header tables and bookmarks hold
// must not change the file's structure: each name reads back as it was.
TEST(RtfWriter, NamesWithBracesAndBackslashesReadBack) {
  // Font names go out in the ANSI code page: the second has none of "\u0428".
  const std::pair<std::u16string, std::u16string> cases[] = {{u"A}{\\b x", u"A}{\\b x"},
                                                             {u"\u00dc}{\\b \u0428", u"\u00dc}{\\b \u00e9"}};
  // An unescaped "}" would end the group around the name early and "{" would open one too many,
  // shifting everything after it. The same name goes into the style sheet, a variable, the user
  // table and a bookmark, so one load checks them all.
  for (const auto& [name, font] : cases) {
    SCOPED_TRACE(ToUtf8(name));
    OneParagraph doc(u"Text", [&](CharacterProperties& c) { c.SetFontName(font); });
    DocumentModel& m = doc.model;
    CharacterStyle style;
    style.StyleName = name;
    // No run uses this style, yet it has to be written and found again by name below.
    m.CharacterStyles.Add(style);
    m.Variables = {{name, name}};
    m.MainPieceTable().ApplyRangePermission(0, 2, name, u"");
    m.MainPieceTable().CreateBookmark(0, 2, name);
    const std::string rtf = ToRtf(m);
    const Loaded back = Load(rtf);
    ASSERT_EQ(back.error, "") << rtf;
    EXPECT_EQ(ToUtf8(rtf_test::FirstRunFormatting(back).FontName), ToUtf8(font)) << rtf;
    EXPECT_GE(back.model->CharacterStyles.GetStyleIndexByName(name), 0) << rtf;
    // The sizes are asserted before element 0 is read, so a lost entry ends the test with the RTF
    // in the message instead of an access outside the vector.
    ASSERT_EQ(back.model->Variables.size(), 1u) << rtf;
    EXPECT_EQ(ToUtf8(back.model->Variables[0].first), ToUtf8(name));
    EXPECT_EQ(ToUtf8(back.model->Variables[0].second), ToUtf8(name));
    ASSERT_EQ(back.Main().RangePermissions.size(), 1u) << rtf;
    EXPECT_EQ(ToUtf8(back.Main().RangePermissions[0].UserName), ToUtf8(name));
    ASSERT_EQ(back.Main().Bookmarks.size(), 1u) << rtf;
    EXPECT_EQ(ToUtf8(back.Main().Bookmarks[0].Name), ToUtf8(name));
  }
}

TEST(RtfWriter, CharacterAndParagraphKeywords) {
  struct Case {
    const char* name;
    std::function<void(CharacterProperties&)> character;
    std::function<void(ParagraphProperties&)> paragraph;
    std::vector<const char*> fragments;
    // Empty by default, so a row can stop after the fragments it expects.
    std::vector<const char*> absent = {};
  };
  BorderInfo thick{BorderLineStyle::Thick, 30, 0, 0, false, false};
  // This border is wider than the writer states directly: 300 goes out as \brdrw150 with \brdrth,
  // which doubles it. The 30 of the thick border is written as it is.
  BorderInfo wide{BorderLineStyle::Single, 300, 0, 0, false, false};
  BorderInfo art{BorderLineStyle::Apples, 0, 0, 0, false, false};
  // Multiple spacing is counted in 240ths of a line: 2.5 gives 600 and 1.15 gives 276. As a float
  // 1.15 lies slightly below its decimal value, so cutting off instead of rounding could yield
  // 275. Exact spacing is negative in RTF, hence \sl-240. Outline level 1 is written as 0. Half
  // transparent red is blended with white: alpha 128 leaves 255 - 128 = 127 for green and blue.
  const std::vector<Case> cases = {
      {"bold italic", [](auto& c) { c.SetFontBold(true); c.SetFontItalic(true); }, nullptr, {R"({\b\i\cf0 x})"}},
      {"strike and underline", [](auto& c) { c.SetFontStrikeoutType(StrikeoutType::Double); c.SetFontUnderlineType(UnderlineType::DashSmallGap); },
       nullptr, {R"(\striked1\ul\cf0 )"}},
      {"words underline", [](auto& c) { c.SetFontUnderlineType(UnderlineType::Single); c.SetUnderlineWordsOnly(true); }, nullptr, {R"(\ulw\cf0)"}},
      {"half transparent colour", [](auto& c) { c.SetForeColor(0x80FF0000u); }, nullptr, {R"(\red255\green127\blue127;)", R"(\cf1 x)"}},
      {"indents", nullptr, [](auto& p) { p.SetLeftIndent(720); p.SetFirstLineIndentType(FirstLineIndentType::Hanging); p.SetFirstLineIndent(360); },
       {R"(\fi-360\li720\lin720)"}},
      {"multiple 1.15 rounds", nullptr, [](auto& p) { p.SetLineSpacingType(LineSpacingType::Multiple); p.SetLineSpacing(1.15f); }, {R"(\sl276\slmult1)"}},
      {"multiple 2.5", nullptr, [](auto& p) { p.SetLineSpacingType(LineSpacingType::Multiple); p.SetLineSpacing(2.5f); }, {R"(\sl600\slmult1)"}},
      {"exactly", nullptr, [](auto& p) { p.SetLineSpacingType(LineSpacingType::Exactly); p.SetLineSpacing(240.f); }, {R"(\sl-240\slmult0)"}},
      {"outline levels", nullptr, [](auto& p) { p.SetOutlineLevel(1); p.SetWidowOrphanControl(true); }, {R"(\ql\outlinelevel0{)"}},
      {"thick border keeps a style", nullptr, [&](auto& p) { p.SetTopBorder(thick); }, {R"(\brdrt\brdrth\brdrw30)"}},
      {"wide border", nullptr, [&](auto& p) { p.SetBottomBorder(wide); }, {R"(\brdrb\brdrs\brdrw150\brdrth)"}},
      {"art border", nullptr, [&](auto& p) { p.SetLeftBorder(art); }, {R"(\brdrl\brdrart1)"}},
  };
  for (const Case& c : cases) {
    // A row's nullptr arrives as an empty std::function, which OneParagraph tests for before
    // calling.
    OneParagraph doc(u"x", c.character, c.paragraph);
    const std::string rtf = ToRtf(doc.model);
    for (const char* fragment : c.fragments) EXPECT_NE(rtf.find(fragment), std::string::npos) << c.name << ": " << fragment << "\n" << rtf;
    for (const char* fragment : c.absent) EXPECT_EQ(rtf.find(fragment), std::string::npos) << c.name << ": " << fragment << "\n" << rtf;
  }
}

TEST(RtfWriter, SectionsProtectionAndValuesItCannotMap) {
  OneParagraph doc(u"x");
  // The 5 is the starting number and comes out as \linestarts5; the step of 1 becomes \linemod1.
  doc.model.Sections[0].LineNumbering = {1, 0, 5, LineNumberingRestart::NewPage};
  doc.model.ProtectionProperties.EnforceProtection = true;
  doc.model.ProtectionProperties.ProtectionType = ProtectionType::ReadOnly;
  // The four bytes are written last first, so 01 02 03 04 becomes 04030201.
  doc.model.ProtectionProperties.Word2003PasswordHash = {0x01, 0x02, 0x03, 0x04};
  doc.model.DocumentProperties.PageBackColor = 0xFF336699u;
  std::string rtf = ToRtf(doc.model);
  EXPECT_NE(rtf.find(R"(\linemod1\linestarts5\lineppage)"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find(R"({\info{\*\password 04030201}})"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find(R"(\enforceprot1\annotprot\readprot\protlevel3)"), std::string::npos) << rtf;
  const Loaded back = Load(rtf);
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(back.model->Sections[0].LineNumbering.StartingLineNumber, 5);
  EXPECT_EQ(back.model->Sections[0].LineNumbering.NumberingRestartType, LineNumberingRestart::NewPage);
  EXPECT_EQ(back.model->DocumentProperties.PageBackColor, 0xFF336699u);  // the background shape's fill

  // A legacy hash of three bytes is left out; the save still succeeds.
  doc.model.ProtectionProperties.Word2003PasswordHash = {1, 2, 3};
  rtf = ToRtf(doc.model);
  EXPECT_EQ(rtf.find("\\*\\password"), std::string::npos) << rtf;
  // Leaving out the password must not drop the protection itself.
  EXPECT_NE(rtf.find("\\enforceprot1"), std::string::npos) << rtf;

  TdxRtfBuilder builder(TdxEncoding::ANSI());
  TdxRtfExportHelper helper(doc.model);
  TdxRtfPropertiesExporter writer(doc.model, helper, builder);
  // The exporter is called directly to pass a unit type outside the ones it maps. The comparison
  // covers both calls, so the expected string, which holds only the second one's keywords, shows
  // that the first writes nothing at all.
  writer.WriteWidthUnit(WidthUnit{WidthUnitType(9), 5}, "\\trftsWidth", "\\trwWidth", true);
  writer.WriteWidthUnit(WidthUnit{WidthUnitType::ModelUnits, 500}, "\\trftsWidth", "\\trwWidth", false);
  EXPECT_EQ(Ascii(builder.RtfContent()), R"(\trftsWidth3\trwWidth500)");
}

namespace {

// What a round trip must keep: text, merged run and paragraph formatting,
// sections, fields, bookmarks, permissions and variables, per story.
std::string Essentials(const DocumentModel& model) {
  std::string out;
  auto story = [&](const std::string& title, const PieceTable& table) {
    out += title + "\n";
    // One flag per run, set for those inside a field's code. The range is half-open, and the size
    // check keeps a field's end from indexing past the runs.
    std::vector<bool> code(table.Runs().size(), false);
    for (const Field& f : table.Fields)
      for (int32_t r = f.CodeStartRunIndex; r < f.CodeEndRunIndex && r < int32_t(code.size()); ++r) code[size_t(r)] = true;
    for (const Paragraph& p : table.Paragraphs()) {
      // Merged properties are what finally applies, so formatting may move between a style, the
      // defaults and the paragraph itself without counting as a difference.
      ParagraphProperties pp = model.MergedParagraphProperties(p);
      pp.ResetAllUse();
      pp.DivId = 0;
      // The spacing number is kept only for the three types listed here; for the others it is
      // cleared, so a leftover value cannot fail the comparison.
      if (pp.LineSpacingType != LineSpacingType::Multiple && pp.LineSpacingType != LineSpacingType::Exactly &&
          pp.LineSpacingType != LineSpacingType::AtLeast)
        pp.LineSpacing = 0;
      std::string line = "  paragraph";
      pp.ForEach([&](const char* name, const auto& value, bool) {
        using V = std::decay_t<decltype(value)>;
        // Borders are reduced to style and width, and numbers, flags and enums are printed as
        // doubles. A property of another type matches neither branch and adds nothing to the line.
        if constexpr (std::is_same_v<V, BorderInfo>) {
          line += std::string(" ") + name + "=" + std::to_string(int(value.Style)) + "/" + std::to_string(value.Width);
        } else if constexpr (std::is_arithmetic_v<V> || std::is_enum_v<V>) {
          line += std::string(" ") + name + "=" + std::to_string(double(value));
        }
      });
      out += line + "\n";
      // The run at LastRunIndex is itself left out, so its formatting is not compared.
      for (int32_t r = p.FirstRunIndex; r < p.LastRunIndex; ++r) {
        const Run& run = table.Runs()[size_t(r)];
        // Pictures and floating objects are not written yet.
        if (run.Kind == RunKind::InlinePicture || run.Kind == RunKind::FloatingObjectAnchor) continue;
        // Such a run is recorded by its kind alone, which still shows if it is lost or moved.
        if (run.Kind != RunKind::Text) {
          out += std::string("    ") + RunKindName(run.Kind) + "\n";
          continue;
        }
        // Field codes are written without their formatting.
        if (code[size_t(r)]) {
          out += "    code \"" + ToUtf8(table.GetPlainText(run)) + "\"\n";
          continue;
        }
        const CharacterProperties c = model.MergedCharacterProperties(table, run);
        // The mask drops alpha and leaves the colour's 24 bits: red 10, green 20, blue 30 prints
        // as 660510 whatever the alpha. Adjacent runs are not joined, so a save that splits a run
        // shows up as an extra line.
        out += "    \"" + ToUtf8(table.GetPlainText(run)) + "\" font=" + ToUtf8(c.FontName) + " size=" +
               std::to_string(c.DoubleFontSize) + " b=" + std::to_string(c.FontBold) + " i=" + std::to_string(c.FontItalic) +
               " u=" + std::to_string(int(c.FontUnderlineType)) + " s=" + std::to_string(int(c.FontStrikeoutType)) +
               " script=" + std::to_string(int(c.Script)) + " caps=" + std::to_string(c.AllCaps) +
               " hidden=" + std::to_string(c.Hidden) + " fore=" + std::to_string(c.ForeColor & 0xFFFFFF) +
               " back=" + std::to_string(c.BackColor & 0xFFFFFF) + "\n";
      }
    }
    // Field positions are run indexes, while bookmarks and permissions below print their own start
    // and end.
    for (const Field& f : table.Fields) out += "  field " + std::to_string(f.CodeStartRunIndex) + "," + std::to_string(f.ResultEndRunIndex) + "\n";
    for (const Bookmark& b : table.Bookmarks) out += "  bookmark " + ToUtf8(b.Name) + " " + std::to_string(b.Start) + ".." + std::to_string(b.End) + "\n";
    for (const RangePermission& p : table.RangePermissions)
      out += "  permission " + std::to_string(p.Start) + ".." + std::to_string(p.End) + " " + ToUtf8(p.UserName) + "/" + ToUtf8(p.Group) + "\n";
  };
  story("main", model.MainPieceTable());
  for (size_t s = 0; s < model.Sections.size(); ++s) {
    const Section& section = model.Sections[s];
    out += "section " + std::to_string(section.FirstParagraphIndex) + ".." + std::to_string(section.LastParagraphIndex) +
           " page=" + std::to_string(section.Page.Width) + "x" + std::to_string(section.Page.Height) +
           " landscape=" + std::to_string(section.Page.Landscape) + " margins=" + std::to_string(section.Margins.Left) + "," +
           std::to_string(section.Margins.Top) + " columns=" + std::to_string(section.Columns.ColumnCount) +
           " start=" + std::to_string(int(section.GeneralSettings.StartType)) + " titlepg=" +
           std::to_string(section.GeneralSettings.DifferentFirstPage) + " lines=" +
           std::to_string(section.LineNumbering.Step) + "/" + std::to_string(section.LineNumbering.StartingLineNumber) +
           "/" + std::to_string(int(section.LineNumbering.NumberingRestartType)) + " pages=" +
           std::to_string(int(section.PageNumbering.Format)) + "/" + std::to_string(section.PageNumbering.ContinueNumbering) +
           "/" + std::to_string(section.PageNumbering.FirstPageNumber) + " notes=" +
           std::to_string(int(section.FootNote.Format)) + "/" + std::to_string(section.FootNote.StartingNumber) + "/" +
           std::to_string(int(section.EndNote.Format)) + " valign=" +
           std::to_string(int(section.GeneralSettings.VerticalTextAlignment)) + "\n";
    // An empty slot prints nothing, so a header that is lost or lands in another of the three
    // slots changes the text.
    for (int k = 0; k < 3; ++k) {
      if (section.Headers[size_t(k)]) story("header " + std::to_string(k), *section.Headers[size_t(k)]->Content);
      if (section.Footers[size_t(k)]) story("footer " + std::to_string(k), *section.Footers[size_t(k)]->Content);
    }
  }
  for (size_t n = 0; n < model.FootNotes.size(); ++n) story("footnote", *model.FootNotes[n].Content);
  for (size_t n = 0; n < model.EndNotes.size(); ++n) story("endnote", *model.EndNotes[n].Content);
  for (const auto& [name, value] : model.Variables) out += "variable " + ToUtf8(name) + "=" + ToUtf8(value) + "\n";
  return out;
}

std::vector<std::string> Fixtures() {
  std::vector<std::string> files;
  const std::string root = std::string(KTV_TEST_DATA) + "/rtf";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.path().extension() == ".rtf") files.push_back(entry.path().string());
  // Directory iteration has no set order; sorting makes failures appear in the same order on each
  // run.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(RtfWriter, ReaderFixturesSurviveARoundTrip) {
  ktv_test::ScratchDir dir("rtf_writer");
  // Without Python the round trips still run in full, and only the external shape check is passed
  // over.
  const bool python = std::filesystem::exists("/usr/bin/python3");
  // Hand-written documents beside the fixtures: what those lack.
  const std::vector<std::string> written = {
      R"({\rtf1{\*\protusertbl{bob}}\deftab360 a {\*\bkmkstart mark}b{\*\protstart 0100010000000000}c)"
      R"({\*\bkmkend mark}d{\*\protend 0100010000000000}{\v hidden}\par{\*\docvar {N}{v;w}}})",
      R"({\rtf1\sectd\linemod2\linestarts4\linerestart\pgnlcrm\pgnrestart\pgnstarts3\vertalc\cols2\colsx400)"
      R"(\sftnnruc\sftnstart5\saftnnalc one\sect\sectd\lndscpsxn\pgwsxn15840\pghsxn12240\sbkodd two\par})",
      R"({\rtf1\pard\tqr\tldot\tx4000\tqc\tx6000\brdrb\brdrdb\brdrw15\brsp40\qj\keepn\keep\sb120\sa60 a\tab b)"
      R"(\par\pard\cbpat0\sl-300\slmult0\fi-200\li400\ri300 {\ul\strike\super c}{\caps\sub d}\par})",
      R"({\rtf1{\colortbl;\red10\green20\blue30;}{\cf1\chcbpat1\ulc1\uldb x}{\footnote\pard note}\chftn)"
      R"({\field{\*\fldinst PAGE}{\fldrslt 1}}\par})",
  };
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const std::string& path : Fixtures()) inputs.emplace_back(path, ReadFile(path));
  // The names carry the index into the list above, and the tab stop check below looks for "written
  // 2", the third document; adding one before it shifts that name. In the first document the
  // bookmark covers "bc" and the permission "cd", so the two overlap.
  for (size_t i = 0; i < written.size(); ++i) inputs.emplace_back("written " + std::to_string(i), written[i]);
  for (const auto& [path, bytes] : inputs) {
    const Loaded first = Load(bytes);
    ASSERT_EQ(first.error, "") << path;
    const std::string rtf = ToRtf(*first.model);
    // In RTF the alignment and leader keywords apply to the next \tx, so the order matters: right
    // and dotted belong to 4000, centred to 6000.
    if (path == "written 2") { EXPECT_NE(rtf.find(R"(\tqr\tldot\tx4000\tqc\tx6000{)"), std::string::npos) << rtf; }
    const Loaded second = Load(rtf);
    ASSERT_EQ(second.error, "") << path;
    // The models are compared, not the RTF, as the writer may use other keywords than the fixture
    // for the same content.
    EXPECT_EQ(Essentials(*second.model), Essentials(*first.model)) << path;
    if (python) {
      const std::string out = dir / "out.rtf";
      WriteFile(out, rtf);
      EXPECT_EQ(ktv_test::RunShell("/usr/bin/python3 " + std::string(KTV_TEST_DATA) + "/rtf/check_rtf.py " + out), 0) << path;
    }
  }
  // This has to come last, since GTEST_SKIP returns from the test.
  if (!python) GTEST_SKIP() << "/usr/bin/python3 is missing: the shape check did not run";
}

namespace {

// The rows and cells of a document's dump: spans, merges and widths.
std::string TableLines(const DocumentModel& model) {
  std::string out, line;
  std::istringstream dump(DumpDocument(model));
  while (std::getline(dump, line))
    if (line.rfind("    row ", 0) == 0 || line.rfind("      cell ", 0) == 0) out += line + "\n";
  return out;
}

}  // namespace

TEST(RtfWriter, TablesReadBackWithTheirColumnSpansAndMerges) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<const char*> written;  // edges the save must keep as they are
  };
  // The edges listed are ones that must come out unchanged. In the plain table 4000 is not among
  // them, because it lies inside the first row's merged cell. The close edges are 4008 and 4000,
  // eight twips apart in different rows, and the narrow column runs from 1000 to 1030, just 30
  // twips.
  const Case cases[] = {
      {"plain", R"(\trowd\cellx2000\clmgf\cellx4000\clmrg\cellx6000 a\cell b\cell c\cell\row)"
                R"(\trowd\clvmrg\cellx2000\cellx4000\cellx6000 d\cell e\cell f\cell\row)",
       {R"(\cellx2000)", R"(\cellx6000)"}},
      // Edges a few twips apart in one row round to the same grid step; the
      // columns they bound must not run together when the save is read.
      {"close edges", R"(\trowd\trleft-108\cellx2000\clmgf\cellx4008\clmrg\cellx6000\nestcell\cell\cell\row)"
                      R"(\trowd\trleft-108\clvmrg\cellx2000\cellx4000\cellx6000\cell\cell\cell\row)"
                      R"(\trowd\r\cellx3000\cell\row)",
       {R"(\cellx2000)"}},
      {"narrow column", R"(\trowd\cellx1000\cellx1030\cellx3000 a\cell b\cell c\cell\row)"
                        R"(\trowd\cellx1000\clvmrg\cellx1030\cellx3000 d\cell e\cell f\cell\row)",
       {R"(\cellx1000)", R"(\cellx3000)"}},
  };
  for (const Case& c : cases) {
    const Loaded first = Load(std::string(R"({\rtf1 )") + c.body + "}");
    ASSERT_EQ(first.error, "") << c.name;
    const std::string rtf = ToRtf(*first.model);
    // Comparing dumps alone could miss an edge that both loads round alike, so the written twips
    // are checked as well.
    for (const char* edge : c.written) EXPECT_NE(rtf.find(edge), std::string::npos) << c.name << ": " << edge << "\n" << rtf;
    const Loaded second = Load(rtf);
    ASSERT_EQ(second.error, "") << c.name << "\n" << rtf;
    EXPECT_EQ(TableLines(*second.model), TableLines(*first.model)) << c.name;
  }
}
