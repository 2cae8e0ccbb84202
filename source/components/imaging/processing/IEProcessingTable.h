// The table of the pixel operations that the OpenCV module exports
// (ktvImagingProcessing), one entry per operation of IEProcessing.h.
#pragma once

#include "components/imaging/processing/IEProcessing.h"

namespace ieproc {

// Raised when the layout of the table changes.
constexpr int kProcessingTableVersion = 1;

// Plain function pointers, so that one exported symbol reaches the whole set. They carry no
// default arguments: a caller going through the table must pass a mask, an empty TIEMaskView for
// the whole image. An entry added, moved or given other parameters changes the layout.
struct TIEProcessingTable {
  // Kept first, so that it can be read at the same place whatever the layout after it.
  int version;
  bool (*MakeWorkable)(TIEBitmap& bitmap, bool keepGrey);
  void (*GaussianBlur)(TIEBitmap& bitmap, double sigma, const TIEMaskView& mask);
  void (*Sharpen)(TIEBitmap& bitmap, double sigma, double amount, const TIEMaskView& mask);
  void (*MotionBlur)(TIEBitmap& bitmap, double angle, int length, const TIEMaskView& mask);
  void (*Smooth)(TIEBitmap& bitmap, const TIEMaskView& mask);
  void (*Pixelize)(TIEBitmap& bitmap, int block, const TIEMaskView& mask);
  void (*BrightnessContrast)(TIEBitmap& bitmap, int brightness, int contrast, const TIEMaskView& mask);
  void (*HueSaturationLightness)(TIEBitmap& bitmap, int hue, int saturation, int lightness, const TIEMaskView& mask);
  void (*ColorBalance)(TIEBitmap& bitmap, int red, int green, int blue, const TIEMaskView& mask);
  void (*Negative)(TIEBitmap& bitmap, const TIEMaskView& mask);
  void (*ConvertToGray)(TIEBitmap& bitmap, const TIEMaskView& mask);
  void (*AutoEnhance)(TIEBitmap& bitmap, const TIEMaskView& mask);
  void (*RemoveRedEyes)(TIEBitmap& bitmap, const TIEMaskView& mask);
  void (*RemoveChromaKey)(TIEBitmap& bitmap, TRGB key, int tolerance);
  TRGB (*FindChromaKey)(const TIEBitmap& bitmap);
  bool (*RotateAngle)(TIEBitmap& bitmap, double angle, TRGB background);
  bool (*Resample)(TIEBitmap& bitmap, int32_t width, int32_t height);
  // Returns a std::vector by value, so the module and the program must be built with compatible
  // standard libraries; memory allocated on one side is freed on the other.
  std::vector<uint8_t> (*ConnectedRegion)(const TIEBitmap& bitmap, int32_t x, int32_t y, int tolerance);
};

}  // namespace ieproc

extern "C" {
using TIEProcessingEntry = const ieproc::TIEProcessingTable* (*)();
}
