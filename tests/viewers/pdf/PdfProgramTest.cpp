// The program on PDF files, watched through the state file and the scripted
// boxes: the page state, the page box, passwords, a damaged file, a link
// and printing.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include "PdfFixture.h"
#include "support/ProgramRun.h"

namespace {

// What one run leaves behind. Without a readable state file the state is empty and its numbers
// read as 0, which none of the expected viewers equals.
struct Outcome {
  QString errors;
  QJsonObject state;
};

// Each test has its own folder for the fixture, the state file and the program's temporary files;
// several runs in one test share it, so Run() clears what it will read.
class PdfProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    file_ = dir_.filePath("three.pdf");
    ASSERT_TRUE(pdf_test::MakePdf(file_.toStdString(), 3, true));
  }

  // Runs the program on a file until it is idle after its commands.
  Outcome Run(const QString& file, const QString& answers, const QString& commands = {}) {
    QDir().mkpath(dir_.filePath("tmp"));
    // A state left by an earlier run would otherwise pass for this one's if the program ended
    // without writing any.
    QFile::remove(dir_.filePath("state.json"));
    const QProcessEnvironment env = ktv_test::ProgramEnvironment(dir_, answers, commands, dir_.filePath("tmp"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/KestrovaTarnview")), {file});
    Outcome run;
    // Waiting also drains the program's output, so a full pipe cannot stall it. After a minute it
    // is killed and the empty outcome returned, with the failure added by hand because FAIL()
    // cannot be used where a value is returned.
    if (!process.waitForFinished(60000)) {
      process.kill();
      ADD_FAILURE() << "the program did not end";
      return run;
    }
    run.errors = QString::fromUtf8(process.readAllStandardError());
    QFile state(dir_.filePath("state.json"));
    if (state.open(QIODevice::ReadOnly)) run.state = QJsonDocument::fromJson(state.readAll()).object();
    return run;
  }

  QTemporaryDir dir_;
  QString file_;
};

// With three pages, 0 and 4 lie outside the document and leave the page as it was. The last case
// moves to page 3 first, which tells keeping the page from falling back to page 1.
TEST_F(PdfProgramTest, OpensOnPageOneAndThePageBoxMovesWithinTheDocument) {
  const struct {
    const char* commands;
    int page;
  } cases[] = {
      {"", 1},
      {"TabHomePDF_Page_CurrentPage=3", 3},
      {"TabHomePDF_Page_CurrentPage=0", 1},
      {"TabHomePDF_Page_CurrentPage=4", 1},
      {"TabHomePDF_Page_CurrentPage=3,TabHomePDF_Page_CurrentPage=4,TabHomePDF_Page_CurrentPage=0", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commands);
    const Outcome run = Run(file_, {}, QLatin1String(c.commands));
    EXPECT_EQ(run.state["currentViewer"].toInt(), 1);
    EXPECT_EQ(run.state["pdfPage"].toInt(), c.page);
    EXPECT_EQ(run.state["pdfPageCount"].toInt(), 3);
    // Neither a message box nor a complaint about a command may appear, even for a page number
    // that is turned down.
    EXPECT_FALSE(run.errors.contains("KTV-BOX")) << run.errors.toStdString();
    EXPECT_FALSE(run.errors.contains("KTV-COMMAND")) << run.errors.toStdString();
  }
}

TEST_F(PdfProgramTest, PasswordsAndDamagedFiles) {
  if (!ktv_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const QString locked = dir_.filePath("locked.pdf");
  ASSERT_TRUE(pdf_test::Encrypt(file_.toStdString(), locked.toStdString(), "secret", "boss", 128));
  QByteArray noise("%PDF-1.4\n");
  // Gives the same bytes on each run: the unsigned product wraps at 32 bits and its top byte is
  // kept, so i = 1 gives 158 and i = 2 gives 60.
  for (int i = 0; i < 5000; ++i) noise.append(char((i * 2654435761u) >> 24));
  const QString damaged = dir_.filePath("damaged.pdf");
  QFile out(damaged);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(noise);
  out.close();
  const QString incorrect =
      "KTV-BOX KestrovaTarnview Warning | The password is incorrect. Please make sure that Caps Lock is not on by "
      "mistake, and try again.";
  const QString broken = "KTV-BOX KestrovaTarnview Warning | Error opening PDF file. Perhaps it is damaged?";
  // A null box means that no box may appear. Viewer 1 is the PDF view; 3 is what the state holds
  // when the document did not open.
  const struct {
    QString file;
    const char* answers;
    int viewer;
    const QString* box;
  } cases[] = {
      {locked, "password:secret", 1, nullptr},
      {locked, "password:wrong", 3, &incorrect},
      {damaged, "", 3, &broken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    const Outcome run = Run(c.file, QLatin1String(c.answers));
    EXPECT_EQ(run.state["currentViewer"].toInt(), c.viewer);
    // Counts the boxes as well as looking for the text, so the same warning shown twice fails too.
    EXPECT_EQ(run.errors.count("KTV-BOX"), c.box ? 1 : 0) << run.errors.toStdString();
    if (c.box) {
      EXPECT_TRUE(run.errors.contains(*c.box)) << run.errors.toStdString();
    }
    EXPECT_EQ(run.state["pdfPageCount"].toInt(), c.viewer == 1 ? 3 : 1);
  }
}

TEST_F(PdfProgramTest, SearchRotationAndPrint) {
  if (!ktv_test::HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
  Outcome run = Run(file_, {}, "TabHomePDF_Search_EditText=charlie");
  EXPECT_EQ(run.state["viewers"].toObject()["pdf"].toObject()["matchPage"].toInt(), 2);
  run = Run(file_, {}, "TabHomePDF_Rotate_ButtonRotateLeft");
  // One turn to the left from 0 is kept within 0 to 3 quarter turns, hence 3 and not -1.
  EXPECT_EQ(run.state["viewers"].toObject()["pdf"].toObject()["rotation"].toInt(), 3);
  const QString printed = dir_.filePath("printed.pdf");
  // The scripted answer names the file the print goes to, so its pages can be counted afterwards.
  run = Run(file_, "file:" + printed, "TabFileGeneral_ButtonPrint");
  const std::string info = ktv_test::CommandOutput("pdfinfo '" + printed.toStdString() + "'");
  // The line break after the 3 keeps a count such as 30 from matching.
  EXPECT_NE(info.find("Pages:           3\n"), std::string::npos) << info << run.errors.toStdString();
}

// The benchmarks' measure: the first page image on screen is logged once,
// with the wall clock, and the program then ends by itself.
TEST_F(PdfProgramTest, FirstPaintedPageIsLoggedAndEndsTheRunOnRequest) {
  QProcessEnvironment env = ktv_test::ProgramEnvironment(dir_);
  // Otherwise the program could end on becoming idle, before the page it should log was painted.
  env.remove("KTV_QUIT_WHEN_IDLE");
  env.insert("KTV_QUIT_WHEN_PAINTED", "1");
  env.insert("KTV_PAINT_LOG", dir_.filePath("paint.log"));
  const qint64 startUs = QDateTime::currentMSecsSinceEpoch() * 1000;
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/KestrovaTarnview"), {file_});
  if (!process.waitForFinished(60000)) {
    process.kill();
    FAIL() << "the program did not end after its first page";
  }
  // The clock is cut to whole milliseconds, so one is added: a paint at 5,700 us with the clock
  // read as 5 ms is still within 6,000. The start needs nothing, as cutting only makes it earlier.
  const qint64 endUs = QDateTime::currentMSecsSinceEpoch() * 1000 + 1000;
  QFile log(dir_.filePath("paint.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << process.readAllStandardError().toStdString();
  // Dropping empty parts removes the one after the final line break, so exactly one line means one
  // logged paint.
  const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('|')).toStdString();
  // The fields are the word page, the page index from 0, the size as width x height in pixels, and
  // the time in microseconds since the epoch.
  const QStringList fields = lines.first().split(QLatin1Char(' '));
  ASSERT_EQ(fields.size(), 4) << lines.first().toStdString();
  EXPECT_EQ(fields[0], "page");
  EXPECT_EQ(fields[1], "0");
  const QStringList size = fields[2].split(QLatin1Char('x'));
  ASSERT_EQ(size.size(), 2);
  // An A4 page fitted to the view's width.
  const int width = size[0].toInt(), height = size[1].toInt();
  // Also catches a size that could not be read, since toInt() then gives 0. The tolerance below
  // leaves room for whole pixels: 660 x 934 gives 1.4152 against 1.4151.
  EXPECT_GT(width, 200);
  EXPECT_NEAR(double(height) / width, 842.0 / 595.0, 0.01) << fields[2].toStdString();
  const qint64 paintedUs = fields[3].toLongLong();
  EXPECT_GE(paintedUs, startUs);
  EXPECT_LE(paintedUs, endUs);
}

// Given a file that starts as a PDF does, the program starts the page program
// ahead; when another viewer shows the file, that program ends with it.
TEST_F(PdfProgramTest, PageProgramStartedAheadEndsWithTheProgramWhenNotUsed) {
  const QString text = dir_.filePath("note.txt");
  QFile note(text);
  ASSERT_TRUE(note.open(QIODevice::WriteOnly));
  // The content starts like a PDF while the name says text, so the start ahead is set off but the
  // file ends up in viewer 3.
  note.write("%PDF- is how this note starts\n");
  note.close();
  const Outcome run = Run(text, {});
  EXPECT_EQ(run.state["currentViewer"].toInt(), 3) << run.errors.toStdString();
  // QProcess prints a warning under its own name when it is destroyed with its child still
  // running.
  EXPECT_FALSE(run.errors.contains("QProcess")) << run.errors.toStdString();
  // A page program left behind still has this test's folder in its environment.
  const QByteArray mark = "TMPDIR=" + QFile::encodeName(dir_.filePath("tmp"));
  QElapsedTimer clock;
  clock.start();
  QStringList left;
  // The page program may take a moment to go, so the scan repeats every 50 ms for up to 5 seconds.
  // The list is emptied each time and ends up holding only what the last scan found.
  do {
    left.clear();
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
      // Entries that are no process, or whose environment may not be read, fail to open and are
      // passed over. The variables are separated by zero bytes, and whole entries are compared, so
      // a longer path with the same start does not count.
      if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mark)) left << pid;
    }
    if (!left.isEmpty()) QThread::msleep(50);
  } while (!left.isEmpty() && clock.elapsed() < 5000);
  EXPECT_TRUE(left.isEmpty()) << "still running: " << left.join(QLatin1Char(' ')).toStdString();
}

}  // namespace
