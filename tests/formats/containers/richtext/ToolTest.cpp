// ktvtool doc dump and convert over the plain-text format.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct Result {
  int exitCode;
  QByteArray out, err;
};

Result Ktvtool(const QStringList& args) {
  QProcess tool;
  tool.start(QString(KTV_BIN_DIR) + "/ktvtool", QStringList{"doc"} + args);
  tool.waitForFinished();
  return {tool.exitCode(), tool.readAllStandardOutput(), tool.readAllStandardError()};
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

}  // namespace

TEST(RichTextTool, DumpAndConvertPlainText) {
  QTemporaryDir dir;
  const QString in = QDir(dir.path()).filePath("in.txt");
  Write(in, "\xEF\xBB\xBF" "first\r\nsecond");
  const Result dump = Ktvtool({"dump", in});
  ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
  EXPECT_TRUE(dump.out.contains("main\n  paragraph 0 style=0 props=0\n    Text \"first\"\n    Paragraph\n"))
      << dump.out.toStdString();
  EXPECT_TRUE(dump.out.contains("section 0 paragraphs=0..1"));

  const QString out = QDir(dir.path()).filePath("out.txt");
  const Result convert = Ktvtool({"convert", in, out});
  ASSERT_EQ(convert.exitCode, 0) << convert.err.toStdString();
  QFile written(out);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), QByteArray("first\r\nsecond"));  // the ANSI code page, no mark

  const Result missing = Ktvtool({"dump", QDir(dir.path()).filePath("missing.txt")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.err.startsWith("ktvtool: ")) << missing.err.toStdString();
  EXPECT_EQ(Ktvtool({"dump"}).exitCode, 2);
}

// Text the ANSI code page cannot hold is saved as UTF-8 with its mark, not as
// question marks, and reads back the same.
TEST(RichTextTool, ConvertKeepsCharactersOutsideTheAnsiCodePage) {
  QTemporaryDir dir;
  const QString in = QDir(dir.path()).filePath("d.txt");
  Write(in, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC\n");
  const QString out = QDir(dir.path()).filePath("o.txt");
  const Result convert = Ktvtool({"convert", in, out});
  ASSERT_EQ(convert.exitCode, 0) << convert.err.toStdString();
  QFile written(out);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), QByteArray("\xEF\xBB\xBF\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC"));
  const Result dump = Ktvtool({"dump", out});
  EXPECT_TRUE(dump.out.contains("Text \"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC\""))
      << dump.out.toStdString();
}
