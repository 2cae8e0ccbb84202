// Wavefront RLA images (rla, rpf; the revision marked FF FE): red, green
// and blue channels and an optional matte channel, run-length coded rows.
#pragma once

#include <string>

#include "formats/picture/ReaderDeclaration.h"

namespace ktv::picture {

KTV_DECLARE_PICTURE_READER(TRLAGraphic);

// A decimal number with "." as its separator, whatever the locale; 1.0
// when the text is not one.
float ParseRLAGamma(const std::string& text);

}  // namespace ktv::picture
