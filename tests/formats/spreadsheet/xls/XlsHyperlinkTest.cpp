// Hyperlinks of XLS sheets: our HLINK and HLINKTOOLTIP records read back
// by our reader and by python3-xlrd, hyperlink objects with each moniker
// form built here, damaged objects, and LibreOffice's links.xls against
// xlrd's hyperlink_list (fixtures: tests/data/xls/make_links.sh).
#include "formats/spreadsheet/xls/XLSFormat.h"
#include "formats/spreadsheet/xls/XLSHyperlink.h"

#include "formats/common/Stream.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "support/ExternalTools.h"
#include "XlsRecordBytes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace xls_bytes;
using ktv_test::CommandOutput;
using ktv_test::ScratchDir;

// The path ends in a slash, so the tests append bare fixture names such as "links.xls".
const std::string kData = std::string(KTV_TEST_DATA) + "/xls/";

std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

// Probes the same interpreter that Xlrd runs, by the exit status of a bare import. The probe
// starts a new process at each call.
bool HaveXlrd() { return ktv_test::RunShell("/usr/bin/python3 -c 'import xlrd' >/dev/null 2>&1") == 0; }

// xlrd's hyperlinks of the first sheet: first row, first column, type, target, location, display, tip.
const char kXlrdLinks[] = R"PY(
import sys, json, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
# xlrd leaves a path without its UTF-16 form as the bytes of the system code page.
text = lambda v: v.decode("cp1252") if isinstance(v, bytes) else v
print(json.dumps([[h.frowx, h.fcolx, h.type, text(h.url_or_path), h.textmark, h.desc, h.quicktip] for h in s.hyperlink_list]))
)PY";

// Runs the script above on one file and hands back its printed list, one inner array for each
// link. Output that is not a JSON array parses to an empty one, so the callers' size assertions
// stop before they index into it.
QJsonArray Xlrd(const std::string& file) {
  ScratchDir dir("ktv_xls_links");
  {
    // The inner block closes the stream, so the script is complete on disk before the interpreter
    // opens it.
    std::ofstream script(dir / "links.py");
    script << kXlrdLinks;
  }
  return QJsonDocument::fromJson(QByteArray::fromStdString(CommandOutput("/usr/bin/python3 " + (dir / "links.py") + " " + file))).array();
}

// Frames each record and joins them in the order given. That order matters, because a tooltip
// record comes after the link it belongs to.
Bytes Records(const std::vector<xls::TdxXLSRecordData>& records) {
  Bytes out;
  for (const auto& r : records) out = Concat({out, Record(r.Id, r.Body)});
  return out;
}

void WriteFile(const std::string& path, const Bytes& workbook) {
  auto stream = Compound(workbook);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(stream->Memory()), std::streamsize(stream->Size()));
}

// A link one row high. The columns keep the defaults of the structure, and the row serves as the
// link's place in the list when results are compared.
TdxSpreadSheetHyperlink Link(int row, std::u16string value, std::u16string display = {}, std::u16string tip = {}) {
  TdxSpreadSheetHyperlink link;
  link.Top = link.Bottom = row;
  link.Value = std::move(value);
  link.DisplayText = std::move(display);
  link.ScreenTip = std::move(tip);
  return link;
}

// HLINK bodies built here: the range, the standard class id, version 2, flags, then the rest.
Bytes HLink(uint32_t flags, const Bytes& rest) {
  // The range takes 8 bytes, the class id 16 and the version 4, so the flags sit at offset 28 and
  // the rest starts at 32. The zero range means every link built here covers cell A1 alone.
  Bytes b;
  W16(b, 0), W16(b, 0), W16(b, 0), W16(b, 0);
  const uint8_t id[16] = {0xD0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11, 0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
  b.insert(b.end(), id, id + 16);
  W32(b, 2), W32(b, flags);
  return Record(0x01B8, Concat({b, rest}));
}
// The count is in UTF-16 units and includes the terminating null: "A1" gives a count of 3 and 4 +
// 6 = 10 bytes in all.
Bytes HString(const std::u16string& s) {
  Bytes b;
  W32(b, uint32_t(s.size() + 1));
  for (char16_t c : s) W16(b, c);
  W16(b, 0);
  return b;
}
// Class ids are kept in stored byte order. This one differs from the id that opens the HLINK body
// only in its first byte, 0xE0 against 0xD0.
const Bytes kURLClass = {0xE0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11, 0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
const Bytes kFileClass = {0x03, 0x03, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
Bytes URLMoniker(const std::u16string& url, bool serial) {
  Bytes data;
  for (char16_t c : url) W16(data, c);
  W16(data, 0);
  if (serial) data.resize(data.size() + 24, 0);
  Bytes b = kURLClass;
  W32(b, uint32_t(data.size()));
  return Concat({b, data});
}
// The parent levels are a number of their own and are not part of the path text. The path length
// counts bytes with the null. The closing zero is the size of the UTF-16 form, so no such form
// follows and a reader has only the byte path to go by.
Bytes FileMoniker(int parents, const std::string& path) {
  Bytes b = kFileClass;
  W16(b, parents), W32(b, uint32_t(path.size() + 1)), WText(b, path), b.push_back(0);
  W16(b, 0xFFFF), W16(b, 0xDEAD);
  b.resize(b.size() + 20, 0);
  W32(b, 0);
  return b;
}

class XlsHyperlinks : public ::testing::Test {
 protected:
  // The tests that load and save by path pass no format to the filer, whereas Load below names its
  // format itself.
  void SetUp() override { RegisterSpreadSheetFormats(); }
  // Turns an exception into its message, so a test can compare the outcome as text: empty for a
  // load that went through, the error otherwise.
  std::string Load(TdxSpreadSheet& into, const Bytes& workbook) {
    auto stream = Compound(workbook);
    try {
      TdxSpreadSheetFiler::LoadFromStream(into, *stream, &format);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  TdxSpreadSheetXLSFormat format;
};

// Each target kind written and read back: the value, the display text, the
// screen tip, and the form the object takes (flags and moniker class).
TEST_F(XlsHyperlinks, WrittenLinksReadBack) {
  struct Case {
    TdxSpreadSheetHyperlink link;
    // Differs from the written value where two spellings share one stored form: "#Sheet2!B3" comes
    // back as "=Sheet2!B3".
    std::u16string readValue;
    uint32_t flags;
    const Bytes* moniker;  // class id after the display text; nullptr: a location
  };
  // The flags add up from parts: 0x01 for a moniker, 0x02 for an absolute target, 0x08 for a
  // location and 0x14 when there is a display text. So the URL with a text has 0x17, the relative
  // path 0x01 and the location with a text 0x1C. Rows equal the case index. The Chinese path has
  // no cp1252 form, so xlrd can only return it from UTF-16.
  const Case cases[] = {
      {Link(0, u"https://example.com/a?b=1", u"Example", u"A tip"), u"https://example.com/a?b=1", 0x17, &kURLClass},
      {Link(1, u"ftp://ftp.example.com/pub/f.txt"), u"ftp://ftp.example.com/pub/f.txt", 0x03, &kURLClass},
      {Link(2, u"mailto:someone@example.com", u"Mail"), u"mailto:someone@example.com", 0x17, &kURLClass},
      {Link(3, u"file:///tmp/x.txt"), u"file:///tmp/x.txt", 0x03, &kURLClass},
      {Link(4, u"=Sheet2!A1"), u"=Sheet2!A1", 0x08, nullptr},
      {Link(5, u"#Sheet2!B3", u"Inside", u"Tip"), u"=Sheet2!B3", 0x1C, nullptr},
      {Link(6, u"..\\docs\\report.txt"), u"..\\docs\\report.txt", 0x01, &kFileClass},
      {Link(7, u"C:\\Données\\année.xlsx"), u"C:\\Données\\année.xlsx", 0x03, &kFileClass},
      {Link(8, u"C:\\数据\\表.xlsx"), u"C:\\数据\\表.xlsx", 0x03, &kFileClass},
  };
  TdxSpreadSheet source;
  TdxSpreadSheetTableView& sheet = source.AddSheet(u"Sheet1");
  for (const Case& c : cases) sheet.Hyperlinks().push_back(c.link);
  // Areas off the grid are not written.
  sheet.Hyperlinks().push_back(Link(70000, u"https://lost.example.com"));
  std::vector<xls::TdxXLSRecordData> records;
  XLSWriteHyperlinks(sheet, records);
  TdxSpreadSheet book;
  ASSERT_EQ(Load(book, Workbook({}, Records(records))), "");
  const auto& links = book.Sheet(0).Hyperlinks();
  // The source held one link more than there are cases; the one at row 70000 must be gone. The
  // assertion also keeps the indexing below in range.
  ASSERT_EQ(links.size(), std::size(cases));
  // Runs apart from the case index, because a link with a screen tip takes two records. The first
  // case uses records 0 and 1, so the second starts at record 2.
  size_t record = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(U8(c.link.Value));
    EXPECT_EQ(U8(links[i].Value), U8(c.readValue));
    EXPECT_EQ(U8(links[i].DisplayText), U8(c.link.DisplayText));
    EXPECT_EQ(U8(links[i].ScreenTip), U8(c.link.ScreenTip));
    EXPECT_EQ(links[i].Top, c.link.Top);
    const Bytes& body = records[record].Body;
    ASSERT_EQ(records[record].Id, 0x01B8);
    EXPECT_EQ(body[28] | body[29] << 8, int(c.flags));
    // A display text adds its 4-byte count and two bytes for each character and the null.
    // "Example" takes 4 + 2 * 8 = 20 bytes, which puts the moniker's class id at 52.
    const size_t after = 32 + (c.link.DisplayText.empty() ? 0 : 4 + 2 * (c.link.DisplayText.size() + 1));
    if (c.moniker) { EXPECT_EQ(Bytes(body.begin() + std::ptrdiff_t(after), body.begin() + std::ptrdiff_t(after + 16)), *c.moniker); }
    record += c.link.ScreenTip.empty() ? 1 : 2;
  }
  // Ending exactly on the size shows that no record was left over, neither a stray tooltip nor one
  // for the dropped link.
  EXPECT_EQ(record, records.size());

  // xlrd reads the same records from a file.
  if (!HaveXlrd()) GTEST_SKIP() << "python3-xlrd is not installed";
  ScratchDir dir("ktv_xls_links");
  WriteFile(dir / "links.xls", Workbook({}, Records(records)));
  const QJsonArray xlrd = Xlrd(dir / "links.xls");
  ASSERT_EQ(size_t(xlrd.size()), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const QJsonArray h = xlrd[int(i)].toArray();
    const std::u16string& value = cases[i].readValue;
    SCOPED_TRACE(U8(value));
    // The columns follow the order the script prints: 3 is the target, 4 the location. xlrd gives
    // a location without the leading "=", so that character is cut from our value.
    if (cases[i].moniker) { EXPECT_EQ(h[3].toString().toStdString(), U8(value)); }
    else EXPECT_EQ(h[4].toString().toStdString(), U8(value.substr(1)));
    // A null from xlrd becomes an empty string here and so equals a missing display text.
    EXPECT_EQ(h[5].toString().toStdString(), U8(cases[i].link.DisplayText));
    if (!cases[i].link.ScreenTip.empty()) { EXPECT_EQ(h[6].toString().toStdString(), U8(cases[i].link.ScreenTip)); }
  }
}

// Objects as other writers make them.
TEST_F(XlsHyperlinks, ObjectForms) {
  // An item moniker: the length 2 covers "!" and its null, and the length 9 covers "A1" with its
  // null (3 bytes) plus the UTF-16 "B2" with its null (6 bytes).
  Bytes item = {0x04, 0x03, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  W32(item, 2), WText(item, "!"), item.push_back(0);
  W32(item, 3 + 6), WText(item, "A1"), item.push_back(0), W16(item, 'B'), W16(item, '2'), W16(item, 0);
  // Nothing tells a reader how long the body of an unknown class is, so the location string placed
  // after it cannot be found.
  Bytes unknown = {0x09, 0x03, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  unknown.resize(unknown.size() + 40, 0xAB);
  Bytes tip;
  // The tooltip body repeats its record id, then gives the range, here A1 as in HLink. The text
  // has no count and runs to its null.
  W16(tip, 0x0800), W16(tip, 0), W16(tip, 0), W16(tip, 0), W16(tip, 0);
  for (char16_t c : std::u16string(u"Über")) W16(tip, c);
  W16(tip, 0);
  Bytes otherTip = tip;
  // Offset 2 is the low byte of the range's first row, just after the repeated id.
  otherTip[2] = 5;  // another range
  struct Case {
    Case(const char* n, Bytes r, std::u16string v, std::u16string d = {}, std::u16string t = {})
        : name(n), records(std::move(r)), value(std::move(v)), display(std::move(d)), tip(std::move(t)) {}
    const char* name;
    Bytes records;
    std::u16string value, display, tip;
  };
  // Flags 0x09 announce a moniker and then a location. 0xF8 has no moniker bit: display text,
  // frame and location come in that order, and the 24 filler bytes stand for a 16-byte GUID and an
  // 8-byte time.
  const Case cases[] = {
      {"URL moniker with its serial data", HLink(0x17, Concat({HString(u"Site"), URLMoniker(u"https://a.example", true)})),
       u"https://a.example", u"Site"},
      {"URL moniker without serial data", HLink(0x03, URLMoniker(u"http://b.example", false)), u"http://b.example"},
      {"file moniker two levels up", HLink(0x01, FileMoniker(2, "docs\\x.txt")), u"..\\..\\docs\\x.txt"},
      {"parent steps take the path's separator", HLink(0x01, FileMoniker(1, "docs/x.txt")), u"../docs/x.txt"},
      {"moniker saved as a string", HLink(0x101, HString(u"news:comp.lang")), u"news:comp.lang"},
      {"a location only", HLink(0x08, HString(u"Sheet2!A1")), u"=Sheet2!A1"},
      {"a file with a location", HLink(0x09, Concat({FileMoniker(0, "other.xls"), HString(u"Data!C3")})), u"other.xls#Data!C3"},
      {"LibreOffice's file moniker holds the location too",
       HLink(0x09, Concat({FileMoniker(0, "sample.xlsx#Second!B2"), HString(u"Second!B2")})), u"sample.xlsx#Second!B2", u"", u""},
      {"an item moniker has no value", HLink(0x01, item), u""},
      {"an unknown moniker ends the object", HLink(0x09, Concat({unknown, HString(u"Lost")})), u""},
      {"a frame, GUID and time are stepped over",
       HLink(0xF8, Concat({HString(u"Shown"), HString(u"_blank"), HString(u"A1"), Bytes(24, 7)})), u"=A1", u"Shown"},
      {"the tooltip of the link's range", Concat({HLink(0x08, HString(u"A1")), Record(0x0800, tip)}), u"=A1", u"", u"Über"},
      {"a tooltip of another range is dropped", Concat({HLink(0x08, HString(u"A1")), Record(0x0800, otherTip)}), u"=A1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdxSpreadSheet book;
    ASSERT_EQ(Load(book, Workbook({}, c.records)), "");
    // An object whose target cannot be read still yields a link, one with an empty value.
    ASSERT_EQ(book.Sheet(0).Hyperlinks().size(), 1u);
    const TdxSpreadSheetHyperlink& link = book.Sheet(0).Hyperlinks()[0];
    EXPECT_EQ(U8(link.Value), U8(c.value));
    EXPECT_EQ(U8(link.DisplayText), U8(c.display));
    EXPECT_EQ(U8(link.ScreenTip), U8(c.tip));
  }
}

// Lengths beyond the record end the load before anything is allocated.
TEST_F(XlsHyperlinks, DamagedObjectsRaise) {
  // The display text's count is in characters, so its byte size would be twice this number, which
  // no longer fits a signed 32-bit integer.
  Bytes huge;
  W32(huge, 0x7FFFFFFF);
  Bytes negative;
  // Doubled in 32 bits this count wraps to 0, so a check made only on the wrapped byte size would
  // not notice it.
  W32(negative, 0x80000000u);
  Bytes url = kURLClass;
  W32(url, 0x7FFFFFF0);
  Bytes file = kFileClass;
  W16(file, 0), W32(file, 0x40000000);
  // The last body sets the moniker flag and then ends, so even the class id is missing.
  const Bytes cases[] = {HLink(0x10, huge), HLink(0x08, negative), HLink(0x01, url), HLink(0x01, file), HLink(0x01, {})};
  for (const Bytes& records : cases) {
    TdxSpreadSheet book;
    EXPECT_EQ(Load(book, Workbook({}, records)), "Unexpected end of data");
  }
}

// LibreOffice's links.xls: our reading against xlrd's.
TEST_F(XlsHyperlinks, LibreOfficeFixtureAgreesWithXlrd) {
  TdxSpreadSheet book;
  TdxSpreadSheetFiler::LoadFromFile(book, kData + "links.xls");
  const auto& links = book.Sheet(0).Hyperlinks();
  ASSERT_EQ(links.size(), 5u);
  EXPECT_EQ(U8(links[0].Value), "https://example.com/path?q=1");
  EXPECT_EQ(U8(links[4].Value), "=Sheet2!A1");
  EXPECT_EQ(U8(links[4].DisplayText), "internal");
  // The skip returns from the test here; the checks above need no Python and have already run.
  if (!HaveXlrd()) GTEST_SKIP() << "python3-xlrd is not installed";
  const QJsonArray xlrd = Xlrd(kData + "links.xls");
  ASSERT_EQ(size_t(xlrd.size()), links.size());
  for (size_t i = 0; i < links.size(); ++i) {
    const QJsonArray h = xlrd[int(i)].toArray();
    SCOPED_TRACE(U8(links[i].Value));
    EXPECT_EQ(h[0].toInt(), links[i].Top);
    EXPECT_EQ(h[1].toInt(), links[i].Left);
    EXPECT_EQ(h[5].toString().toStdString(), U8(links[i].DisplayText));
    const std::string type = h[2].toString().toStdString();
    if (type == "workbook") {
      // The "=" that marks a location in our values is put in front of xlrd's text.
      EXPECT_EQ("=" + h[4].toString().toStdString(), U8(links[i].Value));
    } else if (type == "local file") {
      // xlrd leaves out the parent levels ("..\") that the moniker counts.
      std::string value = U8(links[i].Value);
      while (value.starts_with("..\\") || value.starts_with("../")) value = value.substr(3);
      EXPECT_EQ(h[3].toString().toStdString(), value);
    } else {
      EXPECT_EQ(h[3].toString().toStdString(), U8(links[i].Value));
    }
  }
}

// A workbook saved as XLS: xlrd finds its links, and our reader gives back
// the links and conditional formats of the XLSX it came from.
TEST_F(XlsHyperlinks, SavedWorkbookReadsBack) {
  TdxSpreadSheet source;
  TdxSpreadSheetFiler::LoadFromFile(source, kData + "links.xlsx");
  ScratchDir dir("ktv_xls_save");
  TdxSpreadSheetFiler::SaveToFile(source, dir / "out.xls");
  TdxSpreadSheet book;
  TdxSpreadSheetFiler::LoadFromFile(book, dir / "out.xls");
  const auto& want = source.Sheet(0).Hyperlinks();
  const auto& links = book.Sheet(0).Hyperlinks();
  ASSERT_EQ(links.size(), want.size());
  for (size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(U8(want[i].Value));
    EXPECT_EQ(U8(links[i].Value), U8(want[i].Value));
    EXPECT_EQ(U8(links[i].ScreenTip), U8(want[i].ScreenTip));
    EXPECT_EQ(U8(links[i].DisplayText), U8(want[i].DisplayText));
  }
  // The XLS side holds one rule for each area, so a rule with two areas and another with one are
  // expected back as three. Only the number is compared, not the content of the rules.
  size_t ranges = 0;
  for (const auto& rule : source.Sheet(0).ConditionalFormatting()) ranges += rule.Areas.size();
  EXPECT_EQ(book.Sheet(0).ConditionalFormatting().size(), ranges);
  if (!HaveXlrd()) GTEST_SKIP() << "python3-xlrd is not installed";
  const QJsonArray xlrd = Xlrd(dir / "out.xls");
  ASSERT_EQ(size_t(xlrd.size()), want.size());
  // Fixed texts on top of the round trip, which by itself would not notice a mistake that our
  // reader and writer share.
  EXPECT_EQ(xlrd[0].toArray()[3].toString().toStdString(), "https://example.com/path?q=1");
  EXPECT_EQ(xlrd[0].toArray()[6].toString().toStdString(), "Example tip");
  EXPECT_EQ(xlrd[4].toArray()[4].toString().toStdString(), "Sheet2!A1");
}

}  // namespace
