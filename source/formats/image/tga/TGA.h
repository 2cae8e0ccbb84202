// Targa images with the version 2.0 extension area and footer. The content
// test is the engine's TryTGA.
#pragma once

#include <memory>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// Reads the image at the stream's position. With preview only the
// parameters are filled. Alpha (32-bit pixels or colour-map entries) comes
// back in alphaMask, created when absent, and is reset when it holds no
// non-zero pixel or noAlpha is set. Failure sets the abort flag.
void ReadTGAStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool preview,
                   std::unique_ptr<TIEMask>& alphaMask, bool noAlpha);
// Writes one complete Targa file at the stream's position: the depth from
// BitsPerSample / SamplesPerPixel (32 bits when alpha is given), the TGA_
// fields, the extension area and the footer. The bitmap is not changed; a
// source of another pixel format is converted in a copy. A short write sets
// the abort flag.
void WriteTGAStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    const TIEMask* alpha);
