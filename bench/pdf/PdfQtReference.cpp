// The least a Qt program showing a PDF's first page does, in one process:
// Poppler's Qt 6 binding opens the document, every page's size is read (a
// column of pages is laid out from them), the first page is drawn at the
// zoom that fits the widest page to the view's width, and written as PNG.
// The reference of pdf_first_page that does the same work.
//   pdf_qt_reference FILE OUT.png [VIEW_WIDTH]   (default 810)
#include <poppler-qt6.h>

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
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE OUT.png [VIEW_WIDTH]\n", argv[0]);
    return 2;
  }
  const int viewWidth = argc > 3 ? std::atoi(argv[3]) : 810;
  constexpr int kMargins = 16;
  const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(QString::fromLocal8Bit(argv[1]));
  if (!document || document->isLocked() || document->numPages() < 1) return 1;
  document->setRenderHint(Poppler::Document::Antialiasing);
  document->setRenderHint(Poppler::Document::TextAntialiasing);
  double widest = 0;
  for (int i = 0; i < document->numPages(); ++i)
    if (const std::unique_ptr<Poppler::Page> page = document->page(i)) widest = std::max(widest, page->pageSizeF().width());
  if (widest <= 0) return 1;
  const double dpi = 96.0 * (viewWidth - kMargins) / (widest * 96.0 / 72.0);
  const std::unique_ptr<Poppler::Page> first = document->page(0);
  const QImage image = first ? first->renderToImage(dpi, dpi) : QImage();
  if (image.isNull()) return 1;
  // Qt's own PNG writer, without the image plug-ins, as pdf_first_page writes.
  QCoreApplication::setLibraryPaths({});
  QImageWriter writer(QString::fromLocal8Bit(argv[2]), "png");
  return writer.write(image) ? 0 : 1;
}
