// The least a Qt program showing a PDF's first page does, in one process:
// Poppler's Qt 6 binding opens the document, every page's size is read (a
// column of pages is laid out from them), the first page is drawn at the
// zoom that fits the widest page to the view's width, and written as PNG.
// The reference of pdf_first_page that does the same work.
//   pdf_qt_reference FILE OUT.png [VIEW_WIDTH]   (default 810)
#include <poppler-qt6.h>

#include "FirstPageView.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (!FirstPageArguments(argc, argv)) return 2;
  const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(QString::fromLocal8Bit(argv[1]));
  if (!document || document->isLocked() || document->numPages() < 1) return 1;
  document->setRenderHint(Poppler::Document::Antialiasing);
  document->setRenderHint(Poppler::Document::TextAntialiasing);
  double widest = 0;
  for (int i = 0; i < document->numPages(); ++i)
    if (const std::unique_ptr<Poppler::Page> page = document->page(i)) widest = std::max(widest, page->pageSizeF().width());
  if (widest <= 0) return 1;
  const double dpi = FirstPageDpi(argc, argv, widest);
  const std::unique_ptr<Poppler::Page> first = document->page(0);
  const QImage image = first ? first->renderToImage(dpi, dpi) : QImage();
  if (image.isNull()) return 1;
  // Qt's own PNG writer, without the image plug-ins, as pdf_first_page writes.
  QCoreApplication::setLibraryPaths({});
  QImageWriter writer(QString::fromLocal8Bit(argv[2]), "png");
  return writer.write(image) ? 0 : 1;
}
