// Colour management of the JPEG reader: an Adobe RGB picture, by its
// embedded profile or by the EXIF interoperability index "R03", against
// ImageMagick's conversion to sRGB, and untouched without colour management.
#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/metadata/ICC.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/tiff/TIFF.h"

#include "JpegTestSupport.h"

#include <algorithm>
#include <cstdlib>

using namespace jpegtest;

namespace {

// The largest difference of one sample between two pictures of one size.
int MaxDifference(const Pnm& a, const Pnm& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) most = std::max(most, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return most;
}

// Decodes a file as the image load engine does.
TIEBitmap Load(const std::string& file, TIOParams& params, bool colourManagement) {
  IEGlobalSettings().EnableCMS = colourManagement;
  TMemoryStream stream(ReadFile(file));
  std::atomic<bool> flag{false};
  TProgressRec progress;
  NullProgressRec(flag, true, progress);
  TIEBitmap bmp;
  ReadJpegStream(stream, bmp, params, progress);
  IEGlobalSettings().EnableCMS = false;
  EXPECT_FALSE(flag.load());
  return bmp;
}

bool HasMarker(TIOParams& params, int code) {
  for (int i = 0; i < params.JPEG_MarkerList().Count(); ++i)
    if (params.JPEG_MarkerList().MarkerType(i) == code) return true;
  return false;
}

}  // namespace

TEST(JpegColour, AdobeRgbPicturesShowAsImageMagickConvertsThem) {
  KTV_REQUIRE_TOOLS("djpeg", "cjpeg", "convert", "exiftool");
  const std::string icc = "/usr/share/color/icc/ghostscript/";
  const std::string adobe = icc + "a98.icc", srgb = icc + "srgb.icc";
  if (!std::filesystem::exists(adobe) || !std::filesystem::exists(srgb)) GTEST_SKIP() << "no ICC profiles in " << icc;
  IEInstallTiffExifHooks();
  ScratchDir dir;
  const std::string src = dir / "s.ppm", plain = dir / "plain.jpg", embedded = dir / "embedded.jpg",
                    r03 = dir / "r03.jpg";
  ASSERT_EQ(Shell("convert -size 160x120 -seed 6 plasma:fractal -depth 8 " + src + " && cjpeg -quality 95 " + src +
                  " > " + plain + " && convert " + plain + " -profile " + adobe + " " + embedded + " && cp " + plain +
                  " " + r03 + " && exiftool -q -overwrite_original -InteropIndex=R03 " + r03),
            0);
  struct Case {
    const char* name;
    std::string file;
    std::string toSrgb;  // ImageMagick's options that give the sRGB pixels
    bool savedProfile;   // the file's profile is among the saved markers
  };
  const Case cases[] = {
      {"embedded profile", embedded, "-profile " + srgb, true},
      {"interoperability index R03", r03, "-profile " + adobe + " -profile " + srgb, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ref = dir / "ref.ppm";
    ASSERT_EQ(Shell("convert " + c.file + " " + c.toSrgb + " -depth 8 " + ref), 0);
    const Pnm converted = ReadPnmFile(ref), decoded = Djpeg(c.file);
    ASSERT_GT(MaxDifference(converted, decoded), 10) << "the profile changes too little to show";

    TIOParams offParams;
    const TIEBitmap off = Load(c.file, offParams, false);
    EXPECT_TRUE(SamePixels(FromBitmap(off), decoded));
    ASSERT_NE(off.ColorProfile(), nullptr);
    EXPECT_EQ(off.ColorProfile()->Description().empty(), false);
    EXPECT_EQ(HasMarker(offParams, 0xE2), c.savedProfile);

    TIOParams onParams;
    const TIEBitmap on = Load(c.file, onParams, true);
    EXPECT_LE(MaxDifference(FromBitmap(on), converted), 2);
    EXPECT_TRUE(onParams.InputICCProfile().IsApplied());
    EXPECT_FALSE(HasMarker(onParams, 0xE2)) << "the applied profile would be saved again";
    EXPECT_EQ(onParams.EXIF_InteropIndex(), c.savedProfile ? "" : "R03");
  }
}

// With the index reset after use, an applied R03 profile leaves no index;
// with the index ignored the picture stays as decoded.
TEST(JpegColour, InteroperabilityIndexUsage) {
  KTV_REQUIRE_TOOLS("djpeg", "cjpeg", "convert", "exiftool");
  IEInstallTiffExifHooks();
  ScratchDir dir;
  const std::string r03 = dir / "r03.jpg";
  ASSERT_EQ(Shell("convert -size 64x48 -seed 2 plasma:fractal -depth 8 ppm:- | cjpeg > " + r03 +
                  " && exiftool -q -overwrite_original -InteropIndex=R03 " + r03),
            0);
  const Pnm decoded = Djpeg(r03);
  struct Case {
    TIEEXIFInteroperabilityIndexUsage usage;
    bool converted;
    const char* indexAfter;
  };
  for (const Case& c : {Case{ieiiNone, false, "R03"}, Case{ieiiApplyAndReset, true, ""}}) {
    SCOPED_TRACE(int(c.usage));
    IEGlobalSettings().EXIFInteroperabilityIndexUsage = c.usage;
    TIOParams params;
    const TIEBitmap bmp = Load(r03, params, true);
    IEGlobalSettings().EXIFInteroperabilityIndexUsage = ieiiApplyOnly;
    EXPECT_EQ(!SamePixels(FromBitmap(bmp), decoded), c.converted);
    EXPECT_EQ(params.EXIF_InteropIndex(), c.indexAfter);
    EXPECT_EQ(params.EXIF_InteropVersion().empty(), c.converted);
  }
}
