/*
 * Checks the EXIF helper functions and the EXIF fields of the parameter block, each test on input
 * it builds itself. Raw bytes are tested for the block header and searched for an embedded TIFF
 * header. The accessors ending in 2 are text views of numeric fields: the getter formats the
 * number, and the setter parses text back into it or raises an error and leaves it unchanged. GPS
 * coordinates and image orientation are checked by their effect on related fields and on pixels.
 */
#include "formats/image/metadata/Exif.h"

#include <gtest/gtest.h>

#include <cmath>

#include "formats/image/metadata/IOParams.h"

namespace {

TEST(Exif, BlockHeaderCheck) {
  // Three bytes are too few, and in the next case the fifth byte must be zero when it is present.
  EXPECT_FALSE(CheckEXIFFromStandardBuffer("Exi", 3));
  EXPECT_FALSE(CheckEXIFFromStandardBuffer("Exif1\0", 6));
  EXPECT_TRUE(CheckEXIFFromStandardBuffer("Exif\0\0MM", 8));
  EXPECT_TRUE(CheckEXIFFromStandardBuffer("Exif", 4));
}

// The 12 zero bytes are the room one directory entry takes, so the entry count of 1 is matched by
// data.
std::string TiffHeader() {
  // Little-endian header, first IFD at 8 with 1 entry.
  return std::string("II\x2A\x00\x08\x00\x00\x00\x01\x00", 10) + std::string(12, '\0');
}

TEST(Exif, SearchFindsTheTiffHeader) {
  std::string atStart = TiffHeader();
  EXPECT_EQ(IESearchEXIFInfo(reinterpret_cast<const uint8_t*>(atStart.data()), atStart.size()), 0);
  // Deep in the file after "Exif\0", across a 131072-byte boundary.
  std::string deep(131070, 'z');
  // "Exif" starts two bytes before the boundary. The result is the offset of the "II" after the
  // six marker bytes: 131070 + 6 = 131076.
  deep += std::string("Exif\0\0", 6) + TiffHeader() + std::string(100, 'z');
  EXPECT_EQ(IESearchEXIFInfo(reinterpret_cast<const uint8_t*>(deep.data()), deep.size()), 131076);
  std::string none(1000, 'q');
  EXPECT_EQ(IESearchEXIFInfo(reinterpret_cast<const uint8_t*>(none.data()), none.size()), -1);
  std::string badIfd = std::string("MM\x00\x2A\x00\x00\x00\x08\x00\x00", 10);  // entry count 0
  EXPECT_EQ(IESearchEXIFInfo(reinterpret_cast<const uint8_t*>(badIfd.data()), badIfd.size()), -1);
}

TEST(Exif, TagSizes) {
  // The index is the TIFF type code, for example 3 (SHORT) with 2 bytes and 5 (RATIONAL) with 8.
  // Codes outside the known range give 0.
  const int expected[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8, 0};
  for (int t = 0; t < 20; ++t) EXPECT_EQ(IETIFFCalcTagSize(t), expected[t]) << t;
  EXPECT_EQ(IETIFFCalcTagSize(-3), 0);
}

TEST(Exif, Dates) {
  TDateTime d = EXIFDateToDateTime("2021:03:04 05:06:07");
  EXPECT_EQ(DateTimeToEXIFDate(d), "2021:03:04 05:06:07");
  // Impossible, zero and blank dates all give 0, the value that turns back into an empty string.
  EXPECT_EQ(EXIFDateToDateTime("2021:13:04 05:06:07"), 0);
  EXPECT_EQ(EXIFDateToDateTime("0000:00:00 00:00:00"), 0);
  EXPECT_EQ(EXIFDateToDateTime("  "), 0);
  EXPECT_EQ(EXIFDateToDateTime("2021:02:30 05:06:07"), 0);
  EXPECT_EQ(DateTimeToEXIFDate(0), "");
  // TDateTime counts days from 30 December 1899, so the following day is 1.
  EXPECT_DOUBLE_EQ(EXIFDateToDateTime("1899:12:31 00:00:00"), 1.0);
}

TEST(Exif, TextViewsOfValues) {
  TIOParams p;
  struct Case {
    double exposure;
    const char* text;
  } exposures[] = {{0.004, "1/250"}, {2.0, "2"}, {-1, ""}};
  for (const auto& c : exposures) {
    p.SetEXIF_ExposureTime(c.exposure);
    EXPECT_EQ(p.EXIF_ExposureTime2(), c.text);
  }
  // The text after the fraction is ignored: 1/125 is 0.008.
  p.SetEXIF_ExposureTime2("1/125 second");
  EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime(), 0.008);
  EXPECT_THROW(p.SetEXIF_ExposureTime2("soon"), EConvertError);
  EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime(), 0.008);

  // The field is a base-2 logarithm: 8 means 1/2^8 = 1/256 second, and 0 means 1 second. The text
  // setter takes the logarithm, hence the tolerance below.
  p.SetEXIF_ShutterSpeedValue(8);
  EXPECT_EQ(p.EXIF_ShutterSpeedValue2(), "1/256");
  p.SetEXIF_ShutterSpeedValue(0);
  EXPECT_EQ(p.EXIF_ShutterSpeedValue2(), "1");
  p.SetEXIF_ShutterSpeedValue(-1);
  EXPECT_EQ(p.EXIF_ShutterSpeedValue2(), "");
  p.SetEXIF_ShutterSpeedValue2("1/256");
  EXPECT_NEAR(p.EXIF_ShutterSpeedValue(), 8, 1e-9);

  // Aperture is logarithmic as well: f = 2^(4/2) = 4. The f-number further down is stored
  // directly.
  p.SetEXIF_ApertureValue(4);
  EXPECT_EQ(p.EXIF_ApertureValue2(), "f/4");
  EXPECT_EQ(p.EXIF_MaxApertureValue2(), "");
  p.SetEXIF_FNumber2("F/2.8");
  EXPECT_DOUBLE_EQ(p.EXIF_FNumber(), 2.8);
  EXPECT_EQ(p.EXIF_FNumber2(), "f/2.8");

  p.SetEXIF_XResolution(300);
  EXPECT_EQ(p.EXIF_XResolution2(), "1/300");
  p.SetEXIF_XResolution2("1/72 inch");
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), 72);
  // Setting the EXIF resolution also moves the DPI, and the refused text below must change
  // neither.
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_THROW(p.SetEXIF_XResolution2("72"), EConvertError);
  EXPECT_EQ(p.DpiX(), 72);
}

TEST(Exif, GpsCoordinates) {
  TIOParams p;
  // The sign goes into the reference letter, and the parts hold the magnitude: 33 degrees and 30
  // minutes. Setting a coordinate also fills in the version.
  p.SetEXIF_GPSLatitude(-33.5);
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "S");
  EXPECT_EQ(p.EXIF_GPSLatitudeDegrees(), 33);
  EXPECT_EQ(p.EXIF_GPSLatitudeMinutes(), 30);
  EXPECT_NEAR(p.EXIF_GPSLatitudeSeconds(), 0, 1e-9);
  EXPECT_EQ(p.EXIF_GPSVersionID(), "2.2.0.0");
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitude(), -33.5);
  EXPECT_EQ(p.EXIF_GPSLatitude_Str(), "33\xC2\xB0 30' 0\" S");
  p.SetEXIF_GPSLongitudeDegrees(-10);
  p.SetEXIF_GPSLongitudeMinutes(30);
  // Needed after setting single parts: it combines them and splits the sum again, moving the sign
  // into "W".
  p.AdjustGPSCoordinates();  // -10 + 30/60 = -9.5
  EXPECT_EQ(p.EXIF_GPSLongitudeRef(), "W");
  EXPECT_EQ(p.EXIF_GPSLongitudeDegrees(), 9);
  EXPECT_EQ(p.EXIF_GPSLongitudeMinutes(), 30);
  EXPECT_EQ(p.EXIF_GPSDestLatitudeRef(), "");  // empty coordinates stay empty
}

TEST(Exif, HasEXIFDataNeedsFiveFields) {
  TIOParams p;
  p.SetEXIF_Make("Maker");
  p.SetEXIF_Model("Model");
  p.SetEXIF_Software("Soft");
  p.SetEXIF_FocalLength(50);
  p.CheckHasEXIFData();
  EXPECT_FALSE(p.EXIF_HasEXIFData());
  // The fifth filled field tips the check, which has to be run again to update the flag.
  p.SetEXIF_ApertureValue(4);
  p.CheckHasEXIFData();
  EXPECT_TRUE(p.EXIF_HasEXIFData());
}

TEST(Exif, OrientationTurnsTheImageUpright) {
  for (int code = 1; code <= 8; ++code) {
    TIEBitmap bmp(4, 2, ie24RGB);
    // One marked corner tells the turns apart: code 6 takes it to the top left, code 3 to the top
    // right. Codes 5 to 8 also swap the sides, 4x2 becoming 2x4.
    bmp.SetPixelRGB(0, 1, CreateRGB(255, 0, 0));  // stored bottom-left
    IEAdjustEXIFOrientation(bmp, code);
    bool transposed = code >= 5;
    EXPECT_EQ(bmp.Width(), transposed ? 2 : 4) << code;
    if (code == 6) {
      EXPECT_EQ(bmp.GetPixelRGB(0, 0), CreateRGB(255, 0, 0));
    } else if (code == 1) {
      EXPECT_EQ(bmp.GetPixelRGB(0, 1), CreateRGB(255, 0, 0));
    } else if (code == 3) {
      EXPECT_EQ(bmp.GetPixelRGB(3, 0), CreateRGB(255, 0, 0));
    }
  }
}

}  // namespace
