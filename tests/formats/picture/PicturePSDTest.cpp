// The Photoshop picture class against ImageMagick's decode of the merged
// image and python3-psd-tools' reading of the layers, on files that
// ImageMagick wrote; hand-made bitmap-mode and damaged files.
#include <gtest/gtest.h>

#include <sstream>

#include "PictureReaderTestSupport.h"
#include "formats/picture/FileFormatList.h"
#include "formats/picture/PSDGraphic.h"

using namespace ktv::picture;
using namespace picture_test;

namespace {

// Each test works in its own scratch directory: ImageMagick writes c.psd there, TPSDGraphic loads
// it, and the pixels are compared with an independent decode of the same file. The last test
// builds its file byte by byte instead, to reach fields that those commands don't produce.
class PicturePSD : public ::testing::Test {
 protected:
  void SetUp() override {
    // REQUIRE_TOOLS returns from SetUp through GTEST_SKIP, which also keeps the test body from
    // running, so it has to stay directly in this function and come first.
    REQUIRE_TOOLS("convert", "identify");
    InitializePictureClasses();
  }
  bool Run(const std::string& command) { return RunTool("cd '" + dir.Path() + "' && " + command); }
  bool HavePSDTools() { return Run("/usr/bin/python3 -c 'import psd_tools'"); }
  ktv_test::ScratchDir dir{"ktv_picture_psd"};
};

TEST_F(PicturePSD, MergedImageAsImageMagickDecodesIt) {
  const struct {
    const char* options;
    int mode, depth;
    // Bit mask for DifferingPixels: 15 compares red, green, blue and alpha, 8 compares alpha
    // alone.
    unsigned channels = 15;
    int tolerance = 0;
  } cases[] = {
      {"", 3, 8},
      {"-compress None", 3, 8},
      {"-depth 16 -evaluate multiply 0.987", 3, 16},
      {"-depth 16 -evaluate multiply 0.987 -compress None", 3, 16},
      {"-colorspace gray", 1, 8},
      {"-colorspace gray -depth 16 -evaluate multiply 0.987", 1, 16},
      // ImageMagick's and our CMYK formulas round apart by one.
      {"-colorspace CMYK", 4, 8, 15, 1},
      {"-colorspace CMYK -compress None", 4, 8, 15, 1},
      // ImageMagick's colours of a merged image with alpha are not the
      // stored ones; its alpha is.
      {"-alpha set -channel A -fx i/w +channel", 3, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string file = dir / "c.psd";
    // Without this, a command that wrote nothing would leave the previous case's file to be tested
    // again.
    std::remove(file.c_str());
    ASSERT_TRUE(Run(std::string("convert rose: ") + c.options + " c.psd"));
    const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(file);
    // The fixed header is 26 bytes, with big-endian depth at 22 and mode at 24, so 23 and 25 are
    // their low bytes. Checking them shows that ImageMagick really wrote the layout this case is
    // meant to cover.
    ASSERT_GT(bytes.size(), 26u);
    EXPECT_EQ(bytes[23], c.depth);
    EXPECT_EQ(bytes[25], c.mode);
    TPSDGraphic psd;
    try {
      psd.LoadFromFile(file);
    } catch (const std::exception& e) {
      // Recorded here instead of escaping the test, so the remaining cases still run.
      ADD_FAILURE() << e.what();
      continue;
    }
    // 16-bit samples: their high byte.
    EXPECT_EQ(DifferingPixels(psd.toQImage(), MagickRGBA(dir, file + "[0]"), c.channels, NarrowHigh, c.tolerance), 0);
  }
}

TEST_F(PicturePSD, PaletteImageAsPSDToolsReadsIt) {
  if (!HavePSDTools()) GTEST_SKIP() << "python3-psd-tools is not installed";
  ASSERT_TRUE(Run("convert rose: -type Palette c.psd && /usr/bin/python3 -c \"from psd_tools import PSDImage; "
                  "PSDImage.open('c.psd').topil().convert('RGB').save('ref.png')\""));
  TPSDGraphic psd;
  psd.LoadFromFile(dir / "c.psd");
  EXPECT_EQ(psd.Mode(), 2);
  EXPECT_EQ(psd.PixelFormat(), pf8bit);
  // Mask 7 leaves alpha out, as the reference was converted to RGB.
  EXPECT_EQ(DifferingPixels(psd.toQImage(), MagickRGBA(dir, dir / "ref.png"), 7), 0);
}

TEST_F(PicturePSD, LayersAsPSDToolsListsThem) {
  if (!HavePSDTools()) GTEST_SKIP() << "python3-psd-tools is not installed";
  // The first image becomes the merged picture and the other two become layers, hence the count of
  // 2 below.
  ASSERT_TRUE(Run("convert rose: \\( rose: -alpha set -channel A -fx i/w +channel \\) "
                  "\\( rose: -negate -resize 50% -repage +10+5 \\) c.psd"));
  // Prints one line per layer, its name and then left, top, right and bottom, and saves its pixels
  // under the same index. The inner redirection to layers.txt wins over the one RunTool adds.
  ASSERT_TRUE(Run("/usr/bin/python3 -c \"from psd_tools import PSDImage\n"
                  "p = PSDImage.open('c.psd')\n"
                  "for i, l in enumerate(p):\n"
                  "  print(l.name, *l.bbox)\n"
                  "  l.topil().save('layer%d.png' % i)\" > layers.txt 2>/dev/null"));
  TPSDGraphic psd;
  psd.LoadFromFile(dir / "c.psd");
  const std::vector<uint8_t> text = ktv_test::ReadFileBytes(dir / "layers.txt");
  std::istringstream listed(std::string(text.begin(), text.end()));
  int index = 0;
  // Extraction stops at white space, so this parsing relies on layer names without spaces.
  for (std::string name; listed >> name; ++index) {
    SCOPED_TRACE(name);
    TPSDRect bounds;
    listed >> bounds.Left >> bounds.Top >> bounds.Right >> bounds.Bottom;
    // Must be fatal, because Get(index) follows.
    ASSERT_LT(index, psd.Layers().Count());
    const TPhotoshopLayer& layer = *psd.Layers().Get(index);
    EXPECT_EQ(std::string(layer.Name.begin(), layer.Name.end()), name);
    EXPECT_EQ(layer.Bounds.Left, bounds.Left);
    EXPECT_EQ(layer.Bounds.Top, bounds.Top);
    EXPECT_EQ(layer.Bounds.Right, bounds.Right);
    EXPECT_EQ(layer.Bounds.Bottom, bounds.Bottom);
    EXPECT_EQ(DifferingPixels(layer.Image().toQImage(),
                              MagickRGBA(dir, dir / ("layer" + std::to_string(index) + ".png"))),
              0);
  }
  // Guards against an empty listing, with which the loop would compare nothing and pass.
  EXPECT_EQ(index, 2);
  EXPECT_EQ(psd.Layers().Count(), 2);
}

// Packs {value, byte count} pairs most significant byte first: {18432, 4} gives 00 00 48 00.
std::vector<uint8_t> BE(std::initializer_list<std::pair<uint64_t, int>> fields) {
  std::vector<uint8_t> out;
  for (const auto& [value, bytes] : fields)
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
  return out;
}

TEST_F(PicturePSD, BitmapModeGuidesAndDamage) {
  // 8 x 2 pixels of one bit, 1 = black; a grid-and-guides resource with a
  // guide at 320 (10 pixels).
  std::vector<uint8_t> file = {'8', 'B', 'P', 'S'};
  const auto add = [&file](const std::vector<uint8_t>& part) { file.insert(file.end(), part.begin(), part.end()); };
  // Version 1, six reserved bytes, one channel, height 2, width 8, depth 1, mode 0, then an empty
  // colour-mode section.
  add(BE({{1, 2}, {0, 6}, {1, 2}, {2, 4}, {8, 4}, {1, 2}, {0, 2}, {0, 4}}));
  // Positions are in 1/32 pixel: 576 * 32 is a cycle of 576 pixels, and 320 / 32 puts the guide at
  // 10.
  const std::vector<uint8_t> grid = BE({{1, 4}, {576 * 32, 4}, {576 * 32, 4}, {1, 4}, {320, 4}, {1, 1}});
  // 12 bytes of resource header, 21 of data and 1 of padding, since resource data is padded to an
  // even length: 34.
  add(BE({{uint32_t(12 + grid.size() + 1), 4}}));
  add({'8', 'B', 'I', 'M'});
  add(BE({{1032, 2}, {0, 2}, {uint32_t(grid.size()), 4}}));
  add(grid);
  add({0});
  // An empty layer section, then compression 0 for raw rows.
  add(BE({{0, 4}, {0, 2}}));
  add({0xF0, 0x0F});
  TPSDGraphic psd;
  psd.LoadFromMemory(file.data(), int64_t(file.size()), 0);
  ASSERT_EQ(psd.PixelFormat(), pf1bit);
  const QImage image = psd.toQImage();
  EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(7, 0), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(7, 1), qRgb(0, 0, 0));
  ASSERT_EQ(psd.GridSettings().Guides.size(), 1u);
  EXPECT_FLOAT_EQ(psd.GridSettings().Guides[0].Location, 10);
  EXPECT_FLOAT_EQ(psd.GridSettings().HorizontalCycle, 576);

  std::vector<uint8_t> zip = file;
  // The two pixel bytes come last, so this is the low byte of the compression field before them.
  zip[zip.size() - 3] = 2;
  EXPECT_EQ(LoadFailure<TPSDGraphic>(zip), "Cannot load image. Compression scheme is unsupported for PSD/PDD files.");
  std::vector<uint8_t> version = file;
  version[5] = 2;
  EXPECT_EQ(LoadFailure<TPSDGraphic>(version), "Cannot load image. Invalid or unexpected PSD or PDD image format.");

  ASSERT_TRUE(Run("convert rose: \\( rose: -negate -resize 50% -repage +10+5 \\) c.psd"));
  const std::vector<uint8_t> good = ktv_test::ReadFileBytes(dir / "c.psd");
  // Messages are dropped; only a crash or an exception not derived from std::exception fails here.
  LoadDamagedForms<TPSDGraphic>(good, 11, 0x81);
}

}  // namespace
