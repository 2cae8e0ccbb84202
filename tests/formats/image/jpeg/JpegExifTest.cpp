// The reader's use of the EXIF block (through a stand-in for the TIFF code):
// resolution when JFIF gives none, orientation, the thumbnail request; and
// decoding with an abbreviated table stream and a kept engine.
#include "formats/image/jpeg/JpegReader.h"

#include "JpegTestSupport.h"

using namespace jpegtest;
using namespace std::string_literals;

namespace {

class JpegExif : public ::testing::Test {
 protected:
  void SetUp() override {
    KTV_REQUIRE_TOOLS("djpeg", "cjpeg", "convert");
    ASSERT_EQ(Shell("convert -size 64x48 -seed 8 plasma:fractal -depth 8 " + (dir_ / "s.ppm") + " && cjpeg " +
                    (dir_ / "s.ppm") + " > " + (dir_ / "s.jpg")),
              0);
    jpeg_ = ReadFile(dir_ / "s.jpg");
  }

  // The file with JFIF density (unit, value) and an EXIF APP1 after it.
  std::vector<uint8_t> WithExif(uint8_t unit, uint16_t density, const std::string& fields) const {
    std::vector<uint8_t> b = jpeg_;
    b[13] = unit;
    b[14] = b[16] = uint8_t(density >> 8);
    b[15] = b[17] = uint8_t(density);
    const std::string data = "Exif\0\0II*\0"s + fields;
    std::vector<uint8_t> seg = {0xFF, 0xE1, uint8_t((data.size() + 2) >> 8), uint8_t(data.size() + 2)};
    seg.insert(seg.end(), data.begin(), data.end());
    b.insert(b.begin() + 20, seg.begin(), seg.end());
    return b;
  }

  int32_t Read(const std::vector<uint8_t>& bytes, TIEBitmap& bmp, TIOParams& params, bool& aborted) {
    TMemoryStream s(bytes);
    std::atomic<bool> flag{false};
    TProgressRec progress;
    NullProgressRec(flag, true, progress);
    int32_t rows = ReadJpegStream(s, bmp, params, progress);
    aborted = flag.load();
    return rows;
  }

  FakeExifTiff tiff_;
  ScratchDir dir_;
  std::vector<uint8_t> jpeg_;
};

TEST_F(JpegExif, ResolutionFromExifOnlyWithoutJfifDensity) {
  struct Case {
    uint8_t unit;
    uint16_t density;
    std::string exif;
    int32_t dpi;
  };
  for (const Case& c : std::vector<Case>{{0, 1, "R300", 300}, {1, 72, "R300", 72}, {0, 1, "R118;U3", 299}}) {
    SCOPED_TRACE(c.exif + " " + std::to_string(c.unit));
    TIEBitmap bmp;
    TIOParams params;
    bool aborted = true;
    Read(WithExif(c.unit, c.density, c.exif), bmp, params, aborted);
    EXPECT_FALSE(aborted);
    EXPECT_TRUE(params.EXIF_HasEXIFData());
    EXPECT_EQ(params.DpiX(), c.dpi);
    EXPECT_EQ(params.DpiY(), c.dpi);
  }
}

TEST_F(JpegExif, OrientationIsCorrectedWhenAsked) {
  for (bool adjust : {false, true}) {
    TIEBitmap bmp;
    TIOParams params;
    params.SetJPEG_EnableAdjustOrientation(adjust);
    bool aborted = true;
    Read(WithExif(1, 72, "O6"), bmp, params, aborted);
    EXPECT_EQ(bmp.Width(), adjust ? 48 : 64);
    EXPECT_EQ(params.EXIF_Orientation(), adjust ? 1 : 6);
  }
}

TEST_F(JpegExif, ThumbnailRequest) {
  {
    TIEBitmap bmp;
    TIOParams params;
    params.SetJPEG_GetExifThumbnail(true);
    bool aborted = true;
    Read(WithExif(1, 72, "T"), bmp, params, aborted);
    EXPECT_EQ(bmp.Width(), 8);
    EXPECT_EQ(bmp.Height(), 6);
    EXPECT_EQ(bmp.GetPixelRGB(3, 3), CreateRGB(255, 0, 0));
    EXPECT_EQ(params.Width(), 64);
    EXPECT_EQ(params.Height(), 48);
    EXPECT_TRUE(params.JPEG_GetExifThumbnail());
  }
  {
    // No thumbnail in the file: a reduced decode, the fields at full size.
    ASSERT_EQ(Shell("convert -size 1300x700 -seed 8 plasma:fractal -depth 8 " + (dir_ / "b.ppm") + " && cjpeg " +
                    (dir_ / "b.ppm") + " > " + (dir_ / "b.jpg")),
              0);
    TIEBitmap bmp;
    TIOParams params;
    params.SetJPEG_GetExifThumbnail(true);
    bool aborted = true;
    Read(ReadFile(dir_ / "b.jpg"), bmp, params, aborted);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(bmp.Width(), 1300 / 4);
    EXPECT_EQ(params.Width(), 1300);
    EXPECT_EQ(params.Height(), 700);
    EXPECT_EQ(params.JPEG_Scale(), ioJPEG_FULLSIZE);
  }
}

// Splits a file into its tables (SOI, DQT, DHT, EOI) and the rest.
void SplitTables(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& tables, std::vector<uint8_t>& image) {
  tables = {0xFF, 0xD8};
  image = {0xFF, 0xD8};
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    const uint8_t code = jpeg[at + 1];
    const size_t end = code == 0xDA ? jpeg.size() : at + 2 + size_t((jpeg[at + 2] << 8) | jpeg[at + 3]);
    std::vector<uint8_t>& into = (code == 0xDB || code == 0xC4) ? tables : image;
    into.insert(into.end(), jpeg.begin() + long(at), jpeg.begin() + long(end));
    at = end;
  }
  tables.insert(tables.end(), {0xFF, 0xD9});
}

TEST_F(JpegExif, AbbreviatedStreamsWithAKeptEngine) {
  std::vector<uint8_t> tables, image;
  SplitTables(jpeg_, tables, image);
  TMemoryStream tablesStream(tables);
  std::unique_ptr<TIEGenericJPEG> engine;
  TIEBitmap clean;
  TIOParams p0;
  bool aborted = true;
  Read(jpeg_, clean, p0, aborted);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    TMemoryStream imageStream(image);
    TIEBitmap bmp;
    TIOParams params;
    std::atomic<bool> flag{false};
    TProgressRec progress;
    NullProgressRec(flag, true, progress);
    TJpegReadOptions options;
    options.ReadMetadata = false;
    // The first strip stops early; the kept engine still reads the next one.
    options.MaxRows = pass == 0 ? 16 : -1;
    // The tables are read once; the kept engine decodes the next strip with them.
    EXPECT_EQ(ReadJpegStream(imageStream, pass == 0 ? &tablesStream : nullptr, bmp, params, progress, options, engine,
                             true),
              pass == 0 ? 16 : 48);
    EXPECT_FALSE(flag.load());
    EXPECT_TRUE(engine != nullptr);
    if (pass == 1) {
      EXPECT_TRUE(SamePixels(FromBitmap(bmp), FromBitmap(clean)));
    }
  }
}

}  // namespace
