// The Photoshop codec as the image engine calls it.
#pragma once

#include "formats/image/engine/CodecAdapters.h"

TIECodecAdapter IEPSDCodecAdapter();
