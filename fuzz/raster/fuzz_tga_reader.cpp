// The Targa reader on any bytes, with and without alpha and as a header
// read; an image that decodes is written back and read again.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "formats/image/tga/TGA.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 3; ++mode) {
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    TIOParams params;
    TIEBitmap bitmap;
    std::unique_ptr<TIEMask> mask;
    ReadTGAStream(stream, bitmap, params, progress, mode == 2, mask, mode == 1);
    if (mask && (mask->Width() != bitmap.Width() || mask->Height() != bitmap.Height())) std::abort();
    if (aborting || mode == 2 || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > 65536) continue;
    TMemoryStream out;
    WriteTGAStream(out, bitmap, params, progress, mask.get());
    out.SetPosition(0);
    TIEBitmap back;
    TIOParams backParams;
    std::unique_ptr<TIEMask> backMask;
    ReadTGAStream(out, back, backParams, progress, false, backMask, false);
    if (aborting || back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) std::abort();
  }
  return 0;
}
