/*
 * Edits the bitmap of the attached view and keeps its history as whole-bitmap copies in an undo
 * and a redo list. An edit checks its input, calls SaveUndo, changes the bitmap, then marks it
 * modified and refreshes the view. SaveUndo has to come before the change, since it copies the
 * bitmap as it stands. Operations that can fail work on a separate bitmap first, so a failure
 * leaves both image and history alone. Pixel effects respect the selection through ApplyMasked,
 * while edits that can alter the geometry drop it.
 */
#include "viewers/image/RedorIvProc.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>

#include "viewers/image/RedorIvView.h"

// The history belongs to the previous view's bitmap, so a new view starts without one. The old
// view is not touched here, which lets ImageViewerComponent pass null after deleting it.
void TRedorIvProc::SetAttachedView(TRedorIvView* view) {
  if (view == view_) return;
  view_ = view;
  ClearUndo();
}

void TRedorIvProc::SetUndoLimit(int limit) {
  undoLimit_ = std::max(0, limit);
  while (int(undo_.size()) > undoLimit_) undo_.pop_front();
}

TIEBitmap* TRedorIvProc::Bitmap() const { return view_ ? view_->IEBitmap() : nullptr; }

// Needs an attached view; callers have already checked the bitmap.
void TRedorIvProc::Changed() {
  TIEBitmap* b = Bitmap();
  b->SetModified(true);
  view_->Update();
}

void TRedorIvProc::SaveUndo() {
  TIEBitmap* b = Bitmap();
  if (!b) return;
  // A new edit starts a new branch, so the undone states can no longer be redone, even when the
  // limit is 0 and no copy is kept.
  redo_.clear();
  if (undoLimit_ == 0) return;
  // With a limit of 30, the 31st copy pushes out the oldest.
  undo_.push_back(std::make_unique<TIEBitmap>(*b));
  while (int(undo_.size()) > undoLimit_) undo_.pop_front();
  if (OnHistoryChange) OnHistoryChange();
}

void TRedorIvProc::Undo() { Step(undo_, redo_); }

void TRedorIvProc::Redo() { Step(redo_, undo_); }

// Undo and Redo are the same move with the lists swapped. With undo holding A, B and the bitmap at
// C, an undo puts C on the redo list, shows B and leaves A. The selection is dropped because the
// restored bitmap may have another size.
void TRedorIvProc::Step(History& from, History& to) {
  TIEBitmap* b = Bitmap();
  if (!b || from.empty()) return;
  to.push_back(std::make_unique<TIEBitmap>(*b));
  b->Assign(*from.back());
  from.pop_back();
  view_->Deselect();
  Changed();
  if (OnHistoryChange) OnHistoryChange();
}

void TRedorIvProc::ClearUndo() {
  undo_.clear();
  redo_.clear();
  if (OnHistoryChange) OnHistoryChange();
}

namespace {

// For the quarter turns, half turn and flips: they work on the whole image and ignore the
// selection, which is dropped because it would no longer cover the same pixels.
template <typename Op>
void Apply(TRedorIvProc& proc, TRedorIvView* view, Op op) {
  if (!view || view->IEBitmap()->IsEmpty()) return;
  proc.SaveUndo();
  op(*view->IEBitmap());
  view->Deselect();
  view->IEBitmap()->SetModified(true);
  view->Update();
}

}  // namespace

void TRedorIvProc::RotateRight() { Apply(*this, view_, [](TIEBitmap& b) { b.Rotate90Clockwise(); }); }
void TRedorIvProc::RotateLeft() { Apply(*this, view_, [](TIEBitmap& b) { b.Rotate90CounterClockwise(); }); }
void TRedorIvProc::Rotate180() { Apply(*this, view_, [](TIEBitmap& b) { b.Rotate180(); }); }
void TRedorIvProc::FlipHorizontal() { Apply(*this, view_, [](TIEBitmap& b) { b.HorizontalFlip(); }); }
void TRedorIvProc::FlipVertical() { Apply(*this, view_, [](TIEBitmap& b) { b.VerticalFlip(); }); }
// The selection as a mask for the pixel work: none (the whole image) when
// nothing or everything is selected.
void TRedorIvProc::ApplyMasked(const MaskedEdit& edit) {
  TIEBitmap* b = Bitmap();
  if (!b || b->IsEmpty()) return;
  const QRect all(0, 0, b->Width(), b->Height());
  QImage mask;
  // A plain rectangle over the whole image counts as no selection; one with a mask of its own does
  // not, since the mask may leave pixels out.
  if (view_->Selected() && !(view_->SelectionRect() == all && view_->SelectionMask().isNull())) {
    mask = view_->SelectionMask();
    if (mask.isNull()) {
      // A plain rectangle becomes a mask the size of the bitmap, 255 inside and 0 outside. A
      // selection at 10, 20 of 30 by 5 fills columns 10 to 39 in rows 20 to 24. Rows are written
      // without clipping, so the rectangle must lie within the bitmap.
      mask = QImage(all.size(), QImage::Format_Grayscale8);
      mask.fill(0);
      const QRect r = view_->SelectionRect();
      for (int y = r.top(); y <= r.bottom(); ++y) std::fill_n(mask.scanLine(y) + r.x(), r.width(), uint8_t(255));
    }
  }
  ieproc::TIEMaskView view;
  if (!mask.isNull()) {
    const QRect box = view_->SelectionRect();
    // Only borrows the pixels of mask, which therefore has to outlive the edit call.
    view = ieproc::TIEMaskView{mask.constBits(), int32_t(mask.bytesPerLine()), box.x(), box.y(), box.width(),
                               box.height()};
  }
  SaveUndo();
  edit(*b, view);
  Changed();
}

void TRedorIvProc::Negative() {
  ApplyMasked([](TIEBitmap& b, const ieproc::TIEMaskView& m) { ieproc::Negative(b, m); });
}

void TRedorIvProc::ConvertToGray() {
  ApplyMasked([](TIEBitmap& b, const ieproc::TIEMaskView& m) { ieproc::ConvertToGray(b, m); });
}

void TRedorIvProc::AutoEnhance() {
  ApplyMasked([](TIEBitmap& b, const ieproc::TIEMaskView& m) { ieproc::AutoEnhance(b, m); });
}

void TRedorIvProc::Sharpen(double sigma) {
  ApplyMasked([sigma](TIEBitmap& b, const ieproc::TIEMaskView& m) { ieproc::Sharpen(b, sigma, -1, m); });
}

void TRedorIvProc::AutoSharp() {
  ApplyMasked([](TIEBitmap& b, const ieproc::TIEMaskView& m) { ieproc::Sharpen(b, 2.0, 0.5, m); });
}

void TRedorIvProc::Pixelize(int block) {
  ApplyMasked([block](TIEBitmap& b, const ieproc::TIEMaskView& m) {
    // Without a given block size, one fortieth of the shorter side is used, at least 2: 800 by 600
    // gives 15, while 60 by 60 gives 1 and is raised to 2. With a selection, its box is measured
    // instead.
    const int side = m.IsWholeImage() ? std::min(b.Width(), b.Height()) : std::min(m.width, m.height);
    ieproc::Pixelize(b, block > 0 ? block : std::max(2, side / 40), m);
  });
}

void TRedorIvProc::RemoveRedEyes() {
  ApplyMasked([](TIEBitmap& b, const ieproc::TIEMaskView& m) { ieproc::RemoveRedEyes(b, m); });
}

void TRedorIvProc::RemoveChromaKey(QColor key, int tolerance) {
  TIEBitmap* b = Bitmap();
  if (!b || b->IsEmpty()) return;
  // An invalid key means the colour is looked up in the image itself. The selection plays no part
  // here.
  const TRGB colour = key.isValid() ? CreateRGB(uint8_t(key.red()), uint8_t(key.green()), uint8_t(key.blue()))
                                    : ieproc::FindChromaKey(*b);
  SaveUndo();
  ieproc::RemoveChromaKey(*b, colour, tolerance);
  Changed();
}

bool TRedorIvProc::Resample(int width, int height) {
  TIEBitmap* b = Bitmap();
  if (!b || b->IsEmpty() || width <= 0 || height <= 0 || width > kIEMaxBitmapSide || height > kIEMaxBitmapSide)
    return false;
  // Works on a copy, so a failed resample adds no undo step.
  TIEBitmap target(*b);
  if (!ieproc::Resample(target, width, height)) return false;
  SaveUndo();
  b->Assign(target);
  view_->Deselect();
  Changed();
  return true;
}

bool TRedorIvProc::Rotate(double angle, QColor background) {
  TIEBitmap* b = Bitmap();
  if (!b || b->IsEmpty()) return false;
  TIEBitmap target(*b);
  if (!ieproc::RotateAngle(target, angle,
                           CreateRGB(uint8_t(background.red()), uint8_t(background.green()), uint8_t(background.blue()))))
    return false;
  SaveUndo();
  b->Assign(target);
  view_->Deselect();
  Changed();
  return true;
}

bool TRedorIvProc::Crop(int x, int y, int width, int height) {
  TIEBitmap* b = Bitmap();
  if (!b || b->IsEmpty()) return false;
  // Clipped to the image: a crop at -10, 0 of 50 by 50 on a 100 by 100 image keeps 40 by 50 from
  // the corner. A rectangle wholly outside is refused.
  const QRect r = QRect(x, y, width, height) & QRect(0, 0, b->Width(), b->Height());
  if (r.isEmpty()) return false;
  TIEBitmap target(r.width(), r.height(), b->PixelFormat());
  // Pixels of this format are palette indices, so the palette must go along or the colours would
  // change.
  if (b->PixelFormat() == ie8p) {
    for (int i = 0; i < 256; ++i) target.SetPalette(i, b->GetPalette(i));
    target.SetPaletteUsed(b->GetPaletteUsed());
  }
  b->CopyRectTo(target, r.x(), r.y(), 0, 0, r.width(), r.height());
  // The alpha channel is a bitmap of its own and is cut with the same offsets to stay aligned with
  // the pixels.
  if (b->HasAlphaChannel()) {
    TIEBitmap* alpha = b->GetAlphaChannel();
    TIEBitmap* targetAlpha = target.GetAlphaChannel();
    alpha->CopyRectTo(*targetAlpha, r.x(), r.y(), 0, 0, r.width(), r.height());
    target.SetAlphaFull(b->AlphaFull());
  }
  SaveUndo();
  b->Assign(target);
  view_->Deselect();
  Changed();
  return true;
}

// Crops to the selection's bounding rectangle; a mask's shape is not considered.
bool TRedorIvProc::CropSel() {
  if (!view_ || !view_->Selected()) return false;
  const QRect r = view_->SelectionRect();
  return Crop(r.x(), r.y(), r.width(), r.height());
}

bool TRedorIvProc::CopyToClipboard() {
  TIEBitmap* b = Bitmap();
  if (!b || b->IsEmpty()) return false;
  QImage image = b->ToQImage();
  if (view_->Selected()) image = image.copy(view_->SelectionRect());
  QGuiApplication::clipboard()->setImage(image);
  return true;
}

bool TRedorIvProc::CutToClipboard(QColor fill) {
  // The copy comes last in the test, so nothing is erased unless the pixels were handed to the
  // clipboard first.
  if (!view_ || !view_->Selected() || !CopyToClipboard()) return false;
  ApplyMasked([fill](TIEBitmap& b, const ieproc::TIEMaskView& m) {
    // Has to precede the loop, which writes three bytes per pixel in blue, green, red order: x = 5
    // is bytes 15 to 17.
    ieproc::MakeWorkable(b, false);
    for (int32_t y = 0; y < b.Height(); ++y) {
      uint8_t* row = b.GetScanLine(y);
      // The mask spans the full bitmap, not just the selection box, so it is indexed with image
      // coordinates.
      const uint8_t* mask = m.IsWholeImage() ? nullptr : m.bits + size_t(y) * size_t(m.stride);
      for (int32_t x = 0; x < b.Width(); ++x)
        if (!mask || mask[x]) {
          row[3 * x] = uint8_t(fill.blue());
          row[3 * x + 1] = uint8_t(fill.green());
          row[3 * x + 2] = uint8_t(fill.red());
        }
    }
  });
  return true;
}

// Replaces the whole image, whatever is selected, and also works on an empty bitmap. The clipboard
// picture is converted before SaveUndo, so an unreadable one leaves no undo step.
bool TRedorIvProc::PasteFromClipboard() {
  TIEBitmap* b = Bitmap();
  if (!b) return false;
  const QImage image = QGuiApplication::clipboard()->image();
  if (image.isNull()) return false;
  TIEBitmap pasted;
  if (!pasted.CopyFromQImage(image)) return false;
  SaveUndo();
  b->Assign(pasted);
  view_->Deselect();
  Changed();
  return true;
}
