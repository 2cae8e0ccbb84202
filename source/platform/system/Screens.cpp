/*
 * Answers questions about the monitors from Qt's live screen list, or from whatever object
 * SetScreenInfo has put into one process-wide slot. CurrentScreenInfo fills an empty slot with the
 * Qt implementation on demand, which is why emptying it brings that one back. The Qt and the fake
 * class both search through NearestMonitorIndex, so tests exercise the same distance rule.
 */
#include "platform/system/Screens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <cstdint>
#include <limits>

namespace ktv::platform {

namespace {

// Zero inside the rectangle, whose right and bottom edges are inclusive in QRect. For bounds
// 0..1919 by 0..1079 the point (1922, 1083) gives dx 3, dy 4 and the result 25.
int64_t SquaredDistance(const QRect& rect, QPoint point) {
  const int64_t dx = point.x() < rect.left() ? rect.left() - point.x()
                     : point.x() > rect.right() ? point.x() - rect.right() : 0;
  const int64_t dy = point.y() < rect.top() ? rect.top() - point.y()
                     : point.y() > rect.bottom() ? point.y() - rect.bottom() : 0;
  return dx * dx + dy * dy;
}

class QtScreenInfo : public ScreenInfo {
 public:
  QList<MonitorInfo> Monitors() const override {
    QList<MonitorInfo> monitors;
    for (const QScreen* screen : QGuiApplication::screens())
      monitors.append({screen->geometry(), screen->availableGeometry()});
    return monitors;
  }

  int PrimaryMonitor() const override {
    // indexOf gives -1 without a primary screen; the answer is then 0, even when Monitors() is
    // empty.
    const qsizetype index = QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen());
    return index < 0 ? 0 : static_cast<int>(index);
  }

  std::optional<int> MonitorNearest(QPoint point) const override {
    return NearestMonitorIndex(Monitors(), point);
  }

  QPoint CursorPos() const override { return QCursor::pos(); }

  int LogicalDpi() const override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 96;
  }
};

std::unique_ptr<ScreenInfo>& ScreenInfoInForce() {
  static std::unique_ptr<ScreenInfo> info;
  return info;
}

}  // namespace

std::optional<int> NearestMonitorIndex(const QList<MonitorInfo>& monitors, QPoint point) {
  std::optional<int> best;
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  for (int i = 0; i < monitors.size(); ++i) {
    const int64_t distance = SquaredDistance(monitors[i].bounds, point);
    // Strictly less, so the first of equally near monitors wins.
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

std::optional<int> FakeScreenInfo::MonitorNearest(QPoint point) const {
  if (!findsNearest) return std::nullopt;
  return NearestMonitorIndex(monitors, point);
}

ScreenInfo& CurrentScreenInfo() {
  std::unique_ptr<ScreenInfo>& info = ScreenInfoInForce();
  // The reference lasts only as long as the object, whose ownership SetScreenInfo hands to its
  // caller.
  if (!info) info = std::make_unique<QtScreenInfo>();
  return *info;
}

std::unique_ptr<ScreenInfo> SetScreenInfo(std::unique_ptr<ScreenInfo> info) {
  std::unique_ptr<ScreenInfo> previous = std::move(ScreenInfoInForce());
  ScreenInfoInForce() = std::move(info);
  return previous;
}

}  // namespace ktv::platform
