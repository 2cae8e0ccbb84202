// TIEQuantizer: reduces a bitmap's colours to a palette of at most NCol
// entries and answers, per colour, the palette index to write. One object
// serves one bitmap; the bitmap must not change while it is in use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "components/imaging/IEBitmap.h"

class TIEQuantizer {
 public:
  // colorMap receives the palette (256 entries; entries beyond the palette
  // built are left as they were). nCol is 1..256.
  TIEQuantizer(const TIEBitmap& srcBitmap, TRGB* colorMap, int nCol);
  ~TIEQuantizer();
  TIEQuantizer(const TIEQuantizer&) = delete;
  TIEQuantizer& operator=(const TIEQuantizer&) = delete;

  int GetRGBIndex(TRGB colour) const;
  int RGBIndex(TRGB colour) const { return GetRGBIndex(colour); }
  bool GrayScale() const { return fGrayScale; }
  int FoundColors() const { return fFoundColors; }
  // 0 NeuQuant, 1 box splitting; -1 when no reduction ran.
  int Method() const { return fQT ? fMethod : -1; }

  struct Reduction;  // the NeuQuant network or the box-splitting state

 private:
  bool BuildExactList(const TIEBitmap& bmp, TRGB* colorMap);
  int ExactIndex(TRGB colour) const;

  int fMethod = 0;
  std::unique_ptr<Reduction> fQT;
  bool fGrayScale = false;
  // Exact colour list in first-seen order, with an open-addressed index.
  std::vector<TRGB> fSQ;
  std::vector<int32_t> fSQHash;
  int fNCol = 0;
  int fFoundColors = 0;
  const TIEBitmap* fSrcBmp = nullptr;
  // NeuQuant answers of large images, by colour (index + 1; 0 not yet asked).
  struct FreeDeleter {
    void operator()(void* p) const;
  };
  mutable std::unique_ptr<uint16_t[], FreeDeleter> fSearchCache;
};

// NeuQuant sampling factor for a pixel count and a quality (-1 automatic).
int IEQuantizerSamplingFactor(int64_t pixels, int quality);

// Makes the bitmap's conversion to ie8p take its palette from the quantizer
// (256 colours of the source as 24-bit colour).
void IEInstallQuantizerConversion();
