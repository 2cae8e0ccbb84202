// The grid of one sheet: paints the visible cells only (values under their
// number formats and conditional formats, fonts, fills, merged areas, frozen
// panes, pictures, shapes, text boxes and comment marks), with row and
// column headers, and keeps the selected area.
#pragma once

#include "components/spreadsheet/model/SpreadSheet.h"

#include <QAbstractScrollArea>

#include <functional>

class TdxSpreadSheet;
class TdxSpreadSheetTableView;
class QPainter;

namespace ktv::sheetview {

class SheetGrid : public QAbstractScrollArea {
 public:
  explicit SheetGrid(QWidget* parent);
  void SetSheet(TdxSpreadSheet* book, TdxSpreadSheetTableView* sheet);
  // Percent, 10-400.
  void SetZoom(int percent);
  int Zoom() const { return zoom_; }
  // The grid's lines and the row and column headings (both shown at first).
  void SetShowGridLines(bool show);
  bool ShowGridLines() const { return showGridLines_; }
  void SetShowHeadings(bool show);
  bool ShowHeadings() const { return showHeadings_; }
  // Formula cells show their formulas instead of their results.
  void SetShowFormulas(bool show);
  bool ShowFormulas() const { return showFormulas_; }
  // The selected cells (one cell at least) and the focused cell (the
  // selection's anchor); selecting scrolls the focused cell into view.
  const TdxSpreadSheetArea& Selection() const { return selection_; }
  void Select(const TdxSpreadSheetArea& area, int focusRow, int focusColumn);
  int FocusedRow() const { return focusRow_; }
  // Called after every change of the selection.
  std::function<void()> OnSelectionChanged;
  int FocusedColumn() const { return focusColumn_; }
  // Paints the cells of rows [firstRow, lastRow] and columns [firstColumn,
  // lastColumn] from the painter's origin, at 96 dpi units (printing).
  static void PaintCells(QPainter& painter, TdxSpreadSheet& book, const TdxSpreadSheetTableView& sheet, int firstRow,
                         int lastRow, int firstColumn, int lastColumn, bool gridLines, bool formulas = false);
  // Column widths count digits of the workbook's default font.  The model
  // converts them on that font's usual metrics; the font that draws the
  // cells (a substitute where it is not installed) may have wider digits,
  // and the columns widen with them, so that a column holds the digits its
  // width names.  The factor from the model's pixels to the drawn ones.
  static double ColumnScale(const TdxSpreadSheet& book);
  static int ScaledColumnWidth(const TdxSpreadSheetTableView& sheet, int column, double scale);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void UpdateScrollBars();
  // The rows that fit the view from the first one shown (one at least).
  int VisibleRows() const;
  int HeaderWidth() const;
  int HeaderHeight() const;
  void ScrollTo(int row, int column);
  // The cell under a viewport point; false over the headers.
  bool CellAt(const QPoint& point, int& row, int& column) const;
  TdxSpreadSheet* book_ = nullptr;
  TdxSpreadSheetTableView* sheet_ = nullptr;
  int ColumnPixels(int column) const { return ScaledColumnWidth(*sheet_, column, columnScale_); }
  int zoom_ = 100;
  double columnScale_ = 1;
  bool showGridLines_ = true, showHeadings_ = true, showFormulas_ = false;
  TdxSpreadSheetArea selection_{0, 0, 0, 0};
  int focusRow_ = 0, focusColumn_ = 0;
};

}  // namespace ktv::sheetview
