// The JPEG 2000 codec over OpenJPEG: JP2 files (engine type 13) and bare
// code streams (type 14), read and written through the engine's buffered
// streams. Every engine setting is served by the same OpenJPEG road.
//
// Failure is reported through the progress record's abort flag; the reason
// is kept in J2KLastError() for the caller's message.
#pragma once

#include <cstdint>
#include <string>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// Output of J2KWriteStream / OPJWriteStream.
enum TIEJ2KOutput : int32_t { ieJ2KOutputJP2 = 0, ieJ2KOutputCodeStream = 1 };

// Signature tests; the stream position is restored.
bool J2KTryStreamJP2(TStream& stream);
bool J2KTryStreamJ2K(TStream& stream);

// Reads the image at the stream's position into the bitmap (with its alpha
// channel when the image has one); with preview only the parameter block is
// filled. J2000_Reduce picks the resolution (-1: from LoadToWidth and
// LoadToHeight); images above the slice threshold decode in row bands.
void J2KReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview);
// Writes the bitmap as a JP2 file or a code stream: J2000_ColorSpace and
// BitsPerSample choose the components, J2000_Rate and J2000_Quality the
// compression (see OPJWriteStream), J2000_ScalableBy the progression.
void J2KWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TIEJ2KOutput format);

// The same entry points under the names of the support-library engine.
void OPJReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview);
void OPJWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TIEJ2KOutput format);

// Why the last read or write on this thread failed (empty after success).
const std::string& J2KLastError();
