// The class library's own picture classes (bitmap, icon, metafile, JPEG)
// over the image engine's codecs, the later gif and png classes over Qt's
// readers, and the readers still to come, which fail with their format's
// invalid-image message.
#pragma once

#include <string>

#include "platform/picture/Picture.h"

namespace ktv::picture {

// The class library's own registration (before the readers' table) and the
// bitmap class's file reader.
void RegisterClassLibraryGraphics();

}  // namespace ktv::picture
