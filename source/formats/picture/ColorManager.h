// TColorManager: rows of samples as the picture-class readers find them in
// a file (scheme, bits and samples per pixel, interleaved or planar, an
// interlace mask, byte order, gamma, YCbCr subsampling) turned into rows of
// the bitmap's scan-line layout; palettes for indexed and grey images.
//
// A reader sets the source and target description once per image, then
// calls ConvertRow once per row (or per interlace pass of a row). Source
// pointers must address at least the samples of Count selected pixels.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "formats/picture/PictureGraphic.h"

namespace ktv::picture {

class EColorConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum TConvertOption : uint8_t {
  coAlpha = 1,            // the scheme carries an alpha sample (kept by the manager)
  coApplyGamma = 2,       // target: colour samples pass through the gamma table
  coNeedByteSwap = 4,     // source: 16-bit samples are in the other byte order
  coLabByteRange = 8,     // source: L* spans the whole sample range
  coLabChromaOffset = 16  // source: a* and b* unsigned with an offset of half the range
};
using TConvertOptions = uint8_t;

enum TRawPaletteFormat : uint8_t {
  pfInterlaced8Triple, pfInterlaced8Quad, pfPlane8Triple, pfPlane8Quad,
  pfInterlaced16Triple, pfInterlaced16Quad, pfPlane16Triple, pfPlane16Quad
};

class TColorManager {
 public:
  TColorManager();

  uint8_t SourceBitsPerSample() const { return sourceBPS_; }
  uint8_t TargetBitsPerSample() const { return targetBPS_; }
  uint8_t SourceSamplesPerPixel() const { return sourceSPP_; }
  uint8_t TargetSamplesPerPixel() const { return targetSPP_; }
  // Bits outside 1..16 and samples outside 1..4 raise EColorConversionError.
  void SetSourceBitsPerSample(uint8_t value);
  void SetTargetBitsPerSample(uint8_t value);
  void SetSourceSamplesPerPixel(uint8_t value);
  void SetTargetSamplesPerPixel(uint8_t value);

  TColorScheme SourceColorScheme() const { return sourceScheme_; }
  TColorScheme TargetColorScheme() const { return targetScheme_; }
  void SetSourceColorScheme(TColorScheme value);
  void SetTargetColorScheme(TColorScheme value);
  TConvertOptions SourceOptions() const { return sourceOptions_; }
  TConvertOptions TargetOptions() const { return targetOptions_; }
  void SetSourceOptions(TConvertOptions value);
  void SetTargetOptions(TConvertOptions value) { targetOptions_ = value; }

  TPixelFormat SourcePixelFormat() const { return PixelFormatOf(sourceSPP_, sourceBPS_); }
  TPixelFormat TargetPixelFormat() const { return PixelFormatOf(targetSPP_, targetBPS_); }

  // Converts count pixels of one row: one source pointer for interleaved
  // samples, one per plane for planar ones. Mask bit 7 selects the first
  // pixel, bit 0 the eighth, then again from bit 7; unselected pixels use
  // no source samples and keep their target bytes.
  void ConvertRow(const std::vector<const void*>& source, void* target, uint32_t count, uint8_t mask);
  // Raises the error ConvertRow would raise for these settings, converting
  // nothing.
  void CheckConversion();

  TPalette CreateColorPalette(const std::vector<const void*>& data, TRawPaletteFormat format, uint32_t colorCount,
                              bool rgb);
  TPalette CreateGrayscalePalette(bool minimumIsWhite);
  void SetGamma(float mainGamma, float displayGamma);
  // Luma weights of red, green and blue (as many as given); factors 1, 2
  // or 4, the vertical one not above the horizontal one.
  void SetYCbCrParameters(const std::vector<float>& values, uint8_t hSubSampling, uint8_t vSubSampling);

  uint8_t GammaEntry(uint8_t value) const { return gammaTable_[value]; }

 private:
  using TConversionMethod = void (TColorManager::*)(const std::vector<const void*>&, uint8_t*, uint32_t, uint8_t);

  static TPixelFormat PixelFormatOf(uint8_t spp, uint8_t bps);
  void PrepareConversion();
  void BuildYCbCrTables();

  void RowConvertPacked(const std::vector<const void*>& source, uint8_t* target, uint32_t count, uint8_t mask);
  void RowConvertIndexed16To16(const std::vector<const void*>& source, uint8_t* target, uint32_t count, uint8_t mask);
  void RowConvertIndexed16ToPacked(const std::vector<const void*>& source, uint8_t* target, uint32_t count,
                                   uint8_t mask);
  void RowConvertPackedTo16(const std::vector<const void*>& source, uint8_t* target, uint32_t count, uint8_t mask);
  void RowConvertGray(const std::vector<const void*>& source, uint8_t* target, uint32_t count, uint8_t mask);
  void RowConvertRGBCopy(const std::vector<const void*>& source, uint8_t* target, uint32_t count, uint8_t mask);
  void RowConvertRGBSwap(const std::vector<const void*>& source, uint8_t* target, uint32_t count, uint8_t mask);
  void RowConvertCMYK(const std::vector<const void*>& source, uint8_t* target, uint32_t count, uint8_t mask);
  void RowConvertCIELab(const std::vector<const void*>& source, uint8_t* target, uint32_t count, uint8_t mask);
  void RowConvertYCbCr(const std::vector<const void*>& source, uint8_t* target, uint32_t count, uint8_t mask);
  void RowConvertSubsampledYCbCr(const std::vector<const void*>& source, uint8_t* target, uint32_t count,
                                 uint8_t mask);

  void RGBConvert(const std::vector<const void*>& source, uint8_t* target, uint32_t count, uint8_t mask, bool swap);
  // Stores one 8-bit colour result in the target's order and depth.
  void WriteColour(uint8_t*& target, int red, int green, int blue) const;
  uint16_t SourceWord(const uint8_t* p) const;

  bool changed_ = true;
  uint8_t sourceBPS_ = 8, targetBPS_ = 8, sourceSPP_ = 3, targetSPP_ = 3;
  float mainGamma_ = 1.0f, displayGamma_ = 2.2f;
  std::array<uint8_t, 256> gammaTable_{};
  std::array<float, 3> yCbCrCoefficients_{0.299f, 0.587f, 0.114f};
  uint8_t hSubsampling_ = 1, vSubSampling_ = 1, totalSubSampling_ = 1;
  std::vector<int32_t> crToRedTable_, cbToBlueTable_, crToGreenTable_, cbToGreenTable_;
  std::vector<std::vector<uint8_t>> subsamplingBuffers_;
  int32_t curSubsamplingRow_ = 0;
  TColorScheme sourceScheme_ = csRGB, targetScheme_ = csBGR;
  TConversionMethod rowConversion_ = nullptr;
  TConvertOptions sourceOptions_ = 0, targetOptions_ = 0;
};

}  // namespace ktv::picture
