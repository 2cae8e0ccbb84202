/*
 * Holds images in memory in a set of pixel formats, and converts, fills, crops, flips, scales and
 * blends them. Most work goes through one pair of helpers: ReadPixel16 turns a pixel of whatever
 * format into 16-bit RGB and WritePixel16 stores such a colour in the target's format, with raw
 * byte copies where the formats agree. Operations that change size or format build a separate
 * bitmap and hand it over at the end. Opacity lives in a second 8-bit bitmap owned by the image,
 * whose cached "full" flag SyncFull recomputes after bulk changes. TIEMask is a simpler 8-bit
 * plane that can be exchanged with that alpha.
 */
#include "components/imaging/IEBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The common currency between pixel formats. Sixteen bits per channel let ie48RGB and ie16g pass
// through ReadPixel16 and WritePixel16 without losing precision.
struct Rgb16 {
  uint16_t r, g, b;
};

// The weights add up to 100, so equal channels keep their value: white gives 65535 * 100 / 100 =
// 65535. The largest sum, 6553500, fits easily in 32 bits.
uint16_t Gray16Of(const Rgb16& c) {
  return uint16_t((uint32_t(c.r) * 21 + uint32_t(c.g) * 71 + uint32_t(c.b) * 8) / 100);
}

double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double LinearToSrgb(double v) {
  // L*a*b* can describe colours outside sRGB, whose linear channels fall below 0 or above 1.
  // Clamping here also keeps pow away from negative bases.
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}
constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;
// The cube root is replaced by a straight line for small t. The limit 216/24389 is (6/29) cubed,
// so LabFInv cubes its argument to choose the same branch: the changeover on that side is at t =
// 6/29, about 0.207.
double LabF(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; }
double LabFInv(double t) { return t * t * t > 216.0 / 24389.0 ? t * t * t : (116.0 * t - 16.0) / (24389.0 / 27.0); }

TCIELab RgbToLab(const Rgb16& c) {
  double r = SrgbToLinear(c.r / 65535.0), g = SrgbToLinear(c.g / 65535.0), b = SrgbToLinear(c.b / 65535.0);
  double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / kWhiteX;
  double y = (0.2126 * r + 0.7152 * g + 0.0722 * b) / kWhiteY;
  double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / kWhiteZ;
  double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  double L = 116.0 * fy - 16.0, A = 500.0 * (fx - fy), B = 200.0 * (fy - fz);
  TCIELab out;
  // L* runs from 0 to 100 but is stored over the whole byte: 50 becomes 127.5, rounded to 128. The
  // a and b values are stored unscaled as signed bytes, so they are clamped to -128..127 first.
  // LabFy undoes the scaling of L*.
  out.l = uint8_t(std::lround(std::clamp(L, 0.0, 100.0) * 255.0 / 100.0));
  out.a = int8_t(std::lround(std::clamp(A, -128.0, 127.0)));
  out.b = int8_t(std::lround(std::clamp(B, -128.0, 127.0)));
  return out;
}

// The sRGB curve, tabulated and interpolated linearly: within 2 of
// 65535 of the exact curve, and many times faster than its power.
double LinearToSrgbFast(double v) {
  constexpr int kSteps = 4096;
  static const std::vector<double> table = [] {
    // Two entries more than steps: at v = 1 the index i is 4096 and the interpolation still reads
    // entry 4097. That entry equals the one before it, because LinearToSrgb clamps its input.
    std::vector<double> t(kSteps + 2);
    for (int i = 0; i <= kSteps + 1; ++i) t[size_t(i)] = LinearToSrgb(double(i) / kSteps);
    return t;
  }();
  const double x = std::clamp(v, 0.0, 1.0) * kSteps;
  const int i = int(x);
  return table[size_t(i)] + (table[size_t(i) + 1] - table[size_t(i)]) * (x - i);
}

// CIE L*a*b* to XYZ in three parts: Y from L*, X from L* and a*, Z from
// L* and b*, so that the fast row conversion can tabulate them.
double LabFy(uint8_t l) { return (l * 100.0 / 255.0 + 16.0) / 116.0; }
double LabX(uint8_t l, int8_t a) { return LabFInv(LabFy(l) + a / 500.0) * kWhiteX; }
double LabY(uint8_t l) { return LabFInv(LabFy(l)) * kWhiteY; }
double LabZ(uint8_t l, int8_t b) { return LabFInv(LabFy(l) - b / 200.0) * kWhiteZ; }
double LinearR(double x, double y, double z) { return 3.2406 * x - 1.5372 * y - 0.4986 * z; }
double LinearG(double x, double y, double z) { return -0.9689 * x + 1.8758 * y + 0.0415 * z; }
double LinearB(double x, double y, double z) { return 0.0557 * x - 0.2040 * y + 1.0570 * z; }
uint16_t LinearTo16(double v) { return uint16_t(std::lround(LinearToSrgbFast(v) * 65535.0)); }

Rgb16 LabToRgb(const TCIELab& lab) {
  const double x = LabX(lab.l, lab.a), y = LabY(lab.l), z = LabZ(lab.l, lab.b);
  return Rgb16{LinearTo16(LinearR(x, y, z)), LinearTo16(LinearG(x, y, z)), LinearTo16(LinearB(x, y, z))};
}

// Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 128 becomes 32896.
// To8 divides with rounding and gives each byte back unchanged: (32896 + 128) / 257 = 128.
uint16_t To16(uint8_t v) { return uint16_t(v * 257); }
uint8_t To8(uint16_t v) { return uint8_t((uint32_t(v) + 128) / 257); }

uint8_t LinearTo8(double v) { return To8(LinearTo16(v)); }

// LabToRgb's 8-bit result through tables: X, Y and Z by their bytes, and
// for each output level the smallest linear value that reaches it (the
// curve is monotonic, so a value's level is the count of those it passes).
// A coarse table of cells gives the level near a value in one step.
class LabTables {
 public:
  LabTables() : x_(256 * 256), z_(256 * 256), cell_(kCells + 1) {
    for (int l = 0; l < 256; ++l) {
      y_[size_t(l)] = LabY(uint8_t(l));
      for (int c = 0; c < 256; ++c) {
        // The index is the raw byte while the value is computed from its signed reading: byte 200
        // stands for -56. ToBGR can therefore index with the stored bytes directly.
        x_[size_t(l * 256 + c)] = LabX(uint8_t(l), int8_t(uint8_t(c)));
        z_[size_t(l * 256 + c)] = LabZ(uint8_t(l), int8_t(uint8_t(c)));
      }
    }
    // Sentinels for the two loops in Level: no finite value lies below entry 0 or reaches entry
    // 256, so the loops stop inside the table without bounds checks.
    first_[0] = -HUGE_VAL;
    first_[256] = HUGE_VAL;
    for (int k = 1; k < 256; ++k) first_[size_t(k)] = FirstReaching(k);
    for (int c = 0; c <= kCells; ++c) cell_[size_t(c)] = LinearTo8(double(c) / kCells);
  }

  void ToBGR(const uint8_t* lab, uint8_t* bgr, size_t pixels) const {
    for (size_t i = 0; i < pixels; ++i) {
      // All three source bytes are read before the first output byte is written, so lab and bgr
      // may be the same buffer.
      const size_t l = lab[3 * i], a = lab[3 * i + 1], b = lab[3 * i + 2];
      const double x = x_[l * 256 + a], y = y_[l], z = z_[l * 256 + b];
      bgr[3 * i] = Level(LinearB(x, y, z));
      bgr[3 * i + 1] = Level(LinearG(x, y, z));
      bgr[3 * i + 2] = Level(LinearR(x, y, z));
    }
  }

 private:
  static constexpr int kCells = 16384;

  // Bisects the bit patterns of the doubles in [0, 1], which sort as
  // integers: level 0 at 0, 255 at 1.
  static double FirstReaching(int level) {
    auto value = [](uint64_t bits) {
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    };
    // The loop keeps value(below) under the level and value(at) at or above it. It ends when the
    // two bit patterns are neighbours, so the result is the exact smallest double that reaches the
    // level. The range of about 2^62 patterns takes some 62 halvings.
    uint64_t below = 0, at = 0;
    const double one = 1.0;
    std::memcpy(&at, &one, sizeof at);
    while (at - below > 1) {
      const uint64_t mid = below + (at - below) / 2;
      if (LinearTo8(value(mid)) >= level) at = mid;
      else below = mid;
    }
    return value(at);
  }

  // Starts from the level at the lower edge of the value's cell and steps to the right one by
  // comparing with first_. The cell is just a hint; first_ decides, so the result agrees with
  // LinearTo8.
  uint8_t Level(double v) const {
    const double s = v * kCells;
    // The range is tested before the cast, because converting a double that does not fit to int is
    // undefined. Values below 0 use cell 0 and values above 1 the last cell.
    int k = cell_[size_t(s <= 0 ? 0 : s >= kCells ? kCells : int(s))];
    while (v >= first_[size_t(k) + 1]) ++k;
    while (v < first_[size_t(k)]) --k;
    return uint8_t(k);
  }

  std::array<double, 256> y_{};
  std::vector<double> x_, z_;
  std::array<double, 257> first_{};
  std::vector<uint8_t> cell_;
};

}  // namespace

#if defined(__x86_64__)
// Five pixels a step. Each 16-byte store's last byte is the one read there
// (rewritten by the next step or the tail), and no access passes the row.
__attribute__((target("ssse3"))) static void SwapRedBlueSsse3(const uint8_t* src, uint8_t* dst, size_t& x,
                                                             size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  // A step loads and stores 16 bytes but finishes only 15, so six pixels (18 bytes) must remain.
  // With 10 pixels the step at 0 runs, the one at 5 does not (5 + 6 > 10), and the caller's loop
  // does pixels 5 to 9.
  for (; x + 6 <= pixels; x += 5)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x)), order));
}
#endif

// Swaps bytes 0 and 2 of each 3-byte pixel, so it converts RGB to BGR and back alike. It works in
// place when src equals dst; buffers that overlap with an offset are not supported.
void IESwapRedBlue(const uint8_t* src, uint8_t* dst, size_t pixels) {
  size_t x = 0;
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  // x is passed by reference and comes back as the number of pixels done; the plain loop below
  // continues from there, or from 0 when the processor lacks SSSE3.
  if (ssse3) SwapRedBlueSsse3(src, dst, x, pixels);
#endif
  for (; x < pixels; ++x) {
    // Kept aside because with src equal to dst the store to byte 0 would overwrite it before it is
    // used.
    const uint8_t r = src[3 * x];
    dst[3 * x + 1] = src[3 * x + 1];
    dst[3 * x] = src[3 * x + 2];
    dst[3 * x + 2] = r;
  }
}

void IECIELabToBGR(const uint8_t* lab, uint8_t* bgr, size_t pixels) {
  // Built on the first call, which is therefore much slower than later ones. C++ guarantees that a
  // local static is initialised once even when threads race to it.
  static const LabTables tables;
  tables.ToBGR(lab, bgr, pixels);
}

int IEBitsPerPixel(TIEPixelFormat format) {
  switch (format) {
    case ie1g: return 1;
    case ie8p:
    case ie8g: return 8;
    case ie16g: return 16;
    case ie24RGB:
    case ieCIELab: return 24;
    case ie32f:
    case ieCMYK:
    case ie32RGB: return 32;
    case ie48RGB: return 48;
    default: return 0;
  }
}

uint8_t IEGrayOf(TRGB c) { return uint8_t((c.r * 21 + c.g * 71 + c.b * 8) / 100); }

// Distance is the sum of the absolute channel differences. On a tie the lowest index wins, since
// only a strictly smaller distance replaces the best; a count of 0 or less returns 0.
int GetSimilColor(const TRGB* palette, int count, TRGB c) {
  int best = 0, bestDist = 1 << 30;
  for (int i = 0; i < count; ++i) {
    int d = std::abs(palette[i].r - c.r) + std::abs(palette[i].g - c.g) + std::abs(palette[i].b - c.b);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

// Scales by the smaller of the two ratios to keep the proportions: 400 x 300 in a 100 x 100 box
// gives f = 0.25 and 100 x 75. Very thin images keep at least one pixel: 1000 x 1 gives 100 x 1,
// not 100 x 0. With a zero width or height the outputs are left as they were, so the caller must
// initialise them.
void IEGetFitResampleSize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t& outWidth,
                          int32_t& outHeight) {
  if (width == 0 || height == 0) return;
  double f = std::min(double(boxHeight) / height, double(boxWidth) / width);
  outWidth = std::max<int32_t>(1, std::min<int32_t>(boxWidth, int32_t(std::nearbyint(width * f))));
  outHeight = std::max<int32_t>(1, std::min<int32_t>(boxHeight, int32_t(std::nearbyint(height * f))));
}

// ---------------------------------------------------------------- TIEMask

bool TIEMask::AllocateBits(int32_t width, int32_t height, int bitsPerPixel) {
  (void)bitsPerPixel;  // always 8
  // The product is taken in 64 bits so that it can't overflow before the comparison. A refusal
  // here keeps the previous mask, whereas running out of memory below empties it.
  if (width <= 0 || height <= 0 || width > kIEMaxBitmapSide || height > kIEMaxBitmapSide ||
      uint64_t(width) * uint64_t(height) > kIEMaxBitmapBytes)
    return false;
  try {
    bits_.assign(size_t(width) * size_t(height), 0);
  } catch (const std::bad_alloc&) {
    width_ = height_ = 0;
    bits_.clear();
    return false;
  }
  width_ = width;
  height_ = height;
  full_ = false;
  return true;
}

void TIEMask::Fill(uint8_t value) {
  std::fill(bits_.begin(), bits_.end(), value);
  full_ = value == 255;
}

void TIEMask::SetPixel(int32_t x, int32_t y, uint8_t value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  bits_[size_t(y) * width_ + x] = value;
  // Writing 255 doesn't set full_ even when it fills the last gap, as that would need a scan. Call
  // SyncFull after such edits to bring the flag up to date.
  if (value != 255) full_ = false;
}

uint8_t TIEMask::GetPixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return bits_[size_t(y) * width_ + x];
}

// Rows are stored top down without padding and the row isn't checked: it must lie in 0..height-1.
// Writes through the pointer bypass full_, so follow them with SyncFull.
uint8_t* TIEMask::GetScanLine(int32_t row) { return bits_.data() + size_t(row) * width_; }
const uint8_t* TIEMask::GetScanLine(int32_t row) const { return bits_.data() + size_t(row) * width_; }

bool TIEMask::SyncFull() {
  full_ = std::all_of(bits_.begin(), bits_.end(), [](uint8_t v) { return v == 255; });
  return full_;
}

// Finds the bounding box of the nonzero pixels, with both corners inclusive: pixels at (2, 1) and
// (5, 3) give 2, 1, 5, 3. With no such pixel it returns false and leaves an inverted box (x2 = y2
// = -1) that must not be used.
bool TIEMask::SyncRect(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) const {
  x1 = width_;
  y1 = height_;
  x2 = -1;
  y2 = -1;
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x)
      if (bits_[size_t(y) * width_ + x] != 0) {
        x1 = std::min(x1, x);
        y1 = std::min(y1, y);
        x2 = std::max(x2, x);
        y2 = std::max(y2, y);
      }
  return x2 >= 0;
}

// ---------------------------------------------------------------- TIEBitmap

TIEBitmap::TIEBitmap() = default;
TIEBitmap::~TIEBitmap() = default;

// A failed Allocate isn't reported here; it leaves the bitmap empty, so the caller has to test for
// that.
TIEBitmap::TIEBitmap(int32_t width, int32_t height, TIEPixelFormat format) { Allocate(width, height, format); }

TIEBitmap::TIEBitmap(const TIEBitmap& other) { CopyImageFrom(other); }

TIEBitmap& TIEBitmap::operator=(const TIEBitmap& other) {
  if (this != &other) CopyImageFrom(other);
  return *this;
}

// Copies the pixels and their description, with a separate copy of the alpha bitmap. states_ and
// modified_ are deliberately outside the copy: SaveState snapshots therefore don't contain older
// snapshots, and RestoreState keeps the remaining stack.
void TIEBitmap::CopyImageFrom(const TIEBitmap& o) {
  width_ = o.width_;
  height_ = o.height_;
  format_ = o.format_;
  bitAlignment_ = o.bitAlignment_;
  rowLen_ = o.rowLen_;
  data_ = o.data_;
  palette_ = o.palette_;
  paletteUsed_ = o.paletteUsed_;
  blackValue_ = o.blackValue_;
  whiteValue_ = o.whiteValue_;
  channelOffset_ = o.channelOffset_;
  enableChannelOffset_ = o.enableChannelOffset_;
  contrast_ = o.contrast_;
  alpha_ = o.alpha_ ? std::make_unique<TIEBitmap>(*o.alpha_) : nullptr;
  alphaFull_ = o.alphaFull_;
}

// Bytes per row, rounded up to whole bytes or to whole 32-bit words. Five ie24RGB pixels are 120
// bits: 15 bytes with alignment 8, 16 with alignment 32. The bit count is 64-bit so that wide rows
// don't overflow.
int32_t TIEBitmap::RowLenFor(int32_t width, TIEPixelFormat format, int alignment) {
  uint64_t bits = uint64_t(width) * IEBitsPerPixel(format);
  if (alignment == 8) return int32_t((bits + 7) / 8);
  return int32_t(((bits + 31) / 32) * 4);
}

bool TIEBitmap::Allocate(int32_t width, int32_t height, TIEPixelFormat format) {
  // The old image and its alpha go first, so they are lost even when the allocation fails. The
  // palette and the bit alignment survive, and the alignment determines the new row length.
  FreeImage();
  if (width <= 0 || height <= 0 || format == ieNull || width > kIEMaxBitmapSide || height > kIEMaxBitmapSide)
    return false;
  int32_t rowLen = RowLenFor(width, format, bitAlignment_);
  uint64_t total = uint64_t(rowLen) * uint64_t(height);
  if (total > kIEMaxBitmapBytes) return false;
  if (!data_.Allocate(size_t(total))) return false;
  // The size is recorded only after the memory is there, so a failed call leaves a consistent
  // empty bitmap.
  width_ = width;
  height_ = height;
  format_ = format;
  rowLen_ = rowLen;
  if (format == ie16g) {
    blackValue_ = 0;
    whiteValue_ = 65535;
  }
  modified_ = true;
  return true;
}

void TIEBitmap::Clear() { FreeImage(); }

void TIEBitmap::FreeImage() {
  data_.Clear();
  width_ = height_ = 0;
  rowLen_ = 0;
  format_ = ieNull;
  alpha_.reset();
  alphaFull_ = false;
}

int TIEBitmap::GetChannelCount() const {
  switch (format_) {
    case ie24RGB:
    case ie48RGB:
    case ieCIELab: return 3;
    case ieCMYK:
    case ie32RGB: return 4;
    case ieNull: return 0;
    default: return 1;
  }
}

// Alignment 8 also means bottom-up storage: with 10 rows of 15 bytes, row 0 starts at byte 135.
// Alignment 32 is top down. Code that goes through GetScanLine needn't care, but stepping a
// pointer from row to row does.
size_t TIEBitmap::RowOffset(int32_t row) const {
  return size_t(bitAlignment_ == 8 ? height_ - 1 - row : row) * size_t(rowLen_);
}

uint8_t* TIEBitmap::GetScanLine(int32_t row) { return data_.data() + RowOffset(row); }
const uint8_t* TIEBitmap::GetScanLine(int32_t row) const { return data_.data() + RowOffset(row); }

void TIEBitmap::SetBitAlignment(int bits) {
  // Values other than 8 are treated as 32.
  bits = bits == 8 ? 8 : 32;
  if (bits == bitAlignment_) return;
  if (IsEmpty()) {
    bitAlignment_ = bits;
    return;
  }
  // Both the row length and the row order change, so the rows are copied one by one from a
  // duplicate. The shorter of the two lengths is enough, since the difference is padding.
  TIEBitmap old(*this);
  bitAlignment_ = bits;
  rowLen_ = RowLenFor(width_, format_, bits);
  if (!data_.Allocate(size_t(rowLen_) * height_)) throw std::bad_alloc();
  size_t n = size_t(std::min(rowLen_, old.rowLen_));
  for (int32_t y = 0; y < height_; ++y) std::memcpy(GetScanLine(y), old.GetScanLine(y), n);
}

void TIEBitmap::SetPalette(int index, TRGB colour) {
  if (index >= 0 && index < 256) palette_[size_t(index)] = colour;
}

TRGB TIEBitmap::GetPalette(int index) const { return index >= 0 && index < 256 ? palette_[size_t(index)] : TRGB{}; }

void TIEBitmap::SetPaletteUsed(int count) { paletteUsed_ = std::clamp(count, 0, 256); }

// ---------------------------------------------------------------- pixels

static Rgb16 ReadPixel16(const TIEBitmap& bmp, int32_t x, int32_t y) {
  // Coordinates aren't checked, so callers must keep them inside the image. Multi-byte samples are
  // fetched with memcpy because rows packed with alignment 8 may start at addresses unsuited to
  // the wider type.
  const uint8_t* row = bmp.GetScanLine(y);
  switch (bmp.PixelFormat()) {
    case ie1g: {
      // The leftmost pixel is the top bit of its byte: x = 10 is byte 1, mask 0x80 >> 2 = 0x20.
      uint16_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 65535 : 0;
      return {v, v, v};
    }
    case ie8p: {
      TRGB c = bmp.GetPalette(row[x]);
      return {To16(c.r), To16(c.g), To16(c.b)};
    }
    case ie8g: return {To16(row[x]), To16(row[x]), To16(row[x])};
    case ie16g: {
      uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      return {v, v, v};
    }
    case ie24RGB: return {To16(row[3 * x + 2]), To16(row[3 * x + 1]), To16(row[3 * x])};
    case ie32RGB: return {To16(row[4 * x + 2]), To16(row[4 * x + 1]), To16(row[4 * x])};
    case ie32f: {
      float f;
      std::memcpy(&f, row + 4 * x, 4);
      // NaN and infinities read as black, because lround of such a value has no defined result.
      // Finite values are limited to 0..1.
      double d = std::isfinite(f) ? std::clamp(double(f), 0.0, 1.0) : 0.0;
      uint16_t v = uint16_t(std::lround(d * 65535.0));
      return {v, v, v};
    }
    case ieCMYK: {
      const uint8_t* p = row + 4 * x;
      // The stored inks are inverted, so 255 means no ink and a channel is simply ink times K: 200
      // with K = 128 gives (25600 + 127) / 255 = 100.
      auto ch = [&](uint8_t c) { return To16(uint8_t((c * p[3] + 127) / 255)); };
      return {ch(p[0]), ch(p[1]), ch(p[2])};
    }
    case ie48RGB: {
      TRGB48 p;
      std::memcpy(&p, row + 6 * x, 6);
      return {p.r, p.g, p.b};
    }
    case ieCIELab: {
      TCIELab p;
      std::memcpy(&p, row + 3 * x, 3);
      return LabToRgb(p);
    }
    default: return {0, 0, 0};
  }
}

static int NearestPaletteIndex(const TIEBitmap& bmp, TRGB c) {
  // A used count of 0 is taken as "not set", and the whole table of 256 entries is searched.
  return GetSimilColor(bmp.Palette().data(), bmp.GetPaletteUsed() > 0 ? bmp.GetPaletteUsed() : 256, c);
}

static void WritePixel16(TIEBitmap& bmp, int32_t x, int32_t y, const Rgb16& c) {
  // The counterpart of ReadPixel16, with the same unchecked coordinates. Grey formats store the
  // weighted grey and ie8p the index of the nearest palette entry, so the palette must be in place
  // before pixels are written.
  uint8_t* row = bmp.GetScanLine(y);
  switch (bmp.PixelFormat()) {
    case ie1g: {
      uint8_t bit = uint8_t(0x80 >> (x & 7));
      if (Gray16Of(c) >= 32768) row[x >> 3] |= bit;
      else row[x >> 3] &= uint8_t(~bit);
      break;
    }
    case ie8p: row[x] = uint8_t(NearestPaletteIndex(bmp, CreateRGB(To8(c.r), To8(c.g), To8(c.b)))); break;
    case ie8g: row[x] = To8(Gray16Of(c)); break;
    case ie16g: {
      uint16_t v = Gray16Of(c);
      std::memcpy(row + 2 * x, &v, 2);
      break;
    }
    case ie24RGB:
      row[3 * x] = To8(c.b);
      row[3 * x + 1] = To8(c.g);
      row[3 * x + 2] = To8(c.r);
      break;
    case ie32RGB:
      row[4 * x] = To8(c.b);
      row[4 * x + 1] = To8(c.g);
      row[4 * x + 2] = To8(c.r);
      // The fourth byte becomes opaque with each write. The separate alpha bitmap isn't touched;
      // SynchronizeRGBA copies between the two.
      row[4 * x + 3] = 255;
      break;
    case ie32f: {
      float f = float(Gray16Of(c) / 65535.0);
      std::memcpy(row + 4 * x, &f, 4);
      break;
    }
    case ieCMYK: {
      // Inks: k = 255 - max; stored inverted so that R = C * K / 255.
      int r = To8(c.r), g = To8(c.g), b = To8(c.b);
      int mx = std::max({r, g, b});
      uint8_t* p = row + 4 * x;
      // Black has no largest channel to divide by, so it is stored as no colour ink and K = 0.
      // Otherwise the channels are scaled up by the maximum: (100, 50, 200) becomes 128, 64, 255
      // with K = 200, which ReadPixel16 turns back into (100, 50, 200).
      if (mx == 0) {
        p[0] = p[1] = p[2] = 255;
        p[3] = 0;
      } else {
        p[0] = uint8_t((r * 255 + mx / 2) / mx);
        p[1] = uint8_t((g * 255 + mx / 2) / mx);
        p[2] = uint8_t((b * 255 + mx / 2) / mx);
        p[3] = uint8_t(mx);
      }
      break;
    }
    case ie48RGB: {
      TRGB48 p{c.r, c.g, c.b};
      std::memcpy(row + 6 * x, &p, 6);
      break;
    }
    case ieCIELab: {
      TCIELab p = RgbToLab(c);
      std::memcpy(row + 3 * x, &p, 3);
      break;
    }
    default: break;
  }
}

TRGB TIEBitmap::GetPixelRGB(int32_t x, int32_t y) const {
  if (IsEmpty() || x < 0 || y < 0 || x >= width_ || y >= height_) return TRGB{};
  Rgb16 c = ReadPixel16(*this, x, y);
  return CreateRGB(To8(c.r), To8(c.g), To8(c.b));
}

void TIEBitmap::SetPixelRGB(int32_t x, int32_t y, TRGB c) {
  if (IsEmpty() || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  WritePixel16(*this, x, y, Rgb16{To16(c.r), To16(c.g), To16(c.b)});
}

// One hook for the whole process, tried first when converting to ie8p. While it is null, or when
// it returns false, BuildPalette and the nearest-colour search do the work.
static TIEPaletteConversion gPaletteConversion = nullptr;

void IESetPaletteConversion(TIEPaletteConversion conversion) { gPaletteConversion = conversion; }

// A palette for an image going to ie8p: its exact colours when there are at
// most 256, else a uniform 3-3-2 cube.
static void BuildPalette(const TIEBitmap& src, TIEBitmap& dst) {
  // Maps each colour to its palette index in order of first appearance. The map iterates by colour
  // value, so the index has to be stored with the key.
  std::map<uint32_t, int> colours;
  bool exact = true;
  for (int32_t y = 0; y < src.Height() && exact; ++y)
    for (int32_t x = 0; x < src.Width(); ++x) {
      TRGB c = src.GetPixelRGB(x, y);
      uint32_t key = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
      if (colours.count(key)) continue;
      // Reached only by a colour not yet in the map, so this is the 257th. The break leaves just
      // the inner loop; the exact flag in the outer condition ends the scan.
      if (colours.size() == 256) {
        exact = false;
        break;
      }
      colours.emplace(key, int(colours.size()));
    }
  if (exact) {
    for (auto& [key, index] : colours) dst.SetPalette(index, CreateRGB(uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)));
    dst.SetPaletteUsed(int(colours.size()));
    return;
  }
  // The index itself holds the colour as 3 bits of red, 3 of green and 2 of blue, each stretched
  // to 0..255. Index 182 (101 101 10) is 5, 5, 2 and gives 182, 182, 170.
  for (int i = 0; i < 256; ++i)
    dst.SetPalette(i, CreateRGB(uint8_t((i >> 5) * 255 / 7), uint8_t(((i >> 2) & 7) * 255 / 7), uint8_t((i & 3) * 255 / 3)));
  dst.SetPaletteUsed(256);
}

bool TIEBitmap::CopyAndConvertFormat(const TIEBitmap& source) {
  // The bitmap's own format is the target; when it has none, the source's format is taken over. It
  // is read first because FreeImage resets it.
  TIEPixelFormat target = format_ == ieNull ? source.format_ : format_;
  if (source.IsEmpty()) {
    FreeImage();
    return true;
  }
  // The result is built in a separate bitmap and moved in at the end, so a failed allocation
  // leaves this image as it was. Its own bit alignment is kept, whatever the source uses.
  TIEBitmap out;
  out.bitAlignment_ = bitAlignment_;
  if (!out.Allocate(source.width_, source.height_, target)) return false;
  // Equal formats copy raw rows, which keeps full precision. Palette indexes stay meaningful
  // because the palette is copied with them.
  if (target == source.format_) {
    out.palette_ = source.palette_;
    out.paletteUsed_ = source.paletteUsed_;
    size_t n = size_t(std::min(out.rowLen_, source.rowLen_));
    for (int32_t y = 0; y < out.height_; ++y) std::memcpy(out.GetScanLine(y), source.GetScanLine(y), n);
  } else if (source.format_ == ieCIELab && target == ie24RGB) {
    for (int32_t y = 0; y < out.height_; ++y)
      IECIELabToBGR(source.GetScanLine(y), out.GetScanLine(y), size_t(out.width_));
  } else if (target == ie8p && gPaletteConversion && gPaletteConversion(source, out)) {
    // palette and indexes written by the installed conversion
  } else {
    // Has to come before the pixel loop, since WritePixel16 looks up the nearest entry in this
    // palette.
    if (target == ie8p) BuildPalette(source, out);
    for (int32_t y = 0; y < out.height_; ++y)
      for (int32_t x = 0; x < out.width_; ++x) WritePixel16(out, x, y, ReadPixel16(source, x, y));
  }
  if (source.format_ == ie16g && target == ie16g) {
    out.blackValue_ = source.blackValue_;
    out.whiteValue_ = source.whiteValue_;
  }
  out.alpha_ = source.alpha_ ? std::make_unique<TIEBitmap>(*source.alpha_) : nullptr;
  out.alphaFull_ = source.alphaFull_;
  // WritePixel16 has set the fourth bytes to 255, and a raw copy has brought the source's, so they
  // are refreshed from the alpha bitmap.
  if (target == ie32RGB && out.alpha_) {
    for (int32_t y = 0; y < out.height_; ++y)
      for (int32_t x = 0; x < out.width_; ++x) out.GetScanLine(y)[4 * x + 3] = out.alpha_->GetScanLine(y)[x];
  }
  data_ = std::move(out.data_);
  width_ = out.width_;
  height_ = out.height_;
  format_ = out.format_;
  rowLen_ = out.rowLen_;
  palette_ = out.palette_;
  paletteUsed_ = out.paletteUsed_;
  blackValue_ = out.blackValue_;
  whiteValue_ = out.whiteValue_;
  alpha_ = std::move(out.alpha_);
  alphaFull_ = out.alphaFull_;
  modified_ = true;
  return true;
}

void TIEBitmap::SetPixelFormat(TIEPixelFormat format) {
  if (format == format_) return;
  // An empty bitmap just remembers the format, and a later CopyAndConvertFormat uses it as the
  // target. Setting ieNull frees the image.
  if (IsEmpty() || format == ieNull) {
    if (format == ieNull) FreeImage();
    else format_ = format;
    return;
  }
  // The duplicate keeps the old format and pixels as the source, while format_ on this bitmap
  // names the target of the conversion.
  TIEBitmap copy(*this);
  format_ = format;
  CopyAndConvertFormat(copy);
}

// Like assignment, but it also marks the bitmap as modified.
void TIEBitmap::AssignEx(const TIEBitmap& source) {
  if (this == &source) return;
  CopyImageFrom(source);
  modified_ = true;
}

void TIEBitmap::Fill(TRGB colour) {
  if (IsEmpty()) return;
  // Only the first row goes through the colour conversion; the others are byte copies of it. For
  // ie8p this saves a palette search per pixel. The alpha bitmap is not changed.
  for (int32_t x = 0; x < width_; ++x) SetPixelRGB(x, 0, colour);
  if (format_ == ie1g) {
    // Whole bytes so that the padding bits follow the pixels.
    uint8_t v = IEGrayOf(colour) >= 128 ? 0xFF : 0x00;
    for (int32_t y = 0; y < height_; ++y) std::memset(GetScanLine(y), v, size_t(rowLen_));
    return;
  }
  for (int32_t y = 1; y < height_; ++y) std::memcpy(GetScanLine(y), GetScanLine(0), size_t(rowLen_));
}

void TIEBitmap::FillValue(double value) {
  if (IsEmpty()) return;
  value = std::clamp(value, 0.0, 1.0);
  uint16_t v16 = uint16_t(std::lround(value * 65535.0));
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x) {
      // A float sample takes the value directly, which avoids rounding it to one of 65536 steps on
      // the way through WritePixel16.
      if (format_ == ie32f) {
        float f = float(value);
        std::memcpy(GetScanLine(y) + 4 * x, &f, 4);
      } else {
        WritePixel16(*this, x, y, Rgb16{v16, v16, v16});
      }
    }
}

// Stretches the finite samples linearly to 0..1: 2, 4 and 6 become 0, 0.5 and 1. Infinities and
// NaN are left out of the range and become 0.
void TIEBitmap::Normalize() {
  if (format_ != ie32f || IsEmpty()) return;
  float lo = INFINITY, hi = -INFINITY;
  for (int32_t y = 0; y < height_; ++y) {
    const float* row = reinterpret_cast<const float*>(GetScanLine(y));
    for (int32_t x = 0; x < width_; ++x)
      if (std::isfinite(row[x])) {
        lo = std::min(lo, row[x]);
        hi = std::max(hi, row[x]);
      }
  }
  // Covers both a flat image, which would divide by zero, and one without finite samples, where lo
  // is still above hi. Either is left unchanged.
  if (!(hi > lo)) return;
  for (int32_t y = 0; y < height_; ++y) {
    float* row = reinterpret_cast<float*>(GetScanLine(y));
    for (int32_t x = 0; x < width_; ++x) row[x] = std::isfinite(row[x]) ? (row[x] - lo) / (hi - lo) : 0.0f;
  }
}

// Succeeds only for images of one or two colours. The first pass collects them and gives up at a
// third; the second sets a bit for each pixel of the lighter one. The target is replaced only on
// success.
bool TIEBitmap::ConvertTo1bitEx(TIEBitmap& target, TRGB* dark, TRGB* light) const {
  if (IsEmpty()) return false;
  TRGB c0{}, c1{};
  int count = 0;
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x) {
      TRGB c = GetPixelRGB(x, y);
      if (count > 0 && c == c0) continue;
      if (count > 1 && c == c1) continue;
      if (count == 2) return false;
      (count == 0 ? c0 : c1) = c;
      ++count;
    }
  // Orders the pair by grey so that bit 1 stands for the lighter colour. With a single colour,
  // dark and light are both that colour and no bit is set.
  if (count == 2 && IEGrayOf(c1) < IEGrayOf(c0)) std::swap(c0, c1);
  if (count == 1) c1 = c0;
  TIEBitmap out;
  if (!out.Allocate(width_, height_, ie1g)) return false;
  // Bits are only switched on here, so this depends on Allocate delivering zeroed rows.
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x)
      if (count == 2 && GetPixelRGB(x, y) == c1) out.GetScanLine(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
  target = std::move(out);
  if (dark) *dark = c0;
  if (light) *light = c1;
  return true;
}

bool TIEBitmap::IsGrayScale(int tolerance) const {
  if (format_ != ie8p && format_ != ie24RGB && format_ != ie32RGB && format_ != ie48RGB) return true;
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x) {
      TRGB c = GetPixelRGB(x, y);
      // All three pairs are compared, since two small steps can add up: with tolerance 5, (10, 14,
      // 18) passes the first two tests but fails on red against blue, 8.
      if (std::abs(c.r - c.g) > tolerance || std::abs(c.g - c.b) > tolerance || std::abs(c.r - c.b) > tolerance)
        return false;
    }
  return true;
}

bool TIEBitmap::IsAllBlack() const {
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x) {
      TRGB c = GetPixelRGB(x, y);
      if (c.r || c.g || c.b) return false;
    }
  return true;
}

void TIEBitmap::Negative() {
  if (IsEmpty()) return;
  // In these formats the complement of the bytes is the negative: ~v is 255 - v, and for 16-bit
  // samples 0x1234 becomes 0xEDCB, which is 65535 - v, in either byte order. Padding bytes are
  // inverted too, which does no harm.
  if (format_ == ie1g || format_ == ie8g || format_ == ie24RGB || format_ == ie48RGB || format_ == ie16g) {
    for (int32_t y = 0; y < height_; ++y) {
      uint8_t* row = GetScanLine(y);
      for (int32_t i = 0; i < rowLen_; ++i) row[i] = uint8_t(~row[i]);
    }
    return;
  }
  // Here inverting the raw bytes would be wrong: they hold, for instance, palette indexes, floats
  // or inks. The colour is negated as 8-bit RGB instead and, for ie8p, matched to the nearest
  // palette entry.
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x) {
      TRGB c = GetPixelRGB(x, y);
      SetPixelRGB(x, y, CreateRGB(uint8_t(255 - c.r), uint8_t(255 - c.g), uint8_t(255 - c.b)));
    }
}

// ---------------------------------------------------------------- alpha

TIEBitmap* TIEBitmap::GetAlphaChannel() {
  // Created on first use as fully opaque, so merely asking for the channel doesn't change how the
  // image looks. The bitmap keeps ownership; the pointer becomes invalid when the image is freed
  // or the alpha removed.
  if (!alpha_) {
    alpha_ = std::make_unique<TIEBitmap>();
    if (!IsEmpty() && alpha_->Allocate(width_, height_, ie8g)) alpha_->Fill(CreateRGB(255, 255, 255));
    alphaFull_ = true;
  }
  return alpha_.get();
}

uint8_t TIEBitmap::GetAlpha(int32_t x, int32_t y) const {
  // Without an alpha channel the image counts as opaque. Outside an existing channel the answer is
  // 0, so areas beyond it count as transparent.
  if (!alpha_ || alpha_->IsEmpty()) return 255;
  if (x < 0 || y < 0 || x >= alpha_->Width() || y >= alpha_->Height()) return 0;
  return alpha_->GetScanLine(y)[x];
}

// With merge, the pixels are first blended over the background so that they look the same without
// alpha; otherwise the colours stay as stored.
void TIEBitmap::RemoveAlphaChannel(bool merge, TRGB background) {
  if (!alpha_) return;
  if (merge && !IsEmpty() && !alpha_->IsEmpty()) {
    for (int32_t y = 0; y < height_; ++y)
      for (int32_t x = 0; x < width_; ++x) {
        int a = GetAlpha(x, y);
        if (a == 255) continue;
        TRGB c = GetPixelRGB(x, y);
        // Adding 127 rounds to the nearest value: 200 over 0 at a = 128 is (25600 + 127) / 255 =
        // 100.
        auto mix = [a](int f, int b) { return uint8_t((f * a + b * (255 - a) + 127) / 255); };
        SetPixelRGB(x, y, CreateRGB(mix(c.r, background.r), mix(c.g, background.g), mix(c.b, background.b)));
      }
  }
  alpha_.reset();
  alphaFull_ = false;
}

void TIEBitmap::CopyFromTIEMask(const TIEMask& mask) {
  TIEBitmap* a = GetAlphaChannel();
  if (!a->Allocate(width_, height_, ie8g)) return;
  // An empty mask means opaque everywhere. A mask smaller than the image makes the remainder
  // transparent, because GetPixel returns 0 outside it.
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x) a->GetScanLine(y)[x] = mask.IsEmpty() ? 255 : mask.GetPixel(x, y);
  SyncFull();
}

void TIEBitmap::CopyToTIEMask(TIEMask& mask) const {
  if (!mask.AllocateBits(width_, height_, 8)) return;
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x) mask.GetScanLine(y)[x] = GetAlpha(x, y);
  mask.SyncFull();
}

bool TIEBitmap::SyncFull() {
  // No alpha bitmap counts as full. The flag also serves as the outer loop's condition, so the
  // scan ends at the first pixel that isn't 255.
  alphaFull_ = true;
  if (alpha_)
    for (int32_t y = 0; y < alpha_->Height() && alphaFull_; ++y)
      for (int32_t x = 0; x < alpha_->Width(); ++x)
        if (alpha_->GetScanLine(y)[x] != 255) {
          alphaFull_ = false;
          break;
        }
  return alphaFull_;
}

// Copies between the fourth byte of ie32RGB pixels and the alpha bitmap, in the direction given.
// An alpha of a different size is first rebuilt as opaque to match the image.
void TIEBitmap::SynchronizeRGBA(bool fromRGBA) {
  if (format_ != ie32RGB || IsEmpty()) return;
  TIEBitmap* a = GetAlphaChannel();
  if (a->Width() != width_ || a->Height() != height_) {
    a->Allocate(width_, height_, ie8g);
    a->Fill(CreateRGB(255, 255, 255));
  }
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x) {
      uint8_t* p = GetScanLine(y) + 4 * x;
      if (fromRGBA) a->GetScanLine(y)[x] = p[3];
      else p[3] = a->GetScanLine(y)[x];
    }
  SyncFull();
}

void TIEBitmap::CropAlpha() {
  if (!alpha_ || IsEmpty()) return;
  int32_t x1 = width_, y1 = height_, x2 = -1, y2 = -1;
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x)
      if (GetAlpha(x, y) != 0) {
        x1 = std::min(x1, x);
        y1 = std::min(y1, y);
        x2 = std::max(x2, x);
        y2 = std::max(y2, y);
      }
  // A completely transparent image has no box to cut out and is left as it is.
  if (x2 < 0) return;
  TIEBitmap out;
  out.bitAlignment_ = bitAlignment_;
  // Both corners are inclusive, hence the + 1. The palette follows before the copy, as CopyRectTo
  // moves raw indexes between bitmaps of the same format; it also brings the alpha along.
  if (!out.Allocate(x2 - x1 + 1, y2 - y1 + 1, format_)) return;
  out.palette_ = palette_;
  out.paletteUsed_ = paletteUsed_;
  CopyRectTo(out, x1, y1, 0, 0, out.width_, out.height_);
  *this = out;
}

// ---------------------------------------------------------------- geometry

void TIEBitmap::CopyRectTo(TIEBitmap& target, int32_t sx, int32_t sy, int32_t tx, int32_t ty, int32_t w,
                           int32_t h) const {
  if (IsEmpty() || target.IsEmpty()) return;
  // Clip against both bitmaps.
  if (sx < 0) { tx -= sx; w += sx; sx = 0; }
  if (sy < 0) { ty -= sy; h += sy; sy = 0; }
  // The target side is clipped second: raising tx to 0 can only increase sx, so the source clip
  // still holds. With sx = 0, tx = -2 and w = 10 the copy starts at sx = 2 with w = 8.
  if (tx < 0) { sx -= tx; w += tx; tx = 0; }
  if (ty < 0) { sy -= ty; h += ty; ty = 0; }
  w = std::min({w, width_ - sx, target.width_ - tx});
  h = std::min({h, height_ - sy, target.height_ - ty});
  if (w <= 0 || h <= 0) return;
  bool same = target.format_ == format_;
  int bpp = IEBitsPerPixel(format_);
  for (int32_t y = 0; y < h; ++y) {
    // Raw copying doesn't translate ie8p indexes, so both bitmaps need the same palette. One-bit
    // images go pixel by pixel, because source and target may start at different bit positions.
    if (same && bpp >= 8) {
      int bytes = bpp / 8;
      std::memcpy(target.GetScanLine(ty + y) + size_t(tx) * bytes, GetScanLine(sy + y) + size_t(sx) * bytes,
                  size_t(w) * bytes);
    } else {
      for (int32_t x = 0; x < w; ++x) WritePixel16(target, tx + x, ty + y, ReadPixel16(*this, sx + x, sy + y));
    }
    if (alpha_ && !alpha_->IsEmpty()) {
      // Gives the target an opaque alpha channel if it has none yet. The copy is skipped when that
      // channel doesn't match the target's size.
      TIEBitmap* ta = target.GetAlphaChannel();
      if (ta->Width() == target.width_ && ta->Height() == target.height_)
        std::memcpy(ta->GetScanLine(ty + y) + tx, alpha_->GetScanLine(sy + y) + sx, size_t(w));
    }
  }
  if (target.alpha_) target.SyncFull();
}

void TIEBitmap::Resize(int32_t width, int32_t height, TRGB background, uint8_t alpha, TIEHAlign h, TIEVAlign v) {
  if (width <= 0 || height <= 0) return;
  TIEPixelFormat fmt = format_ == ieNull ? ie24RGB : format_;
  TIEBitmap out;
  out.bitAlignment_ = bitAlignment_;
  if (!out.Allocate(width, height, fmt)) return;
  out.palette_ = palette_;
  out.paletteUsed_ = paletteUsed_;
  out.blackValue_ = blackValue_;
  out.whiteValue_ = whiteValue_;
  // Fill needs the palette already copied above to find the index of the background in ie8p.
  out.Fill(background);
  bool withAlpha = alpha_ != nullptr || alpha != 255;
  if (withAlpha) {
    TIEBitmap* a = out.GetAlphaChannel();
    a->Fill(CreateRGB(alpha, alpha, alpha));
  }
  // Enlarging from 60 to 100 gives 0, 20 or 40 for left, centre and right. Shrinking gives
  // negative offsets: 60 to 40 centred is -10, and CopyRectTo clips away 10 columns on each side.
  int32_t dx = h == iehLeft ? 0 : h == iehCenter ? (width - width_) / 2 : width - width_;
  int32_t dy = v == ievTop ? 0 : v == ievCenter ? (height - height_) / 2 : height - height_;
  if (!IsEmpty()) {
    // The added border may be translucent while the image has no alpha of its own. Creating an
    // opaque one lets CopyRectTo mark the image area as 255 over the border's value.
    if (withAlpha) GetAlphaChannel();
    CopyRectTo(out, 0, 0, dx, dy, width_, height_);
  }
  if (out.alpha_) out.SyncFull();
  *this = out;
  modified_ = true;
}

// Rebuilds the image pixel by pixel: dst(x, y) = src(map(x, y)).
template <typename Map>
static void Remap(TIEBitmap& bmp, int32_t w, int32_t h, Map map) {
  // The map reads from this duplicate, so bmp can be replaced at the end even when its sides are
  // exchanged.
  TIEBitmap src(bmp);
  TIEBitmap out;
  // Set before Allocate, which uses it for the row length; while the bitmap is empty this merely
  // records the value.
  out.SetBitAlignment(bmp.BitAlignment());
  if (!out.Allocate(w, h, src.PixelFormat())) return;
  for (int i = 0; i < 256; ++i) out.SetPalette(i, src.GetPalette(i));
  out.SetPaletteUsed(src.GetPaletteUsed());
  int bpp = IEBitsPerPixel(src.PixelFormat());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      auto [sx, sy] = map(x, y);
      if (bpp == 1) {
        if (src.GetScanLine(sy)[sx >> 3] & (0x80 >> (sx & 7))) out.GetScanLine(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
      } else {
        int n = bpp / 8;
        std::memcpy(out.GetScanLine(y) + size_t(x) * n, src.GetScanLine(sy) + size_t(sx) * n, size_t(n));
      }
    }
  if (src.HasAlphaChannel()) {
    TIEBitmap a(*src.GetAlphaChannel());
    // The alpha bitmap goes through the same map, so it stays lined up with the pixels.
    Remap(a, w, h, map);
    *out.GetAlphaChannel() = a;
    out.SyncFull();
  }
  // Must follow Allocate, which resets both values for ie16g.
  out.SetBlackValue(src.BlackValue());
  out.SetWhiteValue(src.WhiteValue());
  bmp = out;
}

void TIEBitmap::FillRect(int32_t x, int32_t y, int32_t w, int32_t h, TRGB colour) {
  int32_t x2 = std::min(width_, x + w), y2 = std::min(height_, y + h);
  for (int32_t yy = std::max(0, y); yy < y2; ++yy)
    for (int32_t xx = std::max(0, x); xx < x2; ++xx) SetPixelRGB(xx, yy, colour);
}

// Draws over dest with the image's own alpha: 0 skips the pixel, 255 replaces it and values
// between are blended. Parts outside dest are clipped, and dest's alpha channel isn't changed.
void TIEBitmap::DrawTo(TIEBitmap& dest, int32_t x, int32_t y) const {
  if (IsEmpty() || dest.IsEmpty()) return;
  for (int32_t sy = 0; sy < height_; ++sy) {
    int32_t dy = y + sy;
    if (dy < 0 || dy >= dest.height_) continue;
    for (int32_t sx = 0; sx < width_; ++sx) {
      int32_t dx = x + sx;
      if (dx < 0 || dx >= dest.width_) continue;
      int a = GetAlpha(sx, sy);
      if (a == 0) continue;
      TRGB c = GetPixelRGB(sx, sy);
      if (a < 255) {
        TRGB b = dest.GetPixelRGB(dx, dy);
        auto mix = [a](int f, int g) { return uint8_t((f * a + g * (255 - a) + 127) / 255); };
        c = CreateRGB(mix(c.r, b.r), mix(c.g, b.g), mix(c.b, b.b));
      }
      dest.SetPixelRGB(dx, dy, c);
    }
  }
}

void TIEBitmap::MergeAlphaRectTo(TIEBitmap& dest, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                                 int32_t h, TIEMergeMode) const {
  TIEBitmap* da = dest.GetAlphaChannel();
  if (da->IsEmpty()) return;
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i) {
      int32_t tx = dx + i, ty = dy + j, fx = sx + i, fy = sy + j;
      if (tx < 0 || ty < 0 || tx >= da->width_ || ty >= da->height_) continue;
      if (fx < 0 || fy < 0 || fx >= width_ || fy >= height_) continue;
      uint8_t& v = da->GetScanLine(ty)[tx];
      // Keeps the larger of the two opacities, so merging never makes dest more transparent. A
      // source without alpha counts as 255.
      v = std::max(v, GetAlpha(fx, fy));
    }
  dest.SyncFull();
}

void TIEBitmap::StretchTo(TIEBitmap& target, int32_t width, int32_t height) const {
  if (IsEmpty() || width <= 0 || height <= 0) return;
  int32_t sw = width_, sh = height_;
  TIEBitmap out(*this);
  // Nearest-neighbour scaling by integer division: from 4 to 2 columns, x = 1 reads column 1 * 4 /
  // 2 = 2. The result is always below sw and sh, and the 64-bit product prevents overflow. Pixels
  // are copied in their own format, without blending.
  Remap(out, width, height, [=](int32_t x, int32_t y) {
    return std::pair{int32_t(int64_t(x) * sw / width), int32_t(int64_t(y) * sh / height)};
  });
  target = std::move(out);
}

void TIEBitmap::VerticalFlip() {
  if (IsEmpty()) return;
  std::vector<uint8_t> tmp(static_cast<size_t>(rowLen_));
  // Swaps rows from both ends towards the middle; with an odd height the middle row stays. Whole
  // rows are moved, so this works for each format without looking at pixels.
  for (int32_t y = 0; y < height_ / 2; ++y) {
    uint8_t* a = GetScanLine(y);
    uint8_t* b = GetScanLine(height_ - 1 - y);
    std::memcpy(tmp.data(), a, tmp.size());
    std::memcpy(a, b, tmp.size());
    std::memcpy(b, tmp.data(), tmp.size());
  }
  if (alpha_) alpha_->VerticalFlip();
}

void TIEBitmap::HorizontalFlip() {
  if (IsEmpty()) return;
  int32_t w = width_;
  Remap(*this, width_, height_, [w](int32_t x, int32_t y) { return std::pair{w - 1 - x, y}; });
}

void TIEBitmap::Rotate90Clockwise() {
  if (IsEmpty()) return;
  int32_t h = height_;
  // The map gives the source of each output pixel: output (0, 0) reads (0, h - 1), so the
  // bottom-left corner moves to the top left. The counterclockwise version reads the top-right
  // corner there instead.
  Remap(*this, height_, width_, [h](int32_t x, int32_t y) { return std::pair{y, h - 1 - x}; });
}

void TIEBitmap::Rotate90CounterClockwise() {
  if (IsEmpty()) return;
  int32_t w = width_;
  Remap(*this, height_, width_, [w](int32_t x, int32_t y) { return std::pair{w - 1 - y, x}; });
}

void TIEBitmap::Rotate180() {
  if (IsEmpty()) return;
  int32_t w = width_, h = height_;
  Remap(*this, width_, height_, [w, h](int32_t x, int32_t y) { return std::pair{w - 1 - x, h - 1 - y}; });
}

void TIEBitmap::ResampleTo(TIEBitmap& target, int32_t width, int32_t height) const {
  if (IsEmpty() || width <= 0 || height <= 0) return;
  // The result is ie8g for these single-channel formats and ie24RGB for the others, so palette
  // images can receive blended colours that their palette lacks.
  bool grey = format_ == ie8g || format_ == ie16g || format_ == ie1g || format_ == ie32f;
  TIEBitmap out;
  if (!out.Allocate(width, height, grey ? ie8g : ie24RGB)) return;
  double fx = double(width_) / width, fy = double(height_) / height;
  for (int32_t y = 0; y < height; ++y) {
    // Maps pixel centres to pixel centres: from 4 rows to 2, row 0 gives 0.5 * 2 - 0.5 = 0.5, the
    // even mix of rows 0 and 1. The clamp repeats the edge pixels where the position falls
    // outside.
    double syf = std::clamp((y + 0.5) * fy - 0.5, 0.0, double(height_ - 1));
    int32_t y0 = int32_t(syf), y1 = std::min(y0 + 1, height_ - 1);
    double wy = syf - y0;
    for (int32_t x = 0; x < width; ++x) {
      double sxf = std::clamp((x + 0.5) * fx - 0.5, 0.0, double(width_ - 1));
      int32_t x0 = int32_t(sxf), x1 = std::min(x0 + 1, width_ - 1);
      double wx = sxf - x0;
      Rgb16 p00 = ReadPixel16(*this, x0, y0), p01 = ReadPixel16(*this, x1, y0);
      Rgb16 p10 = ReadPixel16(*this, x0, y1), p11 = ReadPixel16(*this, x1, y1);
      auto lerp = [&](uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
        double top = a + (b - a) * wx, bottom = c + (d - c) * wx;
        return uint16_t(std::lround(top + (bottom - top) * wy));
      };
      WritePixel16(out, x, y,
                   Rgb16{lerp(p00.r, p01.r, p10.r, p11.r), lerp(p00.g, p01.g, p10.g, p11.g),
                         lerp(p00.b, p01.b, p10.b, p11.b)});
    }
  }
  // The alpha is resampled the same way on its own. Colours aren't weighted by opacity, so hidden
  // colours of transparent pixels take part in the blend.
  if (alpha_ && !alpha_->IsEmpty()) {
    TIEBitmap a;
    alpha_->ResampleTo(a, width, height);
    *out.GetAlphaChannel() = a;
    out.SyncFull();
  }
  target = std::move(out);
}

// Pushes a full copy including the alpha, so each saved state costs as much memory as the image.
void TIEBitmap::SaveState() { states_.push_back(std::make_unique<TIEBitmap>(*this)); }

// Takes back the most recent state and removes it from the stack; with none saved, nothing
// happens.
void TIEBitmap::RestoreState() {
  if (states_.empty()) return;
  std::unique_ptr<TIEBitmap> s = std::move(states_.back());
  states_.pop_back();
  CopyImageFrom(*s);
}
