// The declaration parser shared with the shape styles: what reaches a
// handler, which blocks become rules, the handler table, and the HTML
// parser's rules against python's tinycss2.
#include "formats/html/CssPropertyHandlers.h"
#include "formats/html/HtmlDump.h"
#include "formats/html/HtmlText.h"
#include "formats/html/HtmlTestSupport.h"

#include <sstream>

namespace {

using html::FromAscii;
using html::ToUtf8;

// A parser with its own table, as the shape styles have one: each handler
// records its property and values, and marks the set as used so that a rule
// is kept.
class RecordingParser : public TdxCustomCssParser {
 public:
  // The handlers capture this because they write to log, so the parser has to stay at one address
  // while the table is in use. Each closure holds its own copy of the property name.
  explicit RecordingParser(richedit::DocumentModel& model) : TdxCustomCssParser(model) {
    for (const char* name : {"color", "font-family", "background", "width", "margin", "bad", "size"}) {
      const std::string property = name;
      // The key is upper-cased for the lookup while the log keeps the spelling of the list:
      // font-family is stored as FONT-FAMILY and logged as font-family.
      table_.Add(UpperCaseCssKeyword(FromAscii(name)), [this, property](TdxCssProperties& p, const std::vector<std::u16string>& values) {
        // Thrown before the log is written, so the declaration leaves no trace. The case with
        // bad:1 followed by color:red then shows that the rest of the block is still applied.
        if (property == "bad") throw ERangeError("value");
        // The object is built just for the exception its constructor can raise: 12qq leaves
        // through it and logs nothing. An empty value list would raise from at().
        if (property == "size") TdxUnit unit(values.at(0));  // an unknown suffix raises
        std::string line = property + ":";
        for (const std::u16string& v : values) line += " [" + ToUtf8(v) + "]";
        log += line + "\n";
        // Setting a property is what keeps the rule; which one has no bearing on these tests. A
        // block that runs none of the handlers, such as p{unknown:1}, therefore yields no rule.
        p.CssCharacterProperties().SetHidden(true);
      });
    }
  }
  // The base class reaches the handlers through this override, which is not yet in effect while
  // the base constructor runs, so the table can serve only after that.
  const TdxCssKeywordTranslatorTable& GetCssKeywordTable() const override { return table_; }
  std::string log;

 private:
  TdxCssKeywordTranslatorTable table_;
};

struct Parsed {
  std::string log;
  std::vector<std::string> selectors;  // one per rule, with its index
};

// Runs a text through Parse, or through ParseAttribute when attribute is set, and copies the
// outcome into strings that outlive the parser. The two results are independent: div > {color:red}
// calls the handler, which fills log, yet gives no selector.
Parsed ParseSheet(const std::string& text, bool attribute = false) {
  richedit::DocumentModel model;
  RecordingParser parser(model);
  TdxTextReader reader(FromAscii(text));
  TdxCssElementList* rules = attribute ? parser.ParseAttribute(reader) : parser.Parse(reader);
  Parsed parsed{parser.log, {}};
  if (rules)
    for (const auto& rule : *rules)
      parsed.selectors.push_back(std::to_string(rule->Index()) + " " + ToUtf8(SelectorText(rule->Selector())));
  return parsed;
}

struct SheetCase {
  const char* name;
  std::string text;
  std::string log;
  std::vector<std::string> selectors;
};

// Each row compares the handler calls and the kept rules separately. For h1, h2 {color:red} the
// handler runs once but two rules come out, numbered 0 and 1; for p{color:red;color:blue} it runs
// twice for a single rule.
TEST(CssParser, StyleSheets) {
  const SheetCase cases[] = {
      {"one rule", "p { color: red; }", "color: [red]\n", {"0 P"}},
      {"a rule per selector", "h1, h2 {color:red}", "color: [red]\n", {"0 H1", "1 H2"}},
      {"values split at commas, quotes removed", "p{font-family: 'Times New Roman', Arial}",
       "font-family: [Times New Roman] [Arial]\n", {"0 P"}},
      {"blank before a comma kept, the last value trimmed", "p{font-family: a , b }", "font-family: [a ] [b]\n", {"0 P"}},
      {"parentheses keep semicolons", "p{background: url(a;b.png) no-repeat}", "background: [url(a;b.png) no-repeat]\n",
       {"0 P"}},
      {"a slash stays in a value", "p{width:1/2}", "width: [1/2]\n", {"0 P"}},
      {"comment ended by two asterisks", "/* x **/ p{color:red}", "color: [red]\n", {"0 P"}},
      {"comments inside a declaration", "p{color:/* c */red}", "color: [red]\n", {"0 P"}},
      {"the keyword after ! has no effect", "p{color:red !important; width:1px}", "color: [red]\nwidth: [1px]\n",
       {"0 P"}},
      {"a second word before the colon is dropped", "p{color junk: red}", "color: [red]\n", {"0 P"}},
      {"empty block", "p{}", "", {}},
      {"only unknown properties", "p{unknown:1}", "", {}},
      {"a nested block is skipped whole", "@media print { p { color: red } }", "", {}},
      {"a nested block inside a rule", "p { x { color: blue } color: red }", "color: [red]\n", {"0 P"}},
      {"block without its closing brace", "p { color: red", "", {}},
      {"a later rule after an unreadable one", "p{bad:1; color:red} h1{size:12qq; margin:0}",
       "color: [red]\nmargin: [0]\n", {"0 P", "1 H1"}},
      {"a property given twice is applied twice", "p{color:red;color:blue}", "color: [red]\ncolor: [blue]\n", {"0 P"}},
      {"selectors that end with a combinator add nothing", "div > {color:red}", "color: [red]\n", {}},
  };
  for (const SheetCase& c : cases) {
    const Parsed parsed = ParseSheet(c.text);
    EXPECT_EQ(parsed.log, c.log) << c.name;
    EXPECT_EQ(parsed.selectors, c.selectors) << c.name;
  }
}

TEST(CssParser, StyleAttributes) {
  const Parsed parsed = ParseSheet("color:red;font-family:x", true);
  EXPECT_EQ(parsed.log, "color: [red]\nfont-family: [x]\n");
  // A style attribute has no selector, so the text is the index 0, the separating blank and
  // nothing more.
  EXPECT_EQ(parsed.selectors, std::vector<std::string>{"0 "});
  EXPECT_TRUE(ParseSheet("unknown:1", true).selectors.empty());

  richedit::DocumentModel model;
  TdxCssParser parser(model);
  // A reader without text gives null from both entry points, so callers must test the pointer
  // before they use the list.
  TdxTextReader empty;
  EXPECT_EQ(parser.ParseAttribute(empty), nullptr);
  TdxTextReader none;
  EXPECT_EQ(parser.Parse(none), nullptr);
}

TEST(CssParser, HandlerTable) {
  TdxCssKeywordTranslatorTable table;
  table.Add(u"COLOR", [](TdxCssProperties&, const std::vector<std::u16string>&) {});
  // Caught by hand because EXPECT_THROW would check the type of the exception but not its message.
  try {
    table.Add(u"COLOR", nullptr);
    FAIL() << "a repeated key was added";
  } catch (const EListError& error) {
    EXPECT_STREQ(error.what(), "Duplicates not allowed");
  }
  EXPECT_TRUE(table.ContainsKey(u"COLOR"));
  EXPECT_FALSE(table.ContainsKey(u"color"));  // keys are stored and looked up upper-cased
  // Unlike Add, this accepts a key that is present and replaces its handler, so the count stays at
  // 1.
  table.AddOrSetValue(u"COLOR", nullptr);
  EXPECT_EQ(table.Count(), 1u);
  TdxCssPropertiesTranslateHandler handler;
  // Success means that the key is present, not that the handler can be called: the one stored for
  // COLOR is null by now.
  EXPECT_TRUE(table.TryGetValue(u"COLOR", handler));
  EXPECT_FALSE(table.TryGetValue(u"WIDTH", handler));

  const std::unique_ptr<TdxCssKeywordTranslatorTable> html = CreateCssKeywordTable();
  // An exact count, so adding or removing a property in CreateCssKeywordTable has to be matched
  // here.
  EXPECT_EQ(html->Count(), 103u);
  for (const char* name : {"FONT", "MARGIN-LEFT", "BORDER-TOP-WIDTH", "MSO-SPACERUN", "WORD-SPACING"})
    EXPECT_TRUE(html->ContainsKey(FromAscii(name))) << name;
}

// Follows declarations through the HTML table to stored values. Lengths come out at 0.75pt a
// pixel: 10px gives the 7.5pt above and below, 20px the 15pt at the sides. The specificity 258 is
// two element names at 1 each plus a class at 256.
TEST(CssParser, FourRulesOfTheExample) {
  richedit::DocumentModel model;
  TdxCssParser parser(model);
  TdxTextReader reader(u"h1, h2 {color:red} div > p.note {margin:10px 20px} a[title^=Intro] {font-weight:bold}");
  const TdxCssElementList* rules = parser.Parse(reader);
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(DumpCssRules(*rules),
            "Rule 0 H1 specificity 1\n  ForeColor=#FF0000\n"
            "Rule 1 H2 specificity 1\n  ForeColor=#FF0000\n"
            "Rule 2 DIV > P.note specificity 258\n  LeftIndent=15pt\n  RightIndent=15pt\n  SpacingBefore=7.5pt\n"
            "  SpacingAfter=7.5pt\n  Table.Indent=15pt\n"
            "Rule 3 A[TITLE^=Intro] specificity 257\n  FontBold=true\n");
}

// The style elements of a page, read with python's html.parser.
const char kStyleOf[] = R"(
import html.parser, sys
class P(html.parser.HTMLParser):
    inside = False
    text = ''
    def handle_starttag(self, tag, attrs): self.inside = self.inside or tag == 'style'
    def handle_endtag(self, tag):
        if tag == 'style': self.inside = False
    def handle_data(self, data):
        if self.inside: self.text += data
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())
sys.stdout.write(p.text)
)";

// tinycss2's selectors of each qualified rule, in our spelling: element
// names and ids upper-cased, one selector a line.
const char kTinycssSelectors[] = R"(
import re, sys, tinycss2
def ours(selector):
    out = []
    for part in re.split(r'(\s*[>+]\s*|\s+)', selector.strip()):
        if not part.strip():
            if part: out.append(' ')
            continue
        if part.strip() in '>+':
            out.append(' ' + part.strip() + ' ')
            continue
        m = re.match(r'([A-Za-z*][\w-]*)?(.*)', part)
        name, rest = (m.group(1) or '').upper(), m.group(2)
        rest = re.sub(r'#([\w-]+)', lambda i: '#' + i.group(1).upper(), rest)
        out.append(name + rest)
    return ''.join(out)
for rule in tinycss2.parse_stylesheet(open(sys.argv[1], encoding='utf-8').read(), skip_whitespace=True, skip_comments=True):
    if rule.type == 'qualified-rule':
        for selector in tinycss2.serialize(rule.prelude).split(','):
            print(ours(selector))
)";

TEST(CssParser, SelectorsAgreeWithTinycss2OnLibreOfficeSheets) {
  if (!html_test::HavePythonModule("tinycss2")) GTEST_SKIP() << "python3-tinycss2 is not installed";
  ktv_test::ScratchDir dir("html_css");
  const std::string script = dir / "selectors.py", styleScript = dir / "style.py", sheet = dir / "lo.css";
  ktv_test::WriteFileBytes(script, html_test::Bytes(kTinycssSelectors));
  ktv_test::WriteFileBytes(styleScript, html_test::Bytes(kStyleOf));
  const std::string style = ktv_test::CommandOutput(std::string(html_test::kPython) + " " + styleScript + " " +
                                                    html_test::DataPath("lo_page.html"));
  // Guards against an empty comparison: if the script had found no style text, both sides could be
  // empty and agree.
  ASSERT_NE(style.find("h1.western"), std::string::npos);
  ktv_test::WriteFileBytes(sheet, html_test::Bytes(style));
  const std::string theirs = ktv_test::CommandOutput(std::string(html_test::kPython) + " " + script + " " + sheet);

  richedit::DocumentModel model;
  TdxCssParser parser(model);
  TdxTextReader reader(FromAscii(style));
  std::string ours;
  for (const auto& rule : *parser.Parse(reader)) {
    const std::string text = ToUtf8(SelectorText(rule->Selector()));
    // rfind from position 0 can match only at the start, so this tests for a leading @. The python
    // script prints qualified rules only, so at-rules have to be left out here for the lists to
    // agree.
    if (text.rfind("@", 0) != 0) ours += text + "\n";  // at-rules are rules to tinycss2
  }
  // One string for the whole sheet, so the order and number of selectors must agree as well as
  // their spelling.
  EXPECT_EQ(ours, theirs);
}

}  // namespace
