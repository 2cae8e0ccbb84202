// The program opens an animated GIF reading the file once: the engine's
// load and the animation share one opening, counted with strace.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "GifFixture.h"

namespace {

TEST(GifReadOnce, AnAnimatedGifIsOpenedOnce) {
  const QString strace = QStandardPaths::findExecutable("strace");
  if (strace.isEmpty()) GTEST_SKIP() << "strace is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString gif = dir.filePath("three.gif");
  ASSERT_TRUE(WriteFileBytes(gif.toStdString(), MakeGif(6, 6, {SolidFrame(0, 0, 6, 6, 0), SolidFrame(0, 0, 6, 6, 1),
                                                               SolidFrame(0, 0, 6, 6, 2)})));
  // TMPDIR points here below, so the directory has to exist before the program starts.
  QDir().mkpath(dir.filePath("tmp"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KTV_REGISTRY_DIR", dir.filePath("registry"));
  env.insert("KTV_TEST_ANSWERS", QString());
  env.insert("KTV_STATE_FILE", dir.filePath("state.json"));
  env.insert("KTV_QUIT_WHEN_IDLE", "1");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TMPDIR", dir.filePath("tmp"));
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  env.insert("XDG_DATA_HOME", dir.filePath("data"));
  const QString trace = dir.filePath("openat.txt");
  QProcess process;
  process.setProcessEnvironment(env);
  // With -f strace follows threads and child processes, so an opening made on a worker thread
  // counts too. With -o the trace stays apart from the error output read below.
  process.start(strace, {"-f", "-qq", "-e", "trace=openat", "-o", trace, (QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/KestrovaTarnview")),
                         gif});
  ASSERT_TRUE(process.waitForFinished(120000));
  const QString errors = QString::fromUtf8(process.readAllStandardError());
  QFile traced(trace);
  // Some containers forbid ptrace. Then strace itself fails and nothing was learnt about the
  // program, so the test is skipped.
  if (process.exitCode() != 0 && errors.contains("ptrace"))
    GTEST_SKIP() << "strace cannot trace here: " << errors.toStdString();
  ASSERT_TRUE(traced.open(QIODevice::ReadOnly)) << errors.toStdString();
  const QStringList lines = QString::fromUtf8(traced.readAll()).split('\n');
  // An empty trace would give a count of 0 below and look like a failure, though nothing was
  // measured.
  if (lines.filter("openat(").isEmpty()) GTEST_SKIP() << "strace saw no openat calls";

  QFile stateFile(dir.filePath("state.json"));
  ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly)) << errors.toStdString();
  const QJsonObject state = QJsonDocument::fromJson(stateFile.readAll()).object();
  // Ties the count to a run in which the expected viewer took the file, not one that merely looked
  // at it.
  EXPECT_EQ(state["currentViewer"].toInt(), 8);
  // The quotes match the whole path as strace prints it, so a longer path that contains this one
  // does not count. The failure message lists those lines as well.
  EXPECT_EQ(lines.filter("\"" + gif + "\"").size(), 1) << lines.filter(gif).join('\n').toStdString();
}

}  // namespace
