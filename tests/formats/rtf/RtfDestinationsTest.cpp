// The groups that describe the document: font and colour tables, the
// information group and its password hashes, headers, footers and notes,
// default properties, document settings and protection, bookmarks, range
// permissions with their user table, and the groups that are dropped.
#include "RtfTestSupport.h"

#include <gtest/gtest.h>

using namespace rtf_test;
using namespace richedit;

namespace {

// Reads and hands the importer's document tables to the check, while the importer lives.
void WithDocumentProperties(const std::string& rtf, const std::function<void(TdxRtfDocumentProperties&)>& check) {
  // The model is declared before the importer and so outlives it. The check runs while both exist,
  // and must not keep references to the tables. An import error is not caught here and fails the
  // calling test.
  DocumentModel model;
  TdxRtfImporter importer(model, std::make_shared<TdxRtfDocumentImporterOptions>());
  TMemoryStream stream(std::vector<uint8_t>(rtf.begin(), rtf.end()));
  importer.Import(&stream);
  check(importer.DocumentProperties());
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The high half of the byte comes first, so 0xA0 gives "a0". The first += returns the string
  // itself, which is why the second can be chained to it.
  for (uint8_t b : bytes) (out += digits[b >> 4]) += digits[b & 15];
  return out;
}

// Builds the block as 12 zero bytes, four 32-bit numbers low byte first, 12 more zero bytes, then
// the hash and the salt, which therefore starts at byte 40 + hashBytes. The declared lengths and
// the bytes really written are separate arguments, so that a test can declare more than the block
// holds.
std::vector<uint8_t> PasswordHashBlock(uint32_t algorithm, uint32_t iterations, uint32_t hashLength, uint32_t saltLength,
                                       size_t hashBytes, size_t saltBytes) {
  std::vector<uint8_t> block(12, 0);
  for (uint32_t v : {algorithm, iterations, hashLength, saltLength})
    for (int i = 0; i < 4; ++i) block.push_back(uint8_t(v >> (8 * i)));
  block.resize(block.size() + 12, 0);
  // Hash bytes count up from 0xA0 and salt bytes from 0x50, so a reader that mixes up the two or
  // starts at a wrong offset gives visibly wrong values.
  for (size_t i = 0; i < hashBytes; ++i) block.push_back(uint8_t(0xA0 + i));
  for (size_t i = 0; i < saltBytes; ++i) block.push_back(uint8_t(0x50 + i));
  return block;
}

}  // namespace

TEST(RtfDestinations, FontTable) {
  // A charset of -1 in the cases below means that the record had no \fcharset. The default
  // comparison lets whole vectors of records be compared at once.
  struct Font {
    int32_t id;
    std::u16string name;
    int32_t charset;
    bool operator==(const Font&) const = default;
  };
  struct Case {
    const char* table;
    std::vector<Font> fonts;
  };
  // A name is finished by its semicolon or by the end of its own group: "{\f0 Courier}" counts,
  // but the unfinished "\f1 Courier" directly in the table does not. An empty name becomes Times
  // New Roman, and the control character \'01 is left out. Names are decoded by the record's own
  // charset, so under 128 the bytes 82 6c are a single character.
  const Case cases[] = {
      {R"({\fonttbl{\f0\fswiss\fcharset0 Arial;}{\f1\fcharset2 Symbol;}})", {{0, u"Arial", 0}, {1, u"Symbol", 2}}},
      {R"({\fonttbl\f0 Arial;\f1 Courier})", {{0, u"Arial", -1}}},
      {R"({\fonttbl{\f0 Courier}})", {{0, u"Courier", -1}}},
      {R"({\fonttbl{\f3;}})", {{3, u"Times New Roman", -1}}},
      {R"({\fonttbl{\f0{\*\panose 0202}Times;}})", {{0, u"Times", -1}}},
      {R"({\fonttbl{\f0 Ar\'01ial;}})", {{0, u"Arial", -1}}},
      {R"({\fonttbl{\f0\fcharset204 \'c0\'e1;}{\f1\fcharset128 \'82\'6c\'82\'72;}})", {{0, u"Аб", 204}, {1, u"ＭＳ", 128}}},
  };
  for (const Case& c : cases)
    WithDocumentProperties(std::string(R"({\rtf1)") + c.table + "}", [&](TdxRtfDocumentProperties& document) {
      // The records are collected in table order, so a wrong order or an extra record fails as
      // well as a wrong name.
      std::vector<Font> fonts;
      for (int32_t i = 0; i < document.Fonts.Count(); ++i) {
        const TdxRtfFontInfo& f = document.Fonts.GetItem(i);
        fonts.push_back({f.ID, f.Name, f.Charset});
      }
      EXPECT_EQ(fonts, c.fonts) << c.table;
    });
  // The later of two records with one number wins; an unknown number gives the default record.
  const Loaded twice = Load(R"({\rtf1{\fonttbl{\f3 First;}{\f3 Second;}}\f3 a\f9 b})");
  const auto runs = TextRuns(twice.Main());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(Merged(twice, *runs[0]).FontName, u"Second");
  EXPECT_EQ(Merged(twice, *runs[1]).FontName, u"Times New Roman");
  // The default font's character set becomes the document's code page.
  const Loaded deff = Load(R"({\rtf1\deff1{\fonttbl{\f0 A;}{\f1\fcharset204 B;}}\'c0})");
  EXPECT_EQ(StoryText(deff.Main()), "А");
  EXPECT_EQ(FirstRunFormatting(deff).FontName, u"B");
}

TEST(RtfDestinations, ColorTable) {
  struct Case {
    const char* table;
    std::vector<Color> colors;
  };
  // Colours are alpha, red, green, blue from the top byte down, and 0 is no colour. An empty first
  // entry gives 0; later empty ones take a standard colour by position, black at 1 and blue at 2,
  // up to 16, after which they give 0 again. Components carry over a semicolon: \red10;\green20;
  // makes the second colour 0xFF0A1400, still with red 10.
  const Case cases[] = {
      {R"({\colortbl;\red255\green0\blue0;})", {0, 0xFFFF0000}},
      {R"({\colortbl;;;})", {0, 0xFF000000, 0xFF0000FF}},
      {R"({\colortbl\red10;\green20;})", {0xFF0A0000, 0xFF0A1400}},
      {R"({\colortbl;;;;;;;;;;;;;;;;;;;;;;})", {0, 0xFF000000, 0xFF0000FF, 0xFF00FFFF, 0xFF00FF00, 0xFFFF00FF, 0xFFFF0000,
                                              0xFFFFFF00, 0xFFFFFFFF, 0xFF000080, 0xFF008080, 0xFF008000, 0xFF800080,
                                              0xFF800000, 0xFF808000, 0xFF808080, 0xFFC0C0C0, 0}},
  };
  for (const Case& c : cases)
    WithDocumentProperties(std::string(R"({\rtf1)") + c.table + "}", [&](TdxRtfDocumentProperties& document) {
      std::vector<Color> colors;
      for (int32_t i = 0; i < document.Colors.Count(); ++i) colors.push_back(document.Colors.GetRtfColorById(i));
      EXPECT_EQ(colors, c.colors) << c.table;
      // Numbers just outside the table on either side give no colour instead of an error, so text
      // that names a missing entry can still be loaded.
      EXPECT_EQ(document.Colors.GetRtfColorById(-1), 0u);
      EXPECT_EQ(document.Colors.GetRtfColorById(document.Colors.Count()), 0u);
    });
}

TEST(RtfDestinations, InformationGroupKeepsOnlyThePasswordHashes) {
  const Loaded info = Load(R"({\rtf1{\info{\title Report}{\author x}{\*\company y}}a})");
  EXPECT_EQ(StoryText(info.Main()), "a");

  // The old password hash is written as hex digits and kept in reverse byte order: 01020304
  // becomes 4, 3, 2, 1.
  const Loaded legacy = Load(R"({\rtf1{\info{\*\password 01020304}}})");
  ASSERT_EQ(legacy.error, "");
  EXPECT_EQ(legacy.model->ProtectionProperties.Word2003PasswordHash, (std::vector<uint8_t>{4, 3, 2, 1}));

  // The algorithm is given as 0x8004 but expected as 4, so the 0x8000 bit must not reach the
  // model. The declared lengths 4 and 2 match the bytes that follow, which makes this the
  // well-formed block.
  const std::string block = HexBytes(PasswordHashBlock(0x8004, 100000, 4, 2, 4, 2));
  const Loaded hash = Load(R"({\rtf1{\info{\*\passwordhash )" + block + "}}}");
  ASSERT_EQ(hash.error, "");
  const ProtectionProperties& p = hash.model->ProtectionProperties;
  EXPECT_EQ(p.HashAlgorithmType, 4);
  EXPECT_EQ(p.HashIterationCount, 100000);
  EXPECT_EQ(p.PasswordHash, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(p.PasswordPrefix, (std::vector<uint8_t>{0x50, 0x51}));

  struct Case {
    std::string group;
    const char* error;
  };
  // The first and last groups end too early: 3 bytes where the old hash needs 4, and 3 salt bytes
  // where 16 are declared. The middle two are refused for the declared length itself; the hash of
  // 129 has all its bytes present, so running out of data cannot be the cause.
  const Case errors[] = {
      {R"({\*\password 010203})", "Stream read error"},
      {R"({\*\passwordhash )" + HexBytes(PasswordHashBlock(4, 1, 129, 0, 129, 0)) + "}", "PasswordHashLength"},
      {R"({\*\passwordhash )" + HexBytes(PasswordHashBlock(4, 1, 0, 200, 0, 0)) + "}", "PasswordPrefixLength"},
      {R"({\*\passwordhash )" + HexBytes(PasswordHashBlock(4, 1, 16, 16, 16, 3)) + "}", "Stream read error"},
  };
  for (const Case& c : errors) EXPECT_EQ(Load(R"({\rtf1{\info)" + c.group + "}}").error, c.error) << c.group;
}

TEST(RtfDestinations, HeadersAndFooters) {
  // \header and \headerr both fill the odd-page header, the second adding to the first, hence
  // "HR". \headerl goes to the even pages and \footerf to the first page.
  const Loaded loaded = Load(R"({\rtf1{\header \b H\par}{\footer F}{\headerl L}{\footerf G}{\headerr R}body})");
  ASSERT_EQ(loaded.error, "");
  const Section& section = loaded.model->Sections.front();
  // The stories are checked for existence first, because the lines below dereference them.
  ASSERT_TRUE(section.Header(HeaderFooterType::Odd) && section.Footer(HeaderFooterType::Odd));
  ASSERT_TRUE(section.Header(HeaderFooterType::Even) && section.Footer(HeaderFooterType::First));
  EXPECT_EQ(StoryText(*section.Header(HeaderFooterType::Odd)->Content), "HR");
  EXPECT_EQ(StoryText(*section.Footer(HeaderFooterType::Odd)->Content), "F");
  EXPECT_EQ(StoryText(*section.Header(HeaderFooterType::Even)->Content), "L");
  EXPECT_EQ(StoryText(*section.Footer(HeaderFooterType::First)->Content), "G");
  EXPECT_FALSE(section.Header(HeaderFooterType::First));
  EXPECT_EQ(StoryText(loaded.Main()), "body");
  // The \b was set inside the header group and must not leak into the body text that follows.
  EXPECT_FALSE(FirstRunFormatting(loaded).FontBold);

  // With headers switched off the whole group is dropped. Its text must not spill into the body,
  // unlike a refused footnote, whose text is kept in place.
  const Loaded skipped = LoadWith(R"({\rtf1{\header H}body})", nullptr,
                                  [](DocumentModel& m) { m.DocumentCapabilities.HeadersFootersAllowed = false; });
  EXPECT_FALSE(skipped.model->Sections.front().Header(HeaderFooterType::Odd));
  EXPECT_EQ(StoryText(skipped.Main()), "body");
}

TEST(RtfDestinations, NotesAreReferencedWhereTheirGroupStood) {
  // StoryText shows a note mark as "#". The \chftn in the body and the group after it give one
  // mark together, and the last note gets its mark in the body without any \chftn. Inside a note
  // the "#" appears only where the group has its own \chftn, so the third note is just "M".
  const Loaded loaded = Load(R"({\rtf1 a{\super\chftn}{\footnote \chftn N\par}b{\*\footnote\ftnalt\chftn E}c{\footnote M}})");
  ASSERT_EQ(loaded.error, "");
  const DocumentModel& model = *loaded.model;
  ASSERT_EQ(model.FootNotes.size(), 2u);
  ASSERT_EQ(model.EndNotes.size(), 1u);
  EXPECT_EQ(StoryText(*model.FootNotes[0].Content), "#N");
  EXPECT_EQ(StoryText(*model.EndNotes[0].Content), "#E");
  EXPECT_EQ(StoryText(*model.FootNotes[1].Content), "M");
  EXPECT_EQ(StoryText(loaded.Main()), "a#b#c#");
  // Footnotes and endnotes are numbered separately, each from 0. The endnote between the two
  // footnotes therefore has index 0 and the last footnote has index 1.
  std::vector<std::pair<RunKind, int32_t>> references;
  // The name is qualified because inside a test body a plain Run finds the member function of
  // testing::Test instead of the model's type.
  for (const richedit::Run& run : loaded.Main().Runs())
    if (run.Kind == RunKind::FootNote || run.Kind == RunKind::EndNote) references.emplace_back(run.Kind, run.ObjectIndex);
  EXPECT_EQ(references, (std::vector<std::pair<RunKind, int32_t>>{{RunKind::FootNote, 0}, {RunKind::EndNote, 0},
                                                                   {RunKind::FootNote, 1}}));
  EXPECT_EQ(model.FootNotes[0].Content->Runs()[0].ObjectIndex, 0);
  EXPECT_EQ(model.EndNotes[0].Content->Runs()[0].ObjectIndex, 0);
  EXPECT_TRUE(model.IsNoteReferenced(true, 1));

  // Switching off end notes is enough to affect a plain \footnote group: its text joins the body
  // between a and b, and no footnote is created.
  const Loaded inline_ = LoadWith(R"({\rtf1 a{\footnote N}b})", nullptr,
                                  [](DocumentModel& m) { m.DocumentCapabilities.EndNotesAllowed = false; });
  EXPECT_EQ(StoryText(inline_.Main()), "aNb");
  EXPECT_TRUE(inline_.model->FootNotes.empty());
}

TEST(RtfDestinations, DefaultPropertiesAndDroppedGroups) {
  const Loaded defaults = Load(R"({\rtf1{\*\defchp\b}{\*\defpap\qc\sb100}x})");
  ASSERT_EQ(defaults.error, "");
  const DocumentModel& model = *defaults.model;
  EXPECT_TRUE(model.DefaultCharacterProperties.UseFontBold() && model.DefaultCharacterProperties.FontBold);
  // The size is kept doubled, so 20 means 10 points. The \defchp group sets only bold, which means
  // this size has to come from the importer.
  EXPECT_EQ(model.DefaultCharacterProperties.DoubleFontSize, 20);
  EXPECT_EQ(model.DefaultParagraphProperties.Alignment, ParagraphAlignment::Center);
  EXPECT_EQ(model.DefaultParagraphProperties.SpacingBefore, 100);
  // The document default is centred, yet a body paragraph without formatting must still come out
  // left-aligned. The defaults are stored in the model without changing how plain text looks.
  EXPECT_EQ(MergedParagraph(defaults, 0).Alignment, ParagraphAlignment::Left);

  struct Case {
    const char* rtf;
    const char* text;
  };
  const Case dropped[] = {
      // A group nested in a destination that keeps no text is dropped up to its first "par".
      {R"({\rtf1{\*\defchp\b{x\par y}}z})", "yz"},
      {R"({\rtf1 a{\*\atnid x}{\*\atnauthor y}{\*\annotation z}{\atrfstart 1}b})", "ab"},
      {R"({\rtf1{\*\background{\shp{\*\shpinst{\sp{\sn fillColor}{\sv 255}}}}}a})", "a"},
  };
  for (const Case& c : dropped) EXPECT_EQ(StoryText(Load(c.rtf).Main()), c.text) << c.rtf;
}

TEST(RtfDestinations, DocumentSettings) {
  // Keywords without a number fall back to their defaults in twips, 1440 to the inch: 12240 is 8.5
  // inches. The default tab refuses 0 and becomes 720, and the note numbers 0 and -3 become 1, but
  // a first page number of 0 is kept.
  const Loaded bare = Load(R"({\rtf1\paperw\paperh\margl\margr\margt\margb\gutter\deftab0\ftnstart0\aftnstart-3\pgnstart0 x})");
  ASSERT_EQ(bare.error, "");
  const Section& s = bare.model->Sections.front();
  EXPECT_EQ(s.Page.Width, 12240);
  EXPECT_EQ(s.Page.Height, 15840);
  EXPECT_EQ(s.Page.PaperKind, 1);
  EXPECT_EQ(s.Margins.Left, 1800);
  EXPECT_EQ(s.Margins.Right, 1800);
  EXPECT_EQ(s.Margins.Top, 1440);
  EXPECT_EQ(s.Margins.Bottom, 1440);
  EXPECT_EQ(s.Margins.Gutter, 0);
  EXPECT_EQ(bare.model->DocumentProperties.DefaultTabWidth, 720);
  EXPECT_EQ(s.FootNote.StartingNumber, 1);
  EXPECT_EQ(s.EndNote.StartingNumber, 1);
  EXPECT_EQ(s.PageNumbering.FirstPageNumber, 0);
  EXPECT_FALSE(s.PageNumbering.ContinueNumbering);

  // The paper kind is worked out from the size: 11906 by 16838 twips is A4 and gives 9, where the
  // letter size above gave 1. Note that \endnotes concerns the footnotes, moving them to the end
  // of the section, while \aenddoc places the endnotes.
  const Loaded set = Load(
      R"({\rtf1\paperw11906\paperh16838\landscape\margl720\deftab360\facingp\viewbksp1\hyphauto)"
      R"(\ftnnruc\aftnnalc\endnotes\aenddoc\ftnrstpg\aftnrestart x})");
  const Section& t = set.model->Sections.front();
  EXPECT_EQ(t.Page.PaperKind, 9);
  EXPECT_TRUE(t.Page.Landscape);
  EXPECT_EQ(t.Margins.Left, 720);
  EXPECT_EQ(set.model->DocumentProperties.DefaultTabWidth, 360);
  EXPECT_TRUE(set.model->DocumentProperties.DifferentOddAndEvenPages);
  EXPECT_TRUE(set.model->DocumentProperties.DisplayBackgroundShape);
  EXPECT_TRUE(set.model->DocumentProperties.HyphenateDocument);
  EXPECT_EQ(t.FootNote.Format, NumberingFormat::UpperRoman);
  EXPECT_EQ(t.EndNote.Format, NumberingFormat::LowerLetter);
  EXPECT_EQ(t.FootNote.Position, FootNotePosition::EndOfSection);
  EXPECT_EQ(t.EndNote.Position, FootNotePosition::EndOfDocument);
  EXPECT_EQ(t.FootNote.NumberingRestartType, LineNumberingRestart::NewPage);
  EXPECT_EQ(t.EndNote.NumberingRestartType, LineNumberingRestart::NewSection);
  // The background shows for \viewbksp1 above, but not without a number or with 2. Hyphenation
  // differs: a bare \hyphauto turns it on and only the explicit 0 here turns it off.
  for (const char* off : {R"(\viewbksp)", R"(\viewbksp2)"})
    EXPECT_FALSE(Load(std::string(R"({\rtf1)") + off + " x}").model->DocumentProperties.DisplayBackgroundShape) << off;
  EXPECT_FALSE(Load(R"({\rtf1\hyphauto0 x})").model->DocumentProperties.HyphenateDocument);
}

TEST(RtfDestinations, Protection) {
  struct Case {
    const char* keywords;
    bool enforce;
    ProtectionType type;
  };
  using T = ProtectionType;
  // Enforcement and type are independent: \readprot and \protlevel3 set ReadOnly without enforcing
  // it, and \enforceprot alone leaves the type None. A bare \enforceprot counts as 1, and the
  // later of two wins.
  const Case cases[] = {
      {R"(\enforceprot)", true, T::None},    {R"(\enforceprot1)", true, T::None},
      {R"(\enforceprot0)", false, T::None},  {R"(\enforceprot1\enforceprot0)", false, T::None},
      {R"(\protlevel3)", false, T::ReadOnly}, {R"(\protlevel1)", false, T::None},
      {R"(\protlevel)", false, T::None},     {R"(\readprot)", false, T::ReadOnly},
      {R"(\annotprot)", false, T::None},
  };
  for (const Case& c : cases) {
    // The properties are copied, not bound by reference, because the loaded document is a
    // temporary that is gone after this statement.
    const ProtectionProperties p = Load(std::string(R"({\rtf1)") + c.keywords + " x}").model->ProtectionProperties;
    EXPECT_EQ(p.EnforceProtection, c.enforce) << c.keywords;
    EXPECT_EQ(p.ProtectionType, c.type) << c.keywords;
  }
}

TEST(RtfDestinations, Bookmarks) {
  // Positions count characters: x is 0, so chapter1 covers "ab" from 1 to 3. Names lose outer
  // spaces and whatever follows a semicolon, so "a;b" is closed by "a". A second start replaces
  // the first, which gives moved 7 to 8 and not 6 to 8. The start named open has no end and the
  // last one has no name, so neither gives a bookmark.
  const Loaded loaded = Load(
      R"({\rtf1 x{\*\bkmkstart  chapter1 }ab{\*\bkmkend chapter1}c{\*\bkmkstart a;b}d{\*\bkmkend a})"
      R"({\*\bkmkstart open}e{\*\bkmkstart moved}f{\*\bkmkstart moved}g{\*\bkmkend moved}{\*\bkmkstart}h)"
      R"({\header {\*\bkmkstart chapter1}H{\*\bkmkend chapter1}}})");
  ASSERT_EQ(loaded.error, "");
  std::vector<std::tuple<std::u16string, int32_t, int32_t>> bookmarks;
  for (const Bookmark& b : loaded.Main().Bookmarks) bookmarks.emplace_back(b.Name, b.Start, b.End);
  // Sorting makes the comparison independent of the order in which the importer adds bookmarks.
  std::sort(bookmarks.begin(), bookmarks.end());
  const std::vector<std::tuple<std::u16string, int32_t, int32_t>> expected = {
      {u"a", 4, 5}, {u"chapter1", 1, 3}, {u"moved", 7, 8}};
  EXPECT_EQ(bookmarks, expected);
  // The header has its own bookmarks with positions from 0, so the same name can be used there and
  // in the body without a clash.
  const auto& header = loaded.model->Sections.front().Header(HeaderFooterType::Odd)->Content->Bookmarks;
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(header[0].Start, 0);
  EXPECT_EQ(header[0].End, 1);

  const Loaded refused = LoadWith(R"({\rtf1{\*\bkmkstart b}x{\*\bkmkend b}})", nullptr,
                                  [](DocumentModel& m) { m.DocumentCapabilities.BookmarksAllowed = false; });
  EXPECT_TRUE(refused.Main().Bookmarks.empty());
}

TEST(RtfDestinations, RangePermissionsNameTheirUsersAndGroups) {
  // The first two bytes of an id, low byte first, number a user from 1. The empty entry keeps its
  // place, so 0300 is user3, trimmed of spaces. FFFF means Everyone and FAFF Current User. An id
  // beyond the table (9 of 3) or one of only two bytes gives no permission, so u and t are missing
  // from the expected list.
  const Loaded loaded = Load(
      R"({\rtf1{\*\protusertbl{user1}{}{ user3 }})"
      R"({\*\protstart 0100000000000000}p{\*\protend 0100000000000000})"
      R"({\*\protstart FFFF000000000000}q{\*\protend FFFF000000000000})"
      R"({\*\protstart 0300000000000000}r{\*\protend 0300000000000000})"
      R"({\*\protstart FAFF000000000000}s{\*\protend FAFF000000000000})"
      R"({\*\protstart 0900000000000000}u{\*\protend 0900000000000000})"
      R"({\*\protstart 0100}t{\*\protend 0100}})");
  ASSERT_EQ(loaded.error, "");
  std::vector<std::tuple<int32_t, int32_t, std::u16string, std::u16string>> permissions;
  for (const RangePermission& p : loaded.Main().RangePermissions)
    permissions.emplace_back(p.Start, p.End, p.UserName, p.Group);
  std::sort(permissions.begin(), permissions.end());
  const std::vector<std::tuple<int32_t, int32_t, std::u16string, std::u16string>> expected = {
      {0, 1, u"user1", u""}, {1, 2, u"", u"Everyone"}, {2, 3, u"user3", u""}, {3, 4, u"", u"Current User"}};
  EXPECT_EQ(permissions, expected);
}
