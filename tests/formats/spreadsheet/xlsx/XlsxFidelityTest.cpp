// The XLSX reader against independent writers and readers: openpyxl writes
// and reads book.xlsx at test time; xlsxwriter, LibreOffice-converted and
// LibreOffice-encrypted files are fixtures made once by
// tests/data/xlsx/make_fixtures.sh, with LibreOffice's own CSV of them.
#include "formats/spreadsheet/xlsx/XLSXFormat.h"
#include "formats/spreadsheet/xlsx/XLSXReader.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/containers/encryption/OleCryptoContainer.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "support/ExternalTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using ktv_test::CommandOutput;
using ktv_test::ScratchDir;

// The trailing slash lets the tests append a fixture name directly, and wrapping the macro in
// std::string is what allows the + that follows.
const std::string kData = std::string(KTV_TEST_DATA) + "/xlsx/";
// The Python helpers sit beside the test sources, not in the data directory, so the path climbs
// out of it with "..".
const std::string kScripts = std::string(KTV_TEST_DATA) + "/../formats/spreadsheet/xlsx/";

std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

// An import that succeeds makes the interpreter exit with 0. The path is the one the tests later
// run scripts with, so the answer holds for that interpreter and not for another one on the PATH.
bool HavePythonModule(const char* module) {
  return ktv_test::RunShell(std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1") == 0;
}

// A name that does not parse gives null, so callers test the pointer before reading the cell.
// ParseCellName counts rows and columns from zero: "C3" looks up row 2, column 2.
const TdxSpreadSheetCell* Cell(const TdxSpreadSheetTableView& sheet, const QString& name) {
  int row = 0, column = 0;
  if (!ParseCellName(name.toStdU16String(), row, column)) return nullptr;
  return sheet.FindCell(row, column);
}

// TColor keeps red in its low byte, so the bytes are printed from low to high to get the RRGGBB
// order the other tools use: 0x0000FF becomes "FF0000".
QString Hex(TColor c) { return QString::asprintf("%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Load calculates after reading, so tests that compare formula results see values computed here
// and not ones merely stored in the file.
class XlsxFidelity : public ::testing::Test {
 protected:
  // This runs before each test, so registering the formats must tolerate being repeated within one
  // process.
  void SetUp() override { RegisterSpreadSheetFormats(); }
  void Load(const std::string& file) {
    TdxSpreadSheetFiler::LoadFromFile(book, file);
    TdxSpreadSheetCalculator(book).Calculate();
  }
  TdxSpreadSheet book;
};


TEST_F(XlsxFidelity, AgreesWithOpenpyxlOnItsOwnWorkbook) {
  if (!HavePythonModule("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
  ScratchDir dir("ktv_xlsx_openpyxl");
  const std::string file = dir / "book.xlsx";
  // The workbook is written first and then read back twice, by openpyxl_view.py into JSON and by
  // our reader below, so both describe the same bytes.
  ASSERT_EQ(ktv_test::RunShell("/usr/bin/python3 " + kScripts + "make_book.py " + file), 0);
  QJsonObject expected = QJsonDocument::fromJson(QByteArray::fromStdString(
                                                     CommandOutput("/usr/bin/python3 " + kScripts + "openpyxl_view.py " + file)))
                             .object();
  // Output that is not JSON parses to a null document and thus an empty object, so a script that
  // failed stops the test here and does not pass with nothing to compare.
  ASSERT_FALSE(expected.isEmpty());
  Load(file);
  const QJsonArray sheets = expected["sheets"].toArray();
  // The loop indexes both lists with the same number, so a differing count has to end the test
  // before it.
  ASSERT_EQ(book.SheetCount(), sheets.size());
  for (int s = 0; s < book.SheetCount(); ++s) {
    const TdxSpreadSheetTableView& sheet = book.Sheet(s);
    const QJsonObject want = sheets[s].toObject();
    SCOPED_TRACE(want["name"].toString().toStdString());
    EXPECT_EQ(U8(sheet.Caption()), want["name"].toString().toStdString());
    EXPECT_EQ(sheet.Visible(), want["state"].toString() == "visible");
    EXPECT_EQ(sheet.OptionsProtection.Protected, want["protected"].toBool());
    EXPECT_EQ(sheet.Options.ZoomFactor, want["zoom"].isNull() ? 100 : want["zoom"].toInt());
    // The freeze name is the first cell that still scrolls, while the sheet stores the last frozen
    // row and column. "B3" parses to row 2, column 1 and must give FrozenRow 1 and FrozenColumn 0.
    QString freeze = want["freeze"].toString();
    if (freeze.isEmpty()) {
      EXPECT_EQ(sheet.FrozenRow, -1);
    } else {
      int row = 0, column = 0;
      ASSERT_TRUE(ParseCellName(freeze.toStdU16String(), row, column));
      EXPECT_EQ(sheet.FrozenRow, row - 1);
      EXPECT_EQ(sheet.FrozenColumn, column - 1);
    }
    const auto& print = sheet.OptionsPrint.Source;
    if (want["print_area"].isString()) {
      EXPECT_EQ(U8(CellName(print.AreaTop, print.AreaLeft) + u":" + CellName(print.AreaBottom, print.AreaRight)),
                want["print_area"].toString().toStdString());
    } else {
      EXPECT_FALSE(print.HasArea());
    }
    const QJsonArray merges = want["merges"].toArray();
    // Merged areas are compared position by position, so the reader has to keep them in the order
    // in which the script lists them.
    ASSERT_EQ(sheet.MergedCells().size(), size_t(merges.size()));
    for (int m = 0; m < merges.size(); ++m) {
      const auto& a = sheet.MergedCells()[size_t(m)];
      EXPECT_EQ(U8(CellName(a.Top, a.Left) + u":" + CellName(a.Bottom, a.Right)), merges[m].toString().toStdString());
    }
    const QJsonObject cells = want["cells"].toObject();
    // The cells openpyxl reports drive the comparison. A cell that our reader adds beyond these
    // goes unnoticed here.
    for (auto it = cells.begin(); it != cells.end(); ++it) {
      SCOPED_TRACE(it.key().toStdString());
      const QJsonObject c = it.value().toObject();
      const TdxSpreadSheetCell* cell = Cell(sheet, it.key());
      ASSERT_TRUE(cell);
      const QJsonValue value = c["value"];
      TdxSpreadSheetValue ours = cell->AsValue();
      // Formulas arrive as strings too, so they must be told apart by the leading "=" before the
      // plain string case. Booleans and dates come wrapped in an object with a "bool" or "date"
      // key. A null value matches no branch, and such a cell has just its style checked.
      if (value.isString() && value.toString().startsWith('=')) {
        ASSERT_TRUE(cell->Formula());
        // The text of relative references depends on where the formula stands, so the cell's own
        // position is passed in.
        EXPECT_EQ(U8(FormulaAsText(*cell->Formula(), cell->RowIndex(), cell->ColumnIndex())), value.toString().toStdString());
      } else if (value.isString()) {
        EXPECT_EQ(U8(ours.text), value.toString().toStdString());
      } else if (value.isDouble()) {
        EXPECT_EQ(ours.number, value.toDouble());
      } else if (value.toObject().contains("bool")) {
        EXPECT_EQ(ours.boolean, value.toObject()["bool"].toBool());
      } else if (value.toObject().contains("date")) {
        // The first ten characters are the date part, as in "2024-01-31" out of
        // "2024-01-31T00:00:00". They are compared with the displayed text, so this checks the
        // number format together with the stored value.
        EXPECT_EQ(U8(CellDisplayText(book, *cell)), value.toObject()["date"].toString().left(10).toStdString());
      }
      const auto& style = cell->Style();
      const std::string format = c["format"].toString().toStdString();
      // A cell without a style or without a data format counts as "General".
      EXPECT_EQ(style && style->DataFormat ? U8(style->DataFormat->FormatCode) : "General", format);
      const bool bold = style && style->Font && (style->Font->Style & fsBold);
      EXPECT_EQ(bold, c["bold"].toBool());
      // Colours come as AARRGGBB, and mid(2) drops the alpha digits. Opaque black is skipped, so a
      // cell in plain black may come without a font.
      if (c["color"].isString() && c["color"].toString() != "FF000000") {
        ASSERT_TRUE(style && style->Font);
        EXPECT_EQ(Hex(style->Font->Color).toStdString(), c["color"].toString().mid(2).toStdString());
      }
      if (c["fill"].isString()) {
        ASSERT_TRUE(style && style->Brush);
        EXPECT_EQ(Hex(style->Brush->BackgroundColor).toStdString(), c["fill"].toString().mid(2).toStdString());
      } else {
        // No fill may be expressed in several ways: no style, no brush, or a brush whose
        // background is clDefault or clNone.
        EXPECT_FALSE(style && style->Brush && style->Brush->BackgroundColor != clDefault && style->Brush->BackgroundColor != clNone);
      }
      const QJsonArray borders = c["borders"].toArray();
      for (int side = 0; side < 4; ++side) {
        // Thin is told apart from everything else, so any other line style looks the same as no
        // border. The side index must mean the same edge in the script's array.
        const bool thin = style && style->Borders && style->Borders->Borders[side].Style == TdxSpreadSheetCellBorderStyle::sscbsThin;
        EXPECT_EQ(thin, borders[side].toString() == "thin") << side;
      }
      if (c.contains("link")) {
        const TdxSpreadSheetHyperlink* link = sheet.FindHyperlink(cell->RowIndex(), cell->ColumnIndex());
        ASSERT_TRUE(link);
        EXPECT_EQ(U8(link->Value), c["link"].toString().toStdString());
      }
    }
  }
  const QJsonObject names = expected["names"].toObject();
  ASSERT_EQ(book.DefinedNames().size(), size_t(names.size()));  // the print area is no name
  // A name that openpyxl does not know yields an empty string, so the expected text shrinks to "="
  // and the comparison fails. With equal counts above, this covers both directions.
  for (const auto& name : book.DefinedNames())
    EXPECT_EQ(U8(name.Reference), "=" + names[QString::fromStdU16String(name.Caption)].toString().toStdString());
  // The formula shows twice the value of Sheet2!B2, computed after the load.
  const TdxSpreadSheetCell* formula = Cell(book.Sheet(0), "C3");
  const TdxSpreadSheetCell* source = Cell(book.Sheet(1), "B2");
  ASSERT_TRUE(formula && source);
  EXPECT_EQ(formula->AsValue().number, 2 * source->AsValue().number);

}

// Our CSV of a file and LibreOffice's CSV of it, as rows of values (read by
// Python's csv module: ours is windows-1252 or UTF-8 with a BOM, LibreOffice's UTF-8).
const char kCsvRows[] = R"PY(
import sys, csv, json, io
def rows(path, encoding):
    data = open(path, "rb").read()
    text = data[3:].decode("utf-8") if data.startswith(b"\xef\xbb\xbf") else data.decode(encoding)
    return [r for r in csv.reader(io.StringIO(text)) if any(r)]
print(json.dumps([rows(sys.argv[1], "cp1252"), rows(sys.argv[2], "utf-8")]))
)PY";

TEST_F(XlsxFidelity, CsvAgreesWithLibreOfficeOnXlsxwriterAndLibreOfficeFiles) {
  ScratchDir dir("ktv_xlsx_csv");
  {
    // The enclosing block closes the stream, which flushes the script to disk before Python is
    // asked to run it.
    std::ofstream script(dir / "rows.py");
    script << kCsvRows;
  }
  for (const char* name : {"xlsxwriter", "libreoffice"}) {
    SCOPED_TRACE(name);
    const std::string ours = dir / (std::string(name) + ".csv");
    // What "ktvtool sheet convert" runs.
    TdxSpreadSheet converted;
    // No calculator runs between loading and saving, unlike in the fixture's Load.
    TdxSpreadSheetFiler::LoadFromFile(converted, kData + name + ".xlsx");
    TdxSpreadSheetFiler::SaveToFile(converted, ours);
    QJsonArray both = QJsonDocument::fromJson(QByteArray::fromStdString(CommandOutput(
                                                  "/usr/bin/python3 " + (dir / "rows.py") + " " + ours + " " + kData + name +
                                                  ".csv")))
                          .array();
    ASSERT_EQ(both.size(), 2);
    const QJsonArray mine = both[0].toArray(), theirs = both[1].toArray();
    ASSERT_EQ(mine.size(), theirs.size());
    // The script drops rows whose fields are all empty, so the row number printed on failure
    // counts the remaining rows and can be smaller than the row in the sheet.
    for (int r = 0; r < theirs.size(); ++r) {
      QJsonArray a = mine[r].toArray(), b = theirs[r].toArray();
      while (!a.isEmpty() && a.last().toString().isEmpty()) a.removeLast();
      while (!b.isEmpty() && b.last().toString().isEmpty()) b.removeLast();
      // Trailing empty fields were removed from both sides, so "a,b,," equals "a,b", while an
      // empty field in the middle still counts. Comparing compact JSON prints both whole rows when
      // they differ.
      EXPECT_EQ(QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString(),
                QJsonDocument(b).toJson(QJsonDocument::Compact).toStdString())
          << "row " << r + 1;
    }
  }
}

// openpyxl's theme fills with tints resolve to the colours LibreOffice
// gives their cell styles when it converts the file to ODS.
TEST_F(XlsxFidelity, ThemeTintsMatchLibreOffice) {
  Load(kData + "tint.xlsx");
  std::ifstream expected(kData + "tint.expected");
  std::string line;
  int checked = 0;
  // Each line holds a cell's text, a tab and the expected RRGGBB colour. The text is the key, so
  // the cell is searched for by its content and not by its position.
  while (std::getline(expected, line)) {
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    const std::string text = line.substr(0, tab), colour = line.substr(tab + 1);
    bool found = false;
    for (const auto& [r, row] : book.Sheet(0).Rows())
      for (const auto& cell : row.Cells)
        if (U8(cell.AsValue().text) == text) {
          found = true;
          ASSERT_TRUE(cell.Style() && cell.Style()->Brush) << text;
          EXPECT_EQ(Hex(cell.Style()->Brush->BackgroundColor).toStdString(), colour) << text;
        }
    EXPECT_TRUE(found) << text;
    ++checked;
  }
  // If the expectation file could not be opened, the loop would not run at all and nothing would
  // be compared. The minimum count catches that.
  EXPECT_GE(checked, 5);
}

const char* const kEncrypted[] = {"encrypted-standard.xlsx", "encrypted-agile.xlsx"};

// The package we decrypt from LibreOffice's standard encryption (version 3.2)
// and from the agile copy is the one msoffcrypto-tool decrypts.
TEST_F(XlsxFidelity, EncryptedPackagesDecryptAsMsoffcryptoDoes) {
  if (ktv_test::RunShell("command -v msoffcrypto-tool >/dev/null") != 0) GTEST_SKIP() << "msoffcrypto-tool is not installed";
  ScratchDir dir("ktv_xlsx_encrypted");
  for (const char* name : kEncrypted) {
    SCOPED_TRACE(name);
    const std::string file = kData + name;
    ASSERT_EQ(ktv_test::RunShell("msoffcrypto-tool -p pw " + file + " " + (dir / "plain.xlsx")), 0);
    std::ifstream plain(dir / "plain.xlsx", std::ios::binary);
    const std::vector<uint8_t> expected{std::istreambuf_iterator<char>(plain), {}};
    TFileStream encrypted(file, TFileStream::Mode::Read);
    std::unique_ptr<TMemoryStream> ours;
    ASSERT_TRUE(TdxOLECryptoContainer::Decrypt(encrypted, u"pw", ours));
    // The vectors must match in length as well as in content, so padding left behind the end of
    // the package would fail too.
    EXPECT_EQ(ours->Bytes(), expected);
  }
}

// Both open with their password, the default one and the prompt.
TEST_F(XlsxFidelity, EncryptedWorkbooksOpenWithTheirPassword) {
  for (const char* name : kEncrypted) {
    SCOPED_TRACE(name);
    const std::string file = kData + name;
    // The fixture's book is used again for the second file, so the password and the prompt are set
    // anew each time. The count of three sheets also shows that loading replaces the earlier
    // contents.
    book.Password = u"pw";
    book.OnGetPassword = nullptr;
    Load(file);
    ASSERT_EQ(book.SheetCount(), 3);
    EXPECT_EQ(U8(book.Sheet(2).Caption()), "Sheet3");
    EXPECT_EQ(Cell(book.Sheet(0), "C3")->AsValue().number, 42);

    // No password set: the default one, then the user, asked once.
    TdxSpreadSheet asked;
    int questions = 0;
    asked.OnGetPassword = [&questions](std::u16string& password) {
      ++questions;
      password = u"pw";
      return true;
    };
    TdxSpreadSheetFiler::LoadFromFile(asked, file);
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(asked.SheetCount(), 3);

    TdxSpreadSheet wrong;
    wrong.Password = u"nope";
    // The prompt gives the same wrong answer whenever it is called and reports success, so a
    // loader that kept asking until the password fits would not come back from this call.
    wrong.OnGetPassword = [](std::u16string& password) {
      password = u"still wrong";
      return true;
    };
    try {
      TdxSpreadSheetFiler::LoadFromFile(wrong, file);
      // ADD_FAILURE records the error without throwing, so it does not land in the handler below.
      // An exception of another type passes that handler and fails the test as well.
      ADD_FAILURE() << "a wrong password opened the workbook";
    } catch (const EdxOLECryptoContainerError& e) {
      EXPECT_STREQ(e.what(), "The password you supplied is not correct.");
    }
  }
}

}  // namespace
