/*
 * Checks the helpers around the XML reader and writer with literal inputs and exact expected
 * results: text and name escaping, boolean and W3C date parsing, character classes, error message
 * building, character replacement and string hashing. No XML document is parsed here; each test
 * calls the helper directly. Encoders are paired with their decoders where the round trip matters,
 * and dates go from text to fields and back to text. Expected strings are compared in full, so a
 * changed escape form or message wording fails here first.
 */
#include <gtest/gtest.h>

#include "formats/containers/xml/XmlChars.h"
#include "formats/containers/xml/XmlHelper.h"
#include "formats/containers/xml/XmlTestUtil.h"

namespace ktv {
namespace {

using namespace xmltest;

TEST(XmlHelper, BooleanTexts) {
  // Numbers count as true when they are not zero, including negative ones and hexadecimal ones
  // with a $ prefix, and the word is matched without regard to case.
  for (auto t : {u"1", u"-5", u"TRUE", u"True", u"$10"}) EXPECT_TRUE(TdxXMLHelper::DecodeBoolean(t)) << S(t);
  // The whole text has to match: "truex" is not accepted for its first four letters, and unknown
  // words give false instead of an error.
  for (auto t : {u"0", u"yes", u"", u"truex"}) EXPECT_FALSE(TdxXMLHelper::DecodeBoolean(t)) << S(t);
}

TEST(XmlHelper, EncodeAndDecodeStrings) {
  // With all three flags off, line feed and tab become decimal references, while a control
  // character that XML cannot hold takes the _xHHHH_ form.
  EXPECT_EQ(TdxXMLHelper::EncodeString(u"a\nb\tc\x01<&", false, false, false), u"a&#10;b&#9;c_x0001_&lt;&amp;");
  // The first flag turns carriage return and line feed into one space each, so the pair gives two
  // spaces.
  EXPECT_EQ(TdxXMLHelper::EncodeString(u"a\r\nb", true, false, false), u"a  b");
  // The second flag leaves markup characters alone and writes the tab as _x0009_ instead of a
  // reference.
  EXPECT_EQ(TdxXMLHelper::EncodeString(u"<\t", false, true, false), u"<_x0009_");
  EXPECT_EQ(TdxXMLHelper::EncodeString(u"\n\uFFFF", false, true, true), u"\n_xFFFF_");
  // Text that already looks like an escape has its first underscore written as _x005F_. Without
  // that, decoding would turn the literal _x0041_ into "A".
  std::u16string protectedText = TdxXMLHelper::EncodeString(u"_x0041_", false, false, false);
  EXPECT_EQ(protectedText, u"_x005F_x0041_");
  EXPECT_EQ(TdxXMLHelper::DecodeString(protectedText), u"_x0041_");
  // Decimal references and well-formed _xHHHH_ escapes are decoded. The hexadecimal reference, the
  // escape with non-hex digits and the unknown entity pass through unchanged.
  EXPECT_EQ(TdxXMLHelper::DecodeString(u"&#65;&#x41;_x0042__xZZZZ_&bogus;"), u"A&#x41;B_xZZZZ_&bogus;");
  EXPECT_EQ(TdxXMLHelper::DecodeString(u"&amp;lt;"), u"<");
  EXPECT_EQ(TdxXmlConvert::EncodeName(u"a_x0041_b"), u"a_x005F_x0041_b");
  EXPECT_EQ(TdxXmlConvert::DecodeName(TdxXmlConvert::EncodeName(u"a_x0041_b")), u"a_x0041_b");
  EXPECT_EQ(TdxXmlConvert::EncodeValue(u"a\r\n\t"), u"a\r\n_x0009_");
}

TEST(XmlHelper, NamesAndSpacePreservation) {
  // The scope keeps its colon, so scope plus local name rebuilds "p:item" without adding a
  // separator.
  EXPECT_EQ(TdxXMLHelper::ExtractNameScope("p:item"), "p:");
  EXPECT_EQ(TdxXMLHelper::ExtractNameScope("item"), "");
  EXPECT_EQ(TdxXMLHelper::ExtractNameWithoutNameScope("a:b:c"), "c");
  // Space at an edge or a line break needs preserving; a single blank between words does not.
  EXPECT_TRUE(TdxXMLHelper::IsPreserveSpacesNeeded(u"ends "));
  EXPECT_TRUE(TdxXMLHelper::IsPreserveSpacesNeeded(u"a\nb"));
  EXPECT_FALSE(TdxXMLHelper::IsPreserveSpacesNeeded(u"in ner"));
  EXPECT_FALSE(TdxXMLHelper::IsPreserveSpacesNeeded(u""));
}

TEST(XmlDateTime, ParsesW3CTexts) {
  struct Case {
    const char16_t* text;
    int y, mo, d, h, mi, s, ms;
    bool utc;
  };
  // Offsets are folded into UTC and may move the date: 01:00 on 1 March at +02:00 is 23:00 on 29
  // February. The fraction .0125 is 12.5 ms and gives 12.
  for (const Case& c : {Case{u"2024-02-29", 2024, 2, 29, 0, 0, 0, 0, false},
                        Case{u"2024-02-29T13:05:09", 2024, 2, 29, 13, 5, 9, 0, false},
                        Case{u"2024-02-29T13:05:09.5Z", 2024, 2, 29, 13, 5, 9, 500, true},
                        Case{u"2024-02-29T13:05:09.0125", 2024, 2, 29, 13, 5, 9, 12, false},
                        Case{u"2024-02-29T13:05:09+02:00", 2024, 2, 29, 11, 5, 9, 0, true},
                        Case{u"2024-03-01T01:00:00+02:00", 2024, 2, 29, 23, 0, 0, 0, true},
                        Case{u"2024-02-29T23:30:00-01:00", 2024, 3, 1, 0, 30, 0, 0, true}}) {
    SCOPED_TRACE(S(c.text));
    TdxXMLDateTime dt(c.text);
    EXPECT_EQ(dt.Year, c.y);
    EXPECT_EQ(dt.Month, c.mo);
    EXPECT_EQ(dt.Day, c.d);
    EXPECT_EQ(dt.Hour, c.h);
    EXPECT_EQ(dt.Minute, c.mi);
    EXPECT_EQ(dt.Second, c.s);
    EXPECT_EQ(dt.Millisecond, c.ms);
    EXPECT_EQ(dt.IsUTC, c.utc);
  }
  // Returns the message of the exception, or an empty string when the text parses.
  auto error = [](std::u16string_view text) {
    try {
      TdxXMLDateTime dt(text);
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // Text that ends too early is reported as the token #0.
  EXPECT_EQ(error(u"2024-02"), "Unexpected token was found (\"#0\" in \"2024-02\")");
  EXPECT_EQ(error(u"2024-02-29T13:05"), "Unexpected token was found (\"#0\" in \"2024-02-29T13:05\")");
  EXPECT_EQ(error(u"2024/02/29"), "Unexpected token was found (\"/\" in \"2024/02/29\")");
  // 999.6 ms rounds to 1000 without a carry into the seconds, so the fields hold a value that
  // ToDateTime refuses.
  TdxXMLDateTime rounded(u"2024-02-29T13:05:09.9996");
  EXPECT_EQ(rounded.Millisecond, 1000);
  EXPECT_THROW(rounded.ToDateTime(), EConvertError);
  EXPECT_THROW(TdxXMLDateTime().ToDateTime(), EConvertError);
}

TEST(XmlDateTime, WritesFixedText) {
  TdxXMLDateTime dt(u"2023-04-05T06:07:08.009Z");
  EXPECT_EQ(dt.ToString(), u"2023-04-05T06:07:08.009Z");
  dt.IsUTC = false;
  EXPECT_EQ(dt.ToString(), u"2023-04-05T06:07:08.009");
  // 1899-12-30 is day zero of TDateTime, so just the time remains: noon is 0.5, and 7 ms is
  // 7/86400000 of a day.
  TDateTime value = dxEncodeDate(1899, 12, 30) + dxEncodeTime(12, 0, 0, 7);
  EXPECT_DOUBLE_EQ(value, 0.5 + 7.0 / 86400000);
  EXPECT_EQ(TdxXMLDateTime(value, false).ToString(), u"1899-12-30T12:00:00.007");
  EXPECT_EQ(TdxXMLDateTime(dxEncodeDate(2000, 1, 1), true).ToString(), u"2000-01-01T00:00:00.000Z");
}

TEST(XmlChars, ClassesAndMessageArguments) {
  EXPECT_TRUE(dxXmlIsClass(u'A', xccNameStart));
  EXPECT_TRUE(dxXmlIsClass(u'_', xccNameStart));
  // The colon is outside the name class, which lets a scan stop between prefix and local name.
  EXPECT_FALSE(dxXmlIsClass(u':', xccNameChar));
  EXPECT_TRUE(dxXmlIsClass(u'-', xccNameChar));
  EXPECT_FALSE(dxXmlIsClass(u'-', xccNameStart));
  EXPECT_TRUE(dxXmlIsClass(0x4E00, xccLetter));
  EXPECT_FALSE(dxXmlIsClass(0xD800, xccCharData));
  EXPECT_FALSE(dxXmlIsClass(u'&', xccText));
  EXPECT_FALSE(dxXmlIsClass(u'"', xccAttrValue));
  EXPECT_TRUE(dxXmlIsClass(u'\'', xccText));
  EXPECT_EQ(EdxXmlException::BuildCharArg(u'<', 0), u"<");
  EXPECT_EQ(EdxXmlException::BuildCharHex(u'<', 0), u"0x3C");
  EXPECT_EQ(EdxXmlException::BuildCharArg(0, 0), u".");
  EXPECT_EQ(EdxXmlException::BuildCharHex(u'\t', 0), u"0x 9");
  // The second argument is the low surrogate, or 0 for none; D83D with DE00 combines to 1F600.
  EXPECT_EQ(EdxXmlException::BuildCharArg(0xD83D, 0xDE00), u"\U0001F600");
  EXPECT_EQ(EdxXmlException::BuildCharHex(0xD83D, 0xDE00), u"0x1F600");
  EXPECT_EQ(EdxXmlException::BuildCharHex(0xD83D, 0), u"0xD83D");
  EXPECT_STREQ(EdxXmlException(u"M", {}, 0, 5).what(), "M");
  EXPECT_STREQ(EdxXmlException(u"M %s", {u"x"}, 2, 5).what(), "M x Line 2, position 5");
  EXPECT_STREQ(EdxXmlException(u"bad %q", {u"x"}, 0, 0).what(), "");
  EXPECT_STREQ(EdxXmlException::FromMessage(u"", 0, 0).what(), "An XML error has occurred.");
}

TEST(XmlChars, ReplacementAndHasher) {
  std::u16string buffer;
  TdxFastCharacterMultiReplacement replacer(buffer);
  TdxCharStringDictionary table{{u'<', u"&lt;"}, {u'>', u"&gt;"}};
  EXPECT_EQ(replacer.PerformReplacements(u"a<b>", table), u"a&lt;b&gt;");
  EXPECT_EQ(replacer.PerformReplacements(u"a<b>", TdxCharStringDictionary{{u'<', u""}}), u"ab>");
  // No match yields a null info, which the next call takes as "return the text unchanged". The
  // cast there picks the overload for a prepared info.
  EXPECT_EQ(replacer.CreateReplacementInfo(u"plain", table), nullptr);
  EXPECT_EQ(replacer.PerformReplacements(u"plain", static_cast<const TdxReplacementInfo*>(nullptr)), u"plain");
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(TdxSecureStringHasher(0).GetHashCode(u""), 0);
  // The seed has to take part in the hash, so the same key differs between two hashers.
  EXPECT_NE(TdxSecureStringHasher(1).GetHashCode(u"key"), TdxSecureStringHasher(2).GetHashCode(u"key"));
}

}  // namespace
}  // namespace ktv
