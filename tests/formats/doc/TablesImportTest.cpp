// The tables importer driven as the DOC importer drives it: paragraphs,
// cell marks and row marks, each with the property container that its
// sprms (given here as bytes) make.
#include "formats/common/Limits.h"
#include "formats/doc/DocErrors.h"
#include "formats/doc/DocImporter.h"
#include "formats/doc/DocTestSupport.h"

#include <gtest/gtest.h>

using doc_test::Bytes;
using richedit::MergingState;

namespace {

// sprmTDefTable: the boundaries and one TC80 per cell with its merge flags.
std::vector<uint8_t> TableDefinition(const std::vector<int16_t>& boundaries, const std::vector<uint16_t>& flags) {
  // The operand holds the cell count in one byte, then the boundaries, then 20 bytes per cell: the
  // flags, two zero bytes and 16 zero bytes. The count comes from the boundaries, so flags must
  // have exactly one entry fewer than boundaries.
  ByteWriter operand;
  operand.U8(uint8_t(boundaries.size() - 1));
  for (int16_t b : boundaries) operand.U16LE(uint16_t(b));
  for (uint16_t f : flags) {
    operand.U16LE(f);
    operand.U16LE(0);
    operand.Fill(0, 16);
  }
  ByteWriter sprm;
  sprm.U16LE(0xD608);
  // The size field counts one more than the bytes that follow it. For {0, 1000} and one cell the
  // operand is 1 + 4 + 20 = 25 bytes, and 26 is written.
  sprm.U16LE(uint16_t(operand.Size() + 1));
  sprm.Append(operand.Bytes());
  return sprm.Take();
}

// Taking the left side by value lets a chain of sprms be built from constants without changing
// them.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<uint8_t> kInTable = Bytes("16 24 01");
const std::vector<uint8_t> kOutside = Bytes("03 24 00");  // a paragraph sprm, no table
const std::vector<uint8_t> kRowMark = Bytes("16 24 01 17 24 01");
// The depth is written as given, with no limit, so that a test can pass an absurd one.
std::vector<uint8_t> Depth(int32_t depth) {
  ByteWriter sprm;
  sprm.U16LE(0x6649);
  sprm.U32LE(uint32_t(depth));
  return sprm.Take();
}

// A story being imported with its tables importer.
struct Story {
  // Members are built in this order: the importer needs the model, and the tables importer needs
  // both the importer and the piece table.
  richedit::DocumentModel model;
  TdxDocImporter importer{model, nullptr};
  richedit::PieceTable& table = model.MainPieceTable();
  TdxDocTablesImporter tables{importer, table};
  TdxDocCommandFactory factory{model};
  // Owns each container for the life of the story. The importer gets plain pointers to them, which
  // stay good when the vector grows because only the unique_ptrs move.
  std::vector<std::unique_ptr<TdxDocPropertyContainer>> containers;

  TdxDocPropertyContainer& Container(const std::vector<uint8_t>& grpprl) {
    containers.push_back(CreateDocPropertyContainerFromGrpprl(grpprl, factory, nullptr));
    return *containers.back();
  }
  // The text goes in before the paragraph mark, and the index of the new paragraph is what the
  // tables importer is told.
  void Paragraph(const std::u16string& text, const std::vector<uint8_t>& grpprl) {
    table.AppendText(text, 0, 0);
    tables.ParagraphAdded(table.InsertParagraph(0, 0), &Container(grpprl));
  }
  // A cell here is one paragraph followed by its cell mark, each with its own container made from
  // the same bytes.
  void Cell(const std::u16string& text, const std::vector<uint8_t>& grpprl = kInTable) {
    Paragraph(text, grpprl);
    tables.CellEndReached(&Container(grpprl));
  }
  // A row mark adds no text or paragraph. Update runs before FTableInfo is dereferenced to set the
  // style.
  void Row(const std::vector<uint8_t>& grpprl, int32_t style = -1) {
    TdxDocPropertyContainer& row = Container(grpprl);
    row.Update({TdxChangeActionType::Table});
    row.FTableInfo->FTableStyleIndex = style;
    tables.RowEndReached(row);
  }
};

TEST(DocTablesImport, HorizontalMergesBecomeOneCell) {
  Story story;
  story.Paragraph(u"before", kOutside);
  for (const char16_t* text : {u"a", u"b", u"c"}) story.Cell(text);
  // Flag 1 opens a horizontal merge and flag 2 joins it, so "a" and "b" become one cell of 1000 +
  // 1000 = 2000 over paragraphs 1 and 2. Paragraph 0 is "before".
  story.Row(kRowMark + TableDefinition({0, 1000, 2000, 3000}, {1, 2, 0}));
  story.Paragraph(u"after", kOutside);
  ASSERT_EQ(story.table.Tables.size(), 1u);
  const richedit::TableRow& row = *story.table.Tables[0]->Rows.at(0);
  ASSERT_EQ(row.Cells.size(), 2u);
  EXPECT_EQ(row.Cells[0]->Properties().ColumnSpan, 2);
  EXPECT_EQ(row.Cells[0]->Properties().PreferredWidth.Value, 2000);
  EXPECT_EQ(row.Cells[0]->StartParagraphIndex, 1);
  EXPECT_EQ(row.Cells[0]->EndParagraphIndex, 2);
  EXPECT_EQ(story.table.Paragraphs()[2].Cell, row.Cells[0].get());
  EXPECT_EQ(row.Cells[1]->StartParagraphIndex, 3);
  EXPECT_EQ(story.table.Paragraphs()[4].Cell, nullptr);
}

TEST(DocTablesImport, RowOperandsAndSpans) {
  struct Case {
    const char* name;
    std::vector<uint8_t> rowSprms;
    int cells;
    std::vector<int32_t> spans, widths;
  };
  // Widths are differences of boundaries: 1000 - 0 and 3000 - 1000. Sprm operands are low byte
  // first, so DC 05 is 1500 and F4 01 is 500. In the last case two cells meet three columns, and
  // no width can be matched to a cell.
  const Case cases[] = {
      {"widths from the boundaries", TableDefinition({0, 1000, 3000}, {0, 0}), 2, {1, 1}, {1000, 2000}},
      {"a column width inside the list applies", TableDefinition({0, 1000, 3000}, {0, 0}) + Bytes("23 76 00 01 DC 05"), 2,
       {1, 1}, {1500, 2000}},
      {"insert and column width operands outside the list are ignored",
       TableDefinition({0, 1000, 3000}, {0, 0}) + Bytes("21 76 05 02 F4 01") + Bytes("23 76 01 05 BC 02"), 2, {1, 1},
       {1000, 2000}},
      {"an insert at the end adds a column", TableDefinition({0, 1000}, {0}) + Bytes("21 76 01 01 F4 01"), 2, {1, 1},
       {1000, 500}},
      {"fewer cells than boundaries: spans of 1, automatic widths", TableDefinition({0, 1000, 2000, 3000}, {0, 0, 0}), 2,
       {1, 1}, {0, 0}},
  };
  for (const Case& c : cases) {
    Story story;
    for (int i = 0; i < c.cells; ++i) story.Cell(u"x");
    story.Row(kRowMark + c.rowSprms);
    // Without a later paragraph the table is still open, so Finish has to close it. A failed
    // ASSERT ends the test, leaving the remaining cases unrun.
    ASSERT_TRUE(story.tables.Finish()) << c.name;
    const richedit::TableRow& row = *story.table.Tables.at(0)->Rows.at(0);
    std::vector<int32_t> spans, widths;
    for (const auto& cell : row.Cells) {
      spans.push_back(cell->Properties().ColumnSpan);
      widths.push_back(cell->Properties().PreferredWidth.Value);
    }
    // Comparing whole vectors also checks the number of cells.
    EXPECT_EQ(spans, c.spans) << c.name;
    EXPECT_EQ(widths, c.widths) << c.name;
  }
}

TEST(DocTablesImport, VerticalMergesAndGridAcrossRows) {
  Story story;
  // Row 0: two cells over 0..2000, the second starting a vertical merge;
  // row 1: indented by one column, its cell continuing the merge.
  story.Cell(u"a");
  story.Cell(u"b");
  story.Row(kRowMark + TableDefinition({0, 1000, 2000}, {0, 2 << 5}));
  story.Cell(u"c");
  // The row starts at 1000, which is the second boundary of row 0, so one grid column lies before
  // it. The sprm added at the end carries the same 1000 as E8 03.
  story.Row(kRowMark + TableDefinition({1000, 2000}, {1 << 5}) + Bytes("17 F6 03 E8 03"));
  story.tables.Finish();
  const richedit::Table& table = *story.table.Tables.at(0);
  ASSERT_EQ(table.Rows.size(), 2u);
  EXPECT_EQ(table.Rows[0]->Cells[1]->Properties().VerticalMerging, MergingState::Restart);
  EXPECT_EQ(table.Rows[1]->Cells[0]->Properties().VerticalMerging, MergingState::Continue);
  EXPECT_EQ(table.Rows[1]->Properties().GridBefore, 1);
  EXPECT_EQ(table.Rows[0]->Properties().GridAfter, 0);
}

TEST(DocTablesImport, NestingStylesAndStoryEnds) {
  {
    Story story;  // depth 2 right after depth 0 opens two tables, the inner in the outer's first cell
    story.Paragraph(u"deep", kInTable + Depth(2));
    ASSERT_EQ(story.table.Tables.size(), 2u);
    EXPECT_EQ(story.table.Tables[1]->ParentCell->Row->Owner, story.table.Tables[0].get());
    EXPECT_EQ(story.tables.CurrentTableDepth(), 2);
  }
  {
    Story story;  // a depth no document has is read as the deepest the reader keeps
    story.Paragraph(u"deep", kInTable + Depth(1000000));
    EXPECT_EQ(story.tables.CurrentTableDepth(), limits::kMaxTableDepth);
  }
  {
    Story story;  // rows of different table styles are two tables
    // The rows below name styles 1 and 2, so both must exist beside the one at index 0.
    story.model.TableStyles.Add(richedit::TableStyle{});
    story.model.TableStyles.Add(richedit::TableStyle{});
    story.Cell(u"a");
    story.Row(kRowMark + TableDefinition({0, 1000}, {0}), 1);
    story.Cell(u"b");
    story.Row(kRowMark + TableDefinition({0, 1000}, {0}), 2);
    EXPECT_TRUE(story.tables.Finish());
    ASSERT_EQ(story.table.Tables.size(), 2u);
    EXPECT_EQ(story.table.Tables[0]->StyleIndex, 1);
    EXPECT_EQ(story.table.Tables[1]->StyleIndex, 2);
    EXPECT_EQ(story.table.Tables[1]->Rows.size(), 1u);
  }
  {
    Story story;  // a story that ends inside a row keeps the row's cells
    story.Cell(u"a");
    story.Cell(u"b");
    EXPECT_TRUE(story.tables.Finish());
    ASSERT_EQ(story.table.Tables.size(), 1u);
    EXPECT_EQ(story.table.Tables[0]->Rows.at(0)->Cells.size(), 2u);
    // The first call has already closed everything, so a second one has nothing to report.
    EXPECT_FALSE(story.tables.Finish());
  }
  {
    Story story;  // tables that get no cell are removed, nested ones with them
    // The depth cycles through 1, 2 and 3, and no cell mark is ever sent. The while loop then
    // feeds outside paragraphs until the depth is 0, so Finish finds no table worth keeping.
    for (int i = 0; i < 100; ++i) {
      story.Paragraph(u"in", kInTable + Depth(1 + i % 3));
      story.Paragraph(u"out", kOutside);
    }
    while (story.tables.CurrentTableDepth() > 0) story.Paragraph(u"out", kOutside);
    EXPECT_FALSE(story.tables.Finish());
    EXPECT_TRUE(story.table.Tables.empty());
  }
  {
    Story story;  // a section break inside a row
    // There is a cell mark but no row mark, so the row is still open when the section is
    // announced.
    story.Cell(u"a");
    EXPECT_THROW(story.tables.BeforeSectionAdded(), EdxDocException);
  }
}

}  // namespace
