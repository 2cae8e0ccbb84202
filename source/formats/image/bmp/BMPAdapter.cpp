#include "formats/image/bmp/BMPAdapter.h"

#include "formats/image/bmp/BMP.h"
#include "formats/image/engine/FileTypeIds.h"

// Loads read alpha only with BMP_HandleTransparency; the header-only read
// takes the whole stream as its block and ignores alpha.
TIECodecAdapter IEBMPCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioBMP;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>& alpha) {
    if (preview) BMPReadStream(stream, bitmap, stream.Size(), params, progress, true, false, alpha, true);
    else BMPReadStream(stream, bitmap, 0, params, progress, false, false, alpha, !params.BMP_HandleTransparency());
  };
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask*) {
    BMPWriteStream(stream, bitmap, params, progress, params.BMP_HandleTransparency());
  };
  return a;
}
