/*
 * Generates the outline points of layer shapes and places an image inside an area. UnitOutline
 * describes a shape in a box of 0..1 both ways; IEGetShapePoints scales that outline to the real
 * box, turns it and rounds it to pixels. The real width and height reach UnitOutline too, because
 * a corner radius in pixels has to become a fraction of each side.
 */
#include "components/imaging/drawing/IEShapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Outline points in the unit box (0..1 both ways, y down).
using Outline = std::vector<TIEDPoint>;

// Both ends are included, so steps + 1 points are added. The sine is subtracted because y grows
// downwards: 0 degrees is at the right and 90 at the top.
void Arc(Outline& out, double cx, double cy, double rx, double ry, double fromDeg, double toDeg, int steps) {
  for (int i = 0; i <= steps; ++i) {
    const double a = (fromDeg + (toDeg - fromDeg) * i / steps) * std::numbers::pi / 180;
    out.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
  }
}

// A regular polygon (or a star when inner > 0), its first corner at
// startDeg, stretched to fill the box.
Outline Polygon(int corners, double startDeg, double inner) {
  Outline out;
  const int steps = inner > 0 ? corners * 2 : corners;
  double minX = 1, maxX = -1, minY = 1, maxY = -1;
  for (int i = 0; i < steps; ++i) {
    const double r = (inner > 0 && (i & 1)) ? inner : 1.0;
    const double a = (startDeg + 360.0 * i / steps) * std::numbers::pi / 180;
    const TIEDPoint p{r * std::cos(a), -r * std::sin(a)};
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y);
    maxY = std::max(maxY, p.Y);
    out.push_back(p);
  }
  // Each axis is stretched on its own. The pentagon's y runs from -1 to about 0.81 on the unit
  // circle, and this maps it to 0..1 so the figure touches all four sides.
  for (TIEDPoint& p : out) p = {(p.X - minX) / (maxX - minX), (p.Y - minY) / (maxY - minY)};
  return out;
}

// A modifier of 40 gives 0.4; 0, negative values and 100 or more fall back to the standard.
double Percent(int32_t modifier, double standard) {
  return modifier > 0 && modifier < 100 ? modifier / 100.0 : standard;
}

// A right-pointing arrow; the others are turned copies.
Outline ArrowRight(double bar) {
  const double top = 0.5 - bar / 2, bottom = 0.5 + bar / 2;
  return {{0, top}, {0.5, top}, {0.5, 0}, {1, 0.5}, {0.5, 1}, {0.5, bottom}, {0, bottom}};
}

Outline UnitOutline(TIEShape shape, int32_t width, int32_t height, int32_t modifier, int room) {
  switch (shape) {
    case iesRectangle:
      return {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    case iesRoundRect: {
      const double r = modifier > 0 ? modifier : kIERoundRectRadius;
      // A radius of 20 in a 200 x 100 box gives rx 0.1 and ry 0.2; the limit of 0.5 keeps opposite
      // corners from overlapping.
      const double rx = width > 0 ? std::min(0.5, r / width) : 0.5, ry = height > 0 ? std::min(0.5, r / height) : 0.5;
      Outline out;
      Arc(out, 1 - rx, ry, rx, ry, 0, 90, 8);
      Arc(out, rx, ry, rx, ry, 90, 180, 8);
      Arc(out, rx, 1 - ry, rx, ry, 180, 270, 8);
      Arc(out, 1 - rx, 1 - ry, rx, ry, 270, 360, 8);
      return out;
    }
    case iesEllipse: {
      Outline out;
      // The ellipse takes as many corners as the caller's array holds, up to 360, whereas the
      // other outlines have a fixed count and are cut when the room runs out.
      const int steps = std::clamp(room, 3, 360);
      for (int i = 0; i < steps; ++i) {
        const double a = 2 * std::numbers::pi * i / steps;
        out.push_back({0.5 + 0.5 * std::cos(a), 0.5 - 0.5 * std::sin(a)});
      }
      return out;
    }
    case iesTriangle:
      return {{0.5, 0}, {1, 1}, {0, 1}};
    case iesRightTriangle:
      return {{0, 0}, {1, 1}, {0, 1}};
    case iesDiamond:
      return {{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}};
    case iesPentagon:
      return Polygon(5, 90, 0);
    case iesHexagon:
      return Polygon(6, 0, 0);
    case iesOctagon:
      return Polygon(8, 22.5, 0);
    case iesStar5:
      return Polygon(5, 90, Percent(modifier, 0.38));
    case iesStar6:
      return Polygon(6, 90, Percent(modifier, 0.58));
    case iesCross: {
      // The default third gives a = 1/3 and b = 2/3; a modifier of 40 gives 0.3 and 0.7.
      const double a = 0.5 - Percent(modifier, 1.0 / 3) / 2, b = 1 - a;
      return {{a, 0}, {b, 0}, {b, a}, {1, a}, {1, b}, {b, b}, {b, 1}, {a, 1}, {a, b}, {0, b}, {0, a}, {a, a}};
    }
    case iesArrowRight:
    case iesArrowLeft:
    case iesArrowUp:
    case iesArrowDown: {
      Outline out = ArrowRight(Percent(modifier, 0.5));
      for (TIEDPoint& p : out) {
        const TIEDPoint q = p;
        if (shape == iesArrowLeft) p = {1 - q.X, q.Y};
        else if (shape == iesArrowUp) p = {q.Y, 1 - q.X};
        else if (shape == iesArrowDown) p = {q.Y, q.X};
      }
      return out;
    }
  }
  return {};
}

}  // namespace

int IEGetShapePoints(TIEShape shape, TIEPoint* points, int lastIndex, int32_t x, int32_t y, int32_t width,
                     int32_t height, double angle, double ratio, int32_t modifier) {
  (void)ratio;
  if (!points || lastIndex < 0) return 0;
  const Outline outline = UnitOutline(shape, width, height, modifier, lastIndex + 1);
  const double cx = x + width / 2.0, cy = y + height / 2.0;
  const double a = angle * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  int count = 0;
  for (const TIEDPoint& p : outline) {
    // Offsets from the box centre, so the turn leaves the centre in place. At 90 degrees a point
    // 10 to the right (dx 10, dy 0) lands 10 above it.
    const double dx = p.X * width - width / 2.0, dy = p.Y * height - height / 2.0;
    // Counter-clockwise on a page whose y grows downwards.
    const TIEPoint q{int32_t(std::lround(cx + dx * c + dy * s)), int32_t(std::lround(cy - dx * s + dy * c))};
    if (count > 0 && q == points[count - 1]) continue;  // rounded onto the point before
    if (count > lastIndex) break;
    points[count++] = q;
  }
  // Rounding can put the last point onto the first, as with a many-cornered ellipse in a small
  // box; dropping it keeps the closing edge implicit.
  if (count > 1 && points[count - 1] == points[0]) --count;
  return count;
}

TIERect IEGetImageRectWithinArea(int32_t imageWidth, int32_t imageHeight, int32_t areaWidth, int32_t areaHeight,
                                 bool canEnlarge, bool centered) {
  if (imageWidth <= 0 || imageHeight <= 0 || areaWidth <= 0 || areaHeight <= 0) return {};
  int32_t w = imageWidth, h = imageHeight;
  if (canEnlarge || w > areaWidth || h > areaHeight) IEGetFitResampleSize(imageWidth, imageHeight, areaWidth, areaHeight, w, h);
  // An odd spare pixel goes to the right or bottom: width 41 in an area of 100 starts at 29.
  const int32_t left = centered ? (areaWidth - w) / 2 : 0, top = centered ? (areaHeight - h) / 2 : 0;
  return {left, top, left + w, top + h};
}
