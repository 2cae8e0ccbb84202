// A picture's format told by the first bytes of its file.
#pragma once

#include "components/richedit/model/Types.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace richedit {

// PNG, JPEG, GIF, BMP, TIFF, EMF, WMF (placeable or not) or icon; None for
// anything else.
OfficeImageFormat SniffOfficeImageFormat(const std::vector<uint8_t>& bytes);
// The same, but None also for a format outside those the caller takes.
OfficeImageFormat SniffOfficeImageFormat(const std::vector<uint8_t>& bytes,
                                         std::initializer_list<OfficeImageFormat> accepted);

}  // namespace richedit
