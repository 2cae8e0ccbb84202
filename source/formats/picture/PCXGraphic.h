// ZSoft PCX images (pcx, pcc, scr): 1, 2, 4 and 8 bits in one plane, 16
// colours in four 1-bit planes and 24 bits in three 8-bit planes,
// run-length coded or not.
#pragma once

#include "formats/picture/ReaderDeclaration.h"

namespace ktv::picture {

KTV_DECLARE_PICTURE_READER(TPCXGraphic);

}  // namespace ktv::picture
