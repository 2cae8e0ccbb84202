// The real program, offscreen, with scripted answers: an archive opened from
// the command line (read back from the state file) and "-extract".
#include "archive/ArchiveTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace archive_test;

namespace {

// Starts the built program as a separate process on a small nested zip and judges it from outside,
// by its exit code, its stderr, the state file and the files it extracts. The temporary folder
// also holds the program's settings, so runs within one test share them but separate tests do not.
class ArchiveProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
    ASSERT_TRUE(dir_.isValid());
    const QString src = dir_.filePath("src");
    WriteFile(src + "/read.me", "root");
    WriteFile(src + "/docs/a.txt", "a");
    WriteFile(src + "/docs/old/b.TXT", "b");
    WriteFile(src + "/img/c.png", "c");
    zip_ = dir_.filePath("nested.zip");
    ASSERT_EQ(RunTool("7z", {"a", "-bd", "-tzip", zip_, "."}, src), 0);
  }

  // Runs the program; its stderr in `errors`.
  int Run(const QStringList& args, const QString& answers, QString* errors = nullptr) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Settings go to the temporary folder, which keeps the user's own from affecting the test or
    // being changed by it. The rest of the environment is inherited.
    env.insert("KTV_REGISTRY_DIR", dir_.filePath("registry"));
    env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    env.insert("KTV_TEST_ANSWERS", answers);
    env.insert("KTV_STATE_FILE", dir_.filePath("state.json"));
    env.insert("KTV_QUIT_WHEN_IDLE", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(QString(KTV_BIN_DIR) + "/KestrovaTarnview", args);
    // Also false when the program could not be started. The caller then gets -1, and errors keeps
    // its old content.
    if (!process.waitForFinished(120000)) return -1;
    if (errors) *errors = QString::fromUtf8(process.readAllStandardError());
    return process.exitCode();
  }

  QJsonObject State() {
    // A missing or unreadable file yields an empty object, so the checks fail on their values
    // instead of crashing.
    return QJsonDocument::fromJson(ReadFile(dir_.filePath("state.json"))).object();
  }

  QTemporaryDir dir_;
  QString zip_;
};

QStringList Strings(const QJsonValue& value) {
  QStringList out;
  for (const QJsonValue& v : value.toArray()) out << v.toString();
  return out;
}

TEST_F(ArchiveProgramTest, OpenedArchiveShowsItsTreeMembersAndStatus) {
  ASSERT_EQ(Run({zip_}, ""), 0);
  const QJsonObject state = State();
  EXPECT_EQ(state["currentViewer"].toInt(), 9);
  EXPECT_EQ(state["activeTab"].toString(), "dxRibbonTabHomeArchive");
  const QJsonObject archive = state["viewers"].toObject()["archive"].toObject();
  // Leading spaces give the depth: "docs" is one level below the archive and "old" two.
  EXPECT_EQ(Strings(archive["tree"]), (QStringList{"<nested.zip>", " <root>", " docs", "  old", " img"}));
  EXPECT_TRUE(archive["treeShown"].toBool());
  EXPECT_EQ(Strings(archive["rows"]), (QStringList{"a.txt", "b.TXT", "c.png", "read.me"}));
  EXPECT_EQ(archive["status"].toString(), "4 files");
  EXPECT_EQ(archive["filter"].toString(), "*.*");
}

TEST_F(ArchiveProgramTest, ExtractCommandAsksForTheFolderWhenTold) {
  const QString out = dir_.filePath("out");
  QString errors;
  // The "?" in place of a target folder brings up the dialog, which the scripted answer fills in.
  EXPECT_EQ(Run({"-extract", zip_, "?"}, "folder:" + out, &errors), 0);
  EXPECT_TRUE(errors.contains("KTV-DIALOG FormExtract"));
  EXPECT_TRUE(errors.contains("KTV-SHELL " + out + "/"));
  EXPECT_EQ(ReadFile(out + "/docs/old/b.TXT"), "b");
  EXPECT_EQ(ReadFile(out + "/read.me"), "root");

  // Escape in the dialog: nothing is written.
  QFile::remove(dir_.filePath("state.json"));
  // Taken after the first run, so that "out" is in both lists. As the state file was just removed,
  // a cancelled run may not write one either.
  const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  EXPECT_EQ(Run({"-extract", zip_, "?"}, "cancel", &errors), 0);
  EXPECT_TRUE(errors.contains("KTV-DIALOG FormExtract"));
  // Run() replaces the text in errors, so this cannot see the line from the first run.
  EXPECT_FALSE(errors.contains("KTV-SHELL"));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

}  // namespace
