// JPEG writing: a TIEBitmap as a baseline or progressive JFIF stream, every
// choice taken from the parameter block, the block's markers written after
// libjpeg's headers and the input ICC profile split over APP2 chunks.
#pragma once

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// Profile bytes per ICC APP2 chunk.
inline constexpr size_t kJpegICCChunkSize = 32000;

// Writes at the stream's position. Failure (an empty bitmap, a short write,
// a stop through progress) sets progress.Aborting; libjpeg errors raise
// EIEJpegException after the clean-up.
void WriteJpegStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);
