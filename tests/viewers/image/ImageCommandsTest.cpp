// Every command of the image home tab, used in the main window as
// KTV_TEST_COMMANDS uses it (ribbon items, the view's pointer path), on a
// loaded JPEG: the bitmap after each is compared with ImageMagick's result
// for the same operation or with one made here, then Undo gives back the
// original exactly and Redo the edit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <cmath>
#include <functional>

#include "GifFixture.h"
#include "WindowTestSupport.h"
#include "app/shell/FormMain.h"
#include "components/ribbon/Ribbon.h"
#include "viewers/image/ImageViewerComponent.h"
#include "viewers/image/RedorIvTools.h"
#include "viewers/image/RedorIvView.h"

using namespace ktv::shell;

namespace {

// Both divide by 8, so the pixelize brush's expected picture shrinks to exactly 6x4 at 12.5 % and
// grows back to 48x32 at 800 %.
constexpr int kWidth = 48, kHeight = 32;

// A picture with a gradient, a red disc (an eye), a white square and a green
// band along the top: smooth parts for the filters, flat ones for the
// colour regions. 100 dpi.
QImage Picture() {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  // No channel leaves 0 to 255: the far corner 47:31 gets 228, 215, 75.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) image.setPixel(x, y, qRgb(40 + x * 4, 60 + y * 5, 200 - x * 2 - y));
  QPainter painter(&image);
  painter.fillRect(QRect(0, 0, kWidth, 6), QColor(0, 200, 0));
  painter.fillRect(QRect(30, 14, 12, 12), Qt::white);
  // Without a pen the disc is its fill alone, with no outline in another colour around it.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(220, 30, 30));
  painter.drawEllipse(QRect(8, 12, 10, 10));
  painter.end();
  // 3937 dots per metre are 100 dpi (3937 x 0.0254 = 99.9998). The unit measurements rely on it:
  // 40 pixels are then 0.4 inch or 10.16 mm.
  image.setDotsPerMeterX(3937);
  image.setDotsPerMeterY(3937);
  return image;
}

// ARGB32 is not premultiplied, so a pixel keeps its colour under alpha 0. The kAny mark and the
// expected pictures of erased areas need that.
QImage Argb(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

// "Any value" in an expected image.
constexpr QRgb kAny = 0x00FF00FFu;

// Largest channel difference where `expected` is not kAny; alpha too when
// alphaToo.
int Difference(const QImage& actual, const QImage& expected, bool alphaToo = false) {
  // Larger than any tolerance in the table, so a wrong size fails the case instead of reading
  // outside the smaller image.
  if (actual.size() != expected.size()) return 9999;
  int worst = 0;
  for (int y = 0; y < actual.height(); ++y)
    for (int x = 0; x < actual.width(); ++x) {
      const QRgb p = actual.pixel(x, y), q = expected.pixel(x, y);
      // The mark is an exact value with alpha 0, so such a pixel is skipped for alpha as well.
      if (q == kAny) continue;
      worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                        std::abs(qBlue(p) - qBlue(q)), alphaToo ? std::abs(qAlpha(p) - qAlpha(q)) : 0});
    }
  return worst;
}

// Projects p onto the line through a and b and clamps the result to the segment, so beyond the
// ends it measures to the end point and strokes get round ends. For p 40,23 and the segment 14,20
// to 34,20, t is 1.3, clamped to 1, and the distance is hypot(6, 3), about 6.7. When a equals b, t
// stays 0 and the division is avoided.
double DistanceToSegment(QPointF p, QPointF a, QPointF b) {
  const QPointF d = b - a;
  const double length2 = QPointF::dotProduct(d, d);
  const double t = length2 > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / length2, 0.0, 1.0) : 0;
  const QPointF nearest = a + d * t;
  return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

// `inside` where a pixel's centre is within r - 1.5 of the stroke from
// pixel a to pixel b, the original beyond r + 1.5, any value between.
QImage Stroke(const QImage& original, const QImage& inside, QPoint a, QPoint b, double r) {
  QImage out = Argb(original);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      // For r = 5, pixels up to 3.5 from the line must match inside and those from 6.5 on must be
      // unchanged. The ring between is left open, because brushes may round or soften their edge
      // differently. A radius below 1.5 would leave no pixel that has to change.
      const double d = DistanceToSegment(QPointF(x, y), a, b);
      if (d <= r - 1.5)
        out.setPixel(x, y, inside.pixel(x, y));
      else if (d < r + 1.5)
        out.setPixel(x, y, kAny);
    }
  return out;
}

QImage Solid(QColor colour) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// Inside `rect` the function's colour, outside the original, any value on
// the one-pixel band along the edge.
QImage InRect(const QImage& original, QRect rect, const std::function<QRgb(QRgb)>& inside) {
  QImage out = Argb(original);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      // For QRect(30, 14, 12, 12), columns 31 to 40 are held to the function's colour, columns 29,
      // 30, 41 and 42 may hold anything, and the others must be as before. The original's JPEG
      // edges are blurred, so no exact border can be expected there.
      if (rect.adjusted(1, 1, -1, -1).contains(x, y))
        out.setPixel(x, y, inside(out.pixel(x, y)));
      else if (rect.adjusted(-1, -1, 1, 1).contains(x, y))
        out.setPixel(x, y, kAny);
    }
  return out;
}

// Whether the selection holds what `inside` says, where it says anything
// (1 selected, 0 not, -1 either).
void ExpectSelection(TRedorIvView& view, const std::function<int(double x, double y)>& inside) {
  // Counted and reported once, as a wrong selection could otherwise give up to 1536 failures.
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Sampled at the pixel's centre, so the callers describe shapes in continuous coordinates,
      // where pixel 5 spans 5 to 6.
      const int want = inside(x + 0.5, y + 0.5);
      if (want >= 0 && view.IsSelected(x, y) != (want == 1)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

// One main window with the image viewer registered, and one JPEG for it to open. A test calls Open
// first, then Run with commands, and reads the result with Shown or through View. The methods in
// the public part are there for the checks in the case table, which are lambdas outside the class.
class ImageCommandsTest : public shell_test::WindowTestBase {
 protected:
  void SetUp() override {
    WindowTestBase::SetUp();
    // A fatal failure in the base's SetUp only returns from that function, so without this line
    // the window would be built on a failed setup.
    if (HasFatalFailure()) return;
    // The registration is shared by the whole process, so whatever an earlier test left is cleared
    // before the image viewer alone is entered.
    ktv::viewers::RegisteredViewers() = {};
    ktv::viewers::RegisteredViewers().image = ktv::imageview::StandardImageViewerMaker();
    form_ = std::make_unique<TFormMain>();
    form_->resize(900, 700);
    form_->show();
    // Lets the window's show and resize events arrive, so that the view has its size before
    // pointer positions are used.
    QCoreApplication::processEvents();
    file_ = dir_.filePath("picture.jpg");
    // JPEG changes the pixels a little even at this quality, so tests compare with what the view
    // shows after loading and not with Picture().
    ASSERT_TRUE(Picture().save(file_, "JPEG", 95));
  }
  void TearDown() override {
    // The window is destroyed while the base's setup still stands.
    form_.reset();
    WindowTestBase::TearDown();
  }


 public:
  // Loading the file again is also the reset between cases: those that do not edit expect
  // Modified() to be false, even right after a case that left its edit in place.
  void Open() {
    form_->OpenFileInViewer(file_, false);
    ASSERT_EQ(form_->CurrentViewer, VIEWER_IMAGE);
    ASSERT_NE(Viewer(), nullptr);
  }
  // Null when there is no image view or it is of another type. Open checks this; View and Shown
  // use the pointer unchecked, so they need a successful Open before them.
  ktv::imageview::ImageViewerComponent* Viewer() {
    return dynamic_cast<ktv::imageview::ImageViewerComponent*>(form_->ImageView());
  }
  TRedorIvView* View() { return Viewer()->View(); }
  QImage Shown() { return Argb(View()->IEBitmap()->ToQImage()); }

  // The commands as KTV_TEST_COMMANDS runs them, each one after the events
  // of the one before.
  void Run(const QStringList& commands) {
    // The callback may come before RunTestCommands returns or later from the event loop. A quit on
    // a loop that is not running yet has no effect, so done decides whether to enter it; without
    // it an early finish would wait forever. The callback refers to these two locals, so Run must
    // not return before it has been called.
    QEventLoop loop;
    bool done = false;
    form_->RunTestCommands(commands, [&] {
      done = true;
      loop.quit();
    });
    if (!done) loop.exec();
  }

 protected:
  // ImageMagick's result on `source`; null when it is not installed.
  QImage Magick(const QImage& source, const QStringList& arguments) {
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty() || arguments.isEmpty()) return QImage();
    const QString in = dir_.filePath("magick-in.png"), out = dir_.filePath("magick-out.png");
    source.save(in, "PNG");
    // Without this, a result left by the case before could be taken for this one's if convert
    // wrote nothing.
    QFile::remove(out);
    QProcess p;
    // The PNG32 prefix makes convert write eight-bit RGBA even when the result is grey or has few
    // colours, so every result is read back in the same form.
    p.start(convert, QStringList{in} + arguments + QStringList{"PNG32:" + out});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return QImage();
    return Argb(QImage(out));
  }

  std::unique_ptr<TFormMain> form_;
  QString file_;
};

TEST_F(ImageCommandsTest, EveryItemOfTheTabIsShownAndEnabledOnAJpeg) {
  Open();
  const TdxRibbonTab* tab = form_->Tab("dxRibbonTabHomeImage");
  ASSERT_TRUE(tab->Visible());
  int items = 0;
  // findChildren searches all levels, so items nested inside others are checked too.
  for (TdxBarItem* item : tab->findChildren<TdxBarItem*>()) {
    SCOPED_TRACE(item->objectName().toStdString());
    EXPECT_TRUE(item->Visible());
    // Crop waits for a selection, Undo and Redo for a step to take back or repeat.
    const QString name = item->objectName();
    const bool waits = name == "TabHomeImage_Select_Crop" || name == "TabHomeImage_History_Undo" ||
                       name == "TabHomeImage_History_Redo";
    EXPECT_EQ(item->Enabled(), !waits);
    ++items;
  }
  // A tab without items would pass the loop above without a single check; this bound prevents
  // that.
  EXPECT_GE(items, 71);
  // The resolution set in Picture() has survived the JPEG and the loading.
  EXPECT_EQ(View()->GetRedorIvIO()->Params().DpiX(), 100);
}

// A row of the table: commands to run and what they must give. The expected picture comes from
// magick or from expected, and expected wins if both are set. With neither, only check, the
// modified state and, for edits, Undo and Redo are tested.
struct CommandCase {
  const char* name;
  // Run in order; an entry is a ribbon item's name or a pointer path for the view.
  QStringList commands;
  QStringList answers = {};  // the dialogs' scripted answers
  QStringList magick = {};   // ImageMagick's arguments for the expected pixels, or
  std::function<QImage(const QImage& original)> expected = nullptr;  // pixels made here
  // Largest difference allowed in any one channel, on the scale of 0 to 255.
  int tolerance = 0;
  bool alpha = false;       // the expected alpha counts too
  double strokeRadius = 0;  // ImageMagick's pixels only inside the brush's stroke from 14:20 to 34:20
  // Called after the commands and before Undo, so it sees the edited image; original is the
  // picture as loaded.
  std::function<void(ImageCommandsTest& test, const QImage& original)> check = nullptr;
  bool edits = true;  // marks the image modified, and undoes
};

TEST_F(ImageCommandsTest, EachCommandGivesItsExpectedResultAndUndoes) {
  const bool haveMagick = !QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty();
  const QString select = QStringLiteral("TabHomeImage_Select_SelectRectangle");
  const QString path = QStringLiteral("RedorIvView1=");
  // The same two points are written again wherever an expected stroke is made, in the table and in
  // the loop below, so they have to change together.
  const QString brushLine = path + "14:20;34:20";
  // Makes a check for a measuring case. The text is compared only at its beginning, so a case can
  // name just the label or the formatted number too. The lambda keeps the pointer and not a copy,
  // so text must be a literal or live as long as the table.
  auto measured = [](double value, const char* text) {
    return [value, text](ImageCommandsTest& t, const QImage&) {
      EXPECT_NEAR(t.View()->MeasureValue(), value, 0.01);
      EXPECT_TRUE(t.View()->MeasureText().startsWith(QLatin1String(text))) << t.View()->MeasureText().toStdString();
    };
  };
  // Answers 1 inside, 0 outside and -1 near the border, where polygon and lasso may differ. The
  // sum edge is 1 on the slanted side: pixel 10:10 has its centre at 10.5,10.5 and gives 6/26 +
  // 6/24 = 0.48, inside, while pixel 30:28 gives 2, outside.
  auto triangle = [](double x, double y) {
    // Corners at the centres of pixels 4:4, 30:4 and 4:28.
    const double edge = (x - 4.5) / 26 + (y - 4.5) / 24;
    if (x < 4 || y < 4 || edge > 1.05) return x < 3.5 || y < 3.5 || edge > 1.1 ? 0 : -1;
    return x > 5 && y > 5 && edge < 0.95 ? 1 : -1;
  };
  const CommandCase cases[] = {
      // Selections.
      {.name = "select all", .commands = {"TabHomeImage_Select_SelectAll"}, .check = [](auto& t, auto&) {
         EXPECT_EQ(t.View()->SelectionRect(), QRect(0, 0, kWidth, kHeight));
       }, .edits = false},
      {.name = "rectangle", .commands = {select, path + "5:4;25:14"}, .check = [](auto& t, auto&) {
         // The end point is exclusive: 5 to 25 are 20 columns, 4 to 14 are 10 rows.
         EXPECT_EQ(t.View()->SelectionRect(), QRect(5, 4, 20, 10));
       }, .edits = false},
      {.name = "circle", .commands = {"TabHomeImage_Select_SelectCircular", path + "4:4;24:20"},
       .check = [](auto& t, auto&) {
         ExpectSelection(*t.View(), [](double x, double y) {
           // The dragged box 4:4 to 24:20 holds an ellipse with its centre at 14,12 and radii of
           // 10 and 8. The sum is 1 on its outline, and values from 0.8 to 1.2 are left open.
           const double v = std::pow((x - 14) / 10, 2) + std::pow((y - 12) / 8, 2);
           return v < 0.8 ? 1 : v > 1.2 ? 0 : -1;
         });
       }, .edits = false},
      {.name = "polygon", .commands = {"TabHomeImage_Select_SelectPolygon", path + "clicks;4:4;30:4;4:28"},
       .check = [triangle](auto& t, auto&) { ExpectSelection(*t.View(), triangle); }, .edits = false},
      {.name = "lasso", .commands = {"TabHomeImage_Select_LassoTool", path + "4:4;30:4;4:28"},
       .check = [triangle](auto& t, auto&) { ExpectSelection(*t.View(), triangle); }, .edits = false},
      {.name = "select by colour", .commands = {"TabHomeImage_Select_SelectByColor", path + "35:19"},
       .check = [](auto& t, auto&) {
         ExpectSelection(*t.View(), [](double x, double y) {
           // The click lands in the white square. Its border is blurred by the JPEG, so one pixel
           // on either side may be selected or not.
           const QRectF square(30, 14, 12, 12);
           return square.adjusted(1, 1, -1, -1).contains(x, y) ? 1 : square.adjusted(-1, -1, 1, 1).contains(x, y) ? -1 : 0;
         });
       }, .edits = false},
      {.name = "deselect", .commands = {"TabHomeImage_Select_SelectAll", "TabHomeImage_Select_Deselect"},
       .check = [](auto& t, auto&) { EXPECT_FALSE(t.View()->Selected()); }, .edits = false},
      {.name = "invert", .commands = {select, path + "5:4;25:14", "TabHomeImage_Select_Invert"},
       .check = [](auto& t, auto&) {
         // No open border here: a rectangle on whole pixels covers none of them partly.
         ExpectSelection(*t.View(), [](double x, double y) { return QRectF(5, 4, 20, 10).contains(x, y) ? 0 : 1; });
       }, .edits = false},
      {.name = "scroll", .commands = {"TabHomeImage_Select_Scroll"}, .check = [](auto& t, auto&) {
         // At 4000 % the 48x32 picture is 1920x1280 view pixels, more than the 900x700 window, so
         // there is room to scroll.
         t.View()->SetZoom(4000);
         const int x = t.View()->ViewX();
         // The "view" prefix gives the path in view pixels. A drag of 200 to the right is 200 / 40
         // = 5 bitmap pixels and pulls the picture along, so the left edge of the view moves back
         // by 5.
         ASSERT_TRUE(t.View()->PlayPointerPath("view;200:300;400:300"));
         EXPECT_NEAR(t.View()->ViewX(), x - 5, 1);  // 200 view pixels at 4000 %
       }, .edits = false},
      // Zoom.
      {.name = "zoom", .commands = {"TabHomeImage_Zoom_ZoomIn", "TabHomeImage_Zoom_ZoomIn"},
       .check = [](auto& t, auto&) { EXPECT_DOUBLE_EQ(t.View()->Zoom(), 120); }, .edits = false},
      {.name = "fit", .commands = {"TabHomeImage_Zoom_ZoomOut", "TabHomeImage_Zoom_ZoomToFit"},
       .check = [](auto& t, auto&) { EXPECT_DOUBLE_EQ(t.View()->Zoom(), 100); }, .edits = false},
      {.name = "zoom to actual", .commands = {"TabHomeImage_Zoom_ZoomOut", "TabHomeImage_Zoom_ZoomToActual"},
       .check = [](auto& t, auto&) { EXPECT_DOUBLE_EQ(t.View()->Zoom(), 100); }, .edits = false},
      // Clipboard.
      {.name = "copy", .commands = {select, path + "5:4;25:14", "TabHomeImage_Clipboard_Copy"},
       .check = [](auto&, const QImage& o) {
         EXPECT_EQ(Difference(Argb(QGuiApplication::clipboard()->image()), o.copy(5, 4, 20, 10)), 0);
       }, .edits = false},
      {.name = "cut", .commands = {select, path + "30:14;42:26", "TabHomeImage_Clipboard_Cut"},
       .expected = [](const QImage& o) { return InRect(o, QRect(30, 14, 12, 12), [](QRgb) { return qRgb(255, 255, 255); }); },
       .check = [](auto&, const QImage& o) {
         // Cut has two results: the white area is compared as a picture, and the clipboard must
         // hold the pixels from before the cut.
         EXPECT_EQ(Difference(Argb(QGuiApplication::clipboard()->image()), o.copy(30, 14, 12, 12)), 0);
       }},
      // Geometry.
      {.name = "rotate right", .commands = {"TabHomeImage_Image_Rotate_RotateRight"}, .magick = {"-rotate", "90"}},
      {.name = "rotate left", .commands = {"TabHomeImage_Image_Rotate_RotateLeft"}, .magick = {"-rotate", "-90"}},
      {.name = "rotate 180", .commands = {"TabHomeImage_Image_Rotate_Rotate180"}, .magick = {"-rotate", "180"}},
      {.name = "custom rotation", .commands = {"TabHomeImage_Image_Rotate_CustomRotate"}, .answers = {"angle=30"},
       .magick = {"-background", "white", "-virtual-pixel", "background", "-interpolate", "bilinear", "-filter",
                  "point", "+distort", "SRT", "30", "+repage"},
       .tolerance = 4},  // OpenCV places bilinear samples at 1/32 pixel
      {.name = "flip horizontal", .commands = {"TabHomeImage_Image_Rotate_FlipHorizontal"}, .magick = {"-flop"}},
      {.name = "flip vertical", .commands = {"TabHomeImage_Image_Rotate_FlipVertical"}, .magick = {"-flip"}},
      {.name = "resize", .commands = {"TabHomeImage_Image_Resize"}, .answers = {"size:24x16"},
       .magick = {"-filter", "Box", "-resize", "24x16!"}, .tolerance = 1},
      {.name = "crop", .commands = {select, path + "5:4;25:14", "TabHomeImage_Select_Crop"},
       .magick = {"-crop", "20x10+5+4", "+repage"}},
      // Colours.
      {.name = "select colour", .commands = {"TabHomeImage_Image_Colors_SelectColor"}, .answers = {"color=#123456"},
       .check = [](auto& t, auto&) {
         EXPECT_EQ(t.Viewer()->Tools()->Brush.Color, QColor(0x12, 0x34, 0x56));
       }, .edits = false},
      {.name = "colour picker", .commands = {"TabHomeImage_Image_Colors_ColorPicker", path + "13:17"},
       .check = [](auto& t, const QImage& o) { EXPECT_EQ(t.Viewer()->Tools()->Brush.Color, QColor(o.pixel(13, 17))); },
       .edits = false},
      {.name = "grey", .commands = {"TabHomeImage_Image_Colors_ConvertToGray"}, .magick = {"-colorspace", "Gray"},
       .tolerance = 1},
      {.name = "adjust colours", .commands = {"TabHomeImage_Image_Colors_AdjustColors"}, .answers = {"saturation=-100"},
       .magick = {"-modulate", "100,0,100"}, .tolerance = 1},
      {.name = "adjust brightness", .commands = {"TabHomeImage_Image_Colors_AdjustBrightness"},
       .answers = {"brightness=20"}, .magick = {"-evaluate", "add", "20%"}, .tolerance = 1},
      {.name = "negative", .commands = {"TabHomeImage_Image_Colors_Negative"}, .magick = {"-negate"}},
      {.name = "negative of a selection", .commands = {select, path + "4:4;20:20", "TabHomeImage_Image_Colors_Negative"},
       .expected = [](const QImage& o) {
         return InRect(o, QRect(4, 4, 16, 16),
                       [](QRgb p) { return qRgb(255 - qRed(p), 255 - qGreen(p), 255 - qBlue(p)); });
       }},
      // Brushes.
      {.name = "paint brush", .commands = {"TabHomeImage_Tools_Brush_PaintBrush", brushLine},
       .expected = [](const QImage& o) { return Stroke(o, Solid(Qt::black), {14, 20}, {34, 20}, 5); }},
      {.name = "spray can", .commands = {"TabHomeImage_Tools_Brush_Spraycan", path + "24:16"},
       .check = [](auto& t, const QImage& o) {
         // Which pixels the spray hits is left open. At least five within 6 pixels of 24:16 must
         // have turned black, and nothing farther out may have changed.
         int sprayed = 0, strays = 0;
         const QImage after = t.Shown();
         for (int y = 0; y < kHeight; ++y)
           for (int x = 0; x < kWidth; ++x) {
             if (after.pixel(x, y) == o.pixel(x, y)) continue;
             const bool near = std::hypot(x - 24.0, y - 16.0) <= 6;
             sprayed += near && after.pixel(x, y) == qRgb(0, 0, 0);
             strays += !near;
           }
         EXPECT_GE(sprayed, 5);
         EXPECT_EQ(strays, 0);
       }},
      {.name = "flood fill", .commands = {"TabHomeImage_Tools_Brush_FloodFill", path + "35:19"},
       .expected = [](const QImage& o) { return InRect(o, QRect(30, 14, 12, 12), [](QRgb) { return qRgb(0, 0, 0); }); }},
      {.name = "eraser", .commands = {"TabHomeImage_Tools_Brush_Eraser", brushLine},
       .expected = [](const QImage& o) {
         // Erased pixels keep their colour and lose only their alpha. Colour and alpha are both
         // compared, so an eraser that also blackened the pixels would fail.
         QImage clear = Argb(o);
         for (int y = 0; y < kHeight; ++y)
           for (int x = 0; x < kWidth; ++x) clear.setPixel(x, y, clear.pixel(x, y) & 0x00FFFFFFu);
         return Stroke(o, clear, {14, 20}, {34, 20}, 5);
       },
       .alpha = true},
      {.name = "erase background", .commands = {"TabHomeImage_Tools_Brush_EraseBackground", path + "33:17;38:22"},
       .check = [](auto& t, const QImage& o) {
         const QImage after = t.Shown();
         int erased = 0, wrong = 0;
         for (int y = 0; y < kHeight; ++y)
           for (int x = 0; x < kWidth; ++x) {
             // The inner part of the white square, without its blurred border, and the pixels well
             // within the brush's reach.
             const bool square = QRect(31, 15, 10, 10).contains(x, y), nearStroke = DistanceToSegment(QPointF(x, y), {33, 17}, {38, 22}) < 3.5;
             if (square && nearStroke) erased += qAlpha(after.pixel(x, y)) == 0;
             // The brush's reach of 5 around 33:17 passes the left edge of the square at column
             // 30. That nothing beyond the border changes shows that the brush removes only
             // colours like the one it started on.
             if (!QRect(29, 13, 14, 14).contains(x, y)) wrong += after.pixel(x, y) != o.pixel(x, y);
           }
         EXPECT_GE(erased, 20);
         EXPECT_EQ(wrong, 0);
       }},
      {.name = "brush size", .commands = {"TabHomeImage_Tools_Brush_BrushSize"}, .answers = {"size=4"},
       .check = [](auto& t, auto&) { EXPECT_EQ(t.Viewer()->Tools()->Brush.Size, 4); }, .edits = false},
      {.name = "brush properties",
       .commands = {"TabHomeImage_Tools_Brush_BrushProperties", "TabHomeImage_Tools_Brush_PaintBrush", path + "24:16"},
       .answers = {"size=1;color=#0000ff;opacity=100;tolerance=30"},
       .expected = [](const QImage& o) {
         // A brush of size 1 changes just the pixel under the pointer, so the whole picture can be
         // compared without an open ring.
         QImage e = Argb(o);
         e.setPixel(24, 16, qRgb(0, 0, 255));
         return e;
       },
       .check = [](auto& t, auto&) { EXPECT_EQ(t.Viewer()->Tools()->Brush.Tolerance, 30); }},
      // Retouch.
      {.name = "clone brush",
       .commands = {"TabHomeImage_Tools_Retouch_CloneBrush", path + "ctrl;4:20", path + "30:20;36:20"},
       .expected = [](const QImage& o) {
         // The ctrl click sets the source at 4:20 and the stroke starts at 30:20, so a painted
         // pixel takes its colour from 26 columns to the left: 36:20 gets that of 10:20. Starting
         // at column 26 keeps the source inside the picture.
         QImage moved = Argb(o);
         for (int y = 0; y < kHeight; ++y)
           for (int x = 26; x < kWidth; ++x) moved.setPixel(x, y, o.pixel(x - 26, y));
         return Stroke(o, moved, {30, 20}, {36, 20}, 5);
       }},
      {.name = "smudge", .commands = {"TabHomeImage_Tools_Retouch_Smudge", path + "12:17;30:17"},
       .check = [](auto& t, const QImage& o) {
         // The disc's red is carried to the right; nothing changes off the line.
         const QImage after = t.Shown();
         // Column 21 lies to the right of the disc, which ends at column 17, so extra red there
         // has been carried by the stroke. How far the colour mixes is left open.
         EXPECT_GT(qRed(after.pixel(21, 17)), qRed(o.pixel(21, 17)) + 20);
         for (int y = 0; y < kHeight; ++y)
           for (int x = 0; x < kWidth; ++x)
             if (DistanceToSegment(QPointF(x, y), {12, 17}, {30, 17}) > 7) {
               EXPECT_EQ(after.pixel(x, y), o.pixel(x, y));
             }
       }},
      {.name = "blur brush", .commands = {"TabHomeImage_Tools_Retouch_Blur", brushLine}, .magick = {"-blur", "0x2"},
       .tolerance = 1, .strokeRadius = 5},
      {.name = "motion blur brush", .commands = {"TabHomeImage_Tools_Retouch_MotionBlur", brushLine},
       .magick = {"-statistic", "Mean", "11x1"}, .tolerance = 1, .strokeRadius = 5},
      {.name = "sharpen", .commands = {"TabHomeImage_Tools_Retouch_Sharpen"}, .magick = {"-sharpen", "0x1"},
       .tolerance = 2},
      {.name = "auto sharpen brush", .commands = {"TabHomeImage_Tools_Retouch_AutoSharpen", brushLine},
       .magick = {"-sharpen", "0x1"}, .tolerance = 2, .strokeRadius = 5},
      {.name = "smooth brush", .commands = {"TabHomeImage_Tools_Retouch_Smooth", brushLine},
       .magick = {"-statistic", "Mean", "3x3"}, .tolerance = 1, .strokeRadius = 5},
      {.name = "pixelize brush",
       .commands = {"TabHomeImage_Tools_Brush_BrushSize", "TabHomeImage_Tools_Retouch_Pixelize", brushLine},
       .answers = {"size=16"}, .magick = {"-scale", "12.5%", "-scale", "800%"}, .tolerance = 1, .strokeRadius = 8},
      {.name = "brightness brush", .commands = {"TabHomeImage_Tools_Retouch_Brightness", brushLine},
       .magick = {"-evaluate", "add", "10%"}, .tolerance = 1, .strokeRadius = 5},
      // Measure.
      {.name = "length", .commands = {"TabHomeImage_Tools_Measure_MeasureLength", path + "10:10;40:14"},
       .check = measured(std::hypot(30.0, 4.0), "Length:"), .edits = false},
      {.name = "area", .commands = {"TabHomeImage_Tools_Measure_MeasureArea", path + "5:5;25:15"},
       .check = measured(200, "Area: 20.00 x 10.00"), .edits = false},
      {.name = "path", .commands = {"TabHomeImage_Tools_Measure_MeasurePath", path + "clicks;0:0;30:0;30:30"},
       .check = measured(60, "Path:"), .edits = false},
      {.name = "angle", .commands = {"TabHomeImage_Tools_Measure_MeasureAngle", path + "clicks;20:10;10:10;10:20"},
       .check = measured(90, "Angle:"), .edits = false},
      {.name = "circular area", .commands = {"TabHomeImage_Tools_Measure_MeasureCircularArea", path + "0:0;20:10"},
       .check = measured(3.14159265 * 50, "Area:"), .edits = false},
      {.name = "millimetres",
       .commands = {"TabHomeImage_Tools_Measure_MeasurementUnits_Milimeters", "TabHomeImage_Tools_Measure_MeasureLength",
                    path + "0:0;40:0"},
       .check = measured(40 * 0.254, "Length: 10.16 mm"), .edits = false},
      {.name = "centimetres",
       .commands = {"TabHomeImage_Tools_Measure_MeasurementUnits_Centimeters",
                    "TabHomeImage_Tools_Measure_MeasureLength", path + "0:0;40:0"},
       .check = measured(40 * 0.0254, "Length: 1.02 cm"), .edits = false},
      {.name = "inches",
       .commands = {"TabHomeImage_Tools_Measure_MeasurementUnits_Inches", "TabHomeImage_Tools_Measure_MeasureLength",
                    path + "0:0;40:0"},
       .check = measured(0.4, "Length: 0.40 in"), .edits = false},
      {.name = "pixels",
       .commands = {"TabHomeImage_Tools_Measure_MeasurementUnits_Inches",
                    "TabHomeImage_Tools_Measure_MeasurementUnits_Pixels", "TabHomeImage_Tools_Measure_MeasureLength",
                    path + "0:0;40:0"},
       .check = measured(40, "Length: 40.00 px"), .edits = false},
      {.name = "rulers", .commands = {"TabHomeImage_Tools_Measure_ShowRulers"}, .check = [](auto& t, auto&) {
         EXPECT_TRUE(t.View()->ShowRulers());
         const QImage shown = t.View()->viewport()->grab().toImage();
         // The bands along the top and the left, between their ticks and labels.
         int top = 0, left = 0;
         // Starts behind the corner where the two rulers meet. Ticks and labels cover some of the
         // pixels, so more than 200 must show the band's grey and not all of them. The bound can
         // be reached only while kRulerSize is below 100.
         for (int i = TRedorIvView::kRulerSize; i < 300; ++i) {
           top += QColor(shown.pixel(i, 2)) == QColor(240, 240, 240);
           left += QColor(shown.pixel(17, i)) == QColor(240, 240, 240);
         }
         EXPECT_GT(top, 200);
         EXPECT_GT(left, 200);
       }, .edits = false},
      {.name = "guidelines",
       .commands = {"TabHomeImage_Tools_Measure_ShowRulers", "TabHomeImage_Tools_Measure_ShowGuidelines",
                    path + "view;300:5;300:200"},
       .check = [](auto& t, auto&) {
         EXPECT_TRUE(t.View()->ShowGuidelines());
         // Fatal, because the lines below read the first guide.
         ASSERT_EQ(t.View()->Guides().size(), 1u);
         EXPECT_EQ(t.View()->Guides()[0].orientation, Qt::Horizontal);
         // A guide pulled down from the top ruler is horizontal, and its position is kept in
         // bitmap coordinates with the fraction, not rounded to a pixel.
         EXPECT_NEAR(t.View()->Guides()[0].position, t.View()->ViewToBitmapF(QPointF(300, 200)).y(), 1e-9);
       }, .edits = false},
      // Effects and tools.
      {.name = "effects: blur", .commands = {"TabHomeImage_Tools_Effects"}, .answers = {"effect=blur;sigma=2"},
       .magick = {"-blur", "0x2"}, .tolerance = 1},
      {.name = "effects: motion blur", .commands = {"TabHomeImage_Tools_Effects"},
       .answers = {"effect=motionblur;angle=0;length=9"}, .magick = {"-statistic", "Mean", "9x1"}, .tolerance = 1},
      {.name = "auto enhance", .commands = {"TabHomeImage_Tools_Tools_AutoEnhance"},
       .magick = {"-channel", "RGB", "-contrast-stretch", "0.5%x0.5%"}, .tolerance = 3},
      {.name = "auto sharpen", .commands = {"TabHomeImage_Tools_Tools_AutoSharpen"}, .magick = {"-unsharp", "0x2+0.5+0"},
       .tolerance = 2},
      {.name = "pixelize", .commands = {"TabHomeImage_Tools_Tools_Pixelize"}, .magick = {"-scale", "50%", "-scale", "200%"},
       .tolerance = 1},
      {.name = "remove red eyes",
       .commands = {select, path + "6:10;20:24", "TabHomeImage_Tools_Tools_RemoveRedEyes"},
       .expected = [](const QImage& o) {
         QImage e = Argb(o);
         for (int y = 10; y < 24; ++y)
           for (int x = 6; x < 20; ++x) {
             const QRgb p = o.pixel(x, y);
             // A pixel counts as red when red is above 60 and more than 1.5 times the larger of
             // the other two, written in whole numbers. The disc's 220, 30, 30 passes with 2200 >
             // 450 and becomes 30, 30, 30; the gradient at 6:10, about 64, 110, 178, fails with
             // 640 against 2670.
             if (qRed(p) > 60 && qRed(p) * 10 > std::max(qGreen(p), qBlue(p)) * 15)
               e.setPixel(x, y, qRgb((qGreen(p) + qBlue(p)) / 2, qGreen(p), qBlue(p)));
           }
         return e;
       }},
      {.name = "remove green screen", .commands = {"TabHomeImage_Tools_Tools_RemoveGreenScreen"},
       .expected = [](const QImage& o) {
         // The green band goes; its edge, blurred by the JPEG, may go partly.
         QImage e = Argb(o);
         // The band covers rows 0 to 5. Rows 0 to 3 must turn transparent with their colour kept,
         // rows 4 to 7 may hold anything, and from row 8 on nothing may change.
         for (int y = 0; y < 8; ++y)
           for (int x = 0; x < kWidth; ++x) e.setPixel(x, y, y < 4 ? o.pixel(x, y) & 0x00FFFFFFu : kAny);
         return e;
       },
       .alpha = true},
  };
  // One window serves the whole table, so what a command leaves outside the picture can reach the
  // next case. A round loads the file, runs the commands, compares, and for edits goes back and
  // forth once with Undo and Redo. The cases share these lines, so the trace is what names the
  // failing one.
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    Viewer()->Tools()->Brush = TIEBrushProperties{};  // the brush is kept from file to file
    // Read from the view after loading. ImageMagick gets these same pixels as a PNG, so a
    // difference between two JPEG decoders does not enter the comparison.
    const QImage original = Shown();
    QImage expected;
    if (!c.magick.isEmpty()) {
      // Leaves the whole test at the first case that needs ImageMagick; the cases before it have
      // run by then.
      if (!haveMagick) GTEST_SKIP() << "ImageMagick's convert is not installed";
      expected = Magick(original, c.magick);
      // Null is how Magick reports a failure. Without this line the case would go on as one with
      // no expected picture and skip the comparison.
      ASSERT_FALSE(expected.isNull());
      // ImageMagick treats the whole picture, the brush only its stroke, so the two are joined:
      // its pixels inside the stroke, the original outside.
      if (c.strokeRadius > 0) expected = Stroke(original, expected, {14, 20}, {34, 20}, c.strokeRadius);
    }
    if (c.expected) expected = c.expected(original);
    // Set before Run, since the dialogs ask while the commands run. It is done for cases without
    // answers too, so none left from the case before are used.
    ktv::platform::SetDialogs(std::make_unique<ktv::platform::ScriptedDialogs>(c.answers));
    Run(c.commands);
    // Taken before check, which may itself act on the view, and kept for the comparison after
    // Redo.
    const QImage after = Shown();
    if (!expected.isNull()) {
      EXPECT_LE(Difference(after, expected, c.alpha), c.tolerance);
    }
    if (c.check) c.check(*this, original);
    // Works in both directions: selecting, measuring, zooming and copying must leave the image
    // unmodified.
    EXPECT_EQ(View()->Modified(), c.edits);
    if (!c.edits) continue;
    // One Undo has to take back the whole edit. The comparison is exact and includes alpha, also
    // where the command itself is allowed a tolerance.
    Run({"TabHomeImage_History_Undo"});
    EXPECT_EQ(Difference(Shown(), original, true), 0) << "undo";
    // Compared with the first result and not with the expected picture, so cases without one, such
    // as the spray can, are covered as well.
    Run({"TabHomeImage_History_Redo"});
    EXPECT_EQ(Difference(Shown(), after, true), 0) << "redo";
  }
}

}  // namespace
