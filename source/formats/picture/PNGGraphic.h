// PNG images: every colour type and depth, interlaced or not, with the
// palette, gamma, background and transparency chunks; every chunk read has
// its CRC checked.
#pragma once

#include "formats/picture/ReaderDeclaration.h"

namespace ktv::picture {

KTV_DECLARE_PICTURE_READER(TPNGGraphic);

}  // namespace ktv::picture
