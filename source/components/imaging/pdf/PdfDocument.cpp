/*
 * Opens PDF documents through an engine object that comes from a module loaded at run time, and
 * checks page requests before they reach that engine. Open asks for the engine at once and throws
 * when it gets none, while Opened stores only the source, the password and the page sizes and
 * leaves the engine to the first call that needs it. Page calls check the index first and then go
 * through Engine(), where a null engine becomes an empty result instead of an exception.
 */
#include "components/imaging/pdf/PdfDocument.h"

#include "components/imaging/pdf/PdfEngine.h"
#include "formats/common/SystemLibrary.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace ktv::pdf {

namespace {

// The Poppler module from the program's folder, this library's or the
// build's; loaded once and kept.  Null when there is none.
void* Module() {
  // The search runs once, and its failure is kept as well: the message is printed a single time
  // and later calls get null without trying again. The handle is never closed, since engines run
  // code that lives in the module.
  static void* const module = [] {
    for (const std::string& path :
         ktv::system_library::ModulePaths(reinterpret_cast<const void*>(&Module), kPdfEngineModule, KTV_PDF_MODULE_DIR)) {
      // Bound lazily: Poppler and its libraries are large, and a run calls
      // little of them.
      if (void* found = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL)) return found;
    }
    std::fprintf(stderr, "ktv: the PDF module %s is missing\n", kPdfEngineModule);
    return static_cast<void*>(nullptr);
  }();
  return module;
}

template <typename Function>
Function ModuleFunction(const char* name) {
  void* module = Module();
  // A missing module and a missing entry both give null, so callers need one test.
  return module ? reinterpret_cast<Function>(dlsym(module, name)) : nullptr;
}

// The engine of a document, or null with the status.
PdfEngine* OpenEngine(const QString& file, const QByteArray& data, const QByteArray& password,
                      PdfOpenStatus& status) {
  // Set before the entry is looked up, so that a missing module reports Unreadable.
  status = PdfOpenStatus::Unreadable;
  const auto open = ModuleFunction<PdfOpenFunction>(kPdfOpenEntry);
  return open ? open(file, data, password, status) : nullptr;
}

// NaN already fails the comparisons with 0; the finite tests are there for infinity.
bool Usable(const QSizeF& size) {
  return size.width() > 0 && size.height() > 0 && std::isfinite(size.width()) && std::isfinite(size.height());
}

}  // namespace

PdfDocument::PdfDocument() = default;

// Defined here, where PdfEngine is a complete type, because the header only declares it and
// unique_ptr needs the whole type to delete it.
PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::Open(const QString& file, const QByteArray& data,
                                               const QByteArray& password) {
  PdfOpenStatus status = PdfOpenStatus::Unreadable;
  std::unique_ptr<PdfEngine> engine(OpenEngine(file, data, password, status));
  // Tested before the null engine, which a locked document gives too; the other order would report
  // a wrong password as an unreadable file.
  if (status == PdfOpenStatus::InvalidPassword) throw EIEPdfError(kInvalidPasswordMessage);
  if (!engine) throw EIEPdfError(kUnreadablePdfMessage);
  std::unique_ptr<PdfDocument> document(new PdfDocument);
  // A negative count becomes 0, and CheckIndex then refuses every index.
  document->pageCount_ = std::max(0, engine->PageCount());
  document->engine_ = std::move(engine);
  // Keeps Engine() from opening the document a second time.
  document->engineTried_ = true;
  document->fileName_ = file;
  document->data_ = data;
  document->password_ = password;
  return document;
}

std::unique_ptr<PdfDocument> PdfDocument::OpenFile(const QString& file, const QByteArray& password) {
  // An empty name would read as the bytes.
  if (file.isEmpty()) throw EIEPdfError(kUnreadablePdfMessage);
  return Open(file, QByteArray(), password);
}

std::unique_ptr<PdfDocument> PdfDocument::OpenData(const QByteArray& data, const QByteArray& password) {
  return Open(QString(), data, password);
}

std::unique_ptr<PdfDocument> PdfDocument::Opened(const QString& file, const QByteArray& data,
                                                 const QByteArray& password, std::vector<QSizeF> sizes) {
  std::unique_ptr<PdfDocument> document(new PdfDocument);
  // Must be read before the sizes are moved away on the next line.
  document->pageCount_ = int(sizes.size());
  document->sizes_ = std::move(sizes);
  document->fileName_ = file;
  document->data_ = data;
  document->password_ = password;
  return document;
}

const PdfEngine* PdfDocument::Engine() const {
  if (!engineTried_) {
    // Set before the attempt, so a document that fails to open is not tried again at each call.
    engineTried_ = true;
    PdfOpenStatus status = PdfOpenStatus::Unreadable;
    engine_.reset(OpenEngine(fileName_, fileName_.isEmpty() ? data_ : QByteArray(), password_, status));
    // Not the document the sizes came from: nothing of it is shown.
    if (engine_ && engine_->PageCount() != pageCount_) engine_.reset();
  }
  return engine_.get();
}

void PdfDocument::CheckIndex(int index) const {
  if (index < 0 || index >= pageCount_) throw EIEPdfArgumentOutOfRange("Page index out of range");
}

QSizeF PdfDocument::PageSize(int index) const {
  CheckIndex(index);
  // Known sizes answer without loading the engine. The index fits the list because Opened took the
  // page count from its length.
  if (!sizes_.empty()) return Usable(sizes_[size_t(index)]) ? sizes_[size_t(index)] : QSizeF();
  const PdfEngine* engine = Engine();
  const QSizeF size = engine ? engine->PageSize(index) : QSizeF();
  return Usable(size) ? size : QSizeF();
}

QImage PdfDocument::Render(int index, double dpi, int quarterTurns) const {
  const QSizeF size = PageSize(index);
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (size.isEmpty() || !(dpi > 0) || !std::isfinite(dpi)) return QImage();
  // Points are 1/72 inch: a page of 612 x 792 points at 150 dpi gives 1275 x 1650 pixels. The sums
  // stay in double, so a huge dpi cannot overflow an int before the limits are tested. Quarter
  // turns only swap the sides, which changes none of the tests.
  const double width = std::ceil(size.width() * dpi / 72.0);
  const double height = std::ceil(size.height() * dpi / 72.0);
  if (width > kPdfMaxRenderSide || height > kPdfMaxRenderSide || width * height > double(kPdfMaxRenderPixels))
    return QImage();
  const PdfEngine* engine = Engine();
  return engine ? engine->Render(index, dpi, quarterTurns) : QImage();
}

QString PdfDocument::Text(int index, const QRectF& area) const {
  CheckIndex(index);
  const PdfEngine* engine = Engine();
  return engine ? engine->Text(index, area) : QString();
}

QList<QRectF> PdfDocument::Find(int index, const QString& text) const {
  CheckIndex(index);
  // Answered before Engine() is called, so an empty search does not open the document.
  if (text.isEmpty()) return {};
  const PdfEngine* engine = Engine();
  return engine ? engine->Find(index, text) : QList<QRectF>();
}

QList<PdfLink> PdfDocument::Links(int index) const {
  CheckIndex(index);
  const PdfEngine* engine = Engine();
  return engine ? engine->Links(index) : QList<PdfLink>();
}

QString PdfEngineVersion() {
  const auto version = ModuleFunction<PdfVersionFunction>(kPdfVersionEntry);
  return version ? QString::fromLatin1(version()) : QString();
}

}  // namespace ktv::pdf
