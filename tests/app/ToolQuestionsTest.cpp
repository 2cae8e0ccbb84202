// ktvtool without a window system: every command whose input would ask a
// question (a password, a loss of protection, a file to replace) takes the
// answer from its options, and without them fails or goes on with a
// message; none aborts, hangs or asks.
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <vector>

namespace {

// The defaults read as a failed run.
struct Outcome {
  bool finished = false;
  QProcess::ExitStatus status = QProcess::CrashExit;
  int code = -1;
  QString errors;
};

// Check runs a table of ktvtool calls in one scratch folder. Files left by one table may be the
// input of the next, as with d.docx, so the order of the calls matters.
class ToolQuestionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString Path(const QString& name) const { return dir_.filePath(name); }

  // ktvtool with no display, no platform choice, no scripted answers and no
  // input to read an answer from.
  Outcome Tool(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KTV_TEST_ANSWERS", "XDG_RUNTIME_DIR"})
      env.remove(QLatin1String(name));
    // The runs of one test share this store and these folders, and the user's own settings stay
    // out of it.
    env.insert("KTV_REGISTRY_DIR", Path("registry"));
    env.insert("XDG_CONFIG_HOME", Path("config"));
    env.insert("XDG_DATA_HOME", Path("data"));
    QProcess tool;
    tool.setProcessEnvironment(env);
    // Gives end of file at once, so an attempt to read an answer cannot wait on the test runner's
    // input.
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/ktvtool")), args);
    Outcome run;
    run.finished = tool.waitForFinished(50000);
    // finished stays false for Check to report as a hang. The kill and the second wait end the
    // process, so that the status and code read below belong to a process that is over.
    if (!run.finished) {
      tool.kill();
      tool.waitForFinished(5000);
    }
    run.status = tool.exitStatus();
    run.code = tool.exitCode();
    run.errors = QString::fromUtf8(tool.readAllStandardError());
    return run;
  }

  void Write(const QString& name, const QByteArray& bytes) {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is flushed and closed when it goes out of scope, before any tool run can read it.
    file.write(bytes);
  }

  QByteArray Read(const QString& name) const {
    QFile file(Path(name));
    // A file that cannot be opened reads as empty, which the callers' comparisons with known
    // content report.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  struct Case {
    // Shown in the trace of a failure. This and the other strings must not be null: Check
    // dereferences output and noOutput, and an empty string is the way to leave a check out.
    const char* what;
    QStringList args;      // "@" stands for the scratch folder
    int code;
    const char* says;      // on stderr (empty: anything)
    const char* output;    // a file that must exist afterwards (empty: none checked)
    const char* noOutput;  // a file that must not exist afterwards
  };

  void Check(const std::vector<Case>& cases) {
    // A hang ends the whole table, because the later cases would each wait out the time limit too.
    // Other mismatches are reported and the next case still runs.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      QStringList args;
      // With the folder /tmp/x, "@/a.rtf" becomes "/tmp/x/a.rtf"; an argument without a leading
      // "@" is passed as it is.
      for (const QString& arg : c.args) args << (arg.startsWith('@') ? dir_.path() + arg.mid(1) : arg);
      const Outcome run = Tool(args);
      ASSERT_TRUE(run.finished) << "hangs: " << run.errors.toStdString();
      EXPECT_EQ(run.status, QProcess::NormalExit) << run.errors.toStdString();
      EXPECT_EQ(run.code, c.code) << run.errors.toStdString();
      // An empty text is contained in any other, so a case without a message passes here.
      EXPECT_TRUE(run.errors.contains(QLatin1String(c.says))) << run.errors.toStdString();
      // Nobody was asked: no question went to the scripted answers.
      EXPECT_FALSE(run.errors.contains("KTV-BOX") || run.errors.contains("KTV-DIALOG")) << run.errors.toStdString();
      if (*c.output) {
        // The size of a missing file is 0, so this checks both that the file exists and that it
        // has content.
        EXPECT_GT(QFileInfo(Path(c.output)).size(), 0) << c.output;
      }
      if (*c.noOutput) {
        // Used for the failing cases: a refused command must not leave a partial result behind.
        EXPECT_FALSE(QFileInfo::exists(Path(c.noOutput))) << c.noOutput;
      }
    }
  }

  // A password-protected DOCX of our own writer.
  void MakeLockedDocx() {
    Write("plain.txt", "secret text\n");
    // The tool makes its own input here. A failed assertion returns from this helper only, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    const Outcome made = Tool({"doc", "convert", Path("plain.txt"), Path("locked.docx"), "--password", "pw"});
    ASSERT_EQ(made.code, 0) << made.errors.toStdString();
  }

  QTemporaryDir dir_;
};

const QString kData = QString::fromUtf8(KTV_TEST_DATA);


TEST_F(ToolQuestionsTest, DocumentPasswordsAndTheLossOfProtectionComeFromOptions) {
  ASSERT_NO_FATAL_FAILURE(MakeLockedDocx());
  // A missing or wrong password ends with 1 and no output file. The right one gives 0, and only
  // the RTF, which cannot carry the protection over, comes with a message. d.docx is read again by
  // the second table.
  Check({
      {"convert, no password", {"doc", "convert", "@/locked.docx", "@/a.rtf"}, 1, "--password P", "", "a.rtf"},
      {"convert, wrong password", {"doc", "convert", "@/locked.docx", "@/b.rtf", "--password", "nope"}, 1, "", "",
       "b.rtf"},
      {"dump, no password", {"doc", "dump", "@/locked.docx"}, 1, "--password P", "", ""},
      {"convert to RTF loses the protection, and says so",
       {"doc", "convert", "@/locked.docx", "@/c.rtf", "--password", "pw"}, 0,
       "c.rtf is saved without the password protection", "c.rtf", ""},
      {"convert to DOCX keeps the password", {"doc", "convert", "@/locked.docx", "@/d.docx", "--password", "pw"}, 0,
       "", "d.docx", ""},
      {"render, no password", {"doc", "render", "@/locked.docx", "@/p.png"}, 1, "--password P", "", "p.png"},
      {"render, password", {"doc", "render", "@/locked.docx", "@/q.png", "--password", "pw"}, 0, "", "q.png", ""},
  });
  // The copy is locked with the same password.
  Check({{"the copy wants it too", {"doc", "dump", "@/d.docx"}, 1, "--password P", "", ""},
         {"and opens with it", {"doc", "dump", "@/d.docx", "--password", "pw"}, 0, "", "", ""}});
}

TEST_F(ToolQuestionsTest, WorkbookPasswordsComeFromOptions) {
  const QString agile = kData + "/xlsx/encrypted-agile.xlsx";
  // For workbooks, a missing password and a wrong one give the same message, unlike the documents,
  // where a missing one names the option to use.
  Check({
      {"dump, no password", {"sheet", "dump", agile}, 1, "The password you supplied is not correct.", "", ""},
      {"convert, wrong password", {"sheet", "convert", agile, "@/e.xlsx", "--password", "nope"}, 1,
       "The password you supplied is not correct.", "", "e.xlsx"},
      {"convert, password", {"sheet", "convert", agile, "@/f.xls", "--password", "pw"}, 0, "", "f.xls", ""},
      {"XLS dump, no password", {"sheet", "dump", kData + "/xls/encrypted.xls"}, 1,
       "The password you supplied is not correct.", "", ""},
  });
}

TEST_F(ToolQuestionsTest, ArchiveAndPackagePasswordsAndReplacementsComeFromOptions) {
  ASSERT_NO_FATAL_FAILURE(MakeLockedDocx());
  Check({{"package decrypt, wrong password", {"container", "decrypt", "@/locked.docx", "@/g.bin", "--password", "nope"},
          1, "", "", "g.bin"},
         {"package decrypt, password", {"container", "decrypt", "@/locked.docx", "@/h.zip", "--password", "pw"}, 0, "",
          "h.zip", ""}});
  // The package checks above need no outside tool, so they have already run when the rest is
  // skipped.
  if (!ktv_test::HaveTool("7z")) GTEST_SKIP() << "7z is not installed (p7zip-full)";
  // Encrypted names and data, and folders that already hold the file.
  Write("inner.txt", "from the archive\n");
  // With -mhe=on the file names are encrypted too, so even a listing needs the password; -bso0 and
  // -bsp0 keep 7z quiet.
  ASSERT_EQ(ktv_test::RunShell("cd '" + dir_.path().toStdString() +
                               "' && 7z a -bso0 -bsp0 -ppw -mhe=on locked.7z inner.txt"),
            0);
  // Both folders start with the same older file, so the two extractions below differ only in
  // --overwrite.
  for (const char* folder : {"keep", "replace"}) {
    ASSERT_TRUE(QDir().mkpath(Path(folder)));
    Write(QString(folder) + "/inner.txt", "already here\n");
  }
  // Of several --password options one that fits is enough: "x" fails and "pw" opens the list.
  // Extracting over an existing file exits with 0 with or without --overwrite, so only the
  // contents read below show which file was kept.
  Check({
      {"list, no password", {"archive", "list", "@/locked.7z"}, 1, "its password is needed (--password P)", "", ""},
      {"list, wrong then right password", {"archive", "list", "@/locked.7z", "--password", "x", "--password", "pw"},
       0, "", "", ""},
      {"extract, no password", {"archive", "extract", "@/locked.7z", "@/out1"}, 1, "", "", "out1/inner.txt"},
      {"extract, password", {"archive", "extract", "@/locked.7z", "@/out2", "--password", "pw"}, 0, "",
       "out2/inner.txt", ""},
      {"extract over a file", {"archive", "extract", "@/locked.7z", "@/keep", "--password", "pw"}, 0, "", "", ""},
      {"extract over a file, --overwrite",
       {"archive", "extract", "@/locked.7z", "@/replace", "--password", "pw", "--overwrite"}, 0, "", "", ""},
  });
  EXPECT_EQ(Read("out2/inner.txt"), "from the archive\n");
  EXPECT_EQ(Read("keep/inner.txt"), "already here\n") << "replaced without --overwrite";
  EXPECT_EQ(Read("replace/inner.txt"), "from the archive\n");
}

}  // namespace
