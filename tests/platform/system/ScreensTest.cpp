/*
 * Checks the nearest-monitor lookup, the replaceable source of screen data and the clipboard. The
 * lookup cases pass plain rectangles to a function, while the other screen tests go through one
 * global source, which is swapped for a fake and put back, or reset to the one backed by Qt. As
 * that source is shared state, a test that installs a fake has to restore the previous one.
 */
#include "platform/system/Clipboard.h"
#include "platform/system/Screens.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace ktv::platform;

namespace {

TEST(NearestMonitorTest, InsideElseClosestElseNone) {
  // Two 1920x1080 side by side, a smaller one below the right one.
  const QList<MonitorInfo> monitors = {
      {QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
      {QRect(1920, 0, 1920, 1080), QRect(1920, 0, 1920, 1040)},
      {QRect(1920, 1080, 1280, 1024), QRect(1920, 1080, 1280, 1024)},
  };
  // QRect includes its last pixel, so x 1919 is still monitor 0 and 1920 is monitor 1. The point
  // 900,1500 is about 420 below monitor 0 but 1020 left of monitor 2, so 0 wins. The point
  // 3900,1500 is 61 right of and about 420 below monitor 1, nearer than the 701 to monitor 2.
  const struct {
    QPoint point;
    int expected;
  } cases[] = {
      {{100, 100}, 0},    {{1919, 1079}, 0},  {{1920, 0}, 1},      {{1920, 1080}, 2},
      {{-500, 300}, 0},   {{5000, 100}, 1},   {{2500, 5000}, 2},   {{900, 1500}, 0},
      {{-10, -10}, 0},    {{3900, 1500}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NearestMonitorIndex(monitors, c.point), c.expected)
        << c.point.x() << "," << c.point.y();
  EXPECT_EQ(NearestMonitorIndex({}, QPoint(0, 0)), std::nullopt);
}

TEST(ScreenInfoTest, FakeCanBeInstalledAndCanFailTheNearestQuery) {
  auto fake = std::make_unique<FakeScreenInfo>();
  fake->monitors = {{QRect(0, 0, 800, 600), QRect(0, 0, 800, 560)},
                    {QRect(800, 0, 1024, 768), QRect(800, 0, 1024, 768)}};
  fake->primary = 1;
  fake->cursor = QPoint(900, 10);
  fake->dpi = 144;
  // Taken before the move, since the unique_ptr is null afterwards; it lets the test change the
  // fake while it is installed.
  FakeScreenInfo* installed = fake.get();
  std::unique_ptr<ScreenInfo> previous = SetScreenInfo(std::move(fake));

  ScreenInfo& screens = CurrentScreenInfo();
  EXPECT_EQ(&screens, installed);
  EXPECT_EQ(screens.Monitors().size(), 2);
  EXPECT_EQ(screens.PrimaryMonitor(), 1);
  EXPECT_EQ(screens.LogicalDpi(), 144);
  EXPECT_EQ(screens.MonitorNearest(screens.CursorPos()), 1);
  installed->findsNearest = false;
  EXPECT_EQ(screens.MonitorNearest(screens.CursorPos()), std::nullopt);

  // The returned owner is dropped here, so installed must not be dereferenced any more; the next
  // line only compares addresses.
  SetScreenInfo(std::move(previous));
  EXPECT_NE(&CurrentScreenInfo(), installed);
}

TEST(ScreenInfoTest, QtImplementationReportsTheScreensQtKnows) {
  SetScreenInfo(nullptr);
  const ScreenInfo& screens = CurrentScreenInfo();
  const QList<MonitorInfo> monitors = screens.Monitors();
  ASSERT_EQ(monitors.size(), QGuiApplication::screens().size());
  ASSERT_FALSE(monitors.isEmpty());
  const int primary = screens.PrimaryMonitor();
  ASSERT_GE(primary, 0);
  ASSERT_LT(primary, monitors.size());
  const QScreen* qtPrimary = QGuiApplication::primaryScreen();
  EXPECT_EQ(monitors[primary].bounds, qtPrimary->geometry());
  EXPECT_TRUE(monitors[primary].bounds.contains(monitors[primary].workArea));
  // A point far outside the screens still gets a monitor.
  EXPECT_EQ(screens.MonitorNearest(QPoint(-100000, -100000)).has_value(), true);
  EXPECT_GT(screens.LogicalDpi(), 0);
}

TEST(ClipboardTest, TextRoundTrips) {
  const QString text = QString::fromUtf8("Zeile 1\nzweite Zeile \xE2\x82\xAC");
  SetClipboardText(text);
  EXPECT_EQ(ClipboardText(), text);
  SetClipboardText(QString());
  EXPECT_EQ(ClipboardText(), QString());
}

}  // namespace
