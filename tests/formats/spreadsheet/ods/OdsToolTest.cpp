// ktvtool sheet on ODS files: the dump of the python3-odf repeats file,
// LibreOffice's copy of objs.xlsx beside the dump of the XLSX, a package of
// another OpenDocument type named ".ods", and the memory a styled row
// repeated to the sheet's end costs (/usr/bin/time -v).
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ktv_test::CommandOutput;
using ktv_test::ScratchDir;

const std::string kData = std::string(KTV_TEST_DATA) + "/ods/";
const std::string kTool = std::string(KTV_BIN_DIR) + "/ktvtool";

TEST(OdsTool, DumpOfTheRepeatsFile) {
  const std::string dump = CommandOutput(kTool + " sheet dump " + kData + "repeats.ods");
  for (const char* line : {"sheet\t0\t\"Data\"\tactive\n", "A1\tfloat\t1\t\"1\"\n", "E2\tstring\t\"a    b\"\t\"a    b\"\n",
                           "E3\tfloat\t7\t\"7\"\n", "F3\tfloat\t7\t\"7\"\n", "A6\tfloat\t10\t\"10\"\n", "B6\tstring\t\"rep\"\t\"rep\"\n",
                           "A7\tformula\t6\t\"6\"\t=SUM(A1:A3)\n", "merge\tB2:D3\n"})
    EXPECT_NE(dump.find(line), std::string::npos) << line << "in\n" << dump;
}

// The dump lines of one kind ("rule", "picture", ...), each cut to its
// first `fields` tab-separated fields.
std::vector<std::string> DumpLines(const std::string& dump, const std::string& kind, int fields) {
  std::vector<std::string> out;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kind + "\t", 0) != 0) continue;
    size_t end = 0;
    for (int i = 0; i < fields && end != std::string::npos; ++i) end = line.find('\t', end + 1);
    out.push_back(line.substr(0, end));
  }
  return out;
}

// LibreOffice's copy of objs.xlsx (tests/data/ods/make_fixtures.sh) keeps
// the comment, one picture used twice, the text box and the rule kinds.
// What its conversion itself changes, as its content.xml shows: the
// annotation has no dc:creator (the author "Ann" is dropped); the pictures
// are written in C2 and D2 and the text box in C8 (to E9) instead of D2, F2
// and D8 (LibreOffice reads its own file back to those cells too); the data
// bar has no border colours.
TEST(OdsTool, LibreOfficeCopyOfObjsKeepsTheObjects) {
  const std::string ods = CommandOutput(kTool + " sheet dump " + kData + "objs.ods");
  const std::string xlsx = CommandOutput(kTool + " sheet dump " + std::string(KTV_TEST_DATA) + "/xlsx/objs.xlsx");
  for (const char* line : {"comment\tB2\tabsolute\t", "\tvisible\tauthor \"\"\ttext \"Check this\"",
                           "picture\tC2\tone-cell\t160,20 40x20\tvisible\tname \"Picture 1\"\timage 0\t",
                           "picture\tD2\tone-cell\t240,20 40x20\tvisible\tname \"Picture 2\"\timage 0\t",
                           "textbox\tC8\ttwo-cell\t", "\tname \"TextBox 3\"\ttext \"Hello\"", "image\t0\tpng\t40x20\t84 bytes\n"})
    EXPECT_NE(ods.find(line), std::string::npos) << line << "\n" << ods;
  EXPECT_EQ(ods.find("image\t1"), std::string::npos) << ods;
  struct Case {
    const char* kind;
    int fields;  // compared fields
  } cases[] = {
      {"comment", 2}, {"picture", 1}, {"textbox", 1}, {"image", 4},
      // areas, kind, operator/expression and style or stops
      {"rule", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(DumpLines(ods, c.kind, c.fields), DumpLines(xlsx, c.kind, c.fields));
  }
  // the data bar's fill, negative and axis colours
  for (const char* colour : {"bar 638EC6 ", "negative FF0000 ", "axis 000000 "})
    EXPECT_NE(ods.find(colour), std::string::npos) << colour << "\n" << ods;
}

// A Python script writing a package: the mimetype, then parts.
std::string WritePackage(const ScratchDir& dir, const std::string& name, const std::string& mime, const std::string& rows) {
  const std::string path = dir / name;
  std::ofstream script(dir / "make.py");
  script << "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
            "z.writestr('mimetype', '" << mime << "')\n"
            "ns = 'xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
            "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
            "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"'\n"
            "z.writestr('styles.xml', '<office:document-styles %s/>' % ns)\n"
            "z.writestr('content.xml', '<office:document-content %s><office:automatic-styles>"
            "<style:style style:name=\"ce1\" style:family=\"table-cell\"><style:table-cell-properties fo:background-color=\"#ffcc00\"/>"
            "</style:style></office:automatic-styles><office:body><office:spreadsheet><table:table table:name=\"T\">"
         << rows << "</table:table></office:spreadsheet></office:body></office:document-content>' % ns)\n"
            "z.close()\n";
  script.close();
  EXPECT_EQ(ktv_test::RunShell("/usr/bin/python3 " + (dir / "make.py") + " " + path), 0);
  return path;
}

TEST(OdsTool, AnotherOpenDocumentTypeIsTurnedAway) {
  ScratchDir dir("ktv_ods_tool");
  const std::string text = WritePackage(dir, "letter.ods", "application/vnd.oasis.opendocument.text",
                                        "<table:table-row><table:table-cell/></table:table-row>");
  const std::string out = CommandOutput(kTool + " sheet dump " + text + " 2>&1");
  EXPECT_NE(out.find("Unsupported document format"), std::string::npos) << out;
}

long MaxRssKb(const std::string& command) {
  const std::string out = CommandOutput("/usr/bin/time -v " + command + " 2>&1 >/dev/null");
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("Maximum resident set size \\(kbytes\\): (\\d+)"))) return -1;
  return std::stol(m[1]);
}

// 1,024 styled empty cells in a row repeated 1,048,000 times cost about
// what an empty sheet costs.
TEST(OdsTool, StyledRowRepeatedToTheSheetEndLoadsInFlatMemory) {
  if (ktv_test::RunShell("test -x /usr/bin/time") != 0) GTEST_SKIP() << "/usr/bin/time is not installed";
  ScratchDir dir("ktv_ods_flat");
  const std::string small = WritePackage(dir, "small.ods", "application/vnd.oasis.opendocument.spreadsheet",
                                         "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"1\"/>"
                                         "</table:table-row>");
  const std::string big = WritePackage(dir, "big.ods", "application/vnd.oasis.opendocument.spreadsheet",
                                       "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"1\"/>"
                                       "</table:table-row><table:table-row table:number-rows-repeated=\"1048000\">"
                                       "<table:table-cell table:style-name=\"ce1\" table:number-columns-repeated=\"1024\"/>"
                                       "</table:table-row>");
  const std::string dump = CommandOutput(kTool + " sheet dump " + big);
  EXPECT_NE(dump.find("A1\tfloat\t1"), std::string::npos) << dump;
  const long base = MaxRssKb(kTool + " sheet dump " + small);
  const long tail = MaxRssKb(kTool + " sheet dump " + big);
  ASSERT_GT(base, 0);
  ASSERT_GT(tail, 0);
  EXPECT_LT(tail - base, 64 * 1024) << "base " << base << " kB, with the tail " << tail << " kB";
}

}  // namespace
