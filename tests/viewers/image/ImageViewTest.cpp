/*
 * Drives the image view as a user would and checks what it then reports: zoom, scroll position,
 * selection, painted pixels and the state after a reset. The fixture shows a 200 x 100 widget with
 * a 400 x 100 picture, so at 100 percent it scrolls sideways only. Pictures go in through
 * IEBitmap(), and Update() follows before the view is measured. Wheel and mouse events are sent
 * straight to the viewport and handled before the call returns, so the next line can read the
 * outcome.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

#include "GifFixture.h"
#include "viewers/image/RedorIvView.h"

namespace {

class ImageViewTest : public testing::Test {
 protected:
  void SetUp() override {
    view_.resize(200, 100);
    view_.show();
    ASSERT_TRUE(view_.IEBitmap()->CopyFromQImage(NoiseImage(400, 100, 3)));
    view_.Update();
  }

  // One notch is 120 units of angle delta, and a positive count turns the wheel away from the
  // user: Wheel(-1) sends -120 and scrolls down.
  void Wheel(int notches, Qt::KeyboardModifiers modifiers) {
    const QPointF at(50, 50);
    QWheelEvent event(at, view_.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view_.viewport(), &event);
  }

  TRedorIvView view_;
};

TEST_F(ImageViewTest, ZoomIgnoresZeroAndBelowAndFitNeverEnlarges) {
  view_.SetZoom(250.5);
  EXPECT_DOUBLE_EQ(view_.Zoom(), 250.5);
  for (double bad : {0.0, -10.0}) {
    view_.SetZoom(bad);
    EXPECT_DOUBLE_EQ(view_.Zoom(), 250.5);
  }
  view_.Fit();
  // The smaller ratio wins, so that both sides fit: a 200 x 100 viewport gives min(50, 100) = 50
  // percent.
  const double fit = std::min(view_.viewport()->width() * 100.0 / 400, view_.viewport()->height() * 100.0 / 100);
  EXPECT_DOUBLE_EQ(view_.Zoom(), fit);
  view_.FitToWidth();
  EXPECT_DOUBLE_EQ(view_.Zoom(), view_.viewport()->width() * 100.0 / 400);

  ASSERT_TRUE(view_.IEBitmap()->CopyFromQImage(NoiseImage(10, 10, 1)));
  view_.Update();
  // Filling the viewport would take far more than 100 percent for 10 x 10 pixels; Fit stops at the
  // natural size.
  view_.Fit();
  EXPECT_DOUBLE_EQ(view_.Zoom(), 100);
}

TEST_F(ImageViewTest, WheelScrollsAndCtrlWheelZoomsByAQuarter) {
  view_.ResetState();
  EXPECT_EQ(view_.MouseWheelParams.Action, iemwVScroll);
  view_.SetZoom(400);  // 1600 x 400 shown: both directions scroll
  view_.SetViewXY(0, 0);
  Wheel(-1, Qt::NoModifier);
  EXPECT_GT(view_.ViewY(), 0);
  EXPECT_DOUBLE_EQ(view_.Zoom(), 400);

  // The step is a quarter of the current zoom, so in and out do not cancel: 400 + 100 = 500, then
  // 500 - 125 = 375.
  Wheel(1, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(view_.Zoom(), 500);
  Wheel(-1, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(view_.Zoom(), 375);

  // The zoom events may change the zoom before it is applied.
  view_.OnZoomIn = [](double& zoom) { zoom = 1000; };
  Wheel(1, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(view_.Zoom(), 1000);
  view_.ClearEvents();
  EXPECT_FALSE(view_.OnZoomIn);
}

TEST_F(ImageViewTest, PaintsTheImageAtItsZoomOverTheBackground) {
  QImage halves(400, 100, QImage::Format_ARGB32);
  halves.fill(qRgb(255, 0, 0));
  // The lower right quarter keeps blue in its colour channels under an alpha of 0, so a view that
  // ignored alpha would paint blue there and fail the third probe.
  for (int y = 0; y < 100; ++y)
    for (int x = 200; x < 400; ++x) halves.setPixel(x, y, y < 50 ? qRgb(0, 0, 255) : qRgba(0, 0, 255, 0));
  ASSERT_TRUE(view_.IEBitmap()->CopyFromQImage(halves));
  view_.Update();
  view_.Fit();  // 200 x 50, centred
  const QImage shown = view_.viewport()->grab().toImage();
  const int w = view_.viewport()->width(), h = view_.viewport()->height();
  const int top = (h - 50) / 2;
  const struct {
    int x, y;
    QRgb colour;
  } cases[] = {
      {w / 4, top + 10, qRgb(255, 0, 0)},   {w * 3 / 4, top + 10, qRgb(0, 0, 255)},
      {w * 3 / 4, top + 40, qRgb(128, 128, 128)},  // transparent pixels show the background
      {w / 4, 2, qRgb(128, 128, 128)},     // outside the image
  };
  for (const auto& c : cases) EXPECT_EQ(shown.pixel(c.x, c.y) & 0xFFFFFF, c.colour & 0xFFFFFF) << c.x << "," << c.y;
}

TEST_F(ImageViewTest, ScrollPositionStaysInsideTheImage) {
  view_.SetZoom(100);
  view_.SetViewXY(10000, 10000);
  EXPECT_EQ(view_.ViewX(), 400 - view_.viewport()->width());
  EXPECT_EQ(view_.ViewY(), 0);  // the whole height is shown
  view_.SetViewXY(-5, -5);
  EXPECT_EQ(view_.ViewX(), 0);
  EXPECT_EQ(view_.ViewToBitmap(view_.ImageRect().topLeft() + QPoint(3, 2)), QPoint(3, 2));
}

TEST_F(ImageViewTest, DraggingSelectsARectangleOrScrolls) {
  view_.SetZoom(200);  // 800 x 200 shown
  auto send = [this](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, view_.viewport()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(view_.viewport(), &event);
  };
  view_.SetMouseInteractGeneral(miSelect);
  // At 200 percent, view distances halve in the picture: the start (20, 10) becomes (10, 5), and
  // the 40 x 30 drag a 20 x 15 rectangle.
  const QPoint from = view_.ImageRect().topLeft() + QPoint(20, 10);
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  send(QEvent::MouseMove, from + QPoint(40, 30), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, from + QPoint(40, 30), Qt::NoButton);
  EXPECT_EQ(view_.SelectionRect(), QRect(10, 5, 20, 15));

  view_.Deselect();
  view_.SetMouseInteractGeneral(miScroll);
  view_.SetViewXY(100, 0);
  // The picture follows the pointer, so a drag to the left raises ViewX.
  send(QEvent::MouseButtonPress, QPoint(100, 50), Qt::LeftButton);
  send(QEvent::MouseMove, QPoint(60, 50), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, QPoint(60, 50), Qt::NoButton);
  EXPECT_EQ(view_.ViewX(), 120);  // 40 view pixels at 200 %
  EXPECT_FALSE(view_.Selected());
}

TEST_F(ImageViewTest, SelectionIsClippedToTheImage) {
  // The arguments are two corners, not a corner and a size: 390 to 500 is cut at 400, which leaves
  // 10.
  view_.Select(390, 90, 500, 500);
  EXPECT_EQ(view_.SelectionRect(), QRect(390, 90, 10, 10));
  view_.Select(50, 50, 50, 60);  // no width: nothing selected
  EXPECT_FALSE(view_.Selected());
  view_.SelectAll();
  EXPECT_EQ(view_.SelectionRect(), QRect(0, 0, 400, 100));
  view_.Deselect();
  EXPECT_FALSE(view_.Selected());
}

TEST_F(ImageViewTest, ClearAllAndResetStateReturnToTheFirstUseState) {
  // Zoom, loop and mouse interaction are moved off the values expected at the end, so a reset that
  // left them alone would fail.
  view_.SetZoom(33);
  view_.SetPlayLoop(true);
  view_.SetBackground(CreateRGB(1, 2, 3));
  view_.SetMouseInteractGeneral(miSelect);
  view_.SelectAll();
  view_.IEBitmap()->SetModified(true);
  view_.ClearAll();
  EXPECT_TRUE(view_.IEBitmap()->IsEmpty());
  EXPECT_FALSE(view_.Modified());
  EXPECT_FALSE(view_.Selected());
  view_.ResetState();
  EXPECT_DOUBLE_EQ(view_.Zoom(), 100);
  EXPECT_FALSE(view_.PlayLoop());
  EXPECT_EQ(view_.MouseInteractGeneral(), TIEMouseInteract(miScroll | miZoom));
  EXPECT_EQ(view_.MouseWheelParamsAlt.Action, iemwZoom);
  EXPECT_EQ(view_.MouseWheelParamsAlt.Value, 25);
  // Painting an empty view is fine.
  view_.repaint();
}

}  // namespace
