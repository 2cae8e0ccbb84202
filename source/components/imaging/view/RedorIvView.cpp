/*
 * Shows a bitmap in a scroll area, with zoom, dragging, a rectangular selection and GIF playback.
 * After the bitmap changes, Update must run: it rebuilds the QImage that painting draws, cuts the
 * selection to the new size and adjusts the scroll bars. The scroll position is kept in bitmap
 * pixels and the bars in screen pixels, with updatingScrollBars_ keeping one from overwriting the
 * other. Playback copies frames into the same bitmap, each one starting the timer for the next.
 */
#include "components/imaging/view/RedorIvView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "formats/image/gifanim/GIFComposition.h"

namespace {

// Zoom is in percent throughout, 100 being one screen pixel per bitmap pixel.
constexpr double kMinZoom = 0.01;
constexpr double kMaxZoom = 100000;
constexpr int kWheelLinePixels = 16;

QColor ToQColor(TRGB c) { return QColor(c.r, c.g, c.b); }

}  // namespace

TRedorIvView::TRedorIvView(QWidget* parent) : QAbstractScrollArea(parent), io_(std::make_unique<TRedorIvIO>()) {
  setObjectName(QStringLiteral("RedorIvView1"));
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setMouseTracking(false);
  io_->SetAttachedRedorIv(this);
  ResetState();
  // Single shot, because GIF frames have their own delays; ShowFrame starts it again each time.
  frameTimer_.setSingleShot(true);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { ShowNextFrame(); });
}

TRedorIvView::~TRedorIvView() {
  frameTimer_.stop();
  // Detached first, while the view is still whole, so that io_ does not keep a pointer to it
  // during the destruction of the members.
  io_->SetAttachedRedorIv(nullptr);
}

void TRedorIvView::Update() {
  display_ = bitmap_.ToQImage();
  // Converted once here, because QPainter draws premultiplied images fastest and would otherwise
  // pay for it at each paint.
  if (display_.hasAlphaChannel()) display_ = display_.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // A smaller image can leave the selection partly or wholly outside; SetSelection then reports
  // the change.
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
  // Written as a negation so that NaN is refused along with zero and negative values.
  if (!(zoom > 0)) return;
  ApplyZoom(zoom);
}

void TRedorIvView::ApplyZoom(double zoom) {
  zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
  if (zoom == zoom_) return;
  // Keep the bitmap point at the view's centre where it is.
  const double cx = viewX_ + viewport()->width() * 50.0 / zoom_;
  const double cy = viewY_ + viewport()->height() * 50.0 / zoom_;
  zoom_ = zoom;
  // The ranges must fit the new zoom before the position is set, or the bars would cut the new
  // values to the old range.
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
  // The cap of 100 keeps small images at their own size. An image of 1600 x 1200 in a view of 800
  // x 800 gets min(50, 66.7, 100) = 50. FitToWidth has no such cap and enlarges.
  ApplyZoom(std::min({zx, zy, 100.0}));
  SetViewXY(0, 0);
}

void TRedorIvView::FitToWidth() {
  if (bitmap_.IsEmpty()) return;
  ApplyZoom(viewport()->width() * 100.0 / bitmap_.Width());
  SetViewXY(0, 0);
}

void TRedorIvView::SetViewXY(int x, int y) {
  // The last position that still fills the view: 1000 pixels in a view 400 wide at 200 % show 200
  // at a time, so 800. It is 0 when the image fits.
  const int maxX = std::max(0, int(std::ceil(bitmap_.Width() - viewport()->width() * 100.0 / zoom_)));
  const int maxY = std::max(0, int(std::ceil(bitmap_.Height() - viewport()->height() * 100.0 / zoom_)));
  viewX_ = std::clamp(x, 0, maxX);
  viewY_ = std::clamp(y, 0, maxY);
  // setValue calls scrollContentsBy, which would compute viewX_ and viewY_ back from rounded bar
  // values and report a view change.
  updatingScrollBars_ = true;
  horizontalScrollBar()->setValue(int(std::lround(viewX_ * zoom_ / 100.0)));
  verticalScrollBar()->setValue(int(std::lround(viewY_ * zoom_ / 100.0)));
  updatingScrollBars_ = false;
  viewport()->update();
}

void TRedorIvView::UpdateScrollBars() {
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
  // A shrinking range may have moved the bars while the flag was set, so the position is clamped
  // and written to them again. SetViewXY clears the flag itself and must come after that part.
  SetViewXY(viewX_, viewY_);
}

void TRedorIvView::scrollContentsBy(int, int) {
  if (updatingScrollBars_) return;
  // Reached when the user moves a bar. The position is rounded to whole bitmap pixels: at 400 % a
  // bar value of 10 gives 2.5, so 3.
  viewX_ = int(std::lround(horizontalScrollBar()->value() * 100.0 / zoom_));
  viewY_ = int(std::lround(verticalScrollBar()->value() * 100.0 / zoom_));
  viewport()->update();
  ViewChanged();
}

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
  const QRect r = ImageRect();
  const double scale = zoom_ / 100.0;
  // floor instead of truncation, so a point just left of the image gives -1 and not column 0. The
  // result may lie outside the bitmap; Select cuts it.
  return QPoint(int(std::floor((p.x() - r.x()) / scale)), int(std::floor((p.y() - r.y()) / scale)));
}

void TRedorIvView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  // Painted first, as it shows around a small image and through transparent pixels.
  painter.fillRect(viewport()->rect(), ToQColor(background_));
  if (display_.isNull()) return;
  const QRect target = ImageRect();
  const QRect visible = target & viewport()->rect();
  if (visible.isEmpty()) return;
  // Only the visible part is scaled: the cost follows the view, not the image.
  const double scale = zoom_ / 100.0;
  // The visible part converted back to bitmap pixels: with the image at x = -100 and scale 2, the
  // source starts at 50.
  const QRectF source((visible.x() - target.x()) / scale, (visible.y() - target.y()) / scale,
                      visible.width() / scale, visible.height() / scale);
  painter.drawImage(QRectF(visible), display_, source);
  if (Selected()) {
    const QRect sel(int(std::lround(target.x() + selection_.x() * scale)),
                    int(std::lround(target.y() + selection_.y() * scale)),
                    int(std::lround(selection_.width() * scale)), int(std::lround(selection_.height() * scale)));
    QPen pen(Qt::white, 1, Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws the right and bottom lines one pixel beyond the rectangle, hence the
    // adjustment.
    painter.drawRect(sel.adjusted(0, 0, -1, -1));
  }
}

void TRedorIvView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void TRedorIvView::wheelEvent(QWheelEvent* event) {
  const TIEMouseWheelParams& rule =
      event->modifiers() & Qt::ControlModifier ? MouseWheelParamsAlt : MouseWheelParams;
  // Qt reports 120 per wheel notch; a smaller turn gives 0 and is passed on to the parent.
  const int notches = event->angleDelta().y() / 120;
  if (notches == 0 || rule.Action == iemwNone) {
    event->ignore();
    return;
  }
  event->accept();
  if (rule.Action == iemwVScroll) {
    const int step = rule.Variation == iemwPercentage ? viewport()->height() * rule.Value / 100
                                                      : rule.Value * kWheelLinePixels;
    const int dir = rule.InvertDirection ? 1 : -1;
    verticalScrollBar()->setValue(verticalScrollBar()->value() + dir * notches * step);
    return;
  }
  // With InvertDirection set, as in the Ctrl rule of ResetState, a positive turn zooms in. For
  // scrolling the same flag makes a positive turn move down.
  const bool zoomIn = (notches > 0) == rule.InvertDirection;
  double zoom = zoom_;
  for (int i = 0; i < std::abs(notches); ++i) {
    // A percentage applies to the zoom reached so far: two notches of 25 % take 100 to 125 and
    // then 156.25, or down to 75 and then 56.25. A fixed step can reach zero or less, which
    // SetZoom ignores.
    const double delta = rule.Variation == iemwPercentage ? zoom * rule.Value / 100.0 : rule.Value;
    zoom = zoomIn ? zoom + delta : zoom - delta;
  }
  if (zoomIn && OnZoomIn) OnZoomIn(zoom);
  if (!zoomIn && OnZoomOut) OnZoomOut(zoom);
  SetZoom(zoom);
}

void TRedorIvView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || bitmap_.IsEmpty()) return;
  if (mouseInteract_ & miSelect) {
    selecting_ = true;
    // dragStart_ holds bitmap coordinates while selecting but viewport coordinates while
    // scrolling. Selecting wins when both modes are on.
    dragStart_ = ViewToBitmap(event->position().toPoint());
    SetSelection(QRect());
  } else if (mouseInteract_ & miScroll) {
    scrolling_ = true;
    dragStart_ = event->position().toPoint();
    scrollStart_ = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
  }
}

void TRedorIvView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (selecting_) {
    const QPoint b = ViewToBitmap(p);
    Select(dragStart_.x(), dragStart_.y(), b.x(), b.y());
  } else if (scrolling_) {
    // Subtracted so that the image follows the pointer: dragging 30 to the right lowers the bar by
    // 30.
    horizontalScrollBar()->setValue(scrollStart_.x() - (p.x() - dragStart_.x()));
    verticalScrollBar()->setValue(scrollStart_.y() - (p.y() - dragStart_.y()));
  }
}

void TRedorIvView::mouseReleaseEvent(QMouseEvent* event) {
  if (selecting_) mouseMoveEvent(event);
  selecting_ = false;
  scrolling_ = false;
}

void TRedorIvView::keyPressEvent(QKeyEvent* event) {
  if (OnKeyPress && !event->text().isEmpty()) {
    QChar key = event->text().at(0);
    OnKeyPress(key);
    // A key that is null after the callback counts as used up; others go on to the scroll area.
    if (key.isNull()) return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void TRedorIvView::SetBackground(TRGB colour) {
  background_ = colour;
  viewport()->update();
}

void TRedorIvView::SetMouseInteractGeneral(TIEMouseInteract items) {
  mouseInteract_ = items;
  viewport()->setCursor(items & miSelect ? Qt::CrossCursor : Qt::ArrowCursor);
}

void TRedorIvView::Select(int x1, int y1, int x2, int y2) {
  // The corners may come in either order and the larger one is exclusive: 10 to 20 selects columns
  // 10..19. Equal coordinates give an empty rectangle, which clears the selection.
  const QRect r = QRect(QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2) - 1, std::max(y1, y2) - 1));
  SetSelection(r & QRect(0, 0, bitmap_.Width(), bitmap_.Height()));
}

void TRedorIvView::SelectAll() { SetSelection(QRect(0, 0, bitmap_.Width(), bitmap_.Height())); }

void TRedorIvView::Deselect() { SetSelection(QRect()); }

void TRedorIvView::SetSelection(QRect rect) {
  // Empty rectangles become one null value, so that clearing twice compares equal and is reported
  // once.
  if (rect.isEmpty()) rect = QRect();
  if (rect == selection_) return;
  selection_ = rect;
  viewport()->update();
  if (OnSelectionChange) OnSelectionChange();
}

void TRedorIvView::SetAnimation(std::unique_ptr<TIEGIFAnimation> animation) {
  // Stops the timer before the animation it reads is replaced.
  SetPlaying(false);
  animation_ = std::move(animation);
}

int TRedorIvView::AnimationFrameCount() const { return animation_ ? animation_->FrameCount() : 0; }

int TRedorIvView::CurrentFrame() const { return animation_ ? animation_->CurrentFrame() : 0; }

void TRedorIvView::SetPlaying(bool playing) {
  playing_ = playing && animation_ && animation_->FrameCount() >= 2;
  frameTimer_.stop();
  if (!playing_) return;
  // Start on the frame shown (the first again after a finished run).
  int index = std::max(0, animation_->CurrentFrame());
  if (index >= animation_->FrameCount() - 1 && !playLoop_) index = 0;
  ShowFrame(index);
}

void TRedorIvView::ShowFrame(int index) {
  int32_t delay = TIEGIFAnimation::kMinFrameDelayMs;
  TIEBitmap frame;
  if (!animation_->Frame(index, frame, delay)) {
    playing_ = false;
    return;
  }
  // Assign replaces the whole bitmap, so the flag is carried over: playing is not an edit.
  const bool modified = bitmap_.Modified();
  bitmap_.Assign(frame);
  bitmap_.SetModified(modified);
  Update();
  frameTimer_.start(delay);
}

void TRedorIvView::ShowNextFrame() {
  if (!playing_ || !animation_) return;
  const int last = animation_->FrameCount() - 1;
  // Without looping, the last frame stays on screen.
  if (animation_->CurrentFrame() >= last && !playLoop_) {
    playing_ = false;
    return;
  }
  ShowFrame((animation_->CurrentFrame() + 1) % animation_->FrameCount());
}

void TRedorIvView::ClearAll() {
  SetPlaying(false);
  animation_.reset();
  bitmap_.FreeImage();
  bitmap_.SetModified(false);
  // Set directly, so OnSelectionChange is not called; Update then finds nothing to cut.
  selection_ = QRect();
  Update();
}

void TRedorIvView::ResetState() {
  SetPlaying(false);
  playLoop_ = false;
  zoom_ = 100;
  viewX_ = viewY_ = 0;
  selection_ = QRect();
  selecting_ = scrolling_ = false;
  SetMouseInteractGeneral(miScroll | miZoom);
  MouseWheelParams = TIEMouseWheelParams{};
  MouseWheelParams.Action = iemwVScroll;
  // With Ctrl held the wheel zooms by 25 % of the current zoom per notch.
  MouseWheelParamsAlt = TIEMouseWheelParams{iemwZoom, iemwPercentage, 25, true};
  // Runs after the zoom and position are reset, since it derives the ranges from them.
  UpdateScrollBars();
  viewport()->update();
}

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
