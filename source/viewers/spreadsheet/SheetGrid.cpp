/*
 * Draws a worksheet in a scroll area and turns clicks and keys into a selection. Scroll bars count
 * rows and columns, not pixels, starting after the frozen ones; zoom is a scale on the painter, so
 * sizes are worked out in unzoomed pixels and mouse positions are divided back. paintEvent splits
 * the view into up to four blocks around the frozen panes, has PaintCells draw each from its own
 * origin, then adds the selection and headings. Clicks and keys mostly end in Select, which
 * scrolls to the focus cell, repaints and reports the change.
 */
#include "viewers/spreadsheet/SheetGrid.h"

#include "components/spreadsheet/formula/ConditionalFormatting.h"
#include "components/spreadsheet/formula/Formula.h"
#include "components/spreadsheet/model/ColumnWidthHelper.h"
#include "components/spreadsheet/model/NumberFormat.h"
#include "formats/spreadsheet/paint/ContainerPainter.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>
#include <cstdio>
#include <optional>

namespace ktv::sheetview {

using sheetpaint::ColorOf;
using sheetpaint::FontOf;

namespace {

constexpr int kHeaderWidth = 48;
constexpr int kHeaderHeight = 20;

}  // namespace

SheetGrid::SheetGrid(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("SheetGrid"));
  viewport()->setBackgroundRole(QPalette::Base);
  horizontalScrollBar()->setSingleStep(1);
  verticalScrollBar()->setSingleStep(1);
}

// Compares the widest digit of the default font, as Qt measures it, with the digit width the
// column widths are based on. If 7 is expected and 8.4 is measured, the scale is 1.2 and columns
// widen so that their digits still fit. The clamp holds an odd font to between half and double
// width; a font that measures 0 gives 1.0.
double SheetGrid::ColumnScale(const TdxSpreadSheet& book) {
  const TdxSpreadSheetFontHandle& font = *book.CellStyles().DefaultStyle()->Font;
  const QFontMetricsF metrics(FontOf(font));
  double digit = 0;
  for (char16_t d = u'0'; d <= u'9'; ++d) digit = std::max(digit, metrics.horizontalAdvance(QChar(d)));
  const int expected = TdxSpreadSheetExcelColumnWidthHelper(font).MaxDigitWidth();
  return digit > 0 ? std::clamp(digit / expected, 0.5, 2.0) : 1.0;
}

int SheetGrid::ScaledColumnWidth(const TdxSpreadSheetTableView& sheet, int column, double scale) {
  return int(std::lround(sheet.ColumnWidth(column) * scale));
}

// Both pointers are kept and used again when painting, so the objects must live until another
// SetSheet replaces them; null shows an empty view. The selection handler runs before the scroll
// bars go back to 0, so it must not rely on the scroll position.
void SheetGrid::SetSheet(TdxSpreadSheet* book, TdxSpreadSheetTableView* sheet) {
  book_ = book;
  sheet_ = sheet;
  columnScale_ = book ? ColumnScale(*book) : 1.0;
  selection_ = {0, 0, 0, 0};
  focusRow_ = focusColumn_ = 0;
  if (OnSelectionChanged) OnSelectionChanged();
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  UpdateScrollBars();
  viewport()->update();
}

void SheetGrid::SetShowGridLines(bool show) {
  showGridLines_ = show;
  viewport()->update();
}

void SheetGrid::SetShowHeadings(bool show) {
  showHeadings_ = show;
  viewport()->update();
}

void SheetGrid::SetShowFormulas(bool show) {
  showFormulas_ = show;
  viewport()->update();
}

// Hidden headings have size 0, so painting and hit testing use the same sums with or without them.
int SheetGrid::HeaderWidth() const { return showHeadings_ ? kHeaderWidth : 0; }
int SheetGrid::HeaderHeight() const { return showHeadings_ ? kHeaderHeight : 0; }

void SheetGrid::SetZoom(int percent) {
  // The lower limit also keeps the scale above 0, which the pixel conversions divide by.
  zoom_ = std::clamp(percent, 10, 400);
  viewport()->update();
}

// Areas are written left, top, right, bottom. The far edges are cut to the sheet and the focus is
// then pulled inside the area, so the focus cell is part of the selection. An invalid area changes
// nothing and calls no handler.
void SheetGrid::Select(const TdxSpreadSheetArea& area, int focusRow, int focusColumn) {
  if (!area.IsValid()) return;
  selection_ = area;
  selection_.Right = std::min(selection_.Right, kMaxSheetColumn);
  selection_.Bottom = std::min(selection_.Bottom, kMaxSheetRow);
  focusRow_ = std::clamp(focusRow, selection_.Top, selection_.Bottom);
  focusColumn_ = std::clamp(focusColumn, selection_.Left, selection_.Right);
  ScrollTo(focusRow_, focusColumn_);
  viewport()->update();
  if (OnSelectionChanged) OnSelectionChanged();
}

void SheetGrid::ScrollTo(int row, int column) {
  if (!sheet_) return;
  const int frozenRows = std::max(0, sheet_->FrozenRow), frozenColumns = std::max(0, sheet_->FrozenColumn);
  const double scale = zoom_ / 100.0;
  const int height = int(viewport()->height() / scale) - HeaderHeight(), width = int(viewport()->width() / scale) - HeaderWidth();
  if (row >= frozenRows) {
    // A scroll bar cuts a value to its maximum, so the range has to grow before a row beyond it
    // can be reached.
    if (verticalScrollBar()->maximum() < row) verticalScrollBar()->setMaximum(row + 20);
    // The bar's value counts from the first unfrozen row: with 2 frozen rows and a value of 5, the
    // top scrolling row has index 7.
    int first = frozenRows + verticalScrollBar()->value();
    if (row < first) verticalScrollBar()->setValue(row - frozenRows);
    else {
      int used = 0;
      // Adds up the heights from the first scrolled row through the wanted one. If they come to
      // too much, the wanted row becomes the top one, not the bottom one.
      for (int r = first; r <= row; ++r) used += sheet_->RowHeight(r);
      if (used > height) verticalScrollBar()->setValue(row - frozenRows);
    }
  }
  if (column >= frozenColumns) {
    if (horizontalScrollBar()->maximum() < column) horizontalScrollBar()->setMaximum(column + 5);
    int first = frozenColumns + horizontalScrollBar()->value();
    if (column < first) horizontalScrollBar()->setValue(column - frozenColumns);
    else {
      int used = 0;
      for (int c = first; c <= column; ++c) used += ColumnPixels(c);
      if (used > width) horizontalScrollBar()->setValue(column - frozenColumns);
    }
  }
}

// Takes a point in viewport pixels and gives false over the headings or without a sheet, in which
// case row and column must not be used.
bool SheetGrid::CellAt(const QPoint& point, int& row, int& column) const {
  if (!sheet_) return false;
  const double scale = zoom_ / 100.0;
  int x = int(point.x() / scale) - HeaderWidth(), y = int(point.y() / scale) - HeaderHeight();
  if (x < 0 || y < 0) return false;
  const int frozenRows = std::max(0, sheet_->FrozenRow), frozenColumns = std::max(0, sheet_->FrozenColumn);
  // Walks the frozen cells first and then goes on from the first scrolled one, taking each size
  // off the offset. With rows of 20, none frozen and a scroll value of 3, an offset of 45 passes
  // rows 3 and 4 and ends in row 5. A row of height 0 is passed over, because an offset of 0 or
  // more is never less than 0.
  auto walk = [](int offset, int frozen, int first, int last, auto size) {
    int index = 0;
    for (; index < frozen; ++index) {
      if (offset < size(index)) return index;
      offset -= size(index);
    }
    for (index = first; index < last; ++index) {
      if (offset < size(index)) return index;
      offset -= size(index);
    }
    return last;
  };
  row = walk(y, frozenRows, frozenRows + verticalScrollBar()->value(), kMaxSheetRow,
             [this](int r) { return sheet_->RowHeight(r); });
  column = walk(x, frozenColumns, frozenColumns + horizontalScrollBar()->value(), kMaxSheetColumn,
                [this](int c) { return ColumnPixels(c); });
  return true;
}

void SheetGrid::mousePressEvent(QMouseEvent* event) {
  int row = 0, column = 0;
  if (event->button() != Qt::LeftButton || !CellAt(event->position().toPoint(), row, column)) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  setFocus();
  if (event->modifiers() & Qt::ShiftModifier) {
    // The focus cell is the fixed corner and does not move, so further Shift clicks pivot on it.
    // With the focus at row 5, column 2, a click at row 3, column 4 selects rows 3 to 5 and
    // columns 2 to 4.
    TdxSpreadSheetArea area{std::min(column, focusColumn_), std::min(row, focusRow_), std::max(column, focusColumn_),
                            std::max(row, focusRow_)};
    selection_ = area;
    viewport()->update();
    if (OnSelectionChanged) OnSelectionChanged();
    return;
  }
  Select({column, row, column, row}, row, column);
}

// A handled key moves the focus and reduces the selection to that one cell. Keys not listed go to
// the base class; End without Ctrl is dropped here.
void SheetGrid::keyPressEvent(QKeyEvent* event) {
  int row = focusRow_, column = focusColumn_;
  switch (event->key()) {
    case Qt::Key_Up: row = std::max(0, row - 1); break;
    case Qt::Key_Down: row = std::min(kMaxSheetRow, row + 1); break;
    case Qt::Key_Left: column = std::max(0, column - 1); break;
    case Qt::Key_Right: column = std::min(kMaxSheetColumn, column + 1); break;
    case Qt::Key_PageUp: row = std::max(0, row - VisibleRows()); break;
    case Qt::Key_PageDown: row = std::min(kMaxSheetRow, row + VisibleRows()); break;
    // Home: the row's first column; with Ctrl A1.  Ctrl+End: the used area's last cell.
    case Qt::Key_Home:
      column = 0;
      if (event->modifiers() & Qt::ControlModifier) row = 0;
      break;
    case Qt::Key_End: {
      if (!(event->modifiers() & Qt::ControlModifier) || !sheet_) return;
      const TdxSpreadSheetArea used = sheet_->Dimensions();
      // An empty sheet has no valid used area, so Ctrl+End then goes to A1.
      row = used.IsValid() ? used.Bottom : 0;
      column = used.IsValid() ? used.Right : 0;
      break;
    }
    default: QAbstractScrollArea::keyPressEvent(event); return;
  }
  Select({column, row, column, row}, row, column);
}

// Counts whole rows from the first scrolled one; a row that is cut off does not count. The result
// is at least 1, so that Page Up and Page Down still move when a single row is taller than the
// view.
int SheetGrid::VisibleRows() const {
  if (!sheet_) return 1;
  const int height = int(viewport()->height() / (zoom_ / 100.0)) - HeaderHeight();
  int rows = 0, used = 0;
  for (int r = std::max(0, sheet_->FrozenRow) + verticalScrollBar()->value(); r <= kMaxSheetRow; ++r) {
    used += sheet_->RowHeight(r);
    if (used > height) break;
    ++rows;
  }
  return std::max(1, rows);
}

// Indexes start at 0: a last used row of 99 gives a range of 0 to 119, and an empty sheet gives 0
// to 20.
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

namespace {

// The icon of an icon set: a disc coloured from red (lowest) to green.
void PaintIcon(QPainter& painter, const QRect& cell, const TdxSpreadSheetIconResult& icon) {
  const int count = IconSetPresets()[size_t(icon.Preset)].IconCount;
  // Runs from 0 for the lowest icon to 1 for the highest. The middle one of three gives 0.5 and
  // the colour (0x70, 0x70, 0x30); a set of one icon would divide by 0 and takes 1 instead.
  const double t = count > 1 ? double(icon.Index) / (count - 1) : 1;
  const int size = std::max(4, std::min(cell.height() - 4, 12));
  QRect disc(cell.left() + 2, cell.center().y() - size / 2, size, size);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(int(0xE0 * (1 - t)), int(0xB0 * t + 0x30 * (1 - t)), 0x30));
  painter.drawEllipse(disc);
  // A brush left set would fill the frame of the next data bar, which is drawn with drawRect.
  painter.setBrush(Qt::NoBrush);
}

// True for "General" in any mix of case and for an empty code. The bit 0x20 turns an ASCII capital
// into its small letter.
bool IsGeneralCode(std::u16string_view code) {
  if (code.size() != 7 && !code.empty()) return false;
  for (size_t i = 0; i < code.size(); ++i)
    if (code[i] > 0x7F || (code[i] | 0x20) != "general"[i]) return false;
  return true;
}

// A General number shown in `width`: fewer decimals, then the exponent form,
// and "###" when not even that fits; never a cut piece of the number.
QString FitGeneralNumber(double value, const QFontMetrics& metrics, int width) {
  auto fits = [&](const QString& s) { return metrics.horizontalAdvance(s) <= width; };
  char buf[64];
  // Takes off zeros after the decimal point and then a bare point: "1.500" becomes "1.5" and
  // "3.000" becomes "3". A text without a point comes back untouched, so "100" keeps its zeros.
  auto trimmed = [](std::string s) {
    if (s.find('.') == std::string::npos) return s;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
  };
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-9 && magnitude < 1e15) {
    // Starts with 15 digits in all: 1234.5678 has 4 before the point, so the first try has 11
    // decimals. In room for six equally wide characters it goes through "1234.568" and "1234.57"
    // and settles on "1234.6".
    const int integerDigits = magnitude >= 1 ? int(std::floor(std::log10(magnitude))) + 1 : 1;
    for (int decimals = std::max(0, 15 - integerDigits); decimals >= 0; --decimals) {
      // A half rounds away from zero, as the spreadsheet programs round it
      // (the C library rounds an exact half to even).
      const double scaled = value * std::pow(10.0, decimals);
      // 0.125 at 2 decimals scales to exactly 12.5. Moving the value one step away from zero makes
      // the C library print 0.13 rather than 0.12; the target value * 2 gives the right direction
      // for negative numbers too.
      const bool half = std::fabs(scaled) < 4e15 && std::fabs(scaled - std::trunc(scaled)) == 0.5;
      std::snprintf(buf, sizeof buf, "%.*f", decimals, half ? std::nextafter(value, value * 2) : value);
      std::string s = trimmed(buf);
      if (s == "-0") s = "0";
      // 0.004 would become "0" at 2 decimals; the loop ends there and the exponent form can show
      // "4E-03".
      if (s == "0" && value != 0) break;  // a rounded-away value is no value
      if (fits(QString::fromLatin1(s))) return QString::fromLatin1(s);
    }
  }
  for (int mantissa = 5; mantissa >= 0; --mantissa) {
    std::snprintf(buf, sizeof buf, "%.*E", mantissa, value);
    // The copy is needed because buf is written again below while the pieces of s are still being
    // read.
    std::string s = buf;
    const size_t e = s.find('E');
    const int exponent = std::atoi(s.c_str() + e + 1);
    // Trims the mantissa and writes the exponent with at least two digits, so 1500 becomes
    // "1.5E+03".
    std::snprintf(buf, sizeof buf, "%sE%c%02d", trimmed(s.substr(0, e)).c_str(), exponent < 0 ? '-' : '+', std::abs(exponent));
    if (fits(QString::fromLatin1(buf))) return QString::fromLatin1(buf);
  }
  // An empty result tells the caller that nothing fitted and that it should fill the cell with
  // "#".
  return {};
}

// As many "#" as fill `width` (one at least).
QString Hashes(const QFontMetrics& metrics, int width) {
  // Both lower limits matter: one avoids a division by 0, the other gives a single "#" when the
  // width is 0 or negative.
  const int one = std::max(1, metrics.horizontalAdvance(QLatin1Char('#')));
  return QString(std::max(1, width / one), QLatin1Char('#'));
}

}  // namespace

void SheetGrid::PaintCells(QPainter& painter, TdxSpreadSheet& book, const TdxSpreadSheetTableView& sheet, int firstRow,
                           int lastRow, int firstColumn, int lastColumn, bool gridLines, bool formulas) {
  const double columnScale = ColumnScale(book);
  auto columnWidth = [&](int c) { return ScaledColumnWidth(sheet, c, columnScale); };
  // These hold the edges of the block's columns and rows, counted from its own top left, with one
  // entry more than there are cells. Widths of 64, 64 and 80 give 0, 64, 128 and 208, so a cell's
  // right edge is the next entry.
  std::vector<int> xs{0}, ys{0};
  for (int c = firstColumn; c <= lastColumn; ++c) xs.push_back(xs.back() + columnWidth(c));
  for (int r = firstRow; r <= lastRow; ++r) ys.push_back(ys.back() + sheet.RowHeight(r));
  auto cellRect = [&](int r, int c) {
    int r2 = r, c2 = c;
    // A merged area is cut at the block's last row and column, which also keeps the lookups in xs
    // and ys within their bounds.
    if (const TdxSpreadSheetArea* m = sheet.FindMergedArea(r, c)) r2 = std::min(m->Bottom, lastRow), c2 = std::min(m->Right, lastColumn);
    return QRect(xs[size_t(c - firstColumn)], ys[size_t(r - firstRow)], xs[size_t(c2 - firstColumn + 1)] - xs[size_t(c - firstColumn)],
                 ys[size_t(r2 - firstRow + 1)] - ys[size_t(r - firstRow)]);
  };
  // The lines come first, and the cell fills start one pixel in from the top and left, so the
  // lines around a filled cell stay visible.
  if (gridLines) {
    painter.setPen(QColor(0xD0, 0xD7, 0xE5));
    for (int x : xs) painter.drawLine(x, 0, x, ys.back());
    for (int y : ys) painter.drawLine(0, y, xs.back(), y);
  }
  const bool date1904 = book.OptionsView.DateTimeSystem == TdxSpreadSheetDateTimeSystem::dts1904;
  TdxSpreadSheetConditionalFormattingEvaluator formats(book, sheet);
  const bool hasRules = !sheet.ConditionalFormatting().empty();
  auto inRules = [&](int r, int c) {
    for (const auto& rule : sheet.ConditionalFormatting())
      if (rule.Contains(r, c)) return true;
    return false;
  };
  auto paintCell = [&](int row, int c, const TdxSpreadSheetCell* cell) {
    const TdxSpreadSheetArea* merged = sheet.FindMergedArea(row, c);
    // A merged area is drawn once, by its top left cell; the cells it covers draw nothing.
    if (merged && (merged->Top != row || merged->Left != c)) return;
    QRect rect = cellRect(row, c);
    TdxCellStyleHandle style = cell && cell->Style() ? cell->Style() : book.CellStyles().DefaultStyle();
    std::optional<TdxSpreadSheetConditionalFormattingResult> shown;
    if (hasRules && inRules(row, c)) {
      shown = formats.Evaluate(row, c);
      style = shown->Style;
    }
    if (style->Brush && style->Brush->BackgroundColor != clDefault)
      painter.fillRect(rect.adjusted(1, 1, 0, 0), ColorOf(style->Brush->BackgroundColor, Qt::white));
    if (shown && shown->ScaleColor) painter.fillRect(rect.adjusted(1, 1, 0, 0), ColorOf(*shown->ScaleColor, Qt::white));
    if (shown && shown->DataBar) {
      QRect bar = rect.adjusted(2, 2, -1, -1);
      // The bar takes its share of the cell's inner width: a fraction of 0.25 of 60 pixels is 15.
      bar.setWidth(int(bar.width() * shown->DataBar->Fraction));
      painter.fillRect(bar, ColorOf(shown->DataBar->Color, Qt::blue));
      if (shown->DataBar->BorderColor != clNone) {
        painter.setPen(ColorOf(shown->DataBar->BorderColor, Qt::blue));
        painter.drawRect(bar);
      }
    }
    if (shown && shown->Icon) PaintIcon(painter, rect, *shown->Icon);
    // The return comes after the fills, bar and icon, so an empty cell keeps its formatting and a
    // rule can hide the value but keep its picture.
    if (!cell || cell->IsEmpty() || (shown && !shown->ShowValue)) return;
    TdxSpreadSheetValue value = cell->AsValue();
    TdxNumberFormatResult text;
    if (formulas && cell->Formula()) {
      text.Text = FormulaAsText(*cell->Formula(), row, c, book.FormatSettings);
      // As a string, the formula aligns left by default and may run on over its neighbours instead
      // of turning into "#".
      value = TdxSpreadSheetValue::String(text.Text);
    } else {
      text = FormatValue(value, style->DataFormat->FormatCode, date1904);
    }
    painter.setFont(FontOf(*style->Font));
    // A colour given by the number format wins over the font's colour.
    painter.setPen(ColorOf(text.Color != clDefault ? text.Color : style->Font->Color, Qt::black));
    Qt::Alignment align = Qt::AlignVCenter;
    switch (style->AlignHorz) {
      case TdxSpreadSheetDataAlignHorz::ssahLeft: align |= Qt::AlignLeft; break;
      case TdxSpreadSheetDataAlignHorz::ssahCenter: align |= Qt::AlignHCenter; break;
      case TdxSpreadSheetDataAlignHorz::ssahRight: align |= Qt::AlignRight; break;
      default:
        // Without a set alignment, numbers go right and strings left; other kinds of value are
        // centred.
        align |= value.kind == TdxSpreadSheetValue::Kind::Number ? Qt::AlignRight
                 : value.kind == TdxSpreadSheetValue::Kind::String ? Qt::AlignLeft
                                                                    : Qt::AlignHCenter;
    }
    const bool wrap = style->States & csWordWrap;
    // Numbers keep a narrower margin, so that a column as wide as its digits shows them.
    const int margin = value.kind == TdxSpreadSheetValue::Kind::Number ? 1 : 3;
    QRect textRect = rect.adjusted(margin, 1, -margin, -1);
    // The disc starts 2 pixels in and is at most 12 wide, so the text starts after those 14.
    if (shown && shown->Icon) textRect.setLeft(textRect.left() + 14);
    QString shownText = QString::fromStdU16String(text.Text);
    const QFontMetrics metrics = painter.fontMetrics();
    if (value.kind == TdxSpreadSheetValue::Kind::Number && !wrap &&
        metrics.horizontalAdvance(shownText) > textRect.width()) {
      // A number that does not fit is never cut.
      if (IsGeneralCode(style->DataFormat->FormatCode)) shownText = FitGeneralNumber(value.number, metrics, textRect.width());
      // Catches two cases: a General number with no form that fits, and a number in another
      // format, whose text is not shortened.
      if (shownText.isEmpty() || metrics.horizontalAdvance(shownText) > textRect.width())
        shownText = Hashes(metrics, textRect.width());
    } else if (value.kind != TdxSpreadSheetValue::Kind::Number && !wrap && !merged &&
               metrics.horizontalAdvance(shownText) > textRect.width()) {
      // Text runs on over the empty cells beside it, on the side it is aligned from.
      const int needed = metrics.horizontalAdvance(shownText) - textRect.width();
      auto emptyAt = [&](int column) {
        const TdxSpreadSheetCell* other = sheet.FindCell(row, column);
        return (!other || other->IsEmpty()) && !sheet.FindMergedArea(row, column);
      };
      int right = 0, left = 0;
      const bool toRight = align & (Qt::AlignLeft | Qt::AlignHCenter), toLeft = align & (Qt::AlignRight | Qt::AlignHCenter);
      // Centred text needs half of the extra room on each side, rounded up: 31 missing pixels make
      // 16.
      const int share = (align & Qt::AlignHCenter) ? (needed + 1) / 2 : needed;
      for (int next = c + 1; toRight && right < share && next <= lastColumn && emptyAt(next); ++next)
        right += columnWidth(next);
      for (int next = c - 1; toLeft && left < share && next >= firstColumn && emptyAt(next); --next)
        left += columnWidth(next);
      // Taking the smaller side for both keeps the text's centre where it was; if one neighbour is
      // filled, centred text does not spread at all.
      if (align & Qt::AlignHCenter) left = right = std::min(left, right);
      textRect.adjust(-left, 0, right, 0);
    }
    painter.drawText(textRect, int(align) | (wrap ? Qt::TextWordWrap : 0), shownText);
  };
  const auto& rows = sheet.Rows();
  // With rules, the cells are looked up position by position, so that empty ones can get a fill.
  // Without them only stored cells are visited, which spares the work for large empty stretches.
  if (hasRules) {
    // Rules may hold for empty cells: walk every visible cell of their areas.
    for (int r = firstRow; r <= lastRow; ++r)
      for (int c = firstColumn; c <= lastColumn; ++c) {
        const TdxSpreadSheetCell* cell = sheet.FindCell(r, c);
        if (cell || inRules(r, c)) paintCell(r, c, cell);
      }
  } else {
    for (auto it = rows.lower_bound(firstRow); it != rows.end() && it->first <= lastRow; ++it)
      for (const auto& cell : it->second.Cells)
        if (cell.ColumnIndex() >= firstColumn && cell.ColumnIndex() <= lastColumn) paintCell(it->first, cell.ColumnIndex(), &cell);
  }
  // Comment marks: a red corner at the cell's top right.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xE0, 0x20, 0x20));
  for (const auto& c : sheet.Containers()) {
    if (c.Kind != TdxSpreadSheetContainerKind::Comment) continue;
    const int r = c.CommentCell.Row, col = c.CommentCell.Column;
    // The check must come before cellRect, which uses the row and column as indexes into the
    // block's edges.
    if (r < firstRow || r > lastRow || col < firstColumn || col > lastColumn) continue;
    QRect rect = cellRect(r, col);
    // QRect's right side is the last pixel inside it, so one is added to reach the cell's real
    // edge.
    const QPoint corner = rect.topRight() + QPoint(1, 0);
    painter.drawPolygon(QPolygon({corner, corner - QPoint(6, 0), corner + QPoint(0, 6)}));
  }
  painter.setBrush(Qt::NoBrush);
  // Floating objects over the block, in z-order; comments show on hover only.
  const int64_t originY = sheet.RowPosition(firstRow);
  // The left edge of a column, in the block's widened pixels.
  auto columnX = [&](int column) -> int64_t {
    column = std::clamp(column, 0, kMaxSheetColumn);
    // The column after the last is allowed too, since xs ends with the block's right edge.
    if (column >= firstColumn && column <= lastColumn + 1) return xs[size_t(column - firstColumn)];
    int64_t x = 0;
    if (column > lastColumn) {
      x = xs.back();
      for (int k = lastColumn + 1; k < column; ++k) x += columnWidth(k);
    } else {
      // Columns left of the block get negative positions: with a first column of 3 and widths of
      // 64, column 0 lies at -192.
      for (int k = column; k < firstColumn; ++k) x -= columnWidth(k);
    }
    return x;
  };
  const QRect block(0, 0, xs.back(), ys.back());
  painter.save();
  // An object that crosses a pane border is drawn by each block it touches; the clip keeps each
  // part inside its own block.
  painter.setClipRect(block, Qt::IntersectClip);
  for (const auto& c : sheet.Containers()) {
    if (!c.Visible || c.Kind == TdxSpreadSheetContainerKind::Comment) continue;
    TdxSpreadSheetRect b = sheet.ContainerBounds(c);
    QRect r(int(b.Left + columnX(0)), int(b.Top - originY), b.Width(), b.Height());
    // An object anchored to cells sits at them in the widened columns.
    if (c.AnchorType != TdxSpreadSheetContainerAnchorType::catAbsolute) {
      // Moving the left edge keeps the width; an object tied to two cells then has its right edge
      // set as well and so stretches with the columns. The -1 is there because QRect counts its
      // right pixel as inside.
      r.moveLeft(int(columnX(c.AnchorPoint1.Cell.Column) + c.AnchorPoint1.OffsetX));
      if (c.AnchorType == TdxSpreadSheetContainerAnchorType::catTwoCell)
        r.setRight(int(columnX(c.AnchorPoint2.Cell.Column) + c.AnchorPoint2.OffsetX) - 1);
    }
    if (r.intersects(block)) sheetpaint::PaintContainer(painter, book, c, r);
  }
  painter.restore();
}

void SheetGrid::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), Qt::white);
  if (!sheet_ || !book_) return;
  const double scale = zoom_ / 100.0;
  painter.scale(scale, scale);
  // The painter is scaled, so the visible size is converted too: 800 pixels at 200 percent have
  // room for 400.
  const int width = int(viewport()->width() / scale), height = int(viewport()->height() / scale);
  // Frozen rows and columns stay; the rest scrolls.
  const int frozenRows = std::max(0, sheet_->FrozenRow), frozenColumns = std::max(0, sheet_->FrozenColumn);
  const int firstRow = frozenRows + verticalScrollBar()->value();
  const int firstColumn = frozenColumns + horizontalScrollBar()->value();
  // Gives the index after the cell that fills the extent, so a partly visible cell is included.
  // With sizes of 20 and an extent of 50, starting at 0, three cells reach 60 and the result is 3.
  auto lastVisible = [](int first, int extent, auto size) {
    int last = first, used = 0;
    while (used < extent && last < 1048575) used += size(last++);
    return last;
  };
  auto rowSize = [&](int r) { return sheet_->RowHeight(r); };
  auto colSize = [&](int c) { return ColumnPixels(c); };
  int frozenHeight = 0, frozenWidth = 0;
  for (int r = 0; r < frozenRows; ++r) frozenHeight += rowSize(r);
  for (int c = 0; c < frozenColumns; ++c) frozenWidth += colSize(c);
  const int lastRow = lastVisible(firstRow, height - HeaderHeight() - frozenHeight, rowSize);
  const int lastColumn = std::min(16383, lastVisible(firstColumn, width - HeaderWidth() - frozenWidth, colSize));
  auto paintBlock = [&](int x, int y, int r1, int r2, int c1, int c2) {
    // Without frozen rows or columns the last index is -1, so those blocks are skipped here.
    if (r2 < r1 || c2 < c1) return;
    painter.save();
    painter.translate(x, y);
    PaintCells(painter, *book_, *sheet_, r1, r2, c1, c2, showGridLines_, showFormulas_);
    // the selected cells of the block
    const int top = std::max(r1, selection_.Top), bottom = std::min(r2, selection_.Bottom);
    // Just the part of the selection inside this block is marked: columns 2 to 9 in a block of 0
    // to 4 give 2 to 4. A selection across a pane border is therefore framed in parts.
    const int left = std::max(c1, selection_.Left), right = std::min(c2, selection_.Right);
    if (top <= bottom && left <= right) {
      int sx = 0, sy = 0, sw = 0, sh = 0;
      for (int c = c1; c < left; ++c) sx += colSize(c);
      for (int c = left; c <= right; ++c) sw += colSize(c);
      for (int r = r1; r < top; ++r) sy += rowSize(r);
      for (int r = top; r <= bottom; ++r) sh += rowSize(r);
      // The fill is mostly transparent, so the cells painted before it stay readable.
      painter.fillRect(QRect(sx, sy, sw, sh), QColor(0x21, 0x73, 0x46, 0x30));
      painter.setPen(QPen(QColor(0x21, 0x73, 0x46), 2));
      painter.drawRect(QRect(sx, sy, sw, sh));
    }
    painter.restore();
  };
  const int x0 = HeaderWidth(), y0 = HeaderHeight();
  paintBlock(x0, y0, 0, frozenRows - 1, 0, frozenColumns - 1);
  paintBlock(x0 + frozenWidth, y0, 0, frozenRows - 1, firstColumn, lastColumn);
  paintBlock(x0, y0 + frozenHeight, firstRow, lastRow, 0, frozenColumns - 1);
  paintBlock(x0 + frozenWidth, y0 + frozenHeight, firstRow, lastRow, firstColumn, lastColumn);
  if (!showHeadings_) return;
  // headers
  painter.setFont(QFont());
  painter.setPen(Qt::darkGray);
  // The heading strips are painted last and cover the outer half of a selection frame that runs
  // along them.
  painter.fillRect(0, 0, width, HeaderHeight(), QColor(0xF0, 0xF0, 0xF0));
  painter.fillRect(0, 0, HeaderWidth(), height, QColor(0xF0, 0xF0, 0xF0));
  int x = x0;
  // Moves x on by the column's width, so calls must follow the order on screen: the frozen
  // columns, then the scrolled ones. The row headings do the same with y.
  auto header = [&](int c) {
    int w = colSize(c);
    painter.drawText(QRect(x, 0, w, HeaderHeight()), Qt::AlignCenter, QString::fromStdU16String(ColumnName(c)));
    x += w;
  };
  for (int c = 0; c < frozenColumns; ++c) header(c);
  for (int c = firstColumn; c <= lastColumn; ++c) header(c);
  int y = y0;
  auto rowHeader = [&](int r) {
    int h = rowSize(r);
    painter.drawText(QRect(0, y, HeaderWidth(), h), Qt::AlignCenter, QString::number(r + 1));
    y += h;
  };
  for (int r = 0; r < frozenRows; ++r) rowHeader(r);
  for (int r = firstRow; r <= lastRow; ++r) rowHeader(r);
}

}  // namespace ktv::sheetview
