// Opens a PDF and shows its first page as the PDF view does on opening: the
// page program opens the document and answers its pages' sizes, from which
// the column is laid out, and draws the first page at the zoom that fits
// the widest page to a view's width; written as PNG.  Poppler is loaded in
// the page program only.  The file is read and its bytes sent, as the
// window's viewer does.
//   pdf_first_page FILE OUT.png [VIEW_WIDTH]   (default 810: 794-pixel A4 page)
#include "components/imaging/pdf/PdfDocument.h"
#include "components/imaging/pdf/PdfPageRenderer.h"

#include "FirstPageView.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (!FirstPageArguments(argc, argv)) return 2;
  int status = 1;
  try {
    ktv::pdf::PdfPageRenderer renderer;
    // As the window's viewer: the file's bytes go to the page program.
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) return 1;
    const auto document = renderer.Open(QString(), in.readAll(), {});
    if (document->PageCount() == 0) return 1;
    renderer.SetDocument(document.get());
    double widest = 0;
    for (int i = 0; i < document->PageCount(); ++i) widest = std::max(widest, document->PageSize(i).width());
    if (widest <= 0) return 1;
    const double dpi = FirstPageDpi(argc, argv, widest);
    const QSizeF first = document->PageSize(0) * dpi / 72.0;
    renderer.OnRendered = [&](const ktv::pdf::PdfPageRenderer::Job&, const QImage& page, const QString& message) {
      if (page.isNull()) std::fprintf(stderr, "%s\n", qPrintable(message));
      // Qt's own PNG writer: a writer asked for a format first loads every
      // image plug-in to ask whether it writes it better, which the window
      // (it writes no PNG) never does.
      QCoreApplication::setLibraryPaths({});
      status = !page.isNull() && QImageWriter(QString::fromLocal8Bit(argv[2]), "png").write(page) ? 0 : 1;
      app.quit();
    };
    renderer.Request({{0, dpi, 0, qint64(std::ceil(first.width())) * qint64(std::ceil(first.height()))}});
    app.exec();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return status;
}
