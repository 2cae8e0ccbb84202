// The content test of each format: whether the bytes at the stream's
// position look like that format. Every test leaves the stream where it
// found it and never raises; short data simply does not match.
#pragma once

#include <cstdint>

// JpegTryStream is the JPEG reader's own, J2KTryStreamJP2 and
// J2KTryStreamJ2K the JPEG 2000 codec's.
#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/jpeg2000/J2K.h"

class TStream;

bool IsPNGStream(TStream& stream);
bool IsTIFFStream(TStream& stream);
bool IsDNGStream(TStream& stream);
bool IsHDPStream(TStream& stream);
bool IEDicomTryStream(TStream& stream);
bool ICOTryStream(TStream& stream);
// Images of a cursor directory, negative when the header is not one.
int CurFrameCount(TStream& stream);
bool CurTryStream(TStream& stream);
bool TryTGA(TStream& stream);
bool TryPXM(TStream& stream, bool quick);
bool IEDCXTryStream(TStream& stream);
bool IEWMFTryStream(TStream& stream);
bool IEEMFTryStream(TStream& stream);
bool IETryPSD(TStream& stream);
// Asks the active camera RAW engine.
bool IERAWTryStream(TStream& stream);

// Tests of the engine's own formats and of the helpers around detection.
bool IsAVIStream(TStream& stream);
bool IsTIFFRawStream(TStream& stream);
bool IETryIEV(TStream& stream);
bool IETryIEN(TStream& stream);
bool IETryALL(TStream& stream);
bool IEIsPDFStream(TStream& stream);
