// Windows icon and cursor reader and icon writer (the content tests
// ICOTryStream, CurTryStream and CurFrameCount are the engine's, in
// formats/image/engine/ContentTests.h). Bitmap files go to the BMP reader,
// PNG entries to the PNG reader.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// What the reader does with a 256 x 256 icon drawn only in its top 66 rows
// that no directory entry sizes (an old writer's invalid jumbo icon).
enum TInvalidJumboIconAction : uint8_t { ijiaIgnore, ijiaFail, ijiaCrop };

// The image count of the directory at the stream's position, read without
// any test; the position is restored.
int32_t EnumICOImStream(TStream& stream);

// Reads image ICO_ImageIndex. With preview only the parameters are filled
// (PNG entries are always read whole). The transparency comes back in
// alphaMask (reset when every pixel is opaque) unless ignoreAlpha is set.
// Failure sets the abort flag; a 4- or 8-bit image with NativePixelFormat
// keeps its indexes, any other native depth but 1, 24 and 32 raises
// EIEException "Unsupported pixel format".
void ICOReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview, TProgressRec& progress,
                   std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha, TInvalidJumboIconAction jumboAction);

// Reads image CUR_ImageIndex of a cursor and its hot spot; the mask comes
// back even when it is full.
void CurReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview, TProgressRec& progress,
                   std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha);

// One icon of the bitmap for each size, resampled, at the matching bit
// count (0: from BitsPerSample / SamplesPerPixel; 1, 4, 8, 24, 32), as PNG
// streams when ICO_Format is ieifPNG. bitCounts has an entry for each size.
void ICOWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    std::span<const TIOICOSize> sizes, std::span<const int32_t> bitCounts);

// True for an ie24RGB bitmap whose alpha holds a value other than 0 and
// 255: the icon image that keeps it is 32 bits.
bool IEIconHasPartialAlpha(const TIEBitmap& bitmap);

// One image of a view: its bitmap and its own parameter block.
struct TIEIconImage {
  const TIEBitmap* Bitmap = nullptr;
  const TIOParams* Params = nullptr;
};

// One icon per image at its own size; the depth from the bitmap (1 bit
// unless ie24RGB or ie8p, 32 bits for partial transparency) or its block.
void ICOWriteStream2(TStream& stream, std::span<const TIEIconImage> images, TProgressRec& progress);
