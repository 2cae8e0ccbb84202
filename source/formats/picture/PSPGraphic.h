// Paint Shop Pro images (psp, pfr, tub) of format version 3 and later: the
// general attributes, the palette and the first raster layer, its channels
// raw, run-length or deflate coded.
#pragma once

#include "formats/picture/ReaderDeclaration.h"

namespace ktv::picture {

KTV_DECLARE_PICTURE_READER(TPSPGraphic);

}  // namespace ktv::picture
