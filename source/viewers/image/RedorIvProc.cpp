#include "viewers/image/RedorIvProc.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include "viewers/image/RedorIvView.h"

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

void TRedorIvProc::Changed() {
  TIEBitmap* b = Bitmap();
  b->SetModified(true);
  view_->Update();
}

void TRedorIvProc::SaveUndo() {
  TIEBitmap* b = Bitmap();
  if (!b) return;
  redo_.clear();
  if (undoLimit_ == 0) return;
  undo_.push_back(std::make_unique<TIEBitmap>(*b));
  while (int(undo_.size()) > undoLimit_) undo_.pop_front();
}

void TRedorIvProc::Undo() { Step(undo_, redo_); }

void TRedorIvProc::Redo() { Step(redo_, undo_); }

void TRedorIvProc::Step(History& from, History& to) {
  TIEBitmap* b = Bitmap();
  if (!b || from.empty()) return;
  to.push_back(std::make_unique<TIEBitmap>(*b));
  b->Assign(*from.back());
  from.pop_back();
  view_->Deselect();
  Changed();
}

void TRedorIvProc::ClearUndo() {
  undo_.clear();
  redo_.clear();
}

namespace {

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
void TRedorIvProc::Negative() { Apply(*this, view_, [](TIEBitmap& b) { b.Negative(); }); }

void TRedorIvProc::ConvertToGray() {
  Apply(*this, view_, [](TIEBitmap& b) {
    const bool alpha = b.HasAlphaChannel();
    TIEBitmap alphaCopy;
    if (alpha) alphaCopy.Assign(*b.GetAlphaChannel());
    b.SetPixelFormat(ie8g);
    if (alpha) b.GetAlphaChannel()->Assign(alphaCopy);
  });
}

bool TRedorIvProc::Resample(int width, int height) {
  TIEBitmap* b = Bitmap();
  if (!b || b->IsEmpty() || width <= 0 || height <= 0 || width > kIEMaxBitmapSide || height > kIEMaxBitmapSide)
    return false;
  TIEBitmap target;
  b->ResampleTo(target, width, height);
  if (target.IsEmpty()) return false;
  SaveUndo();
  b->Assign(target);
  view_->Deselect();
  Changed();
  return true;
}

bool TRedorIvProc::Crop(int x, int y, int width, int height) {
  TIEBitmap* b = Bitmap();
  if (!b || b->IsEmpty()) return false;
  const QRect r = QRect(x, y, width, height) & QRect(0, 0, b->Width(), b->Height());
  if (r.isEmpty()) return false;
  TIEBitmap target(r.width(), r.height(), b->PixelFormat());
  if (b->PixelFormat() == ie8p) {
    for (int i = 0; i < 256; ++i) target.SetPalette(i, b->GetPalette(i));
    target.SetPaletteUsed(b->GetPaletteUsed());
  }
  b->CopyRectTo(target, r.x(), r.y(), 0, 0, r.width(), r.height());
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
