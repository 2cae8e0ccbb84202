/*
 * Tests how IPTC items and JPEG markers turn into bytes and back. Item lists are saved in the
 * standard form, bare or wrapped in a Photoshop resource, and in a private stream form, then
 * loaded into a second list and compared; damaged input shows how much each loader keeps. The
 * marker tests cover sorting, the size limit and patching a resolution record in place. At the end
 * both halves meet, when keywords are spliced into a JPEG as an APP13 segment and read by an
 * external tool.
 */
#include "formats/image/metadata/IPTC.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/JpegMarkers.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

TEST(IPTC, VersionOnlyListWritesJustTheHeaderOrTheVersionRecord) {
  TIEIPTCInfoList list;
  list.AddStringItem(2, 0, "\x00\x02");
  // A 5-byte item header and 2 bytes of version make 7, and a zero pads the buffer to 8.
  EXPECT_EQ(list.SaveToStandardBuffer(false), std::string("\x1C\x02\x00\x00\x02\x00\x02\x00", 8));
  std::string withHeader = list.SaveToStandardBuffer(true);
  // The wrapper is 14 bytes of signature, 4 of "8BIM", 2 of id, 2 of empty name and 4 of size, 26
  // in all. The size at offset 22 is zero because the version alone is not written here.
  ASSERT_EQ(withHeader.size(), 26u);
  EXPECT_EQ(withHeader.substr(0, 14), std::string("Photoshop 3.0\0", 14));
  EXPECT_EQ(withHeader.substr(22, 4), std::string(4, '\0'));
  EXPECT_TRUE(TIEIPTCInfoList().SaveToStandardBuffer(true).empty());
}

TEST(IPTC, RoundTripsShortAndExtendedDatasets) {
  TIEIPTCInfoList list;
  list.AddStringItem(2, 25, "sun");
  // Above 32767 the two length bytes no longer suffice, so this item needs the extended form.
  std::string caption(40000, 'c');
  list.AddStringItem(2, 120, caption);
  list.AddStringItem(2, 5, "odd");
  for (bool header : {false, true}) {
    std::string buf = list.SaveToStandardBuffer(header);
    EXPECT_EQ(buf.size() % 2, 0u);
    if (header) {
      uint32_t size = uint32_t(uint8_t(buf[22])) << 24 | uint32_t(uint8_t(buf[23])) << 16 |
                      uint32_t(uint8_t(buf[24])) << 8 | uint8_t(buf[25]);
      // Short items have a 5-byte header and the extended one has 9. The sum is 40025, an odd
      // number, and the padding byte in the buffer is not counted in the size.
      EXPECT_EQ(size, 5u + 3 + 9 + 40000 + 5 + 3);
    }
    // 0x78 is dataset 120; 0x80 0x04 has the top bit set and says that a 4-byte length follows.
    EXPECT_NE(buf.find("\x1C\x02\x78\x80\x04", 0, 5), std::string::npos);
    TIEIPTCInfoList back;
    ASSERT_TRUE(back.LoadFromStandardBuffer(buf.data(), buf.size()));
    // Loading the standard form does not count as a change by the user, whereas the private stream
    // further down does set the flag.
    EXPECT_FALSE(back.UserChanged());
    int base = header ? 0 : 1;  // the version record comes back without the header
    ASSERT_EQ(back.Count(), 3 + base);
    EXPECT_EQ(back.StringItem(base + 1), caption);
    EXPECT_EQ(back.StringItem(base + 2), "odd");
  }
}

TEST(IPTC, DamagedBuffersKeepWhatWasComplete) {
  TIEIPTCInfoList list;
  list.AddStringItem(2, 25, "first");
  list.AddStringItem(2, 25, "second");
  // 7 bytes of version, 10 for the first item and 11 for the second. Cutting 3 leaves the second
  // with 3 of its 6 characters, so it is dropped and two items remain.
  std::string buf = list.SaveToStandardBuffer(false);
  struct Case {
    std::string data;
    int items;
  } cases[] = {
      {buf.substr(0, buf.size() - 3), 2},                      // second item cut: version + first
      {"Photoshop 3.0\0no resource here"s, 0},                 // no 8BIM 0x0404
      {std::string("\x1C\x02\x19\x80\x08", 5) + std::string(20, 'x'), 0},  // length of length 8
      {std::string("\x1C\x02\x19\xFF\xFF", 5), 0},             // huge extended length
      {std::string("\x1C\x02\x19\x80\x04\xFF\xFF\xFF\xFF", 9), 0},
  };
  for (const auto& c : cases) {
    TIEIPTCInfoList back;
    // The loader returns true as soon as one item was complete, even if the buffer is damaged
    // after it.
    EXPECT_EQ(back.LoadFromStandardBuffer(c.data.data(), c.data.size()), c.items > 0);
    EXPECT_EQ(back.Count(), c.items);
  }
}

TEST(IPTC, ResourceSizeContainingTheTagByteIsNotTakenForData) {
  TIEIPTCInfoList list;
  list.AddStringItem(2, 120, std::string(7163, 'a'));  // resource size 7168 = 0x00001C00
  std::string buf = list.SaveToStandardBuffer(true);
  // The byte 0x1C at offset 24 belongs to the size, though it equals the byte that opens an item.
  // The loader has to step over the resource header and not search for the first 0x1C.
  ASSERT_EQ(buf.substr(22, 4), std::string("\x00\x00\x1C\x00", 4));
  TIEIPTCInfoList back;
  ASSERT_TRUE(back.LoadFromStandardBuffer(buf.data(), buf.size()));
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.DataSet(0), 120);
  EXPECT_EQ(back.StringItem(0), std::string(7163, 'a'));
}

TEST(IPTC, PrivateStreamRoundTripsAndRefusesTruncation) {
  TIEIPTCInfoList list;
  list.AddStringItem(2, 25, "k");
  list.AddStringItem(1, 90, "\x1B%G");
  std::string s;
  list.SaveToStream(s);
  TIEIPTCInfoList back;
  ByteReader r(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  ASSERT_TRUE(back.LoadFromStream(r));
  EXPECT_EQ(back.Count(), 2);
  EXPECT_EQ(back.RecordNumber(1), 1);
  EXPECT_TRUE(back.UserChanged());
  ByteReader cut(reinterpret_cast<const uint8_t*>(s.data()), s.size() - 1);
  TIEIPTCInfoList partial;
  // Unlike the standard form, a truncated private stream is refused as a whole, and what the list
  // held before must survive.
  partial.AddStringItem(2, 5, "kept");
  EXPECT_FALSE(partial.LoadFromStream(cut));
  EXPECT_EQ(partial.StringItem(0), "kept");
}

TEST(JpegMarkers, SortPutsEXIFFirstAndICCChunksInSequence) {
  TIEMarkerList m;
  // The 12-byte identifier is followed by the chunk number and the chunk count. "data" is a
  // literal of its own because d and a are hex digits and would be drawn into the escape before
  // them.
  std::string icc2 = std::string("ICC_PROFILE\0", 12) + "\x02\x02" + "data";
  std::string icc1 = std::string("ICC_PROFILE\0", 12) + "\x01\x02" + "data";
  m.AddMarker(kJpegAPP13, "8BIM", 4);
  m.AddMarker(kJpegAPP2, icc2.data(), icc2.size());
  m.AddMarker(kJpegAPP1, "http://ns.adobe.com/xap/1.0/", 28);
  m.AddMarker(kJpegAPP2, icc1.data(), icc1.size());
  m.AddMarker(kJpegAPP1, "Exif\0\0", 6);
  // Expected order: EXIF, the other APP1, the two ICC chunks by number, then APP13, whatever the
  // order of adding.
  m.Sort();
  ASSERT_EQ(m.Count(), 5);
  EXPECT_EQ(m.MarkerBytes(0), std::string("Exif\0\0", 6));
  EXPECT_EQ(m.MarkerType(1), kJpegAPP1);
  EXPECT_EQ(m.MarkerBytes(2), icc1);
  EXPECT_EQ(m.MarkerBytes(3), icc2);
  EXPECT_EQ(m.MarkerType(4), kJpegAPP13);
}

TEST(JpegMarkers, OversizeDataIsRefusedNotCut) {
  TIEMarkerList m;
  std::string big(kMaxJpegMarkerData + 1, 'x');
  EXPECT_EQ(m.AddMarker(kJpegAPP1, big.data(), big.size()), -1);
  EXPECT_EQ(m.Count(), 0);
  // Data of exactly the limit is accepted and the index of the new marker returned; -1 above means
  // refused.
  EXPECT_EQ(m.AddMarker(kJpegAPP1, big.data(), kMaxJpegMarkerData), 0);
  // A refused replacement must leave the stored marker as it was, which the length check confirms.
  EXPECT_FALSE(m.SetMarker(0, kJpegAPP1, big.data(), big.size()));
  EXPECT_EQ(m.MarkerLength(0), kMaxJpegMarkerData);
  EXPECT_FALSE(m.InsertMarker(0, big.data(), kJpegAPP2, big.size()));
  std::string s;
  m.SaveToStream(s);
  TIEMarkerList back;
  ByteReader r(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  ASSERT_TRUE(back.LoadFromStream(r));
  EXPECT_EQ(back.MarkerBytes(0), m.MarkerBytes(0));
}

// Builds a Photoshop resource 0x03ED: signature, id, name with a length byte, big-endian size 16
// and 16 zero bytes. Length byte and name together are padded to an even count, so "" and "ab" get
// a zero and "abc" does not.
std::string ResolutionRecord(const std::string& name) {
  std::string r = "8BIM\x03\xED";
  r.push_back(char(name.size()));
  r += name;
  if ((1 + name.size()) % 2) r.push_back('\0');
  r += std::string("\x00\x00\x00\x10", 4) + std::string(16, '\0');
  return r;
}

TEST(JpegMarkers, ResolutionRecordIsUpdatedInsideItsBoundsOnly) {
  for (const std::string name : {"", "abc", "ab"}) {
    TIEMarkerList m;
    std::string data = "Photoshop 3.0" + std::string(1, '\0') + ResolutionRecord(name) + "TAIL";
    m.AddMarker(kJpegAPP13, data.data(), data.size());
    ASSERT_TRUE(UpdateAPP138BimResolution(m, 300, 200)) << name;
    const std::string& out = m.MarkerBytes(0);
    // Counts back from the end, over "TAIL" and the 16 data bytes, so the position holds for each
    // name length.
    size_t rec = out.size() - 4 - 16;
    // The resolution is 16.16 fixed point: 300 is 0x012C followed by a zero fraction, then two
    // unit fields of 1. The vertical 200 is 0x00C8 in the same form.
    EXPECT_EQ(out.substr(rec, 8), std::string("\x01\x2C\x00\x00\x00\x01\x00\x01", 8)) << name;
    EXPECT_EQ(out.substr(rec + 8, 4), std::string("\x00\xC8\x00\x00", 4));
    EXPECT_EQ(out.substr(out.size() - 4), "TAIL");
  }
  TIEMarkerList cut;
  std::string data = ResolutionRecord("");
  // The record still declares 16 bytes but only 13 are left, so the update has to return false and
  // leave the marker unchanged.
  data.resize(data.size() - 3);
  cut.AddMarker(kJpegAPP13, data.data(), data.size());
  EXPECT_FALSE(UpdateAPP138BimResolution(cut, 300, 300));
  EXPECT_EQ(cut.MarkerBytes(0), data);
}

}  // namespace

namespace {

// Collects what the command prints until its output ends. If it cannot be started the result is
// empty, and its exit status is not looked at.
std::string RunCommand(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Keywords written by us into a JPEG's APP13 marker read back in an
// independent reader unchanged.
TEST(IPTC, KeywordsInAJpegReadBackInExiftool) {
  if (std::system("command -v exiftool >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "exiftool or ImageMagick missing";
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("ktv_iptc_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ASSERT_EQ(std::system(("convert -size 8x8 xc:red " + (dir / "base.jpg").string()).c_str()), 0);
  std::ifstream in(dir / "base.jpg", std::ios::binary);
  std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The splice below cuts after the first two bytes, so they have to be there.
  ASSERT_GE(jpeg.size(), 2u);

  TIOParams params;
  params.WriteIPTCField(2, 25, "sun, sea ,sand");
  params.WriteIPTCField(2, 120, "Hello");
  std::string app13 = params.IPTC_Info().SaveToStandardBuffer(true);
  ASSERT_LE(app13.size(), kMaxJpegMarkerData);
  std::string segment = "\xFF\xED";
  // The segment length is big-endian and includes its own two bytes, hence the + 2.
  segment += char((app13.size() + 2) >> 8);
  segment += char((app13.size() + 2) & 0xFF);
  segment += app13;
  // The segment goes right behind the two-byte start marker of the JPEG. The temporary stream
  // closes the file at the end of the statement, before exiftool opens it.
  std::ofstream(dir / "out.jpg", std::ios::binary) << jpeg.substr(0, 2) + segment + jpeg.substr(2);

  std::string out = RunCommand("exiftool -s3 -IPTC:Keywords -IPTC:Caption-Abstract " + (dir / "out.jpg").string());
  // With -s3 exiftool prints bare values, one tag per line, and joins the keywords with a comma
  // and a space. The stray blanks of the input were already trimmed when the field was written.
  EXPECT_EQ(out, "sun, sea, sand\nHello\n");
  fs::remove_all(dir);
}

}  // namespace
