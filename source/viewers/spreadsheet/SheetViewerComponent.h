// The spreadsheet viewer: the grid view ViewerXLSGridDX over the workbook
// model, with sheet tabs, loading and saving through the spreadsheet
// format registry, printing on Letter pages.
#pragma once

#include "viewers/ViewerComponents.h"

#include <memory>

class TdxSpreadSheet;

namespace ktv::sheetview {

// The maker registered as RegisteredViewers().spreadsheet.
ktv::viewers::ViewerMaker<ktv::viewers::SpreadsheetViewer> StandardSpreadsheetViewerMaker();

}  // namespace ktv::sheetview
