/*
 * Picks the active monitor and moves, centres or shrinks a form to fit it. PositionOnActiveMonitor
 * wraps a widget in a WidgetForm and calls PlaceOnActiveMonitor, which looks for the monitor by
 * mouse position, then by the form's top, and passes its bounds to Adjust. Adjust works only
 * through the PlacementForm interface, in outer coordinates, and reads the geometry again after
 * each change. If no monitor can be used, the form goes to the margin position.
 */
#include "core/ScreenPlacement.h"

#include "core/DebugLog.h"
#include "platform/system/Screens.h"

#include <QWidget>

#include <exception>

namespace ktv::core {

namespace {

const char kMonitorLine[] = "PositionOnActiveMonitor: Monitor %d: Left=%d, Top=%d, Width=%d, Height=%d";

// The format must hold four %d in the order left, top, width, height; LogMonitor expects the index
// before them.
void LogForm(const char* format, const PlacementForm& form) {
  WriteDebugLog(kLogGeneral, format, form.Left(), form.Top(), form.Width(), form.Height());
}

void LogMonitor(const char* format, int index, const QRect& m) {
  WriteDebugLog(kLogGeneral, format, index, m.left(), m.top(), m.width(), m.height());
}

// Step 3.3: the first monitor whose top lies above the form's, else the first.
int MonitorAboveForm(const QList<ktv::platform::MonitorInfo>& monitors, const PlacementForm& form) {
  WriteDebugLog(kLogGeneral, "PositionOnActiveMonitor: Didn't find monitor matching mouse position");
  for (int i = 0; i < monitors.size(); ++i) {
    LogMonitor(kMonitorLine, i, monitors[i].bounds);
    if (monitors[i].bounds.top() < form.Top()) {
      WriteDebugLog(kLogGeneral, "PositionOnActiveMonitor: This is our active monitor");
      return i;
    }
  }
  // Also reached with an empty list, so the caller must check for that before using the index.
  return 0;
}

// Steps 2, 3.1 and 3.2; -1 when neither finds a monitor.
int MonitorUnderMouse(const QList<ktv::platform::MonitorInfo>& monitors,
                      const ktv::platform::ScreenInfo& screens) {
  const QPoint mouse = screens.CursorPos();
  WriteDebugLog(kLogGeneral, "PositionOnActiveMonitor: Mouse: x=%d, y=%d", mouse.x(), mouse.y());
  // The reported index is checked against the list, since it is used to read the bounds.
  if (const std::optional<int> nearest = screens.MonitorNearest(mouse);
      nearest && *nearest >= 0 && *nearest < monitors.size()) {
    const QRect found = monitors[*nearest].bounds;
    // Monitors are matched by their top left corner, so of two sharing one corner the first in the
    // list wins.
    for (int i = 0; i < monitors.size(); ++i) {
      if (monitors[i].bounds.left() == found.left() && monitors[i].bounds.top() == found.top()) {
        WriteDebugLog(kLogGeneral,
                      "PositionOnActiveMonitor: This is our active monitor (found with MonitorFromPoint)");
        return i;
      }
    }
  }
  for (int i = 0; i < monitors.size(); ++i) {
    const QRect& m = monitors[i].bounds;
    LogMonitor("PositionOnActiveMonitor: Check monitor %d: Left=%d, Top=%d, Width=%d, Height=%d", i, m);
    // Adds the height and width to the origin because QRect's bottom() and right() lie one pixel
    // less.
    if (m.top() < mouse.y() && mouse.y() < m.top() + m.height() && m.left() < mouse.x() &&
        mouse.x() < m.left() + m.width()) {
      WriteDebugLog(kLogGeneral, "PositionOnActiveMonitor: This is our active monitor");
      return i;
    }
  }
  return -1;
}

// Fits the form in a fixed order: shift by one monitor, pull to the margin, centre, shrink.
// Shrinking comes last because the overflow depends on the final position.
void Adjust(PlacementForm& form, const QRect& m, bool centre) {
  // First adjustments: a form placed beyond this monitor moves by one monitor.
  if (form.Top() < m.top()) form.SetTop(form.Top() + m.height());
  if (form.Top() > m.top() + m.height()) form.SetTop(form.Top() - m.height());
  if (form.Left() < m.left()) form.SetLeft(form.Left() + m.width());
  // On a monitor at 0 that is 1920 wide, a form at Left 2000 moves to 80, keeping its relative
  // place.
  if (form.Left() > m.left() + m.width()) form.SetLeft(form.Left() - m.width());
  LogForm("PositionOnActiveMonitor: After first adjustments: Form: Left=%d, Top=%d, Width=%d, Height=%d", form);

  if (form.Top() + form.Height() > m.top() + m.height() || form.Top() < m.top()) {
    WriteDebugLog(kLogGeneral,
                  "PositionOnActiveMonitor: Form is outside screen at bottom or top. Adjust so top is OK");
    form.SetTop(m.top() + kPlacementMargin);
  }
  // Unlike the height test, this one includes equality: a form at Left 0 that is exactly as wide
  // as the monitor also moves to the margin.
  if (form.Left() + form.Width() >= m.left() + m.width() || form.Left() < m.left()) {
    WriteDebugLog(kLogGeneral,
                  "PositionOnActiveMonitor: Form is outside screen at left or right. Adjust so left side is OK");
    form.SetLeft(m.left() + kPlacementMargin);
  }
  LogForm("PositionOnActiveMonitor: After second adjustments: Form: Left=%d, Top=%d, Width=%d, Height=%d", form);

  if (centre) {
    WriteDebugLog(kLogGeneral, "PositionOnActiveMonitor: Must center window");
    // A height of 600 on a monitor with Top 0 and height 1080 gives Top 240.
    form.SetTop(m.top() + (m.height() - form.Height()) / 2);
    form.SetLeft(m.left() + (m.width() - form.Width()) / 2);
    LogForm("PositionOnActiveMonitor: After centering: Form: Left=%d, Top=%d, Width=%d, Height=%d", form);
  }

  if (form.Top() + form.Height() > m.top() + m.height()) {
    WriteDebugLog(kLogGeneral,
                  "PositionOnActiveMonitor: Form height+form top is higher than screen. Adjusting.");
    // Example: Top 20 and height 1100 on a monitor 1080 high from 0 overflow by 40, so the height
    // becomes 1040 and the bottom edge lies at 1060, a margin above the screen's.
    const int overflow = form.Top() + form.Height() - m.top() - m.height();
    form.SetHeight(form.Height() - overflow - kPlacementMargin);
  }
  if (form.Left() + form.Width() > m.left() + m.width()) {
    WriteDebugLog(kLogGeneral,
                  "PositionOnActiveMonitor: Form left+form width is wider than screen. Adjusting.");
    const int overflow = form.Left() + form.Width() - m.left() - m.width();
    form.SetWidth(form.Width() - overflow - kPlacementMargin);
  }
  LogForm("PositionOnActiveMonitor: After last adjustments: Form: Left=%d, Top=%d, Width=%d, Height=%d", form);
}

}  // namespace

void PlaceOnActiveMonitor(PlacementForm& form, const ktv::platform::ScreenInfo& screens,
                          bool centre) {
  WriteDebugLog(kLogGeneral, "PositionOnActiveMonitor: BEGIN");
  WriteDebugLog(kLogGeneral, "PositionOnActiveMonitor: Form [%ls] Left=%d, Top=%d, Width=%d, Height=%d",
                form.Name(), form.Left(), form.Top(), form.Width(), form.Height());
  const QList<ktv::platform::MonitorInfo> monitors = screens.Monitors();
  WriteDebugLog(kLogGeneral, "PositionOnActiveMonitor: MonitorCount: %d", static_cast<int>(monitors.size()));
  for (int i = 0; i < monitors.size(); ++i) LogMonitor(kMonitorLine, i, monitors[i].bounds);

  int active = 0;
  QRect m;
  try {
    int found = -1;
    try {
      // Has its own try block so that a failed mouse or monitor query still leads to the search by
      // the form's top instead of the fixed position below.
      found = MonitorUnderMouse(monitors, screens);
    } catch (const std::exception&) {
      found = -1;
    }
    active = found >= 0 ? found : MonitorAboveForm(monitors, form);
    // No monitor at all: nothing to place on.
    if (monitors.isEmpty()) throw std::exception();
    m = monitors[active].bounds;
    LogMonitor("PositionOnActiveMonitor: Active Monitor %d: Left=%d, Top=%d, Width=%d, Height=%d", active, m);
    Adjust(form, m, centre);
  } catch (const std::exception&) {
    // Reached with no monitors or after an exception while adjusting; the size stays as it is at
    // that point.
    form.SetTop(kPlacementMargin);
    form.SetLeft(kPlacementMargin);
  }
  // After an empty monitor list, m is still the null rectangle and is logged with zero width and
  // height.
  LogMonitor("PositionOnActiveMonitor: Active Monitor %d: Left=%d, Top=%d, Width=%d, Height=%d", active, m);
  LogForm("PositionOnActiveMonitor: FINAL Form: Left=%d, Top=%d, Width=%d, Height=%d", form);
  WriteDebugLog(kLogGeneral, "PositionOnActiveMonitor: END");
}

}  // namespace ktv::core

namespace {

// A top-level widget seen through its frame (outer) geometry.
class WidgetForm : public ktv::core::PlacementForm {
 public:
  // Borrows the widget, which must outlive this object; PositionOnActiveMonitor keeps it for one
  // call only.
  explicit WidgetForm(QWidget* widget) : widget_(widget) {}
  QString Name() const override { return widget_->objectName(); }
  int Left() const override { return widget_->frameGeometry().left(); }
  int Top() const override { return widget_->frameGeometry().top(); }
  int Width() const override { return widget_->frameGeometry().width(); }
  int Height() const override { return widget_->frameGeometry().height(); }
  // For a top-level widget, move() takes the position of the frame, which matches frameGeometry().
  void SetLeft(int left) override { widget_->move(left, Top()); }
  void SetTop(int top) override { widget_->move(Left(), top); }
  void SetWidth(int width) override {
    // resize() takes the size without the frame, so the frame's share is subtracted: an outer
    // width of 816 with 16 of frame resizes to 800.
    widget_->resize(width - FrameExtra().width(), widget_->height());
  }
  void SetHeight(int height) override {
    widget_->resize(widget_->width(), height - FrameExtra().height());
  }

 private:
  QSize FrameExtra() const { return widget_->frameGeometry().size() - widget_->geometry().size(); }
  QWidget* widget_;
};

}  // namespace

void PositionOnActiveMonitor(QWidget* form, bool centre) {
  // A null form is ignored.
  if (!form) return;
  WidgetForm placed(form);
  ktv::core::PlaceOnActiveMonitor(placed, ktv::platform::CurrentScreenInfo(), centre);
}
