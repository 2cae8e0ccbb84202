// Picture effects of the viewer's picture mode, on 24-bit images.
#pragma once

#include <QColor>
#include <QImage>

enum TATViewerImageEffect {
  vieNone, vieRotate90, vieRotate270, vieRotate180, vieGrayscale, vieSepia, vieNegative,
  vieFlipVertical, vieFlipHorizontal
};

// The picture as a 24-bit image, drawn over background where it is not opaque.
QImage CorrectImageToBitmap(const QImage& picture, const QColor& background);
// Applies the effect to a 24-bit image; a null image for another format.
QImage ApplyImageEffect(const QImage& image24, TATViewerImageEffect effect);
