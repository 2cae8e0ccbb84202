/*
 * A scroll area that shows one bitmap at a zoom in percent and turns mouse, wheel and key events
 * into scrolling, zooming, selecting, measuring and painting. viewX_ and viewY_ hold the bitmap
 * pixel at the view's top left; the scroll bars mirror them in view pixels, and ImageRect derives
 * from them the placement that painting and hit testing share. Code that changes the bitmap has to
 * call Update, which drops the cached rendering and fits selection and scroll bars to the new
 * size. A selection is a box in selection_, with a mask and an outline added when it is no plain
 * rectangle. Animations play by copying frame after frame into the same bitmap.
 */
#include "viewers/image/RedorIvView.h"

#include <QBitmap>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <QApplication>

#include <algorithm>
#include <cmath>

#include "components/imaging/processing/IEProcessing.h"
#include "formats/image/gifanim/GIFComposition.h"

namespace {

// Limits in percent, where 100 shows one bitmap pixel on one view pixel.
constexpr double kMinZoom = 0.01;
constexpr double kMaxZoom = 100000;
constexpr int kWheelLinePixels = 16;

QColor ToQColor(TRGB c) { return QColor(c.r, c.g, c.b); }

}  // namespace

TRedorIvView::TRedorIvView(QWidget* parent) : QAbstractScrollArea(parent), io_(std::make_unique<TRedorIvIO>()) {
  setObjectName(QStringLiteral("RedorIvView1"));
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  // Moves arrive only while a button is held, so mouseMoveEvent always belongs to a drag.
  viewport()->setMouseTracking(false);
  io_->SetAttachedRedorIv(this);
  // Looks up the view's OnProgress at each call, so a handler set later, or removed by
  // ClearEvents, takes effect without touching io_.
  io_->OnProgress = [this](TRedorIvIO&, int32_t percent) {
    if (OnProgress) OnProgress(percent);
  };
  ResetState();
  // Each frame has its own delay, so ShowFrame starts the timer anew every time.
  frameTimer_.setSingleShot(true);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { ShowNextFrame(); });
}

TRedorIvView::~TRedorIvView() {
  frameTimer_.stop();
  io_->SetAttachedRedorIv(nullptr);
}

void TRedorIvView::Update() {
  // Part of paintEvent's cache key: without a new number the old rendering would stay on screen
  // after a change of the pixels.
  ++generation_;
  // IsSelected indexes the mask with bitmap coordinates, so a mask of another size cannot stay. A
  // plain rectangle is cut to the new bounds below instead.
  if (!selectionMask_.isNull() && selectionMask_.size() != QSize(bitmap_.Width(), bitmap_.Height()))
    Deselect();
  if (selection_.isValid()) SetSelection(selection_ & QRect(0, 0, bitmap_.Width(), bitmap_.Height()));
  UpdateScrollBars();
  viewport()->update();
  ViewChanged();
}

void TRedorIvView::IOUpdate() {
  Update();
  if (OnImageLoaded) OnImageLoaded();
}

void TRedorIvView::DoIONotify(TIEIOWorkType type) {
  if ((type == ieftAfterLoad || type == ieftAfterSave) && OnFinishWork) OnFinishWork();
}

void TRedorIvView::ViewChanged() {
  if (OnViewChange) OnViewChange();
}

void TRedorIvView::SetZoom(double zoom) {
  // Written this way round so that NaN is turned away along with zero and negative values.
  if (!(zoom > 0)) return;
  ApplyZoom(zoom);
}

// Common path of every zoom change. It clamps first, and when the zoom stays the same it returns
// without a repaint or a call of OnViewChange.
void TRedorIvView::ApplyZoom(double zoom) {
  zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
  if (zoom == zoom_) return;
  // Keep the bitmap point at the view's centre where it is.
  const double cx = viewX_ + viewport()->width() * 50.0 / zoom_;
  // Half the view is width * 50 / zoom bitmap pixels. With a view 800 wide at 100 percent and
  // viewX_ 200 the centre is 600; at 200 percent half the view is 200, so viewX_ becomes 400.
  const double cy = viewY_ + viewport()->height() * 50.0 / zoom_;
  zoom_ = zoom;
  // The ranges must suit the new zoom before SetViewXY sets the bars, as a value beyond the old
  // range would be cut. This call may also clamp viewX_ and viewY_, which is why the centre was
  // taken beforehand.
  UpdateScrollBars();
  SetViewXY(int(std::lround(cx - viewport()->width() * 50.0 / zoom_)),
            int(std::lround(cy - viewport()->height() * 50.0 / zoom_)));
  viewport()->update();
  ViewChanged();
}

void TRedorIvView::Fit() {
  if (bitmap_.IsEmpty()) return;
  const double zx = viewport()->width() * 100.0 / bitmap_.Width();
  const double zy = viewport()->height() * 100.0 / bitmap_.Height();
  // The smaller ratio shows the whole image, and the 100 keeps small images from being enlarged.
  // An image of 1600 x 900 in a view of 800 x 600 gives 50 and 66.7, so 50. FitToWidth has no such
  // cap.
  ApplyZoom(std::min({zx, zy, 100.0}));
  SetViewXY(0, 0);
}

void TRedorIvView::FitToWidth() {
  if (bitmap_.IsEmpty()) return;
  ApplyZoom(viewport()->width() * 100.0 / bitmap_.Width());
  SetViewXY(0, 0);
}

void TRedorIvView::SetViewXY(int x, int y) {
  // The last position that still fills the view: 1000 pixels in a view of 800 at 200 percent show
  // 400 at once, so 600. An image smaller than the view gives 0.
  const int maxX = std::max(0, int(std::ceil(bitmap_.Width() - viewport()->width() * 100.0 / zoom_)));
  const int maxY = std::max(0, int(std::ceil(bitmap_.Height() - viewport()->height() * 100.0 / zoom_)));
  viewX_ = std::clamp(x, 0, maxX);
  viewY_ = std::clamp(y, 0, maxY);
  // setValue leads to scrollContentsBy, which would work viewX_ out again from the rounded bar. At
  // 50 percent 101 becomes 50.5, the bar 51, and back 102; the flag prevents that drift.
  updatingScrollBars_ = true;
  horizontalScrollBar()->setValue(int(std::lround(viewX_ * zoom_ / 100.0)));
  verticalScrollBar()->setValue(int(std::lround(viewY_ * zoom_ / 100.0)));
  updatingScrollBars_ = false;
  viewport()->update();
}

void TRedorIvView::UpdateScrollBars() {
  // Changing a range can move a bar's value too, so the same guard is needed here.
  updatingScrollBars_ = true;
  const int shownW = int(std::lround(bitmap_.Width() * zoom_ / 100.0));
  const int shownH = int(std::lround(bitmap_.Height() * zoom_ / 100.0));
  horizontalScrollBar()->setRange(0, std::max(0, shownW - viewport()->width()));
  verticalScrollBar()->setRange(0, std::max(0, shownH - viewport()->height()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  verticalScrollBar()->setPageStep(viewport()->height());
  horizontalScrollBar()->setSingleStep(kWheelLinePixels);
  verticalScrollBar()->setSingleStep(kWheelLinePixels);
  updatingScrollBars_ = false;
  // Brings the position into the new limits and sets the bars to match, for example after the
  // image shrank or the view grew.
  SetViewXY(viewX_, viewY_);
}

// Past the flag only real scrolling arrives: the user's, the wheel's and the drag's. The position
// is rounded to whole bitmap pixels, so at 400 percent a bar value of 5 gives 1 and the image
// moves in steps of four view pixels.
void TRedorIvView::scrollContentsBy(int, int) {
  if (updatingScrollBars_) return;
  viewX_ = int(std::lround(horizontalScrollBar()->value() * 100.0 / zoom_));
  viewY_ = int(std::lround(verticalScrollBar()->value() * 100.0 / zoom_));
  viewport()->update();
  ViewChanged();
}

// Where the whole image lies in view coordinates, mostly outside the view when it is zoomed in:
// viewX_ 100 at 200 percent puts the left edge at -200. Each axis is placed by itself, so an image
// can be centred in one and scrolled in the other.
QRect TRedorIvView::ImageRect() const {
  const double scale = zoom_ / 100.0;
  const int w = int(std::lround(bitmap_.Width() * scale));
  const int h = int(std::lround(bitmap_.Height() * scale));
  // Centred while smaller than the view, else placed by the scroll position.
  const int x = w < viewport()->width() ? (viewport()->width() - w) / 2 : -int(std::lround(viewX_ * scale));
  const int y = h < viewport()->height() ? (viewport()->height() - h) / 2 : -int(std::lround(viewY_ * scale));
  return QRect(x, y, w, h);
}

QPoint TRedorIvView::ViewToBitmap(QPoint p) const {
  const QPointF b = ViewToBitmapF(p);
  // Floor keeps points just left of or above the image at -1 instead of pulling them onto pixel 0.
  return QPoint(int(std::floor(b.x())), int(std::floor(b.y())));
}

// The inverse of BitmapToView. Nothing is clamped, so points beside the image give negative values
// or values past its size, and callers have to check or clip them.
QPointF TRedorIvView::ViewToBitmapF(QPointF p) const {
  const QRect r = ImageRect();
  const double scale = zoom_ / 100.0;
  return QPointF((p.x() - r.x()) / scale, (p.y() - r.y()) / scale);
}

QPointF TRedorIvView::BitmapToView(QPointF b) const {
  const QRect r = ImageRect();
  const double scale = zoom_ / 100.0;
  return QPointF(r.x() + b.x() * scale, r.y() + b.y() * scale);
}

// The view's pixels of the bitmap over the background, sampled straight from
// the bitmap: the cost follows the view's size, not the image's. Shrunk
// images average four samples per pixel.
QImage TRedorIvView::RenderVisible(const QRect& target, const QRect& visible) const {
  QImage out(visible.size(), QImage::Format_RGB32);
  // Bitmap pixels per view pixel. Averaging starts above 2, that is below 50 percent zoom.
  const double step = 100.0 / zoom_;
  const bool average = step > 2;
  const int32_t w = bitmap_.Width(), h = bitmap_.Height();
  const bool fast24 = bitmap_.PixelFormat() == ie24RGB, fast8 = bitmap_.PixelFormat() == ie8g;
  const bool alpha = bitmap_.HasAlphaChannel() && !bitmap_.AlphaFull();
  const TRGB bg = background_;
  // The source columns are the same for each row, so they are worked out once, two for each view
  // pixel.
  std::vector<int32_t> xs(size_t(visible.width()) * 2);
  for (int vx = 0; vx < visible.width(); ++vx) {
    // The 0.5 aims at the middle of the view pixel. At 25 percent step is 4, so view column 3
    // covers bitmap columns 12 to 15, has its middle at 14 and samples 13 and 15. The clamp
    // catches the rounding of ImageRect at the edges.
    const double bx = (visible.x() - target.x() + vx + 0.5) * step;
    xs[size_t(2 * vx)] = std::clamp(int32_t(bx - (average ? step / 4 : 0)), 0, w - 1);
    xs[size_t(2 * vx + 1)] = std::clamp(int32_t(bx + (average ? step / 4 : 0)), 0, w - 1);
  }
  // Adds one pixel to the sums, so that the caller can take one sample or four. The two common
  // formats are read directly from the row, others through GetPixelRGB.
  auto sample = [&](int32_t x, int32_t y, int& r, int& g, int& b) {
    TRGB c;
    if (fast24) {
      const uint8_t* p = bitmap_.GetScanLine(y) + 3 * x;
      c = TRGB{p[0], p[1], p[2]};
    } else if (fast8) {
      const uint8_t v = bitmap_.GetScanLine(y)[x];
      c = TRGB{v, v, v};
    } else {
      c = bitmap_.GetPixelRGB(x, y);
    }
    if (alpha) {
      const int a = bitmap_.GetAlpha(x, y);
      // Blends over the background by alpha: 200 over 100 with alpha 128 gives (25600 + 12700) /
      // 255 = 150.
      c = CreateRGB(uint8_t((c.r * a + bg.r * (255 - a)) / 255), uint8_t((c.g * a + bg.g * (255 - a)) / 255),
                    uint8_t((c.b * a + bg.b * (255 - a)) / 255));
    }
    r += c.r;
    g += c.g;
    b += c.b;
  };
  for (int vy = 0; vy < visible.height(); ++vy) {
    const double by = (visible.y() - target.y() + vy + 0.5) * step;
    const int32_t y0 = std::clamp(int32_t(by - (average ? step / 4 : 0)), 0, h - 1);
    const int32_t y1 = std::clamp(int32_t(by + (average ? step / 4 : 0)), 0, h - 1);
    QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(vy));
    for (int vx = 0; vx < visible.width(); ++vx) {
      int r = 0, g = 0, b = 0;
      const int32_t x0 = xs[size_t(2 * vx)], x1 = xs[size_t(2 * vx + 1)];
      if (average) {
        sample(x0, y0, r, g, b);
        sample(x1, y0, r, g, b);
        sample(x0, y1, r, g, b);
        sample(x1, y1, r, g, b);
        // The 2 rounds the mean of the four samples to nearest.
        row[vx] = qRgb((r + 2) / 4, (g + 2) / 4, (b + 2) / 4);
      } else {
        sample(x0, y0, r, g, b);
        row[vx] = qRgb(r, g, b);
      }
    }
  }
  return out;
}

void TRedorIvView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), ToQColor(background_));
  if (bitmap_.IsEmpty()) return;
  const QRect target = ImageRect();
  const QRect visible = target & viewport()->rect();
  if (visible.isEmpty()) return;
  // Holds what the rendering depends on. Overlays are not part of it, so a growing selection or a
  // dragged guide repaints over the cached image without sampling the bitmap again.
  const RenderKey key{generation_, zoom_, target, visible, background_};
  if (!(key == renderKey_) || rendered_.isNull()) {
    rendered_ = RenderVisible(target, visible);
    renderKey_ = key;
  }
  painter.drawImage(visible.topLeft(), rendered_);
  PaintOverlays(painter);
  if (showRulers_) PaintRulers(painter);
}

void TRedorIvView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void TRedorIvView::wheelEvent(QWheelEvent* event) {
  const TIEMouseWheelParams& rule =
      event->modifiers() & Qt::ControlModifier ? MouseWheelParamsAlt : MouseWheelParams;
  // Qt reports 120 for one notch. The division cuts towards zero, so an event with a smaller turn
  // counts as none and is ignored.
  const int notches = event->angleDelta().y() / 120;
  if (notches == 0 || rule.Action == iemwNone) {
    event->ignore();
    return;
  }
  event->accept();
  if (rule.Action == iemwVScroll) {
    const int step = rule.Variation == iemwPercentage ? viewport()->height() * rule.Value / 100
                                                      : rule.Value * kWheelLinePixels;
    // A turn away from the user is positive and normally scrolls up, so the bar's value goes down:
    // one notch at three lines changes it by -48.
    const int dir = rule.InvertDirection ? 1 : -1;
    verticalScrollBar()->setValue(verticalScrollBar()->value() + dir * notches * step);
    return;
  }
  // With InvertDirection set, as ResetState does for the Ctrl wheel, a turn away from the user
  // zooms in.
  const bool zoomIn = (notches > 0) == rule.InvertDirection;
  double zoom = zoom_;
  for (int i = 0; i < std::abs(notches); ++i) {
    // A percentage is taken of the zoom reached so far: 25 percent leads from 100 to 125 and
    // 156.25, or down to 75 and 56.25. One notch in and one out therefore do not cancel out.
    const double delta = rule.Variation == iemwPercentage ? zoom * rule.Value / 100.0 : rule.Value;
    zoom = zoomIn ? zoom + delta : zoom - delta;
  }
  if (zoomIn && OnZoomIn) OnZoomIn(zoom);
  if (!zoomIn && OnZoomOut) OnZoomOut(zoom);
  // The handlers above run before the new zoom takes effect. A fixed step can bring it to zero or
  // below, which SetZoom ignores.
  SetZoom(zoom);
}

// Tries the targets in a fixed order: rulers, guide lines, then the tool. A press that takes a
// guide never reaches the tool beneath it.
void TRedorIvView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || bitmap_.IsEmpty()) return;
  const QPointF at = event->position();
  Qt::Orientation orientation;
  if (InRuler(at, orientation)) {
    // A new guide line, dragged out of the ruler.
    AddGuide(orientation, orientation == Qt::Horizontal ? ViewToBitmapF(at).y() : ViewToBitmapF(at).x());
    // The new guide is at once the dragged one, so the same gesture places it, and letting go over
    // a ruler removes it again.
    draggedGuide_ = int(guides_.size()) - 1;
    return;
  }
  if (showGuides_) {
    for (size_t i = 0; i < guides_.size(); ++i) {
      // The position goes into both coordinates because the orientation decides which one is read.
      const QPointF g = BitmapToView(QPointF(guides_[i].position, guides_[i].position));
      const double d = guides_[i].orientation == Qt::Horizontal ? std::abs(g.y() - at.y()) : std::abs(g.x() - at.x());
      // Measured in view pixels, so a guide is equally easy to grab at any zoom.
      if (d <= 3) {
        draggedGuide_ = int(i);
        return;
      }
    }
  }
  // Without an explicit tool the interaction flags decide, with selecting ahead of scrolling.
  TIEMouseTool tool = tool_;
  if (tool == TIEMouseTool::None)
    tool = mouseInteract_ & miSelect ? TIEMouseTool::SelectRectangle
           : mouseInteract_ & miScroll ? TIEMouseTool::Scroll
                                       : TIEMouseTool::None;
  if (tool == TIEMouseTool::Scroll) {
    scrolling_ = true;
    // View pixels here, while the rectangle selection below keeps bitmap pixels in the same field.
    // mouseMoveEvent tells them apart by scrolling_ and selecting_.
    dragStart_ = at.toPoint();
    scrollStart_ = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    return;
  }
  if (tool == TIEMouseTool::SelectRectangle) {
    selecting_ = true;
    const QPointF b = ViewToBitmapF(at);
    dragStart_ = QPoint(int(std::floor(b.x())), int(std::floor(b.y())));
    // The press drops the old selection, so a click without a drag ends with none.
    SetSelection(QRect());
    return;
  }
  if (tool != TIEMouseTool::None) PressTool(ViewToBitmapF(at), event->modifiers());
}

void TRedorIvView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (draggedGuide_ >= 0 && draggedGuide_ < int(guides_.size())) {
    Guide& g = guides_[size_t(draggedGuide_)];
    const QPointF b = ViewToBitmapF(event->position());
    g.position = g.orientation == Qt::Horizontal ? b.y() : b.x();
    viewport()->update();
  } else if (selecting_) {
    const QPointF b = ViewToBitmapF(event->position());
    Select(dragStart_.x(), dragStart_.y(), int(std::floor(b.x())), int(std::floor(b.y())));
  } else if (scrolling_) {
    // Measured from the start of the drag, not from the last move, so no rounding adds up. A drag
    // of 30 to the right lowers the bar by 30, and the image follows the pointer.
    horizontalScrollBar()->setValue(scrollStart_.x() - (p.x() - dragStart_.x()));
    verticalScrollBar()->setValue(scrollStart_.y() - (p.y() - dragStart_.y()));
  } else if (toolDown_) {
    MoveTool(ViewToBitmapF(event->position()));
  }
}

void TRedorIvView::mouseReleaseEvent(QMouseEvent* event) {
  if (draggedGuide_ >= 0 && draggedGuide_ < int(guides_.size())) {
    Qt::Orientation orientation;
    // A guide dropped back onto a ruler goes.
    if (InRuler(event->position(), orientation)) guides_.erase(guides_.begin() + draggedGuide_);
    draggedGuide_ = -1;
    viewport()->update();
    return;
  }
  draggedGuide_ = -1;
  // Takes the release point as the final corner. After a plain click both corners are equal, and
  // Select turns that into an empty selection.
  if (selecting_) mouseMoveEvent(event);
  if (toolDown_) ReleaseTool(ViewToBitmapF(event->position()));
  selecting_ = false;
  scrolling_ = false;
}

// Qt sends this in place of the second press, so it adds no point itself. FinishClicks returns at
// once unless a click tool is under way.
void TRedorIvView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  FinishClicks();
}

void TRedorIvView::keyPressEvent(QKeyEvent* event) {
  if (OnKeyPress && !event->text().isEmpty()) {
    // The handler can swallow the key by setting it to null; another changed value has no effect
    // on what the base class gets. Keys without text skip the handler.
    QChar key = event->text().at(0);
    OnKeyPress(key);
    if (key.isNull()) return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

// ---- Tools ----

namespace {

// For these tools toolDown_ means a shape under way and stays set between clicks, so the button's
// release must not end them.
bool ClickTool(TIEMouseTool tool) {
  return tool == TIEMouseTool::SelectPolygon || tool == TIEMouseTool::MeasurePath || tool == TIEMouseTool::MeasureAngle;
}

bool MeasureTool(TIEMouseTool tool) {
  // A range test on the enum's order: a new measuring tool is recognised only if it stands between
  // these two.
  return tool >= TIEMouseTool::MeasureLength && tool <= TIEMouseTool::MeasureEllipse;
}

QRectF BoxOf(QPointF a, QPointF b) { return QRectF(a, b).normalized(); }

// A drag from pixel a to pixel b spans the pixels between them, the end
// excluded, as the rectangle selection does.
QRect PixelBox(QPointF a, QPointF b) {
  // QRect's corner points are both inside, hence the -1. A drag from (2.3, 3.9) to (5.1, 6.0)
  // gives pixels (2, 3) and (5, 6), so columns 2 to 4 and rows 3 to 5.
  const QPoint p(int(std::floor(a.x())), int(std::floor(a.y()))), q(int(std::floor(b.x())), int(std::floor(b.y())));
  return QRect(QPoint(std::min(p.x(), q.x()), std::min(p.y(), q.y())),
               QPoint(std::max(p.x(), q.x()) - 1, std::max(p.y(), q.y()) - 1));
}

}  // namespace

void TRedorIvView::SetMouseTool(TIEMouseTool tool, TIEPointerTool* painting) {
  // A running stroke has to end while its tool is still attached, or its buffers would stay and it
  // would wait for a release. The last point seen is passed, so no new segment is drawn.
  if (toolDown_ && painting_) painting_->PointerUp(toolPoints_.empty() ? QPointF() : toolPoints_.back());
  toolDown_ = false;
  toolPoints_.clear();
  tool_ = tool;
  painting_ = tool == TIEMouseTool::Painting ? painting : nullptr;
  // Keeps the flags in step with the tool: selecting and scrolling shut each other out, and the
  // other tools clear both. None leaves them, so mousePressEvent can fall back on them.
  if (tool == TIEMouseTool::SelectRectangle)
    mouseInteract_ = (mouseInteract_ & ~TIEMouseInteract(miScroll)) | miSelect;
  else if (tool == TIEMouseTool::Scroll)
    mouseInteract_ = (mouseInteract_ & ~TIEMouseInteract(miSelect)) | miScroll;
  else if (tool != TIEMouseTool::None)
    mouseInteract_ &= ~TIEMouseInteract(miSelect | miScroll);
  viewport()->setCursor(tool == TIEMouseTool::None || tool == TIEMouseTool::Scroll ? Qt::ArrowCursor : Qt::CrossCursor);
  viewport()->update();
}

void TRedorIvView::PressTool(QPointF at, Qt::KeyboardModifiers modifiers) {
  if (tool_ == TIEMouseTool::Painting) {
    if (!painting_) return;
    toolDown_ = true;
    // Kept only so that SetMouseTool knows where to end the stroke.
    toolPoints_ = {at};
    painting_->PointerDown(at, modifiers);
    return;
  }
  if (tool_ == TIEMouseTool::SelectMagicWand) {
    // The wand is done with the press; toolDown_ stays false and the release is ignored.
    SelectByColor(int(std::floor(at.x())), int(std::floor(at.y())), MagicWandTolerance);
    return;
  }
  if (ClickTool(tool_)) {
    // Clicks add points; the angle ends by itself at its third.
    if (!toolDown_) toolPoints_.clear();
    toolDown_ = true;
    toolPoints_.push_back(at);
    if (tool_ == TIEMouseTool::MeasureAngle && toolPoints_.size() == 3) FinishClicks();
    viewport()->update();
    return;
  }
  toolDown_ = true;
  // Start and end are both present from the beginning, so a drag tool has two points even before
  // the first move.
  toolPoints_ = {at, at};
  viewport()->update();
}

void TRedorIvView::MoveTool(QPointF at) {
  if (tool_ == TIEMouseTool::Painting) {
    if (painting_) painting_->PointerMove(at);
    toolPoints_ = {at};
    return;
  }
  if (ClickTool(tool_)) return;
  // The lasso gathers each point of the path, while the other drag tools just replace their end
  // point.
  if (tool_ == TIEMouseTool::SelectLasso)
    toolPoints_.push_back(at);
  else if (toolPoints_.size() == 2)
    toolPoints_[1] = at;
  viewport()->update();
}

void TRedorIvView::ReleaseTool(QPointF at) {
  if (ClickTool(tool_)) return;  // clicks go on until a double click
  // Runs first so that the shape ends where the button was released. A painting tool gets its last
  // segment this way and then PointerUp at the same point.
  MoveTool(at);
  toolDown_ = false;
  const std::vector<QPointF> points = std::move(toolPoints_);
  // A moved-from vector has no promised content, so it is cleared explicitly.
  toolPoints_.clear();
  if (tool_ == TIEMouseTool::Painting) {
    if (painting_) painting_->PointerUp(at);
    return;
  }
  if (points.size() < 2) return;
  const QPointF a = points.front(), b = points.back();
  switch (tool_) {
    case TIEMouseTool::SelectEllipse:
      SelectEllipse(PixelBox(a, b));
      break;
    case TIEMouseTool::SelectLasso: {
      QPolygonF polygon;
      for (const QPointF& p : points) polygon << p;
      SelectPolygon(polygon);
      break;
    }
    case TIEMouseTool::MeasureLength:
    case TIEMouseTool::MeasureRectangle:
    case TIEMouseTool::MeasureEllipse:
      // Kept apart from toolPoints_, so the result stays on screen while other tools draw, until
      // the next measurement or a reset.
      measured_ = tool_;
      measurePoints_ = {a, b};
      break;
    default:
      break;
  }
  viewport()->update();
}

// Ends a click tool, after a double click or at the angle's third point. A polygon or angle needs
// three points and a path two; with fewer the points are dropped and the earlier selection or
// measurement stays.
void TRedorIvView::FinishClicks() {
  if (!ClickTool(tool_) || !toolDown_) return;
  toolDown_ = false;
  std::vector<QPointF> points = std::move(toolPoints_);
  toolPoints_.clear();
  // A double click leaves its point twice.
  if (points.size() >= 2 && points[points.size() - 1] == points[points.size() - 2]) points.pop_back();
  if (tool_ == TIEMouseTool::SelectPolygon) {
    if (points.size() >= 3) {
      QPolygonF polygon;
      for (const QPointF& p : points) polygon << p;
      SelectPolygon(polygon);
    }
  } else if (points.size() >= (tool_ == TIEMouseTool::MeasureAngle ? 3u : 2u)) {
    measured_ = tool_;
    measurePoints_ = points;
  }
  viewport()->update();
}

// Plays a path such as "ctrl;10:20;30:40" as real mouse events, so it takes the same way as the
// user's hand. "ctrl" and "clicks" hold for the whole path wherever they stand, while "view"
// affects only the points after it. A malformed token or a path without points answers false
// before any event is sent.
bool TRedorIvView::PlayPointerPath(const QString& path) {
  bool ctrl = false, clicks = false, viewPoints = false;
  std::vector<QPointF> points;
  for (const QString& token : path.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString word = token.trimmed();
    if (word == QLatin1String("ctrl")) {
      ctrl = true;
    } else if (word == QLatin1String("clicks")) {
      clicks = true;
    } else if (word == QLatin1String("view")) {
      viewPoints = true;
    } else {
      const QStringList xy = word.split(QLatin1Char(':'));
      bool okX = false, okY = false;
      const double x = xy.value(0).toDouble(&okX), y = xy.value(1).toDouble(&okY);
      if (xy.size() != 2 || !okX || !okY) return false;
      // The 0.5 aims at the middle of the bitmap pixel. All points are converted before the first
      // event, so scrolling caused by the path does not shift the later ones.
      points.push_back(viewPoints ? QPointF(x, y) : BitmapToView(QPointF(x + 0.5, y + 0.5)));
    }
  }
  if (points.empty()) return false;
  const Qt::KeyboardModifiers modifiers = ctrl ? Qt::ControlModifier : Qt::NoModifier;
  auto send = [this, modifiers](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, viewport()->mapToGlobal(at), Qt::LeftButton, buttons, modifiers);
    QApplication::sendEvent(viewport(), &event);
  };
  if (clicks) {
    for (size_t i = 0; i < points.size(); ++i) {
      send(QEvent::MouseButtonPress, points[i], Qt::LeftButton);
      send(QEvent::MouseButtonRelease, points[i], Qt::NoButton);
    }
    // Ends a polygon or path still open. An angle has ended by itself at its third click and needs
    // no double click.
    if (ClickTool(tool_) && toolDown_) {
      send(QEvent::MouseButtonDblClick, points.back(), Qt::LeftButton);
      send(QEvent::MouseButtonRelease, points.back(), Qt::NoButton);
    }
    return true;
  }
  send(QEvent::MouseButtonPress, points.front(), Qt::LeftButton);
  for (size_t i = 1; i < points.size(); ++i) send(QEvent::MouseMove, points[i], Qt::LeftButton);
  send(QEvent::MouseButtonRelease, points.back(), Qt::NoButton);
  return true;
}

// ---- Measurement ----

double TRedorIvView::ToUnits(double pixels, bool vertical) const {
  int32_t dpi = vertical ? io_->Params().DpiY() : io_->Params().DpiX();
  // Without a usable resolution 96 dpi is assumed. At 300 dpi, 300 pixels make 25.4 mm.
  if (dpi <= 0) dpi = 96;
  switch (units_) {
    case ieuMillimeters: return pixels / dpi * 25.4;
    case ieuCentimeters: return pixels / dpi * 2.54;
    case ieuInches: return pixels / dpi;
    default: return pixels;
  }
}

QString TRedorIvView::UnitsSuffix(TIEUnits units) {
  switch (units) {
    case ieuMillimeters: return QStringLiteral("mm");
    case ieuCentimeters: return QStringLiteral("cm");
    case ieuInches: return QStringLiteral("in");
    default: return QStringLiteral("px");
  }
}

void TRedorIvView::SetMeasureUnits(TIEUnits units) {
  units_ = units;
  viewport()->update();
}

double TRedorIvView::MeasureValue() const {
  const std::vector<QPointF>& p = measurePoints_;
  auto length = [this](QPointF a, QPointF b) {
    // Each axis is converted before the length is taken, because the two resolutions can differ.
    return std::hypot(ToUnits(b.x() - a.x()), ToUnits(b.y() - a.y(), true));
  };
  switch (measured_) {
    case TIEMouseTool::MeasureLength: return p.size() == 2 ? length(p[0], p[1]) : 0;
    case TIEMouseTool::MeasurePath: {
      double total = 0;
      for (size_t i = 1; i < p.size(); ++i) total += length(p[i - 1], p[i]);
      return total;
    }
    case TIEMouseTool::MeasureRectangle:
    case TIEMouseTool::MeasureEllipse: {
      if (p.size() != 2) return 0;
      const QRectF box = BoxOf(p[0], p[1]);
      const double area = ToUnits(box.width()) * ToUnits(box.height(), true);
      // An ellipse fills pi / 4 of its box.
      return measured_ == TIEMouseTool::MeasureEllipse ? area * 3.14159265358979323846 / 4 : area;
    }
    case TIEMouseTool::MeasureAngle: {
      if (p.size() != 3) return 0;
      // The middle click is the vertex, and the angle is measured between the directions to the
      // other two.
      const double a1 = std::atan2(p[0].y() - p[1].y(), p[0].x() - p[1].x());
      const double a2 = std::atan2(p[2].y() - p[1].y(), p[2].x() - p[1].x());
      double degrees = std::abs(a1 - a2) * 180 / 3.14159265358979323846;
      // The directions can differ by up to 360 degrees, and the smaller angle is wanted: 170 and
      // -170 differ by 340, which gives 20.
      return degrees > 180 ? 360 - degrees : degrees;
    }
    default: return 0;
  }
}

QString TRedorIvView::MeasureText() const {
  const QString units = UnitsSuffix(units_);
  const QString value = QString::number(MeasureValue(), 'f', 2);
  switch (measured_) {
    case TIEMouseTool::MeasureLength: return QStringLiteral("Length: %1 %2").arg(value, units);
    case TIEMouseTool::MeasurePath: return QStringLiteral("Path: %1 %2").arg(value, units);
    case TIEMouseTool::MeasureRectangle: {
      // Relies on ReleaseTool, which sets measured_ for this shape together with exactly two
      // points.
      const QRectF box = BoxOf(measurePoints_[0], measurePoints_[1]);
      return QStringLiteral("Area: %1 x %2 = %3 %4\u00b2")
          .arg(QString::number(ToUnits(box.width()), 'f', 2), QString::number(ToUnits(box.height(), true), 'f', 2),
               value, units);
    }
    case TIEMouseTool::MeasureEllipse: return QStringLiteral("Area: %1 %2\u00b2").arg(value, units);
    case TIEMouseTool::MeasureAngle: return QStringLiteral("Angle: %1\u00b0").arg(value);
    default: return QString();
  }
}

// ---- Rulers and guide lines ----

void TRedorIvView::SetShowRulers(bool show) {
  showRulers_ = show;
  viewport()->update();
}

void TRedorIvView::SetShowGuidelines(bool show) {
  showGuides_ = show;
  viewport()->update();
}

void TRedorIvView::AddGuide(Qt::Orientation orientation, double position) {
  guides_.push_back(Guide{orientation, position});
  showGuides_ = true;
  viewport()->update();
}

bool TRedorIvView::InRuler(QPointF p, Qt::Orientation& orientation) const {
  if (!showRulers_) return false;
  // The corner where the rulers meet belongs to neither, so a press there starts no guide.
  // orientation is set only when the answer is true.
  if (p.y() < kRulerSize && p.x() >= kRulerSize) {
    orientation = Qt::Horizontal;
    return true;
  }
  if (p.x() < kRulerSize && p.y() >= kRulerSize) {
    orientation = Qt::Vertical;
    return true;
  }
  return false;
}

void TRedorIvView::PaintRulers(QPainter& painter) {
  const QRect area = viewport()->rect();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(QRect(0, 0, area.width(), kRulerSize), QColor(240, 240, 240));
  painter.fillRect(QRect(0, 0, kRulerSize, area.height()), QColor(240, 240, 240));
  painter.setPen(QColor(96, 96, 96));
  painter.drawLine(0, kRulerSize - 1, area.width(), kRulerSize - 1);
  painter.drawLine(kRulerSize - 1, 0, kRulerSize - 1, area.height());
  QFont font = painter.font();
  font.setPixelSize(9);
  painter.setFont(font);
  // A step of 1, 2 or 5 times a power of ten units, at least 50 view pixels.
  const double unitPixels = std::max(1e-9, ToUnits(1.0));  // units per bitmap pixel
  // At 100 percent and 96 dpi a pixel is 0.2646 mm, so a millimetre takes about 3.78 view pixels.
  const double viewPerUnit = zoom_ / 100.0 / unitPixels;
  double step = 1e-3;
  // The factors 2, 2.5, 2 run through 1, 2, 5, 10. With 3.78 view pixels to the millimetre the
  // first step of at least 50 is 20 mm, about 76 pixels. The count of 40 ends the loop at extreme
  // zooms.
  for (int i = 0; step * viewPerUnit < 50 && i < 40; ++i) step *= (i % 3 == 1) ? 2.5 : 2;
  for (const bool vertical : {false, true}) {
    const double from = vertical ? ViewToBitmapF(QPointF(0, kRulerSize)).y() : ViewToBitmapF(QPointF(kRulerSize, 0)).x();
    const double to = vertical ? ViewToBitmapF(QPointF(0, area.height())).y() : ViewToBitmapF(QPointF(area.width(), 0)).x();
    // Starts at a multiple of step at or before the visible edge, so the marks stay at round
    // values while scrolling.
    const double first = std::floor(from * unitPixels / step) * step;
    for (double u = first; u / unitPixels <= to; u += step / 5) {
      const double pixel = u / unitPixels;
      const QPointF v = BitmapToView(QPointF(pixel, pixel));
      // u is a running sum and carries rounding errors, so a labelled mark is recognised by
      // nearness to a multiple of step, not by equality.
      const bool major = std::abs(std::remainder(u, step)) < step * 1e-6;
      const int len = major ? kRulerSize / 2 : kRulerSize / 5;
      if (vertical) {
        // Marks that would fall under the other ruler are left out.
        if (v.y() < kRulerSize) continue;
        painter.drawLine(QPointF(kRulerSize - len, v.y()), QPointF(kRulerSize - 1, v.y()));
        if (major) painter.drawText(QPointF(1, v.y() - 2), QString::number(u, 'g', 4));
      } else {
        if (v.x() < kRulerSize) continue;
        painter.drawLine(QPointF(v.x(), kRulerSize - len), QPointF(v.x(), kRulerSize - 1));
        if (major) painter.drawText(QPointF(v.x() + 2, 9), QString::number(u, 'g', 4));
      }
    }
  }
  painter.drawText(QRect(0, 0, kRulerSize, kRulerSize), Qt::AlignCenter, UnitsSuffix(units_));
}

void TRedorIvView::PaintOverlays(QPainter& painter) {
  const QRect target = ImageRect();
  const double scale = zoom_ / 100.0;
  // The same mapping as BitmapToView, as a transform that can take whole paths.
  QTransform toView;
  toView.translate(target.x(), target.y());
  toView.scale(scale, scale);
  painter.setBrush(Qt::NoBrush);
  if (Selected()) {
    // A plain rectangle keeps no outline, so one is built from the box here.
    const QPainterPath outline = toView.map(selectionOutline_.isEmpty() ? [this] {
      QPainterPath box;
      box.addRect(selection_);
      return box;
    }() : selectionOutline_);
    // White dashes over a solid black line stay visible on both light and dark images.
    painter.setPen(QPen(Qt::black, 1));
    painter.drawPath(outline);
    painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
    painter.drawPath(outline);
  }
  // The shape being drawn, then the last measurement.
  painter.setPen(QPen(QColor(255, 210, 0), 1));
  const auto drawPoints = [&](TIEMouseTool tool, const std::vector<QPointF>& points) {
    if (points.empty()) return;
    QPolygonF polygon;
    // The points are mapped before drawing, so the line width stays one view pixel at any zoom.
    // Ellipse and rectangle use just the first and last point.
    for (const QPointF& p : points) polygon << toView.map(p);
    if (tool == TIEMouseTool::SelectEllipse || tool == TIEMouseTool::MeasureEllipse)
      painter.drawEllipse(QRectF(polygon.first(), polygon.last()).normalized());
    else if (tool == TIEMouseTool::MeasureRectangle)
      painter.drawRect(QRectF(polygon.first(), polygon.last()).normalized());
    else
      painter.drawPolyline(polygon);
  };
  if (toolDown_ && tool_ != TIEMouseTool::Painting) drawPoints(tool_, toolPoints_);
  if (measured_ != TIEMouseTool::None && MeasureTool(measured_) && !measurePoints_.empty()) {
    drawPoints(measured_, measurePoints_);
    const QPointF at = toView.map(measurePoints_.back()) + QPointF(6, -6);
    const QString text = MeasureText();
    const QRectF box = QRectF(painter.fontMetrics().boundingRect(text).adjusted(-3, -2, 3, 2)).translated(at);
    painter.fillRect(box, QColor(0, 0, 0, 160));
    painter.setPen(Qt::white);
    painter.drawText(at, text);
  }
  if (showGuides_) {
    painter.setPen(QPen(QColor(0, 160, 255), 1));
    for (const Guide& g : guides_) {
      const QPointF v = BitmapToView(QPointF(g.position, g.position));
      if (g.orientation == Qt::Horizontal)
        painter.drawLine(QPointF(0, v.y()), QPointF(viewport()->width(), v.y()));
      else
        painter.drawLine(QPointF(v.x(), 0), QPointF(v.x(), viewport()->height()));
    }
  }
}

void TRedorIvView::SetBackground(TRGB colour) {
  background_ = colour;
  viewport()->update();
}

// Goes back to the flags alone: with tool_ at None, mousePressEvent chooses between selecting and
// scrolling by them.
void TRedorIvView::SetMouseInteractGeneral(TIEMouseInteract items) {
  mouseInteract_ = items;
  tool_ = TIEMouseTool::None;
  painting_ = nullptr;
  viewport()->setCursor(items & miSelect ? Qt::CrossCursor : Qt::ArrowCursor);
}

void TRedorIvView::Select(int x1, int y1, int x2, int y2) {
  // The corners may come in any order, and the larger ones are excluded: Select(10, 10, 20, 20)
  // takes 10 by 10 pixels, up to 19.
  const QRect r = QRect(QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2) - 1, std::max(y1, y2) - 1));
  // Drops an earlier mask first, or IsSelected would go on cutting the new rectangle by the old
  // shape.
  SetSelectionShape(QImage(), QPainterPath());
  SetSelection(r & QRect(0, 0, bitmap_.Width(), bitmap_.Height()));
}

void TRedorIvView::SelectAll() {
  SetSelectionShape(QImage(), QPainterPath());
  SetSelection(QRect(0, 0, bitmap_.Width(), bitmap_.Height()));
}

void TRedorIvView::Deselect() {
  SetSelectionShape(QImage(), QPainterPath());
  SetSelection(QRect());
}

bool TRedorIvView::IsSelected(int x, int y) const {
  // This test also keeps the index into the mask in range. Without a selection the answer is false
  // for each pixel, so code that then means the whole image has to ask Selected() first.
  if (!selection_.contains(x, y)) return false;
  return selectionMask_.isNull() || selectionMask_.constScanLine(y)[x] != 0;
}

void TRedorIvView::SelectEllipse(const QRect& box) {
  QPainterPath shape;
  shape.addEllipse(QRectF(box));
  ShapeToMask(shape);
}

void TRedorIvView::SelectPolygon(const QPolygonF& polygon) {
  QPainterPath shape;
  shape.addPolygon(polygon);
  shape.closeSubpath();
  ShapeToMask(shape);
}

// The pixels whose centres lie inside the shape.
void TRedorIvView::ShapeToMask(const QPainterPath& shape) {
  if (bitmap_.IsEmpty()) return;
  QImage mask(bitmap_.Width(), bitmap_.Height(), QImage::Format_Grayscale8);
  mask.fill(0);
  {
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // A pen would add a rim of pixels whose centres lie outside the shape.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(shape);
  }
  // Parts of the shape beyond the image are clipped by the painter, and a shape that covers no
  // pixel ends as no selection.
  SetSelectionShape(mask, shape);
}

void TRedorIvView::SelectByColor(int x, int y, int tolerance) {
  std::vector<uint8_t> region = ieproc::ConnectedRegion(bitmap_, x, y, tolerance);
  if (region.empty()) return;
  QImage mask(bitmap_.Width(), bitmap_.Height(), QImage::Format_Grayscale8);
  // Copied row by row because QImage pads its rows to four bytes, while the region has none
  // between them.
  for (int row = 0; row < mask.height(); ++row)
    std::copy_n(region.data() + size_t(row) * size_t(mask.width()), mask.width(), mask.scanLine(row));
  QPainterPath outline;
  // The outline serves drawing and inversion; which pixels count as selected is read from the
  // mask.
  outline.addRegion(QRegion(QBitmap::fromImage(mask.convertToFormat(QImage::Format_Mono), Qt::ThresholdDither)));
  SetSelectionShape(mask, outline);
}

void TRedorIvView::InvertSelection() {
  if (bitmap_.IsEmpty()) return;
  const QRect all(0, 0, bitmap_.Width(), bitmap_.Height());
  if (!Selected()) {
    SelectAll();
    return;
  }
  QImage mask(all.size(), QImage::Format_Grayscale8);
  for (int y = 0; y < mask.height(); ++y) {
    uint8_t* row = mask.scanLine(y);
    // Reads the current selection, so the mask must be complete before SetSelectionShape replaces
    // it. If everything was selected the new mask is empty, which leaves no selection.
    for (int x = 0; x < mask.width(); ++x) row[x] = IsSelected(x, y) ? 0 : 255;
  }
  QPainterPath outline;
  outline.addRect(all);
  QPainterPath inner = selectionOutline_;
  if (inner.isEmpty()) inner.addRect(selection_);
  SetSelectionShape(mask, outline.subtracted(inner));
}

// Takes over mask and outline and derives the box from the mask. With a null mask it leaves
// selection_ alone, so those callers set the rectangle themselves right after.
void TRedorIvView::SetSelectionShape(QImage mask, QPainterPath outline) {
  selectionOutline_ = std::move(outline);
  viewport()->update();
  if (mask.isNull()) {
    selectionMask_ = QImage();
    return;
  }
  // The box of what the mask holds; nothing held is no selection.
  int x1 = mask.width(), y1 = mask.height(), x2 = -1, y2 = -1;
  for (int y = 0; y < mask.height(); ++y) {
    const uint8_t* row = mask.constScanLine(y);
    for (int x = 0; x < mask.width(); ++x)
      if (row[x]) {
        x1 = std::min(x1, x);
        x2 = std::max(x2, x);
        y1 = std::min(y1, y);
        y2 = std::max(y2, y);
      }
  }
  selectionMask_ = x2 < 0 ? QImage() : std::move(mask);
  if (x2 < 0) selectionOutline_ = QPainterPath();
  selection_ = QRect();  // so that SetSelection reports the change
  SetSelection(x2 < 0 ? QRect() : QRect(QPoint(x1, y1), QPoint(x2, y2)));
}

void TRedorIvView::SetSelection(QRect rect) {
  // Brings the many forms of an empty rectangle to one, so that the comparison below works.
  if (rect.isEmpty()) rect = QRect();
  // With a mask the same box can hold other pixels, so only plain rectangles are compared.
  if (rect == selection_ && selectionMask_.isNull()) return;
  selection_ = rect;
  viewport()->update();
  if (OnSelectionChange) OnSelectionChange();
}

void TRedorIvView::SetAnimation(std::unique_ptr<TIEGIFAnimation> animation) {
  // Stops first, so the timer cannot fire for an animation that is being replaced. Playing has to
  // be started again by the caller.
  SetPlaying(false);
  animation_ = std::move(animation);
}

int TRedorIvView::AnimationFrameCount() const { return animation_ ? animation_->FrameCount() : 0; }

int TRedorIvView::CurrentFrame() const { return animation_ ? animation_->CurrentFrame() : 0; }

void TRedorIvView::SetPlaying(bool playing) {
  // Fewer than two frames leave playing_ false, whatever was asked for.
  playing_ = playing && animation_ && animation_->FrameCount() >= 2;
  frameTimer_.stop();
  if (!playing_) return;
  // Start on the frame shown (the first again after a finished run).
  int index = std::max(0, animation_->CurrentFrame());
  // Without looping the last frame has no successor, so a new run begins at 0.
  if (index >= animation_->FrameCount() - 1 && !playLoop_) index = 0;
  ShowFrame(index);
}

// Shows one frame and arms the timer for the next; ShowNextFrame then calls back here, and the two
// keep the animation going. A frame that cannot be had ends the playing with the old picture in
// place.
void TRedorIvView::ShowFrame(int index) {
  int32_t delay = TIEGIFAnimation::kMinFrameDelayMs;
  TIEBitmap frame;
  if (!animation_->Frame(index, frame, delay)) {
    playing_ = false;
    return;
  }
  // Playing is no edit, so the flag is carried over the assignment.
  const bool modified = bitmap_.Modified();
  bitmap_.Assign(frame);
  bitmap_.SetModified(modified);
  Update();
  // Armed after Update, whose handlers might have stopped the playing; ShowNextFrame checks
  // playing_ again for that reason.
  frameTimer_.start(delay);
}

void TRedorIvView::ShowNextFrame() {
  if (!playing_ || !animation_) return;
  const int last = animation_->FrameCount() - 1;
  if (animation_->CurrentFrame() >= last && !playLoop_) {
    playing_ = false;
    return;
  }
  // Wraps to the start: with five frames, 4 leads to 5 % 5 = 0.
  ShowFrame((animation_->CurrentFrame() + 1) % animation_->FrameCount());
}

// Empties the view of its content but keeps zoom setting, tool, guides and rulers; ResetState is
// the counterpart that resets those and leaves the bitmap. The selection fields are cleared
// directly, so OnSelectionChange is not called.
void TRedorIvView::ClearAll() {
  SetPlaying(false);
  animation_.reset();
  bitmap_.FreeImage();
  bitmap_.SetModified(false);
  selection_ = QRect();
  selectionMask_ = QImage();
  selectionOutline_ = QPainterPath();
  measured_ = TIEMouseTool::None;
  measurePoints_.clear();
  Update();
}

void TRedorIvView::ResetState() {
  SetPlaying(false);
  playLoop_ = false;
  zoom_ = 100;
  viewX_ = viewY_ = 0;
  selection_ = QRect();
  selectionMask_ = QImage();
  selectionOutline_ = QPainterPath();
  selecting_ = scrolling_ = toolDown_ = false;
  toolPoints_.clear();
  measured_ = TIEMouseTool::None;
  measurePoints_.clear();
  units_ = ieuPixels;
  showRulers_ = showGuides_ = false;
  guides_.clear();
  draggedGuide_ = -1;
  // Also sets the tool back to None and detaches a painting tool.
  SetMouseInteractGeneral(miScroll | miZoom);
  MouseWheelParams = TIEMouseWheelParams{};
  MouseWheelParams.Action = iemwVScroll;
  // Ctrl and wheel zoom by 25 percent of the current zoom for each notch.
  MouseWheelParamsAlt = TIEMouseWheelParams{iemwZoom, iemwPercentage, 25, true};
  // zoom_ and the position were set directly above, so ranges and bars have to be brought in line
  // here.
  UpdateScrollBars();
  viewport()->update();
}

// The progress handler the constructor gave to io_ stays in place; it tests OnProgress before
// calling it.
void TRedorIvView::ClearEvents() {
  OnUserInteraction = nullptr;
  OnClickLink = nullptr;
  OnViewChange = nullptr;
  OnImageLoaded = nullptr;
  OnProgress = nullptr;
  OnFinishWork = nullptr;
  OnZoomIn = nullptr;
  OnZoomOut = nullptr;
  OnKeyPress = nullptr;
}
