// Room in a memory stream for a write of known length, so that a large
// write grows it once instead of step by step. Other streams need none.
#pragma once

#include <cstdint>

#include "formats/common/Stream.h"

// Room for count bytes written at the stream's position.
inline void ReserveWriteRoom(TStream& stream, int64_t count) {
  if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) memory->SetCapacity(memory->Position() + count);
}
