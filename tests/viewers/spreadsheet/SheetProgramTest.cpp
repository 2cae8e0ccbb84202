// The spreadsheet view in the real program: a snapshot file named .xlsx is
// found by its content and shown (state file), and its print command gives
// Letter pages holding the cell texts.
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

class SheetProgram : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // t.csv converted by ktvtool to the snapshot format, then named t.xlsx.
  QString Snapshot() {
    const QString csv = dir_.filePath("t.csv"), bin = dir_.filePath("t.bin"), xlsx = dir_.filePath("t.xlsx");
    QFile file(csv);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Fruit,Count\r\napple,3\r\npear,12.5\r\n");
    file.close();
    QProcess tool;
    tool.start(QStringLiteral(KTV_BIN_DIR "/ktvtool"), {"sheet", "convert", csv, bin});
    EXPECT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::rename(bin, xlsx));
    return xlsx;
  }

  QString Run(const QString& file, const QString& answers = {}, const QString& commands = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KTV_REGISTRY_DIR", dir_.filePath("registry"));
    env.insert("KTV_TEST_ANSWERS", answers);
    env.insert("KTV_STATE_FILE", dir_.filePath("state.json"));
    env.insert("KTV_QUIT_WHEN_IDLE", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", dir_.path());
    env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    env.insert("XDG_DATA_HOME", dir_.filePath("data"));
    if (!commands.isEmpty()) env.insert("KTV_TEST_COMMANDS", commands);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KTV_BIN_DIR "/KestrovaTarnview"), {file});
    EXPECT_TRUE(process.waitForFinished(120000));
    return QString::fromUtf8(process.readAllStandardError());
  }

  QJsonObject State() const {
    QFile file(dir_.filePath("state.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
  }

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
