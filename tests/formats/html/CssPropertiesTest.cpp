// The HTML reader's property handlers, one declaration list at a time, and
// the property records they write (use flags, merging, application).
#include "formats/common/Errors.h"
#include "formats/html/CssPropertyHandlers.h"
#include "formats/html/HtmlDump.h"
#include "formats/html/HtmlEnvironment.h"
#include "formats/html/HtmlText.h"

#include <gtest/gtest.h>

namespace {

using namespace richedit;

// The values a style attribute sets, one "Name=value" line each.
std::string Declarations(const std::string& text) {
  DocumentModel model;
  TdxCssParser parser(model);
  TdxTextReader reader(html::FromAscii(text));
  const TdxCssElementList* rules = parser.ParseAttribute(reader);
  // A list that sets nothing leaves no rule, which becomes an empty string here. The rows that
  // expect "" rely on this, whether the property is unknown or its value was refused.
  if (!rules || rules->empty()) return "";
  return DumpCssProperties((*rules)[0]->Properties(), "");
}

// One row; values is the whole dump, so a property set in addition to the expected ones fails the
// row too.
struct DeclarationCase {
  const char* declarations;
  const char* values;
};

class CssProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed font list makes the font-family rows independent of the machine. Tahoma and Arial
    // are not on it, which the fallback rows in Fonts rely on.
    SetHtmlInstalledFonts([] { return std::vector<std::u16string>{u"Verdana", u"DejaVu Sans"}; });
  }
  // The list is set outside the fixture object, so it has to be taken back for the tests that
  // follow; gtest calls this even after a failed assertion.
  void TearDown() override { SetHtmlInstalledFonts(nullptr); }
};

TEST_F(CssProperties, Fonts) {
  // Sizes are stored in half points: 12px is 9pt and gives 18. Relative sizes keep their unit
  // beside a number, 200 for an em and 100 for an ex, so 2em gives 400. A font list yields the
  // first installed name, here DejaVu Sans after Tahoma; with none installed, as in Tahoma, Arial,
  // the last name is taken. In the font shorthand the order counts: italic bold is read in full,
  // bold italic stops after bold.
  const DeclarationCase cases[] = {
      {"font-size: 12px", "DoubleFontSize=18\n"},
      {"font-size: 2em", "DoubleFontSize=400\nRelative.FontSize=em\n"},
      {"font-size: 1ex", "DoubleFontSize=100\nRelative.FontSize=ex\n"},
      {"font-size: large", "DoubleFontSize=36\n"},
      {"font-size: larger", "DoubleFontSize=27\n"},
      {"font-size: xx-small", "DoubleFontSize=15\n"},
      {"font-size: inherit", ""},
      {"font-size: -3pt", ""},
      {"font-family: Verdana, Arial", "FontName=\"Verdana\"\n"},
      {"font-family: Tahoma, 'DejaVu Sans', Arial", "FontName=\"DejaVu Sans\"\n"},
      {"font-family: Tahoma, Arial", "FontName=\"Arial\"\n"},
      {"font-family: monospace", "FontName=\"Courier New\"\n"},
      {"font-style: oblique", "FontItalic=true\n"},
      {"font-style: normal", "FontItalic=false\n"},
      {"font-weight: 700", "FontBold=true\n"},
      {"font-weight: 500", "FontBold=false\n"},
      {"font-weight: 450", ""},
      {"font-weight: bolder", "FontBold=true\n"},
      {"font: italic bold 14px Arial", "FontName=\"Arial\"\nDoubleFontSize=21\nFontBold=true\nFontItalic=true\n"},
      {"font: bold italic 14px Arial", "FontBold=true\n"},
      {"font: 14px/1.5 Arial", "LineSpacingType=3\nLineSpacing=1.5\n"},
      {"font: normal small-caps bold 12pt 'Times New Roman'",
       "FontName=\"Times New Roman\"\nDoubleFontSize=24\nFontBold=true\nFontItalic=false\n"},
      {"font: 12pt Times New Roman", "FontName=\"Times\"\nDoubleFontSize=24\n"},  // a part for each kind left
      {"text-decoration: underline line-through", "FontUnderlineType=1\nFontStrikeoutType=1\n"},
      {"text-decoration: none", "FontUnderlineType=0\nFontStrikeoutType=0\n"},
      {"text-transform: uppercase", "AllCaps=true\n"},
      {"text-transform: lowercase", ""},
      {"display: none", "Hidden=true\n"},
      {"color: red", "ForeColor=#FF0000\n"},
      {"color: nosuchcolour", "ForeColor=empty\n"},
      {"color: #0f0", "ForeColor=#00FF00\n"},
  };
  for (const DeclarationCase& c : cases) EXPECT_EQ(Declarations(c.declarations), c.values) << c.declarations;
}

// In the margin shorthand 1pt 2pt 3pt is top, sides and bottom, and a fifth value voids the
// declaration. A negative left margin is kept, a negative top margin becomes 0. For text-indent
// the sign goes into the type: -1cm is type 2 with a positive 28.35pt, while 2em is type 1.
TEST_F(CssProperties, Paragraphs) {
  // The kinds of line-height are told apart by type: 150% and 2 are factors of type 3; 12pt and
  // 14px are type 4 in twips, 12 x 20 = 240 and 10.5 x 20 = 210; 1.2em is type 5 and keeps 120
  // with its unit. In the last row word-spacing has a handler but sets nothing, and the other
  // property has none.
  const DeclarationCase cases[] = {
      {"margin: 10px 20px", "LeftIndent=15pt\nRightIndent=15pt\nSpacingBefore=7.5pt\nSpacingAfter=7.5pt\nTable.Indent=15pt\n"},
      {"margin: 1pt 2pt 3pt", "LeftIndent=2pt\nRightIndent=2pt\nSpacingBefore=1pt\nSpacingAfter=3pt\nTable.Indent=2pt\n"},
      {"margin: 1pt 2pt 3pt 4pt 5pt", ""},
      {"margin-left: -10pt", "LeftIndent=-10pt\nTable.Indent=-10pt\n"},
      {"margin-top: -10pt", "SpacingBefore=0pt\n"},
      {"margin-top: 2em", "SpacingBefore=10pt\nRelative.SpacingBefore=em\n"},  // the number x 100, resolved later
      {"margin-top: 1ex", "SpacingBefore=2.5pt\nRelative.SpacingBefore=ex\n"},
      {"margin-top: auto", "SpacingBefore=0pt\n"},
      {"text-indent: -1cm", "FirstLineIndentType=2\nFirstLineIndent=28.35pt\n"},
      {"text-indent: 2em", "FirstLineIndentType=1\nFirstLineIndent=10pt\nRelative.FirstLineIndent=em\n"},
      {"line-height: 150%", "LineSpacingType=3\nLineSpacing=1.5\n"},
      {"line-height: 2", "LineSpacingType=3\nLineSpacing=2\n"},
      {"line-height: 12pt", "LineSpacingType=4\nLineSpacing=240\n"},  // exact spacing in twips
      {"line-height: 14px", "LineSpacingType=4\nLineSpacing=210\n"},
      {"line-height: 1.2em", "LineSpacingType=5\nLineSpacing=120\nRelative.LineSpacing=em\n"},
      {"line-height: 0", ""},
      {"text-align: justify", "Alignment=3\n"},
      {"page-break-before: always; page-break-after: avoid; page-break-inside: avoid",
       "PageBreakBefore=true\nKeepWithNext=true\nKeepLinesTogether=true\n"},
      {"mso-margin-top-alt: auto; mso-margin-bottom-alt: auto", "BeforeAutoSpacing=true\nAfterAutoSpacing=true\n"},
      {"mso-pagination: widow-orphan, lines-together", "KeepLinesTogether=true\n"},
      {"mso-spacerun: yes", "Raw.mso-spacerun=\"yes\"\n"},
      {"background: url(x.png) no-repeat #ff0 top", "BackColor=#FFFF00\nBackColor=#FFFF00\nCell.BackgroundColor=#FFFF00\nTable.BackgroundColor=#FFFF00\n"},
      {"word-spacing: 3px; unknown: 1", ""},
  };
  for (const DeclarationCase& c : cases) EXPECT_EQ(Declarations(c.declarations), c.values) << c.declarations;
}

// The declarations are parsed without knowing the element, so one of them can write to several
// records: width: 100px sets the cell, the table and the image to 75pt. With % or em these stay
// unset, and the unit and number are kept as relative values.
TEST_F(CssProperties, TablesCellsListsImages) {
  // Shorthands fill top, right, bottom, left, and a missing side takes the opposite one: padding
  // 1px 2px 3px gives 0.75, 1.5, 2.25 and 1.5pt. In border-width: 1px bogus the bad word costs
  // just the sides it stands for, so top and bottom are still set; five values set nothing. Case
  // can matter in a keyword: NOWRAP is not taken as nowrap.
  const DeclarationCase cases[] = {
      {"padding: 1px 2px 3px", "Cell.CellMargins=0.75pt 1.5pt 2.25pt 1.5pt\n"},
      {"padding-left: 10%", ""},
      {"width: 100px", "Cell.PreferredWidth=75pt\nTable.Width=75pt\nImage.Width=75pt\n"},
      {"width: 50%!important", "Relative.Width=%\nRelative.WidthValue=50\n"},
      {"width: 2em", "Relative.Width=em\nRelative.WidthValue=2\n"},
      {"height: 20pt", "Row.Height=20pt\nImage.Height=20pt\n"},
      {"vertical-align: middle", "Cell.VerticalAlignment=2\nRow.VerticalAlignment=2\n"},
      {"vertical-align: baseline", "Cell.VerticalAlignment=0\nRow.VerticalAlignment=0\n"},
      {"white-space: nowrap", "Cell.NoWrap=true\n"},
      {"white-space: NOWRAP", ""},
      {"background-color: #123456", "BackColor=#123456\nCell.BackgroundColor=#123456\nTable.BackgroundColor=#123456\n"},
      {"float: right", "Table.Alignment=5\nImage.Float=2\n"},
      {"float: justify", "Table.Alignment=2\n"},
      {"border-collapse: collapse", "Table.BorderCollapse=1\n"},
      {"list-style-type: square", "List.Format=5\nList.BulletFontName=\"Wingdings\"\n"},
      {"list-style-type: lower-roman", "List.Format=44\n"},
      {"list-style-type: none", ""},
      {"border: 1px solid red",
       "Border.Top width 0.75pt style 2 color #FF0000\nBorder.Right width 0.75pt style 2 color #FF0000\n"
       "Border.Bottom width 0.75pt style 2 color #FF0000\nBorder.Left width 0.75pt style 2 color #FF0000\n"},
      {"border-top: rgb(255, 0, 0) 2px dashed", "Border.Top width 1.5pt style 6 color #FF0000\n"},
      {"border-left-width: thick", "Border.Left width 4.5pt\n"},
      {"border-style: solid none", "Border.Top style 2\nBorder.Right style 0\nBorder.Bottom style 2\nBorder.Left style 0\n"},
      {"border-color: red green blue", "Border.Top color #FF0000\nBorder.Right color #008000\nBorder.Bottom color #0000FF\nBorder.Left color #008000\n"},
      {"border-width: 1px bogus", "Border.Top width 0.75pt\nBorder.Bottom width 0.75pt\n"},
      {"border-style: bogus", ""},
      {"border-width: 1px 1px 1px 1px 1px", ""},
  };
  for (const DeclarationCase& c : cases) EXPECT_EQ(Declarations(c.declarations), c.values) << c.declarations;
}

// A border value comes from the record MergeWith is called on if it is set there, otherwise from
// the argument: width 10 beats 20, and the colour, unset in mine, comes from other.
TEST(CssRecords, MergingTakesTheRecordsOwnValuesFirst) {
  TdxHtmlBorderProperty mine, other;
  mine.SetWidth(10);
  other.SetWidth(20);
  other.SetColor(0xFF00FF00);
  const TdxHtmlBorderProperty merged = mine.MergeWith(other);
  EXPECT_EQ(merged.Width(), 10);
  EXPECT_TRUE(merged.UseColor());
  EXPECT_EQ(merged.Color(), 0xFF00FF00u);
  // Neither record has set a line style, so the merge must leave it unset instead of turning a
  // default into a set value.
  EXPECT_FALSE(merged.UseLineStyle());

  TdxHtmlImageProperties image, otherImage;
  otherImage.SetAlignment(TdxHtmlImageAlignment::Left);
  otherImage.SetCssFloat(TdxHtmlCssFloat::Right);
  const TdxHtmlImageProperties mergedImage = image.MergeWith(otherImage);
  EXPECT_EQ(mergedImage.Alignment(), TdxHtmlImageAlignment::None);  // never taken from the other record
  EXPECT_EQ(mergedImage.CssFloat(), TdxHtmlCssFloat::Right);

  TdxHtmlTableProperties table, otherTable;
  otherTable.SetSetInnerBorders(true);
  otherTable.SetTableAlignment(TableRowAlignment::Center);
  const TdxHtmlTableProperties mergedTable = table.MergeWith(otherTable);
  EXPECT_TRUE(mergedTable.SetInnerBorders());
  EXPECT_EQ(mergedTable.TableAlignment(), TableRowAlignment::Center);
}

// The unit type decides, not the number: a spacing of type Auto is skipped, 0 in model units is
// copied. The same copy is used twice, so the first check also proves that the flag was clear
// before the second CopyFrom.
TEST(CssRecords, CellSpacingIsCopiedOnlyWhenUsable) {
  TdxHtmlTableProperties source;
  source.SetCellSpacing({WidthUnitType::Auto, 0});
  TdxHtmlTableProperties copy;
  copy.CopyFrom(source);
  EXPECT_FALSE(copy.UseCellSpacing());
  source.SetCellSpacing({WidthUnitType::ModelUnits, 0});
  copy.CopyFrom(source);
  EXPECT_TRUE(copy.UseCellSpacing());
}

// The setters do the range check and throw, so code that passes on parsed numbers must be ready
// for ERangeError. Zero is accepted for cell spacing, as the test above shows.
TEST(CssRecords, NegativeLengthsAreRefused) {
  TdxHtmlTableProperties table;
  EXPECT_THROW(table.SetWidth({WidthUnitType::ModelUnits, -1}), ERangeError);
  EXPECT_THROW(table.SetCellSpacing({WidthUnitType::ModelUnits, -1}), ERangeError);
  TdxHtmlListLevelProperties list;
  EXPECT_THROW(list.SetStart(-1), ERangeError);
  TdxHtmlTableRowProperties row;
  EXPECT_THROW(row.SetHeight({HeightUnitType::Exact, -1}), ERangeError);
}

TEST(CssRecords, ApplyToTheModel) {
  TdxHtmlBorderProperty zero;
  // A zero width overrides the style: the record asks for a Double line, but a border of no width
  // is applied as None.
  zero.SetWidth(0);
  zero.SetLineStyle(BorderLineStyle::Double);
  BorderInfo border;
  zero.Apply(border);
  EXPECT_EQ(border.Style, BorderLineStyle::None);

  TdxHtmlTableProperties table;
  table.BordersProperties().FTopBorder.SetLineStyle(BorderLineStyle::Single);
  table.BordersProperties().FTopBorder.SetWidth(15);
  table.SetBackgroundColor(0xFF112233);
  richedit::TableProperties model;
  table.ApplyPropertiesToTable(model);
  // A table without a width ends up as Auto, and the left side, which has no border in the record,
  // does not count as set in the model.
  EXPECT_EQ(model.PreferredWidth.Type, WidthUnitType::Auto);
  EXPECT_TRUE(model.UseTopBorder());
  EXPECT_EQ(model.TopBorder.Width, 15);
  EXPECT_FALSE(model.UseLeftBorder());
  EXPECT_EQ(model.InsideHorizontalBorder.Style, BorderLineStyle::None);  // no inner borders asked for
  EXPECT_EQ(model.BackgroundColor, 0xFF112233u);

  DocumentModel document;
  TdxHtmlListLevelProperties list;
  list.SetFormat(NumberingFormat::Bullet);
  list.SetBulletFontName(u"Symbol");
  ListLevel level;
  // The level holds just an index for its font; the character properties are in the cache of the
  // document. The index therefore has a meaning only together with the document passed here.
  list.ApplyPropertiesToListLevel(document, level);
  EXPECT_EQ(level.ListLevelProperties.Format, NumberingFormat::Bullet);
  EXPECT_EQ(document.CharacterPropertiesCache[level.CharacterPropertiesIndex].FontName, u"Symbol");
}

}  // namespace
