// The layers: creation, boxes, the view's list, the merge, and each kind
// drawn on a PDF page and as SVG elements.
#include "formats/image/engine/IELayers.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QUuid>

#include <algorithm>
#include <cmath>

#include "formats/common/Stream.h"
#include "formats/image/document/PdfBuilder.h"
#include "formats/image/document/Svg.h"
#include "formats/image/engine/FileTypeIds.h"

namespace {

// Works on UTF-16 units, so the result has as many bytes as the text has units; a unit of 256 or
// more becomes '?', and a surrogate pair gives two of them.
std::string ToLatin1(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 256 ? char(c) : '?');
  return out;
}

// The layer's opacity for the PDF operators: Opacity times Transparency.
double PdfOpacity(const TIELayerProps& p) { return std::clamp(p.Opacity * p.Transparency / 255.0, 0.0, 1.0); }

// std::lround takes halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
TIEPoint Rounded(TIEDPoint p) { return {int32_t(std::lround(p.X)), int32_t(std::lround(p.Y))}; }

}  // namespace

TIEFont TIELayerFont::ToFont() const {
  TIEFont f;
  f.Name = Name;
  f.Color = Color;
  f.Style = Style;
  // A negative height passes through unchanged, while a positive one becomes a point size at 96
  // dpi, at least 1: 16 gives 12. A height of 0 sets neither field and leaves the defaults of
  // TIEFont.
  if (Height < 0) f.Height = Height;
  else if (Height > 0) f.Size = std::max(1, int32_t(std::lround(Height * 72.0 / 96.0)));
  return f;
}

// Each new layer gets its own random GUID, stored as the 16 bytes in RFC 4122 order that
// Props.Guid has room for.
TIELayer::TIELayer(TIELayerKind kind) : kind_(kind) {
  const QByteArray guid = QUuid::createUuid().toRfc4122();
  std::copy(guid.begin(), guid.begin() + 16, Props.Guid.begin());
}

// Clamping comes before rounding so that the result fits an int32_t; a negative width counts as 0.
int32_t TIELayer::Width() const { return int32_t(std::lround(std::clamp(Props.Width, 0.0, 1e9))); }
int32_t TIELayer::Height() const { return int32_t(std::lround(std::clamp(Props.Height, 0.0, 1e9))); }

TIERect TIELayer::Rect() const {
  const int32_t x = int32_t(std::lround(std::clamp(Props.PosX, -1e9, 1e9)));
  const int32_t y = int32_t(std::lround(std::clamp(Props.PosY, -1e9, 1e9)));
  return {x, y, x + Width(), y + Height()};
}

// 110 pixels make one inch of 72 points, so 55 pixels give 36.
double TIELayer::ToPoints(double pixels) { return pixels / 110.0 * 72.0; }

std::unique_ptr<TIELayer> IECreateLayer(TIELayerKind kind) {
  switch (kind) {
    case ielkShape: return std::make_unique<TIEShapeLayer>();
    case ielkLine: return std::make_unique<TIELineLayer>();
    case ielkPolyline: return std::make_unique<TIEPolylineLayer>();
    case ielkText: return std::make_unique<TIETextLayer>();
    case ielkAngle: return std::make_unique<TIEAngleLayer>();
    case ielkImage: break;
  }
  // Stands after the switch so that a kind value outside the enumeration also yields an image
  // layer; the result is never null.
  return std::make_unique<TIEImageLayer>();
}

// Image layer.

void TIEImageLayer::AddToPDF(TIEPDFBuilder& builder) {
  if (Bitmap.IsEmpty()) return;
  const TIERect r = Rect();
  builder.AddImage(ToPoints(r.Left), ToPoints(r.Top), IEPixelsToPdfPoints(r.Width()), IEPixelsToPdfPoints(r.Height()),
                   Bitmap, Props.Rotate, PdfOpacity(Props), ioPDF_JPEG);
}

std::string TIEImageLayer::GetAsSVG() {
  const TIERect r = Rect();
  return CreateSVGImageTag(Bitmap, ioPNG, r.Left, r.Top, r.Width(), r.Height(), 0, clNone, Props.Rotate, Props.Opacity,
                           Props.Transparency, Props.Hint, Props.Name);
}

// Shape layer.

void TIEShapeLayer::AddToPDF(TIEPDFBuilder& builder) {
  const TIERect r = Rect();
  const double opacity = PdfOpacity(Props);
  // The box goes in as four edges, not as position and size. The fill's opacity is multiplied by
  // the layer's: Opacity 0.5, Transparency 255 and FillOpacity 0.5 fill at 0.25.
  builder.AddShape(ToPoints(r.Left), ToPoints(r.Top), ToPoints(r.Right), ToPoints(r.Bottom), Shape,
                   int32_t(std::lround(Props.Rotate)), Props.BorderColor, ToPoints(Props.BorderWidth), opacity,
                   Props.FillColor != clNone, Props.FillColor, opacity * Props.FillOpacity);
}

std::string TIEShapeLayer::GetAsSVG() {
  const TIERect r = Rect();
  return CreateSVGShapeTag(Shape, r.Left, r.Top, r.Width(), r.Height(), Props.BorderWidth, Props.BorderColor,
                           Props.FillColor, Props.Rotate, Props.Opacity, Props.Transparency, ShapeModifier,
                           Props.Hint, Props.Name);
}

// Line layer: StartPoint and EndPoint are bitmap coordinates.

void TIELineLayer::AddToPDF(TIEPDFBuilder& builder) {
  const std::vector<TIEDPoint> points = {{ToPoints(StartPoint.X), ToPoints(StartPoint.Y)},
                                         {ToPoints(EndPoint.X), ToPoints(EndPoint.Y)}};
  builder.AddLinePath(points, LineColor, ToPoints(LineWidth), PdfOpacity(Props), iepdfButtCaps, false, clNone, 0);
  if (!LabelText.empty()) {
    const TIEFont font = LabelFont.ToFont();
    // The label is anchored at the middle of the line, found in pixels and then converted: (10,
    // 20) to (30, 60) gives pixel (20, 40). The height's sign only tells which kind of height it
    // is, so its absolute value is used.
    builder.AddText(ToPoints((StartPoint.X + EndPoint.X) / 2), ToPoints((StartPoint.Y + EndPoint.Y) / 2),
                    ToLatin1(LabelText), ToPoints(std::abs(LabelFont.Height)), font, 0, PdfOpacity(Props));
  }
}

std::string TIELineLayer::GetAsSVG() {
  std::string svg = CreateSVGLineTag(Rounded(StartPoint), Rounded(EndPoint), LineWidth, LineColor, Props.Opacity,
                                     Props.Transparency, Props.Hint, Props.Name);
  if (!LabelText.empty()) {
    const TIEPoint mid = Rounded({(StartPoint.X + EndPoint.X) / 2, (StartPoint.Y + EndPoint.Y) / 2});
    const int32_t h = std::max(1, std::abs(LabelFont.Height));
    // No text is measured here: the box allows one font height of width for each UTF-16 unit and
    // two heights vertically, so five characters at Height -13 get 65 by 26 pixels. Hint and name
    // stay with the line element.
    svg += CreateSVGTextTag(LabelText, LabelFont.ToFont(), mid.X, mid.Y, int32_t(LabelText.size()) * h, h * 2,
                            iejLeft, ielTop, 0, mid.X, mid.Y, 0, Props.Opacity, Props.Transparency, u"", u"");
  }
  return svg;
}

// Polyline layer.

std::vector<TIEDPoint> TIEPolylineLayer::BitmapPoints() const {
  // Points are thousandths of the rounded box, so moving or resizing the layer moves them too: X
  // 500 in a box at Left 100 with width 50 lands at 125.
  const TIERect r = Rect();
  std::vector<TIEDPoint> points;
  for (const TIEDPoint& p : Points) points.push_back({r.Left + p.X * r.Width() / 1000.0, r.Top + p.Y * r.Height() / 1000.0});
  return points;
}

void TIEPolylineLayer::AddToPDF(TIEPDFBuilder& builder) {
  std::vector<TIEDPoint> points = BitmapPoints();
  if (points.empty()) return;
  for (TIEDPoint& p : points) p = {ToPoints(p.X), ToPoints(p.Y)};
  // The path is closed by repeating its first point, already converted by the loop above; three
  // points become four. An open polyline gets no fill, whatever FillColor says.
  if (PolylineClosed) points.push_back(points.front());
  const double opacity = PdfOpacity(Props);
  builder.AddLinePath(points, Props.BorderColor, ToPoints(Props.BorderWidth), opacity, iepdfButtCaps,
                      PolylineClosed && Props.FillColor != clNone, Props.FillColor, opacity * Props.FillOpacity);
}

std::string TIEPolylineLayer::GetAsSVG() {
  const std::vector<TIEDPoint> points = BitmapPoints();
  const TIERect r = Rect();
  // The closed flag is passed on here instead of a repeated point, and the centre of the box goes
  // along with the rotation.
  return CreateSVGPolylineTag(points, int(points.size()), PolylineClosed, Props.BorderWidth, Props.BorderColor,
                              PolylineClosed ? Props.FillColor : clNone, Props.Rotate,
                              {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}, Props.Opacity, Props.Transparency,
                              Props.Hint, Props.Name);
}

// Angle layer: the two arms through the three points, the label beside the
// vertex.

void TIEAngleLayer::AddToPDF(TIEPDFBuilder& builder) {
  // AnglePoints are bitmap coordinates, not relative to the box as in the polyline layer. The
  // array has exactly three, so points[1], the vertex, exists even for a fresh layer.
  std::vector<TIEDPoint> points;
  for (const TIEPoint& p : AnglePoints) points.push_back({ToPoints(p.X), ToPoints(p.Y)});
  // A border width of 0 is raised to 1, since the arms are all there is to see of the angle.
  builder.AddLinePath(points, Props.BorderColor, ToPoints(std::max(1, Props.BorderWidth)), PdfOpacity(Props),
                      iepdfButtCaps, false, clNone, 0);
  if (!LabelText.empty())
    builder.AddText(points[1].X, points[1].Y, ToLatin1(LabelText), ToPoints(std::abs(LabelFont.Height)),
                    LabelFont.ToFont(), 0, PdfOpacity(Props));
}

std::string TIEAngleLayer::GetAsSVG() {
  std::vector<TIEDPoint> points;
  for (const TIEPoint& p : AnglePoints) points.push_back({double(p.X), double(p.Y)});
  std::string svg = CreateSVGPolylineTag(points, 3, false, std::max(1, Props.BorderWidth), Props.BorderColor, clNone,
                                         0, {0, 0}, Props.Opacity, Props.Transparency, Props.Hint, Props.Name);
  if (!LabelText.empty()) {
    const int32_t h = std::max(1, std::abs(LabelFont.Height));
    svg += CreateSVGTextTag(LabelText, LabelFont.ToFont(), AnglePoints[1].X, AnglePoints[1].Y,
                            int32_t(LabelText.size()) * h, h * 2, iejLeft, ielTop, 0, 0, 0, 0, Props.Opacity,
                            Props.Transparency, u"", u"");
  }
  return svg;
}

// Text layer: the border shape, then the text wrapped into the box.

void TIETextLayer::AddToPDF(TIEPDFBuilder& builder) {
  const TIERect r = Rect();
  const double opacity = PdfOpacity(Props);
  // The box is skipped only when it has neither border nor fill; the default properties have both.
  if (Props.BorderWidth > 0 || Props.FillColor != clNone)
    builder.AddShape(ToPoints(r.Left), ToPoints(r.Top), ToPoints(r.Right), ToPoints(r.Bottom), BorderShape,
                     int32_t(std::lround(Props.Rotate)), Props.BorderColor, ToPoints(Props.BorderWidth), opacity,
                     Props.FillColor != clNone, Props.FillColor, opacity * Props.FillOpacity);
  // The text box is cut to whole points towards zero, unlike the border shape: 100 pixels are
  // 65.45 points and become 65.
  const TIERect points = {int32_t(ToPoints(r.Left)), int32_t(ToPoints(r.Top)), int32_t(ToPoints(r.Right)),
                          int32_t(ToPoints(r.Bottom))};
  builder.AddText(points, ToLatin1(Text), ToPoints(std::abs(Font.Height)), Font.ToFont(), Props.Rotate, opacity);
}

std::string TIETextLayer::GetAsSVG() {
  const TIERect r = Rect();
  std::string svg;
  // Hint and name are left empty on the border shape because the text element below carries them,
  // so they appear once.
  if (Props.BorderWidth > 0 || Props.FillColor != clNone)
    svg = CreateSVGShapeTag(BorderShape, r.Left, r.Top, r.Width(), r.Height(), Props.BorderWidth, Props.BorderColor,
                            Props.FillColor, Props.Rotate, Props.Opacity, Props.Transparency, 0, u"", u"");
  return svg + CreateSVGTextTag(Text, Font.ToFont(), r, Alignment, Layout, Props.Rotate, int32_t(HorzMargin),
                                Props.Opacity, Props.Transparency, Props.Hint, Props.Name);
}

// The view.

TIELayersView::TIELayersView() { layers_.push_back(std::make_unique<TIEImageLayer>()); }

TIELayersView::~TIELayersView() {
  // Walks a copy of the list, so a handler may call RemoveBitmapChangeHandler from ViewChanged
  // without upsetting the loop.
  for (TRedorIvIO* io : std::vector<TRedorIvIO*>(handlers_)) io->ViewChanged(iectDestroying);
}

TIELayer& TIELayersView::LayersAdd(TIELayerKind kind) { return LayersAdd(IECreateLayer(kind)); }

// The layer must not be null. The returned reference survives later additions, because the vector
// holds pointers, and ends when the layer is removed or replaced.
TIELayer& TIELayersView::LayersAdd(std::unique_ptr<TIELayer> layer) {
  layers_.push_back(std::move(layer));
  // Must follow the push_back, as SetLayersCurrent ignores an index beyond the list; it also
  // notifies the handlers.
  SetLayersCurrent(int(layers_.size()) - 1);
  return *layers_.back();
}

void TIELayersView::LayersRemove(int index) {
  // Refusing index 0 keeps the list from ever being empty, which Layer0, AllLayersRect and
  // IOBitmap rely on.
  if (index <= 0 || index >= int(layers_.size())) return;
  layers_.erase(layers_.begin() + index);
  // Keeps the current index inside the shortened list: with three layers and the last one current,
  // removing it makes index 1 current.
  if (current_ >= int(layers_.size())) current_ = int(layers_.size()) - 1;
  BitmapChanged();
}

// The index must be valid, and a replacement for layer 0 must be an image layer, as IOBitmap casts
// it without a check. The old layer is destroyed here.
void TIELayersView::ReplaceLayer(int index, std::unique_ptr<TIELayer> layer) {
  layers_[size_t(index)] = std::move(layer);
  BitmapChanged();
}

// Hidden layers and masks count too, so the extent can be larger than what LayersSaveMergedTo
// draws.
TIERect TIELayersView::AllLayersRect() const {
  TIERect all = layers_[0]->Rect();
  for (const auto& layer : layers_) {
    const TIERect r = layer->Rect();
    all.Left = std::min(all.Left, r.Left), all.Top = std::min(all.Top, r.Top);
    all.Right = std::max(all.Right, r.Right), all.Bottom = std::max(all.Bottom, r.Bottom);
  }
  return all;
}

TIEBitmap* TIELayersView::IOBitmap() {
  // The current layer's bitmap is used when that is an image layer; otherwise input and output
  // fall back to the background.
  if (auto* image = dynamic_cast<TIEImageLayer*>(layers_[size_t(current_)].get())) return &image->Bitmap;
  return &static_cast<TIEImageLayer&>(*layers_[0]).Bitmap;
}

void TIELayersView::SetLayersCurrent(int index) {
  if (index < 0 || index >= int(layers_.size())) return;
  current_ = index;
  BitmapChanged();
}

void TIELayersView::AddBitmapChangeHandler(TRedorIvIO* io) {
  // A handler is kept once however often it is added, so it gets one call per change.
  if (std::find(handlers_.begin(), handlers_.end(), io) == handlers_.end()) handlers_.push_back(io);
}

void TIELayersView::RemoveBitmapChangeHandler(TRedorIvIO* io) { std::erase(handlers_, io); }

void TIELayersView::BitmapChanged() {
  // Walks the list itself, so a handler must not add or remove handlers while answering
  // iectGeneral.
  for (TRedorIvIO* io : handlers_) io->ViewChanged(iectGeneral);
}

void TIELayersView::LayersSaveMergedTo(TIEBitmap& target) {
  const TIERect all = AllLayersRect();
  if (all.Width() <= 0 || all.Height() <= 0) {
    target.FreeImage();
    return;
  }
  QImage canvas(all.Width(), all.Height(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and areas covered by no layer have to come out
  // transparent.
  canvas.fill(Qt::transparent);
  // With a GUI application (fonts) every kind is drawn from its SVG;
  // without one the image layers alone.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    TMemoryStream svg;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    WriteSVGFileOrStream("", &svg, this, nullptr, 8, progress);
    QSvgRenderer renderer(QByteArray(reinterpret_cast<const char*>(svg.Memory()), qsizetype(svg.Size())));
    QPainter painter(&canvas);
    renderer.render(&painter, QRectF(0, 0, all.Width(), all.Height()));
  } else {
    QPainter painter(&canvas);
    for (const auto& layer : layers_) {
      auto* image = dynamic_cast<TIEImageLayer*>(layer.get());
      if (!image || !layer->Visible() || layer->IsMask() || image->Bitmap.IsEmpty()) continue;
      // The canvas starts at the extent's corner, which may be negative: with all.Left at -20, a
      // layer at 10 is drawn at 30. The bitmap is scaled to the layer's box.
      const TIERect r = layer->Rect();
      painter.setOpacity(PdfOpacity(layer->Props));
      painter.drawImage(QRect(r.Left - all.Left, r.Top - all.Top, r.Width(), r.Height()), image->Bitmap.ToQImage());
    }
  }
  // Both painters have gone out of scope by now, so drawing on the canvas has ended before it is
  // copied.
  target.CopyFromQImage(canvas);
}
