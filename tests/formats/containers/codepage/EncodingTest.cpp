/*
 * Checks the code page layer: finding an encoding by number, name or charset, converting text both
 * ways, and guessing the encoding of raw bytes. Expected bytes come either from literals in the
 * tests or from the system iconv, which the Iconv helper runs through files in a scratch folder.
 * Without that tool the comparison test is skipped and the detection test drops two of its cases,
 * while the other checks still run. The tests share no mutable state, so they can run in any
 * order.
 */
#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/common/Utf8.h"

#include "formats/containers/ContainerTestSupport.h"

#include <cstring>

using namespace containers_test;

namespace {

// Russian prose in UTF-8, with ASCII spaces and punctuation between the Cyrillic letters. It
// serves as iconv input, as a detection sample and as part of the large decode test, so it must
// stay encodable in code pages 1251, 866 and 20866.
const std::string kRussian =
    "\xd0\x92 \xd1\x87\xd0\xb0\xd1\x89\xd0\xb0\xd1\x85 \xd1\x8e\xd0\xb3\xd0\xb0 \xd0\xb6\xd0\xb8\xd0\xbb \xd0\xb1\xd1\x8b "
    "\xd1\x86\xd0\xb8\xd1\x82\xd1\x80\xd1\x83\xd1\x81? \xd0\x94\xd0\xb0, \xd0\xbd\xd0\xbe \xd1\x84\xd0\xb0\xd0\xbb\xd1\x8c"
    "\xd1\x88\xd0\xb8\xd0\xb2\xd1\x8b\xd0\xb9 \xd1\x8d\xd0\xba\xd0\xb7\xd0\xb5\xd0\xbc\xd0\xbf\xd0\xbb\xd1\x8f\xd1\x80! "
    "\xd0\xa1\xd1\x8a\xd0\xb5\xd1\x88\xd1\x8c \xd0\xb6\xd0\xb5 \xd0\xb5\xd1\x89\xd1\x91 \xd1\x8d\xd1\x82\xd0\xb8\xd1\x85 "
    "\xd0\xbc\xd1\x8f\xd0\xb3\xd0\xba\xd0\xb8\xd1\x85 \xd1\x84\xd1\x80\xd0\xb0\xd0\xbd\xd1\x86\xd1\x83\xd0\xb7\xd1\x81"
    "\xd0\xba\xd0\xb8\xd1\x85 \xd0\xb1\xd1\x83\xd0\xbb\xd0\xbe\xd0\xba, \xd0\xb4\xd0\xb0 \xd0\xb2\xd1\x8b\xd0\xbf\xd0\xb5"
    "\xd0\xb9 \xd1\x87\xd0\xb0\xd1\x8e. \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0 - \xd1\x81\xd1\x82"
    "\xd0\xbe\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0 \xd0\xa0\xd0\xbe\xd1\x81\xd1\x81\xd0\xb8\xd0\xb8, \xd0\xb3\xd0\xbe\xd1\x80"
    "\xd0\xbe\xd0\xb4 \xd1\x81 \xd0\xb1\xd0\xbe\xd0\xbb\xd1\x8c\xd1\x88\xd0\xbe\xd0\xb9 \xd0\xb8\xd1\x81\xd1\x82\xd0\xbe"
    "\xd1\x80\xd0\xb8\xd0\xb5\xd0\xb9 \xd0\xb8 \xd0\xba\xd1\x80\xd0\xb0\xd1\x81\xd0\xb8\xd0\xb2\xd1\x8b\xd0\xbc\xd0\xb8 "
    "\xd1\x83\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0\xd0\xbc\xd0\xb8.";

// Returns the text as iconv encodes it. The result travels through a file, and it is copied into
// the returned vector before the folder is deleted at the end of the scope.
std::vector<uint8_t> Iconv(const std::string& utf8, const std::string& to) {
  ScratchDir dir;
  WriteFile(dir / "in", utf8);
  RunCommand("iconv -f UTF-8 -t " + to + " " + (dir / "in") + " > " + (dir / "out"));
  return ReadFile(dir / "out");
}

// Folds "no encoding found" (null) into 0, so the case tables can write 0 for bytes that must stay
// undecided.
uint32_t Detected(const std::vector<uint8_t>& bytes) {
  const TEncoding* e = TdxEncoding::DetectEncoding(bytes.data(), 0, bytes.size());
  return e ? e->CodePage() : 0;
}

}  // namespace

TEST(ContainersCodePage, LookupByCodePageAndWebName) {
  // Both calls must return the same object, not merely equal ones: code page 0 stands for 1252
  // here.
  EXPECT_EQ(TdxEncoding::GetEncoding(0u), TdxEncoding::GetEncoding(1252u));
  EXPECT_EQ(TdxEncoding::GetEncoding(42u)->CodePage(), 0xFFFFFFFFu);
  // FAIL is reached if nothing is thrown. The message is compared too, because it must be exactly
  // the argument's name.
  try {
    TdxEncoding::GetEncoding(99u);
    FAIL();
  } catch (const EInvalidArgument& e) {
    EXPECT_STREQ(e.what(), "CodePage");
  }
  struct Case {
    std::u16string name;
    uint32_t codePage;  // 0: none
  };
  // The registered names match in any letter case, but the "cp" plus number form needs a
  // lower-case prefix: "cp1252" gives 1252 while "CP1252" gives null. "cpabc" has no number to
  // read and gives null as well.
  const Case cases[] = {
      {u"utf-8", 65001},    {u"UTF-8", 65001},       {u"Utf-8", 65001},  {u"windows-1252", 1252},
      {u"euc-jp", 51932},   {u"iso-2022-jp", 50222}, {u"cp1252", 1252},  {u"CP1252", 0},
      {u"cpabc", 0},        {u"no-such", 0},         {u"koi8-r", 20866}, {u"utf-16", 1200},
  };
  for (const Case& c : cases) {
    const TEncoding* e = TdxEncoding::GetEncoding(c.name);
    EXPECT_EQ(e ? e->CodePage() : 0, c.codePage);
  }
  // Unlike an unknown name, a "cp" name with a readable but unsupported number throws, just as the
  // lookup by number does for 99.
  EXPECT_THROW(TdxEncoding::GetEncoding(std::u16string_view(u"cp99")), EInvalidArgument);
  EXPECT_EQ(TdxEncodingHelper::GetWebName(TdxEncoding::Unicode()), u"utf-16");
  EXPECT_EQ(TdxEncodingHelper::GetWebName(TdxEncoding::GetEncoding(42u)), u"");
  EXPECT_THROW(TdxEncodingHelper::GetWebName(nullptr), EInvalidArgument);
  EXPECT_EQ(TdxEncoding::DisplayName(1252), u"Western European (Windows)");
  EXPECT_EQ(TdxEncoding::GetEncoding(1252u)->EncodingName(), u"Western European (Windows)");
  EXPECT_GT(TdxEncoding::GetEncodings().size(), 100u);
}

// The bytes of several code pages agree with iconv, both ways.
TEST(ContainersCodePage, ConversionsMatchIconv) {
  if (!HaveTool("iconv")) GTEST_SKIP() << "iconv is not installed";
  struct Case {
    uint32_t codePage;
    const char* iconvName;
    std::string text;
  };
  // The CP437 literal is split before its last letter because a hex escape takes as many hex
  // digits as follow, so "\xa7a" would be read as one oversized value.
  const Case cases[] = {
      {1251, "CP1251", kRussian},
      {20866, "KOI8-R", kRussian},
      {866, "CP866", kRussian},
      {1252, "CP1252", "caf\xc3\xa9 \xe2\x82\xac 5 \xe2\x80\x94 na\xc3\xafve"},
      {437, "CP437", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xc3\xa7" "a"},
      {932, "CP932", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88"},
      {65001, "UTF-8", kRussian},
      {1201, "UTF-16BE", kRussian},
  };
  for (const Case& c : cases) {
    const TEncoding* e = TdxEncoding::GetEncoding(c.codePage);
    // Naming the byte order makes iconv write no byte order mark. The bytes are then copied
    // straight into char16_t units, two per unit, which relies on a little-endian host.
    std::vector<uint8_t> utf16 = Iconv(c.text, "UTF-16LE");
    std::u16string text(utf16.size() / 2, u'\0');
    std::memcpy(text.data(), utf16.data(), utf16.size());
    std::vector<uint8_t> expected = Iconv(c.text, c.iconvName);
    EXPECT_EQ(e->GetBytes(text), expected) << c.codePage;
    EXPECT_EQ(e->GetString(expected), text) << c.codePage;
  }
}

TEST(ContainersCodePage, EmptyEncodingAndLosslessTest) {
  const TEncoding* empty = TdxEncoding::GetEncoding(42u);
  // Code page 42 maps units up to 0xFF to the byte of the same value, so U+00E9 becomes 0xE9,
  // while U+20AC does not fit and becomes '?'.
  EXPECT_EQ(empty->GetBytes(u"\u00e9\u20ac"), (std::vector<uint8_t>{0xE9, '?'}));
  EXPECT_EQ(empty->GetString({0xE9, 0x41}), u"\u00e9A");
  // The same Greek word is lossy in 1252, which has no Greek letters, but survives in UTF-8 and in
  // the Greek code page 1253.
  EXPECT_FALSE(dxCanEncodeLossless(TdxEncoding::GetEncoding(1252u), u"\u0391\u03b8\u03ae\u03bd\u03b1"));
  EXPECT_TRUE(dxCanEncodeLossless(TdxEncoding::UTF8(), u"\u0391\u03b8\u03ae\u03bd\u03b1"));
  EXPECT_TRUE(dxCanEncodeLossless(TdxEncoding::GetEncoding(1253u), u"\u0391\u03b8\u03ae\u03bd\u03b1"));
  EXPECT_EQ(TdxEncoding::UTF8()->GetPreamble(), (std::vector<uint8_t>{0xEF, 0xBB, 0xBF}));
}

TEST(ContainersCodePage, CharsetTranslation) {
  EXPECT_EQ(TdxEncoding::CodePageFromCharset(204), 1251u);
  EXPECT_EQ(TdxEncoding::CharsetFromCodePage(1251), 204u);
  EXPECT_EQ(TdxEncoding::CodePageFromCharset(128), 932u);
  EXPECT_EQ(TdxEncoding::CodePageFromCharset(99), 1252u);  // the default code page
  // An unknown code page falls back to charset 0.
  EXPECT_EQ(TdxEncoding::CharsetFromCodePage(99999), 0u);
}

TEST(ContainersCodePage, Detection) {
  std::string ascii = "Just plain ASCII text, nothing to detect here.";
  std::vector<uint8_t> wide;
  // Each ASCII character followed by a zero byte is its UTF-16LE form, here without a mark.
  for (char c : ascii) wide.insert(wide.end(), {static_cast<uint8_t>(c), 0});
  std::vector<uint8_t> utf8Marked = {0xEF, 0xBB, 0xBF};
  utf8Marked.insert(utf8Marked.end(), ascii.begin(), ascii.end());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t codePage;
  };
  std::vector<Case> cases = {
      {"UTF-8 mark", utf8Marked, 65001},
      {"a lone UTF-8 mark decides nothing", {0xEF, 0xBB, 0xBF}, 0},
      {"UTF-16LE mark", {0xFF, 0xFE, 'a', 0}, 1200},
      {"UTF-16BE mark", {0xFE, 0xFF, 0, 'a'}, 1201},
      {"UTF-32BE mark", {0, 0, 0xFE, 0xFF, 0, 0, 0, 'a'}, 12001},
      {"plain ASCII", std::vector<uint8_t>(ascii.begin(), ascii.end()), 0},
      {"UTF-16LE without a mark", wide, 1200},
      {"UTF-8 Russian", std::vector<uint8_t>(kRussian.begin(), kRussian.end()), 65001},
      // Well-formed UTF-8 decides before uchardet, however short.
      {"short UTF-8", {'c', 'a', 'f', 0xC3, 0xA9}, 65001},
      {"UTF-8 bullet", {0xE2, 0x80, 0xA2, ' ', 'x'}, 65001},
      {"UTF-8 supplementary plane", {'a', 0xF0, 0x9F, 0x98, 0x80}, 65001},
  };
  // Whatever uchardet makes of these, they are not UTF-8.
  const std::vector<uint8_t> notUtf8[] = {
      {'a', 'b', 0xC0, 0xAF, 'c'},   // overlong form
      {'a', 'b', 0xED, 0xA0, 0x80},  // surrogate
      {'c', 'a', 'f', 'e', 0xC3},    // a cut last sequence in a whole text
      {'c', 'a', 'f', 0xE9, '!'},    // windows-1252
  };
  for (const auto& bytes : notUtf8) EXPECT_NE(Detected(bytes), 65001u) << bytes.size();
  // A window of 4096 bytes may cut the last sequence.
  std::vector<uint8_t> window(4095, 'a');
  // The window starts as 4095 letters, grows to 4097 with the two bytes of U+00E9 in front, and is
  // cut to 4096. Its last byte then becomes 0xE2, the lead of a three-byte sequence. The complete
  // sequence at the start keeps the sample from being plain ASCII, and the dangling lead must not
  // rule out UTF-8 at this length, as it does in the five-byte text above.
  window.insert(window.begin(), {0xC3, 0xA9});
  window.resize(4096);
  window.back() = 0xE2;
  cases.push_back({"UTF-8 cut by the detection window", window, 65001});
  if (HaveTool("iconv")) {
    cases.push_back({"CP1251 Russian", Iconv(kRussian, "CP1251"), 1251});
    cases.push_back({"KOI8-R Russian", Iconv(kRussian, "KOI8-R"), 20866});
  }
  for (const Case& c : cases) EXPECT_EQ(Detected(c.bytes), c.codePage) << c.what;

  TMemoryStream stream(utf8Marked);
  // Detection has to put the position back, so a caller can go on to read the text from where it
  // stood. At the end of the stream, or in an empty one, there is nothing to examine and the
  // result is null.
  stream.SetPosition(0);
  EXPECT_EQ(TdxEncoding::DetectEncoding(stream), TdxEncoding::UTF8());
  EXPECT_EQ(stream.Position(), 0);
  stream.SetPosition(stream.Size());
  EXPECT_EQ(TdxEncoding::DetectEncoding(stream), nullptr);
  TMemoryStream empty;
  EXPECT_EQ(TdxEncoding::DetectEncoding(empty), nullptr);
}

// Each length boundary, a pair, and each way a surrogate can stand alone.
TEST(ContainersCodePage, Utf16ToUtf8) {
  // Every unpaired surrogate becomes U+FFFD (EF BF BD) by itself. In D800 D800 DC00 the first unit
  // is alone, and the second must still pair with DC00 to give U+10000, F0 90 80 80.
  struct Case {
    std::u16string text;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"A\u007F", "A\x7F"},
      {u"\u0080\u07FF", "\xC2\x80\xDF\xBF"},
      {u"\u0800\uFFFF", "\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {std::u16string{0xD800, u'x'}, "\xEF\xBF\xBDx"},
      {std::u16string{u'x', 0xDBFF}, "x\xEF\xBF\xBD"},
      {std::u16string{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::u16string{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(dxUtf16ToUtf8(c.text), c.utf8) << c.utf8;
}

// A text of megabytes (measured before it is converted) decodes as its small
// chunks do, malformed tail included, into a string no larger than it needs.
TEST(ContainersCodePage, LargeTextsDecodeAsTheirPieces) {
  struct Case {
    uint32_t codePage;
    std::vector<uint8_t> chunk, tail;
  };
  const std::string astral = kRussian + " \xF0\x9F\x98\x80 \xe6\x97\xa5\r\n";
  // Each chunk ends on a character boundary, so decoding can be compared piece by piece. The tails
  // are a cut UTF-8 sequence, invalid UTF-8 bytes around a letter, a lone 932 lead byte, the byte
  // 0x98 in 1251, and a high surrogate without its partner.
  const Case cases[] = {
      {65001, std::vector<uint8_t>(astral.begin(), astral.end()), {'x', 0xE2, 0x82}},
      {65001, std::vector<uint8_t>(astral.begin(), astral.end()), {0xFF, 'y', 0xC0, 0x80}},
      {932, {0x93, 0xFA, 0x96, 0x7B, 'a', 0x82, 0xA0}, {0x81}},
      {1251, {0xC2, ' ', 0xF7, 0xE0, 0xF9, 0xE0, 0xF5, '\n'}, {0x98}},
      {1201, {0x04, 0x12, 0x00, 'a', 0xD8, 0x3D, 0xDE, 0x00}, {0xD8, 0x3D}},
  };
  for (const Case& c : cases) {
    const TEncoding* e = TdxEncoding::GetEncoding(c.codePage);
    // Repeats the chunk up to about 3 MiB: an 8-byte chunk gives 3145728 / 8 = 393216 copies.
    const size_t copies = (size_t(3) << 20) / c.chunk.size();
    std::vector<uint8_t> bytes;
    std::u16string expected;
    const std::u16string chunk = e->GetString(c.chunk);
    // An empty chunk would make both sides nearly empty and the comparison meaningless.
    ASSERT_FALSE(chunk.empty()) << c.codePage;
    for (size_t i = 0; i < copies; ++i) {
      bytes.insert(bytes.end(), c.chunk.begin(), c.chunk.end());
      expected += chunk;
    }
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    expected += e->GetString(c.tail);
    const std::u16string text = e->GetString(bytes);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text; the two
    // lengths are reported instead.
    EXPECT_TRUE(text == expected) << c.codePage << ": " << text.size() << " units, expected " << expected.size();
    // Allows 16 units of slack, so a buffer sized by a worst-case guess or by repeated doubling
    // would be noticed.
    EXPECT_LE(text.capacity(), text.size() + 16) << c.codePage;
  }
}
