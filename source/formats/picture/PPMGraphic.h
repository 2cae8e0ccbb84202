// The portable maps (ppm, pgm, pbm): bitmaps, grey maps and pixmaps, as decimal
// text or raw bytes, samples scaled by the map's maximum (two bytes a raw
// sample above 255).
#pragma once

#include "formats/picture/ReaderDeclaration.h"

namespace ktv::picture {

KTV_DECLARE_PICTURE_READER(TPPMGraphic);

}  // namespace ktv::picture
