// The image pack's global settings that the parameter block and the
// metadata code read: the parameter defaults and a few switches.
#pragma once

#include <cstdint>
#include <string>

#include "formats/image/metadata/IOParamsTypes.h"

struct TIOParamDefaults {
  bool EnableAdjustOrientation = false;
  int32_t JPEG_Quality = 80;
  TIOJPEGDctMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
  bool PSD_LoadLayers = false;
  TIEDicomRange DICOM_Range = iedrAdjust;
  bool RAW_HalfSize = false;
  bool RAW_GetEmbeddedJpeg = false;
  int32_t RAW_EmbeddedJpegMinWidth = 800;
  int32_t RAW_EmbeddedJpegMinHeight = 800;
  TIERAWEmbeddedJpegLoading RAW_EmbeddedJpegLoading = ierlDefault;
  TIERAWInterpolation RAW_Interpolation = ieRAWInterpolationLinear;
  bool RAW_QuickInterpolate = true;
  bool RAW_UseAutoWB = false;
  bool RAW_UseCameraWB = false;
  bool RAW_AutoAdjustColors = false;
};

// Which implementation codes a format (JPEG, PNG, JPEG 2000, camera RAW).
enum TIEImagingEngine : uint8_t { ieenAuto, ieenNative, ieenDLL, ieenWIC, ieenLegacy };

// Operating systems the engine choice distinguishes; this build reports the
// current one.
enum TIEOpSys : uint8_t { ieosUnknown, ieosWin2000, ieosWinXP, ieosWin2003, ieosCurrent };

// What the TIFF reader and writer do with EXIF maker notes.
enum TIEEXIFMakerNotesHandling : uint8_t {
  iemhDiscard,             // not read
  iemhDecodeOrDiscardRaw,  // decoded; dropped when that fails
  iemhDecodeOrMaintainRaw, // decoded, else kept raw; written decoded when it was
  iemhDecodeAndSaveRaw,    // decoded, and the raw block written back
  iemhMaintainRawOnly,     // kept raw only
};

// What the JPEG reader makes of the EXIF interoperability index "R03"
// (Adobe RGB): nothing, the built-in Adobe RGB (1998) profile, or that
// profile with the index fields cleared once it has been applied.
enum TIEEXIFInteroperabilityIndexUsage : uint8_t { ieiiNone, ieiiApplyOnly, ieiiApplyAndReset };

// The colour value that stands for no colour (a transparent background).
inline constexpr uint32_t kIENoColour = 0x1FFFFFFF;

struct TIEGlobalSettings {
  TIOParamDefaults ParamDefaults;
  // Extensions routed to the Windows Imaging Component ("*.ext;..."); "-" is off.
  std::string WICFileTypes;
  // Writers set the parameter block's bit depth from the bitmap first.
  bool AutoSetBitDepth = true;
  bool UseRelativeStreams = false;
  // Metafile background, 0x1FFFFFFF = none (transparent).
  uint32_t EMFBackgroundColor = kIENoColour;
  // The proxy of URL loads ("host:port", empty for none) and its account.
  std::string ProxyAddress, ProxyUser, ProxyPassword;
  // Largest metafile import: pixels per side and pixels in all.
  int32_t MaxImageEMFSize = 8000;
  int64_t MaxImageEMFMatrixSize = 64000000;
  int32_t RedToGrayCoef = 21, GreenToGrayCoef = 71, BlueToGrayCoef = 8;
  // The pack's support library and the vector-objects module are absent here.
  bool IELibAvailable = false;
  bool IEVectBeingUsed = false;
  TIEOpSys OpSys = ieosCurrent;
  // Requested engine per format and the engine resolved from it (ieenAuto
  // until first asked); see formats/image/engine/ImagingEngines.h.
  TIEImagingEngine JPEGEngine = ieenAuto, PNGEngine = ieenAuto, JPEG2000Engine = ieenAuto, RawEngine = ieenAuto;
  TIEImagingEngine ActiveJPEG = ieenAuto, ActivePNG = ieenAuto, ActiveJPEG2000 = ieenAuto, ActiveRaw = ieenAuto;
  int64_t JPEG2000SliceMemoryThreshold = 300000000;
  int32_t DefaultDpiX = 300;
  int32_t DefaultDpiY = 300;
  TIEEXIFMakerNotesHandling EXIFMakerNotesHandling = iemhDecodeOrMaintainRaw;
  int32_t ThumbnailSize = 250;
  // Colour reduction of the quantizer: -1 automatic, 0 NeuQuant, 1 box
  // splitting; quality -1 picks the NeuQuant sampling from the image size,
  // else 0..100.
  int32_t ColorReductionAlgorithm = -1;
  int32_t ColorReductionQuality = -1;
  // Colour management through profiles (readers apply embedded profiles);
  // off unless a caller turns it on.
  bool EnableCMS = false;
  TIEEXIFInteroperabilityIndexUsage EXIFInteroperabilityIndexUsage = ieiiApplyOnly;
  // CMYK pixels convert through the built-in CMYK and sRGB profiles (else
  // the plain formulas).
  bool UseCMYKProfile = true;
};

// The one process-wide instance, read without locks.
TIEGlobalSettings& IEGlobalSettings();
