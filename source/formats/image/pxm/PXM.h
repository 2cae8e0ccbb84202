// Portable bitmap, greymap and pixmap reader and writer, P1 to P6 (the
// content test TryPXM is the engine's, in formats/image/engine/ContentTests.h).
#pragma once

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// Reads the header's comments into PXM_Comments, then the samples scaled by
// the maximum value (16-bit data into ie16g or ie48RGB with
// NativePixelFormat). With preview only the parameters are filled. Failure
// sets the abort flag; the parameters read so far stay.
void PXMReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview, TProgressRec& progress);

// Writes P4 (1 bit), P5 (8-bit grey) or P6 (8 or 16 bits a sample) as
// BitsPerSample / SamplesPerPixel and the bitmap ask, with PXM_Comments.
void PXMWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);
