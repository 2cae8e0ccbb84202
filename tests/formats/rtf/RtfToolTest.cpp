// ktvtool doc over RTF: converted to text as LibreOffice converts it, dumped,
// and a refused file shown as plain text.
#include "support/DocTool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

using ktv_test::DocTool;

// A file that cannot be opened reads as empty bytes, so missing output shows up as a mismatch in
// the line comparison, not as an error of its own.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Levels out a UTF-8 byte order mark, CRLF line ends and one final newline, so only the text
// itself is compared. CRLF is replaced before the last newline is cut, so a closing "\r\n" goes as
// a whole; further blank lines at the end still count.
QList<QByteArray> Lines(QByteArray text) {
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
  text.replace("\r\n", "\n");
  if (text.endsWith('\n')) text.chop(1);
  return text.split('\n');
}

}  // namespace

TEST(RtfTool, ConvertedTextEqualsLibreOfficeText) {
  QTemporaryDir dir;
  const QString rtf = QString(KTV_TEST_DATA) + "/rtf/sample.rtf";
  const QString out = QDir(dir.path()).filePath("sample.txt");
  const ktv_test::DocToolResult convert = DocTool({"convert", rtf, out});
  ASSERT_EQ(convert.exitCode, 0) << convert.err.toStdString();
  EXPECT_EQ(Lines(ReadAll(out)), Lines(ReadAll(QString(KTV_TEST_DATA) + "/rtf/sample.txt")));

  const ktv_test::DocToolResult dump = DocTool({"dump", rtf});
  ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
  // The fragment runs over a line break, so the header's first paragraph must come directly below
  // its section line.
  EXPECT_TRUE(dump.out.contains("section 0 header odd\n  paragraph 0")) << dump.out.toStdString();
  EXPECT_TRUE(dump.out.contains("Text \"Bold\"")) << dump.out.toStdString();
}

TEST(RtfTool, ARefusedFileIsShownAsPlainText) {
  QTemporaryDir dir;
  const QString refused = QDir(dir.path()).filePath("refused.rtf");
  // The "x" before the brace keeps the file from opening with an RTF signature. The dump must
  // still exit with 0 and show the bytes as one text, where it writes the backslash doubled.
  ktv_test::WriteDocFile(refused, R"(x{\rtf1 a})");
  const ktv_test::DocToolResult plain = DocTool({"dump", refused});
  ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
  EXPECT_TRUE(plain.out.contains(R"(Text "x{\\rtf1 a}")")) << plain.out.toStdString();
}

TEST(RtfTool, DumpShowsTablesFieldsVariablesAndSections) {
  struct Case {
    const char* rtf;
    std::vector<const char*> fragments;
  };
  // "\cellx" gives right edges, so 1000 and 3000 make cells of 1000 and 3000 - 1000 = 2000. The
  // second row's only cell reaches 3000, over both columns, hence ColumnSpan=2. A "\clmrg" cell
  // disappears into the "\clmgf" cell before it, which then holds paragraphs 0..1. "\cols2" still
  // holds after "\sect", so section 1 has two columns too.
  const Case cases[] = {
      {R"({\rtf1\trowd\cellx1000\cellx3000 a\cell b\cell\row\trowd\cellx3000 c\cell\row})",
       {"table 0 level=0 rows=2", "cell 0 paragraphs=0..0 PreferredWidth={3 1000}\n",
        "cell 1 paragraphs=1..1 PreferredWidth={3 2000}\n", "cell 0 paragraphs=2..2 PreferredWidth={3 3000} ColumnSpan=2"}},
      {R"({\rtf1\trowd\clmgf\cellx1000\clmrg\cellx2000 a\cell b\cell\row})",
       {"rows=1 paragraphs=0..1", "cell 0 paragraphs=0..1 PreferredWidth={3 1000} ColumnSpan=2\n"}},
      {R"({\rtf1{\field{\*\fldinst HYPERLINK "http://e.x"}{\fldrslt link}}})",
       {R"(field 0 runs=0,2,4 parent=-1 code="HYPERLINK \"http://e.x\"")", "Text \"link\""}},
      {R"({\rtf1{\*\docvar {N}{a;b}}})", {R"(variable "N"="a;b")"}},
      {R"({\rtf1\pgwsxn11906\pghsxn16838\cols2 a\sect\sect b})",
       {"section 1 paragraphs=1..1 page=11906x16838 margins=1800,1440,1800,1440 columns=2",
        "section 2 paragraphs=2..2 page=11906x16838"}},
  };
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath("case.rtf");
  // One path serves all cases, so each file has to be dumped before the next case overwrites it.
  for (const Case& c : cases) {
    ktv_test::WriteDocFile(path, c.rtf);
    const ktv_test::DocToolResult dump = DocTool({"dump", path});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    for (const char* fragment : c.fragments) EXPECT_TRUE(dump.out.contains(fragment)) << c.rtf << "\n" << dump.out.toStdString();
  }
}

TEST(RtfTool, NumberTextsEqualLibreOfficeText) {
  QTemporaryDir dir;
  const QString rtf = QString(KTV_TEST_DATA) + "/rtf/lists.rtf";
  const QString out = QDir(dir.path()).filePath("lists.txt");
  const ktv_test::DocToolResult convert = DocTool({"convert", rtf, out});
  ASSERT_EQ(convert.exitCode, 0) << convert.err.toStdString();
  const QList<QByteArray> ours = Lines(ReadAll(out)), theirs = Lines(ReadAll(QString(KTV_TEST_DATA) + "/rtf/lists.txt"));
  // The numbered lines as LibreOffice prints them ("1. one" ...).
  for (const QByteArray& number : {QByteArray("1."), QByteArray("2."), QByteArray("3.")}) {
    // Leading blanks are trimmed because only the number matters here, not how far each converter
    // indents it. The expected file is checked as well, so a number absent there is not blamed on
    // our output.
    auto has = [&](const QList<QByteArray>& lines) {
      return std::any_of(lines.begin(), lines.end(), [&](const QByteArray& l) { return l.trimmed().startsWith(number); });
    };
    EXPECT_TRUE(has(theirs)) << number.toStdString();
    EXPECT_TRUE(has(ours)) << number.toStdString() << "\n" << ReadAll(out).toStdString();
  }
  // The 2 x 1 inch picture: 360 x 180 twips of its own, scaled by 800 percent.
  const ktv_test::DocToolResult dump = DocTool({"dump", rtf});
  ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
  EXPECT_TRUE(dump.out.contains("picture 0 image=0 scale=800x800 size=360x180\n")) << dump.out.toStdString();
}
