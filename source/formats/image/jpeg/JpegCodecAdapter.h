// The JPEG codec as the image load and save engine calls it.
#pragma once

#include "formats/image/engine/CodecAdapters.h"

class TIOParams;

// Read: ReadJpegStream with metadata and ICC (a preview reads the header
// only). Write: the marker list refreshed from the parameter block, then
// WriteJpegStream.
TIECodecAdapter IEJpegCodecAdapter();

// Before a save: the IPTC list as APP13 (when changed by the user, or when
// there are items and no markers), the EXIF block as APP1, the XMP packet
// and the annotation block, each replacing its old marker.
void IERefreshJpegMarkers(TIOParams& params);
