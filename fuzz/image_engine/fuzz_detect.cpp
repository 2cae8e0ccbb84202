// Content detection over any bytes: the chain and every content test must
// never raise, read past the data or move the stream, from any start.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/common/Stream.h"
#include "formats/image/engine/ContentDetection.h"
#include "formats/image/engine/ContentTests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  for (int64_t start : {int64_t(0), int64_t(size / 2)}) {
    stream.SetPosition(start);
    FindStreamFormat(stream);
    if (stream.Position() != start) std::abort();
    IsTIFFStream(stream);
    IsDNGStream(stream);
    IsHDPStream(stream);
    TryPXM(stream, true);
    IETryALL(stream);
    CurFrameCount(stream);
    if (stream.Position() != start) std::abort();
  }
  return 0;
}
