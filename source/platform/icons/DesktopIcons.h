// Icons by freedesktop name: the desktop's theme, then the bundled set.
#pragma once

#include <QIcon>
#include <QString>

namespace ktv::platform {

// The theme used when the platform names none.
inline constexpr char kDefaultIconTheme[] = "Adwaita";

// Makes QIcon::fromTheme find the session's icon theme, or the default theme
// when the session gives none, and then the bundled icons.  Needs the
// application object; running it again changes nothing.
void InstallIconTheme();

// The icon QIcon::fromTheme gives, of which a PNG file of the theme at the
// size drawn is read as PNG: Qt's image reader, told no format, first
// loads each of its image plug-ins to ask whether it reads the file.  Any
// other file (SVG, a size drawn from another, the bundled set) is Qt's.
QIcon ThemeIcon(const QString& name);

// True when the theme or the bundled set holds an icon of that name.
bool HasIcon(const QString& name);

// The program's own icon.
QIcon ProgramIcon();

}  // namespace ktv::platform
