// The picture box of the viewer's picture mode: a scaled, scrollable image.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>

class TATImageBox : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TATImageBox(QWidget* parent = nullptr);

  void SetPicture(const QImage& picture);
  // The next frame of an animation: keeps the scale and the scroll position.
  void SetFrame(const QImage& frame);
  const QImage& Picture() const { return picture_; }
  void Clear() { SetPicture(QImage()); }
  bool IsEmpty() const { return picture_.isNull(); }

  // Scale in percent; with fitting on, the scale follows the window.
  int Scale() const { return scale_; }
  void SetScale(int percent);
  void ScaleInc();
  void ScaleDec();
  bool Fit = true, FitOnlyBig = true, FitWidth = false, FitHeight = false, Center = true;
  QColor Color = QColor(0x80, 0x80, 0x80);
  void UpdateImageInfo();

 signals:
  void Clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void ApplyFit();
  void UpdateScrollBars();

  QImage picture_;
  int scale_ = 100;
  bool fitted_ = true;  // the scale came from fitting, not from the user
};
