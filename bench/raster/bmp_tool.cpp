// The work the BMP benchmarks time, as a command:
//   bmp_tool decode IN.bmp OUT.ppm        decode a BMP (as the engine reads a file) and write it as PPM
//   bmp_tool make-rle8 WIDTH HEIGHT OUT   write a run-length 8-bit BMP of runs and short literals
//   bmp_tool make-rgb24 WIDTH HEIGHT OUT  write a 24-bit BMP of gradients with grain
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "formats/image/bmp/BMP.h"
#include "formats/image/pxm/PXM.h"
#include "formats/image/streams/BufferedStream.h"

namespace {

int Decode(const char* in, const char* out, TProgressRec& progress) {
  TIEBitmap bitmap;
  TIOParams params;
  {
    TFileStream file(in, TFileStream::Mode::Read);
    std::unique_ptr<TIEMask> mask;
    BMPReadStream(file, bitmap, 0, params, progress, false, false, mask, true);
  }
  if (progress.IsAborting()) return 1;
  TFileStream file(out, TFileStream::Mode::Create);
  TIEBufferedWriteStream buffered(file, 1 << 20, progress.Aborting);
  TIOParams ppm;
  PXMWriteStream(buffered, bitmap, ppm, progress);
  buffered.FlushData();
  return progress.IsAborting() ? 1 : 0;
}

// Rows of runs of 1 to 40 pixels with a literal of 3 to 8 now and then.
int MakeRLE8(int32_t width, int32_t height, const char* out, TProgressRec& progress) {
  TIEBitmap bitmap(width, height, ie8p);
  for (int i = 0; i < 256; ++i) bitmap.SetPalette(i, CreateRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
  bitmap.SetPaletteUsed(256);
  uint32_t seed = 2024;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap.GetScanLine(y);
    for (int32_t x = 0; x < width;) {
      const bool literal = next() % 5 == 0;
      const int32_t n = std::min<int32_t>(width - x, literal ? 3 + next() % 6 : 1 + next() % 40);
      const uint8_t v = uint8_t(next());
      for (int32_t i = 0; i < n; ++i, ++x) row[x] = literal ? uint8_t(v + i * 13) : v;
    }
  }
  TIOParams params;
  params.SetBitsPerSample(8);
  params.SetSamplesPerPixel(1);
  params.SetBMP_Compression(ioBMP_RLE);
  TFileStream file(out, TFileStream::Mode::Create);
  TIEBufferedWriteStream buffered(file, 1 << 20, progress.Aborting);
  BMPWriteStream(buffered, bitmap, params, progress, false);
  buffered.FlushData();
  return progress.IsAborting() ? 1 : 0;
}

int MakeRGB24(int32_t width, int32_t height, const char* out, TProgressRec& progress) {
  TIEBitmap bitmap(width, height, ie24RGB);
  uint32_t seed = 77;
  for (int32_t y = 0; y < height; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(bitmap.GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int grain = int(seed >> 27) - 16;
      auto c = [&](int64_t v) { return uint8_t(std::clamp<int64_t>(v + grain, 0, 255)); };
      row[x] = CreateRGB(c(int64_t(x) * 255 / width), c(int64_t(y) * 255 / height), c((int64_t(x) + y) * 128 / (width + height) + 64));
    }
  }
  TIOParams params;
  TFileStream file(out, TFileStream::Mode::Create);
  TIEBufferedWriteStream buffered(file, 1 << 20, progress.Aborting);
  BMPWriteStream(buffered, bitmap, params, progress, false);
  buffered.FlushData();
  return progress.IsAborting() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "decode" && argc == 4) return Decode(argv[2], argv[3], progress);
  if (command == "make-rle8" && argc == 5) return MakeRLE8(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], progress);
  if (command == "make-rgb24" && argc == 5) return MakeRGB24(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], progress);
  std::fputs("usage: bmp_tool decode IN.bmp OUT.ppm | make-rle8|make-rgb24 WIDTH HEIGHT OUT.bmp\n", stderr);
  return 2;
}
