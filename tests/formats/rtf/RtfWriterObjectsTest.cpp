// The RTF writer's tables, style sheet, list tables, pictures and floating
// objects: the keywords written for models built here, and what our reader
// makes of them again.
#include "RtfTestSupport.h"

#include "formats/rtf/RtfPictureExporter.h"
#include "formats/rtf/RtfStyleExporter.h"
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
      const int p = first + r * cells + c;
      main.InitializeTableCell(cell, p, p);
    }
  }
  return table;
}

void SetCellWidth(TableCell& cell, int32_t twips) {
  TableCellProperties p = cell.Properties();
  p.SetPreferredWidth({WidthUnitType::ModelUnits, twips});
  cell.SetProperties(p);
}

// A document with one table of rows x cells, cells 1440 twips wide, changed by the case.
struct TableDocument {
  DocumentModel model;
  Table* table;
  TableDocument(int rows, int cells, const std::function<void(DocumentModel&, Table&)>& change = nullptr) {
    AddParagraphs(model, rows * cells);
    table = &AddTable(model, 0, rows, cells);
    for (auto& row : table->Rows)
      for (auto& cell : row->Cells) SetCellWidth(*cell, 1440);
    if (change) change(model, *table);
  }
};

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

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool Balanced(const std::string& rtf, const std::string& dir) {
  const std::string path = dir + "/balanced.rtf";
  std::ofstream(path, std::ios::binary) << rtf;
  return ktv_test::RunShell("/usr/bin/python3 " + std::string(KTV_TEST_DATA) + "/rtf/check_rtf.py " + path) == 0;
}

}  // namespace

TEST(RtfTableWriter, RowDefinitionsAndCellKeywords) {
  struct Case {
    const char* name;
    int rows, cells;
    std::function<void(DocumentModel&, Table&)> change;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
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
           f.TableHorizontalPosition = 0;
           f.TableVerticalPosition = -200;
           f.HorizontalAnchor = 2;
           f.VerticalAnchor = 7;  // outside its range: the default anchor
           p.SetFloatingPosition(f);
         });
       },
       {R"(\tphpg\tposx1\tposnegy-200\trleft)"}, {"\\tpvpg", "\\tpvpara"}},
      {"half space", 1, 1,
       [](DocumentModel&, Table& t) {
         ChangeTable(t, [](TableProperties& p) {
           p.SetCellMargins({{}, {WidthUnitType::ModelUnits, 115}, {}, {WidthUnitType::ModelUnits, 115}});
         });
       },
       {R"(\lastrow\trgaph115)", R"(\trpaddfl3\trpaddl115\trpaddfr3\trpaddr115)"}, {}},
      {"margins of another type give no half space", 1, 1,
       [](DocumentModel&, Table& t) {
         ChangeTable(t, [](TableProperties& p) {
           p.SetCellMargins({{}, {WidthUnitType::Auto, 115}, {}, {WidthUnitType::Auto, 115}});
         });
       },
       {}, {"\\trgaph"}},
      {"cell margins exchanged", 1, 1,
       [](DocumentModel&, Table& t) {
         ChangeCell(*t.Rows[0]->Cells[0], [](TableCellProperties& p) {
           p.SetCellMargins({{WidthUnitType::ModelUnits, 100}, {WidthUnitType::ModelUnits, 200}, {}, {}});
         });
       },
       {R"(\clpadfl3\clpadl100\clpadft3\clpadt200\cellx)"}, {}},
      {"exact row height", 1, 1,
       [](DocumentModel&, Table& t) {
         TableRowProperties p = t.Rows[0]->Properties();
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
         ChangeCell(*t.Rows[0]->Cells[0], [](TableCellProperties& p) { p.SetVerticalAlignment(VerticalAlignment::Both); });
       },
       {R"(\clvertalt\clbrdrt)"}, {}},
      {"merged cells", 2, 1,
       [](DocumentModel&, Table& t) {
         ChangeCell(*t.Rows[0]->Cells[0], [](TableCellProperties& p) { p.SetVerticalMerging(MergingState::Restart); });
         ChangeCell(*t.Rows[1]->Cells[0], [](TableCellProperties& p) { p.SetVerticalMerging(MergingState::Continue); });
       },
       {R"(\trautofit1\clvmgf\clvertalt)", R"(\trautofit1\clvmrg\clvertalt)"}, {}},
      {"indented table", 1, 2,
       [](DocumentModel&, Table& t) {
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
    EXPECT_EQ(Count(rtf, "\\row"), size_t(c.rows) + Count(rtf, "\\rowd")) << c.name;
    const Loaded back = Load(rtf);
    ASSERT_EQ(back.error, "") << c.name;
    ASSERT_EQ(back.Main().Tables.size(), 1u) << c.name << "\n" << rtf;
    EXPECT_EQ(back.Main().Tables[0]->Rows.size(), size_t(c.rows)) << c.name;
  }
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
  EXPECT_EQ(table.Rows[0]->Cells[0]->Properties().PreferredWidth.Value, 2000) << rtf;
  EXPECT_EQ(table.Rows[0]->Cells[1]->Properties().PreferredWidth.Value, 3000) << rtf;

  // A table of two rows nested in the second cell of a one-row table.
  DocumentModel nested;
  AddParagraphs(nested, 2 + 4 + 1);
  // p0: outer cell 0; p1..p4 the nested 2x2 table; p5 the rest of outer cell 1.
  PieceTable& main = nested.MainPieceTable();
  Table& outer = main.CreateTable(nullptr);
  TableRow& row = outer.AddRow();
  main.InitializeTableCell(row.AddCell(), 0, 0);
  TableCell& host = row.AddCell();
  main.InitializeTableCell(host, 1, 5);
  AddTable(nested, 1, 2, 2, &host);
  rtf = ToRtf(nested);
  EXPECT_EQ(Count(rtf, "\\nestrow"), 2u) << rtf;
  EXPECT_EQ(Count(rtf, "\\nestcell"), 4u) << rtf;
  EXPECT_EQ(Count(rtf, "{\\*\\nesttableprops\\trowd"), 2u) << rtf;
  EXPECT_NE(rtf.find(R"(\itap2)"), std::string::npos) << rtf;
  // After the nested rows, the outer row's definition again, then the cell's own paragraph.
  const size_t lastNested = rtf.rfind("\\nestrow");
  const size_t again = rtf.find("\\trowd", lastNested);
  EXPECT_LT(again, rtf.find("p5", lastNested)) << rtf;
  const Loaded read = Load(rtf);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.Main().Tables.size(), 2u) << rtf;
  EXPECT_EQ(rtf_test::StoryText(read.Main()), rtf_test::StoryText(nested.MainPieceTable()));
  size_t nestedTables = 0;
  for (const auto& t : read.Main().Tables) nestedTables += t->NestedLevel() == 1;
  EXPECT_EQ(nestedTables, 1u);
}
