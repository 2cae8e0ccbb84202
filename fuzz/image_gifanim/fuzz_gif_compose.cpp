// GIF frame composition over any bytes: stepping through the frames with the
// cache and composing a late frame from scratch must not crash or hang.
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/common/Stream.h"
#include "formats/image/gifanim/GIFComposition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIEGIFAnimation animation;
  if (animation.Open(std::make_unique<TMemoryStream>(std::vector<uint8_t>(data, data + size)), "fuzz.gif")) {
    TIEBitmap frame;
    int32_t delay = 0;
    for (int i = 0; i < 4 && animation.NextFrame(frame, delay); ++i) {
    }
  }
  TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  TIOParams params;
  params.SetImageIndex(3);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TIEBitmap bitmap;
  IEComposeGIFFrame(stream, "", bitmap, params, progress, nullptr);
  return 0;
}
