// ktvtool sheet against values LibreOffice computed for the same cells
// (tests/data/spreadsheet/make_formula_fixture.py made the expected file).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>

namespace {

// Puts "sheet" before args and blocks for up to 120 seconds. The returned text is standard output
// alone, so pass exitCode to learn whether the command succeeded.
QByteArray RunSheet(const QStringList& args, int* exitCode = nullptr) {
  QProcess tool;
  tool.start(QString(KTV_BIN_DIR) + "/ktvtool", QStringList{"sheet"} + args);
  tool.waitForFinished(120000);
  if (exitCode) *exitCode = tool.exitCode();
  return tool.readAllStandardOutput();
}

// Cuts each line at its first tab, so a value keeps later tabs. A line with no tab becomes both
// key and value, because left(-1) and mid(0) return the whole string. When a key repeats, the last
// line wins.
std::map<QString, QString> Lines(const QByteArray& text) {
  std::map<QString, QString> out;
  for (const QString& line : QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts)) {
    int tab = line.indexOf('\t');
    out[line.left(tab)] = line.mid(tab + 1);
  }
  return out;
}

}  // namespace

TEST(SheetTool, CalcGivesLibreOfficesValues) {
  const QString data = QString::fromUtf8(KTV_TEST_DATA) + "/spreadsheet/";
  int code = -1;
  auto ours = Lines(RunSheet({"calc", data + "formulas.tsv"}, &code));
  ASSERT_EQ(code, 0);
  QFile expectedFile(data + "formulas.expected.tsv");
  ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly));
  auto expected = Lines(expectedFile.readAll());
  // Without a floor on the count, an empty expected file would let the loop below pass with
  // nothing compared.
  ASSERT_GT(expected.size(), 100u);
  // operator[] yields an empty string for a cell the tool did not print, so an absent cell fails
  // against a nonempty expected value.
  for (const auto& [cell, value] : expected) EXPECT_EQ(ours[cell].toStdString(), value.toStdString()) << cell.toStdString();
}

TEST(SheetTool, DumpAndConvertCsv) {
  QString dir = QString::fromStdString(testing::TempDir()) + "/ktv_sheet_tool";
  QDir().mkpath(dir);
  QFile in(dir + "/t.csv");
  ASSERT_TRUE(in.open(QIODevice::WriteOnly));
  in.write("x,  \"a\"\"b\", y \r\n1,,3\r\n\"multi\nline\",12\r\n");
  in.close();
  int code = -1;
  QByteArray dump = RunSheet({"dump", dir + "/t.csv"}, &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(dump.toStdString(),
            "sheet\t0\t\"Sheet1\"\tactive\n"
            "A1\tstring\t\"x\"\t\"x\"\n"
            "B1\tstring\t\"a\\\"b\"\t\"a\\\"b\"\n"
            "C1\tstring\t\"y \"\t\"y \"\n"
            "A2\tfloat\t1\t\"1\"\n"
            "C2\tfloat\t3\t\"3\"\n"
            "A3\tstring\t\"multi\\nline\"\t\"multi\\nline\"\n"
            "B3\tfloat\t12\t\"12\"\n");
  // The comma operator finishes the run before code is read, so the assertion sees the exit code
  // of this run.
  ASSERT_EQ((RunSheet({"convert", dir + "/t.csv", dir + "/o.csv"}, &code), code), 0);
  QFile out(dir + "/o.csv");
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_EQ(out.readAll().toStdString(), "\"x\",\"a\"\"b\",\"y \"\r\n1,,3\r\n\"multi\nline\",12\r\n");
  RunSheet({"convert", dir + "/missing.csv", dir + "/o2.csv"}, &code);
  EXPECT_EQ(code, 1);
  QDir(dir).removeRecursively();
}
