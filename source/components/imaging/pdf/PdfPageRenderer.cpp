#include "components/imaging/pdf/PdfPageRenderer.h"

#include "components/imaging/pdf/PdfPageProtocol.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ktv::pdf {

namespace {

template <typename Value>
void Append(QByteArray& to, const Value& value) {
  to.append(reinterpret_cast<const char*>(&value), sizeof value);
}

bool IsPageFormat(int32_t format) {
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
         format == QImage::Format_ARGB32_Premultiplied;
}

// The pixels of a reply, checked against what a page may be.
QImage ImageOf(const PageReply& reply, const char* pixels) {
  if (reply.width <= 0 || reply.height <= 0 || reply.width > kPdfMaxRenderSide || reply.height > kPdfMaxRenderSide ||
      qint64(reply.width) * reply.height > kPdfMaxRenderPixels || !IsPageFormat(reply.format) ||
      reply.bytesPerLine < reply.width * 4)
    return QImage();
  QImage image(reply.width, reply.height, QImage::Format(reply.format));
  if (image.isNull()) return image;
  for (int y = 0; y < reply.height; ++y)
    std::memcpy(image.scanLine(y), pixels + qint64(y) * reply.bytesPerLine, size_t(reply.width) * 4);
  return image;
}

}  // namespace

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
  renderer_.OnRendered = [&](const PdfPageRenderer::Job&, const QImage& image, const QString& why) {
    drawn = image;
    message = why;
    loop.quit();
  };
  renderer_.Request({{page, dpi, quarterTurns, PagePixels(points, dpi)}});
  if (!drawn) loop.exec();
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
  connect(&watch_, &QTimer::timeout, this, [this] { Fail(QString::fromLatin1(kPageOverTimeMessage)); });
}

PdfPageRenderer::~PdfPageRenderer() { Stop(); }

void PdfPageRenderer::SetDocument(const PdfDocument* document) {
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
  process_ = new QProcess(this);
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  connect(process_, &QProcess::readyReadStandardOutput, this, &PdfPageRenderer::ReadAnswers);
  connect(process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus) { Finished(exitCode); });
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) Finished(-1);
  });
  opened_ = false;
  answer_.clear();
  process_->start(program, {});
  // A start that failed has already ended the program.
  if (!process_) return;
  QByteArray opening;
  Append(opening, uint32_t(password_.size()));
  opening += password_;
  const bool fromData = fileName_.isEmpty();
  const QByteArray source = fromData ? data_ : fileName_.toUtf8();
  Append(opening, uint32_t(fromData ? PageSourceKind::Data : PageSourceKind::File));
  Append(opening, uint64_t(source.size()));
  process_->write(opening);
  process_->write(source);
}

void PdfPageRenderer::Stop() {
  watch_.stop();
  if (!process_) return;
  QProcess* process = process_;
  process_ = nullptr;
  process->disconnect(this);
  process->kill();
  process->waitForFinished(5000);
  // It may be its own signal that got here.
  process->deleteLater();
}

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
  if (!process_) return SendNext();
  current_ = waiting_.front();
  waiting_.pop_front();
  PageRequest request;
  request.page = current_->page;
  request.quarterTurns = current_->quarterTurns;
  request.dpi = current_->dpi;
  request.memoryAllowance = kPageMemoryAllowance + 2 * 4 * current_->pixels;
  request.cpuSecondsLimit = kPageCpuSeconds;
  QByteArray bytes;
  Append(bytes, request);
  process_->write(bytes);
  watch_.start(kPageWallMilliseconds);
}

void PdfPageRenderer::ReadAnswers() {
  if (!process_) return;
  answer_ += process_->readAllStandardOutput();
  if (!opened_) {
    if (answer_.size() < qsizetype(sizeof(uint32_t))) return;
    uint32_t status = 1;
    std::memcpy(&status, answer_.constData(), sizeof status);
    answer_.remove(0, sizeof status);
    opened_ = true;
    if (status != 0) {
      unreadable_ = true;
      Fail(QString::fromLatin1(kPageNotDrawnMessage));
      return;
    }
  }
  while (current_ && answer_.size() >= qsizetype(sizeof(PageReply))) {
    PageReply reply;
    std::memcpy(&reply, answer_.constData(), sizeof reply);
    const qint64 pixelBytes = reply.status == 0 ? qint64(reply.height) * reply.bytesPerLine : 0;
    if (reply.status == 0 && (reply.height <= 0 || reply.bytesPerLine <= 0 ||
                              pixelBytes > kPdfMaxRenderPixels * 4 + qint64(reply.height) * 64)) {
      Fail(QString::fromLatin1(kPageNotDrawnMessage));
      return;
    }
    if (answer_.size() < qsizetype(sizeof reply) + pixelBytes) return;
    const QImage image = reply.status == 0 ? ImageOf(reply, answer_.constData() + sizeof reply) : QImage();
    answer_.remove(0, qsizetype(sizeof reply + pixelBytes));
    watch_.stop();
    const Job job = *current_;
    current_.reset();
    Deliver(job, image, image.isNull() ? QString::fromLatin1(kPageNotDrawnMessage) : QString());
    SendNext();
  }
}

void PdfPageRenderer::Finished(int exitCode) {
  if (exitCode == kPageOverMemoryExit) return Fail(QString::fromLatin1(kPageOverMemoryMessage));
  if (exitCode == kPageOverTimeExit) return Fail(QString::fromLatin1(kPageOverTimeMessage));
  // A program that could not start or open the document draws nothing.
  if (exitCode == -1 || !opened_) unreadable_ = true;
  Fail(QString::fromLatin1(kPageNotDrawnMessage));
}

void PdfPageRenderer::Fail(const QString& message) {
  // The program is done with: the page it was drawing fails and the next
  // one starts another.
  Stop();
  const std::optional<Job> job = current_;
  current_.reset();
  if (job) Deliver(*job, QImage(), message);
  SendNext();
}

void PdfPageRenderer::Deliver(const Job& job, const QImage& image, const QString& message) {
  if (OnRendered) OnRendered(job, image, message);
}

}  // namespace ktv::pdf
