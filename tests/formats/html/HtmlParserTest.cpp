// The tokenizer: its states over a table of small cases, script bodies, the
// tag-name table, the detection buffer, and tag counts of real pages against
// python's html.parser.
#include "formats/html/HtmlParser.h"
#include "formats/html/HtmlText.h"
#include "formats/html/HtmlTestSupport.h"

#include <map>
#include <sstream>

namespace {

using html_test::Tokens;

// Checks the tokenizer at three depths. A table of small inputs goes through the whole importer
// path by way of Tokens, which decodes the bytes, collects the elements and dumps them one to a
// line. Other tests drive a TdxHtmlParser directly over a text reader to see what the dump hides,
// such as raw source text, tag ids and the detection buffer. The last test reduces a real page to
// sorted tag counts and compares them with the output of a python script.
struct TokenCase {
  const char* name;
  std::string input;
  std::string tokens;
};

// Each expected string holds one line per element, and content and comments always appear in
// quotes there. An attribute value is quoted only where it needs it: say "hi" gets quotes with the
// inner ones escaped, while it's stays bare. For x<b the dump has two Content lines, because the
// text before the less-than is already a finished element when the input ends inside the tag.
const TokenCase kTokenCases[] = {
    {"text with a lone less-than", "a < b", "Content \"a < b\"\n"},
    {"the five kinds", "<p class=x>a < b<br/><!-- c --></p>",
     "OpenTag P CLASS=x\nContent \"a < b\"\nEmptyTag BR\nComment \" c \"\nCloseTag P\n"},
    {"attribute without value", "<input disabled>", "OpenTag INPUT DISABLED\n"},
    {"quotes inside the other quotes", "<a title='say \"hi\"' alt=\"it's\">",
     "OpenTag A TITLE=\"say \\\"hi\\\"\" ALT=it's\n"},
    {"values are trimmed, names upper-cased", "<A Title=\"  x  \" DATA=Mixed>", "OpenTag A TITLE=x DATA=Mixed\n"},
    {"namespace and unknown tags keep attributes", "<ns:tag a=1><foo b=2>", "OpenTag NS:TAG A=1\nOpenTag FOO B=2\n"},
    {"doctype and processing instruction", "<!DOCTYPE html><?xml version='1.0'?>",
     "Comment \"DOCTYPE html\"\nOpenTag ?XML VERSION=1.0 ?\n"},
    {"white space collapsed", "a\r\n  b", "Content \"a b\"\n"},
    {"unfinished tag at the end is text", "x<b", "Content \"x\"\nContent \"<b\"\n"},
    {"empty input", "", ""},
    {"a tag cut by another", "<b <i>", "OpenTag B\nOpenTag I\n"},
    {"slash that begins an unquoted value", "<a href=/x>", "OpenTag A HREF=/x\n"},
    {"slash at the end of an unquoted value", "<a href=x/>", "OpenTag A HREF=x/\n"},
    {"empty tags", "<br/><br /><img src=x />", "EmptyTag BR\nEmptyTag BR\nEmptyTag IMG SRC=x\n"},
    {"greater-than inside a comment", "<!-- a > b -->", "Comment \" a  b \"\n"},
    {"short comments", "<!---><!---->", "Comment \"---\"\nComment \"\"\n"},
    {"cdata is a comment", "<![CDATA[x]]>", "Comment \"[CDATA[x]]\"\n"},
    {"two less-than signs", "<<p>", "Content \"<\"\nOpenTag P\n"},
    {"name cut by less-than", "<abc<p>", "Content \"<abc\"\nOpenTag P\n"},
    {"quoted greater-than", "<a title=\"x>y\">", "OpenTag A TITLE=x>y\n"},
    {"attribute with an empty name", "<p =x>", "OpenTag P \"\"=x\n"},
    {"close tag with a slash", "</p/>", "CloseTag P/\n"},
    {"script body is raw", "<script>if (a</b) x();</script>",
     "OpenTag SCRIPT\nContent \"if (a</b) x();\"\nCloseTag SCRIPT\n"},
    {"script without its close tag", "<script>var a;<p>", "OpenTag SCRIPT\nContent \"var a;<p>\"\n"},
    {"empty script", "<script></script>x", "OpenTag SCRIPT\nContent \"\"\nCloseTag SCRIPT\nContent \"x\"\n"},
};

TEST(HtmlTokenizer, Cases) {
  // Tokens builds a new Document for each call, so no case sees state left by the one before.
  // EXPECT lets the loop go on after a mismatch, and the case name tells which row failed.
  for (const TokenCase& c : kTokenCases) EXPECT_EQ(Tokens(c.input), c.tokens) << c.name;
}

// The reader is local and gone when the caller looks at the element, so an element must not depend
// on its reader. The parser belongs to the caller, which may pass the same one again with a new
// input.
TdxHtmlElementRef First(const std::string& input, TdxHtmlParser& parser) {
  TdxTextReader reader(html::FromAscii(input));
  return parser.ParseNext(reader);
}

TEST(HtmlTokenizer, ElementsKeepTheirSourceText) {
  TdxHtmlParser parser;
  const TdxHtmlElementRef text = First("a\r\n  b<p>", parser);
  // The kind is asserted first because the static_cast below is unchecked and would be undefined
  // on another element class.
  ASSERT_EQ(text->ElementType(), TdxHtmlElementType::Content);
  EXPECT_EQ(static_cast<const TdxContent&>(*text).ContentText(), u"a b");
  // The four white-space characters become one blank in the content text but stay in the raw text,
  // which stops before the next tag.
  EXPECT_EQ(text->RawText(), u"a\r\n  b");
  const TdxHtmlElementRef tail = First("x  y", parser);  // text that runs to the end
  EXPECT_EQ(tail->RawText(), u"x  y");
  const TdxHtmlElementRef tag = First("<P  Class = 'x' >rest", parser);
  ASSERT_EQ(tag->ElementType(), TdxHtmlElementType::OpenTag);
  EXPECT_EQ(tag->RawText(), u"<P  Class = 'x' >");
  const auto& p = static_cast<const TdxTag&>(*tag);
  EXPECT_EQ(p.NameID(), TdxHtmlTagNameID::Paragraph);
  // Must be an ASSERT, since the next lines index the first attribute.
  ASSERT_EQ(p.Attributes().Count(), 1);
  EXPECT_EQ(p.Attributes()[0].FName, u"CLASS");
  EXPECT_EQ(p.Attributes()[0].FValue, u"x");
}

TEST(HtmlTokenizer, TagNameTable) {
  int named = 0;
  for (int i = 0; i < kHtmlTagNameIDCount; ++i) {
    const auto id = TdxHtmlTagNameID(i);
    const std::u16string_view name = TagNameOf(id);
    // An id without a name has nothing to look up again, so only named ids take the round trip
    // from id to name and back.
    if (name.empty()) continue;
    ++named;
    EXPECT_EQ(HtmlTagNameID(name), id) << html::ToUtf8(name);
  }
  // Without this total the loop would also pass on a table whose names had all gone empty. It has
  // to change together with the table.
  EXPECT_EQ(named, 93);
  // Pins pairs that the round trip cannot prove, since two swapped names would still map back to
  // themselves. A name with a colon, such as O:P, gives Namespace, and a name not in the table
  // gives Unknown.
  const std::pair<std::u16string_view, TdxHtmlTagNameID> spellings[] = {
      {u"A", TdxHtmlTagNameID::Anchor},         {u"B", TdxHtmlTagNameID::Bold},
      {u"PRE", TdxHtmlTagNameID::Preformatted}, {u"OL", TdxHtmlTagNameID::NumberingList},
      {u"UL", TdxHtmlTagNameID::BulletList},    {u"H6", TdxHtmlTagNameID::Heading6},
      {u"S", TdxHtmlTagNameID::S},              {u"STRIKE", TdxHtmlTagNameID::Strike},
      {u"STYLE", TdxHtmlTagNameID::Style},      {u"COLGROUP", TdxHtmlTagNameID::ColGroup},
      {u"O:P", TdxHtmlTagNameID::Namespace},    {u"FOO", TdxHtmlTagNameID::Unknown},
      {u"p", TdxHtmlTagNameID::Unknown},  // the tokenizer hands names over upper-cased
  };
  for (const auto& [name, id] : spellings) EXPECT_EQ(HtmlTagNameID(name), id) << html::ToUtf8(name);
  // These numbers are fixed points along the enumeration: an enumerator inserted or moved before
  // one of them shifts its value and fails here.
  EXPECT_EQ(int(TdxHtmlTagNameID::Style), 8);
  EXPECT_EQ(int(TdxHtmlTagNameID::Html), 52);
  EXPECT_EQ(int(TdxHtmlTagNameID::Script), 86);
  EXPECT_EQ(int(TdxHtmlTagNameID::ColGroup), 93);
}

TEST(HtmlTokenizer, DetectionBufferHoldsTheFirstTenThousandBytes) {
  std::u16string text;
  // The characters run from 0x100 to 0x1C7 and then repeat, so the high byte is always 1 and the
  // low byte is i % 200. For i = 201 the character is 0x101 and the buffer must hold 0x01.
  for (int i = 0; i < 12000; ++i) text.push_back(char16_t(0x100 + i % 200));  // low bytes differ from the characters
  TdxTextReader reader(text);
  TdxHtmlParser parser;
  // The elements are of no interest; the loop only makes the parser consume the whole text, until
  // ParseNext returns an empty reference.
  while (parser.ParseNext(reader)) {
  }
  ASSERT_EQ(parser.EncodingDetectionBufferCount(), TdxHtmlParser::kEncodingDetectionBufferSize);
  // ASSERT stops at the first wrong byte instead of reporting thousands of them.
  for (size_t i = 0; i < parser.EncodingDetectionBufferCount(); ++i)
    ASSERT_EQ(parser.EncodingDetectionBuffer()[i], uint8_t(text[i])) << i;
}

// Tags per name as "KIND NAME COUNT" lines, sorted, as tag_counts.py prints them.
std::string OurTagCounts(const std::string& path) {
  html_test::Document document;
  const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(path);
  html_test::Read(document, std::string(bytes.begin(), bytes.end()));
  // The map orders by kind and then by name, so all end lines come before start and those before
  // startend. The comparison is of whole strings, so this order matters as much as the counts.
  std::map<std::pair<std::string, std::string>, int> counts;
  for (const TdxHtmlElementRef& element : document.elements) {
    const char* kind = nullptr;
    switch (element->ElementType()) {
      case TdxHtmlElementType::OpenTag: kind = "start"; break;
      case TdxHtmlElementType::EmptyTag: kind = "startend"; break;
      case TdxHtmlElementType::CloseTag: kind = "end"; break;
      // This continue belongs to the for loop, not to the switch. Content and comments are passed
      // over here, so kind is never null when the key is built from it.
      default: continue;
    }
    ++counts[{kind, html::ToUtf8(static_cast<const TdxTag&>(*element).Name())}];
  }
  std::ostringstream out;
  for (const auto& [key, count] : counts) out << key.first << ' ' << key.second << ' ' << count << '\n';
  return out.str();
}

TEST(HtmlTokenizer, TagCountsAgreeWithPythonHtmlParser) {
  if (!ktv_test::HaveTool(html_test::kPython)) GTEST_SKIP() << "python3 is not installed";
  for (const char* page : {"lo_page.html", "pandoc_page.html"}) {
    const std::string path = html_test::DataPath(page);
    const std::string theirs = ktv_test::CommandOutput(std::string(html_test::kPython) + " " +
                                                       html_test::ScriptPath("tag_counts.py") + " " + path);
    // An empty result means the script gave nothing to compare with, which is reported as such and
    // not as a difference in counts.
    ASSERT_FALSE(theirs.empty()) << page;
    EXPECT_EQ(OurTagCounts(path), theirs) << page;
  }
}

}  // namespace
