/*
 * Converts rows of image samples between colour schemes and sample depths, and builds matching
 * palettes. The setters record the layout and mark it as changed; the next ConvertRow then lets
 * PrepareConversion pick one row converter, kept as a member function pointer, and build the
 * chroma tables if needed. Converters read source pixels one after another but write just the
 * target positions selected by the interlace mask. The gamma table, the chroma tables and the row
 * counter for subsampled YCbCr persist between calls, so depths belong before SetGamma, and
 * subsampled rows must be requested in order.
 */
#include "formats/picture/ColorManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ktv::picture {

namespace {

// The interlace mask: bit 7 for the first pixel, rotating right.
struct TMaskWalk {
  // Example: mask 0x88 selects pixels 0 and 4 of every eight, and 0xFF selects all of them.
  uint8_t mask;
  uint8_t bit = 0x80;
  bool Selected() const { return (mask & bit) != 0; }
  void Next() { bit = bit == 1 ? 0x80 : uint8_t(bit >> 1); }
};

uint16_t Swap16(uint16_t v) { return uint16_t(v << 8 | v >> 8); }
// Copies through memcpy because a sample may lie at an odd address, where a direct 16-bit access
// would be undefined. The word is in the machine's byte order.
uint16_t LoadWord(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void StoreWord(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
int Clamp255(int v) { return std::clamp(v, 0, 255); }
// Rounds down, so 65535 gives 255 but 65534 gives 254. It undoes Widen exactly.
uint8_t Narrow(uint32_t v) { return uint8_t(v * 255 / 65535); }
// Equals v * 257, so 128 becomes 32896 and 255 becomes 65535.
uint16_t Widen(uint32_t v) { return uint16_t(v * 65535 / 255); }

// Samples packed most significant bits first.
uint32_t ReadBits(const uint8_t* data, uint64_t& bitPosition, int bits) {
  // Samples may straddle bytes, and bitPosition is advanced for the caller, so successive calls
  // walk the row. With 4 bits, the byte 0xA7 yields 10 and then 7.
  uint32_t value = 0;
  for (int i = 0; i < bits; ++i, ++bitPosition)
    value = value << 1 | ((data[bitPosition >> 3] >> (7 - (bitPosition & 7))) & 1u);
  return value;
}
// Changes just the bits of this one sample. Neighbouring pixels written in an earlier interlace
// pass stay intact.
void WriteBits(uint8_t* data, uint64_t bitPosition, int bits, uint32_t value) {
  for (int i = bits - 1; i >= 0; --i, ++bitPosition) {
    const uint8_t bit = uint8_t(0x80 >> (bitPosition & 7));
    if ((value >> i) & 1u) data[bitPosition >> 3] |= bit;
    else data[bitPosition >> 3] &= uint8_t(~bit);
  }
}
// A target pixel's first bit: a byte holds 8 div bits pixels.
uint64_t TargetBit(uint32_t pixel, int bits) {
  // Above 8 bits the pixels are contiguous. Below that, no pixel crosses a byte: with 3 bits a
  // byte holds two, so pixel 3 starts at bit 1 * 8 + 1 * 3 = 11, and the last two bits of each
  // byte stay unused.
  if (bits > 8) return uint64_t(pixel) * bits;
  const uint32_t perByte = 8u / bits;
  return uint64_t(pixel / perByte) * 8 + uint64_t(pixel % perByte) * bits;
}
// The highest value of a sample, for example 15 for 4 bits. It is the scale end for depth
// conversion and is at least 1 for the depths the setters accept, so it can be a divisor.
uint32_t MaxOf(int bits) { return (1u << bits) - 1; }

// Grey with alpha counts on the source side alone: its alpha can be skipped while reading, but
// there is no such target row.
bool IsIndexedOrGray(TColorScheme scheme, bool source) {
  return scheme == csIndexed || scheme == csG || (source && scheme == csGA);
}

}  // namespace

// Fills the gamma table right away, so that it holds a usable curve even if no caller sets a
// gamma.
TColorManager::TColorManager() { SetGamma(1.0f, 2.2f); }

// Some depths are rounded up to the next format: one sample of 2 to 4 bits gives pf4bit, and
// 16-bit samples share the formats of 8-bit ones. A single sample of 5 to 7 bits has no match and
// gives pfCustom.
TPixelFormat TColorManager::PixelFormatOf(uint8_t spp, uint8_t bps) {
  switch (spp) {
    case 1:
      if (bps == 1) return pf1bit;
      if (bps >= 2 && bps <= 4) return pf4bit;
      if (bps >= 8 && bps <= 16) return pf8bit;
      return pfCustom;
    case 3: return bps >= 1 && bps <= 5 ? pf15bit : pf24bit;
    case 4: return bps >= 8 ? pf32bit : pfCustom;
    default: return pfCustom;
  }
}

// A bad value throws before anything is stored. An equal value leaves changed_ alone, so repeating
// the same settings for each row does not trigger a new preparation. The other setters follow the
// same pattern.
void TColorManager::SetSourceBitsPerSample(uint8_t value) {
  if (value < 1 || value > 16) throw EColorConversionError("Bits per sample must be 1 to 16");
  if (value != sourceBPS_) sourceBPS_ = value, changed_ = true;
}
void TColorManager::SetTargetBitsPerSample(uint8_t value) {
  if (value < 1 || value > 16) throw EColorConversionError("Bits per sample must be 1 to 16");
  if (value != targetBPS_) targetBPS_ = value, changed_ = true;
}
void TColorManager::SetSourceSamplesPerPixel(uint8_t value) {
  if (value < 1 || value > 4) throw EColorConversionError("Samples per pixel must be 1 to 4");
  if (value != sourceSPP_) sourceSPP_ = value, changed_ = true;
}
void TColorManager::SetTargetSamplesPerPixel(uint8_t value) {
  if (value < 1 || value > 4) throw EColorConversionError("Samples per pixel must be 1 to 4");
  if (value != targetSPP_) targetSPP_ = value, changed_ = true;
}
void TColorManager::SetSourceColorScheme(TColorScheme value) {
  if (value != sourceScheme_) sourceScheme_ = value, changed_ = true;
}
void TColorManager::SetTargetColorScheme(TColorScheme value) {
  if (value != targetScheme_) targetScheme_ = value, changed_ = true;
}
// The coAlpha bit passed here does not last: PrepareConversion sets or clears it from the source
// scheme.
void TColorManager::SetSourceOptions(TConvertOptions value) {
  if (value != sourceOptions_) sourceOptions_ = value, changed_ = true;
}

// Preparation is put off until a row is needed, so the setters can be called in any order and pass
// through unsupported combinations on the way. A null rowConversion_ means that the chosen pair
// has no converter.
void TColorManager::CheckConversion() {
  if (changed_) PrepareConversion();
  if (!rowConversion_) throw EColorConversionError("No conversion between these colour schemes");
}

// Takes one pointer for interleaved samples or one per plane. Only the first pointer and the
// target are checked; the further planes, and a target large enough for count pixels, are up to
// the caller.
void TColorManager::ConvertRow(const std::vector<const void*>& source, void* target, uint32_t count, uint8_t mask) {
  CheckConversion();
  if (source.empty() || !source[0] || !target) throw EColorConversionError("No row to convert");
  (this->*rowConversion_)(source, static_cast<uint8_t*>(target), count, mask);
}

void TColorManager::PrepareConversion() {
  // Cleared first, so that neither an exception nor an unsupported pair leaves the converter of
  // the previous settings in use.
  rowConversion_ = nullptr;
  // Index and grey rows carry one value per target pixel and colour rows three or four, so the two
  // families cannot be mixed.
  if (IsIndexedOrGray(sourceScheme_, true) != IsIndexedOrGray(targetScheme_, false))
    throw EColorConversionError("Indexed and grey images convert only into indexed or grey rows");
  const auto alphaOf = [](TColorScheme s) { return s == csGA || s == csRGBA || s == csBGRA; };
  // Alpha follows from the schemes alone; the converters test these bits to work out pixel sizes.
  sourceOptions_ = alphaOf(sourceScheme_) ? sourceOptions_ | coAlpha : sourceOptions_ & ~coAlpha;
  targetOptions_ = alphaOf(targetScheme_) ? targetOptions_ | coAlpha : targetOptions_ & ~coAlpha;

  const bool rgbTarget = targetScheme_ == csRGB || targetScheme_ == csRGBA;
  const bool colourTarget = rgbTarget || targetScheme_ == csBGR || targetScheme_ == csBGRA;
  const bool s16 = sourceBPS_ == 16, t16 = targetBPS_ == 16;
  const auto is8or16 = [](uint8_t b) { return b == 8 || b == 16; };
  switch (sourceScheme_) {
    case csIndexed:
      // The two 16-bit flags select among four routines; a 4-bit to 8-bit conversion, for example,
      // takes RowConvertPacked.
      rowConversion_ = s16 && t16 ? &TColorManager::RowConvertIndexed16To16
                       : s16      ? &TColorManager::RowConvertIndexed16ToPacked
                       : t16      ? &TColorManager::RowConvertPackedTo16
                                  : &TColorManager::RowConvertPacked;
      break;
    case csG:
      // Once either side has 16 bits, both need at least 8. Grey from 16 to 4 bits therefore gets
      // no converter, and CheckConversion throws.
      if (!s16 && !t16) rowConversion_ = &TColorManager::RowConvertPacked;
      else if (sourceBPS_ >= 8 && targetBPS_ >= 8) rowConversion_ = &TColorManager::RowConvertGray;
      break;
    case csGA:
      if (is8or16(sourceBPS_) && is8or16(targetBPS_)) rowConversion_ = &TColorManager::RowConvertGray;
      break;
    case csRGB:
    case csRGBA:
      // Equal channel order copies and opposite order swaps red and blue; the BGR cases below
      // mirror this choice.
      if (colourTarget) rowConversion_ = rgbTarget ? &TColorManager::RowConvertRGBCopy : &TColorManager::RowConvertRGBSwap;
      break;
    case csBGR:
    case csBGRA:
      if (colourTarget) rowConversion_ = rgbTarget ? &TColorManager::RowConvertRGBSwap : &TColorManager::RowConvertRGBCopy;
      break;
    case csCMYK:
      if (colourTarget) rowConversion_ = &TColorManager::RowConvertCMYK;
      break;
    case csCIELab:
      if (colourTarget) rowConversion_ = &TColorManager::RowConvertCIELab;
      break;
    case csYCbCr:
    case csPhotoYCC:
      if (colourTarget) {
        BuildYCbCrTables();
        // Sharing chroma between pixels is supported for csYCbCr alone. PhotoYCC goes to the
        // per-pixel converter whatever the factors are.
        rowConversion_ = sourceScheme_ == csYCbCr && (hSubsampling_ > 1 || vSubSampling_ > 1)
                             ? &TColorManager::RowConvertSubsampledYCbCr
                             : &TColorManager::RowConvertYCbCr;
      }
      break;
    default: break;
  }
  // Not reached when an exception is thrown above, so the next call prepares, and fails, again
  // instead of using a half-finished setup.
  changed_ = false;
}

// Derives the chroma factors from the luma coefficients. With 0.299, 0.587 and 0.114 they come to
// 1.402 for red, 1.772 for blue, and 0.714 and 0.344 for green. The green coefficient is a divisor
// and must not be zero.
void TColorManager::BuildYCbCrTables() {
  const float kr = yCbCrCoefficients_[0], kg = yCbCrCoefficients_[1], kb = yCbCrCoefficients_[2];
  const float crR = 2 - 2 * kr, crG = kr * crR / kg, cbB = 2 - 2 * kb, cbG = kb * cbB / kg;
  const bool photo = sourceScheme_ == csPhotoYCC;
  crToRedTable_.assign(256, 0);
  cbToBlueTable_.assign(256, 0);
  crToGreenTable_.assign(256, 0);
  cbToGreenTable_.assign(256, 0);
  for (int i = 0; i < 256; ++i) {
    // The subtracted value is the neutral chroma level, where the table entry is 0 and red, green
    // and blue all equal the luma.
    const float c = float(i - (photo ? 137 : 128)), d = float(i - (photo ? 156 : 128));
    crToRedTable_[i] = int32_t(std::lrint(crR * c));
    cbToBlueTable_[i] = int32_t(std::lrint(cbB * d));
    // Both green tables are stored negated, so the converters simply add all entries.
    crToGreenTable_[i] = -int32_t(std::lrint(crG * c));
    cbToGreenTable_[i] = -int32_t(std::lrint(cbG * d));
  }
}

uint16_t TColorManager::SourceWord(const uint8_t* p) const {
  const uint16_t v = LoadWord(p);
  return (sourceOptions_ & coNeedByteSwap) ? Swap16(v) : v;
}

void TColorManager::RowConvertPacked(const std::vector<const void*>& source, uint8_t* target, uint32_t count,
                                     uint8_t mask) {
  const auto* s = static_cast<const uint8_t*>(source[0]);
  // Equal depth and a full mask need no work per pixel, so the row is copied as bytes, rounded up:
  // 10 pixels of 1 bit take 2 bytes.
  if (sourceBPS_ == targetBPS_ && mask == 0xFF) {
    std::memcpy(target, s, size_t((uint64_t(count) * sourceBPS_ + 7) / 8));
    return;
  }
  const uint64_t sMax = MaxOf(sourceBPS_), tMax = MaxOf(targetBPS_);
  uint64_t sBit = 0;
  TMaskWalk walk{mask};
  for (uint32_t i = 0; i < count; ++i, walk.Next()) {
    // A skipped pixel does not advance sBit, because an interlaced source row holds just the
    // pixels of its own pass.
    if (!walk.Selected()) continue;
    const uint64_t v = ReadBits(s, sBit, sourceBPS_);
    // Scales the full source range to the full target range, rounding down: the 4-bit value 8
    // becomes 8 * 255 / 15 = 136 at 8 bits. Indexes are scaled as well, which is why
    // CreateColorPalette spreads its entries.
    WriteBits(target, TargetBit(i, targetBPS_), targetBPS_, uint32_t(v * tMax / sMax));
  }
}

void TColorManager::RowConvertIndexed16To16(const std::vector<const void*>& source, uint8_t* target,
                                            uint32_t count, uint8_t mask) {
  const auto* s = static_cast<const uint8_t*>(source[0]);
  // With a byte swap pending, even a full row has to go through SourceWord word by word.
  if (mask == 0xFF && !(sourceOptions_ & coNeedByteSwap)) {
    std::memcpy(target, s, size_t(count) * 2);
    return;
  }
  TMaskWalk walk{mask};
  // The source pointer moves on for selected pixels only, while the target offset follows the
  // pixel number.
  for (uint32_t i = 0; i < count; ++i, walk.Next())
    if (walk.Selected()) StoreWord(target + size_t(i) * 2, SourceWord(s)), s += 2;
}

void TColorManager::RowConvertIndexed16ToPacked(const std::vector<const void*>& source, uint8_t* target,
                                                uint32_t count, uint8_t mask) {
  const auto* s = static_cast<const uint8_t*>(source[0]);
  const uint64_t tMax = MaxOf(targetBPS_);
  TMaskWalk walk{mask};
  for (uint32_t i = 0; i < count; ++i, walk.Next()) {
    if (!walk.Selected()) continue;
    // Example for a 4-bit target: 65535 gives 15 and 32768 gives 7.
    WriteBits(target, TargetBit(i, targetBPS_), targetBPS_, uint32_t(SourceWord(s) * tMax / 65535));
    s += 2;
  }
}

void TColorManager::RowConvertPackedTo16(const std::vector<const void*>& source, uint8_t* target, uint32_t count,
                                         uint8_t mask) {
  const auto* s = static_cast<const uint8_t*>(source[0]);
  const uint64_t sMax = MaxOf(sourceBPS_);
  uint64_t sBit = 0;
  TMaskWalk walk{mask};
  for (uint32_t i = 0; i < count; ++i, walk.Next()) {
    if (!walk.Selected()) continue;
    // Example: the 4-bit value 8 becomes 8 * 65535 / 15 = 34952.
    uint16_t v = uint16_t(ReadBits(s, sBit, sourceBPS_) * 65535 / sMax);
    // The source is read bit by bit here and has no words to swap, so the option acts on the word
    // being written.
    if (sourceOptions_ & coNeedByteSwap) v = Swap16(v);
    StoreWord(target + size_t(i) * 2, v);
  }
}

void TColorManager::RowConvertGray(const std::vector<const void*>& source, uint8_t* target, uint32_t count,
                                   uint8_t mask) {
  const auto* s = static_cast<const uint8_t*>(source[0]);
  const bool s8 = sourceBPS_ == 8, t8 = targetBPS_ == 8;
  if ((!s8 && sourceBPS_ != 16) || (!t8 && targetBPS_ != 16)) return;
  // Bytes per source pixel, including an alpha sample that is stepped over and not written: 16-bit
  // grey with alpha takes 2 * 2 = 4.
  const size_t step = ((sourceOptions_ & coAlpha) ? 2 : 1) * (s8 ? 1 : 2);
  TMaskWalk walk{mask};
  for (uint32_t i = 0; i < count; ++i, walk.Next()) {
    if (!walk.Selected()) continue;
    if (s8 && t8) target[i] = *s;
    else if (s8) StoreWord(target + size_t(i) * 2, Widen(*s));
    else if (t8) target[i] = Narrow(SourceWord(s));
    else StoreWord(target + size_t(i) * 2, SourceWord(s));
    s += step;
  }
}

// This method and RowConvertRGBSwap give RGBConvert the parameter list that rowConversion_
// requires.
void TColorManager::RowConvertRGBCopy(const std::vector<const void*>& source, uint8_t* target, uint32_t count,
                                      uint8_t mask) {
  RGBConvert(source, target, count, mask, false);
}
void TColorManager::RowConvertRGBSwap(const std::vector<const void*>& source, uint8_t* target, uint32_t count,
                                      uint8_t mask) {
  RGBConvert(source, target, count, mask, true);
}

void TColorManager::RGBConvert(const std::vector<const void*>& source, uint8_t* target, uint32_t count, uint8_t mask,
                               bool swap) {
  const bool s8 = sourceBPS_ == 8, t8 = targetBPS_ == 8;
  // Works on whole bytes or words; with another depth the target row stays as it was.
  if ((!s8 && sourceBPS_ != 16) || (!t8 && targetBPS_ != 16)) return;
  const bool planar = source.size() > 1;
  const bool sourceAlpha = (sourceOptions_ & coAlpha) != 0, targetAlpha = (targetOptions_ & coAlpha) != 0;
  // Alpha is copied if both sides have it and planar data brings a fourth plane. Otherwise the
  // target's fourth sample is stepped over and keeps its old content, so the caller has to
  // initialise it.
  const bool withAlpha = sourceAlpha && targetAlpha && (!planar || source.size() >= 4);
  const bool gamma = (targetOptions_ & coApplyGamma) != 0, swapBytes = (sourceOptions_ & coNeedByteSwap) != 0;
  const size_t sampleBytes = s8 ? 1 : 2, targetBytes = t8 ? 1 : 2;
  const size_t step = sourceAlpha ? 4 : 3, targetStep = targetAlpha ? 4 : 3;

  const auto sampleAt = [&](uint32_t pixel, size_t plane) -> const uint8_t* {
    // Interleaved example: plane 1 of pixel 2 in 16-bit RGBA starts at byte (2 * 4 + 1) * 2 = 18.
    if (planar) return static_cast<const uint8_t*>(source[plane]) + size_t(pixel) * sampleBytes;
    return static_cast<const uint8_t*>(source[0]) + (size_t(pixel) * step + plane) * sampleBytes;
  };
  // The gamma table is indexed by bytes, so 16-bit input is narrowed before the lookup and 8-bit
  // input is widened after it. From 16 to 16 bits no gamma is applied. Alpha is passed with colour
  // false and skips the lookup.
  const auto convert = [&](const uint8_t* p, bool colour) -> uint32_t {
    if (s8 && t8) return colour && gamma ? gammaTable_[*p] : *p;
    if (!s8 && t8) {
      const uint8_t v = Narrow(SourceWord(p));
      return colour && gamma ? gammaTable_[v] : v;
    }
    if (s8) {
      const uint16_t v = Widen(colour && gamma ? gammaTable_[*p] : *p);
      return swapBytes ? Swap16(v) : v;
    }
    return SourceWord(p);
  };
  const auto store = [&](uint8_t* at, uint32_t v) {
    if (t8) *at = uint8_t(v);
    else StoreWord(at, uint16_t(v));
  };

  if (s8 && t8 && !planar && !gamma && mask == 0xFF) {
    // The common case: whole rows of interleaved bytes.
    const auto* in = static_cast<const uint8_t*>(source[0]);
    for (uint32_t i = 0; i < count; ++i, in += step, target += targetStep) {
      target[0] = in[swap ? 2 : 0];
      target[1] = in[1];
      target[2] = in[swap ? 0 : 2];
      if (withAlpha) target[3] = in[3];
    }
    return;
  }
  // Source and target run apart: taken counts the pixels consumed, i the positions passed. With
  // mask 0x80, source pixels 0 and 1 land at targets 0 and 8.
  uint32_t taken = 0;
  TMaskWalk walk{mask};
  for (uint32_t i = 0; i < count; ++i, walk.Next()) {
    if (!walk.Selected()) continue;
    uint8_t* out = target + size_t(i) * targetStep * targetBytes;
    // With swap, target channel 0 is read from source channel 2 and the reverse, which serves both
    // RGB to BGR and BGR to RGB.
    for (size_t c = 0; c < 3; ++c) store(out + c * targetBytes, convert(sampleAt(taken, swap ? 2 - c : c), true));
    if (withAlpha) store(out + 3 * targetBytes, convert(sampleAt(taken, 3), false));
    ++taken;
  }
}

// Expects components already clamped to 0..255 and widens them for 16-bit targets. An alpha sample
// is stepped over, not written. The target pointer is advanced by one pixel, though the converters
// here recompute it for each pixel.
void TColorManager::WriteColour(uint8_t*& target, int red, int green, int blue) const {
  const bool rgb = targetScheme_ == csRGB || targetScheme_ == csRGBA;
  const int first = rgb ? red : blue, third = rgb ? blue : red;
  const size_t step = (targetOptions_ & coAlpha) ? 4 : 3;
  if (targetBPS_ == 16) {
    StoreWord(target, Widen(uint32_t(first)));
    StoreWord(target + 2, Widen(uint32_t(green)));
    StoreWord(target + 4, Widen(uint32_t(third)));
    target += step * 2;
  } else {
    target[0] = uint8_t(first);
    target[1] = uint8_t(green);
    target[2] = uint8_t(third);
    target += step;
  }
}

void TColorManager::RowConvertCMYK(const std::vector<const void*>& source, uint8_t* target, uint32_t count,
                                   uint8_t mask) {
  // Planar input needs exactly four pointers; with another number, source[0] is read as
  // interleaved.
  const bool planar = source.size() == 4;
  const bool s16 = sourceBPS_ == 16;
  if ((!s16 && sourceBPS_ != 8) || (targetBPS_ != 8 && targetBPS_ != 16)) return;
  const size_t sampleBytes = s16 ? 2 : 1, targetPixel = ((targetOptions_ & coAlpha) ? 4 : 3) * (targetBPS_ / 8);
  const bool rgb = targetScheme_ == csRGB || targetScheme_ == csRGBA;
  uint32_t taken = 0;
  TMaskWalk walk{mask};
  for (uint32_t i = 0; i < count; ++i, walk.Next()) {
    if (!walk.Selected()) continue;
    uint32_t k[4];
    for (size_t c = 0; c < 4; ++c) {
      const uint8_t* p = planar ? static_cast<const uint8_t*>(source[c]) + size_t(taken) * sampleBytes
                                : static_cast<const uint8_t*>(source[0]) + (size_t(taken) * 4 + c) * sampleBytes;
      k[c] = s16 ? SourceWord(p) : *p;
    }
    ++taken;
    uint8_t* out = target + size_t(i) * targetPixel;
    if (!s16) {
      int v[3];
      // Each ink is combined with black: ink 100 and black 50 give 255 - 100 - 50 + 19 = 124. The
      // arithmetic is unsigned, so with 200 and 200 the difference wraps below zero and adding 156
      // brings it back to 11.
      for (int c = 0; c < 3; ++c) v[c] = Clamp255(int(255 - k[c] - k[3] + k[c] * k[3] / 255));
      WriteColour(out, v[0], v[1], v[2]);
    } else if (targetBPS_ == 8) {
      int v[3];
      for (int c = 0; c < 3; ++c) {
        // The product of two 16-bit values still fits in 32 unsigned bits. Full black, 65535,
        // makes x 65535 whatever the ink, and the channel 0.
        const uint32_t x = k[c] + k[3] - k[c] * k[3] / 65535;
        v[c] = Clamp255(int(255 - int64_t(x) * 255 / 65535));
      }
      WriteColour(out, v[0], v[1], v[2]);
    } else {
      // Keeps all 16 bits. WriteColour takes values of 0..255 and would lose the low byte, so the
      // channel order is handled here.
      uint16_t v[3];
      for (int c = 0; c < 3; ++c)
        v[c] = uint16_t(std::clamp<int64_t>(65535 - int64_t(k[c]) - k[3] + int64_t(k[c]) * k[3] / 65535, 0, 65535));
      StoreWord(out, rgb ? v[0] : v[2]);
      StoreWord(out + 2, v[1]);
      StoreWord(out + 4, rgb ? v[2] : v[0]);
    }
  }
}

void TColorManager::RowConvertCIELab(const std::vector<const void*>& source, uint8_t* target, uint32_t count,
                                     uint8_t mask) {
  const bool planar = source.size() >= 3;
  const bool s16 = sourceBPS_ == 16;
  if ((!s16 && sourceBPS_ != 8) || (targetBPS_ != 8 && targetBPS_ != 16)) return;
  const size_t sampleBytes = s16 ? 2 : 1, targetPixel = ((targetOptions_ & coAlpha) ? 4 : 3) * (targetBPS_ / 8);
  const bool byteRange = (sourceOptions_ & coLabByteRange) != 0, offset = (sourceOptions_ & coLabChromaOffset) != 0;
  uint32_t taken = 0;
  TMaskWalk walk{mask};
  for (uint32_t i = 0; i < count; ++i, walk.Next()) {
    if (!walk.Selected()) continue;
    const uint8_t* p[3];
    for (size_t c = 0; c < 3; ++c)
      p[c] = planar ? static_cast<const uint8_t*>(source[c]) + size_t(taken) * sampleBytes
                    : static_cast<const uint8_t*>(source[0]) + (size_t(taken) * 3 + c) * sampleBytes;
    ++taken;
    long double L, a, b;
    if (!s16) {
      // With coLabByteRange the byte range is mapped to 0..100, so 255 / 2.55 = 100; without it
      // the byte is taken as the lightness itself.
      L = byteRange ? *p[0] / 2.55L : *p[0];
      // Chroma is stored either with 128 as zero or as a signed byte.
      a = offset ? *p[1] - 128.0L : int8_t(*p[1]);
      b = offset ? *p[2] - 128.0L : int8_t(*p[2]);
    } else {
      // a* and b* of 16 bits are in 1/256 units.
      const uint16_t l = SourceWord(p[0]), aw = SourceWord(p[1]), bw = SourceWord(p[2]);
      L = byteRange ? l / 655.36L : l;
      a = (offset ? aw - 32768.0L : int16_t(aw)) / 256;
      b = (offset ? bw - 32768.0L : int16_t(bw)) / 256;
    }
    const long double t = (L + 16) / 116;
    long double x, y, z;
    // Dark colours use a straight line instead of the cube. Both branches give about 0.008856 for
    // y at the limit, so there is no jump between them.
    if (L < 7.9996L) {
      y = L / 903.3L;
      x = a / 3893.5L + y;
      z = y - b / 1557.4L;
    } else {
      // An exponent of exactly 3 keeps pow defined when strong chroma makes the base negative.
      x = std::pow(a / 500 + t, 3.0L);
      y = t * t * t;
      z = std::pow(t - b / 200, 3.0L);
    }
    // Rounds to a byte and clamps colours outside the RGB range. White, L = 100 with a = b = 0,
    // gives x = y = z = 1 and a red of 0.999 * 255, which rounds to 255. Targets of 16 bits get
    // this byte widened.
    const auto channel = [](long double v) { return Clamp255(int(std::lrint(double(v * 255)))); };
    uint8_t* out = target + size_t(i) * targetPixel;
    WriteColour(out, channel(2.998L * x - 1.458L * y - 0.541L * z), channel(-0.952L * x + 1.893L * y + 0.059L * z),
                channel(0.099L * x - 0.198L * y + 1.099L * z));
  }
}

void TColorManager::RowConvertYCbCr(const std::vector<const void*>& source, uint8_t* target, uint32_t count,
                                    uint8_t mask) {
  const bool planar = source.size() >= 3;
  const bool s16 = sourceBPS_ == 16;
  if ((!s16 && sourceBPS_ != 8) || (targetBPS_ != 8 && targetBPS_ != 16)) return;
  const size_t sampleBytes = s16 ? 2 : 1, targetPixel = ((targetOptions_ & coAlpha) ? 4 : 3) * (targetBPS_ / 8);
  uint32_t taken = 0;
  TMaskWalk walk{mask};
  for (uint32_t i = 0; i < count; ++i, walk.Next()) {
    if (!walk.Selected()) continue;
    int v[3];
    for (size_t c = 0; c < 3; ++c) {
      const uint8_t* p = planar ? static_cast<const uint8_t*>(source[c]) + size_t(taken) * sampleBytes
                                : static_cast<const uint8_t*>(source[0]) + (size_t(taken) * 3 + c) * sampleBytes;
      // Words are reduced to bytes because the chroma tables have 256 entries.
      v[c] = s16 ? Narrow(SourceWord(p)) : *p;
    }
    ++taken;
    const int y = v[0], cb = v[1], cr = v[2];
    uint8_t* out = target + size_t(i) * targetPixel;
    // With the common 0.299, 0.587 and 0.114 coefficients and csYCbCr, Y 100, Cb 128 and Cr 255
    // give red 100 + 178, clamped to 255, green 100 - 91 = 9 and blue 100.
    WriteColour(out, Clamp255(y + crToRedTable_[cr]), Clamp255(y + cbToGreenTable_[cb] + crToGreenTable_[cr]),
                Clamp255(y + cbToBlueTable_[cb]));
  }
}

void TColorManager::RowConvertSubsampledYCbCr(const std::vector<const void*>& source, uint8_t* target,
                                              uint32_t count, uint8_t mask) {
  const size_t rowBytes = size_t(count) * 3;
  // One source row of units covers vSubSampling_ target rows. The first call of a group decodes
  // them all, row 0 into target and the others into buffers; the following calls copy a buffer and
  // ignore source. The caller must therefore ask for the rows in order, one call each.
  if (curSubsamplingRow_ == 0) {
    // A vertical factor of 1 needs no buffers, so emptiness is tested before the first one is
    // looked at.
    if (subsamplingBuffers_.empty() || subsamplingBuffers_[0].size() < rowBytes)
      subsamplingBuffers_.assign(size_t(vSubSampling_ - 1), std::vector<uint8_t>(rowBytes, 0));
    // A unit writes neighbouring pixels together from shared chroma, so an interlace mask cannot
    // be honoured.
    if (mask != 0xFF) throw EAssertionFailed("Mask FF expected in RowConvertSubsamplingYCbCr2RGB");
    if (targetOptions_ & coAlpha) throw EAssertionFailed("YCbCr with subsampled chromas and alpha channel not supported");
    if (sourceBPS_ != 8) throw EAssertionFailed("Only YCbCr with 8 bits per sample is supported when subsampling occur");
    if (targetBPS_ != 8) throw EAssertionFailed("Subsampled YCbCr can be converted only into 8-bit RGB");
    const uint32_t h = hSubsampling_, v = vSubSampling_, unitLuma = h * v;
    const bool planar = source.size() >= 3;
    const bool rgb = targetScheme_ == csRGB || targetScheme_ == csRGBA;
    const auto* s0 = static_cast<const uint8_t*>(source[0]);
    // Rounded up: 5 pixels with a horizontal factor of 2 take 3 units, the last of which is only
    // partly used.
    const uint32_t units = (count + h - 1) / h;
    uint32_t unit = 0;
    if (!planar && !rgb) {
      // Whole interleaved units into BGR rows.
      for (; unit < count / h; ++unit) {
        // An interleaved unit holds its luma samples row by row, then one Cb and one Cr: 6 bytes
        // for 2 by 2.
        const uint8_t* luma = s0 + size_t(unit) * (unitLuma + 2);
        const int cb = luma[unitLuma], cr = luma[unitLuma + 1];
        const int red = crToRedTable_[cr], green = cbToGreenTable_[cb] + crToGreenTable_[cr],
                  blue = cbToBlueTable_[cb];
        for (uint32_t row = 0; row < v; ++row) {
          uint8_t* out = (row == 0 ? target : subsamplingBuffers_[row - 1].data()) + size_t(unit) * h * 3;
          for (uint32_t j = 0; j < h; ++j, out += 3) {
            const int y = luma[row * h + j];
            out[0] = uint8_t(Clamp255(y + blue));
            out[1] = uint8_t(Clamp255(y + green));
            out[2] = uint8_t(Clamp255(y + red));
          }
        }
      }
    }
    for (; unit < units; ++unit) {
      // The luma plane is read in units too: with 2 by 2, unit 3 starts at byte 12, and each
      // chroma plane has one byte per unit.
      const uint8_t* luma = s0 + size_t(unit) * (planar ? unitLuma : unitLuma + 2);
      const int cb = planar ? static_cast<const uint8_t*>(source[1])[unit] : luma[unitLuma];
      const int cr = planar ? static_cast<const uint8_t*>(source[2])[unit] : luma[unitLuma + 1];
      const int red = crToRedTable_[cr], green = cbToGreenTable_[cb] + crToGreenTable_[cr], blue = cbToBlueTable_[cb];
      for (uint32_t row = 0; row < v; ++row) {
        uint8_t* out = row == 0 ? target : subsamplingBuffers_[row - 1].data();
        for (uint32_t j = 0; j < h; ++j) {
          const uint32_t x = unit * h + j;
          // Cuts off the padding pixels of the last unit, which would otherwise be written past
          // the end of the row.
          if (x >= count) break;
          const int y = luma[row * h + j];
          const uint8_t r = uint8_t(Clamp255(y + red)), g = uint8_t(Clamp255(y + green)), b = uint8_t(Clamp255(y + blue));
          out[size_t(x) * 3] = rgb ? r : b;
          out[size_t(x) * 3 + 1] = g;
          out[size_t(x) * 3 + 2] = rgb ? b : r;
        }
      }
    }
  } else {
    const std::vector<uint8_t>& buffered = subsamplingBuffers_[size_t(curSubsamplingRow_ - 1)];
    // Copies no more than was buffered, in case count has grown since the first row of the group.
    std::memcpy(target, buffered.data(), std::min(rowBytes, buffered.size()));
  }
  // With a vertical factor of 2 the counter runs 0, 1, 0, 1. An exception above leaves it
  // unchanged.
  curSubsamplingRow_ = (curSubsamplingRow_ + 1) % vSubSampling_;
}

// Values that are not positive fall back to 1.0 and 2.2. The table is computed from the depths in
// force at this moment, so set those first.
void TColorManager::SetGamma(float mainGamma, float displayGamma) {
  mainGamma_ = mainGamma > 0 ? mainGamma : 1.0f;
  displayGamma_ = displayGamma > 0 ? displayGamma : 2.2f;
  const float e = 1.0f / (mainGamma_ * displayGamma_);
  const uint32_t m = sourceBPS_ >= 8 ? 255 : MaxOf(std::min<int>(targetBPS_, 8));
  const uint32_t t = targetBPS_ >= 8 ? 255 : MaxOf(targetBPS_);
  // For gammas 1.0 and 2.2 at 8 bits, entry 128 becomes 186, while 0 and 255 map to themselves.
  // Entries above m are not touched.
  for (uint32_t i = 0; i <= m; ++i)
    gammaTable_[i] = uint8_t(std::lrint(std::pow(double(i) / m, double(e)) * t));
}

// PrepareConversion reads these values when it picks the converter and builds the tables, so
// supply them before the first row is converted.
void TColorManager::SetYCbCrParameters(const std::vector<float>& values, uint8_t hSubSampling, uint8_t vSubSampling) {
  // A shorter list replaces just the leading coefficients, and values beyond the third are
  // ignored.
  for (size_t i = 0; i < std::min<size_t>(values.size(), 3); ++i) yCbCrCoefficients_[i] = values[i];
  const auto valid = [](uint8_t f) { return f == 1 || f == 2 || f == 4; };
  // Rejecting 0 also matters for RowConvertSubsampledYCbCr, which divides by the horizontal factor
  // and takes a remainder by the vertical one.
  if (!valid(hSubSampling) || !valid(vSubSampling) || vSubSampling > hSubSampling)
    throw EColorConversionError("Subsampling factors must be 1, 2 or 4, the vertical one not above the horizontal");
  hSubsampling_ = hSubSampling;
  vSubSampling_ = vSubSampling;
  totalSubSampling_ = uint8_t(hSubSampling * vSubSampling);
}

TPalette TColorManager::CreateColorPalette(const std::vector<const void*>& data, TRawPaletteFormat format,
                                           uint32_t colorCount, bool rgb) {
  const bool planes = format == pfPlane8Triple || format == pfPlane8Quad || format == pfPlane16Triple ||
                      format == pfPlane16Quad;
  // Relies on the enum order: the formats from pfInterlaced16Triple on are treated as 16-bit.
  const bool wide = format >= pfInterlaced16Triple;
  const size_t entrySize = (format == pfInterlaced8Quad || format == pfInterlaced16Quad) ? 4 : 3;
  // Three planes are enough even for the quad formats, as the fourth component is not read. The
  // size test comes first and keeps the range given to any_of within the vector.
  if (data.size() < (planes ? 3u : 1u) || std::any_of(data.begin(), data.begin() + (planes ? 3 : 1),
                                                       [](const void* p) { return p == nullptr; }))
    throw EColorConversionError("Palette data missing");
  const bool gamma = (targetOptions_ & coApplyGamma) != 0;
  const auto component = [&](size_t plane, size_t index) -> uint8_t {
    uint8_t v;
    if (wide) {
      const auto* base = static_cast<const uint8_t*>(data[planes ? plane : 0]);
      // Example: component 1 of entry 2 in interleaved 16-bit triples lies at byte 2 * (2 * 3 + 1)
      // = 14.
      v = Narrow(SourceWord(base + 2 * (planes ? index : index * entrySize + plane)));
    } else {
      const auto* base = static_cast<const uint8_t*>(data[planes ? plane : 0]);
      v = base[planes ? index : index * entrySize + plane];
    }
    return gamma ? gammaTable_[v] : v;
  };
  // More than 256 colours are cut off.
  std::vector<TPaletteEntry> entries(std::min<uint32_t>(colorCount, 256));
  for (size_t n = 0; n < entries.size(); ++n) {
    // Interleaved entries with RGB hold blue first.
    const bool reversed = !planes && rgb;
    entries[n].peRed = component(reversed ? 2 : 0, n);
    entries[n].peGreen = component(1, n);
    entries[n].peBlue = component(reversed ? 0 : 2, n);
  }
  // The row converters scale indexes when the depths differ, so the palette is spread the same
  // way. From 4 to 8 bits, index 8 turns into 136, and entry 136 is taken from 136 * 15 / 255 = 8.
  if (targetBPS_ <= 8 && targetBPS_ != sourceBPS_) {
    const uint64_t s = MaxOf(sourceBPS_), t = MaxOf(targetBPS_);
    std::vector<TPaletteEntry> scaled(size_t(t) + 1);
    for (uint64_t n = 0; n <= t; ++n) {
      const uint64_t from = n * s / t;
      // Positions whose source lies beyond the supplied colours keep a default entry.
      if (from < entries.size()) scaled[n] = entries[from];
    }
    entries.swap(scaled);
  }
  TLogPalette palette;
  palette.palPalEntry = std::move(entries);
  return CreatePalette(palette);
}

TPalette TColorManager::CreateGrayscalePalette(bool minimumIsWhite) {
  // Capped at 256 entries. With 4 bits there are 16 entries and a step of 255 / 15 = 17, giving
  // the levels 0, 17 and so on up to 255.
  const int bits = std::min(targetBPS_ * targetSPP_, 8);
  const uint32_t n = 1u << bits, step = 255 / (n - 1);
  TLogPalette palette;
  palette.palPalEntry.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t level = uint8_t(step * i);
    if (targetOptions_ & coApplyGamma) level = gammaTable_[level];
    // With minimumIsWhite the ramp is stored backwards, so at 4 bits entry 0 is white and entry 15
    // black.
    TPaletteEntry& e = palette.palPalEntry[minimumIsWhite ? n - 1 - i : i];
    e.peRed = e.peGreen = e.peBlue = level;
  }
  return CreatePalette(palette);
}

}  // namespace ktv::picture
