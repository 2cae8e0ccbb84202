#include "viewers/spreadsheet/SheetGrid.h"

#include "components/spreadsheet/formula/Formula.h"
#include "components/spreadsheet/model/NumberFormat.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

namespace ktv::sheetview {

namespace {

constexpr int kHeaderWidth = 48;
constexpr int kHeaderHeight = 20;

QColor ColorOf(TColor c, QColor fallback) {
  if (c == clDefault || c == clNone || (c & 0xFF000000u)) return fallback;
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

}  // namespace

SheetGrid::SheetGrid(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("SheetGrid"));
  viewport()->setBackgroundRole(QPalette::Base);
  horizontalScrollBar()->setSingleStep(1);
  verticalScrollBar()->setSingleStep(1);
}

void SheetGrid::SetSheet(TdxSpreadSheet* book, TdxSpreadSheetTableView* sheet) {
  book_ = book;
  sheet_ = sheet;
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  UpdateScrollBars();
  viewport()->update();
}

void SheetGrid::SetZoom(int percent) {
  zoom_ = std::clamp(percent, 10, 400);
  viewport()->update();
}

int SheetGrid::ColumnWidth(const TdxSpreadSheetTableView& sheet, int column) {
  auto it = sheet.Columns().find(column);
  if (it != sheet.Columns().end()) return it->second.Visible ? (it->second.Size >= 0 ? it->second.Size : sheet.DefaultColumnWidth) : 0;
  return sheet.DefaultColumnWidth;
}

int SheetGrid::RowHeight(const TdxSpreadSheetTableView& sheet, int row) {
  auto it = sheet.Rows().find(row);
  if (it != sheet.Rows().end()) return it->second.Visible ? (it->second.Size >= 0 ? it->second.Size : sheet.DefaultRowHeight) : 0;
  return sheet.DefaultRowHeight;
}

void SheetGrid::UpdateScrollBars() {
  if (!sheet_) return;
  TdxSpreadSheetArea used = sheet_->Dimensions();
  // Scrolling is by rows and columns; a few beyond the used area.
  verticalScrollBar()->setRange(0, std::max(0, (used.IsValid() ? used.Bottom : 0) + 20));
  horizontalScrollBar()->setRange(0, std::max(0, (used.IsValid() ? used.Right : 0) + 5));
}

void SheetGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void SheetGrid::PaintCells(QPainter& painter, const TdxSpreadSheet& book, const TdxSpreadSheetTableView& sheet, int firstRow,
                           int lastRow, int firstColumn, int lastColumn, bool gridLines) {
  std::vector<int> xs{0}, ys{0};
  for (int c = firstColumn; c <= lastColumn; ++c) xs.push_back(xs.back() + ColumnWidth(sheet, c));
  for (int r = firstRow; r <= lastRow; ++r) ys.push_back(ys.back() + RowHeight(sheet, r));
  auto cellRect = [&](int r, int c) {
    int r2 = r, c2 = c;
    if (const TdxSpreadSheetArea* m = sheet.FindMergedArea(r, c)) r2 = std::min(m->Bottom, lastRow), c2 = std::min(m->Right, lastColumn);
    return QRect(xs[size_t(c - firstColumn)], ys[size_t(r - firstRow)], xs[size_t(c2 - firstColumn + 1)] - xs[size_t(c - firstColumn)],
                 ys[size_t(r2 - firstRow + 1)] - ys[size_t(r - firstRow)]);
  };
  if (gridLines) {
    painter.setPen(QColor(0xD0, 0xD7, 0xE5));
    for (int x : xs) painter.drawLine(x, 0, x, ys.back());
    for (int y : ys) painter.drawLine(0, y, xs.back(), y);
  }
  const auto& rows = sheet.Rows();
  for (auto it = rows.lower_bound(firstRow); it != rows.end() && it->first <= lastRow; ++it) {
    for (const auto& cell : it->second.Cells) {
      int c = cell.ColumnIndex();
      if (c < firstColumn || c > lastColumn) continue;
      const TdxSpreadSheetArea* merged = sheet.FindMergedArea(it->first, c);
      if (merged && (merged->Top != it->first || merged->Left != c)) continue;
      QRect rect = cellRect(it->first, c);
      const TdxCellStyleHandle& style = cell.Style() ? cell.Style() : book.CellStyles().DefaultStyle();
      if (style->Brush && style->Brush->BackgroundColor != clDefault)
        painter.fillRect(rect.adjusted(1, 1, 0, 0), ColorOf(style->Brush->BackgroundColor, Qt::white));
      if (cell.IsEmpty()) continue;
      TdxSpreadSheetValue value = cell.AsValue();
      TdxNumberFormatResult shown = FormatValue(value, style->DataFormat->FormatCode,
                                                book.OptionsView.DateTimeSystem == TdxSpreadSheetDateTimeSystem::dts1904);
      QFont font(QString::fromStdU16String(style->Font->Name));
      font.setPixelSize(std::max(1, style->Font->Size * 96 / 72));
      font.setBold(style->Font->Style & fsBold);
      font.setItalic(style->Font->Style & fsItalic);
      font.setUnderline(style->Font->Style & fsUnderline);
      font.setStrikeOut(style->Font->Style & fsStrikeOut);
      painter.setFont(font);
      QColor text = ColorOf(shown.Color != clDefault ? shown.Color : style->Font->Color, Qt::black);
      painter.setPen(text);
      Qt::Alignment align = Qt::AlignVCenter;
      switch (style->AlignHorz) {
        case TdxSpreadSheetDataAlignHorz::ssahLeft: align |= Qt::AlignLeft; break;
        case TdxSpreadSheetDataAlignHorz::ssahCenter: align |= Qt::AlignHCenter; break;
        case TdxSpreadSheetDataAlignHorz::ssahRight: align |= Qt::AlignRight; break;
        default:
          align |= value.kind == TdxSpreadSheetValue::Kind::Number ? Qt::AlignRight
                   : value.kind == TdxSpreadSheetValue::Kind::String ? Qt::AlignLeft
                                                                      : Qt::AlignHCenter;
      }
      int flags = int(align) | ((style->States & csWordWrap) ? Qt::TextWordWrap : 0);
      painter.drawText(rect.adjusted(3, 1, -3, -1), flags, QString::fromStdU16String(shown.Text));
    }
  }
}

void SheetGrid::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), Qt::white);
  if (!sheet_ || !book_) return;
  const double scale = zoom_ / 100.0;
  painter.scale(scale, scale);
  const int width = int(viewport()->width() / scale), height = int(viewport()->height() / scale);
  // Frozen rows and columns stay; the rest scrolls.
  const int frozenRows = std::max(0, sheet_->FrozenRow), frozenColumns = std::max(0, sheet_->FrozenColumn);
  const int firstRow = frozenRows + verticalScrollBar()->value();
  const int firstColumn = frozenColumns + horizontalScrollBar()->value();
  auto lastVisible = [](int first, int extent, auto size) {
    int last = first, used = 0;
    while (used < extent && last < 1048575) used += size(last++);
    return last;
  };
  auto rowSize = [&](int r) { return RowHeight(*sheet_, r); };
  auto colSize = [&](int c) { return ColumnWidth(*sheet_, c); };
  int frozenHeight = 0, frozenWidth = 0;
  for (int r = 0; r < frozenRows; ++r) frozenHeight += rowSize(r);
  for (int c = 0; c < frozenColumns; ++c) frozenWidth += colSize(c);
  const int lastRow = lastVisible(firstRow, height - kHeaderHeight - frozenHeight, rowSize);
  const int lastColumn = std::min(16383, lastVisible(firstColumn, width - kHeaderWidth - frozenWidth, colSize));
  auto paintBlock = [&](int x, int y, int r1, int r2, int c1, int c2) {
    if (r2 < r1 || c2 < c1) return;
    painter.save();
    painter.translate(x, y);
    PaintCells(painter, *book_, *sheet_, r1, r2, c1, c2, true);
    painter.restore();
  };
  const int x0 = kHeaderWidth, y0 = kHeaderHeight;
  paintBlock(x0, y0, 0, frozenRows - 1, 0, frozenColumns - 1);
  paintBlock(x0 + frozenWidth, y0, 0, frozenRows - 1, firstColumn, lastColumn);
  paintBlock(x0, y0 + frozenHeight, firstRow, lastRow, 0, frozenColumns - 1);
  paintBlock(x0 + frozenWidth, y0 + frozenHeight, firstRow, lastRow, firstColumn, lastColumn);
  // headers
  painter.setFont(QFont());
  painter.setPen(Qt::darkGray);
  painter.fillRect(0, 0, width, kHeaderHeight, QColor(0xF0, 0xF0, 0xF0));
  painter.fillRect(0, 0, kHeaderWidth, height, QColor(0xF0, 0xF0, 0xF0));
  int x = x0;
  auto header = [&](int c) {
    int w = colSize(c);
    painter.drawText(QRect(x, 0, w, kHeaderHeight), Qt::AlignCenter, QString::fromStdU16String(ColumnName(c)));
    x += w;
  };
  for (int c = 0; c < frozenColumns; ++c) header(c);
  for (int c = firstColumn; c <= lastColumn; ++c) header(c);
  int y = y0;
  auto rowHeader = [&](int r) {
    int h = rowSize(r);
    painter.drawText(QRect(0, y, kHeaderWidth, h), Qt::AlignCenter, QString::number(r + 1));
    y += h;
  };
  for (int r = 0; r < frozenRows; ++r) rowHeader(r);
  for (int r = firstRow; r <= lastRow; ++r) rowHeader(r);
}

}  // namespace ktv::sheetview
