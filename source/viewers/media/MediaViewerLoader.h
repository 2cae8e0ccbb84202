// The program's media viewer, loaded from the module beside the program
// (ktv_mediaplugin.so) the first time one is made.
#pragma once

#include "viewers/ViewerComponents.h"

#include <QString>

namespace ktv::mediaview {

// Whether the extension (upper case, with its dot) is a media row of cfg's
// file-type table.
bool IsMediaExtension(const QString& ext);

// The maker to register as RegisteredViewers().media.  It makes nothing when
// the module in the folder (the program's own by default) does not load.
ktv::viewers::ViewerMaker<ktv::viewers::MediaPlayer> StandardMediaViewerMaker(const QString& folder = QString());

// The versions FFmpeg and SDL2 report, through the module (loading it);
// empty when it does not load.
struct MediaLibraryVersions {
  QString ffmpeg;
  QString sdl;
};
MediaLibraryVersions LoadedMediaLibraryVersions(const QString& folder = QString());

}  // namespace ktv::mediaview
