// The GIF reader on any bytes: every frame it counts, and the frame
// utilities' walk over the same bytes.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "formats/image/gif/GIF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  int32_t frames = 1;
  for (int32_t index = 0; index < frames && index < 4; ++index) {
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    TMemoryStream stream(bytes);
    TIOParams params;
    params.SetGIF_ImageIndex(index);
    params.SetNativePixelFormat(index % 2 == 1);
    TIEBitmap bitmap;
    std::unique_ptr<TIEMask> mask;
    int32_t count = 0;
    ReadGIFStream(stream, bitmap, count, params, progress, false, mask, false);
    if (mask && (mask->Width() != bitmap.Width() || mask->Height() != bitmap.Height())) std::abort();
    if (index == 0) frames = count;
  }
  // Inserting a frame walks the blocks the same way the reader does.
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TMemoryStream stream(bytes);
  TIEBitmap frame(3, 2, ie24RGB);
  TIOParams params;
  params.SetGIF_ImageIndex(1);
  InsertGIFImStream(stream, frame, params, progress);
  // Raw mode, as the TIFF reader calls it.
  TMemoryStream raw(bytes);
  std::vector<uint8_t> dest(64 * 16);
  GIFLZWDecompress(raw, 16, 64, false, dest.data(), true);
  return 0;
}
