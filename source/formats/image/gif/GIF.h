// GIF reader, writer and in-place frame editing, and the GIF LZW codec
// (whose raw mode the TIFF reader uses for old-style LZW strips).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// Reads frame IOParams.GIF_ImageIndex() into the bitmap (the frame's own
// rectangle) and counts every frame. Failure sets the abort flag.
void ReadGIFStream(TStream& stream, TIEBitmap& bitmap, int32_t& frameCount, TIOParams& params, TProgressRec& progress,
                   bool headerOnly, std::unique_ptr<TIEMask>& alphaMask, bool ignoreTransparency);

// Decodes one LZW image into dest (width x height index bytes). On failure
// the stream is put back where it was and false is returned.
bool GIFLZWDecompress(TStream& stream, int32_t height, int32_t width, bool interlaced, uint8_t* dest, bool raw);

// What a code that is not defined yet does: Stop ends the image as damaged
// (the first code after a clear reads as 0, and a last code short of bits is
// read with zeros); Skip reads on with the next whole code.
enum class TGIFLZWUndefined : uint8_t { Stop, Skip };

// Decodes the LZW codes of data (no sub-blocks; codeSize 1 to 11) into dest,
// at most capacity bytes; answers the bytes written.
size_t GIFLZWDecodeInto(const uint8_t* data, size_t size, int codeSize, uint8_t* dest, size_t capacity,
                        TGIFLZWUndefined onUndefined);

// Decodes one LZW image (code size byte and sub-blocks) row by row: each row
// of width index bytes goes to onRow once, in the order the image stores its
// rows; rows the data does not reach come as zeros. On failure the stream is
// put back where it was and false is returned.
using GIFRowHandler = std::function<void(int32_t row, const uint8_t* indexes)>;
bool GIFLZWDecompressRows(TStream& stream, int32_t height, int32_t width, bool interlaced, const GIFRowHandler& onRow);

// Writes one frame's image data (code size byte, sub-blocks, terminator).
// Returns false when the stream took fewer bytes than written.
bool GIFLZWCompress(TStream& stream, int32_t height, int32_t width, int bits, const uint8_t* indexes,
                    bool interlaced);

// Writes the bitmap as a single-frame GIF89a stream.
void WriteGIFStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Inserts the bitmap as a frame at IOParams.GIF_ImageIndex() into the GIF at
// the stream's position, rewriting it in place; answers the frame count.
int32_t InsertGIFImStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);
int32_t InsertGIFIm(const std::string& fileName, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);
// Removes frame index (with write) or only counts frames (index -1, no
// write); answers the frames kept.
int32_t DeleteGIFIm(const std::string& fileName, int32_t index, bool write);
int32_t DeleteGIFImStream(TStream& stream, int32_t index, bool write);
// Writes the looping extension and raises the logical screen to at least
// width x height.
void GIFMakeAnimate(const std::string& fileName, uint16_t loopCount, int32_t width, int32_t height);
void GIFMakeAnimateStream(TStream& stream, uint16_t loopCount, int32_t width, int32_t height);
bool CheckGIFAnimate(const std::string& fileName);
// The repeat count of the looping extension of the GIF at the stream's
// position (0 = forever), or -1 when the file has none. Leaves the stream
// where it found it.
int32_t ReadGIFLoopCount(TStream& stream);
