/*
 * Feeds formula texts through parser, calculator and display, and compares the text a cell shows
 * in the end. Book gives a test a workbook with two sheets: Set parses a formula for one cell, a
 * calculator made for the occasion works out the whole book, and Display reads the result. Rows
 * and columns count from 0 in the calls and from 1 in the formulas, so (9, 9) is J10. The
 * conditional formatting test asks its evaluator directly instead, and a few tests stop at the
 * parsed formula and print it again.
 */
#include "components/spreadsheet/formula/ConditionalFormatting.h"
#include "components/spreadsheet/formula/Formula.h"
#include "components/spreadsheet/model/NumberFormat.h"

#include <QString>

#include <cmath>

#include <gtest/gtest.h>

namespace {

std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

struct Book {
  TdxSpreadSheet book;
  Book() {
    book.AddSheet(u"Sheet1");
    book.AddSheet(u"Sheet2");
  }
  // The parser gets the cell's own position because relative references are kept as distances from
  // it: A1 written in E5 means four rows up and four columns left. Parsing for one cell and
  // storing in another would shift them. A text that does not parse fails the test, but ASSERT
  // leaves only this method, so the test itself goes on.
  void Set(int sheet, int row, int column, const char16_t* formula) {
    TdxSpreadSheetFormulaParser parser(book.FormatSettings);
    auto f = parser.Parse(formula, row, column);
    ASSERT_TRUE(f) << U8(formula) << ": " << U8(parser.Error());
    book.Sheet(sheet).CreateCell(row, column).SetAsFormula(f);
  }
  // An array formula over area, set in the cell (row, column) of it.
  void SetArray(int row, int column, const char16_t* formula, TdxSpreadSheetArea area) {
    TdxSpreadSheetFormulaParser parser(book.FormatSettings);
    auto f = parser.Parse(formula, row, column);
    ASSERT_TRUE(f) << U8(formula) << ": " << U8(parser.Error());
    // The parser gives an ordinary formula, so its tree is put into a second one that is marked as
    // an array formula and knows its area. An area of several cells needs one call for every cell.
    // Areas are written left, top, right, bottom, with the column first, unlike the (row, column)
    // of the calls.
    book.Sheet(0).CreateCell(row, column).SetAsFormula(std::make_shared<const TdxSpreadSheetFormula>(f->Root(), true, area));
  }
  std::string Display(int sheet, int row, int column) {
    const TdxSpreadSheetCell* cell = book.Sheet(sheet).FindCell(row, column);
    return cell ? U8(CellDisplayText(book, *cell)) : "";
  }
};

struct Shown {
  const char16_t* formula;
  const char* shown;
};
// Each formula in turn in J10 of the first sheet, computed and shown.
void ExpectShown(Book& b, std::initializer_list<Shown> cases) {
  // J10 is reused for every case, so the data of a test has to keep clear of it. A new calculator
  // works out the book after every change, and a wrong case is reported with its formula while the
  // rest still run.
  for (const Shown& c : cases) {
    b.Set(0, 9, 9, c.formula);
    TdxSpreadSheetCalculator(b.book).Calculate();
    EXPECT_EQ(b.Display(0, 9, 9), c.shown) << U8(c.formula);
  }
}

}  // namespace

TEST(Formula, TextSurvivesParsingAndMovingKeepsRelativeOffsets) {
  struct Case {
    const char16_t* text;
    const char* same;   // printed at the cell it was written at
    const char* moved;  // printed one row and one column further
  };
  // The text in same differs from the input in spelling at most: letters of cell references become
  // capitals, needless blanks go, and quotes or brackets are added where the bare text would read
  // differently. In moved, a part with $ stays and the others go one further, so C$1 becomes D$1
  // and $b1 becomes $B2. Array constants, names and table references do not move.
  const Case cases[] = {
      {u"=SUM($A$1:B2)+Sheet2!C3", "=SUM($A$1:B2)+Sheet2!C3", "=SUM($A$1:C3)+Sheet2!D4"},
      {u"=a1*$b1+C$1", "=A1*$B1+C$1", "=B2*$B2+D$1"},
      {u"='My Sheet'!A1:A3", "='My Sheet'!A1:A3", "='My Sheet'!B2:B4"},
      {u"=SUM(Sheet1:Sheet3!B2)", "=SUM(Sheet1:Sheet3!B2)", "=SUM(Sheet1:Sheet3!C3)"},
      {u"=SUM(A:A,2:3)", "=SUM(A:A,2:3)", "=SUM(B:B,3:4)"},
      {u"=_xlfn.CONCAT(\"a\"\"b\",1.5)", "=_xlfn.CONCAT(\"a\"\"b\",1.5)", "=_xlfn.CONCAT(\"a\"\"b\",1.5)"},
      {u"={1,2;3,4}", "={1,2;3,4}", "={1,2;3,4}"},
      {u"=[1]Sheet1!A1", "=[1]Sheet1!A1", "=[1]Sheet1!B2"},
      {u"=[1]'My Sheet'!A1+[]']'!x", "=[1]'My Sheet'!A1+[]']'!x", "=[1]'My Sheet'!B2+[]']'!x"},
      {u"=Table1[Col]+Rate", "=Table1[Col]+Rate", "=Table1[Col]+Rate"},
      {u"=-(1+2)%^2<>#N/A", "=-(1+2)%^2<>#N/A", "=-(1+2)%^2<>#N/A"},
      {u"=NOSUCH(A1,)", "=NOSUCH(A1,)", "=NOSUCH(B2,)"},
      {u"=#REF!+Sheet2!#REF!", "=#REF!+Sheet2!#REF!", "=#REF!+Sheet2!#REF!"},
      {u"=SUM((A1:B2,C3))", "=SUM((A1:B2,C3))", "=SUM((B2:C3,D4))"},
      {u"=SUM(A1:C3  B2:D4)*2", "=SUM(A1:C3 B2:D4)*2", "=SUM(B2:D4 C3:E5)*2"},
      {u"=A1 +B1", "=A1+B1", "=B2+C2"},
      // a function of another workbook, and calls with a count the function does not take
      {u"=[1]!LUCANET(\"Ist\")", "=[1]!LUCANET(\"Ist\")", "=[1]!LUCANET(\"Ist\")"},
      {u"='Sheet 2'!XT(D4)+Sheet1:Sheet3!F(1)", "='Sheet 2'!XT(D4)+Sheet1:Sheet3!F(1)",
       "='Sheet 2'!XT(E5)+Sheet1:Sheet3!F(1)"},
      {u"=FLOOR(beta,1,2)+IF()", "=FLOOR(beta,1,2)+IF()", "=FLOOR(beta,1,2)+IF()"},
      // a range from a name to a sheet's cell keeps the sheet's quotes (bare, it reads as sheets x to y)
      {u"=x:'y'!C3+x : y!C3", "=x:'y'!C3+x:'y'!C3", "=x:'y'!D4+x:'y'!D4"},
      // a name or a call after ":" that would join the name before it into a range of columns
      {u"=S: M()+S :M+S: $M()+A1:INDEX(B:B,3)+e: S:e", "=S:(M())+S:(M)+S:($M())+A1:INDEX(B:B,3)+e:(S:E)",
       "=S:(M())+S:(M)+S:($M())+B2:INDEX(C:C,3)+e:(T:F)"},
  };
  TdxSpreadSheetFormatSettings settings;
  for (const auto& c : cases) {
    TdxSpreadSheetFormulaParser parser(settings);
    // Row 4 and column 4 are E5, and (5, 5) below is F6, so the second text shows what the formula
    // means after a copy one cell down and to the right.
    auto f = parser.Parse(c.text, 4, 4);
    ASSERT_TRUE(f) << U8(c.text) << ": " << U8(parser.Error());
    EXPECT_EQ(U8(FormulaAsText(*f, 4, 4)), c.same);
    EXPECT_EQ(U8(FormulaAsText(*f, 5, 5)), c.moved);
  }
  // A reference moved off the sheet becomes #REF!.
  auto f = TdxSpreadSheetFormulaParser(settings).Parse(u"=A1", 4, 4);
  // From E5, A1 is four rows up and four columns left; seen from A1 that lies outside the sheet.
  EXPECT_EQ(U8(FormulaAsText(*f, 0, 0)), "=#REF!");
}

TEST(Formula, SettingsChooseSeparatorsAndR1C1) {
  TdxSpreadSheetFormatSettings ods;
  ods.ListSeparator = u';';
  ods.DecimalSeparator = u',';
  ods.ArraySeparator = u'.';
  ods.ArrayRowSeparator = u'|';
  // The dot separates array columns here, so {1.2|3.4} is two rows of whole numbers, 1 and 2 over
  // 3 and 4, and not the decimals 1.2 and 3.4; the decimal sign is the comma, as in 2,5. The
  // parsed formula is not tied to these signs: it prints in either notation, depending on the
  // settings given to FormulaAsText.
  auto f = TdxSpreadSheetFormulaParser(ods).Parse(u"=SUM(A1;2,5;{1.2|3.4})", 0, 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(U8(FormulaAsText(*f, 0, 0)), "=SUM(A1,2.5,{1,2;3,4})");
  EXPECT_EQ(U8(FormulaAsText(*f, 0, 0, ods)), "=SUM(A1;2,5;{1.2|3.4})");
  TdxSpreadSheetFormatSettings r1c1;
  r1c1.R1C1Reference = true;
  // (5, 5) is F6, so R[1]C[-1] is one row down and one column left, E7, and RC is the cell itself.
  // R1C1 without brackets is absolute and becomes $A$1.
  auto g = TdxSpreadSheetFormulaParser(r1c1).Parse(u"=R1C1+R[1]C[-1]+RC", 5, 5);
  ASSERT_TRUE(g);
  EXPECT_EQ(U8(FormulaAsText(*g, 5, 5)), "=$A$1+E7+F6");
  EXPECT_EQ(U8(FormulaAsText(*g, 5, 5, r1c1)), "=R1C1+R[1]C[-1]+RC");
}

TEST(Formula, BadTextIsRejected) {
  // Besides broken syntax the list has an array with rows of unequal length, an error name that
  // does not exist, and two numbers beyond the range of a double (about 1.8E308), which must be
  // refused and not turned into infinity.
  const char16_t* bad[] = {u"=1+", u"=SUM(1", u"=\"abc", u"=(1))", u"={1,2;3}", u"=1 2", u"=A1:", u"=#FOO!",
                           u"=1e309", u"=-1E+400*2"};
  for (const char16_t* text : bad) {
    TdxSpreadSheetFormulaParser parser({});
    EXPECT_FALSE(parser.Parse(text, 0, 0)) << U8(text);
    EXPECT_FALSE(parser.Error().empty());
  }
  // Nesting without a limit could exhaust the stack in a parser that calls itself for every
  // bracket or sign. Such texts have to come back as an ordinary failure to parse.
  std::u16string deep = u"=" + std::u16string(5000, u'(') + u"1" + std::u16string(5000, u')');
  EXPECT_FALSE(TdxSpreadSheetFormulaParser({}).Parse(deep, 0, 0));
  std::u16string minus = u"=" + std::u16string(100000, u'-') + u"1";
  EXPECT_FALSE(TdxSpreadSheetFormulaParser({}).Parse(minus, 0, 0));
}

TEST(Formula, CircularReferencesGiveAnErrorOrIterate) {
  Book b;
  b.Set(0, 0, 0, u"=B1+1");
  b.Set(0, 0, 1, u"=A1+1");
  // C1 is not part of the loop between A1 and B1, but it reads from the loop and has to show the
  // error too.
  b.Set(0, 0, 2, u"=A1*2");
  TdxSpreadSheetCalculator(b.book).Calculate();
  EXPECT_EQ(b.Display(0, 0, 0), "#VALUE!");
  EXPECT_EQ(b.Display(0, 0, 2), "#VALUE!");
  Book it;
  it.book.OptionsBehavior.IterativeCalculation = true;
  // Each round can raise A1 by one until MIN holds it at 5, so ten rounds are more than it needs
  // and the value settles. Without iteration such a pair of formulas is an error, as above.
  it.book.OptionsBehavior.IterativeCalculationMaxCount = 10;
  it.Set(0, 0, 0, u"=MIN(B1+1,5)");
  it.Set(0, 0, 1, u"=A1");
  TdxSpreadSheetCalculator(it.book).Calculate();
  EXPECT_EQ(it.Display(0, 0, 0), "5");
}

TEST(Formula, LongDependencyChainsNeedNoDeepRecursion) {
  Book b;
  const int n = 20000;
  b.book.Sheet(0).CreateCell(0, 0).SetAsFloat(1);
  // Written bottom-up, so the first cell calculated needs the whole chain.
  for (int r = n - 1; r >= 1; --r) b.Set(0, r, 0, (u"=A" + QString::number(r).toStdU16String() + u"+1").c_str());
  // The chain runs from A1 = 1 to A20000 = 20000, each cell adding 1 to the one above. A20001
  // repeats its end, and A20002 sums 1 to 20000, which is 20000 × 20001 / 2 = 200010000.
  b.Set(0, n, 0, u"=A20000");
  b.Set(0, n + 1, 0, u"=SUM(A1:A20000)");
  TdxSpreadSheetCalculator(b.book).Calculate();
  EXPECT_EQ(b.Display(0, n - 1, 0), std::to_string(n));
  EXPECT_EQ(b.Display(0, n, 0), std::to_string(n));
  EXPECT_EQ(b.Display(0, n + 1, 0), std::to_string(int64_t(n) * (n + 1) / 2));
  // and a cycle through the whole chain still ends
  b.Set(0, 0, 0, u"=A20000");
  // A1 now takes its value from A20000 in place of the number 1, so the chain feeds its own start.
  // A101, in the middle of it, must show the error as well.
  TdxSpreadSheetCalculator(b.book).Calculate();
  EXPECT_EQ(b.Display(0, 100, 0), "#VALUE!");
}

TEST(Formula, NamesSheetsAndTheClock) {
  Book b;
  b.book.Sheet(1).CreateCell(2, 2).SetAsFloat(5);
  TdxSpreadSheetDefinedName name{u"Five", -1, u"=Sheet2!$C$3", u"", TdxSpreadSheetFormulaParser({}).Parse(u"=Sheet2!$C$3", 0, 0)};
  b.book.DefinedNames().push_back(name);
  b.Set(0, 0, 0, u"=Five*2");
  b.Set(0, 0, 1, u"=Unknown+1");
  b.Set(0, 0, 2, u"=NoSheet!A1");
  b.Set(0, 0, 3, u"=TODAY()");
  // Reads A1 of the first sheet, itself a formula that goes through the name Five: 5 + 5 × 2 = 15.
  b.Set(0, 0, 4, u"=Sheet2!C3+Sheet1!A1");
  // SetFixed is static and not tied to this book, so it is called with 0 right after the
  // calculation, to keep the fixed time away from later tests. TODAY drops the .75, which is the
  // time of day.
  TdxSpreadSheetClock::SetFixed(45356.75);
  TdxSpreadSheetCalculator(b.book).Calculate();
  TdxSpreadSheetClock::SetFixed(0);
  EXPECT_EQ(b.Display(0, 0, 0), "10");
  EXPECT_EQ(b.Display(0, 0, 1), "#NAME?");
  EXPECT_EQ(b.Display(0, 0, 2), "#REF!");
  EXPECT_EQ(b.Display(0, 0, 3), "45356");
  EXPECT_EQ(b.Display(0, 0, 4), "15");
}

TEST(Formula, RepositoryKnowsBiffIdsAndPrefixes) {
  // These compare pointers: number 4 and the name sum, or a name with and without _xlfn., must
  // lead to one and the same entry. Small letters are accepted.
  EXPECT_EQ(TdxSpreadSheetFunctionsRepository::GetInfoByToken(4), TdxSpreadSheetFunctionsRepository::GetInfoByName(u"sum"));
  EXPECT_EQ(TdxSpreadSheetFunctionsRepository::GetInfoByName(u"_xlfn.IFNA"), TdxSpreadSheetFunctionsRepository::GetInfoByName(u"IFNA"));
  EXPECT_EQ(TdxSpreadSheetFunctionsRepository::GetInfoByName(u"VLOOKUP")->Token, 102);
  EXPECT_EQ(TdxSpreadSheetFunctionsRepository::GetInfoByName(u"VLOOKUP")->ParamKind(1), TdxSpreadSheetFunctionParamKind::fpkReference);
  EXPECT_EQ(TdxSpreadSheetFunctionsRepository::GetInfoByName(u"NOSUCH"), nullptr);
  // every built-in number of the BIFF function table has its name
  const std::pair<int, const char16_t*> ids[] = {{78, u"OFFSET"}, {148, u"INDIRECT"}, {219, u"ADDRESS"}, {220, u"DAYS360"},
                                                 {14, u"FIXED"}, {342, u"RADIANS"}, {344, u"SUBTOTAL"}, {379, u"RTD"}};
  for (const auto& [id, name] : ids) {
    const TdxSpreadSheetFunctionInfo* info = TdxSpreadSheetFunctionsRepository::GetInfoByToken(id);
    ASSERT_NE(info, nullptr) << id;
    EXPECT_EQ(U8(info->Name), U8(name));
  }
}

// LibreOffice (the values of tests/data/spreadsheet) gives #REF! for an
// empty intersection; the files' own meaning of #NULL! is kept here.
TEST(Formula, AnEmptyIntersectionIsNull) {
  Book b;
  // The blank between A1:A2 and A4 is the intersection operator, and the two have no cell in
  // common. The comma inside the double brackets joins areas instead: 2 from the first sheet and 3
  // from the second give 5.
  b.Set(0, 0, 1, u"=SUM(A1:A2 A4)");
  b.Set(0, 1, 1, u"=SUM((A1,Sheet2!A1))");
  b.book.Sheet(0).CreateCell(0, 0).SetAsFloat(2);
  b.book.Sheet(1).CreateCell(0, 0).SetAsFloat(3);
  TdxSpreadSheetCalculator(b.book).Calculate();
  EXPECT_EQ(b.Display(0, 0, 1), "#NULL!");
  EXPECT_EQ(b.Display(0, 1, 1), "5");  // a union may span sheets
}

namespace {

// Conditions are parsed for A1, the top left cell of the rules' area, unless told otherwise. A
// relative reference then moves along with the cell being tested, while $A$3 stays.
std::shared_ptr<const TdxSpreadSheetFormula> Parsed(const char16_t* text, int row = 0, int column = 0) {
  return TdxSpreadSheetFormulaParser({}).Parse(text, row, column);
}

}  // namespace

TEST(Formula, ConditionalFormatsHoldWhereTheirRulesSay) {
  using Kind = TdxSpreadSheetConditionalFormattingRuleKind;
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  // A1:A6 = 1, 2, 3, 4, 5, 5; B1 = "x"
  const double values[] = {1, 2, 3, 4, 5, 5};
  for (int r = 0; r < 6; ++r) sheet.CreateCell(r, 0).SetAsFloat(values[r]);
  sheet.CreateCell(0, 1).SetAsSharedString(book.AddSharedString(u"x"));
  TdxSpreadSheetCellStyles& styles = book.CellStyles();
  // A style with a fill alone. The null parts count as not set, so they let the cell's own font,
  // number format and borders through.
  auto fill = [&](TColor color) {
    TdxSpreadSheetCellStyleHandle s;
    s.Brush = styles.AddBrush({TdxSpreadSheetCellFillStyle::sscfsSolid, color, color});
    s.Font = nullptr, s.DataFormat = nullptr, s.Borders = nullptr;
    return std::make_shared<const TdxSpreadSheetCellStyleHandle>(s);
  };
  auto rule = [&](Kind kind, TColor color) {
    TdxSpreadSheetConditionalFormattingRule r;
    r.Kind = kind;
    // Left, top, right, bottom: column A, rows 1 to 6.
    r.Areas = {{0, 0, 0, 5}};
    r.Style = fill(color);
    return r;
  };
  struct Case {
    const char* name;
    TdxSpreadSheetConditionalFormattingRule rule;
    const char* holds;  // per row of A1:A6
  };
  std::vector<Case> cases;
  {
    auto r = rule(Kind::Expression, 1);
    // Written for A1, the condition reads A2 when it is asked about A2, and so on down. Of 1, 2,
    // 3, 4, 5, 5 the second and fourth are even, which gives 010100.
    r.Expression1 = Parsed(u"=MOD(A1,2)=0");
    cases.push_back({"expression at each cell", r, "010100"});
  }
  {
    auto r = rule(Kind::CellIs, 1);
    r.Operator = TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator::cicoBetween;
    // The larger bound comes first; the rule must still hold for 2, 3 and 4.
    r.Expression1 = Parsed(u"=4");
    r.Expression2 = Parsed(u"=2");
    cases.push_back({"between, bounds in either order", r, "011100"});
  }
  {
    auto r = rule(Kind::CellIs, 1);
    r.Operator = TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator::cicoGreaterThan;
    r.Expression1 = Parsed(u"=$A$3");
    cases.push_back({"greater than a cell", r, "000111"});
  }
  {
    // The sum is 20 over six cells. 4 and the two fives lie above 3.33, and 1, 2 and 3 below it.
    // The case holds a copy of the rule, so changing r afterwards makes the second case and leaves
    // the first alone.
    auto r = rule(Kind::AboveOrBelowAverage, 1);  // mean 3.33
    cases.push_back({"above average", r, "000111"});
    r.AverageOperator = TdxSpreadSheetConditionalFormattingRuleAboveOrBelowAverageOperator::abacoBelowOrEqualAverage;
    cases.push_back({"below or equal average", r, "111000"});
  }
  cases.push_back({"duplicates", rule(Kind::DuplicateValues, 1), "000011"});
  cases.push_back({"uniques", rule(Kind::UniqueValues, 1), "111100"});
  {
    // The two highest values are the two fives. For the second case, 50 percent of six cells is
    // three, so 1, 2 and 3 hold.
    auto r = rule(Kind::TopBottomValues, 1);
    r.Value = 2;
    cases.push_back({"top 2 (ties count)", r, "000011"});
    r.Direction = TdxSpreadSheetConditionalFormattingRuleTopBottomValuesDirection::tbvdBottom;
    r.ValueType = TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType::tbvvtPercent;
    r.Value = 50;
    cases.push_back({"bottom 50 percent", r, "111000"});
  }
  for (const Case& c : cases) {
    // The evaluator is made after the rules are in place, anew for every case, so no result of an
    // earlier rule can be left in it.
    sheet.ConditionalFormatting() = {c.rule};
    TdxSpreadSheetConditionalFormattingEvaluator evaluator(book, sheet);
    std::string holds;
    for (int r = 0; r < 6; ++r) holds += evaluator.Evaluate(r, 0).Applied ? '1' : '0';
    EXPECT_EQ(holds, c.holds) << c.name;
    EXPECT_FALSE(evaluator.Evaluate(0, 1).Applied) << c.name;  // outside the areas
  }

  // The first rule's parts win; a rule's unset parts keep the cell's own.
  TdxSpreadSheetCellStyleHandle bold = *styles.DefaultStyle();
  TdxSpreadSheetFontHandle font = *bold.Font;
  font.Style = fsBold;
  bold.Font = styles.AddFont(font);
  // Both rules below hold everywhere through =TRUE and differ in the fill alone. The colour
  // therefore shows which rule came first, and the bold font, which neither rule sets, shows that
  // an unset part falls back to the cell.
  sheet.CreateCell(0, 0).SetStyle(styles.AddStyle(bold));
  auto first = rule(Kind::Expression, 0x0000FF);
  first.Expression1 = Parsed(u"=TRUE");
  auto second = first;
  second.Style = fill(0x00FF00);
  sheet.ConditionalFormatting() = {first, second};
  TdxSpreadSheetConditionalFormattingEvaluator evaluator(book, sheet);
  TdxSpreadSheetConditionalFormattingResult shown = evaluator.Evaluate(0, 0);
  EXPECT_EQ(shown.Style->Brush->BackgroundColor, 0x0000FFu);
  EXPECT_EQ(shown.Style->Font->Style, fsBold);
  EXPECT_EQ(evaluator.Evaluate(0, 0).Style, shown.Style);  // interned

  // A colour scale from red at the minimum to green at the maximum; a data
  // bar's length; the icon of the value's band.
  TdxSpreadSheetConditionalFormattingRule scale;
  scale.Kind = Kind::TwoColorScale;
  scale.Areas = {{0, 0, 0, 5}};
  scale.Stops.resize(2);
  scale.Stops[0].Color = 0x0000FF;
  scale.Stops[1].Color = 0x00FF00;
  TdxSpreadSheetConditionalFormattingRule bar = scale;
  bar.Kind = Kind::DataBar;
  TdxSpreadSheetConditionalFormattingRule icons = scale;
  icons.Kind = Kind::IconSet;
  icons.PresetName = u"3Arrows";
  // Percent stops are measured along the span from the lowest to the highest value: 1 + 4 × 0.33 =
  // 2.32 and 1 + 4 × 0.67 = 3.68. So 1 gets icon 0, 3 gets icon 1 and 5 gets icon 2.
  icons.Stops.resize(3);
  icons.Stops[1].ValueType = icons.Stops[2].ValueType = TdxSpreadSheetConditionalFormattingValueType::cssvtPercent;
  icons.Stops[1].Value = 33;
  icons.Stops[2].Value = 67;
  // The three rules cover the same cells, and one result carries the scale colour, the bar and the
  // icon side by side.
  sheet.ConditionalFormatting() = {scale, bar, icons};
  TdxSpreadSheetConditionalFormattingEvaluator colours(book, sheet);
  EXPECT_EQ(*colours.Evaluate(0, 0).ScaleColor, 0x0000FFu);
  EXPECT_EQ(*colours.Evaluate(4, 0).ScaleColor, 0x00FF00u);
  // Half of 255 is 127.5, which is rounded up to 128, or 0x80, in red and in green.
  EXPECT_EQ(*colours.Evaluate(2, 0).ScaleColor, 0x008080u);  // halfway: 3 of 1..5
  // 2 lies a quarter of the way from 1 to 5: (2 - 1) / 4.
  EXPECT_DOUBLE_EQ(colours.Evaluate(1, 0).DataBar->Fraction, 0.25);
  EXPECT_EQ(colours.Evaluate(0, 0).Icon->Index, 0);
  EXPECT_EQ(colours.Evaluate(2, 0).Icon->Index, 1);  // 3 >= 1 + 4 × 33%
  EXPECT_EQ(colours.Evaluate(4, 0).Icon->Index, 2);

  // Negative bars in their own colour, or in the positive one when set to clDefault.
  sheet.CreateCell(5, 0).SetAsFloat(-1);
  bar.DataBarStyle.PositiveBarBorderColor = 0x111111;
  sheet.ConditionalFormatting() = {bar};
  EXPECT_EQ(TdxSpreadSheetConditionalFormattingEvaluator(book, sheet).Evaluate(5, 0).DataBar->Color, bar.DataBarStyle.NegativeBarColor);
  sheet.ConditionalFormatting()[0].DataBarStyle.NegativeBarColor = clDefault;
  sheet.ConditionalFormatting()[0].DataBarStyle.NegativeBarBorderColor = clDefault;
  // The bar is copied out, since the evaluator and the result it returned are temporaries that end
  // with this statement. With both negative colours set to clDefault the positive ones are used,
  // including the border set to 0x111111 above.
  auto negative = *TdxSpreadSheetConditionalFormattingEvaluator(book, sheet).Evaluate(5, 0).DataBar;
  EXPECT_TRUE(negative.Negative);
  EXPECT_EQ(negative.Color, bar.DataBarStyle.PositiveBarColor);
  EXPECT_EQ(negative.BorderColor, 0x111111u);
}

// What the engine cannot compute (a function without a body, a name or a
// sheet the workbook lacks) keeps the result the file holds; what it can
// compute replaces the file's result.
TEST(Formula, TheFilesResultStandsWhereTheEngineCannotCompute) {
  Book b;
  b.Set(0, 0, 0, u"=NOSUCHFUNCTION(1)");
  b.Set(0, 1, 0, u"=BAHTTEXT(5)");  // known, without a body
  // Adds two results that were taken over from the file, 40 and 2: a kept result counts as the
  // cell's value for other formulas, which are computed as usual.
  b.Set(0, 2, 0, u"=A1+A2");
  b.Set(0, 3, 0, u"=1+1");
  b.Set(0, 4, 0, u"=NOSUCHFUNCTION(2)");  // no cached result
  b.Set(0, 5, 0, u"=Unknown+1");
  b.Set(0, 6, 0, u"=VLOOKUP(1,#REF!,2,FALSE)");  // a reference the reader could not keep
  b.Set(0, 7, 0, u"=#REF!+1");                   // no cached result
  b.Set(0, 8, 0, u"=[1]!LUCANET(\"Ist\")");     // another workbook's function
  b.Set(0, 9, 0, u"=FLOOR(beta,1,2)");          // a count FLOOR does not take
  b.Set(0, 10, 0, u"=FLOOR(1.2,1,2)");          // no cached result
  b.Set(0, 11, 0, u"=ROMAN(499,1)");            // a form the engine does not compute
  TdxSpreadSheetTableView& s = b.book.Sheet(0);
  // The results are set after the formulas and before Calculate. The 7 for =1+1 is wrong, so the 2
  // shown proves that the cell was computed anew. Row 10 keeps a result that is itself an error,
  // and the cells without a result show the engine's own error.
  s.FindCell(0, 0)->SetCachedFormulaResult(TdxSpreadSheetValue::Number(40));
  s.FindCell(1, 0)->SetCachedFormulaResult(TdxSpreadSheetValue::Number(2));
  s.FindCell(3, 0)->SetCachedFormulaResult(TdxSpreadSheetValue::Number(7));
  s.FindCell(5, 0)->SetCachedFormulaResult(TdxSpreadSheetValue::String(u"kept"));
  s.FindCell(6, 0)->SetCachedFormulaResult(TdxSpreadSheetValue::Number(64));
  s.FindCell(8, 0)->SetCachedFormulaResult(TdxSpreadSheetValue::String(u"pls. update"));
  s.FindCell(9, 0)->SetCachedFormulaResult(TdxSpreadSheetValue::Error(TdxSpreadSheetFormulaErrorCode::ecName));
  s.FindCell(11, 0)->SetCachedFormulaResult(TdxSpreadSheetValue::String(u"LDVLIV"));
  TdxSpreadSheetCalculator(b.book).Calculate();
  EXPECT_EQ(b.Display(0, 0, 0), "40");
  EXPECT_EQ(b.Display(0, 1, 0), "2");
  EXPECT_EQ(b.Display(0, 2, 0), "42");
  EXPECT_EQ(b.Display(0, 3, 0), "2");
  EXPECT_EQ(b.Display(0, 4, 0), "#NAME?");
  EXPECT_EQ(b.Display(0, 5, 0), "kept");
  EXPECT_EQ(b.Display(0, 6, 0), "64");
  EXPECT_EQ(b.Display(0, 7, 0), "#REF!");
  EXPECT_EQ(b.Display(0, 8, 0), "pls. update");
  EXPECT_EQ(b.Display(0, 9, 0), "#NAME?");
  EXPECT_EQ(b.Display(0, 10, 0), "#VALUE!");
  EXPECT_EQ(b.Display(0, 11, 0), "LDVLIV");
}

// Excel leaves SUBTOTAL cells out of a SUBTOTAL (LibreOffice counts them);
// lookups over whole columns find what a bounded range finds.
TEST(Formula, SubtotalsAndWholeColumnLookups) {
  Book b;
  TdxSpreadSheetTableView& s = b.book.Sheet(0);
  for (int r = 0; r < 3; ++r) s.CreateCell(r, 0).SetAsFloat(r + 1);
  // A4 is 1 + 2 + 3 = 6. A5 covers A4 as well but leaves it out, because A4 is a SUBTOTAL itself,
  // and so is 6 too; counting it would give 12.
  b.Set(0, 3, 0, u"=SUBTOTAL(9,A1:A3)");
  b.Set(0, 4, 0, u"=SUBTOTAL(9,A1:A4)");
  for (int r = 0; r < 200; ++r) {
    b.book.Sheet(1).CreateCell(r, 1).SetAsFloat(r);
    b.book.Sheet(1).CreateCell(r, 2).SetAsFloat(r * 10);
  }
  b.Set(0, 0, 3, u"=VLOOKUP(150,Sheet2!B:C,2,FALSE)");
  // With TRUE the lookup takes the last key not above 150.5, which is 150, and so returns 1500.
  // MATCH below returns a position instead: key 199 is in row 200, because the keys start at 0.
  b.Set(0, 1, 3, u"=VLOOKUP(150.5,Sheet2!B:C,2,TRUE)");
  b.Set(0, 2, 3, u"=MATCH(199,Sheet2!B:B,0)");
  b.Set(0, 3, 3, u"=VLOOKUP(1000,Sheet2!B:C,2,FALSE)");
  // XFD is the last column, so the range is a whole row. It holds the 1 of A1 and the 1500 that D1
  // computes, but no 2.
  b.Set(0, 4, 3, u"=HLOOKUP(2,A1:XFD1,1,FALSE)");
  TdxSpreadSheetCalculator(b.book).Calculate();
  EXPECT_EQ(b.Display(0, 4, 0), "6");
  EXPECT_EQ(b.Display(0, 0, 3), "1500");
  EXPECT_EQ(b.Display(0, 1, 3), "1500");
  EXPECT_EQ(b.Display(0, 2, 3), "200");
  EXPECT_EQ(b.Display(0, 3, 3), "#N/A");
  EXPECT_EQ(b.Display(0, 4, 3), "#N/A");
}

// Exact lookups match as a scan from the top does: the first of equal keys,
// text without case, numbers and texts apart, formula cells by their results.
TEST(Formula, ExactLookupsFindTheFirstEqualItem) {
  Book b;
  TdxSpreadSheetTableView& data = b.book.Sheet(1);
  // Column E holds the keys and column F numbers them from 1 to 7, so the result of a VLOOKUP
  // tells which row was found. apple and APPLE are equal keys, 7 and "7" are not, and E5 becomes
  // 14 only once its own formula is computed. -0 must find the 0 in E7, although a negative zero
  // has different bits.
  data.CreateCell(0, 4).SetAsSharedString(b.book.AddSharedString(u"apple"));
  data.CreateCell(1, 4).SetAsSharedString(b.book.AddSharedString(u"APPLE"));
  data.CreateCell(2, 4).SetAsFloat(7);
  data.CreateCell(3, 4).SetAsSharedString(b.book.AddSharedString(u"7"));
  b.Set(1, 4, 4, u"=E3*2");
  data.CreateCell(5, 4).SetAsBoolean(true);
  data.CreateCell(6, 4).SetAsFloat(0);
  for (int r = 0; r < 7; ++r) data.CreateCell(r, 5).SetAsFloat(r + 1);
  // Rows 10 and 11 serve the lookups along a row: the b in the second column must win over the B
  // in the third, which gives 2 in both cases.
  data.CreateCell(9, 0).SetAsSharedString(b.book.AddSharedString(u"a"));
  data.CreateCell(9, 1).SetAsSharedString(b.book.AddSharedString(u"b"));
  data.CreateCell(9, 2).SetAsSharedString(b.book.AddSharedString(u"B"));
  for (int c = 0; c < 3; ++c) data.CreateCell(10, c).SetAsFloat(c + 1);
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"=VLOOKUP(\"Apple\",Sheet2!E:F,2,FALSE)", "1"},
      {u"=VLOOKUP(\"7\",Sheet2!E:F,2,FALSE)", "4"},
      {u"=VLOOKUP(7,Sheet2!E:F,2,FALSE)", "3"},
      {u"=VLOOKUP(14,Sheet2!E:F,2,FALSE)", "5"},
      {u"=VLOOKUP(TRUE,Sheet2!E:F,2,FALSE)", "6"},
      {u"=VLOOKUP(-0,Sheet2!E:F,2,FALSE)", "7"},
      {u"=VLOOKUP(8,Sheet2!E:F,2,FALSE)", "#N/A"},
      {u"=MATCH(\"apple\",Sheet2!E2:E7,0)", "1"},
      {u"=MATCH(\"ap*\",Sheet2!E2:E7,0)", "1"},
      {u"=HLOOKUP(\"b\",Sheet2!A10:C11,2,FALSE)", "2"},
      {u"=MATCH(\"B\",Sheet2!10:10,0)", "2"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) b.Set(0, int(i), 0, cases[i].first);
  TdxSpreadSheetCalculator(b.book).Calculate();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(b.Display(0, int(i), 0), cases[i].second) << U8(cases[i].first);
}

// TEXT formats a Boolean as the text TRUE or FALSE: a code's text section applies.
TEST(Formula, TextFormatsBooleansAsText) {
  Book b;
  // A format code has up to four parts, for positive, negative, zero and text. The first case
  // fills the text part alone, and a Boolean uses it; a code without that part leaves TRUE as it
  // is. 1.005 is stored slightly below its written value, yet must give 1.01. Each comma at the
  // end divides by a thousand, so 1234567 becomes 1.2.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"=TEXT(TRUE,\";;;\"\"hi\"\"\")", "hi"},
      {u"=TEXT(FALSE,\"-@-\")", "-FALSE-"},
      {u"=TEXT(TRUE,\"0.00\")", "TRUE"},
      {u"=TEXT(100000,\"0e0\")", "1e5"},
      {u"=TEXT(1.005,\"0.00\")", "1.01"},  // rounded as ROUND(1.005,2) is
      {u"=TEXT(1234567,\"0.0,,\")", "1.2"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) b.Set(0, int(i), 0, cases[i].first);
  TdxSpreadSheetCalculator(b.book).Calculate();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(b.Display(0, int(i), 0), cases[i].second) << U8(cases[i].first);
}

// Operators, IF and the IS functions take ranges item by item in array
// formulas and in SUMPRODUCT's arguments, array constants always; elsewhere a
// range stands for its cell in the formula's row or column.
TEST(Formula, ArraysItemByItem) {
  Book b;
  TdxSpreadSheetTableView& s = b.book.Sheet(0);
  for (int r = 0; r < 4; ++r) {
    s.CreateCell(r, 0).SetAsFloat(r + 1);
    s.CreateCell(r, 1).SetAsFloat((r + 1) * 10);
  }
  s.CreateCell(4, 0).SetAsSharedString(b.book.AddSharedString(u"x"));
  // C11 lies below the rows of the data, so an ordinary formula finds no cell of A1:A4 in its own
  // row and shows #VALUE!. The same text as an array formula goes through the items: 10 + 40 + 90
  // + 160 = 300.
  const TdxSpreadSheetArea one{2, 10, 2, 10};  // C11
  // The expected texts follow from A1:A5 = 1, 2, 3, 4, "x" and B1:B4 = 10 to 40. A result of
  // several items shows its first in a single cell, as 10 / 1 for B1:B4/A1:A2. ROUND of the thirds
  // gives 0, 1, 1 and 1. IFNA replaces #N/A alone, so 1/0 still comes through as #DIV/0!.
  struct Case {
    const char16_t* formula;
    bool array;
    const char* shown;
  } cases[] = {
      {u"=SUM(A1:A4*B1:B4)", true, "300"},
      {u"=SUM(A1:A4*B1:B4)", false, "#VALUE!"},
      {u"=SUMPRODUCT((A1:A4>2)*B1:B4)", false, "70"},
      {u"=MIN(IF(A1:A4>1,B1:B4))", true, "20"},
      {u"=SUM(IF(A1:A4>2,1,0))", true, "2"},
      {u"=SUM(1*ISNUMBER(A1:A5))", true, "4"},
      {u"=SUM(-A1:A4)", true, "-10"},
      {u"=SUM({1,2,3}*2)", false, "12"},
      {u"=SUM(IF(A1:A4&\"\"=\"2\",1,0))", true, "1"},
      {u"=B1:B4/A1:A2", true, "10"},
      {u"=INDEX(TRANSPOSE(A1:B2),1,2)", true, "2"},
      {u"=SUM(MMULT(A1:B2,{1;1}))", true, "33"},
      {u"=MMULT(A1:A2,A1:A2)", true, "#VALUE!"},
      // functions of single values, item by item
      {u"=SUM(1*NOT(ISBLANK(A1:A6)))", true, "5"},
      {u"=SUMPRODUCT(1*NOT(ISBLANK(A1:A6)))", false, "5"},
      {u"=SUMPRODUCT(LEN(B1:B4))", false, "8"},
      {u"=SUM(ROUND(A1:A4/3,0))", true, "3"},
      {u"=SUMPRODUCT(MOD(A1:A4,2))", false, "2"},
      {u"=SUMPRODUCT(--(LEFT(A1:A5,1)=\"x\"))", false, "1"},
      {u"=SUM(VALUE(A1:A5))", true, "#VALUE!"},
      {u"=SUM(IFERROR(VALUE(A1:A5),0))", true, "10"},
      {u"=SUMPRODUCT(IFNA(IF(A1:A4>2,NA(),A1:A4),0))", false, "3"},
      {u"=SUMPRODUCT(IFNA(IF(A1:A4>2,NA(),1/0),0))", false, "#DIV/0!"},
      {u"=LEN(B1:B4)", false, "#VALUE!"},
  };
  for (const Case& c : cases) {
    if (c.array) b.SetArray(10, 2, c.formula, one);
    else b.Set(0, 10, 2, c.formula);
    TdxSpreadSheetCalculator(b.book).Calculate();
    EXPECT_EQ(b.Display(0, 10, 2), c.shown) << U8(c.formula) << (c.array ? " as an array formula" : "");
  }
  // each cell of an array formula's area shows its item; past the result, #N/A
  const TdxSpreadSheetArea area{3, 0, 3, 4};  // D1:D5
  // Every cell holds the same formula with the same area and shows the item at its own place: 1 ×
  // 10, 2 × 20 and so on. The result has four items, so the fifth cell has none left.
  for (int r = 0; r < 5; ++r) b.SetArray(r, 3, u"=A1:A4*B1:B4", area);
  TdxSpreadSheetCalculator(b.book).Calculate();
  std::string shown;
  for (int r = 0; r < 5; ++r) shown += b.Display(0, r, 3) + " ";
  EXPECT_EQ(shown, "10 40 90 160 #N/A ");
}

// Criteria as Excel matches them: a number takes a text that reads as it,
// an empty criterion cell stands for 0, "" takes blanks and empty texts, "="
// blanks only, "<>" everything but blanks, "<=" and ">=" against nothing
// nothing.
TEST(Formula, CriteriaMatchAsExcelDoes) {
  Book b;
  TdxSpreadSheetTableView& s = b.book.Sheet(0);
  // Blank means that no cell is made at all; put below does nothing for it. That differs from Text
  // with an empty string, which is a cell that exists and holds a text of length 0.
  enum Kind { Blank, Number, Text };
  struct Case {
    Kind criterionKind;
    const char16_t* criterion;
    Kind cellKind;
    const char16_t* cell;
    const char* count;
  } cases[] = {
      {Number, u"1", Text, u"1", "1"},   {Text, u"=22", Text, u"22", "1"}, {Text, u"<>1", Text, u"1", "0"},
      {Text, u">0", Text, u"1", "0"},    {Blank, u"", Text, u"", "0"},     {Blank, u"", Number, u"0", "1"},
      {Text, u"", Text, u"", "1"},       {Text, u"", Blank, u"", "1"},     {Text, u"=", Text, u"", "0"},
      {Text, u"=", Blank, u"", "1"},     {Text, u"<>", Text, u"", "1"},    {Text, u"<>", Blank, u"", "0"},
      {Text, u"<=", Text, u"", "0"},     {Text, u">=", Text, u"", "0"},    {Text, u"a*", Text, u"abc", "1"},
  };
  auto put = [&](int row, int column, Kind kind, const char16_t* text) {
    if (kind == Number) s.CreateCell(row, column).SetAsFloat(std::stod(U8(text)));
    else if (kind == Text) s.CreateCell(row, column).SetAsSharedString(b.book.AddSharedString(text));
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    put(int(i), 0, cases[i].criterionKind, cases[i].criterion);
    put(int(i), 1, cases[i].cellKind, cases[i].cell);
    const std::u16string row = QString::number(i + 1).toStdU16String();
    // Case i sits in row i + 1 with the criterion in A, the tested cell in B and the count in C,
    // so the first is =COUNTIF(B1,A1). The range is a single cell, hence the count is 0 or 1 and
    // says whether the criterion matched.
    b.Set(0, int(i), 2, (u"=COUNTIF(B" + row + u",A" + row + u")").c_str());
  }
  TdxSpreadSheetCalculator(b.book).Calculate();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(b.Display(0, int(i), 2), cases[i].count) << "criterion \"" << U8(cases[i].criterion) << "\" cell \"" << U8(cases[i].cell) << "\"";
}

// Matrices and least-squares fits on data whose results are known exactly
// (y = 1 + 2 x1 + 3 x2, y = 3 * 2^x) or by hand (the statistics of
// x = 1..4, y = 2, 3, 5, 4: slope 0.8, intercept 1.5, r squared 0.64).
TEST(Formula, MatricesAndLinearFits) {
  Book b;
  TdxSpreadSheetTableView& s = b.book.Sheet(0);
  // Exact data lets the fits be checked by hand. Column C becomes 9, 8, 19, 18, 26, and for x1 = 6
  // and x2 = 7 the fit gives 1 + 12 + 21 = 34. Column D doubles from 6 to 96, so the growth goes
  // on to 192 and 384.
  const double x1[] = {1, 2, 3, 4, 5}, x2[] = {2, 1, 4, 3, 5};
  for (int r = 0; r < 5; ++r) {
    s.CreateCell(r, 0).SetAsFloat(x1[r]);                         // A: x1
    s.CreateCell(r, 1).SetAsFloat(x2[r]);                         // B: x2
    s.CreateCell(r, 2).SetAsFloat(1 + 2 * x1[r] + 3 * x2[r]);     // C: y of both
    s.CreateCell(r, 3).SetAsFloat(3 * std::pow(2.0, x1[r]));      // D: growth
  }
  // These points lie on no line, so the fits are true averages: 1.5 + 0.8 × 5 = 5.5. With the
  // constant forced to 0 the slope is the sum of xy over the sum of x squared, 39 / 30 = 1.3, and
  // the value at 5 is 6.5.
  const double y[] = {2, 3, 5, 4};
  for (int r = 0; r < 4; ++r) s.CreateCell(r, 4).SetAsFloat(y[r]);  // E: noisy
  const TdxSpreadSheetArea row{6, 10, 12, 10};  // G11:M11
  struct Case {
    const char16_t* formula;
    // The formula fills the seven cells G11:M11 in every case, and this says how many of them are
    // compared. Cells past the end of a result show #N/A. LINEST lists the slopes from the last
    // variable to the first and then the constant, hence 3 2 1.
    int items;          // of G11:M11
    const char* shown;
  } cases[] = {
      {u"=MDETERM({1,2;3,4})", 1, "-2"},
      {u"=MDETERM({2,0,0;0,3,0;0,0,4})", 1, "24"},
      {u"=MDETERM({1,2;2,4})", 1, "0"},
      {u"=MDETERM(A1:B3)", 1, "#VALUE!"},
      {u"=TRANSPOSE(MINVERSE({4,7;2,6}))", 3, "0.6 -0.2 #N/A"},
      {u"=MINVERSE({1,2;2,4})", 1, "#NUM!"},
      {u"=TREND(C1:C5,A1:B5,{6,7})", 1, "34"},
      {u"=TRANSPOSE(TREND(C1:C5,A1:B5))", 6, "9 8 19 18 26 #N/A"},
      {u"=TREND(E1:E4,,{5,6})", 2, "5.5 6.3"},
      {u"=TREND(E1:E4,A1:A4,5,FALSE)", 1, "6.5"},
      {u"=GROWTH(D1:D5,A1:A5,{6,7})", 2, "192 384"},
      {u"=LINEST(C1:C5,A1:B5)", 4, "3 2 1 #N/A"},
      {u"=LINEST(E1:E4)", 2, "0.8 1.5"},
      {u"=LOGEST(D1:D5,A1:A5)", 2, "2 3"},
      {u"=TREND(C1:C5,A1:A3)", 1, "#REF!"},
  };
  for (const Case& c : cases) {
    for (int k = row.Left; k <= row.Right; ++k) b.SetArray(10, k, c.formula, row);
    TdxSpreadSheetCalculator(b.book).Calculate();
    std::string shown;
    for (int k = row.Left; k < row.Left + c.items; ++k) shown += (shown.empty() ? "" : " ") + b.Display(0, 10, k);
    EXPECT_EQ(shown, c.shown) << U8(c.formula);
  }
  // LINEST's statistics, row by row: errors, r squared and the error of y, F and the degrees of freedom, the sums
  const TdxSpreadSheetArea block{6, 12, 7, 16};  // G13:H17
  for (int r = block.Top; r <= block.Bottom; ++r)
    for (int k = block.Left; k <= block.Right; ++k) b.SetArray(r, k, u"=LINEST(E1:E4,A1:A4,TRUE,TRUE)", block);
  TdxSpreadSheetCalculator(b.book).Calculate();
  std::string stats;
  for (int r = block.Top; r <= block.Bottom; ++r)
    for (int k = block.Left; k <= block.Right; ++k) stats += b.Display(0, r, k) + " ";
  // The figures support each other: the sums are 3.2 explained and 1.8 left over, so r squared is
  // 3.2 / 5 = 0.64, the error of y is the root of 1.8 / 2, and F is 3.2 / 0.9 = 3.5556 with 2
  // degrees of freedom.
  EXPECT_EQ(stats, "0.8 1.5 0.424264068711928 1.16189500386222 0.64 0.948683298050514 3.55555555555556 2 3.2 1.8 ");
}

// INDEX with row or column 0 gives the whole array or one of its lines, and
// its array argument is taken item by item outside an array formula too.
TEST(Formula, IndexOfAWholeArray) {
  Book b;
  TdxSpreadSheetTableView& s = b.book.Sheet(0);
  const char16_t* groups[] = {u"A", u"A", u"B", u"B"};
  for (int r = 0; r < 4; ++r) {
    // Column A is 1, 11, 21, 31, which makes each item recognisable: the condition on "A" keeps 1
    // and 11, so MAX gives 11, and the third item doubled is 42.
    s.CreateCell(r, 0).SetAsFloat(r * 10 + 1);
    s.CreateCell(r, 1).SetAsSharedString(b.book.AddSharedString(groups[r]));
  }
  ExpectShown(b, {
      {u"=MAX(INDEX((B1:B4=\"A\")*A1:A4,0))", "11"},
      {u"=SUM(INDEX({1,2;3,4},0,2))", "6"},
      {u"=SUM(INDEX({1,2;3,4},2,0))", "7"},
      {u"=SUM(INDEX({1,2;3,4},0,0))", "10"},
      {u"=INDEX(A1:A4*2,3)", "42"},
  });
}

// Statistics and conditional choices, against values worked out by hand and
// by Python's math and statistics modules on the same data.
TEST(Formula, StatisticsAndConditions) {
  Book b;
  TdxSpreadSheetTableView& s = b.book.Sheet(0);
  const double x[] = {1, 2, 3, 4, 5, 10}, y[] = {2, 4, 5, 4, 5, 7};
  for (int r = 0; r < 6; ++r) s.CreateCell(r, 0).SetAsFloat(x[r]), s.CreateCell(r, 1).SetAsFloat(y[r]);
  // The functions ending in A count TRUE as 1 and a text as 0, so C1:C3 stands for 1, 0, 2 with
  // mean 1. The sample variance is 2 / 2 = 1; the population deviation, the root of 2 / 3, becomes
  // 1 through the factor in the formula.
  s.CreateCell(0, 2).SetAsBoolean(true);
  s.CreateCell(1, 2).SetAsSharedString(b.book.AddSharedString(u"x"));
  s.CreateCell(2, 2).SetAsFloat(2);
  // TRIMMEAN takes 0.4 of six values, 2.4, down to an even 2: one goes at each end, and the mean
  // of 2, 3, 4, 5 is 3.5. KURT needs at least four values, so three give an error. CEILING.MATH
  // rounds -5.5 up to -4, or away from zero to -6 when its third argument is set. MAXIFS gives 0
  // when nothing matches.
  ExpectShown(b, {
      {u"=SKEW(A1:A6)", "1.43959027452795"},
      {u"=KURT(A1:A6)", "2.43773179252889"},
      {u"=KURT(A1:A3)", "#DIV/0!"},
      {u"=TRIMMEAN(A1:A6,0.4)", "3.5"},
      {u"=SUMXMY2(A1:A6,B1:B6)&\" \"&SUMX2MY2(A1:A6,B1:B6)&\" \"&SUMX2PY2(A1:A6,B1:B6)", "18 20 290"},
      {u"=COVAR(A1:A6,B1:B6)", "3.91666666666667"},
      {u"=STEYX(B1:B6,A1:A6)", "0.811798246760008"},
      {u"=VARA(C1:C3)", "1"},
      {u"=STDEVPA(C1:C3)*SQRT(3/2)", "1"},
      {u"=FISHER(0.5)", "0.549306144334055"},
      {u"=FISHERINV(FISHER(0.5))", "0.5"},
      {u"=FISHER(1)", "#NUM!"},
      {u"=GAMMALN(5)", "3.17805383034795"},
      {u"=EXPONDIST(1,2,TRUE)", "0.864664716763387"},
      {u"=POISSON(2,3,FALSE)", "0.224041807655388"},
      {u"=POISSON(2,3,TRUE)", "0.423190081126844"},
      {u"=WEIBULL(2,3,4,TRUE)", "0.117503097415405"},
      {u"=_xlfn.NORM.S.DIST(1,TRUE)", "0.841344746068543"},
      {u"=_xlfn.CEILING.MATH(-5.5,2)&\" \"&_xlfn.CEILING.MATH(-5.5,2,1)&\" \"&_xlfn.FLOOR.MATH(-5.5,2)&\" \"&_xlfn.FLOOR.MATH(5.5,2,1)", "-4 -6 -6 4"},
      {u"=_xlfn.IFS(A1>1,\"a\",A2=2,\"b\")", "b"},
      {u"=_xlfn.IFS(FALSE,1)", "#N/A"},
      {u"=_xlfn.SWITCH(A2,1,\"one\",2,\"two\",\"other\")&_xlfn.SWITCH(9,1,\"one\",\"other\")", "twoother"},
      {u"=_xlfn.SWITCH(9,1,\"one\")", "#N/A"},
      {u"=_xlfn.MAXIFS(B1:B6,A1:A6,\">2\")&\" \"&_xlfn.MINIFS(B1:B6,A1:A6,\">2\")&\" \"&_xlfn.MAXIFS(B1:B6,A1:A6,\">20\")", "7 4 0"},
  });
}

// Distributions and tests on samples against scipy.stats (computed once for
// these arguments; the text shows 15 digits, so agreement is to 1e-12).
TEST(Formula, DistributionsAgreeWithScipy) {
  Book b;
  TdxSpreadSheetTableView& s = b.book.Sheet(0);
  const double x[] = {1, 2, 3, 4, 5, 10}, y[] = {2, 4, 5, 4, 5, 7};
  for (int r = 0; r < 6; ++r) s.CreateCell(r, 0).SetAsFloat(x[r]), s.CreateCell(r, 1).SetAsFloat(y[r]);
  struct Case {
    const char16_t* formula;
    double expected;
  };
  const Case cases[] = {
      {u"=BINOMDIST(3,10,0.3,FALSE)", 0.26682793199999977},
      {u"=BINOMDIST(3,10,0.3,TRUE)", 0.6496107184000002},
      {u"=CRITBINOM(10,0.3,0.5)", 3},
      {u"=NEGBINOMDIST(4,3,0.25)", 0.07415771484375},
      {u"=HYPGEOMDIST(1,4,8,20)", 0.3632610939112487},
      {u"=LOGNORMDIST(4,3.5,1.2)", 0.03908355570680047},
      {u"=LOGINV(0.039084,3.5,1.2)", 4.000025218680636},
      {u"=CONFIDENCE(0.05,2.5,50)", 0.6929519121748389},
      {u"=GAMMADIST(10,9,2,TRUE)", 0.0680936347218484},
      {u"=GAMMADIST(10,9,2,FALSE)", 0.032639019674079325},
      {u"=GAMMAINV(0.068094,9,2)", 10.000011191437181},
      {u"=CHIDIST(18.307,10)", 0.05000058909139812},
      {u"=CHIINV(0.05,10)", 18.30703805327515},
      {u"=TDIST(1.96,60,2)", 0.05464492973652926},
      {u"=TDIST(1.96,60,1)", 0.02732246486826463},
      {u"=TINV(0.05,10)", 2.2281388519862747},  // mpmath: scipy's isf is 2e-11 short
      {u"=FDIST(15.2069,6,4)", 0.009999956997237313},
      {u"=FINV(0.01,6,4)", 15.206864861157523},
      {u"=TTEST(A1:A6,B1:B6,2,1)", 0.6793030666796038},
      {u"=TTEST(A1:A6,B1:B6,2,2)", 0.8245236947311102},
      {u"=TTEST(A1:A6,B1:B6,1,2)", 0.4122618473655551},
      {u"=TTEST(A1:A6,B1:B6,2,3)", 0.8260342871036124},
      {u"=FTEST(A1:A6,B1:B6)", 0.1719624880824371},
      {u"=ZTEST(A1:A6,4)", 0.4490598936268704},
      {u"=ZTEST(A1:A6,4,2)", 0.419128243192913},
      {u"=CHITEST({1,2;3,4},{2,4;5,4})", 0.1293739988362981},
      {u"=BETADIST(2,8,10,1,3)", 0.6854705810546875},
      {u"=BETAINV(0.6854705810546875,8,10,1,3)", 2},
  };
  for (const Case& c : cases) {
    b.Set(0, 9, 9, c.formula);
    TdxSpreadSheetCalculator(b.book).Calculate();
    const std::string shown = b.Display(0, 9, 9);
    char* end = nullptr;
    const double value = std::strtod(shown.c_str(), &end);
    // strtod has to use up the whole text. An error such as #NUM! stops it at the first character
    // and fails here, with the text shown, instead of going into the comparison as 0.
    ASSERT_TRUE(end && *end == 0 && !shown.empty()) << U8(c.formula) << " shows " << shown;
    // The tolerance is relative above 1 and absolute below: about 1.8e-11 for 18.307, but 1e-12
    // for 0.05.
    EXPECT_NEAR(value, c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected))) << U8(c.formula);
  }
  // PERCENTRANK places 4 at 3 / 5 = 0.6 and goes between neighbours for 7: 0.8 + 0.2 × 2 / 5 =
  // 0.88. FREQUENCY answers in the order the limits were given, so {5,2} yields 3 values above 2
  // and up to 5, then 2 values up to 2, then 1 above both. Probabilities that do not add up to 1
  // are an error. ROMAN(0) is an empty text, which leaves the blank at the end of that result.
  ExpectShown(b, {
      {u"=BINOMDIST(11,10,0.3,FALSE)", "#NUM!"},
      {u"=CHIDIST(-1,10)", "#NUM!"},
      {u"=TDIST(1,2,3)", "#NUM!"},
      {u"=HYPGEOMDIST(5,4,8,20)", "#NUM!"},
      {u"=PERCENTRANK(A1:A6,4)&\" \"&PERCENTRANK(A1:A6,7)&\" \"&PERCENTRANK(A1:A6,3.3,2)", "0.6 0.88 0.46"},
      {u"=PERCENTRANK(A1:A6,11)", "#N/A"},
      {u"=INDEX(FREQUENCY(A1:A6,{5,2}),1)&INDEX(FREQUENCY(A1:A6,{5,2}),2)&INDEX(FREQUENCY(A1:A6,{5,2}),3)", "321"},
      {u"=PROB({0,1,2,3},{0.2,0.3,0.1,0.4},2)&\" \"&PROB({0,1,2,3},{0.2,0.3,0.1,0.4},1,3)", "0.1 0.8"},
      {u"=PROB({0,1},{0.2,0.3},1)", "#NUM!"},
      {u"=ROMAN(1999)&\" \"&ROMAN(499,0)&\" \"&ROMAN(3999,TRUE)&\" \"&ROMAN(0)", "MCMXCIX CDXCIX MMMCMXCIX "},
      {u"=ROMAN(4000)", "#VALUE!"},
      {u"=ROWS(FREQUENCY(A1:A6,{5,2}))&COLUMNS(FREQUENCY(A1:A6,{5,2}))", "31"},
  });
}

// Working days and weeks against numpy's business-day functions and
// Python's week numbers; year fractions, depreciation and returns against
// worked examples.
TEST(Formula, WorkingDaysYearFractionsAndDepreciation) {
  Book b;
  TdxSpreadSheetTableView& s = b.book.Sheet(0);
  // The two holidays, both Mondays, take 2 from the 23 working days of the month. Ten working days
  // after January 1 is January 15, 14 days on; with that day as a holiday the answer is the 16th,
  // 15 days on.
  s.CreateCell(0, 0).SetAsFloat(DateSerial(2024, 1, 1));
  s.CreateCell(1, 0).SetAsFloat(DateSerial(2024, 1, 15));
  // Some WEEKNUM results are strung together without blanks: 2111 is week 2 with weeks from
  // Sunday, week 1 with weeks from Monday, and week 11 for March 15. The YEARFRAC bases divide
  // differently: 209 / 360 by default, then 211 / 366, 211 / 360 and 211 / 365, and the order of
  // the two dates does not matter. DB with 7 months in the first year spreads six years over seven
  // periods, so period 7 is valid there and #NUM! without the months.
  ExpectShown(b, {
      {u"=NETWORKDAYS(DATE(2024,1,1),DATE(2024,1,31))", "23"},
      {u"=NETWORKDAYS(DATE(2024,1,1),DATE(2024,1,31),A1:A2)", "21"},
      {u"=NETWORKDAYS(DATE(2024,1,31),DATE(2024,1,1))", "-23"},
      {u"=WORKDAY(DATE(2024,1,1),10)-DATE(2024,1,1)", "14"},
      {u"=WORKDAY(DATE(2024,1,1),10,A2)-DATE(2024,1,1)", "15"},
      {u"=WORKDAY(DATE(2024,1,15),-10)-DATE(2024,1,1)", "0"},
      {u"=WEEKNUM(DATE(2024,1,7))&WEEKNUM(DATE(2024,1,7),2)&WEEKNUM(DATE(2024,3,15))", "2111"},
      {u"=WEEKNUM(DATE(2023,1,1),2)&\" \"&WEEKNUM(DATE(2023,12,31))&\" \"&WEEKNUM(DATE(2023,12,31),21)", "1 53 52"},
      {u"=WEEKNUM(DATE(2021,1,3),21)&\" \"&WEEKNUM(DATE(2024,12,31),21)&\" \"&WEEKNUM(DATE(2024,1,7),17)", "53 1 2"},
      {u"=WEEKNUM(1,5)", "#NUM!"},
      // day 0 of the 1900 system is January 0, 1900
      {u"=YEAR(0)&\" \"&MONTH(0)&\" \"&DAY(0)&\" \"&DATE(YEAR(0),MONTH(0),DAY(0))", "1900 1 0 0"},
      {u"=YEARFRAC(DATE(2012,1,1),DATE(2012,7,30))", "0.580555555555556"},
      {u"=YEARFRAC(DATE(2012,1,1),DATE(2012,7,30),1)", "0.576502732240437"},
      {u"=YEARFRAC(DATE(2012,7,30),DATE(2012,1,1),2)", "0.586111111111111"},
      {u"=YEARFRAC(DATE(2012,1,1),DATE(2012,7,30),3)", "0.578082191780822"},
      {u"=YEARFRAC(DATE(2010,6,1),DATE(2013,6,1),1)", "3.00068446269678"},
      {u"=YEARFRAC(DATE(2023,2,28),DATE(2024,2,29),0)&\" \"&YEARFRAC(DATE(2023,1,31),DATE(2023,3,31),4)", "1 0.166666666666667"},
      {u"=YEARFRAC(1,2,5)", "#NUM!"},
      {u"=DDB(2400,300,10,1)&\" \"&DDB(2400,300,10,10)&\" \"&DDB(2400,300,120,1,2)", "480 22.1225472000002 40"},
      {u"=DDB(2400,300,10,11)", "#NUM!"},
      {u"=DB(1000000,100000,6,1,7)&\" \"&DB(1000000,100000,6,2,7)&\" \"&DB(1000000,100000,6,7,7)",
       "186083.333333333 259639.416666667 15845.0984738481"},
      {u"=DB(1000000,100000,6,7)", "#NUM!"},
      // VDB as LibreOffice computes it (converted to CSV), but for the first: 2400 * 2 / 3650
      // exactly, which LibreOffice gives as 1.31506849315065
      {u"=VDB(2400,300,3650,0,1)&\" \"&VDB(2400,300,10,6,10)&\" \"&VDB(2400,300,10,0,10)", "1.31506849315068 329.1456 2100"},
      {u"=VDB(2400,300,10,0,0.875,1.5)&\" \"&VDB(2400,300,10,6,10,1.5,TRUE)&\" \"&VDB(2400,300,10,6,10,1.5)",
       "315 432.660267082266 605.1588375"},
      {u"=VDB(2400,300,10,2.5,7.25)&\" \"&VDB(10000,1000,5,1.5,3)&\" \"&VDB(1000,100,7,5,7,3)", "904.249344 2640 0"},
      {u"=VDB(2400,300,10,3,11)", "#NUM!"},
      {u"=MIRR({-120000,39000,30000,21000,37000,46000},0.1,0.12)", "0.126094130365905"},
      {u"=MIRR({1,2},0.1,0.1)", "#DIV/0!"},
      {u"=MIRR({-1,-2},0.1,0.1)", "-1"},
      {u"=ISPMT(0.1/12,1,36,8000000)", "-64814.8148148148"},
  });
}

// The database functions select records whose conditions one row of the
// criteria holds entirely; a text condition selects the texts it begins.
TEST(Formula, DatabaseFunctionsSelectRecordsByTheirCriteria) {
  Book b;
  TdxSpreadSheetTableView& s = b.book.Sheet(1);
  auto text = [&](int r, int c, const char16_t* t) { s.CreateCell(r, c).SetAsSharedString(b.book.AddSharedString(t)); };
  const char16_t* trees[] = {u"Apple", u"Pear", u"Cherry", u"Apple"};
  const double heights[] = {18, 12, 13, 14}, yields[] = {14, 10, 9, 10};
  text(0, 0, u"Tree");
  text(0, 1, u"Height");
  text(0, 2, u"Yield");
  for (int r = 0; r < 4; ++r) {
    text(r + 1, 0, trees[r]);
    s.CreateCell(r + 1, 1).SetAsFloat(heights[r]);
    s.CreateCell(r + 1, 2).SetAsFloat(yields[r]);
  }
  // E1:F3: (Apple and taller than 10) or Pear; G1:G2: trees beginning "Ch";
  // H1:H2 a computed condition, whose name is no field's.
  text(0, 4, u"tree");
  text(0, 5, u"Height");
  // Conditions in one row apply together, and rows are alternatives. Pear and both Apples qualify,
  // with yields 10, 14 and 10: the sum is 34 and the product 1400. The heading is written tree and
  // still finds the field Tree.
  text(1, 4, u"Apple");
  text(1, 5, u">10");
  text(2, 4, u"Pear");
  text(0, 6, u"Tree");
  text(1, 6, u"Ch");
  text(0, 7, u"Computed");
  s.CreateCell(1, 7).SetAsBoolean(true);
  // D: a Boolean field; J1:J2 the text "=TRUE", which no Boolean equals; K1:K2 TRUE.
  text(0, 3, u"Glasses");
  s.CreateCell(3, 3).SetAsBoolean(true);
  text(0, 9, u"Glasses");
  text(1, 9, u"=TRUE");
  text(0, 10, u"Glasses");
  s.CreateCell(1, 10).SetAsBoolean(true);
  // M1:N5, fields "Key" and 1: a, (blank); a, "Text"; b, #N/A; c, "".  P1:P2 a
  // key, Q1:Q2 an error, R1:S2 key c with "" (texts of any kind).
  text(0, 12, u"Key");
  // A field whose name is the number 1. DGET with the text "1" looks for that name and reads
  // column N, while the number 1 means the first field and reads the keys in column M.
  s.CreateCell(0, 13).SetAsFloat(1);
  const char16_t* keys[] = {u"a", u"a", u"b", u"c"};
  for (int r = 0; r < 4; ++r) text(r + 1, 12, keys[r]);
  text(2, 13, u"Text");
  s.CreateCell(3, 13).SetAsError(TdxSpreadSheetFormulaErrorCode::ecNA);
  text(4, 13, u"");
  text(0, 15, u"Key");
  text(1, 15, u"=a");
  s.CreateCell(0, 16).SetAsFloat(1);
  s.CreateCell(1, 16).SetAsError(TdxSpreadSheetFormulaErrorCode::ecNA);
  text(0, 17, u"Key");
  text(1, 17, u"=c");
  s.CreateCell(0, 18).SetAsFloat(1);
  text(1, 18, u"");
  // DGET needs exactly one value: several give #NUM!, and none gives #VALUE!, as does a field that
  // does not exist. DCOUNTA with the field left out counts the selected records themselves. The
  // range A:C must select the same records as A1:C5; with E1:F2 the row for Pear is left out, so
  // the sum is 14 + 10 = 24.
  ExpectShown(b, {
      {u"=DSUM(Sheet2!A1:C5,\"Yield\",Sheet2!E1:F3)", "34"},
      {u"=DCOUNT(Sheet2!A1:C5,\"Yield\",Sheet2!E1:F3)&\" \"&DCOUNTA(Sheet2!A1:C5,,Sheet2!E1:F3)", "3 3"},
      {u"=DAVERAGE(Sheet2!A1:C5,3,Sheet2!E1:F3)", "11.3333333333333"},
      {u"=DMAX(Sheet2!A1:C5,\"yield\",Sheet2!E1:F3)&\" \"&DMIN(Sheet2!A1:C5,\"Yield\",Sheet2!E1:F3)", "14 10"},
      {u"=DPRODUCT(Sheet2!A1:C5,\"Yield\",Sheet2!E1:F3)", "1400"},
      {u"=DSTDEV(Sheet2!A1:C5,\"Yield\",Sheet2!E1:F3)", "2.3094010767585"},
      {u"=DVARP(Sheet2!A1:C5,\"Yield\",Sheet2!E1:F3)", "3.55555555555556"},
      {u"=DGET(Sheet2!A1:C5,2,Sheet2!G1:G2)", "13"},
      {u"=DGET(Sheet2!A1:C5,2,Sheet2!E1:F3)", "#NUM!"},
      {u"=DGET(Sheet2!A1:C5,\"Width\",Sheet2!G1:G2)", "#VALUE!"},
      {u"=DSUM(Sheet2!A:C,\"Yield\",Sheet2!E1:F2)", "24"},
      {u"=DGET(Sheet2!A1:D5,1,Sheet2!K1:K2)", "Cherry"},
      {u"=DGET(Sheet2!A1:D5,1,Sheet2!J1:J2)", "#VALUE!"},
      {u"=DGET(Sheet2!M1:N5,\"1\",Sheet2!P1:P2)", "Text"},  // the empty value left out
      {u"=DGET(Sheet2!M1:N5,1,Sheet2!Q1:Q2)", "b"},
      {u"=DCOUNTA(Sheet2!M1:N5,,Sheet2!R1:S2)", "1"},
      {u"=DGET(Sheet2!M1:N5,2,Sheet2!R1:S2)", "#VALUE!"},
  });
  // A computed condition keeps the file's result.
  b.Set(0, 0, 0, u"=DSUM(Sheet2!A1:C5,\"Yield\",Sheet2!H1:H2)");
  // If the condition were computed as TRUE for all four records, the sum would be 14 + 10 + 9 + 10
  // = 43. Seeing 33 therefore shows that the stored result was kept.
  b.book.Sheet(0).FindCell(0, 0)->SetCachedFormulaResult(TdxSpreadSheetValue::Number(33));
  TdxSpreadSheetCalculator(b.book).Calculate();
  EXPECT_EQ(b.Display(0, 0, 0), "33");
}
