/*
 * Reads one page of a PDF from a stream into a bitmap and fills in the image parameters.
 * Everything from the stream's current position to its end is loaded and opened as a document, and
 * the page index and page size are checked before any parameter is set. The parameters are set
 * before drawing, so a preview call returns with them filled and the bitmap untouched. Otherwise
 * the page is drawn at the same resolution and copied into the bitmap.
 */
#include "formats/image/document/PdfInput.h"

#include "components/imaging/IEBitmap.h"
#include "components/imaging/IEException.h"
#include "components/imaging/pdf/PdfDocument.h"
#include "components/imaging/pdf/PdfPageRenderer.h"
#include "formats/common/Stream.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kNaturalDpi = 72.0;

// Gives -1 for a missing key and for text that std::stoi rejects or finds out of range. Trailing
// text is ignored, so "120px" gives 120.
int DictInt(const TIEDictionary& dict, const char* key) {
  try {
    return std::stoi(dict.GetString(key, "-1"));
  } catch (const std::exception&) {
    return -1;
  }
}

// In a program with an event loop (the window) the page is drawn in the
// page program, with the bounds of a page, while the window answers; a
// program without one draws it here.
QImage DrawPage(const ktv::pdf::PdfDocument& document, int index, double dpi) {
  if (!QCoreApplication::instance() || ktv::pdf::PageProgramPath().isEmpty()) return document.Render(index, dpi, 0);
  QString message;
  const QImage page = ktv::pdf::PdfPageWaiter(document).Draw(index, dpi, 0, message);
  if (page.isNull()) throw EIEException(message.toStdString());
  return page;
}

}  // namespace

void IEReadPdfStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview) {
  const int64_t length = std::max<int64_t>(0, stream.Size() - stream.Position());
  QByteArray data(qsizetype(length), Qt::Uninitialized);
  stream.ReadBuffer(data.data(), length);
  TIEDictionary& dict = params.Dict();
  std::unique_ptr<ktv::pdf::PdfDocument> document;
  try {
    document = ktv::pdf::PdfDocument::OpenData(data, QByteArray::fromStdString(dict.GetString(kIEPdfPasswordKey)));
  } catch (const ktv::pdf::EIEPdfError& e) {
    throw EIEException(e.what());
  }
  const int pages = document->PageCount();
  if (pages < 1) return progress.Abort();
  const int index = params.ImageIndex();
  if (index < 0 || index >= pages) throw EIEException("Page index out of range");
  const QSizeF points = document->PageSize(index);
  if (points.width() <= 0 || points.height() <= 0) return progress.Abort();
  double dpi = kNaturalDpi;
  const int desiredWidth = DictInt(dict, kIEPdfDesiredWidthKey), desiredHeight = DictInt(dict, kIEPdfDesiredHeightKey);
  // Both sizes must be positive, or 72 dpi stays. The smaller ratio keeps the whole page inside
  // the box: 612 x 792 points in a box of 306 x 792 gives min(36, 72) = 36 dpi, hence 306 x 396
  // pixels.
  if (desiredWidth > 0 && desiredHeight > 0)
    dpi = std::min(desiredWidth * 72.0 / points.width(), desiredHeight * 72.0 / points.height());
  const int32_t width = int32_t(std::lround(points.width() * dpi / 72.0));
  const int32_t height = int32_t(std::lround(points.height() * dpi / 72.0));
  params.SetImageCount(pages);
  params.SetWidth(width);
  params.SetOriginalWidth(width);
  params.SetHeight(height);
  params.SetOriginalHeight(height);
  params.SetPDF_PaperWidth(int32_t(std::lround(points.width())));
  params.SetPDF_PaperHeight(int32_t(std::lround(points.height())));
  // Rounded for the parameters only; DrawPage gets the fractional dpi, which the pixel size above
  // was also computed from.
  params.SetDpiX(int32_t(std::lround(dpi)));
  params.SetDpiY(int32_t(std::lround(dpi)));
  params.SetFileType(ioPDF);
  if (preview) return;
  const QImage page = DrawPage(*document, index, dpi);
  // The null test serves the page drawn in this process, since DrawPage itself raises when the
  // page program returns none.
  if (page.isNull() || !bitmap.CopyFromQImage(page.convertToFormat(QImage::Format_RGB32)))
    throw EIEException("The page is too large to render");
  bitmap.RemoveAlphaChannel();
}
