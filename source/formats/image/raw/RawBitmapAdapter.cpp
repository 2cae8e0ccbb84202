#include "formats/image/raw/RawBitmapAdapter.h"

#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/raw/RawBitmap.h"

// The caller allocates the bitmap at the data's size and pixel format
// before the load; there is no header to read in a header-only read.
TIECodecAdapter IEBMPRAWCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioBMPRAW;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>&) {
    if (!preview) IERealRAWReadStream(stream, bitmap, params, progress);
  };
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask*) {
    IERealRAWWriteStream(stream, bitmap, params, progress);
  };
  return a;
}
