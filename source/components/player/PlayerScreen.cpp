/*
 * Paints either the newest video frame or a sound wave over the whole area of its parent widget.
 * The setters just store what they are given and call update(), so several changes before the next
 * paint event cost one repaint. paintEvent then chooses: a frame wins, the wave is drawn only in
 * audio-only mode, and otherwise the background alone shows. Clear should come before a new file,
 * since it drops the old picture and picks the mode.
 */
#include "components/player/PlayerScreen.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>

namespace ktv::player {

PlayerScreen::PlayerScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PlayerScreen"));
  // Qt no longer erases the background, so paintEvent has to cover the whole rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Mouse moves reach the widget underneath (the viewer panel).
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
}

bool PlayerScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  // False lets the parent still handle its own resize.
  return false;
}

void PlayerScreen::SetColors(const QColor& back, const QColor& line, const QColor& wave) {
  back_ = back;
  line_ = line;
  waveColor_ = wave;
  update();
}

void PlayerScreen::Clear(bool audioOnly) {
  frame_ = QImage();
  framePosition_ = -1;
  wave_.clear();
  audioOnly_ = audioOnly;
  update();
}

void PlayerScreen::ShowFrame(QImage frame, int64_t position, double aspect) {
  frame_ = std::move(frame);
  framePosition_ = position;
  aspect_ = aspect;
  update();
}

void PlayerScreen::ShowWave(std::vector<int16_t> samples) {
  wave_ = std::move(samples);
  update();
}

void PlayerScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), back_);
  if (!frame_.isNull()) {
    const double aspect = aspect_ > 0 ? aspect_ : double(frame_.width()) / frame_.height();
    // Fits the width first and falls back to the height. At aspect 2, an 800 by 600 widget gives
    // 800 by 400 with bars of 100 above and below, while 1000 by 400 would need a height of 500,
    // so it becomes 800 by 400 with bars at the sides.
    double w = width(), h = w / aspect;
    if (h > height()) {
      h = height();
      w = h * aspect;
    }
    const QRectF target((width() - w) / 2, (height() - h) / 2, w, h);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame_);
    return;
  }
  if (!audioOnly_) return;
  const int middle = height() / 2;
  painter.setPen(line_);
  painter.drawLine(0, middle, width(), middle);
  // One sample makes no line, and the step below would divide by zero.
  if (wave_.size() < 2) return;
  QPainterPath path;
  const double step = double(width()) / double(wave_.size() - 1);
  for (size_t i = 0; i < wave_.size(); ++i) {
    // Full scale spans half the height: in a widget 200 high, a sample of 16384 lies 50 pixels
    // above the middle.
    const QPointF point(i * step, middle - wave_[i] * (height() / 2.0) / 32768.0);
    if (i == 0)
      path.moveTo(point);
    else
      path.lineTo(point);
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(waveColor_, 1.5));
  painter.drawPath(path);
}

}  // namespace ktv::player
