// The raw pixel codec on data written here: row lengths and alignment,
// channel orders, planes, text samples, and the metafile content tests on
// the committed fixtures.
#include <gtest/gtest.h>

#include <cstring>

#include "components/imaging/IEException.h"
#include "formats/image/RasterTestSupport.h"
#include "formats/image/engine/ContentDetection.h"
#include "formats/image/engine/ContentTests.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/raw/RawBitmap.h"

using namespace raster_test;

namespace {

// One file layout, shared by writer and reader. Tests name just the fields they change, and
// designated initialisers must keep the order of declaration.
struct Layout {
  TIOBMPRAWChannelOrder order = coRGB;
  TIOBMPRAWPlanes planes = plInterleaved;
  // Row alignment in bits, whereas the header below is counted in bytes.
  int32_t align = 8;
  int32_t header = 0;
  TIOBMPRAWDataFormat data = dfBinary;
};

// Sets all five raw parameters, so no default of TIOParams can make a test's writer and reader
// disagree.
void Apply(TIOParams& p, const Layout& l) {
  p.SetBMPRAW_ChannelOrder(l.order);
  p.SetBMPRAW_Planes(l.planes);
  p.SetBMPRAW_RowAlign(l.align);
  p.SetBMPRAW_HeaderSize(l.header);
  p.SetBMPRAW_DataFormat(l.data);
}

std::vector<uint8_t> WriteRaw(TIEBitmap& bmp, const Layout& l, bool* aborted = nullptr) {
  TIOParams p;
  Apply(p, l);
  Progress pr;
  TMemoryStream out;
  IERealRAWWriteStream(out, bmp, p, pr.rec);
  // A caller that passes a pointer expects a possible refusal and checks it itself; otherwise an
  // abort fails the test here.
  if (aborted) *aborted = pr.Aborted();
  else EXPECT_FALSE(pr.Aborted());
  return out.Bytes();
}

// Reads into a bitmap of the given size and format.
std::unique_ptr<Decoded> ReadRaw(const std::vector<uint8_t>& bytes, int32_t w, int32_t h, TIEPixelFormat f,
                                 const Layout& l) {
  auto d = std::make_unique<Decoded>();
  // Raw data doesn't tell its own size, so the bitmap must have its size and format before the
  // read. A width of 0 leaves it unallocated, which the refusal test uses.
  if (w > 0) d->bitmap.Allocate(w, h, f);
  Apply(*d->params, l);
  Progress pr;
  TMemoryStream s(bytes);
  IERealRAWReadStream(s, d->bitmap, *d->params, pr.rec);
  d->aborted = pr.Aborted();
  return d;
}

// Compares size, format and the bytes that hold pixels, not any padding after them. For 10 pixels
// of one bit that is (10 + 7) / 8 = 2 bytes. The unused bits of the last byte do count, which is
// why Sample clears them.
bool SameImage(const TIEBitmap& a, const TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const size_t bytes = size_t((int64_t(a.Width()) * a.GetBitCount() + 7) / 8);
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), bytes) != 0) return false;
  return true;
}

TIEBitmap Sample(TIEPixelFormat f, int32_t w = 5, int32_t h = 3) {
  TIEBitmap b(w, h, f);
  uint32_t seed = 99;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.GetScanLine(y);
    const size_t bytes = size_t((int64_t(w) * b.GetBitCount() + 7) / 8);
    // A fixed seed gives the same bytes on each run. They are taken from bit 16 up, since the low
    // bits of such a generator repeat after short periods.
    for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    // Random bytes could form NaNs or infinities, which text wouldn't bring back bit for bit.
    // These values are finite and include negative ones: x = 0, y = 1 gives -0.0025 + 3.5 =
    // 3.4975.
    if (f == ie32f)
      for (int32_t x = 0; x < w; ++x) {
        const float v = float(x - 2) * 1.25e-3f + float(y) * 3.5f;
        std::memcpy(row + 4 * x, &v, 4);
      }
  }
  // Clears the bits after the last pixel. With w = 10, 0xFF00 >> 2 leaves 0xC0 in the low byte,
  // which keeps two bits of byte 1. A width divisible by 8 has no partial byte, and w / 8 would
  // point past the row's pixels.
  if (f == ie1g && w % 8)
    for (int32_t y = 0; y < h; ++y) b.GetScanLine(y)[w / 8] &= uint8_t(0xFF00 >> (w % 8));
  return b;
}

}  // namespace

TEST(RawBitmap, RowLengthsFollowTheAlignment) {
  TIEBitmap rgb = Sample(ie24RGB, 3, 2);
  // Three pixels take 72 bits, rounded up to 96 bits or 12 bytes here, left at 9 bytes for 8-bit
  // alignment and rounded to 80 bits or 10 bytes for 16.
  EXPECT_EQ(WriteRaw(rgb, {.align = 32}).size(), 2u * 12);
  EXPECT_EQ(WriteRaw(rgb, {.align = 8}).size(), 2u * 9);
  EXPECT_EQ(WriteRaw(rgb, {.align = 16}).size(), 2u * 10);
  // 10 bits take 2 bytes, or 4 with rows aligned to 32 bits.
  TIEBitmap bits = Sample(ie1g, 10, 2);
  EXPECT_EQ(WriteRaw(bits, {.align = 8}).size(), 2u * 2);
  EXPECT_EQ(WriteRaw(bits, {.align = 32}).size(), 2u * 4);
  // 24 is no power of two, so rounding by a bit mask would go wrong. 64 is wider than the usual 32
  // and pads 9 bytes to 16.
  for (int32_t align : {8, 16, 24, 32, 64}) {
    SCOPED_TRACE(align);
    const auto file = WriteRaw(rgb, {.align = align});
    auto d = ReadRaw(file, 3, 2, ie24RGB, {.align = align});
    ASSERT_FALSE(d->aborted);
    EXPECT_TRUE(SameImage(d->bitmap, rgb));
  }
}

TEST(RawBitmap, ChannelOrderInTheFile) {
  TIEBitmap rgb(2, 1, ie24RGB);
  rgb.SetPixelRGB(0, 0, CreateRGB(10, 20, 30));
  const TIEBitmap before(rgb);
  const auto file = WriteRaw(rgb, {.order = coRGB});
  EXPECT_EQ(file, (std::vector<uint8_t>{10, 20, 30, 0, 0, 0}));
  EXPECT_TRUE(SameImage(rgb, before));  // the bitmap is left as it was
  // The order applies to the file alone: the same bitmap gives 10, 20, 30 or 30, 20, 10.
  EXPECT_EQ(WriteRaw(rgb, {.order = coBGR}), (std::vector<uint8_t>{30, 20, 10, 0, 0, 0}));
  EXPECT_EQ(ReadRaw(file, 2, 1, ie24RGB, {.order = coRGB})->bitmap.GetPixelRGB(0, 0), CreateRGB(10, 20, 30));

  TIEBitmap deep(1, 1, ie48RGB);
  *reinterpret_cast<TRGB48*>(deep.GetScanLine(0)) = TRGB48{0x0102, 0x0304, 0x0506};
  const auto deepFile = WriteRaw(deep, {.order = coRGB});
  // 16-bit samples are written low byte first, so 0x0102 becomes 02 01. Channel order swaps whole
  // samples, not bytes, so the BGR file begins with 06, the low byte of blue.
  EXPECT_EQ(deepFile, (std::vector<uint8_t>{0x02, 0x01, 0x04, 0x03, 0x06, 0x05}));
  EXPECT_EQ(WriteRaw(deep, {.order = coBGR})[0], 0x06);
  EXPECT_TRUE(SameImage(ReadRaw(deepFile, 1, 1, ie48RGB, {.order = coRGB})->bitmap, deep));
}

// Every pixel format the codec knows, in every layout it offers, reads
// back as written.
TEST(RawBitmap, RoundTrips) {
  const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie32f, ie24RGB, ie48RGB, ieCMYK};
  const Layout layouts[] = {
      {},
      {.order = coBGR, .align = 32},
      {.planes = plPlanar},
      {.order = coBGR, .planes = plPlanar, .align = 16},
      {.data = dfTextDecimal},
      {.planes = plPlanar, .data = dfTextHex},
  };
  for (TIEPixelFormat f : formats)
    for (size_t i = 0; i < std::size(layouts); ++i) {
      SCOPED_TRACE(std::to_string(int(f)) + " layout " + std::to_string(i));
      const Layout& l = layouts[i];
      if (f == ie1g && l.data != dfBinary) continue;  // text has no form for packed bits
      // Hexadecimal text has no form for floats; the codec throws for it, as TextSamples checks.
      if (f == ie32f && l.data == dfTextHex) continue;
      TIEBitmap source = Sample(f);
      const auto file = WriteRaw(source, l);
      auto d = ReadRaw(file, 5, 3, f, l);
      ASSERT_FALSE(d->aborted);
      EXPECT_TRUE(SameImage(d->bitmap, source));
    }
}

TEST(RawBitmap, PlanesAndTheSkippedHeader) {
  // Planes of red, green and blue, each row padded to 4 bytes.
  const std::vector<uint8_t> planes = {7, 7, 7, 1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0};
  // The three 7s are the header to skip. Each plane's row is 2 bytes padded to 4, so red is 1 2,
  // green 3 4 and blue 5 6, and pixel 0 is (1, 3, 5).
  auto d = ReadRaw(planes, 2, 1, ie24RGB, {.planes = plPlanar, .align = 32, .header = 3});
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->bitmap.GetPixelRGB(0, 0), CreateRGB(1, 3, 5));
  EXPECT_EQ(d->bitmap.GetPixelRGB(1, 0), CreateRGB(2, 4, 6));
  // With BGR the first plane counts as blue, so the same bytes give red and blue exchanged.
  auto bgr = ReadRaw(planes, 2, 1, ie24RGB, {.order = coBGR, .planes = plPlanar, .align = 32, .header = 3});
  EXPECT_EQ(bgr->bitmap.GetPixelRGB(0, 0), CreateRGB(5, 3, 1));
  // C, M, Y, K inks, the bitmap keeping them inverted.
  auto ink = ReadRaw({0, 255, 0, 0}, 1, 1, ieCMYK, {.planes = plPlanar});
  ASSERT_FALSE(ink->aborted);
  // Full magenta removes green and leaves red and blue at 255. Inks taken without inversion would
  // show another colour.
  EXPECT_EQ(ink->bitmap.GetPixelRGB(0, 0), CreateRGB(255, 0, 255));
}

TEST(RawBitmap, TextSamples) {
  // The separators are mixed on purpose: a space, then a comma with a line break that together
  // part two values. The last number ends with the data.
  auto d = ReadRaw(std::vector<uint8_t>{'1', '0', ' ', '2', '0', ',', '\n', '3', '0'}, 3, 1, ie8g,
                   {.data = dfTextDecimal});
  ASSERT_FALSE(d->aborted);
  const uint8_t* row = d->bitmap.GetScanLine(0);
  EXPECT_EQ(row[0], 10);
  EXPECT_EQ(row[1], 20);
  EXPECT_EQ(row[2], 30);
  // Values beyond the sample's range count as its largest.
  auto big = ReadRaw(std::vector<uint8_t>{'9', '9', '9', ' ', '1', '2'}, 2, 1, ie8g, {.data = dfTextDecimal});
  // 999 is held at 255; cut to 8 bits it would become 231.
  EXPECT_EQ(big->bitmap.GetScanLine(0)[0], 255);
  // Hexadecimal: at least four upper-case digits a value, one a line.
  TIEBitmap words(2, 1, ie16g);
  reinterpret_cast<uint16_t*>(words.GetScanLine(0))[0] = 0xBEEF;
  reinterpret_cast<uint16_t*>(words.GetScanLine(0))[1] = 10;
  const auto hex = WriteRaw(words, {.data = dfTextHex});
  EXPECT_EQ(std::string(hex.begin(), hex.end()), "BEEF\n000A\n");
  // Floats keep their sign, fraction and exponent.
  TIEBitmap floats(3, 1, ie32f);
  const float values[] = {-1.5f, 2.5e-7f, 123456.75f};
  std::memcpy(floats.GetScanLine(0), values, sizeof values);
  const auto text = WriteRaw(floats, {.data = dfTextDecimal});
  auto back = ReadRaw(text, 3, 1, ie32f, {.data = dfTextDecimal});
  ASSERT_FALSE(back->aborted);
  // Compared bit for bit, so the text needs enough digits to restore each float exactly.
  EXPECT_EQ(std::memcmp(back->bitmap.GetScanLine(0), values, sizeof values), 0) << std::string(text.begin(), text.end());
  // This refusal is an exception, unlike the aborts in RefusesWhatItCannotLayOut.
  EXPECT_THROW(ReadRaw(text, 3, 1, ie32f, {.data = dfTextHex}), EIEException);
}

TEST(RawBitmap, RefusesWhatItCannotLayOut) {
  const struct {
    const char* name;
    int32_t width;
    TIEPixelFormat format;
    Layout layout;
    // Two ie24RGB pixels need 6 bytes, so the cases with 12 have data enough and must be refused
    // for their layout. The early end gives 5 bytes, one short.
    std::vector<uint8_t> data;
  } cases[] = {
      {"no bitmap allocated", 0, ie24RGB, {}, std::vector<uint8_t>(12)},
      {"CIELab pixels", 2, ieCIELab, {}, std::vector<uint8_t>(12)},
      {"alignment not a multiple of 8", 2, ie24RGB, {.align = 12}, std::vector<uint8_t>(12)},
      {"alignment 0", 2, ie24RGB, {.align = 0}, std::vector<uint8_t>(12)},
      {"text for packed bits", 2, ie1g, {.data = dfTextDecimal}, {'1', ' ', '0'}},
      {"data that ends early", 2, ie24RGB, {}, std::vector<uint8_t>(5)},
      {"text that ends early", 2, ie8g, {.data = dfTextDecimal}, {'7'}},
      {"a header beyond the data", 2, ie8g, {.header = 40}, std::vector<uint8_t>(8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ReadRaw(c.data, c.width, 1, c.format, c.layout)->aborted);
  }
  TIEBitmap lab(2, 1, ieCIELab);
  bool aborted = false;
  // The writer has to refuse CIELab too. Passing the pointer keeps WriteRaw from reporting the
  // abort as a failure.
  WriteRaw(lab, {}, &aborted);
  EXPECT_TRUE(aborted);
}

TEST(MetafileTests, CommittedFixturesAreDetected) {
  const std::string dir = std::string(KTV_TEST_DATA) + "/metafile/";
  const struct {
    const char* file;
    // ioUnknown means neither metafile type; the search may still settle on some other format.
    int32_t type;
  } cases[] = {{"placeable.wmf", ioWMF}, {"plain.wmf", ioWMF}, {"drawing.emf", ioEMF}, {"disk.wmf", ioUnknown}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TMemoryStream s(ReadBytes(dir + c.file));
    EXPECT_EQ(IEWMFTryStream(s), c.type == ioWMF);
    EXPECT_EQ(IEEMFTryStream(s), c.type == ioEMF);
    // Both tests must put the position back, because FindStreamFormat is run next on the same
    // stream.
    EXPECT_EQ(s.Position(), 0);
    const int32_t found = FindStreamFormat(s);
    if (c.type != ioUnknown) {
      EXPECT_EQ(found, c.type);
    } else {
      EXPECT_NE(found, ioWMF);
      EXPECT_NE(found, ioEMF);
    }
  }
  // Other files are neither.
  for (const std::vector<uint8_t>& other : {std::vector<uint8_t>{'B', 'M', 0, 0}, std::vector<uint8_t>(200, 0),
                                            std::vector<uint8_t>{1, 0, 0, 0, 108, 0, 0, 0}}) {
    // The last sample starts as an EMF header does, with record type 1 and a size of 108, but ends
    // after 8 bytes. It must be refused without the rest of the header.
    TMemoryStream s(other);
    EXPECT_FALSE(IEWMFTryStream(s));
    EXPECT_FALSE(IEEMFTryStream(s));
  }
}
