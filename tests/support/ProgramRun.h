// Running the real program in tests: an environment that keeps everything
// it writes (registry, state file, temporary files, settings) inside one
// scratch folder, offscreen, with scripted answers and commands, quitting
// once idle; and reading the state file it leaves.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace ktv_test {

// tmpDir: TMPDIR, the scratch folder itself when empty.
inline QProcessEnvironment ProgramEnvironment(const QTemporaryDir& dir, const QString& answers = {}, const QString& commands = {},
                                              const QString& tmpDir = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KTV_REGISTRY_DIR", dir.filePath("registry"));
  env.insert("KTV_TEST_ANSWERS", answers);
  env.insert("KTV_STATE_FILE", dir.filePath("state.json"));
  env.insert("KTV_QUIT_WHEN_IDLE", "1");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TMPDIR", tmpDir.isEmpty() ? dir.path() : tmpDir);
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  env.insert("XDG_DATA_HOME", dir.filePath("data"));
  if (!commands.isEmpty()) env.insert("KTV_TEST_COMMANDS", commands);
  return env;
}

// Runs the main program on a file in the environment; its stderr.
inline QString RunProgram(const QProcessEnvironment& env, const QString& file, int timeoutMs = 120000) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/KestrovaTarnview")), {file});
  EXPECT_TRUE(process.waitForFinished(timeoutMs));
  return QString::fromUtf8(process.readAllStandardError());
}

// The state file the program left in the scratch folder.
inline QJsonObject ProgramState(const QTemporaryDir& dir) {
  QFile file(dir.filePath("state.json"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace ktv_test
