// The TIFF writer: one page, classic little-endian. Values and pixel data
// are written first, the directory after them at an even offset; the header
// (or, when a page is added, the chosen link of the chain) is patched last,
// so an interrupted write never leaves a directory that points at nothing.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "formats/image/jpeg/JpegColor.h"
#include "formats/image/jpeg/JpegWriter.h"
#include "formats/image/metadata/Exif.h"
#include "formats/image/metadata/ICC.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/streams/BufferedStream.h"
#include "formats/image/tiff/TIFF.h"
#include "formats/image/tiff/TiffCodecs.h"
#include "formats/image/tiff/TiffMakerNote.h"
#include "formats/image/tiff/TiffPage.h"

namespace {

// About one strip per 512 KiB of bitmap rows.
constexpr int64_t kStripBytes = 524288;

// Classic TIFF offsets are 32 bits wide, so the position is narrowed here. The stream passed in
// must count from the TIFF header, as the wrapper in TIFFWriteStream does, or each offset stored
// in a tag would be off by the header's position.
uint32_t Pos(TStream& s) { return uint32_t(s.Position()); }

// EXIF, GPS and interoperability directories and the first directory's
// EXIF-derived tags.
class MetadataWriter {
 public:
  // Keeps references only, so the stream, the parameters and the abort flag must outlive this
  // object. The flag is the caller's own, which is how a failed metadata write reaches
  // TIFFWriteStream.
  MetadataWriter(TStream& s, TIOParams& p, bool& aborting) : s_(s), p_(p), aborting_(aborting) {}

  // Tags are collected in w in no particular order, because the caller sorts them before writing
  // the directory. Values too large for an entry go to the stream during these calls, so nothing
  // else may be halfway through writing to it.
  void FirstDirectoryTags(TIETIFFIFDWriter& w) {
    const TIOParams& p = p_;
    w.WriteString(s_, 270, aborting_, p.EXIF_ImageDescription());
    // A resolution of 0 means unset, and the tag is then left out rather than stored as 0.
    if (p.EXIF_XResolution() != 0) w.WriteSingleRational(s_, 282, aborting_, p.EXIF_XResolution());
    if (p.EXIF_YResolution() != 0) w.WriteSingleRational(s_, 283, aborting_, p.EXIF_YResolution());
    // TIFF defines orientations 1 to 8 only, so 0 is stored as 1 and 9 as 8.
    w.WriteSingleShort(274, uint16_t(std::clamp(p.TIFF_Orientation(), 1, 8)));
    // Resolution unit 2 is the inch, which the two resolutions above are expressed in.
    w.WriteSingleShort(296, 2);
    w.WriteString(s_, 305, aborting_, p.EXIF_Software());
    if (p.EXIF_XPRating() >= 0) w.WriteSingleShort(18246, uint16_t(p.EXIF_XPRating()));
    w.WriteWideString(s_, 40091, aborting_, p.EXIF_XPTitle());
    w.WriteWideString(s_, 40092, aborting_, p.EXIF_XPComment());
    w.WriteWideString(s_, 40093, aborting_, p.EXIF_XPAuthor());
    w.WriteWideString(s_, 40094, aborting_, p.EXIF_XPKeywords());
    w.WriteWideString(s_, 40095, aborting_, p.EXIF_XPSubject());
    w.WriteString(s_, 315, aborting_, p.EXIF_Artist());
    w.WriteString(s_, 271, aborting_, p.EXIF_Make());
    w.WriteString(s_, 272, aborting_, p.EXIF_Model());
    w.WriteString(s_, 306, aborting_, p.EXIF_DateTime());
    // These arrays use -1 as the unset mark for each element; see Reals for when they are left
    // out.
    Reals(w, 318, p.EXIF_WhitePoint().data(), 2);
    if (p.EXIF_YCbCrPositioning() > 0) w.WriteSingleShort(531, uint16_t(p.EXIF_YCbCrPositioning()));
    Reals(w, 319, p.EXIF_PrimaryChromaticities().data(), 6);
    Reals(w, 529, p.EXIF_YCbCrCoefficients().data(), 3);
    Reals(w, 532, p.EXIF_ReferenceBlackWhite().data(), 6);
    w.WriteString(s_, 33432, aborting_, p.EXIF_Copyright());
    // The EXIF directory is written out completely before its pointer tag is added, since its
    // offset is known only then. It is never empty, because a version tag always goes into it.
    const uint32_t exif = ExifDirectory();
    w.WriteSingleLong(34665, exif);
    // The version ID decides whether there is a GPS directory at all; other GPS fields are ignored
    // while it is empty.
    if (!p.EXIF_GPSVersionID().empty()) w.WriteSingleLong(34853, GpsDirectory());
  }

  // The metadata blocks of the first directory.
  void Blocks(TIETIFFIFDWriter& w) {
    // An empty result means there is nothing to store, and the tag is omitted.
    std::string iptc = p_.IPTC_Info().SaveToStandardBuffer(true);
    if (!iptc.empty()) {
      // Whole LONGs: the block padded to a multiple of four bytes.
      iptc.resize((iptc.size() + 3) / 4 * 4, '\0');
      // Alignment must come before the position is taken, or the tag would point at the padding
      // instead of the data.
      IEStreamWordAlign(s_, aborting_);
      // The count is in LONGs, not bytes: a block of 10 bytes is padded to 12 and recorded as 3.
      w.AddTag(33723, ttLong, Pos(s_), uint32_t(iptc.size() / 4));
      SafeStreamWrite(s_, aborting_, iptc.data(), int64_t(iptc.size()));
    }
    if (!p_.XMP_Info().empty())
      w.WriteArrayOfByte(s_, 700, aborting_, std::vector<uint8_t>(p_.XMP_Info().begin(), p_.XMP_Info().end()),
                         ttByte);
    if (p_.ImagingAnnot_Assigned() && !p_.ImagingAnnot().Data().empty()) {
      const std::string& a = p_.ImagingAnnot().Data();
      w.WriteArrayOfByte(s_, 32932, aborting_, std::vector<uint8_t>(a.begin(), a.end()), ttByte);
    }
    if (p_.InputICCProfile_Assigned()) {
      TIEICC& icc = p_.InputICCProfile();
      // The profile is embedded only while it is valid, not yet applied and has raw bytes to copy.
      if (icc.IsValid() && !icc.IsApplied() && icc.RawLength() > 0)
        w.WriteArrayOfByte(s_, 34675, aborting_, std::vector<uint8_t>(icc.Raw(), icc.Raw() + icc.RawLength()),
                           ttUndefined);
    }
    w.WriteArrayOfByte(s_, 34377, aborting_, p_.TIFF_PhotoshopImageResources(), ttByte);
    w.WriteArrayOfByte(s_, 37724, aborting_, p_.TIFF_PhotoshopImageSourceData(), ttUndefined);
  }

 private:
  // Writes the array whole as soon as one element differs from -1, and omits it when all are -1. A
  // partly filled array therefore keeps its -1 elements.
  void Reals(TIETIFFIFDWriter& w, uint16_t tag, const double* v, int n) {
    if (std::any_of(v, v + n, [](double x) { return x != -1; })) w.WriteMultiRational(s_, tag, aborting_, v, n);
  }
  // The unset mark is passed in because it differs by field: -1 is a legitimate exposure bias, so
  // such fields use -1000 instead. The tag must also pass the EXIF_Tags filter.
  void Rational(TIETIFFIFDWriter& w, uint16_t tag, double v, double unset, bool isSigned = false) {
    if (v != unset && Filtered(tag)) w.WriteSingleRational(s_, tag, aborting_, v, isSigned);
  }
  // Skips -1 as unset. Passing filtered as false writes the tag whatever the EXIF_Tags list says.
  void Short(TIETIFFIFDWriter& w, uint16_t tag, int32_t v, bool filtered = true) {
    if (v != -1 && (!filtered || Filtered(tag))) w.WriteSingleShort(tag, uint16_t(v));
  }
  // An empty list means no restriction; otherwise only listed tags pass. Only the callers that ask
  // are filtered, so string tags, for example, are written regardless of the list.
  bool Filtered(uint16_t tag) const {
    const TIEIntList& tags = p_.EXIF_Tags();
    return tags.empty() || std::find(tags.begin(), tags.end(), tag) != tags.end();
  }
  void Version(TIETIFFIFDWriter& w, uint16_t tag, const std::string& v) {
    // Four UNDEFINED bytes, such as "0230".
    std::string b = v;
    // Forces exactly four characters, the size that fits inside a directory entry: "23" becomes
    // "2300", and a longer text is cut.
    b.resize(4, '0');
    w.WriteMiniString(tag, b, ttUndefined);
  }
  // For the EXIF, GPS and interoperability directories. TIFF requires ascending tags, hence the
  // sort, and the offset is taken after alignment so that the returned value is where the
  // directory really starts. The next link is 0 because these directories are reached through a
  // pointer tag and are not pages in the chain.
  uint32_t WriteDirectory(TIETIFFIFDWriter& w) {
    w.ReorderTags();
    IEStreamWordAlign(s_, aborting_);
    const uint32_t at = Pos(s_);
    w.WriteDirectory(s_, aborting_, 0);
    return at;
  }

  // Writes the values first and the directory last, then returns its offset for the pointer tag in
  // the first directory. Anything that writes to the stream, including the maker note and the
  // interoperability directory, has to be finished before the final WriteDirectory call.
  uint32_t ExifDirectory() {
    const TIOParams& p = p_;
    TIETIFFIFDWriter w;
    Rational(w, 33434, p.EXIF_ExposureTime(), -1);
    Rational(w, 33437, p.EXIF_FNumber(), -1);
    if (p.EXIF_ExposureProgram() != -1 && Filtered(34850)) w.WriteSingleShort(34850, uint16_t(p.EXIF_ExposureProgram()));
    // A nonzero second rating calls for a pair of values; otherwise a nonzero first one is stored
    // alone. Two zeros mean unset.
    if (p.EXIF_ISOSpeedRatings()[1] != 0)
      w.WriteMultiShort(s_, 34855, aborting_,
                        {uint16_t(p.EXIF_ISOSpeedRatings()[0]), uint16_t(p.EXIF_ISOSpeedRatings()[1])});
    else if (p.EXIF_ISOSpeedRatings()[0] != 0)
      w.WriteSingleShort(34855, uint16_t(p.EXIF_ISOSpeedRatings()[0]));
    // The version is written even when the parameters have none, with "0220" as the default.
    Version(w, 36864, p.EXIF_ExifVersion().empty() ? "0220" : p.EXIF_ExifVersion());
    w.WriteString(s_, 36867, aborting_, p.EXIF_DateTimeOriginal());
    w.WriteString(s_, 36868, aborting_, p.EXIF_DateTimeDigitized());
    Rational(w, 37122, p.EXIF_CompressedBitsPerPixel(), 0);
    // Stored as a signed rational, since the APEX shutter value goes below zero for exposures
    // longer than one second.
    Rational(w, 37377, p.EXIF_ShutterSpeedValue(), -1, true);
    Rational(w, 37378, p.EXIF_ApertureValue(), -1);
    // Brightness and bias can really be -1, so -1000 marks them as unset, and both need the signed
    // form.
    Rational(w, 37379, p.EXIF_BrightnessValue(), -1000, true);
    Rational(w, 37380, p.EXIF_ExposureBiasValue(), -1000, true);
    Rational(w, 37381, p.EXIF_MaxApertureValue(), -1000);
    Rational(w, 37382, p.EXIF_SubjectDistance(), -1);
    Short(w, 37383, p.EXIF_MeteringMode());
    Short(w, 37384, p.EXIF_LightSource());
    Short(w, 37385, p.EXIF_Flash());
    Rational(w, 37386, p.EXIF_FocalLength(), -1);
    w.WriteString(s_, 37520, aborting_, p.EXIF_SubsecTime());
    w.WriteString(s_, 37521, aborting_, p.EXIF_SubsecTimeOriginal());
    w.WriteString(s_, 37522, aborting_, p.EXIF_SubsecTimeDigitized());
    if (!p.EXIF_FlashPixVersion().empty()) Version(w, 40960, p.EXIF_FlashPixVersion());
    Short(w, 40961, p.EXIF_ColorSpace());
    if (p.EXIF_ExifImageWidth() > 0 && Filtered(40962)) w.WriteSingleLong(40962, uint32_t(p.EXIF_ExifImageWidth()));
    if (p.EXIF_ExifImageHeight() > 0 && Filtered(40963)) w.WriteSingleLong(40963, uint32_t(p.EXIF_ExifImageHeight()));
    w.WriteString(s_, 40964, aborting_, p.EXIF_RelatedSoundFile());
    Rational(w, 41486, p.EXIF_FocalPlaneXResolution(), -1);
    Rational(w, 41487, p.EXIF_FocalPlaneYResolution(), -1);
    Short(w, 41488, p.EXIF_FocalPlaneResolutionUnit());
    Rational(w, 41493, p.EXIF_ExposureIndex(), -1);
    Short(w, 41495, p.EXIF_SensingMethod());
    // The file source and scene type are single UNDEFINED bytes in EXIF, not SHORTs, so the Short
    // helper can't be used for them.
    if (p.EXIF_FileSource() != -1 && Filtered(41728)) w.WriteSingleUndefined(41728, uint8_t(p.EXIF_FileSource()));
    if (p.EXIF_SceneType() != -1 && Filtered(41729)) w.WriteSingleUndefined(41729, uint8_t(p.EXIF_SceneType()));
    // From here on the capture settings pass false and so are written even if the EXIF_Tags list
    // omits them.
    Short(w, 41986, p.EXIF_ExposureMode(), false);
    Short(w, 41987, p.EXIF_WhiteBalance(), false);
    if (p.EXIF_DigitalZoomRatio() != -1) w.WriteSingleRational(s_, 41988, aborting_, p.EXIF_DigitalZoomRatio());
    Short(w, 41989, p.EXIF_FocalLengthIn35mmFilm(), false);
    Short(w, 41990, p.EXIF_SceneCaptureType(), false);
    Short(w, 41991, p.EXIF_GainControl(), false);
    Short(w, 41992, p.EXIF_Contrast(), false);
    Short(w, 41993, p.EXIF_Saturation(), false);
    Short(w, 41994, p.EXIF_Sharpness(), false);
    Short(w, 41996, p.EXIF_SubjectDistanceRange(), false);
    w.WriteString(s_, 42016, aborting_, p.EXIF_ImageUniqueID());
    w.WriteString(s_, 42032, aborting_, p.EXIF_CameraOwnerName());
    w.WriteString(s_, 42033, aborting_, p.EXIF_BodySerialNumber());
    w.WriteString(s_, 42035, aborting_, p.EXIF_LensMake());
    w.WriteString(s_, 42036, aborting_, p.EXIF_LensModel());
    w.WriteString(s_, 42037, aborting_, p.EXIF_LensSerialNumber());
    if (p.EXIF_Gamma() != -1) w.WriteSingleRational(s_, 42240, aborting_, p.EXIF_Gamma());
    const auto& area = p.EXIF_SubjectArea();
    // The last element that is set gives the count, and the count gives the shape: 2 is a point, 3
    // a circle, 4 a rectangle. For example {100, 80, -1, -1} is stored as the point 100, 80. A
    // lone first element gives 0 and no tag.
    const int areaCount = area[3] != -1 ? 4 : area[2] != -1 ? 3 : area[1] != -1 ? 2 : 0;
    if (areaCount) {
      std::vector<uint16_t> v;
      for (int i = 0; i < areaCount; ++i) v.push_back(uint16_t(area[size_t(i)]));
      w.WriteMultiShort(s_, 37396, aborting_, v);
    }
    // The location is a pair, so it is stored only when both coordinates are set.
    if (p.EXIF_SubjectLocationX() != -1 && p.EXIF_SubjectLocationY() != -1)
      w.WriteMultiShort(s_, 41492, aborting_,
                        {uint16_t(p.EXIF_SubjectLocationX()), uint16_t(p.EXIF_SubjectLocationY())});
    UserComment(w);
    MakerNote(w);
    if (!p.EXIF_InteropIndex().empty()) {
      // A separate writer keeps these tags out of the EXIF directory. Its directory goes to the
      // stream first, because the pointer in w needs its offset.
      TIETIFFIFDWriter iw;
      iw.WriteString(s_, 1, aborting_, p.EXIF_InteropIndex());
      Version(iw, 2, p.EXIF_InteropVersion().empty() ? "0100" : p.EXIF_InteropVersion());
      w.WriteSingleLong(40965, WriteDirectory(iw));
    }
    // Comes last: by now all values and the nested directory are in the stream and w holds their
    // offsets.
    return WriteDirectory(w);
  }

  // The stored value is an eight-byte character code followed by the text. No code means Unicode,
  // while a code of any other length drops the whole comment, because readers take the first eight
  // bytes as the code.
  void UserComment(TIETIFFIFDWriter& w) {
    const std::u16string& text = p_.EXIF_UserComment();
    const std::string code = p_.EXIF_UserCommentCode().empty() ? IEEXIFUSERCOMMENTCODE_UNICODE : p_.EXIF_UserCommentCode();
    if (text.empty() || code.size() != 8) return;
    std::vector<uint8_t> b(code.begin(), code.end());
    if (code == IEEXIFUSERCOMMENTCODE_UNICODE) {
      // UTF-16 units go out low byte first, matching the little-endian header; 'A' becomes 41 00
      // in hexadecimal.
      for (char16_t c : text) b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8));
    } else {
      // Other codes get one byte per character, so a UTF-16 unit above 255 is replaced by a
      // question mark.
      for (char16_t c : text) b.push_back(uint8_t(c < 256 ? c : '?'));
    }
    w.WriteArrayOfByte(s_, 37510, aborting_, b, ttUndefined);
  }

  // Written decoded in the maker's layout, or as the raw block, as the
  // engine settings say; a decoded block that is refused (too large for an
  // EXIF segment) gets an entry of count 0.
  void MakerNote(TIETIFFIFDWriter& w) {
    const TIETagsHandler& note = p_.EXIF_MakerNote();
    if (note.IsEmpty()) return;
    const TIEEXIFMakerNotesHandling handling = IEGlobalSettings().EXIFMakerNotesHandling;
    const bool decoded = note.Data().size() > 12;
    // The raw block is preferred when the settings ask for it outright, or when they prefer
    // decoding but there is no decoded data to write.
    const bool preferRaw = (!decoded && handling == iemhDecodeOrMaintainRaw) || handling == iemhDecodeAndSaveRaw ||
                           handling == iemhMaintainRawOnly;
    // TIFF keeps values of up to four bytes inside the directory entry itself, so a block this
    // small must not be given an offset like the larger ones below.
    if (preferRaw && note.UnparsedDataLength() > 0 && note.UnparsedDataLength() <= 4) {
      const std::string& b = note.UnparsedData();
      w.WriteBytes(s_, 37500, aborting_, std::vector<uint8_t>(b.begin(), b.end()), ttUndefined);
      return;
    }
    IEStreamWordAlign(s_, aborting_);
    // The position is taken before the call, since IEWriteMakerNote writes the block here and
    // returns only its length.
    const uint32_t at = Pos(s_);
    const uint32_t count = IEWriteMakerNote(s_, note, preferRaw, true);
    if (count > 0) w.AddTag(37500, ttUndefined, at, count);
    else if (decoded) w.AddTag(37500, ttUndefined, 0, 0);
  }

  // Each reference and its value go together: a missing reference suppresses the value too,
  // because a latitude without its hemisphere can't be interpreted. The directory is written after
  // all values, and its offset goes back to the caller.
  uint32_t GpsDirectory() {
    const TIOParams& p = p_;
    TIETIFFIFDWriter w;
    const std::string version = ConvStrToVersionID(p.EXIF_GPSVersionID());
    w.WriteMiniString(0, version, ttByte);
    // Stores only the first character, so "North" becomes "N". The result tells coord and pair
    // whether to write the value that depends on it.
    auto ref = [&](uint16_t tag, const std::string& v) {
      if (v.empty()) return false;
      w.WriteString(s_, tag, aborting_, v.substr(0, 1));
      return true;
    };
    // Degrees, minutes and seconds form one array of three rationals, as EXIF lays out
    // coordinates.
    auto coord = [&](uint16_t refTag, const std::string& r, uint16_t tag, double d, double m, double sec) {
      if (!ref(refTag, r)) return;
      const double v[3] = {d, m, sec};
      w.WriteMultiRational(s_, tag, aborting_, v, 3);
    };
    auto pair = [&](uint16_t refTag, const std::string& r, uint16_t tag, double v) {
      if (ref(refTag, r)) w.WriteSingleRational(s_, tag, aborting_, v);
    };
    coord(1, p.EXIF_GPSLatitudeRef(), 2, p.EXIF_GPSLatitudeDegrees(), p.EXIF_GPSLatitudeMinutes(),
          p.EXIF_GPSLatitudeSeconds());
    coord(3, p.EXIF_GPSLongitudeRef(), 4, p.EXIF_GPSLongitudeDegrees(), p.EXIF_GPSLongitudeMinutes(),
          p.EXIF_GPSLongitudeSeconds());
    if (!p.EXIF_GPSAltitudeRef().empty()) {
      // The altitude reference is a numeric byte, not text as in the other references: "0" is
      // above sea level and "1" below.
      w.WriteSingleByte(5, uint8_t(std::atoi(p.EXIF_GPSAltitudeRef().c_str())));
      w.WriteSingleRational(s_, 6, aborting_, p.EXIF_GPSAltitude());
    }
    const double time[3] = {p.EXIF_GPSTimeStampHour(), p.EXIF_GPSTimeStampMinute(), p.EXIF_GPSTimeStampSecond()};
    // Three zeros count as an unset time, and a single nonzero part is enough to store all three.
    if (time[0] != 0 || time[1] != 0 || time[2] != 0) w.WriteMultiRational(s_, 7, aborting_, time, 3);
    w.WriteString(s_, 8, aborting_, p.EXIF_GPSSatellites());
    w.WriteString(s_, 9, aborting_, p.EXIF_GPSStatus());
    w.WriteString(s_, 10, aborting_, p.EXIF_GPSMeasureMode());
    if (p.EXIF_GPSDOP() != 0) w.WriteSingleRational(s_, 11, aborting_, p.EXIF_GPSDOP());
    pair(12, p.EXIF_GPSSpeedRef(), 13, p.EXIF_GPSSpeed());
    pair(14, p.EXIF_GPSTrackRef(), 15, p.EXIF_GPSTrack());
    pair(16, p.EXIF_GPSImgDirectionRef(), 17, p.EXIF_GPSImgDirection());
    w.WriteString(s_, 18, aborting_, p.EXIF_GPSMapDatum());
    coord(19, p.EXIF_GPSDestLatitudeRef(), 20, p.EXIF_GPSDestLatitudeDegrees(), p.EXIF_GPSDestLatitudeMinutes(),
          p.EXIF_GPSDestLatitudeSeconds());
    coord(21, p.EXIF_GPSDestLongitudeRef(), 22, p.EXIF_GPSDestLongitudeDegrees(), p.EXIF_GPSDestLongitudeMinutes(),
          p.EXIF_GPSDestLongitudeSeconds());
    pair(23, p.EXIF_GPSDestBearingRef(), 24, p.EXIF_GPSDestBearing());
    pair(25, p.EXIF_GPSDestDistanceRef(), 26, p.EXIF_GPSDestDistance());
    w.WriteString(s_, 29, aborting_, p.EXIF_GPSDateStamp());
    return WriteDirectory(w);
  }

  // Must count from the TIFF header, because positions read from it are stored as offsets.
  TStream& s_;
  TIOParams& p_;
  // Shared with the pixel writers and TIFFWriteStream, which looks at it before it writes the
  // directory.
  bool& aborting_;
};

// What the page holds, decided from the bitmap and the parameters.
struct Output {
  // Decide may convert this bitmap, so its size and format, not those of the caller's bitmap,
  // describe the page.
  TIEBitmap work;     // the pixels written
  // The sample count includes the alpha sample, so RGB with alpha has 4.
  int bps = 8, spp = 3;
  // The values used are 0 white is zero, 1 black is zero, 2 RGB, 3 palette, 5 CMYK and 6 YCbCr.
  int photometric = 2;  // tag value
  int compression = 1;  // tag value
  // Bit 0 of t4 selects two-dimensional Group 3 coding. A predictor of 2 means each sample is
  // stored as its difference from the same sample of the pixel to its left.
  int t4 = 0, fillOrder = 1, predictor = 1;
  bool alpha = false, isFloat = false;
  // Filled with 256 entries for palette pages and left empty for others.
  std::vector<TRGB> palette;
};

// One- and two-dimensional Group 3 share tag value 3, so t4 carries the difference. It is reset
// first, so an earlier value can't leak through. Unlisted choices are written uncompressed.
int CompressionTag(TIOTIFFCompression c, int& t4) {
  t4 = 0;
  switch (c) {
    case ioTIFF_CCITT1D: return 2;
    case ioTIFF_G3FAX1D: return 3;
    case ioTIFF_G3FAX2D: t4 = 1; return 3;
    case ioTIFF_G4FAX: return 4;
    case ioTIFF_LZW: return 5;
    case ioTIFF_OLDJPEG: return 6;
    case ioTIFF_JPEG: return 7;
    case ioTIFF_PACKBITS: return 32773;
    case ioTIFF_ZIP:
    case ioTIFF_DEFLATE: return 32946;
    default: return 1;
  }
}

// Settles the compression first, then handles JPEG and bilevel pages, which return early, and last
// the remaining formats. Requests that don't fit the pixels are adjusted rather than refused, so
// callers must use the values in o and not those in params.
bool Decide(const TIEBitmap& bitmap, const TIEMask* mask, TIOParams& params, Output& o) {
  o.compression = CompressionTag(params.TIFF_Compression(), o.t4);
  o.fillOrder = params.TIFF_FillOrder() == 2 ? 2 : 1;
  const bool fax = o.compression >= 2 && o.compression <= 4;
  const bool jpeg = o.compression == 6 || o.compression == 7;
  TIEPixelFormat f = bitmap.PixelFormat();
  o.work = bitmap;
  // Rows are built from 24-bit data for these formats. The variable f has to follow each
  // conversion, since the choices below depend on it.
  if (f == ie32RGB) {
    o.work.SetPixelFormat(ie24RGB);
    f = ie24RGB;
  } else if (f == ieCIELab) {
    o.work.SetPixelFormat(ie24RGB);
    f = ie24RGB;
  }
  const int reqBps = params.BitsPerSample(), reqSpp = params.SamplesPerPixel();
  // JPEG and fax pages never carry alpha, and a fully opaque mask or channel is dropped to save a
  // sample per pixel.
  const bool hasAlpha = !jpeg && !fax &&
                        ((mask && !mask->Full()) || (bitmap.HasAlphaChannel() && !bitmap.AlphaFull()));
  if (jpeg) {
    // JPEG takes 8-bit grey or 24-bit colour here; everything else becomes colour first.
    if (f != ie24RGB && f != ie8g) o.work.SetPixelFormat(ie24RGB);
    o.bps = 8;
    o.spp = o.work.PixelFormat() == ie8g ? 1 : 3;
    o.photometric = o.spp == 1 ? 1 : 6;
    return true;
  }
  // Bilevel output for fax compressions and for 1-bit requests.
  const bool wantBilevel = f == ie1g || fax || (reqBps == 1 && reqSpp == 1);
  if (wantBilevel && f != ie1g) {
    // A fax compression alone doesn't reduce a colour bitmap to black and white; that takes an
    // explicit request for one bit and one sample. A 24-bit bitmap with Group 4 and 8 bits
    // requested is thus kept in colour and written uncompressed.
    if (fax && !(reqBps == 1 && reqSpp == 1)) {
      o.compression = 1;  // fax needs a bilevel bitmap
    } else {
      TIEBitmap bw;
      // If this conversion fails, the plain format change below still gives a one-bit bitmap.
      if (!bitmap.ConvertTo1bitEx(bw)) {
        bw = bitmap;
        bw.SetPixelFormat(ie1g);
      }
      o.work = bw;
      f = ie1g;
    }
  }
  switch (f) {
    case ie1g:
      o.bps = 1, o.spp = 1;
      // Fax pages are stored as white is zero, the usual form for that coding. The bits must be
      // inverted together with the tag, or the page would read back as a negative.
      o.photometric = (o.compression >= 2 && o.compression <= 4) ? 0 : 1;
      if (o.photometric == 0) o.work.Negative();
      return true;
    case ie8g: o.bps = 8, o.spp = 1, o.photometric = 1; break;
    case ie16g: o.bps = 16, o.spp = 1, o.photometric = 1; break;
    case ie32f: o.bps = 32, o.spp = 1, o.photometric = 1, o.isFloat = true; break;
    case ie8p: {
      o.bps = 8, o.spp = 1, o.photometric = 3;
      // A used count of 0 is taken as 256, and the result is held within 1 to 256. Entries beyond
      // it keep the default colour.
      const int n = std::max(1, std::min(256, bitmap.GetPaletteUsed() ? bitmap.GetPaletteUsed() : 256));
      o.palette.assign(256, TRGB{});
      for (int i = 0; i < n; ++i) o.palette[size_t(i)] = bitmap.GetPalette(i);
      break;
    }
    case ieCMYK: o.bps = 8, o.spp = 4, o.photometric = 5; break;
    case ie48RGB: o.bps = 16, o.spp = 3, o.photometric = 2; break;
    default:
      // Applies to colour bitmaps for which one sample of at most 8 bits is asked. Transparency
      // rules it out, because a palette page couldn't hold the alpha sample.
      if (reqSpp == 1 && reqBps <= 8 && !hasAlpha) {
        // A palette (or grey) page from a colour bitmap.
        TIEBitmap grey = bitmap;
        if (bitmap.IsGrayScale()) {
          grey.SetPixelFormat(ie8g);
          o.work = grey;
          o.bps = 8, o.spp = 1, o.photometric = 1;
        } else {
          grey.SetPixelFormat(ie8p);
          o.work = grey;
          o.bps = 8, o.spp = 1, o.photometric = 3;
          o.palette.assign(256, TRGB{});
          for (int i = 0; i < 256; ++i) o.palette[size_t(i)] = grey.GetPalette(i);
        }
      } else if (params.TIFF_PhotometInterpret() == ioTIFF_CMYK) {
        // The bitmap stays 24-bit here; BuildRow turns each pixel into CMYK as it goes.
        o.bps = 8, o.spp = 4, o.photometric = 5;
      } else {
        o.bps = 8, o.spp = 3, o.photometric = 2;
      }
      break;
  }
  // Bilevel pages have returned by now, so whatever gets here can't be fax coded.
  if (fax) o.compression = 1;
  // Alpha is kept only beside 8-bit grey, RGB or CMYK samples; palette, 16-bit and float pages
  // lose it.
  o.alpha = hasAlpha && (o.photometric == 2 || o.photometric == 5 || o.photometric == 1) && o.bps == 8;
  if (o.alpha) o.spp += 1;
  // Must follow the alpha adjustment: RGB with alpha has 4 samples by now and so goes without the
  // predictor. BuildRow applies the differences only on its 24-bit path, which this condition
  // matches.
  if (o.compression == 5 && o.bps == 8 && (o.spp == 1 || o.spp == 3) && o.photometric == 2) o.predictor = 2;
  return true;
}

// Builds the bytes of row y as the page stores them.
void BuildRow(const Output& o, const TIEMask* mask, const TIEBitmap* alphaBitmap, int32_t y, std::vector<uint8_t>& row) {
  const TIEBitmap& b = o.work;
  const int32_t w = b.Width();
  const uint8_t* src = b.GetScanLine(y);
  // An explicit mask wins over the bitmap's own alpha. With neither, the pixel loops store 255,
  // fully opaque.
  const uint8_t* alpha = mask ? mask->GetScanLine(y) : alphaBitmap ? alphaBitmap->GetScanLine(y) : nullptr;
  switch (b.PixelFormat()) {
    // Rows are padded to whole bytes, so 10 pixels take 2 bytes.
    case ie1g: row.assign(src, src + (w + 7) / 8); return;
    case ie8g:
    case ie8p:
      row.resize(size_t(w) * (o.alpha ? 2 : 1));
      for (int32_t x = 0; x < w; ++x) {
        if (o.alpha) row[2 * size_t(x)] = src[x], row[2 * size_t(x) + 1] = alpha ? alpha[x] : 255;
        else row[size_t(x)] = src[x];
      }
      return;
    // Samples wider than a byte are copied as they lie in memory, so the file's little-endian
    // order depends on a little-endian host.
    case ie16g: row.assign(src, src + size_t(w) * 2); return;
    case ie32f: row.assign(src, src + size_t(w) * 4); return;
    case ie48RGB: row.assign(src, src + size_t(w) * 6); return;
    case ieCMYK:
      row.resize(size_t(w) * size_t(o.spp));
      for (int32_t x = 0; x < w; ++x) {
        // The bitmap holds ink inverted relative to TIFF, where 0 is no ink and 255 is full ink.
        for (int k = 0; k < 4; ++k) row[size_t(x) * size_t(o.spp) + size_t(k)] = uint8_t(255 - src[4 * x + k]);
        if (o.alpha) row[size_t(x) * size_t(o.spp) + 4] = alpha ? alpha[x] : 255;
      }
      return;
    default: break;
  }
  // 24-bit colour: RGB or CMYK, with alpha when asked.
  const size_t spp = size_t(o.spp);
  row.resize(size_t(w) * spp);
  // Plain RGB only needs blue and red exchanged, so it skips the loop that handles each pixel.
  if (o.photometric != 5 && !o.alpha) {
    IESwapRedBlue(src, row.data(), size_t(w));
  } else {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* d = row.data() + size_t(x) * spp;
      const uint8_t* s = src + 3 * size_t(x);
      if (o.photometric == 5) {
        uint8_t cmyk[4];
        IEBGRToCMYK(s, cmyk, 1);
        // Inverted for the same reason as the CMYK bitmap rows above.
        for (int k = 0; k < 4; ++k) d[k] = uint8_t(255 - cmyk[k]);
        if (o.alpha) d[4] = alpha ? alpha[x] : 255;
      } else {
        d[0] = s[2], d[1] = s[1], d[2] = s[0];
        // Needs no test for alpha: RGB without it took the swap path, so each pixel has four bytes
        // here.
        d[3] = alpha ? alpha[x] : 255;
      }
    }
  }
  // Runs from the end so that each left neighbour still has its original value. With reds 10, 12,
  // 15 the row keeps 10, 2, 3; going forward, the last would wrongly become 15 - 2 = 13. The first
  // pixel stays as it is, and differences wrap modulo 256, which the reader's addition undoes.
  if (o.predictor == 2)
    for (size_t i = row.size(); i-- > spp;) row[i] = uint8_t(row[i] - row[i - spp]);
}

// Writes the pixel rows in strips; adds the strip tags.
void WriteStrips(TStream& s, const Output& o, const TIEMask* mask, const TIEBitmap* alphaBitmap, TIOParams& params,
                 TProgressRec& progress, TIETIFFIFDWriter& w, bool& aborting) {
  const int32_t height = o.work.Height(), width = o.work.Width();
  // Rounded up to whole bytes, which matters only for one-bit pages.
  const int64_t rowBytes = (int64_t(width) * o.spp * o.bps + 7) / 8;
  int64_t strips = params.TIFF_StripCount() > 0 ? params.TIFF_StripCount()
                                                : std::max<int64_t>(1, int64_t(height) * rowBytes / kStripBytes);
  // Rounding down can yield one strip more than planned. A 1000 by 1100 RGB page has 3,300,000
  // bytes, giving 6 strips of 183 rows; these cover 1098 rows, and a seventh strip takes the last
  // 2.
  int64_t rps = height / std::max<int64_t>(1, strips);
  // Asking for more strips than there are rows ends up here, and the page becomes a single strip.
  if (rps <= 0) rps = height;  // RowsPerStrip is never 0
  std::vector<uint32_t> offsets, counts;
  std::vector<uint8_t> row, strip;
  progress.tot = height;
  progress.val = 0;
  for (int32_t first = 0; first < height && !aborting; first += int32_t(rps)) {
    const int32_t last = int32_t(std::min<int64_t>(height, first + rps));
    // The strip must be empty before the encoders are created, as they append to it. New encoders
    // for each strip keep strips independent, so a reader can decode any one alone.
    strip.clear();
    std::unique_ptr<TIETiffLZWEncoder> lzw;
    std::unique_ptr<TIEFaxEncoder> fax;
    std::vector<uint8_t> raw;
    if (o.compression == 5) lzw = std::make_unique<TIETiffLZWEncoder>(strip);
    if (o.compression >= 2 && o.compression <= 4) {
      const TIEFaxMode mode = o.compression == 2 ? TIEFaxMode::MH
                              : o.compression == 4 ? TIEFaxMode::G4
                                                   : (o.t4 & 1) ? TIEFaxMode::G3_2D : TIEFaxMode::G3_1D;
      fax = std::make_unique<TIEFaxEncoder>(mode, width, o.fillOrder, strip);
    }
    for (int32_t y = first; y < last; ++y) {
      BuildRow(o, mask, alphaBitmap, y, row);
      switch (o.compression) {
        case 5: lzw->Encode(row.data(), row.size()); break;
        case 2:
        case 3:
        case 4: fax->EncodeRow(row.data()); break;
        case 32773: PackBitsEncode(row.data(), row.size(), strip); break;
        // Deflate works on the strip as a whole, so rows are only gathered here and compressed
        // after the loop.
        case 32946: raw.insert(raw.end(), row.begin(), row.end()); break;
        default: strip.insert(strip.end(), row.begin(), row.end()); break;
      }
      // A cancelled step leaves both loops. The unfinished strip is still recorded, which does no
      // harm because TIFFWriteStream then returns before writing a directory.
      if (!ProgressStep(progress)) aborting = true;
      if (aborting) break;
    }
    // The encoders must be finished before the strip is measured, or its last bits would be absent
    // from the count and the file.
    if (lzw) lzw->Finish();
    if (fax) fax->Finish();
    if (o.compression == 32946) strip = IEZCompress(raw.data(), raw.size(), params.TIFF_ZIPCompression());
    // Taken before the write, so it is the strip's first byte. Offsets and counts stay parallel,
    // one pair per strip.
    offsets.push_back(Pos(s));
    counts.push_back(uint32_t(strip.size()));
    SafeStreamWrite(s, aborting, strip.data(), int64_t(strip.size()));
  }
  w.WriteSingleLong(278, uint32_t(rps));
  // One strip's offset and count fit in the entries themselves; several need arrays, which are
  // placed after the pixel data.
  if (offsets.size() == 1) {
    w.WriteSingleLong(273, offsets[0]);
    w.WriteSingleLong(279, counts[0]);
  } else {
    w.WriteMultiLongEx(s, 273, aborting, offsets);
    w.WriteMultiLongEx(s, 279, aborting, counts);
  }
}

// A JPEG file made from the bitmap.
std::vector<uint8_t> JpegOf(const Output& o, TIOParams& params, TProgressRec& progress) {
  TMemoryStream m;
  // A fresh parameter set, so only the quality, colour space and subsampling set below carry over
  // from the TIFF parameters.
  TIOParams jp;
  jp.SetJPEG_Quality(params.TIFF_JPEGQuality());
  jp.SetJPEG_ColorSpace(o.spp == 1 ? ioJPEG_GRAYLEV : ioJPEG_YCbCr);
  // WriteJpegData records 2 by 2 subsampling in tag 530 for colour pages, so this setting and that
  // tag have to change together.
  jp.SetJPEG_CromaSubsampling(ioJPEG_HIGH);
  TIEBitmap copy = o.work;
  WriteJpegStream(m, copy, jp, progress);
  return m.Bytes();
}

void WriteJpegData(TStream& s, const Output& o, TIOParams& params, TProgressRec& progress, TIETIFFIFDWriter& w,
                   bool& aborting) {
  const std::vector<uint8_t> jpeg = JpegOf(o, params, progress);
  // An empty result counts as a failure, so no tag ever points at a JPEG that isn't there.
  if (progress.IsAborting() || jpeg.empty()) {
    aborting = true;
    return;
  }
  const uint32_t at = Pos(s);
  SafeStreamWrite(s, aborting, jpeg.data(), int64_t(jpeg.size()));
  // The page is one strip, so the rows per strip equal the height.
  w.WriteSingleLong(278, uint32_t(o.work.Height()));
  if (o.compression == 7) {
    w.WriteSingleLong(273, at);
    w.WriteSingleLong(279, uint32_t(jpeg.size()));
  } else {
    // Old-style: the whole stream, and the strip from its start of scan.
    size_t k = 0;
    while (k + 1 < jpeg.size() && !(jpeg[k] == 0xFF && jpeg[k + 1] == 0xDA)) ++k;
    // With no start of scan marker the strip becomes empty and lies at the end of the stream.
    if (k + 1 >= jpeg.size()) k = jpeg.size();
    w.WriteSingleLong(513, at);
    w.WriteSingleLong(514, uint32_t(jpeg.size()));
    // For example, a 5000-byte stream at offset 8 with its scan marker at byte 600 gives a strip
    // at 608 of 4400 bytes.
    w.WriteSingleLong(273, at + uint32_t(k));
    w.WriteSingleLong(279, uint32_t(jpeg.size() - k));
    w.WriteSingleShort(512, 1);
  }
  if (o.photometric == 6) w.WriteMultiShort(s, 530, aborting, {2, 2});
}

// The link where a new page enters the chain; false when the file is not a
// little-endian TIFF.
bool FindInsertionLink(TStream& s, int64_t start, int32_t index, int64_t& linkPos, uint32_t& oldValue,
                       int32_t& pages) {
  // Walks the chain of directories, remembering where each link is stored as well as what it
  // holds. The walk goes on after the link is chosen, because the caller also needs the number of
  // pages. All positions handed back count from the header.
  uint8_t head[8];
  s.SetPosition(start);
  if (s.Read(head, 8) != 8 || head[0] != 'I' || head[1] != 'I') return false;
  const int64_t size = s.Size() - start;
  // The header's own link to the first directory is at byte 4, so inserting at index 0 needs no
  // special case.
  int64_t link = 4;
  uint32_t value = TiffU32(head, 4, true);
  pages = 0;
  std::unordered_set<uint32_t> visited;
  bool chosen = false;
  for (;;) {
    // Tested before the link is followed, so the chosen link is the one leading to the page now at
    // that index. With index 1 it is the link inside page 0, and the old value is the offset of
    // page 1.
    if (!chosen && pages == index) {
      linkPos = link, oldValue = value, chosen = true;
    }
    // Ends at the 0 that closes a chain, at an offset beyond the file, or at a directory already
    // seen, so a chain that loops can't run forever.
    if (value == 0 || value >= size || !visited.insert(value).second) break;
    uint8_t n[2];
    s.SetPosition(start + value);
    if (s.Read(n, 2) != 2) break;
    ++pages;
    // A directory is a 2-byte entry count, 12 bytes per entry, then the next link. One at offset
    // 100 with 10 entries has its link at 222.
    link = int64_t(value) + 2 + 12 * int64_t(TiffU16(n, 0, true));
    uint8_t next[4];
    s.SetPosition(start + link);
    if (s.Read(next, 4) != 4) {
      value = 0;
      break;
    }
    value = TiffU32(next, 0, true);
  }
  // An index past the end appends after the last page, and the new directory then closes the
  // chain.
  if (!chosen) linkPos = link, oldValue = 0;
  return true;
}

}  // namespace

// Writes pixel data and tag values, then the directory, then the link to it. The TIFF begins at
// the stream's current position, which when appending must be that of the existing header. Returns
// the number of pages now in the file, or 0 after aborting the progress record. On success params
// is updated to describe what was written.
int32_t TIFFWriteStream(TStream& stream, bool append, const TIEBitmap* bitmap, TIOParams& params,
                        TProgressRec& progress, const TIEMask* alpha) {
  bool aborting = false;
  const int64_t start = stream.Position();
  int64_t linkPos = 4;
  uint32_t nextOffset = 0;
  int32_t pages = 0;
  if (append) {
    // A negative index becomes the largest one, which no chain reaches, so the page goes to the
    // end.
    if (!FindInsertionLink(stream, start, params.TIFF_ImageIndex() < 0 ? INT32_MAX : params.TIFF_ImageIndex(),
                           linkPos, nextOffset, pages)) {
      progress.Abort();
      return 0;
    }
    // New data goes behind everything present; of the existing bytes only the chosen link is
    // changed later.
    stream.Seek(0, TSeekOrigin::soEnd);
  } else {
    // Reserves the header's place. The zeros stay until the directory has been written.
    const uint8_t placeholder[8] = {};
    SafeStreamWrite(stream, aborting, placeholder, 8);
  }
  // Offsets count from the header.
  struct Relative : TStream {
    TStream& s;
    int64_t base;
    Relative(TStream& st, int64_t b) : s(st), base(b) {}
    int64_t Read(void* b, int64_t n) override { return s.Read(b, n); }
    int64_t Write(const void* b, int64_t n) override { return s.Write(b, n); }
    // Only absolute seeks are shifted, while the result always is. With a base of 1000, seeking to
    // 8 moves the real stream to 1008 and returns 8.
    int64_t Seek(int64_t o, TSeekOrigin origin) override {
      return s.Seek(origin == TSeekOrigin::soBeginning ? o + base : o, origin) - base;
    }
    int64_t Size() override { return s.Size() - base; }
  } out(stream, start);

  TIETIFFIFDWriter w;
  MetadataWriter meta(out, params, aborting);
  // Without EXIF data the description and resolution come from the general parameters instead, so
  // these tags are added by one branch only.
  if (params.EXIF_HasEXIFData()) {
    meta.FirstDirectoryTags(w);
  } else {
    w.WriteString(out, 270, aborting, params.TIFF_ImageDescription());
    w.WriteSingleRational(out, 282, aborting, params.DpiX());
    w.WriteSingleRational(out, 283, aborting, params.DpiY());
    w.WriteSingleShort(296, 2);
  }
  if (bitmap && !bitmap->IsEmpty()) {
    Output o;
    if (!Decide(*bitmap, alpha, params, o)) {
      progress.Abort();
      return 0;
    }
    const TIEBitmap* alphaBitmap = nullptr;
    // The bitmap's own channel is used only when the caller gave no mask.
    if (o.alpha && !alpha && bitmap->HasAlphaChannel())
      alphaBitmap = const_cast<TIEBitmap*>(bitmap)->GetAlphaChannel();
    w.WriteSingleLong(256, uint32_t(o.work.Width()));
    w.WriteSingleLong(257, uint32_t(o.work.Height()));
    // One value per sample, alpha included, so RGB with alpha stores 8 four times.
    w.WriteMultiShort(out, 258, aborting, std::vector<uint16_t>(size_t(o.spp), uint16_t(o.bps)));
    // Sample format 3 marks IEEE floating point; without it readers would take the 32 bits as an
    // integer.
    if (o.isFloat) w.WriteSingleShort(339, 3);
    w.WriteSingleShort(259, uint16_t(o.compression));
    w.WriteSingleShort(262, uint16_t(o.photometric));
    w.WriteString(out, 269, aborting, params.TIFF_DocumentName());
    if (o.compression >= 2 && o.compression <= 4) {
      w.WriteSingleShort(266, uint16_t(o.fillOrder));
      w.WriteSingleShort(327, 0);
    }
    if ((o.compression >= 2 && o.compression <= 4) || o.spp > 1) w.WriteSingleShort(284, 1);
    // Saved here and put back after the pixel data, so the caller finds its bitmap's access mode
    // unchanged.
    const uint8_t access = bitmap->Access();
    if (o.compression == 6 || o.compression == 7) WriteJpegData(out, o, params, progress, w, aborting);
    else WriteStrips(out, o, alpha, alphaBitmap, params, progress, w, aborting);
    const_cast<TIEBitmap*>(bitmap)->SetAccess(access);
    if (o.alpha) w.WriteSingleShort(338, 2);  // unassociated alpha
    w.WriteSingleShort(277, uint16_t(o.spp));
    if (o.predictor == 2) w.WriteSingleShort(317, 2);
    w.WriteString(out, 285, aborting, params.TIFF_PageName());
    if (params.TIFF_XPos() != 0) w.WriteSingleRational(out, 286, aborting, params.TIFF_XPos());
    if (params.TIFF_YPos() != 0) w.WriteSingleRational(out, 287, aborting, params.TIFF_YPos());
    if (o.compression == 3) w.WriteSingleLong(292, uint32_t(o.t4));
    if (o.compression == 4) w.WriteSingleLong(293, 0);
    if (append || params.TIFF_NewSubfileType() != 0) w.WriteSingleLong(254, uint32_t(params.TIFF_NewSubfileType()));
    else w.WriteSingleLong(254, 0);
    // Either number is enough to write the pair, and a negative one is stored as 0.
    if (params.TIFF_PageNumber() >= 0 || params.TIFF_PageCount() >= 0)
      w.WriteMultiShort(out, 297, aborting,
                        {uint16_t(std::max(0, params.TIFF_PageNumber())), uint16_t(std::max(0, params.TIFF_PageCount()))});
    meta.Blocks(w);
    if (o.photometric == 3) {
      // TIFF wants all reds, then all greens, then all blues, 256 of each, and not triples.
      std::vector<uint16_t> map(768);
      for (size_t i = 0; i < 256; ++i) {
        const TRGB c = i < o.palette.size() ? o.palette[i] : TRGB{};
        // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535 and 128
        // becomes 32896.
        map[i] = uint16_t(c.r * 257), map[256 + i] = uint16_t(c.g * 257), map[512 + i] = uint16_t(c.b * 257);
      }
      w.WriteMultiShort(out, 320, aborting, map);
    }
    // Reports what was really written, which may differ from the request, for instance when a fax
    // compression fell back to none.
    params.SetBitsPerSample(o.bps);
    params.SetSamplesPerPixel(o.spp);
    params.SetTIFF_PhotometInterpret(ConvertTIFFPhotometTag(o.photometric));
    TIOTIFFCompression c = ConvertTIFFCompressionTag(o.compression);
    if (c == ioTIFF_G3FAX2D && !(o.t4 & 1)) c = ioTIFF_G3FAX1D;
    // ZIP and deflate share one tag value on writing, so both are reported back as ZIP.
    if (c == ioTIFF_DEFLATE || o.compression == 32946) c = ioTIFF_ZIP;
    params.SetTIFF_Compression(c);
  }
  // The last exit before the file's structure changes: when appending, the old chain is still
  // untouched, although new bytes may remain at the end.
  if (aborting || progress.IsAborting()) {
    progress.Abort();
    return 0;
  }
  // The directory, then the link to it.
  w.ReorderTags();
  IEStreamWordAlign(out, aborting);
  // Taken after alignment, as TIFF requires directories to begin on a word boundary.
  const uint32_t dir = Pos(out);
  // The next link takes over the value the chosen link held, so the pages after the insertion
  // point stay reachable. It is 0 for a new file.
  w.WriteDirectory(out, aborting, nextOffset);
  const int64_t end = out.Position();
  uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  // Low byte first: an offset of hexadecimal 1234 is stored as 34 12 00 00.
  for (int i = 0; i < 4; ++i) header[4 + i] = uint8_t(dir >> (8 * i));
  if (append) {
    out.SetPosition(linkPos);
    // Appending replaces just the four link bytes, which may lie in the header or at the end of an
    // earlier directory.
    SafeStreamWrite(out, aborting, header + 4, 4);
  } else {
    out.SetPosition(0);
    SafeStreamWrite(out, aborting, header, 8);
  }
  // Patching moved the stream, so it is returned to the end of the directory for whatever the
  // caller writes next.
  out.SetPosition(end);
  // Checked again because the directory or the patch itself may have failed.
  if (aborting) {
    progress.Abort();
    return 0;
  }
  return append ? pages + 1 : 1;
}
