// The painting tools of the image view: brushes, spray can, flood fill,
// erasers, the retouch brushes (clone, smudge, blur, motion blur, sharpen,
// smooth, pixelize, brightness) and the colour picker. Each stroke is one
// undo step; strokes stay inside the selection when there is one.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>

#include <functional>
#include <random>

#include "components/imaging/IEBitmap.h"
#include "viewers/image/RedorIvView.h"

class TRedorIvProc;

enum class TIEPaintKind : uint8_t {
  Brush,
  Spray,
  ColorFill,
  Eraser,            // makes the pixels transparent
  BackgroundEraser,  // makes transparent what is near the colour under the first press
  Clone,             // Ctrl+click picks the source; strokes copy from it
  Smudge,
  Blur,
  MotionBlur,  // along the stroke
  Sharpen,
  Smooth,
  Pixelize,
  Brightness,
  ColorPicker,  // a click takes the colour under the pointer as the brush's
};

struct TIEBrushProperties {
  int Size = 10;        // diameter in bitmap pixels
  QColor Color = Qt::black;
  QColor Secondary = Qt::white;  // what a cut leaves
  int Opacity = 100;    // percent
  int Tolerance = 15;   // flood fill and background eraser, largest channel difference
  int Density = 20;     // spray dots per step
  int Strength = 50;    // smudge, brightness (percent)
};

class TIEPaintTools : public TIEPointerTool {
 public:
  TIEPaintTools(TRedorIvView* view, TRedorIvProc* proc);
  // Gives the view's pointer to this tool.
  void Start(TIEPaintKind kind);
  TIEPaintKind Kind() const { return kind_; }
  bool HasCloneSource() const { return hasSource_; }
  TIEBrushProperties Brush;
  std::function<void()> OnColorPicked;

  void PointerDown(QPointF at, Qt::KeyboardModifiers modifiers) override;
  void PointerMove(QPointF at) override;
  void PointerUp(QPointF at) override;

 private:
  void Stroke(QPointF from, QPointF to);
  void PaintStrokeMask(QPointF from, QPointF to, const QRect& dirty);
  void ApplyStrokeMask(const QRect& dirty, QPointF from, QPointF to);
  void Spray(QPointF at, const QRect& dirty);
  void Smudge(QPointF from, QPointF to);
  void EraseNearKey(const QRect& dirty, QPointF from, QPointF to);
  void Fill(QPointF at);
  void KeepOutsideSelection(const QRect& dirty);
  TIEBitmap* Bitmap() const;

  TRedorIvView* view_;
  TRedorIvProc* proc_;
  TIEPaintKind kind_ = TIEPaintKind::Brush;
  bool active_ = false;
  QPointF last_;
  TIEBitmap base_;     // the image as the stroke found it
  QImage strokeMask_;  // where the stroke went (Grayscale8, bitmap-sized)
  bool hasSource_ = false;
  QPointF source_, cloneOffset_;
  TRGB key_;
  std::vector<uint8_t> carry_;  // smudge: the colours the brush carries
  std::mt19937 random_;
};
