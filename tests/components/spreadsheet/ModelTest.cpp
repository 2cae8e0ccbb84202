/*
 * Builds small workbooks in memory, changes them through the model's own calls and reads the
 * result back, so what is checked is the behaviour callers see. Equal styles, strings and images
 * are compared by handle, which proves that they are shared and not just alike. Cells are driven
 * through growth of their row, copies, moves and changes of kind, because their value slot and
 * plain pointers need exact hold counts. Clones are checked after the source has changed, so that
 * anything still shared with it would show. The tests share no state, and the last ones need no
 * workbook.
 */
#include "components/spreadsheet/model/ColumnWidthHelper.h"
#include "components/spreadsheet/model/SpreadSheet.h"

#include <QString>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

TEST(SpreadSheetModel, EqualStylesAreOneHandle) {
  TdxSpreadSheet book;
  TdxSpreadSheetCellStyles& styles = book.CellStyles();
  TdxSpreadSheetFontHandle bold;
  bold.Style = fsBold;
  TdxSpreadSheetCellStyleHandle a, b;
  // Each font comes from its own AddFont call, so the two styles can match only if the table
  // returns one handle for equal fonts.
  a.Font = styles.AddFont(bold);
  b.Font = styles.AddFont(bold);
  EXPECT_EQ(a.Font, b.Font);
  EXPECT_EQ(styles.AddStyle(a), styles.AddStyle(b));
  EXPECT_NE(styles.AddStyle(a), styles.DefaultStyle());
  // The null base style is accepted, and asking twice for the same code on it must give one
  // handle.
  EXPECT_EQ(styles.StyleWithFormat(nullptr, u"0.00"), styles.StyleWithFormat(nullptr, u"0.00"));
  // Code 0.00 is a built-in of the file format with the fixed id 2, while 0.000 has no built-in id
  // and must be custom.
  EXPECT_EQ(styles.AddFormat(u"0.00")->FormatCodeID, 2);
  EXPECT_TRUE(styles.AddFormat(u"0.000")->IsCustom());
  EXPECT_EQ(book.AddSharedString(u"x"), book.AddSharedString(u"x"));
}

TEST(SpreadSheetModel, FormulaCellsKeepTheirResultThroughCopiesAndMoves) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  // Many cells in one row: the row's vector moves them as it grows.
  for (int c = 0; c < 40; ++c) {
    // Columns are filled from 39 down to 0, so each new cell goes in front of those already there
    // and shifts them. The value made from c therefore sits in column 39 - c. The reference is
    // used only before the next CreateCell, which may move the cell.
    TdxSpreadSheetCell& cell = sheet.CreateCell(0, 39 - c);
    if (c % 2) {
      cell.SetAsFloat(c);
    } else {
      // The result is stored after the formula has made this a formula cell. A null formula is
      // enough for that: the cell still reports cdtFormula further down.
      cell.SetAsFormula(nullptr);
      cell.SetFormulaResult(TdxSpreadSheetValue::String(u"result " + QString::number(c).toStdU16String()));
    }
  }
  auto copy = book.Clone();
  for (int c = 0; c < 40; ++c) {
    const TdxSpreadSheetCell* cell = copy->Sheet(0).FindCell(0, 39 - c);
    ASSERT_NE(cell, nullptr);
    if (c % 2) { EXPECT_EQ(cell->AsValue(), TdxSpreadSheetValue::Number(c)); }
    else EXPECT_EQ(cell->AsValue().text, u"result " + QString::number(c).toStdU16String());
  }
  // CreateCell on an occupied position returns the cell that is there. Column 39 holds c = 0, an
  // even number and so a formula cell.
  TdxSpreadSheetCell& formula = sheet.CreateCell(0, 39);
  EXPECT_EQ(formula.DataType(), TdxSpreadSheetCellDataType::cdtFormula);
  // The cached result is the text "result 0", and Number() gives 0 for a formula cell instead of
  // reading the shared slot as a number.
  EXPECT_EQ(formula.Number(), 0);
  formula.SetAsFloat(2.5);  // the slot is given back
  EXPECT_EQ(formula.FormulaResult(), TdxSpreadSheetValue());
  EXPECT_EQ(formula.Formula(), nullptr);
  EXPECT_EQ(formula.Number(), 2.5);
  // CreateCell returns a reference, so this moves out of the stored cell itself. Column 37 was
  // filled with c = 39 - 37 = 2.
  TdxSpreadSheetCell moved = std::move(sheet.CreateCell(0, 37));
  EXPECT_EQ(moved.FormulaResult().text, u"result 2");
  // The target already holds a formula with a result, so the copy has to let go of the old slot
  // before taking the new one. Column 1 was filled with c = 38.
  moved = copy->Sheet(0).Rows().at(0).Cells[1];  // column 1
  EXPECT_EQ(moved.FormulaResult().text, u"result 38");
  sheet.DeleteCell(0, 1);
  EXPECT_EQ(sheet.FindCell(0, 1), nullptr);
}

// A string shares the value slot with the number and the formula: every
// change of kind gives the old value back, and copies and moves keep it.
TEST(SpreadSheetModel, StringCellsKeepTheirTextThroughChangesCopiesAndMoves) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  for (int c = 0; c < 40; ++c) {
    TdxSpreadSheetCell& cell = sheet.CreateCell(0, 39 - c);  // inserted at the front: the others move
    if (c % 2) cell.SetAsSharedString(book.AddSharedString(u"s" + QString::number(c).toStdU16String()));
    else cell.SetAsFloat(c);
  }
  auto copy = book.Clone();
  for (int c = 0; c < 40; ++c) {
    const TdxSpreadSheetCell* cell = copy->Sheet(0).FindCell(0, 39 - c);
    ASSERT_NE(cell, nullptr);
    if (c % 2) {
      EXPECT_EQ(cell->AsValue(), TdxSpreadSheetValue::String(u"s" + QString::number(c).toStdU16String()));
      // A string cell must not expose its slot as a number, just as the number cell below must not
      // expose its slot as a string.
      EXPECT_EQ(cell->Number(), 0);
    } else {
      EXPECT_EQ(cell->AsValue(), TdxSpreadSheetValue::Number(c));
      EXPECT_EQ(cell->SharedString(), nullptr);
    }
  }
  TdxSpreadSheetCell& cell = sheet.CreateCell(0, 38);  // "s1"
  // This handle keeps the string alive while the cell changes kind, so it can be put back later
  // and its holders counted.
  const TdxSharedStringHandle s1 = cell.SharedString();
  ASSERT_NE(s1, nullptr);
  cell.SetAsSharedString(book.AddSharedString(u"other"));
  EXPECT_EQ(cell.AsValue().text, u"other");
  cell.SetAsFloat(2.5);
  EXPECT_EQ(cell.SharedString(), nullptr);
  EXPECT_EQ(cell.Number(), 2.5);
  // Number to string, string to formula and formula back to string: each setter has to release
  // what the previous kind left in the slot.
  cell.SetAsSharedString(s1);
  cell.SetAsFormula(nullptr);
  EXPECT_EQ(cell.SharedString(), nullptr);
  cell.SetAsSharedString(s1);
  EXPECT_EQ(cell.Formula(), nullptr);
  EXPECT_EQ(cell.AsValue().text, u"s1");
  // The cells of a string hold one handle between them: with the copy's
  // "s1" cleared, this cell is its only holder.
  copy->Sheet(0).FindCell(0, 38)->Clear();
  // The count includes holders other than cells, such as this test's own handle, so the checks
  // compare against it instead of expecting a fixed number.
  const long held = s1.use_count();
  TdxSpreadSheetCell moved = std::move(cell);
  EXPECT_EQ(moved.AsValue().text, u"s1");
  EXPECT_TRUE(cell.IsEmpty());
  // A move hands the hold over: one hold more would mean the source kept its own, one less that
  // the hold was lost.
  EXPECT_EQ(s1.use_count(), held);
  moved = copy->Sheet(0).Rows().at(0).Cells[0];  // column 0: "s39"
  EXPECT_EQ(moved.AsValue().text, u"s39");
  // Overwriting the last cell that held "s1" gives back exactly one hold.
  EXPECT_EQ(s1.use_count(), held - 1);
  // This cell was emptied by the move, so Clear also has to work when there is nothing to release.
  cell.Clear();
  moved.Clear();
  EXPECT_EQ(moved.SharedString(), nullptr);
}

// Cells hold their style and string through plain pointers: a value only
// cells hold lives as long as the last of them and no longer.
TEST(SpreadSheetModel, CellsKeepStylesAndStringsAliveUntilTheLastLetsGo) {
  TdxSpreadSheetCellStyleHandle hidden;
  hidden.States = csHidden;
  // The style and the text are made here and not taken from a workbook, so no table holds them and
  // their lifetime depends on the cells alone.
  auto style = std::make_shared<const TdxSpreadSheetCellStyleHandle>(hidden);
  auto text = std::make_shared<const TdxSpreadSheetSharedString>(u"only cells hold me");
  // Weak pointers watch the lifetime without adding a hold of their own.
  const std::weak_ptr<const TdxSpreadSheetCellStyleHandle> styleAlive = style;
  const std::weak_ptr<const TdxSpreadSheetSharedString> textAlive = text;
  std::vector<TdxSpreadSheetCell> cells;
  cells.emplace_back(0, 0);
  cells[0].SetStyle(style);
  cells[0].SetAsSharedString(text);
  style.reset();
  text.reset();
  // The source is an element of the vector being grown, so its hold must survive the move to new
  // storage. Copying the latest cell each time also makes a chain of copies of copies.
  for (int c = 1; c < 50; ++c) cells.push_back(cells[size_t(c - 1)]);  // copies, and moves as the vector grows
  TdxSpreadSheetCell assigned(9, 9);
  assigned = cells[3];
  EXPECT_EQ(assigned.Style(), cells[0].Style());
  EXPECT_EQ(assigned.Style()->States, csHidden);
  EXPECT_EQ(cells.back().StringText(), u"only cells hold me");
  EXPECT_EQ(cells.back().SharedString()->Value(), u"only cells hold me");
  EXPECT_EQ(cells[7].StylePointer(), cells[0].Style().get());
  // Fifty cells let go at once, and the assigned copy outside the vector must still keep both
  // values alive.
  cells.clear();
  ASSERT_FALSE(styleAlive.expired());
  ASSERT_FALSE(textAlive.expired());
  const TdxCellStyleHandle again = assigned.Style();  // a handle outside the cells keeps it too
  assigned.SetStyle(nullptr);
  // Changing to a number drops the last hold on the text, which expires. The style outlives the
  // cell's hold because the handle above still has it.
  assigned.SetAsFloat(1);
  EXPECT_EQ(assigned.Style(), nullptr);
  EXPECT_TRUE(assigned.StringText().empty());
  EXPECT_TRUE(textAlive.expired());
  EXPECT_FALSE(styleAlive.expired());
  assigned.SetStyle(again);
  assigned.SetStyle(again);  // the same style again holds it once
  assigned.SetStyle(nullptr);
  // One holder is left, the handle itself. If setting the same style twice had taken two holds,
  // clearing once would leave a count of 2.
  EXPECT_EQ(again.use_count(), 1);
}

TEST(SpreadSheetModel, SharedStringsStayOneHandleAsTheTableGrows) {
  TdxSpreadSheet book;
  std::vector<TdxSharedStringHandle> first;
  for (int i = 0; i < 5000; ++i) first.push_back(book.AddSharedString(QString::number(i).toStdU16String()));
  // The second pass looks up strings added before the table grew, and a handle that differs means
  // an entry was lost or duplicated. ASSERT stops at the first failure instead of reporting
  // thousands.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(book.AddSharedString(QString::number(i).toStdU16String()), first[size_t(i)]) << i;
  EXPECT_EQ(book.AddSharedString(u"")->Value(), u"");
  auto copy = book.Clone();
  EXPECT_EQ(copy->AddSharedString(u"4999"), first[4999]);  // a copy shares the table's handles
  book.ClearAll();
  // The old handle is still held in the vector, so its address cannot be reused and the inequality
  // proves that a new string was made.
  EXPECT_NE(book.AddSharedString(u"4999"), first[4999]);
}

TEST(SpreadSheetModel, CellsAreSparseAndDimensionsCoverTheNonEmptyOnes) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  EXPECT_EQ(sheet.Caption(), u"Sheet1");
  // With no cells there is no used area, which is reported as an invalid area and not as A1.
  EXPECT_FALSE(sheet.Dimensions().IsValid());
  sheet.CreateCell(5, 3).SetAsFloat(1);
  sheet.CreateCell(5, 1).SetAsBoolean(true);
  sheet.CreateCell(2, 7).SetAsSharedString(book.AddSharedString(u"t"));
  sheet.CreateCell(9, 9);  // blank: not part of the used area
  // The order is left, top, right, bottom, while CreateCell takes row, then column. The filled
  // cells span columns 1 to 7 and rows 2 to 5.
  EXPECT_EQ(sheet.Dimensions(), (TdxSpreadSheetArea{1, 2, 7, 5}));
  EXPECT_EQ(&sheet.CreateCell(5, 3), sheet.FindCell(5, 3));
  EXPECT_EQ(sheet.FindCell(5, 2), nullptr);
  ASSERT_EQ(sheet.Rows().at(5).Cells.size(), 2u);
  EXPECT_EQ(sheet.Rows().at(5).Cells[0].ColumnIndex(), 1);  // kept in column order
  EXPECT_EQ(book.AddSheet().Caption(), u"Sheet2");
  // Sheet names are found regardless of case.
  EXPECT_EQ(book.GetSheetByName(u"sheet2"), &book.Sheet(1));
}

TEST(SpreadSheetModel, CloneIsDeepAndAssignRestoresIt) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet(u"Data");
  sheet.CreateCell(0, 0).SetAsFloat(42);
  sheet.MergedCells().push_back({0, 0, 1, 1});
  // The sheet index -1 ties the name to no single sheet, so the lookup from sheet 0 at the end
  // finds it, there too regardless of case.
  book.DefinedNames().push_back({u"N", -1, u"=Data!$A$1", u"", nullptr});
  auto snapshot = book.Clone();
  sheet.CreateCell(0, 0).SetAsFloat(7);
  book.AddSheet(u"Other");
  EXPECT_EQ(snapshot->SheetCount(), 1);
  EXPECT_EQ(snapshot->Sheet(0).FindCell(0, 0)->Number(), 42);
  // A cloned sheet must point to its new workbook, or it would reach back into the source.
  EXPECT_EQ(&snapshot->Sheet(0).SpreadSheet(), snapshot.get());
  // Assign replaces the sheets, so from here on they are fetched from the book again instead of
  // through the earlier reference.
  book.Assign(*snapshot);
  ASSERT_EQ(book.SheetCount(), 1);
  EXPECT_EQ(book.Sheet(0).FindCell(0, 0)->Number(), 42);
  EXPECT_EQ(book.Sheet(0).Index(), 0);
  // Cell (1, 1) is the far corner of the merged area, so the lookup must include the right and
  // bottom edges.
  EXPECT_EQ(book.Sheet(0).FindMergedArea(1, 1), &book.Sheet(0).MergedCells()[0]);
  EXPECT_NE(book.FindDefinedName(u"n", 0), nullptr);
}

TEST(SpreadSheetModel, CloneCopiesObjectsRulesAndOptions) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
  // AddImage gets nothing but the bytes, so the format reported below has to be recognised from
  // them.
  TdxSharedImageHandle image = book.AddImage(png);
  EXPECT_EQ(book.AddImage(png), image);  // equal bytes share one image
  EXPECT_EQ(image->DataFormat(), TdxSpreadSheetImageFormat::PNG);
  EXPECT_EQ(book.ImageCount(), 1u);
  TdxSpreadSheetContainer picture;
  picture.Kind = TdxSpreadSheetContainerKind::Picture;
  picture.Picture.Image = image;
  sheet.Containers().push_back(picture);
  TdxSpreadSheetContainer note;
  note.Kind = TdxSpreadSheetContainerKind::Comment;
  note.CommentCell = {2, 3};
  note.Author = u"ann";
  // The first run has a font and the second a null one, so the formatted text must accept runs
  // without a font.
  note.TextBox.Text = book.AddSharedString(u"bold and plain", {{1, book.CellStyles().AddFont({}), 0}, {5, nullptr, 0}});
  sheet.Containers().push_back(note);
  sheet.Hyperlinks().push_back({1, 1, 1, 1, u"mailto:a@b.c", u"mail", u""});
  TdxSpreadSheetConditionalFormattingRule rule;
  rule.Areas = {{0, 0, 1, 4}, {3, 3, 3, 3}};
  sheet.ConditionalFormatting().push_back(rule);
  sheet.OptionsPrint.Page.Orientation = TdxSpreadSheetTableViewOptionsPrintPageOrientation::oppoLandscape;
  sheet.OptionsProtection.Protected = true;
  book.OptionsMetadata.Title = u"T";

  auto copy = book.Clone();
  // The source is emptied after the clone, so lists shared between the two would show up empty in
  // the copy.
  sheet.Containers().clear();
  sheet.Hyperlinks().clear();
  sheet.ConditionalFormatting().clear();
  book.OptionsMetadata.Reset();
  const TdxSpreadSheetTableView& kept = copy->Sheet(0);
  ASSERT_EQ(kept.Containers().size(), 2u);
  EXPECT_EQ(kept.Containers()[0].Picture.Image, image);
  const TdxSpreadSheetContainer* comment = kept.FindComment(2, 3);
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->Author, u"ann");
  // The cast succeeds only if the copy kept the formatted kind of string, since a plain one would
  // have lost the runs.
  auto* formatted = dynamic_cast<const TdxSpreadSheetFormattedSharedString*>(comment->TextBox.Text.get());
  ASSERT_NE(formatted, nullptr);
  EXPECT_EQ(formatted->Runs().size(), 2u);
  // Row and column swapped must find nothing, which catches a lookup that mixes up the two.
  EXPECT_EQ(kept.FindComment(3, 2), nullptr);
  ASSERT_NE(kept.FindHyperlink(1, 1), nullptr);
  EXPECT_EQ(kept.FindHyperlink(1, 1)->ValueType(), TdxSpreadSheetHyperlinkValueType::hvtEMail);
  ASSERT_EQ(kept.ConditionalFormatting().size(), 1u);
  // Areas are left, top, right, bottom from zero: {0, 0, 1, 4} is columns A to B and rows 1 to 5,
  // and a single cell is written without a colon.
  EXPECT_EQ(kept.ConditionalFormatting()[0].AreasAsText(), u"A1:B5;D4");
  EXPECT_EQ(kept.OptionsPrint.Page.Orientation, TdxSpreadSheetTableViewOptionsPrintPageOrientation::oppoLandscape);
  EXPECT_TRUE(kept.OptionsProtection.Protected);
  EXPECT_EQ(copy->OptionsMetadata.Title, u"T");
  EXPECT_EQ(copy->ImageCount(), 1u);
}

TEST(SpreadSheetModel, HyperlinkKindsFollowTheirValue) {
  // The kind is derived from the text alone. The cases cover a scheme in capitals, references with
  // and without the leading #, and a file scheme that counts as a file and not as a URL.
  const std::pair<const char16_t*, TdxSpreadSheetHyperlinkValueType> cases[] = {
      {u"https://example.org/x", TdxSpreadSheetHyperlinkValueType::hvtURL},
      {u"MAILTO:someone@example.org", TdxSpreadSheetHyperlinkValueType::hvtEMail},
      {u"#Sheet2!A1", TdxSpreadSheetHyperlinkValueType::hvtReference},
      {u"'My sheet'!B2", TdxSpreadSheetHyperlinkValueType::hvtReference},
      {u"../report.xlsx", TdxSpreadSheetHyperlinkValueType::hvtFileOrFolder},
      {u"file:///tmp/a", TdxSpreadSheetHyperlinkValueType::hvtFileOrFolder},
  };
  for (const auto& [value, type] : cases) {
    TdxSpreadSheetHyperlink link;
    link.Value = value;
    EXPECT_EQ(link.ValueType(), type) << QString::fromStdU16String(value).toStdString();
  }
}

TEST(SpreadSheetModel, ContainerAnchorsFollowColumnWidthsAndRowHeights) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  sheet.CreateColumn(1).Size = 100;
  sheet.CreateColumn(2).Visible = false;
  sheet.CreateRow(0).Size = 30;
  sheet.CreateCell(5, 0).SetAsFloat(1);  // a row with a cell keeps the default height
  // Column 0 has the default 64 pixels, column 1 has 100 and the hidden column 2 adds nothing.
  EXPECT_EQ(sheet.ColumnPosition(3), 64 + 100);
  EXPECT_EQ(sheet.RowPosition(2), 30 + 20);
  // Pixel 163 is the last one of column 1, as a column's end belongs to the next visible column.
  EXPECT_EQ(sheet.ColumnAt(64 + 99), 1);
  EXPECT_EQ(sheet.ColumnAt(64 + 100), 3);  // the hidden column takes no pixel
  EXPECT_EQ(sheet.RowAt(29), 0);
  // Row 0 takes 30 pixels and rows 1 to 10 take 200, so pixel 235 lies 5 pixels into row 11.
  EXPECT_EQ(sheet.RowAt(30 + 20 * 10 + 5), 11);

  TdxSpreadSheetContainer two;
  two.AnchorPoint1 = {{1, 1}, 10, 5, true};
  two.AnchorPoint2 = {{3, 3}, 0, 0, true};
  // Left is 64 + 10 and top 30 + 5, from the offsets in cell (1, 1). Right and bottom are where
  // column 3 and row 3 start: 164 and 30 + 2 * 20 = 70.
  EXPECT_EQ(sheet.ContainerBounds(two), (TdxSpreadSheetRect{74, 35, 164, 70}));
  for (auto type : {TdxSpreadSheetContainerAnchorType::catAbsolute, TdxSpreadSheetContainerAnchorType::catOneCell,
                    TdxSpreadSheetContainerAnchorType::catTwoCell}) {
    TdxSpreadSheetContainer c;
    c.AnchorType = type;
    const TdxSpreadSheetRect bounds{70, 25, 300, 400};
    sheet.SetContainerBounds(c, bounds);
    // Whatever the anchor type stores, reading the bounds back must give the same rectangle.
    EXPECT_EQ(sheet.ContainerBounds(c), bounds) << int(type);
    if (type == TdxSpreadSheetContainerAnchorType::catTwoCell) {
      // Left 70 falls into column 1, which starts at 64, hence the offset 6. Top 25 is still
      // inside the 30 pixels of row 0.
      EXPECT_EQ(c.AnchorPoint1.Cell, (TdxSpreadSheetCellPosition{0, 1}));
      EXPECT_EQ(c.AnchorPoint1.OffsetX, 6);
    }
  }
}

TEST(SpreadSheetModel, ColumnWidthsConvertOnFixedMetrics) {
  TdxSpreadSheetExcelColumnWidthHelper calibri;  // the default font, Calibri 11
  EXPECT_EQ(calibri.MaxDigitWidth(), 7);
  // 64 / 7 is 9.142857, cut down to whole 256ths: 2340 / 256 = 9.140625.
  EXPECT_DOUBLE_EQ(calibri.PixelsToWidth(64), 9.140625);  // what the files write for the default column
  // The cut width times 7 is just under 64, so plain truncation on the way back would lose a
  // pixel.
  EXPECT_EQ(calibri.WidthToPixels(9.140625), 64);
  for (int pixels = 6; pixels <= 400; ++pixels) EXPECT_EQ(calibri.WidthToPixels(calibri.PixelsToWidth(pixels)), pixels);
  EXPECT_EQ(calibri.Characters256ToPixels(calibri.PixelsToCharacters256(140)), 140);
  TdxSpreadSheetFontHandle arial;
  arial.Name = u"arial";
  arial.Size = 10;
  EXPECT_EQ(TdxSpreadSheetExcelColumnWidthHelper(arial).MaxDigitWidth(), 7);
  arial.Size = 20;
  EXPECT_EQ(TdxSpreadSheetExcelColumnWidthHelper(arial).MaxDigitWidth(), 15);
  EXPECT_EQ(calibri.PixelsToSpaces(calibri.SpacesToPixels(3)), 3);
  // A negative width gives zero pixels, not a negative size.
  EXPECT_EQ(calibri.WidthToPixels(-1), 0);
}

// The legacy key words python's openpyxl computes for the same passwords.
TEST(SpreadSheetModel, ProtectionKeyWordsMatchTheFiles) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"test", u"CBEB"}, {u"password", u"83AF"}, {u"abc", u"CC1A"}, {u"Kestrova1", u"E618"}};
  for (const auto& [password, hex] : cases) {
    TdxSpreadSheetProtectionInfo info;
    ASSERT_TRUE(info.SetKeyWordFromHex(hex));
    EXPECT_EQ(info.KeyWord, TdxSpreadSheetProtectionInfo::KeyWordOf(password));
    // Parsing and writing must be inverse, down to the capital letters.
    EXPECT_EQ(info.KeyWordAsHex(), hex);
    EXPECT_TRUE(info.CheckPassword(password));
    EXPECT_FALSE(info.CheckPassword(u"wrong"));
  }
  TdxSpreadSheetProtectionInfo bad;
  // G is not a hex digit, and the next case has one digit more than the four of a key word. Both
  // must be refused through the return value.
  EXPECT_FALSE(bad.SetKeyWordFromHex(u"12G4"));
  EXPECT_FALSE(bad.SetKeyWordFromHex(u"12345"));
}
