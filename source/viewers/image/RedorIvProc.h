// TRedorIvProc: the editing commands of an image view, each undoable. The
// commands act on the selection where they take one (crop, copy) and on the
// whole image otherwise.
#pragma once

#include <deque>
#include <memory>

#include "components/imaging/IEBitmap.h"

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

  // Geometry.
  void RotateRight();  // 90 degrees clockwise
  void RotateLeft();
  void Rotate180();
  void FlipHorizontal();
  void FlipVertical();
  // Bilinear resample of the whole image to width x height.
  bool Resample(int width, int height);
  // Keeps only the selection; false without one.
  bool CropSel();
  bool Crop(int x, int y, int width, int height);

  // Colour.
  void ConvertToGray();
  void Negative();

  // Clipboard: the selection (or the whole image) out; an image in as the
  // whole new image. Paste answers false when the clipboard holds none.
  bool CopyToClipboard();
  bool PasteFromClipboard();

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
