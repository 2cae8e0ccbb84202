// The program loads a viewer's module beside it only when it first makes that
// viewer: a start with no file loads none, a file loads its viewer's module
// alone, and a module that is missing fails that viewer's attempt like any
// viewer that cannot be made.  What the dynamic loader loads comes from
// LD_DEBUG=files.
#include "ProgramFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

namespace {

struct Outcome {
  bool finished = false;
  int exitCode = -1;
  QSet<QString> modules;  // the ktv_<name>plugin.so loaded, by name
  QJsonObject state;
  QString errors;
};

class ViewerModulesTest : public ProgramFolder {
 protected:
  // The program started as the program tests start it, offscreen, on a
  // registry store and folders of the test's own, until it is idle.
  Outcome Start(const QString& program, const QStringList& args) {
    QDir().mkpath(Path("tmp"));
    QFile::remove(Path("state.json"));
    QProcessEnvironment env = Environment("");
    env.insert("LD_DEBUG", "files");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir_.path());
    process.start(program, args);
    Outcome run;
    run.finished = process.waitForFinished(180000) && process.exitStatus() == QProcess::NormalExit;
    if (!run.finished) process.kill();
    run.exitCode = process.exitCode();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    static const QRegularExpression loaded(QStringLiteral("calling init: \\S*/ktv_(\\w+)plugin\\.so"));
    for (auto match = loaded.globalMatch(run.errors); match.hasNext();) run.modules << match.next().captured(1);
    QFile state(Path("state.json"));
    if (state.open(QIODevice::ReadOnly)) run.state = QJsonDocument::fromJson(state.readAll()).object();
    return run;
  }

  static QString Program() { return QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/KestrovaTarnview"); }

  // A one-page PDF with a correct cross-reference table.
  static QByteArray OnePagePdf() {
    const QByteArray objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < 3; ++i) {
      offsets << pdf.size();
      pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype table = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(table) + "\n%%EOF\n";
    return pdf;
  }
};

TEST_F(ViewerModulesTest, EachViewersModuleIsLoadedWhenAFileOfItsKindOpens) {
  WriteFile("a.txt", "hello\n");
  WriteFile("a.rtf", "{\\rtf1\\ansi hello\\par}");
  WriteFile("a.pdf", OnePagePdf());
  QImage picture(16, 8, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(Path("a.png"), "PNG"));
  const QString book = QString::fromUtf8(KTV_TEST_DATA) + QStringLiteral("/xlsx/book.xlsx");
  const struct Case {
    QString file;
    const char* module;  // none for no file
    int viewer;
  } cases[] = {
      {QString(), nullptr, 0},      {Path("a.txt"), "text", 3}, {Path("a.rtf"), "document", 2},
      {Path("a.pdf"), "pdf", 1},    {Path("a.png"), "image", 8}, {book, "sheet", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const Outcome run = Start(Program(), c.file.isEmpty() ? QStringList() : QStringList{c.file});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.modules, c.module ? QSet<QString>{c.module} : QSet<QString>()) << run.errors.toStdString();
    EXPECT_EQ(run.state["currentViewer"].toInt(), c.viewer);
  }
}

// A copy of the program in a folder without its modules: the text viewer is
// not made, so its attempt fails and the window stays open without it.
TEST_F(ViewerModulesTest, AMissingModuleFailsItsViewersAttempt) {
  ASSERT_TRUE(QFile::copy(Program(), Path("KestrovaTarnview")));
  WriteFile("a.txt", "hello\n");
  const Outcome run = Start(Path("KestrovaTarnview"), {Path("a.txt")});
  ASSERT_TRUE(run.finished) << run.errors.toStdString();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.modules.isEmpty());
  const QJsonArray attempts = run.state["attempts"].toArray();
  EXPECT_TRUE(attempts.contains(3)) << run.errors.toStdString();
  EXPECT_NE(run.state["currentViewer"].toInt(), 3);
  EXPECT_EQ(run.state["event"].toString(), "exit");
}

}  // namespace
