/*
 * Checks the bitmap class from its memory up to its pictures: row layout, zeroed and separately
 * owned pixels, the byte order of each tested format, conversion between formats, alpha, geometry
 * and the exchange with QImage. Many tests write through SetPixelRGB and read raw bytes through
 * GetScanLine, or the other way round, so that both views of a pixel must agree. Bytes written
 * straight into a row pass by the bitmap's bookkeeping, which matters for the mark that says an
 * alpha channel is full. The last test covers the pixel buffer on its own.
 */
#include "components/imaging/IEBitmap.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct FormatCase {
  TIEPixelFormat format;
  int bits;
  int channels;
  // Rows are padded to 4 bytes. Five pixels of 24 bits are 15 bytes and take 16, five of 48 bits
  // are 30 and take 32, and five single bits still take 4.
  int rowLen;  // for width 5
};

TEST(IEBitmap, FormatsHaveTheirSizesAndPaddedRows) {
  const FormatCase cases[] = {
      {ie1g, 1, 1, 4},     {ie8p, 8, 1, 8},     {ie8g, 8, 1, 8},      {ie16g, 16, 1, 12},
      {ie24RGB, 24, 3, 16}, {ie32f, 32, 1, 20},  {ieCMYK, 32, 4, 20},  {ie48RGB, 48, 3, 32},
      {ieCIELab, 24, 3, 16}, {ie32RGB, 32, 4, 20},
  };
  for (const auto& c : cases) {
    TIEBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(5, 3, c.format)) << int(c.format);
    EXPECT_EQ(bmp.GetBitCount(), c.bits);
    EXPECT_EQ(bmp.GetChannelCount(), c.channels);
    EXPECT_EQ(bmp.GetRowLen(), c.rowLen) << int(c.format);
    // With the default alignment the rows lie top to bottom in memory, so row 2 is two row lengths
    // after row 0.
    EXPECT_EQ(bmp.GetScanLine(2) - bmp.GetScanLine(0), 2 * c.rowLen);
  }
}

TEST(IEBitmap, RefusesAbsurdSizes) {
  TIEBitmap bmp;
  EXPECT_FALSE(bmp.Allocate(0, 10, ie24RGB));
  EXPECT_FALSE(bmp.Allocate(-1, 10, ie24RGB));
  EXPECT_FALSE(bmp.Allocate(kIEMaxBitmapSide + 1, 1, ie8g));
  // 2^38 pixels of 6 bytes would be 1.5 TiB, and the byte count no longer fits 32 bits.
  EXPECT_FALSE(bmp.Allocate(1 << 19, 1 << 19, ie48RGB));
  EXPECT_TRUE(bmp.IsEmpty());
}

// Pixel memory is recycled between images: a new image must never show
// the bytes of an earlier one, small or large (huge-page sized) alike, and
// a copy must own its pixels.
TEST(IEBitmap, NewPixelsAreZeroAndCopiesOwnTheirPixels) {
  // The small image takes 3 rows of 24 bytes, the large one 1500 rows of 6000, which is 9,000,000
  // bytes.
  const std::pair<int32_t, int32_t> sizes[] = {{7, 3}, {2000, 1500}};
  for (const auto& [w, h] : sizes) {
    TIEBitmap bmp;
    // The first round leaves the block full of 0xA5. The second allocates the same size again, the
    // likeliest way to get the same memory back, and must still see zeros.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(bmp.Allocate(w, h, ie24RGB));
      const uint8_t* p = bmp.Bits();
      EXPECT_TRUE(std::all_of(p, p + bmp.BitsSize(), [](uint8_t v) { return v == 0; })) << w << " round " << round;
      std::memset(bmp.Bits(), 0xA5, bmp.BitsSize());
    }
    TIEBitmap copy(bmp);
    ASSERT_EQ(copy.BitsSize(), bmp.BitsSize());
    EXPECT_EQ(std::memcmp(copy.Bits(), bmp.Bits(), bmp.BitsSize()), 0);
    copy.GetScanLine(0)[0] = 1;
    EXPECT_EQ(bmp.GetScanLine(0)[0], 0xA5);
    // If the copy shared the block, replacing it here would change or free the copy's pixels, and
    // the byte written above would be lost.
    bmp.SetPixelFormat(ie8g);  // replaces the pixel block
    EXPECT_EQ(copy.GetScanLine(0)[0], 1);
  }
}

TEST(IEBitmap, PackedAlignmentStoresLastRowFirst) {
  TIEBitmap bmp;
  // With 8-bit alignment three 24-bit pixels take exactly 9 bytes without padding, and the bottom
  // row comes first: row 1 is at the start of the block, row 0 is 9 bytes on.
  bmp.SetBitAlignment(8);
  ASSERT_TRUE(bmp.Allocate(3, 2, ie24RGB));
  EXPECT_EQ(bmp.GetRowLen(), 9);
  EXPECT_EQ(bmp.GetScanLine(1), bmp.Bits());
  EXPECT_EQ(bmp.GetScanLine(0), bmp.Bits() + 9);
  bmp.SetPixelRGB(0, 0, CreateRGB(1, 2, 3));
  // Changing the alignment of a filled bitmap lays its rows out anew, with 12 bytes each, and must
  // carry the pixels along.
  bmp.SetBitAlignment(32);
  EXPECT_EQ(bmp.GetRowLen(), 12);
  EXPECT_EQ(bmp.GetPixelRGB(0, 0), CreateRGB(1, 2, 3));
}

TEST(IEBitmap, ByteLayoutsOfTheFormats) {
  TIEBitmap rgb(2, 1, ie24RGB);
  rgb.SetPixelRGB(1, 0, CreateRGB(10, 20, 30));
  const uint8_t* p = rgb.GetScanLine(0) + 3;
  EXPECT_EQ(p[0], 30);  // blue first
  EXPECT_EQ(p[2], 10);

  TIEBitmap mono(9, 1, ie1g);
  mono.SetPixelRGB(0, 0, CreateRGB(255, 255, 255));
  // Pixel 8 is the ninth, so it lands in the high bit of the second byte.
  mono.SetPixelRGB(8, 0, CreateRGB(255, 255, 255));
  EXPECT_EQ(mono.GetScanLine(0)[0], 0x80);  // first pixel in the high bit, 1 = white
  EXPECT_EQ(mono.GetScanLine(0)[1], 0x80);

  TIEBitmap wide(1, 1, ie48RGB);
  wide.SetPixelRGB(0, 0, CreateRGB(255, 0, 0));
  uint16_t words[3];
  std::memcpy(words, wide.GetScanLine(0), 6);
  // An 8-bit channel is spread over the whole 16-bit range, so 255 becomes 65535 and not 255 or
  // 65280.
  EXPECT_EQ(words[0], 65535);  // red first
  EXPECT_EQ(words[2], 0);

  TIEBitmap cmyk(1, 1, ieCMYK);
  cmyk.SetPixelRGB(0, 0, CreateRGB(255, 255, 255));
  EXPECT_EQ(cmyk.GetScanLine(0)[3], 255);  // inverted: 255 = no ink
  cmyk.GetScanLine(0)[0] = 0;              // full cyan ink
  // Full cyan ink takes away all the red and leaves green and blue alone.
  EXPECT_EQ(cmyk.GetPixelRGB(0, 0), CreateRGB(0, 255, 255));
}

TEST(IEBitmap, ConversionsKeepColoursWhereTheFormatCan) {
  // The palette format belongs here only because the image holds three colours, the two set below
  // and black, which all fit in its palette. An image with more colours than entries would not
  // come back exactly.
  const TIEPixelFormat lossless[] = {ie24RGB, ie48RGB, ie32RGB, ie8p, ieCMYK};
  for (TIEPixelFormat f : lossless) {
    TIEBitmap bmp(2, 2, ie24RGB);
    bmp.SetPixelRGB(0, 0, CreateRGB(200, 10, 60));
    bmp.SetPixelRGB(1, 1, CreateRGB(0, 0, 255));
    bmp.SetPixelFormat(f);
    EXPECT_EQ(bmp.PixelFormat(), f);
    bmp.SetPixelFormat(ie24RGB);
    EXPECT_EQ(bmp.GetPixelRGB(0, 0), CreateRGB(200, 10, 60)) << int(f);
    EXPECT_EQ(bmp.GetPixelRGB(1, 1), CreateRGB(0, 0, 255)) << int(f);
  }
  TIEBitmap grey(1, 1, ie24RGB);
  grey.SetPixelRGB(0, 0, CreateRGB(100, 100, 100));
  // These formats go through a grey or Lab value and back, so a rounding error of one step is
  // allowed.
  for (TIEPixelFormat f : {ie8g, ie16g, ie32f, ieCIELab}) {
    TIEBitmap b(grey);
    b.SetPixelFormat(f);
    b.SetPixelFormat(ie24RGB);
    TRGB c = b.GetPixelRGB(0, 0);
    EXPECT_NEAR(c.g, 100, 1) << int(f);
  }
}

// The table-driven CIELab rows give the bytes of the per-pixel formula
// (GetPixelRGB) for all 2^24 values, converted in place as the TIFF reader
// does, and a whole bitmap's conversion takes the same rows.
TEST(IEBitmap, CIELabRowsMatchThePixelFormulaForEveryValue) {
  // One bitmap holds a whole plane for a fixed L: the row is a, the column is b. The outer loop
  // refills it for each of the 256 values of L.
  TIEBitmap lab(256, 256, ieCIELab);
  std::vector<uint8_t> row(256 * 3);
  size_t differing = 0;
  std::string first;
  for (int l = 0; l < 256; ++l) {
    for (int a = 0; a < 256; ++a) {
      uint8_t* in = lab.GetScanLine(a);
      for (int b = 0; b < 256; ++b) {
        in[3 * b] = uint8_t(l);
        in[3 * b + 1] = uint8_t(a);
        in[3 * b + 2] = uint8_t(b);
      }
      // The conversion overwrites its input, so it works on a copy. The bitmap keeps the Lab bytes
      // that GetPixelRGB needs for the expected colour.
      std::memcpy(row.data(), in, row.size());
      IECIELabToBGR(row.data(), row.data(), 256);
      for (int b = 0; b < 256; ++b) {
        const TRGB want = lab.GetPixelRGB(b, a);
        if (row[3 * b] == want.b && row[3 * b + 1] == want.g && row[3 * b + 2] == want.r) continue;
        // Differences are counted and only the first is described, as one expectation per value
        // could print millions of messages. The bytes for a and b are signed: 200 is reported as
        // -56.
        if (differing++ == 0)
          first = "L " + std::to_string(l) + " a " + std::to_string(int8_t(a)) + " b " + std::to_string(int8_t(b));
      }
    }
  }
  EXPECT_EQ(differing, 0u) << "first at " << first;
  // The bitmap still holds the last plane, L 255. Rows 0, 51, 102, 153, 204 and 255 are enough to
  // compare the whole-bitmap path with the row function.
  TIEBitmap rgb(lab);
  rgb.SetPixelFormat(ie24RGB);
  for (int a = 0; a < 256; a += 51) {
    IECIELabToBGR(lab.GetScanLine(a), row.data(), 256);
    EXPECT_EQ(std::memcmp(rgb.GetScanLine(a), row.data(), row.size()), 0) << a;
  }
}

TEST(IEBitmap, OnlyTwoColourImagesGoToOneBitExactly) {
  TIEBitmap bmp(3, 1, ie24RGB);
  bmp.Fill(CreateRGB(250, 250, 0));
  bmp.SetPixelRGB(1, 0, CreateRGB(0, 0, 90));
  TIEBitmap out;
  TRGB dark, light;
  ASSERT_TRUE(bmp.ConvertTo1bitEx(out, &dark, &light));
  EXPECT_EQ(dark, CreateRGB(0, 0, 90));
  // Only the top three bits belong to the three pixels. They read 101, as the outer pixels have
  // the light colour and the middle one the dark.
  EXPECT_EQ(out.GetScanLine(0)[0] & 0xE0, 0xA0);
  // A third colour cannot be kept in one bit, so the conversion refuses instead of choosing the
  // nearest of two.
  bmp.SetPixelRGB(2, 0, CreateRGB(1, 2, 3));
  EXPECT_FALSE(bmp.ConvertTo1bitEx(out));
}

TEST(IEBitmap, AlphaChannelFullMarkerAndMask) {
  TIEBitmap bmp(2, 2, ie24RGB);
  EXPECT_FALSE(bmp.HasAlphaChannel());
  // Without an alpha channel every pixel counts as opaque.
  EXPECT_EQ(bmp.GetAlpha(0, 0), 255);
  // The call creates the channel when there is none, and it starts out full, so the image looks
  // the same as before.
  bmp.GetAlphaChannel();
  EXPECT_TRUE(bmp.AlphaFull());
  TIEMask mask;
  ASSERT_TRUE(mask.AllocateBits(2, 2, 8));
  mask.Fill(255);
  EXPECT_TRUE(mask.Full());
  // Setting a single pixel below 255 has to withdraw the full mark at once, without a call to
  // bring it up to date.
  mask.SetPixel(1, 1, 0);
  EXPECT_FALSE(mask.Full());
  bmp.CopyFromTIEMask(mask);
  EXPECT_FALSE(bmp.AlphaFull());
  EXPECT_EQ(bmp.GetAlpha(1, 1), 0);
  int32_t x1, y1, x2, y2;
  ASSERT_TRUE(mask.SyncRect(x1, y1, x2, y2));
  // The bounds are inclusive: three corners of the 2 x 2 mask are set, so the last column and row
  // are 1, not 2.
  EXPECT_EQ(x2, 1);
  EXPECT_EQ(y2, 1);

  bmp.Fill(CreateRGB(0, 0, 0));
  bmp.RemoveAlphaChannel(true, CreateRGB(255, 255, 255));
  EXPECT_FALSE(bmp.HasAlphaChannel());
  EXPECT_EQ(bmp.GetPixelRGB(1, 1), CreateRGB(255, 255, 255));  // transparent merged onto white
  EXPECT_EQ(bmp.GetPixelRGB(0, 0), CreateRGB(0, 0, 0));
}

TEST(IEBitmap, RotationsAndFlipsMovePixels) {
  // 4 x 2 image; the marked pixel is bottom-left.
  struct Case {
    // The operation under test, then the expected size and the expected place of the marked pixel.
    // Turning clockwise sends (x, y) to (h - 1 - y, x), so (0, 1) in the 4 x 2 image goes to (0,
    // 0).
    void (TIEBitmap::*op)();
    int w, h, x, y;
  } cases[] = {
      {&TIEBitmap::Rotate90Clockwise, 2, 4, 0, 0},
      {&TIEBitmap::Rotate90CounterClockwise, 2, 4, 1, 3},
      {&TIEBitmap::Rotate180, 4, 2, 3, 0},
      {&TIEBitmap::HorizontalFlip, 4, 2, 3, 1},
      {&TIEBitmap::VerticalFlip, 4, 2, 0, 0},
  };
  // The one-bit format is tried too because its pixels share a byte. Four pixels fill only half of
  // it, so an operation that moved whole bytes would put them in the wrong place.
  for (TIEPixelFormat f : {ie24RGB, ie1g}) {
    for (const auto& c : cases) {
      TIEBitmap bmp(4, 2, f);
      bmp.SetPixelRGB(0, 1, CreateRGB(255, 255, 255));
      (bmp.*c.op)();
      ASSERT_EQ(bmp.Width(), c.w);
      ASSERT_EQ(bmp.Height(), c.h);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          EXPECT_EQ(bmp.GetPixelRGB(x, y).r, (x == c.x && y == c.y) ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(IEBitmap, ResizeChangesTheCanvasWithAlignment) {
  TIEBitmap bmp(2, 2, ie24RGB);
  bmp.Fill(CreateRGB(9, 9, 9));
  // The old 2 x 2 picture goes to the bottom right of the 4 x 3 canvas, at x 2 to 3 and y 1 to 2.
  // The rest takes the background colour.
  bmp.Resize(4, 3, CreateRGB(255, 0, 0), 255, iehRight, ievBottom);
  ASSERT_EQ(bmp.Width(), 4);
  EXPECT_EQ(bmp.GetPixelRGB(0, 0), CreateRGB(255, 0, 0));
  EXPECT_EQ(bmp.GetPixelRGB(3, 2), CreateRGB(9, 9, 9));
  EXPECT_EQ(bmp.GetPixelRGB(1, 2), CreateRGB(255, 0, 0));
}

TEST(IEBitmap, QImageShowsPaletteGreyRangeAndAlpha) {
  TIEBitmap pal(1, 1, ie8p);
  pal.SetPalette(3, CreateRGB(1, 2, 3));
  pal.GetScanLine(0)[0] = 3;
  EXPECT_EQ(pal.ToQImage().pixel(0, 0), qRgb(1, 2, 3));

  TIEBitmap g16(2, 1, ie16g);
  // The range from black to white is stretched to 0 to 255. The value 1500 is half way and gives
  // about 128, and 5000 lies above white and is held at 255.
  g16.SetBlackValue(1000);
  g16.SetWhiteValue(2000);
  uint16_t v[2] = {1500, 5000};
  std::memcpy(g16.GetScanLine(0), v, 4);
  QImage img = g16.ToQImage();
  EXPECT_NEAR(qRed(img.pixel(0, 0)), 128, 1);
  EXPECT_EQ(qRed(img.pixel(1, 0)), 255);

  TIEBitmap rgb(1, 1, ie24RGB);
  rgb.GetAlphaChannel()->GetScanLine(0)[0] = 40;
  QImage withAlpha = rgb.ToQImage();
  EXPECT_TRUE(withAlpha.hasAlphaChannel());
  EXPECT_EQ(qAlpha(withAlpha.pixel(0, 0)), 40);

  TIEBitmap back;
  ASSERT_TRUE(back.CopyFromQImage(withAlpha));
  EXPECT_EQ(back.GetAlpha(0, 0), 40);
}

TEST(IEBitmap, SaveAndRestoreStateUndoAChange) {
  TIEBitmap bmp(2, 1, ie24RGB);
  bmp.SetPixelRGB(0, 0, CreateRGB(5, 6, 7));
  bmp.SaveState();
  // One bit per pixel cannot hold this colour, so the restored value can only come from the saved
  // state, which must include the pixel format.
  bmp.SetPixelFormat(ie1g);
  bmp.RestoreState();
  EXPECT_EQ(bmp.PixelFormat(), ie24RGB);
  EXPECT_EQ(bmp.GetPixelRGB(0, 0), CreateRGB(5, 6, 7));
}

}  // namespace

namespace {

TEST(IEBitmap, DrawingAFrameHonoursItsAlphaAndMergesAlpha) {
  TIEBitmap canvas(4, 4, ie24RGB);
  canvas.Fill(CreateRGB(0, 0, 255));
  // The canvas starts blue but fully transparent, so the alpha checks below show exactly which
  // pixels the frame covered.
  canvas.GetAlphaChannel()->Fill(CreateRGB(0, 0, 0));
  TIEBitmap frame(2, 2, ie24RGB);
  frame.Fill(CreateRGB(255, 0, 0));
  frame.GetAlphaChannel()->GetScanLine(0)[0] = 0;  // one transparent pixel
  // The zero above was written straight into the alpha row, which cannot update the full mark. It
  // has to be worked out again before the frame is drawn, or the transparent pixel could be taken
  // for opaque.
  frame.SyncFull();
  frame.DrawTo(canvas, 1, 1);
  // DrawTo handles the colours and this call the alpha. The frame lies at (1, 1) to (2, 2), so (3,
  // 3) keeps alpha 0.
  frame.MergeAlphaRectTo(canvas, 0, 0, 1, 1, 2, 2);
  EXPECT_EQ(canvas.GetPixelRGB(1, 1), CreateRGB(0, 0, 255));  // transparent: canvas unchanged
  EXPECT_EQ(canvas.GetPixelRGB(2, 1), CreateRGB(255, 0, 0));
  EXPECT_EQ(canvas.GetAlpha(1, 1), 0);
  EXPECT_EQ(canvas.GetAlpha(2, 2), 255);
  EXPECT_EQ(canvas.GetAlpha(3, 3), 0);
  EXPECT_FALSE(canvas.AlphaFull());
  // Only the frame's top left pixel falls inside the canvas here, and that one is transparent, so
  // (3, 3) stays blue.
  frame.DrawTo(canvas, 3, 3);  // clipped, no write outside
  EXPECT_EQ(canvas.GetPixelRGB(3, 3), CreateRGB(0, 0, 255));
}

TEST(IEBitmap, StretchAndFitSizes) {
  TIEBitmap bmp(2, 1, ie8g);
  bmp.GetScanLine(0)[1] = 200;
  TIEBitmap out;
  // Each target column takes its source pixel unblended: column 3 comes from pixel 1 with 200,
  // column 1 from pixel 0 with 0.
  bmp.StretchTo(out, 4, 2);
  ASSERT_EQ(out.PixelFormat(), ie8g);
  EXPECT_EQ(out.GetScanLine(1)[3], 200);
  EXPECT_EQ(out.GetScanLine(1)[1], 0);
  struct Case {
    int w, h, bw, bh, ow, oh;
  } cases[] = {{400, 200, 100, 100, 100, 50}, {100, 300, 50, 50, 17, 50}, {1, 1000, 10, 10, 1, 10}};
  for (const auto& c : cases) {
    int32_t ow = -1, oh = -1;
    IEGetFitResampleSize(c.w, c.h, c.bw, c.bh, ow, oh);
    EXPECT_EQ(ow, c.ow);
    EXPECT_EQ(oh, c.oh);
  }
  int32_t ow = -1, oh = -1;
  // An empty source has no proportions to keep, so the outputs are left as the caller set them.
  IEGetFitResampleSize(0, 10, 5, 5, ow, oh);
  EXPECT_EQ(ow, -1);
}

}  // namespace

// Small blocks come from the heap, large ones from a mapping of their own;
// both start zeroed and survive copies, moves and reallocation.
TEST(IEPixelBuffer, SmallAndMappedBlocksAreZeroedAndCopied) {
  // The last size is no multiple of a memory page, so its final byte lies inside a partly used
  // page.
  for (const size_t size : {size_t(1000), size_t(8) << 20, (size_t(9) << 20) + 12345}) {
    SCOPED_TRACE(size);
    TIEPixelBuffer buffer;
    ASSERT_TRUE(buffer.Allocate(size));
    ASSERT_EQ(buffer.size(), size);
    EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + size, [](uint8_t b) { return b == 0; }));
    buffer.data()[0] = 1;
    buffer.data()[size - 1] = 2;
    TIEPixelBuffer copy(buffer);
    ASSERT_EQ(copy.size(), size);
    EXPECT_EQ(copy.data()[0], 1);
    EXPECT_EQ(copy.data()[size - 1], 2);
    TIEPixelBuffer moved(std::move(copy));
    EXPECT_EQ(moved.data()[size - 1], 2);
    // The target already owns a block here, unlike in the two constructions above, so assignment
    // has to replace it.
    moved = buffer;
    EXPECT_EQ(moved.data()[size - 1], 2);
    // The new block is smaller than the old one, whose first byte was set to 1. Reusing the memory
    // without clearing it would show that byte.
    ASSERT_TRUE(buffer.Allocate(size / 2 + 1));
    EXPECT_EQ(buffer.data()[0], 0);
    buffer.Clear();
    EXPECT_TRUE(buffer.empty());
  }
}
