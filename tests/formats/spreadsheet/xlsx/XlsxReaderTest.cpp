// The XLSX reader on packages built here, part by part, each showing one
// rule or one mended fault.
#include "formats/spreadsheet/xlsx/XLSXFormat.h"
#include "formats/spreadsheet/xlsx/XLSXReader.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Stream.h"
#include "formats/containers/zip/ZipPackage.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "support/ExternalTools.h"

#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace {

// Runs the XLSX reader on packages assembled in memory and checks the workbook that comes out.
// Book::Build turns fragments of XML into a map from part name to text, Zip packs that map into a
// stream, and Load hands the stream to the filer and recalculates; the tests then look at the
// fixture's book directly or through Text, FormulaText and Warnings. Damage is done either to the
// map between Build and Zip or to the zipped bytes afterwards. The theme test drives the reader
// class itself, because it inspects data the reader holds, and the last test calls helper
// functions without a package.
std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

using Parts = std::map<std::string, std::string>;

// Packs the parts in the map's order, sorted by name, and returns a stream the caller owns,
// rewound to its start so it can be read at once. The texts go in as raw bytes with their size, so
// a part may be empty or malformed XML.
std::unique_ptr<TMemoryStream> Zip(const Parts& parts) {
  auto stream = std::make_unique<TMemoryStream>();
  {
    TdxZIPStreamWriter zip(*stream);
    for (const auto& [name, text] : parts) zip.AddFile(name, text.data(), int64_t(text.size()));
    // A ZIP's directory comes after its entries, so the archive has to be finished, and the writer
    // gone, before the stream is rewound and handed out.
    zip.Close();
  }
  stream->SetPosition(0);
  return stream;
}

// Pasted into the root tags of the workbook, worksheet, styles and shared strings parts. It makes
// the spreadsheet namespace the default and binds the prefix "r", which the r:id attributes in the
// test fragments depend on.
const char kMain[] = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
// Ends in a slash so that a relationship type is made by appending its last word, as in kRel +
// "styles". Without that slash it is the namespace bound to "r" in kMain.
const char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A workbook of worksheets (name, sheetData and the rest of the sheet) and
// optional styles; `sheetsXml` replaces the generated sheet list when given.
struct Book {
  // The second string is the inside of the worksheet element, pasted in unescaped, so element
  // order and well-formedness are up to the test.
  std::vector<std::pair<std::string, std::string>> Sheets;
  // Styles and SharedStrings hold the inside of their root elements; when one is empty, neither
  // its part nor its relationship is written. WorkbookExtra lands after the closing sheets tag,
  // and ExtraRels goes among the workbook's relationships.
  std::string Styles, SharedStrings, WorkbookExtra, SheetsXml, ExtraRels;
  // Whole parts by full name. A name that Build also generates replaces the generated text.
  Parts Extra;

  // Assembles the parts without changing the Book, so one Book can be built several times and each
  // copy altered separately.
  Parts Build() const {
    Parts p;
    p["[Content_Types].xml"] =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
        "spreadsheetml.sheet.main+xml\"/></Types>";
    p["_rels/.rels"] = std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                   "<Relationship Id=\"rId1\" Type=\"") + kRel + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::string sheets;
    for (size_t i = 0; i < Sheets.size(); ++i) {
      // One number ties a sheet together: the first entry gets "1" and so rId1, sheetId 1 and
      // sheet1.xml. Fragments given in SheetsXml or Extra count on this numbering.
      std::string n = std::to_string(i + 1);
      rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
      sheets += "<sheet name=\"" + Sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
      p["xl/worksheets/sheet" + n + ".xml"] = std::string("<worksheet ") + kMain + ">" + Sheets[i].second + "</worksheet>";
    }
    if (!Styles.empty()) {
      rels += std::string("<Relationship Id=\"rS\" Type=\"") + kRel + "styles\" Target=\"styles.xml\"/>";
      p["xl/styles.xml"] = std::string("<styleSheet ") + kMain + ">" + Styles + "</styleSheet>";
    }
    if (!SharedStrings.empty()) {
      rels += std::string("<Relationship Id=\"rT\" Type=\"") + kRel + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
      p["xl/sharedStrings.xml"] = std::string("<sst ") + kMain + ">" + SharedStrings + "</sst>";
    }
    p["xl/_rels/workbook.xml.rels"] = rels + ExtraRels + "</Relationships>";
    // SheetsXml takes the place of the list only. The worksheet parts and their rId1, rId2
    // relationships are still generated, so a custom list can point at them in another order or
    // add entries of its own.
    p["xl/workbook.xml"] = std::string("<workbook ") + kMain + "><sheets>" + (SheetsXml.empty() ? sheets : SheetsXml) +
                           "</sheets>" + WorkbookExtra + "</workbook>";
    // Must come last: assignment overwrites, which is how a test swaps in its own
    // [Content_Types].xml.
    for (const auto& [name, text] : Extra) p[name] = text;
    return p;
  }
};

class XlsxReader : public ::testing::Test {
 protected:
  // Google Test makes a new fixture for each test, so this registration is repeated many times in
  // one process.
  void SetUp() override { RegisterSpreadSheetFormats(); }

  // Calculating after the load is what lets the tests tell computed results from cached ones. The
  // stream lives only for the duration of this call.
  void Load(const Parts& parts) {
    auto stream = Zip(parts);
    TdxSpreadSheetFiler::LoadFromStream(book, *stream);
    TdxSpreadSheetCalculator(book).Calculate();
  }
  std::string Text(int sheet, const char* cell) {
    int row = 0, column = 0;
    EXPECT_TRUE(ParseCellName(QString(cell).toStdU16String(), row, column));
    const TdxSpreadSheetCell* c = book.Sheet(sheet).FindCell(row, column);
    return c ? U8(CellDisplayText(book, *c)) : "<none>";
  }
  std::string FormulaText(int sheet, const char* cell) {
    int row = 0, column = 0;
    ParseCellName(QString(cell).toStdU16String(), row, column);
    const TdxSpreadSheetCell* c = book.Sheet(sheet).FindCell(row, column);
    return c && c->Formula() ? U8(FormulaAsText(*c->Formula(), row, column)) : "<none>";
  }
  // Joins the warnings into one string, so a test can search for part of a message or compare with
  // "" to require that there were none.
  std::string Warnings() {
    std::string out;
    for (const auto& w : book.Warnings) out += U8(w.Text) + "\n";
    return out;
  }
  // Starts empty for every test but is reused by the loads inside one test.
  TdxSpreadSheet book;
};

TEST_F(XlsxReader, CellValuesByType) {
  Book b;
  // Index 0 is "shared" and index 1 an empty string, so the index 7 used by F1 lies past the end
  // of the table.
  b.SharedStrings = "<si><t>shared</t></si><si><t/></si>";
  // Rows and cells without an "r" take the next place after their predecessor: the row after row 1
  // becomes row 2 with cells A2 and B2, the cell after C6 is D6, and the row after row 6 starts at
  // A7.
  b.Sheets = {{"S", "<sheetData><row r=\"1\">"
                    "<c r=\"A1\"><v>1.5</v></c><c r=\"B1\"><v>abc</v></c><c r=\"C1\" t=\"e\"><v>#n/a</v></c>"
                    "<c r=\"D1\" t=\"b\"><v>1</v></c><c r=\"E1\" t=\"s\"><v>0</v></c><c r=\"F1\" t=\"s\"><v>7</v></c>"
                    "<c r=\"G1\" t=\"str\"><v>12</v></c><c r=\"H1\" t=\"d\"><v>2024-01-01</v></c>"
                    "<c r=\"I1\" t=\"inlineStr\"><is><r><t>in</t></r><r><rPr><b/></rPr><t>line</t></r></is></c>"
                    "<c r=\"J1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"></t></is></c><c r=\"K1\" t=\"s\"><v>1</v></c>"
                    "<c r=\"L1\" t=\"inlineStr\"><v><is><t>in v</t></is></v></c>"
                    "</row><row><c><v>2</v></c><c><v>3</v></c></row>"
                    "<row r=\"6\"><c r=\"C6\"><v>4</v></c><c><v>5</v></c></row><row><c><v>6</v></c></row></sheetData>"}};
  Load(b.Build());
  struct Case {
    const char* cell;
    std::string text;
  } cases[] = {{"A1", "1.5"}, {"B1", "abc"}, {"C1", "#N/A"}, {"D1", "TRUE"}, {"E1", "shared"}, {"F1", "<none>"},
               {"G1", "12"}, {"H1", "<none>"}, {"I1", "inline"}, {"L1", "in v"}, {"A2", "2"}, {"B2", "3"}, {"C6", "4"}, {"D6", "5"}, {"A7", "6"}};
  for (const Case& c : cases) {
    std::string got = Text(0, c.cell);
    // For F1, with its bad index, and H1, with its ISO date, either a missing cell or a blank one
    // is accepted.
    if (c.text == "<none>" && got == "") got = "<none>";
    EXPECT_EQ(got, c.text) << c.cell;
  }
  EXPECT_NE(Warnings().find("The \"7\" shared string index is invalid"), std::string::npos) << Warnings();
  // empty texts stay empty, as openpyxl reads them
  for (int column : {9, 10}) {
    // Columns 9 and 10 are J1, an empty inline string, and K1, the empty shared string. The
    // display text cannot tell an empty string from a blank cell, so the data type is checked as
    // well.
    const TdxSpreadSheetCell* empty = book.Sheet(0).FindCell(0, column);
    ASSERT_TRUE(empty) << column;
    EXPECT_EQ(empty->DataType(), TdxSpreadSheetCellDataType::cdtString) << column;
    EXPECT_EQ(U8(empty->AsValue().text), "") << column;
  }
  // I1 is built from "in" and a bold "line". The dynamic_cast fails, and the assertion with it, if
  // the reader flattened the two into a plain string.
  const auto* rich = dynamic_cast<const TdxSpreadSheetFormattedSharedString*>(book.Sheet(0).FindCell(0, 8)->SharedString().get());
  ASSERT_TRUE(rich);
  ASSERT_EQ(rich->Runs().size(), 1u);
  // Positions count from one: "in" takes characters 1 and 2, so the bold run starts at 3. The
  // first piece has no rPr and makes no run, which leaves a single one.
  EXPECT_EQ(rich->Runs()[0].StartIndex, 3);
  EXPECT_TRUE(rich->Runs()[0].Font->Style & fsBold);
}

// Blanks of texts stand as written, with or without xml:space, in shared
// and inline strings and in rich runs (openpyxl reads them so); indentation
// between the elements adds nothing.  A "v" loses its surrounding blanks,
// a "str" cell's too (openpyxl keeps those).
TEST_F(XlsxReader, TextsKeepTheirBlanks) {
  Book b;
  // Index 2 joins three runs whose blanks add up: "a " plus two blanks plus " b" gives four blanks
  // between the letters. Index 3 has line breaks around its t element that must not join the tab
  // inside it.
  b.SharedStrings = "\n  <si><t> </t></si>\n  <si><t xml:space=\"preserve\">  two</t></si>"
                    "<si><r><t>a </t></r><r><t>  </t></r><r><t xml:space=\"preserve\"> b</t></r></si>"
                    "<si>\n <t>\t</t>\n</si>";
  // B1 writes its index as " 1 ", which has to be trimmed before it is read as a number. H1 does
  // the same for a plain numeric value.
  b.Sheets = {{"S", "<sheetData><row r=\"1\">"
                    "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v> 1 </v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
                    "<c r=\"D1\" t=\"s\"><v>3</v></c>"
                    "<c r=\"E1\" t=\"inlineStr\"><is><t>   </t></is></c>"
                    "<c r=\"F1\" t=\"inlineStr\"><is>\n<t xml:space=\"preserve\">end </t>\n</is></c>"
                    "<c r=\"G1\" t=\"str\"><v> str </v></c><c r=\"H1\"><v> 7 </v></c>"
                    "</row></sheetData>"}};
  Load(b.Build());
  struct Case {
    int column;
    std::string text;
  } cases[] = {{0, " "}, {1, "  two"}, {2, "a    b"}, {3, "\t"}, {4, "   "}, {5, "end "}, {6, "str"}};
  for (const Case& c : cases) {
    // The stored text is compared rather than the display text, so that nothing done for display
    // can hide a lost or added blank.
    const TdxSpreadSheetCell* cell = book.Sheet(0).FindCell(0, c.column);
    ASSERT_TRUE(cell) << c.column;
    EXPECT_EQ(cell->DataType(), TdxSpreadSheetCellDataType::cdtString) << c.column;
    EXPECT_EQ(U8(cell->AsValue().text), c.text) << c.column;
  }
  // H1 is left out of the table above because it must load as a number, not as a string.
  EXPECT_EQ(Text(0, "H1"), "7");
  EXPECT_EQ(Warnings(), "");
}

// Masters carry the text, dependents only "si"; cached values are not kept;
// R1C1 in calcPr does not change how the A1 texts are read.
TEST_F(XlsxReader, FormulasSharedArrayAndComputed) {
  Book b;
  b.WorkbookExtra = "<calcPr refMode=\"R1C1\"/>";
  // The cached 99s are deliberately wrong. B1 must show 1*2 = 2 and B3 3*2 = 6, which can only
  // come from calculating. C3 refers to a sheet that stands later in the workbook, so the
  // reference has to survive until that sheet exists.
  b.Sheets = {{"S", "<sheetData>"
                    "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">A1*2</f><v>99</v></c></row>"
                    "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>99</v></c></row>"
                    "<row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"B3\"><f t=\"shared\" si=\"0\"/></c>"
                    "<c r=\"C3\"><f>Other!A1+1</f><v>0</v></c></row></sheetData>"},
              {"Other", "<sheetData><row r=\"1\"><c r=\"A1\"><v>41</v></c></row></sheetData>"}};
  Load(b.Build());
  // The master text belongs to B1; one row down, A1 becomes A2, and two rows down A3.
  EXPECT_EQ(FormulaText(0, "B2"), "=A2*2");
  EXPECT_EQ(FormulaText(0, "B3"), "=A3*2");
  EXPECT_EQ(Text(0, "B1"), "2");
  EXPECT_EQ(Text(0, "B3"), "6");
  EXPECT_EQ(Text(0, "C3"), "42");
  // The setting is kept as a view option even though the formula texts above were read in A1
  // style.
  EXPECT_TRUE(book.OptionsView.R1C1Reference);
}

// Chart sheets create no sheet but count for localSheetId; very hidden loads hidden.
TEST_F(XlsxReader, SheetsNamesAndPrintAreas) {
  Book b;
  b.Sheets = {{"A", "<sheetData/>"}, {"B", "<sheetData/>"}};
  // The chart sheet's target is not added to the package, so the load also shows that the reader
  // gets by without that part.
  b.ExtraRels = std::string("<Relationship Id=\"rC\" Type=\"") + kRel + "chartsheet\" Target=\"chartsheets/sheet1.xml\"/>";
  // In file order Chart is 0, A is 1 and B is 2, while in the loaded book A is 0 and B is 1. A
  // localSheetId uses the first numbering and has to be translated to the second.
  b.SheetsXml = "<sheet name=\"Chart\" sheetId=\"9\" r:id=\"rC\"/><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
                "<sheet name=\"B\" sheetId=\"2\" state=\"veryHidden\" r:id=\"rId2\"/>";
  // Two of the five names are the built-in print names, which go into the print options of sheet A
  // and do not appear among the book's defined names; that leaves Local, Lost and Total.
  b.WorkbookExtra = "<definedNames><definedName name=\"Local\" localSheetId=\"2\">B!$A$1</definedName>"
                    "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"1\">A!$B$2:$C$4,A!$E$5</definedName>"
                    "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"1\">A!$1:$2,A!$A:$A</definedName>"
                    "<definedName name=\"Lost\" localSheetId=\"7\">A!$A$1</definedName>"
                    "<definedName name=\"Total\"> A!$A$1 </definedName></definedNames>";
  Load(b.Build());
  ASSERT_EQ(book.SheetCount(), 2);
  EXPECT_TRUE(book.Sheet(0).Visible());
  EXPECT_FALSE(book.Sheet(1).Visible());
  std::map<std::string, std::pair<int, std::string>> names;
  // The scope is the index of the loaded sheet, or -1 for the whole workbook. Keying by caption
  // would merge duplicates, so the size check also shows that the three names differ.
  for (const auto& n : book.DefinedNames()) names[U8(n.Caption)] = {n.Scope, U8(n.Reference)};
  EXPECT_EQ(names.size(), 3u);
  // localSheetId 2 is B in file order, hence scope 1 in the book. The reference is stored as a
  // formula with a leading "=".
  EXPECT_EQ(names["Local"], std::make_pair(1, std::string("=B!$A$1")));
  // The blanks around the reference in the file are gone before the "=" is put in front.
  EXPECT_EQ(names["Total"], std::make_pair(-1, std::string("=A!$A$1")));
  // Sheet 7 does not exist, so the name is kept with workbook scope and a warning is raised. A
  // name missing from the map would give a scope of 0 here and fail.
  EXPECT_EQ(names["Lost"].first, -1);
  EXPECT_NE(Warnings().find("Sheet with ID=\"7\" cannot be found"), std::string::npos);
  const auto& source = book.Sheet(0).OptionsPrint.Source;
  // The print area has two ranges, B2:C4 and E5, and a single rectangle to hold them, so it grows
  // to enclose both: columns 1 to 4 and rows 1 to 4, counted from zero.
  EXPECT_EQ((std::vector<int>{source.AreaLeft, source.AreaTop, source.AreaRight, source.AreaBottom}), (std::vector<int>{1, 1, 4, 4}));
  // $1:$2 becomes rows 0 to 1 and $A:$A column 0 to 0; both ends are inclusive.
  EXPECT_EQ((std::vector<int>{source.RowsToRepeatFirst, source.RowsToRepeatLast, source.ColumnsToRepeatFirst,
                              source.ColumnsToRepeatLast}),
            (std::vector<int>{0, 1, 0, 0}));
}

TEST_F(XlsxReader, ColumnsRowsAndDefaultSizes) {
  Book b;
  // The col elements count from one, so min 2 to max 3 are columns 1 and 2 in the book. The last
  // range runs from 16000 far past the end of a sheet.
  b.Sheets = {{"S", "<sheetFormatPr defaultColWidth=\"20\" defaultRowHeight=\"30\" customHeight=\"1\"/>"
                    "<cols><col min=\"2\" max=\"3\" width=\"5\" customWidth=\"1\"/><col min=\"5\" max=\"5\" hidden=\"1\"/>"
                    "<col min=\"16000\" max=\"70000\" width=\"3\"/></cols>"
                    "<sheetData><row r=\"2\" ht=\"45\" customHeight=\"1\"/><row r=\"3\" hidden=\"1\"/></sheetData>"},
              {"T", "<cols><col min=\"1\" max=\"16384\" width=\"12\"/></cols><sheetData/>"}};
  Load(b.Build());
  const auto& s = book.Sheet(0);
  // Widths in the file are in characters. The expected pixels come from the helper, so the test
  // does not fix the conversion itself.
  TdxSpreadSheetExcelColumnWidthHelper widths;
  EXPECT_EQ(s.DefaultColumnWidth, widths.WidthToPixels(20));
  // Heights are in points: 30 pt at 96 pixels per inch is 30 * 96 / 72 = 40 pixels. The 45 pt row
  // below gives 60 in the same way.
  EXPECT_EQ(s.DefaultRowHeight, 40);
  EXPECT_EQ(s.ColumnWidth(1), widths.WidthToPixels(5));
  // Hidden columns and rows report a size of 0.
  EXPECT_EQ(s.ColumnWidth(4), 0);
  EXPECT_EQ(s.RowHeight(1), 60);
  EXPECT_EQ(s.RowHeight(2), 0);
  // The column range past the sheet's end is clamped to its last column.
  EXPECT_EQ(s.Columns().rbegin()->first, kMaxSheetColumn);
  // Three entries come from columns 1, 2 and 4; the rest are those from index 15999 (file column
  // 16000) up to the last column, both ends included.
  EXPECT_EQ(s.Columns().size(), 3u + (kMaxSheetColumn - 15999 + 1));
  // One range over the full width of the sheet becomes the default width instead of thousands of
  // separate column entries.
  EXPECT_TRUE(book.Sheet(1).Columns().empty());
  EXPECT_EQ(book.Sheet(1).DefaultColumnWidth, widths.WidthToPixels(12));
}

TEST_F(XlsxReader, MergesLinksViewsPrintingProtection) {
  Book b;
  // Besides the settings checked below, the sheet holds items that must be passed over: a merge
  // with an unreadable reference, a first-page header with differentFirst off, and a row break not
  // marked as manual.
  b.Sheets = {{"S", "<sheetViews><sheetView topLeftCell=\"A10\" zoomScale=\"80\" showGridLines=\"0\" tabSelected=\"1\">"
                    "<pane ySplit=\"1\" topLeftCell=\"A11\" activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>"
                    "<sheetData/><sheetProtection sheet=\"1\" password=\"CC1A\"/>"
                    "<mergeCells><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"bad\"/></mergeCells>"
                    "<hyperlinks><hyperlink ref=\"A1\" location=\"T!B2\" display=\"go\"/><hyperlink ref=\"C1\" r:id=\"rL\"/></hyperlinks>"
                    "<pageMargins left=\"0.5\" right=\"0.5\" top=\"1\" bottom=\"1\" header=\"0.25\" footer=\"0.25\"/>"
                    "<pageSetup orientation=\"landscape\" scale=\"80\" paperSize=\"9\"/>"
                    "<headerFooter differentFirst=\"0\"><oddHeader>&amp;LLeft&amp;CMid &amp;P&amp;RRight</oddHeader>"
                    "<firstHeader>&amp;Cskipped</firstHeader></headerFooter>"
                    "<rowBreaks><brk id=\"10\" man=\"1\"/><brk id=\"20\"/></rowBreaks>"},
              {"T", "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr><sheetData/><pageSetup scale=\"80\"/>"}};
  // Relationships of the worksheet rather than the workbook; the hyperlink on C1 finds its target
  // here through rL. TargetMode External marks the target as an address and not a part of the
  // package.
  b.Extra["xl/worksheets/_rels/sheet1.xml.rels"] =
      std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                  "<Relationship Id=\"rL\" Type=\"") + kRel + "hyperlink\" Target=\"https://example.com/a?b\" TargetMode=\"External\"/></Relationships>";
  Load(b.Build());
  const auto& s = book.Sheet(0);
  EXPECT_EQ(s.FrozenRow, 9);  // the first row shown plus the split
  // -1 stands for no frozen column, since the pane has only a ySplit.
  EXPECT_EQ(s.FrozenColumn, -1);
  EXPECT_EQ(s.Options.ZoomFactor, 80);
  EXPECT_EQ(s.Options.GridLines, TdxDefaultBoolean::bFalse);
  // Only A1:B2 is left; the reference "bad" is dropped without stopping the load.
  ASSERT_EQ(s.MergedCells().size(), 1u);
  EXPECT_EQ(s.MergedCells()[0], (TdxSpreadSheetArea{0, 0, 1, 1}));
  ASSERT_EQ(s.Hyperlinks().size(), 2u);
  // A location inside the workbook is stored as a formula-like reference with "=", while the
  // external link below keeps its address unchanged.
  EXPECT_EQ(U8(s.Hyperlinks()[0].Value), "=T!B2");
  EXPECT_EQ(U8(s.Hyperlinks()[0].DisplayText), "go");
  EXPECT_EQ(U8(s.Hyperlinks()[1].Value), "https://example.com/a?b");
  const auto& p = s.OptionsProtection;
  EXPECT_TRUE(p.Protected);
  // The sheetProtection element has no attributes for these actions, so the result rests on their
  // defaults, under which protecting the sheet forbids them.
  EXPECT_FALSE(p.AllowDeleteRows || p.AllowFormatCells || p.AllowInsertColumns);
  EXPECT_TRUE(p.AllowSelectLockedCells && p.AllowSort);
  // A bare password attribute is the old short hash, with no algorithm name, salt or spin count;
  // it must come back as the same four hex digits.
  EXPECT_EQ(p.ProtectionInfo.kind, TdxSpreadSheetProtectionInfo::Kind::Standard);
  EXPECT_EQ(U8(p.ProtectionInfo.KeyWordAsHex()), "CC1A");
  const auto& print = s.OptionsPrint;
  EXPECT_EQ(print.Page.Orientation, TdxSpreadSheetTableViewOptionsPrintPageOrientation::oppoLandscape);
  EXPECT_EQ(print.Page.Paper.SizeID, 9);
  EXPECT_DOUBLE_EQ(print.Page.Margins.Left, 0.5);
  // &L, &C and &R split the text into sections, while &P is a field code and stays in the section
  // for later use.
  EXPECT_EQ(U8(print.HeaderFooter.CommonHeader.CenterSection), "Mid &P");
  EXPECT_EQ(U8(print.HeaderFooter.CommonHeader.RightSection), "Right");
  EXPECT_TRUE(print.HeaderFooter.FirstPageHeader.Empty());
  // The break at 20 has no man="1" and is left out.
  EXPECT_EQ(print.Pagination.RowPageBreaks, std::vector<int>{10});
  // Sheet T gives both a scale and fitToPage; fitToPage decides the mode.
  EXPECT_EQ(book.Sheet(1).OptionsPrint.Page.ScaleMode, TdxSpreadSheetTableViewOptionsPrintPageScaleMode::oppsmFitToPage);
  EXPECT_EQ(book.ActiveSheetIndex(), 0);
}

// Items are addressed by position: fontId="1" is the second font, and a cell's s="2" the third xf.
// xf 1 uses everything, xf 2 names the same items but turns them off with its apply attributes, xf
// 3 has only a pattern fill and xf 4 only a number format.
const char kStyles[] =
    "<numFmts><numFmt numFmtId=\"164\" formatCode=\"0.000\"/></numFmts>"
    "<fonts><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
    "<font><b/><i val=\"0\"/><u val=\"double\"/><sz val=\"14.4\"/><color indexed=\"10\"/><name val=\"Arial\"/></font></fonts>"
    "<fills><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF00FF00\"/></patternFill></fill>"
    "<fill><patternFill patternType=\"darkGrid\"><fgColor indexed=\"64\"/><bgColor rgb=\"#0000FF\"/></patternFill></fill></fills>"
    "<borders><border/><border><left style=\"thin\"><color rgb=\"FFFF0000\"/></left><top style=\"bogus\"/><bottom style=\"none\"/></border></borders>"
    "<cellXfs><xf/><xf fontId=\"1\" fillId=\"1\" borderId=\"1\" numFmtId=\"164\"/>"
    "<xf fontId=\"1\" fillId=\"1\" borderId=\"1\" applyFill=\"0\" applyFont=\"0\" applyBorder=\"0\" numFmtId=\"10\" applyNumberFormat=\"0\">"
    "<alignment horizontal=\"center\" wrapText=\"1\"/><protection locked=\"0\"/></xf><xf fillId=\"2\"/><xf numFmtId=\"56\"/></cellXfs>";

TEST_F(XlsxReader, Styles) {
  Book b;
  b.Styles = kStyles;
  b.Sheets = {{"S", "<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\" s=\"2\"><v>0.5</v></c>"
                    "<c r=\"C1\" s=\"3\"/><c r=\"D1\" s=\"4\"><v>37438</v></c></row></sheetData>"}};
  Load(b.Build());
  // an East Asian built-in date without its code in the file: LibreOffice's short date
  EXPECT_EQ(Text(0, "D1"), "7/1/2002");
  // A1 uses xf 1, where font, fill, border and number format all come from the file.
  const auto& a = *book.Sheet(0).FindCell(0, 0)->Style();
  EXPECT_EQ(U8(a.Font->Name), "Arial");
  // Sizes are whole numbers here, so 14.4 becomes 14.
  EXPECT_EQ(a.Font->Size, 14);
  // An exact comparison, not a test of one flag: i val="0" must not set italic, and the double
  // underline adds no flag either.
  EXPECT_EQ(a.Font->Style, fsBold);
  EXPECT_EQ(a.Font->Color, TColor(0x0000FF));  // standard palette: red
  // TColor holds its bytes as blue, green, red, so the file's FFFF0000 for the left border reads
  // 0x0000FF below. Green looks the same in both orders.
  EXPECT_EQ(a.Brush->BackgroundColor, TColor(0x00FF00));
  EXPECT_EQ(a.Borders->Borders[bLeft].Style, TdxSpreadSheetCellBorderStyle::sscbsThin);
  EXPECT_EQ(a.Borders->Borders[bLeft].Color, TColor(0x0000FF));
  // An unknown style name falls back to the default border, which is distinct from the explicit
  // "none" on the bottom edge.
  EXPECT_EQ(a.Borders->Borders[bTop].Style, TdxSpreadSheetCellBorderStyle::sscbsDefault);
  EXPECT_EQ(a.Borders->Borders[bBottom].Style, TdxSpreadSheetCellBorderStyle::sscbsNone);
  EXPECT_EQ(U8(a.DataFormat->FormatCode), "0.000");
  EXPECT_EQ(Text(0, "A1"), "1.000");
  const auto& bStyle = *book.Sheet(0).FindCell(0, 1)->Style();
  const auto& plain = *book.CellStyles().DefaultStyle();
  // xf 2 names font 1, fill 1 and border 1, but with the apply attributes at 0 it must end up with
  // the default style's items.
  EXPECT_TRUE(bStyle.Font == plain.Font && bStyle.Brush == plain.Brush && bStyle.Borders == plain.Borders);
  EXPECT_EQ(Text(0, "B1"), "50.00%");  // the built-in format applies without applyNumberFormat
  EXPECT_EQ(bStyle.AlignHorz, TdxSpreadSheetDataAlignHorz::ssahCenter);
  // Exact equality again: wrapText sets the one flag, and locked="0" means that no other flag
  // remains.
  EXPECT_EQ(bStyle.States, csWordWrap);
  // C1 has a style but no value, so the cell must be created for its style alone.
  const auto& c = *book.Sheet(0).FindCell(0, 2)->Style();
  EXPECT_EQ(c.Brush->Style, TdxSpreadSheetCellFillStyle::sscfsDiagCrossHatch);
  // Indexed colour 64 is no palette entry but the system foreground, which maps to the default
  // colour.
  EXPECT_EQ(c.Brush->ForegroundColor, clDefault);
  // The fill colour is written "#0000FF", with a hash and no alpha digits; it still reads as blue,
  // 0xFF0000 in TColor's byte order.
  EXPECT_EQ(c.Brush->BackgroundColor, TColor(0xFF0000));
}

TEST_F(XlsxReader, ThemeColoursWithTints) {
  Book b;
  b.ExtraRels = std::string("<Relationship Id=\"rTh\" Type=\"") + kRel + "theme\" Target=\"theme/theme1.xml\"/>";
  // The scheme defines only three of its colours, and the style lists hold one sample for each
  // kind of brush and pen handling checked below.
  b.Extra["xl/theme/theme1.xml"] =
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements><a:clrScheme name=\"x\">"
      "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1><a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>"
      "<a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1></a:clrScheme>"
      "<a:fmtScheme><a:fillStyleLst><a:solidFill><a:schemeClr val=\"phClr\"><a:lumMod val=\"50000\"/></a:schemeClr></a:solidFill>"
      "<a:gradFill><a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"FF0000\"/></a:gs><a:gs pos=\"100000\"><a:srgbClr val=\"0000FF\"/></a:gs></a:gsLst>"
      "<a:lin ang=\"10800000\"/></a:gradFill><a:pattFill prst=\"horz\"><a:fgClr><a:srgbClr val=\"000000\"/></a:fgClr>"
      "<a:bgClr><a:srgbClr val=\"FFFFFF\"/></a:bgClr></a:pattFill><a:pattFill prst=\"pct5\"/><a:pattFill prst=\"nonesuch\"/></a:fillStyleLst>"
      "<a:lnStyleLst><a:ln w=\"19050\"><a:prstDash val=\"sysDot\"/></a:ln></a:lnStyleLst></a:fmtScheme></a:themeElements></a:theme>";
  // Theme index 4 is accent1. Index 12 is one past the last of the twelve colours, so that font
  // has to fall back and raise a warning.
  b.Styles = "<fonts><font><color theme=\"1\"/></font><font><color theme=\"4\" tint=\"0.5\"/></font><font><color theme=\"12\"/></font></fonts>"
             "<cellXfs><xf fontId=\"0\"/><xf fontId=\"1\"/><xf fontId=\"2\"/></cellXfs>";
  b.Sheets = {{"S", "<sheetData><row r=\"1\"><c r=\"A1\" s=\"0\"/><c r=\"B1\" s=\"1\"/><c r=\"C1\" s=\"2\"/></row></sheetData>"}};
  auto stream = Zip(b.Build());
  // The reader is used directly because ThemeData belongs to it. No calculation follows, as the
  // cells carry only styles.
  TdxSpreadSheetXLSXReader reader(book, *stream);
  reader.ReadData();
  const auto& theme = reader.ThemeData;
  // The list keeps its full length whatever the scheme defines; slots without a colour hold
  // clDefault.
  ASSERT_EQ(theme.Colors.size(), 12u);
  // The scheme lists dk1 before lt1, but theme indexes count the light one first: 0 is lt1, white,
  // and 1 is dk1, black.
  EXPECT_EQ(theme.Colors[1], TColor(0x000000));
  EXPECT_EQ(theme.Colors[0], TColor(0xFFFFFF));
  EXPECT_EQ(theme.Colors[10], clDefault);  // no hlink in the scheme
  EXPECT_EQ(theme.ColorMap.at(u"tx1"), theme.Colors[1]);
  EXPECT_EQ(book.Sheet(0).FindCell(0, 0)->Style()->Font->Color, TColor(0x000000));
  // 0xC47244 is the scheme's 4472C4 with its bytes in TColor order.
  EXPECT_EQ(book.Sheet(0).FindCell(0, 1)->Style()->Font->Color, TdxSpreadSheetColorHelper::ApplyTint(0xC47244, 0.5));
  EXPECT_EQ(book.Sheet(0).FindCell(0, 2)->Style()->Font->Color, clDefault);
  EXPECT_NE(Warnings().find("The \"12\" color index is invalid"), std::string::npos);
  ASSERT_EQ(theme.Brushes.size(), 5u);
  EXPECT_EQ(theme.Brushes[0].BrushStyle, TdxGPBrush::Style::Solid);
  // Brush colours are alpha, red, green, blue, unlike TColor. The placeholder phClr is resolved to
  // accent1 here. Halving shows in the sum of the largest and smallest channel: 0xC4 + 0x44 = 264
  // becomes 0x64 + 0x20 = 132.
  EXPECT_EQ(theme.Brushes[0].Color, 0xFF203864u);  // 4472C4 at half its luminance
  EXPECT_EQ(theme.Brushes[1].BrushStyle, TdxGPBrush::Style::Gradient);
  // Angles are in 60000ths of a degree, so 10800000 is 180 degrees: a horizontal gradient with its
  // stops in reverse, which puts the blue one first.
  EXPECT_EQ(theme.Brushes[1].Mode, TdxGPBrush::GradientMode::Horizontal);
  ASSERT_EQ(theme.Brushes[1].Stops.size(), 2u);
  EXPECT_EQ(theme.Brushes[1].Stops[0].Color, 0xFF0000FFu);  // reversed for 180 degrees
  for (int i : {2, 3}) {
    EXPECT_EQ(theme.Brushes[size_t(i)].BrushStyle, TdxGPBrush::Style::Texture) << i;
    // A pattern becomes an 8 by 8 tile of pixels. The brush at index 3 names no colours and still
    // gets its tile.
    EXPECT_EQ(theme.Brushes[size_t(i)].Texture.size(), 64u) << i;
  }
  EXPECT_EQ(theme.Brushes[2].Texture[0], 0xFF000000u);  // the horizontal line in the foreground colour
  // Eight pixels make a row, so index 8 is the first pixel of the second row, which lies off the
  // line and shows the background.
  EXPECT_EQ(theme.Brushes[2].Texture[8], 0xFFFFFFFFu);
  // An unknown pattern name gives an empty brush but keeps its place, so the positions of the list
  // stay as in the file.
  EXPECT_EQ(theme.Brushes[4].BrushStyle, TdxGPBrush::Style::Clear);
  ASSERT_EQ(theme.Pens.size(), 1u);
  // Line widths are in EMU: 19050 at 9525 per pixel (96 pixels per inch) is 2 pixels.
  EXPECT_DOUBLE_EQ(theme.Pens[0].Width, 2.0);
  EXPECT_EQ(theme.Pens[0].Style, TdxSpreadSheetPenStyle::Dot);
}

TEST_F(XlsxReader, DamagedAndForeignPackages) {
  // Content from before the failing loads, so the checks below can show that an error leaves the
  // book as it was.
  book.AddSheet(u"Before").CreateCell(0, 0).SetAsFloat(7);
  Book b;
  b.Styles = "<cellXfs><xf/></cellXfs>";
  b.Sheets = {{"S", "<sheetData/>"}};
  Parts parts = b.Build();
  // The workbook's relationship to the styles stays in place while the part it names is removed.
  parts.erase("xl/styles.xml");
  auto stream = Zip(parts);
  try {
    TdxSpreadSheetFiler::LoadFromStream(book, *stream);
    // Reached only if nothing was thrown; without it a load that wrongly succeeds would pass
    // unnoticed.
    ADD_FAILURE() << "a missing part loaded";
  } catch (const EdxSpreadSheetError& e) {
    EXPECT_STREQ(e.what(), "File \"xl/styles.xml\" cannot be found in the package");
  }
  ASSERT_EQ(book.SheetCount(), 1);
  EXPECT_EQ(U8(book.Sheet(0).Caption()), "Before");

  auto foreign = Zip({{"readme.txt", "hello"}, {"data/x.bin", "1234"}});
  EXPECT_FALSE(TdxSpreadSheetXLSXFormat().CanReadFromStream(*foreign));
  try {
    TdxSpreadSheetFiler::LoadFromStream(book, *foreign);
    ADD_FAILURE() << "a foreign ZIP loaded";
  } catch (const EdxSpreadSheetFormatError& e) {
    EXPECT_STREQ(e.what(), "Unsupported document format");
  }

  // A Strict Open XML package names its parts in other namespaces: it is not
  // taken by content, and its reader says why.
  Parts strict = b.Build();
  // Only the type of the root relationship changes; the other parts are those of an ordinary
  // package.
  strict["_rels/.rels"] =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
      "Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
      "</Relationships>";
  auto strictStream = Zip(strict);
  const TdxSpreadSheetXLSXFormat xlsx;
  EXPECT_FALSE(xlsx.CanReadFromStream(*strictStream));
  try {
    // The format is passed explicitly because detection by content has just refused the stream.
    // Only then does the reader get far enough to give its specific message.
    TdxSpreadSheetFiler::LoadFromStream(book, *strictStream, &xlsx);
    ADD_FAILURE() << "a Strict Open XML package loaded";
  } catch (const EdxSpreadSheetFormatError& e) {
    EXPECT_STREQ(e.what(), "Strict Open XML workbooks are not supported");
  }
  EXPECT_EQ(U8(book.Sheet(0).Caption()), "Before");

  // A package cut short before its directory says so.
  {
    auto whole = Zip(b.Build());
    // The directory stands at the end of a ZIP, so the first half of the file keeps the leading
    // entries and loses it.
    std::vector<uint8_t> head(size_t(whole->Size()) / 2);
    whole->Read(head.data(), int64_t(head.size()));
    ktv_test::ScratchDir dir("ktv_xlsx_cut");
    ktv_test::WriteFileBytes(dir / "cut.xlsx", head);
    try {
      TdxSpreadSheetFiler::LoadFromFile(book, dir / "cut.xlsx");
      ADD_FAILURE() << "a package without its directory loaded";
    } catch (const EdxSpreadSheetFormatError& e) {
      EXPECT_STREQ(e.what(), "Unsupported document format: the ZIP directory at the end of the file is missing or damaged");
    }
  }

  // A worksheet cut off in the middle keeps its first rows and says so.
  Book cut;
  // Ends inside the opening tag of a cell in row 3, after two complete rows.
  cut.Sheets = {{"S", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c></row><row r=\"3\"><c r"}};
  Parts damaged = cut.Build();
  std::string& sheet = damaged["xl/worksheets/sheet1.xml"];
  // Build closes the worksheet element after the fragment; taking that off again makes the text
  // really stop in the middle of a tag. The ZIP entry around it is intact.
  sheet.erase(sheet.size() - std::string("</worksheet>").size());
  Load(damaged);
  EXPECT_EQ(Text(0, "A2"), "2");
  EXPECT_NE(Warnings().find("\"xl/worksheets/sheet1.xml\" part is damaged"), std::string::npos) << Warnings();

  // A part whose data fails its CRC check keeps its rows too, with the warning.
  Book crc;
  crc.Sheets = {{"S", "<sheetData><row r=\"1\"><c r=\"A1\"><v>5</v></c></row></sheetData>"}};
  // Zipped here rather than through Load, since the damage has to be done to the finished bytes;
  // going through Zip again would write a matching CRC.
  auto zipped = Zip(crc.Build());
  std::vector<uint8_t> bytes(size_t(zipped->Size()));
  zipped->Read(bytes.data(), int64_t(bytes.size()));
  const std::string name = "xl/worksheets/sheet1.xml";
  // Set once a header has been found, so that a change in the writer's layout fails here instead
  // of testing an undamaged package. In the loop below a local header starts PK 3 4, with its name
  // at offset 30 and CRC at 14; a directory entry starts PK 1 2, with 46 and 16.
  bool patched = false;
  // The entry's CRC in its local header and in the directory.
  for (const auto& [kind, nameAt, crcAt] : {std::tuple{3, 30, 14}, std::tuple{1, 46, 16}})
    for (size_t i = 0; i + nameAt + name.size() <= bytes.size(); ++i)
      if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == kind && bytes[i + 3] == kind + 1 &&
          std::string(bytes.begin() + long(i + nameAt), bytes.begin() + long(i + nameAt + name.size())) == name) {
        // Inverts the same CRC byte in both headers, so the two copies still agree with each other
        // and only the data disagrees.
        bytes[i + crcAt] ^= 0xFF;
        patched = true;
      }
  ASSERT_TRUE(patched);
  TMemoryStream corrupt(std::move(bytes));
  // The cut worksheet above raised the same message; clearing the list makes the last check depend
  // on this load alone.
  book.Warnings.clear();
  TdxSpreadSheetFiler::LoadFromStream(book, corrupt);
  TdxSpreadSheetCalculator(book).Calculate();
  EXPECT_EQ(Text(0, "A1"), "5");
  EXPECT_NE(Warnings().find("\"xl/worksheets/sheet1.xml\" part is damaged"), std::string::npos) << Warnings();
}

TEST_F(XlsxReader, WorkbookWithoutContentTypeOverrideAndRelativeTargets) {
  Book b;
  b.Sheets = {{"S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>"}};
  Parts parts = b.Build();
  // With no override for the workbook, its part can be found only through the package's root
  // relationship.
  parts["[Content_Types].xml"] = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  // The shared strings found through "../" from the workbook's folder.
  parts["xl/_rels/workbook.xml.rels"].insert(parts["xl/_rels/workbook.xml.rels"].find("</Relationships>"),
                                            std::string("<Relationship Id=\"rT\" Type=\"") + kRel +
                                                "sharedStrings\" Target=\"../xl/strings/../sst.xml\"/>");
  // Resolved from xl/, the target goes up and back into xl/, enters strings/ and leaves it again,
  // ending at xl/sst.xml. The text tests the _xHHHH_ escape too: _x0041_ is the letter A.
  parts["xl/sst.xml"] = std::string("<sst ") + kMain + "><si><t xml:space=\"preserve\">x_x0041_</t></si></sst>";
  Load(parts);
  EXPECT_EQ(Text(0, "A1"), "xA");
}

// Packages other writers make that openpyxl reads: a damaged package
// relationship part (the workbook found through its content type),
// relationship ids under another prefix, and formulas the engine cannot
// compute (another workbook's function, a count the function does not
// take) showing their cached results.
TEST_F(XlsxReader, UnusualPackagesReadAsOpenpyxlReadsThem) {
  // openpyxl serves as the reference reader below, so without it there is nothing to compare with
  // and the test is skipped.
  if (ktv_test::RunShell("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-openpyxl is not installed";
  Book plain;
  plain.SharedStrings = "<si><t>text</t></si>";
  // A2 and B2 carry formulas whose cached results must be shown, C2 one that can be calculated,
  // and D2 a number cell with an empty value.
  plain.Sheets = {{"S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>5</v></c></row>"
                        "<row r=\"2\"><c r=\"A2\" t=\"str\"><f>[1]!LUCANET(\"Ist\")</f><v>pls. update</v></c>"
                        "<c r=\"B2\" t=\"e\"><f>FLOOR(beta,1,2)</f><v>#NAME?</v></c>"
                        "<c r=\"C2\"><f>B1*2</f><v>10</v></c><c r=\"D2\" t=\"n\"><v></v></c></row></sheetData>"}};
  // openpyxl finds the shared strings through their content type
  const std::string types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                            "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
                            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                            "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-"
                            "officedocument.spreadsheetml.worksheet+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" "
                            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>";
  plain.Extra["[Content_Types].xml"] = types;
  Parts damaged = plain.Build();
  // No longer XML after its first line, so the root relationship to the workbook cannot be read.
  damaged["_rels/.rels"] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\nCORRUPTED";
  Parts prefixed = plain.Build();
  // kRel's size includes the terminating zero, so subtracting 2 drops that and the trailing slash,
  // leaving the bare namespace. The prefix is declared on the sheet element itself, after the
  // attribute that uses it.
  prefixed["xl/workbook.xml"] = std::string("<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets>"
                                            "<sheet name=\"S\" sheetId=\"1\" d3p1:id=\"rId1\" xmlns:d3p1=\"") + std::string(kRel, sizeof kRel - 2) +
                                "\"/></sheets></workbook>";
  // The package's own parts with a prefix, as Python's XML writers give them.
  Parts packagePrefixed = plain.Build();
  // Renames the given elements to ns0: and turns the default namespace declaration into one for
  // that prefix, so <Types xmlns="..."> becomes <ns0:Types xmlns:ns0="...">. The searched text
  // includes the following blank or bracket, which keeps "Relationship" from matching inside
  // "Relationships". The text must contain a default xmlns declaration.
  auto prefix = [](std::string text, std::initializer_list<const char*> names) {
    for (const char* name : names)
      for (const std::string& from : {std::string("<") + name + " ", std::string("<") + name + ">", std::string("</") + name + ">"})
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
          text.insert(at + (from[1] == '/' ? 2 : 1), "ns0:");
    // Only the first declaration is changed; 5 is the length of "xmlns", so the prefix lands just
    // before the equals sign.
    const size_t xmlns = text.find("xmlns=");
    return text.insert(xmlns + 5, ":ns0");
  };
  packagePrefixed["[Content_Types].xml"] = prefix(packagePrefixed["[Content_Types].xml"], {"Types", "Default", "Override"});
  for (const char* rels : {"_rels/.rels", "xl/_rels/workbook.xml.rels"})
    packagePrefixed[rels] = prefix(packagePrefixed[rels], {"Relationships", "Relationship"});
  // A sheet that names no part is left out, as openpyxl leaves it.
  Book noPart = plain;
  // The second sheet has an empty relationship id; the count of one sheet at the end of the loop
  // shows that it is left out.
  noPart.SheetsXml = "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Gone\" sheetId=\"2\" r:id=\"\"/>";
  ktv_test::ScratchDir dir("ktv_xlsx_unusual");
  const std::pair<const char*, Parts> cases[] = {{"damaged.xlsx", damaged},
                                                 {"prefixed.xlsx", prefixed},
                                                 {"package-prefixed.xlsx", packagePrefixed},
                                                 {"no-part.xlsx", noPart.Build()}};
  for (const auto& [name, parts] : cases) {
    SCOPED_TRACE(name);
    const std::string file = dir / name;
    auto zip = Zip(parts);
    std::vector<uint8_t> bytes(size_t(zip->Size()));
    zip->Read(bytes.data(), int64_t(bytes.size()));
    ktv_test::WriteFileBytes(file, bytes);
    // Prints the first sheet's non-empty cells, row by row, as name=value. With data_only,
    // openpyxl returns cached results instead of formulas.
    const std::string expected = ktv_test::CommandOutput(
        "/usr/bin/python3 -c 'import sys, openpyxl\n"
        "ws = openpyxl.load_workbook(sys.argv[1], data_only=True).worksheets[0]\n"
        "print(\" \".join(\"%s=%s\" % (c.coordinate, c.value) for r in ws.iter_rows() for c in r if c.value is not None))' " + file);
    // Pins the reference output first, so a difference in openpyxl's own reading is not mistaken
    // for one in this reader.
    ASSERT_EQ(expected, "A1=text B1=5 A2=pls. update B2=#NAME? C2=10\n");
    // The same book is loaded again for each case, so a load must replace what the previous one
    // left.
    Load(parts);
    std::string ours;
    for (const char* cell : {"A1", "B1", "A2", "B2", "C2"}) ours += std::string(ours.empty() ? "" : " ") + cell + "=" + Text(0, cell);
    EXPECT_EQ(ours + "\n", expected);
    // Showing the cached text must not cost the cell its formula.
    EXPECT_EQ(FormulaText(0, "A2"), "=[1]!LUCANET(\"Ist\")");
    EXPECT_EQ(book.SheetCount(), 1);
    EXPECT_EQ(Text(0, "D2"), "");  // "<v></v>" in a number cell: no value
  }
}

// Items of the styles part inside mc:AlternateContent are taken from its
// mc:Fallback, as a reader that knows none of the extensions takes them.
TEST_F(XlsxReader, StylesInsideAlternateContentTakeTheFallback) {
  const std::string mc = "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
  Book b;
  // Taking the fallbacks makes font 1 the bold 9 and xf 1 the one that uses it, with xf 2 back on
  // font 0. Counting both branches would shift the later positions; dropping the block would leave
  // s="1" on the plain font.
  b.Styles = "<fonts><font><sz val=\"11\"/></font><mc:AlternateContent " + mc +
             "><mc:Choice Requires=\"hs\"><font><sz val=\"20\"/></font></mc:Choice>"
             "<mc:Fallback><font><sz val=\"9\"/><b/></font></mc:Fallback></mc:AlternateContent></fonts>"
             "<cellXfs><xf fontId=\"0\"/><mc:AlternateContent " + mc +
             "><mc:Choice Requires=\"hs\"><xf fontId=\"0\"/></mc:Choice><mc:Fallback><xf fontId=\"1\"/></mc:Fallback>"
             "</mc:AlternateContent><xf fontId=\"0\"/></cellXfs>";
  b.Sheets = {{"S", "<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\" s=\"2\"><v>2</v></c></row></sheetData>"}};
  Load(b.Build());
  EXPECT_EQ(Warnings(), "");
  const TdxSpreadSheetCell* a1 = book.Sheet(0).FindCell(0, 0);
  const TdxSpreadSheetCell* b1 = book.Sheet(0).FindCell(0, 1);
  // Guards the pointers read below; a failure here ends the test instead of crashing it.
  ASSERT_TRUE(a1 && a1->Style() && a1->Style()->Font);
  ASSERT_TRUE(b1 && b1->Style() && b1->Style()->Font);
  EXPECT_EQ(a1->Style()->Font->Size, 9);
  EXPECT_TRUE(a1->Style()->Font->Style & fsBold);
  EXPECT_EQ(b1->Style()->Font->Size, 11);
}

TEST(XlsxHelpers, UnitsTintsHeadersColours) {
  // The first four are the same inch in different units, at 96 pixels. A number without a unit, an
  // unsupported unit such as px, and a text without a number give 0.
  struct Length {
    const char16_t* text;
    int pixels;
  } lengths[] = {{u"1in", 96}, {u"72pt", 96}, {u"2.54cm", 96}, {u"25.4mm", 96}, {u"12", 0}, {u"3px", 0}, {u"abc", 0}};
  for (const Length& l : lengths) EXPECT_EQ(TdxValueUnitsHelper::ValueToPixels(l.text), l.pixels) << U8(l.text);

  // A positive tint moves the lightness towards white by that share, so black at 0.5 becomes mid
  // grey; a negative one scales it down, so 0x80 becomes 0x40. Zero must return the colour
  // exactly, with no rounding on the way.
  EXPECT_EQ(TdxSpreadSheetColorHelper::ApplyTint(0x000000, 0.5), TColor(0x808080));
  EXPECT_EQ(TdxSpreadSheetColorHelper::ApplyTint(0x808080, -0.5), TColor(0x404040));
  EXPECT_EQ(TdxSpreadSheetColorHelper::ApplyTint(0x123456, 0), TColor(0x123456));

  // Sections start out as "old", so the table also shows which ones are left alone when the text
  // has no code for them.
  struct HeaderCase {
    const char16_t* text;
    const char16_t *left, *center, *right;
  } headers[] = {{u"&Lleft&Ccentre&Rright", u"left", u"centre", u"right"},
                 {u"&C&P of &N", u"old", u"&P of &N", u"old"},
                 {u"no codes", u"old", u"old", u"old"},
                 {u"&Lonly&Rend", u"only", u"old", u"end"}};
  for (const HeaderCase& h : headers) {
    // A new object for each case, or sections set by one text would show up in the next.
    TdxSpreadSheetTableViewOptionsPrintHeaderFooterText text{u"old", u"old", u"old"};
    TdxSpreadSheetHeaderFooterHelper::Parse(text, h.text);
    EXPECT_EQ(U8(text.LeftSection), U8(h.left)) << U8(h.text);
    EXPECT_EQ(U8(text.CenterSection), U8(h.center)) << U8(h.text);
    EXPECT_EQ(U8(text.RightSection), U8(h.right)) << U8(h.text);
  }

  // The two leading alpha digits are dropped, and a hash is optional. Two digits alone give the
  // red byte, and an empty text means no colour.
  EXPECT_EQ(TdxXLSXUtils::DecodeColor(u"FF00FF00"), TColor(0x00FF00));
  EXPECT_EQ(TdxXLSXUtils::DecodeColor(u"#00FF00"), TColor(0x00FF00));
  EXPECT_EQ(TdxXLSXUtils::DecodeColor(u"FF"), TColor(0x0000FF));
  EXPECT_EQ(TdxXLSXUtils::DecodeColor(u""), clNone);
  EXPECT_EQ(TdxSpreadSheetXLSXHelper::StringToHashAlgorithm(u"SHA-1"), TdxHashAlgorithmType::SHA1);
  // Names must match exactly; a trailing blank is enough to give None.
  EXPECT_EQ(TdxSpreadSheetXLSXHelper::StringToHashAlgorithm(u"SHA-1 "), TdxHashAlgorithmType::None);
  // The capitals differ from the usual spelling of this type, so the comparison must ignore case.
  // The word processing type below also ends in main+xml and must still be refused.
  EXPECT_TRUE(dxXLSXIsWorkbookContentType(u"application/vnd.ms-excel.Sheet.MacroEnabled.main+xml"));
  EXPECT_FALSE(dxXLSXIsWorkbookContentType(u"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"));
  // Areas are left, top, right, bottom from zero: column B is 1, row 2 is 1, column C is 2 and row
  // 9 is 8. The quoted sheet name is passed over.
  EXPECT_EQ(dxXLSXStringToArea(u"'My Sheet'!$B$2:$C$9"), (TdxSpreadSheetArea{1, 1, 2, 8}));
  // Without row numbers the area covers the full height of the sheet.
  EXPECT_EQ(dxXLSXStringToArea(u"$A:$B"), (TdxSpreadSheetArea{0, 0, 1, kMaxSheetRow}));
  // A range with its second half missing gives the default area, not the single cell B2.
  EXPECT_EQ(dxXLSXStringToArea(u"B2:"), TdxSpreadSheetArea{});
}

}  // namespace
