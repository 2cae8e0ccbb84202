// TRedorIvView: the image view. It shows its bitmap at a zoom (percent, a
// double), scrolls it, keeps a selection (rectangle, ellipse, polygon,
// lasso or a colour's region, as a mask), measures, shows rulers and guide
// lines, hands the pointer to a painting tool, plays GIF animations in a
// loop, and owns the load and save engine attached to it.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QPainterPath>
#include <QPolygonF>
#include <QRect>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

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

// What the left button does in the view. ieTool* tools belong to a
// TIEPointerTool that the view hands the pointer to.
enum class TIEMouseTool : uint8_t {
  None,  // the rules of MouseInteractGeneral (scroll, or a rectangle with miSelect)
  Scroll,
  SelectRectangle,
  SelectEllipse,
  SelectPolygon,  // clicks add corners, a double click closes
  SelectLasso,    // a free line while the button is down
  SelectMagicWand,
  MeasureLength,
  MeasureRectangle,
  MeasurePath,   // clicks, a double click ends
  MeasureAngle,  // three clicks: one end, the vertex, the other end
  MeasureEllipse,
  Painting,  // brushes, retouch tools, colour picker
};

enum TIEUnits : uint8_t { ieuPixels, ieuMillimeters, ieuCentimeters, ieuInches };

// A tool outside the view that takes the pointer, in bitmap coordinates
// (pixel x covers x to x + 1).
class TIEPointerTool {
 public:
  virtual ~TIEPointerTool() = default;
  virtual void PointerDown(QPointF at, Qt::KeyboardModifiers modifiers) = 0;
  virtual void PointerMove(QPointF at) = 0;
  virtual void PointerUp(QPointF at) = 0;
};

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

  // The selection in bitmap coordinates: its box (right and bottom
  // excluded) and, for any shape, a bitmap-sized mask (255 selected).
  bool Selected() const { return !selection_.isEmpty(); }
  QRect SelectionRect() const { return selection_; }
  const QImage& SelectionMask() const { return selectionMask_; }
  bool IsSelected(int x, int y) const;
  void Select(int x1, int y1, int x2, int y2);
  void SelectEllipse(const QRect& box);
  void SelectPolygon(const QPolygonF& polygon);
  // The pixels connected to (x, y) within the colour tolerance.
  void SelectByColor(int x, int y, int tolerance);
  void SelectAll();
  void Deselect();
  void InvertSelection();
  int MagicWandTolerance = 15;

  // The left button's tool; Painting hands the pointer to the given tool.
  TIEMouseTool MouseTool() const { return tool_; }
  void SetMouseTool(TIEMouseTool tool, TIEPointerTool* painting = nullptr);

  // The last measurement in the units chosen ("Length: 12.5 mm"), its
  // value (length, area, angle in degrees) and the units.
  QString MeasureText() const;
  double MeasureValue() const;
  TIEUnits MeasureUnits() const { return units_; }
  void SetMeasureUnits(TIEUnits units);
  // Pixels in the units at the image's resolution (the parameter block's DpiX
  // and DpiY; 96 when one is not positive).
  double ToUnits(double pixels, bool vertical = false) const;
  static QString UnitsSuffix(TIEUnits units);

  // Rulers along the top and left edges, in the units; guide lines, set by
  // dragging from a ruler (a guide dragged back onto its ruler goes).
  bool ShowRulers() const { return showRulers_; }
  void SetShowRulers(bool show);
  bool ShowGuidelines() const { return showGuides_; }
  void SetShowGuidelines(bool show);
  struct Guide {
    Qt::Orientation orientation;  // Horizontal: a line at y = position
    double position;              // bitmap coordinates
  };
  const std::vector<Guide>& Guides() const { return guides_; }
  void AddGuide(Qt::Orientation orientation, double position);
  static constexpr int kRulerSize = 20;

  // Test seam: plays a pointer path as mouse events, "x:y;x:y;..." in
  // bitmap pixels (press on the first, moves, release on the last). Words
  // before the points: "ctrl" holds Ctrl, "clicks" clicks each point (the
  // last one twice), "view" reads the points as view coordinates. False
  // for a path without points.
  Q_INVOKABLE bool PlayPointerPath(const QString& path);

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

  // Bitmap pixel under a view point, the continuous bitmap point, the view
  // point of a bitmap point, and the view rectangle of the image.
  QPoint ViewToBitmap(QPoint viewPoint) const;
  QPointF ViewToBitmapF(QPointF viewPoint) const;
  QPointF BitmapToView(QPointF bitmapPoint) const;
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
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ApplyZoom(double zoom);
  void UpdateScrollBars();
  void ShowNextFrame();
  void ShowFrame(int index);
  void ViewChanged();
  void SetSelection(QRect rect);
  // A mask (bitmap-sized Grayscale8, or null for the box itself) and its outline.
  void SetSelectionShape(QImage mask, QPainterPath outline);
  void ShapeToMask(const QPainterPath& shape);
  void PaintOverlays(QPainter& painter);
  void PaintRulers(QPainter& painter);
  void PressTool(QPointF at, Qt::KeyboardModifiers modifiers);
  void MoveTool(QPointF at);
  void ReleaseTool(QPointF at);
  void FinishClicks();
  bool InRuler(QPointF viewPoint, Qt::Orientation& orientation) const;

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
  QImage selectionMask_;
  QPainterPath selectionOutline_;
  bool selecting_ = false;
  TIEMouseTool tool_ = TIEMouseTool::None;
  TIEPointerTool* painting_ = nullptr;
  bool toolDown_ = false;
  std::vector<QPointF> toolPoints_;  // the shape or measurement being drawn
  TIEMouseTool measured_ = TIEMouseTool::None;
  std::vector<QPointF> measurePoints_;
  TIEUnits units_ = ieuPixels;
  bool showRulers_ = false;
  bool showGuides_ = false;
  std::vector<Guide> guides_;
  int draggedGuide_ = -1;
  QPoint dragStart_;
  QPoint scrollStart_;
  bool scrolling_ = false;
  std::unique_ptr<TIEGIFAnimation> animation_;
  bool playLoop_ = false;
  bool playing_ = false;
  QTimer frameTimer_;
};
