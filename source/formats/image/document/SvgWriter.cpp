/*
 * Builds SVG elements as strings and joins them into a document. The public builders put each
 * element together from small attribute helpers that return an empty string when there is nothing
 * to say, so the pieces can be chained without tests. Polygons and free shapes end up in Polyline,
 * and an image adds its border through the shape builder. WriteSVGFileOrStream collects the
 * elements of a view's layers, or of one bitmap, and writes the finished text in one go, so an
 * empty result is noticed before any output. The functions share no state.
 */
#include "formats/image/document/Svg.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "formats/common/SafeFileStream.h"
#include "formats/common/Utf8.h"
#include "formats/containers/xml/Base64.h"
#include "formats/image/document/DocumentCommon.h"
#include "formats/image/document/DocumentLayers.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/jpeg/JpegWriter.h"
#include "formats/image/png/PNG.h"

namespace {

// The format numbers taken by CreateSVGImageTag are the engine's file type ids.
constexpr int32_t kJpegType = ioJPEG, kPngType = ioPNG;
constexpr char kVersion[] = "12.0.0";

std::string D(int64_t v) { return IEFormatInt(v); }
// Adds quotes but escapes nothing, so free text has to go through IESVGEscape first, as the
// callers here do with names, fonts and addresses.
std::string Q(const std::string& v) { return "\"" + v + "\""; }

// The attribute brings its own leading blank, as the other attribute helpers do, so it can be
// appended directly to a tag name or to another attribute.
std::string Id(const std::u16string& name) { return name.empty() ? "" : " id=" + Q(IESVGEscape(name)); }
std::string Title(const std::u16string& hint) {
  return hint.empty() ? "" : "<title>" + IESVGEscape(hint) + "</title>";
}

// Turned by the negated angle: the program's angles go counter-clockwise.
std::string Rotation(double angle, int32_t cx, int32_t cy) {
  // The angle is rounded to whole degrees: 30 turns into rotate(-30 cx cy). SVG's y axis points
  // down, which makes its positive angles clockwise.
  if (angle == 0) return "";
  return " transform=\"rotate(" + D(-std::lround(angle)) + " " + D(cx) + " " + D(cy) + ")\"";
}

std::string Opacity(double opacity, int32_t transparency) {
  const std::string value = IESVGOpacity(opacity, transparency);
  return value.empty() ? "" : " opacity=" + Q(value);
}

// Points are parted by two blanks, and the pair after the last point is cut off again: "1,2  3,4".
std::string Points(const std::vector<TIEPoint>& points) {
  std::string out;
  for (const TIEPoint& p : points) out += D(p.X) + "," + D(p.Y) + "  ";
  if (!out.empty()) out.resize(out.size() - 2);
  return out;
}

// rotationAndOpacity is finished attribute text with its own leading blank, or empty. It is
// inserted unescaped.
std::string Polyline(const std::vector<TIEPoint>& points, bool closed, int32_t lineWidth, TColor lineColor,
                     TColor fillColor, const std::string& rotationAndOpacity, const std::u16string& hint,
                     const std::u16string& name) {
  if (points.empty()) return "";
  const std::string common = Id(name) + " points=" + Q(Points(points)) + " stroke=" + Q(IESVGColor(lineColor)) +
                             " stroke-width=" + Q(D(lineWidth) + "px");
  if (closed)
    return "<polygon" + common + " fill=" + Q(IESVGColor(fillColor)) + rotationAndOpacity + ">" + Title(hint) +
           "</polygon>";
  // The fill has to be named even here, because SVG fills an open polyline with black by default.
  return "<polyline" + common + " fill=\"none\"" + rotationAndOpacity + ">" + Title(hint) + "</polyline>";
}

// The bitmap in a format, as the engine writes it with default parameters.
bool Encode(TIEBitmap& bitmap, int32_t format, std::vector<uint8_t>& out) {
  // The progress record is set up with this local flag, so a failed encoding shows in the result
  // here and does not by itself abort the caller's operation.
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIOParams params;
  params.UpdateBPSAndSPP(bitmap.PixelFormat());
  TMemoryStream stream;
  if (format == kJpegType) {
    WriteJpegStream(stream, bitmap, params, progress);
  } else {
    TIEMask mask;
    const bool alpha = bitmap.HasAlphaChannel();
    // The alpha channel goes to the PNG writer as a separate mask. The JPEG branch passes none, so
    // transparency is lost there.
    if (alpha) bitmap.CopyToTIEMask(mask);
    WritePNGStream(stream, bitmap, params, progress, alpha ? &mask : nullptr);
  }
  // A writer that produced no bytes counts as failed too, so no image element with empty data is
  // made.
  if (aborting || stream.Size() == 0) return false;
  out = std::move(stream.Bytes());
  return true;
}

// An alpha channel alone is not enough: one that holds 255 throughout counts as opaque, and the
// automatic choice then takes JPEG. The scan stops at the first row with a lower value.
bool HasTransparentPixels(TIEBitmap& bitmap) {
  if (!bitmap.HasAlphaChannel()) return false;
  const TIEBitmap& alpha = *bitmap.GetAlphaChannel();
  for (int32_t y = 0; y < alpha.Height(); ++y) {
    const uint8_t* row = alpha.GetScanLine(y);
    if (std::any_of(row, row + alpha.Width(), [](uint8_t a) { return a != 255; })) return true;
  }
  return false;
}

// A negative Height is a size in pixels at 96 to the inch, converted to points at 72 to the inch:
// -16 gives 12. Otherwise the font's point size is used as it is.
int32_t FontPoints(const TIEFont& font) {
  return font.Height < 0 ? int32_t(std::lround(-font.Height * 72.0 / 96.0)) : font.Size;
}

}  // namespace

// Each source character is looked at once and the result goes to a separate string, so the
// ampersands of the added entities are not escaped again. Text that is already escaped must not be
// passed in, since its ampersands would be replaced a second time.
std::string IESVGEscape(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'"': out += u"&quot;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'\'': out += u"&apos;"; break;
      case u'&': out += u"&amp;"; break;
      case u'\u00B0': out += u"&#176;"; break;
      default: {
        // Characters XML cannot hold are left out.
        const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        // A valid surrogate pair is copied whole and its second half skipped. A half without its
        // partner falls through both tests and is dropped.
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
          out += c;
          out += text[++i];
        } else if (!high && !low && (c >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r') && c != 0xFFFE &&
                   c != 0xFFFF) {
          out += c;
        }
      }
    }
  }
  // Converted only at the end, when both halves of a pair stand side by side and can become one
  // UTF-8 sequence.
  return dxUtf16ToUtf8(out);
}

// SVG reads "none" as no paint, so clNone works for strokes and fills alike. Other colours are
// resolved to RGB first and written as two hex digits a channel: 255, 128, 0 gives #FF8000.
std::string IESVGColor(TColor colour) {
  if (colour == clNone) return "none";
  static const char kHex[] = "0123456789ABCDEF";
  const TRGB c = IEColorToRGB(colour);
  std::string out = "#";
  for (const uint8_t b : {c.r, c.g, c.b}) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string IESVGOpacity(double opacity, int32_t transparency) {
  // Needed before the clamp, because std::clamp lets a NaN through.
  if (!std::isfinite(opacity)) opacity = 1;
  const double value = std::clamp(opacity, 0.0, 1.0) * std::clamp(transparency, 0, 255) / 255.0;
  // An empty result means fully opaque, on which Opacity relies to leave the attribute out.
  if (value >= 1) return "";
  if (value <= 0) return "0";
  // Two significant decimals after the leading zeros, truncated.
  int decimals = 2;
  // One more decimal for each leading zero, up to 10. An opacity of 0.05 with transparency 100 is
  // 0.0196, which takes three decimals and comes out as 0.019.
  for (double v = value; v < 0.1 && decimals < 10; v *= 10) ++decimals;
  const double scale = std::pow(10.0, decimals);
  // The small addition saves values that fall just under a whole number: 0.29 * 100 is
  // 28.999999999999996 in floating point and would be cut to 28. Truncating instead of rounding
  // keeps 0.999 at 0.99, so a value below 1 is not shown as 1.
  std::string text = IEFormatFixed(std::trunc(value * scale + 1e-9) / scale, decimals);
  while (text.back() == '0') text.pop_back();
  // The zeros are stripped no further than the decimal point. A value too small for 10 decimals
  // leaves "0." at this stage and becomes "0".
  if (text.back() == '.') text.pop_back();
  return text;
}

// There is no rotation parameter; a turned line is expressed by its end points.
std::string CreateSVGLineTag(TIEPoint p1, TIEPoint p2, int32_t lineWidth, TColor lineColor, double opacity,
                             int32_t transparency, const std::u16string& hint, const std::u16string& name) {
  return "<line" + Id(name) + " x1=" + Q(D(p1.X)) + " y1=" + Q(D(p1.Y)) + " x2=" + Q(D(p2.X)) + " y2=" +
         Q(D(p2.Y)) + " stroke=" + Q(IESVGColor(lineColor)) + " stroke-width=" + Q(D(lineWidth) + "px") +
         Opacity(opacity, transparency) + ">" + Title(hint) + "</line>";
}

std::string CreateSVGPolylineTag(std::span<const TIEDPoint> points, int pointCount, bool closed, int32_t lineWidth,
                                 TColor lineColor, TColor fillColor, double rotation, TIEPoint rotationCentre,
                                 double opacity, int32_t transparency, const std::u16string& hint,
                                 const std::u16string& name) {
  std::vector<TIEPoint> whole;
  // A negative count is raised to 0 before the cast, since size_t would turn it into a huge
  // number, and a count beyond the span is cut to its size. Coordinates are rounded to the nearest
  // pixel.
  for (size_t i = 0; i < std::min(points.size(), size_t(std::max(pointCount, 0))); ++i)
    whole.push_back({int32_t(std::lround(points[i].X)), int32_t(std::lround(points[i].Y))});
  return Polyline(whole, closed, lineWidth, lineColor, fillColor,
                  Rotation(rotation, rotationCentre.X, rotationCentre.Y) + Opacity(opacity, transparency), hint, name);
}

std::string CreateSVGPolylineTag(std::span<const TIEPoint> points, int pointCount, bool closed, int32_t lineWidth,
                                 TColor lineColor, TColor fillColor, double rotation, TIEPoint rotationCentre,
                                 double opacity, int32_t transparency, const std::u16string& hint,
                                 const std::u16string& name) {
  // The count is limited in the same way as in the overload above, so the end iterator stays
  // inside the span.
  const std::vector<TIEPoint> whole(points.begin(),
                                    points.begin() + ptrdiff_t(std::min(points.size(), size_t(std::max(pointCount, 0)))));
  return Polyline(whole, closed, lineWidth, lineColor, fillColor,
                  Rotation(rotation, rotationCentre.X, rotationCentre.Y) + Opacity(opacity, transparency), hint, name);
}

std::string CreateSVGShapeTag(TIEShape shape, int32_t x, int32_t y, int32_t width, int32_t height,
                              int32_t borderWidth, TColor borderColor, TColor fillColor, double rotation,
                              double opacity, int32_t transparency, int32_t shapeModifier, const std::u16string& hint,
                              const std::u16string& name) {
  // A border needs both a width and a colour. CreateSVGImageTag relies on this test: its border
  // has no fill, so without a visible border it adds nothing.
  const bool border = borderWidth != 0 && borderColor != clNone;
  if (!border && fillColor == clNone) return "";
  // Whole-number halves: x = 10 with width 5 gives a centre of 12. CreateSVGImageTag computes its
  // centre the same way, which keeps an image and its border together when turned.
  const int32_t cx = x + width / 2, cy = y + height / 2;
  const std::string paint = " stroke=" + Q(IESVGColor(borderColor)) + " stroke-width=" + Q(D(borderWidth) + "px") +
                            " fill=" + Q(IESVGColor(fillColor));
  const std::string turned = Rotation(rotation, cx, cy) + Opacity(opacity, transparency);
  const std::string box = " x=" + Q(D(x) + "px") + " y=" + Q(D(y) + "px") + " width=" + Q(D(width) + "px") +
                          " height=" + Q(D(height) + "px");
  switch (shape) {
    case iesEllipse:
      return "<ellipse" + Id(name) + " cx=" + Q(D(cx) + "px") + " cy=" + Q(D(cy) + "px") + " rx=" +
             Q(D(width / 2) + "px") + " ry=" + Q(D(height / 2) + "px") + paint + Opacity(opacity, transparency) + ">" +
             Title(hint) + "</ellipse>";
    case iesRectangle:
      return "<rect" + Id(name) + box + paint + turned + ">" + Title(hint) + "</rect>";
    case iesRoundRect:
      return "<rect" + Id(name) + box + " rx=\"20px\" ry=\"20px\"" + paint + turned + ">" + Title(hint) + "</rect>";
    default: {
      // The height is the divisor of the aspect ratio passed below.
      if (height == 0) return "";
      std::vector<TIEPoint> points(1001);
      // Shapes without an SVG element of their own are drawn as polygons from computed points. The
      // call returns how many points it filled in; the vector is cut to that number, as the rest
      // would otherwise show up as extra corners.
      const int count = IEGetShapePoints(shape, points.data(), 1000, x, y, width, height, 0,
                                         double(width) / double(height), shapeModifier);
      if (count <= 0) return "";
      points.resize(size_t(count));
      return Polyline(points, true, borderWidth, borderColor, fillColor, turned, hint, name);
    }
  }
}

std::string CreateSVGImageTag(TIEBitmap& bitmap, int32_t imageFormat, int32_t x, int32_t y, int32_t width,
                              int32_t height, int32_t borderWidth, TColor borderColor, double rotation,
                              double opacity, int32_t transparency, const std::u16string& hint,
                              const std::u16string& name) {
  if (bitmap.IsEmpty()) return "";
  // 1. The format; SVG viewers take PNG and JPEG.
  int32_t format = imageFormat >= 1 ? imageFormat : (HasTransparentPixels(bitmap) ? kPngType : kJpegType);
  // Any other type id is turned into PNG, so that Encode and the subtype in the data address below
  // agree.
  if (format != kJpegType) format = kPngType;
  // 2. The image data in Base64 lines of 76 characters.
  std::vector<uint8_t> data;
  if (!Encode(bitmap, format, data)) return "";
  const std::u16string base64 = ktv::dxBase64EncodeToString(data, 0, int(data.size()), false);
  std::string encoded;
  // Two bytes of line end for each 76 characters is one 38th of the length: 760 characters need at
  // most 20 more.
  encoded.reserve(base64.size() + base64.size() / 38);
  for (size_t i = 0; i < base64.size(); i += 76) {
    // The break goes before each line but the first, so none is left between the data and the
    // closing quote.
    if (i) encoded += "\r\n";
    // Base64 text is plain ASCII, so narrowing from 16 bits loses nothing.
    for (size_t k = i; k < std::min(base64.size(), i + 76); ++k) encoded += char(base64[k]);
  }
  // 3. and 4. The element, then its border.
  const std::string subtype = format == kJpegType ? "jpeg" : "png";
  // Image and border are two sibling elements. The border repeats rotation and opacity so that it
  // covers the image exactly, but gets no name or hint, because an id must be unique in the
  // document.
  return "<image" + Id(name) + " x=" + Q(D(x) + "px") + " y=" + Q(D(y) + "px") + " width=" + Q(D(width) + "px") +
         " height=" + Q(D(height) + "px") + " xlink:href=\"data:image/" + subtype + ";base64," + encoded + "\"" +
         Rotation(rotation, x + width / 2, y + height / 2) + Opacity(opacity, transparency) + ">" + Title(hint) +
         "</image>" +
         CreateSVGShapeTag(iesRectangle, x, y, width, height, borderWidth, borderColor, clNone, rotation, opacity,
                           transparency, 0, u"", u"");
}

std::string CreateSVGTextTag(const std::u16string& text, const TIEFont& font, int32_t x, int32_t y, int32_t width,
                             int32_t height, TIEAlignment alignment, TIELayout layout, double rotation,
                             int32_t rotationCentreX, int32_t rotationCentreY, int32_t margin, double opacity,
                             int32_t transparency, const std::u16string& hint, const std::u16string& name) {
  // The viewer does the aligning: the anchor point is placed on the left edge, right edge or
  // centre of the box, and text-anchor says which part of the text belongs there. No text has to
  // be measured here. For x = 10, width = 100 and margin = 5 the anchor lies at 15, 105 or 60.
  const char* anchor = alignment == iejLeft ? "start" : alignment == iejRight ? "end" : "middle";
  const int32_t ax = alignment == iejLeft ? x + margin : alignment == iejRight ? x + width - margin : x + width / 2;
  // The same method vertically. The margin counts for top and bottom but not for the centred case.
  const char* baseline = layout == ielTop ? "text-before-edge" : layout == ielBottom ? "baseline" : "middle";
  const int32_t ay = layout == ielTop ? y + margin : layout == ielBottom ? y + height - margin : y + height / 2;
  // A family name with blanks is put in single quotes, since the attribute itself is in double
  // quotes. The generic names after it are fallbacks for viewers that lack the font.
  const bool blank = font.Name.find(u' ') != std::u16string::npos;
  const std::string family = (blank ? "'" : "") + IESVGEscape(font.Name) + (blank ? "'" : "") + ", Arial, Helvetica";
  std::string style;
  if (font.Italic()) style += " font-style=\"italic\"";
  if (font.Bold()) style += " font-weight=\"bold\"";
  return "<text" + Id(name) + " x=" + Q(D(ax) + "px") + " y=" + Q(D(ay) + "px") + " text-anchor=" + Q(anchor) +
         " dominant-baseline=" + Q(baseline) + " font-family=" + Q(family) + " font-size=" +
         Q(D(FontPoints(font)) + "pt") + " fill=" + Q(IESVGColor(font.Color)) + style +
         Rotation(rotation, rotationCentreX, rotationCentreY) + Opacity(opacity, transparency) + ">" +
         IESVGEscape(text) + Title(hint) + "</text>";
}

// Wraps the text and writes a separate element for each line through the overload above. All lines
// get the centre of the whole rectangle as their rotation centre, so they turn together as one
// block.
std::string CreateSVGTextTag(const std::u16string& text, const TIEFont& font, const TIERect& rect,
                             TIEAlignment alignment, TIELayout layout, double rotation, int32_t margin,
                             double opacity, int32_t transparency, const std::u16string& hint,
                             const std::u16string& name) {
  const int32_t cx = rect.Left + rect.Width() / 2, cy = rect.Top + rect.Height() / 2;
  const std::u16string whole = IETrimText(text);
  std::string out;
  double penY = rect.Top + margin;
  IEWrapText(
      text, double(rect.Right - margin - rect.Left), [&](std::u16string_view piece) { return IEMeasureText(font, piece); },
      [&](const std::u16string& line, const TIETextExtent& extent) {
        const std::u16string trimmed = IETrimText(line);
        // A blank line writes no element, but the pen still moves down below, so the gap is kept.
        if (trimmed.empty()) {
        } else if (trimmed == whole) {
          // The line equals the whole text, so nothing was wrapped and the full rectangle can be
          // used with the requested vertical layout.
          out += CreateSVGTextTag(line, font, rect.Left, rect.Top, rect.Width(), rect.Height(), alignment, layout,
                                  rotation, cx, cy, margin, opacity, transparency, hint, name);
        } else {
          // Wrapped lines are stacked from the top. The pen stays fractional and is rounded for
          // each line, so rounding errors do not add up: from 15 with a line height of 12.4 the
          // lines start at 15, 27 and 40.
          const int32_t top = int32_t(std::lround(penY));
          // The margin is already taken off the box here, hence the 0 passed for it.
          out += CreateSVGTextTag(line, font, rect.Left + margin, top, rect.Width() - 2 * margin, rect.Bottom - top,
                                  alignment, ielTop, rotation, cx, cy, 0, opacity, transparency, hint, name);
        }
        penY += extent.Height;
      });
  return out;
}

// inner is finished markup and is inserted as it stands; only the address is escaped.
std::string CreateSVGLinkTag(const std::string& inner, const std::u16string& address) {
  if (address.empty()) return inner;
  return "<a href=" + Q(IESVGEscape(address)) + ">" + inner + "</a>";
}

void WriteSVGFileOrStream(const std::string& fileName, TStream* stream, IIEDocumentView* view, TIEBitmap* bitmap,
                          int32_t imageFormat, TProgressRec& progress) {
  // 1. The body lines and the box that holds them.
  std::vector<std::string> lines;
  TIERect box;
  // A view takes precedence, and the bitmap is then ignored. imageFormat has no effect in this
  // branch, as each layer builds its own element.
  if (view) {
    const int count = view->LayersCount();
    int32_t lastPercent = -1;
    for (int i = 0; i < count; ++i) {
      DoProgress(progress, int32_t(std::nearbyint(double(i) / count * 100)), lastPercent);
      IIEDocumentLayer* layer = view->Layer(i);
      if (!layer || !layer->Visible() || layer->IsMask()) continue;
      std::string svg = layer->GetAsSVG();
      // A layer without output adds no line, so a view whose visible layers all return nothing
      // ends in the abort below.
      if (!svg.empty()) lines.push_back(std::move(svg));
    }
    box = view->AllLayersRect();
  } else if (bitmap && !bitmap->IsEmpty()) {
    // The border colour clNone suppresses the border whatever its width, and opacity 1 with 255
    // leaves the opacity attribute out.
    std::string svg = CreateSVGImageTag(*bitmap, imageFormat, 0, 0, bitmap->Width(), bitmap->Height(), 1, clNone, 0,
                                        1, 255, u"", u"");
    if (!svg.empty()) lines.push_back(std::move(svg));
    box = {0, 0, bitmap->Width(), bitmap->Height()};
  }
  // 2. Nothing to write.
  if (lines.empty()) return progress.Abort();
  // 3. Declaration, root element and credit around the body.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  // Size and viewBox share the same numbers, so one unit is one pixel, and a box that starts away
  // from 0, 0 is shifted into sight. The xlink namespace must be declared because the image
  // elements use xlink:href.
  text += "<svg width=" + Q(D(box.Width()) + "px") + " height=" + Q(D(box.Height()) + "px") + " viewBox=" +
          Q(D(box.Left) + " " + D(box.Top) + " " + D(box.Width()) + " " + D(box.Height())) +
          " version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">\r\n";
  text += std::string("<!-- Created with RedorIv ") + kVersion + " -->\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  text += "</svg>\r\n";
  // 4. Out.
  if (stream) {
    // Written at the stream's current position. The stream stays with the caller, and fileName is
    // not used.
    stream->WriteBuffer(text.data(), int64_t(text.size()));
    return;
  }
  TSafeFileStream file(fileName);
  file.WriteBuffer(text.data(), int64_t(text.size()));
  // The file takes its place only through Commit. An exception from the write above leaves before
  // this point, so an unfinished text does not replace an existing file.
  if (!file.Commit()) progress.Abort();
}
