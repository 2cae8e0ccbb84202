// Probes that only mean something on Windows, answered as a current Windows
// system answers them.
#pragma once

#include <QString>

namespace ktv::platform {

// The classified system version: -1, "not classified", as on every current
// system.  The text gets a display name.
inline int GetWindowsVersionText(QString& text) {
  text = "Linux";
  return -1;
}

// Whether the user may change file associations: always, the associations
// being per user here.
inline bool HasAdminRights() { return true; }

// No DirectX here.
inline int GetDirectXVersion() { return 0; }

// The program's named start-up mutex is never tested; creating it does nothing.
inline void CreateNamedMutex(const QString& name) {}

}  // namespace ktv::platform
