// ktvtool container ole list|cat and props beside python3-olefile, on files
// LibreOffice wrote and on one of our own writer with nested storages.
#include "formats/containers/ole/OleDocument.h"

#include "formats/containers/ContainerTestSupport.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

using namespace containers_test;

namespace {

const std::string kListing = std::string(KTV_TEST_SOURCE) + "/olefile_listing.py";
const std::string kMetadata = std::string(KTV_TEST_SOURCE) + "/olefile_metadata.py";

struct Tool {
  int exitCode;
  QByteArray out;
};

// Starts the tool without a shell, so blanks and backslashes in stream names arrive unchanged.
// Only standard output is collected, after waiting up to 60 seconds for the end.
Tool Ktvtool(const QStringList& args) {
  QProcess tool;
  tool.start(QString(KTV_BIN_DIR) + "/ktvtool", QStringList{"container"} + args);
  tool.waitForFinished(60000);
  return {tool.exitCode(), tool.readAllStandardOutput()};
}

// "\xHH" escapes of the tool's entry names back to their characters.
QString Unescaped(QString name) {
  // After C++ and regex escaping this matches a literal backslash, an x and two lower-case hex
  // digits.
  static const QRegularExpression escape(QStringLiteral("\\\\x([0-9a-f]{2})"));
  // Replaces the first match and searches again from the start until none is left. The four
  // characters \x01 become the single character 1.
  for (QRegularExpressionMatch m; (m = escape.match(name)).hasMatch();)
    name.replace(m.capturedStart(), 4, QChar(m.captured(1).toUShort(nullptr, 16)));
  return name;
}

// The tool's listing in the form of olefile_listing.py: "path size md5" for
// streams (the bytes from "ole cat"), "path storage" for storages, sorted.
std::string OurListing(const std::string& file) {
  const Tool list = Ktvtool({"ole", "list", QString::fromStdString(file)});
  EXPECT_EQ(list.exitCode, 0);
  QStringList lines;
  for (const QString& line : QString::fromUtf8(list.out).split('\n', Qt::SkipEmptyParts)) {
    const QStringList fields = line.split('\t');
    // A line holds kind, size and path, parted by tabs. Any other shape is reported and left out,
    // which protects the indexing below.
    if (fields.size() != 3) {
      ADD_FAILURE() << line.toStdString();
      continue;
    }
    const QString path = Unescaped(fields[2]);
    if (fields[0] == "storage") {
      lines << path + " storage";
      continue;
    }
    // Passes the path still escaped, just as the listing printed it, so "ole cat" must accept the
    // names that "ole list" gives out.
    const Tool cat = Ktvtool({"ole", "cat", QString::fromStdString(file), fields[2]});
    EXPECT_EQ(cat.exitCode, 0) << line.toStdString();
    // The listed size must equal the number of bytes actually delivered, apart from the comparison
    // with olefile.
    EXPECT_EQ(QString::number(cat.out.size()), fields[1]) << line.toStdString();
    lines << path + " " + fields[1] + " " + QCryptographicHash::hash(cat.out, QCryptographicHash::Md5).toHex();
  }
  // Byte order in UTF-8 equals code point order, which is how Python sorts strings. QString
  // compares UTF-16 units and would place characters beyond U+FFFF differently.
  std::sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
  return lines.join('\n').toStdString() + "\n";
}

// A compound file of our writer: storages two deep, a stream in the mini
// stream and one of regular sectors.
std::vector<uint8_t> NestedCompound() {
  TMemoryStream out;
  TdxOLEDocument d(out, TdxOLEDocumentMode::dmWriting);
  d.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
  auto* outer = d.CreateDirEntry(u"ObjectPool", ET_STORAGE, false, nullptr);
  auto* inner = d.CreateDirEntry(u"_1234", ET_STORAGE, false, outer);
  // Streams below 4096 bytes go to the mini stream, so 300 and 9000 fall on either side of that
  // limit.
  const std::vector<uint8_t> small = Pattern(300, 1), large = Pattern(9000, 2);
  // Split after the escape because C is a hex digit and would be taken into it.
  d.CreateStream(inner, u"\x01" u"CompObj").WriteBuffer(small.data(), int64_t(small.size()));
  d.CreateStream(outer, u"Contents").WriteBuffer(large.data(), int64_t(large.size()));
  d.CreateStream(nullptr, u"WordDocument").WriteBuffer(small.data(), 100);
  // Commit has to come before the bytes are read.
  d.Commit();
  return out.Bytes();
}

}  // namespace

TEST(ContainerTool, OleListAndCatAgreeWithOlefile) {
  const std::string python = PythonWith("olefile");
  if (python.empty()) GTEST_SKIP() << "python3-olefile is not installed";
  ScratchDir dir;
  WriteFile(dir / "nested.bin", NestedCompound());
  std::vector<std::string> files = {dir / "nested.bin"};
  for (const char* name : {"libreoffice.doc", "libreoffice.xls", "props.doc", "props.xls"})
    files.push_back(std::string(KTV_TEST_DATA) + "/containers/" + name);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const CommandResult theirs = RunCommand(python + " " + kListing + " " + file);
    ASSERT_EQ(theirs.status, 0) << theirs.output;
    EXPECT_EQ(OurListing(file), theirs.output);
  }
  // Looks for the full nested path with the real control character, so that an empty or flattened
  // listing cannot pass by agreeing with the script. The blank after 300 ends the size.
  EXPECT_NE(OurListing(dir / "nested.bin").find("ObjectPool/_1234/\x01" "CompObj 300 "), std::string::npos);
}

TEST(ContainerTool, PropsAgreeWithOlefileMetadata) {
  const std::string python = PythonWith("olefile");
  if (python.empty()) GTEST_SKIP() << "python3-olefile is not installed";
  for (const char* name : {"props.doc", "props.xls", "libreoffice.doc"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(KTV_TEST_DATA) + "/containers/" + name;
    const CommandResult theirs = RunCommand(python + " " + kMetadata + " " + file);
    ASSERT_EQ(theirs.status, 0) << theirs.output;
    const Tool ours = Ktvtool({"props", QString::fromStdString(file)});
    ASSERT_EQ(ours.exitCode, 0);
    const QStringList lines = QString::fromUtf8(ours.out).split('\n');
    // The comparison goes one way: each line of the script must appear in our output, which may
    // hold further properties.
    for (const QString& line : QString::fromStdString(theirs.output).split('\n', Qt::SkipEmptyParts))
      EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << ours.out.toStdString();
  }
  const Tool ours = Ktvtool({"props", QString(KTV_TEST_DATA) + "/containers/props.doc"});
  // Fixed values guard against both readers being wrong in the same way. The bytes are UTF-8 for
  // an en dash, an o with umlaut and a sharp s; the literal is split because the following e is a
  // hex digit.
  EXPECT_TRUE(ours.out.contains("Title\ttext\tQuarterly report \xE2\x80\x93 Gr\xC3\xB6\xC3\x9F" "e\n"));
  EXPECT_TRUE(ours.out.contains("CreateTime\tdate\t2021-03-04 05:06:07\n"));
}

TEST(ContainerTool, ErrorsAndUsage) {
  ScratchDir dir;
  // 2048 bytes are more than the 512 of a compound file header, so the refusal must come from the
  // contents and not from a short read.
  WriteFile(dir / "not.doc", std::string(2048, 'x'));
  EXPECT_EQ(Ktvtool({"ole", "list", QString::fromStdString(dir / "not.doc")}).exitCode, 1);
  EXPECT_EQ(Ktvtool({"props", QString::fromStdString(dir / "missing.doc")}).exitCode, 1);
  const QString doc = QString(KTV_TEST_DATA) + "/containers/libreoffice.doc";
  EXPECT_EQ(Ktvtool({"ole", "cat", doc, "NoSuchStream"}).exitCode, 1);
  // WordDocument is a stream, so a path that goes on below it must fail instead of falling back to
  // the stream itself.
  EXPECT_EQ(Ktvtool({"ole", "cat", doc, "WordDocument/deeper"}).exitCode, 1);
  // Status 2 is for a wrong command line, here a missing file and a decrypt without a password;
  // status 1 is for work that failed.
  EXPECT_EQ(Ktvtool({"ole", "list"}).exitCode, 2);
  EXPECT_EQ(Ktvtool({"decrypt", doc, "out"}).exitCode, 2);
}
