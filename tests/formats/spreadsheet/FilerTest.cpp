/*
 * Moves workbooks through the filer and checks what is left after success and after failure: a
 * failed load must keep the workbook, a failed save must keep the file, and a snapshot must bring
 * back what was stored. The fixture registers the formats and gives each test a directory, where
 * Write puts input files. Formats that fail half-way are defined here, registered for a few lines
 * and taken out again, because the repository is shared. The windowed file stream and the
 * shared-formula list are exercised directly, without the filer.
 */
#include "formats/spreadsheet/core/BinaryFormat.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Stream.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/core/ByteBlock.h"
#include "support/ExternalTools.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

// A format whose reader fills a sheet and then fails.
class FailingFormat : public TdxSpreadSheetCustomFormat {
 public:
  // The leading '!' is the whole test of content; an empty stream reads 0 bytes and is refused.
  bool CanReadFromStream(TStream& stream) const override {
    char c = 0;
    return stream.Read(&c, 1) == 1 && c == '!';
  }
  std::u16string GetExt() const override { return u".fail"; }
  std::unique_ptr<TdxSpreadSheetCustomReader> CreateReader(TdxSpreadSheet& book, TStream& stream) const override {
    struct Reader : TdxSpreadSheetCustomReader {
      using TdxSpreadSheetCustomReader::TdxSpreadSheetCustomReader;
      void ReadData() override {
        // Leaves a visible trace before the error: if the half-read sheet reached the caller's
        // workbook, ExpectFirstWorkbook would find the caption "Half" instead of "Sheet1".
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

  // Returns the full path, so a call can stand directly as the argument of a load.
  std::string Write(const std::string& name, const std::string& bytes) {
    ktv_test::WriteFileBytes(dir_ / name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return dir_ / name;
  }
};

// A failed ASSERT here leaves only this helper; the calling test goes on.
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
  // Set by hand so that the check after the failed load, which wants the flag false, is not met
  // merely by its earlier value.
  book.Modified = true;
  try {
    TdxSpreadSheetFiler::LoadFromFile(book, Write("t.fail", "!data"));
    FAIL() << "the failing reader did not raise";
  } catch (const EdxSpreadSheetReaderError& e) {
    EXPECT_STREQ(e.what(), "broken half-way");
  }
  // Has to come before the dialog filters are compared below, since those strings list the
  // registered formats in full.
  TdxSpreadSheetFormatsRepository::Unregister(failing.get());
  ExpectFirstWorkbook(book);

  // Random bytes: no format has the content; the reader of the extension's
  // format, where there is one, says why it is not that format.
  std::mt19937 random(38);
  // The seed is fixed, so each run tries the same junk.
  std::string junk(200, '\0');
  for (auto& c : junk) c = char(random());
  // With "x" in front the junk cannot begin with the '!' of the failing format or the "PK" of a
  // zip package.
  junk[0] = 'x';
  for (const char* name : {"r.xlsx", "r.xls", "r.html", "r"}) {
    // These two extensions have a reader, whose reason is appended to the message. The HTML format
    // is only in the save filter below, and "r" has no extension, so both get the bare message.
    const bool readable = std::string(name) == "r.xlsx" || std::string(name) == "r.xls";
    try {
      TdxSpreadSheetFiler::LoadFromFile(book, Write(name, junk));
      FAIL() << name << " loaded";
    } catch (const EdxSpreadSheetFormatError& e) {
      const std::string message = e.what();
      if (readable) {
        // rfind with position 0 matches only at the start, so this is a test for the prefix; the
        // next check wants more than five characters of reason after it.
        EXPECT_EQ(message.rfind("Unsupported document format: ", 0), 0u) << name << ": " << message;
        EXPECT_GT(message.size(), std::string("Unsupported document format: ").size() + 5) << name;
      } else {
        EXPECT_EQ(message, "Unsupported document format") << name;
      }
    }
    ExpectFirstWorkbook(book);
  }
  // Formats that can be read are listed here, those that can be written in the save filter: ods
  // appears only in the first, htm, html, xml and txt only in the second. Each entry is a title
  // and a mask, both closed by a bar, and only the open filter starts with a combined entry.
  EXPECT_EQ(U8(TdxSpreadSheetFormatsRepository::GetOpenDialogFilter()),
            "All Supported|*.csv;*.xlsx;*.xltx;*.xls;*.xlt;*.ods;|Comma delimited (*.csv)|*.csv|"
            "Excel Workbook (*.xlsx)|*.xlsx|Excel Template (*.xltx)|*.xltx|Excel 97-2003 Workbook (*.xls)|*.xls|"
            "Excel 97-2003 Template (*.xlt)|*.xlt|OpenDocument SpreadSheet (*.ods)|*.ods|");
  EXPECT_EQ(U8(TdxSpreadSheetFormatsRepository::GetSaveDialogFilter()),
            "Web Page (*.htm)|*.htm|Web Page (*.html)|*.html|Comma delimited (*.csv)|*.csv|Excel Workbook (*.xlsx)|*.xlsx|"
            "Excel Template (*.xltx)|*.xltx|Excel 97-2003 Workbook (*.xls)|*.xls|Excel 97-2003 Template (*.xlt)|*.xlt|"
            "XML Document (*.xml)|*.xml|Text Document (*.txt)|*.txt|");
}

// Loads read files through a window: small reads near each other, reads
// across the window's end, large reads, seeks back and reads past the end
// all give the file's bytes.
TEST_F(Filer, AFileReadThroughItsWindowGivesItsBytes) {
  std::mt19937 random(3);
  std::string bytes(300000, '\0');
  for (char& c : bytes) c = char(random());
  TdxFileWindowStream file(Write("window.bin", bytes));
  ASSERT_EQ(file.Size(), int64_t(bytes.size()));
  // The chosen reads cover the start, a span over offset 65536, a long read from further back, a
  // start exactly on 65536, a read cut by the end (10 of 100 bytes) and one at the end (0 bytes).
  std::vector<std::pair<int64_t, int64_t>> reads = {{0, 10}, {65530, 20}, {100, 200000}, {65536, 1}, {299990, 100}, {300000, 5}};
  // Offsets run up to 309,999, so some lie past the 300,000 bytes of the file. Two reads in three
  // stay under 5,000 bytes, and every third may reach almost 150,000.
  for (int i = 0; i < 300; ++i) reads.emplace_back(int64_t(random() % 310000), int64_t(random() % (i % 3 ? 5000 : 150000)));
  for (const auto& [at, count] : reads) {
    file.SetPosition(at);
    std::string got(size_t(count), '\0');
    const int64_t n = file.Read(got.data(), count);
    // The bytes a read can deliver: at 299,990 asking for 100 this is 10, and at 305,000 the
    // difference of -5,000 is clamped to 0.
    const int64_t held = std::clamp<int64_t>(int64_t(bytes.size()) - at, 0, count);
    ASSERT_EQ(n, held) << at << " " << count;
    // substr throws when its start lies beyond the string, so the offset is capped at the size for
    // reads past the end.
    EXPECT_EQ(got.substr(0, size_t(n)), bytes.substr(size_t(std::min<int64_t>(at, int64_t(bytes.size()))), size_t(n))) << at;
    // The position moves by the bytes delivered, not by those asked for, and a position past the
    // end stays where it was set.
    EXPECT_EQ(file.Position(), at + n);
  }
  EXPECT_THROW(file.Write("x", 1), EWriteError);
}

TEST_F(Filer, AFailedSaveKeepsTheFileItReplaces) {
  TdxSpreadSheet book;
  book.AddSheet().CreateCell(0, 0).SetAsFloat(1);
  std::string noFormat = Write("keep.dat", "old");
  // No format answers to .dat, so the save must give up before it touches the file.
  EXPECT_THROW(TdxSpreadSheetFiler::SaveToFile(book, noFormat), EdxSpreadSheetFormatError);
  EXPECT_EQ(ktv_test::ReadFileBytes(noFormat), std::vector<uint8_t>({'o', 'l', 'd'}));

  struct HalfFormat : TdxSpreadSheetCustomFormat {
    std::u16string GetExt() const override { return u".half"; }
    std::unique_ptr<TdxSpreadSheetCustomWriter> CreateWriter(TdxSpreadSheet& book, TStream& stream) const override {
      struct Writer : TdxSpreadSheetCustomWriter {
        using TdxSpreadSheetCustomWriter::TdxSpreadSheetCustomWriter;
        void WriteData() override {
          // Puts seven bytes into the stream before the error, so a save that wrote straight into
          // the target would leave "partial" there instead of "old".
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
  // The counterpart to the failures: a save that succeeds does replace the old content.
  TdxSpreadSheetFiler::SaveToFile(book, csv);
  EXPECT_EQ(ktv_test::ReadFileBytes(csv), std::vector<uint8_t>({'1', '\r', '\n'}));
}

TEST_F(Filer, TheSnapshotFormatKeepsTheWholeWorkbookAndIsFoundByContent) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& first = book.AddSheet(u"First");
  TdxSpreadSheetTableView& second = book.AddSheet(u"Second sheet");
  first.CreateCell(0, 0).SetAsFloat(45356);
  // The second CreateCell for this address must hand back the existing cell, because the value
  // 45356 is expected under the new format, shown as 2024-03-05.
  first.CreateCell(0, 0).SetStyle(book.CellStyles().StyleWithFormat(nullptr, u"yyyy-mm-dd"));
  first.CreateCell(0, 1).SetAsSharedString(book.AddSharedString(u"t\u00e9xt"));
  // The parser is given the cell's own row and column (1, 0), the position from which relative
  // references count. B2 of the second sheet holds 21, so the loaded cell must show 42.
  first.CreateCell(1, 0).SetAsFormula(TdxSpreadSheetFormulaParser({}).Parse(u"='Second sheet'!B2*2", 1, 0));
  second.CreateCell(1, 1).SetAsFloat(21);
  second.SetVisible(false);
  second.MergedCells().push_back({0, 0, 2, 1});
  second.FrozenRow = 1;
  book.SetActiveSheetIndex(1);
  book.DefinedNames().push_back({u"Cell", 0, u"=First!$A$1", u"", nullptr});
  std::string path = dir_ / "snap.bin";
  TdxSpreadSheetFiler::SaveToFile(book, path);
  // Saving goes by the extension, but the file is then renamed to one that belongs to another
  // format, so the load succeeds only if the content decides.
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
  // No format is passed, so a cut stream may fail while its format is being looked for or while it
  // is read; either way the error must be an EdxSpreadSheetError or derived from it. The same
  // workbook is reused, so each failure must leave its two sheets in place.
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
  // Only there because a reader needs a stream; nothing is read from it, and ReadData is empty.
  TMemoryStream none;
  struct Reader : TdxSpreadSheetCustomReader {
    using TdxSpreadSheetCustomReader::TdxSpreadSheetCustomReader;
    void ReadData() override {}
  } reader(book, none);
  TdxSpreadSheetFormulaAsTextInfoList list(reader);
  // The area is left, top, right, bottom, here B1:B3, followed by the shared index 0 and the array
  // flag. The next two entries have no text and find this master through the same index: for B3,
  // two rows down, A1*2 becomes A3*2.
  list.AddXLSX(sheet, 0, 1, u"A1*2", {1, 0, 1, 2}, 0, false);  // master written without "="
  list.AddXLSX(sheet, 1, 1, u"", {}, 0, false);
  list.AddXLSX(sheet, 2, 1, u"", {}, 0, false);
  list.AddXLSX(sheet, 2, 2, u"", {}, 7, false);  // no master: only this formula is lost
  // Index -1 marks a formula that is not shared, and the last argument makes it an array formula
  // over D1:D3.
  list.AddXLSX(sheet, 0, 3, u"SUM(A1:A3)", {3, 0, 3, 2}, -1, true);
  // Must run before the calculation: it is this step that turns the collected texts into cell
  // formulas. The entry with index 7 then leaves no cell at all, only a warning.
  list.ResolveReferences();
  TdxSpreadSheetCalculator(book).Calculate();
  EXPECT_EQ(U8(FormulaAsText(*sheet.FindCell(2, 1)->Formula(), 2, 1)), "=A3*2");
  EXPECT_EQ(U8(CellDisplayText(book, *sheet.FindCell(1, 1))), "4");
  EXPECT_EQ(sheet.FindCell(2, 2), nullptr);
  ASSERT_EQ(book.Warnings.size(), 1u);
  EXPECT_TRUE(sheet.FindCell(0, 3)->Formula()->IsArray());
  EXPECT_EQ(U8(CellDisplayText(book, *sheet.FindCell(0, 3))), "6");

  // a text that does not parse costs only its own formula: the cell keeps its cached value
  TdxSpreadSheetFormulaAsTextInfoList bad(reader);
  // Stands for the value stored beside a formula; it has to survive when the text "=SUM(" cannot
  // be parsed.
  sheet.CreateCell(5, 5).SetAsFloat(42);
  bad.Add(sheet, 5, 5, u"=SUM(", {}, false, false);
  bad.Add(sheet, 6, 5, u"=A1+1", {}, false, false);
  bad.ResolveReferences();
  EXPECT_EQ(sheet.FindCell(5, 5)->Formula(), nullptr);
  EXPECT_EQ(U8(CellDisplayText(book, *sheet.FindCell(5, 5))), "42");
  EXPECT_NE(sheet.FindCell(6, 5)->Formula(), nullptr);
  // Both lists report through the same reader into the same workbook, so the warning from the
  // first list is still at index 0.
  ASSERT_EQ(book.Warnings.size(), 2u);
  EXPECT_EQ(U8(book.Warnings[1].Text), "The \"=SUM(\" formula is invalid");
}

namespace {

// A rule as text: every field, formulas at the rule's anchor, style parts by value.
std::string Describe(const TdxSpreadSheetConditionalFormattingRule& rule) {
  std::string s = std::to_string(int(rule.Kind)) + " " + U8(rule.AreasAsText()) + " stop=" + std::to_string(rule.StopIfTrue);
  // Formulas are written out relative to the top left cell of the first area, or to A1 when a rule
  // has no area. Both sides of a comparison use the same anchor, so equal rules give equal text.
  const int row = rule.Areas.empty() ? 0 : rule.Areas[0].Top, column = rule.Areas.empty() ? 0 : rule.Areas[0].Left;
  auto formula = [&](const std::shared_ptr<const TdxSpreadSheetFormula>& f) { return f ? U8(FormulaAsText(*f, row, column)) : "-"; };
  // Parts that are not set add nothing to the text, so a part that is wrongly filled in after
  // loading shows up as a difference.
  if (const auto& st = rule.Style) {
    s += " style";
    if (st->Font) s += " font=" + U8(st->Font->Name) + "/" + std::to_string(st->Font->Style) + "/" + std::to_string(st->Font->Color);
    if (st->Brush) s += " brush=" + std::to_string(st->Brush->BackgroundColor);
    if (st->Borders) s += " border=" + std::to_string(int(st->Borders->Borders[bLeft].Style));
    if (st->DataFormat) s += " format=" + U8(st->DataFormat->FormatCode);
  }
  s += " e1=" + formula(rule.Expression1) + " e2=" + formula(rule.Expression2) + " op=" + std::to_string(int(rule.Operator)) +
       " avg=" + std::to_string(int(rule.AverageOperator)) + "/" + std::to_string(rule.Level) + " top=" +
       std::to_string(int(rule.Direction)) + "/" + std::to_string(int(rule.ValueType)) + "/" + std::to_string(rule.Value);
  for (const auto& stop : rule.Stops)
    s += " [" + std::to_string(int(stop.ValueType)) + " " + std::to_string(stop.Value) + " " + formula(stop.Formula) + " " +
         std::to_string(stop.Color) + " " + std::to_string(stop.GreaterOrEqual) + " " + std::to_string(stop.IconIndex) + "]";
  const auto& bar = rule.DataBarStyle;
  for (TColor c : {bar.PositiveBarColor, bar.PositiveBarBorderColor, bar.NegativeBarColor, bar.NegativeBarBorderColor, bar.AxisColor})
    s += " " + std::to_string(c);
  s += " " + std::to_string(int(bar.AxisPosition)) + std::to_string(int(bar.Direction)) + std::to_string(int(bar.FillMode)) + " " +
       U8(rule.PresetName) + " " + std::to_string(rule.OrderReversed) + std::to_string(rule.ShowValue);
  return s;
}

// Handles compare by identity; these parts are compared by content apart.
TdxSpreadSheetContainer WithoutHandles(TdxSpreadSheetContainer c) {
  // The argument is a copy, so clearing its pointers leaves the sheet's container intact. Without
  // this, equal containers from two workbooks would differ, as each workbook holds its own images,
  // strings and fonts.
  c.Shape.BrushTexture = nullptr;
  c.Picture.Image = nullptr;
  c.TextBox.Text = nullptr;
  c.TextBox.Font = nullptr;
  return c;
}

}  // namespace

TEST_F(Filer, TheSnapshotKeepsSheetObjectsHyperlinksAndConditionalFormats) {
  using Rule = TdxSpreadSheetConditionalFormattingRule;
  using Kind = TdxSpreadSheetConditionalFormattingRuleKind;
  using Stop = TdxSpreadSheetConditionalFormattingStop;
  using VT = TdxSpreadSheetConditionalFormattingValueType;
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet(u"Objects");
  sheet.CreateCell(0, 0).SetAsFloat(1);
  TdxSpreadSheetCellStyles& styles = book.CellStyles();
  // One handle serves both the picture and the shape's texture below, so the loaded workbook must
  // again hold a single image. The bytes include a zero and 0xFF and must come back unchanged.
  const TdxSharedImageHandle image = book.AddImage({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 7, 0xFF});

  TdxSpreadSheetContainer picture;
  picture.Kind = TdxSpreadSheetContainerKind::Picture;
  picture.Name = u"Pic \u00e9";
  picture.Title = u"t";
  picture.Restrictions = crNoMove | crNoCrop;
  picture.Transform = {30.5, true, false};
  picture.Hyperlink = TdxSpreadSheetHyperlink{0, 0, 0, 0, u"https://example.org/", u"", u"tip"};
  picture.AnchorType = TdxSpreadSheetContainerAnchorType::catOneCell;
  picture.AnchorPoint1 = {{3, 2}, 5, -6, false};
  picture.Width = 40, picture.Height = 30;
  picture.Picture.Image = image;
  picture.Picture.CropLeft = 2, picture.Picture.CropBottom = 9, picture.Picture.RelativeResize = true;
  picture.Shape.PenStyle = TdxSpreadSheetPenStyle::Dash;
  TdxSpreadSheetContainer shape;
  shape.Shape = {TdxSpreadSheetShapeType::stEllipse, 0x80FF0000, image, 0xFF00FF00, 2.5, TdxSpreadSheetPenStyle::None};
  shape.AnchorPoint1 = {{1, 1}, 0, 0, true};
  shape.AnchorPoint2 = {{4, 6}, 7, 8, true};
  TdxSpreadSheetContainer note;
  note.Kind = TdxSpreadSheetContainerKind::Comment;
  note.Visible = false;
  note.CommentCell = {2, 3};
  note.Author = u"ann";
  note.AnchorType = TdxSpreadSheetContainerAnchorType::catAbsolute;
  note.AnchorPoint1.OffsetX = 300;
  TdxSpreadSheetFontHandle bold;
  bold.Style = fsBold;
  // Each run has a start index, a font and a tag. The first turns bold at character 1, and the
  // second, from character 5, has no font; that null must come back as null and not as some
  // default font.
  note.TextBox.Text = book.AddSharedString(u"bold and plain", {{1, styles.AddFont(bold), 3}, {5, nullptr, 0}});
  note.TextBox.Font = styles.AddFont({u"Arial", 9});
  note.TextBox.AlignHorz = TAlignment::taCenter;
  note.TextBox.AlignVert = TVerticalAlignment::taAlignBottom;
  note.TextBox.WordWrap = false;
  note.TextBox.ContentOffsetLeft = 3;
  sheet.Containers() = {picture, shape, note};
  sheet.Hyperlinks().push_back({1, 1, 3, 2, u"Sheet2!A1", u"go", u"tip"});
  sheet.Hyperlinks().push_back({5, 0, 5, 0, u"mailto:a@b.c", u"", u""});

  TdxSpreadSheetFormulaParser parser({});
  // Only the brush is filled in, so loading must keep "not set" apart from a default font or
  // format.
  TdxSpreadSheetCellStyleHandle fill;
  fill.Brush = styles.AddBrush({TdxSpreadSheetCellFillStyle::sscfsSolid, 0x00FF00, clDefault});
  TdxSpreadSheetCellStyleHandle font;
  font.Font = styles.AddFont(bold);
  font.DataFormat = styles.AddFormat(u"0.00%");
  // Seven rules, each of a different kind, with fields set away from their neighbours so that a
  // mixed-up order in the file changes the description.
  std::vector<Rule> rules(7);
  rules[0].Kind = Kind::Expression;
  rules[0].Areas = {{0, 0, 1, 4}, {3, 3, 3, 3}};
  // Parsed at the top left cell of the rule's first area, the same anchor Describe uses.
  rules[0].Expression1 = parser.Parse(u"=A1>B$1", 0, 0);
  rules[0].Style = std::make_shared<const TdxSpreadSheetCellStyleHandle>(fill);  // only the fill is set
  rules[0].StopIfTrue = true;
  rules[1].Kind = Kind::CellIs;
  rules[1].Areas = {{2, 2, 2, 5}};
  rules[1].Operator = TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator::cicoNotBetween;
  rules[1].Expression1 = parser.Parse(u"=1", 2, 2);
  rules[1].Expression2 = parser.Parse(u"=C1*2", 2, 2);
  rules[1].Style = std::make_shared<const TdxSpreadSheetCellStyleHandle>(font);
  rules[2].Kind = Kind::ThreeColorScale;
  rules[2].Areas = {{0, 6, 0, 9}};
  // Each stop holds a type, a value, a formula and a colour. The area {0, 6, 0, 9} is A7:A10, so
  // the formula is parsed at row 6, column 0, and its A7 is the anchor cell itself.
  rules[2].Stops = {Stop{VT::cssvtLimitValue, 0, nullptr, 0xFF0000},
                    Stop{VT::cssvtPercentile, 50, nullptr, 0x00FFFF},
                    Stop{VT::cssvtFormula, 0, parser.Parse(u"=$A$1+A7", 6, 0), 0x0000FF}};
  rules[3].Kind = Kind::DataBar;
  rules[3].Areas = {{1, 1, 1, 1}};
  rules[3].DataBarStyle.AxisPosition = TdxSpreadSheetDataBarAxisPosition::dbapMidpoint;
  rules[3].DataBarStyle.Direction = TdxSpreadSheetDataBarDirection::dbdRightToLeft;
  rules[3].DataBarStyle.FillMode = TdxSpreadSheetDataBarFillMode::dbfmSolid;
  rules[3].DataBarStyle.NegativeBarBorderColor = 0x123456;
  rules[3].ShowValue = false;
  rules[4].Kind = Kind::IconSet;
  rules[4].Areas = {{4, 0, 4, 20}};
  rules[4].PresetName = u"5Arrows";
  rules[4].OrderReversed = true;
  // The two extra fields are GreaterOrEqual and IconIndex; the second stop uses false and -1, so
  // neither a negative index nor a cleared flag may be lost.
  rules[4].Stops = {Stop{VT::cssvtPercent, 0, nullptr, clNone, true, 2}, Stop{VT::cssvtValue, 7.25, nullptr, clNone, false, -1}};
  rules[5].Kind = Kind::TopBottomValues;
  rules[5].Areas = {{0, 0, 0, 0}};
  rules[5].Direction = TdxSpreadSheetConditionalFormattingRuleTopBottomValuesDirection::tbvdBottom;
  rules[5].ValueType = TdxSpreadSheetConditionalFormattingRuleTopBottomValuesValueType::tbvvtPercent;
  rules[5].Value = 15;
  rules[6].Kind = Kind::AboveOrBelowAverage;
  rules[6].Areas = {{0, 0, 3, 3}};
  rules[6].AverageOperator = TdxSpreadSheetConditionalFormattingRuleAboveOrBelowAverageOperator::abacoBelowAverageOnStandardDeviation;
  rules[6].Level = 2;
  sheet.ConditionalFormatting() = rules;

  std::string path = dir_ / "objects.bin";
  TdxSpreadSheetFiler::SaveToFile(book, path);
  TdxSpreadSheet back;
  TdxSpreadSheetFiler::LoadFromFile(back, path);
  const TdxSpreadSheetTableView& kept = back.Sheet(0);

  ASSERT_EQ(kept.Containers().size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(WithoutHandles(kept.Containers()[i]), WithoutHandles(sheet.Containers()[i])) << i;
  EXPECT_EQ(back.ImageCount(), 1u);  // the picture and the texture still share one image
  ASSERT_NE(kept.Containers()[0].Picture.Image, nullptr);
  // Identity is compared inside the loaded workbook, where sharing must hold; against the source
  // workbook only the bytes can be equal.
  EXPECT_EQ(kept.Containers()[0].Picture.Image, kept.Containers()[1].Shape.BrushTexture);
  EXPECT_EQ(kept.Containers()[0].Picture.Image->Data(), image->Data());
  const TdxSpreadSheetTextBox& box = kept.Containers()[2].TextBox;
  ASSERT_NE(box.Text, nullptr);
  EXPECT_EQ(U8(box.Text->Value()), "bold and plain");
  // A plain shared string with the same text would pass the check above; the cast makes sure the
  // runs came back as well.
  auto* formatted = dynamic_cast<const TdxSpreadSheetFormattedSharedString*>(box.Text.get());
  ASSERT_NE(formatted, nullptr);
  ASSERT_EQ(formatted->Runs().size(), 2u);
  EXPECT_EQ(formatted->Runs()[0].StartIndex, 1);
  EXPECT_EQ(formatted->Runs()[0].Tag, 3);
  ASSERT_NE(formatted->Runs()[0].Font, nullptr);
  EXPECT_EQ(*formatted->Runs()[0].Font, bold);
  EXPECT_EQ(formatted->Runs()[1].Font, nullptr);
  ASSERT_NE(box.Font, nullptr);
  EXPECT_EQ(U8(box.Font->Name), "Arial");
  EXPECT_EQ(kept.FindComment(2, 3), &kept.Containers()[2]);

  EXPECT_EQ(kept.Hyperlinks(), sheet.Hyperlinks());
  ASSERT_EQ(kept.ConditionalFormatting().size(), rules.size());
  for (size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(Describe(kept.ConditionalFormatting()[i]), Describe(rules[i])) << i;
  const TdxCellStyleHandle& keptFill = kept.ConditionalFormatting()[0].Style;
  ASSERT_NE(keptFill, nullptr);
  EXPECT_EQ(keptFill->Font, nullptr);  // unset parts stay unset
  // Adding an equal brush must give back the handle already held, so equal pointers prove that the
  // rule's brush belongs to the loaded workbook's own style table.
  EXPECT_EQ(keptFill->Brush, back.CellStyles().AddBrush(*fill.Brush));  // set parts are the workbook's own handles

  // Every truncation fails cleanly.
  std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(path);
  for (size_t n = 8; n < bytes.size(); n += 5) {
    TMemoryStream cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
    // A new workbook for each cut, so nothing from an earlier attempt can affect the next.
    TdxSpreadSheet other;
    EXPECT_THROW(TdxSpreadSheetFiler::LoadFromStream(other, cut), EdxSpreadSheetError) << n;
  }
}

TEST_F(Filer, SnapshotsOfTheFirstVersionStillLoad) {
  // A first-version file is the same without the image table and the
  // three object counts of each sheet.
  TdxSpreadSheet book;
  // One sheet with one text and no styles, images, objects or names, so the counts cut out below
  // have no records behind them.
  book.AddSheet(u"Old").CreateCell(0, 0).SetAsSharedString(book.AddSharedString(u"kept"));
  TMemoryStream stream;
  TdxSpreadSheetFiler::SaveToStream(book, stream, TdxSpreadSheetBinaryFormat());
  std::vector<uint8_t> bytes = stream.Bytes();
  // These checks guard the fixed offsets below: if the version or the layout changes, the test
  // stops here instead of cutting out the wrong bytes.
  ASSERT_EQ(bytes[8], 2);
  ASSERT_EQ(bytes[22], 0);  // no styles: the image count follows at 26
  // Three counts of four bytes make 12: they lie between 16 and 4 bytes from the end, and the last
  // four bytes, the names' count, stay.
  bytes.erase(bytes.end() - 16, bytes.end() - 4);  // the sheet's counts, before the names' count
  bytes.erase(bytes.begin() + 26, bytes.begin() + 30);
  bytes[8] = 1;
  TMemoryStream old(bytes);
  TdxSpreadSheet back;
  // No format is named, so the altered version byte must also not keep the content from being
  // recognised.
  TdxSpreadSheetFiler::LoadFromStream(back, old);
  ASSERT_EQ(back.SheetCount(), 1);
  EXPECT_EQ(U8(back.Sheet(0).FindCell(0, 0)->SharedString()->Value()), "kept");
}
