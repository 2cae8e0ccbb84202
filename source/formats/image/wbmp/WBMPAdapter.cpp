/*
 * Binds the WBMP reader and writer to the callbacks of a codec adapter, reordering the arguments
 * on the way. Masks are ignored in both directions, and so are the parameters when writing.
 */
#include "formats/image/wbmp/WBMPAdapter.h"

#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/wbmp/WBMP.h"

TIECodecAdapter IEWBMPCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioWBMP;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>&) { WBMPReadStream(stream, bitmap, params, preview, progress); };
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams&, TProgressRec& progress, const TIEMask*) {
    WBMPWriteStream(stream, bitmap, progress);
  };
  return a;
}
