/*
 * Exercises the document tree from both ends: trees built in code are saved and compared byte for
 * byte, and XML text is loaded and its nodes, attributes and texts are inspected. Save is the
 * common path to the output bytes, and many tests load, change and save in turn to show what
 * survives. Failed loads must raise the reader's exact message and leave an empty tree. The last
 * two tests go through files and hand the result to xmllint or python3 when these are installed.
 */
#include <gtest/gtest.h>

#include "formats/containers/xml/XmlDocument.h"
#include "formats/containers/xml/XmlTestUtil.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace ktv {
namespace {

using namespace xmltest;

std::string Save(TdxXMLDocument& doc) {
  TStringStream out;
  doc.SaveToStream(out);
  return out.Data();
}

TEST(XmlDom, SavesDeclarationAndTree) {
  TdxXMLDocument doc;
  doc.AddChild("a");
  EXPECT_EQ(Save(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a/>");

  TdxXMLDocument tree;
  TdxXMLNode* root = tree.AddChild("root");
  // In an attribute CR and LF each become a plain space and only the tab is written as a
  // reference, so the line break does not survive a save. Element text, in the next line, keeps
  // all three as references.
  root->Attributes().Add("v", u"line\r\nbreak\t<&\"");
  root->AddChild("t")->SetTextAsString(u"a\r\nb\tc<");
  // A leading blank alone is enough to make the writer add xml:space="preserve"; without it a
  // reload would drop the blank.
  root->AddChild("lead")->SetTextAsString(u" blank");
  root->AddChild("e");
  EXPECT_EQ(Save(tree),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root v=\"line  break&#9;&lt;&amp;&quot;\">"
            "<t xml:space=\"preserve\">a&#13;&#10;b&#9;c&lt;</t><lead xml:space=\"preserve\"> blank</lead><e/></root>");
  // Saving does not change the tree, so the same one can be written again. Indentation goes only
  // between elements, never into one that holds text, and a line break follows the root's end tag.
  tree.AutoIndent = true;
  EXPECT_EQ(Save(tree),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root v=\"line  break&#9;&lt;&amp;&quot;\">\r\n"
            "\t<t xml:space=\"preserve\">a&#13;&#10;b&#9;c&lt;</t>\r\n\t<lead xml:space=\"preserve\"> blank</lead>\r\n"
            "\t<e/>\r\n</root>\r\n");
}

TEST(XmlDom, LoadsTextsAttributesAndEncodings) {
  TdxXMLDocument doc;
  doc.LoadFromString(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><r a = \"1\" b=\"\" c='2' gt=\"x>y\"><!-- c --><Item>v&amp;&#65;</Item>"
      "<s xml:space=\"preserve\"> keep </s><t> trim \n</t><d><![CDATA[x&#66;<y>]]></d></r>");
  TdxXMLNode* r = doc.Root().FindChild("r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Attributes().GetValueAsString("a"), u"1");
  EXPECT_TRUE(r->Attributes().Exists("b"));
  EXPECT_EQ(r->Attributes().GetValueAsString("b"), u"");
  EXPECT_EQ(r->Attributes().GetValueAsString("c"), u"2");
  EXPECT_EQ(r->Attributes().GetValueAsString("gt"), u"x>y");
  EXPECT_EQ(r->GetChildValue("item"), u"v&A");  // names compared without ASCII case
  EXPECT_EQ(r->GetChildValue("s"), u" keep ");
  // Without xml:space the leading blank and the final line feed go, but the blank before that line
  // feed stays.
  EXPECT_EQ(r->GetChildValue("t"), u"trim ");
  EXPECT_EQ(r->GetChildValue("d"), u"xB<y>");
  EXPECT_EQ(r->Count(), 4);
  EXPECT_EQ(r->Item(3)->Name(), "d");
  EXPECT_EQ(r->Item(3)->Index(), 3);
  // The document's own Root is a container above the top element, which is why it has level -1 and
  // the top element level 0.
  EXPECT_EQ(r->Level(), 0);
  EXPECT_EQ(doc.Root().Level(), -1);
  try {
    r->Item(5);
    ADD_FAILURE();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (5)");
  }

  TdxXMLDocument cyr;
  // The bytes are single-byte Cyrillic and would not be valid UTF-8, so both the attribute and the
  // text show that the declared encoding is applied.
  cyr.LoadFromString("<?xml version=\"1.0\" encoding=\"windows-1251\"?><a t=\"\xCF\xF0\xE8\">\xE2\xE5\xF2</a>");
  EXPECT_EQ(cyr.Root().First()->Attributes().GetValueAsString("t"), u"При");
  EXPECT_EQ(cyr.Root().First()->TextAsString(), u"вет");
  TdxXMLDocument latin;
  latin.LoadFromString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>");
  EXPECT_EQ(latin.Root().First()->TextAsString(), u"café");
  TdxXMLDocument plain;
  plain.LoadFromString("<a>caf\xC3\xA9</a>");
  EXPECT_EQ(plain.Root().First()->TextAsString(), u"café");
  // Only the XML declaration may set version and encoding. The app instruction carries the same
  // two names and the note instruction an unpaired quote; neither may disturb the UTF-8 text or
  // the version 1.0.
  plain.LoadFromString("<?xml version=\"1.0\"?><?app version=\"9\" encoding=\"windows-1251\"?><?note it's?><a>caf\xC3\xA9</a>");
  EXPECT_EQ(plain.Root().First()->TextAsString(), u"café");
  EXPECT_EQ(plain.Version, "1.0");
}

TEST(XmlDom, MalformedInputRaisesTheReadersErrorAndLeavesNoTree) {
  std::string deep;
  // The <= gives one start tag more than the limit. With 1024 levels allowed, tag 1025 covers
  // columns 3073 to 3075, and the error is reported at its last character.
  for (int i = 0; i <= kXmlMaxElementDepth; ++i) deep += "<e>";
  // Positions count from 1. In the first case the input has 22 characters, so the end is reported
  // at 23, and c is not listed as open because its start tag was never completed.
  const struct {
    std::string xml;
    const char* message;
  } cases[] = {
      {"<a><b>x</b><c attr=\"1\"",
       "Unexpected end of file has occurred. The following elements are not closed: a. Line 1, position 23"},
      {"<a><b x=<c/></b></a>",
       "'<' is an unexpected token. The expected token is '\"' or '''. Line 1, position 9"},
      {"<a></a></a><b/>",
       "Unexpected end tag. Line 1, position 9"},
      {"<r a=\"1\" b c=2/>",
       "'c' is an unexpected token. The expected token is '='. Line 1, position 12"},
      {"<a>x</b>",
       "The 'a' start tag on line '1' position '2' does not match the end tag of 'b'. Line 1, position 7"},
      {"<!DOCTYPE x><a/>",
       "DTD not implemented Line 1, position 1"},
      {std::string("@\0\0\0<a/>", 8),
       "Data at the root level is invalid. Line 1, position 1"},
      {deep,
       "Elements are nested deeper than 1024 levels. Line 1, position 3075"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml.substr(0, 40));
    TdxXMLDocument doc;
    // A tree from an earlier load must not outlive a failed one, so there has to be something to
    // lose.
    doc.LoadFromString("<old/>");
    try {
      doc.LoadFromString(c.xml);
      ADD_FAILURE() << "no error";
    } catch (const EdxXmlException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_FALSE(doc.Root().HasChildren());
    TdxXMLDocument direct;
    // ParseData is called directly as well, to show that it raises the error and clears the tree
    // without LoadFromString around it.
    EXPECT_THROW(direct.ParseData(c.xml.data(), c.xml.size()), EdxXmlException);
    EXPECT_FALSE(direct.Root().HasChildren());
  }

  TdxXMLDocument doc;
  doc.LoadFromString("<a/>");
  doc.LoadFromString("");
  EXPECT_FALSE(doc.Root().HasChildren());
  TStringStream atEnd("<a/>");
  // Loading starts at the stream's current position. At 4, the end of the four bytes, nothing is
  // left to read, which empties the tree without an error, just as an empty string does.
  atEnd.SetPosition(4);
  doc.LoadFromString("<a/>");
  doc.LoadFromStream(atEnd);
  EXPECT_FALSE(doc.Root().HasChildren());
}

// Each element is handed over complete as it ends; the ones the handler
// takes leave the tree and the text around them in place.  A document that
// is not well-formed raises the reader's error, also over the handler's own.
TEST(XmlDom, LoadFromBufferHandsOverEachElementAsItEnds) {
  const std::string xml = "<r>a<row n=\"1\"><c>x</c></row>b<row n=\"2\"/><keep/>c</r>";
  std::vector<std::string> ended;
  TdxXMLDocument doc;
  doc.LoadFromBuffer(xml.data(), xml.size(), [&](TdxXMLNode& node) {
    std::string seen = node.Name();
    if (node.HasAttribute("n")) seen += dxStringToUTF8Bytes(node.Attributes().GetValueAsString("n"));
    if (node.First()) seen += "(" + node.First()->Name() + ")";
    ended.push_back(seen);
    // Returning true takes the element out of the tree after the call. Children end before their
    // parent, so row 1 still shows its c, while r, which ends last, has keep as its first child
    // because both rows are gone.
    return node.Name() == "row";
  });
  EXPECT_EQ(ended, (std::vector<std::string>{"c", "row1(c)", "row2", "keep", "r(keep)"}));
  EXPECT_EQ(Save(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>ab<keep/>c</r>");

  const auto keep = [](TdxXMLNode&) { return false; };
  EXPECT_THROW(doc.LoadFromBuffer(xml.data(), xml.size(), [](TdxXMLNode&) -> bool { throw std::runtime_error("own"); }),
               std::runtime_error);
  // The first row ends before the mismatched end tag at position 17, so a raising handler throws
  // before the reader has met the error. The reader's message must still win.
  const std::string bad = "<r><row/><row></r>";
  for (bool handlerRaises : {false, true}) {
    try {
      doc.LoadFromBuffer(bad.data(), bad.size(), [&](TdxXMLNode& node) {
        if (handlerRaises) throw std::runtime_error("own");
        return keep(node);
      });
      ADD_FAILURE() << "no error";
    } catch (const EdxXmlException& e) {
      EXPECT_STREQ(e.what(), "The 'row' start tag on line '1' position '11' does not match the end tag of 'r'. Line 1, position 17");
    }
    EXPECT_FALSE(doc.Root().HasChildren());
  }
}

// Text after a child's end tag stays in the element's one text and is
// saved back between the children.
TEST(XmlDom, MixedContentKeepsEveryRunInPlace) {
  // Runs of blanks between elements are dropped unless xml:space keeps them. A line feed that ends
  // a run stays if more text follows, as in "a\nc", but goes at the end of the element's text.
  // Text that still holds a line feed is saved with xml:space="preserve".
  const struct {
    const char* xml;
    const char16_t* text;
    const char* saved;
  } cases[] = {
      {"<a>x<b/>y</a>", u"xy", "<a>x<b/>y</a>"},
      {"<p>a <s>b</s> c<s>d</s>e&amp;</p>", u"a  ce&", "<p>a <s>b</s> c<s>d</s>e&amp;</p>"},
      {"<r>\n  <a/>\n  <b>t</b>\n</r>", u"", "<r><a/><b>t</b></r>"},
      {"<p>a\n<b/>c\n</p>", u"a\nc", "<p xml:space=\"preserve\">a&#10;<b/>c</p>"},
      {"<p>a\n<b/></p>", u"a", "<p>a<b/></p>"},
      {"<p xml:space=\"preserve\"> a <b/> c\n</p>", u" a  c\n", "<p xml:space=\"preserve\"> a <b/> c&#10;</p>"},
      {"<p>a<!-- c --><b/>tail</p>", u"tail", "<p><b/>tail</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    TdxXMLDocument doc;
    doc.LoadFromString(c.xml);
    EXPECT_EQ(doc.Root().First()->TextAsString(), c.text);
    EXPECT_EQ(Save(doc), std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") + c.saved);
  }
  TdxXMLDocument doc;
  doc.LoadFromString("<a>x<b/>y</a>");
  // A new child goes behind the last run, after y. Setting the text afterwards replaces both runs
  // with a single one placed before the first child.
  doc.Root().First()->AddChild("c");
  EXPECT_EQ(Save(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>x<b/>y<c/></a>");
  doc.Root().First()->SetTextAsString(u"new");
  EXPECT_EQ(Save(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>new<b/><c/></a>");
}

TEST(XmlDom, PreservedSpacesSurviveAReload) {
  TdxXMLDocument doc;
  doc.AddChild("a")->SetTextAsString(u" lead");
  TdxXMLDocument again;
  again.LoadFromString(Save(doc));
  EXPECT_EQ(again.Root().First()->TextAsString(), u" lead");
  TdxXMLDocument bare;
  bare.LoadFromString("<a> lead</a>");
  EXPECT_EQ(bare.Root().First()->TextAsString(), u"lead");
}

TEST(XmlDom, TypedValues) {
  TdxXMLDocument doc;
  TdxXMLNode* n = doc.AddChild("n");
  TdxXMLNodeAttributes& a = n->Attributes();
  // Attributes store a true boolean as 1, whereas SetTextAsBoolean further down writes the word
  // false. Reading accepts words too, in any case: TRUE gives the integer 1.
  a.SetValueAsBoolean("b", true);
  EXPECT_EQ(a.GetValueAsString("b"), u"1");
  a.SetValueAsString("t", u"TRUE");
  EXPECT_EQ(a.Find("t")->ValueAsInteger(), 1);
  a.SetValueAsString("x", u"12a");
  // The default covers unreadable text only for GetValueAsInteger. ValueAsInteger raises an error,
  // and so does GetValueAsFloat although it is given a default.
  EXPECT_EQ(a.GetValueAsInteger("x", 7), 7);
  EXPECT_THROW(a.Find("x")->ValueAsInteger(), EConvertError);
  EXPECT_THROW(a.GetValueAsFloat("x", 0), EConvertError);
  a.SetValueAsFloat("f", 0.1);
  EXPECT_EQ(a.GetValueAsString("f"), u"0.1");
  EXPECT_DOUBLE_EQ(a.GetValueAsFloat("f"), 0.1);
  a.SetValueAsDateTime("dt", TdxXMLDateTime(u"2024-02-29T13:05:09Z"));
  EXPECT_EQ(a.GetValueAsString("dt"), u"2024-02-29T13:05:09.000Z");
  // ToDateTime returns a value without a zone, so the Z is missing when it is stored; a
  // TdxXMLDateTime keeps it.
  a.SetValueAsDateTime("local", TdxXMLDateTime(u"2024-02-29T13:05:09Z").ToDateTime());
  EXPECT_EQ(a.GetValueAsString("local"), u"2024-02-29T13:05:09.000");
  // bDefault is stored by removing the attribute, and a missing attribute reads back as bDefault.
  a.SetValueAsDefaultBoolean("b", TdxDefaultBoolean::bDefault);
  EXPECT_FALSE(a.Exists("b"));
  EXPECT_EQ(a.GetValueAsDefaultBoolean("b"), TdxDefaultBoolean::bDefault);
  n->SetTextAsFloat(1e15);
  EXPECT_EQ(n->TextAsString(), u"1E15");
  n->SetTextAsString(u"x");
  try {
    n->TextAsInteger();
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
  }
  n->SetTextAsBoolean(false);
  EXPECT_EQ(n->TextAsString(), u"false");
  TdxXMLNode* found = nullptr;
  // The last argument asks for missing nodes to be created, so new and deeper appear under n and
  // found receives the deepest one. The document's FindChild only looks: it ignores ASCII case and
  // returns null for a missing step.
  EXPECT_TRUE(doc.Root().FindChild({"n", "new", "deeper"}, found, true));
  EXPECT_EQ(doc.FindChild({"N", "NEW", "DEEPER"}), found);
  EXPECT_EQ(doc.FindChild({"n", "missing"}), nullptr);
  TdxXMLDocument copy;
  // Assign takes over the name as well as the children, so the node added as x ends up as n.
  copy.AddChild("x")->Assign(*n);
  EXPECT_EQ(copy.Root().First()->Name(), "n");
  EXPECT_EQ(copy.Root().First()->First()->Name(), "new");
}

TEST(XmlDom, SaveToFileReadsBackAndPassesXmllint) {
  std::string path = ::testing::TempDir() + "/xml_dom_out.xml";
  TdxXMLDocument doc;
  TdxXMLNode* body = doc.AddChild("office:body");
  // The prefix must be declared here because the element names use it and xmllint resolves
  // namespaces.
  body->Attributes().Add("xmlns:office", u"urn:office");
  for (int i = 0; i < 3; ++i) body->AddChild("office:cell")->SetTextAsString(u"ünï <" + dxIntToStr(i) + u">");
  doc.AutoIndent = true;
  doc.SaveToFile(path);
  // Only the xmllint check depends on the tool; reading the file back is tested everywhere.
  if (HaveTool("xmllint")) {
    int rc = 0;
    RunCommand("xmllint --noout '" + path + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0);
  }
  TdxXMLDocument back(path);
  ASSERT_NE(back.Root().FindChild("office:body"), nullptr);
  EXPECT_EQ(back.Root().First()->Item(2)->TextAsString(), u"ünï <2>");
  EXPECT_THROW(doc.SaveToFile("/nonexistent-dir/x.xml"), EFormatError);
}

TEST(XmlDom, OdsContentRoundTripKeepsTagsAttributesAndLeafTexts) {
  if (!HaveTool("python3") || !HaveTool("xmllint")) GTEST_SKIP() << "python3 or xmllint is not installed";
  std::string source = std::string(KTV_TEST_DATA) + "/xml/odf/ods_content.xml";
  std::string saved = ::testing::TempDir() + "/xml_dom_ods.xml";
  TdxXMLDocument doc(source);
  doc.SaveToFile(saved);
  int rc = 0;
  RunCommand("xmllint --noout '" + saved + "' 2>&1", &rc);
  EXPECT_EQ(rc, 0);
  // The script lists the elements in document order and sorts their attributes, so attribute order
  // does not matter. Text is compared only for elements without children, and stripped, because
  // loading may drop blanks at its ends.
  std::string compare =
      "import sys, xml.etree.ElementTree as E\n"
      "def items(p):\n"
      "    return [(e.tag, sorted(e.attrib.items()), (e.text or '').strip() if len(e) == 0 else None)\n"
      "            for e in E.parse(p).iter()]\n"
      "a, b = items(sys.argv[1]), items(sys.argv[2])\n"
      "print('same' if a == b else 'differ %d %d' % (len(a), len(b)))\n";
  std::string script = ::testing::TempDir() + "/xml_dom_compare.py";
  WriteFile(script, compare);
  EXPECT_EQ(RunCommand("python3 '" + script + "' '" + source + "' '" + saved + "'"), "same\n");
}

}  // namespace
}  // namespace ktv
