// EXIF maker notes: each makers' layout decoded and written back so that it
// reads the same at its new place, blocks that are no directory, the size
// limit, the relocator, the handling settings, and every kind of save
// checked with exiftool on maker notes laid out as the cameras write them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/jpeg/JpegStreamOps.h"
#include "formats/image/jpeg/JpegWriter.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/metadata/TagsHandler.h"
#include "formats/image/tiff/TIFF.h"
#include "formats/image/tiff/TiffToolSupport.h"
#include "support/ExternalTools.h"

using ktv_test::CommandOutput;
using ktv_test::HaveTool;
using ktv_test::ReadFileBytes;
using ktv_test::RunShell;
using ktv_test::ScratchDir;
using ktv_test::WriteFileBytes;

namespace {

using Bytes = std::vector<uint8_t>;

// Overwrites two bytes that must already exist: callers size the vector first, since the index is
// not checked.
void Put16(Bytes& b, size_t at, uint16_t v, bool little) {
  b[at + (little ? 0 : 1)] = uint8_t(v);
  b[at + (little ? 1 : 0)] = uint8_t(v >> 8);
}

// Byte k of the loop carries bits 8k to 8k+7. With v = 0x1234567 a little-endian store gives 67 45
// 23 01, a big-endian one 01 23 45 67.
void Put32(Bytes& b, size_t at, uint32_t v, bool little) {
  for (int k = 0; k < 4; ++k) b[at + size_t(little ? k : 3 - k)] = uint8_t(v >> (8 * k));
}

// The top byte is widened to unsigned before its shift, because a promoted int of 0x80 or more
// shifted by 24 would run into the sign bit.
uint32_t Get32(const uint8_t* p, bool little) {
  return little ? uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)
                : uint32_t(p[3] | p[2] << 8 | p[1] << 16 | uint32_t(p[0]) << 24);
}

// The three tags every block below holds: an out-of-line text, an inline
// LONG and an out-of-line SHORT array.
constexpr const char* kText = "IMG:KTV JPEG";
// Four different bytes, so a read in the wrong byte order gives another number and the comparison
// fails.
constexpr uint32_t kLong = 0x1234567;

// prefix, then a directory in the given order; each stored value offset is
// its place in the block plus adjust.
Bytes Block(const std::string& prefix, bool little, int64_t adjust) {
  // With an empty prefix the directory fills bytes 0 to 41, the three SHORTs 42 to 47 and the text
  // 48 to 60, 61 bytes in all. Adjust turns these places into whatever the layout counts from:
  // 1000 for a block at file position 1000 with absolute offsets, -10 when offsets count from a
  // header that starts 10 bytes into the block.
  Bytes b(prefix.begin(), prefix.end());
  // Entry count, three entries of 12 bytes, then the link to a next directory, which the zero fill
  // leaves at "none".
  const size_t dir = b.size(), values = dir + 2 + 3 * 12 + 4;
  b.resize(values, 0);
  Put16(b, dir, 3, little);
  // Works out the entry's place from its index on each call and holds b by reference, so it stays
  // right after the vector has grown and moved.
  auto entry = [&](int k, uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
    const size_t e = dir + 2 + 12 * size_t(k);
    Put16(b, e, tag, little);
    Put16(b, e + 2, type, little);
    Put32(b, e + 4, count, little);
    Put32(b, e + 8, field, little);
  };
  // Has to run before the SHORTs are appended, while b.size() is still the place of the first one.
  entry(0, 1, 3, 3, uint32_t(int64_t(b.size()) + adjust));
  for (uint16_t v : {1, 2, 3}) {
    b.resize(b.size() + 2);
    Put16(b, b.size() - 2, v, little);
  }
  const size_t text = b.size();
  b.insert(b.end(), kText, kText + std::strlen(kText) + 1);
  // The count includes the terminating zero, 13 in all; more than four bytes, so the field holds
  // an offset.
  entry(1, 6, 2, uint32_t(std::strlen(kText) + 1), uint32_t(int64_t(text) + adjust));
  // A single LONG fits the field itself, so adjust must not be applied to it.
  entry(2, 12, 4, 1, kLong);
  return b;
}

// Pins the details that a careless rewrite loses: the text keeps its terminating zero, the type
// stays ASCII, and the length of tag 1 is in bytes, 3 SHORTs giving 6.
void ExpectTags(const TIETagsHandler& h, const std::string& name) {
  EXPECT_EQ(h.GetString(6), std::string(kText, std::strlen(kText) + 1)) << name;
  EXPECT_EQ(h.GetInteger(12), int32_t(kLong)) << name;
  EXPECT_EQ(h.GetIntegerArray(1), (std::vector<uint64_t>{1, 2, 3})) << name;
  EXPECT_EQ(h.GetDataType(6), ttAscii) << name;
  EXPECT_EQ(h.TagLength(1), 6) << name;
}

// Each case is decoded at position 1000, written at 3000 and decoded there, then written once more
// for the opposite file order. Stored offsets left at their old values would show up as wrong or
// missing tags in the second reading.
TEST(TiffMakerNote, EachLayoutDecodesAndWritesBackReadingTheSame) {
  // The lengths are passed explicitly because the strings contain zero bytes, at which a plain C
  // string would end.
  const std::string nikon("Nikon\0\x02\x10\0\0", 10), nikonHeader("MM\0\x2a\0\0\0\x08", 8);
  // Little-endian 12: the directory follows the 8-character signature and these 4 bytes.
  const Bytes fujiOffset = {12, 0, 0, 0};
  constexpr int64_t kAt = 1000;  // where the block sits in its file
  const struct {
    const char* name;
    Bytes block;
    bool fileLittle;
    // Differs from fileLittle where the block fixes its own order, so the decoder cannot simply
    // take over that of the file.
    bool blockLittle;
    TIEEXIFMakerNoteBase base;
  } cases[] = {
      {"bare, little-endian file", Block("", true, kAt), true, true, iemnAbsolute},
      {"bare, big-endian file", Block("", false, kAt), false, false, iemnAbsolute},
      {"own TIFF header", Block(nikon + nikonHeader, false, -10), true, false, iemnTIFFHeader},
      {"directory offset", Block(std::string("FUJIFILM") + std::string(fujiOffset.begin(), fujiOffset.end()), true, 0),
       false, true, iemnTIFFHeader},
      {"always big-endian", Block(std::string("QVC\0\0\0", 6), false, kAt), true, false, iemnAbsolute},
      {"offsets from the block", Block(std::string("LEICA\0\0\0", 8), true, 0), true, true, iemnTIFFHeader},
      {"offsets from the EXIF segment", Block(std::string("OLYMP\0\x02\0", 8), true, kAt), true, true,
       iemnEXIFSegment},
  };
  for (const auto& c : cases) {
    TIETagsHandler h;
    ASSERT_TRUE(h.ReadFromBuffer(c.block.data(), c.block.size(), kAt, c.fileLittle, kAt, true)) << c.name;
    EXPECT_EQ(h.LittleEndian(), c.blockLittle) << c.name;
    EXPECT_EQ(h.EXIFMakerInfo().base, c.base) << c.name;
    // A successful decode keeps the raw bytes beside the tags.
    EXPECT_EQ(h.UnparsedDataLength(), int32_t(c.block.size())) << c.name;
    ExpectTags(h, c.name);
    // Written elsewhere in a file of the same byte order, it reads the same
    // there, behind the same signature and header.
    constexpr int64_t kNew = 3000;
    // The filler in front makes the write position differ from 0, so absolute offsets must include
    // it to be read correctly below.
    TMemoryStream s(Bytes(kNew, 0));
    s.SetPosition(kNew);
    const int32_t n = h.WriteToStream(s, 0, c.fileLittle);
    ASSERT_GT(n, 0) << c.name;
    EXPECT_EQ(s.Position(), kNew + n) << c.name;
    const uint8_t* w = s.Bytes().data() + kNew;
    const size_t sig = h.EXIFMakerInfo().signature.size();
    // Only the signature is compared byte for byte; the value offsets behind it may rightly differ
    // at the new place.
    EXPECT_EQ(Bytes(w, w + sig), Bytes(c.block.begin(), c.block.begin() + long(sig))) << c.name;
    // The order mark and magic number must survive, and the directory must follow the 8-byte
    // header at once. The offset is read big-endian because the one case with such a header is.
    if (h.EXIFMakerInfo().headerType == iemnTIFF) {
      EXPECT_EQ(Bytes(w + sig, w + sig + 4), Bytes(c.block.begin() + long(sig), c.block.begin() + long(sig) + 4));
      EXPECT_EQ(Get32(w + sig + 4, false), 8u) << c.name;
    }
    // Read little-endian although this case sits in a big-endian file: the offset keeps the order
    // of the block.
    if (h.EXIFMakerInfo().headerType == iemnIFDOFFSET) {
      EXPECT_EQ(Get32(w + sig, true), 12u) << c.name;
    }
    TIETagsHandler back;
    ASSERT_TRUE(back.ReadFromBuffer(w, size_t(n), kNew, c.fileLittle, kNew, true)) << c.name;
    EXPECT_EQ(back.LittleEndian(), c.blockLittle) << c.name;
    ExpectTags(back, std::string(c.name) + " (written)");
    // Into a file of the other byte order, a block that follows the file's
    // order takes the new one.
    TMemoryStream other;
    // The stream is empty, so the block lands at 0 and is decoded with that position.
    const int32_t m = h.WriteToStream(other, 0, !c.fileLittle);
    ASSERT_GT(m, 0);
    TIETagsHandler turned;
    ASSERT_TRUE(turned.ReadFromBuffer(other.Bytes().data(), size_t(m), 0, !c.fileLittle, 0, true)) << c.name;
    ExpectTags(turned, std::string(c.name) + " (other byte order)");
  }
}

TEST(TiffMakerNote, BlocksThatAreNoDirectoryStayRawOrGo) {
  // 300 entries with room for all of them, 3606 bytes, so this block is not refused for being too
  // short.
  Bytes many(2 + 300 * 12 + 4, 0);
  Put16(many, 0, 300, true);
  // Ten entries need 122 bytes with their count, but the block has 50.
  Bytes overlong(50, 0);
  Put16(overlong, 0, 10, true);
  // The directory offset reads 0x1F4, or 500, far behind the end of these 12 bytes.
  const Bytes signatureOnly = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 0xF4, 1, 0, 0};
  for (const Bytes* block : std::initializer_list<const Bytes*>{&many, &overlong, &signatureOnly}) {
    // The last argument of ReadFromBuffer makes the difference: false keeps an undecodable block
    // as raw data, true leaves the handler empty. The result is false both times, so a caller
    // cannot tell from it whether raw data was kept.
    TIETagsHandler kept, dropped;
    EXPECT_FALSE(kept.ReadFromBuffer(block->data(), block->size(), 0, true, 0, false));
    EXPECT_EQ(kept.UnparsedDataLength(), int32_t(block->size()));
    EXPECT_TRUE(kept.Data().empty());
    EXPECT_FALSE(kept.TagExists(1));
    EXPECT_FALSE(dropped.ReadFromBuffer(block->data(), block->size(), 0, true, 0, true));
    EXPECT_TRUE(dropped.IsEmpty());
  }
  // A value outside the block loses its value, the other tags stay.
  Bytes outside = Block("", true, 5000);
  // The text is at 48 in the block but its stored offset is 5048, outside the 61 bytes. The tag
  // still exists with length 0, while the inline LONG needs no offset and is unaffected.
  TIETagsHandler h;
  ASSERT_TRUE(h.ReadFromBuffer(outside.data(), outside.size(), 0, true, 0, true));
  EXPECT_TRUE(h.TagExists(6));
  EXPECT_EQ(h.TagLength(6), 0);
  EXPECT_EQ(h.GetInteger(12), int32_t(kLong));
}

// The limit applies to the whole block and is inclusive: 18 + 64982 = 65000 is written, one byte
// more is not. Both sizes are still decoded, as reading has no such limit.
TEST(TiffMakerNote, RebuiltBlocksOver65000BytesAreNotWritten) {
  for (const uint32_t length : {64982u, 64983u}) {
    // One UNDEFINED value: 2 + 12 + 4 bytes of directory, then the value.
    Bytes b(18, 0);
    Put16(b, 0, 1, true);
    Put16(b, 2, 0x20, true);
    Put16(b, 4, 7, true);
    Put32(b, 6, length, true);
    Put32(b, 10, 18, true);
    b.resize(18 + length, 0x5A);
    TIETagsHandler h;
    ASSERT_TRUE(h.ReadFromBuffer(b.data(), b.size(), 0, true, 0, true));
    // Starting in the middle of known bytes shows that a refused write leaves both the content and
    // the position as they were.
    TMemoryStream s(Bytes(10, 1));
    s.SetPosition(4);
    const int32_t n = h.WriteToStream(s, 0);
    if (length == 64982u) {
      EXPECT_EQ(n, 65000);
    } else {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(s.Position(), 4);
      EXPECT_EQ(s.Bytes(), Bytes(10, 1));
    }
  }
}

// The relocator works on a block already copied to its new place and adds the distance to its
// offsets. With absolute offsets the text's 148 must become 948 after a move from 100 to 900;
// offsets counted from the block's own header stay valid and the bytes must not change.
TEST(TiffMakerNote, RelocatorShiftsOffsetsThatDoNotMoveWithTheBlock) {
  const std::string nikon = std::string("Nikon\0\x02\x10\0\0", 10) + std::string("MM\0\x2a\0\0\0\x08", 8);
  const struct {
    const char* name;
    Bytes block;
    bool changes;
  } cases[] = {
      {"absolute", Block("", true, 100), true},
      {"own header", Block(nikon, false, -10), false},
  };
  for (const auto& c : cases) {
    Bytes file(2000, 0);
    std::copy(c.block.begin(), c.block.end(), file.begin() + 100);
    // The copy still holds offsets that point into the block at 100, the state a plain byte copy
    // leaves behind.
    std::copy(c.block.begin(), c.block.end(), file.begin() + 900);
    TMemoryStream s(file);
    s.SetPosition(7);
    ASSERT_TRUE(TIETagsHandlerRelocator(s, 900, 800, true, int64_t(c.block.size())).Relocate()) << c.name;
    EXPECT_EQ(s.Position(), 7);
    const uint8_t* moved = s.Bytes().data() + 900;
    // The old copy must stay untouched, since only the one at 900 is to be patched.
    EXPECT_EQ(Bytes(s.Bytes().begin() + 100, s.Bytes().begin() + 100 + long(c.block.size())), c.block) << c.name;
    EXPECT_EQ(Bytes(moved, moved + c.block.size()) != c.block, c.changes) << c.name;
    // Decoding at 900 checks that the changed bytes are also the right ones.
    TIETagsHandler h;
    ASSERT_TRUE(h.ReadFromBuffer(moved, c.block.size(), 900, true, 900, true)) << c.name;
    ExpectTags(h, c.name);
  }
  // Bytes that are no directory are left alone.
  TMemoryStream junk(Bytes(64, 0xEE));
  // The entry count would be 0xEEEE, 61166, in either byte order, which 64 bytes cannot hold.
  EXPECT_FALSE(TIETagsHandlerRelocator(junk, 0, 10, true).Relocate());
  EXPECT_EQ(junk.Bytes(), Bytes(64, 0xEE));
}

// Sets the maker-note handling for one scope.
struct Handling {
  // The old value is saved in the initializer, before the body overwrites the shared setting. Give
  // the object a name: a temporary would restore the setting at the end of its own statement.
  explicit Handling(TIEEXIFMakerNotesHandling h) : saved(IEGlobalSettings().EXIFMakerNotesHandling) {
    IEGlobalSettings().EXIFMakerNotesHandling = h;
  }
  // Also runs when a failed ASSERT returns early, so later tests do not inherit the setting.
  ~Handling() { IEGlobalSettings().EXIFMakerNotesHandling = saved; }
  TIEEXIFMakerNotesHandling saved;
};

Bytes WritePage(TIOParams& params) {
  TIEBitmap b(4, 4, ie24RGB);
  b.Fill(CreateRGB(10, 20, 30));
  TMemoryStream out;
  EXPECT_EQ(tiff_test::WritePage(out, b, params), 1);
  return out.Bytes();
}

// Loads the parameters under whatever maker-note handling is in force at the call, so a Handling
// object must be set up before it.
void ReadTags(const Bytes& file, TIOParams& p) {
  TMemoryStream s(file);
  IELoadParamsFromTIFF(s, p);
}

// Both files are written outside any Handling scope; only the reading varies. A decodable note
// tells discarding, raw only and decoding apart, and an undecodable one tells apart the settings
// that differ in what happens to the rest.
TEST(TiffMakerNote, TheHandlingSettingDecidesWhatIsReadAndWritten) {
  // A decodable note, written decoded, then read under each setting.
  const Bytes canon = Block("", true, 0);
  TIOParams params;
  params.SetEXIF_HasEXIFData(true);
  ASSERT_TRUE(params.EXIF_MakerNote().ReadFromBuffer(canon.data(), canon.size(), 0, true, 0, true));
  const Bytes file = WritePage(params);
  {
    Handling h(iemhDiscard);
    TIOParams p;
    ReadTags(file, p);
    EXPECT_TRUE(p.EXIF_MakerNote().IsEmpty());
  }
  {
    Handling h(iemhMaintainRawOnly);
    TIOParams p;
    ReadTags(file, p);
    EXPECT_TRUE(p.EXIF_MakerNote().Data().empty());
    EXPECT_GT(p.EXIF_MakerNote().UnparsedDataLength(), 0);
  }
  // These settings differ in their treatment of raw data, but a note that can be decoded must give
  // its tags under each.
  for (TIEEXIFMakerNotesHandling setting : {iemhDecodeOrDiscardRaw, iemhDecodeOrMaintainRaw, iemhDecodeAndSaveRaw}) {
    Handling h(setting);
    TIOParams p;
    ReadTags(file, p);
    ExpectTags(p.EXIF_MakerNote(), "setting " + std::to_string(int(setting)));
  }
  // A block that is no directory: dropped or kept raw, and written back as
  // it came.
  const Bytes apple = {'A', 'p', 'p', 'l', 'e', ' ', 'i', 'O', 'S', 0, 0, 1, 'M', 'M', 0, 9, 1, 2, 3};
  TIOParams raw;
  raw.SetEXIF_HasEXIFData(true);
  raw.EXIF_MakerNote().SetUnparsedData(std::string(apple.begin(), apple.end()));
  const Bytes rawFile = WritePage(raw);
  {
    Handling h(iemhDecodeOrDiscardRaw);
    TIOParams p;
    ReadTags(rawFile, p);
    EXPECT_TRUE(p.EXIF_MakerNote().IsEmpty());
  }
  // Read under the setting in force outside the scopes, which has to keep raw data for the checks
  // below to hold.
  TIOParams again, third;
  ReadTags(rawFile, again);
  const std::string& kept = again.EXIF_MakerNote().UnparsedData();
  EXPECT_EQ(Bytes(kept.begin(), kept.end()), apple);
  EXPECT_TRUE(again.EXIF_MakerNote().Data().empty());
  // A second round trip, from parameters that were themselves read from a file, shows that the raw
  // bytes do not change with repeated saves.
  ReadTags(WritePage(again), third);
  EXPECT_EQ(third.EXIF_MakerNote().UnparsedData(), kept);
}

// exiftool's reading of a file's maker note: its tag lines, and the warnings
// of its validation that concern maker notes.
struct Reading {
  std::string tags, warnings;
};

// Standard error is merged into the output, so a message printed there ends up in the tags and
// makes the comparison fail. The path is put in single quotes and must not contain one.
Reading Exiftool(const std::string& file) {
  Reading r;
  std::istringstream in(CommandOutput("exiftool -validate -warning -a -MakerNotes:all -s -s '" + file + "' 2>&1"));
  for (std::string line; std::getline(in, line);) {
    // The summary line covers the whole file, not just the maker note, so it would differ between
    // saves for unrelated reasons.
    if (line.rfind("Validate:", 0) == 0) continue;
    if (line.rfind("Warning:", 0) == 0) {
      // Leaving out the first letter matches both "Maker" and "maker".
      if (line.find("aker") != std::string::npos) r.warnings += line + "\n";
      continue;
    }
    r.tags += line + "\n";
  }
  return r;
}

Bytes JpegFile() {
  TIEBitmap b(16, 16, ie24RGB);
  b.Fill(CreateRGB(90, 120, 200));
  TMemoryStream out;
  TIOParams params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  WriteJpegStream(out, b, params, progress);
  return out.Bytes();
}

// The reading of each generated source file is the reference; each save must give the same tag
// lines and no maker-note warning. Five notes and six saves make 30 comparisons, all judged by a
// reader independent of this code. Without the tools the test is skipped.
TEST(TiffMakerNoteInterop, EverySaveKeepsMakerNotesReadableByExiftool) {
  for (const char* tool : {"exiftool", "/usr/bin/python3"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  IERegisterBuiltinCodecs();
  ScratchDir dir("tiff_makernote");
  const std::string script = std::string(KTV_TEST_SOURCE) + "/make_makernote_tiff.py";
  // The file name comes from the three arguments, so a repeated call writes the same path again. A
  // failed script is recorded, but the path is returned all the same.
  const auto make = [&](const std::string& style, const std::string& order, int pages) {
    const std::string file = dir / (style + order + std::to_string(pages) + ".tif");
    EXPECT_EQ(RunShell("/usr/bin/python3 '" + script + "' " + style + " " + order + " " + std::to_string(pages) +
                       " '" + file + "'"),
              0);
    return file;
  };
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  // Each save moves the maker note; the result goes to a file exiftool reads.
  using Save = std::function<Bytes(const std::string& style, const std::string& order)>;
  const auto readPage = [&](const std::string& file, TIEBitmap& bitmap, TIOParams& params) {
    TMemoryStream s(ReadFileBytes(file));
    int32_t pages = 0;
    TIFFReadStream(&bitmap, s, pages, params, progress, false, nullptr, true, true, false, false);
  };
  const auto writeTiff = [&](const std::string& style, const std::string& order) {
    TIEBitmap bitmap;
    TIOParams params;
    readPage(make(style, order, 1), bitmap, params);
    TMemoryStream out(Bytes(999, 0));  // the structure need not start the stream
    out.SetPosition(999);
    TIFFWriteStream(out, false, &bitmap, params, progress);
    // The 999 leading bytes are cut off, so offsets counted from the start of the stream instead
    // of the structure would now be 999 too high and exiftool would miss the values.
    return Bytes(out.Bytes().begin() + 999, out.Bytes().end());
  };
  const struct {
    const char* name;
    Save save;
  } saves[] = {
      {"TIFF written decoded", writeTiff},
      {"TIFF written raw",
       [&](const std::string& style, const std::string& order) {
         // Stays in force until the lambda returns and so covers both the read and the write
         // inside writeTiff.
         Handling h(iemhDecodeAndSaveRaw);
         return writeTiff(style, order);
       }},
      {"EXIF put into a JPEG",
       [&](const std::string& style, const std::string& order) {
         TIEBitmap bitmap;
         TIOParams params;
         readPage(make(style, order, 1), bitmap, params);
         TMemoryStream in(JpegFile()), out;
         EXPECT_TRUE(IEJpegInjectEXIF(in, out, params, progress));
         return out.Bytes();
       }},
      {"EXIF put into a big-endian TIFF",
       [&](const std::string& style, const std::string& order) {
         TIEBitmap bitmap;
         TIOParams params;
         readPage(make(style, order, 1), bitmap, params);
         // Big-endian whatever the order of the note's own file, so little-endian sources also go
         // through a change of byte order. The same stream serves as input and output.
         TMemoryStream target(ReadFileBytes(make("plain", "MM", 2)));
         EXPECT_TRUE(IEInjectTIFFEXIF(&target, &target, {}, {}, 0, params));
         return target.Bytes();
       }},
      {"page before it deleted",
       [&](const std::string& style, const std::string& order) {
         TMemoryStream s(ReadFileBytes(make(style, order, 2)));
         // The result is the number of pages left, here the second of the two.
         EXPECT_EQ(TIFFDeleteImStream(s, 0), 1);
         return s.Bytes();
       }},
      {"inserted before a page",
       [&](const std::string& style, const std::string& order) {
         TMemoryStream plain(ReadFileBytes(make("plain", order, 1))), note(ReadFileBytes(make(style, order, 1))),
             out;
         // The page with the note goes in at index 0, and the result counts the pages afterwards.
         EXPECT_EQ(TIFFInsertImStream(plain, note, 0, out), 2);
         return out.Bytes();
       }},
  };
  const struct {
    const char* style;
    const char* order;
  } notes[] = {{"canon", "II"}, {"canon", "MM"}, {"olympus", "II"}, {"nikon", "II"}, {"fuji", "MM"}};
  for (const auto& n : notes) {
    const Reading source = Exiftool(make(n.style, n.order, 1));
    // Without a non-empty, warning-free reference the comparisons below could pass on two empty
    // readings or blame a save for a fault of the source.
    ASSERT_NE(source.tags, "") << n.style;
    ASSERT_EQ(source.warnings, "") << n.style;
    for (const auto& s : saves) {
      // One name for each result, JPEG or TIFF, overwritten every time; it has no extension, so
      // exiftool goes by the content.
      const std::string file = dir / "saved";
      WriteFileBytes(file, s.save(n.style, n.order));
      const Reading saved = Exiftool(file);
      EXPECT_EQ(saved.tags, source.tags) << n.style << " " << n.order << ", " << s.name;
      EXPECT_EQ(saved.warnings, "") << n.style << " " << n.order << ", " << s.name;
    }
  }
}

}  // namespace
