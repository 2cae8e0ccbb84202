/*
 * Activates a control's top-level window and reads the left mouse button from Qt.
 */
#include "core/QVUtils.h"

#include <QApplication>
#include <QWidget>

bool ForceForegroundWindow(QWidget* control) {
  if (!control) return false;
  QWidget* window = control->window();
  // Asking for the identifier makes Qt create the native window.
  window->winId();
  if (window->isMinimized()) window->showNormal();
  if (window->isActiveWindow()) return true;
  window->raise();
  window->activateWindow();
  return window->isActiveWindow();
}

bool QVIsMouseDown() { return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0; }
