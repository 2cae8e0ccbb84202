/*
 * Checks the table of file formats: how an extension or file name finds its row, and how the rows
 * are turned into extension lists, yes or no answers and dialog filter strings. The table and the
 * global settings are shared by the whole process, so a test that adds a row or changes a setting
 * undoes it before it ends. The expected strings also fix the order of rows and of the extensions
 * within a row, so reordering the table shows up here.
 */
#include "formats/image/engine/FileFormats.h"

#include "formats/image/metadata/IEGlobalSettings.h"

#include <gtest/gtest.h>

namespace {

// Lookups ignore case and accept a leading dot; an empty or unlisted extension gives ioUnknown.
TEST(ImageFileFormats, ExtensionLookups) {
  struct Case {
    const char* ext;
    int32_t type;
  } cases[] = {
      {"JPG", ioJPEG}, {".jpg", ioJPEG}, {"jPeG", ioJPEG}, {"tif", ioTIFF}, {"g3n", ioTIFF}, {"dcm", ioDICOM},
      {"cr2", ioRAW}, {"lyr", ioIEN}, {"svg", ioSVG}, {"", ioUnknown}, {"avi", ioUnknown}, {"mpg", ioMPEG},
      {"wmv", ioWMV}, {"webp", ioUnknown}, {"xyz", ioUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(IEExtToFileFormat(c.ext), c.type) << c.ext;
  EXPECT_EQ(IEFileFormatGetInfo(std::string()), nullptr);
  EXPECT_EQ(IEFileFormatGetInfo(0), nullptr);
  // The pair shows that a dot in a folder name does not count: "/a.b/picture" has no extension.
  EXPECT_EQ(IEFilenameToFileFormat("/a.b/picture.Png"), ioPNG);
  EXPECT_EQ(IEFilenameToFileFormat("/a.b/picture"), ioUnknown);
}

TEST(ImageFileFormats, RowsAndExtensionLists) {
  EXPECT_EQ(IEFileFormatGetInfo(ioJPEG)->GetSuitableExtension(), "jpeg");
  EXPECT_EQ(IEFileFormatGetExtCount(ioTIFF), 5);
  // Indexes start at 0, so 4 is the last of TIFF's five extensions and 5 gives an empty string
  // instead of failing.
  EXPECT_EQ(IEFileFormatGetExt(ioTIFF, 4), "G3N");
  EXPECT_EQ(IEFileFormatGetExt(ioTIFF, 5), "");
  EXPECT_EQ(IEFileFormatGetExtCount(ioBMPRAW), 0);
  EXPECT_EQ(GetFileExtensionsOfType(ioBMP), "*.bmp;*.dib;*.rle");
  EXPECT_EQ(GetFileExtensionsOfType(ioMPEG), "*.MPEG;*.MPG;*.MP4");
  const std::string readable = GetAllSupportedFileExtensions(true, false, true);
  // The 29 characters stop inside "*.g3n", which pins TIFF as the first row and the order of its
  // extensions.
  EXPECT_EQ(readable.substr(0, 29), "*.tif;*.tiff;*.fax;*.g3f;*.g3");
  EXPECT_EQ(readable.find("*.ps;"), std::string::npos);  // PostScript is write-only
  EXPECT_EQ(readable.substr(readable.size() - 30), "*.AVI;*.MPEG;*.MPG;*.MP4;*.WMV");
  EXPECT_NE(GetAllSupportedFileExtensions(false, true, false).find("*.ps;*.eps"), std::string::npos);
}

TEST(ImageFileFormats, KnownFormatQuestions) {
  EXPECT_TRUE(IsKnownFormat("a.png", false));
  EXPECT_FALSE(IsKnownFormat("a.svg", false));  // only the SVG plug-in reads SVG
  // The second argument decides whether video formats count, as the same name with false shows on
  // the next line.
  EXPECT_TRUE(IsKnownFormat("a.mp4", true));
  EXPECT_FALSE(IsKnownFormat("a.mp4", false));
  EXPECT_TRUE(IsKnownFormat("a.pdf", false));  // pages rendered through the PDF layer
  EXPECT_FALSE(IsKnownSaveFormat("a.cur"));
  EXPECT_TRUE(IsKnownSaveFormat("a.ps"));
  EXPECT_TRUE(IEFileIsOfFormat("x.JPE", ioJPEG));
  EXPECT_TRUE(IEFileIsOfFormat("x.avi", ioAVI));
  EXPECT_FALSE(IEFileIsOfFormat("x.png", ioJPEG));
}

TEST(ImageFileFormats, OtherImagingComponentRowFollowsTheSetting) {
  // Row 99 exists only with the imaging component; its list comes from the setting.
  IEGlobalSettings().WICFileTypes = "*.xyz";
  // The setting alone is not enough: without the row the lookup still finds nothing.
  EXPECT_EQ(IEFileFormatGetInfo("xyz"), nullptr);
  auto row = std::make_unique<TIEFileFormatInfo>(ioOtherWIC, "Other Windows Images", "", true, 0, nullptr, nullptr,
                                                 nullptr);
  // The row is moved into the table, so from here on the test reaches it through a lookup.
  IEFileFormatAdd(std::move(row));
  TIEFileFormatInfo* found = IEFileFormatGetInfo(".XYZ");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->FileType, ioOtherWIC);
  // The row was built with an empty list; "*.xyz" from the setting comes back as "XYZ".
  EXPECT_EQ(found->Extensions, "XYZ");
  // A dash switches the row's extensions off while the row itself is still registered.
  IEGlobalSettings().WICFileTypes = "-";
  EXPECT_EQ(IEExtToFileFormat("xyz"), ioUnknown);
  IEFileFormatRemove(ioOtherWIC);
  IEGlobalSettings().WICFileTypes.clear();
}

TEST(ImageFileFormats, PlugInRowIsShadowedByBuiltInRow) {
  // The empty reader is there to make the row count as readable; nothing in this test decodes a
  // picture.
  IEFileFormatAdd(std::make_unique<TIEFileFormatInfo>(ioPlugInSVG, "Scalable Vector Graphics", "SVG;SVGZ", false, 0,
                                                      [](TStream&, TIEBitmap&, TIOParams&, TProgressRec&, bool) {},
                                                      nullptr, nullptr));
  // Both rows list svg and the built-in one wins, while svgz is found only in the added row.
  EXPECT_EQ(IEExtToFileFormat("svg"), ioSVG);
  EXPECT_EQ(IEExtToFileFormat("svgz"), ioPlugInSVG);
  EXPECT_TRUE(IsKnownFormat("a.svg", false));  // the write-only row defers to the plug-in's reader
  IEFileFormatRemove(ioPlugInSVG);
}

TEST(ImageFileFormats, DialogFilters) {
  const std::string open = GetOpenSaveDialogFilter(false, iesfImagesAndVideos);
  // A filter is a run of title and pattern pairs split by bars. A title may name fewer extensions
  // than its pattern: JPEG shows two of five, TIFF three of five.
  const std::string expectedOpen =
      "All Image Files (*.jpeg;*.png;*.bmp;*.tif;*.gif...)|"
      "*.jpeg;*.jpg;*.jpe;*.jif;*.jfif;*.png;*.bmp;*.dib;*.rle;*.tif;*.tiff;*.fax;*.g3f;*.g3n;*.gif;"
      "*.dicom;*.dcm;*.dic;*.v2;"
      "*.crw;*.cr2;*.cr3;*.dng;*.nef;*.raw;*.raf;*.x3f;*.orf;*.srf;*.mrw;*.dcr;*.bay;*.pef;*.sr2;*.arw;*.kdc;"
      "*.mef;*.3fr;*.k25;*.erf;*.cam;*.cs1;*.dc2;*.dcs;*.fff;*.mdc;*.mos;*.nrw;*.ptx;*.pxn;*.rdc;*.rw2;*.rwl;"
      "*.iiq;*.srw;"
      "*.ien;*.redoriv;*.lyr;*.psd;*.psb;*.pdf;*.pdfa;*.epdf;*.jp2;*.j2k;*.jpc;*.j2c;*.wmf;*.emf;*.ico;*.cur;*.pcx;*.targa;*.tga;"
      "*.vda;*.icb;*.vst;*.pxm;*.pbm;*.pgm;*.ppm;*.wbmp;*.dcx;*.iev;*.all;*.avi;*.mpeg;*.mpg;*.mp4;*.wmv|"
      "All Files (*.*)|*.*"
      "|JPEG Image (*.jpeg;*.jpg)|*.jpeg;*.jpg;*.jpe;*.jif;*.jfif"
      "|Portable Network Graphics (*.png)|*.png"
      "|Windows Bitmap (*.bmp)|*.bmp;*.dib;*.rle"
      "|TIFF Image (*.tif;*.tiff;*.fax)|*.tif;*.tiff;*.fax;*.g3f;*.g3n"
      "|GIF Image (*.gif)|*.gif"
      "|DICOM Medical Image (*.dicom;*.dcm)|*.dicom;*.dcm;*.dic;*.v2";
  EXPECT_EQ(open.substr(0, 52), "All Image Files (*.jpeg;*.png;*.bmp;*.tif;*.gif...)|");
  EXPECT_EQ(open.substr(0, expectedOpen.size()), expectedOpen);
  EXPECT_NE(open.find("|Camera Raw Image (*.crw;*.cr2;*.cr3;*.dng;*.nef;*.raw;*.raf)|*.crw;"), std::string::npos);
  const std::string videos =
      "|AVI Video (*.avi)|*.avi|MPEG Video (*.mpeg;*.mpg;*.mp4)|*.mpeg;*.mpg;*.mp4|Windows Media Video (*.wmv)|*.wmv";
  // Guards the subtraction below, which would wrap around on unsigned sizes if the filter were
  // shorter than the expected tail.
  ASSERT_GT(open.size(), videos.size());
  EXPECT_EQ(open.substr(open.size() - videos.size()), videos);
  EXPECT_NE(open.find("Adobe PDF"), std::string::npos);
  EXPECT_EQ(open.find("PostScript"), std::string::npos);

  // Giving a type reduces the result to that one row, with no group entry and no trailing bar.
  EXPECT_EQ(GetOpenSaveDialogFilter(true, iesfImagesOnly, ioJPEG),
            "JPEG Image (*.jpeg;*.jpg)|*.jpeg;*.jpg;*.jpe;*.jif;*.jfif");
  const std::string save = GetOpenSaveDialogFilter(true, iesfImagesOnly);
  EXPECT_EQ(save.substr(0, 58), "JPEG Image (*.jpeg;*.jpg)|*.jpeg;*.jpg;*.jpe;*.jif;*.jfif|");
  // The three names looked for here and below must be missing from a save filter.
  EXPECT_EQ(save.find("Vector Objects"), std::string::npos);
  EXPECT_EQ(save.find("Vector Advanced"), std::string::npos);
  EXPECT_EQ(save.find("Windows Cursor"), std::string::npos);
  EXPECT_NE(save.find("|Adobe PDF (*.pdf;*.pdfa;*.epdf)|*.pdf;*.pdfa;*.epdf"), std::string::npos);
  EXPECT_EQ(GetOpenSaveDialogFilter(true, iesfLayerFormatsOnly),
            "RedorIv Layers (*.ien;*.redoriv)|*.ien;*.redoriv;*.lyr|Photoshop PSD (*.psd;*.psb)|*.psd;*.psb"
            "|Scalable Vector Graphics (*.svg)|*.svg|Adobe PDF (*.pdf;*.pdfa;*.epdf)|*.pdf;*.pdfa;*.epdf");
  // The caller's own filter appears twice: its pattern joins the title and pattern of the group
  // entry, and the pair itself closes the string.
  EXPECT_EQ(GetOpenSaveDialogFilter(false, iesfVideosOnly, 0, "Mine|*.abc"),
            "All Video Files (*.avi;*.mpeg;*.mpg;*.mp4;*.wmv;*.abc)|*.avi;*.mpeg;*.mpg;*.mp4;*.wmv;*.abc|"
            "All Files (*.*)|*.*|AVI Video (*.avi)|*.avi|MPEG Video (*.mpeg;*.mpg;*.mp4)|*.mpeg;*.mpg;*.mp4"
            "|Windows Media Video (*.wmv)|*.wmv|Mine|*.abc");
}

}  // namespace
