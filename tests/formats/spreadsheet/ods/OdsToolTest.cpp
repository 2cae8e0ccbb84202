// ktvtool sheet on ODS files: the dump of the python3-odf repeats file, a
// package of another OpenDocument type named ".ods", and the memory a
// styled row repeated to the sheet's end costs (/usr/bin/time -v).
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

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
