// The viewer as a module of its own (ktv_imageplugin.so), loaded the first
// time the program makes one.
#include "viewers/ViewerModules.h"
#include "viewers/image/ImageViewerComponent.h"

extern "C" __attribute__((visibility("default"))) ktv::viewers::ImageViewer* ktvCreateImageViewer(QWidget* parent) {
  return ktv::viewers::ModuleEntry(ktv::imageview::StandardImageViewerMaker(), parent);
}
