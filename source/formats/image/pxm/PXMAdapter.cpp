/*
 * Builds the codec adapter for ioPXM, whose read and write entries forward to PXMReadStream and
 * PXMWriteStream; the mask arguments are ignored, so masks are neither filled nor written.
 */
#include "formats/image/pxm/PXMAdapter.h"

#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/pxm/PXM.h"

TIECodecAdapter IEPXMCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioPXM;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>&) { PXMReadStream(stream, bitmap, params, preview, progress); };
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask*) {
    PXMWriteStream(stream, bitmap, params, progress);
  };
  return a;
}
