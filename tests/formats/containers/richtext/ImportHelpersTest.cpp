// What the readers share: bookmark and permission checks, the field builder,
// the table builder's repairs and merge map, shading colours, control characters.
#include "formats/containers/richtext/ImportHelpers.h"

#include "components/richedit/model/Dump.h"

#include <gtest/gtest.h>

using namespace richedit;

namespace {

// A document "0123456789" (end log position 10).
struct TenCharacters {
  // The reference is bound while the members are initialised, so `model` has to stay declared
  // before `table`; this body then fills the piece table that both names reach.
  TenCharacters() { model.MainPieceTable().AppendText(u"0123456789", 0, 0); }
  DocumentModel model;
  PieceTable& table = model.MainPieceTable();
};

// Makes FixBrokenCells callable from the tests and supplies the two hooks of the base class. A
// covered cell is simply added at the end of the row, without properties, so any merging or border
// seen on it was put there by the code under test.
class TablesHelper : public TdxTablesImportHelper {
 public:
  using TdxTablesImportHelper::FixBrokenCells;
  using TdxTablesImportHelper::TdxTablesImportHelper;

 protected:
  std::unique_ptr<TdxImportedTableInfo> CreateTableInfo(richedit::Table& table) override {
    return std::make_unique<TdxImportedTableInfo>(table);
  }
  TableCell& CreateCoveredCell(TableRow& row) override { return row.AddCell(); }
};

TableCell& AddCell(TableRow& row, int32_t span, MergingState merging = MergingState::None) {
  TableCell& cell = row.AddCell();
  TableCellProperties properties;
  properties.SetColumnSpan(span);
  if (merging != MergingState::None) properties.SetVerticalMerging(merging);
  cell.SetProperties(properties);
  return cell;
}

}  // namespace

// Validate corrects the info in place, so the positions are compared after the call. 5..2 is
// swapped to 2..5, and 3..40 is cut to 3..11, one past the end log position 10. A negative start
// or end is not raised to 0 but drops the bookmark.
TEST(RichTextImportHelpers, BookmarkRangesAreOrderedCutOrDropped) {
  TenCharacters doc;
  struct Case {
    int32_t start, end;
    bool valid;
    int32_t validStart, validEnd;
  } cases[] = {{2, 5, true, 2, 5}, {5, 2, true, 2, 5}, {3, 40, true, 3, 11}, {-1, 4, false, 0, 0}, {4, -1, false, 0, 0}};
  for (const Case& c : cases) {
    TdxImportBookmarkInfo info;
    info.FName = u"b";
    info.FStart = c.start;
    info.FEnd = c.end;
    ASSERT_EQ(info.Validate(doc.table), c.valid) << c.start << ".." << c.end;
    if (c.valid) {
      EXPECT_EQ(info.FStart, c.validStart);
      EXPECT_EQ(info.FEnd, c.validEnd);
    }
  }
  // The range 1..2 is good by itself, so only the name can cause the refusal: first because it is
  // empty, then because the piece table already has a bookmark of that name.
  TdxImportBookmarkInfo unnamed;
  unnamed.FStart = 1;
  unnamed.FEnd = 2;
  EXPECT_FALSE(unnamed.Validate(doc.table));
  doc.table.CreateBookmark(0, 1, u"taken");
  unnamed.FName = u"taken";
  EXPECT_FALSE(unnamed.Validate(doc.table));
}

TEST(RichTextImportHelpers, RangePermissionsNeedAUserOrGroupAndAPositiveRange) {
  TenCharacters doc;
  struct Case {
    const char16_t *user, *group;
    int32_t start, end;
    bool valid;
  } cases[] = {{u"anna", u"", 1, 4, true}, {u"", u"everyone", 1, 4, true}, {u"", u"", 1, 4, false}, {u"anna", u"", 3, 3, false}};
  for (const Case& c : cases) {
    TdxImportRangePermissionInfo info;
    info.UserName = c.user;
    info.Group = c.group;
    info.FStart = c.start;
    info.FEnd = c.end;
    EXPECT_EQ(info.Validate(doc.table), c.valid);
  }
  // The first entry arrives as 9..2 and lands as 2..9; the second is left as constructed, without
  // a name, and does not reach the piece table.
  TdxImportPieceTableInfo state(doc.table);
  auto good = std::make_unique<TdxImportBookmarkInfo>();
  good->FName = u"good";
  good->FStart = 9;
  good->FEnd = 2;
  state.FBookmarks[u"good"] = std::move(good);
  state.FBookmarks[u"bad"] = std::make_unique<TdxImportBookmarkInfo>();
  EXPECT_EQ(state.ApplyBookmarksAndPermissions(), 1);
  ASSERT_EQ(doc.table.Bookmarks.size(), 1u);
  EXPECT_EQ(doc.table.Bookmarks[0].Start, 2);
  EXPECT_EQ(doc.table.Bookmarks[0].End, 9);
}

TEST(RichTextImportHelpers, FieldWithoutSeparatorGetsItsCodeEndBeforeTheResultEnd) {
  DocumentModel model;
  PieceTable& table = model.MainPieceTable();
  TdxImportInputPosition position(table);
  TdxImportFieldHelper fields(table);
  TdxImportFieldInfo outer, inner;
  outer.FLocked = true;
  fields.ProcessFieldBegin(outer, position);
  table.AppendText(u"HYPERLINK ", 0, 0);
  fields.ProcessFieldBegin(inner, position);
  table.AppendText(u"PAGE", 0, 0);
  // With no separator seen, ending the field has to insert the missing code end itself and then
  // the result end, so the two runs are neighbours. The outer field has no index yet, which is why
  // the parent is checked only after the outer end.
  const int32_t innerIndex = fields.ProcessFieldEnd(inner, position);  // no separator
  fields.ProcessFieldSeparator(outer, position);
  table.AppendText(u"shown", 0, 0);
  const int32_t outerIndex = fields.ProcessFieldEnd(outer, position);
  const Field& i = table.Fields[size_t(innerIndex)];
  EXPECT_EQ(i.CodeEndRunIndex + 1, i.ResultEndRunIndex);  // empty result
  EXPECT_EQ(table.Runs()[size_t(i.CodeEndRunIndex)].Kind, RunKind::FieldCodeEnd);
  EXPECT_EQ(i.Parent, outerIndex);
  EXPECT_TRUE(table.Fields[size_t(outerIndex)].Locked);
  EXPECT_TRUE(inner.FIsFieldUsed);
}

TEST(RichTextImportHelpers, ShortRowsAreWidenedToTheGrid) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  for (int p = 0; p < 4; ++p) main.InsertParagraph(0, 0);
  TablesHelper tables(main);
  Table& table = tables.CreateTable(nullptr);
  TableRow& wide = table.AddRow();
  AddCell(wide, 1);
  AddCell(wide, 1);
  AddCell(wide, 2);  // positions 0, 1, 2, 4
  TableRow& shortRow = table.AddRow();
  AddCell(shortRow, 1);  // reaches 1, a position of the first row: grid after 3
  TableRow& odd = table.AddRow();
  AddCell(odd, 3);       // reaches 3, no other row's position: the cell grows to 4
  for (int r = 0; r < 3; ++r)
    for (auto& cell : table.Rows[size_t(r)]->Cells) main.InitializeTableCell(*cell, r, r);
  // The repair compares the cell edges of all rows, so the table has to be complete. The widest
  // row reaches 4: the short row ends on an edge at 1 and gets 4 - 1 = 3 columns after it, while 3
  // matches no edge and the cell itself takes the missing column.
  tables.FixBrokenCells(table);
  EXPECT_EQ(shortRow.Properties().GridAfter, 3);
  EXPECT_EQ(shortRow.Cells[0]->Properties().ColumnSpan, 1);
  EXPECT_EQ(odd.Cells[0]->Properties().ColumnSpan, 4);
  EXPECT_EQ(odd.Properties().GridAfter, 0);
}

TEST(RichTextImportHelpers, TablesWithoutCellsInTheFirstRowAreDropped) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  main.InsertParagraph(0, 0);
  TablesHelper tables(main);
  Table& empty = tables.CreateTable(nullptr);
  empty.AddRow();
  AddCell(empty.AddRow(), 1);
  // The second row has a cell, but an empty first row is enough to remove the whole table. `empty`
  // must not be used after this call.
  tables.FinalizeTableCreation();
  EXPECT_TRUE(main.Tables.empty());
  EXPECT_FALSE(tables.IsInTable());

  Table& kept = tables.CreateTable(nullptr);
  TableRow& row = tables.CreateNewRow();
  TableCell& cell = AddCell(row, 1);
  tables.InitializeTableCell(&cell, 0, 0);
  tables.CreateNewRow();  // an empty last row goes
  tables.FinalizeTableCreation();
  ASSERT_EQ(main.Tables.size(), 1u);
  EXPECT_EQ(kept.Rows.size(), 1u);
  EXPECT_EQ(main.Paragraphs()[0].Cell, &cell);
}

TEST(RichTextImportHelpers, VerticalMergeMapAndCoveredCells) {
  DocumentModel model;
  PieceTable& main = model.MainPieceTable();
  TablesHelper tables(main);
  Table& table = tables.CreateTable(nullptr);
  TableRow& top = tables.CreateNewRow();
  TableCellProperties bordered;
  bordered.SetVerticalMerging(MergingState::Restart);
  bordered.SetBottomBorder({BorderLineStyle::Double, 30});
  top.AddCell().SetProperties(bordered);
  AddCell(top, 1);
  // Spans are recorded cell by cell in column order, before the next CreateNewRow, which uses them
  // to place covered cells. The 3 makes each of the next two rows start with one.
  tables.AddCellToSpanCollection(3, 1);  // the first cell spans three rows
  tables.AddCellToSpanCollection(1, 1);
  TableRow& second = tables.CreateNewRow();  // a covered cell is inserted for column 0
  ASSERT_EQ(second.Cells.size(), 1u);
  EXPECT_EQ(second.Cells[0]->Properties().VerticalMerging, MergingState::Continue);
  AddCell(second, 1);
  tables.CreateNewRow();
  TdxTableInfo info(table);
  // The first column spans all three rows and counts as 3; a covered cell answers 0 and a cell
  // outside a merge 1. The test sets the double border on the starting cell only, yet it is
  // reported as the bottom border of the merged whole.
  EXPECT_EQ(info.GetRowSpan(*top.Cells[0]), 3);
  EXPECT_EQ(info.GetMergedCellProperties(*top.Cells[0]).ActualBottomBorder->Style, BorderLineStyle::Double);
  EXPECT_EQ(info.GetRowSpan(*second.Cells[0]), 0);
  EXPECT_EQ(info.GetRowSpan(*top.Cells[1]), 1);
}

// A percentage mixes the pattern over the fill, with a missing fill taken as white and a missing
// pattern as black: 25 % gives 255 * 0.75 = 191 = BF, and 50 % gives 127 = 7F. A pattern of
// 0x00FFFFFF counts as missing too. The fill 0xFFFF0000 without a pattern stays unmixed at 25 %;
// Solid shows the pattern, Clear and Nil the fill.
TEST(RichTextImportHelpers, ShadingColours) {
  using P = ShadingPattern;
  struct Case {
    Color fill, pattern;
    P shading;
    Color shown;
  } cases[] = {{0, 0, P::Pct25, 0xFFBFBFBFu},          {0, 0x00FFFFFFu, P::Pct50, 0xFF7F7F7Fu},
               {0xFFFFFFFFu, 0, P::Solid, 0xFF000000u}, {0xFFFF0000u, 0, P::Pct25, 0xFFFF0000u},
               {0, 0xFF0000FFu, P::Solid, 0xFF0000FFu}, {0xFF00FF00u, 0xFF0000FFu, P::Clear, 0xFF00FF00u},
               {0, 0, P::DiagCross, 0},                 {0xFF123456u, 0, P::Nil, 0xFF123456u}};
  for (const Case& c : cases) EXPECT_EQ(dxShadingPatternToColor(c.fill, c.pattern, c.shading), c.shown) << int(c.shading);
}

// Tab, line feed and carriage return go too, although XML itself permits them; the space stays.
TEST(RichTextImportHelpers, RemoveInvalidXmlCharsDropsControlCharacters) {
  EXPECT_EQ(ToUtf8(dxRemoveInvalidXmlChars(u"a\tb\nc\rd\u0001e f")), "abcde f");
}
