// The JPEG codec through the image load and save engine: detection by
// content, the marker refresh before a save, and a file round trip.
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/image/jpeg/JpegCodecAdapter.h"
#include "formats/image/jpeg/JpegReader.h"

#include "JpegTestSupport.h"

using namespace jpegtest;

namespace {

TEST(JpegEngineAdapter, LoadsByContentAndSavesWithTheBlocks) {
  KTV_REQUIRE_TOOLS("djpeg", "cjpeg", "convert");
  ScratchDir dir;
  ASSERT_EQ(Shell("convert -size 120x90 -seed 4 plasma:fractal -depth 8 " + (dir / "s.ppm") + " && cjpeg " +
                  (dir / "s.ppm") + " > " + (dir / "s.jpg")),
            0);
  std::vector<uint8_t> bytes(20, 0);  // junk before the start
  const std::vector<uint8_t> jpeg = ReadFile(dir / "s.jpg");
  bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
  WriteFile(dir / "noext", bytes);

  TIEBitmap bmp;
  TRedorIvIO io(&bmp);
  ASSERT_TRUE(io.LoadFromFile(dir / "noext", true)) << io.LastError();
  EXPECT_TRUE(SamePixels(FromBitmap(bmp), Djpeg(dir / "s.jpg")));
  EXPECT_EQ(io.GetParams().FileType(), ioJPEG);

  io.GetParams().IPTC_Info().AddStringItem(2, 120, "Engine caption");
  io.GetParams().IPTC_Info().SetUserChanged(true);
  io.GetParams().SetXMP_Info("<x:xmpmeta/>");
  ASSERT_TRUE(io.SaveToFile(dir / "out.jpg"));
  TIEBitmap back;
  TIOParams params;
  TMemoryStream in(ReadFile(dir / "out.jpg"));
  std::atomic<bool> flag{false};
  TProgressRec progress;
  NullProgressRec(flag, true, progress);
  ReadJpegStream(in, back, params, progress);
  EXPECT_FALSE(flag.load());
  EXPECT_EQ(back.Width(), 120);
  EXPECT_EQ(params.XMP_Info(), "<x:xmpmeta/>");
  ASSERT_EQ(params.IPTC_Info().Count(), 1);
  EXPECT_EQ(params.IPTC_Info().StringItem(0), "Engine caption");
  if (HaveTool("exiftool")) {
    EXPECT_EQ(Output("exiftool -s3 -IPTC:Caption-Abstract " + (dir / "out.jpg")), "Engine caption\n");
  }
}

TEST(JpegEngineAdapter, MarkerRefreshReplacesOldBlocks) {
  TIOParams params;
  TIEMarkerList& m = params.JPEG_MarkerList();
  const std::string oldXmp = std::string(kXmpJpegNamespace, sizeof kXmpJpegNamespace) + "<old/>";
  m.AddMarker(0xE1, oldXmp.data(), oldXmp.size());
  m.AddMarker(0xED, "old IPTC", 8);
  m.AddMarker(0xE1, "REDORIVANNOTold", 15);
  params.SetXMP_Info("<new/>");
  params.IPTC_Info().SetUserChanged(true);  // an emptied list removes the APP13
  params.RedorIvAnnot().Data() = "REDORIVANNOTnew";
  IERefreshJpegMarkers(params);
  std::vector<std::string> app1;
  for (int i = 0; i < m.Count(); ++i) {
    EXPECT_NE(m.MarkerType(i), 0xED);
    if (m.MarkerType(i) == 0xE1) app1.push_back(m.MarkerBytes(i));
  }
  EXPECT_EQ(app1, std::vector<std::string>({std::string(kXmpJpegNamespace, sizeof kXmpJpegNamespace) + "<new/>",
                                            "REDORIVANNOTnew"}));
}

}  // namespace
