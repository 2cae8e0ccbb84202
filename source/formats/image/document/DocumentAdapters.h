// The document writers as the image engine calls them: PostScript (17),
// PDF (18) and SVG (31), each saving the one image as one page.
#pragma once

#include "formats/image/engine/CodecAdapters.h"

TIECodecAdapter IEPostScriptCodecAdapter();
TIECodecAdapter IEPDFCodecAdapter();
TIECodecAdapter IESVGCodecAdapter();
