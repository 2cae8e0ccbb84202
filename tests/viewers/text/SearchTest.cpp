/*
 * Runs the stream searcher over byte data and compares the reported offsets with fixed numbers,
 * with grep and with a plain scan written out in the test. A helper ties a byte array, a read-only
 * buffer over it and the searcher together and turns a miss into -1, so a result is one number.
 * The searcher keeps its text, options, direction and last hit between calls, so FindNext depends
 * on the FindFirst before it and the order of the expectations matters. Offsets and lengths count
 * bytes of the encoded data, not characters.
 */
#include "viewers/text/ATStreamSearch.h"

#include "viewers/text/TextTestFiles.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The order of the members matters: buffer points at bytes and search reads from buffer, so they
// are built in that order and destroyed in reverse.
struct Searched {
  QByteArray bytes;
  QBuffer buffer;
  TATStreamSearch search;
  explicit Searched(const QByteArray& data) : bytes(data), buffer(&bytes) {
    buffer.open(QIODevice::ReadOnly);
    search.SetStream(&buffer);
  }
  // Options come before start here, unlike in FindFirst, which takes start, encoding, options:
  // First(text, 0, 0, 45) means encoding 45.
  int64_t First(const QString& text, TATStreamSearchOptions options = 0, int64_t start = 0,
                TATEncoding encoding = 0) {
    return search.FindFirst(text, start, encoding, options) ? search.FoundStart() : -1;
  }
  int64_t Next(bool previous = false) { return search.FindNext(previous) ? search.FoundStart() : -1; }
};

}  // namespace

TEST(TextSearch, ForwardAndBackwardSteps) {
  Searched s("abcabc");
  EXPECT_EQ(s.First("abc"), 0);
  EXPECT_EQ(s.search.FoundLength(), 3);
  EXPECT_EQ(s.Next(), 3);
  EXPECT_EQ(s.Next(), -1);
  EXPECT_EQ(s.Next(), 0);  // after a miss the next search starts again at the top
  EXPECT_EQ(s.Next(), 3);
  EXPECT_EQ(s.Next(true), 0);
  // Backward without a start finds the last hit; next continues backward.
  EXPECT_EQ(s.First("abc", asoBackward), 3);
  EXPECT_EQ(s.Next(), 0);
  // Previous is relative to the direction of the search: after a backward FindFirst, Next() goes
  // from 3 down to 0 and Next(true) back up to 3.
  EXPECT_EQ(s.Next(true), 3);
  EXPECT_EQ(s.First(""), -1);
}

TEST(TextSearch, CaseAndWholeWords) {
  struct Case { QByteArray data; QString text; TATStreamSearchOptions options; int64_t expected; };
  // In "concatenate cat_1 cat." the text stands at 3, 12 and 18. The first lies inside a word and
  // '_' continues the second, so 18 is the only whole word. The start and the end of the data
  // count as word edges.
  const Case cases[] = {
      {"Hello WORLD", "world", 0, 6},
      {"Hello WORLD", "world", asoCaseSens, -1},
      {"concatenate cat_1 cat.", "cat", asoWholeWords, 18},
      {"cat at the start", "cat", asoWholeWords, 0},
      {"ends with cat", "cat", asoWholeWords, 10},
      {"concatenate", "cat", asoWholeWords, -1},
      {"concatenate cat_1 cat.", "cat", asoWholeWords | asoBackward, 18},
  };
  for (const Case& c : cases) {
    Searched s(c.data);
    EXPECT_EQ(s.First(c.text, c.options), c.expected) << c.data.constData() << " / " << qPrintable(c.text);
  }
}

// A hit across the edge of a 64 KB block is found at the offset grep gives.
TEST(TextSearch, HitAcrossBlockEdgeMatchesGrep) {
  // The hit starts at 65535, 65536 and 131072: once it straddles an edge, and twice it begins a
  // block while the 'a' that spoils the whole word ends the block before.
  for (int64_t at : {65534, 65535, 2 * 65536 - 1}) {
    QByteArray data(at, 'x');
    data += "abcd";
    data += QByteArray(70000, 'y');
    Searched s(data);
    EXPECT_EQ(s.First("bcd"), at + 1);
    EXPECT_EQ(s.First("bcd", asoBackward), at + 1);
    EXPECT_EQ(s.First("bcd", asoBackward | asoWholeWords), -1);
    // A start of 0 means the end in a backward search; here the last byte is given outright and
    // must lead to the same hit.
    EXPECT_EQ(s.First("BCD", asoBackward, data.size() - 1), at + 1);
  }
  if (!HaveTool("grep")) GTEST_SKIP() << "grep missing";
  TextFiles files;
  QByteArray data(65534, 'x');
  data += "abcd" + QByteArray(10, 'x');
  const QString path = files.Write("s.bin", data);
  // With -o, -b prints the offset of the match itself, so the line reads "65535:bcd".
  const QByteArray grep = RunTool("grep", {"-boaF", "bcd", path});
  TATStreamSearch search;
  ASSERT_TRUE(search.SetFileName(path));
  ASSERT_TRUE(search.FindFirst("bcd", 0, 0, 0));
  EXPECT_EQ(QByteArray::number(search.FoundStart()) + ":bcd\n", grep);
  ASSERT_TRUE(search.FindFirst("bcd", 0, 0, asoBackward));
  EXPECT_EQ(QByteArray::number(search.FoundStart()) + ":bcd\n", grep);
}

// Stepping through every hit of a long stream (the block of the last hit is
// reused) gives each start a plain scan finds, across many block edges, for
// each way of comparing; a step back in between lands where it should.
TEST(TextSearch, EveryHitEqualsAPlainScan) {
  QByteArray data;
  // The fixed seed gives the same data on each run. Unsigned overflow wraps by definition, and
  // bits 16 to 18 pick one of the eight letters.
  uint32_t seed = 7;
  const char alphabet[] = "abAB _.x";
  while (data.size() < 300000) {
    seed = seed * 1103515245u + 12345u;
    data += alphabet[(seed >> 16) % 8];
  }
  auto isWordChar = [](char c) { return c != ' ' && c != '.'; };  // '_' joins words
  struct Case { QString text; TATStreamSearchOptions options; };
  const Case cases[] = {{"ab a", 0}, {"ab a", asoCaseSens}, {"ab", asoWholeWords}, {"Ba", asoCaseSens | asoWholeWords},
                        {"a", asoCaseSens}, {"x.", 0}};
  for (const Case& c : cases) {
    const QByteArray pattern = c.text.toLatin1();
    const bool caseSens = c.options & asoCaseSens;
    std::vector<int64_t> expected;
    // Stepping by one byte also counts hits that overlap: "ab ab a" holds "ab a" at 0 and at 3, so
    // FindNext may not skip the length of a hit.
    for (int64_t i = 0; i + pattern.size() <= data.size(); ++i) {
      const QByteArray at = data.mid(i, pattern.size());
      if (caseSens ? at != pattern : at.toLower() != pattern.toLower()) continue;
      if (c.options & asoWholeWords) {
        if (i > 0 && isWordChar(data.at(i - 1))) continue;
        if (i + pattern.size() < data.size() && isWordChar(data[i + pattern.size()])) continue;
      }
      expected.push_back(i);
    }
    Searched s(data);
    std::vector<int64_t> found;
    // One hit more than expected ends the loop, so a search that never misses fails the comparison
    // instead of running on.
    for (int64_t at = s.First(c.text, c.options); at >= 0 && found.size() <= expected.size(); at = s.Next())
      found.push_back(at);
    EXPECT_EQ(found, expected) << qPrintable(c.text);
    // At least four hits make middle + 1 a valid index.
    ASSERT_GT(expected.size(), 3u);
    const size_t middle = expected.size() / 2;
    EXPECT_EQ(s.First(c.text, c.options, expected[middle]), expected[middle]);
    EXPECT_EQ(s.Next(), expected[middle + 1]);
    EXPECT_EQ(s.Next(true), expected[middle]);
    EXPECT_EQ(s.Next(), expected[middle + 1]);
  }
}

// Characters are compared in the file's encoding: letters the ANSI code page
// lacks neither match each other nor "?".
TEST(TextSearch, ComparesInTheFilesEncoding) {
  {
    // cp1251 bytes of "дом и кот".
    const QByteArray bytes("\xE4\xEE\xEC \xE8 \xEA\xEE\xF2");
    Searched w(bytes);
    EXPECT_EQ(w.First(QString::fromUtf8("кот"), 0, 0, 45), 6);
    EXPECT_EQ(w.First(QString::fromUtf8("КОТ"), 0, 0, 45), 6);  // case folding beyond ASCII
    // Only the first letter differs from the word in the data; if unmapped letters all became "?",
    // this and the next text would match.
    EXPECT_EQ(w.First(QString::fromUtf8("сом"), 0, 0, 45), -1);
    EXPECT_EQ(w.First("???", 0, 0, 45), -1);
    EXPECT_EQ(w.First(QString::fromUtf8("кот"), 0, 0, 0), -1);  // as cp1252 it is other text
  }
  {
    // UTF-8: the offset and length are in bytes.
    const QByteArray bytes = QString::fromUtf8("añb ñandú ñu").toUtf8();
    Searched u(bytes);
    // The literal is split because 'a' is a hex digit and would be read as part of the escape
    // before it.
    EXPECT_EQ(u.First(QString::fromUtf8("ÑANDÚ"), 0, 0, 130), bytes.indexOf("\xC3\xB1""and"));
    EXPECT_EQ(u.search.FoundLength(), QString::fromUtf8("ñandú").toUtf8().size());
    EXPECT_EQ(u.First(QString::fromUtf8("ñu"), asoWholeWords, 0, 130), bytes.lastIndexOf("\xC3\xB1u"));
  }
}

TEST(TextSearch, Utf16InTheFilesByteOrder) {
  const QString text = QStringLiteral("one two");
  QByteArray le(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  QByteArray be;
  // The empty array in front makes this a join of bytes; two chars alone would be added as
  // numbers.
  for (int i = 0; i < le.size(); i += 2) be += QByteArray() + le[i + 1] + le[i];
  Searched l(le);
  EXPECT_EQ(l.First("TWO", 0, 0, kEncodingUtf16LE), 8);
  EXPECT_EQ(l.search.FoundLength(), 6);
  EXPECT_EQ(l.First("two", 0, 0, kEncodingUtf16BE), -1);
  Searched b(be);
  EXPECT_EQ(b.First("two", 0, 0, kEncodingUtf16BE), 8);
  EXPECT_EQ(b.First("two", 0, 3, kEncodingUtf16BE), 8);  // an odd start is rounded down
}

TEST(TextSearch, ProgressCanStopTheSearch) {
  Searched s(QByteArray(300000, 'x') + "needle");
  int calls = 0;
  // Returning false on the third call ends the search as a miss, and the count shows that no call
  // follows.
  s.search.OnProgress = [&](int64_t, int64_t) { return ++calls < 3; };
  EXPECT_EQ(s.First("needle"), -1);
  EXPECT_EQ(calls, 3);
  s.search.OnProgress = nullptr;
  EXPECT_EQ(s.First("needle"), 300000);
}

namespace {
// Opens like any buffer and fails on reading, so the error comes up inside FindFirst, where it
// must throw and not pass for a miss.
class BrokenDevice : public QBuffer {
 public:
  using QBuffer::QBuffer;

 protected:
  qint64 readData(char*, qint64) override { return -1; }
};
}  // namespace

TEST(TextSearch, ReadErrorIsReported) {
  QByteArray bytes("some text");
  BrokenDevice device(&bytes);
  device.open(QIODevice::ReadOnly);
  TATStreamSearch search;
  search.SetStream(&device);
  EXPECT_THROW(search.FindFirst("text", 0, 0, 0), ESearchReadError);
}
