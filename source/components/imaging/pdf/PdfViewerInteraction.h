// The PDF view: every page of a PdfDocument in one continuous column, with
// zoom (percent; 100 = 96 pixels per inch), fit to width, a rotation per
// page in quarter turns (in memory only), the scroll and select tools, text
// selection and copy, search over all pages, link clicks and printing.
//
// The view opens no link itself: a click on an address link is reported
// through OnClickLink; a link to a page of the document scrolls there.
//
// Pages are drawn off the window's thread (PdfPageRenderer): a page shows
// white until its image comes, and a page past the bounds of memory or time
// shows a placeholder with the reason.
#pragma once

#include "components/imaging/pdf/PdfDocument.h"
#include "components/imaging/pdf/PdfPageRenderer.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPrinter;

// The mouse interactions of the view, a set.
enum TIEMouseInteractItem : unsigned {
  miScroll = 1u << 0,
  miZoom = 1u << 1,
  miPdfSelectText = 1u << 2,
  miPdfSelectRgn = 1u << 3,
};

// The interaction events of the view (OnUserInteraction).
enum class TIEUserInteractionEvent { ieiPdfAction, ieiPdfDocChanged, ieiPdfFormChanged, ieiSelection };

class TIEPdfViewerInteraction : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr double kMinZoom = 1;
  static constexpr double kMaxZoom = 6400;

  explicit TIEPdfViewerInteraction(QWidget* parent = nullptr);
  ~TIEPdfViewerInteraction() override;

  // Shows the document from its first page (null: nothing).
  void SetDocument(std::unique_ptr<ktv::pdf::PdfDocument> document);
  // Opens a file (data empty) or bytes in the page program and shows it;
  // raises EIEPdfError as PdfDocument::OpenData does.
  void OpenDocument(const QString& file, const QByteArray& data, const QByteArray& password);
  void Clear() { SetDocument(nullptr); }
  const ktv::pdf::PdfDocument* Document() const { return document_.get(); }

  int PageCount() const { return document_ ? document_->PageCount() : 0; }
  // The page at the top of the view, from 0; -1 without pages.
  int PageIndex() const;
  // Scrolls the page to the top of the view; an index out of range raises
  // EIEPdfArgumentOutOfRange.
  void SetPageIndex(int index);

  double Zoom() const { return zoom_; }
  // Zoom from code; 0 or below, or a value that is not finite, is ignored.
  void SetZoom(double percent);
  // The zoom at which the widest page fills the view's width.
  double FitWidthZoom() const;
  void FitToWidth() { SetZoom(FitWidthZoom()); }

  // Of one page, clockwise quarter turns 0 to 3.
  int PageRotation(int index) const;
  void SetPageRotation(int index, int quarterTurns);

  unsigned MouseInteract() const { return interact_; }
  void SetMouseInteract(unsigned items) { interact_ = items; }

  // The selected text, in page order; empty without a selection.
  QString SelectedText() const;
  bool CanCopy() const { return !selection_.isEmpty(); }
  void CopyToClipboard() const;
  void ClearSelection();
  // Selects the text in an area of a page, in points of the unrotated page.
  void SelectArea(int page, const QRectF& area);

  // Searches from the top of the current page over all pages, wrapping at
  // the end; shows and selects the first match.  False when none.
  bool Find(const QString& text);
  // The next (or previous) match of the last Find, wrapping; false when none.
  bool FindNext(bool backwards);
  // The page of the current match, -1 for none.
  int MatchPage() const { return matchIndex_ < 0 ? -1 : matches_[matchIndex_].page; }

  // Clicks a point given in view pixels (what a left click on it does).
  void ClickAt(const QPoint& viewPoint);
  // The view point over the middle of a page's link (tests, scripted runs);
  // nullopt when the page has no such link.
  std::optional<QPoint> LinkPoint(int page, int link);

  // The reason a page is shown as a placeholder at the current zoom and
  // rotation; empty while it is drawn or waits to be.
  QString PageMessage(int index) const { return failed_.value(index); }
  // Whether the page's image at the current zoom and rotation has come.
  bool PageDrawn(int index) const { return cache_.contains(index); }

  // Prints every page, each fitted to the printer's page, in its rotation;
  // a page past the bounds of a page prints as its placeholder.  The pages
  // are drawn in the page program while the window goes on answering.
  void Print(QPrinter& printer) const;

  // Events.  The zoom handlers may change the new zoom of a user's zoom.
  std::function<void(TIEUserInteractionEvent)> OnUserInteraction;
  std::function<void(int x, int y, int linkIndex, const QString& address)> OnClickLink;
  std::function<void()> OnViewChange;
  std::function<void()> OnImageLoaded;
  std::function<void(double& zoom)> OnZoomIn;
  std::function<void(double& zoom)> OnZoomOut;
  std::function<void(QChar& key)> OnKeyPress;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Match {
    int page;
    QRectF area;
  };
  struct Selection {
    int page;
    QRectF area;
    QString text;
  };

  // Pixels per point at the current zoom.
  double Scale() const { return zoom_ / 100.0 * 96.0 / 72.0; }
  QSizeF ShownSize(int index) const;  // in points, rotated
  void Layout();
  // The page's rectangle in content pixels.
  QRect PageRect(int index) const;
  int PageAt(int contentY) const;
  // A point of the view (pixels) in points of the unrotated page.
  std::optional<QPointF> PagePoint(int page, const QPoint& viewPoint) const;
  // A rectangle in points of the unrotated page, in view pixels.
  QRectF ViewRect(int page, const QRectF& area) const;
  QPoint ContentOffset() const;
  void ShowArea(int page, const QRectF& area);
  void UserZoom(double percent, const QPoint& anchor);
  void Changed();
  // The job that draws a page as it is shown now.
  ktv::pdf::PdfPageRenderer::Job PageJob(int index) const;
  void Rendered(const ktv::pdf::PdfPageRenderer::Job& job, const QImage& image, const QString& message);
  void ForgetPages();
  void ForgetPage(int index);
  static void PaintPlaceholder(QPainter& painter, const QRect& target, const QString& message);

  std::unique_ptr<ktv::pdf::PdfDocument> document_;
  std::vector<QSizeF> sizes_;    // points, unrotated
  std::vector<int> rotations_;
  std::vector<int> tops_;        // content pixels
  int contentWidth_ = 0;
  int contentHeight_ = 0;
  double zoom_ = 100;
  unsigned interact_ = miScroll | miZoom;
  QHash<int, QImage> cache_;     // pages drawn at the current zoom and rotation
  QHash<int, QString> failed_;   // pages past the bounds, with the reason
  ktv::pdf::PdfPageRenderer renderer_;
  QList<Selection> selection_;
  QString findText_;
  std::vector<Match> matches_;
  int matchIndex_ = -1;
  bool dragging_ = false;
  QPoint dragStart_;
  QPoint dragLast_;
  int lastPageIndex_ = -1;
};
