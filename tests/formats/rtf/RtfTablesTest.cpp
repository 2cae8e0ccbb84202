// Tables: the reader that collects rows and cells over the paragraphs, the
// converter that builds model tables from the cell edges, the row, cell and
// table keywords, and the errors of malformed tables.
#include "RtfTestSupport.h"

#include "formats/rtf/RtfTableReader.h"

#include <gtest/gtest.h>

using namespace rtf_test;
using namespace richedit;

namespace {

// Every table of a story: "level: [row] [row]", each cell as its
// paragraphs and column span, "v" starting and "^" continuing a vertical
// merge; "b"/"a" give the grid columns before and after a row.
std::string Structure(const PieceTable& story) {
  std::string out;
  for (const auto& table : story.Tables) {
    if (!out.empty()) out += "; ";
    out += std::to_string(table->NestedLevel()) + ":";
    for (const auto& row : table->Rows) {
      const TableRowProperties& r = row->Properties();
      std::string cells;
      if (r.GridBefore) cells += "b" + std::to_string(r.GridBefore);
      for (const auto& cell : row->Cells) {
        const TableCellProperties& c = cell->Properties();
        if (!cells.empty()) cells += " ";
        cells += std::to_string(cell->StartParagraphIndex) + "-" + std::to_string(cell->EndParagraphIndex) + "/" +
                 std::to_string(c.ColumnSpan);
        if (c.VerticalMerging == MergingState::Restart) cells += "v";
        if (c.VerticalMerging == MergingState::Continue) cells += "^";
      }
      if (r.GridAfter) cells += " a" + std::to_string(r.GridAfter);
      out += " [" + cells + "]";
    }
  }
  return out;
}

Loaded LoadBody(const std::string& body) { return Load("{\\rtf1" + body + "}"); }

// The only table of the main story, with one row definition around one cell's text.
Loaded LoadOneCell(const std::string& definition) {
  return LoadBody(R"({\colortbl;\red255\green0\blue0;}\trowd)" + definition + R"(\cellx1000 a\cell\row)");
}

const Table& FirstTable(const Loaded& loaded) { return *loaded.Main().Tables.at(0); }
const TableCellProperties& FirstCell(const Loaded& loaded) { return FirstTable(loaded).Rows.at(0)->Cells.at(0)->Properties(); }

}  // namespace

TEST(RtfTables, RowsAndCellsOverTheParagraphs) {
  struct Case {
    const char* body;
    const char* structure;
  };
  const Case cases[] = {
      // Two cells, then a row whose one cell spans both columns.
      {R"(\trowd\cellx1000\cellx3000 a\cell b\cell\row\trowd\cellx3000 c\cell\row)", "0: [0-0/1 1-1/1] [2-2/2]"},
      // Three cells against two definitions: the first two texts form the first cell.
      {R"(\trowd\cellx1000\cellx3000 a\cell b\cell c\cell\row)", "0: [0-1/1 2-2/1]"},
      // An empty cell beyond the definitions at the end of the row joins the cell before it.
      {R"(\trowd\cellx1000\cellx3000 a\cell b\cell\cell\row)", "0: [0-0/1 1-2/1]"},
      // Horizontal merge: one cell over two columns holding both texts.
      {R"(\trowd\clmgf\cellx1000\clmrg\cellx2000 a\cell b\cell\row)", "0: [0-1/2]"},
      // A continuation without a start merges nothing, also when "clmgf" follows it.
      {R"(\trowd\clmrg\clmgf\cellx1000\cellx2000 a\cell b\cell\row)", "0: [0-0/1 1-1/1]"},
      // The common left of -108 twips gives no extra column.
      {R"(\trowd\trgaph108\trleft-108\cellx1000\cellx3000 a\cell b\cell\row)"
       R"(\trowd\trgaph108\trleft-108\cellx1000\cellx3000 c\cell d\cell\row)",
       "0: [0-0/1 1-1/1] [2-2/1 3-3/1]"},
      // Edges round to multiples of 120: 1000 to 960, 1050 to 1080.
      {R"(\trowd\cellx1000 a\cell\row\trowd\cellx1050 b\cell\row)", "0: [0-0/1 a1] [1-1/2]"},
      // A row that starts further right has grid columns before it.
      {R"(\trowd\cellx1200\cellx2400 a\cell b\cell\row\trowd\trleft1200\cellx2400 c\cell\row)", "0: [0-0/1 1-1/1] [b1 2-2/1]"},
      {R"(\trowd\clvmgf\cellx1000\cellx2000 a\cell b\cell\row\trowd\clvmrg\cellx1000\cellx2000 c\cell d\cell\row)",
       "0: [0-0/1v 1-1/1] [2-2/1^ 3-3/1]"},
      // An open row at the end is no part of the table.
      {R"(\trowd\cellx1000 a\cell\row\trowd\cellx1000 b\cell)", "0: [0-0/1]"},
      // A paragraph outside the table ends it; one inside an unfinished row does not.
      {R"(\trowd\cellx1000\cellx2000 a\cell b\par c\cell\row\pard d\par\trowd\cellx1000 e\cell\row)",
       "0: [0-0/1 1-2/1]; 0: [4-4/1]"},
      // A section break ends the table and drops its open row.
      {R"(\trowd\cellx1000 a\cell\row b\cell\sect c\par)", "0: [0-0/1]"},
      // Nested: the outer cell covers the nested table's paragraphs.
      {R"(\trowd\cellx4000\pard\intbl\itap2 n1\nestcell n2\nestcell{\*\nesttableprops\trowd\cellx1000\cellx2000\nestrow})"
       R"({\nonesttables dropped\par}\pard\intbl outer\cell\row)",
       "0: [0-2/1]; 1: [0-0/1 1-1/1]"},
      // A table nested in a cell that a horizontal merge takes over stays, inside the merged cell.
      {R"(\trowd\clmgf\cellx2000\clmrg\cellx4000 a\cell\pard\intbl\itap2 n\nestcell)"
       R"({\*\nesttableprops\trowd\cellx1000\nestrow}\pard\intbl b\cell\row)",
       "0: [0-2/2]; 1: [1-1/1]"},
  };
  for (const Case& c : cases) {
    const Loaded loaded = LoadBody(c.body);
    ASSERT_EQ(loaded.error, "") << c.body;
    EXPECT_EQ(Structure(loaded.Main()), c.structure) << c.body;
  }
}

TEST(RtfTables, MergedCellsKeepTheirTextAndTheParagraphsAfterThem) {
  const Loaded loaded = LoadBody(R"(\trowd\clmgf\cellx1000\clmrg\cellx2000\cellx3000 a\cell b\cell c\cell\row)"
                                 R"(\trowd\cellx1000\cellx2000\cellx3000 d\cell e\cell f\cell\row\pard after\par)");
  ASSERT_EQ(loaded.error, "");
  EXPECT_EQ(StoryText(loaded.Main()), "a\nb\nc\nd\ne\nf\nafter");
  EXPECT_EQ(Structure(loaded.Main()), "0: [0-1/2 2-2/1] [3-3/1 4-4/1 5-5/1]");
  const auto& paragraphs = loaded.Main().Paragraphs();
  EXPECT_EQ(paragraphs[1].Cell, paragraphs[0].Cell);
  EXPECT_EQ(paragraphs[6].Cell, nullptr);
}

TEST(RtfTables, WidthsIndentAndMarginsFromTheRowDefinition) {
  // Widths from the edges as written; "trgaph" is the left and right cell
  // margin, and the table indent puts the text at the row's left plus the margin.
  const Loaded gap = LoadBody(R"(\trowd\trgaph108\trleft-108\cellx1000\cellx3000 a\cell b\cell\row)");
  ASSERT_EQ(gap.error, "");
  const Table& table = FirstTable(gap);
  EXPECT_EQ(table.Properties().CellMargins.Left, (WidthUnit{WidthUnitType::ModelUnits, 108}));
  EXPECT_EQ(table.Properties().CellMargins.Right, (WidthUnit{WidthUnitType::ModelUnits, 108}));
  EXPECT_EQ(table.Properties().TableIndent, (WidthUnit{WidthUnitType::ModelUnits, 0}));
  EXPECT_EQ(table.Rows[0]->Cells[0]->Properties().PreferredWidth, (WidthUnit{WidthUnitType::ModelUnits, 1108}));
  EXPECT_EQ(table.Rows[0]->Cells[1]->Properties().PreferredWidth, (WidthUnit{WidthUnitType::ModelUnits, 2000}));
  EXPECT_EQ(CalculateTableGrid(table, 9000), (std::vector<int32_t>{0, 1108, 3108}));

  // A width the cell states stays; a later row's table keywords do not count
  // once a row set them, and the first row that sets one gives them.
  const Loaded stated = LoadBody(R"(\trowd\clftsWidth3\clwWidth2000\cellx1000 a\cell\row)");
  EXPECT_EQ(FirstCell(stated).PreferredWidth, (WidthUnit{WidthUnitType::ModelUnits, 2000}));
  // The row definition in force when the row ends counts, also when it follows the cells.
  const Loaded redefined = LoadBody(R"(\trowd\cellx1000 a\cell\trowd\cellx2500\row)");
  EXPECT_EQ(FirstCell(redefined).PreferredWidth, (WidthUnit{WidthUnitType::ModelUnits, 2500}));
  const Loaded later = LoadBody(R"(\trowd\cellx1000 a\cell\row\trowd\trgaph100\cellx1000 b\cell\row)"
                                R"(\trowd\trgaph200\cellx1000 c\cell\row)");
  EXPECT_EQ(FirstTable(later).Properties().CellMargins.Left.Value, 100);
  // A row after rows of grid columns it does not reach gets the rest as its width after.
  const Loaded after = LoadBody(R"(\trowd\cellx1200\cellx2400 a\cell b\cell\row\trowd\cellx1200 c\cell\row)");
  EXPECT_EQ(FirstTable(after).Rows[1]->Properties().WidthAfter, (WidthUnit{WidthUnitType::ModelUnits, 1200}));
}

TEST(RtfTables, GridRoundingGoesToTheEvenMultipleHalfWay) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 0},       {60, 0},      {61, 120},   {180, 240},   {1000, 960},
                                               {1020, 960},  {1050, 1080}, {1140, 1200}, {-60, 0},    {-108, -120},
                                               {-180, -240}, {INT32_MAX, 2147483640}, {INT32_MIN, -2147483640}};
  for (const auto& [value, rounded] : cases) EXPECT_EQ(dxRtfRoundToGrid(value), rounded) << value;
}

TEST(RtfTables, CellRowAndTableKeywords) {
  struct Case {
    const char* definition;
    std::function<void(const Table&)> check;
  };
  using C = TableCellProperties;
  auto cell = [](const Table& t) -> const C& { return t.Rows[0]->Cells[0]->Properties(); };
  auto row = [](const Table& t) -> const TableRowProperties& { return t.Rows[0]->Properties(); };
  const Case cases[] = {
      // The cell padding words carry top and left crosswise; the table's do not.
      {R"(\clpadl100\clpadt200\clpadfl3\clpadft3)",
       [&](const Table& t) {
         EXPECT_EQ(cell(t).CellMargins.Top, (WidthUnit{WidthUnitType::ModelUnits, 100}));
         EXPECT_EQ(cell(t).CellMargins.Left, (WidthUnit{WidthUnitType::ModelUnits, 200}));
       }},
      {R"(\trpaddl100\trpaddt200\trpaddfl3\trpaddft3)",
       [](const Table& t) {
         EXPECT_EQ(t.Properties().CellMargins.Left, (WidthUnit{WidthUnitType::ModelUnits, 100}));
         EXPECT_EQ(t.Properties().CellMargins.Top, (WidthUnit{WidthUnitType::ModelUnits, 200}));
       }},
      {R"(\trrh-300)", [&](const Table& t) { EXPECT_EQ(row(t).Height, (HeightUnit{HeightUnitType::Exact, 300})); }},
      {R"(\trrh300)", [&](const Table& t) { EXPECT_EQ(row(t).Height, (HeightUnit{HeightUnitType::Minimum, 300})); }},
      {R"(\trhdr\trkeep\trqc)",
       [&](const Table& t) {
         EXPECT_TRUE(row(t).Header);
         EXPECT_TRUE(row(t).CantSplit);
         EXPECT_EQ(row(t).TableRowAlignment, TableRowAlignment::Center);
       }},
      {R"(\trspdl100\trspdt50\trspdfl3)",
       [](const Table& t) { EXPECT_EQ(t.Properties().CellSpacing, (WidthUnit{WidthUnitType::ModelUnits, 50})); }},
      {R"(\trautofit2)", [](const Table& t) { EXPECT_EQ(t.Properties().TableLayout, TableLayoutType::Fixed); }},
      {R"(\trautofit-1)", [](const Table& t) { EXPECT_EQ(t.Properties().TableLayout, TableLayoutType::Autofit); }},
      {R"(\tbllkhdrrows\tbllknocolband\tabsnoovrlp)",
       [](const Table& t) {
         EXPECT_EQ(t.Properties().TableLook, 1 | 32);
         EXPECT_FALSE(t.Properties().IsTableOverlap);
       }},
      {R"(\tblind300\tblindtype3)",
       [](const Table& t) { EXPECT_EQ(t.Properties().TableIndent, (WidthUnit{WidthUnitType::ModelUnits, 300})); }},
      {R"(\clcbpat1\clcfpat1\clshdng2500)",
       [&](const Table& t) {
         EXPECT_EQ(cell(t).BackgroundColor, 0xFFFF0000u);
         EXPECT_EQ(cell(t).ForegroundColor, 0xFFFF0000u);
         EXPECT_EQ(cell(t).Shading, ShadingPattern::Pct25);
       }},
      // A colour number beyond the table changes nothing.
      {R"(\clcbpat99)", [&](const Table& t) { EXPECT_FALSE(cell(t).UseBackgroundColor()); }},
      {R"(\clFitText0\clNoWrap\clvertalc\cltxbtlr)",
       [&](const Table& t) {
         EXPECT_FALSE(cell(t).FitText);
         EXPECT_TRUE(cell(t).NoWrap);
         EXPECT_EQ(cell(t).VerticalAlignment, VerticalAlignment::Center);
         EXPECT_EQ(cell(t).TextDirection, TextDirection::BottomToTopLeftToRight);
       }},
      // Borders: widths up to 255, a thick border is a single one of double width.
      {R"(\clbrdrt\brdrs\brdrw300\clbrdrl\brdrth\brdrw20\clbrdrb\brdrw20\brdrth\clbrdrr\brdrw0\brdrcf1\brsp40)",
       [&](const Table& t) {
         EXPECT_EQ(cell(t).TopBorder, (BorderInfo{BorderLineStyle::Single, 255}));
         EXPECT_EQ(cell(t).LeftBorder, (BorderInfo{BorderLineStyle::Single, 20}));
         EXPECT_EQ(cell(t).BottomBorder, (BorderInfo{BorderLineStyle::Single, 40}));
         EXPECT_EQ(cell(t).RightBorder, (BorderInfo{BorderLineStyle::None, 1, 0xFFFF0000u, 40}));
       }},
      // Art borders by number; the thin/thick pairs crosswise, the three-line ones as named.
      {R"(\clbrdrt\brdrart91\clbrdrl\brdrart165\clbrdrb\brdrtnthsg\clbrdrr\brdrthtnlg\cldglu\brdrtnthtnmg)",
       [&](const Table& t) {
         EXPECT_EQ(cell(t).TopBorder.Style, BorderLineStyle(116));
         EXPECT_EQ(cell(t).LeftBorder.Style, BorderLineStyle::None);
         EXPECT_EQ(cell(t).BottomBorder.Style, BorderLineStyle::ThickThinSmallGap);
         EXPECT_EQ(cell(t).RightBorder.Style, BorderLineStyle::ThinThickLargeGap);
         EXPECT_EQ(cell(t).TopLeftDiagonalBorder.Style, BorderLineStyle::ThinThickThinMediumGap);
       }},
      {R"(\trbrdrt\brdrdb\trbrdrh\brdrdot)",
       [](const Table& t) {
         EXPECT_EQ(t.Properties().TopBorder.Style, BorderLineStyle::Double);
         EXPECT_EQ(t.Properties().InsideHorizontalBorder.Style, BorderLineStyle::Dotted);
       }},
      // A floating table.
      {R"(\tphpg\tpvpara\tposx1440\tposy-720\tdfrmtxtLeft180\tposxc)",
       [](const Table& t) {
         const TableFloatingPosition& p = t.Properties().FloatingPosition;
         EXPECT_EQ(p.TextWrapping, rtf_table_position::kWrapAround);
         EXPECT_EQ(p.HorizontalAnchor, rtf_table_position::kHorizontalAnchorPage);
         EXPECT_EQ(p.VerticalAnchor, rtf_table_position::kVerticalAnchorParagraph);
         EXPECT_EQ(p.TableHorizontalPosition, 1440);
         EXPECT_EQ(p.TableVerticalPosition, -720);
         EXPECT_EQ(p.LeftFromText, 180);
         EXPECT_EQ(p.HorizontalAlign, rtf_table_position::HCenter);
       }},
  };
  for (const Case& c : cases) {
    const Loaded loaded = LoadOneCell(c.definition);
    ASSERT_EQ(loaded.error, "") << c.definition;
    ASSERT_EQ(loaded.Main().Tables.size(), 1u) << c.definition;
    SCOPED_TRACE(c.definition);
    c.check(FirstTable(loaded));
  }
  // Border words with no border selected change nothing; they also serve paragraph borders.
  const Loaded none = LoadBody(R"(\brdrs\brdrw40 a\par\pard\brdrb\brdrdb\brdrw30 b\par)");
  EXPECT_EQ(MergedParagraph(none, 0).BottomBorder.Style, BorderLineStyle::None);
  EXPECT_EQ(MergedParagraph(none, 1).BottomBorder, (BorderInfo{BorderLineStyle::Double, 30}));
}

TEST(RtfTables, SingleCellOptionLeavesTheTextPlain) {
  auto options = std::make_shared<TdxRtfDocumentImporterOptions>();
  options->CopySingleCellAsText = true;
  const Loaded single = LoadWith(R"({\rtf1\trowd\cellx1000\intbl a\par b\cell\row})", options);
  ASSERT_EQ(single.error, "");
  EXPECT_TRUE(single.Main().Tables.empty());
  EXPECT_EQ(StoryText(single.Main()), "a\nb");
  const Loaded two = LoadWith(R"({\rtf1\trowd\cellx1000 a\cell\row\pard b\par})", options);
  EXPECT_EQ(two.Main().Tables.size(), 1u);
  // Without tables in the model the paragraphs stay plain paragraphs.
  const Loaded notAllowed = LoadWith(R"({\rtf1\trowd\cellx1000 a\cell\row})", nullptr,
                                     [](DocumentModel& m) { m.DocumentCapabilities.TablesAllowed = false; });
  EXPECT_TRUE(notAllowed.Main().Tables.empty());
  EXPECT_EQ(StoryText(notAllowed.Main()), "a");
}

TEST(RtfTables, TablesInHeadersAndNotes) {
  const Loaded loaded = LoadBody(R"({\header\trowd\cellx1000 h\cell\row}x{\footnote\trowd\cellx1000 n\cell\row})");
  ASSERT_EQ(loaded.error, "");
  EXPECT_EQ(Structure(*loaded.model->Sections[0].Header(HeaderFooterType::Odd)->Content), "0: [0-0/1]");
  ASSERT_EQ(loaded.model->FootNotes.size(), 1u);
  EXPECT_EQ(Structure(*loaded.model->FootNotes[0].Content), "0: [0-0/1]");
}

TEST(RtfTables, MalformedTablesFailTheLoad) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {R"(a\row)", "Invalid RTF file"},
      {R"(a\nestrow)", "Invalid RTF file"},
      {R"({\*\nesttableprops\trowd\cellx1000\nestrow})", "Invalid RTF file"},
      {R"(\trowd\cellx1000 a\cell\nestrow)", "Invalid RTF file"},
      {R"(\trowd\cellx1000\pard\intbl\itap2 a\nestcell\row)", "Invalid RTF file"},
      // A row without any "cellx".
      {R"(\intbl a\cell\row)", "Invalid RTF file"},
      // A continuing cell that covers only part of the cell above.
      {R"(\trowd\cellx1200\cellx3600 a\cell b\cell\row\trowd\clvmrg\cellx2400\cellx3600 c\cell d\cell\row)",
       "Invalid RTF file"},
      // One that starts where the cell above began in an earlier column.
      {R"(\trowd\cellx2400\cellx3600 a\cell b\cell\row\trowd\cellx1200\clvmrg\cellx2400\cellx3600 c\cell d\cell e\cell\row)",
       "Invalid RTF file"},
      // A row without cells before rows with cells.
      {R"(\trowd\cellx1000\intbl a\cell\row\row b\cell\row)", "'0' is not a valid value for 'row.Cells.Count'"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadBody(c.body).error, c.error) << c.body;
  // A merge that lines up is read, and a deep "itap" is kept within the nesting limit.
  EXPECT_EQ(LoadBody(R"(\trowd\clvmgf\cellx1200\cellx3600 a\cell b\cell\row\trowd\clvmrg\cellx1200\cellx3600 c\cell d\cell\row)").error, "");
  const Loaded deep = LoadBody(R"(\trowd\cellx1000\pard\intbl\itap2000000000 a\nestcell\pard\intbl b\cell\row)");
  ASSERT_EQ(deep.error, "");
  int32_t deepest = 0;
  for (const auto& table : deep.Main().Tables) deepest = std::max(deepest, table->NestedLevel());
  EXPECT_EQ(deepest + 1, kRtfMaxTableNestingLevel - 1);
}
