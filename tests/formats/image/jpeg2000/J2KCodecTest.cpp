// The JPEG 2000 codec on data made in the test: signatures, round trips of
// every pixel format, row bands against one band, reductions, the preview,
// the writer's conversions and refusals, and damaged data.
#include <functional>
#include <random>

#include "formats/image/jpeg2000/J2KTestSupport.h"

using namespace j2k_test;

namespace {

// A picture with gradients in every channel and an alpha ramp.
TIEBitmap Picture(int w, int h, TIEPixelFormat format, bool alpha = false) {
  TIEBitmap b(w, h, format);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      // The max guards against dividing by zero when the picture is one pixel wide or high.
      // Otherwise the ramps run from 0 to 255: with w = 37, x = 18 gives 18 * 255 / 36 = 127.
      const uint8_t r = uint8_t(x * 255 / std::max(1, w - 1)), g = uint8_t(y * 255 / std::max(1, h - 1)),
                    bl = uint8_t((x * 7 + y * 13) & 255);
      switch (format) {
        // Pixels are packed from the highest bit down: x = 10 lands in byte 1 under mask 0x20.
        // Bits are set but never cleared, so this relies on a new bitmap starting out zeroed.
        case ie1g: if ((x / 3 + y / 2) & 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7)); break;
        case ie8g: row[x] = uint8_t(r ^ g); break;
        // The odd factors fill the low byte as well, so a codec that kept just the top 8 bits
        // would be caught.
        case ie16g: reinterpret_cast<uint16_t*>(row)[x] = uint16_t(x * 997 + y * 131); break;
        case ie48RGB:
          reinterpret_cast<TRGB48*>(row)[x] = TRGB48{uint16_t(x * 300), uint16_t(y * 500 + 7), uint16_t(x * y)};
          break;
        // Rows of 24-bit bitmaps store blue first.
        default: row[3 * x] = bl, row[3 * x + 1] = g, row[3 * x + 2] = r;
      }
    }
  }
  if (alpha) {
    TIEBitmap* a = b.GetAlphaChannel();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a->GetScanLine(y)[x] = uint8_t((x + 3 * y) & 255);
    // The alpha samples were written straight into the rows, so the bitmap's own record of its
    // alpha is brought up to date afterwards.
    b.SyncFull();
  }
  return b;
}

// Rate 1, with the quality left alone, selects lossless compression, which the zero-difference
// checks depend on.
const auto kLossless = [](TIOParams& p) { p.SetJ2000_Rate(1); };

TEST(J2KCodec, SignatureTests) {
  // The JP2 signature box is the first 12 bytes. The short case below stops after 11 of them, and
  // the code stream case needs both its markers, FF4F and FF51.
  const std::vector<uint8_t> jp2 = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0};
  const std::vector<uint8_t> j2k = {0xFF, 0x4F, 0xFF, 0x51, 0, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool isJP2, isJ2K;
  } cases[] = {
      {"JP2 signature box", jp2, true, false},
      {"code stream", j2k, false, true},
      {"empty", {}, false, false},
      {"SOC without SIZ", {0xFF, 0x4F, 0xFF, 0x52}, false, false},
      {"short JP2 box", {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s(c.bytes);
    s.SetPosition(0);
    EXPECT_EQ(J2KTryStreamJP2(s), c.isJP2);
    // This probe runs on the stream as the first one left it, so it also fails if the first did
    // not restore the position.
    EXPECT_EQ(J2KTryStreamJ2K(s), c.isJ2K);
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST(J2KCodec, LosslessRoundTripOfEveryPixelFormat) {
  struct Case {
    const char* name;
    TIEPixelFormat format;
    bool alpha;
    TIEJ2KOutput output;
    int bits, samples;
    TIOJ2000ColorSpace space;
  } cases[] = {
      {"1-bit", ie1g, false, ieJ2KOutputCodeStream, 1, 1, ioJ2000_GRAYLEV},
      {"8-bit grey", ie8g, false, ieJ2KOutputJP2, 8, 1, ioJ2000_GRAYLEV},
      {"8-bit grey and alpha", ie8g, true, ieJ2KOutputJP2, 8, 1, ioJ2000_GRAYLEV},
      {"16-bit grey", ie16g, false, ieJ2KOutputCodeStream, 16, 1, ioJ2000_GRAYLEV},
      {"24-bit colour", ie24RGB, false, ieJ2KOutputJP2, 8, 3, ioJ2000_RGB},
      {"24-bit colour and alpha, code stream", ie24RGB, true, ieJ2KOutputCodeStream, 8, 3, ioJ2000_RGB},
      {"48-bit colour", ie48RGB, false, ieJ2KOutputJP2, 16, 3, ioJ2000_RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A width of 37 is not a multiple of 8, so 1-bit rows end inside a byte, and both sides are
    // odd when the wavelet transform halves them.
    TIEBitmap source = Picture(37, 23, c.format, c.alpha);
    const std::vector<uint8_t> bytes = Encode(source, c.output, kLossless);
    ASSERT_FALSE(bytes.empty()) << J2KLastError();
    TMemoryStream s(bytes);
    TIOParams params;
    Progress p;
    TIEBitmap back;
    // The last argument chooses between loading the pixels, as here, and the preview, which fills
    // in just the parameters.
    J2KReadStream(s, back, params, p.rec, false);
    ASSERT_FALSE(p.aborting) << J2KLastError();
    EXPECT_EQ(back.PixelFormat(), c.format);
    EXPECT_EQ(back.HasAlphaChannel(), c.alpha);
    EXPECT_EQ(Differing(Pixels(back), Pixels(source)), 0);
    EXPECT_EQ(params.BitsPerSample(), c.bits);
    // Alpha is not counted: the grey picture with alpha reports 1 sample and the colour one 3.
    EXPECT_EQ(params.SamplesPerPixel(), c.samples);
    EXPECT_EQ(params.J2000_ColorSpace(), c.space);
    EXPECT_EQ(params.Width(), 37);
    EXPECT_EQ(params.Height(), 23);
  }
}

TEST(J2KCodec, SixteenBitGreyLoadsAsSixteenBitWithNativePixelFormat) {
  TIEBitmap source = Picture(20, 10, ie16g);
  const std::vector<uint8_t> bytes = Encode(source, ieJ2KOutputCodeStream, kLossless);
  // The round trip above gets ie16g without touching this setting. Asking for the native format
  // must lead to the same result.
  const Decoded d = Decode(bytes, [](TIOParams& p) { p.SetNativePixelFormat(true); });
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.bitmap.PixelFormat(), ie16g);
  EXPECT_EQ(Differing(Pixels(d.bitmap), Pixels(source)), 0);
}

// Bands decode areas of the grid; with a threshold below one image they
// must give exactly the pixels of one band, also for tiled files,
// reductions and subsampled chroma.
TEST(J2KCodec, RowBandsGiveTheSamePixelsAsOneBand) {
  const int64_t keep = IEGlobalSettings().JPEG2000SliceMemoryThreshold;
  TIEBitmap source = Picture(161, 123, ie24RGB, true);
  // At 4 samples of 4 bytes the picture takes 161 * 123 * 16 = 316848 bytes. A threshold of a
  // third of that, 105616, forces the writer to split it.
  IEGlobalSettings().JPEG2000SliceMemoryThreshold = 161 * 123 * 4 * 4 / 3;  // tiles when writing
  const std::vector<uint8_t> tiled = Encode(source, ieJ2KOutputJP2, kLossless);
  // A threshold of 0 switches splitting off, for the writer here and for the reader in the loop
  // below.
  IEGlobalSettings().JPEG2000SliceMemoryThreshold = 0;
  const std::vector<uint8_t> single = Encode(source, ieJ2KOutputCodeStream, kLossless);
  const std::vector<uint8_t> ycc = Encode(source, ieJ2KOutputJP2, [](TIOParams& p) {
    p.SetJ2000_Rate(1);
    p.SetJ2000_ColorSpace(ioJ2000_YCbCr);
    p.SetJ2000_SubSamplingH(2);
    p.SetJ2000_SubSamplingV(2);
  });
  struct Case {
    const char* name;
    // A pointer avoids copying the files and lets the loop recognise the subsampled one by its
    // address.
    const std::vector<uint8_t>* bytes;
    int32_t reduce;
  } cases[] = {
      {"one tile", &single, 0},
      {"tiles", &tiled, 0},
      {"tiles, reduction 1", &tiled, 1},
      {"one tile, reduction 2", &single, 2},
      {"subsampled chroma", &ycc, 0},
      {"subsampled chroma, reduction 1", &ycc, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes->empty());
    auto reduce = [&](TIOParams& p) { p.SetJ2000_Reduce(c.reduce); };
    IEGlobalSettings().JPEG2000SliceMemoryThreshold = 0;
    const Decoded whole = Decode(*c.bytes, reduce);
    IEGlobalSettings().JPEG2000SliceMemoryThreshold = 161 * 3 * 7;  // bands of a few rows
    const Decoded banded = Decode(*c.bytes, reduce);
    // The setting is shared by the whole process and is put back before the asserts. A failing
    // assert leaves the test at once and would otherwise hand the tiny threshold on to later
    // tests.
    IEGlobalSettings().JPEG2000SliceMemoryThreshold = keep;
    ASSERT_TRUE(whole.ok) << whole.error;
    ASSERT_TRUE(banded.ok) << banded.error;
    EXPECT_EQ(Differing(Pixels(banded.bitmap), Pixels(whole.bitmap)), 0);
    // The source is a fair reference only at full size and with full chroma. The other cases have
    // lost detail, so for them band against whole is the whole test.
    if (c.reduce == 0 && c.bytes != &ycc) {
      EXPECT_EQ(Differing(Pixels(whole.bitmap), Pixels(source)), 0);
    }
  }
}

TEST(J2KCodec, ReductionAndPreview) {
  TIEBitmap source = Picture(200, 128, ie24RGB);
  const std::vector<uint8_t> bytes = Encode(source, ieJ2KOutputJP2, kLossless);
  // With -1 the reader picks the reduction from the load size: 200 x 128 for a 50 x 32 target is
  // two halvings. A fixed value too large is clamped. Six resolution levels allow five halvings,
  // and sizes round up, so 200 / 32 gives 7 and 128 / 32 gives 4.
  struct Case {
    const char* name;
    int32_t reduce, loadWidth, loadHeight;
    int width, height;
  } cases[] = {
      {"automatic, quarter load size", -1, 50, 32, 50, 32},
      {"automatic, no load size", -1, 0, 0, 200, 128},
      {"automatic, only a load width", -1, 100, 0, 100, 64},
      {"automatic, larger load size", -1, 400, 300, 200, 128},
      {"fixed 1", 1, 0, 0, 100, 64},
      {"beyond the six levels", 9, 0, 0, 7, 4},
      {"negative other than -1", -3, 0, 0, 200, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One setup serves both the full read and the preview, so the sizes they report can be
    // compared.
    auto setup = [&](TIOParams& p) {
      p.SetJ2000_Reduce(c.reduce);
      p.SetLoadToWidth(c.loadWidth);
      p.SetLoadToHeight(c.loadHeight);
    };
    const Decoded d = Decode(bytes, setup);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.bitmap.Width(), c.width);
    EXPECT_EQ(d.bitmap.Height(), c.height);
    // The preview reports the same size and touches no pixels.
    TMemoryStream s(bytes);
    TIOParams params;
    setup(params);
    Progress p;
    TIEBitmap untouched;
    J2KReadStream(s, untouched, params, p.rec, true);
    EXPECT_FALSE(p.aborting);
    EXPECT_TRUE(untouched.IsEmpty());
    EXPECT_EQ(params.Width(), c.width);
    EXPECT_EQ(params.Height(), c.height);
    // The original size stays that of the full picture, whatever reduction was applied.
    EXPECT_EQ(params.OriginalWidth(), 200);
    EXPECT_EQ(params.OriginalHeight(), 128);
  }
}

TEST(J2KCodec, WriterConvertsOtherFormatsOnACopy) {
  TIEBitmap palette(30, 20, ie8p);
  for (int i = 0; i < 4; ++i) palette.SetPalette(i, CreateRGB(uint8_t(60 * i), uint8_t(255 - 50 * i), 17));
  palette.SetPaletteUsed(4);
  // The indices run through 0 to 3, so each of the four palette entries set above is used.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) palette.GetScanLine(y)[x] = uint8_t((x + y) & 3);
  struct Case {
    const char* name;
    TIOJ2000ColorSpace space;
    int32_t bits;
    TIEJ2KOutput output;
    TIEPixelFormat read;
  } cases[] = {
      {"palette as colour", ioJ2000_RGB, 8, ieJ2KOutputJP2, ie24RGB},
      {"palette as 16-bit colour", ioJ2000_RGB, 16, ieJ2KOutputJP2, ie48RGB},
      {"palette as grey", ioJ2000_GRAYLEV, 8, ieJ2KOutputJP2, ie8g},
      {"palette as 1-bit", ioJ2000_GRAYLEV, 1, ieJ2KOutputCodeStream, ie1g},
      {"YCbCr in a code stream is written as colour", ioJ2000_YCbCr, 8, ieJ2KOutputCodeStream, ie24RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The colour space and bit depth asked for decide the format written, not the format of the
    // bitmap. A bare code stream has no place to name YCbCr, so that case must come back as plain
    // colour.
    const std::vector<uint8_t> bytes = Encode(palette, c.output, [&](TIOParams& p) {
      p.SetJ2000_Rate(1);
      p.SetJ2000_ColorSpace(c.space);
      p.SetBitsPerSample(c.bits);
    });
    ASSERT_FALSE(bytes.empty()) << J2KLastError();
    EXPECT_EQ(palette.PixelFormat(), ie8p);  // the caller's bitmap is left alone
    const Decoded d = Decode(bytes);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.bitmap.PixelFormat(), c.read);
    // The expected pixels come from the bitmap class's own conversion, so the writer must convert
    // exactly as it does. The one-pixel bitmap just carries the target format.
    TIEBitmap expected(1, 1, c.read);
    expected.CopyAndConvertFormat(palette);
    EXPECT_EQ(Differing(Pixels(d.bitmap), Pixels(expected)), 0);
  }
}

TEST(J2KCodec, WriterRefusals) {
  // In the two bit-depth cases the bitmap's format differs from the one requested, so the refusal
  // has to come where the writer chooses a conversion.
  TIEBitmap colour = Picture(8, 8, ie24RGB), palette(8, 8, ie8p), empty;
  struct Case {
    const char* name;
    TIEBitmap* bitmap;
    std::function<void(TIOParams&)> setup;
  } cases[] = {
      {"grey above 16 bits", &colour, [](TIOParams& p) { p.SetJ2000_ColorSpace(ioJ2000_GRAYLEV), p.SetBitsPerSample(24); }},
      {"colour above 16 bits", &palette, [](TIOParams& p) { p.SetBitsPerSample(32); }},
      {"rate 0", &colour, [](TIOParams& p) { p.SetJ2000_Rate(0); }},
      {"quality 0", &colour, [](TIOParams& p) { p.SetJ2000_Quality(0); }},
      {"no image", &empty, [](TIOParams&) {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::vector<uint8_t> bytes = Encode(*c.bitmap, ieJ2KOutputJP2, c.setup, &error);
    EXPECT_TRUE(bytes.empty());
    // A refusal must also leave a reason, since the empty result alone says nothing about the
    // cause.
    EXPECT_FALSE(error.empty());
  }
}

// A code stream embedded at an offset of a larger stream (as DICOM frames
// are) is written and read from there.
TEST(J2KCodec, StreamsAtAnOffset) {
  TIEBitmap source = Picture(33, 17, ie24RGB);
  TMemoryStream s;
  s.WriteBuffer("prefix", 6);
  TIOParams params;
  params.SetJ2000_Rate(1);
  Progress p;
  // Writing starts at the current position, 6, and must leave the prefix alone.
  J2KWriteStream(s, source, params, p.rec, ieJ2KOutputJP2);
  ASSERT_FALSE(p.aborting) << J2KLastError();
  // The position must be left at the end, or the suffix below would overwrite part of the image.
  EXPECT_EQ(s.Position(), s.Size());
  s.WriteBuffer("suffix", 6);
  // The reader has to take offsets relative to this point and must put up with the six foreign
  // bytes after the image.
  s.SetPosition(6);
  TIEBitmap back;
  TIOParams readParams;
  J2KReadStream(s, back, readParams, p.rec, false);
  ASSERT_FALSE(p.aborting) << J2KLastError();
  EXPECT_EQ(Differing(Pixels(back), Pixels(source)), 0);
}

TEST(J2KCodec, AStopAskedByProgressEndsTheRead) {
  TIEBitmap source = Picture(64, 200, ie8g);
  const std::vector<uint8_t> bytes = Encode(source, ieJ2KOutputCodeStream, kLossless);
  TMemoryStream s(bytes);
  TIOParams params;
  Progress p;
  int calls = 0;
  // The callback both counts the reports and asks for the stop at half way, as a user's cancel
  // would.
  p.rec.OnProgress = [&](void*, int32_t percent) {
    ++calls;
    if (percent >= 50) p.aborting = true;
  };
  TIEBitmap b;
  J2KReadStream(s, b, params, p.rec, false);
  EXPECT_TRUE(p.aborting);
  EXPECT_GT(calls, 10);
  // More than 10 calls shows that progress is reported steadily, and fewer than 100 for 200 rows
  // shows that reports ended soon after the stop.
  EXPECT_LT(calls, 100);
}

// Damaged data: every cut and many byte flips end in the abort flag with a
// reason or in a picture, never in a crash.
TEST(J2KCodec, DamagedFilesFailCleanly) {
  TIEBitmap source = Picture(40, 30, ie24RGB, true);
  for (TIEJ2KOutput output : {ieJ2KOutputJP2, ieJ2KOutputCodeStream}) {
    const std::vector<uint8_t> good = Encode(source, output, [](TIOParams& p) { p.SetJ2000_Rate(0.5); });
    ASSERT_FALSE(good.empty());
    // The cuts fall inside or just after the signature, among the headers, half way through the
    // data and three bytes before the end.
    for (size_t cut : {size_t(2), size_t(13), size_t(40), size_t(90), good.size() / 2, good.size() - 3}) {
      SCOPED_TRACE(cut);
      const Decoded d = Decode(std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(cut)));
      // Either outcome is accepted, as a late cut may still give a picture. What must not happen
      // is a failure without a message.
      EXPECT_TRUE(d.ok || !d.error.empty());
    }
    // A fixed seed for each output type makes a failing round repeatable, and the two types get
    // different damage.
    std::mt19937 random(output + 7);
    for (int i = 0; i < 200; ++i) {
      std::vector<uint8_t> bad = good;
      // The mask is drawn from 1 to 255 and is never 0, so each of the four hits really alters the
      // byte it lands on.
      for (int k = 0; k < 4; ++k) bad[random() % bad.size()] ^= uint8_t(1 + random() % 255);
      const Decoded d = Decode(bad);
      EXPECT_TRUE(d.ok || !d.error.empty());
    }
  }
  const Decoded text = Decode({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  EXPECT_FALSE(text.ok);
  EXPECT_EQ(text.error, "Not a JPEG 2000 file");
}

}  // namespace
