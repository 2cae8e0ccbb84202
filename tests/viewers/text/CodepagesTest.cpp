#include "viewers/text/ATxCodepages.h"

#include "viewers/text/TextTestFiles.h"

#include <gtest/gtest.h>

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

// Every row iconv also knows decodes as iconv decodes it.
TEST(TextCodepages, DecodesLikeIconv) {
  if (!HaveTool("iconv")) GTEST_SKIP() << "iconv missing";
  struct Case { TATEncoding row; const char* iconvName; const char* text; };
  const Case cases[] = {
      {45, "CP1251", "Привет, мир"},  {53, "CP866", "Привет"},   {49, "KOI8-R", "Ёлка"},
      {56, "CP1253", "Καλημέρα"},     {112, "CP932", "日本語テキスト"}, {97, "CP936", "中文文本"},
      {102, "BIG5", "繁體中文"},       {120, "CP949", "한국어"},   {127, "CP874", "ภาษาไทย"},
      {130, "UTF-8", "ünïcödé ✓"},    {0, "CP1252", "café €"},    {1, "CP437", "░▒▓ box"},
  };
  TextFiles files;
  for (const Case& c : cases) {
    const QString source = files.Write("in.txt", QByteArray(c.text));
    const QByteArray encoded =
        RunTool("iconv", {"-f", "UTF-8", "-t", c.iconvName, source});
    ASSERT_FALSE(encoded.isEmpty()) << c.iconvName;
    EXPECT_TRUE(IsCodepageSupported(c.row)) << c.row;
    EXPECT_EQ(CodepageToUnicode(encoded, c.row), QString::fromUtf8(c.text)) << c.iconvName;
  }
}

TEST(TextCodepages, UnsupportedAndMalformedInput) {
  // A row without a converter here shows "?".
  int unsupported = -1;
  for (int i = 3; i < kEncodingCount && unsupported < 0; ++i)
    if (!IsCodepageSupported(i)) unsupported = i;
  ASSERT_GE(unsupported, 0);
  EXPECT_EQ(CodepageToUnicode(QByteArray("text"), unsupported), "?");
  // A broken UTF-8 sequence becomes a replacement character, not an error.
  EXPECT_EQ(CodepageToUnicode(QByteArray("a\xC3"), 130), QString::fromUtf8("a\xEF\xBF\xBD"));
  // Offsets map every unit back to its first byte.
  std::vector<int> offsets;
  EXPECT_EQ(CodepageToUnicode("a\xC3\xA9z", 4, 130, offsets), QString::fromUtf8("a\xC3\xA9z"));
  EXPECT_EQ(offsets, (std::vector<int>{0, 1, 3}));
}
