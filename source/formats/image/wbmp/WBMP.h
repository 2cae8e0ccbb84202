// Wireless bitmap (type 0) reader and writer; the format has no content
// test and is found by its extension.
#pragma once

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// Reads the header (type and fixed header 0, width and height up to
// 10,000,000 and held by the data present) and the rows into an ie1g
// bitmap. With preview only the parameters are filled. Failure sets the
// abort flag.
void WBMPReadStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, bool preview, TProgressRec& progress);

// Writes an ie1g form of the bitmap (a converted copy when it has another
// format) at its full size.
void WBMPWriteStream(TStream& stream, TIEBitmap& bitmap, TProgressRec& progress);
