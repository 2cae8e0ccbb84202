// The Photoshop reader on any bytes: merged image only, with the layers,
// and native pixel formats; a document that decodes is written back (with
// its layers) and read again.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/image/psd/PSD.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 3; ++mode) {
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    TIOParams params;
    params.SetNativePixelFormat(mode == 2);
    TIEBitmap bitmap;
    TIEPSDLayerList layers;
    IEReadPSD(stream, &bitmap, params, progress, mode != 0, &layers);
    if (aborting || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > 65536) continue;
    std::vector<const TIEImageLayer*> list;
    for (const auto& l : layers)
      if (int64_t(l->Bitmap.Width()) * l->Bitmap.Height() <= 65536) list.push_back(l.get());
    TMemoryStream out;
    TIOParams writeParams;
    IEWritePSD(out, writeParams, progress, &bitmap, mode == 1 ? list : std::vector<const TIEImageLayer*>{});
    if (aborting) continue;  // a pixel format the format cannot hold
    out.SetPosition(0);
    TIEBitmap back;
    TIOParams backParams;
    IEReadPSD(out, &back, backParams, progress, false, nullptr);
    if (aborting || back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) std::abort();
  }
  return 0;
}
