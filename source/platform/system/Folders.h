// Where things live on this system: the special folders, the temporary
// folders and the running program.  Every folder returned ends in "/".
#pragma once

#include <QString>

#include <optional>

namespace ktv::platform {

// Special folders by index: 1 desktop, 4 documents, 9 videos (the XDG user
// folders), 6 roaming application data ($XDG_CONFIG_HOME, else ~/.config),
// 7 local application data ($XDG_DATA_HOME, else ~/.local/share).  Index 3
// (the drives, no path) and the indexes with no folder here (2, 5, 8) fail;
// 0 and indexes above 9 are refused.  The folder need not exist.
std::optional<QString> SpecialFolder(int index);

// $TMPDIR, else /tmp.
QString TempFolder();

// A folder of this user's own inside the temporary folder (mode 0700),
// created when missing.  Fails (nullopt) when the place is taken by a symlink,
// by something that is no folder, or by a folder of another user, or when it
// cannot be created.  A folder of ours with wider rights is narrowed to 0700.
std::optional<QString> PrivateTempFolder();

// The running program's absolute path, and its folder.
QString ProgramPath();
QString ProgramFolder();

}  // namespace ktv::platform
