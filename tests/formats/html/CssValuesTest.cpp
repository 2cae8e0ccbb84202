// Lengths, shape-style units and colours, with the colour names checked
// against python's tinycss2.
#include "formats/common/Errors.h"
#include "formats/html/CssColor.h"
#include "formats/html/CssParser.h"
#include "formats/html/HtmlText.h"
#include "formats/html/LengthValueParser.h"
#include "formats/html/HtmlTestSupport.h"

#include <cmath>
#include <sstream>

namespace {

using html::FromAscii;

// One row of the table below. An empty relativeUnit marks an absolute length, whose points value
// is real points; for a relative one, points holds the number in hundredths of the font size or in
// percent, so "1.5em" gives 150, "2ex" gives 100 and "50%" gives 50.
struct LengthCase {
  const char* text;
  float dpi;
  bool valid;
  float points;
  const char* relativeUnit;
};

TEST(CssValues, Lengths) {
  const LengthCase cases[] = {
      {"12px", 96, true, 9, ""},      {"1in", 96, true, 72, ""},     {"2.54cm", 96, true, 72, ""},
      {"10mm", 96, true, 28.3465f, ""}, {"1pc", 96, true, 12, ""},   {"12pt", 96, true, 12, ""},
      {"12", 96, true, 12, ""},       {"1.5em", 96, true, 150, "em"}, {"2ex", 96, true, 100, "ex"},
      {"50%", 96, true, 50, "%"},     {"1rem", 96, true, 100, "rem"}, {"12px", 0, true, 0, ""},
      {" 3PT ", 96, true, 3, ""},     {"-2pt", 96, true, -2, ""},    {"px", 96, false, 0, ""},
      {"1x2px", 96, false, 0, ""},
  };
  // Pixels convert as 72 / dpi, so 12px at 96 dpi is 12 * 72 / 96 = 9 points, and a dpi of 0 must
  // give 0. Millimetres go through inches: 10 * 72 / 25.4 = 28.3465.
  for (const LengthCase& c : cases) {
    const TdxLengthValueParser length(FromAscii(c.text), c.dpi);
    // Success() holds even for "px" and "1x2px"; only IsValidNumber() tells those bad numbers
    // apart. The empty text after the loop is the case where Success() itself is false.
    EXPECT_TRUE(length.Success()) << c.text;
    EXPECT_EQ(length.IsValidNumber(), c.valid) << c.text;
    EXPECT_NEAR(length.PointsValue(), c.points, 1e-3) << c.text;
    EXPECT_EQ(length.RelativeUnit(), FromAscii(c.relativeUnit)) << c.text;
    EXPECT_EQ(length.IsRelativeUnit(), *c.relativeUnit != 0) << c.text;
  }
  EXPECT_FALSE(TdxLengthValueParser(u"", 96).Success());
  EXPECT_EQ(TdxLengthValueParser::GetUnitType(u" mm "), TdxLengthValueParser::TUnit::MM);
  EXPECT_EQ(TdxLengthValueParser::GetUnitType(u"qq"), TdxLengthValueParser::TUnit::None);
}

TEST(CssValues, ShapeStyleUnits) {
  const richedit::UnitConverter model;
  const TdxCssUnitConverter converter(model);
  TdxCssUnitContext context;
  TdxCssUnitContext::Init(context);
  EXPECT_EQ(context.BaseSize, 0);
  EXPECT_FLOAT_EQ(context.ExFactor, 0.5f);
  EXPECT_FLOAT_EQ(converter.ToPoints(TdxUnit(u"12px"), context), 9);
  EXPECT_FLOAT_EQ(converter.ToPoints(TdxUnit(u"1in"), context), 72);
  EXPECT_FLOAT_EQ(converter.ToPoints(TdxUnit(u"100"), context), 75);  // a bare number is pixels
  // Relative units take their base from the context, so BaseSize has to be set before each group:
  // 2em is 2 * 10, and 50% of 200 is 100.
  context.BaseSize = 10;
  EXPECT_FLOAT_EQ(converter.ToPoints(TdxUnit(u"2em"), context), 20);
  EXPECT_FLOAT_EQ(converter.ToPoints(TdxUnit(u"2ex"), context), 10);  // half an em
  context.BaseSize = 200;
  EXPECT_FLOAT_EQ(converter.ToPoints(TdxUnit(u"50%"), context), 100);
  // 1.99 points are 39.8 twentieths of a point. The fraction survives parsing here, while the
  // pixel value on the next line loses its own at once.
  EXPECT_EQ(converter.ToModelUnits(TdxUnit(u"1.99pt")), 39);  // truncated toward zero
  EXPECT_EQ(TdxUnit(u"12.7px").FValue, 12);
  EXPECT_FALSE(TdxUnit(u"pt").FHasValue);
  EXPECT_THROW(TdxUnit(u"12qq"), EInvalidArgument);
  EXPECT_THROW(TdxUnit(u"40000pt"), ERangeError);
  EXPECT_EQ(TdxRotationUnit(u"45").FType, 10);
  // The fraction of a degree goes before the multiplication: 45.9 gives 45 * 60000 = 2700000, not
  // 2754000. An fd is 1/65536 of a degree, so 65536fd is one whole degree.
  EXPECT_EQ(converter.DegreesToModelUnits(TdxRotationUnit(u"45.9")), 45 * 60000);
  EXPECT_EQ(converter.AngleToModelUnits(TdxRotationUnit(u"65536fd")), 60000);
  EXPECT_THROW(TdxRotationUnit(u"1rad"), EInvalidArgument);
}

TEST(CssValues, Colours) {
  // Colours are 0xAARRGGBB, while eight hex digits in CSS end with the alpha, so "#11223344"
  // becomes 0x44112233. A component of 300 is limited to 255, and text that cannot be parsed gives
  // 0, the same as transparent.
  const std::pair<const char*, richedit::Color> css[] = {
      {"red", 0xFFFF0000}, {"RebeccaPurple", 0xFF663399}, {"GREY", 0xFF808080}, {"#0F0", 0xFF00FF00},
      {"#11223344", 0x44112233}, {"abcdef", 0xFFABCDEF}, {"rgb(1, 2, 300)", 0xFF0102FF}, {"transparent", 0},
      {"buttonface", 0xFFF0F0F0}, {"#12345", 0}, {"", 0},
  };
  for (const auto& [text, color] : css) EXPECT_EQ(ParseCssColor(FromAscii(text)), color) << text;

  // The attribute parser is narrower than the CSS one: percentages inside rgb() and four hex
  // digits give 0. Black still differs from a failure because its alpha is FF.
  const std::pair<const char*, richedit::Color> attributes[] = {
      {"#f00", 0xFFFF0000}, {"#ff00zz", 0}, {"rgb(255, 0, 0)", 0xFFFF0000}, {"rgb(50%, 0, 0)", 0},
      {"ff8000", 0xFFFF8000}, {"Navy", 0xFF000080}, {"#abcd", 0}, {"000000", 0xFF000000}, {"0 0000", 0},
  };
  for (const auto& [text, color] : attributes) EXPECT_EQ(GetColorValue(FromAscii(text)), color) << text;
  size_t count = 0;
  CssNamedColors(count);
  EXPECT_EQ(count, 148u);
}

TEST(CssValues, ColourNamesAgreeWithTinycss2) {
  if (!html_test::HavePythonModule("tinycss2.color3")) GTEST_SKIP() << "python3-tinycss2 is not installed";
  size_t count = 0;
  const TdxCssNamedColor* colors = CssNamedColors(count);
  std::ostringstream names;
  for (size_t i = 0; i < count; ++i) names << colors[i].name << ' ';
  // The script prints exactly two words for each name, with "unknown" standing in for a missing
  // colour, so the pairwise reading below stays in step.
  const std::string script =
      "import sys, tinycss2.color3 as c\n"
      "for n in sys.argv[1:]:\n"
      "    v = c.parse_color(n)\n"
      "    print(n, 'unknown' if v is None else '%02X%02X%02X' % tuple(round(x * 255) for x in v[:3]))\n";
  ktv_test::ScratchDir dir("html_colours");
  ktv_test::WriteFileBytes(dir / "colours.py", html_test::Bytes(script));
  std::istringstream theirs(
      ktv_test::CommandOutput(std::string(html_test::kPython) + " " + (dir / "colours.py") + " " + names.str()));
  size_t compared = 0;
  std::string name, value;
  while (theirs >> name >> value) {
    if (value == "unknown") continue;  // CSS 3 lacks RebeccaPurple
    char expected[8];
    std::snprintf(expected, sizeof expected, "%06X", ParseCssColor(FromAscii(name)) & 0xFFFFFFu);
    EXPECT_EQ(value, expected) << name;
    EXPECT_EQ(ParseCssColor(FromAscii(name)) >> 24, 0xFFu) << name;
    ++compared;
  }
  // If the script printed nothing, the loop would compare nothing and pass, so the count is
  // checked too: 148 names less the one skipped above.
  EXPECT_GE(compared, 147u);
}

}  // namespace
