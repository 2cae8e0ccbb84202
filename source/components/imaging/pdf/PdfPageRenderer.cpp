/*
 * Runs the page program as a child process and turns its byte stream into images. Start writes the
 * opening and SendNext writes one PageRequest at a time, while ReadAnswers, run whenever output
 * arrives, parses the opening answer and then the replies. A reply carries no page number, so it
 * is matched to current_ by order alone, which is why a second request is not sent while one is
 * outstanding. Received and Fail both clear current_, deliver the result and call SendNext, which
 * starts a new program if Stop has ended the old one.
 */
#include "components/imaging/pdf/PdfPageRenderer.h"

#include "components/imaging/pdf/PdfPageProtocol.h"
#include "formats/common/HugePages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace ktv::pdf {

namespace {

// Copies the object's bytes as they lie in memory, so it suits only trivially copyable types. The
// width written is that of the argument's type, which is why callers cast sizes to uint32_t or
// uint64_t first.
template <typename Value>
void Append(QByteArray& to, const Value& value) {
  to.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The protocol header gives the format as a bare number so that it needs no Qt; the build stops
// here if the two ever differ.
static_assert(kPageFormatRgb32 == QImage::Format_RGB32);

// All accepted formats take 4 bytes a pixel, which the width * 4 sums in HugePageImage and ImageOf
// rely on.
bool IsPageFormat(int32_t format) {
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
         format == QImage::Format_ARGB32_Premultiplied;
}

// 2 MB, one huge page: at 4 bytes a pixel, 724 × 724 (2,096,704 bytes) stays below it and 725 ×
// 725 (2,102,500) passes it.
constexpr size_t kHugeImageBytes = size_t(2) << 20;

// QImage hands its cleanup function a single pointer, so the address and length needed for
// unmapping travel together in this record.
struct HugeBlock {
  void* at;
  size_t bytes;
};

// Called by QImage when the last copy sharing these pixels goes, which may be long after the
// renderer has finished with the page.
void FreeHugeBlock(void* info) {
  const auto* block = static_cast<HugeBlock*>(info);
  UnmapHugePages(block->at, block->bytes);
  delete block;
}

// An image of megabytes over a block of its own on huge pages where the
// system gives them: the pixels read into it fault in 2 MB at a time, not
// 4 KB.  A null image when it is smaller or cannot be mapped.
QImage HugePageImage(int width, int height, QImage::Format format) {
  const size_t line = size_t(width) * 4;
  const size_t bytes = line * size_t(height);
  if (bytes < kHugeImageBytes) return QImage();
  void* at = MapHugePages(bytes, false);
  if (!at) return QImage();
  auto* block = new HugeBlock{at, bytes};
  QImage image(static_cast<uchar*>(at), width, height, qsizetype(line), format, &FreeHugeBlock, block);
  // A null image has not taken the block over and will not call the cleanup, so the mapping is
  // released here.
  if (image.isNull()) FreeHugeBlock(block);
  return image;
}

// The image of a reply, checked against what a page may be, with its
// pixels when given.
QImage ImageOf(const PageReply& reply, const char* pixels) {
  // The area is computed in 64 bits so that it cannot wrap. A line may be longer than width * 4
  // bytes but not shorter, because the copy below reads that much from each one.
  if (reply.width <= 0 || reply.height <= 0 || reply.width > kPdfMaxRenderSide || reply.height > kPdfMaxRenderSide ||
      qint64(reply.width) * reply.height > kPdfMaxRenderPixels || !IsPageFormat(reply.format) ||
      reply.bytesPerLine < reply.width * 4)
    return QImage();
  QImage image = HugePageImage(reply.width, reply.height, QImage::Format(reply.format));
  if (image.isNull()) image = QImage(reply.width, reply.height, QImage::Format(reply.format));
  // Without pixels the caller gets the image with its contents unset, to be filled in place.
  if (image.isNull() || !pixels) return image;
  for (int y = 0; y < reply.height; ++y)
    std::memcpy(image.scanLine(y), pixels + qint64(y) * reply.bytesPerLine, size_t(reply.width) * 4);
  return image;
}

// The page program's environment.  Its page bitmaps, megabytes each, come
// from the heap (not a mapping of their own each, fresh pages every time)
// grown in large steps on huge pages where the system gives them: most of
// the faults of their first touch are spared.  Tunables already set there
// come after ours and so win.
QProcessEnvironment PageProgramEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  const QString name = QStringLiteral("GLIBC_TUNABLES");
  const QString ours =
      QStringLiteral("glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=33554432:glibc.malloc.top_pad=16777216");
  const QString set = environment.value(name);
  environment.insert(name, set.isEmpty() ? ours : ours + QLatin1Char(':') + set);
  return environment;
}

// The program started ahead of the first document, while no renderer took it.
QPointer<QProcess>& SpareProgram() {
  // One slot shared by all renderers; the QPointer turns null by itself if the process object is
  // deleted.
  static QPointer<QProcess> spare;
  return spare;
}

// The spare program for a renderer, or null when there is none running.
QProcess* TakeSpareProgram(QObject* renderer) {
  QProcess* spare = SpareProgram();
  // Cleared before any check, so a spare is handed out at most once, even if it turns out to have
  // ended.
  SpareProgram() = nullptr;
  if (!spare) return nullptr;
  // Removes the aboutToQuit handler set by StartSpareProgram, which would otherwise kill and
  // delete a process that now belongs to a renderer.
  QObject::disconnect(QCoreApplication::instance(), nullptr, spare, nullptr);
  if (spare->state() == QProcess::NotRunning) {
    spare->deleteLater();
    return nullptr;
  }
  spare->setParent(renderer);
  return spare;
}

}  // namespace

// Works in double and compares before converting, since a huge product would not fit a qint64; a
// product that is not a number fails the comparison and gives the maximum. For 595 × 842 points at
// 144 dpi this is 1190 × 1684 = 2,003,960.
qint64 PagePixels(const QSizeF& points, double dpi) {
  const double pixels = std::ceil(points.width() * dpi / 72.0) * std::ceil(points.height() * dpi / 72.0);
  return pixels < double(kPdfMaxRenderPixels) ? qint64(std::max(pixels, 0.0)) : kPdfMaxRenderPixels;
}

PdfPageWaiter::PdfPageWaiter(const PdfDocument& document) {
  for (int i = 0; i < document.PageCount(); ++i) sizes_.push_back(document.PageSize(i));
  renderer_.SetDocument(&document);
}

QSizeF PdfPageWaiter::PageSize(int page) const {
  return page >= 0 && page < int(sizes_.size()) ? sizes_[size_t(page)] : QSizeF();
}

QImage PdfPageWaiter::Draw(int page, double dpi, int quarterTurns, QString& message) {
  QSizeF points = PageSize(page);
  if (quarterTurns % 2) points.transpose();
  std::optional<QImage> drawn;
  QEventLoop loop;
  // The optional tells "answered with a null image" from "not answered at all", which the code
  // after the loop depends on.
  renderer_.OnRendered = [&](const PdfPageRenderer::Job&, const QImage& image, const QString& why) {
    drawn = image;
    message = why;
    loop.quit();
  };
  renderer_.Request({{page, dpi, quarterTurns, PagePixels(points, dpi)}});
  // Request may deliver before it returns, when the document is already known to be unreadable.
  // The loop must not be entered then: a quit() made before exec() has no effect, and nothing
  // further would end it.
  if (!drawn) loop.exec();
  // The callback refers to locals of this call, so it must be gone before they are; an answer
  // could still arrive later if the loop was ended from outside.
  renderer_.OnRendered = nullptr;
  // An event loop ended from outside (the program quits) leaves the page undrawn.
  if (!drawn) message = QString::fromLatin1(kPageNotDrawnMessage);
  return drawn.value_or(QImage());
}

QString PageProgramPath() {
  const QString folder = QCoreApplication::applicationDirPath();
  const QString name = QString::fromLatin1(kPageProgramName);
  for (const QString& candidate : {folder + QLatin1Char('/') + name, folder + QStringLiteral("/../bin/") + name})
    if (QFileInfo(candidate).isExecutable()) return candidate;
  return {};
}

PdfPageRenderer::PdfPageRenderer(QObject* parent) : QObject(parent) {
  watch_.setSingleShot(true);
  // Covers one page: SendNext starts the timer, Received and Stop end it.
  connect(&watch_, &QTimer::timeout, this, [this] { Fail(QString::fromLatin1(kPageOverTimeMessage)); });
}

// Stop disconnects the process before killing it, so its finished signal cannot reach a renderer
// being destroyed.
PdfPageRenderer::~PdfPageRenderer() { Stop(); }

void PdfPageRenderer::StartSpareProgram() {
  QCoreApplication* application = QCoreApplication::instance();
  const QString program = PageProgramPath();
  if (!application || SpareProgram() || program.isEmpty()) return;
  auto* process = new QProcess(application);
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process->setProcessEnvironment(PageProgramEnvironment());
  // The process is the context object, so the handler goes with it and TakeSpareProgram can
  // disconnect it by naming that process.
  QObject::connect(application, &QCoreApplication::aboutToQuit, process, [process] {
    SpareProgram() = nullptr;
    process->kill();
    process->waitForFinished(5000);
    process->deleteLater();
  });
  process->start(program, {});
  SpareProgram() = process;
}

std::unique_ptr<PdfDocument> PdfPageRenderer::Open(const QString& file, const QByteArray& data,
                                                   const QByteArray& password) {
  SetDocument(nullptr);
  if (PageProgramPath().isEmpty())
    return file.isEmpty() ? PdfDocument::OpenData(data, password) : PdfDocument::OpenFile(file, password);
  if (file.isEmpty() && data.isEmpty()) throw EIEPdfError(kUnreadablePdfMessage);
  fileName_ = file;
  data_ = file.isEmpty() ? data : QByteArray();
  password_ = password;
  hasDocument_ = true;
  // The window waits for the opening as it would for Poppler's own; what
  // ends the program meanwhile is dealt with here, after the wait.
  inOpen_ = true;
  // While inOpen_ is set, ReadAnswers and Finished leave failures alone instead of calling Fail,
  // so the process and status are still there for the checks below.
  Start();
  QElapsedTimer clock;
  clock.start();
  // waitForReadyRead emits the signal that runs ReadAnswers, and that sets opened_ once the whole
  // page list is in; a long list may take several rounds. The limit is for all rounds together:
  // after 45 s, the next wait is at most 15 s.
  while (process_ && !opened_ && process_->state() != QProcess::NotRunning) {
    const qint64 left = kPageWallMilliseconds - clock.elapsed();
    if (left <= 0 || !process_->waitForReadyRead(int(left))) break;
  }
  inOpen_ = false;
  // A program that answered and then exited does not count as opened, since it could not draw.
  const bool opened = opened_ && openingStatus_ == uint32_t(OpeningStatus::Opened) && process_ &&
                      process_->state() == QProcess::Running;
  const uint32_t status = openingStatus_;
  if (!opened) {
    SetDocument(nullptr);
    throw EIEPdfError(status == uint32_t(OpeningStatus::InvalidPassword) ? kInvalidPasswordMessage
                                                                         : kUnreadablePdfMessage);
  }
  std::unique_ptr<PdfDocument> document = PdfDocument::Opened(file, data_, password, std::move(sizes_));
  sizes_.clear();
  // Kept only to be compared in SetDocument, never dereferenced; the caller owns the document.
  openedHere_ = document.get();
  return document;
}

void PdfPageRenderer::SetDocument(const PdfDocument* document) {
  // The document just opened keeps its program.
  if (document && document == openedHere_ && process_) {
    // Good for one use: giving the same pointer again, or another document that reuses the
    // address, starts a new program.
    openedHere_ = nullptr;
    return;
  }
  openedHere_ = nullptr;
  // Jobs of the previous document, the one being drawn included, are dropped without a call to
  // OnRendered.
  Stop();
  waiting_.clear();
  current_.reset();
  unreadable_ = false;
  hasDocument_ = document != nullptr;
  fileName_ = document ? document->FileName() : QString();
  data_ = document ? document->Data() : QByteArray();
  password_ = document ? document->Password() : QByteArray();
  // The program reads the document while the window lays out its pages.
  if (hasDocument_) Start();
}

void PdfPageRenderer::Start() {
  const QString program = PageProgramPath();
  if (program.isEmpty()) {
    unreadable_ = true;
    return;
  }
  QProcess* spare = TakeSpareProgram(this);
  process_ = spare ? spare : new QProcess(this);
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_->setProcessEnvironment(PageProgramEnvironment());
  connect(process_, &QProcess::readyReadStandardOutput, this, &PdfPageRenderer::ReadAnswers);
  connect(process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus) { Finished(exitCode); });
  // QProcess does not emit finished for a program that never started, so that case is passed on as
  // exit code -1.
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) Finished(-1);
  });
  opened_ = false;
  openingStatus_ = uint32_t(OpeningStatus::Unreadable);
  answer_.clear();
  if (!spare) process_->start(program, {});
  // A start that failed has already ended the program.
  if (!process_) return;
  QByteArray opening;
  // For a 3-byte password and a 6-byte file name the opening is 4 + 3 + 4 + 8 + 6 = 25 bytes. An
  // empty fileName_ is what selects the document's bytes as the source.
  Append(opening, uint32_t(password_.size()));
  opening += password_;
  const bool fromData = fileName_.isEmpty();
  const QByteArray source = fromData ? data_ : fileName_.toUtf8();
  Append(opening, uint32_t(fromData ? PageSourceKind::Data : PageSourceKind::File));
  Append(opening, uint64_t(source.size()));
  process_->write(opening);
  process_->write(source);
}

// Leaves current_ and waiting_ as they are: Fail still has to report the current job, and
// SetDocument clears both itself.
void PdfPageRenderer::Stop() {
  watch_.stop();
  incoming_.reset();
  if (!process_) return;
  QProcess* process = process_;
  // Cleared and disconnected before the kill, so the end caused here does not come back through
  // Finished as a page failure.
  process_ = nullptr;
  process->disconnect(this);
  process->kill();
  process->waitForFinished(5000);
  // It may be its own signal that got here.
  process->deleteLater();
}

// A job equal in every field to the one being drawn is not queued again. With page 3 at 96 dpi in
// progress, asking for 3 and 4 at 96 queues only 4, but page 3 at 192 is queued.
void PdfPageRenderer::Request(const std::vector<Job>& jobs) {
  waiting_.clear();
  for (const Job& job : jobs)
    if (!current_ || !(job == *current_)) waiting_.push_back(job);
  SendNext();
}

void PdfPageRenderer::SendNext() {
  if (current_ || waiting_.empty() || !hasDocument_) return;
  if (unreadable_) {
    // Nothing can be drawn: every page says so.
    const std::deque<Job> jobs = std::move(waiting_);
    waiting_.clear();
    for (const Job& job : jobs) Deliver(job, QImage(), QString::fromLatin1(kPageNotDrawnMessage));
    return;
  }
  if (!process_) Start();
  // A failed start has set unreadable_, so this second pass delivers whatever is still waiting as
  // not drawn and does not recurse again.
  if (!process_) return SendNext();
  current_ = waiting_.front();
  waiting_.pop_front();
  PageRequest request;
  request.page = current_->page;
  request.quarterTurns = current_->quarterTurns;
  request.dpi = current_->dpi;
  // Twice the bitmap at 4 bytes a pixel on top of the fixed 512 MB: 2,003,960 pixels give
  // 536,870,912 + 16,031,680 = 552,902,592 bytes.
  request.memoryAllowance = kPageMemoryAllowance + 2 * 4 * current_->pixels;
  request.cpuSecondsLimit = kPageCpuSeconds;
  QByteArray bytes;
  Append(bytes, request);
  process_->write(bytes);
  // The request may go out before the opening is answered, so for the first page this time can
  // include the rest of the opening.
  watch_.start(kPageWallMilliseconds);
}

// Output arrives in pieces of any size. Each early return waits for the next signal, with the
// progress so far held in answer_ and incoming_.
void PdfPageRenderer::ReadAnswers() {
  if (!process_) return;
  if (!opened_) {
    answer_ += process_->readAllStandardOutput();
    uint32_t status = 1, count = 0;
    if (answer_.size() < qsizetype(sizeof status)) return;
    std::memcpy(&status, answer_.constData(), sizeof status);
    if (status == uint32_t(OpeningStatus::Opened)) {
      if (answer_.size() < qsizetype(sizeof status + sizeof count)) return;
      std::memcpy(&count, answer_.constData() + sizeof status, sizeof count);
      // Refused before the count is used to size anything.
      if (count > kMaxOpeningPages) status = uint32_t(OpeningStatus::Unreadable);
    }
    // Three pages make 4 + 4 + 3 × 16 = 56 bytes; nothing is taken out of answer_ until all of
    // them are there.
    const qsizetype length = status == uint32_t(OpeningStatus::Opened)
                                 ? qsizetype(sizeof status + sizeof count + qsizetype(count) * 2 * sizeof(double))
                                 : qsizetype(sizeof status);
    if (answer_.size() < length) return;
    sizes_.clear();
    if (status == uint32_t(OpeningStatus::Opened)) {
      sizes_.reserve(count);
      const char* at = answer_.constData() + sizeof status + sizeof count;
      for (uint32_t i = 0; i < count; ++i, at += 2 * sizeof(double)) {
        double size[2];
        std::memcpy(size, at, sizeof size);
        sizes_.emplace_back(size[0], size[1]);
      }
    }
    // What remains may already be the start of the first page's reply, and is used below.
    answer_.remove(0, length);
    opened_ = true;
    openingStatus_ = status;
    if (status != uint32_t(OpeningStatus::Opened)) {
      unreadable_ = true;
      if (inOpen_) return;
      Fail(QString::fromLatin1(kPageNotDrawnMessage));
      return;
    }
  }
  // The page replies: the head through answer_, the pixels straight into
  // the page's image.
  while (current_ && process_) {
    if (!incoming_) {
      if (answer_.size() < qsizetype(sizeof(PageReply))) {
        // Asks only for what the 20-byte head still lacks, 8 bytes when 12 are at hand, so the
        // pixels stay in the process's buffer for the direct read.
        answer_ += process_->read(qint64(sizeof(PageReply)) - answer_.size());
        if (answer_.size() < qsizetype(sizeof(PageReply))) return;
      }
      PageReply reply;
      std::memcpy(&reply, answer_.constData(), sizeof reply);
      answer_.remove(0, qsizetype(sizeof reply));
      if (reply.status != 0) {
        Received(QImage());
        continue;
      }
      const qint64 pixelBytes = qint64(reply.height) * reply.bytesPerLine;
      // Allows 64 bytes of padding a line beyond the largest bitmap. With a head like this the end
      // of the reply cannot be found, so the program is ended rather than read further.
      if (reply.height <= 0 || reply.bytesPerLine <= 0 ||
          pixelBytes > kPdfMaxRenderPixels * 4 + qint64(reply.height) * 64) {
        Fail(QString::fromLatin1(kPageNotDrawnMessage));
        return;
      }
      incoming_.emplace();
      incoming_->reply = reply;
      QImage image = ImageOf(reply, nullptr);
      // Reading in place needs the same stride and total size. Otherwise, even for a reply ImageOf
      // rejects, the bytes are read into a buffer, so the next reply still begins at the right
      // place.
      if (!image.isNull() && image.bytesPerLine() == reply.bytesPerLine && image.sizeInBytes() == pixelBytes) {
        // Moved, not copied: a second reference would make bits() copy the image.
        incoming_->image = std::move(image);
        incoming_->at = reinterpret_cast<char*>(incoming_->image.bits());
      } else {
        incoming_->bytes.resize(qsizetype(pixelBytes));
        incoming_->at = incoming_->bytes.data();
      }
      incoming_->left = pixelBytes;
    }
    Incoming& in = *incoming_;
    // Pixels that came in together with the opening answer are used up before the process is read
    // again.
    if (!answer_.isEmpty()) {
      const qsizetype taken = qsizetype(std::min<qint64>(in.left, answer_.size()));
      std::memcpy(in.at, answer_.constData(), size_t(taken));
      answer_.remove(0, taken);
      in.at += taken;
      in.left -= taken;
    }
    while (in.left > 0) {
      const qint64 got = process_->read(in.at, in.left);
      // Nothing more for now; at and left keep the position for the next call.
      if (got <= 0) return;
      in.at += got;
      in.left -= got;
    }
    const QImage image = in.bytes.isEmpty() ? in.image : ImageOf(in.reply, in.bytes.constData());
    // Released before Received, which runs the callback and may send the next request; the local
    // image keeps the pixels alive, but `in` is no longer valid.
    incoming_.reset();
    Received(image);
  }
}

void PdfPageRenderer::Received(const QImage& image) {
  watch_.stop();
  // Copied and cleared before delivery, so that the callback sees Busy() false and may call
  // Request. If that sends a job, the SendNext below returns at once.
  const Job job = *current_;
  current_.reset();
  Deliver(job, image, image.isNull() ? QString::fromLatin1(kPageNotDrawnMessage) : QString());
  SendNext();
}

void PdfPageRenderer::Finished(int exitCode) {
  if (inOpen_) return;
  if (exitCode == kPageOverMemoryExit) return Fail(QString::fromLatin1(kPageOverMemoryMessage));
  if (exitCode == kPageOverTimeExit) return Fail(QString::fromLatin1(kPageOverTimeMessage));
  // A program that could not start or open the document draws nothing.
  if (exitCode == -1 || !opened_) unreadable_ = true;
  // A program that breaks down after the opening gets here with unreadable_ still false: only the
  // current page fails, and a new program is started for the next.
  Fail(QString::fromLatin1(kPageNotDrawnMessage));
}

void PdfPageRenderer::Fail(const QString& message) {
  // The program is done with: the page it was drawing fails and the next
  // one starts another.
  Stop();
  // Taken out before delivery, as in Received; it is empty when the program ended between pages,
  // and then nothing is reported.
  const std::optional<Job> job = current_;
  current_.reset();
  if (job) Deliver(*job, QImage(), message);
  SendNext();
}

void PdfPageRenderer::Deliver(const Job& job, const QImage& image, const QString& message) {
  if (OnRendered) OnRendered(job, image, message);
}

}  // namespace ktv::pdf
