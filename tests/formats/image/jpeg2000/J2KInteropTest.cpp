// The JPEG 2000 codec against OpenJPEG's own tools: files made by
// opj_compress across depths, signedness, component counts, subsampling,
// tiles, progressions, layers and reductions decode with zero differing
// pixels against opj_decompress; what we write decodes in opj_decompress to
// the source exactly when lossless, and opj_dump shows what was asked.
// Each test skips, naming the tool, when a tool is missing.
#include <cmath>
#include <regex>

#include "formats/image/jpeg2000/J2KTestSupport.h"

using namespace j2k_test;

namespace {

// Stops at the first absent tool and names it in missing, which stays untouched when the tools are
// all there.
bool HaveAll(std::initializer_list<const char*> tools, std::string& missing) {
  for (const char* t : tools)
    if (!HaveTool(t)) {
      missing = t;
      return false;
    }
  return true;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and let the test run on. The do-while wrapper makes it behave as one
// statement.
#define REQUIRE_TOOLS(...)                                                                \
  do {                                                                                    \
    std::string missing;                                                                  \
    if (!HaveAll({__VA_ARGS__}, missing)) GTEST_SKIP() << missing << " is not installed"; \
  } while (0)

// Sources made once: a 200 x 128 picture in colour, 16-bit grey, with alpha
// and 1-bit, and raw planes for what PNM cannot hold (signed and 12-bit
// samples, two components).
class J2KInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without these tools no sources can be made and dir_ stays null, so a test has to check for
    // its tools before it uses Path.
    if (!HaveTool("convert") || !HaveTool("opj_compress")) return;
    dir_ = new ScratchDir("j2k_interop");
    const std::string d = dir_->Path();
    // The commands build on one another, as the later pictures are derived from rgb.ppm. The
    // factor 1.003 keeps the 16-bit samples from being 8-bit values repeated in both bytes. One
    // alpha ramp runs across the picture and the other runs down, so swapped axes would show.
    RunShell("cd " + d +
             " && convert rose: -resize 200x128! -depth 8 rgb.ppm"
             " && convert rgb.ppm -colorspace gray -depth 16 -evaluate multiply 1.003 g16.pgm"
             " && convert rgb.ppm -alpha set -channel A -fx 'i/w' +channel rgba.png"
             " && convert rgb.ppm -colorspace gray -threshold 50% -depth 1 g1.pgm"
             " && convert rgb.ppm -colorspace gray -alpha set -channel A -fx 'j/h' +channel ga.png");
    // Planar raw samples: 12-bit signed grey, 12-bit unsigned grey, and two
    // 8-bit components.
    RunShell("cd " + d + " && /usr/bin/python3 -c \"\n"
             "import struct\n"
             "w, h = 64, 48\n"
             "s = [((x * 64 + y * 21) % 4096) - 2048 for y in range(h) for x in range(w)]\n"
             "open('s12.raw', 'wb').write(struct.pack('<%dh' % len(s), *s))\n"
             "u = [(x * 61 + y * 37) % 4096 for y in range(h) for x in range(w)]\n"
             "open('u12.raw', 'wb').write(struct.pack('<%dH' % len(u), *u))\n"
             "g = bytes((x * 4 + y) % 256 for y in range(h) for x in range(w))\n"
             "a = bytes((255 - 5 * y) % 256 for y in range(h) for x in range(w))\n"
             "open('ga.raw', 'wb').write(g + a)\n\"");
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Cleared so that no dangling pointer remains if the suite is set up again in the same
    // process, as with repeated runs.
    dir_ = nullptr;
  }
  // Valid only once SetUpTestSuite has created the directory, since dir_ is dereferenced
  // unchecked.
  static std::string Path(const std::string& name) { return *dir_ / name; }

  static ScratchDir* dir_;
};

ScratchDir* J2KInterop::dir_ = nullptr;

// Our reduction and the reference's arguments are separate because they need not match. For our -1
// or a value beyond the levels, opj_decompress is given the reduction we are expected to arrive
// at.
struct DecodeCase {
  const char* name;
  const char* source;
  const char* encode;  // opj_compress options
  const char* output;
  int32_t reduce;             // ours
  const char* referenceArgs;  // opj_decompress options
  int32_t loadWidth = 0, loadHeight = 0;
  // Compare with the reference's PGM samples moved to the top of 16 bits
  // (its PNG output scales precisions between 9 and 15 bits instead).
  bool pnm = false;
};

TEST_F(J2KInterop, FilesFromOpjCompressDecodeAsOpjDecompress) {
  REQUIRE_TOOLS("convert", "identify", "opj_compress", "opj_decompress");
  // Where the two sides differ: a 50 x 32 load size for a 200 x 128 picture means two halvings, so
  // the reference uses -r 2. With -n 3 the file has three resolutions and allows two reductions,
  // so our 5 must act as 2.
  const DecodeCase cases[] = {
      {"lossless colour JP2", "rgb.ppm", "", "a.jp2", 0, ""},
      {"lossy ratio 20 code stream", "rgb.ppm", "-r 20", "b.j2k", 0, ""},
      {"RLCP progression", "rgb.ppm", "-p RLCP", "c.jp2", 0, ""},
      {"RPCL progression, precincts", "rgb.ppm", "-p RPCL -c [32,32],[16,16]", "c2.j2k", 0, ""},
      {"three layers", "rgb.ppm", "-r 40,10,1", "d.jp2", 0, ""},
      {"irreversible 9/7", "rgb.ppm", "-I", "e.jp2", 0, ""},
      {"tiles 64 x 48", "rgb.ppm", "-t 64,48", "f.jp2", 0, ""},
      {"tiles, reduction 1", "rgb.ppm", "-t 64,48", "g.jp2", 1, "-r 1"},
      {"reduction 3", "rgb.ppm", "", "h.j2k", 3, "-r 3"},
      {"reduction -1, quarter load size", "rgb.ppm", "", "i.jp2", -1, "-r 2", 50, 32},
      {"reduction beyond the levels is clamped", "rgb.ppm", "-n 3", "j.jp2", 5, "-r 2"},
      {"image offset", "rgb.ppm", "-d 3,5", "k.j2k", 0, ""},
      {"16-bit grey", "g16.pgm", "", "l.j2k", 0, ""},
      {"16-bit grey, reduction 2", "g16.pgm", "-t 50,50", "m.jp2", 2, "-r 2"},
      {"1-bit grey", "g1.pgm", "", "n.j2k", 0, ""},
      {"RGBA JP2", "rgba.png", "", "o.jp2", 0, ""},
      {"RGBA code stream", "rgba.png", "", "p.j2k", 0, ""},
      {"grey and alpha JP2", "ga.png", "", "q.jp2", 0, ""},
      {"12-bit signed grey", "s12.raw", "-F 64,48,1,12,s", "r.j2k", 0, ""},
      {"12-bit grey", "u12.raw", "-F 64,48,1,12,u", "s.j2k", 0, "", 0, 0, true},
      {"two components", "ga.raw", "-F 64,48,2,8,u", "t.j2k", 0, ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference's name is built from the case's own output name, so one case can't read a file
    // left by another. The extension also tells opj_decompress which format to write.
    const std::string file = Path(c.output), ref = Path(std::string(c.output) + (c.pnm ? ".pgm" : ".png"));
    ASSERT_EQ(RunShell("opj_compress -i " + Path(c.source) + " -o " + file + " " + c.encode + " >/dev/null 2>&1"), 0);
    ASSERT_EQ(RunShell("opj_decompress -i " + file + " -o " + ref + " " + c.referenceArgs + " >/dev/null 2>&1"), 0);
    Rgba16 expected;
    // Both readers bring the reference to 16-bit RGBA, the form Pixels gives for our bitmap, so
    // one comparison serves all depths.
    ASSERT_TRUE(c.pnm ? ReadPnmShifted(ref, expected) : ReadWithMagick(ref, expected));
    const Decoded ours = Decode(ReadFileBytes(file), [&](TIOParams& p) {
      p.SetJ2000_Reduce(c.reduce);
      p.SetLoadToWidth(c.loadWidth);
      p.SetLoadToHeight(c.loadHeight);
    });
    ASSERT_TRUE(ours.ok) << ours.error;
    EXPECT_EQ(Differing(Pixels(ours.bitmap), expected), 0) << FirstDifference(Pixels(ours.bitmap), expected);
  }
}

// Every component subsampled by two: the image grid is twice the samples,
// and each sample covers two by two pixels of ours.
TEST_F(J2KInterop, SubsampledComponentsSampleThroughTheMaps) {
  REQUIRE_TOOLS("convert", "identify", "opj_compress", "opj_decompress");
  const std::string file = Path("sub.j2k"), ref = Path("sub.png");
  ASSERT_EQ(RunShell("opj_compress -i " + Path("rgb.ppm") + " -o " + file + " -s 2,2 >/dev/null 2>&1"), 0);
  ASSERT_EQ(RunShell("opj_decompress -i " + file + " -o " + ref + " >/dev/null 2>&1"), 0);
  Rgba16 expected;
  ASSERT_TRUE(ReadWithMagick(ref, expected));
  const Decoded ours = Decode(ReadFileBytes(file));
  ASSERT_TRUE(ours.ok) << ours.error;
  const Rgba16 got = Pixels(ours.bitmap);
  // The grid runs from the first sample to the last without a trailing gap: 200 samples at a step
  // of 2 cover 199 * 2 + 1 = 399 columns, and 128 rows become 255.
  ASSERT_EQ(got.w, 2 * expected.w - 1);
  ASSERT_EQ(got.h, 2 * expected.h - 1);
  int64_t differing = 0;
  for (int y = 0; y < got.h; ++y)
    for (int x = 0; x < got.w; ++x)
      if (!std::equal(got.At(x, y), got.At(x, y) + 4, expected.At(x / 2, y / 2))) ++differing;
  EXPECT_EQ(differing, 0);
}

// Sources of our writer: the decoded picture in each pixel format.
TIEBitmap SourceOf(const std::string& png16, TIEPixelFormat format, bool alpha) {
  Rgba16 px;
  // An EXPECT is used because the fatal ASSERT form can't stand in a function that returns a
  // value.
  EXPECT_TRUE(ReadWithMagick(png16, px));
  TIEBitmap b(px.w, px.h, format);
  for (int y = 0; y < px.h; ++y) {
    uint8_t* row = b.GetScanLine(y);
    for (int x = 0; x < px.w; ++x) {
      const uint16_t* p = px.At(x, y);
      switch (format) {
        // Grey formats take the green channel instead of a weighted mix, which is enough because
        // the tests compare with the finished bitmap. Here the cut is at half of the 16-bit range.
        case ie1g: if (p[1] >= 32768) row[x >> 3] |= uint8_t(0x80 >> (x & 7)); break;
        // An 8-bit value v is held as v * 257 in 16 bits, so the shift gets it back exactly: 200
        // is stored as 51400, and 51400 >> 8 is 200.
        case ie8g: row[x] = uint8_t(p[1] >> 8); break;
        case ie16g: reinterpret_cast<uint16_t*>(row)[x] = p[1]; break;
        case ie48RGB: reinterpret_cast<TRGB48*>(row)[x] = TRGB48{p[0], p[1], p[2]}; break;
        // The source pixel holds red, green, blue in that order, while the bitmap row wants blue
        // first.
        default: row[3 * x] = uint8_t(p[2] >> 8), row[3 * x + 1] = uint8_t(p[1] >> 8), row[3 * x + 2] = uint8_t(p[0] >> 8);
      }
    }
  }
  if (alpha) {
    TIEBitmap* a = b.GetAlphaChannel();
    for (int y = 0; y < px.h; ++y)
      for (int x = 0; x < px.w; ++x) a->GetScanLine(y)[x] = uint8_t(px.At(x, y)[3] >> 8);
    b.SyncFull();
  }
  return b;
}

struct WriteCase {
  const char* name;
  TIEPixelFormat format;
  bool alpha;
  TIEJ2KOutput output;
  TIOJ2000ScalableBy order;
  // With that format, C prints zero without the prefix, hence "0" beside "0x1".
  const char* progression;  // as opj_dump prints it ("%#x")
};

TEST_F(J2KInterop, LosslessWritesDecodeInOpjDecompressToTheSource) {
  REQUIRE_TOOLS("convert", "identify", "opj_decompress", "opj_dump");
  const std::string source = Path("rgba.png");
  const WriteCase cases[] = {
      {"colour JP2, rate order", ie24RGB, false, ieJ2KOutputJP2, ioJ2000_Rate, "0"},
      {"colour code stream, resolution order", ie24RGB, false, ieJ2KOutputCodeStream, ioJ2000_Resolution, "0x1"},
      {"RGBA JP2", ie24RGB, true, ieJ2KOutputJP2, ioJ2000_Rate, "0"},
      {"48-bit colour", ie48RGB, false, ieJ2KOutputJP2, ioJ2000_Resolution, "0x1"},
      {"8-bit grey code stream", ie8g, false, ieJ2KOutputCodeStream, ioJ2000_Rate, "0"},
      {"grey and alpha JP2", ie8g, true, ieJ2KOutputJP2, ioJ2000_Rate, "0"},
      {"16-bit grey", ie16g, false, ieJ2KOutputJP2, ioJ2000_Rate, "0"},
      {"1-bit", ie1g, false, ieJ2KOutputCodeStream, ioJ2000_Resolution, "0x1"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b = SourceOf(source, c.format, c.alpha);
    // Rate 1 keeps the write lossless, while the order under test changes just how the packets are
    // arranged.
    const std::vector<uint8_t> bytes = Encode(b, c.output, [&](TIOParams& p) {
      p.SetJ2000_Rate(1);
      p.SetJ2000_ScalableBy(c.order);
    });
    ASSERT_FALSE(bytes.empty()) << J2KLastError();
    // The extension follows the container, so that OpenJPEG's tools choose the matching decoder.
    const std::string file = Path(c.output == ieJ2KOutputJP2 ? "w.jp2" : "w.j2k"), back = Path("w.png");
    WriteFileBytes(file, bytes);
    ASSERT_EQ(RunShell("opj_decompress -i " + file + " -o " + back + " >/dev/null 2>&1"), 0);
    Rgba16 decoded;
    ASSERT_TRUE(ReadWithMagick(back, decoded));
    // The reference is the bitmap that was written and not rgba.png, because making the bitmap may
    // already have dropped bits, colour or alpha.
    EXPECT_EQ(Differing(decoded, Pixels(b)), 0) << FirstDifference(decoded, Pixels(b));
    const std::string dump = CommandOutput("opj_dump -i " + file + " 2>/dev/null");
    EXPECT_NE(dump.find("prg=" + std::string(c.progression)), std::string::npos) << dump;
    EXPECT_NE(dump.find("qmfbid=1"), std::string::npos);  // the reversible transform
  }
}

// Above the slice threshold the writer tiles; each tile stays below it, and
// the last column and row of tiles may be narrow.
TEST_F(J2KInterop, LargeImagesAreWrittenInTiles) {
  REQUIRE_TOOLS("convert", "identify", "opj_decompress", "opj_dump");
  TIEBitmap b = SourceOf(Path("rgba.png"), ie24RGB, false);
  // This is the picture's size with 4 bytes for each of its three samples per pixel, 307200 in
  // all. The thresholds below are fractions of it.
  const int64_t bytes4 = 200 * 128 * 3 * 4;
  struct Case {
    const char* name;
    int64_t threshold;
    int tileWidth, tileHeight;
  } cases[] = {
      {"halves", bytes4 / 3, 128, 64},
      {"thirds, sides aligned to the coarsest level, a narrow last column", bytes4 / 5, 96, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t keep = IEGlobalSettings().JPEG2000SliceMemoryThreshold;
    IEGlobalSettings().JPEG2000SliceMemoryThreshold = c.threshold;
    const std::vector<uint8_t> bytes = Encode(b, ieJ2KOutputJP2, [](TIOParams& p) { p.SetJ2000_Rate(1); });
    // Put back before the first assert, so a failure doesn't leak the setting into other tests.
    // Our own read further down therefore runs with the usual threshold.
    IEGlobalSettings().JPEG2000SliceMemoryThreshold = keep;
    ASSERT_FALSE(bytes.empty()) << J2KLastError();
    const std::string file = Path("tiled.jp2"), back = Path("tiled.png");
    WriteFileBytes(file, bytes);
    const std::string dump = CommandOutput("opj_dump -i " + file + " 2>/dev/null");
    std::smatch m;
    // An assert is needed because the groups are read next. They point into dump, which must stay
    // alive and unchanged until then.
    ASSERT_TRUE(std::regex_search(dump, m, std::regex("tdx=(\\d+), tdy=(\\d+)"))) << dump;
    EXPECT_EQ(std::stoi(m[1]), c.tileWidth);
    EXPECT_EQ(std::stoi(m[2]), c.tileHeight);
    ASSERT_EQ(RunShell("opj_decompress -i " + file + " -o " + back + " >/dev/null 2>&1"), 0);
    Rgba16 decoded;
    ASSERT_TRUE(ReadWithMagick(back, decoded));
    EXPECT_EQ(Differing(decoded, Pixels(b)), 0) << FirstDifference(decoded, Pixels(b));
    // Our reader must join the tiles as well, so the seams are checked by two independent
    // decoders.
    const Decoded ours = Decode(bytes);
    EXPECT_EQ(Differing(Pixels(ours.bitmap), Pixels(b)), 0) << FirstDifference(Pixels(ours.bitmap), Pixels(b));
  }
}

// The compression rule: a rate below 1 is a ratio for layer 0, a quality
// below 100 a PSNR target, both with the irreversible transform.
TEST_F(J2KInterop, LossyRateAndQuality) {
  REQUIRE_TOOLS("convert", "identify", "opj_decompress", "opj_dump");
  TIEBitmap b = SourceOf(Path("rgba.png"), ie24RGB, false);
  // The uncompressed size is 200 * 128 * 3 = 76800 bytes. Rate 0.1 may then take 7680 + 64 bytes
  // and rate 0.5 may take 38400 + 64, where the 64 is a small allowance on top of the ratio.
  const size_t raw = size_t(b.Width()) * b.Height() * 3;
  struct Case {
    const char* name;
    double rate, quality;
    size_t maxBytes;
    double minPsnr;
  } cases[] = {
      {"rate 0.1", 0.1, 100, raw / 10 + 64, 24},
      {"rate 0.5", 0.5, 100, raw / 2 + 64, 35},
      {"quality 38 dB", 1, 38, raw, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Encode(b, ieJ2KOutputCodeStream, [&](TIOParams& p) {
      p.SetJ2000_Rate(c.rate);
      p.SetJ2000_Quality(c.quality);
    });
    ASSERT_FALSE(bytes.empty()) << J2KLastError();
    EXPECT_LE(bytes.size(), c.maxBytes);
    const std::string file = Path("lossy.j2k"), back = Path("lossy.png");
    WriteFileBytes(file, bytes);
    // The file must name the irreversible transform. A lossless file that happened to be small
    // enough would otherwise pass.
    EXPECT_NE(CommandOutput("opj_dump -i " + file + " 2>/dev/null").find("qmfbid=0"), std::string::npos);
    ASSERT_EQ(RunShell("opj_decompress -i " + file + " -o " + back + " >/dev/null 2>&1"), 0);
    Rgba16 decoded;
    ASSERT_TRUE(ReadWithMagick(back, decoded));
    EXPECT_GE(Psnr(decoded, Pixels(b)), c.minPsnr);
  }
}

// YCbCr with 2:1 chroma in both directions: the file says sYCC and holds
// half-size chroma; OpenJPEG's decoder and ours both come back close to the
// source.
TEST_F(J2KInterop, YCbCrWithSubsampledChroma) {
  REQUIRE_TOOLS("convert", "identify", "opj_decompress", "opj_dump");
  TIEBitmap b = SourceOf(Path("rgba.png"), ie24RGB, false);
  const std::vector<uint8_t> bytes = Encode(b, ieJ2KOutputJP2, [](TIOParams& p) {
    p.SetJ2000_Rate(1);
    p.SetJ2000_ColorSpace(ioJ2000_YCbCr);
    p.SetJ2000_SubSamplingH(2);
    p.SetJ2000_SubSamplingV(2);
  });
  ASSERT_FALSE(bytes.empty()) << J2KLastError();
  const std::string file = Path("ycc.jp2"), back = Path("ycc.png");
  WriteFileBytes(file, bytes);
  const std::string dump = CommandOutput("opj_dump -i " + file + " 2>/dev/null");
  // Chroma must be stored at half size in both directions, while the next check makes sure that a
  // component at full size, the luma, is still there.
  EXPECT_EQ(std::regex_search(dump, std::regex("dx=2, dy=2")), true) << dump;
  EXPECT_NE(dump.find("dx=1, dy=1"), std::string::npos);
  ASSERT_EQ(RunShell("opj_decompress -i " + file + " -o " + back + " >/dev/null 2>&1"), 0);
  Rgba16 reference;
  // OpenJPEG's decode serves as a second opinion: if it comes out close to the source, the file
  // itself is right, whatever our reader does.
  ASSERT_TRUE(ReadWithMagick(back, reference));
  const Decoded ours = Decode(bytes);
  ASSERT_TRUE(ours.ok) << ours.error;
  const Rgba16 source = Pixels(b), got = Pixels(ours.bitmap);
  EXPECT_GE(Psnr(reference, source), 30);
  EXPECT_GE(Psnr(got, source), 30);
  // Both decoders work from the same samples and can differ just in rebuilding the chroma and in
  // rounding, so they must agree more closely with each other than with the source, which has lost
  // chroma detail.
  EXPECT_GE(Psnr(got, reference), 35);
}

}  // namespace
