// The spreadsheet view in the real program: a snapshot file named .xlsx is
// found by its content and shown (state file), and its print command gives
// Letter pages holding the cell texts; XLS files open in the grid or go on
// to the next viewer.
#include "support/ExternalTools.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

class SheetProgram : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // t.csv converted by ktvtool to the snapshot format, then named t.xlsx.
  QString Snapshot(const QByteArray& content = "Fruit,Count\r\napple,3\r\npear,12.5\r\n") {
    const QString csv = dir_.filePath("t.csv"), bin = dir_.filePath("t.bin"), xlsx = dir_.filePath("t.xlsx");
    QFile file(csv);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QProcess tool;
    tool.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/ktvtool")), {"sheet", "convert", csv, bin});
    EXPECT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::rename(bin, xlsx));
    return xlsx;
  }

  QString Run(const QString& file, const QString& answers = {}, const QString& commands = {}) {
    return ktv_test::RunProgram(ktv_test::ProgramEnvironment(dir_, answers, commands), file);
  }

  QJsonObject State() const { return ktv_test::ProgramState(dir_); }

  QTemporaryDir dir_;
};

}  // namespace

TEST_F(SheetProgram, ASnapshotNamedXlsxOpensInTheSpreadsheetView) {
  const QString errors = Run(Snapshot());
  const QJsonObject state = State();
  EXPECT_EQ(state["currentViewer"].toInt(), 4) << errors.toStdString();
  EXPECT_EQ(state["activeTab"].toString(), "dxRibbonTabHomeSpreadsheet");
  const QJsonObject enabled = state["enabled"].toObject();
  EXPECT_TRUE(enabled["Save"].toBool());
  EXPECT_TRUE(enabled["Print"].toBool());
  EXPECT_TRUE(enabled["Close"].toBool());
  const QJsonObject sheet = state["viewers"].toObject()["spreadsheet"].toObject();
  EXPECT_EQ(sheet["cells"].toObject()["A1"].toString(), "Fruit");
  EXPECT_EQ(sheet["cells"].toObject()["B3"].toString(), "12.5");
}

TEST_F(SheetProgram, PrintFromTheFileTabGivesLetterPagesWithTheCells) {
  if (!ktv_test::HaveTool("pdfinfo") || !ktv_test::HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils are not installed";
  const QString pdf = dir_.filePath("out.pdf");
  const QString errors = Run(Snapshot(), "file:" + pdf, "TabFileSpreadSheet_ButtonPrint");
  EXPECT_FALSE(errors.contains("KTV-COMMAND")) << errors.toStdString();
  EXPECT_NE(ktv_test::CommandOutput("pdfinfo '" + pdf.toStdString() + "'").find("612 x 792 pts (letter)"), std::string::npos);
  const std::string text = ktv_test::CommandOutput("pdftotext '" + pdf.toStdString() + "' -");
  for (const char* cell : {"Fruit", "apple", "pear", "12.5"}) EXPECT_NE(text.find(cell), std::string::npos) << cell << "\n" << text;
}

// Save as XLS leaves out the rows past 65,536 and says so, naming the sheet.
TEST_F(SheetProgram, SaveAsXlsTellsWhatTheFormatCannotHold) {
  QByteArray rows;
  for (int r = 1; r <= 70001; ++r) rows += "r" + QByteArray::number(r) + "\r\n";
  const QString out = dir_.filePath("out.xls");
  const QString errors = Run(Snapshot(rows), "ok,file:" + out, "dxBarLargeButtonSaveAsSpreadSheet");
  EXPECT_TRUE(errors.contains("KTV-BOX") && errors.contains("has cells beyond row 65536 or column 256")) << errors.toStdString();
  EXPECT_TRUE(errors.contains("\"t\"") || errors.contains("\"Sheet1\"")) << errors.toStdString();
  EXPECT_TRUE(QFile::exists(out));
}

// An XLS workbook opens in the grid, an encrypted one with its password.
TEST_F(SheetProgram, XlsOpensInTheGrid) {
  const QString data = (QString::fromUtf8(KTV_TEST_DATA) + QStringLiteral("/xls/"));
  QString errors = Run(data + "book.xls");
  QJsonObject state = State();
  EXPECT_EQ(state["currentViewer"].toInt(), 4) << errors.toStdString();
  EXPECT_EQ(state["viewers"].toObject()["spreadsheet"].toObject()["cells"].toObject()["A1"].toString(), "Hello");
  errors = Run(data + "encrypted.xls", "password:pw");
  EXPECT_EQ(State()["currentViewer"].toInt(), 4) << errors.toStdString();
}

// A DOC named .xls and a BIFF5 copy fail the XLS reader and the next viewer
// takes them.
TEST_F(SheetProgram, OtherCompoundFilesGoOnToTheNextViewer) {
  const QString data = (QString::fromUtf8(KTV_TEST_DATA) + QStringLiteral("/xls/"));
  QString errors;
  QJsonObject state;
  const QString doc = dir_.filePath("doc.xls"), biff5 = dir_.filePath("biff5.xls");
  ASSERT_TRUE(QFile::copy((QString::fromUtf8(KTV_TEST_DATA) + QStringLiteral("/doc/table.doc")), doc));
  QFile source(data + "book.xls");
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  QByteArray bytes = source.readAll();
  // The BOF version word of the Workbook stream (its first record) patched to BIFF5.
  const int bof = bytes.indexOf(QByteArray("\x09\x08\x10\x00\x00\x06\x05\x00", 8));
  ASSERT_GE(bof, 0);
  bytes[bof + 5] = 0x05;
  QFile out(biff5);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(bytes);
  out.close();
  for (const QString& file : {doc, biff5}) {
    SCOPED_TRACE(file.toStdString());
    errors = Run(file);
    state = State();
    QList<int> attempts;
    for (const QJsonValue& v : state["attempts"].toArray()) attempts << v.toInt();
    ASSERT_FALSE(attempts.isEmpty()) << errors.toStdString();
    EXPECT_EQ(attempts.first(), 4);
    EXPECT_NE(state["currentViewer"].toInt(), 4);
  }
}
