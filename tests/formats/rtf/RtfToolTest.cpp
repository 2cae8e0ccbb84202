// ktvtool doc over RTF: converted to text as LibreOffice converts it, dumped,
// and a refused file shown as plain text.
#include "support/ExternalTools.h"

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
  tool.waitForFinished(120000);
  return {tool.exitCode(), tool.readAllStandardOutput(), tool.readAllStandardError()};
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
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
  const Result convert = Ktvtool({"convert", rtf, out});
  ASSERT_EQ(convert.exitCode, 0) << convert.err.toStdString();
  EXPECT_EQ(Lines(ReadAll(out)), Lines(ReadAll(QString(KTV_TEST_DATA) + "/rtf/sample.txt")));

  const Result dump = Ktvtool({"dump", rtf});
  ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
  EXPECT_TRUE(dump.out.contains("section 0 header odd\n  paragraph 0")) << dump.out.toStdString();
  EXPECT_TRUE(dump.out.contains("Text \"Bold\"")) << dump.out.toStdString();
}

TEST(RtfTool, ARefusedFileIsShownAsPlainText) {
  QTemporaryDir dir;
  const QString refused = QDir(dir.path()).filePath("refused.rtf");
  Write(refused, R"(x{\rtf1 a})");
  const Result plain = Ktvtool({"dump", refused});
  ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
  EXPECT_TRUE(plain.out.contains(R"(Text "x{\\rtf1 a}")")) << plain.out.toStdString();
}
