#include "components/imaging/pdf/PdfDocument.h"

#include <poppler-link.h>
#include <poppler-qt6.h>

#include <cmath>

namespace ktv::pdf {

namespace {

Poppler::Page::Rotation RotationOf(int quarterTurns) {
  switch (((quarterTurns % 4) + 4) % 4) {
    case 1: return Poppler::Page::Rotate90;
    case 2: return Poppler::Page::Rotate180;
    case 3: return Poppler::Page::Rotate270;
    default: return Poppler::Page::Rotate0;
  }
}

// Poppler's own error lines go nowhere: a failure reaches the caller as an
// EIEPdfError.
void QuietPoppler() {
  static const bool quiet = [] {
    Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
    return true;
  }();
  (void)quiet;
}

}  // namespace

PdfDocument::PdfDocument(std::unique_ptr<Poppler::Document> document) : document_(std::move(document)) {
  document_->setRenderHint(Poppler::Document::Antialiasing);
  document_->setRenderHint(Poppler::Document::TextAntialiasing);
  pageCount_ = std::max(0, document_->numPages());
}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::Unlocked(std::unique_ptr<Poppler::Document> document,
                                                   const QByteArray& password) {
  if (!document) throw EIEPdfError(kUnreadablePdfMessage);
  if (document->isLocked()) document->unlock(password, password);
  if (document->isLocked()) throw EIEPdfError(kInvalidPasswordMessage);
  std::unique_ptr<PdfDocument> opened(new PdfDocument(std::move(document)));
  opened->password_ = password;
  return opened;
}

std::unique_ptr<PdfDocument> PdfDocument::OpenFile(const QString& file, const QByteArray& password) {
  QuietPoppler();
  std::unique_ptr<PdfDocument> document = Unlocked(Poppler::Document::load(file), password);
  document->fileName_ = file;
  return document;
}

std::unique_ptr<PdfDocument> PdfDocument::OpenData(const QByteArray& data, const QByteArray& password) {
  QuietPoppler();
  std::unique_ptr<PdfDocument> document = Unlocked(Poppler::Document::loadFromData(data), password);
  document->data_ = data;
  return document;
}

void PdfDocument::CheckIndex(int index) const {
  if (index < 0 || index >= pageCount_) throw EIEPdfArgumentOutOfRange("Page index out of range");
}

QSizeF PdfDocument::PageSize(int index) const {
  CheckIndex(index);
  const std::unique_ptr<Poppler::Page> page = document_->page(index);
  if (!page) return QSizeF();
  const QSizeF size = page->pageSizeF();
  if (!(size.width() > 0) || !(size.height() > 0) || !std::isfinite(size.width()) || !std::isfinite(size.height()))
    return QSizeF();
  return size;
}

QImage PdfDocument::Render(int index, double dpi, int quarterTurns) const {
  const QSizeF size = PageSize(index);
  if (size.isEmpty() || !(dpi > 0) || !std::isfinite(dpi)) return QImage();
  const double width = std::ceil(size.width() * dpi / 72.0);
  const double height = std::ceil(size.height() * dpi / 72.0);
  if (width > kPdfMaxRenderSide || height > kPdfMaxRenderSide || width * height > double(kPdfMaxRenderPixels))
    return QImage();
  const std::unique_ptr<Poppler::Page> page = document_->page(index);
  if (!page) return QImage();
  return page->renderToImage(dpi, dpi, -1, -1, -1, -1, RotationOf(quarterTurns));
}

QString PdfDocument::Text(int index, const QRectF& area) const {
  CheckIndex(index);
  const std::unique_ptr<Poppler::Page> page = document_->page(index);
  return page ? page->text(area) : QString();
}

QList<QRectF> PdfDocument::Find(int index, const QString& text) const {
  CheckIndex(index);
  if (text.isEmpty()) return {};
  const std::unique_ptr<Poppler::Page> page = document_->page(index);
  if (!page) return {};
  return page->search(text, Poppler::Page::IgnoreCase);
}

QList<PdfLink> PdfDocument::Links(int index) const {
  CheckIndex(index);
  const std::unique_ptr<Poppler::Page> page = document_->page(index);
  QList<PdfLink> links;
  if (!page) return links;
  for (const std::unique_ptr<Poppler::Link>& link : page->links()) {
    PdfLink entry;
    entry.area = link->linkArea().normalized();
    if (link->linkType() == Poppler::Link::Browse) {
      entry.address = static_cast<const Poppler::LinkBrowse&>(*link).url();
      if (entry.address.isEmpty()) continue;
    } else if (link->linkType() == Poppler::Link::Goto) {
      const auto& go = static_cast<const Poppler::LinkGoto&>(*link);
      if (go.isExternal()) continue;
      entry.targetPage = go.destination().pageNumber() - 1;
      if (entry.targetPage < 0 || entry.targetPage >= pageCount_) continue;
    } else {
      continue;
    }
    links.append(entry);
  }
  return links;
}

}  // namespace ktv::pdf
