// The tags of a page that fill the parameter block: image values, the
// descriptive and EXIF tags, GPS, interoperability, metadata blocks and the
// resolution.
#include <cmath>

#include "formats/image/metadata/Exif.h"
#include "formats/image/metadata/ICC.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/tiff/TIFF.h"
#include "formats/image/tiff/TiffPage.h"

// Copies the tags of a parsed TIFF page into the parameter block, and converts GPS version numbers
// between bytes and dotted text. TIFFReadMetadata drives it: metadata blocks first, then image
// values and descriptive tags, then the EXIF, GPS and interoperability directories if the page has
// them, then the palette. SettleResolution comes last because it rescales the resolution that
// ReadImageValues stored. Absent tags are mostly given a default outside the normal range, such as
// -1, so that callers can tell them from real values.
std::string ConvVersionIDtoStr(const std::string& bytes) {
  const std::string b = bytes.empty() ? std::string("\x02\x02\x00\x00", 4) : bytes;
  std::string out;
  for (unsigned char c : b) out += std::to_string(int(c)) + ".";
  out.pop_back();
  return out;
}

// The result is exactly four bytes: missing fields become 0 and fields after the fourth are
// ignored. "2.3" gives 2, 3, 0, 0, and an empty text gives four zeros.
std::string ConvStrToVersionID(const std::string& text) {
  std::string out;
  size_t start = 0;
  // The test includes start == size so that a trailing dot still yields one last, empty field,
  // which counts as 0.
  while (start <= text.size() && out.size() < 4) {
    const size_t dot = text.find('.', start);
    const std::string field = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    int v = 0;
    bool number = !field.empty();
    for (char c : field) {
      if (c < '0' || c > '9') number = false;
      else v = (v * 10 + (c - '0')) & 0xFFFFFF;
    }
    out.push_back(char(number ? (v & 0xFF) : 0));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  out.resize(4, '\0');
  return out;
}

namespace {

// The metadata switch governs only IPTC and XMP. Photoshop data, annotations and the colour
// profile are taken either way.
void ReadBlocks(const TIETIFFIFDReader& d, TIOParams& params) {
  if (params.GetMetaData()) {
    if (d.Has(33723)) {
      params.IPTC_Info().Clear();
      const std::vector<uint8_t> iptc = d.ReadRawData(33723);
      if (!iptc.empty()) params.IPTC_Info().LoadFromStandardBuffer(iptc.data(), iptc.size());
    }
    // Reset first, so a page without usable XMP does not keep the packet of an earlier read.
    params.SetXMP_Info({});
    const int32_t xmp = d.FindTAG(700);
    // Only byte and undefined data pass as a packet; a tag of another type is treated as if there
    // were none.
    if (xmp >= 0 && (d.GetDataType(xmp) == ttByte || d.GetDataType(xmp) == ttUndefined) && d.GetDataNum(xmp) > 0) {
      const std::vector<uint8_t> b = d.ReadRawData(700);
      params.SetXMP_Info(std::string(b.begin(), b.end()));
    }
  }
  params.SetTIFF_PhotoshopImageResources(d.ReadRawData(34377));
  params.SetTIFF_PhotoshopImageSourceData(d.ReadRawData(37724));
  if (d.Has(32932)) {
    const std::vector<uint8_t> b = d.ReadRawData(32932);
    params.ImagingAnnot().Data().assign(b.begin(), b.end());
  }
  if (d.Has(34675)) {
    const std::vector<uint8_t> b = d.ReadRawData(34675);
    // An empty tag leaves the current input profile as it is.
    if (!b.empty()) params.InputICCProfile().LoadFromBuffer(b.data(), b.size());
  }
}

// Values the page parser has already settled come from the page; the rest are read here from the
// main directory. EXIF_XResolution, EXIF_YResolution and EXIF_ResolutionUnit must be set here
// before SettleResolution runs.
void ReadImageValues(const TTiffPage& p, TIOParams& params) {
  const TIETIFFIFDReader& d = p.MainIFD;
  params.SetBitsPerSample(int32_t(p.BitsPerSample));
  params.SetSamplesPerPixel(int32_t(p.SamplesPerPixel));
  params.SetWidth(int32_t(p.ImageWidth));
  params.SetHeight(int32_t(p.ImageHeight));
  params.SetOriginalWidth(int32_t(p.ImageWidth));
  params.SetOriginalHeight(int32_t(p.ImageHeight));
  params.SetTIFF_BigTIFF(d.IsBigTIFF);
  params.SetTIFF_ByteOrder(d.LittleEndian ? ioLittleEndian : ioBigEndian);
  params.SetImageCount(p.PageCount);
  params.SetTIFF_Orientation(int32_t(p.Orientation));
  TIOTIFFCompression c = ConvertTIFFCompressionTag(p.Compression);
  // One compression tag covers both Group 3 codings, and bit 0 of the T4 options tells them apart:
  // set means two-dimensional, clear means one-dimensional.
  if (c == ioTIFF_G3FAX2D && !(p.T4Options & 1)) c = ioTIFF_G3FAX1D;
  params.SetTIFF_Compression(c);
  params.SetTIFF_PhotometInterpret(ConvertTIFFPhotometTag(p.Photometric));
  params.SetTIFF_PlanarConf(int32_t(p.Planar));
  params.SetTIFF_FillOrder(int32_t(p.FillOrder));
  params.SetTIFF_DocumentName(d.ReadString(269, true));
  params.SetTIFF_ImageDescription(d.ReadString(270, true));
  // The same tag serves both fields, so they start out equal.
  params.SetEXIF_ImageDescription(params.TIFF_ImageDescription());
  params.SetTIFF_PageName(d.ReadString(285, true));
  // The tag holds a pair: item 0 is the page's number, item 1 the total.
  params.SetTIFF_PageNumber(int32_t(d.ReadInteger(297, 0, 0)));
  params.SetTIFF_PageCount(int32_t(d.ReadInteger(297, 0, 1)));
  params.SetTIFF_NewSubfileType(int32_t(d.ReadInteger(254, 0)));
  params.SetEXIF_Make(d.ReadString(271, true));
  params.SetEXIF_Model(d.ReadString(272, true));
  params.SetEXIF_DateTime(d.ReadString(306, true));
  params.SetEXIF_Artist(d.ReadString(315, true));
  params.SetEXIF_Copyright(d.ReadString(33432, true));
  params.SetEXIF_Software(d.ReadString(305, true));
  // Still in the file's own unit at this point; SettleResolution turns it into dots per inch.
  params.SetEXIF_XResolution(d.ReadNumber(282, 0, IEGlobalSettings().DefaultDpiX));
  params.SetEXIF_YResolution(d.ReadNumber(283, 0, IEGlobalSettings().DefaultDpiY));
  // The default 2 is the TIFF code for inches, which makes the scale factor 1.
  params.SetEXIF_ResolutionUnit(int32_t(d.ReadInteger(296, 2)));
  params.SetEXIF_XPRating(int32_t(d.ReadInteger(18246, -1)));
  params.SetEXIF_XPTitle(d.ReadWideString(40091));
  params.SetEXIF_XPComment(d.ReadWideString(40092));
  params.SetEXIF_XPAuthor(d.ReadWideString(40093));
  params.SetEXIF_XPKeywords(d.ReadWideString(40094));
  params.SetEXIF_XPSubject(d.ReadWideString(40095));
  // The default applies to each element by itself, and -1 marks one that was not found. The arrays
  // below follow the same rule.
  for (int i = 0; i < 2; ++i) params.EXIF_WhitePoint()[size_t(i)] = d.ReadNumber(318, uint64_t(i), -1);
  params.SetEXIF_YCbCrPositioning(int32_t(d.ReadInteger(531, -1)));
  for (int i = 0; i < 6; ++i) params.EXIF_PrimaryChromaticities()[size_t(i)] = d.ReadNumber(319, uint64_t(i), -1);
  for (int i = 0; i < 3; ++i) params.EXIF_YCbCrCoefficients()[size_t(i)] = d.ReadNumber(529, uint64_t(i), -1);
  for (int i = 0; i < 6; ++i) params.EXIF_ReferenceBlackWhite()[size_t(i)] = d.ReadNumber(532, uint64_t(i), -1);
  for (int i = 0; i < 4; ++i) params.EXIF_SubjectArea()[size_t(i)] = int32_t(d.ReadInteger(37396, -1, uint64_t(i)));
}

// The user comment: an 8-byte code, then the text.
void ReadUserComment(const TIETIFFIFDReader& e, TIOParams& params) {
  const std::vector<uint8_t> b = e.ReadRawData(37510);
  // Eight bytes or fewer hold no text after the code, so the comment is set to empty under the
  // Unicode code, replacing that of an earlier read.
  if (b.size() <= 8) {
    params.SetEXIF_UserCommentCode(IEEXIFUSERCOMMENTCODE_UNICODE);
    params.SetEXIF_UserComment({});
    return;
  }
  const std::string code(b.begin(), b.begin() + 8);
  std::u16string text;
  if (code == IEEXIFUSERCOMMENTCODE_UNICODE) {
    // Whole 16-bit characters, in the file's byte order.
    for (size_t i = 8; i + 1 < b.size(); i += 2)
      text.push_back(e.LittleEndian ? char16_t(b[i] | b[i + 1] << 8) : char16_t(b[i] << 8 | b[i + 1]));
  } else if (code == IEEXIFUSERCOMMENTCODE_ASCII || code == IEEXIFUSERCOMMENTCODE_JIS ||
             code == IEEXIFUSERCOMMENTCODE_UNDEFINED) {
    // Each byte becomes one character unchanged. JIS text is not decoded, so its multi-byte
    // characters stay as separate units.
    for (size_t i = 8; i < b.size(); ++i) text.push_back(char16_t(b[i]));
  } else {
    // The first eight bytes are no known code and so may be text themselves. They are kept as part
    // of the comment, and trailing zeros are not trimmed on this path.
    params.SetEXIF_UserCommentCode(IEEXIFUSERCOMMENTCODE_UNDEFINED);
    for (uint8_t c : b) text.push_back(char16_t(c));
    params.SetEXIF_UserComment(text);
    return;
  }
  while (!text.empty() && text.back() == 0) text.pop_back();
  params.SetEXIF_UserCommentCode(code);
  params.SetEXIF_UserComment(text);
}

// The maker note, decoded or kept raw as the engine settings say; one whose
// data is not all in the file is not read.
void ReadMakerNote(const TIETIFFIFDReader& e, TIOParams& params) {
  TIETagsHandler& note = params.EXIF_MakerNote();
  // Cleared before the early returns below, so that none of them leaves the note of an earlier
  // read in place.
  note.Clear();
  const TIEEXIFMakerNotesHandling handling = IEGlobalSettings().EXIFMakerNotesHandling;
  const int32_t i = e.FindTAG(37500);
  if (handling == iemhDiscard || i < 0) return;
  const std::span<const uint8_t> block = e.ValueBytes(i);
  if (block.empty() || block.size() != e.GetDataLengthInBytes(i)) return;
  // An inline value has no data position of its own. The -1 tells the writer that the note's
  // origin is unknown and nothing is to be shifted.
  const int64_t position = e.IsInline(i) ? -1 : int64_t(e.GetDataPos(i));
  if (handling == iemhMaintainRawOnly) {
    // Two bytes is also the least that ReadFromBuffer accepts.
    if (block.size() >= 2)
      note.SetUnparsedData(std::string(block.begin(), block.end()), position, e.LittleEndian);
    return;
  }
  // The position is passed a second time as the segment position, so segment-based offsets are
  // treated like absolute ones. That matches IEWriteMakerNote, which passes 0 and so stores
  // offsets from the stream's start. With any handling other than iemhDecodeOrDiscardRaw, a failed
  // decode keeps the raw bytes.
  note.ReadFromBuffer(block.data(), block.size(), position, e.LittleEndian, position,
                      handling == iemhDecodeOrDiscardRaw);
}

// Each field is overwritten, with the default when its tag is absent, so nothing from an earlier
// read remains. The default has to be a value the tag cannot sensibly have, hence the differences
// between fields.
void ReadExif(const TIETIFFIFDReader& e, TIOParams& params) {
  auto rational = [&](uint16_t tag, double def) { return e.ReadNumber(tag, 0, def); };
  auto integer = [&](uint16_t tag, int64_t def = -1) { return int32_t(e.ReadInteger(tag, def)); };
  params.SetEXIF_ExposureTime(rational(33434, -1));
  params.SetEXIF_FNumber(rational(33437, -1));
  params.SetEXIF_ExposureProgram(integer(34850));
  // The tag may hold two values; a missing one becomes 0.
  params.EXIF_ISOSpeedRatings()[0] = int32_t(e.ReadInteger(34855, 0, 0));
  params.EXIF_ISOSpeedRatings()[1] = int32_t(e.ReadInteger(34855, 0, 1));
  params.SetEXIF_ExifVersion(e.ReadString(36864, true));
  params.SetEXIF_DateTimeOriginal(e.ReadString(36867, true));
  params.SetEXIF_DateTimeDigitized(e.ReadString(36868, true));
  params.SetEXIF_CompressedBitsPerPixel(rational(37122, 0));
  params.SetEXIF_ShutterSpeedValue(rational(37377, -1));
  params.SetEXIF_ApertureValue(rational(37378, -1));
  // Brightness and exposure bias can really be -1, so -1000 marks their absence.
  params.SetEXIF_BrightnessValue(rational(37379, -1000));
  params.SetEXIF_ExposureBiasValue(rational(37380, -1000));
  params.SetEXIF_MaxApertureValue(rational(37381, -1000));
  params.SetEXIF_SubjectDistance(rational(37382, -1));
  params.SetEXIF_MeteringMode(integer(37383));
  params.SetEXIF_LightSource(integer(37384));
  params.SetEXIF_Flash(integer(37385));
  params.SetEXIF_FocalLength(rational(37386, -1));
  params.SetEXIF_SubsecTime(e.ReadString(37520, true));
  params.SetEXIF_SubsecTimeOriginal(e.ReadString(37521, true));
  params.SetEXIF_SubsecTimeDigitized(e.ReadString(37522, true));
  params.SetEXIF_FlashPixVersion(e.ReadString(40960, true));
  params.SetEXIF_ColorSpace(integer(40961));
  // Absent dimensions become 0, not -1.
  params.SetEXIF_ExifImageWidth(integer(40962, 0));
  params.SetEXIF_ExifImageHeight(integer(40963, 0));
  params.SetEXIF_RelatedSoundFile(e.ReadString(40964, true));
  params.SetEXIF_FocalPlaneXResolution(rational(41486, -1));
  params.SetEXIF_FocalPlaneYResolution(rational(41487, -1));
  params.SetEXIF_FocalPlaneResolutionUnit(integer(41488));
  params.SetEXIF_ExposureIndex(rational(41493, -1));
  params.SetEXIF_SensingMethod(integer(41495));
  params.SetEXIF_FileSource(integer(41728));
  params.SetEXIF_SceneType(integer(41729));
  params.SetEXIF_ExposureMode(integer(41986));
  params.SetEXIF_WhiteBalance(integer(41987));
  params.SetEXIF_DigitalZoomRatio(rational(41988, -1));
  params.SetEXIF_FocalLengthIn35mmFilm(integer(41989));
  params.SetEXIF_SceneCaptureType(integer(41990));
  params.SetEXIF_GainControl(integer(41991));
  params.SetEXIF_Contrast(integer(41992));
  params.SetEXIF_Saturation(integer(41993));
  params.SetEXIF_Sharpness(integer(41994));
  params.SetEXIF_SubjectDistanceRange(integer(41996));
  params.SetEXIF_ImageUniqueID(e.ReadString(42016, true));
  params.SetEXIF_CameraOwnerName(e.ReadString(42032, true));
  params.SetEXIF_BodySerialNumber(e.ReadString(42033, true));
  params.SetEXIF_LensMake(e.ReadString(42035, true));
  params.SetEXIF_LensModel(e.ReadString(42036, true));
  params.SetEXIF_LensSerialNumber(e.ReadString(42037, true));
  params.SetEXIF_Gamma(rational(42240, -1));
  // One tag holds both coordinates, x as item 0 and y as item 1.
  params.SetEXIF_SubjectLocationX(int32_t(e.ReadInteger(41492, -1, 0)));
  params.SetEXIF_SubjectLocationY(int32_t(e.ReadInteger(41492, -1, 1)));
  ReadUserComment(e, params);
  ReadMakerNote(e, params);
}

// Numbers default to 0 here, so an absent number looks the same as a real zero; the reference
// texts are read separately.
void ReadGps(const TIETIFFIFDReader& g, TIOParams& params) {
  auto text = [&](uint16_t tag) { return g.ReadString(tag, true); };
  auto num = [&](uint16_t tag, int item = 0) { return g.ReadNumber(tag, uint64_t(item), 0); };
  params.SetEXIF_GPSVersionID(ConvVersionIDtoStr(g.Has(0) ? [&] {
    const std::vector<uint8_t> b = g.ReadRawData(0);
    return std::string(b.begin(), b.end());
  }() : std::string()));
  params.SetEXIF_GPSLatitudeRef(text(1));
  // Degrees, minutes and seconds are three items of one tag. The longitude, time stamp and
  // destination tags are split the same way.
  params.SetEXIF_GPSLatitudeDegrees(num(2, 0));
  params.SetEXIF_GPSLatitudeMinutes(num(2, 1));
  params.SetEXIF_GPSLatitudeSeconds(num(2, 2));
  params.SetEXIF_GPSLongitudeRef(text(3));
  params.SetEXIF_GPSLongitudeDegrees(num(4, 0));
  params.SetEXIF_GPSLongitudeMinutes(num(4, 1));
  params.SetEXIF_GPSLongitudeSeconds(num(4, 2));
  // The reference is a number in the file but text in the parameters. Absence gives an empty
  // string, which keeps it apart from a stored 0.
  params.SetEXIF_GPSAltitudeRef(g.Has(5) ? std::to_string(g.ReadInteger(5, 0)) : std::string());
  params.SetEXIF_GPSAltitude(num(6));
  params.SetEXIF_GPSTimeStampHour(num(7, 0));
  params.SetEXIF_GPSTimeStampMinute(num(7, 1));
  params.SetEXIF_GPSTimeStampSecond(num(7, 2));
  params.SetEXIF_GPSSatellites(text(8));
  params.SetEXIF_GPSStatus(text(9));
  params.SetEXIF_GPSMeasureMode(text(10));
  params.SetEXIF_GPSDOP(num(11));
  params.SetEXIF_GPSSpeedRef(text(12));
  params.SetEXIF_GPSSpeed(num(13));
  params.SetEXIF_GPSTrackRef(text(14));
  params.SetEXIF_GPSTrack(num(15));
  params.SetEXIF_GPSImgDirectionRef(text(16));
  params.SetEXIF_GPSImgDirection(num(17));
  params.SetEXIF_GPSMapDatum(text(18));
  params.SetEXIF_GPSDestLatitudeRef(text(19));
  params.SetEXIF_GPSDestLatitudeDegrees(num(20, 0));
  params.SetEXIF_GPSDestLatitudeMinutes(num(20, 1));
  params.SetEXIF_GPSDestLatitudeSeconds(num(20, 2));
  params.SetEXIF_GPSDestLongitudeRef(text(21));
  params.SetEXIF_GPSDestLongitudeDegrees(num(22, 0));
  params.SetEXIF_GPSDestLongitudeMinutes(num(22, 1));
  params.SetEXIF_GPSDestLongitudeSeconds(num(22, 2));
  params.SetEXIF_GPSDestBearingRef(text(23));
  params.SetEXIF_GPSDestBearing(num(24));
  params.SetEXIF_GPSDestDistanceRef(text(25));
  params.SetEXIF_GPSDestDistance(num(26));
  params.SetEXIF_GPSDateStamp(text(29));
  // Called last, when the references and the degree, minute and second fields all hold this page's
  // values.
  params.AdjustGPSCoordinates();
}

void SettleResolution(const TTiffPage& p, TIOParams& params) {
  // Unit 3 is the centimetre, and 2.54 converts to dots per inch: 118.11 per centimetre becomes
  // 299.9994, which rounds to 300 dpi below.
  const double factor = params.EXIF_ResolutionUnit() == 3 ? 2.54 : 1.0;
  const double rx = params.EXIF_XResolution() * factor, ry = params.EXIF_YResolution() * factor;
  // Scaled in place, so this must run only once after each ReadImageValues; a second call would
  // apply the factor again.
  params.SetEXIF_XResolution(rx);
  params.SetEXIF_YResolution(ry);
  // Clamped before the conversion, because a double beyond the int32_t range cannot be converted
  // validly. Negative values become 0 and so take the default below.
  params.SetDpiX(int32_t(std::nearbyint(std::clamp(rx, 0.0, 1e9))));
  params.SetDpiY(int32_t(std::nearbyint(std::clamp(ry, 0.0, 1e9))));
  // Catches a stored zero as well as anything that rounds to it, such as 0.4.
  if (params.DpiX() == 0) params.SetDpiX(IEGlobalSettings().DefaultDpiX);
  if (params.DpiY() == 0) params.SetDpiY(IEGlobalSettings().DefaultDpiY);
  params.SetTIFF_XPos(int32_t(std::clamp(std::trunc(p.MainIFD.ReadNumber(286, 0, 0) * factor), -1e9, 1e9)));
  params.SetTIFF_YPos(int32_t(std::clamp(std::trunc(p.MainIFD.ReadNumber(287, 0, 0) * factor), -1e9, 1e9)));
}

}  // namespace

// Expects a page whose directories are already parsed. The order matters at the end:
// SettleResolution works on what ReadImageValues stored.
void TIFFReadMetadata(const TTiffPage& p, TIOParams& params) {
  ReadBlocks(p.MainIFD, params);
  ReadImageValues(p, params);
  if (p.HasExif) {
    params.SetEXIF_HasEXIFData(true);
    ReadExif(p.ExifIFD, params);
  }
  // An empty GPS directory is skipped, since ReadGps would otherwise record a default version and
  // zero coordinates for a page that has none.
  if (p.HasGps && p.GpsIFD.NumTags() > 0) ReadGps(p.GpsIFD, params);
  // Set to empty strings when the directory is missing, so values from an earlier read do not
  // linger.
  params.SetEXIF_InteropIndex(p.HasInterop ? p.InteropIFD.ReadString(1, true) : std::string());
  params.SetEXIF_InteropVersion(p.HasInterop ? p.InteropIFD.ReadString(2, true) : std::string());
  // Freed first, so a page without a palette does not keep the previous one.
  params.FreeColorMap();
  if (!p.ColorMap.empty()) params.InitColorMap(int32_t(p.ColorMap.size()), p.ColorMap.data());
  SettleResolution(p, params);
}
