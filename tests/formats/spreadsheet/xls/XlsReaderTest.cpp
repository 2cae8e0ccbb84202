// The XLS reader on workbooks built here record by record: the record
// layer (CONTINUE joining, strings across parts, RK numbers), parsed
// formulas, the globals and worksheet records, errors and mended faults.
#include "formats/spreadsheet/xls/XLSFormat.h"
#include "formats/spreadsheet/xls/XLSFormula.h"
#include "formats/spreadsheet/xls/XLSReader.h"
#include "formats/spreadsheet/xls/XLSRecordReader.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Stream.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/containers/zip/ZipPackage.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "XlsRecordBytes.h"

#include <QString>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace {

using namespace xls_bytes;

std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

class XlsReader : public ::testing::Test {
 protected:
  void SetUp() override { RegisterSpreadSheetFormats(); }
  // The load's error text, "" on success.
  std::string Load(const Bytes& workbook, const std::u16string& name = u"Workbook") {
    auto stream = Compound(workbook, name);
    try {
      TdxSpreadSheetFiler::LoadFromStream(book, *stream, &format);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  std::string Text(int row, int column, int sheet = 0) {
    const TdxSpreadSheetCell* c = book.Sheet(sheet).FindCell(row, column);
    return c ? U8(CellDisplayText(book, *c)) : "<none>";
  }
  std::string Formula(int row, int column) {
    const TdxSpreadSheetCell* c = book.Sheet(0).FindCell(row, column);
    return c && c->DataType() == TdxSpreadSheetCellDataType::cdtFormula ? U8(FormulaAsText(*c->Formula(), row, column)) : "<none>";
  }
  TdxSpreadSheetXLSFormat format;
  TdxSpreadSheet book;
};

// --- record layer --------------------------------------------------------------------------

TEST(XlsRecords, RkNumbers) {
  const std::pair<uint32_t, double> cases[] = {
      {0x3FF00000, 1.0}, {0x00000006, 1.0}, {0x00000007, 0.01}, {0xFFFFFFFE, -1.0}, {0x3FF00001, 0.01}, {0x0000C35A, 12502.0}};
  for (const auto& [rk, value] : cases) EXPECT_DOUBLE_EQ(xls::XLSDecodeRK(rk), value) << std::hex << rk;
}

// Records: an SST whose strings cross CONTINUE boundaries in every way that matters.
TEST(XlsRecords, SharedStringsAcrossContinue) {
  Bytes sst;
  W32(sst, 4), W32(sst, 4);
  // 1: "abcdef" cut after "abc"; the continuation switches to two-byte characters.
  W16(sst, 6), sst.push_back(0), WText(sst, "abc");
  Bytes c1 = {0x01};
  for (char16_t ch : std::u16string(u"dé€")) W16(c1, ch);
  // 2: an empty string with a rich run and phonetic data: all of it is skipped.
  W16(c1, 0), c1.push_back(0x0C), W16(c1, 1), W32(c1, 2), W16(c1, 0), W16(c1, 0), c1.push_back(0xAA), c1.push_back(0xBB);
  // 3: a string ending exactly at the part end: no options byte follows.
  W16(c1, 2), c1.push_back(0), WText(c1, "xy");
  // 4: a string whose characters begin exactly at the next part: its options byte is there.
  W16(c1, 2), c1.push_back(0);
  Bytes c2 = {0x01};
  W16(c2, u'Ж'), W16(c2, u'z');
  Bytes stream = Concat({Record(0x00FC, sst), Record(0x003C, c1), Record(0x003C, c2), Record(0x000A, {})});
  TdxXLSRecordReader records(stream);
  TdxXLSReader reader(records);
  ASSERT_TRUE(records.PrepareRecord());
  records.Initialize();
  reader.Reset();
  EXPECT_EQ(records.Parts.size(), 3u);
  reader.Seek(8);
  std::vector<std::u16string> texts;
  for (int i = 0; i < 4; ++i) texts.push_back(reader.XLS_ReadSharedString().Text);
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"abcdé€", u"", u"xy", u"Жz"}));
  EXPECT_EQ(reader.Position(), reader.Size());
  ASSERT_TRUE(records.PrepareRecord());
  EXPECT_EQ(records.RecordID, 0x000A);
}

TEST(XlsRecords, DrawingGroupRunsJoinAndDrawingsDoNot) {
  Bytes stream = Concat({Record(0x00EB, {1, 2}), Record(0x00EB, {3}), Record(0x00EC, {4}), Record(0x00EC, {5}), Eof()});
  TdxXLSRecordReader records(stream);
  std::vector<size_t> sizes;
  while (records.PrepareRecord()) {
    records.Initialize();
    sizes.push_back(records.Size);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 1, 1, 0}));
}

TEST(XlsRecords, BodyCutShortRaises) {
  Bytes stream = Record(0x0203, Bytes(14, 0));
  stream.resize(10);
  TdxXLSRecordReader records(stream);
  ASSERT_TRUE(records.PrepareRecord());
  EXPECT_THROW(records.Initialize(), EEndOfData);
}

// A stream read through the record reader's window gives what the same
// bytes in memory give: records of every size with CONTINUE parts, some
// skipped, cross the window's ends.
TEST(XlsRecords, AStreamReadsAsItsBytesInMemory) {
  Bytes stream;
  for (int i = 0; i < 400; ++i) {
    Bytes body(size_t(i * 37 % 8224), uint8_t(i));
    stream = Concat({stream, Record(0x00FC + i % 3, body)});
    if (i % 5 == 0) stream = Concat({stream, Record(0x003C, Bytes(size_t(i % 300), uint8_t(i + 1)))});
  }
  stream = Concat({stream, Eof()});
  ASSERT_GT(stream.size(), size_t(3) << 16);
  auto read = [](TdxXLSRecordReader& records) {
    std::vector<std::pair<size_t, std::vector<uint8_t>>> seen;
    for (int i = 0; records.PrepareRecord(); ++i) {
      if (i % 4 == 3) {
        records.SkipRecord();
        continue;
      }
      records.Initialize();
      seen.emplace_back(records.StartPosition, records.Body());
    }
    return seen;
  };
  TdxXLSRecordReader inMemory(stream);
  TMemoryStream source(stream);
  TdxXLSRecordReader throughStream(source);
  EXPECT_EQ(throughStream.StreamSize(), stream.size());
  EXPECT_EQ(read(throughStream), read(inMemory));

  // A stream that holds less than its size says raises as a cut body does.
  class ShortStream : public TStream {
   public:
    explicit ShortStream(Bytes bytes) : held_(std::move(bytes)) {}
    int64_t Read(void* buffer, int64_t count) override { return held_.Read(buffer, count); }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return held_.Seek(offset, origin); }
    int64_t Size() override { return held_.Size() + 100; }

   private:
    TMemoryStream held_;
  };
  ShortStream cut(Record(0x0203, Bytes(14, 0)));
  TdxXLSRecordReader records(cut);
  EXPECT_THROW(
      {
        while (records.PrepareRecord()) records.Initialize();
      },
      EEndOfData);
}

// --- parsed formulas -----------------------------------------------------------------------

class Names : public TdxXLSFormulaContext {
 public:
  bool GetName(int index, NameInfo& info) override {
    if (index != 0) return false;
    info.Text = u"Rate";
    return true;
  }
  bool GetExternalName(int, int, NameInfo&) override { return false; }
  bool GetSheet(int index, std::u16string& first, std::u16string& last) override {
    if (index != 0) return false;  // entry 1 is another workbook's sheet
    first = last = u"Data";
    return true;
  }
  std::u16string DecodeBytes(const uint8_t* b, size_t n) override { return std::u16string(b, b + n); }
};

TEST(XlsFormulas, TokensToText) {
  struct Case {
    const char* name;
    Bytes tokens, extra;
    int row, column;
    const char* text;
  };
  auto ref = [](int ptg, int row, int column, bool relRow, bool relColumn) {
    Bytes b = {uint8_t(ptg)};
    W16(b, row), W16(b, column | (relRow ? 0x8000 : 0) | (relColumn ? 0x4000 : 0));
    return b;
  };
  auto area = [](int ptg, int r1, int r2, int c1, int c2) {
    Bytes b = {uint8_t(ptg)};
    W16(b, r1), W16(b, r2), W16(b, c1 | 0xC000), W16(b, c2 | 0xC000);
    return b;
  };
  auto attr = [](int kind, int value) {
    Bytes b = {0x19, uint8_t(kind)};
    W16(b, value);
    return b;
  };
  Bytes choose = {0x19, 0x04};
  W16(choose, 3), W16(choose, 8), W16(choose, 12), W16(choose, 16), W16(choose, 20);
  Bytes num = {0x1F};
  WDouble(num, 2.5);
  Bytes str = {0x17, 2, 0, 'h', 'i'};
  Bytes array = {0x60, 0, 0, 0, 0, 0, 0, 0};
  Bytes arrayData = {1, 0, 0, 0x01};
  WDouble(arrayData, 1);
  arrayData.push_back(0x02), W16(arrayData, 1), arrayData.push_back(0), arrayData.push_back('x');
  Bytes ref3d = {0x3A};
  W16(ref3d, 0), W16(ref3d, 4), W16(ref3d, 1);
  Bytes external = {0x3A};
  W16(external, 1), W16(external, 0), W16(external, 0);
  Bytes refN = {0x4C};
  W16(refN, 0xFFFF), W16(refN, 0xC001);  // one row up, one column right
  const Case cases[] = {
      {"A1+B1 in C1", Concat({ref(0x44, 0, 0, true, true), ref(0x44, 0, 1, true, true), {0x03}}), {}, 0, 2, "=A1+B1"},
      {"absolute parts", ref(0x44, 39999, 3, false, false), {}, 5, 5, "=$D$40000"},
      {"IF with its attribute tokens",
       Concat({ref(0x44, 0, 0, true, true), attr(0x02, 7), {0x1E, 1, 0}, attr(0x08, 3), {0x1E, 2, 0}, attr(0x08, 3), {0x42, 3, 1, 0}}),
       {}, 0, 1, "=IF(A1,1,2)"},
      {"CHOOSE with a 13-byte attribute",
       Concat({{0x1E, 2, 0}, choose, {0x1E, 10, 0}, {0x1E, 20, 0}, {0x1E, 30, 0}, {0x42, 4, 100, 0}}), {}, 0, 0, "=CHOOSE(2,10,20,30)"},
      {"SUM of one argument by attribute", Concat({area(0x25, 0, 9, 0, 0), attr(0x10, 0)}), {}, 0, 1, "=SUM(A1:A10)"},
      {"SUM as PtgFuncVar", Concat({area(0x25, 0, 9, 0, 0), {0x42, 1, 4, 0}}), {}, 0, 1, "=SUM(A1:A10)"},
      {"whole rows", area(0x25, 1, 2, 0, 255), {}, 0, 0, "=2:3"},
      {"whole columns", area(0x25, 0, 0xFFFF, 1, 1), {}, 0, 0, "=B:B"},
      {"fixed-argument function, unary minus, parentheses", Concat({num, {0x13, 0x15, 0x41, 0x18, 0x00}}), {}, 0, 0, "=ABS((-2.5))"},
      {"string, Boolean and error", Concat({str, {0x1D, 1, 0x1C, 0x07}, {0x42, 3, 1, 0}}), {}, 0, 0, "=IF(\"hi\",TRUE,#DIV/0!)"},
      {"array constant from the extra data", array, arrayData, 0, 0, "={1,\"x\"}"},
      {"3-D reference", ref3d, {}, 0, 0, "=Data!$B$5"},
      {"another workbook's sheet gives #REF!", external, {}, 0, 0, "=#REF!"},
      {"defined name", {0x43, 1, 0, 0, 0}, {}, 0, 0, "=Rate"},
      {"relative form (shared formulas) at its cell", refN, {}, 4, 4, "=F4"},
  };
  Names names;
  for (const Case& c : cases) {
    Bytes bytes = Concat({c.tokens, c.extra});
    TdxXLSFormulaReader reader(names, bytes, c.tokens.size(), c.row, c.column);
    std::optional<TdxSpreadSheetFormulaToken> root = reader.Read();
    ASSERT_TRUE(root.has_value()) << c.name;
    EXPECT_EQ(U8(FormulaAsText(TdxSpreadSheetFormula(*root), c.row, c.column)), c.text) << c.name;
  }
  // Relative references are offsets: A1 read at C1 is column -2, row 0.
  Bytes a1 = ref(0x44, 0, 0, true, true);
  TdxXLSFormulaReader reader(names, a1, a1.size(), 0, 2);
  std::optional<TdxSpreadSheetFormulaToken> root = reader.Read();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->row1, (TdxFormulaCoord{0, false}));
  EXPECT_EQ(root->column1, (TdxFormulaCoord{-2, false}));
}

// An operator takes the operands there are, a missing one standing empty;
// a function id the repository lacks is an unknown function; a data table's
// PtgTbl ends the parse, but not while an array waits for its values.
TEST(XlsFormulas, ShortStacksAndUnknownFunctionsStillGiveAFormula) {
  Names names;
  Bytes array = {0x60, 0, 0, 0, 0, 0, 0, 0};
  Bytes arrayData = {0, 0, 0, 0x01};
  WDouble(arrayData, 3);
  const std::pair<Bytes, const char*> cases[] = {
      {{0x1E, 1, 0, 0x03}, "=+1"},
      {{0x13}, "=-"},
      {{0x41, 0xFF, 0x0F}, "=FUNCTION4095()"},
      {Concat({array, {0x02, 0, 0, 0, 0}}), "={3}"},
  };
  for (const auto& [tokens, text] : cases) {
    Bytes bytes = Concat({tokens, tokens[0] == 0x60 ? arrayData : Bytes{}});
    TdxXLSFormulaReader reader(names, bytes, tokens.size(), 0, 0);
    std::optional<TdxSpreadSheetFormulaToken> root = reader.Read();
    ASSERT_TRUE(root.has_value()) << text;
    EXPECT_EQ(U8(FormulaAsText(TdxSpreadSheetFormula(*root), 0, 0)), text);
  }
}

TEST(XlsFormulas, UnknownTokensGiveNoFormula) {
  Names names;
  const Bytes cases[] = {{0x02, 0, 0, 0, 0}, {0x18, 0, 0}, {0x01, 0, 0, 0, 0}, {0x1F, 1, 2}};
  for (const Bytes& tokens : cases) {
    TdxXLSFormulaReader reader(names, tokens, tokens.size(), 0, 0);
    try {
      EXPECT_FALSE(reader.Read().has_value());
    } catch (const EEndOfData&) {
      // a token cut short by the end of the formula
    }
  }
}

// --- globals and worksheets ----------------------------------------------------------------

TEST_F(XlsReader, CellsRowsColumnsAndView) {
  Bytes mulrk;
  W16(mulrk, 2), W16(mulrk, 1), W16(mulrk, 0), W32(mulrk, 0x3FF00000), W16(mulrk, 0), W32(mulrk, 0x00000006), W16(mulrk, 2);
  Bytes mulblank;
  W16(mulblank, 3), W16(mulblank, 0), W16(mulblank, 0), W16(mulblank, 0), W16(mulblank, 40);  // claims 41 cells, holds 2
  Bytes colinfo;
  W16(colinfo, 250), W16(colinfo, 256), W16(colinfo, 256 * 20), W16(colinfo, 0), W16(colinfo, 1), W16(colinfo, 0);
  Bytes row;
  W16(row, 5), W16(row, 0), W16(row, 1), W16(row, 600), W16(row, 0), W16(row, 0), W16(row, 0x60), W16(row, 0);
  Bytes window2;
  W16(window2, 0x0008 | 0x0002), W16(window2, 0), W16(window2, 0);
  W32(window2, 0);
  Bytes pane;
  W16(pane, 2), W16(pane, 1), W16(pane, 1), W16(pane, 2), pane.push_back(0);
  Bytes scl0 = {1, 0, 0, 0};
  Bytes merge;
  W16(merge, 2), W16(merge, 0), W16(merge, 1), W16(merge, 4), W16(merge, 5), W16(merge, 7), W16(merge, 7), W16(merge, 7), W16(merge, 7);
  Bytes boolErr = {1, 0};
  Bytes error = {0x2A, 1};
  Bytes label;
  W16(label, 3), label.push_back(0), WText(label, "abc");
  Bytes sheet = Concat({Number(0, 0, 2.5), Record(0x00BD, mulrk), Record(0x00BE, mulblank), Record(0x007D, colinfo),
                        Record(0x0208, row), Record(0x023E, window2), Record(0x0041, pane), Record(0x00A0, scl0),
                        Record(0x00E5, merge), Cell(0x0205, 0, 1, 0, boolErr), Cell(0x0205, 0, 2, 0, error),
                        Cell(0x0204, 0, 3, 0, label)});
  ASSERT_EQ(Load(Workbook({}, sheet)), "");
  TdxSpreadSheetTableView& s = book.Sheet(0);
  EXPECT_EQ(Text(0, 0), "2.5");
  EXPECT_EQ(Text(2, 1), "1");
  EXPECT_EQ(Text(2, 2), "1");
  EXPECT_EQ(s.FindCell(2, 3), nullptr) << "the MULRK's last-column field is no cell";
  EXPECT_NE(s.FindCell(3, 1), nullptr);
  EXPECT_EQ(s.FindCell(3, 2), nullptr) << "only as many blanks as XF fields";
  EXPECT_EQ(s.FindCell(0, 1)->DataType(), TdxSpreadSheetCellDataType::cdtBoolean);
  EXPECT_EQ(Text(0, 1), "TRUE");
  EXPECT_EQ(Text(0, 2), "#N/A");
  EXPECT_EQ(Text(0, 3), "abc");
  // COLINFO up to column 256 stops at the last column 255.
  EXPECT_EQ(s.Columns().size(), 6u);
  EXPECT_FALSE(s.Columns().at(255).Visible);
  EXPECT_FALSE(s.Rows().at(5).Visible) << "hidden with a custom height";
  EXPECT_EQ(s.FrozenColumn, 1);
  EXPECT_EQ(s.FrozenRow, 0);
  EXPECT_EQ(s.Options.ZoomFactor, 100) << "an SCL with denominator 0 is ignored";
  ASSERT_EQ(s.MergedCells().size(), 1u) << "a one-cell range is no merge";
  EXPECT_EQ(s.MergedCells()[0], (TdxSpreadSheetArea{4, 0, 5, 1}));
}

// The ROW records of a block come before its cells, and cells may come out
// of column order, go back to an earlier row or repeat a cell.
TEST_F(XlsReader, CellsOutOfOrderFindTheirPlaces) {
  auto rowRecord = [](int index) {
    Bytes b;
    W16(b, index), W16(b, 0), W16(b, 4), W16(b, 300), W16(b, 0), W16(b, 0), W16(b, 0x100), W16(b, 15);
    return Record(0x0208, b);
  };
  Bytes sheet = Concat({rowRecord(0), rowRecord(1), rowRecord(2), Number(1, 0, 10), Number(0, 1, 1), Number(0, 0, 0),
                        Number(2, 3, 23), Number(1, 2, 12), Number(1, 1, 11), Number(0, 1, 100), Number(2, 0, 20)});
  ASSERT_EQ(Load(Workbook({}, sheet)), "");
  const std::map<int, std::vector<std::pair<int, std::string>>> expected = {
      {0, {{0, "0"}, {1, "100"}}}, {1, {{0, "10"}, {1, "11"}, {2, "12"}}}, {2, {{0, "20"}, {3, "23"}}}};
  std::map<int, std::vector<std::pair<int, std::string>>> rows;
  for (const auto& [index, row] : book.Sheet(0).Rows())
    for (const TdxSpreadSheetCell& c : row.Cells) {
      EXPECT_EQ(c.RowIndex(), index);
      rows[index].emplace_back(c.ColumnIndex(), U8(CellDisplayText(book, c)));
    }
  EXPECT_EQ(rows, expected);
}

TEST_F(XlsReader, SharedFormulaGoesToTheCellsThatPointAtIt) {
  auto formula = [](int row, int column, const Bytes& tokens) {
    Bytes b(8, 0);  // the cached result
    W16(b, 0), W32(b, 0), W16(b, int(tokens.size()));
    b.insert(b.end(), tokens.begin(), tokens.end());
    return Cell(0x0006, row, column, 0, b);
  };
  Bytes exp = {0x01, 0, 0, 1, 0};  // the shared formula of B1
  Bytes shared;
  W16(shared, 0), W16(shared, 2), shared.push_back(1), shared.push_back(2);
  shared.push_back(0), shared.push_back(3);  // reserved, use count
  Bytes tokens = {0x4C};
  W16(tokens, 0), W16(tokens, 0xC000 | 0xFF);  // the cell to the left
  tokens.push_back(0x1E), W16(tokens, 2), tokens.push_back(0x05);
  W16(shared, int(tokens.size()));
  shared.insert(shared.end(), tokens.begin(), tokens.end());
  Bytes sheet = Concat({Number(0, 0, 1), Number(1, 0, 2), Number(2, 0, 3), formula(0, 1, exp), Record(0x04BC, shared),
                        formula(1, 1, exp), Number(1, 2, 7), formula(2, 1, exp)});
  ASSERT_EQ(Load(Workbook({}, sheet)), "");
  EXPECT_EQ(Formula(0, 1), "=A1*2");
  EXPECT_EQ(Formula(1, 1), "=A2*2");
  EXPECT_EQ(Formula(2, 1), "=A3*2");
  EXPECT_EQ(Text(2, 1), "6");
  EXPECT_EQ(Text(1, 2), "7") << "a constant inside the shared range keeps its value";

  // Several cells that point at a SHRFMLA still to come: each gets the
  // formula once it arrives, not only the last one before it.
  Bytes waiting = Concat({Number(0, 0, 1), Number(1, 0, 2), Number(2, 0, 3), formula(0, 1, exp), formula(1, 1, exp),
                          formula(2, 1, exp), Record(0x04BC, shared)});
  ASSERT_EQ(Load(Workbook({}, waiting)), "");
  EXPECT_EQ(Formula(0, 1), "=A1*2");
  EXPECT_EQ(Formula(1, 1), "=A2*2");
  EXPECT_EQ(Formula(2, 1), "=A3*2");
  EXPECT_EQ(Text(1, 1), "4");
}

// The cells of a what-if data table (PtgTbl, then the TABLE record) show
// the results the file holds, as xlrd lists them.
TEST_F(XlsReader, DataTableCellsShowTheirStoredResults) {
  auto formula = [](int row, int column, double cached, const Bytes& tokens) {
    Bytes b;
    WDouble(b, cached);
    W16(b, 0), W32(b, 0), W16(b, int(tokens.size()));
    b.insert(b.end(), tokens.begin(), tokens.end());
    return Cell(0x0006, row, column, 0, b);
  };
  const Bytes table = {0x02, 1, 0, 1, 0};  // the table whose corner is B2
  Bytes tableRecord;
  W16(tableRecord, 1), W16(tableRecord, 2), tableRecord.push_back(1), tableRecord.push_back(1);
  W16(tableRecord, 0), W16(tableRecord, 0), W16(tableRecord, 0), W16(tableRecord, 0), W16(tableRecord, 0);
  // a formula under the record id of BIFF3 (some writers use it), read as xlrd reads it
  Bytes old = formula(3, 1, 3, {0x1E, 3, 0});
  old[1] = 0x02;
  Bytes sheet = Concat({formula(1, 1, 30, table), Record(0x0236, tableRecord), formula(2, 1, 42.5, table), old});
  ASSERT_EQ(Load(Workbook({}, sheet)), "");
  EXPECT_EQ(Text(1, 1), "30");
  EXPECT_EQ(Text(2, 1), "42.5");
  EXPECT_EQ(Formula(3, 1), "=3");
}

// Names of another workbook (PtgNameX, each counted within its own SUPBOOK)
// and a name the file does not hold cannot be computed here: the cells show
// the results the file stores, as xlrd lists them.
TEST_F(XlsReader, FormulasOverNamesOfOtherWorkbooksShowTheirStoredResults) {
  auto supBook = [](const std::string& path) {
    Bytes b;
    W16(b, 1), W16(b, int(path.size())), b.push_back(0), WText(b, path);
    return Record(0x01AE, b);
  };
  auto externName = [](const std::string& name) {
    Bytes b;
    W16(b, 0), W32(b, 0), b.push_back(uint8_t(name.size())), b.push_back(0), WText(b, name), W16(b, 0);
    return Record(0x0023, b);
  };
  Bytes addIn;
  W16(addIn, 1), W16(addIn, 0x3A01);
  Bytes externSheet;
  W16(externSheet, 2), W16(externSheet, 0), W16(externSheet, 0xFFFE), W16(externSheet, 0xFFFE);
  W16(externSheet, 1), W16(externSheet, 0xFFFE), W16(externSheet, 0xFFFE);
  const Bytes globals = Concat({Record(0x01AE, addIn), externName("ADDIN"), supBook("\x01other.xls"), externName("BOB"),
                                externName("JIM"), Record(0x0017, externSheet)});
  auto formula = [](int row, double cached, const Bytes& tokens) {
    Bytes b;
    WDouble(b, cached);
    W16(b, 0), W32(b, 0), W16(b, int(tokens.size()));
    b.insert(b.end(), tokens.begin(), tokens.end());
    return Cell(0x0006, row, 0, 0, b);
  };
  auto nameX = [](int ixti, int index) {
    Bytes b = {0x39};
    W16(b, ixti), W16(b, index), W16(b, 0);
    return b;
  };
  const Bytes sum = Concat({nameX(1, 1), nameX(1, 2), {0x03, 0x19, 0x10, 0, 0}});
  const Bytes missing = {0x23, 9, 0, 0, 0};  // the ninth NAME, which the file lacks
  ASSERT_EQ(Load(Workbook(globals, Concat({formula(0, 30, sum), formula(1, 7, missing)}))), "");
  TdxSpreadSheetCalculator(book).Calculate();
  EXPECT_EQ(Formula(0, 0), "=SUM(BOB+JIM)");
  EXPECT_EQ(Text(0, 0), "30");
  EXPECT_EQ(Text(1, 0), "7");

  // A PtgNameX into this workbook: the name of another sheet, computed there.
  Bytes self;
  W16(self, 2), W16(self, 0x0401);
  Bytes selfSheet;
  W16(selfSheet, 1), W16(selfSheet, 0), W16(selfSheet, 0), W16(selfSheet, 0);
  Bytes ref3d = {0x3A};
  W16(ref3d, 0), W16(ref3d, 0), W16(ref3d, 0);  // Defs!$A$1
  Bytes name;
  W16(name, 0), name.push_back(0), name.push_back(5), W16(name, int(ref3d.size())), W16(name, 0), W16(name, 1);
  W32(name, 0), name.push_back(0), WText(name, "Total");
  name.insert(name.end(), ref3d.begin(), ref3d.end());
  Bytes label;
  W16(label, 7), label.push_back(0), WText(label, "Test A1");
  const Bytes defs = Cell(0x0204, 0, 0, 0, label);
  const Bytes uses = formula(1, 0, nameX(0, 1));
  ASSERT_EQ(Load(Workbook(Concat({Record(0x01AE, self), Record(0x0017, selfSheet)}), {{"Defs", defs}, {"Uses", uses}},
                          Record(0x0018, name))),
            "");
  TdxSpreadSheetCalculator(book).Calculate();
  const TdxSpreadSheetCell* d2 = book.Sheet(1).FindCell(1, 0);
  ASSERT_TRUE(d2 && d2->Formula());
  EXPECT_EQ(U8(FormulaAsText(*d2->Formula(), 1, 0)), "=Defs!Total");
  EXPECT_EQ(Text(1, 0, 1), "Test A1");
}

TEST_F(XlsReader, NamesFormatsAndSheets) {
  Bytes format;
  W16(format, 200), W16(format, 300), format.push_back(0);
  const std::string code = "0.00" + std::string(296, ' ');  // longer than a byte can count
  WText(format, code);
  auto name = [](const std::string& text, const Bytes& formula, int flags = 0) {
    Bytes b;
    W16(b, flags), b.push_back(0), b.push_back(uint8_t(text.size())), W16(b, int(formula.size())), W16(b, 0), W16(b, 0);
    b.push_back(0), b.push_back(0), b.push_back(0), b.push_back(0), b.push_back(0);
    WText(b, text);
    b.insert(b.end(), formula.begin(), formula.end());
    return Record(0x0018, b);
  };
  // A chart sheet's BOUNDSHEET and substream add no sheet.
  Bytes chartBound;
  W32(chartBound, 0), chartBound.push_back(0), chartBound.push_back(2), chartBound.push_back(5), chartBound.push_back(0);
  WText(chartBound, "Chart");
  Bytes globals = Concat({Record(0x041E, format), Record(0x0085, chartBound), name("Five", {0x1E, 5, 0}),
                          name("Pi", Concat({{0x1F}, [] { Bytes d; WDouble(d, 3.25); return d; }()}))});
  Bytes sheet = Concat({Bof(0x0020), Number(9, 9, 1), Eof()});  // a chart inside the worksheet
  Bytes xf;
  W16(xf, 0), W16(xf, 200), W16(xf, 1), W16(xf, 0x20), W16(xf, 0), W16(xf, 0), W16(xf, 0), W32(xf, 0), W16(xf, 0);
  globals = Concat({Record(0x00E0, xf), globals});
  sheet = Concat({Number(0, 0, 1), sheet});
  ASSERT_EQ(Load(Workbook(globals, sheet)), "");
  ASSERT_EQ(book.SheetCount(), 1);
  EXPECT_EQ(book.Sheet(0).FindCell(9, 9), nullptr) << "chart records stay out of the sheet";
  const TdxSpreadSheetCell* cell = book.Sheet(0).FindCell(0, 0);
  ASSERT_TRUE(cell && cell->Style() && cell->Style()->DataFormat);
  EXPECT_EQ(U8(cell->Style()->DataFormat->FormatCode), code);
  const TdxSpreadSheetDefinedName* five = book.FindDefinedName(u"Five", -1);
  ASSERT_NE(five, nullptr) << "a name with a short constant formula stays a name";
  EXPECT_EQ(U8(five->Reference), "=5");
  const TdxSpreadSheetDefinedName* pi = book.FindDefinedName(u"Pi", -1);
  ASSERT_NE(pi, nullptr);
  EXPECT_EQ(U8(pi->Reference), "=3.25");
}

// XFEXT theme colours come from the THEME record's package when it has a
// theme part, else from the default theme colours.
TEST_F(XlsReader, ThemeRecordGivesTheThemeColours) {
  auto themeRecord = [](const std::string& partName) {
    const std::string xml =
        "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"T\"><a:themeElements>"
        "<a:clrScheme name=\"C\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
        "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1><a:dk2><a:srgbClr val=\"1F497D\"/></a:dk2>"
        "<a:lt2><a:srgbClr val=\"EEECE1\"/></a:lt2><a:accent1><a:srgbClr val=\"112233\"/></a:accent1>"
        "</a:clrScheme></a:themeElements></a:theme>";
    TMemoryStream zipped;
    {
      TdxZIPStreamWriter zip(zipped);
      zip.AddFile(partName, xml.data(), int64_t(xml.size()));
      zip.Close();
    }
    Bytes body(16, 0);
    body.insert(body.end(), zipped.Memory(), zipped.Memory() + zipped.Size());
    return Record(0x0896, body);
  };
  Bytes xf;  // solid fill
  W16(xf, 0), W16(xf, 0), W16(xf, 1), W16(xf, 0x20), W16(xf, 0), W16(xf, 0), W16(xf, 0), W32(xf, 1u << 26), W16(xf, 0);
  Bytes ext(14, 0);  // fill foreground: theme colour 4 (accent1)
  W16(ext, 0), W16(ext, 0), W16(ext, 1), W16(ext, 4), W16(ext, 20), W16(ext, 3), W16(ext, 0), W32(ext, 4);
  ext.resize(ext.size() + 8, 0);
  const struct {
    const char* part;
    TColor fill;
  } cases[] = {{"theme/theme/theme1.xml", 0x332211}, {"theme/other.xml", 0xBD814F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    book.ClearAll();
    ASSERT_EQ(Load(Workbook(Concat({Record(0x00E0, xf), Record(0x087D, ext), themeRecord(c.part)}), Number(0, 0, 1))), "");
    const TdxSpreadSheetCell* cell = book.Sheet(0).FindCell(0, 0);
    ASSERT_TRUE(cell && cell->Style() && cell->Style()->Brush);
    EXPECT_EQ(cell->Style()->Brush->BackgroundColor, c.fill);
  }
}

// The selection of the pane PANE makes active (the others' are left), whole
// columns of the old grid as whole columns; a styled column run to the last
// column is the style of every column past the items.
TEST_F(XlsReader, SelectionAndColumnsToTheEnd) {
  Bytes window2;
  W16(window2, 0x0008), W16(window2, 0), W16(window2, 0), W32(window2, 0);
  Bytes pane;
  W16(pane, 0), W16(pane, 2), W16(pane, 2), W16(pane, 0), W16(pane, 2);  // rows frozen, bottom-left active
  auto selection = [](int pane, int row, int column, std::initializer_list<std::array<int, 4>> areas) {
    Bytes b;
    b.push_back(uint8_t(pane));
    W16(b, row), W16(b, column), W16(b, 0), W16(b, int(areas.size()));
    for (const auto& a : areas) W16(b, a[0]), W16(b, a[1]), b.push_back(uint8_t(a[2])), b.push_back(uint8_t(a[3]));
    return Record(0x001D, b);
  };
  Bytes styled, plain;
  W16(styled, 2), W16(styled, 255), W16(styled, 20 * 256), W16(styled, 16), W16(styled, 0), W16(styled, 0);
  W16(plain, 0), W16(plain, 1), W16(plain, 12 * 256), W16(plain, 15), W16(plain, 0), W16(plain, 0);
  auto font = [](int weight) {
    Bytes b;
    W16(b, 200), W16(b, 0), W16(b, 0x7FFF), W16(b, weight), W16(b, 0), b.push_back(0), b.push_back(0), b.push_back(0),
        b.push_back(0), b.push_back(5), b.push_back(0), WText(b, "Arial");
    return Record(0x0031, b);
  };
  auto xf = [](int fontIndex) {  // a cell XF on the font
    Bytes b;
    W16(b, fontIndex), W16(b, 0), W16(b, 0x0001), W16(b, 0x20), W16(b, 0), W16(b, 0), W16(b, 0), W32(b, 0), W16(b, 0x20C0);
    return Record(0x00E0, b);
  };
  Bytes globals = Concat({font(400), font(700)});
  for (int i = 0; i < 16; ++i) globals = Concat({globals, xf(0)});
  globals = Concat({globals, xf(1)});  // XF 16: bold
  Bytes sheet = Concat({Number(0, 0, 1), Record(0x007D, plain), Record(0x007D, styled), Record(0x023E, window2),
                        Record(0x0041, pane), selection(3, 0, 0, {{0, 0, 0, 0}}),
                        selection(2, 4, 1, {{3, 5, 1, 1}, {0, 65535, 3, 3}}), selection(0, 9, 9, {{9, 9, 9, 9}})});
  ASSERT_EQ(Load(Workbook(globals, sheet)), "");
  const TdxSpreadSheetTableView& s = book.Sheet(0);
  EXPECT_EQ(s.Selection.FocusedRow, 4);
  EXPECT_EQ(s.Selection.FocusedColumn, 1);
  ASSERT_EQ(s.Selection.Areas.size(), 2u);
  EXPECT_EQ(s.Selection.Areas[0], (TdxSpreadSheetArea{1, 3, 1, 5}));
  EXPECT_EQ(s.Selection.Areas[1], (TdxSpreadSheetArea{3, 0, 3, kMaxSheetRow}));
  EXPECT_EQ(s.Columns().size(), 2u) << "columns A:B are items, C:IV the sheet's";
  ASSERT_TRUE(s.DefaultColumnStyle && s.DefaultColumnStyle->Font);
  EXPECT_TRUE(s.DefaultColumnStyle->Font->Style & fsBold);
}

TEST_F(XlsReader, StreamErrors) {
  ASSERT_EQ(Load(Workbook({}, Number(0, 0, 1))), "");
  EXPECT_EQ(Load(Workbook({}, Number(0, 0, 1)), u"WordDocument"), "Unsupported Stream Format");
  // BIFF8 records under the older stream name are read.
  EXPECT_EQ(Load(Workbook({}, Number(0, 0, 1)), u"BOOK"), "");
  Bytes biff5 = Workbook({}, Number(0, 0, 1)), biff4 = biff5;
  biff5[4] = 0x00, biff5[5] = 0x05;
  biff4[4] = 0x00, biff4[5] = 0x04;
  const struct {
    Bytes stream;
    const char16_t* name;
    const char* error;
  } refused[] = {
      {biff5, u"Book", "Unsupported Stream Version: BIFF5 workbooks (Excel 5.0 and 95) are not read"},
      {biff4, u"Workbook", "Unsupported Stream Version: version 0x0400 is not read, only BIFF8 (Excel 97 and later)"},
      {Workbook(Record(0x002F, {0, 0, 0x34, 0x12, 0x56, 0x78}), Number(0, 0, 1)), u"Workbook",
       "Unsupported Encryption Algorithm: the workbook is XOR-obfuscated"},
      {Workbook(Record(0x002F, {2, 0, 1, 0, 1, 0}), Number(0, 0, 1)), u"Workbook", "Unsupported Encryption Algorithm"},
  };
  for (const auto& c : refused) EXPECT_EQ(Load(c.stream, c.name), c.error);
  // A LABELSST past the table, a record cut short.
  Bytes sst;
  W32(sst, 0), W32(sst, 0);
  Bytes index;
  W32(index, 3);
  EXPECT_NE(Load(Workbook(Record(0x00FC, sst), Cell(0x00FD, 0, 0, 0, index))), "");
  // A table that declares more strings than it holds keeps those it holds;
  // a cell naming a missing one says so.
  Bytes cut;
  W32(cut, 3), W32(cut, 3), W16(cut, 1), cut.push_back(0), WText(cut, "a");
  Bytes first, third;
  W32(first, 0), W32(third, 2);
  ASSERT_EQ(Load(Workbook(Record(0x00FC, cut), Cell(0x00FD, 0, 0, 0, first))), "");
  EXPECT_EQ(Text(0, 0), "a");
  EXPECT_EQ(Load(Workbook(Record(0x00FC, cut), Cell(0x00FD, 0, 0, 0, third))),
            "The shared string table is damaged: it holds 1 of the 3 strings it declares");
  // So does a number format whose code runs past its record, as xlrd reads it.
  Bytes format;
  W16(format, 164), W16(format, 6), format.push_back(0), WText(format, "0.00");
  EXPECT_EQ(Load(Workbook(Record(0x041E, format), Number(0, 0, 1))), "");
  EXPECT_EQ(Load(Workbook({}, Record(0x0203, {0, 0, 0}))), "Unexpected end of data");
  EXPECT_EQ(book.SheetCount(), 1) << "a failed load keeps the workbook it replaced";
  // Workbooks before BIFF5 are a bare record stream, no compound file.
  const std::pair<int, const char*> bare[] = {
      {0x0209, "Unsupported Stream Version: BIFF3 workbooks (Excel 3.0) are not read"},
      {0x0409, "Unsupported Stream Version: BIFF4 workbooks (Excel 4.0) are not read"},
  };
  for (const auto& [bof, error] : bare) {
    Bytes bytes = Concat({Record(bof, {0, 0, 0x10, 0, 0, 0}), Number(0, 0, 1), Record(0x000A, {})});
    bytes.resize(2048, 0);
    TMemoryStream stream;
    stream.Write(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    try {
      TdxSpreadSheetFiler::LoadFromStream(book, stream, &this->format);
      ADD_FAILURE() << error;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), error);
    }
  }
}

TEST(XlsFormat, Registered) {
  RegisterSpreadSheetFormats();
  EXPECT_NE(TdxSpreadSheetFormatsRepository::Find("a.xls"), nullptr);
  EXPECT_NE(TdxSpreadSheetFormatsRepository::Find("a.XLT"), nullptr);
  TMemoryStream small(Bytes(512, 0));
  EXPECT_FALSE(TdxSpreadSheetXLSFormat().CanReadFromStream(small));
}

}  // namespace
