/*
 * Checks how an image's colours are reduced to a palette of limited size and how colours are then
 * looked up in it. The quantizer's constructor does the reduction and fills the caller's 256-entry
 * map; GetRGBIndex afterwards turns a colour into an index of that map. Two pieces of global state
 * affect the results: the reduction algorithm in the global settings, and the palette conversion
 * installed for bitmaps. Tests that change the first hold a SettingsGuard, and the one that
 * installs the second removes it again by passing nullptr.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "formats/image/PngGifTestSupport.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/quantizer/IEQuantizer.h"

using namespace pnggif_test;

namespace {

// Restores the global reduction settings after a test changes them.
struct SettingsGuard {
  // The copy is taken when the guard is constructed, so declare the guard before changing a
  // setting. The destructor puts it back even when a failed ASSERT leaves the test early.
  TIEGlobalSettings saved = IEGlobalSettings();
  ~SettingsGuard() { IEGlobalSettings() = saved; }
};

// Makes an image with exactly count colours, for count up to 256, each used twice. Red equals the
// column, which keeps them distinct. The second row holds the same colours in reverse order.
TIEBitmap WithColours(int count) {
  TIEBitmap bmp(count, 2, ie24RGB);
  for (int x = 0; x < count; ++x) {
    bmp.SetPixelRGB(x, 0, CreateRGB(uint8_t(x), uint8_t(255 - x), uint8_t(x * 7)));
    bmp.SetPixelRGB(count - 1 - x, 1, CreateRGB(uint8_t(x), uint8_t(255 - x), uint8_t(x * 7)));
  }
  return bmp;
}

// Replaces each pixel by its palette entry and returns the peak signal-to-noise ratio in decibels,
// from the squared error averaged over three channels. A mean error of 65.025 gives 10 *
// log10(65025 / 65.025) = 30. An exact match divides by zero and gives infinity, which passes any
// lower bound.
double Psnr(const TIEBitmap& bmp, const TIEQuantizer& q, const std::array<TRGB, 256>& map, int ncol) {
  double se = 0;
  for (int32_t y = 0; y < bmp.Height(); ++y)
    for (int32_t x = 0; x < bmp.Width(); ++x) {
      const TRGB c = bmp.GetPixelRGB(x, y);
      const int i = q.GetRGBIndex(c);
      EXPECT_GE(i, 0);
      EXPECT_LT(i, ncol);
      const TRGB p = map[size_t(i)];
      se += double(c.r - p.r) * (c.r - p.r) + double(c.g - p.g) * (c.g - p.g) + double(c.b - p.b) * (c.b - p.b);
    }
  const double mse = se / (3.0 * bmp.Width() * bmp.Height());
  return 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

TEST(Quantizer, ExactPaletteUpToTheBudget) {
  for (int ncol : {2, 16, 200, 256}) {
    SCOPED_TRACE(ncol);
    TIEBitmap exact = WithColours(ncol);
    std::array<TRGB, 256> map{};
    TIEQuantizer q(exact, map.data(), ncol);
    EXPECT_EQ(q.FoundColors(), ncol);
    // -1 stands for the exact path, taken when the image's colours fit the budget; 0 and 1 are the
    // two reductions.
    EXPECT_EQ(q.Method(), -1);
    for (int x = 0; x < ncol; ++x) {
      // The palette must follow the first row's order. That order is both first appearance and
      // rising red, so the check doesn't tell the two apart.
      EXPECT_EQ(map[size_t(x)], exact.GetPixelRGB(x, 0));
      EXPECT_EQ(q.GetRGBIndex(exact.GetPixelRGB(x, 0)), x);
    }
    // A colour the image lacks takes the nearest entry, inside the palette.
    const int other = q.GetRGBIndex(CreateRGB(0, 254, 1));
    // (0, 254, 1) is at squared distance 2 from entry 0, which is (0, 255, 0), and at 37 from
    // entry 1, which is (1, 254, 7).
    EXPECT_EQ(map[size_t(other)], CreateRGB(0, 255, 0));

    // One colour more leaves the exact path.
    if (ncol < 256) {
      // 256 is left out because a 257th column would wrap to red 0, green 255, blue 0 and repeat
      // the first colour, leaving 256 distinct ones.
      TIEBitmap more = WithColours(ncol + 1);
      TIEQuantizer r(more, map.data(), ncol);
      EXPECT_NE(r.Method(), -1);
      EXPECT_EQ(r.FoundColors(), ncol);
    }
  }
}

TEST(Quantizer, MethodChoice) {
  SettingsGuard guard;
  TIEBitmap photo = SyntheticPhoto(64, 64);
  std::array<TRGB, 256> map{};
  const struct {
    // With -1 the budget decides: 127 colours take method 1 and 128 take method 0. Settings 0 and
    // 1 hold whatever the budget. The unknown value 7 ends in method 0.
    int algorithm, ncol, method;
  } cases[] = {{-1, 127, 1}, {-1, 128, 0}, {0, 16, 0}, {1, 255, 1}, {7, 64, 0}};
  for (const auto& c : cases) {
    IEGlobalSettings().ColorReductionAlgorithm = c.algorithm;
    TIEQuantizer q(photo, map.data(), c.ncol);
    EXPECT_EQ(q.Method(), c.method) << c.algorithm << " " << c.ncol;
  }
}

TEST(Quantizer, SamplingFactor) {
  const struct {
    int64_t pixels;
    // A quality of -1 derives the factor from the pixel count, with a step between 1999 and 2000
    // and 30 for twelve million. A quality from 0 to 100 sets it instead, from 30 at 0 down to 1
    // at 100.
    int quality, factor;
  } cases[] = {{1999, -1, 1}, {2000, -1, 2}, {150000, -1, 15}, {12000000, -1, 30}, {500, 100, 1}, {500, 0, 30}, {500, 50, 15}};
  for (const auto& c : cases) EXPECT_EQ(IEQuantizerSamplingFactor(c.pixels, c.quality), c.factor) << c.pixels << " " << c.quality;
}

TEST(Quantizer, GreyRampAndOwnPalette) {
  TIEBitmap grey(300, 1, ie24RGB);
  // 300 columns run through all 256 greys and then repeat 0 to 43, so the image has far more greys
  // than the budget of 16.
  for (int x = 0; x < 300; ++x) grey.SetPixelRGB(x, 0, CreateRGB(uint8_t(x % 256), uint8_t(x % 256), uint8_t(x % 256)));
  std::array<TRGB, 256> map{};
  TIEQuantizer q(grey, map.data(), 16);
  EXPECT_TRUE(q.GrayScale());
  // The entries are multiples of 16 and end at 240, not 255. Grey 200 lies midway between 192 and
  // 208, and the lower index 12 is expected.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(map[size_t(i)], CreateRGB(uint8_t(16 * i), uint8_t(16 * i), uint8_t(16 * i)));
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(200, 200, 200)), 12);

  TIEBitmap pal(2, 1, ie8p);
  pal.SetPalette(0, CreateRGB(10, 0, 0));
  pal.SetPalette(1, CreateRGB(0, 20, 0));
  pal.SetPalette(2, CreateRGB(0, 0, 30));
  pal.GetScanLine(0)[1] = 1;
  std::array<TRGB, 256> own{};
  // An image that has a palette hands it over in its own order. Entry 2 must arrive too, though
  // the test sets no pixel to it.
  TIEQuantizer p(pal, own.data(), 256);
  EXPECT_EQ(own[2], CreateRGB(0, 0, 30));
  EXPECT_EQ(p.GetRGBIndex(CreateRGB(0, 20, 0)), 1);
  EXPECT_EQ(p.GetRGBIndex(CreateRGB(0, 0, 29)), 2);  // nearest, inside the palette
}

TEST(Quantizer, ReductionQuality) {
  SettingsGuard guard;
  TIEBitmap photo = SyntheticPhoto(400, 300);
  const struct {
    int algorithm, ncol;
    // A floor in decibels, lower for smaller palettes: 30 at 256 colours, 20 at 16 and 12 at 5.
    double minPsnr;
  } cases[] = {{0, 256, 30}, {1, 256, 30}, {0, 16, 20}, {1, 16, 20}, {0, 5, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.algorithm) + "/" + std::to_string(c.ncol));
    IEGlobalSettings().ColorReductionAlgorithm = c.algorithm;
    std::array<TRGB, 256> map{};
    TIEQuantizer q(photo, map.data(), c.ncol);
    EXPECT_GE(Psnr(photo, q, map, c.ncol), c.minPsnr);
  }
}

TEST(Quantizer, SingleColourSplitsNoBox) {
  SettingsGuard guard;
  IEGlobalSettings().ColorReductionAlgorithm = 1;
  TIEBitmap flat(20, 20, ie24RGB);
  flat.Fill(CreateRGB(100, 150, 200));
  // Two exact colours exceed the budget of 1, so the exact path is closed and the reduction has to
  // run.
  flat.SetPixelRGB(0, 0, CreateRGB(101, 150, 200));  // same 5-bit cell, two exact colours
  std::array<TRGB, 256> map{};
  // A marker just beyond the budget, to show that the quantizer leaves entries from ncol on
  // untouched.
  map[1] = CreateRGB(1, 2, 3);
  TIEQuantizer q(flat, map.data(), 1);
  EXPECT_EQ(q.Method(), 1);
  // The entry is the cell's lower corner: 100 and 101 both give 12 * 8 = 96, 150 gives 18 * 8 =
  // 144, and 200 gives 25 * 8 = 200.
  EXPECT_EQ(map[0], CreateRGB(96, 144, 200));
  EXPECT_EQ(map[1], CreateRGB(1, 2, 3));
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(0, 0, 0)), 0);
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(100, 150, 200)), 0);
}

// The bitmap's conversion to 8-bit palette takes the quantizer's palette
// once installed; its fixed cube before.
TEST(Quantizer, BitmapPaletteConversion) {
  TIEBitmap photo = SyntheticPhoto(200, 150);
  auto psnrOf = [&](const TIEBitmap& converted) {
    double se = 0;
    for (int32_t y = 0; y < photo.Height(); ++y)
      for (int32_t x = 0; x < photo.Width(); ++x) {
        const TRGB a = photo.GetPixelRGB(x, y), b = converted.GetPixelRGB(x, y);
        se += double(a.r - b.r) * (a.r - b.r) + double(a.g - b.g) * (a.g - b.g) + double(a.b - b.b) * (a.b - b.b);
      }
    return 10 * std::log10(255.0 * 255.0 * 3.0 * photo.Width() * photo.Height() / se);
  };
  TIEBitmap cube = photo;
  // This conversion has to come before the install below, or the comparison image would get the
  // quantizer's palette as well.
  cube.SetPixelFormat(ie8p);
  IEInstallQuantizerConversion();
  TIEBitmap quantized = photo;
  quantized.SetPixelFormat(ie8p);
  // Reset before the ASSERT, which would leave the test at once and let the conversion leak into
  // later tests.
  IESetPaletteConversion(nullptr);
  ASSERT_EQ(quantized.PixelFormat(), ie8p);
  EXPECT_GE(psnrOf(quantized), 30);
  // 3 dB more means about half the squared error of the fixed cube.
  EXPECT_GT(psnrOf(quantized), psnrOf(cube) + 3);

  // Few colours keep their exact values.
  IEInstallQuantizerConversion();
  TIEBitmap few = WithColours(20);
  few.SetPixelFormat(ie8p);
  IESetPaletteConversion(nullptr);
  EXPECT_EQ(few.GetPaletteUsed(), 20);
  EXPECT_EQ(few.GetPixelRGB(7, 0), WithColours(20).GetPixelRGB(7, 0));
}
