/*
 * Wraps the JPEG 2000 reader and writer as the two adapters the image engine calls. Both read
 * through the same function, which tells the formats apart by signature; the writer is bound to
 * one output form. After each call a recorded reason turns an abort into an exception.
 */
#include "formats/image/jpeg2000/J2KAdapter.h"

#include "components/imaging/IEException.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/jpeg2000/J2K.h"

namespace {

// A failure with a reason reaches the engine as its message.
void RaiseFailure(const TProgressRec& progress) {
  // An abort without a reason, such as a stop through progress, raises nothing and stays a flag.
  if (progress.IsAborting() && !J2KLastError().empty()) throw EIEException(J2KLastError());
}

TIECodecAdapter Adapter(int32_t fileType, TIEJ2KOutput output) {
  TIECodecAdapter a;
  a.FileType = fileType;
  a.Read = [](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
              std::unique_ptr<TIEMask>&) {
    J2KReadStream(stream, bitmap, params, progress, preview);
    RaiseFailure(progress);
  };
  a.Write = [output](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                     const TIEMask*) {
    J2KWriteStream(stream, bitmap, params, progress, output);
    RaiseFailure(progress);
  };
  return a;
}

}  // namespace

TIECodecAdapter IEJP2CodecAdapter() { return Adapter(ioJP2, ieJ2KOutputJP2); }
TIECodecAdapter IEJ2KCodecAdapter() { return Adapter(ioJ2K, ieJ2KOutputCodeStream); }
