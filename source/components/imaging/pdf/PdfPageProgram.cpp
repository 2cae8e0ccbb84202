// ktv_pdfpage: draws the pages the PDF view asks for (PdfPageProtocol.h),
// reading requests on its input and answering on its output.  A watch
// thread ends the program when the page being drawn adds more resident
// memory, or takes more processor time, than the request allows.
#include "components/imaging/pdf/PdfDocument.h"
#include "components/imaging/pdf/PdfEngine.h"
#include "components/imaging/pdf/PdfPageProtocol.h"

#include <QImage>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using namespace ktv::pdf;

// Documents beyond this are not read from the pipe.
constexpr uint64_t kMaxSourceBytes = uint64_t(1) << 32;
constexpr auto kWatchInterval = std::chrono::milliseconds(10);

bool ReadAll(void* to, size_t size) {
  auto* at = static_cast<char*>(to);
  while (size > 0) {
    const ssize_t got = read(STDIN_FILENO, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= size_t(got);
  }
  return true;
}

bool WriteAll(const void* from, size_t size) {
  const auto* at = static_cast<const char*>(from);
  while (size > 0) {
    const ssize_t put = write(STDOUT_FILENO, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    size -= size_t(put);
  }
  return true;
}

bool ReadBytes(QByteArray& bytes, uint64_t size) {
  if (size > kMaxSourceBytes) return false;
  bytes.resize(qsizetype(size));
  return ReadAll(bytes.data(), size_t(size));
}

int64_t ResidentBytes() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  long long total = 0, resident = 0;
  if (got <= 0 || std::sscanf(text, "%lld %lld", &total, &resident) != 2) return 0;
  return resident * sysconf(_SC_PAGESIZE);
}

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The bounds of the page being drawn; the watch thread reads them.
std::atomic<int64_t> gMemoryLimit{0};
std::atomic<double> gCpuDeadline{0};

void Watch() {
  for (;;) {
    std::this_thread::sleep_for(kWatchInterval);
    const int64_t memory = gMemoryLimit.load();
    if (memory > 0 && ResidentBytes() > memory) _exit(kPageOverMemoryExit);
    const double deadline = gCpuDeadline.load();
    if (deadline > 0 && CpuSeconds() > deadline) _exit(kPageOverTimeExit);
  }
}

// The document, or null with the status to answer.
std::unique_ptr<PdfDocument> Open(OpeningStatus& status) {
  status = OpeningStatus::Unreadable;
  uint32_t passwordSize = 0, kind = 0;
  uint64_t sourceSize = 0;
  QByteArray password, source;
  if (!ReadAll(&passwordSize, sizeof passwordSize) || !ReadBytes(password, passwordSize)) return nullptr;
  if (!ReadAll(&kind, sizeof kind) || !ReadAll(&sourceSize, sizeof sourceSize) || !ReadBytes(source, sourceSize))
    return nullptr;
  // The opening, and the sizes answered with it, have bounds of their own
  // as a page has (main lifts them).
  gMemoryLimit = ResidentBytes() + kOpeningMemoryAllowance;
  gCpuDeadline = CpuSeconds() + kOpeningCpuSeconds;
  try {
    std::unique_ptr<PdfDocument> document;
    if (PageSourceKind(kind) == PageSourceKind::File) document = PdfDocument::OpenFile(QString::fromUtf8(source), password);
    if (PageSourceKind(kind) == PageSourceKind::Data) document = PdfDocument::OpenData(source, password);
    if (document && uint32_t(document->PageCount()) <= kMaxOpeningPages) status = OpeningStatus::Opened;
    return status == OpeningStatus::Opened ? std::move(document) : nullptr;
  } catch (const EIEPdfError& error) {
    if (std::strcmp(error.what(), kInvalidPasswordMessage) == 0) status = OpeningStatus::InvalidPassword;
  }
  return nullptr;
}

// The answer to the opening: the status, then the pages' sizes.
bool AnswerOpening(const PdfDocument* document, OpeningStatus status) {
  QByteArray answer;
  const auto append = [&answer](const auto& value) {
    answer.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  append(uint32_t(status));
  if (document) {
    append(uint32_t(document->PageCount()));
    for (int i = 0; i < document->PageCount(); ++i) {
      const QSizeF size = document->PageSize(i);
      append(double(size.width()));
      append(double(size.height()));
    }
  }
  return WriteAll(answer.constData(), size_t(answer.size()));
}

bool Answer(const PdfDocument& document, const PageRequest& request) {
  gMemoryLimit = request.memoryAllowance > 0 ? ResidentBytes() + request.memoryAllowance : 0;
  gCpuDeadline = request.cpuSecondsLimit > 0 ? CpuSeconds() + request.cpuSecondsLimit : 0;
  QImage image;
  try {
    image = document.Render(request.page, request.dpi, request.quarterTurns);
  } catch (const EIEPdfError&) {
  }
  gCpuDeadline = 0;
  if (image.depth() != 32) image = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32);
  PageReply reply;
  reply.status = image.isNull() ? 1 : 0;
  if (!image.isNull()) {
    reply.width = image.width();
    reply.height = image.height();
    reply.bytesPerLine = int32_t(image.bytesPerLine());
    reply.format = int32_t(image.format());
  }
  if (!WriteAll(&reply, sizeof reply)) return false;
  return image.isNull() || WriteAll(image.constBits(), size_t(image.sizeInBytes()));
}

}  // namespace

int main() {
  // Every run draws, so Poppler is linked here rather than loaded.
  ktv::pdf::UseLinkedPdfEngine(&ktvOpenPdf, &ktvPdfEngineVersion);
  std::thread(Watch).detach();
  OpeningStatus status = OpeningStatus::Unreadable;
  const std::unique_ptr<PdfDocument> document = Open(status);
  if (!AnswerOpening(document.get(), status) || !document) return 1;
  gMemoryLimit = 0;
  gCpuDeadline = 0;
  PageRequest request;
  while (ReadAll(&request, sizeof request))
    if (!Answer(*document, request)) return 1;
  return 0;
}
