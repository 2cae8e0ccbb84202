// The BMP reader and writer on files built here byte by byte: header
// versions, colour tables, bit fields, alpha, run-length escapes, the
// header checks, and write-read round trips of every depth.
#include <gtest/gtest.h>

#include "formats/common/ByteWriter.h"
#include "formats/image/RasterTestSupport.h"
#include "formats/image/bmp/BMP.h"
#include "formats/image/bmp/BMPFormat.h"

using namespace raster_test;

namespace {

// The reader tests describe a file as a BmpSpec, turn it into bytes with Build and decode it with
// ReadBmp, which returns the bitmap, the alpha mask, the parameter block and the abort flag
// together. Build writes the fields as given and checks nothing, so the same path makes sound
// files and contradictory ones. The writer tests go through WriteBmp and either look at header
// fields with U32 or read the result back and compare pixels with Px. Rows in a spec are in file
// order: with a positive height the first row of data is the bottom row of the image, so expected
// y coordinates run against the order of the bytes.
struct BmpSpec {
  uint32_t headerSize = 40;
  int32_t width = 0, height = 0;
  uint16_t bits = 24;
  uint32_t compression = 0;
  int32_t ppm = 0;
  // Not derived from the palette: a test can supply a table and still leave the count at 0.
  uint32_t clrUsed = 0;
  std::vector<TRGB> palette = {};
  std::vector<uint32_t> masks = {};  // in the header (56, 108, 124) or after it
  // Rows exactly as they stand in the file; Build adds no padding, so a spec has to fill each row
  // up to four bytes itself.
  std::vector<uint8_t> data = {};
};

// The info header, masks and colour table are collected in h first, because the file header in
// front of them needs their total size for the pixel offset.
std::vector<uint8_t> Build(const BmpSpec& s) {
  ByteWriter h;
  h.U32LE(s.headerSize);
  // The 12-byte core header has 16-bit sizes and ends after the bit count: 4 + 2 + 2 + 2 + 2
  // bytes. It has no place for compression, resolution, colour count or masks, so those fields of
  // the spec are dropped.
  if (s.headerSize == 12) {
    h.U16LE(uint16_t(s.width));
    h.U16LE(uint16_t(s.height));
    h.U16LE(1);
    h.U16LE(s.bits);
  } else {
    h.U32LE(uint32_t(s.width));
    // The cast keeps the bit pattern of a negative height, which marks a file whose top row comes
    // first.
    h.U32LE(uint32_t(s.height));
    h.U16LE(1);
    h.U16LE(s.bits);
    h.U32LE(s.compression);
    h.U32LE(uint32_t(s.data.size()));
    h.U32LE(uint32_t(s.ppm));
    h.U32LE(uint32_t(s.ppm));
    h.U32LE(s.clrUsed);
    h.U32LE(0);
    // Forty bytes are written by now. From 56 bytes up the masks belong to the header, and zeros
    // fill it to its stated size: with four masks a 124-byte header stands at 56 and gets 68
    // zeros. A 40-byte header is already full, so its masks follow it.
    const bool inHeader = s.headerSize >= 56;
    if (inHeader)
      for (uint32_t m : s.masks) h.U32LE(m);
    while (h.Size() < s.headerSize) h.U8(0);
    if (!inHeader)
      for (uint32_t m : s.masks) h.U32LE(m);
  }
  for (const TRGB& c : s.palette) {
    // Table entries are stored blue, green, red, with a fourth zero byte except after a core
    // header, whose entries have three bytes.
    h.U8(c.b);
    h.U8(c.g);
    h.U8(c.r);
    if (s.headerSize != 12) h.U8(0);
  }
  ByteWriter f;
  f.Append(std::string_view("BM"));
  f.U32LE(uint32_t(14 + h.Size() + s.data.size()));
  f.U32LE(0);
  // The pixel offset counts everything before the data: a 40-byte header with three masks and no
  // table gives 14 + 40 + 12 = 66.
  f.U32LE(uint32_t(14 + h.Size()));
  f.Append(h.Bytes());
  f.Append(s.data);
  return f.Take();
}

// The flags are captured by value, since the returned call outlives this function's parameters.
TReadCall BmpRead(bool ignoreAlpha = false, bool preview = false) {
  return [=](TStream& s, Decoded& d, TProgressRec& p) {
    BMPReadStream(s, d.bitmap, 0, *d.params, p, preview, false, d.mask, ignoreAlpha);
  };
}

std::unique_ptr<Decoded> ReadBmp(const std::vector<uint8_t>& bytes, bool native = false, bool ignoreAlpha = false) {
  // Read applies the setup to the parameter block before it starts the codec, so the native format
  // is already set when the header is read. The inner lambda may capture by reference because it
  // is used only during this call.
  return Read(bytes, BmpRead(ignoreAlpha), [&](TIOParams& p) { p.SetNativePixelFormat(native); });
}

// The parameter block is taken by reference since the writer also stores results in it, such as
// the palette count that the header field test reads afterwards. The helper expects success, so a
// test of a refusal has to call BMPWriteStream itself.
std::vector<uint8_t> WriteBmp(TIEBitmap& bmp, TIOParams& params, bool keepAlpha = false) {
  Progress p;
  TMemoryStream out;
  BMPWriteStream(out, bmp, params, p.rec, keepAlpha);
  EXPECT_FALSE(p.Aborted());
  return out.Bytes();
}

// Reads a little-endian field; at + 3 must lie inside the buffer. Offsets written as 14 + n are
// field n of the info header, after the 14-byte file header. Each byte is widened before its shift
// so that the top one cannot overflow a signed int.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TRGB Px(const TIEBitmap& b, int x, int y) { return b.GetPixelRGB(x, y); }

const TRGB kRed = CreateRGB(255, 0, 0), kBlue = CreateRGB(0, 0, 255), kWhite = CreateRGB(255, 255, 255),
           kBlack = CreateRGB(0, 0, 0);

// A 2 x 2, 32-bit image; the fourth bytes hold alpha when alphas is given.
std::vector<uint8_t> Pixels32(int32_t height, std::vector<uint8_t> alphas) {
  // The alphas are taken in file order, four of them. Pixel 1 of file row 1 with alpha 4 becomes
  // the bytes 10, 20, 30, 4: blue, green, red, alpha.
  std::vector<uint8_t> d;
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 2; ++x) d.insert(d.end(), {uint8_t(10 * x), uint8_t(20 * r), 30, alphas[size_t(2 * r + x)]});
  (void)height;
  return d;
}

}  // namespace

TEST(BmpReader, ResolutionIsDotsPerInchFromPixelsPerMetre) {
  // An inch is 0.0254 metres: 2835 gives 72.009 and 11811 gives 299.9994, so the result has to be
  // rounded and not cut off. A field of 0 gives no resolution and is expected to read as 300.
  const struct {
    int32_t ppm;
    int32_t dpi;
  } cases[] = {{2835, 72}, {3780, 96}, {11811, 300}, {0, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ppm);
    auto d = ReadBmp(Build({.width = 1, .height = 1, .ppm = c.ppm, .data = {1, 2, 3, 0}}));
    ASSERT_FALSE(d->aborted);
    EXPECT_EQ(d->params->DpiX(), c.dpi);
    EXPECT_EQ(d->params->DpiY(), c.dpi);
  }
  // the largest field read (some 54 million dpi) writes back as the largest
  for (const auto& [dpi, ppm] : {std::pair{72, 2835}, std::pair{96, 3780},
                                 std::pair{bmpformat::DpiFromPixelsPerMetre(INT32_MAX, 0), INT32_MAX}}) {
    TIEBitmap bmp(1, 1, ie24RGB);
    TIOParams p;
    p.SetDpi(dpi);
    const auto file = WriteBmp(bmp, p);
    // Offset 24 is the horizontal pixels per metre; 72 / 0.0254 = 2834.6 is written as 2835. The
    // largest field is 54546084.6 dpi, and from 54546085 the way back would give 2147483661, above
    // the signed 32-bit range, so the value has to be held at the limit.
    EXPECT_EQ(U32(file, 14 + 24), uint32_t(ppm)) << dpi;
  }
}

TEST(BmpReader, OneBitColourTables) {
  // Pixels 1, 0, 1 of the row 0b101.
  const std::vector<uint8_t> row = {0xA0, 0, 0, 0};
  // The first pixel has bit 1 and the second bit 0, so a coloured table gives its second entry
  // first. A black and white table stays bilevel, with the bits inverted when white is entry 0.
  // Native keeps the raw bits and ignores the colours, which is why red and blue then read as
  // black and white. With a single entry, index 1 has no colour of its own and takes entry 0.
  const struct {
    const char* name;
    std::vector<TRGB> table;
    bool native;
    TIEPixelFormat format;
    TRGB first, second;
  } cases[] = {
      {"black, white", {kBlack, kWhite}, false, ie1g, kWhite, kBlack},
      {"white, black inverts the bits", {kWhite, kBlack}, false, ie1g, kBlack, kWhite},
      {"two colours", {kRed, kBlue}, false, ie24RGB, kBlue, kRed},
      {"two colours, native bits", {kRed, kBlue}, true, ie1g, kWhite, kBlack},
      {"one entry colours both indices", {kRed}, false, ie24RGB, kRed, kRed},
      {"white, black and a third entry", {kWhite, kBlack, kRed}, false, ie1g, kBlack, kWhite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = ReadBmp(Build({.width = 3,
                            .height = 1,
                            .bits = 1,
                            .clrUsed = uint32_t(c.table.size()),
                            .palette = c.table,
                            .data = row}),
                     c.native);
    ASSERT_FALSE(d->aborted);
    EXPECT_EQ(d->bitmap.PixelFormat(), c.format);
    EXPECT_EQ(Px(d->bitmap, 0, 0), c.first);
    EXPECT_EQ(Px(d->bitmap, 1, 0), c.second);
    // The file's table is kept in the parameters even when the bitmap became bilevel and no longer
    // uses it.
    EXPECT_EQ(d->params->ColorMapCount(), int(c.table.size()));
  }
}

TEST(BmpReader, ThirtyTwoBitAlpha) {
  // Mask order in the header is red, green, blue, alpha.
  const std::vector<uint32_t> argb = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
  {
    SCOPED_TRACE("fourth bytes all 0: opaque, no mask");
    // Taken as alpha, fourth bytes that are all 0 would make the whole image transparent, so they
    // count as unused.
    auto d = ReadBmp(Build({.width = 2, .height = 2, .bits = 32, .data = Pixels32(2, {0, 0, 0, 0})}));
    ASSERT_FALSE(d->aborted);
    EXPECT_FALSE(d->mask);
  }
  {
    SCOPED_TRACE("all 255: no mask");
    auto d = ReadBmp(Build({.width = 2, .height = 2, .bits = 32, .data = Pixels32(2, {255, 255, 255, 255})}));
    EXPECT_FALSE(d->mask);
  }
  {
    SCOPED_TRACE("top-down and bottom-up twins");
    auto up = ReadBmp(Build({.width = 2, .height = 2, .bits = 32, .data = Pixels32(2, {1, 2, 3, 4})}));
    // The negative height stores the top row first, so the two alpha rows change places to
    // describe the same image.
    auto down = ReadBmp(Build({.width = 2, .height = -2, .bits = 32, .data = Pixels32(2, {3, 4, 1, 2})}));
    ASSERT_TRUE(up->mask && down->mask);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(up->mask->GetPixel(x, y), down->mask->GetPixel(x, y));
    EXPECT_EQ(up->mask->GetPixel(0, 0), 3);  // the last file row is the top one
  }
  {
    SCOPED_TRACE("40-byte header, bit fields after it: colours by mask, alpha ignored");
    // Compression 3 means bit fields. Only three masks follow a 40-byte header, so the fourth
    // bytes 128 and 64 have no mask that would make them alpha.
    auto d = ReadBmp(Build({.width = 2, .height = 1, .bits = 32, .compression = 3,
                            .masks = {0xFF, 0xFF00, 0xFF0000},  // red in the first byte
                            .data = {1, 2, 3, 128, 4, 5, 6, 64}}));
    ASSERT_FALSE(d->aborted);
    EXPECT_FALSE(d->mask);
    EXPECT_EQ(Px(d->bitmap, 0, 0), CreateRGB(1, 2, 3));
  }
  {
    SCOPED_TRACE("124-byte header with an alpha mask; ignore-alpha drops it");
    const auto file = Build({.headerSize = 124, .width = 2, .height = 1, .bits = 32, .compression = 3, .masks = argb,
                             .data = {1, 2, 3, 128, 4, 5, 6, 64}});
    auto d = ReadBmp(file);
    ASSERT_TRUE(d->mask);
    EXPECT_EQ(d->mask->GetPixel(0, 0), 128);
    EXPECT_EQ(d->mask->GetPixel(1, 0), 64);
    EXPECT_EQ(d->params->BMP_Version(), ioBMP_V5);
    // The third argument drops the alpha from the same file that gave a mask above.
    EXPECT_FALSE(ReadBmp(file, false, true)->mask);
  }
}

// A 16-bit bitmap whose header gives an alpha mask carries alpha as a
// 32-bit one does.
TEST(BmpReader, SixteenBitAlphaMask) {
  const std::vector<uint32_t> argb4444 = {0x0F00, 0x00F0, 0x000F, 0xF000};
  // Stores each 16-bit pixel low byte first; two pixels fill the four bytes of a row.
  auto pixels = [](std::vector<uint16_t> v) {
    std::vector<uint8_t> d;
    for (uint16_t x : v) d.insert(d.end(), {uint8_t(x), uint8_t(x >> 8)});
    return d;
  };
  {
    SCOPED_TRACE("4-4-4-4 in a 124-byte header");
    const auto file = Build({.headerSize = 124, .width = 2, .height = 1, .bits = 16, .compression = 3,
                             .masks = argb4444, .data = pixels({0x8F00, 0x00F0})});
    auto d = ReadBmp(file);
    ASSERT_FALSE(d->aborted);
    ASSERT_TRUE(d->mask);
    // The alpha nibble 8 widens to 8 x 17 = 136, or 0x88. The second pixel has alpha 0 and keeps
    // its green, since the mask is stored apart from the colours.
    EXPECT_EQ(d->mask->GetPixel(0, 0), 0x88);
    EXPECT_EQ(d->mask->GetPixel(1, 0), 0);
    EXPECT_EQ(Px(d->bitmap, 0, 0), CreateRGB(255, 0, 0));
    EXPECT_EQ(Px(d->bitmap, 1, 0), CreateRGB(0, 255, 0));
    EXPECT_FALSE(ReadBmp(file, false, true)->mask);
  }
  // None of these may give a mask: alpha that is the same 0 or 15 throughout carries nothing, and
  // after a 40-byte header only three masks are written, which leaves the top nibble without
  // meaning. Red is 15 in each first pixel, so the colour check is the same for all three.
  const struct {
    const char* name;
    uint32_t headerSize;
    std::vector<uint16_t> values;
  } opaque[] = {
      {"every alpha 0", 124, {0x0F00, 0x00F0}},
      {"every alpha at its largest", 56, {0xFF00, 0xF0F0}},
      {"40-byte header: three masks follow it, no alpha", 40, {0x8F00, 0x00F0}},
  };
  for (const auto& c : opaque) {
    SCOPED_TRACE(c.name);
    auto d = ReadBmp(Build({.headerSize = c.headerSize, .width = 2, .height = 1, .bits = 16, .compression = 3,
                            .masks = c.headerSize == 40 ? std::vector<uint32_t>(argb4444.begin(), argb4444.begin() + 3)
                                                        : argb4444,
                            .data = pixels(c.values)}));
    ASSERT_FALSE(d->aborted);
    EXPECT_FALSE(d->mask);
    EXPECT_EQ(Px(d->bitmap, 0, 0), CreateRGB(255, 0, 0));
  }
}

TEST(BmpReader, BitFieldChannelsAreWidenedToTheFullByte) {
  const uint16_t v = 0b10110'011011'11001;  // 5-6-5
  const std::vector<uint8_t> px = {uint8_t(v), uint8_t(v >> 8), 0, 0};
  // A widened channel repeats its leading bits below itself: 10110 becomes 10110101 and the six
  // bits 011011 become 01101101. With no masks the same pixel is split 5-5-5 below an unused top
  // bit, as 01100, 11011 and 11001, so its red and green change.
  const struct {
    const char* name;
    uint32_t compression;
    std::vector<uint32_t> masks;
    TRGB expected;
  } cases[] = {
      {"565", 3, {0xF800, 0x07E0, 0x001F}, CreateRGB(0b10110101, 0b01101101, 0b11001110)},
      {"555 by default", 0, {}, CreateRGB(0b01100011, 0b11011110, 0b11001110)},
      {"blue above red", 3, {0x001F, 0x07E0, 0xF800}, CreateRGB(0b11001110, 0b01101101, 0b10110101)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = ReadBmp(Build({.width = 1, .height = 1, .bits = 16, .compression = c.compression, .masks = c.masks, .data = px}));
    ASSERT_FALSE(d->aborted);
    EXPECT_EQ(Px(d->bitmap, 0, 0), c.expected);
    // Five is reported for 5-6-5 as well, although its green has six bits.
    EXPECT_EQ(d->params->BitsPerSample(), 5);
    EXPECT_EQ(d->params->SamplesPerPixel(), 3);
  }
  // Every width from 1 to 8 bits: 0 stays 0, the largest value is 255 and
  // the others lie within a level of v x 255 / largest.
  for (int bits = 1; bits <= 8; ++bits) {
    SCOPED_TRACE(bits);
    const uint32_t largest = (1u << bits) - 1;
    // Three channels fit a 16-bit pixel up to 5 bits each, 15 in all. From 6 bits, 18 in all, the
    // pixel has 32 bits and each channel starts on a byte of its own.
    const bool narrow = 3 * bits <= 16;
    std::vector<uint8_t> data;
    // One pixel for each channel value, the same in all three channels, so column c of the image
    // holds value c and must come out grey.
    for (uint32_t c = 0; c <= largest; ++c) {
      const uint32_t pixel = narrow ? c << (2 * bits) | c << bits | c : c << 16 | c << 8 | c;
      for (int k = 0; k < (narrow ? 2 : 4); ++k) data.push_back(uint8_t(pixel >> (8 * k)));
    }
    const std::vector<uint32_t> masks = narrow ? std::vector<uint32_t>{largest << 2 * bits, largest << bits, largest}
                                               : std::vector<uint32_t>{largest << 16, largest << 8, largest};
    data.resize((data.size() + 3) / 4 * 4);
    auto d = ReadBmp(Build({.width = int32_t(largest + 1), .height = 1, .bits = uint16_t(narrow ? 16 : 32),
                            .compression = 3, .masks = masks, .data = data}));
    ASSERT_FALSE(d->aborted);
    EXPECT_EQ(Px(d->bitmap, 0, 0), CreateRGB(0, 0, 0));
    EXPECT_EQ(Px(d->bitmap, int(largest), 0), CreateRGB(255, 255, 255));
    for (uint32_t c = 0; c <= largest; ++c) {
      const TRGB got = Px(d->bitmap, int(c), 0);
      // Repeated bits and exact scaling differ slightly: the 3-bit value 1 becomes 00100100 = 36,
      // while 255 / 7 is 36.4.
      EXPECT_NEAR(got.r, c * 255.0 / largest, 1.0) << c;
      EXPECT_EQ(got.r, got.g);
      EXPECT_EQ(got.r, got.b);
    }
  }
  // Grey masks: the whole 16-bit value, kept with NativePixelFormat.
  const auto grey = Build({.width = 1, .height = 1, .bits = 16, .compression = 3,
                           .masks = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, .data = {0x34, 0x12, 0, 0}});
  auto native = ReadBmp(grey, true);
  // Asserted before the row is read as 16-bit values, which is valid only in this format.
  ASSERT_EQ(native->bitmap.PixelFormat(), ie16g);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(native->bitmap.GetScanLine(0))[0], 0x1234);
  // Without the native format the 16-bit grey 0x1234 is reduced to its high byte.
  EXPECT_EQ(Px(ReadBmp(grey)->bitmap, 0, 0), CreateRGB(0x12, 0x12, 0x12));
}

TEST(BmpReader, RunLengthEscapes) {
  const std::vector<TRGB> table = {kBlack, CreateRGB(1, 1, 1), CreateRGB(2, 2, 2), CreateRGB(3, 3, 3),
                                   CreateRGB(4, 4, 4), CreateRGB(5, 5, 5), CreateRGB(6, 6, 6), CreateRGB(7, 7, 7)};
  // Reads the stored index and not a colour, so the cases that use it ask for the native format,
  // which keeps the palette bitmap at one byte a pixel.
  auto index = [](const TIEBitmap& b, int x, int y) { return int(b.GetScanLine(y)[x]); };
  {
    SCOPED_TRACE("RLE8: 3, 5 then end of line; a delta of 4, 1; a literal of 3 padded; end of bitmap");
    // 3, 5 puts three pixels of index 5 in the bottom row, y = 2. The end of line moves to y = 1,
    // and the delta of 4 columns and 1 row from there to column 4 of y = 0. The literal 1, 2, 3
    // fills columns 4 to 6, and its padding zero must be skipped or the end marker would be
    // misread. Row y = 1 is never written and stays 0.
    auto d = ReadBmp(Build({.width = 8, .height = 3, .bits = 8, .compression = 1, .palette = table,
                            .data = {3, 5, 0, 0, 0, 2, 4, 1, 0, 3, 1, 2, 3, 0, 0, 1}}),
                     true);
    ASSERT_FALSE(d->aborted);
    const TIEBitmap& b = d->bitmap;
    EXPECT_EQ(index(b, 0, 2), 5);
    EXPECT_EQ(index(b, 2, 2), 5);
    EXPECT_EQ(index(b, 3, 2), 0);
    EXPECT_EQ(index(b, 4, 0), 1);  // the delta moved to column 4 of file row 2
    EXPECT_EQ(index(b, 6, 0), 3);
    EXPECT_EQ(index(b, 4, 1), 0);
  }
  {
    SCOPED_TRACE("RLE4: alternating run, literal of three bytes padded to a word, pixels past the width dropped");
    // 4, 0x12 alternates the nibbles as 1, 2, 1, 2 in the bottom row. The literal of five pixels,
    // 3 4 5 6 7, takes three bytes and one of padding. The run of nine 7s then starts at column 5
    // of 6, so one pixel lands and eight are dropped.
    auto d = ReadBmp(Build({.width = 6, .height = 2, .bits = 4, .compression = 2, .palette = table,
                            .data = {4, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 9, 0x77, 0, 1}}),
                     true);
    ASSERT_FALSE(d->aborted);
    const TIEBitmap& b = d->bitmap;
    EXPECT_EQ(index(b, 0, 1), 1);
    EXPECT_EQ(index(b, 1, 1), 2);
    EXPECT_EQ(index(b, 3, 1), 2);
    EXPECT_EQ(index(b, 4, 1), 0);
    EXPECT_EQ(index(b, 0, 0), 3);
    EXPECT_EQ(index(b, 2, 0), 5);
    EXPECT_EQ(index(b, 4, 0), 7);
    EXPECT_EQ(index(b, 5, 0), 7);
  }
  {
    SCOPED_TRACE("RLE8 runs past the row's width leave its last pixel alone");
    // Three 2s fill the row and the two 6s start at column 3, outside it; they must neither
    // overwrite column 2 nor move to another row.
    auto d = ReadBmp(Build({.width = 3, .height = 1, .bits = 8, .compression = 1, .palette = table,
                            .data = {3, 2, 2, 6, 0, 1}}),
                     true);
    ASSERT_FALSE(d->aborted);
    EXPECT_EQ(index(d->bitmap, 2, 0), 2);
  }
  {
    SCOPED_TRACE("pixels the data never reaches show entry 0");
    // The data sets one pixel, the left one of the bottom row, and then ends the bitmap; the other
    // three have to read as index 0, which is red here.
    auto d = ReadBmp(Build({.width = 2, .height = 2, .bits = 8, .compression = 1, .palette = {kRed, kBlue},
                            .data = {1, 1, 0, 1}}));
    EXPECT_EQ(Px(d->bitmap, 0, 1), kBlue);
    EXPECT_EQ(Px(d->bitmap, 1, 1), kRed);
    EXPECT_EQ(Px(d->bitmap, 0, 0), kRed);
  }
}

TEST(BmpReader, IndexBeyondTheColourTableTakesEntryZero) {
  // Index 200 with a table of two must read as red whether or not the native format is asked for.
  for (bool native : {false, true}) {
    auto d = ReadBmp(Build({.width = 2, .height = 1, .bits = 8, .clrUsed = 2, .palette = {kRed, kBlue},
                            .data = {1, 200, 0, 0}}),
                     native);
    ASSERT_FALSE(d->aborted);
    EXPECT_EQ(Px(d->bitmap, 0, 0), kBlue) << native;
    EXPECT_EQ(Px(d->bitmap, 1, 0), kRed) << native;
  }
}

TEST(BmpReader, CoreHeaders) {
  // 3-byte table entries; a 24-bit core file has no table.
  auto p = ReadBmp(Build({.headerSize = 12, .width = 2, .height = 1, .bits = 4, .palette = std::vector<TRGB>(16, kBlue),
                          .data = {0x10, 0, 0, 0}}));
  ASSERT_FALSE(p->aborted);
  EXPECT_EQ(p->params->BMP_Version(), ioBMP_BMOS2V1);
  // The first pixel is the high nibble of 0x10, entry 1. This also proves the entry size: read as
  // four-byte entries, the table FF 00 00 FF 00 00 would give 00 00 FF for entry 1, which is red.
  EXPECT_EQ(Px(p->bitmap, 0, 0), kBlue);
  auto t = ReadBmp(Build({.headerSize = 12, .width = 1, .height = 1, .bits = 24, .data = {1, 2, 3, 0}}));
  ASSERT_FALSE(t->aborted);
  EXPECT_EQ(Px(t->bitmap, 0, 0), CreateRGB(3, 2, 1));
  EXPECT_EQ(t->params->ColorMapCount(), 0);
}

TEST(BmpReader, WidthZeroFillsTheParametersAndDecodesNothing) {
  // A width of 0 is no error: the header still fills the parameters, the bitmap stays empty and
  // the abort flag stays clear.
  auto d = ReadBmp(Build({.width = 0, .height = 5, .bits = 8, .palette = {kRed}, .data = {}}));
  EXPECT_FALSE(d->aborted);
  EXPECT_TRUE(d->bitmap.IsEmpty());
  EXPECT_EQ(d->params->Height(), 5);
  EXPECT_EQ(d->params->BitsPerSample(), 8);
  EXPECT_EQ(d->params->ImageCount(), 1);
}

TEST(BmpReader, PreviewFillsOnlyTheParameters) {
  const auto file = Build({.width = 3, .height = 2, .bits = 24, .ppm = 2835, .data = std::vector<uint8_t>(24, 9)});
  // The second true asks for the preview. The file holds its full rows, two of 9 bytes padded to
  // 12, so the empty bitmap comes from the preview and not from absent data.
  auto d = Read(file, BmpRead(true, true));
  EXPECT_FALSE(d->aborted);
  EXPECT_TRUE(d->bitmap.IsEmpty());
  EXPECT_EQ(d->params->Width(), 3);
  EXPECT_EQ(d->params->DpiX(), 72);
  EXPECT_EQ(d->params->SamplesPerPixel(), 3);
}

// Header values are checked before they size anything.
TEST(BmpReader, RefusesHeadersTheDataCannotHold) {
  std::vector<uint8_t> badType = Build({.width = 1, .height = 1, .data = {0, 0, 0, 0}});
  badType[1] = 'A';
  std::vector<uint8_t> hugeHeader = Build({.width = 1, .height = 1, .data = {0, 0, 0, 0}});
  // Bytes 14 to 17 are the header size, low byte first, so this makes it 65535.
  hugeHeader[14] = 0xFF;
  hugeHeader[15] = 0xFF;
  std::vector<uint8_t> farOffset = Build({.width = 1, .height = 1, .data = {0, 0, 0, 0}});
  // Byte 12 is the third byte of the pixel offset at 10, so this adds 0x100000, about a million
  // bytes, to it.
  farOffset[12] = 0x10;
  // Several cases are only a matter of size: 60000 rows of 180000 bytes are 10.8 GB against 64
  // bytes present, and the short last row has 23 of its 24 bytes. The run-length case claims
  // 100000 million pixels from a single end marker. Compression 1 is set beside the default 24
  // bits, which it does not cover.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"type other than BM", badType},
      {"header larger than the stream", hugeHeader},
      {"pixel data offset past the end", farOffset},
      {"bit count 33", Build({.width = 1, .height = 1, .bits = 33, .data = std::vector<uint8_t>(8)})},
      {"core header, 31 bits", Build({.headerSize = 12, .width = 1, .height = 1, .bits = 31, .data = {0, 0, 0, 0}})},
      {"negative width", Build({.width = -4, .height = 1, .data = std::vector<uint8_t>(12)})},
      {"rows the data does not hold", Build({.width = 60000, .height = 60000, .data = std::vector<uint8_t>(64)})},
      {"a short last row", Build({.width = 4, .height = 2, .data = std::vector<uint8_t>(12 + 11)})},
      {"run-length pixels far beyond the data",
       Build({.width = 1000000, .height = 100000, .bits = 8, .compression = 1, .data = {0, 1}})},
      {"compression that does not fit the bit count", Build({.width = 1, .height = 1, .compression = 1, .data = {0, 1}})},
      {"two bits with bit fields", Build({.width = 1, .height = 1, .bits = 2, .compression = 3, .data = {0, 0, 0, 0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = ReadBmp(c.file);
    EXPECT_TRUE(d->aborted);
    // The bitmap must not have been sized from the refused header; even the 4 x 2 image with the
    // short row would exceed this limit. The cast keeps the product in 64 bits.
    EXPECT_LE(int64_t(d->bitmap.Width()) * d->bitmap.Height(), 4);
  }
}

// Every depth, header version and compression reads back as written.
TEST(BmpWriter, RoundTrips) {
  // A width of 37 forces padding at each depth: 111 bytes grow to 112 at 24 bits, 37 to 40 at 8,
  // 19 to 20 at 4 and 5 to 8 at 1.
  TIEBitmap photo = SyntheticPhoto(37, 11);
  TIEBitmap palette(photo);
  palette.SetPixelFormat(ie8p);
  TIEBitmap sixteen(37, 11, ie8p);
  for (int i = 0; i < 16; ++i) sixteen.SetPalette(i, CreateRGB(uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5)));
  sixteen.SetPaletteUsed(16);
  // The indices stay below 16, so four bits hold them unchanged, and x / 3 makes short runs for
  // RLE4 to pack.
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 37; ++x) sixteen.GetScanLine(y)[x] = uint8_t((x / 3 + y) % 16);
  TIEBitmap grey(photo);
  grey.SetPixelFormat(ie8g);
  TIEBitmap bilevel(37, 11, ie1g);
  // The leftmost pixel is the top bit of its byte; two of three pixels on each diagonal step are
  // set.
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 37; ++x)
      if ((x + y) % 3) bilevel.GetScanLine(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
  TIEBitmap alpha(photo);
  TIEBitmap* a = alpha.GetAlphaChannel();
  // The alpha runs from 0 to 36 x 7 = 252. It must vary, because alpha that is all 0 or all 255
  // reads back without a mask.
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 37; ++x) a->GetScanLine(y)[x] = uint8_t(x * 7);
  alpha.SyncFull();

  const struct {
    const char* name;
    TIEBitmap* source;
    int bits, samples;
    TIOBMPVersion version;
    TIOBMPCompression compression;
    bool keepAlpha;
  } cases[] = {
      {"24 bits", &photo, 8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, false},
      {"24 bits, core", &photo, 8, 3, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, false},
      {"24 bits, 64-byte header", &photo, 8, 3, ioBMP_BMOS2V2, ioBMP_UNCOMPRESSED, false},
      {"8 bits of a palette", &palette, 8, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, false},
      {"RLE8", &palette, 8, 1, ioBMP_BM3, ioBMP_RLE, false},
      {"RLE8, core: plain rows", &palette, 8, 1, ioBMP_BMOS2V1, ioBMP_RLE, false},
      {"8 bits of grey", &grey, 8, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, false},
      {"4 bits", &sixteen, 4, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, false},
      {"RLE4", &sixteen, 4, 1, ioBMP_BM3, ioBMP_RLE, false},
      {"1 bit", &bilevel, 1, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, false},
      {"1 bit, core", &bilevel, 1, 1, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, false},
      {"32 bits with alpha", &alpha, 8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams p;
    p.SetBitsPerSample(c.bits);
    p.SetSamplesPerPixel(c.samples);
    p.SetBMP_Version(c.version);
    p.SetBMP_Compression(c.compression);
    const auto file = WriteBmp(*c.source, p, c.keepAlpha);
    // Bytes 2 to 5 of the file hold its total size.
    EXPECT_EQ(U32(file, 2), file.size());
    auto d = ReadBmp(file);
    ASSERT_FALSE(d->aborted);
    EXPECT_EQ(d->params->BMP_Version(), c.version);
    // A core header has no compression field, so a request for RLE is written as plain rows and
    // reads back as uncompressed.
    const bool rle = c.compression == ioBMP_RLE && c.version != ioBMP_BMOS2V1;
    EXPECT_EQ(d->params->BMP_Compression(), rle ? ioBMP_RLE : ioBMP_UNCOMPRESSED);
    ASSERT_EQ(d->bitmap.Width(), 37);
    ASSERT_EQ(d->bitmap.Height(), 11);
    // Differences are counted so that a broken format reports one number and not up to 407
    // failures.
    int64_t differing = 0;
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 37; ++x) {
        if (!(Px(d->bitmap, x, y) == Px(*c.source, x, y))) ++differing;
        if (c.keepAlpha && d->mask && d->mask->GetPixel(x, y) != c.source->GetAlpha(x, y)) ++differing;
      }
    EXPECT_EQ(differing, 0);
    // Also catches a lost mask, which the loop above passes over when there is none to compare.
    EXPECT_EQ(bool(d->mask), c.keepAlpha);
  }
}

TEST(BmpWriter, CoreHeaderWritesPlainRowsWithoutTheEndOfBitmap) {
  TIEBitmap bmp(4, 1, ie8p);
  bmp.SetPaletteUsed(256);
  TIOParams p;
  p.SetBitsPerSample(8);
  p.SetSamplesPerPixel(1);
  p.SetBMP_Version(ioBMP_BMOS2V1);
  p.SetBMP_Compression(ioBMP_RLE);
  const auto file = WriteBmp(bmp, p);
  // File header, core header, 256 entries of three bytes and one row of four pixels. The
  // run-length end marker would add two more bytes.
  EXPECT_EQ(file.size(), 14u + 12 + 256 * 3 + 4);
  // The bit count is at offset 10 of the core header, after the size, width, height and planes.
  EXPECT_EQ(file[14 + 10], 8);
}

TEST(BmpWriter, HeaderFields) {
  // The colour counts follow the bit depth: 0 for 24 and 32 bits, otherwise 2 to the power of the
  // depth. One bit writes two entries but leaves no palette in the parameter block.
  const struct {
    int bits, samples;
    bool alpha;
    uint32_t used, important;
    int colourMap;  // the palette written, kept in the block
  } cases[] = {{8, 3, false, 0, 0, 0}, {8, 3, true, 0, 0, 0}, {8, 1, false, 256, 256, 256}, {4, 1, false, 16, 16, 16},
               {1, 1, false, 2, 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits * c.samples + (c.alpha ? 8 : 0));
    TIEBitmap bmp = SyntheticPhoto(5, 3);
    if (c.alpha) bmp.GetAlphaChannel()->GetScanLine(0)[0] = 7;
    TIOParams p;
    p.SetBitsPerSample(c.bits);
    p.SetSamplesPerPixel(c.samples);
    const auto file = WriteBmp(bmp, p, c.alpha);
    EXPECT_EQ(U32(file, 14 + 32), c.used);
    EXPECT_EQ(U32(file, 14 + 36), c.important);
    // The image size field must equal what follows the pixel offset stored at byte 10.
    EXPECT_EQ(U32(file, 14 + 20), file.size() - U32(file, 10));
    EXPECT_EQ(p.ColorMapCount(), c.colourMap);
  }
}

// Saving never changes or scrambles the caller's image.
TEST(BmpWriter, LeavesTheSourceAsItWas) {
  TIEBitmap alpha = SyntheticPhoto(9, 4);
  alpha.GetAlphaChannel()->GetScanLine(1)[2] = 0;
  alpha.SyncFull();
  // A copy taken before the save is the reference for colours and alpha.
  const TIEBitmap before(alpha);
  TIOParams p;
  // Without keepAlpha the file has no place for the alpha, so the colours are merged with it. That
  // has to happen on something other than the caller's bitmap, which the loop below verifies.
  const auto file = WriteBmp(alpha, p, false);
  ASSERT_TRUE(alpha.HasAlphaChannel());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(Px(alpha, x, y), Px(before, x, y));
      EXPECT_EQ(alpha.GetAlpha(x, y), before.GetAlpha(x, y));
    }
  // The transparent pixel was merged onto white in the file.
  EXPECT_EQ(Px(ReadBmp(file)->bitmap, 2, 1), kWhite);

  // 4 bits from indices of 16 and more: quantized, not packed as they stand.
  TIEBitmap wide(40, 1, ie8p);
  // Forty greys in steps of 6, from 0 to 234, each pixel using its own index.
  for (int i = 0; i < 40; ++i) {
    wide.SetPalette(i, CreateRGB(uint8_t(i * 6), uint8_t(i * 6), uint8_t(i * 6)));
    wide.GetScanLine(0)[i] = uint8_t(i);
  }
  wide.SetPaletteUsed(40);
  TIOParams four;
  four.SetBitsPerSample(4);
  four.SetSamplesPerPixel(1);
  auto d = ReadBmp(WriteBmp(wide, four));
  ASSERT_FALSE(d->aborted);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(wide.GetScanLine(0)[i], i);
    const TRGB c = Px(d->bitmap, i, 0);
    // Sixteen levels over 0 to 234 lie about 15.6 apart, so a quantized grey stays within 16.
    // Index 20 cut to its low four bits would be index 4, grey 24 in place of 120.
    EXPECT_NEAR(c.g, i * 6, 16) << i;
    EXPECT_TRUE(c.r == c.g && c.g == c.b) << i;
  }
}

TEST(BmpWriter, CoreHeaderRefusesSizesAbove16Bits) {
  // 70000 does not fit the core header's 16-bit width; cut to 16 bits it would be stored as 4464.
  TIEBitmap bmp(70000, 1, ie1g);
  TIOParams p;
  p.SetBitsPerSample(1);
  p.SetSamplesPerPixel(1);
  p.SetBMP_Version(ioBMP_BMOS2V1);
  Progress pr;
  TMemoryStream out;
  BMPWriteStream(out, bmp, p, pr.rec, false);
  EXPECT_TRUE(pr.Aborted());
}

TEST(BmpReader, DamagedCopiesEndWithoutHarm) {
  TIEBitmap photo = SyntheticPhoto(23, 9);
  TIEBitmap palette(photo);
  palette.SetPixelFormat(ie8p);
  for (TIOBMPCompression compression : {ioBMP_UNCOMPRESSED, ioBMP_RLE}) {
    TIOParams p;
    p.SetBitsPerSample(8);
    p.SetSamplesPerPixel(1);
    p.SetBMP_Compression(compression);
    // Truncated copies have to set the abort flag here, for plain rows and for run-length data
    // alike, while copies with a flipped bit only have to finish.
    ReadDamagedCopies(WriteBmp(palette, p), BmpRead());
  }
  TIOParams p;
  ReadDamagedCopies(WriteBmp(photo, p), BmpRead());
}

// Rows long enough to be read straight into the bitmap.
TEST(BmpReader, WideRows) {
  TIEBitmap photo = SyntheticPhoto(1500, 3);
  TIEBitmap bilevel(40000, 2, ie1g);
  // Sets each third column, with the set pixels alternating between the two rows, so neither row
  // is blank and a swap of the rows would show.
  for (int x = 0; x < 40000; x += 3) bilevel.GetScanLine(x % 2)[x >> 3] |= uint8_t(0x80 >> (x & 7));
  for (TIEBitmap* source : {&photo, &bilevel}) {
    TIOParams p;
    // Bits and samples come from the source's own format, so the bilevel image is written at its
    // own depth and compared without quantizing.
    p.UpdateBPSAndSPP(source->PixelFormat());
    const auto file = WriteBmp(*source, p);
    auto d = ReadBmp(file);
    ASSERT_FALSE(d->aborted);
    ASSERT_EQ(d->bitmap.Width(), source->Width());
    // A step of 7 keeps the check short and still visits all eight bit positions within a byte.
    // ASSERT stops at the first wrong pixel of these long rows.
    for (int y = 0; y < source->Height(); ++y)
      for (int x = 0; x < source->Width(); x += 7) ASSERT_EQ(Px(d->bitmap, x, y), Px(*source, x, y)) << x << "," << y;
    // Ten bytes less cut only the last row, which must be enough to set the abort flag.
    EXPECT_TRUE(ReadBmp(std::vector<uint8_t>(file.begin(), file.end() - 10))->aborted);
  }
  // A top-down twin reads the same.
  TIOParams p;
  auto file = WriteBmp(photo, p);
  // 4500 is a multiple of four, so the rows in the file follow each other without padding.
  const int32_t rowBytes = 1500 * 3;
  // The first 54 bytes are the file header of 14 and the info header of 40.
  std::vector<uint8_t> topDown(file.begin(), file.begin() + 54);
  // The height field is at 22, low byte first, and -3 is 0xFFFFFFFD.
  topDown[22] = 0xFD;  // height -3
  topDown[23] = topDown[24] = topDown[25] = 0xFF;
  // The rows are copied from the last to the first, so the file's order is reversed along with the
  // sign of the height.
  for (int r = 2; r >= 0; --r) topDown.insert(topDown.end(), file.begin() + 54 + r * rowBytes, file.begin() + 54 + (r + 1) * rowBytes);
  auto d = ReadBmp(topDown);
  ASSERT_FALSE(d->aborted);
  // The last column shows that whole rows arrived, and comparing each y that their order is right.
  for (int y = 0; y < 3; ++y) EXPECT_EQ(Px(d->bitmap, 1499, y), Px(photo, 1499, y));
}
