// The PCX and DCX codecs as the image engine calls them.
#pragma once

#include "formats/image/engine/CodecAdapters.h"

TIECodecAdapter IEPCXCodecAdapter();
TIECodecAdapter IEDCXCodecAdapter();
