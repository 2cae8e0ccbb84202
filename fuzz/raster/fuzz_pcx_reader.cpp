// The PCX reader and the DCX page reader on any bytes; a PCX image that
// decodes is written back and read again.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/image/pcx/PCX.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Modes 0 and 1 differ only in the last argument of the PCX reader; mode 2 goes to the DCX
  // reader.
  for (int mode = 0; mode < 3; ++mode) {
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    TIOParams params;
    TIEBitmap bitmap;
    if (mode == 2) {
      // The page comes from the input length, so it lies in 0 to 4: 12 bytes picks page 2.
      params.SetImageIndex(int32_t(size % 5));
      IEDCXReadStream(stream, bitmap, params, false, progress);
      continue;
    }
    ReadPcxStream(stream, bitmap, params, stream.Size(), progress, mode == 1);
    if (aborting || mode == 1 || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > 65536) continue;
    TMemoryStream out;
    // These params were filled for the source file, so the depth is set again from the bitmap: 1
    // bit x 1 sample for ie1g, otherwise 8 x 3, or 24 bits per pixel.
    params.SetBitsPerSample(bitmap.PixelFormat() == ie1g ? 1 : 8);
    params.SetSamplesPerPixel(bitmap.PixelFormat() == ie1g ? 1 : 3);
    WritePcxStream(out, bitmap, params, progress);
    out.SetPosition(0);
    TIEBitmap back;
    TIOParams backParams;
    ReadPcxStream(out, back, backParams, out.Size(), progress, false);
    if (aborting || back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) std::abort();
  }
  return 0;
}
