/*
 * Shows one image at a percentage scale inside a scroll area, with the scroll bars as the only
 * record of the position. Changes to the picture, scale or window size settle scale_ first, then
 * the bar ranges derived from it, then repaint. While fitted_ is set, ApplyFit may replace scale_;
 * a scale set through SetScale holds until SetPicture turns fitting back on.
 */
#include "viewers/text/ATImageBox.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {
constexpr int kScaleSteps[] = {5, 10, 15, 20, 25, 33, 50, 67, 75, 100, 125, 150, 200, 300, 400,
                               600, 800, 1200, 1600};
constexpr int kMaxScale = 5000;
}  // namespace

TATImageBox::TATImageBox(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("VImageBox"));
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer erases the background, so paintEvent has to fill the whole viewport itself.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

void TATImageBox::SetPicture(const QImage& picture) {
  picture_ = picture;
  fitted_ = true;
  ApplyFit();
  UpdateScrollBars();
  viewport()->update();
}

void TATImageBox::SetFrame(const QImage& frame) {
  picture_ = frame;
  if (fitted_) ApplyFit();
  UpdateScrollBars();
  viewport()->update();
}

// The fit options are plain fields, so a change to them shows only after this call.
void TATImageBox::UpdateImageInfo() {
  ApplyFit();
  UpdateScrollBars();
  viewport()->update();
}

void TATImageBox::SetScale(int percent) {
  scale_ = std::clamp(percent, 1, kMaxScale);
  fitted_ = false;
  UpdateScrollBars();
  viewport()->update();
}

void TATImageBox::ScaleInc() {
  for (int step : kScaleSteps)
    if (step > scale_) return SetScale(step);
  // Past the last step the scale grows by half: 1600, 2400, 3600, then 5000 through the clamp in
  // SetScale.
  SetScale(scale_ * 3 / 2);
}

void TATImageBox::ScaleDec() {
  for (int i = static_cast<int>(std::size(kScaleSteps)) - 1; i >= 0; --i)
    if (kScaleSteps[i] < scale_) return SetScale(kScaleSteps[i]);
}

// A 1000 x 500 picture in an 800 x 600 viewport gives sx 80 and sy 120, so plain Fit takes 80.
// Rounding down keeps the picture from outgrowing the viewport.
void TATImageBox::ApplyFit() {
  if (!fitted_ || picture_.isNull()) return;
  scale_ = 100;
  if (!Fit && !FitWidth && !FitHeight) return;
  const QSize area = viewport()->size();
  if (area.isEmpty()) return;
  const double sx = 100.0 * area.width() / picture_.width();
  const double sy = 100.0 * area.height() / picture_.height();
  double s = FitWidth ? sx : FitHeight ? sy : std::min(sx, sy);
  if (FitOnlyBig) s = std::min(s, 100.0);
  scale_ = std::max(1, static_cast<int>(s));
}

void TATImageBox::UpdateScrollBars() {
  const QSize shown = picture_.isNull() ? QSize() : picture_.size() * (scale_ / 100.0);
  horizontalScrollBar()->setRange(0, std::max(shown.width() - viewport()->width(), 0));
  verticalScrollBar()->setRange(0, std::max(shown.height() - viewport()->height(), 0));
  horizontalScrollBar()->setPageStep(viewport()->width());
  verticalScrollBar()->setPageStep(viewport()->height());
}

void TATImageBox::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  ApplyFit();
  UpdateScrollBars();
}

void TATImageBox::scrollContentsBy(int, int) { viewport()->update(); }

void TATImageBox::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), Color);
  if (picture_.isNull()) return;
  const QSize shown = picture_.size() * (scale_ / 100.0);
  int x = -horizontalScrollBar()->value(), y = -verticalScrollBar()->value();
  if (Center) {
    if (shown.width() < viewport()->width()) x = (viewport()->width() - shown.width()) / 2;
    if (shown.height() < viewport()->height()) y = (viewport()->height() - shown.height()) / 2;
  }
  // Smoothing applies only when shrinking; enlarged pixels keep hard edges.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, scale_ < 100);
  painter.drawImage(QRect(QPoint(x, y), shown), picture_);
}

void TATImageBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit Clicked();
}
