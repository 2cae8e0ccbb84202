/*
 * Wraps the camera RAW reader and its stream test in a codec adapter, calling activeEngine anew
 * for each read or test so that neither keeps an engine of its own.
 */
#include "formats/image/cameraraw/CameraRawAdapter.h"

#include "components/imaging/IEException.h"
#include "formats/image/cameraraw/CameraRaw.h"
#include "formats/image/engine/FileTypeIds.h"

TIECodecAdapter IECameraRawCodecAdapter(TIEImagingEngine (*activeEngine)(bool)) {
  TIECodecAdapter a;
  a.FileType = ioRAW;
  a.Read = [activeEngine](TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                          bool preview, std::unique_ptr<TIEMask>&) {
    IEReadCameraRAWStream(stream, bitmap, params, preview, progress, activeEngine(false));
    // An abort with no stored reason is left in the progress record and raises nothing.
    if (progress.IsAborting() && !CameraRawLastError().empty()) throw EIEException(CameraRawLastError());
  };
  a.Try = [activeEngine](TStream& stream) { return IECameraRawTryStream(stream, activeEngine(false)); };
  return a;
}
