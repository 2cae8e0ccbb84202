/*
 * Checks that property sets survive saving and loading, alone and inside a compound file, and that
 * their byte layout is right. A test adds sections and numbered properties to a set, saves it with
 * SaveToStream and then loads the bytes again, inspects them directly or hands them to olefile.
 * Damaged copies of a good stream must end in the property set error. Summaries saved by
 * LibreOffice serve as input from another writer.
 */
#include "formats/common/ByteReader.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/containers/propset/PropertySet.h"

#include "formats/containers/ContainerTestSupport.h"

using namespace containers_test;

namespace {

// FMTID_SummaryInformation {F29F85E0-4FF9-1068-AB91-08002B27B3D9}.
const TdxGUID kSummary = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                          0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
// The script belongs to the compound-file tests, so the path leads out of this test's directory
// into theirs.
const std::string kListing = std::string(KTV_TEST_SOURCE) + "/../ole/olefile_listing.py";

std::vector<uint8_t> Save(const TdxOLEDocumentPropertySet& set) {
  TMemoryStream s;
  set.SaveToStream(s);
  return s.Bytes();
}

}  // namespace

// A summary-information stream we write inside a compound file we write is
// read by olefile's metadata parser.
TEST(ContainersPropertySet, OlefileReadsOurSummaryInformation) {
  TdxOLEDocumentPropertySet set;
  auto& section = set.Add(kSummary);
  // Property 1 is the code page. It is added before the strings because it governs only the ones
  // that come after it.
  section.Add(1, int64_t(1252));
  // The accented letters are stored differently in different encodings, so they show whether
  // writer and reader agree on the code page.
  section.Add(2, std::u16string(u"Quarterly r\u00e9sum\u00e9"));
  section.Add(4, std::u16string(u"Ann"));
  // The fraction of half a day shows that the time is kept along with the day.
  section.Add(12, TdxPropertyDateTime{45000.5});
  section.Add(14, int64_t(3));
  ScratchDir dir;
  std::string file = dir / "summary.cfb";
  {
    TMemoryStream out;
    TdxOLEDocument d(out, TdxOLEDocumentMode::dmWriting);
    d.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
    // The set is written straight into the document's stream, which has to happen before Commit.
    set.SaveToStream(d.CreateStream(nullptr, u"\x0005SummaryInformation"));
    d.Commit();
    WriteFile(file, out.Bytes());
  }
  TdxOLEDocumentPropertySet back;
  {
    TFileStream in(file, TFileStream::Mode::Read);
    TdxOLEDocument d(in, TdxOLEDocumentMode::dmReading);
    // The document and its file are closed after this block, while the loaded set goes on being
    // used and so must hold its own values.
    back.LoadFromStream(*d.StreamByName(u"\x0005SummaryInformation"));
  }
  ASSERT_EQ(back.SectionCount(), 1);
  const auto& read = back.GetSection(0);
  // The second argument is what Get returns for a missing property; an empty value here makes a
  // lost property fail the comparison.
  EXPECT_EQ(read.Get(2, {}), TdxPropertyValue(std::u16string(u"Quarterly r\u00e9sum\u00e9")));
  EXPECT_EQ(read.Get(12, {}), TdxPropertyValue(TdxPropertyDateTime{45000.5}));
  EXPECT_EQ(read.Get(14, {}), TdxPropertyValue(int64_t(3)));
  std::string python = PythonWith("olefile");
  if (python.empty()) GTEST_SKIP() << "python3-olefile is not installed";
  CommandResult r = RunCommand(python + " " + kListing + " " + file + " metadata");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("title=Quarterly r\u00e9sum\u00e9 author=Ann"), std::string::npos) << r.output;
}

// Every value starts at a multiple of 4; strings count their terminator.
TEST(ContainersPropertySet, ValuesAreAligned) {
  TdxOLEDocumentPropertySet set;
  auto& section = set.Add(kSummary);
  section.Add(1, int64_t(1252));
  section.Add(2, std::u16string(u"Title"));     // 5 bytes
  section.Add(3, std::u16string(u"Subject!"));  // 8 bytes
  section.Add(19, int64_t(7));
  std::vector<uint8_t> bytes = Save(set);
  ByteReader r(bytes);
  // A 28-byte header and the 16-byte section identifier come first, so byte 44 holds the offset of
  // the first section.
  r.Seek(44);
  size_t start = r.U32LE();
  r.Seek(start + 4);
  uint32_t count = r.U32LE();
  ASSERT_EQ(count, 4u);
  for (uint32_t i = 0; i < count; ++i) {
    // A section begins with its size and its property count, 4 bytes each, followed by pairs of
    // identifier and offset. The added 4 skips the identifier.
    r.Seek(start + 8 + 8 * i + 4);
    EXPECT_EQ(r.U32LE() % 4, 0u) << "property " << i;
  }
  // Goes to the offset of the second property, the title. Offsets count from the start of the
  // section, so start is added again for the next seek.
  r.Seek(start + 8 + 8 + 4);
  r.Seek(start + r.U32LE());
  // 30 is the type number of a byte string (VT_LPSTR), and the length in bytes follows it.
  EXPECT_EQ(r.U32LE(), 30u);
  EXPECT_EQ(r.U32LE(), 6u);  // "Title" and its terminator
  EXPECT_EQ(r.String(5), "Title");
  EXPECT_EQ(r.U8(), 0);
  EXPECT_EQ(r.U16LE(), 0);  // padding
  // Type, length and 6 bytes of text make 14, and the padding brings that to 16. The next string
  // must start right there, with length 8 + 1.
  EXPECT_EQ(r.U32LE(), 30u);
  EXPECT_EQ(r.U32LE(), 9u);
}

TEST(ContainersPropertySet, CodePageAppliesOnlyAfterItIsRead) {
  TdxOLEDocumentPropertySet set;
  auto& section = set.Add(kSummary);
  section.Add(2, std::u16string(u"\u00e9t\u00e9"));  // written before the code page: ANSI
  // 1200 is UTF-16. The reader has to switch at the same place as the writer, or one of the two
  // strings comes back garbled.
  section.Add(1, int64_t(1200));
  section.Add(3, std::u16string(u"\u4e2d\u6587"));  // UTF-16 after it
  TMemoryStream s(Save(set));
  TdxOLEDocumentPropertySet back;
  back.LoadFromStream(s);
  EXPECT_EQ(back.GetSection(0).Get(2, {}), TdxPropertyValue(std::u16string(u"\u00e9t\u00e9")));
  EXPECT_EQ(back.GetSection(0).Get(3, {}), TdxPropertyValue(std::u16string(u"\u4e2d\u6587")));
}

TEST(ContainersPropertySet, SectionsAndProperties) {
  TdxOLEDocumentPropertySet set;
  auto& first = set.Add(kSummary);
  // Two sections may share an identifier; Find then returns the one added first. The reference to
  // the first section is used again below, so adding another must not move it.
  set.Add(kSummary);
  EXPECT_EQ(set.SectionCount(), 2);
  EXPECT_EQ(set.Find(kSummary), &first);
  first.Add(2, std::u16string(u"a"));
  // Adding an identifier again replaces the value and does not create a second property.
  first.Add(2, std::u16string(u"b"));
  EXPECT_EQ(first.Properties().size(), 1u);
  EXPECT_EQ(first.Get(99, int64_t(5)), TdxPropertyValue(int64_t(5)));
  // A property can be present and yet empty, and Get then gives the default just as for a missing
  // one.
  first.Add(7, std::monostate{});
  EXPECT_EQ(first.Get(7, int64_t(5)), TdxPropertyValue(int64_t(5)));
  first.Remove(7);
  EXPECT_EQ(first.Find(7), nullptr);

  TdxOLEDocumentPropertySet bad;
  // Add takes any identifier; the unsupported one is reported only when the set is saved.
  bad.Add(kSummary).Add(17, int64_t(1));
  try {
    Save(bad);
    FAIL();
  } catch (const EdxOLEDocument& e) {
    EXPECT_STREQ(e.what(), "The 17 property was not supported");
  }
  // Loading replaces what was there.
  TdxOLEDocumentPropertySet one;
  one.Add(kSummary).Add(2, std::u16string(u"x"));
  TMemoryStream s(Save(one));
  set.LoadFromStream(s);
  EXPECT_EQ(set.SectionCount(), 1);
}

TEST(ContainersPropertySet, DamagedStreamsAreRefused) {
  TdxOLEDocumentPropertySet set;
  set.Add(kSummary).Add(2, std::u16string(u"Title"));
  const std::vector<uint8_t> good = Save(set);
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // The offsets follow from a set with one section and one property. The section starts at 48, so
  // its property count is at 52, the identifier at 56 and the value's offset at 60. The value
  // starts at 48 + 8 + 8 = 64 with its type, and the string length is at 68.
  const Case cases[] = {
      {"byte order", 0, {0xFF, 0xFF}},
      {"version", 2, {1, 0}},
      {"negative section count", 24, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"huge section count", 24, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"section beyond the end", 44, {0xFF, 0xFF, 0, 0}},
      {"huge property count", 52, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"value beyond the end", 60, {0xFF, 0xFF, 0, 0}},
      {"string longer than the stream", 68, {0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    // The bytes are overwritten in place, so the length stays the same and only the chosen field
    // is wrong.
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    TMemoryStream s(bytes);
    TdxOLEDocumentPropertySet back;
    try {
      back.LoadFromStream(s);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EdxOLEDocument& e) {
      EXPECT_STREQ(e.what(), "The stream is not valid OLE Property Set.") << c.what;
    }
  }
}

// The summary streams LibreOffice writes load; their code page (UTF-8,
// stored as the 16-bit value -535) is read.
TEST(ContainersPropertySet, ReadsLibreOfficeSummaries) {
  for (std::string name : {"libreoffice.doc", "libreoffice.xls"}) {
    TFileStream file(std::string(KTV_TEST_DATA) + "/containers/" + name, TFileStream::Mode::Read);
    TdxOLEDocument d(file, TdxOLEDocumentMode::dmReading);
    // The second name is split into two literals because D is a hex digit: written as one, the
    // escape would go on past 0005 and swallow it. The S of the first name ends the escape by
    // itself.
    for (std::u16string stream : {u"\x0005SummaryInformation", u"\x0005" u"DocumentSummaryInformation"}) {
      TdxOLEDocumentPropertySet set;
      ASSERT_NE(d.StreamByName(stream), nullptr);
      set.LoadFromStream(*d.StreamByName(stream));
      ASSERT_GE(set.SectionCount(), 1) << name;
      // UTF-8 is code page 65001, and read as a signed 16-bit number that is 65001 - 65536 = -535.
      EXPECT_EQ(set.GetSection(0).Get(1, {}), TdxPropertyValue(int64_t(-535))) << name;
    }
  }
}
