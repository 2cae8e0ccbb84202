#include "components/spreadsheet/model/NumberFormat.h"

#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

struct FormatCase {
  double value;
  const char16_t* code;
  const char* expected;
};

}  // namespace

// Cases whose LibreOffice rendering is checked end to end live in
// tests/data/spreadsheet/formulas.tsv; these cover the code paths.
TEST(NumberFormat, RendersNumbersUnderCodes) {
  const FormatCase cases[] = {
      {1234.5, u"General", "1234.5"},
      {1.0 / 3, u"General", "0.333333333333333"},
      {1e20, u"General", "1E+20"},
      {-0.5, u"0", "-1"},
      {0.4, u"0", "0"},
      {1234.567, u"#,##0.00", "1,234.57"},
      {1234567, u"#,##0", "1,234,567"},
      {1234567, u"#,##0,", "1,235"},
      {0.256, u"0.0%", "25.6%"},
      {12345, u"0.00E+00", "1.23E+04"},
      {0.00012, u"0.0E+0", "1.2E-4"},
      {-5, u"0.00;(0.00)", "(5.00)"},
      {0, u"0;-0;\"zero\"", "zero"},
      {7, u"[>5]\"high\";\"low\"", "high"},
      {3, u"[>5]\"high\";\"low\"", "low"},
      {1.25, u"# ?/?", "1 1/4"},
      {0.5, u"?/8", "4/8"},
      {3.1, u"0.0#", "3.1"},
      {3.14159, u"0.0#", "3.14"},
      {5, u"\\$0.00", "$5.00"},
      {5, u"00000", "00005"},
      {45356, u"yyyy-mm-dd", "2024-03-05"},
      {45356, u"d-mmm-yy", "5-Mar-24"},
      {45356, u"dddd, mmmm d, yyyy", "Tuesday, March 5, 2024"},
      {45356.5, u"m/d/yyyy h:mm", "3/5/2024 12:00"},
      {0.6284722222, u"h:mm AM/PM", "3:05 PM"},
      {1.5, u"[h]:mm:ss", "36:00:00"},
      {0.000011574, u"mm:ss", "00:01"},
      {60, u"yyyy-mm-dd", "1900-02-29"},
      {61, u"yyyy-mm-dd", "1900-03-01"},
      {1, u"yyyy-mm-dd", "1900-01-01"},
      {0, u"m/d/yyyy", "1/0/1900"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(U8(FormatValue(TdxSpreadSheetValue::Number(c.value), c.code).Text), c.expected)
        << c.value << " " << U8(c.code);
}

// What LibreOffice's CSV export shows for each (checked once with soffice
// 7.4 over an openpyxl workbook of these cells): rounding at 15 significant
// digits, in decimal; commas that scale after the decimals; blanks for the
// '?' a fraction leaves over; Chinese numerals under a Chinese locale.
TEST(NumberFormat, ShowsWhatTheWritingProgramsShow) {
  const FormatCase cases[] = {
      {1.005, u"0.00", "1.01"},
      {9.075, u"0.00", "9.08"},
      {-2.675, u"0.00", "-2.68"},
      {0.125, u"0.00", "0.13"},
      {99.995, u"0.00", "100.00"},
      {-4406.7854429449617, u"0.000000000000000", "-4406.785442944960000"},
      {12345678901234567.0, u"0", "12345678901234600"},
      {1e-20, u"0.00", "0.00"},
      {1234567, u"#,##0.0,", "1,234.6"},
      {1234567, u"0.0,,", "1.2"},
      {1234567, u"0.0,,\" M\"", "1.2 M"},
      {0.42, u"# ?\?/16", "  7/16"},
      {0.5, u"?/??", "1/2 "},
      {1.5, u"# ?\?/??", "1  1/2 "},
      {-0.75, u"# ?\?/??", "-  3/4 "},
      {0.1, u"?\?/??", " 1/10"},
      {0.5, u"??\?/???", "  1/2  "},
      {1, u"# ?/?", "1    "},
      {0.0004, u"# ?\?/??", "0      "},
      {-1.05, u"#\\ ?/2", "-1   "},
      {3, u"#\\ ?\?/100", "3    "},
      {12323, u"[DBNum1][$-804]General", "一万二千三百二十三"},
      {12323, u"[DBNum1][$-411]General", "一万二千三百二十三"},
      {100005, u"[DBNum1][$-804]0", "一十万〇五"},
      {1010, u"[DBNum1][$-804]0", "一千〇一十"},
      {12.5, u"[DBNum1][$-804]General", "一十二．五"},
      {100000000, u"[DBNum1][$-804]0", "一亿"},
      {0, u"[DBNum1][$-804]General", "〇"},
      {12323, u"[DBNum2][$-804]General", "壹万贰仟叁佰贰拾叁"},
      {100005, u"[DBNum1]0", "100005"},  // no Chinese locale: digits
  };
  for (const auto& c : cases)
    EXPECT_EQ(U8(FormatValue(TdxSpreadSheetValue::Number(c.value), c.code).Text), c.expected)
        << c.value << " " << U8(c.code);
}

// General text is printf's "%.15g" from 1e-4 up to 1e15 (the exponent forms
// outside it are the cases above): random values of every magnitude there,
// short decimals, their neighbours and the ends of the range.
TEST(NumberFormat, GeneralTextIsFifteenSignificantDigits) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> mantissa(1, 10);
  std::vector<double> values = {1e-4, 0.00009999999999999999, 999999999999999.9, 99999999999999.99, 0.1, 0.3, 2.675};
  for (int i = 0; i < 20000; ++i) {
    values.push_back(mantissa(random) * std::pow(10.0, int(random() % 19) - 4));
    const double decimal = double(random() % 100000000) / std::pow(10.0, double(random() % 12));
    values.push_back(decimal);
    values.push_back(std::nextafter(decimal, 1e300));
  }
  for (double v : values) {
    for (double x : {v, -v}) {
      if (x == 0 || std::fabs(x) >= 1e15 || std::fabs(x) < 1e-4) continue;
      char expected[64];
      std::snprintf(expected, sizeof expected, "%.15g", x);
      if (std::string(expected).find('e') != std::string::npos) continue;  // rounds out of the range
      ASSERT_EQ(U8(FormatGeneralNumber(x)), expected) << x;
    }
  }
}

// Forms whose results Excel stores beside them: a mantissa neither scaled by
// a comma or percent sign nor filled with blanks for zero; the exponent's sign
// and padded digits at its first placeholder; elapsed times with their sign
// and totals; General where no condition holds.
TEST(NumberFormat, ScientificElapsedAndConditionalFormsAsExcelShowsThem) {
  const FormatCase cases[] = {
      {123456.789, u"|#,e-#|", "|1e5|"},
      {123456.789, u"|#e-#,|", "|1e5|"},
      {123456.789, u"|#%e-#|", "|1%e5|"},
      {123456.789, u"|#|e-|#|", "|1|e|5|"},
      {123456.789, u"|####.####|e-|#|", "|12.3457|e|4|"},
      {123456.789, u"|?,??????.????|e-|?|", "|  123,456.789 |e|0|"},
      {1.23456789e-05, u"|#.#|E+|#|", "|1.2|E|-5|"},
      {0, u"|####.####|e-|#|", "|0000.|e|0|"},
      {0, u"|????.????|e-|?|", "|0000.    |e|0|"},
      {1.2345678e+142, u"|#.#|e+|????|", "|1.2|e|+ 142|"},
      {1.2345678e-142, u"|#.#|e+|000,00|", "|1.2|e|-00142|"},
      {0, u"|#.#|e+|???|", "|0.|e|+  0|"},
      {3.14159, u"[s].000", "271433.376"},
      {3.14159, u"s:m\" @ hour \"[hh]", "53:23 @ hour 75"},
      {3.14159, u"\"It was \"[h]\" [yes, \"h\"] hours and \"mm:ss", "It was 75 [yes, 75] hours and 23:53"},
      {0, u"[s]\" [yes, \"ss\"] seconds\"", "0 [yes, 00] seconds"},
      {-0.08546296296296296, u"[h]:m:s.000", "-2:3:4.000"},
      {-1, u"yyyy-mm-dd", "###"},
      {0.6052, u"hh:mm:ss a/p", "02:31:29 p"},
      {10, u"[<10]#\" Wow\"", "10"},
      {-11, u"[=-10]#\" Wow\"", "-11"},
      {1, u"[<10]#\" Wow\"", "1 Wow"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(U8(FormatValue(TdxSpreadSheetValue::Number(c.value), c.code).Text), c.expected)
        << c.value << " " << U8(c.code);
}

// The nearest fraction is the one an exhaustive search over the
// denominators finds (the smallest denominator on a tie); codes with many
// denominator digits answer at once instead of trying every denominator.
TEST(NumberFormat, FractionsAreTheNearestWithinTheDenominatorDigits) {
  auto nearest = [](double x, int maxD) {
    int64_t bestN = 0, bestD = 1;
    double bestErr = 2;
    for (int64_t d = 1; d <= maxD; ++d) {
      int64_t n = std::llround(x * double(d));
      double err = std::fabs(x - double(n) / double(d));
      if (err < bestErr - 1e-12) bestErr = err, bestN = n, bestD = d;
    }
    if (bestN == bestD) return std::string("1");
    return bestN == 0 ? std::string("0") : std::to_string(bestN) + "/" + std::to_string(bestD);
  };
  const double values[] = {0.1, 0.125, 1.0 / 3, 0.2857, 0.31830988618, 0.5, 0.61803398875, 0.7071, 0.999, 0.0004, 0.95};
  const std::pair<const char16_t*, int> codes[] = {{u"?/?", 9}, {u"?\?/??", 99}, {u"??\?/???", 999}};
  for (const auto& [code, maxD] : codes)
    for (double v : values) {
      std::string expected = nearest(v, maxD);
      if (expected == "1" || expected == "0") continue;  // "?/?" shows 1/1 and 0/1 where "# ?/?" shows the whole
      // the '?' the digits leave over are blanks, before the numerator and after the denominator
      const size_t width = std::to_string(maxD).size(), slash = expected.find('/');
      expected = std::string(width - slash, ' ') + expected + std::string(width - (expected.size() - slash - 1), ' ');
      EXPECT_EQ(U8(FormatValue(TdxSpreadSheetValue::Number(v), code).Text), expected) << v << " " << U8(code);
    }
  EXPECT_EQ(U8(FormatValue(TdxSpreadSheetValue::Number(3.14159265358979), u"# ????\?/?????").Text), "3 14093/99532");
  EXPECT_EQ(U8(FormatValue(TdxSpreadSheetValue::Number(0.5), u"???????????????\?/????????????????").Text),
            std::string(15, ' ') + "1/2" + std::string(15, ' '));
  EXPECT_EQ(U8(FormatValue(TdxSpreadSheetValue::Number(2.5), u"# ?/16").Text), "2 8/16");
  EXPECT_EQ(U8(FormatValue(TdxSpreadSheetValue::Number(1e300), u"# ?/?").Text).substr(0, 3), "100");
  EXPECT_EQ(U8(FormatValue(TdxSpreadSheetValue::Number(-0.75), u"# ?\?/??").Text), "-  3/4 ");
}

// Literals are marked inside the parser by private-use characters; a code's
// own characters of that range are shown as they stand.
TEST(NumberFormat, PrivateUseCharactersInACodeAreLiterals) {
  EXPECT_EQ(FormatValue(TdxSpreadSheetValue::Number(12), u"0\uE005").Text, u"12\uE005");
  EXPECT_EQ(FormatValue(TdxSpreadSheetValue::Number(1.5), u"\uEFFF0.0").Text, u"\uEFFF1.5");
}

TEST(NumberFormat, TextBooleansErrorsColoursAnd1904) {
  EXPECT_EQ(U8(FormatValue(TdxSpreadSheetValue::String(u"x"), u"\"Item: \"@").Text), "Item: x");
  EXPECT_EQ(U8(FormatValue(TdxSpreadSheetValue::String(u"x"), u"0.00").Text), "x");
  EXPECT_EQ(U8(FormatValue(TdxSpreadSheetValue::Bool(true), u"0.00").Text), "TRUE");
  EXPECT_EQ(U8(FormatValue(TdxSpreadSheetValue::Error(TdxSpreadSheetFormulaErrorCode::ecNA), u"0").Text), "#N/A");
  EXPECT_EQ(FormatValue(TdxSpreadSheetValue::Number(-1), u"0;[Red]0").Color, 0x0000FFu);
  EXPECT_EQ(U8(FormatValue(TdxSpreadSheetValue::Number(0), u"yyyy-mm-dd", true).Text), "1904-01-01");
}

TEST(NumberFormat, TextToValueFollowsTheCsvConventions) {
  struct Case {
    const char16_t* text;
    bool isValue;
    double number;
    const char* code;
  };
  const Case cases[] = {
      {u"12", true, 12, ""},          {u"-1.5e3", true, -1500, ""},   {u"1,234.5", true, 1234.5, "#,##0"},
      {u"50%", true, 0.5, "0%"},      {u"2024-03-05", true, 45356, "yyyy-mm-dd"},
      {u"3/5/2024", true, 45356, "m/d/yyyy"}, {u"13:30", true, 0.5625, "h:mm"},
      {u"1:30 PM", true, 0.5625, "h:mm AM/PM"}, {u"2024-03-05 12:00", true, 45356.5, "yyyy-mm-dd h:mm"},
      {u"1,23", false, 0, ""},        {u"abc", false, 0, ""},          {u"2023-02-29", false, 0, ""},
      {u"12:75", false, 0, ""},       {u"1.2.3", false, 0, ""},        {u"", false, 0, ""},
  };
  for (const auto& c : cases) {
    auto typed = TextToValue(c.text);
    ASSERT_EQ(typed.has_value(), c.isValue) << U8(c.text);
    if (!typed) continue;
    EXPECT_NEAR(typed->Value.number, c.number, 1e-9) << U8(c.text);
    EXPECT_EQ(U8(typed->FormatCode), c.code) << U8(c.text);
  }
  // dates that name their month, as formulas read them (not the CSV reader)
  const Case named[] = {
      {u"18-Jan-2019", true, 43483, "d-mmm-yy"},  {u"18 January 19", true, 43483, "d-mmm-yy"},
      {u"Jan 18, 2019", true, 43483, "d-mmm-yy"}, {u"January 2019", true, 43466, "mmm-yy"},
      {u"18-Sept-2019 13:30", true, 43726.5625, "d-mmm-yy h:mm"}, {u"31-Feb-2019", false, 0, ""},
      {u"18-Foo-2019", false, 0, ""},             {u"Jan", false, 0, ""},
  };
  for (const auto& c : named) {
    EXPECT_FALSE(TextToValue(c.text)) << U8(c.text);
    auto typed = TextToValue(c.text, false, true);
    ASSERT_EQ(typed.has_value(), c.isValue) << U8(c.text);
    if (!typed) continue;
    EXPECT_NEAR(typed->Value.number, c.number, 1e-9) << U8(c.text);
    EXPECT_EQ(U8(typed->FormatCode), c.code) << U8(c.text);
  }
  auto t = TextToValue(u"true");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Value.kind, TdxSpreadSheetValue::Kind::Boolean);
}
