// Lossless transforms against jpegtran (both decoded by djpeg), the crop and
// trim geometry, marker copying, the quality estimate and the IPTC and EXIF
// injections.
#include "formats/image/jpeg/JpegStreamOps.h"

#include "JpegTestSupport.h"
#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/metadata/ExifBlock.h"

using namespace jpegtest;
using namespace std::string_literals;

namespace {

// Gives each test a scratch folder and a 203x141 colour source. Neither side is a multiple of 8 or
// 16, so the files cjpeg makes from it have partial blocks at the right and bottom edges, which is
// where trimming matters.
class JpegStreamOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips the test when a tool is missing. The macro expands to a GTEST_SKIP, which returns from
    // SetUp and keeps the test body from running. exiftool is not listed because the one check
    // that uses it tests for it separately.
    KTV_REQUIRE_TOOLS("djpeg", "cjpeg", "jpegtran", "convert");
    src_ = dir_ / "src.ppm";
    // The fixed seed makes the fractal repeatable from run to run.
    ASSERT_EQ(Shell("convert -size 203x141 -seed 9 plasma:fractal -depth 8 " + src_), 0);
  }

  // Runs one lossless transform in memory and returns the bytes written. The last argument of the
  // call stays false here, so the EXIF orientation test calls IEJpegLosslessTransform itself to
  // pass true. An exception passes through to the caller, and then aborted is left unwritten.
  std::vector<uint8_t> Transform(const std::vector<uint8_t>& jpeg, TIEJpegTransform t, bool gray = false,
                                 TIEJpegCopyMarkers copy = jcCopyNone, TIERect rect = {}, bool* aborted = nullptr) {
    TMemoryStream in(jpeg), out;
    std::atomic<bool> flag{false};
    TProgressRec progress;
    NullProgressRec(flag, true, progress);
    IEJpegLosslessTransform(in, out, progress, t, gray, copy, rect, false);
    if (aborted) *aborted = flag.load();
    return out.Bytes();
  }

  ScratchDir dir_;
  std::string src_;
};

// Runs five kinds of input through ten operations. Both results are decoded by djpeg, so pixels
// are compared and the two files may differ in their bytes.
TEST_F(JpegStreamOps, TransformsEqualJpegtran) {
  // The sampling sets the iMCU, the smallest unit a lossless transform can move: 16x16 for 2x2,
  // 8x8 for 1x1 and 16x8 for 2x1. With 2x1 a quarter turn also swaps the horizontal and vertical
  // factors.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"4:2:0", "-sample 2x2"}, {"4:4:4", "-sample 1x1"}, {"4:2:2", "-sample 2x1"},
      {"grey", "-grayscale"},   {"progressive", "-progressive"}};
  struct Op {
    TIEJpegTransform t;
    bool gray;
    std::string jpegtran;
  };
  const std::vector<Op> ops = {
      {jtNone, false, ""},
      {jtRotate90, false, "-rotate 90"},
      {jtRotate180, false, "-rotate 180"},
      {jtRotate270, false, "-rotate 270"},
      {jtHorizFlip, false, "-flip horizontal"},
      {jtVertFlip, false, "-flip vertical"},
      {jtTranspose, false, "-transpose"},
      {jtTransverse, false, "-transverse"},
      {jtNone, true, "-grayscale"},
      {jtRotate90, true, "-grayscale -rotate 90"},
  };
  for (auto& [name, sampling] : inputs) {
    ASSERT_EQ(Shell("cjpeg " + sampling + " " + src_ + " > " + (dir_ / "in.jpg")), 0);
    const std::vector<uint8_t> jpeg = ReadFile(dir_ / "in.jpg");
    for (const Op& op : ops) {
      SCOPED_TRACE(name + " " + op.jpegtran);
      // Starts as true, so the check below passes only if Transform came back and stored a false
      // flag.
      bool aborted = true;
      WriteFile(dir_ / "ours.jpg", Transform(jpeg, op.t, op.gray, jcCopyNone, {}, &aborted));
      EXPECT_FALSE(aborted);
      // -trim drops the partial edge blocks that cannot be mirrored. For a horizontal flip, 203
      // columns become 192 with 16-pixel iMCUs (12 x 16) and 200 with 8-pixel blocks (25 x 8).
      ASSERT_EQ(Shell("jpegtran -trim " + op.jpegtran + " " + (dir_ / "in.jpg") + " > " + (dir_ / "ref.jpg")), 0);
      Pnm ours = Djpeg(dir_ / "ours.jpg"), ref = Djpeg(dir_ / "ref.jpg");
      // A failed decode yields an empty Pnm, and two empty ones compare equal, so the reference
      // must have pixels.
      EXPECT_GT(ref.pixels.size(), 0u);
      EXPECT_TRUE(SamePixels(ours, ref)) << ours.width << "x" << ours.height << " vs " << ref.width << "x"
                                         << ref.height;
    }
  }
}

TEST_F(JpegStreamOps, TrimAndCropGeometry) {
  ASSERT_EQ(Shell("convert -size 100x75 -seed 2 plasma:fractal -depth 8 " + (dir_ / "s.ppm") + " && cjpeg -sample 2x2 " +
                  (dir_ / "s.ppm") + " > " + (dir_ / "s.jpg")),
            0);
  const std::vector<uint8_t> jpeg = ReadFile(dir_ / "s.jpg");
  struct Case {
    const char* name;
    TIEJpegTransform t;
    TIERect rect;
    int width, height;
    std::string jpegtran;  // the same output region, for the pixels
  };
  // With 2x2 sampling the iMCU is 16x16. Rotating by 90 trims the 75 rows to 64, which become the
  // width. A crop moves its origin down to a multiple of 16 and grows to whole iMCUs: columns 20
  // to 59 start at 16 and end at 64, giving 48. The image edge stops that growth: from 80 to 100
  // is 20 columns, from 64 to 75 is 11 rows.
  const std::vector<Case> cases = {
      {"rotate 90", jtRotate90, {}, 64, 100, "-rotate 90 -trim"},
      {"crop inside", jtCut, {10, 10, 59, 59}, 64, 64, "-crop 64x64+0+0"},
      {"crop moved to the iMCU", jtCut, {20, 5, 59, 34}, 48, 48, "-crop 48x48+16+0"},
      {"crop past the edge", jtCut, {90, 70, 199, 199}, 20, 11, "-crop 20x11+80+64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "o.jpg", Transform(jpeg, c.t, false, jcCopyNone, c.rect));
    Pnm ours = Djpeg(dir_ / "o.jpg");
    EXPECT_EQ(ours.width, c.width);
    EXPECT_EQ(ours.height, c.height);
    // The reference crops already start on iMCU boundaries, so jpegtran has no origin to move.
    ASSERT_EQ(Shell("jpegtran " + c.jpegtran + " " + (dir_ / "s.jpg") + " > " + (dir_ / "r.jpg")), 0);
    EXPECT_TRUE(SamePixels(ours, Djpeg(dir_ / "r.jpg")));
  }
}

// A cjpeg file with extra segments after its JFIF header.
std::vector<uint8_t> WithSegments(std::vector<uint8_t> jpeg, const std::vector<std::pair<uint8_t, std::string>>& segs,
                                  bool dropJfif = false) {
  // Offset just past the first segment: 2 bytes of SOI, 2 of marker, then the big-endian length,
  // which counts its own two bytes. A JFIF segment of length 16 gives 20. The first segment must
  // start at byte 2.
  size_t at = 4 + size_t((jpeg[4] << 8) | jpeg[5]);
  if (dropJfif) {
    // Leaves only the SOI in front, so the new segments follow it directly, as in a camera file
    // that opens with EXIF.
    jpeg.erase(jpeg.begin() + 2, jpeg.begin() + long(at));
    at = 2;
  }
  std::vector<uint8_t> add;
  for (auto& [code, data] : segs) {
    // The length field includes itself, so the four bytes of "note" are stored with length 6. Data
    // may be at most 65533 bytes.
    add.insert(add.end(), {0xFF, code, uint8_t((data.size() + 2) >> 8), uint8_t(data.size() + 2)});
    add.insert(add.end(), data.begin(), data.end());
  }
  jpeg.insert(jpeg.begin() + long(at), add.begin(), add.end());
  return jpeg;
}

// Lists the marker codes in file order by hopping from length to length. It stops before SOS
// (0xDA), since the entropy-coded data after the scan header has no length to hop over.
std::vector<uint8_t> Codes(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> codes;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    codes.push_back(jpeg[at + 1]);
    at += 2 + size_t((jpeg[at + 2] << 8) | jpeg[at + 3]);
  }
  return codes;
}

TEST_F(JpegStreamOps, MarkerCopyOptions) {
  ASSERT_EQ(Shell("cjpeg " + src_ + " > " + (dir_ / "m.jpg")), 0);
  // The s suffix keeps the zero bytes inside the literals; a plain literal would end at the first
  // one.
  const std::vector<uint8_t> jpeg =
      WithSegments(ReadFile(dir_ / "m.jpg"), {{0xE1, "Exif\0\0II*\0"s}, {0xE2, "ICC_PROFILE\0\x01\x01xyz"s}, {0xFE, "note"}});
  struct Case {
    TIEJpegCopyMarkers option;
    std::vector<uint8_t> codes;  // up to the first table
  };
  // The JFIF header is expected with each option, even when no markers are copied.
  for (const Case& c : std::vector<Case>{{jcCopyNone, {0xE0}},
                                         {jcCopyComments, {0xE0, 0xFE}},
                                         {jcCopyAll, {0xE0, 0xE1, 0xE2, 0xFE}}}) {
    SCOPED_TRACE(int(c.option));
    std::vector<uint8_t> codes = Codes(Transform(jpeg, jtRotate180, false, c.option));
    // Cuts the list at the first quantization table (0xDB), so table and frame markers do not
    // matter. Without one, find returns the end and nothing is erased.
    codes.erase(std::find(codes.begin(), codes.end(), 0xDB), codes.end());
    EXPECT_EQ(codes, c.codes);
  }
}

TEST_F(JpegStreamOps, TransformFailures) {
  bool aborted = false;
  // Bytes that do not begin like a JPEG are reported through the abort flag. The two failures
  // further down arrive as exceptions instead.
  Transform(std::vector<uint8_t>(300, 0x42), jtRotate90, false, jcCopyNone, {}, &aborted);
  EXPECT_TRUE(aborted);
  ASSERT_EQ(Shell("cjpeg " + src_ + " > " + (dir_ / "b.jpg") + " && convert " + (dir_ / "b.jpg") +
                  " -colorspace CMYK " + (dir_ / "k.jpg")),
            0);
  // Caught by hand because the message text is compared too; a normal return is recorded as a
  // failure.
  try {
    Transform(ReadFile(dir_ / "k.jpg"), jtNone, true);
    ADD_FAILURE() << "grey from CMYK";
  } catch (const EIEJpegException& e) {
    EXPECT_STREQ(e.what(), "JPEG Corrupted (#28)");
  }
  std::vector<uint8_t> cut = ReadFile(dir_ / "b.jpg");
  // Keeps a valid start but loses the rest, so reading begins normally and then runs out of data.
  cut.resize(200);
  EXPECT_THROW(Transform(cut, jtRotate90), EIEJpegException);
}

TEST_F(JpegStreamOps, QualityEstimates) {
  struct Case {
    int quality;
    // Luminance table first, then chrominance.
    std::vector<int32_t> estimates;
  };
  // At quality 10 the tables are clipped at 255 for baseline, which lowers
  // the mean ratio: 12 for the luminance table, 17 for the chrominance one.
  for (const Case& c : std::vector<Case>{{50, {50, 50}}, {75, {75, 75}}, {90, {90, 90}}, {100, {100, 100}},
                                         {10, {12, 17}}}) {
    SCOPED_TRACE(c.quality);
    // Quality 10 scales the standard tables by 5000 / 10 = 500 percent, so an entry of 99 would
    // become 495 and -baseline limits it to 255.
    ASSERT_EQ(Shell("cjpeg -baseline -quality " + std::to_string(c.quality) + " " + src_ + " > " + (dir_ / "q.jpg")), 0);
    TMemoryStream s(ReadFile(dir_ / "q.jpg"));
    std::vector<int32_t> items;
    // The return value is the number of tables found; only that many leading items are compared.
    ASSERT_EQ(IEGetJpegQuality(s, items), 2);
    EXPECT_EQ(std::vector<int32_t>(items.begin(), items.begin() + 2), c.estimates);
    // The estimate above has moved the stream position, so the next call needs a rewind.
    s.SetPosition(0);
    // The stream quality is the integer mean of both estimates: for 12 and 17 it is 29 / 2 = 14.
    EXPECT_EQ(IECalcJpegStreamQuality(s), (c.estimates[0] + c.estimates[1]) / 2);
  }
  // Only SOI and EOI: no tables, hence a count of 0.
  TMemoryStream none(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9});
  std::vector<int32_t> items;
  EXPECT_EQ(IEGetJpegQuality(none, items), 0);
}

TEST_F(JpegStreamOps, IptcBlockPlacement) {
  ASSERT_EQ(Shell("cjpeg " + src_ + " > " + (dir_ / "p.jpg")), 0);
  const std::vector<uint8_t> base = ReadFile(dir_ / "p.jpg");
  const std::string exif = "Exif\0\0II*\0"s;
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    std::vector<uint8_t> codes;
  };
  // The new APP13 (0xED) belongs after the APP1 and before the first table, with or without a JFIF
  // header. In the second case one 0xED must take the place of both old ones.
  const std::vector<Case> cases = {
      {"camera file", WithSegments(base, {{0xE1, exif}}, true), {0xE1, 0xED, 0xDB}},
      {"camera file with APP13", WithSegments(base, {{0xE1, exif}, {0xED, "old"}, {0xED, "older"}}, true),
       {0xE1, 0xED, 0xDB}},
      {"JFIF and APP1", WithSegments(base, {{0xE1, exif}}), {0xE0, 0xE1, 0xED, 0xDB}},
  };
  TIEIPTCInfoList iptc;
  iptc.AddStringItem(2, 120, "Caption");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream in(c.input), out;
    TProgressRec progress;
    std::atomic<bool> flag{false};
    NullProgressRec(flag, true, progress);
    EXPECT_TRUE(IEJpegInjectIPTC(in, out, iptc, progress));
    std::vector<uint8_t> codes = Codes(out.Bytes());
    // Compares only the leading codes. The min keeps resize from padding a short list with zeros,
    // so a missing segment still shows as a mismatch.
    codes.resize(std::min(codes.size(), c.codes.size()));
    EXPECT_EQ(codes, c.codes);
    WriteFile(dir_ / "i.jpg", out.Bytes());
    EXPECT_TRUE(SamePixels(Djpeg(dir_ / "i.jpg"), Djpeg(dir_ / "p.jpg")));
    if (HaveTool("exiftool")) { EXPECT_EQ(Output("exiftool -s3 -IPTC:Caption-Abstract " + (dir_ / "i.jpg")), "Caption\n"); }
  }
  TIEIPTCInfoList huge;
  // More than the 65533 data bytes one segment can hold, so the injection must report false and
  // write no APP13.
  huge.AddStringItem(2, 120, std::string(70000, 'x'));
  TMemoryStream in(base), out;
  TProgressRec progress;
  std::atomic<bool> flag{false};
  NullProgressRec(flag, true, progress);
  EXPECT_FALSE(IEJpegInjectIPTC(in, out, huge, progress));
  std::vector<uint8_t> codes = Codes(out.Bytes());
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xED), 0);
  // Ends in the middle of a segment header, after one of the two length bytes.
  TMemoryStream bad(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0x05, 0x00}), out2;
  EXPECT_FALSE(IEJpegInjectIPTC(bad, out2, iptc, progress));
}

TEST_F(JpegStreamOps, ExifBlockReplacement) {
  ASSERT_EQ(Shell("cjpeg " + src_ + " > " + (dir_ / "e.jpg")), 0);
  const std::string xmp = std::string(kXmpJpegNamespace, sizeof kXmpJpegNamespace) + "<x/>";
  // EXIF and XMP both travel in APP1 and differ only in their leading bytes. The old EXIF has to
  // go while the XMP stays.
  const std::vector<uint8_t> input = WithSegments(ReadFile(dir_ / "e.jpg"), {{0xE1, "Exif\0\0OLD"s}, {0xE1, xmp}});
  TIOParams params;
  params.SetEXIF_HasEXIFData(true);
  params.SetEXIF_Make("ACME");
  TProgressRec progress;
  std::atomic<bool> flag{false};
  NullProgressRec(flag, true, progress);
  {
    // Without a way to build the block the file's EXIF would be lost: nothing is copied.
    TMemoryStream in(input), out;
    EXPECT_FALSE(IEJpegInjectEXIF(in, out, params, progress));
    EXPECT_EQ(out.Size(), 0);
  }
  // Installs the hooks that build the block, and removes them when destroyed. It must come after
  // the block above, which relies on their absence, and live through the injection below.
  FakeExifTiff tiff;
  TMemoryStream in(input), out;
  EXPECT_TRUE(IEJpegInjectEXIF(in, out, params, progress));
  const std::vector<uint8_t>& b = out.Bytes();
  std::vector<std::string> app1;
  size_t at = 2;
  std::vector<uint8_t> codes;
  while (at + 4 <= b.size() && b[at + 1] != 0xDB) {
    size_t len = size_t((b[at + 2] << 8) | b[at + 3]);
    codes.push_back(b[at + 1]);
    // The payload begins after marker and length, at + 4, and ends at at + 2 + len because len
    // counts its own two bytes.
    if (b[at + 1] == 0xE1) app1.emplace_back(b.begin() + long(at + 4), b.begin() + long(at + 2 + len));
    at += 2 + len;
  }
  EXPECT_EQ(codes, std::vector<uint8_t>({0xE0, 0xE1, 0xE1}));
  ASSERT_EQ(app1.size(), 2u);
  // The fake writer puts out its header and the make, with no orientation field because none was
  // set.
  EXPECT_EQ(app1[0], "Exif\0\0II*\0ACME"s);
  EXPECT_EQ(app1[1], xmp);
}

TEST_F(JpegStreamOps, TransformRewritesTheExifOrientation) {
  FakeExifTiff tiff;
  ASSERT_EQ(Shell("cjpeg " + src_ + " > " + (dir_ / "o.jpg")), 0);
  // For the fake reader, O6 is orientation 6 and T says that the block has a thumbnail.
  const std::vector<uint8_t> input = WithSegments(ReadFile(dir_ / "o.jpg"), {{0xE1, "Exif\0\0II*\0O6;T"s}});
  TMemoryStream in(input), out;
  std::atomic<bool> flag{false};
  TProgressRec progress;
  NullProgressRec(flag, true, progress);
  // The turn trims 141 rows to 128, giving 128x203. Fitting 203 into 160 scales the width to 128 x
  // 160 / 203 = 100.9, so the new thumbnail is 101x160. The make is empty, so ";O1" directly
  // follows the TIFF header.
  IEJpegLosslessTransform(in, out, progress, jtRotate90, false, jcCopyAll, {}, true);
  EXPECT_FALSE(flag.load());
  const std::vector<uint8_t>& b = out.Bytes();
  std::vector<std::string> app1;
  for (size_t at = 2; at + 4 <= b.size() && b[at + 1] != 0xDA;) {
    const size_t len = size_t((b[at + 2] << 8) | b[at + 3]);
    if (b[at + 1] == 0xE1) app1.emplace_back(b.begin() + long(at + 4), b.begin() + long(at + 2 + len));
    at += 2 + len;
  }
  // Orientation 1 after the turn, and a new thumbnail of the turned 128 x 203 image fitted into 160 x 160.
  EXPECT_EQ(app1, std::vector<std::string>({"Exif\0\0II*\0;O1|thumb 101x160"s}));
  WriteFile(dir_ / "t.jpg", b);
  // The reference comes from the file without EXIF, which has the same image data.
  ASSERT_EQ(Shell("jpegtran -rotate 90 -trim " + (dir_ / "o.jpg") + " > " + (dir_ / "r.jpg")), 0);
  EXPECT_TRUE(SamePixels(Djpeg(dir_ / "t.jpg"), Djpeg(dir_ / "r.jpg")));
}

TEST_F(JpegStreamOps, SizeFromTheFrameHeader) {
  ASSERT_EQ(Shell("cjpeg " + src_ + " > " + (dir_ / "z.jpg")), 0);
  int32_t w = 0, h = 0;
  IEGetJPEGSize(dir_ / "z.jpg", w, h);
  EXPECT_EQ(w, 203);
  EXPECT_EQ(h, 141);
  // A PPM is not a JPEG. Both variables still hold the size read before, so the -1 values must
  // come from this call.
  IEGetJPEGSize(src_, w, h);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
}

}  // namespace
