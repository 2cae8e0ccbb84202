// JPEG writing: a TIEBitmap, or rows handed in one by one, as a baseline or
// progressive JFIF stream, every choice taken from the parameter block, the
// block's markers written after libjpeg's headers and the input ICC profile
// split over APP2 chunks.
#pragma once

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// Profile bytes per ICC APP2 chunk.
inline constexpr size_t kJpegICCChunkSize = 32000;

// The rows of a picture for WriteJpegRows, asked for from the top, each once.
class JpegRowSource {
 public:
  virtual ~JpegRowSource() = default;
  // Row y: width 24-bit pixels, blue first, valid until the next call;
  // nullptr when the row cannot be had, which fails the write.
  virtual const uint8_t* Row(int y) = 0;
};

// Writes a width x height picture at the stream's position. Failure (an
// empty size, a missing row, a short write, a stop through progress) sets
// progress.Aborting; libjpeg errors raise EIEJpegException after the
// clean-up.
void WriteJpegRows(TStream& stream, int width, int height, JpegRowSource& rows, TIOParams& params,
                   TProgressRec& progress);

// WriteJpegRows over the bitmap's 24-bit rendering, any alpha drawn over
// white; the bitmap is left as it was. An empty bitmap sets
// progress.Aborting.
void WriteJpegStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);
