// The viewer as a module of its own (ktv_sheetplugin.so), loaded the first
// time the program makes one.
#include "viewers/ViewerModules.h"
#include "viewers/spreadsheet/SheetViewerComponent.h"

extern "C" __attribute__((visibility("default"))) ktv::viewers::SpreadsheetViewer* ktvCreateSpreadsheetViewer(
    QWidget* parent) {
  return ktv::viewers::ModuleEntry(ktv::sheetview::StandardSpreadsheetViewerMaker(), parent);
}
