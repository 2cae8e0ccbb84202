// Which implementation codes JPEG, PNG, JPEG 2000 and camera RAW: the
// requested engine per format and its resolution into the engine in use.
// Here the linked libraries are the native engines, LibRaw stands in for the
// support library for camera RAW, and the Windows Imaging Component is
// never present.
#pragma once

#include "formats/image/metadata/IEGlobalSettings.h"

TIEImagingEngine ActiveJPEGEngine(bool recheck = false);
TIEImagingEngine ActivePNGEngine(bool recheck = false);
TIEImagingEngine ActiveJPEG2000Engine(bool recheck = false);
TIEImagingEngine ActiveCameraRawEngine(bool recheck = false);

void SetJPEGEngine(TIEImagingEngine engine);
void SetPNGEngine(TIEImagingEngine engine);
void SetJPEG2000Engine(TIEImagingEngine engine);
void SetRawEngine(TIEImagingEngine engine);
// All four requests, in the order RAW, JPEG, PNG, JPEG 2000.
void SetImagingEngines(TIEImagingEngine engine);

// The resolution rule for a format with the given engines available;
// libAvailable: the support library is loaded.
TIEImagingEngine IEResolveEngine(TIEImagingEngine requested, bool hasNative, bool hasWIC, bool hasLegacy,
                                 bool libAvailable);
