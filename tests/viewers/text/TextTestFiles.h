// Small files made by the text viewer's tests.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class TextFiles {
 public:
  // The file is closed, and so flushed, when the method returns, so the path can be opened at
  // once. A second call with the same name replaces the content.
  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  QString Path(const QString& name) const { return dir_.filePath(name); }

 private:
  // Removes the folder and its files when the object goes, so paths must not outlive it.
  QTemporaryDir dir_;
};

inline bool HaveTool(const QString& name) { return !QStandardPaths::findExecutable(name).isEmpty(); }

// Runs a program and gives its standard output.
inline QByteArray RunTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(120000);
  if (exitCode) *exitCode = process.exitCode();
  return process.readAllStandardOutput();
}
