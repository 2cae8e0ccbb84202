// A worksheet's DrawingML drawing part: one floating container per anchor
// (a picture, a shape or a text box; a chart becomes an empty rectangle),
// with its anchor, names, locks, rotation, hyperlink, fill, line, crop and
// text runs.  Media parts become shared images, each loaded once.
#pragma once

#include "formats/spreadsheet/xlsx/XLSXReader.h"

class TdxXLSXDrawingReader : public TdxXLSXCustomDocumentReader {
 public:
  TdxXLSXDrawingReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName, TdxSpreadSheetTableView& view);
  TdxSpreadSheetTableView& View() { return view_; }

 private:
  TdxSpreadSheetTableView& view_;
};

// EMU to pixels at 96 per inch, rounded; shared with the writer.
int dxXLSXEMUToPixels(int64_t emu);
// The model's shape colour and texture of a DrawingML brush (a gradient
// gives its first stop).
void dxXLSXBrushToShape(TdxSpreadSheet& book, const TdxGPBrush& brush, TdxSpreadSheetShape& shape);
