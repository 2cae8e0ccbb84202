/*
 * Encodes rows of pixels as JPEG through the engine. The bitmap entry point prepares the picture,
 * removing alpha and converting to 24 bits, and hands it as a row source to the row writer, which
 * can be called with other sources too. The row writer sets up the compressor, emits the metadata
 * markers and then pulls one row at a time until the image is complete or stopped. Failures show
 * as the abort flag or as an exception passed on after the engine is cleaned up.
 */
#include "formats/image/jpeg/JpegWriter.h"

#include "formats/image/jpeg/JpegColor.h"
#include "formats/image/jpeg/JpegEngine.h"
#include "formats/image/metadata/ICC.h"
#include "formats/image/metadata/IEGlobalSettings.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr uint8_t kJpegAPP14 = 0xEE;

struct ColorSetup {
  // The first two describe the rows handed to the compressor, the third what is stored. Grey
  // output is thus fed three-channel rows, and libjpeg derives the luminance.
  int inSpace, components, jpegSpace;
};

ColorSetup ColorSetupFor(TIOJPEGColorspace space) {
  switch (space) {
    case ioJPEG_RGB: return {IEJCS_RGB, 3, IEJCS_RGB};
    case ioJPEG_GRAYLEV: return {IEJCS_RGB, 3, IEJCS_GRAYSCALE};
    case ioJPEG_CMYK: return {IEJCS_CMYK, 4, IEJCS_CMYK};
    case ioJPEG_YCbCrK: return {IEJCS_CMYK, 4, IEJCS_YCCK};
    case ioJPEG_YCbCr:
    default: return {IEJCS_RGB, 3, IEJCS_YCbCr};
  }
}

// The profile as APP2 chunks in place of every APP2 of the list.
void PutICCChunks(TIOParams& params) {
  if (!params.InputICCProfile_Assigned()) return;
  TIEICC& icc = params.InputICCProfile();
  if (!icc.IsValid() || icc.IsApplied() || icc.RawLength() <= 0) return;
  const std::string& raw = icc.RawBytes();
  const size_t count = (raw.size() + kJpegICCChunkSize - 1) / kJpegICCChunkSize;
  if (count > 255) return;  // a chunk number is one byte
  TIEMarkerList& markers = params.JPEG_MarkerList();
  // The early exits lie above this line, so without a usable profile the list's APP2 markers stay
  // as they were.
  markers.DeleteMarkerInstances(kJpegAPP2);
  for (size_t k = 0; k < count; ++k) {
    // Twelve bytes take in the terminating zero of the identifier. The chunk number that follows
    // starts at 1.
    std::string chunk("ICC_PROFILE", 12);
    chunk += char(k + 1);
    chunk += char(count);
    chunk.append(raw, k * kJpegICCChunkSize, kJpegICCChunkSize);
    markers.AddMarker(kJpegAPP2, chunk.data(), chunk.size());
  }
}

// The rows of a 24-bit bitmap.
class BitmapRows : public JpegRowSource {
 public:
  explicit BitmapRows(const TIEBitmap& bitmap) : bitmap_(bitmap) {}
  const uint8_t* Row(int y) override { return bitmap_.GetScanLine(y); }

 private:
  const TIEBitmap& bitmap_;
};

}  // namespace

void WriteJpegRows(TStream& stream, int width, int height, JpegRowSource& rows, TIOParams& params,
                   TProgressRec& progress) {
  std::atomic<bool> ownFlag{false};
  std::atomic<bool>* aborting = progress.Aborting ? progress.Aborting : &ownFlag;
  if (width <= 0 || height <= 0) {
    aborting->store(true);
    return;
  }
  if (aborting->load()) return;  // stopped before the start

  const int engineSetting = IEJpegActiveEngine();
  if (engineSetting == ieenWIC) {
    aborting->store(true);  // no Windows Imaging Component here
    return;
  }
  std::unique_ptr<TIEGenericJPEG> engine = IENewJpegEngine();
  TIEGenericJPEG& e = *engine;
  e.NewCompressor();
  e.NewErrorHandler(aborting);
  e.AttachErrorHandlerC();
  e.InitCompressor();
  e.AttachDestination(stream, aborting);

  auto cleanUp = [&](bool finish) {
    // A stopped or failed run skips EndCompress but still releases the engine. An error while
    // finishing, which libjpeg raises when too few rows were written, ends as the abort flag
    // rather than an exception.
    if (finish && !aborting->load()) {
      try {
        e.EndCompress();
      } catch (...) {
        aborting->store(true);
      }
    }
    e.ReleaseCompressor();
    e.DetachDestination();
    e.DisposeErrorHandler();
    e.DisposeCompressor();
  };

  try {
    e.PutWidth(width);
    e.PutHeight(height);
    const ColorSetup setup = ColorSetupFor(params.JPEG_ColorSpace());
    e.PutInColorSpace(setup.inSpace);
    e.PutComponents(setup.components);
    // The defaults depend on the input colour space and overwrite later settings such as density
    // and quality, so they sit between the two. Setting the JPEG colour space resets the sampling
    // factors, which is why sampling is set later still.
    e.PutDefaults();
    e.PutJpegColorSpace(setup.jpegSpace);

    const TIEGlobalSettings& g = IEGlobalSettings();
    e.PutDensityUnit(1);
    e.PutDensityX(uint16_t(params.DpiX() != 0 ? params.DpiX() : g.DefaultDpiX));
    e.PutDensityY(uint16_t(params.DpiY() != 0 ? params.DpiY() : g.DefaultDpiY));

    e.PutEncodeDCT(params.JPEG_DCTMethod());
    e.PutOptimizeCoding(params.JPEG_OptimalHuffman());
    e.PutSmoothing(params.JPEG_Smooth());
    e.PutQuality(params.JPEG_Quality(), true);

    if (setup.jpegSpace == IEJCS_YCbCr) {
      switch (params.JPEG_CromaSubsampling()) {
        // Luminance factors against chrominance at 1 by 1: 2 by 1 halves the colour width, 2 by 2
        // also halves its height.
        case ioJPEG_MEDIUM: e.PutSampling(0, 2, 1); break;
        case ioJPEG_HIGH: e.PutSampling(0, 2, 2); break;
        case ioJPEG_NONE: e.PutSampling(0, 1, 1); break;
      }
      e.PutSampling(1, 1, 1);
      e.PutSampling(2, 1, 1);
    }
    // libjpeg turns the JFIF header off for CMYK; it is turned on again so that the density is
    // stored.
    if (setup.jpegSpace == IEJCS_CMYK) e.PutWriteJFIF(true);
    if (params.JPEG_Progressive()) e.MakeProgressive();
    e.BeginCompress(true);

    // Markers have to follow BeginCompress and precede the first row.
    PutICCChunks(params);
    TIEMarkerList& markers = params.JPEG_MarkerList();
    markers.Sort();
    for (int i = 0; i < markers.Count(); ++i) {
      // libjpeg writes its own Adobe marker where the colour space needs one, and an old one from
      // the list could contradict it.
      if (markers.MarkerType(i) == kJpegAPP14) continue;
      e.EmitMarker(markers.MarkerType(i), markers.MarkerData(i), markers.MarkerLength(i));
    }

    progress.per1 = 100.0 / height;
    progress.val = 0;
    int32_t lastPercent = -1;
    std::vector<uint8_t> cmykRow;
    if (setup.inSpace == IEJCS_CMYK) cmykRow.resize(size_t(width) * 4);
    while (e.NextRowIndex() < height) {
      const uint8_t* line = rows.Row(e.NextRowIndex());
      if (!line) {
        aborting->store(true);
        break;
      }
      uint8_t* row = const_cast<uint8_t*>(line);  // libjpeg only reads the row
      if (!cmykRow.empty()) {
        IEBGRToCMYK(line, cmykRow.data(), width);
        row = cmykRow.data();
      }
      const int written = e.WriteRows(&row, 1);
      progress.val += written;
      if (!DoProgress(progress, int32_t(progress.val * progress.per1), lastPercent)) break;
      // With no row accepted the row index stands still, and the loop would not end.
      if (written == 0) break;
    }
  } catch (...) {
    cleanUp(false);
    throw;
  }
  cleanUp(true);
}

void WriteJpegStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  std::atomic<bool> ownFlag{false};
  std::atomic<bool>* aborting = progress.Aborting ? progress.Aborting : &ownFlag;
  if (bitmap.Width() == 0 || bitmap.Height() == 0 || bitmap.IsEmpty()) {
    aborting->store(true);
    return;
  }

  const bool removedAlpha = bitmap.HasAlphaChannel();
  if (removedAlpha) {
    bitmap.SaveState();
    bitmap.RemoveAlphaChannel(true, CreateRGB(255, 255, 255));
  }
  // Restores the caller's bitmap on each later way out, exceptions included. The rows may come
  // straight from bitmap, so this must not happen before WriteJpegRows returns.
  struct RestoreAlpha {
    TIEBitmap& bitmap;
    bool removed;
    ~RestoreAlpha() {
      if (removed) bitmap.RestoreState();
    }
  } restoreAlpha{bitmap, removedAlpha};

  std::unique_ptr<TIEBitmap> converted;
  const TIEBitmap* source = &bitmap;
  if (bitmap.PixelFormat() != ie24RGB) {
    converted = std::make_unique<TIEBitmap>(1, 1, ie24RGB);
    if (!converted->CopyAndConvertFormat(bitmap)) {
      aborting->store(true);
      return;
    }
    source = converted.get();
  }
  BitmapRows rows(*source);
  WriteJpegRows(stream, source->Width(), source->Height(), rows, params, progress);
}
