// Pictures of the HTML writer: which raw formats are drawn into a bitmap,
// and the drawing (metafiles through the shared metafile renderer, other
// pictures through Qt's readers) written as PNG by the PNG codec.
#pragma once

#include "formats/html/export/HtmlExporter.h"

#include <QImage>

// True for the formats a browser cannot show: none, EMF, EXIF, icon,
// memory bitmap and WMF.
bool HtmlShouldConvertImage(richedit::OfficeImageFormat format);

// The picture drawn stretched to width x height into a PNG that is one
// pixel narrower when correctWidth is set (at least 1 x 1), transparent
// where nothing is drawn.  A picture that cannot be drawn gives the
// placeholder picture of that size.
TdxHtmlPublishedImage HtmlRenderImage(const richedit::OfficeImage& image, int32_t imageIndex, int32_t width,
                                      int32_t height, bool correctWidth);

// A copy scaled to width x height in the picture's own format (PNG when Qt
// cannot write that format).
TdxHtmlPublishedImage HtmlScaleImage(const richedit::OfficeImage& image, int32_t imageIndex, int32_t width,
                                     int32_t height);

// The PNG form of an image.
std::vector<uint8_t> HtmlEncodePng(const QImage& image);
