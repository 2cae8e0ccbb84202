/*
 * Wraps the Targa reader and writer in a codec adapter for ioTGA: its functions keep no state,
 * forward the caller's objects, and leave failures to the abort flag in the progress record.
 */
#include "formats/image/tga/TGAAdapter.h"

#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/tga/TGA.h"

// The header-only read passes preview and no alpha.
TIECodecAdapter IETGACodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioTGA;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>& alpha) { ReadTGAStream(stream, bitmap, params, progress, preview, alpha, preview); };
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask* alpha) {
    WriteTGAStream(stream, bitmap, params, progress, alpha);
  };
  return a;
}
