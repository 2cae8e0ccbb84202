/*
 * Drives TdxXmlWriter through scripted call sequences and compares the exact bytes, error texts
 * and write states that result. Most checks hand a lambda to one of two helpers: Write closes the
 * writer and returns the stream's bytes, while ErrorOf returns the text of the exception that the
 * lambda provoked. Larger groups of cases sit in tables whose rows carry their own lambda, each
 * run on a fresh writer so that no state leaks from one row to the next. Other tests hold a writer
 * directly to look at its state between calls, replace its output methods with a recorder, or feed
 * the output to TdxXmlReader and write it again.
 */
#include <gtest/gtest.h>

#include <functional>

#include "formats/containers/xml/XmlTestUtil.h"
#include "formats/containers/xml/XmlWriter.h"

namespace ktv {
namespace {

using namespace xmltest;

// Expected at the front of the output even where a body never calls WriteStartDocument: with
// default settings the writer puts the declaration out by itself before the first element.
const char* kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Runs body on a new writer and returns all it wrote. Bodies may leave elements open, since Close
// ends them: a lone WriteStartElement(u"root") comes back as "<root />". An exception from body or
// Close is not caught here and fails the calling test.
std::string Write(const std::function<void(TdxXmlWriter&)>& body, const TdxXmlWriterSettings* settings = nullptr) {
  TStringStream stream;
  {
    // The inner block destroys the writer before the stream is read, so nothing can still be
    // pending in it when Data is called.
    auto w = TdxXmlWriter::Create(&stream, settings);
    body(*w);
    w->Close();
  }
  return stream.Data();
}

// Returns the message of the exception thrown by body, or an empty string when body runs through.
// Close is not called, so a missing end tag raises no error through it. stateAfter is written only
// after an exception, so callers must give it a starting value.
std::string ErrorOf(const std::function<void(TdxXmlWriter&)>& body, const TdxXmlWriterSettings* settings = nullptr,
                    TdxXmlWriteState* stateAfter = nullptr) {
  TStringStream stream;
  auto w = TdxXmlWriter::Create(&stream, settings);
  try {
    body(*w);
  } catch (const std::exception& e) {
    // The writer lives outside the try block so that its state can still be asked for after the
    // throw.
    if (stateAfter) *stateAfter = w->WriteState();
    return e.what();
  }
  return {};
}

TEST(XmlWriter, EmptyElementAndSimpleDocument) {
  EXPECT_EQ(Write([](TdxXmlWriter& w) { w.WriteStartElement(u"root"); }), std::string(kDecl) + "<root />");
  EXPECT_EQ(Write([](TdxXmlWriter& w) {
              w.WriteStartElement(u"root");
              w.WriteAttributeString(u"a", u"1");
              w.WriteStartElement(u"b");
              w.WriteString(u"x<y");
              w.WriteEndElement();
              w.WriteStartElement(u"c");
              w.WriteEndElement();
            }),
            std::string(kDecl) + "<root a=\"1\"><b>x&lt;y</b><c /></root>");
}

// Covers three ways a namespace declaration comes about: generated with a prefix, written
// explicitly and then reused, and written explicitly although the element's own prefix already
// implies it.
TEST(XmlWriter, NamespacesGetDeclaredAndPrefixesGenerated) {
  EXPECT_EQ(Write([](TdxXmlWriter& w) {
              w.WriteStartElement(u"root", u"urn:a");
              // With three arguments the order is local name, namespace, value. No prefix is bound
              // to urn:b, so p1 is made up for it. The declarations the writer adds itself follow
              // the attributes, and the child in urn:a needs none because it inherits the default
              // namespace.
              w.WriteAttributeString(u"x", u"urn:b", u"1");
              w.WriteStartElement(u"c", u"urn:a");
            }),
            std::string(kDecl) + "<root p1:x=\"1\" xmlns:p1=\"urn:b\" xmlns=\"urn:a\"><c /></root>");
  EXPECT_EQ(Write([](TdxXmlWriter& w) {
              w.WriteStartElement(u"w", u"document", u"urn:w");
              // A namespace declaration is passed as an attribute with the prefix xmlns, an empty
              // namespace argument and the URI as its value. The writer then adds only the missing
              // xmlns:w, after this one.
              w.WriteAttributeString(u"xmlns", u"r", {}, u"urn:r");
              w.WriteStartElement(u"w", u"p", u"urn:w");
              w.WriteAttributeString(u"r", u"id", u"urn:r", u"rId1");
              // Looks up the prefix in scope for urn:r, which was declared on the parent element,
              // and writes "r:q" as text.
              w.WriteQualifiedName(u"q", u"urn:r");
            }),
            std::string(kDecl) + "<w:document xmlns:r=\"urn:r\" xmlns:w=\"urn:w\"><w:p r:id=\"rId1\">r:q</w:p></w:document>");
  TdxXmlWriterSettings omit;
  omit.NamespaceHandling = TdxXmlNamespaceHandling::OmitDuplicates;
  EXPECT_EQ(Write(
                [](TdxXmlWriter& w) {
                  w.WriteStartElement(u"p", u"a", u"urn:p");
                  // Repeats the binding that the element name p:a already needs. With
                  // OmitDuplicates exactly one xmlns:p may appear in the tag.
                  w.WriteAttributeString(u"xmlns", u"p", {}, u"urn:p");
                },
                &omit),
            std::string(kDecl) + "<p:a xmlns:p=\"urn:p\" />");
}

// One forbidden call sequence and the exact text it must raise. A null message stands for the
// longer text that CallSequenceErrors assembles after its table.
struct StateErrorCase {
  const char* name;
  TdxXmlConformanceLevel level;
  std::function<void(TdxXmlWriter&)> body;
  const char* message;
};

// Each row's last call must throw and leave the writer in the Error state. The "Token ord=… in
// state ord=…" messages contain enum positions, so reordering the writer's tokens or states
// changes the expected texts.
TEST(XmlWriter, CallSequenceErrors) {
  const char* hint =
      " Make sure that the ConformanceLevel setting is set to ConformanceLevel.Fragment or ConformanceLevel.Auto if "
      "you want to write an XML fragment.";
  std::vector<StateErrorCase> cases = {
      {"second root", TdxXmlConformanceLevel::Document,
       [](TdxXmlWriter& w) {
         w.WriteStartElement(u"a");
         w.WriteEndElement();
         w.WriteStartElement(u"b");
       },
       ""},
      {"start document after text", TdxXmlConformanceLevel::Auto,
       [](TdxXmlWriter& w) {
         // Under Auto, text at the top level is accepted. It is the WriteStartDocument after it
         // that must fail, because a declaration can't follow content.
         w.WriteString(u"t");
         w.WriteStartDocument();
       },
       "Token ord=0 in state ord=4 would result in an invalid XML document."},
      {"start document in a fragment", TdxXmlConformanceLevel::Fragment,
       [](TdxXmlWriter& w) { w.WriteStartDocument(); },
       "WriteStartDocument cannot be called on writers created with ConformanceLevel.Fragment."},
      {"end without start", TdxXmlConformanceLevel::Fragment, [](TdxXmlWriter& w) { w.WriteEndElement(); },
       "Token ord=6 in state ord=0 would result in an invalid XML document."},
      {"no root", TdxXmlConformanceLevel::Document,
       [](TdxXmlWriter& w) {
         w.WriteStartDocument();
         w.WriteEndDocument();
       },
       "Token ord=1 in state ord=2 would result in an invalid XML document."},
      {"empty local name", TdxXmlConformanceLevel::Document, [](TdxXmlWriter& w) { w.WriteStartElement(u""); },
       "The empty string is not a valid local name."},
      {"bad name", TdxXmlConformanceLevel::Document, [](TdxXmlWriter& w) { w.WriteStartElement(u"a b"); },
       "Invalid name character in \"a b\". The 1 character, hexadecimal value 0x0020, cannot be included in a name."},
      {"prefix without namespace", TdxXmlConformanceLevel::Document,
       [](TdxXmlWriter& w) { w.WriteStartElement(u"p", u"a", u""); },
       "Cannot use a prefix with an empty namespace."},
      {"duplicate attribute", TdxXmlConformanceLevel::Document,
       [](TdxXmlWriter& w) {
         w.WriteStartElement(u"a");
         w.WriteAttributeString(u"x", u"1");
         w.WriteAttributeString(u"x", u"2");
       },
       "\"x\" is a duplicate attribute name."},
      {"bad xml:space", TdxXmlConformanceLevel::Document,
       [](TdxXmlWriter& w) {
         w.WriteStartElement(u"a");
         w.WriteAttributeString(u"xml", u"space", {}, u"wide");
       },
       "\"wide\" is an invalid xml:space value."},
      {"lone surrogate entity", TdxXmlConformanceLevel::Document,
       [](TdxXmlWriter& w) {
         w.WriteStartElement(u"a");
         // 0xD800 is a high surrogate. A single char16_t can't carry its low half, so this call
         // can never form a whole character; pairs go through WriteSurrogateCharEntity.
         w.WriteCharEntity(0xD800);
       },
       "The surrogate pair is invalid. Missing a low surrogate character."},
      {"non-whitespace", TdxXmlConformanceLevel::Document,
       [](TdxXmlWriter& w) {
         w.WriteStartElement(u"a");
         // The leading space is acceptable and only the x is not, so the check has to look at the
         // whole string and not just its first character.
         w.WriteWhitespace(u" x");
       },
       "Only white space characters should be used."},
      {"undefined namespace", TdxXmlConformanceLevel::Document,
       [](TdxXmlWriter& w) {
         w.WriteStartElement(u"a");
         w.WriteString(u"t");
         w.WriteQualifiedName(u"n", u"urn:none");
       },
       "The \"urn:none\" namespace is not defined."},
      {"redefined prefix", TdxXmlConformanceLevel::Document,
       [](TdxXmlWriter& w) {
         w.WriteStartElement(u"p", u"a", u"urn:1");
         // The element name has already bound p to urn:1 in this same tag, so a second URI for p
         // is a contradiction. Repeating the same URI would not be one.
         w.WriteAttributeString(u"xmlns", u"p", {}, u"urn:2");
       },
       "The prefix \"p\" cannot be redefined from \"urn:1\" to \"urn:2\" within the same start element tag."},
      {"invalid character", TdxXmlConformanceLevel::Document,
       [](TdxXmlWriter& w) {
         w.WriteStartElement(u"a");
         // U+0001 is not allowed in XML 1.0, and the default CheckCharacters setting rejects it.
         // The expected message starts with the raw control character itself.
         w.WriteString(u"\x01");
       },
       "\x01, hexadecimal value 0x0001, is an invalid character."},
      {"late declaration", TdxXmlConformanceLevel::Document,
       [](TdxXmlWriter& w) {
         w.WriteStartElement(u"a");
         // A processing instruction named xml counts as the XML declaration. At Document level
         // that was already written by itself ahead of the element, hence the wording of the
         // message.
         w.WriteProcessingInstruction(u"xml", u"version=\"1.0\"");
       },
       "Cannot write XML declaration. WriteStartDocument method has already written it."},
  };
  // Ties the first row to the text built below, which can't be a literal because it ends in hint.
  // The "second root" row must therefore stay at index 0.
  cases[0].message = nullptr;
  std::string second = std::string("Token ord=5 in state ord=7 would result in an invalid XML document.") + hint;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TdxXmlWriterSettings settings;
    settings.ConformanceLevel = c.level;
    // Starts at a value other than Error, so a row whose body fails to throw is caught by the
    // state check as well as by the message check.
    TdxXmlWriteState state = TdxXmlWriteState::Start;
    EXPECT_EQ(ErrorOf(c.body, &settings, &state), c.message ? c.message : second);
    EXPECT_EQ(state, TdxXmlWriteState::Error);
  }
  // The same failure with null settings, to show that the check does not depend on a settings
  // object being passed.
  EXPECT_EQ(ErrorOf([](TdxXmlWriter& w) {
              w.WriteStartElement(u"a");
              w.WriteCharEntity(0xD800);
            }),
            "The surrogate pair is invalid. Missing a low surrogate character.");
  // The first error is swallowed inside the body. The next call would be valid on a fresh writer
  // but must still fail, since the error state is permanent.
  EXPECT_EQ(ErrorOf([](TdxXmlWriter& w) {
              try {
                w.WriteStartElement(u"");
              } catch (...) {
              }
              w.WriteStartElement(u"a");
            }),
            "The Writer is closed or in error state.");
}

TEST(XmlWriter, StatesAndEmptyStrings) {
  TStringStream stream;
  auto w = TdxXmlWriter::Create(&stream);
  // An empty string at the top level must not count as content: the state stays Start and the
  // element can still follow as the root.
  w->WriteString(u"");
  EXPECT_EQ(w->WriteState(), TdxXmlWriteState::Start);
  w->WriteStartElement(u"a");
  EXPECT_EQ(w->WriteState(), TdxXmlWriteState::Element);
  w->WriteStartAttribute(u"xml", u"space", {});
  // The value of xml:space is trimmed before it is interpreted and written: "  preserve " gives
  // TdxXmlSpace::Preserve and the output xml:space="preserve".
  w->WriteString(u"  preserve ");
  EXPECT_EQ(w->WriteState(), TdxXmlWriteState::Attribute);
  w->WriteEndAttribute();
  EXPECT_EQ(w->GetXmlSpace(), TdxXmlSpace::Preserve);
  w->WriteAttributeString(u"xml", u"lang", {}, u"de");
  EXPECT_EQ(w->GetXmlLang(), u"de");
  // An empty value keeps the short form "<e />", unlike WriteChars with a count of 0, which forces
  // a full end tag in EscapingPerContext.
  w->WriteElementString(u"e", u"");
  w->WriteElementString(u"f", u"v&");
  EXPECT_EQ(w->WriteState(), TdxXmlWriteState::Content);
  w->Close();
  EXPECT_EQ(w->WriteState(), TdxXmlWriteState::Closed);
  EXPECT_EQ(stream.Data(), std::string(kDecl) + "<a xml:space=\"preserve\" xml:lang=\"de\"><e /><f>v&amp;</f></a>");
}

// Repeats the duplicate check with few and with many attributes on one element. The first
// expectation shows that count distinct names pass, so the error in the second can come only from
// the repeated x3. That name is the fourth one written, so the search must reach back to early
// attributes, not just recent ones.
TEST(XmlWriter, DuplicateAttributesInBothRegimes) {
  for (int count : {13, 14, 40}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(ErrorOf([count](TdxXmlWriter& w) {
                w.WriteStartElement(u"a");
                for (int i = 0; i < count; ++i) w.WriteAttributeString(u"x" + dxIntToStr(i), u"v");
              }),
              "");
    EXPECT_EQ(ErrorOf([count](TdxXmlWriter& w) {
                w.WriteStartElement(u"a");
                for (int i = 0; i < count; ++i) w.WriteAttributeString(u"x" + dxIntToStr(i), u"v");
                w.WriteAttributeString(u"x3", u"again");
              }),
              "\"x3\" is a duplicate attribute name.");
  }
}

// One escaping rule: configure adjusts default settings, body writes inside an open a element, and
// expected holds the complete a element with its tags. Only the declaration is put in front of it
// before comparing.
struct EscapeCase {
  const char* name;
  std::function<void(TdxXmlWriterSettings&)> configure;
  std::function<void(TdxXmlWriter&)> body;
  std::string expected;  // after the declaration and "<a>", before "</a>"
};

TEST(XmlWriter, EscapingPerContext) {
  auto none = [](TdxXmlWriterSettings&) {};
  // Worked examples from the rows: in text, CR LF, a lone CR and a lone LF each become CR LF,
  // while in an attribute they turn into references. A space breaks up "--" and a final "-" in
  // comments, and "?>" in processing instructions. CDATA can't be escaped, so "x]]>y" is cut
  // between "]]" and ">" into two sections.
  std::vector<EscapeCase> cases = {
      {"attribute", none, [](TdxXmlWriter& w) { w.WriteAttributeString(u"v", u"\t\n\r\"'<>&"); },
       "<a v=\"&#x9;&#xA;&#xD;&quot;'&lt;&gt;&amp;\" />"},
      {"attribute without new-line handling",
       [](TdxXmlWriterSettings& s) { s.NewLineHandling = TdxXmlNewLineHandling::None; },
       [](TdxXmlWriter& w) { w.WriteAttributeString(u"v", u"\t\n\r"); }, "<a v=\"\t\n\r\" />"},
      {"text replace", none, [](TdxXmlWriter& w) { w.WriteString(u"a\r\nb\rc\nd\"'>"); },
       "<a>a\r\nb\r\nc\r\nd\"'&gt;</a>"},
      {"text entitize", [](TdxXmlWriterSettings& s) { s.NewLineHandling = TdxXmlNewLineHandling::Entitize; },
       [](TdxXmlWriter& w) { w.WriteString(u"a\rb\nc"); }, "<a>a&#xD;b\nc</a>"},
      {"comment", none, [](TdxXmlWriter& w) { w.WriteComment(u"a--b-"); }, "<a><!--a- -b- --></a>"},
      {"processing instruction", none, [](TdxXmlWriter& w) { w.WriteProcessingInstruction(u"pi", u"x?>y"); },
       "<a><?pi x? >y?></a>"},
      {"cdata split", none, [](TdxXmlWriter& w) { w.WriteCData(u"x]]>y"); },
       "<a><![CDATA[x]]]]><![CDATA[>y]]></a>"},
      {"cdata merge", [](TdxXmlWriterSettings& s) { s.MergeCDataSections = true; },
       [](TdxXmlWriter& w) {
         w.WriteCData(u"one");
         // Directly follows another CDATA call, so with MergeCDataSections both texts share one
         // section.
         w.WriteCData(u"two");
       },
       "<a><![CDATA[onetwo]]></a>"},
      {"invalid as ucs2",
       [](TdxXmlWriterSettings& s) {
         // Without this the control character would throw before any encoding is chosen. The UCS2
         // flag then affects text, giving _x0001_, but the comment keeps the raw character. With
         // the flag off, text gets &#x0001; instead, as the next row shows.
         s.CheckCharacters = false;
         s.EncodeInvalidXmlCharAsUCS2 = true;
       },
       [](TdxXmlWriter& w) {
         w.WriteString(u"\x01");
         w.WriteComment(u"\x01");
       },
       "<a>_x0001_<!--\x01--></a>"},
      {"invalid as reference", [](TdxXmlWriterSettings& s) { s.CheckCharacters = false; },
       [](TdxXmlWriter& w) { w.WriteString(u"\x01"); }, "<a>&#x0001;</a>"},
      {"entities", none,
       [](TdxXmlWriter& w) {
         w.WriteCharEntity(0xA0);
         // The low surrogate comes first in the argument list. The pair combines to 0x10000 + 0x3D
         // * 0x400 + 0x200 = 0x1F600. The same character passed through WriteString below stays as
         // plain UTF-8.
         w.WriteSurrogateCharEntity(0xDE00, 0xD83D);
         w.WriteEntityRef(u"amp");
         w.WriteString(u"😀");
       },
       "<a>&#x00a0;&#x1f600;&amp;😀</a>"},
      {"empty chars give a full end tag", none, [](TdxXmlWriter& w) { w.WriteChars(u"", 0, 0); }, "<a></a>"},
      {"raw", none, [](TdxXmlWriter& w) { w.WriteRaw(u"<b>&</b>"); }, "<a><b>&</b></a>"},
      {"base64 and binhex", none,
       [](TdxXmlWriter& w) {
         const uint8_t bytes[] = {'a', 'b', 'c', 'd', 0xFF};
         w.WriteBase64(bytes, 0, 4);
         // Text after Base64 ends the run, so the leftover fourth byte must be padded and written
         // before the bar: "abc" gives YWJj and "d" gives ZA==.
         w.WriteString(u"|");
         // The arguments are start index and count: index 3 is 'd' (0x64) and index 4 is 0xFF,
         // written as lower-case "64ff".
         w.WriteBinHex(bytes, 3, 2);
       },
       "<a>YWJjZA==|64ff</a>"},
      {"typed attributes", none,
       [](TdxXmlWriter& w) {
         // The float is shown with up to 15 significant digits of its exact value, which exposes
         // its rounding: 0.1f becomes 0.100000001490116. 1e15f is really 999999986991104, which
         // has 15 digits and so needs no exponent.
         w.WriteAttributeFloat(u"h", 0.5f);
         w.WriteAttributeFloat(u"o", 1.0f);
         w.WriteAttributeFloat(u"e", 1e15f);
         w.WriteAttributeFloat(u"s", 0.00005f);
         w.WriteAttributeFloat(u"t", 0.1f);
         w.WriteAttributeInt64(u"i", -9000000000LL);
         w.WriteAttributeBoolean(u"b", true);
       },
       "<a h=\"0.5\" o=\"1\" e=\"999999986991104\" s=\"4.99999987368938E-5\" t=\"0.100000001490116\" i=\"-9000000000\" "
       "b=\"true\" />"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TdxXmlWriterSettings settings;
    c.configure(settings);
    std::string out = Write(
        [&](TdxXmlWriter& w) {
          // Opened here and left for Close to end. That is why rows which write only attributes
          // expect " />", and rows with content expect "</a>".
          w.WriteStartElement(u"a");
          c.body(w);
        },
        &settings);
    EXPECT_EQ(out, std::string(kDecl) + c.expected);
  }
}

// Pins the switch to exponent form: 15 integer digits are still written plainly and 1e15 is not;
// 0.0001 is plain and 0.00005 is not. The exponent has no plus sign and no leading zeros.
TEST(XmlWriter, FloatTextOfDoubles) {
  EXPECT_EQ(dxFloatToText(1e15), u"1E15");
  EXPECT_EQ(dxFloatToText(0.00005), u"5E-5");
  EXPECT_EQ(dxFloatToText(0.0001), u"0.0001");
  EXPECT_EQ(dxFloatToText(123456789012345.0), u"123456789012345");
  EXPECT_EQ(dxFloatToText(-2.5), u"-2.5");
  EXPECT_EQ(dxFloatToText(0), u"0");
}

TEST(XmlWriter, BinHexComesInPiecesOf64Bytes) {
  // WriteBinHex is deliberately absent from the overrides, so the base class version runs. It
  // passes its digits on through the WriteRaw overload with index and count, which is the one that
  // records.
  struct Recorder : TdxXmlWriter {
    std::vector<int> pieces;
    TdxXmlWriteState GetWriteState() const override { return TdxXmlWriteState::Content; }
    void WriteStartDocument() override {}
    void WriteStartDocument(bool) override {}
    void WriteEndDocument() override {}
    void WriteStartElement(std::u16string_view, std::u16string_view, std::u16string_view) override {}
    void WriteEndElement() override {}
    void WriteFullEndElement() override {}
    void WriteStartAttribute(std::u16string_view, std::u16string_view, std::u16string_view) override {}
    void WriteEndAttribute() override {}
    void WriteCData(std::u16string_view) override {}
    void WriteComment(std::u16string_view) override {}
    void WriteProcessingInstruction(std::u16string_view, std::u16string_view) override {}
    void WriteEntityRef(std::u16string_view) override {}
    void WriteCharEntity(char16_t) override {}
    void WriteWhitespace(std::u16string_view) override {}
    void WriteString(std::u16string_view) override {}
    void WriteSurrogateCharEntity(char16_t, char16_t) override {}
    void WriteChars(std::u16string_view, int, int) override {}
    void WriteRaw(std::u16string_view, int, int count) override { pieces.push_back(count); }
    void WriteRaw(std::u16string_view) override {}
    void WriteBase64(std::span<const uint8_t>, int, int) override {}
    std::u16string LookupPrefix(std::u16string_view) override { return {}; }
  } recorder;
  std::vector<uint8_t> bytes(100, 0xAB);
  recorder.WriteBinHex(bytes, 0, 100);
  // Counts are in characters, two per byte: 100 bytes split into 64 and 36, giving 128 and 72.
  EXPECT_EQ(recorder.pieces, (std::vector<int>{128, 72}));
}

// Pushes 200,000 UTF-16 units through a single WriteString, which escaping and new-line
// replacement grow to 400,000 bytes, then adds 20,000 tiny elements. Comparing the entire output
// reveals a character lost, doubled or left unescaped wherever the writer hands a full buffer on.
TEST(XmlWriter, LongTextAcrossFlushes) {
  std::u16string text;
  for (int i = 0; i < 50000; ++i) text += u"a<b\n";
  std::string out = Write([&](TdxXmlWriter& w) {
    w.WriteStartElement(u"a");
    w.WriteString(text);
    for (int i = 0; i < 20000; ++i) {
      w.WriteStartElement(u"e");
      w.WriteEndElement();
    }
  });
  std::string expectedText;
  for (int i = 0; i < 50000; ++i) expectedText += "a&lt;b\r\n";
  std::string empties;
  for (int i = 0; i < 20000; ++i) empties += "<e />";
  EXPECT_EQ(out, std::string(kDecl) + "<a>" + expectedText + empties + "</a>");
}

TEST(XmlWriter, OutputPassesXmllintAndReadsBackToTheSameTree) {
  // Mixes what is hard to carry through a round trip: generated and explicit prefixes, whitespace
  // in attributes, characters outside the BMP, and "]]>" in both text and CDATA.
  auto body = [](TdxXmlWriter& w) {
    w.WriteStartDocument(true);
    w.WriteComment(u"made by the test");
    w.WriteStartElement(u"w", u"document", u"urn:w");
    w.WriteAttributeString(u"xmlns", u"r", {}, u"urn:r");
    for (int i = 0; i < 3; ++i) {
      w.WriteStartElement(u"w", u"p", u"urn:w");
      w.WriteAttributeString(u"r", u"id", u"urn:r", u"rId" + dxIntToStr(i));
      w.WriteAttributeString(u"note", u"tab\tquote\" lt< amp& nl\n");
      w.WriteString(u"Text ünï 😀 <&> ]]> " + dxIntToStr(i));
      w.WriteCData(u"raw ]]> data");
      w.WriteEndElement();
    }
    w.WriteStartElement(u"x", u"urn:other");
    w.WriteAttributeString(u"y", u"urn:third", u"z");
    // Also ends the two elements still open, x and w:document.
    w.WriteEndDocument();
  };
  std::string out = Write(body);
  std::string path = ::testing::TempDir() + "/xml_writer_out.xml";
  WriteFile(path, out);
  // xmllint is optional: on a machine without it only the read-back comparison below decides the
  // test.
  if (HaveTool("xmllint")) {
    int rc = 0;
    RunCommand("xmllint --noout '" + path + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
  }
  // read it back and write it again from the reader's nodes: same bytes
  TStringStream in(out);
  TdxXmlReaderSettings rs;
  auto r = rs.CreateReader(&in);
  std::string again = Write([&](TdxXmlWriter& w) {
    // The declaration is written here and not copied from the reader, whose declaration node falls
    // into the default branch. It needs the same standalone argument as body, or the bytes differ.
    w.WriteStartDocument(true);
    while (r->Read()) {
      switch (r->NodeType()) {
        case TdxXmlNodeType::Element: {
          // Taken while the reader stands on the element itself, before the loop moves it onto the
          // attributes.
          bool empty = r->IsEmptyElement();
          w.WriteStartElement(r->Prefix(), r->LocalName(), r->NamespaceURI());
          // The attributes include the xmlns declarations in their written order, so prefixes such
          // as the generated one are reproduced and not invented again.
          while (r->MoveToNextAttribute())
            w.WriteAttributeString(r->Prefix(), r->LocalName(), r->NamespaceURI(), r->Value());
          r->MoveToElement();
          // An element written as "<x />" yields no EndElement node, so it has to be ended here;
          // otherwise later nodes would land inside it.
          if (empty) w.WriteEndElement();
          break;
        }
        case TdxXmlNodeType::EndElement: w.WriteEndElement(); break;
        case TdxXmlNodeType::Text: w.WriteString(r->Value()); break;
        case TdxXmlNodeType::CDATA: w.WriteCData(r->Value()); break;
        case TdxXmlNodeType::Comment: w.WriteComment(r->Value()); break;
        default: break;
      }
    }
  });
  // the reader turns the written CR LF into LF, which the writer writes back as CR LF
  EXPECT_EQ(again, out);
}

TEST(XmlWriter, OtherOutputEncodingAndStringTarget) {
  TdxXmlWriterSettings settings;
  settings.Encoding = "windows-1251";
  // Each Cyrillic letter must come out as the one byte it has in windows-1251, not as UTF-8 or as
  // a character reference.
  std::string out = Write([](TdxXmlWriter& w) { w.WriteElementString(u"a", u"Мир"); }, &settings);
  EXPECT_EQ(out, std::string(kDecl) + "<a>\xCC\xE8\xF0</a>");
  std::u16string sb;
  {
    // The string target collects UTF-16 units, so the expected UTF-8 text is converted before
    // comparing. The block destroys the writer before sb is read, as no Close is called.
    auto w = TdxXmlWriter::Create(&sb);
    w->WriteElementString(u"a", u"ü");
  }
  EXPECT_EQ(sb, Utf8ToUtf16(std::string(kDecl) + "<a>ü</a>"));
  TdxXmlWriterSettings bad;
  bad.NewLineChars = u"<";
  TStringStream stream;
  try {
    // Settings are validated on creation, before anything is written. Reaching the next line means
    // that "<" was accepted as a line break.
    TdxXmlWriter::Create(&stream, &bad);
    ADD_FAILURE();
  } catch (const EdxXmlArgumentException& e) {
    EXPECT_STREQ(e.what(),
                 "WriterSettings.NewLineChars can contain only valid XML text content characters when "
                 "XmlWriterSettings.CheckCharacters is true. <, hexadecimal value 0x003C, is an invalid character.");
  }
  TdxXmlWriterSettings reset;
  reset.EncodeInvalidXmlCharAsUCS2 = true;
  reset.Indent = false;
  // Reset does not restore everything: Indent goes back to true, but EncodeInvalidXmlCharAsUCS2
  // keeps the value set by the caller.
  reset.Reset();
  EXPECT_TRUE(reset.EncodeInvalidXmlCharAsUCS2);
  EXPECT_TRUE(reset.Indent);
}

}  // namespace
}  // namespace ktv
