// The shapes of the image view's shape layers, the generator of their
// outlines, and the routine that fits an image into an area.
#pragma once

#include <cstdint>

#include "components/imaging/drawing/IEDrawing.h"

// Order fixed: the value is stored in the layers file.
enum TIEShape : uint8_t {
  iesRectangle,
  iesRoundRect,
  iesEllipse,
  iesTriangle,       // apex at the top centre
  iesRightTriangle,  // right angle at the bottom left
  iesDiamond,
  iesPentagon,
  iesHexagon,
  iesOctagon,
  iesStar5,
  iesStar6,
  iesCross,
  iesArrowLeft,
  iesArrowRight,
  iesArrowUp,
  iesArrowDown,
};
inline constexpr int kIEShapeCount = iesArrowDown + 1;

// Corner radius of iesRoundRect when the modifier gives none, in pixels.
inline constexpr int32_t kIERoundRectRadius = 20;

// Fills points[0..lastIndex] with the outline of the shape in the box
// (x, y, width, height), turned by angle degrees counter-clockwise about the
// box centre (y grows downwards), and returns how many points it filled
// (0 for an unknown shape or no room). The outline is closed implicitly: the
// last point does not repeat the first.
//
// modifier shapes the figure: for stars the inner radius and for the cross
// and the arrows the bar thickness, in percent of the box (0 takes the
// default), for iesRoundRect the corner radius in pixels (0: 20). ratio is
// the width-to-height ratio the caller has for the box; the outlines are
// drawn from the box itself, so it does not change them.
int IEGetShapePoints(TIEShape shape, TIEPoint* points, int lastIndex, int32_t x, int32_t y, int32_t width,
                     int32_t height, double angle, double ratio, int32_t modifier);

// Where an image of imageWidth x imageHeight goes in an area of
// areaWidth x areaHeight, keeping its aspect ratio, relative to the area: it
// is shrunk when it does not fit, enlarged to fill the area when canEnlarge,
// and placed centred or at the top-left corner. An empty rectangle for an
// image or area without pixels.
TIERect IEGetImageRectWithinArea(int32_t imageWidth, int32_t imageHeight, int32_t areaWidth, int32_t areaHeight,
                                 bool canEnlarge, bool centered);
