// Placing a form on the monitor the user works on (the one under the mouse
// pointer), within the monitor's whole bounds, with a margin of 20 pixels.
#pragma once

#include <QRect>
#include <QString>

class QWidget;

namespace ktv::platform {
class ScreenInfo;
}

namespace ktv::core {

inline constexpr int kPlacementMargin = 20;

// What the placement reads and sets of a form: its outer geometry.  Setting a
// side applies at once, within the form's own size limits.
class PlacementForm {
 public:
  virtual ~PlacementForm() = default;
  virtual QString Name() const = 0;
  virtual int Left() const = 0;
  virtual int Top() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void SetLeft(int left) = 0;
  virtual void SetTop(int top) = 0;
  virtual void SetWidth(int width) = 0;
  virtual void SetHeight(int height) = 0;
};

void PlaceOnActiveMonitor(PlacementForm& form, const ktv::platform::ScreenInfo& screens,
                          bool centre);

}  // namespace ktv::core

// Moves (and if needed shrinks) the window so that it lies on the active
// monitor; centred there with `centre`.
void PositionOnActiveMonitor(QWidget* form, bool centre);
