// The PDF view: fit width and zoom, rotation per page, search order over
// pages, selection and copy, link clicks by mouse, printing, and pages drawn
// off the window's thread within bounds of memory and time.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPrinter>
#include <QScrollBar>
#include <QTest>

#include "PdfFixture.h"
#include "components/imaging/pdf/PdfViewerInteraction.h"

using ktv::pdf::PdfDocument;

namespace {

class PdfViewTest : public testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ / "three.pdf";
    ASSERT_TRUE(pdf_test::MakePdf(file_, 3, true));
    view_.resize(700, 500);
    view_.show();
    view_.SetDocument(PdfDocument::OpenFile(QString::fromStdString(file_), {}));
    QCoreApplication::processEvents();
  }
  ktv_test::ScratchDir dir_{"ktv_pdfview"};
  std::string file_;
  TIEPdfViewerInteraction view_;
};

TEST_F(PdfViewTest, FitWidthFillsTheViewAndZoomIgnoresNonsense) {
  view_.FitToWidth();
  const double pageWidth = 595 * 96.0 / 72 * view_.Zoom() / 100;
  EXPECT_LE(pageWidth, view_.viewport()->width());
  EXPECT_GT(pageWidth, view_.viewport()->width() - 40);
  const double fitted = view_.Zoom();
  for (double bad : {0.0, -5.0, std::nan("")}) {
    view_.SetZoom(bad);
    EXPECT_EQ(view_.Zoom(), fitted);
  }
  view_.SetZoom(25);
  EXPECT_EQ(view_.Zoom(), 25);
}

TEST_F(PdfViewTest, HugeAndTinyPagesKeepTheColumnInRange) {
  for (const char* size : {"14400 14400", "1e9 1e9", "0.001 0.001", "1e9 1"}) {
    SCOPED_TRACE(size);
    const std::string path = dir_ / "sized.pdf";
    ASSERT_TRUE(pdf_test::MakePdf(path, 40, false, size));
    view_.SetDocument(PdfDocument::OpenFile(QString::fromStdString(path), {}));
    for (double zoom : {6400.0, 1.0, 100.0}) {
      view_.SetZoom(zoom);
      view_.FitToWidth();
      view_.SetPageIndex(39);
      EXPECT_GE(view_.verticalScrollBar()->maximum(), 0);
      EXPECT_GE(view_.horizontalScrollBar()->maximum(), 0);
      view_.viewport()->repaint();
    }
  }
}

TEST_F(PdfViewTest, PagesScrollToTheTopAndOutOfRangeRaises) {
  EXPECT_EQ(view_.PageCount(), 3);
  EXPECT_EQ(view_.PageIndex(), 0);
  for (int page : {2, 1, 0, 2}) {
    view_.SetPageIndex(page);
    EXPECT_EQ(view_.PageIndex(), page);
  }
  EXPECT_THROW(view_.SetPageIndex(3), ktv::pdf::EIEPdfArgumentOutOfRange);
  EXPECT_THROW(view_.SetPageIndex(-1), ktv::pdf::EIEPdfArgumentOutOfRange);
  view_.Clear();
  EXPECT_EQ(view_.PageIndex(), -1);
}

TEST_F(PdfViewTest, RotationIsPerPageInQuarterTurns) {
  view_.SetPageRotation(1, 3);
  EXPECT_EQ(view_.PageRotation(1), 3);
  EXPECT_EQ(view_.PageRotation(0), 0);
  for (int i = 0; i < 4; ++i) view_.SetPageRotation(0, view_.PageRotation(0) + 1);
  EXPECT_EQ(view_.PageRotation(0), 0);
  view_.SetPageRotation(0, -1);
  EXPECT_EQ(view_.PageRotation(0), 3);
}

TEST_F(PdfViewTest, FindStartsAtTheCurrentPageAndNextWraps) {
  ASSERT_TRUE(view_.Find(QStringLiteral("NEEDLE")));
  EXPECT_EQ(view_.MatchPage(), 1);
  ASSERT_TRUE(view_.FindNext(false));
  EXPECT_EQ(view_.MatchPage(), 2);
  ASSERT_TRUE(view_.FindNext(false));
  EXPECT_EQ(view_.MatchPage(), 1);
  ASSERT_TRUE(view_.FindNext(true));
  EXPECT_EQ(view_.MatchPage(), 2);
  // From page 3 the first match is the one on page 3.
  view_.SetPageIndex(2);
  ASSERT_TRUE(view_.Find(QStringLiteral("needle")));
  EXPECT_EQ(view_.MatchPage(), 2);
  EXPECT_FALSE(view_.Find(QStringLiteral("absent")));
  EXPECT_EQ(view_.MatchPage(), -1);
  EXPECT_FALSE(view_.FindNext(false));
}

TEST_F(PdfViewTest, DraggingWithTheSelectToolCopiesTheText) {
  view_.SetZoom(100);
  view_.SetPageIndex(0);
  view_.SetMouseInteract(miPdfSelectRgn | miPdfSelectText);
  // The first line sits 60 to 95 points from the top of page 1.
  const double scale = 96.0 / 72;
  const QPoint origin = view_.LinkPoint(0, 0).value() - QPoint(int((72 + 114) * scale), int((842 - 615.0) * scale));
  QTest::mousePress(view_.viewport(), Qt::LeftButton, {}, origin + QPoint(int(60 * scale), int(50 * scale)));
  QTest::mouseMove(view_.viewport(), origin + QPoint(int(560 * scale), int(95 * scale)));
  QTest::mouseRelease(view_.viewport(), Qt::LeftButton, {}, origin + QPoint(int(560 * scale), int(95 * scale)));
  ASSERT_TRUE(view_.CanCopy());
  EXPECT_EQ(view_.SelectedText().simplified(), QStringLiteral("Alpha common words on the first page"));
  view_.CopyToClipboard();
  EXPECT_EQ(QApplication::clipboard()->text().simplified(), QStringLiteral("Alpha common words on the first page"));
  view_.ClearSelection();
  EXPECT_FALSE(view_.CanCopy());
}

TEST_F(PdfViewTest, ClicksReportAddressLinksOnlyAndOnRotatedPages) {
  QStringList clicked;
  view_.OnClickLink = [&](int, int, int, const QString& address) { clicked << address; };
  for (int turns : {0, 1, 2, 3}) {
    SCOPED_TRACE(turns);
    clicked.clear();
    view_.SetPageRotation(0, turns);
    for (int link : {0, 1}) {
      const std::optional<QPoint> at = view_.LinkPoint(0, link);
      ASSERT_TRUE(at);
      QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, *at);
    }
    EXPECT_EQ(clicked, (QStringList{"http://example.com/docs", "file:///etc/passwd"}));
  }
  // Pages turned by the document itself, and by the view on top.
  for (int own : {90, 270}) {
    const std::string path = dir_ / ("own" + std::to_string(own) + ".pdf");
    ASSERT_TRUE(pdf_test::MakePdf(path, 2, true, {}, own));
    view_.SetDocument(PdfDocument::OpenFile(QString::fromStdString(path), {}));
    for (int turns : {0, 1}) {
      SCOPED_TRACE(std::to_string(own) + " and " + std::to_string(turns));
      view_.SetPageRotation(0, turns);
      clicked.clear();
      QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, view_.LinkPoint(0, 0).value());
      EXPECT_EQ(clicked, QStringList{"http://example.com/docs"});
    }
  }
  view_.SetDocument(PdfDocument::OpenFile(QString::fromStdString(file_), {}));
  // The launch action's area, below the two links, reports nothing.
  view_.SetPageRotation(0, 0);
  clicked.clear();
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, view_.LinkPoint(0, 1).value() + QPoint(0, 80));
  EXPECT_TRUE(clicked.isEmpty());
}

TEST_F(PdfViewTest, PrintingGivesEveryPage) {
  if (!ktv_test::HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
  view_.SetPageRotation(1, 1);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(dir_ / "printed.pdf"));
  view_.Print(printer);
  const std::string info = ktv_test::CommandOutput("pdfinfo '" + dir_ / "printed.pdf" + "'");
  EXPECT_NE(info.find("Pages:           3\n"), std::string::npos) << info;
}

}  // namespace

// A page whose image claims 100,000 x 100,000 pixels: the view has its page
// count at once and answers input while the page is drawn elsewhere; the
// page ends as a placeholder saying why, and the other pages are drawn.
TEST(PdfViewBounds, PagesPastTheBoundsShowAPlaceholderWhileTheViewAnswers) {
  const QString overTime = QString::fromLatin1(ktv::pdf::kPageOverTimeMessage);
  const QString overMemory = QString::fromLatin1(ktv::pdf::kPageOverMemoryMessage);
  struct Case {
    const char* kind;
    QStringList messages;  // either bound may be reached first
  } const cases[] = {{"slow", {overTime}}, {"jbig2", {overTime, overMemory}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ktv_test::ScratchDir dir{"ktv_pdfbounds"};
    const std::string file = dir / "huge.pdf";
    ASSERT_TRUE(pdf_test::MakePdf(file, 3, false, {}, 0, c.kind));
    TIEPdfViewerInteraction view;
    view.resize(700, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.SetDocument(PdfDocument::OpenFile(QString::fromStdString(file), {}));
    EXPECT_EQ(view.PageCount(), 3);
    view.FitToWidth();
    // Painting asks for the page and returns: it does not wait for it.
    view.viewport()->repaint();
    EXPECT_FALSE(view.PageDrawn(0));
    // A key scrolls the view while the page is still being drawn.
    QCoreApplication::postEvent(&view, new QKeyEvent(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier));
    QScrollBar& bar = *view.verticalScrollBar();
    // The waits are long only for a machine busy with other work.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.value() > 0; }, 30000));
    EXPECT_EQ(view.PageMessage(0), QString());
    EXPECT_FALSE(view.PageDrawn(0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.PageMessage(0).isEmpty(); }, 120000));
    EXPECT_TRUE(c.messages.contains(view.PageMessage(0))) << view.PageMessage(0).toStdString();
    view.SetPageIndex(2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.PageDrawn(2); }, 60000));
    // Back at the top the placeholder stays, without drawing the page again.
    const QString message = view.PageMessage(0);
    view.SetPageIndex(0);
    QTest::qWait(50);
    EXPECT_EQ(view.PageMessage(0), message);
    EXPECT_FALSE(view.PageDrawn(0));
  }
}

// Printing draws its pages in the page program too: a key scrolls the view
// while the slow page prints, that page prints as its placeholder and the
// other pages print.
TEST(PdfViewBounds, PrintingASlowPageLeavesTheViewAnswering) {
  for (const char* tool : {"pdftotext", "pdfimages"})
    if (!ktv_test::HaveTool(tool)) GTEST_SKIP() << tool << " (poppler-utils) is not installed";
  ktv_test::ScratchDir dir{"ktv_pdfprint"};
  const std::string file = dir / "slow.pdf";
  ASSERT_TRUE(pdf_test::MakePdf(file, 3, false, {}, 0, "slow"));
  TIEPdfViewerInteraction view;
  view.resize(700, 500);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.SetDocument(PdfDocument::OpenFile(QString::fromStdString(file), {}));
  QScrollBar& bar = *view.verticalScrollBar();
  bool printing = true, scrolledWhilePrinting = false;
  QObject::connect(&bar, &QScrollBar::valueChanged, [&] { scrolledWhilePrinting = scrolledWhilePrinting || printing; });
  QCoreApplication::postEvent(&view, new QKeyEvent(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier));
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(dir / "printed.pdf"));
  view.Print(printer);
  printing = false;
  EXPECT_TRUE(scrolledWhilePrinting);
  auto text = [&](int page) {
    return ktv_test::CommandOutput("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" +
                                   dir / "printed.pdf" + "' - 2>/dev/null");
  };
  // Line breaks of the placeholder's text fall where the page's width puts them.
  std::string first = text(1);
  std::replace(first.begin(), first.end(), '\n', ' ');
  EXPECT_NE(first.find("takes longer to draw"), std::string::npos) << first;
  // The pages drawn print as images, the placeholder as text alone.
  std::istringstream images(ktv_test::CommandOutput("pdfimages -list '" + dir / "printed.pdf" + "' 2>/dev/null"));
  std::set<int> pagesWithImages;
  for (std::string line; std::getline(images, line);) {
    int page = 0;
    if (std::istringstream(line) >> page) pagesWithImages.insert(page);
  }
  EXPECT_EQ(pagesWithImages, (std::set<int>{2, 3}));
}
