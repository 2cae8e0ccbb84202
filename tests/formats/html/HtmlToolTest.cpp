// ktvtool doc html from outside: the element list and the rules as the
// harness prints them, and the text of one Cyrillic page in five encodings
// against iconv, uchardet and python's html.parser.
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <string>

namespace {

using ktv_test::CommandOutput;
using ktv_test::HaveTool;

// Runs the ktvtool program as a separate process and judges it only by exit code, standard output
// and standard error. The small tests write an input file into a scratch directory and compare the
// printed result literally. The Cyrillic test writes one page in several encodings, lets iconv
// turn each file back into UTF-8, and takes the text a python script finds there as the expected
// output of the tool.
struct Result {
  int exitCode;
  std::string out, err;
};

// The arguments go to the process as a list without a shell, so a path needs no quoting here,
// unlike in the RunShell commands below. The wait of up to 120 seconds must come before the exit
// code and the two streams are read.
Result Html(const QStringList& args) {
  QProcess tool;
  tool.start(QString(KTV_BIN_DIR) + "/ktvtool", QStringList{"doc", "html"} + args);
  tool.waitForFinished(120000);
  return {tool.exitCode(), tool.readAllStandardOutput().toStdString(), tool.readAllStandardError().toStdString()};
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(HtmlTool, TokensOfTheFiveKinds) {
  ktv_test::ScratchDir dir("html_tool");
  ktv_test::WriteFileBytes(dir / "t1.html", Bytes("<p class=x>a < b<br/><!-- c --></p>"));
  const Result result = Html({"tokens", QString::fromStdString(dir / "t1.html")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "OpenTag P CLASS=x\nContent \"a < b\"\nEmptyTag BR\nComment \" c \"\nCloseTag P\n");
}

TEST(HtmlTool, RulesOfAStyleSheet) {
  ktv_test::ScratchDir dir("html_tool");
  ktv_test::WriteFileBytes(dir / "s.css",
                           Bytes("h1, h2 {color:red} div > p.note {margin:10px 20px} a[title^=Intro] {font-weight:bold}"));
  const Result result = Html({"css", QString::fromStdString(dir / "s.css")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // A class or an attribute condition counts 256 and an element name 1, so DIV > P.note gives 1 +
  // 1 + 256 = 258. A selector list becomes one rule per selector. Pixels turn into points at 0.75:
  // the margin of 10px 20px gives 7.5pt above and below and 15pt at the sides.
  EXPECT_EQ(result.out,
            "Rule 0 H1 specificity 1\n  ForeColor=#FF0000\n"
            "Rule 1 H2 specificity 1\n  ForeColor=#FF0000\n"
            "Rule 2 DIV > P.note specificity 258\n  LeftIndent=15pt\n  RightIndent=15pt\n  SpacingBefore=7.5pt\n"
            "  SpacingAfter=7.5pt\n  Table.Indent=15pt\n"
            "Rule 3 A[TITLE^=Intro] specificity 257\n  FontBold=true\n");
}

TEST(HtmlTool, Errors) {
  // Exit code 2 stands for a wrong command line, here a missing file argument and then an unknown
  // subcommand; a file that cannot be read gives 1.
  EXPECT_EQ(Html({"tokens"}).exitCode, 2);
  EXPECT_EQ(Html({"words", "x"}).exitCode, 2);
  const Result missing = Html({"text", "/nonexistent/page.html"});
  EXPECT_EQ(missing.exitCode, 1);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the message free.
  EXPECT_EQ(missing.err.rfind("ktvtool: ", 0), 0u) << missing.err;
}

const char kCyrillicPage[] =
    "<html><head>%META%<title>Проверка кодировки</title></head><body>\n"
    "<h1>Привет, мир</h1>\n"
    "<p>Съешь же ещё этих мягких французских булок, да выпей чаю.</p>\n"
    "<p>Широкая электрификация южных губерний даст мощный толчок подъёму сельского хозяйства.</p>\n"
    "</body></html>\n";

std::string Page(const std::string& meta) {
  std::string page = kCyrillicPage;
  // The 6 is the length of the placeholder. The placeholder has to stay in the page text, because
  // replace throws when find returns npos.
  page.replace(page.find("%META%"), 6, meta);
  return page;
}

// The source is UTF-8 in each variant; iconv makes the other encodings from it, and the prefix is
// put in front before that conversion.
struct Variant {
  const char* name;
  std::string utf8Source;
  const char* iconvTarget;  // "" keeps the UTF-8 bytes
  const char* prefix;
};

TEST(HtmlTool, CyrillicTextInFiveEncodingsAgreesWithIconv) {
  for (const char* tool : {"iconv", "uchardet", "/usr/bin/python3"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const Variant variants[] = {
      {"UTF-8", Page(""), "", ""},
      {"UTF-8 with byte-order mark", Page(""), "", "\xEF\xBB\xBF"},
      {"windows-1251 without meta", Page(""), "WINDOWS-1251", ""},
      {"KOI8-R with meta", Page("<meta charset=koi8-r>"), "KOI8-R", ""},
      {"UTF-16 with byte-order mark", Page(""), "UTF-16", ""},
  };
  ktv_test::ScratchDir dir("html_cyrillic");
  for (const Variant& v : variants) {
    const std::string source = dir / "source.html", page = dir / "page.html", back = dir / "back.html";
    ktv_test::WriteFileBytes(source, Bytes(v.prefix + v.utf8Source));
    std::string encoding = "UTF-8";
    // An empty target means that the bytes, with their prefix, are copied unchanged and read back
    // as UTF-8.
    if (*v.iconvTarget) {
      ASSERT_EQ(ktv_test::RunShell("iconv -f UTF-8 -t " + std::string(v.iconvTarget) + " " + source + " > " + page), 0);
      encoding = v.iconvTarget;
    } else {
      ASSERT_EQ(ktv_test::RunShell("cp " + source + " " + page), 0);
    }
    if (std::string(v.name) == "windows-1251 without meta") {
      // The page names no charset: what uchardet finds is what iconv decodes with.
      std::string detected = CommandOutput("uchardet " + page);
      // Drops the line end so that the name can be compared and put into a shell command. With
      // empty output find_last_not_of returns npos, npos + 1 wraps to 0, and the string simply
      // stays empty.
      detected.erase(detected.find_last_not_of("\n ") + 1);
      EXPECT_EQ(detected, "WINDOWS-1251");
      encoding = detected;
    }
    // The expected text comes from the same bytes that the tool reads, not from the source, so a
    // conversion that went wrong shows up in the check for a known word below.
    ASSERT_EQ(ktv_test::RunShell("iconv -f " + encoding + " -t UTF-8 " + page + " > " + back), 0) << v.name;
    const std::string expected =
        CommandOutput(std::string("/usr/bin/python3 ") + KTV_TEST_SOURCE + "/page_text.py " + back);
    // Guards the comparison: if the script printed nothing, or garbled letters, a tool with the
    // same failure would otherwise pass.
    ASSERT_NE(expected.find("Съешь"), std::string::npos) << v.name;
    const Result ours = Html({"text", QString::fromStdString(page)});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    EXPECT_EQ(ours.out, expected) << v.name;
  }
}

}  // namespace
