// The CRW heap walkers on any bytes: the EXIF fields, thumbnail and maker
// note, and the largest embedded JPEG.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/image/cameraraw/CameraRaw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  TIOParams params;
  IECRWGetCIFFAsExif(stream, params);
  if (stream.Position() != 0) std::abort();
  TIEBitmap jpeg;
  if (IECRWGetJpeg(jpeg, stream) && jpeg.IsEmpty()) std::abort();
  return 0;
}
