// The JPEG reader against djpeg, on files made by cjpeg and ImageMagick,
// and on crafted files for the header, marker, density and ICC rules.
#include "formats/image/jpeg/JpegReader.h"

#include "JpegTestSupport.h"
#include "formats/image/metadata/ICC.h"

using namespace jpegtest;

namespace {

// The source picture is 203x141, and neither side is a multiple of 8 (25 * 8 + 3 and 17 * 8 + 5),
// so each decode also has to crop partly filled blocks at the right and bottom edges. The fixed
// seed makes the picture the same in each test.
class JpegReader : public ::testing::Test {
 protected:
  void SetUp() override {
    KTV_REQUIRE_TOOLS("djpeg", "cjpeg", "convert");
    src_ = dir_ / "src.ppm";
    ASSERT_EQ(Shell("convert -size 203x141 -seed 3 plasma:fractal -depth 8 " + src_), 0);
  }

  // Decodes bytes with the engine's defaults and the given options.
  int32_t Decode(const std::vector<uint8_t>& bytes, TIEBitmap& bmp, TIOParams& params, bool& aborted,
                 TJpegReadOptions options = {}) {
    TMemoryStream stream(bytes);
    std::atomic<bool> flag{false};
    TProgressRec progress;
    NullProgressRec(flag, true, progress);
    // The null argument is the place of a separate table stream; the files here carry their own
    // tables.
    int32_t rows = ReadJpegStream(stream, nullptr, bmp, params, progress, options);
    // The flag is copied out only after the reader returns. Tests set aborted to the opposite of
    // what they expect beforehand, so a result that was never written is noticed.
    aborted = flag.load();
    return rows;
  }

  // The decoded bitmap alone; the parameters go to params when given.
  TIEBitmap DecodeWith(const std::vector<uint8_t>& bytes, const TJpegReadOptions& options,
                       TIOParams* params = nullptr) {
    TIEBitmap bmp;
    TIOParams own;
    bool aborted = true;
    Decode(bytes, bmp, params ? *params : own, aborted, options);
    // The function returns a value, and gtest's ASSERT macros work only in void functions, so a
    // failure here is recorded and the caller goes on.
    EXPECT_FALSE(aborted);
    return bmp;
  }

  // The command must write the JPEG to its standard output. The same file is overwritten by the
  // next call, so callers keep the returned bytes and must not use made.jpg as input.
  std::vector<uint8_t> Make(const std::string& command) {
    const std::string out = dir_ / "made.jpg";
    EXPECT_EQ(Shell(command + " > " + out), 0) << command;
    return ReadFile(out);
  }

  ScratchDir dir_;
  std::string src_;
};

TEST_F(JpegReader, DecodeEqualsDjpeg) {
  struct Case {
    const char* name;
    std::string make;
    bool native;
  };
  const std::string cmyk = dir_ / "cmyk.jpg";
  ASSERT_EQ(Shell("cjpeg -quality 90 " + src_ + " > " + (dir_ / "base.jpg")), 0);
  // The CMYK file is made once by ImageMagick, since cjpeg does not write that colour space; its
  // case then merely passes it through cat.
  ASSERT_EQ(Shell("convert " + (dir_ / "base.jpg") + " -colorspace CMYK " + cmyk), 0);
  const std::vector<Case> cases = {
      {"baseline 4:2:0", "cjpeg -quality 85 " + src_, false},
      {"progressive", "cjpeg -progressive " + src_, false},
      {"4:4:4", "cjpeg -sample 1x1 " + src_, false},
      {"4:2:2 restart every row", "cjpeg -sample 2x1 -restart 1 " + src_, false},
      {"restart every 3 blocks", "cjpeg -restart 3b " + src_, false},
      {"arithmetic", "cjpeg -arithmetic " + src_, false},
      {"RGB colour space", "cjpeg -rgb " + src_, false},
      {"grey native", "cjpeg -grayscale " + src_, true},
      {"grey into 24 bits", "cjpeg -grayscale " + src_, false},
      {"CMYK with Adobe marker", "cat " + cmyk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> jpeg = Make(c.make);
    WriteFile(dir_ / "case.jpg", jpeg);
    Pnm ref = Djpeg(dir_ / "case.jpg");
    TIEBitmap bmp;
    TIOParams params;
    bool aborted = true;
    TJpegReadOptions options;
    options.NativePixelFormat = c.native;
    // The return value is the number of rows decoded, which for a complete picture equals its
    // height.
    EXPECT_EQ(Decode(jpeg, bmp, params, aborted, options), ref.height);
    EXPECT_FALSE(aborted);
    Pnm ours = FromBitmap(bmp);
    // For a grey file djpeg gives one channel while a 24-bit bitmap has three. The three must be
    // equal in each pixel before they are folded into one, or a colour tint would go unnoticed.
    if (!c.native && ref.channels == 1) {
      Pnm grey = ours;
      grey.channels = 1;
      grey.pixels.clear();
      for (size_t i = 0; i < ours.pixels.size(); i += 3) {
        EXPECT_TRUE(ours.pixels[i] == ours.pixels[i + 1] && ours.pixels[i] == ours.pixels[i + 2]);
        grey.pixels.push_back(ours.pixels[i]);
      }
      ours = grey;
    }
    EXPECT_TRUE(SamePixels(ours, ref)) << ours.width << "x" << ours.height << " vs " << ref.width << "x"
                                       << ref.height;
  }
}

// A bitmap large enough for its own mapping gets djpeg's pixels too.
TEST_F(JpegReader, LargeBitmapEqualsDjpeg) {
  // At three bytes a pixel this is 2100 * 1500 * 3 = 9,450,000 bytes.
  const std::string big = dir_ / "big.ppm";
  ASSERT_EQ(Shell("convert " + src_ + " -resize 2100x1500! " + big), 0);
  for (const std::string& options : {std::string(), std::string("-progressive")}) {
    SCOPED_TRACE(options);
    WriteFile(dir_ / "case.jpg", Make("cjpeg " + options + " " + big));
    Pnm ref = Djpeg(dir_ / "case.jpg");
    TIEBitmap bmp = DecodeWith(ReadFile(dir_ / "case.jpg"), {});
    EXPECT_TRUE(SamePixels(FromBitmap(bmp), ref));
  }
}

TEST_F(JpegReader, HeaderFieldsAndInfoOnly) {
  struct Case {
    std::string make;
    TIOJPEGColorspace space;
    int samples;
    bool progressive;
  };
  const std::vector<Case> cases = {
      {"cjpeg " + src_, ioJPEG_YCbCr, 3, false},
      {"cjpeg -progressive -grayscale " + src_, ioJPEG_GRAYLEV, 1, true},
      {"cjpeg -rgb " + src_, ioJPEG_RGB, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    TIEBitmap bmp;
    TIOParams params;
    bool aborted = true;
    TJpegReadOptions info;
    info.InfoOnly = true;
    // With InfoOnly the reader fills the header fields but returns 0 rows and leaves the bitmap
    // empty, and that is not an abort.
    EXPECT_EQ(Decode(Make(c.make), bmp, params, aborted, info), 0);
    EXPECT_FALSE(aborted);
    EXPECT_TRUE(bmp.IsEmpty());
    EXPECT_EQ(params.Width(), 203);
    EXPECT_EQ(params.Height(), 141);
    EXPECT_EQ(params.OriginalWidth(), 203);
    EXPECT_EQ(params.JPEG_ColorSpace(), c.space);
    EXPECT_EQ(params.SamplesPerPixel(), c.samples);
    EXPECT_EQ(params.BitsPerSample(), 8);
    EXPECT_EQ(params.JPEG_Progressive(), c.progressive);
    EXPECT_EQ(params.ImageCount(), 1);
  }
}

TEST_F(JpegReader, ScaledDecoding) {
  ASSERT_EQ(Shell("convert -size 4000x3000 xc:gray " + (dir_ / "big.jpg")), 0);
  {
    TIEBitmap bmp;
    TIOParams params;
    // The automatic scale must still cover the wanted 300x300. At 1/8 the picture is 4000 / 8 =
    // 500 by 3000 / 8 = 375, both large enough, so the divisor reported is 8 while OriginalWidth
    // keeps the full size.
    params.SetJPEG_Scale(ioJPEG_AUTOCALC);
    params.SetLoadToWidth(300);
    params.SetLoadToHeight(300);
    bool aborted = true;
    Decode(ReadFile(dir_ / "big.jpg"), bmp, params, aborted);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(bmp.Width(), 500);
    EXPECT_EQ(bmp.Height(), 375);
    EXPECT_EQ(params.JPEG_Scale_Used(), 8);
    EXPECT_EQ(params.OriginalWidth(), 4000);
  }
  // Fixed scales give djpeg's pixels at the same scale.
  const std::vector<uint8_t> jpeg = Make("cjpeg " + src_);
  WriteFile(dir_ / "s.jpg", jpeg);
  const std::vector<std::pair<TIOJPEGScale, std::string>> scales = {
      {ioJPEG_HALF, "1/2"}, {ioJPEG_QUARTER, "1/4"}, {ioJPEG_EIGHTH, "1/8"}};
  for (auto& [scale, arg] : scales) {
    SCOPED_TRACE(arg);
    // Since 203 and 141 do not divide evenly, the reference also settles the rounding: djpeg
    // rounds up, so half of 203 becomes 102.
    Pnm ref = Djpeg(dir_ / "s.jpg", "-scale " + arg);
    TIEBitmap bmp;
    TIOParams params;
    params.SetJPEG_Scale(scale);
    bool aborted = true;
    Decode(jpeg, bmp, params, aborted);
    EXPECT_TRUE(SamePixels(FromBitmap(bmp), ref));
  }
}

TEST_F(JpegReader, JunkBeforeTheStart) {
  const std::vector<uint8_t> jpeg = Make("cjpeg " + src_);
  TIEBitmap clean;
  TIOParams p0;
  bool aborted = true;
  Decode(jpeg, clean, p0, aborted);
  // The accepted amount of junk ends between 147 and 150 bytes; the test does not fix the exact
  // point in between. The filler 0x55 cannot be taken for the start of a marker, which is 0xFF.
  for (size_t junk : {size_t(20), size_t(147), size_t(150), size_t(400)}) {
    SCOPED_TRACE(junk);
    std::vector<uint8_t> bytes(junk, 0x55);
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    TIEBitmap bmp;
    TIOParams params;
    int32_t rows = Decode(bytes, bmp, params, aborted);
    if (junk < 150) {
      EXPECT_FALSE(aborted);
      EXPECT_EQ(rows, 141);
      EXPECT_TRUE(SamePixels(FromBitmap(bmp), FromBitmap(clean)));
    } else {
      EXPECT_TRUE(aborted);
      EXPECT_EQ(rows, 0);
    }
  }
}

TEST_F(JpegReader, TruncatedAndDamagedStreams) {
  const std::vector<uint8_t> jpeg = Make("cjpeg -quality 95 " + src_);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool aborts;
    int32_t rows;
  };
  // Changing the first FF C0, the baseline frame marker, to FF C3 declares a lossless frame, a
  // process that the decoder refuses. Everything else in the file stays valid.
  std::vector<uint8_t> sof3 = jpeg;
  for (size_t i = 0; i + 1 < sof3.size(); ++i)
    if (sof3[i] == 0xFF && sof3[i + 1] == 0xC0) {
      sof3[i + 1] = 0xC3;
      break;
    }
  // A loss before the scan aborts with no rows, as there is nothing to show. A loss inside the
  // scan still yields all 141 rows, and only the warning count tells that some were not really
  // decoded.
  const std::vector<Case> cases = {
      {"empty", {}, true, 0},
      {"start only", {0xFF, 0xD8, 0xFF}, true, 0},
      {"cut in the header", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 100), true, 0},
      {"cut in the scan", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)), false, 141},
      {"lossless frame", sof3, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap bmp;
    TIOParams params;
    bool aborted = false;
    EXPECT_EQ(Decode(c.bytes, bmp, params, aborted), c.rows);
    EXPECT_EQ(aborted, c.aborts);
    if (!c.aborts) {
      EXPECT_GT(params.JPEG_WarningTot(), 0);
    }
  }
}

TEST_F(JpegReader, KeepYCbCrLeavesTheSamplesUnconverted) {
  // Without chroma subsampling and at quality 100, each pixel has its own colour samples, so the
  // kept values can be compared with ones computed from the RGB decode.
  const std::vector<uint8_t> jpeg = Make("cjpeg -sample 1x1 -quality 100 " + src_);
  TJpegReadOptions keep;
  keep.KeepYCbCr = true;
  const TIEBitmap ycc = DecodeWith(jpeg, keep), rgb = DecodeWith(jpeg, {});
  for (int x = 0; x < 203; x += 7) {
    const uint8_t* y = ycc.GetScanLine(50) + 3 * x;
    const uint8_t* c = rgb.GetScanLine(50) + 3 * x;
    // The bitmap stores blue, green, red, so c[2] is red. A grey pixel of 100,100,100 gives a luma
    // of 100 and a Cr of 128; the tolerance of 2 takes up the rounding in both directions.
    const double luma = 0.299 * c[2] + 0.587 * c[1] + 0.114 * c[0];
    EXPECT_NEAR(y[0], luma, 2.0) << x;
    EXPECT_NEAR(y[2], 0.5 * c[2] - 0.418688 * c[1] - 0.081312 * c[0] + 128, 2.0) << x;  // Cr last
  }
}

TEST_F(JpegReader, MaxRowsStopsWithoutAbort) {
  TIEBitmap bmp;
  TIOParams params;
  bool aborted = true;
  TJpegReadOptions options;
  options.MaxRows = 40;
  // The reader stops after 40 of the 141 rows and returns that number. A wanted stop must not look
  // like an abort to the caller.
  EXPECT_EQ(Decode(Make("cjpeg " + src_), bmp, params, aborted, options), 40);
  EXPECT_FALSE(aborted);
}

TEST_F(JpegReader, NativeCmykKeepsTheDecodedInks) {
  ASSERT_EQ(Shell("cjpeg " + src_ + " > " + (dir_ / "b.jpg") + " && convert " + (dir_ / "b.jpg") +
                " -colorspace CMYK " + (dir_ / "k.jpg")),
            0);
  const std::vector<uint8_t> jpeg = ReadFile(dir_ / "k.jpg");
  TIOParams p1;
  TJpegReadOptions options;
  options.NativePixelFormat = true;
  // The parameters are collected from the native decode only, so the colour space and sample count
  // below describe that one.
  const TIEBitmap native = DecodeWith(jpeg, options, &p1), rgb = DecodeWith(jpeg, {});
  ASSERT_EQ(native.PixelFormat(), ieCMYK);
  EXPECT_EQ(p1.JPEG_ColorSpace(), ioJPEG_YCbCrK);
  EXPECT_EQ(p1.SamplesPerPixel(), 4);
  // The third decode goes to RGB again, because the inversion is checked through its effect on the
  // converted colours.
  options.NativePixelFormat = false;
  options.InvertCMYK = true;
  const TIEBitmap inverted = DecodeWith(jpeg, options);
  // 255 means no ink: R = C x K / 255; inverted data takes 255 - C and 255 - K.
  const uint8_t* inv = inverted.GetScanLine(70);
  const uint8_t* k = native.GetScanLine(70);
  const uint8_t* c = rgb.GetScanLine(70);
  // Adding 127 before the division rounds to the nearest value. With C = 200 and K = 128, red is
  // (25600 + 127) / 255 = 100; inverted it is (55 * 127 + 127) / 255 = 27. Red at offset 2 pairs
  // with cyan at 0, and blue at offset 0 with yellow at 2.
  for (int x = 0; x < 203; ++x) {
    EXPECT_EQ(c[3 * x + 2], (k[4 * x] * k[4 * x + 3] + 127) / 255);
    EXPECT_EQ(c[3 * x], (k[4 * x + 2] * k[4 * x + 3] + 127) / 255);
    EXPECT_EQ(inv[3 * x + 2], ((255 - k[4 * x]) * (255 - k[4 * x + 3]) + 127) / 255);
  }
}

// Inserts a marker segment after the first APP0 of a cjpeg file.
std::vector<uint8_t> WithSegment(std::vector<uint8_t> jpeg, uint8_t code, const std::string& data) {
  // SOI and the APP0 marker take four bytes, and the length behind them counts itself but not the
  // marker: 4 + 16 = 20 for a plain JFIF header. Each call inserts at this same place, so the
  // segment added last comes first in the stream.
  const size_t app0End = 4 + size_t((jpeg[4] << 8) | jpeg[5]);
  // The length is stored high byte first and includes its own two bytes: nine bytes of data give
  // 00 0B. Data may therefore have at most 65533 bytes.
  std::vector<uint8_t> seg = {0xFF, code, uint8_t((data.size() + 2) >> 8), uint8_t(data.size() + 2)};
  seg.insert(seg.end(), data.begin(), data.end());
  jpeg.insert(jpeg.begin() + long(app0End), seg.begin(), seg.end());
  return jpeg;
}

TEST_F(JpegReader, JfifDensity) {
  struct Case {
    uint8_t unit;
    uint16_t x, y;
    int32_t dpiX, dpiY;
  };
  // Unit 1 is dots per inch and is taken as it stands. Unit 2 is per centimetre: 118 * 2.54 =
  // 299.72, cut to 299. Unit 0 gives only a ratio, and its 1 is passed on; the undefined unit 3
  // falls back to 300.
  const std::vector<Case> cases = {{0, 1, 1, 1, 1}, {1, 72, 96, 72, 96}, {2, 118, 118, 299, 299}, {3, 50, 50, 300, 300}};
  const std::vector<uint8_t> jpeg = Make("cjpeg " + src_);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.unit));
    std::vector<uint8_t> bytes = jpeg;
    // In a JFIF header that directly follows SOI, byte 13 holds the unit, 14 and 15 the horizontal
    // density and 16 and 17 the vertical one, high byte first.
    bytes[13] = c.unit;
    bytes[14] = uint8_t(c.x >> 8);
    bytes[15] = uint8_t(c.x);
    bytes[16] = uint8_t(c.y >> 8);
    bytes[17] = uint8_t(c.y);
    TIEBitmap bmp;
    TIOParams params;
    bool aborted = true;
    TJpegReadOptions info;
    info.InfoOnly = true;
    Decode(bytes, bmp, params, aborted, info);
    EXPECT_EQ(params.DpiX(), c.dpiX);
    EXPECT_EQ(params.DpiY(), c.dpiY);
  }
}

TEST_F(JpegReader, SavedMarkersLeaveOutTheFirstApp0) {
  std::vector<uint8_t> jpeg = Make("cjpeg " + src_);
  jpeg = WithSegment(jpeg, 0xFE, "a comment");
  // The explicit length keeps the text behind the embedded NUL, where a plain C string would end
  // after JFXX.
  jpeg = WithSegment(jpeg, 0xE0, std::string("JFXX\0extension", 14));
  jpeg = WithSegment(jpeg, 0xE1, std::string(kXmpJpegNamespace, sizeof kXmpJpegNamespace) + "<x:xmpmeta/>");
  jpeg = WithSegment(jpeg, 0xE1, "REDORIVANNOT....");
  TIEBitmap bmp;
  TIOParams params;
  bool aborted = true;
  Decode(jpeg, bmp, params, aborted);
  const TIEMarkerList& m = params.JPEG_MarkerList();
  // The file now has five segments of these kinds. Only the leading JFIF APP0 is left out of the
  // list; the later APP0 with JFXX is kept.
  ASSERT_EQ(m.Count(), 4);
  EXPECT_EQ(m.MarkerType(0), 0xE1);  // inserted last, so first in the stream
  EXPECT_EQ(m.MarkerType(2), 0xE0);
  EXPECT_EQ(m.MarkerBytes(2).substr(0, 4), "JFXX");
  EXPECT_EQ(m.MarkerType(3), 0xFE);
  // The XMP and annotation blocks are also unpacked into their own fields, besides staying in the
  // marker list.
  EXPECT_EQ(params.XMP_Info(), "<x:xmpmeta/>");
  EXPECT_EQ(params.RedorIvAnnot().Data(), "REDORIVANNOT....");
}

std::string IccChunk(int seq, int count, const std::string& body) {
  // The length 12 takes in the NUL that ends the signature. The sequence number counts from 1, and
  // with the chunk count it makes a header of 14 bytes before the profile data.
  return std::string("ICC_PROFILE", 12) + char(seq) + char(count) + body;
}

TEST_F(JpegReader, IccChunksAreJoinedBySequence) {
  const std::vector<uint8_t> jpeg = Make("cjpeg " + src_);
  TIEICC srgb;
  ASSERT_TRUE(srgb.Assign_sRGBProfile());
  const std::string profile = srgb.RawBytes();
  const size_t third = profile.size() / 3;
  // The last part takes whatever the integer division leaves: a profile of 100 bytes would split
  // into 33, 33 and 34.
  const std::string a = profile.substr(0, third), b = profile.substr(third, third), c = profile.substr(2 * third);
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // in stream order
    bool loads;
  };
  const std::vector<Case> cases = {
      {"in order", {IccChunk(1, 3, a), IccChunk(2, 3, b), IccChunk(3, 3, c)}, true},
      {"out of order", {IccChunk(2, 3, b), IccChunk(3, 3, c), IccChunk(1, 3, a)}, true},
      {"one missing", {IccChunk(1, 3, a), IccChunk(3, 3, c)}, false},
      {"header cut short", {std::string("ICC_PROFILE", 12)}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> bytes = jpeg;
    // WithSegment puts each new segment before the earlier ones, so going through the chunks
    // backwards leaves them in the stream in the order the case lists.
    for (auto it = k.chunks.rbegin(); it != k.chunks.rend(); ++it) bytes = WithSegment(bytes, 0xE2, *it);
    TIEBitmap bmp;
    TIOParams params;
    bool aborted = true;
    Decode(bytes, bmp, params, aborted);
    // A broken set of chunks costs only the profile; the picture itself must still decode without
    // an abort.
    EXPECT_FALSE(aborted);
    if (k.loads) {
      ASSERT_TRUE(params.InputICCProfile_Assigned());
      EXPECT_EQ(params.InputICCProfile().RawBytes(), profile);
      EXPECT_TRUE(params.InputICCProfile().IsValid());
    } else {
      EXPECT_TRUE(!params.InputICCProfile_Assigned() || params.InputICCProfile().RawLength() == 0);
    }
  }
}

TEST_F(JpegReader, StartSearchAndLength) {
  const std::vector<uint8_t> jpeg = Make("cjpeg " + src_);
  std::vector<uint8_t> bytes(30, 0);
  bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
  bytes.insert(bytes.end(), 500, 0x11);
  TMemoryStream s(bytes);
  s.SetPosition(5);
  // The picture starts at byte 30. With the search allowed the answer is 30 even though the stream
  // stands at 5; without it only the current position is tried, giving -1 here and 0 once the
  // stream stands on the start.
  EXPECT_EQ(JpegTryStream(s, true), 30);
  EXPECT_EQ(JpegTryStream(s, false), -1);
  // Neither probe may move the stream, since a caller goes on reading from where it was.
  EXPECT_EQ(s.Position(), 5);
  s.SetPosition(30);
  EXPECT_EQ(JpegTryStream(s, false), 0);
  // The length runs from the start marker to the end of the picture, so the 500 filler bytes
  // behind it are not counted.
  EXPECT_EQ(IEGetJpegLength(s), jpeg.size());
  EXPECT_EQ(s.Position(), 30);
}

TEST(JpegEngine, ErrorTextsAndTheMissingLibrary) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // Minimal headers: SOI, a lossless SOF3; and a stream with no SOI at all.
  const std::vector<Case> cases = {
      {{0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9},
       "Unsupported JPEG process (#61)"},
      {{0x00, 0x01, 0x02, 0x03}, "JPEG Corrupted (#54)"},
  };
  for (const Case& c : cases) {
    TMemoryStream s(c.bytes);
    std::atomic<bool> abort{false};
    TIENativeJPEG e;
    // The order matters: the error handler must be attached before the decompressor is
    // initialised, because that step can already report errors, and the source can be attached
    // only to an initialised one.
    e.NewDecompressor();
    e.NewErrorHandler(&abort);
    e.AttachErrorHandlerD();
    e.InitDecompressor();
    e.AttachSource(s, &abort);
    try {
      e.ParseHeader(true);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const EIEJpegException& ex) {
      EXPECT_EQ(std::string(ex.what()), c.message);
    }
    // An error shows in two ways, as the exception and as the raised flag, and callers that look
    // only at the flag depend on the second.
    EXPECT_TRUE(abort.load());
  }
  // This engine depends on an external library, and the lack of it must surface as a JPEG
  // exception at the first call.
  TIELibJPEG dll;
  EXPECT_THROW(dll.NewDecompressor(), EIEJpegException);
  TMemoryStream s;
  TIEBitmap bmp;
  TIOParams params;
  TProgressRec progress;
  try {
    ReadJpeg12Stream(s, bmp, params, progress, false);
    ADD_FAILURE();
  } catch (const EIEJpegException& ex) {
    // Only the part that names the expected version is compared, so the wording around it may
    // change.
    EXPECT_NE(std::string(ex.what()).find("(Version expected: 7.0.0.0)"), std::string::npos);
  }
}

TEST(JpegEngine, EmptyStreamSetsTheAbortFlagAtTheFirstFill) {
  TMemoryStream s;
  std::atomic<bool> abort{false};
  TIENativeJPEG e;
  e.NewDecompressor();
  e.NewErrorHandler(&abort);
  e.AttachErrorHandlerD();
  e.InitDecompressor();
  e.AttachSource(s, &abort);
  EXPECT_THROW(e.ParseHeader(true), EIEJpegException);  // an EOI alone is no image
  EXPECT_TRUE(abort.load());
}

}  // namespace
