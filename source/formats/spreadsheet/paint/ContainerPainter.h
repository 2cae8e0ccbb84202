// Painting of a sheet's floating objects (pictures, shapes, text boxes and
// comments) with QPainter: the grid draws them over the cells and the HTML
// export draws them into the pictures beside its page.
#pragma once

#include "components/spreadsheet/model/SpreadSheet.h"

#include <QColor>
#include <QFont>

class QPainter;
class QRect;

namespace ktv::sheetpaint {

// The Qt font of a cell or text-box font, sized in pixels at 96 dpi.
QFont FontOf(const TdxSpreadSheetFontHandle& font);
// The colour of a model colour; the automatic and no-colour values and
// system colours give the fallback.
QColor ColorOf(TColor color, QColor fallback);
// Draws the container into the rectangle (its bounds in the painter's
// coordinates), rotated and flipped about its centre.  Pictures are decoded
// by the image engine; a type it cannot decode gives a grey placeholder.
void PaintContainer(QPainter& painter, const TdxSpreadSheet& book, const TdxSpreadSheetContainer& container, const QRect& rect);

}  // namespace ktv::sheetpaint
