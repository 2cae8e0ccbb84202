// The grid of one sheet: paints the visible cells only (values under their
// number formats, fonts, fills, merged areas, frozen panes), with row and
// column headers.
#pragma once

#include <QAbstractScrollArea>

class TdxSpreadSheet;
class TdxSpreadSheetTableView;
class QPainter;

namespace ktv::sheetview {

class SheetGrid : public QAbstractScrollArea {
 public:
  explicit SheetGrid(QWidget* parent);
  void SetSheet(TdxSpreadSheet* book, TdxSpreadSheetTableView* sheet);
  void SetZoom(int percent);
  int Zoom() const { return zoom_; }
  // Paints the cells of rows [firstRow, lastRow] and columns [firstColumn,
  // lastColumn] from the painter's origin, at 96 dpi units (printing).
  static void PaintCells(QPainter& painter, const TdxSpreadSheet& book, const TdxSpreadSheetTableView& sheet, int firstRow,
                         int lastRow, int firstColumn, int lastColumn, bool gridLines);
  static int ColumnWidth(const TdxSpreadSheetTableView& sheet, int column);
  static int RowHeight(const TdxSpreadSheetTableView& sheet, int row);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateScrollBars();
  TdxSpreadSheet* book_ = nullptr;
  TdxSpreadSheetTableView* sheet_ = nullptr;
  int zoom_ = 100;
};

}  // namespace ktv::sheetview
