// The viewer as a module of its own (ktv_documentplugin.so), loaded the first
// time the program makes one.
#include "viewers/ViewerModules.h"
#include "viewers/document/DocumentViewerComponent.h"

extern "C" __attribute__((visibility("default"))) ktv::viewers::DocumentViewer* ktvCreateDocumentViewer(
    QWidget* parent) {
  return ktv::viewers::ModuleEntry(ktv::docview::StandardDocumentViewerMaker(), parent);
}
