/*
 * Builds GIF files in memory byte by byte, so that a test can choose the position, disposal and
 * transparency of a frame without stored samples. SolidFrame makes a one-colour frame, MakeGif
 * joins frames behind one shared palette, and WriteFileBytes puts bytes on disk for tests that
 * start the program. NoiseImage and MaxChannelDifference make and compare pictures.
 */
#include "GifFixture.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "formats/common/Stream.h"
#include "formats/image/gif/GIF.h"

namespace {

// Low byte first, as GIF stores its numbers: 300 becomes 0x2C, 0x01. Bits above the sixteenth are
// lost.
void Put16(std::vector<uint8_t>& out, int v) {
  out.push_back(uint8_t(v & 0xFF));
  out.push_back(uint8_t(v >> 8));
}

}  // namespace

GifTestFrame SolidFrame(int x, int y, int width, int height, uint8_t index) {
  GifTestFrame f;
  f.x = x;
  f.y = y;
  f.width = width;
  f.height = height;
  f.indexes.assign(size_t(width * height), index);
  return f;
}

std::vector<uint8_t> MakeGif(int screenWidth, int screenHeight, const std::vector<GifTestFrame>& frames) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(out, screenWidth);
  Put16(out, screenHeight);
  out.push_back(0x80 | 0x01);  // global table of 4 entries
  out.push_back(3);            // background index
  out.push_back(0);
  const uint8_t palette[] = {255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 255};
  out.insert(out.end(), std::begin(palette), std::end(palette));
  for (const GifTestFrame& f : frames) {
    out.insert(out.end(), {0x21, 0xF9, 0x04});
    // Disposal goes to bits 2 to 4, the transparency flag to bit 0: disposal 2 with a transparent
    // index gives 2 << 2 | 1 = 9.
    out.push_back(uint8_t((f.disposal & 7) << 2 | (f.transparent >= 0 ? 1 : 0)));
    Put16(out, f.delay);
    out.push_back(uint8_t(f.transparent >= 0 ? f.transparent : 0));
    out.push_back(0);
    out.push_back(0x2C);
    Put16(out, f.x);
    Put16(out, f.y);
    Put16(out, f.width);
    Put16(out, f.height);
    out.push_back(0);
    TMemoryStream data;
    // Height goes before width. Nothing else here writes the code size byte or the closing empty
    // block of the image data, so both have to come from this call.
    GIFLZWCompress(data, f.height, f.width, 2, f.indexes.data(), false);
    out.insert(out.end(), data.Bytes().begin(), data.Bytes().end());
  }
  out.push_back(0x3B);
  return out;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose writes out what is still buffered, so a full disk may show only here. It runs first so
  // that the file is closed after a short write too.
  return std::fclose(f) == 0 && ok;
}

QImage NoiseImage(int width, int height, uint32_t seed) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Wraps modulo 2^32, so a seed gives the same picture on every run.
      seed = seed * 1664525u + 1013904223u;
      image.setPixel(x, y, qRgb(int(seed >> 24), int((seed >> 16) & 0xFF), int((seed >> 8) & 0xFF)));
    }
  return image;
}

int MaxChannelDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return INT_MAX;
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                        std::abs(qBlue(p) - qBlue(q))});
    }
  return worst;
}
