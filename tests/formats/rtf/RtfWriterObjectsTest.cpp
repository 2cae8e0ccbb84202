// The RTF writer's tables, style sheet, list tables, pictures and floating
// objects: the keywords written for models built here, and what our reader
// makes of them again.
#include "RtfTestSupport.h"

#include "formats/rtf/RtfPictureExporter.h"
#include "formats/rtf/RtfStyleExporter.h"
#include "formats/rtf/RtfTableReader.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace richedit;
using rtf_test::Load;
using rtf_test::Loaded;
using rtf_test::ToRtf;

namespace {

// Paragraphs "p0" ... "pN-1" and the final empty one.
void AddParagraphs(DocumentModel& model, int count) {
  PieceTable& main = model.MainPieceTable();
  for (int i = 0; i < count; ++i) {
    // The digit wraps after ten paragraphs: p10 would read "p0" again, so a search by text is
    // unambiguous only for up to ten. Inserting the break after each text is what leaves the empty
    // paragraph at the end.
    main.AppendText(u"p" + std::u16string(1, char16_t(u'0' + i % 10)), 0, 0);
    main.InsertParagraph(0, 0);
  }
}

// A table over paragraphs [first, first + rows * cells) of the main story, one paragraph a cell.
Table& AddTable(DocumentModel& model, int first, int rows, int cells, TableCell* parent = nullptr) {
  PieceTable& main = model.MainPieceTable();
  Table& table = main.CreateTable(parent);
  for (int r = 0; r < rows; ++r) {
    TableRow& row = table.AddRow();
    for (int c = 0; c < cells; ++c) {
      TableCell& cell = row.AddCell();
      // Paragraphs are handed out row by row. With first = 1 and two cells a row, row 1 cell 0
      // gets 1 + 1 * 2 + 0 = 3. The paragraphs must exist already, as nothing is inserted here.
      const int p = first + r * cells + c;
      main.InitializeTableCell(cell, p, p);
    }
  }
  return table;
}

// The properties are edited in a local copy, so the new width has no effect until SetProperties
// hands it back. The other properties of the cell are kept.
void SetCellWidth(TableCell& cell, int32_t twips) {
  TableCellProperties p = cell.Properties();
  p.SetPreferredWidth({WidthUnitType::ModelUnits, twips});
  cell.SetProperties(p);
}

// A document with one table of rows x cells, cells 1440 twips wide, changed by the case.
struct TableDocument {
  DocumentModel model;
  // Points at a table that belongs to the model above, so it is of use only as long as this object
  // lives.
  Table* table;
  TableDocument(int rows, int cells, const std::function<void(DocumentModel&, Table&)>& change = nullptr) {
    // The text goes in first because AddTable only assigns existing paragraph indices to cells.
    // The empty last paragraph stays outside the table.
    AddParagraphs(model, rows * cells);
    table = &AddTable(model, 0, rows, cells);
    for (auto& row : table->Rows)
      for (auto& cell : row->Cells) SetCellWidth(*cell, 1440);
    // Runs after the default widths are set, so a case can replace them, as the indented table
    // does with 2000 and 3000. A null function leaves the plain table.
    if (change) change(model, *table);
  }
};

// Lets a case set single properties: the callback gets a copy of the current ones, which is
// written back when it returns, so whatever it does not touch survives.
void ChangeTable(Table& table, const std::function<void(TableProperties&)>& change) {
  TableProperties p = table.Properties();
  change(p);
  table.SetProperties(p);
}

void ChangeCell(TableCell& cell, const std::function<void(TableCellProperties&)>& change) {
  TableCellProperties p = cell.Properties();
  change(p);
  cell.SetProperties(p);
}

// Matches plain text, not whole keywords: a search for "\row" also counts a "\rowd". Callers
// either allow for this or end the pattern with a character that rules the longer keywords out.
// The search moves on by one character, so overlapping matches count too.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool Balanced(const std::string& rtf, const std::string& dir) {
  const std::string path = dir + "/balanced.rtf";
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before the script opens it. The file is binary so that no line end is changed
  // on the way.
  std::ofstream(path, std::ios::binary) << rtf;
  // Exit code 0 of the script is the verdict. Each call overwrites the same file in the directory.
  return ktv_test::RunShell("/usr/bin/python3 " + std::string(KTV_TEST_DATA) + "/rtf/check_rtf.py " + path) == 0;
}

}  // namespace

TEST(RtfTableWriter, RowDefinitionsAndCellKeywords) {
  struct Case {
    const char* name;
    int rows, cells;
    // May be null, which leaves the table as TableDocument builds it.
    std::function<void(DocumentModel&, Table&)> change;
    // Each string must occur as one unbroken piece, so it fixes the order of the keywords inside
    // it. The strings may occur in any order among themselves.
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // "\clwWidth" is a cell's own width while "\cellx" is its right edge, added up along the row:
  // 1440, then 1440 + 1440 = 2880. With the first-row look the band count starts below the heading
  // row, so row 0 gets "\irowband-1" and row 1 gets "\irowband0"; without it row 0 is already band
  // 0.
  const std::vector<Case> cases = {
      {"two cells", 1, 2, nullptr,
       {R"(\trowd\irow0\irowband0\lastrow\trleft0)", R"(\cltxlrtb\clftsWidth3\clwWidth1440\cellx1440)",
        R"(\clwWidth1440\cellx2880\pard\plain)", R"(\cell\trowd)", R"(\cellx2880\row)",
        R"(\clbrdrt\brdrnone\clbrdrl\brdrnone\clbrdrb\brdrnone\clbrdrr\brdrnone\cltxlrtb)", R"(\intbl)"},
       {"\\trgaph", "\\itap"}},
      {"first-row look", 2, 1, [](DocumentModel&, Table& t) { ChangeTable(t, [](TableProperties& p) { p.SetTableLook(1); }); },
       {R"(\trowd\irow0\irowband-1)", R"(\trowd\irow1\irowband0\lastrow)", R"(\tbllkhdrrows)"}, {}},
      {"floating at zero and to the left", 1, 1,
       [](DocumentModel&, Table& t) {
         ChangeTable(t, [](TableProperties& p) {
           TableFloatingPosition f;
           f.TextWrapping = 1;
           // Zero still has to be written as a position, and it comes out as "\tposx1". The
           // negative vertical offset below takes a keyword of its own, "\tposnegy-200".
           f.TableHorizontalPosition = 0;
           f.TableVerticalPosition = -200;
           f.HorizontalAnchor = rtf_table_position::kHorizontalAnchorPage;
           f.VerticalAnchor = 7;  // outside its range: the default anchor
           p.SetFloatingPosition(f);
         });
       },
       {R"(\tphpg\tposx1\tposnegy-200\trleft)"}, {"\\tpvpg", "\\tpvpara"}},
      {"half space", 1, 1,
       [](DocumentModel&, Table& t) {
         ChangeTable(t, [](TableProperties& p) {
           // Two equal side margins give both forms: the half space "\trgaph115" for the row and
           // the exact paddings "\trpaddl115" and "\trpaddr115". The two empty margins write
           // nothing in that run of keywords.
           p.SetCellMargins({{}, {WidthUnitType::ModelUnits, 115}, {}, {WidthUnitType::ModelUnits, 115}});
         });
       },
       {R"(\lastrow\trgaph115)", R"(\trpaddfl3\trpaddl115\trpaddfr3\trpaddr115)"}, {}},
      {"margins of another type give no half space", 1, 1,
       [](DocumentModel&, Table& t) {
         ChangeTable(t, [](TableProperties& p) {
           // The same numbers as in the case before, but without a unit of length. The value 115
           // alone must not turn into a half space.
           p.SetCellMargins({{}, {WidthUnitType::Auto, 115}, {}, {WidthUnitType::Auto, 115}});
         });
       },
       {}, {"\\trgaph"}},
      {"cell margins exchanged", 1, 1,
       [](DocumentModel&, Table& t) {
         ChangeCell(*t.Rows[0]->Cells[0], [](TableCellProperties& p) {
           // At cell level the first margin, 100, is written as "\clpadl" and the second, 200, as
           // "\clpadt". At table level it is the second and fourth that become "\trpaddl" and
           // "\trpaddr". Different values are used here so that an exchange shows.
           p.SetCellMargins({{WidthUnitType::ModelUnits, 100}, {WidthUnitType::ModelUnits, 200}, {}, {}});
         });
       },
       {R"(\clpadfl3\clpadl100\clpadft3\clpadt200\cellx)"}, {}},
      {"exact row height", 1, 1,
       [](DocumentModel&, Table& t) {
         TableRowProperties p = t.Rows[0]->Properties();
         // The sign carries the height type: an exact height is written negative, "\trrh-300", and
         // a minimum height positive, as the next case shows with 400.
         p.SetHeight({HeightUnitType::Exact, 300});
         t.Rows[0]->SetProperties(p);
       },
       {R"(\trrh-300)"}, {}},
      {"minimum row height", 1, 1,
       [](DocumentModel&, Table& t) {
         TableRowProperties p = t.Rows[0]->Properties();
         p.SetHeight({HeightUnitType::Minimum, 400});
         t.Rows[0]->SetProperties(p);
       },
       {R"(\trrh400)"}, {}},
      {"table background in the cells", 1, 2,
       [](DocumentModel&, Table& t) { ChangeTable(t, [](TableProperties& p) { p.SetBackgroundColor(0xFFFF0000u); }); },
       {R"(\clvertalt\clcbpat1\clbrdrt)", R"(\red255\green0\blue0;)"}, {}},
      {"vertical alignment both", 1, 1,
       [](DocumentModel&, Table& t) {
         // Both has no keyword of its own here and falls back to "\clvertalt", which the
         // background and merged cases also show for cells with no alignment set.
         ChangeCell(*t.Rows[0]->Cells[0], [](TableCellProperties& p) { p.SetVerticalAlignment(VerticalAlignment::Both); });
       },
       {R"(\clvertalt\clbrdrt)"}, {}},
      {"merged cells", 2, 1,
       [](DocumentModel&, Table& t) {
         // Restart marks the top cell of the vertical merge and becomes "\clvmgf"; Continue in the
         // row below becomes "\clvmrg". Each row is written in full, so both cells keep a
         // definition.
         ChangeCell(*t.Rows[0]->Cells[0], [](TableCellProperties& p) { p.SetVerticalMerging(MergingState::Restart); });
         ChangeCell(*t.Rows[1]->Cells[0], [](TableCellProperties& p) { p.SetVerticalMerging(MergingState::Continue); });
       },
       {R"(\trautofit1\clvmgf\clvertalt)", R"(\trautofit1\clvmrg\clvertalt)"}, {}},
      {"indented table", 1, 2,
       [](DocumentModel&, Table& t) {
         // The indent moves the row's left edge and with it each "\cellx": 1440 + 2000 = 3440,
         // then 3440 + 3000 = 6440. The preferred widths stay free of it.
         ChangeTable(t, [](TableProperties& p) { p.SetTableIndent({WidthUnitType::ModelUnits, 1440}); });
         SetCellWidth(*t.Rows[0]->Cells[0], 2000);
         SetCellWidth(*t.Rows[0]->Cells[1], 3000);
       },
       {R"(\trleft1440)", R"(\tblindtype3\tblind1440)", R"(\cellx3440)", R"(\cellx6440)"}, {}},
  };
  for (const Case& c : cases) {
    TableDocument doc(c.rows, c.cells, c.change);
    const std::string rtf = ToRtf(doc.model);
    for (const std::string& part : c.present) EXPECT_NE(rtf.find(part), std::string::npos) << c.name << ": " << part << "\n" << rtf;
    for (const std::string& part : c.absent) EXPECT_EQ(rtf.find(part), std::string::npos) << c.name << ": " << part << "\n" << rtf;
    // One definition before the first cell and one before "\row", per row.
    EXPECT_EQ(Count(rtf, "\\trowd"), size_t(2 * c.rows)) << c.name;
    // Count finds "\row" inside a "\rowd" as well, so such matches are added to the expected
    // number. "\trowd" does not interfere, since its backslash stands before the "t".
    EXPECT_EQ(Count(rtf, "\\row"), size_t(c.rows) + Count(rtf, "\\rowd")) << c.name;
    const Loaded back = Load(rtf);
    // Stops before the model is looked into, as the table checks mean nothing after a failed load.
    // The size check that follows guards the index 0 in the same way.
    ASSERT_EQ(back.error, "") << c.name;
    ASSERT_EQ(back.Main().Tables.size(), 1u) << c.name << "\n" << rtf;
    EXPECT_EQ(back.Main().Tables[0]->Rows.size(), size_t(c.rows)) << c.name;
  }
}

// Cell paragraphs of a styled table name the style ("\yts") after their
// cell's conditional parts; the reader takes the table's style back.
TEST(RtfTableWriter, CellParagraphsNameTheTableStyleAndTheirConditionalParts) {
  TableDocument doc(1, 2, [](DocumentModel& m, Table& t) {
    TableStyle style;
    style.StyleName = u"Grid";
    style.Parent = 0;
    // The style is added to the model first because the table refers to it by the index that Add
    // returns.
    t.StyleIndex = m.TableStyles.Add(style);
    // Only the first cell gets the two flags. They are written as "\tscfirstcol" and
    // "\tscfirstrow", ahead of the style's keyword.
    ChangeCell(*t.Rows[0]->Cells[0], [](TableCellProperties& p) { p.SetCellConditionalFormatting((1 << 11) | (1 << 9)); });
  });
  const std::string rtf = ToRtf(doc.model);
  const size_t number = rtf.find("{\\*\\ts");
  ASSERT_NE(number, std::string::npos) << rtf;
  const std::string ts = rtf.substr(number + 5, rtf.find_first_not_of("0123456789", number + 5) - number - 5);
  EXPECT_NE(rtf.find("\\tscfirstcol\\tscfirstrow\\yts" + ts), std::string::npos) << rtf;
  EXPECT_EQ(Count(rtf, "\\yts" + ts), 2u) << rtf;
  const Loaded back = Load(rtf);
  ASSERT_EQ(back.error, "");
  ASSERT_EQ(back.Main().Tables.size(), 1u);
  const Table& table = *back.Main().Tables[0];
  // A table without a style would have a negative index, so this has to hold before the index is
  // used below. The style is then compared by name, which does not depend on how the reader orders
  // its styles.
  ASSERT_GE(table.StyleIndex, 0);
  EXPECT_EQ(back.model->TableStyles[table.StyleIndex].StyleName, u"Grid");
}

TEST(RtfTableWriter, FloatingTableReadsBackWhereItWas) {
  namespace pos = rtf_table_position;
  TableFloatingPosition f;
  f.TextWrapping = pos::kWrapAround;
  f.HorizontalAnchor = pos::kHorizontalAnchorMargin;
  f.VerticalAnchor = pos::kVerticalAnchorPage;
  f.HorizontalAlign = pos::HRight;
  f.TableHorizontalPosition = -300;
  f.TableVerticalPosition = 2000;
  f.LeftFromText = 144;
  TableDocument doc(2, 2, [&](DocumentModel&, Table& t) { ChangeTable(t, [&](TableProperties& p) { p.SetFloatingPosition(f); }); });
  const std::string rtf = ToRtf(doc.model);
  // The horizontal group comes first and the vertical one after it, each starting with its anchor.
  // The offset -300 and the right alignment are both written, so neither is lost when both are
  // set.
  EXPECT_NE(rtf.find(R"(\tphmrg\tposnegx-300\tposxr\tpvpg\tposy2000\tdfrmtxtLeft144\trleft)"), std::string::npos) << rtf;
  const Loaded back = Load(rtf);
  ASSERT_EQ(back.error, "");
  ASSERT_EQ(back.Main().Tables.size(), 1u);
  // Compares the whole structure, so fields left at their defaults above must come back unchanged
  // too.
  EXPECT_EQ(back.Main().Tables[0]->Properties().FloatingPosition, f);
}

TEST(RtfTableWriter, IndentedTableKeepsItsWidthsAndNestedTablesTheirPlace) {
  // Cells of 2000 and 3000 twips in a table indented by 1440.
  TableDocument doc(1, 2, [](DocumentModel&, Table& t) {
    ChangeTable(t, [](TableProperties& p) { p.SetTableIndent({WidthUnitType::ModelUnits, 1440}); });
    SetCellWidth(*t.Rows[0]->Cells[0], 2000);
    SetCellWidth(*t.Rows[0]->Cells[1], 3000);
  });
  std::string rtf = ToRtf(doc.model);
  // Without the preferred widths, a reader has only the "\cellx" positions.
  for (const char* width : {"\\clftsWidth3\\clwWidth2000", "\\clftsWidth3\\clwWidth3000"})
    for (size_t at; (at = rtf.find(width)) != std::string::npos;) rtf.erase(at, std::string(width).size());
  const Loaded back = Load(rtf);
  ASSERT_EQ(back.error, "");
  ASSERT_EQ(back.Main().Tables.size(), 1u);
  const Table& table = *back.Main().Tables[0];
  EXPECT_EQ(table.Properties().TableIndent.Value, 1440);
  // Worked out from edges alone: 3440 less the indent of 1440 gives 2000, and the next cell has
  // 6440 - 3440 = 3000. A reader that measured the first cell from zero would get 3440.
  EXPECT_EQ(table.Rows[0]->Cells[0]->Properties().PreferredWidth.Value, 2000) << rtf;
  EXPECT_EQ(table.Rows[0]->Cells[1]->Properties().PreferredWidth.Value, 3000) << rtf;

  // A table of two rows nested in the second cell of a one-row table.
  DocumentModel nested;
  // Gives p0 to p6. The outer table ends with p5, so p6 and the empty last paragraph follow it as
  // ordinary text.
  AddParagraphs(nested, 2 + 4 + 1);
  // p0: outer cell 0; p1..p4 the nested 2x2 table; p5 the rest of outer cell 1.
  PieceTable& main = nested.MainPieceTable();
  Table& outer = main.CreateTable(nullptr);
  TableRow& row = outer.AddRow();
  main.InitializeTableCell(row.AddCell(), 0, 0);
  TableCell& host = row.AddCell();
  // The host cell's range covers the nested table's paragraphs 1..4 as well as p5. It goes one
  // paragraph past the nested table, which gives the cell a paragraph of its own to end with.
  main.InitializeTableCell(host, 1, 5);
  AddTable(nested, 1, 2, 2, &host);
  rtf = ToRtf(nested);
  // Nested rows and cells end with keywords of their own, so the counts see the inner 2 x 2 table
  // alone: two rows, four cells, and one property group for each row.
  EXPECT_EQ(Count(rtf, "\\nestrow"), 2u) << rtf;
  EXPECT_EQ(Count(rtf, "\\nestcell"), 4u) << rtf;
  EXPECT_EQ(Count(rtf, "{\\*\\nesttableprops\\trowd"), 2u) << rtf;
  EXPECT_NE(rtf.find(R"(\itap2)"), std::string::npos) << rtf;
  // After the nested rows, the outer row's definition again, then the cell's own paragraph.
  const size_t lastNested = rtf.rfind("\\nestrow");
  const size_t again = rtf.find("\\trowd", lastNested);
  // If the definition were not repeated, the search would give npos, the largest size_t, and this
  // comparison would fail.
  EXPECT_LT(again, rtf.find("p5", lastNested)) << rtf;
  const Loaded read = Load(rtf);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.Main().Tables.size(), 2u) << rtf;
  EXPECT_EQ(rtf_test::StoryText(read.Main()), rtf_test::StoryText(nested.MainPieceTable()));
  size_t nestedTables = 0;
  // Adds 1 for each table that sits inside another table's cell; the outer one is at level 0.
  // Counting avoids relying on the order in which the reader lists the two tables.
  for (const auto& t : read.Main().Tables) nestedTables += t->NestedLevel() == 1;
  EXPECT_EQ(nestedTables, 1u);
}

namespace {

// One paragraph "text", changed by the case before it is written.
struct Document {
  DocumentModel model;
  explicit Document(const std::function<void(DocumentModel&)>& change = nullptr) {
    // The text is in place before the change runs, so a case can refer to paragraph 0 at once.
    model.MainPieceTable().AppendText(u"text", 0, 0);
    if (change) change(model);
  }
};

// Returns the index in the model's list, where style 0 is there from the start. The first style
// added is therefore 1, which cases rely on when they name a parent by number. The parent -1 means
// none.
int32_t AddParagraphStyle(DocumentModel& model, const std::u16string& name, int32_t parent = -1) {
  ParagraphStyle style;
  style.StyleName = name;
  style.Parent = parent;
  return model.ParagraphStyles.Add(style);
}

// A list the first paragraph uses, its first level in the given format.
int32_t AddUsedList(DocumentModel& model, const std::u16string& display, NumberingFormat format) {
  const int32_t list = model.InsertDefaultSimpleNumberingList();
  // Goes from the list to its abstract list, which holds the level's format. The reference leads
  // into the model, so the setters below take effect directly and need no writing back.
  ListLevelProperties& level =
      model.AbstractNumberingLists[size_t(model.NumberingLists[size_t(list)].AbstractNumberingListIndex)]
          .Levels[0]
          .ListLevelProperties;
  level.SetDisplayFormatString(display);
  level.SetFormat(format);
  model.MainPieceTable().AddNumberingListToParagraph(0, list, 0);
  return list;
}

struct Case {
  const char* name;
  std::function<void(DocumentModel&)> change;
  std::vector<std::string> present;
  std::vector<std::string> absent = {};
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A fresh document for every case keeps styles, lists and ids of one case from shifting the
    // numbers expected in the next.
    Document doc(c.change);
    const std::string rtf = ToRtf(doc.model);
    for (const std::string& part : c.present) EXPECT_NE(rtf.find(part), std::string::npos) << c.name << ": " << part << "\n" << rtf;
    for (const std::string& part : c.absent) EXPECT_EQ(rtf.find(part), std::string::npos) << c.name << ": " << part << "\n" << rtf;
    // Checks only that our reader accepts the output. Tests that need the values to survive load
    // the text again themselves.
    EXPECT_EQ(Load(rtf).error, "") << c.name;
  }
}

}  // namespace

TEST(RtfStyleWriter, EntriesNumbersAndNames) {
  Check({
      {"first style is the implicit style 0", [](DocumentModel& m) { AddParagraphStyle(m, u"Heading 1", 0); },
       {R"({\stylesheet {\sqformat\ql)", R"(Normal;}{\s1\sbasedon0\ql)", "Heading 1;}"}, {"\\s0"}},
      {"a child before its parent",
       [](DocumentModel& m) {
         // Parent 2 does not exist yet; it is the style added on the next line. The writer puts a
         // parent before its child, so the numbers in the file trade places with the model's:
         // Parent becomes "\s1" and Child "\s2" based on 1.
         AddParagraphStyle(m, u"Child", 2);
         AddParagraphStyle(m, u"Parent", 0);
       },
       {R"({\s1\sbasedon0\ql\nowidctlpar Parent;}{\s2\sbasedon1\ql\nowidctlpar Child;})"}},
      {"deleted and repeated names",
       [](DocumentModel& m) {
         // Neither the deleted style nor the second "Twice" gets an entry, and neither leaves a
         // gap: the remaining "Twice" is "\s1" and the next entry is already "\cs2".
         m.ParagraphStyles[AddParagraphStyle(m, u"Gone", 0)].Deleted = true;
         AddParagraphStyle(m, u"Twice", 0);
         AddParagraphStyle(m, u"Twice", 0);
       },
       {R"({\s1\sbasedon0\ql\nowidctlpar Twice;}{\*\cs2 )"}, {"Gone", "\\s2\\sbasedon0"}},
      {"character style linked to a paragraph style",
       [](DocumentModel& m) {
         const int32_t p = AddParagraphStyle(m, u"Quote", 0);
         CharacterStyle c;
         c.StyleName = u"Quote Char";
         // The link is written on the character style alone, as "\slink1". One run of numbers
         // covers all kinds of style: 0 and 1 for paragraphs, 2 for the first character style, so
         // the new one is 3.
         m.LinkStyles(p, m.CharacterStyles.Add(c));
       },
       {R"({\*\cs3\slink1 Quote Char;})"}, {"\\s1\\sbasedon0\\slink"}},
      {"keeping, auto spacing and widow control",
       [](DocumentModel& m) {
         ParagraphProperties p;
         p.SetKeepWithNext(true);
         p.SetKeepLinesTogether(true);
         p.SetBeforeAutoSpacing(true);
         p.SetAfterAutoSpacing(true);
         p.SetWidowOrphanControl(true);
         // Properties live in a shared cache and the style holds only an index into it, so they
         // are interned when complete. Changing p afterwards would not be a way to alter the
         // style.
         m.ParagraphStyles[AddParagraphStyle(m, u"Kept", 0)].ParagraphPropertiesIndex = m.ParagraphPropertiesCache.Intern(p);
       },
       {R"(\sbauto1\saauto1\keepn1\keep1 Kept;})"}},
      {"names are escaped", [](DocumentModel& m) { AddParagraphStyle(m, u"A}{\\b x", 0); }, {R"(A\'7d\'7b\'5cb x;})"}},
      {"table style with a banded part",
       [](DocumentModel& m) {
         TableStyle style;
         style.StyleName = u"Grid";
         // Index 0 among the table styles, but written as "\sbasedon2": numbers 0 and 1 go to the
         // paragraph and character styles, 2 to the base table style and 3 to this one.
         style.Parent = 0;
         // The colour belongs to the odd-row part alone, so it is attached to that part and not to
         // the style. It appears as "\tscellcbpat1" next to "\tscbandhorzodd", inside the style's
         // single entry.
         TableCellProperties cell;
         cell.SetBackgroundColor(0xFF00FF00u);
         style.GetStyleSafe(ConditionalTableStyleFormattingType::OddRowBanding).CellPropertiesIndex =
             m.TableCellPropertiesCache.Intern(cell);
         m.TableStyles.Add(style);
       },
       {R"({\*\ts3\tsrowd\sbasedon2)", R"(\tscbandsh1)", R"(\tscellcbpat1\tscbandhorzodd Grid;})"}},
  });
  // The names and the kept properties come back.
  Document doc([](DocumentModel& m) {
    ParagraphProperties p;
    p.SetKeepWithNext(true);
    p.SetAfterAutoSpacing(true);
    // Left unescaped, the "}" in this name would close the style's group early and "\b" would be
    // read as a keyword. Getting the name back whole shows that writer and reader agree on the
    // escapes.
    m.ParagraphStyles[AddParagraphStyle(m, u"A}{\\b x", 0)].ParagraphPropertiesIndex = m.ParagraphPropertiesCache.Intern(p);
  });
  const Loaded back = Load(ToRtf(doc.model));
  ASSERT_EQ(back.error, "");
  const int32_t index = back.model->ParagraphStyles.GetStyleIndexByName(u"A}{\\b x");
  ASSERT_GE(index, 0);
  const ParagraphProperties merged = back.model->ParagraphStyleParagraphProperties(index);
  EXPECT_TRUE(merged.KeepWithNext);
  EXPECT_TRUE(merged.AfterAutoSpacing);
}

TEST(RtfListWriter, LevelTextsAndOverrides) {
  using F = NumberingFormat;
  // "\leveltext" begins with its length, and "\'00" or "\'01" stands for the number of that level;
  // "\levelnumbers" lists where those stand, counted from 1. So "%0:s.%1:s." has four characters
  // with numbers at 1 and 3. "%%" is one literal percent sign, "\'25", which moves the number to
  // 2. The bullet U+2022 is 8226 in decimal with "\'95" as its fallback, and has no positions to
  // list. Hex shares code 0 with decimal.
  Check({
      {"decimal", [](DocumentModel& m) { AddUsedList(m, u"%0:s.", F::Decimal); },
       {R"({\listlevel\levelnfc0\levelnfcn0\leveljc0\leveljcn0\levelfollow0\levelstartat1{\leveltext \'02\'00.;}{\levelnumbers\'01;}\levellegal0\levelnorestart0)"}},
      {"two levels", [](DocumentModel& m) { AddUsedList(m, u"%0:s.%1:s.", F::Decimal); },
       {R"({\leveltext \'04\'00.\'01.;}{\levelnumbers\'01\'03;})"}},
      {"a literal percent sign", [](DocumentModel& m) { AddUsedList(m, u"%%%0:s", F::Decimal); },
       {R"({\leveltext \'02\'25\'00;}{\levelnumbers\'02;})"}},
      {"a brace", [](DocumentModel& m) { AddUsedList(m, u"{%0:s}", F::Decimal); },
       {R"({\leveltext \'03\'7b\'00\'7d;}{\levelnumbers\'02;})"}},
      {"a bullet beyond ASCII", [](DocumentModel& m) { AddUsedList(m, u"\u2022", F::Bullet); },
       {R"(\levelnfc23)", R"({\leveltext \'01\u8226\'95;}{\levelnumbers;})"}},
      {"none", [](DocumentModel& m) { AddUsedList(m, u"", F::None); }, {R"(\levelnfc255)"}},
      {"hex has no code of its own", [](DocumentModel& m) { AddUsedList(m, u"%0:s", F::Hex); }, {R"(\levelnfc0\levelnfcn0)"}},
      {"ids",
       [](DocumentModel& m) {
         const int32_t list = AddUsedList(m, u"%0:s.", F::Decimal);
         // The two ids serve different links: the abstract list's 7 ties "\list" to its override
         // as "\listid7", and the list's own 3 is what paragraphs name as "\ls3".
         m.AbstractNumberingLists[size_t(m.NumberingLists[size_t(list)].AbstractNumberingListIndex)].Id = 7;
         m.NumberingLists[size_t(list)].Id = 3;
       },
       {R"({\listoverride\listid7\listoverridecount0\ls3})", R"(\listid7})", R"(\ls3)"}},
      {"two lists of one abstract list, one restarting",
       [](DocumentModel& m) {
         const int32_t list = AddUsedList(m, u"%0:s.", F::Decimal);
         // The copy keeps the abstract list's index, which is what makes the two lists share it.
         // It needs another id, or "\ls" could not tell them apart.
         NumberingList second = m.NumberingLists[size_t(list)];
         second.Id = 99;
         // The flag and the value go together: the flag brings in the "\lfolevel" group and
         // NewStart fills it as "\levelstartat5".
         second.Levels[0].OverrideStart = true;
         second.Levels[0].NewStart = 5;
         m.NumberingLists.push_back(second);
         m.MainPieceTable().InsertParagraph(0, 0);
         m.MainPieceTable().AddNumberingListToParagraph(1, int32_t(m.NumberingLists.size()) - 1, 0);
       },
       {R"(\listoverridecount1\ls99{\lfolevel\listoverridestartat\levelstartat5}})"}},
      {"hidden abstract list",
       [](DocumentModel& m) {
         const int32_t list = AddUsedList(m, u"%0:s.", F::Decimal);
         // With the id -2 the abstract list is kept out of the file, and as it is the only one,
         // the whole list table goes too. The override that names it is still written.
         m.AbstractNumberingLists[size_t(m.NumberingLists[size_t(list)].AbstractNumberingListIndex)].Id = -2;
       },
       {R"({\*\listoverridetable {\listoverride\listid-2)"}, {"{\\*\\listtable"}},
      {"list style names are escaped",
       [](DocumentModel& m) {
         const int32_t list = AddUsedList(m, u"%0:s.", F::Decimal);
         NumberingListStyle style;
         style.StyleName = u"L}\\x";
         style.NumberingListIndex = list;
         // The name reaches the file through the abstract list's link to the style, so without
         // this index there would be no "\liststylename" to check.
         m.AbstractNumberingLists[size_t(m.NumberingLists[size_t(list)].AbstractNumberingListIndex)].StyleLinkIndex =
             m.NumberingListStyles.Add(style);
       },
       {R"({\*\liststylename L\'7d\'5cx})"}},
  });
  // Two lists sharing an abstract list: one "\list", two "\listoverride".
  Document doc([](DocumentModel& m) {
    const int32_t list = AddUsedList(m, u"%0:s.", F::Decimal);
    NumberingList second = m.NumberingLists[size_t(list)];
    second.Id = 42;
    m.NumberingLists.push_back(second);
    m.MainPieceTable().InsertParagraph(0, 0);
    // The list made by AddUsedList is number 0 in this new document, so the copy pushed behind it
    // is number 1.
    m.MainPieceTable().AddNumberingListToParagraph(1, 1, 0);
  });
  const std::string rtf = ToRtf(doc.model);
  // The closing backslash in the pattern keeps "\listlevel", "\listtable" and "\listoverride" out
  // of the count; the next line excludes "\listoverridetable" in the same way.
  EXPECT_EQ(Count(rtf, "{\\list\\"), 1u) << rtf;
  EXPECT_EQ(Count(rtf, "{\\listoverride\\"), 2u) << rtf;
  const Loaded back = Load(rtf);
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(back.model->NumberingLists.size(), 2u);
  EXPECT_EQ(back.model->AbstractNumberingLists.size(), 1u);
}

namespace {

// A 2 x 1 BMP of 24 bits: a red and a blue pixel.
std::vector<uint8_t> TinyBmp() {
  std::vector<uint8_t> b = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,
                            1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), {0, 0, 255, 255, 0, 0, 0, 0});
  return b;
}

// The bytes are not checked against the format, so a case can pass off a few arbitrary bytes as a
// picture as long as the writer only copies them out.
int32_t AddImage(DocumentModel& model, OfficeImageFormat format, std::vector<uint8_t> bytes, Size32 pixels,
                 std::u16string uri = {}) {
  OfficeImage image;
  image.RawFormat = format;
  image.Bytes = std::move(bytes);
  image.SizeInPixels = pixels;
  image.Uri = std::move(uri);
  // Metafiles are measured in hundredths of a millimetre, not pixels. 2540 x 1270 is 1 x 0.5 inch
  // and shows up unchanged as "\picw2540\pich1270".
  if (format == OfficeImageFormat::Wmf || format == OfficeImageFormat::Emf)
    image.MetafileSizeInHundredthsOfMillimeter = {2540, 1270};
  return model.Images.AddImage(std::move(image));
}

void AddInlinePicture(DocumentModel& model, int32_t image, float scale = 100.0f, Size32 original = {1440, 720}) {
  InlinePicture picture;
  picture.ImageIndex = image;
  picture.ScaleX = picture.ScaleY = scale;
  picture.OriginalSize = original;
  model.InlinePictures.push_back(picture);
  // The run holds an index into the picture list, so the picture has to be pushed first; it is
  // then the last entry.
  model.MainPieceTable().InsertObjectRun(RunKind::InlinePicture, int32_t(model.InlinePictures.size()) - 1, 0, 0);
}

FloatingObject& AddFloatingObject(DocumentModel& model, const std::function<void(FloatingObject&)>& change) {
  FloatingObject object;
  object.Properties.SetOffset({1440, 720});
  object.Properties.SetActualSize({2880, 1440});
  object.Properties.SetTextWrapType(FloatingObjectTextWrapType::Square);
  object.IsTextBox = true;
  object.TextBoxContent = model.CreatePieceTable(PieceTableKind::TextBox);
  object.TextBoxContent->AppendText(u"inside", 0, 0);
  // The case sees a complete square-wrapped text box and may alter anything, even turn it into a
  // picture, before the object is stored and anchored.
  if (change) change(object);
  model.FloatingObjects.push_back(std::move(object));
  model.MainPieceTable().InsertObjectRun(RunKind::FloatingObjectAnchor, int32_t(model.FloatingObjects.size()) - 1, 0, 0);
  return model.FloatingObjects.back();
}

}  // namespace

TEST(RtfPictureWriter, BlipsSizesAndWrappers) {
  using O = OfficeImageFormat;
  // Appears in the output as "01020304". For formats written as they are this need not be a real
  // picture; BMP is converted to PNG and so uses TinyBmp. TIFF would need converting too, which
  // fails on these bytes, and the picture is dropped.
  const std::vector<uint8_t> bytes = {1, 2, 3, 4};
  // Raster sizes come from the pixels at 96 per inch: 192 pixels are 2880 twips. A goal above
  // 32767 is halved and the scale doubled until it fits: 40000 * 96 / 1440 is 2666 pixels or 39990
  // twips, written as 19995 at 200 percent; 4800 pixels are 72000, halved twice to 18000 at 400.
  // Height is halved along with width. A scale of 0.4 is raised to 1 rather than rounded to 0.
  Check({
      {"png at its own size",
       [&](DocumentModel& m) { AddInlinePicture(m, AddImage(m, O::Png, bytes, {192, 96})); },
       {R"({\*\shppict{\pict\pngblip\picw5080\pich2540\picwgoal2880\pichgoal1440\picscalex100\picscaley100 01020304}})"}},
      {"goal width above 16 bits",
       [&](DocumentModel& m) { AddInlinePicture(m, AddImage(m, O::Jpeg, bytes, {40000 * 96 / 1440, 96})); },
       {R"(\pict\jpegblip\picw35269\pich1270\picwgoal19995\pichgoal720\picscalex200\picscaley200)"}},
      {"halved twice", [&](DocumentModel& m) { AddInlinePicture(m, AddImage(m, O::Png, bytes, {4800, 96})); },
       {R"(\picwgoal18000\pichgoal360\picscalex400\picscaley400)"}},
      {"a tiny scale", [&](DocumentModel& m) { AddInlinePicture(m, AddImage(m, O::Png, bytes, {10, 10}), 0.4f); },
       {R"(\picscalex1\picscaley1 )"}},
      {"bmp as png", [](DocumentModel& m) { AddInlinePicture(m, AddImage(m, O::Bmp, TinyBmp(), {2, 1})); },
       {R"({\*\shppict{\pict\pngblip\picw53\pich26\picwgoal30\pichgoal15)", R"( 89504e47)"}},
      {"wmf bare even with the copy option",
       [&](DocumentModel& m) { AddInlinePicture(m, AddImage(m, O::Wmf, bytes, {})); },
       {R"({\pict\wmetafile8\picw2540\pich1270\picwgoal1440\pichgoal720\picscalex100\picscaley100 01020304})"},
       {"shppict", "nonshppict"}},
      {"emf", [&](DocumentModel& m) { AddInlinePicture(m, AddImage(m, O::Emf, bytes, {})); },
       {R"({\*\shppict{\pict\emfblip\picw2540\pich1270)"}},
      {"address", [&](DocumentModel& m) { AddInlinePicture(m, AddImage(m, O::Png, bytes, {10, 10}, u"http://x/{a}.png")); },
       {R"(\picscaley100{\*\dximageuri http://x/\{a\}.png}0102)"}},
      {"a picture that cannot be converted is left out with its wrapper",
       [&](DocumentModel& m) { AddInlinePicture(m, AddImage(m, O::Tiff, bytes, {10, 10})); }, {"text"},
       {"shppict", "\\pict"}},
  });
  // The copy option asks for metafile bytes, which a raster cannot give.
  Document doc([&](DocumentModel& m) { AddInlinePicture(m, AddImage(m, O::Png, bytes, {10, 10})); });
  auto options = std::make_shared<TdxRtfDocumentExporterOptions>();
  options->Compatibility.DuplicateObjectAsMetafile = true;
  EXPECT_EQ(ToRtf(doc.model, options).find("nonshppict"), std::string::npos);
  // The BMP comes back as a PNG of the same pixels.
  Document bmp([](DocumentModel& m) { AddInlinePicture(m, AddImage(m, O::Bmp, TinyBmp(), {2, 1})); });
  const Loaded back = Load(ToRtf(bmp.model));
  ASSERT_EQ(back.error, "");
  ASSERT_EQ(back.model->Images.Count(), 1);
  EXPECT_EQ(back.model->Images[0].RawFormat, O::Png);
  EXPECT_EQ(back.model->Images[0].SizeInPixels, (Size32{2, 1}));
}

TEST(RtfShapeWriter, GeometryWrappingPropertiesAndContent) {
  using W = FloatingObjectTextWrapType;
  // The rectangle is written as edges, not as a size: right is 1440 + 2880 = 4320 and bottom 720 +
  // 1440 = 2160. The relative width 50000 is divided by 100 for "pctHoriz". A name of blanks only
  // is left out, while blanks around a real name are kept.
  Check({
      {"square-wrapped picture",
       [](DocumentModel& m) {
         const int32_t image = AddImage(m, OfficeImageFormat::Png, {1, 2}, {10, 10});
         AddFloatingObject(m, [&](FloatingObject& o) {
           // Turning the default text box into a picture takes all three steps. With its content
           // gone no "\shptxt" is written, and the picture goes into the "pib" property without
           // the "\shppict" wrapper.
           o.IsTextBox = false;
           o.TextBoxContent.reset();
           o.ImageIndex = image;
         });
       },
       {R"({\shp{\*\shpinst\shpleft1440\shptop720\shpright4320\shpbottom2160\shpwr2)", R"({\sp{\sn fFilled}{\sv 0}})",
        R"({\sp{\sn fBehindDocument}{\sv 0}})", R"({\sp{\sn pib}{\sv{\pict\pngblip)"},
       {"shppict", "shptxt"}},
      {"behind the text",
       [](DocumentModel& m) {
         AddFloatingObject(m, [](FloatingObject& o) {
           o.Properties.SetTextWrapType(W::None);
           // Being behind the text is written twice, as "\shpfblwtxt1" and as the
           // "fBehindDocument" property, and the two must agree.
           o.Properties.SetIsBehindDoc(true);
         });
       },
       {R"(\shpwr3\shpfblwtxt1)", R"({\sp{\sn fBehindDocument}{\sv 1}})"}},
      {"character anchor and fill",
       [](DocumentModel& m) {
         AddFloatingObject(m, [](FloatingObject& o) {
           // The old keywords cannot express this anchor, so they give the margin together with
           // "\shpbxignore", and the property "posrelh" carries the real value, 3.
           o.Properties.SetHorizontalPositionType(ShapeHorizontalPositionType::Character);
           // The file keeps blue in the high byte: opaque blue 0xFF0000FF loses its alpha and
           // becomes 0xFF0000, which is 16711680.
           o.Shape.SetFillColor(0xFF0000FFu);
         });
       },
       {R"(\shpbxmargin\shpbxignore)", R"({\sp{\sn posrelh}{\sv 3}})", R"({\sp{\sn fFilled}{\sv 1}}{\sp{\sn fillColor}{\sv 16711680}})"}},
      {"relative width",
       [](DocumentModel& m) { AddFloatingObject(m, [](FloatingObject& o) { o.Properties.SetRelativeWidth(50000); }); },
       {R"({\sp{\sn sizerelh}{\sv 0}}{\sp{\sn pctHoriz}{\sv 500}})"}},
      {"blank name", [](DocumentModel& m) { AddFloatingObject(m, [](FloatingObject& o) { o.Name = u"  "; }); }, {}, {"wzName"}},
      {"name kept untrimmed", [](DocumentModel& m) { AddFloatingObject(m, [](FloatingObject& o) { o.Name = u" Pic "; }); },
       {R"({\sp{\sn wzName}{\sv  Pic }})"}},
      {"name escaped", [](DocumentModel& m) { AddFloatingObject(m, [](FloatingObject& o) { o.Name = u"p}\\par"; }); },
       {R"({\sv p\'7d\'5cpar})"}},
      {"text that does not wrap",
       [](DocumentModel& m) { AddFloatingObject(m, [](FloatingObject& o) { o.TextBox.SetWrapText(false); }); },
       {R"({\sp{\sn WrapText}{\sv 2}}{\shptxt\pard\plain)", R"(inside}\par})"}},
  });
  // A quarter turn: the rectangle turns about the object's centre, and reads back where it was.
  Document doc([](DocumentModel& m) {
    AddFloatingObject(m, [](FloatingObject& o) {
      o.Shape.SetRotation(UnitConverter::DegreeToModelUnits(90));
      o.Name = u"p}\\par";
    });
  });
  const std::string rtf = ToRtf(doc.model);
  // The centre is (1440 + 1440, 720 + 720) = (2880, 1440). Turned, the box is 1440 wide and 2880
  // high around it, so it spans 2160..3600 across and 0..2880 down. The reader has to undo this to
  // arrive at the offset and size checked below.
  EXPECT_NE(rtf.find(R"(\shpleft2160\shptop0\shpright3600\shpbottom2880)"), std::string::npos) << rtf;
  const Loaded back = Load(rtf);
  ASSERT_EQ(back.error, "");
  ASSERT_EQ(back.model->FloatingObjects.size(), 1u);
  const FloatingObject& o = back.model->FloatingObjects[0];
  EXPECT_EQ(o.Properties.Offset, (Point32{1440, 720}));
  EXPECT_EQ(o.Properties.ActualSize, (Size32{2880, 1440}));
  EXPECT_EQ(o.Name, u"p}\\par");
  EXPECT_EQ(rtf_test::StoryText(*o.TextBoxContent), "inside");
  // On a machine without this interpreter the brace check is left out and the rest of the test
  // still counts.
  if (std::filesystem::exists("/usr/bin/python3")) {
    ktv_test::ScratchDir dir("rtf_shape_writer");
    EXPECT_TRUE(Balanced(rtf, dir / "")) << rtf;
    // Tries the second place where a name with braces is written, the style sheet; the shape above
    // covered the property value.
    Document style([](DocumentModel& m) { AddParagraphStyle(m, u"A}{\\b x", 0); });
    EXPECT_TRUE(Balanced(ToRtf(style.model), dir / ""));
  }
}
