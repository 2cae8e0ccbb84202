/*
 * Sends CSV bytes through the filer in both directions, using memory streams, and compares the
 * result with literal text. LoadCsv and SaveCsv pick the format by the name "x.csv", so the
 * fixture has to register the formats before either of them runs. Cells flattens a loaded sheet
 * into one string, which lets a whole parse be checked with a single comparison. The clipboard
 * test calls the text writer directly with its own settings, and the last test lets Python's csv
 * module judge the saved bytes.
 */
#include "formats/spreadsheet/text/CSVFormat.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Stream.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "support/ExternalTools.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }
std::u16string U16(const char* s) { return QString::fromUtf8(s).toStdU16String(); }

void LoadCsv(TdxSpreadSheet& book, const std::string& bytes) {
  TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  TdxSpreadSheetFiler::LoadFromStream(book, stream, TdxSpreadSheetFormatsRepository::Find("x.csv"));
}

std::string SaveCsv(TdxSpreadSheet& book) {
  TMemoryStream stream;
  // Find's result is dereferenced here, so the CSV format must already be registered.
  TdxSpreadSheetFiler::SaveToStream(book, stream, *TdxSpreadSheetFormatsRepository::Find("x.csv"));
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// "A1=x" per non-empty cell, type letter s(tring) n(umber) b(oolean) d(ate).
std::string Cells(const TdxSpreadSheet& book) {
  std::string out;
  for (const auto& [r, row] : book.Sheet(0).Rows())
    for (const auto& cell : row.Cells) {
      // Whatever is not a string, Boolean or date falls through to 'n', so 50% comes out as
      // "E1n=50%".
      char kind = cell.DataType() == TdxSpreadSheetCellDataType::cdtString     ? 's'
                  : cell.DataType() == TdxSpreadSheetCellDataType::cdtBoolean  ? 'b'
                  : cell.DataType() == TdxSpreadSheetCellDataType::cdtDateTime ? 'd'
                                                                               : 'n';
      // The display text is compared, not the raw value, so a date must also come back in the
      // pattern it was typed in: 2024-03-05 and 3/5/2024 stay different.
      out += U8(CellName(r, cell.ColumnIndex())) + kind + "=" + U8(CellDisplayText(book, cell)) + ";";
    }
  return out;
}

class CsvFormat : public ::testing::Test {
 protected:
  void SetUp() override { RegisterSpreadSheetFormats(); }
};

}  // namespace

TEST_F(CsvFormat, ReadsValuesAsThePartsSay) {
  struct Case {
    const char* name;
    // A std::string because the UTF-16 case contains zero bytes and needs its explicit length of
    // 8. Its literal is split so that \xfe does not swallow the "a" and \0 does not join the "2"
    // as one octal escape.
    std::string input;
    const char* cells;
  };
  // In the first case the empty field of "1,,3" makes no cell, so 3 lands in C2, and the quoted
  // line break stays inside A3, so 12 is still in row 3. In the grouping case the quoted "1,234"
  // is one text, while the bare 1,234.5 splits into 1 and 234.5.
  const Case cases[] = {
      {"blanks after a separator skipped, trailing blank kept", "x,  \"a\"\"b\", y \r\n1,,3\r\n\"multi\nline\",12\r\n",
       "A1s=x;B1s=a\"b;C1s=y ;A2n=1;C2n=3;A3s=multi\nline;B3n=12;"},
      {"a blank before a separator is dropped", "a ,b", "A1s=a;B1s=b;"},
      {"quoted numbers stay text", "\"12\",12", "A1s=12;B1n=12;"},
      {"CR alone and LF alone end lines", "1\r2\n3", "A1n=1;A2n=2;A3n=3;"},
      {"a lone quote makes no cell", "a,\"", "A1s=a;"},
      {"an open quote takes the rest", "a,\"b,c\nd", "A1s=a;B1s=\"b,c\nd;"},
      {"text with = or a quote is never converted", "=1+2,1\"2", "A1s==1+2;B1s=1\"2;"},
      {"Booleans, dates, times, percent, grouping", "TRUE,2024-03-05,3/5/2024,13:30,50%,\"1,234\",1,234.5",
       "A1b=TRUE;B1d=2024-03-05;C1d=3/5/2024;D1d=13:30;E1n=50%;F1s=1,234;G1n=1;H1n=234.5;"},
      {"empty lines keep their row", "a\r\n\r\nb\r\n", "A1s=a;A3s=b;"},
      {"no byte-order mark: windows-1252", "caf\xe9", "A1s=caf\xc3\xa9;"},
      {"UTF-8 byte-order mark", "\xef\xbb\xbf\xd0\x96,1", "A1s=\xd0\x96;B1n=1;"},
      {"UTF-16 byte-order mark", std::string("\xff\xfe" "a\0,\0" "2\0", 8), "A1s=a;B1n=2;"},
  };
  for (const auto& c : cases) {
    TdxSpreadSheet book;
    LoadCsv(book, c.input);
    EXPECT_EQ(Cells(book), c.cells) << c.name;
  }
}

TEST_F(CsvFormat, WritesTheActiveSheet) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  auto text = [&](int r, int c, const char* s) { sheet.CreateCell(r, c).SetAsSharedString(book.AddSharedString(U16(s))); };
  text(0, 0, "a, b");
  sheet.CreateCell(0, 1).SetAsFloat(1.5);
  text(0, 2, "He said \"hi\"");
  // Row 1 gets no cells and must come out as an empty line. Columns 1 and 2 of this row are
  // missing too, which gives "TRUE,,,4"; rows end at their last cell and are not padded to a
  // common width.
  sheet.CreateCell(2, 0).SetAsBoolean(true);
  sheet.CreateCell(2, 3).SetAsFloat(4);
  text(3, 0, "two\nlines");
  // every line ends, the last one too
  EXPECT_EQ(SaveCsv(book), "\"a, b\",1.5,\"He said \"\"hi\"\"\"\r\n\r\nTRUE,,,4\r\n\"two\nlines\"\r\n");

  // A sheet with text windows-1252 cannot hold is written as UTF-8 with a mark.
  text(4, 0, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
  std::string utf8 = SaveCsv(book);
  ASSERT_EQ(utf8.substr(0, 3), "\xef\xbb\xbf");
  TdxSpreadSheet back;
  LoadCsv(back, utf8);
  // Finding the text at row 4 also shows that the empty line and the line break inside the quoted
  // value did not shift the rows.
  EXPECT_EQ(U8(back.Sheet(0).FindCell(4, 0)->SharedString()->Value()), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
  // Latin text stays windows-1252 without a mark.
  TdxSpreadSheet latin;
  latin.AddSheet().CreateCell(0, 0).SetAsSharedString(latin.AddSharedString(u"caf\u00e9"));
  EXPECT_EQ(SaveCsv(latin), "\"caf\xe9\"\r\n");
  TdxSpreadSheet empty;
  empty.AddSheet();
  // A sheet without cells gives no bytes at all, not even a line end.
  EXPECT_EQ(SaveCsv(empty), "");
}

// A value longer than a cell holds is cut at 32,767 characters, and said so;
// the values after it are read as before.
TEST_F(CsvFormat, ALongValueIsCutToWhatACellHolds) {
  for (const bool quoted : {false, true}) {
    std::string field(100000, 'x');
    // The doubled quote sits at 50,000, beyond the cut, so the reader must go on unescaping after
    // it stops storing; otherwise it would end the value there and lose "b".
    if (quoted) field = "\"" + field.substr(0, 50000) + "\"\"" + field.substr(50000) + "\"";
    TdxSpreadSheet book;
    LoadCsv(book, "a," + field + ",b\r\n2");
    const TdxSpreadSheetCell* cell = book.Sheet(0).FindCell(0, 1);
    ASSERT_TRUE(cell) << quoted;
    EXPECT_EQ(cell->StringText().size(), kMaxCSVCellLength) << quoted;
    ASSERT_TRUE(book.Sheet(0).FindCell(0, 2)) << quoted;
    EXPECT_EQ(QString::fromStdU16String(std::u16string(book.Sheet(0).FindCell(0, 2)->StringText())).toStdString(), "b");
    ASSERT_TRUE(book.Sheet(0).FindCell(1, 0)) << quoted;
    ASSERT_EQ(book.Warnings.size(), 1u);
    // The message counts from one: cell (0, 1) is row 1, column 2.
    EXPECT_EQ(U8(book.Warnings[0].Text), "A value longer than 32,767 characters was cut at row 1, column 2");
  }
}

TEST_F(CsvFormat, ClipboardTextIsTabSeparated) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  sheet.CreateCell(0, 0).SetAsSharedString(book.AddSharedString(u"x y"));
  sheet.CreateCell(0, 2).SetAsFloat(2);
  sheet.CreateCell(1, 1).SetAsFloat(3);
  TdxSpreadSheetCSVFormatSettings settings = CSVFormatSettings();
  settings.ValueSeparator = u'\t';
  settings.Export.QuoteStringValues = false;
  // The area reads left, top, right, bottom, both ends included: columns 0 to 2 of rows 0 and 1.
  // Unlike a saved file, the text has no line end after its last row.
  EXPECT_EQ(U8(dxWriteSheetAsCSVText(sheet, {0, 0, 2, 1}, settings)), "x y\t\t2\r\n\t3");
}

// python's csv module reads our output as the cells we wrote.
TEST_F(CsvFormat, PythonReadsOurOutputAlike) {
  if (!ktv_test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  const char* texts[] = {"plain", "with,comma", "with \"quotes\"", "line\nbreak", " padded ", "caf\xc3\xa9"};
  for (int i = 0; i < 6; ++i) sheet.CreateCell(i, 0).SetAsSharedString(book.AddSharedString(U16(texts[i])));
  sheet.CreateCell(0, 1).SetAsFloat(-2.25);
  sheet.CreateCell(2, 3).SetAsBoolean(false);
  ktv_test::ScratchDir dir("ktv_csv");
  std::string bytes = SaveCsv(book);
  ktv_test::WriteFileBytes(dir / "o.csv", std::vector<uint8_t>(bytes.begin(), bytes.end()));
  std::string out = ktv_test::CommandOutput(
      "/usr/bin/python3 -c \"import csv,sys; rows=list(csv.reader(open(sys.argv[1],encoding='cp1252',newline='')));"
      "print(repr(rows))\" " + dir / "o.csv");
  EXPECT_EQ(out, "[['plain', '-2.25'], ['with,comma'], ['with \"quotes\"', '', '', 'FALSE'], ['line\\nbreak'], "
                 "[' padded '], ['caf\xc3\xa9']]\n");
}
