// The widget a player paints into: the newest video frame, scaled to fit at
// the frame's aspect ratio on the background colour, or for a file without
// video the sound wave.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace ktv::player {

class PlayerScreen : public QWidget {
  Q_OBJECT

 public:
  explicit PlayerScreen(QWidget* parent);

  void ShowFrame(QImage frame, int64_t position, double aspect);
  void ShowWave(std::vector<int16_t> samples);
  void Clear(bool audioOnly);
  void SetColors(const QColor& back, const QColor& line, const QColor& wave);

  // The position of the frame shown (-1 for none).
  int64_t FramePosition() const { return framePosition_; }
  const QImage& Frame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QImage frame_;
  int64_t framePosition_ = -1;
  double aspect_ = 0;
  std::vector<int16_t> wave_;
  bool audioOnly_ = false;
  QColor back_, line_, waveColor_;
};

}  // namespace ktv::player
