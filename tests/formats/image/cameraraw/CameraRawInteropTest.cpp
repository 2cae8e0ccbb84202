// The camera RAW reader against LibRaw's own tools on small DNG files that
// tifffile writes (make_dng.py: an RGGB mosaic, make, model and date, a JPEG
// preview): the size and camera that raw-identify reports, pixels close to
// dcraw_emu run with the same settings, the preview, orientation, damaged
// copies and the engine's preview fallback, and ktvtool's view of it all.
// Each test skips, naming the tool, when a tool is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>

#include "formats/image/cameraraw/CameraRaw.h"
#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/engine/ContentDetection.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/ImagingEngines.h"
#include "formats/image/engine/RedorIvIO.h"
#include "support/ExternalTools.h"

using ktv_test::CommandOutput;
using ktv_test::HaveTool;
using ktv_test::ReadFileBytes;
using ktv_test::RunShell;
using ktv_test::ScratchDir;
using ktv_test::WriteFileBytes;

namespace {

const std::string kMakeDng = std::string(KTV_TEST_SOURCE) + "/make_dng.py";

bool HaveTifffile() { return RunShell("/usr/bin/python3 -c 'import tifffile' >/dev/null 2>&1") == 0; }

#define REQUIRE_TOOLS(...)                                                            \
  do {                                                                                \
    for (const char* tool : {__VA_ARGS__})                                            \
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";               \
    if (!HaveTifffile()) GTEST_SKIP() << "python3-tifffile is not installed";         \
  } while (0)

// The DNG files, made once: the small one, one turned to portrait, one with
// a large preview, and a copy cut short inside its sensor data.
class CameraRawInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveTool("convert") || !HaveTifffile()) return;
    dir_ = new ScratchDir("cameraraw_interop");
    const std::string d = dir_->Path();
    auto dng = [&](const std::string& out, const std::string& preview, int pw, int ph, const std::string& more) {
      RunShell("cd " + d + " && convert rose: -resize " + std::to_string(pw) + "x" + std::to_string(ph) +
               "! -quality 92 " + preview + " && /usr/bin/python3 " + kMakeDng + " " + out + " " + preview + " " +
               std::to_string(pw) + " " + std::to_string(ph) + " " + more + " >/dev/null 2>&1");
    };
    dng("tiny.dng", "prev.jpg", 32, 24, "");
    dng("portrait.dng", "prev.jpg", 32, 24, "--orientation 6");
    dng("bigprev.dng", "big.jpg", 1600, 1200, "");
    dng("smallprev.dng", "small.jpg", 640, 480, "");
    RunShell("cd " + d + " && convert -size 32x24 xc:'#3050e0' -quality 95 blue.jpg && /usr/bin/python3 " + kMakeDng +
             " blueprev.dng blue.jpg 32 24 >/dev/null 2>&1");
    std::vector<uint8_t> cut = ReadFileBytes(Path("tiny.dng"));
    cut.resize(cut.size() - 3000);
    WriteFileBytes(Path("cut.dng"), cut);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void TearDown() override { SetRawEngine(ieenAuto); }
  static std::string Path(const std::string& name) { return *dir_ / name; }

  static ScratchDir* dir_;
};

ScratchDir* CameraRawInterop::dir_ = nullptr;

struct Loaded {
  bool ok = false;
  std::string error;
  int width = 0, height = 0;
  TIEPixelFormat format = ieNull;
  std::string camera, make, model, date;
};

// A load through the image engine, as the viewer makes it; the picture is
// saved as PNG when a name is given.
Loaded Load(const std::string& file, const std::function<void(TIOParams&)>& setup = {},
            const std::string& png = {}) {
  TRedorIvIO io;
  if (setup) setup(io.GetParams());
  Loaded l;
  l.ok = io.LoadFromFile(file, int32_t(ioRAW));
  l.error = io.LastError();
  const TIEBitmap& b = *io.IEBitmap();
  l.width = b.Width(), l.height = b.Height(), l.format = b.PixelFormat();
  const TIOParams& p = io.GetParams();
  l.camera = p.RAW_Camera(), l.make = p.EXIF_Make(), l.model = p.EXIF_Model(), l.date = p.EXIF_DateTime();
  if (l.ok && !png.empty()) {
    EXPECT_TRUE(io.SaveToFile(png)) << io.LastError();
  }
  return l;
}

// ImageMagick's normalised mean absolute error of two pictures.
double Mae(const std::string& a, const std::string& b) {
  const std::string out = CommandOutput("compare -metric MAE '" + a + "' '" + b + "' null: 2>&1");
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\\(([0-9.e+-]+)\\)"))) return 1;
  return std::stod(m[1]);
}

TEST_F(CameraRawInterop, SizeAndCameraAsRawIdentifyReports) {
  REQUIRE_TOOLS("convert", "raw-identify");
  const std::string info = CommandOutput("raw-identify -v " + Path("tiny.dng"));
  std::smatch size, camera;
  ASSERT_TRUE(std::regex_search(info, size, std::regex("Output size:\\s+(\\d+) x (\\d+)"))) << info;
  ASSERT_TRUE(std::regex_search(info, camera, std::regex("Camera: (\\S+ \\S+)"))) << info;
  for (bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "preview" : "load");
    TMemoryStream s(ReadFileBytes(Path("tiny.dng")));
    TIEBitmap b;
    TIOParams p;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    IERegisterBuiltinCodecs();  // the EXIF block's TIFF side
    IEReadCameraRAWStream(s, b, p, preview, progress, ieenDLL);
    ASSERT_FALSE(aborting) << CameraRawLastError();
    EXPECT_EQ(p.Width(), std::stoi(size[1]));
    EXPECT_EQ(p.Height(), std::stoi(size[2]));
    EXPECT_EQ(p.RAW_Camera().substr(0, camera[1].length()), camera[1].str());
    EXPECT_EQ(p.EXIF_Make(), "Testmake");
    EXPECT_EQ(p.EXIF_Model(), "Testmodel");
    EXPECT_EQ(p.EXIF_DateTime(), "2021:03:04 05:06:07");
    EXPECT_EQ(p.BitsPerSample(), 8);
    EXPECT_EQ(p.SamplesPerPixel(), 3);
    EXPECT_EQ(b.IsEmpty(), preview);
  }
}

// Each setting against dcraw_emu given the same switches (the reader's
// gamma too, which dcraw_emu rounds to 0.45 by default). The same LibRaw
// gives the same pixels: the bound is far below the least difference any
// of these switches makes on this picture (2.6e-5, no automatic brightness).
TEST_F(CameraRawInterop, PixelsCloseToDcrawEmuWithTheSameSettings) {
  REQUIRE_TOOLS("convert", "compare", "dcraw_emu");
  struct Case {
    const char* name;
    std::function<void(TIOParams&)> setup;
    const char* switches;
  } cases[] = {
      {"defaults", [](TIOParams&) {}, "-q 0"},
      {"VNG", [](TIOParams& p) { p.SetRAW_Interpolation(ieRAWInterpolationVNG); }, "-q 1"},
      {"PPG", [](TIOParams& p) { p.SetRAW_Interpolation(ieRAWInterpolationPPG); }, "-q 2"},
      {"AHD", [](TIOParams& p) { p.SetRAW_Interpolation(ieRAWInterpolationAHD); }, "-q 3"},
      {"DCB", [](TIOParams& p) { p.SetRAW_Interpolation(ieRAWInterpolationDCB); }, "-q 4"},
      {"half size", [](TIOParams& p) { p.SetRAW_HalfSize(true); }, "-q 0 -h"},
      {"camera white balance", [](TIOParams& p) { p.SetRAW_UseCameraWB(true); }, "-q 0 -w"},
      {"automatic white balance", [](TIOParams& p) { p.SetRAW_UseAutoWB(true); }, "-q 0 -a"},
      {"user multipliers", [](TIOParams& p) { p.SetRAW_UserWhiteBalance(0, 2), p.SetRAW_UserWhiteBalance(1, 1),
                                              p.SetRAW_UserWhiteBalance(2, 1.5), p.SetRAW_UserWhiteBalance(3, 1); },
       "-q 0 -r 2 1 1.5 1"},
      {"brightness 2", [](TIOParams& p) { p.SetRAW_Bright(2); }, "-q 0 -b 2"},
      {"gamma and toe slope", [](TIOParams& p) { p.SetRAW_Gamma(1.8), p.SetRAW_GammaToeSlope(2); }, "-q 0 -g 1.8 2"},
      {"no automatic brightness", [](TIOParams& p) { p.SetRAW_AutoBright(false); }, "-q 0 -W"},
      {"highlight blend", [](TIOParams& p) { p.SetRAW_Highlight(ieRAWHighlightBlend); }, "-q 0 -H 2"},
      {"Adobe RGB", [](TIOParams& p) { p.SetRAW_OutputColorSpace(iercsADOBE); }, "-q 0 -o 2"},
      {"raw colour", [](TIOParams& p) { p.SetRAW_OutputColorSpace(iercsRAW); }, "-q 0 -o 0"},
      {"four-colour interpolation", [](TIOParams& p) { p.SetRAW_FourColorRGB(true); }, "-q 0 -f"},
      {"16 bits", [](TIOParams& p) { p.SetNativePixelFormat(true); }, "-q 0 -6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ours = Path("ours.tif"), theirs = Path("tiny.dng.ppm");  // TIFF keeps 16 bits
    const Loaded l = Load(Path("tiny.dng"), c.setup, ours);
    ASSERT_TRUE(l.ok) << l.error;
    std::string switches = c.switches;
    if (switches.find("-g") == std::string::npos) switches += " -g 2.222 4.5";
    ASSERT_EQ(RunShell("dcraw_emu -t 0 " + switches + " " + Path("tiny.dng") + " >/dev/null 2>&1"), 0);
    EXPECT_LT(Mae(ours, theirs), 1e-6);
    if (std::string(c.switches).find("-6") != std::string::npos) {
      EXPECT_EQ(l.format, ie48RGB);
    }
  }
}

TEST_F(CameraRawInterop, EmbeddedPreviewWhenLargeEnough) {
  REQUIRE_TOOLS("convert", "compare");
  struct Case {
    const char* name;
    const char* file;
    int32_t minimum;  // 0: the default of 800
    int width, height;
  } cases[] = {
      {"small preview, low minimum", "tiny.dng", 16, 32, 24},
      {"small preview, default minimum", "tiny.dng", 0, 64, 48},
      {"1600 x 1200 preview, default minimum", "bigprev.dng", 0, 1600, 1200},
      {"640 x 480 preview, default minimum", "smallprev.dng", 0, 64, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = Path("preview.png");
    const Loaded l = Load(Path(c.file), [&](TIOParams& p) {
      p.SetRAW_GetEmbeddedJpeg(true);
      if (c.minimum) p.SetRAW_EmbeddedJpegMinWidth(c.minimum), p.SetRAW_EmbeddedJpegMinHeight(c.minimum);
    }, png);
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(l.width, c.width);
    EXPECT_EQ(l.height, c.height);
  }
  // The preview is the JPEG of the file, decoded as ImageMagick decodes it.
  Load(Path("tiny.dng"), [](TIOParams& p) {
    p.SetRAW_GetEmbeddedJpeg(true), p.SetRAW_EmbeddedJpegMinWidth(16), p.SetRAW_EmbeddedJpegMinHeight(16);
  }, Path("preview.png"));
  EXPECT_LT(Mae(Path("preview.png"), Path("prev.jpg")), 1.0 / 255);
}

// The EXIF thumbnail of a DNG is its main directory's picture, the preview.
TEST_F(CameraRawInterop, ExifThumbnailMode) {
  REQUIRE_TOOLS("convert");
  const Loaded l = Load(Path("tiny.dng"), [](TIOParams& p) { p.SetRAW_GetExifThumbnail(true); });
  ASSERT_TRUE(l.ok) << l.error;
  EXPECT_EQ(l.width, 32);
  EXPECT_EQ(l.height, 24);
}

// Matching the colours to a blue preview moves the decoded picture's
// colours towards blue.
TEST_F(CameraRawInterop, ColoursMatchedToThePreview) {
  REQUIRE_TOOLS("convert");
  auto blueness = [&](bool match) {
    TRedorIvIO io;
    io.GetParams().SetRAW_AutoAdjustColors(match);
    EXPECT_TRUE(io.LoadFromFile(Path("blueprev.dng"), int32_t(ioRAW))) << io.LastError();
    const TIEBitmap& b = *io.IEBitmap();
    double sum = 0;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) sum += b.GetScanLine(y)[3 * x] - b.GetScanLine(y)[3 * x + 2];
    return sum / (double(b.Width()) * b.Height());
  };
  const double plain = blueness(false), matched = blueness(true);
  EXPECT_GT(matched, plain + 50) << plain << " " << matched;
}

TEST_F(CameraRawInterop, ACancelStopsTheDecoder) {
  REQUIRE_TOOLS("convert");
  TMemoryStream s(ReadFileBytes(Path("tiny.dng")));
  TIEBitmap b;
  TIOParams p;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  int calls = 0;
  progress.OnProgress = [&](void*, int32_t) {
    if (++calls == 2) aborting = true;
  };
  IEReadCameraRAWStream(s, b, p, false, progress, ieenDLL);
  EXPECT_TRUE(aborting);
  EXPECT_LT(calls, 5);  // LibRaw stopped at its next step
  EXPECT_TRUE(b.IsEmpty());
}

// Orientation 6: LibRaw turns the decoded image; the preview, stored as the
// sensor lies and wider than high, is turned by the reader.
TEST_F(CameraRawInterop, OrientationTurnsImageAndPreview) {
  REQUIRE_TOOLS("convert");
  struct Case {
    const char* name;
    bool adjust, preview;
    int width, height;
  } cases[] = {
      {"image, adjusted", true, false, 48, 64},
      {"image, as stored", false, false, 64, 48},
      {"preview, adjusted", true, true, 24, 32},
      {"preview, as stored", false, true, 32, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded l = Load(Path("portrait.dng"), [&](TIOParams& p) {
      p.SetEnableAdjustOrientation(c.adjust);
      p.SetRAW_GetEmbeddedJpeg(c.preview);
      p.SetRAW_EmbeddedJpegMinWidth(16), p.SetRAW_EmbeddedJpegMinHeight(16);
    });
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(l.width, c.width);
    EXPECT_EQ(l.height, c.height);
  }
}

TEST_F(CameraRawInterop, DamagedCopyFallsBackToThePreview) {
  REQUIRE_TOOLS("convert");
  {
    TMemoryStream s(ReadFileBytes(Path("cut.dng")));
    TIEBitmap b;
    TIOParams p;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    IEReadCameraRAWStream(s, b, p, false, progress, ieenDLL);
    EXPECT_TRUE(aborting);
    EXPECT_NE(CameraRawLastError().find("Cannot decode the camera file"), std::string::npos);
  }
  const Loaded fallback = Load(Path("cut.dng"), [](TIOParams& p) {
    p.SetRAW_EmbeddedJpegMinWidth(16), p.SetRAW_EmbeddedJpegMinHeight(16);
  });
  EXPECT_TRUE(fallback.ok) << fallback.error;
  EXPECT_EQ(fallback.width, 32);
  EXPECT_EQ(fallback.height, 24);
  const Loaded tooSmall = Load(Path("cut.dng"));
  EXPECT_FALSE(tooSmall.ok);
  EXPECT_FALSE(tooSmall.error.empty());
  SetRawEngine(ieenLegacy);  // the engine falls back only after the support-library road
  EXPECT_FALSE(Load(Path("cut.dng"), [](TIOParams& p) {
                 p.SetRAW_EmbeddedJpegMinWidth(16), p.SetRAW_EmbeddedJpegMinHeight(16);
               }).ok);
}

// The legacy road reads the same options from its argument list, through
// the stream; the decoded pixels agree with the support-library road.
TEST_F(CameraRawInterop, LegacyEngineDecodesAsTheLibraryEngine) {
  REQUIRE_TOOLS("convert", "compare");
  const Loaded library = Load(Path("tiny.dng"), [](TIOParams& p) { p.SetRAW_Bright(1.5); }, Path("library.png"));
  SetRawEngine(ieenLegacy);
  const Loaded legacy = Load(Path("tiny.dng"), [](TIOParams& p) { p.SetRAW_Bright(1.5); }, Path("legacy.png"));
  ASSERT_TRUE(library.ok && legacy.ok) << library.error << legacy.error;
  EXPECT_EQ(legacy.camera, library.camera);
  EXPECT_LT(Mae(Path("library.png"), Path("legacy.png")), 0.25 / 255);
}

TEST_F(CameraRawInterop, ContentTestAndKtvtool) {
  REQUIRE_TOOLS("convert");
  const std::string anonymous = Path("camera.bin");
  WriteFileBytes(anonymous, ReadFileBytes(Path("tiny.dng")));
  EXPECT_EQ(FindFileFormat(anonymous, ffContentOnly), int32_t(ioRAW));
  const std::string tool = std::string(KTV_BIN_DIR) + "/ktvtool";
  if (!HaveTool(tool)) GTEST_SKIP() << "ktvtool is not built";
  const std::string info = CommandOutput(tool + " image info " + Path("tiny.dng") + " 2>&1");
  EXPECT_NE(info.find("type 20 \"Camera Raw Image\""), std::string::npos) << info;
  EXPECT_NE(info.find("size 64 x 48"), std::string::npos) << info;
  EXPECT_NE(info.find("exif-make Testmake"), std::string::npos) << info;
  // The preview through --param, as the planning notes ask.
  ASSERT_EQ(RunShell(tool + " image convert " + Path("tiny.dng") + " " + Path("p.png") +
                     " --param RAW_GetEmbeddedJpeg=1 --param RAW_EmbeddedJpegMinWidth=16"
                     " --param RAW_EmbeddedJpegMinHeight=16"),
            0);
  EXPECT_EQ(CommandOutput("identify -format '%w %h' " + Path("p.png")), "32 24");
}

}  // namespace
