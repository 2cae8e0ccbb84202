// Writes a worksheet's comments: the comments part (authors and rich text)
// and the legacy VML drawing with one note shape per comment.  For the
// XLSX writer's worksheet builder to call once it writes these parts.
#pragma once

#include "components/spreadsheet/model/SpreadSheet.h"
#include "formats/containers/xml/XmlWriter.h"

#include <functional>
#include <string>

// Writes a run's "rPr" for the font (font-name element "rFont").
using TdxXLSXRunFontWriter = std::function<void(ktv::TdxXmlWriter&, const TdxSpreadSheetFontHandle&)>;
// Stores an image as a part related to the VML part and gives the relationship id.
using TdxXLSXImageWriter = std::function<std::u16string(const TdxSharedImageHandle&)>;

bool dxXLSXHasComments(const TdxSpreadSheetTableView& view);
// The whole comments part, root "comments" included.
void dxXLSXWriteComments(ktv::TdxXmlWriter& writer, const TdxSpreadSheetTableView& view, const TdxXLSXRunFontWriter& writeRunFont);
// The whole VML part, root "xml" included.
void dxXLSXWriteCommentsVML(ktv::TdxXmlWriter& writer, const TdxSpreadSheetTableView& view, const TdxXLSXImageWriter& writeImage);
