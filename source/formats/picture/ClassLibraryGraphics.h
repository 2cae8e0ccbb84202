// The class library's own picture classes (bitmap, icon, metafile, JPEG)
// over the image engine's codecs, the later gif and png classes over Qt's
// readers, and the lookup of the table's readers by class name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/picture/Bitmap.h"

#include "platform/picture/Picture.h"

namespace ktv::picture {

// The class library's own registration (before the readers' table) and the
// bitmap class's file reader.
void RegisterClassLibraryGraphics();

// Decodes a whole file of an engine file type (ioBMP, ...) into target;
// fails with the invalid-image message for name.
void DecodeWithEngine(TBitmap& target, const std::vector<uint8_t>& block, int32_t fileType, const char* name);

}  // namespace ktv::picture
