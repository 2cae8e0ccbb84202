// Opens a PDF and renders its first page at the zoom that fits the page to
// a view's width, as the PDF view does on opening (which also lays out the
// column from every page's size), and writes it as PNG.
//   pdf_first_page FILE OUT.png [VIEW_WIDTH]   (default 810: 794-pixel A4 page)
#include "components/imaging/pdf/PdfDocument.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE OUT.png [VIEW_WIDTH]\n", argv[0]);
    return 2;
  }
  const int viewWidth = argc > 3 ? std::atoi(argv[3]) : 810;
  constexpr int kMargins = 16;  // the view's margins on both sides
  try {
    const auto document = ktv::pdf::PdfDocument::OpenFile(QString::fromLocal8Bit(argv[1]), {});
    if (document->PageCount() == 0) return 1;
    double widest = 0;
    for (int i = 0; i < document->PageCount(); ++i) widest = std::max(widest, document->PageSize(i).width());
    if (widest <= 0) return 1;
    const double zoom = (viewWidth - kMargins) / (widest * 96.0 / 72.0);
    const QImage page = document->Render(0, 96.0 * zoom, 0);
    if (page.isNull() || !page.save(QString::fromLocal8Bit(argv[2]), "PNG")) return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
