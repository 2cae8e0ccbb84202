/*
 * Checks the code page table and the decoder behind the text viewer, mostly with glibc's iconv as
 * the reference. Single-byte rows are walked byte by byte through the iconv library calls, with a
 * list of accepted deviations, while other rows use sample texts or byte strings converted by the
 * iconv program. Those samples take two paths: CodepageToUnicode on the whole input, and a
 * TATBinHexCore that opens them from a file and lays them out in lines, which shows whether state
 * survives a line-wise decode. Table lookups, UTF-8 checking, offsets and failing input have small
 * tests of their own.
 */
#include "viewers/text/ATxCodepages.h"

#include "viewers/text/ATBinHexCore.h"
#include "viewers/text/TextTestFiles.h"

#include <QRegularExpression>

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <map>

// The two UTF-16 forms sit at negative rows that have a name but no entry to look up: row -1
// yields a name, yet asking for its ID or decoding with it throws std::logic_error.
TEST(TextCodepages, TableNamesAndRows) {
  EXPECT_EQ(CodepageName(-1), "Unicode (UTF-16 LE)");
  EXPECT_EQ(CodepageName(-2), "Unicode (UTF-16 BE)");
  EXPECT_EQ(CodepageName(0), "ANSI (Windows)");
  EXPECT_EQ(CodepageName(131), "Unicode (UTF-7)");
  EXPECT_EQ(CodepageID(45), 1251);
  EXPECT_EQ(CodepageID(130), 65001);
  EXPECT_EQ(CodepageName(60), CodepageName(63));  // the Greek "Mac" row twice
  EXPECT_THROW(CodepageID(-1), std::logic_error);
  EXPECT_THROW(CodepageToUnicode(QByteArray("a"), -1), std::logic_error);
}

// The function reports whether multi-byte sequences are present, not whether the bytes are valid,
// so plain "ABC" gives false. allowIncomplete forgives a sequence cut off at the end of a sample,
// but a complete one must have come before it: C3 A9 C3 passes, a lone C3 does not. A sequence
// broken by a wrong byte, as in E2 82 41, fails even with the flag set.
TEST(TextCodepages, CheckUTF8Sequences) {
  struct Case { QByteArray bytes; bool allowIncomplete; bool expected; };
  const Case cases[] = {
      {"\xC3\xA9", false, true},      {"ABC", false, false},
      {"\xC3\xA9\xC3", true, true},   {"\xC3\xA9\xC3", false, false},
      {"\xC3", true, false},          {"\xC3", false, false},
      {"\x80", true, false},          {"\xE2\x82\x41", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckUTF8Sequences(c.bytes.constData(), c.bytes.size(), c.allowIncomplete), c.expected)
        << c.bytes.toHex().constData() << " allow=" << c.allowIncomplete;
}

namespace {

// glibc's name of each row's code page, where glibc has that table.
const char* IconvName(int codePage) {
  static const std::map<int, const char*> names = {
      {1252, "CP1252"}, {437, "IBM437"}, {10000, "MACINTOSH"}, {1250, "CP1250"}, {870, "IBM870"},
      {28592, "ISO-8859-2"}, {10029, "MAC-CENTRALEUROPE"}, {852, "IBM852"}, {20106, "DIN_66003"},
      {20108, "NS_4551-1"}, {20107, "SEN_850200_B"}, {1142, "IBM1142"}, {1143, "IBM1143"},
      {1147, "IBM1147"}, {1141, "IBM1141"}, {1149, "IBM1149"}, {1148, "IBM1148"}, {1144, "IBM1144"},
      {1145, "IBM1145"}, {1146, "IBM1146"}, {1140, "IBM1140"}, {20269, "ISO6937"}, {28591, "ISO-8859-1"},
      {28593, "ISO-8859-3"}, {28599, "ISO-8859-9"}, {28605, "ISO-8859-15"}, {10079, "MAC-IS"},
      {863, "IBM863"}, {861, "IBM861"}, {865, "IBM865"}, {858, "IBM858"}, {860, "IBM860"},
      {20261, "T.61-8BIT"}, {20127, "ASCII"}, {1257, "CP1257"}, {28594, "ISO-8859-4"},
      {28603, "ISO-8859-13"}, {775, "IBM775"}, {1251, "CP1251"}, {20880, "IBM880"}, {21025, "CP1025"},
      {28595, "ISO-8859-5"}, {20866, "KOI8-R"}, {21866, "KOI8-U"}, {10007, "MAC-CYRILLIC"},
      {10017, "MAC-UK"}, {866, "IBM866"}, {855, "IBM855"}, {1125, "CP1125"}, {1253, "CP1253"},
      {20423, "IBM423"}, {875, "IBM875"}, {28597, "ISO-8859-7"}, {737, "CP737"}, {869, "IBM869"},
      {1254, "CP1254"}, {1026, "IBM1026"}, {20905, "IBM905"}, {857, "IBM857"}, {1256, "CP1256"},
      {708, "ASMO-708"}, {709, "ASMO_449"}, {20420, "IBM420"}, {28596, "ISO-8859-6"}, {864, "IBM864"},
      {1255, "CP1255"}, {20424, "IBM424"}, {38598, "ISO-8859-8"}, {28598, "ISO-8859-8"}, {862, "IBM862"},
      {874, "CP874"}, {1258, "CP1258"},
  };
  // A null result is the signal to leave the row out of the comparison, so adding a code page to
  // the map is what puts its row under test.
  auto found = names.find(codePage);
  return found == names.end() ? nullptr : found->second;
}

// Lies above 10FFFF, the last code point, so it cannot be mistaken for a decoded character.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// What glibc's iconv makes of one byte (kInvalid when it refuses it).
char32_t IconvByte(const char* name, uint8_t byte) {
  // Naming the byte order keeps iconv from writing a byte order mark, which would otherwise land
  // in out[0] in place of the character. A descriptor is opened afresh for each byte, so no state
  // passes from one byte to the next.
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return kInvalid;
  char in = static_cast<char>(byte);
  char* inPtr = &in;
  size_t inLeft = 1;
  char32_t out[4] = {};
  char* outPtr = reinterpret_cast<char*>(out);
  size_t outLeft = sizeof out;
  // The second call, with null input, flushes the converter. Some tables, such as CP1255 and
  // CP1258, hold a letter back in case a combining mark follows, and without the flush that letter
  // would look like an empty cell.
  const bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  // A conversion that succeeds but writes nothing leaves outLeft at its full size, and counts as a
  // refusal too.
  return ok && outLeft < sizeof out ? out[0] : kInvalid;
}

// Joins a surrogate pair into one value so that it can be compared with UTF-32: D83D DE00 becomes
// 1F600. Empty text gives kInvalid, which equals iconv's refusal of the same byte. Characters
// after the first are ignored.
char32_t FirstCodePoint(const QString& text) {
  if (text.isEmpty()) return kInvalid;
  if (text.size() >= 2 && text[0].isHighSurrogate()) return QChar::surrogateToUcs4(text[0], text[1]);
  return text[0].unicode();
}

// Cells where our table and glibc's really differ.
struct KnownDifference {
  int codePage;
  uint8_t byte;
  char32_t ours, theirs;
  const char* reason;
};
// An entry excuses one exact pair of results. Byte C6 of 10000 passes while we give 2206 and glibc
// 0394; if either side changes, the test fails and the entry has to be looked at again. Entries
// with kInvalid are needed where our character does not fit the general rule for empty cells, as
// with 6A of 875, which gives 7C.
constexpr KnownDifference kKnownDifferences[] = {
    {10000, 0xC6, 0x2206, 0x0394, "Apple's table has the increment sign, glibc the Greek Delta of 1985"},
    {10000, 0xF0, 0xF8FF, 0xE01E, "the Apple logo sits in a different private-use cell"},
    {10007, 0xFF, 0x20AC, 0x00A4, "Apple's table has the euro sign here, glibc the older currency sign"},
    {870, 0xB0, 0x02D9, 0x00B7, "IBM's table has the dot above, glibc the middle dot"},
    {875, 0x6A, 0x007C, kInvalid, "IBM's table fills a cell that glibc leaves empty"},
    {875, 0x74, 0x00A0, 0x2207, "IBM's table and glibc's differ in this cell"},
    {875, 0xDD, 0x0387, 0x00B7, "IBM's table has the Greek ano teleia, glibc the middle dot"},
    {1026, 0x9A, 0x20BA, 0x00AA, "IBM's table has the Turkish lira sign since 2012"},
    {1026, 0x9D, 0x00B8, 0x02DB, "IBM's table has the cedilla, glibc the ogonek"},
    {1026, 0xBC, 0x00AF, 0x2014, "IBM's table has the macron, glibc the em dash"},
    {20424, 0x8F, 0x00B1, kInvalid, "IBM's table fills a cell that glibc leaves empty"},
    {20424, 0x78, 0x2017, 0x21D4, "IBM's table and glibc's differ in this cell"},
    {20424, 0xB3, 0x2022, 0x00B7, "IBM's table has the bullet, glibc the middle dot"},
    {20424, 0xBC, 0x203E, 0x00AF, "IBM's table has the overline, glibc the macron"},
    {864, 0x1A, 0x001C, 0x001A, "IBM's table places the controls 1A, 1C and 7F in IBM's order"},
    {864, 0x1C, 0x007F, 0x001C, "IBM's table places the controls 1A, 1C and 7F in IBM's order"},
    {864, 0x7F, 0x001A, 0x007F, "IBM's table places the controls 1A, 1C and 7F in IBM's order"},
    {864, 0x25, 0x0025, 0x066A, "IBM's table keeps the ASCII percent sign, glibc the Arabic one"},
    {864, 0xD7, 0xFEC3, 0xFEC1, "IBM's table and glibc's give different forms of tah"},
    {864, 0xD8, 0xFEC7, 0xFEC5, "IBM's table and glibc's give different forms of zah"},
    {864, 0xF1, 0xFE7C, 0x0651, "IBM's table has the isolated shadda form, glibc the combining one"},
};

// Rows left out of the byte comparison, with the reason.
bool SkippedRow(int codePage) {
  // glibc maps IBM 290's katakana to full width and lacks its Latin
  // lower-case extension; IBM's table (and Windows) has half-width katakana.
  return codePage == 20290;
}

}  // namespace

// Every single-byte row glibc knows decodes every byte as glibc does, but for
// the listed cells; a cell glibc leaves empty is the C1 control Windows gives
// for it, a private-use character or a replacement character.
TEST(TextCodepages, SingleByteRowsDecodeLikeIconv) {
  int compared = 0;
  for (TATEncoding row = 0; row < kEncodingCount; ++row) {
    const int codePage = CodepageID(row);
    const char* name = IconvName(codePage);
    if (!name || SkippedRow(codePage) || !IsSingleByteEncoding(row)) continue;
    // IconvByte returns kInvalid for an unknown name as well as for a refused byte. Without this
    // probe a table absent from iconv would pass for one whose cells are all empty, and give
    // misleading failures.
    iconv_t probe = iconv_open("UTF-32LE", name);
    ASSERT_NE(probe, reinterpret_cast<iconv_t>(-1)) << name << " is missing from iconv";
    iconv_close(probe);
    ++compared;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
      const char32_t ours = FirstCodePoint(CodepageToUnicode(QByteArray(1, static_cast<char>(b)), row));
      const char32_t theirs = IconvByte(name, static_cast<uint8_t>(b));
      if (ours == theirs) continue;
      // Applies when iconv refused the byte and we still gave something. Byte 81 of CP1252
      // decoding to U+0081 passes because value and byte agree, whereas 81 decoding to U+0082
      // would not. The zero width space 200B is accepted as well.
      const bool emptyCell = theirs == kInvalid && (ours == 0xFFFD || (ours >= 0x80 && ours <= 0xFF && ours == char32_t(b)) ||
                                                    (ours >= 0xE000 && ours <= 0xF8FF) || ours == 0x200B);
      const bool known = std::any_of(std::begin(kKnownDifferences), std::end(kKnownDifferences), [&](const auto& d) {
        return d.codePage == codePage && d.byte == b && d.ours == ours && d.theirs == theirs;
      });
      EXPECT_TRUE(emptyCell || known) << "row " << row << " (" << name << ") byte " << std::hex << b << ": ours U+"
                                      << uint32_t(ours) << ", iconv U+" << uint32_t(theirs);
    }
  }
  // Rows are skipped silently above, so a broken name lookup or IsSingleByteEncoding could leave
  // nothing to compare and still pass. This floor catches that.
  EXPECT_GE(compared, 60);
}

// Rows that iconv does not decode byte by byte: a sample of real text in
// each, as iconv encodes it, decodes back to the text, whole and line by line.
TEST(TextCodepages, MultiByteRowsDecodeLikeIconv) {
  if (!HaveTool("iconv")) GTEST_SKIP() << "iconv missing";
  struct Case { TATEncoding row; const char* iconvName; const char* text; };
  // Each text has one line feed and none at its end, so it splits into two lines. In the stateful
  // encodings the second line shows whether the decoder starts it in the right state.
  const Case cases[] = {
      {95, "EUC-CN", "中文文本，简体字。\n第二行"},     {96, "GB18030", "中文 \xF0\xA0\x80\x80 €\n二"},
      {97, "CP936", "中文文本\n第二行"},                {98, "GB2312", "简体字\n第二行"},
      {100, "ISO-2022-CN", "中文文本\n第二行"},         {102, "CP950", "繁體中文\n第二行"},
      {105, "EUC-TW", "繁體中文\n第二行"},              {107, "ISO-2022-CN-EXT", "繁體中文\n第二行"},
      {112, "CP932", "日本語テキスト、ｶﾀｶﾅ\n二行目"},  {113, "EUC-JP", "日本語テキスト\n二行目"},
      {115, "ISO-2022-JP", "こんにちは、世界\n二行目"}, {116, "ISO-2022-JP", "こんにちは\n二行目"},
      {117, "ISO-2022-JP-2", "こんにちは\n二行目"},     {118, "EUC-JP", "日本語\n二行目"},
      {120, "CP949", "한국어 텍스트 똠\n둘째 줄"},      {121, "EUC-KR", "한국어 텍스트\n둘째 줄"},
      {123, "ISO-2022-KR", "한국어 텍스트\n둘째 줄"},   {124, "JOHAB", "가나다 한국어\n둘째 줄"},
      {130, "UTF-8", "ünïcödé ✓ \xF0\x9F\x98\x80\nline"}, {131, "UTF-7", "Hi Mom -☺-!\n€ 2"},
      {26, "ISO6937", "Café résumé\nnaïve"},           {39, "T.61-8BIT", "Café\nrésumé"},
  };
  TextFiles files;
  for (const Case& c : cases) {
    const QString source = files.Write("in.txt", QByteArray(c.text));
    const QByteArray encoded = RunTool("iconv", {"-f", "UTF-8", "-t", c.iconvName, source});
    // Empty output means the conversion itself failed, which would make the comparisons below
    // meaningless.
    ASSERT_FALSE(encoded.isEmpty()) << c.iconvName;
    EXPECT_TRUE(IsCodepageSupported(c.row)) << c.row;
    EXPECT_EQ(CodepageToUnicode(encoded, c.row), QString::fromUtf8(c.text)) << c.iconvName;
    // The viewer decodes each line by itself, escapes and shifts included.
    TATBinHexCore core;
    core.SetTextEncoding(c.row);
    ASSERT_TRUE(core.Open(files.Write("encoded.txt", encoded)));
    QStringList lines;
    for (const TATScreenLine& line : core.Layout().lines) lines << line.text;
    EXPECT_EQ(lines, QString::fromUtf8(c.text).split('\n')) << c.iconvName;
  }
}

TEST(TextCodepages, JohabIsNotKsc5601) {
  // Johab packs a syllable into bit fields: 8861 is a set top bit, then 00010, 00011 and 00001 for
  // the initial, the vowel and no final. KS C 5601 numbers whole syllables instead and has this
  // one at B0A1 in EUC-KR.
  EXPECT_EQ(CodepageToUnicode(QByteArray("\x88\x61"), 124), QString::fromUtf8("가"));
}

TEST(TextCodepages, UnsupportedAndMalformedInput) {
  // A row without a converter here shows "?".
  int unsupported = -1;
  // Looks for the first row without a converter instead of naming one, so the test does not depend
  // on which rows lack support. If every row from 3 up had one, the assertion after the loop would
  // fail.
  for (int i = 3; i < kEncodingCount && unsupported < 0; ++i)
    if (!IsCodepageSupported(i)) unsupported = i;
  ASSERT_GE(unsupported, 0);
  // The answer is one "?" for the whole input, not one for each of the four bytes.
  EXPECT_EQ(CodepageToUnicode(QByteArray("text"), unsupported), "?");
  // A broken UTF-8 sequence becomes a replacement character, not an error.
  EXPECT_EQ(CodepageToUnicode(QByteArray("a\xC3"), 130), QString::fromUtf8("a\xEF\xBF\xBD"));
  // Offsets map every unit back to its first byte.
  std::vector<int> offsets;
  EXPECT_EQ(CodepageToUnicode("a\xC3\xA9z", 4, 130, offsets), QString::fromUtf8("a\xC3\xA9z"));
  // One entry for each UTF-16 unit: "a" starts at byte 0, the two bytes of "é" at 1, and "z" at 3.
  // No entry is added for the end of the text.
  EXPECT_EQ(offsets, (std::vector<int>{0, 1, 3}));
}

// Bytes on which ICU and iconv part ways: the viewer shows iconv's text, line
// by line, with CR, LF and CR LF as the encoding has them (0D and 25 in
// EBCDIC), and shifts that span a line's characters kept.
TEST(TextCodepages, LinesDecodeLikeIconv) {
  if (!HaveTool("iconv")) GTEST_SKIP() << "iconv missing";
  struct Case { TATEncoding row; const char* iconvName; QByteArray bytes; };
  // Where a literal is split, as in "\x5C" "b", the next letter is a hex digit that the escape
  // would otherwise swallow. The second case has LF, CR and a double LF as separate breaks, so it
  // must give A, B, C, an empty line and D.
  const Case cases[] = {
      {24, "IBM1140", "\xC1\xC2\x0D\x25\xC3\xC4\x0D\x25"},
      {24, "IBM1140", "\xC1\x25\xC2\x0D\xC3\x25\x25\xC4"},
      {18, "IBM1141", "\xC1\xC2\x0D\x25\x0D\x25\xC3"},
      {4, "IBM870", "\xC1\x0D\x25\xC2"},
      {123, "ISO-2022-KR", "a\x5C" "b\x0E\x21\x21\x0F\x5C\r\n\x0E\x30\x21\x0F" "c"},
      {123, "ISO-2022-KR", "\x1B$)Cx\x5C\x0E\x30\x21\x0F\n\x0E\x30\x21\x30\x21\x0F"},
      {105, "EUC-TW", "\x8E\xA3\xE5\xC2\n\x8E\xA2\xA1\xA1\xA4\xA1\r\n\x8E\xA7\xA1\xA1"},
  };
  TextFiles files;
  for (const Case& c : cases) {
    const QString source = files.Write("in.bin", c.bytes);
    const QString theirs = QString::fromUtf8(RunTool("iconv", {"-f", c.iconvName, "-t", "UTF-8", source}));
    ASSERT_FALSE(theirs.isEmpty()) << c.iconvName;
    EXPECT_EQ(CodepageToUnicode(c.bytes, c.row), theirs) << c.iconvName;
    // The pair must come first in the pattern. With \r tried before it, each CR LF would count as
    // two breaks and add an empty line.
    QStringList expected = theirs.split(QRegularExpression("\r\n|\r|\n"));
    // A break at the very end starts no further line in the layout. The first case splits into AB,
    // CD and an empty string, and the last of these is dropped.
    if (expected.size() > 1 && expected.back().isEmpty()) expected.removeLast();
    TATBinHexCore core;
    core.SetTextEncoding(c.row);
    ASSERT_TRUE(core.Open(files.Write("encoded.txt", c.bytes)));
    QStringList lines;
    for (const TATScreenLine& line : core.Layout().lines) lines << line.text;
    EXPECT_EQ(lines, expected) << c.iconvName << " " << c.bytes.toHex().constData();
  }
}
