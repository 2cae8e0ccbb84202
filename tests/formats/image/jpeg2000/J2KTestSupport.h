// Helpers of the JPEG 2000 tests: decoding and encoding through our codec,
// and pixels as 16-bit red, green, blue, alpha for comparison with what
// ImageMagick reads from the reference decoder's output.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "formats/image/jpeg2000/J2K.h"
#include "formats/image/metadata/IEGlobalSettings.h"
#include "support/ExternalTools.h"

namespace j2k_test {

using ktv_test::CommandOutput;
using ktv_test::HaveTool;
using ktv_test::ReadFileBytes;
using ktv_test::RunShell;
using ktv_test::ScratchDir;
using ktv_test::WriteFileBytes;

struct Progress {
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  Progress() { NullProgressRec(aborting, true, rec); }
};

struct Decoded {
  bool ok = false;
  std::string error;
  TIEBitmap bitmap;
};

// Our decode of bytes; setup adjusts the parameter block first.
template <typename Setup>
Decoded Decode(const std::vector<uint8_t>& bytes, Setup setup, bool preview = false) {
  Decoded d;
  TMemoryStream s(bytes);
  TIOParams params;
  setup(params);
  Progress p;
  J2KReadStream(s, d.bitmap, params, p.rec, preview);
  d.ok = !p.aborting;
  d.error = J2KLastError();
  return d;
}
inline Decoded Decode(const std::vector<uint8_t>& bytes) {
  return Decode(bytes, [](TIOParams&) {});
}

// Our encode; setup adjusts the parameter block first. Empty on failure.
template <typename Setup>
std::vector<uint8_t> Encode(TIEBitmap& bitmap, TIEJ2KOutput format, Setup setup, std::string* error = nullptr) {
  TMemoryStream s;
  TIOParams params;
  params.UpdateBPSAndSPP(bitmap.PixelFormat());
  params.SetJ2000_ColorSpace(bitmap.PixelFormat() == ie1g || bitmap.PixelFormat() == ie8g ||
                                     bitmap.PixelFormat() == ie16g
                                 ? ioJ2000_GRAYLEV
                                 : ioJ2000_RGB);
  setup(params);
  Progress p;
  J2KWriteStream(s, bitmap, params, p.rec, format);
  if (error) *error = J2KLastError();
  return p.aborting ? std::vector<uint8_t>() : s.Bytes();
}

// Pixels as r, g, b, a in 16 bits each (8-bit values times 257, grey in all
// three, alpha 65535 without an alpha channel).
struct Rgba16 {
  int w = 0, h = 0;
  std::vector<uint16_t> px;
  const uint16_t* At(int x, int y) const { return &px[(size_t(y) * size_t(w) + size_t(x)) * 4]; }
};

inline Rgba16 Pixels(const TIEBitmap& b) {
  Rgba16 out;
  out.w = b.Width(), out.h = b.Height();
  out.px.resize(size_t(out.w) * size_t(out.h) * 4);
  TIEBitmap& m = const_cast<TIEBitmap&>(b);
  for (int y = 0; y < out.h; ++y) {
    const uint8_t* row = b.GetScanLine(y);
    for (int x = 0; x < out.w; ++x) {
      uint16_t* p = &out.px[(size_t(y) * size_t(out.w) + size_t(x)) * 4];
      switch (b.PixelFormat()) {
        case ie16g: p[0] = p[1] = p[2] = reinterpret_cast<const uint16_t*>(row)[x]; break;
        case ie48RGB: {
          const TRGB48& c = reinterpret_cast<const TRGB48*>(row)[x];
          p[0] = c.r, p[1] = c.g, p[2] = c.b;
          break;
        }
        default: {
          const TRGB c = m.GetPixelRGB(x, y);
          p[0] = uint16_t(c.r * 257), p[1] = uint16_t(c.g * 257), p[2] = uint16_t(c.b * 257);
        }
      }
      p[3] = b.HasAlphaChannel() ? uint16_t(b.GetAlpha(x, y) * 257) : 65535;
    }
  }
  return out;
}

// Any image file as ImageMagick reads it.
inline bool ReadWithMagick(const std::string& file, Rgba16& out) {
  std::istringstream size(CommandOutput("identify -format '%w %h' '" + file + "' 2>/dev/null"));
  if (!(size >> out.w >> out.h) || out.w <= 0 || out.h <= 0) return false;
  const std::string raw = file + ".rgba";
  if (RunShell("convert '" + file + "' -depth 16 -endian MSB rgba:'" + raw + "' 2>/dev/null") != 0) return false;
  const std::vector<uint8_t> bytes = ReadFileBytes(raw);
  if (bytes.size() != size_t(out.w) * size_t(out.h) * 8) return false;
  out.px.resize(bytes.size() / 2);
  for (size_t i = 0; i < out.px.size(); ++i) out.px[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);  // MSB first
  return true;
}

// A grey or colour PNM (P5, P6) with its samples moved to the top of 16
// bits, as the codec stores precisions between 9 and 15 bits.
inline bool ReadPnmShifted(const std::string& file, Rgba16& out) {
  const std::vector<uint8_t> b = ReadFileBytes(file);
  std::string header;
  size_t at = 0;
  int fields = 0, channels = 0, maxval = 0;
  std::vector<int> numbers;
  while (at < b.size() && fields < 4) {
    if (b[at] == '#') {
      while (at < b.size() && b[at] != '\n') ++at;
    } else if (std::isspace(b[at])) {
      if (!header.empty()) {
        if (fields == 0) channels = header == "P5" ? 1 : header == "P6" ? 3 : 0;
        else numbers.push_back(std::stoi(header));
        header.clear();
        ++fields;
      }
    } else {
      header += char(b[at]);
    }
    ++at;
  }
  if (channels == 0 || numbers.size() != 3) return false;
  out.w = numbers[0], out.h = numbers[1], maxval = numbers[2];
  int bits = 0;
  while ((1 << bits) <= maxval) ++bits;
  const size_t bytes = maxval > 255 ? 2 : 1, count = size_t(out.w) * size_t(out.h) * size_t(channels);
  if (b.size() < at + count * bytes) return false;
  out.px.assign(size_t(out.w) * size_t(out.h) * 4, 65535);
  for (size_t i = 0; i < count; ++i) {
    const int v = bytes == 2 ? b[at + 2 * i] << 8 | b[at + 2 * i + 1] : b[at + i];
    const uint16_t shifted = uint16_t(v << (16 - bits));
    const size_t pixel = i / size_t(channels);
    if (channels == 1) out.px[pixel * 4] = out.px[pixel * 4 + 1] = out.px[pixel * 4 + 2] = shifted;
    else out.px[pixel * 4 + i % 3] = shifted;
  }
  return true;
}

// Pixels where any channel differs; -1 for different sizes.
inline int64_t Differing(const Rgba16& a, const Rgba16& b) {
  if (a.w != b.w || a.h != b.h) return -1;
  int64_t n = 0;
  for (size_t i = 0; i < a.px.size(); i += 4)
    if (a.px[i] != b.px[i] || a.px[i + 1] != b.px[i + 1] || a.px[i + 2] != b.px[i + 2] || a.px[i + 3] != b.px[i + 3]) ++n;
  return n;
}

// Where the first differing pixel is and what each side holds there.
inline std::string FirstDifference(const Rgba16& a, const Rgba16& b) {
  if (a.w != b.w || a.h != b.h)
    return std::to_string(a.w) + "x" + std::to_string(a.h) + " vs " + std::to_string(b.w) + "x" + std::to_string(b.h);
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      if (!std::equal(a.At(x, y), a.At(x, y) + 4, b.At(x, y))) {
        std::string s = "at " + std::to_string(x) + "," + std::to_string(y) + ":";
        for (int c = 0; c < 4; ++c) s += " " + std::to_string(a.At(x, y)[c]) + "/" + std::to_string(b.At(x, y)[c]);
        return s;
      }
  return "none";
}

// Peak signal-to-noise ratio of the colour channels, in 8-bit terms.
inline double Psnr(const Rgba16& a, const Rgba16& b) {
  if (a.w != b.w || a.h != b.h) return 0;
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.px.size(); i += 4)
    for (int c = 0; c < 3; ++c, ++n) {
      const double d = (a.px[i + size_t(c)] - b.px[i + size_t(c)]) / 257.0;
      sum += d * d;
    }
  const double mse = sum / double(n);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace j2k_test
