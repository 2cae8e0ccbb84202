// Fixture helpers of the archive tests: archives are made by the installed
// tools (7z, tar, gzip, python3) in a temporary folder.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace archive_test {

inline bool HaveTool(const QString& name) { return !QStandardPaths::findExecutable(name).isEmpty(); }

// Runs a program (no shell); the exit code, -1 when it did not run.
inline int RunTool(const QString& program, const QStringList& args, const QString& folder = QString(),
               QByteArray* output = nullptr) {
  QProcess process;
  if (!folder.isEmpty()) process.setWorkingDirectory(folder);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  if (!process.waitForFinished(120000)) return -1;
  if (output) *output = process.readAll();
  else process.readAll();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

inline void WriteFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(data);
}

inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// One member as "7z l -slt" prints it.
struct SltRecord {
  QString path;
  QString size;
  QString packed;
  bool folder = false;
};

// Records are separated by blank lines; a member whose format stores no name
// has no "Path" line.
inline std::vector<SltRecord> ListWith7z(const QString& archive, const QString& password = "-p") {
  QByteArray out;
  RunTool("7z", {"l", "-slt", "-ba", password, archive}, QString(), &out);
  std::vector<SltRecord> records;
  SltRecord current;
  bool any = false;
  for (const QByteArray& raw : out.split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty()) {
      if (any) records.push_back(current);
      current = SltRecord();
      any = false;
      continue;
    }
    any = true;
    if (line.startsWith("Path = ")) {
      current.path = line.mid(7);
    } else if (line.startsWith("Size = ")) {
      current.size = line.mid(7);
    } else if (line.startsWith("Packed Size = ")) {
      current.packed = line.mid(14);
    } else if (line.startsWith("Folder = ")) {
      current.folder = line.mid(9) == "+";
    } else if (line.startsWith("Attributes = ") && line.mid(13).startsWith('D')) {
      current.folder = true;
    }
  }
  if (any) records.push_back(current);
  return records;
}

// A small tree of files: name -> content.
inline std::map<QString, QByteArray> SampleTree() {
  return {
      {"readme.txt", "top level readme\n"},
      {"docs/a.txt", QByteArray(5000, 'a')},
      {"docs/readme.txt", "docs readme\n"},
      {"docs/sub/deep.bin", QByteArray("\x00\x01\x02\x03", 4).repeated(300)},
      {"empty.dat", QByteArray()},
  };
}

inline void MakeTree(const QString& root, const std::map<QString, QByteArray>& files) {
  for (const auto& [name, data] : files) WriteFile(root + "/" + name, data);
}

}  // namespace archive_test
