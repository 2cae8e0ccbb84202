// The DOCX reader's styles, numbering, frames, borders, tab stops and
// tables: the rules of each element on hand-made packages (one table of
// cases), tables in header and note stories, and the reading of LibreOffice
// and python-docx files checked against LibreOffice's text export,
// python-docx's report and pandoc's reading.  Each check against a tool
// skips with the reason when the tool is missing.
#include "components/richedit/model/Dump.h"
#include "components/richedit/model/Numbering.h"
#include "formats/common/Stream.h"
#include "formats/containers/richtext/RichTextFormats.h"
#include "formats/containers/zip/ZipPackage.h"
#include "formats/docx/common/WordProcessingMLValues.h"
#include "formats/docx/reader/OpenXmlImportFormat.h"
#include "ReaderPackage.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>

using namespace richedit;
using namespace ktv_test;
using namespace docx_reader_test;

namespace {

// Small string builders assemble WordprocessingML fragments, which fill a Package as body, styles
// and numbering in that order; Build packs it, Load reads it into a DocumentModel, and the checks
// look at the model. ElementRules drives the table from Cases() this way, one fresh model a row.
// Tests that need more than a row can hold, such as a capability switched off before the load or
// XML cut short, build their own input. The fidelity tests instead turn the model and a tool's
// output into the same plain lines and compare those. The tests share constants and helpers but no
// mutable state, so they can run in any order.
const std::string kSource = KTV_TEST_SOURCE;
const std::string kTool = std::string(KTV_BIN_DIR) + "/ktvtool";

// The properties element has to precede the cell's content, and it is left out when empty, so a
// plain cell tests the reader without a w:tcPr. P supplies the paragraph that a cell must contain.
std::string Cell(const std::string& text, const std::string& properties = "") {
  return "<w:tc>" + (properties.empty() ? "" : "<w:tcPr>" + properties + "</w:tcPr>") + P(text) + "</w:tc>";
}

// An empty string makes a w:gridCol without a w:w attribute. Grid({"", "2000"}) thus describes two
// columns of which the first has no stated width, which differs from a stated width of 0.
std::string Grid(std::initializer_list<const char*> widths) {
  std::string out = "<w:tblGrid>";
  for (const char* w : widths) out += std::string("<w:gridCol") + (*w ? std::string(" w:w=\"") + w + "\"" : "") + "/>";
  return out + "</w:tblGrid>";
}

// The cell number is the position in the row, not the grid column: after a cell spanning two
// columns, the next cell is still number 1. The at() calls throw when the reader made fewer
// tables, rows or cells than expected, so a check cannot read past the end.
const TableCellProperties& CellAt(const DocumentModel& model, int row, int cell, int table = 0) {
  return model.MainPieceTable().Tables.at(size_t(table))->Rows.at(size_t(row))->Cells.at(size_t(cell))->Properties();
}

// The list number is the position in the model's vector, not the w:abstractNumId of the file. The
// level is zero-based, like w:ilvl.
const ListLevelProperties& AbstractLevel(const DocumentModel& model, int list, int level) {
  return model.AbstractNumberingLists.at(size_t(list)).Levels.at(size_t(level)).ListLevelProperties;
}

// A paragraph stores an index into a cache of property sets rather than the properties. This
// lookup does not merge in the paragraph's style, so a check on it sees what was stored for the
// paragraph itself.
const ParagraphProperties& ParagraphAt(const DocumentModel& model, int index) {
  return model.ParagraphPropertiesCache[model.MainPieceTable().Paragraphs().at(size_t(index)).ParagraphPropertiesIndex];
}

// The levels argument is inserted as it stands, so a case can also put w:numStyleLink or
// w:styleLink in front of the levels. The id is a string to match the abstract argument of Num.
std::string Abstract(const std::string& id, const std::string& levels) {
  return "<w:abstractNum w:abstractNumId=\"" + id + "\">" + levels + "</w:abstractNum>";
}
// The index is not checked here, which lets a case write a level 9 or -1 to see how the reader
// treats it.
std::string Level(int index, const std::string& content) {
  return "<w:lvl w:ilvl=\"" + std::to_string(index) + "\">" + content + "</w:lvl>";
}
// The abstract list is named by a string, so a case can name one that does not exist. Overrides
// follow the w:abstractNumId, the order the schema asks for.
std::string Num(int id, const std::string& abstract, const std::string& overrides = "") {
  return "<w:num w:numId=\"" + std::to_string(id) + "\"><w:abstractNumId w:val=\"" + abstract + "\"/>" + overrides +
         "</w:num>";
}
// The level comes first and the list id second, both ints, so swapped arguments would compile
// unnoticed. NumPr(0, 0) is the form that takes a paragraph out of its style's list.
std::string NumPr(int level, int id) {
  return "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + std::to_string(id) +
         "\"/></w:numPr>";
}
// An empty type leaves out the w:type attribute altogether, which a case uses to test the fallback
// for untyped styles. The content goes after the name, so w:basedOn, w:next and w:link come before
// w:pPr and w:rPr when a caller writes them in that order.
std::string Style(const std::string& type, const std::string& id, const std::string& name, const std::string& content,
                  bool isDefault = false) {
  return "<w:style" + (type.empty() ? "" : " w:type=\"" + type + "\"") + (isDefault ? " w:default=\"1\"" : "") +
         " w:styleId=\"" + id + "\"><w:name w:val=\"" + name + "\"/>" + content + "</w:style>";
}

// One row of the table. The constructor lets a row leave out the error, and the name is kept as a
// bare pointer, so it has to be a string literal or something else that outlives the row.
struct Case {
  Case(const char* name, Package package, std::function<void(const DocumentModel&)> check, std::string error = "")
      : name(name), package(std::move(package)), check(std::move(check)), error(std::move(error)) {}
  const char* name;
  Package package;
  std::function<void(const DocumentModel&)> check;
  // What Load must return for this package. The empty string stands for a load that succeeds.
  std::string error;
};

// Gives a negative number for an unknown name. Index 0 is the default style, so a check for an
// added style asks for more than 0, not just for 0 or more.
int StyleIndex(const DocumentModel& model, const char16_t* name) { return model.ParagraphStyles.GetStyleIndexByName(name); }

std::vector<Case> Cases() {
  // The grid widths reach the cells just in tables of fixed layout, so the width cases share this
  // property block and the autofit table goes without it.
  const std::string fixed = "<w:tblPr><w:tblLayout w:type=\"fixed\"/></w:tblPr>";
  return {
      // Numbering.
      {"lvlText placeholders become zero-based arguments; a bullet stays",
       {P("x", NumPr(1, 1)), "",
        Abstract("0", Level(0, "<w:lvlText w:val=\"%1.\"/>") + Level(1, "<w:lvlText w:val=\"%1.%2.\"/>") +
                          Level(2, "<w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"\u2022\"/>")) +
            Num(1, "0")},
       [](const DocumentModel& m) {
         // w:lvlText counts levels from 1 and the display format counts its arguments from 0, so
         // every placeholder moves down by one: "%1.%2." becomes "%0:s.%1:s.". The bullet text
         // holds no percent sign and passes through unchanged.
         EXPECT_EQ(AbstractLevel(m, 0, 0).DisplayFormatString, u"%0:s.");
         EXPECT_EQ(AbstractLevel(m, 0, 1).DisplayFormatString, u"%0:s.%1:s.");
         EXPECT_EQ(AbstractLevel(m, 0, 2).DisplayFormatString, u"\u2022");
         EXPECT_EQ(AbstractLevel(m, 0, 2).Format, NumberingFormat::Bullet);
         // The numId 1 of the file turns into 0, the position of the list in the model. The level
         // needs no such shift, as w:ilvl is zero-based already.
         EXPECT_EQ(m.MainPieceTable().Paragraphs()[0].NumberingListIndex, 0);
         EXPECT_EQ(m.MainPieceTable().Paragraphs()[0].ListLevelIndex, 1);
       }},
      {"lvlRestart 0 on level 3 restarts after level 3, 2 after level 2; start -5 gives 0",
       {P("x"), "",
        Abstract("0", Level(3, "<w:lvlRestart w:val=\"0\"/><w:start w:val=\"-5\"/>") +
                          Level(4, "<w:lvlRestart w:val=\"2\"/>")) +
            Num(1, "0")},
       [](const DocumentModel& m) {
         EXPECT_EQ(AbstractLevel(m, 0, 3).RelativeRestartLevel, 3);
         // The value is a distance back from the level itself. Level 4 with w:lvlRestart 2 names
         // the second level, whose zero-based index is 1, and 4 - 1 = 3.
         EXPECT_EQ(AbstractLevel(m, 0, 4).RelativeRestartLevel, 3);
         EXPECT_EQ(AbstractLevel(m, 0, 3).Start, 0);
       }},
      {"level indexes outside 0-8 are dropped; ilvl 12 of a paragraph is level 8",
       {P("x", NumPr(12, 1)), "",
        Abstract("0", Level(9, "<w:lvlText w:val=\"nine\"/>") + Level(-1, "<w:lvlText w:val=\"minus\"/>")) +
            Num(1, "0", "<w:lvlOverride w:ilvl=\"12\"><w:startOverride w:val=\"3\"/></w:lvlOverride>"
                        "<w:lvlOverride w:ilvl=\"-3\"><w:lvl w:ilvl=\"-3\"/></w:lvlOverride>")},
       [](const DocumentModel& m) {
         // The loop goes over the full range of levels because a reader that clamped instead of
         // dropping would put level 9 on level 8 and level -1 on level 0. Looking at a single
         // level could miss that.
         for (int l = 0; l < kListLevelCount; ++l) {
           EXPECT_FALSE(AbstractLevel(m, 0, l).UseDisplayFormatString()) << l;
           EXPECT_FALSE(m.NumberingLists.at(0).Levels[size_t(l)].OverrideStart) << l;
           EXPECT_FALSE(m.NumberingLists.at(0).Levels[size_t(l)].IsOverride) << l;
         }
         // A paragraph's level is clamped where a level definition is dropped: the same 12 that
         // has no effect in w:lvlOverride becomes the last level, 8, in w:numPr.
         EXPECT_EQ(m.MainPieceTable().Paragraphs()[0].ListLevelIndex, 8);
       }},
      {"a num naming no abstract list makes no list and its paragraphs stay unnumbered",
       {P("x", NumPr(0, 7)), "", Abstract("0", Level(0, "")) + Num(7, "missing")},
       [](const DocumentModel& m) {
         // The num element itself is present with id 7, but the abstract list it names is not. The
         // paragraph's reference to 7 then ends as -1, the value for no list, rather than as an
         // index into the empty vector.
         EXPECT_TRUE(m.NumberingLists.empty());
         EXPECT_EQ(m.MainPieceTable().Paragraphs()[0].NumberingListIndex, -1);
       }},
      {"startOverride alone restarts the abstract level; with a lvl the level is replaced",
       {P("x", NumPr(0, 1)), "",
        Abstract("0", Level(0, "<w:start w:val=\"1\"/>") + Level(2, "<w:lvlText w:val=\"%3)\"/>")) +
            Num(1, "0",
                "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride>"
                "<w:lvlOverride w:ilvl=\"2\"><w:lvl w:ilvl=\"2\"><w:lvlText w:val=\"(%3)\"/></w:lvl></w:lvlOverride>")},
       [](const DocumentModel& m) {
         // The two kinds of override are separate flags. A start override leaves IsOverride false,
         // so the level's format still comes from the abstract list and its start of 1 gives way
         // to 5.
         const NumberingList& list = m.NumberingLists.at(0);
         EXPECT_TRUE(list.Levels[0].OverrideStart);
         EXPECT_FALSE(list.Levels[0].IsOverride);
         EXPECT_EQ(m.GetListLevelStart(0, 0), 5);
         EXPECT_TRUE(list.Levels[2].IsOverride);
         // GetListLevel has to return the list's own level here. The abstract one would give
         // "%2:s)" without the opening bracket.
         EXPECT_EQ(m.GetListLevel(0, 2).ListLevelProperties.DisplayFormatString, u"(%2:s)");
         // The levels without an override must have neither flag set, which shows that an override
         // for one level does not spill over to its neighbours.
         for (int l : {1, 3, 4, 5, 6, 7, 8}) EXPECT_FALSE(list.Levels[size_t(l)].IsOverride || list.Levels[size_t(l)].OverrideStart);
       }},
      {"an abstract list linked to a numbering style keeps its levels and records the style",
       {P("x"), Style("numbering", "Outline", "Outline List", "<w:pPr>" + NumPr(0, 2) + "</w:pPr>"),
        Abstract("0", "<w:numStyleLink w:val=\"Outline\"/>" + Level(0, "<w:lvlText w:val=\"%1)\"/>")) +
            Abstract("1", "<w:styleLink w:val=\"Outline\"/>" + Level(0, "<w:lvlText w:val=\"[%1]\"/>")) + Num(1, "0") +
            Num(2, "1")},
       [](const DocumentModel& m) {
         // The list with w:numStyleLink takes its look from the style, so the "%1)" written in its
         // own level is not stored as a display format. The list with w:styleLink is the one that
         // defines the style, and its "[%1]" is stored.
         EXPECT_EQ(m.AbstractNumberingLists.at(0).NumberingStyleReferenceIndex, 0);
         EXPECT_FALSE(AbstractLevel(m, 0, 0).UseDisplayFormatString());
         EXPECT_EQ(AbstractLevel(m, 1, 0).DisplayFormatString, u"[%0:s]");
         // The style's numId 2 is the second w:num, hence position 1. That list is built on the
         // second abstract list, which points back to the style by StyleLinkIndex, so the two
         // references have to agree.
         EXPECT_EQ(m.NumberingListStyles[0].NumberingListIndex, 1);
         EXPECT_EQ(m.AbstractNumberingLists.at(1).StyleLinkIndex, 0);
       }},
      {"paragraph styles take their list; an unknown numId gives none; numId 0 removes it",
       {P("a", "<w:pStyle w:val=\"Listed\"/>") + P("b", "<w:pStyle w:val=\"Listed\"/>" + NumPr(0, 0)),
        Style("paragraph", "Listed", "Listed", "<w:pPr>" + NumPr(2, 1) + "<w:ind w:left=\"720\"/></w:pPr>") +
            Style("paragraph", "Lost", "Lost", "<w:pPr>" + NumPr(1, 9) + "</w:pPr>") +
            Style("paragraph", "Off", "Off", "<w:basedOn w:val=\"Listed\"/><w:pPr>" + NumPr(0, 0) + "</w:pPr>"),
        Abstract("0", Level(0, "")) + Num(1, "0")},
       [](const DocumentModel& m) {
         const ParagraphStyle& listed = m.ParagraphStyles[StyleIndex(m, u"Listed")];
         EXPECT_EQ(listed.NumberingListIndex, 0);
         EXPECT_EQ(listed.ListLevelIndex, 2);
         // Two negative values mean different things. With -1 no list was found or given, while -2
         // records that numId 0 took the list away, which keeps "Off" from inheriting the list of
         // "Listed".
         EXPECT_EQ(m.ParagraphStyles[StyleIndex(m, u"Lost")].NumberingListIndex, -1);
         EXPECT_EQ(m.ParagraphStyles[StyleIndex(m, u"Off")].NumberingListIndex, -2);
         EXPECT_EQ(m.MainPieceTable().Paragraphs()[1].NumberingListIndex, -2);
         // Passes when the paragraph has no left indent of its own or has one of 0. A non-zero
         // indent stored on the paragraph fails, for instance if the style's 720 had been copied
         // over.
         EXPECT_FALSE(ParagraphAt(m, 1).UseLeftIndent() && ParagraphAt(m, 1).LeftIndent != 0);
       }},
      {"note paragraphs take their style's list as the body's do",
       [] {
         // The package is made in a lambda called on the spot because the note parts go into the
         // extra map, which is filled after the three leading members are set. The ids in the
         // references match those in the note parts, both 1.
         Package package{P("body", "<w:pStyle w:val=\"Listed\"/>") +
                             "<w:p><w:r><w:footnoteReference w:id=\"1\"/><w:endnoteReference w:id=\"1\"/></w:r></w:p>",
                         Style("paragraph", "Listed", "Listed", "<w:pPr>" + NumPr(0, 1) + "</w:pPr>"),
                         Abstract("0", Level(0, "<w:lvlText w:val=\"%1.\"/>")) + Num(1, "0")};
         package.extra["word/footnotes.xml"] = std::string("<w:footnotes ") + kW + "><w:footnote w:id=\"1\">" +
                                               P("note", "<w:pStyle w:val=\"Listed\"/>") + "</w:footnote></w:footnotes>";
         package.extra["word/endnotes.xml"] = std::string("<w:endnotes ") + kW + "><w:endnote w:id=\"1\">" +
                                              P("end", "<w:pStyle w:val=\"Listed\"/>") + "</w:endnote></w:endnotes>";
         return package;
       }(),
       [](const DocumentModel& m) {
         ASSERT_EQ(m.FootNotes.size(), 1u);
         ASSERT_EQ(m.EndNotes.size(), 1u);
         // The casts give the braced list a single element type, const PieceTable*, which the loop
         // needs to deduce its range. The note stories are owned by their notes, so plain pointers
         // suffice.
         for (const PieceTable* story : {&m.MainPieceTable(), static_cast<const PieceTable*>(m.FootNotes[0].Content.get()),
                                         static_cast<const PieceTable*>(m.EndNotes[0].Content.get())}) {
           const Paragraph& first = story->Paragraphs()[0];
           EXPECT_EQ(first.NumberingListIndex, 0);
           // The index alone would not show that the list can be used from a note. Formatting with
           // a counter of 1 turns "%0:s." into "1.", the text a reader would see.
           EXPECT_EQ(ToUtf8(FormatListText(m, first, {1})), "1.");
         }
       }},
      // Styles.
      {"styles: the first default fills the default style, a second is added by name; no type is a paragraph",
       {P("x"),
        Style("paragraph", "N1", "First Normal", "<w:rPr><w:b/></w:rPr>", true) +
            Style("paragraph", "N2", "Second Normal", "", true) + Style("", "Untyped", "Untyped", "") +
            Style("character", "C", "Strong", "<w:rPr><w:i/></w:rPr>", true) + Style("weird", "W", "Weird", "")},
       [](const DocumentModel& m) {
         // The style at index 0 exists before the file is read and is renamed and filled by the
         // first default. A second default must not overwrite it, which the bold flag and the
         // greater index of "Second Normal" show.
         EXPECT_EQ(m.ParagraphStyles[0].StyleName, u"First Normal");
         EXPECT_TRUE(m.CharacterPropertiesCache[m.ParagraphStyles[0].CharacterPropertiesIndex].FontBold);
         EXPECT_GT(StyleIndex(m, u"Second Normal"), 0);
         EXPECT_GT(StyleIndex(m, u"Untyped"), 0);
         EXPECT_EQ(m.CharacterStyles[0].StyleName, u"Strong");
         // A w:type that is missing means a paragraph style, but one that is present and unknown
         // makes the reader leave the style out of the paragraph styles.
         EXPECT_LT(StyleIndex(m, u"Weird"), 0);
       }},
      {"styles of one name are one style; parents may come later; unknown parents give none",
       {P("x", "<w:pStyle w:val=\"B\"/>") + P("y", "<w:pStyle w:val=\"A\"/>"),
        Style("paragraph", "A", "Same", "<w:basedOn w:val=\"Later\"/><w:next w:val=\"Later\"/>") +
            Style("paragraph", "B", "Same", "<w:basedOn w:val=\"Later\"/><w:pPr><w:jc w:val=\"center\"/></w:pPr>") +
            Style("paragraph", "Orphan", "Orphan", "<w:basedOn w:val=\"Nowhere\"/>") +
            Style("paragraph", "Later", "Later", "<w:link w:val=\"LaterChar\"/>") +
            Style("character", "LaterChar", "Later Char", "<w:link w:val=\"Later\"/>")},
       [](const DocumentModel& m) {
         // Both ids, "A" and "B", have to lead to the one style named "Same". The paragraphs use
         // them in the opposite order to the definitions, so a reader that kept just one of the
         // ids would fail on one paragraph.
         const int same = StyleIndex(m, u"Same"), later = StyleIndex(m, u"Later");
         EXPECT_EQ(m.MainPieceTable().Paragraphs()[0].ParagraphStyleIndex, same);
         EXPECT_EQ(m.MainPieceTable().Paragraphs()[1].ParagraphStyleIndex, same);
         // "Later" is defined after the styles that refer to it, so parents and next styles can be
         // resolved only once the whole list of styles has been read.
         EXPECT_EQ(m.ParagraphStyles[same].Parent, later);
         EXPECT_EQ(m.ParagraphStyles[same].NextParagraphStyle, later);
         EXPECT_EQ(m.ParagraphStyles[StyleIndex(m, u"Orphan")].Parent, -1);
         const int linked = m.CharacterStyles.GetStyleIndexByName(u"Later Char");
         // The link is stored in both directions and crosses the two collections: the paragraph
         // style holds an index into the character styles and the other way round.
         EXPECT_EQ(m.ParagraphStyles[later].LinkedStyle, linked);
         EXPECT_EQ(m.CharacterStyles[linked].LinkedStyle, later);
       }},
      {"document defaults: Times New Roman 10 pt without rPr, single spacing",
       {P("x"), "<w:docDefaults><w:rPrDefault/><w:pPrDefault><w:pPr><w:spacing w:after=\"200\"/>"
                "<w:tabs><w:tab w:val=\"left\" w:pos=\"100\"/></w:tabs></w:pPr></w:pPrDefault></w:docDefaults>"},
       [](const DocumentModel& m) {
         EXPECT_EQ(m.DefaultCharacterProperties.FontName, u"Times New Roman");
         // Font sizes are kept in half points, so 20 stands for 10 pt.
         EXPECT_EQ(m.DefaultCharacterProperties.DoubleFontSize, 20);
         EXPECT_EQ(m.DefaultParagraphProperties.SpacingAfter, 200);
         // The file gives a value for the spacing after and none for the spacing before, so this
         // checks that the missing one falls back to 0 and not to some built-in spacing.
         EXPECT_EQ(m.DefaultParagraphProperties.SpacingBefore, 0);
         EXPECT_EQ(m.DefaultParagraphProperties.LineSpacingType, LineSpacingType::Single);
       }},
      {"table styles: Normal Table keeps its properties; tblStylePr parts by type, unknown as whole table",
       {P("x"),
        Style("table", "TN", "Normal Table", "<w:tblPr><w:tblBorders><w:top w:val=\"single\"/></w:tblBorders></w:tblPr>",
              true) +
            Style("table", "G", "Grid", "<w:basedOn w:val=\"TN\"/><w:tblPr><w:tblInd w:w=\"50\" w:type=\"dxa\"/></w:tblPr>"
                                         "<w:tblStylePr w:type=\"firstRow\"><w:rPr><w:b/></w:rPr></w:tblStylePr>"
                                         "<w:tblStylePr w:type=\"odd\"><w:tcPr><w:noWrap/></w:tcPr></w:tblStylePr>")},
       [](const DocumentModel& m) {
         // The file's default table style is matched to the built-in style at index 0, but its top
         // border is not taken over. Its id still counts: "Grid" is based on "TN" and gets 0 as
         // its parent below.
         EXPECT_FALSE(m.TablePropertiesCache[m.TableStyles[0].TablePropertiesIndex].UseTopBorder());
         const int grid = m.TableStyles.GetStyleIndexByName(u"Grid");
         ASSERT_GT(grid, 0);
         const TableStyle& style = m.TableStyles[grid];
         EXPECT_EQ(style.Parent, 0);
         EXPECT_EQ(m.TablePropertiesCache[style.TablePropertiesIndex].TableIndent.Value, 50);
         ASSERT_EQ(style.ConditionalStyles.size(), 2u);
         EXPECT_EQ(style.ConditionalStyles[0].first, ConditionalTableStyleFormattingType::FirstRow);
         EXPECT_TRUE(m.CharacterPropertiesCache[style.ConditionalStyles[0].second.CharacterPropertiesIndex].FontBold);
         // "odd" is not a known part of a table. Its properties are kept under the whole table
         // rather than dropped, so the vector still has two entries, in the order of the file.
         EXPECT_EQ(style.ConditionalStyles[1].first, ConditionalTableStyleFormattingType::WholeTable);
         EXPECT_TRUE(m.TableCellPropertiesCache[style.ConditionalStyles[1].second.CellPropertiesIndex].NoWrap);
       }},
      // Frames, borders, tabs.
      {"framePr: h alone is at least, exact is exact, Exact keeps at least; x is twips as read",
       {P("a", "<w:framePr w:h=\"300\"/>") + P("b", "<w:framePr w:h=\"300\" w:hRule=\"exact\" w:x=\"1440\"/>") +
            P("c", "<w:framePr w:h=\"300\" w:hRule=\"Exact\" w:hAnchor=\"page\" w:yAlign=\"inline\"/>") + P("d")},
       [](const DocumentModel& m) {
         // Paragraphs refer to frames by index too. Index 0 is the entry for no frame, as the last
         // check of this case shows for the plain paragraph "d".
         auto frame = [&](int p) { return m.FramePropertiesCache[m.MainPieceTable().Paragraphs()[size_t(p)].FrameIndex]; };
         // Despite its name, HorizontalRule holds w:hRule, the rule for the height given by w:h.
         // The comparison of its value is case-sensitive, so "Exact" in paragraph "c" is not
         // recognised and leaves the rule for a height without one.
         EXPECT_EQ(frame(0).HorizontalRule, FrameHorizontalRule::AtLeast);
         EXPECT_EQ(frame(1).HorizontalRule, FrameHorizontalRule::Exact);
         EXPECT_EQ(frame(1).X, 1440);
         EXPECT_EQ(frame(2).HorizontalRule, FrameHorizontalRule::AtLeast);
         EXPECT_EQ(frame(2).HorizontalPositionType, FrameHorizontalPositionType::Page);
         EXPECT_EQ(frame(2).VerticalPositionAlignment, 4);
         EXPECT_EQ(m.MainPieceTable().Paragraphs()[3].FrameIndex, 0);
       }},
      {"pBdr: a bare none leaves all four empty; single without colour; sz 4 is half a point",
       {P("a", "<w:pBdr><w:top w:val=\"none\"/></w:pBdr>") +
        P("b", "<w:pBdr><w:top w:val=\"single\" w:sz=\"4\" w:space=\"1\"/></w:pBdr>")},
       [](const DocumentModel& m) {
         const ParagraphProperties& a = ParagraphAt(m, 0);
         // Comparing with a default BorderInfo covers the style, width, offset and colour
         // together, so a bare none must not leave even a trace such as a changed style.
         for (const BorderInfo* b : {&a.TopBorder, &a.LeftBorder, &a.BottomBorder, &a.RightBorder}) EXPECT_EQ(*b, BorderInfo{});
         const BorderInfo& top = ParagraphAt(m, 1).TopBorder;
         EXPECT_EQ(top.Style, BorderLineStyle::Single);
         EXPECT_EQ(top.BorderColor, 0u);
         // w:sz counts eighths of a point and w:space whole points, while the model holds
         // twentieths: 4 / 8 pt = 0.5 pt = 10, and 1 pt = 20.
         EXPECT_EQ(top.Width, 10);
         EXPECT_EQ(top.Offset, 20);
       }},
      {"w:tab clear adds a deleted stop; a tab without pos adds nothing",
       {P("a", "<w:pStyle w:val=\"T\"/><w:tabs><w:tab w:val=\"clear\" w:pos=\"720\"/><w:tab w:val=\"right\"/>"
               "<w:tab w:val=\"decimal\" w:leader=\"dot\" w:pos=\"2000\"/></w:tabs>"),
        Style("paragraph", "T", "Tabbed", "<w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>")},
       [](const DocumentModel& m) {
         const TabFormattingInfo& tabs = m.TabsCache[m.MainPieceTable().Paragraphs()[0].TabsIndex];
         // Three tabs go in and two come out, as the right tab names no position. The cleared stop
         // is kept as an item marked deleted, because the style's stop at 720 can be cancelled
         // only if the paragraph records that it is gone.
         ASSERT_EQ(tabs.Items.size(), 2u);
         EXPECT_EQ(tabs.Items[0].Position, 720);
         EXPECT_TRUE(tabs.Items[0].Deleted);
         EXPECT_EQ(tabs.Items[1].Alignment, TabAlignment::Decimal);
         EXPECT_EQ(tabs.Items[1].Leader, TabLeader::Dots);
       }},
      {"tab stops a paragraph's style already has are not repeated",
       {P("a", "<w:pStyle w:val=\"T\"/><w:tabs><w:tab w:val=\"left\" w:pos=\"500\"/><w:tab w:val=\"left\" w:pos=\"900\"/></w:tabs>"),
        Style("paragraph", "T", "Tabbed", "<w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"500\"/></w:tabs></w:pPr>")},
       [](const DocumentModel& m) {
         const TabFormattingInfo& tabs = m.TabsCache[m.MainPieceTable().Paragraphs()[0].TabsIndex];
         // The paragraph writes stops at 500 and 900, and its style already has 500. Just the
         // difference, 900, is stored on the paragraph.
         ASSERT_EQ(tabs.Items.size(), 1u);
         EXPECT_EQ(tabs.Items[0].Position, 900);
       }},
      // Tables.
      {"fixed layout: widths from the grid 3000/2000/1000 over the spans",
       {"<w:tbl>" + fixed + Grid({"3000", "2000", "1000"}) + "<w:tr>" + Cell("a", "<w:gridSpan w:val=\"2\"/>") + Cell("b") +
        "</w:tr></w:tbl>" + P("after")},
       [](const DocumentModel& m) {
         // The first cell covers two columns, 3000 + 2000 = 5000, and the second takes the one
         // that is left. Neither cell has a w:tcW, so these widths can come from the grid alone.
         EXPECT_EQ(CellAt(m, 0, 0).PreferredWidth, (WidthUnit{WidthUnitType::ModelUnits, 5000}));
         EXPECT_EQ(CellAt(m, 0, 1).PreferredWidth, (WidthUnit{WidthUnitType::ModelUnits, 1000}));
       }},
      {"fixed layout: a span that leaves later cells no column is cut to 1",
       {"<w:tbl>" + fixed + Grid({"3000", "2000", "1000"}) + "<w:tr>" + Cell("a", "<w:gridSpan w:val=\"3\"/>") + Cell("b") +
        Cell("c", "<w:tcW w:w=\"77\" w:type=\"dxa\"/>") + "</w:tr></w:tbl>" + P("after")},
       [](const DocumentModel& m) {
         // A span of 3 would use up the whole grid and leave nothing for "b" and "c". Cut to 1,
         // "a" takes 3000 and "b" takes 2000. The third cell has a width of its own, 77, and keeps
         // it in place of the third column's 1000.
         EXPECT_EQ(CellAt(m, 0, 0).PreferredWidth.Value, 3000);
         EXPECT_EQ(CellAt(m, 0, 1).PreferredWidth.Value, 2000);
         EXPECT_EQ(CellAt(m, 0, 2).PreferredWidth.Value, 77);
       }},
      {"a gridCol without a width counts as 0; autofit tables keep their widths",
       {"<w:tbl>" + fixed + Grid({"", "2000"}) + "<w:tr>" + Cell("a") + Cell("b") + "</w:tr></w:tbl>" + "<w:tbl>" +
        Grid({"3000", "2000"}) + "<w:tr>" + Cell("c") + Cell("d") + "</w:tr></w:tbl>" + P("after")},
       [](const DocumentModel& m) {
         // The column without a width still takes its place in the grid. If it were skipped, the
         // first cell would get 2000 and the second nothing.
         EXPECT_EQ(CellAt(m, 0, 0).PreferredWidth, (WidthUnit{WidthUnitType::ModelUnits, 0}));
         EXPECT_EQ(CellAt(m, 0, 1).PreferredWidth.Value, 2000);
         // The second table has no fixed layout, so its grid is not copied to the cells and their
         // preferred width stays unset. The last argument picks that table.
         EXPECT_FALSE(CellAt(m, 0, 0, 1).UsePreferredWidth());
       }},
      {"widths: tcW -5 dxa is auto, tblInd -5 is kept, 12.7 reads as 12, pct stays in fiftieths",
       {"<w:tbl><w:tblPr><w:tblInd w:w=\"-5\" w:type=\"dxa\"/><w:tblW w:w=\"2500\" w:type=\"pct\"/></w:tblPr><w:tr>" +
        Cell("a", "<w:tcW w:w=\"-5\" w:type=\"dxa\"/>") + Cell("b", "<w:tcW w:w=\"12.7\" w:type=\"dxa\"/>") +
        "</w:tr></w:tbl>" + P("after")},
       [](const DocumentModel& m) {
         const TableProperties& table = m.MainPieceTable().Tables[0]->Properties();
         // A table may be indented to the left of the margin, so a negative indent has a meaning
         // and is kept. A negative cell width has none and falls back to auto.
         EXPECT_EQ(table.TableIndent, (WidthUnit{WidthUnitType::ModelUnits, -5}));
         // Percentages stay in the file's unit: 2500 fiftieths are 50 percent.
         EXPECT_EQ(table.PreferredWidth, (WidthUnit{WidthUnitType::FiftiethsOfPercent, 2500}));
         EXPECT_EQ(CellAt(m, 0, 0).PreferredWidth.Type, WidthUnitType::Auto);
         // The fraction is cut off, not rounded, since 12.7 rounded would be 13.
         EXPECT_EQ(CellAt(m, 0, 1).PreferredWidth, (WidthUnit{WidthUnitType::ModelUnits, 12}));
       }},
      {"tblLook 04A0 is first row, first column, no vertical banding; cnfStyle bits; gridSpan 0 ignored",
       {"<w:tbl><w:tblPr><w:tblLook w:val=\"04A0\"/></w:tblPr><w:tr>" +
        Cell("a", "<w:cnfStyle w:val=\"100000000000\"/><w:gridSpan w:val=\"0\"/>") + "</w:tr></w:tbl>" +
        "<w:tbl><w:tblPr><w:tblLook w:firstRow=\"1\"/></w:tblPr><w:tr>" + Cell("b") + "</w:tr></w:tbl>" + P("after")},
       [](const DocumentModel& m) {
         // The model's flags sit five bits lower than those of the file. 0x04A0 is 0x0400 + 0x0080
         // + 0x0020, and shifted right by five it gives 0x20 + 0x04 + 0x01 = 0x25.
         EXPECT_EQ(m.MainPieceTable().Tables[0]->Properties().TableLook, 0x25);
         // The second table gives its look by a separate attribute, without w:val. That alone does
         // not set the table look.
         EXPECT_FALSE(m.MainPieceTable().Tables[1]->Properties().UseTableLook());
         // The string has twelve characters and the leftmost is the highest bit, so a single
         // leading 1 becomes 1 << 11.
         EXPECT_EQ(CellAt(m, 0, 0).CellConditionalFormatting, 1 << 11);
         EXPECT_FALSE(CellAt(m, 0, 0).UseColumnSpan());
       }},
      {"cnfStyle with a character other than 0 and 1 ends the load",
       {"<w:tbl><w:tr>" + Cell("a", "<w:cnfStyle w:val=\"10x\"/>") + "</w:tr></w:tbl>" + P("after")},
       [](const DocumentModel& m) { EXPECT_TRUE(m.MainPieceTable().Tables.empty()); },
       "Additional non-parsable characters are at the end of the string"},
      {"tblpPr: a page anchor wraps; \"column\" means the page",
       {"<w:tbl><w:tblPr><w:tblpPr w:horzAnchor=\"page\"/></w:tblPr><w:tr>" + Cell("a") + "</w:tr></w:tbl>" +
        "<w:tbl><w:tblPr><w:tblpPr w:horzAnchor=\"column\" w:vertAnchor=\"paragraph\" w:tblpY=\"0\"/></w:tblPr><w:tr>" +
        Cell("b") + "</w:tr></w:tbl>" + P("after")},
       [](const DocumentModel& m) {
         const TableFloatingPosition& a = m.MainPieceTable().Tables[0]->Properties().FloatingPosition;
         // The first table names a horizontal anchor and nothing else, and that is enough to make
         // the table a floating one with text around it.
         EXPECT_EQ(a.TextWrapping, 1);
         EXPECT_EQ(a.HorizontalAnchor, int32_t(TdxHorizontalAnchorTypes::Page));
         const TableFloatingPosition& b = m.MainPieceTable().Tables[1]->Properties().FloatingPosition;
         EXPECT_EQ(b.HorizontalAnchor, int32_t(TdxHorizontalAnchorTypes::Page));
         EXPECT_EQ(b.VerticalAnchor, int32_t(TdxVerticalAnchorTypes::Paragraph));
       }},
      {"cell shading: the first shd stays; cell borders: bare none untouched, nil sz 8 is none of 1 pt",
       {"<w:tbl><w:tr>" +
        Cell("a", "<w:shd w:val=\"clear\" w:fill=\"FF0000\"/><w:shd w:val=\"clear\" w:fill=\"00FF00\"/>"
                  "<w:tcBorders><w:top w:val=\"single\"/><w:left w:val=\"nil\" w:sz=\"8\"/></w:tcBorders>"
                  "<w:tcBorders><w:top w:val=\"none\"/></w:tcBorders>") +
        "</w:tr></w:tbl>" + P("after")},
       [](const DocumentModel& m) {
         // The fill is stored with a full alpha byte in front, so FF0000 becomes 0xFFFF0000. Had
         // the second shading won, the value would be 0xFF00FF00.
         EXPECT_EQ(CellAt(m, 0, 0).BackgroundColor, 0xFFFF0000u);
         // The second w:tcBorders holds a none without a size, which must not undo the single
         // border read before it.
         EXPECT_EQ(CellAt(m, 0, 0).TopBorder.Style, BorderLineStyle::Single);
         EXPECT_EQ(CellAt(m, 0, 0).LeftBorder.Style, BorderLineStyle::None);
         // The size is kept even though no line is drawn: 8 eighths of a point are 1 pt, or 20
         // twentieths.
         EXPECT_EQ(CellAt(m, 0, 0).LeftBorder.Width, 20);
       }},
      {"a cell's only border a bare none stays unset, so the table's border shows",
       {"<w:tbl><w:tblPr><w:tblBorders><w:top w:val=\"single\" w:sz=\"8\"/></w:tblBorders></w:tblPr><w:tr>" +
        Cell("a", "<w:tcBorders><w:top w:val=\"none\"/><w:left w:val=\"none\" w:sz=\"4\"/></w:tcBorders>") +
        "</w:tr></w:tbl>" + P("after")},
       [](const DocumentModel& m) {
         // The two borders differ just in the size. The none without one counts as not given, so
         // the cell lets the table's border through, while the none with w:sz is a setting of the
         // cell's own and hides it.
         EXPECT_FALSE(CellAt(m, 0, 0).UseTopBorder());
         EXPECT_TRUE(CellAt(m, 0, 0).UseLeftBorder());
         EXPECT_EQ(m.MainPieceTable().Tables[0]->Properties().TopBorder.Style, BorderLineStyle::Single);
       }},
      {"a framed paragraph in a cell loses its frame; one outside keeps it",
       {"<w:tbl><w:tr><w:tc>" + P("in", "<w:framePr w:x=\"1280\" w:y=\"10\"/>") + "</w:tc></w:tr></w:tbl>" +
        P("out", "<w:framePr w:x=\"1280\" w:y=\"10\"/>")},
       [](const DocumentModel& m) {
         // Both paragraphs carry the same frame properties, so the differing result can come only
         // from one of them being in a cell.
         EXPECT_EQ(m.MainPieceTable().Paragraphs()[0].FrameIndex, 0);
         EXPECT_GT(m.MainPieceTable().Paragraphs()[1].FrameIndex, 0);
       }},
      // Runs and document defaults.
      {"spr in a run is a separator run",
       {"<w:p><w:r><w:t>a</w:t><w:spr/><w:t>b</w:t></w:r></w:p>"},
       [](const DocumentModel& m) {
         const PieceTable& main = m.MainPieceTable();
         std::vector<RunKind> kinds;
         // The separator splits the text of the run, so "a" and "b" stay apart in two text runs.
         // The closing entry is the paragraph mark, which is a run of its own in the model.
         for (const richedit::Run& run : main.Runs()) kinds.push_back(run.Kind);
         EXPECT_EQ(kinds, (std::vector<RunKind>{RunKind::Text, RunKind::Separator, RunKind::Text, RunKind::Paragraph}));
       }},
      {"a positional tab is a tab character",
       {"<w:p><w:r><w:t>left</w:t><w:ptab w:relativeTo=\"margin\" w:alignment=\"center\" w:leader=\"none\"/>"
        "<w:t>mid</w:t></w:r></w:p>"},
       [](const DocumentModel& m) { EXPECT_EQ(m.MainPieceTable().Text().substr(0, 8), u"left\tmid"); }},
      {"default rFonts naming no Latin font gives Calibri; in a style it sets nothing",
       {P("x"),
        "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:eastAsia=\"MS Mincho\"/></w:rPr></w:rPrDefault></w:docDefaults>" +
            Style("paragraph", "S", "S", "<w:rPr><w:rFonts w:eastAsia=\"MS Mincho\"/></w:rPr>")},
       [](const DocumentModel& m) {
         // The same w:rFonts is read in two ways. As a document default it must yield some font
         // for Latin text and gives Calibri, whereas in a style the font name stays unset, so the
         // style can inherit it.
         EXPECT_EQ(m.DefaultCharacterProperties.FontName, u"Calibri");
         const int style = StyleIndex(m, u"S");
         ASSERT_GE(style, 0);
         EXPECT_FALSE(m.CharacterPropertiesCache[m.ParagraphStyles[style].CharacterPropertiesIndex].UseFontName());
       }},
      {"default rFonts with hAnsi takes it",
       {P("x"), "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:hAnsi=\"Arial\"/></w:rPr></w:rPrDefault></w:docDefaults>"},
       [](const DocumentModel& m) { EXPECT_EQ(m.DefaultCharacterProperties.FontName, u"Arial"); }},
      {"default run properties without rPr keep Times New Roman at 10 points",
       {P("x"), "<w:docDefaults><w:rPrDefault/></w:docDefaults>"},
       [](const DocumentModel& m) {
         EXPECT_EQ(m.DefaultCharacterProperties.FontName, u"Times New Roman");
         EXPECT_EQ(m.DefaultCharacterProperties.DoubleFontSize, 20);
       }},
      {"a table nested in a cell has that cell as parent, two levels deep",
       {"<w:tbl><w:tr><w:tc>" + P("outer") + "<w:tbl><w:tr>" + Cell("inner") + "</w:tr></w:tbl>" + P("") +
        "</w:tc></w:tr></w:tbl>" + P("after")},
       [](const DocumentModel& m) {
         // Tables are listed with the outer one first. The paragraphs run in document order: 0 is
         // "outer", 1 is "inner", 2 is the empty one that closes the outer cell and 3 is "after".
         const PieceTable& main = m.MainPieceTable();
         ASSERT_EQ(main.Tables.size(), 2u);
         EXPECT_EQ(main.Tables[1]->ParentCell, main.Tables[0]->Rows[0]->Cells[0].get());
         // Levels count from 0, so a table in the body has level 0 and one nested in its cell has
         // level 1.
         EXPECT_EQ(main.Tables[1]->NestedLevel(), 1);
         EXPECT_EQ(main.Paragraphs()[1].Cell, main.Tables[1]->Rows[0]->Cells[0].get());
         EXPECT_EQ(main.Paragraphs()[0].Cell, main.Tables[0]->Rows[0]->Cells[0].get());
         EXPECT_EQ(main.Paragraphs()[3].Cell, nullptr);
       }},
      {"a cell without a paragraph gets an empty one and keeps the text after the table out",
       {"<w:tbl><w:tr><w:tc><w:tcPr/></w:tc>" + Cell("b") + "</w:tr></w:tbl>" + P("after")},
       [](const DocumentModel& m) {
         const PieceTable& main = m.MainPieceTable();
         // The three are the empty paragraph made for the first cell, "b" and "after". Without the
         // added one, the first cell would have no paragraph of its own to refer to.
         ASSERT_EQ(main.Paragraphs().size(), 3u);
         EXPECT_NE(main.Paragraphs()[0].Cell, nullptr);
         EXPECT_NE(main.Paragraphs()[1].Cell, nullptr);
         EXPECT_EQ(main.Paragraphs()[2].Cell, nullptr);
       }},
  };
}

// The model is made anew for each row, so nothing carries over from one package to the next. An
// ASSERT in a row's check returns from that lambda alone and the loop goes on with the next row,
// and the trace puts the row's name in the failure message.
TEST(DocxStructure, ElementRules) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    DocumentModel model;
    EXPECT_EQ(Load(model, Build(c.package)), c.error);
    // The check runs even when Load returned an error. The row for the damaged w:cnfStyle depends
    // on this, as it also asks that no table is left in the model.
    c.check(model);
  }
}

// Note numbers restart by the notes' own values; the line numbering's,
// which earlier saves wrote, read as the same.
TEST(DocxStructure, NoteRestartValues) {
  // The last entry is a value that no rule knows, which reads as continuous numbering.
  const struct {
    const char* value;
    LineNumberingRestart restart;
  } cases[] = {{"eachPage", LineNumberingRestart::NewPage},       {"eachSect", LineNumberingRestart::NewSection},
               {"continuous", LineNumberingRestart::Continuous}, {"newPage", LineNumberingRestart::NewPage},
               {"newSection", LineNumberingRestart::NewSection}, {"weekly", LineNumberingRestart::Continuous}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Footnotes and endnotes get the same element, so one loop covers both, and the two checks
    // below show that each kind is read into its own settings.
    const std::string properties = std::string("<w:numRestart w:val=\"") + c.value + "\"/>";
    DocumentModel model;
    ASSERT_EQ(Load(model, Build({P("text") + "<w:sectPr><w:footnotePr>" + properties + "</w:footnotePr><w:endnotePr>" +
                                 properties + "</w:endnotePr></w:sectPr>"})),
              "");
    ASSERT_EQ(model.Sections.size(), 1u);
    EXPECT_EQ(model.Sections[0].FootNote.NumberingRestartType, c.restart);
    EXPECT_EQ(model.Sections[0].EndNote.NumberingRestartType, c.restart);
  }
}

TEST(DocxStructure, DisabledTablesBecomeParagraphs) {
  DocumentModel model;
  // The capability has to be switched off before the load, because the reader decides while it
  // reads whether to make tables.
  model.DocumentCapabilities.TablesAllowed = false;
  const std::string table = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tr>" + Cell("one") +
                            Cell("two") + "</w:tr></w:tbl>";
  ASSERT_EQ(Load(model, Build({table + P("after")})), "");
  const PieceTable& main = model.MainPieceTable();
  EXPECT_TRUE(main.Tables.empty());
  // Each cell leaves its paragraph behind and the table adds none, so two cells and the paragraph
  // after them make three.
  ASSERT_EQ(main.Paragraphs().size(), 3u);
  // A paragraph ends in a carriage return in the model's text. The cells' text keeps its order and
  // gets no extra separator for the row's end.
  EXPECT_EQ(main.Text(), u"one\rtwo\rafter\r");
}

TEST(DocxStructure, DamagedTableKeepsFinishedCells) {
  std::string xml =
      DocumentXml("<w:tbl><w:tr>" + Cell("kept") + Cell("second") + "</w:tr><w:tr>" + Cell("lost") + "</w:tr></w:tbl>");
  // The cut falls inside an open w:t, so the paragraph, cell, row and table around it are all left
  // unclosed. The word must occur in the XML: if find failed, resize would throw for the huge
  // length.
  xml.resize(xml.find("lost"));
  DocumentModel model;
  // The second argument of Build is the document part as raw text, in place of one made from a
  // body. The load still has to succeed, as the damage is reported by a warning and not by an
  // error.
  ASSERT_EQ(Load(model, Build({}, &xml)), "");
  const PieceTable& main = model.MainPieceTable();
  ASSERT_EQ(main.Tables.size(), 1u);
  // The first row was closed before the cut and stays with both cells. The second was still open,
  // so it is taken out whole, not kept as a row with half a cell.
  EXPECT_EQ(main.Tables[0]->Rows.size(), 1u);
  EXPECT_EQ(main.Tables[0]->Rows[0]->Cells.size(), 2u);
  EXPECT_FALSE(model.Warnings.empty());
  // Removing the open row must not leave a cell whose paragraph range runs backwards, since code
  // that walks from the start to the end index relies on that order.
  for (const auto& table : main.Tables)
    for (const auto& row : table->Rows)
      for (const auto& cell : row->Cells) EXPECT_GE(cell->EndParagraphIndex, cell->StartParagraphIndex);
}

TEST(DocxStructure, TablesInHeaderAndFootnoteLandInTheirStories) {
  // The section refers to its header by the relationship id "rH", so the id here and the one in
  // w:headerReference have to stay the same. The target is relative to the word folder.
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rH\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
      "Target=\"header1.xml\"/></Relationships>";
  const std::string table = "<w:tbl><w:tr>" + Cell("h1") + Cell("h2") + "</w:tr></w:tbl>";
  Package package{"<w:p><w:r><w:t>body</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>"
                  "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH\"/></w:sectPr>"};
  package.extra["word/_rels/document.xml.rels"] = rels;
  package.extra["word/header1.xml"] = std::string("<w:hdr ") + kW + ">" + table + P("") + "</w:hdr>";
  package.extra["word/footnotes.xml"] = std::string("<w:footnotes ") + kW + "><w:footnote w:id=\"1\">" +
                                        "<w:tbl><w:tr>" + Cell("n1") + "</w:tr></w:tbl>" + P("note") +
                                        "</w:footnote></w:footnotes>";
  DocumentModel model;
  ASSERT_EQ(Load(model, Build(package)), "");
  // The body has no table of its own, so a table found here would mean that one from the header or
  // the note had been added to the wrong story.
  EXPECT_TRUE(model.MainPieceTable().Tables.empty());
  // The file's "default" header is the model's odd one, the header for pages that no special kind
  // applies to.
  const HeaderFooter* header = model.Sections[0].Header(HeaderFooterType::Odd);
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(header->Content->Tables.size(), 1u);
  EXPECT_EQ(header->Content->Tables[0]->Rows[0]->Cells.size(), 2u);
  EXPECT_NE(header->Content->Paragraphs()[0].Cell, nullptr);
  ASSERT_EQ(model.FootNotes.size(), 1u);
  const PieceTable& note = *model.FootNotes[0].Content;
  ASSERT_EQ(note.Tables.size(), 1u);
  // A story numbers its paragraphs and tables by itself. The note's first paragraph must point to
  // a cell of the note's own table, not to a cell at the same position elsewhere.
  EXPECT_EQ(note.Paragraphs()[0].Cell, note.Tables[0]->Rows[0]->Cells[0].get());
}

// Fidelity ----------------------------------------------------------------------------------

std::vector<std::string> Lines(const std::string& text) {
  // A line break at the end of the text adds no empty last line, but empty lines in between are
  // kept. Output with CR LF breaks gives the same lines as output with LF.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Strips blanks and tabs at both ends and leaves other white space alone. For text made of nothing
// else, both searches find no position, and the empty string is returned before substr could be
// called with it.
std::string Trim(std::string text) {
  const size_t b = text.find_first_not_of(" \t");
  const size_t e = text.find_last_not_of(" \t");
  return b == std::string::npos ? "" : text.substr(b, e - b + 1);
}

std::string ParagraphText(const PieceTable& table, const Paragraph& paragraph) {
  std::u16string text;
  // The run at LastRunIndex is left out, and runs of other kinds, such as separators, are skipped,
  // so what remains is text that can be compared with a tool's plain output.
  for (int32_t r = paragraph.FirstRunIndex; r < paragraph.LastRunIndex; ++r)
    if (table.Runs()[size_t(r)].Kind == RunKind::Text) text += table.GetPlainText(table.Runs()[size_t(r)]);
  return Trim(ToUtf8(text));
}

// Our reading in the lines pandoc_structure.py prints.
std::string StructureLines(const DocumentModel& model) {
  // The list items come first and the tables after them, whatever their order in the document,
  // because the result is compared with the script's output as one string. List items inside cells
  // are left out.
  const PieceTable& main = model.MainPieceTable();
  std::string out;
  for (const Paragraph& p : main.Paragraphs())
    if (p.IsInList() && !p.Cell) {
      // The level is looked up through the list and not the abstract list, so a level replaced by
      // an override gives its own format.
      const bool bullet = model.GetListLevel(p.NumberingListIndex, p.ListLevelIndex).ListLevelProperties.Format ==
                          NumberingFormat::Bullet;
      out += "item " + std::to_string(p.ListLevelIndex) + (bullet ? " bullet " : " ordered ") + ParagraphText(main, p) + "\n";
    }
  for (size_t t = 0; t < main.Tables.size(); ++t) {
    const Table& table = *main.Tables[t];
    out += "table " + std::to_string(t) + "\n";
    for (size_t r = 0; r < table.Rows.size(); ++r) {
      std::string row = "row " + std::to_string(r);
      for (const auto& cell : table.Rows[r]->Cells) {
        // A cell that continues a vertical merge gets no entry, since the cell that starts the
        // merge already counts it in its number of rows.
        if (cell->Properties().VerticalMerging == MergingState::Continue) continue;
        // The entry is columns by rows, such as 2x3 for a cell over two columns and three rows. A
        // span that was never set is raised to 1, as the cell still takes one column.
        row += " " + std::to_string(std::max(1, cell->Properties().ColumnSpan)) + "x" +
               std::to_string(table.VerticallyMergedCells(*cell).size());
      }
      out += row + "\n";
    }
  }
  return out;
}

TEST(DocxStructureFidelity, LibreOfficeListsAndTableAgreeWithPandoc) {
  if (!HaveTool("pandoc")) GTEST_SKIP() << "pandoc is not installed";
  // The json module comes with Python itself, so this in effect asks whether the interpreter can
  // be run.
  if (!HavePython("json")) GTEST_SKIP() << kPython << " is not installed";
  for (const std::string& file : {kData + "lists-tables.docx"}) {
    SCOPED_TRACE(file);
    DocumentModel model;
    ASSERT_EQ(Load(model, ReadFileBytes(file)), "");
    // The comparison is of the whole text, so a missing item, an extra row or a changed order
    // fails as surely as a wrong level or span.
    EXPECT_EQ(StructureLines(model),
              CommandOutput("pandoc -t json " + file + " | " + kPython + " " + kSource + "/pandoc_structure.py"));
  }
}

TEST(DocxStructureFidelity, LibreOfficeListNumbersMatchItsTextExport) {
  const std::string file = kData + "lists-tables.docx";
  DocumentModel model;
  ASSERT_EQ(Load(model, ReadFileBytes(file)), "");
  // The levels' display formats as the model keeps them.
  const std::string dump = DumpDocument(model);
  // These two formats show that the first level prints its own number and the second level its own
  // alone, without the number of the level above. The dump is added to the message to show what
  // was stored instead.
  EXPECT_NE(dump.find("DisplayFormatString=\"%0:s.\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("DisplayFormatString=\"%1:s.\""), std::string::npos) << dump;
  ScratchDir dir("docx_structure_txt");
  // The text comes from the command line tool in a process of its own, so the list numbers checked
  // below have gone through the real conversion and not just through the model loaded above.
  ASSERT_EQ(RunShell(kTool + " doc convert " + file + " " + (dir / "out.txt")), 0);
  const auto written = ReadFileBytes(dir / "out.txt");
  const std::vector<std::string> ours = Lines(std::string(written.begin(), written.end()));
  const auto reference = ReadFileBytes(kData + "lists-tables.libreoffice.txt");
  // LibreOffice indents a list item by four blanks a level and prints its number text, a blank and the text.
  int checked = 0;
  for (std::string line : Lines(std::string(reference.begin(), reference.end()))) {
    // The byte order mark would stand before the blanks of a first line and make its indent look
    // like 0, so the line would be passed over. The loop variable is a copy, which allows the
    // erase.
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || indent == 0) continue;
    const std::string rest = line.substr(indent);
    const size_t blank = rest.find(' ');
    const std::string number = rest.substr(0, blank), text = Trim(rest.substr(blank + 1));
    // Four blanks are level 0 and eight are level 1: 8 / 4 - 1 = 1. Lines without an indent were
    // skipped above as ordinary paragraphs.
    const int level = int(indent / 4) - 1;
    SCOPED_TRACE(line);
    bool found = false;
    // The search does not stop at the first match, so if several paragraphs have the same text,
    // each must be at the expected level.
    for (const Paragraph& p : model.MainPieceTable().Paragraphs())
      if (ParagraphText(model.MainPieceTable(), p) == text) {
        found = true;
        EXPECT_EQ(p.ListLevelIndex, level);
      }
    EXPECT_TRUE(found);
    const auto ourLine = std::find_if(ours.begin(), ours.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    });
    // This has to be an ASSERT, as the next check reads through the iterator.
    ASSERT_NE(ourLine, ours.end());
    // A bullet of the Symbol font (U+F0B7 as stored) is written as U+2022, as LibreOffice prints it,
    // in UTF-8, the default encoding of plain text.
    EXPECT_EQ(Trim(*ourLine).rfind(number, 0), 0u) << *ourLine;
    ++checked;
  }
  // Without the count, a reference file with no indented lines would skip the whole loop and the
  // test would pass without having compared anything.
  EXPECT_EQ(checked, 7);
}

TEST(DocxStructureFidelity, PythonDocxStylesAndMergedCells) {
  if (!HavePython("docx")) GTEST_SKIP() << "python3-docx is not installed";
  ScratchDir dir("docx_structure_py");
  // The script writes the document that is read next, so its success is asserted first. The
  // directory object has to live as long as the file is in use.
  ASSERT_EQ(RunShell(kPython + " " + kSource + "/make_structure_fixtures.py " + dir.Path()), 0);
  const std::string file = dir / "styles.docx";
  DocumentModel model;
  ASSERT_EQ(Load(model, ReadFileBytes(file)), "");
  // Names are compared without regard to case. The cast matters because tolower is undefined for a
  // negative char, which bytes above 127 can be.
  auto fold = [](std::u16string_view name) {
    std::string out = ToUtf8(name);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  // An index outside the collection, such as the -1 of a style without a parent, becomes "-", so a
  // missing style compares as plain text like the names do.
  auto nameOf = [&](const auto& styles, int32_t index) {
    return index >= 0 && index < styles.Count() ? fold(styles[index].StyleName) : std::string("-");
  };
  // The digit is the style's type: 1 for paragraph, 2 for character and 3 for table styles.
  // Another digit would be counted below but not compared.
  const std::regex styleLine("style (\\d) '(.*)' base='(.*)' link='(.*)' next='(.*)'");
  const std::regex rowLine("row (\\d+) (.*)");
  std::string ourRows, theirRows;
  int styles = 0;
  for (const std::string& line : Lines(CommandOutput(kPython + " " + kSource + "/make_structure_fixtures.py list " + file))) {
    std::smatch m;
    if (std::regex_match(line, m, styleLine)) {
      SCOPED_TRACE(line);
      const std::string utf8 = m[2].str();
      // The bytes are widened one by one, which gives the right name as long as the style names
      // are ASCII.
      const std::u16string name(utf8.begin(), utf8.end());
      auto lower = [&](std::string s) {
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
      };
      const int type = std::stoi(m[1]);
      if (type == 1) {
        const int32_t i = model.ParagraphStyles.GetStyleIndexByName(name, true);
        // The index is used right below, so a style that was not found must end the test here.
        ASSERT_GE(i, 0);
        EXPECT_EQ(nameOf(model.ParagraphStyles, model.ParagraphStyles[i].Parent), lower(m[3]));
        // A link leads to the other family: paragraph styles are looked up among the character
        // styles here, and character styles among the paragraph styles further down.
        EXPECT_EQ(nameOf(model.CharacterStyles, model.ParagraphStyles[i].LinkedStyle), lower(m[4]));
        EXPECT_EQ(nameOf(model.ParagraphStyles, model.ParagraphStyles[i].NextParagraphStyle), lower(m[5]));
      } else if (type == 2) {
        const int32_t i = model.CharacterStyles.GetStyleIndexByName(name, true);
        ASSERT_GE(i, 0);
        EXPECT_EQ(nameOf(model.CharacterStyles, model.CharacterStyles[i].Parent), lower(m[3]));
        EXPECT_EQ(nameOf(model.ParagraphStyles, model.CharacterStyles[i].LinkedStyle), lower(m[4]));
      } else if (type == 3) {
        const int32_t i = model.TableStyles.GetStyleIndexByName(name, true);
        ASSERT_GE(i, 0);
        // For table styles just the parent is compared, not the link or the next style.
        EXPECT_EQ(nameOf(model.TableStyles, model.TableStyles[i].Parent), lower(m[3]));
      }
      ++styles;
    } else if (std::regex_match(line, m, rowLine)) {
      // Table and row lines are kept word for word in the order they arrive, so the lines built
      // from the model below must match the script's format to the blank.
      theirRows += line + "\n";
    } else if (line.rfind("table ", 0) == 0) {
      theirRows += line + "\n";
    }
  }
  // Guards against a script that prints nothing or a changed line format, in which case no style
  // would have been compared at all.
  EXPECT_GT(styles, 100);
  for (size_t t = 0; t < model.MainPieceTable().Tables.size(); ++t) {
    const Table& table = *model.MainPieceTable().Tables[t];
    // The last column position is the right edge of the grid, so this one number compares the
    // extent of the table.
    ourRows += "table " + std::to_string(t) + " grid=" + std::to_string(table.ColumnPositions().back()) + "\n";
    EXPECT_EQ(table.StyleIndex, model.TableStyles.GetStyleIndexByName(u"Custom Grid"));
    for (size_t r = 0; r < table.Rows.size(); ++r) {
      ourRows += "row " + std::to_string(r);
      for (const auto& cell : table.Rows[r]->Cells) {
        // The names are picked by the enum's numeric value, so their order has to follow
        // MergingState: reordering the enum would swap the words without a compile error.
        static const char* const states[] = {"-", "continue", "restart"};
        // Unlike StructureLines, this prints continued cells too and gives the span as stored,
        // without raising it to 1.
        ourRows += " " + std::to_string(cell->Properties().ColumnSpan) + ":" +
                   states[int(cell->Properties().VerticalMerging)];
      }
      ourRows += "\n";
    }
  }
  EXPECT_EQ(ourRows, theirRows);
  // Pandoc is a second opinion here. When it is missing, the comparison with python-docx above
  // still counts and the test is not skipped.
  if (HaveTool("pandoc")) {
    EXPECT_EQ(StructureLines(model),
              CommandOutput("pandoc -t json " + file + " | " + kPython + " " + kSource + "/pandoc_structure.py"));
  }
}

}  // namespace
