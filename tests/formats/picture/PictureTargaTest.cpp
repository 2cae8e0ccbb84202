// The Targa picture class against netpbm's tgatoppm (Debian's ImageMagick 6
// reads bottom-left Targa files upside down) on files that ImageMagick,
// ppmtotga and a Python script wrote; and the Targa writer read back by
// tgatoppm.
#include <gtest/gtest.h>

#include "PictureReaderTestSupport.h"
#include "formats/common/Stream.h"
#include "formats/picture/FileFormatList.h"
#include "formats/picture/TargaGraphic.h"

using namespace ktv::picture;
using namespace picture_test;

namespace {

// 15- and 16-bit pixels and colour-map entries: tgatoppm gives 5-bit
// samples (maximum 31), which reach 8 bits by bit replication.
uint8_t Narrow5(uint16_t v) {
  // Brings a 16-bit sample back to 0..31, rounded to the nearest: 65535 gives 31, and 33825 gives
  // 16.
  const unsigned x = (unsigned(v) * 31 + 32767) / 65535;
  // The three high bits are repeated below the five, so that 31 becomes 255 and not 248; 16
  // becomes 132.
  return uint8_t(x << 3 | x >> 2);
}

// Each test gets its own scratch directory, filled in SetUp with the script's Targa files and
// r.ppm, the source for ppmtotga. The tests make the remaining files there, have a TTargaGraphic
// decode or write them, and compare the pixels with what another program reads.
class PictureTarga : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("convert", "identify", "tgatoppm", "ppmtotga", "/usr/bin/python3");
    InitializePictureClasses();
    ASSERT_TRUE(MakeTargaFiles(dir));
    ASSERT_TRUE(Run("convert rose: r.ppm"));
  }
  // Commands run inside the scratch directory and can use bare file names. Reference does not
  // change the directory, so it needs the full path.
  bool Run(const std::string& command) { return RunTool("cd '" + dir.Path() + "' && " + command); }
  TReference Reference(const std::string& file) { return NetpbmRGBA(dir, "tgatoppm '" + file + "'"); }
  ktv_test::ScratchDir dir{"ktv_picture_tga"};
};

TEST_F(PictureTarga, DecodesAsTgatoppmDoes) {
  const struct {
    const char* command;  // makes c.tga
    // The values expected in header bytes 2 and 16. They make sure that the tool really wrote the
    // variant the case is meant for. Run-length coding adds 8 to the image type: 2 becomes 10, 1
    // becomes 9 and 3 becomes 11.
    int imageType, pixelSize;
    // Narrow5 is for 5-bit samples. The last case needs it too: its pixels are 8-bit indices, but
    // its colour map has 16-bit entries.
    uint8_t (*narrow)(uint16_t) = NarrowScaled;
  } cases[] = {
      {"convert rose: c.tga", 2, 24},
      {"convert rose: -compress RLE c.tga", 10, 24},
      {"convert rose: -type Palette c.tga", 1, 8},
      {"convert rose: -type Palette -compress RLE c.tga", 9, 8},
      {"convert rose: -type Grayscale c.tga", 3, 8},
      {"convert rose: -type Grayscale -compress RLE c.tga", 11, 8},
      {"convert rose: -alpha set -channel A -fx 'i/w' +channel c.tga", 2, 32},
      {"convert rose: -alpha set -channel A -fx 'j/h' +channel -compress RLE c.tga", 10, 32},
      {"ppmtotga -rgb -norle r.ppm > c.tga", 2, 24},
      {"ppmtotga -rgb r.ppm > c.tga", 10, 24},
      {"convert rose: -colors 40 r40.ppm && ppmtotga -cmap r40.ppm > c.tga", 9, 8},
      {"ppmtotga -mono -norle r.ppm > c.tga", 3, 8},
      {"cp p15.tga c.tga", 2, 15, Narrow5},
      {"cp p16.tga c.tga", 2, 16, Narrow5},
      {"cp r16.tga c.tga", 10, 16, Narrow5},
      {"cp r15t.tga c.tga", 10, 15, Narrow5},
      {"cp m16.tga c.tga", 1, 8, Narrow5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string file = dir / "c.tga";
    // Without this, a command that succeeds but writes nothing would leave the file of the case
    // before to be tested again.
    std::remove(file.c_str());
    ASSERT_TRUE(Run(c.command));
    const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(file);
    // A Targa header has 18 bytes; a shorter file must end the test before bytes 2 and 16 are
    // read.
    ASSERT_GT(bytes.size(), 18u);
    EXPECT_EQ(bytes[2], c.imageType);
    EXPECT_EQ(bytes[16], c.pixelSize);
    TTargaGraphic targa;
    try {
      targa.LoadFromFile(file);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      // A case that fails to load is reported, and the other cases still run.
      continue;
    }
    EXPECT_EQ(DifferingPixels(targa.toQImage(), Reference(file), 7, c.narrow), 0);
    if (c.pixelSize == 32) {
      // The alpha channel as tgatoppm writes it apart.
      const TReference alpha =
          NetpbmRGBA(dir, "cd '" + dir.Path() + "' && tgatoppm --alphaout=alpha.pgm c.tga >/dev/null && cat alpha.pgm");
      // The reference's width serves as the row length below, so a different width would pair the
      // wrong pixels.
      ASSERT_EQ(alpha.Width, targa.Width());
      const QImage ours = targa.toQImage().convertToFormat(QImage::Format_RGBA8888);
      // The reference holds four samples for a pixel even when the file is grey, so alpha is taken
      // from the first of them, and from the fourth byte of our own pixel.
      int64_t differing = 0;
      for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x)
          differing += ours.constScanLine(y)[x * 4 + 3] != NarrowScaled(alpha.Samples[(size_t(y) * alpha.Width + x) * 4]);
      EXPECT_EQ(differing, 0);
    }
  }
}

// Grey pixels of 16 bits (a grey and an alpha byte), which tgatoppm and
// ImageMagick 6 take for 15-bit colour: against PIL's decode.
TEST_F(PictureTarga, GreyWithAlphaAsPILDecodesIt) {
  if (!Run("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "python3-pil is not installed";
  // Alpha is made as grey times 7, modulo 256, so the two bytes of a pixel mostly differ and a
  // swap would be seen: grey 100 has alpha 188.
  ASSERT_TRUE(Run(
      "/usr/bin/python3 -c \"from PIL import Image\n"
      "g = Image.open('r.ppm').convert('L'); im = Image.merge('LA', (g, g.point(lambda v: (v * 7) & 255)))\n"
      "im.save('la.tga'); im.save('lar.tga', compression='tga_rle')\n"
      "for n in ('la', 'lar'): open(n + '.rgba', 'wb').write(Image.open(n + '.tga').convert('RGBA').tobytes())\""));
  for (const char* name : {"la", "lar"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(dir / (std::string(name) + ".tga"));
    ASSERT_GT(bytes.size(), 18u);
    EXPECT_EQ(bytes[16], 16);
    TTargaGraphic targa;
    targa.LoadFromFile(dir / (std::string(name) + ".tga"));
    EXPECT_EQ(targa.ImageProperties().ColorScheme, csGA);
    TReference pil{targa.Width(), targa.Height(), {}};
    // Times 257 widens 8 bits to the full 16-bit range of the reference samples: 255 becomes
    // 65535.
    for (uint8_t v : ktv_test::ReadFileBytes(dir / (std::string(name) + ".rgba"))) pil.Samples.push_back(uint16_t(v * 257));
    EXPECT_EQ(DifferingPixels(targa.toQImage(), pil), 0);
  }
}

TEST_F(PictureTarga, PropertiesAndDamage) {
  ASSERT_TRUE(Run("convert rose: -type Palette -compress RLE c.tga"));
  const std::vector<uint8_t> good = ktv_test::ReadFileBytes(dir / "c.tga");
  TTargaGraphic targa;
  ASSERT_TRUE(targa.CanLoad(good.data(), int64_t(good.size())));
  ASSERT_TRUE(targa.ReadImageProperties(good.data(), int64_t(good.size()), 0));
  EXPECT_EQ(targa.ImageProperties().ColorScheme, csIndexed);
  EXPECT_EQ(targa.ImageProperties().Compression, ctRLE);
  EXPECT_EQ(targa.ImageProperties().Width, 70);
  // A 16-bit colour map entry 0x7FFF is white.
  std::vector<uint8_t> m16 = ktv_test::ReadFileBytes(dir / "m16.tga");
  // The colour map follows the 18-byte header directly, low byte first. This file's first stored
  // entry belongs to palette index 4, so that is where the white must turn up.
  m16[18] = 0xFF, m16[19] = 0x7F;
  targa.LoadFromMemory(m16.data(), int64_t(m16.size()), 0);
  ASSERT_TRUE(targa.Palette());
  EXPECT_EQ(targa.Palette()->palPalEntry[4], (TPaletteEntry{255, 255, 255, 0}));
  LoadDamagedForms<TTargaGraphic>(good, 3, 0xFF);
}

TEST_F(PictureTarga, WrittenFilesReadBackInTgatoppm) {
  const struct {
    const char* source;
    int pixelSize;
  } cases[] = {{"rose24.png", 24}, {"rose8.png", 8}, {"rosea.png", 32}, {"p16.tga", 16}};
  ASSERT_TRUE(Run("convert rose: PNG24:rose24.png && convert rose: -type Palette PNG8:rose8.png && "
                  "convert rose: -alpha set -channel A -fx 'i/w' +channel PNG32:rosea.png"));
  for (const auto& c : cases)
    for (bool compressed : {true, false}) {
      SCOPED_TRACE(std::string(c.source) + (compressed ? " rle" : " raw"));
      TPicture picture;
      picture.LoadFromFile(dir / c.source);
      TTargaGraphic targa;
      targa.AssignQImage(picture.Graphic()->toQImage());
      // The 16-bit case is loaded again straight from its file, replacing the bitmap made from the
      // QImage, so that the writer starts from 16-bit pixels.
      if (c.pixelSize == 16) targa.LoadFromFile(dir / c.source);
      TMemoryStream out;
      targa.SaveToStream(out, compressed);
      ASSERT_GT(out.Bytes().size(), 18u);
      // Type 1 is a picture with a colour map and 2 one with direct colours, plus 8 when
      // compressed: rose8.png gives 9 compressed and 1 raw.
      EXPECT_EQ(out.Bytes()[2], (c.pixelSize == 8 ? 1 : 2) + (compressed ? 8 : 0));
      EXPECT_EQ(out.Bytes()[16], c.pixelSize);
      ktv_test::WriteFileBytes(dir / "w.tga", out.Bytes());
      // Compared with the bitmap that was saved, not with the source file, so this checks the
      // writer alone.
      EXPECT_EQ(DifferingPixels(targa.toQImage(), Reference(dir / "w.tga"), 7, c.pixelSize == 16 ? Narrow5 : NarrowScaled), 0);
    }
  // 1-bit bitmaps become 8-bit with their two colours.
  TTargaGraphic mono;
  mono.SetPixelFormat(pf1bit);
  mono.SetSize(10, 3);
  // 0xA5 sets pixels 0, 2, 5 and 7 of the middle row. The width of 10 makes the row run into a
  // second byte.
  mono.ScanLine(1)[0] = 0xA5;
  TMemoryStream out;
  mono.SaveToStream(out);
  // Saving converts the bitmap itself, not a copy, so its pixel format has changed afterwards.
  EXPECT_EQ(mono.PixelFormat(), pf8bit);
  ktv_test::WriteFileBytes(dir / "m.tga", out.Bytes());
  EXPECT_EQ(DifferingPixels(mono.toQImage(), Reference(dir / "m.tga"), 7), 0);
  // An empty bitmap writes nothing.
  TTargaGraphic empty;
  TMemoryStream none;
  empty.SaveToStream(none);
  EXPECT_TRUE(none.Bytes().empty());
}

}  // namespace
