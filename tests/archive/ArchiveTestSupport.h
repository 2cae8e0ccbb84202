// Fixture helpers of the archive tests: archives are made by the installed
// tools (7z, tar, gzip, python3) in a temporary folder.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

// "7z a" of every file below src into folder/name; the archive's path.
inline QString MakeWith7z(const QString& folder, const QString& src, const QString& name,
                          const QStringList& extra = {}) {
  const QString archive = folder + "/" + name;
  QStringList args{"a", "-bd", "-y"};
  args << extra << archive << ".";
  return RunTool("7z", args, src) == 0 ? archive : QString();
}

// A zip written by python's zipfile: each entry is (name, data); names are
// taken as given, also hostile ones.  Dates are 1980 and later.
struct ZipMember {
  QString name;
  QByteArray data;
  QString dateTime = "(2020,5,6,7,8,10)";
};
inline bool MakePythonZip(const QString& archive, const std::vector<ZipMember>& members) {
  QString script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
  for (const ZipMember& m : members)
    script += QString("z.writestr(zipfile.ZipInfo(%1,%2),bytes.fromhex('%3'))\n")
                  .arg("'" + QString(m.name).replace("\\", "\\\\").replace("'", "\\'") + "'", m.dateTime,
                       QString::fromLatin1(m.data.toHex()));
  script += "z.close()\n";
  return RunTool("python3", {"-c", script, archive}) == 0;
}

// A RAR 4 archive of one member "hello.txt" (100 bytes) packed with the
// normal RAR method; the packed bytes are filler, since no free tool packs
// RAR: enough to list it and to meet the missing codec on extraction.
inline bool MakeRar(const QString& archive) {
  const QString script =
      "import struct,zlib,sys\n"
      "def block(t,flags,body):\n"
      "  h=struct.pack('<BHH',t,flags,7+len(body))+body\n"
      "  return struct.pack('<H',zlib.crc32(h)&0xffff)+h\n"
      "data=bytes(16)\n"
      "name=b'hello.txt'\n"
      "ftime=(((2020-1980)<<9)|(1<<5)|1)<<16\n"
      "body=struct.pack('<IIBIIBBHI',len(data),100,3,0x12345678,ftime,29,0x33,len(name),0x20)+name\n"
      "out=b'Rar!\\x1a\\x07\\x00'+block(0x73,0,bytes(6))+block(0x74,0x8000,body)+data+block(0x7b,0x4000,b'')\n"
      "open(sys.argv[1],'wb').write(out)\n";
  return RunTool("python3", {"-c", script, archive}) == 0;
}

// rar4.rar, rar5.rar and their -encrypted twins in folder, written by
// tests/data/archive/make_rar.py (stored members; see the script).
inline bool MakeRarFixtures(const QString& folder) {
  return RunTool("/usr/bin/python3", {QString::fromUtf8(KTV_TEST_DATA) + "/archive/make_rar.py", folder}) == 0;
}

// Every file below root, by its path relative to root, with its bytes.
inline std::map<QString, QByteArray> FilesBelow(const QString& root) {
  std::map<QString, QByteArray> files;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files[QDir(root).relativeFilePath(path)] = ReadFile(path);
  }
  return files;
}

// folder/backup.tar of src, and folder/backup.tgz of it packed with gzip -n,
// so that the gzip header stores no member name; tgz is set to its path.
// Call under ASSERT_NO_FATAL_FAILURE.
inline void MakeNamelessTgz(const QString& folder, const QString& src, QString& tgz) {
  const QString tar = folder + "/backup.tar";
  ASSERT_EQ(RunTool("tar", {"cf", tar, "."}, src), 0);
  QByteArray packed;
  ASSERT_EQ(RunTool("gzip", {"-n", "-c", tar}, QString(), &packed), 0);
  tgz = folder + "/backup.tgz";
  WriteFile(tgz, packed);
}

inline void MakeTree(const QString& root, const std::map<QString, QByteArray>& files) {
  for (const auto& [name, data] : files) WriteFile(root + "/" + name, data);
}

// A temporary folder holding the sample tree in "src", and archives of it.
class SampleTreeTest : public ::testing::Test {
 protected:
  // False (and the test skipped) when 7z is missing.
  bool SetUpTree() {
    if (!HaveTool("7z")) return false;
    src_ = dir_.path() + "/src";
    MakeTree(src_, SampleTree());
    return true;
  }
  QString Make7z(const QString& name, const QStringList& extra = {}) {
    const QString archive = MakeWith7z(dir_.path(), src_, name, extra);
    EXPECT_FALSE(archive.isEmpty());
    return archive;
  }

  QTemporaryDir dir_;
  QString src_;
};

}  // namespace archive_test
