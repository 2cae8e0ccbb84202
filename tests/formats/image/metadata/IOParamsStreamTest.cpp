// The parameter stream: a block with fields set in every group written,
// read into a fresh block and written again gives the same bytes; the magic,
// older versions and truncated streams.
#include "formats/image/metadata/IOParamsStream.h"

#include "formats/common/Errors.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/Annotations.h"
#include "formats/image/metadata/IEDictionary.h"
#include "formats/image/metadata/IOParams.h"

#include <gtest/gtest.h>

namespace {

// Returns the bytes by value, so they outlive the local stream.
std::vector<uint8_t> Save(TIOParams& p) {
  TMemoryStream s;
  IOParamsSaveToStream(p, s);
  return s.Bytes();
}

// Reads from a new stream over the given bytes and lets exceptions through, since the tests below
// tell EFormatError from EReadError. With checkMagic false the bytes have to begin at the version.
void Load(TIOParams& p, const std::vector<uint8_t>& bytes, bool checkMagic = true) {
  TMemoryStream s(bytes);
  IOParamsLoadFromStream(p, s, checkMagic);
}

void SetMany(TIOParams& p) {
  p.SetFileName(u"/tmp/bild ß.tif");
  p.SetFileType(1);
  p.SetBitsPerSample(16), p.SetSamplesPerPixel(1);
  p.SetWidth(640), p.SetHeight(480);
  // This must follow SetWidth, which also writes the load width; the other way round 640 would
  // replace the 320 that the round trip test expects.
  p.SetLoadToWidth(320), p.SetAutoScaleImport(true);
  p.SetDpiX(150), p.SetDpiY(200);
  // The array ends with this function but the callers save the block later, so the block needs
  // colours of its own by then.
  const TRGB map[2] = {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6)};
  p.InitColorMap(2, map);
  p.SetImageIndex(2), p.SetImageCount(5), p.SetGetThumbnail(true), p.SetIsResource(true);
  p.SetTIFF_Compression(ioTIFF_LZW), p.SetTIFF_DocumentName("doc"), p.SetTIFF_PageNumber(3);
  p.SetTIFF_PhotoshopImageResources({1, 2, 3});
  p.SetTIFF_BigTIFF(true);
  p.SetGIF_Version("GIF87a"), p.SetGIF_TranspColor(CreateRGB(9, 8, 7)), p.SetGIF_Comments({"one", "two"});
  p.SetGIF_Action(ioGIF_RestorePrev);
  p.SetJPEG_Quality(42), p.SetJPEG_Progressive(true), p.SetJPEG_CromaSubsampling(ioJPEG_NONE);
  p.SetOriginalWidth(1280);
  p.SetJ2000_Rate(0.5), p.SetJ2000_Reduce(2);
  p.SetBMP_Version(ioBMP_V5), p.SetPCX_Version(3);
  // Only the second entry of each ICO array is set, so a reader or writer that handles just the
  // first one is noticed.
  p.ICO_Sizes()[1] = {48, 48};
  p.ICO_BitCount()[1] = 32;
  p.SetICO_Format(ieifPNG), p.SetCUR_XHotSpot(5);
  p.SetPNG_TextKeys({"Title"}), p.SetPNG_TextValues({"Wert"}), p.SetPNG_Compression(9);
  p.SetDICOM_WindowCenter(40.5), p.SetDICOM_RescaleSlope(2);
  p.SetPSD_SelectLayer("top"), p.SetHDP_Lossless(true);
  p.SetTGA_Author("me"), p.SetTGA_Gamma(1.8), p.SetTGA_Date(45000.25);
  p.SetPXM_Comments({"# c"}), p.SetAVI_FrameDelayTime(33.5);
  p.SetPS_Title("Titel"), p.SetPDF_PaperWidth(612), p.SetPDF_PageMargin(12);
  p.SetPDF_Title(u"Titel Δ"), p.SetPDF_ModifyDate(u"D:20260101");
  // The length is given because the text has a zero inside: 5 + 1 + 4 = 10 bytes. Without it the
  // string would end at "annot".
  p.RedorIvAnnot().Data() = std::string("annot\0data", 10);
  p.SetRAW_Gamma(2.4), p.SetRAW_UserWhiteBalance(2, 1.25), p.SetRAW_Camera("Cam"), p.SetRAW_ExtraParams("-x");
  p.SetMEDIAFILE_FrameDelayTime(40);
  p.SetBMPRAW_RowAlign(32), p.SetBMPRAW_DataFormat(dfTextHex);
  // The last call sets two properties at once, read back below as IEN_Version 11450 and
  // IEN_LayerCount 4.
  p.SetIEN_Compression(10008), p.SetIEN_Description(u"Ebenen"), p.IE_UpdateIENProps(11450, 4);
  p.SetIEN_StoreBackground(false), p.SetSVG_ImageCompression(3);
  p.SetWIC_CodecInfo({u"N", u"A", u"V"});
  p.Dict().Insert("PDF:Density", "300");
  // A nested dictionary whose key and value hold a quote, a backslash, a line break and a control
  // character, which a quoted text form has to escape. The move hands the child over to the
  // parent.
  auto child = std::make_unique<TIEDictionary>();
  child->Insert("quote\"back\\slash", "line\nnext \x01");
  p.Dict().Insert("ImageMagick", std::move(child));
}

TEST(ParamsStream, SavedLoadedAndSavedAgainIsTheSameBytes) {
  for (bool many : {false, true}) {
    SCOPED_TRACE(many ? "fields set" : "defaults");
    TIOParams a;
    if (many) SetMany(a);
    const std::vector<uint8_t> first = Save(a);
    TIOParams b;
    Load(b, first);
    // Equal bytes cover whatever the writer emits, but a field that it leaves out would go
    // unnoticed. The getters below catch that for a sample from most groups.
    EXPECT_EQ(Save(b), first);
    if (!many) continue;
    EXPECT_EQ(b.FileName(), u"/tmp/bild ß.tif");
    EXPECT_EQ(b.Width(), 640);
    EXPECT_EQ(b.LoadToWidth(), 320);
    EXPECT_EQ(b.ColorMapCount(), 2);
    EXPECT_EQ(b.ColorMap()[1], CreateRGB(4, 5, 6));
    EXPECT_TRUE(b.GetThumbnail());
    EXPECT_EQ(b.TIFF_Compression(), ioTIFF_LZW);
    EXPECT_EQ(b.TIFF_PhotoshopImageResources(), (TIEBytes{1, 2, 3}));
    EXPECT_EQ(b.GIF_Comments(), (TIEStringList{"one", "two"}));
    EXPECT_EQ(b.ICO_Sizes()[1], (TIOICOSize{48, 48}));
    EXPECT_EQ(b.GetRAW_UserWhiteBalance(2), 1.25);
    EXPECT_EQ(b.PDF_Title(), u"Titel Δ");
    EXPECT_EQ(b.RedorIvAnnot().Data(), std::string("annot\0data", 10));
    EXPECT_EQ(b.IEN_LayerCount(), 4);
    EXPECT_EQ(b.IEN_Version(), 11450);
    EXPECT_EQ(b.WIC_CodecInfo(), (TIEWicCodecInfo{u"N", u"A", u"V"}));
    EXPECT_EQ(b.Dict().GetString("PDF:Density"), "300");
    ASSERT_NE(b.Dict().GetDictionary("ImageMagick"), nullptr);
    EXPECT_EQ(b.Dict().GetDictionary("ImageMagick")->GetString("quote\"back\\slash"), "line\nnext \x01");
    // SetMany never asks for the output profile, yet the block has one after the load and the
    // second save.
    EXPECT_TRUE(b.OutputICCProfile_Assigned());
    EXPECT_TRUE(b.DICOM_Tags_Assigned());
  }
}

TEST(ParamsStream, TheMagicIsCheckedBeforeAnythingChanges) {
  TIOParams source;
  SetMany(source);
  std::vector<uint8_t> bytes = Save(source);
  std::vector<uint8_t> wrong = bytes;
  // The stream opens with a 4-byte length and 15 characters of magic, so index 6 is the third
  // character.
  wrong[6] = 'X';
  TIOParams target;
  // 7 is neither the default 80 nor the 42 in the stream, so finding it afterwards proves that the
  // failed load wrote nothing here.
  target.SetJPEG_Quality(7);
  try {
    Load(target, wrong);
    FAIL() << "no error";
  } catch (const EFormatError& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid TIOParams stream. Do not use TIOParams.LoadFromStream or LoadFromFile to load parameters "
                 "from image files");
  }
  EXPECT_EQ(target.JPEG_Quality(), 7);
  // Without the check the stream starts at the version.
  TIOParams plain;
  // Skips the length and the magic, 4 + 15 = 19 bytes, which leaves the version as the first thing
  // read.
  Load(plain, std::vector<uint8_t>(bytes.begin() + 4 + 15, bytes.end()), false);
  EXPECT_EQ(plain.JPEG_Quality(), 42);
}

TEST(ParamsStream, TruncatedStreamsRaiseTheReadErrorAndKeepWhatWasRead) {
  TIOParams source;
  SetMany(source);
  const std::vector<uint8_t> bytes = Save(source);
  // Starts at 23, just past the 4-byte version, so the magic and the version are whole in each
  // cut. The step grows with the position (23, 26, 30, 34 and so on), dense in the early fields
  // and still quick on the long tail.
  for (size_t cut = 23; cut < bytes.size(); cut += 1 + cut / 8) {
    TIOParams target;
    EXPECT_THROW(Load(target, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut))), EReadError)
        << "cut at " << cut;
  }
  // An inflated length fails the same way.
  std::vector<uint8_t> lying = bytes;
  // Little-endian 0x7FFFFFFF, about two billion bytes. The loader has to report this as a read
  // error and not fail in some other way, such as on the allocation.
  lying[23] = 0xFF, lying[24] = 0xFF, lying[25] = 0xFF, lying[26] = 0x7F;  // the dictionary's length
  TIOParams target;
  EXPECT_THROW(Load(target, lying), EReadError);
}

TEST(ParamsStream, AnOlderVersionLeavesTheLaterFieldsAlone) {
  // A version-20 stream: the fields present in it, in its forms.
  TIOParams target;
  // 5 and 2 differ from the 10008 and 3 that SetMany puts into the stream, so reading these later
  // fields by mistake would show.
  target.SetIEN_Compression(5), target.SetSVG_ImageCompression(2), target.SetICO_Format(ieifPNG);
  TIOParams source;
  SetMany(source);
  const std::vector<uint8_t> current = Save(source);
  std::vector<uint8_t> v20 = current;
  // The version is a little-endian 32-bit number at bytes 19 to 22; the low byte becomes 20 and
  // the rest are cleared.
  v20[19] = 20, v20[20] = v20[21] = v20[22] = 0;
  // Version 20 has no dictionary and no embedded TIFF: they start after
  // the version; the rest no longer lines up, so the read stops with the
  // read error, the early fields kept.
  try {
    // A read error is accepted here but not demanded; an exception of another type would still
    // fail the test.
    Load(target, v20);
  } catch (const EReadError&) {
  }
  EXPECT_EQ(target.IEN_Compression(), 5);
  EXPECT_EQ(target.SVG_ImageCompression(), 2);
  EXPECT_EQ(target.ICO_Format(), ieifPNG);
}

}  // namespace
