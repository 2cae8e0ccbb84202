// ktvtool sheet on XLSX files: the dump of the openpyxl workbook, the error
// of a copy without its styles part (zip -d), an encrypted file with
// --password; converting to XLSX, plain and encrypted, and with comments,
// pictures, a text box and conditional formats as others read them.
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using ktv_test::CommandOutput;

// Both paths go unquoted into shell command lines, so neither may hold spaces or characters
// special to the shell. This one ends in a slash, so a file name is appended directly.
const std::string kData = std::string(KTV_TEST_DATA) + "/xlsx/";
const std::string kTool = std::string(KTV_BIN_DIR) + "/ktvtool";

// The dump is text with tab-separated fields, and each expectation looks for a fragment of it. The
// fragments are searched on their own, so their order is not checked. The zip skip comes after
// these checks, so they run on a machine without zip too.
TEST(XlsxTool, DumpsTheWorkbookAndReportsAMissingPart) {
  const std::string dump = CommandOutput(kTool + " sheet dump " + kData + "book.xlsx");
  // openpyxl writes formulas without results, so the 42 has to be computed by the tool, across
  // sheets. The line holds the value, the quoted text and the formula source.
  EXPECT_NE(dump.find("C3\tformula\t42\t\"42\"\t=Sheet2!B2*2"), std::string::npos) << dump;
  // Sheet indexes in the dump start at 0, so the third sheet is number 2.
  EXPECT_NE(dump.find("sheet\t2\t\"Sheet3\"\thidden"), std::string::npos) << dump;
  EXPECT_NE(dump.find("style\tB1\tfont \"Calibri\" 11 bold FF0000\tfill 0 FFFF00"), std::string::npos) << dump;
  EXPECT_NE(dump.find("view\tfrozen 0 0\tzoom 150"), std::string::npos) << dump;
  EXPECT_NE(dump.find("print-area\tA1:D6"), std::string::npos) << dump;
  EXPECT_NE(dump.find("name\t\"Total\"\t-1\t\"=Sheet2!$B$2\""), std::string::npos) << dump;
  // Built-in names such as the print area are stored in the file with the _xlnm prefix. The print
  // area has its own line above, so it must not turn up a second time as a defined name.
  EXPECT_EQ(dump.find("_xlnm"), std::string::npos) << dump;

  if (!ktv_test::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  ktv_test::ScratchDir dir("ktv_xlsx_tool");
  const std::string copy = dir / "nostyles.xlsx";
  // zip -d removes just this entry. The relationship that points to it stays in the package, so
  // the reader still looks for the part and has to report it by name.
  ASSERT_EQ(ktv_test::RunShell("cp " + kData + "book.xlsx " + copy + " && zip -q -d " + copy + " xl/styles.xml"), 0);
  EXPECT_NE(CommandOutput(kTool + " sheet dump " + copy + " 2>&1").find("File \"xl/styles.xml\" cannot be found in the package"),
            std::string::npos);
}

// The same checks run on both files, and SCOPED_TRACE adds the file name to a failure, which the
// expectations alone would not show.
TEST(XlsxTool, EncryptedWorkbooksOpenWithTheirPasswordOnly) {
  for (const char* name : {"encrypted-agile.xlsx", "encrypted-standard.xlsx"}) {
    SCOPED_TRACE(name);
    const std::string encrypted = CommandOutput(kTool + " sheet dump " + kData + name + " --password pw");
    EXPECT_NE(encrypted.find("sheet\t1\t\"Sheet2\""), std::string::npos) << encrypted;
    // A wrong or no password and nobody to ask: the wrong-password error, no workbook.
    for (const char* password : {" --password nope", ""}) {
      // The loop's text brings its own leading space and option name, so the empty one gives a
      // command with no --password at all. Standard error is merged in because the error text is
      // part of what is checked.
      const std::string wrong = CommandOutput(kTool + " sheet dump " + kData + name + password + " 2>&1");
      EXPECT_NE(wrong.find("ktvtool: The password you supplied is not correct."), std::string::npos) << wrong;
      // A sheet name in the output would mean that part of the workbook was dumped in spite of the
      // error.
      EXPECT_EQ(wrong.find("\"Sheet1\""), std::string::npos) << wrong;
    }
  }
}

TEST(XlsxTool, DumpsCommentsPicturesTextBoxesAndRules) {
  const std::string dump = CommandOutput(kTool + " sheet dump " + kData + "objs.xlsx");
  // Each entry is a fragment of a line. Tabs at its ends fix where a field begins or stops: the
  // text box entry stops after its anchor kind, so its position is left open, and its text is a
  // separate entry.
  struct Case {
    const char* line;
  } cases[] = {
      {"comment\tB2\tabsolute\t133,10 118x74\tvisible\tauthor \"Ann\"\ttext \"Check this\""},
      {"picture\tD2\ttwo-cell\t177,20 40x20\tvisible\tname \"Picture 1\"\timage 0\t"},
      {"picture\tF2\ttwo-cell\t295,20 40x20\tvisible\tname \"Picture 2\"\timage 0\t"},
      {"textbox\tD8\ttwo-cell\t"},
      {"\ttext \"Hello\""},
      {"rule\tA1:A10\tcellIs operator 4\t=5\tfont \"Calibri\" 11 bold FF0000"},
      {"rule\tA1:A10\tdataBar\tstops min, max\tbar 638EC6 border 638EC6 negative FF0000 negative-border FF0000 axis 000000"},
      {"rule\tA1:A10\ticonSet 3Arrows\tstops percent 0, >=percent 33, >=percent 67"},
      {"rule\tA1:A10\tcolorScale3\tstops min F8696B, percentile 50 FFEB84, max 63BE7B"},
      {"image\t0\tpng\t40x20\t"},
  };
  for (const Case& c : cases) EXPECT_NE(dump.find(c.line), std::string::npos) << c.line << "\n" << dump;
  // Both pictures above name image 0, so the file's shared image must be held once. A second copy
  // would be listed as image 1.
  EXPECT_EQ(dump.find("image\t1"), std::string::npos) << dump;
}

TEST(XlsxTool, ConvertsToXlsxPlainAndEncrypted) {
  ktv_test::ScratchDir dir("ktv_xlsx_tool_convert");
  // The dump of the source file is the expected value for both conversions below. It is not const
  // because one character of it is changed first.
  std::string dump = CommandOutput(kTool + " sheet dump " + kData + "book.xlsx");
  // openpyxl's internal link is a "#" target; ours is a location, read as a reference.
  const size_t link = dump.find("\"#Sheet2!A1\"");
  // This must stop the test: npos + 1 wraps to 0, and the assignment below would then overwrite
  // the first character of the dump.
  ASSERT_NE(link, std::string::npos);
  // The position found is that of the opening quote, so the next character is the '#':
  // \"#Sheet2!A1\" becomes \"=Sheet2!A1\".
  dump[link + 1] = '=';
  ASSERT_EQ(ktv_test::RunShell(kTool + " sheet convert " + kData + "book.xlsx " + (dir / "out.xlsx")), 0);
  // Whole dumps are compared, so a value, style or view setting that the dump shows and the
  // conversion loses fails here.
  EXPECT_EQ(CommandOutput(kTool + " sheet dump " + (dir / "out.xlsx")), dump);
  // The input is a plain file, so for convert the password applies to the file written. For dump,
  // in the next check, it opens the file.
  ASSERT_EQ(ktv_test::RunShell(kTool + " sheet convert " + kData + "book.xlsx " + (dir / "enc.xlsx") + " --password pw"), 0);
  EXPECT_EQ(CommandOutput(kTool + " sheet dump " + (dir / "enc.xlsx") + " --password pw"), dump);
  // A wrong password and nobody to ask: an error, no workbook.
  const std::string wrong = CommandOutput(kTool + " sheet dump " + (dir / "enc.xlsx") + " --password nope 2>&1");
  EXPECT_NE(wrong.find("ktvtool: "), std::string::npos) << wrong;
  EXPECT_EQ(wrong.find("\"Sheet1\""), std::string::npos) << wrong;
}

// objs.xlsx converted: the objects read back alike and by openpyxl, one
// media part for the shared image, well-formed parts.
TEST(XlsxTool, ConvertsCommentsPicturesAndRulesToXlsx) {
  // Both tools are needed from the first checks on, whereas openpyxl is asked for further down,
  // after the checks that do without it.
  if (!ktv_test::HaveTool("unzip") || !ktv_test::HaveTool("xmllint")) GTEST_SKIP() << "unzip or xmllint is not installed";
  ktv_test::ScratchDir dir("ktv_xlsx_tool_objects");
  const std::string out = dir / "out.xlsx";
  ASSERT_EQ(ktv_test::RunShell(kTool + " sheet convert " + kData + "objs.xlsx " + out), 0);
  // The original's comments use the tooltip colour index 81, no warning.
  EXPECT_EQ(CommandOutput(kTool + " sheet dump " + out), CommandOutput(kTool + " sheet dump " + kData + "objs.xlsx"));
  EXPECT_EQ(CommandOutput(kTool + " sheet dump " + kData + "objs.xlsx | grep -c '^warning'"), "0\n");
  // unzip -Z1 lists one entry name per line. Two pictures share the image, so a writer that stored
  // it for each picture would add a second line here.
  EXPECT_EQ(CommandOutput("unzip -Z1 " + out + " | grep '^xl/media/'"), "xl/media/image1.png\n");
  // Media files are left out because a PNG is not XML. xargs returns a failure if xmllint rejects
  // a file, and the && chain passes on a failure of an earlier step. The scratch directory must
  // not already hold \"parts\", or mkdir fails.
  EXPECT_EQ(ktv_test::RunShell("cd " + dir.Path() + " && mkdir parts && cd parts && unzip -q ../out.xlsx && "
                               "find . -type f ! -path './xl/media/*' -print0 | xargs -0 xmllint --noout"),
            0);

  if (ktv_test::RunShell("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-openpyxl is not installed";
  }
  // The script is passed to the shell inside double quotes, so its Python strings use single
  // quotes, and a double quote, dollar sign or backtick added here would be taken by the shell.
  // For a rule with a dxfId, it also prints the font of the differential style which that index
  // selects.
  const std::string script =
      "import openpyxl, sys\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "ws = wb.active\n"
      "c = ws['B2'].comment\n"
      "print(c.author, repr(c.text))\n"
      "for cf in ws.conditional_formatting:\n"
      "    for r in cf.rules:\n"
      "        print(cf.sqref, r.type, r.operator, r.formula, r.dxfId is not None)\n"
      "        if r.dxfId is not None: d = wb._differential_styles[r.dxfId]; print('dxf', d.font.b, d.font.color.rgb.upper())\n";
  // With standard error merged in, a Python traceback ends up in the text that a failing case
  // prints.
  const std::string view = CommandOutput("/usr/bin/python3 -c \"" + script + "\" " + out + " 2>&1");
  // The last word of a rule line says whether it has a differential style. The cellIs rule has
  // one, so a dxf line must follow at once, with bold and red as FFFF0000, alpha first. Icon sets
  // and colour scales carry their own looks and end in False.
  struct Case {
    const char* line;
  } cases[] = {
      {"Ann 'Check this'\n"},
      {"A1:A10 cellIs greaterThan ['5'] True\ndxf True FFFF0000\n"},
      {"A1:A10 iconSet None [] False\n"},
      {"A1:A10 colorScale None [] False\n"},
  };
  for (const Case& c : cases) EXPECT_NE(view.find(c.line), std::string::npos) << c.line << "\n" << view;
}

// Rewrites book.xlsx with an "x:" prefix on every SpreadsheetML element and
// writes a package whose workbook is binary.
const char kPrefixAndBinary[] = R"PY(
import re, sys, zipfile
main = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
src, out = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2], 'w')
for item in src.infolist():
    data = src.read(item.filename)
    if item.filename.startswith('xl/') and item.filename.endswith('.xml') and ('xmlns="%s"' % main).encode() in data:
        text = data.decode('utf-8').replace('xmlns="%s"' % main, 'xmlns:x="%s"' % main)
        data = re.sub(r'<(/?)([A-Za-z]+)([ />])', r'<\1x:\2\3', text).encode('utf-8')
    out.writestr(item, data)
out.close()
b = zipfile.ZipFile(sys.argv[3], 'w')
b.writestr('[Content_Types].xml', '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
b.writestr('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
           '<Relationship Id="rId1" Target="xl/workbook.bin" '
           'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"/></Relationships>')
b.writestr('xl/workbook.bin', bytes(range(256)))
b.close()
)PY";

// The SpreadsheetML parts written with a prefix read as the original; a
// binary workbook (.xlsb) says what it is.
TEST(XlsxTool, PrefixedPartsReadAsPlainOnesAndBinaryWorkbooksAreNamed) {
  if (!ktv_test::HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  ktv_test::ScratchDir dir("ktv_xlsx_tool_prefix");
  // The script takes the source workbook and these two output paths, in this order.
  const std::string prefixed = dir / "prefixed.xlsx", binary = dir / "binary.xlsb";
  {
    // The inner scope closes the stream, so the whole script is on disk before Python runs it.
    std::ofstream script(dir / "make.py");
    script << kPrefixAndBinary;
  }
  ASSERT_EQ(ktv_test::RunShell("/usr/bin/python3 " + (dir / "make.py") + " " + kData + "book.xlsx " + prefixed + " " + binary), 0);
  // Shows that the rewriting took effect, '<row ' having become '<x:row '. If its pattern matched
  // nothing, the next check would compare two dumps of the same content and prove nothing.
  ASSERT_NE(CommandOutput("unzip -p " + prefixed + " xl/worksheets/sheet1.xml").find("<x:row"), std::string::npos);
  EXPECT_EQ(CommandOutput(kTool + " sheet dump " + prefixed), CommandOutput(kTool + " sheet dump " + kData + "book.xlsx"));
  // The whole output is compared, so nothing may be dumped before or after the message. The
  // workbook part is just the byte values 0 to 255, so the message cannot depend on valid content.
  EXPECT_EQ(CommandOutput(kTool + " sheet dump " + binary + " 2>&1"), "ktvtool: Excel binary workbooks (.xlsb) are not supported\n");
}

// LibreOffice reads the data bar of objs.xlsx converted.
TEST(XlsxTool, LibreOfficeReadsTheConvertedDataBar) {
  if (!ktv_test::HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  ktv_test::ScratchDir dir("ktv_xlsx_tool_databar");
  const std::string out = dir / "out.xlsx";
  ASSERT_EQ(ktv_test::RunShell(kTool + " sheet convert " + kData + "objs.xlsx " + out), 0);
  ASSERT_EQ(ktv_test::RunShell("cd " + dir.Path() + " && soffice -env:UserInstallation=file://" + dir.Path() +
                               "/lo --headless --convert-to ods --outdir ods " + out + " >/dev/null 2>&1"),
            0);
  // LibreOffice writes data bars to ODS in its own calcext extension namespace, so this element
  // shows that it understood the rule in our file.
  EXPECT_NE(CommandOutput("unzip -p " + (dir / "ods/out.ods") + " content.xml").find("<calcext:data-bar"), std::string::npos);
}

// The first font of the styles part is the font of cells without a style
// of their own: openpyxl reads it for A1 of our copy.
TEST(XlsxTool, TheFirstFontIsTheDefaultFont) {
  if (ktv_test::RunShell("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-openpyxl is not installed";
  ktv_test::ScratchDir dir("ktv_xlsx_tool_font");
  // The first is book.xlsx with its first font changed, the second is our conversion of it.
  const std::string arial = dir / "arial.xlsx", copy = dir / "copy.xlsx";
  // The count of 1 in each replace limits the change to the first match in the styles part, so the
  // first font becomes Arial 10 and later Calibri fonts stay. The backslashes give \\\" in the
  // shell's double quotes and thus a plain quote in Python.
  ASSERT_EQ(ktv_test::RunShell("/usr/bin/python3 -c \"import sys, zipfile\n"
                               "src = zipfile.ZipFile(sys.argv[1]); out = zipfile.ZipFile(sys.argv[2], 'w')\n"
                               "for item in src.infolist():\n"
                               "    data = src.read(item.filename)\n"
                               "    if item.filename == 'xl/styles.xml': data = data.replace(b'Calibri', b'Arial', 1).replace(b'<sz val=\\\"11\\\"', b'<sz val=\\\"10\\\"', 1)\n"
                               "    out.writestr(item, data)\n"
                               "out.close()\" " + kData + "book.xlsx " + arial),
            0);
  ASSERT_EQ(ktv_test::RunShell(kTool + " sheet convert " + arial + " " + copy), 0);
  EXPECT_EQ(CommandOutput("/usr/bin/python3 -W ignore -c \"import openpyxl, sys\n"
                          "f = openpyxl.load_workbook(sys.argv[1])['Sheet1']['A1'].font\n"
                          "print(f.name, f.sz)\" " + copy),
            "Arial 10.0\n");
  const std::string dump = CommandOutput(kTool + " sheet dump " + arial);
  // A1 uses the default font, so it gets no style line although that font is now Arial. B1 has a
  // font of its own and keeps Calibri 11.
  EXPECT_EQ(dump.find("style\tA1"), std::string::npos) << dump;
  EXPECT_NE(dump.find("style\tB1\tfont \"Calibri\" 11 bold FF0000"), std::string::npos) << dump;
}

// xlsxwriter stores a result with each formula: where our engine lacks the
// function, the cell shows that result, and a save as XLS stores it (as
// xlrd reads it); where the engine has the function, its own.
TEST(XlsxTool, FormulaCellsKeepTheFilesResultWhereTheEngineCannotCompute) {
  if (ktv_test::RunShell("/usr/bin/python3 -c 'import xlsxwriter, xlrd' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-xlsxwriter or python3-xlrd is not installed";
  ktv_test::ScratchDir dir("ktv_xlsx_tool_cached");
  const std::string in = dir / "cached.xlsx", xls = dir / "cached.xls";
  // The last argument of write_formula is the result stored in the file. The 99 for SUM(1,2) is
  // wrong on purpose, so that a stored result can be told from a computed one.
  ASSERT_EQ(ktv_test::RunShell("/usr/bin/python3 -c \"import xlsxwriter, sys\n"
                               "wb = xlsxwriter.Workbook(sys.argv[1]); ws = wb.add_worksheet()\n"
                               "ws.write_formula('A1', '=_xlfn.NOSUCHFUNCTION(1)', None, 42)\n"
                               "ws.write_formula('A2', '=A1*2', None, 84)\n"
                               "ws.write_formula('A3', '=SUM(1,2)', None, 99)\n"
                               "ws.write_formula('A4', '=_xlfn.NOSUCHFUNCTION(2)', None, 'text')\n"
                               "wb.close()\" " + in),
            0);
  const std::string dump = CommandOutput(kTool + " sheet dump " + in);
  // A1 and A4 call an unknown function and show the stored 42 and text. A3 is computed, so it
  // shows 3 and not 99. A2 gives 84 either way, as the stored result or as twice the 42 of A1.
  const char* const kLines[] = {"A1\tformula\t42\t", "A2\tformula\t84\t", "A3\tformula\t3\t", "A4\tformula\t\"text\"\t"};
  for (const char* line : kLines) EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
  ASSERT_EQ(ktv_test::RunShell(kTool + " sheet convert " + in + " " + xls), 0);
  const std::string values =
      CommandOutput("/usr/bin/python3 -c \"import xlrd, sys; s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0); "
                    "print([s.cell_value(r, 0) for r in range(4)])\" " + xls);
  // xlrd does not compute formulas, so these are the results our XLS file holds. It returns
  // numbers as floats, hence 42.0.
  EXPECT_EQ(values, "[42.0, 84.0, 3.0, 'text']\n");
}

}  // namespace
