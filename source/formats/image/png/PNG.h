// PNG reader and writer over libpng (the content test IsPNGStream is the
// engine's, in formats/image/engine/ContentTests.h).
#pragma once

#include "components/imaging/IEBitmap.h"
#include "formats/common/Errors.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// The invalid-graphic error of the PNG writer ("Error on creating PNG").
class EInvalidGraphic : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

// Mask values below this make a pixel transparent in palette output.
extern int32_t gPNGAlphaThreshold;

// Decodes the PNG at the stream's position into the bitmap (with its alpha
// channel) and the parameter block; infoOnly stops after the header fields.
// Failures set the abort flag; rows decoded before an error stay.
void ReadPNGStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool infoOnly);

// Encodes the bitmap as PNG; mask may be null (a full mask counts as none).
// libpng errors raise EInvalidGraphic; short writes set the abort flag.
void WritePNGStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    const TIEMask* mask);
