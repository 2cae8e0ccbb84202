// Fixtures of the document writer tests: bitmaps of every pixel format with
// known pixels, a stream that fails after some bytes, a reader of the
// portable maps that Ghostscript and pdfimages write, and the text of what
// was written.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <regex>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "components/imaging/drawing/IEDrawing.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/ProgressRec.h"
#include "support/ExternalTools.h"

namespace doc_test {

// A progress record with its own abort flag.
struct Progress {
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  Progress() { NullProgressRec(aborting, true, rec); }
  bool Aborted() const { return aborting.load(); }
};

// Noisy colours that only a lossless path keeps.
inline TRGB NoisyColour(int32_t x, int32_t y) {
  return CreateRGB(uint8_t(x * 7 + y * 3), uint8_t(x * y + 11), uint8_t((x ^ y) * 5));
}

inline TIEBitmap RgbBitmap(int32_t w, int32_t h) {
  TIEBitmap b(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixelRGB(x, y, NoisyColour(x, y));
  return b;
}

// Soft gradients, for lossy paths.
inline TIEBitmap SmoothBitmap(int32_t w, int32_t h) {
  TIEBitmap b(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixelRGB(x, y, CreateRGB(uint8_t(x * 255 / std::max(1, w - 1)), uint8_t(y * 255 / std::max(1, h - 1)), 128));
  return b;
}

// A pattern of black and white with runs of many lengths (1 = white).
inline bool BilevelWhite(int32_t x, int32_t y) { return ((x / (1 + y % 7)) + y / 3) % 3 != 0; }

inline TIEBitmap BilevelBitmap(int32_t w, int32_t h) {
  TIEBitmap b(w, h, ie1g);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.GetScanLine(y);
    for (int32_t x = 0; x < w; ++x)
      if (BilevelWhite(x, y)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
  }
  return b;
}

inline std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A stream that takes only the first `capacity` bytes.
class ShortStream : public TMemoryStream {
 public:
  explicit ShortStream(int64_t capacity) : capacity_(capacity) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t room = std::max<int64_t>(0, capacity_ - Position());
    return TMemoryStream::Write(buffer, std::min(count, room));
  }

 private:
  int64_t capacity_;
};

// A portable map (P4, P5 or P6) as 8-bit grey or RGB samples per pixel; a
// P4 white pixel is 255.
struct Pnm {
  int32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
  bool ok = false;
};

inline Pnm ReadPnm(const std::string& path) {
  Pnm out;
  const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(path);
  size_t at = 0;
  auto token = [&]() {
    std::string t;
    while (at < bytes.size()) {
      const char c = char(bytes[at]);
      if (c == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++at;
        if (!t.empty()) return t;
      } else {
        t += c;
        ++at;
      }
    }
    return t;
  };
  const std::string magic = token();
  if (magic != "P4" && magic != "P5" && magic != "P6") return out;
  out.width = std::stoi(token());
  out.height = std::stoi(token());
  if (magic != "P4" && std::stoi(token()) != 255) return out;
  out.channels = magic == "P6" ? 3 : 1;
  const size_t n = size_t(out.width) * size_t(out.height);
  if (magic == "P4") {
    const size_t rowBytes = size_t(out.width + 7) / 8;
    if (bytes.size() < at + rowBytes * size_t(out.height)) return out;
    for (int32_t y = 0; y < out.height; ++y)
      for (int32_t x = 0; x < out.width; ++x) {
        const bool black = bytes[at + size_t(y) * rowBytes + size_t(x) / 8] & (0x80 >> (x % 8));
        out.samples.push_back(black ? 0 : 255);
      }
  } else {
    if (bytes.size() < at + n * size_t(out.channels)) return out;
    out.samples.assign(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + n * size_t(out.channels)));
  }
  out.ok = true;
  return out;
}

// The bitmap's pixels as 8-bit grey (bilevel) or RGB samples.
inline std::vector<uint8_t> Samples(const TIEBitmap& b, int channels) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      const TRGB c = b.GetPixelRGB(x, y);
      if (channels == 1) out.push_back(c.r);
      else out.insert(out.end(), {c.r, c.g, c.b});
    }
  return out;
}

// Pixels that differ, and the largest channel difference.
struct Difference {
  size_t pixels = 0;
  int largest = 0;
  double meanAbs = 0;
};

inline Difference Compare(const Pnm& image, const TIEBitmap& expected) {
  Difference d;
  const std::vector<uint8_t> want = Samples(expected, image.channels);
  if (!image.ok || image.width != expected.Width() || image.height != expected.Height() ||
      want.size() != image.samples.size()) {
    d.pixels = size_t(-1);
    return d;
  }
  double sum = 0;
  for (size_t i = 0; i < want.size(); i += size_t(image.channels)) {
    bool differs = false;
    for (int c = 0; c < image.channels; ++c) {
      const int diff = std::abs(int(want[i + size_t(c)]) - int(image.samples[i + size_t(c)]));
      d.largest = std::max(d.largest, diff);
      sum += diff;
      differs |= diff != 0;
    }
    d.pixels += differs;
  }
  d.meanAbs = sum / double(want.size());
  return d;
}

// Checks text wrapped into lines: the lines that the pattern's first group
// finds in out are at least `least`, together give the text back, and every
// line of more than one word measures less than maxWidth.
inline void ExpectWrapped(const std::string& out, const std::string& pattern, const TIEFont& font, double maxWidth,
                          const std::string& text, size_t least) {
  std::vector<std::string> lines;
  const std::regex shown(pattern);
  for (std::sregex_iterator i(out.begin(), out.end(), shown), e; i != e; ++i) lines.push_back((*i)[1]);
  EXPECT_GE(lines.size(), least) << out;
  std::string joined;
  for (const std::string& l : lines) {
    joined += (joined.empty() ? "" : " ") + l;
    if (l.find(' ') != std::string::npos) {
      EXPECT_LT(IEMeasureText(font, std::u16string(l.begin(), l.end())).Width, maxWidth) << l;
    }
  }
  EXPECT_EQ(joined, text);
}

inline std::string Quote(const std::string& path) { return "'" + path + "'"; }

}  // namespace doc_test
