// The DICOM codec as the image engine calls it (file type 28).
#pragma once

#include "formats/image/engine/CodecAdapters.h"

// Also installs the tag dictionary for the tag tree's setters.
TIECodecAdapter IEDICOMCodecAdapter();
