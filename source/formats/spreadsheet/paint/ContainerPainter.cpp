/*
 * Draws one floating object of a sheet into a rectangle with QPainter, and turns model colours and
 * fonts into their Qt forms. PaintContainer sets the rotation and flips first, so that what it
 * draws afterwards follows them, and then takes one of two paths: a picture is decoded, cropped
 * and framed, while another container gets its filled outline, then its tiled texture, then its
 * text. Decoded images sit in a cache shared by pictures and texture fills. The painter is handed
 * back in the state it came in.
 */
#include "formats/spreadsheet/paint/ContainerPainter.h"

#include "components/imaging/IEBitmap.h"
#include "formats/image/engine/RedorIvIO.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <map>

namespace ktv::sheetpaint {

// Model colours hold red in the low byte, so 0x000000FF is pure red and 0x00FF0000 pure blue. A
// value with a bit set in its top byte is no plain RGB colour and gives the fallback.
QColor ColorOf(TColor c, QColor fallback) {
  if (c == clDefault || c == clNone || (c & 0xFF000000u)) return fallback;
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

QFont FontOf(const TdxSpreadSheetFontHandle& f) {
  QFont font(QString::fromStdU16String(f.Name));
  // Integer arithmetic: size 10 gives 960 / 72 = 13 pixels, size 11 gives 14. The floor of 1 is
  // there because Qt does not accept a pixel size of 0 or less.
  font.setPixelSize(std::max(1, f.Size * 96 / 72));
  font.setBold(f.Style & fsBold);
  font.setItalic(f.Style & fsItalic);
  font.setUnderline(f.Style & fsUnderline);
  font.setStrikeOut(f.Style & fsStrikeOut);
  return font;
}

namespace {

// Unlike the colours ColorOf takes, these are 0xAARRGGBB: blue is in the low byte and the alpha is
// kept.
QColor AlphaColor(TdxAlphaColor c) { return QColor::fromRgba(c); }

// Pictures decoded by the image engine, kept while the sheet repaints; a
// type without a built codec gives a null image.
QImage DecodedPicture(const TdxSharedImageHandle& picture) {
  constexpr size_t kCachedPictures = 64;
  static std::map<TdxSharedImageHandle, QImage> cache;
  auto it = cache.find(picture);
  if (it != cache.end()) return it->second;
  // The whole cache is emptied when a 65th picture arrives. Images handed out before stay valid,
  // because a QImage is returned by value and shares its pixels by reference count.
  if (cache.size() >= kCachedPictures) cache.clear();
  TIEBitmap bitmap;
  TRedorIvIO io(&bitmap);
  const auto& data = picture->Data();
  QImage image = !data.empty() && io.LoadFromBuffer(data.data(), int64_t(data.size()), 0) ? bitmap.ToQImage() : QImage();
  // A null image is kept as well, so a picture that failed to decode is not tried again at the
  // next repaint.
  return cache.emplace(picture, image).first->second;
}

// Black pixels take colour 1, the others colour 2.
QImage Recoloured(const QImage& image, TdxAlphaColor color1, TdxAlphaColor color2) {
  // The row cast below needs this format, in which a pixel is one 32-bit QRgb.
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    // The mask leaves the alpha out of the test, so a transparent black pixel takes colour 1 too.
    for (int x = 0; x < out.width(); ++x) line[x] = (line[x] & 0xFFFFFF) == 0 ? color1 : color2;
  }
  return out;
}

// A two-stop gradient across the rectangle in the shape's direction.
QBrush GradientBrush(const TdxSpreadSheetShape& shape, const QRect& r) {
  // Left to right is the starting point; the cases below move one or both ends.
  QPointF from = r.topLeft(), to = r.topRight();
  switch (shape.GradientMode) {
    case TdxSpreadSheetGradientMode::Vertical: to = r.bottomLeft(); break;
    case TdxSpreadSheetGradientMode::ForwardDiagonal: to = r.bottomRight(); break;
    case TdxSpreadSheetGradientMode::BackwardDiagonal: from = r.topRight(), to = r.bottomLeft(); break;
    default: break;
  }
  QLinearGradient gradient(from, to);
  gradient.setColorAt(0, AlphaColor(shape.BrushColor));
  gradient.setColorAt(1, AlphaColor(shape.BrushColor2));
  return QBrush(gradient);
}

// A picture that cannot be shown: a grey frame with a cross.
void PaintPicturePlaceholder(QPainter& painter, const QRect& r) {
  painter.fillRect(r, QColor(0xF0, 0xF0, 0xF0));
  painter.setPen(QColor(0x90, 0x90, 0x90));
  painter.setBrush(Qt::NoBrush);
  // A one-pixel pen makes drawRect cover one pixel more than the width and height, so the
  // rectangle is reduced to keep the frame inside.
  painter.drawRect(r.adjusted(0, 0, -1, -1));
  painter.drawLine(r.topLeft(), r.bottomRight());
  painter.drawLine(r.topRight(), r.bottomLeft());
}

}  // namespace

void PaintContainer(QPainter& painter, const TdxSpreadSheet& book, const TdxSpreadSheetContainer& c, const QRect& r) {
  painter.save();
  if (c.Transform.RotationAngle != 0 || c.Transform.FlipHorizontally || c.Transform.FlipVertically) {
    // Qt applies the last of these calls to a point first: the centre moves to the origin, then
    // come the flip, the rotation and the move back. With rotate and scale exchanged, an object
    // flipped on one axis would turn the other way.
    painter.translate(r.center());
    painter.rotate(c.Transform.RotationAngle);
    painter.scale(c.Transform.FlipHorizontally ? -1 : 1, c.Transform.FlipVertically ? -1 : 1);
    painter.translate(-r.center());
  }
  const TdxSpreadSheetShape& shape = c.Shape;
  QBrush brush = shape.BrushColor == dxacNone ? QBrush(Qt::NoBrush) : QBrush(AlphaColor(shape.BrushColor));
  // A comment without a fill colour gets a pale yellow note background.
  if (c.Kind == TdxSpreadSheetContainerKind::Comment && shape.BrushColor == dxacNone) brush = QColor(0xFF, 0xFF, 0xE1);
  QPen pen = shape.PenStyle == TdxSpreadSheetPenStyle::None ? QPen(Qt::NoPen) : QPen(AlphaColor(shape.PenColor), shape.PenWidth);
  if (c.Kind == TdxSpreadSheetContainerKind::Picture) {
    const QImage image = c.Picture.Image ? DecodedPicture(c.Picture.Image) : QImage();
    const TdxSpreadSheetPicture& p = c.Picture;
    // Crops count in pixels of the image. If they overlap, as 60 and 50 do on a width of 100, the
    // source rectangle is invalid and the placeholder is drawn.
    QRect source = image.rect().adjusted(p.CropLeft, p.CropTop, -p.CropRight, -p.CropBottom);
    if (!image.isNull() && source.isValid()) painter.drawImage(r, image, source);
    else PaintPicturePlaceholder(painter, r);
    // An opaque black pen also leaves a picture without a border.
    if (shape.PenStyle != TdxSpreadSheetPenStyle::None && shape.PenColor != dxacNone && shape.PenColor != 0xFF000000) {
      painter.setPen(pen);
      painter.drawRect(r);
    }
    // This path returns early, so it has to balance the save() itself.
    painter.restore();
    return;
  }
  // Used by both the colour and the texture pass, so that they cover the same shape. Types without
  // a case are drawn as rectangles.
  auto outline = [&] {
    switch (shape.ShapeType) {
      case TdxSpreadSheetShapeType::stEllipse: painter.drawEllipse(r); break;
      case TdxSpreadSheetShapeType::stRoundRect: painter.drawRoundedRect(r, 8, 8); break;
      default: painter.drawRect(r); break;
    }
  };
  if (shape.BrushStyle == TdxSpreadSheetBrushStyle::Gradient) brush = GradientBrush(shape, r);
  painter.setPen(pen);
  painter.setBrush(brush);
  outline();
  // A picture fill tiles over the colour; a pattern's picture takes the two colours.
  QImage texture = shape.BrushTexture && shape.BrushStyle != TdxSpreadSheetBrushStyle::Gradient
                       ? DecodedPicture(shape.BrushTexture) : QImage();
  if (!texture.isNull()) {
    if (shape.BrushStyle == TdxSpreadSheetBrushStyle::Pattern) texture = Recoloured(texture, shape.BrushColor, shape.BrushColor2);
    // The second pass has no pen, as the border is already stroked. The colour beneath shows
    // through transparent pixels of the texture, and the brush origin makes the tiles start at the
    // object's corner.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(texture));
    painter.setBrushOrigin(r.topLeft());
    outline();
  }
  const TdxSpreadSheetTextBox& box = c.TextBox;
  if ((c.Kind == TdxSpreadSheetContainerKind::TextBox || c.Kind == TdxSpreadSheetContainerKind::Comment) && box.Text) {
    const TdxFontHandle& font = box.Font ? box.Font : book.CellStyles().DefaultStyle()->Font;
    painter.setFont(FontOf(*font));
    painter.setPen(ColorOf(font->Color, Qt::black));
    int flags = box.WordWrap ? Qt::TextWordWrap : 0;
    flags |= box.AlignHorz == TAlignment::taCenter ? Qt::AlignHCenter
             : box.AlignHorz == TAlignment::taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
    flags |= box.AlignVert == TVerticalAlignment::taVerticalCenter ? Qt::AlignVCenter
             : box.AlignVert == TVerticalAlignment::taAlignBottom ? Qt::AlignBottom : Qt::AlignTop;
    // Fixed margins of 3 pixels at the sides and 2 above and below add to the box's own offsets:
    // 100 x 40 without offsets leaves 94 x 36 for the text.
    QRect inner = r.adjusted(3 + box.ContentOffsetLeft, 2 + box.ContentOffsetTop, -3 - box.ContentOffsetRight,
                             -2 - box.ContentOffsetBottom);
    painter.drawText(inner, flags, QString::fromStdU16String(box.Text->Value()));
  }
  painter.restore();
}

}  // namespace ktv::sheetpaint
