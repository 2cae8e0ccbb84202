// ktvtool doc over RTF: converted to text as LibreOffice converts it, dumped,
// and a refused file shown as plain text.
#include "support/DocTool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using ktv_test::DocTool;

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
  EXPECT_TRUE(dump.out.contains("section 0 header odd\n  paragraph 0")) << dump.out.toStdString();
  EXPECT_TRUE(dump.out.contains("Text \"Bold\"")) << dump.out.toStdString();
}

TEST(RtfTool, ARefusedFileIsShownAsPlainText) {
  QTemporaryDir dir;
  const QString refused = QDir(dir.path()).filePath("refused.rtf");
  ktv_test::WriteDocFile(refused, R"(x{\rtf1 a})");
  const ktv_test::DocToolResult plain = DocTool({"dump", refused});
  ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
  EXPECT_TRUE(plain.out.contains(R"(Text "x{\\rtf1 a}")")) << plain.out.toStdString();
}
