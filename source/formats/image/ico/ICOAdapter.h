// The icon and cursor codecs as the image engine calls them.
#pragma once

#include "formats/image/engine/CodecAdapters.h"

TIECodecAdapter IEICOCodecAdapter();
TIECodecAdapter IECURCodecAdapter();
