// The JPEG 2000 reader on any bytes: the header (preview), then, for images
// of at most a megapixel of samples, the pixels at full size, at the
// reduction a quarter load size picks, and in row bands.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/image/jpeg2000/J2K.h"
#include "formats/image/metadata/IEGlobalSettings.h"

namespace {

bool Read(const std::vector<uint8_t>& bytes, TIOParams& params, bool preview, TIEBitmap& bitmap) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TMemoryStream stream(bytes);
  J2KReadStream(stream, bitmap, params, progress, preview);
  if (aborting && J2KLastError().empty()) std::abort();  // a failure always says why
  return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  TIOParams header;
  TIEBitmap none;
  if (!Read(bytes, header, true, none)) return 0;
  if (int64_t(header.Width()) * header.Height() * header.SamplesPerPixel() > (1 << 20)) return 0;
  for (int pass = 0; pass < 3; ++pass) {
    TIOParams params;
    if (pass == 1) {
      params.SetJ2000_Reduce(-1);
      params.SetLoadToWidth(header.Width() / 4);
      params.SetLoadToHeight(header.Height() / 4);
    }
    IEGlobalSettings().JPEG2000SliceMemoryThreshold = pass == 2 ? int64_t(header.Width()) * 3 * 5 : 300000000;
    TIEBitmap bitmap;
    if (Read(bytes, params, false, bitmap) &&
        (bitmap.Width() != params.Width() || bitmap.Height() != params.Height()))
      std::abort();
  }
  IEGlobalSettings().JPEG2000SliceMemoryThreshold = 300000000;
  return 0;
}
