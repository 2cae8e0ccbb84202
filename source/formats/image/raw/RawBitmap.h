// Headerless pixel data laid out as the parameter block's BMPRAW_ fields
// describe: channel order, interleaved or planar samples, row alignment,
// bytes to skip and binary or text samples.
#pragma once

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// Fills the bitmap that the caller has allocated at the wanted size and
// pixel format (ie1g, ie8p, ie8g, ie16g, ie32f, ie24RGB, ie48RGB, ieCMYK)
// from the stream's position. Failure (another format, an alignment that
// is not a multiple of 8, data that ends early) sets the abort flag; text
// hexadecimal floats raise EIEException "Format unsupported".
void IERealRAWReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Writes the bitmap in the same layouts at the stream's position; the
// bitmap is left as it was.
void IERealRAWWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);
