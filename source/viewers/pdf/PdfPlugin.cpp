// The viewer as a module of its own (ktv_pdfplugin.so), loaded the first
// time the program makes one.
#include "components/imaging/pdf/PdfPageRenderer.h"
#include "viewers/ViewerModules.h"
#include "viewers/pdf/PdfViewerComponent.h"

extern "C" __attribute__((visibility("default"))) ktv::viewers::PdfViewer* ktvCreatePdfViewer(QWidget* parent) {
  return ktv::viewers::ModuleEntry(ktv::pdfview::StandardPdfViewerMaker(), parent);
}

// A page program started ahead, for a program given a PDF at its start.
extern "C" __attribute__((visibility("default"))) void ktvStartPdfPageProgram() {
  ktv::pdf::PdfPageRenderer::StartSpareProgram();
}
