// The portable map and wireless bitmap codecs on files written here: header
// tokens and comments, scaling by the maximum, the header checks and the
// writers' layouts.
#include <gtest/gtest.h>

#include "formats/image/RasterTestSupport.h"
#include "formats/image/pxm/PXM.h"
#include "formats/image/wbmp/WBMP.h"

using namespace raster_test;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
// Binary samples are passed as a separate list because a string built from a literal ends at the
// first zero byte.
std::vector<uint8_t> Bytes(const std::string& head, std::vector<uint8_t> data) {
  std::vector<uint8_t> out = Bytes(head);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

TReadCall PxmRead(bool preview = false) {
  // The flag is captured by value, since the returned function is called after PxmRead has ended.
  return [=](TStream& s, Decoded& d, TProgressRec& p) { PXMReadStream(s, d.bitmap, *d.params, preview, p); };
}
TReadCall WbmpRead(bool preview = false) {
  return [=](TStream& s, Decoded& d, TProgressRec& p) { WBMPReadStream(s, d.bitmap, *d.params, preview, p); };
}

std::unique_ptr<Decoded> ReadPxm(const std::vector<uint8_t>& file, bool native = false) {
  // Without native the 16-bit samples are brought down to 8 bits; the tests that look at raw
  // 16-bit values pass true.
  return Read(file, PxmRead(), [=](TIOParams& p) { p.SetNativePixelFormat(native); });
}

// Green stands for the grey level, as the three components of a grey pixel are equal.
uint8_t Grey(const TIEBitmap& b, int x, int y) { return b.GetPixelRGB(x, y).g; }

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(PxmReader, HeaderTokensAndComments) {
  // Comments sit after the magic and between width and height. The blanks around their text are
  // dropped, so "  b" is read as "b".
  auto d = ReadPxm(Bytes("P2 # a \n3 #  b\n2 255\n0 1 2\n3 4 255\n"));
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->params->Width(), 3);
  EXPECT_EQ(d->params->Height(), 2);
  EXPECT_EQ(d->params->PXM_Comments(), (TIEStringList{"a", "b"}));
  EXPECT_EQ(Grey(d->bitmap, 2, 1), 255);
  EXPECT_EQ(d->params->BitsPerSample(), 8);
  EXPECT_EQ(d->params->SamplesPerPixel(), 1);
  EXPECT_EQ(d->params->ImageCount(), 1);
  // A comment right after a token, and separators other than blanks.
  auto e = ReadPxm(Bytes("P3#x\n2,1;9\n9 0 9 9 9 0\n"));
  ASSERT_FALSE(e->aborted);
  EXPECT_EQ(e->params->PXM_Comments(), (TIEStringList{"x"}));
  EXPECT_EQ(e->bitmap.GetPixelRGB(0, 0), CreateRGB(255, 0, 255));
  EXPECT_EQ(e->bitmap.GetPixelRGB(1, 0), CreateRGB(255, 255, 0));
}

// Every sample is scaled by the maximum (to 8 bits truncated, to 16 bits
// rounded, as ImageMagick shows them); values above it count as the maximum.
TEST(PxmReader, SamplesScaledByTheMaximum) {
  // For 8 bits, 50 of 100 is 127.5 and gives 127, and 2 of 9 is 56.7 and gives 56. The 12 above a
  // maximum of 9 counts as 9. For 16 bits, 500 of 1000 is 32767.5 and gives 32768.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    bool native;
    std::vector<uint32_t> expected;  // grey (or red) of the pixels, or 16-bit values natively
  } cases[] = {
      {"P5 maximum 15", Bytes("P5 3 1 15\n", {15, 7, 0}), false, {255, 119, 0}},
      {"P6 maximum 100", Bytes("P6 3 1 100\n", {100, 0, 0, 50, 0, 0, 49, 0, 0}), false, {255, 127, 124}},
      {"P2 above the maximum", Bytes("P2 3 1 9 12 3 2"), false, {255, 85, 56}},
      {"P3 maximum 1", Bytes("P3 1 1 1 1 0 1"), false, {255}},
      {"P5 16 bits", Bytes("P5 2 1 65535\n", {0x80, 0x7F, 0xFF, 0xFF}), false, {127, 255}},
      {"P5 16 bits native", Bytes("P5 2 1 1000\n", {0x01, 0xF4, 0x03, 0xE8}), true, {32768, 65535}},
      {"P6 16 bits native", Bytes("P6 1 1 4095\n", {0x0F, 0xFF, 0, 0, 0x08, 0x00}), true, {65535}},
      {"P6 16 bits", Bytes("P6 1 1 300\n", {0x01, 0x2C, 0, 0, 0, 0}), false, {255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = ReadPxm(c.file, c.native);
    ASSERT_FALSE(d->aborted);
    for (size_t x = 0; x < c.expected.size(); ++x) {
      const uint8_t* row = d->bitmap.GetScanLine(0);
      uint32_t got = d->bitmap.GetPixelRGB(int32_t(x), 0).r;
      // GetPixelRGB yields 8 bits a component, so for 16-bit formats the value is taken from the
      // row itself.
      if (d->bitmap.PixelFormat() == ie16g) got = reinterpret_cast<const uint16_t*>(row)[x];
      if (d->bitmap.PixelFormat() == ie48RGB) got = reinterpret_cast<const TRGB48*>(row)[x].r;
      EXPECT_EQ(got, c.expected[x]) << x;
    }
  }
  auto n = ReadPxm(Bytes("P6 1 1 4095\n", {0x0F, 0xFF, 0, 0, 0x08, 0x00}), true);
  EXPECT_EQ(n->bitmap.PixelFormat(), ie48RGB);
  EXPECT_EQ(n->params->BitsPerSample(), 16);
  // 0x0800 is 2048, and 2048 * 65535 / 4095 is just above 32775.5. Rounding gives 32776 where
  // truncation would give 32775.
  EXPECT_EQ(reinterpret_cast<const TRGB48*>(n->bitmap.GetScanLine(0))->b, 32776);
}

TEST(PxmReader, Bilevel) {
  // Plain bits need no blanks between them and the x is skipped, so the first row is 0, 1, 0. A 1
  // is black, hence 255 for the first pixel.
  auto plain = ReadPxm(Bytes("P1 3 2\n0x1 0\n1 1 1"));
  ASSERT_FALSE(plain->aborted);
  EXPECT_EQ(plain->bitmap.PixelFormat(), ie1g);
  EXPECT_EQ(Grey(plain->bitmap, 0, 0), 255);
  EXPECT_EQ(Grey(plain->bitmap, 1, 0), 0);
  EXPECT_EQ(Grey(plain->bitmap, 2, 1), 0);
  // A row of 10 pixels is 2 bytes, 1 = black.
  auto raw = ReadPxm(Bytes("P4 10 2\n", {0x80, 0x40, 0xFF, 0xC0}));
  ASSERT_FALSE(raw->aborted);
  // 0x80 sets pixel 0 of the row, and 0x40 in the second byte sets pixel 9. The last six bits of
  // that byte are padding.
  EXPECT_EQ(Grey(raw->bitmap, 0, 0), 0);
  EXPECT_EQ(Grey(raw->bitmap, 1, 0), 255);
  EXPECT_EQ(Grey(raw->bitmap, 9, 0), 0);
  EXPECT_EQ(Grey(raw->bitmap, 9, 1), 0);
  EXPECT_EQ(raw->params->BitsPerSample(), 1);
}

TEST(PxmReader, RefusesHeadersTheDataCannotHold) {
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"width 0", Bytes("P5 0 1 255\n", {0})},
      {"height not a number", Bytes("P5 1 x 255\n", {0})},
      {"magic P7", Bytes("P7 1 1 255\n", {0})},
      {"maximum 0", Bytes("P2 1 1 0\n0")},
      {"maximum above 65535", Bytes("P6 1 1 70000\n", {0, 0, 0, 0, 0, 0})},
      {"binary rows short", Bytes("P6 2 2 255\n", std::vector<uint8_t>(11, 1))},
      {"text values short", Bytes("P3 2 1 255 1 2 3 4 5")},
      {"a million by a million from a few bytes", Bytes("P5 1000000 1000000 255\n", {1, 2, 3})},
      {"plain bits short", Bytes("P1 4 1 0 1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = ReadPxm(c.file);
    EXPECT_TRUE(d->aborted);
    // The largest size whose header is sound apart from missing data is 2 by 2, or 4 pixels. The
    // bound shows that a million by a million is refused before a bitmap of that size is made.
    EXPECT_LE(int64_t(d->bitmap.Width()) * d->bitmap.Height(), 4);
  }
}

TEST(PxmReader, PreviewAndDamagedCopies) {
  auto d = Read(Bytes("P6 4 3 255\n", std::vector<uint8_t>(36, 9)), PxmRead(true));
  EXPECT_FALSE(d->aborted);
  // A preview fills in the parameters from the header and leaves the bitmap empty.
  EXPECT_TRUE(d->bitmap.IsEmpty());
  EXPECT_EQ(d->params->Width(), 4);
  EXPECT_EQ(d->params->SamplesPerPixel(), 3);
  // A width of 17 is no multiple of eight, so rows of single bits end in a partly used byte.
  TIEBitmap photo = SyntheticPhoto(17, 9);
  for (const auto& [bits, samples] : {std::pair{8, 3}, std::pair{8, 1}, std::pair{1, 1}, std::pair{16, 3}}) {
    TIOParams p;
    p.SetBitsPerSample(bits);
    p.SetSamplesPerPixel(samples);
    Progress pr;
    TMemoryStream out;
    PXMWriteStream(out, photo, p, pr.rec);
    ReadDamagedCopies(out.Bytes(), PxmRead());
  }
}

TEST(PxmWriter, Layouts) {
  TIEBitmap white(16, 2, ie1g);
  white.Fill(CreateRGB(255, 255, 255));
  TIEBitmap rgb(2, 1, ie24RGB);
  rgb.SetPixelRGB(0, 0, CreateRGB(1, 2, 3));
  rgb.SetPixelRGB(1, 0, CreateRGB(255, 128, 0));
  TIEBitmap deep(1, 1, ie48RGB);
  *reinterpret_cast<TRGB48*>(deep.GetScanLine(0)) = TRGB48{0x1234, 0x5678, 0x9ABC};
  // The pixel format of the source can outweigh the parameters: the bilevel bitmap is written as
  // P4 and the 48-bit one with 16-bit samples, although both ask for 8 bits and 3 samples. White
  // is a 0 bit in P4. Going from 8 to 16 bits repeats the byte, so 128 becomes 128, 128.
  const struct {
    const char* name;
    TIEBitmap* source;
    int bits, samples;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"P4 of white", &white, 8, 3, Bytes("P4 16 2\n", {0, 0, 0, 0})},
      {"P5", &rgb, 8, 1, Bytes("P5 2 1 255\n", {IEGrayOf(CreateRGB(1, 2, 3)), IEGrayOf(CreateRGB(255, 128, 0))})},
      {"P6 of 8 bits", &rgb, 8, 3, Bytes("P6 2 1 255\n", {1, 2, 3, 255, 128, 0})},
      {"P6 of 16 bits from 8", &rgb, 16, 3,
       Bytes("P6 2 1 65535\n", {1, 1, 2, 2, 3, 3, 255, 255, 128, 128, 0, 0})},
      {"P6 of 48-bit pixels", &deep, 8, 3, Bytes("P6 1 1 65535\n", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams p;
    p.SetBitsPerSample(c.bits);
    p.SetSamplesPerPixel(c.samples);
    Progress pr;
    TMemoryStream out;
    PXMWriteStream(out, *c.source, p, pr.rec);
    ASSERT_FALSE(pr.Aborted());
    EXPECT_EQ(Text(out.Bytes()), Text(c.expected));
  }
  // Rows of 8-bit colour go out in blocks of many rows: a picture taller
  // than one block keeps every row in order, each pixel red first.
  {
    // A row is 1501 * 3 = 4503 bytes, which is no multiple of four, so row padding copied by
    // mistake would shift what follows.
    const int w = 1501, h = 300;
    TIEBitmap tall(w, h, ie24RGB);
    std::vector<uint8_t> want = Bytes("P6 1501 300 255\n", {});
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Green is the row number modulo 256, so neighbouring rows that were swapped or repeated
        // would differ from the expected bytes.
        const TRGB c = CreateRGB(uint8_t(x), uint8_t(y), uint8_t(x ^ (y * 7)));
        tall.SetPixelRGB(x, y, c);
        want.insert(want.end(), {c.r, c.g, c.b});
      }
    TIOParams p;
    p.SetBitsPerSample(8);
    p.SetSamplesPerPixel(3);
    Progress pr;
    TMemoryStream out;
    PXMWriteStream(out, tall, p, pr.rec);
    ASSERT_FALSE(pr.Aborted());
    // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing vectors of more than a
    // million bytes.
    EXPECT_TRUE(out.Bytes() == want);
  }
  // Comments, one line each; a line break inside one starts another.
  TIOParams p;
  p.PXM_Comments() = {"made here", "two\nlines"};
  Progress pr;
  TMemoryStream out;
  PXMWriteStream(out, white, p, pr.rec);
  const std::string text = Text(out.Bytes());
  // The text is cut before the width, so this covers the magic and the comments. Each comment line
  // is followed by an empty one.
  EXPECT_EQ(text.substr(0, text.find("16 2")), "P4 \n# made here\n\n# two\n\n# lines\n");
  auto back = ReadPxm(out.Bytes());
  // Two comments went in and three come back, because the line break split the second. The empty
  // lines between them do not count as comments.
  EXPECT_EQ(back->params->PXM_Comments(), (TIEStringList{"made here", "two", "lines"}));
}

TEST(WbmpReader, Headers) {
  // A width of 0x81 0x00 is 128.
  std::vector<uint8_t> wide = {0, 0, 0x81, 0x00, 2};
  // 128 pixels need 16 bytes a row. 0xF0 is four white pixels and then four black ones, as a 1 is
  // white here, the opposite of P4.
  wide.resize(wide.size() + 2 * 16, 0xF0);
  auto d = Read(wide, WbmpRead());
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->bitmap.Width(), 128);
  EXPECT_EQ(d->bitmap.Height(), 2);
  EXPECT_EQ(d->bitmap.GetPixelRGB(0, 0), CreateRGB(255, 255, 255));
  EXPECT_EQ(d->bitmap.GetPixelRGB(4, 1), CreateRGB(0, 0, 0));
  EXPECT_EQ(d->params->BitsPerSample(), 1);
  // Each size byte carries seven bits, with the top bit set when another follows. 0x84 0xE2 0xAD
  // 0x01 is therefore 10,000,001, one above the greatest width accepted. In the last case 9 pixels
  // take 2 bytes, so two rows need 4 and 3 are given.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } refused[] = {
      {"type 1", {1, 0, 1, 1, 0}},
      {"fixed header not 0", {0, 1, 1, 1, 0}},
      {"width 0", {0, 0, 0, 1}},
      {"10,000,001 wide", {0, 0, 0x84, 0xE2, 0xAD, 0x01, 1, 0}},
      {"10,000,000 by 10,000,000 from 8 bytes", {0, 0, 0x84, 0xE2, 0xAD, 0x00, 0x84, 0xE2, 0xAD, 0x00}},
      {"an integer of five bytes", {0, 0, 0x81, 0x80, 0x80, 0x80, 0x00, 1, 0}},
      {"rows short", {0, 0, 9, 2, 0, 0, 0}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = Read(c.file, WbmpRead());
    EXPECT_TRUE(r->aborted);
    EXPECT_TRUE(r->bitmap.IsEmpty());
  }
  // The width is exactly at the limit. There are no rows after the header, and a preview accepts
  // that because it does not need them.
  auto preview = Read({0, 0, 0x84, 0xE2, 0xAD, 0x00, 3}, WbmpRead(true));
  EXPECT_FALSE(preview->aborted);
  EXPECT_EQ(preview->params->Width(), 10000000);
}

// The writer keeps the full size and never changes the caller's bitmap.
TEST(WbmpWriter, FullSizeOnACopy) {
  TIEBitmap photo = SyntheticPhoto(300, 100);
  const TIEBitmap before(photo);
  Progress pr;
  TMemoryStream out;
  WBMPWriteStream(out, photo, pr.rec);
  ASSERT_FALSE(pr.Aborted());
  EXPECT_EQ(photo.PixelFormat(), ie24RGB);
  EXPECT_EQ(photo.GetPixelRGB(10, 10), before.GetPixelRGB(10, 10));
  auto d = Read(out.Bytes(), WbmpRead());
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(d->bitmap.Width(), 300);
  EXPECT_EQ(d->bitmap.Height(), 100);
  // The expected pixels come from the bitmap's own conversion to one bit, made on a copy taken
  // before the write.
  TIEBitmap bilevel(before);
  bilevel.SetPixelFormat(ie1g);
  // ASSERT_EQ stops at the first wrong pixel, which avoids up to 30,000 messages.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 300; ++x) ASSERT_EQ(d->bitmap.GetPixelRGB(x, y), bilevel.GetPixelRGB(x, y));
  // 300 is 2 * 128 + 44, stored as 0x82 0x2C, and 100 fits in the single byte 0x64.
  EXPECT_EQ(std::vector<uint8_t>(out.Bytes().begin(), out.Bytes().begin() + 5),
            (std::vector<uint8_t>{0, 0, 0x82, 0x2C, 0x64}));
  ReadDamagedCopies(out.Bytes(), WbmpRead());
}
