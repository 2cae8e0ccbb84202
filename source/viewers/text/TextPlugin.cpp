// The viewer as a module of its own (ktv_textplugin.so), loaded the first
// time the program makes one.
#include "viewers/ViewerModules.h"
#include "viewers/text/TextViewerComponent.h"

extern "C" __attribute__((visibility("default"))) ktv::viewers::TextViewer* ktvCreateTextViewer(QWidget* parent) {
  return ktv::viewers::ModuleEntry(ktv::viewers::StandardTextViewerMaker(), parent);
}
