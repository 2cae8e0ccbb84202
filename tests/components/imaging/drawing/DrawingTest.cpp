// The layers' drawing helpers: colours, the shape outlines, the fitting
// routine and text measurement.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include "components/imaging/drawing/IEDrawing.h"
#include "components/imaging/drawing/IEShapes.h"

TEST(Drawing, ColoursResolveSystemColours) {
  // The red part is in the lowest byte: 0x332211 is red 0x11, green 0x22 and blue 0x33.
  EXPECT_EQ(IEColorToRGB(0x00332211), CreateRGB(0x11, 0x22, 0x33));
  EXPECT_EQ(IEColorToRGB(clBtnFace), CreateRGB(0xF0, 0xF0, 0xF0));
  EXPECT_EQ(IEColorToRGB(clWindowText), CreateRGB(0, 0, 0));
  EXPECT_EQ(IEColorToRGB(clHighlight), CreateRGB(0x00, 0x78, 0xD7));
  // A system colour number outside the known ones resolves to black, while clNone below gives
  // white.
  EXPECT_EQ(IEColorToRGB(clSystemColor | 200), CreateRGB(0, 0, 0));
  EXPECT_EQ(IEColorToRGB(clNone), CreateRGB(0xFF, 0xFF, 0xFF));
}

TEST(Drawing, ShapeOutlinesStayInTheirBox) {
  // The function may write one point more than the limit it is given, as the calls with 9 and 3
  // below show, so the buffer has 1001 places for a limit of 1000.
  std::vector<TIEPoint> points(1001);
  for (int s = 0; s < kIEShapeCount; ++s) {
    const TIEShape shape = TIEShape(s);
    // The box starts at (10, 20) and is 40 wide and 30 high, so x runs from 10 to 50 and y from 20
    // to 50.
    const int n = IEGetShapePoints(shape, points.data(), 1000, 10, 20, 40, 30, 0, 1, 0);
    ASSERT_GE(n, 3) << s;
    int32_t minX = 1 << 30, maxX = -minX, minY = minX, maxY = -minX;
    for (int i = 0; i < n; ++i) {
      minX = std::min(minX, points[size_t(i)].X);
      maxX = std::max(maxX, points[size_t(i)].X);
      minY = std::min(minY, points[size_t(i)].Y);
      maxY = std::max(maxY, points[size_t(i)].Y);
    }
    EXPECT_GE(minX, 10) << s;
    EXPECT_LE(maxX, 50) << s;
    EXPECT_GE(minY, 20) << s;
    EXPECT_LE(maxY, 50) << s;
    // Every outline reaches at least two opposite sides of the box.
    EXPECT_TRUE((minX == 10 && maxX == 50) || (minY == 20 && maxY == 50)) << s;
    EXPECT_NE(points[0], points[size_t(n - 1)]) << "the outline does not repeat its first point: " << s;
  }
  const int n = IEGetShapePoints(iesRectangle, points.data(), 1000, 0, 0, 40, 20, 0, 2, 0);
  EXPECT_EQ(std::vector<TIEPoint>(points.begin(), points.begin() + n),
            (std::vector<TIEPoint>{{0, 0}, {40, 0}, {40, 20}, {0, 20}}));
  // Turned counter-clockwise about the centre, y growing downwards.
  IEGetShapePoints(iesRectangle, points.data(), 1000, 0, 0, 40, 20, 90, 2, 0);
  // The centre is (20, 10). The first corner lies 20 left and 10 above it, and after the turn 10
  // left and 20 below, which is (10, 30).
  EXPECT_EQ(points[0], (TIEPoint{10, 30}));
  EXPECT_EQ(points[1], (TIEPoint{10, -10}));
  // Room for fewer points, and none.
  EXPECT_EQ(IEGetShapePoints(iesEllipse, points.data(), 9, 0, 0, 40, 20, 0, 2, 0), 10);
  EXPECT_EQ(IEGetShapePoints(iesRoundRect, points.data(), 3, 0, 0, 40, 20, 0, 2, 0), 4);
  // A negative limit writes nothing and answers 0, and so does an unknown shape below.
  EXPECT_EQ(IEGetShapePoints(iesRectangle, points.data(), -1, 0, 0, 40, 20, 0, 2, 0), 0);
  EXPECT_EQ(IEGetShapePoints(TIEShape(200), points.data(), 1000, 0, 0, 40, 20, 0, 2, 0), 0);
}

TEST(Drawing, ImagesFitTheirArea) {
  // At full width 100 x 40 is scaled by 5.95 to a height of 238, and centring leaves (842 - 238) /
  // 2 = 302 above it. Without enlarging, the left edge of 247.5 is cut to 247. A side that would
  // shrink below one pixel stays 1, and an empty image or area gives an empty rectangle.
  const struct {
    int32_t iw, ih, aw, ah;
    bool enlarge, centred;
    TIERect expected;
  } cases[] = {
      {100, 40, 595, 842, true, false, {0, 0, 595, 238}},
      {100, 40, 595, 842, true, true, {0, 302, 595, 540}},
      {100, 50, 595, 842, false, true, {247, 396, 347, 446}},
      {1000, 500, 100, 100, false, false, {0, 0, 100, 50}},
      {1, 1000, 100, 100, true, false, {0, 0, 1, 100}},
      {0, 10, 100, 100, true, false, {}},
      {10, 10, 0, 100, true, false, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IEGetImageRectWithinArea(c.iw, c.ih, c.aw, c.ah, c.enlarge, c.centred), c.expected)
        << c.iw << "x" << c.ih << " in " << c.aw << "x" << c.ah;
}

TEST(Drawing, TextMeasurement) {
  // Qt needs a QGuiApplication for fonts, so the test program must have created one and not just a
  // QCoreApplication.
  ASSERT_TRUE(qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
  TIEFont font;
  font.Name = u"DejaVu Sans";
  font.Size = 12;
  const TIETextExtent one = IEMeasureText(font, u"m"), three = IEMeasureText(font, u"mmm");
  EXPECT_GT(one.Width, 5);
  EXPECT_NEAR(three.Width, 3 * one.Width, 0.5);
  EXPECT_GT(one.Height, 12);  // 12 points are 16 pixels at 96 dpi
  TIEFont pixels = font;
  // A negative height is a size in pixels and takes the place of the point size. 12 points are 16
  // pixels here, so 32 doubles the width.
  pixels.Height = -32;
  EXPECT_NEAR(IEMeasureText(pixels, u"mmm").Width, three.Width * 2, 1.0);
  EXPECT_EQ(IEMeasureText(font, u"").Width, 0);
}
