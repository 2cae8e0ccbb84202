// Texts that describe what a parameter block holds: the file type with its
// variant ("TIFF Bitmap (TIF LZW)") and the size and colours of the image
// ("640 x 480 pixels, 16M colors").
#pragma once

#include <string>

class TIOParams;

// Empty when FileType has no row in the file-type registry.
std::string IEFileTypeStr(const TIOParams& params);
std::string IEImageInfoStr(const TIOParams& params);
