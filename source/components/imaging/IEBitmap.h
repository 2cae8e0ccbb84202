// The in-memory bitmap that every image codec reads and writes, its 8-bit
// mask, and the pixel formats and colour record they share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "components/imaging/IEPixelBuffer.h"
#include "formats/common/Limits.h"

class QImage;
class TIOParams;
class TIEICC;

// Order fixed: the value is stored in the layers file.
enum TIEPixelFormat : uint8_t {
  ieNull = 0,
  ie1g = 1,      // 1 bit, first pixel in the high bit, 1 = white
  ie8p = 2,      // palette index
  ie8g = 3,      // 8-bit grey
  ie16g = 4,     // 16-bit grey, host order, display range BlackValue..WhiteValue
  ie24RGB = 5,   // bytes blue, green, red
  ie32f = 6,     // one float, grey, 0..1 after Normalize
  ieCMYK = 7,    // bytes C, M, Y, K stored inverted (255 = no ink)
  ie48RGB = 8,   // 16-bit words red, green, blue, host order
  ieCIELab = 9,  // bytes L, a, b (a and b signed)
  ie32RGB = 10,  // bytes blue, green, red, alpha
};

enum TIELocation : uint8_t { ieMemory, ieFile, ieTBitmap };

enum TIEDataAccessItem : uint8_t { iedRead = 1, iedWrite = 2 };

enum TIEHAlign : uint8_t { iehLeft, iehCenter, iehRight };
enum TIEMergeMode : uint8_t { iemmMax };
enum TIEVAlign : uint8_t { ievTop, ievCenter, ievBottom };

#pragma pack(push, 1)
// Colour record: blue, green, red in that order (colour maps, backgrounds).
struct TRGB {
  uint8_t b = 0, g = 0, r = 0;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
// Pixel of ie48RGB.
struct TRGB48 {
  uint16_t r = 0, g = 0, b = 0;
};
// Pixel of ieCMYK (inverted inks).
struct TCMYK {
  uint8_t c = 0, m = 0, y = 0, k = 0;
};
// Pixel of ieCIELab.
struct TCIELab {
  uint8_t l = 0;
  int8_t a = 0, b = 0;
};
// Pixel of ie32RGB.
struct TRGBA {
  uint8_t b = 0, g = 0, r = 0, a = 0;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGB48) == 6 && sizeof(TCMYK) == 4);

inline TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

// Limits of what Allocate accepts; larger requests fail like a memory failure.
using limits::kIEMaxBitmapBytes;
using limits::kIEMaxBitmapSide;

// Bits per pixel of a format (0 for ieNull).
int IEBitsPerPixel(TIEPixelFormat format);
// Red and blue exchanged in rows of 8-bit three-sample pixels (RGB to the
// bitmap's BGR and back); src may be dst.
void IESwapRedBlue(const uint8_t* src, uint8_t* dst, size_t pixels);
// ieCIELab pixels to ie24RGB, as the bitmap's pixel conversion gives them,
// through tables (lab and bgr may be the same row).
void IECIELabToBGR(const uint8_t* lab, uint8_t* bgr, size_t pixels);
// Grey value with the pack's weights (21/71/8 percent).
uint8_t IEGrayOf(TRGB c);
// The first palette entry with the smallest sum of channel differences.
int GetSimilColor(const TRGB* palette, int count, TRGB colour);
// The largest size that fits width x height into the box keeping the aspect
// ratio (rounded half to even, at least 1); nothing when a side is 0.
void IEGetFitResampleSize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t& outWidth,
                          int32_t& outHeight);

// The palette and indexes of a conversion to ie8p (target allocated at the
// source's size). The colour quantizer installs itself here; without it, or
// when it answers false, the exact colours or a fixed 3-3-2 cube are used.
class TIEBitmap;
using TIEPaletteConversion = bool (*)(const TIEBitmap& source, TIEBitmap& target);
void IESetPaletteConversion(TIEPaletteConversion conversion);

// 8 bits per pixel, 255 = opaque; Full is set while every value is 255.
class TIEMask {
 public:
  TIEMask() = default;
  bool AllocateBits(int32_t width, int32_t height, int bitsPerPixel = 8);
  void Fill(uint8_t value);
  void SetPixel(int32_t x, int32_t y, uint8_t value);
  uint8_t GetPixel(int32_t x, int32_t y) const;
  uint8_t* GetScanLine(int32_t row);
  const uint8_t* GetScanLine(int32_t row) const;
  bool SyncFull();
  // Bounding rectangle of the non-zero pixels; false when there is none.
  bool SyncRect(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) const;
  bool IsEmpty() const { return width_ == 0 || height_ == 0; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Full() const { return full_; }
  void SetFull(bool full) { full_ = full; }

 private:
  int32_t width_ = 0, height_ = 0;
  bool full_ = false;
  std::vector<uint8_t> bits_;
};

class TIEBitmap {
 public:
  TIEBitmap();
  TIEBitmap(int32_t width, int32_t height, TIEPixelFormat format);
  TIEBitmap(const TIEBitmap& other);
  TIEBitmap& operator=(const TIEBitmap& other);
  ~TIEBitmap();

  // Size and storage. Allocate gives zeroed pixels; it returns false (and
  // an empty image) when the size is refused or memory fails.
  bool Allocate(int32_t width, int32_t height, TIEPixelFormat format);
  void Clear();      // empty image, palette and alpha kept apart
  void FreeImage();  // releases pixels and alpha
  bool IsEmpty() const { return width_ == 0 || height_ == 0 || format_ == ieNull; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  TIEPixelFormat PixelFormat() const { return format_; }
  TIEPixelFormat GetPixelFormat() const { return format_; }
  int GetBitCount() const { return IEBitsPerPixel(format_); }
  int GetChannelCount() const;
  int32_t GetRowLen() const { return rowLen_; }
  // 32 (rows padded to 4 bytes, top row first) or 8 (packed rows, one block,
  // last row first). Changing it keeps the pixels.
  int BitAlignment() const { return bitAlignment_; }
  void SetBitAlignment(int bits);
  uint8_t* GetScanLine(int32_t row);
  const uint8_t* GetScanLine(int32_t row) const;
  uint8_t* ScanLine(int32_t row) { return GetScanLine(row); }
  // The whole pixel block, rows as GetScanLine places them.
  uint8_t* Bits() { return data_.data(); }
  size_t BitsSize() const { return data_.size(); }
  TIELocation Location() const { return ieMemory; }
  uint8_t Access() const { return access_; }
  void SetAccess(uint8_t access) { access_ = access; }

  // Palette of ie8p (256 entries; PaletteUsed tells how many count).
  void SetPalette(int index, TRGB colour);
  TRGB GetPalette(int index) const;
  const std::array<TRGB, 256>& Palette() const { return palette_; }
  void SetPaletteUsed(int count);
  int GetPaletteUsed() const { return paletteUsed_; }
  int PaletteLength() const { return 256; }

  // Display range and channel options (kept and stored by the layers file).
  int32_t BlackValue() const { return blackValue_; }
  int32_t WhiteValue() const { return whiteValue_; }
  void SetBlackValue(int32_t v) { blackValue_ = v; }
  void SetWhiteValue(int32_t v) { whiteValue_ = v; }
  std::array<int32_t, 4>& ChannelOffset() { return channelOffset_; }
  bool EnableChannelOffset() const { return enableChannelOffset_; }
  void SetEnableChannelOffset(bool on) { enableChannelOffset_ = on; }
  int32_t Contrast() const { return contrast_; }
  void SetContrast(int32_t v) { contrast_ = v; }
  bool Modified() const { return modified_; }
  void SetModified(bool m) { modified_ = m; }
  void ResetModified() { modified_ = false; }

  // Any pixel as a colour, and a colour into any pixel (palette images take
  // the nearest palette entry).
  TRGB GetPixelRGB(int32_t x, int32_t y) const;
  void SetPixelRGB(int32_t x, int32_t y, TRGB c);

  // Conversion.
  void SetPixelFormat(TIEPixelFormat format);
  bool CopyAndConvertFormat(const TIEBitmap& source);
  void Assign(const TIEBitmap& source) { AssignEx(source); }
  void AssignEx(const TIEBitmap& source);  // size, format, pixels, palette, alpha
  void IECopyFrom(const TIEBitmap& source) { AssignEx(source); }
  void Fill(TRGB colour);
  void FillValue(double value);  // grey, 16-bit and float formats, value in 0..1
  void Normalize();              // ie32f: scale to 0..1
  // A 1-bit copy (darker colour 0) when the image has at most two colours.
  bool ConvertTo1bitEx(TIEBitmap& target, TRGB* dark = nullptr, TRGB* light = nullptr) const;
  bool IsGrayScale(int tolerance = 0) const;
  bool IsAllBlack() const;
  void Negative();

  // Alpha channel (an ie8g bitmap, 255 opaque; full while all are 255).
  bool HasAlphaChannel() const { return alpha_ != nullptr; }
  TIEBitmap* GetAlphaChannel();  // created full on first use
  uint8_t GetAlpha(int32_t x, int32_t y) const;
  bool AlphaFull() const { return alphaFull_; }
  void SetAlphaFull(bool full) { alphaFull_ = full; }
  void RemoveAlphaChannel(bool merge = false, TRGB background = CreateRGB(255, 255, 255));
  void CopyFromTIEMask(const TIEMask& mask);
  void CopyToTIEMask(TIEMask& mask) const;
  bool SyncFull();
  // ie32RGB: its fourth byte into the alpha channel.
  void SynchronizeRGBA(bool fromRGBA = true);
  void CropAlpha();

  // Geometry (all keep the pixel format).
  void Resize(int32_t width, int32_t height, TRGB background, uint8_t alpha,
              TIEHAlign h = iehLeft, TIEVAlign v = ievTop);
  void CopyRectTo(TIEBitmap& target, int32_t sx, int32_t sy, int32_t tx, int32_t ty,
                  int32_t w, int32_t h) const;
  void FillRect(int32_t x, int32_t y, int32_t w, int32_t h, TRGB colour);
  // Draws this bitmap onto dest at (x, y) at its own size, honouring its
  // alpha (transparent pixels leave dest unchanged), without resampling.
  void DrawTo(TIEBitmap& dest, int32_t x, int32_t y) const;
  // Over a rectangle, each alpha value of dest becomes the maximum of its
  // own and this bitmap's.
  void MergeAlphaRectTo(TIEBitmap& dest, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h,
                        TIEMergeMode mode = iemmMax) const;
  // Nearest-pixel stretch in the bitmap's own format (alpha along).
  void StretchTo(TIEBitmap& target, int32_t width, int32_t height) const;
  void VerticalFlip();
  void HorizontalFlip();
  void Rotate90Clockwise();
  void Rotate90CounterClockwise();
  void Rotate180();
  // Bilinear resample of the colour image into target (ie24RGB, or ie8g for
  // grey sources); the alpha channel follows.
  void ResampleTo(TIEBitmap& target, int32_t width, int32_t height) const;

  // Remembers and restores the whole image around a temporary change.
  void SaveState();
  void RestoreState();

  // Display and exchange with Qt.
  QImage ToQImage() const;
  bool CopyFromQImage(const QImage& image);

  // Parameter block and colour profile of their own; set by their owner.
  void SetParamsEnabled(bool on) { paramsEnabled_ = on; }
  bool GetParamsEnabled() const { return paramsEnabled_; }
  TIOParams* GetParams() const { return params_.get(); }
  void SetParams(std::shared_ptr<TIOParams> params) { params_ = std::move(params); }
  TIEICC* ColorProfile() const { return colorProfile_.get(); }
  void SetColorProfile(std::shared_ptr<TIEICC> p) { colorProfile_ = std::move(p); }

 private:
  void CopyImageFrom(const TIEBitmap& other);
  size_t RowOffset(int32_t row) const;
  static int32_t RowLenFor(int32_t width, TIEPixelFormat format, int alignment);

  int32_t width_ = 0, height_ = 0;
  TIEPixelFormat format_ = ieNull;
  int bitAlignment_ = 32;
  int32_t rowLen_ = 0;
  TIEPixelBuffer data_;
  std::array<TRGB, 256> palette_{};
  int paletteUsed_ = 0;
  int32_t blackValue_ = 0, whiteValue_ = 65535;
  std::array<int32_t, 4> channelOffset_{};
  bool enableChannelOffset_ = false;
  int32_t contrast_ = 0;
  bool modified_ = false;
  uint8_t access_ = iedRead | iedWrite;
  std::unique_ptr<TIEBitmap> alpha_;
  bool alphaFull_ = false;
  std::vector<std::unique_ptr<TIEBitmap>> states_;
  bool paramsEnabled_ = false;
  std::shared_ptr<TIOParams> params_;
  std::shared_ptr<TIEICC> colorProfile_;
};
