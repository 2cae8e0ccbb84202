// TRedorIvView: the image view. It shows its bitmap at a zoom (percent, a
// double), scrolls it, keeps a rectangular selection, plays GIF animations
// in a loop, and owns the load and save engine attached to it.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QRect>
#include <QTimer>

#include <functional>
#include <memory>

#include "components/imaging/IEBitmap.h"
#include "formats/image/engine/RedorIvIO.h"

class TIEGIFAnimation;

enum TIEMouseInteractItem : uint32_t {
  miScroll = 1,
  miZoom = 2,
  miSelect = 4,
  miPdfSelectRgn = 8,
  miPdfSelectText = 16,
};
using TIEMouseInteract = uint32_t;

enum TIEMouseWheelAction : uint8_t { iemwNone, iemwVScroll, iemwZoom };
enum TIEMouseWheelVariation : uint8_t { iemwAbsolute, iemwPercentage };

// What one notch of the wheel does. Zoom: backward zooms in by Value percent
// of the zoom (or Value points), forward zooms out; InvertDirection swaps
// the two. Scroll: Value lines of 16 pixels (or Value percent of the view).
struct TIEMouseWheelParams {
  TIEMouseWheelAction Action = iemwVScroll;
  TIEMouseWheelVariation Variation = iemwAbsolute;
  int Value = 3;
  bool InvertDirection = false;
};

enum TIEUserInteraction : uint8_t { ieiPdfAction, ieiPdfDocChanged, ieiPdfFormChanged };

class TRedorIvView : public QAbstractScrollArea, public IIEIOView {
  Q_OBJECT
 public:
  explicit TRedorIvView(QWidget* parent = nullptr);
  ~TRedorIvView() override;

  // The image and its engine.
  TIEBitmap* IEBitmap() { return &bitmap_; }
  TRedorIvIO* GetRedorIvIO() { return io_.get(); }
  // Redisplays the bitmap after a change and reports the change.
  void Update();
  bool Modified() const { return bitmap_.Modified(); }
  void SetModified(bool modified) override { bitmap_.SetModified(modified); }

  // Zoom in percent; a zoom of 0 or below is ignored.
  double Zoom() const { return zoom_; }
  void SetZoom(double zoom);
  // Whole image in the view (never enlarged beyond 100 %).
  void Fit();
  // Image width to the view's width.
  void FitToWidth();
  // Scroll position: the bitmap pixel at the view's top-left corner.
  int ViewX() const { return viewX_; }
  int ViewY() const { return viewY_; }
  void SetViewXY(int x, int y);

  TRGB Background() const override { return background_; }
  void SetBackground(TRGB colour) override;

  TIEMouseInteract MouseInteractGeneral() const { return mouseInteract_; }
  void SetMouseInteractGeneral(TIEMouseInteract items);
  TIEMouseWheelParams MouseWheelParams;
  TIEMouseWheelParams MouseWheelParamsAlt;  // with Ctrl held

  // Rectangular selection in bitmap coordinates (right and bottom excluded).
  bool Selected() const { return !selection_.isEmpty(); }
  QRect SelectionRect() const { return selection_; }
  void Select(int x1, int y1, int x2, int y2);
  void SelectAll();
  void Deselect();

  // Animation: the frames of a GIF, shown one after the other while Playing;
  // with PlayLoop the first frame follows the last.
  void SetAnimation(std::unique_ptr<TIEGIFAnimation> animation);
  int AnimationFrameCount() const;
  bool PlayLoop() const { return playLoop_; }
  void SetPlayLoop(bool loop) { playLoop_ = loop; }
  bool Playing() const { return playing_; }
  void SetPlaying(bool playing);
  int CurrentFrame() const;

  // Empties the image (and the animation) and the selection.
  void ClearAll();
  // Back to the first-use state: zoom 100, top-left, not playing, the
  // default mouse rules; the image stays.
  void ResetState();

  // Events the main window attaches (the PDF view) and clears.
  std::function<void(TIEUserInteraction kind)> OnUserInteraction;
  std::function<void(int x, int y, int linkIndex, const QString& address)> OnClickLink;
  std::function<void()> OnViewChange;
  std::function<void()> OnImageLoaded;
  std::function<void(double& zoom)> OnZoomIn;
  std::function<void(double& zoom)> OnZoomOut;
  std::function<void(QChar& key)> OnKeyPress;
  std::function<void(int percent)> OnProgress;
  std::function<void()> OnFinishWork;
  std::function<void()> OnSelectionChange;
  void ClearEvents();

  // Bitmap pixel under a view point, and the view rectangle of the image.
  QPoint ViewToBitmap(QPoint viewPoint) const;
  QRect ImageRect() const;

  // IIEIOView.
  TIEBitmap* IOBitmap() override { return &bitmap_; }
  void IOUpdate() override;
  void DoIONotify(TIEIOWorkType type) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ApplyZoom(double zoom);
  void UpdateScrollBars();
  void ShowNextFrame();
  void ShowFrame(int index);
  void ViewChanged();
  void SetSelection(QRect rect);

  TIEBitmap bitmap_;
  std::unique_ptr<TRedorIvIO> io_;
  struct RenderKey {
    uint64_t generation = 0;
    double zoom = 0;
    QRect target, visible;
    TRGB background;
    bool operator==(const RenderKey&) const = default;
  };
  QImage RenderVisible(const QRect& target, const QRect& visible) const;
  uint64_t generation_ = 0;
  RenderKey renderKey_;
  QImage rendered_;
  double zoom_ = 100;
  int viewX_ = 0, viewY_ = 0;
  bool updatingScrollBars_ = false;
  TRGB background_ = CreateRGB(0x80, 0x80, 0x80);
  TIEMouseInteract mouseInteract_ = miScroll | miZoom;
  QRect selection_;
  bool selecting_ = false;
  QPoint dragStart_;
  QPoint scrollStart_;
  bool scrolling_ = false;
  std::unique_ptr<TIEGIFAnimation> animation_;
  bool playLoop_ = false;
  bool playing_ = false;
  QTimer frameTimer_;
};
