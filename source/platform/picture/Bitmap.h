// The device-independent bitmap of the picture classes: a pixel format,
// rows aligned to 4 bytes (row 0 at the top), an optional palette and the
// transparency settings, shown through toQImage() (the transparent colour
// as transparency).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/picture/Picture.h"

namespace ktv::picture {

enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

struct TPaletteEntry {
  uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
  friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

// A logical palette (at most 256 entries).
struct TLogPalette {
  uint16_t palVersion = 0x300;
  std::vector<TPaletteEntry> palPalEntry;
};
using TPalette = std::shared_ptr<const TLogPalette>;
// Null for more than 256 entries or none.
TPalette CreatePalette(const TLogPalette& palette);

// TColor: 0x00BBGGRR.
using TColor = uint32_t;
inline constexpr TColor clNone = 0x1FFFFFFF;

// Zeroed pixel memory. Large blocks come from fresh pages, so rows that are
// never written cost nothing.
class TPixelBlock {
 public:
  TPixelBlock() = default;
  explicit TPixelBlock(size_t size);  // std::bad_alloc when out of memory
  TPixelBlock(const TPixelBlock& other);
  TPixelBlock& operator=(const TPixelBlock& other);
  TPixelBlock(TPixelBlock&&) noexcept = default;
  TPixelBlock& operator=(TPixelBlock&&) noexcept = default;
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  struct TFree {
    size_t mapped;  // the size of a huge-page block; 0 (value-initialised) for calloc memory
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, TFree> data_;
  size_t size_ = 0;
};

// A whole file read straight into a pixel block (no zero fill of its own
// first), with ReadFileBlock's limits and errors. Size is the file's length.
struct TFileBlock {
  TPixelBlock Block;
  size_t Size = 0;
  const uint8_t* data() const { return Block.data(); }
  size_t size() const { return Size; }
};
TFileBlock ReadFileIntoBlock(const std::string& fileName);

class TBitmap : public TGraphic {
 public:
  static TGraphicClass ClassInfo();
  TGraphicClass ClassType() const override { return ClassInfo(); }

  // Reads the bitmap file format through the reader installed by the
  // codec layer; EInvalidGraphic when none is installed.
  void LoadFromStream(TStream& stream) override;
  using TStreamReader = void (*)(TBitmap& bitmap, TStream& stream);
  static void SetStreamReader(TStreamReader reader);

  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  void SetWidth(int32_t width) { SetSize(width, height_); }
  void SetHeight(int32_t height) { SetSize(width_, height); }
  // Keeps the rows that still fit; new pixels are 0. EInvalidGraphic when
  // the size is negative or beyond the bitmap limits.
  void SetSize(int32_t width, int32_t height);

  TPixelFormat PixelFormat() const { return format_; }
  // pfCustom cannot be set: EInvalidGraphic "Invalid pixel format".
  void SetPixelFormat(TPixelFormat format);
  int BitsPerPixel() const override;
  int32_t RowBytes() const { return rowBytes_; }

  uint8_t* ScanLine(int32_t row);
  const uint8_t* ScanLine(int32_t row) const;

  TPalette Palette() const { return palette_; }
  void SetPalette(TPalette palette) { palette_ = std::move(palette); }

  bool Transparent = false;
  TColor TransparentColor = clNone;

  // Frees the pixels; size 0 x 0.
  void ReleaseImage();
  void Assign(const TBitmap& source);
  // Takes size, pixels and palette of an image (EInvalidGraphic when null).
  void AssignQImage(const QImage& image);

  QImage toQImage() const override;

 private:
  void Reallocate(int32_t width, int32_t height, TPixelFormat format);

  int32_t width_ = 0, height_ = 0, rowBytes_ = 0;
  TPixelFormat format_ = pfDevice;
  TPixelBlock pixels_;
  TPalette palette_;
};

}  // namespace ktv::picture
