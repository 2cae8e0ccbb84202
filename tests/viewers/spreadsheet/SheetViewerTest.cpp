/*
 * Drives the spreadsheet viewer through its ribbon items and reads the outcome back from its state
 * object, the clipboard, the status text and the files it saves or prints. Painting is tested
 * apart from the viewer: SheetGrid::PaintCells draws a workbook into an image, where single pixels
 * are compared, or into a recorder that keeps the drawn texts and their places. Dialogs are
 * answered from a script that has to be installed before the command that asks. Tests that need
 * outside tools skip where the tool is first needed, so the checks before that point have already
 * run.
 */
#include "viewers/spreadsheet/SheetViewerComponent.h"

#include "components/spreadsheet/formula/Formula.h"
#include "components/spreadsheet/model/NumberFormat.h"
#include "formats/spreadsheet/paint/ContainerPainter.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"
#include "formats/spreadsheet/core/SpreadSheetFormats.h"
#include "viewers/spreadsheet/SheetGrid.h"

#include <QImage>
#include <QPainter>

#include "components/ribbon/Ribbon.h"
#include "platform/system/Dialogs.h"
#include "support/ExternalTools.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontMetrics>
#include <QPaintEngine>
#include <QJsonArray>
#include <QJsonObject>
#include <QTabBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

using ktv::platform::ScriptedDialogs;

namespace {

// Gives each test a viewer on a panel of its own, a scratch folder and scripted dialogs. The
// viewer is made with the fixture's members, before SetUp installs the first script.
class SheetViewerTest : public testing::Test {
 protected:
  // Starts with an empty script, under which a file dialog counts as cancelled.
  void SetUp() override { Answer({}); }
  void TearDown() override { ktv::platform::SetDialogs(std::move(previous_)); }

  // Replaces the script. The dialogs found at the first call are kept for TearDown; later calls
  // drop the scripts they replace.
  void Answer(const QStringList& answers) {
    auto old = ktv::platform::SetDialogs(std::make_unique<ScriptedDialogs>(answers));
    if (!previous_) previous_ = std::move(old);
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    ktv_test::WriteFileBytes(dir_ / name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return dir_ / name;
  }

  ktv_test::ScratchDir dir_{"sheetviewer"};
  std::unique_ptr<ktv::platform::Dialogs> previous_;
  QWidget panel_;
  // Declared after panel_, so it is destroyed before the panel it was made with.
  std::unique_ptr<ktv::viewers::SpreadsheetViewer> viewer_ = ktv::sheetview::StandardSpreadsheetViewerMaker()(&panel_);
};

}  // namespace

TEST_F(SheetViewerTest, ShowsTheWorkbookAndKeepsItWhenALoadFails) {
  viewer_->LoadFromFile(QString::fromStdString(Write("t.csv", "x,2.5\r\n,,TRUE\r\n")));
  QJsonObject state;
  viewer_->AddState(state);
  EXPECT_EQ(state["sheets"].toArray(), QJsonArray{"Sheet1"});
  EXPECT_EQ(state["activeSheet"].toInt(), 0);
  // Cells without a value are left out of the state: the two leading commas of the second line put
  // TRUE in C2 and leave A2 and B2 absent.
  EXPECT_EQ(state["cells"].toObject(), (QJsonObject{{"A1", "x"}, {"B1", "2.5"}, {"C2", "TRUE"}}));
  auto* tabs = viewer_->Widget()->findChild<QTabBar*>("SheetTabs");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->count(), 1);

  // 300 equal control bytes are no workbook, whatever the file name says. The load must throw and
  // leave the shown workbook and its unmodified state as they were.
  EXPECT_THROW(viewer_->LoadFromFile(QString::fromStdString(Write("junk.xlsx", std::string(300, '\x07')))), std::exception);
  QJsonObject after;
  viewer_->AddState(after);
  EXPECT_EQ(after["cells"], state["cells"]);
  EXPECT_FALSE(viewer_->Modified());
}

TEST_F(SheetViewerTest, SavesWhereTheDialogSaysAndPrintsLetterPages) {
  viewer_->LoadFromFile(QString::fromStdString(Write("t.csv", "alpha,1\r\nbeta,2\r\n")));
  std::string out = dir_ / "o.csv";
  Answer({QString::fromStdString("file:" + out)});
  ASSERT_TRUE(viewer_->Save(nullptr));
  auto bytes = ktv_test::ReadFileBytes(out);
  // Saving to CSV puts texts in quotes and leaves numbers bare.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\"alpha\",1\r\n\"beta\",2\r\n");  // every line ends, the last too
  Answer({});
  EXPECT_FALSE(viewer_->Save(nullptr));  // cancelled

  if (!ktv_test::HaveTool("pdfinfo") || !ktv_test::HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils are not installed";
  std::string pdf = dir_ / "p.pdf";
  Answer({QString::fromStdString("file:" + pdf)});
  ASSERT_TRUE(viewer_->Print(nullptr));
  // 612 by 792 points is 8.5 by 11 inches at 72 points to the inch.
  EXPECT_NE(ktv_test::CommandOutput("pdfinfo " + pdf).find("612 x 792 pts (letter)"), std::string::npos);
  std::string text = ktv_test::CommandOutput("pdftotext " + pdf + " -");
  EXPECT_NE(text.find("alpha"), std::string::npos) << text;
  EXPECT_NE(text.find("beta"), std::string::npos) << text;
}

TEST_F(SheetViewerTest, RibbonCommandsCopySelectFindZoomAndPreview) {
  viewer_->LoadFromFile(QString::fromStdString(Write("t.csv", "name,qty\r\npear,3\r\n,\r\nplum,12.5\r\n")));
  TdxRibbon ribbon;
  ribbon.AddTab("dxRibbonTabFileSpreadsheet", "File");
  ribbon.AddTab("dxRibbonTabHomeSpreadsheet", "Home");
  viewer_->AddCommands(ribbon);
  viewer_->AddCommands(ribbon);  // once only
  // The assertion leaves the lambda, not the test, but it does so before a missing item would be
  // used.
  auto click = [&](const char* name) {
    TdxBarItem* item = ribbon.FindItem(name);
    ASSERT_NE(item, nullptr) << name;
    item->Click();
  };
  QApplication::clipboard()->clear();
  click("TabHomeSpreadSheet_Copy");  // the focused cell A1
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "name");
  click("TabHomeSpreadSheet_SelectAll");
  click("TabHomeSpreadSheet_Copy");
  // Tabs part the cells and line ends part the rows, with none after the last row. The third row
  // holds only empty cells and becomes an empty line without a tab.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "name\tqty\r\npear\t3\r\n\r\nplum\t12.5");

  // Find: from the top on Enter, then on from the found cell, round to the start.
  TdxBarItem* find = ribbon.FindItem("TabHomeSpreadSheet_FindText");
  // The search ignores case and matches part of a text: P passes over name and qty, finds pear,
  // then plum, and then comes round to pear again.
  find->SetText("P");
  int enter = Qt::Key_Return;
  find->KeyDown(enter);
  click("TabHomeSpreadSheet_Copy");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "pear");
  click("TabHomeSpreadSheet_FindNext");
  click("TabHomeSpreadSheet_Copy");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "plum");
  click("TabHomeSpreadSheet_FindNext");
  click("TabHomeSpreadSheet_Copy");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "pear");
  // A changed text is taken up by Find Next without Enter, and numbers are found by the text they
  // show.
  find->SetText("12.5");
  click("TabHomeSpreadSheet_FindNext");
  click("TabHomeSpreadSheet_Copy");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "12.5");

  // The grid is looked up by object name as a plain widget, so the cast relies on that name
  // belonging to a SheetGrid. A failed lookup stays null and is caught below.
  auto* grid = static_cast<ktv::sheetview::SheetGrid*>(viewer_->Widget()->findChild<QWidget*>("SheetGrid"));
  ASSERT_NE(grid, nullptr);
  click("TabHomeSpreadSheet_ZoomIn");
  click("TabHomeSpreadSheet_ZoomIn");
  // Zoom moves in steps of 25: two steps in from 100 give 150, and one step out gives 125.
  EXPECT_EQ(grid->Zoom(), 150);
  click("TabHomeSpreadSheet_ZoomOut");
  EXPECT_EQ(grid->Zoom(), 125);
  click("TabHomeSpreadSheet_Zoom100");
  EXPECT_EQ(grid->Zoom(), 100);

  if (!ktv_test::HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils are not installed";
  std::string pdf = dir_ / "preview.pdf";
  Answer({QString::fromStdString("file:" + pdf)});
  // The preview command takes its output file from the dialog script here, as printing does.
  click("TabFileSpreadSheet_ButtonPrintPreview");
  std::string text = ktv_test::CommandOutput("pdftotext " + pdf + " -");
  EXPECT_NE(text.find("plum"), std::string::npos) << text;
  EXPECT_NE(ktv_test::CommandOutput("pdfinfo " + pdf).find("612 x 792 pts (letter)"), std::string::npos);
}

TEST_F(SheetViewerTest, ConditionalFormatsPicturesAndCommentMarksArePainted) {
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  sheet.CreateCell(0, 0).SetAsFloat(1);
  sheet.CreateCell(1, 0).SetAsFloat(5);
  // The rule paints cells of A1:A10 whose value is greater than 3. The area is given as left, top,
  // right, bottom, so column 0 and rows 0 to 9.
  TdxSpreadSheetConditionalFormattingRule rule;
  rule.Kind = TdxSpreadSheetConditionalFormattingRuleKind::CellIs;
  rule.Operator = TdxSpreadSheetConditionalFormattingRuleCellIsComparisonOperator::cicoGreaterThan;
  rule.Expression1 = TdxSpreadSheetFormulaParser({}).Parse(u"=3", 0, 0);
  rule.Areas = {{0, 0, 0, 9}};
  TdxSpreadSheetCellStyleHandle red;
  // Red sits in the low byte of these colours: 0x0000FF must come out as red in A2 below.
  red.Brush = book.CellStyles().AddBrush({TdxSpreadSheetCellFillStyle::sscfsSolid, 0x0000FF, 0x0000FF});
  rule.Style = std::make_shared<const TdxSpreadSheetCellStyleHandle>(red);
  sheet.ConditionalFormatting().push_back(rule);
  TdxSpreadSheetContainer note;
  note.Kind = TdxSpreadSheetContainerKind::Comment;
  // Row first, then column: this is C1.
  note.CommentCell = {0, 2};
  sheet.Containers().push_back(note);
  TdxSpreadSheetContainer box;
  // Placed by pixel offsets and not tied to a cell: 40 by 30 from (300, 100), so the point (320,
  // 115) checked below is its centre.
  box.AnchorType = TdxSpreadSheetContainerAnchorType::catAbsolute;
  box.AnchorPoint1.OffsetX = 300;
  box.AnchorPoint1.OffsetY = 100;
  box.Width = 40;
  box.Height = 30;
  box.Shape.BrushColor = 0xFF00FF00;
  sheet.Containers().push_back(box);
  TdxSpreadSheetCalculator(book).Calculate();

  QImage image(600, 300, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  // The four numbers are the first and last row, then the first and last column.
  ktv::sheetview::SheetGrid::PaintCells(painter, book, sheet, 0, 12, 0, 8, false);
  // The painter is ended before the image is read, so that all drawing is in it.
  painter.end();
  EXPECT_EQ(image.pixelColor(10, 25), QColor(Qt::red));   // A2 = 5 > 3
  EXPECT_EQ(image.pixelColor(10, 5), QColor(Qt::white));  // A1 = 1
  // The comment mark at C1's top right, in columns as wide as the font's digits make them.
  const double scale = ktv::sheetview::SheetGrid::ColumnScale(book);
  // The first three columns have the same default width, so three widths less one pixel is the
  // last pixel of column C. Just the red part of the mark's colour is compared.
  EXPECT_EQ(image.pixelColor(ktv::sheetview::SheetGrid::ScaledColumnWidth(sheet, 0, scale) * 3 - 1, 1).red(), 0xE0);
  EXPECT_EQ(image.pixelColor(320, 115), QColor(Qt::green));  // the shape
}

// The xlsxwriter workbook: its red picture at D2 and the cells of A1:A10
// above 5 in the rule's red font.
TEST_F(SheetViewerTest, XlsxPictureAndRuleResultsArePainted) {
  // This test loads through the filer and not through the viewer, so it registers the formats
  // itself first.
  RegisterSpreadSheetFormats();
  TdxSpreadSheet book;
  TdxSpreadSheetFiler::LoadFromFile(book, std::string(KTV_TEST_DATA) + "/xlsx/objs.xlsx");
  TdxSpreadSheetCalculator(book).Calculate();
  const TdxSpreadSheetTableView& sheet = book.Sheet(0);
  QImage image(700, 300, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  ktv::sheetview::SheetGrid::PaintCells(painter, book, sheet, 0, 12, 0, 8, false);
  painter.end();
  const double scale = ktv::sheetview::SheetGrid::ColumnScale(book);
  // The rectangle of a cell as painted. Columns are summed with their scaled widths, each rounded
  // on its own as the grid does it; rows need no scaling.
  auto region = [&](int row, int column) {
    int x = 0;
    for (int c = 0; c < column; ++c) x += ktv::sheetview::SheetGrid::ScaledColumnWidth(sheet, c, scale);
    return QRect(x, int(sheet.RowPosition(row)), ktv::sheetview::SheetGrid::ScaledColumnWidth(sheet, column, scale),
                 sheet.RowHeight(row));
  };
  // The picture fills D2 from its top-left corner: 40 × 20 pixels of red.
  const QRect d2 = region(1, 3);
  // Two points just inside opposite corners and the centre of the 40 by 20 picture, so a picture
  // that is shifted or too small fails. The point 45 pixels in lies past its right edge.
  for (QPoint p : {d2.topLeft() + QPoint(2, 2), d2.topLeft() + QPoint(37, 17), d2.topLeft() + QPoint(20, 10)})
    EXPECT_EQ(image.pixelColor(p), QColor(Qt::red)) << p.x() << "," << p.y();
  EXPECT_NE(image.pixelColor(d2.topLeft() + QPoint(45, 10)), QColor(Qt::red));
  // Red text only where the value is above 5 (the right half: the icon sits at the left).
  auto redTextPixels = [&](int row) {
    // Counts clearly red pixels in the right half of the cell, inside its borders. The colour
    // limits are loose because smoothed text has few pixels of pure red.
    QRect r = region(row, 0);
    int count = 0;
    for (int y = r.top() + 1; y < r.bottom(); ++y)
      for (int x = r.center().x(); x < r.right(); ++x) {
        QColor c = image.pixelColor(x, y);
        if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++count;
      }
    return count;
  };
  for (int row = 0; row < 10; ++row) {
    // Row index 4 holds 5, which is not above 5 and must show no red; index 5 holds 6 and is the
    // first that must.
    if (row + 1 > 5) { EXPECT_GT(redTextPixels(row), 3) << "A" << row + 1; }
    else EXPECT_EQ(redTextPixels(row), 0) << "A" << row + 1;
  }
}

namespace {

// A paint device that keeps the texts drawn on it and where they lie.
class TextRecorder : public QPaintDevice, public QPaintEngine {
 public:
  struct Text {
    QString text;
    QRectF box;
  };
  // Claims all features so that QPainter passes the drawing on as it is instead of replacing what
  // an engine lacks with other calls.
  TextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
  QPaintEngine* paintEngine() const override { return const_cast<TextRecorder*>(this); }
  // A fixed 96 dpi makes fonts sized in points come out the same on any screen: 12 points are 16
  // pixels.
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return 2000;
      case PdmHeight: return 1000;
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      case PdmDepth: return 32;
      case PdmDevicePixelRatio: return 1;
      // The pixel ratio 1 in the fixed-point form that Qt uses for this metric.
      case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
      default: return 1;
    }
  }
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState& state) override {
    // Qt reports only what changed, so the transform is taken when its flag is set and otherwise
    // stays in force for the texts that follow.
    if (state.state() & DirtyTransform) transform_ = state.transform();
  }
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawPath(const QPainterPath&) override {}
  void drawTextItem(const QPointF& p, const QTextItem& item) override {
    // The point given is on the baseline, so the box reaches up from it by the ascent: baseline 15
    // and ascent 12 give 3 to 15. The part below the baseline is left out. The transform turns it
    // into device coordinates, which can be compared with column positions.
    texts.push_back({item.text(), transform_.mapRect(QRectF(p.x(), p.y() - item.ascent(), item.width(), item.ascent()))});
  }
  Type type() const override { return User; }
  std::vector<Text> texts;

 private:
  QTransform transform_;
};

}  // namespace

// Numbers wider than their columns: "###", or a General number with fewer
// digits; never a cut piece.  Text runs on over empty neighbours.
TEST_F(SheetViewerTest, NumbersThatDoNotFitShowHashesAndTextRunsOn) {
  // What a cell is expected to draw: the whole text in its own column, only hashes, a shorter
  // number, or the whole text running on over the empty columns beside it.
  enum class Shown { Whole, Hashes, Rounded, WholeOverNeighbours };
  struct Case {
    const char* what;
    double number;  // unless text
    const char16_t* text;
    const char16_t* format;
    // Below 1 the text cannot fit its column. The heading gets 0.3, but its own column and three
    // empty ones together make 1.2 of its width, enough for the whole text.
    double widthShare;  // of the whole text's width
    Shown shown;
  };
  const Case cases[] = {
      {"currency", 1234.5, nullptr, u"\"$\"#,##0.00", 0.6, Shown::Hashes},
      {"total", 8770.22, nullptr, u"#,##0.00", 0.7, Shown::Hashes},
      {"date", 45000, nullptr, u"yyyy-mm-dd", 0.5, Shown::Hashes},
      {"percent", 0.125, nullptr, u"0.00%", 0.5, Shown::Hashes},
      {"one seventh", 1.0 / 7, nullptr, u"General", 0.6, Shown::Rounded},
      {"negative fraction", -2.0 / 3, nullptr, u"General", 0.6, Shown::Rounded},
      {"large integer", 123456789012.0, nullptr, u"General", 0.8, Shown::Rounded},
      {"fits", 42, nullptr, u"0.00", 2.0, Shown::Whole},
      {"heading", 0, u"A heading wider than its column", u"General", 0.3, Shown::WholeOverNeighbours},
  };
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  const QFont font = ktv::sheetpaint::FontOf(*book.CellStyles().DefaultStyle()->Font);
  const int count = int(std::size(cases));
  for (int i = 0; i < count; ++i) {
    const Case& c = cases[i];
    // Cells go down a diagonal, one row and four columns further each time, so each has three
    // empty neighbours to its right and columns that no other case sizes.
    TdxSpreadSheetCell& cell = sheet.CreateCell(i, i * 4);
    if (c.text) cell.SetAsSharedString(book.AddSharedString(c.text));
    else cell.SetAsFloat(c.number);
    cell.SetStyle(book.CellStyles().StyleWithFormat(book.CellStyles().DefaultStyle(), c.format));
    const QString whole = QString::fromStdU16String(FormatValue(cell.AsValue(), c.format).Text);
    // Widths as the grid draws them: the model's, widened to the font's digits.
    for (int k = 0; k < 4; ++k)
      sheet.CreateColumn(i * 4 + k).Size =
          int((QFontMetrics(font).horizontalAdvance(whole) * c.widthShare + 6) / ktv::sheetview::SheetGrid::ColumnScale(book));
  }
  const double scale = ktv::sheetview::SheetGrid::ColumnScale(book);
  // The left edge of a column in pixels, summed from scaled widths just as the cells are painted.
  auto columnX = [&](int column) {
    int x = 0;
    for (int k = 0; k < column; ++k) x += ktv::sheetview::SheetGrid::ScaledColumnWidth(sheet, k, scale);
    return double(x);
  };
  TextRecorder recorder;
  QPainter painter(&recorder);
  ktv::sheetview::SheetGrid::PaintCells(painter, book, sheet, 0, count - 1, 0, count * 4 - 1, false);
  painter.end();

  // One text for each cell, no more and no fewer. Rows are painted from the top, so text i belongs
  // to case i.
  ASSERT_EQ(recorder.texts.size(), size_t(count));
  for (int i = 0; i < count; ++i) {
    const Case& c = cases[i];
    const TextRecorder::Text& drawn = recorder.texts[size_t(i)];
    const QString whole = QString::fromStdU16String(FormatValue(sheet.FindCell(i, i * 4)->AsValue(), c.format).Text);
    const double left = columnX(i * 4);
    // A text that may run on has the room of all four columns; the others must end within their
    // own. Half a pixel is allowed for rounding.
    const double right = columnX(i * 4 + (c.shown == Shown::WholeOverNeighbours ? 4 : 1));
    EXPECT_GE(drawn.box.left(), left - 0.5) << c.what << ": " << drawn.text.toStdString();
    EXPECT_LE(drawn.box.right(), right + 0.5) << c.what << ": " << drawn.text.toStdString();
    switch (c.shown) {
      case Shown::Whole:
      case Shown::WholeOverNeighbours: EXPECT_EQ(drawn.text, whole) << c.what; break;
      case Shown::Hashes: EXPECT_EQ(drawn.text, QString(drawn.text.size(), QLatin1Char('#'))) << c.what; break;
      // The shorter text must still read as a number, differ from the whole text and stay within 5
      // % of the value. For one seventh, 0.14 is off by 0.003 where 0.007 is allowed, but 0.1
      // would fail.
      case Shown::Rounded: {
        bool number = false;
        const double shown = drawn.text.toDouble(&number);
        ASSERT_TRUE(number) << c.what << ": " << drawn.text.toStdString();
        EXPECT_NE(drawn.text, whole) << c.what;
        EXPECT_NEAR(shown, c.number, std::fabs(c.number) * 0.05) << c.what << ": " << drawn.text.toStdString();
        break;
      }
    }
  }
}

// The commands of the page layout, formulas, review and view tabs, each
// checked on the viewer after it runs.
TEST_F(SheetViewerTest, LayoutFormulasReviewAndViewCommandsActOnTheWorkbook) {
  TdxRibbon ribbon;
  for (const char* tab : {"dxRibbonTabFileSpreadsheet", "dxRibbonTabHomeSpreadsheet", "dxRibbonTabPageLayoutSpreadsheet",
                          "dxRibbonTabFormulasSpreadsheet", "dxRibbonTabReviewSpreadsheet", "dxRibbonTabViewSpreadsheet"})
    ribbon.AddTab(tab, tab);
  viewer_->AddCommands(ribbon);
  // Here an item must also be enabled: the review commands, for one, depend on the workbook
  // loaded.
  auto click = [&](const char* name) {
    TdxBarItem* item = ribbon.FindItem(name);
    ASSERT_NE(item, nullptr) << name;
    ASSERT_TRUE(item->Enabled()) << name;
    item->Click();
  };
  auto* grid = static_cast<ktv::sheetview::SheetGrid*>(viewer_->Widget()->findChild<QWidget*>("SheetGrid"));
  ASSERT_NE(grid, nullptr);

  // Comments: none in a CSV, so the review commands wait.
  viewer_->LoadFromFile(QString::fromStdString(Write("t.csv", "1,2\r\n3,4\r\n")));
  EXPECT_FALSE(ribbon.FindItem("TabReviewSpreadSheet_NextComment")->Enabled());
  viewer_->LoadFromFile(QString(KTV_TEST_DATA) + "/xlsx/objs.xlsx");
  click("TabReviewSpreadSheet_NextComment");
  // The status text has parts divided by two spaces, and the second of them names the focused
  // cell.
  EXPECT_EQ(viewer_->StatusText().section("  ", 1, 1), "B2");
  click("TabReviewSpreadSheet_PreviousComment");  // the only one, round the sheet
  EXPECT_EQ(viewer_->StatusText().section("  ", 1, 1), "B2");

  click("TabViewSpreadSheet_Gridlines");
  EXPECT_FALSE(grid->ShowGridLines());
  click("TabViewSpreadSheet_Headings");
  EXPECT_FALSE(grid->ShowHeadings());
  click("TabViewSpreadSheet_Gridlines");
  EXPECT_TRUE(grid->ShowGridLines());
  click("TabViewSpreadSheet_ZoomIn");
  EXPECT_EQ(grid->Zoom(), 125);
  click("TabViewSpreadSheet_Zoom100");
  EXPECT_EQ(grid->Zoom(), 100);

  // Show formulas: the grid paints a formula cell's formula, not its result.
  click("TabFormulasSpreadSheet_ShowFormulas");
  EXPECT_TRUE(grid->ShowFormulas());
  // The painting is checked on a small workbook of its own, with the choice passed to PaintCells
  // as the last argument, so it does not depend on the viewer's cells. A1 is 2, so B1 with =A1*3
  // shows 6.
  TdxSpreadSheet book;
  TdxSpreadSheetTableView& sheet = book.AddSheet();
  sheet.CreateCell(0, 0).SetAsFloat(2);
  // The last two arguments are the row and column the formula stands in, here B1.
  sheet.CreateCell(0, 1).SetAsFormula(TdxSpreadSheetFormulaParser({}).Parse(u"=A1*3", 0, 1));
  TdxSpreadSheetCalculator(book).Calculate();
  for (bool formulas : {false, true}) {
    TextRecorder recorder;
    QPainter painter(&recorder);
    ktv::sheetview::SheetGrid::PaintCells(painter, book, sheet, 0, 0, 0, 3, false, formulas);
    painter.end();
    // A1 is drawn first and B1 second, so index 1 is the formula cell.
    ASSERT_EQ(recorder.texts.size(), 2u);
    EXPECT_EQ(recorder.texts[1].text, formulas ? "=A1*3" : "6");
  }
  click("TabFormulasSpreadSheet_ShowFormulas");
  EXPECT_FALSE(grid->ShowFormulas());

  if (!ktv_test::HaveTool("pdfinfo")) GTEST_SKIP() << "poppler-utils are not installed";
  click("TabPageLayoutSpreadSheet_Landscape");
  std::string pdf = dir_ / "landscape.pdf";
  Answer({QString::fromStdString("file:" + pdf)});
  ASSERT_TRUE(viewer_->Print(nullptr));
  // Landscape is the same Letter page with its sides exchanged. The next print after Portrait must
  // have them back, which shows that the setting is read at each print.
  EXPECT_NE(ktv_test::CommandOutput("pdfinfo " + pdf).find("792 x 612 pts"), std::string::npos)
      << ktv_test::CommandOutput("pdfinfo " + pdf);
  click("TabPageLayoutSpreadSheet_Portrait");
  pdf = dir_ / "portrait.pdf";
  Answer({QString::fromStdString("file:" + pdf)});
  ASSERT_TRUE(viewer_->Print(nullptr));
  EXPECT_NE(ktv_test::CommandOutput("pdfinfo " + pdf).find("612 x 792 pts"), std::string::npos);
}

// Workbooks LibreOffice printed (make_narrow.sh, make_narrow_general.sh):
// the same cells show "###" (however many fit) or the whole text, row by
// row: formatted numbers in a column three characters wide, General numbers
// with fewer decimals before the exponent form, and currency whole in
// columns seven characters wide.
TEST_F(SheetViewerTest, NarrowColumnsShowWhatLibreOfficeShows) {
  RegisterSpreadSheetFormats();
  for (const char* name : {"narrow", "narrow-general"}) {
    SCOPED_TRACE(name);
    TdxSpreadSheet book;
    TdxSpreadSheetFiler::LoadFromFile(book, std::string(KTV_TEST_DATA) + "/xlsx/" + name + ".xlsx");
    const TdxSpreadSheetTableView& sheet = book.Sheet(0);
    TextRecorder recorder;
    QPainter painter(&recorder);
    ktv::sheetview::SheetGrid::PaintCells(painter, book, sheet, 0, 5, 0, 2, false);
    painter.end();
    QStringList rows(6);
    for (const TextRecorder::Text& drawn : recorder.texts) {
      // A recorded text does not know its cell, so the row is found again from the middle of its
      // box. The range is checked before it is used as an index.
      const int row = sheet.RowAt(int64_t(drawn.box.center().y()));
      ASSERT_GE(row, 0);
      ASSERT_LT(row, 6);
      // Any number of hashes becomes three, since how many fit depends on the font. Without the
      // test for empty, an empty text would count as hashes, with 0 equal to 0.
      const bool hashes = !drawn.text.isEmpty() && drawn.text.count(QLatin1Char('#')) == drawn.text.size();
      // Texts of a row are joined by a space in the order they are drawn, which is the form the
      // expected file has.
      rows[row] += (rows[row].isEmpty() ? "" : " ") + (hashes ? QStringLiteral("###") : drawn.text);
    }
    QFile expected(QString(KTV_TEST_DATA) + "/xlsx/" + name + ".expected");
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    // Both sides are trimmed, so a line break at the end of the expected file makes no difference.
    EXPECT_EQ(rows.join('\n').trimmed().toStdString(), QString::fromUtf8(expected.readAll()).trimmed().toStdString());
  }
}

// The insert and data tab's commands, each checked on the workbook and in
// the saved file as openpyxl reads it; Undo and Redo step through them, and
// Undo back to the loaded workbook leaves it unmodified.
TEST_F(SheetViewerTest, InsertAndDataCommandsChangeTheWorkbookAndUndo) {
  TdxRibbon ribbon;
  for (const char* tab : {"dxRibbonTabFileSpreadsheet", "dxRibbonTabHomeSpreadsheet", "dxRibbonTabInsertSpreadsheet",
                          "dxRibbonTabDataSpreadsheet"})
    ribbon.AddTab(tab, tab);
  viewer_->AddCommands(ribbon);
  // Uses EXPECT because an ASSERT cannot stand in a function that returns a value.
  auto item = [&](const char* name) {
    TdxBarItem* found = ribbon.FindItem(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  };
  auto* grid = static_cast<ktv::sheetview::SheetGrid*>(viewer_->Widget()->findChild<QWidget*>("SheetGrid"));
  ASSERT_NE(grid, nullptr);
  // Reads A1:B4 from the state as one line, each row as A:B, so a whole sort result can be
  // compared at once.
  auto cells = [&] {
    QJsonObject state;
    viewer_->AddState(state);
    const QJsonObject shown = state["cells"].toObject();
    QStringList rows;
    for (int r = 1; r <= 4; ++r) rows << shown[QStringLiteral("A%1").arg(r)].toString() + ":" + shown[QStringLiteral("B%1").arg(r)].toString();
    return rows.join(' ').toStdString();
  };
  viewer_->LoadFromFile(QString::fromStdString(Write("fruit.csv", "name,n\r\npear,3\r\napple,10\r\nfig,2\r\n")));
  EXPECT_FALSE(item("TabHomeSpreadSheet_Undo")->Enabled());
  EXPECT_FALSE(item("TabDataSpreadSheet_SortAscending")->Enabled());  // one cell
  // The rectangle is left, top, right, bottom, followed by the focused row and column. The focused
  // column is the sort key, and the heading in row 1 stays outside the selection.
  grid->Select({0, 1, 1, 3}, 1, 1);                                       // A2:B4, focus in B
  ASSERT_TRUE(item("TabDataSpreadSheet_SortAscending")->Enabled());
  item("TabDataSpreadSheet_SortAscending")->Click();
  // Sorted by value and not as text, where 10 would come before 2. The names move along with their
  // numbers.
  EXPECT_EQ(cells(), "name:n fig:2 pear:3 apple:10");
  grid->Select({0, 1, 1, 3}, 1, 0);  // focus in A
  item("TabDataSpreadSheet_SortDescending")->Click();
  EXPECT_EQ(cells(), "name:n pear:3 fig:2 apple:10");
  EXPECT_TRUE(viewer_->Modified());
  // One step back for each of the two sorts returns to the loaded order, and with it the workbook
  // counts as unmodified.
  item("TabHomeSpreadSheet_Undo")->Click();
  item("TabHomeSpreadSheet_Undo")->Click();
  EXPECT_EQ(cells(), "name:n pear:3 apple:10 fig:2");
  EXPECT_FALSE(viewer_->Modified());
  EXPECT_FALSE(item("TabHomeSpreadSheet_Undo")->Enabled());
  item("TabHomeSpreadSheet_Redo")->Click();
  EXPECT_EQ(cells(), "name:n fig:2 pear:3 apple:10");
  EXPECT_TRUE(viewer_->Modified());

  grid->Select({3, 0, 3, 0}, 0, 3);  // D1, empty
  // The address comes from the box, so it is set before the command. In an empty cell the address
  // also becomes the text shown.
  item("TabInsertSpreadSheet_LinkAddress")->SetText("https://example.org/");
  item("TabInsertSpreadSheet_Hyperlink")->Click();
  QJsonObject state;
  viewer_->AddState(state);
  EXPECT_EQ(state["cells"].toObject()["D1"].toString(), "https://example.org/");
  item("TabInsertSpreadSheet_Sheet")->Click();
  // AddState adds to the object it is given, so the state is emptied before it is filled again.
  state = {};
  viewer_->AddState(state);
  EXPECT_EQ(state["sheets"].toArray().size(), 2);
  EXPECT_EQ(state["activeSheet"].toInt(), 1);
  item("TabHomeSpreadSheet_Undo")->Click();

  // A formula in the rows: sorting would move what it refers to.
  viewer_->LoadFromFile(QString(KTV_TEST_DATA) + "/xlsx/libreoffice.xlsx");  // C1 holds =B2*2
  // This is A1:C4, which takes in the formula in C1, and one formula is enough to turn sorting
  // off.
  grid->Select({0, 0, 2, 3}, 0, 0);
  EXPECT_FALSE(item("TabDataSpreadSheet_SortAscending")->Enabled());
  EXPECT_FALSE(item("TabHomeSpreadSheet_Undo")->Enabled());  // a load starts a new history
}

TEST_F(SheetViewerTest, SortedRowsAndALinkReadBackInOpenpyxl) {
  // Tries the import with the same interpreter that reads the file below; any result but 0 skips
  // the test.
  if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-openpyxl is not installed";
  TdxRibbon ribbon;
  for (const char* tab : {"dxRibbonTabFileSpreadsheet", "dxRibbonTabHomeSpreadsheet", "dxRibbonTabInsertSpreadsheet",
                          "dxRibbonTabDataSpreadsheet"})
    ribbon.AddTab(tab, tab);
  viewer_->AddCommands(ribbon);
  auto* grid = static_cast<ktv::sheetview::SheetGrid*>(viewer_->Widget()->findChild<QWidget*>("SheetGrid"));
  viewer_->LoadFromFile(QString::fromStdString(Write("fruit.csv", "pear,3\r\napple,10\r\nfig,2\r\n")));
  // A1:B3 with the focus in A1. This file has no heading, so all three rows are sorted, by name.
  grid->Select({0, 0, 1, 2}, 0, 0);
  ribbon.FindItem("TabDataSpreadSheet_SortAscending")->Click();
  // C1 lies outside the sorted block, so the link gets a cell of its own.
  grid->Select({2, 0, 2, 0}, 0, 2);
  ribbon.FindItem("TabInsertSpreadSheet_LinkAddress")->SetText("https://example.org/");
  ribbon.FindItem("TabInsertSpreadSheet_Hyperlink")->Click();
  const std::string out = dir_ / "sorted.xlsx";
  // The file name is asked for first; the two ok answers stand ready for message boxes during the
  // save.
  Answer({QString::fromStdString("file:" + out), "ok", "ok"});
  ASSERT_TRUE(viewer_->Save(nullptr));
  // Prints columns A and B of rows 1 to 3 and then the link target of C1, so the saved file is
  // judged by another reader and not by the code that wrote it.
  const std::string read = ktv_test::CommandOutput(
      "/usr/bin/python3 -c \"import openpyxl,sys; s=openpyxl.load_workbook(sys.argv[1]).active; "
      "print(' '.join(f'{s.cell(r,1).value}:{s.cell(r,2).value}' for r in range(1,4)), s['C1'].hyperlink.target)\" '" +
      out + "'");
  EXPECT_EQ(read, "apple:10 fig:2 pear:3 https://example.org/\n");
}

// Every spreadsheet tab holds items and every item does something: a click
// handler, or a box.
TEST_F(SheetViewerTest, EveryItemOfEveryTabIsBound) {
  TdxRibbon ribbon;
  const char* tabs[] = {"dxRibbonTabFileSpreadsheet",       "dxRibbonTabHomeSpreadsheet",
                        "dxRibbonTabInsertSpreadsheet",     "dxRibbonTabPageLayoutSpreadsheet",
                        "dxRibbonTabFormulasSpreadsheet",   "dxRibbonTabDataSpreadsheet",
                        "dxRibbonTabReviewSpreadsheet",     "dxRibbonTabViewSpreadsheet"};
  for (const char* tab : tabs) ribbon.AddTab(tab, tab);
  viewer_->AddCommands(ribbon);
  for (const char* name : tabs) {
    size_t items = 0;
    for (const TdxRibbonGroup* group : ribbon.FindTab(name)->Groups())
      for (TdxBarItem* item : group->Items()) {
        ++items;
        // Boxes are exempt from the click handler: they hold text that a key or another command
        // takes up.
        EXPECT_TRUE(item->HasOnClick() || item->Kind() == TdxBarItemKind::Edit) << item->objectName().toStdString();
      }
    // Without this an empty tab would pass, as the loop above would have nothing to check.
    EXPECT_GT(items, 0u) << name;
  }
}
