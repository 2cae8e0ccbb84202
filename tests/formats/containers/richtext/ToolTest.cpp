// ktvtool doc dump and convert over the plain-text format.
#include "support/DocTool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using ktv_test::DocTool;
using ktv_test::WriteDocFile;

}  // namespace

TEST(RichTextTool, DumpAndConvertPlainText) {
  QTemporaryDir dir;
  const QString in = QDir(dir.path()).filePath("in.txt");
  WriteDocFile(in, "\xEF\xBB\xBF" "first\r\nsecond");
  const ktv_test::DocToolResult dump = DocTool({"dump", in});
  ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
  EXPECT_TRUE(dump.out.contains("main\n  paragraph 0 style=0 props=0\n    Text \"first\"\n    Paragraph\n"))
      << dump.out.toStdString();
  EXPECT_TRUE(dump.out.contains("section 0 paragraphs=0..1"));

  const QString out = QDir(dir.path()).filePath("out.txt");
  const ktv_test::DocToolResult convert = DocTool({"convert", in, out});
  ASSERT_EQ(convert.exitCode, 0) << convert.err.toStdString();
  QFile written(out);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), QByteArray("first\r\nsecond"));  // the ANSI code page, no mark

  const ktv_test::DocToolResult missing = DocTool({"dump", QDir(dir.path()).filePath("missing.txt")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.err.startsWith("ktvtool: ")) << missing.err.toStdString();
  EXPECT_EQ(DocTool({"dump"}).exitCode, 2);
}

// Plain text converts as UTF-8, the system default encoding: short UTF-8
// reads as UTF-8 (not as a single-byte guess of the detector) and is written
// back as the same bytes, with no mark and no character lost.
TEST(RichTextTool, ConvertReadsAndWritesUtf8) {
  QTemporaryDir dir;
  const char* texts[] = {"caf\xC3\xA9", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC",
                         "\xE2\x80\xA2 bullet"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const QString in = QDir(dir.path()).filePath("d.txt");
    WriteDocFile(in, QByteArray(text) + "\n");
    const QString out = QDir(dir.path()).filePath("o.txt");
    const ktv_test::DocToolResult convert = DocTool({"convert", in, out});
    ASSERT_EQ(convert.exitCode, 0) << convert.err.toStdString();
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray(text));
    const ktv_test::DocToolResult dump = DocTool({"dump", out});
    EXPECT_TRUE(dump.out.contains(QByteArray("Text \"") + text + "\"")) << dump.out.toStdString();
  }
}
