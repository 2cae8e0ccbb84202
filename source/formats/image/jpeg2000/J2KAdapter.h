// The JPEG 2000 codec as the image engine calls it: JP2 files (13) and code
// streams (14).
#pragma once

#include "formats/image/engine/CodecAdapters.h"

TIECodecAdapter IEJP2CodecAdapter();
TIECodecAdapter IEJ2KCodecAdapter();
