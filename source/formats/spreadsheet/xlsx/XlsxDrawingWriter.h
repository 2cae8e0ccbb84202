// Writes the pictures, shapes and text boxes of a worksheet (not its
// comments) as a DrawingML drawing part.  For the XLSX writer's worksheet
// builder to call once it writes this part.
#pragma once

#include "components/spreadsheet/model/SpreadSheet.h"
#include "formats/containers/xml/XmlWriter.h"

#include <functional>
#include <string>

// The drawing part's relationships: an image stored as one media part per
// image with a new relationship per reference, and a hyperlink target
// (external unless it is a reference inside the workbook).  Each gives the id.
struct TdxXLSXDrawingRelations {
  std::function<std::u16string(const TdxSharedImageHandle&)> Image;
  std::function<std::u16string(const std::u16string& target, bool external)> Hyperlink;
};

bool dxXLSXHasDrawingContainers(const TdxSpreadSheetTableView& view);
// The whole drawing part, root "xdr:wsDr" included.
void dxXLSXWriteDrawing(ktv::TdxXmlWriter& writer, const TdxSpreadSheetTableView& view, const TdxXLSXDrawingRelations& relations);
