// What the windows need to know about the monitors: their full bounds and
// work areas in virtual-desktop pixels, the primary one, the one nearest to
// a point, the mouse pointer and the logical dots per inch.  The Qt
// implementation is in force unless a test installs a FakeScreenInfo.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

#include <memory>
#include <optional>

namespace ktv::platform {

struct MonitorInfo {
  QRect bounds;    // the whole monitor, taskbars and panels included
  QRect workArea;  // without them
};

class ScreenInfo {
 public:
  virtual ~ScreenInfo() = default;
  virtual QList<MonitorInfo> Monitors() const = 0;  // in the system's order
  virtual int PrimaryMonitor() const = 0;           // index into Monitors()
  // The index of the monitor that holds the point, else the closest one;
  // nullopt when the system cannot tell.
  virtual std::optional<int> MonitorNearest(QPoint point) const = 0;
  virtual QPoint CursorPos() const = 0;
  virtual int LogicalDpi() const = 0;
};

// The monitor whose bounds hold the point, else the one at the least
// distance (the first of equals); nullopt for an empty list.
std::optional<int> NearestMonitorIndex(const QList<MonitorInfo>& monitors, QPoint point);

// A screen set for tests: whatever the fields say.  With `findsNearest`
// false, MonitorNearest answers nullopt.
class FakeScreenInfo : public ScreenInfo {
 public:
  QList<MonitorInfo> monitors;
  int primary = 0;
  QPoint cursor;
  int dpi = 96;
  bool findsNearest = true;

  QList<MonitorInfo> Monitors() const override { return monitors; }
  int PrimaryMonitor() const override { return primary; }
  std::optional<int> MonitorNearest(QPoint point) const override;
  QPoint CursorPos() const override { return cursor; }
  int LogicalDpi() const override { return dpi; }
};

ScreenInfo& CurrentScreenInfo();
// Replaces the screen information in force (tests); returns the previous one.
// An empty pointer restores the Qt implementation.
std::unique_ptr<ScreenInfo> SetScreenInfo(std::unique_ptr<ScreenInfo> info);

}  // namespace ktv::platform
