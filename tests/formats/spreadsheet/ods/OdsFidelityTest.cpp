// The ODS reader against independent writers and readers, on fixtures made
// once by tests/data/ods/make_fixtures.sh: python3-odf's repeats.ods,
// LibreOffice's copy of the XLSX reader's book.xlsx, and LibreOffice's CSV
// text of both.
#include "formats/spreadsheet/ods/ODSReader.h"

#include "components/spreadsheet/formula/Formula.h"
#include "components/spreadsheet/model/NumberFormat.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "support/ExternalTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <tuple>

namespace {

using ktv_test::CommandOutput;
using ktv_test::ScratchDir;

const std::string kData = std::string(KTV_TEST_DATA) + "/";

std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

const TdxSpreadSheetCell* Cell(const TdxSpreadSheetTableView& sheet, const char* name) {
  int row = 0, column = 0;
  if (!ParseCellName(QString(name).toStdU16String(), row, column)) return nullptr;
  return sheet.FindCell(row, column);
}

// Our CSV of a workbook and LibreOffice's, as rows of values read by Python's csv module.
const char kCsvRows[] = R"PY(
import sys, csv, json, io
def rows(path, encoding):
    data = open(path, "rb").read()
    text = data[3:].decode("utf-8") if data.startswith(b"\xef\xbb\xbf") else data.decode(encoding)
    return [[v for v in r] for r in csv.reader(io.StringIO(text))]
print(json.dumps([rows(sys.argv[1], "cp1252"), rows(sys.argv[2], "utf-8")]))
)PY";

void ExpectCsvAgrees(const std::string& ods, const std::string& expectedCsv) {
  ScratchDir dir("ktv_ods_csv");
  {
    std::ofstream script(dir / "rows.py");
    script << kCsvRows;
  }
  const std::string ours = dir / "ours.csv";
  TdxSpreadSheet book;
  TdxSpreadSheetFiler::LoadFromFile(book, ods);
  TdxSpreadSheetFiler::SaveToFile(book, ours);
  QJsonArray both = QJsonDocument::fromJson(QByteArray::fromStdString(
                                                CommandOutput("/usr/bin/python3 " + (dir / "rows.py") + " " + ours + " " + expectedCsv)))
                        .array();
  ASSERT_EQ(both.size(), 2);
  QJsonArray mine = both[0].toArray(), theirs = both[1].toArray();
  auto trimRows = [](QJsonArray& rows) {
    while (!rows.isEmpty()) {
      bool empty = true;
      for (const auto& v : rows.last().toArray()) empty = empty && v.toString().isEmpty();
      if (!empty) break;
      rows.removeLast();
    }
  };
  trimRows(mine), trimRows(theirs);
  ASSERT_EQ(mine.size(), theirs.size());
  for (int r = 0; r < theirs.size(); ++r) {
    QJsonArray a = mine[r].toArray(), b = theirs[r].toArray();
    while (!a.isEmpty() && a.last().toString().isEmpty()) a.removeLast();
    while (!b.isEmpty() && b.last().toString().isEmpty()) b.removeLast();
    EXPECT_EQ(QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString(),
              QJsonDocument(b).toJson(QJsonDocument::Compact).toStdString())
        << "row " << r + 1;
  }
}

class OdsFidelity : public ::testing::Test {
 protected:
  void SetUp() override { RegisterSpreadSheetFormats(); }
};

// Header rows in place, the valued row repeated three times, the unstyled
// repeated run, four blanks, the 3 x 2 span and the formula with relative
// references; LibreOffice's CSV agrees on every cell.
TEST_F(OdsFidelity, RepeatsFileOfPythonOdf) {
  TdxSpreadSheet book;
  TdxSpreadSheetFiler::LoadFromFile(book, kData + "ods/repeats.ods");
  const auto& s = book.Sheet(0);
  struct Case {
    const char* cell;
    const char* text;
  } cases[] = {{"A1", "1"}, {"B1", "Head"}, {"B2", "Span"}, {"E2", "a    b"}, {"A3", "3"}, {"E3", "7"}, {"F3", "7"},
               {"A4", "10"}, {"A5", "10"}, {"A6", "10"}, {"B6", "rep"}, {"A7", "6"}};
  for (const Case& c : cases) {
    const TdxSpreadSheetCell* cell = Cell(s, c.cell);
    ASSERT_TRUE(cell) << c.cell;
    EXPECT_EQ(U8(CellDisplayText(book, *cell)), c.text) << c.cell;
  }
  ASSERT_EQ(s.MergedCells().size(), 1u);
  EXPECT_EQ(U8(CellName(s.MergedCells()[0].Top, s.MergedCells()[0].Left)) + ":" +
                U8(CellName(s.MergedCells()[0].Bottom, s.MergedCells()[0].Right)),
            "B2:D3");
  const TdxSpreadSheetCell* sum = Cell(s, "A7");
  ASSERT_TRUE(sum->Formula());
  EXPECT_EQ(U8(FormulaAsText(*sum->Formula(), 6, 0)), "=SUM(A1:A3)");
  // relative: the same tree printed one row down moves with it
  EXPECT_EQ(U8(FormulaAsText(*sum->Formula(), 7, 0)), "=SUM(A2:A4)");
  ExpectCsvAgrees(kData + "ods/repeats.ods", kData + "ods/repeats.csv");
}

TEST_F(OdsFidelity, CsvOfLibreOfficeBookAgrees) { ExpectCsvAgrees(kData + "ods/book.ods", kData + "ods/book.csv"); }

// Size, style and colour.  LibreOffice writes the automatic font colour
// as black, and gives openpyxl's nameless bold font the theme's heading
// face, so neither the "automatic" colour nor that name survive its copy.
std::string FontText(const TdxSpreadSheet& book, const TdxSpreadSheetCell& cell) {
  const TdxCellStyleHandle& style = cell.Style() ? cell.Style() : book.CellStyles().DefaultStyle();
  const auto& f = *style->Font;
  const TColor color = f.Color == clDefault ? 0 : f.Color;
  return QString("%1 %2 %3").arg(f.Size).arg(f.Style).arg(color, 6, 16).toStdString();
}
std::string FillText(const TdxSpreadSheet& book, const TdxSpreadSheetCell& cell) {
  const TdxCellStyleHandle& style = cell.Style() ? cell.Style() : book.CellStyles().DefaultStyle();
  if (!style->Brush || style->Brush->BackgroundColor == clDefault || style->Brush->BackgroundColor == clNone) return "none";
  return QString::number(style->Brush->BackgroundColor, 16).toStdString();
}

// LibreOffice's ODS copy of book.xlsx reads as the XLSX does: sheets and
// their visibility, values, shown texts and formula results, merges,
// names, fonts, fills, protection and the print area.
TEST_F(OdsFidelity, LibreOfficeCopyOfBookReadsAsTheXlsx) {
  TdxSpreadSheet xlsx, ods;
  TdxSpreadSheetFiler::LoadFromFile(xlsx, kData + "xlsx/book.xlsx");
  TdxSpreadSheetFiler::LoadFromFile(ods, kData + "ods/book.ods");
  ASSERT_EQ(ods.SheetCount(), xlsx.SheetCount());
  EXPECT_EQ(ods.ActiveSheetIndex(), xlsx.ActiveSheetIndex());
  for (int i = 0; i < xlsx.SheetCount(); ++i) {
    const auto& a = xlsx.Sheet(i);
    const auto& b = ods.Sheet(i);
    SCOPED_TRACE(U8(a.Caption()));
    EXPECT_EQ(U8(b.Caption()), U8(a.Caption()));
    EXPECT_EQ(b.Visible(), a.Visible());
    // (a headless conversion writes no view settings: panes and zoom are
    // checked on hand-made settings.xml parts)
    EXPECT_EQ(b.OptionsProtection.Protected, a.OptionsProtection.Protected);
    const auto& pa = a.OptionsPrint.Source;
    const auto& pb = b.OptionsPrint.Source;
    EXPECT_EQ(std::make_tuple(pb.AreaLeft, pb.AreaTop, pb.AreaRight, pb.AreaBottom),
              std::make_tuple(pa.AreaLeft, pa.AreaTop, pa.AreaRight, pa.AreaBottom));
    ASSERT_EQ(b.MergedCells().size(), a.MergedCells().size());
    for (size_t m = 0; m < a.MergedCells().size(); ++m) EXPECT_TRUE(b.MergedCells()[m] == a.MergedCells()[m]);
    std::map<std::string, const TdxSpreadSheetCell*> cellsA, cellsB;
    for (const auto& [r, row] : a.Rows())
      for (const auto& c : row.Cells)
        if (!c.IsEmpty()) cellsA[U8(CellName(r, c.ColumnIndex()))] = &c;
    for (const auto& [r, row] : b.Rows())
      for (const auto& c : row.Cells)
        if (!c.IsEmpty()) cellsB[U8(CellName(r, c.ColumnIndex()))] = &c;
    for (const auto& [name, ca] : cellsA) {
      SCOPED_TRACE(name);
      auto it = cellsB.find(name);
      ASSERT_NE(it, cellsB.end());
      const TdxSpreadSheetCell* cb = it->second;
      EXPECT_EQ(U8(CellDisplayText(ods, *cb)), U8(CellDisplayText(xlsx, *ca)));
      EXPECT_TRUE(cb->AsValue() == ca->AsValue());
      // (LibreOffice writes a Boolean cell as the formula TRUE())
      EXPECT_EQ(FontText(ods, *cb), FontText(xlsx, *ca));
      EXPECT_EQ(FillText(ods, *cb), FillText(xlsx, *ca));
    }
    EXPECT_EQ(cellsB.size(), cellsA.size());
  }
  std::map<std::string, std::string> namesA, namesB;
  for (const auto& n : xlsx.DefinedNames()) namesA[U8(n.Caption)] = U8(n.Reference);
  for (const auto& n : ods.DefinedNames()) namesB[U8(n.Caption)] = U8(n.Reference);
  EXPECT_EQ(namesB, namesA);
}

// The objects of LibreOffice's copy of objs.xlsx keep their kinds, names,
// descriptions (svg:desc) and texts, and the two pictures one image.
// (Cells, the author and the data bar border are checked on the dump in
// ods_tool_test, with what LibreOffice's conversion changes.)
TEST_F(OdsFidelity, LibreOfficeCopyOfObjsKeepsNamesDescriptionsAndTexts) {
  TdxSpreadSheet xlsx, ods;
  TdxSpreadSheetFiler::LoadFromFile(xlsx, kData + "xlsx/objs.xlsx");
  TdxSpreadSheetFiler::LoadFromFile(ods, kData + "ods/objs.ods");
  auto objects = [](const TdxSpreadSheet& book) {
    std::map<std::string, std::tuple<int, std::string, std::string, std::string>> out;
    for (const auto& c : book.Sheet(0).Containers())
      out[U8(c.Name)] = {int(c.Kind), U8(c.Description), U8(c.Title), c.TextBox.Text ? U8(c.TextBox.Text->Value()) : ""};
    return out;
  };
  auto a = objects(xlsx), b = objects(ods);
  // LibreOffice names the comment's shape; the XLSX note has none
  for (auto it = b.begin(); it != b.end();)
    it = std::get<0>(it->second) == int(TdxSpreadSheetContainerKind::Comment) && !a.count(it->first) ? b.erase(it) : std::next(it);
  for (auto it = a.begin(); it != a.end();)
    it = std::get<0>(it->second) == int(TdxSpreadSheetContainerKind::Comment) && !b.count(it->first) ? a.erase(it) : std::next(it);
  EXPECT_EQ(b, a);
  EXPECT_EQ(std::get<1>(b["Picture 1"]), "red.png");
  const auto& c = ods.Sheet(0).Containers();
  std::vector<const TdxSpreadSheetContainer*> pictures;
  for (const auto& o : c)
    if (o.Kind == TdxSpreadSheetContainerKind::Picture) pictures.push_back(&o);
  ASSERT_EQ(pictures.size(), 2u);
  ASSERT_TRUE(pictures[0]->Picture.Image);
  EXPECT_EQ(pictures[0]->Picture.Image, pictures[1]->Picture.Image);
}

}  // namespace
