// Icons and cursors beside ImageMagick and icoutils: their files decode as
// ImageMagick decodes them, and icotool and ImageMagick read ours.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/image/RasterTestSupport.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/image/ico/ICO.h"

using namespace raster_test;

namespace {

// The frame number reaches ICOReadStream through ICO_ImageIndex in the parameters, not as an
// argument, so it has to be set before the read. The closure captures index by value and stays
// usable after this function returns.
TReadCall IcoFrame(int32_t index) {
  return [=](TStream& s, Decoded& d, TProgressRec& p) {
    d.params->SetICO_ImageIndex(index);
    ICOReadStream(s, d.bitmap, *d.params, false, p, d.mask, false, ijiaIgnore);
  };
}

// Our decode of frame index equals ImageMagick's.
void ExpectFrameAsImageMagick(const ScratchDir& dir, const std::string& file, int32_t index) {
  SCOPED_TRACE(file + " frame " + std::to_string(index));
  // The index is passed twice, inside the closure for our decoder and as the last argument for the
  // reference, so that both sides look at the same frame.
  ExpectDecodesAsImageMagick(dir, file, IcoFrame(index), index);
}

// RGBA pixels that differ in alpha, or in colour where visible.
int64_t DifferingVisiblePixels(const std::vector<uint8_t>& saved, const std::vector<uint8_t>& reference) {
  // Alpha must agree exactly, but colour counts only where the reference is visible, because a
  // format may store any colour under alpha 0. So 9,9,9,0 against 0,0,0,0 adds nothing, while
  // 9,9,9,255 against 0,0,0,255 adds one.
  int64_t differ = 0;
  // The loop ends with the shorter buffer and does not report a difference in length, so callers
  // assert equal sizes first.
  for (size_t i = 0; i + 3 < saved.size() && i + 3 < reference.size(); i += 4)
    if (saved[i + 3] != reference[i + 3] || (reference[i + 3] != 0 && std::memcmp(&saved[i], &reference[i], 3) != 0))
      ++differ;
  return differ;
}

}  // namespace

TEST(IcoInterop, ImageMagickIconOfThreeSizes) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  ScratchDir dir;
  const std::string file = dir / "r.ico";
  // The entries are expected in the order of this list, largest first; the ICO_Sizes checks and
  // the frame numbers below depend on it.
  ASSERT_EQ(Shell("convert rose: -define icon:auto-resize=256,48,16 " + file), 0);
  auto d = Read(ReadBytes(file), IcoFrame(0));
  ASSERT_FALSE(d->aborted);
  // Only frame 0 was decoded, yet the count and the size list must describe all three entries.
  EXPECT_EQ(d->params->ImageCount(), 3);
  EXPECT_EQ(d->params->ICO_Format(), ieifPNG);
  EXPECT_EQ(d->bitmap.Width(), 256);
  EXPECT_EQ(d->bitmap.Height(), 256);
  EXPECT_EQ(d->params->ICO_Sizes()[0], (TIOICOSize{256, 256}));
  EXPECT_EQ(d->params->ICO_Sizes()[1], (TIOICOSize{48, 48}));
  EXPECT_EQ(d->params->ICO_Sizes()[2], (TIOICOSize{16, 16}));
  for (int32_t i = 0; i < 3; ++i) ExpectFrameAsImageMagick(dir, file, i);
  const std::string info = Capture(std::string(KTV_BIN_DIR) + "/ktvtool image info " + file);
  EXPECT_NE(info.find("frames 3"), std::string::npos) << info;
  EXPECT_NE(info.find("size 256 x 256"), std::string::npos) << info;
}

TEST(IcoInterop, IcotoolIconsOfEveryDepth) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  if (!HaveTool("icotool")) GTEST_SKIP() << "icoutils is not installed";
  ScratchDir dir;
  // Alpha becomes 0 in columns 0 to 3 and from row 29 down, and 1 elsewhere. On a 32x32 picture
  // that clears 4 * 32 + 3 * 28 = 212 pixels. There are no values in between, so a one-bit mask
  // can hold the result.
  const std::string cut = "-alpha set -channel A -fx 'i<4||j>28?0:1' +channel";
  // The depths up to 24 bits take the hard-edged cut, while the 32-bit and PNG cases take an alpha
  // gradient, which only an alpha channel can carry.
  const struct {
    const char* name;
    std::string png;  // convert options that make the source
    const char* icotool;
  } cases[] = {
      {"8 bits", "-resize 32x32! -colors 200 " + cut, "-b 8"},
      {"4 bits", "-resize 32x32! -colors 16 " + cut, "-b 4"},
      {"1 bit", "-resize 32x32! -monochrome " + cut, "-b 1"},
      {"24 bits", "-resize 32x32! " + cut, "-b 24"},
      {"32 bits", "-resize 32x32! -alpha set -channel A -fx 'i/w' +channel", "-b 32"},
      {"raw PNG", "-resize 48x48! -alpha set -channel A -fx 'j/h' +channel", "-r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case names contain spaces, so the commands below put both paths in single quotes.
    const std::string png = dir / (std::string(c.name) + ".png"), ico = dir / (std::string(c.name) + ".ico");
    ASSERT_EQ(Shell("convert rose: " + c.png + " '" + png + "'"), 0);
    // -r takes the PNG file that it stores as it stands.
    ASSERT_EQ(Shell(std::string("icotool -c -o '") + ico + "' " + c.icotool + " '" + png + "'"), 0);
    ExpectFrameAsImageMagick(dir, ico, 0);
  }
}

TEST(IcoInterop, IcotoolCursorHotSpot) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  if (!HaveTool("icotool")) GTEST_SKIP() << "icoutils is not installed";
  ScratchDir dir;
  const std::string png = dir / "r32.png", cur = dir / "c.cur";
  ASSERT_EQ(Shell("convert rose: -resize 32x32! " + png), 0);
  // The two hot spot coordinates differ, so swapping them would fail the checks below.
  ASSERT_EQ(Shell("icotool -c --cursor --hotspot-x=3 --hotspot-y=5 -o " + cur + " " + png), 0);
  auto d = Read(ReadBytes(cur), [](TStream& s, Decoded& d, TProgressRec& p) {
    CurReadStream(s, d.bitmap, *d.params, false, p, d.mask, false);
  });
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->params->CUR_XHotSpot(), 3);
  EXPECT_EQ(d->params->CUR_YHotSpot(), 5);
  // The mask that was handed to the reader takes part in the comparison, since the bitmap is not
  // judged alone here.
  EXPECT_EQ(DifferingPixels(d->bitmap, ImageMagickRGBA(dir, cur), d->mask.get()), 0);
}

// An icon saved through the engine with ICO_Sizes and ICO_BitCount: icotool
// lists its entries, ImageMagick reads each as we do.
TEST(IcoInterop, OthersReadTheIconsWeWrite) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  if (!HaveTool("icotool")) GTEST_SKIP() << "icoutils is not installed";
  ScratchDir dir;
  TIEBitmap photo = SyntheticPhoto(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) photo.GetAlphaChannel()->GetScanLine(y)[x] = x < 8 ? 0 : 255;
  // The alpha rows were written through raw pointers, so SyncFull has to follow the last of those
  // writes.
  photo.SyncFull();
  // Each listed text is the whole output expected from icotool. Its palette size is two to the
  // power of the bit count up to 8 bits (1 gives 2, 4 gives 16, 8 gives 256) and 0 for deeper
  // entries.
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> entries;  // side, bit count
    TIOICOFormat format;
    const char* listed;
  } cases[] = {
      {"8 and 32", {{16, 8}, {32, 32}}, ieifICO,
       "--icon --index=1 --width=16 --height=16 --bit-depth=8 --palette-size=256\n"
       "--icon --index=2 --width=32 --height=32 --bit-depth=32 --palette-size=0\n"},
      {"1, 4 and 24", {{16, 1}, {24, 4}, {48, 24}}, ieifICO,
       "--icon --index=1 --width=16 --height=16 --bit-depth=1 --palette-size=2\n"
       "--icon --index=2 --width=24 --height=24 --bit-depth=4 --palette-size=16\n"
       "--icon --index=3 --width=48 --height=48 --bit-depth=24 --palette-size=0\n"},
      {"PNG 256", {{256, 32}}, ieifPNG, "--icon --index=1 --width=256 --height=256 --bit-depth=32 --palette-size=0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / (std::string(c.name) + ".ico");
    TIEBitmap bitmap(photo);
    TRedorIvIO io(&bitmap);
    // Both arrays start zeroed and only the slots of this case are filled. The listing compared
    // below also proves that the zero slots produce no entries.
    TIOICOSizes sizes{};
    TIOICOBitCount bits{};
    for (size_t i = 0; i < c.entries.size(); ++i) {
      sizes[i] = {c.entries[i].first, c.entries[i].first};
      bits[i] = c.entries[i].second;
    }
    io.GetParams().SetICO_Sizes(sizes);
    io.GetParams().SetICO_BitCount(bits);
    io.GetParams().SetICO_Format(c.format);
    ASSERT_TRUE(io.SaveToFile(file)) << io.LastError();
    // Comparing the complete text checks the number, order, size and depth of the entries at once.
    // Messages on stderr are dropped so that they cannot break the match.
    EXPECT_EQ(ktv_test::CommandOutput("icotool -l '" + file + "' 2>/dev/null"), c.listed);
    // Frames count from 0 here, while icotool's listing counts from 1.
    for (int32_t i = 0; i < int32_t(c.entries.size()); ++i) ExpectFrameAsImageMagick(dir, file, i);
  }
}

TEST(IcoInterop, KtvtoolWritesTheSizesAndDepthsNamed) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  if (!HaveTool("icotool")) GTEST_SKIP() << "icoutils is not installed";
  ScratchDir dir;
  const std::string png = dir / "rose.png", ico = dir / "o.ico";
  ASSERT_EQ(Shell("convert rose: " + png), 0);
  // Sizes and bit counts pair up by position: 16x16 gets 8 bits and 32x32 gets 32.
  ASSERT_EQ(Shell(std::string(KTV_BIN_DIR) + "/ktvtool image convert " + png + " " + ico +
                  " --param ICO_Sizes=16x16,32x32 --param ICO_BitCount=8,32"),
            0);
  EXPECT_EQ(ktv_test::CommandOutput("icotool -l " + ico + " 2>/dev/null"),
            "--icon --index=1 --width=16 --height=16 --bit-depth=8 --palette-size=256\n"
            "--icon --index=2 --width=32 --height=32 --bit-depth=32 --palette-size=0\n");
}

// A 1-bit icon or cursor keeps the transparency of its AND mask through the
// engine: in the loaded bitmap and in every file saved from it.
TEST(IcoInterop, OneBitMaskSurvivesTheEngine) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  if (!HaveTool("icotool")) GTEST_SKIP() << "icoutils is not installed";
  ScratchDir dir;
  const std::string png = dir / "one.png";
  // Columns 0 to 8 and rows 21 to 31 are transparent. The edge at column 9 falls inside a mask
  // byte, and only the bottom rows are cut, so a wrong bit order or an upside-down mask would
  // show.
  ASSERT_EQ(Shell("convert rose: -resize 32x32! -monochrome -alpha set -channel A -fx 'i<9||j>20?0:1' +channel " +
                  png),
            0);
  for (const char* kind : {"-o one.ico", "--cursor -o one.cur"}) {
    SCOPED_TRACE(kind);
    const std::string file = dir / (std::string(kind).find("cur") != std::string::npos ? "one.cur" : "one.ico");
    // The output names in kind are relative, hence the change into the scratch directory first.
    ASSERT_EQ(Shell("cd " + dir.Path() + " && icotool -c -b 1 " + kind + " " + png), 0);
    const std::vector<uint8_t> reference = ImageMagickRGBA(dir, file);
    // This guards the index below, and it also keeps two empty buffers from passing as equal
    // later.
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(reference[3], 0);  // the fixture's corner is transparent
    TIEBitmap bitmap;
    TRedorIvIO io(&bitmap);
    ASSERT_TRUE(io.LoadFromFile(file, false)) << io.LastError();
    // No mask is passed this time: after a load through the engine the transparency must be in the
    // bitmap itself.
    EXPECT_EQ(DifferingPixels(bitmap, reference), 0);
    // All three files are saved from the same loaded bitmap, so a save that altered it would spoil
    // the ones after it.
    for (const char* ext : {".png", ".tif", ".tga"}) {
      SCOPED_TRACE(ext);
      const std::string out = dir / (std::string("saved") + ext);
      ASSERT_TRUE(io.SaveToFile(out)) << io.LastError();
      const std::vector<uint8_t> saved = ImageMagickRGBA(dir, out);
      ASSERT_EQ(saved.size(), reference.size());
      EXPECT_EQ(DifferingVisiblePixels(saved, reference), 0);
    }
  }
}

// A picture with partial transparency saved as an icon without sizes is one
// 32-bit image at its own size, so ImageMagick reads back the same alpha.
TEST(IcoInterop, PartialAlphaWithoutSizesIsWrittenAs32Bits) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  if (!HaveTool("icotool")) GTEST_SKIP() << "icoutils is not installed";
  ScratchDir dir;
  const std::string png = dir / "soft.png", ico = dir / "soft.ico";
  // Alpha grows with the column as i/w, so column 20 of 40 is half transparent. Such values do not
  // fit a one-bit mask, and the unequal sides show that the icon keeps the picture's own shape.
  ASSERT_EQ(Shell("convert rose: -resize 40x24! -alpha set -channel A -fx 'i/w' +channel " + png), 0);
  const std::vector<uint8_t> reference = ImageMagickRGBA(dir, png);
  ASSERT_FALSE(reference.empty());
  TIEBitmap bitmap;
  TRedorIvIO io(&bitmap);
  ASSERT_TRUE(io.LoadFromFile(png, false)) << io.LastError();
  // Neither ICO_Sizes nor ICO_BitCount is set before this save, so the size and depth listed below
  // are the engine's own choice.
  ASSERT_TRUE(io.SaveToFile(ico)) << io.LastError();
  EXPECT_EQ(ktv_test::CommandOutput("icotool -l " + ico + " 2>/dev/null"),
            "--icon --index=1 --width=40 --height=24 --bit-depth=32 --palette-size=0\n");
  const std::vector<uint8_t> saved = ImageMagickRGBA(dir, ico);
  ASSERT_EQ(saved.size(), reference.size());
  EXPECT_EQ(DifferingVisiblePixels(saved, reference), 0);
}
