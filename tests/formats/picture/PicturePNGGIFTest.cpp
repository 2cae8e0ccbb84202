// The PNG and GIF picture classes against ImageMagick's decode of files
// that netpbm, ImageMagick and python3-PIL wrote, across colour types,
// depths, interlacing and transparency; and damaged files.
#include <gtest/gtest.h>

#include "PictureReaderTestSupport.h"
#include "formats/picture/Decoders.h"
#include "formats/picture/FileFormatList.h"
#include "formats/picture/GIFGraphic.h"
#include "formats/picture/PNGGraphic.h"
#include "platform/picture/Picture.h"

using namespace ktv::picture;
using namespace picture_test;

namespace {

// Fixture for the PNG tests: SetUp writes the source pictures into the scratch directory, the
// tests turn them into c.png there through Run, and TPNGGraphic then reads that file. GoogleTest
// builds a new fixture object for every test, so the sources are made again each time and no test
// relies on what another left behind.
class PicturePNG : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("convert", "identify", "pnmtopng");
    InitializePictureClasses();
    // The sources are shaped so that the PNG writer ends up with the wanted layout: at most 2, 4,
    // 16 or 200 colours give palettes of 1, 2, 4 or 8 bits. The factor 0.987 makes the two bytes
    // of a 16-bit sample differ. An 8-bit 100 widens to 0x6464, the same byte twice, but scaled it
    // is about 0x6316, so a reader that took the wrong byte would give another colour.
    ASSERT_TRUE(Run(
        "convert rose: r.ppm && convert rose: -depth 16 -evaluate multiply 0.987 r16.ppm && "
        "convert rose: -colorspace gray -threshold 50% -depth 1 g1.pgm && "
        "for d in 2 4 8; do convert rose: -colorspace gray -depth $d g$d.pgm; done && "
        "convert r16.ppm -colorspace gray g16.pgm && convert rose: -colorspace gray -negate -depth 8 a8.pgm && "
        "convert a8.pgm -depth 16 -evaluate multiply 0.987 a16.pgm && "
        "for n in 2 4 16 200; do convert rose: -colors $n c$n.ppm; done && "
        "convert -size 16x16 xc:red -fill blue -draw 'rectangle 0,0 7,7' -fill lime -draw 'rectangle 8,8 15,15' "
        "three.ppm && convert rose: -fill blue -draw 'rectangle 0,0 9,9' blue.ppm"));
  }
  // Commands run inside the scratch directory, so they can name files without a path; the && keeps
  // a command from running elsewhere when the cd fails.
  bool Run(const std::string& command) { return RunTool("cd '" + dir.Path() + "' && " + command); }
  ktv_test::ScratchDir dir{"ktv_picture_png"};
  // 16-bit grey (argument 0) and RGB (2) pictures with a tRNS key that one
  // pixel matches exactly and the others match in their high bytes.
  void WriteKey16Script() {
    // Sample x + 16 * y + 0x1200 runs from 0x1200 to 0x123F over the 16 x 4 pixels, so it equals
    // the key 0x1234 only at x = 4, y = 3 (48 + 4 = 0x34). In the RGB picture that column is even
    // and so has the key's green, 0x5678, as well. The literal is raw, so escapes such as \0 and
    // \x89 reach Python unchanged.
    static const char script[] = R"(import struct, sys, zlib
def png(t, key, px):
    w, h = 16, 4
    def chunk(k, d): return struct.pack('>I', len(d)) + k + d + struct.pack('>I', zlib.crc32(k + d))
    rows = b''.join(b'\0' + b''.join(px(x, y) for x in range(w)) for y in range(h))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 16, t, 0, 0, 0)) +
            chunk(b'tRNS', key) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
grey = png(0, struct.pack('>H', 0x1234), lambda x, y: struct.pack('>H', 0x1200 + x + 16 * y))
rgb = png(2, struct.pack('>HHH', 0x1234, 0x5678, 0x9ABC),
          lambda x, y: struct.pack('>HHH', 0x1200 + x + 16 * y, 0x5600 if x & 1 else 0x5678, 0x9ABC))
sys.stdout.buffer.write(grey if sys.argv[1] == '0' else rgb)
)";
    // The size less one leaves out the literal's closing zero byte, which would otherwise end up
    // in the Python source.
    ktv_test::WriteFileBytes(dir / "key16.py", std::vector<uint8_t>(script, script + sizeof script - 1));
  }
};

// Each case writes c.png, proves from the header that it has the intended layout, loads it with
// TPNGGraphic and counts the pixels that differ from ImageMagick's decode of the same file. The
// channel mask 7 leaves out alpha, 15 includes it; grey pictures with a transparent colour use 15
// because that transparency must show.
TEST_F(PicturePNG, DecodesEveryColourTypeAndDepthAsImageMagickDoes) {
  const struct {
    const char* command;
    int colorType, depth;
    bool interlaced;
    unsigned channels;  // compared: grey with alpha keeps no alpha
  } cases[] = {
      {"pnmtopng g1.pgm", 0, 1, false, 7},
      {"pnmtopng g2.pgm", 0, 2, false, 7},
      {"pnmtopng g4.pgm", 0, 4, false, 7},
      {"pnmtopng g8.pgm", 0, 8, false, 7},
      {"pnmtopng g16.pgm", 0, 16, false, 7},
      {"pnmtopng r.ppm", 2, 8, false, 15},
      {"pnmtopng r16.ppm", 2, 16, false, 15},
      {"pnmtopng c2.ppm", 3, 1, false, 15},
      {"pnmtopng c4.ppm", 3, 2, false, 15},
      {"pnmtopng c16.ppm", 3, 4, false, 15},
      {"pnmtopng c200.ppm", 3, 8, false, 15},
      {"pnmtopng -force -alpha=a8.pgm g8.pgm", 4, 8, false, 7},
      {"pnmtopng -alpha=a16.pgm g16.pgm", 4, 16, false, 7},
      {"pnmtopng -alpha=a8.pgm r.ppm", 6, 8, false, 15},
      {"pnmtopng -alpha=a16.pgm r16.ppm", 6, 16, false, 15},
      {"pnmtopng -interlace r.ppm", 2, 8, true, 15},
      {"pnmtopng -interlace g2.pgm", 0, 2, true, 7},
      {"pnmtopng -interlace g1.pgm", 0, 1, true, 7},
      {"pnmtopng -interlace c200.ppm", 3, 8, true, 15},
      {"pnmtopng -interlace -alpha=a16.pgm r16.ppm", 6, 16, true, 15},
      {"pnmtopng -force -interlace -alpha=a8.pgm g8.pgm", 4, 8, true, 7},
      // Palette transparency: one transparent entry, then many alpha levels.
      {"convert three.ppm -transparent blue -define png:exclude-chunks=gAMA,cHRM,bKGD,date,tIME PNG8:-", 3, 8, false,
       15},
      {"convert rose: -alpha set -channel A -fx 'i/w' +channel -define png:exclude-chunks=gAMA,cHRM,bKGD,date,tIME "
       "PNG8:-",
       3, 8, false, 15},
      // A tRNS colour: its pixels show transparent.
      {"pnmtopng -transparent=blue blue.ppm", 2, 8, false, 15},
      {"pnmtopng -transparent=black g1.pgm", 0, 1, false, 15},
      {"pnmtopng -transparent='#626262' g8.pgm", 0, 8, false, 15},
      {"/usr/bin/python3 key16.py 0", 0, 16, false, 15},
      {"/usr/bin/python3 key16.py 2", 2, 16, false, 15},
  };
  // This has to come before the loop, as the last two cases run key16.py.
  WriteKey16Script();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string file = dir / "c.png";
    std::remove(file.c_str());
    // The braces group the whole command, so its standard output goes to c.png even if a case is
    // made of several commands.
    ASSERT_TRUE(Run(std::string("{ ") + c.command + "; } > c.png"));
    const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(file);
    // The checks below read up to index 28. The signature takes 8 bytes, the IHDR length and type
    // 8 more, width and height another 8, so bit depth is at 24, colour type at 25 and the
    // interlace method at 28.
    ASSERT_GT(bytes.size(), 29u);
    // The case really is of this colour type, depth and interlacing.
    EXPECT_EQ(bytes[24], c.depth);
    EXPECT_EQ(bytes[25], c.colorType);
    EXPECT_EQ(bytes[28], c.interlaced ? 1 : 0);
    TPNGGraphic png;
    try {
      png.LoadFromFile(file);
    } catch (const std::exception& e) {
      // A load that throws is recorded as a failure of its case only, and the remaining cases
      // still run.
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(DifferingPixels(png.toQImage(), MagickRGBA(dir, file), c.channels), 0);
  }
}

// Two kinds of transparency are told apart. A tRNS colour in an RGB file is reported through
// Transparent and TransparentColor while the pixels stay 24-bit; a real alpha channel shows up in
// the image properties as csRGBA and HasAlpha.
TEST_F(PicturePNG, TransparentColourAndProperties) {
  ASSERT_TRUE(Run("pnmtopng -transparent=blue blue.ppm > c.png"));
  TPNGGraphic png;
  png.LoadFromFile(dir / "c.png");
  EXPECT_TRUE(png.Transparent);
  EXPECT_EQ(png.TransparentColor, 0xFF0000u);  // blue in 0x00BBGGRR
  EXPECT_EQ(png.PixelFormat(), pf24bit);

  ASSERT_TRUE(Run("pnmtopng -interlace -alpha=a16.pgm r16.ppm > c.png"));
  ASSERT_TRUE(png.ReadImagePropertiesFile(dir / "c.png", 0));
  const TImageProperties& p = png.ImageProperties();
  EXPECT_EQ(p.Width, 70);
  EXPECT_EQ(p.Height, 46);
  EXPECT_EQ(p.ColorScheme, csRGBA);
  EXPECT_EQ(p.BitsPerSample, 16);
  // Four samples of 16 bits each: 4 * 16 = 64.
  EXPECT_EQ(p.BitsPerPixel, 64);
  EXPECT_TRUE(p.Interlaced);
  EXPECT_TRUE(p.HasAlpha);
  EXPECT_EQ(p.Compression, ctLZ77);
}

// Looking up the .png extension yields the other class, so TPicture would not pick TPNGGraphic for
// such a file. It must stay reachable by its class name, and its CanLoad must still accept the
// data.
TEST_F(PicturePNG, ReachableByClassBesideTheLaterRegistration) {
  EXPECT_EQ(ReaderClassByName("TPNGGraphic"), TPNGGraphic::ClassInfo());
  EXPECT_EQ(TPicture::ClassForFile("x.png"), LaterPNGClass());
  ASSERT_TRUE(Run("pnmtopng r.ppm > c.png"));
  const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(dir / "c.png");
  EXPECT_TRUE(TPNGGraphic().CanLoad(bytes.data(), int64_t(bytes.size())));
}

// Patches one chunk of a PNG: its type (CRC recomputed) or data.
std::vector<uint8_t> WithChunk(std::vector<uint8_t> png, const char* type, const std::function<void(uint8_t*, uint32_t)>& edit,
                               bool fixCRC = true) {
  // Chunks start after the 8-byte signature. Each holds a 4-byte big-endian length, a 4-byte type,
  // the data and a 4-byte CRC, hence the step of 12 + length. Only the first chunk of the type is
  // patched, and the input is expected to be a well-formed PNG.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], type, 4) == 0) {
      // The callback gets a pointer to the type, not the data: p[0] to p[3] are the type and p[4]
      // is the first data byte. In IHDR, p[13] is therefore data byte 9, the colour type, and
      // p[14] the compression method.
      edit(&png[at + 4], length);
      if (fixCRC) {
        // A PNG chunk's CRC covers type and data but not the length, hence length + 4 bytes from
        // the type on. Without the new CRC a patched file would be refused for its checksum before
        // the intended error could show.
        const uint32_t crc = CRC32(0, &png[at + 4], length + 4);
        for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = uint8_t(crc >> (24 - 8 * i));
      }
      return png;
    }
    at += 12 + length;
  }
  // An empty result means that no chunk of this type was found; the damage test asserts against it
  // before loading.
  return {};
}

// The first IDAT chunk of a PNG with bytes added to its data (extra), or
// repeated whole after itself (twice); CRCs made good.
std::vector<uint8_t> WithExtraImageData(const std::vector<uint8_t>& png, const std::vector<uint8_t>& extra, bool twice) {
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
      // The extra bytes lie beyond the end of the zlib stream only if that stream ends in the
      // first IDAT chunk; in a picture split over several chunks they would land in the middle of
      // it.
      std::vector<uint8_t> data(png.begin() + int64_t(at) + 8, png.begin() + int64_t(at) + 8 + length);
      data.insert(data.end(), extra.begin(), extra.end());
      std::vector<uint8_t> chunk;
      // The length is written again from the enlarged data, since a reader finds the CRC and the
      // next chunk by it.
      for (int i = 0; i < 4; ++i) chunk.push_back(uint8_t(data.size() >> (24 - 8 * i)));
      chunk.insert(chunk.end(), {'I', 'D', 'A', 'T'});
      chunk.insert(chunk.end(), data.begin(), data.end());
      const uint32_t crc = CRC32(0, chunk.data() + 4, uint32_t(data.size() + 4));
      for (int i = 0; i < 4; ++i) chunk.push_back(uint8_t(crc >> (24 - 8 * i)));
      std::vector<uint8_t> out(png.begin(), png.begin() + int64_t(at));
      out.insert(out.end(), chunk.begin(), chunk.end());
      if (twice) out.insert(out.end(), chunk.begin(), chunk.end());
      // Copying resumes after the original chunk, its 12 bytes of framing included, so the new
      // chunk replaces the old one.
      out.insert(out.end(), png.begin() + int64_t(at) + 12 + length, png.end());
      return out;
    }
    at += 12 + length;
  }
  return {};
}

// Every damaged form is derived from one good file and changes a single thing, so the message can
// be tied to it. The CRC case alone keeps the old checksum. The later parts cover damage that the
// reader tolerates, comparing with the undamaged picture where the pixels should be equal.
TEST_F(PicturePNG, DamagedFilesGiveTheirMessages) {
  ASSERT_TRUE(Run("pnmtopng r.ppm > c.png"));
  const std::vector<uint8_t> good = ktv_test::ReadFileBytes(dir / "c.png");
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"CRC", WithChunk(good, "IHDR", [](uint8_t* p, uint32_t) { p[4] ^= 1; }, false),
       "Cannot load image. CRC error found in PNG file."},
      {"zlib data", WithChunk(good, "IDAT", [](uint8_t* p, uint32_t) { p[4] = 0xFF, p[5] = 0xFF; }),
       "Cannot load image. Compression error found in PNG file."},
      {"critical chunk", WithChunk(good, "IDAT", [](uint8_t* p, uint32_t) { std::memcpy(p, "IDAX", 4); }),
       "Cannot load image. Unknown critical chunk found."},
      {"colour type", WithChunk(good, "IHDR", [](uint8_t* p, uint32_t) { p[13] = 5; }),
       "Cannot load image. Unsupported color format in PNG file."},
      {"compression", WithChunk(good, "IHDR", [](uint8_t* p, uint32_t) { p[14] = 1; }),
       "Cannot load image. Compression scheme is unsupported for PNG files."},
      {"signature", std::vector<uint8_t>(good.begin() + 1, good.end()),
       "Cannot load image. Invalid or unexpected PNG image format."},
      {"data after the stream's end", WithExtraImageData(good, {1, 2, 3}, false),
       "Cannot load image. Extra compressed data found in PNG file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Catches a patch that found no chunk, which would otherwise be tested as an empty file.
    ASSERT_FALSE(c.bytes.empty());
    EXPECT_EQ(LoadFailure<TPNGGraphic>(c.bytes), c.message);
  }
  // Chunk types are compared without regard to case: a lower-case "idat"
  // is the image data.
  TPNGGraphic png, reference;
  const std::vector<uint8_t> lower = WithChunk(good, "IDAT", [](uint8_t* p, uint32_t) { std::memcpy(p, "idat", 4); });
  png.LoadFromMemory(lower.data(), int64_t(lower.size()), 0);
  reference.LoadFromMemory(good.data(), int64_t(good.size()), 0);
  EXPECT_EQ(png.Width(), 70);
  EXPECT_TRUE(png.toQImage() == reference.toQImage());
  // A whole IDAT chunk after the image data is passed over.
  const std::vector<uint8_t> repeated = WithExtraImageData(good, {}, true);
  // The same object is loaded again, so this also shows that a new load replaces the earlier
  // picture.
  png.LoadFromMemory(repeated.data(), int64_t(repeated.size()), 0);
  EXPECT_TRUE(png.toQImage() == reference.toQImage());
  // Truncated image data leaves the rest in the background colour.
  std::vector<uint8_t> cut(good.begin(), good.begin() + int64_t(good.size() * 2 / 3));
  // This load must not throw, although the file stops after two thirds of its bytes. Pixel (69,
  // 45), the last of the 70 x 46 picture, is never reached by the data and so shows the white
  // background.
  png.LoadFromMemory(cut.data(), int64_t(cut.size()), 0);
  EXPECT_EQ(png.Width(), 70);
  const QImage image = png.toQImage();
  EXPECT_EQ(image.pixel(69, 45), qRgb(255, 255, 255));
  // Every prefix and a few bit flips: a message or a picture, never a fault.
  LoadDamagedForms<TPNGGraphic>(good, 7, 0x5A);
}

}  // namespace

namespace {

// Fixture for the GIF tests that need tools. Unlike the PNG fixture it prepares no sources; each
// test makes its own files in the scratch directory.
class PictureGIF : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("convert", "identify");
    InitializePictureClasses();
  }
  bool Run(const std::string& command) { return RunTool("cd '" + dir.Path() + "' && " + command); }
  ktv_test::ScratchDir dir{"ktv_picture_gif"};
};

TEST_F(PictureGIF, FirstFrameAsImageMagickDecodesIt) {
  // The second-to-last multi-colour cases and the rest cover interlacing, transparency and
  // animation; in the 1 x 1 interlaced picture only the first of the four passes has a row. The
  // PIL command must stay at index 8, as the comment check after the loop runs it by that index.
  const char* const cases[] = {
      "convert rose: c.gif",
      "convert rose: -colors 2 c.gif",
      "convert rose: -colors 16 c.gif",
      "convert rose: -interlace GIF c.gif",
      "convert -size 1x1 xc:red -interlace GIF c.gif",
      "convert rose: -colors 30 -transparent '#FFFFFF' -fuzz 20% c.gif",
      "convert rose: \\( rose: -negate \\) -loop 0 c.gif",
      "convert -size 16x16 xc:red -fill blue -draw 'rectangle 0,0 7,7' -transparent blue c.gif",
      "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('rose.png').convert('P'); "
      "im.save('c.gif', transparency=5, comment=b'hello')\"",
  };
  // The PIL command opens this file, both in the loop and in the comment check below.
  ASSERT_TRUE(Run("convert rose: rose.png"));
  for (const char* command : cases) {
    SCOPED_TRACE(command);
    std::remove((dir / "c.gif").c_str());
    // Only the case that needs PIL is passed over when that module is missing; the others run
    // regardless.
    if (std::strstr(command, "python3") && !Run("/usr/bin/python3 -c 'import PIL'")) continue;
    ASSERT_TRUE(Run(command));
    TGIFGraphic gif;
    try {
      gif.LoadFromFile(dir / "c.gif");
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    // The picture stays indexed at 8 bits a pixel even for a two-colour file. The reference is
    // taken from frame [0], because one case holds two frames and the reader shows the first.
    EXPECT_EQ(gif.PixelFormat(), pf8bit);
    // Transparent pixels keep their colour, as in ImageMagick's decode.
    EXPECT_EQ(DifferingPixels(gif.toQImage(), MagickRGBA(dir, dir / "c.gif[0]")), 0);
  }
  // The comment extension and the properties.
  if (Run("/usr/bin/python3 -c 'import PIL'")) {
    ASSERT_TRUE(Run(cases[8]));
    TGIFGraphic gif;
    ASSERT_TRUE(gif.ReadImagePropertiesFile(dir / "c.gif", 0));
    EXPECT_EQ(gif.ImageProperties().Comment, "hello");
    EXPECT_EQ(gif.ImageProperties().Width, 70);
  }
}

TEST_F(PictureGIF, LocalTablesScreenSizeAndDamage) {
  // A hand-made 2 x 2 image: no global table, a local table of two
  // colours, transparent index 1, the descriptor's size 0 (the screen's).
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x00, 0, 0,
                                    '!', 0xF9, 4, 1, 0, 0, 1, 0,
                                    ',', 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 255, 0, 0, 0, 0, 255,
                                    2, 3, 0x44, 0x02, 0x05, 0, ';'};
  // The code bytes 0x44 0x02 0x05 are read from the low bit up. Three-bit codes give 4 (clear), 0,
  // 1, 1; the table then reaches eight entries, codes grow to four bits and give 0 and 5 (end).
  // The pixels are thus 0, 1 in the first row and 1, 0 in the second.
  TGIFGraphic reader;
  reader.LoadFromMemory(gif.data(), int64_t(gif.size()), 0);
  ASSERT_EQ(reader.Width(), 2);
  ASSERT_EQ(reader.Height(), 2);
  EXPECT_TRUE(reader.Transparent);
  // Index 1 of the local table is 0, 0, 255, blue, which is 0xFF0000 in the 0x00BBGGRR order.
  EXPECT_EQ(reader.TransparentColor, 0xFF0000u);
  EXPECT_EQ(reader.ScanLine(0)[0], 0);
  EXPECT_EQ(reader.ScanLine(0)[1], 1);
  // Only a trailer after the screen: no image.
  const std::vector<uint8_t> empty = {'g', 'i', 'f', '8', '7', 'a', 2, 0, 2, 0, 0, 0, 0, ';', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The signature is accepted in lower case too.
  EXPECT_TRUE(reader.CanLoad(empty.data(), int64_t(empty.size())));
  reader.LoadFromMemory(empty.data(), int64_t(empty.size()), 0);
  // The size is 0 although the screen says 2 x 2, and nothing remains of the picture this reader
  // held before.
  EXPECT_EQ(reader.Width(), 0);
  EXPECT_EQ(reader.ImageProperties().Width, 0);
  EXPECT_EQ(LoadFailure<TGIFGraphic>({'P', 'N', 'G'}), "Cannot load image. Invalid or unexpected GIF image format.");
  ASSERT_TRUE(Run("convert rose: -interlace GIF c.gif"));
  const std::vector<uint8_t> good = ktv_test::ReadFileBytes(dir / "c.gif");
  LoadDamagedForms<TGIFGraphic>(good, 5, 0xA5);
}

TEST(PictureGIFLarge, ScreenOfLittleDataKeepsItsSizeAndDecodesOnlyWhatTheCodesMake) {
  // A 65535 x 65535 screen, the image of the screen's size, three bytes of
  // codes: the picture keeps its size; past the decoded pixels it is 0.
  for (const uint8_t interlace : {0x00, 0x40}) {
    // Bit 0x40 of the image descriptor marks interlaced rows. The cast makes the trace print a
    // number, not a character.
    SCOPED_TRACE(int(interlace));
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0,
                                      255, 0, 0, 0, 0, 255,
                                      ',', 0, 0, 0, 0, 0, 0, 0, 0, interlace, 2, 3, 0x44, 0x02, 0x05, 0, ';'};
    TGIFGraphic reader;
    reader.LoadFromMemory(gif.data(), int64_t(gif.size()), 0);
    // At one byte a pixel the full picture would take 65535 * 65535 = 4,294,836,225 bytes, more
    // than a signed 32-bit size or offset can hold.
    ASSERT_EQ(reader.Width(), 65535);
    ASSERT_EQ(reader.Height(), 65535);
    EXPECT_EQ(reader.ScanLine(0)[0], 0);
    EXPECT_EQ(reader.ScanLine(0)[1], 1);
    // The codes make only four pixels, 0, 1, 1, 0, all in row 0. Row 8 is the second row stored
    // when interlaced, so it would show pixels placed wrongly there; the last row checks the far
    // end of the picture.
    EXPECT_EQ(reader.ScanLine(8)[100], 0);
    EXPECT_EQ(reader.ScanLine(65534)[65534], 0);
  }
}

}  // namespace
