// The camera RAW reader (engine type 20) over LibRaw: metadata from the
// file's EXIF block or CRW heaps, the RAW_ fields of the parameter block as
// decoding options, the embedded preview when it is asked for and large
// enough, and the orientation. The engine setting picks the road:
// ieenDLL takes the options from the parameter block, ieenLegacy from the
// dcraw-style argument list (IERAWLegacyArguments), ieenWIC asks the
// platform imaging component, which is absent here.
//
// Failure is reported through the progress record's abort flag; the reason
// is kept in CameraRawLastError() for the caller's message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// The engine is the active camera RAW engine (ieenDLL, ieenWIC or
// ieenLegacy), which the image engine resolves.

// Whether the engine recognises the stream as a camera file; reads through
// the stream (no copy), the position is restored.
bool IECameraRawTryStream(TStream& stream, TIEImagingEngine engine);

// Reads shot params.ImageIndex(), or with preview only the parameters.
void IEReadCameraRAWStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview,
                           TProgressRec& progress, TIEImagingEngine engine);

// The legacy engine's argument list for the parameter block.
std::vector<std::string> IERAWLegacyArguments(const TIOParams& params, bool preview);

// CRW (CIFF heap) helpers. IECRWGetCIFFAsExif fills the EXIF fields, the
// EXIF thumbnail (the smallest embedded JPEG) and the maker note; a stream
// that is not a CRW container changes nothing. IECRWGetJpeg loads the
// largest embedded JPEG into the bitmap (nothing when there is none) and
// answers whether it did.
void IECRWGetCIFFAsExif(TStream& stream, TIOParams& params);
bool IECRWGetJpeg(TIEBitmap& bitmap, TStream& stream);

// Why the last read on this thread failed (empty after success).
const std::string& CameraRawLastError();
