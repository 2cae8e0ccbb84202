// The JPEG decoder of TIFF strips against libjpeg's djpeg (floating-point
// inverse DCT, no fancy upsampling) on files from cjpeg: grey, subsampled
// and full-resolution colour through the colour manager, restart intervals,
// tables merged into one segment; its failures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "formats/picture/ColorManager.h"
#include "formats/picture/JPEGDecoder.h"
#include "support/ExternalTools.h"

using namespace ktv::picture;

namespace {

using Bytes = std::vector<uint8_t>;

bool RunTool(const std::string& command) { return ktv_test::RunShell("{ " + command + "; } >/dev/null 2>&1") == 0; }

// The samples of a binary PGM or PPM file.
Bytes PnmSamples(const Bytes& file) {
  size_t at = 0;
  for (int fields = 0; fields < 4 && at < file.size(); ++fields) {
    while (at < file.size() && std::isspace(file[at])) ++at;
    while (at < file.size() && !std::isspace(file[at])) ++at;
  }
  return Bytes(file.begin() + std::ptrdiff_t(at + 1), file.end());
}

// The stream with every run of DHT (and of DQT) segments merged into one.
Bytes MergeTableSegments(const Bytes& jpeg) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const uint8_t marker = jpeg[at + 1];
    Bytes body;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] == marker) {
      const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
      body.insert(body.end(), jpeg.begin() + std::ptrdiff_t(at + 4), jpeg.begin() + std::ptrdiff_t(at + 2 + length));
      at += 2 + length;
      if (marker != 0xC4 && marker != 0xDB) break;
    }
    out.insert(out.end(), {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
    out.insert(out.end(), body.begin(), body.end());
  }
  out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(at), jpeg.end());
  return out;
}

// Decodes a whole JPEG stream into data units, then rows of RGB through
// the colour manager as the TIFF reader does.
Bytes DecodeToRGB(const Bytes& jpeg, int width, int height, int components, uint8_t h, uint8_t v) {
  const int64_t unitsAcross = (width + h - 1) / h, unitsDown = (height + v - 1) / v;
  const int64_t unit = components == 1 ? 1 : h * v + 2;
  Bytes units(size_t(unitsAcross * unitsDown * unit), 0);
  TJPEGDecoder decoder(nullptr);
  const uint8_t* source = jpeg.data();
  uint8_t* dest = units.data();
  decoder.Decode(source, dest, int32_t(jpeg.size()), int32_t(units.size()));
  if (components == 1) return units;
  TColorManager colors;
  colors.SetSourceColorScheme(csYCbCr);
  colors.SetTargetColorScheme(csRGB);
  colors.SetYCbCrParameters({0.299f, 0.587f, 0.114f}, h, v);
  Bytes rgb(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    colors.ConvertRow({units.data() + (y / v) * unitsAcross * unit}, rgb.data() + size_t(y) * width * 3,
                      uint32_t(width), 0xFF);
  return rgb;
}

int MaxDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

}  // namespace

TEST(PictureJPEGDecoder, DecodesAsDjpeg) {
  for (const char* tool : {"cjpeg", "djpeg", "convert"})
    if (!ktv_test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  ktv_test::ScratchDir dir("ktv_jpeg_decoder");
  const std::string d = dir.Path();
  ASSERT_TRUE(RunTool("cd '" + d + "' && convert rose: -resize 72x48! r.ppm"));
  // Tolerances: djpeg's colour conversion is fixed-point, ours is the
  // colour manager's tables; the inverse DCT rounds alike.
  const struct {
    const char* name;
    const char* options;
    int components;
    uint8_t h, v;
    bool merge;
    int tolerance;
  } cases[] = {
      {"grey", "-grayscale", 1, 1, 1, false, 1},
      {"grey with restarts", "-grayscale -restart 1B", 1, 1, 1, false, 1},
      {"ycbcr 2x2", "-sample 2x2", 3, 2, 2, false, 3},
      {"ycbcr 2x1 tables merged", "-sample 2x1 -quality 95", 3, 2, 1, true, 3},
      {"ycbcr 1x1 restarts every 2 rows", "-sample 1x1 -restart 2", 3, 1, 1, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RunTool("cd '" + d + "' && cjpeg -baseline -dct float " + c.options + " r.ppm > c.jpg && djpeg -dct float -nosmooth " +
                        (c.components == 1 ? "-grayscale " : "") + "c.jpg > c.pnm"));
    Bytes jpeg = ktv_test::ReadFileBytes(dir / "c.jpg");
    if (c.merge) jpeg = MergeTableSegments(jpeg);
    const Bytes reference = PnmSamples(ktv_test::ReadFileBytes(dir / "c.pnm"));
    EXPECT_LE(MaxDifference(DecodeToRGB(jpeg, 72, 48, c.components, c.h, c.v), reference), c.tolerance);
  }

  // A restart marker where no interval was set; a truncated stream.
  ASSERT_TRUE(RunTool("cd '" + d + "' && cjpeg -grayscale -restart 1B r.ppm > g.jpg"));
  Bytes jpeg = ktv_test::ReadFileBytes(dir / "g.jpg");
  for (size_t i = 2; i + 4 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDD) {
      jpeg.erase(jpeg.begin() + std::ptrdiff_t(i), jpeg.begin() + std::ptrdiff_t(i + 6));
      break;
    }
  try {
    DecodeToRGB(jpeg, 72, 48, 1, 1, 1);
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "unexpected marker 208 at the middle of entropy-coded data");
  }
  jpeg.resize(jpeg.size() / 2);
  EXPECT_THROW(DecodeToRGB(jpeg, 72, 48, 1, 1, 1), EInvalidGraphic);
}

TEST(PictureJPEGDecoder, TablesAndFrameChecks) {
  // SOI, a DQT of all 1s, EOI: tables only, the target untouched.
  Bytes tables = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  tables.insert(tables.end(), 64, 1);
  tables.insert(tables.end(), {0xFF, 0xD9});
  TJPEGDecoder decoder(nullptr);
  Bytes target(16, 0xAB);
  const uint8_t* source = tables.data();
  uint8_t* dest = target.data();
  decoder.Decode(source, dest, int32_t(tables.size()), int32_t(target.size()));
  EXPECT_EQ(target, Bytes(16, 0xAB));

  const struct {
    Bytes stream;
    const char* message;
  } refused[] = {
      {{0x00, 0x00, 0xFF, 0xD9}, "SOI expected at beginning of JPEG image/tables"},
      {{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x05}, "quant table ID must be 0..3"},
      {{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x20}, "sample sizes of 1 or 2 bytes expected for quant table"},
      // A progressive frame of one component, a scan of it: refused after the checks.
      {{0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xDA,
        0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       "only sequential DCT mode is supported so far"},
  };
  for (const auto& r : refused) {
    TJPEGDecoder fresh(nullptr);
    Bytes stream = r.stream;
    stream.insert(stream.end(), 64, 0);
    source = stream.data();
    dest = target.data();
    try {
      fresh.Decode(source, dest, int32_t(stream.size()), int32_t(target.size()));
      ADD_FAILURE() << r.message;
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }
}
