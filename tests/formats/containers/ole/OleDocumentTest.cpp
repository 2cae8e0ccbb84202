/*
 * Checks the compound-file reader and writer in three ways: documents are written and read back,
 * images put together byte by byte are read, and results are compared with those of olefile and
 * LibreOffice. The comparisons with olefile use a text listing, one line per entry with path, size
 * and MD5, which List collects and OurListing sorts. RawCfb, with Words, DirEntry and OneStream,
 * describes a small file whose tables a test can alter before Build turns it into bytes. Tests
 * that write first create the root entry or Assign a whole document, then add streams, then call
 * Commit, and only then read the output. Comparisons that need an outside tool are skipped when it
 * is not installed.
 */
#include "formats/common/ByteWriter.h"
#include "formats/containers/crypto/HashAlgorithms.h"
#include "formats/containers/ole/OleDocument.h"

#include "formats/containers/ContainerTestSupport.h"

#include <algorithm>
#include <sstream>

using namespace containers_test;

namespace {

const std::string kListing = std::string(KTV_TEST_SOURCE) + "/olefile_listing.py";

// Converts each UTF-16 unit on its own, which is enough for names within U+0000 to U+FFFF. The
// control character U+0005 in front of "SummaryInformation" stays one byte; U+00E9 takes the
// second branch and becomes C3 A9 (0xE9 >> 6 is 3, the low six bits are 0x29).
std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) { out += char(0xC0 | c >> 6); out += char(0x80 | (c & 0x3F)); }
    else { out += char(0xE0 | c >> 12); out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F)); }
  }
  return out;
}

// Our listing in the form of olefile_listing.py.
void List(const TdxOLEDocumentDirectoryEntry* storage, const std::string& prefix, std::vector<std::string>& lines) {
  // Child gives the first entry of the storage and Sibling steps to the next. The order of the
  // walk does not matter, because OurListing sorts the finished lines.
  for (auto* e = storage->Child(); e; e = e->Sibling()) {
    std::string path = prefix + Utf8(e->Name());
    if (e->EntryType() == ET_STREAM) {
      std::vector<uint8_t> data(static_cast<size_t>(e->Size()));
      // The entry's stream keeps a position, so it is rewound rather than trusted to stand at the
      // start; otherwise the digest could cover only the tail.
      e->Data().SetPosition(0);
      e->Data().ReadBuffer(data.data(), e->Size());
      std::string md5 = TdxHashAlgorithm::ToString(TdxHashAlgorithm::Calculate(dxHashClass<TdxMD5HashAlgorithm>, data));
      // Hex digits are put in lower case so that the text comparison with the other listing
      // depends on the digest alone.
      std::transform(md5.begin(), md5.end(), md5.begin(), ::tolower);
      lines.push_back(path + " " + std::to_string(e->Size()) + " " + md5);
    } else {
      lines.push_back(path + " storage");
      // The slash goes into the prefix, so nested entries read as "Storage/Inner/Big" while the
      // storage's own line has no trailing slash.
      List(e, path + "/", lines);
    }
  }
}

std::string OurListing(const std::string& file) {
  TFileStream stream(file, TFileStream::Mode::Read);
  TdxOLEDocument document(stream, TdxOLEDocumentMode::dmReading);
  std::vector<std::string> lines;
  List(document.Root(), "", lines);
  // Sorting whole lines removes the directory order, which may differ between two readers or
  // writers of the same content.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

void AddStream(TdxOLEDocument& d, TdxOLEDocumentDirectoryEntry* parent, std::u16string name,
               const std::vector<uint8_t>& data) {
  // The stream is filled as soon as it is created; the compound file itself is complete only after
  // the caller's Commit.
  d.CreateStream(parent, name).WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

// A compound file made sector by sector, for shapes our writer never makes.
struct RawCfb {
  // The shifts are powers of two: 9 gives sectors of 512 bytes, 12 gives 4096, and a mini sector
  // shift of 6 gives 64 bytes.
  uint16_t sectorShift = 9, miniSectorShift = 6;
  std::vector<uint32_t> fat;
  std::vector<uint32_t> headerFat;  // FAT sector numbers
  // 0xFFFFFFFE is the end-of-chain mark, so by default the file has neither a DIFAT chain nor a
  // MiniFAT.
  uint32_t firstDirectory = 0, firstDifat = 0xFFFFFFFE, difatCount = 0;
  uint32_t firstMiniFat = 0xFFFFFFFE, miniFatCount = 0;
  std::vector<std::vector<uint8_t>> sectors;

  // Writes the header, padded to one full sector, and then the sectors in order, so sector n
  // starts at byte (n + 1) << sectorShift. Values are written as they stand, without checks, which
  // is what lets a test store contradictions.
  std::vector<uint8_t> Build() const {
    const size_t size = size_t(1) << sectorShift;
    ByteWriter w;
    const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    w.Append(signature, 8);
    w.Fill(0, 16);
    w.U16LE(0x3E);
    // Major version 4 goes with 4096-byte sectors; every other shift, including the invalid 10 of
    // one test, is labelled version 3.
    w.U16LE(sectorShift == 12 ? 4 : 3);
    w.U16LE(0xFFFE);
    w.U16LE(sectorShift);
    w.U16LE(miniSectorShift);
    w.Fill(0, 10);
    // The full count is declared even when it exceeds the 109 numbers the header can list. The
    // looping DIFAT case relies on this: it declares 363 and leaves the rest to the DIFAT sector.
    w.U32LE(static_cast<uint32_t>(headerFat.size()));
    w.U32LE(firstDirectory);
    w.U32LE(0);
    // The mini-stream cutoff: streams shorter than 4096 bytes live in the mini stream, so a test
    // that wants a regular stream must use at least that size.
    w.U32LE(4096);
    w.U32LE(firstMiniFat);
    w.U32LE(miniFatCount);
    w.U32LE(firstDifat);
    w.U32LE(difatCount);
    for (size_t i = 0; i < 109; ++i) w.U32LE(i < headerFat.size() ? headerFat[i] : 0xFFFFFFFF);
    // The fields take 76 bytes and the 109 numbers 436, together 512. Nothing is added for shift
    // 9, and 3584 zero bytes for shift 12. The subtraction is unsigned, so the shift must not go
    // below 9.
    w.Fill(0, size - w.Size());
    for (const auto& s : sectors) {
      w.Append(s);
      // Short sectors are filled up with zeros. A sector longer than the sector size would make
      // this unsigned difference wrap, so callers must cut their data first.
      w.Fill(0, size - s.size());
    }
    return w.Take();
  }
};

// Makes a table sector, used for FAT, MiniFAT and DIFAT alike. Entries beyond the given values are
// 0xFFFFFFFF, the mark for a free sector. Longer input is not cut, so with 512-byte sectors at
// most 128 values may be passed.
std::vector<uint8_t> Words(const std::vector<uint32_t>& values, size_t sectorSize) {
  ByteWriter w;
  for (uint32_t v : values) w.U32LE(v);
  while (w.Size() < sectorSize) w.U32LE(0xFFFFFFFF);
  return w.Take();
}

// Makes one directory entry of exactly 128 bytes, so entry i of a directory starts at 128 * i. The
// name may have at most 32 units, which fill the 64-byte field with no room for a terminator.
std::vector<uint8_t> DirEntry(const std::u16string& name, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
  ByteWriter w;
  for (char16_t c : name) w.U16LE(c);
  w.Fill(0, 64 - name.size() * 2);
  // The length field counts bytes and includes the terminator: "S" gives 1 * 2 + 2 = 4.
  w.U16LE(static_cast<uint16_t>(name.size() * 2 + 2));
  w.U8(type);
  w.U8(1);
  // 0xFFFFFFFF means no entry. Both sibling links are empty, so an entry made here can only be
  // reached as the child of another.
  w.U32LE(0xFFFFFFFF);
  w.U32LE(0xFFFFFFFF);
  w.U32LE(child);
  w.Fill(0, 36);
  w.U32LE(start);
  w.U32LE(size);
  w.U32LE(0);
  return w.Take();
}

// Root (child 1) and one regular stream "S" of the given size at sector 2.
RawCfb OneStream(uint16_t shift, uint32_t streamSize) {
  RawCfb raw;
  raw.sectorShift = shift;
  const size_t size = size_t(1) << shift;
  raw.headerFat = {0};
  // Rounds up to whole sectors: 5000 bytes in sectors of 512 give 5511 / 512 = 10, and 10000 bytes
  // in sectors of 4096 give 3.
  uint32_t dataSectors = static_cast<uint32_t>((streamSize + size - 1) / size);
  // Sector 0 is the FAT itself, marked 0xFFFFFFFD, and sector 1 is the directory, a chain of one
  // sector.
  raw.fat = {0xFFFFFFFD, 0xFFFFFFFE};
  // Data sector k is file sector 2 + k, so its FAT entry points at 3 + k and the last one ends the
  // chain. For 5000 bytes the chain runs from 2 to 11 and the file holds 12 sectors. The single
  // FAT sector must have room for all entries, 128 of them at shift 9.
  for (uint32_t k = 0; k < dataSectors; ++k) raw.fat.push_back(k + 1 < dataSectors ? 3 + k : 0xFFFFFFFE);
  raw.firstDirectory = 1;
  // The root's child is 1, the index of the stream's entry right behind it. The root has no mini
  // stream, so its start is the end-of-chain mark and its size 0.
  std::vector<uint8_t> directory = DirEntry(u"Root Entry", 5, 1, 0xFFFFFFFE, 0);
  std::vector<uint8_t> stream = DirEntry(u"S", 2, 0xFFFFFFFF, 2, streamSize);
  directory.insert(directory.end(), stream.begin(), stream.end());
  raw.sectors = {Words(raw.fat, size), directory};
  std::vector<uint8_t> data = Pattern(streamSize, 77);
  // The last slice stops at the end of the data and may be short, 392 bytes for a stream of 5000;
  // Build pads it.
  for (uint32_t k = 0; k < dataSectors; ++k)
    raw.sectors.emplace_back(data.begin() + k * size, data.begin() + std::min<size_t>(data.size(), (k + 1) * size));
  return raw;
}

}  // namespace

// Streams around the mini-stream cutoff and a 10 MiB one (more than 109 FAT
// sectors, so a DIFAT): olefile lists and reads what we write, and so do we.
TEST(ContainersOle, OlefileReadsWhatWeWrite) {
  ScratchDir dir;
  std::string file = dir / "out.cfb";
  {
    TMemoryStream out;
    TdxOLEDocument d(out, TdxOLEDocumentMode::dmWriting);
    d.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
    AddStream(d, nullptr, u"Empty", {});
    AddStream(d, nullptr, u"Hundred", Pattern(100, 1));
    // 4095 bytes is the largest size that still goes to the mini stream; 4096, added below, is the
    // smallest that gets regular sectors.
    AddStream(d, nullptr, u"\x0005SummaryInformation", Pattern(4095, 2));
    TdxOLEDocumentDirectoryEntry* storage = d.CreateDirEntry(u"Storage", ET_STORAGE, true, nullptr);
    // With the third argument true, a name that differs only in case yields the entry that is
    // already there instead of a second one.
    EXPECT_EQ(d.CreateDirEntry(u"storage", ET_STORAGE, true, nullptr), storage);
    AddStream(d, storage, u"Exactly4096", Pattern(4096, 3));
    AddStream(d, storage, u"Second", Pattern(5000, 4));
    AddStream(d, storage, u"Third", Pattern(10, 5));
    TdxOLEDocumentDirectoryEntry* inner = d.CreateDirEntry(u"Inner", ET_STORAGE, true, storage);
    // 10 MiB fill 20480 sectors of 512 bytes. At 128 entries per FAT sector that needs 160 FAT
    // sectors for this stream alone.
    AddStream(d, inner, u"Big", Pattern(10 << 20, 6));
    d.Commit();
    WriteFile(file, out.Bytes());
  }
  std::string ours = OurListing(file);
  // Our own reader must find the nested stream at full size even on machines where the comparison
  // below is skipped.
  EXPECT_NE(ours.find("Storage/Inner/Big 10485760"), std::string::npos) << ours;
  std::string python = PythonWith("olefile");
  if (python.empty()) GTEST_SKIP() << "python3-olefile is not installed";
  CommandResult theirs = RunCommand(python + " " + kListing + " " + file);
  ASSERT_EQ(theirs.status, 0) << theirs.output;
  EXPECT_EQ(ours, theirs.output);
}

TEST(ContainersOle, SmallestDocumentLayout) {
  TMemoryStream out;
  TdxOLEDocument d(out, TdxOLEDocumentMode::dmWriting);
  d.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
  AddStream(d, nullptr, u"S", Pattern(100));
  d.Commit();
  // The header and four sectors of 512 bytes: 5 * 512 = 2560.
  ASSERT_EQ(out.Size(), 2560);
  TdxOLEDocument back(out, TdxOLEDocumentMode::dmReading);
  TdxOLEDocumentDirectoryEntry* s = back.FindByName(u"s");
  ASSERT_NE(s, nullptr);
  // The 100 bytes are below the cutoff, so this is a number within the mini stream, whereas the
  // root's 3 is a file sector, the one where the mini stream begins.
  EXPECT_EQ(s->SectorID(), 0u);
  EXPECT_EQ(back.Root()->SectorID(), 3u);
  std::vector<uint8_t> data(200);
  s->Data().SetPosition(0);
  EXPECT_EQ(s->Data().Read(data.data(), 200), 100);  // a read past the end stops at the size
  data.resize(100);
  EXPECT_EQ(data, Pattern(100));
  // The root can also be looked up by name, in any case, and its stream is the very object that
  // Root exposes.
  EXPECT_EQ(back.StreamByName(u"ROOT ENTRY"), &back.Root()->Data());
  EXPECT_EQ(back.FindByName(u"missing"), nullptr);
}

TEST(ContainersOle, NamesAndContentTest) {
  TMemoryStream out;
  TdxOLEDocument d(out, TdxOLEDocumentMode::dmWriting);
  d.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
  AddStream(d, nullptr, std::u16string(40, u'n'), {1, 2, 3});
  d.Commit();
  TdxOLEDocument back(out, TdxOLEDocumentMode::dmReading);
  EXPECT_NE(back.FindByName(std::u16string(31, u'n')), nullptr);  // cut to 31 characters

  // A 32-character name without terminator reads whole.
  RawCfb raw = OneStream(9, 5000);
  std::vector<uint8_t> named = DirEntry(std::u16string(32, u'x'), 2, 0xFFFFFFFF, 2, 5000);
  // Only the 64 name bytes are replaced in the second entry, at offset 128. Its length field still
  // says 4, as for "S", so finding the whole name shows that the field does not cut it.
  std::copy(named.begin(), named.begin() + 64, raw.sectors[1].begin() + 128);
  TMemoryStream file(raw.Build());
  TdxOLEDocument read(file, TdxOLEDocumentMode::dmReading);
  EXPECT_NE(read.FindByName(std::u16string(32, u'x')), nullptr);

  TMemoryStream exact(std::vector<uint8_t>(1024, 0));
  const std::vector<uint8_t> built = raw.Build();
  // Here the 8 signature bytes are followed by nothing but zeros; the signature alone must not be
  // enough for detection.
  std::copy(built.begin(), built.begin() + 8, exact.Bytes().begin());
  EXPECT_FALSE(dxIsOLEDocument(exact));
  // The reader has moved the stream, so it is rewound before detection, which in turn must leave
  // the position where it found it.
  file.SetPosition(0);
  EXPECT_TRUE(dxIsOLEDocument(file));
  EXPECT_EQ(file.Position(), 0);
}

TEST(ContainersOle, ReadsVersion4Files) {
  // In this version the header takes a whole 4096-byte sector too, so a reader that assumed 512
  // would miss sector 0. The stream occupies sectors 2, 3 and 4, the last one only partly filled
  // with 1808 bytes.
  TMemoryStream file(OneStream(12, 10000).Build());
  TdxOLEDocument d(file, TdxOLEDocumentMode::dmReading);
  TStream* s = d.StreamByName(u"S");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->ReadAll(), Pattern(10000, 77));
}

// Chains that loop and broken headers end in the reader's error, which says
// what is wrong, instead of a hang or a read outside the data.
TEST(ContainersOle, DamagedFilesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(RawCfb&)> damage;
    const char* reason;
  };
  // Each case changes one undamaged file of 12 sectors. Setting fat[3] to 2, for example, makes
  // the stream's chain run 2, 3, 2 and so on. A change to r.fat takes effect only once sector 0 is
  // built again from it.
  const Case cases[] = {
      {"stream chain loops", [](RawCfb& r) { r.fat[3] = 2; r.sectors[0] = Words(r.fat, 512); },
       "the chain of stream \"S\" loops back on itself"},
      {"directory chain loops", [](RawCfb& r) { r.fat[1] = 1; r.sectors[0] = Words(r.fat, 512); },
       "the directory chain loops back on itself"},
      {"directory outside the file", [](RawCfb& r) { r.firstDirectory = 5000; }, "the directory has no root entry"},
      {"FAT sector beyond the file", [](RawCfb& r) { r.headerFat = {900}; },
       "FAT sector 900 lies past the end of the file, which holds 12 sectors"},
      {"more FAT sectors than the file has", [](RawCfb& r) { r.headerFat.assign(50, 0); },
       "the header declares 50 FAT sectors, but the file holds only 12 sectors"},
      {"DIFAT loops", [](RawCfb& r) {
         // More FAT sectors than the header lists: the rest come from a DIFAT
         // sector whose link points back at itself.
         uint32_t self = static_cast<uint32_t>(r.sectors.size());
         // A DIFAT sector of 512 bytes holds 127 FAT sector numbers, and its last word is the link
         // to the next DIFAT sector.
         std::vector<uint32_t> difat(127, 0);
         difat.push_back(self);
         r.sectors.push_back(Words(difat, 512));
         r.headerFat.assign(109, 0);
         // 109 + 2 * 127 = 363 FAT sectors need two DIFAT sectors, so the reader has to follow the
         // link that leads back to the first.
         r.headerFat.resize(109 + 2 * 127, 0);
         r.firstDifat = self;
         r.difatCount = 2;
         // The file grows to 413 sectors. With fewer than the 363 declared FAT sectors it would be
         // refused for that count, before the loop is noticed.
         r.sectors.resize(r.sectors.size() + 400, std::vector<uint8_t>(512, 0));
       },
       "the DIFAT chain loops back on itself"},
      {"unknown sector size", [](RawCfb& r) { r.sectorShift = 10; },
       "the sector shift 10 is neither 9 nor 12 (sectors of 512 or 4096 bytes)"},
      {"mini sector shift not below the sector shift", [](RawCfb& r) { r.miniSectorShift = 9; },
       "the mini sector shift 9 is outside 1 to 8"},
      {"no mini sectors", [](RawCfb& r) { r.miniSectorShift = 0; }, "the mini sector shift 0 is outside 1 to 8"},
  };
  for (const Case& c : cases) {
    RawCfb raw = OneStream(9, 5000);
    c.damage(raw);
    TMemoryStream file(raw.Build());
    // The error may come from opening the document or only from reading the stream, so both stand
    // inside the try block.
    try {
      TdxOLEDocument d(file, TdxOLEDocumentMode::dmReading);
      TStream* s = d.StreamByName(u"S");
      if (s) s->ReadAll();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EdxOLEDocument& e) {
      // The whole message is compared, so a file refused for some other reason fails the test as
      // well.
      EXPECT_EQ(e.what(), "The stream is not valid OLE Document.: " + std::string(c.reason)) << c.what;
    }
  }
  // The same file without damage reads in full, which ties the errors above to the changes made.
  TMemoryStream good(OneStream(9, 5000).Build());
  EXPECT_EQ(TdxOLEDocument(good, TdxOLEDocumentMode::dmReading).StreamByName(u"S")->ReadAll(), Pattern(5000, 77));
  // 300 bytes cannot even hold the 512-byte header.
  TMemoryStream shortFile(std::vector<uint8_t>(300, 0));
  EXPECT_THROW(TdxOLEDocument(shortFile, TdxOLEDocumentMode::dmReading), EdxOLEDocument);
}

// A file cut short, or a chain that leaves the file or its table, gives the
// streams the bytes the file still holds, as olefile reads them; the mini
// stream's chains likewise end at the mini stream's end.
TEST(ContainersOle, CutFilesKeepWhatTheyHold) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    const char* stream;
    size_t held;
  };
  // The held sizes follow from the chains. With fat[3] = 5000 the chain gives sectors 2 and 3,
  // 1024 bytes; with fat[4] outside the table it gives 2, 3 and 4, 1536 bytes.
  const Case cases[] = {
      {"stream chain leaves the file", [] {
         RawCfb r = OneStream(9, 5000);
         r.fat[3] = 5000;
         r.sectors[0] = Words(r.fat, 512);
         return r.Build();
       }, "S", 1024},
      {"stream chain leaves the FAT", [] {
         RawCfb r = OneStream(9, 5000);
         r.fat[4] = 0x7FFFFFFF;
         r.sectors[0] = Words(r.fat, 512);
         return r.Build();
       }, "S", 1536},
      {"file cut inside a sector", [] {
         std::vector<uint8_t> bytes = OneStream(9, 5000).Build();
         // Keeps the header, sectors 0 to 4 and 100 bytes of sector 5. The stream starts at sector
         // 2, so three whole sectors and those 100 bytes remain.
         bytes.resize(512 * 6 + 100);
         return bytes;
       }, "S", 512 * 3 + 100},
      {"mini chain past the mini stream", [] {
         // Sectors: FAT, directory, MiniFAT, the 256-byte mini stream; "M"
         // declares 200 bytes over mini sectors 0, 1 and then 9.
         RawCfb r;
         r.headerFat = {0};
         r.fat = {0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE};
         r.firstDirectory = 1;
         r.firstMiniFat = 2;
         r.miniFatCount = 1;
         // The root's start and size locate the mini stream: sector 3, 256 bytes, which makes four
         // mini sectors of 64 bytes.
         std::vector<uint8_t> directory = DirEntry(u"Root Entry", 5, 1, 3, 256);
         std::vector<uint8_t> stream = DirEntry(u"M", 2, 0xFFFFFFFF, 0, 200);
         directory.insert(directory.end(), stream.begin(), stream.end());
         // The first two MiniFAT entries lead from mini sector 0 to 1 and then to 9, beyond the
         // four that exist, so 2 * 64 = 128 bytes are left.
         r.sectors = {Words(r.fat, 512), directory, Words({1, 9, 3, 0xFFFFFFFE}, 512), Pattern(256, 5)};
         r.sectors.resize(5, std::vector<uint8_t>(512, 0));  // olefile reads files of 1536 bytes or more
         return r.Build();
       }, "M", 128},
  };
  std::string python = PythonWith("olefile");
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = c.make();
    TMemoryStream file(bytes);
    TdxOLEDocument d(file, TdxOLEDocumentMode::dmReading);
    // Takes just the first character, so the stream names in the table must be one letter long.
    TStream* s = d.StreamByName(std::u16string(c.stream, c.stream + 1));
    ASSERT_NE(s, nullptr) << c.what;
    std::vector<uint8_t> data = s->ReadAll();
    EXPECT_EQ(data.size(), c.held) << c.what;
    // Without olefile the loop still checks the held size for the remaining cases; the skip is
    // reported only after the loop.
    if (python.empty()) continue;
    std::string path = dir / "cut.cfb";
    WriteFile(path, bytes);
    // Error output is dropped so that warnings about the damaged file cannot get into the compared
    // listing.
    CommandResult theirs = RunCommand(python + " " + kListing + " " + path + " 2>/dev/null");
    EXPECT_EQ(theirs.status, 0) << c.what;
    EXPECT_EQ(OurListing(path), theirs.output) << c.what;
  }
  if (python.empty()) GTEST_SKIP() << "python3-olefile is not installed: not compared";
}

TEST(ContainersOle, AssignCopiesEveryEntry) {
  TMemoryStream out;
  TdxOLEDocument d(out, TdxOLEDocumentMode::dmWriting);
  d.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
  TdxOLEDocumentDirectoryEntry* storage = d.CreateDirEntry(u"A", ET_STORAGE, true, nullptr);
  // 7000 bytes go to regular sectors and the 70 of "C" to the mini stream, so the copy passes
  // through both kinds of storage.
  AddStream(d, storage, u"B", Pattern(7000, 8));
  AddStream(d, nullptr, u"C", Pattern(70, 9));
  d.Commit();
  TdxOLEDocument read(out, TdxOLEDocumentMode::dmReading);
  TMemoryStream copyOut;
  TdxOLEDocument copy(copyOut, TdxOLEDocumentMode::dmWriting);
  // No root is created in the copy beforehand; Assign brings over the tree and its contents, and
  // Commit then writes them out.
  copy.Assign(read);
  copy.Commit();
  TdxOLEDocument again(copyOut, TdxOLEDocumentMode::dmReading);
  TdxOLEDocumentDirectoryEntry* a = again.FindByName(u"A");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(again.StreamByName(u"B", a), nullptr);
  EXPECT_EQ(again.StreamByName(u"B", a)->ReadAll(), Pattern(7000, 8));
  EXPECT_EQ(again.StreamByName(u"C")->ReadAll(), Pattern(70, 9));
  EXPECT_EQ(a->ChildByName(u"b"), again.FindByName(u"B", a));
}

// Files LibreOffice saved (a DOC and an XLS with regular and mini streams):
// our listing and stream bytes equal what olefile listed for them.
TEST(ContainersOle, ReadsLibreOfficeFilesLikeOlefile) {
  // The expected listings are stored beside the documents, so this comparison runs without Python.
  for (std::string name : {"libreoffice.doc", "libreoffice.xls"}) {
    std::string file = std::string(KTV_TEST_DATA) + "/containers/" + name;
    std::vector<uint8_t> expected = ReadFile(file + ".listing");
    EXPECT_EQ(OurListing(file), std::string(expected.begin(), expected.end())) << name;
  }
}

// LibreOffice opens a workbook whose compound file we wrote: the copy of its
// own XLS converts to the same CSV as the original.
TEST(ContainersOle, LibreOfficeOpensWhatWeWrite) {
  if (!HaveTool("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  ScratchDir dir;
  TFileStream original(std::string(KTV_TEST_DATA) + "/containers/libreoffice.xls", TFileStream::Mode::Read);
  TdxOLEDocument read(original, TdxOLEDocumentMode::dmReading);
  TMemoryStream out;
  TdxOLEDocument copy(out, TdxOLEDocumentMode::dmWriting);
  copy.Assign(read);
  copy.Commit();
  // Both conversions produce a file called libreoffice.csv, so our copy gets a directory of its
  // own.
  std::filesystem::create_directories(dir.Path() / "ours");
  WriteFile(dir / "ours/libreoffice.xls", out.Bytes());
  // A profile inside the scratch directory keeps the run apart from the user's own settings and
  // from an office instance that is already open.
  std::string convert = "soffice -env:UserInstallation=file://" + (dir / "profile") +
                        " --headless --convert-to csv --outdir ";
  ASSERT_EQ(RunCommand(convert + (dir / "ours") + " " + (dir / "ours/libreoffice.xls")).status, 0);
  ASSERT_EQ(RunCommand(convert + dir.Path().string() + " " + std::string(KTV_TEST_DATA) +
                       "/containers/libreoffice.xls").status, 0);
  std::vector<uint8_t> theirs = ReadFile(dir / "libreoffice.csv");
  // Guards the comparison below, which two empty or nearly empty results would also pass.
  ASSERT_GT(theirs.size(), 10000u);
  EXPECT_EQ(ReadFile(dir / "ours/libreoffice.csv"), theirs);
}

namespace {

// Black height of a red-black tree of siblings, -1 when it is none: an
// order broken, a red child of a red entry or unequal black heights.
int CheckSiblingTree(const TdxOLEDocumentDirectoryEntry* e, const TdxOLEDocumentDirectoryEntry* low,
                     const TdxOLEDocumentDirectoryEntry* high, bool parentRed) {
  // An empty subtree counts as 1. A black entry with two red leaves gets 1 from each side and
  // returns 2.
  if (!e) return 1;
  // The sibling order of compound files: the shorter name comes first, and only equal lengths are
  // compared by character, with ASCII letters in upper case. So "Z" stands before "aa". Equal
  // names are not before each other, which makes a duplicate count as a broken order.
  auto before = [](const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    for (size_t i = 0; i < a.size(); ++i) {
      auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
      if (up(a[i]) != up(b[i])) return up(a[i]) < up(b[i]);
    }
    return false;
  };
  // low and high are the nearest ancestors that bound this subtree. Comparing with them, and not
  // just with the parent, also catches an entry that sits on the wrong side of a more distant
  // ancestor.
  if ((low && !before(low->Name(), e->Name())) || (high && !before(e->Name(), high->Name()))) return -1;
  const bool red = e->Color() == EC_RED;
  if (red && parentRed) return -1;
  const int left = CheckSiblingTree(e->Left(), low, e, red);
  const int right = CheckSiblingTree(e->Right(), e, high, red);
  // The negative results need their own test: two broken subtrees both return -1 and would
  // otherwise pass as equal heights.
  if (left < 0 || right < 0 || left != right) return -1;
  return left + (red ? 0 : 1);
}

}  // namespace

TEST(ContainersOle, SiblingsFormSortedRedBlackTrees) {
  // Names added out of order, of mixed case and length, in two storages.
  std::vector<std::u16string> names;
  // The names have 2 to 6 or 13 to 17 characters, so both length and letters decide their order.
  // For i = 0 the name is "sa", for i = 1 it is "__substg1.0_hX".
  for (int i = 0; i < 37; ++i)
    names.push_back((i % 3 ? u"__substg1.0_" : u"s") + std::u16string(1, char16_t(u'a' + (i * 7) % 26)) +
                    std::u16string(size_t(i % 5), u'X'));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  TMemoryStream out;
  {
    TdxOLEDocument d(out, TdxOLEDocumentMode::dmWriting);
    d.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
    TdxOLEDocumentDirectoryEntry* storage = d.CreateDirEntry(u"Inner", ET_STORAGE, false, nullptr);
    for (size_t i = 0; i < names.size(); ++i) {
      // Steps of 11 visit each name once as long as the count is not a multiple of 11. With 37
      // names the indexes run 0, 11, 22, 33, 7 and so on.
      const std::u16string& name = names[(i * 11) % names.size()];
      AddStream(d, nullptr, name, Pattern(10));
      AddStream(d, storage, name, Pattern(20));
    }
    d.Commit();
  }
  TdxOLEDocument back(out, TdxOLEDocumentMode::dmReading);
  for (TdxOLEDocumentDirectoryEntry* storage : {back.Root(), back.FindByName(u"Inner")}) {
    ASSERT_NE(storage, nullptr);
    const TdxOLEDocumentDirectoryEntry* top = storage->Child();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->Color(), EC_BLACK);
    // A valid tree that is not empty has a positive black height, and a broken one gives -1.
    EXPECT_GT(CheckSiblingTree(top, nullptr, nullptr, false), 0);
    for (const std::u16string& name : names) EXPECT_NE(back.FindByName(name, storage), nullptr);
  }
}
