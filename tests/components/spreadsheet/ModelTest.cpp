#include "components/spreadsheet/model/SpreadSheet.h"

#include <gtest/gtest.h>

TEST(SpreadSheetModel, EqualStylesAreOneHandle) {
  TdxSpreadSheet book;
  TdxSpreadSheetCellStyles& styles = book.CellStyles();
  TdxSpreadSheetFontHandle bold;
  bold.Style = fsBold;
  TdxSpreadSheetCellStyleHandle a, b;
  a.Font = styles.AddFont(bold);
  b.Font = styles.AddFont(bold);
  EXPECT_EQ(a.Font, b.Font);
  EXPECT_EQ(styles.AddStyle(a), styles.AddStyle(b));
  EXPECT_NE(styles.AddStyle(a), styles.DefaultStyle());
  EXPECT_EQ(styles.StyleWithFormat(nullptr, u"0.00"), styles.StyleWithFormat(nullptr, u"0.00"));
  EXPECT_EQ(styles.AddFormat(u"0.00")->FormatCodeID, 2);
  EXPECT_TRUE(styles.AddFormat(u"0.000")->IsCustom());
  EXPECT_EQ(book.AddSharedString(u"x"), book.AddSharedString(u"x"));
}

TEST(SpreadSheetModel, CellsAreSparseAndDimensionsCoverTheNonEmptyOnes) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  EXPECT_EQ(sheet.Caption(), u"Sheet1");
  EXPECT_FALSE(sheet.Dimensions().IsValid());
  sheet.CreateCell(5, 3).SetAsFloat(1);
  sheet.CreateCell(5, 1).SetAsBoolean(true);
  sheet.CreateCell(2, 7).SetAsSharedString(book.AddSharedString(u"t"));
  sheet.CreateCell(9, 9);  // blank: not part of the used area
  EXPECT_EQ(sheet.Dimensions(), (TdxSpreadSheetArea{1, 2, 7, 5}));
  EXPECT_EQ(&sheet.CreateCell(5, 3), sheet.FindCell(5, 3));
  EXPECT_EQ(sheet.FindCell(5, 2), nullptr);
  ASSERT_EQ(sheet.Rows().at(5).Cells.size(), 2u);
  EXPECT_EQ(sheet.Rows().at(5).Cells[0].ColumnIndex(), 1);  // kept in column order
  EXPECT_EQ(book.AddSheet().Caption(), u"Sheet2");
  EXPECT_EQ(book.GetSheetByName(u"sheet2"), &book.Sheet(1));
}

TEST(SpreadSheetModel, CloneIsDeepAndAssignRestoresIt) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet(u"Data");
  sheet.CreateCell(0, 0).SetAsFloat(42);
  sheet.MergedCells().push_back({0, 0, 1, 1});
  book.DefinedNames().push_back({u"N", -1, u"=Data!$A$1", u"", nullptr});
  auto snapshot = book.Clone();
  sheet.CreateCell(0, 0).SetAsFloat(7);
  book.AddSheet(u"Other");
  EXPECT_EQ(snapshot->SheetCount(), 1);
  EXPECT_EQ(snapshot->Sheet(0).FindCell(0, 0)->Number(), 42);
  EXPECT_EQ(&snapshot->Sheet(0).SpreadSheet(), snapshot.get());
  book.Assign(*snapshot);
  ASSERT_EQ(book.SheetCount(), 1);
  EXPECT_EQ(book.Sheet(0).FindCell(0, 0)->Number(), 42);
  EXPECT_EQ(book.Sheet(0).Index(), 0);
  EXPECT_EQ(book.Sheet(0).FindMergedArea(1, 1), &book.Sheet(0).MergedCells()[0]);
  EXPECT_NE(book.FindDefinedName(u"n", 0), nullptr);
}
