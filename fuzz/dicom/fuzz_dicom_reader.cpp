// The DICOM reader on any bytes: the data set alone (preview), then the
// first and second frame of images of at most a megapixel, in both range
// modes.
#include <atomic>
#include <cstdint>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/metadata/IOParams.h"

namespace {

bool Read(const std::vector<uint8_t>& bytes, TIOParams& params, TIEBitmap* bitmap, bool preview) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TMemoryStream stream(bytes);
  try {
    IEDicomRead(stream, params, bitmap, progress, preview);
  } catch (const std::exception&) {
    return false;
  }
  return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IEInstallDicomDictionary();
  const std::vector<uint8_t> bytes(data, data + size);
  TIOParams header;
  if (!Read(bytes, header, nullptr, true)) return 0;
  if (int64_t(header.Width()) * header.Height() > 1 << 20) return 0;
  for (int frame = 0; frame < 2; ++frame) {
    TIOParams params;
    params.SetImageIndex(frame);
    params.SetDICOM_Range(frame == 0 ? iedrAdjust : iedrSetBlackWhite);
    TIEBitmap bitmap;
    Read(bytes, params, &bitmap, false);
  }
  return 0;
}
