// Reading a camera file: the metadata steps shared by both LibRaw roads
// (EXIF block or CRW heaps, then the file's TIFF tags), then the decode by
// the support-library road (options from the RAW_ fields, the data held in
// memory) or the legacy road (options from the argument list, the data read
// through the stream).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <sstream>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Limits.h"
#include "formats/image/cameraraw/CameraRaw.h"
#include "formats/image/cameraraw/Ciff.h"
#include "formats/image/cameraraw/LibRawDecoder.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/metadata/Exif.h"
#include "formats/image/metadata/ExifBlock.h"
#include "formats/image/tiff/TIFF.h"
#include "formats/image/wic/WIC.h"

namespace {

using namespace cameraraw;

// Kept per thread so that parallel reads do not overwrite each other's reason.
// IEReadCameraRAWStream clears it first, so text found afterwards belongs to that read.
thread_local std::string tError;

// Stores the reason before raising the flag, and returns void so that a caller can leave with
// "return Fail(...)".
void Fail(TProgressRec& progress, const std::string& why) {
  tError = why;
  progress.Abort();
}

// The bytes from the stream's position to its end.
bool ReadData(TStream& stream, std::vector<uint8_t>& data) {
  // Only the part after the current position counts, and the size limit is checked before the
  // buffer grows. An empty rest is a failure. The position ends up behind the data, so callers
  // that need the stream again must restore it.
  const int64_t size = stream.Size() - stream.Position();
  if (size <= 0 || size > limits::kMaxInMemoryBytes) return false;
  data.resize(size_t(size));
  return stream.Read(data.data(), size) == size;
}

// Metadata steps: the EXIF block (or, without one, the CRW heaps), then the
// IPTC records and, when still missing, the EXIF fields of the TIFF tags.
void ReadMetadata(const std::vector<uint8_t>& data, TIOParams& params) {
  // Records that an EXIF block exists, not that it loaded: a block that fails to load still rules
  // out the CRW heaps.
  bool found = false;
  if (params.GetMetaData()) {
    const int64_t at = IESearchEXIFInfo(data.data(), data.size());
    found = at >= 0;
    if (found && IELoadEXIFFromTIFF(data.data() + at, data.size() - size_t(at), params, true)) {
      // Unit 3 is dots per centimetre, so the value is multiplied by 2.54 and cut to a whole
      // number: 118 per centimetre gives 299.72, stored as 299.
      const double f = params.EXIF_ResolutionUnit() == 3 ? 2.54 : 1;
      if (params.EXIF_XResolution() > 0) params.SetDpiX(int32_t(std::trunc(f * params.EXIF_XResolution())));
      if (params.EXIF_YResolution() > 0) params.SetDpiY(int32_t(std::trunc(f * params.EXIF_YResolution())));
    }
  }
  // Can be called for whatever file came in, because CiffToExif returns without a change when the
  // CRW signature is missing.
  if (!found) CiffToExif(data.data(), data.size(), params);
  // The TIFF tags go into a parameter block and progress record of their own. A file that cannot
  // be read as TIFF then neither aborts the caller's read nor overwrites fields already filled.
  TIOParams tags;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  int32_t pages = 0;
  TIFFReadBytes(nullptr, TTiffBytes{data.data(), data.size(), 0}, pages, tags, progress, true, nullptr, true, false,
                false);
  if (aborting) return;
  params.IPTC_Info().Assign(&tags.IPTC_Info());
  // The TIFF tags are a last resort and must not replace what the EXIF block or the CRW heaps
  // supplied.
  if (!params.EXIF_HasEXIFData()) IECopyEXIF(tags, params, false);
}

// Translates the RAW_ fields for the support-library road; IERAWLegacyArguments does the same job
// for the legacy road, so a new option usually concerns both.
TRawOptions OptionsFromParams(const TIOParams& p, bool preview) {
  TRawOptions o;
  o.identifyOnly = preview;
  // Identifying needs no decoding options, so the rest keep the defaults of TRawOptions.
  if (preview) return o;
  o.outputBits = p.NativePixelFormat() ? 16 : 8;
  o.halfSize = p.RAW_HalfSize();
  // Quick interpolation counts only while the method is linear; any other chosen method wins over
  // it. Linear without the quick flag leaves quality unset here, so the decoder options' default
  // applies.
  if (p.RAW_QuickInterpolate() && p.RAW_Interpolation() == ieRAWInterpolationLinear) o.quality = 0;
  else if (p.RAW_Interpolation() != ieRAWInterpolationLinear) o.quality = int(p.RAW_Interpolation());
  o.autoWB = p.RAW_UseAutoWB();
  o.cameraWB = p.RAW_UseCameraWB();
  o.bright = p.RAW_Bright();
  // The parameter switches automatic brightening on, the option switches it off, hence the
  // negation.
  o.noAutoBright = !p.RAW_AutoBright();
  o.gamma = std::array<double, 2>{p.RAW_Gamma(), p.RAW_GammaToeSlope()};
  o.aberrationRed = p.RAW_RedScale();
  o.aberrationBlue = p.RAW_BlueScale();
  o.fourColor = p.RAW_FourColorRGB();
  o.outputColor = int(p.RAW_OutputColorSpace());
  // A flip of 0 forces no rotation. Otherwise userFlip stays at its default.
  if (!p.EnableAdjustOrientation()) o.userFlip = 0;
  o.highlight = int(p.RAW_Highlight());
  // Four zeros mean that no white balance was given. One value other than zero is enough to pass
  // on all four, including those that are zero.
  const TIEReals4& wb = p.RAW_UserWhiteBalance();
  if (std::any_of(wb.begin(), wb.end(), [](double v) { return v != 0; }))
    o.userMul = std::array<float, 4>{float(wb[0]), float(wb[1]), float(wb[2]), float(wb[3])};
  // Clamped before the conversion, since an index of -1 would turn into a huge unsigned shot
  // number.
  o.shot = unsigned(std::max(0, p.ImageIndex()));
  return o;
}

// The decoder's progress calls counted: the n-th reports n / 15 of the work.
TRawDecoder::Progress Bridge(TProgressRec& progress) {
  // The counters are shared pointers because the callback may be copied, and all copies must go on
  // counting together. The progress record is held by reference and has to outlive the decoder.
  auto calls = std::make_shared<int>(0), last = std::make_shared<int32_t>(-1);
  return [&progress, calls, last] {
    // The first call reports 0, the third 2 * 100 / 15 = 13, and from the sixteenth on the value
    // stays at 100 however many calls follow.
    DoProgress(progress, std::clamp(int32_t(*calls * 100 / 15), 0, 100), *last);
    ++*calls;
    // The answer tells the decoder whether to stop, which is how a user's cancel reaches a running
    // decode.
    return progress.IsAborting();
  };
}

// Fills in the sizes known once the file is open. They are final for a parameters-only read; after
// a decode both roads replace width and height with those of the bitmap.
void StoreSizes(TRawDecoder& d, TIOParams& params, int outputBits) {
  const libraw_data_t& r = d.Data();
  // Bit 4 of LibRaw's flip marks a quarter turn: 5 and 6 have it, 3 (a half turn) does not. With
  // flip 6, 6000 x 4000 is stored as 4000 x 6000.
  const bool turned = r.sizes.flip & 4;
  const int32_t w = r.sizes.iwidth, h = r.sizes.iheight;
  params.SetWidth(turned ? h : w);
  params.SetHeight(turned ? w : h);
  params.SetOriginalWidth(turned ? r.sizes.height : r.sizes.width);
  params.SetOriginalHeight(turned ? r.sizes.width : r.sizes.height);
  params.SetBitsPerSample(outputBits);
  params.SetSamplesPerPixel(3);
  params.SetRAW_Camera(std::string(r.idata.make) + " " + r.idata.model + " " + r.color.model2);
  params.FreeColorMap();
}

// Converts in the machine's local time zone, unlike ExifDate in the CRW code, which uses UTC. A
// time that cannot be converted gives an empty string.
std::string FromEpoch(time_t seconds) {
  std::tm tm{};
  if (!localtime_r(&seconds, &tm)) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm);
  return text;
}

// The decoder's own reading of the camera's metadata, where ours is empty.
void StoreDecoderExif(TRawDecoder& d, TIOParams& p) {
  // Has to run after ReadMetadata. Make, model, software and the GPS group are filled only when
  // still empty, while the other fields are replaced whenever the decoder has a usable value.
  const libraw_data_t& r = d.Data();
  if (p.EXIF_Make().empty()) p.SetEXIF_Make(r.idata.make);
  if (p.EXIF_Model().empty()) p.SetEXIF_Model(r.idata.model);
  if (p.EXIF_Software().empty()) p.SetEXIF_Software(r.idata.software);
  if (r.lens.EXIF_MaxAp != 0) p.SetEXIF_MaxApertureValue(r.lens.EXIF_MaxAp);
  if (r.lens.LensMake[0]) p.SetEXIF_LensMake(r.lens.LensMake);
  if (r.lens.Lens[0]) p.SetEXIF_LensModel(r.lens.Lens);
  if (r.lens.LensSerial[0]) p.SetEXIF_LensSerialNumber(r.lens.LensSerial);
  if (r.lens.FocalLengthIn35mmFormat) p.SetEXIF_FocalLengthIn35mmFilm(r.lens.FocalLengthIn35mmFormat);
  // Negative modes mean that the decoder found none, so zero is a real value here and must be let
  // through.
  if (r.shootinginfo.MeteringMode >= 0) p.SetEXIF_MeteringMode(r.shootinginfo.MeteringMode);
  if (r.shootinginfo.ExposureMode >= 0) p.SetEXIF_ExposureMode(r.shootinginfo.ExposureMode);
  if (r.shootinginfo.ExposureProgram != -1) p.SetEXIF_ExposureProgram(r.shootinginfo.ExposureProgram);
  // The decoder gives the f-number; the EXIF field is its APEX value.
  if (r.other.aperture > 0) p.SetEXIF_ApertureValue(2 * std::log2(double(r.other.aperture)));
  if (r.other.focal_len > 0) p.SetEXIF_FocalLength(r.other.focal_len);
  if (r.other.timestamp > 0) {
    const std::string date = FromEpoch(r.other.timestamp);
    p.SetEXIF_DateTime(date);
    p.SetEXIF_DateTimeOriginal(date);
    p.SetEXIF_DateTimeDigitized(date);
  }
  if (r.other.artist[0]) p.SetEXIF_Artist(r.other.artist);
  // Exposure time becomes its APEX value, the negative base-2 logarithm: 1/250 s gives log2(250),
  // about 7.97. The test for a positive time also avoids dividing by zero.
  if (r.other.shutter > 0) p.SetEXIF_ShutterSpeedValue(std::log2(1 / double(r.other.shutter)));
  if (r.other.iso_speed > 0) p.EXIF_ISOSpeedRatings()[0] = int32_t(std::lround(r.other.iso_speed));
  const libraw_gps_info_t& gps = r.other.parsed_gps;
  // The position is taken over as one group, and only when all three latitude parts are zero, so
  // that coordinates from two sources are never mixed.
  if (p.EXIF_GPSLatitudeDegrees() == 0 && p.EXIF_GPSLatitudeMinutes() == 0 && p.EXIF_GPSLatitudeSeconds() == 0 &&
      gps.gpsparsed) {
    p.SetEXIF_GPSLatitudeDegrees(gps.latitude[0]);
    p.SetEXIF_GPSLatitudeMinutes(gps.latitude[1]);
    p.SetEXIF_GPSLatitudeSeconds(gps.latitude[2]);
    p.SetEXIF_GPSLongitudeDegrees(gps.longitude[0]);
    p.SetEXIF_GPSLongitudeMinutes(gps.longitude[1]);
    p.SetEXIF_GPSLongitudeSeconds(gps.longitude[2]);
    // The references are single characters, and a zero character means none, so nothing is stored
    // for it.
    if (gps.latref) p.SetEXIF_GPSLatitudeRef(std::string(1, gps.latref));
    if (gps.longref) p.SetEXIF_GPSLongitudeRef(std::string(1, gps.longref));
    p.SetEXIF_GPSAltitude(gps.altitude);
    // Goes through int so that the reference is written as a digit: 0 becomes "0", not a zero
    // character.
    p.SetEXIF_GPSAltitudeRef(std::to_string(int(gps.altref)));
    p.SetEXIF_GPSTimeStampHour(gps.gpstimestamp[0]);
    p.SetEXIF_GPSTimeStampMinute(gps.gpstimestamp[1]);
    p.SetEXIF_GPSTimeStampSecond(gps.gpstimestamp[2]);
    if (gps.latitude[0] != 0 || gps.latitude[1] != 0 || gps.latitude[2] != 0) p.SetEXIF_GPSVersionID("2.2.0.0");
  }
  p.CheckHasEXIFData();
}

// A JPEG result through the JPEG codec: scaled for the display size or read
// whole. The component road (ierlWIC) has no component here and reads whole.
bool DecodeJpegResult(const libraw_processed_image_t& image, TIEBitmap& bitmap, TIOParams& params,
                      bool exifThumbnailMode) {
  // The codec reads from a copy of the bytes, so the decoder's image stays untouched and in its
  // owner's hands.
  TMemoryStream s(std::vector<uint8_t>(image.data, image.data + image.data_size));
  // The preview gets its own parameter block, because the JPEG reader would otherwise write the
  // preview's properties over those of the camera file. Only the scale it used is carried back
  // below.
  TIOParams jpeg;
  if (params.RAW_EmbeddedJpegLoading() == ierlScaled) {
    jpeg.SetJPEG_Scale(ioJPEG_AUTOCALC);
    jpeg.SetLoadToWidth(exifThumbnailMode ? 200 : params.RAW_EmbeddedJpegMinWidth());
    jpeg.SetLoadToHeight(exifThumbnailMode ? 150 : params.RAW_EmbeddedJpegMinHeight());
  }
  // A private abort flag keeps a damaged preview from aborting the whole read; the caller sees
  // false and decides.
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  try {
    ReadJpegStream(s, bitmap, jpeg, progress);
  } catch (const std::exception&) {
    return false;
  }
  if (params.RAW_EmbeddedJpegLoading() == ierlScaled) params.SetJPEG_Scale_Used(jpeg.JPEG_Scale_Used());
  return !aborting && !bitmap.IsEmpty();
}

// A bitmap result (rows of red, green, blue or grey samples) into the bitmap.
bool CopyBitmapResult(const libraw_processed_image_t& image, TIEBitmap& bitmap) {
  // Only grey or three-colour images of 8 or 16 bits are handled, and the rest are refused before
  // the bitmap is touched.
  const int colours = image.colors, bits = image.bits;
  if ((colours != 1 && colours != 3) || (bits != 8 && bits != 16)) return false;
  // Rows are taken as packed without padding: 100 pixels of three 16-bit samples make 600 bytes.
  // The total is checked against the data size before a row is read.
  const size_t row = size_t(image.width) * colours * (bits / 8);
  if (size_t(image.data_size) < row * image.height) return false;
  // 16-bit grey shares the 48-bit colour format, with its one sample repeated in all three
  // channels; 8-bit grey keeps a grey format.
  const TIEPixelFormat format = bits == 16 ? ie48RGB : colours == 3 ? ie24RGB : ie8g;
  if (!bitmap.Allocate(image.width, image.height, format)) return false;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* in = image.data + row * size_t(y);
    uint8_t* out = bitmap.GetScanLine(y);
    if (format == ie8g) {
      std::copy(in, in + image.width, out);
    } else if (format == ie24RGB) {
      // The decoder delivers red first, while the 24-bit bitmap keeps blue first.
      IESwapRedBlue(in, out, size_t(image.width));
    } else {
      const auto* w = reinterpret_cast<const uint16_t*>(in);
      auto* px = reinterpret_cast<TRGB48*>(out);
      for (int x = 0; x < image.width; ++x)
        px[x] = colours == 3 ? TRGB48{w[3 * x], w[3 * x + 1], w[3 * x + 2]} : TRGB48{w[x], w[x], w[x]};
    }
  }
  return true;
}

// Per-channel histogram matching of an 8-bit colour image to a reference.
void MatchColours(TIEBitmap& image, const TIEBitmap& reference) {
  if (image.PixelFormat() != ie24RGB || reference.IsEmpty()) return;
  // Works on a copy, as the format change below would otherwise alter the caller's thumbnail or
  // preview.
  TIEBitmap ref(reference);
  if (ref.PixelFormat() != ie24RGB) ref.SetPixelFormat(ie24RGB);
  for (int c = 0; c < 3; ++c) {
    // Gives, for each level, the share of pixels at or below it. As these are shares and not
    // counts, a small thumbnail can serve as reference for a full-size image.
    auto cdf = [c](const TIEBitmap& b) {
      std::array<double, 256> h{};
      for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* p = b.GetScanLine(y);
        for (int x = 0; x < b.Width(); ++x) h[p[3 * x + c]] += 1;
      }
      const double total = double(b.Width()) * b.Height();
      double sum = 0;
      for (double& v : h) v = (sum += v) / total;
      return h;
    };
    const auto from = cdf(image), to = cdf(ref);
    std::array<uint8_t, 256> map{};
    // Each level maps to the first reference level with at least the same share. If 30% of the
    // image lies at or below 40 and the reference reaches 30% at 70, then 40 becomes 70. Shares
    // never fall as levels rise, so t only moves forward and one pass is enough.
    for (int v = 0, t = 0; v < 256; ++v) {
      while (t < 255 && to[size_t(t)] < from[size_t(v)]) ++t;
      map[size_t(v)] = uint8_t(t);
    }
    for (int y = 0; y < image.Height(); ++y) {
      uint8_t* p = image.GetScanLine(y);
      for (int x = 0; x < image.Width(); ++x) p[3 * x + c] = map[p[3 * x + c]];
    }
  }
}

// A preview is stored as the sensor lies; the decoder's orientation turns it.
void TurnPreview(TIEBitmap& bitmap, int flip) {
  // Quarter turns apply only to a preview that is wider than high; a portrait one is taken as
  // already turned. Shape cannot reveal a half turn, so flip 3 is always carried out.
  const bool wide = bitmap.Width() > bitmap.Height();
  if (flip == 3) bitmap.Rotate180();
  else if (flip == 5 && wide) bitmap.Rotate90CounterClockwise();
  else if (flip == 6 && wide) bitmap.Rotate90Clockwise();
}

// The embedded preview as a bitmap, whatever its kind.
bool PreviewBitmap(TRawDecoder& d, TIEBitmap& out, TIOParams& params) {
  // The error code is dropped on purpose: this bitmap is only a colour reference, and without it
  // the picture simply stays unmatched.
  int error = 0;
  TRawDecoder::Image image = d.Preview(error);
  if (!image) return false;
  return image->type == LIBRAW_IMAGE_JPEG ? DecodeJpegResult(*image, out, params, false)
                                          : CopyBitmapResult(*image, out);
}

// The support-library road.
void ReadWithParams(std::vector<uint8_t>& data, TIEBitmap& bitmap, TIOParams& params, bool preview,
                    TProgressRec& progress) {
  const TRawOptions options = OptionsFromParams(params, preview);
  // The decoder works on data, which belongs to Read and lives until this function has returned.
  TRawDecoder d(options, Bridge(progress));
  if (const int rc = d.OpenBuffer(data); rc != LIBRAW_SUCCESS)
    return Fail(progress, "Cannot open the camera file: " + RawError(rc));
  const libraw_data_t& r = d.Data();
  StoreSizes(d, params, options.outputBits);
  params.SetImageCount(int32_t(r.idata.raw_count));
  // Comes before the preview exit, so a parameters-only read also gets the decoder's fields.
  StoreDecoderExif(d, params);
  if (preview) return;

  // GetThumbnail takes a preview of any size, but RAW_GetEmbeddedJpeg wants both sides large
  // enough: with a minimum of 800 x 600, a 1024 x 576 preview is passed over.
  const bool wantPreview = params.GetThumbnail() || (params.RAW_GetEmbeddedJpeg() &&
                                                     r.thumbnail.twidth >= params.RAW_EmbeddedJpegMinWidth() &&
                                                     r.thumbnail.theight >= params.RAW_EmbeddedJpegMinHeight());
  int error = 0;
  // The image is held with LibRaw's own release function, because the decoder's library allocated
  // it.
  TRawDecoder::Image image(nullptr, LibRaw::dcraw_clear_mem);
  if (wantPreview) image = d.Preview(error);
  // A preview that cannot be extracted is no failure; the sensor data is decoded instead. The flag
  // is kept because the decoder turns its own result, while a preview still needs TurnPreview.
  const bool usedPreview = image != nullptr;
  if (!usedPreview) image = d.ProcessImage(error);
  // Abort is looked at first when choosing the text, as a cancelled decode also returns no image
  // and would otherwise be reported as a broken file.
  if (!image || progress.IsAborting())
    return Fail(progress, progress.IsAborting() ? "Cancelled" : "Cannot decode the camera file: " + RawError(error));
  if (image->type == LIBRAW_IMAGE_JPEG) {
    if (!DecodeJpegResult(*image, bitmap, params, false)) return Fail(progress, "Cannot decode the embedded preview");
    if (params.EnableAdjustOrientation()) TurnPreview(bitmap, r.sizes.flip);
  } else {
    if (!CopyBitmapResult(*image, bitmap)) return Fail(progress, "Cannot decode the camera file");
    if (bitmap.PixelFormat() == ie24RGB && params.RAW_AutoAdjustColors()) {
      // The EXIF thumbnail is the first choice of reference. The embedded preview is extracted for
      // this only when there is no thumbnail, the result is not itself the preview, and
      // RAW_GetEmbeddedJpeg is off.
      TIEBitmap reference;
      if (params.EXIF_Bitmap() && !params.EXIF_Bitmap()->IsEmpty()) MatchColours(bitmap, *params.EXIF_Bitmap());
      else if (!usedPreview && !params.RAW_GetEmbeddedJpeg() && PreviewBitmap(d, reference, params))
        MatchColours(bitmap, reference);
    }
    if (usedPreview && params.EnableAdjustOrientation()) TurnPreview(bitmap, r.sizes.flip);
  }
  // Half size, JPEG scaling and turning all change the dimensions, so the values from StoreSizes
  // are replaced by the real ones.
  params.SetWidth(bitmap.Width());
  params.SetHeight(bitmap.Height());
}

// Uses to_chars because it ignores the locale: 1.5 is written with a point even where a comma is
// usual, and with the fewest digits that read back to the same number.
std::string Real(double v) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, v);
  return std::string(text, result.ptr);
}

// The legacy road: the argument list read into the same options, the file
// read through the stream.
void ReadWithArguments(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview,
                       TProgressRec& progress) {
  // Options pass through their text form here, so words from RAW_ExtraParams can change them, even
  // to identify only; that is why options.identifyOnly is tested beside preview.
  const TRawOptions options = ParseLegacyArguments(IERAWLegacyArguments(params, preview));
  TRawDecoder d(options, Bridge(progress));
  // Reads from the stream's current position, which Read has set back to the start of the file.
  if (const int rc = d.OpenStream(stream); rc != LIBRAW_SUCCESS)
    return Fail(progress, "Cannot open the camera file: " + RawError(rc));
  StoreSizes(d, params, options.outputBits);
  params.SetImageCount(1);
  if (preview || options.identifyOnly) return;
  int error = 0;
  TRawDecoder::Image image = options.thumbnail ? d.Preview(error) : d.ProcessImage(error);
  const bool ok = image && !progress.IsAborting() &&
                  (image->type == LIBRAW_IMAGE_JPEG ? DecodeJpegResult(*image, bitmap, params, false)
                                                    : CopyBitmapResult(*image, bitmap));
  if (!ok) return Fail(progress, "Cannot decode the camera file: " + RawError(error));
  // Colours are matched only to an EXIF thumbnail on this road; no preview is extracted as a
  // substitute.
  if (bitmap.PixelFormat() == ie24RGB && params.RAW_AutoAdjustColors() && params.EXIF_Bitmap() &&
      !params.EXIF_Bitmap()->IsEmpty())
    MatchColours(bitmap, *params.EXIF_Bitmap());
  params.SetWidth(bitmap.Width());
  params.SetHeight(bitmap.Height());
}

// Declared ahead because ReadExifThumbnail and Read call each other.
void Read(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview, TProgressRec& progress,
          TIEImagingEngine engine);

// EXIF thumbnail mode: the thumbnail of the EXIF block, when there is one.
bool ReadExifThumbnail(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                       TIEImagingEngine engine) {
  const int64_t start = stream.Position();
  // Drops a thumbnail left from an earlier read, which would otherwise pass for this file's.
  if (params.EXIF_Bitmap()) params.EXIF_Bitmap()->FreeImage();
  // Switched off for the metadata read below, or Read would come straight back here.
  params.SetRAW_GetExifThumbnail(false);
  Read(stream, bitmap, params, true, progress, engine);
  params.SetRAW_GetExifThumbnail(true);
  stream.SetPosition(start);
  if (progress.IsAborting()) return false;
  if (params.EXIF_Bitmap() && !params.EXIF_Bitmap()->IsEmpty()) {
    bitmap.Assign(*params.EXIF_Bitmap());
    // The thumbnail is turned by the EXIF orientation, except for the legacy engine, which hands
    // it over as stored.
    if (engine != ieenLegacy && params.EnableAdjustOrientation()) IEAdjustEXIFOrientation(bitmap, params.EXIF_Orientation());
    params.SetWidth(bitmap.Width());
    params.SetHeight(bitmap.Height());
    return true;
  }
  if (engine == ieenLegacy) {
    const std::string extra = params.RAW_ExtraParams();
    params.SetRAW_ExtraParams("-e");
    Read(stream, bitmap, params, false, progress, engine);
    params.SetRAW_ExtraParams(extra);
    stream.SetPosition(start);
    if (!progress.IsAborting() && !bitmap.IsEmpty()) return true;
    if (progress.Aborting) progress.Aborting->store(false);
    tError.clear();
  }
  return false;
}

void Read(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview, TProgressRec& progress,
          TIEImagingEngine engine) {
  if (engine == ieenWIC) {
    // The reason is set before the call, and this branch aborts whatever the call does, so the
    // caller always finds a text to show.
    tError = "The platform imaging component is not available";
    IEWICRead(stream, ioRAW, bitmap, params, progress, preview);
    return progress.Abort();
  }
  if (params.RAW_GetExifThumbnail() && ReadExifThumbnail(stream, bitmap, params, progress, engine)) return;
  // No thumbnail leads on to a normal read, but an abort during the attempt must end here.
  if (progress.IsAborting()) return;
  const int64_t start = stream.Position();
  std::vector<uint8_t> data;
  if (!ReadData(stream, data)) return Fail(progress, "Cannot read the camera file");
  // Metadata comes before decoding: StoreDecoderExif fills gaps in it, and colour matching needs
  // the EXIF thumbnail it loads.
  ReadMetadata(data, params);
  if (engine == ieenLegacy) {
    // ReadData has moved the stream to its end, and this road reads the file a second time.
    stream.SetPosition(start);
    ReadWithArguments(stream, bitmap, params, preview, progress);
  } else {
    ReadWithParams(data, bitmap, params, preview, progress);
  }
}

}  // namespace

std::vector<std::string> IERAWLegacyArguments(const TIOParams& p, bool preview) {
  // Both modes open with par.000 and close with par.111, so a preview yields par.000 -i par.111.
  // Fields at their neutral value add nothing: with only a brightness of 1.5 set, the list is
  // par.000 -b 1.5 par.111.
  std::vector<std::string> a{"par.000"};
  if (preview) {
    a.push_back("-i");
  } else {
    if (p.NativePixelFormat()) a.push_back("-6");
    if (p.RAW_HalfSize()) a.push_back("-h");
    if (p.RAW_QuickInterpolate()) a.insert(a.end(), {"-q", "0"});
    if (p.RAW_UseAutoWB()) a.push_back("-a");
    if (p.RAW_UseCameraWB()) a.push_back("-w");
    if (p.RAW_Bright() != 1) a.insert(a.end(), {"-b", Real(p.RAW_Bright())});
    if (p.RAW_Gamma() != 2.222) a.insert(a.end(), {"-g", Real(p.RAW_Gamma()), "4.5"});
    if (p.RAW_RedScale() != 1 || p.RAW_BlueScale() != 1)
      a.insert(a.end(), {"-C", Real(p.RAW_RedScale()), Real(p.RAW_BlueScale())});
    if (p.RAW_FourColorRGB()) a.push_back("-f");
    if (p.RAW_OutputColorSpace() != iercsSRGB) a.insert(a.end(), {"-o", std::to_string(int(p.RAW_OutputColorSpace()))});
    const TIEReals4& wb = p.RAW_UserWhiteBalance();
    if (std::any_of(wb.begin(), wb.end(), [](double v) { return v != 0; })) {
      a.push_back("-r");
      for (double v : wb) a.push_back(Real(v));
    }
    // The counterpart of userFlip = 0 on the other road.
    if (!p.EnableAdjustOrientation()) a.insert(a.end(), {"-t", "0"});
    // Extra words follow the fields' own options and are split at white space alone, so quotes do
    // not hold a value together.
    std::istringstream words(p.RAW_ExtraParams());
    for (std::string w; words >> w;) a.push_back(w);
  }
  a.push_back("par.111");
  return a;
}

void IEReadCameraRAWStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview,
                           TProgressRec& progress, TIEImagingEngine engine) {
  tError.clear();
  Read(stream, bitmap, params, preview, progress, engine);
}

bool IECameraRawTryStream(TStream& stream, TIEImagingEngine engine) {
  if (engine == ieenWIC) return IETryWIC(stream, ioRAW);
  const int64_t start = stream.Position();
  bool found = false;
  try {
    TRawOptions identify;
    identify.identifyOnly = true;
    TRawDecoder d(identify, nullptr);
    // Opening is not enough: a file for which the decoder finds no image size is refused too.
    found = d.OpenStream(stream) == LIBRAW_SUCCESS && d.Data().sizes.width > 0 && d.Data().sizes.height > 0;
  } catch (...) {
    found = false;
  }
  stream.SetPosition(start);
  return found;
}

void IECRWGetCIFFAsExif(TStream& stream, TIOParams& params) {
  const int64_t start = stream.Position();
  std::vector<uint8_t> data;
  // Data that cannot be loaded leaves the parameters as they were; the position is restored either
  // way.
  if (ReadData(stream, data)) CiffToExif(data.data(), data.size(), params);
  stream.SetPosition(start);
}

bool IECRWGetJpeg(TIEBitmap& bitmap, TStream& stream) {
  const int64_t start = stream.Position();
  std::vector<uint8_t> data;
  const bool loaded = ReadData(stream, data) && CiffLargestJpeg(data.data(), data.size(), bitmap);
  stream.SetPosition(start);
  return loaded;
}

const std::string& CameraRawLastError() { return tError; }
