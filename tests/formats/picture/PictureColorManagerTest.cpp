// The colour manager: converter choice and failures, the interlace mask,
// packed depths, palettes, and the colour formulas at known points.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/picture/ColorManager.h"

using namespace ktv::picture;

namespace {

using Bytes = std::vector<uint8_t>;

TColorManager Manager(TColorScheme source, TColorScheme target, uint8_t sourceBPS, uint8_t sourceSPP,
                      uint8_t targetBPS, uint8_t targetSPP) {
  TColorManager m;
  m.SetSourceColorScheme(source);
  m.SetTargetColorScheme(target);
  m.SetSourceBitsPerSample(sourceBPS);
  m.SetSourceSamplesPerPixel(sourceSPP);
  m.SetTargetBitsPerSample(targetBPS);
  m.SetTargetSamplesPerPixel(targetSPP);
  return m;
}

Bytes Convert(TColorManager& m, const Bytes& source, size_t targetBytes, uint32_t count, uint8_t mask = 0xFF,
              uint8_t fill = 0) {
  Bytes target(targetBytes, fill);
  m.ConvertRow({source.data()}, target.data(), count, mask);
  return target;
}

}  // namespace

TEST(ColorManager, SettingsAndFailures) {
  TColorManager m;
  EXPECT_THROW(m.SetSourceBitsPerSample(0), EColorConversionError);
  EXPECT_THROW(m.SetTargetBitsPerSample(17), EColorConversionError);
  EXPECT_THROW(m.SetSourceSamplesPerPixel(5), EColorConversionError);
  EXPECT_EQ(m.SourceBitsPerSample(), 8);
  EXPECT_EQ(m.SourceSamplesPerPixel(), 3);
  EXPECT_EQ(m.TargetPixelFormat(), pf24bit);
  EXPECT_THROW(m.SetYCbCrParameters({0.299f}, 1, 2), EColorConversionError);

  uint8_t row[12] = {};
  TColorManager toIndexed = Manager(csRGB, csIndexed, 8, 3, 8, 1);
  EXPECT_THROW(toIndexed.ConvertRow({row}, row + 6, 2, 0xFF), EColorConversionError);
  TColorManager cmy = Manager(csCMY, csBGR, 8, 3, 8, 3);
  EXPECT_THROW(cmy.ConvertRow({row}, row + 6, 2, 0xFF), EColorConversionError);

  const struct {
    uint8_t spp, bps;
    TPixelFormat format;
  } formats[] = {{1, 1, pf1bit}, {1, 4, pf4bit}, {1, 12, pf8bit}, {1, 6, pfCustom},
                 {3, 5, pf15bit}, {3, 16, pf24bit}, {4, 8, pf32bit}, {4, 4, pfCustom}, {2, 8, pfCustom}};
  for (const auto& f : formats) {
    TColorManager p;
    p.SetTargetSamplesPerPixel(f.spp);
    p.SetTargetBitsPerSample(f.bps);
    EXPECT_EQ(p.TargetPixelFormat(), f.format) << int(f.spp) << "x" << int(f.bps);
  }
}

TEST(ColorManager, MaskSelectsPixelsAndPackedDepthsScale) {
  // Mask 0x55: pixels 2, 4, 6 and 8 from the first four source pixels.
  TColorManager grey = Manager(csG, csG, 8, 1, 8, 1);
  EXPECT_EQ(Convert(grey, {10, 20, 30, 40}, 8, 8, 0x55, 0xEE), (Bytes{0xEE, 10, 0xEE, 20, 0xEE, 30, 0xEE, 40}));
  // The mask rotates after eight pixels.
  EXPECT_EQ(Convert(grey, {1, 2, 3, 4}, 10, 10, 0x80, 0), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 2, 0}));

  // 4-bit grey into 8 bits: 15 -> 255, 1 -> 17.
  TColorManager widen = Manager(csG, csG, 4, 1, 8, 1);
  EXPECT_EQ(Convert(widen, {0xF1, 0x08}, 4, 4), (Bytes{255, 17, 0, 136}));
  // 8-bit indices into 1 bit keep the other bits of the target byte.
  TColorManager narrow = Manager(csIndexed, csIndexed, 8, 1, 1, 1);
  EXPECT_EQ(Convert(narrow, {255, 0, 255}, 1, 3, 0xFF, 0x1F), (Bytes{0xBF}));
  // 16-bit indices, byte-swapped, into 16 and into 8 bits.
  TColorManager wide = Manager(csIndexed, csIndexed, 16, 1, 16, 1);
  wide.SetSourceOptions(coNeedByteSwap);
  const Bytes sixteen = {0x12, 0x34, 0xFF, 0x00};
  Bytes out = Convert(wide, sixteen, 4, 2);
  uint16_t words[2];
  std::memcpy(words, out.data(), 4);
  EXPECT_EQ(words[0], 0x1234);
  EXPECT_EQ(words[1], 0xFF00);
  TColorManager toByte = Manager(csIndexed, csIndexed, 16, 1, 8, 1);
  toByte.SetSourceOptions(coNeedByteSwap);
  EXPECT_EQ(Convert(toByte, {0xFF, 0xFF, 0x80, 0x00}, 2, 2), (Bytes{255, 127}));
}

TEST(ColorManager, RGBOrderAlphaAndSixteenBits) {
  TColorManager swap = Manager(csRGB, csBGR, 8, 3, 8, 3);
  EXPECT_EQ(Convert(swap, {1, 2, 3, 4, 5, 6}, 6, 2), (Bytes{3, 2, 1, 6, 5, 4}));
  // RGBA into BGRA keeps alpha in fourth place; RGBA into BGR drops it.
  TColorManager alpha = Manager(csRGBA, csBGRA, 8, 4, 8, 4);
  EXPECT_EQ(Convert(alpha, {1, 2, 3, 9}, 4, 1), (Bytes{3, 2, 1, 9}));
  TColorManager dropped = Manager(csRGBA, csBGR, 8, 4, 8, 3);
  EXPECT_EQ(Convert(dropped, {1, 2, 3, 9, 4, 5, 6, 9}, 6, 2), (Bytes{3, 2, 1, 6, 5, 4}));
  // RGB into BGRA leaves the target's alpha byte as it was.
  TColorManager intoAlpha = Manager(csRGB, csBGRA, 8, 3, 8, 4);
  EXPECT_EQ(Convert(intoAlpha, {1, 2, 3}, 4, 1, 0xFF, 0x77), (Bytes{3, 2, 1, 0x77}));
  // 16-bit big-endian samples narrowed (v * 255 div 65535).
  TColorManager big = Manager(csRGB, csBGR, 16, 3, 8, 3);
  big.SetSourceOptions(coNeedByteSwap);
  EXPECT_EQ(Convert(big, {0xFF, 0xFF, 0x80, 0x00, 0x00, 0xFF}, 3, 1), (Bytes{0, 127, 255}));
  // Planar: one pointer per plane.
  TColorManager planar = Manager(csRGB, csRGB, 8, 3, 8, 3);
  const Bytes r = {1, 4}, g = {2, 5}, b = {3, 6};
  Bytes target(6);
  planar.ConvertRow({r.data(), g.data(), b.data()}, target.data(), 2, 0xFF);
  EXPECT_EQ(target, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(ColorManager, CMYKLabAndYCbCrAtKnownPoints) {
  TColorManager cmyk = Manager(csCMYK, csBGR, 8, 4, 8, 3);
  EXPECT_EQ(Convert(cmyk, {0, 0, 0, 255, 255, 0, 0, 0}, 6, 2), (Bytes{0, 0, 0, 255, 255, 0}));
  // 16-bit CMYK: the caller's row is not changed; the byte order follows
  // the source options.
  TColorManager cmyk16 = Manager(csCMYK, csRGB, 16, 4, 8, 3);
  Bytes wide(8, 0);
  const uint16_t c = 0xFFFF, zero = 0;
  std::memcpy(wide.data(), &c, 2);
  std::memcpy(wide.data() + 2, &zero, 2);
  const Bytes before = wide;
  EXPECT_EQ(Convert(cmyk16, wide, 3, 1), (Bytes{0, 255, 255}));
  EXPECT_EQ(Convert(cmyk16, wide, 3, 1), (Bytes{0, 255, 255}));
  EXPECT_EQ(wide, before);
  cmyk16.SetSourceOptions(coNeedByteSwap);
  const Bytes bigEndian = {0xFF, 0x00, 0, 0, 0, 0, 0, 0};  // C = 0xFF00
  EXPECT_EQ(Convert(cmyk16, bigEndian, 3, 1), (Bytes{1, 255, 255}));

  TColorManager lab = Manager(csCIELab, csRGB, 8, 3, 8, 3);
  const Bytes white = Convert(lab, {100, 0, 0}, 3, 1);
  for (uint8_t v : white) EXPECT_GE(v, 250);
  const Bytes dark = Convert(lab, {5, 0, 0}, 3, 1);  // the linear branch: Y = 5 / 903.3
  for (uint8_t v : dark) EXPECT_NEAR(v, 1, 1);
  // Byte range and chroma offset: L 255 is 100, a and b 128 are 0.
  lab.SetSourceOptions(coLabByteRange | coLabChromaOffset);
  EXPECT_EQ(Convert(lab, {255, 128, 128}, 3, 1), white);

  TColorManager ycc = Manager(csYCbCr, csRGB, 8, 3, 8, 3);
  EXPECT_EQ(Convert(ycc, {77, 128, 128, 200, 128, 128}, 6, 2), (Bytes{77, 77, 77, 200, 200, 200}));
  // Pure red in BT.601: Y 76, Cb 85, Cr 255.
  const Bytes red = Convert(ycc, {76, 85, 255}, 3, 1);
  EXPECT_NEAR(red[0], 254, 2);
  EXPECT_NEAR(red[1], 0, 2);
  EXPECT_NEAR(red[2], 0, 2);
}

TEST(ColorManager, SubsampledYCbCrBuffersTheGroupRows) {
  TColorManager m = Manager(csYCbCr, csRGB, 8, 3, 8, 3);
  m.SetYCbCrParameters({0.299f, 0.587f, 0.114f}, 2, 2);
  // Two units of 2 x 2 luma, grey chroma; three pixels wanted (the second
  // unit's second column falls outside the row).
  const Bytes units = {10, 20, 30, 40, 128, 128, 50, 60, 70, 80, 128, 128};
  EXPECT_EQ(Convert(m, units, 9, 3), (Bytes{10, 10, 10, 20, 20, 20, 50, 50, 50}));
  EXPECT_EQ(Convert(m, {0}, 9, 3), (Bytes{30, 30, 30, 40, 40, 40, 70, 70, 70}));
  const Bytes next = {1, 2, 3, 4, 128, 128, 5, 6, 7, 8, 128, 128};
  EXPECT_EQ(Convert(m, next, 9, 3), (Bytes{1, 1, 1, 2, 2, 2, 5, 5, 5}));
  // The checks of a new group.
  TColorManager masked = Manager(csYCbCr, csRGB, 8, 3, 8, 3);
  masked.SetYCbCrParameters({0.299f}, 2, 1);
  uint8_t row[12] = {};
  try {
    masked.ConvertRow({row}, row, 2, 0x0F);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Mask FF expected in RowConvertSubsamplingYCbCr2RGB");
  }
}

TEST(ColorManager, Palettes) {
  TColorManager m;
  m.SetSourceBitsPerSample(4);
  m.SetTargetBitsPerSample(8);
  Bytes colours;
  for (int i = 0; i < 16; ++i) colours.insert(colours.end(), {uint8_t(i), uint8_t(i * 2), uint8_t(i * 3)});
  TPalette spread = m.CreateColorPalette({colours.data()}, pfInterlaced8Triple, 16, false);
  ASSERT_TRUE(spread);
  ASSERT_EQ(spread->palPalEntry.size(), 256u);
  EXPECT_EQ(spread->palPalEntry[17], (TPaletteEntry{1, 2, 3, 0}));
  EXPECT_EQ(spread->palPalEntry[255], (TPaletteEntry{15, 30, 45, 0}));
  // With RGB the interleaved entries hold blue first.
  m.SetSourceBitsPerSample(8);
  TPalette reversed = m.CreateColorPalette({colours.data()}, pfInterlaced8Triple, 2, true);
  EXPECT_EQ(reversed->palPalEntry[1], (TPaletteEntry{3, 2, 1, 0}));
  // 16-bit planes, big-endian.
  m.SetSourceOptions(coNeedByteSwap);
  const Bytes red = {0xFF, 0xFF}, green = {0x80, 0x00}, blue = {0x00, 0x00};
  TPalette planes = m.CreateColorPalette({red.data(), green.data(), blue.data()}, pfPlane16Triple, 1, false);
  EXPECT_EQ(planes->palPalEntry[0], (TPaletteEntry{255, 127, 0, 0}));

  TColorManager grey;
  grey.SetTargetBitsPerSample(1);
  grey.SetTargetSamplesPerPixel(1);
  TPalette bw = grey.CreateGrayscalePalette(true);
  ASSERT_EQ(bw->palPalEntry.size(), 2u);
  EXPECT_EQ(bw->palPalEntry[0], (TPaletteEntry{255, 255, 255, 0}));
  EXPECT_EQ(bw->palPalEntry[1], (TPaletteEntry{0, 0, 0, 0}));
}
