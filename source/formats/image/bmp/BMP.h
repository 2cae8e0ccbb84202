// Windows bitmap reader and writer (the content test is the engine's: "BM"
// at the start of a stream longer than 14 bytes).
#pragma once

#include <cstdint>
#include <memory>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// Reads the bitmap at the stream's position. blockSize bounds the data (0:
// the file header's size); with preview only the parameters are filled;
// noFileHeader (or IsResource) says that the data starts with the
// information header. The alpha of a 32-bit image, or of a 16-bit one whose
// header gives an alpha mask, comes back in alphaMask, which is reset when
// the image has no usable alpha or ignoreAlpha is set.
// Failure sets the abort flag; the parameters read so far stay.
void BMPReadStream(TStream& stream, TIEBitmap& bitmap, int64_t blockSize, TIOParams& params, TProgressRec& progress,
                   bool preview, bool noFileHeader, std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha);

// Writes the bitmap at the stream's position and leaves the stream after
// it: the depth from BitsPerSample / SamplesPerPixel (32 bits when keepAlpha
// and the bitmap has an alpha channel, which is otherwise merged onto white
// in a copy), BMP_Version and BMP_Compression. The palette written stays in
// ColorMap. A short write sets the abort flag.
void BMPWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool keepAlpha);
