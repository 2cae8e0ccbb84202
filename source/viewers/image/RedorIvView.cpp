#include "viewers/image/RedorIvView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "formats/image/gifanim/GIFComposition.h"

namespace {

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
  io_->OnProgress = [this](TRedorIvIO&, int32_t percent) {
    if (OnProgress) OnProgress(percent);
  };
  ResetState();
  frameTimer_.setSingleShot(true);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { ShowNextFrame(); });
}

TRedorIvView::~TRedorIvView() {
  frameTimer_.stop();
  io_->SetAttachedRedorIv(nullptr);
}

void TRedorIvView::Update() {
  ++generation_;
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
  ApplyZoom(std::min({zx, zy, 100.0}));
  SetViewXY(0, 0);
}

void TRedorIvView::FitToWidth() {
  if (bitmap_.IsEmpty()) return;
  ApplyZoom(viewport()->width() * 100.0 / bitmap_.Width());
  SetViewXY(0, 0);
}

void TRedorIvView::SetViewXY(int x, int y) {
  const int maxX = std::max(0, int(std::ceil(bitmap_.Width() - viewport()->width() * 100.0 / zoom_)));
  const int maxY = std::max(0, int(std::ceil(bitmap_.Height() - viewport()->height() * 100.0 / zoom_)));
  viewX_ = std::clamp(x, 0, maxX);
  viewY_ = std::clamp(y, 0, maxY);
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
  SetViewXY(viewX_, viewY_);
}

void TRedorIvView::scrollContentsBy(int, int) {
  if (updatingScrollBars_) return;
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
  return QPoint(int(std::floor((p.x() - r.x()) / scale)), int(std::floor((p.y() - r.y()) / scale)));
}

// The view's pixels of the bitmap over the background, sampled straight from
// the bitmap: the cost follows the view's size, not the image's. Shrunk
// images average four samples per pixel.
QImage TRedorIvView::RenderVisible(const QRect& target, const QRect& visible) const {
  QImage out(visible.size(), QImage::Format_RGB32);
  const double step = 100.0 / zoom_;
  const bool average = step > 2;
  const int32_t w = bitmap_.Width(), h = bitmap_.Height();
  const bool fast24 = bitmap_.PixelFormat() == ie24RGB, fast8 = bitmap_.PixelFormat() == ie8g;
  const bool alpha = bitmap_.HasAlphaChannel() && !bitmap_.AlphaFull();
  const TRGB bg = background_;
  std::vector<int32_t> xs(size_t(visible.width()) * 2);
  for (int vx = 0; vx < visible.width(); ++vx) {
    const double bx = (visible.x() - target.x() + vx + 0.5) * step;
    xs[size_t(2 * vx)] = std::clamp(int32_t(bx - (average ? step / 4 : 0)), 0, w - 1);
    xs[size_t(2 * vx + 1)] = std::clamp(int32_t(bx + (average ? step / 4 : 0)), 0, w - 1);
  }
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
  const RenderKey key{generation_, zoom_, target, visible, background_};
  if (!(key == renderKey_) || rendered_.isNull()) {
    rendered_ = RenderVisible(target, visible);
    renderKey_ = key;
  }
  painter.drawImage(visible.topLeft(), rendered_);
  const double scale = zoom_ / 100.0;
  if (Selected()) {
    const QRect sel(int(std::lround(target.x() + selection_.x() * scale)),
                    int(std::lround(target.y() + selection_.y() * scale)),
                    int(std::lround(selection_.width() * scale)), int(std::lround(selection_.height() * scale)));
    QPen pen(Qt::white, 1, Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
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
  const bool zoomIn = (notches > 0) == rule.InvertDirection;
  double zoom = zoom_;
  for (int i = 0; i < std::abs(notches); ++i) {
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
  const QRect r = QRect(QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2) - 1, std::max(y1, y2) - 1));
  SetSelection(r & QRect(0, 0, bitmap_.Width(), bitmap_.Height()));
}

void TRedorIvView::SelectAll() { SetSelection(QRect(0, 0, bitmap_.Width(), bitmap_.Height())); }

void TRedorIvView::Deselect() { SetSelection(QRect()); }

void TRedorIvView::SetSelection(QRect rect) {
  if (rect.isEmpty()) rect = QRect();
  if (rect == selection_) return;
  selection_ = rect;
  viewport()->update();
  if (OnSelectionChange) OnSelectionChange();
}

void TRedorIvView::SetAnimation(std::unique_ptr<TIEGIFAnimation> animation) {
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
  const bool modified = bitmap_.Modified();
  bitmap_.Assign(frame);
  bitmap_.SetModified(modified);
  Update();
  frameTimer_.start(delay);
}

void TRedorIvView::ShowNextFrame() {
  if (!playing_ || !animation_) return;
  const int last = animation_->FrameCount() - 1;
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
  MouseWheelParamsAlt = TIEMouseWheelParams{iemwZoom, iemwPercentage, 25, true};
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
