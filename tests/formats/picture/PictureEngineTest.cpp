// The picture classes and the image engine's codecs on the same PCX,
// Targa, Photoshop and portable-map files (made by ImageMagick, netpbm and
// a Python script): both loads by extension give the same pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "PictureReaderTestSupport.h"
#include "components/imaging/IEBitmap.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/picture/FileFormatList.h"

using namespace ktv::picture;
using namespace picture_test;

namespace {

class PictureEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("convert", "identify", "ppmtopcx", "ppmtotga", "pnmtoplainpnm", "pamdepth", "/usr/bin/python3");
    InitializePictureClasses();
    ASSERT_TRUE(MakeTargaFiles(dir));
    ASSERT_TRUE(Run("convert rose: r.ppm && convert rose: -colors 16 r16.ppm && convert rose: -colors 4 r4.ppm && "
                    "convert rose: -depth 16 -evaluate multiply 0.987 d16.ppm"));
  }
  bool Run(const std::string& command) { return RunTool("cd '" + dir.Path() + "' && " + command); }
  ktv_test::ScratchDir dir{"ktv_picture_engine"};
};

// Pixels whose colour differs by more than tolerance in a channel, or
// whose alpha does where both images have an alpha channel; the first of
// them is described in where.
int64_t Differing(const QImage& a, const QImage& b, int tolerance, std::string& where) {
  const bool alpha = a.hasAlphaChannel() && b.hasAlphaChannel();
  const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
  int64_t differing = 0;
  for (int row = 0; row < x.height(); ++row) {
    const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      const bool same = std::abs(qRed(p[col]) - qRed(q[col])) <= tolerance &&
                        std::abs(qGreen(p[col]) - qGreen(q[col])) <= tolerance &&
                        std::abs(qBlue(p[col]) - qBlue(q[col])) <= tolerance && (!alpha || qAlpha(p[col]) == qAlpha(q[col]));
      if (same) continue;
      if (differing++ == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "(%d, %d): %08X against %08X", col, row, unsigned(p[col]), unsigned(q[col]));
        where = text;
      }
    }
  }
  return differing;
}

TEST_F(PictureEngine, PictureClassesAndEngineCodecsGiveTheSamePixels) {
  const struct {
    const char* command;  // makes the file named
    const char* file;
    int offset, value;  // a header byte that shows the layout made
    int tolerance = 0;
  } cases[] = {
      // PCX: bits a pixel or planes.
      {"convert r.ppm c.pcx", "c.pcx", 65, 3},
      {"ppmtopcx -24bit r.ppm > c.pcx", "c.pcx", 65, 3},
      {"convert r.ppm -type Palette c.pcx", "c.pcx", 3, 8},
      {"ppmtopcx -8bit r16.ppm > c.pcx", "c.pcx", 3, 8},
      {"convert r.ppm -monochrome pbm:- | ppmtopcx > c.pcx", "c.pcx", 3, 1},
      {"ppmtopcx -planes 4 r16.ppm > c.pcx", "c.pcx", 65, 4},
      {"ppmtopcx -packed r16.ppm > c.pcx", "c.pcx", 3, 4},
      {"ppmtopcx -packed r4.ppm > c.pcx", "c.pcx", 3, 2},
      // Targa: image type, pixel size and descriptor.
      {"convert r.ppm c.tga", "c.tga", 2, 2},
      {"convert r.ppm -orient TopLeft c.tga", "c.tga", 17, 0x20},
      {"convert r.ppm -compress RLE c.tga", "c.tga", 2, 10},
      {"convert r.ppm -type Palette c.tga", "c.tga", 2, 1},
      {"convert r.ppm -type Palette -compress RLE c.tga", "c.tga", 2, 9},
      {"convert r.ppm -type Grayscale c.tga", "c.tga", 2, 3},
      {"convert r.ppm -type Grayscale -compress RLE -orient TopLeft c.tga", "c.tga", 2, 11},
      {"convert r.ppm -alpha set -channel A -fx 'i/w' +channel c.tga", "c.tga", 16, 32},
      {"convert r.ppm -alpha set -channel A -fx 'j/h' +channel -compress RLE -orient TopLeft c.tga", "c.tga", 17, 0x28},
      {"ppmtotga -rgb -norle r.ppm > c.tga", "c.tga", 2, 2},
      {"ppmtotga -rgb r.ppm > c.tga", "c.tga", 2, 10},
      {"convert r.ppm -colors 40 r40.ppm && ppmtotga -cmap r40.ppm > c.tga", "c.tga", 2, 9},
      {"ppmtotga -mono -norle r.ppm > c.tga", "c.tga", 2, 3},
      {"cp p15.tga c.tga", "c.tga", 16, 15},
      {"cp p16.tga c.tga", "c.tga", 17, 0x20},
      {"cp r16.tga c.tga", "c.tga", 2, 10},
      {"cp r15t.tga c.tga", "c.tga", 17, 0x20},
      {"cp m16.tga c.tga", "c.tga", 7, 16},
      // Photoshop: depth and colour mode. 16-bit samples: the picture class
      // takes their high byte, the engine rounds them to 8 bits. CMYK: the
      // colour manager truncates (255 - C)(255 - K) / 255, the engine's
      // bitmap rounds it.
      {"convert r.ppm c.psd", "c.psd", 25, 3},
      {"convert r.ppm -compress None c.psd", "c.psd", 25, 3},
      {"convert d16.ppm c.psd", "c.psd", 23, 16, 1},
      {"convert d16.ppm -compress None c.psd", "c.psd", 23, 16, 1},
      {"convert r.ppm -colorspace gray c.psd", "c.psd", 25, 1},
      {"convert d16.ppm -colorspace gray c.psd", "c.psd", 23, 16, 1},
      {"convert r.ppm -colorspace CMYK c.psd", "c.psd", 25, 4, 1},
      {"convert r.ppm -colorspace CMYK -compress None c.psd", "c.psd", 25, 4, 1},
      {"convert r.ppm -alpha set -channel A -fx 'i/w' +channel c.psd", "c.psd", 13, 4},
      // Portable maps: the kind.
      {"convert r.ppm -monochrome pbm:c.pbm", "c.pbm", 1, '4'},
      {"convert r.ppm -monochrome pbm:- | pnmtoplainpnm > c.pbm", "c.pbm", 1, '1'},
      {"convert r.ppm -colorspace gray pgm:c.pgm", "c.pgm", 1, '5'},
      {"convert r.ppm -colorspace gray pgm:- | pnmtoplainpnm > c.pgm", "c.pgm", 1, '2'},
      {"cp r.ppm c.ppm", "c.ppm", 1, '6'},
      {"pnmtoplainpnm r.ppm > c.ppm", "c.ppm", 1, '3'},
      {"cp d16.ppm c.ppm", "c.ppm", 1, '6'},
      {"pnmtoplainpnm d16.ppm > c.ppm", "c.ppm", 1, '3'},
      {"convert d16.ppm -colorspace gray pgm:c.pgm", "c.pgm", 1, '5'},
      {"convert r.ppm -depth 4 ppm:c.ppm", "c.ppm", 1, '6'},
      {"pamdepth 1000 r.ppm > c.ppm", "c.ppm", 1, '6'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string file = dir / c.file;
    std::remove(file.c_str());
    ASSERT_TRUE(Run(c.command));
    const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(file);
    ASSERT_GT(bytes.size(), size_t(c.offset));
    EXPECT_EQ(bytes[size_t(c.offset)], c.value);
    TPicture picture;
    try {
      picture.LoadFromFile(file);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    TIEBitmap bitmap;
    TRedorIvIO io(&bitmap);
    if (!io.LoadFromFile(file, false)) {
      ADD_FAILURE() << "the engine fails: " << io.LastError();
      continue;
    }
    const QImage ours = picture.Graphic()->toQImage(), engine = bitmap.ToQImage();
    ASSERT_EQ(ours.size(), engine.size());
    std::string where;
    EXPECT_EQ(Differing(ours, engine, c.tolerance, where), 0) << where;
  }
}

}  // namespace
