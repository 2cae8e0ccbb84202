// The file view: shows a file of any size as text, binary, hex or UTF-16
// through the reading window of TATBinHexCore, with selection, clipboard,
// popup menu, encodings menu and printing.
#pragma once

#include "viewers/text/ATBinHexCore.h"
#include "viewers/text/ATStreamSearch.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QTimer>

#include <memory>

class QFileSystemWatcher;
class QMenu;
class QAction;
class QPainter;
class QPrinter;

enum TATPopupCommand : uint8_t {
  vpCmdCopy = 1 << 0,
  vpCmdCopyHex = 1 << 1,
  vpCmdCopyLink = 1 << 2,
  vpCmdSelectLine = 1 << 3,
  vpCmdSelectAll = 1 << 4,
  vpCmdEncMenu = 1 << 5,
};
using TATPopupCommands = uint8_t;
constexpr TATPopupCommands kAllPopupCommands = 0x3F;

enum class TATPrintRange { All, Selection, Pages };

// Font metrics of a QFont for the layout.
class TATQtMetrics : public TATTextMetrics {
 public:
  explicit TATQtMetrics(const QFont& font);
  int CellHeight() const override { return height_; }
  int FirstChar() const override { return 32; }
  int DigitWidth() const override { return digit_; }
  bool Monospaced() const override { return mono_; }
  std::vector<int> Extents(const QString& s) const override;

 private:
  QFont font_;
  int height_, digit_;
  bool mono_;
};

class TATBinHex : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TATBinHex(QWidget* parent = nullptr);
  ~TATBinHex() override;

  TATBinHexCore& Core() { return core_; }
  const TATBinHexCore& Core() const { return core_; }

  bool Open(const QString& fileName, bool redraw = true);
  bool OpenStream(QIODevice* stream, bool redraw = true);
  void Reload();
  void Redraw();

  TATBinHexMode Mode() const { return core_.Mode(); }
  void SetMode(TATBinHexMode mode);
  TATEncoding TextEncoding() const { return core_.TextEncoding(); }
  void SetTextEncoding(TATEncoding encoding);
  void SetFileUnicodeFormat(TATUnicodeFormat format);
  void SetTextWrap(bool wrap);
  QString TextEncodingName() const { return core_.TextEncodingName(); }
  QFont TextFont() const { return font_; }
  void SetTextFont(const QFont& font);
  QFont FontFooter, FontGutter;
  QColor TextColorGutter;
  QColor TextColor, TextColorHex, TextColorHex2, TextColorHexBack, TextColorLines,
      TextColorError, TextColorHi;
  TATPopupCommands TextPopupCommands = kAllPopupCommands;

  // Selection (byte offsets).
  void SetSelection(int64_t start, int64_t length, bool scroll, bool fireEvent, bool redraw);
  void SelectAll();
  void SelectNone(bool fireEvent = true);
  int64_t SelStart() const { return core_.SelStart(); }
  int64_t SelLength() const { return core_.SelLength(); }
  QByteArray SelText();       // 8-bit modes: decoded, as ANSI bytes
  QString SelTextW();         // Unicode modes
  QString SelTextDecoded();   // the selection as Unicode text in any mode
  bool CopyToClipboard(bool asHex);
  void Scroll(int64_t pos, int indentVert, int indentHorz, bool redraw = true);
  bool IncreaseFontSize(bool increment);
  int TextSearchIndentVert = 5, TextSearchIndentHorz = 5;

  // Search.
  bool FindFirst(const QString& text, TATStreamSearchOptions options, int64_t fromPos = -1);
  bool FindNext(bool findPrevious);
  bool SearchStarted() const { return searchStarted_; }
  int64_t SearchResultStart() const { return search_.FoundStart(); }
  int64_t SearchResultLength() const { return search_.FoundLength(); }
  QString SearchString() const { return search_.SavedText(); }
  // The hits marked on screen for asoShowAll: offset and length in bytes.
  const std::vector<std::pair<int64_t, int64_t>>& MarkedHits() const { return marks_; }

  // Menus.
  QMenu* PopupMenu();
  void SetTextPopupCaption(TATPopupCommand command, const QString& caption);
  void TextEncodingsMenu(const QPoint& globalPos);
  QMenu* BuildEncodingsMenu();

  // Printing.
  QString PrinterCaption() const;
  QString PrinterFooter(int pageNumber) const;
  double MarginLeft = 10, MarginTop = 10, MarginRight = 10, MarginBottom = 10;  // mm
  bool PrintFooter = true;
  // Prints on the printer (begins and ends the document); false when nothing printed.
  bool Print(QPrinter& printer, TATPrintRange range, int fromPage, int toPage, int copies,
             const QString& caption = QString());

  // File watching (off by default): reopen the file when it changes.
  bool AutoReload() const { return autoReload_; }
  void SetAutoReload(bool enabled);
  bool AutoReloadBeep = false;
  bool AutoReloadFollowTail = true;
  bool AutoReloadSimple = false;   // poll instead of change notifications
  int AutoReloadSimpleTime = 1000;  // ms
  void HandleFileChange();

  // Middle-button scrolling.
  bool NiceScrolling() const { return niceScroll_.isActive(); }

  // Renders the view into an image the size of the viewport (tests, dumps).
  QImage RenderImage();

 signals:
  void SelectionChanged();
  void OptionsChanged();
  void Scrolled();
  void FileReloaded();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void DrawTo(QImage& image, const TATScreenLayout& layout, bool printMode);
  void DrawTo(QPainter& painter, const QSize& size, const TATScreenLayout& layout, bool printMode);
  void UpdateScrollBars(const TATScreenLayout& layout);
  // How text lines are expanded for display: the font's pitch, the tab size
  // and the non-printable setting.
  TATBinHexOutputOptions TextOutputOptions() const;
  int WidestLine(const TATScreenLayout& layout) const;
  int64_t PosFromCoord(const QPoint& point, bool strict) const;
  QPoint CoordFromPos(int64_t pos, bool* found) const;
  void OnVerticalAction(int action);
  void OnAutoScroll();
  void ApplyMetrics();
  void StartWatching();
  void StopNiceScroll();
  void OnNiceScroll();
  void MarkAllHits();
  // A search that could not read the source: the read error of the file or stream.
  void ShowSearchReadError() const;

  TATBinHexCore core_;
  QFont font_;
  std::unique_ptr<TATQtMetrics> metrics_;
  TATScreenLayout lastLayout_;
  TATStreamSearch search_;
  std::vector<std::pair<int64_t, int64_t>> marks_;  // hits shown for asoShowAll
  bool searchStarted_ = false;
  bool syncingScroll_ = false;
  int hViewWidth_ = 0;
  // Wheel movement not yet amounting to a whole step (fine-grained wheels
  // and touchpads send fractions of a step).
  int wheelRemainder_ = 0;

  int64_t mouseStart_ = -1, mouseShiftAnchor_ = 0, mouseDblPos_ = -1;
  bool mouseDown_ = false, tripleArmed_ = false;
  qint64 tripleTime_ = 0;
  QPoint mousePos_;
  QTimer autoScroll_;
  QMenu* popup_ = nullptr;
  QAction *actCopy_ = nullptr, *actCopyHex_ = nullptr, *actCopyLink_ = nullptr,
          *actSelectLine_ = nullptr, *actSelectAll_ = nullptr, *actEncoding_ = nullptr;
  QPoint popupPos_;
  QTimer niceScroll_;
  QPoint niceAnchor_;
  bool autoReload_ = false;
  bool drawing_ = false;
  QFileSystemWatcher* watcher_ = nullptr;
  QTimer pollTimer_;
  QDateTime polledTime_;
  int64_t polledSize_ = -1;
};
