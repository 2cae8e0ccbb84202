// ktvtool image on these codecs: the layers of a Photoshop file against
// python3-psd-tools, and the page verbs on a DCX file against identify.
#include <gtest/gtest.h>

#include <sstream>

#include "formats/image/RasterTestSupport.h"

using namespace raster_test;

namespace {

std::string Ktvtool() { return std::string(KTV_BIN_DIR) + "/ktvtool"; }
// A zero exit status of `test -x` means the tool is there and executable, so the tests below skip
// rather than fail where it has not been built.
bool HaveKtvtool() { return Shell("test -x " + Ktvtool()) == 0; }

TEST(CodecsTool, PsdLayersAsPsdTools) {
  if (!HaveKtvtool()) GTEST_SKIP() << "ktvtool is not built";
  if (Shell("command -v convert") != 0 || Shell("/usr/bin/python3 -c 'import psd_tools'") != 0)
    GTEST_SKIP() << "ImageMagick or python3-psd-tools is not installed";
  ScratchDir dir;
  const std::string file = dir / "lay.psd";
  // The white picture becomes the merged image and the three bracketed ones become the layers. The
  // -repage offsets put the second at 10,5 and the third at 60,40, which is why the count at the
  // end is 3.
  ASSERT_EQ(ShellToFile("convert -size 80x60 xc:white \\( -size 40x30 xc:red \\) \\( -size 30x20 xc:'#0000ff80' "
                        "-repage +10+5 \\) \\( -size 5x7 xc:green -repage +60+40 \\) " + file),
            0);
  const std::string ours = Capture(Ktvtool() + " image info " + file + " --param PSD_LoadLayers=1");
  ASSERT_NE(ours.find("type 24"), std::string::npos) << ours;
  // Without a view the layers read are merged into the image.
  EXPECT_NE(ours.find("size 80 x 60"), std::string::npos) << ours;
  // name|left|top|width|height from psd-tools, as "layer" lines of ktvtool.
  std::istringstream reference(Capture("/usr/bin/python3 " + std::string(KTV_TEST_DATA) +
                                       "/../formats/image/psd/psd_layers.py " + file));
  std::string line;
  int count = 0;
  while (std::getline(reference, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
    // Fields up to f[6] are indexed below, so a line of another length has to stop the test here.
    // The eighth field must be present but is not compared.
    ASSERT_EQ(f.size(), 8u) << line;
    // The layer number comes from the order of the script's lines, so both programs have to list
    // the layers in the same order.
    const std::string expected = "layer " + std::to_string(count) + " \"" + f[0] + "\" " + f[3] + " x " + f[4] +
                                 " at " + f[1] + "," + f[2] + " opacity " + f[5] + " blend " + f[6];
    EXPECT_NE(ours.find(expected), std::string::npos) << expected << "\nin\n" << ours;
    ++count;
  }
  EXPECT_EQ(count, 3);
  // The line break in the searched text keeps a count such as 30 from matching.
  EXPECT_NE(ours.find("layers 3\n"), std::string::npos);
}

TEST(CodecsTool, DcxPageVerbs) {
  if (!HaveKtvtool()) GTEST_SKIP() << "ktvtool is not built";
  if (Shell("command -v convert") != 0) GTEST_SKIP() << "ImageMagick is not installed";
  ScratchDir dir;
  const std::string file = dir / "three.dcx";
  // The ! makes ImageMagick ignore the aspect ratio, so the pages are exactly 40x30, 70x46 and
  // 50x20 and can be told apart by size alone.
  ASSERT_EQ(ShellToFile("convert \\( rose: -resize 40x30! \\) rose: \\( granite: -resize 50x20! \\) " + file), 0);
  ASSERT_EQ(ShellToFile("convert -size 9x8 xc:blue " + dir / "new.png"), 0);
  ASSERT_EQ(Shell(Ktvtool() + " image insert " + file + " " + dir / "new.png" + " --page 0"), 0);
  EXPECT_EQ(Capture("identify -format '%wx%h\\n' " + file), "9x8\n40x30\n70x46\n50x20\n");
  // The bytes are kept to prove that the insert at page 9, which must fail on a file of four
  // pages, leaves the file untouched.
  const std::vector<uint8_t> before = ReadBytes(file);
  EXPECT_NE(Shell(Ktvtool() + " image insert " + file + " " + dir / "new.png" + " --page 9"), 0);
  EXPECT_EQ(ReadBytes(file), before);
  // Pages count from 0 and the insert moved the old ones up by one, so page 2 is now the 70x46
  // picture.
  ASSERT_EQ(Shell(Ktvtool() + " image extract " + file + " " + dir / "page.pcx" + " --page 2"), 0);
  EXPECT_EQ(Capture("identify -format '%wx%h' " + dir / "page.pcx"), "70x46");
  ASSERT_EQ(Shell(Ktvtool() + " image delete " + file + " --page 1"), 0);
  EXPECT_EQ(Capture("identify -format '%wx%h\\n' " + file), "9x8\n70x46\n50x20\n");
}

}  // namespace
