// The folder of a test that starts the real program: the test's files, and
// the environment that gives the program a registry store, a state file and
// folders of the test's own, offscreen, ending once it is idle.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class ProgramFolder : public ::testing::Test {
 protected:
  QTemporaryDir dir_;

  QString Path(const QString& name) const { return dir_.filePath(name); }

  void WriteFile(const QString& name, const QByteArray& bytes) {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // answers: the scripted answers of the program's boxes.
  QProcessEnvironment Environment(const QString& answers) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KTV_REGISTRY_DIR", Path("registry"));
    env.insert("KTV_TEST_ANSWERS", answers);
    env.insert("KTV_STATE_FILE", Path("state.json"));
    env.insert("KTV_QUIT_WHEN_IDLE", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", Path("tmp"));
    env.insert("XDG_CONFIG_HOME", Path("config"));
    env.insert("XDG_DATA_HOME", Path("data"));
    return env;
  }
};
