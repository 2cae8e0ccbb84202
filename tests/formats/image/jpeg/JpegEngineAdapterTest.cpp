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
  // With 20 zero bytes in front and no extension on the file name, only a search of the content
  // can recognise the picture.
  std::vector<uint8_t> bytes(20, 0);  // junk before the start
  const std::vector<uint8_t> jpeg = ReadFile(dir / "s.jpg");
  bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
  WriteFile(dir / "noext", bytes);

  TIEBitmap bmp;
  TRedorIvIO io(&bmp);
  ASSERT_TRUE(io.LoadFromFile(dir / "noext", true)) << io.LastError();
  // The reference is decoded from the file without junk, so the junk must not influence a single
  // pixel.
  EXPECT_TRUE(SamePixels(FromBitmap(bmp), Djpeg(dir / "s.jpg")));
  EXPECT_EQ(io.GetParams().FileType(), ioJPEG);

  io.GetParams().IPTC_Info().AddStringItem(2, 120, "Engine caption");
  // AddStringItem changes the list, and the changed mark tells the save that the IPTC block has to
  // be written anew from it.
  io.GetParams().IPTC_Info().SetUserChanged(true);
  io.GetParams().SetXMP_Info("<x:xmpmeta/>");
  ASSERT_TRUE(io.SaveToFile(dir / "out.jpg"));
  TIEBitmap back;
  TIOParams params;
  // The saved file is read back with the JPEG reader directly, so a fault in the engine's own
  // loading cannot hide one in its saving.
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
  // exiftool is optional here, unlike the tools required at the top: without it only this outside
  // check of the caption is dropped.
  if (HaveTool("exiftool")) {
    EXPECT_EQ(Output("exiftool -s3 -IPTC:Caption-Abstract " + (dir / "out.jpg")), "Engine caption\n");
  }
}

TEST(JpegEngineAdapter, MarkerRefreshReplacesOldBlocks) {
  TIOParams params;
  TIEMarkerList& m = params.JPEG_MarkerList();
  // The size of the namespace array includes its closing NUL, which belongs to the signature in
  // the segment; a plain C string conversion would lose it.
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
  // Exactly two APP1 blocks may remain, the new XMP first and the new annotation second. Blocks
  // appended beside the old ones would make the list longer.
  EXPECT_EQ(app1, std::vector<std::string>({std::string(kXmpJpegNamespace, sizeof kXmpJpegNamespace) + "<new/>",
                                            "REDORIVANNOTnew"}));
}

}  // namespace

namespace {

// The position of the n-th (from 1) start-of-scan marker.
size_t ScanStart(const std::vector<uint8_t>& jpeg, int n) {
  // The search starts behind the two SOI bytes. The short-circuit lets n fall only on a match: for
  // n = 2 the first FF DA brings it to 1 and the second to 0. A result of 0 means not found, as no
  // scan can begin there.
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA && --n == 0) return i;
  return 0;
}

// The output of a shell command with its stderr, then "exit N".
std::string RunWithStatus(const std::string& command) { return Output(command + " 2>&1; echo \"exit $?\""); }

}  // namespace

// A picture cut short loads as far as it goes, but the loss is told: the
// warning fields are set and ktvtool warns, and converts only when allowed.
TEST(JpegEngineAdapter, TruncatedPictureLoadsWithItsWarningAndConvertRefusesIt) {
  KTV_REQUIRE_TOOLS("cjpeg", "convert");
  const std::string tool = std::string(KTV_BIN_DIR) + "/ktvtool";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "ktvtool is not built";
  ScratchDir dir;
  ASSERT_EQ(Shell("convert -size 400x300 -seed 5 plasma:fractal -depth 8 " + (dir / "s.ppm")), 0);
  ASSERT_EQ(Shell("cjpeg -quality 95 " + (dir / "s.ppm") + " > " + (dir / "base.jpg")), 0);
  ASSERT_EQ(Shell("cjpeg -quality 95 -progressive " + (dir / "s.ppm") + " > " + (dir / "prog.jpg")), 0);
  const std::vector<uint8_t> base = ReadFile(dir / "base.jpg"), prog = ReadFile(dir / "prog.jpg");
  // A result of 0 would turn the last case into an empty file instead of a partial picture.
  ASSERT_GT(ScanStart(prog, 2), 0u);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool partial;
  };
  // The progressive file is cut exactly between two scans, so the data it has is intact and only
  // the missing remainder can cause the warning.
  const Case cases[] = {
      {"whole", base, false},
      {"cut at 10 %", std::vector<uint8_t>(base.begin(), base.begin() + long(base.size() / 10)), true},
      {"cut before its second scan", std::vector<uint8_t>(prog.begin(), prog.begin() + long(ScanStart(prog, 2))),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir / "in.jpg", out = dir / "out.png";
    WriteFile(in, c.bytes);
    TIEBitmap bmp;
    TRedorIvIO io(&bmp);
    // Loading succeeds even for the cut files, at full width; the loss is visible only in the
    // warning count.
    ASSERT_TRUE(io.LoadFromFile(in, true)) << io.LastError();
    EXPECT_EQ(bmp.Width(), 400);
    EXPECT_EQ(io.GetParams().JPEG_WarningTot() > 0, c.partial);

    const std::string warning = "ktvtool: warning: " + in + ": the JPEG data is damaged or incomplete";
    // The file left by the previous case has to go, or the existence check after the refused
    // conversion would find it.
    std::remove(out.c_str());
    const std::string converted = RunWithStatus(tool + " image convert " + in + " " + out);
    EXPECT_EQ(converted.find(warning) != std::string::npos, c.partial) << converted;
    EXPECT_NE(converted.find(c.partial ? "exit 1" : "exit 0"), std::string::npos) << converted;
    EXPECT_EQ(std::filesystem::exists(out), !c.partial);
    // The same input is converted again with the permission given, and now a partial picture must
    // also end with status 0 and a file.
    const std::string allowed = RunWithStatus(tool + " image convert " + in + " " + out + " --allow-partial");
    EXPECT_NE(allowed.find("exit 0"), std::string::npos) << allowed;
    EXPECT_TRUE(std::filesystem::exists(out));
    // Asking for information still warns about a damaged file, but does not count as a failure.
    const std::string info = RunWithStatus(tool + " image info " + in);
    EXPECT_EQ(info.find(warning) != std::string::npos, c.partial) << info;
    EXPECT_NE(info.find("exit 0"), std::string::npos) << info;
  }
}
