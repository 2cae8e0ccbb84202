// The camera RAW reader as the image engine calls it (type 20, read only).
#pragma once

#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/metadata/IEGlobalSettings.h"

// activeEngine: the engine's resolution of the camera RAW engine setting.
TIECodecAdapter IECameraRawCodecAdapter(TIEImagingEngine (*activeEngine)(bool recheck));
