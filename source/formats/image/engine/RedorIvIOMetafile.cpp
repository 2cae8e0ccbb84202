// Metafile import (WMF, EMF): the picture drawn by the shared renderer at the
// size the import rule gives, on the background or with an alpha channel;
// the merge of a metafile over the image; the header-only read.
#include "formats/image/engine/RedorIvIO.h"

#include "components/imaging/metafile/Metafile.h"
#include "formats/common/Stream.h"
#include "formats/image/engine/EngineStreams.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/metadata/IEGlobalSettings.h"

#include <QPainter>
#include <cmath>

namespace {

// Brings a WMF or EMF picture into the engine's bitmap. The file and stream imports read the
// remaining bytes and pass them to the import that takes a byte vector. That one checks the
// header, settles the pixel size, has the picture rendered and stores the result with its
// parameters. The merge reads and renders in the same way but blends the drawing over the existing
// bitmap instead of replacing it. Work notifications are sent by the outer methods, not by the
// byte vector import, and the aborting flag carries the outcome.
constexpr int32_t kMergeMaxSide = 16000;

// The lowest byte is the first component: 0x00FF8000 gives CreateRGB(0x00, 0x80, 0xFF). The top
// byte is dropped.
TRGB ColourOf(uint32_t colour) {
  return CreateRGB(uint8_t(colour & 0xFF), uint8_t((colour >> 8) & 0xFF), uint8_t((colour >> 16) & 0xFF));
}

// Reads from the current position, not from the start, and leaves the stream moved. A position at
// or past the end gives an empty vector, and a short read shrinks the vector to what arrived.
std::vector<uint8_t> RestOf(TStream& stream) {
  std::vector<uint8_t> bytes(size_t(std::max<int64_t>(0, stream.Size() - stream.Position())));
  if (!bytes.empty()) bytes.resize(size_t(stream.Read(bytes.data(), int64_t(bytes.size()))));
  return bytes;
}

// The longer side brought down to maxSide, the shorter in proportion.
void FitSide(int32_t& w, int32_t& h, int32_t maxSide) {
  if (w <= maxSide && h <= maxSide) return;
  if (w >= h) {
    // The other side is computed before this one is overwritten, because the quotient needs the
    // old value. With maxSide 16000, 32000 x 10 becomes 16000 x 5. The product is taken in 64 bits
    // so that it cannot overflow.
    h = int32_t(int64_t(maxSide) * h / w);
    w = maxSide;
  } else {
    w = int32_t(int64_t(maxSide) * w / h);
    h = maxSide;
  }
}

// Copies the drawing into the bitmap as 24-bit colour on the background;
// with alpha, what the drawing left untouched gets alpha 0, the rest 255.
void StoreDrawing(const QImage& drawing, TIEBitmap& bitmap, TRGB background, bool withAlpha) {
  const int32_t w = drawing.width(), h = drawing.height();
  bitmap.Allocate(w, h, ie24RGB);
  TIEBitmap* alpha = nullptr;
  if (withAlpha) {
    alpha = bitmap.GetAlphaChannel();
    alpha->Allocate(w, h, ie8g);
  } else {
    // Without this an alpha channel of the previous image could stay attached to the new pixels.
    bitmap.RemoveAlphaChannel();
  }
  for (int32_t y = 0; y < h; ++y) {
    const QRgb* in = reinterpret_cast<const QRgb*>(drawing.constScanLine(y));
    uint8_t* out = bitmap.GetScanLine(y);
    uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      const QRgb p = in[x];  // premultiplied
      // The background's share. The drawing's colour is already multiplied by its alpha, so only
      // the background is scaled, and adding 127 rounds the division by 255. With alpha 128,
      // stored red 100 and background red 200, keep is 127, the background adds 100 and the result
      // is 200. A premultiplied colour is at most its alpha, so the sum stays within a byte.
      const int keep = 255 - qAlpha(p);
      out[3 * x] = uint8_t(qBlue(p) + (background.b * keep + 127) / 255);
      out[3 * x + 1] = uint8_t(qGreen(p) + (background.g * keep + 127) / 255);
      out[3 * x + 2] = uint8_t(qRed(p) + (background.r * keep + 127) / 255);
      // Partly covered pixels count as opaque here, since the background is already mixed into
      // their colour.
      if (a) a[x] = qAlpha(p) == 0 ? 0 : 255;
    }
  }
  if (alpha) bitmap.SyncFull();
}

// Draws the premultiplied drawing over the 24-bit bitmap at (x, y), clipped
// to the bitmap.
void BlendDrawing(const QImage& drawing, TIEBitmap& bitmap, int32_t x, int32_t y) {
  // The clipped range is in bitmap coordinates. A drawing 50 wide at x = -10 on a bitmap 100 wide
  // fills columns 0 to 39 from its own columns 10 to 49. A drawing wholly outside gives an empty
  // range, so the loops do nothing.
  const int32_t x0 = std::max(0, x), y0 = std::max(0, y);
  const int64_t x1 = std::min<int64_t>(bitmap.Width(), int64_t(x) + drawing.width());
  const int64_t y1 = std::min<int64_t>(bitmap.Height(), int64_t(y) + drawing.height());
  for (int32_t row = y0; row < y1; ++row) {
    const QRgb* in = reinterpret_cast<const QRgb*>(drawing.constScanLine(row - y));
    uint8_t* out = bitmap.GetScanLine(row);
    for (int32_t col = x0; col < x1; ++col) {
      const QRgb p = in[col - x];
      const int keep = 255 - qAlpha(p);
      uint8_t* px = out + 3 * col;
      // Same mix as in StoreDrawing, with the pixel already in the bitmap as the background. Three
      // bytes per pixel are assumed, so the caller converts to 24-bit first.
      px[0] = uint8_t(qBlue(p) + (px[0] * keep + 127) / 255);
      px[1] = uint8_t(qGreen(p) + (px[1] * keep + 127) / 255);
      px[2] = uint8_t(qRed(p) + (px[2] * keep + 127) / 255);
    }
  }
}

// What an import and a header read record of a metafile of w x h pixels.
void SetMetafileParams(TIOParams& p, TIEMetafileKind kind, int32_t w, int32_t h) {
  const TIEGlobalSettings& settings = IEGlobalSettings();
  // The name is cleared here, so the file import has to set it after this call.
  p.SetFileName({});
  p.SetFileType(kind == TIEMetafileKind::WMF ? ioWMF : ioEMF);
  p.SetBitsPerSample(8);
  p.SetSamplesPerPixel(3);
  p.SetWidth(w);
  p.SetHeight(h);
  p.SetOriginalWidth(w);
  p.SetOriginalHeight(h);
  p.SetImageCount(1);
  // The resolution comes from the global settings, not from the metafile.
  p.SetDpiX(settings.DefaultDpiX);
  p.SetDpiY(settings.DefaultDpiY);
  p.FreeColorMap();
}

}  // namespace

// A width or height of zero or less counts as not given, and with neither given the metafile's own
// size is the start. The area limit is applied before the side limit, and a limit of zero or less
// is off.
TIEImportSize IECalcImportSize(int32_t metaWidth, int32_t metaHeight, int32_t width, int32_t height, bool maintainAR,
                               int32_t maxSide, int64_t maxMatrix) {
  int64_t w = metaWidth, h = metaHeight;
  if (width > 0 && height > 0) {
    w = width;
    h = height;
    // A 400 x 200 metafile in a 100 x 100 box gives 100 x 50: 100 * 200 is not above 100 * 400, so
    // the width is the binding side. The result is kept at 1 or more for very thin pictures.
    if (maintainAR && metaWidth > 0 && metaHeight > 0) {
      // Fitted inside the requested box with the metafile's proportions.
      if (int64_t(width) * metaHeight <= int64_t(height) * metaWidth) h = std::max<int64_t>(1, int64_t(width) * metaHeight / metaWidth);
      else w = std::max<int64_t>(1, int64_t(height) * metaWidth / metaHeight);
    }
  } else if (height > 0 && metaHeight > 0) {
    w = int64_t(metaWidth) * height / metaHeight;
    h = height;
  } else if (width > 0 && metaWidth > 0) {
    h = int64_t(metaHeight) * width / metaWidth;
    w = width;
  }
  if (maxMatrix > 0 && w * h > maxMatrix) {
    // Both sides shrink by the same factor, the square root of the excess: 4000 x 1000 with a
    // limit of 1000000 has ratio 2 and becomes 2000 x 500.
    const double ratio = std::sqrt(double(w) * double(h) / double(maxMatrix));
    w = int64_t(double(w) / ratio);
    h = int64_t(double(h) / ratio);
  }
  int32_t w32 = int32_t(std::min<int64_t>(w, INT32_MAX)), h32 = int32_t(std::min<int64_t>(h, INT32_MAX));
  if (maxSide > 0) FitSide(w32, h32, maxSide);
  return {w32, h32};
}

bool TRedorIvIO::ImportMetafile(const std::string& fileName, int32_t width, int32_t height, bool withAlpha,
                                uint32_t backgroundFill, bool maintainAR) {
  CheckHaveValidBitmap(false);
  // Aborted until the byte vector import clears the flag, so a file that cannot be opened does not
  // look like a success.
  SetAborting(true);
  DoBeginWork(ieftBeforeLoad);
  bool result = false;
  try {
    TFileStream file(fileName, TFileStream::Mode::Read);
    result = ImportMetafile(RestOf(file), width, height, withAlpha, backgroundFill, maintainAR);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  // Set last, because the import clears the name while recording the parameters.
  if (result) GetParams().SetFileName(IEToU16(fileName));
  DoFinishWork(ieftAfterLoad);
  return result;
}

bool TRedorIvIO::ImportMetafile(TStream& stream, int32_t width, int32_t height, bool withAlpha,
                                uint32_t backgroundFill, bool maintainAR) {
  CheckHaveValidBitmap(false);
  DoBeginWork(ieftBeforeLoad);
  const bool result = ImportMetafile(RestOf(stream), width, height, withAlpha, backgroundFill, maintainAR);
  DoFinishWork(ieftAfterLoad);
  return result;
}

bool TRedorIvIO::ImportMetafile(const std::vector<uint8_t>& metafile, int32_t width, int32_t height, bool withAlpha,
                                uint32_t backgroundFill, bool maintainAR) {
  SetAborting(false);
  lastError_.clear();
  TIEMetafileInfo info;
  std::string error;
  if (!IEReadMetafileInfo(metafile.data(), metafile.size(), info, &error)) {
    Fail(error);
    return false;
  }
  if (info.Width == 0 || info.Height == 0) {
    Fail("metafile: the picture has no size");
    return false;
  }
  // Two zeros ask for nothing and return without an error message. Negative values pass and are
  // treated as sizes not given.
  if (width == 0 && height == 0) return false;
  if (!MakeConsistentBitmap()) return false;
  const TIEGlobalSettings& settings = IEGlobalSettings();
  // The background falls back in two steps: the caller's colour, then the one in the settings,
  // then the engine's own background.
  if (backgroundFill == kIENoColour) backgroundFill = settings.EMFBackgroundColor;
  const TRGB background = backgroundFill == kIENoColour ? GetReBackground() : ColourOf(backgroundFill);
  TIOParams& p = GetParams();
  p.ResetInfo();
  const TIEImportSize size = IECalcImportSize(info.Width, info.Height, width, height, maintainAR,
                                              settings.MaxImageEMFSize, settings.MaxImageEMFMatrixSize);
  const QImage drawing = IERenderMetafile(metafile.data(), metafile.size(), size.Width, size.Height, &error);
  if (drawing.isNull()) {
    Fail(error);
    return false;
  }
  SetMetafileParams(p, info.Kind, size.Width, size.Height);
  StoreDrawing(drawing, *bitmap_, background, withAlpha);
  Update();
  ResetModified(false);
  return !Aborting();
}

void TRedorIvIO::MergeMetafile(const std::string& fileName, int32_t x, int32_t y, int32_t width, int32_t height) {
  SetAborting(false);
  // Returns before the opening notification, so there is nothing to close.
  if (width == 0 || height == 0 || !MakeConsistentBitmap()) return;
  DoBeginWork(ieftBeforeOther);
  try {
    TFileStream file(fileName, TFileStream::Mode::Read);
    const std::vector<uint8_t> metafile = RestOf(file);
    TIEMetafileInfo info;
    std::string error;
    if (!IEReadMetafileInfo(metafile.data(), metafile.size(), info, &error)) throw std::runtime_error(error);
    int32_t w = width, h = height;
    // A negative side means derive it: both negative take the metafile's size, one negative
    // follows the other in proportion. For a 300 x 200 metafile, width 150 and height -1 give a
    // height of 100.
    if (width < 0 && height < 0) {
      w = info.Width;
      h = info.Height;
    } else if (width < 0) {
      w = info.Height > 0 ? int32_t(int64_t(height) * info.Width / info.Height) : 0;
    } else if (height < 0) {
      h = info.Width > 0 ? int32_t(int64_t(width) * info.Height / info.Width) : 0;
    }
    if (info.Width == 0 || info.Height == 0 || w <= 0 || h <= 0) {
      // Nothing to draw, for instance when a derived side rounds down to 0. The merge ends as
      // aborted without an error text.
      SetAborting(true);
    } else {
      FitSide(w, h, kMergeMaxSide);
      const QImage drawing = IERenderMetafile(metafile.data(), metafile.size(), w, h, &error);
      if (drawing.isNull()) throw std::runtime_error(error);
      // Done only once the rendering has succeeded, so a failed drawing does not cost the image
      // its pixel format.
      if (bitmap_->PixelFormat() != ie24RGB) bitmap_->SetPixelFormat(ie24RGB);
      BlendDrawing(drawing, *bitmap_, x, y);
      Update();
    }
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  DoFinishWork(ieftAfterOther);
}

// Records the size the header gives, without rendering and without touching the bitmap. The stream
// is read to its end and its position is not put back.
bool TRedorIvIO::ParamsFromMetaFile(TStream& stream) {
  const std::vector<uint8_t> metafile = RestOf(stream);
  TIEMetafileInfo info;
  std::string error;
  if (!IEReadMetafileInfo(metafile.data(), metafile.size(), info, &error)) {
    Fail(error);
    return false;
  }
  SetMetafileParams(GetParams(), info.Kind, info.Width, info.Height);
  return true;
}
