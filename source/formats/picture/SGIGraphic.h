// Silicon Graphics images (sgi, rgb, rgba, bw): one to four channels of one
// or two bytes, verbatim or run-length coded, into 8 bits a channel.
#pragma once

#include "formats/picture/ReaderDeclaration.h"

namespace ktv::picture {

KTV_DECLARE_PICTURE_READER(TSGIGraphic);

}  // namespace ktv::picture
