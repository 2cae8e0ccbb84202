// TRedorIvProc: the editing commands of an image view, each undoable. The
// commands act on the selection where they take one (crop, copy, the
// colour and filter commands) and on the whole image otherwise.
#pragma once

#include <QColor>

#include <deque>
#include <functional>
#include <memory>

#include "components/imaging/IEBitmap.h"
#include "components/imaging/processing/IEProcessing.h"

class TRedorIvView;

class TRedorIvProc {
 public:
  TRedorIvProc() = default;
  TRedorIvView* AttachedView() const { return view_; }
  void SetAttachedView(TRedorIvView* view);

  // How many steps Undo can go back; older ones are dropped first.
  int UndoLimit() const { return undoLimit_; }
  void SetUndoLimit(int limit);

  // Saves the image before a change; every command below calls it.
  void SaveUndo();
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  int UndoCount() const { return int(undo_.size()); }
  void Undo();
  void Redo();
  void ClearUndo();
  // After every change of what Undo and Redo can do.
  std::function<void()> OnHistoryChange;

  // Geometry.
  void RotateRight();  // 90 degrees clockwise
  void RotateLeft();
  void Rotate180();
  void FlipHorizontal();
  void FlipVertical();
  // Resample of the whole image to width x height (area average when
  // shrinking, bilinear when growing).
  bool Resample(int width, int height);
  // Any angle in degrees, clockwise; the canvas grows, the corners take the
  // background colour (transparent with an alpha channel).
  bool Rotate(double angle, QColor background = Qt::white);
  // Keeps only the selection; false without one.
  bool CropSel();
  bool Crop(int x, int y, int width, int height);

  // Colour and filters, on the selection or the whole image.
  void ConvertToGray();
  void Negative();
  void AutoEnhance();
  // Sharpening with ImageMagick's kernel of this sigma.
  void Sharpen(double sigma = 1.0);
  // Unsharp mask: sigma 2, amount 0.5.
  void AutoSharp();
  // Blocks of max(2, shorter side of the selection or image / 40) pixels.
  void Pixelize(int block = 0);
  void RemoveRedEyes();
  // The key colour (found on the border when invalid) becomes transparent.
  void RemoveChromaKey(QColor key = QColor(), int tolerance = 40);
  // One edit through the selection's mask, as one undo step.
  using MaskedEdit = std::function<void(TIEBitmap&, const ieproc::TIEMaskView&)>;
  void ApplyMasked(const MaskedEdit& edit);

  // Clipboard: the selection (or the whole image) out; an image in as the
  // whole new image. Paste answers false when the clipboard holds none.
  bool CopyToClipboard();
  bool PasteFromClipboard();
  // Copy, then the selection takes the colour.
  bool CutToClipboard(QColor fill);

 private:
  using History = std::deque<std::unique_ptr<TIEBitmap>>;
  TIEBitmap* Bitmap() const;
  void Changed();
  // Moves one image from one stack to the other through the view.
  void Step(History& from, History& to);

  TRedorIvView* view_ = nullptr;
  int undoLimit_ = 30;
  History undo_;
  History redo_;
};
