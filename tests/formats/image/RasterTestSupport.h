// Helpers of the BMP, icon, portable map, WBMP and raw pixel tests: reading
// through a codec into a fresh bitmap, ImageMagick's reading of a file as
// reference pixels, and damaged copies of a file.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/common/Stream.h"
#include "formats/image/PngGifTestSupport.h"
#include "formats/image/metadata/IOParams.h"

namespace raster_test {

using namespace pnggif_test;

// A command that writes its own output file: only its messages are dropped.
inline int ShellToFile(const std::string& command) { return ktv_test::RunShell("{ " + command + "; } 2>/dev/null"); }

// What one read left: the bitmap, the returned mask, the parameter block
// and the abort flag.
struct Decoded {
  TIEBitmap bitmap;
  std::unique_ptr<TIEMask> mask;
  std::unique_ptr<TIOParams> params = std::make_unique<TIOParams>();
  bool aborted = false;
};

using TReadCall = std::function<void(TStream&, Decoded&, TProgressRec&)>;

inline std::unique_ptr<Decoded> Read(const std::vector<uint8_t>& bytes, const TReadCall& read,
                                     const std::function<void(TIOParams&)>& setup = {}) {
  auto d = std::make_unique<Decoded>();
  if (setup) setup(*d->params);
  Progress p;
  TMemoryStream stream(bytes);
  read(stream, *d, p.rec);
  d->aborted = p.Aborted();
  return d;
}

// ImageMagick's reading of a file (frame index) as 8-bit RGBA; empty when
// it fails.
inline std::vector<uint8_t> ImageMagickRGBA(const ScratchDir& dir, const std::string& file, int frame = -1) {
  const std::string raw = dir / "reference.rgba";
  std::remove(raw.c_str());
  const std::string source = frame < 0 ? file : file + "[" + std::to_string(frame) + "]";
  if (Shell("convert '" + source + "' -depth 8 RGBA:" + raw) != 0) return {};
  return ReadBytes(raw);
}

// PIL's reading of a file as 8-bit RGBA; empty when PIL is absent or fails.
inline std::vector<uint8_t> PilRGBA(const ScratchDir& dir, const std::string& file) {
  const std::string raw = dir / "reference.rgba";
  std::remove(raw.c_str());
  if (Shell("/usr/bin/python3 -c 'import sys; from PIL import Image; "
            "open(sys.argv[2], \"wb\").write(Image.open(sys.argv[1]).convert(\"RGBA\").tobytes())' '" +
            file + "' '" + raw + "'") != 0)
    return {};
  return ReadBytes(raw);
}

inline bool HavePil() { return Shell("/usr/bin/python3 -c 'import PIL'") == 0; }

// Our read of a file equals ImageMagick's reading of it (frame index),
// alpha and the returned mask included.
inline void ExpectDecodesAsImageMagick(const ScratchDir& dir, const std::string& file, const TReadCall& read,
                                       int frame = -1) {
  const std::vector<uint8_t> reference = ImageMagickRGBA(dir, file, frame);
  ASSERT_FALSE(reference.empty());
  auto d = Read(ReadBytes(file), read);
  ASSERT_FALSE(d->aborted);
  EXPECT_EQ(DifferingPixels(d->bitmap, reference, d->mask.get()), 0);
}

// Cut and bit-flipped copies of a file: every read must end, with the abort
// flag or an image, and never touch memory it does not own.
inline void ReadDamagedCopies(const std::vector<uint8_t>& bytes, const TReadCall& read, bool truncationAborts = true) {
  for (size_t keep : {size_t(0), size_t(1), size_t(6), size_t(14), size_t(30), bytes.size() / 3, bytes.size() / 2,
                      bytes.size() > 8 ? bytes.size() - 8 : 0}) {
    if (keep >= bytes.size()) continue;
    SCOPED_TRACE("first " + std::to_string(keep) + " bytes");
    auto d = Read(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(keep)), read);
    if (truncationAborts) {
      EXPECT_TRUE(d->aborted);
    }
  }
  uint32_t seed = 7;
  for (int i = 0; i < 64; ++i) {
    std::vector<uint8_t> flipped = bytes;
    seed = seed * 1103515245u + 12345u;
    const size_t at = (seed >> 8) % std::min<size_t>(flipped.size(), 160);
    flipped[at] ^= uint8_t(1u << (seed >> 28 & 7));
    Read(flipped, read);
  }
}

// The pixels of a bitmap as RGBA (alpha 255).
inline std::vector<uint8_t> BitmapRGBA(const TIEBitmap& b) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      const TRGB c = const_cast<TIEBitmap&>(b).GetPixelRGB(x, y);
      out.insert(out.end(), {c.r, c.g, c.b, 255});
    }
  return out;
}

// A binary PPM (maxval 255) as RGBA; empty for anything else.
inline std::vector<uint8_t> PpmRGBA(const std::vector<uint8_t>& ppm) {
  if (ppm.size() < 2 || ppm[0] != 'P' || ppm[1] != '6') return {};
  size_t at = 2;
  for (int fields = 0; fields < 3; ++fields) {
    while (at < ppm.size() && (isspace(ppm[at]) || ppm[at] == '#')) {
      if (ppm[at] == '#') {
        while (at < ppm.size() && ppm[at] != '\n') ++at;
      } else {
        ++at;
      }
    }
    while (at < ppm.size() && isdigit(ppm[at])) ++at;
  }
  std::vector<uint8_t> rgba;
  for (size_t i = at + 1; i + 2 < ppm.size(); i += 3) rgba.insert(rgba.end(), {ppm[i], ppm[i + 1], ppm[i + 2], 255});
  return rgba;
}

// The bitmap as a binary PPM file (for the netpbm writers).
inline void WritePpm(const TIEBitmap& b, const std::string& path) {
  const std::string head = "P6\n" + std::to_string(b.Width()) + " " + std::to_string(b.Height()) + "\n255\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  const std::vector<uint8_t> rgba = BitmapRGBA(b);
  for (size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  WriteBytes(path, out);
}

}  // namespace raster_test
