// Kodak PhotoCD image packs (pcd): the 192 x 128, 384 x 256 and 768 x 512
// images stored in the pack, and 2, 4 and 8 times the base image made by
// enlarging it.
#pragma once

#include "formats/picture/ReaderDeclaration.h"

namespace ktv::picture {

KTV_DECLARE_PICTURE_READER(TPCDGraphic);

// Doubles a w x h plane in place to 2w x 2h (stride bytes a row), the new
// samples the rounded means of their neighbours.
void EnlargePCDPlane(uint8_t* plane, int64_t w, int64_t h, int64_t stride);

}  // namespace ktv::picture
