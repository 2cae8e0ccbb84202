/*
 * Checks Base64 encoding and decoding against fixed vectors, line breaks, rejected text, bad
 * arguments, a streaming encoder and the external base64 tool. The tests share no state: Bytes
 * turns literals into input, and the tool comparison skips itself where the tool is absent. Error
 * cases compare exact exception messages, so rewording one in the library breaks them.
 */
#include <gtest/gtest.h>

#include <random>

#include "formats/containers/xml/Base64.h"
#include "formats/containers/xml/XmlTestUtil.h"

namespace ktv {
namespace {

using namespace xmltest;

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(Base64, EncodesGroupsAndLines) {
  EXPECT_EQ(dxBase64EncodeBytes(Bytes("abc")), u"YWJj");
  EXPECT_EQ(dxBase64EncodeBytes(Bytes("ab")), u"YWI=");
  EXPECT_EQ(dxBase64EncodeBytes(Bytes("a")), u"YQ==");
  std::vector<uint8_t> b57(57, 0xFB), b58(58, 0xFB);
  // 57 bytes are 19 groups of three, so 19 * 4 = 76 characters fill one line exactly and no break
  // follows. Byte 58 opens a second line: 76 + 2 for CR LF + 4 for its padded group = 82.
  EXPECT_EQ(dxBase64EncodeToString(b57, 0, 57, true).size(), 76u);
  std::u16string lines = dxBase64EncodeToString(b58, 0, 58, true);
  ASSERT_EQ(lines.size(), 82u);
  EXPECT_EQ(lines.substr(76, 2), u"\r\n");
  EXPECT_EQ(dxBase64EncodedLength(58, true), 82);
  EXPECT_EQ(dxBase64EncodedLength(57, true), 76);
  EXPECT_EQ(dxBase64EncodedLength(0, true), 0);
  EXPECT_EQ(dxBase64EncodeBytesRange(Bytes("xabcx"), 1, 3), u"YWJj");
}

TEST(Base64, DecodesWithWhitespaceAndRejectsMalformedText) {
  for (std::u16string_view text : {u"YWJj", u" Y W\tJ\r\nj ", u"YW\nJj\n"}) EXPECT_EQ(dxBase64DecodeString(text), Bytes("abc"));
  EXPECT_EQ(dxBase64DecodeString(u"YWI="), Bytes("ab"));
  EXPECT_EQ(dxBase64DecodeString(u"YWI=\n"), Bytes("ab"));
  EXPECT_EQ(dxBase64DecodeString(u"YQ= ="), Bytes("a"));
  struct Bad {
    std::u16string_view text;
    const char* message;
  };
  // An empty message marks text that must decode. In YW== the letters stand for 24 and 22, so the
  // byte is 24 * 4 + 1 = 97, an 'a'; the four low bits left over from 22 are ignored.
  for (const Bad& bad : {Bad{u"YW=j", "Bad Base64 char"}, Bad{u"YWJ", "Bad Base64 char array length"},
                         Bad{u"===", "Bad Base64 char"}, Bad{u"Y===", "Bad Base64 char"},
                         Bad{u"YW==", ""} /* valid: one byte */}) {
    SCOPED_TRACE(S(bad.text));
    if (!*bad.message) {
      EXPECT_EQ(dxBase64DecodeString(bad.text), Bytes("a"));
      continue;
    }
    try {
      dxBase64DecodeString(bad.text);
      ADD_FAILURE() << "no error";
    } catch (const EdxBase64FormatException& e) {
      EXPECT_STREQ(e.what(), bad.message);
    }
  }
  EXPECT_THROW(dxBase64DecodeString(u"YW*j"), EArgumentException);
  EXPECT_THROW(dxBase64DecodeString(u""), EArgumentException);
}

TEST(Base64, ArgumentChecks) {
  // Returns the text of the raised error, or an empty string when nothing was raised, so a missing
  // check shows up as a failed comparison.
  auto message = [](auto f) {
    try {
      f();
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  std::vector<uint8_t> none, three = Bytes("abc");
  EXPECT_EQ(message([&] { dxBase64EncodeBytes(none); }), "inArray");
  EXPECT_EQ(message([&] { dxBase64EncodeBytesRange(three, 0, -1); }), "length");
  // Offset and length are each in range here, but 2 + 2 passes the end of three bytes.
  EXPECT_EQ(message([&] { dxBase64EncodeBytesRange(three, 2, 2); }), "offset");
  std::vector<char16_t> out(3);
  EXPECT_EQ(message([&] { dxBase64EncodeToChars(three, 0, 3, out, 0); }), "offsetOut");
  std::vector<char16_t> room(8);
  EXPECT_EQ(dxBase64EncodeToChars(three, 0, 3, room, 2), 4);
  EXPECT_EQ(std::u16string(room.begin() + 2, room.begin() + 6), u"YWJj");
}

TEST(Base64, StreamingEncoderHoldsBackPartialGroups) {
  struct Collect : TdxBase64Encoder {
    std::vector<std::u16string> pieces;
    void WriteChars(const char16_t* chars, int index, int count) override {
      pieces.emplace_back(chars + index, count);
    }
  } enc;
  // Two bytes are short of a group of three, so nothing is written until the third call completes
  // "aaa".
  uint8_t one = 'a';
  enc.Encode({&one, 1}, 0, 1);
  enc.Encode({&one, 1}, 0, 1);
  EXPECT_TRUE(enc.pieces.empty());
  enc.Encode({&one, 1}, 0, 1);
  EXPECT_EQ(enc.pieces, (std::vector<std::u16string>{u"YWFh"}));
  enc.pieces.clear();
  auto four = Bytes("abcd");
  enc.Encode(four, 0, 4);
  enc.Flush();
  EXPECT_EQ(enc.pieces, (std::vector<std::u16string>{u"YWJj", u"ZA=="}));
  enc.pieces.clear();
  // 200 = 3 * 57 + 27 + 2: three full lines, then nine whole groups, then two bytes that wait for
  // Flush, which makes five pieces.
  std::vector<uint8_t> many(200, 7);
  enc.Encode(many, 0, 200);
  enc.Flush();
  ASSERT_EQ(enc.pieces.size(), 5u);
  EXPECT_EQ(enc.pieces[0].size(), 76u);
  EXPECT_THROW(enc.Encode(many, 0, 201), EArgumentOutOfRangeException);
}

TEST(Base64, AgreesWithCoreutilsBothWays) {
  if (!HaveTool("base64")) GTEST_SKIP() << "base64 is not installed";
  std::mt19937 rng(12);
  std::string dir = ::testing::TempDir();
  for (int n : {1, 2, 3, 57, 58, 1000, 4096}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    std::string bin = dir + "/b64.bin";
    WriteFile(bin, std::string(data.begin(), data.end()));
    // With -w0 the tool writes no line feed, not even at the end, so the texts compare directly.
    std::string theirs = RunCommand("base64 -w0 '" + bin + "'");
    EXPECT_EQ(S(dxBase64EncodeBytes(data)), theirs);
    // their wrapped output, with line breaks, decodes to the same bytes
    std::string wrapped = RunCommand("base64 -w76 '" + bin + "'");
    EXPECT_EQ(dxBase64DecodeString(U(wrapped)), data);
    // our text with CR LF line breaks decodes with theirs
    std::string txt = dir + "/b64.txt";
    WriteFile(txt, S(dxBase64EncodeToString(data, 0, n, true)));
    // The tool skips line feeds but not carriage returns, so tr removes those first.
    EXPECT_EQ(RunCommand("tr -d '\\r' < '" + txt + "' | base64 -d"), std::string(data.begin(), data.end()));
  }
}

}  // namespace
}  // namespace ktv
