// The XLS writer's records as written: the record buffer's bands, the
// globals (strings, names, encryption), the sheet records and their
// limits, warnings, and round trips through our reader.
#include "formats/spreadsheet/xls/XLSFormat.h"
#include "formats/spreadsheet/xls/XLSRecordWriter.h"
#include "formats/spreadsheet/xls/XLSTypes.h"
#include "formats/spreadsheet/xls/XLSWriter.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/xls/XLSEncryption.h"
#include "formats/spreadsheet/xlsx/XLSXFormat.h"
#include "support/ExternalTools.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

using Bytes = std::vector<uint8_t>;

// One record cut from a stream: the two-byte id, the body without its four-byte header, and where
// that header starts, so that a record can be matched with the stream offsets stored in
// BOUNDSHEET.
struct Record {
  uint16_t Id;
  Bytes Body;
  size_t Offset;  // of the header in the stream
};

// Little-endian read. at() checks both indexes, so a body shorter than a test expects ends the
// test with an out_of_range exception instead of reading past the end.
uint16_t Word(const Bytes& b, size_t at) { return uint16_t(b.at(at) | (b.at(at + 1) << 8)); }
// Low word first. The high word is widened before the shift: as a plain uint16_t it would be
// promoted to int, where a value from 0x8000 up does not fit after moving 16 bits.
uint32_t Cardinal(const Bytes& b, size_t at) { return Word(b, at) | uint32_t(Word(b, at + 2)) << 16; }

// Walks the stream header by header: two bytes of id, two of body size, then the body. The checks
// are EXPECT and not ASSERT because ASSERT needs a function that returns void. 8224 is the largest
// record body BIFF8 allows.
std::vector<Record> Split(const Bytes& stream) {
  std::vector<Record> records;
  size_t at = 0;
  while (at + 4 <= stream.size()) {
    const uint16_t size = Word(stream, at + 2);
    EXPECT_LE(size_t(size), 8224u);
    EXPECT_LE(at + 4 + size, stream.size());
    records.push_back({Word(stream, at), Bytes(stream.begin() + ptrdiff_t(at + 4), stream.begin() + ptrdiff_t(at + 4 + size)), at});
    at += 4 + size;
  }
  // The loop ends with fewer than four bytes left. Landing exactly on the end shows that the sizes
  // in the headers add up to the whole stream.
  EXPECT_EQ(at, stream.size());
  return records;
}

// Copies one named stream out of the compound file, so the result no longer depends on the
// document, which closes on return. A name that is not there gives an empty vector, which Split
// turns into no records.
Bytes StreamOf(TMemoryStream& file, const std::u16string& name = u"Workbook") {
  file.SetPosition(0);
  TdxOLEDocument document(file, TdxOLEDocumentMode::dmReading);
  TStream* stream = document.StreamByName(name);
  if (!stream) return {};
  Bytes bytes(size_t(stream->Size()));
  stream->SetPosition(0);
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), int64_t(bytes.size()));
  return bytes;
}

class XlsWriter : public ::testing::Test {
 protected:
  void SetUp() override { RegisterSpreadSheetFormats(); }
  // Saves the book; gives the Workbook stream's records.
  std::vector<Record> Save() {
    // A new stream for each save, so a second save in the same test leaves no bytes of the first.
    // Both the file and the stream are kept in the fixture: Reload reads the one, and the offset
    // checks index into the other.
    file = std::make_unique<TMemoryStream>();
    TdxSpreadSheetFiler::SaveToStream(book, *file, TdxSpreadSheetXLSFormat());
    stream = StreamOf(*file);
    return Split(stream);
  }
  // The records of the sheet's substream (BOF to EOF).
  static std::vector<Record> Sheet(const std::vector<Record>& records, int index) {
    // Counts worksheet BOFs from -1, so index 0 is the first worksheet and the globals before it
    // match no index from 0 up. The EOF is tested after the push, which keeps it in the result and
    // stops before the next substream.
    std::vector<Record> out;
    int seen = -1;
    for (const Record& r : records) {
      if (r.Id == xls::BOF && Word(r.Body, 2) == xls::kSubstreamWorksheet) ++seen;
      if (seen == index) out.push_back(r);
      if (seen == index && r.Id == xls::EOF_) break;
    }
    return out;
  }
  // The pointers refer into the vector passed in, so that vector must outlive the result. Keep the
  // records in a local variable; calling this on the temporary that Save returns would leave the
  // pointers dangling.
  static std::vector<const Record*> All(const std::vector<Record>& records, uint16_t id) {
    std::vector<const Record*> out;
    for (const Record& r : records)
      if (r.Id == id) out.push_back(&r);
    return out;
  }
  // Reads back what the last Save wrote, so Save has to come first: file is null until then.
  void Reload(TdxSpreadSheet& target) {
    file->SetPosition(0);
    TdxSpreadSheetFiler::LoadFromStream(target, *file, &format);
  }
  // Row and column are zero-based. For a cell's formula they are the same pair that is given to
  // CreateCell.
  std::shared_ptr<const TdxSpreadSheetFormula> Parse(const std::u16string& text, int row, int column) {
    return TdxSpreadSheetFormulaParser(TdxSpreadSheetFormatSettings{}).Parse(text, row, column);
  }
  TdxSpreadSheetXLSFormat format;
  TdxSpreadSheet book;
  // Set by Save: the compound file here, and below it the bytes of its Workbook stream, to which
  // record offsets refer.
  std::unique_ptr<TMemoryStream> file;
  Bytes stream;
};

// --- the record buffer ---------------------------------------------------------------------

TEST(XlsRecordWriter, StringsAndBlocksContinueInBands) {
  // One way to fill an open record, and the pieces that must come out of it. continueStarts has
  // one entry fewer than sizes, because the first piece is the SST record itself.
  struct Case {
    const char* name;
    std::function<void(TdxXLSRecordWriter&)> write;
    std::vector<size_t> sizes;  // of the record and its CONTINUE records
    std::vector<uint8_t> continueStarts;  // the first byte of each CONTINUE body
  };
  const std::u16string chars(5000, u'x');
  // A band holds 8188 bytes. Text breaks between whole characters and repeats its options byte in
  // each CONTINUE: 10000 - 8184 = 1816 bytes, plus that byte, make 1817. Raw data and zero fill go
  // on with no extra byte, so 20000 bytes leave 3624 for the third piece. A one-byte count cuts
  // 300 characters to 255, giving 1 + 1 + 510 = 512 bytes; a two-byte count keeps them all, giving
  // 2 + 1 + 600 = 603.
  const std::vector<Case> cases = {
      // 3 header bytes + 10000 bytes of characters: 8188 (8185 rounded down to 8184 of text, 4 left)...
      {"characters",
       [&](TdxXLSRecordWriter& w) { w.XLS_WriteLongString(chars); },
       {3 + 8184, 1 + (10000 - 8184)},
       {0x01}},
      {"raw block", [](TdxXLSRecordWriter& w) { w.WriteBlock(Bytes(20000, 7)); }, {8188, 8188, 20000 - 2 * 8188}, {7, 7}},
      {"plain body over the limit", [](TdxXLSRecordWriter& w) { w.SetSize(9000); }, {8188, 9000 - 8188}, {0}},
      {"one-byte count", [](TdxXLSRecordWriter& w) { w.XLS_WriteSimpleString(std::u16string(300, u'a'), 1); }, {2 + 255 * 2}, {}},
      {"two-byte count", [](TdxXLSRecordWriter& w) { w.XLS_WriteSimpleString(std::u16string(300, u'a'), 2); }, {3 + 300 * 2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdxXLSRecordWriter writer;
    writer.BeginWrite(xls::SST);
    c.write(writer);
    Bytes out;
    writer.EndWrite(out);
    const std::vector<Record> records = Split(out);
    ASSERT_EQ(records.size(), c.sizes.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].Id, i == 0 ? xls::SST : xls::CONTINUE);
      EXPECT_EQ(records[i].Body.size(), c.sizes[i]) << i;
      if (i > 0) {
        EXPECT_EQ(records[i].Body[0], c.continueStarts[i - 1]);
      }
    }
  }
  // After Cancel, EndWrite appends nothing, not even a header, although a word was already written
  // to the body.
  TdxXLSRecordWriter cancelled;
  cancelled.BeginWrite(xls::PASSWORD);
  cancelled.WriteWord(1);
  cancelled.Cancel();
  Bytes out;
  cancelled.EndWrite(out);
  EXPECT_TRUE(out.empty());
}

// --- globals ---------------------------------------------------------------------------------

TEST_F(XlsWriter, SharedStringsNamesAndSheets) {
  // No strings: no SST, no EXTSST.
  book.AddSheet(u"One").CreateCell(0, 0).SetAsFloat(1);
  std::vector<Record> records = Save();
  EXPECT_TRUE(All(records, xls::SST).empty());
  EXPECT_TRUE(All(records, xls::EXTSST).empty());

  // 17 strings, one of them twice; a name scoped to the third sheet.
  for (int i = 0; i < 17; ++i) book.Sheet(0).CreateCell(i, 1).SetAsSharedString(book.AddSharedString(u"s" + std::u16string(1, char16_t('a' + i))));
  // The text of the first cell again, in an 18th cell. It has to raise the count of uses but not
  // the count of distinct strings.
  book.Sheet(0).CreateCell(20, 1).SetAsSharedString(book.AddSharedString(u"sa"));
  book.AddSheet(u"Two").SetVisible(false);
  book.AddSheet(u"Three");
  TdxSpreadSheetDefinedName name;
  name.Caption = u"Local";
  // Zero-based index of the sheet Three. The file stores it one-based, hence the 3 expected in the
  // NAME record and the 2 expected again after loading.
  name.Scope = 2;
  name.Reference = u"=Three!$A$1";
  name.Comment = u"a note";
  name.Formula = Parse(name.Reference, 0, 0);
  book.DefinedNames().push_back(name);
  records = Save();
  const auto sst = All(records, xls::SST);
  ASSERT_EQ(sst.size(), 1u);
  // The SST opens with the number of cells that use a string, 17 + 1 = 18, followed by the number
  // of distinct strings, 17.
  EXPECT_EQ(Cardinal(sst[0]->Body, 0), 18u);
  EXPECT_EQ(Cardinal(sst[0]->Body, 4), 17u);
  const auto extsst = All(records, xls::EXTSST);
  ASSERT_EQ(extsst.size(), 1u);
  // One leading word and then eight bytes per entry; the 17 strings take two entries, so 2 + 16 =
  // 18 bytes.
  EXPECT_EQ(extsst[0]->Body.size(), 2u + 2 * 8);
  const auto names = All(records, xls::NAME);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(Word(names[0]->Body, 6), 3);
  EXPECT_EQ(Word(names[0]->Body, 8), 3);
  EXPECT_EQ(All(records, xls::NAMECMT).size(), 1u);

  // BOUNDSHEET offsets point at each sheet's BOF; the hidden sheet says so.
  const auto sheets = All(records, xls::BOUNDSHEET);
  ASSERT_EQ(sheets.size(), 3u);
  for (size_t i = 0; i < sheets.size(); ++i) {
    // The first four bytes of the body are the offset of the sheet's BOF header. The substream
    // type lies six bytes further on, after the four-byte header and the version word. Body[4] is
    // the visibility, 1 for the hidden second sheet.
    const uint32_t at = Cardinal(sheets[i]->Body, 0);
    ASSERT_LT(at + 6, stream.size());
    EXPECT_EQ(Word(stream, at), xls::BOF);
    EXPECT_EQ(Word(stream, at + 6), xls::kSubstreamWorksheet);
    EXPECT_EQ(sheets[i]->Body[4], i == 1 ? 1 : 0);
  }

  TdxSpreadSheet back;
  Reload(back);
  ASSERT_EQ(back.SheetCount(), 3);
  EXPECT_FALSE(back.Sheet(1).Visible());
  EXPECT_EQ(back.Sheet(0).FindCell(20, 1)->AsValue().text, u"sa");
  // The 17th string: 'a' + 16 is 'q'. Together with the repeated "sa" it shows that the indexes
  // into the shared table still fit at both ends.
  EXPECT_EQ(back.Sheet(0).FindCell(16, 1)->AsValue().text, u"sq");
  ASSERT_EQ(back.DefinedNames().size(), 1u);
  EXPECT_EQ(back.DefinedNames()[0].Scope, 2);
  EXPECT_EQ(back.DefinedNames()[0].Comment, u"a note");
}

TEST_F(XlsWriter, LongStringCrossesBandsAndIsCutAtTheTextLimit) {
  // The change from a to b at 20000 lies before the cut, so the text read back must hold 20000 a's
  // and 12767 b's. A band lost or swapped on the way would show.
  const std::u16string text = std::u16string(20000, u'a') + std::u16string(20000, u'b');
  book.AddSheet().CreateCell(0, 0).SetAsSharedString(book.AddSharedString(text));
  const std::vector<Record> records = Save();
  // The SST goes on in CONTINUE records that begin with the options byte.
  size_t continues = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].Id != xls::SST) continue;
    // Counts just the CONTINUE records that directly follow the SST, since other records may have
    // their own. The 32767 characters kept take 65534 bytes, more than eight bands of 8188 can
    // hold, so the lower bound of seven below leaves some slack.
    for (size_t k = i + 1; k < records.size() && records[k].Id == xls::CONTINUE; ++k, ++continues) {
      EXPECT_EQ(records[k].Body[0], 1);
    }
  }
  EXPECT_GE(continues, 7u);
  ASSERT_EQ(book.Warnings.size(), 1u);
  EXPECT_NE(book.Warnings[0].Text.find(u"32767"), std::u16string::npos);
  TdxSpreadSheet back;
  Reload(back);
  EXPECT_EQ(back.Sheet(0).FindCell(0, 0)->AsValue().text, text.substr(0, 32767));
}

TEST_F(XlsWriter, EncryptionKeepsTheHeadersReadable) {
  // Two ways to an encrypted file: a password of the user's, or a locked structure without one,
  // where the writer falls back to the default password. opensWith is the password the reader must
  // report after loading.
  struct Case {
    std::u16string password;
    bool protectedStructure;
    std::u16string opensWith;
  };
  for (const Case& c : {Case{u"pw", false, u"pw"}, Case{u"", true, SpreadSheetEncryptionSettings().DefaultPassword}}) {
    SCOPED_TRACE(QString::fromStdU16String(c.opensWith).toStdString());
    // Both cases share the fixture's book, so the sheets of the first are cleared, and the
    // password and protection are set anew each time round.
    book.ClearAll();
    book.AddSheet(u"First").CreateCell(0, 0).SetAsSharedString(book.AddSharedString(u"secret"));
    book.AddSheet(u"Second").CreateCell(3, 3).SetAsFloat(2.5);
    book.Password = c.password;
    book.OptionsProtection.Protected = c.protectedStructure;
    book.OptionsProtection.AllowChangeStructure = !c.protectedStructure;
    const std::vector<Record> records = Save();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].Id, xls::BOF);
    EXPECT_EQ(Word(records[0].Body, 0), xls::kBIFF8Version);
    // FILEPASS has to come straight after the BOF, because a reader must know how to decrypt
    // before it reaches the records that follow. The three words stand for RC4 encryption, version
    // 1.1.
    ASSERT_EQ(records[1].Id, xls::FILEPASS);
    EXPECT_EQ(Word(records[1].Body, 0), 1);
    EXPECT_EQ(Word(records[1].Body, 2), 1);
    EXPECT_EQ(Word(records[1].Body, 4), 1);
    // lbPlyPos stays plain and points at the plain BOF of each sheet.
    for (const Record* sheet : All(records, xls::BOUNDSHEET)) {
      const uint32_t at = Cardinal(sheet->Body, 0);
      ASSERT_LT(at + 6, stream.size());
      EXPECT_EQ(Word(stream, at), xls::BOF);
      EXPECT_EQ(Word(stream, at + 6), xls::kSubstreamWorksheet);
    }
    // Looks for the cell text as UTF-16 in the raw stream. The length is given because the literal
    // holds zero bytes, at which a plain C string would end: six letters and five zeros between
    // them are 11.
    const std::string plain(stream.begin(), stream.end());
    EXPECT_EQ(plain.find(std::string("s\0e\0c\0r\0e\0t", 11)), std::string::npos);

    TdxSpreadSheet back;
    // Empty in the second case, so the reader has to come to the default password by itself.
    back.Password = c.password;
    Reload(back);
    EXPECT_EQ(back.Password, c.opensWith);
    EXPECT_EQ(back.Sheet(0).FindCell(0, 0)->AsValue().text, u"secret");
    EXPECT_EQ(back.Sheet(1).FindCell(3, 3)->AsValue().number, 2.5);
  }
}

TEST_F(XlsWriter, NoVisibleSheetIsRefusedAndTheFileKept) {
  ktv_test::ScratchDir dir("ktv_xls_writer_hidden");
  const std::string path = dir / "book.xls";
  // Something to lose: the save must fail before it opens or truncates the target, so that these
  // three bytes are still there afterwards.
  ktv_test::WriteFileBytes(path, {'o', 'l', 'd'});
  book.AddSheet().SetVisible(false);
  try {
    TdxSpreadSheetFiler::SaveToFile(book, path);
    FAIL() << "saved";
  } catch (const EdxSpreadSheetError& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot save the document because none of its sheets are visible. Make at least one sheet visible and try again.");
  }
  EXPECT_EQ(ktv_test::ReadFileBytes(path), (Bytes{'o', 'l', 'd'}));
}

TEST_F(XlsWriter, ProgressRisesToTheEnd) {
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  for (int r = 0; r < 300; ++r) {
    sheet.CreateCell(r, 0).SetAsSharedString(book.AddSharedString(u"t" + std::u16string(1, char16_t(u'a' + r % 26))));
    sheet.CreateCell(r, 1).SetAsFloat(r);
  }
  TMemoryStream out;
  // The writer is used directly here, because the progress callback has to be set on it before
  // WriteData runs.
  TdxSpreadSheetXLSWriter writer(book, out);
  std::vector<int> steps;
  writer.OnProgress = [&](int percent) { steps.push_back(percent); };
  writer.WriteData();
  ASSERT_GT(steps.size(), 10u);
  EXPECT_EQ(steps.front(), 0);
  EXPECT_EQ(steps.back(), 100);
  // Equal neighbours pass too: the percentage may repeat but must not fall.
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
  EXPECT_GT(out.Size(), 0);
}

TEST_F(XlsWriter, TemplatesAreSavedAsWorkbooks) {
  ktv_test::ScratchDir dir("ktv_xls_writer_template");
  book.AddSheet(u"T").CreateCell(1, 1).SetAsFloat(3);
  // The path alone selects the format, for saving and for loading, so this covers the .xlt
  // extension in both directions.
  TdxSpreadSheetFiler::SaveToFile(book, dir / "book.xlt");
  TdxSpreadSheet back;
  TdxSpreadSheetFiler::LoadFromFile(back, dir / "book.xlt");
  EXPECT_EQ(back.Sheet(0).Caption(), u"T");
  EXPECT_EQ(back.Sheet(0).FindCell(1, 1)->AsValue().number, 3);
}

// --- worksheets -------------------------------------------------------------------------------

TEST_F(XlsWriter, SheetRecords) {
  TdxSpreadSheetTableView& sheet = book.AddSheet(u"Data");
  // A copy of the default style with a bold font, registered with the book further down as the
  // style of the hidden row.
  TdxSpreadSheetCellStyleHandle bold = *book.CellStyles().DefaultStyle();
  TdxSpreadSheetFontHandle font = *bold.Font;
  font.Style |= fsBold;
  bold.Font = book.CellStyles().AddFont(font);
  const TdxCellStyleHandle style = book.CellStyles().DefaultStyle();
  // A1:C3 with values; B5, C5 blank with a style and D5 a number.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) sheet.CreateCell(r, c).SetAsFloat(r * 3 + c);
  // Two styled blanks side by side must merge into one MULBLANK record, and the number in D5 ends
  // that run.
  sheet.CreateCell(4, 1).SetStyle(style);
  sheet.CreateCell(4, 2).SetStyle(style);
  sheet.CreateCell(4, 3).SetAsFloat(4);
  // Formulas with a text and a TRUE result; a 2 × 3 array formula at A7.
  TdxSpreadSheetCell& text = sheet.CreateCell(5, 0);
  text.SetAsFormula(Parse(u"=\"abc\"", 5, 0));
  text.SetFormulaResult(TdxSpreadSheetValue::String(u"abc"));
  TdxSpreadSheetCell& truth = sheet.CreateCell(5, 1);
  truth.SetAsFormula(Parse(u"=TRUE", 5, 1));
  truth.SetFormulaResult(TdxSpreadSheetValue::Bool(true));
  // Left, top, right, bottom: columns 0-2 and rows 6-7. The ARRAY record puts the rows first,
  // hence its 6, 0, 7, 0, 0, 2.
  const TdxSpreadSheetArea arrayArea{0, 6, 2, 7};
  auto array = Parse(u"=A1:C2*2", 6, 0);
  sheet.CreateCell(6, 0).SetAsFormula(std::make_shared<const TdxSpreadSheetFormula>(array->Root(), true, arrayArea));
  for (int r = 6; r <= 7; ++r)
    for (int c = 0; c <= 2; ++c)
      if (r != 6 || c != 0) sheet.CreateCell(r, c).SetAsFloat(1);
  // 2500 merges plus two invalid ones; rows 0-2 frozen; a row at 70,000.
  sheet.MergedCells().push_back({3, 100, 1, 100});
  // A single cell is no merge, and the one before it has its left column right of its right one.
  // The writer drops both, so the counts below come to exactly 2500.
  sheet.MergedCells().push_back({5, 100, 5, 100});
  for (int i = 0; i < 2500; ++i) sheet.MergedCells().push_back({0, 200 + 2 * i, 1, 200 + 2 * i});
  // The index of the last frozen row, not a count: 2 freezes three rows, and PANE therefore holds
  // 3 as both the split and the first row below it.
  sheet.FrozenRow = 2;
  // BIFF8 has 65536 rows, so this cell cannot be stored and must be left out with a warning.
  sheet.CreateCell(70000, 0).SetAsFloat(7);
  // Protected with a password's key word; selecting cells allowed (the defaults).
  sheet.OptionsProtection.Protected = true;
  sheet.OptionsProtection.ProtectionInfo.kind = TdxSpreadSheetProtectionInfo::Kind::Standard;
  sheet.OptionsProtection.ProtectionInfo.KeyWord = 0xCC1A;
  // A hidden row with a style.
  TdxSpreadSheetTableRow& hidden = sheet.CreateRow(9);
  hidden.Visible = false;
  hidden.Style = book.CellStyles().AddStyle(bold);

  const std::vector<Record> records = Sheet(Save(), 0);
  // The body of a record that must occur exactly once in the sheet. A wrong count is reported with
  // the record's id, and none at all gives an empty body.
  auto one = [&](uint16_t id) {
    const auto found = All(records, id);
    EXPECT_EQ(found.size(), 1u) << id;
    return found.empty() ? Bytes{} : found[0]->Body;
  };
  struct Expect {
    const char* what;
    Bytes actual, expected;
  };
  auto words = [](std::initializer_list<uint16_t> list) {
    Bytes b;
    for (uint16_t w : list) b.push_back(uint8_t(w)), b.push_back(uint8_t(w >> 8));
    return b;
  };
  const auto formulas = All(records, xls::FORMULA);
  ASSERT_EQ(formulas.size(), 3u);
  // The eight result bytes of each formula, which follow row, column and style index. A value that
  // is not a number has 0xFFFF in the last two bytes and its kind in the first: 0 for a text,
  // which comes in the STRING record after it, and 1 for a Boolean with its value in the third
  // byte. The array formula was given no result and holds the number 0.
  const Bytes result = [&] {
    Bytes b;
    for (const Record* f : formulas) b.insert(b.end(), f->Body.begin() + 6, f->Body.begin() + 14);
    return b;
  }();
  const Bytes dims = one(xls::DIMENSIONS), arrayBody = one(xls::ARRAY), feature = one(xls::FEATHDR), window = one(xls::WINDOW2);
  const auto merges = All(records, xls::MERGECELLS);
  const auto rows = All(records, xls::ROW);
  Bytes mergeCounts;
  // 1020 / 4 = 255 and 460 / 4 = 115. The shift drops the two low bits, so a count off by one to
  // three could look the same; the 2500 merges read back below settle that.
  for (const Record* m : merges) mergeCounts.push_back(uint8_t(Word(m->Body, 0) >> 2));  // counts / 4 fit a byte
  Bytes hiddenFlags;
  for (const Record* r : rows)
    if (Word(r->Body, 0) == 9) hiddenFlags = Bytes(r->Body.begin() + 12, r->Body.begin() + 14);
  // DIMENSIONS and ROW store the last index plus one. The extent is that of the cells, so neither
  // the merges, the empty hidden row 9 nor row 70,000 widens it, and the first row gets the
  // sheet's bounds 0 and 4 though its own cells end at C. NUMBER 9 is the tenth, after the nine of
  // A1:C3. 0x01E0 includes 0x20 for zero height and 0x80 for the row's own style. The FEATHDR
  // flags 0x4400 allow selecting locked and unlocked cells.
  const std::vector<Expect> table = {
      {"DIMENSIONS rows 0-7, columns 0-3", Bytes(dims.begin(), dims.begin() + 12), words({0, 0, 8, 0, 0, 4})},
      {"ROW colMic and colMac", Bytes(rows.at(0)->Body.begin() + 2, rows.at(0)->Body.begin() + 6), words({0, 4})},
      {"MULBLANK columns 1 to 2", one(xls::MULBLANK), words({4, 1, 15, 15, 2})},
      {"NUMBER D5 after it", Bytes(All(records, xls::NUMBER).at(9)->Body.begin(), All(records, xls::NUMBER).at(9)->Body.begin() + 4),
       words({4, 3})},
      {"FORMULA results: text, TRUE, array",
       result,
       {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"STRING of the text result", one(xls::STRING), {3, 0, 1, 'a', 0, 'b', 0, 'c', 0}},
      {"ARRAY at the anchor", Bytes(arrayBody.begin(), arrayBody.begin() + std::min<ptrdiff_t>(6, ptrdiff_t(arrayBody.size()))), {6, 0, 7, 0, 0, 2}},
      {"2500 merges in 1020, 1020, 460", mergeCounts, {255, 255, 115}},
      {"PANE of rows 0-2", one(xls::PANE), words({0, 3, 3, 0, 2})},
      {"GUTS without groups", one(xls::GUTS), words({10, 10, 1, 1})},
      {"hidden styled row", hiddenFlags, words({0x01E0})},
      {"PROTECT", one(xls::PROTECT), words({1})},
      {"PASSWORD key word", one(xls::PASSWORD), words({0xCC1A})},
      {"FEATHDR allow flags", Bytes(feature.end() - 4, feature.end()), {0x00, 0x44, 0, 0}},
      {"WINDOW2: grid, headers, frozen, zeros, default grid colour, selected", Bytes(window.begin(), window.begin() + 2),
       words({0x023E})},
  };
  for (const Expect& e : table) EXPECT_EQ(e.actual, e.expected) << e.what;
  // No record of row 70,000; the array's other cells wrote nothing.
  for (const Record& r : records) {
    if (r.Id == xls::ROW || r.Id == xls::NUMBER) {
      // 70000 & 0xFFFF is 4464, the row where the cell would turn up if its index were cut to 16
      // bits instead of being refused.
      EXPECT_NE(Word(r.Body, 0), 70000 & 0xFFFF);
    }
  }
  // The five cells of the array besides its anchor hold the number 1 in the book, yet they belong
  // to the ARRAY record and must not add to this count.
  EXPECT_EQ(All(records, xls::NUMBER).size(), 10u);  // A1:C3 and D5
  // The left-out cells are told, naming the sheet.
  ASSERT_EQ(book.Warnings.size(), 1u);
  EXPECT_NE(book.Warnings[0].Text.find(u"\"Data\""), std::u16string::npos);

  TdxSpreadSheet back;
  Reload(back);
  const TdxSpreadSheetTableView& read = back.Sheet(0);
  EXPECT_EQ(read.MergedCells().size(), 2500u);
  EXPECT_EQ(read.FrozenRow, 2);
  EXPECT_FALSE(read.Rows().at(9).Visible);
  EXPECT_EQ(read.FindCell(70000, 0), nullptr);
  // Cell C2 was set to 1 * 3 + 2.
  EXPECT_EQ(read.FindCell(1, 2)->AsValue().number, 5);
}

// xlrd on a hidden styled row and a 40,000-character text; msoffcrypto-tool
// on a locked workbook saved without a password.
TEST_F(XlsWriter, OthersReadTheLimitsAndTheDefaultPassword) {
  if (ktv_test::RunShell("/usr/bin/python3 -c 'import xlrd' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-xlrd is not installed";
  ktv_test::ScratchDir dir("ktv_xls_writer_xlrd");
  TdxSpreadSheetTableView& sheet = book.AddSheet(u"Limits");
  TdxSpreadSheetCellStyleHandle bold = *book.CellStyles().DefaultStyle();
  TdxSpreadSheetFontHandle font = *bold.Font;
  font.Style |= fsBold;
  bold.Font = book.CellStyles().AddFont(font);
  TdxSpreadSheetTableRow& row = sheet.CreateRow(3);
  row.Visible = false;
  row.Style = book.CellStyles().AddStyle(bold);
  // Longer than a cell can hold, so xlrd must see the 32767 characters that remain after the cut.
  sheet.CreateCell(0, 0).SetAsSharedString(book.AddSharedString(std::u16string(40000, u'q')));
  const char kScript[] = R"PY(
import sys, xlrd
wb = xlrd.open_workbook(sys.argv[1], formatting_info=True)
s = wb.sheet_by_index(0)
info = s.rowinfo_map[3]
print(info.hidden, info.has_default_xf_index, wb.font_list[wb.xf_list[info.xf_index].font_index].bold, len(s.cell_value(0, 0)))
)PY";
  {
    std::ofstream script(dir / "limits.py");
    script << kScript;
  }
  const std::string plain = dir / "plain.xls";
  TdxSpreadSheetFiler::SaveToFile(book, plain);
  // Hidden, a style of its own, bold, and the length of the text, in the order the script prints
  // them.
  EXPECT_EQ(ktv_test::CommandOutput("/usr/bin/python3 " + (dir / "limits.py") + " " + plain), "1 1 1 32767\n");

  // Skipping here still leaves the xlrd check above done; just the encrypted half is left out.
  if (!ktv_test::HaveTool("msoffcrypto-tool")) GTEST_SKIP() << "msoffcrypto-tool is not installed";
  // Locking the structure while the book has no password makes the writer encrypt with the default
  // one, which is then handed to the outside tool.
  book.OptionsProtection.Protected = true;
  book.OptionsProtection.AllowChangeStructure = false;
  const std::string locked = dir / "locked.xls", decrypted = dir / "decrypted.xls";
  TdxSpreadSheetFiler::SaveToFile(book, locked);
  ASSERT_EQ(ktv_test::RunShell("msoffcrypto-tool -p " + QString::fromStdU16String(SpreadSheetEncryptionSettings().DefaultPassword).toStdString() +
                               " " + locked + " " + decrypted),
            0);
  // The same line as for the plain file: the row style and the long text, CONTINUE records
  // included, must survive encryption as another program decrypts it.
  EXPECT_EQ(ktv_test::CommandOutput("/usr/bin/python3 " + (dir / "limits.py") + " " + decrypted), "1 1 1 32767\n");
}

}  // namespace
