// The media viewer as a module of its own: FFmpeg and SDL2, with the hundred
// libraries they bring, are loaded only when the first media file plays.
#include "viewers/media/MediaViewerComponent.h"

#include <SDL.h>
extern "C" {
#include <libavutil/avutil.h>
}

#include <cstdio>

extern "C" __attribute__((visibility("default"))) ktv::viewers::MediaPlayer* ktvCreateMediaViewer(
    QWidget* parent, bool (*isMediaExtension)(const QString& ext)) {
  try {
    return new ktv::mediaview::MediaViewerComponent(parent, isMediaExtension);
  } catch (...) {
    return nullptr;
  }
}

// The versions FFmpeg and SDL2 report, for the about box.
extern "C" __attribute__((visibility("default"))) void ktvMediaLibraryVersions(const char** ffmpeg,
                                                                                const char** sdl) {
  static char sdlText[32];
  SDL_version version;
  SDL_GetVersion(&version);
  std::snprintf(sdlText, sizeof sdlText, "%u.%u.%u", unsigned(version.major), unsigned(version.minor),
                unsigned(version.patch));
  *ffmpeg = av_version_info();
  *sdl = sdlText;
}
