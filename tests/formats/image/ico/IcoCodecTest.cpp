// The icon and cursor readers and the icon writers on files built here:
// the directory, PNG entries, AND masks and backgrounds, jumbo icons, the
// writers' depths and directory fields, and damaged files.
#include <gtest/gtest.h>

#include "components/imaging/IEException.h"
#include "formats/common/ByteWriter.h"
#include "formats/image/RasterTestSupport.h"
#include "formats/image/ico/ICO.h"
#include "formats/image/png/PNG.h"

using namespace raster_test;

namespace {

const TRGB kRed = CreateRGB(255, 0, 0), kBlue = CreateRGB(0, 0, 255), kWhite = CreateRGB(255, 255, 255),
           kBlack = CreateRGB(0, 0, 0), kGreen = CreateRGB(0, 200, 0);

// One image of a directory: its entry and its data.
struct Image {
  // Width and height are single bytes, so 256 cannot be stored. The tests leave 0 in both for the
  // 256 x 256 images, and the reader reports those as 256.
  uint8_t width = 0, height = 0, colours = 0;
  uint16_t field4 = 1, field6 = 0;  // planes and bit count, or the hot spot
  std::vector<uint8_t> data = {};
};

// Writes a 6-byte header, one 16-byte entry per image, then the data blocks in the same order.
// Type 1 is an icon, type 2 a cursor. Within an entry, the colour count is at byte 2, planes at 4,
// bit count at 6, data size at 8 and data offset at 12; the writer tests index their output as 6 +
// 16 * i plus one of these.
std::vector<uint8_t> Directory(uint16_t type, const std::vector<Image>& images) {
  ByteWriter w;
  w.U16LE(0);
  w.U16LE(type);
  w.U16LE(uint16_t(images.size()));
  // The first data block starts right behind the entries: with three images that is 6 + 48 = 54.
  // Each entry then moves the offset on by its own data size, so entries and data must be written
  // in the same order.
  uint32_t offset = uint32_t(6 + 16 * images.size());
  for (const Image& i : images) {
    w.U8(i.width);
    w.U8(i.height);
    w.U8(i.colours);
    w.U8(0);
    w.U16LE(i.field4);
    w.U16LE(i.field6);
    w.U32LE(uint32_t(i.data.size()));
    w.U32LE(offset);
    offset += uint32_t(i.data.size());
  }
  for (const Image& i : images) w.Append(i.data);
  return w.Take();
}

// Rows are padded to a multiple of 4 bytes. At 24 bits, 4 pixels are 96 bits and give 12 bytes; a
// 1-bit mask row of 4 pixels still takes 4 bytes.
size_t RowBytes(int w, int bits) { return size_t((w * bits + 31) / 32 * 4); }

// A bitmap image: header (height doubled), table, colour rows from
// value(x, y) (an index, or a packed colour for 24 and 32 bits), AND mask
// from masked(x, y); rows bottom-up.
std::vector<uint8_t> Dib(int w, int h, int bits, const std::vector<TRGB>& table,
                         const std::function<uint32_t(int, int)>& value, const std::function<bool(int, int)>& masked,
                         int headerW = -1, int headerH = -1) {
  // headerW and headerH change the size stated in the header and leave the rows written as they
  // are; -1 keeps the true width and the doubled height. A headerH passed in is written as it
  // stands, so it must already be doubled.
  ByteWriter d;
  d.U32LE(40);
  d.U32LE(uint32_t(headerW < 0 ? w : headerW));
  d.U32LE(uint32_t(headerH < 0 ? 2 * h : headerH));
  d.U16LE(1);
  d.U16LE(uint16_t(bits));
  // Six zero fields complete the 40 bytes announced above: 16 are written so far and 24 follow.
  // The first of them is the compression field, where 0 means uncompressed.
  for (int i = 0; i < 6; ++i) d.U32LE(0);
  // Depths up to 8 bits get a full table of 2^bits entries, with a default colour where the caller
  // gave fewer; higher depths get none. A short table would shift the rows, since they are located
  // by the full table size.
  for (size_t i = 0; bits <= 8 && i < (size_t(1) << bits); ++i) {
    const TRGB c = i < table.size() ? table[i] : TRGB{};
    d.U8(c.b);
    d.U8(c.g);
    d.U8(c.r);
    d.U8(0);
  }
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(RowBytes(w, bits));
    for (int x = 0; x < w; ++x) {
      const uint32_t v = value(x, y);
      // Bytes go out lowest first, which matches the blue, green, red, alpha order that Packed
      // builds. At 4 bits the even pixel takes the high nibble, so x = 0 shifts by 4 and x = 1 by
      // 0. The last branch sets single bits, leftmost pixel in the top bit. A depth of 16 also
      // lands there, so its value has to be 0.
      if (bits == 32) for (int k = 0; k < 4; ++k) row[size_t(4 * x + k)] = uint8_t(v >> (8 * k));
      else if (bits == 24) for (int k = 0; k < 3; ++k) row[size_t(3 * x + k)] = uint8_t(v >> (8 * k));
      else if (bits == 8) row[size_t(x)] = uint8_t(v);
      else if (bits == 4) row[size_t(x / 2)] |= uint8_t(v << ((x & 1) ? 0 : 4));
      else if (v) row[size_t(x / 8)] |= uint8_t(0x80 >> (x & 7));
    }
    d.Append(row);
  }
  // The AND mask follows the colour rows at every depth, 32 bits included, with its own row
  // padding. A set bit marks a masked, transparent pixel.
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(RowBytes(w, 1));
    for (int x = 0; x < w; ++x)
      if (masked(x, y)) row[size_t(x / 8)] |= uint8_t(0x80 >> (x & 7));
    d.Append(row);
  }
  return d.Take();
}

auto kNone = [](int, int) { return false; };

// Builds the call that Read runs on the file bytes. The options are captured by value, so the
// returned call stays valid after this function ends.
TReadCall IcoRead(TInvalidJumboIconAction jumbo = ijiaIgnore, bool preview = false) {
  return [=](TStream& s, Decoded& d, TProgressRec& p) {
    ICOReadStream(s, d.bitmap, *d.params, preview, p, d.mask, false, jumbo);
  };
}

TReadCall CurRead() {
  return [](TStream& s, Decoded& d, TProgressRec& p) { CurReadStream(s, d.bitmap, *d.params, false, p, d.mask, false); };
}

// Sizes and depths are paired by position: sizes[i] is written at bits[i]. An aborted write is
// recorded as a failure, but the bytes are still returned, so the calling test goes on.
std::vector<uint8_t> WriteIcon(TIEBitmap& bmp, TIOParams& params, std::vector<TIOICOSize> sizes,
                               std::vector<int32_t> bits) {
  Progress p;
  TMemoryStream out;
  ICOWriteStream(out, bmp, params, p.rec, sizes, bits);
  EXPECT_FALSE(p.Aborted());
  return out.Bytes();
}

// Little-endian read. Each byte is widened to unsigned first, because shifting a promoted int left
// by 24 could reach the sign bit.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// The layout Dib expects for 24 and 32 bits. Red with alpha 7 gives 0x07FF0000. The default alpha
// of 0 is what the test of all-zero alpha bytes relies on.
uint32_t Packed(TRGB c, uint8_t a = 0) { return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16 | uint32_t(a) << 24; }

}  // namespace

TEST(IcoReader, DirectoryAndSizes) {
  // The three entries state their depth differently: 32 in the bit count, then a bit count of 0
  // with 16 colours, then 0 with 2 colours, which must come out as 32, 4 and 1. The alpha of the
  // first image equals x, so a mask pixel can be checked by its column.
  const auto file = Directory(1, {
      {0, 0, 0, 1, 32, Dib(256, 256, 32, {}, [](int x, int) { return Packed(kRed, uint8_t(x)); }, kNone)},
      {16, 16, 16, 1, 0, Dib(16, 16, 4, std::vector<TRGB>(16, kBlue), [](int, int) { return 1u; }, kNone)},
      {2, 1, 2, 0, 0, Dib(2, 1, 1, {kBlack, kWhite}, [](int x, int) { return uint32_t(x); }, kNone)},
  });
  TMemoryStream stream(file);
  EXPECT_EQ(EnumICOImStream(stream), 3);
  // Counting the images must leave the stream where it was, so that a read can follow from the
  // same position.
  EXPECT_EQ(stream.Position(), 0);
  auto d = Read(file, IcoRead());
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->bitmap.Width(), 256);
  EXPECT_EQ(d->bitmap.Height(), 256);
  EXPECT_EQ(d->params->ImageCount(), 3);
  EXPECT_EQ(d->params->ICO_Format(), ieifICO);
  EXPECT_EQ(d->params->ICO_Sizes()[0], (TIOICOSize{256, 256}));
  EXPECT_EQ(d->params->ICO_Sizes()[1], (TIOICOSize{16, 16}));
  EXPECT_EQ(d->params->ICO_Sizes()[2], (TIOICOSize{2, 1}));
  // The slot after the last image holds a zero size, which marks the end of the list.
  EXPECT_EQ(d->params->ICO_Sizes()[3], (TIOICOSize{0, 0}));
  // The entry's bit count, else the one its colour count implies.
  EXPECT_EQ(d->params->ICO_BitCount()[0], 32);
  EXPECT_EQ(d->params->ICO_BitCount()[1], 4);
  EXPECT_EQ(d->params->ICO_BitCount()[2], 1);
  EXPECT_EQ(d->params->BitsPerSample(), 8);
  EXPECT_EQ(d->params->SamplesPerPixel(), 4);
  ASSERT_TRUE(d->mask);
  EXPECT_EQ(d->mask->GetPixel(7, 100), 7);

  auto second = Read(file, IcoRead(), [](TIOParams& p) { p.SetICO_ImageIndex(1); });
  ASSERT_FALSE(second->aborted);
  EXPECT_EQ(second->bitmap.GetPixelRGB(3, 3), kBlue);
  EXPECT_FALSE(second->mask);  // fully opaque: no mask
  // Valid indexes are 0 to 2, so these are the nearest ones outside on either side. Both end in an
  // abort, not in a fallback to another image.
  for (int32_t index : {-1, 3}) {
    SCOPED_TRACE(index);
    EXPECT_TRUE(Read(file, IcoRead(), [=](TIOParams& p) { p.SetICO_ImageIndex(index); })->aborted);
  }
}

TEST(IcoReader, PngEntryGoesThroughThePngReader) {
  TIEBitmap source = SyntheticPhoto(20, 10);
  TIOParams pngParams;
  Progress p;
  TMemoryStream png;
  WritePNGStream(png, source, pngParams, p.rec, nullptr);
  // The PNG is put second, behind a small bitmap, so the reader has to follow the entry's offset
  // and tell the format from the data of the chosen image.
  const auto file = Directory(1, {{20, 10, 0, 1, 32, Dib(1, 1, 24, {}, [](int, int) { return 0u; }, kNone)},
                                  {20, 10, 0, 1, 32, png.Bytes()}});
  auto d = Read(file, IcoRead(ijiaIgnore, true), [](TIOParams& q) { q.SetICO_ImageIndex(1); });
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->params->ICO_Format(), ieifPNG);
  EXPECT_EQ(d->params->ImageCount(), 2);
  // Read whole even for the header only.
  ASSERT_EQ(d->bitmap.Width(), 20);
  EXPECT_EQ(d->bitmap.GetPixelRGB(7, 3), source.GetPixelRGB(7, 3));
}

TEST(IcoReader, MaskedPixelsAndTheBackground) {
  // Shared by the blocks below: in a row of four, pixels 0 and 1 stay opaque and 2 and 3 are
  // masked.
  auto masked = [](int x, int) { return x >= 2; };
  {
    SCOPED_TRACE("1 bit: masked bits flip on white");
    // The colour bits run 0, 1, 0, 1. A masked pixel is the background inverted where its colour
    // bit is 1, so on white pixel 2 stays white and pixel 3 turns black. With a black background
    // the two swap. The first read sets no background and so also checks that the default is
    // white.
    const auto file = Directory(1, {{4, 1, 2, 1, 1, Dib(4, 1, 1, {kBlack, kWhite},
                                                           [](int x, int) { return uint32_t(x & 1); }, masked)}});
    auto white = Read(file, IcoRead());
    ASSERT_FALSE(white->aborted);
    EXPECT_EQ(white->bitmap.PixelFormat(), ie1g);
    EXPECT_EQ(white->bitmap.GetPixelRGB(1, 0), kWhite);
    EXPECT_EQ(white->bitmap.GetPixelRGB(2, 0), kWhite);  // colour bit 0, masked
    EXPECT_EQ(white->bitmap.GetPixelRGB(3, 0), kBlack);  // colour bit 1, masked
    ASSERT_TRUE(white->mask);
    EXPECT_EQ(white->mask->GetPixel(1, 0), 255);
    EXPECT_EQ(white->mask->GetPixel(2, 0), 0);
    auto black = Read(file, IcoRead(), [](TIOParams& p) { p.SetICO_Background(kBlack); });
    EXPECT_EQ(black->bitmap.GetPixelRGB(2, 0), kBlack);
    EXPECT_EQ(black->bitmap.GetPixelRGB(3, 0), kWhite);
  }
  {
    SCOPED_TRACE("8 bits: masked pixels take the background");
    const auto file = Directory(1, {{4, 1, 0, 1, 8, Dib(4, 1, 8, {kRed, kBlue, kGreen},
                                                           [](int x, int) { return uint32_t(x % 3); }, masked)}});
    auto d = Read(file, IcoRead(), [](TIOParams& p) { p.SetICO_Background(kGreen); });
    EXPECT_EQ(d->bitmap.GetPixelRGB(1, 0), kBlue);
    EXPECT_EQ(d->bitmap.GetPixelRGB(2, 0), kGreen);
    // The table in the file has the full 256 entries, although three colours were named.
    EXPECT_EQ(d->params->ColorMapCount(), 256);
    // With NativePixelFormat the indexes stay, the mask says what is masked.
    auto native = Read(file, IcoRead(), [](TIOParams& p) { p.SetNativePixelFormat(true); });
    ASSERT_EQ(native->bitmap.PixelFormat(), ie8p);
    EXPECT_EQ(native->bitmap.GetScanLine(0)[2], 2);
    EXPECT_EQ(native->mask->GetPixel(3, 0), 0);
  }
  {
    SCOPED_TRACE("32 bits whose alpha bytes are all 0 take the AND mask");
    // Packed leaves alpha at 0 for every pixel. Taken literally the whole image would be
    // invisible, so the reader falls back to the AND mask, and pixel 1 comes out opaque.
    const auto file = Directory(1, {{4, 1, 0, 1, 32, Dib(4, 1, 32, {}, [](int, int) { return Packed(kRed); }, masked)}});
    auto d = Read(file, IcoRead());
    ASSERT_TRUE(d->mask);
    EXPECT_EQ(d->mask->GetPixel(1, 0), 255);
    EXPECT_EQ(d->mask->GetPixel(2, 0), 0);
  }
  {
    SCOPED_TRACE("24 bits: transparency from the mask when the data holds it");
    const auto file = Directory(1, {{4, 1, 0, 1, 24, Dib(4, 1, 24, {}, [](int, int) { return Packed(kRed); }, masked)}});
    auto d = Read(file, IcoRead());
    ASSERT_TRUE(d->mask);
    EXPECT_EQ(d->mask->GetPixel(3, 0), 0);
    // The mask of a 4 x 1 image is a single padded row of 4 bytes, so dropping the last 4 bytes
    // removes exactly the mask and leaves the colours whole. The read still succeeds, without a
    // mask.
    auto cut = Read(std::vector<uint8_t>(file.begin(), file.end() - 4), IcoRead());
    EXPECT_FALSE(cut->aborted);
    EXPECT_FALSE(cut->mask);
  }
}

TEST(IcoReader, NativeDepthsWithoutALayoutRaise) {
  const auto file = Directory(1, {{1, 1, 0, 1, 16, Dib(1, 1, 16, {}, [](int, int) { return 0u; }, kNone)}});
  // The same 16-bit image fails in two ways: an exception when the native pixel format is asked
  // for, and the aborted flag otherwise. Callers have to handle both.
  EXPECT_THROW(Read(file, IcoRead(), [](TIOParams& p) { p.SetNativePixelFormat(true); }), EIEException);
  EXPECT_TRUE(Read(file, IcoRead())->aborted);
}

TEST(IcoReader, InvalidJumboIcon) {
  // 256 x 256 at 32 bits, drawn in the top 66 rows only, no entry sizing it.
  auto drawn = [](int x, int y) { return y < 60 && x >= 10 && x < 50 ? Packed(kRed, 255) : 0u; };
  const auto file = Directory(1, {{0, 0, 0, 1, 32, Dib(256, 256, 32, {}, drawn, kNone)}});
  auto ignore = Read(file, IcoRead(ijiaIgnore));
  ASSERT_FALSE(ignore->aborted);
  EXPECT_EQ(ignore->bitmap.Width(), 256);
  EXPECT_TRUE(ignore->mask);
  EXPECT_TRUE(Read(file, IcoRead(ijiaFail))->aborted);
  auto crop = Read(file, IcoRead(ijiaCrop));
  ASSERT_FALSE(crop->aborted);
  EXPECT_EQ(crop->bitmap.Width(), 40);
  EXPECT_EQ(crop->bitmap.Height(), 60);
  // After a crop the transparency is in the bitmap's own alpha channel and no separate mask is
  // handed back, unlike the uncropped read above.
  EXPECT_TRUE(crop->bitmap.HasAlphaChannel());
  EXPECT_FALSE(crop->mask);
  // Drawn lower, it is a valid icon.
  auto low = [](int x, int y) { return y > 100 && x < 9 ? Packed(kRed, 255) : 0u; };
  EXPECT_FALSE(Read(Directory(1, {{0, 0, 0, 1, 32, Dib(256, 256, 32, {}, low, kNone)}}), IcoRead(ijiaFail))->aborted);
}

TEST(IcoReader, TheHeaderSizeWinsWhereTheEntryCannotBeRight) {
  // headerH is the doubled height, so 16 stands for 8 rows. In the second case the entry says 5
  // wide and the header 8; in the third the 0 would otherwise mean 256. All three must give 8 x 8.
  const struct {
    const char* name;
    uint8_t entryW, entryH;
    int headerW, headerH;
    int width, height;
  } cases[] = {
      {"entry bytes agree", 8, 8, 8, 16, 8, 8},
      {"entry width differs from a small header", 5, 8, 8, 16, 8, 8},
      {"entry height 0", 8, 0, 8, 16, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = Directory(1, {{c.entryW, c.entryH, 0, 1, 24,
                                     Dib(c.width, c.height, 24, {}, [](int, int) { return 0u; }, kNone, c.headerW, c.headerH)}});
    auto d = Read(file, IcoRead());
    ASSERT_FALSE(d->aborted);
    EXPECT_EQ(d->bitmap.Width(), c.width);
    EXPECT_EQ(d->bitmap.Height(), c.height);
  }
}

TEST(IcoReader, ABitmapFileGoesToTheBmpReader) {
  // A 1 x 1 bitmap at 24 bits: 14 bytes of file header and 40 of info header put the pixels at 54,
  // and one padded row of 4 bytes makes 58. The pixel is stored as blue 30, green 20, red 10.
  ByteWriter w;
  w.Append(std::string_view("BM"));
  w.U32LE(58);
  w.U32LE(0);
  w.U32LE(54);
  w.U32LE(40);
  w.U32LE(1);
  w.U32LE(1);
  w.U16LE(1);
  w.U16LE(24);
  w.Fill(0, 24);
  w.Append(std::vector<uint8_t>{30, 20, 10, 0});
  const std::vector<uint8_t> bmp = w.Take();
  auto d = Read(bmp, IcoRead());
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->bitmap.GetPixelRGB(0, 0), CreateRGB(10, 20, 30));
}

TEST(CurReader, HotSpotIndexAndMask) {
  // In a cursor entry the two 16-bit fields hold the hot spot, so 3 and 5 here are x and y and not
  // planes and depth. The depth has to come from the bitmap header.
  const auto file = Directory(2, {{4, 2, 0, 3, 5, Dib(4, 2, 24, {}, [](int, int) { return Packed(kBlue); }, kNone)},
                                  {2, 2, 2, 1, 1, Dib(2, 2, 1, {kBlack, kWhite}, [](int, int) { return 1u; }, kNone)}});
  auto d = Read(file, CurRead());
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->params->CUR_XHotSpot(), 3);
  EXPECT_EQ(d->params->CUR_YHotSpot(), 5);
  EXPECT_EQ(d->params->ImageCount(), 2);
  EXPECT_EQ(d->bitmap.GetPixelRGB(3, 1), kBlue);
  ASSERT_TRUE(d->mask);  // a cursor hands back even a full mask
  EXPECT_TRUE(d->mask->SyncFull());
  auto second = Read(file, CurRead(), [](TIOParams& p) { p.SetCUR_ImageIndex(1); });
  EXPECT_EQ(second->bitmap.PixelFormat(), ie1g);
  EXPECT_EQ(second->params->CUR_XHotSpot(), 1);
  // An index beyond the directory fails, as for icons.
  EXPECT_TRUE(Read(file, CurRead(), [](TIOParams& p) { p.SetCUR_ImageIndex(2); })->aborted);

  // A resource: the hot spot, then the header.
  std::vector<uint8_t> resource = {7, 0, 9, 0};
  const auto dib = Dib(2, 2, 24, {}, [](int, int) { return Packed(kRed); }, kNone);
  resource.insert(resource.end(), dib.begin(), dib.end());
  auto r = Read(resource, CurRead(), [](TIOParams& p) { p.SetIsResource(true); });
  ASSERT_FALSE(r->aborted);
  EXPECT_EQ(r->params->CUR_XHotSpot(), 7);
  EXPECT_EQ(r->params->CUR_YHotSpot(), 9);
  EXPECT_EQ(r->bitmap.GetPixelRGB(1, 1), kRed);
}

TEST(IcoReader, DamagedFilesEndWithoutHarm) {
  TIEBitmap photo = SyntheticPhoto(24, 24);
  // One partly transparent pixel brings transparency into the written images. SyncFull is called
  // after the alpha byte has been set directly in the scan line.
  photo.GetAlphaChannel()->GetScanLine(3)[3] = 100;
  photo.SyncFull();
  TIOParams p;
  // One image per depth, so that damage reaches the 32, 8, 4 and 1-bit paths. The loop picks each
  // in turn and also runs the cursor reader over the same icon bytes.
  const auto file = WriteIcon(photo, p, {{24, 24}, {16, 16}, {16, 16}, {8, 8}}, {32, 8, 4, 1});
  for (int32_t index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    ReadDamagedCopies(file, [=](TStream& s, Decoded& d, TProgressRec& pr) {
      d.params->SetICO_ImageIndex(index);
      ICOReadStream(s, d.bitmap, *d.params, false, pr, d.mask, false, ijiaCrop);
    }, false);
    ReadDamagedCopies(file, [=](TStream& s, Decoded& d, TProgressRec& pr) {
      d.params->SetCUR_ImageIndex(index);
      CurReadStream(s, d.bitmap, *d.params, false, pr, d.mask, false);
    }, false);
  }
}

// Each depth written reads back: colours exact at 24 and 32 bits and from
// the palette at 8 and 4, transparency through the mask.
TEST(IcoWriter, EveryDepthReadsBack) {
  // Three colours in all, which fit the 16 entries of a 4-bit palette. Row 0 is made fully
  // transparent to test the mask.
  TIEBitmap source(16, 16, ie24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) source.SetPixelRGB(x, y, (x + y) % 2 ? kRed : y < 8 ? kBlue : kGreen);
  for (int x = 0; x < 16; ++x) source.GetAlphaChannel()->GetScanLine(0)[x] = 0;
  source.SyncFull();
  for (int32_t bits : {32, 24, 8, 4, 1}) {
    SCOPED_TRACE(bits);
    TIOParams p;
    const auto file = WriteIcon(source, p, {{16, 16}}, {bits});
    EXPECT_EQ(file[6 + 6], bits);
    EXPECT_EQ(U16(file, 6 + 4), 1);
    // The colour count is filled in below 8 bits, 16 for 4 bits and 2 for 1 bit. At 8 bits and
    // above it is 0, as 256 does not fit a byte.
    EXPECT_EQ(file[6 + 2], bits < 8 ? 1 << bits : 0);
    auto d = Read(file, IcoRead());
    ASSERT_FALSE(d->aborted);
    ASSERT_TRUE(d->mask);
    EXPECT_EQ(d->mask->GetPixel(5, 0), 0);
    EXPECT_EQ(d->mask->GetPixel(5, 1), 255);
    // Three colours cannot survive in two, so at 1 bit the mask and directory checks have to do.
    if (bits == 1) continue;
    // Starts at row 1 because row 0 is transparent and its pixels take the background when read.
    for (int y = 1; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(d->bitmap.GetPixelRGB(x, y), source.GetPixelRGB(x, y)) << x << "," << y;
  }
}

TEST(IcoWriter, SizesFormatsAndTheReservedEntry) {
  TIEBitmap photo = SyntheticPhoto(40, 30);
  {
    SCOPED_TRACE("no sizes: an empty directory");
    TIOParams p;
    EXPECT_EQ(WriteIcon(photo, p, {}, {}).size(), 6u);
  }
  {
    SCOPED_TRACE("resampled sizes, 256 as 0, PNG entries");
    TIOParams p;
    p.SetICO_Format(ieifPNG);
    const auto file = WriteIcon(photo, p, {{256, 256}, {16, 12}}, {32, 0});
    EXPECT_EQ(U16(file, 4), 2);
    EXPECT_EQ(file[6], 0);
    EXPECT_EQ(file[6 + 16], 16);
    EXPECT_EQ(file[6 + 16 + 1], 12);
    // Follows the first entry's data offset; 0x89 is the first byte of the PNG signature.
    EXPECT_EQ(file[size_t(U32(file, 6 + 12))], 0x89);
    auto d = Read(file, IcoRead(), [](TIOParams& q) { q.SetICO_ImageIndex(1); });
    ASSERT_FALSE(d->aborted);
    EXPECT_EQ(d->params->ICO_Format(), ieifPNG);
    EXPECT_EQ(d->bitmap.Width(), 16);
    EXPECT_EQ(d->bitmap.Height(), 12);
  }
  {
    SCOPED_TRACE("4 bits from colour: transparent pixels take entry 0 and the mask");
    TIEBitmap alpha(photo);
    alpha.GetAlphaChannel()->GetScanLine(2)[5] = 128;
    alpha.SyncFull();
    TIOParams p;
    const auto file = WriteIcon(alpha, p, {{40, 30}}, {4});
    // The colour rows begin after the 40-byte header and a table of 16 entries of 4 bytes. Rows
    // are stored bottom-up, so row 2 of 30 is row 27 in the file.
    const size_t image = U32(file, 6 + 12), rows = image + 40 + 16 * 4;
    const size_t row = RowBytes(40, 4), fileRow = 29 - 2;
    EXPECT_EQ(file[rows + fileRow * row + 2] & 0x0F, 0);  // pixel 5 of row 2, low nibble
    // The mask starts after 30 colour rows of 20 bytes, and its own rows take 8 bytes. Pixel 5 is
    // bit 0x80 >> 5 = 0x04 of the first byte. Its alpha of 128 is enough to mask it, as the mask
    // has no middle values.
    const size_t mask = rows + 30 * row + fileRow * RowBytes(40, 1);
    EXPECT_EQ(file[mask] & 0x04, 0x04);
    EXPECT_EQ(file[image + 40], 0);  // entry 0 black
  }
  {
    SCOPED_TRACE("a source other than 24-bit sets the samples to 1 bit");
    TIEBitmap bilevel(8, 8, ie1g);
    TIOParams p;
    // The requested depth of 0 is resolved from the source: the entry says 1, and the params
    // passed in are changed to match.
    const auto file = WriteIcon(bilevel, p, {{8, 8}}, {0});
    EXPECT_EQ(file[6 + 6], 1);
    EXPECT_EQ(p.BitsPerSample(), 1);
  }
}

TEST(IcoWriter, OneImagePerView) {
  TIEBitmap grey(SyntheticPhoto(8, 8));
  grey.SetPixelFormat(ie8g);
  TIEBitmap partial(SyntheticPhoto(300, 20));
  partial.GetAlphaChannel()->GetScanLine(0)[0] = 100;
  TIEBitmap palette(SyntheticPhoto(9, 7));
  palette.SetPixelFormat(ie8p);
  TIEBitmap rgb(SyntheticPhoto(5, 5));
  TIOParams eight, four, twentyFour;
  eight.SetBitsPerSample(8);
  eight.SetSamplesPerPixel(1);
  four.SetBitsPerSample(4);
  four.SetSamplesPerPixel(1);
  // Each image is held by pointer, so the bitmaps and params must outlive the write. twentyFour
  // serves three images.
  const std::vector<TIEIconImage> images = {
      {&grey, &twentyFour}, {&partial, &twentyFour}, {&palette, &eight}, {&rgb, &four}, {&rgb, &twentyFour}};
  Progress p;
  TMemoryStream out;
  ICOWriteStream2(out, images, p.rec);
  ASSERT_FALSE(p.Aborted());
  const std::vector<uint8_t>& file = out.Bytes();
  // Params do not decide alone: the grey image becomes 1 bit and the partly transparent one 32,
  // though both use twentyFour. The last image still gets 24 from the same object, so the earlier
  // choices must not carry over.
  const int expected[] = {1, 32, 8, 4, 24};
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(file[6 + 16 * i + 6], expected[i]);
    auto d = Read(file, IcoRead(), [&](TIOParams& q) { q.SetICO_ImageIndex(int32_t(i)); });
    ASSERT_FALSE(d->aborted);
    // For the second image the width must be 300. Its entry bytes are 0, which would mean 256, so
    // the reader has to take the size from the bitmap header.
    EXPECT_EQ(d->bitmap.Width(), images[i].Bitmap->Width());
  }
  EXPECT_EQ(file[6 + 16], 0);  // 300 wide: both bytes 0
  EXPECT_EQ(file[6 + 16 + 1], 0);
  auto pal = Read(file, IcoRead(), [](TIOParams& q) { q.SetICO_ImageIndex(2); });
  EXPECT_EQ(pal->bitmap.GetPixelRGB(4, 3), palette.GetPixelRGB(4, 3));
}
