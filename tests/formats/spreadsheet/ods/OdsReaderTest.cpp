// The ODS reader on packages built here, each showing one rule or one
// mended fault.
#include "formats/spreadsheet/ods/ODSFormula.h"
#include "formats/spreadsheet/ods/ODSReader.h"

#include "components/spreadsheet/formula/Formula.h"
#include "components/spreadsheet/model/NumberFormat.h"
#include "formats/common/Stream.h"
#include "formats/containers/zip/ZipPackage.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <map>

namespace {

// Model strings are UTF-16; turning them into std::string lets the assertions compare them with
// plain literals and print them readably on failure.
std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }
std::u16string U16(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

// These declarations go on the root element of each XML part that Build() writes. A prefix used in
// a test's fragment must be bound here, or the part is not well-formed under XML namespaces.
const char kNs[] =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
    "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
    "xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\" "
    "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
    "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\"";

// A package: the mimetype, styles.xml, content.xml (automatic styles and
// the spreadsheet body) and the optional parts.
struct Package {
  // Tests replace this to try other document types; Build() writes it byte for byte, with no line
  // end added.
  std::string Mime = "application/vnd.oasis.opendocument.spreadsheet";
  // Raw XML fragments, pasted in without escaping, so a caller writes &gt; or &quot; itself.
  // Styles and MasterStyles end up in styles.xml, AutomaticStyles and Body in content.xml.
  std::string Styles, AutomaticStyles, Body, Settings, Meta, MasterStyles;
  std::string SpreadsheetAttributes;  // of "office:spreadsheet", with a leading blank
  // Part name to content, added as it stands after the XML parts. The size is passed along with
  // the data, so binary content such as a picture may hold zero bytes.
  std::map<std::string, std::string> Extra;
  // Assembles the parts in memory and returns a stream ready to be read from its start. The
  // package itself is not changed, so a test can build it again, or copy it, alter one member and
  // build the copy.
  std::unique_ptr<TMemoryStream> Build() const {
    std::map<std::string, std::string> parts;
    parts["mimetype"] = Mime;
    parts["styles.xml"] = std::string("<office:document-styles ") + kNs + "><office:styles>" + Styles +
                          "</office:styles><office:master-styles>" + MasterStyles + "</office:master-styles></office:document-styles>";
    parts["content.xml"] = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content ") + kNs +
                           "><office:automatic-styles>" + AutomaticStyles + "</office:automatic-styles><office:body><office:spreadsheet" + SpreadsheetAttributes + ">" +
                           Body + "</office:spreadsheet></office:body></office:document-content>";
    // settings.xml and meta.xml exist only when a test fills them, so the tests that leave them
    // empty also show that the reader does without these parts.
    if (!Settings.empty())
      parts["settings.xml"] = std::string("<office:document-settings ") + kNs + "><office:settings>" + Settings +
                              "</office:settings></office:document-settings>";
    if (!Meta.empty())
      parts["meta.xml"] = std::string("<office:document-meta ") + kNs + "><office:meta>" + Meta + "</office:meta></office:document-meta>";
    auto stream = std::make_unique<TMemoryStream>();
    {
      TdxZIPStreamWriter zip(*stream);
      // OpenDocument wants "mimetype" as the first entry of the package. It is written by hand
      // because the map's order would put content.xml and meta.xml ahead of it; the loop then
      // skips it so that it is not stored twice.
      zip.AddFile("mimetype", parts["mimetype"].data(), int64_t(parts["mimetype"].size()));
      for (const auto& [name, text] : parts)
        if (name != "mimetype") zip.AddFile(name, text.data(), int64_t(text.size()));
      for (const auto& [name, data] : Extra) zip.AddFile(name, data.data(), int64_t(data.size()));
      zip.Close();
    }
    // Writing leaves the position at the end of the data; a reader handed the stream there would
    // find nothing to read.
    stream->SetPosition(0);
    return stream;
  }
};

// Googletest makes a new fixture object for each test, so every test begins with an empty book.
// The helpers build a package, load it into that book and read cells back by their A1 names.
class OdsReader : public ::testing::Test {
 protected:
  void SetUp() override { RegisterSpreadSheetFormats(); }
  // Passes the ODS format explicitly with the stream. A load that throws is not caught here and
  // fails the calling test; tests that expect an error call LoadFromStream themselves.
  void Load(const Package& p) {
    auto stream = p.Build();
    TdxSpreadSheetFiler::LoadFromStream(book, *stream, &format);
  }
  // Wraps the rows in a single sheet named "S", which becomes sheet 0. Despite its name, the rows
  // argument may also hold column elements, groups or header rows, since it is pasted in as the
  // whole content of the table.
  void LoadTable(const std::string& rows, const std::string& styles = {}) {
    Package p;
    p.AutomaticStyles = styles;
    p.Body = "<table:table table:name=\"S\">" + rows + "</table:table>";
    Load(p);
  }
  // Names are parsed into a zero-based row and column, so "C5" looks up row 4, column 2. The
  // result is null when the sheet stores no such cell, which several tests check for.
  const TdxSpreadSheetCell* Cell(int sheet, const char* name) {
    int row = 0, column = 0;
    EXPECT_TRUE(ParseCellName(U16(name), row, column));
    return book.Sheet(sheet).FindCell(row, column);
  }
  std::string Text(const char* name, int sheet = 0) {
    const TdxSpreadSheetCell* c = Cell(sheet, name);
    return c && !c->IsEmpty() ? U8(CellDisplayText(book, *c)) : "<none>";
  }
  // Relative references are printed from a position, so the cell's own row and column are passed
  // on. With another position the same formula would show shifted addresses.
  std::string FormulaText(const char* name, int sheet = 0) {
    const TdxSpreadSheetCell* c = Cell(sheet, name);
    int row = 0, column = 0;
    ParseCellName(U16(name), row, column);
    return c && c->Formula() ? U8(FormulaAsText(*c->Formula(), row, column)) : "<none>";
  }
  TdxSpreadSheetODSFormat format;
  TdxSpreadSheet book;
};

// The value serves both as the stored number and as the paragraph text. Extra attributes go into
// the start tag, which is how tests add styles, spans or repeat counts.
std::string NumCell(const std::string& value, const std::string& attrs = {}) {
  return "<table:table-cell office:value-type=\"float\" office:value=\"" + value + "\" " + attrs + "><text:p>" + value +
         "</text:p></table:table-cell>";
}
// The text is not escaped, so it may carry markup. "p1</text:p><text:p>p2" closes the paragraph
// and opens another, which makes a cell of two paragraphs.
std::string TextCell(const std::string& text, const std::string& attrs = {}) {
  return "<table:table-cell office:value-type=\"string\" " + attrs + "><text:p>" + text + "</text:p></table:table-cell>";
}
std::string Row(const std::string& cells, const std::string& attrs = {}) {
  return "<table:table-row " + attrs + ">" + cells + "</table:table-row>";
}

// The last case differs from the accepted type by a trailing line feed alone, so it pins the
// comparison as exact, with no trimming. Each case is asked twice: once through the content test
// and once through a real load, and the two answers must agree.
TEST_F(OdsReader, MimeTypeDecidesTheFormat) {
  struct Case {
    std::string mime;
    bool accepted;
  } cases[] = {{"application/vnd.oasis.opendocument.spreadsheet", true},
               {"application/vnd.oasis.opendocument.spreadsheet-template", true},
               {"application/vnd.oasis.opendocument.text", false},
               {"application/vnd.oasis.opendocument.spreadsheet\n", false}};
  for (const Case& c : cases) {
    Package p;
    p.Mime = c.mime;
    p.Body = "<table:table table:name=\"S\">" + Row(NumCell("1")) + "</table:table>";
    auto stream = p.Build();
    EXPECT_EQ(format.CanReadFromStream(*stream), c.accepted) << c.mime;
    // The content test has to put the stream back where it found it, because the same stream is
    // loaded a few lines below.
    EXPECT_EQ(stream->Position(), 0);
    TdxSpreadSheet target;
    if (c.accepted) {
      TdxSpreadSheetFiler::LoadFromStream(target, *stream, &format);
      EXPECT_EQ(target.SheetCount(), 1);
    } else {
      try {
        TdxSpreadSheetFiler::LoadFromStream(target, *stream, &format);
        // Reached only if the load did not throw. ADD_FAILURE records the failure without
        // throwing, so it does not end up in the handler below.
        ADD_FAILURE() << "loaded " << c.mime;
      } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unsupported document type");
      }
    }
  }
  // Not a package at all: no, and no error out of the content test.
  TMemoryStream junk;
  // 21 is the length of the literal without its closing zero.
  junk.Write("plain text, not a zip", 21);
  junk.SetPosition(0);
  EXPECT_FALSE(format.CanReadFromStream(junk));
}

// The mended repeat rules: a repeated valued row fills every row of its run,
// a repeated cell run keeps its value in every cell with or without a
// style, and long empty styled runs make no cells.
TEST_F(OdsReader, RepeatedRowsAndCells) {
  // The last row stands for 1024 x 1048000 cells, more than a billion, which is why its style has
  // to be kept on the row instead of in cells. The column element also carries a repeat count and
  // must not disturb the rows after it.
  LoadTable("<table:table-column table:number-columns-repeated=\"4\"/>" +
                Row(NumCell("5") + TextCell("r"), "table:number-rows-repeated=\"3\"") +
                Row(NumCell("7", "table:number-columns-repeated=\"3\"") + NumCell("8", "table:number-columns-repeated=\"1\"")) +
                Row("<table:table-cell table:number-columns-repeated=\"2\"/>" + NumCell("9")) +
                Row("<table:table-cell table:style-name=\"ce1\" table:number-columns-repeated=\"1024\"/>",
                    "table:number-rows-repeated=\"1048000\""),
            "<style:style style:name=\"ce1\" style:family=\"table-cell\"><style:table-cell-properties "
            "fo:background-color=\"#ff0000\"/></style:style>");
  const auto& sheet = book.Sheet(0);
  for (const char* c : {"A1", "A2", "A3"}) EXPECT_EQ(Text(c), "5") << c;
  for (const char* c : {"B1", "B2", "B3"}) EXPECT_EQ(Text(c), "r") << c;
  for (const char* c : {"A4", "B4", "C4"}) EXPECT_EQ(Text(c), "7") << c;
  EXPECT_EQ(Text("D4"), "8");
  // The two leading blanks have no value and no style; they merely move the 9 along to column C.
  EXPECT_EQ(Text("A5"), "<none>");
  EXPECT_EQ(Text("C5"), "9");
  // the styled tail: one row item with the style, no cells
  EXPECT_EQ(sheet.CellCount(), 11u);
  ASSERT_LE(sheet.Rows().size(), 6u);
  // Rows are keyed from zero, so 5 is the sixth row, the first one of the styled run.
  auto tail = sheet.Rows().find(5);
  ASSERT_NE(tail, sheet.Rows().end());
  ASSERT_TRUE(tail->second.Style && tail->second.Style->Brush);
  // Cell colours in the model hold red in the lowest byte, so "#ff0000" reads back as 0x0000FF.
  EXPECT_EQ(tail->second.Style->Brush->BackgroundColor, 0x0000FFu);
}

// Styled empty cells repeated over a short run fill every row; over the rest
// of the sheet they stay in the run's first row, the way long styled rows do.
TEST_F(OdsReader, StyledCellRunsRepeatedToTheSheetEnd) {
  // Three styled columns and 1021 plain ones fill 1024 columns. Because the row is not styled from
  // end to end, the style cannot simply move to the row, as it does for the tail of the previous
  // test.
  const std::string styled = "<table:table-cell table:style-name=\"ce1\" table:number-columns-repeated=\"3\"/>"
                             "<table:table-cell table:number-columns-repeated=\"1021\"/>";
  LoadTable(Row(NumCell("1")) + Row(styled, "table:number-rows-repeated=\"2\"") +
                Row(styled, "table:number-rows-repeated=\"1048000\""),
            "<style:style style:name=\"ce1\" style:family=\"table-cell\"><style:table-cell-properties "
            "fo:background-color=\"#ff0000\"/></style:style>");
  const auto& sheet = book.Sheet(0);
  // One valued cell, 3 styled cells in each of the two rows of the short run, and 3 more in the
  // first row of the long run: 1 + 6 + 3 = 10.
  EXPECT_EQ(sheet.CellCount(), 10u);
  EXPECT_LE(sheet.Rows().size(), 4u);
  for (const char* name : {"A2", "C3", "B4"}) {
    const TdxSpreadSheetCell* c = Cell(0, name);
    ASSERT_TRUE(c && c->Style() && c->Style()->Brush) << name;
    EXPECT_EQ(c->Style()->Brush->BackgroundColor, 0x0000FFu) << name;
  }
  // Row 5 is the second row of the long run; rows after its first get no cells.
  EXPECT_FALSE(Cell(0, "A5"));
  // Leaving out these styled blanks loses no value, and the reader does not report it, unlike the
  // repeat limit in the next test.
  EXPECT_TRUE(book.Warnings.empty());
}

// Hostile repeat counts: cells made by repeating stop at the limit with a warning.
TEST_F(OdsReader, RepeatedCellsStopAtTheLimit) {
  // The counts ask for 16384 x 1000000 cells, over sixteen billion. Without a limit the load would
  // run out of memory long before it finished.
  LoadTable(Row(NumCell("1", "table:number-columns-repeated=\"16384\""), "table:number-rows-repeated=\"1000000\""));
  const size_t cells = book.Sheet(0).CellCount();
  // The bounds allow one full row of 16384 cells on either side of four million, so the test does
  // not depend on where within a row the reader stops.
  EXPECT_GE(cells, 4000000u - 16384u);
  EXPECT_LE(cells, 4000000u + 16384u);
  // One warning for the whole sheet, not one for each row that was cut short.
  ASSERT_EQ(book.Warnings.size(), 1u);
  EXPECT_NE(U8(book.Warnings[0].Text).find("repeats more cells than can be read"), std::string::npos);
}

// Spans merge; the next cell lands after the span whether the writer gives
// the covered cells or not; text:s honours its count; header rows stay in place.
// Row and column groups nest into outline levels; the rows of a collapsed
// group are hidden by their own visibility.
TEST_F(OdsReader, RowAndColumnGroupsSetOutlineLevels) {
  // Column A is outside the groups, B and C sit in the outer one, D in the nested collapsed one,
  // and E is outside again. The rows follow the same pattern with rows 1 to 5. The collapsed
  // members also carry visibility="collapse", and this is what hides them.
  LoadTable("<table:table-column/><table:table-column-group><table:table-column table:number-columns-repeated=\"2\"/>"
            "<table:table-column-group table:display=\"false\"><table:table-column table:visibility=\"collapse\"/>"
            "</table:table-column-group></table:table-column-group><table:table-column/>" +
            Row(NumCell("1")) + "<table:table-row-group>" + Row(NumCell("2")) +
            "<table:table-row-group table:display=\"false\">" + Row(NumCell("3"), "table:visibility=\"collapse\"") +
            Row("<table:table-cell/>", "table:visibility=\"collapse\"") + "</table:table-row-group>" +
            "</table:table-row-group>" + Row(NumCell("5")));
  const TdxSpreadSheetTableView& s = book.Sheet(0);
  // Shortens a row to its outline level, with "h" added when it is hidden. A row that is not
  // stored counts as level 0 and visible, so the test does not care whether the sheet keeps plain
  // rows.
  auto rowLevel = [&](int row) {
    auto it = s.Rows().find(row);
    return it == s.Rows().end() ? std::string("0") : std::to_string(it->second.OutlineLevel) + (it->second.Visible ? "" : "h");
  };
  auto columnLevel = [&](int column) {
    auto it = s.Columns().find(column);
    return it == s.Columns().end() ? std::string("0") : std::to_string(it->second.OutlineLevel) + (it->second.Visible ? "" : "h");
  };
  // "2h" at index 3 belongs to a row holding one blank cell: it has no value, yet its level and
  // visibility must survive.
  EXPECT_EQ(rowLevel(0) + " " + rowLevel(1) + " " + rowLevel(2) + " " + rowLevel(3) + " " + rowLevel(4), "0 1 2h 2h 0");
  EXPECT_EQ(columnLevel(0) + " " + columnLevel(1) + " " + columnLevel(2) + " " + columnLevel(3) + " " + columnLevel(4), "0 1 1 2h 0");
  // The row after the closing group tags must land in row 5, so rows inside nested groups have to
  // advance the same counter as rows outside.
  EXPECT_EQ(Text("A5"), "5");
}

TEST_F(OdsReader, SpansCoveredCellsBlanksAndHeaderRows) {
  // The header row takes row 1, so the span starts in B2 and covers three columns and two rows.
  // Row 2 goes straight from the span to the next cell, while row 3 lists its three covered cells;
  // in both, 1 + 3 columns are used up and the next cell is column E.
  LoadTable("<table:table-header-rows>" + Row(TextCell("h")) + "</table:table-header-rows>" +
            Row(NumCell("1") + TextCell("span", "table:number-columns-spanned=\"3\" table:number-rows-spanned=\"2\"") +
                TextCell("E2")) +
            Row(NumCell("2") + "<table:covered-table-cell table:number-columns-repeated=\"3\"/>" + TextCell("E3")) +
            Row(TextCell("x<text:s text:c=\"4\"/>y<text:s/>z<text:tab/>t<text:line-break/>u") +
                TextCell("p1</text:p><text:p>p2")));
  EXPECT_EQ(Text("A1"), "h");
  EXPECT_EQ(Text("B2"), "span");
  EXPECT_EQ(Text("E2"), "E2");
  EXPECT_EQ(Text("A3"), "2");
  EXPECT_EQ(Text("E3"), "E3");
  ASSERT_EQ(book.Sheet(0).MergedCells().size(), 1u);
  const auto& m = book.Sheet(0).MergedCells()[0];
  EXPECT_EQ(U8(CellName(m.Top, m.Left)) + ":" + U8(CellName(m.Bottom, m.Right)), "B2:D3");
  // text:s with a count of 4 gives four blanks and without a count gives one. The tab and
  // line-break elements become the matching control characters.
  EXPECT_EQ(Text("A4"), "x    y z\tt\nu");
  // Paragraphs of one cell are joined by a line feed, with none after the last.
  EXPECT_EQ(Text("B4"), "p1\np2");
}

TEST_F(OdsReader, ValuesByType) {
  Package p;
  // The iteration element gives a status but no step count, so the maximum of 100 checked below is
  // the default. The null date moves day zero of the book to 1 January 1904.
  p.Body = "<table:calculation-settings><table:null-date table:date-value=\"1904-01-01\"/>"
           "<table:iteration table:status=\"enable\"/></table:calculation-settings>"
           "<table:table table:name=\"S\">" +
           Row("<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>"
               "<table:table-cell office:value-type=\"date\" office:date-value=\"1904-01-03T12:00:00\"/>"
               "<table:table-cell office:value-type=\"time\" office:time-value=\"PT01H30M00S\"/>"
               "<table:table-cell office:value-type=\"currency\" office:value=\"1.23456\"/>"
               "<table:table-cell office:value-type=\"percentage\" office:value=\"0.5\"/>"
               "<table:table-cell office:value-type=\"float\" office:value=\"bad\"/>"
               "<table:table-cell office:value-type=\"string\" office:string-value=\"sv\"><text:p>shown</text:p></table:table-cell>"
               "<table:table-cell office:value-type=\"float\" office:value=\"3\" table:formula=\"of:=1+1\"/>") +
           "</table:table>";
  Load(p);
  EXPECT_EQ(book.OptionsView.DateTimeSystem, TdxSpreadSheetDateTimeSystem::dts1904);
  EXPECT_TRUE(book.OptionsBehavior.IterativeCalculation);
  EXPECT_EQ(book.OptionsBehavior.IterativeCalculationMaxCount, 100);
  const auto& s = book.Sheet(0);
  EXPECT_EQ(s.FindCell(0, 0)->AsValue().boolean, true);
  // Noon on 3 January 1904 is two and a half days after the null date; counted from the usual 1900
  // base the serial would be far larger.
  EXPECT_DOUBLE_EQ(s.FindCell(0, 1)->Number(), 2.5);
  // A time is stored as a fraction of a day: 1.5 hours / 24 = 0.0625.
  EXPECT_DOUBLE_EQ(s.FindCell(0, 2)->Number(), 0.0625);
  EXPECT_EQ(s.FindCell(0, 3)->DataType(), TdxSpreadSheetCellDataType::cdtCurrency);
  // A currency value keeps four decimals, so 1.23456 is rounded up to 1.2346.
  EXPECT_DOUBLE_EQ(s.FindCell(0, 3)->AsValue().number, 1.2346);
  EXPECT_DOUBLE_EQ(s.FindCell(0, 4)->Number(), 0.5);
  // A number that does not parse becomes zero; the cell stays and the load goes on.
  EXPECT_DOUBLE_EQ(s.FindCell(0, 5)->Number(), 0);
  // The string-value attribute wins over the paragraph, whose "shown" is dropped.
  EXPECT_EQ(Text("G1"), "sv");
  EXPECT_EQ(FormulaText("H1"), "=1+1");
  // The file stores 3 beside a formula that gives 2. Showing 2 proves that the result is
  // calculated and not taken from the file.
  EXPECT_EQ(Text("H1"), "2");
}

// References keep their "$" markers; sheet names are looked up, quoted
// ones read whole; a missing sheet is a reference error; array formulas
// come from the matrix spans only.
TEST_F(OdsReader, Formulas) {
  Package p;
  // Makes a formula cell with no stored value, so a text checked below can come only from
  // calculation. The bad cells further down pass a value through extra.
  auto f = [](const std::string& formula, const std::string& extra = {}) {
    return "<table:table-cell table:formula=\"" + formula + "\" " + extra + "/>";
  };
  // Row 1 tries the formula spellings: bracketed references, ";" between arguments, a quoted sheet
  // name, an unknown sheet, and the "oooc:" and "msoxl:" prefixes. "My sheet" comes after S in the
  // document, so a reference to it must still be resolved although that table has not been read
  // when the cell is met.
  p.Body = "<table:table table:name=\"S\">" +
           Row(NumCell("1") + NumCell("2") + f("of:=[.A1]+[.$B$1]") + f("of:=SUM([.A1:.B1]; 10)") +
               f("of:=['My sheet'.A1]*2") + f("of:=[$Nope.A1]") + f("oooc:=[.A1]") + f("msoxl:=A1+B1") +
               f("of:=IF([.A1]&gt;0;&quot;a;b&quot;;&quot;c&quot;)")) +
           Row(f("of:=SUM([.A1:.B1])", "table:number-matrix-columns-spanned=\"2\" table:number-matrix-rows-spanned=\"1\"") +
               "<table:table-cell/>" +
               f("of:=[.A1]*3", "table:number-columns-spanned=\"2\"")) +
           "</table:table><table:table table:name=\"My sheet\">" + Row(NumCell("4")) + "</table:table>";
  Load(p);
  struct Case {
    const char* cell;
    const char* formula;
    const char* text;
  } cases[] = {{"C1", "=A1+$B$1", "3"}, {"D1", "=SUM(A1:B1,10)", "13"}, {"E1", "='My sheet'!A1*2", "8"},
               {"F1", "=#REF!", "#REF!"}, {"G1", "=A1", "1"}, {"H1", "=A1+B1", "3"},
               {"I1", "=IF(A1>0,\"a;b\",\"c\")", "a;b"}, {"A2", "=SUM(A1:B1)", "3"}, {"C2", "=A1*3", "3"}};
  for (const Case& c : cases) {
    EXPECT_EQ(FormulaText(c.cell), c.formula) << c.cell;
    EXPECT_EQ(Text(c.cell), c.text) << c.cell;
  }
  // A2 has matrix spans and becomes an array formula. C2 has ordinary column spans, which must
  // merge cells without turning its formula into an array.
  EXPECT_TRUE(Cell(0, "A2")->Formula()->IsArray());
  EXPECT_FALSE(Cell(0, "C2")->Formula()->IsArray());
  // The one merge is that of C2; the matrix span of A2 adds none.
  ASSERT_EQ(book.Sheet(0).MergedCells().size(), 1u);

  // a formula that cannot be read (no prefix, or text that does not parse)
  // costs only itself: its cell keeps the value the file gives, with a warning
  Package bad;
  bad.Body = "<table:table table:name=\"S\">" +
             Row(f("=1+1", "office:value-type=\"float\" office:value=\"2\"") +
                 f("of:=SUM([.A1]", "office:value-type=\"float\" office:value=\"7\"") + NumCell("5")) +
             "</table:table>";
  // Loads into the book that the first half has filled, so the earlier sheets must be replaced and
  // not added to.
  Load(bad);
  EXPECT_EQ(Cell(0, "A1")->Formula(), nullptr);
  EXPECT_EQ(Text("A1"), "2");
  EXPECT_EQ(Text("B1"), "7");
  EXPECT_EQ(Text("C1"), "5");
  ASSERT_EQ(book.Warnings.size(), 2u);
  // The message quotes the formula after conversion, "=SUM(A1", not the bracketed text of the
  // file. It is the missing parenthesis that fails: the reference itself converts.
  EXPECT_EQ(U8(book.Warnings[1].Text), "The \"=SUM(A1\" formula is invalid");
}

TEST_F(OdsReader, ConvertAndExtractParams) {
  // No file is read here. The sheets are added by hand because Convert looks names up in the book,
  // and a name it did not find would turn into a reference error.
  book.AddSheet(u"S");
  book.AddSheet(u"My sheet");
  struct Case {
    const char* text;
    const char* model;
  } cases[] = {{"of:=[$S.$A$1:.$B$2]", "=S!$A$1:$B$2"},
               {"of:=[$'My sheet'.A1]", "='My sheet'!A1"},
               {"of:=[.A1:.A3]", "=A1:A3"},
               {"of:=[S.A1", ""},
               {"of:=[$S]", ""},
               {"=A1", ""},
               {"", ""}};
  // An empty result is how Convert reports failure: a bracket left open, a sheet with no cell, a
  // text without the "of:" prefix, or no text at all.
  for (const Case& c : cases) EXPECT_EQ(U8(TdxSpreadSheetODSFormula::Convert(book, U16(c.text))), c.model) << c.text;
  auto params = TdxSpreadSheetODSFormula::ExtractParams(u"1,2,\"a,b\",f(3,4),,[x,y]");
  std::vector<std::string> got;
  for (const auto& s : params) got.push_back(U8(s));
  // Commas inside quotes, parentheses or brackets do not split. The empty argument between ",," is
  // dropped, so [x,y] moves up from sixth to fifth place and an index into the result is not
  // always the argument's position.
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "\"a,b\"", "f(3,4)", "[x,y]"}));
  // The name contains a blank, so it is quoted on the way into the formula; the dollar sign makes
  // the sheet absolute.
  EXPECT_EQ(U8(TdxSpreadSheetODSFormula::InWorkbookLinkFormula(u"My sheet.A1")), "of:=[$'My sheet'.A1]");
}

// Workbook and sheet names (a sheet's names also after its rows, where
// LibreOffice writes them), print ranges, and a link into a sheet whose
// name holds a blank.
TEST_F(OdsReader, NamesPrintRangesAndLinks) {
  Package p;
  // The two sheets place their named expressions differently: S has them before its row, "Other
  // sheet" after. The last block stands outside the tables and so belongs to the workbook.
  p.Body = "<table:table table:name=\"S\" table:print-ranges=\"S.A1:S.C4\">"
           "<table:named-expressions><table:named-range table:name=\"Local\" table:cell-range-address=\"$S.$A$1\"/>"
           "</table:named-expressions>" +
           Row(TextCell("<text:a xlink:href=\"#Other sheet.B2\">go</text:a>") +
               TextCell("<text:a xlink:href=\"https://example.com/\">web</text:a>")) +
           "</table:table><table:table table:name=\"Other sheet\">" + Row(NumCell("1")) +
           "<table:named-expressions><table:named-range table:name=\"Late\" table:cell-range-address=\"$'Other sheet'.$A$1\"/>"
           "</table:named-expressions></table:table><table:named-expressions>"
           "<table:named-range table:name=\"Total\" table:cell-range-address=\"$'Other sheet'.$A$1:.$A$2\"/>"
           "<table:named-range table:name=\"Empty\" table:cell-range-address=\"\"/>"
           "<table:named-expression table:name=\"Tax\" table:expression=\"of:=0.2\"/>"
           "</table:named-expressions>";
  Load(p);
  std::map<std::string, std::pair<int, std::string>> names;
  // Scope is the index of the owning sheet, or -1 for the workbook. A name that was not read would
  // come out of the map as {0, ""}, which equals none of the expected pairs, so even the name with
  // the empty reference is truly checked.
  for (const auto& n : book.DefinedNames()) names[U8(n.Caption)] = {n.Scope, U8(n.Reference)};
  EXPECT_EQ(names["Local"], std::make_pair(0, std::string("=S!$A$1")));
  EXPECT_EQ(names["Late"], std::make_pair(1, std::string("='Other sheet'!$A$1")));
  EXPECT_EQ(names["Total"], std::make_pair(-1, std::string("='Other sheet'!$A$1:$A$2")));
  EXPECT_EQ(names["Empty"], std::make_pair(-1, std::string()));
  // A named expression holds a formula and loses its "of:" prefix, while a named range above gains
  // the "=" that its address does not have.
  EXPECT_EQ(names["Tax"], std::make_pair(-1, std::string("=0.2")));
  const auto& src = book.Sheet(0).OptionsPrint.Source;
  // The sheet name on both corners is dropped, because the print area is stored with the sheet it
  // belongs to.
  EXPECT_EQ(U8(CellName(src.AreaTop, src.AreaLeft)) + ":" + U8(CellName(src.AreaBottom, src.AreaRight)), "A1:C4");
  const auto& links = book.Sheet(0).Hyperlinks();
  ASSERT_EQ(links.size(), 2u);
  // A target that starts with "#" points into the workbook: it loses the mark and takes the
  // model's notation, quotes and "!" included. The web address in the next check is kept
  // unchanged.
  EXPECT_EQ(U8(links[0].Value), "'Other sheet'!B2");
  EXPECT_EQ(U8(links[1].Value), "https://example.com/");
  // The cell shows the link's text, not its target.
  EXPECT_EQ(Text("A1"), "go");
}

TEST_F(OdsReader, CellStylesAndNumberFormats) {
  // One style for each column of the test row, ce1 to ce8 for A1 to H1. ce2 inherits from ce1 and
  // ce8 from ce7, so both directions are covered: what a child keeps and what it overrides. N4
  // draws on a second style, N4P, for values from zero up.
  const std::string styles =
      "<number:number-style style:name=\"N1\"><number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\"/>"
      "</number:number-style>"
      "<number:number-style style:name=\"N2\"><number:number number:decimal-places=\"0\" number:min-integer-digits=\"0\"/>"
      "</number:number-style>"
      "<number:date-style style:name=\"N3\"><number:day/><number:text>.</number:text><number:month/>"
      "<number:text>.</number:text><number:year number:style=\"long\"/></number:date-style>"
      "<number:number-style style:name=\"N4P\"><number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\"/>"
      "</number:number-style>"
      "<number:number-style style:name=\"N4\"><number:text>-</number:text><number:number number:decimal-places=\"2\" "
      "number:min-integer-digits=\"1\"/><style:map style:condition=\"value()&gt;=0\" style:apply-style-name=\"N4P\"/>"
      "</number:number-style>"
      "<number:number-style style:name=\"N5\"><number:number number:decimal-places=\"1\" number:min-integer-digits=\"1\" "
      "number:grouping=\"true\"/></number:number-style>"
      "<style:style style:name=\"ce1\" style:family=\"table-cell\" style:data-style-name=\"N1\">"
      "<style:table-cell-properties fo:border=\"0.06pt solid #000000\" fo:border-bottom=\"2pt double #ff0000\" "
      "fo:wrap-option=\"wrap\" style:cell-protect=\"none\" style:vertical-align=\"middle\"/>"
      "<style:paragraph-properties fo:text-align=\"center\"/>"
      "<style:text-properties fo:font-size=\"12pt\" fo:font-weight=\"700\" fo:font-style=\"italic\" "
      "style:font-name=\"Face1\" fo:color=\"#0000ff\"/></style:style>"
      "<style:style style:name=\"ce2\" style:family=\"table-cell\" style:parent-style-name=\"ce1\" style:data-style-name=\"N3\">"
      "<style:table-cell-properties fo:border=\"medium dashed\"/><style:text-properties fo:font-weight=\"600\"/></style:style>"
      "<style:style style:name=\"ce3\" style:family=\"table-cell\" style:data-style-name=\"N4\"/>"
      "<style:style style:name=\"ce4\" style:family=\"table-cell\" style:data-style-name=\"N5\">"
      "<style:table-cell-properties fo:border=\"thick dotted\" style:cell-protect=\"hidden-and-protected\"/></style:style>"
      "<style:style style:name=\"ce5\" style:family=\"table-cell\" style:data-style-name=\"N2\"/>"
      // LibreOffice's date and time, its blank a text of its own; its own line styles
      "<number:date-style style:name=\"N6\"><number:year number:style=\"long\"/><number:text>-</number:text>"
      "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/>"
      "<number:text> </number:text><number:hours number:style=\"long\"/><number:text>:</number:text>"
      "<number:minutes number:style=\"long\"/></number:date-style>"
      "<style:style style:name=\"ce6\" style:family=\"table-cell\" style:data-style-name=\"N6\">"
      "<style:table-cell-properties fo:border-left=\"0.74pt fine-dashed #000000\" fo:border-right=\"1.1pt double-thin #000000\" "
      "fo:border-top=\"0.74pt dash-dot #000000\" fo:border-bottom=\"0.74pt dash-dot-dot #000000\"/></style:style>"
      // a child's "transparent" clears the parent's fill
      "<style:style style:name=\"ce7\" style:family=\"table-cell\"><style:table-cell-properties "
      "fo:background-color=\"#ffff00\"/></style:style>"
      "<style:style style:name=\"ce8\" style:family=\"table-cell\" style:parent-style-name=\"ce7\">"
      "<style:table-cell-properties fo:background-color=\"transparent\"/></style:style>";
  Package p;
  p.AutomaticStyles = styles;
  p.Body = "<table:table table:name=\"S\">" +
           Row(NumCell("3.14159", "table:style-name=\"ce1\"") + NumCell("45351", "table:style-name=\"ce2\"") +
               NumCell("-2.5", "table:style-name=\"ce3\"") + NumCell("1234567.89", "table:style-name=\"ce4\"") +
               NumCell("3.5", "table:style-name=\"ce5\"") + NumCell("45291.5729166667", "table:style-name=\"ce6\"") + NumCell("1", "table:style-name=\"ce7\"") +
               NumCell("2", "table:style-name=\"ce8\"")) +
           "</table:table>";
  // the font face sits in content.xml
  Package q = p;
  Load(q);
  const auto& s = book.Sheet(0);
  // Gives the style of a cell in the first row by column index. It dereferences the cell at once,
  // so it suits only columns that the row above fills.
  auto style = [&](int c) { return s.FindCell(0, c)->Style(); };
  ASSERT_TRUE(style(0));
  // Two decimals and at least one integer digit become "0.00", which shows 3.14159 as 3.14.
  EXPECT_EQ(U8(style(0)->DataFormat->FormatCode), "0.00");
  EXPECT_EQ(Text("A1"), "3.14");
  const auto& b = *style(0)->Borders;
  // fo:border sets the four sides, then fo:border-bottom replaces one of them. The left side
  // therefore keeps the thin black line, and the bottom becomes a red double one whatever order
  // the reader meets the attributes in.
  EXPECT_EQ(b.Borders[bLeft].Style, TdxSpreadSheetCellBorderStyle::sscbsThin);
  EXPECT_EQ(b.Borders[bTop].Color, 0u);
  EXPECT_EQ(b.Borders[bBottom].Style, TdxSpreadSheetCellBorderStyle::sscbsDouble);
  EXPECT_EQ(b.Borders[bBottom].Color, 0x0000FFu);
  // The comparison is exact: cell-protect "none" must clear the locked state, leaving word wrap as
  // the sole flag.
  EXPECT_EQ(style(0)->States, csWordWrap);
  EXPECT_EQ(style(0)->AlignHorz, TdxSpreadSheetDataAlignHorz::ssahCenter);
  EXPECT_EQ(style(0)->AlignVert, TdxSpreadSheetDataAlignVert::ssavCenter);
  EXPECT_EQ(style(0)->Font->Size, 12);
  EXPECT_EQ(style(0)->Font->Style, fsBold | fsItalic);
  // Blue in the file, "#0000ff", is 0xFF0000 here because the byte order is reversed.
  EXPECT_EQ(style(0)->Font->Color, 0xFF0000u);
  // the child keeps the parent's font but 600 is not bold
  EXPECT_EQ(style(1)->Font->Size, 12);
  EXPECT_EQ(style(1)->Font->Style, fsItalic);
  // a short month is "m" (a long one "mm")
  EXPECT_EQ(U8(style(1)->DataFormat->FormatCode), "d.m.yyyy");
  // Width and style act together: "medium" with "dashed" picks the medium dashed line, not the
  // thin one.
  EXPECT_EQ(style(1)->Borders->Borders[bRight].Style, TdxSpreadSheetCellBorderStyle::sscbsMediumDashed);
  // Serial 45351 is 29 February 2024; day and month have no leading zero because their elements do
  // not ask for the long form.
  EXPECT_EQ(Text("B1"), "29.2.2024");
  // The mapped style supplies the first section and the style's own parts the second. The minus
  // comes from the literal text in that second section, so -2.5 is shown as -2.50 with a single
  // sign.
  EXPECT_EQ(U8(style(2)->DataFormat->FormatCode), "0.00;-0.00");
  EXPECT_EQ(Text("C1"), "-2.50");
  EXPECT_EQ(U8(style(3)->DataFormat->FormatCode), "#,##0.0");
  // Grouping puts in the commas, and one decimal rounds 1234567.89 to 1,234,567.9.
  EXPECT_EQ(Text("D1"), "1,234,567.9");
  EXPECT_EQ(style(3)->Borders->Borders[bTop].Style, TdxSpreadSheetCellBorderStyle::sscbsThick);
  EXPECT_EQ(style(3)->States, csLocked | csHidden);
  // No decimals together with no minimum of integer digits is read as the general format; treating
  // it as "0" would hide the fraction of 3.5.
  EXPECT_EQ(U8(style(4)->DataFormat->FormatCode), "General");
  // 45291 is the last day of 2023, and 0.5729166667 x 24 gives 13.75 hours, hence 13:45. The blank
  // between date and time is literal text in the format and has to survive the XML reading.
  EXPECT_EQ(Text("F1"), "2023-12-31 13:45");
  const auto& lines = style(5)->Borders->Borders;
  // The finely dashed line maps to the hair style, the nearest one that the model has for it.
  EXPECT_EQ(lines[bLeft].Style, TdxSpreadSheetCellBorderStyle::sscbsHair);
  EXPECT_EQ(lines[bRight].Style, TdxSpreadSheetCellBorderStyle::sscbsDouble);
  EXPECT_EQ(lines[bTop].Style, TdxSpreadSheetCellBorderStyle::sscbsDashDot);
  EXPECT_EQ(lines[bBottom].Style, TdxSpreadSheetCellBorderStyle::sscbsDashDotDot);
  EXPECT_EQ(style(6)->Brush->BackgroundColor, 0x00FFFFu);
  // Had the child merely inherited, this would be the parent's yellow, 0x00FFFF, as in the line
  // before.
  EXPECT_EQ(style(7)->Brush->BackgroundColor, clDefault);
}

TEST_F(OdsReader, ColumnsRowsTableStylesAndPrinting) {
  Package p;
  p.Styles = "<style:style style:name=\"Default\" style:family=\"table-cell\"/>";
  p.MasterStyles =
      "<style:master-page style:name=\"PM1\" style:page-layout-name=\"pm1\">"
      "<style:header><style:region-left><text:p>L</text:p></style:region-left><style:region-right><text:p>R</text:p>"
      "</style:region-right></style:header><style:footer><text:p>F</text:p></style:footer>"
      "<style:footer-left><text:p>FL</text:p></style:footer-left></style:master-page>";
  p.AutomaticStyles =
      "<style:style style:name=\"co1\" style:family=\"table-column\"><style:table-column-properties style:column-width=\"1in\"/></style:style>"
      "<style:style style:name=\"ro1\" style:family=\"table-row\"><style:table-row-properties style:row-height=\"0.5in\"/></style:style>"
      "<style:style style:name=\"ta1\" style:family=\"table\" style:master-page-name=\"PM1\"><style:table-properties table:display=\"false\"/></style:style>";
  // page layouts are read from styles.xml's automatic styles: put this one with the content's
  p.AutomaticStyles +=
      "<style:page-layout style:name=\"pm1\"><style:page-layout-properties fo:margin-left=\"1in\" style:print=\"grid headers\" "
      "style:print-orientation=\"landscape\" style:table-centering=\"both\" style:scale-to=\"80%\"/></style:page-layout>";
  // The column elements add up to 2 + 1 + 16381 = 16384 columns. The last element has neither
  // style nor visibility and just fills the sheet out to its edge.
  p.Body = "<table:table table:name=\"S\" table:style-name=\"ta1\" table:protected=\"true\">"
           "<table:table-column table:style-name=\"co1\" table:number-columns-repeated=\"2\"/>"
           "<table:table-column table:visibility=\"collapse\"/>"
           "<table:table-column table:number-columns-repeated=\"16381\"/>" +
           Row(NumCell("1"), "table:style-name=\"ro1\"") + Row("", "table:visibility=\"collapse\" table:number-rows-repeated=\"2\"") +
           "</table:table>";
  Load(p);
  const auto& s = book.Sheet(0);
  EXPECT_FALSE(s.Visible());
  EXPECT_TRUE(s.OptionsProtection.Protected);
  // Sizes are held in pixels at 96 to the inch: a column of 1in is 96 wide, and the row of 0.5in
  // is 48 high.
  EXPECT_EQ(s.ColumnWidth(0), 96);
  EXPECT_EQ(s.ColumnWidth(1), 96);
  EXPECT_EQ(s.ColumnWidth(2), 0);
  // The two sized columns and the collapsed one are stored; the 16381 plain ones make no items.
  EXPECT_EQ(s.Columns().size(), 3u);
  EXPECT_EQ(s.RowHeight(0), 48);
  // The collapsed row element has no cells and is repeated twice, so both rows must still be
  // recorded to keep their height of zero.
  EXPECT_EQ(s.RowHeight(1), 0);
  EXPECT_EQ(s.RowHeight(2), 0);
  const auto& hf = s.OptionsPrint.HeaderFooter;
  // The regions of a header go to the matching left and right sections. The footers have no
  // regions, and their text goes to the centre.
  EXPECT_EQ(U8(hf.CommonHeader.LeftSection), "L");
  EXPECT_EQ(U8(hf.CommonHeader.RightSection), "R");
  EXPECT_EQ(U8(hf.CommonFooter.CenterSection), "FL");
  EXPECT_EQ(U8(hf.EvenPagesFooter.CenterSection), "F");
}

TEST_F(OdsReader, SettingsAndMeta) {
  Package p;
  p.Body = "<table:table table:name=\"First\">" + Row(NumCell("1")) + "</table:table><table:table table:name=\"Second\">" +
           Row(NumCell("2")) + "</table:table>";
  // The "Missing" entry names no sheet of the book and comes before the real one. It has to be
  // skipped without ending the read, and its zoom of 50 must not reach another sheet.
  p.Settings =
      "<config:config-item-set config:name=\"ooo:view-settings\"><config:config-item-map-indexed config:name=\"Views\">"
      "<config:config-item-map-entry><config:config-item config:name=\"ActiveTable\" config:type=\"string\">Second</config:config-item>"
      "<config:config-item-map-named config:name=\"Tables\">"
      "<config:config-item-map-entry config:name=\"Missing\"><config:config-item config:name=\"ZoomValue\">50</config:config-item>"
      "</config:config-item-map-entry>"
      "<config:config-item-map-entry config:name=\"First\">"
      "<config:config-item config:name=\"HorizontalSplitPosition\">1</config:config-item>"
      "<config:config-item config:name=\"VerticalSplitPosition\">2</config:config-item>"
      "<config:config-item config:name=\"ZoomValue\">150</config:config-item>"
      "<config:config-item config:name=\"ShowGrid\">false</config:config-item></config:config-item-map-entry>"
      "</config:config-item-map-named><config:config-item config:name=\"ShowZeroValues\">0</config:config-item>"
      "</config:config-item-map-entry></config:config-item-map-indexed></config:config-item-set>";
  p.Meta = "<dc:title>T</dc:title><meta:initial-creator>Ann</meta:initial-creator><dc:creator>Bob</dc:creator>"
           "<meta:creation-date>2024-02-29T12:00:00</meta:creation-date><meta:keyword>k1</meta:keyword><meta:keyword>k2</meta:keyword>";
  Load(p);
  // The active sheet is given by name; "Second" is looked up and gives index 1.
  EXPECT_EQ(book.ActiveSheetIndex(), 1);
  const auto& first = book.Sheet(0);
  // The file counts the frozen columns and rows, while the model keeps the index of the last
  // frozen one: a split at 1 becomes column 0, and a split at 2 becomes row 1.
  EXPECT_EQ(first.FrozenColumn, 0);
  EXPECT_EQ(first.FrozenRow, 1);
  EXPECT_EQ(first.Options.ZoomFactor, 150);
  EXPECT_EQ(first.Options.GridLines, TdxDefaultBoolean::bFalse);
  // The second sheet has no entry in the settings and stays at the default of 100.
  EXPECT_EQ(book.Sheet(1).Options.ZoomFactor, 100);
  // Booleans arrive in two spellings: "0" here and "false" for the grid lines above.
  EXPECT_FALSE(book.OptionsView.ZeroValues);
  EXPECT_EQ(U8(book.OptionsMetadata.Title), "T");
  EXPECT_EQ(U8(book.OptionsMetadata.CreatedBy), "Ann");
  EXPECT_EQ(U8(book.OptionsMetadata.LastModifiedBy), "Bob");
  // Of the two keyword elements, the first is the one that is kept.
  EXPECT_EQ(U8(book.OptionsMetadata.Keywords), "k1");
  // Noon adds half a day to the serial of 29 February 2024.
  EXPECT_DOUBLE_EQ(book.OptionsMetadata.Created, DateSerial(2024, 2, 29) + 0.5);
}

// The workbook's structure protection, also of a spreadsheet with no tables.
TEST_F(OdsReader, StructureProtection) {
  for (const std::string body : {"", "<table:table table:name=\"S\"><table:table-row/></table:table>"}) {
    SCOPED_TRACE(body);
    Package p;
    // The leading blank is needed because Build() joins the text directly to the element name.
    p.SpreadsheetAttributes = " table:structure-protected=\"true\"";
    p.Body = body;
    // A new book for each pass, so that a flag set by the first body cannot make the second one
    // succeed.
    TdxSpreadSheet loaded;
    auto stream = p.Build();
    TdxSpreadSheetFiler::LoadFromStream(loaded, *stream, &format);
    EXPECT_TRUE(loaded.OptionsProtection.Protected);
  }
}

// Damaged input: a missing part, XML that does not parse, a linked table.
TEST_F(OdsReader, DamagedPackagesAndLinkedTables) {
  Package p;
  p.Body = "<table:table table:name=\"Linked\"><table:table-source xlink:href=\"x.ods\"/></table:table>"
           "<table:table table:name=\"S\">" + Row(NumCell("1")) + "</table:table>";
  Load(p);
  // The linked table is left out whole, so S becomes sheet 0 although it comes second in the file.
  ASSERT_EQ(book.SheetCount(), 1);
  EXPECT_EQ(U8(book.Sheet(0).Caption()), "S");

  // Writes exactly the parts it is given, bypassing Package, whose Build() always adds the styles
  // and the content. It then expects the load to throw with a text that contains message.
  auto fails = [&](const std::map<std::string, std::string>& parts, const std::string& message) {
    auto stream = std::make_unique<TMemoryStream>();
    {
      TdxZIPStreamWriter zip(*stream);
      for (const auto& [name, text] : parts) zip.AddFile(name, text.data(), int64_t(text.size()));
      zip.Close();
    }
    stream->SetPosition(0);
    TdxSpreadSheet target;
    // The target already holds a sheet, so the checks after the load can show that a failed read
    // leaves the old contents in place.
    target.AddSheet(u"kept");
    try {
      TdxSpreadSheetFiler::LoadFromStream(target, *stream, &format);
      ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
    EXPECT_EQ(target.SheetCount(), 1);
    EXPECT_EQ(U8(target.Sheet(0).Caption()), "kept");
  };
  const std::string mime = "application/vnd.oasis.opendocument.spreadsheet";
  fails({{"mimetype", mime}, {"styles.xml", "<a/>"}}, "content.xml");
  // The content breaks off inside a tag. The empty message is found in every string, so this call
  // checks that an error is thrown and not how it is worded.
  fails({{"mimetype", mime}, {"styles.xml", "<a/>"}, {"content.xml", "<office:document-content><office:body"}}, "");
}

// Comments, pictures, text boxes and shapes in cells and on the sheet,
// their anchors, graphic styles and z-order.
TEST_F(OdsReader, DrawingsAndComments) {
  Package p;
  // The PNG signature and a header tag, with no pixels behind them; the checks below need an image
  // object and not a picture that can be drawn. The length is given explicitly so that the string
  // has a fixed 16 bytes.
  const std::string png("\x89PNG\r\n\x1a\n0000IHDR", 16);
  p.Extra["Pictures/red.png"] = png;
  p.AutomaticStyles =
      "<style:style style:name=\"gr1\" style:family=\"graphic\"><style:graphic-properties draw:fill=\"solid\" "
      "draw:fill-color=\"#ff0000\" svg:stroke-width=\"2pt\" svg:stroke-color=\"#000000\" svg:stroke-opacity=\"50%\" style:protect=\"size\" "
      "draw:textarea-horizontal-align=\"center\" fo:padding-left=\"0.1in\"/></style:style>"
      "<style:style style:name=\"gr2\" style:family=\"graphic\"><style:graphic-properties draw:stroke=\"none\" draw:fill=\"none\"/></style:style>";
  // At 96 pixels to the inch, 48pt is 64 pixels, 15pt is 20 and 30pt is 40; these are the figures
  // that the anchor checks below rest on.
  const std::string frame = "<draw:frame draw:z-index=\"2\" draw:name=\"Pic\" svg:width=\"30pt\" svg:height=\"15pt\" svg:x=\"48pt\" "
                            "svg:y=\"15pt\"><draw:image xlink:href=\"Pictures/red.png\"/></draw:frame>";
  p.Body = "<table:table table:name=\"S\"><table:shapes>"
           "<draw:custom-shape draw:name=\"Rounded Rectangle 1\" draw:style-name=\"gr1\" draw:z-index=\"1\" svg:x=\"1in\" "
           "svg:y=\"0.5in\" svg:width=\"1in\" svg:height=\"1in\"/>"
           "<draw:frame draw:name=\"Box\" draw:style-name=\"gr1\" draw:z-index=\"0\" svg:width=\"1in\" svg:height=\"1in\">"
           "<draw:text-box><text:p>Hello</text:p></draw:text-box></draw:frame>"
           "<draw:custom-shape draw:style-name=\"gr2\" draw:name=\"An Oval\"/>"
           "</table:shapes>" +
           Row(TextCell("note", "") + "<table:table-cell>" + frame + "</table:table-cell>" +
               "<table:table-cell><draw:frame draw:name=\"Two\" table:end-cell-address=\"S.D3\" table:end-x=\"3.75pt\" "
               "table:end-y=\"6pt\" svg:x=\"97.5pt\" svg:y=\"2pt\" svg:width=\"8pt\" svg:height=\"8pt\">"
               "<draw:image xlink:href=\"Pictures/red.png\"/></draw:frame></table:table-cell>") +
           Row("<table:table-cell office:value-type=\"float\" office:value=\"1\"><office:annotation office:display=\"true\">"
               "<dc:creator>Ann</dc:creator><text:p>Look</text:p></office:annotation><text:p>1</text:p></table:table-cell>"
               "<table:table-cell><office:annotation><text:p>hidden</text:p></office:annotation></table:table-cell>") +
           "</table:table>";
  Load(p);
  const auto& c = book.Sheet(0).Containers();
  // Three objects on the sheet, two pictures in cells and two comments.
  ASSERT_EQ(c.size(), 7u);
  using K = TdxSpreadSheetContainerKind;
  // z-index 0, 1, 2 first, then the rest in document order
  EXPECT_EQ(U8(c[0].Name), "Box");
  EXPECT_EQ(c[0].Kind, K::TextBox);
  EXPECT_EQ(U8(c[0].TextBox.Text->Value()), "Hello");
  EXPECT_EQ(c[0].TextBox.AlignHorz, TAlignment::taCenter);
  // Padding of 0.1in is 9.6 pixels, rounded to 10.
  EXPECT_EQ(c[0].TextBox.ContentOffsetLeft, 10);
  EXPECT_EQ(U8(c[1].Name), "Rounded Rectangle 1");
  EXPECT_EQ(c[1].Kind, K::Shape);
  // The element carries no geometry, so the kind of shape can come only from the name: "Rounded
  // Rectangle 1" here, and "An Oval" for the ellipse further down.
  EXPECT_EQ(c[1].Shape.ShapeType, TdxSpreadSheetShapeType::stRoundRect);
  EXPECT_EQ(c[1].AnchorType, TdxSpreadSheetContainerAnchorType::catAbsolute);
  // An object in table:shapes belongs to no cell, so 1in and 0.5in stay plain offsets from the
  // corner of the sheet, 96 and 48 pixels.
  EXPECT_EQ(c[1].AnchorPoint1.OffsetX, 96);
  EXPECT_EQ(c[1].AnchorPoint1.OffsetY, 48);
  // Shape colours put alpha in the top byte and red next, the opposite order from cell colours.
  // Half opacity turns the black outline into 0x80000000.
  EXPECT_EQ(c[1].Shape.BrushColor, 0xFFFF0000u);
  EXPECT_EQ(c[1].Shape.PenColor, 0x80000000u);
  EXPECT_EQ(c[0].Shape.PenColor, 0x80000000u);
  // 2pt x 96 / 72 = 2.6667 pixels; unlike the offsets, the pen width keeps its fraction.
  EXPECT_NEAR(c[1].Shape.PenWidth, 2.6667, 0.001);
  EXPECT_EQ(c[1].Restrictions, crNoResize);
  EXPECT_EQ(U8(c[2].Name), "Pic");
  EXPECT_EQ(c[2].Kind, K::Picture);
  ASSERT_TRUE(c[2].Picture.Image);
  EXPECT_EQ(c[2].AnchorType, TdxSpreadSheetContainerAnchorType::catOneCell);
  // The frame's x is measured from the edge of the sheet, not from its cell: 64 pixels use up
  // column A and leave an offset of 0 in column B.
  EXPECT_EQ(c[2].AnchorPoint1.Cell, (TdxSpreadSheetCellPosition{0, 1}));
  EXPECT_EQ(c[2].AnchorPoint1.OffsetX, 0);
  EXPECT_EQ(c[2].AnchorPoint1.OffsetY, 20);
  EXPECT_EQ(c[2].Width, 40);
  EXPECT_EQ(c[3].Shape.ShapeType, TdxSpreadSheetShapeType::stEllipse);
  EXPECT_EQ(c[3].Shape.PenStyle, TdxSpreadSheetPenStyle::None);
  // Fill "none" has a colour value of its own, which is not the same as leaving the default brush.
  EXPECT_EQ(c[3].Shape.BrushColor, dxacNone);
  EXPECT_EQ(U8(c[4].Name), "Two");
  // An end cell address turns the anchor into one of two cells. "S.D3" is row 2, column 3, and
  // end-x of 3.75pt gives the offset of 5 pixels.
  EXPECT_EQ(c[4].AnchorType, TdxSpreadSheetContainerAnchorType::catTwoCell);
  EXPECT_EQ(c[4].AnchorPoint2.Cell, (TdxSpreadSheetCellPosition{2, 3}));
  EXPECT_EQ(c[4].AnchorPoint2.OffsetX, 5);
  // 97.5pt is 130 pixels; columns A and B take 128 of them, which leaves 2 within column C.
  EXPECT_EQ(c[4].AnchorPoint1.OffsetX, 2);
  // Both frames point to the same part, so they must share one image object instead of loading it
  // twice.
  EXPECT_EQ(c[4].Picture.Image, c[2].Picture.Image);
  const TdxSpreadSheetContainer* note = book.Sheet(0).FindComment(1, 0);
  ASSERT_TRUE(note);
  EXPECT_EQ(U8(note->Author), "Ann");
  EXPECT_TRUE(note->Visible);
  EXPECT_EQ(U8(note->TextBox.Text->Value()), "Look");
  // The annotation holds a paragraph of its own; its "Look" must not run into the text of the
  // cell.
  EXPECT_EQ(Text("A2"), "1");
  const TdxSpreadSheetContainer* hidden = book.Sheet(0).FindComment(1, 1);
  ASSERT_TRUE(hidden);
  // An annotation without the display attribute stays hidden; the first comment sets it to true.
  EXPECT_FALSE(hidden->Visible);

  // a picture whose part is missing ends the read
  Package missing = p;
  // The copy keeps the frames that point to the picture but no longer has the picture itself. A
  // separate book is used for the failing load.
  missing.Extra.clear();
  auto stream = missing.Build();
  TdxSpreadSheet other;
  EXPECT_THROW(TdxSpreadSheetFiler::LoadFromStream(other, *stream, &format), std::exception);
}

// Dashed outlines take the pen style of their named dot runs (the longer
// run first); a picture fill gives the shape's brush texture.
TEST_F(OdsReader, DashPatternsAndPictureFills) {
  using P = TdxSpreadSheetPenStyle;
  // In the third case the three short dots come first in the file, yet the 0.5cm run counts as the
  // dash and the dots follow it, hence DashDotDot. In the last case 0.5cm and 0.4cm are both long,
  // so no dot is left and the result is a plain dash. A run without a length counts as a dot.
  const struct {
    const char* dots;
    P style;
  } cases[] = {
      {"draw:dots1=\"1\" draw:dots1-length=\"0.5cm\" draw:dots2=\"1\" draw:dots2-length=\"0.05cm\"", P::DashDot},
      {"draw:dots1=\"1\" draw:dots1-length=\"0.5cm\" draw:dots2=\"2\" draw:dots2-length=\"0.05cm\"", P::DashDotDot},
      {"draw:dots1=\"3\" draw:dots1-length=\"0.05cm\" draw:dots2=\"1\" draw:dots2-length=\"0.5cm\"", P::DashDotDot},
      {"draw:dots1=\"1\" draw:dots1-length=\"0.05cm\"", P::Dot},
      {"draw:dots1=\"1\"", P::Dot},
      {"draw:dots1=\"2\" draw:dots1-length=\"0.5cm\"", P::Dash},
      {"draw:dots1=\"1\" draw:dots1-length=\"0.5cm\" draw:dots2=\"1\" draw:dots2-length=\"0.4cm\"", P::Dash},
  };
  Package p;
  p.Extra["Pictures/fill.png"] = std::string("\x89PNG\r\n\x1a\n0000IHDR", 16);
  p.Styles = "<draw:fill-image draw:name=\"Img\" xlink:href=\"Pictures/fill.png\"/>";
  std::string shapes;
  // One shape more than there are cases: the extra one refers to "D7", for which the guard in the
  // loop writes no dash element.
  const size_t count = std::size(cases) + 1;
  for (size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    if (i < std::size(cases)) p.Styles += "<draw:stroke-dash draw:name=\"D" + n + "\" " + cases[i].dots + "/>";
    // the last names a dash that is not there
    p.AutomaticStyles += "<style:style style:name=\"gr" + n + "\" style:family=\"graphic\"><style:graphic-properties "
                         "draw:stroke=\"dash\" draw:stroke-dash=\"D" + n + "\"" +
                         (i == 0 ? " draw:fill=\"bitmap\" draw:fill-image-name=\"Img\"" : "") + "/></style:style>";
    // The shapes have no z-index and so keep their document order, which lets the checks pair
    // container i with case i.
    shapes += "<draw:custom-shape draw:name=\"S" + n + "\" draw:style-name=\"gr" + n + "\"/>";
  }
  p.Body = "<table:table table:name=\"S\"><table:shapes>" + shapes + "</table:shapes>" + Row(NumCell("1")) + "</table:table>";
  Load(p);
  const auto& c = book.Sheet(0).Containers();
  ASSERT_EQ(c.size(), count);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].dots);
    EXPECT_EQ(c[i].Shape.PenStyle, cases[i].style);
  }
  // An outline that is marked as dashed but names an unknown pattern still comes out dashed, not
  // solid.
  EXPECT_EQ(c.back().Shape.PenStyle, P::Dash);
  EXPECT_TRUE(c[0].Shape.BrushTexture);
  // Only the first style asks for the bitmap; the second shape shows that the texture does not
  // carry over to its neighbours.
  EXPECT_FALSE(c[1].Shape.BrushTexture);
}

// A gradient keeps its two colours (intensity applied) and its direction; a
// hatch becomes a picture fill of its tile, line pixels in the hatch colour
// and the others in the fill colour (or clear without a solid fill).
TEST_F(OdsReader, GradientAndHatchFills) {
  Package p;
  // Angles are written in tenths of a degree: 900 is 90 degrees and 450 is 45, which turns the
  // double hatch into a diagonal cross.
  p.Styles = "<draw:gradient draw:name=\"G0\" draw:start-color=\"#ff0000\" draw:end-color=\"#0000ff\" draw:end-intensity=\"50%\" "
             "draw:angle=\"0\"/><draw:gradient draw:name=\"G9\" draw:start-color=\"#000000\" draw:end-color=\"#ffffff\" "
             "draw:angle=\"900\"/><draw:hatch draw:name=\"H\" draw:style=\"double\" draw:color=\"#00ff00\" draw:rotation=\"450\"/>"
             "<draw:hatch draw:name=\"H0\" draw:style=\"single\" draw:color=\"#000080\" draw:rotation=\"0\"/>";
  const char* fills[] = {"draw:fill=\"gradient\" draw:fill-gradient-name=\"G0\"", "draw:fill=\"gradient\" draw:fill-gradient-name=\"G9\"",
                         "draw:fill=\"hatch\" draw:fill-hatch-name=\"H\" draw:fill-hatch-solid=\"true\" draw:fill-color=\"#ffffff\"",
                         "draw:fill=\"hatch\" draw:fill-hatch-name=\"H0\""};
  std::string shapes;
  for (size_t i = 0; i < std::size(fills); ++i) {
    const std::string n = std::to_string(i);
    p.AutomaticStyles += "<style:style style:name=\"gr" + n + "\" style:family=\"graphic\"><style:graphic-properties " + fills[i] +
                         "/></style:style>";
    shapes += "<draw:custom-shape draw:name=\"S" + n + "\" draw:style-name=\"gr" + n + "\"/>";
  }
  p.Body = "<table:table table:name=\"S\"><table:shapes>" + shapes + "</table:shapes>" + Row(NumCell("1")) + "</table:table>";
  Load(p);
  const auto& c = book.Sheet(0).Containers();
  ASSERT_EQ(c.size(), std::size(fills));
  EXPECT_EQ(c[0].Shape.BrushStyle, TdxSpreadSheetBrushStyle::Gradient);
  EXPECT_EQ(c[0].Shape.BrushColor, 0xFFFF0000u);
  // End intensity of 50% halves the blue channel, 0xFF to 0x7F, and leaves alpha alone. The start
  // colour has no intensity and stays at full strength.
  EXPECT_EQ(c[0].Shape.BrushColor2, 0xFF00007Fu);
  EXPECT_EQ(c[0].Shape.GradientMode, TdxSpreadSheetGradientMode::Vertical);  // 0 / 10 - 90 degrees
  // 900 / 10 - 90 = 0 degrees, which is the horizontal direction.
  EXPECT_EQ(c[1].Shape.GradientMode, TdxSpreadSheetGradientMode::Horizontal);
  // the tiles: the diagonal cross 4 x 4 with a white ground, the horizontal line 3 x 3 on clear
  const std::pair<const char*, std::vector<uint32_t>> tiles[] = {
      {"diagonal cross", {0xFFFFFFFF, 0xFF00FF00, 0xFFFFFFFF, 0xFFFFFFFF}},
      {"single line", {0, 0, 0}},
  };
  for (size_t k = 0; k < std::size(tiles); ++k) {
    const TdxSpreadSheetShape& shape = c[2 + k].Shape;
    SCOPED_TRACE(tiles[k].first);
    ASSERT_TRUE(shape.BrushTexture);
    QImage tile;
    // The tile is stored as an encoded PNG, so it is decoded first to compare real pixels.
    ASSERT_TRUE(tile.loadFromData(shape.BrushTexture->Data().data(), int(shape.BrushTexture->Data().size()), "PNG"));
    // A fixed pixel format makes the values comparable with the ARGB constants, whichever format
    // the decoder chose.
    tile = tile.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(tile.width(), k == 0 ? 4 : 3);
    std::vector<uint32_t> firstRow;
    for (int x = 0; x < tile.width(); ++x) firstRow.push_back(tile.pixel(x, 0));
    // In the first row of the cross one pixel in four is green on white. For the single line the
    // first row is entirely transparent, since its line lies lower.
    EXPECT_EQ(firstRow, tiles[k].second);
    if (k == 1) {
      // The line of the second tile runs through its third row, opaque and in the hatch's dark
      // blue.
      EXPECT_EQ(tile.pixel(0, 2), 0xFF000080u);
    }
  }
}

TEST_F(OdsReader, ConditionalFormats) {
  Package p;
  p.AutomaticStyles = "<style:style style:name=\"Bad\" style:family=\"table-cell\"><style:text-properties fo:font-weight=\"bold\"/>"
                      "</style:style>";
  // The value is pasted into an attribute, so comparison signs must come in escaped. The base cell
  // A1 is the cell that relative references in a condition are counted from.
  auto cond = [](const std::string& value) {
    return "<calcext:condition calcext:apply-style-name=\"Bad\" calcext:value=\"" + value + "\" calcext:base-cell-address=\"S.A1\"/>";
  };
  // The ten conditions give nine rules, because "between(1)" lacks its second bound. The first
  // colour scale, the data bar and the icon set add one each, which makes twelve, numbered 0 to 11
  // in document order.
  p.Body = "<table:table table:name=\"S\">" + Row(NumCell("1")) +
           "<calcext:conditional-formats><calcext:conditional-format calcext:target-range-address=\"S.A1:S.A10\">" +
           cond("&gt;=5") + cond("!=3") + cond("between(1,2)") + cond("not-between(1,2)") + cond("between(1)") +
           cond("top-percent(15)") + cond("top(x)") + cond("duplicate") + cond("below-average") + cond("formula-is([.A1]&gt;2)") +
           "<calcext:color-scale><calcext:color-scale-entry calcext:value=\"0\" calcext:type=\"minimum\" calcext:color=\"#ff0000\"/>"
           "<calcext:color-scale-entry calcext:value=\"50\" calcext:type=\"percentile\" calcext:color=\"#ffff00\"/>"
           "<calcext:color-scale-entry calcext:value=\"0\" calcext:type=\"maximum\" calcext:color=\"#00ff00\"/></calcext:color-scale>"
           "<calcext:color-scale><calcext:color-scale-entry/><calcext:color-scale-entry/><calcext:color-scale-entry/>"
           "<calcext:color-scale-entry/></calcext:color-scale>"
           "<calcext:data-bar calcext:positive-color=\"#638ec6\"><calcext:data-bar-entry calcext:value=\"2\" calcext:type=\"number\"/>"
           "<calcext:data-bar-entry calcext:value=\"0\" calcext:type=\"auto-maximum\"/></calcext:data-bar>"
           "<calcext:icon-set calcext:icon-set-type=\"3Arrows\"><calcext:formatting-entry calcext:value=\"0\" calcext:type=\"percent\"/>"
           "<calcext:formatting-entry calcext:value=\"33\" calcext:type=\"percent\"/>"
           "<calcext:formatting-entry calcext:value=\"67\" calcext:type=\"percent\"/></calcext:icon-set>"
           "</calcext:conditional-format></calcext:conditional-formats></table:table>";
  Load(p);
  const auto& rules = book.Sheet(0).ConditionalFormatting();
  using K = TdxSpreadSheetConditionalFormattingRuleKind;
  using Op = TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator;
  ASSERT_EQ(rules.size(), 12u);  // (between with one value and the four-entry scale make none)
  // The range is written once, on the enclosing format, and must reach each rule made from it.
  for (const auto& r : rules) EXPECT_EQ(U8(r.AreasAsText()), "A1:A10");
  // Prints an expression as seen from A1, the base cell, so that relative references come out
  // unshifted.
  auto expr = [](const std::shared_ptr<const TdxSpreadSheetFormula>& f) { return f ? U8(FormulaAsText(*f, 0, 0)) : "<none>"; };
  EXPECT_EQ(rules[0].Kind, K::CellIs);
  EXPECT_EQ(rules[0].Operator, Op::cicoGreaterThanOrEqual);
  EXPECT_EQ(expr(rules[0].Expression1), "=5");
  ASSERT_TRUE(rules[0].Style && rules[0].Style->Font);
  // The rule takes its look from an ordinary cell style found by name. The weight is the word
  // "bold" here, where the cell style test uses numbers.
  EXPECT_TRUE(rules[0].Style->Font->Style & fsBold);
  EXPECT_EQ(rules[1].Operator, Op::cicoNotEqual);
  EXPECT_EQ(rules[2].Operator, Op::cicoBetween);
  // The two arguments of between become two separate expressions, 1 and 2.
  EXPECT_EQ(expr(rules[2].Expression2), "=2");
  EXPECT_EQ(rules[3].Operator, Op::cicoNotBetween);
  EXPECT_EQ(rules[4].Kind, K::TopBottomValues);
  EXPECT_EQ(rules[4].Value, 15);
  EXPECT_EQ(rules[4].ValueType, TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType::tbvvtPercent);
  // "top(x)" has no usable number, so the count falls back to 10 and the rule is kept.
  EXPECT_EQ(rules[5].Value, 10);
  EXPECT_EQ(rules[6].Kind, K::DuplicateValues);
  EXPECT_EQ(rules[7].Kind, K::AboveOrBelowAverage);
  EXPECT_EQ(rules[8].Kind, K::Expression);
  // The bracketed reference in formula-is goes through the same conversion as a cell formula.
  EXPECT_EQ(expr(rules[8].Expression1), "=A1>2");
  EXPECT_EQ(rules[9].Kind, K::ThreeColorScale);
  EXPECT_EQ(rules[9].Stops[1].ValueType, TdxSpreadSheetConditionalFormattingValueType::cssvtPercentile);
  EXPECT_EQ(rules[9].Stops[2].Color, 0x00FF00u);
  EXPECT_EQ(rules[10].Kind, K::DataBar);
  // Bar colours use the cell byte order: 63 8E C6 in the file reads back as C6 8E 63.
  EXPECT_EQ(rules[10].DataBarStyle.PositiveBarColor, 0xC68E63u);
  EXPECT_EQ(rules[10].Stops[0].Value, 2);
  // The automatic maximum carries no number of its own and maps to the limit value type, so the 0
  // in its entry is no bound.
  EXPECT_EQ(rules[10].Stops[1].ValueType, TdxSpreadSheetConditionalFormattingValueType::cssvtLimitValue);
  EXPECT_EQ(rules[11].Kind, K::IconSet);
  EXPECT_EQ(rules[11].Stops.size(), 3u);
  // The stops keep the order of the file: 0, 33 and 67 percent.
  EXPECT_EQ(rules[11].Stops[2].Value, 67);
}

}  // namespace
