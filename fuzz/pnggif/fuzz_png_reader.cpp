// The PNG reader on any bytes, in both layouts; a decoded image is written
// back and read again.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/image/png/PNG.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The flag, progress record and stream are made anew in each pass, so a failure in one layout
  // cannot affect the other.
  for (bool native : {false, true}) {
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    TIOParams params;
    params.SetNativePixelFormat(native);
    TIEBitmap bitmap;
    ReadPNGStream(stream, bitmap, params, progress, false);
    // The product is taken in 64 bits so that large declared sizes cannot overflow. The limit
    // equals 256 x 256 pixels.
    if (aborting || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > 65536) continue;
    TMemoryStream out;
    TIOParams writeParams;
    writeParams.SetSamplesPerPixel(native ? 1 : 3);
    WritePNGStream(out, bitmap, writeParams, progress, nullptr);
    out.SetPosition(0);
    TIEBitmap back;
    TIOParams backParams;
    ReadPNGStream(out, back, backParams, progress, false);
    // Writing and reading back share one flag, so a failure in either ends here. Only the size is
    // compared, not the pixels.
    if (aborting || back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) std::abort();
  }
  return 0;
}
