// PaintBrush images (PCX) and the multi-page container of PCX pages (DCX).
// The content test of DCX is the engine's IEDCXTryStream.
#pragma once

#include <cstdint>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// Reads the image that starts at the stream's position and spans length
// bytes. With preview only the parameters are filled. Failure sets the abort
// flag.
void ReadPcxStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, int64_t length, TProgressRec& progress,
                   bool preview);
// Writes the bitmap as PCX at the stream's position (depth from
// BitsPerSample x SamplesPerPixel: 1, 4, 8 or 24 bits). The bitmap is not
// changed. A short write or another depth sets the abort flag.
void WritePcxStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Pages of the DCX container that starts at the stream's position (the
// position is restored).
int32_t IEDCXCountStream(TStream& stream);
// Reads page ImageIndex (clamped to the pages); ImageCount becomes the page
// count.
void IEDCXReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview, TProgressRec& progress);
// Inserts the bitmap as page ImageIndex of the container the whole stream
// holds (an empty stream starts one). An index beyond the pages, a
// container that would pass the pages a reader sees, or a failed page write
// sets the abort flag and leaves the stream as it was. Returns the pages.
int32_t IEDCXInsertStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);
// Removes page index (clamped) from the container the whole stream holds;
// a stream that is not DCX is left alone. Returns the pages left (-1 when
// nothing was done).
int32_t IEDCXDeleteStream(TStream& stream, int32_t index);

namespace pcxcodec {

// Run-length state that carries over from one plane line to the next.
struct TPcxRun {
  uint32_t count = 0;
  uint8_t value = 0;
};

// Fills line (lineLength bytes) from data[at, size); false when the data
// ends first (the rest of the line is zero).
bool DecodePcxLine(const uint8_t* data, size_t size, size_t& at, uint8_t* line, size_t lineLength, bool rle,
                   TPcxRun& run);
// Encodes length bytes taken every stride bytes from source into dest
// (room for 2 x length + 1); returns the encoded length. An odd length
// gets one zero byte so that the line covers an even bytes-per-line.
size_t EncodePcxLine(const uint8_t* source, size_t length, size_t stride, uint8_t* dest);

// Page offsets (at most the pages a reader sees) of the container at the
// stream's position; the position is left after the table read.
std::vector<uint32_t> ReadDcxPageTable(TStream& stream);
// Each page ends at the nearest start of another page after it, or at the
// end of the stream.
std::vector<int64_t> DcxPageSizes(TStream& stream, const std::vector<uint32_t>& offsets);

}  // namespace pcxcodec
