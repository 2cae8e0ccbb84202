// The XLSX writer: the parts as unzip and xmllint see them, a round trip of
// openpyxl's workbook compared through openpyxl, encrypted saves checked by
// msoffcrypto-tool, refusals that leave the old file alone, and two saves
// with a fixed clock and random source giving the same bytes.
#include "formats/spreadsheet/xlsx/XLSXFormat.h"
#include "formats/spreadsheet/xlsx/XLSXWriter.h"

#include "components/spreadsheet/formula/Formula.h"
#include "components/spreadsheet/model/NumberFormat.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using ktv_test::CommandOutput;
using ktv_test::RunShell;
using ktv_test::ScratchDir;

// The helper scripts lie beside the test sources and are reached from the test data directory
// through its parent.
const std::string kScripts = std::string(KTV_TEST_DATA) + "/../formats/spreadsheet/xlsx/";

// Asks the same interpreter, by full path, that later runs the scripts, since another python3 on
// the PATH may have other modules. An exit code of 0 means the import worked.
bool HavePythonModule(const char* module) {
  return RunShell(std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1") == 0;
}

// Binary mode keeps the bytes as they are, which the signature check of the encrypted file relies
// on. A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fixed clock and random source.
class FixedEnvironment : public TdxSpreadSheetWriterEnvironment {
 public:
  // The fraction of a date serial is the time of day, so this is noon on 2 January 2026.
  double Now() const override { return DateSerial(2026, 1, 2) + 0.5; }
  // Replaces the buffer with count equal bytes, so two saves that ask for the same amounts get the
  // same values.
  void RandomBytes(int count, TBytes& bytes) const override { bytes.assign(size_t(count), 0x5A); }
};

// googletest builds a new fixture for each test, so each one starts with an empty book.
class XlsxWriter : public ::testing::Test {
 protected:
  // Saving or loading by file name passes no format object, unlike the stream calls further down,
  // so the formats have to be registered before a test body runs.
  void SetUp() override { RegisterSpreadSheetFormats(); }
  // Several tests install an environment that is a local variable of the test body. It is gone by
  // the time this runs, so the pointer to it must be cleared before a later test saves.
  void TearDown() override { SetSpreadSheetWriterEnvironment(nullptr); }
  // Row and column count from 0. The same pair goes to the cell and to the parser, because
  // relative references are parsed for the cell that holds the formula.
  void Formula(TdxSpreadSheetTableView& sheet, int row, int column, std::u16string_view text) {
    TdxSpreadSheetFormulaParser parser(book.FormatSettings);
    sheet.CreateCell(row, column).SetAsFormula(parser.Parse(text, row, column));
  }
  // One sheet holding the cases of the part table below.
  void MakeCases() {
    // This reference stays in use after the next line adds another sheet, so AddSheet must not
    // move the sheets that exist.
    TdxSpreadSheetTableView& sheet = book.AddSheet(u"Cases");
    book.AddSheet(u"Sheet2").CreateCell(0, 0).SetAsFloat(1);
    // Works on a copy of the default style, so the default that other cells use stays unchanged.
    TdxSpreadSheetCellStyleHandle bold = *book.CellStyles().DefaultStyle();
    TdxSpreadSheetFontHandle font;
    font.Style = fsBold;
    // The low byte is red here, while the styles part writes alpha, red, green, blue: 0x0000FF
    // comes out as ffff0000.
    font.Color = 0x0000FF;  // red
    bold.Font = book.CellStyles().AddFont(font);
    sheet.CreateCell(0, 0).SetStyle(book.CellStyles().AddStyle(bold));  // blank, styled
    Formula(sheet, 0, 1, u"=1+2");
    auto sum = TdxSpreadSheetFormulaParser(book.FormatSettings).Parse(u"=A1*2", 1, 1);
    // The area is given as left, top, right, bottom, so {1, 1, 2, 3} is B2:C4. The formula is
    // parsed for B2, its first cell, and its tree is then wrapped with the array flag set.
    sheet.CreateCell(1, 1).SetAsFormula(
        std::make_shared<const TdxSpreadSheetFormula>(sum->Root(), true, TdxSpreadSheetArea{1, 1, 2, 3}));
    sheet.CreateCell(0, 2).SetAsDateTime(DateSerial(2024, 2, 29));
    sheet.CreateCell(0, 3).SetAsBoolean(true);
    // XML readers may drop leading blanks unless the element carries xml:space=\"preserve\", so
    // this text forces that attribute.
    sheet.CreateCell(0, 4).SetAsSharedString(book.AddSharedString(u"  lead"));
    // The text looks like the file format's own escape for the character A. Written unchanged, it
    // would be read back as aAb, so its first underscore has to be escaped as _x005F_.
    sheet.CreateCell(0, 5).SetAsSharedString(book.AddSharedString(u"a_x0041_b"));
    // This sum differs from 0.3 in its last digits and needs 17 significant digits to come back as
    // the same double.
    sheet.CreateCell(0, 6).SetAsFloat(0.1 + 0.2);
    // The value is the index of the last frozen row, so 0 freezes one row: ySplit is 1 and the
    // scrolling part starts at A2.
    sheet.FrozenRow = 0;
    // Out of range on purpose: the writer has to limit it to 400. The 40000 copies below are
    // likewise limited to 32767.
    sheet.Options.ZoomFactor = 500;
    // Three neighbouring columns with equal settings, which the writer has to join into a single
    // col element from 1 to 3.
    for (int c = 0; c < 3; ++c) {
      TdxSpreadSheetTableItem& column = sheet.CreateColumn(c);
      column.Size = 100;
      column.CustomSize = true;
    }
    sheet.OptionsPrint.Printing.Copies = 40000;
    // A hyperlink's area starts with the row, unlike the area of the array formula above: {3, 0,
    // 3, 0} is A4, and the next one is A5.
    sheet.Hyperlinks().push_back({3, 0, 3, 0, u"Sheet2!A1", u"", u""});
    sheet.Hyperlinks().push_back({4, 0, 4, 0, u"https://example.com/", u"", u""});
    book.ExternalLinks().push_back(u"other.xlsx");
  }
  // The quotes protect the name from the shell, but unzip itself still treats it as a pattern. A
  // name with square brackets, such as the content types part, would therefore not be found this
  // way.
  std::string Part(const std::string& file, const std::string& part) { return CommandOutput("unzip -p " + file + " '" + part + "'"); }
  TdxSpreadSheet book;
};

TEST_F(XlsxWriter, WritesTheCasesOfTheWorksheetPart) {
  if (!ktv_test::HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  MakeCases();
  ScratchDir dir("ktv_xlsx_writer");
  const std::string file = dir / "cases.xlsx";
  TdxSpreadSheetFiler::SaveToFile(book, file);
  const std::string sheet = Part(file, "xl/worksheets/sheet1.xml");
  const std::string strings = Part(file, "xl/sharedStrings.xml");
  // The table holds references to the two part strings, so these must be declared before it and
  // outlive it.
  struct Case {
    const char* what;
    const std::string& part;
    const char* text;
  } cases[] = {
      {"blank styled cell", sheet, "<c r=\"A1\" s=\"1\" />"},
      {"formula with f and no v", sheet, "<c r=\"B1\" s=\"0\"><f>1+2</f></c>"},
      {"array ref", sheet, "<f t=\"array\" ref=\"B2:C4\">A1*2</f>"},
      {"date as a number", sheet, "<c r=\"C1\" s=\"0\" t=\"n\"><v>45351</v></c>"},
      {"boolean", sheet, "<c r=\"D1\" s=\"0\" t=\"b\"><v>1</v></c>"},
      {"full precision", sheet, "<v>0.30000000000000004</v>"},
      {"frozen first row", sheet, "<pane topLeftCell=\"A2\" state=\"frozen\" activePane=\"bottomLeft\" ySplit=\"1\" />"},
      {"zoom 500 as 400", sheet, "zoomScale=\"400\" zoomScaleNormal=\"400\""},
      {"three equal columns", sheet, "<cols><col max=\"3\" min=\"1\" style=\"0\" width=\""},
      {"copies", sheet, "copies=\"32767\""},
      {"internal link", sheet, "<hyperlink ref=\"A4\" location=\"Sheet2!A1\" />"},
      {"external link", sheet, "<hyperlink ref=\"A5\" r:id=\"rId1\" />"},
      {"leading blanks", strings, "<t xml:space=\"preserve\">  lead</t>"},
      {"literal escape", strings, "<t>a_x005F_x0041_b</t>"},
  };
  for (const Case& c : cases) EXPECT_NE(c.part.find(c.text), std::string::npos) << c.what << "\n" << c.part;
  // The first and the last match coincide when there is exactly one. Two failed searches would be
  // equal as well, but the column case in the table has already required a match.
  EXPECT_EQ(sheet.find("<col "), sheet.rfind("<col ")) << "one column run";
  // The external link in the sheet holds just the id rId1. Its address stands in the sheet's
  // relationships part and has to be marked as external.
  const std::string rels = Part(file, "xl/worksheets/_rels/sheet1.xml.rels");
  EXPECT_NE(rels.find("Target=\"https://example.com/\" TargetMode=\"External\""), std::string::npos) << rels;
  const std::string styles = Part(file, "xl/styles.xml");
  // The test sets bold and colour alone, so Calibri 11 comes from a new font handle's defaults.
  EXPECT_NE(styles.find("<font><color rgb=\"ffff0000\" /><sz val=\"11\" /><name val=\"Calibri\" /><charset val=\"1\" /><b /></font>"),
            std::string::npos)
      << styles;
  // Spreadsheet programs reserve the first two fills for none and gray125, so both must be written
  // even though no cell here has a fill.
  EXPECT_NE(styles.find("<fills count=\"2\"><fill><patternFill patternType=\"none\" /></fill><fill><patternFill patternType=\"gray125\" />"),
            std::string::npos)
      << styles;
  const std::string workbookRels = Part(file, "xl/_rels/workbook.xml.rels");
  EXPECT_NE(workbookRels.find("Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                              "Target=\"worksheets/sheet1.xml\""),
            std::string::npos)
      << workbookRels;
  const std::string workbook = Part(file, "xl/workbook.xml");
  // The book has two sheets and the worksheet ids start at rId1, so the external link gets rId3.
  // This id must agree with the workbook's relationships part.
  EXPECT_NE(workbook.find("<externalReferences><externalReference r:id=\"rId3\" /></externalReferences>"), std::string::npos)
      << workbook;
  EXPECT_NE(Part(file, "xl/externalLinks/_rels/externalLink1.xml.rels").find("Target=\"other.xlsx\" TargetMode=\"External\""),
            std::string::npos);
  // No metadata: no core properties and one package relationship.
  EXPECT_EQ(CommandOutput("unzip -Z1 " + file + " | tr '\\n' ' '"),
            "xl/worksheets/_rels/sheet1.xml.rels xl/worksheets/sheet1.xml xl/worksheets/_rels/sheet2.xml.rels "
            "xl/worksheets/sheet2.xml xl/externalLinks/_rels/externalLink1.xml.rels xl/externalLinks/externalLink1.xml "
            "xl/sharedStrings.xml xl/styles.xml xl/_rels/workbook.xml.rels xl/workbook.xml "
            "_rels/.rels [Content_Types].xml ");
}

TEST_F(XlsxWriter, RoundTripsOpenpyxlsWorkbook) {
  if (!HavePythonModule("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
  if (!ktv_test::HaveTool("xmllint") || !ktv_test::HaveTool("unzip")) GTEST_SKIP() << "xmllint or unzip is not installed";
  ScratchDir dir("ktv_xlsx_roundtrip");
  const std::string in = dir / "book.xlsx", out = dir / "out.xlsx";
  ASSERT_EQ(RunShell("/usr/bin/python3 " + kScripts + "make_book.py " + in), 0);
  TdxSpreadSheetFiler::LoadFromFile(book, in);
  // Gives the document some metadata, so the package gets a core properties part. The entry list
  // checked below expects it, while the book without metadata in the test above has none.
  book.OptionsMetadata.Title = u"Round trip";
  TdxSpreadSheetFiler::SaveToFile(book, out);
  const std::string view = "/usr/bin/python3 " + kScripts + "openpyxl_view.py ";
  std::string expected = CommandOutput(view + in);
  // If the view script failed on both files, the two empty outputs would compare as equal.
  ASSERT_FALSE(expected.empty());
  // openpyxl keeps its internal link as a "#" target; ours is the standard location.
  const size_t link = expected.find("\"#Sheet2!A1\"");
  // Must stop the test: npos + 1 wraps to 0 and the erase below would take away the first
  // character.
  ASSERT_NE(link, std::string::npos);
  // Drops just the '#' after the opening quote, so \"#Sheet2!A1\" becomes \"Sheet2!A1\", the form
  // of a location attribute.
  expected.erase(link + 1, 1);
  EXPECT_EQ(CommandOutput(view + out), expected);
  EXPECT_EQ(CommandOutput("unzip -Z1 " + out + " | tail -4 | tr '\\n' ' '"),
            "xl/workbook.xml docProps/core.xml _rels/.rels [Content_Types].xml ");
  // This workbook has no media parts, so every file in the package must be well-formed XML and
  // none is left out.
  EXPECT_EQ(RunShell("cd " + dir.Path() + " && mkdir parts && cd parts && unzip -q ../out.xlsx && "
                     "find . -type f -print0 | xargs -0 xmllint --noout"),
            0);
  // testzip reads each entry and compares its checksum. It returns the name of the first bad
  // entry, or None.
  EXPECT_EQ(CommandOutput("/usr/bin/python3 -c 'import zipfile,sys; print(zipfile.ZipFile(sys.argv[1]).testzip())' " + out),
            "None\n");
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  const std::string csv = "cd " + dir.Path() + " && soffice -env:UserInstallation=file://" + dir.Path() +
                          "/lo --headless --convert-to csv --outdir ";
  // The CSV files are named after their inputs, book.csv and out.csv, and go to separate
  // directories. Comparing them shows whether LibreOffice displays the same values for both
  // workbooks.
  ASSERT_EQ(RunShell(csv + "a " + in + " >/dev/null 2>&1 && " + csv + "b " + out + " >/dev/null 2>&1"), 0);
  EXPECT_EQ(ReadAll(dir / "b/out.csv"), ReadAll(dir / "a/book.csv"));
}

// Where the group summaries stand and the cell the scrolling pane shows
// first come back from our copy as openpyxl wrote them.
TEST_F(XlsxWriter, SummaryPlacesAndThePanesTopLeftCellSurvive) {
  if (!HavePythonModule("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
  ScratchDir dir("ktv_xlsx_summary");
  const std::string in = dir / "in.xlsx", out = dir / "out.xlsx";
  // The shell gets the script in single quotes, so its Python strings use double quotes. The first
  // argument chooses between writing the workbook and printing its settings, and the trailing
  // blank separates the arguments appended later.
  const std::string script =
      "/usr/bin/python3 -c 'import sys, openpyxl\n"
      "if sys.argv[1] == \"make\":\n"
      "  wb = openpyxl.Workbook(); ws = wb.active; ws[\"A1\"] = 1\n"
      "  ws.sheet_properties.outlinePr = openpyxl.worksheet.properties.Outline(summaryBelow=False, summaryRight=False)\n"
      "  ws.freeze_panes = \"B3\"; ws.sheet_view.pane.topLeftCell = \"D20\"\n"
      "  wb.save(sys.argv[2])\n"
      "else:\n"
      "  ws = openpyxl.load_workbook(sys.argv[2]).active; o = ws.sheet_properties.outlinePr; p = ws.sheet_view.pane\n"
      "  print(o.summaryBelow, o.summaryRight, p.topLeftCell, p.xSplit, p.ySplit)' ";
  ASSERT_EQ(RunShell(script + "make " + in), 0);
  const std::string expected = CommandOutput(script + "show " + in);
  // Checks the starting point before our code is involved. Freezing at B3 holds one column and two
  // rows, hence the splits 1 and 2, while D20 is the scrolled position, set separately.
  ASSERT_EQ(expected, "False False D20 1.0 2.0\n");
  TdxSpreadSheetFiler::LoadFromFile(book, in);
  EXPECT_FALSE(book.Sheet(0).SummaryBelow);
  // Rows count from 0 in the model, so row 20 of D20 is 19.
  EXPECT_EQ(book.Sheet(0).PaneTopRow, 19);
  TdxSpreadSheetFiler::SaveToFile(book, out);
  EXPECT_EQ(CommandOutput(script + "show " + out), expected);
  // and through an XLS copy (WSBOOL and PANE)
  const std::string mid = dir / "mid.xls", back = dir / "back.xlsx";
  TdxSpreadSheetFiler::SaveToFile(book, mid);
  // A new document, so what is saved below can come from the XLS file alone and not from the book
  // loaded before.
  TdxSpreadSheet copy;
  TdxSpreadSheetFiler::LoadFromFile(copy, mid);
  TdxSpreadSheetFiler::SaveToFile(copy, back);
  EXPECT_EQ(CommandOutput(script + "show " + back), expected);
}

// Outline groups, column widths, the selection and the style of the columns
// to the sheet's end survive XLSX -> XLS -> XLSX as openpyxl reads them, and
// LibreOffice's XLSX of our XLS shows them too.
TEST_F(XlsxWriter, OutlinesSelectionAndColumnStylesSurviveTheXlsCopy) {
  if (!HavePythonModule("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
  ScratchDir dir("ktv_xlsx_outline");
  const std::string in = dir / "in.xlsx", mid = dir / "mid.xls", out = dir / "out.xlsx";
  const std::string script = "/usr/bin/python3 " + kScripts + "outline_book.py ";
  ASSERT_EQ(RunShell(script + "make " + in), 0);
  const std::string expected = CommandOutput(script + "show " + in);
  // Fixing the text here proves that openpyxl wrote and reads the settings. Without it, settings
  // missing from both files would still compare as equal.
  ASSERT_EQ(expected, "rows [0, 1, 2, 2, 1, 0]\ncolumns [(0, 9), (1, 20), (1, 20), (0, 30), (0, 12)]\n"
                      "selection C3 ['B2:C4', 'E1']\nbold [False, True, True, True]\n");
  TdxSpreadSheetFiler::LoadFromFile(book, in);
  TdxSpreadSheetFiler::SaveToFile(book, mid);
  // The second half starts from an empty document, so the settings have to pass through the XLS
  // file.
  TdxSpreadSheet copy;
  TdxSpreadSheetFiler::LoadFromFile(copy, mid);
  TdxSpreadSheetFiler::SaveToFile(copy, out);
  EXPECT_EQ(CommandOutput(script + "show " + out), expected);
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  // LibreOffice converts our XLS file, not our XLSX, so a mistake that our XLS writer and reader
  // share would show up here.
  ASSERT_EQ(RunShell("cd " + dir.Path() + " && soffice -env:UserInstallation=file://" + dir.Path() +
                     "/lo --headless --convert-to xlsx --outdir office " + mid + " >/dev/null 2>&1"),
            0);
  EXPECT_EQ(CommandOutput(script + "show " + dir.Path() + "/office/mid.xlsx"), expected);
}

// A cell's font survives the save: openpyxl reads back the bold red it wrote.
TEST_F(XlsxWriter, KeepsTheFontsOpenpyxlWrote) {
  if (!HavePythonModule("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
  ScratchDir dir("ktv_xlsx_fonts");
  const std::string in = dir / "in.xlsx", out = dir / "out.xlsx";
  const std::string script = "/usr/bin/python3 " + kScripts + "font_cells.py ";
  ASSERT_EQ(RunShell(script + "make " + in), 0);
  const std::string expected = CommandOutput(script + "show " + in);
  // The unstyled A1 is listed beside the bold red cells, so a save that gave the font to every
  // cell would fail as well.
  ASSERT_EQ(expected, "A1 False None\nB1 True FF0000\nB2 True FF0000\nB3 True FF0000\n");
  TdxSpreadSheetFiler::LoadFromFile(book, in);
  TdxSpreadSheetFiler::SaveToFile(book, out);
  EXPECT_EQ(CommandOutput(script + "show " + out), expected);
}

TEST_F(XlsxWriter, EncryptsWithThePassword) {
  ScratchDir dir("ktv_xlsx_encrypted");
  const std::string file = dir / "enc.xlsx";
  MakeCases();
  book.Password = u"pw";
  TdxSpreadSheetFiler::SaveToFile(book, file);
  // An encrypted workbook is stored inside an OLE compound file, not as a bare ZIP package. These
  // eight bytes are the signature of such a file.
  EXPECT_EQ(ReadAll(file).substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  TdxSpreadSheet reread;
  // The password has to be on the document before loading, since LoadFromFile takes none.
  reread.Password = u"pw";
  TdxSpreadSheetFiler::LoadFromFile(reread, file);
  ASSERT_EQ(reread.SheetCount(), 2);
  EXPECT_EQ(reread.Sheet(0).Caption(), u"Cases");
  // The checks above used our own reader. From here on another program decrypts the file, which
  // also catches errors that our writer and reader have in common.
  if (!ktv_test::HaveTool("msoffcrypto-tool") || !HavePythonModule("openpyxl"))
    GTEST_SKIP() << "msoffcrypto-tool or python3-openpyxl is not installed";
  ASSERT_EQ(RunShell("msoffcrypto-tool -p pw " + file + " " + (dir / "dec.xlsx")), 0);
  EXPECT_EQ(CommandOutput("/usr/bin/python3 -c 'import openpyxl,sys; print(openpyxl.load_workbook(sys.argv[1]).sheetnames)' " +
                          (dir / "dec.xlsx")),
            "['Cases', 'Sheet2']\n");
}

TEST_F(XlsxWriter, SavesWithAFixedClockAndRandomSourceAlike) {
  FixedEnvironment fixed;
  // The writer keeps using this pointer, so the object must live through all saves of the test.
  // TearDown clears it.
  SetSpreadSheetWriterEnvironment(&fixed);
  MakeCases();
  book.OptionsMetadata.Title = u"Same";
  // A data bar's extension id comes from the random source too.
  TdxSpreadSheetConditionalFormattingRule bar;
  bar.Kind = TdxSpreadSheetConditionalFormattingRuleKind::DataBar;
  // In left, top, right, bottom order this is A1:A10.
  bar.Areas = {{0, 0, 0, 9}};
  book.Sheet(0).ConditionalFormatting().push_back(bar);
  // The empty password saves a plain package. The second round encrypts, which draws on the random
  // source for more than the data bar's id.
  for (const char16_t* password : {u"", u"pw"}) {
    book.Password = password;
    TMemoryStream a, b;
    // Both saves use the same book object, so the comparison also fails if the first save changes
    // something that the second one writes.
    TdxSpreadSheetFiler::SaveToStream(book, a, TdxSpreadSheetXLSXFormat());
    TdxSpreadSheetFiler::SaveToStream(book, b, TdxSpreadSheetXLSXFormat());
    EXPECT_EQ(a.Bytes(), b.Bytes());
  }
}

TEST_F(XlsxWriter, RefusesAWorkbookWithoutVisibleSheetsAndKeepsTheOldFile) {
  ScratchDir dir("ktv_xlsx_hidden");
  const std::string file = dir / "old.xlsx";
  {
    // The scope ends before the save, so the old content is on disk by then.
    std::ofstream old(file);
    old << "old content";
  }
  book.AddSheet(u"A").SetVisible(false);
  book.AddSheet(u"B").SetVisible(false);
  // EXPECT_THROW would not give access to the message. FAIL covers a save that goes through, and
  // an exception of another type fails the test by itself.
  try {
    TdxSpreadSheetFiler::SaveToFile(book, file);
    FAIL() << "saved";
  } catch (const EdxSpreadSheetError& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot save the document because none of its sheets are visible. Make at least one sheet visible and try again.");
  }
  // The refusal has to come before the existing file is truncated or replaced.
  EXPECT_EQ(ReadAll(file), "old content");
}

// A save that fails after the first sheet, or while encrypting, leaves the destination empty.
TEST_F(XlsxWriter, AFailedSaveWritesNothing) {
  MakeCases();
  {
    TMemoryStream destination;
    // The writer is used directly because SaveToStream, as called in these tests, offers no place
    // for a progress handler.
    TdxSpreadSheetXLSXWriter writer(book, destination);
    // A report of 0 percent passes, so the exception comes once part of the work is done.
    writer.OnProgress = [](int percent) {
      if (percent > 0) throw std::runtime_error("stopped");
    };
    EXPECT_THROW(writer.WriteData(), std::runtime_error);
    // The package must not reach the destination piece by piece, or its first parts would already
    // be there when the exception is thrown.
    EXPECT_EQ(destination.Size(), 0);
  }
  // Overrides the random source alone and leaves the clock as the base class has it. The override
  // may be private because it is called through the base class.
  class NoRandom : public TdxSpreadSheetWriterEnvironment {
    void RandomBytes(int, TBytes&) const override { throw std::runtime_error("no random bytes"); }
  } noRandom;
  SetSpreadSheetWriterEnvironment(&noRandom);
  // The password makes the save encrypt, and encryption is what asks for random bytes in this
  // book.
  book.Password = u"pw";
  TMemoryStream destination;
  EXPECT_THROW(TdxSpreadSheetFiler::SaveToStream(book, destination, TdxSpreadSheetXLSXFormat()), std::runtime_error);
  EXPECT_EQ(destination.Size(), 0);
}

TEST_F(XlsxWriter, TemplatesDifferOnlyInTheWorkbookContentType) {
  FixedEnvironment fixed;
  SetSpreadSheetWriterEnvironment(&fixed);
  MakeCases();
  TMemoryStream workbook, workbookTemplate;
  TdxSpreadSheetFiler::SaveToStream(book, workbook, TdxSpreadSheetXLSXFormat());
  TdxSpreadSheetFiler::SaveToStream(book, workbookTemplate, TdxSpreadSheetXLTXFormat());
  // The packages are in memory, so the part is read with the ZIP reader and not with the Part
  // helper, which needs a file.
  auto types = [](TMemoryStream& package) {
    TdxZIPStreamReader zip(package);
    TMemoryStream part;
    zip.Extract("[Content_Types].xml", part);
    return std::string(part.Bytes().begin(), part.Bytes().end());
  };
  std::string a = types(workbook), b = types(workbookTemplate);
  const std::string sheet = "spreadsheetml.sheet.main+xml", templ = "spreadsheetml.template.main+xml";
  // Must stop the test, since replace with npos as its position throws std::out_of_range.
  ASSERT_NE(a.find(sheet), std::string::npos);
  // Replaces the first match in a. After that the two content type lists have to be equal to the
  // last byte, so any further difference between the formats in this part fails.
  EXPECT_EQ(a.replace(a.find(sheet), sheet.size(), templ), b);
}

// Pictures on two sheets: each image is one media part across the workbook,
// a GIF gets its Default content type, and the drawing's internal link keeps
// its "#" target.
TEST_F(XlsxWriter, StoresEachImageOnceWithItsContentType) {
  FixedEnvironment fixed;
  SetSpreadSheetWriterEnvironment(&fixed);
  // Only the leading signatures are real and the rest is filler. AddImage gets no name or type, so
  // the file endings expected below must follow from these first bytes, without decoding the
  // pictures.
  const std::string gifBytes = "GIF89a\x01\x01;", pngBytes = "\x89PNG\r\n\x1a\nxxxx";
  const TdxSharedImageHandle gif = book.AddImage(std::vector<uint8_t>(gifBytes.begin(), gifBytes.end()));
  const TdxSharedImageHandle png = book.AddImage(std::vector<uint8_t>(pngBytes.begin(), pngBytes.end()));
  // Anchors the picture from column 0 of the given row to column 1 of the next one, so pictures
  // two rows apart do not overlap.
  auto picture = [](const TdxSharedImageHandle& image, int row) {
    TdxSpreadSheetContainer c;
    c.Kind = TdxSpreadSheetContainerKind::Picture;
    c.AnchorPoint1 = {{row, 0}, 0, 0, true};
    c.AnchorPoint2 = {{row + 1, 1}, 0, 0, true};
    c.Picture.Image = image;
    return c;
  };
  TdxSpreadSheetContainer linked = picture(gif, 0);
  // The link belongs to the drawing and not to cells, so its area is set to -1 throughout. The
  // reference =Two!A1 has to be written as the target #Two!A1.
  linked.Hyperlink = TdxSpreadSheetHyperlink{-1, -1, -1, -1, u"=Two!A1", u"", u""};
  // Four pictures use two images. The GIF comes first and becomes image1, the PNG becomes image2,
  // and the later uses of the GIF, on this sheet and on the next, must reuse image1.
  book.AddSheet(u"One").Containers() = {linked, picture(png, 2), picture(gif, 4)};
  book.AddSheet(u"Two").Containers() = {picture(gif, 0)};
  TMemoryStream package;
  TdxSpreadSheetFiler::SaveToStream(book, package, TdxSpreadSheetXLSXFormat());
  TdxZIPStreamReader zip(package);
  // Returns a marker for a part that does not exist, so a missing part can be told from an empty
  // one.
  auto part = [&zip](const char* name) {
    TMemoryStream bytes;
    if (!zip.Extract(name, bytes)) return std::string("(none)");
    return std::string(bytes.Bytes().begin(), bytes.Bytes().end());
  };
  EXPECT_EQ(part("xl/media/image1.gif"), gifBytes);
  EXPECT_EQ(part("xl/media/image2.png"), pngBytes);
  // A third media file would mean that the second use of the GIF was stored again.
  EXPECT_EQ(part("xl/media/image3.gif"), "(none)");
  const std::string types = part("[Content_Types].xml");
  // The entries have to be adjacent, so this also checks that the GIF type is the last Default
  // before the overrides and is not listed again after itself.
  EXPECT_NE(types.find("<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\" />"
                       "<Default Extension=\"gif\" ContentType=\"image/gif\" /><Override"),
            std::string::npos)
      << types;
  // Each of the two sheets gets a drawing part of its own, although they share the media part.
  EXPECT_NE(types.find("<Override PartName=\"/xl/drawings/drawing2.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\""),
            std::string::npos)
      << types;
  const std::string rels = part("xl/drawings/_rels/drawing1.xml.rels");
  EXPECT_NE(rels.find("Target=\"#Two!A1\""), std::string::npos) << rels;
  EXPECT_NE(rels.find("Target=\"/xl/media/image1.gif\""), std::string::npos) << rels;
  // The second sheet's drawing points to the same media file as the first, which shows that images
  // are shared across the workbook and not just within a sheet.
  EXPECT_NE(part("xl/drawings/_rels/drawing2.xml.rels").find("Target=\"/xl/media/image1.gif\""), std::string::npos);
}

}  // namespace
