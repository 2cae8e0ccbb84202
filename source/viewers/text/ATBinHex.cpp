/*
 * Shows a file or stream as text or hex in a scrollable Qt widget and handles its input,
 * searching, copying, reloading and printing. The source, view position, selection and modes live
 * in core_; an action changes core_ and then calls Redraw, which sets the page size, collects
 * search marks, has the core fill lastLayout_ and sets the scroll bars. Painting lays the view out
 * again and draws it through DrawTo, which Print shares. Clicks are turned into file positions
 * through lastLayout_, so it must be current before PosFromCoord or CoordFromPos runs. File
 * positions and lengths count bytes, and core_.CharSize() gives the bytes per character.
 */
#include "viewers/text/ATBinHex.h"

#include "viewers/text/ATViewerDialogs.h"
#include "viewers/text/ATViewerMessages.h"

#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>

#include <algorithm>

namespace {

// Pixels moved by one press of the Left or Right key and by the wheel with Shift held.
constexpr int kHorizontalStep = 200;

// Red sits in the low byte, the reverse of Qt's hex notation: 0x800000 gives red 0, green 0, blue
// 128, and 0x0000FF gives pure red.
QColor Bgr(uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

}  // namespace

// Height and digit width are kept at 1 or more, even for a font that reports zero. The font counts
// as monospaced when a wide W and a narrow dot have the same advance.
TATQtMetrics::TATQtMetrics(const QFont& font) : font_(font) {
  QFontMetrics fm(font);
  height_ = std::max(fm.height(), 1);
  digit_ = std::max(fm.horizontalAdvance(QLatin1Char('0')), 1);
  mono_ = fm.horizontalAdvance(QLatin1Char('W')) == fm.horizontalAdvance(QLatin1Char('.'));
}

// Entry i is the x of the right edge of unit i, measured from the start of the string, so the last
// entry is the full width. Shaping the whole string at once takes in kerning and ligatures, which
// adding up single character widths would miss.
std::vector<int> TATQtMetrics::Extents(const QString& s) const {
  std::vector<int> extents(s.size());
  if (s.isEmpty()) return extents;
  QTextLayout layout(s, font_);
  layout.beginLayout();
  // No line width is set, so the one line takes the whole string when the layout ends, and no
  // wrapping occurs.
  QTextLine line = layout.createLine();
  layout.endLayout();
  for (int i = 0; i < s.size(); ++i) extents[i] = qRound(line.cursorToX(i + 1));
  return extents;
}

TATBinHex::TATBinHex(QWidget* parent) : QAbstractScrollArea(parent) {
  atviewer::UseDialogBoxes();
  setObjectName(QStringLiteral("VBinHex"));
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  // paintEvent covers the whole viewport with an image, so Qt need not clear the background first,
  // which would flicker.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  font_ = QFont(QStringLiteral("Courier New"), 10);
  font_.setStyleHint(QFont::TypeWriter);
  FontFooter = QFont(QStringLiteral("Arial"), 9);
  FontGutter = QFont(QStringLiteral("Courier New"), 9);
  TextColorGutter = Bgr(0xC0C0C0);
  // Used as the background in spite of its name: DrawTo fills the area with it and takes the text
  // colour from the palette.
  TextColor = palette().color(QPalette::Base);
  TextColorHex = Bgr(0x800000);
  TextColorHex2 = Bgr(0xFF0000);
  TextColorHexBack = Bgr(0xECECEC);
  TextColorLines = Bgr(0x808080);
  TextColorError = Bgr(0x0000FF);
  TextColorHi = Bgr(0x00FFFF);
  ApplyMetrics();
  // Milliseconds between steps while a selection drag is held outside the text area.
  autoScroll_.setInterval(50);
  connect(&autoScroll_, &QTimer::timeout, this, &TATBinHex::OnAutoScroll);
  // Vertical movement follows the bar's actions rather than its value, because the value is only a
  // scaled-down picture of the file position.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TATBinHex::OnVerticalAction);
  niceScroll_.setInterval(100);
  connect(&niceScroll_, &QTimer::timeout, this, &TATBinHex::OnNiceScroll);
  // Compares the file with the size and time that StartWatching noted. The separate existence test
  // also catches a file that has vanished.
  connect(&pollTimer_, &QTimer::timeout, this, [this] {
    const QFileInfo info(core_.FileName());
    if (info.size() != polledSize_ || info.lastModified() != polledTime_ || !info.exists())
      HandleFileChange();
  });
  // The core shows no dialogs itself but calls back here; true tells it that the user chose Retry.
  core_.askRetry = [](const QString& message) {
    return atviewer::ShowMessage(message, ktv::platform::BoxButtons::RetryCancel,
                                 ktv::platform::BoxIcon::Error) == ktv::platform::BoxAnswer::Retry;
  };
}

TATBinHex::~TATBinHex() = default;

// The core holds a plain pointer to the metrics object owned here. Replacing metrics_ destroys the
// old object, so the new pointer must be handed over at once, before anything uses the core.
void TATBinHex::ApplyMetrics() {
  metrics_ = std::make_unique<TATQtMetrics>(font_);
  core_.SetMetrics(metrics_.get());
}

void TATBinHex::SetTextFont(const QFont& font) {
  font_ = font;
  ApplyMetrics();
  Redraw();
}

// A different name drops the search state and the remembered width, which belong to the old file.
// Opening the same name again keeps both, so Find Next still works.
bool TATBinHex::Open(const QString& fileName, bool redraw) {
  if (fileName != core_.FileName()) {
    search_.SetFileName(QString());
    searchStarted_ = false;
    hViewWidth_ = 0;
  }
  const bool ok = core_.Open(fileName);
  StartWatching();
  if (redraw) Redraw();
  return ok;
}

void TATBinHex::SetAutoReload(bool enabled) {
  autoReload_ = enabled;
  StartWatching();
}

// Removes any running watcher or timer before it sets up a new one, so it can be called after each
// change of file or setting and at most one of the two is active.
void TATBinHex::StartWatching() {
  delete watcher_;
  watcher_ = nullptr;
  pollTimer_.stop();
  if (!autoReload_ || core_.SourceType() != vfSrcFile) return;
  const QFileInfo info(core_.FileName());
  // The size and time noted here are what the poll timer compares against. Without a fresh note
  // after a reload, each tick would see the same difference and reload again.
  polledSize_ = info.size();
  polledTime_ = info.lastModified();
  if (AutoReloadSimple) {
    // The interval is raised to at least 10 ms, so a setting of 0 does not make the timer fire
    // without pause.
    pollTimer_.start(std::max(AutoReloadSimpleTime, 10));
    return;
  }
  watcher_ = new QFileSystemWatcher(this);
  watcher_->addPath(core_.FileName());
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { HandleFileChange(); });
}

// Does nothing during a selection drag or a paint, since a reload would change the data under
// them. When polling, the noted size and time stay as they were, so the next tick finds the change
// again.
void TATBinHex::HandleFileChange() {
  if (mouseDown_ || drawing_ || core_.SourceType() != vfSrcFile) return;
  const QString name = core_.FileName();
  if (QFileInfo(name).isFile()) {
    // Must be read before the reload, because a file that has grown no longer has its view at the
    // end.
    const bool followTail = core_.ViewAtEnd() && AutoReloadFollowTail;
    core_.Reload();
    if (followTail) core_.PosEnd();
    StartWatching();
  } else {
    // The file is gone, so the view is emptied. No redraw is asked for because one follows below
    // for both branches.
    Open(QString(), false);
  }
  Redraw();
  if (AutoReloadBeep) QApplication::beep();
  emit FileReloaded();
}

// Search state is always dropped, since a stream has no name that could show it to be the same
// source as before.
bool TATBinHex::OpenStream(QIODevice* stream, bool redraw) {
  search_.SetFileName(QString());
  searchStarted_ = false;
  const bool ok = core_.OpenStream(stream);
  if (redraw) Redraw();
  return ok;
}

void TATBinHex::Reload() {
  core_.Reload();
  Redraw();
}

void TATBinHex::SetMode(TATBinHexMode mode) {
  core_.SetMode(mode);
  Redraw();
}

void TATBinHex::SetTextEncoding(TATEncoding encoding) {
  if (encoding == core_.TextEncoding()) return;
  core_.SetTextEncoding(encoding);
  Redraw();
}

// The format matters to the display only in Unicode mode, so other modes keep the setting without
// a redraw.
void TATBinHex::SetFileUnicodeFormat(TATUnicodeFormat format) {
  core_.SetFileUnicodeFormat(format);
  if (core_.IsUnicodeMode()) Redraw();
}

void TATBinHex::SetTextWrap(bool wrap) {
  core_.SetTextWrap(wrap);
  Redraw();
}

// Fills marks_ with the file ranges of search hits near the visible part, for DrawTo to highlight.
// It searches a copy of those bytes with a searcher of its own, so the position that search_ keeps
// for Find Next is untouched.
void TATBinHex::MarkAllHits() {
  marks_.clear();
  if (!searchStarted_ || search_.SavedText().isEmpty() || !(search_.SavedOptions() & asoShowAll))
    return;
  // Bounds the work on each redraw when a short search text matches almost everywhere.
  constexpr int kMaxMarks = 1000;
  // Starts 30 bytes above the view so that a hit beginning just before the first line is still
  // found, but never before the core's buffer. With the view at 1000 and the buffer at 0, the
  // window starts at 970.
  const int64_t from = std::max<int64_t>(core_.PosOffset() - 30, core_.BufferPos());
  // An upper bound for what the screen can show, plus 30 bytes of margin at each end: 40 lines of
  // at most 200 one-byte characters give 8000 + 60 = 8060 bytes.
  const int64_t length =
      static_cast<int64_t>(core_.VisibleLines()) * core_.MaxLength() * core_.CharSize() + 60;
  QByteArray window = core_.WindowBytes(from, length);
  QBuffer stream(&window);
  stream.open(QIODevice::ReadOnly);
  TATStreamSearch marker;
  marker.SetStream(&stream);
  // The window is searched forwards from its own start, so the flags for direction and starting
  // point of the user's search must not carry over.
  const TATStreamSearchOptions options = search_.SavedOptions() & ~(asoBackward | asoFromPage | asoFromPos);
  try {
    bool found = marker.FindFirst(search_.SavedText(), 0, search_.SavedEncoding(), options);
    while (found && static_cast<int>(marks_.size()) < kMaxMarks) {
      // Hits are found relative to the window, and adding from turns them into file positions.
      marks_.emplace_back(from + marker.FoundStart(), marker.FoundLength());
      // Requires each hit to start after the last one, which ends the loop should the search
      // return the same place twice.
      found = marker.FindNext(false) && marker.FoundStart() + from > marks_.back().first;
    }
  } catch (const ESearchReadError&) {
    // A partial set of marks would look complete, so none are shown.
    marks_.clear();
  }
}

// These options must match wherever a line is expanded for drawing, measuring or hit testing;
// otherwise tabs would take different widths and clicks would miss their characters.
TATBinHexOutputOptions TATBinHex::TextOutputOptions() const {
  TATBinHexOutputOptions options;
  options.IsFontFixed = metrics_->Monospaced();
  options.TabSize = core_.TextTabSize();
  options.ShowNonPrintable = core_.TextNonPrintable;
  return options;
}

// Adding the scroll offset to line.x gives a width that does not depend on scrolling: at offset
// 50, a line drawn at x -40 with 600 pixels of text counts as -40 + 50 + 600 = 610.
int TATBinHex::WidestLine(const TATScreenLayout& layout) const {
  const TATBinHexOutputOptions options = TextOutputOptions();
  int widest = 0;
  for (const TATScreenLine& line : layout.lines)
    widest = std::max(widest, line.x + core_.HViewPos() +
                                  metrics_->Width(LineToDisplay(line.text, options)));
  return widest;
}

// The order matters: marks and layout depend on the page size, and the scroll bars are set from
// the finished layout.
void TATBinHex::Redraw() {
  core_.SetPageSize(viewport()->width(), viewport()->height());
  MarkAllHits();
  core_.LayoutInto(lastLayout_);
  // Keeps the view from standing to the right of all visible text. With a widest line of 900 in a
  // viewport of 800, an offset of 150 becomes 100, and the layout is made again because the x
  // positions have changed.
  const int maxH = std::max(WidestLine(lastLayout_) - viewport()->width(), 0);
  if (core_.HViewPos() > maxH) {
    core_.SetHViewPos(maxH);
    core_.LayoutInto(lastLayout_);
  }
  UpdateScrollBars(lastLayout_);
  viewport()->update();
}

void TATBinHex::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Redraw();
}

// Lays out afresh, so the picture shows the core's present state even if no Redraw came before.
QImage TATBinHex::RenderImage() {
  core_.SetPageSize(viewport()->width(), viewport()->height());
  core_.LayoutInto(lastLayout_);
  // At least one pixel each way, because a QImage of zero size is null and cannot be painted on.
  QImage image(std::max(viewport()->width(), 1), std::max(viewport()->height(), 1),
               QImage::Format_RGB32);
  DrawTo(image, lastLayout_, false);
  return image;
}

void TATBinHex::paintEvent(QPaintEvent*) {
  // While this is set, HandleFileChange leaves the source alone.
  drawing_ = true;
  const QImage image = RenderImage();
  QPainter painter(viewport());
  painter.drawImage(0, 0, image);
  if (niceScroll_.isActive()) {
    // The anchor of middle-button scrolling.
    painter.setPen(palette().color(QPalette::Text));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(niceAnchor_, 12, 12);
    painter.drawEllipse(niceAnchor_, 2, 2);
  }
  drawing_ = false;
}

// Does nothing when middle-button scrolling is not running, so callers need not ask. The update
// removes the anchor circles.
void TATBinHex::StopNiceScroll() {
  if (!niceScroll_.isActive()) return;
  niceScroll_.stop();
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->update();
}

// Each timer tick scrolls along the axis on which the mouse is farther from the anchor, faster
// with distance; a tie goes to the vertical. At 50 pixels above, 50 / 16 gives 3 lines up, and at
// 40 pixels to the right, 40 / 16 * 8 gives 16 pixels.
void TATBinHex::OnNiceScroll() {
  const QPoint d = viewport()->mapFromGlobal(QCursor::pos()) - niceAnchor_;
  constexpr int kDeadZone = 16;
  if (std::abs(d.x()) <= kDeadZone && std::abs(d.y()) <= kDeadZone) {
    viewport()->setCursor(Qt::SizeAllCursor);
    return;
  }
  if (std::abs(d.y()) >= std::abs(d.x())) {
    viewport()->setCursor(Qt::SizeVerCursor);
    const int lines = std::abs(d.y()) / kDeadZone;
    d.y() <= 0 ? core_.LineUp(lines) : core_.LineDown(lines);
  } else {
    viewport()->setCursor(Qt::SizeHorCursor);
    // The division comes first, so the speed rises in steps of 8 pixels, one for each 16 pixels of
    // distance.
    const int pixels = std::abs(d.x()) / kDeadZone * 8;
    core_.SetHViewPos(core_.HViewPos() + (d.x() >= 0 ? pixels : -pixels));
  }
  Redraw();
}

void TATBinHex::focusOutEvent(QFocusEvent* event) {
  StopNiceScroll();
  QAbstractScrollArea::focusOutEvent(event);
}

void TATBinHex::DrawTo(QImage& image, const TATScreenLayout& layout, bool printMode) {
  QPainter painter(&image);
  DrawTo(painter, image.size(), layout, printMode);
}

// Draws back to front: background, hex column, search marks, text, then the inverted selection,
// and the gutter in a pass of its own at the end. In print mode the colours become black, white
// and grey, and search marks are left out.
void TATBinHex::DrawTo(QPainter& painter, const QSize& size, const TATScreenLayout& layout,
                       bool printMode) {
  const bool enabled = isEnabled() || printMode;
  const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
  const QColor back = printMode ? QColor(Qt::white) : TextColor;
  const QColor text = printMode ? QColor(Qt::black) : enabled ? palette().color(QPalette::Text) : grey;
  const QColor hex1 = printMode ? QColor(Qt::black) : enabled ? TextColorHex : grey;
  const QColor hex2 = printMode ? QColor(Qt::black) : enabled ? TextColorHex2 : grey;
  const QColor hexBack = printMode ? QColor(Qt::white) : TextColorHexBack;
  const QColor lines = printMode ? QColor(0x80, 0x80, 0x80) : enabled ? TextColorLines : grey;
  const QColor error = printMode ? QColor(Qt::black) : enabled ? TextColorError : grey;
  painter.save();
  painter.setClipRect(QRect(QPoint(0, 0), size));
  painter.fillRect(QRect(QPoint(0, 0), size), back);
  // Pixel-sized, so that a painter scaled for a printer keeps the screen layout.
  QFont drawFont = font_;
  drawFont.setPixelSize(std::max(QFontInfo(font_).pixelSize(), 1));
  painter.setFont(drawFont);
  const QFontMetrics fm(drawFont);
  const int ascent = fm.ascent();
  // A read error replaces the whole content with a centred message that never starts left of the
  // text area. This early return needs its own restore to balance the save above.
  if (layout.readError) {
    painter.setPen(error);
    const int w = fm.horizontalAdvance(layout.readErrorText);
    const int x = std::max((size.width() - w) / 2, layout.textLeft);
    const int y = std::max((size.height() - fm.height()) / 2, 0);
    painter.drawText(x, y + ascent, layout.readErrorText);
    painter.restore();
    return;
  }
  TATBinHexOutputOptions options = TextOutputOptions();
  const int lh = layout.lineHeight;
  // The selection is the half-open range [selStart, selEnd), and the tests below rely on the end
  // being excluded.
  const int64_t selStart = core_.SelStart(), selEnd = core_.SelStart() + core_.SelLength();
  const int cs = core_.CharSize();
  // XOR with white flips every colour under the rectangle, text as well as background. It must
  // therefore run after the text is drawn, and only once per area, since a second pass would undo
  // it.
  auto invert = [&](int x1, int x2, int y, int h) {
    if (x2 <= x1) return;
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.fillRect(QRect(x1, y, x2 - x1, h), Qt::white);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  };
  for (const TATScreenLine& line : layout.lines) {
    if (!line.cells.empty() || !line.offsetText.isEmpty()) {
      painter.setPen(text);
      painter.drawText(line.offsetX, line.y + ascent, line.offsetText);
      painter.fillRect(QRect(line.hexBackX, line.y, line.hexBackWidth, lh + 1), hexBack);
      for (const TATHexCell& cell : line.cells) {
        painter.setPen(cell.secondPair ? hex2 : hex1);
        painter.drawText(cell.x, line.y + ascent, cell.digits);
      }
      for (int x : line.separators) painter.fillRect(QRect(x, line.y, 2, lh), lines);
    }
    // Set for each line, as it affects the expanded text and so the extents measured from it.
    options.ShowCR = line.showCR;
    std::vector<int> expandedEnds;
    // One source character may fill several display places, as a tab does. expandedEnds holds, for
    // each unit of line.text, the display length up to and including that unit.
    const QString display = LineToDisplay(line.text, options, expandedEnds);
    const std::vector<int> extents = metrics_->Extents(display);
    // Gives the pixel width of the first unitCount source units. If a, tab and b end at display
    // places 1, 8 and 9, then extentAfter(2) reads extents[7], the right edge of the expanded tab.
    auto extentAfter = [&](int unitCount) {
      if (unitCount <= 0) return 0;
      const int e = expandedEnds[std::min<int>(unitCount, expandedEnds.size()) - 1];
      return e <= 0 ? 0 : extents[std::min<int>(e, extents.size()) - 1];
    };
    // The units of the line in [from, to), as first and last index.
    auto unitRange = [&](int64_t from, int64_t to) {
      int first = -1, last = -1;
      // unitOffsets counts characters from the line start, so multiplying by cs gives bytes: at
      // line position 100 with two-byte characters, offset 3 is file position 106. Both results
      // stay -1 when no unit falls in the range.
      for (int i = 0; i < line.text.size(); ++i) {
        const int64_t pos = line.pos + static_cast<int64_t>(line.unitOffsets[i]) * cs;
        if (pos >= from && pos < to) {
          if (first < 0) first = i;
          last = i;
        }
      }
      return std::pair<int, int>(first, last);
    };
    if (!printMode)
      for (const auto& mark : marks_) {
        // Skips marks that lie wholly outside this line. A mark that crosses a line break is
        // painted in part on each of its lines.
        if (mark.first >= line.pos + line.byteCount || mark.first + mark.second <= line.pos) continue;
        const auto [first, last] = unitRange(mark.first, mark.first + mark.second);
        if (first >= 0)
          painter.fillRect(QRect(line.x + extentAfter(first), line.y,
                                 extentAfter(last + 1) - extentAfter(first), lh),
                           TextColorHi);
      }
    // Comes after the marks, so that the highlight lies behind the letters.
    painter.setPen(text);
    painter.drawText(line.x, line.y + ascent, display);
    if (selEnd <= selStart || line.pos >= selEnd || line.pos + line.byteCount <= selStart) continue;
    const auto [first, last] = unitRange(selStart, selEnd);
    // The same bytes are inverted in the text and, below, in the hex cells, so a selection shows
    // in both columns.
    if (first >= 0) invert(line.x + extentAfter(first), line.x + extentAfter(last + 1), line.y, lh);
    for (const TATHexCell& cell : line.cells)
      if (cell.pos >= selStart && cell.pos < selEnd)
        invert(cell.x, cell.x + fm.horizontalAdvance(cell.digits), line.y, lh);
  }
  // Drawn after the text so that it covers whatever horizontal scrolling has pushed under it.
  if (layout.gutterWidth > 0) {
    const QFontMetrics gfm(FontGutter);
    for (const TATScreenLine& line : layout.lines) {
      painter.fillRect(QRect(0, line.y, layout.gutterWidth, lh), printMode ? QColor(Qt::white) : TextColorGutter);
      // A row that only continues a wrapped line gets the gutter background but no number or
      // circle.
      if (!line.lineStart) continue;
      const int step = core_.TextGutterLinesStep();
      if (line.lineNumber >= 1 && line.lineNumber % step == 0) {
        painter.setFont(FontGutter);
        painter.setPen(printMode ? QColor(Qt::black) : text);
        const QString number = QString::number(line.lineNumber);
        painter.drawText(layout.gutterWidth - 2 - gfm.horizontalAdvance(number),
                         line.y + (lh - gfm.height()) / 2 + gfm.ascent(), number);
        // The circle branch and later lines expect the text font to be set.
        painter.setFont(drawFont);
      } else {
        painter.setPen(text);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPoint(layout.gutterWidth / 2, line.y + lh / 2), 3, 3);
      }
    }
  }
  painter.restore();
}

void TATBinHex::UpdateScrollBars(const TATScreenLayout& layout) {
  // Setting ranges and values makes Qt call scrollContentsBy. The flag turns those calls away,
  // which would otherwise lead back into Redraw and here again.
  syncingScroll_ = true;
  QScrollBar* v = verticalScrollBar();
  const int64_t size = core_.FileSize();
  // No vertical bar is needed without readable content, or when a view with lines of varying
  // length shows the file from its start to its end.
  const bool hidden = !core_.HasSource() || core_.IsEmptyFile() || !core_.FileReadOK() ||
                      (core_.IsVariableMode() && core_.PosOffset() == 0 && core_.ViewAtEnd());
  if (hidden) {
    v->setRange(0, 0);
    v->setPageStep(0);
  } else {
    const int64_t ls = core_.LineSize();
    // The bar counts lines of the nominal size, limited to 4 to 32767. A file of 1,000,000 bytes
    // with 100-byte lines gets 10000, while a very large one stays at 32767, each step then
    // standing for many lines.
    const int max = static_cast<int>(std::clamp<int64_t>(size / ls, 4, 32767));
    // The visible share of the file on the bar's scale. The 128-bit product cannot overflow for
    // large files, and the size is raised to 1 to avoid dividing by zero.
    int page = static_cast<int>(std::clamp<int64_t>(
        static_cast<__int128>(max) * layout.visibleLines * ls / std::max<int64_t>(size, 1), 1, 32767));
    if (page >= max) page = max + 1;
    // Bytes per page vary here, so no share is shown; the page step ends up as 1 through the max
    // below.
    if (core_.IsVariableMode()) page = 0;
    v->setRange(0, max);
    v->setPageStep(std::max(page, 1));
    // Maps the file position to the bar in proportion: byte 500,000 of 1,000,000 on a scale of
    // 10000 gives 5000.
    v->setValue(static_cast<int>(std::min<__int128>(
        static_cast<__int128>(max) * core_.PosOffset() / std::max<int64_t>(size, 1), max)));
  }
  QScrollBar* h = horizontalScrollBar();
  // Wrapped text and a binary view fitted to the width have nothing to scroll to sideways.
  const bool hHidden = hidden || (core_.IsVariableMode() && core_.TextWrap()) ||
                       (core_.Mode() == vbmodeBinary && core_.TextWidthFit && metrics_->Monospaced());
  if (hHidden || core_.IsEmptyFile() || !core_.HasSource()) {
    h->setRange(0, 0);
  } else {
    const int widest = WidestLine(layout);
    // Only grows while the same file is open, so the range does not jump as longer and shorter
    // lines pass through the view. Open resets it for a new file, and the End key uses it as the
    // full width.
    hViewWidth_ = std::max(hViewWidth_, std::max(widest, viewport()->width() + core_.HViewPos()));
    h->setRange(0, std::max(hViewWidth_ - viewport()->width(), 0));
    h->setPageStep(viewport()->width() + 1);
    h->setValue(core_.HViewPos());
  }
  syncingScroll_ = false;
}

// Moves the core by the kind of action, and Redraw then puts the bar where the core really landed.
// This allows exact line steps in files where one bar step covers many lines.
void TATBinHex::OnVerticalAction(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: core_.LineDown(); break;
    case QAbstractSlider::SliderSingleStepSub: core_.LineUp(); break;
    case QAbstractSlider::SliderPageStepAdd: core_.PageDown(); break;
    case QAbstractSlider::SliderPageStepSub: core_.PageUp(); break;
    case QAbstractSlider::SliderToMinimum: core_.PosBegin(); break;
    case QAbstractSlider::SliderToMaximum: core_.PosEnd(); break;
    case QAbstractSlider::SliderMove: {
      const int64_t m = std::clamp<int64_t>(core_.FileSize() / core_.LineSize(), 1, 32767);
      // The reverse of the mapping in UpdateScrollBars: position 2500 of 10000 in a file of
      // 1,000,000 bytes gives byte 250,000. The position is read from the slider because the bar's
      // value has not yet followed it when this signal arrives.
      const int64_t pos = static_cast<int64_t>(
          static_cast<__int128>(core_.FileSize()) * verticalScrollBar()->sliderPosition() / m);
      // With the end already in view, dragging further down changes nothing; otherwise the last
      // page would be pushed off the top.
      if (!(core_.ViewAtEnd() && pos >= core_.PosOffset())) core_.SetPosOffset(pos);
      break;
    }
    // Other actions leave the view alone and send no Scrolled signal.
    default: return;
  }
  Redraw();
  emit Scrolled();
}

void TATBinHex::scrollContentsBy(int, int) {
  if (syncingScroll_) return;
  core_.SetHViewPos(horizontalScrollBar()->value());
  // The vertical bar is driven by its actions, not by its value.
  Redraw();
}

// Returns the file position for a viewport point from the last layout. With strict, points outside
// the text give -1, except in the hex column; without it, the nearest line start or end is
// returned. An empty layout gives -1 either way.
int64_t TATBinHex::PosFromCoord(const QPoint& point, bool strict) const {
  const auto& lines = lastLayout_.lines;
  if (lines.empty()) return -1;
  const int lh = lastLayout_.lineHeight;
  const int cs = core_.CharSize();
  if (point.y() < lines.front().y) return strict ? -1 : lines.front().pos;
  const TATBinHexOutputOptions options = TextOutputOptions();
  for (const TATScreenLine& line : lines) {
    if (point.y() < line.y || point.y() >= line.y + lh) continue;
    if (point.x() <= line.x) {
      // In the hex column, takes the last cell whose middle is at or left of the point and returns
      // the position after it. With cells at 100, 120 and 140, each 16 wide, x 130 has passed the
      // middle of the second cell (128), so the result is two characters into the line.
      if (!line.cells.empty() && point.x() <= line.hexMargin) {
        const int cellWidth = metrics_->Width(line.cells.front().digits);
        for (int i = static_cast<int>(line.cells.size()) - 1; i >= 0; --i)
          if (line.cells[i].x + cellWidth / 2 <= point.x()) return line.pos + (i + 1) * cs;
      }
      return strict ? -1 : line.pos;
    }
    // Midpoints of the characters.
    std::vector<int> ends;
    const QString display = LineToDisplay(line.text, options, ends);
    const std::vector<int> extents = metrics_->Extents(display);
    int previous = 0;
    for (int i = 0; i < line.text.size(); ++i) {
      const int end = ends[i] > 0 ? extents[ends[i] - 1] : 0;
      // The nearer edge of a character wins: for one spanning 20 to 30 from line.x, a point left
      // of 25 gives its start and one further right the start of the next.
      if (line.x + (previous + end) / 2 > point.x())
        return line.pos + static_cast<int64_t>(line.unitOffsets[i]) * cs;
      previous = end;
    }
    return strict ? -1 : line.pos + line.byteCount;
  }
  const TATScreenLine& last = lines.back();
  return strict ? -1 : last.pos + last.byteCount;
}

// Gives the top left corner of the character at pos in the last layout. found turns true only if
// pos lies on a visible line, and the returned point means nothing otherwise.
QPoint TATBinHex::CoordFromPos(int64_t pos, bool* found) const {
  *found = false;
  const int cs = core_.CharSize();
  const TATBinHexOutputOptions options = TextOutputOptions();
  for (const TATScreenLine& line : lastLayout_.lines) {
    // Counting at least one character per line lets a line of zero bytes still be found by its own
    // position.
    if (pos < line.pos || pos >= line.pos + std::max(line.byteCount, cs)) continue;
    // Counts the units before pos, so the width of that expanded prefix is the x of the wanted
    // character.
    int units = 0;
    while (units < line.text.size() &&
           line.pos + static_cast<int64_t>(line.unitOffsets[units]) * cs < pos)
      ++units;
    *found = true;
    return QPoint(line.x + metrics_->Width(LineToDisplay(line.text.left(units), options)), line.y);
  }
  return QPoint();
}

// Scrolls to the start as the core has stored it, not as it was passed in. Scroll is told not to
// redraw because that is decided here, and the signal comes last so that listeners see the
// finished state.
void TATBinHex::SetSelection(int64_t start, int64_t length, bool scroll, bool fireEvent,
                             bool redraw) {
  const bool changed = core_.SetSelection(start, length);
  if (scroll && core_.SelLength() >= 0 && core_.TextEnableSel)
    Scroll(core_.SelStart(), TextSearchIndentVert, TextSearchIndentHorz, false);
  if (redraw) Redraw();
  if (changed && fireEvent) emit SelectionChanged();
}

void TATBinHex::SelectAll() { SetSelection(0, core_.FileSize(), false, true, true); }

// The signal is sent only if something had been selected, so clearing twice notifies once.
void TATBinHex::SelectNone(bool fireEvent) {
  const bool had = core_.SelLength() > 0;
  core_.SelectNone();
  Redraw();
  if (had && fireEvent) emit SelectionChanged();
}

// Brings pos into view with indentVert lines above it, and moves sideways only if pos would be out
// of sight.
void TATBinHex::Scroll(int64_t pos, int indentVert, int indentHorz, bool redraw) {
  if (!core_.HasSource()) return;
  if (core_.IsVariableMode()) {
    // The first step back reaches the start of pos's own line.
    core_.ScrollLines(indentVert + 1, false, false, pos);
  } else {
    const int64_t ls = core_.LineSize();
    // Rounds down to a line start and then goes up: position 1005 with 16-byte lines gives 992,
    // and 3 lines of indent give 944. Near the start of the file it stops at 0.
    core_.SetViewPos(std::max<int64_t>(pos / ls * ls - indentVert * ls, 0));
  }
  // CoordFromPos reads lastLayout_, which still describes the old position until this layout is
  // made.
  core_.SetPageSize(viewport()->width(), viewport()->height());
  core_.LayoutInto(lastLayout_);
  bool found = false;
  const QPoint at = CoordFromPos(pos, &found);
  if (found && (at.x() < lastLayout_.textLeft || at.x() > viewport()->width() - 8)) {
    // at.x() is a screen position, so the present offset is added to get one within the line. With
    // x 900, offset 0, text starting at 20 and 5 digits of 8 pixels, the new offset is 840, which
    // puts pos at 60, five digits into the text area.
    core_.SetHViewPos(at.x() + core_.HViewPos() - lastLayout_.textLeft -
                      indentHorz * metrics_->DigitWidth());
  }
  if (redraw) Redraw();
}

QByteArray TATBinHex::SelText() { return UnicodeToAnsi(SelTextDecoded()); }

QString TATBinHex::SelTextW() { return core_.SelTextW(); }

QString TATBinHex::SelTextDecoded() {
  return core_.IsUnicodeMode() ? core_.SelTextW() : core_.SelTextDecoded();
}

// Returns false only when the copy could not be made; an empty result returns true and leaves the
// clipboard as it was. In Unicode mode asHex has no effect.
bool TATBinHex::CopyToClipboard(bool asHex) {
  // A selection beyond the clipboard limit is refused, not cut silently.
  const int64_t limit = static_cast<int64_t>(core_.MaxClipboardDataSizeMb()) * 1048576;
  if (core_.SelLength() > limit) {
    atviewer::ShowMessage(atviewer::FormatMessage(atviewer::kMsgCannotCopy),
                          ktv::platform::BoxButtons::Ok, ktv::platform::BoxIcon::Error);
    return false;
  }
  QString text;
  if (core_.IsUnicodeMode()) {
    text = core_.SelTextW();
    // Zero characters become spaces, since programs that read the clipboard as zero-terminated
    // text would stop at the first one.
    text.replace(QChar(0), QLatin1Char(' '));
  } else {
    QByteArray bytes;
    if (!core_.SelectedBytes(limit, bytes)) return false;
    if (asHex) {
      QStringList digits;
      digits.reserve(bytes.size());
      // Each byte goes through uint8_t so that values from 80 up are not sign-extended; FF would
      // otherwise print as FFFFFFFF.
      for (char b : bytes)
        digits << QString::asprintf("%02X", static_cast<unsigned>(static_cast<uint8_t>(b)));
      text = digits.join(QLatin1Char(' '));
    } else {
      bytes.replace('\0', ' ');
      text = CodepageToUnicode(bytes, core_.TextEncoding());
    }
  }
  if (text.isEmpty()) return true;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    atviewer::ShowMessage(atviewer::FormatMessage(atviewer::kMsgCannotCopy),
                          ktv::platform::BoxButtons::Ok, ktv::platform::BoxIcon::Error);
    return false;
  }
  clipboard->setText(text);
  return true;
}

// Changes the size point by point until the font's height really differs, as neighbouring sizes
// can round to the same pixel height. Past the limits of 2 and 71 it returns false with the font
// unchanged. A font without a point size starts from 10.
bool TATBinHex::IncreaseFontSize(bool increment) {
  QFont font = font_;
  const int startHeight = QFontMetrics(font_).height();
  qreal size = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
  for (;;) {
    size += increment ? 1 : -1;
    if (size < 2 || size > 71) return false;
    font.setPointSizeF(size);
    if (QFontMetrics(font).height() != startHeight) break;
  }
  SetTextFont(font);
  emit OptionsChanged();
  return true;
}

// ---------------------------------------------------------------- search

bool TATBinHex::FindFirst(const QString& text, TATStreamSearchOptions options, int64_t fromPos) {
  if (!core_.HasSource()) return false;
  const TATEncoding encoding =
      core_.IsUnicodeMode()
          ? (core_.FileUnicodeFormat() == vbUnicodeFmtBE ? kEncodingUtf16BE : kEncodingUtf16LE)
          : core_.TextEncoding();
  // An explicit position wins if it is not negative; otherwise a search from the page starts at
  // its top, or at its bottom when going backwards. With neither flag the start stays 0.
  int64_t start = 0;
  if ((options & asoFromPos) && fromPos >= 0) start = fromPos;
  else if (options & asoFromPage)
    start = (options & asoBackward) ? core_.PosOffset() + core_.ViewPageSize() : core_.PosOffset();
  bool opened = true;
  if (core_.SourceType() == vfSrcFile) opened = search_.SetFileName(core_.FileName());
  else search_.SetStream(core_.Device());
  if (!opened) {
    atviewer::ShowMessage(atviewer::FormatMessage(atviewer::kMsgCannotOpen, {core_.FileName()}),
                          ktv::platform::BoxButtons::Ok, ktv::platform::BoxIcon::Error);
    return false;
  }
  // Set before searching, so FindNext and the marks become available even if this search finds
  // nothing. A hit stays recorded in search_; it is neither selected nor scrolled to here.
  searchStarted_ = true;
  try {
    return search_.FindFirst(text, start, encoding, options);
  } catch (const ESearchReadError&) {
    ShowSearchReadError();
    return false;
  }
}

void TATBinHex::ShowSearchReadError() const {
  atviewer::ShowMessage(core_.ReadErrorMessage(), ktv::platform::BoxButtons::Ok,
                        ktv::platform::BoxIcon::Error);
}

// Needs an earlier FindFirst on the present source, because Open and OpenStream clear
// searchStarted_ when the source changes.
bool TATBinHex::FindNext(bool findPrevious) {
  if (!core_.HasSource() || !searchStarted_ || search_.SavedText().isEmpty()) return false;
  try {
    return search_.FindNext(findPrevious);
  } catch (const ESearchReadError&) {
    ShowSearchReadError();
    return false;
  }
}

// ---------------------------------------------------------------- input

void TATBinHex::keyPressEvent(QKeyEvent* event) {
  // Any key ends middle-button scrolling and is used up by that, so it does not also move the
  // view.
  if (niceScroll_.isActive()) {
    StopNiceScroll();
    event->accept();
    return;
  }
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  // Keeps keys with modifiers apart from bare ones: Home alone goes to the left edge, Ctrl+Home to
  // the start of the file, and Shift+Up falls through to the base class.
  const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier));
  bool handled = true;
  const int width = viewport()->width();
  if (plain && event->key() == Qt::Key_PageUp) core_.PageUp();
  else if (plain && event->key() == Qt::Key_PageDown) core_.PageDown();
  else if (plain && event->key() == Qt::Key_Up) core_.LineUp();
  else if (plain && event->key() == Qt::Key_Down) core_.LineDown();
  else if (ctrl && event->key() == Qt::Key_Home) core_.PosBegin();
  else if (ctrl && event->key() == Qt::Key_End) core_.PosEnd();
  else if (plain && event->key() == Qt::Key_Left) core_.SetHViewPos(core_.HViewPos() - kHorizontalStep);
  else if (plain && event->key() == Qt::Key_Right) core_.SetHViewPos(core_.HViewPos() + kHorizontalStep);
  else if (plain && event->key() == Qt::Key_Home) core_.SetHViewPos(0);
  else if (plain && event->key() == Qt::Key_End) core_.SetHViewPos(std::max(hViewWidth_ - width, 0));
  else if (ctrl && event->key() == Qt::Key_A) SelectAll();
  else if (ctrl && (event->key() == Qt::Key_C || event->key() == Qt::Key_Insert)) CopyToClipboard(false);
  else handled = false;
  if (!handled) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
  Redraw();
}

void TATBinHex::wheelEvent(QWheelEvent* event) {
  // Fine wheels send fractions of the usual 120 units, which are saved up here: three events of 50
  // give no step, no step, then one step with 30 left over. Division rounds towards zero, so the
  // remainder keeps its sign when scrolling down.
  wheelRemainder_ += event->angleDelta().y();
  const int steps = wheelRemainder_ / 120;
  wheelRemainder_ -= steps * 120;
  if (event->modifiers() & Qt::ControlModifier) {
    if (steps) IncreaseFontSize(steps > 0);
  } else if (event->modifiers() & Qt::ShiftModifier) {
    core_.SetHViewPos(core_.HViewPos() - (steps > 0 ? 1 : -1) * kHorizontalStep);
  } else if (steps > 0) {
    core_.LineUp(steps * QApplication::wheelScrollLines());
  } else if (steps < 0) {
    core_.LineDown(-steps * QApplication::wheelScrollLines());
  }
  Redraw();
  event->accept();
}

void TATBinHex::mousePressEvent(QMouseEvent* event) {
  setFocus();
  // A click during middle-button scrolling only ends it and does not touch the selection.
  if (niceScroll_.isActive()) {
    StopNiceScroll();
    return;
  }
  if (event->button() == Qt::MiddleButton) {
    niceAnchor_ = event->pos();
    viewport()->setCursor(Qt::SizeAllCursor);
    niceScroll_.start();
    viewport()->update();
    return;
  }
  if (event->button() == Qt::RightButton) {
    popupPos_ = event->pos();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  const int64_t pos = PosFromCoord(event->pos(), false);
  // Shift extends from the place of the last plain click, in either direction: with the anchor at
  // 100, a click at 40 selects 40 to 100. The anchor stays, so a further Shift+click starts from
  // it again.
  if (event->modifiers() == Qt::ShiftModifier && pos >= 0) {
    const int64_t a = std::min(mouseShiftAnchor_, pos), b = std::max(mouseShiftAnchor_, pos);
    SetSelection(std::max<int64_t>(a, 0), b - a, false, true, true);
    return;
  }
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // A third press within the double-click time after a double click selects the whole line around
  // the word. Disarming first makes a fourth press an ordinary click.
  if (tripleArmed_ && now - tripleTime_ <= QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
    tripleArmed_ = false;
    const auto range = core_.WordAround(mouseDblPos_, true);
    SetSelection(range.first, range.second - range.first, false, true, true);
    return;
  }
  tripleArmed_ = false;
  // Cleared in the core without a signal; mouseReleaseEvent sends one when the click or drag is
  // over.
  core_.SelectNone();
  mouseDown_ = true;
  mouseStart_ = pos;
  mouseShiftAnchor_ = std::max<int64_t>(pos, 0);
  // A press on the right half of a character gives the position after it, so one character back is
  // the one pressed. The double and triple clicks look for their word or line from there.
  mouseDblPos_ = pos - core_.CharSize();
  Redraw();
}

// Qt sends this in place of the second press, so the position comes from the first one. Clearing
// mouseDown_ keeps the coming release from signalling the selection a second time.
void TATBinHex::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int64_t pos = std::max<int64_t>(mouseDblPos_, 0);
  const auto range = core_.WordAround(pos, false);
  SetSelection(range.first, range.second - range.first, false, true, true);
  tripleArmed_ = true;
  tripleTime_ = QDateTime::currentMSecsSinceEpoch();
  mouseDown_ = false;
}

void TATBinHex::mouseMoveEvent(QMouseEvent* event) {
  if (!mouseDown_ || mouseStart_ < 0) return;
  mousePos_ = event->pos();
  const QRect area = viewport()->rect();
  // Outside the text area the timer takes over, so the selection goes on growing while the mouse
  // is held still there.
  if (!area.contains(mousePos_) || mousePos_.x() < lastLayout_.textLeft) {
    if (!autoScroll_.isActive()) autoScroll_.start();
    return;
  }
  autoScroll_.stop();
  const int64_t pos = PosFromCoord(mousePos_, false);
  if (pos < 0) return;
  // Goes straight to the core so that no signal is sent for each mouse move; the release sends one
  // for the whole drag.
  core_.SetSelection(std::min(mouseStart_, pos), std::abs(pos - mouseStart_));
  Redraw();
}

void TATBinHex::OnAutoScroll() {
  const QRect area = viewport()->rect();
  if (mousePos_.y() < 0) core_.LineUp();
  else if (mousePos_.y() >= area.height()) core_.LineDown();
  else if (mousePos_.x() < lastLayout_.textLeft) core_.SetHViewPos(core_.HViewPos() - 20);
  else if (mousePos_.x() >= area.width()) core_.SetHViewPos(core_.HViewPos() + 20);
  // Needed before PosFromCoord, which would otherwise use the layout from before the scroll step.
  // The second Redraw below shows the selection extended to the new position.
  Redraw();
  // The mouse is outside, so the nearest point inside the viewport stands for it.
  const QPoint clamped(std::clamp(mousePos_.x(), 0, area.width() - 1),
                       std::clamp(mousePos_.y(), 0, area.height() - 1));
  const int64_t pos = PosFromCoord(clamped, false);
  if (pos >= 0) core_.SetSelection(std::min(mouseStart_, pos), std::abs(pos - mouseStart_));
  Redraw();
}

void TATBinHex::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  autoScroll_.stop();
  if (mouseDown_) {
    mouseDown_ = false;
    emit SelectionChanged();
  }
}

// ---------------------------------------------------------------- menus

QMenu* TATBinHex::PopupMenu() {
  // Built on first use and kept; later calls return the same menu, and its state is refreshed each
  // time it is about to show.
  if (popup_) return popup_;
  popup_ = new QMenu(this);
  popup_->setObjectName(QStringLiteral("BinHexPopup"));
  actCopy_ = popup_->addAction(QStringLiteral("Copy"), this, [this] { CopyToClipboard(false); });
  actCopyHex_ = popup_->addAction(QStringLiteral("Copy as hex"), this, [this] { CopyToClipboard(true); });
  actCopyLink_ = popup_->addAction(QStringLiteral("Copy link"));
  popup_->addSeparator();
  actSelectLine_ = popup_->addAction(QStringLiteral("Select line"), this, [this] {
    const auto range = core_.WordAround(std::max<int64_t>(PosFromCoord(popupPos_, false), 0), true);
    SetSelection(range.first, range.second - range.first, false, true, true);
  });
  actSelectAll_ = popup_->addAction(QStringLiteral("Select all"), this, [this] { SelectAll(); });
  popup_->addSeparator();
  actEncoding_ = popup_->addAction(QStringLiteral("Encoding..."), this,
                                   [this] { TextEncodingsMenu(QCursor::pos()); });
  connect(popup_, &QMenu::aboutToShow, this, [this] {
    const bool empty = !core_.HasSource() || core_.IsEmptyFile();
    const bool hasSel = core_.SelLength() > 0;
    actCopy_->setEnabled(!empty && hasSel);
    actCopyHex_->setEnabled(!empty && hasSel && core_.Mode() == vbmodeHex);
    actCopyLink_->setEnabled(false);
    actSelectLine_->setEnabled(!empty && core_.TextEnableSel);
    // Also off when everything is selected already.
    actSelectAll_->setEnabled(!empty && core_.TextEnableSel &&
                              !(core_.SelStart() == 0 && core_.SelLength() == core_.FileSize()));
    actEncoding_->setEnabled(!empty);
    // TextPopupCommands is a set of bits, one per entry, and a cleared bit hides its entry
    // altogether instead of greying it.
    actCopy_->setVisible(TextPopupCommands & vpCmdCopy);
    actCopyHex_->setVisible(TextPopupCommands & vpCmdCopyHex);
    actCopyLink_->setVisible(TextPopupCommands & vpCmdCopyLink);
    actSelectLine_->setVisible(TextPopupCommands & vpCmdSelectLine);
    actSelectAll_->setVisible(TextPopupCommands & vpCmdSelectAll);
    actEncoding_->setVisible(TextPopupCommands & vpCmdEncMenu);
  });
  return popup_;
}

void TATBinHex::SetTextPopupCaption(TATPopupCommand command, const QString& caption) {
  // Makes sure the menu exists, since the action pointers read below are set while it is built.
  PopupMenu();
  const std::pair<TATPopupCommand, QAction*> actions[] = {
      {vpCmdCopy, actCopy_},         {vpCmdCopyHex, actCopyHex_},     {vpCmdCopyLink, actCopyLink_},
      {vpCmdSelectLine, actSelectLine_}, {vpCmdSelectAll, actSelectAll_}, {vpCmdEncMenu, actEncoding_}};
  for (const auto& [which, action] : actions)
    if (which == command) action->setText(caption);
}

void TATBinHex::contextMenuEvent(QContextMenuEvent* event) {
  // Stored in viewport coordinates, as PosFromCoord expects, for Select line to use later.
  popupPos_ = viewport()->mapFrom(this, event->pos());
  PopupMenu()->popup(event->globalPos());
}

// In Unicode mode the menu offers just the two byte orders; otherwise it lists the whole encoding
// table, with grouped rows in submenus. The exclusive action group spans the submenus, so one
// entry at a time is checked.
QMenu* TATBinHex::BuildEncodingsMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("EncodingsMenu"));
  auto* group = new QActionGroup(menu);
  if (core_.IsUnicodeMode()) {
    for (auto [name, format] : {std::pair{kEncodingUtf16BE, vbUnicodeFmtBE},
                                std::pair{kEncodingUtf16LE, vbUnicodeFmtLE}}) {
      QAction* action = menu->addAction(CodepageName(name));
      action->setCheckable(true);
      action->setActionGroup(group);
      // Any format other than BE is shown as LE, as in FindFirst.
      const TATUnicodeFormat current =
          core_.FileUnicodeFormat() == vbUnicodeFmtBE ? vbUnicodeFmtBE : vbUnicodeFmtLE;
      action->setChecked(current == format);
      // Copied under its own name because a structured binding cannot be captured directly before
      // C++20.
      connect(action, &QAction::triggered, this, [this, format = format] {
        SetFileUnicodeFormat(format);
        emit OptionsChanged();
      });
    }
    return menu;
  }
  QString previousGroup = QStringLiteral("?");
  QMenu* submenu = nullptr;
  bool firstGroup = true;
  for (int index = 0; index < kEncodingCount; ++index) {
    const TATEncodingRow& row = EncodingRow(index);
    const QString groupName = QString::fromUtf16(row.group);
    QMenu* target = menu;
    if (!groupName.isEmpty()) {
      // A new submenu starts whenever the group name changes, so rows of one group must stand
      // together in the table; a group split in two would get two submenus.
      if (groupName != previousGroup) {
        if (firstGroup || groupName == QLatin1String("Unicode")) menu->addSeparator();
        firstGroup = false;
        submenu = menu->addMenu(groupName);
        previousGroup = groupName;
      }
      target = submenu;
    }
    QAction* action = target->addAction(QString::fromUtf16(row.name));
    action->setCheckable(true);
    action->setActionGroup(group);
    action->setData(index);
    action->setChecked(index == core_.TextEncoding());
    // Rows outside the groups stay enabled without asking whether the codepage is supported.
    if (!groupName.isEmpty()) action->setEnabled(IsCodepageSupported(index));
    connect(action, &QAction::triggered, this, [this, index] {
      SetTextEncoding(index);
      emit OptionsChanged();
    });
  }
  return menu;
}

void TATBinHex::TextEncodingsMenu(const QPoint& globalPos) {
  QMenu* menu = BuildEncodingsMenu();
  // A new menu is built for each call, and without this they would pile up as children of the
  // widget until it is destroyed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(globalPos);
}

// ---------------------------------------------------------------- printing

QString TATBinHex::PrinterCaption() const {
  const QString caption = atviewer::MessageText(atviewer::kMsgViewer);
  if (core_.FileName().isEmpty()) return caption;
  return caption + QStringLiteral(" - ") + QFileInfo(core_.FileName()).fileName();
}

QString TATBinHex::PrinterFooter(int pageNumber) const {
  if (core_.FileName().isEmpty()) return QString::number(pageNumber);
  return QFileInfo(core_.FileName()).fileName() + QStringLiteral(" - ") + QString::number(pageNumber);
}

// Prints by paging the core itself through the range: the view state is saved, changed for paper,
// moved page by page and put back at the end. Returns true if at least one page was drawn.
bool TATBinHex::Print(QPrinter& printer, TATPrintRange range, int fromPage, int toPage, int copies,
                      const QString& caption) {
  if (!core_.HasSource()) return false;
  printer.setCopyCount(copies <= 0 ? 1 : copies);
  printer.setDocName(caption.isEmpty() ? PrinterCaption() : caption);
  // Puts the painter's origin at the corner of the paper, so the margins can be measured from its
  // edges here.
  printer.setFullPage(true);

  int64_t rangeStart = 0, rangeEnd = core_.PosLast();
  if (range == TATPrintRange::Selection && core_.SelLength() > 0) {
    rangeStart = core_.SelStart();
    // rangeEnd is the position of the last character, not the one after it: a selection at 100 of
    // 50 bytes with two-byte characters ends at 148.
    rangeEnd = core_.SelStart() + core_.SelLength() - core_.CharSize();
  }
  // Save the view and set it up for printing.
  const int64_t savedView = core_.PosOffset();
  const int64_t savedSelStart = core_.SelStart(), savedSelLength = core_.SelLength();
  const bool savedWrap = core_.TextWrap(), savedMarks = core_.TextNonPrintable;
  const bool savedGutter = core_.TextGutter;
  core_.TextGutter = false;
  const int savedH = core_.HViewPos();
  const int savedPageW = core_.PageWidth(), savedPageH = core_.PageHeight();
  core_.SetTextWrap(true);
  core_.TextNonPrintable = false;
  // Otherwise DrawTo would print the selection inverted. The range has been taken from it above.
  core_.SelectNone();
  core_.SetPosOffset(rangeStart);
  if (core_.IsVariableMode() && rangeStart > 0) {
    // Print from the selection start itself, not its line start.
    core_.ScrollLines(0, true, true, rangeStart);
  }

  const int screenDpi = std::max(logicalDpiX(), 1);
  const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
  const double printerDpi = printer.resolution();
  // Turns millimetres into whole pixels: 20 mm at 600 dpi is 472, and 25.4 mm at 96 dpi is 96.
  auto mm = [](double millimetres, double dpi) { return static_cast<int>(millimetres / 25.4 * dpi); };
  const int footerScreen = PrintFooter ? static_cast<int>(1.2 * QFontMetrics(FontFooter).height()) : 0;
  // The page is laid out in screen pixels so that the screen's metrics hold for it: Letter paper
  // of 5100 by 6600 pixels at 600 dpi becomes 816 by 1056 at 96 dpi.
  const int pageW = static_cast<int>(paper.width() * screenDpi / printerDpi);
  const int pageH = static_cast<int>(paper.height() * screenDpi / printerDpi);
  const int textW = pageW - mm(MarginLeft, screenDpi) - mm(MarginRight, screenDpi);
  const int textH = pageH - mm(MarginTop, screenDpi) - mm(MarginBottom, screenDpi) - footerScreen;
  // The same area as textW by textH but in printer pixels; the ratio of the two is the scale used
  // for drawing.
  const QRect target(mm(MarginLeft, printerDpi), mm(MarginTop, printerDpi),
                     static_cast<int>(paper.width()) - mm(MarginLeft, printerDpi) - mm(MarginRight, printerDpi),
                     static_cast<int>(paper.height()) - mm(MarginTop, printerDpi) -
                         mm(MarginBottom, printerDpi) - static_cast<int>(footerScreen * printerDpi / screenDpi));
  bool printed = false;
  // Margins larger than the paper leave no room, so nothing is printed and the view is simply
  // restored.
  if (textW > 0 && textH > 0 && target.width() > 0 && target.height() > 0) {
    core_.SetPageSize(textW, textH);
    QPainter painter;
    bool begun = false;
    for (int page = 1;; ++page) {
      const TATScreenLayout layout = core_.Layout(rangeEnd);
      // Pages before fromPage are still laid out, because the start of each page is known only
      // from the one before it.
      const bool output = range != TATPrintRange::Pages || page >= fromPage;
      if (output) {
        // The print job starts with the first page to be drawn, so a page range beyond the end
        // starts none. Later pages call newPage instead, which avoids a blank sheet at either end.
        if (!begun) {
          if (!painter.begin(&printer)) break;
          begun = true;
        } else {
          printer.newPage();
        }
        // Drawn as text at the screen's layout, scaled to the printer.
        painter.save();
        painter.translate(target.topLeft());
        painter.scale(static_cast<double>(target.width()) / textW,
                      static_cast<double>(target.height()) / textH);
        DrawTo(painter, QSize(textW, textH), layout, true);
        painter.restore();
        if (PrintFooter) {
          QFont footer = FontFooter;
          // The strip from the end of the text area down to the bottom margin, which is the room
          // taken off for the footer above.
          const QRect band(target.left(), target.bottom() + 1, target.width(),
                           static_cast<int>(paper.height()) - mm(MarginBottom, printerDpi) - target.bottom());
          painter.fillRect(band, Qt::white);
          painter.setPen(Qt::black);
          painter.setFont(footer);
          // The number counts from the start of the printed range and includes skipped pages, so
          // printing from page 3 starts with 3.
          painter.drawText(band, Qt::AlignCenter, PrinterFooter(page));
        }
        printed = true;
      }
      const bool lastOnPage = core_.ViewAtEnd() || layout.readError;
      const int64_t nextStart = core_.PosOffset() + core_.ViewPageSize();
      // A page size of zero or less would never move forward, so it ends the loop as well.
      if (lastOnPage || nextStart > rangeEnd || core_.ViewPageSize() <= 0) break;
      // Tested after drawing, so toPage itself is printed.
      if (range == TATPrintRange::Pages && page >= toPage) break;
      core_.PageDown();
    }
    if (begun) painter.end();
  }
  // Each way out of the loop is a break, so the view is restored even if the printer could not be
  // started. The selection goes back through the core, so no signal is sent for it.
  core_.SetTextWrap(savedWrap);
  core_.TextNonPrintable = savedMarks;
  core_.TextGutter = savedGutter;
  core_.SetPageSize(savedPageW, savedPageH);
  core_.SetSelection(savedSelStart, savedSelLength);
  core_.SetPosOffset(savedView);
  core_.SetHViewPos(savedH);
  // Brings lastLayout_ and the scroll bars back in line with the restored view.
  Redraw();
  return printed;
}
