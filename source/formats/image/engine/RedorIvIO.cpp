// The engine object: attachment, bitmap checks and preparation, work
// notifications and progress. The load and save dispatch and the format
// family are in RedorIvIOLoad.cpp and RedorIvIOSave.cpp.
#include "formats/image/engine/RedorIvIO.h"

#include "components/imaging/IEException.h"
#include "formats/common/SafeFileStream.h"
#include "formats/image/document/PdfBuilder.h"
#include "formats/image/document/PostScript.h"
#include "formats/image/metadata/IEGlobalSettings.h"

#include <algorithm>

// bitmap_ is initialised from ownBitmap_, so ownBitmap_ must stay declared before it in the class.
// The parameter block is created in the body, when AttachedBitmap can already return a bitmap.
TRedorIvIO::TRedorIvIO() : ownBitmap_(std::make_unique<TIEBitmap>()), bitmap_(ownBitmap_.get()) {
  params_ = std::make_unique<TIOParams>(this);  // reads the bitmap's size
}

TRedorIvIO::TRedorIvIO(TIEBitmap* attached) : TRedorIvIO() { SetAttachedIEBitmap(attached); }

// Open PostScript and PDF jobs are finished while their streams still exist. Unregistering then
// keeps the view from calling an engine that is gone.
TRedorIvIO::~TRedorIvIO() {
  ClosePSFile();
  ClosePDFFile();
  if (view_) view_->RemoveBitmapChangeHandler(this);
}

// A caller's bitmap is borrowed, never deleted here. Null without a view goes back to a new, empty
// bitmap of the engine's own, so bitmap_ is not left null.
void TRedorIvIO::SetAttachedIEBitmap(TIEBitmap* bitmap) {
  if (view_) view_->RemoveBitmapChangeHandler(this);
  if (!bitmap && view_) return;
  ownBitmap_.reset();
  bitmap_ = bitmap;
  if (bitmap) view_ = nullptr;
  if (!bitmap_) {
    ownBitmap_ = std::make_unique<TIEBitmap>();
    bitmap_ = ownBitmap_.get();
  }
}

// Unlike SetAttachedIEBitmap, this leaves the view attached and stores a null as it is.
void TRedorIvIO::SetIEBitmap(TIEBitmap* bitmap) {
  ownBitmap_.reset();
  bitmap_ = bitmap;
}

void TRedorIvIO::SetAttachedRedorIv(IIEIOView* view) {
  // A multi-view is refused before anything changes, so the earlier attachment stays in force.
  if (view && view->IsMultiView()) return;
  if (view_) view_->RemoveBitmapChangeHandler(this);
  view_ = view;
  if (!view) {
    ownBitmap_ = std::make_unique<TIEBitmap>();
    bitmap_ = ownBitmap_.get();
    return;
  }
  ownBitmap_.reset();
  // The bitmap belongs to the view and may be replaced there; the handler registered next lets
  // ViewChanged fetch the new pointer.
  bitmap_ = view->IOBitmap();
  view->AddBitmapChangeHandler(this);
}

void TRedorIvIO::ViewChanged(TIEChangeKind kind) {
  if (!view_) return;
  // The view is going away, so its pointer and its bitmap are both let go and the engine continues
  // on an empty bitmap of its own.
  if (kind == iectDestroying) {
    view_ = nullptr;
    ownBitmap_ = std::make_unique<TIEBitmap>();
    bitmap_ = ownBitmap_.get();
  } else if (kind == iectGeneral && !ownBitmap_) {
    bitmap_ = view_->IOBitmap();
  }
}

// A bitmap that carries enabled parameters takes precedence over the engine's block, so this and
// Params() can return different objects. Fetch the reference again after the attachment changes.
TIOParams& TRedorIvIO::GetParams() {
  if (bitmap_ && bitmap_->GetParamsEnabled() && bitmap_->GetParams()) return *bitmap_->GetParams();
  return *params_;
}

TRGB TRedorIvIO::GetReBackground() const { return view_ ? view_->Background() : background_; }

void TRedorIvIO::SetReBackground(TRGB colour) {
  if (!view_) {
    background_ = colour;
  } else if (!view_->IsMultiView() && ChangeBackground) {
    view_->SetBackground(colour);
  }
}

// With a view, the bitmap is fetched afresh on each call, trying layer 0 when the current layer
// has none. requireImage counts only without a view.
void TRedorIvIO::CheckHaveValidBitmap(bool requireImage) {
  if (view_) {
    TIEBitmap* current = view_->IOBitmap();
    if (!current) {
      view_->SetLayersCurrent(0);
      current = view_->IOBitmap();
    }
    if (!current) throw EIEException("Active layer does not contain a bitmap");
    bitmap_ = current;
    return;
  }
  if (!bitmap_ || (requireImage && bitmap_->IsEmpty())) throw EIEException("Bitmap is not valid");
}

// An empty list allows every format. Otherwise a format not listed is converted to ie24RGB if that
// is allowed, else to the first entry: ie1g with {ie8g, ie24RGB} becomes ie24RGB. The format is
// read back afterwards to tell whether the conversion took effect.
bool TRedorIvIO::MakeConsistentBitmap(const TIEPixelFormats& allowed) {
  CheckHaveValidBitmap(false);
  if (!bitmap_) return false;
  if (allowed.empty() || bitmap_->IsEmpty()) return true;
  if (std::find(allowed.begin(), allowed.end(), bitmap_->PixelFormat()) != allowed.end()) return true;
  const bool rgb = std::find(allowed.begin(), allowed.end(), ie24RGB) != allowed.end();
  bitmap_->SetPixelFormat(rgb ? ie24RGB : allowed.front());
  return bitmap_->PixelFormat() == (rgb ? ie24RGB : allowed.front());
}

void TRedorIvIO::Update() {
  if (view_) view_->IOUpdate();
}

void TRedorIvIO::ResetModified(bool force) {
  if (bitmap_) bitmap_->ResetModified();
  // A view with several layers keeps its modified mark unless forced, since only one layer's
  // bitmap was reset.
  if (view_ && (force || view_->LayersCount() == 1)) view_->SetModified(false);
}

void TRedorIvIO::CheckDPI() {
  TIOParams& p = GetParams();
  // A density of 0 or 1 counts as not stated; each axis is tested and filled on its own.
  if (p.DpiX() < 2) p.SetDpiX(IEGlobalSettings().DefaultDpiX);
  if (p.DpiY() < 2) p.SetDpiY(IEGlobalSettings().DefaultDpiY);
}

void TRedorIvIO::AdjustDPI() {
  if (!MakeConsistentBitmap() || bitmap_->IsEmpty()) return;
  TIOParams& p = GetParams();
  const int32_t dx = p.DpiX(), dy = p.DpiY();
  if (dx == dy || dx <= 0 || dy <= 0) return;
  // The axis of lower resolution is stretched to the higher one.
  int64_t w = bitmap_->Width(), h = bitmap_->Height();
  // 200 x 100 pixels at 200 x 100 dpi cover one inch each way: h becomes 100 * 200 / 100 = 200,
  // and both densities end at 200. The 64-bit sides keep the product from overflowing before the
  // division.
  if (dx > dy) h = h * dx / dy;
  else w = w * dy / dx;
  // A result outside the limits leaves both image and densities untouched.
  if (w <= 0 || h <= 0 || w > kIEMaxBitmapSide || h > kIEMaxBitmapSide) return;
  TIEBitmap scaled;
  if (FilteredAdjustDPI) bitmap_->ResampleTo(scaled, int32_t(w), int32_t(h));
  else bitmap_->StretchTo(scaled, int32_t(w), int32_t(h));
  bitmap_->Assign(scaled);
  p.SetDpiX(std::max(dx, dy));
  p.SetDpiY(std::max(dx, dy));
}

void TRedorIvIO::UpdateBitDepth(int32_t fileType) {
  if (!bitmap_ || bitmap_->PixelFormat() == ieNull) return;
  struct Row {
    int32_t bits, samples;
    TIOJPEGColorspace jpeg;
    TIOJ2000ColorSpace j2000;
    TIOTIFFPhotometInterpret tiff;
  };
  Row row{8, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB};
  switch (bitmap_->PixelFormat()) {
    case ie1g: row = {1, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO}; break;
    // A palette image has one sample per pixel, but its entries are colours, so the JPEG and JPEG
    // 2000 spaces are colour ones.
    case ie8p: row = {8, 1, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGBPALETTE}; break;
    case ie8g: row = {8, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO}; break;
    case ie16g: row = {16, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO}; break;
    case ie24RGB: row = {8, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB}; break;
    case ie32f: row = {32, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO}; break;
    case ieCMYK: row = {8, 4, ioJPEG_CMYK, ioJ2000_RGB, ioTIFF_CMYK}; break;
    case ie48RGB: row = {16, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB}; break;
    case ieCIELab: row = {8, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_CIELAB}; break;
    case ie32RGB: row = {8, 4, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB}; break;
    case ieNull: return;
  }
  TIOParams& p = GetParams();
  p.SetBitsPerSample(row.bits);
  p.SetSamplesPerPixel(row.samples);
  p.SetJPEG_ColorSpace(row.jpeg);
  p.SetJ2000_ColorSpace(row.j2000);
  p.SetTIFF_PhotometInterpret(row.tiff);
  if (bitmap_->PixelFormat() == ie32RGB) p.SetBMP_HandleTransparency(true);
  p.SetTIFF_JPEGColorSpace(p.JPEG_ColorSpace());
  // For these two types the description is capped at 8 bits and 3 samples: ie48RGB goes from 16
  // and 3 to 8 and 3, ieCMYK from 8 and 4 to 8 and 3.
  if (fileType == 2 || fileType == 4) {
    p.SetBitsPerSample(std::min(p.BitsPerSample(), 8));
    p.SetSamplesPerPixel(std::min(p.SamplesPerPixel(), 3));
  }
}

// Accepts only the four "before" kinds; any other throws before the view hears of it. The task is
// set first, so the view's notification handler can already read it.
void TRedorIvIO::DoBeginWork(TIEIOWorkType type) {
  switch (type) {
    case ieftBeforeLoad: progressTask_ = ietLoading; break;
    case ieftBeforeSave: progressTask_ = ietSaving; break;
    case ieftBeforeAcquire: progressTask_ = ietAcquisition; break;
    case ieftBeforeOther: progressTask_ = ietOtherIO; break;
    default: throw EIEException("Unexpected Error (#11021)");
  }
  if (view_) {
    view_->SetProgressTask(progressTask_);
    view_->DoIONotify(type);
  }
  lastPercent_ = -1;
}

// The task is reset last, so the view's handler, the final 100 percent and OnFinishWork still see
// which kind of work ended.
void TRedorIvIO::DoFinishWork(TIEIOWorkType type) {
  if (view_) view_->DoIONotify(type);
  DoIntProgress(100);
  if (OnFinishWork) OnFinishWork(*this);
  progressTask_ = ietUnknown;
  if (view_) view_->SetProgressTask(progressTask_);
}

void TRedorIvIO::DoIntProgress(int32_t percent) {
  if (OnProgress) OnProgress(*this, percent);
}

// The record points to this engine and its abort flag, so it must not outlive the engine. A
// handler assigned to OnProgress after this call is not picked up by a record made without one.
TProgressRec TRedorIvIO::MakeProgress() {
  TProgressRec rec;
  rec.Sender = this;
  rec.Aborting = &aborting_;
  if (OnProgress) rec.OnProgress = [this](void*, int32_t percent) { DoIntProgress(percent); };
  return rec;
}

void TRedorIvIO::Fail(const std::string& message) {
  SetAborting(true);
  lastError_ = message;
}
