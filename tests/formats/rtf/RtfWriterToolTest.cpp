// What other readers make of the RTF we write: the shape checker (balanced
// groups, ASCII only, one fallback per \uN), unrtf, LibreOffice's text,
// tables, lists, pictures and column widths, and pandoc's bold, italic, notes
// and links, over a UTF-8 text file saved as RTF by "ktvtool doc convert" and
// over the reader's fixtures saved as RTF in this process (the calls the tool
// makes); and our own dump of what we wrote.  Each tool's check skips with
// the reason when the tool is missing.
#include "components/richedit/model/Dump.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/containers/richtext/RichTextFormats.h"
#include "support/DocTool.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using ktv_test::DocTool;

const std::string kData = std::string(KTV_TEST_DATA) + "/rtf";
const char kInternationalText[] = "Привет, мир\nΓειά σου κόσμε\n中文的文本\n";

struct Formats {
  Formats() { RegisterDocumentFormats(); }
  ~Formats() { UnregisterDocumentFormats(); }
};

// What "ktvtool doc convert IN OUT" does, without a process per file.
void Convert(const std::string& from, const std::string& to) {
  richedit::DocumentModel model;
  TdxRichEditDocumentServer server(model);
  server.LoadDocument(from);
  server.SaveDocument(to);
}

// What "ktvtool doc dump FILE" prints.
std::string Dump(const std::string& file) {
  richedit::DocumentModel model;
  TdxRichEditDocumentServer server(model);
  server.LoadDocument(file);
  return richedit::DumpDocument(model);
}

// The reader's fixtures (x) and our RTF of each (y), beside a UTF-8 text file saved as RTF.
struct Converted {
  Formats formats;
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
      try {
        Convert(X(name), Y(name));
      } catch (const std::exception& error) {
        ADD_FAILURE() << name << ": " << error.what();
      }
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
    if (unrtf) { EXPECT_EQ(ktv_test::RunShell("unrtf --text --nopict " + Quote(path) + " >/dev/null 2>&1"), 0) << path; }
  }
  EXPECT_EQ(Read(files.text).rfind("{\\rtf1\\deff0{\\fonttbl{\\f0 Calibri;}}", 0), 0u);
  if (!unrtf) GTEST_SKIP() << "unrtf is not installed: only the shape was checked";
}

TEST(RtfWriterTool, LibreOfficeReadsTheSameText) {
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "soffice (LibreOffice) is not installed";
  const Converted& files = Files();
  // One LibreOffice start, with a private profile, for both sides: the
  // copies' names tell them apart in its output folder.
  const std::string profile = "-env:UserInstallation=file://" + (files.dir / "profile");
  std::string command = "soffice " + profile + " --headless --convert-to txt:Text --outdir " + Quote(files.dir / "txt");
  for (const std::string& name : files.names)
    for (const char* side : {"x", "y"}) {
      const std::string copy = files.dir / (side + ("-" + name) + ".rtf");
      std::filesystem::copy_file(files.dir / (side + ("/" + name) + ".rtf"), copy,
                                 std::filesystem::copy_options::overwrite_existing);
      command += " " + Quote(copy);
    }
  command += " " + Quote(files.text);
  ASSERT_EQ(ktv_test::RunShell(command + " >/dev/null 2>&1"), 0) << command;
  for (const std::string& name : files.names) {
    const std::string x = Read(files.dir / ("txt/x-" + name + ".txt")), y = Read(files.dir / ("txt/y-" + name + ".txt"));
    EXPECT_FALSE(x.empty()) << name;
    EXPECT_EQ(y, x) << name;
  }
  std::string expected = kInternationalText;
  expected.pop_back();
  EXPECT_EQ(Read(files.dir / "txt/text.txt"), expected);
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
  for (const std::string& name : std::vector<std::string>{"sample", "notes", "links", "links-libreoffice"}) {
    const std::vector<std::string> x = pandocMarks(files.X(name)), y = pandocMarks(files.Y(name));
    // pandoc reads our notes and links where it missed some in the fixture, never fewer.
    EXPECT_TRUE(Contains(y, x)) << name << "\nfixture:\n" << ::testing::PrintToString(x) << "\nours:\n" << ::testing::PrintToString(y);
  }
  // The pandoc-made fixtures keep every note and link of their markdown source.
  for (const std::string& name : std::vector<std::string>{"notes", "links"}) {
    std::vector<std::string> source = marks(kData + "/" + name + ".json"), ours = pandocMarks(files.Y(name));
    for (const std::string& line : source)
      EXPECT_NE(std::find(ours.begin(), ours.end(), line), ours.end()) << name << ": " << line;
  }
}

namespace {

// The lines of our dump that describe styles, lists, tables, cells, pictures
// and floating objects.  Cache positions ("props=") are left out, and so are
// what a save adds or changes by design: the behind-the-text flag every
// shape states, and pictures without a blip of their own, which become PNG.
std::vector<std::string> ObjectLines(const std::string& dump, bool lists) {
  std::vector<std::string> lines;
  for (std::string line : Lines(dump)) {
    const bool style = line.rfind("  paragraph style ", 0) == 0 || line.rfind("  character style ", 0) == 0 ||
                       line.rfind("  table style ", 0) == 0 || line.rfind("  numbering style ", 0) == 0;
    const bool list = line.rfind("  abstract list ", 0) == 0 || line.rfind("  list ", 0) == 0 ||
                      line.rfind("    level ", 0) == 0;
    const bool table = line.rfind("  table ", 0) == 0 || line.rfind("    row ", 0) == 0 ||
                       line.rfind("      cell ", 0) == 0 || line.find(" cell=") != std::string::npos ||
                       line.find(" list=") != std::string::npos;
    const bool object = line.rfind("object ", 0) == 0 || line.rfind("picture ", 0) == 0 || line.rfind("image ", 0) == 0;
    if (!(style || table || object || (lists && list))) continue;
    if (const size_t at = line.find(" props="); at != std::string::npos) line.erase(at, line.find(' ', at + 1) - at);
    if (const size_t at = line.find(" IsBehindDoc=false"); at != std::string::npos && line.rfind("object ", 0) == 0)
      line.erase(at, 18);
    if (line.rfind("image ", 0) == 0) line = line.substr(0, line.find(" format=")) + line.substr(line.find(" pixels="));
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

TEST(RtfWriterTool, OurReaderSeesTheSameTablesStylesListsPicturesAndShapes) {
  const Converted& files = Files();
  for (const std::string& name : std::vector<std::string>{"tables", "lists", "shapes", "pictures", "sample"}) {
    const std::string x = Dump(files.X(name)), y = Dump(files.Y(name));
    // Lists no paragraph or style uses are not written; where every list is used they must all come back.
    const bool lists = name == std::string("lists");
    EXPECT_EQ(ObjectLines(y, lists), ObjectLines(x, lists)) << name;
  }
  // The picture formats: PNG, JPEG and the metafiles keep their bytes, the DIB becomes a PNG of its pixels.
  const std::string dump = Dump(files.Y("pictures"));
  for (const char* line : {"image 0 format=8 bytes=298 pixels=24x12", "image 1 format=6 bytes=308 pixels=16x8",
                           "format=8 bytes=", "image 3 format=10 bytes=2282", "image 4 format=2 bytes=1232"})
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
}

TEST(RtfWriterTool, LibreOfficeSeesTheSameTablesListsAndPictures) {
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "soffice (LibreOffice) is not installed";
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is missing";
  const Converted& files = Files();
  const std::vector<std::string> names = {"tables", "lists", "shapes", "pictures", "sample"};
  const std::string profile = "-env:UserInstallation=file://" + (files.dir / "profile-html");
  std::string command = "soffice " + profile + " --headless --convert-to html --outdir " + Quote(files.dir / "html");
  for (const std::string& name : names) {
    std::filesystem::copy_file(files.X(name), files.dir / ("x-" + name + ".rtf"), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(files.Y(name), files.dir / ("y-" + name + ".rtf"), std::filesystem::copy_options::overwrite_existing);
    command += " " + Quote(files.dir / ("x-" + name + ".rtf")) + " " + Quote(files.dir / ("y-" + name + ".rtf"));
  }
  ASSERT_EQ(ktv_test::RunShell(command + " >/dev/null 2>&1"), 0) << command;
  auto structure = [&](const std::string& html, bool grid) {
    return ktv_test::CommandOutput("/usr/bin/python3 " + Quote(kData + "/html_structure.py") + (grid ? " --grid " : " ") +
                                   Quote(html));
  };
  for (const std::string& name : names) {
    const std::string x = files.dir / ("html/x-" + name + ".html"), y = files.dir / ("html/y-" + name + ".html");
    // LibreOffice reads the fixture's horizontally merged cell as two cells
    // and an empty third, ours as one cell of two columns, as the source
    // document has it: the tables agree in rows, grid widths and row spans.
    const bool grid = name == "tables";
    EXPECT_EQ(structure(y, grid), structure(x, grid)) << name;
  }
  EXPECT_NE(structure(files.dir / "html/y-tables.html", false).find("2x1"), std::string::npos);
  EXPECT_NE(structure(files.dir / "html/y-lists.html", false).find("lists ol:3 ul:2"), std::string::npos);
  EXPECT_NE(structure(files.dir / "html/y-pictures.html", false).find("img 5"), std::string::npos);
}

TEST(RtfWriterTool, LibreOfficeKeepsTheColumnWidthsOfAnIndentedTable) {
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "soffice (LibreOffice) is not installed";
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is missing";
  ktv_test::ScratchDir dir("rtf_indented_table");
  const std::string x = dir / "indented.rtf", y = dir / "ours.rtf";
  ktv_test::WriteDocFile(QString::fromStdString(x),
                         R"({\rtf1\ansi\deff0{\fonttbl{\f0 Arial;}}\trowd\trleft1440\cellx3440\cellx6440)"
                         R"(\pard\intbl a\cell b\cell\row\pard after\par})");
  ASSERT_EQ(DocTool({"convert", QString::fromStdString(x), QString::fromStdString(y)}).exitCode, 0);
  const std::string command = "soffice -env:UserInstallation=file://" + (dir / "profile") +
                              " --headless --convert-to odt --outdir " + Quote(dir / "odt") + " " + Quote(y);
  ASSERT_EQ(ktv_test::RunShell(command + " >/dev/null 2>&1"), 0) << command;
  const std::vector<std::string> widths =
      Lines(ktv_test::CommandOutput("/usr/bin/python3 " + Quote(kData + "/odt_columns.py") + " " + Quote(dir / "odt/ours.odt")));
  ASSERT_EQ(widths.size(), 1u);
  std::istringstream in(widths[0]);
  int first = 0, second = 0;
  in >> first >> second;
  EXPECT_NEAR(first, 2000, 5) << widths[0];
  EXPECT_NEAR(second, 3000, 5) << widths[0];
}
