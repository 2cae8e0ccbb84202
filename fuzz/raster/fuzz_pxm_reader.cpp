// The portable map and wireless bitmap readers on any bytes, in both pixel
// layouts; a decoded image is written back and read again.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/image/pxm/PXM.h"
#include "formats/image/wbmp/WBMP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One copy of the input serves all three reads; each gets its own stream, so none depends on
  // where another stopped.
  const std::vector<uint8_t> bytes(data, data + size);
  for (bool native : {false, true}) {
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    TMemoryStream stream(bytes);
    TIOParams params;
    params.SetNativePixelFormat(native);
    TIEBitmap bitmap;
    PXMReadStream(stream, bitmap, params, false, progress);
    if (aborting || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > 65536) continue;
    TMemoryStream out;
    // The writer is given the params the reader has just used, not new ones, while the read back
    // starts from fresh params.
    PXMWriteStream(out, bitmap, params, progress);
    out.SetPosition(0);
    TIEBitmap back;
    TIOParams backParams;
    PXMReadStream(out, back, backParams, false, progress);
    if (aborting || back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) std::abort();
  }
  // The loop's flag ended with its scope. The wireless bitmap reader runs on the same bytes even
  // when both portable map passes failed.
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TMemoryStream stream(bytes);
  TIOParams params;
  TIEBitmap bitmap;
  WBMPReadStream(stream, bitmap, params, false, progress);
  // Nothing follows the round trip below, so an input that is refused, empty or over 65536 pixels
  // can return here.
  if (aborting || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > 65536) return 0;
  TMemoryStream out;
  WBMPWriteStream(out, bitmap, progress);
  out.SetPosition(0);
  TIEBitmap back;
  WBMPReadStream(out, back, params, false, progress);
  // The flag is tested once for both the write and the second read, so an accepted image must
  // survive both with its size unchanged.
  if (aborting || back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) std::abort();
  return 0;
}
