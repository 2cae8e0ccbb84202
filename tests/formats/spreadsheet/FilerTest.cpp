#include "formats/spreadsheet/core/BinaryFormat.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Stream.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "support/ExternalTools.h"

#include <QString>

#include <gtest/gtest.h>

#include <random>

namespace {

std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

// A format whose reader fills a sheet and then fails.
class FailingFormat : public TdxSpreadSheetCustomFormat {
 public:
  bool CanReadFromStream(TStream& stream) const override {
    char c = 0;
    return stream.Read(&c, 1) == 1 && c == '!';
  }
  std::u16string GetExt() const override { return u".fail"; }
  std::unique_ptr<TdxSpreadSheetCustomReader> CreateReader(TdxSpreadSheet& book, TStream& stream) const override {
    struct Reader : TdxSpreadSheetCustomReader {
      using TdxSpreadSheetCustomReader::TdxSpreadSheetCustomReader;
      void ReadData() override {
        AddTableView(u"Half").CreateCell(0, 0).SetAsFloat(99);
        DoError(u"broken half-way", TdxSpreadSheetMessageType::ssmtError);
      }
    };
    return std::make_unique<Reader>(book, stream);
  }
};

class Filer : public ::testing::Test {
 protected:
  void SetUp() override { RegisterSpreadSheetFormats(); }
  ktv_test::ScratchDir dir_{"ktv_sheet"};

  std::string Write(const std::string& name, const std::string& bytes) {
    ktv_test::WriteFileBytes(dir_ / name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return dir_ / name;
  }
};

void ExpectFirstWorkbook(const TdxSpreadSheet& book) {
  ASSERT_EQ(book.SheetCount(), 1);
  EXPECT_EQ(U8(book.Sheet(0).Caption()), "Sheet1");
  EXPECT_EQ(U8(CellDisplayText(book, *book.Sheet(0).FindCell(0, 0))), "x");
  EXPECT_FALSE(book.Modified);
}

}  // namespace

TEST_F(Filer, AFailedLoadLeavesThePreviousWorkbook) {
  TdxSpreadSheet book;
  TdxSpreadSheetFiler::LoadFromFile(book, Write("t.csv", "x,1\r\n"));
  ExpectFirstWorkbook(book);

  auto failing = std::make_shared<FailingFormat>();
  TdxSpreadSheetFormatsRepository::Register(failing);
  book.Modified = true;
  try {
    TdxSpreadSheetFiler::LoadFromFile(book, Write("t.fail", "!data"));
    FAIL() << "the failing reader did not raise";
  } catch (const EdxSpreadSheetReaderError& e) {
    EXPECT_STREQ(e.what(), "broken half-way");
  }
  TdxSpreadSheetFormatsRepository::Unregister(failing.get());
  ExpectFirstWorkbook(book);

  // Random bytes named .xlsx: no format has the extension or the content.
  std::mt19937 random(38);
  std::string junk(200, '\0');
  for (auto& c : junk) c = char(random());
  junk[0] = 'x';
  for (const char* name : {"r.xlsx", "r.html", "r"}) {
    try {
      TdxSpreadSheetFiler::LoadFromFile(book, Write(name, junk));
      FAIL() << name << " loaded";
    } catch (const EdxSpreadSheetFormatError& e) {
      EXPECT_STREQ(e.what(), "Unsupported document format") << name;
    }
    ExpectFirstWorkbook(book);
  }
  EXPECT_EQ(U8(TdxSpreadSheetFormatsRepository::GetOpenDialogFilter()),
            "All Supported|*.csv;*.xlsx;*.xltx;|Comma delimited (*.csv)|*.csv|Excel Workbook (*.xlsx)|*.xlsx|"
            "Excel Template (*.xltx)|*.xltx|");
  EXPECT_EQ(U8(TdxSpreadSheetFormatsRepository::GetSaveDialogFilter()), "Comma delimited (*.csv)|*.csv|");
}

TEST_F(Filer, AFailedSaveKeepsTheFileItReplaces) {
  TdxSpreadSheet book;
  book.AddSheet().CreateCell(0, 0).SetAsFloat(1);
  std::string noFormat = Write("keep.txt", "old");
  EXPECT_THROW(TdxSpreadSheetFiler::SaveToFile(book, noFormat), EdxSpreadSheetFormatError);
  EXPECT_EQ(ktv_test::ReadFileBytes(noFormat), std::vector<uint8_t>({'o', 'l', 'd'}));

  struct HalfFormat : TdxSpreadSheetCustomFormat {
    std::u16string GetExt() const override { return u".half"; }
    std::unique_ptr<TdxSpreadSheetCustomWriter> CreateWriter(TdxSpreadSheet& book, TStream& stream) const override {
      struct Writer : TdxSpreadSheetCustomWriter {
        using TdxSpreadSheetCustomWriter::TdxSpreadSheetCustomWriter;
        void WriteData() override {
          Stream().WriteBuffer("partial", 7);
          throw EdxSpreadSheetError("disk full");
        }
      };
      return std::make_unique<Writer>(book, stream);
    }
  };
  auto half = std::make_shared<HalfFormat>();
  TdxSpreadSheetFormatsRepository::Register(half);
  std::string target = Write("keep.half", "old");
  EXPECT_THROW(TdxSpreadSheetFiler::SaveToFile(book, target), EdxSpreadSheetError);
  TdxSpreadSheetFormatsRepository::Unregister(half.get());
  EXPECT_EQ(ktv_test::ReadFileBytes(target), std::vector<uint8_t>({'o', 'l', 'd'}));

  std::string csv = Write("keep.csv", "old");
  TdxSpreadSheetFiler::SaveToFile(book, csv);
  EXPECT_EQ(ktv_test::ReadFileBytes(csv), std::vector<uint8_t>({'1'}));
}

TEST_F(Filer, TheSnapshotFormatKeepsTheWholeWorkbookAndIsFoundByContent) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& first = book.AddSheet(u"First");
  TdxSpreadSheetTableView& second = book.AddSheet(u"Second sheet");
  first.CreateCell(0, 0).SetAsFloat(45356);
  first.CreateCell(0, 0).SetStyle(book.CellStyles().StyleWithFormat(nullptr, u"yyyy-mm-dd"));
  first.CreateCell(0, 1).SetAsSharedString(book.AddSharedString(u"t\u00e9xt"));
  first.CreateCell(1, 0).SetAsFormula(TdxSpreadSheetFormulaParser({}).Parse(u"='Second sheet'!B2*2", 1, 0));
  second.CreateCell(1, 1).SetAsFloat(21);
  second.SetVisible(false);
  second.MergedCells().push_back({0, 0, 2, 1});
  second.FrozenRow = 1;
  book.SetActiveSheetIndex(1);
  book.DefinedNames().push_back({u"Cell", 0, u"=First!$A$1", u"", nullptr});
  std::string path = dir_ / "snap.bin";
  TdxSpreadSheetFiler::SaveToFile(book, path);
  std::string renamed = dir_ / "snap.xlsx";
  std::rename(path.c_str(), renamed.c_str());

  TdxSpreadSheet back;
  TdxSpreadSheetFiler::LoadFromFile(back, renamed);
  ASSERT_EQ(back.SheetCount(), 2);
  EXPECT_EQ(back.ActiveSheetIndex(), 1);
  EXPECT_EQ(U8(CellDisplayText(back, *back.Sheet(0).FindCell(0, 0))), "2024-03-05");
  EXPECT_EQ(U8(back.Sheet(0).FindCell(0, 1)->SharedString()->Value()), "t\xc3\xa9xt");
  EXPECT_EQ(U8(FormulaAsText(*back.Sheet(0).FindCell(1, 0)->Formula(), 1, 0)), "='Second sheet'!B2*2");
  EXPECT_EQ(U8(CellDisplayText(back, *back.Sheet(0).FindCell(1, 0))), "42");
  EXPECT_FALSE(back.Sheet(1).Visible());
  EXPECT_EQ(back.Sheet(1).FrozenRow, 1);
  EXPECT_EQ(back.Sheet(1).MergedCells().size(), 1u);
  ASSERT_EQ(back.DefinedNames().size(), 1u);
  EXPECT_EQ(back.DefinedNames()[0].Scope, 0);

  // Every truncation fails cleanly and leaves the loaded workbook.
  std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(renamed);
  for (size_t n = 8; n < bytes.size(); n += 7) {
    TMemoryStream cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
    EXPECT_THROW(TdxSpreadSheetFiler::LoadFromStream(back, cut), EdxSpreadSheetError) << n;
    EXPECT_EQ(back.SheetCount(), 2) << n;
  }
}

TEST_F(Filer, SharedFormulasSpreadFromTheirMaster) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  for (int r = 0; r < 3; ++r) sheet.CreateCell(r, 0).SetAsFloat(r + 1);
  TMemoryStream none;
  struct Reader : TdxSpreadSheetCustomReader {
    using TdxSpreadSheetCustomReader::TdxSpreadSheetCustomReader;
    void ReadData() override {}
  } reader(book, none);
  TdxSpreadSheetFormulaAsTextInfoList list(reader);
  list.AddXLSX(sheet, 0, 1, u"A1*2", {1, 0, 1, 2}, 0, false);  // master written without "="
  list.AddXLSX(sheet, 1, 1, u"", {}, 0, false);
  list.AddXLSX(sheet, 2, 1, u"", {}, 0, false);
  list.AddXLSX(sheet, 2, 2, u"", {}, 7, false);  // no master: only this formula is lost
  list.AddXLSX(sheet, 0, 3, u"SUM(A1:A3)", {3, 0, 3, 2}, -1, true);
  list.ResolveReferences();
  TdxSpreadSheetCalculator(book).Calculate();
  EXPECT_EQ(U8(FormulaAsText(*sheet.FindCell(2, 1)->Formula(), 2, 1)), "=A3*2");
  EXPECT_EQ(U8(CellDisplayText(book, *sheet.FindCell(1, 1))), "4");
  EXPECT_EQ(sheet.FindCell(2, 2), nullptr);
  ASSERT_EQ(book.Warnings.size(), 1u);
  EXPECT_TRUE(sheet.FindCell(0, 3)->Formula()->IsArray());
  EXPECT_EQ(U8(CellDisplayText(book, *sheet.FindCell(0, 3))), "6");

  TdxSpreadSheetFormulaAsTextInfoList bad(reader);
  bad.Add(sheet, 5, 5, u"=SUM(", {}, false, false);
  try {
    bad.ResolveReferences();
    FAIL();
  } catch (const EdxSpreadSheetError& e) {
    EXPECT_STREQ(e.what(), "The \"=SUM(\" formula is invalid");
  }
}
