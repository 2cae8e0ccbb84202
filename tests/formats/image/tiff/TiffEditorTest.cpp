// The TIFF file editor: files read and written back checked with libtiff's
// tools (tiffcmp, tiffinfo, tiffdump), edits compared with tiffset's, EXIF
// sub-directories checked with exiftool, pages made from other images, the
// old-style JPEG layout, and files it must refuse.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/jpeg/JpegWriter.h"
#include "formats/image/tiff/TIFF.h"
#include "formats/image/tiff/TiffHandler.h"
#include "formats/image/tiff/TiffToolSupport.h"
#include "support/ExternalTools.h"

using ktv_test::CommandOutput;
using ktv_test::ReadFileBytes;
using ktv_test::RunShell;
using ktv_test::ScratchDir;
using ktv_test::WriteFileBytes;
using tiff_test::Tiffdump;

namespace {

using Bytes = std::vector<uint8_t>;

// Relies on tiffinfo printing one "TIFF Directory" heading per page. When nothing matches, grep -c
// still prints 0, so std::stoi gets a number even for a file tiffinfo cannot read.
int Pages(const std::string& file) {
  return std::stoi(CommandOutput("tiffinfo '" + file + "' 2>/dev/null | grep -c 'TIFF Directory'"));
}

// The order of the redirections matters: stderr is first pointed at the captured pipe, then stdout
// is discarded. Swapped, both would be discarded and every file would seem free of complaints.
// With -D the image data is read too, not just the tags.
std::string TiffinfoComplaints(const std::string& file) {
  return CommandOutput("tiffinfo -D '" + file + "' 2>&1 >/dev/null");
}

// The strip or tile bytes of each page, read through its offsets and counts.
std::vector<Bytes> PageData(const std::string& file) {
  TMemoryStream s(ReadFileBytes(file));
  std::vector<TIETiffDirectoryDump> dirs;
  bool little = true, big = false;
  std::vector<Bytes> pages;
  // A file whose directories cannot be listed yields an empty vector, not a test failure here.
  if (!TIFFDumpDirectories(s, dirs, little, big, 1 << 20)) return pages;
  for (const auto& d : dirs) {
    std::vector<std::string> offsets, counts;
    for (const auto& t : d.Tags) {
      // 273 and 279 are StripOffsets and StripByteCounts; 324 and 325 are the same pair for tiles.
      // A page uses one pair or the other, so both can share these two lists.
      if (t.Tag == 273 || t.Tag == 324) offsets = t.Values;
      if (t.Tag == 279 || t.Tag == 325) counts = t.Values;
    }
    if (offsets.empty()) continue;  // an EXIF directory
    Bytes data;
    for (size_t k = 0; k < offsets.size() && k < counts.size(); ++k) {
      // The dump gives values as decimal text. An offset of 8 with a count of 100 appends bytes 8
      // to 107; the range has to lie inside the file, since the iterators are not checked.
      const size_t at = std::stoul(offsets[k]), n = std::stoul(counts[k]);
      data.insert(data.end(), s.Bytes().begin() + long(at), s.Bytes().begin() + long(at + n));
    }
    pages.push_back(data);
  }
  return pages;
}

// Each layout is built with libtiff, read by the handler and written back, then compared in three
// ways: tiffcmp for decoded strips, PageData for the stored bytes, and tiffdump for the tags. The
// last part of the loop repeats the data checks for a single page.
TEST(TiffEditor, FilesReadAndWrittenBackAgreeWithLibtiff) {
  REQUIRE_TOOLS("convert", "tiffcp", "tiffinfo", "tiffcmp", "tiffdump", "tiffsplit");
  ScratchDir dir("tiff_editor");
  const std::string r = dir / "r.tif", three = dir / "three.tif";
  ASSERT_EQ(RunShell("convert rose: -density 72 '" + r + "'"), 0);
  // In tiffcp a -c option applies to the inputs after it, so page 0 is uncompressed, page 1 is LZW
  // and page 2 is Deflate. The copies made below give no -c and keep each page's compression, so
  // every layout is tested with all three.
  ASSERT_EQ(RunShell("tiffcp -c none '" + r + "' -c lzw '" + r + "' -c zip '" + r + "' '" + three + "'"), 0);
  const struct {
    const char* name;
    std::string options;
  } cases[] = {
      {"little-endian", ""},       {"big-endian", "-B"},         {"tiled", "-t -w 16 -l 16"},
      {"planar", "-p separate"},   {"16 rows a strip", "-r 16"},
  };
  for (const auto& c : cases) {
    const std::string source = dir / (std::string(c.name) + ".tif"), back = dir / "back.tif";
    ASSERT_EQ(RunShell("tiffcp " + c.options + " '" + three + "' '" + source + "'"), 0) << c.name;
    TIETIFFHandler h;
    ASSERT_TRUE(h.ReadFile(source)) << c.name;
    EXPECT_EQ(h.GetPagesCount(), 3) << c.name;
    EXPECT_EQ(h.GetLittleEndian(), c.options != "-B") << c.name;
    ASSERT_TRUE(h.WriteFile(back)) << c.name;
    EXPECT_EQ(TiffinfoComplaints(back), "") << c.name;
    EXPECT_EQ(Pages(back), 3) << c.name;
    // tiffcmp compares strips only; tiles are compared as bytes below.
    const bool tiled = c.options[1] == 't';
    if (!tiled) {
      EXPECT_EQ(RunShell("tiffcmp '" + source + "' '" + back + "' >/dev/null"), 0) << c.name;
    }
    // Compares the stored, still compressed bytes, so a writer that decoded and re-encoded a page
    // would be noticed even if its pixels were right.
    EXPECT_EQ(PageData(back), PageData(source)) << c.name;
    // The first byte is 'I' or 'M', the byte order mark: a big-endian source has to be saved
    // big-endian.
    EXPECT_EQ(ReadFileBytes(back)[0], ReadFileBytes(source)[0]) << c.name;
    const auto dirs = Tiffdump(back), before = Tiffdump(source);
    ASSERT_EQ(dirs.size(), 3u) << c.name;
    // The first directory comes straight after the 8-byte header, with the page data behind it.
    EXPECT_EQ(dirs[0].offset, 8u) << c.name;
    for (size_t d = 0; d < dirs.size(); ++d) {
      // TIFF requires directories to begin on a word boundary, so data of odd length ahead of one
      // needs a padding byte.
      EXPECT_EQ(dirs[d].offset % 2, 0u) << c.name;
      // Every tag as it was, but the offsets.
      ASSERT_EQ(dirs[d].tags.size(), before[d].tags.size()) << c.name;
      for (size_t t = 0; t < dirs[d].tags.size(); ++t) {
        const auto &x = dirs[d].tags[t], &y = before[d].tags[t];
        EXPECT_EQ(x.tag, y.tag) << c.name;
        EXPECT_EQ(x.count, y.count) << c.name << " tag " << x.tag;
        // Strip and tile offsets may change because the data moves. Their byte counts, 279 and
        // 325, are not exempt and must stay the same.
        if (x.tag != 273 && x.tag != 324) {
          EXPECT_EQ(x.values, y.values) << c.name << " tag " << x.tag;
        }
      }
    }
    // One page alone: the second, as tiffsplit cuts it.
    const std::string one = dir / "one.tif";
    // The page argument counts from 0, so 1 is the second page. tiffsplit numbers its output aaa,
    // aab, aac, which makes split_aab.tif its counterpart.
    ASSERT_TRUE(h.WriteFile(one, 1)) << c.name;
    ASSERT_EQ(RunShell("cd '" + dir.Path() + "' && tiffsplit '" + source + "' split_"), 0);
    EXPECT_EQ(Pages(one), 1) << c.name;
    if (!tiled) {
      EXPECT_EQ(RunShell("tiffcmp '" + one + "' '" + dir / "split_aab.tif" + "' >/dev/null"), 0) << c.name;
    }
    EXPECT_EQ(PageData(one), std::vector<Bytes>{PageData(dir / "split_aab.tif")}) << c.name;
  }
}

// The same edits are made to two copies of one file, by tiffset and by the handler, and the
// resulting tags are compared by type, count and value. Running it in both byte orders shows that
// values are stored in the order of the file, not of the machine.
TEST(TiffEditor, EditedTagsAgreeWithTiffset) {
  REQUIRE_TOOLS("convert", "tiffcp", "tiffset", "tiffdump", "tiffinfo", "tiffcmp");
  ScratchDir dir("tiff_edit");
  for (const char* order : {"", "-B"}) {
    const std::string source = dir / "source.tif", theirs = dir / "theirs.tif", ours = dir / "ours.tif";
    ASSERT_EQ(RunShell("convert rose: -density 72 '" + dir / "r.tif" + "' && tiffcp " + order + " '" +
                       dir / "r.tif" + "' '" + source + "' && cp '" + source + "' '" + theirs + "'"),
              0);
    ASSERT_EQ(RunShell("tiffset -s 305 'KTV editor' '" + theirs + "' && tiffset -s 274 6 '" + theirs +
                       "' && tiffset -s 282 0.3 '" + theirs + "' && tiffset -s 297 1 5 '" + theirs +
                       "' && tiffset -s 315 Me '" + theirs + "' && tiffset -u 266 '" + theirs + "'"),
              0);
    TIETIFFHandler h;
    ASSERT_TRUE(h.ReadFile(source));
    h.SetValue(0, 305, ttAscii, std::string("KTV editor"));
    h.SetValue(0, 274, ttShort, 6);
    h.SetValue(0, 282, ttRational, 0.3);
    // SetValueRAW takes the bytes as they are to be stored, so xword first puts each number into
    // the file's byte order. In a big-endian file the 1 must be stored as 00 01. SetValue, used
    // for the other tags, takes plain numbers.
    const uint16_t pageNumber[2] = {h.xword(1), h.xword(5)};
    h.SetValueRAW(0, 297, ttShort, 2, pageNumber);
    h.SetValue(0, 315, ttAscii, std::string("Me"));
    // DeleteTag and ChangeTagCode take an index within the page, not a tag code. The index is
    // looked up right at each call because earlier insertions and deletions can shift it.
    h.DeleteTag(0, h.FindTag(0, 266));
    // Renaming never touches strips; a tag of our own is renamed.
    h.ChangeTagCode(0, h.FindTag(0, 273), 999);
    // The attempt to rename StripOffsets must have had no effect: the tag is still found under its
    // own code.
    EXPECT_GE(h.FindTag(0, 273), 0);
    h.SetValue(0, 65000, ttLong, 77);
    h.ChangeTagCode(0, h.FindTag(0, 65000), 65001);
    ASSERT_TRUE(h.WriteFile(ours));
    // Our own tag is unknown to libtiff; nothing else may be reported.
    const std::string complaints = TiffinfoComplaints(ours);
    // The first and last newline being the same means at most one line was reported. The next
    // check needs that line to name tag 65001, so together they allow exactly the one expected
    // warning.
    EXPECT_EQ(complaints.find('\n'), complaints.rfind('\n')) << complaints;
    EXPECT_NE(complaints.find("tag 65001"), std::string::npos) << complaints;
    EXPECT_EQ(RunShell("tiffcmp '" + ours + "' '" + theirs + "' >/dev/null 2>&1"), 0) << order;
    const auto a = Tiffdump(ours), b = Tiffdump(theirs);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    for (int tag : {274, 282, 297, 305, 315}) {
      const auto *x = a[0].Find(tag), *y = b[0].Find(tag);
      ASSERT_TRUE(x && y) << order << " tag " << tag;
      EXPECT_EQ(x->type, y->type) << order << " tag " << tag;
      EXPECT_EQ(x->count, y->count) << order << " tag " << tag;
      EXPECT_EQ(x->values, y->values) << order << " tag " << tag;
    }
    EXPECT_EQ(a[0].Find(266), nullptr);
    ASSERT_NE(a[0].Find(65001), nullptr);
    EXPECT_EQ(a[0].Find(65001)->values, "77");
  }
}

// Works in memory and needs no outside tools. The little-endian editor holds an empty page 0,
// which receives the tags, and a bitmap page 1, which has strips; the big-endian editor is the
// target of the copies.
TEST(TiffEditor, TagValuesAndCopiesBetweenByteOrders) {
  TIETIFFHandler le, be;
  le.InsertPage(0);
  TIEBitmap b(3, 2, ie24RGB);
  ASSERT_TRUE(le.InsertPageAsImage(b, 1));
  le.SetValue(0, 282, ttRational, 0.3);
  const uint8_t* r = le.GetValueRAW(0, le.FindTag(0, 282), 0);
  ASSERT_NE(r, nullptr);
  // 0.3 is stored as the fraction 3000/10000. A RATIONAL is two 4-byte numbers, numerator first,
  // and both values fit in their low two bytes: 3000 is 0x0BB8, stored as B8 0B.
  EXPECT_EQ(r[0] | r[1] << 8, 3000);
  EXPECT_EQ(r[4] | r[5] << 8, 10000);
  EXPECT_DOUBLE_EQ(le.GetFloat(0, le.FindTag(0, 282), 0), 0.3);
  const char ab[] = {'a', 'b', 0, 0}, a0b[] = {'a', 0, 'b', 0};
  le.SetValueRAW(0, 269, ttAscii, 4, ab);
  // The count of 4 includes the padding. Trailing NULs are dropped from the string, while a NUL
  // between characters, as in the next case, is kept.
  EXPECT_EQ(le.GetString(0, le.FindTag(0, 269)), "ab");
  le.SetValueRAW(0, 269, ttAscii, 4, a0b);
  EXPECT_EQ(le.GetString(0, le.FindTag(0, 269)), std::string("a\0b", 3));
  le.SetValue(0, 1000, ttSShort, -5);
  TIETIFFValue v;
  le.GetValue(0, le.FindTag(0, 1000), 0, v);
  EXPECT_EQ(std::get<int32_t>(v), 0xFFFB);  // the 16 bits, zero-extended
  le.SetValue(0, 1001, ttUndefined, 5);
  // SetValue does not create a tag of type ttUndefined, so the lookup gives -1, the result for a
  // tag that is absent.
  EXPECT_EQ(le.FindTag(0, 1001), -1);
  // Page 7 does not exist: queries on it answer 0 tags and code -1.
  EXPECT_EQ(le.GetTagsCount(7), 0);
  EXPECT_EQ(le.GetTagCode(7, 0), -1);

  // Into a big-endian editor the values are turned; strips are not copied.
  const Bytes mm = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0, 0, 3, 0, 0, 0, 1, 0, 7, 0, 0, 0, 0, 0, 0};
  // The smallest useful big-endian file: a directory at offset 8 with one entry, tag 01 00 (256,
  // ImageWidth), type 3 (SHORT), count 1, then a zero link to end the chain. The value 7 fills the
  // first two bytes of the 4-byte value field, where TIFF puts short values.
  TMemoryStream m(mm);
  ASSERT_TRUE(be.ReadStream(m));
  ASSERT_FALSE(be.GetLittleEndian());
  EXPECT_EQ(be.GetIntegerByCode(0, 256, 0), 7);
  // The arguments are the source page, the index of the tag there, the target page and the source
  // editor. The call is made on the editor that receives the copy.
  EXPECT_TRUE(be.CopyTag(0, le.FindTag(0, 282), 0, le));
  EXPECT_DOUBLE_EQ(be.GetFloat(0, be.FindTag(0, 282), 0), 0.3);
  EXPECT_TRUE(be.CopyTag(0, le.FindTag(0, 1000), 0, le));
  EXPECT_EQ(be.GetIntegerByCode(0, 1000, 0), 0xFFFB);
  // Strip offsets mean nothing without the data they point to in the source, so the copy is
  // refused and the target page is left without the tag.
  EXPECT_FALSE(be.CopyTag(1, le.FindTag(1, 273), 0, le));
  EXPECT_EQ(be.FindTag(0, 273), -1);
  // Pages move and swap.
  le.ExchangePage(0, 1);
  EXPECT_GE(le.FindTag(1, 282), 0);
  le.MovePage(1, 0);
  EXPECT_GE(le.FindTag(0, 282), 0);
  le.DeletePage(0);
  EXPECT_EQ(le.GetPagesCount(), 1);
  // The empty page was deleted; the page that is left has strips, so it is the one made from the
  // bitmap.
  EXPECT_GE(le.FindTag(0, 273), 0);
}

// EXIF, GPS and Interop directories are reached through offsets stored in tags, so whenever their
// page lands elsewhere in the file these offsets have to be rewritten. The test shifts the page by
// putting another before it, then removes that one and saves again.
TEST(TiffEditor, ExifGpsAndInteropDirectoriesMoveWithTheirPage) {
  REQUIRE_TOOLS("convert", "exiftool", "tiffdump");
  ScratchDir dir("tiff_editor_exif");
  const std::string source = dir / "e.tif", back = dir / "back.tif";
  ASSERT_EQ(RunShell("convert rose: '" + source + "' && exiftool -q -overwrite_original -Make=ACME -Model=X1 "
                     "-InteropIndex=R98 -GPSLatitude=45.5 -GPSLatitudeRef=N -UserComment=Hello "
                     "-ExposureTime=1/250 '" + source + "'"),
            0);
  TIETIFFHandler h;
  ASSERT_TRUE(h.ReadFile(source));
  // A page before it moves every directory.
  TIEBitmap b(5, 5, ie24RGB);
  ASSERT_TRUE(h.InsertPageAsImage(b, 1));
  h.MovePage(1, 0);
  ASSERT_TRUE(h.WriteFile(back));
  h.DeletePage(0);
  const std::string moved = dir / "moved.tif";
  ASSERT_TRUE(h.WriteFile(moved));
  const auto listing = [](const std::string& f) {
    return CommandOutput("exiftool -a -s -G1 -ExifIFD:all -GPS:all -InteropIFD:all -IFD0:Make '" + f + "'");
  };
  // Makes sure the source really has an Interop directory; otherwise the comparison below could
  // succeed on two listings that both lack it.
  EXPECT_NE(listing(source).find("R98"), std::string::npos);
  EXPECT_EQ(listing(moved), listing(source));
  EXPECT_EQ(CommandOutput("exiftool -validate -warning -a -s '" + moved + "' | grep -ci error"), "0\n");
  const auto a = Tiffdump(source), c = Tiffdump(moved);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(c.empty());
  const auto* exif = c[0].Find(34665);
  ASSERT_NE(exif, nullptr);
  EXPECT_EQ(std::stoul(exif->first) % 2, 0u);
  // The pointer has to differ from the source's, which shows that the directory was really
  // relocated and that the equal listings do not come from an unchanged layout.
  EXPECT_NE(exif->first, a[0].Find(34665)->first);
  // The file with the extra page in front reads the same EXIF on page 1.
  TMemoryStream s(ReadFileBytes(back));
  TIOParams p;
  p.SetImageIndex(1);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  int32_t pages = 0;
  // No bitmap is passed, since only the page count and the EXIF parameters are checked.
  TIFFReadStream(nullptr, s, pages, p, progress, true, nullptr, true, true, false, false);
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(p.EXIF_Make(), "ACME");
  EXPECT_EQ(p.EXIF_InteropIndex(), "R98");
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "N");
  // A sub-directory saved alone is a directory at offset 0.
  const std::string sub = dir / "exif.bin";
  ASSERT_TRUE(h.SaveTagToFile(0, h.FindTag(0, 34665), sub));
  const Bytes exifDir = ReadFileBytes(sub);
  ASSERT_GE(exifDir.size(), 2u);
  // A directory begins with its 16-bit entry count, here low byte first, which must equal the
  // number of entries the handler holds for that sub-directory.
  EXPECT_EQ(exifDir[0] | exifDir[1] << 8, int(h.SubDirectory(*h.Page(0), h.FindTag(0, 34665))->size()));
}

// A page read back through our reader.
bool Decode(const Bytes& file, int32_t page, TIEBitmap& out) {
  TMemoryStream s(file);
  TIOParams params;
  params.SetImageIndex(page);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  int32_t pages = 0;
  TIFFReadStream(&out, s, pages, params, progress, false, nullptr, true, true, false, false);
  // The reader returns no status here: a failure shows as the aborting flag being set or as a
  // bitmap left empty.
  return !aborting && !out.IsEmpty();
}

// Sizes are compared first so that the pixel loops stay within both bitmaps. Only the colours
// count; alpha is ignored.
bool SamePixels(const TIEBitmap& a, const TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.GetPixelRGB(x, y) != b.GetPixelRGB(x, y)) return false;
  return true;
}

// The written page describes its JPEG stream by tag 513 (JPEGInterchangeFormat) and has no
// StripOffsets. Saving it through the handler must add a strip that points at the scan inside that
// same stream, leaving the picture decodable as before.
TEST(TiffEditor, OldStyleJpegStripIsRebuiltInsideItsStream) {
  TIEBitmap b(24, 16, ie24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) b.SetPixelRGB(x, y, CreateRGB(uint8_t(x * 10), uint8_t(y * 15), 128));
  TMemoryStream file;
  TIOParams params;
  params.SetTIFF_Compression(ioTIFF_OLDJPEG);
  ASSERT_EQ(tiff_test::WritePage(file, b, params), 1);
  // The page was just written, so the stream has to be rewound before the handler reads it.
  file.SetPosition(0);
  TIETIFFHandler h;
  ASSERT_TRUE(h.ReadStream(file));
  EXPECT_EQ(h.FindTag(0, 273), -1);
  EXPECT_GE(h.FindTag(0, 513), 0);
  TMemoryStream out;
  ASSERT_TRUE(h.WriteStream(out));
  std::vector<TIETiffDirectoryDump> dirs;
  bool little = true, big = false;
  out.SetPosition(0);
  ASSERT_TRUE(TIFFDumpDirectories(out, dirs, little, big));
  uint64_t j = 0, strip = 0, tags = 0;
  uint16_t stripType = 0;
  for (const auto& t : dirs[0].Tags) {
    if (t.Tag == 513) j = std::stoull(t.Values[0]);
    if (t.Tag == 273) strip = std::stoull(t.Values[0]), stripType = t.Type;
    // tags holds the code of the previous entry, starting at 0. The strict comparison also rules
    // out duplicate entries, and would fail if the added strip tag were simply appended at the
    // end.
    EXPECT_GT(t.Tag, tags) << "entries in ascending order";
    tags = t.Tag;
  }
  EXPECT_EQ(stripType, ttLong);
  // Keeps the two byte reads below inside the buffer.
  ASSERT_LT(strip + 1, out.Bytes().size());
  EXPECT_GT(strip, j);
  // FF DA is the JPEG start-of-scan marker, so the strip begins at the scan header and not at the
  // start of the stream, which tag 513 gives.
  EXPECT_EQ(out.Bytes()[strip], 0xFF);
  EXPECT_EQ(out.Bytes()[strip + 1], 0xDA);
  TIEBitmap before, after;
  ASSERT_TRUE(Decode(file.Bytes(), 0, before));
  ASSERT_TRUE(Decode(out.Bytes(), 0, after));
  EXPECT_TRUE(SamePixels(before, after));
  // libtiff takes the strip as it is.
  if (!ktv_test::HaveTool("tiffinfo")) GTEST_SKIP() << "tiffinfo is not installed";
  ScratchDir dir("tiff_editor_ojpeg");
  WriteFileBytes(dir / "o.tif", out.Bytes());
  const std::string complaints = TiffinfoComplaints(dir / "o.tif");
  // Only complaints about StripOffsets fail the test; other remarks from libtiff on this old
  // layout are tolerated.
  EXPECT_EQ(complaints.find("StripOffsets"), std::string::npos) << complaints;
}

TEST(TiffEditor, FilesThatCannotBeKeptWholeAreRefused) {
  TIEBitmap b(6, 4, ie24RGB);
  b.Fill(CreateRGB(1, 2, 3));
  TIETIFFHandler maker;
  ASSERT_TRUE(maker.InsertPageAsImage(b, 0));
  TMemoryStream good;
  ASSERT_TRUE(maker.WriteStream(good));
  // Patches one LONG or SHORT entry of the first directory.
  const auto patched = [&](uint16_t tag, uint32_t value, uint16_t newTag = 0) {
    Bytes f = good.Bytes();
    // Bytes 4 to 7 of the header give the offset of the first directory, low byte first, as the
    // file is little-endian. The last byte is widened to unsigned before the shift so that it
    // cannot reach the sign bit of an int.
    const uint32_t dir = f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24;
    const uint16_t n = uint16_t(f[dir] | f[dir + 1] << 8);
    for (uint16_t k = 0; k < n; ++k) {
      // Entries are 12 bytes long and follow the 2-byte count: entry 1 starts at dir + 14. Within
      // an entry the tag code is at byte 0 and the value at byte 8.
      uint8_t* e = &f[dir + 2 + 12 * size_t(k)];
      if ((e[0] | e[1] << 8) != tag) continue;
      // Given a new code, the entry is only renamed and the value argument is ignored. Renaming
      // 279 to 60000 is how the case without strip counts is made.
      if (newTag) e[0] = uint8_t(newTag), e[1] = uint8_t(newTag >> 8);
      else std::memcpy(e + 8, &value, 4);
    }
    return f;
  };
  const struct {
    const char* name;
    Bytes file;
  } refused[] = {
      {"not TIFF", Bytes(64, 'x')},
      {"BigTIFF", {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"strip outside the file", patched(273, 1u << 30)},
      {"strip counts missing", patched(279, 0, 60000)},
      {"no directory", {'I', 'I', 42, 0, 0, 0, 0, 0}},
      // its one entry (WhitePoint, two RATIONALs) points past the end: no tag is left
      {"every tag outside the file",
       {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x3e, 0x01, 5, 0, 2, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0}},
      // strips of an unknown type (99) that claim four billion entries
      {"strips of an unknown type",
       {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0, 0x11, 0x01, 99, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0,
        0x17, 0x01, 99, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : refused) {
    TMemoryStream s(c.file);
    TIETIFFHandler h;
    // The page is there so that the count of 0 below proves something: a read that fails must also
    // drop what the handler held before.
    h.InsertPage(0);
    EXPECT_FALSE(h.ReadStream(s)) << c.name;
    EXPECT_EQ(h.GetPagesCount(), 0) << c.name;
    TMemoryStream out;
    // With no pages there is nothing to save: the call fails and must not leave even a header in
    // the stream.
    EXPECT_FALSE(h.WriteStream(out)) << c.name;
    EXPECT_EQ(out.Size(), 0) << c.name;
  }
  // A chain whose second page points back at the first: two pages.
  Bytes twice;
  {
    TIETIFFHandler two;
    ASSERT_TRUE(two.InsertPageAsImage(b, 0));
    ASSERT_TRUE(two.InsertPageAsImage(b, 1));
    TMemoryStream s;
    ASSERT_TRUE(two.WriteStream(s));
    twice = s.Bytes();
    const uint32_t first = 8;
    uint32_t second = 0;
    const uint16_t n = uint16_t(twice[first] | twice[first + 1] << 8);
    // The link to the next directory comes after the entries, at first + 2 + 12 * n. The same sum
    // on the second directory finds its link, which is then overwritten with 8 to close the loop.
    std::memcpy(&second, &twice[first + 2 + 12 * n], 4);
    const uint16_t m = uint16_t(twice[second] | twice[second + 1] << 8);
    std::memcpy(&twice[second + 2 + 12 * m], &first, 4);
  }
  TMemoryStream loop(twice);
  TIETIFFHandler h;
  ASSERT_TRUE(h.ReadStream(loop));
  // Each directory is taken once: the reader must stop when the chain returns to offset 8 instead
  // of going round forever.
  EXPECT_EQ(h.GetPagesCount(), 2);
  // Pages of the other byte order do not join.
  Bytes mm = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0, 0, 3, 0, 0, 0, 1, 0, 7, 0, 0, 0, 0, 0, 0};
  TMemoryStream bigEndian(mm);
  EXPECT_FALSE(h.InsertTIFFStream(bigEndian, 0));
  EXPECT_EQ(h.GetPagesCount(), 2);
  // The handler holds two pages, so position 5 is out of range and the insertion must return
  // false.
  EXPECT_FALSE(h.InsertTIFFStream(good, 5));
  // A save that fails leaves the file it would have replaced as it was.
  ScratchDir dir("tiff_editor_refused");
  const std::string kept = dir / "kept.tif";
  WriteFileBytes(kept, good.Bytes());
  // A handler without pages cannot be saved, and the failure must come without the existing file
  // having been truncated or replaced.
  EXPECT_FALSE(TIETIFFHandler().WriteFile(kept));
  EXPECT_EQ(ReadFileBytes(kept), good.Bytes());
}

TEST(TiffEditor, PagesMadeFromImageFilesAndBitmaps) {
  REQUIRE_TOOLS("convert", "tiffinfo", "tiffdump");
  IERegisterBuiltinCodecs();
  ScratchDir dir("tiff_editor_pages");
  ASSERT_EQ(RunShell("convert rose: '" + dir / "rose.png" + "' && convert rose: -resize 30x20! '" +
                     dir / "rose.jpg" + "'"),
            0);
  TIETIFFHandler h;
  ASSERT_TRUE(h.InsertPageAsFile(dir / "rose.png", 0));
  ASSERT_TRUE(h.InsertPageAsFile(dir / "rose.jpg", 1));
  TIEBitmap b(11, 7, ie24RGB);
  b.Fill(CreateRGB(200, 10, 10));
  // Inserting at 0 pushes the two earlier pages back, so the order becomes bitmap, PNG, JPEG.
  // Their widths of 11, 70 and 30 all differ, which lets the loop below check the order by width
  // alone.
  ASSERT_TRUE(h.InsertPageAsImage(b, 0));
  EXPECT_FALSE(h.InsertPageAsFile(dir / "missing.png", 0));
  const std::string text = dir / "text.txt";
  WriteFileBytes(text, Bytes(100, 'a'));
  EXPECT_FALSE(h.InsertPageAsFile(text, 0));
  // The missing file and the text file were both refused, and neither left a partly made page
  // behind.
  ASSERT_EQ(h.GetPagesCount(), 3);
  // Tag 259 is Compression, and 7 is the code for JPEG.
  EXPECT_EQ(h.GetIntegerByCode(2, 259, 0), 7);  // the JPEG stays JPEG
  const std::string out = dir / "pages.tif";
  ASSERT_TRUE(h.WriteFile(out));
  EXPECT_EQ(TiffinfoComplaints(out), "");
  const auto dirs = Tiffdump(out);
  ASSERT_EQ(dirs.size(), 3u);
  const char* widths[] = {"11", "70", "30"};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_NE(dirs[i].Find(256), nullptr);
    EXPECT_EQ(dirs[i].Find(256)->first, widths[i]) << i;
  }
  TIEBitmap first;
  ASSERT_TRUE(Decode(ReadFileBytes(out), 0, first));
  EXPECT_TRUE(SamePixels(first, b));
  // A page's strips saved alone are its pixel bytes.
  const std::string strips = dir / "strips.bin";
  // For StripOffsets, SaveTagToFile writes the data the offsets point to, not the offset numbers
  // themselves.
  ASSERT_TRUE(h.SaveTagToFile(0, h.FindTag(0, 273), strips));
  EXPECT_EQ(ReadFileBytes(strips), PageData(out)[0]);
}

}  // namespace
