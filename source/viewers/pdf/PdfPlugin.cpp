// The viewer as a module of its own (ktv_pdfplugin.so), loaded the first
// time the program makes one.
#include "viewers/ViewerModules.h"
#include "viewers/pdf/PdfViewerComponent.h"

extern "C" __attribute__((visibility("default"))) ktv::viewers::PdfViewer* ktvCreatePdfViewer(QWidget* parent) {
  return ktv::viewers::ModuleEntry(ktv::pdfview::StandardPdfViewerMaker(), parent);
}
