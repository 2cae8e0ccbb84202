// Window helpers of the media player.
#pragma once

class QWidget;

// Brings the control's window to the front (restoring it when minimised);
// true when it is the active window afterwards.
bool ForceForegroundWindow(QWidget* control);

// The primary mouse button is down at this moment.
bool QVIsMouseDown();
