// The image pack's global settings that the parameter block and the
// metadata code read: the parameter defaults and a few switches.
#pragma once

#include <cstdint>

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

struct TIEGlobalSettings {
  TIOParamDefaults ParamDefaults;
  int32_t DefaultDpiX = 300;
  int32_t DefaultDpiY = 300;
  int32_t ThumbnailSize = 250;
  // Colour reduction of the quantizer: -1 automatic, 0 NeuQuant, 1 box
  // splitting; quality -1 picks the NeuQuant sampling from the image size,
  // else 0..100.
  int32_t ColorReductionAlgorithm = -1;
  int32_t ColorReductionQuality = -1;
  // Colour management through profiles; off, as the system never turns it on.
  bool EnableCMS = false;
};

// The one process-wide instance, read without locks.
TIEGlobalSettings& IEGlobalSettings();
