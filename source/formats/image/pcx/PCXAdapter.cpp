/*
 * Fills one TIECodecAdapter each for PCX and DCX with captureless lambdas that reorder the
 * arguments for the codec functions. Mask arguments are dropped, because those functions take
 * none.
 */
#include "formats/image/pcx/PCXAdapter.h"

#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/pcx/PCX.h"

// A PCX image spans the rest of the stream; a DCX save is the insert of
// page ImageIndex into an empty stream.
TIECodecAdapter IEPCXCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioPCX;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>&) {
    // The length counts from the current position, so the stream must already stand at the PCX
    // header.
    ReadPcxStream(stream, bitmap, params, stream.Size() - stream.Position(), progress, preview);
  };
  a.Write = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TIEMask*) {
    WritePcxStream(stream, bitmap, params, progress);
  };
  return a;
}

// Write is not assigned, since pages are stored through Insert.
TIECodecAdapter IEDCXCodecAdapter() {
  TIECodecAdapter a;
  a.FileType = ioDCX;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>&) { IEDCXReadStream(stream, bitmap, params, preview, progress); };
  a.Insert = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
    return IEDCXInsertStream(stream, bitmap, params, progress);
  };
  a.DeletePage = [](TStream& stream, int32_t index) { return IEDCXDeleteStream(stream, index); };
  return a;
}
