/*
 * Turns pointer events from the view into pixel edits on its bitmap, either brush strokes or a
 * flood fill. PointerDown takes the undo snapshot, keeps a copy of the image in base_ and clears
 * the stroke mask; each later segment then goes through Stroke. The mask-based tools mark where
 * the brush has been and recompute those pixels from base_, so passing twice over a spot in one
 * stroke does not deepen the effect. Spray and smudge write straight into the bitmap and do build
 * up, and afterwards the pixels outside the selection are put back from base_. PointerUp ends the
 * stroke and frees its buffers.
 */
#include "viewers/image/RedorIvTools.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "components/imaging/processing/IEProcessing.h"
#include "viewers/image/RedorIvProc.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBlurSigma = 2.0;
constexpr double kSharpenSigma = 1.0;

// Floor, not a cast: a point at -0.4 has to become pixel -1, outside the image, where truncation
// would give pixel 0.
QPoint PixelOf(QPointF p) { return QPoint(int(std::floor(p.x())), int(std::floor(p.y()))); }

// Moves from towards to by weight / 255, rounded to nearest. Integer division cuts towards zero,
// so the 127 takes the sign of the difference. Weight 255 gives exactly to and weight 0 exactly
// from; Mix(0, 255, 128) is (32640 + 127) / 255 = 128.
uint8_t Mix(int from, int to, int weight) { return uint8_t(from + ((to - from) * weight + (to > from ? 127 : -127)) / 255); }

}  // namespace

TIEPaintTools::TIEPaintTools(TRedorIvView* view, TRedorIvProc* proc) : view_(view), proc_(proc) {}

TIEBitmap* TIEPaintTools::Bitmap() const { return view_->IEBitmap(); }

void TIEPaintTools::Start(TIEPaintKind kind) {
  kind_ = kind;
  view_->SetMouseTool(TIEMouseTool::Painting, this);
}

// Picking a colour, setting the clone source, or pressing outside the image returns before
// SaveUndo, so none of them leaves an undo step. A clone stroke without a source does nothing.
void TIEPaintTools::PointerDown(QPointF at, Qt::KeyboardModifiers modifiers) {
  TIEBitmap* b = Bitmap();
  const QPoint pixel = PixelOf(at);
  if (b->IsEmpty() || !QRect(0, 0, b->Width(), b->Height()).contains(pixel)) return;
  if (kind_ == TIEPaintKind::ColorPicker) {
    const TRGB c = b->GetPixelRGB(pixel.x(), pixel.y());
    Brush.Color = QColor(c.r, c.g, c.b);
    if (OnColorPicked) OnColorPicked();
    return;
  }
  if (kind_ == TIEPaintKind::Clone) {
    if (modifiers & Qt::ControlModifier) {
      source_ = at;
      hasSource_ = true;
      return;
    }
    if (!hasSource_) return;
    // Every stroke starts again at the source.
    cloneOffset_ = source_ - at;
  }
  // Saved before the two calls below, which may already change the bitmap's format or alpha, so
  // that Undo also takes those back.
  proc_->SaveUndo();
  // The tools address pixels as three bytes at 3 * x, so the bitmap must be made workable before
  // base_ copies it.
  ieproc::MakeWorkable(*b, false);
  // Asked for before base_ is copied, because the eraser reads the alpha of base_ as well as
  // writing that of the bitmap.
  if (kind_ == TIEPaintKind::Eraser || kind_ == TIEPaintKind::BackgroundEraser) b->GetAlphaChannel();
  base_ = *b;
  strokeMask_ = QImage(b->Width(), b->Height(), QImage::Format_Grayscale8);
  strokeMask_.fill(0);
  key_ = b->GetPixelRGB(pixel.x(), pixel.y());
  // A fixed seed makes the same spray stroke give the same dots each time.
  random_.seed(20240601u);
  carry_.clear();
  last_ = at;
  // A fill is complete with the press. active_ stays false, so the moves and the release that
  // follow do nothing.
  if (kind_ == TIEPaintKind::ColorFill) {
    Fill(at);
    b->SetModified(true);
    view_->Update();
    base_.FreeImage();
    strokeMask_ = QImage();
    return;
  }
  active_ = true;
  // A segment of no length, so that a click without a move still leaves a mark.
  Stroke(at, at);
}

void TIEPaintTools::PointerMove(QPointF at) {
  if (!active_) return;
  Stroke(last_, at);
  last_ = at;
}

void TIEPaintTools::PointerUp(QPointF at) {
  if (!active_) return;
  // The view sends a move to the release point first, so this segment is normally skipped;
  // otherwise spray would put down a second load of dots there.
  if (at != last_) Stroke(last_, at);
  active_ = false;
  base_.FreeImage();
  strokeMask_ = QImage();
  carry_.clear();
}

void TIEPaintTools::Stroke(QPointF from, QPointF to) {
  TIEBitmap* b = Bitmap();
  // Half the brush plus two pixels for rounding. With Size 10 r is 7, and a segment from x 10.2 to
  // 14.7 spans 10 to 15, so columns 3 to 22 are dirty before the cut to the image.
  const int r = std::max(1, Brush.Size) / 2 + 2;
  const QRect span(QPoint(int(std::floor(std::min(from.x(), to.x()))), int(std::floor(std::min(from.y(), to.y())))),
                   QPoint(int(std::ceil(std::max(from.x(), to.x()))), int(std::ceil(std::max(from.y(), to.y())))));
  const QRect dirty = span.adjusted(-r, -r, r, r) & QRect(0, 0, b->Width(), b->Height());
  if (dirty.isEmpty()) return;
  if (kind_ == TIEPaintKind::Spray) {
    Spray(to, dirty);
    KeepOutsideSelection(dirty);
  } else if (kind_ == TIEPaintKind::Smudge) {
    Smudge(from, to);
    KeepOutsideSelection(dirty);
  } else {
    PaintStrokeMask(from, to, dirty);
    ApplyStrokeMask(dirty, from, to);
  }
  b->SetModified(true);
  view_->Update();
}

// The brush's round trace into the stroke mask, then cut to the selection.
void TIEPaintTools::PaintStrokeMask(QPointF from, QPointF to, const QRect& dirty) {
  {
    // The inner block ends the painter before the rows of the mask are written directly below.
    QPainter painter(&strokeMask_);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (Brush.Size <= 1) {
      painter.setPen(Qt::NoPen);
      painter.fillRect(QRect(PixelOf(to), QSize(1, 1)), Qt::white);
      if (from != to) {
        painter.setPen(QPen(Qt::white, 1));
        painter.drawLine(PixelOf(from), PixelOf(to));
      }
    } else {
      // Aliased: the pixels whose centres the round brush covers.
      painter.setPen(QPen(Qt::white, Brush.Size, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      // A click has no length to draw, so the round pen sets a single dot.
      if (from == to)
        painter.drawPoint(to);
      else
        painter.drawLine(from, to);
    }
  }
  // The painter's white on grey is not always 255: the mask is all or nothing.
  const bool selected = view_->Selected();
  // Pixels marked by earlier segments are met again here and keep their value, so the mask only
  // gathers more of the stroke.
  for (int y = dirty.top(); y <= dirty.bottom(); ++y) {
    uint8_t* m = strokeMask_.scanLine(y);
    for (int x = dirty.left(); x <= dirty.right(); ++x)
      if (m[x]) m[x] = !selected || view_->IsSelected(x, y) ? 255 : 0;
  }
}

void TIEPaintTools::ApplyStrokeMask(const QRect& dirty, QPointF from, QPointF to) {
  TIEBitmap* b = Bitmap();
  const int opacity = std::clamp(Brush.Opacity, 0, 100);
  const int w = b->Width(), h = b->Height();
  // Visits the marked pixels of dirty with a weight from 0 to 255: opacity 50 gives 255 * 50 / 100
  // = 127. Pixels of earlier segments come round again, which is harmless since the result is
  // worked out from base_.
  auto forMasked = [&](auto each) {
    for (int y = dirty.top(); y <= dirty.bottom(); ++y) {
      const uint8_t* m = strokeMask_.constScanLine(y);
      for (int x = dirty.left(); x <= dirty.right(); ++x)
        if (m[x]) each(x, y, m[x] * opacity / 100);
    }
  };
  switch (kind_) {
    case TIEPaintKind::Brush: {
      // In the byte order of the pixels: blue, green, red.
      const int c[3] = {Brush.Color.blue(), Brush.Color.green(), Brush.Color.red()};
      forMasked([&](int x, int y, int weight) {
        const uint8_t* s = base_.GetScanLine(y) + 3 * x;
        uint8_t* d = b->GetScanLine(y) + 3 * x;
        for (int i = 0; i < 3; ++i) d[i] = Mix(s[i], c[i], weight);
      });
      return;
    }
    case TIEPaintKind::Eraser:
      forMasked([&](int x, int y, int weight) {
        b->GetAlphaChannel()->GetScanLine(y)[x] = Mix(base_.GetAlphaChannel()->GetScanLine(y)[x], 0, weight);
      });
      // RenderVisible blends with the background only while the alpha is not marked full, so
      // without this the erased pixels would still look opaque.
      b->SetAlphaFull(false);
      return;
    case TIEPaintKind::BackgroundEraser:
      // Compares the first image, not the current one, with the colour under the press. Matching
      // pixels lose all their alpha; the opacity plays no part.
      forMasked([&](int x, int y, int) {
        const uint8_t* s = base_.GetScanLine(y) + 3 * x;
        if (ieproc::ColorDistance(TRGB{s[0], s[1], s[2]}, key_) <= Brush.Tolerance)
          b->GetAlphaChannel()->GetScanLine(y)[x] = 0;
      });
      b->SetAlphaFull(false);
      return;
    case TIEPaintKind::Clone: {
      // The whole-pixel shift from target to source. Source (40.5, 20.5) and press (10.5, 25.5)
      // give 30 and -5, so pixel (12, 26) reads (42, 21). Reading from base_ keeps a stroke that
      // crosses its own source from copying what it has just painted.
      const int dx = int(std::lround(cloneOffset_.x())), dy = int(std::lround(cloneOffset_.y()));
      forMasked([&](int x, int y, int weight) {
        const int sx = x + dx, sy = y + dy;
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) return;
        const uint8_t* s = base_.GetScanLine(y) + 3 * x;
        const uint8_t* c = base_.GetScanLine(sy) + 3 * sx;
        uint8_t* d = b->GetScanLine(y) + 3 * x;
        for (int i = 0; i < 3; ++i) d[i] = Mix(s[i], c[i], weight);
      });
      return;
    }
    default:
      break;
  }
  // The retouch filters: the stroke's region of the first image, filtered
  // through the stroke mask, with room for the neighbours the filter reads.
  const int block = std::max(2, Brush.Size / 2);
  const int motion = std::max(3, Brush.Size);
  // Brush size 10 gives block 5, motion 10 and a motion blur margin of 6. Brightness needs no
  // neighbours and keeps 0.
  int margin = 0;
  switch (kind_) {
    case TIEPaintKind::Blur: margin = 10; break;
    case TIEPaintKind::Sharpen: margin = 6; break;
    case TIEPaintKind::Smooth: margin = 1; break;
    case TIEPaintKind::MotionBlur: margin = motion / 2 + 1; break;
    case TIEPaintKind::Pixelize: margin = block; break;
    default: break;
  }
  QRect work = dirty.adjusted(-margin, -margin, margin, margin) & QRect(0, 0, w, h);
  // Starts the region on a multiple of block, counted from the image's corner, so that each
  // segment cuts the same blocks. With block 5 an x of 13 moves back to 10.
  if (kind_ == TIEPaintKind::Pixelize) work.setTopLeft(QPoint(work.x() / block * block, work.y() / block * block));
  TIEBitmap region(work.width(), work.height(), base_.PixelFormat());
  base_.CopyRectTo(region, work.x(), work.y(), 0, 0, work.width(), work.height());
  ieproc::TIEMaskView mask;
  mask.stride = int32_t(strokeMask_.bytesPerLine());
  // Points at the mask byte of the region's first pixel, so region and mask share coordinates,
  // while x, y, width and height place dirty inside them. A dirty x of 20 with a margin of 10
  // gives work.x 10 and mask.x 10.
  mask.bits = strokeMask_.constBits() + size_t(work.y()) * size_t(mask.stride) + size_t(work.x());
  mask.x = dirty.x() - work.x();
  mask.y = dirty.y() - work.y();
  mask.width = dirty.width();
  mask.height = dirty.height();
  switch (kind_) {
    case TIEPaintKind::Blur: ieproc::GaussianBlur(region, kBlurSigma, mask); break;
    case TIEPaintKind::Sharpen: ieproc::Sharpen(region, kSharpenSigma, -1, mask); break;
    case TIEPaintKind::Smooth: ieproc::Smooth(region, mask); break;
    case TIEPaintKind::Pixelize: ieproc::Pixelize(region, block, mask); break;
    case TIEPaintKind::Brightness: ieproc::BrightnessContrast(region, Brush.Strength / 5, 0, mask); break;
    case TIEPaintKind::MotionBlur: {
      // The y difference is negated because bitmap rows count downwards: a stroke to the lower
      // right by (10, 10) has the angle -45.
      const double angle = from == to ? 0 : std::atan2(-(to.y() - from.y()), to.x() - from.x()) * 180 / kPi;
      ieproc::MotionBlur(region, angle, motion, mask);
      break;
    }
    default: break;
  }
  // Only dirty goes back; the margin served as input for the filter.
  region.CopyRectTo(*b, mask.x, mask.y, dirty.x(), dirty.y(), dirty.width(), dirty.height());
}

void TIEPaintTools::Spray(QPointF at, const QRect&) {
  TIEBitmap* b = Bitmap();
  const double radius = std::max(1, Brush.Size) / 2.0;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int weight = std::clamp(Brush.Opacity, 0, 100) * 255 / 100;
  const int c[3] = {Brush.Color.blue(), Brush.Color.green(), Brush.Color.red()};
  for (int i = 0; i < Brush.Density; ++i) {
    // The square root spreads the dots evenly over the disc. A quarter of its area lies within
    // half the radius, and a random 0.25 gives just that half; without the root they would crowd
    // the centre.
    const double angle = unit(random_) * 2 * kPi, distance = radius * std::sqrt(unit(random_));
    const QPoint p = PixelOf(at + QPointF(distance * std::cos(angle), distance * std::sin(angle)));
    if (p.x() < 0 || p.y() < 0 || p.x() >= b->Width() || p.y() >= b->Height()) continue;
    uint8_t* d = b->GetScanLine(p.y()) + 3 * p.x();
    for (int k = 0; k < 3; ++k) d[k] = Mix(d[k], c[k], weight);
  }
}

// The brush carries colours: at each step it leaves a mix of what it
// carries and what it finds, and carries that mix on.
void TIEPaintTools::Smudge(QPointF from, QPointF to) {
  TIEBitmap* b = Bitmap();
  const int size = std::max(1, Brush.Size), r = size / 2;
  const int strength = std::clamp(Brush.Strength, 0, 100);
  const double distance = std::hypot(to.x() - from.x(), to.y() - from.y());
  // The spots lie at most a quarter of the brush apart, or one pixel for small brushes. Size 20
  // over a distance of 12 gives ceil(12 / 5) = 3 steps.
  const int steps = std::max(1, int(std::ceil(distance / std::max(1.0, size / 4.0))));
  // Step 0 only loads the brush at the start of the stroke. Later segments skip it, since the one
  // before ended on that point.
  for (int step = carry_.empty() ? 0 : 1; step <= steps; ++step) {
    const QPoint c = PixelOf(from + (to - from) * (double(step) / steps));
    const bool first = carry_.empty();
    // One colour for each offset in the square around the brush, 11 x 11 x 3 bytes for Size 10. It
    // is sized once and indexed with the current r, so Brush.Size has to stay the same until the
    // stroke ends.
    if (first) carry_.assign(size_t(2 * r + 1) * size_t(2 * r + 1) * 3, 0);
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        if (dx * dx + dy * dy > r * r) continue;
        const int x = c.x() + dx, y = c.y() + dy;
        if (x < 0 || y < 0 || x >= b->Width() || y >= b->Height()) continue;
        uint8_t* carried = &carry_[(size_t(dy + r) * size_t(2 * r + 1) + size_t(dx + r)) * 3];
        uint8_t* d = b->GetScanLine(y) + 3 * x;
        for (int k = 0; k < 3; ++k) {
          // Strength 0 leaves the image as it is and 100 drags the first colours along unchanged.
          // Carried 200 over found 100 at strength 50 gives (10000 + 5000 + 50) / 100 = 150.
          if (!first) d[k] = uint8_t((carried[k] * strength + d[k] * (100 - strength) + 50) / 100);
          carried[k] = d[k];
        }
      }
  }
}

void TIEPaintTools::Fill(QPointF at) {
  TIEBitmap* b = Bitmap();
  const QPoint p = PixelOf(at);
  // The region is found over the whole image before a pixel changes, and the selection only limits
  // the painting. The fill can thus reach a selected part through unselected pixels.
  const std::vector<uint8_t> region = ieproc::ConnectedRegion(*b, p.x(), p.y(), Brush.Tolerance);
  const int weight = std::clamp(Brush.Opacity, 0, 100) * 255 / 100;
  const int c[3] = {Brush.Color.blue(), Brush.Color.green(), Brush.Color.red()};
  for (int y = 0; y < b->Height(); ++y) {
    const uint8_t* m = region.data() + size_t(y) * size_t(b->Width());
    uint8_t* row = b->GetScanLine(y);
    for (int x = 0; x < b->Width(); ++x)
      if (m[x] && (!view_->Selected() || view_->IsSelected(x, y)))
        for (int k = 0; k < 3; ++k) row[3 * x + k] = Mix(row[3 * x + k], c[k], weight);
  }
}

// Undoes what spray or smudge wrote outside the selection, so it must run after them and while
// base_ still holds the image from the press.
void TIEPaintTools::KeepOutsideSelection(const QRect& dirty) {
  if (!view_->Selected()) return;
  TIEBitmap* b = Bitmap();
  for (int y = dirty.top(); y <= dirty.bottom(); ++y)
    for (int x = dirty.left(); x <= dirty.right(); ++x)
      if (!view_->IsSelected(x, y)) std::copy_n(base_.GetScanLine(y) + 3 * x, 3, b->GetScanLine(y) + 3 * x);
}
