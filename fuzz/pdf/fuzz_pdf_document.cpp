// Any bytes through the PDF layer: open (with and without a password), and
// for each of the first pages its size, a small rendering, its text, a search
// and its links.
#include "components/imaging/pdf/PdfDocument.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  for (const char* password : {"", "secret"}) {
    try {
      const auto document = ktv::pdf::PdfDocument::OpenData(bytes, password);
      for (int page = 0; page < std::min(document->PageCount(), 3); ++page) {
        (void)document->PageSize(page);
        (void)document->Render(page, 8, page);
        (void)document->Text(page, QRectF(0, 0, 1000, 1000));
        (void)document->Find(page, QStringLiteral("a"));
        (void)document->Links(page);
      }
    } catch (const ktv::pdf::EIEPdfError&) {
    }
  }
  return 0;
}
