/*
 * Drives the pull reader over in-memory documents and checks the nodes, values, positions and
 * error messages it gives. The usual path is a string wrapped in a stream, a reader made from
 * settings, and repeated Read calls, after which the properties describe the current node until
 * the next move. Small collectors turn a whole document into a node list or its text, and
 * ReadToEnd gives the error message, or an empty string on success. One test compares encoding
 * errors with expat through python, and the last one covers the namespace manager and name table.
 */
#include <gtest/gtest.h>

#include "formats/containers/xml/XmlTestUtil.h"

#include <unistd.h>

#include <cstdlib>

namespace ktv {
namespace {

using namespace xmltest;

// Copy of what the reader showed at one node, kept because the reader moves on. Comparison covers
// all four fields, so whole documents can be compared as vectors.
struct Node {
  TdxXmlNodeType type;
  int depth;
  std::string name;
  std::string value;
  bool operator==(const Node&) const = default;
};

// Lets a failed vector comparison print readable nodes; the type appears as its enum number.
std::ostream& operator<<(std::ostream& os, const Node& n) {
  return os << static_cast<int>(n.type) << "/" << n.depth << "/" << n.name << "/" << n.value;
}

// Lists nodes in reading order. Attributes are not visited, so an element shows up with its name
// and an empty value.
std::vector<Node> Nodes(const std::string& data, TdxXmlReaderSettings settings = {}) {
  TStringStream stream(data);
  auto reader = settings.CreateReader(&stream);
  std::vector<Node> nodes;
  while (reader->Read())
    nodes.push_back({reader->NodeType(), reader->Depth(), S(reader->Name()), S(reader->Value())});
  return nodes;
}

// Joins text and CDATA across the document. Whitespace nodes are left out, so blanks that form a
// node of their own do not appear in the result.
std::u16string TextOf(const std::string& data) {
  TStringStream stream(data);
  TdxXmlReaderSettings settings;
  auto reader = settings.CreateReader(&stream);
  std::u16string text;
  while (reader->Read())
    if (reader->NodeType() == TdxXmlNodeType::Text || reader->NodeType() == TdxXmlNodeType::CDATA)
      text += reader->Value();
  return text;
}

using T = TdxXmlNodeType;

TEST(XmlReader, ReportsNodesWithDepthsAndNoEndForEmptyElements) {
  TStringStream stream("<a><b x=\"1\"/>t</a>");
  TdxXmlReaderSettings settings;
  auto r = settings.CreateReader(&stream);
  // Before the first Read there is no current node.
  EXPECT_EQ(r->NodeType(), T::None);
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->NodeType(), T::Element);
  EXPECT_EQ(r->Name(), u"a");
  EXPECT_EQ(r->Depth(), 0);
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->Name(), u"b");
  EXPECT_EQ(r->Depth(), 1);
  EXPECT_TRUE(r->IsEmptyElement());
  ASSERT_TRUE(r->MoveToNextAttribute());
  EXPECT_EQ(r->NodeType(), T::Attribute);
  // An attribute sits one level below its element: b is at depth 1, so x is at 2.
  EXPECT_EQ(r->Depth(), 2);
  EXPECT_EQ(r->Value(), u"1");
  // Running out of attributes leaves the reader on the last one, so MoveToElement still has a move
  // to make and returns true.
  EXPECT_FALSE(r->MoveToNextAttribute());
  EXPECT_TRUE(r->MoveToElement());
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->NodeType(), T::Text);
  EXPECT_EQ(r->Depth(), 1);
  EXPECT_EQ(r->Value(), u"t");
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->NodeType(), T::EndElement);
  EXPECT_EQ(r->Name(), u"a");
  EXPECT_EQ(r->Depth(), 0);
  // <b/> produced no end node, so </a> was the last one. The next Read returns false and clears
  // the node type.
  EXPECT_FALSE(r->Read());
  EXPECT_EQ(r->ReadState(), TdxXmlReadState::EndOfFile);
  EXPECT_EQ(r->NodeType(), T::None);
}

TEST(XmlReader, DeclarationCommentsPiCdataAndWhitespace) {
  // The declaration's value is its raw text, and the blanks between a processing instruction's
  // target and its data are dropped. The blank after the CDATA section becomes a node of its own
  // instead of joining it.
  auto nodes = Nodes("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!--c--><?pi  v?><a><![CDATA[<x>]]> </a>");
  std::vector<Node> expected = {
      {T::XmlDeclaration, 0, "xml", "version=\"1.0\" encoding=\"utf-8\""},
      {T::Whitespace, 0, "", "\n"},
      {T::Comment, 0, "", "c"},
      {T::ProcessingInstruction, 0, "pi", "v"},
      {T::Element, 0, "a", ""},
      {T::CDATA, 1, "", "<x>"},
      {T::Whitespace, 1, "", " "},
      {T::EndElement, 0, "a", ""},
  };
  EXPECT_EQ(nodes, expected);
}

TEST(XmlReader, WhitespaceHandling) {
  TdxXmlReaderSettings ignore;
  ignore.IgnoreWhitespace = true;
  std::string doc = "<a> <b xml:space=\"preserve\"> </b> <c/> </a>";
  // Ignoring whitespace drops the blanks around b and c, but the one inside b is kept as
  // significant because of xml:space="preserve". That setting ends with b, so the later blanks are
  // dropped again.
  std::vector<Node> expected = {{T::Element, 0, "a", ""},
                                {T::Element, 1, "b", ""},
                                {T::SignificantWhitespace, 2, "", " "},
                                {T::EndElement, 1, "b", ""},
                                {T::Element, 1, "c", ""},
                                {T::EndElement, 0, "a", ""}};
  EXPECT_EQ(Nodes(doc, ignore), expected);
  TdxXmlReaderSettings quiet;
  quiet.IgnoreComments = true;
  quiet.IgnoreProcessingInstructions = true;
  EXPECT_EQ(Nodes("<a><!--x--><?p q?></a>", quiet),
            (std::vector<Node>{{T::Element, 0, "a", ""}, {T::EndElement, 0, "a", ""}}));
}

TEST(XmlReader, ResolvesReferencesAndNormalisesLineEnds) {
  EXPECT_EQ(TextOf("<a>&lt;&#x41;&#66;&amp;&apos;&quot;&gt;</a>"), u"<AB&'\">");
  // CR LF and a lone CR both reach the caller as one LF.
  EXPECT_EQ(TextOf("<a>x\r\ny\rz\n</a>"), u"x\ny\nz\n");
  // A character above U+FFFF arrives as a surrogate pair.
  EXPECT_EQ(TextOf("<a>&#x1F600;</a>"), u"\U0001F600");
  // In attribute values a literal tab, CR LF or LF becomes one space, while a character written as
  // a reference is kept. So &#9; stays a tab and the literal tab after it turns into a blank.
  TStringStream stream("<a v=\"&#9;\tb\r\nc&#10;\nd\"/>");
  TdxXmlReaderSettings settings;
  auto r = settings.CreateReader(&stream);
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->GetAttribute(u"v"), u"\t b c\n d");
}

// Each malformed input and the message it must give.
struct ErrorCase {
  const char* input;
  const char* message;
};

// Each table row runs as a test of its own, so one wrong message does not hide the rest.
class XmlReaderErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(XmlReaderErrors, GiveTheirMessage) { EXPECT_EQ(ReadToEnd(GetParam().input), GetParam().message); }

// Lines and positions count from 1 and point at the offending token. In <a><b></a> the name b is
// the 5th character and the a of the end tag the 9th. Positions count characters, not bytes: in
// the Shift_JIS row the two bytes 82 A0 take position 46, so the bad byte is at 47. An error about
// the whole document, such as a missing root, carries no position.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlReaderErrors,
    ::testing::Values(
        ErrorCase{"<a><b></a>",
                  "The 'b' start tag on line '1' position '5' does not match the end tag of 'a'. Line 1, position 9"},
        ErrorCase{"<a x=\"1\" x=\"2\"/>", "'x' is a duplicate attribute name. Line 1, position 10"},
        ErrorCase{"<!DOCTYPE a><a/>", "DTD not implemented Line 1, position 1"},
        ErrorCase{"<a>&nbsp;</a>", "DTD not implemented Line 1, position 4"},
        ErrorCase{"<a/><b/>", "There are multiple root elements. Line 1, position 6"},
        ErrorCase{"<a><b>", "Unexpected end of file has occurred. The following elements are not closed: b, a. Line 1, "
                            "position 7"},
        ErrorCase{"<a/", "Unexpected end of file has occurred. The following elements are not closed:  Line 1, "
                         "position 4"},
        ErrorCase{"<a>]]></a>", "']]&gt;' is not allowed in character data. Line 1, position 4"},
        ErrorCase{"<a><!-- x -- y --></a>",
                  "An XML comment cannot contain '--', and '-' cannot be the last character. Line 1, position 11"},
        ErrorCase{"<a><?XML x?></a>", "'XML' is an invalid name for processing instructions. Line 1, position 6"},
        ErrorCase{"<a/><?xml version=\"1.0\"?>",
                  "Unexpected XML declaration. The XML declaration must be the first node in the document, and no "
                  "white space characters are allowed to appear before it. Line 1, position 7"},
        ErrorCase{"<?xml standalone=\"yes\" version=\"1.0\"?><a/>",
                  "Syntax for an XML declaration is invalid. Line 1, position 7"},
        ErrorCase{"<?xml encoding=\"utf-8\"?><a/>", "Syntax for an XML declaration is invalid. Line 1, position 7"},
        ErrorCase{"<?xml version=\"1.1\"?><a/>", "Version number '1.1' is invalid. Line 1, position 16"},
        ErrorCase{"<a>&#1;</a>", "'\x01', hexadecimal value 0x 1, is an invalid character. Line 1, position 6"},
        ErrorCase{"<p:a/>", "'p' is an undeclared namespace. Line 1, position 2"},
        ErrorCase{"<a p:x=\"1\"/>", "'p' is an undeclared namespace. Line 1, position 4"},
        ErrorCase{"<a xmlns:p=\"\"/>", "Invalid namespace declaration. Line 1, position 12"},
        ErrorCase{"<a xmlns:xmlns=\"urn:x\"/>", "Prefix 'xmlns' is reserved for use by XML. Line 1, position 4"},
        ErrorCase{"<a xmlns:p=\"http://www.w3.org/XML/1998/namespace\"/>",
                  "Prefix 'p' cannot be mapped to namespace name reserved for 'xml' or 'xmlns'. Line 1, position 13"},
        ErrorCase{"<a xml:space=\"bogus\"/>", "'bogus' is an invalid xml:space value. Line 1, position 4"},
        ErrorCase{"", "Root element is missing."},
        ErrorCase{"<a><!DOCTYPE x></a>", "Unexpected DTD declaration. Line 1, position 6"},
        ErrorCase{"<a b=\"<\"/>", "'<', hexadecimal value 0x3C, is an invalid attribute character. Line 1, position 7"},
        ErrorCase{"<a b=\"1\"c=\"2\"/>", "'c' is an unexpected token. Expecting white space. Line 1, position 9"},
        ErrorCase{"<a b=1/>", "'1' is an unexpected token. The expected token is '\"' or '''. Line 1, position 6"},
        ErrorCase{"</a>", "Unexpected end tag. Line 1, position 2"},
        ErrorCase{"text", "Data at the root level is invalid. Line 1, position 1"},
        ErrorCase{"<a>&#xZZ;</a>", "Invalid syntax for a hexadecimal numeric entity reference. Line 1, position 7"},
        ErrorCase{"<a>&#99999999999;</a>", "Invalid value of a character entity reference. Line 1, position 6"},
        ErrorCase{"<a>\n  <1/></a>", "Name cannot begin with the '1' character, hexadecimal value 0x31. Line 2, "
                                     "position 4"},
        ErrorCase{"<a:b:c/>", "The ':' character, hexadecimal value 0x3A, cannot be included in a name. Line 1, "
                              "position 5"},
        ErrorCase{"<a><!-- open", "Unexpected end of file while parsing Comment has occurred. Line 1, position 13"},
        ErrorCase{"<r>\xC3\x28</r>", "Invalid character in the given encoding. Line 1, position 4"},
        ErrorCase{"<a>caf\xE9!</a>", "Invalid character in the given encoding. Line 1, position 7"},
        ErrorCase{"<r>ab\xE2\x82", "Invalid character in the given encoding. Line 1, position 6"},
        ErrorCase{"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r>\xE9</r>",
                  "Invalid character in the given encoding. Line 1, position 45"},
        ErrorCase{"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r>\x82\xA0\xFF</r>",
                  "Invalid character in the given encoding. Line 1, position 47"}));

TEST(XmlReader, CharacterCheckingOffAcceptsAnyCodeUnit) {
  TdxXmlReaderSettings unchecked;
  // With checking off, references to characters that XML forbids are accepted, even the null
  // character.
  unchecked.CheckCharacters = false;
  TStringStream stream("<a>&#1;&#0;</a>");
  auto r = unchecked.CreateReader(&stream);
  r->Read();
  r->Read();
  // The length is passed explicitly because the expected text contains a null character, which
  // would otherwise end it after one unit.
  EXPECT_EQ(r->Value(), std::u16string(u"\x01\0", 2));
}

TEST(XmlReader, ProgressGrowsToAHundred) {
  std::string doc = "<a>";
  // 17 bytes per element make about 340,000 bytes, so progress is measured over a document well
  // beyond a single small read.
  for (int i = 0; i < 20000; ++i) doc += "<b c=\"1\">text</b>";
  doc += "</a>";
  TStringStream stream(doc);
  TdxXmlReaderSettings settings;
  auto r = settings.CreateReader(&stream);
  int last = 0;
  while (r->Read()) {
    int p = r->GetProgress();
    // Equal values are fine, since many nodes can fall within one percent; going backwards is not.
    // The full 100 is required just after the last Read.
    EXPECT_GE(p, last);
    last = p;
  }
  EXPECT_EQ(r->GetProgress(), 100);
}

TEST(XmlReader, AfterAnErrorReadReturnsFalse) {
  TStringStream stream("<a><b></a><c/>");
  TdxXmlReaderSettings settings;
  auto r = settings.CreateReader(&stream);
  EXPECT_TRUE(r->Read());
  EXPECT_TRUE(r->Read());
  // The mismatched end tag throws once. Afterwards the reader stays in the error state and returns
  // false, and does not resume at <c/>.
  EXPECT_THROW(r->Read(), EdxXmlException);
  EXPECT_EQ(r->ReadState(), TdxXmlReadState::Error);
  EXPECT_FALSE(r->Read());
}

TEST(XmlReader, SameLocalNameUnderDifferentNamespacesIsLegal) {
  std::string doc = "<a xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" p:x=\"1\" q:x=\"2\" x=\"3\"/>";
  TStringStream stream(doc);
  TdxXmlReaderSettings settings;
  auto r = settings.CreateReader(&stream);
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->GetAttribute(u"x", u"urn:p"), u"1");
  EXPECT_EQ(r->GetAttribute(u"x", u"urn:q"), u"2");
  // A name without a prefix means an attribute in no namespace; neither p:x nor q:x answers to it.
  EXPECT_EQ(r->GetAttribute(u"x"), u"3");
  EXPECT_EQ(r->GetAttribute(u"q:x"), u"2");
  // two prefixes bound to one namespace name the same attribute
  EXPECT_EQ(ReadToEnd("<a xmlns:p=\"urn:s\" xmlns:q=\"urn:s\" p:x=\"1\" q:x=\"2\"/>"),
            "'q:x' is a duplicate attribute name. Line 1, position 44");
}

// Puts 3000 prefixes in scope at once and uses each of them on an attribute, so prefix lookup is
// exercised at scale as well as for correctness.
TEST(XmlReader, ManyNamespaceDeclarationsInScope) {
  std::string doc = "<r";
  for (int i = 0; i < 3000; ++i) doc += " xmlns:n" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
  doc += ">";
  for (int i = 0; i < 3000; ++i) doc += "<n0:e n" + std::to_string(i) + ":a=\"1\"/>";
  doc += "<n5:x xmlns:n5=\"urn:inner\"/><n5:y/></r>";
  TStringStream stream(doc);
  TdxXmlReaderSettings settings;
  auto r = settings.CreateReader(&stream);
  std::vector<std::u16string> last;
  while (r->Read())
    if (r->NodeType() == T::Element) last.push_back(r->NamespaceURI());
  // The root, 3000 n0:e elements, n5:x and n5:y make 3003.
  ASSERT_EQ(last.size(), 3003u);
  EXPECT_EQ(last[1], u"urn:0");
  EXPECT_EQ(last[3001], u"urn:inner");
  // The inner binding of n5 ended with its empty element, so the outer one is visible again.
  EXPECT_EQ(last[3002], u"urn:5");
}

TEST(XmlReader, ManyAttributesAreCheckedForDuplicates) {
  std::string doc = "<a";
  // 300 distinct names must pass; repeating a7, far back in the list, must still be noticed. The
  // search looks for part of the message because the position is of no interest here.
  for (int i = 0; i < 300; ++i) doc += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  EXPECT_EQ(ReadToEnd(doc + "/>"), "");
  EXPECT_NE(ReadToEnd(doc + " a7=\"x\"/>").find("'a7' is a duplicate attribute name."), std::string::npos);
}

TEST(XmlReader, HonoursDeclaredEightBitEncodings) {
  // "Привет" in windows-1251, "café" in ISO-8859-1
  std::string cyrillic = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><a t=\"\xCF\xF0\xE8\">\xE2\xE5\xF2</a>";
  TStringStream stream(cyrillic);
  TdxXmlReaderSettings settings;
  auto r = settings.CreateReader(&stream);
  // The first Read gives the declaration and the second the element. The declared encoding must
  // already apply to the attribute value as well as the text.
  ASSERT_TRUE(r->Read());
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->GetAttribute(u"t"), u"При");
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->Value(), u"вет");
  EXPECT_EQ(TextOf("<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xE9</a>"), u"café");
  EXPECT_EQ(TextOf("<?xml version='1.0' encoding='UTF-8'?><a>caf\xC3\xA9</a>"), u"café");
  // The UTF-8 byte order mark outranks the declared ISO-8859-1: C3 A9 is read as one é and not as
  // two characters.
  EXPECT_EQ(TextOf("\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xC3\xA9</a>"), u"café");
  EXPECT_EQ(ReadToEnd("<?xml version='1.0' encoding='x-no-such'?><a/>"),
            "System does not support 'x-no-such' encoding. Line 1, position 1");
}

TEST(XmlReader, DetectsUtf16AndRefusesWideSignatures) {
  // Serialises code units in the chosen byte order, with or without a byte order mark.
  auto wide = [](std::u16string_view s, bool le, bool bom) {
    std::string out = bom ? (le ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2)) : std::string();
    for (char16_t c : s) {
      char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
      out += le ? lo : hi;
      out += le ? hi : lo;
    }
    return out;
  };
  std::u16string doc = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>Ωmega 😀</a>";
  EXPECT_EQ(TextOf(wide(doc, true, true)), u"Ωmega 😀");
  EXPECT_EQ(TextOf(wide(doc, false, true)), u"Ωmega 😀");
  // Without a mark the byte order has to be found from the first bytes: 3C 00 for little-endian,
  // 00 3C for big-endian.
  EXPECT_EQ(TextOf(wide(doc, true, false)), u"Ωmega 😀");
  EXPECT_EQ(TextOf(wide(doc, false, false)), u"Ωmega 😀");
  EXPECT_EQ(TextOf("\xEF\xBB\xBF<a>x</a>"), u"x");
  // Four-byte signatures. FF FE 00 00 begins like the UTF-16 little-endian mark, so the longer
  // pattern has to be recognised and not taken for UTF-16. The lengths are given because the
  // strings contain null bytes.
  for (std::string sig : {std::string("\0\0\0<", 4), std::string("<\0\0\0", 4), std::string("\xFF\xFE\0\0", 4)}) {
    TStringStream stream(sig + "rest");
    TdxXmlReaderSettings settings;
    try {
      // The refusal comes from creating the reader, before any Read.
      settings.CreateReader(&stream);
      ADD_FAILURE() << "no error";
    } catch (const EdxXmlException&) {
      ADD_FAILURE() << "wrong class";
    } catch (const EdxException& e) {
      EXPECT_STREQ(e.what(), "Not implemented");
    }
  }
}

// Bytes that are invalid in the document's encoding stop the reader where
// expat stops, and valid ones pass as they pass expat.
TEST(XmlReader, EncodingErrorsWhereExpatFindsThem) {
  const std::string python = "/usr/bin/python3";
  int rc = 0;
  // Probes for the expat module as well as the interpreter, as either may be absent.
  RunCommand(python + " -c 'import xml.parsers.expat' 2>/dev/null", &rc);
  if (rc != 0) GTEST_SKIP() << "python3 with expat is not installed";
  const std::string filler(5000, 'x');
  const std::string cases[] = {
      "<r>\xC3\x28</r>",
      "<r>\xC3\xA9\xC3\xA9\xFF</r>",
      "<r>\n ab\xE9</r>",
      "<r a=\"\xED\xA0\x80\"/>",                      // a surrogate
      "<r>\xF4\x90\x80\x80</r>",                       // above U+10FFFF
      "<r>\xC0\x80</r>",                                // overlong
      "<r>\x80</r>",                                    // a lone continuation byte
      "<r>ab\xE2\x82",                                  // cut at the end
      "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r>\xE9</r>",
      "<r>\n" + filler + "\n" + filler + "\xE9</r>",      // past the first buffers
      "<r>caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD</r>",  // valid
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xE9</r>",
  };
  const std::string script = std::string(KTV_TEST_SOURCE) + "/expat_check.py";
  // mkdtemp writes the final name into this array, so it cannot be a string constant.
  char dir[] = "/tmp/ktv-xml-expat-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/case.xml";
  for (const std::string& data : cases) {
    WriteFile(file, data);
    const std::string theirs = RunCommand(python + " '" + script + "' '" + file + "'");
    const std::string ours = ReadToEnd(data);
    // Input that expat accepts must be accepted here too, so the comparison catches needless
    // errors as well as missed ones.
    if (theirs == "ok\n") {
      EXPECT_EQ(ours, "") << data;
      continue;
    }
    int line = 0, column = 0;
    ASSERT_EQ(std::sscanf(theirs.c_str(), "error %d %d", &line, &column), 2) << theirs;
    // Expat counts columns from 0 and the reader from 1. For the first case expat gives column 3
    // and the message says position 4.
    EXPECT_EQ(ours, "Invalid character in the given encoding. Line " + std::to_string(line) + ", position " +
                        std::to_string(column + 1))
        << data.substr(0, 60);
  }
  // The file goes first, because rmdir removes only an empty directory.
  std::remove(file.c_str());
  rmdir(dir);
}

TEST(XmlReader, ValuesAcrossBufferBoundaries) {
  // long text with references, line ends and a three-byte character placed on
  // the byte-buffer boundary; long attribute value, long name, long comment
  std::string filler(65536 - 3, 'x');
  std::string doc = "<a>" + filler.substr(0, filler.size() - 1) + "\xE2\x82\xAC" + "&amp;\r\n" + "</a>";
  std::u16string expected = Utf8ToUtf16(filler.substr(0, filler.size() - 1)) + u"€&\n";
  EXPECT_EQ(TextOf(doc), expected);

  std::string big;
  std::u16string bigExpected;
  // Each round shrinks from 8 bytes to 4 characters, over 160,000 bytes in all, so references and
  // CR LF pairs meet buffer ends at many different offsets.
  for (int i = 0; i < 20000; ++i) {
    big += "ab&lt;\r\n";
    bigExpected += u"ab<\n";
  }
  EXPECT_EQ(TextOf("<a>" + big + "</a>"), bigExpected);

  // Name and value are both longer than 65536, so a single token cannot fit in one buffer of that
  // size.
  std::string name(70000, 'n');
  std::string value(150000, 'v');
  std::string longDoc = "<" + name + " x=\"" + value + "\t\"><!--" + value + "--><![CDATA[" + value + "]]></" + name + ">";
  TStringStream stream(longDoc);
  TdxXmlReaderSettings settings;
  auto r = settings.CreateReader(&stream);
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->Name().size(), name.size());
  // The tab at the very end of the long value must still be turned into a space.
  EXPECT_EQ(r->GetAttribute(u"x"), Utf8ToUtf16(value) + u" ");
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->NodeType(), T::Comment);
  EXPECT_EQ(r->Value().size(), value.size());
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->NodeType(), T::CDATA);
  EXPECT_EQ(r->Value().size(), value.size());
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->NodeType(), T::EndElement);
  EXPECT_FALSE(r->Read());
}

TEST(XmlReader, LongDeclarationAndAttributeRuns) {
  std::string gap(70000, ' ');
  std::string doc = "<?xml" + gap + "version=\"1.0\"" + gap + "encoding=\"utf-8\"?><a" + gap + "b=\"1\"" + gap +
                    "c=\"2\"/>";
  TStringStream stream(doc);
  TdxXmlReaderSettings settings;
  auto r = settings.CreateReader(&stream);
  ASSERT_TRUE(r->Read());
  // The blanks right after <?xml are dropped, while those between the two parts are kept in the
  // value.
  EXPECT_EQ(r->Value(), Utf8ToUtf16("version=\"1.0\"" + gap + "encoding=\"utf-8\""));
  // The parts of the declaration can be queried like attributes.
  EXPECT_EQ(r->GetAttribute(u"encoding"), u"utf-8");
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->GetAttribute(u"b"), u"1");
  EXPECT_EQ(r->GetAttribute(u"c"), u"2");
}

TEST(XmlReader, BoundsNestingDepthAndDocumentSize) {
  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<e>";
    for (int i = 0; i < levels; ++i) s += "</e>";
    return s;
  };
  // The limit itself is allowed; just a deeper document fails.
  EXPECT_EQ(ReadToEnd(nested(kXmlMaxElementDepth)), "");
  // The first 42 characters end at "level", which leaves the rest of the message out of the
  // comparison.
  EXPECT_EQ(ReadToEnd(nested(100000)).substr(0, 42), "Elements are nested deeper than 1024 level");
  TdxXmlReaderSettings limited;
  limited.MaxCharactersInDocument = 10;
  // "<a>123</a>" is exactly 10 characters and passes; one more digit exceeds the limit. Markup
  // counts along with the text.
  EXPECT_EQ(ReadToEnd("<a>123</a>", limited), "");
  EXPECT_EQ(ReadToEnd("<a>1234</a>", limited),
            "The input document has exceeded a limit set by MaxCharactersInDocument.");
}

TEST(XmlReader, NeverExpandsOrFetchesEntities) {
  // internal entities (the billion-laughs shape) and external ones are both refused before any use
  EXPECT_EQ(ReadToEnd("<!DOCTYPE l [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><l>&b;</l>"),
            "DTD not implemented Line 1, position 1");
  EXPECT_EQ(ReadToEnd("<!DOCTYPE l SYSTEM \"file:///etc/passwd\"><l/>"), "DTD not implemented Line 1, position 1");
  EXPECT_EQ(ReadToEnd("<l>&ext;</l>"), "DTD not implemented Line 1, position 4");
}

TEST(XmlReader, LinesAndPositionsWithOffsets) {
  TdxXmlReaderSettings settings;
  settings.LineNumberOffset = 10;
  settings.LinePositionOffset = 5;
  // The line offset applies throughout, 2 + 10 = 12, but the position offset does not reach the
  // second line: b stays at 2 and c at 6.
  EXPECT_EQ(ReadToEnd("<a>\r\n<b></c></a>", settings),
            "The 'b' start tag on line '12' position '2' does not match the end tag of 'c'. Line 12, position 6");
  EXPECT_EQ(ReadToEnd("<a>\r\r\n\n<b></c></a>"),
            "The 'b' start tag on line '4' position '2' does not match the end tag of 'c'. Line 4, position 6");
}

TEST(XmlReader, ConformanceLevels) {
  TdxXmlReaderSettings automatic;
  automatic.ConformanceLevel = TdxXmlConformanceLevel::Auto;
  // Under automatic conformance a second top-level element is accepted, which the default settings
  // reject as multiple roots.
  EXPECT_EQ(ReadToEnd("<a/><b/>", automatic), "");
  TdxXmlReaderSettings fragment;
  fragment.ConformanceLevel = TdxXmlConformanceLevel::Fragment;
  // A fragment may also hold text at the top level, reported at depth 0.
  EXPECT_EQ(Nodes("text<a/>more", fragment),
            (std::vector<Node>{{T::Text, 0, "", "text"}, {T::Element, 0, "a", ""}, {T::Text, 0, "", "more"}}));
}

TEST(XmlReader, TypedGettersAndActualValue) {
  // The prefix r is declared after r:id uses it, so prefixes can be resolved only once the whole
  // start tag has been read.
  TStringStream stream(
      "<a i=\"$1F\" j=\"12a\" k=\"-7\" h=\"0x10\" t=\"TRUE\" y=\"yes\" n=\"2\" f=\"1.5\" r:id=\"rId1\" id=\"u\" "
      "xmlns:r=\"urn:r\"> a\tb\n</a>");
  TdxXmlReaderSettings settings;
  auto r = settings.CreateReader(&stream);
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->GetAttributeAsInteger(u"i", 0), 31);
  // Trailing characters make the number invalid as a whole, so the default is returned and not 12.
  EXPECT_EQ(r->GetAttributeAsInteger(u"j", 99), 99);
  EXPECT_EQ(r->GetAttributeAsInteger(u"k", 0), -7);
  EXPECT_EQ(r->GetAttributeAsInt64(u"h", 0), 16);
  EXPECT_EQ(r->GetAttributeAsInteger(u"missing", 5), 5);
  EXPECT_TRUE(r->GetAttributeAsBoolean(u"t", false));
  // The default is for a missing attribute. One that is present but holds an unknown word gives
  // false, even with true as the default.
  EXPECT_FALSE(r->GetAttributeAsBoolean(u"y", true));
  EXPECT_TRUE(r->GetAttributeAsBoolean(u"n", false));
  EXPECT_EQ(r->GetAttributeAsDefaultBoolean(u"missing"), TdxDefaultBoolean::bDefault);
  EXPECT_EQ(r->GetAttributeAsDefaultBoolean(u"t"), TdxDefaultBoolean::bTrue);
  EXPECT_FLOAT_EQ(r->GetAttributeAsSingle(u"f", 0), 1.5f);
  EXPECT_EQ(r->GetAttribute(u"r:id"), u"rId1");
  EXPECT_EQ(r->GetAttribute(u"id"), u"u");
  EXPECT_EQ(r->GetAttribute(u"r", u"id", u"urn:r"), u"rId1");
  ASSERT_TRUE(r->Read());
  // The actual value trims the ends and turns the inner tab into a space; Value keeps the original
  // text.
  EXPECT_EQ(r->GetActualValue(), u"a b");
  EXPECT_EQ(r->Value(), u" a\tb\n");

  TStringStream preserved("<a xml:space=\"preserve\"> a\tb\n</a>");
  auto p = settings.CreateReader(&preserved);
  p->Read();
  p->Read();
  // Under xml:space="preserve" the actual value is the text untouched.
  EXPECT_EQ(p->GetActualValue(), u" a\tb\n");
  EXPECT_EQ(p->GetXmlSpace(), TdxXmlSpace::Preserve);
}

TEST(XmlReader, SkipAndReadToFollowing) {
  TStringStream stream("<w:d xmlns:w=\"urn:w\"><x><y/><z>t</z></x><e/><w:body/><n/></w:d>");
  TdxXmlReaderSettings settings;
  auto r = settings.CreateReader(&stream);
  ASSERT_TRUE(r->Read());
  ASSERT_TRUE(r->Read());
  EXPECT_EQ(r->Name(), u"x");
  // From an element with content, Skip passes the whole subtree, including y and z, and lands on
  // the node after </x>. From the empty e it moves on by one node.
  r->Skip();
  EXPECT_EQ(r->Name(), u"e");
  r->Skip();
  EXPECT_EQ(r->Name(), u"w:body");
  EXPECT_TRUE(r->ReadToFollowing(u"n"));
  // The search runs forward, and w:body is already behind, so it reads to the end and returns
  // false.
  EXPECT_FALSE(r->ReadToFollowing(u"w:body"));

  TStringStream again("<w:d xmlns:w=\"urn:w\"><a/><w:body/></w:d>");
  auto q = settings.CreateReader(&again);
  // With a namespace given, the first argument is the local name, so the prefix used in the
  // document does not matter.
  EXPECT_TRUE(q->ReadToFollowing(u"body", u"urn:w"));
  EXPECT_EQ(q->Name(), u"w:body");
  EXPECT_THROW(q->ReadToFollowing(u""), EInvalidArgument);
  EXPECT_THROW(q->ReadToFollowing(u"x", u""), EdxXmlArgumentNullException);
}

TEST(XmlReader, NamespaceManagerScopes) {
  TdxXmlNameTable table;
  TdxXmlNamespaceManager ns(table);
  EXPECT_EQ(ns.LookupNamespace(u"xml"), TdxXmlNamespaceManager::kXmlNamespace);
  ns.PushScope();
  ns.AddNamespace(u"p", u"urn:1");
  ns.PushScope();
  ns.AddNamespace(u"p", u"urn:2");
  EXPECT_EQ(ns.LookupNamespace(u"p"), u"urn:2");
  // The outer p still maps to urn:1 but is hidden by the inner one, so returning p for that
  // namespace would give a prefix that resolves to urn:2.
  EXPECT_EQ(ns.LookupPrefix(u"urn:1"), u"");
  EXPECT_TRUE(ns.PopScope());
  EXPECT_EQ(ns.LookupNamespace(u"p"), u"urn:1");
  EXPECT_EQ(ns.LookupPrefix(u"urn:1"), u"p");
  EXPECT_TRUE(ns.PopScope());
  // Two scopes were pushed, so the third pop has nothing to close and reports it.
  EXPECT_FALSE(ns.PopScope());
  // past 16 declarations the lookups go through a dictionary; scopes still restore
  ns.PushScope();
  for (int i = 0; i < 40; ++i) ns.AddNamespace(u"n" + dxIntToStr(i), u"urn:n" + dxIntToStr(i));
  ns.PushScope();
  ns.AddNamespace(u"n3", u"urn:other");
  ns.AddNamespace(u"p", u"urn:late");
  EXPECT_EQ(ns.LookupNamespace(u"n3"), u"urn:other");
  EXPECT_EQ(ns.LookupNamespace(u"n39"), u"urn:n39");
  EXPECT_EQ(ns.LookupNamespace(u"p"), u"urn:late");
  // Removing the inner declaration uncovers the outer one within the same scope, so the dictionary
  // must go back to the hidden entry instead of just dropping the key.
  ns.RemoveNamespace(u"n3", u"urn:other");
  EXPECT_EQ(ns.LookupNamespace(u"n3"), u"urn:n3");
  EXPECT_TRUE(ns.PopScope());
  EXPECT_EQ(ns.LookupNamespace(u"p"), u"");
  EXPECT_TRUE(ns.PopScope());
  EXPECT_EQ(ns.LookupNamespace(u"n0"), u"");
  // The xml prefix is built in and outlives every pushed scope, and neither it nor xmlns can be
  // bound to another name.
  EXPECT_EQ(ns.LookupNamespace(u"xml"), TdxXmlNamespaceManager::kXmlNamespace);
  EXPECT_THROW(ns.AddNamespace(u"xmlns", u"urn:x"), EdxXmlArgumentException);
  EXPECT_THROW(ns.AddNamespace(u"xml", u"urn:x"), EdxXmlArgumentException);
  // Equal texts are stored once, so their addresses match. Get on an unknown text returns an empty
  // string.
  EXPECT_EQ(&table.Add(u"abc"), &table.Add(std::u16string(u"abc")));
  EXPECT_EQ(table.Get(u"never"), u"");
  EXPECT_THROW(TdxXmlReaderSettings().CreateReader(nullptr), EdxXmlArgumentNullException);
}

}  // namespace
}  // namespace ktv
