/*
 * Turns a file name into a loaded graphic. TPicture::LoadFromFile looks up a class by the
 * extension, creates an object of it, and TGraphic::LoadFromFile hands that object the whole file
 * as a memory stream. The lookups share one registry, whose lock is held only while its lists are
 * read or changed. They return bare class pointers, so a class's info must outlive its use, and a
 * class must be registered before a file of its kind is loaded.
 */
#include "platform/picture/Picture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <sys/stat.h>

#include <QImage>

#include "formats/common/AsciiCase.h"
#include "formats/common/Limits.h"
#include "formats/common/Stream.h"

namespace ktv::picture {

// Climbs the Parent links, so a class counts as its own ancestor; a null on either side gives
// false.
bool InheritsFrom(TGraphicClass cls, TGraphicClass ancestor) {
  for (; cls; cls = cls->Parent)
    if (cls == ancestor) return true;
  return false;
}

void TGraphic::LoadFromFile(const std::string& fileName) {
  TMemoryStream stream(ReadFileBlock(fileName));
  LoadFromStream(stream);
}

void TGraphic::SaveToStream(TStream&) { throw EInvalidGraphicOperation("This picture cannot be saved."); }

void TGraphic::Progress(TProgressStage stage, uint8_t percentDone, bool redrawNow, const TProgressRect& rect,
                        const std::string& message) {
  // Calling an empty std::function would throw, so having no handler is allowed.
  if (OnProgress) OnProgress(*this, stage, percentDone, redrawNow, rect, message);
}

std::vector<uint8_t> ReadFileBlock(const std::string& fileName) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(fileName.c_str(), "rb"), &std::fclose);
  if (!file) throw EOSError(fileName + ": " + std::strerror(errno));
  // Read straight into a block of the file's size; a file that grows or a
  // stream without a size is read on in chunks.
  std::vector<uint8_t> bytes;
  struct stat status {};
  if (fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    // Checked before the resize, so an oversized file fails without its memory being allocated.
    if (status.st_size > limits::kMaxInMemoryBytes) throw EOSError(fileName + ": " + std::strerror(EFBIG));
    bytes.resize(size_t(status.st_size));
    // Shrinks to what was really read, in case the file became shorter after fstat.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
  }
  uint8_t chunk[1 << 16];
  // Runs after a full read too, as only a read of 0 bytes proves the end. A pipe of 150000 bytes
  // arrives as 65536, 65536 and 18928.
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    if (got == 0) break;
    if (static_cast<int64_t>(bytes.size() + got) > limits::kMaxInMemoryBytes)
      throw EOSError(fileName + ": " + std::strerror(EFBIG));
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  // fread returns 0 at the end and on failure alike; the stream's error flag tells them apart and
  // also covers the first read.
  if (std::ferror(file.get())) throw EOSError(fileName + ": " + std::strerror(EIO));
  // An empty file cannot be mapped, and fails as the mapping would.
  if (bytes.empty()) throw EOSError(fileName + ": " + std::strerror(EINVAL));
  return bytes;
}

namespace {

struct Registry {
  std::mutex lock;
  std::vector<TPicture::Registration> formats;  // registration order
  std::vector<std::pair<uint16_t, TGraphicClass>> clipboard;
};

// Never destroyed: lists of readers may withdraw their classes during exit.
Registry& TheRegistry() {
  // Built on the first call, so registrations made during static initialisation find it ready.
  static Registry* registry = new Registry;
  return *registry;
}

std::string ExtensionOf(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension, while "x.tar.gz"
  // gives "gz".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fileName.substr(dot + 1);
}

std::string WithoutDot(std::string extension) {
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  return extension;
}

}  // namespace

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description, TGraphicClass cls) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  // Duplicates are kept, so an older entry takes over again once the newer class is unregistered.
  registry.formats.push_back({WithoutDot(extension), description, cls});
}

void TPicture::UnregisterGraphicClass(TGraphicClass cls) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  std::erase_if(registry.formats, [cls](const Registration& entry) { return entry.Class == cls; });
  std::erase_if(registry.clipboard, [cls](const auto& entry) { return entry.second == cls; });
}

void TPicture::RegisterClipboardFormat(uint16_t format, TGraphicClass cls) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  registry.clipboard.emplace_back(format, cls);
}

TGraphicClass TPicture::ClassForExtension(const std::string& extension) {
  const std::string wanted = WithoutDot(extension);
  if (wanted.empty()) return nullptr;
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  for (auto it = registry.formats.rbegin(); it != registry.formats.rend(); ++it)
    if (AsciiUpperCase(it->Extension) == AsciiUpperCase(wanted)) return it->Class;
  return nullptr;
}

TGraphicClass TPicture::ClassForFile(const std::string& fileName) { return ClassForExtension(ExtensionOf(fileName)); }

TGraphicClass TPicture::ClassForClipboardFormat(uint16_t format) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  for (auto it = registry.clipboard.rbegin(); it != registry.clipboard.rend(); ++it)
    if (it->first == format) return it->second;
  return nullptr;
}

std::vector<TPicture::Registration> TPicture::Registrations() {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  // The copy is made before the guard lets go of the lock.
  return registry.formats;
}

void TPicture::LoadFromFile(const std::string& fileName) {
  const TGraphicClass cls = ClassForFile(fileName);
  if (!cls) throw EInvalidGraphic("Unknown picture file extension (." + ExtensionOf(fileName) + ")");
  std::unique_ptr<TGraphic> graphic = cls->Create();
  graphic->LoadFromFile(fileName);
  // Replaced only after the load succeeded; an exception leaves the previous graphic in place.
  graphic_ = std::move(graphic);
}

}  // namespace ktv::picture
