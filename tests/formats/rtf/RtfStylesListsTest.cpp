// Style sheets, list tables with their overrides and levels.
#include "RtfTestSupport.h"

#include "formats/rtf/RtfStyleSheetDestinations.h"

#include <gtest/gtest.h>

using namespace rtf_test;
using namespace richedit;

namespace {

// Loads RTF with style sheets, list tables, old-style paragraph numbering and pictures, and checks
// how file numbers turn into model indices. The two kinds of number differ: "\s15" or "\ls2" names
// an entry in the file, while the model refers to styles and lists by position. Paragraphs point
// to a numbering list, which points to an abstract list holding the levels, and formatting is
// looked up through indices into shared property caches. A "Use" flag there says whether a value
// was set at that place or comes from elsewhere, which is how the tests tell direct formatting
// from inherited formatting. The list tests share the tables in kLists.
Loaded LoadBody(const std::string& body) { return Load("{\\rtf1" + body + "}"); }

// Gives -1 for an unknown name. Some tests use the result directly as a subscript, which is valid
// only for a name that is known to load.
int32_t StyleByName(const DocumentModel& m, const std::u16string& name) { return m.ParagraphStyles.GetStyleIndexByName(name); }

// Two lists and four overrides. A level text starts with its length: in "\'02\'00." there are two
// characters, a placeholder for level 0 and a full stop. "levelnumbers" gives the positions of the
// placeholders, counted from 1, so "\'01\'03" marks the first and third characters. Override 1 is
// plain, 2 restarts at 3, 3 is the bullet list, and 4 names a list id that does not exist.
const char* const kLists =
    R"({\*\listtable)"
    R"({\list\listtemplateid1{\listlevel\levelnfc0\leveljc0\levelstartat1{\leveltext\'02\'00.;}{\levelnumbers\'01;}\fi-360\li720})"
    R"({\listlevel\levelnfc4\levelfollow2{\leveltext\'04\'00.\'01.;}{\levelnumbers\'01\'03;}}\listid10})"
    R"({\list\listhybrid{\listlevel\levelnfc23{\leveltext\'01\u8226 ?;}{\levelnumbers;}}{\listname Bullets;}\listid20}})"
    R"({\*\listoverridetable{\listoverride\listid10\listoverridecount0\ls1})"
    R"({\listoverride\listid10\listoverridecount1{\lfolevel\listoverridestartat\levelstartat3}\ls2})"
    R"({\listoverride\listid20\ls3}{\listoverride\listid99\ls4}})";

}  // namespace

TEST(RtfStyleSheet, ParagraphCharacterStylesAndLinks) {
  // Number 15 and number 0 both occur twice, number 20 is based on a style that follows it, and
  // only the paragraph style 15 states a link to 16.
  const Loaded loaded = LoadBody(
      R"({\stylesheet{\s0\fs20 Normal;}{\s15\sbasedon0\snext0\slink16\b\qc heading 1,h1;})"
      R"({\*\cs10\additive Default Paragraph Font;}{\*\cs16\b\sbasedon10 Heading 1 Char;})"
      R"({\s15\i repeat;}{\s20\sbasedon21 Later;}{\s21\sqformat Base;}{\s0\fs22 Normal;}})"
      R"(\pard\plain\s15\b\qc Title\par\pard\plain\s21{\cs16 x}y\par})");
  ASSERT_EQ(loaded.error, "");
  const DocumentModel& m = *loaded.model;
  EXPECT_EQ(m.ParagraphStyles[0].StyleName, u"Normal");
  // The second entry of number 0 updates the first style again.
  EXPECT_EQ(m.CharacterPropertiesCache[m.ParagraphStyles[0].CharacterPropertiesIndex].DoubleFontSize, 22);
  const int32_t heading = StyleByName(m, u"heading 1");
  // Above 0 means found and distinct from the default style at index 0.
  ASSERT_GT(heading, 0);
  // Unlike number 0, a repeated number 15 is ignored: neither its name nor, as checked below, its
  // italic gets in.
  EXPECT_EQ(StyleByName(m, u"repeat"), -1);
  const ParagraphStyle& h = m.ParagraphStyles[heading];
  // Model indices: "\sbasedon0" and "\snext0" lead to the style at index 0.
  EXPECT_EQ(h.Parent, 0);
  EXPECT_EQ(h.NextParagraphStyle, 0);
  EXPECT_TRUE(m.CharacterPropertiesCache[h.CharacterPropertiesIndex].FontBold);
  EXPECT_FALSE(m.CharacterPropertiesCache[h.CharacterPropertiesIndex].UseFontItalic());
  EXPECT_EQ(m.ParagraphPropertiesCache[h.ParagraphPropertiesIndex].Alignment, ParagraphAlignment::Center);
  // A parent that comes later is not attached.
  EXPECT_EQ(m.ParagraphStyles[StyleByName(m, u"Later")].Parent, -1);
  EXPECT_TRUE(m.ParagraphStyles[StyleByName(m, u"Base")].Primary);
  // The model's own default font style is reused; the linked style is found by number.
  EXPECT_EQ(m.CharacterStyles.GetStyleIndexByName(u"Default Paragraph Font"), 0);
  const int32_t strong = m.CharacterStyles.GetStyleIndexByName(u"Heading 1 Char");
  ASSERT_GT(strong, 0);
  EXPECT_EQ(m.CharacterStyles[strong].Parent, 0);
  // The link is stated once, on the paragraph style, and must hold in both directions.
  EXPECT_EQ(h.LinkedStyle, strong);
  EXPECT_EQ(m.CharacterStyles[strong].LinkedStyle, heading);

  const PieceTable& main = loaded.Main();
  EXPECT_EQ(main.Paragraphs()[0].ParagraphStyleIndex, heading);
  // What the style gives is not repeated on the paragraph and its runs.
  EXPECT_TRUE(FirstRunFormatting(loaded).FontBold);
  EXPECT_FALSE(m.CharacterPropertiesCache[TextRuns(main)[0]->CharacterPropertiesIndex].UseFontBold());
  EXPECT_EQ(MergedParagraph(loaded, 0).Alignment, ParagraphAlignment::Center);
  EXPECT_FALSE(m.ParagraphPropertiesCache[main.Paragraphs()[0].ParagraphPropertiesIndex].UseAlignment());
  // Run 0 is "Title" and run 1 is the "x" inside the "\cs16" group.
  EXPECT_EQ(TextRuns(main)[1]->CharacterStyleIndex, strong);
  EXPECT_EQ(StoryText(main), "Title\nxy");
}

TEST(RtfStyleSheet, TableStylesAndTheirConditionalParts) {
  // Number 11 comes three times: the whole table, its first-row part, and a second whole-table
  // entry that must not change the style. Number 12 has only a part and no whole-table entry.
  const Loaded loaded = LoadBody(
      R"({\stylesheet{\*\ts12\tscfirstrow\b Early;})"
      R"({\*\ts11\tsrowd\trpaddl100\trpaddfl3\i\sqformat Grid;})"
      R"({\*\ts11\tscfirstrow\b\qc Grid;}{\*\ts11\tsrowd\ul Grid again;})"
      R"({\*\ts13\sbasedon11 Child;}{\*\ts0\b Normal Table;}})"
      R"(\trowd\ts11\cellx1000\pard\intbl a\cell\row})");
  ASSERT_EQ(loaded.error, "");
  const DocumentModel& m = *loaded.model;
  const int32_t grid = m.TableStyles.GetStyleIndexByName(u"Grid");
  ASSERT_GT(grid, 0);
  const TableStyle& style = m.TableStyles[grid];
  EXPECT_TRUE(style.Primary);
  EXPECT_TRUE(m.CharacterPropertiesCache[style.CharacterPropertiesIndex].FontItalic);
  // The underline belongs to the repeated whole-table entry, which is ignored.
  EXPECT_FALSE(m.CharacterPropertiesCache[style.CharacterPropertiesIndex].UseFontUnderlineType());
  // The first-row entry becomes a part of the style with the same number and not a style of its
  // own.
  ASSERT_EQ(style.ConditionalStyles.size(), 1u);
  EXPECT_EQ(style.ConditionalStyles[0].first, ConditionalTableStyleFormattingType::FirstRow);
  const TableConditionalStyle& first = style.ConditionalStyles[0].second;
  EXPECT_TRUE(m.CharacterPropertiesCache[first.CharacterPropertiesIndex].FontBold);
  EXPECT_EQ(m.ParagraphPropertiesCache[first.ParagraphPropertiesIndex].Alignment, ParagraphAlignment::Center);
  // A part before its style's whole-table entry is ignored.
  EXPECT_EQ(m.TableStyles.GetStyleIndexByName(u"Early"), -1);
  // Style 13 follows 11, so its parent can be attached.
  EXPECT_EQ(m.TableStyles[m.TableStyles.GetStyleIndexByName(u"Child")].Parent, grid);
  // "Normal Table" gets no formatting from its entry.
  EXPECT_FALSE(m.CharacterPropertiesCache[m.TableStyles[0].CharacterPropertiesIndex].UseFontBold());
  ASSERT_EQ(loaded.Main().Tables.size(), 1u);
  EXPECT_EQ(loaded.Main().Tables[0]->StyleIndex, grid);
  // The entry's row definition stays in the style.
  EXPECT_EQ(loaded.Main().Tables[0]->Rows.size(), 1u);
}

TEST(RtfStyleSheet, PrimaryStyleName) {
  // The name is the first part between commas that is not blank, with spaces trimmed. In " , ,
  // Quote ,x" two blank parts are passed over and "Quote" remains. Text without any such part
  // gives an empty name.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"Heading 1,H1,h1", u"Heading 1"}, {u" , ,  Quote ,x", u"Quote"}, {u"", u""}, {u",,", u""}, {u"  Plain  ", u"Plain"}};
  for (const auto& [text, name] : cases) EXPECT_EQ(dxRtfPrimaryStyleName(text), name) << ToUtf8(text);
}

TEST(RtfLists, ListTableOverridesAndLevels) {
  // One paragraph for each case: override 1 at its first and second level, then overrides 2, 3 and
  // the unusable 4.
  const Loaded loaded = LoadBody(std::string(kLists) +
                                 R"(\pard\ls1 one\par\pard\ls1\ilvl1 two\par\pard\ls2 three\par\pard\ls3 dot\par)"
                                 R"(\pard\ls4 none\par})");
  ASSERT_EQ(loaded.error, "");
  const DocumentModel& m = *loaded.model;
  ASSERT_EQ(m.AbstractNumberingLists.size(), 2u);
  const AbstractNumberingList& numbered = m.AbstractNumberingLists[0];
  EXPECT_EQ(numbered.Id, 10);
  // The placeholder byte 0 becomes "%0:s", and the rest of the text is copied.
  EXPECT_EQ(numbered.Levels[0].ListLevelProperties.DisplayFormatString, u"%0:s.");
  EXPECT_EQ(numbered.Levels[1].ListLevelProperties.DisplayFormatString, u"%0:s.%1:s.");
  EXPECT_EQ(numbered.Levels[1].ListLevelProperties.Format, NumberingFormat::LowerLetter);
  // "\levelfollow2" means nothing after the number, stored as a zero character. Level 0 does not
  // state the keyword and keeps the tab.
  EXPECT_EQ(numbered.Levels[1].ListLevelProperties.Separator, u'\0');
  EXPECT_EQ(numbered.Levels[0].ListLevelProperties.Separator, u'\t');
  EXPECT_EQ(m.ParagraphPropertiesCache[numbered.Levels[0].ParagraphPropertiesIndex].LeftIndent, 720);
  EXPECT_EQ(m.AbstractNumberingLists[1].Type(), NumberingType::Bullet);
  // 8226 is U+2022; the "?" after it is the substitute character and is not kept.
  EXPECT_EQ(m.AbstractNumberingLists[1].Levels[0].ListLevelProperties.DisplayFormatString, u"\u2022");
  // The second list states no template id but is marked "\listhybrid", and it still ends up with a
  // nonzero code.
  EXPECT_NE(m.AbstractNumberingLists[1].TemplateCode, 0);

  // One numbering list per override of a known list; the unknown list id gives none.
  ASSERT_EQ(m.NumberingLists.size(), 3u);
  EXPECT_EQ(m.NumberingLists[0].Id, 1);
  // Only the start is overridden, so the list shares its abstract list and just begins at 3.
  EXPECT_EQ(m.NumberingLists[1].Levels[0].OverrideStart, true);
  EXPECT_EQ(m.NumberingLists[1].Levels[0].NewStart, 3);
  EXPECT_EQ(m.NumberingLists[2].AbstractNumberingListIndex, 1);
  const PieceTable& main = loaded.Main();
  // "\ls" numbers count from 1 here and list indices from 0, so 1, 2 and 3 give 0, 1 and 2.
  EXPECT_EQ(main.Paragraphs()[0].NumberingListIndex, 0);
  EXPECT_EQ(main.Paragraphs()[1].ListLevelIndex, 1);
  EXPECT_EQ(main.Paragraphs()[2].NumberingListIndex, 1);
  EXPECT_EQ(main.Paragraphs()[3].NumberingListIndex, 2);
  // An override that produced no list leaves its paragraph unnumbered instead of in some other
  // list.
  EXPECT_FALSE(main.Paragraphs()[4].IsInList());
}

TEST(RtfLists, HostileLevelsAndOverrides) {
  std::string levels;
  // Twelve levels, more than a list can hold. The one at index 10 has another format, so it would
  // show in the check below if surplus levels overwrote earlier ones.
  for (int i = 0; i < 12; ++i) levels += "{\\listlevel\\levelnfc" + std::to_string(i == 10 ? 2 : 0) + "{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}";
  std::string overrideLevels;
  // Twelve level overrides as well, to run past the end of the override slots.
  for (int i = 0; i < 12; ++i) overrideLevels += "{\\lfolevel\\listoverridestartat\\levelstartat7}";
  const Loaded loaded = LoadBody(
      "{\\*\\listtable{\\list" + levels +
      R"({\listlevel\levelnfc256\leveljc7\levelfollow\levelold0{\leveltext\'03\'08.%;}{\levelnumbers\'01\'09;}}\listid1})"
      R"({\list{\listlevel\levelnfc256\leveljc7{\leveltext\'03\'08.%;}{\levelnumbers\'01\'09;}})"
      R"({\listlevel{\leveltext\'04\'c8.\'01;}{\levelnumbers\'01\'03;}}\listid2}})"
      "{\\*\\listoverridetable{\\listoverride\\listid1" + overrideLevels +
      R"(\ls1}{\listoverride\listid2{\lfolevel\listoverrideformat\listoverridestartat\levelstartat5}\ls2}})"
      R"(\pard\ls1\ilvl11 a\par})");
  ASSERT_EQ(loaded.error, "");
  const DocumentModel& m = *loaded.model;
  ASSERT_EQ(m.AbstractNumberingLists.size(), 2u);
  for (const ListLevel& level : m.AbstractNumberingLists[0].Levels)
    EXPECT_EQ(level.ListLevelProperties.Format, NumberingFormat::Decimal);
  // In this level's text of three characters, position 1 is the placeholder for level 8, while
  // position 9 lies beyond the end.
  const ListLevelProperties& odd = m.AbstractNumberingLists[1].Levels[0].ListLevelProperties;
  // Out-of-range format and alignment change nothing; the level beyond the text is dropped; "%" is doubled.
  EXPECT_EQ(odd.Format, NumberingFormat::Decimal);
  EXPECT_EQ(odd.Alignment, ListNumberAlignment::Left);
  // 255 is no number (LibreOffice's heading outline), and is written back as such.
  Loaded none = LoadBody(R"({\*\listtable{\list{\listlevel\levelnfc255{\leveltext\'00;}{\levelnumbers;}}\listid3}})"
                         R"({\*\listoverridetable{\listoverride\listid3\ls1}}\pard\ls1 h\par})");
  ASSERT_EQ(none.error, "");
  ASSERT_EQ(none.model->AbstractNumberingLists.size(), 1u);
  EXPECT_EQ(none.model->AbstractNumberingLists[0].Levels[0].ListLevelProperties.Format, NumberingFormat::None);
  // Both format keywords must carry 255 when the model is written out again.
  EXPECT_NE(ToRtf(*none.model).find(R"(\levelnfc255\levelnfcn255)"), std::string::npos);
  // The placeholder byte 8 gives "%8:s", then the full stop, then "%" as "%%", because a single
  // one would start a placeholder. The reference still points into the first document, which is
  // alive.
  EXPECT_EQ(odd.DisplayFormatString, u"%8:s.%%");
  // A placeholder for level 200 goes with its character.
  EXPECT_EQ(m.AbstractNumberingLists[1].Levels[1].ListLevelProperties.DisplayFormatString, u".%1:s");
  for (const NumberingListLevel& slot : m.NumberingLists[0].Levels) EXPECT_EQ(slot.NewStart, 7);
  // A format override without a level description only restarts.
  EXPECT_FALSE(m.NumberingLists[1].Levels[0].IsOverride);
  EXPECT_EQ(m.NumberingLists[1].Levels[0].NewStart, 5);
  // "\ilvl11" is out of range and falls back to level 0.
  EXPECT_EQ(loaded.Main().Paragraphs()[0].ListLevelIndex, 0);
}

TEST(RtfLists, StylesReferToListsAndListStyles) {
  // The style sheet comes before the list tables, so "\s1\ls1" refers to a list that is not known
  // yet and has to be resolved after the tables are read.
  const Loaded loaded = LoadBody(
      R"({\stylesheet{\s0 Normal;}{\s1\ls1\ilvl1 List Number;}{\s2\sbasedon1 Child;}})"
      R"({\*\listtable{\list{\listlevel{\leveltext\'02\'00.;}{\levelnumbers\'01;}}{\liststylename Outline;}\listid5})"
      R"({\list\liststyleid5\listid6}})"
      R"({\*\listoverridetable{\listoverride\listid5\ls1}{\listoverride\listid6\ls2}})"
      R"(\pard\s1\ls1\ilvl1 a\par})");
  ASSERT_EQ(loaded.error, "");
  const DocumentModel& m = *loaded.model;
  ASSERT_EQ(m.NumberingListStyles.Count(), 1);
  // The list that carries the style name defines the style; the other one, with "\liststyleid5",
  // has no levels of its own and only refers to it.
  EXPECT_EQ(m.AbstractNumberingLists[0].StyleLinkIndex, 0);
  EXPECT_EQ(m.AbstractNumberingLists[1].NumberingStyleReferenceIndex, 0);
  const int32_t styleList = m.NumberingListStyles[0].NumberingListIndex;
  EXPECT_EQ(m.NumberingLists[size_t(styleList)].AbstractNumberingListIndex, 0);
  const ParagraphStyle& number = m.ParagraphStyles[StyleByName(m, u"List Number")];
  // The paragraph style and the list style share one numbering list, and the paragraph below
  // repeats that reference directly.
  EXPECT_EQ(number.NumberingListIndex, styleList);
  EXPECT_EQ(number.ListLevelIndex, 1);
  EXPECT_EQ(loaded.Main().Paragraphs()[0].NumberingListIndex, styleList);
  EXPECT_EQ(loaded.Main().Paragraphs()[0].ListLevelIndex, 1);
}

TEST(RtfOldNumbering, SimpleBulletedAndMultiLevelParagraphs) {
  // Each paragraph carries its own numbering description in a group, which ends with the group.
  // The reader therefore has to compare descriptions to see that a list goes on.
  const std::string simple = R"({\pard{\*\pn\pnlvlbody\pndec{\pntxta .}}a\par})";
  {
    const Loaded loaded = LoadBody(simple + simple + simple);
    ASSERT_EQ(loaded.error, "");
    const DocumentModel& m = *loaded.model;
    // The first paragraph makes the list; the others continue it over the same abstract list.
    ASSERT_EQ(m.AbstractNumberingLists.size(), 1u);
    EXPECT_EQ(m.AbstractNumberingLists[0].Levels[0].ListLevelProperties.DisplayFormatString, u"%0:s.");
    EXPECT_TRUE(m.AbstractNumberingLists[0].Levels[0].ListLevelProperties.Legacy);
    for (const Paragraph& p : loaded.Main().Paragraphs()) {
      ASSERT_TRUE(p.IsInList());
      EXPECT_EQ(m.NumberingLists[size_t(p.NumberingListIndex)].AbstractNumberingListIndex, 0);
      // A start override would make every paragraph begin again at 1.
      EXPECT_FALSE(m.NumberingLists[size_t(p.NumberingListIndex)].Levels[0].OverrideStart);
    }
  }
  {
    // Different text after starts a new list; "pnlvlcont" shows no number and does not break the list.
    const Loaded loaded = LoadBody(simple + R"({\pard{\*\pn\pnlvlcont}b\par})" + simple +
                                   R"({\pard{\*\pn\pnlvlbody\pndec{\pntxta )}}c\par})");
    ASSERT_EQ(loaded.error, "");
    const auto& p = loaded.Main().Paragraphs();
    EXPECT_FALSE(p[1].IsInList());
    // The paragraph without a number lies between, and the numbering still goes on over the first
    // abstract list. The last paragraph has ")" in place of "." and so gets the second one.
    EXPECT_EQ(loaded.model->NumberingLists[size_t(p[2].NumberingListIndex)].AbstractNumberingListIndex, 0);
    EXPECT_EQ(loaded.model->NumberingLists[size_t(p[3].NumberingListIndex)].AbstractNumberingListIndex, 1);
  }
  {
    // Section levels 1 and 2 are described once and then used by number. Levels 12 and -3 are out
    // of range and must not disturb the load.
    const Loaded loaded = LoadBody(
        R"({\*\pnseclvl1\pnucrm{\pntxta .}}{\*\pnseclvl2\pnlcltr\pnprev{\pntxta )}}{\*\pnseclvl12\pndec}{\*\pnseclvl-3})"
        R"(\pard{\*\pn\pnlvl2\pnlcltr}x\par\pard{\*\pn\pnlvl1}y\par\pard{\*\pn\pnlvl0}z\par)"
        R"({\pard{\*\pn\pnlvlblt{\pntxtb\'b7}}d\par}{\pard{\*\pn\pnlvlblt\pnstrike{\pntxtb\'b7}}e\par})");
    ASSERT_EQ(loaded.error, "");
    const DocumentModel& m = *loaded.model;
    const auto& p = loaded.Main().Paragraphs();
    // "\pnlvl2" counts from 1 and the model from 0, so this is index 1.
    EXPECT_EQ(p[0].ListLevelIndex, 1);
    EXPECT_EQ(p[1].NumberingListIndex, p[0].NumberingListIndex);
    const AbstractNumberingList& outline = m.AbstractNumberingLists[0];
    EXPECT_EQ(outline.Levels[0].ListLevelProperties.DisplayFormatString, u"%0:s.");
    // "\pnprev" puts the text of the level above in front: "%0:s." and then the level's own
    // "%1:s)".
    EXPECT_EQ(outline.Levels[1].ListLevelProperties.DisplayFormatString, u"%0:s.%1:s)");
    // A bulleted paragraph gets a list of its own showing the bullet alone.
    ASSERT_TRUE(p[3].IsInList());
    ASSERT_TRUE(p[4].IsInList());
    // The two bullets look alike but one is struck through, and that is enough to keep them in
    // separate lists.
    EXPECT_NE(p[3].NumberingListIndex, p[4].NumberingListIndex);
    const ListLevel& bullet = m.GetListLevel(p[4].NumberingListIndex, 0);
    EXPECT_EQ(bullet.ListLevelProperties.DisplayFormatString, u"\u00B7");
    EXPECT_EQ(m.AbstractNumberingLists[size_t(m.NumberingLists[size_t(p[4].NumberingListIndex)].AbstractNumberingListIndex)].Type(),
              NumberingType::Bullet);
    // The strike applies to the bullet, so it is stored with the level's character properties.
    EXPECT_EQ(m.CharacterPropertiesCache[bullet.CharacterPropertiesIndex].FontStrikeoutType, StrikeoutType::Single);
  }
}

TEST(RtfOldNumbering, ExplicitListReferenceWins) {
  const Loaded loaded = LoadBody(std::string(kLists) +
                                 R"({\pard{\*\pn\pnlvlbody\ls2\ilvl1{\pntxta .}}a\par}{\pard{\*\pn\pnlvlbody\ls3{\pntxta .}}b\par})");
  ASSERT_EQ(loaded.error, "");
  const auto& p = loaded.Main().Paragraphs();
  // Both "\ls2" and "\ilvl1" are present, so the paragraph uses override 2 (index 1) and the "."
  // text makes no new list.
  EXPECT_EQ(p[0].NumberingListIndex, 1);
  EXPECT_EQ(p[0].ListLevelIndex, 1);
  // "ls" without "ilvl" is old numbering: a new simple list replaces it.
  EXPECT_EQ(p[1].NumberingListIndex, 3);
  EXPECT_EQ(loaded.model->AbstractNumberingLists.size(), 3u);
}

TEST(RtfPictures, RasterPicturesWithSizesAndScales) {
  const std::vector<uint8_t> png = MagickImage("-size 192x96 xc:red -units PixelsPerInch -density 96", "red.png");
  const std::vector<uint8_t> jpeg = MagickImage("-size 40x30 xc:blue -units PixelsPerInch -density 72", "blue.jpg");
  const std::vector<uint8_t> bmp = MagickImage("-size 7x5 xc:green -type TrueColor", "green.bmp");
  // The size check also protects the step over the first 14 bytes below, which would otherwise go
  // past the end.
  if (png.empty() || jpeg.empty() || bmp.size() < 14) GTEST_SKIP() << "ImageMagick convert is not installed";
  const std::string pict = "{\\pict\\pngblip\\picwgoal1440\\pichgoal720 " + Hex(png) + "}";
  // A BMP file is a 14-byte file header followed by the DIB, and "\dibitmap" data has no file
  // header.
  const std::vector<uint8_t> dib(bmp.begin() + 14, bmp.end());
  const Loaded loaded = LoadBody("a" + pict + pict + "{\\*\\shppict{\\pict\\jpegblip " + Hex(jpeg) + "}}" +
                                 "{\\pict\\dibitmap0\\picw7\\pich5 " + Hex(dib) + "}{\\pict\\pngblip 0102}b}");
  ASSERT_EQ(loaded.error, "");
  const DocumentModel& m = *loaded.model;
  // Five pictures go in; the two-byte PNG at the end makes no picture.
  ASSERT_EQ(m.InlinePictures.size(), 4u);
  // The same picture twice is one image.
  ASSERT_EQ(m.Images.Count(), 3);
  EXPECT_EQ(m.InlinePictures[0].ImageIndex, m.InlinePictures[1].ImageIndex);
  const InlinePicture& red = m.InlinePictures[0];
  // The goal is 1440 x 720 and the natural size is 2880 x 1440, so both scales are 50.
  EXPECT_EQ(red.ScaleX, 50);
  EXPECT_EQ(red.ScaleY, 50);
  EXPECT_EQ(red.OriginalSize, (Size32{2880, 1440}));
  EXPECT_EQ(m.Images[red.ImageIndex].SizeInPixels, (Size32{192, 96}));
  EXPECT_EQ(m.Images[red.ImageIndex].RawFormat, OfficeImageFormat::Png);
  const InlinePicture& blue = m.InlinePictures[2];
  EXPECT_EQ(m.Images[blue.ImageIndex].RawFormat, OfficeImageFormat::Jpeg);
  // 40 pixels at 72 per inch are 40 * 1440 / 72 = 800 twips, and 30 give 600. Without a goal the
  // scale stays at 100.
  EXPECT_EQ(blue.OriginalSize, (Size32{800, 600}));
  EXPECT_EQ(blue.ScaleX, 100);
  const InlinePicture& green = m.InlinePictures[3];
  EXPECT_EQ(m.Images[green.ImageIndex].RawFormat, OfficeImageFormat::Bmp);
  EXPECT_EQ(m.Images[green.ImageIndex].SizeInPixels, (Size32{7, 5}));
  // Bytes that do not decode leave a blank.
  EXPECT_EQ(StoryText(loaded.Main()), "a#### b");
}

TEST(RtfPictures, MetafilesAndHostileGeometry) {
  // A placeable WMF header of 2540 x 1270 hundredths of a millimetre (1440 x 720 units at 1440 per inch).
  std::vector<uint8_t> wmf = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0xA0, 0x05, 0xD0, 0x02, 0xA0, 0x05, 0, 0, 0, 0, 0, 0};
  wmf.insert(wmf.end(), {1, 0, 9, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The second picture states 5080 x 2540, twice the header's size, with goals of half that. The
  // third has an unknown mapping mode and must load all the same.
  const Loaded loaded = LoadBody("{\\pict\\wmetafile8 " + Hex(wmf) + "}{\\pict\\wmetafile8\\picw5080\\pich2540\\picwgoal1440\\pichgoal720 " +
                                 Hex(wmf) + "}{\\pict\\wmetafile99 " + Hex(wmf) + "}");
  ASSERT_EQ(loaded.error, "");
  const DocumentModel& m = *loaded.model;
  ASSERT_EQ(m.InlinePictures.size(), 3u);
  EXPECT_EQ(m.Images.Count(), 1);
  EXPECT_EQ(m.Images[0].RawFormat, OfficeImageFormat::Wmf);
  EXPECT_EQ(m.InlinePictures[0].OriginalSize, (Size32{1440, 720}));
  EXPECT_EQ(m.InlinePictures[0].ScaleX, 100);
  // 5080 hundredths of a millimetre are 2 inches or 2880 twips; the goal of 1440 makes it 50
  // percent.
  EXPECT_EQ(m.InlinePictures[1].OriginalSize, (Size32{2880, 1440}));
  EXPECT_EQ(m.InlinePictures[1].ScaleX, 50);

  // Pairs of a body and the error expected for it, where an empty string means that loading
  // succeeds. In the second bitmap, 16 rows of 2 bytes need 32 bytes and only 2 are there.
  const std::pair<const char*, const char*> cases[] = {
      {"{\\pict\\wbmbitspixel2 00}", "Invalid RTF file"},
      {"{\\pict\\wbmplanes 00}", "Invalid RTF file"},
      {"{\\pict\\picw 00}", "Invalid RTF file"},
      {"{\\pict\\dibitmap1 00}", "Invalid RTF file"},
      // Geometry beyond the bytes present, huge sizes and scales: no picture, no failure.
      {"{\\pict\\wbitmap0\\picw2000000000\\pich2000000000\\wbmwidthbytes4\\wbmbitspixel1\\wbmplanes1 00ff00ff}", ""},
      {"{\\pict\\wbitmap0\\picw16\\pich16\\wbmwidthbytes2\\wbmplanes1 00ff}", ""},
      {"{\\pict\\dibitmap0 28000000ffffff7fffffff7f010018000000000000000000}", ""},
      {"{\\pict\\wmetafile8\\picscalex2147483647\\picwgoal2147483647\\picw1 " "d7cdc69a000000000000a005d002a0050000000000}", ""},
  };
  for (const auto& [body, error] : cases) EXPECT_EQ(LoadBody(body).error, error) << body;
  // A device bitmap of the stated geometry is built.
  const Loaded bitmap = LoadBody("{\\pict\\wbitmap0\\picw16\\pich2\\wbmwidthbytes2\\wbmbitspixel1\\wbmplanes1 00ff00ff}");
  ASSERT_EQ(bitmap.model->Images.Count(), 1);
  EXPECT_EQ(bitmap.model->Images[0].SizeInPixels, (Size32{16, 2}));
}
