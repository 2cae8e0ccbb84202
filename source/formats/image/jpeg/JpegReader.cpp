/*
 * Decodes a JPEG stream into a bitmap and fills a parameter block with its size, density, markers,
 * EXIF, IPTC, XMP and ICC data. The shorter ReadJpegStream overloads lead to the longest one,
 * which finds the start bytes, collects the ICC chunks, parses the header, chooses colour space
 * and scale, and then reads row by row. The abort flag in the progress record is the shared state:
 * header and decode failures raise it instead of throwing, and later steps test it before going
 * on. The probing functions walk the raw bytes without an engine and put the stream position back
 * when they finish.
 */
#include "formats/image/jpeg/JpegReader.h"

#include "formats/image/jpeg/JpegColor.h"
#include "formats/image/metadata/Exif.h"
#include "formats/image/metadata/ExifBlock.h"
#include "formats/image/metadata/ICC.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/streams/BufferedStream.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr int32_t kProbeBufferSize = 65536;

// Start-of-frame codes fill C0 to CF except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
// conditioning), which share the range but do not start a frame.
bool IsSofCode(int code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Reads a 16-bit big-endian segment length; -1 at the end of the data.
int ReadLength(TIEBufferedReadStream& in) {
  int hi = in.ReadByte();
  int lo = in.ReadByte();
  if (hi < 0 || lo < 0) return -1;
  return (hi << 8) | lo;
}

// Step 17: the largest DCT scale that still covers the fitted size.
int ScaleDenominator(const TIOParams& params, int fileWidth, int fileHeight) {
  switch (params.JPEG_Scale()) {
    case ioJPEG_FULLSIZE: return 1;
    case ioJPEG_HALF: return 2;
    case ioJPEG_QUARTER: return 4;
    case ioJPEG_EIGHTH: return 8;
    case ioJPEG_AUTOCALC: break;
  }
  // Automatic scaling needs a target size; without one the image is decoded in full. For a 4000 x
  // 3000 file and a fitted size of 800 x 600, 1/8 gives 500 x 375, which is too small, while 1/4
  // gives 1000 x 750, so the answer is 4.
  if (params.LoadToWidth() <= 0 || params.LoadToHeight() <= 0) return 1;
  int32_t fitW = 0, fitH = 0;
  IEGetFitResampleSize(fileWidth, fileHeight, params.LoadToWidth(), params.LoadToHeight(), fitW, fitH);
  for (int s : {8, 4, 2})
    if (fileWidth / s >= fitW && fileHeight / s >= fitH) return s;
  return 1;
}

// Unit 2 is dots per centimetre, converted to dots per inch with the fraction cut off: 118 becomes
// 299.72 and is stored as 299. Unit 0 carries only an aspect ratio, yet its numbers are stored as
// they are.
void ApplyJfifDensity(TIEGenericJPEG& engine, TIOParams& params) {
  switch (engine.DensityUnit()) {
    case 0:
    case 1:
      params.SetDpiX(engine.DensityX());
      params.SetDpiY(engine.DensityY());
      break;
    case 2:
      params.SetDpiX(int32_t(engine.DensityX() * 2.54));
      params.SetDpiY(int32_t(engine.DensityY() * 2.54));
      break;
    default: break;
  }
}

// Makes one pass over the saved markers for each kind of metadata, in the order IPTC, EXIF, XMP,
// annotations, and each pass ends at the first marker its loader accepts. The marker list must
// already be filled, and the header density already stored.
void ReadMarkerMetadata(TIOParams& params) {
  TIEMarkerList& markers = params.JPEG_MarkerList();
  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.MarkerType(i) == kJpegAPP13 &&
        params.IPTC_Info().LoadFromStandardBuffer(markers.MarkerData(i), markers.MarkerLength(i)))
      break;
  }
  const int32_t d1 = params.DpiX(), d2 = params.DpiY();
  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.MarkerType(i) == kJpegAPP1 &&
        LoadEXIFFromStandardBuffer(markers.MarkerData(i), markers.MarkerLength(i), params, true)) {
      // A density of 1 x 1 is what libjpeg reports when the header gives none, so only then does
      // the EXIF resolution count, with unit 3 (centimetres) converted to inches. Otherwise the
      // header's values, saved before the EXIF load, are put back.
      if (d1 == 1 && d2 == 1) {
        const double f = params.EXIF_ResolutionUnit() == 3 ? 2.54 : 1.0;
        const double xr = params.EXIF_XResolution(), yr = params.EXIF_YResolution();
        params.SetDpiX(int32_t(xr * f));
        params.SetDpiY(int32_t(yr * f));
      } else {
        params.SetDpiX(d1);
        params.SetDpiY(d2);
      }
      break;
    }
  }
  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.MarkerType(i) == kJpegAPP1 &&
        IELoadXMPFromJpegTag(markers.MarkerData(i), markers.MarkerLength(i), params))
      break;
  }
  for (int i = 0; i < markers.Count(); ++i) {
    bool vector = false;
    if (markers.MarkerType(i) == kJpegAPP1 &&
        BufferContainsRedorIvAnnot(markers.MarkerData(i), markers.MarkerLength(i), vector)) {
      // The whole marker is kept, signature included.
      params.RedorIvAnnot().Data() = markers.MarkerBytes(i);
      break;
    }
  }
}

// The parameter block's EXIF thumbnail instead of the image (step 2);
// answers true when the call is complete.
bool ReadExifThumbnail(TStream& stream, TStream* tables, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                       const TJpegReadOptions& options, int32_t& rows) {
  // The old thumbnail is emptied first, so that one found after the header pass can only come from
  // this stream. The request flag is cleared because the nested ReadJpegStream would otherwise
  // come back here without end.
  if (TIEBitmap* thumb = params.EXIF_Bitmap()) thumb->FreeImage();
  params.SetJPEG_GetExifThumbnail(false);
  const int64_t start = stream.Position();
  TJpegReadOptions info = options;
  info.InfoOnly = true;
  info.ReadMetadata = true;
  info.ReadICC = false;
  info.MaxRows = -1;
  ReadJpegStream(stream, tables, bitmap, params, progress, info);
  // The full size as the header gives it: the fields keep it whatever is decoded.
  const int32_t w0 = params.Width(), h0 = params.Height();
  stream.SetPosition(start);
  params.SetJPEG_GetExifThumbnail(true);
  if (TIEBitmap* thumb = params.EXIF_Bitmap(); thumb && !thumb->IsEmpty()) {
    bitmap.AssignEx(*thumb);
    rows = bitmap.Height();
    return true;
  }
  // With no thumbnail and no fixed scale, the image itself is decoded small, using the automatic
  // scale for a 300 x 300 box. The scale setting and the full width and height are put back
  // afterwards, so the caller still sees the file's real size.
  if (params.JPEG_Scale() == ioJPEG_FULLSIZE) {
    params.SetLoadToWidth(300);
    params.SetLoadToHeight(300);
    params.SetJPEG_Scale(ioJPEG_AUTOCALC);
    params.SetJPEG_GetExifThumbnail(false);
    TJpegReadOptions full = options;
    full.InfoOnly = false;
    full.ReadMetadata = true;
    full.ReadICC = false;
    rows = ReadJpegStream(stream, tables, bitmap, params, progress, full);
    params.SetJPEG_Scale(ioJPEG_FULLSIZE);
    params.SetWidth(w0);
    params.SetHeight(h0);
    params.SetJPEG_GetExifThumbnail(true);
    return true;
  }
  // A fixed reduction was asked for, so the caller goes on with its normal decode; the stream is
  // already back at its start.
  params.SetWidth(w0);
  params.SetHeight(h0);
  params.SetOriginalWidth(w0);
  params.SetOriginalHeight(h0);
  return false;
}

}  // namespace

// Reads the candidate positions plus two bytes in one go, because a match at the last position
// needs the two that follow it: 152 bytes for a scan, 3 otherwise. A short read just ends the
// search earlier. Any exception counts as no JPEG.
int64_t JpegTryStream(TStream& stream, bool scan) {
  int64_t found = -1, start = 0;
  try {
    start = stream.Position();
    const int tries = scan ? kJpegStartSearch : 1;
    uint8_t window[kJpegStartSearch + 2] = {};
    const int64_t got = stream.Read(window, tries + 2);
    for (int i = 0; i < tries && i + 2 < got; ++i) {
      if (window[i] == 0xFF && window[i + 1] == 0xD8 && window[i + 2] == 0xFF) {
        found = start + i;
        break;
      }
    }
    stream.SetPosition(start);
  } catch (...) {
    // Unreadable data is no JPEG.
    return -1;
  }
  if (!scan) return found == start ? 0 : -1;
  return found;
}

// Walks the marker segments ahead of the frame header and collects the profile's numbered chunks.
// A broken or incomplete set leaves the input profile as it was.
void IEGetJpegICC(TStream& stream, TIOParams& params) {
  const int64_t start = stream.Position();
  {
    TIEBufferedReadStream in(stream, kProbeBufferSize, false);
    std::map<int, std::string> chunks;
    int expected = 0;
    bool done = false;
    while (!done) {
      int b = in.ReadByte();
      if (b < 0) break;
      if (b != 0xFF) continue;
      int code = in.ReadByte();
      if (code < 0) break;
      // These codes have no length field, so nothing may be skipped after them. A second FF is a
      // fill byte and may itself introduce the marker, hence the step back by one.
      if (code <= 0xBF || (code >= 0xD0 && code <= 0xD8) || code == 0xFF) {
        if (code == 0xFF) in.Seek(-1, TSeekOrigin::soCurrent);
        continue;
      }
      // The search ends at the frame header, so compressed image data is not scanned.
      if (IsSofCode(code) || code == 0xD9) break;
      int length = ReadLength(in);
      if (length < 2) break;
      if (code != 0xE2) {
        in.Seek(length - 2, TSeekOrigin::soCurrent);
        continue;
      }
      std::string data(size_t(length - 2), '\0');
      if (in.Read(data.data(), length - 2) != length - 2) break;
      // The 12 compared bytes include the text's closing zero. Chunk number and chunk count follow
      // as one byte each, which makes a 14-byte prefix before the profile data.
      if (data.size() < 14 || std::memcmp(data.data(), "ICC_PROFILE", 12) != 0) continue;
      const int seq = uint8_t(data[12]);
      const int count = uint8_t(data[13]);
      if (seq < 1 || count < 1 || seq > count) continue;
      if (expected == 0) expected = count;
      if (count != expected) continue;
      // The map sorts by chunk number, so chunks may arrive in any order; for a repeated number
      // the first one stays.
      chunks.emplace(seq, data.substr(14));
      if (int(chunks.size()) == expected) done = true;
    }
    // Keys are distinct and lie within 1 to the expected count, so an equal size proves that no
    // chunk is absent.
    if (expected > 0 && int(chunks.size()) == expected) {
      std::string profile;
      for (auto& [seq, bytes] : chunks) profile += bytes;
      if (!profile.empty()) params.InputICCProfile().LoadFromBuffer(profile.data(), profile.size());
    }
  }
  // The position is restored only after the buffered reader has gone out of scope, so nothing it
  // does to the stream can undo this.
  stream.SetPosition(start);
}

// Steps from marker to marker until EOI has been consumed, so its two bytes are part of the
// result. Data that ends early is measured up to where reading stopped.
uint32_t IEGetJpegLength(TStream& stream) {
  const int64_t start = stream.Position();
  int64_t end = start;
  {
    TIEBufferedReadStream in(stream, kProbeBufferSize, false);
    for (;;) {
      int b = in.ReadByte();
      if (b < 0) break;
      if (b != 0xFF) continue;
      int code = in.ReadByte();
      if (code < 0) break;
      if (code == 0xD9) break;
      // A segment length counts its own two bytes, so a length of 16 skips 14 more. Stuffed zeros
      // (FF 00) and restart markers inside the scan data match neither branch, and the search
      // simply moves on.
      if ((code >= 0xC0 && code <= 0xCF) || (code >= 0xDA && code <= 0xFE)) {
        int length = ReadLength(in);
        if (length < 0) break;
        if (length >= 2) in.Seek(length - 2, TSeekOrigin::soCurrent);
      } else if (code == 0xFF) {
        in.Seek(-1, TSeekOrigin::soCurrent);
      }
    }
    end = in.Position();
  }
  stream.SetPosition(start);
  return uint32_t(std::max<int64_t>(0, end - start));
}

int64_t IEFindXMPFromJpegTag(const uint8_t* data, size_t length) {
  // The 24 bytes compared end after "/xap/", so the version part may differ. The minimum of 30 is
  // the 28-character identifier, its zero and one packet byte; the packet starts after the first
  // zero, normally at offset 29.
  if (!data || length < 30 || std::memcmp(data, kXmpJpegNamespace, 24) != 0) return -1;
  const void* zero = std::memchr(data, 0, length);
  if (!zero) return -1;
  return static_cast<const uint8_t*>(zero) - data + 1;
}

bool IELoadXMPFromJpegTag(const uint8_t* data, size_t length, TIOParams& params) {
  const int64_t at = IEFindXMPFromJpegTag(data, length);
  if (at < 0) return false;
  params.SetXMP_Info(std::string(reinterpret_cast<const char*>(data) + at, length - size_t(at)));
  return true;
}

// Builds the layout that IEFindXMPFromJpegTag recognises: identifier, zero byte, packet.
std::string IESaveXMPToJpegTag(const TIOParams& params) {
  std::string out(kXmpJpegNamespace, sizeof kXmpJpegNamespace);  // with its zero
  return out + params.XMP_Info();
}

// The flag is cleared first, so it is false for a view's layers as well as for data that is no
// annotation.
bool BufferContainsRedorIvAnnot(const uint8_t* data, size_t length, bool& isVectorObjects) {
  isVectorObjects = false;
  if (!data || length < 12) return false;
  // The first signature marks vector objects, the second a view's layers.
  if (std::memcmp(data, "REDORIVANNOT", 12) == 0) {
    isVectorObjects = true;
    return true;
  }
  return std::memcmp(data, "RIVVIEWANNOT", 12) == 0;
}

int32_t ReadJpeg12Stream(TStream&, TIEBitmap&, TIOParams&, TProgressRec&, bool) {
  throw EIEJpegException(IELibNotFoundMessage());
}
int32_t ReadJpeg8ArithStream(TStream&, TIEBitmap&, TIOParams&, TProgressRec&, bool) {
  throw EIEJpegException(IELibNotFoundMessage());
}

int32_t ReadJpegStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  TJpegReadOptions options;
  options.NativePixelFormat = params.NativePixelFormat();
  return ReadJpegStream(stream, nullptr, bitmap, params, progress, options);
}

int32_t ReadJpegStream(TStream& stream, TStream* tables, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                       const TJpegReadOptions& options) {
  // An empty engine pointer makes the full version create an engine and dispose of it before
  // returning.
  std::unique_ptr<TIEGenericJPEG> engine;
  return ReadJpegStream(stream, tables, bitmap, params, progress, options, engine, false);
}

// The full decoder. An absent support library throws, and an exception that escapes the inner
// handlers is passed on after cleanUp; a missing start, a bad header or a decode error only raises
// the abort flag and gives the rows read so far.
int32_t ReadJpegStream(TStream& stream, TStream* tables, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                       const TJpegReadOptions& options, std::unique_ptr<TIEGenericJPEG>& engine, bool keepEngine) {
  // A caller without an abort flag gets this local one. Each ordinary way out must clear the
  // pointer again, or the progress record would keep the address of a dead variable.
  std::atomic<bool> ownFlag{false};
  if (!progress.Aborting) progress.Aborting = &ownFlag;
  std::atomic<bool>* aborting = progress.Aborting;
  auto aborted = [&] { return aborting->load(); };

  int32_t rows = 0;
  const int engineSetting = IEJpegActiveEngine();
  if (engineSetting == ieenWIC) {
    // The Windows Imaging Component does not exist here.
    aborting->store(true);
    if (progress.Aborting == &ownFlag) progress.Aborting = nullptr;
    return 0;
  }
  if (engineSetting == ieenDLL && !IEGlobalSettings().IELibAvailable) {
    if (progress.Aborting == &ownFlag) progress.Aborting = nullptr;
    throw EIEJpegException(IELibNotFoundMessage());
  }
  if (params.JPEG_GetExifThumbnail() &&
      ReadExifThumbnail(stream, tables, bitmap, params, progress, options, rows)) {
    if (progress.Aborting == &ownFlag) progress.Aborting = nullptr;
    return rows;
  }

  // Reset here because cleanUp writes these fields only when there were warnings.
  params.SetJPEG_WarningTot(0);
  params.SetJPEG_WarningCode(0);
  const int64_t start = JpegTryStream(stream, true);
  if (start < 0) {
    aborting->store(true);
    if (progress.Aborting == &ownFlag) progress.Aborting = nullptr;
    return 0;
  }
  // IEGetJpegICC restores this position, so the engine later starts reading exactly at FF D8.
  stream.SetPosition(start);
  if (options.ReadICC) IEGetJpegICC(stream, params);

  const bool fresh = !engine;
  if (fresh) engine = IENewJpegEngine();
  TIEGenericJPEG& e = *engine;
  bool applyCMS = false;
  bool adjustOrientation = false;
  bool beganDecompress = false;
  std::vector<uint8_t> rowBuffer;

  // Shared ending for every path once the engine exists. It may destroy the engine that e refers
  // to, so e must not be used after it.
  auto cleanUp = [&] {
    // The rows were already converted to the output profile, so the embedded profile's APP2
    // markers are dropped, and with the reset setting the EXIF interoperability fields too;
    // otherwise they would describe colours the pixels no longer have. In the other case the
    // bitmap receives its own copy of a valid profile.
    if (options.DropAppliedProfile && applyCMS && params.InputICCProfile().IsTransforming()) {
      params.InputICCProfile().FreeTransform();
      params.JPEG_MarkerList().DeleteMarkerInstances(kJpegAPP2);
      if (IEGlobalSettings().EXIFInteroperabilityIndexUsage == ieiiApplyAndReset) {
        params.SetEXIF_InteropIndex({});
        params.SetEXIF_InteropVersion({});
      }
    } else if (params.InputICCProfile_Assigned() && params.InputICCProfile().IsValid()) {
      auto profile = std::make_shared<TIEICC>();
      profile->Assign(params.InputICCProfile());
      bitmap.SetColorProfile(std::move(profile));
    }
    if (beganDecompress && !aborted() && !options.InfoOnly) {
      e.DetachAbortFlag();
      try {
        e.EndDecompress();
      } catch (...) {
        aborting->store(true);
      }
    }
    // Warning counts live in the engine and must be fetched before it is released.
    if (e.WarningCount() != 0) {
      params.SetJPEG_WarningTot(e.WarningCount());
      params.SetJPEG_WarningCode(e.LastMessageCode());
    }
    // Once the pixels are turned, the tag becomes 1 (upright), so a later reader does not turn
    // them again.
    if (adjustOrientation && !bitmap.IsEmpty()) {
      IEAdjustEXIFOrientation(bitmap, params.EXIF_Orientation());
      params.SetEXIF_Orientation(1);
    }
    if (!keepEngine) {
      e.ReleaseDecompressor();
      e.DetachSource();
      e.DisposeErrorHandler();
      e.DisposeDecompressor();
      engine.reset();
    }
    if (progress.Aborting == &ownFlag) progress.Aborting = nullptr;
  };

  try {
    // The order matters: libjpeg needs its error handler in place before the decompressor is
    // initialised. An engine handed in has been through this already.
    if (fresh) {
      e.NewDecompressor();
      e.NewErrorHandler(aborting);
      e.AttachErrorHandlerD();
      e.InitDecompressor();
    }
    // An abbreviated stream holds only tables, so its header is parsed without requiring an image.
    // libjpeg keeps those tables in the decompressor for the image that is attached next.
    if (!aborted() && tables && tables != &stream && !options.InfoOnly) {
      e.AttachSource(*tables, aborting);
      e.ParseHeader(false);
    }
    if (!aborted()) e.AttachSource(stream, aborting);
    if (aborted()) {
      cleanUp();
      return rows;
    }

    bool headerOk = true;
    try {
      // Markers must be requested before the header is parsed, because libjpeg saves them while
      // reading it. The limit of FFFF is above the largest possible segment, so comments and APP0
      // to APP15 are kept whole.
      e.KeepMarkers(0xFE, 0xFFFF);
      for (int c = 0xE0; c <= 0xEF; ++c) e.KeepMarkers(c, 0xFFFF);
      e.ParseHeader(true);
    } catch (...) {
      aborting->store(true);
      headerOk = false;
    }
    if (!headerOk || aborted()) {
      cleanUp();
      return rows;
    }

    ApplyJfifDensity(e, params);

    TIEMarkerList& markers = params.JPEG_MarkerList();
    markers.Clear();
    bool firstApp0 = true;
    for (e.FirstSavedMarker(); e.HasSavedMarker(); e.NextSavedMarker()) {
      // The first APP0 is normally the JFIF header, whose density has just been taken over; later
      // APP0 markers are kept.
      const int code = e.SavedMarkerCode();
      if (code == 0xE0 && firstApp0) {
        firstApp0 = false;
        continue;
      }
      markers.AddMarker(uint8_t(code), e.SavedMarkerData(), size_t(e.SavedMarkerLength()));
    }

    if (options.ReadMetadata && params.GetMetaData()) {
      ReadMarkerMetadata(params);
      adjustOrientation = params.EXIF_HasEXIFData() && params.JPEG_EnableAdjustOrientation() && !options.InfoOnly;
    }

    const TIEGlobalSettings& settings = IEGlobalSettings();
    // An embedded profile wins. Without one, the EXIF interoperability index "R03" stands for
    // Adobe RGB, which is why this has to follow the metadata pass.
    const bool hasProfile = params.InputICCProfile_Assigned() && params.InputICCProfile().IsValid();
    if (!hasProfile && params.EXIF_InteropIndex() == "R03" && settings.EXIFInteroperabilityIndexUsage != ieiiNone)
      params.InputICCProfile().Assign_AdobeRGB1998();
    applyCMS = settings.EnableCMS && params.InputICCProfile_Assigned() && params.InputICCProfile().IsValid();
    params.SetImageCount(1);
    params.SetBitsPerSample(8);

    const int fileSpace = e.FileColorSpace();
    int outSpace = fileSpace;
    switch (fileSpace) {
      case IEJCS_GRAYSCALE:
        params.SetJPEG_ColorSpace(ioJPEG_GRAYLEV);
        params.SetSamplesPerPixel(1);
        break;
      case IEJCS_RGB:
        params.SetJPEG_ColorSpace(ioJPEG_RGB);
        params.SetSamplesPerPixel(3);
        break;
      case IEJCS_YCbCr:
        params.SetJPEG_ColorSpace(ioJPEG_YCbCr);
        params.SetSamplesPerPixel(3);
        // libjpeg does the conversion to RGB itself, unless the caller wants the raw YCbCr
        // samples. YCCK below is likewise turned into CMYK, so the row loop never meets it.
        outSpace = options.KeepYCbCr ? IEJCS_YCbCr : IEJCS_RGB;
        break;
      case IEJCS_CMYK:
        params.SetJPEG_ColorSpace(ioJPEG_CMYK);
        params.SetSamplesPerPixel(4);
        break;
      case IEJCS_YCCK:
        params.SetJPEG_ColorSpace(ioJPEG_YCbCrK);
        params.SetSamplesPerPixel(4);
        outSpace = IEJCS_CMYK;
        break;
      default: break;
    }
    // Output settings belong between header and decompression start: parsing the header resets
    // them to libjpeg's defaults, and starting fixes them.
    e.PutOutColorSpace(outSpace);
    e.PutDecodeDCT(params.JPEG_DCTMethod());
    params.FreeColorMap();
    params.SetJPEG_Progressive(e.IsProgressive());
    params.SetOriginalWidth(e.FileWidth());
    params.SetOriginalHeight(e.FileHeight());

    const int scale = ScaleDenominator(params, e.FileWidth(), e.FileHeight());
    e.PutScale(1, scale);
    params.SetJPEG_Scale_Used(scale);

    // An information request reports the file's full size, not the scaled one, and leaves the
    // bitmap's pixels undecoded.
    if (options.InfoOnly) {
      params.SetWidth(e.FileWidth());
      params.SetHeight(e.FileHeight());
      cleanUp();
      return rows;
    }

    try {
      // Set before the call, yet a failed start does not lead to EndDecompress, because the
      // handler raises the abort flag that cleanUp checks.
      beganDecompress = true;
      e.BeginDecompress();
    } catch (...) {
      aborting->store(true);
    }
    if (aborted()) {
      cleanUp();
      return rows;
    }
    // The engine is asked for the size because libjpeg rounds scaled sizes up: a width of 1001 at
    // 1/4 gives 251, where plain division gives 250.
    const int outW = e.OutWidth(), outH = e.OutHeight();
    params.SetWidth(outW);
    params.SetHeight(outH);

    TIEPixelFormat format = ie24RGB;
    bool allocate = true;
    if (options.NativePixelFormat) {
      switch (outSpace) {
        case IEJCS_GRAYSCALE: format = ie8g; break;
        case IEJCS_CMYK: format = ieCMYK; break;
        case IEJCS_UNKNOWN: allocate = false; break;
        default: format = ie24RGB; break;
      }
    }
    if (allocate && !bitmap.Allocate(outW, outH, format)) {
      aborting->store(true);
      cleanUp();
      return rows;
    }
    const int32_t maxRows = options.MaxRows < 0 ? bitmap.Height() : options.MaxRows;

    progress.per1 = outH > 0 ? 100.0 / outH : 0;
    progress.val = 0;
    int32_t lastPercent = -1;
    // A non-empty row buffer means the decoded row differs from the bitmap's layout and must be
    // converted. While it stays empty, rows are decoded straight into the bitmap. It holds one
    // byte per pixel for gray, four for CMYK and three for RGB awaiting a colour transform.
    if (outSpace == IEJCS_GRAYSCALE && bitmap.PixelFormat() != ie8g) rowBuffer.resize(size_t(outW));
    if (outSpace == IEJCS_CMYK && bitmap.PixelFormat() != ieCMYK) rowBuffer.resize(size_t(outW) * 4);
    // The embedded profile's transform into the output profile, when it
    // takes the decoded layout.
    const TIECMSColorSpace cmsFrom = outSpace == IEJCS_CMYK ? iecmsCMYK : iecmsBGR;
    // The tests run from left to right, so the transform is set up only for a 24-bit target and a
    // supported layout. Gray rows are never transformed.
    const bool transformRows = applyCMS && bitmap.PixelFormat() == ie24RGB &&
                               (outSpace == IEJCS_RGB || outSpace == IEJCS_CMYK) &&
                               params.InputICCProfile().CheckTransform(cmsFrom) &&
                               params.InputICCProfile().InitTransform(params.OutputICCProfile(), cmsFrom, 0, 0, iecmsBGR);
    if (transformRows && outSpace == IEJCS_RGB) rowBuffer.resize(size_t(outW) * 3);

    try {
      while (e.OutScanline() < outH && rows < maxRows && outSpace != IEJCS_UNKNOWN) {
        // The line is fetched before ReadRows, since reading moves the scanline number on.
        uint8_t* line = bitmap.IsEmpty() ? nullptr : bitmap.GetScanLine(e.OutScanline());
        if (!line) break;
        uint8_t* target = rowBuffer.empty() ? line : rowBuffer.data();
        int got = e.ReadRows(&target, 1);
        if (!rowBuffer.empty()) {
          if (outSpace == IEJCS_GRAYSCALE) {
            IEGrayToBGR(rowBuffer.data(), line, outW);
          } else if (outSpace == IEJCS_RGB) {
            params.InputICCProfile().Transform(params.OutputICCProfile(), iecmsBGR, iecmsBGR, 0, 0, rowBuffer.data(),
                                               line, outW);
          } else {
            // An abort raised while a CMYK row was being read ends the loop before that row is
            // converted or counted.
            if (aborted()) break;
            if (options.InvertCMYK)
              for (uint8_t& b : rowBuffer) b = uint8_t(255 - b);
            if (transformRows)
              params.InputICCProfile().Transform(params.OutputICCProfile(), iecmsCMYK, iecmsBGR, 0, 0,
                                                 rowBuffer.data(), line, outW);
            else
              IECMYKToBGR(rowBuffer.data(), line, outW);
          }
        } else if (outSpace == IEJCS_CMYK && aborted()) {
          break;
        }
        rows += got;
        progress.val += got;
        // With 200 rows, per1 is 0.5, so row 50 reports 25 percent. A false answer means the user
        // stopped; the test for zero rows below prevents an endless loop when the source yields
        // nothing.
        if (!DoProgress(progress, int32_t(progress.val * progress.per1), lastPercent)) break;
        if (got == 0) break;
      }
    } catch (...) {
      aborting->store(true);
    }
    // Whatever ended the loop early, fewer rows than wanted counts as an abort, and cleanUp then
    // skips EndDecompress.
    if (rows < maxRows) aborting->store(true);
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
  return rows;
}
