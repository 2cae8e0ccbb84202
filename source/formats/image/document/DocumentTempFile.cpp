/*
 * Makes temporary files without a name: asks the registered provider for a folder, creates a
 * uniquely named file there, reopens it as a stream and removes the name while the stream keeps
 * the file alive.
 */
#include "formats/image/document/DocumentTempFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

namespace {

std::mutex gProviderLock;
std::function<std::string()> gProvider;

}  // namespace

void IESetDocumentTempFolder(std::function<std::string()> provider) {
  std::lock_guard<std::mutex> lock(gProviderLock);
  gProvider = std::move(provider);
}

std::unique_ptr<TStream> IECreateDocumentTempFile() {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(gProviderLock);
    // The provider runs under the lock, so it must not call IESetDocumentTempFolder itself.
    if (gProvider) folder = gProvider();
  }
  if (folder.empty()) return nullptr;
  if (folder.back() != '/') folder += '/';
  std::string name = folder + "ktvdoc_XXXXXX";
  // mkostemp overwrites the six X in place, so name is the real path for the fallback open and the
  // unlink below.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw EFormatError("Cannot create a temporary file in \"" + folder + "\"");
  // The open file is reached through its descriptor where /proc allows,
  // else by its name, which goes at once either way.
  std::unique_ptr<TStream> stream;
  try {
    try {
      stream = std::make_unique<TFileStream>("/proc/self/fd/" + std::to_string(fd), TFileStream::Mode::ReadWrite);
    } catch (const EFormatError&) {
      stream = std::make_unique<TFileStream>(name, TFileStream::Mode::ReadWrite);
    }
  } catch (...) {
    ::unlink(name.c_str());
    ::close(fd);
    throw;
  }
  ::unlink(name.c_str());
  ::close(fd);
  return stream;
}
