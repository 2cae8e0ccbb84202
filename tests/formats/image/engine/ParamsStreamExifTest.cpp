// The parameter stream's embedded TIFF: EXIF fields travel through it (the
// TIFF writer and reader of the engine's codecs), and a block saved, loaded
// and saved again is the same bytes.
#include "formats/image/metadata/IOParamsStream.h"

#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/tiff/TIFF.h"

#include <gtest/gtest.h>

TEST(ParamsStreamExif, ExifFieldsComeBackThroughTheEmbeddedTiff) {
  IEInstallTiffExifHooks();
  TIOParams a;
  a.SetEXIF_Make("ACME"), a.SetEXIF_Model("Z1"), a.SetEXIF_ISOSpeedRatings({200, 0});
  a.SetEXIF_HasEXIFData(true);
  // The TIFF reader fills the EXIF resolution from the resolution tags.
  a.SetEXIF_XResolution(300), a.SetEXIF_YResolution(300);
  a.SetTIFF_ImageDescription("beschrieben");
  TMemoryStream first;
  IOParamsSaveToStream(a, first);
  TIOParams b;
  first.SetPosition(0);
  IOParamsLoadFromStream(b, first, true);
  EXPECT_EQ(b.EXIF_Make(), "ACME");
  EXPECT_EQ(b.EXIF_Model(), "Z1");
  EXPECT_EQ(b.EXIF_ISOSpeedRatings()[0], 200);
  EXPECT_TRUE(b.EXIF_HasEXIFData());
  EXPECT_EQ(b.TIFF_ImageDescription(), "beschrieben");
  TMemoryStream again;
  IOParamsSaveToStream(b, again);
  EXPECT_EQ(again.Bytes(), first.Bytes());
}
