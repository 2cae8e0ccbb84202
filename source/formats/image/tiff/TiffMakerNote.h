// The maker note (EXIF tag 37500) as the TIFF writers put it into a file.
#pragma once

#include <cstdint>

#include "formats/common/Stream.h"
#include "formats/image/metadata/TagsHandler.h"

// Writes the maker note at the stream's position (offsets counted from the
// stream's start) so that it is valid there, and returns its byte count (0:
// nothing written). With preferRaw the raw block is written when one is
// held: moved from where it was read, its absolute offsets are shifted by
// the distance; a block that follows the file's byte order and must change
// it is written from its decoded form instead. Otherwise the decoded form is
// written in the maker's layout, falling back to the raw block when the
// decoded one is refused. littleEndian is the byte order of the file.
uint32_t IEWriteMakerNote(TStream& stream, const TIETagsHandler& note, bool preferRaw, bool littleEndian);
