// Helpers of the PNG, GIF and quantizer tests: a scratch folder, outside
// tools, files, and pixels as 8-bit RGBA for comparison.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "support/ExternalTools.h"
#include "formats/image/metadata/ProgressRec.h"

namespace pnggif_test {

using ktv_test::HaveTool;

inline int Shell(const std::string& command) { return ktv_test::RunShell(command + " >/dev/null 2>&1"); }

inline std::string Capture(const std::string& command) { return ktv_test::CommandOutput(command + " 2>&1"); }

class ScratchDir : public ktv_test::ScratchDir {
 public:
  ScratchDir() : ktv_test::ScratchDir("pnggif_test") {}
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) { return ktv_test::ReadFileBytes(path); }

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  ktv_test::WriteFileBytes(path, bytes);
}

// A progress record with its own abort flag.
struct Progress {
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  Progress() { NullProgressRec(aborting, true, rec); }
  bool Aborted() const { return aborting.load(); }
};

// Pixel (x, y) as r, g, b, a; a is 255 without an alpha source.
inline std::array<uint8_t, 4> PixelRGBA(const TIEBitmap& bmp, int32_t x, int32_t y, const TIEMask* mask = nullptr) {
  const TRGB c = const_cast<TIEBitmap&>(bmp).GetPixelRGB(x, y);
  uint8_t a = 255;
  if (mask) a = mask->GetPixel(x, y);
  else if (bmp.HasAlphaChannel()) a = bmp.GetAlpha(x, y);
  return {c.r, c.g, c.b, a};
}

// Counts pixels that differ from an RGBA reference (as ImageMagick writes
// "RGBA:" raw files); fully transparent pixels compare by alpha only.
inline int64_t DifferingPixels(const TIEBitmap& bmp, const std::vector<uint8_t>& rgba, const TIEMask* mask = nullptr) {
  if (rgba.size() != size_t(bmp.Width()) * size_t(bmp.Height()) * 4) return -1;
  int64_t diff = 0;
  for (int32_t y = 0; y < bmp.Height(); ++y)
    for (int32_t x = 0; x < bmp.Width(); ++x) {
      const uint8_t* ref = &rgba[(size_t(y) * size_t(bmp.Width()) + size_t(x)) * 4];
      const auto ours = PixelRGBA(bmp, x, y, mask);
      if (ours[3] != ref[3]) ++diff;
      else if (ref[3] != 0 && (ours[0] != ref[0] || ours[1] != ref[1] || ours[2] != ref[2])) ++diff;
    }
  return diff;
}

// A smooth photo-like 24-bit image: gradients with a little texture.
inline TIEBitmap SyntheticPhoto(int32_t width, int32_t height) {
  TIEBitmap bmp(width, height, ie24RGB);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < height; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(bmp.GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = int(seed >> 28) - 8;
      auto clampByte = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
      row[x] = CreateRGB(clampByte(x * 255 / width + noise), clampByte(y * 255 / height + noise),
                         clampByte(((x + y) * 128) / (width + height) + 64 + noise));
    }
  }
  return bmp;
}

}  // namespace pnggif_test
