// Loads from web addresses, frame and page steps, and the worker calls of
// the thread rule (every call runs on the caller's thread here).
#include "formats/image/engine/RedorIvIO.h"

#include "formats/common/Stream.h"
#include "formats/image/engine/ContentDetection.h"
#include "formats/image/engine/EngineStreams.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/UrlDownload.h"

// The type is looked for in the downloaded bytes first; the name in the URL's path counts only
// when the content tells nothing.
bool TRedorIvIO::LoadFromURL(const std::string& url) {
  SetAborting(false);
  lastError_.clear();
  DoBeginWork(ieftBeforeLoad);
  TIEDownload download;
  if (!IEGetFromURL(url, download, aborting_, [this](int32_t percent) { DoIntProgress(percent); })) {
    Fail(download.Error);
    DoFinishWork(ieftAborted);
    return false;
  }
  TMemoryStream data(std::move(download.Bytes));
  int32_t type = FindStreamFormat(data);
  // The load must start at byte 0, wherever the detection left the position.
  data.SetPosition(0);
  if (type == ioUnknown) type = IEFilenameToFileFormat(download.Path);
  const bool result = type != ioUnknown && LoadFromStream(data, type);
  if (type == ioUnknown) Fail("Unknown file format");
  if (Aborting()) DoFinishWork(ieftAborted);
  return result && !Aborting();
}

namespace {

// Keeps the target within 0 to count - 1: with 5 pages at index 4, next stays at 4 and prior gives
// 3. A count of 0 gives 0 for each destination.
int32_t SeekTarget(TIEIOSeekDestination destination, const TIOParams& p) {
  switch (destination) {
    case ieioSeekFirst: return 0;
    case ieioSeekPrior: return std::max(0, p.ImageIndex() - 1);
    case ieioSeekNext: return std::max(0, std::min(p.ImageCount() - 1, p.ImageIndex() + 1));
    case ieioSeekLast: return std::max(0, p.ImageCount() - 1);
  }
  return 0;
}

}  // namespace

int32_t TRedorIvIO::Seek(TIEIOSeekDestination destination, const std::string& fileName) {
  TIOParams& p = GetParams();
  const int32_t target = SeekTarget(destination, p);
  const std::string file = fileName.empty() ? IEFromU16(p.FileName()) : fileName;
  // With no new name, a step that lands on the current page returns without a load, as next does
  // on the last page; a given name is loaded in either case.
  if (fileName.empty() && target == p.ImageIndex()) return target;
  p.SetImageIndex(target);
  return LoadFromFile(file, true) ? target : -1;
}

int32_t TRedorIvIO::Seek(TIEIOSeekDestination destination, TStream& stream, int32_t fileType) {
  TIOParams& p = GetParams();
  const int32_t target = SeekTarget(destination, p);
  // Set before the load, which picks the page by this index. Unlike the file overload, an
  // unchanged target is loaded again.
  p.SetImageIndex(target);
  return LoadFromStream(stream, fileType) ? target : -1;
}
