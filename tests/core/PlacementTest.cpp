/*
 * Tests how a form is moved to the monitor under the pointer and shrunk to fit it.
 * `PlaceOnActiveMonitor` works on an abstract form and a description of the monitors, so most
 * cases run on plain numbers without a real window or screen. The last test sends an actual widget
 * through `PositionOnActiveMonitor`, which takes its monitors from the globally installed screen
 * information.
 */
#include "core/ScreenPlacement.h"
#include "platform/system/Screens.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace {

using ktv::core::PlaceOnActiveMonitor;
using ktv::platform::FakeScreenInfo;

class FakeForm : public ktv::core::PlacementForm {
 public:
  FakeForm(int left, int top, int width, int height) : rect_(left, top, width, height) {}
  QString Name() const override { return "FormTest"; }
  int Left() const override { return rect_.x(); }
  int Top() const override { return rect_.y(); }
  int Width() const override { return rect_.width(); }
  int Height() const override { return rect_.height(); }
  // `moveLeft` shifts the whole rectangle. `setLeft` would keep the right edge in place and change
  // the width instead.
  void SetLeft(int left) override { rect_.moveLeft(left); }
  void SetTop(int top) override { rect_.moveTop(top); }
  // Imitates a window that refuses to become narrower than its limit, so the width afterwards can
  // differ from the one requested.
  void SetWidth(int width) override { rect_.setWidth(std::max(width, minWidth)); }
  void SetHeight(int height) override { rect_.setHeight(height); }
  int minWidth = 0;

 private:
  QRect rect_;
};

// Each monitor also gets a second rectangle that is 40 pixels shorter at the bottom. The expected
// results follow the full bounds: 600 high in 1080 centres at 240, whereas 1040 would give 220.
FakeScreenInfo Monitors(std::initializer_list<QRect> bounds, QPoint cursor, bool findsNearest = true) {
  FakeScreenInfo screens;
  for (const QRect& b : bounds) screens.monitors.append({b, b.adjusted(0, 0, 0, -40)});
  screens.cursor = cursor;
  screens.findsNearest = findsNearest;
  return screens;
}

TEST(PlacementTest, FormLandsOnTheMonitorUnderThePointerWithinItsBounds) {
  const QRect one(0, 0, 1920, 1080);
  const QRect right(1920, 0, 1920, 1080);
  struct Case {
    const char* name;
    FakeScreenInfo screens;
    QRect form;
    bool centre;
    int minWidth;
    QRect expected;
  };
  // Centring 800 in 1920 gives 560, and the right monitor adds 1920 to make 2480. A form touching
  // the right edge moves to 20 and shrinks to 1880, while one that exactly touches the bottom
  // stays as it is. The 2000 wide form centres at -40 and is cut to 1940, so its right edge lies
  // at 1900, 20 short of the monitor's. When the strict test finds no monitor under the pointer,
  // the first in the list is used.
  const Case cases[] = {
      {"centred", Monitors({one}, {500, 500}), {100, 100, 800, 600}, true, 0, {560, 240, 800, 600}},
      {"full width", Monitors({one}, {500, 500}), {0, 100, 1920, 600}, false, 0, {20, 100, 1880, 600}},
      {"wider than the monitor", Monitors({one}, {500, 500}), {0, 100, 2000, 600}, true, 0,
       {-40, 240, 1940, 600}},
      {"bottom on the edge", Monitors({one}, {500, 500}), {100, 0, 800, 1080}, false, 0,
       {100, 0, 800, 1080}},
      {"too tall", Monitors({one}, {500, 500}), {100, 50, 800, 1200}, false, 0, {100, 20, 800, 1040}},
      {"right monitor", Monitors({one, right}, {2500, 500}), {100, 100, 800, 600}, true, 0,
       {2480, 240, 800, 600}},
      {"placed on another monitor", Monitors({one, right}, {2500, 500}), {100, 100, 800, 600}, false, 0,
       {2020, 100, 800, 600}},
      {"pointer on a corner, nearest found", Monitors({one, right}, {1920, 0}), {100, 100, 800, 600}, true,
       0, {2480, 240, 800, 600}},
      {"pointer on a corner, strict test", Monitors({one, right}, {1920, 0}, false), {100, 100, 800, 600},
       true, 0, {560, 240, 800, 600}},
      {"pointer off every monitor", Monitors({right, one}, {-500, -500}, false), {100, 100, 800, 600},
       true, 0, {2480, 240, 800, 600}},
      {"size limit", Monitors({one}, {500, 500}), {0, 100, 1920, 600}, false, 1900, {20, 100, 1900, 600}},
      {"no monitor", Monitors({}, {0, 0}), {300, 400, 800, 600}, true, 0, {20, 20, 800, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForm form(c.form.x(), c.form.y(), c.form.width(), c.form.height());
    // Set after construction, so the starting width is taken as given and the limit applies to
    // later changes.
    form.minWidth = c.minWidth;
    PlaceOnActiveMonitor(form, c.screens, c.centre);
    EXPECT_EQ(std::make_tuple(form.Left(), form.Top(), form.Width(), form.Height()),
              std::make_tuple(c.expected.x(), c.expected.y(), c.expected.width(), c.expected.height()));
  }
}

TEST(PlacementTest, AWindowIsMovedByItsFrame) {
  auto screens = std::make_unique<FakeScreenInfo>(Monitors({QRect(0, 0, 1920, 1080)}, {10, 10}));
  ktv::platform::SetScreenInfo(std::move(screens));
  QWidget window;
  window.resize(800, 600);
  // Starts beyond the one monitor, so the final position can't be left over from here.
  window.move(3000, 3000);
  // Taken before the move, because the result is centred by the outer size, frame included.
  // Without a frame, 800 by 600 would end at (560, 240).
  const QSize outer = window.frameGeometry().size();
  PositionOnActiveMonitor(&window, true);
  EXPECT_EQ(window.frameGeometry().size(), outer);
  EXPECT_EQ(window.frameGeometry().topLeft(),
            QPoint((1920 - outer.width()) / 2, (1080 - outer.height()) / 2));
  // The screen information is global, so the fake is dropped before other tests run.
  ktv::platform::SetScreenInfo(nullptr);
}

}  // namespace
