// What other readers make of the RTF that "ktvtool doc convert" writes: the
// shape checker (balanced groups, ASCII only, one fallback per \uN), unrtf,
// LibreOffice's text and pandoc's bold, italic, notes and links, over a
// UTF-8 text file and over the reader's fixtures.  Each tool's check skips
// with the reason when the tool is missing.
#include "support/DocTool.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using ktv_test::DocTool;

const std::string kData = std::string(KTV_TEST_DATA) + "/rtf";
const char kInternationalText[] = "Привет, мир\nΓειά σου κόσμε\n中文的文本\n";

// The reader's fixtures (x) and our RTF of each (y), beside a UTF-8 text file saved as RTF.
struct Converted {
  ktv_test::ScratchDir dir{"rtf_writer_tool"};
  std::vector<std::string> names;  // fixture names without ".rtf"
  std::string text = dir / "text.rtf";

  Converted() {
    std::filesystem::create_directories(dir / "x");
    std::filesystem::create_directories(dir / "y");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kData)) {
      if (entry.path().extension() != ".rtf") continue;
      std::string name = std::filesystem::relative(entry.path(), kData).replace_extension().string();
      std::replace(name.begin(), name.end(), '/', '-');
      std::filesystem::copy_file(entry.path(), X(name));
      const ktv_test::DocToolResult result =
          DocTool({"convert", QString::fromStdString(X(name)), QString::fromStdString(Y(name))});
      EXPECT_EQ(result.exitCode, 0) << name << ": " << result.err.toStdString();
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    ktv_test::WriteDocFile(QString::fromStdString(dir / "text.txt"), kInternationalText);
    const ktv_test::DocToolResult result =
        DocTool({"convert", QString::fromStdString(dir / "text.txt"), QString::fromStdString(text)});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
  }
  std::string X(const std::string& name) const { return dir / ("x/" + name + ".rtf"); }
  std::string Y(const std::string& name) const { return dir / ("y/" + name + ".rtf"); }
};

// Converted once for every test of the suite.
const Converted& Files() {
  static const Converted files;
  return files;
}

std::string Quote(const std::string& path) { return "'" + path + "'"; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Whether every line of part appears in whole as often in all.
bool Contains(std::vector<std::string> all, const std::vector<std::string>& part) {
  for (const std::string& line : part) {
    const auto it = std::find(all.begin(), all.end(), line);
    if (it == all.end()) return false;
    all.erase(it);
  }
  return true;
}

}  // namespace

TEST(RtfWriterTool, OurRtfIsBalancedAsciiAndUnrtfReadsIt) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is missing";
  const Converted& files = Files();
  const bool unrtf = ktv_test::HaveTool("unrtf");
  std::vector<std::string> written{files.text};
  for (const std::string& name : files.names) written.push_back(files.Y(name));
  for (const std::string& path : written) {
    EXPECT_EQ(ktv_test::RunShell("/usr/bin/python3 " + Quote(kData + "/check_rtf.py") + " " + Quote(path)), 0) << path;
    if (unrtf) EXPECT_EQ(ktv_test::RunShell("unrtf --text " + Quote(path) + " >/dev/null 2>&1"), 0) << path;
  }
  EXPECT_EQ(Read(files.text).rfind("{\\rtf1\\deff0{\\fonttbl{\\f0 Calibri;}}", 0), 0u);
  if (!unrtf) GTEST_SKIP() << "unrtf is not installed: only the shape was checked";
}

TEST(RtfWriterTool, LibreOfficeReadsTheSameText) {
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "soffice (LibreOffice) is not installed";
  const Converted& files = Files();
  // One LibreOffice start per folder, with a private profile.
  const std::string profile = "-env:UserInstallation=file://" + (files.dir / "profile");
  for (const char* side : {"x", "y"}) {
    const std::string folder = files.dir / side;
    std::string command = "soffice " + profile + " --headless --convert-to txt:Text --outdir " + Quote(folder + "/txt");
    for (const std::string& name : files.names) command += " " + Quote(folder + "/" + name + ".rtf");
    if (std::string(side) == "y") command += " " + Quote(files.text);
    ASSERT_EQ(ktv_test::RunShell(command + " >/dev/null 2>&1"), 0) << command;
  }
  for (const std::string& name : files.names) {
    // Numbered lists need the list table, which this writer does not write yet.
    if (name == "lists") continue;
    const std::string x = Read(files.dir / ("x/txt/" + name + ".txt")), y = Read(files.dir / ("y/txt/" + name + ".txt"));
    EXPECT_FALSE(x.empty()) << name;
    EXPECT_EQ(y, x) << name;
  }
  std::string expected = kInternationalText;
  expected.pop_back();
  EXPECT_EQ(Read(files.dir / "y/txt/text.txt"), expected);
}

TEST(RtfWriterTool, PandocSeesTheSameBoldItalicNotesAndLinks) {
  if (!ktv_test::HaveTool("pandoc")) GTEST_SKIP() << "pandoc is not installed";
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is missing";
  const Converted& files = Files();
  auto marks = [&](const std::string& json) {
    return Lines(ktv_test::CommandOutput("/usr/bin/python3 " + Quote(kData + "/pandoc_marks.py") + " " + Quote(json)));
  };
  auto pandocMarks = [&](const std::string& rtf) {
    const std::string json = rtf + ".json";
    EXPECT_EQ(ktv_test::RunShell("pandoc -f rtf -t json -o " + Quote(json) + " " + Quote(rtf) + " 2>/dev/null"), 0) << rtf;
    return marks(json);
  };
  for (const std::string& name : {"sample", "notes", "links", "links-libreoffice"}) {
    const std::vector<std::string> x = pandocMarks(files.X(name)), y = pandocMarks(files.Y(name));
    // pandoc reads our notes and links where it missed some in the fixture, never fewer.
    EXPECT_TRUE(Contains(y, x)) << name << "\nfixture:\n" << ::testing::PrintToString(x) << "\nours:\n" << ::testing::PrintToString(y);
  }
  // The pandoc-made fixtures keep every note and link of their markdown source.
  for (const std::string& name : {"notes", "links"}) {
    std::vector<std::string> source = marks(kData + "/" + name + ".json"), ours = pandocMarks(files.Y(name));
    for (const std::string& line : source)
      EXPECT_NE(std::find(ours.begin(), ours.end(), line), ours.end()) << name << ": " << line;
  }
}
