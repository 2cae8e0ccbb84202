// Pictures whose headers ask for more than a bitmap may hold fail with their
// size as the reason, at once, not as damaged data.
#include "formats/image/PngGifTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

using namespace pnggif_test;

namespace {

void Put32BE(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
void Put32LE(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(v >> shift));
}
void Put16LE(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// The length field counts the data alone, while the CRC covers the four type letters and the data,
// so both are joined in one body first. An empty IEND gets length 0 and a CRC over its letters.
void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  Put32BE(png, uint32_t(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  Put32BE(png, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// An RGBA PNG of the given size whose image data is a few bytes.
std::vector<uint8_t> Png(uint32_t width, uint32_t height) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, header;
  Put32BE(header, width);
  Put32BE(header, height);
  // Bit depth 8, colour type 6, then zero for compression, filter and interlace: with the two
  // sizes this makes the 13 bytes an IHDR must have.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  Chunk(png, "IEND", {});
  return png;
}

// A 24-bit BMP of the given size with one row of data.
std::vector<uint8_t> Bmp(int32_t width, int32_t height) {
  std::vector<uint8_t> bmp = {'B', 'M'};
  // File size: 14 bytes of file header, 40 of info header and the 64 data bytes added at the end.
  Put32LE(bmp, 54 + 64);
  Put32LE(bmp, 0);
  Put32LE(bmp, 54);
  Put32LE(bmp, 40);
  Put32LE(bmp, uint32_t(width));
  Put32LE(bmp, uint32_t(height));
  Put16LE(bmp, 1);
  Put16LE(bmp, 24);
  // Compression down to important colours, 24 bytes that fill the info header up to its declared
  // 40.
  for (int i = 0; i < 6; ++i) Put32LE(bmp, 0);
  bmp.resize(bmp.size() + 64, 0x80);
  return bmp;
}

}  // namespace

// One case for either limit: 2000000 is over 1048576 pixels a side, and 70000 x 70000 has legal
// sides but 4.9 billion pixels, over 4 GiB even at one byte each.
TEST(ImageSizeLimit, PicturesOverTheBitmapLimitSaySo) {
  ScratchDir dir;
  const struct {
    const char* file;
    std::vector<uint8_t> bytes;
    const char* size;
  } cases[] = {
      {"wide.bmp", Bmp(2000000, 2), "2000000 x 2"},
      {"huge.png", Png(70000, 70000), "70000 x 70000"},
  };
  for (const auto& c : cases) {
    const std::string file = dir / c.file;
    WriteBytes(file, c.bytes);
    const auto start = std::chrono::steady_clock::now();
    const std::string out = Capture(std::string(KTV_BIN_DIR) + "/ktvtool image info " + file);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(out.find("cannot load " + file + ": The image is too large: " + c.size +
                       " pixels (a bitmap holds at most 1048576 pixels a side and 4 GiB)"),
              std::string::npos)
        << out;
    // Wide enough for a slow machine, yet it fails a loader that grinds through the claimed
    // pixels.
    EXPECT_LT(seconds, 30.0) << c.file;
  }
}
