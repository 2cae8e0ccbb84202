// Formula trees written as Ptg tokens: round trips through the XLS formula
// reader for every kind of token, the token bytes and class bits, and the
// formulas that fall back to their text.
#include "formats/spreadsheet/xls/XLSFormula.h"
#include "formats/spreadsheet/xls/XLSFormulaWriter.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/spreadsheet/xls/XLSCellFormatsWriter.h"
#include "support/ExternalTools.h"
#include "XlsTestWorkbook.h"

#include <QString>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

using Bytes = std::vector<uint8_t>;

std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }
std::u16string U16(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

// A workbook of three sheets and two names, serving both directions: the
// writer's EXTERNSHEET entries are handed out in order of first use and
// the NAME records keep the order of the workbook's names.
class Book : public TdxXLSFormulaWriteContext, public TdxXLSFormulaContext {
 public:
  Book() {
    book.AddSheet(u"Sheet1");
    book.AddSheet(u"Sheet2");
    book.AddSheet(u"Data Sheet");
    book.DefinedNames().push_back({u"Rate", -1, u"=Sheet1!$A$1", u"", nullptr});
    book.DefinedNames().push_back({u"Table", -1, u"=Sheet2!$A$1:$B$9", u"", nullptr});
  }
  int SheetIndex(const TdxSpreadSheetTableView* first, const TdxSpreadSheetTableView* last) override {
    const std::pair<int, int> key{first->Index(), last->Index()};
    for (size_t i = 0; i < xti.size(); ++i)
      if (xti[i] == key) return int(i);
    xti.push_back(key);
    return int(xti.size() - 1);
  }
  int NameIndex(int definedName) override { return definedName; }
  bool GetName(int index, NameInfo& info) override {
    if (index < 0 || size_t(index) >= book.DefinedNames().size()) return false;
    info.Text = book.DefinedNames()[size_t(index)].Caption;
    return true;
  }
  bool GetExternalName(int, int, NameInfo&) override { return false; }
  bool GetSheet(int index, std::u16string& first, std::u16string& last) override {
    if (index < 0 || size_t(index) >= xti.size()) return false;
    first = book.Sheet(xti[size_t(index)].first).Caption();
    last = book.Sheet(xti[size_t(index)].second).Caption();
    return true;
  }
  std::u16string DecodeBytes(const uint8_t* bytes, size_t count) override { return std::u16string(bytes, bytes + count); }

  std::shared_ptr<const TdxSpreadSheetFormula> Parse(const std::string& text, int row, int column) {
    TdxSpreadSheetFormulaParser parser({});
    auto formula = parser.Parse(U16(text), row, column);
    EXPECT_TRUE(formula) << text << ": " << U8(parser.Error());
    return formula;
  }
  Bytes Write(const std::string& text, int row, int column, TdxXLSFormulaKind kind = TdxXLSFormulaKind::Cell,
              bool absolute = false) {
    Bytes out;
    if (auto formula = Parse(text, row, column))
      TdxXLSFormulaWriter(*this, book).WriteFormula(out, *formula, kind, 0, absolute, row, column);
    return out;
  }
  // Written at the cell, read back there, and printed.
  std::string RoundTrip(const std::string& text, int row, int column) {
    const Bytes bytes = Write(text, row, column);
    if (bytes.size() < 2) return "<nothing written>";
    const size_t cce = bytes[0] | bytes[1] << 8;
    const std::span<const uint8_t> tokens(bytes.data() + 2, bytes.size() - 2);
    auto root = TdxXLSFormulaReader(*this, tokens, cce, row, column).Read();
    if (!root) return "<unreadable>";
    return U8(FormulaAsText(TdxSpreadSheetFormula(std::move(*root)), row, column));
  }

  TdxSpreadSheet book;
  std::vector<std::pair<int, int>> xti;
};

TEST(XlsFormulaWriter, RoundTripsThroughTheReader) {
  struct Case {
    const char* formula;
    int row, column;
    const char* expected;  // nullptr: the formula itself
  };
  const Case cases[] = {
      {"=A1+B1", 0, 2, nullptr},
      {"=$A$1-B$2*$C3/D4^2", 5, 5, nullptr},
      {"=A1&\"x\"", 3, 0, nullptr},
      {"=(A1<B1)+(A1<=B1)+(A1=B1)+(A1>=B1)+(A1>B1)+(A1<>B1)", 9, 9, nullptr},
      {"=-A1+(+B2)+C3%", 0, 4, nullptr},
      {"=SUM(A1:B2 B1:C3)", 10, 0, nullptr},
      {"=SUM((A1,C3))", 10, 0, nullptr},
      {"=A40000", 0, 0, nullptr},
      {"=IV65536+A1", 0, 0, nullptr},
      {"=Sheet2!A1+Sheet2!$B$2:C5", 0, 0, nullptr},
      {"=SUM(Sheet1:Sheet2!A1:B2)", 0, 0, nullptr},
      {"='Data Sheet'!$C$3", 0, 0, nullptr},
      {"=SUM(A:B)+SUM($C:$C)", 4, 4, nullptr},
      {"=SUM(1:3)+SUM(5:5)", 4, 4, nullptr},
      {"=Rate*2+SUM(Table)", 0, 0, nullptr},
      {"=ROUND(A1,2)+ABS(-1.5)+NOW()", 0, 0, nullptr},
      {"=IF(A1,1,2)", 0, 0, nullptr},
      {"=IF(A1,,2)", 0, 0, nullptr},
      {"=VLOOKUP(A1,B1:C9,2,FALSE)", 0, 0, nullptr},
      {"=SUM()+COUNT(A1,B2,C3:D4)", 0, 0, nullptr},
      {"=\"say \"\"hi\"\"\"", 0, 0, nullptr},
      {"=#N/A", 0, 0, nullptr},
      {"=IF(TRUE,#DIV/0!,#REF!)", 0, 0, nullptr},
      {"=65535+65536+0.25+1E+300", 0, 0, nullptr},
      {"=SUM({1,2;3,4})", 0, 0, nullptr},
      {"=INDEX({\"a\",TRUE,#N/A},1,2)", 0, 0, nullptr},
      // Beyond the 65,536 x 256 grid: #REF!
      {"=A70000+XFD1", 0, 0, "=#REF!+#REF!"},
      {"=SUM(Sheet2!A1:A70000)", 0, 0, "=SUM(Sheet2!#REF!)"},
      // A sheet not in the workbook: the error form of EXTERNSHEET entry 0.
      {"=Gone!A1", 0, 0, "=Sheet2!#REF!"},
      // Functions and names without a token form: the formula's text.
      {"=FOO(1)+A1", 0, 0, "=\"FOO(1)+A1\""},
      {"=IFERROR(A1,0)", 0, 0, "=\"IFERROR(A1,0)\""},
      {"=Table[Col]", 0, 0, "=\"Table[Col]\""},
  };
  Book b;
  b.SheetIndex(&b.book.Sheet(1), &b.book.Sheet(1));  // EXTERNSHEET entry 0
  for (const Case& c : cases) {
    const std::string same = U8(FormulaAsText(*b.Parse(c.formula, c.row, c.column), c.row, c.column));
    EXPECT_EQ(b.RoundTrip(c.formula, c.row, c.column), c.expected ? c.expected : same) << c.formula;
  }
}

TEST(XlsFormulaWriter, TokenBytesAndClasses) {
  struct Case {
    const char* formula;
    int row, column;
    TdxXLSFormulaKind kind;
    bool absolute;
    Bytes expected;  // after the token count
  };
  using K = TdxXLSFormulaKind;
  const Case cases[] = {
      // Relative references: absolute indexes with the relative flags.
      {"=A1+B1", 0, 2, K::Cell, false, {0x44, 0, 0, 0x00, 0xC0, 0x44, 0, 0, 0x01, 0xC0, 0x03}},
      {"=$A$1+B$1", 0, 2, K::Cell, false, {0x44, 0, 0, 0x00, 0x00, 0x44, 0, 0, 0x01, 0x40, 0x03}},
      {"=A1+B1", 0, 2, K::Cell, true, {0x44, 0, 0, 0x00, 0x00, 0x44, 0, 0, 0x01, 0x00, 0x03}},
      // SUM takes a reference-class area and a variable argument count.
      {"=SUM(A1:A10)", 0, 1, K::Cell, false, {0x25, 0, 0, 9, 0, 0, 0xC0, 0, 0xC0, 0x42, 1, 4, 0}},
      // A top-level area is value class in a cell and reference class in a name.
      {"=$A$1:$B$2", 0, 0, K::Cell, false, {0x45, 0, 0, 1, 0, 0, 0, 1, 0}},
      {"=$A$1:$B$2", 0, 0, K::Name, false, {0x25, 0, 0, 1, 0, 0, 0, 1, 0}},
      // Whole columns and whole rows.
      {"=$A:$B", 0, 0, K::Name, false, {0x25, 0, 0, 0xFF, 0xFF, 0, 0, 1, 0}},
      {"=2:3", 0, 0, K::Name, false, {0x25, 1, 0, 2, 0, 0, 0x80, 0xFF, 0x80}},
      // Fixed argument counts: PtgFunc with the class of its place.
      {"=ROUND(1.5,0)", 0, 0, K::Cell, false,
       {0x1F, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0x1E, 0, 0, 0x41, 27, 0}},
      {"=NOW()", 0, 0, K::Name, false, {0x21, 74, 0}},
      // IF: variable count, 0x42 in a cell and 0x62 elsewhere.
      {"=IF(TRUE,\"a\")", 0, 0, K::Cell, false, {0x1D, 1, 0x17, 1, 1, 'a', 0, 0x42, 2, 1, 0}},
      {"=IF(TRUE,,1)", 0, 0, K::ConditionalFormat, false, {0x1D, 1, 0x16, 0x1E, 1, 0, 0x62, 3, 1, 0}},
      // Names: reference class alone in a reference argument, value class
      // elsewhere in a cell, array class outside cells.
      {"=SUM(Table)", 0, 0, K::Cell, false, {0x23, 2, 0, 0, 0, 0x42, 1, 4, 0}},
      {"=Rate*2", 0, 0, K::Cell, false, {0x43, 1, 0, 0, 0, 0x1E, 2, 0, 0x05}},
      {"=Rate", 0, 0, K::Name, false, {0x63, 1, 0, 0, 0}},
      {"=Nobody", 0, 0, K::Cell, false, {0x43, 0xFF, 0xFF, 0, 0}},
      // 3-D references: ixti in front; a missing sheet gives the error forms.
      {"=Sheet2!$B$3", 0, 0, K::Cell, false, {0x5A, 0, 0, 2, 0, 1, 0}},
      {"=SUM(Sheet1:Sheet2!$A$1:$A$2)", 0, 0, K::Cell, false,
       {0x3B, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x42, 1, 4, 0}},
      {"=Gone!A1:B2", 0, 0, K::Name, false, {0x3D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"=A70000", 0, 0, K::Cell, false, {0x4A, 0, 0, 0, 0}},
      {"=-A1%", 0, 0, K::Cell, false, {0x44, 0, 0, 0, 0xC0, 0x14, 0x13}},
      {"=(1)", 0, 0, K::Cell, false, {0x1E, 1, 0, 0x15}},
      {"=#VALUE!", 0, 0, K::Cell, false, {0x1C, 0x0F}},
      // An array constant: its values follow the tokens, outside the count.
      {"={1,\"b\"}", 0, 0, K::Cell, false,
       {0x60, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x02, 1, 0, 1, 'b', 0}},
      // In a conditional format there is no room for them: the text.
      {"={1}", 0, 0, K::ConditionalFormat, false, {0x17, 3, 1, '{', 0, '1', 0, '}', 0}},
      {"=FOO()", 0, 0, K::Cell, false, {0x17, 5, 1, 'F', 0, 'O', 0, 'O', 0, '(', 0, ')', 0}},
  };
  for (const Case& c : cases) {
    Book b;
    b.SheetIndex(&b.book.Sheet(1), &b.book.Sheet(1));  // ixti 0
    const Bytes out = b.Write(c.formula, c.row, c.column, c.kind, c.absolute);
    ASSERT_GE(out.size(), 2u) << c.formula;
    const size_t cce = out[0] | out[1] << 8;
    EXPECT_EQ(Bytes(out.begin() + 2, out.end()), c.expected) << c.formula;
    if (c.expected[0] != 0x60) { EXPECT_EQ(cce, c.expected.size()) << c.formula; }
    else EXPECT_EQ(cce, 8u);
  }
}

TEST(XlsFormulaWriter, ArgumentClassTable) {
  struct Case {
    int id, index, code;
  };
  const Case cases[] = {
      {1, 0, 4}, {1, 1, 6}, {1, 2, 6}, {1, 7, 6},  // IF: value, then reference; the last repeats
      {29, 0, 6}, {29, 1, 4}, {29, 3, 4},          // INDEX
      {79, 0, 4}, {79, 1, 2}, {79, 2, 1}, {79, 5, 1},
      {367, 0, 6}, {367, 9, 6},  // VARA, the last entry
      {27, 0, 4}, {9999, 0, 4},   // unlisted
  };
  for (const Case& c : cases)
    EXPECT_EQ(TdxXLSFunctionsRepository::ArgumentClass(c.id, c.index), c.code) << c.id << " " << c.index;
}

TEST(XlsFormulaWriter, CellAndNameForms) {
  Book b;
  TdxSpreadSheetTableView& sheet = b.book.Sheet(0);
  TdxSpreadSheetCell& cell = sheet.CreateCell(4, 3);
  cell.SetAsFormula(b.Parse("=C5*2", 4, 3));
  TdxXLSFormulaWriter writer(b, b.book);
  Bytes out{0xAA};
  EXPECT_EQ(writer.WriteFormula(out, cell, 0), 9);
  EXPECT_EQ(out, (Bytes{0xAA, 9, 0, 0x44, 4, 0, 2, 0xC0, 0x1E, 2, 0, 0x05}));

  // A cell without a formula writes nothing.
  TdxSpreadSheetCell& number = sheet.CreateCell(0, 0);
  number.SetAsFloat(1);
  out.clear();
  EXPECT_EQ(writer.WriteFormula(out, number, 0), 0);
  EXPECT_TRUE(out.empty());

  // Name formulas are absolute; parsed from the reference text when the name has no tree.
  out.clear();
  EXPECT_EQ(writer.WriteNameFormula(out, b.book.DefinedNames()[1]), 11);
  EXPECT_EQ(out, (Bytes{0x3B, 0, 0, 0, 0, 8, 0, 0, 0, 1, 0}));
  TdxSpreadSheetDefinedName relative{u"Here", 0, u"=B2", u"", b.Parse("=B2", 0, 0)};
  out.clear();
  writer.WriteNameFormula(out, relative, true);
  EXPECT_EQ(out, (Bytes{5, 0, 0x44, 1, 0, 1, 0}));
}

TEST(XlsFormulaWriter, LongTextIsCutToAStringToken) {
  Book b;
  const std::string text(300, 'x');
  const Bytes out = b.Write("=\"" + text + "\"", 0, 0);
  ASSERT_EQ(out.size(), 2u + 3 + 2 * 255);
  EXPECT_EQ(out[2], 0x17);
  EXPECT_EQ(out[3], 255);
  EXPECT_EQ(b.RoundTrip("=\"" + text + "\"", 0, 0), "=\"" + std::string(255, 'x') + "\"");
}


// The formulas of a written workbook as LibreOffice reads them: it saves
// them again as OOXML formula text.
const char kFormulaView[] = R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
root = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read("xl/worksheets/sheet1.xml"))
for c in root.iter("{%s}c" % ns["m"]):
    f = c.find("m:f", ns)
    if f is not None: print("%s %s" % (c.get("r"), f.text))
)PY";

TEST(XlsFormulaWriter, LibreOfficeReadsTheTokens) {
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  struct Case {
    const char* formula;
    const char* libreOffice;  // nullptr: our own text
  };
  // LibreOffice spells a union with "~", a 3-D range with the sheets apart,
  // whole rows as columns A to IV, and booleans as functions; it reads a
  // missing IF argument as 0 and any error but #N/A as nothing.
  const Case formulas[] = {
      {"=A1+B1*$C$2-D$3/$E4^2", nullptr},
      {"=A1&\"x\"", nullptr},
      {"=(A1<B1)+(A1<=B1)+(A1=B1)+(A1>=B1)+(A1>B1)+(A1<>B1)", nullptr},
      {"=-A1+C3%", nullptr},
      {"=SUM(A1:B2 B1:C3)", nullptr},
      {"=SUM((A1,C3))", "SUM((A1~C3))"},
      {"=Sheet2!A1+Sheet2!$B$2:C5", nullptr},
      {"=SUM('Sheet2:Data Sheet'!A1:B2)", "SUM(Sheet2:'Data Sheet'!A1:B2)"},
      {"='Data Sheet'!$C$3", nullptr},
      {"=SUM(A:B)+SUM(2:3)", "SUM(A:B)+SUM($A2:$IV3)"},
      {"=Rate*2+SUM(Table)", nullptr},
      {"=ROUND(A1,2)+ABS(-1.5)+LEN(\"abc\")", nullptr},
      {"=IF(A1,1,2)", nullptr},
      {"=IF(A1,,2)", "IF(A1,0,2)"},
      {"=VLOOKUP(A1,B1:C9,2,FALSE)", "VLOOKUP(A1,B1:C9,2,FALSE())"},
      {"=COUNT(A1,B2,C3:D4)+NOW()", nullptr},
      {"=\"say \"\"hi\"\"\"", nullptr},
      {"=IF(TRUE,#DIV/0!,#N/A)", "IF(TRUE(),,NA())"},
      {"=65535+65536+0.25", nullptr},
      {"=SUM({1,2;3,4})", nullptr},
      {"=INDEX(A1:C9,2,3)", nullptr},
      {"=FOO(1)+A1", "\"FOO(1)+A1\""},  // as its text
  };
  Book b;
  xls_test::Sheet sheet{"Sheet1", {}};
  ByteWriter dimensions;
  dimensions.U32LE(10), dimensions.U32LE(10 + uint32_t(std::size(formulas))), dimensions.U16LE(5), dimensions.U16LE(6);
  dimensions.U16LE(0);
  sheet.Cells.push_back({xls::DIMENSIONS, dimensions.Take()});
  std::string expected;
  TdxXLSFormulaWriter writer(b, b.book);
  for (size_t i = 0; i < std::size(formulas); ++i) {
    const int row = int(i) + 10, column = 5;
    auto formula = b.Parse(formulas[i].formula, row, column);
    ByteWriter body;
    body.U16LE(uint16_t(row)), body.U16LE(uint16_t(column)), body.U16LE(15);
    body.Fill(0, 8 + 2 + 4);  // a cached 0, no flags
    std::vector<uint8_t> tokens;
    writer.WriteFormula(tokens, *formula, TdxXLSFormulaKind::Cell, 0, false, row, column);
    body.Append(tokens);
    sheet.Cells.push_back({xls::FORMULA, body.Take()});
    const std::string text = formulas[i].libreOffice ? formulas[i].libreOffice
                                                     : U8(FormulaAsText(*formula, row, column).substr(1));
    expected += "F" + std::to_string(row + 1) + " " + text + "\n";
  }
  xls_test::Records links;
  for (const TdxSpreadSheetDefinedName& name : b.book.DefinedNames()) {
    std::vector<uint8_t> tokens;
    const uint16_t cce = writer.WriteNameFormula(tokens, name);
    ByteWriter body;
    body.U16LE(0), body.U8(0), body.U8(uint8_t(name.Caption.size())), body.U16LE(cce);
    body.Fill(0, 2 + 2 + 4);  // workbook scope
    body.U8(0);
    for (char16_t c : name.Caption) body.U8(uint8_t(c));
    body.Append(tokens);
    links.push_back({xls::NAME, body.Take()});
  }
  ByteWriter supbook, externsheet;
  supbook.U16LE(uint16_t(b.book.SheetCount())), supbook.U16LE(0x0401);
  externsheet.U16LE(uint16_t(b.xti.size()));
  for (const auto& [first, last] : b.xti) externsheet.U16LE(0), externsheet.U16LE(uint16_t(first)), externsheet.U16LE(uint16_t(last));
  links.insert(links.begin(), {{xls::SUPBOOK, supbook.Take()}, {xls::EXTERNSHEET, externsheet.Take()}});
  TdxXLSCellFormatsWriter formats(b.book);
  xls_test::Records globals;
  formats.WriteFonts(globals), formats.WriteFormats(globals), formats.WriteXFs(globals), formats.WriteStyles(globals);
  auto stream = xls_test::Workbook(globals, {sheet, {"Sheet2", {}}, {"Data Sheet", {}}}, links);

  ktv_test::ScratchDir dir("ktv_xls_formulas");
  ktv_test::WriteFileBytes(dir / "formulas.xls", Bytes(stream->Memory(), stream->Memory() + stream->Size()));
  {
    std::ofstream script(dir / "view.py");
    script << kFormulaView;
  }
  ASSERT_EQ(ktv_test::RunShell("cd " + dir.Path() + " && soffice -env:UserInstallation=file://" + dir.Path() +
                               "/lo --headless --convert-to xlsx --outdir out formulas.xls >/dev/null 2>&1"),
            0);
  EXPECT_EQ(ktv_test::CommandOutput("/usr/bin/python3 " + (dir / "view.py") + " " + (dir / "out/formulas.xlsx")), expected);
}

}  // namespace
