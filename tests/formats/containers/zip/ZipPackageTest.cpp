/*
 * Checks the ZIP reader, writer, entry streams and path helpers against outside tools and against
 * archives built here byte by byte. Deflated makes an entry whose sizes and CRC are consistent, a
 * test then changes the fields its case needs, and Craft turns the result into a one-entry archive
 * for TdxZIPStreamReader. Extract and Streamed fetch the same entry by two routes, in one call and
 * through Open, so that both can be held to the same bytes. Comparisons with zip, unzip, 7z and
 * python run only where those tools are installed, while the crafted archives need none of them.
 */
#include "formats/common/ByteWriter.h"
#include "formats/containers/crypto/Checksums.h"
#include "formats/containers/zip/ZipPackage.h"

#include "formats/containers/ContainerTestSupport.h"

#include <zlib.h>

using namespace containers_test;

namespace {

std::vector<uint8_t> Extract(TdxZIPStreamReader& reader, const TdxZIPFileEntry& entry) {
  TMemoryStream out;
  reader.Extract(entry, out);
  return out.Bytes();
}

// The entry read through Open in steps of the given size, to the end.
std::vector<uint8_t> Streamed(TdxZIPStreamReader& reader, const TdxZIPFileEntry& entry, size_t step) {
  std::unique_ptr<TdxZIPEntryReadStream> in = reader.Open(entry);
  std::vector<uint8_t> bytes, chunk(step);
  // The last read may fill only part of the chunk, so n bytes are appended and not the whole
  // buffer. An end of data gives 0 and stops the loop; damage leaves it as an exception.
  for (int64_t n; (n = in->Read(chunk.data(), int64_t(step))) > 0;) bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  EXPECT_EQ(in->Position(), int64_t(bytes.size()));
  return bytes;
}

std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data) {
  z_stream z{};
  // Negative window bits make zlib write bare deflate data, without its own header and trailer,
  // which is the form a ZIP entry holds.
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives an upper limit for compressing in one pass, so a single deflate call with
  // Z_FINISH has room for everything and no loop is needed.
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A hand-made archive: one entry whose headers say what the case needs.
struct CraftedEntry {
  std::string name;
  // Method 8 is deflate and 0 is stored; Craft writes the number into both headers without looking
  // at the data.
  uint16_t method = 8;
  std::vector<uint8_t> data;  // as stored
  // These go into the central directory. The CRC is also put into the local header unless
  // localPacked is 0.
  uint32_t crc = 0, packed = 0, original = 0;
  uint32_t localPacked = 0, localOriginal = 0;  // 0 with a data descriptor
};

// Writes the local header, the data, the central directory and the end record in that order.
// Nothing is checked or corrected, so contradictory fields reach the reader just as the case set
// them. A localPacked of 0 selects the data descriptor form.
std::vector<uint8_t> Craft(const CraftedEntry& e, const std::string& comment = "") {
  ByteWriter w;
  w.U32LE(0x04034B50);
  w.U16LE(20);
  // Flag 8 (bit 3) says that the CRC and sizes are not in the local header. The CRC below is
  // zeroed on the same condition, so the flag and the field agree.
  w.U16LE(e.localPacked ? 0 : 8);
  w.U16LE(e.method);
  w.U32LE(0);
  w.U32LE(e.localPacked ? e.crc : 0);
  w.U32LE(e.localPacked);
  w.U32LE(e.localOriginal);
  w.U16LE(static_cast<uint16_t>(e.name.size()));
  w.U16LE(0);
  w.Append(e.name);
  w.Append(e.data);
  // Taken before the directory is written, because the end record needs its offset. For the name
  // "c.bin" that is 30 + 5 + the size of the data.
  size_t directory = w.Size();
  w.U32LE(0x02014B50);
  w.U16LE(20);
  w.U16LE(20);
  w.U16LE(0);
  w.U16LE(e.method);
  w.U32LE(0);
  w.U32LE(e.crc);
  w.U32LE(e.packed);
  w.U32LE(e.original);
  w.U16LE(static_cast<uint16_t>(e.name.size()));
  w.U16LE(0);
  w.U16LE(0);
  w.U16LE(0);
  w.U16LE(0);
  w.U32LE(0);
  // The offset of the local header is 0 because the entry opens the archive.
  w.U32LE(0);
  w.Append(e.name);
  // Must be computed before the end record is begun, or its bytes would be counted in. One entry
  // takes 46 bytes plus its name.
  size_t directorySize = w.Size() - directory;
  w.U32LE(0x06054B50);
  // Two 16-bit disk numbers, both 0, written as one value.
  w.U32LE(0);
  w.U16LE(1);
  w.U16LE(1);
  w.U32LE(static_cast<uint32_t>(directorySize));
  w.U32LE(static_cast<uint32_t>(directory));
  w.U16LE(static_cast<uint16_t>(comment.size()));
  w.Append(comment);
  return w.Take();
}

// Local and directory sizes start out equal, so a case that changes one field has just that one
// discrepancy. Cases that change a size the reader should accept at first must change both copies.
CraftedEntry Deflated(const std::string& name, const std::vector<uint8_t>& plain) {
  CraftedEntry e;
  e.name = name;
  e.data = RawDeflate(plain);
  e.crc = dxCRC32(plain.data(), plain.size());
  e.packed = e.localPacked = static_cast<uint32_t>(e.data.size());
  e.original = e.localOriginal = static_cast<uint32_t>(plain.size());
  return e;
}

}  // namespace

// The listing and every entry's bytes agree with unzip on an archive made by
// the zip tool: stored and deflated entries, a folder, a comment.
TEST(ContainersZip, ReadsWhatZipWritesLikeUnzip) {
  if (!HaveTool("zip") || !HaveTool("unzip")) GTEST_SKIP() << "zip/unzip are not installed";
  ScratchDir dir;
  std::filesystem::create_directories(dir.Path() / "src/word/media");
  WriteFile(dir / "src/word/document.xml", std::string(5000, 'x') + "<w:document/>");
  WriteFile(dir / "src/word/media/image1.png", Pattern(70000));
  WriteFile(dir / "src/empty.txt", std::string());
  // zip with and without compression, with a comment; 7z with its extra fields.
  std::vector<std::string> makers = {"zip -q -r", "zip -q -r -0", "zip -q -r -9"};
  if (HaveTool("7z")) makers.push_back("7z a -tzip -bd -bso0");
  for (const std::string& maker : makers) {
    std::string archive = dir / "a.zip";
    // zip adds to an archive that already exists, so without this the entries of the previous
    // maker would carry over.
    std::filesystem::remove(archive);
    ASSERT_EQ(RunCommand("cd " + (dir / "src") + " && " + maker + " " + archive + " .").status, 0) << maker;
    if (maker.rfind("zip", 0) == 0) {
      ASSERT_EQ(RunCommand("echo comment | zip -qz " + archive).status, 0);
    }
    TdxZIPStreamReader reader(archive);
    // unzip -Z1 prints one name per line, folders included, so the comparison covers the order of
    // the entries as well as their names.
    std::string listing;
    for (const auto& entry : reader.Files()) listing += entry.Name + "\n";
    EXPECT_EQ(listing, RunCommand("unzip -Z1 " + archive).output) << maker;
    for (const auto& entry : reader.Files()) {
      if (entry.IsDirectory) continue;
      std::string expected = RunCommand("unzip -p " + archive + " '" + entry.Name + "'").output;
      std::vector<uint8_t> ours = Extract(reader, entry);
      EXPECT_EQ(std::string(ours.begin(), ours.end()), expected) << entry.Name << " " << maker;
      // One byte at a time, a size that does not divide the data (70000 is 17 * 4093 + 419), and
      // one larger than any of the files.
      for (size_t step : {size_t(1), size_t(4093), size_t(1 << 20)}) {
        std::vector<uint8_t> streamed = Streamed(reader, entry, step);
        EXPECT_EQ(std::string(streamed.begin(), streamed.end()), expected) << entry.Name << " " << maker << " " << step;
      }
    }
  }
}

// What we write passes unzip -t, python's zipfile and 7z, and reads back.
TEST(ContainersZip, WrittenArchivesPassIndependentCheckers) {
  ScratchDir dir;
  std::string archive = dir / "out.zip";
  {
    // The writer is handed the file stream, and the block ends the life of both before other
    // programs open the archive.
    TdxZIPStreamWriter writer(std::make_unique<TFileStream>(archive, TFileStream::Mode::Create));
    std::string text = "<?xml version=\"1.0\"?><root/>";
    writer.AddFile("[Content_Types].xml", text.data(), static_cast<int64_t>(text.size()));
    writer.AddDirectory("word/");
    // Backslashes become slashes and the leading one is dropped: the entry is expected below as
    // "word/empty.xml".
    writer.AddFile("\\word\\empty.xml", "", 0);
    TMemoryStream big(Pattern(300000));
    big.SetPosition(1000);  // the whole memory is stored, whatever the position
    writer.AddFile("word/media/big.bin", big);
    TdxCompressedStream compressed;
    std::vector<uint8_t> part = Pattern(100000, 9);
    // Two writes must form one continuous part: 60000 + 40000 bytes read back as a single
    // 100000-byte pattern.
    compressed.WriteBuffer(part.data(), 60000);
    compressed.WriteBuffer(part.data() + 60000, 40000);
    writer.AddFile("word/part.bin", compressed);
    writer.Close();
  }
  if (HaveTool("unzip")) {
    EXPECT_EQ(RunCommand("unzip -tq " + archive).status, 0) << RunCommand("unzip -t " + archive).output;
  }
  std::string python = PythonWith("zipfile");
  if (!python.empty()) {
    EXPECT_EQ(RunCommand(python + " -m zipfile -t " + archive).status, 0);
  }
  if (HaveTool("7z")) {
    EXPECT_EQ(RunCommand("7z t " + archive).status, 0);
  }

  TdxZIPStreamReader reader(archive);
  // The folder counts as an entry. The indexes below follow the order of the Add calls, so a new
  // call in between shifts them.
  ASSERT_EQ(reader.Files().size(), 5u);
  EXPECT_EQ(reader.Files()[2].Name, "word/empty.xml");
  EXPECT_EQ(reader.Files()[2].Method, 0);  // empty entries are stored
  EXPECT_TRUE(reader.Files()[1].IsDirectory);
  EXPECT_EQ(Extract(reader, reader.Files()[3]), Pattern(300000));
  EXPECT_EQ(Extract(reader, reader.Files()[4]), Pattern(100000, 9));
  EXPECT_TRUE(Extract(reader, reader.Files()[2]).empty());
}

TEST(ContainersZip, NameLookup) {
  TMemoryStream archive;
  {
    TdxZIPStreamWriter writer(archive);
    writer.AddFile("a/c", "1", 1);
    writer.AddFile("Word\\Document.xml", "2", 1);
  }
  TdxZIPStreamReader reader(archive);
  struct Case {
    const char* name;
    const char* found;
  };
  // Lookup ignores case and a leading slash, and ".." cancels the folder before it. In "/../a/c"
  // there is no folder to cancel, so the path matches nothing.
  const Case cases[] = {{"a/c", "a/c"},        {"A/C", "a/c"},          {"a/b/../c", "a/c"},
                        {"/a/c", "a/c"},       {"b/../a/c", "a/c"},     {"word/document.XML", "Word/Document.xml"},
                        {"a/b", nullptr},      {"/../a/c", nullptr},    {"", nullptr}};
  for (const Case& c : cases) {
    const TdxZIPFileEntry* e = reader.Find(c.name);
    // No entry and an expected nullptr both become an empty string, so one comparison serves both
    // outcomes; the Exists check keeps a nameless entry from passing as a miss.
    EXPECT_EQ(e ? e->Name : std::string(), c.found ? std::string(c.found) : std::string()) << c.name;
    EXPECT_EQ(reader.Exists(c.name), c.found != nullptr) << c.name;
  }
  TMemoryStream out;
  EXPECT_FALSE(reader.Extract("missing", out));
  // A failed lookup leaves the output untouched, which lets the same stream serve the next call
  // and end at exactly 1 byte.
  EXPECT_EQ(out.Size(), 0);
  EXPECT_TRUE(reader.Extract("a/b/../c", out));
  EXPECT_EQ(out.Size(), 1);
}

TEST(ContainersZip, ArchiveShapes) {
  // An empty writer gives a lone end record at the stream's end.
  TMemoryStream empty;
  empty.WriteBuffer("prefix", 6);
  { TdxZIPStreamWriter writer(empty); }
  ASSERT_EQ(empty.Size(), 6 + 22);
  // The directory offset is the field 16 bytes into the end record. It counts from the start of
  // the stream, not from where the writer began, hence 6 for the prefix.
  EXPECT_EQ(empty.Bytes()[6 + 16], 6);  // directory offset
  // A lone end record is shorter than one header: the platform's read error.
  TMemoryStream lone(std::vector<uint8_t>(empty.Bytes().begin() + 6, empty.Bytes().end()));
  EXPECT_THROW(TdxZIPStreamReader{lone}, EReadError);
  // Not starting with a local header: no entries, no error.
  TMemoryStream other(Pattern(1000));
  EXPECT_TRUE(TdxZIPStreamReader(other).Files().empty());
  // A comment after the end record; a data descriptor entry (zero local sizes, no CRC check).
  std::vector<uint8_t> plain = Pattern(5000, 4);
  CraftedEntry described = Deflated("dd.bin", plain);
  described.localPacked = described.localOriginal = 0;
  // The 3000-byte comment moves the end record away from the last 22 bytes, so the reader has to
  // look for it.
  for (const auto& bytes : {Craft(Deflated("c.bin", plain), std::string(3000, 'c')), Craft(described)}) {
    TMemoryStream s(bytes);
    TdxZIPStreamReader reader(s);
    ASSERT_EQ(reader.Files().size(), 1u);
    EXPECT_EQ(Extract(reader, reader.Files()[0]), plain);
    EXPECT_EQ(Streamed(reader, reader.Files()[0], 777), plain);
  }
  // Two entries streamed side by side; the stream seeks only where it is.
  TMemoryStream two;
  {
    TdxZIPStreamWriter writer(two);
    writer.AddFile("a.bin", plain.data(), int64_t(plain.size()));
    writer.AddFile("b.bin", "bbbbbbbbbb", 10);
    writer.Close();
  }
  TdxZIPStreamReader both(two);
  std::unique_ptr<TdxZIPEntryReadStream> a = both.Open(both.Files()[0]);
  std::vector<uint8_t> got(plain.size());
  ASSERT_EQ(a->Read(got.data(), 100), 100);
  // Reading the second entry here moves the archive stream they share. The first one must still go
  // on from its own byte 100.
  EXPECT_EQ(Streamed(both, both.Files()[1], 3), std::vector<uint8_t>(10, 'b'));
  EXPECT_EQ(Extract(both, both.Files()[1]), std::vector<uint8_t>(10, 'b'));
  a->ReadBuffer(got.data() + 100, int64_t(plain.size()) - 100);
  EXPECT_EQ(got, plain);
  a->Finish();
  EXPECT_EQ(a->Size(), int64_t(plain.size()));
  EXPECT_THROW(a->SetPosition(0), EReadError);
  EXPECT_THROW(a->WriteBuffer("x", 1), EWriteError);
  // An unknown method is listed; only extracting it raises, writing nothing.
  CraftedEntry lzma = Deflated("x.lzma", plain);
  // Only the method number changes and the data stays deflate, so the error has to come from the
  // number and not from decoding.
  lzma.method = 14;
  TMemoryStream s(Craft(lzma));
  TdxZIPStreamReader reader(s);
  ASSERT_EQ(reader.Files().size(), 1u);
  TMemoryStream out;
  EXPECT_THROW(reader.Extract(reader.Files()[0], out), EdxZIPUnsupportedCompressionMethod);
  EXPECT_EQ(out.Size(), 0);
  EXPECT_THROW(reader.Open(reader.Files()[0]), EdxZIPUnsupportedCompressionMethod);
}

// Damaged and hostile archives end in the reader's own error.
TEST(ContainersZip, DamagedArchivesAreRefused) {
  std::vector<uint8_t> plain(200000, 'a');
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    const char* message;  // nullptr: any EdxPackedStreamReader
  };
  auto flipped = [&] {
    CraftedEntry e = Deflated("f.bin", Pattern(20000, 5));
    // Depending on what the bit meant, inflating may fail or just yield other bytes, so the case
    // accepts any message.
    e.data[e.data.size() / 2] ^= 0x40;
    return Craft(e);
  };
  auto bomb = [&] {  // declares 100 bytes, inflates to 200000
    CraftedEntry e = Deflated("bomb.bin", plain);
    // Both copies of the size change together. The headers still agree, the reader opens the
    // archive, and the error is left to extraction.
    e.original = e.localOriginal = 100;
    e.crc = 0;
    return Craft(e);
  };
  auto shortData = [&] {  // declares more than it inflates to
    CraftedEntry e = Deflated("short.bin", plain);
    e.original = e.localOriginal = 300000;
    e.crc = 0;
    return Craft(e);
  };
  auto wrongCrc = [&] {
    CraftedEntry e = Deflated("crc.bin", plain);
    e.crc ^= 1;
    return Craft(e);
  };
  auto cutOff = [&] {  // the deflate stream ends before its last block
    CraftedEntry e = Deflated("cut.bin", Pattern(20000, 3));
    e.data.resize(e.data.size() / 2);
    // The sizes follow the shortened data, so the directory is still found where it should be and
    // only the deflate stream is incomplete.
    e.packed = e.localPacked = static_cast<uint32_t>(e.data.size());
    return Craft(e);
  };
  auto storedCrc = [&] {
    CraftedEntry e;
    e.name = "stored.bin";
    e.method = 0;
    e.data = Pattern(5000, 9);
    e.crc = dxCRC32(e.data.data(), e.data.size()) ^ 4;
    e.packed = e.localPacked = e.original = e.localOriginal = 5000;
    return Craft(e);
  };
  const Case cases[] = {
      {"flipped byte", flipped, nullptr},
      {"more data than declared", bomb, "bomb.bin is corrupted."},
      {"less data than declared", shortData, "short.bin is corrupted."},
      {"wrong CRC", wrongCrc, "crc.bin is corrupted."},
      {"cut-off deflate data", cutOff, "cut.bin is corrupted."},
      {"stored entry with a wrong CRC", storedCrc, "stored.bin is corrupted."},
  };
  for (const Case& c : cases) {
    TMemoryStream s(c.make());
    TdxZIPStreamReader reader(s);
    TMemoryStream out;
    try {
      // at() throws std::out_of_range on an empty list, which the handler below does not catch, so
      // a reader that listed nothing would fail the test.
      reader.Extract(reader.Files().at(0), out);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EdxPackedStreamReader& e) {
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message) << c.what;
      }
    }
    // Streamed, the same error comes once the bytes before it are read.
    std::unique_ptr<TdxZIPEntryReadStream> in = reader.Open(reader.Files().at(0));
    std::vector<uint8_t> chunk(1000);
    int64_t delivered = 0;
    try {
      for (int64_t n; (n = in->Read(chunk.data(), int64_t(chunk.size()))) > 0;) delivered += n;
      ADD_FAILURE() << c.what << ": no error when streamed";
    } catch (const EdxPackedStreamReader& e) {
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message) << c.what;
      }
    }
    // Bytes may be delivered before the error, but no more than the entry declares: at most 100
    // for the bomb, though its data inflates to 200000.
    EXPECT_LE(delivered, int64_t(reader.Files().at(0).OriginalSize)) << c.what;
  }
  // Directory damage: sizes that disagree, no end record, a cut directory.
  CraftedEntry disagree = Deflated("d.bin", plain);
  // Only the local size is raised, by one; the directory keeps the real one.
  disagree.localPacked += 1;
  std::vector<uint8_t> good = Craft(Deflated("g.bin", plain));
  // Without a comment the end record is the last 22 bytes.
  std::vector<uint8_t> noEnd(good.begin(), good.end() - 22);
  std::vector<uint8_t> cut = good;
  // The low byte of the directory offset, which starts 16 bytes into the 22-byte end record and so
  // 6 bytes before the end.
  cut[cut.size() - 6] = 0xF0;  // directory offset past the end record
  for (const auto& bytes : {Craft(disagree), noEnd, cut}) {
    TMemoryStream s(bytes);
    EXPECT_THROW(TdxZIPStreamReader{s}, EdxPackedStreamReader);
  }
  // Told to skip damaged entries, the reader leaves out the one whose
  // headers disagree; a damaged directory is still refused.
  TMemoryStream s(Craft(disagree));
  TdxZIPStreamReader skipping(s, true);
  EXPECT_TRUE(skipping.Files().empty());
  EXPECT_EQ(skipping.SkippedEntries(), std::vector<std::string>{"d.bin"});
  for (const auto& bytes : {noEnd, cut}) {
    TMemoryStream damaged(bytes);
    EXPECT_THROW((TdxZIPStreamReader{damaged, true}), EdxPackedStreamReader);
  }
}

TEST(ContainersZip, CompressedStreamIsWriteOnly) {
  TdxCompressedStream s(TdxCompressedStream::Level::Fastest);
  char c;
  try {
    s.Read(&c, 1);
    FAIL();
  } catch (const ENotSupportedException& e) {
    EXPECT_STREQ(e.what(), "TdxCompressedStream");
  }
  EXPECT_THROW(s.Seek(0, TSeekOrigin::soBeginning), ENotSupportedException);
  s.WriteBuffer("123456789", 9);
  s.Flush();
  // The standard check value of CRC-32 for the digits "123456789".
  EXPECT_EQ(s.CRC32, 0xCBF43926u);
  EXPECT_EQ(s.UncompressedSize, 9u);
  // Drops the 2-byte zlib header and the 4-byte checksum at the end, leaving the bare deflate data
  // that dxZLibDecompress is given. The Flush above has to come first, so that the buffer is
  // complete.
  TMemoryStream in(std::vector<uint8_t>(s.Buffer().begin() + 2, s.Buffer().end() - 4)), out;
  dxZLibDecompress(in, in.Size(), out);
  EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), "123456789");
}

TEST(ContainersZip, PartPaths) {
  EXPECT_EQ(dxZIPCombinePath(u"word/", u"media/a.png"), u"word/media/a.png");
  // A part path with a leading slash is absolute: the base is ignored and the slash removed.
  EXPECT_EQ(dxZIPCombinePath(u"word/", u"/docProps/app.xml"), u"docProps/app.xml");
  EXPECT_EQ(dxZIPCombinePath(u"word/", u""), u"");
  EXPECT_EQ(dxZIPPathToWindowsW(u"a/b/c"), u"a\\b\\c");
  EXPECT_EQ(dxZIPPathFromWindows("a\\b"), "a/b");
  EXPECT_EQ(dxZIPRemoveLeadingSlash(u"/a/"), u"a/");
  EXPECT_EQ(dxZIPRemoveTrailingSlash(u"/a/"), u"/a");
  struct Expand {
    const char* in;
    const char* out;
  };
  // Each ".." removes the nearest folder left of it: in "a/b/c/../../d" first c, then b, which
  // leaves "a/d".
  for (const Expand& c : {Expand{"a/b/../c", "a/c"}, Expand{"b/../c", "c"}, Expand{"/../a", "/../a"},
                          Expand{"a/b/c/../../d", "a/d"}, Expand{"x", "x"}})
    EXPECT_EQ(dxZIPExpandPathA(c.in), c.out) << c.in;
  EXPECT_EQ(dxZIPExtractPath(u"word/media/a.png"), u"word/media/");
  // A drive colon ends the path just as a slash does.
  EXPECT_EQ(dxZIPExtractPath(u"c:a.png"), u"c:");
  EXPECT_EQ(dxZIPExtractPath(u"a.png"), u"");
  EXPECT_EQ(dxZIPRelativePath(u"/word/document.xml", u"/word/media/image1.png"), u"media/image1.png");
  // The file name of the base does not count as a level. One "../" leaves "word", the only folder
  // not shared with the target.
  EXPECT_EQ(dxZIPRelativePath(u"/word/document.xml", u"/customXml/item1.xml"), u"../customXml/item1.xml");
  // Folders are compared without regard to case, so "WORD" and "word" are the same folder and no
  // "../" is needed.
  EXPECT_EQ(dxZIPRelativePath(u"/WORD/document.xml", u"/word/styles.xml"), u"styles.xml");
}
