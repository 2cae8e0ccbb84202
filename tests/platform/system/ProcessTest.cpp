/*
 * Exercises starting a program and waiting for it, and opening folders or web addresses, with real
 * shells, scripts and temporary folders. The waiting tests measure time, processor use and timer
 * ticks to show that events are still handled while the caller is held, and read back what the
 * child wrote. The opening tests install a handler that records its target, so accepted and
 * refused targets can be compared exactly. Timers and exec() need an application object to exist
 * before the tests run.
 */
#include "platform/system/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/resource.h>

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the global namespace
// beside QString; in the unnamed namespace below it would not be found.
void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }

using namespace ktv::platform;
using testing::ElementsAre;

namespace {

// Adds user and system time of this process. RUSAGE_SELF leaves out child processes, so the
// shell's own work does not blur the reading.
double CpuSeconds() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

TEST(ShellExecuteAndWaitTest, WaitsForTheProgramWhileTimersRunWithoutSpinning) {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(50);
  QElapsedTimer clock;
  clock.start();
  const double cpuBefore = CpuSeconds();

  // Exit code 7 does not make the result false, because the return value tells only whether the
  // program started.
  EXPECT_TRUE(ShellExecuteAndWait("sh", {"-c", "sleep 2; exit 7"}, {}));

  const double cpu = CpuSeconds() - cpuBefore;
  EXPECT_GE(clock.elapsed(), 1900);
  EXPECT_GE(ticks, 10);   // about 40 at 50 ms
  EXPECT_LT(cpu, 0.5);    // a spinning wait would burn about 2 s
}

TEST(ShellExecuteAndWaitTest, PassesArgumentsAsTheyAreAndRunsInTheFolder) {
  QTemporaryDir dir;
  const QStringList args{"with space", "$(touch injected)", "a;b", "'q'\"", "", "ü"};
  // With -c, the word after the script becomes $0. The final "sh" fills that place, so "$@" begins
  // with the first entry of args.
  QStringList argv{"-c", "pwd > out; printf '%s\\n' \"$@\" >> out", "sh"};
  argv += args;
  ASSERT_TRUE(ShellExecuteAndWait("/bin/sh", argv, dir.path()));
  const QList<QByteArray> lines = ReadFile(dir.filePath("out")).split('\n');
  // One line from pwd, six from the arguments and the empty piece after the last newline make 8.
  ASSERT_EQ(lines.size(), 8);
  EXPECT_EQ(QDir(QString::fromUtf8(lines[0])).canonicalPath(), QDir(dir.path()).canonicalPath());
  for (int i = 0; i < args.size(); ++i) EXPECT_EQ(QString::fromUtf8(lines[i + 1]), args[i]);
  // The shell ran in dir, so an expanded $(touch injected) would have left its file here.
  EXPECT_FALSE(QFile::exists(dir.filePath("injected")));
}

TEST(ShellExecuteAndWaitTest, RelativeProgramIsTakenFromTheCurrentFolderNotTheStartFolder) {
  QTemporaryDir here;
  QTemporaryDir there;
  QFile script(here.filePath("tool"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/bin/sh\necho ran > out\n");
  // Closing writes out the buffered script, and Linux refuses to execute a file that is still open
  // for writing.
  script.close();
  script.setPermissions(script.permissions() | QFile::ExeOwner);
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(here.path()));
  const bool started = ShellExecuteAndWait("./tool", {}, there.path());
  // Goes back before the temporary folder is deleted, so that later tests do not run in a folder
  // that no longer exists.
  QDir::setCurrent(previous);
  EXPECT_TRUE(started);
  EXPECT_EQ(ReadFile(there.filePath("out")), "ran\n");
}

TEST(ShellExecuteAndWaitTest, FalseWhenTheProgramCannotBeStarted) {
  QTemporaryDir dir;
  QFile notExecutable(dir.filePath("data.txt"));
  ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
  notExecutable.write("hello");
  notExecutable.close();
  // The last row pairs a program that exists with a start folder that does not; this too counts as
  // not started.
  const struct {
    QString file;
    QString dir;
  } cases[] = {
      {dir.filePath("missing-program"), {}},
      {"ktv-no-such-program-in-path", {}},
      {dir.filePath("data.txt"), {}},
      {"", {}},
      {"/bin/true", dir.filePath("missing-folder")},
  };
  for (const auto& c : cases) EXPECT_FALSE(ShellExecuteAndWait(c.file, {}, c.dir)) << c.file.toStdString();
  EXPECT_TRUE(ShellExecuteAndWait("/bin/false", {}, {}));  // exit code ignored
}

TEST(ShellExecuteAndWaitTest, StopsWaitingWhenTheApplicationQuits) {
  bool started = false;
  qint64 waited = 0;
  // The wait runs nested: exec() below starts the loop, this callback blocks inside it, and the
  // 300 ms timer fires during the wait. A time near 5000 would mean that quit() had not ended it.
  QTimer::singleShot(0, [&] {
    QElapsedTimer clock;
    clock.start();
    // Left running: its output must not hold the test runner's pipe.
    started = ShellExecuteAndWait("sh", {"-c", "exec sleep 5 >/dev/null 2>&1"}, {});
    waited = clock.elapsed();
  });
  QTimer::singleShot(300, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  EXPECT_TRUE(started);
  EXPECT_LT(waited, 4000);
}

class ShellOpenTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KTV_TEST_ANSWERS");
    SetShellOpenHandler([this](const QString& target) { opened_.append(target); });
  }
  // The handler captures this, so it has to be replaced before the fixture is destroyed.
  void TearDown() override { SetShellOpenHandler({}); }

  QStringList opened_;
};

TEST_F(ShellOpenTest, OpensOnlyFoldersAndWebAddresses) {
  QTemporaryDir dir;
  QFile file(dir.filePath("program.sh"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("#!/bin/sh\n");
  file.close();
  file.setPermissions(file.permissions() | QFile::ExeOwner);
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub folder"));
  const QString folder = dir.filePath("sub folder");

  const struct {
    QString target;
    bool accepted;
  } cases[] = {
      {folder, true},
      {folder + "/", true},
      {"file://" + folder, true},
      {"https://example.org/a?b=c", true},
      {"HTTP://example.org", true},
      {"mailto:someone@example.org", true},
      {dir.filePath("program.sh"), false},
      {"file://" + dir.filePath("program.sh"), false},
      {dir.filePath("missing"), false},
      {"/bin/sh", false},
      {"sh", false},
      {"ftp://example.org/", false},
      {"javascript:alert(1)", false},
      {"http://", false},
      {"mailto:", false},
      {"", false},
  };
  for (const auto& c : cases) {
    opened_.clear();
    EXPECT_EQ(ShellOpen(c.target), c.accepted) << c.target.toStdString();
    // Comparing the whole list shows that a refused target never reaches the handler and an
    // accepted one arrives once and unchanged, with no slash added and "HTTP" not lower-cased.
    EXPECT_EQ(opened_, c.accepted ? QStringList{c.target} : QStringList{}) << c.target.toStdString();
  }
}

TEST_F(ShellOpenTest, ScriptedModePrintsInsteadOfOpening) {
  setenv("KTV_TEST_ANSWERS", "", 1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ShellOpen("/tmp/"));
  EXPECT_TRUE(ShellOpen("https://example.org"));
  // A refused target prints nothing, so three calls leave just two lines.
  EXPECT_FALSE(ShellOpen("/bin/sh"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "KTV-SHELL /tmp/\nKTV-SHELL https://example.org\n");
  EXPECT_TRUE(opened_.isEmpty());
  unsetenv("KTV_TEST_ANSWERS");
}

}  // namespace
