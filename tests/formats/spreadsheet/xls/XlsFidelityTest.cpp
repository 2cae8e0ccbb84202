// The XLS reader against independent readers: python3-xlrd reads the
// LibreOffice-made fixtures at test time (values, types, fonts, fills,
// borders, format strings, merges, visibility); the formulas, names and
// views agree with our reading of the XLSX the fixtures were made from;
// the CSV agrees with LibreOffice's; msoffcrypto-tool decrypts the
// encrypted copy.  Fixtures: tests/data/xls/make_fixtures.sh.
#include "formats/spreadsheet/xls/XLSFormat.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/containers/encryption/OleCryptoContainer.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/text/CSVFormat.h"
#include "formats/spreadsheet/xlsx/PackedReader.h"
#include "support/ExternalTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

using ktv_test::CommandOutput;
using ktv_test::ScratchDir;

// Both roots end in a slash, so a fixture's name can be appended directly.
const std::string kData = std::string(KTV_TEST_DATA) + "/xls/";
const std::string kXlsxData = std::string(KTV_TEST_DATA) + "/xlsx/";

std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

// The import runs in a child interpreter, and exit status 0 means the module was found. The name
// is spliced into a quoted shell command, so it has to be a plain module name.
bool HavePythonModule(const char* module) {
  return ktv_test::RunShell(std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1") == 0;
}

// A TColor keeps red in its low byte, so the low byte is printed first: 0x0000FF gives "FF0000",
// the form rgb() in the Python view returns. Bits above the third byte are dropped, so callers
// must test for clDefault before calling.
QString Hex(TColor c) { return QString::asprintf("%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// What xlrd reads, cell by cell (formula cells: their cached results).
const char kXlrdView[] = R"PY(
import sys, json, xlrd
wb = xlrd.open_workbook(sys.argv[1], formatting_info=True)
def rgb(index):
    c = wb.colour_map.get(index)
    return None if c is None else "%02X%02X%02X" % c
out = {"sheets": [], "names": sorted(n.name for n in wb.name_obj_list if not n.builtin)}
for s in wb.sheets():
    cells = {}
    for r in range(s.nrows):
        for c in range(s.ncols):
            cell = s.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY: continue
            xf = wb.xf_list[cell.xf_index]
            f = wb.font_list[xf.font_index]
            b = xf.border
            cells["%d,%d" % (r, c)] = {"type": cell.ctype, "value": cell.value,
                "font": [f.name, f.weight > 400, bool(f.italic), f.underline_type != 0, bool(f.struck_out), f.height // 20,
                         rgb(f.colour_index)],
                "pattern": xf.background.fill_pattern, "fore": rgb(xf.background.pattern_colour_index),
                "back": rgb(xf.background.background_colour_index),
                "borders": [b.left_line_style, b.top_line_style, b.right_line_style, b.bottom_line_style],
                "format": wb.format_map[xf.format_key].format_str}
    frozen = bool(s.panes_are_frozen)
    out["sheets"].append({"name": s.name, "visible": s.visibility == 0, "cells": cells,
                          "frozen": [s.horz_split_pos - 1 if frozen and s.horz_split_pos else -1,
                                     s.vert_split_pos - 1 if frozen and s.vert_split_pos else -1],
                          "merges": [list(m) for m in s.merged_cells],
                          "rows": {str(r): [i.height, bool(i.has_default_height)] for r, i in s.rowinfo_map.items()}})
print(json.dumps(out))
)PY";

// The BIFF line style of a model border style.
int LineCode(TdxSpreadSheetCellBorderStyle style) {
  using B = TdxSpreadSheetCellBorderStyle;
  // The position in this array is the result: sscbsThin gives 1 and sscbsSlantedDashDot gives 13.
  // Reordering the entries changes the codes.
  const B order[] = {B::sscbsDefault, B::sscbsThin, B::sscbsMedium, B::sscbsDashed, B::sscbsDotted, B::sscbsThick, B::sscbsDouble,
                     B::sscbsHair, B::sscbsMediumDashed, B::sscbsDashDot, B::sscbsMediumDashDot, B::sscbsDashDotDot,
                     B::sscbsMediumDashDotDot, B::sscbsSlantedDashDot};
  // The bound has to equal the number of entries in the array.
  for (int i = 0; i < 14; ++i)
    if (order[i] == style) return i;
  // No line style has a negative code, so a style the table lacks fails the border comparison
  // instead of passing as "no line".
  return -1;
}

// Googletest builds a new fixture object for every test, so each test starts with a fresh book and
// with the formats registered.
class XlsFidelity : public ::testing::Test {
 protected:
  // This runs before each test, so in one process the registration is repeated and has to bear
  // that.
  void SetUp() override { RegisterSpreadSheetFormats(); }
  // Writes the view script to a scratch directory, runs it on the file and parses what it prints.
  // Output that is not a JSON object, as after a Python error, comes back as an empty object,
  // which CompareWithXlrd refuses.
  QJsonObject Xlrd(const std::string& file) {
    ScratchDir dir("ktv_xls_xlrd");
    {
      // The inner block closes the stream, which flushes the script to disk before Python opens
      // it.
      std::ofstream script(dir / "view.py");
      script << kXlrdView;
    }
    // The path goes into the command unquoted, so it must hold no spaces or shell characters.
    return QJsonDocument::fromJson(QByteArray::fromStdString(CommandOutput("/usr/bin/python3 " + (dir / "view.py") + " " + file)))
        .object();
  }
  void CompareWithXlrd(const std::string& file);
  // Some tests load several files into this one book, so their checks rely on each load replacing
  // what the previous one left.
  TdxSpreadSheet book;
};

// The walk goes over what xlrd lists, so a cell or row that our reader alone produces is not
// reported. A failed ASSERT leaves this function but not its caller's loop, so the next file is
// still compared.
void XlsFidelity::CompareWithXlrd(const std::string& file) {
  QJsonObject expected = Xlrd(file);
  ASSERT_FALSE(expected.isEmpty());
  TdxSpreadSheetFiler::LoadFromFile(book, file);
  const QJsonArray sheets = expected["sheets"].toArray();
  // The loop indexes both lists with the same number, so unequal counts have to stop here.
  ASSERT_EQ(book.SheetCount(), sheets.size());
  for (int s = 0; s < book.SheetCount(); ++s) {
    const TdxSpreadSheetTableView& sheet = book.Sheet(s);
    const QJsonObject want = sheets[s].toObject();
    SCOPED_TRACE(want["name"].toString().toStdString());
    EXPECT_EQ(U8(sheet.Caption()), want["name"].toString().toStdString());
    EXPECT_EQ(sheet.Visible(), want["visible"].toBool());
    // every row record's height, the user's or the one its font gave
    const QJsonObject rows = want["rows"].toObject();
    // The keys are zero-based row numbers turned into text, because JSON object keys are strings.
    for (auto it = rows.begin(); it != rows.end(); ++it) {
      auto row = sheet.Rows().find(it.key().toInt());
      ASSERT_NE(row, sheet.Rows().end()) << it.key().toStdString();
      // xlrd gives heights in twentieths of a point: 255 / 20.0 is 12.75 points, which is then
      // converted to pixels. An integer division would lose the fraction.
      EXPECT_EQ(row->second.Size, TdxValueUnitsHelper::PointsToPixels(it.value().toArray()[0].toInt() / 20.0)) << it.key().toStdString();
    }
    // The model stores the index of the last frozen row or column, and -1 for none. The view
    // therefore subtracts one from the split position: two frozen rows give 1.
    EXPECT_EQ(sheet.FrozenRow, want["frozen"].toArray()[0].toInt());
    EXPECT_EQ(sheet.FrozenColumn, want["frozen"].toArray()[1].toInt());
    const QJsonArray merges = want["merges"].toArray();
    ASSERT_EQ(sheet.MergedCells().size(), size_t(merges.size()));
    for (int m = 0; m < merges.size(); ++m) {
      const QJsonArray r = merges[m].toArray();  // row low, row high + 1, column low, column high + 1
      // xlrd's upper bounds are exclusive and the area's are inclusive, in the order left, top,
      // right, bottom. So [0, 2, 1, 4] becomes {1, 0, 3, 1}. The merges must also come in xlrd's
      // order, since they are compared by position.
      EXPECT_EQ(sheet.MergedCells()[size_t(m)], (TdxSpreadSheetArea{r[2].toInt(), r[0].toInt(), r[3].toInt() - 1, r[1].toInt() - 1}));
    }
    const QJsonObject cells = want["cells"].toObject();
    for (auto it = cells.begin(); it != cells.end(); ++it) {
      // A key is "row,column", both zero-based: "4,2" is row 4, column 2.
      const QStringList rc = it.key().split(',');
      const int row = rc[0].toInt(), column = rc[1].toInt();
      SCOPED_TRACE(U8(CellName(row, column)));
      const QJsonObject c = it.value().toObject();
      const TdxSpreadSheetCell* cell = sheet.FindCell(row, column);
      // Blank cells that only carry formatting are in xlrd's list too, so our reader has to keep
      // them as cells.
      ASSERT_TRUE(cell);
      const TdxSpreadSheetValue v = cell->AsValue();
      // xlrd's cell types: 1 text, 2 number, 3 date, 4 Boolean, 5 error, 6 blank. Dates share the
      // number branch because both sides hold them as serial numbers. Type 0, empty, was skipped
      // by the script.
      switch (c["type"].toInt()) {
        case 1: EXPECT_EQ(U8(v.text), c["value"].toString().toStdString()); break;
        case 2: case 3:
          // LibreOffice stores a Boolean as the formula =TRUE with the number 1 as its result.
          if (cell->Formula() && v.kind == TdxSpreadSheetValue::Kind::Boolean) {
            EXPECT_EQ(v.boolean ? 1.0 : 0.0, c["value"].toDouble());
            break;
          }
          ASSERT_EQ(v.kind, TdxSpreadSheetValue::Kind::Number);
          // Constants exactly; results we compute may sum in another order.
          if (cell->Formula()) {
            // The tolerance is relative above 1 and absolute below it: an expected 5000 allows
            // 5e-9, an expected 0.1 allows 1e-12. Without the lower bound, an expected 0 would
            // allow no difference at all.
            EXPECT_NEAR(v.number, c["value"].toDouble(), 1e-12 * std::max(1.0, std::abs(c["value"].toDouble())));
          } else {
            EXPECT_EQ(v.number, c["value"].toDouble());
          }
          break;
        case 4:
          ASSERT_EQ(v.kind, TdxSpreadSheetValue::Kind::Boolean);
          EXPECT_EQ(v.boolean, c["value"].toInt() != 0);
          break;
        // Only the kind is compared, not which error it is.
        case 5: EXPECT_EQ(v.kind, TdxSpreadSheetValue::Kind::Error); break;
        case 6: EXPECT_TRUE(cell->IsEmpty()); break;
      }
      ASSERT_TRUE(cell->Style());
      const TdxSpreadSheetCellStyleHandle& style = *cell->Style();
      const QJsonArray f = c["font"].toArray();
      EXPECT_EQ(U8(style.Font->Name), f[0].toString().toStdString());
      EXPECT_EQ(bool(style.Font->Style & fsBold), f[1].toBool());
      EXPECT_EQ(bool(style.Font->Style & fsItalic), f[2].toBool());
      EXPECT_EQ(bool(style.Font->Style & fsUnderline), f[3].toBool());
      EXPECT_EQ(bool(style.Font->Style & fsStrikeOut), f[4].toBool());
      // The view divides twentieths of a point by 20 and rounds down, so a height of 200 gives 10
      // and 210 gives 10 as well.
      EXPECT_EQ(style.Font->Size, f[5].toInt());
      // Where xlrd has no colour for the index the view holds null, which reads as an empty
      // string. clDefault is mapped to the same empty string, so the two agree.
      EXPECT_EQ(style.Font->Color == clDefault ? QString() : Hex(style.Font->Color), f[6].toString());
      EXPECT_EQ(U8(style.DataFormat->FormatCode), c["format"].toString().toStdString());
      const int pattern = c["pattern"].toInt();
      // Pattern 1 is a solid fill, and BIFF keeps its visible colour in the pattern (fore) colour,
      // while the model keeps it in BackgroundColor. For the other patterns fore and back match
      // the model's ForegroundColor and BackgroundColor directly.
      if (pattern == 1) {
        EXPECT_EQ(style.Brush->Style, TdxSpreadSheetCellFillStyle::sscfsSolid);
        EXPECT_EQ(Hex(style.Brush->BackgroundColor), c["fore"].toString());
      } else if (pattern > 1) {
        EXPECT_NE(style.Brush->Style, TdxSpreadSheetCellFillStyle::sscfsSolid);
        EXPECT_EQ(Hex(style.Brush->ForegroundColor), c["fore"].toString());
        // A null back has no RGB value in xlrd's colour map, so there is nothing to compare with.
        if (!c["back"].isNull()) { EXPECT_EQ(Hex(style.Brush->BackgroundColor), c["back"].toString()); }
      } else {
        EXPECT_EQ(style.Brush->BackgroundColor, clDefault);
      }
      const QJsonArray borders = c["borders"].toArray();
      // The view lists left, top, right, bottom, and the model's Borders must be indexed in that
      // same order.
      for (int side = 0; side < 4; ++side) EXPECT_EQ(LineCode(style.Borders->Borders[side].Style), borders[side].toInt()) << side;
    }
  }
}

TEST_F(XlsFidelity, LibreOfficeBooksAgreeWithXlrd) {
  if (!HavePythonModule("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
  for (const char* name : {"book.xls", "rich.xls"}) {
    SCOPED_TRACE(name);
    CompareWithXlrd(kData + name);
  }
}

// Formula texts and results, names, panes, visibility and protection as
// the XLSX the XLS was made from reads.
TEST_F(XlsFidelity, AgreesWithTheXlsxItWasMadeFrom) {
  // The two XLSX sources lie in different directories: book.xlsx with the XLSX fixtures, rich.xlsx
  // beside its XLS.
  for (const auto& [xls, xlsx] : {std::pair{kData + "book.xls", kXlsxData + "book.xlsx"}, std::pair{kData + "rich.xls", kData + "rich.xlsx"}}) {
    SCOPED_TRACE(xls);
    TdxSpreadSheet other;
    TdxSpreadSheetFiler::LoadFromFile(book, xls);
    TdxSpreadSheetFiler::LoadFromFile(other, xlsx);
    ASSERT_EQ(book.SheetCount(), other.SheetCount());
    for (int s = 0; s < book.SheetCount(); ++s) {
      const TdxSpreadSheetTableView& ours = book.Sheet(s);
      const TdxSpreadSheetTableView& want = other.Sheet(s);
      SCOPED_TRACE(U8(want.Caption()));
      EXPECT_EQ(ours.Visible(), want.Visible());
      // LibreOffice keeps the frozen panes of some books only (checked against xlrd above).
      if (ours.FrozenRow >= 0) { EXPECT_EQ(ours.FrozenRow, want.FrozenRow); }
      if (ours.FrozenColumn >= 0) { EXPECT_EQ(ours.FrozenColumn, want.FrozenColumn); }
      EXPECT_EQ(ours.OptionsProtection.Protected, want.OptionsProtection.Protected);
      EXPECT_EQ(ours.MergedCells(), want.MergedCells());
      // The loop visits the XLSX's formula cells, so a formula that only the XLS has is not
      // noticed here.
      for (const auto& [r, row] : want.Rows()) {
        for (const TdxSpreadSheetCell& cell : row.Cells) {
          if (!cell.Formula()) continue;
          SCOPED_TRACE(U8(CellName(r, cell.ColumnIndex())));
          const TdxSpreadSheetCell* mine = ours.FindCell(r, cell.ColumnIndex());
          // The cell has to exist and still hold a formula; a cell that kept just the cached
          // result fails.
          ASSERT_TRUE(mine && mine->Formula());
          // Both formulas are written out for the same cell position, so a difference in the texts
          // comes from the formulas themselves.
          EXPECT_EQ(U8(FormulaAsText(*mine->Formula(), r, cell.ColumnIndex())), U8(FormulaAsText(*cell.Formula(), r, cell.ColumnIndex())));
          EXPECT_EQ(U8(CellDisplayText(book, *mine)), U8(CellDisplayText(other, cell)));
        }
      }
    }
    // The lookup below goes over the XLSX's names only, so the equal counts are what reveals an
    // extra name in the XLS.
    ASSERT_EQ(book.DefinedNames().size(), other.DefinedNames().size());
    for (const TdxSpreadSheetDefinedName& name : other.DefinedNames()) {
      // The scope is part of the lookup because a workbook and its sheets may each define the same
      // caption.
      const TdxSpreadSheetDefinedName* mine = book.FindDefinedName(name.Caption, name.Scope);
      ASSERT_TRUE(mine) << U8(name.Caption);
      EXPECT_EQ(U8(mine->Reference), U8(name.Reference));
    }
    for (int s = 0; s < book.SheetCount(); ++s) {
      const auto& a = book.Sheet(s).OptionsPrint.Source;
      const auto& b = other.Sheet(s).OptionsPrint.Source;
      EXPECT_EQ(a.HasArea(), b.HasArea());
      EXPECT_EQ(a.AreaLeft, b.AreaLeft);
      EXPECT_EQ(a.AreaBottom, b.AreaBottom);
    }
  }
}

// Our CSV and LibreOffice's as rows of values, read by Python's csv module.
const char kCsvRows[] = R"PY(
import sys, csv, json, io
def rows(path, encoding):
    data = open(path, "rb").read()
    text = data[3:].decode("utf-8") if data.startswith(b"\xef\xbb\xbf") else data.decode(encoding)
    return [r for r in csv.reader(io.StringIO(text))]
print(json.dumps([rows(sys.argv[1], "cp1252"), rows(sys.argv[2], "utf-8")]))
)PY";

// Texts equal, or numbers equal as shown ("12.50%" and "12.5%"); LibreOffice
// shows XLS Booleans as 1 and 0.
bool SameCsvText(QString ours, const QString& theirs) {
  // Only our side is rewritten, so "TRUE" matches LibreOffice's "1" but would not match a "TRUE"
  // from LibreOffice.
  if (ours == "TRUE") ours = "1";
  if (ours == "FALSE") ours = "0";
  if (ours == theirs) return true;
  // A percent sign is cut off and the value divided by 100: "12.50%" and "12.5%" both give 0.125,
  // and so does a plain "0.125". The flag tells whether the rest was a number.
  auto number = [](QString s, bool& ok) {
    const bool percent = s.endsWith('%');
    if (percent) s.chop(1);
    double v = s.toDouble(&ok);
    return percent ? v / 100 : v;
  };
  bool a = false, b = false;
  const double x = number(ours, a), y = number(theirs, b);
  // Both flags are needed: a text that does not parse gives 0, so two different words would
  // otherwise count as equal.
  return a && b && x == y;
}

TEST_F(XlsFidelity, CsvAgreesWithLibreOffice) {
  ScratchDir dir("ktv_xls_csv");
  {
    std::ofstream script(dir / "rows.py");
    script << kCsvRows;
  }
  // What "ktvtool sheet convert" runs.
  TdxSpreadSheetFiler::LoadFromFile(book, kData + "book.xls");
  TdxSpreadSheetFiler::SaveToFile(book, dir / "ours.csv");
  // The order of the arguments matters: without a byte order mark the script decodes the first
  // file as cp1252 and the second as UTF-8, so swapping them would garble non-ASCII text.
  QJsonArray both = QJsonDocument::fromJson(QByteArray::fromStdString(CommandOutput(
                                                "/usr/bin/python3 " + (dir / "rows.py") + " " + (dir / "ours.csv") + " " + kData +
                                                "book.csv")))
                        .array();
  // A script that failed gives an empty array and stops the test here.
  ASSERT_EQ(both.size(), 2);
  QJsonArray mine = both[0].toArray(), theirs = both[1].toArray();
  // Empty cells at the end of a row and empty rows at the end of the file do not count: [["a",
  // ""], [""]] becomes [["a"]]. Empty rows in between stay, so that row numbers still line up.
  auto trim = [](QJsonArray rows) {
    QJsonArray out;
    for (QJsonValue v : rows) {
      QJsonArray r = v.toArray();
      while (!r.isEmpty() && r.last().toString().isEmpty()) r.removeLast();
      out.append(r);
    }
    while (!out.isEmpty() && out.last().toArray().isEmpty()) out.removeLast();
    return out;
  };
  mine = trim(mine), theirs = trim(theirs);
  ASSERT_EQ(mine.size(), theirs.size());
  for (int r = 0; r < theirs.size(); ++r) {
    const QJsonArray a = mine[r].toArray(), b = theirs[r].toArray();
    ASSERT_EQ(a.size(), b.size()) << "row " << r + 1;
    for (int c = 0; c < b.size(); ++c)
      EXPECT_TRUE(SameCsvText(a[c].toString(), b[c].toString()))
          << "row " << r + 1 << ": " << a[c].toString().toStdString() << " / " << b[c].toString().toStdString();
  }
}

TEST_F(XlsFidelity, LongAndManyStringsAgreeWithXlrd) {
  if (!HavePythonModule("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
  ScratchDir dir("ktv_xls_strings");
  const std::string script = dir / "strings.py";
  {
    std::ofstream out(script);
    // The script writes encoded bytes instead of printing, so the output is UTF-8 whatever the
    // locale and has no newline after the last row.
    out << "import sys, xlrd\nwb = xlrd.open_workbook(sys.argv[1])\ns = wb.sheet_by_index(0)\n"
           "sys.stdout.buffer.write('\\n'.join(str(s.cell_value(r, 0)) for r in range(s.nrows)).encode('utf-8'))\n";
  }
  const std::string expected = CommandOutput("/usr/bin/python3 " + script + " " + kData + "strings.xls");
  TdxSpreadSheetFiler::LoadFromFile(book, kData + "strings.xls");
  std::string ours;
  const TdxSpreadSheetTableView& sheet = book.Sheet(0);
  int rows = 0;
  for (const auto& [r, row] : sheet.Rows()) {
    // The separator goes before each row but the first, as Python's join places it. A row without
    // a cell in column 0 adds an empty line, whereas a row missing from the model adds none and
    // shifts the text.
    if (rows++) ours += '\n';
    if (const TdxSpreadSheetCell* c = sheet.FindCell(r, 0)) ours += U8(c->AsValue().text);
  }
  EXPECT_EQ(rows, 20000);
  // On a failure this reports an offset instead of printing both long texts. The four-iterator
  // mismatch copes with unequal lengths: if one text is the start of the other, the offset is the
  // shorter one's length.
  EXPECT_TRUE(ours == expected) << "the first difference at byte "
                                << std::mismatch(ours.begin(), ours.end(), expected.begin(), expected.end()).first - ours.begin();
}

TEST_F(XlsFidelity, EncryptedCopyOpensWithItsPassword) {
  // The password has to be in the book before the load, which needs it to decrypt.
  book.Password = u"pw";
  TdxSpreadSheetFiler::LoadFromFile(book, kData + "encrypted.xls");
  TdxSpreadSheet plain;
  TdxSpreadSheetFiler::LoadFromFile(plain, kData + "book.xls");
  ASSERT_EQ(book.SheetCount(), plain.SheetCount());
  for (int s = 0; s < plain.SheetCount(); ++s)
    for (const auto& [r, row] : plain.Sheet(s).Rows())
      for (const TdxSpreadSheetCell& cell : row.Cells) {
        const TdxSpreadSheetCell* mine = book.Sheet(s).FindCell(r, cell.ColumnIndex());
        ASSERT_TRUE(mine);
        EXPECT_EQ(U8(CellDisplayText(book, *mine)), U8(CellDisplayText(plain, cell)));
        EXPECT_EQ(mine->Style()->Font->Name, cell.Style()->Font->Name);
      }
  // The load must leave the password in the book.
  EXPECT_EQ(U8(book.Password), "pw");

  // A separate book is used because the fixture's already holds the right password.
  TdxSpreadSheet wrong;
  wrong.Password = u"nope";
  try {
    TdxSpreadSheetFiler::LoadFromFile(wrong, kData + "encrypted.xls");
    // This is reached only when the load throws nothing.
    ADD_FAILURE() << "a wrong password opened the workbook";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "The password you supplied is not correct.");
  }
  // This book has no password set, so the load has to ask for one through the callback. Exactly
  // one request is expected; a second would mean the first answer was not accepted.
  TdxSpreadSheet asked;
  int requests = 0;
  asked.OnGetPassword = [&](std::u16string& password) {
    ++requests;
    password = u"pw";
    return true;
  };
  TdxSpreadSheetFiler::LoadFromFile(asked, kData + "encrypted.xls");
  EXPECT_EQ(requests, 1);
}

TEST_F(XlsFidelity, MsoffcryptoDecryptsTheEncryptedCopy) {
  if (!ktv_test::HaveTool("msoffcrypto-tool")) GTEST_SKIP() << "msoffcrypto-tool is not installed";
  ScratchDir dir("ktv_xls_msoffcrypto");
  // The tool must exit with 0, or there is no decrypted copy to compare with.
  ASSERT_EQ(ktv_test::RunShell("msoffcrypto-tool -p pw " + kData + "encrypted.xls " + (dir / "plain.xls")), 0);
  TdxSpreadSheet plain;
  TdxSpreadSheetFiler::LoadFromFile(plain, dir / "plain.xls");
  // Both sides come from the same encrypted file here, one decrypted by the tool and one by our
  // reader, so the comparison does not depend on book.xls.
  book.Password = u"pw";
  TdxSpreadSheetFiler::LoadFromFile(book, kData + "encrypted.xls");
  ASSERT_EQ(book.SheetCount(), plain.SheetCount());
  for (int s = 0; s < plain.SheetCount(); ++s)
    for (const auto& [r, row] : plain.Sheet(s).Rows())
      for (const TdxSpreadSheetCell& cell : row.Cells) {
        const TdxSpreadSheetCell* mine = book.Sheet(s).FindCell(r, cell.ColumnIndex());
        ASSERT_TRUE(mine);
        EXPECT_EQ(U8(CellDisplayText(book, *mine)), U8(CellDisplayText(plain, cell)));
      }
}

// A DOC file named .xls, and a copy whose BOF version python3-olefile patched.
TEST_F(XlsFidelity, OtherCompoundFilesGiveTheFormatsErrors) {
  ScratchDir dir("ktv_xls_errors");
  const std::vector<uint8_t> doc = ktv_test::ReadFileBytes(std::string(KTV_TEST_DATA) + "/doc/table.doc");
  // An unreadable fixture would otherwise be copied as an empty file, and the test would no longer
  // be about a DOC file.
  ASSERT_FALSE(doc.empty());
  ktv_test::WriteFileBytes(dir / "doc.xls", doc);
  // Returns the message of the exception, or an empty string if the file loaded. Both checks
  // expect a text, so a load that succeeds fails them.
  auto error = [this](const std::string& file) {
    try {
      TdxSpreadSheetFiler::LoadFromFile(book, file);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // This check stands before the skip, so it runs even where olefile is not installed.
  EXPECT_EQ(error(dir / "doc.xls"), "Unsupported Stream Format");
  if (!HavePythonModule("olefile")) GTEST_SKIP() << "python3-olefile is not installed";
  const std::string patched = dir / "biff5.xls";
  // olefile changes the file in place, so it works on a scratch copy and the fixture stays as it
  // is.
  ktv_test::WriteFileBytes(patched, ktv_test::ReadFileBytes(kData + "book.xls"));
  // The stream opens with the BOF record, whose four-byte header holds type and length; the
  // version follows in bytes 4 and 5, low byte first, so 00 05 reads as 0x0500. Replacing two
  // bytes keeps the stream's length, which olefile's write_stream requires.
  ASSERT_EQ(ktv_test::RunShell("/usr/bin/python3 -c \"import olefile, sys; f = olefile.OleFileIO(sys.argv[1], write_mode=True); "
                               "d = bytearray(f.openstream('Workbook').read()); d[4:6] = b'\\x00\\x05'; "
                               "f.write_stream('Workbook', bytes(d)); f.close()\" " + patched),
            0);
  EXPECT_EQ(error(patched), "Unsupported Stream Version: BIFF5 workbooks (Excel 5.0 and 95) are not read");
}

}  // namespace
