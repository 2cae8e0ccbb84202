// The PCX, portable-map and SGI picture classes against ImageMagick's
// decode of files that ImageMagick and netpbm wrote (every layout, depth
// and coding these tools make), the portable maps also against the image
// engine's own reader; hand-made edge cases and damaged files.
#include <gtest/gtest.h>

#include "PictureReaderTestSupport.h"
#include "components/imaging/IEBitmap.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/picture/FileFormatList.h"
#include "formats/picture/PCXGraphic.h"
#include "formats/picture/PPMGraphic.h"
#include "formats/picture/PSPGraphic.h"
#include "formats/picture/SGIGraphic.h"

using namespace ktv::picture;
using namespace picture_test;

namespace {

// Each test gets a fresh scratch directory with three source pictures, from which the external
// tools make PCX, SGI or portable-map files. Our reader's pixels are then compared with another
// program's decode of the same file, while hand-made bytes cover palettes, scaling and error
// messages.
class PictureRaster : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("convert", "identify", "pnmtosgi", "ppmtopcx", "pcxtoppm", "pnmtoplainpnm", "pamdepth");
    InitializePictureClasses();
    // r.ppm has 8-bit samples, r16.ppm at most 16 colours and d16.ppm 16-bit samples. The factor
    // 0.987 makes the two bytes of a sample differ: 200 widens to 0xC8C8, and scaling turns that
    // into about 0xC62C. Without it, a reader that took the wrong byte would still pass.
    ASSERT_TRUE(Run("convert rose: r.ppm && convert rose: -colors 16 r16.ppm && "
                    "convert rose: -depth 16 -evaluate multiply 0.987 d16.ppm"));
  }
  bool Run(const std::string& command) { return RunTool("cd '" + dir.Path() + "' && " + command); }
  ktv_test::ScratchDir dir{"ktv_picture_raster"};
};

// Returns the failure text, or "" on success. After a failure the image stays as the caller passed
// it; the callers pass a null one, for which DifferingPixels gives -1, so a failed load can't pass
// as a match.
template <class Reader>
std::string Decode(const std::string& file, QImage& image) {
  Reader reader;
  try {
    reader.LoadFromFile(file);
  } catch (const std::exception& e) {
    return e.what();
  }
  image = reader.toQImage();
  return {};
}

TEST_F(PictureRaster, SGIAsImageMagickDecodesIt) {
  const struct {
    const char* command;  // makes c.sgi
    int storage, bytes, channels;
    unsigned compared = 15;
  } cases[] = {
      {"convert r.ppm -compress None sgi:c.sgi", 0, 1, 3},
      {"convert r.ppm -compress RLE sgi:c.sgi", 1, 1, 3},
      {"convert r.ppm -colorspace gray -compress None sgi:c.sgi", 0, 1, 1},
      {"convert r.ppm -colorspace gray -compress RLE sgi:c.sgi", 1, 1, 1},
      {"convert r.ppm -alpha set -channel A -fx i/w +channel -compress None sgi:c.sgi", 0, 1, 4},
      {"convert r.ppm -alpha set -channel A -fx j/h +channel -compress RLE sgi:c.sgi", 1, 1, 4},
      {"convert d16.ppm sgi:c.sgi", 0, 2, 3},
      {"convert d16.ppm -colorspace gray sgi:c.sgi", 0, 2, 1},
      {"convert d16.ppm -alpha set -channel A -fx i/w +channel sgi:c.sgi", 0, 2, 4},
      {"pnmtosgi -rle r.ppm > c.sgi", 1, 1, 3},
      {"pnmtosgi -verbatim r.ppm > c.sgi", 0, 1, 3},
      {"convert r.ppm -colorspace gray pgm:- | pnmtosgi -rle > c.sgi", 1, 1, 1},
      {"pnmtosgi -rle d16.ppm > c.sgi", 1, 2, 3},
      {"convert d16.ppm -colorspace gray pgm:- | pnmtosgi -rle > c.sgi", 1, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The commands that redirect into c.sgi and those that name it as output both start without a
    // file, so no earlier case's result can be picked up.
    std::remove((dir / "c.sgi").c_str());
    ASSERT_TRUE(Run(c.command));
    const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(dir / "c.sgi");
    // An SGI header is 512 bytes. Byte 2 is the storage, 0 verbatim or 1 run-length coded, byte 3
    // the bytes per sample, and byte 11 the low byte of the big-endian channel count. These checks
    // pin the layout, so a tool that chose another coding is noticed.
    ASSERT_GT(bytes.size(), 512u);
    EXPECT_EQ(bytes[2], c.storage);
    EXPECT_EQ(bytes[3], c.bytes);
    EXPECT_EQ(bytes[11], c.channels);
    QImage image;
    EXPECT_EQ(Decode<TSGIGraphic>(dir / "c.sgi", image), "");
    // With the default NarrowScaled, 16-bit samples are expected scaled by 255 / 65535 and
    // truncated, not cut to their high byte: 0xFF00 has to give 254, not 255.
    EXPECT_EQ(DifferingPixels(image, MagickRGBA(dir, dir / "c.sgi"), c.compared), 0);
  }
}

TEST_F(PictureRaster, PCXAsImageMagickDecodesIt) {
  const struct {
    const char* command;  // makes c.pcx
    // Bits per pixel in one plane, and the number of planes. Sixteen colours come both as 1 x 4,
    // planar, and as 4 x 1, packed, which store the pixels quite differently.
    int bits, planes;
  } cases[] = {
      {"convert r.ppm c.pcx", 8, 3},
      {"ppmtopcx -24bit r.ppm > c.pcx", 8, 3},
      {"convert r.ppm -type Palette c.pcx", 8, 1},
      {"ppmtopcx -8bit r16.ppm > c.pcx", 8, 1},
      {"convert r.ppm -monochrome pbm:- | ppmtopcx > c.pcx", 1, 1},
      {"ppmtopcx -planes=4 r16.ppm > c.pcx", 1, 4},
      {"ppmtopcx -packed r16.ppm > c.pcx", 4, 1},
      {"convert r.ppm -colors 4 r4.ppm && ppmtopcx -packed r4.ppm > c.pcx", 2, 1},
      {"convert r.ppm -colors 2 r2.ppm && ppmtopcx -packed r2.ppm > c.pcx", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::remove((dir / "c.pcx").c_str());
    ASSERT_TRUE(Run(c.command));
    const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(dir / "c.pcx");
    // A PCX header is 128 bytes, with the bits per pixel at 3 and the plane count at 65.
    ASSERT_GT(bytes.size(), 128u);
    EXPECT_EQ(bytes[3], c.bits);
    EXPECT_EQ(bytes[65], c.planes);
    QImage image;
    EXPECT_EQ(Decode<TPCXGraphic>(dir / "c.pcx", image), "");
    // ImageMagick shows one-plane bitmaps with their two header colours
    // exchanged; netpbm's pcxtoppm reads them as stored.
    const bool bitmap = c.bits == 1 && c.planes == 1;
    // The slash binds tighter than the plus signs, so the path is joined first and then quoted.
    // NetpbmRGBA adds its own output redirection to the command.
    EXPECT_EQ(DifferingPixels(image, bitmap ? NetpbmRGBA(dir, "pcxtoppm '" + dir / "c.pcx" + "'")
                                            : MagickRGBA(dir, dir / "c.pcx")),
              0);
  }
}

// The image engine's portable-map reader on the same file.
QImage EngineDecode(const std::string& file) {
  const std::vector<uint8_t> block = ktv_test::ReadFileBytes(file);
  TIEBitmap bitmap;
  TRedorIvIO io(&bitmap);
  // A null image stands for failure, which the caller tests before comparing pixels.
  if (!io.LoadFromBuffer(block.data(), int64_t(block.size()), ioPXM) || bitmap.IsEmpty()) return {};
  TBitmap target;
  AssignIEBitmap(target, bitmap);
  return target.toQImage();
}

TEST_F(PictureRaster, PortableMapsAsImageMagickAndTheEngineDecodeThem) {
  const struct {
    const char* command;  // makes c.pnm
    // The digit after P in the file's signature: 1 to 3 are plain text, 4 to 6 binary, each in the
    // order bitmap, grey, colour.
    char kind;
    int tolerance = 0;
  } cases[] = {
      {"convert r.ppm -monochrome pbm:c.pnm", '4'},
      {"convert r.ppm -monochrome pbm:- | pnmtoplainpnm > c.pnm", '1'},
      {"convert r.ppm -colorspace gray pgm:c.pnm", '5'},
      {"convert r.ppm -colorspace gray pgm:- | pnmtoplainpnm > c.pnm", '2'},
      {"cp r.ppm c.pnm", '6'},
      {"pnmtoplainpnm r.ppm > c.pnm", '3'},
      {"cp d16.ppm c.pnm", '6'},
      {"pnmtoplainpnm d16.ppm > c.pnm", '3'},
      {"convert d16.ppm -colorspace gray pgm:c.pnm", '5'},
      {"convert r.ppm -depth 4 ppm:c.pnm", '6'},
      {"convert r.ppm -depth 2 -colorspace gray pgm:- | pnmtoplainpnm > c.pnm", '2'},
      // A maximum of 1000: ImageMagick rounds where we truncate.
      {"pamdepth 1000 r.ppm > c.pnm", '6', 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::remove((dir / "c.pnm").c_str());
    ASSERT_TRUE(Run(c.command));
    const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(dir / "c.pnm");
    ASSERT_GT(bytes.size(), 2u);
    EXPECT_EQ(bytes[1], c.kind);
    QImage image;
    EXPECT_EQ(Decode<TPPMGraphic>(dir / "c.pnm", image), "");
    // NarrowScaled is the default already and is spelled out only to reach the tolerance argument
    // after it.
    EXPECT_EQ(DifferingPixels(image, MagickRGBA(dir, dir / "c.pnm"), 15, NarrowScaled, c.tolerance), 0);
    // The engine's reader: the same pixels, for 8-bit maps.
    if (c.tolerance == 0 && !std::strstr(c.command, "16") && !std::strstr(c.command, "depth")) {
      // The conditions look at the command's text: "16" leaves out the maps made from d16.ppm, and
      // "depth" those with another maximum. A new case with either string in its command skips
      // this comparison too.
      const QImage engine = EngineDecode(dir / "c.pnm");
      ASSERT_FALSE(engine.isNull());
      // QImage equality also compares the pixel format, so both sides are brought to the same one
      // first.
      EXPECT_EQ(engine.convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));
    }
  }
}

TEST_F(PictureRaster, PortableMapEdgeCases) {
  const auto load = [](const std::string& text, TPPMGraphic& reader) {
    reader.LoadFromMemory(reinterpret_cast<const uint8_t*>(text.data()), int64_t(text.size()), 0);
  };
  // One reader takes all the good maps in turn, so every load must fully replace the size and
  // pixels of the one before.
  TPPMGraphic reader;
  // Comments holding digits, one after the other; a plain bitmap of width
  // 10 reads one digit a pixel, whatever separates them.
  load("P1\n# 99 88\n# 77\n10 1\n1011000001", reader);
  ASSERT_EQ(reader.Width(), 10);
  // The digits are packed from the high bit down: 1011 0000 gives 0xB0, and the last two, 01,
  // padded with zeros, give 0x40.
  EXPECT_EQ(reader.ScanLine(0)[0], 0xB0);
  EXPECT_EQ(reader.ScanLine(0)[1], 0x40);
  // Maximum 15 scales 15 to 255 and 7 to 119.
  load(std::string("P6 1 1 15 \x0F\x07\x00", 13), reader);
  // Scan lines hold blue, green, red, so index 2 is the first sample of the file and index 1 the
  // second: 7 * 255 / 15 = 119. The text is built with an explicit length of 13 because its last
  // sample is a zero byte.
  EXPECT_EQ(reader.ScanLine(0)[2], 255);
  EXPECT_EQ(reader.ScanLine(0)[1], 119);
  // A grey map with maximum 1000 scales its samples.
  load("P2 2 1 1000 1000 500", reader);
  EXPECT_EQ(reader.ScanLine(0)[0], 255);
  // 500 * 255 / 1000 is 127.5, and the fraction is dropped.
  EXPECT_EQ(reader.ScanLine(0)[1], 127);
  // In order: no sample after the header, a maximum of zero, a width beyond 32 bits, a maximum
  // above 65535, and a signature digit outside 1 to 6. Only the first is reported as missing data;
  // the others count as a bad format.
  const struct {
    std::string text;
    const char* message;
  } failures[] = {
      {"P5 1 1 255 ", "Cannot load image. Unexpected end of data in PPM file."},
      {"P6 1 1 0 abc ", "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format."},
      {"P5 99999999999 1 255 x", "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format."},
      {"P5 1 1 70000 xx", "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format."},
      {"P7 1 1 255 xxxx", "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format."},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(LoadFailure<TPPMGraphic>(std::vector<uint8_t>(f.text.begin(), f.text.end())), f.message);
  }
}

TEST_F(PictureRaster, PCXPalettesAndDamage) {
  // An 8-bit file too short for a trailing palette besides its header
  // keeps the default palette; a 16-colour file with palette information 2
  // is grey.
  std::vector<uint8_t> pcx(128 + 700, 0);
  // Uncompressed, 8 bits, one plane. The right and bottom edges of 19 with zero origins make 20 x
  // 20 pixels, and 20 bytes a line need 400 of the 700 bytes after the header.
  pcx[0] = 10, pcx[1] = 5, pcx[2] = 0, pcx[3] = 8, pcx[8] = 19, pcx[10] = 19, pcx[65] = 1, pcx[66] = 20;
  // A trailing palette takes 769 bytes, the marker 12 and 256 RGB triples. In this file of 828
  // bytes it would start at 59, inside the 128-byte header, so the marker there must be ignored.
  pcx[pcx.size() - 769] = 12;  // in the header: no trailing palette
  TPCXGraphic reader;
  reader.LoadFromMemory(pcx.data(), int64_t(pcx.size()), 0);
  EXPECT_FALSE(reader.Palette());
  ASSERT_TRUE(Run("ppmtopcx -planes=4 r16.ppm > c.pcx"));
  std::vector<uint8_t> grey = ktv_test::ReadFileBytes(dir / "c.pcx");
  // Low byte of the palette information field.
  grey[68] = 2;
  reader.LoadFromMemory(grey.data(), int64_t(grey.size()), 0);
  EXPECT_EQ(reader.PixelFormat(), pf4bit);
  ASSERT_TRUE(reader.Palette());
  // Sixteen greys in equal steps of 17: entry 1 is 17 and entry 15 is 255.
  EXPECT_EQ(reader.Palette()->palPalEntry[15], (TPaletteEntry{255, 255, 255, 0}));
  EXPECT_EQ(reader.Palette()->palPalEntry[1], (TPaletteEntry{17, 17, 17, 0}));
  std::vector<uint8_t> wrong = grey;
  wrong[0] = 12;
  // CanLoad still accepts a first byte of 12; the load itself is what rejects it.
  EXPECT_TRUE(reader.CanLoad(wrong.data(), int64_t(wrong.size())));
  EXPECT_EQ(LoadFailure<TPCXGraphic>(wrong), "Cannot load image. Invalid or unexpected PCX, PCC or SCR image format.");
  std::vector<uint8_t> planes = grey;
  // Three planes of one bit each, a combination the reader refuses by its own message instead of
  // calling the format invalid.
  planes[65] = 3;
  EXPECT_EQ(LoadFailure<TPCXGraphic>(planes), "Cannot load image. Unsupported color format in PCX file.");
  // Read again from disk, so the damage starts from the tool's file and not from the copy edited
  // above.
  LoadDamagedForms<TPCXGraphic>(ktv_test::ReadFileBytes(dir / "c.pcx"), 13, 0x77);
  ASSERT_TRUE(Run("pnmtosgi -rle r.ppm > c.sgi"));
  const std::vector<uint8_t> sgi = ktv_test::ReadFileBytes(dir / "c.sgi");
  LoadDamagedForms<TSGIGraphic>(sgi, 13, 0x77);
}

}  // namespace

namespace {

// The Python-made files of tests/data/picture/make_psp.py.
TEST(PicturePSP, DecodesTheScriptsLayers) {
  // These files come from the test data directory, so this test needs neither the fixture nor any
  // external tool.
  const std::string data = std::string(KTV_TEST_DATA) + "/picture/";
  for (const char* name : {"psp5_rle.psp", "psp5_lz77.psp"}) {
    SCOPED_TRACE(name);
    TPSPGraphic psp;
    psp.LoadFromFile(data + name);
    ASSERT_EQ(psp.Width(), 8);
    ASSERT_EQ(psp.Height(), 8);
    // The LZ77 file carries an alpha channel and the RLE one doesn't, which decides both the pixel
    // format and the expected alpha values.
    const bool alpha = std::strstr(name, "lz77") != nullptr;
    EXPECT_EQ(psp.PixelFormat(), alpha ? pf32bit : pf24bit);
    const QImage image = psp.toQImage();
    // The 5 x 4 layer at (2, 3); the rest stays 0.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool inside = x >= 2 && x < 7 && y >= 3 && y < 7;
        const int lx = x - 2, ly = y - 3;
        // Each channel has its own formula, so swapped channels, rows or columns show up. Pixel
        // (6, 6) is lx 4, ly 3 and must be 161, 92, 10 with alpha 190. At (2, 3) the alpha is 0
        // but the colour 1, 2, 3 must survive, so the image can't be premultiplied.
        const QRgb want = inside ? qRgba(40 * lx + 1, 30 * ly + 2, lx + ly + 3, alpha ? 50 * ly + 10 * lx : 255)
                                 : qRgba(0, 0, 0, alpha ? 0 : 255);
        EXPECT_EQ(image.pixel(x, y), want) << x << "," << y;
      }
  }
  TPSPGraphic psp;
  psp.LoadFromFile(data + "psp3_palette.psp");
  ASSERT_EQ(psp.PixelFormat(), pf8bit);
  EXPECT_EQ(psp.ImageProperties().Version, 3u);
  EXPECT_FLOAT_EQ(psp.ImageProperties().XResolution, 254);
  const QImage image = psp.toQImage();
  EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(3, 0), qRgb(7, 8, 9));
  EXPECT_EQ(image.pixel(1, 2), qRgb(7, 8, 9));
  const std::vector<uint8_t> good = ktv_test::ReadFileBytes(data + "psp5_lz77.psp");
  // With a step of 1, every prefix is tried and every byte is flipped once. The work grows with
  // the square of the file size, so this suits only a small file.
  LoadDamagedForms<TPSPGraphic>(good, 1, 0x33);
  // Dropping the first byte shifts the signature, which must be reported as a wrong format.
  EXPECT_EQ(LoadFailure<TPSPGraphic>(std::vector<uint8_t>(good.begin() + 1, good.end())),
            "Cannot load image. Invalid or unexpected PSP image format.");
}

}  // namespace
