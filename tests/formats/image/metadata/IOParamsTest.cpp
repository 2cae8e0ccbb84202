/*
 * Checks the parameter block both as a whole and property by property. The broad cases walk
 * IOParamsFieldTable, whose entries can print a field, change it and carry flags: a block is
 * changed throughout, dumped to text, put through a copy or reset, and dumped again, with the
 * flags saying which value to expect. The remaining cases pin down what a table cannot express,
 * such as setters that write other fields, objects created on demand, metadata resets, derived
 * units and progress reporting. A field added to the table is covered by the broad cases without
 * further code, provided its flags are right.
 */
#include "formats/image/metadata/IOParams.h"

#include <gtest/gtest.h>

#include <map>

#include "formats/image/metadata/DicomTags.h"
#include "formats/image/metadata/Exif.h"
#include "formats/image/metadata/ICC.h"
#include "formats/image/metadata/ProgressRec.h"

namespace {

// Takes a text snapshot keyed by field name, so later changes to the block do not affect it. Names
// have to be unique in the table, since a second entry of the same name would overwrite the first.
std::map<std::string, std::string> Dump(const TIOParams& p) {
  std::map<std::string, std::string> out;
  for (const auto& f : IOParamsFieldTable()) out[f.name] = f.text(p);
  return out;
}

// Moves the fields off their defaults. The comparisons below depend on that: a field still at its
// default would look copied or reset even if nothing had touched it.
void PerturbAll(TIOParams& p) {
  for (const auto& f : IOParamsFieldTable()) f.perturb(p);
}

TEST(IOParams, FreshBlockHasTheDocumentedDefaults) {
  TIOParams p;
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 300);
  EXPECT_EQ(p.Width(), 0);
  EXPECT_EQ(p.Height(), 0);
  EXPECT_EQ(p.TIFF_Orientation(), 1);
  // A fresh block has TIFF orientation 1 and EXIF orientation 0; the two agree only once one of
  // the setters has run.
  EXPECT_EQ(p.EXIF_Orientation(), 0);
  EXPECT_EQ(p.JPEG_Quality(), 80);
  EXPECT_TRUE(p.EXIF_Tags().empty());
  EXPECT_EQ(p.BitsPerSample(), 8);
  EXPECT_EQ(p.SamplesPerPixel(), 3);
  EXPECT_EQ(p.GIF_Version(), "GIF89a");
  EXPECT_EQ(p.GIF_Action(), ioGIF_DrawBackground);
  EXPECT_EQ(p.TIFF_SubIndex(), -1);
  EXPECT_EQ(p.JPEG_CromaSubsampling(), ioJPEG_HIGH);
  EXPECT_DOUBLE_EQ(p.J2000_Rate(), 0.95);
  EXPECT_EQ(p.ICO_Background(), CreateRGB(255, 255, 255));
  EXPECT_EQ(p.ICO_BitCount()[0], 8);
  EXPECT_EQ(p.ICO_BitCount()[1], 0);
  EXPECT_EQ(p.PS_Title(), "No Title");
  EXPECT_EQ(p.PDF_Compression(), ioPDF_G4FAX);
  EXPECT_DOUBLE_EQ(p.RAW_Gamma(), 2.222);
  EXPECT_EQ(p.RAW_EmbeddedJpegMinWidth(), 800);
  EXPECT_DOUBLE_EQ(p.EXIF_BrightnessValue(), -1000);
  EXPECT_DOUBLE_EQ(p.EXIF_WhitePoint()[1], -1);
  EXPECT_EQ(p.SVG_ImageCompression(), 8);
  EXPECT_GT(p.TGA_Date(), 40000);  // today
  // The Assigned queries look without creating, whereas the plain accessors create the object on
  // first use.
  EXPECT_FALSE(p.InputICCProfile_Assigned());
  EXPECT_FALSE(p.DICOM_Tags_Assigned());
}

TEST(IOParams, AssignCopiesEveryFieldOfTheTable) {
  TIOParams source, dest;
  PerturbAll(source);
  const auto before = Dump(source);
  dest.Assign(source);
  const auto after = Dump(dest);
  for (const auto& f : IOParamsFieldTable()) {
    // A field flagged as not copied must differ from the source, which works only because the
    // source was changed and dest was not.
    if (f.flags & F_NOCOPY) { EXPECT_NE(after.at(f.name), before.at(f.name)) << f.name; }
    else EXPECT_EQ(after.at(f.name), before.at(f.name)) << f.name;
  }
}

TEST(IOParams, SetDefaultParamsRestoresEveryFieldOfTheTable) {
  TIOParams fresh, p;
  const auto defaults = Dump(fresh);
  PerturbAll(p);
  // Two references are needed: fields that are reset are compared with the defaults, kept ones
  // with this changed state.
  const auto perturbed = Dump(p);
  p.SetDefaultParams();
  const auto reset = Dump(p);
  for (const auto& f : IOParamsFieldTable()) {
    // With nothing attached the size has no default and stays.
    const std::string name = f.name;
    bool kept = (f.flags & F_KEEP) || name == "Width" || name == "Height";
    EXPECT_EQ(reset.at(f.name), kept ? perturbed.at(f.name) : defaults.at(f.name)) << f.name;
  }
}

TEST(IOParams, ResetEXIFTouchesOnlyTheEXIFGroup) {
  TIOParams fresh, p;
  const auto defaults = Dump(fresh);
  PerturbAll(p);
  const auto perturbed = Dump(p);
  // SetEXIF_Orientation also writes the TIFF orientation, so a reset that went through such
  // setters could change fields outside the group. Comparing the whole table brings that to light.
  p.ResetEXIF();
  const auto reset = Dump(p);
  for (const auto& f : IOParamsFieldTable())
    EXPECT_EQ(reset.at(f.name), (f.flags & F_EXIFGROUP) ? defaults.at(f.name) : perturbed.at(f.name)) << f.name;
}

TEST(IOParams, AssignCompressionInfoCopiesOnlyEncodingOptions) {
  TIOParams source, dest;
  PerturbAll(source);
  const auto src = Dump(source);
  const auto untouched = Dump(dest);
  dest.AssignCompressionInfo(source, false);
  auto got = Dump(dest);
  for (const auto& f : IOParamsFieldTable()) {
    // Flagged fields must arrive and the others must stay as they were in dest. EXIF_Orientation
    // is left out of the second check because the TIFF orientation setter writes it too, so it may
    // change without having the flag.
    if (f.flags & F_COMP) {
      EXPECT_EQ(got.at(f.name), src.at(f.name)) << f.name;
    } else if (std::string(f.name) != "EXIF_Orientation") {
      EXPECT_EQ(got.at(f.name), untouched.at(f.name)) << f.name;
    }
  }
  // With true as the second argument the PDF paper width and image options are required as well,
  // checked by name and not by flag.
  dest.AssignCompressionInfo(source, true);
  got = Dump(dest);
  EXPECT_EQ(got.at("PDF_PaperWidth"), src.at("PDF_PaperWidth"));
  EXPECT_EQ(got.at("PDF_ImageOptions"), src.at("PDF_ImageOptions"));
}

TEST(IOParams, AssignCopiesOwnedObjectsDeeply) {
  TIOParams source;
  source.IPTC_Info().AddStringItem(2, 120, "caption");
  source.JPEG_MarkerList().AddMarker(kJpegAPP13, "x", 1);
  source.InputICCProfile().Assign_sRGBProfile();
  source.DICOM_Tags().SetTagString(0x0010, 0x0010, "Doe^John", true);
  source.EnsureEXIF_Bitmap().Allocate(2, 2, ie24RGB);
  TRGB map[2] = {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6)};
  source.InitColorMap(2, map);
  TIOParams dest;
  dest.Assign(source);
  // Clearing the source after the copy exposes sharing: if dest pointed at the same lists, its
  // caption and tag would vanish too.
  source.IPTC_Info().Clear();
  source.DICOM_Tags().Clear();
  EXPECT_EQ(dest.IPTC_Info().StringItem(0), "caption");
  EXPECT_EQ(dest.JPEG_MarkerList().Count(), 1);
  EXPECT_EQ(dest.InputICCProfile().RawLength(), source.InputICCProfile().RawLength());
  EXPECT_EQ(dest.DICOM_Tags().GetTagString(0x0010, 0x0010), "Doe^John");
  // ASSERT and not EXPECT, because the next line dereferences the pointer; the colour map count
  // below guards its index in the same way.
  ASSERT_NE(dest.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(dest.EXIF_Bitmap()->Width(), 2);
  ASSERT_EQ(dest.ColorMapCount(), 2);
  EXPECT_EQ(dest.ColorMap()[1], CreateRGB(4, 5, 6));
  EXPECT_EQ(dest.DpiX(), source.DpiX());  // the EXIF copy does not drag the dpi to the unset 0
}

TEST(IOParams, SettersKeepTheirMirrors) {
  TIOParams p;
  // One general index feeds the index of each multi-page format checked here, and the image count
  // below does the same for pages and frames.
  p.SetImageIndex(3);
  EXPECT_EQ(p.TIFF_ImageIndex(), 3);
  EXPECT_EQ(p.GIF_ImageIndex(), 3);
  EXPECT_EQ(p.ICO_ImageIndex(), 3);
  EXPECT_EQ(p.CUR_ImageIndex(), 3);
  EXPECT_EQ(p.DCX_ImageIndex(), 3);
  p.SetImageCount(7);
  EXPECT_EQ(p.TIFF_ImageCount(), 7);
  EXPECT_EQ(p.GIF_ImageCount(), 7);
  EXPECT_EQ(p.AVI_FrameCount(), 7);
  EXPECT_EQ(p.MEDIAFILE_FrameCount(), 7);

  // The dpi is a whole number and is cut, not rounded, so 299.9 gives 299 while the EXIF value
  // keeps its fraction. In the other direction SetDpiX overwrites the EXIF value.
  p.SetEXIF_XResolution(299.9);
  EXPECT_EQ(p.DpiX(), 299);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), 299.9);
  p.SetDpiX(72);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), 72.0);

  // The width also becomes the load width, so code that wants a scaled load must set LoadToWidth
  // afterwards.
  p.SetWidth(640);
  EXPECT_EQ(p.LoadToWidth(), 640);
  p.SetTIFF_Orientation(6);
  EXPECT_EQ(p.EXIF_Orientation(), 6);
  p.SetEXIF_Orientation(3);
  EXPECT_EQ(p.TIFF_Orientation(), 3);
  p.SetGetThumbnail(true);
  EXPECT_TRUE(p.JPEG_GetExifThumbnail());
  EXPECT_TRUE(p.RAW_GetExifThumbnail());
  EXPECT_TRUE(p.IEN_GetThumbnail());
  p.SetEnableAdjustOrientation(true);
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation());
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation());
  // Index 9 is ignored on writing and reads as 0.0, with no error raised.
  p.SetRAW_UserWhiteBalance(9, 5.0);
  EXPECT_EQ(p.GetRAW_UserWhiteBalance(9), 0.0);
}

TEST(IOParams, NumericEXIFSettersMaintainTheTagList) {
  TIOParams p;
  p.SetEXIF_ExposureTime(0.004);
  // Setting the value a second time must not list the tag twice. 33434 is the EXIF number of the
  // exposure time, and the unset value -1 below takes it out again.
  p.SetEXIF_ExposureTime(0.005);
  EXPECT_EQ(p.EXIF_Tags(), TIEIntList{33434});
  p.SetEXIF_ExposureTime(-1);
  EXPECT_TRUE(p.EXIF_Tags().empty());
  p.SetEXIF_BrightnessValue(-1);  // its unset value is -1000
  EXPECT_EQ(p.EXIF_Tags(), TIEIntList{37379});
  // A width of 0 adds no tag, so the list still holds only the brightness.
  p.SetEXIF_ExifImageWidth(0);
  EXPECT_EQ(p.EXIF_Tags().size(), 1u);
}

TEST(IOParams, ResetInfoKeepsICCMarkersUnlessICCIsReset) {
  auto withMarkers = [](TIOParams& p) {
    p.JPEG_MarkerList().AddMarker(kJpegAPP2, "ICC_PROFILE", 11);
    p.JPEG_MarkerList().AddMarker(kJpegAPP1, "http://ns", 9);
    p.JPEG_MarkerList().AddMarker(kJpegAPP13, "Photoshop", 9);
  };
  TIOParams a;
  withMarkers(a);
  // APP2 carries the ICC profile, so clearing the markers alone leaves it in place; it goes only
  // when the ICC flag is given too.
  a.ResetInfo(ierJPEGMarkers);
  ASSERT_EQ(a.JPEG_MarkerList().Count(), 1);
  EXPECT_EQ(a.JPEG_MarkerList().MarkerType(0), kJpegAPP2);
  TIOParams b;
  withMarkers(b);
  b.ResetInfo(ierJPEGMarkers | ierICC);
  EXPECT_EQ(b.JPEG_MarkerList().Count(), 0);
}

TEST(IOParams, ResetEXIFRemovesOnlyTheFirstEXIFMarker) {
  TIOParams p;
  // APP1 is used for more than EXIF, so the marker is recognised by its "Exif" prefix and not by
  // its type. After the reset this one and the second EXIF marker remain, in their old order.
  p.JPEG_MarkerList().AddMarker(kJpegAPP1, "http://ns", 9);
  p.JPEG_MarkerList().AddMarker(kJpegAPP1, "Exif\0\0MM", 8);
  p.JPEG_MarkerList().AddMarker(kJpegAPP1, "Exif\0\0II", 8);
  p.ResetEXIF();
  ASSERT_EQ(p.JPEG_MarkerList().Count(), 2);
  EXPECT_EQ(p.JPEG_MarkerList().MarkerBytes(1), std::string("Exif\0\0II", 8));
}

TEST(IOParams, ContainsInfoReportsWhatIsHeld) {
  TIOParams p;
  EXPECT_EQ(p.ContainsInfo(), 0);
  p.JPEG_MarkerList().AddMarker(kJpegAPP2, "ICC", 3);
  // An APP2 marker by itself does not count as marker metadata, which matches ResetInfo keeping
  // it.
  EXPECT_EQ(p.ContainsInfo() & ierJPEGMarkers, 0);
  p.JPEG_MarkerList().Clear();
  p.JPEG_MarkerList().AddMarker(kJpegAPP1, "XMP", 3);
  EXPECT_NE(p.ContainsInfo() & ierJPEGMarkers, 0);
  p.GIF_Comments().push_back("hello");
  p.SetXMP_Info("<x/>");
  p.IPTC_Info().AddStringItem(2, 5, "t");
  TIEMetaInfoItems k = p.ContainsInfo();
  EXPECT_TRUE(k & ierOtherTextMeta);
  EXPECT_TRUE(k & ierXMP);
  EXPECT_TRUE(k & ierIPTC);
  // An empty set of items means everything, not nothing.
  p.ResetInfo(0);
  EXPECT_EQ(p.ContainsInfo(), 0);
}

TEST(IOParams, OptimizeLoadingParamsByDisplaySize) {
  // The cases sit around the limits. At 120 x 100 both thumbnails will do, at 121 only the raw
  // one, and at 200 neither. A size of 0 means no display limit: no thumbnail, reduce 0 and the
  // JPEG at full scale.
  struct Case {
    int w, h;
    bool jpegThumb, rawThumb;
    int reduce;
  } cases[] = {{120, 100, true, true, -1}, {121, 100, false, true, -1}, {200, 200, false, false, -1}, {0, 0, false, false, 0}};
  for (const auto& c : cases) {
    TIOParams p;
    p.OptimizeLoadingParams(c.w, c.h, true);
    EXPECT_EQ(p.GetThumbnail(), c.jpegThumb) << c.w;
    EXPECT_EQ(p.JPEG_GetExifThumbnail(), c.jpegThumb) << c.w;
    EXPECT_EQ(p.RAW_GetExifThumbnail(), c.rawThumb) << c.w;
    EXPECT_EQ(p.J2000_Reduce(), c.reduce) << c.w;
    EXPECT_EQ(p.JPEG_Scale(), c.w ? ioJPEG_AUTOCALC : ioJPEG_FULLSIZE);
  }
}

TEST(IOParams, FrameDelayFollowsTheFileType) {
  TIOParams gif;
  gif.SetFileType(2);
  // GIF delays count hundredths of a second, so 95 ms is stored as 9 and reads back as 90. The
  // block without a file type below drops the value and answers 0.
  gif.SetImageDelayTime(95);
  EXPECT_EQ(gif.GIF_DelayTime(), 9);
  EXPECT_EQ(gif.ImageDelayTime(), 90);
  TIOParams other;
  other.SetImageDelayTime(95);
  EXPECT_EQ(other.ImageDelayTime(), 0);
}

TEST(IOParams, DicomPropertiesLiveInTheTagTree) {
  TIOParams p;
  EXPECT_EQ(p.DICOM_Tags().GetTagString(0x0002, 0x0010), "1.2.840.10008.1.2.1");
  p.SetDICOM_Compression(iedcJPEG);
  EXPECT_EQ(p.DICOM_Compression(), iedcJPEG);
  // The cine rate is in frames per second and the frame time in milliseconds: 1000 / 25 = 40.
  // Setting 50 ms writes both tags, the rate as 1000 / 50 = 20 and the time itself.
  p.DICOM_Tags().SetTagString(0x0018, 0x0040, "25", true);
  EXPECT_DOUBLE_EQ(p.DICOM_FrameTime(), 40.0);
  p.SetDICOM_FrameTime(50);
  EXPECT_EQ(p.DICOM_Tags().GetTagString(0x0018, 0x0040), "20");
  EXPECT_EQ(p.DICOM_Tags().GetTagString(0x0018, 0x1063), "50");
  p.SetDICOM_CharacterSet("ISO_IR 192");
  EXPECT_EQ(p.DICOM_CharacterSet(), "ISO_IR 192");
  p.ResetInfo(ierDicomTags);
  EXPECT_FALSE(p.DICOM_Tags_Assigned());
}

TEST(IOParams, IPTCFieldHelpers) {
  TIOParams p;
  // Keywords (2, 25) are split at the commas and trimmed into three items; reading joins them
  // again with a comma and a space.
  p.WriteIPTCField(2, 25, "sun, sea ,sand");
  EXPECT_EQ(p.IPTC_Info().Count(), 3);
  EXPECT_EQ(p.IPTC_Info().StringItem(1), "sea");
  EXPECT_EQ(p.ReadIPTCField(2, 25), "sun, sea, sand");
  p.WriteIPTCField(2, 120, "Hello");
  // The caption is replaced, not added again, so the count is 3 keywords + 1 caption = 4.
  p.WriteIPTCField(2, 120, "Hello");
  EXPECT_EQ(p.IPTC_Info().Count(), 4);
  // On reading, the carriage return becomes a space and the zeros at the end are dropped.
  p.IPTC_Info().AddStringItem(2, 5, std::string("a\rb\0\0", 5));
  EXPECT_EQ(p.ReadIPTCField(2, 5), "a b");
  // Writing an empty text removes the item.
  p.WriteIPTCField(2, 120, "");
  EXPECT_EQ(p.IPTC_Info().IndexOf(2, 120), -1);
  p.ClearIPTCField(2, 25);
  EXPECT_EQ(p.ReadIPTCField(2, 25), "");
}

TEST(IOParams, OutputProfileStartsAsSRGB) {
  TIOParams p;
  EXPECT_TRUE(p.OutputICCProfile().IsValid());
  EXPECT_EQ(p.OutputICCProfile().InputColorSpace(), "RGB ");
  EXPECT_FALSE(p.InputICCProfile().IsValid());  // created empty
}

TEST(IOParams, AttachedBitmapGivesTheSizeAndKeepsTheResolution) {
  TIEBitmap bmp(40, 30, ie24RGB);
  TIOParams p(&bmp);
  EXPECT_EQ(p.Width(), 40);
  EXPECT_EQ(p.Height(), 30);
  // The size taken from the bitmap does not reach the load width, unlike one given through
  // SetWidth.
  EXPECT_EQ(p.LoadToWidth(), 0);
  p.SetDpiX(96);
  // With a bitmap attached the reset leaves 96 in place and does not return to the default of 300.
  p.SetDefaultParams();
  EXPECT_EQ(p.DpiX(), 96);
  // 40 x 30 is fitted into 20 x 20 with its proportions kept: the factor is 20 / 40, giving 20 x
  // 15.
  p.UpdateEXIFThumbnail(20, 20, true);
  ASSERT_NE(p.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(p.EXIF_Bitmap()->Width(), 20);
  EXPECT_EQ(p.EXIF_Bitmap()->Height(), 15);
}

}  // namespace

namespace {

TEST(IOParams, XmpPacketIsParsedIntoTheDictionaryOnce) {
  int parses = 0;
  // The parser is installed globally and holds a reference to the local counter, so it has to be
  // removed before the test ends.
  IESetXmpParser([&](const std::string& packet) {
    ++parses;
    auto d = std::make_unique<TIEDictionary>();
    d->Insert("packet", packet);
    return d;
  });
  TIOParams p;
  p.SetXMP_Info("<x:xmpmeta/>");
  EXPECT_TRUE(p.XMPMergePending());
  // SetXMP_Info only marks the packet as pending; the parser runs when Dict is called.
  ASSERT_NE(p.Dict().GetDictionary("XMP"), nullptr);
  EXPECT_EQ(p.Dict().GetDictionary("XMP")->GetString("packet"), "<x:xmpmeta/>");
  p.Dict();
  p.SetXMP_Info("<x:xmpmeta/>");  // the same packet changes nothing
  p.Dict();
  EXPECT_EQ(parses, 1);
  // An empty packet empties the XMP entry but leaves it in the dictionary, so the pointer stays
  // usable.
  p.SetXMP_Info("");
  EXPECT_TRUE(p.Dict().GetDictionary("XMP")->IsEmpty());
  IESetXmpParser(nullptr);
}

TEST(ProgressRec, ReportsChangesOnlyAndSurvivesAFailingCallback) {
  // Starts as true to show that passing true to NullProgressRec clears the flag, while the second
  // record below passes false.
  std::atomic<bool> abort{true};
  TProgressRec rec;
  NullProgressRec(abort, true, rec);
  EXPECT_FALSE(abort.load());
  std::vector<int> seen;
  rec.OnProgress = [&](void*, int32_t percent) {
    seen.push_back(percent);
    if (percent == 50) throw std::runtime_error("display gone");
  };
  // -1 is no percentage, so the first call counts as a change; the repeated 10 is then swallowed.
  int32_t last = -1;
  EXPECT_TRUE(DoProgress(rec, 10, last));
  EXPECT_TRUE(DoProgress(rec, 10, last));
  // The callback throws after noting 50, yet DoProgress still returns true: a broken display does
  // not stop the work. Only the abort below makes it return false.
  EXPECT_TRUE(DoProgress(rec, 50, last));
  EXPECT_EQ(seen, (std::vector<int>{10, 50}));
  rec.Abort();
  EXPECT_FALSE(DoProgress(rec, 60, last));

  TProgressRec rows;
  std::atomic<bool> flag{false};
  NullProgressRec(flag, false, rows);
  std::vector<int> steps;
  rows.OnProgress = [&](void*, int32_t p) { steps.push_back(p); };
  // Four steps in all, so each is worth 25 percent. The last step raises val to 4 but does not
  // report 100.
  rows.tot = 4;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ProgressStep(rows));
  EXPECT_EQ(steps, (std::vector<int>{25, 50, 75}));
  EXPECT_EQ(rows.val, 4);
}

}  // namespace
