/*
 * Shows the pages as one vertical column in content pixels and maps between that column, the view
 * and page points. Layout turns the page sizes, rotations and zoom into page tops and scroll
 * ranges; PageRect, less the scroll position from ContentOffset, places a page in the view.
 * Painting draws the images at hand and asks the renderer for the rest, and Rendered stores each
 * answer and repaints that page. A change of zoom or rotation must drop the stored images it
 * outdates and run Layout again. lastPageIndex_ pins the page that was asked for, since the scroll
 * position alone cannot always name it.
 */
#include "components/imaging/pdf/PdfViewerInteraction.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr int kMargin = 8;  // around the column and between pages, pixels
const QColor kBackground(128, 128, 128);
const QColor kPageFrame(64, 64, 64);
// One notch multiplies or divides by 1.25, so 100 goes to 125 and the opposite notch brings it
// back to 100.
constexpr double kWheelZoomStep = 0.25;
constexpr double kMaxPrintDpi = 300;
// Horizontal and vertical movement are added: 2 across and 1 down is still a click, 2 and 2 is a
// drag.
constexpr int kClickSlop = 3;
// The largest column, in pixels.
constexpr double kMaxContent = 1 << 30;

// The remainder keeps the sign of its operand in C++, hence the second step: -1 becomes 3, and 5
// becomes 1.
int Turns(int quarterTurns) { return ((quarterTurns % 4) + 4) % 4; }

// For timing the first page as a user sees it: the first page image this
// process paints is noted, with the wall clock in microseconds since the
// epoch, in the file KTV_PAINT_LOG names ("page INDEX WIDTHxHEIGHT US"),
// and with KTV_QUIT_WHEN_PAINTED=1 the program then ends.
void NoteFirstPaint(int page, const QSize& size) {
  // Shared by all views of the process, and set before the log is tried, so a file that cannot be
  // opened is not tried again.
  static bool noted = false;
  if (noted) return;
  noted = true;
  const QString log = qEnvironmentVariable("KTV_PAINT_LOG");
  if (!log.isEmpty()) {
    QFile file(log);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
      file.write(QStringLiteral("page %1 %2x%3 %4\n")
                     .arg(page)
                     .arg(size.width())
                     .arg(size.height())
                     .arg(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count())
                     .toUtf8());
  }
  // Queued, so the program ends from the event loop after the running paint event has returned.
  if (qEnvironmentVariable("KTV_QUIT_WHEN_PAINTED") == QLatin1String("1"))
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

}  // namespace

TIEPdfViewerInteraction::TIEPdfViewerInteraction(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("PdfView"));
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, move events come only while a button is held, which is all that dragging
  // needs.
  viewport()->setMouseTracking(false);
  viewport()->setAutoFillBackground(true);
  QPalette shade = viewport()->palette();
  shade.setColor(QPalette::Window, kBackground);
  viewport()->setPalette(shade);
  renderer_.OnRendered = [this](const ktv::pdf::PdfPageRenderer::Job& job, const QImage& image,
                                const QString& message) { Rendered(job, image, message); };
}

// Members go in reverse order of declaration, so renderer_ is destroyed before document_, whose
// plain pointer it was given. Keep that order in the class.
TIEPdfViewerInteraction::~TIEPdfViewerInteraction() = default;

void TIEPdfViewerInteraction::SetDocument(std::unique_ptr<ktv::pdf::PdfDocument> document) {
  document_ = std::move(document);
  sizes_.clear();
  rotations_.clear();
  ForgetPages();
  renderer_.SetDocument(document_.get());
  selection_.clear();
  matches_.clear();
  matchIndex_ = -1;
  findText_.clear();
  // Zero for a null document: the loop is skipped, and Layout then leaves no tops and no scroll
  // range.
  const int count = PageCount();
  for (int i = 0; i < count; ++i) {
    QSizeF size = document_->PageSize(i);
    // A page without a usable size is shown at A4.
    if (size.isEmpty()) size = QSizeF(595, 842);
    // With empty sizes replaced, ClickAt can divide by a page's width and height.
    sizes_.push_back(size);
  }
  // Must be filled before Layout, which reads a rotation for each page through ShownSize.
  rotations_.assign(count, 0);
  Layout();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  viewport()->update();
  if (OnImageLoaded) OnImageLoaded();
  Changed();
}

// If Open throws, SetDocument is not entered and the view keeps the document it shows.
void TIEPdfViewerInteraction::OpenDocument(const QString& file, const QByteArray& data, const QByteArray& password) {
  SetDocument(renderer_.Open(file, data, password));
}

// An odd number of quarter turns swaps the sides: 595 x 842 points turned once shows as 842 x 595.
// The index is not checked here.
QSizeF TIEPdfViewerInteraction::ShownSize(int index) const {
  const QSizeF size = sizes_[index];
  return rotations_[index] % 2 ? size.transposed() : size;
}

void TIEPdfViewerInteraction::Layout() {
  // The column must fit the scroll bars' int range: a zoom that would make
  // it larger is lowered until it fits.
  double widest = 0, total = kMargin;
  // The first pass estimates the column in floating point, where a huge size cannot overflow. The
  // extra 1 per page covers the rounding up in the second pass.
  for (size_t i = 0; i < sizes_.size(); ++i) {
    const QSizeF shown = ShownSize(int(i));
    total += shown.height() * Scale() + kMargin + 1;
    widest = std::max(widest, shown.width() * Scale());
  }
  // The part that does not grow with the zoom, margins and rounding: 8 * 5 + 3 = 43 pixels for
  // three pages.
  const double fixed = kMargin * (double(sizes_.size()) + 2) + sizes_.size();
  const double largest = std::max(total, widest + 2 * kMargin);
  // Only the part above fixed scales with the zoom. 20000 A4 pages at 6400 percent need about 1437
  // million pixels, so the zoom falls to about 4781. Callers must therefore read zoom_ again after
  // Layout and not count on the value they set.
  if (largest > kMaxContent && largest > fixed) zoom_ *= std::max(0.0, (kMaxContent - fixed)) / (largest - fixed);
  tops_.clear();
  int y = kMargin;
  contentWidth_ = 0;
  for (size_t i = 0; i < sizes_.size(); ++i) {
    const QSizeF shown = ShownSize(int(i));
    tops_.push_back(y);
    // Rounds up just as PageRect does, so pages never overlap. For A4 pages at 100 percent the
    // height is 1123 pixels, and the tops are 8, 1139 and so on.
    y += int(std::ceil(shown.height() * Scale())) + kMargin;
    contentWidth_ = std::max(contentWidth_, int(std::ceil(shown.width() * Scale())) + 2 * kMargin);
  }
  contentHeight_ = sizes_.empty() ? 0 : y;
  const QSize view = viewport()->size();
  // A smaller range can move the bar's value, which runs scrollContentsBy and Changed at once and
  // may clear lastPageIndex_. Callers that want the position or the pinned page kept save them
  // before Layout and set them again after it.
  horizontalScrollBar()->setRange(0, std::max(0, contentWidth_ - view.width()));
  horizontalScrollBar()->setPageStep(view.width());
  verticalScrollBar()->setRange(0, std::max(0, contentHeight_ - view.height()));
  verticalScrollBar()->setPageStep(view.height());
  verticalScrollBar()->setSingleStep(20);
  horizontalScrollBar()->setSingleStep(20);
}

// Centres the page in the wider of column and view: a page 794 pixels wide in a view of 1000
// starts at x = 103. Needs the tops and width of the latest Layout.
QRect TIEPdfViewerInteraction::PageRect(int index) const {
  const QSizeF shown = ShownSize(index);
  const int width = int(std::ceil(shown.width() * Scale()));
  const int height = int(std::ceil(shown.height() * Scale()));
  const int span = std::max(contentWidth_, viewport()->width());
  return QRect((span - width) / 2, tops_[index], width, height);
}

QPoint TIEPdfViewerInteraction::ContentOffset() const {
  return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// Binary search for the last page whose top is not below contentY + kMargin, so the gap above a
// page counts as that page. With tops 8 and 1139, 1130 gives page 0 and 1131, where SetPageIndex
// scrolls to, gives page 1. Positions beyond either end give the first or last page, so callers
// that need a real hit must also test the page's rectangle.
int TIEPdfViewerInteraction::PageAt(int contentY) const {
  if (tops_.empty()) return -1;
  const auto after = std::upper_bound(tops_.begin(), tops_.end(), contentY + kMargin);
  return std::max(0, int(after - tops_.begin()) - 1);
}

// With tops 8 and 1139 and a scroll maximum of 600, going to page 1 stops at 600, where PageAt
// names page 0. The pinned index makes the answer 1 until the bar moves away.
int TIEPdfViewerInteraction::PageIndex() const {
  if (PageCount() == 0) return -1;
  // A page scrolled to stays current while the view cannot scroll further.
  if (lastPageIndex_ >= 0 && lastPageIndex_ < PageCount() &&
      verticalScrollBar()->value() == std::min(tops_[lastPageIndex_] - kMargin, verticalScrollBar()->maximum()) &&
      PageAt(verticalScrollBar()->value()) <= lastPageIndex_)
    return lastPageIndex_;
  return PageAt(verticalScrollBar()->value());
}

void TIEPdfViewerInteraction::SetPageIndex(int index) {
  if (index < 0 || index >= PageCount()) throw ktv::pdf::EIEPdfArgumentOutOfRange("Page index out of range");
  // Set before scrolling, because setValue calls Changed, and so OnViewChange, before it returns;
  // a handler that asks for PageIndex must already get the new page.
  lastPageIndex_ = index;
  const int before = verticalScrollBar()->value();
  verticalScrollBar()->setValue(tops_[index] - kMargin);
  // The same scroll position still names another page.
  if (verticalScrollBar()->value() == before) Changed();
}

void TIEPdfViewerInteraction::SetZoom(double percent) {
  // Written as a negated comparison so that NaN is refused too.
  if (!(percent > 0) || !std::isfinite(percent)) return;
  percent = std::clamp(percent, kMinZoom, kMaxZoom);
  if (percent == zoom_) return;
  // Keep the page at the top in place.
  const int page = PageIndex();
  // The offset below the page's top is kept in points, which do not depend on the zoom: 400 pixels
  // at 100 percent are 300 points, and at 200 percent become about 800 pixels. It must be taken
  // before zoom_ changes. In the gap above a page it is negative.
  double within = 0;
  if (page >= 0) within = double(verticalScrollBar()->value() - tops_[page]) / Scale();
  zoom_ = percent;
  // Images are stored by page number alone, so one left from the old zoom would be painted
  // stretched instead of being drawn again.
  ForgetPages();
  const int pinned = lastPageIndex_;
  Layout();
  if (page >= 0) verticalScrollBar()->setValue(tops_[page] + int(within * Scale()));
  // The pin survives only if it named the page that was held in place; otherwise the scroll
  // position decides.
  lastPageIndex_ = pinned == page ? page : -1;
  viewport()->update();
  Changed();
}

// Works from the widest page as rotated. A view 1016 pixels wide leaves 1000, and an A4 page is
// 793.3 wide at 100 percent, which gives about 126. Without pages the answer is 100, and a very
// narrow view counts as 16 pixels.
double TIEPdfViewerInteraction::FitWidthZoom() const {
  double widest = 0;
  for (size_t i = 0; i < sizes_.size(); ++i) widest = std::max(widest, ShownSize(int(i)).width());
  if (widest <= 0) return 100;
  // The vertical scroll bar takes its room when the pages are taller than the view.
  int room = viewport()->width() - 2 * kMargin;
  if (!verticalScrollBar()->isVisible() && contentHeight_ > viewport()->height())
    room -= style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  room = std::max(room, 16);
  return std::clamp(room / (widest * 96.0 / 72.0) * 100.0, kMinZoom, kMaxZoom);
}

int TIEPdfViewerInteraction::PageRotation(int index) const {
  if (index < 0 || index >= PageCount()) throw ktv::pdf::EIEPdfArgumentOutOfRange("Page index out of range");
  return rotations_[index];
}

// The turn is absolute, not added to the present one: passing 1 twice leaves 1, and -1 is stored
// as 3. The scroll value is kept as far as the new range allows, and Changed then drops the pin if
// it no longer fits.
void TIEPdfViewerInteraction::SetPageRotation(int index, int quarterTurns) {
  if (index < 0 || index >= PageCount()) throw ktv::pdf::EIEPdfArgumentOutOfRange("Page index out of range");
  rotations_[index] = Turns(quarterTurns);
  ForgetPage(index);
  const int pinned = lastPageIndex_;
  const int top = verticalScrollBar()->value();
  Layout();
  verticalScrollBar()->setValue(top);
  lastPageIndex_ = pinned;
  viewport()->update();
  Changed();
}

// Also serves as the identity of what is shown now: Rendered compares an answer with it. At 100
// percent the resolution is 96 dpi, and the pixel size is that of the turned page.
ktv::pdf::PdfPageRenderer::Job TIEPdfViewerInteraction::PageJob(int index) const {
  const double dpi = Scale() * 72.0;
  return {index, dpi, rotations_[index], ktv::pdf::PagePixels(ShownSize(index), dpi)};
}

void TIEPdfViewerInteraction::Rendered(const ktv::pdf::PdfPageRenderer::Job& job, const QImage& image,
                                       const QString& message) {
  // A page drawn for a zoom or rotation no longer shown is dropped.
  if (job.page < 0 || job.page >= PageCount() || !(job == PageJob(job.page))) return;
  // A null image means failure. Either entry stops paintEvent from asking for the page again.
  if (image.isNull())
    failed_.insert(job.page, message);
  else
    cache_.insert(job.page, image);
  viewport()->update(PageRect(job.page).translated(-ContentOffset()));
}

// Failures go with the images, since a page too large at one zoom may well be drawn at another.
void TIEPdfViewerInteraction::ForgetPages() {
  cache_.clear();
  failed_.clear();
}

void TIEPdfViewerInteraction::ForgetPage(int index) {
  cache_.remove(index);
  failed_.remove(index);
}

void TIEPdfViewerInteraction::PaintPlaceholder(QPainter& painter, const QRect& target, const QString& message) {
  painter.save();
  painter.setPen(QColor(160, 160, 160));
  // A one-pixel outline reaches one pixel past its rectangle, so it is drawn one smaller to stay
  // inside the target.
  painter.drawRect(target.adjusted(0, 0, -1, -1));
  painter.setPen(QColor(64, 64, 64));
  const QRect text = target.adjusted(12, 12, -12, -12);
  // A target of 24 pixels or less on a side has no room inside the inset and gets the frame alone.
  if (text.width() > 0 && text.height() > 0) painter.drawText(text, Qt::AlignCenter | Qt::TextWordWrap, message);
  painter.restore();
}

void TIEPdfViewerInteraction::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  // The pages stand apart on the view's grey, each in a thin frame (a style
  // sheet of a parent may have replaced the palette's background).
  painter.fillRect(viewport()->rect(), kBackground);
  if (!document_) return;
  const QPoint offset = ContentOffset();
  const QRect shown = viewport()->rect().translated(offset);
  // Collects the images still in view and then replaces cache_, which bounds the memory held. A
  // page scrolled out is drawn again when it returns, and PageDrawn is false for it until then.
  // Entries in failed_ are not dropped here.
  QHash<int, QImage> kept;
  std::vector<ktv::pdf::PdfPageRenderer::Job> wanted;
  for (int i = PageAt(shown.top()); i >= 0 && i < PageCount(); ++i) {
    const QRect page = PageRect(i);
    if (page.top() > shown.bottom()) break;
    if (!page.intersects(shown)) continue;
    const QRect target = page.translated(-offset);
    painter.setPen(kPageFrame);
    // Shifted so that the frame lies just outside the page and hides none of its edge pixels.
    painter.drawRect(target.adjusted(-1, -1, 0, 0));
    painter.fillRect(target, Qt::white);
    const auto image = cache_.constFind(i);
    if (image != cache_.constEnd()) {
      painter.drawImage(target, *image);
      kept.insert(i, *image);
      NoteFirstPaint(i, image->size());
    } else if (failed_.contains(i)) {
      PaintPlaceholder(painter, target, failed_.value(i));
    } else {
      wanted.push_back(PageJob(i));
    }
    // Marks are translucent and painted after the page, so its content shows through, even while
    // the image is still awaited.
    for (const Selection& selected : selection_)
      if (selected.page == i) painter.fillRect(ViewRect(i, selected.area), QColor(0, 120, 215, 70));
    if (matchIndex_ >= 0 && matches_[matchIndex_].page == i)
      painter.fillRect(ViewRect(i, matches_[matchIndex_].area), QColor(255, 200, 0, 110));
  }
  // Only the pages in view stay drawn, and only those not drawn yet are asked for.
  cache_ = std::move(kept);
  renderer_.Request(wanted);
  // The drag rectangle is in view pixels, like the mouse positions, and goes on top of the pages.
  if (dragging_ && (interact_ & (miPdfSelectText | miPdfSelectRgn))) {
    painter.setPen(QPen(QColor(0, 120, 215), 1, Qt::DashLine));
    painter.drawRect(QRect(dragStart_, dragLast_).normalized());
  }
}

// Turns two opposite corners clockwise, then scales and shifts them. On a 595 x 842 page turned
// once, the corner (0, 0) lands at (842, 0), the top right. Turning can swap which corner comes
// first, hence normalized.
QRectF TIEPdfViewerInteraction::ViewRect(int page, const QRectF& area) const {
  const QSizeF size = sizes_[page];
  const double w = size.width(), h = size.height();
  const QPointF a = area.topLeft(), b = area.bottomRight();
  auto turn = [&](QPointF p) -> QPointF {
    switch (rotations_[page]) {
      case 1: return {h - p.y(), p.x()};
      case 2: return {w - p.x(), h - p.y()};
      case 3: return {p.y(), w - p.x()};
      default: return p;
    }
  };
  const QRectF turned = QRectF(turn(a), turn(b)).normalized();
  const QRect pageRect = PageRect(page).translated(-ContentOffset());
  return QRectF(pageRect.topLeft() + turned.topLeft() * Scale(), turned.size() * Scale());
}

// The inverse of ViewRect for one point: on the same page turned once, (842, 0) goes back to (0,
// 0). The two switches must be changed together. A point outside the page gives nullopt.
std::optional<QPointF> TIEPdfViewerInteraction::PagePoint(int page, const QPoint& viewPoint) const {
  const QRect pageRect = PageRect(page).translated(-ContentOffset());
  if (!pageRect.contains(viewPoint)) return std::nullopt;
  const QPointF d = QPointF(viewPoint - pageRect.topLeft()) / Scale();
  const double w = sizes_[page].width(), h = sizes_[page].height();
  switch (rotations_[page]) {
    case 1: return QPointF(d.y(), h - d.x());
    case 2: return QPointF(w - d.x(), h - d.y());
    case 3: return QPointF(w - d.y(), d.x());
    default: return d;
  }
}

void TIEPdfViewerInteraction::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Layout may clear the pin through the scroll bars. It is put back without a test, as PageIndex
  // ignores a pin that does not match the bar.
  const int pinned = lastPageIndex_;
  const int top = verticalScrollBar()->value();
  Layout();
  verticalScrollBar()->setValue(top);
  lastPageIndex_ = pinned;
}

// Every move of a scroll bar arrives here, from the user or from code. Painting reads the bars
// itself, so a full repaint is enough.
void TIEPdfViewerInteraction::scrollContentsBy(int, int) {
  viewport()->update();
  Changed();
}

// Drops the pin once the bar has left the place where SetPageIndex would put it, so later
// scrolling cannot bring back an old page.
void TIEPdfViewerInteraction::Changed() {
  if (lastPageIndex_ >= 0 && lastPageIndex_ < PageCount() &&
      verticalScrollBar()->value() != std::min(tops_[lastPageIndex_] - kMargin, verticalScrollBar()->maximum()))
    lastPageIndex_ = -1;
  if (OnViewChange) OnViewChange();
}

// The handlers get percent by reference and run before SetZoom, which checks and clamps what they
// leave; a zero left there means no zoom.
void TIEPdfViewerInteraction::UserZoom(double percent, const QPoint&) {
  if (!(percent > 0) || !std::isfinite(percent)) return;
  if (percent > zoom_ && OnZoomIn) OnZoomIn(percent);
  if (percent < zoom_ && OnZoomOut) OnZoomOut(percent);
  SetZoom(percent);
}

void TIEPdfViewerInteraction::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    // A notch is 120 units. Smaller steps divide to 0: they do not zoom, but are still accepted
    // and so do not scroll.
    const int notches = event->angleDelta().y() / 120;
    if (notches != 0) {
      double zoom = zoom_;
      for (int i = 0; i < std::abs(notches); ++i) zoom = notches > 0 ? zoom * (1 + kWheelZoomStep) : zoom / (1 + kWheelZoomStep);
      UserZoom(zoom, event->position().toPoint());
    }
    event->accept();
    return;
  }
  QAbstractScrollArea::wheelEvent(event);
}

void TIEPdfViewerInteraction::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  dragging_ = true;
  // Both points start equal, so the first move is measured from the press.
  dragStart_ = dragLast_ = event->position().toPoint();
  event->accept();
}

void TIEPdfViewerInteraction::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QAbstractScrollArea::mouseMoveEvent(event);
  const QPoint at = event->position().toPoint();
  // The select tools win over scrolling when both are set.
  if (interact_ & (miPdfSelectText | miPdfSelectRgn)) {
    dragLast_ = at;
    viewport()->update();
  } else if (interact_ & miScroll) {
    // The content follows the pointer: moving 10 pixels down lowers the scroll value by 10.
    const QPoint moved = at - dragLast_;
    dragLast_ = at;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - moved.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - moved.y());
  }
}

void TIEPdfViewerInteraction::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_ || event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  // Cleared first, so that the repaint at the end no longer shows the drag rectangle.
  dragging_ = false;
  const QPoint at = event->position().toPoint();
  // Compares the press and release points only, so a drag that returns to its start counts as a
  // click, whichever tool is set.
  if ((at - dragStart_).manhattanLength() <= kClickSlop) {
    ClickAt(at);
  } else if (interact_ & (miPdfSelectText | miPdfSelectRgn)) {
    // The selection lies on the page where the drag began.
    const int page = PageAt(dragStart_.y() + verticalScrollBar()->value());
    const QRect pageRect = page >= 0 ? PageRect(page).translated(-ContentOffset()) : QRect();
    // Cut to the page, so both corners lie inside it and PagePoint can convert them; a drag begun
    // beside the page may leave nothing.
    const QRect dragged = QRect(dragStart_, at).normalized().intersected(pageRect);
    if (page >= 0 && !dragged.isEmpty()) {
      const std::optional<QPointF> a = PagePoint(page, dragged.topLeft());
      const std::optional<QPointF> b = PagePoint(page, dragged.bottomRight());
      if (a && b) SelectArea(page, QRectF(*a, *b).normalized());
    }
  }
  viewport()->update();
}

void TIEPdfViewerInteraction::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  // The base class goes first; the accept below then overrides its verdict for typed characters.
  // Keys such as the arrows have no text and keep that verdict.
  QAbstractScrollArea::keyPressEvent(event);
  // A typed character ends here: the window around sees it only through
  // OnKeyPress.
  if (text.size() == 1) {
    QChar key = text[0];
    if (OnKeyPress) OnKeyPress(key);
    event->accept();
  }
}

void TIEPdfViewerInteraction::ClickAt(const QPoint& viewPoint) {
  if (!document_) return;
  const int page = PageAt(viewPoint.y() + verticalScrollBar()->value());
  if (page < 0) return;
  const std::optional<QPointF> at = PagePoint(page, viewPoint);
  if (!at) return;
  const QSizeF size = sizes_[page];
  // Link areas are fractions of the unrotated page: the middle of an A4 page, (297.5, 421),
  // becomes (0.5, 0.5). The first link that contains the point wins.
  const QPointF fraction(at->x() / size.width(), at->y() / size.height());
  QList<ktv::pdf::PdfLink> links;
  try {
    links = document_->Links(page);
  } catch (const ktv::pdf::EIEPdfError&) {
    // A page whose links cannot be read acts as one without links.
    return;
  }
  for (int i = 0; i < links.size(); ++i) {
    if (!links[i].area.contains(fraction)) continue;
    if (links[i].targetPage >= 0) {
      SetPageIndex(links[i].targetPage);
    } else if (OnClickLink) {
      OnClickLink(viewPoint.x(), viewPoint.y(), i, links[i].address);
    }
    if (OnUserInteraction) OnUserInteraction(TIEUserInteractionEvent::ieiPdfAction);
    return;
  }
}

std::optional<QPoint> TIEPdfViewerInteraction::LinkPoint(int page, int link) {
  if (!document_ || page < 0 || page >= PageCount()) return std::nullopt;
  const QList<ktv::pdf::PdfLink> links = document_->Links(page);
  if (link < 0 || link >= links.size()) return std::nullopt;
  const QSizeF size = sizes_[page];
  const QRectF area = links[link].area;
  const QRectF points(area.x() * size.width(), area.y() * size.height(), area.width() * size.width(),
                      area.height() * size.height());
  // Scroll first: ViewRect reads the scroll position, so the point is right only for the final
  // one.
  ShowArea(page, points);
  return ViewRect(page, points).center().toPoint();
}

// Replaces the earlier selection and keeps the text with it, so copying needs no further call to
// the document. An area without text leaves nothing selected, but the event is still sent.
void TIEPdfViewerInteraction::SelectArea(int page, const QRectF& area) {
  selection_.clear();
  if (document_ && page >= 0 && page < PageCount()) {
    const QString text = document_->Text(page, area);
    if (!text.isEmpty()) selection_.append({page, area, text});
  }
  viewport()->update();
  if (OnUserInteraction) OnUserInteraction(TIEUserInteractionEvent::ieiSelection);
}

void TIEPdfViewerInteraction::ClearSelection() {
  selection_.clear();
  viewport()->update();
}

QString TIEPdfViewerInteraction::SelectedText() const {
  QStringList parts;
  for (const Selection& selected : selection_) parts << selected.text;
  return parts.join(QLatin1Char('\n'));
}

// Without a selection the clipboard keeps what it holds.
void TIEPdfViewerInteraction::CopyToClipboard() const {
  if (CanCopy()) QApplication::clipboard()->setText(SelectedText());
}

// Scrolls only when the area is not wholly in view, and then centres it. The area is taken in
// content pixels, which stay valid while the bars move. The pin is cleared, so callers set
// lastPageIndex_ afterwards.
void TIEPdfViewerInteraction::ShowArea(int page, const QRectF& area) {
  const QRectF shown = ViewRect(page, area).translated(ContentOffset());
  const QRect view = viewport()->rect().translated(ContentOffset());
  if (!view.contains(shown.toAlignedRect())) {
    verticalScrollBar()->setValue(int(shown.center().y()) - view.height() / 2);
    horizontalScrollBar()->setValue(int(shown.center().x()) - view.width() / 2);
  }
  lastPageIndex_ = -1;
}

bool TIEPdfViewerInteraction::Find(const QString& text) {
  matches_.clear();
  matchIndex_ = -1;
  findText_ = text;
  const int count = PageCount();
  if (text.isEmpty() || count == 0) return false;
  const int start = std::max(0, PageIndex());
  for (int n = 0; n < count; ++n) {
    // With five pages and page 3 current the order is 3, 4, 0, 1, 2. All matches are gathered here
    // in that order, and FindNext just steps through them.
    const int page = (start + n) % count;
    for (const QRectF& area : document_->Find(page, text)) matches_.push_back({page, area});
  }
  if (matches_.empty()) return false;
  matchIndex_ = 0;
  ShowArea(matches_[0].page, matches_[0].area);
  lastPageIndex_ = matches_[0].page;
  viewport()->update();
  Changed();
  return true;
}

bool TIEPdfViewerInteraction::FindNext(bool backwards) {
  if (matches_.empty()) return false;
  const int count = int(matches_.size());
  // Adding count keeps the index from going negative: back from 0 of 4 gives 3.
  matchIndex_ = backwards ? (matchIndex_ - 1 + count) % count : (matchIndex_ + 1) % count;
  ShowArea(matches_[matchIndex_].page, matches_[matchIndex_].area);
  lastPageIndex_ = matches_[matchIndex_].page;
  viewport()->update();
  Changed();
  return true;
}

void TIEPdfViewerInteraction::Print(QPrinter& printer) const {
  if (!document_ || PageCount() == 0) return;
  // The pages are drawn in the page program while the window answers, so
  // what the print needs is copied first: the view may change meanwhile.
  const int count = PageCount();
  const std::vector<int> rotations = rotations_;
  ktv::pdf::PdfPageWaiter pages(*document_);
  QPainter painter;
  if (!painter.begin(&printer)) return;
  // A 1200 dpi printer gets images drawn at 300, which are then enlarged four times; this bounds
  // the size of each image.
  const double dpi = std::min<double>(printer.resolution(), kMaxPrintDpi);
  const QRectF area = printer.pageLayout().paintRectPixels(printer.resolution());
  // Only shrinks, keeping the proportions: a page smaller than the printable area keeps its true
  // size, at the top left.
  auto fit = [&](QSizeF size) {
    if (size.width() > area.width() || size.height() > area.height()) size.scale(area.size(), Qt::KeepAspectRatio);
    return QRectF(QPointF(0, 0), size);
  };
  for (int i = 0; i < count; ++i) {
    // The painter begins on the first sheet, so a new one is started only between pages.
    if (i > 0) printer.newPage();
    QString message;
    const QImage image = pages.Draw(i, dpi, rotations[i], message);
    if (!image.isNull()) {
      painter.drawImage(fit(QSizeF(image.size()) * (printer.resolution() / dpi)), image);
      continue;
    }
    QSizeF points = pages.PageSize(i);
    if (points.isEmpty()) points = QSizeF(595, 842);
    // Draw is given the rotation, but this size is unrotated and must be turned here.
    if (rotations[i] % 2) points.transpose();
    PaintPlaceholder(painter, fit(points * (printer.resolution() / 72.0)).toRect(), message);
  }
  painter.end();
}
