/*
 * Checks the wildcard matcher in three ways: against a table of worked cases, against a plain
 * recursive version on random strings, and against the clock on a pattern full of stars. The table
 * is run through both matchers, so the reference is itself tested before it serves as a judge. The
 * last test covers the ASCII case folding helpers.
 */
#include "archive/Wildcard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace {

// The rule exactly as written, recursion and all: the reference the fast
// matcher must agree with.
bool ReferenceMatch(QStringView p, QStringView t) {
  // These two patterns accept any text, even an empty one or one without a dot. The test applies
  // to the remainder after a star as well, since the recursion starts here again.
  auto everything = [](QStringView s) { return s == u"*" || s == u"*.*"; };
  if (everything(p)) return true;
  qsizetype i = 0;
  qsizetype j = 0;
  for (;;) {
    if (i == p.size()) return j == t.size();
    if (p[i] == u'?') {
      if (j == t.size()) return false;
      ++i;
      ++j;
    } else if (p[i] == u'*') {
      if (i == p.size() - 1) return true;
      // A star with more pattern behind it needs at least one unit of text left, so "A**" rejects
      // "A" but accepts "AB".
      if (j == t.size()) return false;
      const QStringView rest = p.mid(i + 1);
      // Starting at j lets the star take nothing, as when "*X" matches "X".
      for (qsizetype k = j; k < t.size(); ++k) {
        if (everything(rest)) return true;
        if (ReferenceMatch(rest, t.mid(k))) return true;
      }
      return false;
    } else {
      if (j == t.size() || p[i] != t[j]) return false;
      ++i;
      ++j;
    }
  }
}

TEST(ArchiveWildcardTest, CasesOfTheRule) {
  struct Case {
    const char16_t* pattern;
    const char16_t* text;
    bool match;
  };
  // "A*.*" rejects "AB" because the rest after the star is ".*", which needs a real dot. In
  // "A**.*" the rest is "*.*", which accepts anything.
  const Case cases[] = {
      {u"*.TXT", u"A.TXT", true},       {u"*.TXT", u"A.TXT.BAK", false}, {u"A?C", u"ABC", true},
      {u"A?C", u"AC", false},           {u"*", u"", true},               {u"*.*", u"NODOT", true},
      {u"*.*", u"", true},              {u"", u"", true},                {u"", u"A", false},
      {u"AB*", u"AB", true},            {u"AB*", u"ABXYZ", true},        {u"*X", u"X", true},
      {u"*X", u"", false},              {u"A**", u"A", false},           {u"A**", u"AB", true},
      {u"A*.*", u"A", false},           {u"A*.*", u"AB", false},         {u"A**.*", u"AB", true},          {u"*\\TEST.TXT", u"DIR\\TEST.TXT", true},
      {u"*\\TEST.TXT", u"SUB\\DIR\\TEST.TXT", true},                     {u"*\\TEST.TXT", u"TEST.TXT", false},
      {u"*a", u"aa", true},             {u"?", u"", false},              {u"*?", u"a", true},
  };
  for (const Case& c : cases) {
    const QString pattern = QString::fromUtf16(c.pattern);
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(WildcardMatch(pattern, text), c.match) << pattern.toStdString() << " / " << text.toStdString();
    EXPECT_EQ(ReferenceMatch(pattern, text), c.match) << pattern.toStdString() << " / " << text.toStdString();
  }
}

TEST(ArchiveWildcardTest, AgreesWithTheRecursiveRuleOnRandomInput) {
  // The fixed seed repeats the same strings on each run, so a failure can be reproduced.
  std::mt19937 random(42);
  const char16_t patternUnits[] = u"ab*?.";
  const char16_t textUnits[] = u"ab.";
  for (int round = 0; round < 20000; ++round) {
    QString pattern;
    QString text;
    // Up to 6 pattern units and 7 text units from tiny alphabets keep the recursion cheap and
    // matches frequent.
    for (int n = random() % 7; n > 0; --n) pattern += QChar(patternUnits[random() % 5]);
    for (int n = random() % 8; n > 0; --n) text += QChar(textUnits[random() % 3]);
    ASSERT_EQ(WildcardMatch(pattern, text), ReferenceMatch(pattern, text))
        << pattern.toStdString() << " / " << text.toStdString();
  }
}

TEST(ArchiveWildcardTest, ManyStarsDoNotTakeExponentialTime) {
  const QString text = QString(5000, 'A');
  const auto start = std::chrono::steady_clock::now();
  // The text has no B, so the match must fail, and plain recursion would first try a huge number
  // of ways to share out the A's among the stars.
  EXPECT_FALSE(WildcardMatch(u"*A*A*A*A*A*A*A*A*A*A*A*B", text));
  // Generous: the recursive rule would not finish in a lifetime.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ArchiveWildcardTest, UpperCasingFoldsOnlyAsciiLetters) {
  // Unicode has capitals for both accented letters, yet they must pass through unchanged.
  EXPECT_EQ(UpperAscii(u"abz\u00e9\u00ff"), QString::fromUtf16(u"ABZ\u00e9\u00ff"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase(u"Dir\\", u"DIR\\"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase(u"\u00e9", u"\u00c9"));
}

}  // namespace
