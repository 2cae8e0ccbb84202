/*
 * Helpers that work on whole image files: counting frames, editing TIFF pages, lossless JPEG
 * transforms, CMYK and other colour conversion, squaring pixels and shrinking animated GIFs.
 * Operations that rewrite a file build the result in memory or in a temporary stream, and put it
 * under the target name only once it is complete. The stream versions do the work and the file
 * versions wrap them. Colour rows try ICC profiles first and fall back to plain arithmetic when
 * these are switched off or fail. The CMYK and sRGB profile pair is shared by all callers and used
 * under its lock.
 */
#include "formats/image/engine/FormatUtils.h"

#include "components/imaging/IEException.h"
#include "formats/common/SafeFileStream.h"
#include "formats/common/Stream.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/document/PdfInput.h"
#include "formats/image/engine/EngineStreams.h"
#include "formats/image/engine/ContentDetection.h"
#include "formats/image/engine/ContentTests.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/image/gif/GIF.h"
#include "formats/image/ico/ICO.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/tiff/TIFF.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

namespace {

// The file stream ends with this function, so callers can afterwards replace the very file they
// read. The position is set back because copying leaves it at the end.
TMemoryStream ReadWhole(const std::string& fileName) {
  TFileStream file(fileName, TFileStream::Mode::Read);
  TMemoryStream memory;
  memory.CopyFrom(file, file.Size());
  memory.SetPosition(0);
  return memory;
}

// Writes the stream over the file through a new file and a rename.
void Replace(const std::string& fileName, const TMemoryStream& content) {
  if (!ReplaceFileSafely(fileName, content.Memory(), content.Bytes().size()))
    throw EIEException("Cannot replace \"" + fileName + "\"");
}

// A header that reads counts as at least one frame, even when it announces none.
int32_t HeaderFrameCount(const std::string& fileName, int32_t fileType) {
  TRedorIvIO io;
  try {
    return io.ParamsFromFile(fileName, fileType) ? std::max(1, io.Params().ImageCount()) : 0;
  } catch (const std::exception&) {
    return 0;  // a file whose header does not read has no frames to count
  }
}

}  // namespace

// Frames and pages.

int32_t IEGetFileFramesCount(const std::string& fileName) {
  // The content decides the type, with the extension as fallback. An unknown type has 0 frames.
  const int32_t type = FindFileFormat(fileName, ffFallbackToExtension);
  switch (type) {
    case ioUnknown: return 0;
    case ioTIFF: return EnumTIFFIm(fileName);
    case ioGIF: return EnumGIFIm(fileName);
    case ioICO: return EnumICOIm(fileName);
    case ioCUR: return EnumCurIm(fileName);
    case ioDICOM: return IEDicomImageCount(fileName);
    case ioPDF: return IEPDFPageCount(fileName, {});
    default: break;
  }
  // Types without a counter of their own have their header read only if they can hold several
  // frames; any other recognised type is 1 without a further look.
  return IsMultiFrameLoadFormat(type) ? HeaderFrameCount(fileName, type) : 1;
}

int32_t EnumTIFFIm(const std::string& fileName) {
  TFileStream file(fileName, TFileStream::Mode::Read);
  return EnumTIFFStream(file);
}

int32_t EnumTIFFStream(TStream& stream) {
  // The page reader wants the file at position 0 of its stream.
  const int64_t start = stream.Position();
  // Only the part from the current position onward is copied, so a TIFF embedded in a larger
  // stream is counted as if it stood alone. The caller's position is restored before the count
  // begins.
  TMemoryStream copy;
  copy.CopyFrom(stream, stream.Size() - start);
  stream.SetPosition(start);
  copy.SetPosition(0);
  return TIFFEnumImages(copy);
}

// Runs the GIF reader into a scratch bitmap just for the number it leaves in frames. The abort
// flag tied to the progress record also signals a failed read, which then counts as 0.
int32_t EnumGIFIm(const std::string& fileName) {
  TFileStream file(fileName, TFileStream::Mode::Read);
  TIEBitmap scratch;
  TIOParams params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  std::unique_ptr<TIEMask> alpha;
  int32_t frames = 0;
  ReadGIFStream(file, scratch, frames, params, progress, true, alpha, true);
  return aborting ? 0 : frames;
}

int32_t EnumICOIm(const std::string& fileName) {
  TFileStream file(fileName, TFileStream::Mode::Read);
  return EnumICOImStream(file);
}

int32_t EnumCurIm(const std::string& fileName) {
  TFileStream file(fileName, TFileStream::Mode::Read);
  // A negative count means the header is not a cursor directory; callers see that as no images.
  return std::max(0, CurFrameCount(file));
}

bool CheckAniGIF(const std::string& fileName) { return CheckGIFAnimate(fileName); }

int32_t DeleteTIFFIm(const std::string& fileName, int32_t index) {
  return DeleteTIFFImGroup(fileName, {index});
}

// Returns the number of pages left. All edits happen on a copy in memory, so the file keeps its
// old content until Replace.
int32_t DeleteTIFFImGroup(const std::string& fileName, const std::vector<int32_t>& indexes) {
  TMemoryStream memory = ReadWhole(fileName);
  const int64_t before = memory.Size();
  const int32_t left = indexes.size() == 1 ? TIFFDeleteImStream(memory, indexes[0])
                                           : TIFFDeleteImStreamGroup(memory, indexes);
  // The size test covers the case where no page is left but the content did change. With 0 left
  // and the size as before, the file is not touched.
  if (left > 0 || memory.Size() != before) Replace(fileName, memory);
  return left;
}

bool ExtractTIFFImageStream(TStream& source, TStream& destination, int32_t index) {
  // The page is gathered apart first, so a failed extraction writes nothing to the destination. On
  // success it lands at the destination's current position.
  TMemoryStream page;
  if (!TIFFExtractImStream(source, index, page)) return false;
  destination.WriteBuffer(page.Memory(), page.Size());
  return true;
}

bool ExtractTIFFImageFile(const std::string& sourceFile, const std::string& destinationFile, int32_t index) {
  // Because the source is read completely beforehand, both names may refer to the same file.
  TMemoryStream source = ReadWhole(sourceFile);
  TMemoryStream page;
  if (!TIFFExtractImStream(source, index, page)) return false;
  Replace(destinationFile, page);
  return true;
}

int32_t InsertTIFFImageStream(TStream& source, TStream& inserted, TStream& destination, int32_t index) {
  TMemoryStream result;
  const int32_t pages = TIFFInsertImStream(source, inserted, index, result);
  // A result of 0 or less is handed back as it is, with nothing written.
  if (pages > 0) destination.WriteBuffer(result.Memory(), result.Size());
  return pages;
}

int32_t InsertTIFFImageFile(const std::string& sourceFile, const std::string& insertFile,
                            const std::string& destinationFile, int32_t index) {
  TMemoryStream source = ReadWhole(sourceFile), inserted = ReadWhole(insertFile), result;
  const int32_t pages = TIFFInsertImStream(source, inserted, index, result);
  if (pages > 0) Replace(destinationFile, result);
  return pages;
}

void IEWriteICOImages(const std::string& fileName, const std::vector<const TIEBitmap*>& bitmaps) {
  // Sized once, before any address is taken: the icon entries point into this vector, and growing
  // it later would leave them dangling. Null bitmaps are skipped, while the index still pairs each
  // bitmap with its own parameters.
  std::vector<TIOParams> params(bitmaps.size());
  std::vector<TIEIconImage> images;
  for (size_t i = 0; i < bitmaps.size(); ++i)
    if (bitmaps[i]) images.push_back({bitmaps[i], &params[i]});
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TSafeFileStream file(fileName);
  ICOWriteStream2(file, images, progress);
  // Commit is reached only if the writer did not abort, so an aborted icon is never committed
  // under the file name.
  if (aborting || !file.Commit()) throw EIEException("Cannot write \"" + fileName + "\"");
}

// PDF pages.

namespace {

// The page-tree root's count, from the text of the file.
int32_t ScanPdfPageCount(TStream& stream) {
  // Reads the stream from its current position to the end as text, then tries each "<<" up to the
  // next ">>". Only uncompressed dictionaries can be found this way, which is why it serves as a
  // fallback.
  TIEBufferedReadStream in(stream, 8192, false);
  std::string text;
  char buffer[8192];
  for (int64_t got; (got = in.Read(buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(got));
  for (size_t at = text.find("<<"); at != std::string::npos; at = text.find("<<", at + 2)) {
    const size_t end = text.find(">>", at + 2);
    if (end == std::string::npos) break;
    const std::string dict = text.substr(at, end - at);
    const size_t count = dict.find("/Count ");
    // Intermediate nodes of the page tree have a "/Parent" and count only their own branch; the
    // root has none, and its count covers the whole document.
    if (count == std::string::npos || dict.find("/Parent") != std::string::npos ||
        dict.find("/Type /Pages") == std::string::npos)
      continue;
    // Seven is the length of "/Count " with its space. From "/Type /Pages /Count 12 /Kids" the
    // digits run to the next space and give 12.
    const size_t digits = count + 7;
    const size_t stop = dict.find(' ', digits);
    const std::string number = dict.substr(digits, stop == std::string::npos ? std::string::npos : stop - digits);
    // At most nine digits are accepted, so the largest value, 999999999, still fits in 32 bits.
    // Anything but digits ends the search with 0.
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return 0;
    return int32_t(std::stol(number));
  }
  return 0;
}

}  // namespace

// Asks the PDF header reader first, with the password if there is one, and scans the text only
// when that yields no page. The stream is put back to its starting position before the scan, which
// would otherwise begin wherever the reader stopped, and again before returning.
int32_t IEPDFPageCount(TStream& stream, const std::string& password) {
  const int64_t start = stream.Position();
  int32_t pages = 0;
  TRedorIvIO io;
  if (!password.empty()) io.GetParams().Dict().Insert(kIEPdfPasswordKey, password);
  try {
    if (io.ParamsFromStream(stream, int32_t(ioPDF))) pages = io.Params().ImageCount();
  } catch (const std::exception&) {
    pages = 0;
  }
  if (pages < 1) {
    stream.SetPosition(start);
    pages = ScanPdfPageCount(stream);
  }
  stream.SetPosition(start);
  return pages;
}

int32_t IEPDFPageCount(const std::string& fileName, const std::string& password) {
  TFileStream file(fileName, TFileStream::Mode::Read);
  return IEPDFPageCount(file, password);
}

// Lossless JPEG transforms.

namespace {

// The angle and the name of the transform run in opposite directions: 90 and -270 both select
// jtRotate270. Any other angle, 0 and 360 included, returns false and leaves transform unset, so
// callers must test the result before using it.
bool TransformOfAngle(int32_t angle, TIEJpegTransform& transform) {
  switch (angle) {
    case 90: case -270: transform = jtRotate270; return true;
    case 180: case -180: transform = jtRotate180; return true;
    case 270: case -90: transform = jtRotate90; return true;
    default: return false;
  }
}

TIEJpegTransform TransformOfFlip(TIEFlipDir flip) { return flip == fdVertical ? jtVertFlip : jtHorizFlip; }

}  // namespace

// Reports both an exception and a raised abort flag as false. Nothing here undoes what was already
// written, so the file versions give it a destination that is discarded or not yet committed.
bool JpegLosslessTransformStream(TStream& source, TStream& destination, TIEJpegTransform transform, bool grayScale,
                                 TIEJpegCopyMarkers copyMarkers, const TIERect& cutRect, bool updateEXIF) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  try {
    IEJpegLosslessTransform(source, destination, progress, transform, grayScale, copyMarkers, cutRect, updateEXIF);
  } catch (const std::exception&) {
    return false;
  }
  return !aborting;
}

bool JpegLosslessTransform(const std::string& sourceFile, const std::string& destinationFile,
                           TIEJpegTransform transform, bool grayScale, TIEJpegCopyMarkers copyMarkers,
                           const TIERect& cutRect, bool updateEXIF) {
  try {
    TFileStream source(sourceFile, TFileStream::Mode::Read);
    TSafeFileStream destination(destinationFile);
    // The order of the && matters: Commit runs only after a successful transform.
    return JpegLosslessTransformStream(source, destination, transform, grayScale, copyMarkers, cutRect, updateEXIF) &&
           destination.Commit();
  } catch (const std::exception&) {
    return false;
  }
}

bool JpegLosslessTransform(const std::string& sourceFile, const std::string& destinationFile,
                           TIEJpegTransform transform, bool updateEXIF) {
  // The short form keeps colour, copies all markers and passes an empty cut rectangle.
  return JpegLosslessTransform(sourceFile, destinationFile, transform, false, jcCopyAll, TIERect{}, updateEXIF);
}

bool JpegLosslessTransform(const std::string& sourceFile, const std::string& destinationFile, int32_t angle,
                           bool updateEXIF) {
  TIEJpegTransform transform;
  // The && guards the uninitialised transform, which is read only when the angle was recognised.
  return TransformOfAngle(angle, transform) && JpegLosslessTransform(sourceFile, destinationFile, transform, updateEXIF);
}

bool JpegLosslessTransform(const std::string& sourceFile, const std::string& destinationFile, TIEFlipDir flip,
                           bool updateEXIF) {
  return JpegLosslessTransform(sourceFile, destinationFile, TransformOfFlip(flip), updateEXIF);
}

// The result goes to a new file that takes the name only after success, so
// the original never leaves its name.
bool JpegLosslessTransform2(const std::string& fileName, TIEJpegTransform transform, bool grayScale,
                            TIEJpegCopyMarkers copyMarkers, const TIERect& cutRect, bool updateEXIF,
                            bool evenIfReadOnly) {
  // Read-only: no write permission for the owner.
  struct stat st {};
  // Besides showing that the file exists, this keeps the mode that is given back to the new file
  // at the end.
  if (::stat(fileName.c_str(), &st) != 0) return false;
  // Has to be checked explicitly, since a rename over a file depends on the permissions of its
  // directory and not on those of the file.
  if (!evenIfReadOnly && (st.st_mode & S_IWUSR) == 0) return false;
  try {
    TMemoryStream source = ReadWhole(fileName);
    TMemoryStream result;
    if (!JpegLosslessTransformStream(source, result, transform, grayScale, copyMarkers, cutRect, updateEXIF))
      return false;
    // The replacement is a new file with a mode of its own, hence the chmod that follows. The mask
    // 07777 keeps the permission bits and drops the file-type bits of st_mode.
    if (!ReplaceFileSafely(fileName, result.Memory(), result.Bytes().size())) return false;
    ::chmod(fileName.c_str(), st.st_mode & 07777);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool JpegLosslessTransform2(const std::string& fileName, TIEJpegTransform transform, bool updateEXIF,
                            bool evenIfReadOnly) {
  return JpegLosslessTransform2(fileName, transform, false, jcCopyAll, TIERect{}, updateEXIF, evenIfReadOnly);
}

bool JpegLosslessTransform2(const std::string& fileName, int32_t angle, bool updateEXIF) {
  TIEJpegTransform transform;
  return TransformOfAngle(angle, transform) && JpegLosslessTransform2(fileName, transform, updateEXIF, false);
}

bool JpegLosslessTransform2(const std::string& fileName, TIEFlipDir flip, bool updateEXIF) {
  return JpegLosslessTransform2(fileName, TransformOfFlip(flip), updateEXIF, false);
}

int32_t IECalcJpegFileQuality(const std::string& fileName) {
  TFileStream file(fileName, TFileStream::Mode::Read);
  return IECalcJpegStreamQuality(file);
}

// Colour conversion.

namespace {

// The built-in CMYK and sRGB profiles, made once; null when the CMYK one
// does not load.
struct TCMYKProfiles {
  TIEICC cmyk, srgb;
  bool valid = false;
  std::mutex lock;  // a profile transform keeps state
};

// Built on first use and kept until the process ends. A failed load is remembered too: later calls
// get null at once and do not try again.
TCMYKProfiles* CMYKProfiles() {
  static TCMYKProfiles* profiles = [] {
    auto* p = new TCMYKProfiles;
    p->valid = p->cmyk.Assign_CMYKProfile() && p->srgb.Assign_sRGBProfile();
    return p;
  }();
  return profiles->valid ? profiles : nullptr;
}

// Inks are stored inverted: 255 means no ink and 0 full ink, so white is all 255. Each channel is
// scaled by k; with c = 128 and k = 200 red becomes 128 * 200 / 255 = 100.
TRGB PlainCMYK2RGB(TCMYK c) {
  const unsigned k = c.k;
  return CreateRGB(uint8_t(c.c * k / 255), uint8_t(c.m * k / 255), uint8_t(c.y * k / 255));
}

// The brightest channel becomes k and the others are scaled up against it. RGB (100, 50, 200)
// gives k = 200 and inks 127, 63 and 255. Division truncates, so going back can lose a step: 127 *
// 200 / 255 is 99.
TCMYK PlainRGB2CMYK(TRGB rgb) {
  const unsigned k = std::max({unsigned(rgb.r), unsigned(rgb.g), unsigned(rgb.b)});
  // Black would divide by zero; it is expressed by k alone, with no coloured ink.
  if (k == 0) return TCMYK{255, 255, 255, 0};
  return TCMYK{uint8_t(rgb.r * 255u / k), uint8_t(rgb.g * 255u / k), uint8_t(rgb.b * 255u / k), uint8_t(k)};
}

// count pixels through the profile pair; false when it cannot transform.
bool ProfileCMYK2RGB(const TCMYK* cmyk, TRGB* rgb, int32_t count, TIEICC* profile) {
  // The built-in pair is needed even when the caller brings a profile, because sRGB is the target
  // in both cases. That shared target is also why the lock is held with a caller's profile.
  TCMYKProfiles* p = CMYKProfiles();
  if (!p) return false;
  std::lock_guard<std::mutex> guard(p->lock);
  // A missing or invalid profile from the caller is quietly replaced by the built-in CMYK one.
  TIEICC& from = profile && profile->IsValid() ? *profile : p->cmyk;
  return from.Transform(p->srgb, iecmsCMYK, iecmsBGR, 0, 0, cmyk, rgb, count);
}

bool ProfileRGB2CMYK(const TRGB* rgb, TCMYK* cmyk, int32_t count) {
  TCMYKProfiles* p = CMYKProfiles();
  if (!p) return false;
  std::lock_guard<std::mutex> guard(p->lock);
  return p->srgb.Transform(p->cmyk, iecmsBGR, iecmsCMYK, 0, 0, rgb, cmyk, count);
}

bool UseProfiles() { return IEGlobalSettings().UseCMYKProfile; }

}  // namespace

TRGB IECMYK2RGB(TCMYK cmyk) {
  TRGB out;
  if (UseProfiles() && ProfileCMYK2RGB(&cmyk, &out, 1, nullptr)) return out;
  return PlainCMYK2RGB(cmyk);
}

TCMYK IERGB2CMYK(TRGB rgb) {
  TCMYK out;
  if (UseProfiles() && ProfileRGB2CMYK(&rgb, &out, 1)) return out;
  return PlainRGB2CMYK(rgb);
}

void IECMYK2RGBROW(const TCMYK* cmyk, TRGB* rgb, int32_t count, const int32_t* weights) {
  IECMYK2RGBROW(cmyk, rgb, count, weights, nullptr);
}

// Converts the row into a buffer first, since with weights the old contents of rgb are still
// needed for blending. If the profiles are off or fail, the whole row is converted by arithmetic,
// never a mixture of both.
void IECMYK2RGBROW(const TCMYK* cmyk, TRGB* rgb, int32_t count, const int32_t* weights, TIEICC* profile) {
  if (count <= 0) return;
  std::vector<TRGB> converted(static_cast<size_t>(count));
  if (!(UseProfiles() && ProfileCMYK2RGB(cmyk, converted.data(), count, profile)))
    for (int32_t i = 0; i < count; ++i) converted[size_t(i)] = PlainCMYK2RGB(cmyk[i]);
  for (int32_t i = 0; i < count; ++i) {
    const TRGB& c = converted[size_t(i)];
    // Without weights the converted colours simply replace the row.
    if (!weights) {
      rgb[i] = c;
      continue;
    }
    const int64_t w = weights[i];
    auto toward = [w](uint8_t out, uint8_t value) {
      // Weights are fixed point with 18 fraction bits: 262144 takes the new colour entirely and 0
      // keeps the old one. From 100 toward 200 with weight 131072 the step is 100 * 131072 >> 18 =
      // 50, giving 150. The 64-bit product cannot overflow, and the clamp catches weights outside
      // that range.
      return uint8_t(std::clamp<int64_t>(out + (((int64_t(value) - out) * w) >> 18), 0, 255));
    };
    rgb[i] = CreateRGB(toward(rgb[i].r, c.r), toward(rgb[i].g, c.g), toward(rgb[i].b, c.b));
  }
}

void IERGB2CMYKROW(const TRGB* rgb, TCMYK* cmyk, int32_t count) {
  if (count <= 0) return;
  // The profile writes straight into cmyk; if it fails, the loop below overwrites every pixel.
  if (UseProfiles() && ProfileRGB2CMYK(rgb, cmyk, count)) return;
  for (int32_t i = 0; i < count; ++i) cmyk[i] = PlainRGB2CMYK(rgb[i]);
}

namespace {

// A row of the bitmap's own conversions between CIELab and 24-bit colour.
void ConvertRowThroughBitmap(const uint8_t* in, TIEPixelFormat from, uint8_t* out, TIEPixelFormat to, int32_t width) {
  // Uses a bitmap one row high and lets SetPixelFormat do the conversion. Both formats must take
  // three bytes a pixel, as the copies in and out assume. If the row cannot be allocated, the
  // output stays as it was.
  TIEBitmap row;
  if (!row.Allocate(width, 1, from)) return;
  std::copy(in, in + size_t(width) * 3, row.GetScanLine(0));
  row.SetPixelFormat(to);
  std::copy(row.GetScanLine(0), row.GetScanLine(0) + size_t(width) * 3, out);
}

// Adding 0.5 before the cast rounds to the nearest value, so 99.6 becomes 100. The clamp comes
// before the cast because converting an out-of-range double to uint8_t is undefined.
uint8_t Clamp255(double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); }

// Returns false whenever the profiles cannot do the job, which sends the caller to its fixed
// conversions. This needs colour management enabled, a valid input and output profile, and an
// input profile that accepts the format.
bool ProfileConversion(const void* input, TIECMSColorSpace inputFormat, void* output, TIECMSColorSpace outputFormat,
                       int32_t width, TIOParams& params) {
  if (!IEGlobalSettings().EnableCMS) return false;
  TIEICC* in = params.InputICCProfile_Assigned() ? &params.InputICCProfile() : nullptr;
  // The default profile steps in only when the image has no valid profile of its own.
  if ((!in || !in->IsValid()) && params.DefaultICCProfile_Assigned() && params.DefaultICCProfile().IsValid())
    in = &params.DefaultICCProfile();
  // A profile marked as applied is refused, so the same correction is not made twice.
  if (!in || !in->IsValid() || in->IsApplied() || !params.OutputICCProfile_Assigned()) return false;
  TIEICC& out = params.OutputICCProfile();
  if (!out.IsValid() || !in->CheckTransform(inputFormat)) return false;
  return in->Transform(out, inputFormat, outputFormat, 0, 0, input, output, width);
}

}  // namespace

// Converts one row of width pixels, by profile if params allows it and otherwise by fixed rules.
// The fixed rules go only from or to iecmsBGR; for any other pair, and for null buffers or a width
// below 1, the output is left untouched.
void IEDefaultConvertColorFunction(const void* input, TIECMSColorSpace inputFormat, void* output,
                                   TIECMSColorSpace outputFormat, int32_t width, TIOParams* params) {
  if (!input || !output || width <= 0) return;
  if (params && ProfileConversion(input, inputFormat, output, outputFormat, width, *params)) return;
  const auto* in = static_cast<const uint8_t*>(input);
  auto* out = static_cast<uint8_t*>(output);
  const TIEGlobalSettings& g = IEGlobalSettings();
  if (inputFormat == iecmsBGR) {
    switch (outputFormat) {
      case iecmsBGR:
        std::copy(in, in + size_t(width) * 3, out);
        return;
      case iecmsCMYK:
        IERGB2CMYKROW(reinterpret_cast<const TRGB*>(in), reinterpret_cast<TCMYK*>(out), width);
        return;
      case iecmsCIELab:
        ConvertRowThroughBitmap(in, ie24RGB, out, ieCIELab, width);
        return;
      case iecmsGray8:
      case iecmsGray16:
        for (int32_t x = 0; x < width; ++x, in += 3) {
          // The coefficients are percentages, hence the division by 100. Red is in[2] because the
          // pixel is stored blue first.
          const int v = (g.RedToGrayCoef * in[2] + g.GreenToGrayCoef * in[1] + g.BlueToGrayCoef * in[0]) / 100;
          if (outputFormat == iecmsGray8) {
            out[x] = uint8_t(std::clamp(v, 0, 255));
          } else {
            // Gray16 carries only the 8-bit result in its high byte: 200 becomes 200 << 8 = 51200.
            // The value is copied as bytes, so the row need not be aligned for 16-bit access.
            const uint16_t w = uint16_t(std::clamp(v, 0, 255) << 8);
            std::copy_n(reinterpret_cast<const uint8_t*>(&w), 2, out + 2 * x);
          }
        }
        return;
      default:
        return;
    }
  }
  if (outputFormat != iecmsBGR) return;
  switch (inputFormat) {
    case iecmsRGB:
      for (int32_t x = 0; x < width; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
      return;
    case iecmsCMYK:
      IECMYK2RGBROW(reinterpret_cast<const TCMYK*>(in), reinterpret_cast<TRGB*>(out), width, nullptr);
      return;
    case iecmsCMYK6:
      // Six bytes a pixel, the inks in the first four, not inverted.
      for (int32_t x = 0; x < width; ++x, in += 6, out += 3) {
        // The plain conversion expects inverted inks, so each one is turned round here: an ink of
        // 0 becomes 255, meaning none. The last two bytes of the six are not used.
        const TRGB c = IECMYK2RGB(TCMYK{uint8_t(255 - in[0]), uint8_t(255 - in[1]), uint8_t(255 - in[2]),
                                        uint8_t(255 - in[3])});
        std::copy_n(reinterpret_cast<const uint8_t*>(&c), 3, out);
      }
      return;
    case iecmsCIELab:
      ConvertRowThroughBitmap(in, ieCIELab, out, ie24RGB, width);
      return;
    case iecmsGray8:
      for (int32_t x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
      return;
    case iecmsGray16:
      for (int32_t x = 0; x < width; ++x, out += 3) {
        uint16_t v;
        // Copied bytewise because the row may be unaligned. Only the high byte survives, so 51455
        // gives 200.
        std::copy_n(in + 2 * x, 2, reinterpret_cast<uint8_t*>(&v));
        out[0] = out[1] = out[2] = uint8_t(v >> 8);
      }
      return;
    case iecmsRGB48:
    case iecmsRGB48_SE:
      for (int32_t x = 0; x < width; ++x, in += 6, out += 3) {
        uint8_t high[3];
        for (int c = 0; c < 3; ++c) {
          uint16_t v;
          std::copy_n(in + 2 * c, 2, reinterpret_cast<uint8_t*>(&v));
          // One layout holds samples in machine order, so the high byte comes from a shift; the
          // other stores the high byte first and it is taken straight from memory. For the bytes
          // 0x12 0x34 the second gives 0x12, while on a little-endian machine the first gives
          // 0x34.
          high[c] = inputFormat == iecmsRGB48 ? uint8_t(v >> 8) : in[2 * c];
        }
        // The samples arrive red first and the output is blue first, so the outer two change
        // places.
        out[0] = high[2];
        out[1] = high[1];
        out[2] = high[0];
      }
      return;
    case iecmsYCBCR:
      // Full-range BT.601, as JFIF stores it.
      for (int32_t x = 0; x < width; ++x, in += 3, out += 3) {
        // Chroma is stored around 128, so gray has cb and cr at zero after the shift. With y =
        // 100, cb = 128 and cr = 178, red is 100 + 1.402 * 50 = 170, green 64 and blue 100.
        const double y = in[0], cb = in[1] - 128.0, cr = in[2] - 128.0;
        out[2] = Clamp255(y + 1.402 * cr);
        out[1] = Clamp255(y - 0.344136 * cb - 0.714136 * cr);
        out[0] = Clamp255(y + 1.772 * cb);
      }
      return;
    default:
      return;
  }
}

TIEMetaInfoItems IEFileTypeSupportsInfo(const std::string& fileName) {
  return IEFileTypeSupportsInfo(IEFilenameToInternalFileType(fileName, false, true));
}

// Square pixels.

void IEAdjustDPI(TIEBitmap& bitmap, TIOParams& params, bool filtered) {
  const int32_t dx = params.DpiX(), dy = params.DpiY();
  const int32_t w = params.Width(), h = params.Height();
  // Equal resolutions need no work, and a resolution or size below 1 would make the division or
  // the result meaningless.
  if (dx == dy || dx < 1 || dy < 1 || bitmap.Width() < 1 || bitmap.Height() < 1 || w < 1 || h < 1) return;
  if (h >= w) {
    // Keeps the printed size while bringing both axes to one resolution. An image 1000 wide at 200
    // by 100 dpi becomes 500 wide at 100 dpi. Portrait and square images change their width,
    // landscape ones their height.
    const double width = double(w) / dx * dy;
    // Checked before params is changed, so a refused size leaves both the bitmap and its
    // parameters as they were.
    if (width < 1 || width > kIEMaxBitmapSide) return;
    params.SetDpiX(dy);
    params.SetWidth(int32_t(width));
  } else {
    const double height = double(h) / dy * dx;
    if (height < 1 || height > kIEMaxBitmapSide) return;
    params.SetDpiY(dx);
    params.SetHeight(int32_t(height));
  }
  TIEBitmap resized;
  if (filtered) {
    // Resampling gets a 24-bit copy, so the caller's bitmap is not converted along the way.
    TIEBitmap colour(bitmap);
    if (colour.PixelFormat() != ie24RGB) colour.SetPixelFormat(ie24RGB);
    colour.ResampleTo(resized, params.Width(), params.Height());
  } else {
    bitmap.StretchTo(resized, params.Width(), params.Height());
  }
  if (!resized.IsEmpty()) bitmap.Assign(resized);
}

// GIF optimiser.

namespace {

uint8_t AlphaAt(const TIEBitmap& b, int32_t x, int32_t y) { return b.HasAlphaChannel() ? b.GetAlpha(x, y) : 255; }

}  // namespace

// Rewrites an animation so that later frames hold only the rectangle that differs from the frame
// before. A frame that does not load or save ends the work with false before the output is
// written; a failed replacement throws. The input is not needed once the frames are loaded, so
// both names may be the same.
bool IEOptimizeGIF(const std::string& inputFile, const std::string& outputFile) {
  const int32_t count = EnumGIFIm(inputFile);
  if (count < 1) return false;
  // Each engine holds a raw pointer to its bitmap. The bitmaps are declared first so that they are
  // destroyed last, and unique_ptr keeps their addresses fixed while the vector grows.
  std::vector<std::unique_ptr<TIEBitmap>> frames;
  std::vector<std::unique_ptr<TRedorIvIO>> engines;
  std::vector<TIEGIFAction> actions;
  TIEBitmap reference;
  for (int32_t i = 0; i < count; ++i) {
    frames.push_back(std::make_unique<TIEBitmap>());
    engines.push_back(std::make_unique<TRedorIvIO>(frames.back().get()));
    TRedorIvIO& io = *engines.back();
    io.GetParams().SetImageIndex(i);
    if (!io.LoadFromFile(inputFile, int32_t(ioGIF))) return false;
    TIEBitmap& frame = *frames.back();
    TIOParams& p = io.GetParams();
    // The first frame has nothing to be compared with and stays whole.
    if (i == 0) {
      actions.push_back(ioGIF_DontRemove);
      reference.Assign(frame);
      continue;
    }
    const int32_t w = std::min(reference.Width(), frame.Width()), h = std::min(reference.Height(), frame.Height());
    // Starts as an empty box that the first difference turns inside out. Changes at (10, 5) and
    // (20, 9) give left 10, right 20, top 5 and bottom 9, a crop of 11 by 5.
    int32_t left = w, right = -1, top = h, bottom = -1;
    bool whole = false;
    for (int32_t y = 0; y < h && !whole; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // Drawing over the old picture cannot make an opaque pixel transparent again. One such
        // pixel is enough to keep the frame whole and have the background restored before it.
        if (AlphaAt(reference, x, y) == 255 && AlphaAt(frame, x, y) == 0) {
          whole = true;
          break;
        }
        const TRGB a = reference.GetPixelRGB(x, y), b = frame.GetPixelRGB(x, y);
        if (a.r != b.r || a.g != b.g || a.b != b.b) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    const int32_t referenceWidth = reference.Width(), referenceHeight = reference.Height();
    // The full frame must be saved as the next reference before it is cropped below, and the old
    // dimensions are read before this line overwrites them.
    reference.Assign(frame);
    if (!whole && right > 0 && bottom > 0) {
      TIEBitmap cropped;
      cropped.Allocate(right - left + 1, bottom - top + 1, frame.PixelFormat());
      frame.CopyRectTo(cropped, left, top, 0, 0, cropped.Width(), cropped.Height());
      if (frame.HasAlphaChannel()) {
        TIEBitmap* alpha = cropped.GetAlphaChannel();
        // Alpha lives in a bitmap of its own, so the same rectangle is cut from it separately.
        frame.GetAlphaChannel()->CopyRectTo(*alpha, left, top, 0, 0, cropped.Width(), cropped.Height());
        cropped.SyncFull();
      }
      // The engine still points to this bitmap, so it will save the cropped picture; the position
      // set next puts it back where it was cut.
      frame.Assign(cropped);
      p.SetGIF_XPos(left);
      p.SetGIF_YPos(top);
      p.SetGIF_WinWidth(referenceWidth);
      p.SetGIF_WinHeight(referenceHeight);
      actions.push_back(ioGIF_DontRemove);
    } else {
      actions.push_back(ioGIF_DrawBackground);
    }
  }
  // A frame is disposed of as the next one needs.
  for (int32_t i = 0; i + 1 < count; ++i) engines[size_t(i)]->GetParams().SetGIF_Action(actions[size_t(i) + 1]);
  // The last frame has no successor and keeps its own action. With actions A, B, C for three
  // frames, the disposals written are B, C, C.
  engines.back()->GetParams().SetGIF_Action(actions.back());
  TMemoryStream out;
  // The first frame starts the new GIF and the others are inserted in order, all in memory.
  if (!engines[0]->SaveToStreamGIF(out)) return false;
  for (int32_t i = 1; i < count; ++i)
    if (engines[size_t(i)]->InsertToStreamGIF(out) <= 0) return false;
  Replace(outputFile, out);
  return true;
}

// Looks only at the directory itself, not below it, and judges files by name alone. A directory
// that cannot be opened gives 0, and an entry whose type cannot be read is not counted.
int32_t IEFindNumberWithKnownFormat(const std::string& directory, bool includeVideoFiles) {
  int32_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    std::error_code typeError;
    if (entry.is_regular_file(typeError) && IsKnownFormat(entry.path().filename().string(), includeVideoFiles)) ++n;
  }
  return n;
}
