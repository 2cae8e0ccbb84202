// The media viewer as a module of its own: FFmpeg and SDL2, with the hundred
// libraries they bring, are loaded only when the first media file plays.
#include "viewers/media/MediaViewerComponent.h"

extern "C" __attribute__((visibility("default"))) ktv::viewers::MediaPlayer* ktvCreateMediaViewer(
    QWidget* parent, bool (*isMediaExtension)(const QString& ext)) {
  try {
    return new ktv::mediaview::MediaViewerComponent(parent, isMediaExtension);
  } catch (...) {
    return nullptr;
  }
}
