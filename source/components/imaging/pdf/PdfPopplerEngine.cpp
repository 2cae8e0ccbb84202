// The module ktv_pdfpoppler.so: PdfEngine over Poppler's Qt 6 binding.
#include "components/imaging/pdf/PdfEngine.h"

#include <poppler-link.h>
#include <poppler-qt6.h>
#include <poppler-version.h>

#include <cmath>
#include <memory>

namespace ktv::pdf {

namespace {

// The double remainder brings negative turns into 0 to 3: -1 becomes 3 (270 degrees), and 5
// becomes 1.
Poppler::Page::Rotation RotationOf(int quarterTurns) {
  switch (((quarterTurns % 4) + 4) % 4) {
    case 1: return Poppler::Page::Rotate90;
    case 2: return Poppler::Page::Rotate180;
    case 3: return Poppler::Page::Rotate270;
    default: return Poppler::Page::Rotate0;
  }
}

// Owns the document and fetches a page object afresh for each call; a page Poppler cannot give
// yields an empty result, not an error.
class PopplerEngine : public PdfEngine {
 public:
  explicit PopplerEngine(std::unique_ptr<Poppler::Document> document) : document_(std::move(document)) {
    document_->setRenderHint(Poppler::Document::Antialiasing);
    document_->setRenderHint(Poppler::Document::TextAntialiasing);
    // A negative count is held at 0, so loops over the pages and the link range check stay valid.
    pageCount_ = std::max(0, document_->numPages());
  }

  int PageCount() const override { return pageCount_; }

  QSizeF PageSize(int index) const override {
    const std::unique_ptr<Poppler::Page> page = document_->page(index);
    if (!page) return QSizeF();
    const QSizeF size = page->pageSizeF();
    // Written as !(x > 0) so that a size that is not a number is refused too; isfinite then
    // catches infinity.
    if (!(size.width() > 0) || !(size.height() > 0) || !std::isfinite(size.width()) ||
        !std::isfinite(size.height()))
      return QSizeF();
    return size;
  }

  QImage Render(int index, double dpi, int quarterTurns) const override {
    const std::unique_ptr<Poppler::Page> page = document_->page(index);
    if (!page) return QImage();
    // The four -1 values ask Poppler for the whole page instead of a part of it.
    return page->renderToImage(dpi, dpi, -1, -1, -1, -1, RotationOf(quarterTurns));
  }

  QString Text(int index, const QRectF& area) const override {
    const std::unique_ptr<Poppler::Page> page = document_->page(index);
    return page ? page->text(area) : QString();
  }

  QList<QRectF> Find(int index, const QString& text) const override {
    const std::unique_ptr<Poppler::Page> page = document_->page(index);
    if (!page) return {};
    return page->search(text, Poppler::Page::IgnoreCase);
  }

  QList<PdfLink> Links(int index) const override {
    const std::unique_ptr<Poppler::Page> page = document_->page(index);
    QList<PdfLink> links;
    if (!page) return links;
    for (const std::unique_ptr<Poppler::Link>& link : page->links()) {
      PdfLink entry;
      // Puts the corners in order, so the area has no negative width or height.
      entry.area = link->linkArea().normalized();
      if (link->linkType() == Poppler::Link::Browse) {
        entry.address = static_cast<const Poppler::LinkBrowse&>(*link).url();
        if (entry.address.isEmpty()) continue;
      } else if (link->linkType() == Poppler::Link::Goto) {
        const auto& go = static_cast<const Poppler::LinkGoto&>(*link);
        // The target lies in another document, so its page number means nothing here.
        if (go.isExternal()) continue;
        // Poppler counts pages from 1 and targetPage from 0: page 1 becomes 0, while a destination
        // without a page, 0, becomes -1 and is skipped.
        entry.targetPage = go.destination().pageNumber() - 1;
        if (entry.targetPage < 0 || entry.targetPage >= pageCount_) continue;
      } else {
        continue;
      }
      links.append(entry);
    }
    return links;
  }

 private:
  std::unique_ptr<Poppler::Document> document_;
  int pageCount_ = 0;
};

}  // namespace

}  // namespace ktv::pdf

// The caller receives a raw pointer to a new engine, or null with the reason in status.
extern "C" __attribute__((visibility("default"))) ktv::pdf::PdfEngine* ktvOpenPdf(
    const QString& file, const QByteArray& data, const QByteArray& password, ktv::pdf::PdfOpenStatus& status) {
  using ktv::pdf::PdfOpenStatus;
  // Set first, so that each early return or exception below reports Unreadable unless a later line
  // says otherwise.
  status = PdfOpenStatus::Unreadable;
  try {
    // Poppler's own error lines go nowhere: a failure reaches the caller as a status.
    static const bool quiet = [] {
      Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
      return true;
    }();
    (void)quiet;
    std::unique_ptr<Poppler::Document> document =
        file.isEmpty() ? Poppler::Document::loadFromData(data) : Poppler::Document::load(file);
    if (!document) return nullptr;
    // The one password is tried as both the owner's and the user's.
    if (document->isLocked()) document->unlock(password, password);
    if (document->isLocked()) {
      status = PdfOpenStatus::InvalidPassword;
      return nullptr;
    }
    auto* engine = new ktv::pdf::PopplerEngine(std::move(document));
    // Set only after the engine is built, so a constructor that throws still leaves Unreadable.
    status = PdfOpenStatus::Opened;
    return engine;
  } catch (...) {
    // Exceptions stop here and do not cross the module's C entry point.
    return nullptr;
  }
}

extern "C" __attribute__((visibility("default"))) const char* ktvPdfEngineVersion() {
  // Static, so the returned pointer stays valid after the call.
  static const QByteArray version = Poppler::Version::string().toLatin1();
  return version.constData();
}
