// The BMP reader on any bytes, with and without a file header and alpha, in
// both pixel layouts; an image it decodes is written back and read again.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "formats/image/bmp/BMP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 3; ++mode) {
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    TIOParams params;
    params.SetNativePixelFormat(mode == 1);
    TIEBitmap bitmap;
    std::unique_ptr<TIEMask> mask;
    BMPReadStream(stream, bitmap, 0, params, progress, false, mode == 2, mask, mode == 1);
    if (mask && (mask->Width() != bitmap.Width() || mask->Height() != bitmap.Height())) std::abort();
    if (aborting || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > 65536) continue;
    if (mask) bitmap.CopyFromTIEMask(*mask);
    TMemoryStream out;
    BMPWriteStream(out, bitmap, params, progress, true);
    out.SetPosition(0);
    TIEBitmap back;
    TIOParams backParams;
    std::unique_ptr<TIEMask> backMask;
    BMPReadStream(out, back, 0, backParams, progress, false, false, backMask, false);
    if (aborting || back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) std::abort();
  }
  return 0;
}
