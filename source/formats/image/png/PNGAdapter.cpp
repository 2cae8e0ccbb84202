/*
 * Fills a TIECodecAdapter with captureless lambdas for the PNG reader and writer. Reading leaves
 * the mask argument unused and passes preview as infoOnly; writing hands the alpha mask on.
 */
#include "formats/image/png/PNGAdapter.h"

#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/png/PNG.h"

TIECodecAdapter IEPNGCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioPNG;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>&) { ReadPNGStream(stream, bitmap, params, progress, preview); };
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask* alpha) {
    WritePNGStream(stream, bitmap, params, progress, alpha);
  };
  return a;
}
