// Runs "ktvtool doc" of the build tree and writes the files it reads.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>

namespace ktv_test {

struct DocToolResult {
  int exitCode;
  QByteArray out, err;
};

inline DocToolResult DocTool(const QStringList& args) {
  QProcess tool;
  tool.start(QString(KTV_BIN_DIR) + "/ktvtool", QStringList{"doc"} + args);
  tool.waitForFinished(120000);
  return {tool.exitCode(), tool.readAllStandardOutput(), tool.readAllStandardError()};
}

inline void WriteDocFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

}  // namespace ktv_test
