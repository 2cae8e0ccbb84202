// ktvtool sheet convert to XLS as others read it: xlrd (values, cell types,
// merges, names, the hidden sheet, B1's bold font, format strings),
// LibreOffice's CSV beside the one of its own XLS of the same workbook,
// olefile's stream list, msoffcrypto-tool on an encrypted save; and our
// reader's dump beside the one of the XLSX.
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using ktv_test::CommandOutput;

const std::string kXlsxData = std::string(KTV_TEST_DATA) + "/xlsx/";
const std::string kData = std::string(KTV_TEST_DATA) + "/xls/";
const std::string kTool = std::string(KTV_BIN_DIR) + "/ktvtool";

bool HavePythonModule(const char* module) {
  return ktv_test::RunShell(std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1") == 0;
}

// One line per sheet and per cell: type, value, bold, format string.
const char kXlrdLines[] = R"PY(
import sys, xlrd
wb = xlrd.open_workbook(sys.argv[1], formatting_info=True)
print("names", sorted(wb.name_map))
for s in wb.sheets():
    print("sheet", s.name, "hidden" if s.visibility else "visible", sorted(s.merged_cells))
    for r in range(s.nrows):
        for c in range(s.ncols):
            cell = s.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY: continue
            xf = wb.xf_list[cell.xf_index]
            print(r, c, cell.ctype, repr(cell.value), wb.font_list[xf.font_index].bold, repr(wb.format_map[xf.format_key].format_str))
)PY";

TEST(XlsTool, ConvertsTheBookForOtherReaders) {
  ktv_test::ScratchDir dir("ktv_xls_tool_convert");
  const std::string out = dir / "out.xls";
  ASSERT_EQ(ktv_test::RunShell(kTool + " sheet convert " + kXlsxData + "book.xlsx " + out), 0);

  // Our reader: the dump of the XLSX (whose "#Sheet2!A1" link reads back as the location "=Sheet2!A1").
  std::string expected = CommandOutput(kTool + " sheet dump " + kXlsxData + "book.xlsx");
  for (size_t at = expected.find("\t\"#"); at != std::string::npos; at = expected.find("\t\"#", at)) expected[at + 2] = '=';
  EXPECT_EQ(CommandOutput(kTool + " sheet dump " + out), expected);

  if (!HavePythonModule("xlrd") || !HavePythonModule("olefile")) GTEST_SKIP() << "python3-xlrd or python3-olefile is not installed";
  {
    std::ofstream script(dir / "lines.py");
    script << kXlrdLines;
  }
  const std::string lines = CommandOutput("/usr/bin/python3 " + (dir / "lines.py") + " " + out);
  const char* const kExpected[] = {
      "names ['print_area', 'total']\n",
      "sheet Sheet1 visible [(4, 6, 0, 2)]\n",
      "0 0 1 'Hello' 0 'General'\n",
      "0 1 2 42.0 1 'General'\n",
      "0 2 4 1 0 'General'\n",
      "0 3 3 45351.0 0 'yyyy-mm-dd'\n",  // a date by its format
      "1 1 2 0.125 0 '0.00%'\n",
      "2 2 2 42.0 0 'General'\n",
      "4 0 1 'merged' 0 'General'\n",
      "sheet Sheet2 visible []\n1 1 2 21.0 0 'General'\n",
      "sheet Sheet3 hidden []\n",
  };
  for (const char* line : kExpected) EXPECT_NE(lines.find(line), std::string::npos) << line << lines;
  const std::string streams = CommandOutput("/usr/bin/python3 -c 'import olefile, sys; print(olefile.OleFileIO(sys.argv[1]).listdir())' " + out);
  EXPECT_NE(streams.find("['Workbook']"), std::string::npos) << streams;
  EXPECT_NE(streams.find("['\\x05SummaryInformation']"), std::string::npos) << streams;

  if (ktv_test::HaveTool("msoffcrypto-tool")) {
    const std::string encrypted = dir / "enc.xls", decrypted = dir / "dec.xls";
    ASSERT_EQ(ktv_test::RunShell(kTool + " sheet convert " + kXlsxData + "book.xlsx " + encrypted + " --password pw"), 0);
    ASSERT_EQ(ktv_test::RunShell("msoffcrypto-tool -p pw " + encrypted + " " + decrypted), 0);
    EXPECT_EQ(CommandOutput("/usr/bin/python3 " + (dir / "lines.py") + " " + decrypted), lines);
    EXPECT_EQ(CommandOutput(kTool + " sheet dump " + encrypted + " --password pw"), CommandOutput(kTool + " sheet dump " + out));
  }

  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  // LibreOffice reads the Booleans of its own XLS as 1 and 0 too.
  ASSERT_EQ(ktv_test::RunShell("cd " + dir.Path() + " && soffice -env:UserInstallation=file://" + dir.Path() +
                               "/lo --headless --convert-to csv --outdir csv " + out + " >/dev/null 2>&1"),
            0);
  EXPECT_EQ(CommandOutput("cat " + (dir / "csv/out.csv")), CommandOutput("cat " + kData + "book.csv"));
}

// LibreOffice's XLS calls built-in functions by their BIFF numbers: each
// reads under its name and computes what LibreOffice cached (xlrd).
TEST(XlsTool, BuiltInFunctionNumbersComputeTheCachedResults) {
  if (!HavePythonModule("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
  ktv_test::ScratchDir dir("ktv_xls_tool_functions");
  ASSERT_EQ(ktv_test::RunShell(kTool + " sheet dump " + kData + "functions.xls > " + (dir / "dump.txt")), 0);
  const std::string differences = CommandOutput(
      "/usr/bin/python3 -c \"import sys, xlrd, math\n"
      "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
      "ours = {l.split('\\t')[0]: l.rstrip('\\n').split('\\t') for l in open(sys.argv[2])}\n"
      "for r in range(s.nrows):\n"
      "    f = ours.get('D%d' % (r + 1))\n"
      "    v = s.cell_value(r, 3)\n"
      "    if not f or 'FUNCTION' in f[4]: print('D%d' % (r + 1), f); continue\n"
      "    o = f[2]\n"
      "    same = o == '\\\"%s\\\"' % v if isinstance(v, str) else math.isclose(float({'TRUE': 1, 'FALSE': 0}.get(o, o)), v, rel_tol=1e-12)\n"
      "    if not same: print('D%d' % (r + 1), o, v, f[4])\n"
      "\" " + kData + "functions.xls " + (dir / "dump.txt"));
  EXPECT_EQ(differences, "");
}

// A workbook that needs a password, opened with a wrong one or none and
// nobody to ask: the wrong-password error, as for XLSX.
TEST(XlsTool, AWrongOrMissingPasswordIsReportedAsSuch) {
  for (const char* password : {" --password nope", ""}) {
    const std::string out = CommandOutput(kTool + " sheet dump " + kData + "encrypted.xls" + password + " 2>&1");
    EXPECT_EQ(out, "ktvtool: The password you supplied is not correct.\n") << password;
  }
  EXPECT_NE(CommandOutput(kTool + " sheet dump " + kData + "encrypted.xls --password pw").find("\"Hello\""), std::string::npos);
}

}  // namespace
