// SVG 1.1: one element builder per kind of object, which the image view's
// layers call from GetAsSVG, and the document writer. Texts are UTF-16 in,
// UTF-8 out; coordinates and sizes are whole pixels.
//
// Opacity and Transparency are two parameters: Opacity from 0 to 1 and
// Transparency from 0 (clear) to 255 (solid); the element's opacity is
// their product, written only when it is below 1.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "components/imaging/IEBitmap.h"
#include "components/imaging/drawing/IEDrawing.h"
#include "components/imaging/drawing/IEShapes.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/ProgressRec.h"

class IIEDocumentView;

std::string CreateSVGLineTag(TIEPoint p1, TIEPoint p2, int32_t lineWidth, TColor lineColor, double opacity,
                             int32_t transparency, const std::u16string& hint, const std::u16string& name);
// The first pointCount points as a polyline (never filled) or a closed
// polygon filled with fillColor; empty without points.
std::string CreateSVGPolylineTag(std::span<const TIEDPoint> points, int pointCount, bool closed, int32_t lineWidth,
                                 TColor lineColor, TColor fillColor, double rotation, TIEPoint rotationCentre,
                                 double opacity, int32_t transparency, const std::u16string& hint,
                                 const std::u16string& name);
std::string CreateSVGPolylineTag(std::span<const TIEPoint> points, int pointCount, bool closed, int32_t lineWidth,
                                 TColor lineColor, TColor fillColor, double rotation, TIEPoint rotationCentre,
                                 double opacity, int32_t transparency, const std::u16string& hint,
                                 const std::u16string& name);
// Empty when the shape has neither a visible border nor a fill.
std::string CreateSVGShapeTag(TIEShape shape, int32_t x, int32_t y, int32_t width, int32_t height,
                              int32_t borderWidth, TColor borderColor, TColor fillColor, double rotation,
                              double opacity, int32_t transparency, int32_t shapeModifier, const std::u16string& hint,
                              const std::u16string& name);
// The bitmap embedded as PNG or JPEG (imageFormat 3 JPEG, 8 PNG, below 1:
// PNG when it has transparent pixels, else JPEG; other types are embedded
// as PNG), then its border. Empty for an empty bitmap.
std::string CreateSVGImageTag(TIEBitmap& bitmap, int32_t imageFormat, int32_t x, int32_t y, int32_t width,
                              int32_t height, int32_t borderWidth, TColor borderColor, double rotation,
                              double opacity, int32_t transparency, const std::u16string& hint,
                              const std::u16string& name);
// One text element placed in the box by alignment and layout.
std::string CreateSVGTextTag(const std::u16string& text, const TIEFont& font, int32_t x, int32_t y, int32_t width,
                             int32_t height, TIEAlignment alignment, TIELayout layout, double rotation,
                             int32_t rotationCentreX, int32_t rotationCentreY, int32_t margin, double opacity,
                             int32_t transparency, const std::u16string& hint, const std::u16string& name);
// Text wrapped into the rectangle, one text element a line.
std::string CreateSVGTextTag(const std::u16string& text, const TIEFont& font, const TIERect& rect,
                             TIEAlignment alignment, TIELayout layout, double rotation, int32_t margin,
                             double opacity, int32_t transparency, const std::u16string& hint,
                             const std::u16string& name);
// inner wrapped in a link to address; inner itself when address is empty.
std::string CreateSVGLinkTag(const std::string& inner, const std::u16string& address);

// Writes the document (UTF-8, with an XML declaration) to stream when one
// is given, else to the file, which is replaced only when the whole write
// succeeded. With a view, its visible layers that are no masks give the
// elements; otherwise the bitmap is the one image. Nothing to write sets
// the abort flag and writes nothing; stream errors raise.
void WriteSVGFileOrStream(const std::string& fileName, TStream* stream, IIEDocumentView* view, TIEBitmap* bitmap,
                          int32_t imageFormat, TProgressRec& progress);

// The attribute pieces, for the layers' own elements.
std::string IESVGEscape(const std::u16string& text);
std::string IESVGColor(TColor colour);
std::string IESVGOpacity(double opacity, int32_t transparency);
