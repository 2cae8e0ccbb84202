// ktv_pdfpage: draws the pages the PDF view asks for (PdfPageProtocol.h),
// reading requests on its input and answering on its output.  Poppler's
// own C++ binding draws them as its Qt binding does (the same renderer and
// hints), without Qt and the window system's libraries.  A watch
// thread ends the program when the page being drawn adds more resident
// memory, or takes more processor time, than the request allows.
#include "components/imaging/pdf/PdfLimits.h"
#include "components/imaging/pdf/PdfPageProtocol.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

bool ReadBytes(std::vector<char>& bytes, uint64_t size) {
  if (size > kMaxSourceBytes) return false;
  bytes.resize(size_t(size));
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

// Poppler's own error lines go nowhere: a failure reaches the view as a status.
void Quiet(const std::string&, void*) {}

// The document, or null with the status to answer.
std::unique_ptr<poppler::document> Open(OpeningStatus& status) {
  status = OpeningStatus::Unreadable;
  uint32_t passwordSize = 0, kind = 0;
  uint64_t sourceSize = 0;
  std::vector<char> password, source;
  if (!ReadAll(&passwordSize, sizeof passwordSize) || !ReadBytes(password, passwordSize)) return nullptr;
  if (!ReadAll(&kind, sizeof kind) || !ReadAll(&sourceSize, sizeof sourceSize) || !ReadBytes(source, sourceSize))
    return nullptr;
  // The opening, and the sizes answered with it, have bounds of their own
  // as a page has (main lifts them).
  gMemoryLimit = ResidentBytes() + kOpeningMemoryAllowance;
  gCpuDeadline = CpuSeconds() + kOpeningCpuSeconds;
  // The password is tried as the owner's and as the user's.
  const std::string secret(password.begin(), password.end());
  std::unique_ptr<poppler::document> document;
  if (PageSourceKind(kind) == PageSourceKind::File && !source.empty())
    document.reset(poppler::document::load_from_file(std::string(source.begin(), source.end()), secret, secret));
  if (PageSourceKind(kind) == PageSourceKind::Data && !source.empty())
    document.reset(poppler::document::load_from_data(&source, secret, secret));
  if (!document) return nullptr;
  if (document->is_locked()) {
    status = OpeningStatus::InvalidPassword;
    return nullptr;
  }
  if (document->pages() < 0 || uint32_t(document->pages()) > kMaxOpeningPages) return nullptr;
  status = OpeningStatus::Opened;
  return document;
}

// A page's size in points as shown upright (its own rotation applied), or
// zero for a page without a usable size.
std::pair<double, double> PageSize(const poppler::document& document, int index) {
  const std::unique_ptr<poppler::page> page(document.create_page(index));
  if (!page) return {0, 0};
  const poppler::rectf box = page->page_rect();
  double width = box.width(), height = box.height();
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return {0, 0};
  const auto turned = page->orientation();
  if (turned == poppler::page::landscape || turned == poppler::page::seascape) std::swap(width, height);
  return {width, height};
}

// The answer to the opening: the status, then the pages' sizes.
bool AnswerOpening(const poppler::document* document, OpeningStatus status, std::vector<std::pair<double, double>>& sizes) {
  std::vector<char> answer;
  const auto append = [&answer](const auto& value) {
    const auto* bytes = reinterpret_cast<const char*>(&value);
    answer.insert(answer.end(), bytes, bytes + sizeof value);
  };
  append(uint32_t(status));
  if (document) {
    append(uint32_t(document->pages()));
    for (int i = 0; i < document->pages(); ++i) {
      sizes.push_back(PageSize(*document, i));
      append(sizes.back().first);
      append(sizes.back().second);
    }
  }
  return WriteAll(answer.data(), answer.size());
}

poppler::rotation_enum RotationOf(int quarterTurns) {
  switch (((quarterTurns % 4) + 4) % 4) {
    case 1: return poppler::rotate_90;
    case 2: return poppler::rotate_180;
    case 3: return poppler::rotate_270;
    default: return poppler::rotate_0;
  }
}

// The page drawn, or a null image: beyond the largest image a page may
// give, or not drawn.
poppler::image Draw(const poppler::document& document, const std::pair<double, double>& size,
                    const PageRequest& request) {
  if (!(size.first > 0) || !(request.dpi > 0) || !std::isfinite(request.dpi)) return {};
  const double width = std::ceil(size.first * request.dpi / 72.0);
  const double height = std::ceil(size.second * request.dpi / 72.0);
  if (width > kPdfMaxRenderSide || height > kPdfMaxRenderSide || width * height > double(kPdfMaxRenderPixels)) return {};
  const std::unique_ptr<poppler::page> page(document.create_page(request.page));
  if (!page) return {};
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_argb32);
  return renderer.render_page(page.get(), request.dpi, request.dpi, -1, -1, -1, -1, RotationOf(request.quarterTurns));
}

bool Answer(const poppler::document& document, const std::vector<std::pair<double, double>>& sizes,
            const PageRequest& request) {
  gMemoryLimit = request.memoryAllowance > 0 ? ResidentBytes() + request.memoryAllowance : 0;
  gCpuDeadline = request.cpuSecondsLimit > 0 ? CpuSeconds() + request.cpuSecondsLimit : 0;
  poppler::image image;
  if (request.page >= 0 && size_t(request.page) < sizes.size()) image = Draw(document, sizes[size_t(request.page)], request);
  gCpuDeadline = 0;
  PageReply reply;
  const bool drawn = image.is_valid() && image.format() == poppler::image::format_argb32 && image.width() > 0 &&
                     image.height() > 0 && image.bytes_per_row() >= image.width() * 4;
  reply.status = drawn ? 0 : 1;
  if (!drawn) return WriteAll(&reply, sizeof reply);
  reply.width = image.width();
  reply.height = image.height();
  reply.bytesPerLine = image.bytes_per_row();
  reply.format = kPageFormatRgb32;
  // Opaque, as the paper is: the fourth byte of each pixel is its alpha.
  char* pixels = image.data();
  const size_t rowBytes = size_t(reply.width) * 4;
  for (int y = 0; y < reply.height; ++y) {
    char* row = pixels + size_t(y) * size_t(reply.bytesPerLine);
    for (size_t x = 3; x < rowBytes; x += 4) row[x] = char(0xFF);
  }
  return WriteAll(&reply, sizeof reply) && WriteAll(pixels, size_t(reply.height) * size_t(reply.bytesPerLine));
}

}  // namespace

int main() {
  poppler::set_debug_error_function(&Quiet, nullptr);
  std::thread(Watch).detach();
  OpeningStatus status = OpeningStatus::Unreadable;
  const std::unique_ptr<poppler::document> document = Open(status);
  std::vector<std::pair<double, double>> sizes;
  if (!AnswerOpening(document.get(), status, sizes) || !document) return 1;
  gMemoryLimit = 0;
  gCpuDeadline = 0;
  PageRequest request;
  while (ReadAll(&request, sizeof request))
    if (!Answer(*document, sizes, request)) return 1;
  return 0;
}
